// The BOUNDARIES section: the section frame, region, feature and exclude
// blocks, points, path starts and targets, straight and spline segments,
// point lists, the entering of every edge into the domain records and the
// ends of segments, paths, regions and the section.  The actions build the
// joints, edges, loops and regions of the problem's domain in place; the
// grid stage analyses them afterwards.  Boundary conditions, periodic
// clauses and mesh spacing are in rdbcs.cpp, arcs, fillets and bevels in
// rdarcs.cpp.  The layer and surface qualifiers of a layered domain are the
// extrusion's (rdlayers.cpp); here a layered plan's regions get their rows of
// presence per layer and surface, and its edges their sidewall conditions,
// spacing and merges per layer and their conditions and spacing per surface.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/layered/layerdomain.h"
#include "expr/analysis/formulas.h"
#include "expr/records/params.h"
#include "expr/trees/trees.h"
#include "reader/grammar/idrec.h"
#include "reader/grammar/pdeactions.h"
#include "reader/problemrec.h"
#include "reader/rddecl.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"

namespace {

boundary_state& state(parse_pde& r) { return r.boundary; }

// A real-zero leaf at the position.
tree* zero_leaf(const textloc& pos) { return rdexpr::leaf(ops::realzero, 0, pos); }

// The point tree of up to three coordinate cells (missing coordinates zero).
void make_point(parse_pde& r, parsevalue& into, parsevalue* x, parsevalue* y, parsevalue* z, const textloc& pos) {
    (void)r;
    tree* p = trees::make_node(ops::pointval);
    p->position = pos;
    p->arity = 3;
    parsevalue* parts[3] = {x, y, z};
    int count = 0;
    for (int k = 0; k < 3; ++k) {
        tree* c = nullptr;
        if (parts[k]) {
            c = parts[k]->tree;
            parts[k]->tree = nullptr;
            ++count;
        }
        p->operand(k + 1) = c ? c : zero_leaf(pos);
    }
    trees::destruct_tree(&into.tree);
    into.tree = p;
    into.count = std::uint8_t(count);
    into.ival = 0;
    into.pos = pos;
}

// Grows a per-region row to R entries, the new ones 0.
void grow_row(nvector& row, int R) {
    int old = row.count();
    if (old >= R) return;
    row.resize(R);
    for (int i = old + 1; i <= R; ++i) row[i] = 0;
}

// Grows the per-region name and table rows to the region count.
void grow_region_tables(domainspec& d, int nsurfaces) {
    int R = d.regions.count;
    if (d.regionnames.count() < R) d.regionnames.resize(R);
    if (d.regionspaces.count() < R) d.regionspaces.Resize(R);
    if (d.regionvoidvars.count() < R) d.regionvoidvars.Resize(R);
    if (d.surfregionbc.count() < nsurfaces) d.surfregionbc.Resize(nsurfaces);
    for (int k = 1; k <= d.surfregionbc.count(); ++k) grow_row(d.surfregionbc[k], R);
    for (nvector3* t : {&d.layerregionspaces, &d.surfregionspaces, &d.layerregionvoidvars}) {
        if (t->count() < nsurfaces) t->Resize(nsurfaces);
        for (int k = 1; k <= t->count(); ++k)
            if ((*t)[k].count() < R) (*t)[k].Resize(R);
    }
}

// A new region is present in every layer and on every surface.
void grow_presence(domainspec& d, int n, int nsurfaces) {
    for (bitvector2* t : {&d.regionlayers, &d.regionsurfaces}) {
        if (t->count() < n) t->Resize(n);
        bitvector& row = (*t)[n];
        row.resize(nsurfaces);
        row.clearall();
        if (nsurfaces > 0) row.set_range(1, nsurfaces);
    }
}

// Opens a region block of the kind.
void nextregion(parse_pde& r, parsevalue& kw, int kind) {
    QV_TRACE("rdomain::nextregion");
    problem_record& p = reading::required(r);
    domainspec& d = p.domain;
    boundary_state& s = state(r);
    int n = d.regions.new_region(kind, 0, 1);
    r.region = n;
    r.modifier.compartment = n;
    r.data().eval_cell.region = n;
    if (kind == excludereg) d.excludes.append(n);
    s.infeature = kind == featurereg;
    rdomain::clear_bc(r);
    r.layer = s.surface = s.curloop = 0;
    regionrec& R = d.regions[n];
    if (d.globalspace > 0) R.spaces.append(std::uint16_t(d.globalspace));
    grow_presence(d, n, s.nsurfaces);
    grow_region_tables(d, s.nsurfaces);
    R.extras.resize(p.variable_count);
    for (int v = 1; v <= p.variable_count; ++v) R.extras[v] = 1;
    s.regionpos = kw.pos;
    p.region_count = d.regions.count;
    kw.ival = n;
}

// A region or exclusion encloses an area only when its paths close: every
// joint its paths meet is met an even number of times (a path that closes
// on itself, or paths that together close).  An open one is refused at its
// block, naming the joint where a path stops.
void check_closed(const domainspec& d, int n, const textloc& where) {
    std::vector<int> ends(std::size_t(d.joints.count) + 1, 0);
    const lvector& loops = d.regions[n].loops;
    for (int i = 1; i <= loops.count(); ++i) {
        const lvector& le = d.loops[loops[i]].edges;
        for (int k = 1; k <= le.count(); ++k) {
            const edgerec& E = d.edges[std::abs(le[k])];
            ++ends[std::size_t(E.joint1)];
            ++ends[std::size_t(E.joint2)];
        }
    }
    // The end of a path that stops is named first, else any joint met oddly.
    int open = 0;
    for (int i = loops.count(); i >= 1 && !open; --i) {
        const lvector& le = d.loops[loops[i]].edges;
        if (le.count() == 0) continue;
        int e = le[le.count()];
        int last = e > 0 ? d.edges[e].joint2 : d.edges[-e].joint1;
        if (ends[std::size_t(last)] % 2) open = last;
    }
    for (int j = 1; j <= d.joints.count && !open; ++j)
        if (ends[std::size_t(j)] % 2) open = j;
    if (open) {
        const int j = open;
        const regionrec& R = d.regions[n];
        char text[512];
        std::string name = R.name.length ? std::string("'") + R.name.c_str() + "'" : std::to_string(n);
        std::snprintf(text, sizeof text, "The boundary of %s %s does not close: a path stops at (%g,%g)\n"
                      "End each path with TO CLOSE or at its START point",
                      R.kind == excludereg ? "EXCLUDE" : "REGION", name.c_str(), d.joints[j].x, d.joints[j].y);
        Thrower::parse_error(where, text);
    }
}

// The joints of a cylindrical domain are checked as they are read; an arc or
// a spline between them may still swing across the axis, where the volume
// element 2 pi r dA turns negative.  Such a segment is refused at its place
// in the path (the edge boxes hold every bulge).
void radius_check(parse_pde& r, const domainspec& d) {
    int k = r.data().radial_coordinate();
    if (k == 0) return;
    const double tol = std::max(d.bounds.fuzz, 1e-12);
    for (int e = 1; e <= d.edges.count; ++e) {
        const edgerec& E = d.edges[e];
        double least = k == 1 ? E.box.min.x : E.box.min.y;
        if (!E.live() || least >= -tol) continue;
        char text[256];
        std::snprintf(text, sizeof text,
                      "Negative Radius is Illegal in Cylindrical Geometry.\n(this segment reaches radius %g)", least);
        Thrower::parse_error(E.carry, text);
    }
}

// A point of a one- or two-dimensional domain written with a third
// coordinate: the domain has no height to put it at, and dropping the
// coordinate would silently move the point.
void no_height(parse_pde& r, const parsevalue& pt) {
    if (pt.count == 3 && r.data().dimension < 3)
        Thrower::parse_error(pt.pos, "Geometry is not 3D\n(a point of this domain has no z coordinate)");
}

// The joint of a path point (merged into an existing one when merging is on).
int path_joint(parse_pde& r, parsevalue& pt) {
    domainspec& d = rdomain::domain_of(r);
    no_height(r, pt);
    rdomain::check_joint(r, pt.x, pt.y, pt.pos);
    int j = d.joints.joint_at2(pt.x, pt.y, d.bounds);
    d.joints[j].aux = pt.pos;
    return j;
}

// Whether the cell names a definition of the kind (array or matrix).
param& list_param(parse_pde& r, parsevalue& name, int kind, const char* msg) {
    if (!name.ident || name.ident->kind != kind) Thrower::parse_error(name.pos, msg);
    int n = name.ident->number;
    if (n < 1 || n > r.forms->params.count) Thrower::parse_error(name.pos, msg);
    return r.forms->params[n];
}

// The analysed problem's own modifier, which fixing a list's values needs
// (the analysis sets it up again for its run).
void ready_forms(parse_pde& r) {
    if (!r.forms->mod) r.forms->construct(nullptr);
}

// The constant value of an element tree; "A Constant value is required" at pos.
double element_value(parse_pde& r, tree* t, const textloc& pos) {
    double v = 0;
    if (!t || !rdexpr::if_constant(r, t, v)) Thrower::parse_error(pos, "A Constant value is required");
    return v;
}

// The straight or spline edges through the listed points.
void list_path(parse_pde& r, const std::vector<dpoint>& pts, const textloc& where, bool spline) {
    domainspec& d = rdomain::domain_of(r);
    boundary_state& s = state(r);
    for (const dpoint& q : pts) check_bounds(d.bounds, q.x, q.y);
    if (spline) {
        s.splinejoints.set_count(0);
        s.splineedges.set_count(0);
        s.splinejoints.append(s.curjoint);
    }
    for (const dpoint& q : pts) {
        rdomain::check_joint(r, q.x, q.y, where);
        int j = d.joints.joint_at2(q.x, q.y, d.bounds);
        if (j == s.curjoint) continue;
        if (spline) s.splinejoints.append(j);
        d.joints[j].aux = where;
        int e = spline ? d.edges.new_edge(s.curjoint, j) : d.edges.make_line_edge(d.joints, s.curjoint, j, d.bounds);
        rdomain::log_seg(r, e, where);
        if (spline) s.splineedges.append(std::abs(e));
        s.curjoint = j;
    }
}

void matrix_path(parse_pde& r, parsevalue& kw, parsevalue& name, parsevalue& close, bool spline) {
    param& rec = list_param(r, name, ids::MatrixName, "Matrix Required");
    ready_forms(r);
    r.forms->lock_matrix_param(rec);
    if (rec.matrix.count != 2) Thrower::parse_error(name.pos, "Position Matrix must have two rows");
    int n = rec.matrix[1].count;
    if (rec.matrix[2].count < n) n = rec.matrix[2].count;
    std::vector<dpoint> pts;
    for (int j = 1; j <= n; ++j)
        pts.push_back({element_value(r, rec.matrix[1][j], name.pos), element_value(r, rec.matrix[2][j], name.pos)});
    list_path(r, pts, name.pos, spline);
    kw.pos = close.pos;
}

void array_path(parse_pde& r, parsevalue& kw, parsevalue& xs, parsevalue& ys, parsevalue& close, bool spline) {
    param& X = list_param(r, xs, ids::ArrayName, "Array Required");
    param& Y = list_param(r, ys, ids::ArrayName, "Array Required");
    ready_forms(r);
    r.forms->lock_array_param(X);
    r.forms->lock_array_param(Y);
    if (X.elements.count != Y.elements.count) Thrower::parse_error(ys.pos, "ARRAY lengths don't match");
    std::vector<dpoint> pts;
    for (int j = 1; j <= X.elements.count; ++j)
        pts.push_back({element_value(r, X.elements[j], xs.pos), element_value(r, Y.elements[j], ys.pos)});
    list_path(r, pts, ys.pos, spline);
    kw.pos = close.pos;
}

}  // namespace

