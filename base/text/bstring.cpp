// The byte string and its decimal formatter.
#include "base/text/bstring.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <strings.h>

#include "base/numbers/basicmath.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

namespace {

// Keeps a byte string with a 16-bit length in a zero-terminated heap buffer, and turns numbers
// into text. Replacing the content mostly ends in set_bytes and appending in add_bytes; both check
// the length, cope with a source inside the string's own buffer, and get room from grow_to, which
// calls resize. The buffer size is a multiple of 16 and limit is that size less one, so the
// terminator has a place. Positions in the interface count from 1, and the searches return 0 for
// not found. The default number of digits is shared by all strings and is atomic.
std::atomic<int> default_digits{8};

// Buffer size for a needed length n and capacity c: the multiple of 16 above max(n, c).
int buffer_size(int n, int c) { return (std::max(n, c) + 16) & ~15; }

int sign_of(int r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Refuses a text length that the 16-bit length cannot hold.
void check_length(long long n, const char* op) {
    // Takes a long long so that callers can test a sum or a size before narrowing it to int or 16
    // bits.
    if (n < 0 || n > bstring::max_length)
        TRAP(std::string("bstring too long in ") + op + ": " + std::to_string(n) + " characters (at most " +
             std::to_string(bstring::max_length) + ")");
}

// The hash loops: rotate (or shift) left by one, XOR the seed and the byte.
template <bool Rotate>
std::uint32_t hash_bytes(const char* s, std::size_t n, std::uint32_t seed) {
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // With seed 0, "ab" gives 0x61, then 0xC2 ^ 0x62 = 0xA0. Without rotation a byte followed
        // by 32 or more others has been shifted out and no longer counts.
        h = Rotate ? ((h << 1) | (h >> 31)) : (h << 1);
        // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the
        // upper bits. The seed enters with each byte, so an empty text hashes to 0 whatever the
        // seed.
        h ^= seed ^ std::uint32_t(static_cast<unsigned char>(s[i]));
    }
    return h;
}

// Mixes the upper half into the lower: 0x00012345 gives 0x2345 ^ 0x0001 = 0x2344.
std::uint16_t fold16(std::uint32_t h) { return std::uint16_t((h & 0xFFFFu) ^ (h >> 16)); }

std::size_t text_len(const char* s) { return s ? std::strlen(s) : 0; }

// Whether s points into the buffer [text, text + limit].
bool points_into(const char* s, const char* text, int limit) {
    if (!s || !text) return false;
    // Compared as integers, because ordering pointers into unrelated objects is unspecified in
    // C++.
    const auto a = reinterpret_cast<std::uintptr_t>(s), b = reinterpret_cast<std::uintptr_t>(text);
    return a >= b && a <= b + std::uintptr_t(limit);
}

}  // namespace

// ---- construction and lifetime ----

bstring::bstring(int n, int c) { allocate(n, c); }

bstring::bstring(const char* s) {
    // The length is capped at one above the maximum: that fits an int and still makes allocate
    // refuse a text that is too long.
    allocate(int(std::min<std::size_t>(text_len(s), std::size_t(max_length) + 1)), 0);
    assign(s);
}

bstring::bstring(std::string_view s) {
    check_length(static_cast<long long>(s.size()), "bstring");
    allocate(int(s.size()), 0);
    set_bytes(s.data(), s.size());
}

bstring::bstring(const bstring& other) {
    // Passing the other's limit as capacity gives the same buffer size again: limit 15 becomes (15
    // + 16) & ~15 = 16.
    allocate(other.length, other.limit);
    copy(other);
}

bstring::bstring(bstring&& other) noexcept { move(other); }

bstring& bstring::operator=(const bstring& other) {
    if (this != &other) copy(other);
    return *this;
}

bstring& bstring::operator=(bstring&& other) noexcept {
    if (this != &other) move(other);
    return *this;
}

bstring& bstring::operator=(const char* s) {
    assign(s);
    return *this;
}

bstring::~bstring() { release(); }

