// A small plot set-up for the plot-data and drawing tests: a structured
// computational mesh of the unit square (or the eight-triangle fan), its
// validated plot geometry, the evaluation records a run would lend the
// plots, and a plot record with a styled canvas.
#pragma once

#include <memory>

#include "../expr/treehelp.h"
#include "../mesh/meshfixtures.h"
#include "drawing/plotstyle.h"
#include "expr/eval/treeval.h"
#include "expr/trees/treevector.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "mesh/model/compmesh.h"
#include "plots/meshes/plotmesh.h"
#include "plots/plotbase.h"
#include "plots/plotrec.h"

namespace plotfixture {

// The run's side of a plot: mesh, evaluation records and a geometry.
struct setup {
    compmesh mesh{nullptr, meshbasis::tri3, true, false};
    evalcontext ctx;
    fem::element elem;
    fem::localize point;
    plot_context pc;
    plotbase geom;
    plotstyle style;
    plotrec rec;

    // An n x n square grid of the unit square; material m(x, y) per cell centre when given.
    explicit setup(int n, int (*material)(double, double) = nullptr, int npoints = 10, bool split = false) {
        fixtures::grid(mesh, n);
        fixtures::mark_boundary(mesh);
        if (material)
            for (int c = 1; c <= mesh.NCELLS; ++c) {
                dpoint3 g = mesh.cell_center(c, meshbasis::tri3);
                mesh.CELLREG[c] = mesh.CELLMAT[c] = material(g.x, g.y);
            }
        finish(npoints, split);
    }
    // The fan of eight triangles around the origin (one region).
    explicit setup(void (*build)(coremesh&), int npoints = 10) {
        build(mesh);
        finish(npoints, false);
    }
    void finish(int npoints, bool split) {
        treeval::bind_context(ctx, nullptr, nullptr);
        elem.setup(meshbasis::tri3);
        pc.ctx = &ctx;
        pc.elem = &elem;
        pc.point = &point;
        pc.quiet = 1;
        geom.init(1, npoints, split ? 1 : 0, textloc{});
        style.init(0);
        rec.canvas.setstyle(&style);
    }
    // Validates the plot mesh; true when it has nodes.
    bool validate() { return geom.validate_plot_mesh(mesh, pc) == 1; }
    plotmesh& pm() { return *geom.pmesh; }
};

// A per-region vector of one tree (regions 1..n share copies of it); owns the trees.
struct region_trees {
    treevector v;
    region_trees(tree* t, int regions = 1) {
        for (int r = 1; r <= regions; ++r) v.append(r == 1 ? t : trees::copy_tree(t));
    }
    region_trees(std::initializer_list<tree*> per_region) {
        for (tree* t : per_region) v.append(t);
    }
    ~region_trees() { v.release(true); }
};

inline tree* x() { return testtrees::coord(1); }
inline tree* y() { return testtrees::coord(2); }
inline tree* num(double v) { return testtrees::num(v); }
inline tree* add(tree* a, tree* b) { return testtrees::op2(ops::addop, a, b); }
inline tree* sub(tree* a, tree* b) { return testtrees::op2(ops::subop, a, b); }
inline tree* mul(tree* a, tree* b) { return testtrees::op2(ops::mulop, a, b); }

}  // namespace plotfixture
