// The finishing of a two-dimensional front mesh.
//
// After the front has filled every region, the pipeline finishes the mesh:
// `relax_hooks` smooths the node positions, gives every interior node the
// front's spacing at its new place, splits triangles that are too large for
// that spacing and flips diagonals that make better-shaped pairs, smoothing
// again after each change, for at most five passes; on the surfaces of a
// layered domain `follow_breaks` moves nodes onto (or inserts nodes at) the
// creases of the surface so that triangle edges follow them.
//
// Every node move here goes through the inverting-move guard, and a flip is
// made only when both new triangles keep their orientation.
#pragma once

#include "base/containers/lvector.h"
#include "mesh/front2d/nodefront2.h"
#include "mesh/improve/smooth2.h"
#include "mesh/model/compmesh.h"

namespace front2finish {
// relax_hooks with the domain's smoothing surfaces (none for a plane domain)
// and the run's evaluation context; returns the splits and flips made.
int relax_mesh(nodefront2& front, compmesh& target, front_host* host, int method, int flag);
// Smooths, re-derives the spacing, splits long legs and flips diagonals
// while anything changes (at most five passes); compresses the mesh when
// anything changed.  A positive stop code of the host ends it with 0 at once.
int relax_hooks(nodefront2& front, compmesh& target, front_host* host, int method, int flag,
                const smoothing_surface& surface);
// One scan over the cells taken at its start (regions in skip left out):
// a cell whose longest side exceeds twice its mean node spacing is split,
// else the first side whose flip balances the pair better is flipped.
// Returns the splits and flips made.
int scan_legs2(compmesh& target, const lvector* skip);
// Moves nodes onto the creases of the surface or inserts nodes there;
// returns the nodes moved or inserted.
int follow_breaks(compmesh& target, const smoothing_surface& surface);
// Whether a node may move onto a crease: interior, and no cell of it has
// two break vertices already.
bool movable(const coremesh& m, int node);
}  // namespace front2finish
