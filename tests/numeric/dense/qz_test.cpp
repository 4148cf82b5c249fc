// The QZ generalized eigen solver on pencils with known eigenvalues, the
// residuals |A x - lambda B x| of its eigenvectors, and the sorting of the modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "base/runtime/rtexception.h"
#include "numeric/dense/qz.h"

namespace {

// Builds the second-difference matrix, with eigenvalues 2 - 2 cos(k pi / (n + 1)). Entries off the
// three diagonals are never written, so it relies on a new dmatrix being zero.
dmatrix tridiag(int n) {
    dmatrix A(n, n);
    for (int i = 1; i <= n; ++i) {
        A(i, i) = 2;
        if (i > 1) A(i, i - 1) = -1;
        if (i < n) A(i, i + 1) = -1;
    }
    return A;
}

// Taken before rgg runs, so that residuals are measured against the pencil as it was set up,
// whatever rgg leaves in its arguments.
dmatrix copy_of(const dmatrix& M) {
    dmatrix C;
    C.copy(M);
    return C;
}

// Largest |A z - lambda B z| over the eigenvectors (complex pairs included),
// relative to the norms.
double worst_residual(const dmatrix& A, const dmatrix& B, const dvector& ar, const dvector& ai, const dvector& be,
                      const dmatrix& Z) {
    const int n = A.rows();
    double worst = 0;
    for (int j = 1; j <= n; ++j) {
        // One extra slot keeps the indexing 1-based like the matrices.
        std::vector<std::complex<double>> x(n + 1);
        std::complex<double> alpha(ar[j], ai[j]);
        // A real eigenvalue owns one column of Z. A complex pair shares two, real part then
        // imaginary part, and the member with positive ai must come first or j + 1 and j - 1 would
        // pick wrong columns.
        if (ai[j] == 0) {
            for (int i = 1; i <= n; ++i) x[i] = Z(i, j);
        } else if (ai[j] > 0) {
            for (int i = 1; i <= n; ++i) x[i] = {Z(i, j), Z(i, j + 1)};
        } else {
            for (int i = 1; i <= n; ++i) x[i] = {Z(i, j - 1), -Z(i, j)};
        }
        double r = 0;
        for (int i = 1; i <= n; ++i) {
            std::complex<double> s = 0;
            // Multiplying through by beta avoids forming alpha / beta, so a zero beta stays
            // finite.
            for (int k = 1; k <= n; ++k) s += be[j] * A(i, k) * x[k] - alpha * B(i, k) * x[k];
            r = std::max(r, std::abs(s));
        }
        // The added 1 keeps the divisor away from zero.
        worst = std::max(worst, r / (std::abs(alpha) + be[j] + 1));
    }
    return worst;
}

}  // namespace

TEST(QZ, SymmetricTridiagonalWithIdentity) {
    const int n = 6;
    dmatrix A = tridiag(n), B(n, n), Z;
    B.set_diag(0, 1);
    dmatrix A0 = copy_of(A), B0 = copy_of(B);
    dvector ar, ai, be;
    // Starting at -1 proves that rgg itself reports success.
    int ierr = -1;
    rgg(A, B, ar, ai, be, 1, Z, ierr);
    ASSERT_EQ(ierr, 0);
    std::vector<double> got;
    for (int j = 1; j <= n; ++j) {
        EXPECT_GT(be[j], 0);
        EXPECT_EQ(ai[j], 0);
        got.push_back(ar[j] / be[j]);
    }
    // The closed form rises with k, from 0.198 to 3.802 for n = 6, so sorting frees the test from
    // the order rgg returns.
    std::sort(got.begin(), got.end());
    for (int k = 1; k <= n; ++k) EXPECT_NEAR(got[k - 1], 2 - 2 * std::cos(k * M_PI / (n + 1)), 1e-13);
    EXPECT_LT(worst_residual(A0, B0, ar, ai, be, Z), 1e-13);
    for (int j = 1; j <= n; ++j) {
        double m = 0;
        for (int i = 1; i <= n; ++i) m = std::max(m, std::fabs(Z(i, j)));
        // Each real eigenvector is scaled to a largest component of magnitude 1.
        EXPECT_NEAR(m, 1.0, 1e-15);
    }
}

