// Eigenproblems: Jacobi (A V = V D, V orthonormal), the inverse root
// (R A R = I), Cholesky, and the generalized problem A x = lambda B x.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "base/raised_message.h"
#include "base/runtime/rtexception.h"
#include "numeric/dense/dense_fixtures.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/dense/matrixpool.h"

namespace {
// Gives a separate matrix, so that an in-place operation on it leaves the argument unchanged.
dmatrix copy_of(const dmatrix& m) {
    dmatrix c;
    c.copy(m);
    return c;
}

// max |(A V - V D)(i,j)| and max |(V^T V - I)(i,j)|.
void check_eigenpairs(const dmatrix& A, const dvector& d, const dmatrix& V, double tol) {
    // A must be the matrix as it was before the solver worked on it. V D is not formed as a
    // matrix: its entry (i, j) is just V(i, j) * d[j].
    int n = A.rows();
    dmatrix av, vtv;
    dmatrix::mul(av, A, V);
    dmatrix::mul_tn(vtv, V, V);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            EXPECT_NEAR(av(i, j), V(i, j) * d[j], tol);
            EXPECT_NEAR(vtv(i, j), i == j ? 1 : 0, tol);
        }
}
}  // namespace

TEST(Jacobi, KnownSpectra) {
    dmatrixwork& w = dmatrix::workspace();
    dmatrix a(2, 2), V;
    dvector d;
    a(1, 1) = a(2, 2) = 2;
    a(1, 2) = a(2, 1) = 1;
    EXPECT_EQ(dmatrix::jacobi_eigen(a, d, V, w), 1);
    // Jacobi does not sort its eigenvalues, so the pair 1 and 3 is checked through the minimum and
    // maximum.
    EXPECT_NEAR(std::min(d[1], d[2]), 1, 1e-15);
    EXPECT_NEAR(std::max(d[1], d[2]), 3, 1e-15);

    dmatrix diag(3, 3);
    diag(1, 1) = 5;
    diag(2, 2) = -1;
    diag(3, 3) = 2;
    // A diagonal matrix needs no rotation: the result is 0, the values keep their places and V is
    // the identity.
    EXPECT_EQ(dmatrix::jacobi_eigen(diag, d, V, w), 0);
    EXPECT_EQ(d[2], -1);
    EXPECT_EQ(V(2, 2), 1);
    EXPECT_EQ(V(1, 2), 0);

    const int n = 8;
    // The solver is given its own copy, because the residual check below needs A unaltered.
    dmatrix A = laplace(n), work = laplace(n);
    dmatrix::jacobi_eigen(work, d, V, w);
    check_eigenpairs(A, d, V, 1e-12);
    std::vector<double> got(d.begin(), d.end());
    std::sort(got.begin(), got.end());
    // For n = 8 the angles are multiples of 20 degrees, so the smallest eigenvalue is 2 - 2 cos 20
    // = 0.1206. Sorting first lines the values up with k.
    for (int k = 1; k <= n; ++k) EXPECT_NEAR(got[k - 1], 2 - 2 * std::cos(k * std::numbers::pi / (n + 1)), 1e-13);
}

// Iterations that cannot settle: a NaN entry never falls below any threshold,
// so the Jacobi sweeps run out and raise, and the QL iteration gives up after
// its 30 steps for one eigenvalue, which the symmetric solvers pass on as 0.
TEST(EigenFailures, SweepsAndIterationsThatDoNotConverge) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    dmatrixwork& w = dmatrix::workspace();
    dmatrix a(3, 3), V;
    dvector d;
    a.set_diag(0, 2);
    a(1, 2) = a(2, 1) = nan;
    EXPECT_EQ(raised_message([&] { dmatrix::jacobi_eigen(a, d, V, w); }), "Convergence Failure.");
    dmatrix r;
    // The pair is set again because the failed solve above worked on a itself.
    a(1, 2) = a(2, 1) = nan;
    EXPECT_EQ(raised_message([&] { dmatrix::inverse_root(r, a, 1, w); }), "Convergence Failure.");

    // A tridiagonal form with a NaN on the diagonal: no sub-diagonal entry is ever negligible.
    dmatrix Z(3, 3);
    // The rotations are accumulated into Z, which therefore starts as the identity.
    Z.set_diag(0, 1);
    dvector diag(3), sub(3);
    diag[1] = 2;
    diag[2] = nan;
    diag[3] = 1;
    // sub[k] couples rows k - 1 and k, so the entries in use start at index 2.
    sub[2] = sub[3] = 0.5;
    EXPECT_EQ(dmatrix::tql(Z, diag, sub), 0);

    dmatrix A = laplace(4), B(4, 4), Zg;
    dvector lambda;
    A(2, 2) = nan;
    B.set_diag(0, 1);
    // This B is positive definite but not the identity, so the failure is reached through the
    // general path as well. Both solvers report it as 0 and do not raise.
    B(1, 2) = B(2, 1) = 0.1;
    EXPECT_EQ(dmatrix::sym_eigen(Zg, lambda, A), 0);
    EXPECT_EQ(dmatrix::gen_sym_eigen(Zg, lambda, A, B), 0);
}

