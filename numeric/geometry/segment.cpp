// Segment and line primitives; see segment.h.
#include "numeric/geometry/segment.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

// Supplies the segment and line primitives: line construction, a point's coordinates relative to a
// segment, nearest points, and crossings in the plane and in space. The point queries share one
// pattern: the dot product with b - a gives the position along the segment, and the cross product
// gives the side and offset. For lines in space, plane_intersection sets origin and direction,
// after which line3_hit_segment records hits and widens the line's parameter range. That range
// accumulates over calls, so a caller must reset tmin and tmax before measuring a new shape.
void make_segment3(dsegment3& s, const dpoint3& p1, const dpoint3& p2) {
    s.start = p1;
    s.end = p2;
}

void make_line3(dline3& line, const dpoint3& p1, const dpoint3& p2) {
    dpoint3 d = p2 - p1;
    // The points must differ, since the length divides.
    line.length = norm(d);
    line.origin = p1;
    line.direction = (1.0 / line.length) * d;
}

// Fills a, b, c of a x + b y + c = 0 with a unit normal (a, b), so inserting a point yields its
// signed distance, negative to the left of p1 -> p2. For (0,0) and (2,0) the result is (0,-1,0),
// and the point (0,1) gives -1. The points must differ.
void make_line2(double out[3], dpoint p1, dpoint p2) {
    double l = norm(p2 - p1);
    out[0] = (p2.y - p1.y) / l;
    out[1] = (p1.x - p2.x) / l;
    out[2] = (p1.y * p2.x - p2.y * p1.x) / l;
}

void segment_coords(dpoint& out, dpoint p, dpoint a, dpoint b) {
    dpoint d = b - a, w = p - a;
    double dd = dot(d, d);
    out.x = dot(w, d) / dd;
    // Positive to the left of a -> b. Like x, it is in units of the segment's length, not a plain
    // distance.
    out.y = (w.y * d.x - w.x * d.y) / dd;
}

double segment_param(dpoint p, dpoint a, dpoint b) {
    dpoint d = b - a, w = p - a;
    return dot(w, d) / dot(d, d);
}

// Dividing by the squared length gives the offset as a fraction of the segment's length: p = (1,1)
// against (0,0)-(2,0) gives 2 / 4 = 0.5, although p is 1 away. line_signed_distance gives the
// distance itself.
double segment_offset(dpoint p, dpoint a, dpoint b) {
    dpoint d = b - a, w = p - a;
    return (w.y * d.x - w.x * d.y) / dot(d, d);
}

double line_signed_distance(dpoint p, dpoint a, dpoint b) {
    dpoint d = b - a, w = p - a;
    double dd = dot(d, d);
    // With coinciding points there is no side, so the plain distance to a is returned, never
    // negative.
    if (dd <= 0) return norm(w);
    return (w.y * d.x - w.x * d.y) / std::sqrt(dd);
}

double cos_angle3(const dpoint3& v, const dpoint3& p1, const dpoint3& p2) {
    dpoint3 a = p1 - v, b = p2 - v;
    return dot(a, b) / std::sqrt(dot(a, a) * dot(b, b));
}

double point_segment_distance(dpoint p, dpoint a, dpoint b) {
    dpoint d = b - a, w = p - a;
    double dd = dot(d, d);
    double t = dot(w, d) / dd;
    if (t < 0) return norm(w);
    if (t > 1) return norm(b - p);
    return std::fabs(w.y * d.x - w.x * d.y) / std::sqrt(dd);
}

namespace {
// The point of the segment ab nearest to p, in the plane or in space: its
// distance, the point in out (unchanged for a zero-length segment).
template <class P>
double closest_on_segment(P& out, const P& p, const P& a, const P& b) {
    P d = b - a, w = p - a;
    double dd = dot(d, d);
    if (dd <= 0) return norm(w);
    double t = dot(w, d) / dd;
    if (t < 0) {
        out = a;
        return norm(w);
    }
    if (t > 1) {
        out = b;
        return norm(b - p);
    }
    // In the plane the cross product gives the distance directly; in space it is measured to the
    // computed foot.
    if constexpr (std::is_same_v<P, dpoint>) {
        out = (1 - t) * a + t * b;
        return std::fabs(w.y * d.x - w.x * d.y) / std::sqrt(dd);
    } else {
        out = a + t * d;
        return norm(out - p);
    }
}
}  // namespace

