// Bit vectors: the bit layout, exact growth, word-wise set operations with
// operands of other lengths, scans, counts and the print.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/containers/bitvector.h"
#include "base/printed_text.h"
#include "base/runtime/rtcontext.h"

namespace {

// A bit vector of count n holding the given bits.
bitvector bits_of(int n, std::initializer_list<int> on) {
    bitvector v(n);
    for (int i : on) v.set(i);
    return v;
}

std::string printed_bits(const bitvector& v, const char* title) {
    return printed([&](FILE* f) { v.print(f, title); });
}

}  // namespace

TEST(BitVector, LayoutAndExactGrowth) {
    std::uint64_t start = current_context()->allocated_bytes;
    {
        bitvector v(10, 0);
        EXPECT_EQ(v.capacity(), 31);
        EXPECT_EQ(v.words(), 1);
        EXPECT_EQ(current_context()->allocated_bytes, start + 4);
        v.set(1);
        EXPECT_EQ(v.word(0), 0x40000000u);
        v.set(31);
        EXPECT_EQ(v.word(0), 0x40000001u);
        EXPECT_EQ(v.count(), 31);
        EXPECT_EQ(v.capacity(), 31);
        v.set(32);
        EXPECT_EQ(v.capacity(), 63);
        EXPECT_EQ(v.count(), 32);
        EXPECT_EQ(v.word(1), 0x80000000u);
        EXPECT_TRUE(v.test(31));
        EXPECT_EQ(current_context()->allocated_bytes, start + 8);
        v.clear(31);
        EXPECT_FALSE(v.test(31));
        EXPECT_FALSE(v.test(40));  // beyond the count, although word 1 exists
    }
    EXPECT_EQ(current_context()->allocated_bytes, start);
    bitvector e;
    e.set(5);  // growth from no storage
    EXPECT_EQ(e.count(), 5);
    EXPECT_TRUE(e.test(5));
}

TEST(BitVector, RangesFillAndCounts) {
    bitvector v(100);
    v.set_range(30, 70);
    for (int i = 1; i <= 100; ++i) EXPECT_EQ(v.test(i), i >= 30 && i <= 70) << i;
    EXPECT_EQ(v.count_set(), 41);
    v.clearall();
    v.set_range(3, 5);
    EXPECT_EQ(v.word(0), 0x1C000000u);
    bitvector w(10);
    w.fill(0xFFFFFFFFu);
    EXPECT_EQ(w.count_set(), 32);  // whole words are counted
    EXPECT_EQ(bitvector::mask_between(0, 31), 0xFFFFFFFFu);
    EXPECT_EQ(bitvector::mask_between(4, 7), 0x0F000000u);
}

TEST(BitVector, NextSetBit) {
    bitvector v = bits_of(50, {5, 40});
    EXPECT_EQ(v.next(0, -1), 5);
    EXPECT_EQ(v.next(5, -1), 40);
    EXPECT_EQ(v.next(40, -1), -1);
    v.resize(39);
    EXPECT_EQ(v.next(5, -1), -1);
    EXPECT_EQ(bitvector().next(0, 7), 7);
}

TEST(BitVector, SetOperationsWithShorterAndLongerOperands) {
    // The other vector of 40 bits has two words; this one has four.  Words
    // beyond the other's read as zero.
    struct Case {
        const char* name;
        bitvector& (bitvector::*op)(const bitvector&);
        std::initializer_list<int> expected;
    };
    const Case cases[] = {
        {"unite", &bitvector::unite, {3, 35, 39, 100}},
        {"intersect", &bitvector::intersect, {35}},
        {"subtract", &bitvector::subtract, {3, 100}},
        {"toggle", &bitvector::toggle, {3, 39, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bitvector a = bits_of(120, {3, 35, 100});
        bitvector b = bits_of(40, {35, 39});
        (a.*c.op)(b);
        for (int i = 1; i <= 120; ++i) {
            bool want = std::find(c.expected.begin(), c.expected.end(), i) != c.expected.end();
            EXPECT_EQ(a.test(i), want) << i;
        }
    }
    // NOT this AND other: only bits of the other that this lacks.
    bitvector a = bits_of(120, {3, 35, 100});
    a.complement_and(bits_of(40, {35, 39}));
    EXPECT_EQ(a.next(0, 0), 39);
    EXPECT_EQ(a.next(39, 0), 0);
    // A longer other vector contributes only this vector's words.
    bitvector s = bits_of(20, {2});
    s.unite(bits_of(200, {2, 150}));
    EXPECT_EQ(s.words(), 1);
    EXPECT_EQ(s.count_set(), 1);
    // An empty other vector changes nothing.
    bitvector t = bits_of(20, {2});
    t.intersect(bitvector());
    EXPECT_TRUE(t.test(2));
    bitvector u = bits_of(64, {10, 60});
    EXPECT_NE(u.intersect_any(bits_of(12, {10})), 0u);
    EXPECT_EQ(bits_of(64, {60}).intersect_any(bits_of(12, {10})), 0u);
}

TEST(BitVector, CopyMoveAndPrint) {
    bitvector a = bits_of(70, {1, 69});
    bitvector b = bits_of(200, {150});
    b.copy(a);
    EXPECT_EQ(b.count(), 70);
    EXPECT_TRUE(b.test(1));
    EXPECT_TRUE(b.test(69));
    EXPECT_EQ(b.word(4), 0u);  // words beyond the source are cleared
    bitvector c;
    c.move(a);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.words(), 0);
    EXPECT_TRUE(c.test(69));

    bitvector p(400);
    p.set(1);
    std::string s = printed_bits(p, "BITS");
    EXPECT_EQ(s.substr(0, 15), "        BITS\n  ");
    EXPECT_NE(s.find("    1 |  40000000 00000000"), std::string::npos);
    EXPECT_NE(s.find("\n   11 |  00000000 00000000 00000000\n"), std::string::npos);
    EXPECT_EQ(printed_bits(bitvector(), "EMPTY"), "");
}

TEST(BitVector, NestedVectorsShapeAndCopy) {
    bitvector2 a(2);
    a[1].set(5);
    a[2].set(40);
    bitvector2 b;
    b.copy_serial(a);
    EXPECT_EQ(b.count(), 2);
    EXPECT_TRUE(b[1].test(5));
    EXPECT_TRUE(b[2].test(40));
    bitvector2 c;
    c.CreateLike(a);
    EXPECT_EQ(c[2].count(), 40);
    EXPECT_FALSE(c[2].test(40));
    c.ResizeAll(3, 8);
    EXPECT_EQ(c[3].count(), 8);
    c.fill(0xFFFFFFFFu);
    EXPECT_TRUE(c[1].test(3));
    bitvector2 p(2);
    p[2].set(1);
    // Each inner vector under its label, no count line; an empty one prints nothing.
    EXPECT_EQ(printed([&](FILE* f) { p.print(f, "B"); }), "        B[2]\n    1 |  40000000\n");
    c.Release(true);
    EXPECT_EQ(c.capacity(), 0);
}
