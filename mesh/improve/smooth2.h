// Node smoothing of triangle meshes.
//
// After the front has placed all nodes, the smoothing dispatcher moves the
// interior nodes to improve the cells by one of three methods: 1, weighted
// centroids (each node is drawn toward the centroids of its cells, weighted
// by the squared distance to them); 2, ideal apex points (toward the apex
// that would make each opposite side the base of a well-shaped cell); 3, the
// optimisation-based relaxer.  Methods 1 and 2 are Jacobi-style: each pass
// accumulates the targets of every node first, then every movable node goes
// half-way toward the weighted mean of its targets; at most 40 passes.
//
// A mesh of a curved surface is smoothed the same way when the caller gives
// per-region surface entries: after every move a node is projected back onto
// the surface of its region.  A flat mesh passes none.  No move may turn a
// cell over: a move that would is halved, then dropped.
#pragma once

#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "mesh/model/compmesh.h"
#include "numeric/geometry/dpoint.h"

class domain;
class evalcontext;
class tree;
class treevector;

// The surface a mesh lies on: per region a surface function and its
// gradient; empty entries mean the flat x-y plane.
struct smoothing_surface {
    domain* dom = nullptr;             // the domain that projects points (null: no projection)
    const treevector* A = nullptr;     // per region: the surface entry (null or empty: flat)
    const treevector* B = nullptr;     // per region: the gradient of the surface function
    evalcontext* ctx = nullptr;        // the context the trees evaluate in

    // Whether a surface is given.
    bool active() const;
    // Projects p onto the surface of region r at scale h (nothing when flat).
    void project(dpoint3& p, int r, double h) const;
    // The surface's normal direction at p in region r ((0, 0, 1) when flat).
    dpoint3 normal(const dpoint3& p, int r) const;
};

namespace coremesh2 {
// Weighted-centroid smoothing (method 1) with spacing S, cells of the
// excluded regions (may be null) taking no part; returns the passes made.
int stretch_mesh(coremesh& m, double tolerance, const dvector& S, const smoothing_surface& surface,
                 const lvector* excluded);
// Ideal-apex smoothing (method 2), cells of the excluded regions (may be
// null) taking no part; returns the passes made.
int relax_mesh(coremesh& m, double tolerance, const dvector& S, const smoothing_surface& surface,
               const lvector* excluded = nullptr);
// Adds to target the weighted ideal apex over edge a-b of a cell of region r
// at cell scale h; returns the weight (0 for a zero-length edge, a zero
// normal or a value that is not a number).
double ortho2(dpoint3& target, const dpoint3& a, const dpoint3& b, double h, int r,
              const smoothing_surface& surface);
}  // namespace coremesh2

namespace compmesh2 {
// Smooths the mesh by method 1, 2 or 3 with the spacing S; any other method
// does nothing.  The interior nodes of the excluded regions (may be null)
// stand still.  Returns what the method returns (passes or sweeps).
int smooth_mesh(compmesh& m, double tolerance, int method, int ignored, const dvector& S,
                const smoothing_surface& surface, const lvector* excluded);
}  // namespace compmesh2
