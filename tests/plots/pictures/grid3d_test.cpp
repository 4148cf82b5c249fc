// GRID(f, g, h) surfaces: the visible surface of a tetrahedral mesh with its
// nodes moved to (f, g, h) has the area of the mapped boundary; a region
// list shows that region's boundary; a selection that hides every face
// draws nothing; a turn redraws the kept surface through the new view
// without evaluating.
#include <gtest/gtest.h>

#include <cmath>

#include "drawrecords.h"
#include "expr/eval/treeval.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "mesh/model/compmesh.h"
#include "plots/pictures/grid3d.h"
#include "tests/expr/treehelp.h"
#include "tests/plots/meshes/cubemesh.h"

namespace {

double area(const surfplot& s) {
    double a = 0;
    for (int f = 1; f <= s.faces.count(); ++f) {
        const lpoint3& t = s.faces[f];
        a += 0.5 * norm(cross(s.vertices[t.y] - s.vertices[t.x], s.vertices[t.z] - s.vertices[t.x]));
    }
    return a;
}

struct grid3 {
    compmesh mesh{nullptr, meshbasis::tet4, true, false};
    evalcontext ctx;
    fem::element elem;
    fem::localize point;
    plot_context pc;
    plotbase geom;
    plotstyle style;
    plotrec rec;
    treevector f[3];
    grid3() {
        cubemesh::build(mesh, 3, [](double x, double, double) { return x < 2.0 / 3 ? 1 : 2; });
        treeval::bind_context(ctx, nullptr, nullptr);
        pc.ctx = &ctx, pc.elem = &elem, pc.point = &point;
        geom.init(1, 0, 0, textloc{});
        style.init(0);
        rec.canvas.setstyle(&style);
        rec.paint = 1;
    }
    ~grid3() {
        for (auto& v : f) v.release(true);
    }
    // Coordinate function k (0..2) for both regions.
    void give(int k, tree* (*make)()) {
        for (int r = 1; r <= 2; ++r) f[k].append(make());
    }
    bool draw() {
        const treevector* c[3] = {&f[0], &f[1], &f[2]};
        const char* names[3] = {"x", "y", "z"};
        return doplot3::grid3_surface(mesh, rec, geom, pc, c, names);
    }
};

}  // namespace

TEST(Grid3Surface, TheMappedBoundaryHasItsArea) {
    struct Case {
        const char* what;
        tree* (*fx)();
        std::vector<int> regions;
        double area;
    };
    const Case cases[] = {
        {"(x, y, z)", [] { return testtrees::coord(1); }, {}, 6},
        {"(2x, y, z): a 2 x 1 x 1 box", [] { return testtrees::mul(testtrees::num(2), testtrees::coord(1)); }, {}, 10},
        {"region 2 only: a 1/3 x 1 x 1 box", [] { return testtrees::coord(1); }, {2}, 2 * (1.0 / 3 + 1.0 / 3 + 1)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        grid3 g;
        g.give(0, k.fx);
        g.give(1, [] { return testtrees::coord(2); });
        g.give(2, [] { return testtrees::coord(3); });
        for (int r : k.regions) g.geom.OnRegion.append(r);
        ASSERT_TRUE(g.draw());
        ASSERT_TRUE(g.rec.surface);
        EXPECT_NEAR(area(*g.rec.surface), k.area, 1e-12);
        EXPECT_GT(drawrecords::count(drawrecords::read(g.rec.canvas, 1), dl::polyfill), 0);
    }
}

TEST(Grid3Surface, AHiddenSelectionDrawsNothingAndATurnNeedsNoEvaluation) {
    grid3 g;
    for (int k = 0; k < 3; ++k) g.give(k, [] { return testtrees::coord(1); });
    g.geom.OnRegion.append(7);
    EXPECT_FALSE(g.draw());
    g.geom.OnRegion.resize(0);
    ASSERT_TRUE(g.draw());
    drawrecords::read(g.rec.canvas, 1);
    // The trees go (a turn must not evaluate them) and the view turns.
    for (auto& v : g.f) v.release(true);
    g.rec.view.setangles(3, 20, 30);
    ASSERT_TRUE(doplot3::redraw_grid3(g.rec, g.geom));
    EXPECT_GT(drawrecords::count(drawrecords::read(g.rec.canvas, 1), dl::polyfill), 0);
}