TEST(InverseRoot, RootTimesMatrixTimesRootIsIdentity) {
    dmatrixwork& w = dmatrix::workspace();
    dmatrix A = spd(6, 7), R, t, u;
    dmatrix::inverse_root(R, A, 1, w);
    dmatrix::mul(t, R, A);
    dmatrix::mul(u, t, R);
    for (int i = 1; i <= 6; ++i)
        for (int j = 1; j <= 6; ++j) EXPECT_NEAR(u(i, j), i == j ? 1 : 0, 1e-12);
    // In place: R may be A.
    dmatrix B = copy_of(A);
    // The result may replace its own input, so the input must not be needed once writing starts.
    dmatrix::inverse_root(B, B, 1, w);
    for (int i = 1; i <= 6; ++i) EXPECT_NEAR(B(i, 3), R(i, 3), 1e-14);

    struct Case {
        double a, b;
        int k;
        double ra, rb;
    };
    // With k = 1 the result is the power -1/2, so 4 gives 0.5. With k = 2 it is the power -1/4, so
    // 4 gives 1 / sqrt(2) and 9 gives 1 / sqrt(3).
    const Case cases[] = {{4, 9, 1, 0.5, 1.0 / 3}, {4, 9, 2, 1 / std::sqrt(2.0), 1 / std::sqrt(3.0)}};
    for (const auto& c : cases) {
        dmatrix D(2, 2), S;
        D(1, 1) = c.a;
        D(2, 2) = c.b;
        dmatrix::inverse_root(S, D, c.k, w);
        EXPECT_NEAR(S(1, 1), c.ra, 1e-15);
        EXPECT_NEAR(S(2, 2), c.rb, 1e-15);
        EXPECT_EQ(S(1, 2), 0);
    }
    dmatrix one(1, 1), S;
    one(1, 1) = 4;
    dmatrix::inverse_root(S, one, 3, w);
    EXPECT_EQ(S(1, 1), 0.5);
    // Zero has no inverse root; for order 1 the result is then 1 and not infinity.
    one(1, 1) = 0;
    dmatrix::inverse_root(S, one, 1, w);
    EXPECT_EQ(S(1, 1), 1);
    dmatrix rect(2, 3);
    EXPECT_THROW(dmatrix::inverse_root(S, rect, 1, w), rt_exception);
}

TEST(GeneralizedEigen, ResidualAndOrdering) {
    const int n = 7;
    dmatrix A = laplace(n), B = spd(n, 99), Z;
    dvector lambda;
    ASSERT_EQ(dmatrix::gen_sym_eigen(Z, lambda, A, B), 1);
    for (int j = 1; j <= n; ++j) {
        if (j > 1) {
            // Eigenvalues come in order of increasing magnitude, with their signs ignored.
            EXPECT_LE(std::fabs(lambda[j - 1]), std::fabs(lambda[j]));
        }
        double len = 0;
        for (int i = 1; i <= n; ++i) {
            double ax = 0, bx = 0;
            for (int k = 1; k <= n; ++k) {
                ax += A(i, k) * Z(k, j);
                bx += B(i, k) * Z(k, j);
            }
            // Checks A z = lambda B z row by row, using the original A and B, which the solver
            // must leave unchanged.
            EXPECT_NEAR(ax, lambda[j] * bx, 1e-12);
            len += Z(i, j) * Z(i, j);
        }
        // The vectors have Euclidean length 1; they are not scaled so that z^T B z = 1.
        EXPECT_NEAR(len, 1, 1e-13);
    }

    dmatrix D(3, 3), I(3, 3);
    D(1, 1) = 3;
    D(2, 2) = -1;
    D(3, 3) = 2;
    I.set_diag(0, 1);
    ASSERT_EQ(dmatrix::gen_sym_eigen(Z, lambda, D, I), 1);
    // The diagonal 3, -1, 2 comes back as -1, 2, 3 because the order goes by magnitude.
    EXPECT_NEAR(lambda[1], -1, 1e-14);
    EXPECT_NEAR(lambda[2], 2, 1e-14);
    EXPECT_NEAR(lambda[3], 3, 1e-14);
    // An eigenvector is fixed only up to its sign, hence the absolute value.
    EXPECT_NEAR(std::fabs(Z(2, 1)), 1, 1e-14);
    // A negative definite B is accepted too. With B = -I the problem becomes D x = -lambda x, so
    // all signs flip: 1, -2, -3.
    I.set_diag(0, -1);
    ASSERT_EQ(dmatrix::gen_sym_eigen(Z, lambda, D, I), 1);
    EXPECT_NEAR(lambda[1], 1, 1e-14);
    EXPECT_NEAR(lambda[2], -2, 1e-14);
    EXPECT_NEAR(lambda[3], -3, 1e-14);

    dmatrix bad(3, 3);
    // A zero on the diagonal makes this B singular. That is reported by the result 0, while the
    // mismatched order below raises.
    bad(2, 2) = bad(3, 3) = 1;
    EXPECT_EQ(dmatrix::gen_sym_eigen(Z, lambda, D, bad), 0);
    dmatrix small(2, 2);
    EXPECT_THROW(dmatrix::gen_sym_eigen(Z, lambda, D, small), rt_exception);
}

