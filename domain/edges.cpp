// Edge records: constructors of every shape, the arc solvers, reuse of an
// existing edge, copy, split, joint linking and the debug print.
#include "domain/edges.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/dprint.h"
#include "expr/trees/trees.h"
#include "numeric/functions/mathfunc.h"

using namespace dprint;

namespace {

constexpr double pi = std::numbers::pi;

dpoint joint_xy(const jointvec& joints, int j) { return joints[j].xy(); }

}  // namespace

const char* edge_shape_name(int shape) {
    static const char* const names[] = {"line", "arc", "erc", "cubic", "vline", "eqn"};
    return shape >= 0 && shape <= 5 ? names[shape] : "???";
}

// The record owns its expression trees, which is why it can't be copied by assignment and why
// copy_edge leaves these slots alone: two records holding one tree would destroy it twice.
edgerec::~edgerec() {
    for (tree*& t : trees) trees::destruct_tree(&t);
}

edges::edges() { crossings.create(5); }

void edges::release() {
    record_vector<edgerec>::release();
    crossings.release();
}

// The edge starts out as a line with itself as its only base. Callers making another shape must
// set shape and geometry afterwards; length, box and line parameters are not filled in here.
int edges::new_edge(int j1, int j2) {
    int n = append_new();
    edgerec& e = (*this)[n];
    e.number = n;
    e.shape = shape_line;
    e.base.append(n);
    e.joint1 = j1;
    e.joint2 = j2;
    e.flags = (e.flags & ~std::uint32_t(edge_arcflag)) | edge_live;
    return n;
}

// The line equation uses x and y only, while the length is taken in space, so a height difference
// between the joints counts. Joints at (0,0,0) and (3,0,4) give length 5.
void edges::make_line_params(edgerec& e, const jointvec& joints) {
    const jointrec& a = joints[e.joint1];
    const jointrec& b = joints[e.joint2];
    make_line2(e.line, a.xy(), b.xy());
    e.length = norm(b.xyz() - a.xyz());
}

void edges::make_vline_params(edgerec& e, const jointvec& joints) {
    const jointrec& a = joints[e.joint1];
    const jointrec& b = joints[e.joint2];
    make_segment3(e.vline, a.xyz(), b.xyz());
    e.length = norm(b.xyz() - a.xyz());
}

// The lowest edge of the shape joining j1 and j2 in either direction,
// negated when it runs from j2 to j1; 0 when none.
static int find_joining(const edges& v, int shape, int j1, int j2) {
    // Numbering starts at 1, which leaves 0 free for "none" and lets the sign carry the direction.
    // With edge 7 running from 2 to 5, asking for 5 to 2 returns -7.
    for (int i = 1; i <= v.count; ++i) {
        const edgerec& e = v[i];
        if (e.shape != shape) continue;
        if (e.joint1 == j1 && e.joint2 == j2) return i;
        if (e.joint1 == j2 && e.joint2 == j1) return -i;
    }
    return 0;
}

int edges::make_line_edge(jointvec& joints, int j1, int j2, boundsrec& b) {
    QV_TRACE("edges::make_line_edge");
    // A reused edge is returned as it stands, without touching the bounds. The result may be
    // negative, so callers must take its absolute value before using it as an index.
    if (int found = find_joining(*this, shape_line, j1, j2)) return found;
    int n = new_edge(j1, j2);
    make_line_params((*this)[n], joints);
    bound_edge((*this)[n], joints, b);
    return n;
}

int edges::make_vline_edge(jointvec& joints, int j1, int j2, boundsrec& b) {
    QV_TRACE("edges::make_vline_edge");
    if (int found = find_joining(*this, shape_vline, j1, j2)) return found;
    int n = new_edge(j1, j2);
    edgerec& e = (*this)[n];
    // new_edge made it a line; without this the next find_joining for a vertical line would miss
    // it and a line search would wrongly find it.
    e.shape = shape_vline;
    make_vline_params(e, joints);
    bound_edge(e, joints, b);
    return n;
}