// ---- services ----

void boundary_state::reset() {
    surface = curperiodic = curloop = startjoint = curjoint = 0;
    nsurfaces = 1;
    splinejoints.set_count(0);
    splineedges.set_count(0);
    bcseq = 0;
    infeature = false;
    regionpos = {};
    mappos = {};
    pathlabels.resize(0);
    labelloops.set_count(0);
    labelactive.clear();
    bcvar = npointbcs = bckind = lookupkind = 0;
    lookuprec = nullptr;
    bcpos = {};
    mergelayers.set_count(0);
    segspacing = 0;
    started = false;
}

domainspec& rdomain::domain_of(parse_pde& r) { return reading::required(r).domain; }

bool rdomain::building(parse_pde& r) { return reading::record(r) != nullptr; }

void rdomain::check_joint(parse_pde& r, double x, double y, const textloc& pos) {
    int k = r.data().radial_coordinate();
    if (k == 0) return;
    double v = k == 1 ? x : y;
    if (!(v >= 0)) Thrower::parse_error(pos, "Negative Radius is Illegal in Cylindrical Geometry.");
}

void rdomain::log_seg(parse_pde& r, int e, const textloc& pos) {
    QV_TRACE("rdomain::log_seg");
    domainspec& d = domain_of(r);
    boundary_state& s = state(r);
    int a = std::abs(e);
    if (s.curloop < 1 || a < 1 || a > d.edges.count) Thrower::internal_error("A path edge outside a path");
    d.loops.add_edge(s.curloop, e);
    edgerec& E = d.edges[a];
    E.bloops.enlist(s.curloop);
    if (s.infeature) E.flags |= edge_feature;
    E.carry = pos;
    if (s.curperiodic) {
        pairing& P = d.periodics[s.curperiodic];
        if (P.point) Thrower::parse_error(pos, "1D PERIODIC MISHANDLED.");
        E.periodic = s.curperiodic;
        P.ToEdge.append(a);
    }
    bcs& store = r.forms->bcs;
    if (s.nsurfaces <= 1) {
        E.sheet = 1;
        if (E.bctag == 0)
            E.bctag = store.new_tag(s.segbcs[1]);
        else
            E.bctag = merge_into_tag(r, E.bctag, s.segbcs[1], pos);
        if (s.segspacing > 0 && !E.spaces.find(std::uint16_t(s.segspacing)))
            E.spaces.append(std::uint16_t(s.segspacing));
        return;
    }
    // A layered plan edge: its sidewall in each layer and its line on each
    // surface carry their own conditions and spacing.
    const int E_count = d.edges.count;
    for (int k = 1; k <= s.nsurfaces; ++k) {
        for (nvector3* t : {&d.layeredgespaces, &d.surfedgespaces})
            if ((*t)[k].count() < E_count) (*t)[k].Resize(E_count);
        int lsp = s.seglayerspacing[k] ? s.seglayerspacing[k] : s.segspacing;
        if (lsp > 0) d.layeredgespaces[k][a].enlist(std::uint16_t(lsp));
        int ssp = s.segsurfspacing[k] ? s.segsurfspacing[k] : s.segspacing;
        if (ssp > 0) d.surfedgespaces[k][a].enlist(std::uint16_t(ssp));
        for (nvector2* t : {&d.layeredgebc, &d.surfedgebc, &d.layeredgemerge}) grow_row((*t)[k], E_count);
        std::uint16_t& lt = d.layeredgebc[k][a];
        lt = std::uint16_t(lt == 0 ? store.new_tag(s.segbcs[k]) : merge_into_tag(r, lt, s.segbcs[k], pos));
        std::uint16_t& st = d.surfedgebc[k][a];
        st = std::uint16_t(st == 0 ? store.new_tag(s.segsurfbcs[k]) : merge_into_tag(r, st, s.segsurfbcs[k], pos));
    }
    for (int i = 1; i <= s.mergelayers.count(); ++i) {
        int L = s.mergelayers[i];
        if (L < 1 || L > d.layeredgemerge.count()) continue;
        d.layeredgemerge[L][a] = 1;
        d.anymerged = 1;
    }
}

