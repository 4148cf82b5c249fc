// Edge construction and geometry: arcs against known circles, reuse,
// splitting, distances along edges, the ray vote and crossings.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"

namespace {

constexpr double pi = std::numbers::pi;

// A domain with merging on and sensible tolerances for unit-sized shapes.
struct EdgeFixture : ::testing::Test {
    domain d;
    textloc where{nullptr, 3, 7};
    // joint_at2 may hand back an existing joint at that place instead of a new one, so tests must
    // use the number returned and not count on a fresh joint per call.
    int joint(double x, double y) { return d.joints.joint_at2(x, y, d.bounds); }
    // The result is a signed edge number: negative when an existing edge is reused in the opposite
    // direction. Index with edge(), which drops the sign. A joint or value that the form does not
    // use is passed as 0.
    int arc(int j1, int j2, int j3, int form, dpoint c, double v1, double v2) {
        return d.edges.make_arc_edge(d.joints, j1, j2, j3, form, c, v1, v2, d.bounds, where);
    }
    // For forms that find the end of the arc themselves: j2 goes in as 0 and comes back as the
    // number of the end joint.
    int arc_to(int j1, int& j2, int form, dpoint c, double v1, double v2) {
        return d.edges.make_arc_edge(d.joints, j1, j2, 0, form, c, v1, v2, d.bounds, where);
    }
    edgerec& edge(int n) { return d.edges[std::abs(n)]; }
};

// Takes three points off a known circle and expects its centre and radius back. The second case
// wraps past a full turn, from angle 5 to 0.3, and the tolerance grows with the radius, 2e-8 for
// the circle of radius 20.
TEST_F(EdgeFixture, CircleThroughThreePoints) {
    struct Case { double cx, cy, r, t1, t2, t3; };
    const Case cases[] = {{0, 0, 1, 0, 1.2, 2.5}, {3, -2, 0.5, 4, 5, 0.3}, {-7, 11, 20, 0.1, 0.2, 3}};
    for (const auto& c : cases) {
        arcbuild s;
        auto P = [&](double t) { return dpoint{c.cx + c.r * std::cos(t), c.cy + c.r * std::sin(t)}; };
        edges::arc_by_points(s, P(c.t1), P(c.t2), P(c.t3));
        // Failure is reported through arcfail and not by an exception, so it is checked before the
        // arc is read.
        ASSERT_FALSE(s.arcfail);
        EXPECT_NEAR(s.arc.cx, c.cx, 1e-9 * c.r);
        EXPECT_NEAR(s.arc.cy, c.cy, 1e-9 * c.r);
        EXPECT_NEAR(s.arc.a, c.r, 1e-9 * c.r);
        EXPECT_NEAR(s.arc.b, c.r, 1e-9 * c.r);
    }
    arcbuild s;
    // Three points on one line have no circle through them.
    edges::arc_by_points(s, {0, 0}, {1, 1}, {2, 2});
    EXPECT_TRUE(s.arcfail);
}

TEST_F(EdgeFixture, RadiusSignChoosesSide) {
    // Chord from (1,0) to (0,1): radius +1 puts the centre on the right of
    // the chord (the origin: a counter-clockwise arc), -1 on its left.
    arcbuild a, b;
    // The half chord is 0.7071, so a centre at distance 1 from both ends lies 0.7071 from the
    // midpoint (0.5, 0.5), at (0, 0) or (1, 1). The sign of the radius picks one, and with it the
    // sign of the sweep dang.
    edges::arc_by_radius(a, {1, 0}, {0, 1}, 1, 1e-9, where);
    edges::arc_by_radius(b, {1, 0}, {0, 1}, -1, 1e-9, where);
    EXPECT_NEAR(a.arc.cx, 0, 1e-12);
    EXPECT_NEAR(a.arc.cy, 0, 1e-12);
    EXPECT_NEAR(b.arc.cx, 1, 1e-12);
    EXPECT_NEAR(b.arc.cy, 1, 1e-12);
    EXPECT_GT(a.arc.dang, 0);
    EXPECT_LT(b.arc.dang, 0);
    // Exactly half the chord puts the centre at the chord's midpoint.
    arcbuild h;
    edges::arc_by_radius(h, {0, 0}, {2, 0}, 1, 1e-9, where);
    EXPECT_NEAR(h.arc.cx, 1, 1e-12);
    EXPECT_NEAR(h.arc.cy, 0, 1e-12);
}

// A chord of 2 needs a radius of at least 1. The error must carry the place passed in as where,
// whose line is 7, so that it points at the clause in the script.
TEST_F(EdgeFixture, RadiusTooSmallIsAScriptErrorAtTheClause) {
    arcbuild s;
    try {
        edges::arc_by_radius(s, {0, 0}, {2, 0}, 0.5, 1e-9, where);
        FAIL() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, 100);
        // Ends the test before the location is dereferenced if the exception carries none.
        ASSERT_TRUE(e.location.has_value());
        EXPECT_EQ(e.location->line, 7);
        EXPECT_NE(std::string(e.message.c_str()).find("Radius too small for distance."), std::string::npos);
    }
}