// Overwrites text without freeing it, so it suits only a string that owns no buffer yet, as in the
// constructors. A length that is too large raises, while the capacity is quietly clamped.
void bstring::allocate(int n, int c) {
    check_length(n, "allocate");
    c = std::clamp(c, 0, max_length);
    const int size = buffer_size(n, c);
    text = new char[size]();  // zero-filled
    limit = std::uint16_t(size - 1);
    length = std::uint16_t(n);
}

void bstring::resize(int n, int c) {
    check_length(n, "resize");
    c = std::clamp(c, 0, max_length);
    // Reallocates a little early: with limit 15 a request for 14 stays in place and one for 15
    // moves to 32 bytes. The buffer never shrinks here.
    if (!text || limit <= std::max(n, c)) {
        const int size = buffer_size(n, c);
        char* fresh = new char[size]();  // throws before anything changes
        // Copies the whole old buffer and not just length bytes, so characters beyond the current
        // length survive the growth.
        if (text) std::memcpy(fresh, text, std::size_t(std::min<int>(limit + 1, size)));
        delete[] text;
        text = fresh;
        limit = std::uint16_t(size - 1);
    }
    // When the length is raised, the bytes between the old and the new end are whatever the buffer
    // held; the caller has to fill them, as getbstring does.
    length = std::uint16_t(n);
    text[n] = 0;
}

void bstring::release() {
    if (text) {
        // No buffer but a non-zero limit is a broken state, reported on stdout. A string emptied
        // by move has limit 0 and passes silently.
        delete[] text;
    } else if (limit) {
        std::printf("BAD RELEASE bstring(%p) LIMIT=%d ACCESS=%p\n", static_cast<void*>(this), int(limit),
                    static_cast<void*>(text));
        std::fflush(stdout);
    }
    text = nullptr;
    length = 0;
    limit = 0;
}

void bstring::move(bstring& other) noexcept {
    if (&other == this) return;
    delete[] text;
    text = other.text;
    length = other.length;
    limit = other.limit;
    // The source is left with no buffer at all, not with an empty text; its next assignment
    // allocates one through grow_to.
    other.text = nullptr;
    other.length = 0;
    other.limit = 0;
}

void bstring::copy(const bstring& other) {
    if (&other == this) return;
    set_bytes(other.text, other.length);
}

// ---- growth helpers ----

void bstring::grow_to(int n) {
    // Asking for n + 1 makes resize reallocate for certain: with limit 15 and n = 15 the size
    // becomes (16 + 16) & ~15 = 32. Appending single characters therefore reallocates about once
    // every 16.
    if (!text || n >= limit)
        resize(n, n + 1);
    else {
        length = std::uint16_t(n);
        text[n] = 0;
    }
}

void bstring::set_bytes(const char* s, std::size_t k) {
    check_length(static_cast<long long>(k), "assign");
    // Happens when a string is cut from itself: substr(s, 3, 2) on "abcdef" passes text + 2, and
    // "cd" slides to the front. memmove is needed because the two ranges may overlap.
    if (points_into(s, text, limit)) {
        // The source lies in this buffer: it never needs to grow.
        std::memmove(text, s, k);
        length = std::uint16_t(k);
        text[k] = 0;
        return;
    }
    grow_to(int(k));
    // For k = 0 the source may be null, as when copying a string without a buffer, and memcpy must
    // not be given a null pointer.
    if (k) std::memcpy(text, s, k);
}

void bstring::add_bytes(const char* s, std::size_t k) {
    if (k == 0) return;
    // Added up in 64 bits and checked before anything changes, so a refused append leaves the
    // string intact.
    const long long n = static_cast<long long>(length) + static_cast<long long>(k);
    check_length(n, "append");
    if (points_into(s, text, limit)) {
        const std::string keep(s, k);  // the buffer may move
        grow_to(int(n));
        // grow_to has already set the new length and terminator, so the old end is at n - k.
        std::memcpy(text + n - k, keep.data(), k);
        return;
    }
    grow_to(int(n));
    std::memcpy(text + n - k, s, k);
}

