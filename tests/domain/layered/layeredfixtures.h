// Layered domain descriptions for the tests of the layered build, made as
// the reader leaves them: a plan of rectangular blocks, surfaces z = f(x, y)
// held as trees z - f, every region present in every layer and on every
// surface, and the per-layer and per-surface tables sized to the surfaces.
#pragma once

#include <initializer_list>

#include "domain/layered/layerdomain.h"
#include "expr/trees/trees.h"

namespace layeredtest {

inline tree* zleaf() {
    tree* z = trees::make_node(ops::zcoord, 0);
    trees::coord_node(z, 3);
    return z;
}
inline tree* xleaf() {
    tree* x = trees::make_node(ops::xcoord, 0);
    trees::coord_node(x, 1);
    return x;
}
// The tree z - c.
inline tree* flat(double c) { return trees::new_binary(ops::subop, zleaf(), trees::make_constant(c)); }
// The tree z - (c + k x).
inline tree* slope(double c, double k) {
    tree* f = trees::new_binary(ops::addop, trees::make_constant(c),
                                trees::new_binary(ops::mulop, trees::make_constant(k), xleaf()));
    return trees::new_binary(ops::subop, zleaf(), f);
}

// A plan region over the rectangle, counter-clockwise; returns its number.
inline int block(domainspec& d, double x0, double y0, double x1, double y1) {
    const int a = d.joints.joint_at2(x0, y0, d.bounds), b = d.joints.joint_at2(x1, y0, d.bounds);
    const int c = d.joints.joint_at2(x1, y1, d.bounds), e = d.joints.joint_at2(x0, y1, d.bounds);
    const int loop = d.loops.new_loop();
    for (auto [p, q] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, e}, std::pair{e, a}})
        d.loops.add_edge(loop, d.edges.make_line_edge(d.joints, p, q, d.bounds));
    const int r = d.regions.new_region(includereg, 0, 0);
    d.regions[r].loops.append(loop);
    return r;
}

// Adds the surfaces (bottom first; the trees are taken), each written on
// line 10 + its number, and sizes the tables: every region in every layer
// and on every surface.
inline void surfaces(domainspec& d, std::initializer_list<tree*> defs) {
    int n = 0;
    for (tree* t : defs) {
        d.sheetdefs.append(t);
        ++n;
        d.sheetlocs.append(textloc{nullptr, 1, 10 + n});
    }
    d.dimension = 3;
    const int R = d.regions.count;
    d.regionlayers.Create(R);
    d.regionsurfaces.Create(R);
    for (int r = 1; r <= R; ++r) {
        for (int s = 1; s <= n; ++s) d.regionsurfaces[r].set(s);
        for (int L = 1; L < n; ++L) d.regionlayers[r].set(L);
    }
    d.voidlists.Create(n);
    d.alignlists.Create(n);
    d.mergelists.Create(n);
    d.joints.min_distance(d.bounds);
}

}  // namespace layeredtest
