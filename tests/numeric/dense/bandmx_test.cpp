// Band matrices: LU and Crout solves against dense LU on random band
// matrices, the pivoting cases, products, transposes and length errors;
// and the plain two-dimensional array.
#include <gtest/gtest.h>

#include <cmath>

#include "base/runtime/rtexception.h"
#include "numeric/dense/bandmx.h"

namespace {
// A band matrix of order n with pseudo-random entries (diagonal boosted
// when dominant is set) and the same matrix in dense form.
void random_band(dbandmx& b, dmatrix& dense, int n, int kl, int ku, unsigned seed, bool dominant) {
    // Only in-band entries are written below, so the dense copy matches the band matrix only if
    // everything outside the band starts as zero. Both are sized afresh here, which lets a caller
    // pass the same pair again after a factorisation has overwritten it.
    b.size(n, kl, ku);
    dense.Release();
    dense.Create(n, n, 0);
    for (int i = 1; i <= n; ++i)
        for (int j = std::max(1, i - kl); j <= std::min(n, i + ku); ++j) {
            // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence on each
            // run.
            seed = seed * 1103515245u + 12345u;
            // The high bits modulo 2000 give steps of 0.001 from -1 up to 0.999.
            double v = double((seed >> 16) % 2000) / 1000.0 - 1.0;
            // A row has at most kl + ku off-diagonal entries, none larger than 1 in size, while
            // the boosted diagonal is at least kl + ku + 1. That makes each row strictly dominant.
            if (dominant && i == j) v += kl + ku + 2;
            b.at(i, j) = v;
            dense(i, j) = v;
        }
}

dvector rhs(int n) {
    dvector b(n);
    for (int i = 1; i <= n; ++i) b[i] = std::cos(1.0 + i);
    return b;
}
}  // namespace

TEST(BandMatrix, LuAgainstDenseLuTable) {
    struct Case {
        int n, kl, ku;
        unsigned seed;
    };
    // The shapes include order 1, a band with no sub-diagonals (9, 0, 2) and unequal widths on
    // both sides, such as 4 below and 1 above.
    const Case cases[] = {{1, 0, 0, 1}, {6, 1, 1, 2}, {12, 2, 3, 3}, {15, 4, 1, 4}, {9, 0, 2, 5}, {20, 3, 3, 6}};
    for (const auto& c : cases) {
        // The label packs the case into one number: order 12 with widths 2 and 3 shows as 1223.
        SCOPED_TRACE(c.n * 100 + c.kl * 10 + c.ku);
        dbandmx b;
        dmatrix dense;
        random_band(b, dense, c.n, c.kl, c.ku, c.seed, false);
        dvector y;
        // The products are compared first because both factorisations below overwrite their
        // matrices.
        b.mv(y, rhs(c.n));
        dvector yd;
        dense.mv(yd, rhs(c.n));
        for (int i = 1; i <= c.n; ++i) EXPECT_NEAR(y[i], yd[i], 1e-14);

        dvector scale, xd, bd = rhs(c.n);
        lvector piv;
        int dd = dmatrix::lu_decompose(dense, scale, piv);
        dmatrix::lu_backsub(dense, xd, bd, piv);
        double det_dense = dense.diag_product(dd);
        int db = b.lu_factor();
        // The determinant is the row-exchange sign times the product of the pivots. After
        // lu_factor the pivots are read from the first band column, not from the column that held
        // the diagonal before.
        double det_band = db;
        for (int i = 1; i <= c.n; ++i) det_band *= b.band(i, 1);
        // Comparing the ratio with 1 makes the tolerance relative, whatever the size of the
        // determinant.
        EXPECT_NEAR(det_band / det_dense, 1, 1e-10);
        dvector x, r = rhs(c.n);
        b.solve(x, r);
        for (int i = 1; i <= c.n; ++i) EXPECT_NEAR(x[i], xd[i], 1e-10 * (1 + std::fabs(xd[i])));
        // In place: x and b the same vector.
        dvector z = rhs(c.n);
        b.solve(z, z);
        for (int i = 1; i <= c.n; ++i) EXPECT_NEAR(z[i], x[i], 1e-14 * (1 + std::fabs(x[i])));
    }
}

