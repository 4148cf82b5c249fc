// The bordered sparse matrix against the dense matrix it stands for.
#include <gtest/gtest.h>

#include <cmath>

#include "numeric/sparse/spaugmx.h"

namespace {

// Gives the three middle diagonals of the core and the whole border a value, with i and j counted
// from 1. The argument i + 2j is not symmetric, so a product that mixed up rows and columns would
// show.
void fill(SpaugMx& S) {
    const int nm = S.nm;
    for (int i = 1; i <= nm; ++i)
        for (int j = 1; j <= nm; ++j)
            if (i > S.n || j > S.n || std::abs(i - j) <= 1) S.store(i, j, std::sin(i + 2.0 * j));
}

}  // namespace

TEST(SpaugMx, ProductsMatchTheDenseMatrix) {
    SpaugMx S(6, 2);
    fill(S);
    const int nm = S.nm;
    dvector x(nm), y, yt;
    for (int i = 1; i <= nm; ++i) x[i] = 1.0 / i;
    S.mv(y, x);
    S.mtv(yt, x);
    for (int i = 1; i <= nm; ++i) {
        double s = 0, t = 0;
        for (int j = 1; j <= nm; ++j) {
            // The dense sum also runs over positions that fill left out, so get has to return zero
            // there for the products to agree.
            s += S.get(i, j) * x[j];
            t += S.get(j, i) * x[j];
        }
        EXPECT_NEAR(y[i], s, 1e-14);
        EXPECT_NEAR(yt[i], t, 1e-14);
    }
    SpaugMx T;
    T.transpose(S);
    for (int i = 1; i <= nm; ++i)
        for (int j = 1; j <= nm; ++j) EXPECT_EQ(T.get(j, i), S.get(i, j));
    S.store(nm + 1, 1, 9.0);  // ignored
    EXPECT_EQ(S.get(nm + 1, 1), 0.0);
}

TEST(SpaugMx, ScalingsAndNoBorder) {
    SpaugMx S(4, 1);
    fill(S);
    dvector s(5);
    for (int i = 1; i <= 5; ++i) s[i] = i;
    // Read before scaling, since rowscale and columnscale change S in place. Entry (5, 2) takes
    // row factor 5, then column factor 2, hence 10 below.
    const double a52 = S.get(5, 2), a25 = S.get(2, 5);
    S.rowscale(s);
    EXPECT_NEAR(S.get(5, 2), 5 * a52, 1e-15);
    EXPECT_NEAR(S.get(2, 5), 2 * a25, 1e-15);
    S.columnscale(s);
    EXPECT_NEAR(S.get(5, 2), 10 * a52, 1e-15);
    S.resize(4, 0);
    EXPECT_EQ(S.C.rows(), 0);
    dvector x(4), y;
    x.fill(1.0);
    S.mv(y, x);
    EXPECT_EQ(y.count(), 4);
}
