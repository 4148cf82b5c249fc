// NURBS curves: a B-spline of degree 1, 2 or 3 over a knot vector, with
// optional homogeneous weights (a rational curve).
//
// The curve builds knot vectors from points or parameter values, evaluates
// the p + 1 basis functions that are not zero on a knot span and their
// derivatives in closed form from reciprocal knot spans computed once per
// knot vector (no division per evaluation), evaluates curves for control
// nets of several shapes, and fits a cubic through data values (the
// interpolating spline with zero second derivative at both ends).  The
// spline tables of the expression engine fit and read curves; the NURBS
// surface uses the knot and basis members in each of its directions.
//
// Knot t(k), 1 - p <= k <= n + 1, is element k + p of `knots`; span i
// (1 <= i <= n - p) runs from t(i) to t(i + 1), and the basis functions
// that are not zero on it belong to control points i .. i + p.
// Evaluation writes nothing but the span hint, an atomic index, so several
// threads may evaluate one curve at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/containers/dvector.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/geometry/dpoint.h"

// A B-spline curve with its knots, reciprocal spans and control net.
class dnurbcurve {
public:
    dnurbcurve() = default;
    dnurbcurve(const dnurbcurve&) = delete;
    dnurbcurve& operator=(const dnurbcurve&) = delete;

    std::uint8_t periodic = 0;  // end-knot mode: 0 clamped, else periodic
    std::uint8_t degree = 0;    // p, 1 to 3
    int count = 0;              // n, the number of control points
    int spans = 0;              // n - p
    dvector knots;              // n + p + 1 knots, t(k) at element k + p
    dvector c1;                 // 1 / (t(i+1) - t(i)) at element i + p (0 for an empty span)
    dvector c2;                 // 1 / (t(i+1) - t(i-1)), when p > 1
    dvector c3;                 // 1 / (t(i+2) - t(i-1)), when p > 2
    dmatrix net;                // control values, one row per control point

    // Knot t(k).
    double t(int k) const { return knots[k + degree]; }
    // The remembered span-search position (0: none).
    int hint() const { return hint_.load(std::memory_order_relaxed); }

    // ---- knot vectors ----

    // Count n, degree p, spans n - p; knots and reciprocals sized n + p + 1.
    void resize(int n, int p);
    // Chord-length span knots from the distances of the points.
    void build_param(const dpoint3vector& P, int p, int mode);
    // Chord-length span knots from the distances of the plane points.
    void build_param(const dpointvector& P, int p, int mode);
    // Span knots t(k) = u(k), k = 1 .. n - p + 1 (n the count of u).
    void build_param(const dvector& u, int p, int mode);
    // Uniform span knots (k - 1) h.
    void build_param(int n, int p, double h, int mode);
    // Integer span knots k.
    void build_param(int n, int p, int mode);
    // Knots for a fit through m parameter values: n = m + 2 (m for p = 1), t(k) = u(k).
    void build_fit_param(const dvector& u, int p, int mode);
    // Stores the mode and fills the p knots below and above the span knots:
    // clamped ends repeat the end knots, periodic ends continue the spacing cyclically.
    void end_knots(int mode);
    // Fills the reciprocal spans c1, c2, c3.
    void coefficients();

    // ---- basis functions (out holds at least p + 1 values) ----

    // The span for x (the first or last span outside the span knots).
    int lookup(double x) const;
    // Values of the p + 1 basis functions of span i at x.
    void get_basis(double* out, double x, int i) const;
    // get_basis at the span of x; returns the span.
    int get_basis(double* out, double x) const;
    // First derivatives of the basis of span i at x.
    void get_dbasis(double* out, double x, int i) const;
    // get_dbasis at the span of x; returns the span.
    int get_dbasis(double* out, double x) const;
    // Second derivatives of the basis of span i at x.
    void get_ddbasis(double* out, double x, int i) const;
    // get_ddbasis at the span of x; returns the span.
    int get_ddbasis(double* out, double x) const;
    // Derivatives of orders 0 .. nd (nd <= 3) of the basis of span i into a
    // 4 x 4 table: derivative d of function j at 4 j + d (0 beyond the degree).
    void all_dervs(double table[16], double x, int i, int nd) const;
    // The basis (k = 0), first (1) or second (2) derivatives at the span of
    // x; returns the span.  Another order raises "Derivative order not supported".
    int select_basis(double* out, double x, int k) const;
    // Value at x of the single basis function j (control point j for p = 1, j + 1 otherwise).
    double one_basis(double x, int j) const;
    // one_basis with j = lookup(x).
    double one_basis(double x) const { return one_basis(x, lookup(x)); }
    // First derivative of the single basis function j.
    double one_dbasis(double x, int j) const;
    // one_dbasis with j = lookup(x).
    double one_dbasis(double x) const { return one_dbasis(x, lookup(x)); }
    // Second derivative of the single basis function j.
    double one_ddbasis(double x, int j) const;
    // one_ddbasis with j = lookup(x).
    double one_ddbasis(double x) const { return one_ddbasis(x, lookup(x)); }

