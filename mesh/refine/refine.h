// Refinement records and the splitting of line and triangle cells.
//
// The refinement pass, the split operations and the merges share a few
// per-cell records of the computational mesh: the error measure MEASURE that
// a split divides and a merge adds up, the pass flags in CELLFLAGS (bit 2 cut
// by a split, bit 3 grown by a merge during the current pass), the split
// history SPLITNODE (one byte-sized code per split: the child number in the
// high four bits, the position of the created vertex in the low four), and
// the split record `btrace` that carries a split on a periodic side to the
// periodic matching.
//
// The splits work on any mesh.  A line cell is cut at its middle.  A
// triangle is bisected across its longest side together with the neighbour
// across that side; when the neighbour would rather cut another side it is
// split first, so refinement runs along a path of longest sides until two
// cells agree and the mesh stays conforming.  A side linked across a
// periodic or contact boundary is split with its partner side, and the
// partner cell must agree in the same way.  Higher-order cells reuse the
// parent's nodes wherever they fall on the children's node positions and
// make new nodes through the parent's geometry, so curved cells stay curved.
// What is particular to the computational mesh (node values, errors, split
// codes, spacing, snapping onto domain edges) happens in its bodies of the
// hooks `after_split1`, `after_split2` and `curved_side_lengths`.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mesh/model/cellrecord.h"
#include "mesh/model/coremesh.h"
#include "numeric/geometry/dpoint.h"

class compmesh;

// What a split made, as the hooks receive it.
struct split_record {
    int cell = 0;            // the split cell c (keeps vertex 1 of a line, the B half of a triangle)
    int side = 0;            // the split side of c (triangles)
    int nabor = 0;           // the neighbour n split with it (0 or a negative link: none)
    int nabor_side = 0;      // the shared side in n (0 without neighbour)
    int cell2 = 0;           // c's new half
    int nabor2 = 0;          // n's new half (0 without neighbour)
    int vertex = 0;          // the new (or promoted) vertex
    int new_count = 0;       // nodes created by the split
    int new_nodes[8] = {};   // their numbers
    std::uint8_t in_nabor[8] = {};  // 1 when the node was placed through n's geometry
    std::uint8_t on_side[8] = {};   // 1 when the node lies on the split side
    cell_point* local1 = nullptr;   // point attached to c as it was before the split
    cell_point* local2 = nullptr;   // point attached to n as it was before the split
};

// The record of the last split that cut a periodic side.
struct btrace {
    int left_count = 0;                  // left entries (0..4)
    int right_count = 0;                 // right entries
    int left_leg[2] = {};                // end nodes of the split edge (three dimensions)
    int right_leg[2] = {};               // the same for the split recorded before
    int left_a[4] = {}, left_b[4] = {};  // per left entry: old cell and the new cell of the other half
    int right_a[4] = {}, right_b[4] = {};
    int left_as[4] = {}, left_bs[4] = {};    // per left entry: cut side in A and the half's side in B
    int right_as[4] = {}, right_bs[4] = {};

    // Makes the left entries that one entry.
    void start(int a, int as, int b, int bs);
    // Appends one left entry (at most four; more raises the mismatch error).
    void add(int a, int as, int b, int bs);
    // Sets the left leg.
    void set_leg(int first, int second);
    // Copies the left entries to the right and empties the left.
    void shift();
    // Writes the record under a title.
    void print(FILE* f, const char* title) const;
    // Prints "BAD BTRACE" to the log and raises "Special Boundaries don't Match".
    [[noreturn]] void fail() const;
};

namespace comprefine {
// Appends the split code (high << 4, kept to 8 bits) + low, modulo 256, to a cell's history.
void record_split(compmesh& mesh, int cell, int high, int low);
// The split error factor of the running thread's refinement (0.25 at each pass start).
double& split_error_factor();
}  // namespace comprefine

namespace corerefine {
// Splits line cell c at its middle; returns 1.
int split1(coremesh& mesh, int c);
// The side (1..3) triangle c would split, 0 none; asking is the neighbour on
// whose behalf the choice is made (0 none).  Ties go to the lower side.
int choose_side(coremesh& mesh, int c, int asking);
// Splits triangle c across its chosen side with its neighbour, splitting
// other cells first as needed; the final pair split's result, 0 when no side
// could be chosen.
int split2(coremesh& mesh, int c);
// Splits triangle c across side s and, when n >= 1, its neighbour n across
// its side s2 (n <= 0, s2 = 0: c alone).  split_pair3 returns the new
// vertex, split_pair6 and split_pair9 return 1.
int split_pair3(coremesh& mesh, int c, int s, int n, int s2);
int split_pair6(coremesh& mesh, int c, int s, int n, int s2);
int split_pair9(coremesh& mesh, int c, int s, int n, int s2);
// Splits the two tri3 cells sharing edge a-b; the new vertex, or 0 when the
// edge has not two cells that list each other or a boundary id lies on it.
int split_edge2(coremesh& mesh, int a, int b);
// The physical point of natural point nat (L1..L4) of the loaded cell by its basis.
dpoint3 map_natural(const cell_record& e, const double* nat);
}  // namespace corerefine
