// Field equations: per compartment, the source, the time part and the
// spatial part of each field equation, the spatial part integrated by parts
// into volume and surface Galerkin integrals, and their Jacobians by every
// variable of the equation's group.
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treedif.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/symbolic/treeterms.h"
#include "expr/trees/treeclas.h"

namespace {

FILE* log_file() { return current_context()->log_stream; }

// A part of the order split that carries terms.
bool present(const tree* t) { return t && t->op != ops::realzero; }

// Sizes a vector of trees (or of counts) to n slots.
void size_to(treevector& v, int n) {
    // Vectors only grow: one that is already long enough keeps its entries, and the trees of an
    // earlier pass stay until the stage replaces or releases them.
    if (v.count < n) v.resize(n, n);
}
void size_to(treevector2& v, int n) {
    if (v.count < n) v.Resize(n, n);
}
void size_to(lvector& v, int n) {
    if (v.count() < n) v.resize(n);
}
void size_to(lvector2& v, int n) {
    if (v.count() < n) v.Resize(n);
}

// The equation's position for the messages raised at it.
[[noreturn]] void equation_error(const eqn& e, const char* msg) {
    // An equation without a tree, or one whose position has neither file nor line, is reported
    // without a location.
    textloc at = e.equation ? trees::position(e.equation) : textloc{};
    if (at.file || at.line) Thrower::parse_error(at, msg);
    Thrower::parse_error_noloc(msg);
}

}  // namespace

