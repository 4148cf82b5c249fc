// Cubic spline segments: evaluation, nearest point, signed distance, ray
// crossings and the cubic root solver.
#include "domain/spline.h"

#include <algorithm>
#include <cmath>

#include "numeric/functions/mathfunc.h"

namespace {

// Evaluates a segment from its end points and end second derivatives, in the fraction u = t / h.
// Nearest-point queries go through nearest_t, a search over point_at; distance then stores the
// point, tangent and signed result in a spline_cache, which normal reads back. cross_yline instead
// expands y into a cubic in u and hands it to cubic_roots. set must come first, since evaluation
// uses both h and invh.
double dist2(dpoint a, dpoint b) { return norm(a - b); }

// The real cube root with the sign restored (Newton steps from sqrt|a|).
double cbrt_signed(double a) {
    if (a == 0) return 0;
    double r = cube_root(std::abs(a), std::sqrt(std::abs(a)));
    return a < 0 ? -r : r;
}

void accept(rootlist& list, double r) {
    // Both bounds are strict and lo counts downward: lo = 0.1 admits roots above -0.1. A NaN root
    // fails the test and is dropped.
    if (-list.lo < r && r < 1 + list.hi) list.roots.append(r);
}

}  // namespace

void spline::set(dpoint a, dpoint b, dpoint ma, dpoint mb, double length) {
    p0 = a;
    p1 = b;
    m0 = ma;
    m1 = mb;
    h = length;
    // length must not be zero. h and invh change together here; altering h alone would leave
    // evaluation on the old scale.
    invh = 1 / length;
}

dpoint spline::point_at(double t) const {
    double u = t * invh, w = 1 - u, k = h * h / 6;
    // Both weights vanish at u = 0 and u = 1, so the curve meets p0 and p1 whatever the second
    // derivatives. With h = 2, both ends at y = 0 and both second derivatives 1, the middle has cw
    // = cu = -0.25 and y = -0.5.
    double cw = (w * w * w - w) * k, cu = (u * u * u - u) * k;
    return {w * p0.x + u * p1.x + cw * m0.x + cu * m1.x, w * p0.y + u * p1.y + cw * m0.y + cu * m1.y};
}

dpoint spline::tangent_at(double t) const {
    double u = t * invh, w = 1 - u;
    double c0 = -(3 * w * w - 1) * h / 6, c1 = (3 * u * u - 1) * h / 6;
    return {(p1.x - p0.x) * invh + c0 * m0.x + c1 * m1.x, (p1.y - p0.y) * invh + c0 * m0.y + c1 * m1.y};
}

dpoint spline::second_at(double t) const {
    double u = t * invh, w = 1 - u;
    return {w * m0.x + u * m1.x, w * m0.y + u * m1.y};
}

void spline::extent(dpoint& lo, dpoint& hi) const {
    // Only widens, so lo and hi must hold a valid or inverted start box on entry.
    auto take = [&](dpoint q) {
        lo = {std::min(lo.x, q.x), std::min(lo.y, q.y)};
        hi = {std::max(hi.x, q.x), std::max(hi.y, q.y)};
    };
    take(p0);
    take(p1);
    // Over u = t / h a coordinate is w c0 + u c1 + k ((w^3 - w) m0 + (u^3 - u) m1)
    // with w = 1 - u and k = h^2 / 6: its derivative in u is the quadratic
    // a u^2 + b u + c below, whose roots in (0, 1) are the turning points.
    double k = h * h / 6;
    for (int axis = 0; axis < 2; ++axis) {
        double c0 = axis ? p0.y : p0.x, c1 = axis ? p1.y : p1.x;
        double n0 = axis ? m0.y : m0.x, n1 = axis ? m1.y : m1.x;
        double a = 3 * k * (n1 - n0), b = 6 * k * n0, c = (c1 - c0) - k * (2 * n0 + n1);
        double roots[2];
        int found = 0;
        // With a negligible the derivative is linear, and dividing by 2a would blow up. Ends at 0,
        // h = 2 and n0 = n1 = 1 give a = 0, b = 4, c = -2 and the root 0.5.
        if (std::abs(a) <= 1e-12 * (std::abs(b) + std::abs(c))) {
            if (b != 0) roots[found++] = -c / b;
        } else if (double disc = b * b - 4 * a * c; disc >= 0) {
            double s = std::sqrt(disc);
            roots[found++] = (-b - s) / (2 * a);
            roots[found++] = (-b + s) / (2 * a);
        }
        for (int i = 0; i < found; ++i)
            if (roots[i] > 0 && roots[i] < 1) take(point_at(roots[i] * h));
    }
}

double spline::nearest_t(dpoint p) const {
    double dlo = dist2(p, p0), dhi = dist2(p, p1);
    double lo = 0, hi = h;
    double xa = 0.61803 * h, xb = 0.38197 * xa + 0.61803 * h;
    double da = dist2(p, point_at(xa)), db = dist2(p, point_at(xb));
    // Each step shrinks the bracket by the golden ratio; the cap only guards
    // against a non-finite h.
    for (int step = 0; std::abs(xb - xa) > 1e-5 * h && step < 200; ++step) {
        // The part beyond the farther probe is dropped, which relies on the distance having one
        // dip along the segment. The surviving probe is reused, so a step costs one evaluation.
        if (da <= db) {
            hi = xb;
            dhi = db;
            xb = xa;
            db = da;
            xa = 0.61803 * xa + 0.38197 * lo;
            da = dist2(p, point_at(xa));
        } else {
            lo = xa;
            dlo = da;
            xa = xb;
            da = db;
            xb = 0.61803 * hi + 0.38197 * xb;
            db = dist2(p, point_at(xb));
        }
    }
    // The probes stay inside the bracket, so an end that is nearer must be compared separately;
    // this lets the result be exactly 0 or h.
    if (dlo < da) {
        xa = lo;
        da = dlo;
    }
    if (dhi < db) {
        xb = hi;
        db = dhi;
    }
    double t = db < da ? xb : xa;
    if (t < 0) t = 0;
    if (t > h) t = h;
    return t;
}

