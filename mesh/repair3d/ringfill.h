// Node-ring retriangulation: the choice of the triangles that replace the
// cells around a removed edge.
//
// When the repair removes the edge between two nodes, the other nodes of the
// cells around it form a closed ring, and the new cells stand in pairs on a
// triangulation of the ring, one on each end of the edge.  `ringfill` tries
// every triangulation of a ring of up to nine nodes from the ring table and
// keeps the one whose new chords are shortest, keeping the chords the mesh
// already has, avoiding chords that are blocked (they lie on a domain face)
// and, unless told to be loose, giving cells over the ring of positive and
// comparable volume.  A chord between ring positions i < j is coded
// i * 256 + j; its reverse j * 256 + i names the same chord.
//
// The record lives for one edge removal.
#pragma once

#include "base/containers/dvector.h"
#include "base/containers/lmatrix.h"
#include "base/containers/lvector.h"

class coremesh;

class ringfill {
public:
    double quality = 1e300;  // rms length of the chosen diagonals; 1e300 when none was accepted
    double longest = 0;      // longest chord of the chosen triangulation
    lmatrix triangles;       // row t: the mesh nodes of triangle t (ring a, tip b, ring c)
    dvector chord_len;       // entry t: length of the chord (a, c) of triangle t
    lvector existing;        // codes of the ring chords the mesh already has
    lvector used;            // per existing chord: 1 when the candidate holds it
    lvector cells;           // scratch list of cells
    lvector existing_a, existing_b;  // the mesh nodes of each existing chord

    // An empty record with room for 21 entries.
    ringfill();
    ringfill(const ringfill&) = delete;
    ringfill& operator=(const ringfill&) = delete;

    // Chooses the triangulation of the ring (its mesh nodes in ring order)
    // seen from the apex node on one side of it; returns its number of
    // triangles (ring size - 2), 0 when the ring has fewer than 3 or more
    // than 9 nodes (the record is left as it was) or no candidate is
    // acceptable.  Chords that already exist are taken out of `blocked`.
    int fill_ring(const coremesh& mesh, int apex, const lvector& ring, lvector& blocked, int loose);
};
