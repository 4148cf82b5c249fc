// Axis-aligned boxes in double precision: the rectangle `dbox` (the
// rectangle template of rectbox.h with its segment clipping) and the box
// `dbox3`, the bounding boxes of meshes, domains, plot meshes and display
// parts, with inclusive containment tests, enlargement and the printed box
// line of a bounds record.
// The operations never initialise a box: its user sets the start values.
#pragma once

#include <cstdio>

#include "numeric/geometry/dpoint.h"
#include "numeric/geometry/rectbox.h"

// A rectangle: the rectangle of rectbox.h over doubles.
struct dbox : basic_box<double> {
    using basic_box::contains;
    using basic_box::enlarge;
    // 1 when (x, y) lies in the rectangle, edges included (0 for NaN).
    int contains(double x, double y) const { return contains_xy(x, y); }
    // Grows the rectangle to contain p.
    dbox& enlarge(dpoint p) {
        extend(p);
        return *this;
    }
};

// A box in space: the minimum corner, then the maximum corner.
struct dbox3 {
    dpoint3 min, max;

    // 1 when the point lies in the box, faces included (0 for NaN).
    int contains(const dpoint3& p) const { return contains(p.x, p.y, p.z); }
    // contains for three numbers.
    int contains(double x, double y, double z) const {
        return min.x <= x && x <= max.x && min.y <= y && y <= max.y && min.z <= z && z <= max.z;
    }
    // Takes the x and y ranges of a rectangle; z is unchanged.
    void set_xy(const dbox& b);
    // Grows the x and y ranges to contain p; z is unchanged.
    void enlarge_xy(dpoint p);
    // Grows the box to contain p.
    void enlarge(const dpoint3& p);
    // The union with another box.
    void enlarge(const dbox3& b);
    // Writes "title (x,y,z) (x,y,z)\n" with the default number format.
    void print(FILE* f, const char* title) const;
};
