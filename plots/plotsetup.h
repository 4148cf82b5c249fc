// Plot set-up: the small operations that prepare plot records and frames.
//
// Before a plot picks its levels and axes its value range is adjusted
// (widened by the data, opened up when it is degenerate, cut to the log
// decades of a log value axis); a plot box may be scaled about its centre;
// a frame gets its axes; a 3-D picture states its viewpoint in a caption;
// and history and lineout plots draw the outline of the mesh beside their
// curves: the outer boundary and the region interfaces of a 2-D mesh, the
// cells of a 1-D one, the box frame of a 3-D one.
#pragma once

#include <cstdint>

#include "base/text/bstring.h"
#include "drawing/drawing.h"
#include "mesh/model/coremesh.h"
#include "numeric/geometry/bounds.h"
#include "plots/plotrec.h"

namespace plot {
// Adjusts the range before levels are chosen; returns the (possibly new) contour count.
int adjust_range(const plotrec& record, plotrange& range, int contours);
// out = box (xmin, ymin, xmax, ymax) with the same centre and half-extents times factor.
void scale_box(double out[4], const double box[4], double factor);
// "viewpoint(x,y,e)": the eye position and the elevation angle in degrees.
void viewpoint_caption(bstring& text, const viewspec& view);
// Draws side 1..3 of triangle c in black, through its side nodes for quadratic and cubic cells.
void draw_cell_side(const coremesh& mesh, drawing& d, int c, int side);
// Draws the outline of the mesh: 1-D its cells, 2-D its boundary and region interfaces, 3-D the box frame.
void outline_mesh(coremesh& mesh, drawing& d, boundsrec& bounds, viewspec& view, const char* xname,
                  const char* yname, const char* zname);
}  // namespace plot

namespace plotsetup {
// Frames the box (widened by 5 % per axis) and draws the axes with the two labels.
void frame_and_axes(drawing& d, const double box[4], std::uint8_t logflags, std::uint8_t frame, const char* xlabel,
                    const char* ylabel);
}  // namespace plotsetup
