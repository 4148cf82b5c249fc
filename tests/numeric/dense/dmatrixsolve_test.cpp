// Dense factorisations: LU residuals, determinants and the singular cases,
// Gauss-Jordan inverses (A^-1 A = I), the power iteration and the Cramer solves.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "numeric/dense/dense_fixtures.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/dense/matrixpool.h"

namespace {
// Gives |a x - b| / |b|. It needs the matrix before factoring, and a b that is not all zero.
double residual(const dmatrix& a, const dvector& x, const dvector& b) {
    dvector r;
    a.mv(r, x);
    double s = 0, t = 0;
    for (int i = 1; i <= b.count(); ++i) {
        s += (r[i] - b[i]) * (r[i] - b[i]);
        t += b[i] * b[i];
    }
    return std::sqrt(s / t);
}
}  // namespace

TEST(DenseLU, SolveResidualAndDeterminantTable) {
    struct Case {
        const char* name;
        dmatrix a;
        // A det of 0 means that no exact value is known for the case, and the determinant check is
        // skipped.
        double det;
        double tol;
    };
    Case cases[] = {
        {"hilbert 4", hilbert(4), 1.0 / 6048000, 1e-12},
        {"dominant 7", dominant(7), 0, 1e-14},
        {"laplace 6", laplace(6), 7, 1e-14},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        int n = c.a.rows();
        dvector b(n), bcopy(n), x, scale;
        // bcopy keeps the right side apart from the b handed to lu_backsub, so the residual does
        // not depend on what happens to b there.
        for (int i = 1; i <= n; ++i) b[i] = bcopy[i] = std::sin(double(i));
        dmatrix lu;
        // Factoring overwrites its matrix, and c.a is needed again for the residual and for
        // lu_solve.
        lu.copy(c.a);
        lvector piv;
        int d = dmatrix::lu_decompose(lu, scale, piv);
        ASSERT_NE(d, 0);
        if (c.det != 0) {
            // The sign d times the diagonal product is the determinant. The ratio keeps the check
            // meaningful for the Hilbert matrix, whose determinant is only about 1.7e-7.
            EXPECT_NEAR(lu.diag_product(d) / c.det, 1, 1e-10);
        }
        dmatrix::lu_backsub(lu, x, b, piv);
        EXPECT_LT(residual(c.a, x, bcopy), c.tol);
        // lu_solve gives the same answer in one call.
        dmatrix a2;
        a2.copy(c.a);
        dvector x2;
        dmatrix::lu_solve(a2, x2, bcopy, piv);
        for (int i = 1; i <= n; ++i) EXPECT_DOUBLE_EQ(x2[i], x[i]);
    }
}

// Crout's method with implicit scaling, column by column, as the reference.
int crout_reference(dmatrix& a, lvector& piv) {
    int n = a.rows();
    // One extra entry allows indices from 1 to n.
    std::vector<double> scale(n + 1);
    piv.resize(n, n);
    for (int i = 1; i <= n; ++i) {
        double big = 0;
        for (int j = 1; j <= n; ++j) big = std::max(big, std::fabs(a(i, j)));
        // The scale is the reciprocal of the largest entry in the row, so no row may be entirely
        // zero.
        scale[i] = 1 / big;
    }
    int d = 1;
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i < j; ++i) {
            // Entries above the diagonal are final after this sum. The terms are subtracted in
            // order of k, which matters because the results are later compared bit for bit.
            double s = a(i, j);
            for (int k = 1; k < i; ++k) s -= a(i, k) * a(k, j);
            a(i, j) = s;
        }
        double big = 0;
        int p = j;
        for (int i = j; i <= n; ++i) {
            // On and below the diagonal the sum is a pivot candidate; it is divided by the pivot
            // only after the row has been chosen.
            double s = a(i, j);
            for (int k = 1; k < j; ++k) s -= a(i, k) * a(k, j);
            a(i, j) = s;
            // The strict comparison keeps the earlier row on a tie.
            if (scale[i] * std::fabs(s) > big) {
                big = scale[i] * std::fabs(s);
                p = i;
            }
        }
        if (p != j) {
            // Whole rows are exchanged, including the multipliers already stored to the left, so
            // the factor stays consistent with the recorded exchanges.
            for (int k = 1; k <= n; ++k) std::swap(a(p, k), a(j, k));
            d = -d;
            // Row j is finished after this step, so only the scale that moves to row p has to be
            // kept.
            scale[p] = scale[j];
        }
        // piv[j] records the row exchanged with j at this step, so the exchanges must be replayed
        // in order; it is not a finished permutation.
        piv[j] = p;
        if (a(j, j) == 0) a(j, j) = 1e-20;
        // Multiplying by the reciprocal can round differently from dividing, so the exact
        // comparison depends on this form.
        double inv = 1 / a(j, j);
        for (int i = j + 1; i <= n; ++i) a(i, j) *= inv;
    }
    return d;
}

