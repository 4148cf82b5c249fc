// Boundary conditions in the BOUNDARIES section: the kind forms (VALUE,
// NATURAL or LOAD, CONTACT, VELOCITY and the time derivative, FREEZE, NOBC),
// the condition statements, the point conditions, periodic and antiperiodic
// clauses with their per-variable maps, mesh spacing and density, layer
// merges and the variables inactive in a region.  The reader does not
// evaluate conditions: each becomes a record of the problem's condition
// store, and the per-variable lists collected while a path is read become
// condition tags on its edges and joints (rdomain::log_seg and
// rdomain::apply_pointbcs) and on the region's surfaces.
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/layered/layerdomain.h"
#include "expr/analysis/formulas.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/trees.h"
#include "reader/grammar/idrec.h"
#include "reader/grammar/pdeactions.h"
#include "reader/problemrec.h"
#include "reader/rddecl.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"

namespace {

const char* const conflict_message =
    "Boundary Condition Conflict!\nMore than one definition of the BC\nfor a variable at a point or on a boundary.";

boundary_state& state(parse_pde& r) { return r.boundary; }

// Follows forms without a null test, so a problem must already be under construction when this is
// called.
bcs& store_of(parse_pde& r) { return r.forms->bcs; }

// Whether variable v (a number) moves a mesh coordinate.
bool moves_mesh(parse_pde& r, int v) {
    problem_record& p = reading::required(r);
    // Variables are numbered from 1 while marks is indexed from 0, so variable 1 is marks[0]. A
    // number outside the table counts as not moving the mesh.
    return v >= 1 && std::size_t(v) <= p.marks.size() && p.marks[std::size_t(v - 1)].moving_coordinate > 0;
}

// A node of op over the tree.
tree* wrap(int op, tree* t, const textloc& pos) {
    // The new node owns the tree passed in; a caller that still needs it must hand over a copy.
    tree* n = trees::make_node(op);
    n->position = pos;
    n->operand(1) = t;
    return n;
}

// Stores condition index b for variable v in the lists the qualifiers select.
void setbc(parse_pde& r, int v, int b, const textloc& pos) {
    boundary_state& s = state(r);
    // Numbers below 1 name no variable and are ignored.
    if (v < 1) return;
    auto put = [&](nvector& list) {
        // A short list is grown with zeros, and 0 means no condition. With a list of 2 and
        // variable 5, entries 3 to 5 are cleared and then entry 5 is set.
        if (list.count() < v) {
            int old = list.count();
            list.resize(v);
            for (int k = old + 1; k <= v; ++k) list[k] = 0;
        }
        list[v] = std::uint16_t(b);
    };
    // A surface qualifier is looked at first. Inside a path the condition belongs to the surface
    // for that path's edges; outside one it belongs to the whole region's surface. This is the one
    // case that is allowed without a path.
    if (s.surface > 0 && s.surface <= s.segsurfbcs.count()) {
        put(s.curloop ? s.segsurfbcs[s.surface] : s.regionbcs[s.surface]);
        return;
    }
    // From here on the condition concerns the side edges, which exist only while a path is being
    // read.
    if (s.curloop == 0)
        Thrower::parse_error(pos, "Boundary conditions must be placed\ninside the boundary path\n(after START)");
    if (r.layer > 0 && r.layer <= s.segbcs.count()) {
        put(s.segbcs[r.layer]);
        return;
    }
    // Without a layer qualifier the condition goes to the list of each layer and replaces what an
    // earlier statement put there for the same variable.
    for (int k = 1; k <= s.segbcs.count(); ++k) put(s.segbcs[k]);
}

// The record of the condition (an equal one when there is one); the tree is
// taken either way.
int find_condition(parse_pde& r, tree* t, int kind, int v) {
    bcs& store = store_of(r);
    int b = store.find_bc(t, kind, v, state(r).bcseq);
    // Comparing pointers tells whether the store kept this very tree or answered with an equal
    // record that has its own. In the second case the offered tree is a spare and is destroyed, so
    // the caller must not touch it after the call.
    if (store[b].formula != t) trees::destruct_tree(&t);
    return b;
}

// Records the kind form's variable, kind and position.
void kind_form(parse_pde& r, parsevalue& kw, parsevalue& var, parsevalue& close, int kind) {
    boundary_state& s = state(r);
    // varnum() also leaves the variable's kind and record in the shared state. applybc() chooses
    // its case from them, so no other varnum() call may come between the kind form and its
    // statement.
    s.bcvar = rdomain::varnum(r, var);
    s.bckind = kind;
    // Kept because setbc() reports a misplaced condition at the kind form and not at the
    // expression, which is read later.
    s.bcpos = kw.pos;
    kw.pos = close.pos;
}

// A point condition of the kind for the variable.
void point_condition(parse_pde& r, parsevalue& kw, parsevalue& var, parsevalue& expr, int kind) {
    QV_TRACE("rdomain::point_condition");
    boundary_state& s = state(r);
    int v = rdomain::varnum(r, var);
    bcs& store = store_of(r);
    // A fresh record is made each time; unlike find_condition(), no equal one is looked up.
    int b = store.new_bc();
    // Point conditions collect in the first list whatever the layer, and apply_pointbcs() makes
    // its tag from that same list.
    nvector& list = s.pointbcs[1];
    if (list.count() < v) {
        int old = list.count();
        list.resize(v);
        for (int k = old + 1; k <= v; ++k) list[k] = 0;
    }
    list[v] = std::uint16_t(b);
    store.set_bc(b, expr.tree, kind, v, 3);
    // The store holds the tree now, so the cell must give it up.
    expr.tree = nullptr;
    // apply_pointbcs() does nothing while this count is 0, so a condition that was not counted
    // would never reach its joint.
    ++s.npointbcs;
    kw.pos = expr.pos;
}

// A named coordinate leaf k (1..3).
tree* coordinate(parse_pde& r, int k, const textloc& pos) {
    // Entry 0 is a filler that lets k from 1 to 3 index the table directly.
    static const int codes[4] = {0, ops::xcoord, ops::ycoord, ops::zcoord};
    reader_problem& p = r.data();
    // A coordinate without a name in the problem gets a leaf with a null name.
    const bstring* name = k < p.coord_names.count() + 1 ? &p.coord_names[k] : nullptr;
    return rdexpr::leaf(codes[k], 0, pos, name);
}

// A new pairing with the point map of the written coordinates (the others
// map to themselves); returns its number.
int new_pairing(parse_pde& r, parsevalue& flag, parsevalue* parts[3], const textloc& pos) {
    QV_TRACE("rdomain::new_pairing");
    domainspec& d = rdomain::domain_of(r);
    // The pairing starts a new stretch of the path, so conditions, spacings and merges set for the
    // previous stretch are dropped here.
    rdomain::clear_bc(r);
    int n = d.periodics.one_more();
    pairing& P = d.periodics[n];
    P.layered = 0;
    // The sign comes from perflag() or aperflag() through the flag cell: -1 for antiperiodic, 1
    // otherwise.
    P.sign = flag.ival < 0 ? -1 : 1;
    tree* map = trees::make_node(ops::vector);
    map->position = pos;
    // The dimension is held between 1 and 3 so that it can serve as the operand count of the map.
    int dim = r.data().dimension < 1 ? 1 : r.data().dimension > 3 ? 3 : r.data().dimension;
    for (int k = 1; k <= 3; ++k) {
        // Each written coordinate moves from its cell into the map, and the cell is cleared so
        // that the tree has one owner.
        tree* c = parts[k - 1] ? parts[k - 1]->tree : nullptr;
        if (parts[k - 1]) parts[k - 1]->tree = nullptr;
        map->operand(k) = c ? c : coordinate(r, k, pos);
    }
    map->arity = std::uint8_t(dim);
    // All three operands were filled above, so those beyond the dimension must be destroyed. In a
    // 2D problem with only x written, the map first holds x, the y leaf and the z leaf, then loses
    // the z leaf and keeps two operands.
    for (int k = dim + 1; k <= 3; ++k) trees::destruct_tree(&map->operand(k));
    treeclas::classify_value(r.modifier, map, 0);
    P.PMAP = map;
    int nv = reading::required(r).variable_count;
    // One slot for each variable; periodicmap() fills a slot and takes a filled one as a
    // duplicate.
    P.VMAP.create(nv, nv);
    return n;
}

// The variable numbers a name stands for: itself, both parts of a complex
// variable, every element of a variable array, each component of a vector.
std::vector<int> variables_of(parse_pde& r, parsevalue& name) {
    boundary_state& s = state(r);
    int v = rdomain::varnum(r, name);
    std::vector<int> out;
    // The record and kind are those varnum() has just stored, so the call above must come first.
    idrec* id = s.lookuprec;
    switch (s.lookupkind) {
    // The imaginary part is numbered directly after the real part: a complex variable with number
    // 4 gives 4 and 5.
    case ids::ComplexVariable: out = {v, v + 1}; break;
    case ids::VariableArray:
        // The elements have consecutive numbers, so an array numbered 4 of size 3 gives 4, 5 and
        // 6. A size below 1 still yields one number.
        for (int k = 0; k < std::max<int>(id->size, 1); ++k) out.push_back(v + k);
        break;
    case ids::VectorVariable:
        // A component number of 0 means that the vector lacks that component.
        for (int k = 1; k <= 3; ++k)
            if (id->components[k]) out.push_back(id->components[k]);
        break;
    default: out = {v}; break;
    }
    return out;
}

}  // namespace

