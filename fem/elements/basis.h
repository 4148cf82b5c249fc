// Basis selectors and their constant tables.
//
// Every mesh cell, element record and shape-function call names its finite
// element basis by a one-byte selector 0..16: no basis, the Lagrange lines,
// triangles and tetrahedra of order one to three, and the bubble bases of
// the error estimates.  The tables below describe each basis (name, node
// count, dimension, vertices, order, nodes per side, split into linear
// sub-cells, the linear basis of the same dimension) and are read directly
// by index; only the shape-function operations check a selector.  The
// columns the mesh reads too live with the cell shapes and are re-exported
// here under the discretisation's names.
#pragma once

#include <cstdint>

#include "mesh/model/cellshape.h"

namespace fem {

// The one-byte code of a basis.
using basis_selector = meshbasis::selector;

// The seventeen selectors.
using meshbasis::no_basis;
using meshbasis::lin2;
using meshbasis::lin3;
using meshbasis::lin4;
using meshbasis::tri3;
using meshbasis::tri6;
using meshbasis::tri9;
using meshbasis::tri10;
using meshbasis::tet4;
using meshbasis::tet10;
using meshbasis::tet20;
using meshbasis::linerr;
using meshbasis::trierr;
using meshbasis::teterr;
using meshbasis::linerr2;
using meshbasis::trierr3;
using meshbasis::teterr4;

// Number of selectors.
inline constexpr int basis_count = meshbasis::all_codes;

// Name of each basis, NUL-padded to ten characters.
inline constexpr const char (&basis_name)[basis_count][10] = meshbasis::name;
// Nodes (and shape functions) of each basis.
inline constexpr const std::uint8_t (&basis_nodes)[basis_count] = meshbasis::nodes;
// Dimension of the reference cell.
inline constexpr const std::uint8_t (&basis_dimension)[basis_count] = meshbasis::dimension;
// Vertices of the cell (0 for the error bases).
inline constexpr const std::uint8_t (&basis_vertices)[basis_count] = meshbasis::vertices;
// Polynomial order (0 for no basis and the error bases).
inline constexpr const std::uint8_t (&basis_order)[basis_count] = meshbasis::order;
// Nodes on one side of the cell; two cells are neighbours when they share this many.
inline constexpr const std::uint8_t (&basis_side_nodes)[basis_count] = meshbasis::side_nodes;
// Entries of the basis's sub-cell list.
extern const std::uint8_t basis_subcell_count[basis_count];
// The linear selector of the same dimension (0 for no basis).
inline constexpr const basis_selector (&vertex_basis)[basis_count] = meshbasis::linear;
// Selector of a cell by [dimension 0..3][order 0..3]; the cubic triangle is tri9.
extern const basis_selector order_basis[4][4];
// Split of a cell into linear sub-cells: 1-based tuples of dim+1 node numbers
// (entries 0 and 11..16 null).  For tri9 node 10 stands for the centroid.
extern const std::uint8_t* const basis_subcells[basis_count];
// Natural coordinates of the reference-cell centroid by dimension 0..3.
extern const double reference_centroid[4][4];

namespace basis {
// Raises the internal error "ILLEGAL BASIS=%d" for the selector.
[[noreturn]] void illegal_basis(int selector);
}  // namespace basis

}  // namespace fem
