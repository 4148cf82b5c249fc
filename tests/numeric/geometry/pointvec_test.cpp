// Point vectors and boxes: segment clipping tables for the float and integer
// boxes, containment, the point-vector members shared by every coordinate
// type (typed over the float, integer and 16-bit vectors), tolerant and
// exact enlisting, and the prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/printed_text.h"
#include "base/runtime/rtcontext.h"
#include "numeric/geometry/lpoint.h"
#include "numeric/geometry/npoint.h"
#include "numeric/geometry/spoint.h"

namespace {

// Clips segments against boxes and exercises the shared point-vector members. One table of clip
// cases feeds both the integer and the float box: a row gives the two ends, the expected code and
// the clipped ends. The vector tests are written once and instantiated for three coordinate types,
// while the allocation counter of the current context shows that storage is given back. The print
// tests capture output into strings and compare its layout.
struct ClipCase {
    int ax, ay, bx, by;
    int code;
    int px, py, qx, qy;  // checked unless the code is 4
};

// Box (0, 0)-(10, 10).
const ClipCase clip_cases[] = {
    {2, 3, 5, 7, 0, 2, 3, 5, 7},
    {-5, 5, 5, 5, 1, 0, 5, 5, 5},
    {5, 5, 15, 5, 2, 5, 5, 10, 5},
    {-5, 5, 15, 5, 3, 0, 5, 10, 5},
    {-5, -5, -1, 20, 4, 0, 0, 0, 0},
    {-2, 12, 12, 12, 4, 0, 0, 0, 0},
    {-10, 0, 10, 20, 3, 0, 10, 0, 10},  // touches the corner (0, 10) only
    {-5, 15, 5, 5, 1, 0, 10, 5, 5},     // enters through that corner
    {-5, 12, 12, -5, 3, 0, 7, 7, 0},
    {-5, 8, 2, 15, 4, 0, 0, 0, 0},      // passes above the corner
    {5, -5, 5, 15, 3, 5, 0, 5, 10},
    {10, 10, 10, 10, 0, 10, 10, 10, 10},
};

}  // namespace

TEST(Box, IntegerClipTable) {
    // Code 0 means the segment is already inside, 1 that its start was moved to the border, 2 that
    // its end was moved, 3 both, and 4 that it misses the box. For example, (-5, 12) - (12, -5)
    // has slope -1 and is cut to (0, 7) - (7, 0), code 3.
    const lbox box{0, 0, 10, 10};
    for (const auto& c : clip_cases) {
        SCOPED_TRACE(testing::Message() << c.ax << "," << c.ay << " - " << c.bx << "," << c.by);
        lpoint p, q;
        EXPECT_EQ(box.clip_segment(p, q, lpoint{c.ax, c.ay}, lpoint{c.bx, c.by}), c.code);
        if (c.code != 4) {
            EXPECT_EQ(p, (lpoint{c.px, c.py}));
            EXPECT_EQ(q, (lpoint{c.qx, c.qy}));
        }
    }
    // The segment below the box is rejected after its start has moved.
    lpoint p, q;
    // The slope is -1, so the start moves to x = 0 at y = 15 - 20 = -5. With code 4 the output
    // points may thus hold a partly clipped segment and are not a usable result.
    EXPECT_EQ(box.clip_segment(p, q, lpoint{-20, 15}, lpoint{5, -10}), 4);
    EXPECT_EQ(p, (lpoint{0, -5}));
    // Products of two large differences do not overflow.
    const lbox wide{0, 0, 100000, 100000};
    // The differences are 200000 in both axes, and 100000 * 200000 = 2e10 no longer fits in 32
    // bits, so the product needs a wider type. The line y = x + 100000 touches the box just at its
    // corner (0, 100000).
    EXPECT_EQ(wide.clip_segment(p, q, lpoint{-100000, 0}, lpoint{100000, 200000}), 3);
    EXPECT_EQ(p, (lpoint{0, 100000}));
}

TEST(Box, FloatClipTableAgreesOnExactCases) {
    // The crossings in the table are whole numbers, so the float box must return the same codes
    // and points as the integer one.
    const sbox box{0, 0, 10, 10};
    for (const auto& c : clip_cases) {
        SCOPED_TRACE(testing::Message() << c.ax << "," << c.ay << " - " << c.bx << "," << c.by);
        spoint p, q;
        EXPECT_EQ(box.clip_segment(p, q, spoint{float(c.ax), float(c.ay)}, spoint{float(c.bx), float(c.by)}), c.code);
        if (c.code != 4) {
            EXPECT_FLOAT_EQ(p.x, c.px);
            EXPECT_FLOAT_EQ(p.y, c.py);
            EXPECT_FLOAT_EQ(q.x, c.qx);
            EXPECT_FLOAT_EQ(q.y, c.qy);
        }
    }
    // Fractional crossings stay fractional in the float box.
    spoint p, q;
    // The line rises 1 over 3 units of x, so it enters at x = 0 with y = 1/3.
    EXPECT_EQ(box.clip_segment(p, q, spoint{-1, 0}, spoint{2, 1}), 1);
    EXPECT_FLOAT_EQ(p.y, 1.0f / 3.0f);
}

