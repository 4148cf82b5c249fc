// Double-double arithmetic: cancellation kept exactly, exact products, and
// quotients and roots to about 32 digits.
#include <gtest/gtest.h>

#include <cmath>

#include "base/containers/ddouble.h"

TEST(DDouble, CancellationKeepsTheSmallPart) {
    ddouble s = ddouble(1.0) + ddouble(1e-20);
    EXPECT_EQ(s, ddouble(1.0, 1e-20));
    EXPECT_EQ(s - ddouble(1.0), ddouble(1e-20, 0.0));
    // A plain double sum of 1e16 + 1 - 1e16 loses the 1.
    ddouble t = ddouble(1e16) + ddouble(1.0) + ddouble(-1e16);
    EXPECT_EQ(t, ddouble(1.0, 0.0));
}

TEST(DDouble, ProductsAreExact) {
    const double e = std::ldexp(1.0, -30);
    ddouble x = ddouble(1.0 + e);
    ddouble sq = x * x;
    EXPECT_EQ(sq.hi, 1.0 + 2 * e);
    EXPECT_EQ(sq.lo, e * e);
    EXPECT_EQ(dd_square(x), sq);
    EXPECT_EQ(ddarith::two_product(3.0, 1.0 / 3.0).value(), 3.0 * (1.0 / 3.0));
}

TEST(DDouble, QuotientAndNewtonRootReachDoubleDoublePrecision) {
    ddouble third = ddouble(1.0) / ddouble(3.0);
    ddouble back = third * ddouble(3.0) - ddouble(1.0);
    EXPECT_LT(std::fabs(back.value()), 1e-31);
    // Newton for sqrt(2) in double-double.
    ddouble r(std::sqrt(2.0));
    for (int i = 0; i < 3; ++i) r = (r + ddouble(2.0) / r) * ddouble(0.5);
    EXPECT_LT(std::fabs((r * r - ddouble(2.0)).value()), 1e-31);
    EXPECT_NE(r.lo, 0.0);
}

TEST(DDouble, NegationAndAbsoluteValue) {
    EXPECT_EQ(dd_abs(ddouble(-2.0, 1e-17)), ddouble(2.0, -1e-17));
    EXPECT_EQ(dd_abs(ddouble(2.0, -1e-17)), ddouble(2.0, -1e-17));
    EXPECT_EQ(-ddouble(1.0, 1e-20), ddouble(-1.0, -1e-20));
}
