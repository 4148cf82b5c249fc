// The EXTRUSION section and the layer and surface forms of a layered domain.
//
// A three-dimensional problem is the plan of the BOUNDARIES section extruded
// between surfaces z = f(x, y), surface 1 at the bottom, layer k between
// surfaces k and k + 1.  The section's actions fill the layered domain
// record (domain/layered/layerdomain.h): each surface is kept as the tree z - f with
// its name and script position, each layer with its name, and a periodic or
// antiperiodic extrusion adds the pairing that carries the bottom surface to
// the top.  Inside BOUNDARIES the LAYER and SURFACE qualifiers direct the
// conditions, mesh requests and definitions that follow to one layer or
// surface, decide where a LIMITED region exists, and the layer blocks make a
// region void, merged or aligned in a layer.  The PLANE, SPHERE and CYLINDER
// terms that surface expressions are usually written with are here too.
//
// A one- or two-dimensional script has a single placeholder surface with no
// name and no layer, so every qualifier there is a script error.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/layered/layerdomain.h"
#include "expr/analysis/formulas.h"
#include "expr/records/params.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/trees.h"
#include "numeric/geometry/plane.h"
#include "reader/grammar/idrec.h"
#include "reader/grammar/pdeactions.h"
#include "reader/problemrec.h"
#include "reader/rddecl.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"
#include "reader/rdproblem.h"