// ---- section and regions ----

void rdomain::boundstart(parse_pde& r, parsevalue& kw) {
    QV_TRACE("rdomain::boundstart");
    problem_record* p = reading::record(r);
    if (!p) return r.unbuilt();
    rdexpr::build_coords(r);
    domainspec& d = p->domain;
    d.problem = p;
    d.dimension = std::uint8_t(p->dimension);
    if (d.sheetdefs.count == 0) d.sheetdefs.append(zero_leaf(kw.pos));
    boundary_state& s = state(r);
    s.reset();
    s.started = true;
    s.nsurfaces = d.sheetdefs.count;
    if (p->dimension == 3 && s.nsurfaces < 2)
        Thrower::parse_error(kw.pos, "3D Requires at least two surfaces\nin the EXTRUSION section");
    int nv = p->variable_count;
    for (nvector2* l : {&s.segbcs, &s.pointbcs, &s.regionbcs, &s.globalbcs, &s.segsurfbcs}) {
        l->Create(s.nsurfaces);
        for (int k = 1; k <= s.nsurfaces; ++k) {
            (*l)[k].resize(nv);
            (*l)[k].fill(0);
        }
    }
    s.mergescratch.resize(nv);
    s.seglayerspacing.resize(s.nsurfaces);
    s.seglayerspacing.fill(0);
    s.segsurfspacing.resize(s.nsurfaces);
    s.segsurfspacing.fill(0);
    // The per-layer and per-surface tables have a row per surface (the
    // layer tables use rows 1 .. surfaces - 1).
    const int ns = s.nsurfaces;
    for (nvector2* t : {&d.layerspaces, &d.surfspaces, &d.surfregionbc, &d.layeredgebc, &d.surfedgebc,
                        &d.layeredgemerge})
        t->Resize(ns);
    for (nvector3* t : {&d.layerregionspaces, &d.surfregionspaces, &d.layeredgespaces, &d.surfedgespaces,
                        &d.layerregionvoidvars})
        t->Resize(ns);
    d.surfbc.resize(ns);
    d.surfbc.fill(0);
    d.induction = p->run.feature_induction;
    d.nvars = nv;
    d.ghost_boundaries = p->run.ghost_boundaries;
    if (p->run.fuzzdist > 0) d.bounds.minfuzz = p->run.fuzzdist;
    if (p->run.xmergedist > 0) d.bounds.user_lock.x = p->run.xmergedist;
    if (p->run.ymergedist > 0) d.bounds.user_lock.y = p->run.ymergedist;
    if (p->run.zmergedist > 0) d.bounds.user_lock.z = p->run.zmergedist;
    r.region = 0;
    r.modifier.compartment = 0;
    if (p->region_count < 0) p->region_count = d.regions.count;
    r.section = 12;
}