TEST(BandMatrix, CroutAgainstDense) {
    for (int kl = 0; kl <= 3; ++kl) {
        dbandmx b;
        dmatrix dense;
        // The widths always add up to 3, so the loop runs from a purely upper triangular band (kl
        // = 0) to a purely lower one (kl = 3).
        random_band(b, dense, 11, kl, 3 - kl, 40 + kl, true);
        dvector scale, xd, bd = rhs(11);
        lvector piv;
        dmatrix::lu_solve(dense, xd, bd, piv);
        b.crout_factor();
        dvector x;
        b.crout_solve(x, rhs(11));
        for (int i = 1; i <= 11; ++i) EXPECT_NEAR(x[i], xd[i], 1e-13);
    }
}

TEST(BandMatrix, TridiagonalAndPivotCases) {
    dbandmx t;
    // With ku left out it equals kl, so the width is 1 + 1 + 1 = 3.
    t.size(4, 1);
    EXPECT_EQ(t.width, 3);
    for (int i = 1; i <= 4; ++i) {
        t.at(i, i) = 2;
        if (i > 1) t.at(i, i - 1) = -1;
        if (i < 4) t.at(i, i + 1) = -1;
    }
    // Elimination gives the pivots 2, 3/2, 4/3 and 5/4. Each is larger than the -1 below it, so no
    // rows are exchanged and the sign stays +1.
    EXPECT_EQ(t.lu_factor(), 1);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(t.pivots[k], k);
    dvector b(4), x;
    // The solution is all ones: the end rows give 2 - 1 = 1 and the middle rows -1 + 2 - 1 = 0.
    b[1] = 1;
    b[4] = 1;
    t.solve(x, b);
    for (int i = 1; i <= 4; ++i) EXPECT_NEAR(x[i], 1, 1e-15);
    EXPECT_EQ(b[1], 1);  // b is unchanged

    dbandmx s;
    s.size(3, 1, 1);
    s.at(1, 1) = 1;
    // The 5 in row 2 beats the 1 in row 1, so the first step exchanges rows 1 and 2. It is the
    // only exchange, hence the sign -1.
    s.at(2, 1) = 5;
    s.at(1, 2) = 2;
    s.at(2, 2) = 1;
    s.at(3, 3) = 1;
    EXPECT_EQ(s.lu_factor(), -1);
    EXPECT_EQ(s.pivots[1], 2);

    dbandmx w;
    // A negative ku also means "same as kl", so the width becomes 2 + 1 + 2 = 5.
    w.size(5, 2, -1);
    EXPECT_EQ(w.ku, 2);
    EXPECT_EQ(w.width, 5);
    w.identity();
    // In an unfactored band the diagonal sits in column kl + 1, here column 3.
    EXPECT_EQ(w.band(3, 3), 1);
    dvector five(5), out;
    five.fill(2);
    w.mv(out, five);
    EXPECT_EQ(out[5], 2);
}

TEST(BandMatrix, TransposeAndLengthErrors) {
    dbandmx b;
    dmatrix dense;
    random_band(b, dense, 6, 2, 2, 9, false);
    b.transpose();
    for (int i = 1; i <= 6; ++i)
        for (int j = std::max(1, i - 2); j <= std::min(6, i + 2); ++j) EXPECT_EQ(b.at(i, j), dense(j, i));
    // Transposing swaps the roles of kl and ku, and unequal widths such as 1 and 2 are refused.
    dbandmx u;
    u.size(4, 1, 2);
    EXPECT_THROW(u.transpose(), rt_exception);

    dbandmx f;
    f.size(5, 1);
    f.identity();
    f.lu_factor();
    dvector four(4), x;
    // A try block is used instead of EXPECT_THROW so that the message and code can be read;
    // ADD_FAILURE covers the case where nothing is thrown.
    try {
        f.backward(x, four);
        ADD_FAILURE();
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.message, "SIZE MISMATCH");
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_THROW(f.forward(x, four), rt_exception);
    EXPECT_THROW(f.crout_solve(x, four), rt_exception);
    EXPECT_THROW(f.mv(x, four), rt_exception);
    // Releasing the factorisation also resets the width and the order to zero.
    f.release_lu();
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.order(), 0);
}

