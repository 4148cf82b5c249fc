// Geometric queries on one boundary edge and on the edge vector:
// projection, distances, points along the edge, crossings, the ray vote of
// the point-in-region test and the feature-table lookups.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/dprint.h"
#include "domain/edges.h"
#include "drawing/drawing.h"
#include "numeric/functions/mathfunc.h"

using namespace dprint;

namespace {

constexpr double pi = std::numbers::pi;

// (dx', dy'): the offset of p from the centre in the arc's own frame.
dpoint arc_frame(const arcblock& arc, dpoint p) {
    double dx = p.x - arc.cx, dy = p.y - arc.cy;
    if (!arc.tilted) return {dx, dy};
    // Rotating by minus the tilt lines the ellipse axes up with x and y; push_to_bdry applies the
    // opposite rotation to get back.
    return {dx * arc.tcos + dy * arc.tsin, dy * arc.tcos - dx * arc.tsin};
}

double param_of(const arcblock& arc, dpoint p) {
    dpoint d = arc_frame(arc, p);
    // The direction of (b·dx, a·dy) is that of (dx/a, dy/b), so this is the parameter t of (a·cos
    // t, b·sin t), not the polar angle. With a = 2, b = 1, the point (2·cos t, sin t) becomes
    // (2·cos t, 2·sin t), whose direction is t.
    return dir_angle(0, 0, arc.b * d.x, arc.a * d.y);
}

// The joint's vote for a ray from px: right of the point -1, at it 0, left
// of it 1 the first time (the flag remembers it) and -1 afterwards.
int joint_crossing(std::uint8_t* flags, int j, double px, double jx) {
    if (jx > px) return -1;
    if (jx == px) return 0;
    // Two edges that share a joint get one vote of 1 between them only if the same flags array is
    // passed for both; with null flags each visit votes 1.
    if (flags) {
        if (flags[j]) return -1;
        flags[j] = 1;
    }
    return 1;
}

// The vote of one meeting point of the ray's line with an arc.
int arc_crossing(const edgerec& e, const jointvec& joints, dpoint p, double xm, std::uint8_t* flags) {
    // The tolerance is a fraction of the sweep, see arc_position.
    int pos = edges::arc_position(e.arc, {xm, p.y}, 1e-6);
    // The line meets the full ellipse here, but outside the arc's sweep, so there is no crossing.
    if (pos == 0) return -1;
    if (p.x == xm) return 0;
    // Near an end the joint's own x replaces the computed xm, so neighbouring edges compare p with
    // the same number and cannot disagree by rounding.
    if (pos == 1) return joint_crossing(flags, e.joint1, p.x, joints[e.joint1].x);
    if (pos == 2) return joint_crossing(flags, e.joint2, p.x, joints[e.joint2].x);
    return xm < p.x ? 1 : -1;
}

}  // namespace

// The parameter offset from the arc's start, wrapped once by a full turn and blind to the
// direction of travel; arc_offset is the one that follows the sweep.
double edges::relative_angle(const arcblock& arc, dpoint p) {
    double phi = param_of(arc, p) - arc.ang;
    if (phi > pi)
        phi -= 2 * pi;
    else if (phi < -pi)
        phi += 2 * pi;
    return phi;
}

// The signed offset from the start: it has the sign of dang from the start through the end and
// over the nearer half of the gap behind it, and the opposite sign in the half of the gap next to
// the start. For a sweep of 90 degrees the gap is 270, so a point at 200 stays 200, while one at
// 350 exceeds 90 + 135 and becomes -10.
double edges::arc_offset(const arcblock& arc, dpoint p) {
    double d = std::abs(arc.dang);
    double t = param_of(arc, p) - arc.ang;
    if (arc.dang < 0) t = -t;
    t = std::fmod(t, 2 * pi);
    // fmod keeps the sign of its argument, so a negative remainder is lifted into the range of one
    // turn.
    if (t < 0) t += 2 * pi;
    double gap = 2 * pi - d;
    if (gap > 0 && t > d + gap / 2) t -= 2 * pi;
    return arc.dang < 0 ? -t : t;
}