// Form 4 gets two joints and a sweep in v2 and works out the centre. The radius is the half chord
// over the sine of half the sweep, 0.7071 / sin(45 degrees) = 1, which puts the centre at the
// origin.
TEST_F(EdgeFixture, SweepFormFindsTheCentreOfTheSweep) {
    int j1 = joint(1, 0), j2 = joint(0, 1);
    int e = arc(j1, j2, 0, 4, {}, 0, pi / 2);
    ASSERT_GT(e, 0);
    EXPECT_NEAR(edge(e).arc.cx, 0, 1e-9);
    EXPECT_NEAR(edge(e).arc.cy, 0, 1e-9);
    EXPECT_NEAR(edge(e).length, pi / 2, 1e-9);
    // A clockwise sweep between the same joints is the other circle.
    int f = arc(j1, j2, 0, 4, {}, 0, -pi / 2);
    // Both arcs join the same joints, so reuse must compare the circle as well and not the joints
    // alone.
    EXPECT_NE(std::abs(f), e);
    EXPECT_NEAR(edge(f).arc.cx, 1, 1e-9);
    EXPECT_NEAR(edge(f).arc.cy, 1, 1e-9);
}

// The joints do fit a sweep of 270 degrees about the origin, so it is the size of the sweep alone
// that is refused.
TEST_F(EdgeFixture, SweepBeyondHalfATurnIsAScriptError) {
    int j1 = joint(1, 0), j2 = joint(0, -1);
    try {
        arc(j1, j2, 0, 4, {}, 0, 1.5 * pi);
        FAIL() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, 100);
        EXPECT_NE(std::string(e.message.c_str()).find("ANGLE ERROR"), std::string::npos);
    }
}

// An arc can reach further than its ends. The first case ends at heights 0 and 0.8 but passes the
// top of the circle at height 1, which a box around the two ends would miss.
TEST_F(EdgeFixture, ArcBoxHoldsSampledPoints) {
    struct Case { int form; dpoint c; double tilt; double x1, y1, x2, y2; };
    const Case cases[] = {
        {1, {0, 0}, 0, 1, 0, -0.6, 0.8},     // circle over its top
        {1, {0, 0}, 30, 2, 0.5, -0.3, 1.7},  // tilted ellipse
        {1, {1, 1}, 0, 3, 1, 1, 2},          // ellipse quarter
    };
    for (const auto& c : cases) {
        // A new domain for each case keeps joints and edges of an earlier case from being reused.
        domain dd;
        int j1 = dd.joints.joint_at2(c.x1, c.y1, dd.bounds), j2 = dd.joints.joint_at2(c.x2, c.y2, dd.bounds);
        int e = dd.edges.make_arc_edge(dd.joints, j1, j2, 0, c.form, c.c, 0, c.tilt, dd.bounds, where);
        const edgerec& r = dd.edges[std::abs(e)];
        // dang carries the direction, so the 201 samples run from the first joint to the second
        // for either sense of travel.
        for (int k = 0; k <= 200; ++k) {
            dpoint p = edges::arc_point(r.arc, r.arc.ang + r.arc.dang * k / 200);
            EXPECT_GE(p.x, r.box.min.x - 1e-9);
            EXPECT_LE(p.x, r.box.max.x + 1e-9);
            EXPECT_GE(p.y, r.box.min.y - 1e-9);
            EXPECT_LE(p.y, r.box.max.y + 1e-9);
        }
        // The box is tight: the top of a near-semicircle of radius 1 is at 1.
        if (c.tilt == 0 && c.c.x == 0) {
            // Only the circle gets here: the second case is tilted and the third has its centre at
            // x = 1.
            EXPECT_NEAR(r.box.max.y, 1, 1e-9);
        }
    }
}