TEST(Box, ContainsMergeExtendAndPrint) {
    const lbox l{0, 0, 10, 10};
    const nbox n{0, 0, 10, 10};
    const sbox s{0, 0, 10, 10};
    struct Case {
        int x, y;
        bool in;
    };
    // The borders belong to the box: both 0 and 10 count as inside, for all three box types.
    for (const Case& c : {Case{0, 0, true}, Case{10, 0, true}, Case{0, 10, true}, Case{10, 10, true},
                          Case{5, 5, true}, Case{11, 5, false}, Case{5, 11, false}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(l.contains_xy(c.x, c.y), c.in);
        EXPECT_EQ(n.contains(npoint{std::uint16_t(c.x), std::uint16_t(c.y)}), c.in);
        EXPECT_EQ(s.contains(spoint{float(c.x), float(c.y)}), c.in);
    }
    // Comparisons with NaN are false, so containment has to be written as conditions that must
    // hold. A test that looks for reasons to reject would let NaN through.
    EXPECT_FALSE(s.contains_xy(std::nanf(""), 1));
    nbox e = n;
    // 65535 is the largest 16-bit unsigned value, so it must be kept without wrapping. The y of 3
    // is already covered and changes nothing.
    e.extend(npoint{65535, 3});
    EXPECT_EQ(e.xmax, 65535);
    EXPECT_EQ(e.xmin, 0);
    EXPECT_EQ(e.ymax, 10);
    lbox m{2, 2, 4, 4};
    m.merge(lbox{-1, 3, 3, 9});
    EXPECT_EQ(m.xmin, -1);
    EXPECT_EQ(m.ymin, 2);
    EXPECT_EQ(m.xmax, 4);
    EXPECT_EQ(m.ymax, 9);
    EXPECT_EQ(printed([&](FILE* f) { m.print(f, "BOX"); }), "BOX (-1,2)(4,9)\n");

    sbox3 b{0, 0, 1, 2, 2, 3};
    // Only x and y widen here; the z range stays 1..3 until include() brings in z = 7.
    b.include_xy(spoint{-1, 5});
    EXPECT_EQ(b.xmin, -1);
    EXPECT_EQ(b.ymax, 5);
    EXPECT_EQ(b.zmin, 1);
    EXPECT_EQ(b.zmax, 3);
    b.include(spoint3{0, 0, 7});
    EXPECT_EQ(b.zmax, 7);
    EXPECT_TRUE(b.contains_xyz(-1, 5, 7));
    EXPECT_FALSE(b.contains(spoint3{0, 0, 0.5f}));
}

// The members every point vector shares, over each coordinate type.
template <class V>
class PointVectorTyped : public testing::Test {};
using PointVectorTypes = testing::Types<spointvector, lpointvector, npointvector>;
// Runs every typed test below once for each of the three vectors. One of them holds unsigned
// 16-bit values, so shared test data must stay non-negative and fit in that range.
TYPED_TEST_SUITE(PointVectorTyped, PointVectorTypes);

TYPED_TEST(PointVectorTyped, AppendGrowthPopInsertRemove) {
    using P = typename TypeParam::point;
    std::uint64_t start = current_context()->allocated_bytes;
    {
        TypeParam v;
        // Popping an empty vector gives a zero point and leaves the count at 0.
        EXPECT_EQ(v.pop(), P{});
        EXPECT_EQ(v.count(), 0);
        v.append(1, 2);
        EXPECT_EQ(v.capacity(), 8);
        // A capacity of 8 takes 9 slots, since elements are numbered from 1 and slot 0 is
        // allocated too.
        EXPECT_EQ(current_context()->allocated_bytes, start + 9 * sizeof(P));
        v.append2(P{3, 4}, P{5, 6});
        // Inserting at 2 moves the old elements 2 and 3 up by one.
        v.insert(2, 7, 8);
        EXPECT_EQ(v.count(), 4);
        EXPECT_EQ(v[2], (P{7, 8}));
        EXPECT_EQ(v[3], (P{3, 4}));
        EXPECT_EQ(v[4], (P{5, 6}));
        // Positions 0 and 5 lie outside 1..4, so nothing is removed. Removing 2 closes the gap and
        // leaves three points.
        EXPECT_EQ(v.remove(0), 1);
        EXPECT_EQ(v.remove(5), 5);
        EXPECT_EQ(v.remove(2), 3);
        EXPECT_EQ(v[2], (P{3, 4}));
        EXPECT_EQ(v.pop(), (P{5, 6}));
        TypeParam w;
        w.copy(v);
        EXPECT_EQ(w.count(), 2);
        EXPECT_EQ(w[2], (P{3, 4}));
        w.fill(9, 9);
        EXPECT_EQ(w[1], (P{9, 9}));
        for (int i = 0; i < 100; ++i) w.append(P{});
        // w holds 2 + 100 = 102 points here. The exact capacity follows from the growth steps, so
        // a change of growth policy must update this number.
        EXPECT_EQ(w.capacity(), 118);
    }
    EXPECT_EQ(current_context()->allocated_bytes, start);
}

TYPED_TEST(PointVectorTyped, IndexSortByOneCoordinate) {
    using P = typename TypeParam::point;
    TypeParam v;
    v.append3(P{5, 3}, P{1, 9}, P{2, 3});
    lvector perm;
    // The points stay where they are; perm receives their indices in sorted order. The y keys are
    // 3, 9, 3, so points 1 and 3 tie ahead of point 2.
    v.sort_index(perm, 2);
    ASSERT_EQ(perm.count(), 3);
    EXPECT_EQ(perm[1], 1);  // the tie of y broken by the heap rules
    EXPECT_EQ(perm[2], 3);
    EXPECT_EQ(perm[3], 2);
    // The x keys 5, 1, 2 give the order 2, 3, 1, and the earlier contents of perm are replaced.
    v.sort_index(perm, 1);
    EXPECT_EQ(perm[1], 2);
    EXPECT_EQ(perm[2], 3);
    EXPECT_EQ(perm[3], 1);
}

TEST(PointVector, EnlistNearAndExact) {
    spointvector v;
    v.append(1.0f, 3.0f);
    EXPECT_EQ(v.enlist_near(spoint{1.5f, 3.0f}, 0.75f), 1);
    EXPECT_EQ(v.enlist_near(spoint{1.5f, 3.0f}, 0.5f), 2);  // 0.5 is not below 0.5
    // The comparison is strict, so even an identical point is appended again at tolerance 0.
    EXPECT_EQ(v.enlist_near(spoint{1.0f, 3.0f}, 0.0f), 3);  // tolerance 0 never matches
    lpoint3vector w;
    EXPECT_EQ(w.enlist(lpoint3{0, 0, 0}), 1);
    // An exact match returns the index of the stored point and adds nothing, so the next new point
    // gets index 2.
    EXPECT_EQ(w.enlist(lpoint3{0, 0, 0}), 1);
    EXPECT_EQ(w.enlist(lpoint3{0, 0, 1}), 2);
    spoint3vector s;
    s.append2(spoint3{0, 5, 1}, spoint3{0, 2, 9});
    lvector perm;
    s.sort_index(perm, 3);  // every axis but 1 orders by y
    // Ordering by y puts 2 before 5, so point 2 comes first. Ordering by z would have put point 1
    // first, as 1 is below 9.
    EXPECT_EQ(perm[1], 2);
}

TEST(PointVector, Prints) {
    lpointvector l;
    l.append(3, -4);
    EXPECT_EQ(printed([&](FILE* f) { l.print(f, "PTS", 3); }), "\n        PTS\n    1 (  3, -4)\n");
    EXPECT_EQ(printed([&](FILE* f) { lpointvector::print_point(lpoint{1, 2}, f, "P", 2); }), "P( 1, 2)");
    lpoint3vector l3;
    l3.append(lpoint3{1, 2, 3});
    EXPECT_EQ(printed([&](FILE* f) { l3.print(f, "Q", 1); }), "\n        Q\n    1 (1,2,3)\n");
    npointvector n;
    n.append(65535, 0);
    EXPECT_EQ(printed([&](FILE* f) { n.print(f, "N", 5); }), "\n        N\n    1 (65535,    0)\n");
    // The expected numbers come from double_text itself, so these checks cover the layout around
    // the numbers and not their digits.
    const std::string one = bstring::double_text(1.5, 4), two = bstring::double_text(-2.0, 4);
    spointvector s;
    s.append(1.5f, -2.0f);
    EXPECT_EQ(printed([&](FILE* f) { s.print(f, "S", 4); }), "\n        S\n    1 (" + one + "," + two + ")\n");
    EXPECT_EQ(printed([&](FILE* f) { spointvector::print_point(spoint{1.5f, -2.0f}, f, "at", "END", 4); }),
              "at(" + one + "," + two + ") END");
    // The nested form prints each inner vector under "<title>[i]" and no line of its own.
    spointvector2 s2(2);
    // The second inner vector stays empty and prints just its title.
    s2[1].append(1.5f, -2.0f);
    std::string nested = printed([&](FILE* f) { s2.print(f, "T", 4); });
    EXPECT_EQ(nested, "\n        T[1]\n    1 (" + one + "," + two + ")\n\n        T[2]\n");
    sbox b{0, 1, 2, 3};
    std::string text = printed([&](FILE* f) { b.print(f, "B"); });
    // Only the opening and the separator between the corners are checked, so the number format may
    // change without breaking this test.
    EXPECT_EQ(text.substr(0, 3), "B (");
    EXPECT_NE(text.find(") ("), std::string::npos);
}
