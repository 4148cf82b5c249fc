// The mesh of one bounding surface of a layered domain: the plane pipeline
// over the surface's own plan domain, whose boundary the layered build has
// laid out.
#pragma once

#include "mesh/front2d/nodefront2.h"
#include "mesh/model/compmesh.h"

namespace compmesh2 {
// Meshes surface s into its surface mesh m (the mesh's domain is the
// surface domain, its boundary laid out): no midside nodes; a front that
// fails is left to the layered build's later checks.  The surface domain's
// bounds then hold every node.  A domain-only run, or one debugging its
// grid, shows the surface mesh and stops on its title.  host gives the front
// the run's spacing and limits (null: the mesh's run alone).
void grid_surface(compmesh& m, int s, front_host* host = nullptr);
}  // namespace compmesh2
