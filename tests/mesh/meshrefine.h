// Helpers of the refinement, smoothing and linearisation tests: a check that
// a triangle mesh is conforming (neighbours reciprocal across shared sides,
// node-cell lists exactly the cells holding each node, higher-order side
// nodes shared by both cells of a side), the signed area of a cell and the
// total area, and the boundary sides as the cells' flags show them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "domain/domain.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh.h"

namespace refinetest {

// A run with a basis and a count of fault questions.
class test_run : public mesh_run {
public:
    meshbasis::selector basis = meshbasis::tri3;
    int questions = 0;
    int pause_quit(const char*) override {
        ++questions;
        return 0;
    }
    meshbasis::selector basis_code() const override { return basis; }
};

// A plane domain with its mesh; edges get spacing samples of size h.
struct plane_run {
    domain d;
    test_run run;
    std::unique_ptr<compmesh> mesh;
    double h = 0.1;

    int joint(double x, double y) { return d.joints.joint_at2(x, y, d.bounds); }
    int polygon(const std::vector<dpoint>& pts) {
        int loop = d.loops.new_loop();
        std::vector<int> j;
        for (dpoint p : pts) j.push_back(joint(p.x, p.y));
        for (size_t k = 0; k < j.size(); ++k)
            d.loops.add_edge(loop, d.edges.make_line_edge(d.joints, j[k], j[(k + 1) % j.size()], d.bounds));
        return loop;
    }
    int disk(double r) {
        int j[4] = {joint(r, 0), joint(0, r), joint(-r, 0), joint(0, -r)};
        int loop = d.loops.new_loop();
        textloc at;
        for (int k = 0; k < 4; ++k)
            d.loops.add_edge(loop, d.edges.make_arc_edge(d.joints, j[k], j[(k + 1) % 4], 0, 1, {0, 0}, 0, 0,
                                                         d.bounds, at));
        return loop;
    }
    int region(const std::vector<int>& loops) {
        int r = d.regions.new_region(includereg, 0, 1);
        for (int l : loops) d.regions[r].loops.append(l);
        return r;
    }
    dpoint3 at(const edgerec& E, double s) {
        dpoint p = edges::move_dist(E, d.joints, s);
        return {p.x, p.y, 0};
    }
    // Sides, samples and joints as the domain build leaves them; the mesh of basis tri3.
    void prepare() {
        d.maxsize = h;
        d.dimension = 2;
        d.bound_regions();
        for (int j = 1; j <= d.joints.count; ++j) {
            d.joints[j].live = 1;
            d.joints[j].size = h;
        }
        for (int e = 1; e <= d.edges.count; ++e) {
            edgerec& E = d.edges[e];
            double len = E.shape == 0 ? std::hypot(d.joints[E.joint2].x - d.joints[E.joint1].x,
                                                   d.joints[E.joint2].y - d.joints[E.joint1].y)
                                      : std::fabs(E.arc.dang) * E.arc.a;
            E.length = len;
            E.fpoints.create(2);
            E.fspacing.create(2);
            E.fdistance.create(2);
            E.fpoints[1] = at(E, 0);
            E.fpoints[2] = at(E, len);
            E.fspacing[1] = E.fspacing[2] = h;
            E.fdistance[1] = 0;
            E.fdistance[2] = len;
            dpoint3 M = at(E, len / 2), t = at(E, len / 2 + 1e-6) - at(E, len / 2 - 1e-6);
            double eps = 1e-4 * h / norm(t);
            E.side1 = d.find_region(dpoint{M.x - eps * t.y, M.y + eps * t.x});
            E.side2 = d.find_region(dpoint{M.x + eps * t.y, M.y - eps * t.x});
            for (int j : {E.joint1, E.joint2})
                if (!d.joints[j].edges.find(e)) d.joints[j].edges.insert_sorted(e);
            E.regions.set_count(0);
            if (E.side1) E.regions.append(E.side1);
            if (E.side2 && E.side2 != E.side1) E.regions.append(E.side2);
        }
        mesh = std::make_unique<compmesh>(&run, meshbasis::tri3, true, false);
        mesh->dom = &d;
        mesh->curved = 1;
        mesh->space_dim = 2;
    }
};

inline double signed_area(const coremesh& m, int c) {
    const dpoint3& A = m.POS[m.NODIX(c, 1)];
    const dpoint3& B = m.POS[m.NODIX(c, 2)];
    const dpoint3& C = m.POS[m.NODIX(c, 3)];
    return 0.5 * ((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x));
}

inline double total_area(const coremesh& m) {
    double a = 0;
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) a += signed_area(m, c);
    return a;
}