    // ---- evaluation: derivative k (0, 1 or 2) at x ----

    // out (resized to the net's columns when its count differs) = the curve of a matrix net.
    void interp(dvector& out, const dmatrix& P, double x, int k) const;
    // Column col of the curve of a matrix net.
    double interp1(const dmatrix& P, int col, double x, int k) const;
    // The curve of scalar control values.
    double interp(const dvector& v, double x, int k) const;
    // The curve of plane control points.
    dpoint interp(const dpointvector& P, double x, int k) const;
    // The curve of space control points.
    dpoint3 interp(const dpoint3vector& P, double x, int k) const;
    // Homogeneous sums of a matrix net (weight last): sums of B w P, then of B w.
    void winterp(dvector& out, const dmatrix& P, double x, int k) const;
    // Homogeneous sums of (x, y, z, w) points.
    dpoint4 winterp(const dpoint4vector& P, double x, int k) const;
    // Homogeneous sums of (x, y, w) points.
    dpoint3 winterp(const dpoint3vector& P, double x, int k) const;
    // Homogeneous sums of (v, w) points.
    dpoint winterp(const dpointvector& P, double x, int k) const;
    // out (c - 1 entries) = derivative k of the rational curve of a matrix net.
    void rinterp(dvector& out, const dmatrix& P, double x, int k) const;
    // The rational curve of (x, y, z, w) points.
    dpoint3 rinterp(const dpoint4vector& P, double x, int k) const;
    // The rational curve of (x, y, w) points.
    dpoint rinterp(const dpoint3vector& P, double x, int k) const;
    // The rational curve of (v, w) points.
    double rinterp(const dpointvector& P, double x, int k) const;

    // ---- fits into the curve's own net ----

    // The cubic through the values y at the parameters u.
    void fit_values(const dvector& u, const dvector& y, int p, int mode);
    // The cubic through the plane points at the parameters u.
    void fit_points(const dvector& u, const dpointvector& P, int p, int mode);
    // The cubic through the space points at the parameters u.
    void fit_points(const dvector& u, const dpoint3vector& P, int p, int mode);
    // fit_points at chord-length parameters.
    void fit_points_chord(const dpointvector& P, int p, int mode);
    // fit_points at chord-length parameters.
    void fit_points_chord(const dpoint3vector& P, int p, int mode);

    // Frees the knots, the reciprocals and the net.
    void release();

private:
    // The reciprocal c1(i), c2(i), c3(i).
    double r1(int i) const { return c1[i + degree]; }
    double r2(int i) const { return c2[i + degree]; }
    double r3(int i) const { return c3[i + degree]; }
    // Knot t(k) for writing.
    double& tk(int k) { return knots[k + degree]; }
    template <class T>
    void basis_poly(T* out, T x, int i) const;
    // Derivative d (0..3) of the basis of span i at x into out.
    void basis_derivative(double* out, double x, int i, int d) const;
    // Derivative d of the single basis function j at x.
    double one_function(double x, int j, int d) const;

    mutable std::atomic<int> hint_{0};
};

// The cubic fit through the rows of Y (m rows, c columns) at the m strictly
// ascending parameters u: the curve's knots are rebuilt and out becomes
// (m + 2) x c control values.  With clamped ends this is the cubic spline
// with zero second derivative at both ends.  Only degree 3 is fitted
// (another degree raises "Unimplemented Nurb Degree"); fewer than two
// parameters, or parameters that do not increase strictly, raise UNCLE.
void datacurfit(dnurbcurve& curve, dmatrix& out, const dvector& u, const dmatrix& Y, int p, int mode);
