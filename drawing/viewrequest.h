// The 3-D view request: what the script's view clauses ask for (an angle
// form, an eye point, or an eye position with an elevation) and its
// resolution against a plot's bounds into the angle form that the drawing's
// view transform is built from.
#pragma once

#include <cstdio>

#include "numeric/geometry/bounds.h"
#include "numeric/geometry/dbox.h"

// A 3-D view request.
struct viewspec {
    double distance = 3;            // eye distance in units of the box size; also the viewing distance
    double polar = 0;               // polar angle of the eye from the vertical, radians
    double azimuth = 0;             // azimuth about z from the x axis, radians
    double eye_distance = 0;        // eye distance from the box centre, world units
    double eye_x = 0, eye_y = 0, eye_z = 0;  // eye point, world units
    int mode = 1;                   // 0 default, 1 angles, 2 eye point, 3 eye x, y and elevation

    // Distance 3, polar pi/3, azimuth 1.375 pi, eye distance 1.5, eye at 0, mode 1.
    viewspec() { reset(); }
    // The state of a new view (as the constructor).
    void reset();
    // Distance and both angles (degrees); mode 1.
    void setangles(double distance, double polar, double azimuth);
    // Both angles in degrees, distance unchanged; mode 1.
    void setdirection(double polar, double azimuth);
    // The eye point; mode 2.
    void seteye(double x, double y, double z);
    // Eye x and y with an elevation angle (degrees); mode 3.
    void setpoint(double x, double y, double elevation);
    // Turns any mode into the angle form against the bounds' centre and ranges.
    void resolve(const boundsrec& b);
    // Places the eye at REF + r (cos az, sin az, cos polar), r = distance *
    // the box size (x and y, or x, y and z with with_z).
    void eyepoint(const boundsrec& b, bool with_z);
    // "<title> VIEWPOINT=(x,y,z) ANGLE=(d,polar,azimuth)\n".
    void print(FILE* f, const char* title) const;
};

// "<title> R(x0,x1) U(y0,y1)<end>" of a rectangle.
void print_box(const dbox& box, FILE* f, const char* title, const char* end);
