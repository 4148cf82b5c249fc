// One text of a drawing: a line of the script, a line of a region or a
// boundary-condition label, as the DXF converter reads it.
#pragma once

#include <string>

#include "numeric/geometry/dpoint.h"

// A text of the converter's table, ordered from the top of the drawing down.
struct dxftext {
    dpoint3 position;            // insertion point
    double height = 0;           // text height (the reach of a label grows in steps of it)
    std::string text;            // the text as drawn
    int layer = 0;               // layer number
    int segment = 0;             // the segment a label is attached to (0 none)
    bool bc_label = false;       // first word "VALUE", "NATURAL" or "LOAD"
    bool point_label = false;    // first word "POINT"
};
