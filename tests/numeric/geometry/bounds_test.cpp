// The bounds record and the boxes: growth, the fuzz rule, adjust_bounds,
// containment, segment clipping and the printed lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "base/printed_text.h"
#include "numeric/geometry/bounds.h"


TEST(Bounds, PlaneGrowthAndFuzz) {
    boundsrec b;
    init_bounds(b);
    // An empty box has its minimum at 1e300 and its maximum at -1e300, so the first point replaces
    // both.
    EXPECT_EQ(b.box.min.x, 1e300);
    EXPECT_EQ(b.box2.max.z, -1e300);
    EXPECT_EQ(b.shortseg, 1e300);
    EXPECT_EQ(b.afuzz, 0.001);
    b.minfuzz = 0;
    check_bounds(b, 1, 2);
    EXPECT_EQ(b.box.min.x, 1);
    EXPECT_EQ(b.box.max.y, 2);
    EXPECT_EQ(b.box.min.z, 1e300);  // z stays empty
    // A single point has no extent, so the range and the tolerances derived from it are still 0.
    EXPECT_EQ(b.gridrange, 0);
    EXPECT_EQ(b.fuzz, 0);
    EXPECT_EQ(b.gridlock, 0);

    init_bounds(b);
    check_bounds(b, 0, 0);
    check_bounds(b, 5, 3);
    // The range is the longest side, here 5 in x against 3 in y.
    EXPECT_EQ(b.gridrange, 5);
    EXPECT_DOUBLE_EQ(b.fuzz, 1e-6);
    EXPECT_DOUBLE_EQ(b.gridlock, 1e-6);
    EXPECT_DOUBLE_EQ(b.lock.z, 1e-6);
    // A point on the edge changes nothing, not even afuzz.
    b.afuzz = 7;
    // The point lies on the edge x = 5. The marker value 7 survives because only a point that
    // grows the box resets afuzz, as the point at x = 6 does below.
    check_bounds(b, 5, 1.5);
    EXPECT_EQ(b.afuzz, 7);
    // User locks win.
    b.user_gridlock = 0.5;
    b.user_lock.y = 0.25;
    check_bounds(b, 6, 0);
    EXPECT_EQ(b.gridlock, 0.5);
    // The general user lock fills the axes without one of their own, while y keeps its separate
    // 0.25.
    EXPECT_EQ(b.lock.x, 0.5);
    EXPECT_EQ(b.lock.y, 0.25);
    EXPECT_EQ(b.afuzz, 0.001);
}

TEST(Bounds, FuzzRuleTable) {
    struct Case {
        double extent, fuzz0, minfuzz, fuzz;
    };
    // A nonzero minfuzz is a floor: extent 1 gets 0.01, although the larger extent 5 gets just
    // 1e-6 without one.
    const Case cases[] = {
        {12345, 0, 0, 0.01}, {1, 0, 0.01, 0.01}, {5, 0, 0, 1e-6}, {1e6, 0, 0, 0.1}, {1e-3, 0.5, 0, 5e-10},
    };
    for (const auto& c : cases) {
        boundsrec b;
        init_bounds(b);
        b.fuzz = c.fuzz0;
        b.minfuzz = c.minfuzz;
        check_bounds(b, 0, 0);
        check_bounds(b, c.extent, 0);
        // The ratio is tested because an absolute 1e-9 would accept 0 where 5e-10 is expected.
        EXPECT_NEAR(b.fuzz / c.fuzz, 1, 1e-9) << c.extent;
    }
}

TEST(Bounds, SpaceGrowthAndAdjust) {
    boundsrec b;
    init_bounds(b);
    check_bounds(b, 0, 0, 0);
    check_bounds(b, 2, 4, 6);
    EXPECT_EQ(b.gridrange, 6);
    // The reference point is the centre of the box, so growing z to 10 later moves ref.z to 5.
    EXPECT_EQ(b.ref, (dpoint3{1, 2, 3}));
    EXPECT_EQ(b.afuzz, 1e-6);
    // Inside in x and y, outside in z: only z grows.
    check_bounds(b, dpoint3{1, 1, 10});
    EXPECT_EQ(b.box.min, (dpoint3{0, 0, 0}));
    EXPECT_EQ(b.box.max, (dpoint3{2, 4, 10}));
    EXPECT_EQ(b.ref.z, 5);

    boundsrec c;
    init_bounds(c);
    check_bounds(c, 0, 0);
    check_bounds(c, 4, 2);
    // The plane points left z empty. Adjusting collapses it to one value, 1e300 at both ends, and
    // gives it a nominal range of a thousandth of the 4 wide x side.
    adjust_bounds(c);
    EXPECT_EQ(c.box.min.z, 1e300);
    EXPECT_EQ(c.box.max.z, 1e300);
    EXPECT_DOUBLE_EQ(c.range.z, 0.004);
    EXPECT_EQ(c.ref.x, 2);

    boundsrec d;
    init_bounds(d);
    // Growing an empty record by another one takes over its box unchanged.
    check_bounds(d, b);
    EXPECT_EQ(d.box.max, b.box.max);
    EXPECT_EQ(d.box.min, b.box.min);

    std::string s = printed([&](FILE* f) { print_bounds(b, f, "T"); });
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(s.rfind(" T BOUNDSREC\nBOX (", 0), 0u) << s;
    EXPECT_NE(s.find("RANGE("), std::string::npos);
    EXPECT_NE(s.find("REF("), std::string::npos);
    EXPECT_NE(s.find("gridrange=10,"), std::string::npos) << s;
}