void edges::push_to_bdry(const edgerec& e, dpoint& p) {
    switch (e.shape) {
    case shape_line: {
        // v is the signed distance only because (line[0], line[1]) is a unit normal; the same
        // holds in edge_distance. For the line (0, 1, -2) and p = (3, 5), v is 3 and p lands on
        // (3, 2).
        double v = e.line[0] * p.x + e.line[1] * p.y + e.line[2];
        p = {p.x - v * e.line[0], p.y - v * e.line[1]};
        return;
    }
    case shape_arc: {
        dpoint c{e.arc.cx, e.arc.cy};
        double r = norm(p - c);
        // The centre has no radial direction: the start of the arc is taken.
        if (r == 0) {
            p = arc_point(e.arc, e.arc.ang);
            return;
        }
        double k = e.arc.a / r;
        p = (1 - k) * c + k * p;
        return;
    }
    case shape_erc: {
        const arcblock& a = e.arc;
        dpoint d = arc_frame(a, p);
        // q is 1 on the ellipse, below 1 inside and above 1 outside. Scaling by 1/sqrt(q) moves p
        // along its ray from the centre, which is generally not the nearest boundary point. With a
        // = 2, b = 1 and d = (4, 0), q is 4 and d becomes (2, 0).
        double q = d.x * d.x / (a.a * a.a) + d.y * d.y / (a.b * a.b);
        if (q == 0) {
            p = arc_point(a, a.ang);
            return;
        }
        double s = 1 / std::sqrt(q);
        d = s * d;
        if (a.tilted)
            p = {a.cx + d.x * a.tcos - d.y * a.tsin, a.cy + d.x * a.tsin + d.y * a.tcos};
        else
            p = {a.cx + d.x, a.cy + d.y};
        return;
    }
    case shape_cubic:
        e.spl.push(p);
        return;
    default:
        Thrower::internal_error("ILLEGAL CURVE TYPE");
    }
}

double edges::edge_distance(const edgerec& e, const jointvec& joints, dpoint p, dpoint& out, double tol) {
    if (e.shape > shape_vline || e.shape < 0) {
        std::fprintf(current_context()->log_stream, "ILLEGAL SHAPE=%d\n", e.shape);
        Thrower::internal_error("ILLEGAL SHAPE");
    }
    dpoint j1 = joints[e.joint1].xy(), j2 = joints[e.joint2].xy();
    switch (e.shape) {
    case shape_line: {
        double v = e.line[0] * p.x + e.line[1] * p.y + e.line[2];
        dpoint q{p.x - v * e.line[0], p.y - v * e.line[1]};
        // The foot lies on the line, so being closer than the edge length to both joints puts it
        // between them. On an edge of length 10, a foot 12 from one joint and 2 from the other is
        // rejected. With tol 0 a foot exactly at a joint fails too, and the joint distance below
        // gives the same result.
        if (norm(q - j1) < tol + e.length && norm(q - j2) < tol + e.length) {
            out = q;
            return std::abs(v);
        }
        break;
    }
    case shape_arc:
    case shape_erc: {
        double off = arc_offset(e.arc, p);
        // Near the centre the direction is unreliable, and an offset of the wrong sign or longer
        // than the sweep is off the arc; these cases fall through to the nearer joint.
        if (norm(p - dpoint{e.arc.cx, e.arc.cy}) > tol && off * e.arc.dang > 0 &&
            std::abs(off) <= std::abs(e.arc.dang)) {
            dpoint q = p;
            push_to_bdry(e, q);
            out = q;
            return norm(p - q);
        }
        break;
    }
    case shape_cubic:
        return e.spl.nearest_point(out, p);
    default:
        break;
    }
    // Reached when the projection misses the edge, and for the shapes without a case above. Equal
    // distances choose joint2.
    double d1 = norm(p - j1), d2 = norm(p - j2);
    if (d1 < d2) {
        out = j1;
        return d1;
    }
    out = j2;
    return d2;
}