void rdomain::globalize(parse_pde& r, parsevalue&) {
    if (!rdomain::building(r)) return r.unbuilt();
    boundary_state& s = state(r);
    for (int k = 1; k <= s.globalbcs.count() && k <= s.regionbcs.count(); ++k) s.globalbcs[k].copy(s.regionbcs[k]);
}

void rdomain::startregion(parse_pde& r, parsevalue& kw) {
    if (!reading::record(r)) return r.unbuilt();
    nextregion(r, kw, includereg);
}

void rdomain::startfeature(parse_pde& r, parsevalue& kw) {
    if (!reading::record(r)) return r.unbuilt();
    nextregion(r, kw, featurereg);
}

void rdomain::startexclude(parse_pde& r, parsevalue& kw) {
    if (!reading::record(r)) return r.unbuilt();
    nextregion(r, kw, excludereg);
}

// A LIMITED block is present only in the layers and on the surfaces that
// its qualifiers name; in one and two dimensions no qualifier can be read,
// and the placeholder layer keeps the region.
namespace {
void limited(parse_pde& r, parsevalue& lim, int kind) {
    nextregion(r, lim, kind);
    if (r.data().dimension != 3) return;
    domainspec& d = rdomain::domain_of(r);
    d.regionlayers[r.region].clearall();
    d.regionsurfaces[r.region].clearall();
}
}  // namespace