// For each field equation and compartment, splits the prepared tree first into variable part and
// source, then the variable part into time and spatial parts. The source is finished here, the
// time part goes to build_timedep and the spatial part to field_equation.
void formulas::build_equations() {
    QV_TRACE("formulas::build_equations");
    level = listing_level();
    stage_modifier stage(*this);
    modifier& m = stage.get();
    analysis_problem& P = *problem;
    int nv = P.variable_count();
    int cc = P.compartment_count;
    // Carries Jacobian terms by variable from build_timedep to field_equation, which adds each one
    // to its volume Jacobian and clears the slot, so the next compartment does not receive it
    // again.
    treevector pass_on;
    pass_on.create(nv, nv);
    FILE* f = log_file();
    if (level >= 1 && f)
        std::fputs("\n========================================================\n     EQUATIONS\n"
                   "========================================================\n",
                   f);
    // Releases leftover entries on every exit, including the exceptions raised by equation_error.
    struct release_pass_on {
        treevector& v;
        ~release_pass_on() { v.release(true); }
    } release{pass_on};
    {
        P.progress_start("Analyze Equations", P.field_count * cc);
        for (int i = 1; i <= P.field_count && i <= equations.count; ++i) {
            eqn& e = equations[i];
            variable* var = P.variables.at(i);
            // Starts from the POINTEQS switch; field_equation clears the flag as soon as a
            // compartment has a first- or second-order part.
            if (var) var->point_equation = P.pointeqs;
            if (level >= 1 && f) {
                const bstring* nm = P.name_of(i);
                std::fprintf(f, "\n===============================\n     EQUATION %d  %s\n===============================\n", i,
                             nm ? nm->c_str() : "");
            }
            // The mesh-motion correction applies only on a moving mesh, to equations not declared
            // LAGRANGIAN, and not to a variable that itself moves the mesh.
            bool correct = P.moving && !P.lagrangian && var && var->mesh_mover == 0;
            size_to(e.spatial, cc);
            size_to(e.source, cc);
            size_to(e.galerkin, cc);
            size_to(e.surface, cc);
            size_to(e.volume_jacobian, cc);
            size_to(e.surface_jacobian, cc);
            size_to(e.source_size, cc);
            size_to(e.galerkin_size, cc);
            size_to(e.surface_size, cc);
            size_to(e.volume_jacobian_size, cc);
            size_to(e.surface_jacobian_size, cc);
            if (P.moving) {
                size_to(e.moving, cc);
                size_to(e.moving_jacobian, cc);
                size_to(e.moving_time_jacobian, cc);
            }
            params::trace_params(params, e.equation, e.depends);
            params::trace_params(params, e.equation, params.used);
            for (int c = 1; c <= cc; ++c) {
                // Advances before the skip test, so excluded and void compartments also count
                // towards the announced total of field_count * cc steps.
                P.progress_advance(1);
                if (!P.included(c) || P.void_region(c)) continue;
                m.compartment = c;
                tree* t = trees::copy_tree(e.equation);
                treeclas::classify_value(m, t, 0);
                // The volume factor multiplies the whole equation before any split, so the source,
                // time and spatial parts all carry the same weight.
                if (P.volume_factor) t = treesimp::simplify(m, treenode::bin(ops::mulop, t, trees::copy_tree(P.volume_factor)));
                // Parameters are put in for the compartment set in m, and before the motion
                // conversion, so coordinates inside their definitions are converted too.
                t = treemods::copy_params(m, t);
                if (P.moving) t = P.convert_motion(m, t);
                t = treesimp::simplify(m, t);
                t = treemods::complex_branch(m, t);
                if (const valueclass shape = treeclas::classify_value(m, t, 0); shape != Scalar) {
                    // The order and time splits keep only scalar terms: any other would vanish unseen.
                    trees::destruct_tree(&t);
                    const bstring* nm = P.name_of(i);
                    std::string msg = std::string("RESULT IS NOT SCALAR: the equation for ") + (nm ? nm->c_str() : "") +
                                      " has a " + valueclass_name(shape) + " value";
                    equation_error(e, msg.c_str());
                }
                treemods::find_fits(m, P.equation_fits, t);
                rhsclass rc = treeclas::classify_rhs(m, t);
                t = treemods::segregate_rhs(m, t);
                t = treesimp::simplify(m, t);
                tree* R;
                tree* S;
                // A kkkrhs node means both kinds of term are present: operand 1 holds the variable
                // part, operand 2 the rest. The rest changes sign as it moves across: div(grad(u))
                // + 4 = 0 gives R = div(grad(u)) and S = -4.
                if (t->op == ops::kkkrhs) {
                    S = treenode::neg(t->operand(2));
                    // S now owns operand 2, so it is detached before keep reduces the node to
                    // operand 1.
                    t->operand(2) = nullptr;
                    R = treenode::keep(t, 1);
                } else if (rc == Varex || t->rhs_class == Varex) {
                    R = t;
                    S = trees::make_constant(0.0);
                } else {
                    // No term holds a variable. That is an error where the variable is active;
                    // elsewhere zero parts are used, so the compartment still gets a complete set
                    // of trees.
                    trees::destruct_tree(&t);
                    if (P.variable_active(i, c)) {
                        std::string msg = std::string("Equation is Empty in ") + P.region_label(c).c_str();
                        equation_error(e, msg.c_str());
                    }
                    R = trees::make_constant(0.0);
                    S = trees::make_constant(0.0);
                }
                // The source.
                S = treemods::expand_vecops(m, S);
                treeclas::classify_rhs(m, S);
                S = treedif::differ_tree(m, S);
                if (P.eigen) trees::unit_lambda(S);
                S = treesimp::simplify(m, S);
                tree* src = trees::new_unary(S, ops::integral);
                // The size slot receives the base complexity that summarize_equations prints
                // beside the node count of the linked tree.
                src = finish_term(src, &e.source_size[c]);
                e.source.replace(c, src);
                if (level >= 1) dbeqn(i, c, 0, src, "SOURCE");
                // The rest: time and spatial parts.
                R = treesimp::simplify(m, R);
                R = treemods::expand_vecops(m, R);
                // Converted a second time because expanding vector operators can insert metric
                // factors that contain coordinates.
                if (P.moving) R = P.convert_motion(m, R);
                R = treesimp::simplify(m, R);
                // The classes are worked out again, since the expansion and simplification have
                // rebuilt the tree since the first classification.
                treeclas::classify_rhs(m, R);
                R = treesimp::simplify(m, R);
                R = treemods::dimensionalize(m, R, P.dimension);
                timeclass tc = treeclas::classify_time(m, R, 0);
                R = treemods::segregate_time(m, R);
                R = treesimp::simplify(m, R);
                tree* T = nullptr;
                tree* spatial;
                bool real_time = true;
                // A kkktime node holds the time part as operand 1 and the spatial part as operand
                // 2. Operand 1 is detached first, as T takes it over.
                if (R->op == ops::kkktime) {
                    T = R->operand(1);
                    R->operand(1) = nullptr;
                    spatial = treenode::keep(R, 2);
                } else if (tc == Timex || R->time_class == Timex) {
                    T = R;
                    spatial = trees::make_constant(0.0);
                } else {
                    spatial = R;
                    // In a time-dependent run an equation without time terms still goes through
                    // build_timedep with a zero time part; real_time keeps the motion correction
                    // away from that artificial zero.
                    if (P.time_dependent) {
                        T = trees::make_constant(0.0);
                        treeclas::classify_rhs(m, T);
                        real_time = false;
                    }
                }
                // The time part must come before field_equation, which reads the moving-mesh terms
                // in e.moving and uses up what build_timedep leaves in pass_on.
                if (T) {
                    if (correct && real_time) lagrangianize(e, T, i, c);
                    build_timedep(e, T, i, c, pass_on);
                }
                treeclas::classify_time(m, spatial, 0);
                // Stored as a copy because field_equation takes over the spatial tree and rewrites
                // it.
                e.spatial.replace(c, trees::copy_tree(spatial));
                field_equation(e, spatial, i, c, pass_on);
            }
        }
        // Counted only after all compartments are done, because any one of them may clear the flag
        // of its variable.
        int count = 0;
        for (int i = 1; i <= P.field_count; ++i)
            if (variable* v = P.variables.at(i); v && v->point_equation) ++count;
        P.point_equations = count;
    }
}

