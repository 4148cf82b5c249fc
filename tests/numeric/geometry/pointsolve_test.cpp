// The point solves: a 3 x 3 and its top-left 2 x 2 block solved into
// points, and two dependent rows refused.
#include <gtest/gtest.h>

#include "numeric/geometry/pointsolve.h"

TEST(PointSolve, BlocksAndRows) {
    dmatrix a(3, 3);
    double vals[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
    for (int k = 0; k < 9; ++k) a(k / 3 + 1, k % 3 + 1) = vals[k];
    dpoint3 p;
    const double b3[3] = {3, 4, 5};
    EXPECT_EQ(solve3_point(a, p, b3), 1);
    EXPECT_NEAR(p.x + p.y + p.z, 3, 1e-14);
    dpoint q;
    const double b2[2] = {2, 4};  // top-left block (2 0; 1 3)
    EXPECT_EQ(solve2_point(a, q, b2), 1);
    EXPECT_DOUBLE_EQ(q.x, 1);
    EXPECT_DOUBLE_EQ(q.y, 1);
    const double s1[2] = {1, 1}, s2[2] = {2, 2};
    EXPECT_EQ(solve2_rows(q, s1, s2, b2), 0);
}
