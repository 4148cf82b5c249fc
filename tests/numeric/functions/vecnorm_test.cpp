// Norm accumulators: power means for every power, saturation, merging and
// the selector check.
#include <gtest/gtest.h>

#include <cmath>

#include "base/runtime/rtexception.h"
#include "numeric/functions/vecnorm.h"

// The norm is the p-th root of the mean of |x|^p, not of the sum: for 3 and 4 with p = 2 it is
// sqrt(25 / 2).
TEST(VecNorm, PowerMeansOfKnownValues) {
    struct Case {
        int p;
        double a, b, norm;
    };
    const Case cases[] = {
        {2, 3, 4, std::sqrt(12.5)},
        {1, -2, 2, 2.0},
        {3, 1, 2, std::cbrt(4.5)},
        {4, 1, -3, std::pow(41.0, 0.25)},
        {5, 2, 2, 2.0},
        {6, 1, 2, std::pow(32.5, 1.0 / 6)},
        {8, 2, -2, 2.0},
        {16, 1, 1, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        vecnorm n(c.p);
        n.add(c.a);
        n.add(c.b);
        EXPECT_EQ(n.count, 2);
        EXPECT_NEAR(n.value(), c.norm, 1e-9 * c.norm);
    }
}

TEST(VecNorm, EveryPowerMatchesPow) {
    for (int p = 1; p <= 16; ++p) {
        SCOPED_TRACE(p);
        vecnorm n(p);
        // The negative input shows that odd powers use the magnitude too.
        EXPECT_NEAR(n.power_of(-1.5), std::pow(1.5, p), 1e-12 * std::pow(1.5, p));
        EXPECT_NEAR(n.root(std::pow(1.7, p)), 1.7, 1e-9);
    }
}

TEST(VecNorm, SaturatesAboveTheLimit) {
    vecnorm n(2);
    // The limit is the p-th root of 1e300, hence 1e150 for p = 2 and 1e60 for p = 5.
    EXPECT_NEAR(n.limit, 1e150, 1e138);
    n.add(1e200);
    // The square of 1e200 would overflow, so 1e300 is added in its place.
    EXPECT_EQ(n.sum, 1e300);
    EXPECT_EQ(n.count, 1);
    n.add(1);
    EXPECT_EQ(n.count, 2);
    // In doubles this equals 1e300: the 1 is absorbed, though count still rises.
    EXPECT_EQ(n.sum, 1e300 + 1);
    EXPECT_NEAR(vecnorm(5).limit, 1e60, 1e48);
    EXPECT_EQ(vecnorm(1).limit, 1e300);
}

TEST(VecNorm, EmptyMergeClearAndBadSelector) {
    vecnorm e(2);
    EXPECT_EQ(e.value(), 0.0);
    EXPECT_EQ(e.mean(), 0.0);

    vecnorm a(1), b(1);
    a.add(1);
    b.add(3);
    b.add(5);
    // Merging adds sums and counts, 1 + 8 over 1 + 2.
    a.merge(b);
    EXPECT_EQ(a.count, 3);
    EXPECT_EQ(a.sum, 9.0);
    EXPECT_EQ(a.mean(), 3.0);
    a.clear();
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.power, 1);

    for (int p : {0, 17}) {
        SCOPED_TRACE(p);
        // Construction accepts a bad power; the error comes with the first add.
        vecnorm bad(p);
        try {
            bad.add(1.0);
            FAIL() << "no error";
        } catch (const rt_exception& ex) {
            EXPECT_EQ(ex.message, "Bad Norm Selector");
        }
    }
}