// ---- services ----

int rdomain::varnum(parse_pde& r, parsevalue& name) {
    // A missing identifier is treated like a name without a kind, so both end in the same script
    // error.
    idrec* id = name.ident;
    int kind = id ? id->kind : ids::NullKind;
    if (kind != ids::Variable && kind != ids::VariableArray && kind != ids::ComplexVariable &&
        kind != ids::VectorVariable)
        Thrower::parse_error(name.pos, "The name of a VARIABLE is required");
    boundary_state& s = state(r);
    // Besides returning a number this records what was looked up, for applybc() and
    // variables_of(). For an array, a complex or a vector variable the number alone does not tell
    // which it was.
    s.lookupkind = kind;
    s.lookuprec = id;
    return id->number;
}

// Resets what a stretch of path has collected. Pending point conditions are not touched;
// apply_pointbcs() clears those itself.
void rdomain::clear_bc(parse_pde& r) {
    boundary_state& s = state(r);
    for (int k = 1; k <= s.segbcs.count(); ++k) {
        s.segbcs[k].fill(0);
        s.segsurfbcs[k].fill(0);
        // Region surfaces go back to the conditions in globalbcs, not to none as the edge lists
        // do. The loop runs over the count of segbcs and indexes the other three lists with it, so
        // all four must have at least that many entries.
        s.regionbcs[k].copy(s.globalbcs[k]);
    }
    s.segspacing = 0;
    s.seglayerspacing.fill(0);
    s.segsurfspacing.fill(0);
    s.mergelayers.set_count(0);
}

