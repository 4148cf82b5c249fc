// A cylinder through the three-dimensional steps in the order a run takes
// them: the front fills it, the repair scans it, finishing raises it to
// tet10 with its wall nodes on the cylinder, and linearisation cuts it for
// plots.  Every step keeps every cell positive, the faces linked and the
// volume the shell encloses.
#include <gtest/gtest.h>

#include <cmath>

#include "domain/domain.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/evalpoint.h"
#include "expr/eval/treeval.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treedif.h"
#include "expr/trees/trees.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/model/finish3.h"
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

struct context_host : domain_host {
    evalcontext ctx;
    element cell;
    localize point;
    context_host() {
        treeval::bind_context(ctx, nullptr, nullptr);
        ctx.cell = &cell;
        ctx.point = &point;
    }
    evalcontext* eval_context() override { return &ctx; }
};

tree* coordinate(int k) {
    tree* t = trees::make_node(k == 1 ? ops::xcoord : ops::ycoord);
    trees::coord_node(t, k);
    return t;
}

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
    quiet_host fh;
    compmesh m(nullptr, meshbasis::tet4, true, false);
    ASSERT_TRUE(fill_shell3(&fh, s, m, 1e36)) << fh.stop_reason;
    const double enclosed = tetmesh::enclosed_volume(m);
    ASSERT_GT(least_volume(m), 0);

    compmesh3::scan_flat_cells(m, 0);
    m.DONEPAIR1.set_count(0);
    m.DONEPAIR2.set_count(0);
    compmesh3::scan_legs3(m, 1.5, 0);
    EXPECT_GT(least_volume(m), 0);
    EXPECT_NEAR(tetmesh::total_volume(m), enclosed, 1e-12);
    EXPECT_EQ(tetmesh::link_fault(m), "");
    EXPECT_EQ(tetmesh::nodecell_fault(m), "");

    // The domain: faces 1 and 2 the caps (flat), 3 the wall x^2 + y^2 = r^2.
    context_host host;
    domain d(nullptr, &host);
    for (int f = 1; f <= 3; ++f) {
        d.faces.new_face(1);
        d.faces[f].region1 = 1;
        d.faces[f].straight = f < 3;
        d.faces[f].curved = f == 3;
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
    m.dom = &d;
    m.curved = 1;
    // The wall's own nodes are face nodes of the wall; the rims stay as
    // the front left them (on the boundary, no entity).
    for (int n = 1; n <= m.NODES; ++n) {
        const dpoint3& p = m.POS[n];
        if (m.NODEKIND[n] != 3) continue;
        const bool wall = std::abs(std::hypot(p.x, p.y) - r) < 1e-9;
        const bool cap = p.z < 1e-9 || p.z > H - 1e-9;
        if (wall && !cap) m.KINDEX[n] = 3;
        else if (cap && !wall) m.KINDEX[n] = p.z < 1e-9 ? 1 : 2;
    }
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
