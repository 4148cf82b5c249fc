// Surface plot meshes: a plot drawn on a surface of a three-dimensional mesh.
//
// A plot "ON SURFACE n" of a layered problem is drawn on the triangles of
// the mesh that lie on layer surface n, flattened onto the plane z = 0 so
// that it is seen from above.  The builder collects the domain faces that
// make up the surface and the regions whose cells are plotted (the higher
// layer's, or the lower one's when the higher is a void; both with a layer
// list), marks the tetrahedra with a side on those faces, copies them,
// turns the marked sides into a triangle mesh (each triangle keeping its
// tetrahedron as host cell and its point in space in SPACEPOS) and finishes
// it as the cut-plane meshes are finished (plots/meshes/cutplane.h).  A
// mesh without the faces of a layered domain is plotted on the boundary
// triangles whose boundary id is the surface number.  The computational
// mesh is only read.
#pragma once

#include "base/containers/lvector.h"
#include "plots/plotbase.h"

namespace plotbase3 {
// Builds pmesh for a plot on the surface of pb: an empty mesh when no face
// qualifies.  A side-wall surface (given by a boundary path) is a script
// error at the plot.
void copy_3d_surface(plotbase& pb);
// Fills faces with the boundary ids of the plotted surface and regions with
// the regions whose cells are plotted (empty: every region), marks in
// selcells and selnodes the reference cells with a side on those faces
// (within the window of a zoomed plot) and their nodes, and returns their box.
void map_3dsurface_cells(plotbase& pb, lvector& faces, lvector& regions, dbox3& box);
// Turns the sides of the tetrahedra in pmesh whose boundary ids are listed
// into the flat triangle mesh (x, y, 0), which replaces pmesh; the two sides
// of a surface whose cells are both plotted keep nodes of their own.
void flatten_3dsurface(plotbase& pb, const lvector& faces);
}  // namespace plotbase3
