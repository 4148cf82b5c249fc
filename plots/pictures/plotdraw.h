// The drawers of the plot kinds that plot execution calls for contour,
// surface, vector and grid requests.
//
// Each drawer evaluates the record's functions over its validated plot
// geometry (a failing evaluation gives the "ARITHMETIC ERROR" frame, a
// script error about the request itself ends the showing), keeps the
// results in the record (data2d, integrals, vector_data, grid_data, the
// levels and ranges), and draws the picture into the record's canvas,
// whose style and colour scheme plot execution has set.
// `register_kind_drawers` hands them to plot execution.
#pragma once

#include "plots/plotexec.h"

namespace plotdraw {
// CONTOUR (kind 5): one or two functions as lines or painted bands.
doplot::draw_result contour_kind(plotrec& rec, plot_run& run, plotbase& geometry, plotrange& range);
// SURFACE (kind 6): the first function as a relief.
doplot::draw_result surface_kind(plotrec& rec, plot_run& run, plotbase& geometry, plotrange& range);
// VECTOR (kind 7): arrows of the vector function at the sample points.
doplot::draw_result vector_kind(plotrec& rec, plot_run& run, plotbase& geometry, plotrange& range);
// GRID(f, g) (kind 3): the plot mesh drawn at the two coordinate functions.
doplot::draw_result grid_kind(plotrec& rec, plot_run& run, plotbase& geometry, plotrange& range);
// GRID(f, g, h) (kind 4): the mesh's visible surface moved to the three functions.
doplot::draw_result grid3_kind(plotrec& rec, plot_run& run, plotbase& geometry, plotrange& range);
// Registers the five drawers with plot execution (kinds 3, 4, 5, 6, 7).
void register_kind_drawers();
}  // namespace plotdraw