// A segment with equal second derivatives (0, -c) at both ends is the
// parabola y = c h^2 u (1 - u) / 2 over u = t / h: its top c h^2 / 8 lies
// at the middle, above both ends; a tilted one turns in x and y.
TEST_F(EdgeFixture, SplineBoxHoldsTheBulge) {
    // The first case has c = 1.6 and h = 1, so its bulge is 1.6 / 8 = 0.2 in y. The second has c =
    // 1 and h = 2, so it is 4 / 8 = 0.5 in x. The third has no second derivative: a straight line
    // travelled towards smaller x, whose box is flat.
    struct Case { dpoint p0, p1, m0, m1; double h; dpoint lo, hi; };
    const Case cases[] = {
        {{0, 0}, {1, 0}, {0, -1.6}, {0, -1.6}, 1, {0, 0}, {1, 0.2}},
        {{0, 0}, {0, 2}, {-1, 0}, {-1, 0}, 2, {0, 0}, {0.5, 2}},
        {{2, 1}, {0, 1}, {0, 0}, {0, 0}, 2, {0, 1}, {2, 1}},
    };
    for (const auto& c : cases) {
        domain dd;
        int j1 = dd.joints.joint_at2(c.p0.x, c.p0.y, dd.bounds), j2 = dd.joints.joint_at2(c.p1.x, c.p1.y, dd.bounds);
        // The edge is filled in by hand. Its shape, length and spline must all be set before
        // bound_edge, which works the box out from them.
        edgerec& e = dd.edges[dd.edges.new_edge(j1, j2)];
        e.shape = shape_cubic;
        e.length = c.h;
        e.spl.set(c.p0, c.p1, c.m0, c.m1, c.h);
        edges::bound_edge(e, dd.joints, dd.bounds);
        EXPECT_NEAR(e.box.min.x, c.lo.x, 1e-12);
        EXPECT_NEAR(e.box.min.y, c.lo.y, 1e-12);
        EXPECT_NEAR(e.box.max.x, c.hi.x, 1e-12);
        EXPECT_NEAR(e.box.max.y, c.hi.y, 1e-12);
    }
}

// A second request for the same line gives the edge that is already there, negated when the joints
// come in the other order, and adds nothing to the list.
TEST_F(EdgeFixture, LineReuseAndDirection) {
    int a = joint(0, 0), b = joint(1, 0);
    int e = d.edges.make_line_edge(d.joints, a, b, d.bounds);
    EXPECT_EQ(d.edges.make_line_edge(d.joints, a, b, d.bounds), e);
    EXPECT_EQ(d.edges.make_line_edge(d.joints, b, a, d.bounds), -e);
    EXPECT_EQ(d.edges.count, 1);
}

// The first arc goes from (1, 0) over the top to (-1, 0), the second along the bottom back to (1,
// 0). Joints, centre and radius all agree, so reuse has to tell the halves apart by the side they
// pass.
TEST_F(EdgeFixture, TwoHalvesOfACircleAreTwoEdges) {
    int j1 = joint(1, 0), j2 = 0;
    int upper = arc_to(j1, j2, 3, {0, 0}, 0, pi);
    int back = 0;
    int lower = arc_to(j2, back, 3, {0, 0}, 0, pi);
    EXPECT_EQ(back, j1);  // the end merges with the first joint
    EXPECT_NE(std::abs(lower), std::abs(upper));
    EXPECT_EQ(d.edges.count, 2);
    // The same upper half travelled back is reused, negated.
    int again = arc(j2, j1, 0, 1, {0, 0}, 0, 0);
    EXPECT_EQ(again, -upper);
}