// Takes over P0, sorts its terms by derivative order and integrates by parts. G is the volume
// residual and B the surface residual; both are differentiated by each variable of the equation
// set before they are linked.
void formulas::field_equation(eqn& e, tree* P0, int i, int c, treevector& pass_on) {
    QV_TRACE("formulas::field_equation");
    analysis_problem& P = *problem;
    modifier& m = *mod;
    m.compartment = c;
    int nv = P.variable_count();
    // The moving term is used only where this compartment has one; without it the subtractions
    // below are skipped.
    bool moving = P.moving && e.moving.at(c);
    if (moving) set_nonlin(i, e.moving[c], e.equation);
    tree* p = treemods::pullup(m, P0);
    treeclas::classify_rhs(m, p);
    treeclas::classify_order(m, p);
    p = treemods::segregate_order(m, p);
    // The order is read before simplify, which may return a different node.
    orderclass o = orderclass(p->order_class);
    p = treesimp::simplify(m, p);
    tree* part[3] = {nullptr, nullptr, nullptr};  // zero, first, second order
    // A kkkord node lists its parts from second order down to zero, while part[] is indexed by
    // order, so the operands are taken in reverse. They are detached so that destroying the node
    // leaves them alive.
    if (p->op == ops::kkkord) {
        part[0] = p->operand(3);
        part[1] = p->operand(2);
        part[2] = p->operand(1);
        p->operand(1) = p->operand(2) = p->operand(3) = nullptr;
        trees::destruct_tree(&p);
    } else if (o == Order0) {
        part[0] = p;
    } else if (o == Order1) {
        part[1] = p;
    } else if (o == Order2) {
        part[2] = p;
    } else {
        // Freed first because equation_error does not return.
        trees::destruct_tree(&p);
        equation_error(e, o == Order3 ? "Quorvan cannot model third order equations" : "Equation analysis failed");
    }
    tree* V = trees::make_node(ops::integral);
    // V gathers the volume terms of all orders, while S[k] gathers by x, y and z component what
    // order k leaves to be integrated by parts.
    tree* S[3] = {trees::make_node(ops::kkkxyz), trees::make_node(ops::kkkxyz), trees::make_node(ops::kkkxyz)};
    tree* kept[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; ++k) {
        if (!present(part[k])) {
            trees::destruct_tree(&part[k]);
            continue;
        }
        // galerkinize consumes the part, so a copy is kept for the upwind terms.
        kept[k] = trees::copy_tree(part[k]);
        treemods::galerkinize(m, part[k], V, S[k], P.firstparts);
        // One first-order part in any equation or compartment clears the flag for the whole
        // problem, and nothing in this stage sets it again.
        if (k == 1) P.symmetric = 0;
        // A spatial derivative ties neighbouring points together, so the variable can no longer be
        // treated as a point equation.
        if (k >= 1)
            if (variable* v = P.variables.at(i)) v->point_equation = 0;
    }
    // Zero-order terms have no derivative to move onto the boundary, so anything collected here is
    // an internal error.
    if (S[0]->operand(1) || S[0]->operand(2) || S[0]->operand(3)) Thrower::internal_error("ZERO-ORDER BODY TERMS!");
    trees::destruct_tree(&S[0]);
    // Without any volume term the integral node would have no operand, so it becomes the constant
    // zero before simplification.
    if (!V->operand(1)) trees::set_constant(V, 0.0);
    V = treesimp::simplify(m, V);
    S[1] = treesimp::simplify(m, S[1]);
    S[2] = treesimp::simplify(m, S[2]);
    // Integration by parts gives the volume integral a minus sign and the surface integral a plus
    // sign: div(grad(u)) yields -grad(w).grad(u) in the volume and w times the normal derivative
    // of u on the surface, for test function w.
    tree* G = treenode::bin(ops::subop, V, treemods::combine_xyz(m, S[1], S[2], ops::integral));
    G = treesimp::simplify(m, G);
    G = treesimp::simplify(m, treedif::differ_tree(m, G));
    trees::extract_dt_basis(G);
    if (level >= 1) dbeqn(i, c, 0, G, "GALERKIN INTEGRAL");
    // Built from the same component trees as the volume part, so S[1] and S[2] may be destroyed
    // only after this second use.
    tree* B = treemods::combine_xyz(m, S[1], S[2], ops::bintegral);
    B = treesimp::simplify(m, B);
    B = treesimp::simplify(m, treedif::differ_tree(m, B));
    trees::extract_dt_basis(B);
    if (level >= 1) dbeqn(i, c, 0, B, "SURFACE GALERKIN");
    trees::destruct_tree(&S[1]);
    trees::destruct_tree(&S[2]);
    set_fit_nonlin_volume(i, G, c);
    set_fit_nonlin(i, B, c);

    // Old rows are released before they are created again, so entries outside the equation set end
    // up null rather than left over from an earlier pass.
    e.volume_jacobian[c].release(true);
    e.surface_jacobian[c].release(true);
    e.volume_jacobian[c].create(nv, nv);
    e.surface_jacobian[c].create(nv, nv);
    e.volume_jacobian_size[c].resize(nv);
    e.surface_jacobian_size[c].resize(nv);
    for (int j = 1; j <= nv; ++j) {
        if (!common_eqset(i, j)) continue;
        tree* J = treedif::differ(m, trees::copy_tree(G), -j);
        if (level >= 2) dbeqn(i, c, j, J, "RAW VOLUME JACOBIAN");
        // The slot is cleared once its tree has joined J, which now owns it.
        if (pass_on.at(j)) {
            J = treenode::bin(ops::addop, J, pass_on[j]);
            pass_on[j] = nullptr;
        }
        J = treesimp::simplify(m, J);
        if (level >= 1) dbeqn(i, c, j, J, "VOLUME JACOBIAN");
        // G does not yet contain the moving term, so its derivative is subtracted here separately,
        // matching the subtraction made from G after the loop.
        if (moving && e.moving_jacobian.count >= c && e.moving_jacobian[c].at(j))
            J = treesimp::simplify(m, treenode::bin(ops::subop, J, trees::copy_tree(e.moving_jacobian[c][j])));
        if (treeclas::classify_rhs(m, J) == Varex) set_nonlin(i, J, e.equation);
        e.volume_jacobian[c][j] = finish_term(J, &e.volume_jacobian_size[c][j]);
        if (level >= 2) dbeqn(i, c, j, J, "CSE VOLUME JACOBIAN");
        tree* K = treesimp::simplify(m, treedif::differ(m, trees::copy_tree(B), -j));
        if (treeclas::classify_rhs(m, K) == Varex) set_nonlin(i, K, e.equation);
        e.surface_jacobian[c][j] = finish_term(K, &e.surface_jacobian_size[c][j]);
        if (level >= 1) dbeqn(i, c, j, K, "SURFACE JACOBIAN");
    }
    // Must wait until the loop is done: subtracting earlier would make differ produce the moving
    // derivatives as well, and they would be counted twice.
    if (moving) G = treesimp::simplify(m, treenode::bin(ops::subop, G, trees::copy_tree(e.moving[c])));
    // G is linked only now because the loop copied it for every variable, and a linked tree must
    // not be copied or simplified again.
    e.galerkin.replace(c, finish_term(G, &e.galerkin_size[c]));
    if (level >= 2) dbeqn(i, c, 0, G, "CSE GALERKIN INTEGRAL");
    e.surface.replace(c, finish_term(B, &e.surface_size[c]));
    if (level >= 2) dbeqn(i, c, 0, B, "CSE SURFACE GALERKIN");
    if (variable* v = P.variables.at(i)) v->upwinded = 0;
    // The kept parts are handed to build_upwind only with UPWIND on and a fixed mesh; otherwise
    // they have no further use and are destroyed here.
    if (P.upwind && !P.moving) build_upwind(e, kept[0], kept[1], kept[2], i, c);
    else
        for (tree*& k : kept) trees::destruct_tree(&k);
}

