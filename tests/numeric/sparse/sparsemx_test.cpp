// The sparse matrix: element operations against a dense model, assembly
// under the lock, products on the worker pool, whole-matrix arithmetic,
// structure tools and the preconditioner builders and sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/numbers/random.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "numeric/dense/bandmx.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/dense/dtensor.h"
#include "numeric/sparse/sparse_fixtures.h"
#include "numeric/sparse/sparsemx.h"

using namespace sparse_fixtures;

namespace {

using Dense = std::vector<std::vector<double>>;

// Every row strictly ascending and equal to the dense model.
void expect_matches(const SparseMx& A, const Dense& D) {
    // The model is 1-based like the matrix, with row and column 0 unused. The fatal assertions
    // return from this helper alone, so a caller that must stop has to test HasFatalFailure
    // itself.
    const int n = A.rows;
    for (int i = 1; i <= n; ++i) {
        const ldvector& r = A.row(i);
        for (int p = 2; p <= r.count(); ++p) ASSERT_LT(r.keys()[p - 1], r.keys()[p]) << "row " << i;
        // Reading through get compares values and not patterns: an entry stored as 0.0 and an
        // entry that is absent both read as zero and both match the model.
        for (int j = 1; j <= n; ++j) ASSERT_EQ(A.get(i, j), D[i][j]) << i << "," << j;
    }
}

std::string message_of(const std::function<void()>& f) {
    try {
        // A call that returns normally yields the empty string, so comparing the result with an
        // expected message also fails when nothing was raised. Exceptions of other types pass
        // through to the test framework.
        f();
    } catch (const rt_exception& e) {
        return e.message;
    }
    return "";
}

}  // namespace

TEST(SparseMx, RandomOperationsMatchDenseModel) {
    // With 64 positions and 600 steps the same entries are hit repeatedly, so operations meet rows
    // that are empty, partly filled and already rewritten by earlier steps.
    const int n = 8;
    std::mt19937 g(7);
    std::uniform_int_distribution<int> idx(1, n), op(0, 7);
    std::uniform_real_distribution<double> val(-2.0, 2.0);
    SparseMx A;
    A.construct(n, n);
    Dense D(n + 1, std::vector<double>(n + 1, 0.0));
    for (int step = 0; step < 600; ++step) {
        const int i = idx(g), j = idx(g);
        // Rounding to multiples of 1/8 (0.7 becomes 6/8 = 0.75) keeps the sums and doublings free
        // of rounding error, which is what lets expect_matches compare with exact equality.
        const double v = std::round(val(g) * 8) / 8;  // exact binary values
        switch (op(g)) {
        case 0:
        // The last argument is a search hint from 0 to 3 that is usually wrong for the column
        // asked for. The model ignores it, so a result that depended on the hint would show up as
        // a mismatch.
        case 1: A.add(i, j, v, idx(g) % 4); D[i][j] += v; break;
        case 2: A.store(i, j, v, idx(g) % 4); D[i][j] = v; break;
        // Scaling a position with no entry must leave it reading zero, as the model's 0.0 * 2.0
        // does.
        case 3: A.scale_entry(i, j, 2.0); D[i][j] *= 2.0; break;
        case 4:
            // Merging empties row j, so it runs on a fraction of its draws; otherwise the rows
            // would be cleared more often and the later steps would work on sparser data.
            if (step % 5 == 0) {
                A.merge_row(i, j);
                if (i != j) {
                    // Row j is added to row i, with column j redirected to column i. Merging row 5
                    // into row 2 adds D[5][3] to D[2][3] but D[5][5] to D[2][2]; row 5 is cleared
                    // afterwards, once its values have been used.
                    for (int k = 1; k <= n; ++k) {
                        const double w = D[j][k];
                        if (w != 0.0) D[i][k == j ? i : k] += w;
                    }
                    for (int k = 1; k <= n; ++k) D[j][k] = 0.0;
                } else {
                    // Merging a row into itself is defined as clearing it, not as doubling it.
                    for (int k = 1; k <= n; ++k) D[i][k] = 0.0;
                }
            }
            break;
        case 5: A.zero_row(i); for (int k = 1; k <= n; ++k) D[i][k] = 0.0; break;
        case 6:
            if (step % 7 == 0) {
                // The columns are copied before fix_row rewrites the row, because they decide
                // which other rows lose their entry in column i. Stored positions start at 1,
                // hence the + 1 on both ends of the range.
                std::vector<int> pattern(A.row(i).keys() + 1, A.row(i).keys() + 1 + A.row(i).count());
                A.fix_row(i, v);
                for (int k : pattern)
                    if (k != i) D[k][i] = 0.0;
                // The whole row is cleared before the diagonal is set; the reverse order would
                // wipe out v.
                for (int k = 1; k <= n; ++k) D[i][k] = 0.0;
                D[i][i] = v;
            }
            break;
        // Squeezing drops stored zeros and changes no value, so the model has no counterpart to
        // update.
        case 7: A.squeeze(); break;
        }
        expect_matches(A, D);
        // A failed assertion inside expect_matches ends that function but not this loop. Stopping
        // here names the first bad step instead of repeating the mismatch for all later ones.
        if (HasFatalFailure()) FAIL() << "after step " << step;
    }
}

TEST(SparseMx, SearchWithHintFindsEarlierEntryAndKeepsOrder) {
    SparseMx A;
    A.construct(10, 10);
    A.add(3, 5, 1.0);   // empty row
    A.add(3, 2, 1.0);   // before the first
    A.add(3, 9, 1.0);   // after the last
    A.add(3, 7, 1.0);   // between
    EXPECT_EQ(A.row(3).count(), 4);
    // Row 3 now holds columns 2, 5, 7 and 9, so hint 3 points at column 7 while the wanted column
    // sits at position 1. The search has to go back to it: appending or inserting would leave a
    // duplicate and a count of 5.
    int p = A.add(3, 2, 5.0, 3);  // lies before hint + 1
    EXPECT_EQ(p, 1);
    EXPECT_EQ(A.row(3).count(), 4);
    EXPECT_EQ(A.get(3, 2), 6.0);
    EXPECT_EQ(A.get(3, 6), 0.0);  // between two stored columns
    // Row 11 does not exist in this matrix of order 10. Reading outside the rows gives zero,
    // whereas add and store raise.
    EXPECT_EQ(A.get(11, 1), 0.0);
}

TEST(SparseMx, BadReferencesRaiseAndChangeNothing) {
    SparseMx A;
    poisson1d(A, 4);
    EXPECT_NE(message_of([&] { A.add(0, 5, 1.0); }).find("BAD Matrix Reference (0,5)"), std::string::npos);
    EXPECT_NE(message_of([&] { A.store(2, 0, 1.0); }).find("BAD Matrix Reference (2,0)"), std::string::npos);
    EXPECT_NE(message_of([&] { A.add(2, 9, 1.0); }).find("BAD Matrix Reference (2,9)"), std::string::npos);
    // A row past the end has its own message, without the indices; index 0 and a column past the
    // end give the reference message tested above.
    EXPECT_EQ(message_of([&] { A.store(5, 1, 1.0); }), "BAD MATRIX MAP ROW");
    EXPECT_EQ(message_of([&] { A.scale_entry(5, 1, 1.0); }), "BAD MATRIX MAP ROW");
    // The tridiagonal rows must still hold 2, 3, 3 and 2 entries, which shows that none of the
    // rejected calls inserted anything before raising.
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(A.row(i).count(), i == 1 || i == 4 ? 2 : 3);
}