// Leaves the list of the given tag unchanged and returns a tag for the combined list, so other
// edges or joints that share the old tag keep their conditions.
int rdomain::merge_into_tag(parse_pde& r, int tag, const nvector& from, const textloc& pos) {
    bcs& store = store_of(r);
    boundary_state& s = state(r);
    nvector& into = s.mergescratch;
    int n = from.count();
    // Both lists are brought to the longer length. A tag list {5, 0} and a new list {0, 7, 9}
    // become {5, 0, 0} and {0, 7, 9} before the merge. A tag outside the table counts as an empty
    // list.
    if (tag >= 1 && tag <= store.tags.count() && store.tags[tag].count() > n) n = store.tags[tag].count();
    into.resize(n);
    into.fill(0);
    if (tag >= 1 && tag <= store.tags.count())
        for (int v = 1; v <= store.tags[tag].count(); ++v) into[v] = store.tags[tag][v];
    nvector full;
    full.resize(n);
    full.fill(0);
    for (int v = 1; v <= from.count(); ++v) full[v] = from[v];
    // A positive result reports a variable that both lists define in conflicting ways, and the
    // script is refused at pos.
    if (store.merge_bclist(into, full) > 0) Thrower::parse_error(pos, conflict_message);
    return store.new_tag(into);
}