TEST(Boxes, ContainsAndEnlarge) {
    dbox r{0, 0, 1, 1};
    // Edges count as inside, and a NaN coordinate counts as outside.
    EXPECT_EQ(r.contains(1, 0), 1);
    EXPECT_EQ(r.contains(NAN, 0.5), 0);
    EXPECT_EQ(r.contains(dpoint{1.5, 0}), 0);
    r.enlarge(dpoint{-1, 3});
    EXPECT_EQ(r.xmin, -1);
    EXPECT_EQ(r.ymax, 3);
    r.enlarge(dbox{-2, 0.5, 0, 4});
    EXPECT_EQ(r.xmin, -2);
    EXPECT_EQ(r.ymax, 4);
    dbox3 b{{0, 0, 0}, {1, 1, 1}};
    EXPECT_EQ(b.contains(dpoint3{1, 1, 1}), 1);
    EXPECT_EQ(b.contains(0.5, 0.5, NAN), 0);
    b.enlarge_xy({5, -5});
    EXPECT_EQ(b.max.x, 5);
    EXPECT_EQ(b.min.y, -5);
    EXPECT_EQ(b.max.z, 1);
    b.enlarge(dbox3{{0, 0, -3}, {0, 0, 0}});
    EXPECT_EQ(b.min.z, -3);
    // Unlike enlarge_xy, this replaces the x and y extents even where the box shrinks; z keeps its
    // -3.
    b.set_xy({7, 8, 9, 10});
    EXPECT_EQ(b.min.x, 7);
    EXPECT_EQ(b.max.y, 10);
    EXPECT_EQ(b.min.z, -3);
}

TEST(Boxes, ClipSegmentTable) {
    const dbox box{0, 0, 10, 10};
    struct Case {
        dpoint a, b;
        int result;
        dpoint p, q;
    };
    // Result 0 means untouched, 1 that the first end was moved, 3 that both were, and 4 that
    // nothing lies inside. The segment from (-5, 8) to (2, 15) overlaps the box in both x and y
    // ranges, yet crosses x = 0 at y = 13 and misses it.
    const Case cases[] = {
        {{2, 2}, {5, 5}, 0, {2, 2}, {5, 5}},
        {{-5, 5}, {5, 5}, 1, {0, 5}, {5, 5}},
        {{-5, 5}, {15, 5}, 3, {0, 5}, {10, 5}},
        {{-5, -5}, {-1, 20}, 4, {}, {}},
        {{-5, 8}, {2, 15}, 4, {}, {}},
        {{3, 12}, {8, 11}, 4, {}, {}},
        {{5, -5}, {5, 5}, 1, {5, 0}, {5, 5}},
    };
    for (const auto& c : cases) {
        dpoint p, q;
        int r = box.clip_segment(p, q, c.a, c.b);
        EXPECT_EQ(r, c.result);
        // With result 4 the output points are not checked, so callers should not use them.
        if (r != 4) {
            EXPECT_EQ(p, c.p);
            EXPECT_EQ(q, c.q);
        }
    }
}

TEST(Boxes, PrintedLine) {
    dbox3 b{{0, 1, 2}, {3, 4, 5}};
    std::string s = printed([&](FILE* f) { b.print(f, "BOX"); });
    // The whole line is compared, so the label, the minimum before the maximum, the six decimals
    // and the newline are all fixed.
    EXPECT_EQ(s, "BOX ( 0.000000, 1.000000, 2.000000) ( 3.000000, 4.000000, 5.000000)\n");
    dbox r{0, 1, 2, 3};
    s = printed([&](FILE* f) { r.print(f, "R"); });
    EXPECT_EQ(s, "R ( 0.000000, 1.000000) ( 2.000000, 3.000000)\n");
}
