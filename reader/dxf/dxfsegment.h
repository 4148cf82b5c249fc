// One line or arc of a drawing's boundary, as the DXF converter reads it and
// chains it into the paths of a region.
#pragma once

#include "numeric/geometry/dpoint.h"

// The shapes a segment can have.
enum dxfsegment_kind : int { dxf_line = 0, dxf_arc = 1, dxf_ellipse = 2 };

// A segment of the converter's table (1-based; 0 means none in the links).
struct dxfsegment {
    dpoint3 start, end;          // end points; coordinates a drawing does not give are 0
    dpoint3 centre;              // centre of an arc
    double radius = 0;           // radius of a circular arc, major radius of an elliptic one
    // Circular arc: its sweep in degrees, counterclockwise positive (360 a
    // full circle).  Elliptic arc: the rotation of the major axis in degrees.
    double angle = 0;
    double ratio = 1;            // minor/major axis ratio; 1 for lines and circular arcs
    int kind = dxf_line;         // dxfsegment_kind
    int layer = 0;               // layer number (0 the default layer "0")
    int group_first = 0;         // a piece of an ELLIPSE: the ellipse's first piece; else 0
    int prev = 0, next = 0;      // neighbours in the chain
    bool closes = false;         // the segment that closes its chain back to the chain's start
    bool written = false;        // written into the script
};