void rdomain::limitregion(parse_pde& r, parsevalue& lim, parsevalue&) {
    if (!reading::record(r)) return r.unbuilt();
    limited(r, lim, includereg);
}

void rdomain::limitfeature(parse_pde& r, parsevalue& lim, parsevalue&) {
    if (!reading::record(r)) return r.unbuilt();
    limited(r, lim, featurereg);
}

void rdomain::limitexclude(parse_pde& r, parsevalue& lim, parsevalue&) {
    if (!reading::record(r)) return r.unbuilt();
    limited(r, lim, excludereg);
}

void rdomain::tagregion(parse_pde& r, parsevalue& tag, parsevalue& number) {
    if (!rdomain::building(r)) return r.unbuilt();
    domainspec& d = domain_of(r);
    if (r.region >= 1 && r.region <= d.regions.count) d.regions[r.region].tag = number.ival;
    tag.pos = number.pos;
}

void rdomain::nameregion(parse_pde& r, parsevalue& tag, parsevalue& name) {
    if (!rdomain::building(r)) return r.unbuilt();
    domainspec& d = domain_of(r);
    if (r.region < 1 || r.region > d.regions.count) return;
    if (d.regionnames.count() < r.region) d.regionnames.resize(r.region);
    d.regions[r.region].name.assign(name.text.c_str());
    d.regionnames[r.region].move(name.text);
    tag.pos = name.pos;
}

void rdomain::moreloop(parse_pde& r, parsevalue& region, parsevalue& loop) {
    if (!rdomain::building(r)) return r.unbuilt();
    domainspec& d = domain_of(r);
    boundary_state& s = state(r);
    if (r.region >= 1 && s.curloop >= 1) d.regions[r.region].loops.enlist(s.curloop);
    apply_pointbcs(r, s.curjoint);
    for (std::size_t k = 0; k < s.labelactive.size(); ++k) s.labelactive[k] = false;
    s.curloop = 0;
    region.pos = loop.pos;
}

void rdomain::endregion(parse_pde& r, parsevalue& bounds, parsevalue& region) {
    QV_TRACE("rdomain::endregion");
    problem_record* p = rdomain::building(r) ? reading::record(r) : nullptr;
    if (!p) return r.unbuilt();
    domainspec& d = p->domain;
    boundary_state& s = state(r);
    int n = r.region;
    bounds.pos = region.pos;
    if (n < 1 || n > d.regions.count) return;
    grow_region_tables(d, s.nsurfaces);
    for (int k = 1; k <= s.regionbcs.count() && k <= d.surfregionbc.count(); ++k)
        d.surfregionbc[k][n] = std::uint16_t(r.forms->bcs.new_tag(s.regionbcs[k]));
    if (d.regions[n].kind != featurereg && p->dimension >= 2) check_closed(d, n, s.regionpos);
    if (d.regions[n].kind != includereg) return;
    // Every parameter declared without a value needs a definition here.
    const paramtable& table = r.forms->params;
    for (int i = 1; i <= p->declared_params.count(); ++i) {
        int k = p->declared_params[i];
        std::string name = k <= table.count ? table[k].name() : "?";
        char text[512];
        if (s.nsurfaces < 2) {
            tree* t = params::region_layer_param(table, k, n, 0);
            if (t && t->op != ops::undef) continue;
            std::snprintf(text, sizeof text,
                          "%s is undefined in region %d\nProvide a definition in that region,or declare a default "
                          "value in Definitions",
                          name.c_str(), n);
            Thrower::parse_error(s.regionpos, text);
        }
        // A layered region needs the definition in every layer it is present in.
        for (int L = 1; L < s.nsurfaces; ++L) {
            if (!d.regionlayers[n].test(L)) continue;
            if (L <= d.voidlists.count() && d.voidlists[L].find(n)) continue;
            if (L <= d.mergelists.count() && d.mergelists[L].find(n)) continue;
            tree* t = params::region_layer_param(table, k, n, L);
            if (t && t->op != ops::undef) continue;
            std::snprintf(text, sizeof text,
                          "%s is undefined in %s\nProvide a definition in that region/layer,or declare a default "
                          "value in Definitions",
                          name.c_str(), d.region_name(n, L).c_str());
            Thrower::parse_error(s.regionpos, text);
        }
    }
}

