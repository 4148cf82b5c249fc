// The three-dimensional front's vertex grid on shells whose cells grow far
// beyond the spacing of their walls (a large GROW3): the boxes grow with the
// spacing, so that no cell is made across a front face the grid did not
// gather.  A filled mesh holds exactly the shell's volume with every cell
// positive and every inner face shared by two cells; a front that does not
// close says so and has still made no cell over another.
#include <gtest/gtest.h>

#include <string>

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