void bstring::assign_format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The first vsnprintf only measures and uses up its argument list, so the second one needs a
    // copy.
    va_copy(ap2, ap);
    const int k = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out(std::size_t(std::max(k, 0)), '\0');
    if (k > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
    va_end(ap2);
    // The text was built aside, so arguments may point into this string. A format error gives a
    // negative k and leaves an empty string.
    set_bytes(out.data(), out.size());
}

// ---- assigning and appending ----

void bstring::assign(const char* s, int n) {
    if (!s) {
        set_bytes("", 0);
        return;
    }
    // A positive n is an upper bound, and strnlen reads no further, so the source needs no
    // terminator within it. Zero or less means the whole C string.
    set_bytes(s, n > 0 ? strnlen(s, std::size_t(n)) : std::strlen(s));
}

void bstring::assign_int(std::int32_t i) { assign_format("%d", i); }
void bstring::assign_int_width(std::int32_t i, int width) { assign_format("%*d", width, i); }
void bstring::assign_hex(std::uint32_t u) { assign_format("%x", u); }
// The width is also the precision, which pads with zeros: 255 with w = 4 gives "00ff".
void bstring::assign_hex_width(std::uint32_t u, int w) { assign_format("%*.*x", w, w, u); }
void bstring::assign_double(double x) { format_double(x, default_digits.load(), false, false); }
void bstring::assign_double_trim(double x) { format_double(x, default_digits.load(), true, false); }

// Returns the former setting, so a caller can put it back afterwards.
int bstring::set_default_digits(int n) { return default_digits.exchange(n); }

std::string bstring::double_text(double x, int n, bool trim, bool exponent) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-Inf" : "Inf";
    if (n < 1 || n > 18) n = 18;
    std::string out;
    out.reserve(std::size_t(n) + 8);
    // The sign takes a place of its own, blank for numbers that are not negative, and is not
    // counted in n.
    out += x < 0 ? '-' : ' ';
    double m = std::fabs(x);
    int e = 0;
    if (m != 0.0 && m < 1.0) {
        // Scales m to at least 1 and below 10 with x = m * 10^e: 0.05 becomes 5 with e = -2. The
        // bound on e ends the loop for the tiniest numbers.
        while (m < 1.0 && e > -308) {
            m *= 10.0;
            --e;
        }
    } else if (m >= 10.0) {
        while (m >= 10.0 && e < 308) {
            m /= 10.0;
            ++e;
        }
    }
    const int ae = std::abs(e);
    // Room for the letter e, the sign and the digits of the exponent: "e+9" takes 3, "e-12" takes
    // 4.
    const int w = ae <= 9 ? 3 : ae <= 99 ? 4 : ae <= 999 ? 5 : 6;
    // Plain notation needs e + 1 digits and a point within n. Without the exponent flag 0.001 (e =
    // -3, w = 3) is still plain, while 0.0001 switches to an exponent.
    const bool fixed = e + 2 <= n && e <= 8 && (exponent ? e + 2 >= 0 : e + w >= 0);

    // Normally the exponent is taken out of the n places; with the exponent flag it comes on top
    // of them. For 1234567890 and n = 8 without the flag, 5 places remain and the text is "
    // 1.235e+9".
    const int total = (!fixed && exponent) ? n + w : n;
    const int mantissa = fixed ? total : total - w;

    // Half a unit of the last place shown: 5 / 10^r with r the digits of m
    // that the text shows.  A mantissa too short for a point (one or two
    // digits asked) shows one place fewer than the point would suggest.
    int r;
    if (fixed)
        r = e >= 0 ? n - 1 : std::max(n - 2, 0) + 1 + e;
    else
        r = mantissa >= 2 ? mantissa - 1 : std::max(mantissa, 0);
    m += 5.0 / pow10_double(std::int16_t(r));
    // A carry moves the exponent but keeps the notation and width chosen above.
    while (m >= 10.0) {
        m /= 10.0;
        ++e;
    }

    int point_after;  // digits before the point
    if (!fixed) {
        point_after = 1;
    } else if (e < 0) {
        m /= pow10_double(std::int16_t(-e));
        point_after = 1;
    } else {
        point_after = e + 1;
    }
    int written = 0, digits = 0;
    while (written < mantissa) {
        int d = int(m);
        // Floating-point error can bring m to 10, and the clamp keeps the result a single digit.
        d = std::clamp(d, 0, 9);
        out += char('0' + d);
        ++written;
        ++digits;
        m = (m - d) * 10.0;
        // The point is set only when something can follow it or it still fits, so a mantissa of
        // one place has none.
        if (digits == point_after && written < mantissa) {
            out += '.';
            ++written;
        }
    }
    // Done before the exponent is added, so the zeros of "e+10" are not touched. The point itself
    // stays: 100 with n = 8 becomes " 100.".
    if (trim && out.back() == '0' && out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
    }
    if (!fixed) {
        out += 'e';
        out += e < 0 ? '-' : '+';
        out += std::to_string(std::abs(e));
    }
    return out;
}