TEST_F(EdgeFixture, LengthsAddUpAfterASplit) {
    // The three-point rule of elliptic lengths is good to about 1e-4 over a quarter.
    struct Case { int form; double x1, y1, x2, y2; dpoint c; double v2; dpoint at; double tol = 1e-9; };
    // Each at lies on its edge: (1.6, 1.2) is 2 along the line of length 5, leaving 3. The
    // clockwise cases check that a negative sweep still splits into two positive lengths.
    const Case cases[] = {
        {-1, 0, 0, 4, 3, {}, 0, {1.6, 1.2}},                                   // line
        {1, 1, 0, -1, 0, {0, 0}, 0, {0, 1}},                                     // semicircle
        {1, 0, 1, 1, 0, {0, 0}, 0, {std::sqrt(0.5), std::sqrt(0.5)}},          // clockwise quarter
        {1, 0, 1, 2, 0, {0, 0}, 0, {2 * std::cos(0.7), std::sin(0.7)}, 1e-3},         // clockwise ellipse
    };
    for (const auto& c : cases) {
        domain dd;
        int j1 = dd.joints.joint_at2(c.x1, c.y1, dd.bounds), j2 = dd.joints.joint_at2(c.x2, c.y2, dd.bounds);
        // A form of -1 stands for a line here, and other values go to make_arc_edge as they are.
        int e = c.form < 0 ? dd.edges.make_line_edge(dd.joints, j1, j2, dd.bounds)
                           : dd.edges.make_arc_edge(dd.joints, j1, j2, 0, c.form, c.c, 0, c.v2, dd.bounds, where);
        // Read before the split, because afterwards e is only the second part.
        double whole = dd.edges[e].length;
        int j = dd.joints.new_joint(c.at.x, c.at.y);
        // The new edge n takes the first part, from j1 to j, and e keeps its number for the rest,
        // from j onwards. Code that holds the old number therefore holds the far part after a
        // split.
        int n = dd.edges.split(e, dd.joints, j, dd.bounds);
        EXPECT_GT(dd.edges[n].length, 0);
        EXPECT_GT(dd.edges[e].length, 0);
        EXPECT_NEAR(dd.edges[n].length + dd.edges[e].length, whole, c.tol * whole);
        EXPECT_EQ(dd.edges[n].joint1, j1);
        EXPECT_EQ(dd.edges[n].joint2, j);
        EXPECT_EQ(dd.edges[e].joint1, j);
        EXPECT_EQ(dd.edges[e].splitbase.count(), 1);
    }
}

// With radius 1 the distance equals the angle. The point at 2.5 has the same height as the one at
// pi - 2.5 = 0.64, so a distance taken from the sine alone would be wrong beyond the quarter turn.
TEST_F(EdgeFixture, DistanceAlongACircularArcBeyondAQuarterTurn) {
    int j1 = joint(1, 0), j2 = joint(-1, 0);
    int e = arc(j1, j2, 0, 1, {0, 0}, 0, 0);
    const edgerec& r = edge(e);
    EXPECT_NEAR(edges::get_dist(r, d.joints, {-1, 0}), pi, 1e-9);
    EXPECT_NEAR(edges::get_dist(r, d.joints, {0, 1}), pi / 2, 1e-9);
    EXPECT_NEAR(edges::get_dist(r, d.joints, {std::cos(2.5), std::sin(2.5)}), 2.5, 1e-9);
    // move_dist is its inverse, and stops at the end.
    dpoint p = edges::move_dist(r, d.joints, 2.5);
    EXPECT_NEAR(p.x, std::cos(2.5), 1e-9);
    EXPECT_NEAR(p.y, std::sin(2.5), 1e-9);
    // 10 is more than the arc's length pi, so the result is the end joint (-1, 0).
    dpoint q = edges::move_dist(r, d.joints, 10);
    EXPECT_NEAR(q.x, -1, 1e-9);
    EXPECT_NEAR(q.y, 0, 1e-9);
}

// The semi-axes are 2 and 1 and the quarter is about 2.42 long, so all three distances fall inside
// it. Length along an ellipse is approximated, so the round trip is held to 1e-3, but the point
// itself must lie on the curve to 1e-9.
TEST_F(EdgeFixture, EllipseMoveAndGetDistAgree) {
    int j1 = joint(2, 0), j2 = joint(0, 1);
    int e = arc(j1, j2, 0, 1, {0, 0}, 0, 0);
    const edgerec& r = edge(e);
    ASSERT_EQ(r.shape, shape_erc);
    for (double s : {0.3, 1.0, 1.9}) {
        dpoint p = edges::move_dist(r, d.joints, s);
        EXPECT_NEAR(edges::get_dist(r, d.joints, p), s, 1e-3);
        EXPECT_NEAR(p.x * p.x / 4 + p.y * p.y, 1, 1e-9);  // on the ellipse
    }
}