dpoint edges::move_dist(const edgerec& e, const jointvec& joints, double s) {
    // Only the upper end is capped; a negative s leads to a point before joint1 on lines and arcs.
    s = std::min(s, e.length);
    dpoint j1 = joints[e.joint1].xy();
    switch (e.shape) {
    case shape_line:
        // The direction of travel is the unit normal turned by 90 degrees: the normal (0, -1)
        // gives (1, 0), so joint1 to joint2 must run that way.
        return {j1.x - s * e.line[1], j1.y + s * e.line[0]};
    case shape_arc: {
        double th = s / e.arc.a;
        if (e.arc.dang < 0) th = -th;
        double c = std::cos(th), sn = std::sin(th);
        dpoint o{j1.x - e.arc.cx, j1.y - e.arc.cy};
        dpoint p{e.arc.cx + o.x * c - o.y * sn, e.arc.cy + o.x * sn + o.y * c};
        // Puts the rotated point back on the circle, since the joint's coordinates need not lie on
        // it exactly.
        push_to_bdry(e, p);
        return p;
    }
    case shape_erc: {
        const arcblock& a = e.arc;
        // Nodes and weights of three-point Gauss-Legendre quadrature on [-1, 1], used to integrate
        // the speed along the ellipse.
        static const double node[3] = {-0.7745966692, 0, 0.7745966692};
        static const double weight[3] = {0.5555555556, 0.8888888888, 0.5555555556};
        if (a.dang < 0) s = -s;
        // Newton's iteration looks for the parameter sweep D whose arc length is s. The speed
        // never exceeds the larger half-axis, so this first guess does not go past the target.
        double D = s / std::max(a.a, a.b);
        for (int it = 0; it < 100; ++it) {
            double L = 0, dL = 0;
            for (int k = 0; k < 3; ++k) {
                double t = a.ang + D / 2 + D / 2 * node[k];
                double u = a.a * std::sin(t), v = a.b * std::cos(t);
                double f = std::sqrt(u * u + v * v);
                L += weight[k] * f;
                // The derivative of the speed with respect to D; the node's parameter moves by (1
                // + node)/2 per unit of D, and that 1/2 is applied in dLv.
                dL += weight[k] * (1 + node[k]) * (a.a * a.a - a.b * a.b) * std::sin(t) * std::cos(t) / f;
            }
            // The interval's half width D/2 scales the sum. For a circle of radius 2 and D = 1, L
            // is about 4 and the length Lv about 2.
            double Lv = D / 2 * L, dLv = 0.5 * L + D / 2 * 0.5 * dL;
            if (dLv == 0) break;
            double corr = -(Lv - s) / dLv;
            D += corr;
            // Written as a negation so that a NaN correction also ends the loop.
            if (!(std::abs(corr) >= 1e-6)) break;
        }
        dpoint p = arc_point(a, a.ang + D);
        push_to_bdry(e, p);
        return p;
    }
    case shape_cubic:
        return e.spl.point_at(s);
    default:
        Thrower::internal_error("BAD CURVETYPE");
    }
}

// Along a circular arc the distance is the radius times the angle turned
// from the start in the direction of travel, right for any sweep.
double edges::get_dist(const edgerec& e, const jointvec& joints, dpoint p) {
    switch (e.shape) {
    case shape_line:
        // A plain distance without sign, so a point behind joint1 also gives a positive value,
        // unlike the arcs below.
        return norm(p - joints[e.joint1].xy());
    case shape_arc:
    {
        double off = arc_offset(e.arc, p);
        return e.arc.a * (e.arc.dang < 0 ? -off : off);
    }
    case shape_erc: {
        double off = arc_offset(e.arc, p);
        double l = std::abs(arc_length(e.arc.ang, off, e.arc.a, e.arc.b));
        // Negative for points before the start, as in the circular case.
        return off * e.arc.dang < 0 ? -l : l;
    }
    case shape_cubic:
        return e.spl.nearest_t(p);
    default:
        Thrower::internal_error("BAD EDGE SHAPE");
    }
}

// The radius of curvature of the ellipse at p, which should lie on it and must not be the centre,
// where the quotient is 0/0. With a = 2, b = 1 and p = (2, 0) in the arc's frame: k = 0.25, S =
// 0.25, and the result is 0.125 / 0.25 = 0.5, which is b²/a.
double edges::erc_rad(const edgerec& e, dpoint p) {
    const arcblock& a = e.arc;
    dpoint d = arc_frame(a, p);
    double k = (a.b / a.a) * (a.b / a.a);
    double S = k * k * d.x * d.x + d.y * d.y;
    return std::pow(S, 1.5) / (k * (d.y * d.y + k * d.x * d.x));
}

// Returns 0 outside the arc, 1 at its start, 2 at its end and 3 between. tol is a fraction of the
// sweep; a negative one shrinks the accepted range, so points near the ends return 0 and the codes
// 1 and 2 do not occur.
int edges::arc_position(const arcblock& arc, dpoint p, double tol) {
    double phi = arc_offset(arc, p);
    double D = std::abs(arc.dang), e = tol * D;
    if (arc.dang < 0) phi = -phi;
    if (phi < -e || phi > D + e) return 0;
    if (std::abs(phi) <= e) return 1;
    if (std::abs(phi - D) <= e) return 2;
    return 3;
}

