// The time terms of the discrete system.
//
// A time-dependent system reads F(u) + T(u, udot) = S: T holds the cell
// integrals of the equations' time terms (their dt() parts, tested with the
// basis functions), which depend on the time derivative udot of the nodal
// values.  Its Jacobian in udot is the time (mass) matrix M; a step of a
// backward-difference formula with udot = w u + (earlier levels) solves with
// w M + J.  Both run on the cell passes of the assembly, colour by colour, so
// they are bit-identical for any worker count.
//
// The rows the conditions own carry no time term: a value condition's row is
// u - g = 0, a simplex edge node's row its interpolation condition, a
// periodic image's and a split node's rows their coupling to the partner.
// The time terms of those equations are folded into the partners' rows as
// the operator's are (times the pairing's sign word), and their own rows of T
// and M become 0.  Natural conditions have no time terms.
#include <vector>

#include "expr/trees/trees.h"

#include "base/runtime/rtcontext.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/treeval.h"
#include "fem/assembly/assembly.h"
#include "fem/assembly/assemblyspace.h"
#include "numeric/sparse/sparsemx.h"

namespace fem {

void assembly::time_residual(dvector& T, const dvector& u, const dvector& udot, ServiceThreadVector* pool) {
    QV_TRACE("assembly::time_residual");
    unpack(u, values_);
    unpack(udot, dvalues_);
    zeroed(T, map_.nunknowns, pool);
    run_pass(pass_time, &T, nullptr, pool);
    time_scalars(&T, nullptr);
    // The source's folds are the time vector's: partners take the rows, the rows become 0.
    jump_rows(pass_source, &T, nullptr);
    image_rows(pass_source, &T, nullptr);
    for (int r = 1; r <= map_.nunknowns; ++r)
        if (map_.row_fixed[std::size_t(r)]) T[r] = 0;
    simplex_rows(pass_source, &T, nullptr);
}

namespace {

// Whether the tree is built of constants, the space coordinates and
// operations on them alone, so that its value at a point is the same at
// every step.  Any other leaf or operator (a variable, the time, a fit, a
// table, a parameter, an integral over the domain) counts as changing.
bool steady_tree(const tree* root) {
    std::vector<const tree*> stack{root};  // an explicit stack: the walk is bounded by the tree's size
    while (!stack.empty()) {
        const tree* n = stack.back();
        stack.pop_back();
        if (!n) continue;
        switch (n->op) {
        case ops::realzero:
        case ops::realval:
        case ops::xcoord:
        case ops::ycoord:
        case ops::zcoord: continue;
        case ops::negateop: case ops::intpower: case ops::square: case ops::sqrt: case ops::abs:
        case ops::acosop: case ops::asinop: case ops::atanop: case ops::cosop: case ops::coshop:
        case ops::erfcop: case ops::erfop: case ops::expop: case ops::log10op: case ops::logop:
        case ops::recipop: case ops::signop: case ops::sinop: case ops::sinhop: case ops::tanop:
        case ops::tanhop: case ops::addop: case ops::subop: case ops::mulop: case ops::divop:
        case ops::powerop: case ops::muladdop: case ops::mulmulop: case ops::divdivop: case ops::atan2op:
        case ops::minop: case ops::maxop: case ops::integral:
            for (int k = 1; k <= n->arity && k <= 3; ++k) stack.push_back(n->operand(k));
            continue;
        default: return false;
        }
    }
    return true;
}

// The references a term may hold besides constants, the space coordinates
// and the basis.
enum class term_refs { none, values, rates };

// Whether the tree is a local form of the allowed references that is the same
// at every step: no time, step, parameter, fit, table, integral, stored level
// or other global value (any operator not listed counts as one).
bool fixed_term(const tree* root, term_refs refs) {
    std::vector<const tree*> stack{root};  // an explicit stack: the walk is bounded by the tree's size
    while (!stack.empty()) {
        const tree* n = stack.back();
        stack.pop_back();
        if (!n) continue;
        switch (n->op) {
        case ops::realzero: case ops::realval: case ops::xcoord: case ops::ycoord: case ops::zcoord:
        case ops::febasis: case ops::unormx: case ops::unormy: case ops::unormz: case ops::nullvector:
            continue;
        case ops::varble:
            if (refs != term_refs::values || n->word(1) != 0) return false;  // a stored level changes
            continue;
        case ops::vardot:
            if (refs != term_refs::rates) return false;
            continue;
        case ops::negateop: case ops::intpower: case ops::square: case ops::sqrt: case ops::abs:
        case ops::acosop: case ops::asinop: case ops::atanop: case ops::cosop: case ops::coshop:
        case ops::erfcop: case ops::erfop: case ops::expop: case ops::log10op: case ops::logop:
        case ops::recipop: case ops::signop: case ops::sinop: case ops::sinhop: case ops::tanop:
        case ops::tanhop: case ops::addop: case ops::subop: case ops::mulop: case ops::divop:
        case ops::powerop: case ops::muladdop: case ops::mulmulop: case ops::divdivop: case ops::atan2op:
        case ops::minop: case ops::maxop: case ops::deriv: case ops::vdiv: case ops::grad: case ops::vcurl:
        case ops::del2: case ops::vector: case ops::vdot: case ops::vcross: case ops::vlength:
        case ops::vlength2: case ops::vxcomp: case ops::vycomp: case ops::vzcomp: case ops::unormop:
        case ops::integral: case ops::bintegral:  // the Galerkin integrals over a cell and its sides
            for (int k = 1; k <= n->arity && k <= 3; ++k) stack.push_back(n->operand(k));
            continue;
        default: return false;
        }
    }
    return true;
}

bool is_absent(const tree* t) { return !t || t->op == ops::realzero; }

// Every tree of the list (1..count) is fixed with the references.
bool fixed_terms(const treevector& list, term_refs refs) {
    for (int k = 1; k <= list.count; ++k)
        if (!fixed_term(list.at(k), refs)) return false;
    return true;
}
bool fixed_terms(const treevector2& rows, term_refs refs) {
    for (int k = 1; k <= rows.count; ++k)
        if (!fixed_terms(rows[k], refs)) return false;
    return true;
}
// Every tree of the list is absent (a term the operator does not have).
bool absent_terms(const treevector& list) {
    for (int k = 1; k <= list.count; ++k)
        if (!is_absent(list.at(k))) return false;
    return true;
}

// Whether only the fields' own terms can make the operator: no global
// unknowns, constraints, moving mesh or point equations (each of which the
// caller cannot judge from the equations' trees).
bool plain_field_terms(const assembly_input& in, const equation_map& m) {
    if (in.nscalars > 0 || in.nconstraints > 0 || in.moving || !in.problem) return false;
    for (std::uint8_t p : m.point_vars)
        if (p) return false;
    return true;
}

}  // namespace

bool assembly::operator_is_fixed() const {
    if (!plain_field_terms(in_, map_)) return false;
    const eqnvector& E = in_.problem->equations;
    for (int v = 1; v <= in_.nvars && v <= E.count; ++v) {
        const eqn& e = E[v];
        if (!fixed_terms(e.galerkin, term_refs::values) || !fixed_terms(e.surface, term_refs::values) ||
            !fixed_terms(e.time, term_refs::rates) || !fixed_terms(e.volume_jacobian, term_refs::none) ||
            !fixed_terms(e.surface_jacobian, term_refs::none) || !fixed_terms(e.time_jacobian, term_refs::none))
            return false;
        // Upwinding needs a velocity (its diffusion alone weights nothing).
        if (!absent_terms(e.moving) || !absent_terms(e.upwind) || !absent_terms(e.upwind_velocity))
            return false;
    }
    const bcs& B = in_.problem->bcs;
    for (int b = 1; b <= B.count; ++b) {
        const bcrec& r = B[b];
        if (r.kind != bc_natural && r.kind != bc_value) return false;
        // A plain value is a function of place alone; a natural or coupled condition may read the values.
        const term_refs refs = r.kind == bc_value && !r.coupled ? term_refs::none : term_refs::values;
        if (!fixed_terms(r.regterms, refs) || !fixed_terms(r.regjac1, term_refs::none)) return false;
    }
    return true;
}

bool assembly::jacobian_is_fixed() const {
    if (!plain_field_terms(in_, map_)) return false;
    const eqnvector& E = in_.problem->equations;
    for (int v = 1; v <= in_.nvars && v <= E.count; ++v) {
        const eqn& e = E[v];
        if (!fixed_terms(e.volume_jacobian, term_refs::none) || !fixed_terms(e.surface_jacobian, term_refs::none) ||
            !fixed_terms(e.time_jacobian, term_refs::none))
            return false;
        if (!absent_terms(e.moving) || !fixed_terms(e.upwind, term_refs::none) ||
            !fixed_terms(e.upwind_velocity, term_refs::none))
            return false;
    }
    const bcs& B = in_.problem->bcs;
    for (int b = 1; b <= B.count; ++b)
        if (!fixed_terms(B[b].regjac1, term_refs::none)) return false;
    return true;
}

bool assembly::source_is_steady() const {
    if (!plain_field_terms(in_, map_)) return false;
    const eqnvector& E = in_.problem->equations;
    for (int v = 1; v <= in_.nvars && v <= E.count; ++v) {
        const eqn& e = E[v];
        for (int r = 1; r <= e.source.count; ++r)
            if (!steady_tree(e.source.at(r) ? e.source[r] : nullptr)) return false;
    }
    return true;
}

void assembly::time_jacobian(SparseMx& M, const dvector& u, const dvector& udot, ServiceThreadVector* pool) {
    QV_TRACE("assembly::time_jacobian");
    unpack(u, values_);
    unpack(udot, dvalues_);
    give_pattern(M, pool);
    run_pass(pass_time_jacobian, nullptr, &M, pool);
    time_scalars(nullptr, &M);
    time_rows(M);
}

void assembly::time_scalars(dvector* T, SparseMx* M) {
    const int ns = in_.nscalars;
    if (ns == 0) return;
    workspace& w = *spaces_[0];
    w.ctx.solution = &values_;
    w.ctx.derivative = &dvalues_;
    w.ctx.point = nullptr;
    for (int k = 1; k <= ns && k <= in_.problem->global_equations.count; ++k) {
        constraint& rec = in_.problem->global_equations[k];
        const int r = map_.scalar_rows[std::size_t(k)];
        auto value = [&](tree* t) {
            w.ctx.current = nullptr;
            return treeval::eval_root(w.ctx, t);
        };
        if (T) (*T)[r] = rec.time && rec.time->op != ops::realzero ? value(rec.time) : 0.0;
        if (M)
            for (int j = 1; j <= ns && j <= rec.time_jacobian.count; ++j)
                if (tree* t = rec.time_jacobian[j]; t && t->op != ops::realzero)
                    M->add(r, map_.scalar_rows[std::size_t(j)], value(t));
    }
}

void assembly::time_rows(SparseMx& M) {
    const equation_map& q = map_;
    auto clear = [&](int r) {
        ldvector& row = M.row(r);
        double* vals = row.values();
        for (int p = 1; p <= row.count(); ++p) vals[p] = 0;
    };
    // Split nodes of variables without a jump: the row joins the twin's.
    for (int j = 1; j <= in_.nvars && !q.jump_cells.empty(); ++j) {
        const lvector& list = q.jump_twins[j];
        for (int t = 1; t <= list.count(); ++t) {
            const int a = list[t], b = in_.twins[std::size_t(a)];
            const int ra = q.rows[j][a], rb = q.rows[j][b];
            const ldvector& row = M.row(ra);
            int hint = 0;
            for (int e = 1; e <= row.count(); ++e) hint = M.add(rb, row.key(e), row.value(e), hint);
            clear(ra);
        }
    }
    // Periodic images: the row joins the partner's, times the sign word.
    for (const image_link& l : q.images)
        for (int j = 1; j <= in_.nvars; ++j) {
            int ra = q.rows[j][l.node], rb = q.rows[j][l.partner];
            if (!ra || q.row_fixed[std::size_t(ra)]) continue;
            if (rb) {
                const ldvector& row = M.row(ra);
                int hint = 0;
                for (int p = 1; p <= row.count(); ++p) hint = M.add(rb, row.key(p), l.sign * row.value(p), hint);
            }
            clear(ra);
        }
    // The partner of an image held by a value condition is tied to it: no time term.
    for (std::size_t i = 0; i < q.images.size(); ++i) {
        if (!q.image_held[i]) continue;
        for (int j = 1; j <= in_.nvars; ++j) {
            int ra = q.rows[j][q.images[i].node], rb = q.rows[j][q.images[i].partner];
            if (ra && rb && q.row_fixed[std::size_t(ra)] && !q.row_fixed[std::size_t(rb)]) clear(rb);
        }
    }
    // Value rows and simplex rows carry no time term (the simplex pass of the
    // source marks its rows with 0).
    dvector mark(q.nunknowns);
    for (int r = 1; r <= q.nunknowns; ++r) mark[r] = q.row_fixed[std::size_t(r)] ? 0.0 : 1.0;
    simplex_rows(pass_source, &mark, nullptr);
    for (int r = 1; r <= q.nunknowns; ++r)
        if (mark[r] == 0) clear(r);
}

}  // namespace fem
