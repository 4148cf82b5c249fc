// Small numeric functions shared across the system: integer and decimal
// powers, a power with a guarded reciprocal, bit access in packed bit sets
// (most significant bit first), linear finds in plain arrays and the
// floating-point precision probe written to the debug log.
#pragma once

#include <cstdint>
#include <cstdio>

// 2^n, built from 65536 for every full 16 of n and a table for the rest.
double pow2_double(std::uint16_t n);
// 10^n; exact for 0 <= n <= 22, reciprocal of 10^-n for negative n.
double pow10_double(std::int16_t n);
// x^n by repeated squaring; for n < 0 a power within 1e-300 of zero gives
// +1e300 or -1e300 (by its sign) instead of a division.
double power_int(double x, std::int32_t n);
// 2^n for n <= 31; raises UNCLE "BAD POWER OF 2" above.
std::uint32_t power_of_two(std::uint16_t n);

// Bit i of a packed bit set; bit 0 is the most significant bit of word 0.
inline bool bit_test(const std::uint32_t* words, std::int32_t i) {
    return (words[i >> 5] & (0x80000000u >> (i & 31))) != 0;
}
// Sets bit i (numbering of bit_test).
inline void bit_set(std::uint32_t* words, std::int32_t i) { words[i >> 5] |= 0x80000000u >> (i & 31); }
// Clears bit i (numbering of bit_test).
inline void bit_clear(std::uint32_t* words, std::int32_t i) { words[i >> 5] &= ~(0x80000000u >> (i & 31)); }
// Bits a..b of a word (most significant first, 0 <= a <= b <= 31), moved
// down so that bit b becomes the least significant bit.
std::uint32_t bit_field(std::uint32_t word, int a, int b);
// Bit k of the result is bit 31 - k of w.
std::uint32_t reverse_bits32(std::uint32_t w);

// Lowest index i in 1..n with a[i] == v; 0 when none or n < 0.  a[0] is
// compared first, and a match there also gives 0 (intended: index 0 is
// the "absent" answer of these lists).
std::int32_t find_u8(const std::uint8_t* a, std::uint8_t v, std::int32_t n);
// find_u8 over unsigned 16-bit elements.
std::int32_t find_u16(const std::uint16_t* a, std::uint16_t v, std::int32_t n);
// find_u8 over signed 16-bit elements.
std::int32_t find_i16(const std::int16_t* a, std::int16_t v, std::int32_t n);
// find_u8 over 32-bit elements.
std::int32_t find_i32(const std::int32_t* a, std::int32_t v, std::int32_t n);

// Writes "FP precision=%g" with the spacing of numbers near 1 to the stream
// (null: the debug log).
void print_fp_precision(std::FILE* to = nullptr);