int edges::find_edge(const jointvec& joints, dpoint& p, dpoint& out, double tol) const {
    QV_TRACE("edges::find_edge");
    int best = 0;
    double bestd = 1e37;
    dpoint bestq;
    // The scan runs downwards and stops at the first edge closer than tol, so among several such
    // edges the highest number wins, even if another is nearer. Otherwise the nearest edge is
    // returned, or 0 with out untouched when there is none.
    for (int i = count; i >= 1; --i) {
        dpoint q;
        double d = edge_distance((*this)[i], joints, p, q, 0);
        if (d < tol) {
            out = q;
            return i;
        }
        if (d < bestd) {
            bestd = d;
            best = i;
            bestq = q;
        }
    }
    if (best) out = bestq;
    return best;
}

// The vote of one edge for a ray running left from p: 1 for a crossing, -1 for none, 0 when p is
// on the edge. The flags must be shared by the calls for all edges of one query, since they hold
// the joints already counted.
int edges::cross_yline(const edgerec& e, const jointvec& joints, dpoint p, std::uint8_t* flags) {
    switch (e.shape) {
    case shape_line: {
        const jointrec& a = joints[e.joint1];
        const jointrec& b = joints[e.joint2];
        double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
        // Strict bounds leave the end points to the joint rule below and keep horizontal edges out
        // of the division.
        if (p.y > lo && p.y < hi) {
            double xc = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
            return xc < p.x ? 1 : (xc > p.x ? -1 : 0);
        }
        // A point on a horizontal edge lies on the boundary.
        if (a.y == b.y && p.y == a.y && p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x)) return 0;
        if (p.y == a.y) return joint_crossing(flags, e.joint1, p.x, a.x);
        if (p.y == b.y) return joint_crossing(flags, e.joint2, p.x, b.x);
        return -1;
    }
    case shape_arc:
    case shape_erc: {
        const arcblock& a = e.arc;
        double dy = p.y - a.cy;
        double xl, xr;
        if (e.shape == shape_arc) {
            if (std::abs(dy) > a.b) return -1;
            // At the top or bottom of the circle the ray only touches it, which is no crossing; p
            // votes 0 only if it is the touching point itself.
            if (std::abs(std::abs(dy) - a.b) < 1e-6 * a.b)
                return (p.x == a.cx && arc_position(a, p, 0) != 0) ? 0 : -1;
            double w = std::sqrt(a.a * a.a - dy * dy);
            xl = a.cx - w;
            xr = a.cx + w;
        } else {
            double c = a.tilted ? a.tcos : 1, s = a.tilted ? a.tsin : 0;
            double a2 = a.a * a.a, b2 = a.b * a.b;
            // The coefficients of A·X² + B·X + C = 0 for X = x - cx, from putting the ray's y into
            // the tilted ellipse. Untilted with a = 2, b = 1 and dy = 0 they are 1, 0 and -4, so X
            // is -2 or 2.
            double A = a2 * s * s + b2 * c * c, B = 2 * (b2 - a2) * c * s * dy;
            double C = dy * dy * (a2 * c * c + b2 * s * s) - a2 * b2;
            double disc = B * B - 4 * A * C;
            if (disc < 0) return -1;
            double sq = std::sqrt(disc);
            // sq / A is the distance between the two meeting points; when it is tiny against the
            // ellipse's size the ray is treated as a tangent.
            if (sq / A < 1e-6 * std::sqrt(a.a * a.b)) {
                double X = a.cx - B / (2 * A);
                return (p.x == X && arc_position(a, {X, p.y}, 0) != 0) ? 0 : -1;
            }
            xl = a.cx + (-B - sq) / (2 * A);
            xr = a.cx + (sq - B) / (2 * A);
        }
        if (xl > p.x) return -1;
        int v1 = arc_crossing(e, joints, p, xl, flags);
        if (v1 == 0) return 0;
        int v2 = arc_crossing(e, joints, p, xr, flags);
        if (v2 == 0) return 0;
        // Two crossings to the left cancel out, so only an odd number votes 1.
        int positive = (v1 > 0) + (v2 > 0);
        return positive % 2 ? 1 : -1;
    }
    case shape_cubic:
        return e.spl.cross_yline(p) % 2 ? 1 : -1;
    default:
        return -1;
    }
}