// Reports what build_equations stored, and writes nothing without a log stream or a problem.
void formulas::summarize_equations() const {
    QV_TRACE("formulas::summarize_equations");
    FILE* f = log_file();
    if (!f || !problem) return;
    analysis_problem& P = *problem;
    std::fputs("\nSUMMARIZE EQUATIONS\n\n"
               "                                                    BASE         CSE\n"
               " EQUATION  COMPARTMENT              FUNCTION     COMPLEXITY  COMPLEXITY    MEMORY\n",
               f);
    std::fputs(std::string(82, '-').c_str(), f);
    std::fputc('\n', f);
    auto row = [&](const char* fmt, int i, int c, int size, const tree* t) {
        // The node count is taken from the stored tree, so it shows the complexity after linking,
        // while size is the one recorded before it. Memory follows from the linked count.
        int now = trees::count_nodes(t);
        std::fprintf(f, fmt, i, c, size, now, now * tree_node_bytes);
    };
    auto jrow = [&](const char* fmt, int i, int c, int j, int size, const tree* t) {
        int now = trees::count_nodes(t);
        std::fprintf(f, fmt, i, c, j, size, now, now * tree_node_bytes);
    };
    for (int i = 1; i <= P.field_count && i <= equations.count; ++i) {
        const eqn& e = equations[i];
        for (int c = 1; c <= P.compartment_count; ++c) {
            // Skips the compartments the build skipped, and those beyond the slots of an equation
            // that has not been built.
            if (!P.included(c) || P.void_region(c) || c > e.galerkin.count) continue;
            row("%6d %10d                     Source %10d %12d %12d\n", i, c, e.source_size[c], e.source[c]);
            row("%6d %10d                   Galerkin %10d %12d %12d\n", i, c, e.galerkin_size[c], e.galerkin[c]);
            for (int j = 1; j <= e.volume_jacobian[c].count; ++j)
                jrow("%6d %10d       Var %2d      Jacobian %10d %12d %12d\n", i, c, j, e.volume_jacobian_size[c][j],
                     e.volume_jacobian[c][j]);
            row("%6d %10d              Surf Galerkin %10d %12d %12d\n", i, c, e.surface_size[c], e.surface[c]);
            for (int j = 1; j <= e.surface_jacobian[c].count; ++j)
                jrow("%6d %10d       Var %2d Surf Jacobian %10d %12d %12d\n", i, c, j, e.surface_jacobian_size[c][j],
                     e.surface_jacobian[c][j]);
        }
    }
    for (int i = 1; i <= P.field_count && i <= equations.count; ++i) {
        std::fprintf(f, "\nEQUATION %d PARAMETER DEPENDENCIES:\n", i);
        // print_pname carries this counter from name to name; a nonzero value after the last one
        // means the output line is still open and needs its newline.
        int counter = 0;
        const nvector& d = equations[i].depends;
        for (int k = 1; k <= d.count(); ++k) params::print_pname(params, d[k], counter, f);
        if (counter != 0) std::fputc('\n', f);
    }
}