void rdomain::apply_pointbcs(parse_pde& r, int joint) {
    boundary_state& s = state(r);
    // With nothing pending the joint keeps the tag it has.
    if (s.npointbcs <= 0) return;
    domainspec& d = domain_of(r);
    // A joint number out of range gets no tag, yet the pending conditions are still cleared below,
    // so they do not pass to the next point.
    if (joint >= 1 && joint <= d.joints.count) d.joints[joint].bctag = store_of(r).new_tag(s.pointbcs[1]);
    for (int k = 1; k <= s.pointbcs.count(); ++k) s.pointbcs[k].fill(0);
    s.npointbcs = 0;
}

// ---- kind forms and statements ----

void rdomain::natbc(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& var, parsevalue& close) {
    if (!rdomain::building(r)) return r.unbuilt();
    // Only notes what the condition is about; the record is made by applybc() when the expression
    // has been read.
    kind_form(r, kw, var, close, bc_natural);
}

void rdomain::valbc(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& var, parsevalue& close) {
    if (!rdomain::building(r)) return r.unbuilt();
    kind_form(r, kw, var, close, bc_value);
}

void rdomain::contactbc(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& var, parsevalue& close) {
    if (!rdomain::building(r)) return r.unbuilt();
    kind_form(r, kw, var, close, bc_jump);
}

// A VELOCITY condition only makes sense for a variable that moves a mesh
// coordinate; for any other it is an error rather than a condition of the
// previous statement's kind.
void rdomain::velocitybc(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& var, parsevalue& close) {
    if (!rdomain::building(r)) return r.unbuilt();
    // The check precedes kind_form(), so a variable that does not move the mesh leaves the pending
    // condition state without the velocity kind.
    int v = varnum(r, var);
    if (!moves_mesh(r, v)) Thrower::parse_error(var.pos, "Variable is not a Mesh Mover");
    kind_form(r, kw, var, close, bc_velocity);
    // The index is valid because moves_mesh() has already found the variable inside marks.
    reading::required(r).marks[std::size_t(v - 1)].time_derivative = 1;
}

void rdomain::dtbc(parse_pde& r, parsevalue& fn, parsevalue&, parsevalue& var, parsevalue& close) {
    if (!rdomain::building(r)) return r.unbuilt();
    reader_problem& p = r.data();
    // The operator must be "D" followed by the name of the fourth coordinate: if that name is T,
    // only DT passes. Without a fourth name no operator is accepted.
    bool time_op = fn.ident && fn.ident->kind == ids::DifferentialOp && p.coord_names.count() >= 4 &&
                   p.coord_names[4].length > 0 &&
                   std::string(fn.ident->name.c_str()) == "D" + std::string(p.coord_names[4].c_str());
    if (!time_op) Thrower::parse_error(fn.pos, "Illegal Symbol");
    int v = varnum(r, var);
    // For a variable that does not move the mesh the form is not a condition at all, so the
    // message is the same as for a wrong operator and points at the operator.
    if (!moves_mesh(r, v)) Thrower::parse_error(fn.pos, "Illegal Symbol");
    kind_form(r, fn, var, close, bc_velocity);
    reading::required(r).marks[std::size_t(v - 1)].time_derivative = 1;
}

