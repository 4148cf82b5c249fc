// Axis-aligned boxes in double precision: the rectangle `dbox` and the
// box `dbox3`, the bounding boxes of meshes, domains, plot meshes and
// display parts, with inclusive containment tests, enlargement, segment
// clipping to a rectangle and the printed box line of a bounds record.
// The operations never initialise a box: its user sets the start values.
#pragma once

#include <cstdio>

#include "baselib/dpoint.h"

// A rectangle.
struct dbox {
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;

    // 1 when the point lies in the rectangle, edges included (0 for NaN).
    int contains(dpoint p) const { return contains(p.x, p.y); }
    // contains for two numbers.
    int contains(double x, double y) const { return xmin <= x && x <= xmax && ymin <= y && y <= ymax; }
    // Grows the rectangle to contain p.
    void enlarge(dpoint p);
    // The union with another rectangle.
    void enlarge(const dbox& b);
    // Clips the segment a-b to the rectangle into p-q: 4 when nothing is
    // visible, else bit 1 when p was moved and bit 2 when q was moved.
    int clip_segment(dpoint& p, dpoint& q, dpoint a, dpoint b) const;
    // Writes "title (xmin,ymin) (xmax,ymax)\n" with the default number format.
    void print(FILE* f, const char* title) const;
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