TEST(SparseMx, SqueezeKeepsNanDropsNegativeZeroAndResizeKeepsRows) {
    SparseMx A;
    A.construct(3, 3);
    A.store(1, 1, std::nan(""));
    A.store(1, 2, -0.0);
    A.store(1, 3, 1.0);
    A.squeeze();
    // Of the three stored entries the -0.0 goes, since it compares equal to zero, and the NaN
    // stays, since it compares unequal to everything.
    EXPECT_EQ(A.row(1).count(), 2);
    EXPECT_TRUE(std::isnan(A.get(1, 1)));
    // Shrinking to one row must keep the capacity and the contents, so that growing back to three
    // finds the old entries in place.
    A.resize(1, -1);
    EXPECT_EQ(A.row_capacity, 3);
    A.resize(3, -1);
    EXPECT_EQ(A.get(1, 3), 1.0);
}

TEST(SparseMx, FixRowOnUnsymmetricPatternCreatesZeroPartners) {
    SparseMx A;
    A.construct(3, 3);
    A.store(1, 1, 5.0);
    A.store(1, 3, 2.0);
    A.store(2, 1, 7.0);
    // Row 1 stores columns 1 and 3, so fix_row visits row 3 for the partner (3,1) and finds none.
    // Rows outside that pattern are not searched, so a caller needs a symmetric pattern for the
    // whole column to be cleared.
    A.fix_row(1, 1.0);
    EXPECT_EQ(A.get(1, 1), 1.0);
    EXPECT_EQ(A.get(1, 3), 0.0);
    EXPECT_EQ(A.row(3).count(), 1);  // (3,1) created as zero
    EXPECT_EQ(A.get(2, 1), 7.0);     // not in row 1's pattern: left alone
}

TEST(SparseMx, WholeRowRewrites) {
    // Lower triangle and diagonal of a 3 x 3 matrix, then completed.
    SparseMx A;
    A.construct(3, 3);
    A.store(1, 1, 4);
    A.store(2, 1, -1);
    A.store(2, 2, 5);
    A.store(3, 1, 2);
    A.store(3, 3, 6);
    // The entries -1 at (2,1) and 2 at (3,1) are copied to (1,2) and (1,3). The key check that
    // follows confirms that row 1 ends up with column 3 in third position, in ascending order.
    A.mirror_lower();
    EXPECT_EQ(A.get(1, 2), -1);
    EXPECT_EQ(A.get(1, 3), 2);
    EXPECT_EQ(A.row(1).keys()[3], 3);
    // Symmetrize averages a lower entry with its partner; an upper entry
    // without a lower partner is never visited.
    SparseMx S;
    S.construct(2, 2);
    S.store(1, 2, 8);
    S.store(2, 1, 2);
    S.store(2, 2, 1);
    // The pair 8 and 2 becomes (8 + 2) / 2 = 5 on both sides.
    S.symmetrize();
    EXPECT_EQ(S.get(1, 2), 5);
    EXPECT_EQ(S.get(2, 1), 5);
    // Lumping onto the diagonal, absolute or signed, and only columns <= m.
    SparseMx L;
    L.copyrows(A, 1, 0);
    L.lump(2, true);
    EXPECT_EQ(L.get(1, 1), 5);  // |4| + |-1|
    EXPECT_EQ(L.get(1, 3), 2);  // beyond m: untouched
    EXPECT_EQ(L.get(2, 1), 0);
    L.copyrows(A, 1, 0);
    // Unlike lumping, this drops the off-diagonal entries of rows up to m in columns beyond m as
    // well: row 1 loses column 3 and is left with one entry.
    L.diagonal_only(2);
    EXPECT_EQ(L.row(1).count(), 1);
    EXPECT_EQ(L.get(2, 2), 5);
    EXPECT_EQ(L.row(3).count(), 2);  // row 3 lies beyond m
    // copy_row stores row j's nonzeros into row i, j's diagonal onto i's.
    L.copyrows(A, 1, 0);
    // Row 3 holds 2 in column 1 and 6 on its diagonal. The expected (1,1) is 6 and not 4 + 6, so
    // the copy overwrites what row 1 held and does not accumulate.
    L.copy_row(1, 3);
    EXPECT_EQ(L.get(1, 1), 6);
    EXPECT_EQ(L.get(1, 3), 2);
    EXPECT_EQ(L.get(3, 3), 6);
    // Row 3 has 2 in column 1 and 6 in column 3. Only columns left of 3 count, giving 2 * 2 = 4
    // without the diagonal's 36.
    EXPECT_DOUBLE_EQ(A.row_sumsq_before(3, 3), 4.0);
    dvector d;
    A.get_diagonal(d);
    EXPECT_EQ(d[2], 5);
}

TEST(SparseMx, LoadSubmatrixFromFourThreadsSumsAllBlocks) {
    const int n = 20;
    SparseMx A;
    A.construct(n, n);
    lvector eq(3), map(n);
    for (int i = 1; i <= n; ++i) map[i] = i;
    dmatrix block(3, 3);
    // All block values are multiples of 0.5, so their sums are exact in any order. Threads add in
    // an unpredictable order, and the exact comparison at the end would be unreliable with values
    // that round.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) block(r, c) = r + 0.5 * c;
    const int reps = 200;
    auto worker = [&] {
        // Each thread has its own index vector because it rewrites it on every pass; the block and
        // the map are shared and only read.
        lvector e(3);
        for (int k = 0; k < reps; ++k) {
            // The first equation runs from 1 to 18, so the third never exceeds 20. Neighbouring
            // triples overlap and all threads walk the same sequence, which makes them compete for
            // the same rows.
            const int base = 1 + k % (n - 2);
            for (int t = 1; t <= 3; ++t) e[t] = base + t - 1;
            A.load_submatrix(e, block, map, map);
        }
    };
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) ts.emplace_back(worker);
    // The matrix is read only after every thread has finished, since expect_matches uses the rows
    // directly.
    for (auto& t : ts) t.join();
    // The model repeats one thread's sequence and multiplies by 4, the number of threads; a lost
    // update would leave some entry short of this sum.
    Dense D(n + 1, std::vector<double>(n + 1, 0.0));
    for (int k = 0; k < reps; ++k) {
        const int base = 1 + k % (n - 2);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) D[base + r - 1][base + c - 1] += 4 * block(r, c);
    }
    expect_matches(A, D);
}

TEST(SparseMx, LoadMappedRowRaisesOnMissingEntry) {
    SparseMx A;
    poisson1d(A, 5);
    lvector cols(2);
    dvector vals(2);
    cols[1] = 2;
    cols[2] = 3;
    vals[1] = 1.0;
    vals[2] = 1.0;
    A.load_mapped_row(2, cols, vals);
    EXPECT_EQ(A.get(2, 2), 3.0);
    // Row 2 stores columns 1 to 3, so column 5 has nothing to add to. Column 2 comes first and
    // rises from 3 to 4 before the raise: the call does not roll back, and a caller that catches
    // the exception holds a partly updated row.
    cols[2] = 5;
    EXPECT_EQ(message_of([&] { A.load_mapped_row(2, cols, vals); }), "MISSING ELEMENT in Load_Mapped_Row");
    EXPECT_EQ(A.get(2, 2), 4.0);  // values before the failure stay added
}

// --- Products -----------------------------------------------------------------

