// Three-dimensional mesh repair: removing nearly flat cells (slivers) and
// over-long edges (legs) of a tetrahedral mesh.
//
// Both repairs remove an edge: the cells around it are replaced by pairs of
// cells standing on a triangulation of the ring of nodes around it, one on
// each end of the edge (`swap_edge`, the ring chosen by `ringfill`).  A
// sliver that no swap removes is collapsed instead: its two nearly meeting
// opposite edges are split at their midpoints and the two new nodes merged.
// No repair ever leaves a cell of zero or negative volume: every new cell is
// measured before anything changes, and a repair that would make one is
// not made.  The ends of every removed edge go to the mesh's removed-edge
// lists (DONEPAIR1, DONEPAIR2), so that no swap brings such an edge back
// until the lists are emptied (the relaxation hooks empty them before each
// flat-cell scan).
#pragma once

#include <array>
#include <vector>

#include "base/containers/lvector.h"
#include "mesh/model/compmesh.h"

namespace compmesh3 {

// The relaxation step of the repair hooks: method 3 relaxes the interior
// nodes (of a region when above 0); any other method does nothing.
void do_relax3(compmesh& m, double tolerance, int method, int region);
// The same from the given start nodes (null: every node): a node moves only
// once a node of its cells has moved.
void do_relax3(compmesh& m, double tolerance, int method, int region, const std::vector<int>* start);
// The whole-region relaxation of the repair hooks: do_relax3 stopping also
// once a sweep moves the nodes nearly as far as the one before (the nodes
// drifting together rather than reshaping their cells).
void settle_relax3(compmesh& m, double tolerance, int method, int region);
// Repairs the flat cells (of a region when above 0); returns the repairs made.
int scan_flat_cells(compmesh& m, int region);
// Lifts the cells (of a region when above 0) whose least dihedral angle is
// below angle (degrees), or whose radius ratio is below the share angle /
// 70.53 (the regular cell's angle): an edge removal over the best
// triangulation of its ring, a two-to-three face swap or a move of an
// interior node, each taken only when it raises the least shape (the lesser
// of angle share and radius ratio) of the cells it changes (a swap also
// keeps their mean shape); returns the changes made.
int lift_angles(compmesh& m, double angle, int region);
// Removes the longest edge at each interior node (of a region when above 0)
// that is longer than ratio times the geometric mean of its end spacings;
// returns the edges removed.
int scan_legs3(compmesh& m, double ratio, int region);

// What the scans of one mesh measured, kept from one scan to the next: a
// node whose cells and whose neighbours' places and spacings are as they
// were has the same longest edge, and a cell whose nodes are as they were
// is as far from flat, so a scan with a memo measures again only what a
// change since reached and finds what the scan without one finds.  A memo
// belongs to one mesh between renumberings; an empty memo measures all.
struct scan_memo {
    std::vector<std::array<int, 4>> rows;  // each cell's nodes when last measured (zeros: none)
    std::vector<dpoint3> at;               // each node's place when last measured
    std::vector<double> scale;             // and its spacing
    std::vector<double> best;              // leg scan: the node's longest free edge over its spacings, squared
    std::vector<int> far;                  // leg scan: that edge's other end (0: none)
    std::vector<double> refused;           // leg scan: the largest factor its removal was refused at (0: none)
    std::vector<char> fresh;               // leg scan: node, flat scan: cell; whether the measure holds
};
// scan_legs3 with a memo of the leg scans of the mesh.
int scan_legs3(compmesh& m, double ratio, int region, scan_memo& memo);
// scan_flat_cells with a memo of the flat-cell scans of the mesh.
int scan_flat_cells(compmesh& m, int region, scan_memo& memo);
// Removes the edge (a, b) when a good enough ring fill exists (its chords
// shorter than factor times the edge's spacing in rms); true when removed.
bool swap_edge(compmesh& m, int a, int b, double factor);
// The chords of a ring (positions i < j, not ring neighbours) whose nodes
// share a domain face, coded i * 256 + j.
void block_blinks(const compmesh& m, lvector& blocked, const lvector& ring);
// The cells around the edge (a, b) in ring order (through the neighbour
// links); false (cells emptied) when they do not close around it.
bool edge_cells(compmesh& m, int a, int b, lvector& cells);
// The cells around the interior edge (a, b) and the ring of their other
// nodes in cell order, with the edge's ends as apex1 and apex2 such that
// (ring 1, ring 2, apex1, apex2) has positive volume; false when the cells
// do not close around the edge.
bool edge_ring(compmesh& m, int a, int b, lvector& cells, lvector& ring, int& apex1, int& apex2);
// Replaces the cells of one region (their union) by the tetrahedra given
// as node rows of positive volume that fill the same place: the cells are
// reused in order, surplus ones killed, neighbours and boundary ids of the
// group's outer sides kept.
void replace_cells(compmesh& m, const lvector& cells, const std::vector<std::array<int, 4>>& tets);

}  // namespace compmesh3
