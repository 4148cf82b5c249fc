// The bounds record of a set of points in one, two or three dimensions:
// its box, extents and centre and the geometric tolerances derived from
// them (fuzz, afuzz, the grid lock) that the domain, mesh, drawing and plot
// code read.  Users grow it point by point and set the user fields
// (minimum fuzz, grid locks, shortseg, fuzzratio, quantum, the second box).
#pragma once

#include <cstdio>

#include "numeric/geometry/dbox.h"
#include "numeric/geometry/dpoint.h"

// The bounding record with its derived tolerances.
struct boundsrec {
    dbox3 box;              // the bounding box
    dbox3 box2;             // a second box for the users, not maintained here
    dpoint3 range;          // max - min per axis
    dpoint3 ref;            // centre of the box (set by adjust_bounds)
    dpoint3 lock;           // per-axis grid lock of the two-dimensional check
    dpoint3 user_lock;      // per-axis grid lock of the users; <= 0 means none
    double shortseg = 0;    // shortest segment length, kept for the users
    double fuzzratio = 0;   // kept for the users
    double fuzz = 0;        // coordinate tolerance: 1e-7 .. 1e-6 of gridrange, at least minfuzz
    double minfuzz = 0;     // lower limit of fuzz
    double afuzz = 0;       // absolute tolerance
    double quantum = 0;     // kept for the users
    double gridrange = 0;   // the largest range component
    double gridlock = 0;    // grid lock: fuzz, or user_gridlock when positive
    double user_gridlock = 0;  // grid lock of the users; <= 0 means none
};

// Empty boxes (min 1e300, max -1e300), shortseg 1e300, afuzz 0.001, the rest 0.
void init_bounds(boundsrec& b);
// Grows the box by a plane point and derives the plane tolerances.
void check_bounds(boundsrec& b, double x, double y);
// The plane check of both corners of a rectangle.
void check_bounds(boundsrec& b, const dbox& box);
// Grows the box by a space point and derives fuzz and afuzz.
void check_bounds(boundsrec& b, double x, double y, double z);
// The space check of a point.
void check_bounds(boundsrec& b, const dpoint3& p);
// The space checks of the other record's two corners.
void check_bounds(boundsrec& b, const boundsrec& other);
// Recomputes range, gridrange and ref after the box was set directly.
void adjust_bounds(boundsrec& b);
// Writes the record: box, range, ref and the tolerances.
void print_bounds(const boundsrec& b, FILE* f, const char* title);