TEST(SparseProducts, ThreadedProductsMatchSerial) {
    SparseMx A;
    convdiff2d(A, 30, 0.7);
    const int n = A.rows;
    dvector x, y0, y, t0, t;
    random_vector(x, n, 3);
    A.mv(y0, x);
    A.mtv(t0, x);
    dvectorpool vpool;
    for (int workers : {1, 2, 4, 8}) {
        SCOPED_TRACE(workers);
        ServiceThreadVector pool(workers, stdout, stdout);
        A.mvthread(y, x, &pool);
        for (int i = 1; i <= n; ++i) ASSERT_EQ(y[i], y0[i]);  // the same bits
        // The transposed product scatters each row over many columns, so splitting the rows
        // between workers can group the additions differently. It is therefore held to a
        // tolerance, whereas the plain product sums each row in one go and must agree bit for bit.
        A.mtvthread(t, x, &pool, &vpool);
        for (int i = 1; i <= n; ++i) ASSERT_NEAR(t[i], t0[i], 1e-13);
    }
    // Three rows on four workers: one row each and an empty range.
    SparseMx B;
    poisson1d(B, 3);
    ServiceThreadVector pool4(4, stdout, stdout);
    dvector x3(3), y3;
    x3[1] = 1;
    x3[2] = 2;
    x3[3] = 3;
    B.mvthread(y3, x3, &pool4);
    // By hand: 2 * 1 - 2 = 0, then -1 + 2 * 2 - 3 = 0, then -2 + 2 * 3 = 4.
    EXPECT_EQ(y3[1], 0.0);
    EXPECT_EQ(y3[2], 0.0);
    EXPECT_EQ(y3[3], 4.0);
}

TEST(SparseProducts, LengthMismatchRaises) {
    SparseMx A;
    poisson1d(A, 4);
    dvector x(3), y;
    EXPECT_EQ(message_of([&] { A.mv(y, x); }), "VECTOR LENGTH ERROR");
}

TEST(SparseProducts, MatrixSumsMergeRows) {
    SparseMx A, B;
    A.construct(2, 2);
    B.construct(2, 2);
    A.store(1, 1, 1.0);
    B.store(1, 1, 2.0);
    B.store(1, 2, 3.0);
    B.store(2, 1, 4.0);
    A.add_matrix(B, 1, 0);
    EXPECT_EQ(A.get(1, 1), 3.0);
    EXPECT_EQ(A.get(1, 2), 3.0);
    // Two subtractions after one addition take (1,1) from 3 to -1 and (2,1) from 4 to -4, so the
    // second one works on entries that the earlier sums inserted.
    A.sub(B, 1, 0);
    A.sub(B, 1, 0);
    EXPECT_EQ(A.get(1, 1), -1.0);
    EXPECT_EQ(A.get(2, 1), -4.0);
    SparseMx C;
    poisson1d(C, 3);
    ServiceThreadVector pool(2, stdout, stdout);
    EXPECT_EQ(message_of([&] { A.addthread(C, &pool); }), "MATRIX SIZE MISMATCH");
    SparseMx E;
    // E takes its shape from C here, having none of its own. Adding -2 times C afterwards cancels
    // each value, and the entries read as zero whether or not they remain stored.
    E.copywthread(C, 2.0, &pool);
    EXPECT_EQ(E.get(2, 2), 4.0);
    E.addwthread(C, -2.0, &pool);
    EXPECT_EQ(E.get(2, 3), 0.0);
}

TEST(SparseProducts, SymmetryTestAndPowerEstimate) {
    SparseMx A;
    poisson2d(A, 6);
    dvectorpool vpool;
    EXPECT_TRUE(A.symmetry_test(&vpool, 1e-6, 1, nullptr, nullptr, nullptr));
    A.store(1, 2, A.get(1, 2) * (1 + 1e-3));
    EXPECT_FALSE(A.symmetry_test(&vpool, 1e-6, 1, nullptr, nullptr, nullptr));
    SparseMx Z;
    Z.construct(4, 4);
    for (int i = 1; i <= 4; ++i) Z.store(i, i, 0.0);
    // A matrix of stored zeros maps every vector to zero. The estimate must come back as exactly
    // 0; a NaN from normalising a zero vector would fail this comparison.
    EXPECT_EQ(Z.power_estimate(&vpool, 0.0, 1.0, 1e-6, false, nullptr), 0.0);
    SparseMx P;
    poisson1d(P, 20);
    // Largest eigenvalue of tridiag(-1, 2, -1): 2 - 2 cos(20 pi / 21); the
    // alternating start vector is close to its eigenvector.
    const double big = 2 - 2 * std::cos(20 * M_PI / 21);
    // The expected value is about 3.978. The tolerance of the check is much wider than the 1e-10
    // passed to the iteration, because a small change between iterations does not bound the error
    // of the estimate.
    EXPECT_NEAR(P.power_estimate(&vpool, 0.0, 1.0, 1e-10, false, nullptr), big, 1e-3);
}

// --- Structure tools --------------------------------------------------------------

TEST(SparseStructure, BandwidthBandAndTranspose) {
    SparseMx D, T;
    diagonal(D, 5);
    int lo, up;
    D.bandwidth(lo, up);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(up, 0);
    poisson2d(T, 4);
    T.bandwidth(lo, up);
    // In the 4 x 4 grid the neighbours above and below differ by 4 in number, which sets both
    // half-widths.
    EXPECT_EQ(lo, 4);
    EXPECT_EQ(up, 4);
    dbandmx B;
    // The second argument is a total width and kl is half of it, rounded down: 3 gives 1, 4 gives
    // 2 and 140000 gives 70000. The full band then has 2 * 70000 + 1 = 140001 diagonals.
    T.band(B, 3);
    EXPECT_EQ(B.kl, 1);
    EXPECT_EQ(B.at(2, 1), -1.0);
    EXPECT_EQ(B.at(2, 2), 4.0);
    T.band(B, 4);
    EXPECT_EQ(B.kl, 2);
    // A half-width beyond 16 bits: every entry lands where it belongs.
    T.band(B, 140000);
    EXPECT_EQ(B.kl, 70000);
    EXPECT_EQ(B.width, 140001);
    for (int i = 1; i <= 16; ++i)
        for (int j = 1; j <= 16; ++j) ASSERT_EQ(B.at(i, j), T.get(i, j)) << i << "," << j;
    SparseMx C, Ct;
    convdiff2d(C, 4, 1.0);
    // A stored zero on the diagonal is carried into the transpose test; the comparison reads
    // values, so it does not depend on whether the zero stays stored.
    C.store(3, 3, 0.0);
    SparseMx::transpose(Ct, C);
    for (int i = 1; i <= 16; ++i)
        for (int j = 1; j <= 16; ++j) ASSERT_EQ(Ct.get(j, i), C.get(i, j));
}