// The point is first formed in the ellipse's own axes, then turned by the tilt and moved to the
// centre. param_angle undoes these steps in reverse.
dpoint edges::arc_point(const arcblock& arc, double t) {
    double u = arc.a * std::cos(t), v = arc.b * std::sin(t);
    if (arc.tilted) return {arc.cx + u * arc.tcos - v * arc.tsin, arc.cy + u * arc.tsin + v * arc.tcos};
    return {arc.cx + u, arc.cy + v};
}

// The parametric angle of p on the arc's ellipse, in [0, 2 pi).
static double param_angle(const arcblock& arc, dpoint p) {
    double dx = p.x - arc.cx, dy = p.y - arc.cy;
    if (arc.tilted) {
        double rx = dx * arc.tcos + dy * arc.tsin, ry = dy * arc.tcos - dx * arc.tsin;
        dx = rx;
        dy = ry;
    }
    // Scaling x by b and y by a turns the ellipse into a circle of radius ab, whose plain
    // direction is the parametric angle. With a = 2, b = 1 and offset (1.414, 0.707) both scaled
    // values are 1.414, so the result is pi/4, not the 26.6 degrees of the offset itself.
    return dir_angle(0, 0, arc.b * dx, arc.a * dy);
}

// Centre, radii and tilt must be set before this call, since both angles are measured on that
// ellipse.
void edges::arc_angles(arcbuild& s, dpoint p1, dpoint p2) {
    arcblock& arc = s.arc;
    arc.ang = param_angle(arc, p1);
    double d = param_angle(arc, p2) - arc.ang;
    // Both angles lie in [0, 2 pi), so their difference can pass the zero direction the long way
    // round. From 350 to 10 degrees it is -340, which becomes +20. An exact half turn keeps
    // whichever sign it has.
    if (d > pi)
        d -= 2 * pi;
    else if (d < -pi)
        d += 2 * pi;
    arc.dang = d;
}

// The centre is where the perpendicular bisectors of P1P2 and P2P3 meet. P3 only fixes the circle;
// the sweep comes from P1 and P2 alone. Points (1,0), (0,1), (-1,0) give D = 2, centre (0,0),
// radius 1 and a sweep of pi/2.
void edges::arc_by_points(arcbuild& s, dpoint p1, dpoint p2, dpoint p3) {
    double d1 = p3.y - p2.y, d2 = p2.y - p1.y, e1 = p2.x - p3.x, e2 = p1.x - p2.x;
    double D = d2 * e1 - d1 * e2;
    // D is the cross product of the two chords, zero when the points are collinear or two of them
    // coincide.
    if (D == 0) {
        s.arcfail = 1;
        return;
    }
    double cx = ((p3.x + p2.x) * e1 * d2 + (p1.y - p3.y) * d1 * d2 - (p2.x + p1.x) * e2 * d1) / (2 * D);
    double cy;
    // cy is solved from the chord with the larger rise, which keeps the divisor away from zero.
    // Both rises can't be zero here, because D would have been zero too.
    if (std::abs(d2) <= std::abs(d1))
        cy = ((p3.y + p2.y) - ((p3.x + p2.x) - 2 * cx) * e1 / d1) / 2;
    else
        cy = ((p2.y + p1.y) - ((p2.x + p1.x) - 2 * cx) * e2 / d2) / 2;
    arcblock& arc = s.arc;
    arc.cx = cx;
    arc.cy = cy;
    arc.a = arc.b = norm(p1 - dpoint{cx, cy});
    arc_angles(s, p1, p2);
}

