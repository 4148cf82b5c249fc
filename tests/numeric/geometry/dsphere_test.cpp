// Tetrahedron spheres, solid angles, the triangle ratio and three-index tensors.
#include <gtest/gtest.h>

#include <cmath>

#include "base/runtime/rtexception.h"
#include "numeric/dense/dtensor.h"
#include "numeric/geometry/dsphere.h"

namespace {
// Checks tetrahedron, triangle and tensor results against values known in closed form. The origin
// and the three unit points span the corner tetrahedron used in most of the sphere tests. Sphere
// and frame calls return one number and leave centres or radii in the record they are called on,
// so those fields are read after the call.
const dpoint3 o{0, 0, 0}, ex{1, 0, 0}, ey{0, 1, 0}, ez{0, 0, 1};
}

TEST(DSphere, CornerTetrahedron) {
    dsphere s;
    EXPECT_NEAR(s.circumsphere(o, ex, ey, ez), std::sqrt(0.75), 1e-15);
    EXPECT_NEAR(s.circumcentre.x, 0.5, 1e-15);
    EXPECT_NEAR(s.circumcentre.z, 0.5, 1e-15);
    // In-radius = 3 * volume / surface = (1/2) / ((3 + sqrt 3) / 2), about 0.2113.
    const double r = 1 / (3 + std::sqrt(3.0));
    EXPECT_NEAR(s.insphere(o, ex, ey, ez), r, 1e-15);
    EXPECT_NEAR(s.incentre.x, r, 1e-15);
    EXPECT_NEAR(s.incentre.y, r, 1e-15);
    EXPECT_NEAR(s.incentre.z, r, 1e-15);
    // Flat: circumradius 0 at p0, in-radius 0.
    const dpoint3 f{1, 1, 0};
    EXPECT_EQ(s.circumsphere(o, ex, ey, f), 0.0);
    EXPECT_EQ(s.insphere(o, ex, ey, f), 0.0);
}

TEST(DSphere, SolidAngles) {
    // Solid angles are fractions of the full sphere, so one octant gives 1/8.
    EXPECT_NEAR(dspherevector::solid_angle(o, ex, ey, ez), 0.125, 1e-15);
    const dpoint3 a{1, 1, 1}, b{1, -1, -1}, c{-1, 1, -1}, d{-1, -1, 1};  // regular
    EXPECT_NEAR(dspherevector::solid_angle(a, b, c, d), 0.04387, 1e-5);
    EXPECT_EQ(dspherevector::solid_angle(o, ex, ey, dpoint3{2, 0, 0}), 0.0);
}

TEST(DSphere, TriangleRatio) {
    dframe f;
    const dpoint3 p0{0, 0, 0}, p1{1, 0, 0}, p2{0.5, std::sqrt(3.0) / 2, 0}, n{0, 0, 1};
    // An equilateral triangle has a circumradius of twice its in-radius, hence 2.
    EXPECT_NEAR(f.triangle_ratio(p0, p1, p2, n, 0.0), 2.0, 1e-12);
    EXPECT_NEAR(f.centre.y, std::sqrt(3.0) / 6, 1e-9);
    // One side of length 0: the area floor keeps the ratio finite.
    const double r = f.triangle_ratio(p0, p1, p1, n, 0.0);
    EXPECT_TRUE(std::isfinite(r));
    EXPECT_NEAR(f.inradius, 0.001 * 1.0 / 1.0, 1e-12);  // area' / s with s = 1
}

TEST(DSphere, VectorResizeKeepsRecords) {
    dspherevector v(2, 4);
    v[1].circumsphere(o, ex, ey, ez);
    v.resize(3, -1);
    EXPECT_EQ(v.capacity(), 4);
    // Going past the capacity of 4 must carry over record 1, including its work matrix.
    v.resize(10, -1);
    EXPECT_EQ(v.count(), 10);
    EXPECT_NEAR(v[1].circumradius, std::sqrt(0.75), 1e-15);
    EXPECT_EQ(v[1].work.rows(), 3);
}

TEST(DTensor, SlicesIdentityAndShapes) {
    dtensor T;
    T.create(3, 2, 2, 0);
    T.identity();
    dmatrix A(2, 2);
    T.get(A, 2);
    EXPECT_EQ(A(1, 1), 1.0);
    EXPECT_EQ(A(1, 2), 0.0);
    A(1, 2) = 5;
    T.set(3, A);
    EXPECT_EQ(T.at(3, 1, 2), 5.0);
    // A resize to the same shape keeps both the storage and the values, so the pointer must not
    // change.
    const double* before = T.m.elements();
    T.resize(3, 2, 2, 0);
    EXPECT_EQ(T.m.elements(), before);
    EXPECT_EQ(T.at(3, 1, 2), 5.0);
    dmatrix B(2, 3);
    // The slices are 2 x 2, so a 2 x 3 matrix is refused in both directions.
    EXPECT_THROW(T.get(B, 1), rt_exception);
    EXPECT_THROW(T.set(1, B), rt_exception);
    dtensor R;
    R.create(1, 2, 3, 0);
    // Slices of 2 x 3 are not square and have no identity.
    EXPECT_THROW(R.identity(), rt_exception);
}
