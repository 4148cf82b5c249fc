// Segment and line primitives: distances, closest points, crossings, line
// hits and plane-plane lines, including parallel and collinear cases.
#include <gtest/gtest.h>

#include <cmath>

#include "numeric/geometry/segment.h"

namespace {
// Checks the 2D and 3D segment, line and plane routines against results worked out by hand. The
// crossing and distance tests loop over tables of cases, passing each row to two or more routines
// that must agree, while the other tests call routines directly on a few inputs. Points returned
// through output arguments are compared coordinate by coordinate, with expect_point doing so in
// 3D. Most tests are independent, but the line-hit test reuses one line whose parameter range
// builds up from call to call.
void expect_point(const dpoint3& p, const dpoint3& q, double tol = 1e-12) {
    EXPECT_NEAR(p.x, q.x, tol);
    EXPECT_NEAR(p.y, q.y, tol);
    EXPECT_NEAR(p.z, q.z, tol);
}
}  // namespace

TEST(Segment, CrossingTable) {
    struct Case {
        dpoint p0, p1, p2, p3;
        // A fraction of the segment cut off at each end: a crossing counts only strictly between
        // tol and 1 - tol. With tol 0 the ends themselves are still excluded, so the touch at s =
        // 0 gives 0.
        double tol;
        int result;
        dpoint at;
        const char* name;
    };
    const Case cases[] = {
        {{0, 0}, {2, 0}, {1, -1}, {1, 1}, 0.01, 1, {1, 0}, "plain cross"},
        {{0, 0}, {2, 0}, {1, -1}, {1, 1}, 0.5, 0, {}, "s = 0.5 is not below 1 - 0.5"},
        {{0, 0}, {2, 0}, {0, 0}, {0, 1}, 0.0, 0, {}, "touch at an end point"},
        {{0, 0}, {2, 0}, {0, 1}, {2, 1}, 0.0, 0, {}, "parallel"},
        {{0, 0}, {2, 0}, {1, 0}, {3, 0}, 0.0, 0, {}, "collinear overlap"},
        {{0, 0}, {2, 2}, {0, 2}, {2, 0}, 0.0, 1, {1, 1}, "diagonals"},
        {{0, 0}, {1, 0}, {2, -1}, {2, 1}, 0.0, 0, {}, "crossing beyond the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dpoint out{-7, -7};
        EXPECT_EQ(segment_cross(c.p0, c.p1, c.p2, c.p3, out, c.tol), c.result);
        EXPECT_EQ(segments_cross(c.p0.x, c.p0.y, c.p1.x, c.p1.y, c.p2.x, c.p2.y, c.p3.x, c.p3.y, c.tol),
                  c.result);
        // The crossing point is compared only when one is reported; rows with result 0 make no
        // demand on out.
        if (c.result) {
            EXPECT_NEAR(out.x, c.at.x, 1e-14);
            EXPECT_NEAR(out.y, c.at.y, 1e-14);
        }
    }
}

TEST(Segment, PointDistanceTable) {
    struct Case {
        dpoint p, a, b;
        double dist;
        dpoint closest;
    };
    // The projection is clamped to the segment: (-3, 4) falls before a, so the closest point is
    // (0, 0) at distance 5, and (4, 4) falls past b, leaving the offset (3, 4) from (1, 0), again
    // 5.
    const Case cases[] = {
        {{0.5, 2}, {0, 0}, {1, 0}, 2, {0.5, 0}},
        {{-3, 4}, {0, 0}, {1, 0}, 5, {0, 0}},
        {{4, 4}, {0, 0}, {1, 0}, 5, {1, 0}},
        {{1, 1}, {0, 0}, {2, 2}, 0, {1, 1}},
    };
    for (const auto& c : cases) {
        dpoint q{};
        EXPECT_NEAR(point_segment_closest(q, c.p, c.a, c.b), c.dist, 1e-14);
        EXPECT_NEAR(q.x, c.closest.x, 1e-14);
        EXPECT_NEAR(q.y, c.closest.y, 1e-14);
        EXPECT_NEAR(point_segment_distance(c.p, c.a, c.b), c.dist, 1e-14);
        dpoint3 q3;
        EXPECT_NEAR(point_segment_closest3(q3, {c.p.x, c.p.y, 0}, {c.a.x, c.a.y, 0}, {c.b.x, c.b.y, 0}),
                    c.dist, 1e-14);
    }
    // A zero-length segment: the distance to its point, out unchanged.
    dpoint3 q{9, 9, 9};
    EXPECT_DOUBLE_EQ(point_segment_closest3(q, {3, 4, 0}, {0, 0, 0}, {0, 0, 0}), 5);
    expect_point(q, {9, 9, 9});
    dpoint3 r;
    EXPECT_DOUBLE_EQ(point_segment_closest3(r, {2, 1, 0}, {0, 0, 0}, {1, 0, 0}), std::sqrt(2.0));
    expect_point(r, {1, 0, 0});
}

TEST(Segment, CoordinatesAndLines) {
    dpoint c;
    // Both coordinates are scaled by the length of a -> b: the point lies 1 along and 1 to the
    // left of a segment of length 2, giving 0.5 and 0.5.
    segment_coords(c, {1, 1}, {0, 0}, {2, 0});
    EXPECT_DOUBLE_EQ(c.x, 0.5);
    EXPECT_DOUBLE_EQ(c.y, 0.5);  // left of a -> b: distance over |d|
    EXPECT_DOUBLE_EQ(segment_param({1, 1}, {0, 0}, {2, 0}), 0.5);
    EXPECT_DOUBLE_EQ(segment_offset({1, -1}, {0, 0}, {2, 0}), -0.5);
    // Unlike segment_offset this is a true distance, not divided by the length 2.
    EXPECT_DOUBLE_EQ(line_signed_distance({1, 3}, {0, 0}, {2, 0}), 3);
    // Coincident points define no direction, so the result is the plain distance to that point,
    // the length of (3, 4).
    EXPECT_DOUBLE_EQ(line_signed_distance({3, 4}, {0, 0}, {0, 0}), 5);
    double l[3];
    make_line2(l, {0, 0}, {1, 0});
    EXPECT_DOUBLE_EQ(l[0], 0);
    EXPECT_DOUBLE_EQ(l[1], -1);
    EXPECT_DOUBLE_EQ(l[2], 0);
    // At (0.5, -2) the form gives -1 * -2 = 2. The sign is opposite to line_signed_distance, which
    // is positive on the left of a -> b.
    EXPECT_GT(l[0] * 0.5 + l[1] * -2 + l[2], 0);  // below the x axis is positive
    EXPECT_NEAR(cos_angle3({0, 0, 0}, {1, 0, 0}, {1, 1, 0}), std::sqrt(0.5), 1e-15);
    dline3 line;
    make_line3(line, {1, 1, 1}, {1, 1, 4});
    EXPECT_DOUBLE_EQ(line.length, 3);
    expect_point(line.direction, {0, 0, 1});
}

TEST(Segment, SegmentDistanceTable) {
    struct Case {
        dpoint3 A, B, C, D;
        double dist;
        dpoint3 p, q;
        const char* name;
    };
    // Parallel overlapping segments have many closest pairs; the expected one is the middle of the
    // overlap. In the first row x runs over 0..2 and 1..3, the overlap is 1..2, hence 1.5.
    const Case cases[] = {
        {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {3, 1, 0}, 1, {1.5, 0, 0}, {1.5, 1, 0}, "parallel overlap"},
        {{0, 0, 0}, {1, 0, 0}, {0.5, -1, 1}, {0.5, 1, 1}, 1, {0.5, 0, 0}, {0.5, 0, 1}, "skew"},
        {{0, 0, 0}, {1, 0, 0}, {3, 1, 0}, {5, 1, 0}, std::sqrt(5.0), {1, 0, 0}, {3, 1, 0}, "parallel apart"},
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, 0}, 1, {1, 0, 0}, {2, 0, 0}, "second is a point"},
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 0, 1}, 1, {0, 0, 0}, {0, 0, 1}, "two points"},
        {{0, 0, 0}, {2, 0, 0}, {1, -1, 0}, {1, 1, 0}, 0, {1, 0, 0}, {1, 0, 0}, "crossing"},
        {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {2, 3, 0}, std::sqrt(2.0), {1, 0, 0}, {2, 1, 0}, "end to end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dpoint3 p, q;
        EXPECT_NEAR(segment_distance3(p, c.A, c.B, q, c.C, c.D), c.dist, 1e-12);
        expect_point(p, c.p);
        expect_point(q, c.q);
        EXPECT_NEAR(segment_gap3(c.A, c.B, c.C, c.D), c.dist, 1e-12);
    }
}

