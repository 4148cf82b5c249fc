// The cut-plane frame: 2-D coordinates on a plane through a 3-D problem.
//
// A plot on a cut plane is drawn in the plane's own coordinates.  The
// frame holds the plane's normalised equation a x + b y + c z + d = 0, two
// in-plane unit axes u and v chosen so that the usual planes give upright
// pictures ((y, z) on x = const, (x, z) on y = const, (x, y) on z = const),
// and the maps between space and plane coordinates.  Plane coordinates are
// measured from the projection of the origin.  The window of a cut plot is
// fitted to the projection of a 3-D box.
#pragma once

#include "numeric/geometry/dbox.h"
#include "numeric/geometry/dpoint.h"
#include "plots/plotbase.h"

class evalcontext;

namespace plotbase3 {
// Evaluates the plane's coefficient trees and constant term at the origin
// and builds the frame (set_cutplane).
void infer_cutplane(plotbase& pb, evalcontext& ctx);
// Builds the frame of the plane a x + b y + c z + d = 0; all three
// coefficients 0 (or not finite) is a script error at the plane.
void set_cutplane(plotbase& pb, double a, double b, double c, double d);
// The script error of a plane without a normal, at the plane's expression
// (the plot form when the expression has no position).
[[noreturn]] void no_normal(const plotbase& pb);
// out = (u . p, v . p).
void project(const plotbase& pb, dpoint& out, const dpoint3& p);
// The point of the plane whose plane coordinates are q.
void unproject(const plotbase& pb, dpoint3& out, const dpoint& q);
// Widens the x and y parts of the zoom box by the projection of one point.
void project_corner(plotbase& pb, double x, double y, double z);
// Sets the x and y parts of the zoom box to the projected rectangle of a 3-D box.
void project_box(plotbase& pb, const dbox3& b);
}  // namespace plotbase3