// The length of the boundary sides (positive boundary id) of the live
// triangles flagged as having one: what a walk over the boundary sees.
inline double flagged_boundary_length(const coremesh& m) {
    double l = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c) || !(m.CELLFLAGS[c] & cell_bc_side)) continue;
        for (int k = 1; k <= 3; ++k)
            if (m.BDID(c, k) > 0) l += norm(m.POS[m.NODIX(c, (k + 1) % 3 + 1)] - m.POS[m.NODIX(c, k % 3 + 1)]);
    }
    return l;
}

// The first live triangle whose boundary-side flag disagrees with its boundary ids, "" when none.
inline std::string boundary_flag_fault(const coremesh& m) {
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        const bool ids = m.BDID(c, 1) > 0 || m.BDID(c, 2) > 0 || m.BDID(c, 3) > 0;
        if (ids != ((m.CELLFLAGS[c] & cell_bc_side) != 0))
            return "cell " + std::to_string(c) + (ids ? " has a boundary side but no flag" : " is flagged without one");
    }
    return "";
}

// The first conformity fault of a live triangle mesh, "" when none.
inline std::string conformity_fault(const coremesh& m) {
    const int np = m.nodes_per_cell;
    const int per = np == 6 ? 1 : np == 9 ? 2 : 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        if (signed_area(m, c) <= 0) return "cell " + std::to_string(c) + " not positive";
        for (int k = 1; k <= np; ++k) {
            int n = m.NODIX(c, k);
            if (!m.node_live(n)) return "cell " + std::to_string(c) + " holds a dead node";
            if (!m.in_nodecells(n, c)) return "node " + std::to_string(n) + " misses cell " + std::to_string(c);
        }
        for (int k = 1; k <= 3; ++k) {
            const int a = m.NODIX(c, k % 3 + 1), b = m.NODIX(c, (k + 1) % 3 + 1);
            const int nb = m.NABOR(c, k);
            if (nb < 0) continue;
            if (nb == 0) {
                // An open side has no other cell on both its ends.
                lvector l;
                if (m.common_cells(l, a, b) != 1) return "open side of cell " + std::to_string(c) + " is shared";
                continue;
            }
            if (!m.cell_live(nb)) return "cell " + std::to_string(c) + " lists a dead neighbour";
            const int j = m.nabor_index(nb, c);
            if (j == 0) return "neighbours " + std::to_string(c) + ", " + std::to_string(nb) + " not reciprocal";
            const int a2 = m.NODIX(nb, j % 3 + 1), b2 = m.NODIX(nb, (j + 1) % 3 + 1);
            if (a2 != b || b2 != a) return "cells " + std::to_string(c) + ", " + std::to_string(nb) + " side differs";
            for (int t = 1; t <= per; ++t)
                if (m.NODIX(c, 3 + k + 3 * (t - 1)) != m.NODIX(nb, 3 + j + 3 * (per - t)))
                    return "side nodes of " + std::to_string(c) + ", " + std::to_string(nb) + " differ";
        }
    }
    for (int n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const lvector& l = m.NODECELLS[n];
        std::set<int> seen;
        for (int i = 1; i <= l.count(); ++i) {
            const int c = l[i];
            if (!seen.insert(c).second) return "node " + std::to_string(n) + " lists a cell twice";
            if (!m.cell_live(c) || m.vertex_index(c, n) == 0)
                return "node " + std::to_string(n) + " lists cell " + std::to_string(c) + " not holding it";
        }
    }
    return "";
}

}  // namespace refinetest