void bstring::format_double(double x, int n, bool trim, bool exponent) {
    const std::string t = double_text(x, n, trim, exponent);
    set_bytes(t.data(), t.size());
}

// Null arguments are skipped, and a result that is too long raises before this string changes.
void bstring::concat(const char* a, const char* b, const char* c, const char* d, const char* e,
                     const char* f) {
    // Build aside first: any argument may be this string's own text.
    std::string t(a ? a : "");
    for (const char* s : {b, c, d, e, f})
        if (s) t += s;
    set_bytes(t.data(), t.size());
}

// A zero byte is stored and counted like any other, but methods working on C strings, such as find
// and println, stop at it.
void bstring::add_char(char c) { add_bytes(&c, 1); }

void bstring::append_text(const char* s, int n) {
    if (!s) return;
    add_bytes(s, n > 0 ? strnlen(s, std::size_t(n)) : std::strlen(s));
}

void bstring::append_text(std::string_view s) { add_bytes(s.data(), s.size()); }

void bstring::append(const bstring& other) {
    if (other.length) add_bytes(other.text, other.length);
}

char bstring::pop_char() {
    // The result 0 for an empty string looks the same as a removed zero byte; test the length
    // where that matters.
    if (length == 0) return 0;
    const char c = text[length - 1];
    --length;
    text[length] = 0;
    return c;
}

void bstring::substr(const bstring& other, int p, int k) {
    if (p < 1 || p > other.length || k <= 0) {
        set_bytes("", 0);
        return;
    }
    // Cuts the count at the end of the text: "abcdef" with p = 3 and k = 10 leaves k = 4 and gives
    // "cdef".
    k = std::min(k, other.length - p + 1);
    set_bytes(other.text + p - 1, std::size_t(k));
}

int bstring::substr_until(const bstring& other, int p, const char* reject) {
    if (p < 1 || p > other.length) {
        set_bytes("", 0);
        return 0;
    }
    // For "key=val", p = 1 and reject "=" the result is "key" and 3, so p + 3 is the position of
    // the delimiter. Without a match the rest of the text is taken.
    const int k = int(std::strcspn(other.text + p - 1, reject ? reject : ""));
    substr(other, p, k);
    return k;
}

void bstring::erase(int p, int k) {
    if (p < 1 || p > length || k <= 0) return;
    k = std::min(k, length - p + 1);
    // The extra byte carries the terminator along. Erasing 3 characters at position 2 of "abcdef"
    // moves "ef" and its zero, leaving "aef".
    std::memmove(text + p - 1, text + p - 1 + k, std::size_t(length - (p - 1) - k) + 1);
    length = std::uint16_t(length - k);
}