void rdomain::endbdry(parse_pde& r, parsevalue&) {
    QV_TRACE("rdomain::endbdry");
    problem_record* p = rdomain::building(r) ? reading::record(r) : nullptr;
    if (!p) return r.unbuilt();
    domainspec& d = p->domain;
    d.filletize();
    radius_check(r, d);
    if (p->dimension == 3) {
        // Every plan edge (the arcs of fillets too) has its entry in the
        // per-layer and per-surface edge tables.
        const int ne = d.edges.count;
        for (int k = 1; k <= state(r).nsurfaces; ++k) {
            for (nvector2* t : {&d.layeredgebc, &d.surfedgebc, &d.layeredgemerge}) grow_row((*t)[k], ne);
            for (nvector3* t : {&d.layeredgespaces, &d.surfedgespaces})
                if ((*t)[k].count() < ne) (*t)[k].Resize(ne);
        }
        rdomain3::check_order(r);
    }
    d.joints.min_distance(d.bounds);
    d.nvars = p->variable_count;
    // The feature build's settings: the SELECT values, else the defaults.
    const runcontrol& run = p->run;
    feature_settings& fs = d.features;
    fs = feature_settings{};
    if (run.gridarc > 0) fs.gridarc = run.gridarc;
    if (run.aspect > 0) fs.aspect = run.aspect;
    if (run.grofac > 0) fs.grofac = run.grofac;
    if (run.curvature > 0) fs.curvature = run.curvature;
    fs.min_feature = run.min_feature > 0 ? run.min_feature : 0;
    p->region_count = d.regions.count;
    // No qualifier reaches past the section.
    r.layer = state(r).surface = 0;
    r.region = 0;
    r.modifier.compartment = 0;
    r.data().eval_cell.region = 0;
}

// ---- paths ----

void rdomain::startpoint(parse_pde& r, parsevalue& kw, parsevalue& pt) {
    QV_TRACE("rdomain::startpoint");
    if (!rdomain::building(r)) return r.unbuilt();
    domainspec& d = domain_of(r);
    boundary_state& s = state(r);
    s.curloop = d.loops.new_loop();
    int j = path_joint(r, pt);
    s.startjoint = s.curjoint = j;
    r.layer = s.surface = 0;
    s.bcseq = 0;
    if (s.infeature && r.region >= 1 && r.region <= d.regionnames.count())
        d.loops[s.curloop].name.assign(d.regionnames[r.region].c_str());
    kw.ival = j;
    kw.pos = pt.pos;
}

void rdomain::namestart(parse_pde& r, parsevalue& kw, parsevalue& name, parsevalue& pt) {
    if (!rdomain::building(r)) return r.unbuilt();
    startpoint(r, kw, pt);
    domain_of(r).loops[state(r).curloop].name.move(name.text);
}

void rdomain::nodepoint(parse_pde& r, parsevalue& node, parsevalue&, parsevalue& pt) {
    QV_TRACE("rdomain::nodepoint");
    if (!rdomain::building(r)) return r.unbuilt();
    domainspec& d = domain_of(r);
    boundary_state& s = state(r);
    no_height(r, pt);
    check_joint(r, pt.x, pt.y, pt.pos);
    // A point in the plane grows the plane bounds only: the arcs' bounds
    // leave the z axis of a plane domain unset, and a space check would
    // take that as a huge extent.
    int j = pt.count == 3 || r.data().dimension == 3 ? d.joints.joint_at3(pt.x, pt.y, pt.count == 3 ? pt.z : 0, d.bounds)
                                                      : d.joints.joint_at2(pt.x, pt.y, d.bounds);
    d.joints[j].kind = pt.count == 3 ? joint_fixed3 : joint_fixed;
    d.joints[j].aux = pt.pos;
    s.startjoint = j;
    s.curloop = 0;
    node.ival = j;
    node.count = pt.count;
    node.pos = pt.pos;
}

void rdomain::fixedpoint(parse_pde&, parsevalue& kw, parsevalue&, parsevalue&) {
    Thrower::parse_error(kw.pos, "FIXED POINT has been renamed NODE POINT");
}