namespace {

// Whether the script is a layered three-dimensional one.
bool layered(parse_pde& r) { return r.data().dimension == 3; }

// The surfaces a qualifier may name: none outside a layered script (its
// placeholder surface is no surface of the script).
int surface_count(parse_pde& r) {
    problem_record* p = reading::record(r);
    return p && layered(r) ? p->domain.sheetdefs.count : 0;
}

// A named coordinate leaf k (1..3).
tree* coordinate(parse_pde& r, int k, const textloc& pos) {
    static const int codes[4] = {0, ops::xcoord, ops::ycoord, ops::zcoord};
    reader_problem& p = r.data();
    const bstring* name = k <= p.coord_names.count() ? &p.coord_names[k] : nullptr;
    return rdexpr::leaf(codes[k], 0, pos, name);
}

tree* binary(int op, tree* a, tree* b, const textloc& pos) {
    tree* n = trees::new_binary(op, a, b);
    n->position = pos;
    return n;
}

tree* constant(double v, const textloc& pos) {
    tree* n = trees::make_constant(v);
    n->position = pos;
    return n;
}

// Whether the tree uses a staged value or a staged parameter (an explicit
// walk: surface trees may be deep).
bool uses_stage(const tree* root) {
    std::vector<const tree*> stack{root};
    while (!stack.empty()) {
        const tree* t = stack.back();
        stack.pop_back();
        if (!t) continue;
        if (t->op == ops::stageval || t->op == ops::stageparam) return true;
        if (t->op == ops::subref || !trees::owns_operands(t)) continue;
        for (int k = 1; k <= t->arity && k <= 3; ++k) stack.push_back(t->operand(k));
    }
    return false;
}

// Whether the tree, or a parameter it uses, depends on the z coordinate.
bool uses_height(parse_pde& r, const tree* root) {
    const paramtable& table = r.forms->params;
    std::vector<const tree*> stack{root};
    std::vector<bool> entered(std::size_t(table.count) + 1, false);
    while (!stack.empty()) {
        const tree* t = stack.back();
        stack.pop_back();
        if (!t) continue;
        if (t->op == ops::zcoord) return true;
        if (t->op == ops::param) {
            int k = t->index;
            if (k >= 1 && k <= table.count && !entered[std::size_t(k)]) {
                entered[std::size_t(k)] = true;
                stack.push_back(params::param_tree(table, k, 0));
            }
            continue;
        }
        if (t->op == ops::subref || !trees::owns_operands(t)) continue;
        for (int k = 1; k <= t->arity && k <= 3; ++k) stack.push_back(t->operand(k));
    }
    return false;
}

// The surface tree z - e; the expression is taken from the cell.  A surface
// is a height over the plan: a vector or complex value, or one that depends
// on the height itself, is refused at the expression.
tree* surface_tree(parse_pde& r, parsevalue& expr, const textloc& pos) {
    if (!expr.tree) Thrower::internal_error("A surface without an expression");
    if (treeclas::classify_value(r.modifier, expr.tree, 0) != Scalar)
        Thrower::parse_error(expr.pos, "Scalar value required");
    if (uses_height(r, expr.tree)) {
        reader_problem& p = r.data();
        std::string z = p.coord_names.count() >= 3 && p.coord_names[3].length ? p.coord_names[3].c_str() : "Z";
        std::string msg = "A surface is a height " + z + " = f(x, y): it cannot depend on " + z;
        Thrower::parse_error(expr.pos, msg.c_str());
    }
    tree* e = expr.tree;
    expr.tree = nullptr;
    return binary(ops::subop, coordinate(r, 3, pos), e, pos);
}

// Appends a layer of that name (empty: unnamed).
void addlayer(parse_pde& r, const bstring& name, const textloc& pos) {
    problem_record& p = reading::required(r);
    bstringvector& names = p.domain.layernames;
    // A name given twice could not be told apart by the qualifiers.
    if (name.length && names.find_nocase(name) > 0) Thrower::parse_error(pos, "Duplicate Layer Name");
    if (names.count() == names.capacity()) names.resize(names.count(), names.capacity() + 8);
    p.last_layer = names.push(name);
}

// Appends a surface (the tree is taken) with its name and position; the
// layer below it is added unnamed when the script named none.
void addsheet(parse_pde& r, tree* t, const bstring& name, const textloc& pos) {
    problem_record& p = reading::required(r);
    domainspec& d = p.domain;
    if (name.length && d.sheetnames.find_nocase(name) > 0) {
        trees::destruct_tree(&t);
        Thrower::parse_error(pos, "Duplicate Surface Name");
    }
    if (d.layernames.count() < d.sheetdefs.count) addlayer(r, bstring(), pos);
    if (d.sheetdefs.count == d.sheetdefs.capacity) {
        int c = d.sheetdefs.count + 16;
        d.sheetdefs.resize(d.sheetdefs.count, c);
        d.sheetnames.resize(d.sheetnames.count(), c);
        d.sheetlocs.resize(d.sheetlocs.count, c);
    }
    d.sheetdefs.append(t);
    d.sheetnames.push(name);
    d.sheetlocs.append(pos);
    if (uses_stage(t)) p.staged_domain = 1;
}

// Starts the section: +1 periodic, -1 antiperiodic, 0 neither.
void extrux(parse_pde& r, parsevalue& kw, int flag) {
    QV_TRACE("rdomain3::extrux");
    if (!layered(r)) Thrower::parse_error(kw.pos, "Illegal in 2D Geometry");
    problem_record* p = reading::record(r);
    if (!p) return r.unbuilt();
    domainspec& d = p->domain;
    d.sheetdefs.release(true);
    d.sheetnames.resize(0);
    d.sheetlocs.count = 0;
    d.layernames.resize(0);
    d.dimension = 3;
    d.voidlists.Release(true);
    d.alignlists.Release(true);
    d.mergelists.Release(true);
    d.zperiodic = std::int8_t(flag);
    d.surfflags.release();
    r.boundary.extrusionpos = kw.pos;
}

// The layer number a qualifier names, checked against the surfaces.
void layer_qualifier(parse_pde& r, parsevalue& tag, int n, const textloc& at) {
    if (n < 1 || n >= surface_count(r)) Thrower::parse_error(at, "Bad Layer Number");
    boundary_state& s = r.boundary;
    r.layer = n;
    s.surface = 0;
    s.bcseq = 1;
    domainspec& d = reading::required(r).domain;
    if (r.region >= 1 && r.region <= d.regionlayers.count()) d.regionlayers[r.region].set(n);
    tag.ival = n;
    tag.pos = at;
}

void surface_qualifier(parse_pde& r, parsevalue& tag, int n, const textloc& at) {
    if (n < 1 || n > surface_count(r)) Thrower::parse_error(at, "Bad Layer Number");
    boundary_state& s = r.boundary;
    s.surface = n;
    r.layer = 0;
    s.bcseq = s.curloop ? 2 : 1;
    domainspec& d = reading::required(r).domain;
    if (r.region >= 1 && r.region <= d.regionsurfaces.count()) d.regionsurfaces[r.region].set(n);
    tag.ival = n;
    tag.pos = at;
}

// Appends the region to a per-layer list (growing the list of lists).
void layer_list_add(lvector2& lists, int layer, int region) {
    if (lists.count() < layer) lists.Resize(layer);
    lists[layer].enlist(region);
}

// A layer-block statement names the region of its block.
void need_region(parse_pde& r, const textloc& at, const char* what) {
    if (r.region < 1) {
        std::string msg = std::string(what) + " must be given inside a REGION\n(it names the region's part of a layer)";
        Thrower::parse_error(at, msg.c_str());
    }
}

// Whether every node of the tree is a number or an operator on numbers, so
// that its value is the same everywhere and in every region.
bool plain_number(const tree* root) {
    std::vector<const tree*> stack{root};
    while (!stack.empty()) {
        const tree* t = stack.back();
        stack.pop_back();
        if (!t) return false;
        if (t->op == ops::realzero || t->op == ops::realval) continue;
        if (t->op == ops::subref || !trees::owns_operands(t) || t->arity == 0) return false;
        for (int k = 1; k <= t->arity && k <= 3; ++k) stack.push_back(t->operand(k));
    }
    return true;
}

// The constant height of a surface tree z - e, when e is a plain number.
bool constant_height(parse_pde& r, tree* t, double& z) {
    if (!t || t->op != ops::subop || !t->operand(1) || t->operand(1)->op != ops::zcoord) return false;
    tree* e = t->operand(2);
    return plain_number(e) && rdexpr::if_constant(r, e, z);
}

// The three numbers of a constant point cell.
dpoint3 point_of(const parsevalue& c) { return dpoint3{c.x, c.y, c.z}; }

// Radius of a SPHERE or CYLINDER: a constant, not zero.
double radius_of(parse_pde& r, parsevalue& cell, const char* message) {
    textloc at = cell.pos;
    double v = rdexpr::constize(r, cell);
    if (v == 0) Thrower::parse_error(at, message);
    return v;
}

}  // namespace