int edges::cross_edge(const edgerec& e, dpointvector& buf, const jointvec& joints, dpoint p0, dpoint p1,
                      double tol) {
    // buf keeps its old contents here, so callers must go by the returned count.
    if (p0 == p1) return 0;
    if (buf.capacity() < 2) buf.resize(2, 5);
    buf.set_count(2);
    int n = 0;
    switch (e.shape) {
    case shape_line: {
        dpoint x;
        if (segment_cross(p0, p1, joints[e.joint1].xy(), joints[e.joint2].xy(), x, tol)) buf[++n] = x;
        break;
    }
    case shape_arc:
    case shape_erc: {
        const arcblock& a = e.arc;
        dpoint q0 = arc_frame(a, p0);
        dpoint d = p1 - p0;
        // A direction is only rotated, not shifted by the centre as arc_frame does for points.
        dpoint qd = a.tilted ? dpoint{d.x * a.tcos + d.y * a.tsin, d.y * a.tcos - d.x * a.tsin} : d;
        double ia = 1 / (a.a * a.a), ib = 1 / (a.b * a.b);
        // The quadratic in u for p0 + u·d on the ellipse. For a unit circle at the origin with p0
        // = (-2, 0) and p1 = (2, 0), A = 16, B = -16, C = 3, so u is 0.25 or 0.75 and the points
        // are (-1, 0) and (1, 0).
        double A = qd.x * qd.x * ia + qd.y * qd.y * ib;
        double B = 2 * (q0.x * qd.x * ia + q0.y * qd.y * ib);
        double C = q0.x * q0.x * ia + q0.y * q0.y * ib - 1;
        double disc = B * B - 4 * A * C;
        // A tangent segment, with disc at 0, counts as no crossing.
        if (disc <= 0 || A == 0) break;
        double sq = std::sqrt(disc);
        dpoint found[2];
        for (double u : {(-B - sq) / (2 * A), (sq - B) / (2 * A)}) {
            // A positive tol drops hits near the segment's ends, and the negated tol below drops
            // those near the arc's ends.
            if (u < tol || u > 1 - tol) continue;
            dpoint pt = p0 + u * d;
            if (arc_position(a, pt, -tol) != 0) found[n++] = pt;
        }
        // Two hits are ordered by distance from the edge's joint1, not along the segment from p0.
        if (n == 2) {
            dpoint j1 = joints[e.joint1].xy();
            dpoint g0 = found[0] - j1, g1 = found[1] - j1;
            if (dot(g1, g1) < dot(g0, g0)) std::swap(found[0], found[1]);
        }
        for (int k = 0; k < n; ++k) buf[k + 1] = found[k];
        break;
    }
    default:
        break;
    }
    buf.set_count(n);
    return n;
}

int edges::list_crossings(dvector& out, const jointvec& joints, dpoint p0, dpoint p1, double tol) {
    QV_TRACE("edges::list_crossings");
    out.set_count(0);
    for (int i = 1; i <= count; ++i) {
        // The member crossings is scratch space overwritten for each edge and shared with
        // cross_boundary, so its points must be used before the next call.
        int n = cross_edge((*this)[i], crossings, joints, p0, p1, tol);
        for (int k = 1; k <= n; ++k) out.insert_sorted(norm(crossings[k] - p0));
    }
    return out.count();
}

int edges::cross_boundary(const jointvec& joints, dpoint p0, dpoint p1, double tol, dpoint& out) {
    QV_TRACE("edges::cross_boundary");
    for (int i = 1; i <= count; ++i)
        if (cross_edge((*this)[i], crossings, joints, p0, p1, tol) > 0) {
            // The hit comes from the lowest-numbered crossing edge and need not be the one nearest
            // p0.
            out = crossings[1];
            return 1;
        }
    return 0;
}

// Walks along edge e1 in chords and tests each against edge e2. A hit shortens the step tenfold
// and retries from the same s, until the step is about a hundredth of span. For a length of 10 and
// f = 0.1, span is 8, the walk starts at s = 1 and the step goes from 0.8 to 0.08.
int edges::seek_crossing(dpointvector& buf, int e1, int e2, const jointvec& joints, double f) const {
    QV_TRACE("edges::seek_crossing");
    const edgerec& a = (*this)[e1];
    const edgerec& b = (*this)[e2];
    double L = a.length, span = (1 - 2 * f) * L;
    if (!(span > 0)) return 0;
    double step = span / 10, s = f * L;
    dpoint P = move_dist(a, joints, s);
    // Each pass either advances s by at least span / 1000 or refines the step
    // at most twice, so the walk ends.
    for (int guard = 0; guard < 100000; ++guard) {
        dpoint Q = P;
        for (;;) {
            double s2 = s + step;
            P = move_dist(a, joints, s2);
            if (cross_edge(b, buf, joints, Q, P, 0) > 0) {
                if (step <= span / 100) {
                    buf.set_count(1);
                    dpoint x = buf[1];
                    // The chord's hit lies on neither curve exactly when they bend; alternating
                    // projections draw it towards their intersection, and the last one leaves it
                    // on e1.
                    push_to_bdry(b, x);
                    push_to_bdry(a, x);
                    push_to_bdry(b, x);
                    push_to_bdry(a, x);
                    buf[1] = x;
                    return 1;
                }
                step /= 10;
                continue;
            }
            s = s2;
            if (s2 > span) return 0;
            break;
        }
    }
    return 0;
}

