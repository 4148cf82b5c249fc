// Tetrahedron subdivision by edge rings, and its computational-mesh form
// with the periodic image ring and the merges that undo a ring split.
//
// A tetrahedron is refined by bisecting one of its edges, the longest: a new
// vertex m at the middle of the edge (a, b) cuts every cell of the ring of
// tetrahedra around the edge into its a half (the old cell, m in place of b)
// and its b half (a new cell (b, m, c4, c3)), so the mesh stays conforming.
// When a ring cell would rather bisect another edge it is refined first, so
// refinement runs along paths of long edges; the cells waiting for such a
// refinement are kept on an explicit stack, never on the call stack.
//
// What belongs to the computational mesh (node kinds, spacing, values,
// errors, split codes, the record of cut periodic faces) happens in its
// bodies of the hooks `after_edge_node3` and `after_split3`.
#pragma once

#include <cstdint>
#include <functional>

#include "base/containers/lmatrix.h"
#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "mesh/model/cellrecord.h"

class compmesh;
class coremesh;

namespace corerefine {
// The ordered pair (i, j) of local vertices as an even permutation (i, j, p3, p4), 0-based rows.
const std::uint8_t* vertex_row(int i, int j);
// The edge index (5..10) of two local vertices; 0 when they are equal or out of range.
int edge_index(int i, int j);
// The first and second local vertex of edge index e (5..10).
const std::uint8_t* edge_ends(int e);
// The edge index (5..10) cell c would bisect: its longest (by the curved
// length for higher bases; ties keep the lower index); with a >= 1 the
// edge (a, b) when it is at least 0.8 of that longest.
int choose_edge(coremesh& mesh, int c, int a, int b);
// Fills the ring of cells around edge (a, b) in face order and each cell's
// edge index of (a, b), chains separated by a 0 in both lists; returns 1
// for a closed ring, 0 for one open chain, 1 - k for k chains, -1 when no
// cell holds the edge.
int order_cells(coremesh& mesh, lvector& ring, nvector& edges, int a, int b);
// Splits every cell of the ordered ring of (a, b) at the middle of the edge
// (linear tetrahedra); made gets the new cell of each place (0 at gaps);
// restore collects and restores the ring's boundary ids.  The new vertex.
int split_ring4(coremesh& mesh, int a, int b, const lvector& ring, const nvector& edges, int result, lvector& made,
                int restore);
// The same for quadratic tetrahedra: the midside node of (a, b) becomes the
// vertex, the halves of (a, b) and the spokes from m to the ring vertices get
// new midside nodes, the boundary ids are always restored.
int split_ring10(coremesh& mesh, int a, int b, const lvector& ring, const nvector& edges, int result, lvector& made);
// The same for cubic tetrahedra: every node of the halves is the parent's
// where one lies at its place, else one made once for the ring.
int split_ring20(coremesh& mesh, int a, int b, const lvector& ring, const nvector& edges, int result, lvector& made);
// The ring split of the mesh basis (linear, quadratic or cubic tetrahedra); other bases raise "BAD BASIS SELECTOR".
int split_ring(coremesh& mesh, int a, int b, const lvector& ring, const nvector& edges, int result, lvector& made);
// order_cells and the ring split of the mesh basis with restoration; the new vertex (0 when no cell holds the edge).
int split_edge3(coremesh& mesh, int a, int b);
// A new node between the nodes at positions i and j of the loaded cell c at
// parameter t (through the cell's geometry when both lie on the boundary).
int new_edge_node3(coremesh& mesh, int c, cell_point& lp, int i, int j, double t);
// Splits tetrahedron c into four at node p.
void insert_node3(coremesh& mesh, int c, int p);
// One ring split as refine_rings hands it over: (a, b, ring, edges, order_cells result) -> new vertex.
using ring_splitter = std::function<int(int, int, const lvector&, const nvector&, int)>;
// Refines tetrahedron c by ring splits: while subdivide_flag is set, a ring
// cell that prefers another edge is refined first and c then chooses again.
// The new vertex of c's own split.
int refine_rings(coremesh& mesh, int c, const ring_splitter& split);
// Refines tetrahedron c (no periodic images); the new vertex.
int subdivide3(coremesh& mesh, int c);
// The boundary ids of a split ring from the face table saved before it: the
// exact faces, then the halves of every cut face (m read as b in the old
// cells, as a in the new ones).
void restore_split_bdids(coremesh& mesh, const lvector& ring, const lvector& made, const lmatrix& table, int a, int b,
                         int m);
}  // namespace corerefine

namespace comprefine3 {
// Refines tetrahedron c of the computational mesh and, when the split edge
// lies on a periodic boundary, its image edge's ring, linking the two.
void subdivide3(compmesh& mesh, int c);
// Links a split ring and its split image ring from the split record and
// pairs the new face nodes; a mismatch raises "Special Boundaries don't Match".
void link_image_rings(compmesh& mesh);
// Merges the ring group of c's last split back (with its periodic image);
// the cells removed.
int merge3(compmesh& mesh, int c, double merge_threshold);
// Whether the cells around edge (a, m) and their partners are the mergeable
// halves of one ring split; fills the ring and each ring cell's partner.
bool ring_mergeable(compmesh& mesh, int a, int m, lvector& ring, lvector& partners, nvector& edges,
                    double merge_threshold);
// Undoes a ring split of linear or quadratic tetrahedra: the listed cells
// survive and take back their partners' halves, the nodes the split made
// die; returns the cells removed.
int merge_ring4(compmesh& mesh, const lvector& kept, const lvector& absorbed);
// The same for cubic tetrahedra: every node of the parent returns to its
// place, read from the half that holds its natural point, and every node
// the split made dies; a partner that is not a new half raises "BAD CELL PAIR".
int merge_ring20(compmesh& mesh, const lvector& kept, const lvector& absorbed);
}  // namespace comprefine3