// ---- the section ----

void rdomain3::extrusion(parse_pde& r, parsevalue& kw) { extrux(r, kw, 0); }

void rdomain3::pextrusion(parse_pde& r, parsevalue& per, parsevalue& kw) {
    extrux(r, kw, +1);
    per.pos = kw.pos;
}

void rdomain3::apextrusion(parse_pde& r, parsevalue& per, parsevalue& kw) {
    extrux(r, kw, -1);
    per.pos = kw.pos;
}

void rdomain3::zsurface(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue&, parsevalue& expr) {
    QV_TRACE("rdomain3::zsurface");
    if (!reading::record(r)) return r.unbuilt();
    textloc at = kw.pos;
    addsheet(r, surface_tree(r, expr, at), bstring(), at);
    kw.pos = expr.pos;
}

void rdomain3::named_zsurface(parse_pde& r, parsevalue& kw, parsevalue& name, parsevalue&, parsevalue&,
                              parsevalue& expr) {
    QV_TRACE("rdomain3::named_zsurface");
    if (!reading::record(r)) return r.unbuilt();
    textloc at = kw.pos;
    addsheet(r, surface_tree(r, expr, at), name.text, at);
    name.text.release();
    kw.pos = expr.pos;
}

void rdomain3::named_layer(parse_pde& r, parsevalue& kw, parsevalue& name) {
    if (!reading::record(r)) return r.unbuilt();
    addlayer(r, name.text, name.pos);
    name.text.release();
    kw.pos = name.pos;
}

void rdomain3::namedz0(parse_pde& r, parsevalue& tag, parsevalue&, parsevalue&, parsevalue& expr) {
    QV_TRACE("rdomain3::namedz0");
    if (!reading::record(r)) return r.unbuilt();
    textloc at = r.boundary.extrusionpos;
    addsheet(r, surface_tree(r, expr, at), bstring(), at);
    tag.pos = expr.pos;
}

void rdomain3::nextlayer(parse_pde& r, parsevalue& list, parsevalue& value) {
    if (!reading::record(r)) return r.unbuilt();
    textloc at = r.boundary.extrusionpos;
    addlayer(r, bstring(), at);
    addsheet(r, surface_tree(r, value, at), bstring(), at);
    list.pos = value.pos;
}

void rdomain3::labelayer(parse_pde& r, parsevalue& list, parsevalue& label, parsevalue& value) {
    if (!reading::record(r)) return r.unbuilt();
    textloc at = label.pos;
    addlayer(r, label.text, at);
    label.text.release();
    addsheet(r, surface_tree(r, value, at), bstring(), at);
    list.pos = value.pos;
}

