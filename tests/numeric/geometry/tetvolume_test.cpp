// The signed tetrahedron volume: known volumes, the sign under every
// reordering of the corners, and flat corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "numeric/geometry/tetvolume.h"

TEST(TetVolume, KnownVolumes) {
    struct Case {
        const char* name;
        dpoint3 a, b, c, d;
        double volume6;  // six times the signed volume
    };
    const double r = 1 / std::sqrt(2.0);
    const Case cases[] = {
        {"unit corner", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1},
        {"unit corner, d below", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, -1},
        {"scaled corner", {0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 4}, 24},
        {"shifted far from the origin", {1e6, 1e6, 1e6}, {1e6 + 1, 1e6, 1e6}, {1e6, 1e6 + 1, 1e6},
         {1e6, 1e6, 1e6 + 1}, 1},
        // A regular tetrahedron of edge 2 (alternate corners of a cube of
        // side sqrt 2): volume 2 sqrt 2 / 3.
        {"regular", {r, r, r}, {r, -r, -r}, {-r, r, -r}, {-r, -r, r}, -4 * std::sqrt(2.0)},
        // Apex over the base's plane at height 5: six times volume = base area x 2 x height.
        {"sheared apex", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {7, -3, 5}, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_NEAR(tet_volume6(k.a, k.b, k.c, k.d), k.volume6, 1e-12 * std::fabs(k.volume6));
    }
}

TEST(TetVolume, SignFollowsThePermutation) {
    // An even permutation of the corners keeps the sign, an odd one flips
    // it; the magnitude stays the same to rounding.
    const std::array<dpoint3, 4> x = {dpoint3{0.1, 0.2, 0.3}, dpoint3{1.3, 0.1, -0.2}, dpoint3{0.2, 1.1, 0.4},
                                      dpoint3{0.3, 0.4, 1.7}};
    const double v = tet_volume6(x[0], x[1], x[2], x[3]);
    ASSERT_GT(v, 0);
    std::array<int, 4> p = {0, 1, 2, 3};
    do {
        int inversions = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j) inversions += p[i] > p[j];
        const double w = tet_volume6(x[size_t(p[0])], x[size_t(p[1])], x[size_t(p[2])], x[size_t(p[3])]);
        SCOPED_TRACE(testing::Message() << p[0] << p[1] << p[2] << p[3]);
        EXPECT_NEAR(w, inversions % 2 == 0 ? v : -v, 1e-14);
    } while (std::next_permutation(p.begin(), p.end()));
}

TEST(TetVolume, FlatCornersGiveZero) {
    struct Case {
        const char* name;
        dpoint3 a, b, c, d;
    };
    const Case cases[] = {
        {"four in a plane", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.4, 0}},
        {"three in a line", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 1}},
        {"two the same", {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}},
        {"all the same", {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(tet_volume6(k.a, k.b, k.c, k.d), 0);
    }
}
