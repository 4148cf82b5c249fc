// Arcs, fillets and bevels in boundary paths.  The actions collect the data
// of each ARC form (centre, radius, rotation, sweep, targets), call the arc
// constructor of the edge vector in the matching mode, split long sweeps
// into pieces, chain consecutive arcs about the same centre and enter every
// edge into the path.  FILLET and BEVEL leave a zero-length placeholder edge
// at the corner, which the domain replaces by its arc or cut when the
// section ends.  Angles of these clauses are in degrees; RADIANS converts.
#include <cmath>
#include <cstdio>
#include <numbers>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/layered/layerdomain.h"
#include "expr/analysis/formulas.h"
#include "expr/trees/trees.h"
#include "reader/grammar/idrec.h"
#include "reader/grammar/pdeactions.h"
#include "reader/problemrec.h"
#include "reader/rddecl.h"
#include "reader/rdpde.h"

namespace {

const char* const bad_arc = "BAD ARC SPECIFICATION";

boundary_state& state(parse_pde& r) { return r.boundary; }

// The centre cell: the point (bare coordinates or a point name) evaluated.
void centre_cell(parse_pde& r, parsevalue& kw, parsevalue& pt) {
    if (!rdomain::building(r)) return r.unbuilt();
    if (pt.ident && pt.ident->kind == ids::PointParameter && !pt.tree) rdomain::usepoint(r, pt);
    rdomain::constpoint(r, pt);
    kw.x = pt.x, kw.y = pt.y, kw.z = pt.z;
    kw.pos = pt.pos;
}

// Makes an arc edge in the mode; 0 when the data have no arc.
int arc_edge(parse_pde& r, int j1, int& j2, int j3, int mode, dpoint centre, double v1, double v2,
             const textloc& where) {
    domainspec& d = rdomain::domain_of(r);
    return d.edges.make_arc_edge(d.joints, j1, j2, j3, mode, centre, v1, v2, d.bounds, where);
}

// An arc about the previous arc edge's centre from the current joint to j.
void continue_arc(parse_pde& r, parsevalue& arc, int j, const textloc& where) {
    boundary_state& s = state(r);
    domainspec& d = rdomain::domain_of(r);
    if (j == s.curjoint) return;
    int prev = std::abs(arc.ival);
    if (prev < 1 || prev > d.edges.count || !d.edges[prev].is_arc()) Thrower::parse_error(where, bad_arc);
    const arcblock& a = d.edges[prev].arc;
    dpoint c{a.cx, a.cy};
    // The continuation follows the previous arc's own curve: its tilt.
    double tilt = a.tilt * 180 / std::numbers::pi;
    int e = arc_edge(r, s.curjoint, j, 0, 1, c, 0, tilt, where);
    if (e == 0 || std::abs(d.edges[std::abs(e)].arc.dang) > 3.14) Thrower::parse_error(where, bad_arc);
    rdomain::log_seg(r, e, where);
    s.curjoint = j;
    arc.ival = e;
}

// FILLET and BEVEL: a placeholder edge from the corner to a copy of it.
void bevlet(parse_pde& r, parsevalue& kw, parsevalue& value, std::uint32_t flag) {
    QV_TRACE("rdomain::bevlet");
    boundary_state& s = state(r);
    domainspec& d = rdomain::domain_of(r);
    double size = rdomain::stageize(r, value);
    int corner = s.curjoint;
    if (corner < 1 || s.curloop < 1) Thrower::parse_error(kw.pos, "Fillet or Bevel can be applied\nonly to joints with two attached edges");
    int copy = d.joints.copy_joint(corner);
    if (corner == s.startjoint) {
        int attached = 0;
        for (int i = 1; i <= d.edges.count; ++i)
            if (d.edges[i].joint1 == corner || d.edges[i].joint2 == corner) ++attached;
        if (attached != 2) {
            if (FILE* f = current_context()->log_stream) d.joints[corner].print(f);
            Thrower::parse_error(kw.pos, "Fillet or Bevel can be applied\nonly to joints with two attached edges");
        }
        const lvector& le = d.loops[s.curloop].edges;
        int first = le.count() > 0 ? le[1] : 0;
        edgerec* E = first ? &d.edges[std::abs(first)] : nullptr;
        // The end of the first edge at the path's first joint, in the direction of travel.
        if (E && first > 0 && E->joint1 == corner)
            E->joint1 = copy;
        else if (E && first < 0 && E->joint2 == corner)
            E->joint2 = copy;
        else
            Thrower::parse_error(kw.pos, "Joint List inconsistency at Fillet");
    }
    int e = d.edges.new_edge(corner, copy);
    rdomain::log_seg(r, e, kw.pos);
    edgerec& F = d.edges[std::abs(e)];
    F.flags |= flag;
    F.arc.a = size;
    s.curjoint = copy;
    jointrec& J = d.joints[corner];
    if (J.bctag == 0)
        J.bctag = r.forms->bcs.new_tag(s.segbcs[1]);
    else
        J.bctag = rdomain::merge_into_tag(r, J.bctag, s.segbcs[1], kw.pos);
    kw.pos = value.pos;
}

}  // namespace

void rdomain::setradius(parse_pde& r, parsevalue& kw, parsevalue& value) {
    if (!rdomain::building(r)) return r.unbuilt();
    kw.number = stageize(r, value);
    kw.pos = value.pos;
}

void rdomain::setdir(parse_pde& r, parsevalue& kw, parsevalue& value) {
    if (!rdomain::building(r)) return r.unbuilt();
    kw.number = stageize(r, value);
    kw.pos = value.pos;
}