void rdomain3::endextrud(parse_pde& r, parsevalue&) {
    QV_TRACE("rdomain3::endextrud");
    problem_record* p = reading::record(r);
    if (!p) return r.unbuilt();
    domainspec& d = p->domain;
    const int n = d.sheetdefs.count;
    d.voidlists.Resize(n);
    d.alignlists.Resize(n);
    d.mergelists.Resize(n);
    d.surfflags.resize(n);
    for (int s = 1; s <= n; ++s) d.surfflags[s] = 0;
    if (d.zperiodic == 0 || n < 1) return;
    // The pairing carries a point of the bottom surface to the top:
    // (x, y, z - (Sn - S1)), which is (x, y, z + en - e1).
    const textloc at = r.boundary.extrusionpos;
    int k = d.periodics.one_more();
    pairing& P = d.periodics[k];
    P.layered = 1;
    P.sign = d.zperiodic;
    tree* diff = binary(ops::subop, trees::copy_tree(d.sheetdefs[n]), trees::copy_tree(d.sheetdefs[1]), at);
    diff = treesimp::simplify(r.modifier, diff);
    tree* map = trees::make_node(ops::vector);
    map->position = at;
    map->operand(1) = coordinate(r, 1, at);
    map->operand(2) = coordinate(r, 2, at);
    map->operand(3) = binary(ops::subop, coordinate(r, 3, at), diff, at);
    map->arity = 3;
    treeclas::classify_value(r.modifier, map, 0);
    P.PMAP = map;
}

// ---- qualifiers ----

void rdomain3::layertag(parse_pde& r, parsevalue& tag, parsevalue& n) {
    if (!layered(r)) Thrower::parse_error(n.pos, "Bad Layer Number");
    if (!reading::record(r)) return r.unbuilt();
    layer_qualifier(r, tag, n.ival, n.pos);
}

void rdomain3::layername(parse_pde& r, parsevalue& tag, parsevalue& name) {
    if (!layered(r)) Thrower::parse_error(name.pos, "Unknown Layer Name");
    problem_record* p = reading::record(r);
    if (!p) return r.unbuilt();
    int n = name.text.length ? p->domain.layernames.find_nocase(name.text) : 0;
    if (n < 1 || n >= surface_count(r)) Thrower::parse_error(name.pos, "Unknown Layer Name");
    layer_qualifier(r, tag, n, name.pos);
    name.text.release();
}

void rdomain3::surfacetag(parse_pde& r, parsevalue& tag, parsevalue& n) {
    if (!layered(r)) Thrower::parse_error(n.pos, "Bad Layer Number");
    if (!reading::record(r)) return r.unbuilt();
    surface_qualifier(r, tag, n.ival, n.pos);
}

void rdomain3::surfacename(parse_pde& r, parsevalue& tag, parsevalue& name) {
    if (!layered(r)) Thrower::parse_error(name.pos, "Unknown Surface Name");
    problem_record* p = reading::record(r);
    if (!p) return r.unbuilt();
    int n = name.text.length ? p->domain.sheetnames.find_nocase(name.text) : 0;
    if (n < 1 || n > surface_count(r)) Thrower::parse_error(name.pos, "Unknown Surface Name");
    surface_qualifier(r, tag, n, name.pos);
    name.text.release();
}

// ---- layer blocks ----

// VOID and MERGE name the region of their block: at the level of the section
// there is none, and the statement would otherwise be dropped unseen.
void rdomain3::voidlayer(parse_pde& r, parsevalue& block, parsevalue& kw) {
    if (!reading::record(r)) return r.unbuilt();
    need_region(r, kw.pos, "VOID");
    if (r.layer < 1) Thrower::parse_error(kw.pos, "VOID needs a LAYER qualifier\n(the layer the region leaves)");
    layer_list_add(reading::required(r).domain.voidlists, r.layer, r.region);
    block.pos = kw.pos;
}

