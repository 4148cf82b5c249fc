// The element work record: one mesh cell as the discretisation sees it.
//
// The data is the evaluator's element record (expr/eval/evalpoint.h), which
// this class extends by operations and a few work arrays of its own: one
// record, read by the evaluator and by the discretisation alike.
//
// A record is set up for the basis in which fields are interpolated
// (`setup`), then loaded with cell after cell by the mesh's cell loader,
// which writes the cell number, region, neighbours, node numbers and node
// positions and then names the geometry basis with `set_geometry`.  The
// geometry basis maps the reference cell onto the real one; it is of higher
// order than the field basis in cells on a curved boundary.  The record owns
// the work arrays of the geometry basis at the current natural point and,
// for a straight cell, the Jacobian computed once per loaded cell.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "expr/eval/evalpoint.h"
#include "fem/elements/basis.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/geometry/dpoint.h"

namespace fem {

// Orientation of the straight cell spanned by the element's vertices: +1, -1, or 0 when it is degenerate.
int orientation(const ::element& e);

// The discretisation's element: the evaluator's element record (basis and
// geometry selectors, node numbers and positions, the geometry work arrays
// and the straight-cell Jacobian) with the operations of the bases and the
// work arrays only these operations use.
class element : public ::element {
public:
    std::uint8_t curved = 0;   // order of the basis (setup) or geometry basis (loading) above 1
    basis_selector vbasis = 0; // linear basis of the same dimension
    double ref_point[4] = {};  // reference_centroid of dim
    lvector nabors;            // dim+1 neighbours, one per side
    double sarea = 0;          // measure as element::measure last computed it
    dvector vertex_values;     // vbasis values at ref_point
    dmatrix vertex_derivatives;// vbasis natural derivatives at ref_point
    dmatrix ray_matrix;        // 4 x 4 system of ray_face
    dvector ray_rhs;           // its right-hand side
    dvector ray_solution;      // its solution and row scales
    lvector ray_pivots;        // its pivots

    // A record set up with no basis.
    element();
    // A record set up with the selector.
    explicit element(basis_selector s);
    element(const element&) = delete;
    element& operator=(const element&) = delete;

    // Sets the field basis (and the geometry basis to the same), the counts,
    // ref_point and the vertex arrays, the evaluator's cell shape (Lagrange
    // bases; null for the others), and sizes nodix, nabors and coords.
    void setup(basis_selector s);
    // The loader's call after it wrote the node positions: names the geometry
    // basis, sizes coords to cover it and forgets the Jacobian of the last cell.
    void set_geometry(basis_selector xb);
    // Whether the geometry map is affine (a linear geometry basis).
    bool affine_geometry() const { return basis_order[xbasis] <= 1; }

    // The physical point of a natural point (the geometry values are left at it).
    dpoint3 map_point(const double* natural);
    // Straight-cell measure from the vertices: length, unsigned area, signed volume.
    double measure();
    // Orientation of the straight cell: +1, -1, or 0 when it is degenerate.
    int orientation() const { return fem::orientation(*this); }
    // Where the ray origin + t dir meets the face opposite vertex `face` of a
    // tetrahedron: natural point in b (start guess in, result out); true inside.
    bool ray_face(double* b, const double* origin, const double* dir, int face, double t0);
    // "%s ELEMENT %s CURVED=%d", the nodes and "SAREA=%g".
    void print(FILE* f, const char* label) const;
    // The rotation table of triangle node numbers.
    static void print_rotmap(FILE* f);
};

// ROTMAP[r][i]: the node that plays node i when a triangle is read from vertex r.
extern const std::uint8_t ROTMAP[4][10];

}  // namespace fem