int edges::arc_by_center(arcbuild& s, dpoint p1, dpoint p2, dpoint centre, double tilt_degrees) {
    arcblock& arc = s.arc;
    arc.cx = centre.x;
    arc.cy = centre.y;
    arc.tilt = tilt_degrees * pi / 180;
    dpoint o1 = p1 - centre, o2 = p2 - centre;
    // Without a tilt the cosine 1 and sine 0 set by arcbuild stay in force. With one, both offsets
    // are turned into the ellipse's axes so that the equations below need no cross term.
    if (arc.tilt != 0) {
        arc.tilted = 1;
        arc.tcos = std::cos(arc.tilt);
        arc.tsin = std::sin(arc.tilt);
        o1 = {o1.x * arc.tcos + o1.y * arc.tsin, o1.y * arc.tcos - o1.x * arc.tsin};
        o2 = {o2.x * arc.tcos + o2.y * arc.tsin, o2.y * arc.tcos - o2.x * arc.tsin};
    }
    double x1 = o1.x * o1.x, y1 = o1.y * o1.y, x2 = o2.x * o2.x, y2 = o2.y * o2.y;
    double r1 = x1 + y1, r2 = x2 + y2;
    int shape = shape_arc;
    // r1 and r2 are squared distances, compared relatively so that the test doesn't depend on the
    // drawing's scale. Points equally far from the centre are taken as a circle, although ellipses
    // through them exist too.
    if (std::abs(r1 - r2) <= 1e-8 * (r1 + r2)) {
        arc.a = arc.b = std::sqrt(r2);
    } else {
        shape = shape_erc;
        // Either equality would put a zero divisor below. Both can't hold at once, since the
        // distances would then agree and the circle branch would have been taken.
        if (y1 == y2 || x1 == x2) {
            s.arcfail = 1;
            return shape;
        }
        // This solves x²/a² + y²/b² = 1 for both points at once. Offsets (2,0) and (0,1) give K =
        // -4, so b = sqrt(-4/-4) = 1 and a = sqrt(-4/-1) = 2.
        double K = y1 * x2 - x1 * y2;
        arc.b = std::sqrt(std::abs(K / (x2 - x1)));
        arc.a = std::sqrt(std::abs(K / (y1 - y2)));
    }
    arc_angles(s, p1, p2);
    return shape;
}

void edges::arc_by_radius(arcbuild& s, dpoint p1, dpoint p2, double r, double tol, const textloc& where) {
    dpoint m = 0.5 * (p1 + p2);
    dpoint h = m - p1;
    double l2 = dot(h, h);
    if (l2 == 0) {
        s.arcfail = 1;
        return;
    }
    // k is the squared distance from chord midpoint to centre, in units of the half chord h. For
    // P1 = (0,0), P2 = (6,0) and r = 5, k = 16/9 and q = 4/3, so the centre is (3,4); r = -5 gives
    // (3,-4).
    double k = r * r / l2 - 1;
    // The margin lets a radius that rounding made slightly shorter than the half chord pass; the
    // absolute value below then keeps the root real.
    if (k < -2 * std::abs(tol)) Thrower::parse_error(where, "Radius too small for distance.");
    double q = std::sqrt(std::abs(k));
    arcblock& arc = s.arc;
    if (r > 0) {
        arc.cx = m.x - h.y * q;
        arc.cy = m.y + h.x * q;
    } else {
        arc.cx = m.x + h.y * q;
        arc.cy = m.y - h.x * q;
    }
    arc.a = arc.b = std::abs(r);
    arc_angles(s, p1, p2);
}

int edges::arc_by_angle(arcbuild& s, jointvec& joints, int j1, dpoint centre, double sweep, boundsrec& b) {
    QV_TRACE("edges::arc_by_angle");
    dpoint p = joints[j1].xy();
    dpoint o = p - centre;
    double c = std::cos(sweep), sn = std::sin(sweep);
    dpoint end{centre.x + o.x * c - o.y * sn, centre.y + o.x * sn + o.y * c};
    // The end joint comes from rotating the start about the centre; the sweep is in radians. The
    // start's aux value is handed on to it.
    int j2 = joints.joint_at2(end.x, end.y, b);
    joints[j2].aux = joints[j1].aux;
    arcblock& arc = s.arc;
    arc.cx = centre.x;
    arc.cy = centre.y;
    arc.a = arc.b = norm(o);
    arc.ang = dir_angle(centre.x, centre.y, p.x, p.y);
    // The sweep is stored as given rather than through arc_angles, which would fold anything
    // beyond half a turn.
    arc.dang = sweep;
    return j2;
}

