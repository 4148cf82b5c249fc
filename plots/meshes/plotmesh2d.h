// Two-dimensional plot meshes.
//
// For a 2-D problem the plot mesh of a contour, surface, vector or grid
// plot is built from the computational mesh, which is only read: the cells
// the plot covers are selected (all, the chosen regions, or those around
// the zoom box), copied, refined until no cell is larger than the plot
// resolution asks, reduced to linear triangles, trimmed to the zoom box,
// given boundary classes for drawing (1 boundary or material interface, 2
// a feature line inside one material) and split along material interfaces
// so that jumps show.  Also here: the triangulated index grid of a matrix
// plot and the step that keeps evaluation points off the axis of the two
// axisymmetric coordinate systems.
#pragma once

#include <cstdint>

#include "plots/plotbase.h"

class evalcontext;
namespace fem {
class element;
class localize;
}  // namespace fem

namespace plotbase2 {
// Selects the computational cells and nodes the plot covers (selcells, selnodes, ccorners).
void map_2dplot_cells(plotbase& pb);
// Selects cell c and all its nodes.
void include_cell(plotbase& pb, int c);
// Selects the cell holding (x, y) and its nodes; returns the cell found (0 or negative: outside).
int include_point(plotbase& pb, double x, double y);
// Builds pmesh for a 2-D plot from refmesh; feature_shade 255 means
// feature lines inside a material are not drawn.
void copy_2d_cells(plotbase& pb, std::uint8_t feature_shade);
// ON GRID: moves every plot node's POS to the values of gonxtree and
// gonytree at its SPACEPOS in its host cell (the element and point are the
// run's, set up for the computational mesh's basis); zoombox and keepbox
// become the moved grid's box.  SPACEPOS stays.  A plot cell without a host
// cell is the internal error "Invalid Plot Cell Map".
void move_plot_grid(plotbase& pb, evalcontext& ctx, fem::element& e, fem::localize& point);
// Keeps SPACEPOS off the axis: code 5 (radius y) or 6 (radius x), at least r0.
void off_axis2(plotbase& pb, int code, double r0);
// The index grid of an r x c matrix plot as a tri3 plot mesh; with xtree
// (ytree) set, gridx (gridy) must hold the evaluated coordinate array.
void build_matrixgrid(plotbase& pb, int rows, int columns);
}  // namespace plotbase2
