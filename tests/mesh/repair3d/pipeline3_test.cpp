// A cylinder through the three-dimensional steps in the order a run takes
// them: the front fills it, the repair scans it, finishing raises it to
// tet10 with its wall nodes on the cylinder and its rim nodes on their arcs
// (the fill tells face, rim and joint nodes apart), and linearisation cuts it for
// plots.  Every step keeps every cell positive, the faces linked and the
// volume the shell encloses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"

#include "domain/domain.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/evalpoint.h"
#include "expr/eval/treeval.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treedif.h"
#include "expr/trees/trees.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/model/finish3.h"
#include "tests/mesh/evalhost.h"
#include "mesh/model/linearise.h"
#include "mesh/repair3d/repair3.h"
#include "tests/mesh/front3d/shells3.h"
#include "tests/mesh/tetmesh.h"

namespace {

struct quiet_host : front3_host {
    std::string said;
    bool relax() const override { return true; }
    void pause_quit(const char* message) override { said += message; }
};

using evalhost::context_host;
using evalhost::coordinate;

double least_volume(const coremesh& m) {
    double v = 1e300;
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) v = std::min(v, m.cell_volume(c));
    return v;
}

}  // namespace

TEST(Pipeline3, CylinderFilledRepairedRaisedAndCut) {
    const double r = 1, H = 1;
    const shell3 s = shells::cylinder(r, H, 12, 3, 3);
    // The domain: faces 1 and 2 the caps (flat), 3 the wall x^2 + y^2 = r^2;
    // each rim three arcs between joints at 0, 120 and 240 degrees.
    context_host host;
    domain d(nullptr, &host);
    for (int f = 1; f <= 3; ++f) {
        d.faces.new_face(1);
        d.faces[f].region1 = 1;
        d.faces[f].straight = f < 3;
        d.faces[f].curved = f == 3;
    }
    int rim_joint[2][3], rim_edge[2][3];
    for (int cap = 0; cap < 2; ++cap) {
        for (int k = 0; k < 3; ++k) {
            const double t = 2 * M_PI * k / 3;
            rim_joint[cap][k] = d.joints.new_joint(dpoint3{r * std::cos(t), r * std::sin(t), cap * H});
            d.joints[rim_joint[cap][k]].faces.append2(1 + cap, 3);
        }
        for (int k = 0; k < 3; ++k) {
            const int e = d.edges.new_edge(rim_joint[cap][k], rim_joint[cap][(k + 1) % 3]);
            arcblock& arc = d.edges[e].arc;
            d.edges[e].shape = shape_arc;
            arc.tcos = 1;
            arc.a = arc.b = r;
            arc.ang = 2 * M_PI * k / 3;
            arc.dang = 2 * M_PI / 3;
            d.edges[e].faces.append2(1 + cap, 3);
            d.joints[rim_joint[cap][k]].edges.enlist(e);
            d.joints[rim_joint[cap][(k + 1) % 3]].edges.enlist(e);
            rim_edge[cap][k] = e;
        }
    }
    tree* x = coordinate(1);
    tree* y = coordinate(2);
    d.faces[3].function = trees::new_binary(
        ops::subop,
        trees::new_binary(ops::addop, trees::new_binary(ops::mulop, x, trees::copy_tree(x)),
                          trees::new_binary(ops::mulop, y, trees::copy_tree(y))),
        trees::make_constant(r * r));
    modifier mod;
    mod.setup(nullptr, 0, 0);
    d.faces[3].gradient = treedif::gradient3(mod, d.faces[3].function);

    quiet_host fh;
    compmesh m(nullptr, meshbasis::tet4, true, false);
    m.dom = &d;
    ASSERT_TRUE(fill_shell3(&fh, s, m, 1e36)) << fh.stop_reason;
    const double enclosed = tetmesh::enclosed_volume(m);
    ASSERT_GT(least_volume(m), 0);
    // The shell's nodes carry what they lie on: a cap or the wall (face
    // nodes), a rim (edge nodes of the arc they lie on) or a rim joint.
    int rim_nodes = 0, joint_nodes = 0;
    for (int n = 1; n < int(s.nodes.size()); ++n) {
        const dpoint3& p = m.POS[n];
        const bool wall = std::abs(std::hypot(p.x, p.y) - r) < 1e-9;
        const bool cap = p.z < 1e-9 || p.z > H - 1e-9;
        const int top = p.z > H / 2;
        SCOPED_TRACE("node " + std::to_string(n));
        if (wall && cap) {
            double t = std::atan2(p.y, p.x);
            if (t < 0) t += 2 * M_PI;
            const double k = t / (2 * M_PI / 3);
            if (std::abs(k - std::round(k)) < 1e-9) {
                ++joint_nodes;
                EXPECT_EQ(m.NODEKIND[n], 1);
                EXPECT_EQ(m.KINDEX[n], rim_joint[top][int(std::lround(k)) % 3]);
            } else {
                ++rim_nodes;
                EXPECT_EQ(m.NODEKIND[n], 2);
                EXPECT_EQ(m.KINDEX[n], rim_edge[top][int(k)]);
            }
        } else {
            EXPECT_EQ(m.NODEKIND[n], 3);
            EXPECT_EQ(m.KINDEX[n], wall ? 3 : 1 + top);
        }
    }
    EXPECT_EQ(joint_nodes, 6);
    EXPECT_EQ(rim_nodes, 18);

    compmesh3::scan_flat_cells(m, 0);
    m.DONEPAIR1.set_count(0);
    m.DONEPAIR2.set_count(0);
    compmesh3::scan_legs3(m, 1.5, 0);
    EXPECT_GT(least_volume(m), 0);
    EXPECT_NEAR(tetmesh::total_volume(m), enclosed, 1e-12);
    EXPECT_EQ(tetmesh::link_fault(m), "");
    EXPECT_EQ(tetmesh::nodecell_fault(m), "");

    m.curved = 1;
    const int vertices = m.NODES;
    compmesh3::midsides3(m, meshbasis::tet10);
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) compmesh3::cell_xbasis(m, c);
    int on_wall = 0;
    for (int n = vertices + 1; n <= m.NODES; ++n) {
        if (m.NODEKIND[n] != 3 || m.KINDEX[n] != 3) continue;
        ++on_wall;
        EXPECT_NEAR(std::hypot(m.POS[n].x, m.POS[n].y), r, 1e-7) << n;
    }
    EXPECT_GT(on_wall, 12);
    // The rims' edge nodes lie on their arcs.
    int on_rim = 0;
    for (int n = vertices + 1; n <= m.NODES; ++n) {
        if (m.NODEKIND[n] != 2) continue;
        ++on_rim;
        EXPECT_NEAR(std::hypot(m.POS[n].x, m.POS[n].y), r, 1e-7) << n;
    }
    EXPECT_EQ(on_rim, 24);
    EXPECT_EQ(tetmesh::nodecell_fault(m), "");

    int cells = 0;
    for (int c = 1; c <= m.NCELLS; ++c) cells += m.cell_live(c);
    linearise::linearize(m);
    EXPECT_EQ(m.NCELLS, 8 * cells);
    EXPECT_GT(least_volume(m), 0);
    EXPECT_EQ(tetmesh::link_fault(m), "");
    EXPECT_EQ(tetmesh::nodecell_fault(m), "");
    // The cut mesh fills what its outer faces enclose, now bowed out onto the wall.
    EXPECT_NEAR(tetmesh::total_volume(m), tetmesh::enclosed_volume(m), 1e-12);
    EXPECT_GT(tetmesh::total_volume(m), enclosed);
    EXPECT_LT(tetmesh::total_volume(m), M_PI * r * r * H);
}