// The first table interval holding d, or 0 when d lies beyond both ends.
static int feature_interval(const edgerec& e, double d) {
    // A distance equal to an inner entry belongs to the interval that ends there. Tables with
    // fewer than two entries have no interval and give 0.
    int n = e.fdistance.count();
    for (int i = 1; i < n; ++i)
        if (e.fdistance[i] <= d && d <= e.fdistance[i + 1]) return i;
    return 0;
}

double edges::interp_feature(const edgerec& e, double d) {
    int n = e.fspacing.count();
    if (n == 0) return 0;
    int i = feature_interval(e, d);
    // Distances outside the table take the last spacing, also those below the first entry.
    if (i == 0) return e.fspacing[n];
    double w = e.fdistance[i + 1] - e.fdistance[i];
    // Two equal distances would give 0/0, so the lower entry is used. For distances 2 and 4 with
    // spacings 1 and 3, d = 3 gives t = 0.5 and the spacing 2.
    double t = w > 0 ? (d - e.fdistance[i]) / w : 0;
    return e.fspacing[i] + t * (e.fspacing[i + 1] - e.fspacing[i]);
}

double edges::interp_feature(const edgerec& e, const jointvec& joints, dpoint p, dpoint3& out) {
    int n = e.fspacing.count();
    // out is left unset in this case.
    if (n == 0 || e.fpoints.count() < n) return 0;
    double d;
    if (e.shape == shape_line) {
        const dpoint3& f1 = e.fpoints[1];
        // On a line the table distance is measured from the first feature point, not from joint1.
        d = norm(p - dpoint{f1.x, f1.y});
    } else {
        d = std::abs(get_dist(e, joints, p));
    }
    int i = feature_interval(e, d);
    if (i == 0) {
        out = e.fpoints[n];
        return e.fspacing[n];
    }
    double w = e.fdistance[i + 1] - e.fdistance[i];
    double t = w > 0 ? (d - e.fdistance[i]) / w : 0;
    out = e.fpoints[i] + t * (e.fpoints[i + 1] - e.fpoints[i]);
    return e.fspacing[i] + t * (e.fspacing[i + 1] - e.fspacing[i]);
}

double edges::feature_spacing(const edgerec& e, const jointvec& joints, dpoint p) {
    dpoint3 ignored;
    return interp_feature(e, joints, p, ignored);
}

void edges::show_featuretable(const edgerec& e) {
    std::string s;
    addf(s, "EDGE %d FEATURE TABLE:\n", e.number);
    // The three columns may differ in length, so only rows present in all of them are printed.
    int n = std::min({e.fpoints.count(), e.fdistance.count(), e.fspacing.count()});
    for (int i = 1; i <= n; ++i) {
        const dpoint3& p = e.fpoints[i];
        // The number_text temporaries live until the end of this statement, so their c_str
        // pointers stay valid while addf formats them twice.
        addf(s, "%6d: (%10s,%10s,%10s) D=%s  S=%s\n", i, number_text(p.x).c_str(), number_text(p.y).c_str(),
             number_text(p.z).c_str(), number_text(e.fdistance[i]).c_str(), number_text(e.fspacing[i]).c_str());
    }
    put(current_context()->log_stream, s);
}

void edges::show_3d_edge(const edgerec& e, drawing& d, const jointvec& joints) {
    QV_TRACE("edges::show_3d_edge");
    double L = e.length;
    if (!(L > 0)) return;
    const jointrec& j1 = joints[e.joint1];
    dpoint3 prev = j1.xyz();
    // Dividing by 20.01 instead of 20 keeps k = 20 below L despite rounding, so k runs from 0 to
    // 20 and the last point falls just short of the end.
    double step = L / 20.01;
    for (int k = 0; k * step < L; ++k) {
        dpoint p = move_dist(e, joints, k * step);
        // The whole edge is drawn at the height of joint1.
        dpoint3 q{p.x, p.y, j1.z};
        d.line3(prev, q);
        prev = q;
    }
}
