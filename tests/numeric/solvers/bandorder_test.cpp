// The band ordering of the direct solve: scrambled grids and systems of two
// unknowns a node come back to the band of their grid, disconnected parts
// each keep theirs, and a banded matrix keeps its order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "numeric/dense/bandmx.h"
#include "numeric/solvers/bandorder.h"
#include "numeric/sparse/sparse_fixtures.h"
#include "numeric/sparse/sparsemx.h"

using namespace sparse_fixtures;

namespace {

// Whether the numbering is a permutation and order and position are inverses.
bool is_permutation(const band_order& o, int n) {
    if (o.size() != n) return false;
    std::vector<char> seen(std::size_t(n) + 1, 0);
    for (int p = 1; p <= n; ++p) {
        const int r = o.order[std::size_t(p)];
        if (r < 1 || r > n || seen[std::size_t(r)] || o.position[std::size_t(r)] != p) return false;
        seen[std::size_t(r)] = 1;
    }
    return true;
}

}  // namespace

TEST(BandOrder, ScrambledMatricesComeBackToTheBandOfTheirGrid) {
    struct Case {
        const char* name;
        int kind;    // 0 Poisson grid, 1 convection-diffusion grid, 2 coupled pair, 3 two grids side by side
        int m;       // grid side
        int most;    // the largest half-width accepted
    };
    const Case cases[] = {
        {"Poisson 30 x 30", 0, 30, 31},
        {"convection-diffusion 25 x 25", 1, 25, 26},
        {"coupled pair 20 x 20", 2, 20, 2 * 21 + 1},
        {"two disconnected 15 x 15 grids", 3, 15, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMx A, B;
        if (c.kind == 0) poisson2d(A, c.m);
        else if (c.kind == 1) convdiff2d(A, c.m, 1.5);
        else if (c.kind == 2) coupled_pair(A, c.m, 20.0);
        else {
            SparseMx G;
            poisson2d(G, c.m);
            const int g = G.size();
            A.construct(2 * g, 2 * g);
            for (int i = 1; i <= g; ++i)
                for (int k = 1; k <= G.row(i).count(); ++k) {
                    A.store(i, G.row(i).key(k), G.row(i).value(k));
                    A.store(g + i, g + G.row(i).key(k), G.row(i).value(k));
                }
        }
        scrambled(A, B, 7u + unsigned(c.kind));
        band_order identity;
        identity.identity(B.size());
        ASSERT_GT(ordered_bandwidth(B, identity), 10 * c.most);  // the scrambled band is wide
        band_order o;
        band_ordering(B, o);
        ASSERT_TRUE(is_permutation(o, B.size()));
        EXPECT_LE(ordered_bandwidth(B, o), c.most);
        // The same pattern gives the same numbering.
        band_order again;
        band_ordering(B, again);
        EXPECT_EQ(again.order, o.order);
    }
}

TEST(BandOrder, ABandedMatrixKeepsItsOrder) {
    SparseMx A;
    poisson1d(A, 50);
    band_order o;
    int h = -1;
    narrow_band_ordering(A, o, h);
    EXPECT_EQ(h, 1);
    for (int i = 1; i <= 50; ++i) EXPECT_EQ(o.order[std::size_t(i)], i);
    // A matrix of one row, and one without off-diagonal entries.
    SparseMx D;
    diagonal(D, 1);
    narrow_band_ordering(D, o, h);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(o.size(), 1);
    diagonal(D, 5);
    band_ordering(D, o);
    EXPECT_TRUE(is_permutation(o, 5));
}

TEST(BandOrder, NodesKeepTheirRowsTogetherInTheBandOrder) {
    // The coupled pair (two unknowns a node) with its nodes scrambled, each
    // node's rows kept side by side, and two rows of a global after them.
    // The middle node's first unknown has a fixed value: its row and column hold only
    // the diagonal, so the row stands alone in the pattern.
    const int m = 20, nodes = m * m, n = 2 * nodes + 2;
    SparseMx P;
    coupled_pair(P, m, 20.0);
    std::vector<int> node_at(std::size_t(nodes) + 1);
    std::iota(node_at.begin(), node_at.end(), 0);
    std::mt19937 rng(11u);
    std::shuffle(node_at.begin() + 1, node_at.end(), rng);
    auto row_of = [&](int r) { return 2 * node_at[std::size_t((r + 1) / 2)] - (r % 2); };
    SparseMx A;
    A.construct(n, n);
    for (int i = 1; i <= 2 * nodes; ++i)
        for (int k = 1; k <= P.row(i).count(); ++k) {
            const int j = P.row(i).key(k);
            if ((i == 379 || j == 379) && i != j) continue;
            A.store(row_of(i), row_of(j), P.row(i).value(k));
        }
    for (int g = n - 1; g <= n; ++g) {  // a global coupled to the first node
        A.store(g, g, 1.0), A.store(g, 1, 0.5), A.store(1, g, 0.5);
    }
    band_order o;
    band_ordering(A, o);
    const int scalar = ordered_bandwidth(A, o);
    group_by_nodes(A, o, 2 * nodes, 2);
    ASSERT_TRUE(is_permutation(o, n));
    for (int r = 1; r <= 2 * nodes; r += 2) EXPECT_EQ(o.position[std::size_t(r) + 1], o.position[std::size_t(r)] + 1);
    EXPECT_LE(ordered_bandwidth(A, o), scalar + 4);
    // The copy in that order holds A's entries at their new places, columns ascending.
    SparseMx B;
    permuted_copy(A, o, B);
    ASSERT_EQ(B.size(), n);
    for (int i = 1; i <= n; ++i) {
        const int p = o.position[std::size_t(i)];
        EXPECT_EQ(B.row(p).count(), A.row(i).count());
        for (int k = 1; k <= A.row(i).count(); ++k)
            EXPECT_EQ(B.get(p, o.position[std::size_t(A.row(i).key(k))]), A.row(i).value(k));
        for (int k = 2; k <= B.row(p).count(); ++k) EXPECT_LT(B.row(p).key(k - 1), B.row(p).key(k));
    }
}
