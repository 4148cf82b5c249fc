// Grid, mesh and domain displays.
//
// The 2-D "GRID" plot draws the plot mesh at the positions of two
// coordinate expressions (a displaced mesh, for instance) showing only the
// sides of the computational cells; the mesh displays draw a mesh as wire
// or painted cells coloured by a key per cell, with node and cell numbers
// for debugging views; the domain displays draw the problem domain edge by
// edge (lines, arcs, splines).  Plot execution calls the grid plot; the
// status pictures and the mesh and domain builders call the rest.  All of
// them draw into the drawing's current list with its current style.
#pragma once

#include <cstdint>

#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "drawing/drawing.h"
#include "mesh/model/coremesh.h"
#include "plots/plotbase.h"
#include "plots/plotrec.h"

class domain;
struct regionrec;

namespace plot {
// The GRID plot of the record in the frame box (the geometry's zoom box;
// the coordinate data's extent when the plot is neither zoomed nor
// framed): grid_data[1] and [2] are each plot node's drawn x and y.
void grid_plot(plotrec& record, plotbase& geometry, const double box[4], const dvector2& grid_data,
               const plotrange& xrange, const plotrange& yrange);
// Draws the live cells of the region (0: all) with node n at points[n]:
// wire sides in the key colour of their cell, each shared side once (every
// side when a region is chosen), or painted cells outlined in black.  Basis
// 4 is a linear triangle, 5 quadratic, others cubic.
void draw_mesh(const coremesh& mesh, drawing& d, const dpoint3vector& points, int basis, const lvector& keys,
               int region, std::uint8_t paint, int colors);
// Frame and axes over the box, then draw_mesh of all cells; nothing for empty points.
void show_mesh(const coremesh& mesh, drawing& d, const double box[4], const dpoint3vector& points, int basis,
               const char* xlabel, const char* ylabel, const lvector& keys, std::uint8_t paint, int colors);
// show_mesh at the mesh's own node positions.
void show_mesh_own(const coremesh& mesh, drawing& d, const double box[4], int basis, const char* xlabel,
                   const char* ylabel, const lvector& keys, std::uint8_t paint, int colors);
// show_mesh into list 1 without clipping, shown at once: the debugging view.
void show_dbmesh(const coremesh& mesh, drawing& d, const double box[4], const dpoint3vector& points, int basis,
                 const char* xlabel, const char* ylabel, const lvector& keys, std::uint8_t paint, int colors);
// show_dbmesh at the mesh's own node positions.
void show_dbmesh_own(const coremesh& mesh, drawing& d, const double box[4], int basis, const char* xlabel,
                     const char* ylabel, const lvector& keys, std::uint8_t paint, int colors);
// The cells of one region framed to the region's box.
void show_region_mesh(const coremesh& mesh, drawing& d, const regionrec& region, const dpoint3vector& points,
                      int basis, const char* xlabel, const char* ylabel, const lvector& keys, std::uint8_t paint,
                      int colors);
// The number of every live node at its point and of every live cell at its centroid.
void label_mesh(const coremesh& mesh, drawing& d, const dpoint3vector& points, int text_size, int node_color,
                int cell_color);
// label_mesh at the mesh's own node positions.
void label_mesh_own(const coremesh& mesh, drawing& d, int text_size, int node_color, int cell_color);
// The cells around nodes a and b in a square five times their extent, with the domain in black.
void show_edge_neighbourhood(const coremesh& mesh, const domain* dom, drawing& d, int a, int b, int basis,
                             const char* xlabel, const char* ylabel);
// One live edge of the domain: ghost edges gray75, else black (colour < 1) or the colour.
void show_segment(const domain& dom, drawing& d, int edge, int color);
// The region's box framed with empty axes and every edge beside the region in its level colour.
void show_region(const domain& dom, drawing& d, int region);
// Every edge of every loop of every region (colour 0 black, negative: each region's level colour).
void show_domain(const domain& dom, drawing& d, const double box[4], int color);
}  // namespace plot