TEST(Segment, LineHitsSegment) {
    dline3 line;
    make_line3(line, {0, 0, 0}, {1, 0, 0});
    // The range starts inverted so that the first hit replaces both ends.
    line.tmin = 1e30;
    line.tmax = -1e30;
    EXPECT_EQ(line3_hit_segment(line, {2, -1, 0}, {2, 1, 0}, 0), 1);
    expect_point(line.hit, {2, 0, 0});
    EXPECT_DOUBLE_EQ(line.t, 2);
    // The line extends both ways from its origin, so a hit at t = -1 counts. It lowers tmin and
    // leaves tmax at the 2 of the earlier hit.
    EXPECT_EQ(line3_hit_segment(line, {-1, -1, 0}, {-1, 3, 0}, 0), 1);
    EXPECT_DOUBLE_EQ(line.tmin, -1);
    EXPECT_DOUBLE_EQ(line.tmax, 2);
    // Just beyond the end within the tolerance counts, beyond it does not.
    EXPECT_EQ(line3_hit_segment(line, {5, 0.01, 0}, {5, 1, 0}, 0.02), 1);
    EXPECT_EQ(line3_hit_segment(line, {6, 0.1, 0}, {6, 1, 0}, 0.02), 0);
    // Parallel: the hit is set far away.
    EXPECT_EQ(line3_hit_segment(line, {0, 1, 0}, {3, 1, 0}, 0), 0);
    // The tolerance of 1e-12 is far below the spacing of doubles near 1e300, so this asks for the
    // exact value.
    expect_point(line.hit, {1e300, 1e300, 1e300});
}