double point_segment_closest(dpoint& out, dpoint p, dpoint a, dpoint b) { return closest_on_segment(out, p, a, b); }

double point_segment_closest3(dpoint3& out, const dpoint3& p, const dpoint3& a, const dpoint3& b) {
    return closest_on_segment(out, p, a, b);
}

double point_segment_distance3(const dpoint3& p, const dpoint3& a, const dpoint3& b) {
    dpoint3 q;
    return point_segment_closest3(q, p, a, b);
}

double segment_distance3(dpoint3& out1, const dpoint3& A, const dpoint3& B, dpoint3& out2,
                         const dpoint3& C, const dpoint3& D) {
    double L1 = norm(B - A), L2 = norm(D - C);
    if (L1 == 0 && L2 == 0) {
        out1 = A;
        out2 = C;
        return norm(A - C);
    }
    // A zero-length segment has no direction to normalise below, so it is handled as a point
    // against the other segment, which has a length here and therefore sets its output.
    if (L1 == 0) {
        out1 = A;
        return point_segment_closest3(out2, A, C, D);
    }
    if (L2 == 0) {
        out2 = C;
        return point_segment_closest3(out1, C, A, B);
    }
    dpoint3 u = (1 / L1) * (B - A), v = (1 / L2) * (D - C);
    double c = dot(u, v), q = 1 - c * c;
    double s, t;
    if (q != 0) {
        // The common perpendicular of the two infinite lines satisfies s - c t = a and c s - t =
        // b. Solving gives s0 = (a - c b) / q and t0 = (a c - b) / q, both lengths along unit
        // directions, to be compared with L1 and L2.
        double a = dot(u, C - A), b = dot(v, C - A);
        double s0 = (a - c * b) / q;
        if (s0 < 0) {
            s = 0;
            t = std::clamp(-b, 0.0, L2);
        } else if (s0 > L1) {
            s = L1;
            t = std::clamp(dot(v, B - C), 0.0, L2);
        } else {
            double t0 = (a * c - b) / q;
            if (t0 < 0) {
                t = 0;
                s = std::clamp(a, 0.0, L1);
            } else if (t0 > L2) {
                t = L2;
                s = std::clamp(dot(u, D - A), 0.0, L1);
            } else {
                s = s0;
                t = t0;
            }
        }
    } else {
        double pA = dot(u, A), pB = dot(u, B), pC = dot(u, C), pD = dot(u, D);
        if (pB < pC) {
            s = L1;
            t = 0;
        } else if (pD < pA) {
            s = 0;
            t = L2;
        } else {
            double m = (std::max(pA, pC) + std::min(pB, pD)) / 2;
            s = m - pA;
            t = m - pC;
        }
    }
    out1 = A + s * u;
    out2 = C + t * v;
    return norm(out1 - out2);
}

double segment_gap3(const dpoint3& A, const dpoint3& B, const dpoint3& C, const dpoint3& D) {
    dpoint3 p, q;
    return segment_distance3(p, A, B, q, C, D);
}

namespace {
// The parameters of the crossing of p0 + s d1 and p2 + t d2 and the test
// that both lie strictly inside tol .. 1 - tol.
bool crossing_inside(dpoint p0, dpoint d1, dpoint p2, dpoint d2, double k, double tol, double& s) {
    dpoint w = p2 - p0;
    // Crossing p0 + s d1 = p2 + t d2 with d2 eliminates t, and with d1 eliminates s; k must be the
    // same d1.y d2.x - d1.x d2.y in both callers, or the signs flip. For (0,0)-(2,2) and
    // (0,2)-(2,0), k = 8 and s = t = 4 / 8 = 0.5.
    s = (d2.x * w.y - d2.y * w.x) / k;
    double t = (d1.x * w.y - d1.y * w.x) / k;
    return tol < s && s < 1 - tol && tol < t && t < 1 - tol;
}
}  // namespace

int segment_cross(dpoint p0, dpoint p1, dpoint p2, dpoint p3, dpoint& out, double tol) {
    dpoint d1 = p1 - p0, d2 = p3 - p2;
    double k = d1.y * d2.x - d1.x * d2.y;
    // Compares the squared sine of the angle with 1e-10, so directions within about 1e-5 radians
    // count as parallel at any scale. A zero-length segment gives 0 <= 0 and is rejected too.
    if (k * k <= 1e-10 * dot(d1, d1) * dot(d2, d2)) return 0;
    double s;
    if (!crossing_inside(p0, d1, p2, d2, k, tol, s)) return 0;
    out = p0 + s * d1;
    return 1;
}

