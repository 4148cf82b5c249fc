// The cell shapes: the basis codes 0..16 (no basis, the Lagrange lines,
// triangles and tetrahedra of order one to three, and the bubble bases of the
// error estimates) with their common columns (name, node count, dimension,
// vertices, order, linear basis, nodes on one side), the natural coordinates
// of each local node (vertices, then edge nodes, then face nodes: the
// numbering the mesh, the assembly and the plots share), and the edge node
// orders of the higher-order cells.
// These are the only copy of the tables: the discretisation's basis
// selectors re-export them and add the columns only it reads.  Mesh cells
// use codes 0..10.
#pragma once

#include <cstdint>

namespace meshbasis {

// A basis code as the mesh stores it (XBASIS, `basis`).
using selector = std::uint8_t;

// The codes of the mesh's cells.
enum : selector {
    no_basis = 0,
    lin2 = 1, lin3 = 2, lin4 = 3,
    tri3 = 4, tri6 = 5, tri9 = 6, tri10 = 7,
    tet4 = 8, tet10 = 9, tet20 = 10,
    linerr = 11, trierr = 12, teterr = 13, linerr2 = 14, trierr3 = 15, teterr4 = 16,
};

// Codes a mesh cell may have (0..10).
inline constexpr int mesh_codes = 11;
// All basis codes (the error bases included); every table below has this many entries.
inline constexpr int all_codes = 17;

// Name of every code ("no_basis", "lin2", ... "teterr4").
extern const char name[all_codes][10];
// Nodes (and shape functions) per cell.
extern const std::uint8_t nodes[all_codes];
// Dimension of the reference cell.
extern const std::uint8_t dimension[all_codes];
// Vertices per cell (0 for the error bases).
extern const std::uint8_t vertices[all_codes];
// Polynomial order (0 for no basis and the error bases).
extern const std::uint8_t order[all_codes];
// The straight (linear) basis of the same dimension, also for the error bases; 0 for no basis.
extern const selector linear[all_codes];
// Nodes on one side of a cell; two cells are neighbours when they share this many.
extern const std::uint8_t side_nodes[all_codes];

// The name of a code, "?" for one out of range.
const char* label(int code);
// Whether the code has mesh columns (0..10).
inline bool known(int code) { return code >= 0 && code < mesh_codes; }
// Natural coordinates L1..L4 of the local nodes of codes 1..10: row 0 zero,
// rows 1..nodes (null for no basis and the error bases).  This is the one
// table of reference nodes; it is constant data, ready before any code runs.
extern const double (*const node_coords[all_codes])[4];
// Natural coordinates L1..L4 of local node k (1-based) of basis b into out[0..3] (zeros for none).
void node_natural(selector b, int k, double out[4]);
// The edges of a curved cell in node order (end, inner nodes, end): edge e
// (1-based) of b has order(b) + 1 entries; null for a straight or unknown basis.
const std::uint8_t* edge_nodes(selector b, int e);
// Edges of a cell: 3 for triangles, 6 for tetrahedra, 1 for lines.
int edge_count(selector b);
// Faces of a tetrahedron: the vertices of the face opposite vertex k at [k-1].
inline constexpr std::uint8_t tet_faces[4][3] = {{2, 4, 3}, {3, 4, 1}, {4, 2, 1}, {1, 2, 3}};

}  // namespace meshbasis