void rdomain::arcc(parse_pde& r, parsevalue& kw, parsevalue& pt) { centre_cell(r, kw, pt); }

void rdomain::arcc1(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& pt) { centre_cell(r, kw, pt); }

void rdomain::arcr(parse_pde&, parsevalue& name, parsevalue&, parsevalue& radius, parsevalue& close) {
    name.number = radius.number;
    name.ival = 0;
    name.pos = close.pos;
}

void rdomain::arccenter(parse_pde&, parsevalue& name, parsevalue&, parsevalue& centre, parsevalue& close) {
    name.x = centre.x, name.y = centre.y, name.z = centre.z;
    name.number = 0;
    name.ival = 0;
    name.pos = close.pos;
}

void rdomain::arcctilt1(parse_pde& r, parsevalue& name, parsevalue& open, parsevalue& centre, parsevalue& tilt,
                        parsevalue& close) {
    arccenter(r, name, open, centre, close);
    name.number = tilt.number;
}

void rdomain::arcctilt1(parse_pde& r, parsevalue& name, parsevalue& open, parsevalue& centre, parsevalue&,
                        parsevalue& tilt, parsevalue& close) {
    arcctilt1(r, name, open, centre, tilt, close);
}

void rdomain::arccangle(parse_pde& r, parsevalue& arc, parsevalue& kw, parsevalue& angle) {
    QV_TRACE("rdomain::arccangle");
    if (!rdomain::building(r)) return r.unbuilt();
    boundary_state& s = state(r);
    domainspec& d = domain_of(r);
    textloc at = angle.pos;
    double a = stageize(r, angle);
    arc.pos = at;
    if (a == 0) return;
    // The sweep is laid in pieces of at most 108 degrees: a sweep of more
    // than ten turns (or not a number) would never end its pieces.
    if (!(std::abs(a) <= 3600)) Thrower::parse_error(at, "ARC ANGLE too large (more than 3600 degrees)");
    a *= std::numbers::pi / 180;
    const double limit = 0.6 * std::numbers::pi;
    // The smallest piece count whose sweeps are within the limit; a sweep that
    // is not a number or winds round a thousand times is no arc.
    double pieces = std::ceil(std::abs(a) / limit);
    if (!(pieces <= 1000)) Thrower::parse_error(kw.pos, bad_arc);
    int n = pieces < 1 ? 1 : int(pieces);
    while (n > 1 && std::abs(a / (n - 1)) <= limit) --n;
    while (std::abs(a / n) > limit) ++n;
    dpoint c{arc.x, arc.y};
    for (int k = 0; k < n; ++k) {
        int end = 0;
        int e = arc_edge(r, s.curjoint, end, 0, 3, c, 0, a / n, kw.pos);
        if (e == 0) Thrower::parse_error(kw.pos, bad_arc);
        log_seg(r, e, at);
        const edgerec& E = d.edges[std::abs(e)];
        s.curjoint = e > 0 ? E.joint2 : E.joint1;
        arc.ival = e;
    }
}

void rdomain::arcctopoint(parse_pde& r, parsevalue& arc, parsevalue& target) {
    if (!rdomain::building(r)) return r.unbuilt();
    boundary_state& s = state(r);
    int j = target.ival;
    textloc where = arc.pos;
    arc.pos = target.pos;
    if (j == s.curjoint || j == 0) return;
    int e = arc_edge(r, s.curjoint, j, 0, 1, dpoint{arc.x, arc.y}, 0, arc.number, where);
    if (e == 0) Thrower::parse_error(where, bad_arc);
    log_seg(r, e, target.pos);
    s.curjoint = j;
    arc.ival = e;
}

void rdomain::arcrtopoint(parse_pde& r, parsevalue& arc, parsevalue& target) {
    if (!rdomain::building(r)) return r.unbuilt();
    boundary_state& s = state(r);
    int j = target.ival;
    textloc where = arc.pos;
    arc.pos = target.pos;
    if (j == 0) return;
    int e = arc_edge(r, s.curjoint, j, 0, 2, dpoint{0, 0}, arc.number, 0, where);
    if (e == 0) Thrower::parse_error(where, bad_arc);
    log_seg(r, e, target.pos);
    s.curjoint = j;
    arc.ival = e;
}

void rdomain::arctoptop(parse_pde& r, parsevalue& name, parsevalue& p1, parsevalue& p2) {
    QV_TRACE("rdomain::arctoptop");
    if (!rdomain::building(r)) return r.unbuilt();
    boundary_state& s = state(r);
    int j1 = p1.ival, j2 = p2.ival;
    int e = arc_edge(r, s.curjoint, j1, j2, 0, dpoint{0, 0}, 0, 0, p1.pos);
    if (e == 0) Thrower::parse_error(p1.pos, bad_arc);
    log_seg(r, e, p2.pos);
    s.curjoint = j1;
    name.ival = e;
    name.number = 0;
    continue_arc(r, name, j2, p2.pos);
    name.pos = p2.pos;
}

void rdomain::arcstopoint(parse_pde& r, parsevalue& arc, parsevalue& target) {
    if (!rdomain::building(r)) return r.unbuilt();
    continue_arc(r, arc, target.ival, target.pos);
    arc.pos = target.pos;
}

void rdomain::fillet(parse_pde& r, parsevalue& kw, parsevalue& value) {
    if (!rdomain::building(r)) return r.unbuilt();
    bevlet(r, kw, value, edge_fillet);
}

void rdomain::bevel(parse_pde& r, parsevalue& kw, parsevalue& value) {
    if (!rdomain::building(r)) return r.unbuilt();
    bevlet(r, kw, value, edge_bevel);
}