TEST(SparseStructure, RenumberRestoresShuffledBand) {
    SparseMx A;
    poisson2d(A, 8);
    const int n = A.rows;
    // Shuffle rows and columns with a random permutation q: S = Q A Q^T.
    std::vector<int> q(n + 1);
    for (int i = 1; i <= n; ++i) q[i] = i;
    std::shuffle(q.begin() + 1, q.end(), std::mt19937(11));
    SparseMx S;
    S.construct(n, n);
    // Adding the row number i makes the values nonsymmetric while the pattern stays symmetric: the
    // neighbours in row 2 become 1, those in row 3 become 2. Swapped rows or a transposed result
    // would then fail the entry-by-entry check below.
    for (int i = 1; i <= n; ++i)
        for (int p = 1; p <= A.row(i).count(); ++p) S.store(q[i], q[A.row(i).keys()[p]], A.row(i).values()[p] + i);
    int lo0, up0;
    S.bandwidth(lo0, up0);
    SparseMx R;
    // Renumbering works in place, so S is kept as the reference for both the bandwidth and the
    // values.
    R.copyrows(S, 1, 0);
    lvector perm, inv;
    R.renumber(perm, inv, false);
    int lo1, up1;
    R.bandwidth(lo1, up1);
    EXPECT_LT(std::max(lo1, up1), std::max(lo0, up0) / 2);
    for (int i = 1; i <= n; ++i) {
        ASSERT_EQ(inv[perm[i]], i);
        // Columns receive new numbers, so a row that was ascending before is generally not so
        // afterwards; renumber has to sort each row again.
        const ldvector& r = R.row(i);
        for (int p = 2; p <= r.count(); ++p) ASSERT_LT(r.keys()[p - 1], r.keys()[p]);
    }
    // R = P S P^T: R(perm[i], perm[j]) = S(i, j).
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) ASSERT_EQ(R.get(perm[i], perm[j]), S.get(i, j));
}

TEST(SparseStructure, RenumberOfBandedMatrixKeepsItBanded) {
    // The graph is a path of 30 nodes. Only numbering it from one end to the other keeps all
    // neighbours one apart; starting in the middle and alternating sides would give a half-width
    // of 2.
    for (bool weighted : {false, true}) {
        SparseMx A;
        poisson1d(A, 30);
        lvector perm, inv;
        A.renumber(perm, inv, weighted);
        int lo, up;
        A.bandwidth(lo, up);
        EXPECT_EQ(std::max(lo, up), 1);
        for (int i = 1; i <= 30; ++i) EXPECT_EQ(inv[perm[i]], i);
    }
    SparseMx U;
    // Row 2 stays empty, so node 2 has no entry at all, not even its diagonal, and renumbering
    // refuses the matrix.
    U.construct(2, 2);
    U.store(1, 1, 1.0);
    EXPECT_EQ(message_of([&] {
                  lvector perm, inv;
                  U.renumber(perm, inv, false);
              }),
              "UNLINKED NODE");
}

TEST(SparseMx, BlocksAndMappedBlocks) {
    SparseMx A;
    poisson1d(A, 6);
    lvector2 maps;
    maps.Create(2, 2);
    for (int b = 1; b <= 2; ++b) {
        // Block 1 owns unknowns 1 to 3 and block 2 owns 4 to 6: b = 2, k = 1 gives 1 * 3 + 1 = 4.
        maps[b].resize(3, -1);
        for (int k = 1; k <= 3; ++k) maps[b][k] = (b - 1) * 3 + k;
    }
    SparseMx B;
    poisson1d(B, 3);
    // B lands on rows and columns 4 to 6, where A holds the same tridiagonal values, so the
    // diagonal doubles to 4 and the neighbour to -2.
    A.add_block(maps, 2, 2, B);
    EXPECT_EQ(A.get(4, 4), 4.0);
    EXPECT_EQ(A.get(4, 5), -2.0);
    A.store_block(maps, 1, 2, B);
    EXPECT_EQ(A.get(1, 4), 2.0);
    EXPECT_EQ(message_of([&] { A.add_block(maps, 3, 1, B); }), "BLOCK ROW RANGE");
    EXPECT_EQ(message_of([&] { A.add_block(maps, 1, 3, B); }), "BLOCK COLUMN RANGE");
    SparseMx Big;
    poisson1d(Big, 4);
    // The block's order must fit the map: Big has four columns but each map lists three.
    EXPECT_EQ(message_of([&] { A.add_block(maps, 1, 1, Big); }), "NODE COLUMN RANGE");
    lvector map(2);
    map[1] = 2;
    map[2] = 3;
    dmatrix blk(2, 2);
    blk.fill(1.0);
    const double a23 = A.get(2, 3);
    A.load_mapped_block(map, blk);
    EXPECT_EQ(A.get(2, 3), a23 + 1.0);
    // The map now asks for (2,2), (2,5), (5,2) and (5,5). The earlier store_block created (2,5),
    // but nothing was stored in the block below the diagonal, so (5,2) is the missing one.
    map[2] = 5;
    EXPECT_EQ(message_of([&] { A.load_mapped_block(map, blk); }), "MISSING ELEMENT in Load_Mapped_Block");
}

TEST(SparseStructure, BuildMapOfPathGraph) {
    SparseMx G;
    G.construct(3, 3);
    G.store(1, 1, 1);
    G.store(1, 2, 1);
    G.store(2, 1, 1);
    G.store(2, 2, 1);
    G.store(2, 3, 1);
    G.store(3, 2, 1);
    G.store(3, 3, 1);
    // The nodes carry 2, 1 and 2 unknowns, so node 1 owns rows 1 and 2, node 2 owns row 3, and
    // node 3 owns rows 4 and 5.
    lvector counts(3), sizes, order;
    counts[1] = 2;
    counts[2] = 1;
    counts[3] = 2;
    lvector2 unknowns, map;
    unknowns.Create(3, 3);
    map.Create(2, 2);
    for (int k = 1; k <= 3; ++k) {
        unknowns[k].resize(2, -1);
        unknowns[k][1] = 1;
        unknowns[k][2] = 2;
    }
    for (int v = 1; v <= 2; ++v) map[v].resize(3, -1);
    SparseMx M;
    M.build_map(map, sizes, G, order, unknowns, counts, 0);
    ASSERT_EQ(M.rows, 5);
    // Each row spans the unknowns of its node and of the nodes linked to it: node 1 reaches
    // columns 1 to 3, node 2 all five, node 3 columns 3 to 5. Index 0 is padding for the 1-based
    // loop, and the count check rules out gaps.
    const int first[] = {0, 1, 1, 1, 3, 3}, last[] = {0, 3, 3, 5, 5, 5};
    for (int r = 1; r <= 5; ++r) {
        EXPECT_EQ(M.row(r).keys()[1], first[r]);
        EXPECT_EQ(M.row(r).keys()[M.row(r).count()], last[r]);
        EXPECT_EQ(M.row(r).count(), last[r] - first[r] + 1);
    }
    // The first index is the unknown and the second the node, so node 3's two unknowns are found
    // in rows 4 and 5.
    EXPECT_EQ(map[1][3], 4);
    EXPECT_EQ(map[2][3], 5);
}

TEST(SparseStructure, ProductsAndDenseCopy) {
    SparseMx A, C;
    convdiff2d(A, 3, 0.5);
    C.product_abt(A, A);
    for (int i = 1; i <= 9; ++i)
        for (int j = 1; j <= 9; ++j) {
            double s = 0;
            // The second factor is read as (j,k), that is, transposed. A is nonsymmetric, so a
            // routine that formed A times A instead would not pass.
            for (int k = 1; k <= 9; ++k) s += A.get(i, k) * A.get(j, k);
            ASSERT_DOUBLE_EQ(C.get(i, j), s);
        }
    SparseMx AAt;
    AAt.product_aat(A);
    for (int i = 1; i <= 9; ++i)
        for (int j = 1; j <= 9; ++j) ASSERT_DOUBLE_EQ(AAt.get(i, j), C.get(i, j));
    dmatrix M;
    A.to_dense(M, 6);
    EXPECT_EQ(M(2, 1), A.get(2, 1));
    EXPECT_EQ(M(2, 2), A.get(2, 2));
    // A(1,2) is -1, yet the dense copy is expected to read zero there: this copy carries over the
    // lower triangle and the diagonal, not the upper entries.
    EXPECT_EQ(M(1, 2), 0.0);
}

