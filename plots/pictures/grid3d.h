// GRID(f, g, h): the visible surface of the mesh's selected regions and
// layers (of a plane mesh: its triangles), each node moved to the point
// (f, g, h) evaluated there, drawn through the record's view.  The surface is kept
// in the record, so that a turn of the view draws it again without
// evaluating (the mesh may have changed since).
#pragma once

#include "expr/trees/treevector.h"
#include "plots/plotbase.h"
#include "plots/plotrec.h"

class coremesh;

namespace doplot3 {
// Collects the record's surface from the mesh (painted by region or
// material as the record says, the geometry's region and layer lists), moves
// its vertices to the three coordinate functions (per region trees, the
// run's evaluation records in pc) and draws it in the record's canvas; the
// geometry's FRAME box replaces the surface's.  False when no face is shown.
bool grid3_surface(const coremesh& mesh, plotrec& rec, const plotbase& geom, const plot_context& pc,
                   const treevector* coords[3], const char* const names[3]);
// Draws the record's kept surface again through its view; false without one.
bool redraw_grid3(plotrec& rec, const plotbase& geom);
}  // namespace doplot3
