// Contour and vector plot drawing: the pictures of "CONTOUR" and "VECTOR"
// requests.
//
// Plot execution evaluates a request over its plot mesh (the data builders
// of plots/plotbase.h) and hands the results here, which draw into the
// record's canvas: list 1 the frame, axes, contour lines or painted bands,
// arrows and the minimum and maximum marks; list 2 the legend.  The canvas
// must carry the family's plot style (set by plot execution).  Also here:
// the integral of a plotted function over a 2-D plot mesh and the check
// that turns a logarithmic axis back to linear when its range reaches 0.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/containers/dvector.h"
#include "numeric/geometry/dpoint.h"
#include "plots/plotbase.h"
#include "plots/plotrec.h"

namespace plot {
// Clears the log bit of each of the first naxes axes (x, y, z) whose lowest
// value is not positive, telling the user unless pc.quiet.
void check_logs(plotrec& record, const plot_context& pc, double x, double y, double z, int naxes);
// Draws a contour or painted plot of the nodal values over the geometry's
// plot mesh in the frame box (xmin, ymin, xmax, ymax).  nlevels below 1:
// levels holds the LEVELS list (and fixes the range); otherwise levels is
// refilled with about nlevels chosen levels.  pair: a second function
// follows (add_contour_plot).  traces: the open print file of a TRACE plot
// (header written) that receives every traced line, or null.
void contour_plot(plotrec& record, plotbase& geometry, const plot_context& pc, const double box[4], plotrange& range,
                  const dvector& values, dvector& levels, int nlevels, std::uint8_t pair, FILE* traces);
// Draws the second function of a two-function contour plot over the first, always as lines.
void add_contour_plot(plotrec& record, plotbase& geometry, const plot_context& pc, const double box[4],
                      plotrange& range, const dvector& values, dvector& levels, int nlevels);
// Draws the arrows of the nodal vectors at the geometry's sample points,
// coloured by length, with the boundary and a painted legend; levels is refilled.
void vector_plot(plotrec& record, plotbase& geometry, const plot_context& pc, const double box[4],
                 plotrange& range, const dpointvector& vectors, dvector& levels, int nlevels);
// The integral of the nodal values over the geometry's 2-D plot mesh:
// times 2 pi r in the axisymmetric systems (coord_code 5 radius y, 6 radius
// x) with integrate_surface, times the weights on a surface of a 3-D problem.
double integrate_2dplot(const plotrec& record, const plotbase& geometry, int coord_code, const dvector& values,
                        const dvector& weights);
}  // namespace plot
