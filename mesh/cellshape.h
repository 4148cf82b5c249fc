// The cell shapes of a mesh: the basis codes 0..10 (no basis, the Lagrange
// lines, triangles and tetrahedra of order one to three) with the columns of
// the basis tables that the mesh reads (node count, dimension, vertices,
// order, linear basis, nodes on one side), the natural coordinates of each
// local node, and the edge node orders of the higher-order cells.  The codes
// are those of the discretisation's basis selectors; the error bases 11..16
// have names here only, for messages.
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
};

// Codes with mesh columns below (0..10).
inline constexpr int mesh_codes = 11;
// All basis codes (the error bases included).
inline constexpr int all_codes = 17;

// Name of every code ("no_basis", "lin2", ... "teterr4").
extern const char name[all_codes][10];
// Nodes per cell.
extern const std::uint8_t nodes[mesh_codes];
// Cell dimension.
extern const std::uint8_t dimension[mesh_codes];
// Vertices per cell.
extern const std::uint8_t vertices[mesh_codes];
// Polynomial order.
extern const std::uint8_t order[mesh_codes];
// The straight (linear) basis of the same shape.
extern const selector linear[mesh_codes];
// Nodes on one side of a cell.
extern const std::uint8_t side_nodes[mesh_codes];

// The name of a code, "?" for one out of range.
const char* label(int code);
// Whether the code has mesh columns (0..10).
inline bool known(int code) { return code >= 0 && code < mesh_codes; }
// Natural coordinates L1..L4 of local node k (1-based) of basis b into out[0..3].
void node_natural(selector b, int k, double out[4]);
// The edges of a curved cell in node order (end, inner nodes, end): edge e
// (1-based) of b has order(b) + 1 entries; null for a straight or unknown basis.
const std::uint8_t* edge_nodes(selector b, int e);
// Edges of a cell: 3 for triangles, 6 for tetrahedra, 1 for lines.
int edge_count(selector b);

}  // namespace meshbasis