void rdomain::segkey(parse_pde& r, parsevalue&) {
    if (!rdomain::building(r)) return r.unbuilt();
    apply_pointbcs(r, state(r).curjoint);
}

void rdomain::topoint(parse_pde& r, parsevalue& to, parsevalue& pt) {
    if (!rdomain::building(r)) return r.unbuilt();
    to.ival = path_joint(r, pt);
    to.pos = pt.pos;
}

void rdomain::tofinish(parse_pde& r, parsevalue& fin) {
    if (!rdomain::building(r)) return r.unbuilt();
    if (r.data().dimension == 1) Thrower::parse_error(fin.pos, "1D Layout should not retrace to start.");
    fin.ival = state(r).startjoint;
}

// FINISH is the earlier name of CLOSE: the renaming notice is shown once per
// read and the form then reads as CLOSE.
void rdomain::tofinisherr(parse_pde& r, parsevalue&) {
    problem_record* p = rdomain::building(r) ? reading::record(r) : nullptr;
    if (!p) return r.unbuilt();
    if (!p->finish_notice) {
        p->finish_notice = 1;
        if (FILE* m = current_context()->message_stream)
            std::fprintf(m, "\"FINISH\" has been renamed \"CLOSE\"\nto clarify its meaning.\nFINISH will still be "
                            "accepted for compatibility.\n");
    }
}

void rdomain::tofinisherr2(parse_pde& r, parsevalue& to, parsevalue& kw) {
    tofinisherr(r, to);
    to.pos = kw.pos;
}

void rdomain::startline(parse_pde& r, parsevalue& name, parsevalue& target) { moreline(r, name, target); }

void rdomain::moreline(parse_pde& r, parsevalue& seg, parsevalue& target) {
    QV_TRACE("rdomain::moreline");
    if (!rdomain::building(r)) return r.unbuilt();
    domainspec& d = domain_of(r);
    boundary_state& s = state(r);
    seg.pos = target.pos;
    int j = target.ival;
    if (j == s.curjoint || j == 0) return;
    int e = d.edges.make_line_edge(d.joints, s.curjoint, j, d.bounds);
    log_seg(r, e, target.pos);
    s.curjoint = j;
    seg.ival = e;
}

void rdomain::startspline(parse_pde& r, parsevalue& name, parsevalue& target) {
    if (!rdomain::building(r)) return r.unbuilt();
    boundary_state& s = state(r);
    s.splinejoints.set_count(0);
    s.splineedges.set_count(0);
    s.splinejoints.append(s.curjoint);
    morespline(r, name, target);
}

void rdomain::morespline(parse_pde& r, parsevalue& seg, parsevalue& target) {
    QV_TRACE("rdomain::morespline");
    if (!rdomain::building(r)) return r.unbuilt();
    domainspec& d = domain_of(r);
    boundary_state& s = state(r);
    seg.pos = target.pos;
    int j = target.ival;
    if (j == s.curjoint || j == 0) return;
    int e = d.edges.new_edge(s.curjoint, j);
    log_seg(r, e, target.pos);
    s.splinejoints.append(j);
    s.splineedges.append(e);
    s.curjoint = j;
    seg.ival = e;
}

void rdomain::endspline(parse_pde& r, parsevalue&) {
    if (!rdomain::building(r)) return r.unbuilt();
    boundary_state& s = state(r);
    if (s.splineedges.count() > 0) domain_of(r).make_spline_edges(s.splinejoints, s.splineedges);
    s.splinejoints.set_count(0);
    s.splineedges.set_count(0);
}

void rdomain::linematrix(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue&, parsevalue& name, parsevalue& close) {
    if (!rdomain::building(r)) return r.unbuilt();
    matrix_path(r, kw, name, close, false);
}

void rdomain::linearray(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue&, parsevalue& xs, parsevalue&,
                        parsevalue& ys, parsevalue& close) {
    if (!rdomain::building(r)) return r.unbuilt();
    array_path(r, kw, xs, ys, close, false);
}

void rdomain::splinematrix(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue&, parsevalue& name,
                           parsevalue& close) {
    if (!rdomain::building(r)) return r.unbuilt();
    matrix_path(r, kw, name, close, true);
}

void rdomain::splinearray(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue&, parsevalue& xs, parsevalue&,
                          parsevalue& ys, parsevalue& close) {
    if (!rdomain::building(r)) return r.unbuilt();
    array_path(r, kw, xs, ys, close, true);
}

void rdomain::endsegment(parse_pde& r, parsevalue& loop, parsevalue& seg) {
    boundary_state& s = state(r);
    r.layer = s.surface = s.curperiodic = s.bcseq = 0;
    loop.pos = seg.pos;
}

