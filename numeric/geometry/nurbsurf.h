// NURBS surfaces: tensor-product B-splines over two knot vectors, u for
// the first coordinate and v for the second, each with the basis of a
// `dnurbcurve`.  The surface evaluates values and mixed partial derivatives
// for control nets of several shapes, including homogeneous and rational
// points.  Its fits to values on a grid solve a sparse system and live with
// the solvers (numeric/solvers/surfacefit.h).  The spline tables of the
// expression engine fit and read them.
//
// Derivative tables are (nd + 1) x (nd + 1) with nd = min(k, pu, pv):
// entry (du + 1, dv + 1) is the derivative of order du in u and dv in v.
// Evaluation writes only the two span hints (atomic), so several threads
// may evaluate one surface at once.
#pragma once

#include "base/containers/dvector.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/dense/dtensor.h"
#include "numeric/geometry/dpoint.h"
#include "numeric/geometry/dpointmatrix.h"
#include "numeric/geometry/nurbcurve.h"

// A tensor-product B-spline surface with its fitted control net.
class dnurbsurf {
public:
    dnurbcurve ub;   // the basis of the first coordinate (its own net unused)
    dnurbcurve vb;   // the basis of the second coordinate
    dtensor net;     // control node (i, j) = slice i, row j, one column per component

    // ---- evaluation at (u, v) ----

    // The value of a scalar net.
    double interp(const dvector2& P, double u, double v) const;
    // Derivatives of a scalar net up to order k.
    void interp2(dmatrix& out, const dvector2& P, double u, double v, int k) const;
    // The value of a net of plane points.
    dpoint interp3(const dpointvector2& P, double u, double v) const;
    // Derivatives of a net of plane points.
    void interp4(dpointmatrix& out, const dpointvector2& P, double u, double v, int k) const;
    // The value of a net of space points.
    dpoint3 interp5(const dpoint3vector2& P, double u, double v) const;
    // Derivatives of a net of space points.
    void interp6(dpoint3matrix& out, const dpoint3vector2& P, double u, double v, int k) const;
    // The components 1 .. out.count() of a tensor net (out zeroed first, not resized).
    void interp7(dvector& out, const dtensor& P, double u, double v) const;
    // Derivatives of a tensor net: slice du + 1, row dv + 1, column m.
    void interp8(dtensor& out, const dtensor& P, double u, double v, int k) const;
    // Adds the homogeneous sums of (x, y, z, w) points to sum.
    void winterp(dpoint4& sum, const dpoint4vector2& P, double u, double v) const;
    // Derivatives of the homogeneous sums of (x, y, z, w) points.
    void winterp(dpoint4matrix& out, const dpoint4vector2& P, double u, double v, int k) const;
    // Adds the homogeneous sums of (x, y, w) points to sum.
    void winterp(dpoint3& sum, const dpoint3vector2& P, double u, double v) const;
    // Derivatives of the homogeneous sums of (x, y, w) points.
    void winterp(dpoint3matrix& out, const dpoint3vector2& P, double u, double v, int k) const;
    // Adds the homogeneous sums of (v, w) points to sum.
    void winterp(dpoint& sum, const dpointvector2& P, double u, double v) const;
    // Derivatives of the homogeneous sums of (v, w) points.
    void winterp(dpointmatrix& out, const dpointvector2& P, double u, double v, int k) const;
    // The rational surface of (x, y, z, w) points.
    dpoint3 rinterp(const dpoint4vector2& P, double u, double v) const;
    // Rational derivatives of (x, y, z, w) points.
    void rinterp(dpoint3matrix& out, const dpoint4vector2& P, double u, double v, int k) const;
    // The rational surface of (x, y, w) points.
    dpoint rinterp(const dpoint3vector2& P, double u, double v) const;
    // Rational derivatives of (x, y, w) points.
    void rinterp(dpointmatrix& out, const dpoint3vector2& P, double u, double v, int k) const;
    // The rational surface of (v, w) points.
    double rinterp(const dpointvector2& P, double u, double v) const;
    // Rational derivatives of (v, w) points.
    void rinterp(dmatrix& out, const dpointvector2& P, double u, double v, int k) const;

    // Frees both bases and the net.
    void release();
};
