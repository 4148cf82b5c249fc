// Cut-plane plot meshes: the triangles where a plane cuts a tetrahedral mesh.
//
// A plot of a three-dimensional problem on a plane ("ON z = 0.5", "ON x =
// 2", an oblique plane) is drawn on a two-dimensional plot mesh lying in
// that plane.  The builder marks the tetrahedra of the computational mesh
// that the plane cuts (and, in a zoomed plot, that reach into the window),
// copies them, refines the copies to the plot's resolution in their own
// geometry (curved cells stay curved), splits them into linear cells,
// slices each by the plane into one or two triangles whose nodes are shared
// with the neighbouring slices and expresses the triangles in the plane's
// own coordinates (plots/meshes/cutframe.h).  Each triangle lies inside the tetrahedron it came
// from, which it keeps as its host cell, so the plotted values are evaluated
// in that tetrahedron at the node's point in space (SPACEPOS).  The steps
// that finish a flat mesh (refinement, neighbours, boundary classes and the
// split along material interfaces) also serve the surface plot meshes
// (plots/meshes/surfmesh.h).  The computational mesh is only read.
#pragma once

#include "plots/plotbase.h"

namespace plotbase3 {
// Builds pmesh for a plot on the cut plane of pb (the frame must be set):
// an empty mesh when the plane misses the mesh or the window.
void cut_3d_cells(plotbase& pb);
// Marks in selnodes the nodes of the cells selcells marks, and returns
// their box in `box` (low 1e300, high -1e300 when none).
void mark_selected_nodes(plotbase& pb, dbox3& box);
// Marks in selcells and selnodes the reference cells that the plane cuts
// (within the regions, layers and window of the plot) and their nodes;
// returns their box in `box` (low 1e300, high -1e300 when none).
void map_3dcut_cells(plotbase& pb, dbox3& box);
// Keeps of the copied tetrahedra in pmesh those that still qualify (the
// plane cuts them, or with surface faces listed, one of their sides carries
// a listed boundary id; in a zoomed plot some node also projects into the
// window) and compresses the copy.
void filter_3d_plotmesh(plotbase& pb, const lvector& surface_faces);
// Refines the tetrahedra of pmesh (h > 0) in passes, at most ten, splitting
// each one whose volume or whose edges are large for spacing h through its
// own geometry, and after each pass keeps only those that still qualify
// (filter_3d_plotmesh); h <= 0 filters once.
void refine_3d_plotmesh(plotbase& pb, double h, const lvector& surface_faces);
// Slices the tetrahedra of pmesh by the plane into the flat triangle mesh,
// which replaces pmesh; nodes within 0.01 cellsize of the plane are moved
// onto it first.
void flatten_3dcut(plotbase& pb);
// Adds the triangle (a, b, c) of a region to pmesh1, turned to run
// counterclockwise in plane coordinates; returns its number, negated when
// b and c were swapped, or 0 when two nodes are equal or the triangle is
// already there (the face two tetrahedra share in the plane is made once).
int flat_cell(plotbase& pb, int a, int b, int c, int region);
// Finishes a flat plot mesh in pmesh (plane coordinates in POS, space points
// in SPACEPOS): links the triangles, splits them until no side is longer
// than h in space (h <= 0: none), gives the sides their drawing classes (1
// outline and material interface, 2 a feature line inside one material
// under FEATUREPLOT, else 0) and, when the plot is splittable, gives each
// material its own nodes along interfaces.
void finish_flat_mesh(plotbase& pb, double h);
// The geometric tolerance of the plot's builders: the domain's fuzz, or
// 1e-7 of the mesh's extent without a domain.
double cut_tolerance(const plotbase& pb);
}  // namespace plotbase3