// --- Preconditioners -----------------------------------------------------------------

namespace {

// The fill-in rule written out with dense bit sets (the reference).
void fill_in_reference(SparseMx& F, const SparseMx& A) {
    const int n = A.rows;
    F.construct(n, n);
    std::vector<std::vector<char>> has(n + 1, std::vector<char>(n + 2, 0));
    std::vector<int> last(n + 1, 0);
    // These are the last columns of A's rows and are not updated as fill is added. A row therefore
    // passes on entries only up to its original end, even if its filled row is longer.
    for (int k = 1; k <= n; ++k) last[k] = A.row(k).count() ? A.row(k).keys()[A.row(k).count()] : 0;
    for (int i = 1; i <= n; ++i) {
        if (A.row(i).count() == 0) continue;
        const int f = A.row(i).keys()[1];
        for (int c = f; c <= n; ++c) {
            const int* cols = A.row(i).keys();
            if (std::count(cols + 1, cols + 1 + A.row(i).count(), c) > 0) {
                F.row(i).append(c, A.get(i, c));
                has[i][c] = 1;
            } else {
                // Column c is filled if some row k between row i's first column and i has it. With
                // row 1 = {1, 3} and row 2 = {1, 2}, row 2 gains column 3 as a zero. Rows are
                // completed in ascending order, so the bit sets of the rows above are final.
                for (int k = f; k <= i; ++k) {
                    if (last[k] >= c) {
                        if (has[k][c]) {
                            F.row(i).append(c, 0.0);
                            has[i][c] = 1;
                            break;
                        }
                    }
                }
            }
            // Past row i's own last column, and once no row from f to i reaches c, larger columns
            // cannot be reached either, so the scan may stop.
            bool any = false;
            for (int k = f; k <= i; ++k) any = any || last[k] >= c;
            if (c >= last[i] && !any) break;
        }
    }
}

// A random sparse matrix with a full diagonal.
void random_sparse(SparseMx& A, int n, double density, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Diagonal positions take no random draw; the others take one for the density test and a
    // second for the value when kept. The diagonal of 10 against values in [-0.5, 0.5) keeps the
    // pivots well away from zero for the sparse patterns used here.
    A.construct(n, n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            if (i == j || u(g) < density) A.store(i, j, i == j ? 10.0 : u(g) - 0.5);
}

void expect_same_pattern(const SparseMx& A, const SparseMx& B) {
    // The sizes are asserted first so that the loops never read a row or position that one of the
    // matrices lacks. Values are compared too, which makes the inserted fill entries part of the
    // check.
    ASSERT_EQ(A.rows, B.rows);
    for (int i = 1; i <= A.rows; ++i) {
        ASSERT_EQ(A.row(i).count(), B.row(i).count()) << "row " << i;
        for (int p = 1; p <= A.row(i).count(); ++p) {
            ASSERT_EQ(A.row(i).keys()[p], B.row(i).keys()[p]);
            ASSERT_EQ(A.row(i).values()[p], B.row(i).values()[p]);
        }
    }
}

}  // namespace

TEST(SparsePreconditioners, FastFillPatternsEqualTheDenseRules) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SparseMx A;
        random_sparse(A, 30, 0.06, seed);
        for (int level = 0; level <= 3; ++level) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " level " << level);
            SparseMx fast, dense;
            fast.fill_in_level(A, level);
            dense.fill_in_level_dense(A, level);
            expect_same_pattern(fast, dense);
        }
        SparseMx fast, ref;
        fast.fill_in(A);
        fill_in_reference(ref, A);
        expect_same_pattern(fast, ref);
    }
    SparseMx P, F;
    poisson2d(P, 5);
    // Level 0 admits no fill, so the result must be A itself, values included.
    F.fill_in_level(P, 0);
    expect_same_pattern(F, P);
}

TEST(SparsePreconditioners, IncompleteCholeskyOfTridiagonalIsCholeskyOfShiftedMatrix) {
    SparseMx A, P;
    poisson1d(A, 12);
    // Factoring overwrites the matrix, so it is done on a copy. A tridiagonal matrix produces no
    // fill, which is why the incomplete factor can be compared with an exact solve.
    P.copyrows(A, 1, 0);
    ASSERT_TRUE(P.factor(12));
    // The factor is exact for the matrix whose diagonal is 1.2 times A's.
    SparseMx S;
    S.copyrows(A, 1, 0);
    for (int i = 1; i <= 12; ++i) S.store(i, i, 2.4);
    dvector xs, b, z;
    known_solution(xs, 12);
    S.mv(b, xs);
    P.ilu_solve(z, b);
    for (int i = 1; i <= 12; ++i) EXPECT_NEAR(z[i], xs[i], 1e-12);
    // L(1,1) = sqrt(2.4) is stored as its reciprocal.
    EXPECT_NEAR(P.get(1, 1), 1 / std::sqrt(2.4), 1e-15);
    // The factor is kept in both triangles, so the two sweeps of the solve can each read along
    // rows.
    EXPECT_EQ(P.get(1, 2), P.get(2, 1));
}

TEST(SparsePreconditioners, CholeskyFailures) {
    SparseMx Z;
    Z.construct(2, 2);
    Z.store(1, 1, 0.0);
    Z.store(2, 2, 1.0);
    EXPECT_FALSE(Z.factor(2));
    SparseMx N;
    N.construct(2, 2);
    N.store(1, 1, -1.0);
    N.store(2, 2, 1.0);
    SparseMx N2;
    N2.copyrows(N, 1, 0);
    EXPECT_FALSE(N.factor(1));  // negative pivot up to the limit
    EXPECT_TRUE(N2.factor(0));  // beyond it the absolute value is used
    SparseMx U;
    U.construct(2, 2);
    U.store(1, 1, 1.0);
    U.store(2, 2, 1.0);
    U.store(1, 2, 0.5);  // no lower partner
    EXPECT_FALSE(U.factor(2));
}

TEST(SparsePreconditioners, IncompleteLUOfTridiagonalIsExact) {
    SparseMx A, P;
    convdiff2d(A, 1, 0.0);  // 1 x 1
    SparseMx T;
    // Elimination of a tridiagonal matrix creates no entries outside its pattern, so nothing is
    // dropped and the solves are exact to rounding. The unequal off-diagonals, -1.3 and -0.7,
    // would expose a mix-up of the two triangles.
    T.construct(10, 10);
    for (int i = 1; i <= 10; ++i) {
        if (i > 1) T.store(i, i - 1, -1.3);
        T.store(i, i, 3.0 + 0.1 * i);
        if (i < 10) T.store(i, i + 1, -0.7);
    }
    P.copyrows(T, 1, 0);
    dvector d, xs, b, z;
    ASSERT_TRUE(P.factor_diag(d));
    known_solution(xs, 10);
    T.mv(b, xs);
    P.lu_solve(z, d, b);
    for (int i = 1; i <= 10; ++i) EXPECT_NEAR(z[i], xs[i], 1e-13);
    // The same factors and pivots solve the transposed system; only the right-hand side is formed
    // anew.
    T.mtv(b, xs);
    P.lu_solvet(z, d, b);
    for (int i = 1; i <= 10; ++i) EXPECT_NEAR(z[i], xs[i], 1e-13);
    SparseMx Zp;
    Zp.construct(2, 2);
    Zp.store(1, 1, 0.0);
    Zp.store(2, 2, 1.0);
    EXPECT_FALSE(Zp.factor_diag(d));  // a zero pivot is reported
}

