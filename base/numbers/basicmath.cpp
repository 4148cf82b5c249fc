// Small numeric functions shared across the system.
#include "base/numbers/basicmath.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

namespace {

constexpr double pow2_table[16] = {1.0,    2.0,    4.0,    8.0,     16.0,    32.0,    64.0,    128.0,
                                   256.0,  512.0,  1024.0, 2048.0,  4096.0,  8192.0,  16384.0, 32768.0};
constexpr double pow10_table[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// Shifted masks 0xFFFFFFFF >> k for k = 0..32 (the last is 0).
constexpr std::uint32_t shift_mask(int k) { return k >= 32 ? 0u : 0xFFFFFFFFu >> k; }

// Here n is the last index examined, not a length, so the array needs n + 1 readable elements. A
// result of 0 means either a match at position 0 or no match.
template <class T>
std::int32_t find_first(const T* a, T v, std::int32_t n) {
    if (n < 0) return 0;
    for (std::int32_t i = 0; i <= n; ++i)
        if (a[i] == v) return i;
    return 0;
}

}  // namespace

// Splits n into 16 * (n >> 4) + (n & 15): for 37, two factors of 65536 times pow2_table[5] = 32
// give 2^37. From n = 1024 the result is infinity.
double pow2_double(std::uint16_t n) {
    double r = 1.0;
    for (int k = n >> 4; k > 0; --k) r *= 65536.0;
    return r * pow2_table[n & 15];
}

// Halves the exponent until the table covers it: 25 becomes 12 and 13, then 6, 6, 6 and 7.
// Negative powers are reciprocals, so -400 gives 1 / infinity = 0.
double pow10_double(std::int16_t n) {
    if (n < 0) return 1.0 / pow10_double(std::int16_t(-int(n)));
    if (n <= 9) return pow10_table[n];
    const std::int16_t h = std::int16_t(n / 2);
    return pow10_double(h) * pow10_double(std::int16_t(n - h));
}

double power_int(double x, std::int32_t n) {
    // Negating as unsigned keeps the most negative n defined.
    std::uint32_t k = n < 0 ? 0u - std::uint32_t(n) : std::uint32_t(n);
    double r = 1.0, p = x;
    while (k) {
        if (k & 1) r *= p;
        k >>= 1;
        // Squares only while bits remain, so p cannot overflow on a square nobody uses.
        if (k) p *= p;
    }
    if (n >= 0) return r;
    // The sign bit decides, so a negative power that underflowed to -0 gives -1e300.
    if (std::fabs(r) <= 1e-300) return std::signbit(r) ? -1e300 : 1e300;
    return 1.0 / r;
}

std::uint32_t power_of_two(std::uint16_t n) {
    // Must precede the shift, which is undefined for counts of 32 or more.
    if (n > 31) UNCLE("BAD POWER OF 2");
    return std::uint32_t(1) << n;
}

// Bits are numbered from the most significant, 0, to 31, with a and b inclusive:
// bit_field(0x12345678, 8, 15) masks to 0x00340000 and returns 0x34.
std::uint32_t bit_field(std::uint32_t word, int a, int b) {
    return (word & shift_mask(a) & ~shift_mask(b + 1)) >> (31 - b);
}

std::uint32_t reverse_bits32(std::uint32_t w) {
    std::uint32_t r = 0;
    // All 32 rounds run even once w is 0, so 1 becomes 0x80000000.
    for (int k = 0; k < 32; ++k) {
        r = (r << 1) | (w & 1u);
        w >>= 1;
    }
    return r;
}

std::int32_t find_u8(const std::uint8_t* a, std::uint8_t v, std::int32_t n) { return find_first(a, v, n); }
std::int32_t find_u16(const std::uint16_t* a, std::uint16_t v, std::int32_t n) { return find_first(a, v, n); }
std::int32_t find_i16(const std::int16_t* a, std::int16_t v, std::int32_t n) { return find_first(a, v, n); }
std::int32_t find_i32(const std::int32_t* a, std::int32_t v, std::int32_t n) { return find_first(a, v, n); }

void print_fp_precision(std::FILE* to) {
    if (!to) to = debug_log;
    QV_TRACE("print_fp_precision");
    for (int n = 20; n <= 64; ++n) {
        // volatile keeps the sum in memory, as the arithmetic of a run would.
        volatile double x = 1.0 / pow2_double(std::uint16_t(n));
        volatile double s = 1.0 + x;
        // The first n whose x is lost in the sum ends the search; 2x, the last step that survived,
        // is printed.
        if (s - 1.0 != x) {
            char buf[64];
            // %g in the C locale, whatever the process locale is.
            auto r = std::to_chars(buf, buf + sizeof buf, 2.0 * x, std::chars_format::general, 6);
            *r.ptr = 0;
            if (to) {
                std::fprintf(to, "FP precision=%s\n", buf);
                std::fflush(to);
            }
            return;
        }
    }
}