TEST(Segment, PlaneIntersection) {
    dline3 line;
    // The direction's sign matters here: the second normal cross the first gives +x, the other
    // order -x.
    EXPECT_EQ(plane_intersection(line, {0, 0, 1}, 0, {0, 1, 0}, 0), 1);
    expect_point(line.direction, {1, 0, 0});
    expect_point(line.origin, {0, 0, 0});
    // x + y = 2 and z = 3: a line along (1, -1, 0) / sqrt 2 through (0, 2, 3).
    EXPECT_EQ(plane_intersection(line, {1, 1, 0}, 2, {0, 0, 1}, 3), 1);
    // Any point on the line would serve as origin, so only the two plane equations are checked;
    // likewise the direction below may have either sign.
    EXPECT_NEAR(line.origin.x + line.origin.y, 2, 1e-14);
    EXPECT_NEAR(line.origin.z, 3, 1e-14);
    EXPECT_NEAR(std::fabs(line.direction.x), std::sqrt(0.5), 1e-14);
    EXPECT_NEAR(line.direction.x + line.direction.y, 0, 1e-14);
    // Parallel normals, here of different lengths, have a zero cross product and so give no line.
    EXPECT_EQ(plane_intersection(line, {0, 0, 1}, 0, {0, 0, 2}, 5), 0);
}