TEST(SparsePreconditioners, TransposedSolvesAreAdjoint) {
    SparseMx A;
    convdiff2d(A, 6, 0.8);
    const int n = A.rows;
    dvector x, y, Mx, Mty, d;
    random_vector(x, n, 5);
    random_vector(y, n, 6);
    auto dot = [&](const dvector& a, const dvector& b) {
        double s = 0;
        for (int i = 1; i <= n; ++i) s += a[i] * b[i];
        return s;
    };
    SparseMx P;
    // With fill limited to level 1 the factors only approximate A, so no known solution can be
    // checked. What must hold exactly is that the transposed solve is the adjoint of the plain
    // one: (M^-T y, x) = (y, M^-1 x).
    P.fill_in_level(A, 1);
    ASSERT_TRUE(P.factor_diag(d));
    P.lu_solve(Mx, d, x);
    P.lu_solvet(Mty, d, y);
    EXPECT_NEAR(dot(Mty, x), dot(y, Mx), 1e-12 * std::fabs(dot(y, Mx)));
    A.sgs_solve(Mx, x);
    A.sgs_solvet(Mty, y);
    EXPECT_NEAR(dot(Mty, x), dot(y, Mx), 1e-12 * std::fabs(dot(y, Mx)));
    SparseMx B;
    B.construct(2, 2);
    B.store(1, 2, 1.0);
    B.store(2, 2, 1.0);
    EXPECT_EQ(message_of([&] { B.diag_positions(); }), "No Diagonal Element");
}

TEST(SparsePreconditioners, ScalesAndBlockSolves) {
    SparseMx A;
    A.construct(3, 3);
    A.store(1, 1, 4.0);
    A.store(2, 1, 1.0);
    A.store(2, 2, 1e-12);  // diagonal below 1e-9 times the RMS
    A.store(3, 3, 0.0);    // an all-zero row
    dvector d;
    // Without the flag a row scales by the reciprocal of its diagonal, 1/4 for row 1. Row 2's
    // diagonal is negligible, so the reciprocal of its root mean square is used, about 1.414. The
    // zero row gets 1, which avoids dividing by zero.
    A.row_scales(d, false);
    EXPECT_EQ(d[1], 0.25);
    EXPECT_NEAR(d[2], 1.0 / std::sqrt((1.0 + 1e-24) / 2), 1e-12);
    EXPECT_EQ(d[3], 1.0);
    // With the flag the scale is the square root of the reciprocal diagonal, 1/sqrt(4) = 0.5.
    A.row_scales(d, true);
    EXPECT_EQ(d[1], 0.5);
    A.column_scales(d, 1);
    // Column 1 holds 4 and 1, so its 2-norm is sqrt(16 + 1).
    EXPECT_NEAR(d[1], 1 / std::sqrt(17.0), 1e-15);
    EXPECT_EQ(d[3], 1.0);  // an empty column
    // Block SGS with 2 x 2 blocks of a block-diagonal matrix is its inverse.
    SparseMx B;
    B.construct(4, 4);
    B.store(1, 1, 2);
    B.store(1, 2, 1);
    B.store(2, 1, 1);
    B.store(2, 2, 3);
    B.store(3, 3, 4);
    B.store(3, 4, 1);
    B.store(4, 3, 2);
    B.store(4, 4, 5);
    dtensor T;
    B.block_inverse_tensor(T, 2, false);
    dvector xs, b, z;
    known_solution(xs, 4);
    B.mv(b, xs);
    B.bsgs_solve(z, T, b);
    for (int i = 1; i <= 4; ++i) EXPECT_NEAR(z[i], xs[i], 1e-13);
    EXPECT_EQ(message_of([&] { B.bsgs_solvet(z, T, b); }), "bsgs_solvet not implemented");
    SparseMx S;
    S.construct(2, 2);
    S.store(1, 1, 1);
    S.store(1, 2, 1);
    S.store(2, 1, 1);
    S.store(2, 2, 1);
    SparseMx Binv;
    EXPECT_NE(message_of([&] { S.block_inverse(Binv, 2, false); }).find("Singular Diagonal Block at Node Row 1"),
              std::string::npos);
}

namespace {

std::string printed(const std::function<void(FILE*)>& f) {
    FILE* tmp = std::tmpfile();
    f(tmp);
    // The stream was just written; the C library requires repositioning before it may be read.
    // Lines longer than the buffer arrive in pieces and are joined again by the appends.
    std::rewind(tmp);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, tmp)) text += buf;
    std::fclose(tmp);
    return text;
}

}  // namespace

TEST(SparseStructure, Printers) {
    SparseMx A;
    poisson1d(A, 3);
    EXPECT_EQ(printed([&](FILE* f) { A.print_pattern(f, "P"); }),
              "\nP\nROW 1\n    1     2 \nROW 2\n    1     2     3 \nROW 3\n    2     3 \n");
    // Each line gives the offsets of the first and last stored columns from the diagonal, around a
    // picture with O for the diagonal and X for other entries. Row 2 spans columns 1 to 3: -1,
    // XOX, +1.
    EXPECT_EQ(printed([&](FILE* f) { A.print_profile(f, "Q"); }),
              "\nQ\n(1 elements per column)\n    1|    0   OX  +1\n    2|   -1  XOX  +1\n    3|   -1  XO   +0\n");
    const std::string w = printed([&](FILE* f) { A.print_window(f, 1, 2, "W"); });
    EXPECT_EQ(w.rfind("\nW\n                 1         2    \n------------------------------\n", 0), 0u) << w;
    const std::string d = printed([&](FILE* f) { A.print_density(f, "D"); });
    EXPECT_EQ(d, "\nD\n(Each X represents 1 elements)\nXX \nXXX\n XX\n");
}

TEST(SparseProducts, CheckProducts) {
    SparseMx A;
    convdiff2d(A, 3, 0.5);
    dvector x, y;
    random_vector(x, 9, 2);
    A.mv(y, x);
    EXPECT_TRUE(A.check_mv(y, x));
    y[4] += 1e-3;
    // The check that is meant to fail runs without a log stream. The expectation does not leave
    // the test on failure, so the old stream is restored in either case.
    FILE* log = current_context()->log_stream;
    current_context()->log_stream = nullptr;
    EXPECT_FALSE(A.check_mv(y, x));
    current_context()->log_stream = log;
    A.mtv(y, x);
    EXPECT_TRUE(A.check_mtv(y, x));
}

TEST(SparseProducts, SymmetryTestPerClassOfUnknowns) {
    // Three nodes of two unknowns each: class 1 the first, class 2 the second.
    SparseMx A;
    poisson1d(A, 6);
    lvector counts(3), order;
    counts.fill(2);
    lvector2 classes;
    classes.Create(3, 3);
    for (int k = 1; k <= 3; ++k) {
        classes[k].resize(2, -1);
        classes[k][1] = 1;
        classes[k][2] = 2;
    }
    dvectorpool vpool;
    EXPECT_TRUE(A.symmetry_test(&vpool, 1e-6, 2, &classes, &counts, &order));
    // Row 5 is node 3's first unknown, so the altered entry couples class 2 to class 1. It differs
    // by one percent from its partner (5,4), far beyond the tolerance of 1e-6.
    A.store(4, 5, -1.01);  // row 4 is node 2's second unknown
    EXPECT_FALSE(A.symmetry_test(&vpool, 1e-6, 2, &classes, &counts, &order));
}

