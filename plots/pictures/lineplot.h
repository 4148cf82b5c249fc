// Line plots and elevations: curves over one abscissa.
//
// An elevation (plot kind 1) draws the plotted functions along its path's
// line plot mesh (plots/meshes/elevpath.h) in a frame over the distance or the
// coordinate along the path, numbers the path's section points under the
// frame, marks the break nodes with "^", and draws in its label list a key
// picture of the domain with the path and its numbered section points, the
// caption lines and one line per function.  The 1-D "GRID" (kind 2) is
// drawn the same way.  `line_plot` and `add_line_plot` frame and draw sets
// of curves over common abscissas for other curve pictures.
//
// The kind drawers take the record's per-region trees, validate the line
// plot mesh, evaluate, keep the values in `line_data` (and the integrals
// when asked) and draw; an evaluation failure gives the arithmetic error
// frame, a path without cells the empty plot domain frame.
#pragma once

#include "plots/plotexec.h"

struct plot_context;
class compmesh;

namespace plot {
// Draws an elevation of the curves (the record's line_data) on its geometry's line plot mesh.
void elevation(plotrec& record, plotbase& geometry, const plot_context& pc, compmesh* mesh, plotrange& range,
               dvector2& curves);
// The curves of an elevation and the "^" signs at its break nodes; on a
// logarithmic value axis values below floor are raised to it, in place.
void show_lineout(plotbase& geometry, drawing& d, dvector2& curves, dpointvector& label_points, double floor,
                  double bottom, std::uint8_t notags);
// The key picture (mesh outline, path, numbered section points) and the
// legend text of an elevation; sets the geometry's closed flag.
void lineout_labeling(plotrec& record, plotbase& geometry, const plot_context& pc, compmesh* mesh);
// result[k] := the integral of curve k along the path in problem space
// (times 2 pi r in the two axisymmetric systems when integrate_surface is set).
void integrate_1dplot(const plotrec& record, const plotbase& geometry, int coord_code, dvector& result,
                      const dvector2& curves);
// Frames the box (xmin, ymin, xmax, ymax) with margins and draws the curves over x.
void line_plot(plotrec& record, const double box[4], const dvector& x, const dvector2& curves, const char* xlabel,
               int digit_position, int letter_position, int colors);
// Adds curves to the frame of the last line_plot, tagged with the tag character.
void add_line_plot(plotrec& record, const dvector& x, const dvector2& curves, char tag, int digit_position,
                   int letter_position, int color_offset, int colors);
}  // namespace plot

namespace lineplot {
// ELEVATION (kind 1): the functions along the path.
doplot::draw_result elevation_kind(plotrec& rec, plot_run& run, plotbase& geometry, plotrange& range);
// GRID(f) of a 1-D problem (kind 2): the line mesh drawn at the function's values.
doplot::draw_result grid1_kind(plotrec& rec, plot_run& run, plotbase& geometry, plotrange& range);
// Registers the two drawers with plot execution (kinds 1 and 2).
void register_kind_drawers();
}  // namespace lineplot