// Path labels: no form of the language opens one, so USE always names a
// label that does not exist; LABEL and ENDLABEL are accepted and do nothing.
void rdomain::oldname(parse_pde& r, parsevalue& use, parsevalue& name) {
    boundary_state& s = state(r);
    for (int k = 1; k <= s.pathlabels.count(); ++k)
        if (s.pathlabels[k].casecmp(name.text) == 0) {
            s.labelactive[std::size_t(k - 1)] = false;
            name.text.release();
            use.pos = name.pos;
            return;
        }
    Thrower::parse_error(name.pos, "Label does not exist");
}

void rdomain::pathlabel(parse_pde&, parsevalue& loop, parsevalue&, parsevalue& name) { loop.pos = name.pos; }

void rdomain::pathendlabel(parse_pde&, parsevalue& loop, parsevalue&, parsevalue& name) { loop.pos = name.pos; }

// ---- points ----

void rdomain::barepoint1(parse_pde& r, parsevalue& x) {
    if (r.data().dimension >= 2) Thrower::parse_error(x.pos, "Geometry is not 1D");
    textloc pos = x.pos;
    make_point(r, x, &x, nullptr, nullptr, pos);
}

void rdomain::barepoint2(parse_pde& r, parsevalue& x, parsevalue& y) { make_point(r, x, &x, &y, nullptr, y.pos); }

void rdomain::barepoint3(parse_pde& r, parsevalue& x, parsevalue& y, parsevalue& z) {
    make_point(r, x, &x, &y, &z, z.pos);
}

void rdomain::defpoint1(parse_pde& r, parsevalue& open, parsevalue& x, parsevalue& close) {
    if (r.data().dimension >= 2) Thrower::parse_error(x.pos, "Geometry is not 1D");
    make_point(r, open, &x, nullptr, nullptr, close.pos);
}

void rdomain::defpoint(parse_pde& r, parsevalue& open, parsevalue& x, parsevalue& y, parsevalue& close) {
    make_point(r, open, &x, &y, nullptr, close.pos);
}

void rdomain::defpoint3(parse_pde& r, parsevalue& open, parsevalue& x, parsevalue& y, parsevalue& z,
                        parsevalue& close) {
    make_point(r, open, &x, &y, &z, close.pos);
}

void rdomain::usepoint(parse_pde& r, parsevalue& name) {
    QV_TRACE("rdomain::usepoint");
    idrec* id = name.ident;
    if (!id || id->kind != ids::PointParameter) Thrower::parse_error(name.pos, "Illegal Argument");
    tree* def = params::param_tree(r.forms->params, id->number, 0);
    trees::destruct_tree(&name.tree);
    name.tree = trees::copy_tree(id->value ? id->value : def);
    name.ival = id->number;
    name.count = std::uint8_t(id->size);
}

void rdomain::usepoint2(parse_pde& r, parsevalue& open, parsevalue& name, parsevalue& close) {
    usepoint(r, name);
    parsevalue::transfer(open, name);
    open.pos = close.pos;
}

void rdomain::constpoint(parse_pde& r, parsevalue& pt) {
    QV_TRACE("rdomain::constpoint");
    if (!rdomain::building(r)) return r.unbuilt();
    tree* t = pt.tree;
    pt.tree = nullptr;
    double v[3] = {0, 0, 0};
    if (t && (t->op == ops::pointval || t->op == ops::vector)) {
        int n = t->arity < 3 ? t->arity : 3;
        for (int k = 1; k <= n; ++k) {
            tree* c = t->operand(k);
            t->operand(k) = nullptr;
            if (!c) continue;
            try {
                v[k - 1] = stageize(r, c, pt.pos);
            } catch (...) {
                trees::destruct_tree(&t);
                throw;
            }
        }
        if (pt.count == 0) pt.count = std::uint8_t(n);
        trees::destruct_tree(&t);
    } else if (t) {
        v[0] = stageize(r, t, pt.pos);
        if (pt.count == 0) pt.count = 1;
    }
    pt.x = v[0], pt.y = v[1], pt.z = v[2];
}

// ---- angles ----

void rdomain::degtorad(parse_pde&, parsevalue& e, parsevalue& kw) {
    tree* m = trees::make_node(ops::mulop);
    m->position = kw.pos;
    m->operand(1) = e.tree;
    m->operand(2) = trees::make_constant(std::numbers::pi / 180);
    e.tree = m;
    e.pos = kw.pos;
}

void rdomain::radtodeg(parse_pde&, parsevalue& e, parsevalue& kw) {
    tree* m = trees::make_node(ops::divop);
    m->position = kw.pos;
    m->operand(1) = e.tree;
    m->operand(2) = trees::make_constant(std::numbers::pi / 180);
    e.tree = m;
    e.pos = kw.pos;
}
