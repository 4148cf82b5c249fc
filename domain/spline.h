// Cubic spline segments of "cubic" boundary edges: a cubic between two
// points with given second derivatives at its ends, over a parameter that
// runs from 0 to h (the edge treats it as distance along the edge).
//
// Besides evaluation the module finds the nearest point of a segment to a
// point, the signed distance and normal (the surface function and gradient
// of a spline sidewall), the crossings with a horizontal ray (the point-in-
// region vote) and the radius of curvature, and holds the cubic equation
// solver the crossing count uses.
//
// The last distance query is remembered in a `spline_cache`, so that a
// normal asked for at the point of the preceding distance reuses its search.
// The cache is never part of the segment: each caller passes its own, or the
// calling thread's cache is used, so worker threads never share one.
#pragma once

#include "base/containers/dvector.h"
#include "numeric/geometry/dpoint.h"

struct spline;

// The remembered result of the last distance query.
struct spline_cache {
    const spline* segment = nullptr;  // the segment queried; null: nothing held
    dpoint query{1e300, 1e300};       // the point of the query
    dpoint nearest;                   // its nearest point on the segment
    dpoint tangent;                   // the derivative there
    double tnear = 0;                 // the parameter of nearest
    double dist = 0;                  // the signed distance
    long searches = 0;                // nearest-point searches made through this cache
};

// Accepted real roots of a cubic: lo < r < 1 + hi is accepted.
struct rootlist {
    dvector roots;   // accepted roots in the order found
    double lo = 0;   // lower tolerance
    double hi = 0;   // upper tolerance
};

// One cubic segment.
struct spline {
    dpoint p0, p1;     // start and end points
    dpoint m0, m1;     // second derivatives at the start and the end
    double h = 0;      // parameter length
    double invh = 0;   // 1 / h

    // Stores the ends, second derivatives and parameter length.
    void set(dpoint a, dpoint b, dpoint ma, dpoint mb, double length);
    // The point at parameter t.
    dpoint point_at(double t) const;
    // The derivative at t.
    dpoint tangent_at(double t) const;
    // The second derivative at t.
    dpoint second_at(double t) const;
    // Widens [lo, hi] to hold the whole segment: its ends and every turning
    // point of x or y between them (the curve may bulge past its ends).
    void extent(dpoint& lo, dpoint& hi) const;
    // Parameter in [0, h] of the nearest point (golden-section search).
    double nearest_t(dpoint p) const;
    // The nearest point and its (unsigned) distance.
    double nearest_point(dpoint& out, dpoint p) const;
    // Moves p to its nearest point of the segment.
    void push(dpoint& p) const;
    // Signed distance (positive left of the direction of travel), held in the cache.
    double distance(dpoint p, spline_cache& cache) const;
    // distance with the calling thread's cache.
    double distance(dpoint p) const;
    // The tangent at the nearest point turned right (not normalised); z 0.
    void normal(double out[3], dpoint p, spline_cache& cache) const;
    // normal with the calling thread's cache.
    void normal(double out[3], dpoint p) const;
    // Radius of curvature at the nearest point (1e37 when straight).
    double curve_radius(dpoint p) const;
    // Crossings of the segment with the ray from p toward negative x (ends excluded).
    int cross_yline(dpoint p) const;
    // Appends the accepted real roots of a u^3 + b u^2 + c u + d = 0.
    static void cubic_roots(rootlist& list, double a, double b, double c, double d);
    // The calling thread's cache.
    static spline_cache& thread_cache();
};