void rdomain::applybc(parse_pde& r, parsevalue& kind, parsevalue&, parsevalue& expr) {
    QV_TRACE("rdomain::applybc");
    if (!rdomain::building(r)) return r.unbuilt();
    boundary_state& s = state(r);
    if (r.data().dimension == 1)
        Thrower::parse_error(kind.pos, "1D scripts support only POINT boundary conditions.\nDid you omit the POINT qualifier?");
    // The class of the expression must match the kind of the variable: scalar for a plain
    // variable, complex for a complex one, vector for a vector.
    valueclass c = treeclas::classify_value(r.modifier, expr.tree, 0);
    int v = s.bcvar;
    switch (s.lookupkind) {
    case ids::Variable: {
        if (c != Scalar) Thrower::parse_error(expr.pos, "Scalar value required");
        tree* t = expr.tree;
        // find_condition() takes the tree and may destroy it, so the cell is cleared first.
        expr.tree = nullptr;
        setbc(r, v, find_condition(r, t, s.bckind, v), s.bcpos);
        break;
    }
    case ids::ComplexVariable: {
        if (c != Complex) Thrower::parse_error(expr.pos, "Complex value required");
        tree* t = expr.tree;
        expr.tree = nullptr;
        // A complex condition becomes two, the real part for v and the imaginary part for v + 1.
        // Both trees are built before either is offered to the store, because offering the real
        // part may destroy t.
        tree* im = wrap(ops::imagpart, trees::copy_tree(t), expr.pos);
        tree* re = wrap(ops::realpart, t, expr.pos);
        int b1 = find_condition(r, re, s.bckind, v);
        int b2 = find_condition(r, im, s.bckind, v + 1);
        setbc(r, v, b1, s.bcpos);
        setbc(r, v + 1, b2, s.bcpos);
        break;
    }
    case ids::VectorVariable: {
        if (c != Vector) Thrower::parse_error(expr.pos, "Vector value required");
        idrec* id = s.lookuprec;
        static const int comp[4] = {0, ops::vxcomp, ops::vycomp, ops::vzcomp};
        tree* t = expr.tree;
        expr.tree = nullptr;
        // Each component takes a copy: a condition met before keeps its own
        // tree and destroys the one offered, which a later copy would read.
        for (int k = 1; k <= 3; ++k) {
            // Components the vector does not have carry the number 0 and get no condition.
            int w = id->components[k];
            if (!w) continue;
            setbc(r, w, find_condition(r, wrap(comp[k], trees::copy_tree(t), expr.pos), s.bckind, w), s.bcpos);
        }
        // Only copies went to the store, so the original is still owned here.
        trees::destruct_tree(&t);
        break;
    }
    // An array name without an index ends here: varnum() accepts it, but no case above handles a
    // whole array.
    default: Thrower::parse_error(kind.pos, "Cannot generate BC for this variable type");
    }
    kind.pos = expr.pos;
}

void rdomain::bcoff(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& var, parsevalue& close) {
    if (!rdomain::building(r)) return r.unbuilt();
    int v = varnum(r, var);
    // Index 0 is the entry for no condition, so this cancels an earlier one in the same lists that
    // a condition with these qualifiers would go to.
    setbc(r, v, 0, kw.pos);
    kw.pos = close.pos;
}

void rdomain::bcfreeze(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& var, parsevalue& close) {
    if (!rdomain::building(r)) return r.unbuilt();
    int v = varnum(r, var);
    if (!moves_mesh(r, v)) Thrower::parse_error(var.pos, "Variable is not a Mesh Mover");
    tree* zero = rdexpr::leaf(ops::realzero, 0, kw.pos);
    // The condition is stored at once, with a zero formula and the bc_fix kind; no expression
    // follows that applybc() would have to handle.
    setbc(r, v, find_condition(r, zero, bc_fix, v), kw.pos);
    kw.pos = close.pos;
}

void rdomain::varindex(parse_pde& r, parsevalue& name, parsevalue&, parsevalue& index, parsevalue& close) {
    if (!rdomain::building(r)) return r.unbuilt();
    if (!rdexpr::indexed_var(r, name, index)) Thrower::parse_error(name.pos, "Variable Array name required");
    name.pos = close.pos;
}

// ---- point conditions ----

