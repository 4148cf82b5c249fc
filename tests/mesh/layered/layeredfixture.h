// A small layered domain for the layered mesh tests: n surfaces over the
// unit square plan (joints 1..4 at the corners counter-clockwise from the
// origin, edges 1..4 from joint k to k + 1, one region), each surface a
// tree z - f(x, y), one layer domain per layer, a built domain with one
// brick per layer and one horizontal face per surface, and a structured
// surface mesh per surface lifted onto its surface.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "domain/layered/layerdomain.h"
#include "expr/trees/trees.h"
#include "mesh/layered/layeredmesh.h"
#include "mesh/meshfixtures.h"

namespace layeredfix {

// The run as the layered domain sees it: questions are recorded.
struct recording_host : domain_host {
    std::vector<std::string> asked;
    void pause_quit(const char* message) override { asked.emplace_back(message ? message : ""); }
};

// Trees of the surface definitions.
inline tree* coord(int k) {
    tree* t = trees::make_node(ops::xcoord);
    trees::coord_node(t, k);
    return t;
}
inline tree* num(double v) { return trees::make_constant(v); }
inline tree* add(tree* a, tree* b) { return trees::new_binary(ops::addop, a, b); }
inline tree* sub(tree* a, tree* b) { return trees::new_binary(ops::subop, a, b); }
inline tree* mul(tree* a, tree* b) { return trees::new_binary(ops::mulop, a, b); }
// z - (a + b x + c y).
inline tree* plane(double a, double b, double c) {
    return sub(coord(3), add(num(a), add(mul(num(b), coord(1)), mul(num(c), coord(2)))));
}

// The unit square as a plan domain with one include region.
inline void unit_square(domain& d) {
    d.dimension = 2;
    const int r = d.regions.new_region(includereg, 0, 0);
    const double xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (auto& p : xy) d.joints.new_joint(p[0], p[1]);
    const int loop = d.loops.new_loop();
    for (int k = 1; k <= 4; ++k) {
        const int e = d.edges.new_edge(k, k % 4 + 1);
        ::edges::make_line_params(d.edges[e], d.joints);
        ::edges::bound_edge(d.edges[e], d.joints, d.bounds);
        d.edges[e].side1 = r;
        d.edges[e].regions.append(r);
        d.loops.add_edge(loop, e);
    }
    d.edges.joinings(d.joints);
    for (int j = 1; j <= 4; ++j) d.joints[j].regions.append(r);
    d.regions[r].loops.append(loop);
    d.bound_regions();
    d.bounds.fuzz = 1e-9;
    d.bounds.gridlock = 1e-6;
}

// Marks the nodes of a mesh of the unit square by what they lie on: corner
// joints, edges 1..4, the region inside; fills JOINTNODE and BLIST.
inline void mark_square_nodes(compmesh& m) {
    m.JOINTNODE.resize(4);
    m.JOINTNODE.fill(0);
    const double eps = 1e-12;
    for (int n = 1; n <= m.NODES; ++n) {
        const double x = m.POS[n].x, y = m.POS[n].y;
        const bool x0 = x < eps, x1 = x > 1 - eps, y0 = y < eps, y1 = y > 1 - eps;
        int kind = 0, index = 1;
        if (x0 && y0) kind = 1, index = 1;
        else if (x1 && y0) kind = 1, index = 2;
        else if (x1 && y1) kind = 1, index = 3;
        else if (x0 && y1) kind = 1, index = 4;
        else if (y0) kind = 2, index = 1;
        else if (x1) kind = 2, index = 2;
        else if (y1) kind = 2, index = 3;
        else if (x0) kind = 2, index = 4;
        m.NODEKIND[n] = std::uint8_t(kind);
        m.KINDEX[n] = index;
        if (kind == 1) m.JOINTNODE[index] = n;
    }
    m.edge_blist(m.BLIST);
}

// The layered case.
struct layered {
    recording_host host;
    domainspec spec{nullptr, &host};
    domain built{nullptr, &host};
    std::vector<std::unique_ptr<compmesh>> meshes;
    std::vector<domain_mesh*> table;

    // Surfaces from the trees (bottom first), each meshed by an n x n grid
    // (grids[s - 1]) with spacing 1 / n.
    layered(const std::vector<tree*>& surfaces, const std::vector<int>& grids) {
        const int n = int(surfaces.size());
        spec.dimension = 3;
        spec.bounds.fuzz = 1e-9;
        spec.bounds.gridlock = 1e-6;
        built.dimension = 3;
        spec.edgemap.Resize(n);
        spec.jointmap.Resize(n);
        spec.facemap.Resize(n);
        spec.brickmap.Resize(n);
        for (int s = 1; s <= n; ++s) {
            spec.sheetdefs.append(surfaces[std::size_t(s - 1)]);
            domain& D = spec.surfdomains[spec.surfdomains.new_domain(nullptr, &host)];
            unit_square(D);
            D.sheetno = s;
            domain& L = spec.layerdomains[spec.layerdomains.new_domain(nullptr, &host)];
            if (s < n) unit_square(L);
            spec.edgemap[s].resize(4);
            spec.jointmap[s].resize(4);
            for (int k = 1; k <= 4; ++k) spec.edgemap[s][k] = k, spec.jointmap[s][k] = k;
            spec.facemap[s].resize(1);
            spec.facemap[s][1] = built.faces.new_face(1);
            if (s < n) {
                spec.brickmap[s].resize(1);
                spec.brickmap[s][1] = built.regions.new_region(includereg, 1, s);
            }
        }
        for (int f = 1; f <= built.faces.count; ++f) {
            built.faces[f].region1 = f > 1 ? f - 1 : 0;
            built.faces[f].region2 = f < n ? f : 0;
        }
        spec.built = &built;
        table.assign(std::size_t(n) + 1, nullptr);
        meshes.resize(std::size_t(n) + 1);
        for (int s = 1; s <= n; ++s) {
            auto m = std::make_unique<compmesh>(nullptr, meshbasis::tri3, true, false);
            m->dom = &spec.surfdomains[s];
            m->space_dim = 3;
            const int g = grids[std::size_t(s - 1)];
            fixtures::grid(*m, g);
            mark_square_nodes(*m);
            for (int k = 1; k <= m->NODES; ++k) {
                m->POS[k].z = spec.surface_height(s, 1, m->POS[k].x, m->POS[k].y);
                m->SCALE[k] = 1.0 / g;
            }
            table[std::size_t(s)] = m.get();
            meshes[std::size_t(s)] = std::move(m);
        }
        spec.surfmeshes = table.data();
    }
    ~layered() { spec.surfmeshes = nullptr; spec.built = nullptr; }
    compmesh& mesh(int s) { return *meshes[std::size_t(s)]; }
};

}  // namespace layeredfix
