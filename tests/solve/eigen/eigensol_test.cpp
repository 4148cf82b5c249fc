// The small problem of the subspace iteration: both reductions (Cholesky
// and QZ) give the pairs of A x = lambda B x ordered by magnitude, a
// negative eigenvalue of small magnitude first; a B that is not definite
// is refused by the Cholesky path and solved by QZ.
#include "solve/eigen/eigensol.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A = diag-dominant symmetric with known pairs under B = diag(2, 1, 4).
void fill(dmatrix& A, dmatrix& B) {
    const double a[3][3] = {{10, 0, 0}, {0, -1, 0}, {0, 0, 12}};
    const double b[3] = {2, 1, 4};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
            A(i, j) = a[i - 1][j - 1];
            B(i, j) = i == j ? b[i - 1] : 0.0;
        }
}

}  // namespace

TEST(EigenReduction, PairsComeOrderedByMagnitude) {
    for (bool qz : {false, true}) {
        SCOPED_TRACE(qz ? "QZ" : "Cholesky");
        dmatrix A(3, 3), B(3, 3), Phi(3, 3);
        dvector lambda(3);
        fill(A, B);
        const char* why = nullptr;
        ASSERT_TRUE(eigensol::reduce(lambda, Phi, A, B, qz, why)) << (why ? why : "");
        // 10/2 = 5, -1/1 = -1, 12/4 = 3: by magnitude -1, 3, 5.
        EXPECT_NEAR(lambda[1], -1, 1e-12);
        EXPECT_NEAR(lambda[2], 3, 1e-12);
        EXPECT_NEAR(lambda[3], 5, 1e-12);
        // Each column is the eigenvector of its value: the unit vector of its row.
        const int row_of[4] = {0, 2, 3, 1};
        for (int k = 1; k <= 3; ++k)
            for (int r = 1; r <= 3; ++r) {
                if (r != row_of[k]) {
                    EXPECT_NEAR(Phi(r, k), 0, 1e-12) << k << " " << r;
                }
            }
    }
}

TEST(EigenReduction, AnIndefiniteBIsRefusedByCholeskyAndSolvedByQZ) {
    dmatrix A(2, 2), B(2, 2), Phi(2, 2);
    dvector lambda(2);
    A(1, 1) = 2, A(1, 2) = 0, A(2, 1) = 0, A(2, 2) = 3;
    B(1, 1) = 1, B(1, 2) = 0, B(2, 1) = 0, B(2, 2) = -1;
    const char* why = nullptr;
    EXPECT_FALSE(eigensol::reduce(lambda, Phi, A, B, false, why));
    EXPECT_STREQ(why, "Choleski Factorization Failed");
    A(1, 1) = 2, A(1, 2) = 0, A(2, 1) = 0, A(2, 2) = 3;
    B(1, 1) = 1, B(1, 2) = 0, B(2, 1) = 0, B(2, 2) = -1;
    ASSERT_TRUE(eigensol::reduce(lambda, Phi, A, B, true, why));
    EXPECT_NEAR(lambda[1], 2, 1e-12);
    EXPECT_NEAR(lambda[2], -3, 1e-12);
}