void rdomain::mergelayer(parse_pde& r, parsevalue& block, parsevalue& kw) {
    if (!reading::record(r)) return r.unbuilt();
    need_region(r, kw.pos, "MERGE");
    if (r.layer < 1) Thrower::parse_error(kw.pos, "MERGE needs a LAYER qualifier\n(the layer to merge)");
    domainspec& d = reading::required(r).domain;
    layer_list_add(d.mergelists, r.layer, r.region);
    layer_list_add(d.voidlists, r.layer, r.region);
    d.anymerged = 1;
    block.pos = kw.pos;
}

// ALIGN_MESH aligns a region's mesh in one layer with the layer below: it
// needs both the region and the layer.
void rdomain3::alignmesh(parse_pde& r, parsevalue& kw) {
    if (!reading::record(r)) return r.unbuilt();
    need_region(r, kw.pos, "ALIGN_MESH");
    if (r.layer < 1)
        Thrower::parse_error(kw.pos, "ALIGN_MESH needs a LAYER qualifier\n(the layer whose mesh follows the layer below)");
    layer_list_add(reading::required(r).domain.alignlists, r.layer, r.region);
    kw.ival = 4;
}

namespace {

// name = LAYERED(e1, e2, ...) gives the parameter the value ek in layer k
// (in the current region, or in every region at the level of the section),
// as LAYER k name = ek would.  The list counts its values in the result
// cell's integer; a value for a layer the extrusion has not is refused
// rather than dropped.
void layered_value(parse_pde& r, parsevalue& def, parsevalue& expr) {
    QV_TRACE("rdomain3::layered_value");
    idrec* id = def.ident;
    if (!id || !r.forms) Thrower::internal_error("A LAYERED definition without its name");
    if (idrec* known = reading::find_any(r, id->name.c_str())) id = known;
    if (id->kind == ids::NullKind) {
        std::string msg = std::string("Undefined Name: ") + id->name.c_str() + "\n";
        Thrower::parse_error(def.pos, msg.c_str());
    }
    if (id->kind != ids::Parameter) Thrower::parse_error(def.pos, parse_pde::messages[10]);
    int layer = def.ival + 1;
    if (layer >= surface_count(r)) {
        char text[160];
        std::snprintf(text, sizeof text, "LAYERED gives more values than the %d layers of the EXTRUSION",
                      std::max(surface_count(r) - 1, 0));
        Thrower::parse_error(expr.pos, text);
    }
    tree* t = expr.tree;
    expr.tree = nullptr;
    t = treesimp::simplify(r.modifier, t);
    treeclas::classify_rhs(r.modifier, t);
    treeclas::classify_value(r.modifier, t, 0);
    if (params::define_param(r.forms->params, id->number, r.region, layer, t)) reading::already_defined(expr.pos);
    def.ident = id;
    def.ival = layer;
}

}  // namespace

void rdomain3::laydefine1(parse_pde& r, parsevalue& name, parsevalue&, parsevalue&, parsevalue&, parsevalue& expr) {
    if (!reading::record(r)) return r.unbuilt();
    name.ival = 0;
    layered_value(r, name, expr);
    name.pos = expr.pos;
}

void rdomain3::laydefine2(parse_pde& r, parsevalue& def, parsevalue&, parsevalue& expr) {
    if (!reading::record(r)) return r.unbuilt();
    layered_value(r, def, expr);
    def.pos = expr.pos;
}

// ---- surface-function terms ----

void rdomain3::planesurf(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& p1, parsevalue&, parsevalue& p2,
                         parsevalue&, parsevalue& p3, parsevalue& close) {
    QV_TRACE("rdomain3::planesurf");
    if (!reading::record(r)) return r.unbuilt();
    dplane pl;
    int valid = dplane::from_points(pl, point_of(p1), point_of(p2), point_of(p3));
    // A normal this close to horizontal gives a plane no height could describe.
    if (!valid || std::fabs(pl.N.z) < 1e-12)
        Thrower::parse_error(kw.pos, "PLANE Declaration is Invalid.\nPlane is vertical or points are co-linear.");
    const double a = pl.N.x, b = pl.N.y, c = pl.N.z, d = pl.D0;
    const textloc at = kw.pos;
    tree* t = binary(ops::addop, constant(d / c, at), binary(ops::mulop, coordinate(r, 1, at), constant(-a / c, at), at),
                     at);
    t = binary(ops::addop, t, binary(ops::mulop, coordinate(r, 2, at), constant(-b / c, at), at), at);
    trees::destruct_tree(&kw.tree);
    kw.tree = t;
    kw.pos = close.pos;
}