void bstring::insert(const bstring& other, int p) {
    // Position length + 1 appends; positions outside the text are ignored without an error.
    if (p < 1 || p > length + 1 || other.length == 0) return;
    const std::string added(other.text, other.length);  // other may be this string
    const int old = length;
    const int k = int(added.size());
    check_length(static_cast<long long>(old) + k, "insert");
    grow_to(old + k);
    // The tail moves before the new text goes in. Inserting "cd" at 3 into "abef" shifts "ef" by
    // two; the old terminator stays out of it, since grow_to has set the new one.
    std::memmove(text + p - 1 + k, text + p - 1, std::size_t(old - (p - 1)));
    std::memcpy(text + p - 1, added.data(), std::size_t(k));
}

void bstring::fill(char c) {
    if (length) std::memset(text, static_cast<unsigned char>(c), length);
}

void bstring::trim() {
    // At least one character is kept, so a text of blanks only shrinks to a single blank and not
    // to nothing. Tabs are not removed.
    if (length <= 1) return;
    int end = length;
    while (end > 1 && text[end - 1] == ' ') --end;
    int start = 0;
    while (start < end - 1 && text[start] == ' ') ++start;
    std::memmove(text, text + start, std::size_t(end - start));
    length = std::uint16_t(end - start);
    text[length] = 0;
}

void bstring::upcase() {
    for (int i = 0; i < length; ++i) text[i] = ascii_upper(text[i]);
}

void bstring::downcase() {
    for (int i = 0; i < length; ++i) text[i] = ascii_lower(text[i]);
}

void bstring::upcase_text(char* s) {
    for (; s && *s; ++s) *s = ascii_upper(*s);
}

void bstring::downcase_text(char* s) {
    for (; s && *s; ++s) *s = ascii_lower(*s);
}

int bstring::next_line(const char* s, int p) {
    if (!s) return 0;
    if (p < 1) p = 1;
    const char* start = s + p - 1;
    const std::size_t k = std::strcspn(start, "\n\r");
    set_bytes(start, k);
    const char* end = start + k;
    if (*end == '\n') return int(end - s) + 2;
    // The result is the 1-based start of the next line: in "ab\r\ncd" the CR is at offset 2,
    // giving 5, the position of "c".
    if (*end == '\r') return int(end - s) + (end[1] == '\n' ? 3 : 2);
    // At the end of the text this is the position of the terminator. Calling again from there
    // gives an empty line and the same position, so a loop has to test for it.
    return int(end - s) + 1;
}

// ---- searching and comparing ----

int bstring::find(const char* s) const {
    // An empty or null pattern matches at once and gives 1, as in find_nocase.
    const char* hit = std::strstr(c_str(), s ? s : "");
    return hit ? int(hit - c_str()) + 1 : 0;
}

int bstring::find(const bstring& other) const { return find(other.c_str()); }

int bstring::find_nocase(const bstring& other) const {
    const int k = other.length;
    if (k == 0) return 1;
    for (int i = 0; i + k <= length; ++i) {
        int j = 0;
        while (j < k && ascii_upper(text[i + j]) == ascii_upper(other.text[j])) ++j;
        if (j == k) return i + 1;
    }
    return 0;
}

int bstring::compare(const bstring& other) const {
    // Length decides first, so this is not alphabetical order: "b" comes before "aa" here, whereas
    // cmp_text puts it after.
    if (length != other.length) return length < other.length ? -1 : 1;
    return length ? sign_of(std::memcmp(text, other.text, length)) : 0;
}

int bstring::casecmp(const bstring& other) const {
    if (length != other.length) return length < other.length ? -1 : 1;
    return length ? sign_of(strncasecmp(text, other.text, length)) : 0;
}

int bstring::cmp_text(const char* s) const { return sign_of(std::strcmp(c_str(), s ? s : "")); }

int bstring::casecmp_text(const char* s) const { return sign_of(strcasecmp(c_str(), s ? s : "")); }