TEST_F(EdgeFixture, EdgeDistanceBeyondTheEndOfALine) {
    int a = joint(0, 0), b = joint(1, 0);
    int e = d.edges.make_line_edge(d.joints, a, b, d.bounds);
    dpoint q;
    EXPECT_NEAR(edges::edge_distance(edge(e), d.joints, {0.5, 2}, q, 0), 2, 1e-12);
    EXPECT_NEAR(q.x, 0.5, 1e-12);
    // The foot of the perpendicular from (3, 1) would be (3, 0), beyond the line. The nearest
    // point is then the end (1, 0), at distance sqrt(5) and not 1, and q must hold that end.
    EXPECT_NEAR(edges::edge_distance(edge(e), d.joints, {3, 1}, q, 0), std::hypot(2, 1), 1e-12);
    EXPECT_EQ(q.x, 1);
}

// The square (0,0)-(2,2) traced counter-clockwise.
struct SquareFixture : EdgeFixture {
    int e[4] = {};
    void SetUp() override {
        int j[4] = {joint(0, 0), joint(2, 0), joint(2, 2), joint(0, 2)};
        for (int k = 0; k < 4; ++k) e[k] = d.edges.make_line_edge(d.joints, j[k], j[(k + 1) % 4], d.bounds);
    }
    // Counts the sides met by the ray from p towards -x; an odd count means inside. When a side
    // answers 0, p lies on it and the result is -100. That is even too, so a parity test alone
    // would take such a point for an outside one.
    int votes(dpoint p) {
        // One byte for each joint, with index 0 unused. The sides share it so that a corner met by
        // the ray is not counted once for each side, and it must start at zero for every point.
        std::vector<std::uint8_t> flags(std::size_t(d.joints.count) + 1, 0);
        int n = 0;
        for (int k : e) {
            int v = edges::cross_yline(edge(k), d.joints, p, flags.data());
            if (v == 0) return -100;
            n += v > 0;
        }
        return n;
    }
};

TEST_F(SquareFixture, RayVoteThroughAVertex) {
    // The ray from (3, 2) toward -x runs along the top edge and meets both
    // top corners; from (3, 0) it meets the bottom ones: even, outside.
    EXPECT_EQ(votes({3, 2}) % 2, 0);
    EXPECT_EQ(votes({3, 0}) % 2, 0);
    // From the middle the ray meets the left side alone, one vote. From (-1, 1) there is nothing
    // further left.
    EXPECT_EQ(votes({1, 1}) % 2, 1);
    EXPECT_EQ(votes({-1, 1}) % 2, 0);
    // Through a corner of a diamond the two edges there vote once together.
    domain dd;
    int j[4] = {dd.joints.new_joint(0, -1), dd.joints.new_joint(1, 0), dd.joints.new_joint(0, 1),
                dd.joints.new_joint(-1, 0)};
    int de[4];
    for (int k = 0; k < 4; ++k) de[k] = dd.edges.make_line_edge(dd.joints, j[k], j[(k + 1) % 4], dd.bounds);
    std::vector<std::uint8_t> flags(5, 0);
    int n = 0;
    // The ray from (0.5, 0) leaves through the corner (-1, 0), where two edges meet, and still has
    // to count 1.
    for (int k : de) n += edges::cross_yline(dd.edges[k], dd.joints, {0.5, 0}, flags.data()) > 0;
    EXPECT_EQ(n, 1);
    // The marks belong to one ray, so they are cleared before the next. From (2, 0) the ray passes
    // both (1, 0) and (-1, 0), and the total must be even.
    flags.assign(5, 0);
    n = 0;
    for (int k : de) n += edges::cross_yline(dd.edges[k], dd.joints, {2, 0}, flags.data()) > 0;
    EXPECT_EQ(n % 2, 0);
}

TEST_F(SquareFixture, PointOnAnEdgeVotesZero) {
    EXPECT_EQ(votes({2, 1}), -100);
    EXPECT_EQ(votes({1, 0}), -100);  // on a horizontal edge
    EXPECT_EQ(votes({0, 0}), -100);  // at a corner
}

