// The three-dimensional front's vertex grid on shells whose cells grow far
// beyond the spacing of their walls (a large GROW3): the boxes grow with the
// spacing, so that no cell is made across a front face the grid did not
// gather.  A filled mesh holds exactly the shell's volume with every cell
// positive and every inner face shared by two cells; a front that does not
// close says so and has still made no cell over another.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "tests/mesh/front3d/shells3.h"

namespace {

struct graded_host : front3_host {
    double grow = 0.25;
    std::string said;
    double grow3() const override { return grow; }
    bool relax() const override { return false; }
    void pause_quit(const char* message) override { said += message; }
};

}  // namespace

TEST(FrontGrid3, SteeplyGradedCubesMakeNoCellOverAnother) {
    struct graded_case {
        int n;
        double grow;
        bool fills;  // the front closes
    };
    // Cells at the centre of some 15 and 30 wall spacings; both overlapped
    // (volumes 1.0055 and 1.027) while the boxes kept the walls' size.
    for (const graded_case& g : {graded_case{30, 1.0, true}, graded_case{30, 2.0, false}}) {
        SCOPED_TRACE(std::to_string(g.n) + " grow " + std::to_string(g.grow));
        const shell3 s = shells::cube(g.n);
        graded_host host;
        host.grow = g.grow;
        compmesh m(nullptr, meshbasis::tet4, true, false);
        const bool ok = fill_shell3(&host, s, m, 1e36);
        const shells::report r = shells::check(m, s);
        EXPECT_GT(r.min_volume, 0);
        EXPECT_LE(r.volume, 1.0 + 1e-9);
        if (g.fills) {
            EXPECT_TRUE(ok) << host.said;
            EXPECT_NEAR(r.volume, 1.0, 1e-9);
            EXPECT_TRUE(r.boundary_exact);
            EXPECT_EQ(r.bad_faces, 0);
        } else if (!ok) {
            EXPECT_FALSE(host.said.empty());
        }
    }
}

// The dense box lists: every key of the layout addresses a list of its own
// (by key, by indices and down its column of boxes), keys of an earlier,
// larger layout find none, the listed keys come in
// increasing order, and a renumbering keeps each box's order.
TEST(FrontGrid3, BoxListsAddressOneListPerKey) {
    vertex_boxes b;
    EXPECT_TRUE(b.empty());
    b.lay_out(3, 4, 5);
    auto key = [](int i, int j, int k) { return std::uint32_t(i) | std::uint32_t(j) << 8 | std::uint32_t(k) << 16; };
    int entry = 0;
    for (int k = 1; k <= 5; ++k)
        for (int j = 1; j <= 4; ++j)
            for (int i = 1; i <= 3; ++i) b[key(i, j, k)].push_back(++entry);
    entry = 0;
    for (int k = 1; k <= 5; ++k)
        for (int j = 1; j <= 4; ++j)
            for (int i = 1; i <= 3; ++i) {
                ++entry;
                ASSERT_EQ(b[key(i, j, k)].size(), 1u);
                EXPECT_EQ(b[key(i, j, k)][0], entry);
                EXPECT_EQ(b.at(i, j, k), b.find(key(i, j, k)));
                EXPECT_EQ(b.at(i, j, k), b.column(i, j) + size_t(k - 1) * b.layer_step());
            }
    for (auto k : {key(4, 1, 1), key(1, 5, 1), key(1, 1, 6), key(0, 1, 1), key(50, 50, 50)}) EXPECT_EQ(b.find(k), nullptr);
    EXPECT_EQ(b.at(0, 1, 1), nullptr);
    const auto keys = b.keys();
    ASSERT_EQ(keys.size(), 60u);
    for (size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1], keys[i]);
    // Entries 1..60 renumbered backwards, every third dropped.
    b[key(2, 2, 2)] = {5, 3, 7, 12, 1};
    std::vector<int> map(61, 0);
    for (int e = 1; e <= 60; ++e) map[size_t(e)] = e % 3 == 0 ? 0 : 61 - e;
    b.renumber(map);
    EXPECT_EQ(b[key(2, 2, 2)], (std::vector<int>{56, 54, 60}));
    EXPECT_TRUE(b[key(3, 1, 1)].empty());  // entry 3
    EXPECT_EQ(b[key(1, 1, 1)], std::vector<int>{60});
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.at(1, 1, 1), nullptr);
}