TEST(Pipeline3, RelaxationHooksReportTheirTimeUnderGrid3) {
    // The relaxation and repair after the front print their processor time
    // to the log under "GRID3" alone.
    struct timed_host : quiet_host {
        bool grid3 = false;
        bool debug_grid3() const override { return grid3; }
    };
    for (bool grid3 : {false, true}) {
        SCOPED_TRACE(grid3 ? "GRID3" : "quiet");
        timed_host h;
        h.grid3 = grid3;
        std::FILE* log = std::tmpfile();
        ASSERT_NE(log, nullptr);
        FILE* const was = current_context()->log_stream;
        current_context()->log_stream = log;
        compmesh m(nullptr, meshbasis::tet4, true, false);
        const bool ok = fill_shell3(&h, shells::cube(4), m, 1e36);
        current_context()->log_stream = was;
        EXPECT_TRUE(ok) << h.said;
        std::rewind(log);
        std::string text;
        char line[256];
        while (std::fgets(line, sizeof line, log)) text += line;
        std::fclose(log);
        const size_t at = text.find("RELAX_HOOKS3 TIME = ");
        EXPECT_EQ(at != std::string::npos, grid3) << text;
        if (at != std::string::npos) {
            int ms = -1;
            char unit[8] = {};
            EXPECT_EQ(std::sscanf(text.c_str() + at, "RELAX_HOOKS3 TIME = %d %7s", &ms, unit), 2);
            EXPECT_GE(ms, 0);
            EXPECT_STREQ(unit, "MS");
        }
    }
}
