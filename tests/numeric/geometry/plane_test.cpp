// Planes and patches: plane records, barycentric weights, point-to-patch
// distances, ray hits, segment hits, triangle intersection, axis angles and
// the record vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/runtime/rtcontext.h"
#include "numeric/geometry/plane.h"

// Checks the plane and patch routines on small triangles whose answers can be worked out by hand.
// A plane record or a patch is filled first, then passed to the distance, hit and segment
// routines, which return a number or a flag and write the point found to an argument or into the
// patch. Several misses are reported by special values, so the tests pin those down as well as the
// hits. The last test follows the storage of a record vector through growth, shrinking and
// release.
TEST(Plane, FromPoints) {
    dplane pl;
    EXPECT_EQ(dplane::from_points(pl, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 1);
    EXPECT_EQ(pl.N, (dpoint3{0, 0, 1}));
    EXPECT_EQ(pl.D0, 0);
    // A is the length of the edge cross product, 1 here, which is twice the triangle's area.
    EXPECT_EQ(pl.A, 1);
    EXPECT_GT(dplane::normal_dot(pl, {0.2, 0.2, 0.5}), 0);
    EXPECT_EQ(dplane::normal_dot(pl, {5, -3, 0}), 0);
    // Collinear points return 0, and the record is overwritten with zeros, so nothing of the
    // earlier plane remains.
    EXPECT_EQ(dplane::from_points(pl, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}), 0);
    EXPECT_EQ(pl.N, (dpoint3{0, 0, 0}));
    EXPECT_EQ(pl.A, 0);
    EXPECT_EQ(pl.D0, 0);
}

TEST(Plane, BarycentricWeightsTable) {
    const dpoint3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
    struct Case {
        dpoint3 q;
        double w[3];
    };
    // The weights belong to a, b and c in that order. The last point lies outside: -0.5 * a + 1.5
    // * b = (3, 0, 0), and the negative weight shows it is beyond the edge opposite a.
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}}, {{2, 0, 0}, {0, 1, 0}},      {{0, 2, 0}, {0, 0, 1}},
        {{1, 1, 0}, {0, 0.5, 0.5}}, {{0.5, 0.5, 0}, {0.5, 0.25, 0.25}}, {{3, 0, 0}, {-0.5, 1.5, 0}},
    };
    for (const auto& k : cases) {
        double w[3];
        dplane::barycentric(w, k.q, a, b, c);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], k.w[i], 1e-15);
        EXPECT_NEAR(w[0] + w[1] + w[2], 1, 1e-15);
    }
}

