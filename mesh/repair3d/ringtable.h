// The table of every triangulation of a convex ring of 3 to 9 positions.
//
// Ring k (positions 1..k in ring order) has as many triangulations as the
// Catalan number C(k - 2): 1, 2, 5, 14, 42, 132, 429.  Each entry lists its
// k - 2 triangles (a, b, c), packed a * 256 + b * 16 + c, then a 0: the
// positions run in ring order with b the tip and (a, c) the chord that cuts
// it off; the chords of the first k - 3 triangles are the k - 3 diagonals of
// the triangulation and the last triangle's chord repeats one of them.
//
// Order of the entries: the ring of three has the one triangle (3, 1, 2); a
// polygon q1..qn of four or more positions lists, for i = 1..n in turn, the
// ear (q(i-1), qi, q(i+1)) followed by each triangulation of the polygon
// left, q(i+1) .. q(i-1), listed by the same rule (three positions p1, p2,
// p3 give the one triangle (p1, p2, p3)); a triangulation listed before is
// skipped.  The table is constant data, never built at run time.
#pragma once

#include <cstdint>

namespace ringtable {

// The largest ring the table holds.
inline constexpr int largest_ring = 9;
// The number of triangulations of a ring of k positions (0 outside 3..9).
int count(int k);
// Entry i (1-based) of ring k: k - 2 packed triangles and a closing 0.
const std::uint16_t* entry(int k, int i);
// The positions of a packed triangle.
inline int first(std::uint16_t t) { return t >> 8; }
inline int tip(std::uint16_t t) { return (t >> 4) & 15; }
inline int last(std::uint16_t t) { return t & 15; }

}  // namespace ringtable
