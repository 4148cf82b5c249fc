// Powers, bit sets and linear finds.
#include <gtest/gtest.h>

#include <cmath>

#include "base/numbers/basicmath.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

TEST(Powers, KnownValues) {
    EXPECT_EQ(pow2_double(0), 1.0);
    EXPECT_EQ(pow2_double(15), 32768.0);
    EXPECT_EQ(pow2_double(16), 65536.0);
    EXPECT_EQ(pow2_double(53), 9007199254740992.0);
    EXPECT_EQ(pow2_double(1023), std::ldexp(1.0, 1023));
    EXPECT_DOUBLE_EQ(pow10_double(-2), 0.01);
    // Powers of ten up to 10^22 are exact doubles, since 5^22 is below 2^53 and the factor 2^22
    // goes into the exponent. Exact equality is therefore fair here, while 0.01 above is compared
    // with a tolerance.
    for (int n = 0; n <= 22; ++n) EXPECT_EQ(pow10_double(std::int16_t(n)), std::pow(10.0, n)) << n;  // exact
    EXPECT_EQ(pow10_double(22), 1e11 * 1e11);

    struct Case {
        double x;
        int n;
        double result;
    };
    // Where a negative power would be infinite or overflow, the result is capped at 1e300 with the
    // sign of an odd power: (-1e-200)^-2 would be 1e400 and gives 1e300, and the exponent -3 gives
    // -1e300.
    const Case cases[] = {
        {2, 10, 1024},    {2, -2, 0.25},       {-3, 3, -27},          {1.5, 0, 1},
        {0, -3, 1e300},   {-1e-200, -2, 1e300}, {-1e-200, -3, -1e300}, {0, 5, 0},
        {10, -1, 0.1},
    };
    for (const auto& c : cases) EXPECT_EQ(power_int(c.x, c.n), c.result) << c.x << "^" << c.n;

    EXPECT_EQ(power_of_two(31), 0x80000000u);
    EXPECT_EQ(power_of_two(0), 1u);
    try {
        power_of_two(32);
        FAIL() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.message, "BAD POWER OF 2");
    }
}

TEST(BitSets, MostSignificantFirst) {
    // Bit i lies in word i / 32 under the mask 0x80000000 >> (i % 32), so bit 33 is 0x40000000 of
    // the second word and bit 31 is the lowest bit of the first.
    std::uint32_t w[2] = {0x80000000u, 0x40000000u};
    EXPECT_TRUE(bit_test(w, 0));
    EXPECT_FALSE(bit_test(w, 1));
    EXPECT_TRUE(bit_test(w, 33));
    std::uint32_t z[2] = {0, 0};
    bit_set(z, 33);
    EXPECT_EQ(z[1], 0x40000000u);
    bit_set(z, 31);
    EXPECT_EQ(z[0], 1u);
    bit_clear(z, 33);
    EXPECT_EQ(z[1], 0u);

    // Both ends of the field are included and the result is shifted down to the low bits. Bits 0
    // to 31 are the edge case: the width is 32, and shifting a 32-bit value by 32 is undefined in
    // C++.
    EXPECT_EQ(bit_field(0xF0000000u, 0, 3), 15u);
    EXPECT_EQ(bit_field(0x12345678u, 0, 31), 0x12345678u);
    EXPECT_EQ(bit_field(0x12345678u, 28, 31), 8u);
    EXPECT_EQ(bit_field(0x12345678u, 8, 15), 0x56u - 0x22u);  // 0x34
    EXPECT_EQ(reverse_bits32(1u), 0x80000000u);
    EXPECT_EQ(reverse_bits32(0x12345678u), 0x1E6A2C48u);
}

TEST(Finds, FirstIndexWithZeroAsAbsent) {
    const std::int32_t a[3] = {7, 5, 7};
    // The last argument is the last index searched, not a length, so -1 means an empty range.
    // Since 0 stands both for absent and for a match at index 0, the arrays below keep their
    // targets at index 1 or higher.
    EXPECT_EQ(find_i32(a, 5, 2), 1);
    EXPECT_EQ(find_i32(a, 7, 2), 0);  // the match at index 0 comes first
    EXPECT_EQ(find_i32(a, 9, 2), 0);
    EXPECT_EQ(find_i32(a, 5, -1), 0);
    const std::uint8_t b[4] = {0, 1, 2, 2};
    EXPECT_EQ(find_u8(b, 2, 3), 2);
    const std::uint16_t u[3] = {0, 9, 65535};
    EXPECT_EQ(find_u16(u, 65535, 2), 2);
    const std::int16_t s[3] = {0, -1, -2};
    EXPECT_EQ(find_i16(s, -2, 2), 2);
}

TEST(Powers, PrecisionProbeReportsDoubleSpacing) {
    char buf[128] = {};
    FILE* f = fmemopen(buf, sizeof buf - 1, "w");
    ASSERT_NE(f, nullptr);
    // print_fp_precision writes to the global debug_log, so the stream is swapped in for the call
    // and put back before it is closed; otherwise later output would go to a closed stream.
    FILE* saved = debug_log;
    debug_log = f;
    print_fp_precision();
    debug_log = saved;
    std::fclose(f);
    EXPECT_STREQ(buf, "FP precision=2.22045e-16\n");  // 2^-52
}