void rdomain3::spheresurf(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& centre, parsevalue& radius,
                          parsevalue& close) {
    QV_TRACE("rdomain3::spheresurf");
    if (!reading::record(r)) return r.unbuilt();
    double rad = radius_of(r, radius, "SPHERE declaration is Invalid.\nRadius is zero.");
    const textloc at = kw.pos;
    tree* dx = trees::new_unary(binary(ops::subop, coordinate(r, 1, at), constant(centre.x, at), at), ops::square);
    tree* dy = trees::new_unary(binary(ops::subop, coordinate(r, 2, at), constant(centre.y, at), at), ops::square);
    tree* under = binary(ops::subop, constant(rad * rad, at), binary(ops::addop, dx, dy, at), at);
    tree* root = trees::new_unary(binary(ops::maxop, under, constant(0, at), at), ops::sqrt);
    trees::destruct_tree(&kw.tree);
    kw.tree = binary(ops::addop, constant(centre.z, at), root, at);
    kw.pos = close.pos;
}

void rdomain3::cylindersurf(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& p1, parsevalue&, parsevalue& p2,
                            parsevalue& radius, parsevalue& close) {
    QV_TRACE("rdomain3::cylindersurf");
    if (!reading::record(r)) return r.unbuilt();
    double rad = radius_of(r, radius, "CYLINDER declaration is Invalid.\nRadius is zero.");
    if (p2.z - p1.z != 0) Thrower::parse_error(kw.pos, "CYLINDER declaration is Invalid.\nZ-tilt is not allowed.");
    double ux = p2.x - p1.x, uy = p2.y - p1.y;
    double len = std::hypot(ux, uy);
    if (len > 0) ux /= len, uy /= len;
    double t = p1.x * ux + p1.y * uy;
    double cx = p1.x - t * ux, cy = p1.y - t * uy;
    const textloc at = kw.pos;
    auto offset = [&](int k, double c) { return binary(ops::subop, coordinate(r, k, at), constant(c, at), at); };
    tree* yy = binary(ops::mulop, constant(1 - uy * uy, at), trees::new_unary(offset(2, cy), ops::square), at);
    tree* xx = binary(ops::mulop, constant(1 - ux * ux, at), trees::new_unary(offset(1, cx), ops::square), at);
    tree* xy = binary(ops::mulop, constant(-2 * ux * uy, at), binary(ops::mulop, offset(1, cx), offset(2, cy), at), at);
    tree* D = binary(ops::addop, binary(ops::addop, yy, xx, at), xy, at);
    tree* under = binary(ops::subop, constant(rad * rad, at), D, at);
    tree* root = trees::new_unary(binary(ops::maxop, under, constant(0, at), at), ops::sqrt);
    trees::destruct_tree(&kw.tree);
    kw.tree = binary(ops::addop, constant(p1.z, at), root, at);
    kw.pos = close.pos;
}

// ---- checks the section's end cannot make ----

void rdomain3::check_order(parse_pde& r) {
    QV_TRACE("rdomain3::check_order");
    problem_record& p = reading::required(r);
    domainspec& d = p.domain;
    const int n = d.sheetdefs.count;
    for (int k = 1; k < n; ++k) {
        double lo = 0, hi = 0;
        if (!constant_height(r, d.sheetdefs[k], lo) || !constant_height(r, d.sheetdefs[k + 1], hi)) continue;
        if (!std::isfinite(lo) || !std::isfinite(hi) || hi >= lo) continue;
        // Where every region leaves the layer, or is merged in it, the surfaces
        // never bound a volume.
        bool used = false;
        for (int g = 1; g <= d.regions.count && !used; ++g) {
            if (d.regions[g].kind != includereg) continue;
            if (g <= d.regionlayers.count() && !d.regionlayers[g].test(k)) continue;
            if (k <= d.voidlists.count() && d.voidlists[k].find(g)) continue;
            used = true;
        }
        if (!used) continue;
        char text[320];
        std::snprintf(text, sizeof text,
                      "Surfaces %d and %d are crossed everywhere: surface %d (z=%g) lies below surface %d (z=%g)\n"
                      "List the EXTRUSION surfaces from the bottom up",
                      k, k + 1, k + 1, hi, k, lo);
        Thrower::parse_error(d.sheetlocs[k + 1], text);
    }
}