TEST(SparsePreconditioners, BlockInverseRoots) {
    SparseMx B;
    B.construct(4, 4);
    B.store(1, 1, 4);
    B.store(1, 2, 1);
    B.store(2, 1, 1);
    B.store(2, 2, 3);
    B.store(3, 3, 9);
    B.store(4, 4, 16);
    SparseMx R;
    // With the flag each diagonal block is replaced by its inverse square root, so a diagonal
    // entry 9 becomes 1/3.
    B.block_inverse(R, 2, true);
    // R B R is the identity on each block.
    for (int o : {0, 2})
        for (int i = 1; i <= 2; ++i)
            for (int j = 1; j <= 2; ++j) {
                double s = 0;
                for (int k = 1; k <= 2; ++k)
                    for (int l = 1; l <= 2; ++l) s += R.get(o + i, o + k) * B.get(o + k, o + l) * R.get(o + l, o + j);
                EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
            }
    EXPECT_NEAR(R.get(3, 3), 1.0 / 3.0, 1e-14);
}

namespace {

// The incomplete LU written out column by column over every row (the reference).
void factor_diag_reference(SparseMx& P, dvector& d) {
    const int n = P.rows;
    d.resize(n, -1);
    std::vector<double> w(n + 1, 0.0);
    auto position = [&](const ldvector& r, int col) {
        for (int p = 1; p <= r.count(); ++p)
            if (r.keys()[p] == col) return p;
        return 0;
    };
    // The sum stops at the first column not below lim, so it relies on ascending rows.
    auto sum_below = [&](const ldvector& r, int lim) {
        double s = 0;
        for (int p = 1; p <= r.count() && r.keys()[p] < lim; ++p) s += r.values()[p] * w[r.keys()[p]];
        return s;
    };
    for (int i = 1; i <= n; ++i) {
        // Column i is eliminated downwards: w[k] is the entry less the products with the w values
        // above it. For rows (4, 2) and (2, 3), column 1 gives d = 4 and the multiplier 2/4 = 0.5;
        // column 2 gives w[1] = 2 and the pivot 3 - 0.5 * 2 = 2.
        for (int k = 1; k <= i; ++k) {
            ldvector& r = P.row(k);
            if (r.count() == 0 || r.keys()[r.count()] < i) {
                w[k] = 0;
                continue;
            }
            const double s = sum_below(r, k);
            const int q = position(r, i);
            if (q) {
                r.values()[q] -= s;
                w[k] = r.values()[q];
            } else {
                // A position outside the pattern is not stored, but its value still takes part in
                // the rest of this column. Setting it to zero would be a different rule and give
                // different pivots.
                w[k] = -s;
            }
        }
        d[i] = w[i];
        for (int k = i + 1; k <= n; ++k) {
            ldvector& r = P.row(k);
            if (r.count() == 0 || r.keys()[1] > i) continue;
            const int q = position(r, i);
            // Entries below the diagonal become multipliers, divided by the pivot, so the lower
            // factor has an implied unit diagonal and the pivots live in d.
            if (q) r.values()[q] = (r.values()[q] - sum_below(r, i)) / d[i];
        }
    }
}

}  // namespace

TEST(SparsePreconditioners, IncompleteLUEqualsTheColumnByColumnRule) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        SparseMx A;
        random_sparse(A, 25, 0.12, seed);
        SparseMx F, fast, ref;
        F.fill_in_level(A, int(seed % 3));
        fast.copyrows(F, 1, 0);
        ref.copyrows(F, 1, 0);
        dvector d1, d2;
        ASSERT_TRUE(fast.factor_diag(d1));
        factor_diag_reference(ref, d2);
        for (int i = 1; i <= 25; ++i) {
            // The comparison is exact, so the fast routine must round as the reference does;
            // reordering its subtractions would fail here even if the result were as accurate.
            ASSERT_EQ(d1[i], d2[i]);
            for (int p = 1; p <= fast.row(i).count(); ++p) ASSERT_EQ(fast.row(i).values()[p], ref.row(i).values()[p]);
        }
    }
}

TEST(SparsePreconditioners, RowsLongerThan65535Entries) {
    // An arrow matrix: a diagonal and a full last row of 65600 entries.  Its
    // incomplete LU has no fill, so it is exact.
    const int n = 65600;
    SparseMx A;
    A.construct(n, n);
    for (int i = 1; i < n; ++i) A.store(i, i, 2.0);
    // The last row is given its capacity in advance and filled by appending in ascending column
    // order, which avoids a search for each of the 65600 entries.
    A.row(n).resize(0, n);
    for (int j = 1; j <= n; ++j) A.row(n).append(j, j == n ? 3.0 * n : 1.0);
    SparseMx P;
    P.copyrows(A, 1, 0);
    dvector d, xs, b, z;
    ASSERT_TRUE(P.factor_diag(d));
    known_solution(xs, n);
    A.mv(b, xs);
    P.lu_solve(z, d, b);
    double worst = 0;
    for (int i = 1; i <= n; ++i) worst = std::max(worst, std::fabs(z[i] - xs[i]));
    EXPECT_LT(worst, 1e-12);
    A.diag_positions();
    EXPECT_EQ(A.diagpos[std::size_t(n)], n);
    // The symmetric arrow has no fill either: its incomplete Cholesky factor
    // is the Cholesky factor of the matrix with 1.2 times its diagonal.
    SparseMx S, C;
    S.copyrows(A, 1, 0);
    // Mirroring turns the full last row into a full last column as well. With the diagonal scaled
    // by 1.2, the last pivot is 3.6 n - (n - 1) / 2.4, about 208800, so the factorization stays
    // clear of a negative pivot.
    S.mirror_lower();
    C.copyrows(S, 1, 0);
    ASSERT_TRUE(C.factor(n));
    SparseMx S12;
    S12.copyrows(S, 1, 0);
    for (int i = 1; i <= n; ++i) S12.store(i, i, 1.2 * S.get(i, i));
    dvector b2, z2;
    S12.mv(b2, xs);
    C.ilu_solve(z2, b2);
    worst = 0;
    for (int i = 1; i <= n; ++i) worst = std::max(worst, std::fabs(z2[i] - xs[i]));
    EXPECT_LT(worst, 1e-10);
    A.sgs_solve(z, b);  // forward sweep exact for the lower triangle, diagonal found at 70000
    EXPECT_NEAR(z[1], xs[1], 1e-12);
}

