// The placement and view transform: a 3x4 affine map with the viewing
// distance and the horizontal centre of perspective.
//
// Entries 0-3, 4-7 and 8-11 are the rows of the map (horizontal view
// coordinate, depth, vertical view coordinate); entry 12 is the viewing
// distance d and entry 13 the centre e about which perspective scales the
// horizontal coordinate; 14 and 15 stay 0.  The drawing canvas builds its
// 3-D view with it and projects every 3-D point through project; the
// domain and mesh code use the affine part (apply, invert) for periodic
// and joint mappings.  The builders change the map in place: translate
// moves the origin, scale and the rotations act on the rows.
#pragma once

#include <cstdio>

#include "numeric/geometry/dpoint.h"

// The placement and view transform with its viewing distance and centre.
class dtransform {
public:
    double a[16] = {};  // the entries, numbered 0 to 15

    // Entries 0, 5, 10 = 1, 12 = 1e6 (practically parallel), others 0.
    dtransform& identity();
    // Moves the origin to (dx, dy, dz): entries 3, 7, 11 lowered by them.
    dtransform& translate(double dx, double dy, double dz);
    // Multiplies row 0 by sx, row 1 by sy and row 2 by sz.
    dtransform& scale(double sx, double sy, double sz);
    // Rotations about z, y and x by an angle in radians.
    dtransform& rotate_z(double angle);
    dtransform& rotate_y(double angle);
    dtransform& rotate_x(double angle);
    // The same rotations from a sine and a cosine.
    dtransform& rotate_z_sc(double s, double c);
    dtransform& rotate_y_sc(double s, double c);
    dtransform& rotate_x_sc(double s, double c);
    // Rotations that turn towards the direction (a, b).
    dtransform& rotate_z_dir(double a, double b);
    dtransform& rotate_y_dir(double a, double b);
    dtransform& rotate_x_dir(double a, double b);
    // row1 += cos(angle) row0.
    dtransform& shear_yx(double angle);
    // row0 += cos(angle) row1.
    dtransform& shear_xy(double angle);
    // This map becomes this map applied after b; entries 12-15 unchanged.
    dtransform& compose(const dtransform& b);
    // out = the inverse affine map of in; 0 (out untouched) when the
    // determinant is exactly 0, else 1.  in and out may be the same.
    static int invert(dtransform& out, const dtransform& in);
    // The frame p0 + a u/s1 + b v/s2 + c (u x v) with u = p1 - p0, v = p2 - p0.
    dtransform& tri_frame(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2, double s1, double s2);
    // Columns p1 - p0, p2 - p0, p3 - p0 and translation p0; rows scaled by s1, s2, s3.
    dtransform& tet_frame(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3, double s1,
                          double s2, double s3);
    // The inverse of tet_frame into out; the result of invert.
    static int to_tet_frame(dtransform& out, const dpoint3& p0, const dpoint3& p1, const dpoint3& p2,
                            const dpoint3& p3, double s1, double s2, double s3);
    // out = A in + t.
    void apply(dpoint3& out, const dpoint3& in) const;
    // Every point p of the vector becomes A p + t.
    void apply_all(dpoint3vector& v) const;
    // Perspective projection of p to (u, v); returns the depth h (distance
    // from the eye, which sits at depth -d): nearer points have smaller h.
    double project(dpoint& out, const dpoint3& p) const;
    // Projects every point; 1 when every perspective factor was positive
    // (also for an empty input), else 0.
    int project_all(dpointvector& out, const dpoint3vector& in) const;
    // "<title>\n" then the four rows, each as "%10.6e %10.6e %10.6e %10.6e \n".
    void print(FILE* f, const char* title) const;

private:
    void rows(int i, int j, double ci, double si, double cj, double sj);
};