int segments_cross(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                   double y3, double tol) {
    dpoint p0{x0, y0}, d1{x1 - x0, y1 - y0}, p2{x2, y2}, d2{x3 - x2, y3 - y2};
    double k = d1.y * d2.x - d1.x * d2.y;
    // Only an exactly zero k is refused here, so nearly parallel segments that segment_cross
    // rejects are still evaluated.
    if (k == 0) return 0;
    double s;
    return crossing_inside(p0, d1, p2, d2, k, tol, s) ? 1 : 0;
}

int line3_hit_segment(dline3& line, const dpoint3& p1, const dpoint3& p2, double tol) {
    const dpoint3& o = line.origin;
    const dpoint3& u = line.direction;
    dpoint3 d = p2 - p1;
    dpoint3 k = cross(d, u);
    // With a unit direction u this tests the squared sine against 1e-9; hit then gets a far
    // marker.
    if (dot(k, k) < 1e-9 * dot(d, d)) {
        line.hit = {1e300, 1e300, 1e300};
        return 0;
    }
    double s;
    // From s (d x u) = (o - p1) x u, one component suffices when line and segment share a plane,
    // which is not checked here. Taking the largest component of k keeps the divisor away from
    // zero.
    if (std::fabs(k.z) >= std::fabs(k.y) && std::fabs(k.z) >= std::fabs(k.x))
        s = ((p1.y - o.y) * u.x - (p1.x - o.x) * u.y) / k.z;
    else if (std::fabs(k.y) <= std::fabs(k.x))
        s = ((p1.z - o.z) * u.y - (p1.y - o.y) * u.z) / k.x;
    else
        s = ((p1.x - o.x) * u.z - (p1.z - o.z) * u.x) / k.y;
    // The negated form also rejects a NaN s, as a zero-length segment can produce. On this return
    // hit keeps its previous value.
    if (!(-tol <= s && s <= 1 + tol)) return 0;
    line.hit = p1 + s * d;
    double t;
    // The largest component of u gives the best conditioned division for t.
    if (std::fabs(u.x) >= std::fabs(u.z) && std::fabs(u.x) >= std::fabs(u.y))
        t = (line.hit.x - o.x) / u.x;
    else if (std::fabs(u.y) < std::fabs(u.z))
        t = (line.hit.z - o.z) / u.z;
    else
        t = (line.hit.y - o.y) / u.y;
    line.t = t;
    line.tmin = std::min(line.tmin, t);
    line.tmax = std::max(line.tmax, t);
    return 1;
}

int plane_intersection(dline3& line, const dpoint3& n1, double d1, const dpoint3& n2, double d2) {
    const double a1 = n1.x, b1 = n1.y, c1 = n1.z, a2 = n2.x, b2 = n2.y, c2 = n2.z;
    dpoint3& dir = line.direction;
    dir = {b1 * c2 - c1 * b2, c1 * a2 - a1 * c2, a1 * b2 - b1 * a2};
    double len = norm(dir);
    // Parallel planes, coincident ones included, and zero normals end here, with direction already
    // overwritten by zero.
    if (len == 0) return 0;
    double ax = std::fabs(dir.x), ay = std::fabs(dir.y), az = std::fabs(dir.z);
    double big;
    // The origin is found by setting the coordinate of the largest direction component to 0 and
    // solving the two plane equations N . p = d by Cramer's rule. That raw component is the
    // determinant, so this must come before the direction is normalised.
    if (az <= ax && ay <= ax) {
        line.origin = {0, (d1 * c2 - d2 * c1) / dir.x, (b1 * d2 - b2 * d1) / dir.x};
        big = dir.x;
    } else if (az <= ay) {
        line.origin = {(c1 * d2 - c2 * d1) / dir.y, 0, (d1 * a2 - d2 * a1) / dir.y};
        big = dir.y;
    } else {
        line.origin = {(d1 * b2 - d2 * b1) / dir.z, (a1 * d2 - a2 * d1) / dir.z, 0};
        big = dir.z;
    }
    // Makes the largest component positive, so swapping the two planes gives the same direction.
    dir = ((big < 0 ? -1.0 : 1.0) / len) * dir;
    return 1;
}