TEST(DenseLU, FactorEqualsCroutsColumnSums) {
    for (int n : {1, 7, 8, 9, 29}) {
        dmatrix a(n, n), b;
        unsigned s = 7u + unsigned(n);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) {
                s = s * 1103515245u + 12345u;
                a(i, j) = double((s >> 16) % 2000) / 1000.0 - 1.0;
            }
        b.copy(a);
        dvector scale;
        lvector pa, pb;
        EXPECT_EQ(dmatrix::lu_decompose(a, scale, pa), crout_reference(b, pb));
        for (int i = 1; i <= n; ++i) {
            EXPECT_EQ(pa[i], pb[i]);
            // The factors must be identical, not just close. A change in lu_decompose that
            // reorders the subtractions or alters the rounding fails here even if it is
            // mathematically equivalent.
            for (int j = 1; j <= n; ++j) EXPECT_EQ(a(i, j), b(i, j)) << n << " (" << i << "," << j << ")";
        }
    }
}

TEST(DenseLU, PivotingAndSingularCases) {
    dmatrix swap(2, 2);
    // The zero at (1, 1) forces an exchange with row 2, giving the sign -1. The last step has no
    // other row to choose, so piv[2] is 2.
    swap(1, 2) = swap(2, 1) = 1;
    dvector scale;
    lvector piv;
    EXPECT_EQ(dmatrix::lu_decompose(swap, scale, piv), -1);
    EXPECT_EQ(piv[1], 2);
    EXPECT_EQ(piv[2], 2);

    dmatrix zero_row(2, 2);
    zero_row(1, 1) = 1;
    // A row of zeros has no largest entry to scale by, and the result 0 reports it.
    EXPECT_EQ(dmatrix::lu_decompose(zero_row, scale, piv), 0);

    // Singular without a zero row: row 1 stays first (tie), a(2,2) becomes 1e-20.
    dmatrix sing(2, 2);
    sing(1, 1) = 1;
    sing(1, 2) = 2;
    sing(2, 1) = 2;
    sing(2, 2) = 4;
    dmatrix s2;
    // The copy is taken before factoring, because lu_solve further down must see the original
    // singular matrix.
    s2.copy(sing);
    bool zero_pivot = false;
    // Scaled by row maxima, both candidates are 1/2 and 2/4. The second pivot is then 4 - 2 * 2 =
    // 0. The result is still the sign 1, so this kind of singularity shows only in the flag.
    EXPECT_EQ(dmatrix::lu_decompose(sing, scale, piv, &zero_pivot), 1);
    EXPECT_EQ(piv[1], 1);
    EXPECT_EQ(sing(2, 2), 1e-20);
    EXPECT_TRUE(zero_pivot);

    // Singular, but the last pivot is rounding noise rather than an exact zero.
    dmatrix rounded(3, 3);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) rounded(i, j) = 3 * (i - 1) + j;
    dmatrix r2;
    r2.copy(rounded);
    zero_pivot = false;
    dmatrix::lu_decompose(rounded, scale, piv, &zero_pivot);
    EXPECT_NE(rounded(3, 3), 0.0);
    EXPECT_TRUE(zero_pivot);
    // A nearly singular matrix that is not singular keeps its pivots.
    dmatrix near(2, 2);
    near(1, 1) = near(2, 2) = 1;
    near(1, 2) = 1;
    // The second pivot is about 1e-12, small but thousands of times larger than rounding error, so
    // it must not be flagged.
    near(2, 1) = 1 - 1e-12;
    zero_pivot = false;
    dmatrix::lu_decompose(near, scale, piv, &zero_pivot);
    EXPECT_FALSE(zero_pivot);

    // lu_solve refuses all three instead of returning huge values as a solution.
    for (dmatrix* m : {&zero_row, &s2, &r2}) {
        dvector x, b(m->rows());
        b.fill(1);
        try {
            dmatrix::lu_solve(*m, x, b, piv);
            ADD_FAILURE() << "no exception";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.message, "Singular Matrix");
            EXPECT_EQ(e.code, 1);
        }
    }
    dmatrix empty;
    dvector x, b;
    EXPECT_THROW(dmatrix::lu_solve(empty, x, b, piv), rt_exception);
    // A right side of the wrong length.
    dmatrix a = laplace(3);
    dmatrix::lu_decompose(a, scale, piv);
    // Two entries cannot match a matrix of order 3, and the substitution raises before using them.
    dvector b2(2);
    EXPECT_THROW(dmatrix::lu_backsub(a, x, b2, piv), rt_exception);
}