// The centre lies on the left of the chord P1 -> P2 for a positive
// (counter-clockwise) sweep, so that the sweep found from the points agrees
// with the one asked for.
void edges::arc_by_sweep(arcbuild& s, dpoint p1, dpoint p2, double sweep, double tol, const textloc& where) {
    // The centre lies half a chord divided by tan(sweep/2) from the midpoint. From (1,0) to (0,1)
    // with a sweep of pi/2, t is 1 and the centre is (0,0). A zero sweep would put it at infinity
    // and is marked as a failure.
    double t = std::tan(sweep / 2);
    if (t == 0 || !std::isfinite(t)) {
        s.arcfail = 1;
        return;
    }
    dpoint m = 0.5 * (p1 + p2);
    arcblock& arc = s.arc;
    arc.cx = m.x + (m.y - p2.y) / t;
    arc.cy = m.y - (m.x - p2.x) / t;
    arc.a = arc.b = norm(p2 - dpoint{arc.cx, arc.cy});
    arc_angles(s, p1, p2);
    // arc_angles yields at most half a turn, so a larger sweep ends here: 3 pi/2 between the same
    // points comes back as -pi/2.
    if (std::abs(sweep - arc.dang) > tol) Thrower::parse_error(where, "ANGLE ERROR");
}

// Integrates the speed sqrt(a² sin² t + b² cos² t) over the sweep, with the nodes mapped from [-1,
// 1]. The result takes the sign of dang, so callers wanting a length take the absolute value. Tilt
// doesn't matter, as rotation keeps lengths.
double edges::arc_length(double ang, double dang, double a, double b) {
    static const double node[3] = {-0.7745966692, 0, 0.7745966692};
    static const double weight[3] = {0.5555555556, 0.8888888888, 0.5555555556};
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
        double t = ang + dang / 2 + dang / 2 * node[k];
        double u = a * std::sin(t), v = b * std::cos(t);
        sum += weight[k] * std::sqrt(u * u + v * v);
    }
    return dang / 2 * sum;
}

int edges::make_arc_edge(jointvec& joints, int j1, int& j2, int j3, int form, dpoint centre, double value1,
                         double value2, boundsrec& b, const textloc& where) {
    QV_TRACE("edges::make_arc_edge");
    arcbuild s;
    int shape = shape_arc;
    // value1 is read by form 2 only. value2 is a tilt in degrees for form 1 but a sweep in radians
    // for forms 3 and 4. Only form 1 can turn the shape into an ellipse.
    switch (form) {
    case 0:
        arc_by_points(s, joint_xy(joints, j1), joint_xy(joints, j2), joint_xy(joints, j3));
        break;
    case 1:
        shape = arc_by_center(s, joint_xy(joints, j1), joint_xy(joints, j2), centre, value2);
        break;
    case 2:
        arc_by_radius(s, joint_xy(joints, j1), joint_xy(joints, j2), value1, b.fuzz, where);
        break;
    case 3:
        j2 = arc_by_angle(s, joints, j1, centre, value2, b);
        break;
    case 4:
        arc_by_sweep(s, joint_xy(joints, j1), joint_xy(joints, j2), value2, b.afuzz, where);
        break;
    default:
        s.arcfail = 1;
        break;
    }
    return finish_arc_edge(s, joints, j1, j2, b, shape, where);
}