// The symmetry test on a pool answers as the serial test does, for matrices
// just inside and just outside the tolerance, with symmetric and one-sided
// patterns, and leaves the probe generator where the serial test leaves it.
TEST(SparseProducts, SymmetryTestOnAPoolDecidesAsSerially) {
    struct probe {
        double skew;     // relative change of a few upper entries
        bool one_sided;  // an extra entry without its transposed partner
        double extra;    // that entry's value
    };
    const probe cases[] = {{0, false, 0},     {1e-3, false, 0},  {3e-5, false, 0}, {1e-5, false, 0},
                           {3e-6, false, 0},  {1e-6, false, 0},  {3e-7, false, 0}, {1e-8, false, 0},
                           {0, true, 1e-14},  {0, true, 1e-2},   {1e-8, true, 0.5}, {3e-6, true, 1e-12}};
    ServiceThreadVector one(1, stdout, stdout), eight(8, stdout, stdout);
    int passed = 0, failed = 0;
    for (const probe& c : cases) {
        SparseMx A;
        poisson2d(A, 150);  // 22500 rows: the pool splits the pass
        // If the minimum pass size grew beyond 22500, this would fail at once instead of letting
        // the pooled runs quietly fall back to a serial pass.
        ASSERT_GE(A.size(), ServiceThreadVector::min_pass_size);
        for (int i = 7; i < A.size(); i += 997) {
            const int p = A.row(i).count();
            const int j = A.row(i).column(p);
            // Only an entry above the diagonal is changed, in rows 7, 1004, 2001 and so on; its
            // partner below keeps its value, which creates the asymmetry. With a skew of 0 the
            // same value is stored back.
            if (j > i) A.store(i, j, A.get(i, j) * (1 + c.skew));
        }
        if (c.one_sided) {
            ASSERT_EQ(A.get(5, 9000), 0.0);
            A.store(5, 9000, c.extra);
        }
        dvectorpool vpool;
        ranfstate start;
        ranf_seed(start, 4711);
        // The serial run advances this copy, while the seeded state stays untouched as the common
        // starting point for the pooled runs.
        ranfstate after = start;
        const bool serial = A.symmetry_test(&vpool, 1e-6, 1, nullptr, nullptr, nullptr, nullptr, &after);
        (serial ? passed : failed)++;
        for (ServiceThreadVector* pool : {&one, &eight}) {
            // Both states are fresh copies for each pool. Drawing from them in the check below
            // advances them, so sharing one would leave the second pool compared with a later
            // state.
            ranfstate rng = start, expected = after;
            EXPECT_EQ(A.symmetry_test(&vpool, 1e-6, 1, nullptr, nullptr, nullptr, pool, &rng), serial)
                << "skew " << c.skew << " one-sided " << c.one_sided << " on " << pool->count() << " workers";
            EXPECT_EQ(ranf(rng), ranf(expected));
        }
    }
    // The table spans the tolerance.
    EXPECT_GT(passed, 2);
    EXPECT_GT(failed, 2);
}

// Rows cut from one block behave as rows of their own: they fill, grow past
// their share, move when the matrix is renumbered or its row array grows,
// and the matrix can be shaped again after a release.
TEST(SparseLifecycle, RowsShapedFromOneBlockActAsOwnRows) {
    SparseMx R, A;
    poisson2d(R, 5);  // 25 rows, up to 5 entries each
    for (int round = 0; round < 2; ++round) {
        A.construct(R.size(), R.size());
        std::vector<int> width(std::size_t(R.size()) + 1, 0);
        // Row 13, the centre of the grid, gets no share of the block, so it must build its entries
        // from nothing beside rows that were shaped.
        for (int i = 1; i <= R.size(); ++i) width[std::size_t(i)] = i == 13 ? 0 : R.row(i).count();
        A.shape_rows(width);
        for (int i = 1; i <= R.size(); ++i) {
            ASSERT_EQ(A.row(i).count(), width[std::size_t(i)]);
            if (width[std::size_t(i)] > 0) {
                ASSERT_EQ(A.row(i).key(0), 0);
            }
            for (int p = 1; p <= A.row(i).count(); ++p) {
                EXPECT_EQ(A.row(i).value(p), 0.0);
                // Shaping sets the counts but leaves all columns at 0. The keys have to be
                // written, in ascending order, before add can find its entries.
                A.row(i).key(p) = R.row(i).column(p);
            }
        }
        for (int p = 1; p <= R.row(13).count(); ++p) A.store(13, R.row(13).column(p), 0.0);
        for (int i = 1; i <= R.size(); ++i)
            for (int p = 1; p <= R.row(i).count(); ++p) A.add(i, R.row(i).column(p), R.row(i).value(p));
        Dense D(std::size_t(R.size()) + 1, std::vector<double>(std::size_t(R.size()) + 1, 0.0));
        for (int i = 1; i <= R.size(); ++i)
            for (int j = 1; j <= R.size(); ++j) D[std::size_t(i)][std::size_t(j)] = R.get(i, j);
        expect_matches(A, D);
        // Row 1 outgrows its share; its neighbour's storage is untouched.
        for (int j = 10; j <= 25; j += 3) A.store(1, j, double(j));
        // Row 1 started with columns 1, 2 and 6 and has taken six more. The checks on row 2,
        // including its slot 0, would notice if the growth had written past row 1's share.
        EXPECT_EQ(A.get(1, 25), 25.0);
        EXPECT_EQ(A.row(2).key(0), 0);
        EXPECT_EQ(A.get(2, 1), R.get(2, 1));
        lvector perm, inv;
        A.renumber(perm, inv, false);
        A.resize(A.size(), 4 * A.size());  // the row array moves
        double sum = 0;
        for (int i = 1; i <= A.size(); ++i) sum += A.row(i).sum();
        double expected = 0;
        for (int i = 1; i <= R.size(); ++i) expected += R.row(i).sum();
        // Renumbering and moving the row array may permute entries but not change their total. The
        // grid matrix sums to 100 - 80 = 20 and the added entries to 105, all integers, so 125
        // must come out exactly.
        EXPECT_EQ(sum, expected + 10 + 13 + 16 + 19 + 22 + 25);
        for (int i = 1; i <= A.size(); ++i) A.row(i).release();  // the slot-0 guard passes
        A.release();
    }
}

// A long matrix shaped on pools of 1, 2, 3 and 8 workers: every row has its
// width as count and capacity and all its positions (slot 0 too) zero, with
// rows of no width scattered and in runs so that chunks begin and end on
// them.  Each round first dirties and releases the storage of the one
// before, so that a position left uncleared would show the old values.
TEST(SparseLifecycle, RowsShapedOnAnyPoolAreZero) {
    const int n = 3 * ServiceThreadVector::min_pass_size + 17;
    std::vector<int> width(std::size_t(n) + 1, 0);
    for (int i = 1; i <= n; ++i) {
        // The empty rows are the first, the last, every seventh, and whole runs such as 1000 to
        // 1499. The other rows have widths from 1 to 13.
        const bool empty = i == 1 || i == n || i % 7 == 3 || (i / 500) % 5 == 2;
        width[std::size_t(i)] = empty ? 0 : 1 + (i * 7919) % 13;
    }
    ServiceThreadVector one(1, nullptr, nullptr), two(2, nullptr, nullptr), three(3, nullptr, nullptr),
        eight(8, nullptr, nullptr);
    SparseMx A;
    for (int round = 0; round < 3; ++round)
        for (ServiceThreadVector* pool : {static_cast<ServiceThreadVector*>(nullptr), &one, &two, &three, &eight}) {
            SCOPED_TRACE(pool ? pool->count() : 0);
            A.construct(n, n);
            A.shape_rows(width, pool);
            for (int i = 1; i <= n; ++i) {
                const int w = width[std::size_t(i)];
                ldvector& r = A.row(i);
                ASSERT_EQ(r.count(), w) << i;
                // A row of width 0 is checked for its count alone; its capacity and positions are
                // not read.
                if (w == 0) continue;
                ASSERT_EQ(r.capacity(), w) << i;
                for (int p = 0; p <= w; ++p) {
                    ASSERT_EQ(r.keys()[p], 0) << i << " " << p;
                    ASSERT_EQ(r.values()[p], 0.0) << i << " " << p;
                }
            }
            for (int i = 1; i <= n; ++i)
                for (int p = 0; width[std::size_t(i)] > 0 && p <= width[std::size_t(i)]; ++p) {
                    A.row(i).keys()[p] = -1;
                    A.row(i).values()[p] = 1e300;
                }
            // Releasing after the overwrite lets the next round's storage come from memory that
            // holds nonzero data, so zeros found there must have been written by shape_rows.
            A.release();
        }
}