TEST(QZ, GeneralPencilsResiduals) {
    // A nonsymmetric A with complex eigenvalues against a non-identity B.
    const int n = 7;
    dmatrix A(n, n), B(n, n), Z;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            A(i, j) = std::sin(1.3 * i + 0.7 * j * j) + (j > i ? 2.0 : j < i ? -2.0 : 0.0);
            // Diagonal entries are at least 2.8 and the other six in a row sum to at most 1.2, so
            // B is nonsingular and the divisions by be below are valid.
            B(i, j) = (i == j ? 3.0 : 0.0) + 0.2 * std::cos(i * j);
        }
    dmatrix A0 = copy_of(A), B0 = copy_of(B);
    dvector ar, ai, be;
    int ierr = -1;
    rgg(A, B, ar, ai, be, 1, Z, ierr);
    ASSERT_EQ(ierr, 0);
    int complex_count = 0;
    for (int j = 1; j <= n; ++j) {
        EXPECT_GE(be[j], 0);
        if (ai[j] > 0) {
            ++complex_count;
            EXPECT_NEAR(ai[j + 1] / be[j + 1], -ai[j] / be[j], 1e-12);  // the conjugate follows
        }
    }
    // Ensures the complex branch of worst_residual was really exercised.
    EXPECT_GT(complex_count, 0);
    EXPECT_LT(worst_residual(A0, B0, ar, ai, be, Z), 1e-12);
}

// The characteristic polynomial is lambda^2 + 1, so the eigenvalues are i and -i, with the
// positive one first.
TEST(QZ, RotationGivesConjugatePair) {
    dmatrix A(2, 2), B(2, 2), Z;
    A(1, 2) = -1;
    A(2, 1) = 1;
    B.set_diag(0, 1);
    dmatrix A0 = copy_of(A), B0 = copy_of(B);
    dvector ar, ai, be;
    int ierr = -1;
    rgg(A, B, ar, ai, be, 1, Z, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_NEAR(ar[1] / be[1], 0, 1e-15);
    EXPECT_NEAR(ai[1] / be[1], 1, 1e-15);
    EXPECT_NEAR(ai[2] / be[2], -1, 1e-15);
    EXPECT_LT(worst_residual(A0, B0, ar, ai, be, Z), 1e-14);
}

TEST(QZ, SingularBGivesInfiniteEigenvalue) {
    const int n = 3;
    dmatrix A = tridiag(n), B(n, n), Z;
    B.set_diag(0, 1);
    // This lowers det(A - lambda B) to degree 2, leaving two finite eigenvalues and one infinite,
    // reported as a beta of exactly 0.
    B(3, 3) = 0;  // a zero row
    dvector ar, ai, be;
    int ierr = -1;
    rgg(A, B, ar, ai, be, 0, Z, ierr);
    EXPECT_EQ(ierr, 0);
    int infinite = 0;
    for (int j = 1; j <= n; ++j)
        if (be[j] == 0) ++infinite;
    EXPECT_EQ(infinite, 1);
    EXPECT_EQ(Z.rows(), n);
}

TEST(QZ, OneByOneAndSizeMismatch) {
    dmatrix A(1, 1), B(1, 1), Z;
    A(1, 1) = 3;
    B(1, 1) = -2;
    dvector ar, ai, be;
    int ierr = -1;
    rgg(A, B, ar, ai, be, 1, Z, ierr);
    EXPECT_EQ(ierr, 0);
    // The sign of B moves to alpha so that beta is not negative: 3 / -2 becomes -3 / 2.
    EXPECT_EQ(ar[1], -3);
    EXPECT_EQ(be[1], 2);
    EXPECT_EQ(ai[1], 0);
    EXPECT_EQ(Z(1, 1), 1);
    dmatrix A2(2, 2), B3(3, 3);
    EXPECT_THROW(rgg(A2, B3, ar, ai, be, 0, Z, ierr), rt_exception);
}

TEST(QZ, SortModes) {
    modeset M;
    M.alfr.resize(3, -1);
    M.alfi.resize(3, -1);
    M.alfr[1] = 3;
    M.alfr[2] = 1;
    M.alfr[3] = -2;
    // Modes are ordered by magnitude and keep their sign; ordering by value would put -2 first.
    sort_modes(M);
    EXPECT_EQ(M.alfr[1], 1);
    EXPECT_EQ(M.alfr[2], -2);
    EXPECT_EQ(M.alfr[3], 3);
}
