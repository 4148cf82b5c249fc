// The finishing pass of a two-dimensional front mesh.
//
// After the front has filled every region, the pipeline finishes the mesh:
// `relax_hooks` smooths the node positions, gives every interior node the
// front's spacing at its new place, splits triangles that are too large for
// that spacing and flips diagonals that make better-shaped pairs
// (front2finish::scan_legs2 of mesh/improve/finish2.h), smoothing again
// after each change, for at most five passes.  It is the front's own pass
// because the spacing it follows is the front's.
#pragma once

#include "mesh/front2d/nodefront2.h"
#include "mesh/improve/finish2.h"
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
}  // namespace front2finish