// An existing arc is reused only when it is the same curve between the same
// joints: equal centre and radii and the same midpoint, so that two halves of
// one circle between the same joints stay two edges.
int edges::finish_arc_edge(arcbuild& s, jointvec& joints, int j1, int j2, boundsrec& b, int shape,
                           const textloc& where) {
    QV_TRACE("edges::finish_arc_edge");
    // The solvers only set arcfail; it becomes a script error here, before any edge is added.
    if (s.arcfail)
        Thrower::parse_error(where, "Arc is ambiguous\n(More than one ellipse satisfies its description)");
    const arcblock& arc = s.arc;
    if (std::min(arc.a, arc.b) <= 0) Thrower::parse_error(where, "Zero-Radius arc");
    double chord = norm(joints[j2].xyz() - joints[j1].xyz());
    dpoint mid = arc_point(arc, arc.ang + arc.dang / 2);
    for (int i = 1; i <= count; ++i) {
        const edgerec& e = (*this)[i];
        if (!e.is_arc()) continue;
        bool forward = e.joint1 == j1 && e.joint2 == j2;
        if (!forward && !(e.joint1 == j2 && e.joint2 == j1)) continue;
        const arcblock& o = e.arc;
        // The tolerance is one percent of the smaller of mean radius and chord: radius 10 with
        // chord 2 gives 0.02. When both ends are the same joint it is zero, so the comparisons
        // below reject every candidate and a new edge is made.
        double tol = 0.01 * std::min(std::sqrt(o.a * o.b), chord);
        if (std::abs(o.cx - arc.cx) >= tol || std::abs(o.cy - arc.cy) >= tol) continue;
        if (std::abs(o.a - arc.a) >= tol || std::abs(o.b - arc.b) >= tol) continue;
        dpoint omid = arc_point(o, o.ang + o.dang / 2);
        if (std::abs(omid.x - mid.x) >= tol || std::abs(omid.y - mid.y) >= tol) continue;
        return forward ? i : -i;
    }
    int n = new_edge(j1, j2);
    edgerec& e = (*this)[n];
    e.flags |= edge_arcflag;
    e.shape = shape;
    // The geometry must be in the record before the length and box are computed, because get_dist
    // and bound_edge read it from there.
    e.arc = arc;
    if (shape == shape_arc)
        e.length = std::abs(arc.a * arc.dang);
    else
        e.length = std::abs(get_dist(e, joints, joints[j2].xy()));
    bound_edge(e, joints, b);
    // An arc can bulge past its joints, so the corners of its box are checked against the bounds
    // as well.
    check_bounds(b, e.box.min.x, e.box.min.y);
    check_bounds(b, e.box.max.x, e.box.max.y);
    // The plane checks derive the plane tolerances; the full adjustment
    // would enter the never-grown height into the box as 1e300, and a
    // layered domain's heights would then span 1e300.
    return n;
}

// The ellipse is written as A x² + B xy + C y² = (ab)² about its centre. (x1, y1) is its rightmost
// point and (x3, y3) its topmost; the other two are their opposites. Untilted, B is 0 and these
// reduce to (a, 0) and (0, b).
void edges::arc_box(const arcblock& arc, dbox3& box) {
    double a2 = arc.a * arc.a, b2 = arc.b * arc.b;
    double c = arc.tilted ? arc.tcos : 1, s = arc.tilted ? arc.tsin : 0;
    double A = a2 * s * s + b2 * c * c, B = 2 * c * s * (b2 - a2), C = a2 * c * c + b2 * s * s;
    double ab = arc.a * arc.b;
    double x1 = ab / std::sqrt(A - B * B / (4 * C)), y1 = -B * x1 / (2 * C);
    double y3 = ab / std::sqrt(C - B * B / (4 * A)), x3 = -B * y3 / (2 * A);
    const dpoint offs[4] = {{x1, y1}, {-x1, -y1}, {x3, y3}, {-x3, -y3}};
    for (const dpoint& o : offs) {
        dpoint p{arc.cx + o.x, arc.cy + o.y};
        // For the upper half of a unit circle from (1,0) to (-1,0), the top (0,1) is on the sweep
        // and raises the box, while (0,-1) is left out.
        if (arc_position(arc, p, 0) != 0) box.enlarge_xy(p);
    }
}