void rdomain::pointvalue1(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& var, parsevalue&, parsevalue&,
                          parsevalue& expr) {
    if (!rdomain::building(r)) return r.unbuilt();
    point_condition(r, kw, var, expr, bc_vpoint);
}

void rdomain::pointload1(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& var, parsevalue&, parsevalue&,
                         parsevalue& expr) {
    if (!rdomain::building(r)) return r.unbuilt();
    point_condition(r, kw, var, expr, bc_lpoint);
}

void rdomain::pointcontact1(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& var, parsevalue&, parsevalue&,
                            parsevalue& expr) {
    if (!rdomain::building(r)) return r.unbuilt();
    // Uses the same kind as the CONTACT form for edges, whereas the other three point forms have
    // kinds of their own.
    point_condition(r, kw, var, expr, bc_jump);
}

void rdomain::pointvelocity1(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& var, parsevalue&, parsevalue&,
                             parsevalue& expr) {
    if (!rdomain::building(r)) return r.unbuilt();
    point_condition(r, kw, var, expr, bc_velpoint);
}

// The longer spelling has one more token after the keyword; it is dropped here and the short form
// does the work. The next three actions do the same for their kinds.
void rdomain::pointvalue(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& open, parsevalue& var,
                         parsevalue& close, parsevalue& eq, parsevalue& expr) {
    pointvalue1(r, kw, open, var, close, eq, expr);
}

void rdomain::pointload(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& open, parsevalue& var,
                        parsevalue& close, parsevalue& eq, parsevalue& expr) {
    pointload1(r, kw, open, var, close, eq, expr);
}

void rdomain::pointcontact(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& open, parsevalue& var,
                           parsevalue& close, parsevalue& eq, parsevalue& expr) {
    pointcontact1(r, kw, open, var, close, eq, expr);
}

void rdomain::pointvelocity(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& open, parsevalue& var,
                            parsevalue& close, parsevalue& eq, parsevalue& expr) {
    pointvelocity1(r, kw, open, var, close, eq, expr);
}

void rdomain::pointbcs(parse_pde& r, parsevalue& node, parsevalue& list) {
    if (!rdomain::building(r)) return r.unbuilt();
    // The node cell carries the joint's number. The conditions gathered before this moment are
    // attached to it and then forgotten.
    apply_pointbcs(r, node.ival);
    node.pos = list.pos;
}

// ---- periodic clauses ----

void rdomain::perflag(parse_pde&, parsevalue& kw) { kw.ival = 1; }

// The value reaches the pairing's sign in new_pairing().
void rdomain::aperflag(parse_pde&, parsevalue& kw) { kw.ival = -1; }

void rdomain::periodic1(parse_pde& r, parsevalue& flag, parsevalue&, parsevalue& x, parsevalue& close) {
    if (!rdomain::building(r)) return r.unbuilt();
    // Unwritten coordinates are passed as null, which new_pairing() replaces with the coordinate
    // itself.
    parsevalue* parts[3] = {&x, nullptr, nullptr};
    // Remembered so that the MAP clauses that follow find their pairing in periodicmap().
    state(r).curperiodic = new_pairing(r, flag, parts, x.pos);
    flag.pos = close.pos;
}

void rdomain::periodic2(parse_pde& r, parsevalue& flag, parsevalue&, parsevalue& x, parsevalue& y,
                        parsevalue& close) {
    if (!rdomain::building(r)) return r.unbuilt();
    parsevalue* parts[3] = {&x, &y, nullptr};
    state(r).curperiodic = new_pairing(r, flag, parts, x.pos);
    flag.pos = close.pos;
}

void rdomain::periodic3(parse_pde& r, parsevalue& flag, parsevalue&, parsevalue& x, parsevalue& y, parsevalue& z,
                        parsevalue& close) {
    if (!rdomain::building(r)) return r.unbuilt();
    parsevalue* parts[3] = {&x, &y, &z};
    state(r).curperiodic = new_pairing(r, flag, parts, x.pos);
    flag.pos = close.pos;
}

