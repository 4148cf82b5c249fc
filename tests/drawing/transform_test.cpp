// The view transform: inverse round trips, projection and its perspective factor.
#include <gtest/gtest.h>

#include "numeric/geometry/dtransform.h"

namespace {

TEST(Transform, InverseRoundTrip) {
    dtransform t;
    // The chain mixes uneven scaling, shear and rotations about three axes, so a transpose or a
    // change of sign would not pass as the inverse.
    t.identity().translate(1, -2, 3).scale(2, 0.5, 4).rotate_z(0.7).rotate_x(-0.4).rotate_y(1.1).shear_xy(1.2);
    dtransform inv;
    ASSERT_EQ(dtransform::invert(inv, t), 1);
    for (dpoint3 p : {dpoint3{0, 0, 0}, dpoint3{1, 2, 3}, dpoint3{-5, 0.25, 7}}) {
        dpoint3 q, r;
        t.apply(q, p);
        inv.apply(r, q);
        EXPECT_NEAR(r.x, p.x, 1e-12);
        EXPECT_NEAR(r.y, p.y, 1e-12);
        EXPECT_NEAR(r.z, p.z, 1e-12);
    }
    // Zero scale in y flattens space onto a plane, so no inverse exists.
    dtransform flat;
    flat.identity().scale(1, 0, 1);
    EXPECT_EQ(dtransform::invert(inv, flat), 0);
}

TEST(Transform, Projection) {
    dtransform t;
    t.identity();
    dpoint uv;
    // The return value is the depth y + 1e6, here 1000005; x and z shrink by 1e6 over that depth.
    EXPECT_DOUBLE_EQ(t.project(uv, {2, 5, 3}), 5 + 1e6);
    EXPECT_DOUBLE_EQ(uv.x, 2 * 1e6 / (5 + 1e6));
    EXPECT_DOUBLE_EQ(uv.y, 3 * 1e6 / (5 + 1e6));
    t.project(uv, {2, -2e6, 3});  // behind the eye: factor 1
    EXPECT_DOUBLE_EQ(uv.x, 2);
    dpoint3vector in;
    in.append(dpoint3{0, 0, 0});
    dpointvector out;
    EXPECT_EQ(t.project_all(out, in), 1);
    in.append(dpoint3{0, -2e6, 0});
    // The second point has depth -1e6, so the result drops to 0, yet both points are written; a
    // count of 2, not 3, shows that the call refills out.
    EXPECT_EQ(t.project_all(out, in), 0);
    EXPECT_EQ(out.count(), 2);
    dtransform m;
    m.identity().translate(1, 2, 3);
    dpoint3 o;
    m.apply(o, {1, 2, 3});
    EXPECT_EQ(o, (dpoint3{0, 0, 0}));
    m.a[13] = 0.5;
    dtransform i1, i2;
    ASSERT_EQ(dtransform::invert(i1, m), 1);
    ASSERT_EQ(dtransform::invert(i2, i1), 1);
    for (int k = 0; k < 14; ++k) EXPECT_DOUBLE_EQ(i2.a[k], m.a[k]) << k;
}

}  // namespace