// The standard path: the known spectrum of the 1-D Laplacian, unit
// eigenvectors, and the general path with B = I taking the same answer.
TEST(StandardEigen, LaplacianSpectrumAndTheIdentityPath) {
    for (int n : {1, 2, 9, 40}) {
        SCOPED_TRACE(n);
        dmatrix A(n, n), I(n, n), Z, Zg, B;
        for (int i = 1; i <= n; ++i) {
            A(i, i) = 2;
            if (i > 1) A(i, i - 1) = A(i - 1, i) = -1;
        }
        I.set_diag(0, 1);
        dvector lambda, lg;
        ASSERT_EQ(dmatrix::sym_eigen(Z, lambda, A), 1);
        std::vector<double> known;
        for (int k = 1; k <= n; ++k) known.push_back(2 - 2 * std::cos(k * std::numbers::pi / (n + 1)));
        // All these eigenvalues are positive, so order by magnitude is plain ascending order and
        // matches k without sorting.
        for (int j = 1; j <= n; ++j) EXPECT_NEAR(lambda[j], known[size_t(j - 1)], 1e-13);
        check_eigenpairs(A, lambda, Z, 1e-12);
        ASSERT_EQ(dmatrix::gen_sym_eigen(Zg, lg, A, I), 1);
        for (int j = 1; j <= n; ++j) {
            // Exact equality holds because an identity B leads to the same computation as
            // sym_eigen.
            EXPECT_EQ(lg[j], lambda[j]);
            for (int i = 1; i <= n; ++i) EXPECT_NEAR(Zg(i, j), Z(i, j), 1e-15);
        }
        // A B that is nearly the identity takes the general path and agrees.
        B.copy(I);
        // An entry of 1e-300 is enough to make B differ from the identity, yet far too small to
        // change sums with numbers near 1. For n = 1 there is no such entry and B stays the
        // identity.
        if (n > 1) B(1, 2) = B(2, 1) = 1e-300;
        ASSERT_EQ(dmatrix::gen_sym_eigen(Zg, lg, A, B), 1);
        for (int j = 1; j <= n; ++j) EXPECT_NEAR(lg[j], lambda[j], 1e-13);
    }
}

TEST(GeneralizedEigen, CholeskyFactorMirrorsAndSolves) {
    dmatrix B = spd(5, 3), L;
    ASSERT_EQ(dmatrix::cholesky(L, B, false), 1);
    // Both triangular solves read the one factor: L^-T L^-1 b = B^-1 b.
    dvector b(5), y(5), x(5), r;
    for (int i = 1; i <= 5; ++i) b[i] = i;
    // The solves take raw pointers to the first element. The forward one gives y = L^-1 b, and the
    // backward one must follow because it starts from y.
    dmatrix::forward_recip(L, y.elements(), b.elements());
    dmatrix::back_recip(L, x.elements(), y.elements());
    B.mv(r, x);
    for (int i = 1; i <= 5; ++i) EXPECT_NEAR(r[i], b[i], 1e-12);
    for (int i = 1; i <= 5; ++i)
        for (int j = 1; j < i; ++j) EXPECT_EQ(L(j, i), L(i, j));
    dmatrix neg = copy_of(B);
    neg.negate();
    // The negated matrix is negative definite: it is refused with false as the last argument and
    // accepted with true.
    EXPECT_EQ(dmatrix::cholesky(L, neg, false), 0);
    EXPECT_EQ(dmatrix::cholesky(L, neg, true), 1);
}

TEST(EigenSorts, ByMagnitude) {
    dmatrix Z(3, 3);
    // The last digit of each entry is its original column, which shows where a column went.
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) Z(i, j) = 10 * i + j;
    dvector re(3), im(3);
    // The magnitudes are |3 + 4i| = 5, 1 and 2, so the columns come out in the order 2, 3, 1. The
    // imaginary part 4 travels with the 3.
    re[1] = 3;
    im[1] = 4;
    re[2] = 1;
    re[3] = -2;
    dmatrix::sort_eigen(Z, re, im);
    EXPECT_EQ(re[1], 1);
    EXPECT_EQ(re[2], -2);
    EXPECT_EQ(re[3], 3);
    EXPECT_EQ(im[3], 4);
    EXPECT_EQ(Z(1, 1), 12);
    EXPECT_EQ(Z(2, 3), 21);
    dvector d(3);
    // The columns now hold the originals 2, 3, 1. Sorting by 5, 0.5 and 1 puts the second of them
    // first, so Z(1, 1) becomes 13.
    d[1] = -5;
    d[2] = 0.5;
    d[3] = 1;
    dmatrix::sort_eigen_real(Z, d);
    EXPECT_EQ(d[1], 0.5);
    EXPECT_EQ(d[2], 1);
    EXPECT_EQ(d[3], -5);
    EXPECT_EQ(Z(1, 1), 13);  // the columns moved with their values
    EXPECT_EQ(Z(1, 3), 12);
}