// A point pairing names the joint the path has reached; after a NODE POINT
// there is none (the path state belongs to the previous path), so the form
// is an error there instead of pairing a joint of another path.
void rdomain::pointperiodic(parse_pde& r, parsevalue& kw, parsevalue& flag, parsevalue&, parsevalue& x,
                            parsevalue& close) {
    if (!rdomain::building(r)) return r.unbuilt();
    boundary_state& s = state(r);
    if (s.curloop == 0 || s.curjoint == 0)
        Thrower::parse_error(kw.pos, "POINT PERIODIC must follow a point of a boundary path\n(it cannot pair a NODE POINT)");
    parsevalue* parts[3] = {&x, nullptr, nullptr};
    int n = new_pairing(r, flag, parts, x.pos);
    domainspec& d = domain_of(r);
    pairing& P = d.periodics[n];
    P.point = 1;
    // The link is made both ways: the pairing names its joint and the joint names its pairing. A
    // change to one must be made to the other.
    P.joint = s.curjoint;
    d.joints[s.curjoint].periodic = n;
    kw.pos = close.pos;
}

void rdomain::periodicmap(parse_pde& r, parsevalue& map, parsevalue&, parsevalue& name, parsevalue&,
                          parsevalue& expr) {
    if (!rdomain::building(r)) return r.unbuilt();
    boundary_state& s = state(r);
    int v = varnum(r, name);
    domainspec& d = domain_of(r);
    // The grammar should let no MAP come without a pairing, so this is reported as an internal
    // error and not as one of the script.
    if (s.curperiodic < 1 || s.curperiodic > d.periodics.count) Thrower::internal_error("MAP without a periodic clause");
    pairing& P = d.periodics[s.curperiodic];
    // The table was sized by the variable count when the pairing was made; a higher number
    // enlarges it instead of writing past its end.
    if (P.VMAP.count < v) P.VMAP.resize(v, v);
    if (P.VMAP[v]) Thrower::parse_error(name.pos, "Duplicate Periodic Map");
    // Only the first map's position is kept; a position with neither file nor line counts as not
    // set.
    if (!s.mappos.file && !s.mappos.line) s.mappos = name.pos;
    // The pairing owns the map expression from now on, and a slot that is not null marks the
    // variable as mapped.
    P.VMAP[v] = expr.tree;
    expr.tree = nullptr;
    map.pos = expr.pos;
}

// ---- mesh requests, merges, inactive variables ----

namespace {

void mesh_request(parse_pde& r, parsevalue& kw, tree* t, const textloc& end) {
    problem_record& p = reading::required(r);
    boundary_state& s = state(r);
    domainspec& d = p.domain;
    treeclas::classify_value(r.modifier, t, 0);
    // The expression is stored once, and the tables below hold only its number.
    int n = r.forms->spacings.append(t);
    // A layer or surface qualifier directs the request to that layer or surface.
    const int L = r.layer, S = s.surface;
    // Grows the table to k rows when needed and adds the request to row k, so several requests for
    // one place collect there.
    auto enter = [n](nvector2& rows, int k) {
        if (rows.count() < k) rows.Resize(k);
        rows[k].enlist(std::uint16_t(n));
    };
    // Inside a path each place holds a single number, so a later request replaces an earlier one.
    // A layer qualifier is tried before a surface one.
    if (s.curloop > 0) {
        if (L > 0 && L <= s.seglayerspacing.count())
            s.seglayerspacing[L] = std::uint16_t(n);
        else if (S > 0 && S <= s.segsurfspacing.count())
            s.segsurfspacing[S] = std::uint16_t(n);
        else
            s.segspacing = n;
    } else if (r.region > 0 && r.region <= d.regions.count) {
        // Qualified requests in a region are kept by layer or surface first and by region second,
        // so the outer table must be grown before its row is used.
        if (L > 0) {
            if (d.layerregionspaces.count() < L) d.layerregionspaces.Resize(L);
            enter(d.layerregionspaces[L], r.region);
        } else if (S > 0) {
            if (d.surfregionspaces.count() < S) d.surfregionspaces.Resize(S);
            enter(d.surfregionspaces[S], r.region);
        } else {
            enter(d.regionspaces, r.region);
            // An unqualified region request is also noted in the region's own list, where a number
            // already present is not added again.
            nvector& sp = d.regions[r.region].spaces;
            if (!sp.find(std::uint16_t(n))) sp.append(std::uint16_t(n));
        }
    } else if (L > 0) {
        enter(d.layerspaces, L);
    } else if (S > 0) {
        enter(d.surfspaces, S);
    } else {
        // Outside paths and regions and without a qualifier there is one global spacing, and the
        // last request wins.
        d.globalspace = n;
    }
    kw.ival = 3;
    kw.pos = end;
}

}  // namespace

