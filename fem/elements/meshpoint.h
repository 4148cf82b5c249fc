// The discretisation's side of the mesh's cell records.
//
// The mesh hands a cell over in its `cell_record` (number, region, geometry
// basis, neighbours, node numbers and positions); `load_cell` copies one
// into an element record already set up for its field basis.  The mesh's
// own cell points solve for natural coordinates in the straight cell of the
// vertices; `register_mesh_points` gives every mesh made afterwards points
// that follow curved geometry (the damped Newton search of a local-point
// record) and measure curved cells by quadrature.
#pragma once

#include "fem/elements/element.h"
#include "mesh/model/cellrecord.h"

namespace fem {

// Copies the loaded cell into the element (set up for its field basis) and names its geometry basis.
void load_cell(element& e, const cell_record& r);
// Makes the points of meshes created from now on follow curved cells, and
// the values the meshes carry interpolate at new nodes by the field basis.
void register_mesh_points();
// A node value vector at the placed point by the field basis over the cell's nodes.
double basis_interpolation(const cell_point& r, const dvector& values, meshbasis::selector field_basis);

}  // namespace fem