dbox3 edges::edge_box(const edgerec& e, const jointvec& joints) {
    // Starting from the stored box keeps its z range. x and y are overwritten from the joints, so
    // the box can shrink after an edge is shortened.
    dbox3 box = e.box;
    dpoint p = joints[e.joint1].xy(), q = joints[e.joint2].xy();
    box.min.x = std::min(p.x, q.x);
    box.max.x = std::max(p.x, q.x);
    box.min.y = std::min(p.y, q.y);
    box.max.y = std::max(p.y, q.y);
    if (e.is_arc()) arc_box(e.arc, box);
    if (e.shape == shape_cubic) {
        dpoint lo{box.min.x, box.min.y}, hi{box.max.x, box.max.y};
        e.spl.extent(lo, hi);
        box.enlarge_xy(lo);
        box.enlarge_xy(hi);
    }
    return box;
}

// The length must be set before this call, as shortseg is lowered from it.
void edges::bound_edge(edgerec& e, const jointvec& joints, boundsrec& b) {
    e.box = edge_box(e, joints);
    if (e.length < b.shortseg) b.shortseg = e.length;
}

// Merge and rimage links, layer, loops, split bases, trees and feature tables are not carried
// over. The source may belong to this same vector and is read after new_edge has appended, so
// records must stay in place when it grows.
int edges::copy_edge(const edgerec& o) {
    QV_TRACE("edges::copy_edge");
    int n = new_edge(o.joint1, o.joint2);
    edgerec& d = (*this)[n];
    d.bctag = o.bctag;
    d.base.copy(o.base);
    d.extra = o.extra;
    d.regions.copy(o.regions);
    d.side1 = o.side1;
    d.side2 = o.side2;
    d.length = o.length;
    // This replaces the flags set by new_edge, live bit included, so the copy of a dead edge is
    // dead.
    d.flags = o.flags;
    d.shape = o.shape;
    d.sheet = o.sheet;
    d.box = o.box;
    d.name.copy(o.name);
    d.faces.copy(o.faces);
    d.periodic = o.periodic;
    d.pimage = o.pimage;
    d.spaces.copy(o.spaces);
    d.carry = o.carry;
    switch (o.shape) {
    case shape_line:
        for (int k = 0; k < 3; ++k) d.line[k] = o.line[k];
        break;
    case shape_arc:
    case shape_erc:
        d.arc = o.arc;
        break;
    case shape_cubic:
        d.spl = o.spl;
        break;
    case shape_vline:
        d.vline = o.vline;
        break;
    default:
        break;
    }
    return n;
}

// The parts of a split arc keep the original's direction and together its
// whole sweep: the first part sweeps from the start to the split joint along
// the direction of travel, the second the rest (so a part may sweep more than
// half a turn when the original did).
int edges::split(int e, jointvec& joints, int j, boundsrec& b, const textloc& where) {
    QV_TRACE("edges::split");
    if ((*this)[e].shape == shape_cubic) {
        // With a script position the refusal is reported as a script error; without one it is an
        // internal error.
        if (where.file || where.line) Thrower::parse_error(where, "Illegal Spline Split");
        Thrower::internal_error("Illegal Spline Split");
    }
    int n = copy_edge(e);
    edgerec& first = (*this)[n];
    edgerec& second = (*this)[e];
    first.joint2 = j;
    second.joint1 = j;
    // copy_edge doesn't carry the loops, yet both parts belong to the loops of the original.
    first.bloops.copy(second.bloops);
    for (int i = 1; i <= second.base.count(); ++i) second.splitbase.enlist(second.base[i]);
    switch (second.shape) {
    case shape_arc:
    case shape_erc: {
        // The original arc is kept by value because both parts are computed from it while
        // second.arc is being overwritten.
        arcblock whole = second.arc;
        // The offset is signed like the sweep, so the two parts add up to dang. An arc from 0 over
        // 3 pi/2 split at pi/2 gives a first part of pi/2 and a second starting at pi/2 and
        // sweeping pi.
        double off = arc_offset(whole, joints[j].xy());
        first.arc.ang = whole.ang;
        first.arc.dang = off;
        second.arc.ang = whole.ang + off;
        second.arc.dang = whole.dang - off;
        for (edgerec* part : {&first, &second}) {
            const arcblock& a = part->arc;
            part->length = part->shape == shape_arc ? std::abs(a.a * a.dang) : std::abs(arc_length(a.ang, a.dang, a.a, a.b));
        }
        break;
    }
    case shape_line:
        make_line_params(first, joints);
        make_line_params(second, joints);
        break;
    default:
        break;
    }
    bound_edge(first, joints, b);
    return n;
}

