// Node moves that cannot invert a cell.
//
// Smoothing, relaxation and the snap of new nodes onto curved domain edges
// move nodes one at a time.  A move is accepted only when every live cell
// around the node keeps its signed measure (area in the plane, the area
// along the old normal on a surface, volume in space) above a small fraction
// of what it was; otherwise the step is halved a few times and, failing
// that, the node stays where it is.  A cell that was already inverted must
// not get worse.
#pragma once

#include "mesh/model/coremesh.h"
#include "numeric/geometry/dpoint.h"

namespace safemove {
// The share of its old measure a cell must keep under a move.
inline constexpr double keep_fraction = 0.1;
// Whether moving node n to p keeps every live cell of n above frac of its old measure.
bool keeps_cells(const coremesh& m, int n, const dpoint3& p, double frac = keep_fraction);
// The measure of a cell: signed area, volume or length, and for a triangle
// the cross product of two sides (a surface triangle's normal).
struct cell_size {
    double value = 0;
    dpoint3 normal;
};
// The measure of cell c with node n placed at p (p null: where it is).
cell_size measure_at(const coremesh& m, int c, int n, const dpoint3* p);
// Whether a cell of measure before keeps enough of it at measure after.
bool keeps(const coremesh& m, const cell_size& before, const cell_size& after, double frac = keep_fraction);
// Whether moving node n of live cell c to p keeps c above frac of its old measure.
bool keeps_cell(const coremesh& m, int c, int n, const dpoint3& p, double frac = keep_fraction);
// Moves node n toward p: the whole step, else the step halved up to
// `halvings` times; returns the share of the step taken (0: not moved).
double move_node(coremesh& m, int n, const dpoint3& p, int halvings = 4, double frac = keep_fraction);
}  // namespace safemove
