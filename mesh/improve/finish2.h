// The improvers of a finished two-dimensional mesh.
//
// The front's finishing pass (mesh/front2d/nodefront2finish.h) smooths the
// mesh and then calls `scan_legs2`, which splits triangles that are too
// large for their nodes' spacing and flips diagonals that make
// better-shaped pairs; on the surfaces of a layered domain `follow_breaks`
// moves nodes onto (or inserts nodes at) the creases of the surface so that
// triangle edges follow them.
//
// Every node move here goes through the inverting-move guard, and a flip is
// made only when both new triangles keep their orientation.
#pragma once

#include "base/containers/lvector.h"
#include "mesh/improve/smooth2.h"
#include "mesh/model/compmesh.h"

namespace front2finish {
// One scan over the cells taken at its start (regions in skip left out):
// a cell whose longest side exceeds twice its mean node spacing is split,
// else the first side whose flip balances the pair better is flipped.  No
// split cuts into a cell of a skipped region on the way.  Returns the
// splits and flips made.
int scan_legs2(compmesh& target, const lvector* skip);
// Moves nodes onto the creases of the surface or inserts nodes there;
// returns the nodes moved or inserted.
int follow_breaks(compmesh& target, const smoothing_surface& surface);
// Whether a node may move onto a crease: interior, and no cell of it has
// two break vertices already.
bool movable(const coremesh& m, int node);
}  // namespace front2finish