void edges::joinings(jointvec& joints) const {
    QV_TRACE("edges::joinings");
    // The lists are emptied first, so calling this again doesn't pile up old entries. It has to be
    // repeated after edges are added or split, since those steps don't update the joints.
    for (int j = 1; j <= joints.count; ++j) joints[j].edges.set_count(0);
    for (int i = 1; i <= count; ++i) {
        const edgerec& e = (*this)[i];
        if (e.joint1 > 0 && e.joint1 <= joints.count) joints[e.joint1].edges.insert_sorted(i);
        if (e.joint2 > 0 && e.joint2 <= joints.count) joints[e.joint2].edges.insert_sorted(i);
    }
}

void edges::print(int number, FILE* f) const {
    const edgerec& e = (*this)[number];
    std::string s;
    addf(s, "Edge %5d  Joints %4d to %4d ", e.number, e.joint1, e.joint2);
    // A dead edge gets just its joints and the edge that absorbed it, if there is one; the rest is
    // skipped.
    if (!e.live()) {
        if (e.merge > 0)
            addf(s, " MERGE %d\n", e.merge);
        else
            s += "DEAD\n";
        put(f, s);
        return;
    }
    addf(s, "BCTAG=%d ", e.bctag);
    addf(s, " type=%s ", edge_shape_name(e.shape));
    auto plist = [&](const char* title, const lvector& v) {
        if (v.empty()) return;
        addf(s, " %s=(%d", title, v[1]);
        for (int i = 2; i <= v.count(); ++i) addf(s, ",%d", v[i]);
        s += ")";
    };
    plist("base", e.base);
    plist("bloops", e.bloops);
    if (e.layer > 0) addf(s, " layer=%d", e.layer);
    if (e.sheet > 0) addf(s, " sheet=%d", e.sheet);
    addf(s, " length=%s regions=(", number_text(e.length).c_str());
    for (int i = 1; i <= e.regions.count(); ++i) addf(s, "%d ", e.regions[i]);
    s += ")";
    if (!e.spaces.empty()) {
        addf(s, " spaces=(%d", int(e.spaces[1]));
        for (int i = 2; i <= e.spaces.count(); ++i) addf(s, ",%d", int(e.spaces[i]));
        s += ") ";
    }
    if (e.name.length) addf(s, " name=%s", e.name.c_str());
    s += (e.flags & edge_feature) ? " feature" : " interior";
    if (e.periodic > 0) addf(s, " periodic=%d", e.periodic);
    if (e.pimage > 0) addf(s, " pimage=%d", e.pimage);
    if (e.rimage > 0) addf(s, " rimage=%d", e.rimage);
    if (e.flags & edge_jump) s += " jump";
    if (e.merge > 0) addf(s, " merge %d\n", e.merge);
    s += '\n';
    if (e.is_arc()) {
        const arcblock& a = e.arc;
        addf(s, "      center=(%g,%g) rad=(%g,%g) ang=%g dang=%g", a.cx, a.cy, a.a, a.b, a.ang, a.dang);
        if (a.tilted) addf(s, " tilt=(%g,%g)", a.tcos, a.tsin);
        s += '\n';
    }
    if (!e.faces.empty()) {
        addf(s, "%5d Faces: ", e.faces.count());
        for (int i = 1; i <= e.faces.count(); ++i) addf(s, "%5d", e.faces[i]);
        s += '\n';
    }
    if (!e.regions.empty()) {
        addf(s, "%5d Regions: ", e.regions.count());
        for (int i = 1; i <= e.regions.count(); ++i) addf(s, "%5d", e.regions[i]);
        s += '\n';
    }
    put(f, s);
}