double spline::nearest_point(dpoint& out, dpoint p) const {
    out = point_at(nearest_t(p));
    return dist2(out, p);
}

void spline::push(dpoint& p) const { p = point_at(nearest_t(p)); }

double spline::distance(dpoint p, spline_cache& c) const {
    c.segment = this;
    c.query = p;
    c.tnear = nearest_t(p);
    ++c.searches;
    c.nearest = point_at(c.tnear);
    c.dist = dist2(c.nearest, p);
    c.tangent = tangent_at(c.tnear);
    // The cross product gives the side. Travelling along +x with p one unit above, nearest - p is
    // (0, -1) and the product is 1, so the distance stays positive.
    if ((c.nearest.x - p.x) * c.tangent.y - (c.nearest.y - p.y) * c.tangent.x < 0) c.dist = -c.dist;
    return c.dist;
}

double spline::distance(dpoint p) const { return distance(p, thread_cache()); }

void spline::normal(double out[3], dpoint p, spline_cache& c) const {
    // The match is by address and exact coordinates, so after set changes a segment, distance must
    // be called again before normal at the same point.
    if (c.segment != this || c.query.x != p.x || c.query.y != p.y) distance(p, c);
    out[0] = c.tangent.y;
    out[1] = -c.tangent.x;
    out[2] = 0;
}

void spline::normal(double out[3], dpoint p) const { normal(out, p, thread_cache()); }

spline_cache& spline::thread_cache() {
    thread_local spline_cache cache;
    return cache;
}

double spline::curve_radius(dpoint p) const {
    double u = nearest_t(p) * invh;
    dpoint m{u * m1.x + (1 - u) * m0.x, u * m1.y + (1 - u) * m0.y};
    double n = norm(m);
    // The size of the second derivative serves as the curvature, which fits a parameter running as
    // arc length. The threshold keeps a straight piece from dividing by zero.
    return n > 1e-37 ? 1 / n : 1e37;
}

int spline::cross_yline(dpoint p) const {
    double k = h * h / 6;
    rootlist list;
    list.lo = 0;
    // Keeps only roots below 1 - 1e-6, so a crossing at the end point is not taken for an interior
    // one through rounding.
    list.hi = -1e-6;
    cubic_roots(list, (m1.y - m0.y) * k, 3 * k * m0.y, (p1.y - p0.y) - (2 * m0.y + m1.y) * k, p0.y - p.y);
    int n = 0;
    for (int i = 1; i <= list.roots.count(); ++i) {
        double u = list.roots[i];
        if (u > 0 && u < 1 && point_at(u * h).x < p.x) ++n;
    }
    return n;
}

void spline::cubic_roots(rootlist& list, double a, double b, double c, double d) {
    // The tests are relative to the other coefficients: a tiny leading term is dropped before
    // anything is divided by it, leaving a quadratic or a linear equation.
    if (a == 0 || std::abs(a) < 1e-6 * std::abs(b) || std::abs(a) < 1e-6 * std::abs(c)) {
        if (b == 0 || std::abs(b) < 1e-6 * std::abs(c)) {
            if (c != 0) accept(list, -d / c);
            return;
        }
        double disc = c * c - 4 * b * d;
        if (disc < 0) return;
        double s = std::sqrt(disc);
        accept(list, (-c - s) / (2 * b));
        accept(list, (s - c) / (2 * b));
        return;
    }
    // Substituting u = x - p removes the square term and leaves x^3 + 3 q x - 2 r = 0; the sign of
    // D then tells one real root from three.
    double p = b / (3 * a);
    double q = c / (3 * a) - p * p;
    double r = (b * c / (a * a) - 3 * d / a) / 6 - p * p * p;
    double D = r * r + q * q * q;
    // A discriminant that is zero but for rounding is taken as zero, so that
    // a double root is not lost to one side or the other.
    if (std::abs(D) <= 1e-10 * std::max(r * r, std::abs(q * q * q))) D = 0;
    if (D > 0) {
        double s = std::sqrt(D);
        accept(list, cbrt_signed(r + s) + cbrt_signed(r - s) - p);
    } else if (D == 0) {
        double S = cbrt_signed(r);
        accept(list, 2 * S - p);
        accept(list, -S - p);
    } else {
        // Three real roots, by cosines. For u^3 - 1.5 u^2 + 0.6875 u - 0.09375, p = -0.5, q =
        // -1/48 and r = 0, so th is 30 degrees and the roots come out as 0.75, 0.25 and 0.5.
        double s = std::sqrt(std::abs(q));
        double arg = r / std::sqrt(std::abs(q * q * q));
        // Rounding can push the ratio just past 1, where acos would return NaN.
        if (arg > 1) arg = 1;
        if (arg < -1) arg = -1;
        double th = std::acos(arg) / 3;
        double cs = std::cos(th), sn = std::sin(th);
        accept(list, 2 * s * cs - p);
        accept(list, -s * cs - p - s * std::sqrt(3.0) * sn);
        accept(list, -s * cs - p + s * std::sqrt(3.0) * sn);
    }
}