// The segment meets x = 0 after 1 and x = 2 after 3. The right side was made before the left one,
// so the ascending list shows the order of distance and not of edges.
TEST_F(SquareFixture, Crossings) {
    dvector dist;
    EXPECT_EQ(d.edges.list_crossings(dist, d.joints, {-1, 1}, {3, 1}, 1e-9), 2);
    EXPECT_NEAR(dist[1], 1, 1e-12);
    EXPECT_NEAR(dist[2], 3, 1e-12);
    dpoint x;
    // This segment ends in the middle of the square, so it meets only the bottom side.
    EXPECT_EQ(d.edges.cross_boundary(d.joints, {1, -1}, {1, 1}, 1e-9, x), 1);
    EXPECT_NEAR(x.x, 1, 1e-12);
    EXPECT_NEAR(x.y, 0, 1e-12);
    // A segment of no length crosses nothing.
    EXPECT_EQ(edges::cross_edge(edge(e[0]), d.edges.crossings, d.joints, {1, 1}, {1, 1}, 0), 0);
}

TEST_F(EdgeFixture, SegmentCrossesACircleTwiceNearerFirst) {
    int j1 = joint(1, 0), j2 = joint(-1, 0);
    int e = arc(j1, j2, 0, 1, {0, 0}, 0, 0);
    // The buffer gets its room before the call, as cross_edge writes its points there.
    dpointvector buf;
    buf.create(5);
    // At height 0.6 the circle is met at x = 0.8 and -0.8. The order is not that of the segment,
    // which starts at x = -2 and reaches -0.8 first.
    ASSERT_EQ(edges::cross_edge(edge(e), buf, d.joints, {-2, 0.6}, {2, 0.6}, 1e-9), 2);
    EXPECT_NEAR(buf[1].x, 0.8, 1e-12);  // nearer to (1, 0)
    EXPECT_NEAR(buf[2].x, -0.8, 1e-12);
    // The full circle would be met here, but the edge is only its upper half.
    EXPECT_EQ(edges::cross_edge(edge(e), buf, d.joints, {-2, -0.6}, {2, -0.6}, 1e-9), 0);
}

TEST_F(EdgeFixture, FeatureTableLookup) {
    int a = joint(0, 0), b = joint(2, 0);
    edgerec& r = edge(d.edges.make_line_edge(d.joints, a, b, d.bounds));
    // The three lists run in parallel, one entry per sample: the point, its distance along the
    // edge and the spacing wanted there. Interpolation needs them equally long.
    r.fpoints.append(dpoint3{0, 0, 0});
    r.fpoints.append(dpoint3{2, 0, 0});
    r.fdistance.append(0.0);
    r.fdistance.append(2.0);
    r.fspacing.append(0.1);
    r.fspacing.append(0.3);
    EXPECT_NEAR(edges::interp_feature(r, 1.0), 0.2, 1e-12);
    EXPECT_NEAR(edges::interp_feature(r, -1.0), 0.3, 1e-12);  // beyond the table: the last spacing
    dpoint3 at;
    // This overload takes a point instead of a distance. (0.5, 0) is a quarter of the way along,
    // so the spacing is 0.1 + 0.25 * 0.2 = 0.15, and at receives the place on the edge.
    EXPECT_NEAR(edges::interp_feature(r, d.joints, {0.5, 0}, at), 0.15, 1e-12);
    EXPECT_NEAR(at.x, 0.5, 1e-12);
}

TEST_F(EdgeFixture, JoiningsAndPrint) {
    int a = joint(0, 0), b = joint(1, 0), c = joint(1, 1);
    int e1 = d.edges.make_line_edge(d.joints, a, b, d.bounds);
    int e2 = d.edges.make_line_edge(d.joints, b, c, d.bounds);
    // Fills the edge list of the joints from the edges made so far. Here b is the end of e1 and
    // the start of e2, and lists them in the order they were made.
    d.edges.joinings(d.joints);
    ASSERT_EQ(d.joints[b].edges.count(), 2);
    EXPECT_EQ(d.joints[b].edges[1], e1);
    EXPECT_EQ(d.joints[b].edges[2], e2);
    char buf[512] = {};
    FILE* f = fmemopen(buf, sizeof buf, "w");
    d.edges.print(e1, f);
    // Closing the stream flushes the text into buf, so it has to come before buf is read. The
    // zeros in buf end the string.
    std::fclose(f);
    std::string s = buf;
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // line begins with exactly this text, column widths included.
    EXPECT_EQ(s.rfind("Edge     1  Joints    1 to    2 BCTAG=0  type=line ", 0), 0u) << s;
    EXPECT_NE(s.find(" interior"), std::string::npos);
}

}  // namespace