void rdomain::meshspace(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& expr) {
    if (!rdomain::building(r)) return r.unbuilt();
    tree* t = expr.tree;
    expr.tree = nullptr;
    mesh_request(r, kw, t, expr.pos);
}

void rdomain::meshdens(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& expr) {
    if (!rdomain::building(r)) return r.unbuilt();
    // A density is turned into a spacing by taking its reciprocal, so a density of 4 asks for a
    // spacing of 1/4. The wrapper owns the expression, which is why the cell is cleared next.
    tree* t = wrap(ops::recipop, expr.tree, expr.pos);
    expr.tree = nullptr;
    mesh_request(r, kw, t, expr.pos);
}

// A merge is a property of a layer: without a layer qualifier there is no
// layer to merge, so the form is an error rather than a merge of layer 0.
void rdomain::bmerge(parse_pde& r, parsevalue& kw) {
    if (!rdomain::building(r)) return r.unbuilt();
    if (r.layer <= 0) Thrower::parse_error(kw.pos, "MERGE needs a LAYER qualifier\n(the layer to merge)");
    // The list belongs to the current stretch of path; clear_bc() empties it.
    state(r).mergelayers.enlist(r.layer);
}

// INACTIVE names variables of a region; a layer block at the level of the
// section names no region, so there it is an error.
void rdomain::inactivevar(parse_pde& r, parsevalue& list, parsevalue& name) {
    QV_TRACE("rdomain::inactivevar");
    if (!rdomain::building(r)) return r.unbuilt();
    domainspec& d = domain_of(r);
    if (r.region < 1 || r.region > d.regions.count)
        Thrower::parse_error(name.pos, "INACTIVE must be given inside a REGION");
    // An array, complex or vector name is expanded first, so the lists below hold single variable
    // numbers.
    std::vector<int> vars = variables_of(r, name);
    regionrec& R = d.regions[r.region];
    if (r.layer > 0) {
        // The table is kept by layer and then by region; both levels are grown before use, as
        // either may be shorter than the numbers in hand.
        if (d.layerregionvoidvars.count() < r.layer) d.layerregionvoidvars.Resize(r.layer);
        nvector2& row = d.layerregionvoidvars[r.layer];
        if (row.count() < r.region) row.Resize(r.region);
        for (int w : vars) row[r.region].append(std::uint16_t(w));
    } else {
        if (d.regionvoidvars.count() < r.region) d.regionvoidvars.Resize(r.region);
        for (int w : vars) {
            // The region's extras entry is cleared only when no layer is given; with a layer
            // qualifier it stays as it is. The bounds test skips variables that have no entry.
            if (w >= 1 && w <= R.extras.count()) R.extras[w] = 0;
            d.regionvoidvars[r.region].append(std::uint16_t(w));
        }
    }
    list.pos = name.pos;
}

// The keyword's cell serves as the list, so the first name and the later ones in inactivevar2()
// take the same path, one name for each call.
void rdomain::inactive1(parse_pde& r, parsevalue& kw, parsevalue&, parsevalue& name) { inactivevar(r, kw, name); }

void rdomain::inactivevar2(parse_pde& r, parsevalue& list, parsevalue&, parsevalue& name) {
    inactivevar(r, list, name);
}