// Widths beyond 16 bits are kept as given (not wrapped), so the band's
// storage matches the entries addressed; widths that cannot be stored raise.
TEST(BandMatrix, WideBandsKeepTheirWidths) {
    struct Case { int n, kl, ku; };
    // In 16 bits 65536 would wrap to 0 and 70000 to 4464, while 40000 would turn negative if
    // signed. The bands are far wider than the matrices, which is allowed.
    const Case cases[] = {{3, 40000, 40000}, {2, 70000, 1}, {4, 1, 65536}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kl) + " " + std::to_string(c.ku));
        dbandmx b;
        b.size(c.n, c.kl, c.ku);
        EXPECT_EQ(b.kl, c.kl);
        EXPECT_EQ(b.ku, c.ku);
        EXPECT_EQ(b.width, c.kl + c.ku + 1);
        EXPECT_EQ(b.band.cols(), c.kl + c.ku + 1);
        b.identity();
        dvector x(c.n), y;
        for (int i = 1; i <= c.n; ++i) x[i] = i;
        // The identity must return x exactly, since only products with 1 and 0 are involved.
        b.mv(y, x);
        for (int i = 1; i <= c.n; ++i) EXPECT_EQ(y[i], i);
    }
    dbandmx bad;
    // Unlike a negative ku, a negative kl has no special meaning and raises.
    EXPECT_THROW(bad.size(3, -2, 1), rt_exception);
    // The width would be 2^31 + 1, more than a 32-bit int can hold.
    EXPECT_THROW(bad.size(3, 1 << 30, 1 << 30), rt_exception);
    EXPECT_THROW(bad.resize(3, 1 << 30, 1 << 30), rt_exception);
}

TEST(TwoDimensionalArray, GrowKeepsAndCopies) {
    darray2 a;
    a.create(2, 3, 0);
    a.fill(1);
    a(2, 3) = 23;
    a.resize(4, 3, 0);
    EXPECT_EQ(a.rows(), 4);
    EXPECT_EQ(a(2, 3), 23);
    // Dropping a column must leave the surviving entries at their (row, column) positions, so (2,
    // 2) still reads 1.
    a.resize(4, 2, 0);
    EXPECT_EQ(a(2, 2), 1);
    EXPECT_EQ(a.cols(), 2);
    darray2 b;
    b.copy(a);
    EXPECT_EQ(b(1, 1), 1);
    EXPECT_EQ(b.rows(), 4);
    b.release();
    EXPECT_EQ(b.rows(), 0);
}

// A long factorisation polls: a wide band is polled several times on its
// way, and what the poll throws (a stop request) ends it there.
TEST(BandMatrix, ALongFactorisationPollsAndStopsAtAThrow) {
    dbandmx b;
    dmatrix dense;
    random_band(b, dense, 3000, 300, 300, 7u, true);
    int polls = 0;
    b.lu_factor([&polls] { ++polls; });
    // 3000 rows of 300 x 601 multiply-adds: about 5e8, so four or five polls.
    EXPECT_GE(polls, 4);
    // The upper bound guards against polling so often that the callback becomes a cost of its own.
    EXPECT_LE(polls, 10);

    // The first run replaced the band with its factors, so the same seed is used to rebuild the
    // matrix.
    random_band(b, dense, 3000, 300, 300, 7u, true);
    int reached = 0;
    EXPECT_THROW(b.lu_factor([&reached] {
        if (++reached == 2) throw rt_exception("Stop requested", rt_halt);
    }),
                 rt_exception);
    // A count of exactly 2 shows that the exception left at once and no further poll followed it.
    EXPECT_EQ(reached, 2);
}