TEST(DenseGaussJordan, InverseTimesMatrixIsIdentity) {
    dmatrixwork& w = dmatrix::workspace();
    dmatrix cases[] = {hilbert(4), dominant(9), laplace(5)};
    for (const dmatrix& a : cases) {
        dmatrix inv, prod;
        inv.copy(a);
        ASSERT_EQ(dmatrix::gaussj_invert(inv, w), 1);
        dmatrix::mul(prod, inv, a);
        // Order 4 is the Hilbert matrix here. Its condition number is about 15000, so it loses
        // several digits and needs the looser bound.
        double tol = a.rows() == 4 ? 1e-9 : 1e-13;
        for (int i = 1; i <= a.rows(); ++i)
            for (int j = 1; j <= a.rows(); ++j) EXPECT_NEAR(prod(i, j), i == j ? 1 : 0, tol);
    }
    dmatrix one(1, 1);
    one(1, 1) = 2;
    EXPECT_EQ(dmatrix::gaussj_invert(one, w), 1);
    EXPECT_EQ(one(1, 1), 0.5);
    one(1, 1) = 0;
    EXPECT_EQ(dmatrix::gaussj_invert(one, w), 0);
    dmatrix sing(2, 2);
    // All ones gives rank 1; elimination meets a zero pivot and reports 0 without raising.
    sing.fill(1);
    EXPECT_EQ(dmatrix::gaussj_invert(sing, w), 0);
    dmatrix empty;
    // Inverting an empty matrix counts as success, whereas lu_solve raises for one.
    EXPECT_EQ(dmatrix::gaussj_invert(empty, w), 1);
}

TEST(DensePowerIteration, DominantEigenvalue) {
    dmatrix id(2, 2);
    id.set_diag(0, 1);
    EXPECT_EQ(dmatrix::power_eigen(id, 0, 1, 0.001), 1);
    dmatrix zero(3, 3);
    // Multiplying by the zero matrix leaves a zero vector, which must give the eigenvalue 0 and
    // not a division by its length.
    EXPECT_EQ(dmatrix::power_eigen(zero, 0, 1, 0.001), 0);
    const int n = 5;
    // The largest eigenvalue belongs to k = n: for n = 5 it is 2 - 2 cos 150 = 3.732. The next is
    // 3, so the error shrinks only gradually with each step.
    double top = 2 - 2 * std::cos(n * std::numbers::pi / (n + 1));
    EXPECT_NEAR(dmatrix::power_eigen(laplace(n), 0, 1, 1e-12), top, 1e-8);
    EXPECT_NEAR(dmatrix::power_eigen(laplace(n), 1, 0.5, 1e-12), top, 1e-6);
}

TEST(DenseCramer, SmallSolvesTable) {
    // The value 7 marks the outputs, so a solve that leaves them alone can be recognised.
    double x = 7, y = 7, z = 7;
    // The coefficients come row by row, then the right side: 2x + y = 5 and x + 3y = 10. The
    // determinant is 5, so x = (15 - 10) / 5 = 1 and y = (20 - 5) / 5 = 3.
    EXPECT_EQ(dmatrix::cramer2(x, y, 2, 1, 1, 3, 5, 10), 1);
    EXPECT_DOUBLE_EQ(x, 1);
    EXPECT_DOUBLE_EQ(y, 3);
    x = y = 7;
    // Here 1 * 4 - 2 * 2 = 0, so the result is 0 and x and y keep their old values.
    EXPECT_EQ(dmatrix::cramer2(x, y, 1, 2, 2, 4, 1, 1), 0);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 7);
    // Each right-hand entry is the sum of its row, 3, 4 and 5, so the solution is all ones.
    EXPECT_EQ(dmatrix::cramer3(x, y, z, 2, 0, 1, 1, 3, 0, 0, 1, 4, 3, 4, 5), 1);
    EXPECT_NEAR(x, 1, 1e-15);
    EXPECT_NEAR(y, 1, 1e-15);
    EXPECT_NEAR(z, 1, 1e-15);
    // Expanding along the first row gives 1 * 2 - 2 * (-2) + 3 * (-3) = -3.
    EXPECT_EQ(det3(1, 2, 3, 4, 5, 6, 7, 8, 10), -3);
    const double r1[3] = {1, 2, 3}, r2[3] = {4, 5, 6}, r3[3] = {7, 8, 10};
    EXPECT_EQ(det3_rows(r1, r2, r3), -3);
    EXPECT_EQ(det2(1, 2, 3, 4), -2);

    dmatrix a(3, 3);
    double vals[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
    // Turns the flat index into a 1-based row and column: k = 5 goes to (2, 3).
    for (int k = 0; k < 9; ++k) a(k / 3 + 1, k % 3 + 1) = vals[k];
    const double b3[3] = {3, 4, 5};
    dvector bv(3), xv(3);
    bv[1] = 3;
    bv[2] = 4;
    bv[3] = 5;
    EXPECT_EQ(dmatrix::solve3_vector(a, xv, bv), 1);
    EXPECT_NEAR(xv[2], 1, 1e-15);
    double out[3];
    EXPECT_EQ(solve3_rows(out, r1, r2, r3, b3), 1);
    EXPECT_NEAR(out[0] + 2 * out[1] + 3 * out[2], 3, 1e-13);
    EXPECT_EQ(dmatrix::row_col_dot(a, 1, 1, 3), 4 + 0 + 0);
    // The two offsets skip one column of row 2 and no entry of bv, so two products are summed:
    // a(2, 2) * bv[1] + a(2, 3) * bv[2].
    EXPECT_EQ(dmatrix::row_dot(a, 2, 1, bv, 0, 2), 3 * 3 + 0 * 4);
}
