// Elevation paths: the one-dimensional plot meshes of line plots.
//
// An elevation draws values along a path through the domain: a straight
// segment from a FROM to a TO point, the whole line of a one-dimensional
// problem, or a boundary path of the domain.  The path becomes a chain of
// line cells (basis lin2) whose nodes carry their distance along the path
// as POS x and the point of the domain they stand for as SPACEPOS; HOSTCELL
// names the computational cell that holds each line cell, so the plotted
// functions are evaluated in it.  Where the path leaves the domain and
// comes back a new piece starts; where it passes into another material its
// node is doubled, so a curve may jump there.  PIECEFLAG holds the node
// roles (1 inner, 2 first, 3 last node of a piece), breaknodes the nodes
// where a curve may break and sectionnodes the path's section ends.
//
// The computational mesh is only read.  Every loop is bounded by the
// number of cells or sides it visits.
#pragma once

#include "numeric/geometry/dpoint.h"
#include "plots/plotbase.h"

class coremesh;

namespace plotbase1 {
// Builds (or keeps) the line plot mesh of an elevation request on mesh;
// returns pvalid (the line mesh has more than one node).
bool validate_1dplot_mesh(plotbase& pb, compmesh& mesh, const plot_context& pc);
// Evaluates FROM and TO and sets the path frame (end points, direction,
// length, planes through the path, the axis tag).  Coincident points are
// the script error "ZERO Length Plot Axis", points that are not finite
// "Elevation path end points are not finite", both at the plot form.
void fromtopoints(plotbase& pb, const plot_context& pc);
// The frame of a path from p to q (fromtopoints after evaluation).
void set_path(plotbase& pb, const dpoint3& p, const dpoint3& q, int dimension);
// The script error of a path whose ends coincide, at the plot form.
[[noreturn]] void zero_length(const plotbase& pb);
// Whether cell c of the mesh straddles the path's planes and reaches the segment.
bool cut_cell(const plotbase& pb, const coremesh& mesh, int c, double tol);
// Marks the computational cells and nodes that the path crosses (selcells, selnodes).
void map_lineplot_cells(plotbase& pb);
// (p - epoint1) . edir: the distance of p's projection along the path.
double elevation_project(const plotbase& pb, const dpoint3& p);
// Widens fitbox's x range by the abscissa of a line node (by axistag:
// 0 the distance d, 1 and 9 p.x, 2 p.y, 3 p.z); another tag is the
// internal error "Illegal Axis Tag".
void boxer1(plotbase& pb, double d, const dpoint3& p);
// Keeps SPACEPOS off the symmetry axis: code 5 (radius y) or 6 (radius x), at least r0.
void off_axis1(plotbase& pb, int code, double r0);
// Selects the cells along a straight path and builds the line mesh.
void skewer_cells(plotbase& pb);
// Builds the line mesh of a straight path from the selected cells, with
// line cells at most cs long; the walk visits each crossed cell once in
// order of distance.
void line_mesh(plotbase& pb, double cs);
// Builds the line mesh of the boundary path onloop; returns its node count.
int trace_loop(plotbase& pb);
}  // namespace plotbase1
