// Linearisation of line, triangle and tetrahedral cells for plots and exports.
//
// Plots and exports draw and write a mesh as straight cells with values at
// their corners, so a quadratic or cubic mesh is turned, in place, into a
// mesh of linear cells over the same nodes: every cell is cut into linear
// sub-cells whose corners are its vertices and side nodes and, for the
// nine-node triangle, one new centre node.  lin3 cells become 2 lines, lin4
// cells 3, tri6 cells 4 triangles (the old cell becomes the centre one) and
// tri9 cells 9 (the old cell is removed), tet10 cells 8 tetrahedra and tet20
// cells 27 (the old cells are removed).  Sub-cells keep the region and
// material of their cell; the side ids go with the pieces on each side, and
// the neighbours are linked across the old cells' sides.  The cell maps (map
// m: the sub-cell made in position m for every old cell) go to the mesh's
// `linearize_extras` so that a subclass can copy its per-cell values.
//
// A linearised mesh cannot be turned back.
#pragma once

#include "mesh/model/coremesh.h"

namespace coremesh1 {
// lin3 cells into two lin2 cells each.
void linearize_lin3(coremesh& m);
// lin4 cells into three lin2 cells each.
void linearize_lin4(coremesh& m);
}  // namespace coremesh1

namespace coremesh2 {
// tri6 cells into four tri3 cells each (the old cell is the centre one).
void linearize_tri6(coremesh& m);
// tri9 cells into nine tri3 cells each around a new centre node.
void linearize_tri9(coremesh& m);
}  // namespace coremesh2

// Tetrahedra (linearise3.cpp): the new cells fill each old cell exactly and
// have positive volume when the old cell's nodes sit at their reference places.
namespace coremesh3 {
// tet10 cells into eight tet4 cells each (four corners, the inner octahedron
// cut along its shortest diagonal).
void linearize_tet10(coremesh& m);
// tet20 cells into the 27 tet4 cells of the lattice of their nodes.
void linearize_tet20(coremesh& m);
}  // namespace coremesh3

namespace linearise {
// Linearises a mesh by its basis (lin2, tri3 and tet4 are left as they
// are); returns the basis it had.  tri10 raises the internal error "BAD ORDER".
int linearize(coremesh& m);
}  // namespace linearise
