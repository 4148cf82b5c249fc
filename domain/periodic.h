// The domain's table of periodic pairings.  Each "PERIODIC" or
// "ANTIPERIODIC" boundary segment, periodic point and periodic extrusion of
// a script becomes one pairing: its point map, per-variable maps, the edges
// or faces that are mapped, and the affine warp derived from the map by the
// periodic mapping.
//
// A pairing owns its point map and its variable maps: the reader hands the
// point map over when it fills a pairing, and releasing the table destroys it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "expr/trees/treevector.h"
#include "numeric/geometry/dtransform.h"

// One periodic pairing.
struct pairing {
    std::uint8_t layered = 0;  // the pairing of a periodic extrusion
    std::uint8_t point = 0;    // a point pairing
    int sign = 0;              // +1 periodic, -1 antiperiodic
    int spare = 0;             // zero when made
    int joint = 0;             // the joint of a point pairing
    lvector FromEdge, ToEdge;  // partner edges (found later) and the edges written in the script (32-bit numbers)
    nvector FromFace, ToFace;  // faces of the source and image sides (layered domain)
    tree* PMAP = nullptr;      // the point map (owned)
    treevector VMAP;           // per-variable maps (owned)
    dtransform warpfrom;       // inverse of warpto
    dtransform warpto;         // the affine map the point map describes

    // The map from the side that holds the image links (`pimage`) to its
    // image.  A boundary path's map carries its own segment onto the image
    // (WARP TO); an extrusion's map carries the bottom onto the top while
    // the top holds the links, so its map from the top is WARP FROM.
    const dtransform& to_image() const { return layered ? warpfrom : warpto; }
    // The map from the image side back (the inverse of to_image).
    const dtransform& from_image() const { return layered ? warpto : warpfrom; }

    pairing() = default;
    pairing(const pairing&) = delete;
    pairing& operator=(const pairing&) = delete;
    // Destroys the maps.
    ~pairing();
};

// The table of pairings, numbered 1..count.
class periodic {
public:
    int count = 0;              // pairings
    int capacity = 0;           // usable slots
    pairing** slots = nullptr;  // capacity + 1 pointers

    // An empty table.
    periodic() = default;
    periodic(const periodic&) = delete;
    periodic& operator=(const periodic&) = delete;
    // Releases every pairing.
    ~periodic() { destruct(); }

    // Pairing i.
    pairing& operator[](int i) { return *slots[i]; }
    const pairing& operator[](int i) const { return *slots[i]; }
    // A new empty pairing; returns its number.
    int one_more();
    // Count n and capacity at least max(n, c); new slots null.
    void resize(int n, int c);
    // Becomes a copy of the source; clear_edges leaves the lists empty; a
    // non-empty edge map renumbers the edge lists (0 drops an entry).
    void copy(const periodic& source, bool clear_edges, const lvector& edge_map);
    // copy with a 16-bit edge map.
    void copy(const periodic& source, bool clear_edges, const nvector& edge_map);
    // Releases every pairing and the slot array.
    void destruct();
    // The debug dump.
    void print(FILE* f, const char* title) const;
};
