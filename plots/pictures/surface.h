// Surface plots: a scalar function of two coordinates drawn as a relief.
//
// Each triangle of the plot mesh is lifted to the function's values at its
// corners, projected through the record's 3-D view and painted far to near
// (one sort of the cells by their nearest corner's distance from the eye),
// in the colour bands of a painted legend or, with "MESH", as a shaded mesh
// whose faces seen from below take the back-face colours.  Plot execution
// evaluates the values into the record (data2d row 1) and sets the record's
// picture box (box) and the surface style on its canvas; a rotation redraws
// with a new view and the kept values, levels and range.
#pragma once

#include "base/containers/dvector.h"
#include "plots/plotbase.h"
#include "plots/plotrec.h"

namespace plot {
// Draws the record's surface.  count < 1: the given levels are the user's
// LEVELS (they fix the range); otherwise about count levels are chosen
// into levels_used.
void surface_plot(plotrec& record, plotbase& geometry, const dvector& levels, int count);
// Projects and paints the geometry's plot mesh lifted to the values.
void paint_surface(plotrec& record, plotbase& geometry, const dvector& values, const dvector& levels,
                   const plotrange& range);
}  // namespace plot