std::int32_t bstring::to_int(int b) const {
    int i = 0;
    bool negative = false;
    if (length > 0 && text[0] == '-') {
        negative = true;
        i = 1;
    }
    std::int64_t v = 0;
    // The negative range reaches one further, so "-99999999999" gives -2147483648 and the same
    // digits without the sign give 2147483647.
    const std::int64_t cap = std::int64_t(INT32_MAX) + (negative ? 1 : 0);
    for (; i < length; ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            break;
        // A digit outside the base ends the number like any other character: "12a" is 12 in base
        // 10 and 298 in base 16.
        if (d >= b) break;
        v = std::min(v * b + d, cap);  // saturates beyond 32 bits
    }
    return std::int32_t(negative ? -v : v);
}

// ---- hashes ----

std::uint32_t bstring::hash() const { return hash_bytes<true>(text, length, 0); }
std::uint32_t bstring::hash_text(const char* s) { return hash_bytes<true>(s, text_len(s), 0); }
std::uint32_t bstring::hash_seeded(std::uint32_t seed) const { return hash_bytes<true>(text, length, seed); }
std::uint32_t bstring::hash_seeded_text(const char* s, std::uint32_t seed) {
    return hash_bytes<true>(s, text_len(s), seed);
}
std::uint16_t bstring::hash16() const { return fold16(hash_bytes<false>(text, length, 0)); }
std::uint16_t bstring::hash16_text(const char* s) { return fold16(hash_bytes<false>(s, text_len(s), 0)); }
std::uint16_t bstring::hash16_seeded(std::uint32_t seed) const {
    return fold16(hash_bytes<false>(text, length, seed));
}
std::uint16_t bstring::hash16_seeded_text(const char* s, std::uint32_t seed) {
    return fold16(hash_bytes<false>(s, text_len(s), seed));
}

// ---- printing ----

void bstring::print(FILE* f, const char* prefix, const char* suffix) const {
    if (!f) return;
    if (prefix) std::fputs(prefix, f);
    // Writes length bytes, including zero bytes, whereas println stops at the first one.
    if (length) std::fwrite(text, 1, length, f);
    if (suffix) std::fputs(suffix, f);
}

void bstring::println(FILE* f) const {
    if (f) std::fprintf(f, "%s\n", c_str());
}

void bstring::dump(FILE* f, const char* prefix, const char* suffix) const {
    if (!f) return;
    if (prefix) std::fputs(prefix, f);
    std::fprintf(f, "(%d,%d,%p)", int(length), int(limit), static_cast<void*>(text));
    if (length) std::fwrite(text, 1, length, f);
    std::fputs(suffix ? suffix : "\n", f);
}

void bstring::print_double(FILE* f, double x, int digits, int width) {
    // The width counts the sign place as well; shorter text is padded on the left, longer text is
    // not cut.
    if (f) std::fprintf(f, "%*s", width, double_text(x, digits).c_str());
}

void bstring::println_double(FILE* f, double x, int digits, int width) {
    if (f) std::fprintf(f, "%*s\n", width, double_text(x, digits).c_str());
}

// ---- paths ----

void bstring::split_path(const bstring& path, bstring& directory, bstring& name, bstring& extension,
                         char separator) {
    QV_TRACE("bstring::split_path");
    // Works on a copy, so path may also be one of the three results.
    std::string work(path.view());
    while (!work.empty() && work.back() == ' ') work.pop_back();

    std::string ext;
    // The first character never starts an extension (".profile" is a name).
    for (std::size_t i = work.size(); i > 1; --i) {
        const char c = work[i - 1];
        // A dot in a directory name is no extension: "/a.b/file" has none.
        if (c == separator) break;
        if (c == '.') {
            ext = work.substr(i - 1);
            work.erase(i - 1);
            break;
        }
    }
    std::size_t cut = 0;  // characters of the directory
    for (std::size_t i = work.size(); i > 0; --i) {
        // The directory keeps its separator, and a colon ends it too: "C:name.txt" splits into
        // "C:", "name" and ".txt". Joined again, the three parts give the path without its
        // trailing blanks.
        if (work[i - 1] == separator || work[i - 1] == ':') {
            cut = i;
            break;
        }
    }
    directory.set_bytes(work.data(), cut);
    name.set_bytes(work.data() + cut, work.size() - cut);
    extension.set_bytes(ext.data(), ext.size());
}