TEST(Plane, PatchDistance) {
    dpatch pa;
    dplane::patch(pa, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    dpoint3 q;
    // The point projects inside the triangle, so the distance is its height 2 and q receives the
    // foot of the perpendicular.
    EXPECT_DOUBLE_EQ(dplane::patch_distance(pa, q, {0.25, 0.25, 2}, true, true), 2);
    EXPECT_EQ(q, (dpoint3{0.25, 0.25, 0}));
    // Beside the patch: the nearest edge is b c.
    EXPECT_NEAR(dplane::patch_distance(pa, q, {1, 1, 0}, true, true), std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(q.x, 0.5, 1e-15);
    EXPECT_NEAR(q.y, 0.5, 1e-15);
    // The same point with the edge search off: it projects outside the triangle, so the result is
    // the sentinel 1e300.
    EXPECT_EQ(dplane::patch_distance(pa, q, {1, 1, 0}, true, false), 1e300);
    // Without the inside test only the plane distance counts.
    EXPECT_DOUBLE_EQ(dplane::patch_distance(pa, q, {5, 5, -3}, false, false), 3);
    // A degenerate patch measures its edges.
    EXPECT_DOUBLE_EQ(dplane::points_patch_distance(q, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, true, true), 1);
}

TEST(Plane, HitPatch) {
    dpatch pa;
    dplane::patch(pa, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    // The result is the distance along the ray. A miss returns the limit passed in, 10, so callers
    // can tell a hit by a smaller value.
    EXPECT_DOUBLE_EQ(dplane::hit_patch(pa, {0.2, 0.2, 1}, {0, 0, -1}, 10, 0.001, false), 1);
    EXPECT_EQ(pa.hit, (dpoint3{0.2, 0.2, 0}));
    // Parallel ray: no hit.
    EXPECT_EQ(dplane::hit_patch(pa, {0.2, 0.2, 1}, {1, 0, 0}, 10, 0.001, false), 10);
    // Through a corner: inside within the tolerance.
    EXPECT_DOUBLE_EQ(dplane::hit_patch(pa, {1, 0, 1}, {0, 0, -1}, 10, 0.001, false), 1);
    // Outside the triangle.
    EXPECT_EQ(dplane::hit_patch(pa, {1, 1, 1}, {0, 0, -1}, 10, 0.001, false), 10);
    // Segment mode needs the start on the normal's side.
    EXPECT_EQ(dplane::hit_patch(pa, {0.2, 0.2, -1}, {0, 0, 1}, 10, 0.1, true), 10);
    // Here the start is above the plane, on the side the normal (0, 0, 1) points to, so segment
    // mode accepts the hit.
    EXPECT_DOUBLE_EQ(dplane::hit_patch(pa, {0.2, 0.2, 1}, {0, 0, -1}, 10, 0.1, true), 1);
    // Beyond the limit.
    EXPECT_EQ(dplane::hit_patch(pa, {0.2, 0.2, 20}, {0, 0, -1}, 10, 0.1, false), 10);
}

TEST(Plane, SegmentHitAndTriangles) {
    dplane pl;
    dplane::from_points(pl, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    dpoint3 q;
    EXPECT_TRUE(dplane::segment_hit(pl, q, {1, 1, -1}, {1, 1, 1}));
    EXPECT_EQ(q, (dpoint3{1, 1, 0}));
    // Both ends lie on the same side, so there is no crossing.
    EXPECT_FALSE(dplane::segment_hit(pl, q, {1, 1, 1}, {1, 1, 2}));
    EXPECT_FALSE(dplane::segment_hit(pl, q, {0, 0, 1}, {1, 0, 1}));
    // A parallel segment off the plane sets q to a float constant. The expected value is widened
    // from float as well, because the double 1e37 is a different number.
    EXPECT_EQ(q.x, double(1e37f));
    // A segment lying within the plane counts as a hit.
    EXPECT_TRUE(dplane::segment_hit(pl, q, {0, 0, 0}, {1, 0, 0}));

    // Two triangles crossing through each other along x from 0.2 to 0.8.
    EXPECT_TRUE(dplane::tri_intersect({0, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0.2, 0, -1}, {0.8, 0, -1},
                                      {0.5, 0, 1}, 0.01));
    // Parallel planes never intersect.
    EXPECT_FALSE(dplane::tri_intersect({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, 0.01));
    // Crossing planes, but the second triangle lies far away.
    EXPECT_FALSE(dplane::tri_intersect({0, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {5.2, 0, -1}, {5.8, 0, -1},
                                       {5.5, 0, 1}, 0.01));
}

TEST(Plane, AreasAndAngles) {
    EXPECT_DOUBLE_EQ(dplane::tri_area2({0, 0}, {1, 0}, {0, 1}), 0.5);
    // The 2D area is signed: swapping two corners turns the order clockwise and the sign negative.
    EXPECT_DOUBLE_EQ(dplane::tri_area2({0, 0}, {0, 1}, {1, 0}), -0.5);
    EXPECT_DOUBLE_EQ(dplane::tri_area3({0, 0, 0}, {2, 0, 0}, {0, 0, 2}), 2);
    // This is the full triple product 1 * 1 * 3, not the tetrahedron's volume, which is a sixth of
    // it.
    EXPECT_DOUBLE_EQ(dplane::triple_product({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 3}), 3);
    const dpoint3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    // The angle is pi minus the rotation about the axis from the first direction to the second,
    // taken into 0..2 pi. Equal directions give pi, opposite ones 0, and a turn of -90 degrees
    // gives 1.5 pi.
    EXPECT_DOUBLE_EQ(dplane::axis_angle(x, x, z), std::numbers::pi);
    EXPECT_DOUBLE_EQ(dplane::axis_angle(x, {-1, 0, 0}, z), 0);
    EXPECT_NEAR(dplane::axis_angle(x, y, z), std::numbers::pi / 2, 1e-15);
    EXPECT_NEAR(dplane::axis_angle(x, {0, -1, 0}, z), 1.5 * std::numbers::pi, 1e-15);
    EXPECT_NEAR(dplane::tri_normal_sine({0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 0, 1e-15);
    // The angle is measured at the middle point: (1, 0, 0) . (3, 4, 0) / 5 = 0.6.
    EXPECT_DOUBLE_EQ(dplane::segment_cosine({1, 0, 0}, {0, 0, 0}, {3, 4, 0}), 0.6);
}

TEST(Plane, RecordVectors) {
    auto before = current_context()->allocated_bytes.load();
    {
        patchdvector v;
        dplane::resize(v, 3, 0);
        EXPECT_EQ(v.capacity, 3);
        v[2].plane.D0 = 7;
        dplane::resize(v, 1, 0);
        EXPECT_EQ(v.capacity, 3);
        EXPECT_EQ(v.count, 1);
        // Record 2 lay beyond the count of 1 when the vector grew, yet its value survives. Growth
        // must therefore carry over the old capacity, not just the counted records, and zero the
        // new ones.
        dplane::resize(v, 10, 0);
        EXPECT_EQ(v[2].plane.D0, 7);
        EXPECT_EQ(v[9].plane.valid, 0);
        EXPECT_EQ(v[9].plane.D0, 0);
        dplane::release(v);
        EXPECT_EQ(v.capacity, 0);
        EXPECT_EQ(v.data, nullptr);
    }
    // The byte counter must return to its starting value, or storage was leaked or counted
    // wrongly.
    EXPECT_EQ(current_context()->allocated_bytes.load(), before);
}
