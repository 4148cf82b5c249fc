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
