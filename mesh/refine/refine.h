// Refinement records and the splitting of line and triangle cells.
//
// The refinement pass, the split operations and the merges share a few
// per-cell records of the computational mesh: the error measure MEASURE that
// a split divides and a merge adds up, the pass flags in CELLFLAGS (bit 2 cut
// by a split, bit 3 grown by a merge during the current pass), the split
// history SPLITNODE (one byte-sized code per split: the child number in the
// high four bits, the position of the created vertex in the low four), and
// the periodic split record `btrace` (mesh/model/splitrecord.h, with the
// `split_record` that the hooks receive).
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

#include "mesh/model/cellrecord.h"
#include "mesh/model/coremesh.h"
#include "mesh/model/splitrecord.h"
#include "numeric/geometry/dpoint.h"

class compmesh;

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
