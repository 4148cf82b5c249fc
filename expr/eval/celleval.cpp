// Cell loading, integrals, Galerkin vectors, element matrices, basis arrays
// and upwinded test functions.
#include "expr/eval/celleval.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/eval/treeval.h"
#include "expr/trees/treeprint.h"
#include "expr/trees/trees.h"
#include "expr/trees/treewalk.h"
#include "numeric/functions/mathfunc.h"

namespace {

using namespace treeval;

// A work array from the context's vector pool for one scope.
struct scratch {
    evalcontext& ctx;
    dvector& v;
    // Slots are handed out by a running count, so scratches must end in the reverse order of their
    // creation, which block scope gives. Code that sets pool_count to 0, such as over_volume, must
    // not run while a scratch is alive, or the same vector would be handed out twice.
    explicit scratch(evalcontext& c) : ctx(c), v(c.pool_vector(++c.pool_count)) {}
    ~scratch() { --ctx.pool_count; }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
};

// A work matrix of the context's own stack for one scope (the context belongs to
// one thread, so no lock: these are taken at every quadrature point).
struct scratch_matrix {
    evalcontext& ctx;
    dmatrix& m;
    // This stack is separate from the vector pool, so a scratch_matrix may stay alive across
    // over_volume, as voljac_matrix does.
    explicit scratch_matrix(evalcontext& c) : ctx(c), m(c.push_matrix()) {}
    ~scratch_matrix() { ctx.pop_matrix(); }
    scratch_matrix(const scratch_matrix&) = delete;
    scratch_matrix& operator=(const scratch_matrix&) = delete;
};

void set_scalar(dvector& out, double v) {
    out.resize(1);
    out[1] = v;
}

// Sets the count and grows the storage when needed, but gives the elements no value: callers fill
// the array or write every element afterwards. A value needed from the old contents must be read
// first, as combine does with out[1].
void set_length(dvector& out, int n) {
    if (out.capacity() < n) out.resize(out.count(), n);
    out.set_count(n);
}

void zeroed(dmatrix& m, int r, int c) {
    if (m.rows() != r || m.cols() != c) m.Reform(r, c);  // in place when the block is large enough
    m.fill(0);
}

// A matrix extended to at least r x c with zeros.
void extend(dmatrix& m, int r, int c) {
    if (m.rows() >= r && m.cols() >= c) return;
    m.Reshape(std::max(r, m.rows()), std::max(c, m.cols()));
}

// m += s * a, m extended to a's shape when smaller.
void add_scaled(dmatrix& m, const dmatrix& a, double s) {
    // The smaller matrix is widened first, so a 1 by 1 zero left by an empty term can take a full
    // element matrix added to it.
    extend(m, a.rows(), a.cols());
    for (int i = 1; i <= a.rows(); ++i)
        for (int j = 1; j <= a.cols(); ++j) m(i, j) += s * a(i, j);
}

double basis_divide(tree* t, double a, double b) {
    // Zero over anything, zero included, is 0 and raises no error. The test below is relative: b
    // counts as zero when its size is under 1e-300 of a's, so a tiny a over a tiny b still
    // divides.
    if (a == 0) return 0;
    if (std::fabs(b) < std::fabs(a) * 1e-300) {
        FILE* f = current_context()->log_stream;
        if (f) std::fprintf(f, "DIVIDE %g / %g : %g\n", std::fabs(a), std::fabs(b), 1e-300);
        Thrower::node_error(t, "DIVIDE BY ZERO");
    }
    return a / b;
}

// Two one-element arrays: the scalar operators, with the array forms of
// division and power (plain pow, no domain checks) and the blend.
double scalar_pair(evalcontext& ctx, tree* t, unsigned op, double a, double b, double s) {
    switch (op) {
    case ops::divop: return basis_divide(t, a, b);
    case ops::powerop: return std::pow(a, b);
    case ops::swageif:
    // s runs from -0.5 to 0.5 and shifts the weight from a to b: s = 0.25 gives 0.25*a + 0.75*b,
    // and the two weights sum to 1.
    case ops::rampif: return (0.5 - s) * a + (0.5 + s) * b;
    case ops::addop: return a + b;
    case ops::matrixix: illegal_operator(ctx, t);
    default:
        // The operator may differ from the node's own in the cases above, as when a sumop node
        // adds its terms with addop. Here apply_binary works from the node, so the two must agree.
        if (op != t->op) illegal_operator(ctx, t);
        return apply_binary(ctx, t, a, b);
    }
}

// Elementwise op of array entries (the operators that arrays support).
double array_pair(evalcontext& ctx, tree* t, unsigned op, double a, double b, double s) {
    // Fewer operators than for scalars: a power or a comparison of whole arrays ends in
    // illegal_operator, which is relied on not to return.
    switch (op) {
    case ops::addop: return a + b;
    case ops::subop: return a - b;
    case ops::mulop: return a * b;
    case ops::divop: return basis_divide(t, a, b);
    case ops::swageif:
    case ops::rampif: return (0.5 - s) * a + (0.5 + s) * b;
    default: illegal_operator(ctx, t);
    }
}

// out := out (op) r under the one-element and empty-array rules.
void combine(evalcontext& ctx, tree* t, unsigned op, dvector& out, const dvector& r, double s) {
    // A one-element array stands for a constant and spreads over the longer one. An empty array
    // counts as zeros against an array of several entries, but one element with an empty array
    // gives an empty result. So [5] + (1,2,3) is (6,7,8), empty - (1,2,3) is (-1,-2,-3), and [5] +
    // empty is empty.
    int n = out.count(), m = r.count();
    if (n == 1 && m == 1) {
        out[1] = scalar_pair(ctx, t, op, out[1], r[1], s);
    } else if (n == 0 && m == 0) {
        return;
    } else if (m == 1 || (m == 0 && n > 1)) {
        double b = m ? r[1] : 0;
        for (int i = 1; i <= n; ++i) out[i] = array_pair(ctx, t, op, out[i], b, s);
    } else if (n == 1 || n == 0) {
        double a = n ? out[1] : 0;
        set_length(out, m);
        for (int i = 1; i <= m; ++i) out[i] = array_pair(ctx, t, op, a, r[i], s);
    } else {
        // Both arrays have several entries here, so their lengths have to agree.
        if (n != m) vector_mismatch(ctx, t, out, r);
        for (int i = 1; i <= n; ++i) out[i] = array_pair(ctx, t, op, out[i], r[i], s);
    }
}

// A sum chain evaluated from its lowest link up: lowest(p) for the lowest
// first operand, then link(l) for each link from the bottom up, which is the
// recursion's order.  The links go on the context's own stack (grown once).
template <class Lowest, class Link>
void along_sum_chain(evalcontext& ctx, tree* t, Lowest lowest, Link link) {
    // Walks down the first operands in a loop, so a sum of thousands of terms costs no call depth
    // on its spine. For (a - b) + c the links stack up as +, -; lowest gets a, then link gets the
    // minus with b and the plus with c.
    std::vector<tree*>& links = ctx.sum_links;
    struct restore {
        std::vector<tree*>& links;
        // The stack is shared with chains nested in the operands. Each call works above its own
        // base, and the destructor cuts the stack back to it, also when an evaluation throws.
        std::size_t base;
        ~restore() { links.resize(base); }
    } keep{links, links.size()};
    tree* p = t;
    while (trees::sum_link(p)) {
        links.push_back(p);
        p = p->operand(1);
    }
    lowest(p);
    while (links.size() > keep.base) {
        // The link is copied out and popped before it is evaluated, because a nested chain may
        // push onto the same vector and move its storage.
        tree* l = links.back();
        links.pop_back();
        link(l);
    }
}

// A sum chain's basis arrays: each link's second operand combined into out.
void eval_basis_chain(evalcontext& ctx, dvector& out, tree* t) {
    tree* saved = ctx.current;
    along_sum_chain(ctx, t, [&](tree* p) { eval_basis(ctx, out, p); }, [&](tree* l) {
        // Each link becomes the current node while its operand is combined, as it would be in
        // plain recursion; the caller's node is put back at the end.
        ctx.current = l;
        scratch r(ctx);
        eval_basis(ctx, r.v, l->operand(2));
        combine(ctx, l, l->op, out, r.v, 0);
    });
    ctx.current = saved;
}

void eval_basis_binary(evalcontext& ctx, dvector& out, tree* t, double s) {
    // The loop is taken when at least two links are stacked; a single sum or difference goes
    // straight through the code below.
    if (trees::sum_link(t) && trees::sum_link(t->operand(1))) {
        eval_basis_chain(ctx, out, t);
        return;
    }
    eval_basis(ctx, out, t->operand(1));
    scratch r(ctx);
    eval_basis(ctx, r.v, t->operand(2));
    combine(ctx, t, t->op, out, r.v, s);
}

bool region_in_record(evalcontext& ctx) {
    int region = ctx.cell ? ctx.cell->region : 0;
    // With no problem attached every region counts as covered. The region is 0 when no cell is
    // loaded.
    return !ctx.problem || ctx.problem->integral_covers(ctx.integral_record, region);
}

// out += c * a, a one element (spread) or the node count long.
void accumulate(evalcontext&, tree*, dvector& out, const dvector& a, double c) {
    // The length of out is fixed by the caller. An empty a adds nothing, one element is added to
    // every entry, and a length other than these is an internal error.
    int n = out.count();
    if (a.count() == 1) {
        for (int i = 1; i <= n; ++i) out[i] += c * a[1];
    } else if (a.count() == n) {
        for (int i = 1; i <= n; ++i) out[i] += c * a[i];
    } else if (a.count() != 0) {

        Thrower::internal_error("MATRIX MISMATCH");
    }
}

// Integrates an operand that may be a basis array over the cell or its boundary sides, giving one
// entry per node. Each point's array is weighted and summed. The loops move ctx.point, so the
// caller's point is restored at the end, which allows an integral inside an expression being
// evaluated at a point.
void eval_basis_integral(evalcontext& ctx, dvector& out, tree* t) {
    int n = ctx.cell ? ctx.cell->nodes : 0;
    set_length(out, n);
    out.fill(0);
    localize* saved = ctx.point;
    scratch a(ctx);
    if (t->op == ops::integral) {
        if (region_in_record(ctx) && ctx.volume_count > 0) {
            for (int q = 0; q < ctx.volume_count; ++q) {
                localize& p = ctx.volume_points[std::size_t(q)];
                ctx.point = &p;
                eval_basis(ctx, a.v, t->operand(1));
                accumulate(ctx, t, out, a.v, p.volwt);
            }
        }
    } else if (t->op == ops::bintegral) {
        int region = ctx.cell ? ctx.cell->region : 0;
        int dim = ctx.cell ? ctx.cell->dim : 0;
        for (int s = 1; s <= dim + 1 && ctx.side_count > 0; ++s) {
            int b = ctx.cell->side_boundary[s - 1];
            // A side with no boundary number takes no part, and a role of 0 for this term, region
            // and boundary leaves the side out as well.
            if (b <= 0) continue;
            int role = ctx.problem ? ctx.problem->boundary_role(t->index, region, b) : 0;
            if (role == 0) continue;
            for (int q = 0; q < ctx.side_count; ++q) {
                localize& p = ctx.side_points[s][std::size_t(q)];
                ctx.point = &p;
                double c = 0;
                int f = t->flag(1);
                // Flag 0 takes the side's measure and flags 1 to 3 a component of its normal. Both
                // already carry the quadrature weight from side_weights, so no other weight is
                // applied.
                if (f == 0) c = p.side_measure;
                else if (f >= 1 && f <= 3) c = p.side_normal[f - 1];
                if (role < 0) continue;
                eval_basis(ctx, a.v, t->operand(1));
                accumulate(ctx, t, out, a.v, c);
            }
        }
    } else {
        illegal_operator(ctx, t);
    }
    ctx.point = saved;
}

// Spreads a one-element array to length n; other differences trap.
void spread(evalcontext& ctx, tree* t, dvector& a, int n) {
    // Afterwards a has exactly n entries: an empty array becomes n zeros and one element is
    // repeated.
    if (a.count() == n) return;
    if (a.count() <= 1) {
        double v = a.count() ? a[1] : 0;
        set_length(a, n);
        a.fill(v);
        return;
    }
    vector_length_mismatch(ctx, t, a, n);
}

// Arrays of vector expressions are built by component: each component of the vector node is
// evaluated as its own basis array, then joined entry by entry. Dimension 1 is handled apart, with
// a single component and no normal.
void eval_basis_vector(evalcontext& ctx, dvector& out, tree* t) {
    int dim = ctx.cell ? ctx.cell->dim : 0;
    tree* v = t->operand(1);
    auto component_array = [&](tree* vec, int k, dvector& into) {
        if (!vec || vec->op != ops::vector) {
            if (dim == 2) vector_required(ctx, t);
            illegal_operator(ctx, t);
        }
        // A component beyond the vector's arity is passed as null, which eval_basis turns into a
        // single zero.
        eval_basis(ctx, into, k <= vec->arity ? vec->operand(k) : nullptr);
    };
    if (dim < 1 || dim > 3) Thrower::internal_error("Illegal");
    if (dim == 1) {
        switch (t->op) {
        case ops::vdot: {
            component_array(v, 1, out);
            scratch b(ctx);
            component_array(t->operand(2), 1, b.v);
            if (out.count() != b.v.count()) vector_mismatch(ctx, t, out, b.v);
            for (int i = 1; i <= out.count(); ++i) out[i] *= b.v[i];
            return;
        }
        case ops::vxcomp:
        case ops::vlength:
        case ops::vncomp: component_array(v, 1, out); return;
        case ops::vlength2:
            component_array(v, 1, out);
            for (int i = 1; i <= out.count(); ++i) out[i] *= out[i];
            return;
        default: illegal_operator(ctx, t);
        }
    }
    switch (t->op) {
    case ops::vdot: set_scalar(out, eval_vector_scalar(ctx, t)); return;
    case ops::vxcomp: component_array(v, 1, out); return;
    case ops::vycomp: component_array(v, 2, out); return;
    case ops::vzcomp:
        if (dim == 2) illegal_operator(ctx, t);
        component_array(v, 3, out);
        return;
    case ops::vlength:
    case ops::vlength2:
    case ops::vncomp:
    case ops::vtcomp: break;
    default: illegal_operator(ctx, t);
    }
    scratch ax(ctx), ay(ctx), az(ctx);
    component_array(v, 1, ax.v);
    component_array(v, 2, ay.v);
    if (dim == 3) component_array(v, 3, az.v);
    else set_scalar(az.v, 0);
    // The components may differ in length, such as a basis array beside a constant, so all are
    // spread to the longest before the loop.
    int n = std::max({ax.v.count(), ay.v.count(), az.v.count()});
    spread(ctx, t, ax.v, n);
    spread(ctx, t, ay.v, n);
    spread(ctx, t, az.v, n);
    const double* nrm = nullptr;
    if (t->op == ops::vncomp || t->op == ops::vtcomp) {
        localize* p = ctx.point;
        // The normal is read once its flag is set or side_normal has succeeded in supplying it;
        // otherwise the evaluation stops here.
        if (!p || (!p->normal_valid && !mxeval::side_normal(*p))) normal_error(ctx, t);
        nrm = p->normal;
    }
    set_length(out, n);
    for (int i = 1; i <= n; ++i) {
        double x = ax.v[i], y = ay.v[i], z = az.v[i];
        switch (t->op) {
        case ops::vlength: out[i] = std::sqrt(x * x + y * y + z * z); break;
        case ops::vlength2: out[i] = x * x + y * y + z * z; break;
        case ops::vncomp: out[i] = nrm[0] * x + nrm[1] * y + (dim == 3 ? nrm[2] * z : 0); break;
        default:
            if (dim == 2) {
                // In two dimensions the tangential component has a sign: normal (1,0) and vector
                // (2,3) give 1*3 - 0*2 = 3.
                out[i] = nrm[0] * y - nrm[1] * x;
            } else {
                // In three dimensions the normal part is removed and the length of the rest
                // returned. Normal (0,0,1) and vector (3,4,5) give d = 5, remainder (3,4,0) and
                // result 5, which has no sign.
                double d = nrm[0] * x + nrm[1] * y + nrm[2] * z;
                double w[3] = {x - d * nrm[0], y - d * nrm[1], z - d * nrm[2]};
                out[i] = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            }
        }
    }
}

// The scalar fit value of VAL (a leaf evaluated the usual way).
void leaf_array(evalcontext& ctx, dvector& out, tree* t) {
    // While val_galerkin has its probe on, the probed VAL reads as 1, and the other flagged VALs
    // and the trial functions read as 0. An expression linear in them thus evaluates to the
    // coefficient of that one VAL.
    if (ctx.val_probe && (t->op == ops::febasis || (t->op == ops::valop && (t->flag(1) || t->flag(4))))) {
        set_scalar(out, t->op == ops::valop && t->index == ctx.val_probe && t->flag(4) == ctx.val_probe_var ? 1 : 0);
        return;
    }
    if (t->op == ops::febasis) {
        trial_basis(ctx, out, t);
        return;
    }
    if (t->op == ops::valop && (t->flag(1) || t->flag(4))) {
        fitview f = ctx.problem ? ctx.problem->fit(t->index, ctx) : fitview{};
        int layer = t->flag(4);
        // The fit's layers are used if they were made for the cell now loaded and the layer number
        // is in range; otherwise the leaf counts as 0.
        if (f.layers && ctx.cell && f.current_cell == ctx.cell->cell && layer >= 1 && layer <= f.layers->count()) {
            out.copy_serial((*f.layers)[layer]);
            return;
        }
        set_scalar(out, 0);
        return;
    }
    set_scalar(out, eval_leaf(ctx, t));
}

}  // namespace

namespace treeval {

void eval_basis(evalcontext& ctx, dvector& out, tree* t) {
    // A null tree gives the single value 0. Setting it first also means every case below starts
    // from a one-element array.
    set_scalar(out, 0);
    if (!t) return;
    tree* saved = ctx.current;
    ctx.current = t;
    ++ctx.depth;
    switch (t->group) {
    case leafop: leaf_array(ctx, out, t); break;
    case unop:
        eval_basis(ctx, out, t->operand(1));
        if (out.count() == 1) {
            // Unary functions apply to constants. Of a true basis array only negation and passive
            // are accepted, as they keep the result linear in the basis functions.
            out[1] = eval_unary(ctx, t, out[1]);
        } else if (t->op == ops::negateop) {
            out.negate_serial();
        } else if (t->op != ops::passive) {
            Thrower::internal_error("Illegal Unary Operator in Basis Array");
        }
        break;
    case binop: eval_basis_binary(ctx, out, t, 0); break;
    case integrop: eval_basis_integral(ctx, out, t); break;
    case vectorop: eval_basis_vector(ctx, out, t); break;
    case weirdop:
        switch (t->op) {
        case ops::ifthen: {
            // Each ifthen shifts one bit into the history: 0 for the first branch, 1 for the
            // second. Two simple conditions in a row, true then false, append binary 01. A NaN
            // condition takes the first branch, because the test is for not being equal to zero.
            ctx.history <<= 1;
            double c = eval_scalar(ctx, t->operand(3));
            if (!(c == 0)) {
                eval_basis(ctx, out, t->operand(1));
            } else {
                ctx.history |= 1;
                eval_basis(ctx, out, t->operand(2));
            }
            break;
        }
        case ops::swageif:
        case ops::rampif: {
            double s = eval_scalar(ctx, t->operand(3));
            // Outside the transition one branch is evaluated and the other left alone; inside it
            // both are, and s blends them in combine.
            if (s <= -0.5) eval_basis(ctx, out, t->operand(1));
            else if (s >= 0.5) eval_basis(ctx, out, t->operand(2));
            else eval_basis_binary(ctx, out, t, s);
            break;
        }
        case ops::sumop: {
            double lo = std::trunc(eval_scalar(ctx, t->operand(1)));
            double hi = std::trunc(eval_scalar(ctx, t->operand(2)));
            int k = t->index;
            if (k < 1) Thrower::node_error(t, "Index out of range");
            // Storage grows in blocks of 8, so index 9 makes room for 16.
            if (k > ctx.sum_indices.count()) ctx.sum_indices.resize((k + 7) / 8 * 8);
            scratch term(ctx);
            // The bounds are truncated to whole numbers. When lo exceeds hi the loop does not run
            // and the sum stays the single 0 set at the start.
            for (double i = lo; i <= hi; i += 1) {
                ctx.sum_indices[k] = i;
                eval_basis(ctx, term.v, t->operand(3));
                if (i == lo) out.copy_serial(term.v);
                else combine(ctx, t, ops::addop, out, term.v, 0);
            }
            break;
        }
        case ops::evalop: set_scalar(out, eval_scalar(ctx, t)); break;
        case ops::subdef: {
            eval_basis(ctx, out, t->operand(1));
            int k = t->index;
            if (k < 1) Thrower::node_error(t, "Index out of range");
            if (k > ctx.array_subvalues.count()) ctx.array_subvalues.Resize((k + 7) / 8 * 8);
            if (k > ctx.subvalues.count()) ctx.subvalues.resize((k + 15) / 16 * 16);
            // A value goes to the scalar or the array store by its length. Emptying the array slot
            // for a scalar matters: subref looks there first and would otherwise return an array
            // from an earlier point.
            if (out.count() == 1) {
                ctx.subvalues[k] = out[1];
                ctx.array_subvalues[k].set_count(0);
            } else {
                ctx.array_subvalues[k].copy_serial(out);
            }
            break;
        }
        case ops::subref: {
            int k = t->index;
            // The subdef with the same index must have been evaluated before this at the current
            // point, since the stored value is returned as it is.
            if (k >= 1 && k <= ctx.array_subvalues.count() && ctx.array_subvalues[k].count() > 0) {
                out.copy_serial(ctx.array_subvalues[k]);
            } else {
                if (k < 1 || k > ctx.subvalues.count()) Thrower::node_error(t, "Index out of range");
                set_scalar(out, ctx.subvalues[k]);
            }
            break;
        }
        default: illegal_operator(ctx, t);
        }
        break;
    default: illegal_operator(ctx, t);
    }
    --ctx.depth;
    ctx.current = saved;
}

// Entry for a whole tree: it resets the vector pool and sets the integral record that
// region_in_record tests. Because of the reset it must not be called from inside another
// evaluation that holds scratch arrays, or with a pool vector as out.
void eval_basis_root(evalcontext& ctx, dvector& out, tree* t, const void* integral_record) {
    ctx.integral_record = integral_record;
    ctx.pool_count = 0;
    ctx.root = t;
    eval_basis(ctx, out, t);
    ctx.root = nullptr;
    ctx.pool_count = 0;
}

// Copies the test functions at the current point, or their derivative in direction flag1 (1 to 3).
// The choice is the point's second basis if it carries one, then the upwinded values if upwinding
// is on, then the cell's own basis. Upwinding changes the values alone; derivatives stay those of
// the plain basis.
void test_basis(evalcontext& ctx, dvector& out, int flag1, int flag2) {
    if (flag2 != 0) Thrower::internal_error("HIGH-ORDER BASIS");
    localize& p = *ctx.point;
    const dvector* src = nullptr;
    // A point that carries a second basis tests with it, also when it has as
    // many functions as the cell has nodes (the bubbles of linear cells).
    if (ctx.cell && p.alt_count != 0) {
        if (flag1 == 0) src = &p.alt_values;
        else if (flag1 >= 1 && flag1 <= 3) src = &p.alt_grad[flag1 - 1];
    } else if (flag1 == 0) {
        if (ctx.upwinding) {
            // These values come from upwind_weights, which has to run after load_cell, because
            // loading a cell turns upwinding off.
            src = &p.upwind;
        } else {
            if (!p.values_valid) p.eval_values();
            src = &p.values;
        }
    } else if (flag1 >= 1 && flag1 <= 3) {
        if (!p.gradients_valid) p.eval_gradients();
        src = &p.grad[flag1 - 1];
    }
    if (!src) Thrower::internal_error("Illegal Coord");
    out.copy_serial(*src);
}

// Trial functions come from the cell's own node basis, even where test_basis uses a second basis
// or upwinding; that is how an element matrix can have different row and column counts. Two flags
// ask for a second derivative, one for a first derivative, none for the values.
void trial_basis(evalcontext& ctx, dvector& out, const tree* leaf) {
    localize& p = *ctx.point;
    int d1 = leaf->flag(1), d2 = leaf->flag(2);
    if (d1 && d2) {
        p.eval_second_derivatives(out, d1, d2);
    } else if (d1 || d2) {
        int d = d1 ? d1 : d2;
        if (d < 1 || d > 3) Thrower::internal_error("Illegal Coord");
        if (!p.gradients_valid) p.eval_gradients();
        out.copy_serial(p.grad[d - 1]);
    } else {
        if (!p.values_valid) p.eval_values();
        out.copy_serial(p.values);
    }
}

}  // namespace treeval

namespace {

// The rules that test arrays and boundary arrays share: constants, negation,
// passive, sums and differences.  Returns false for any other node.
template <class F>
bool common_array(evalcontext& ctx, dvector& out, tree* t, F self) {
    switch (t->op) {
    case ops::realzero:
    // Writes element 1 without sizing out, so the caller must have set out to one element
    // beforehand.
    case ops::realval: out[1] = t->constant(); return true;
    case ops::negateop:
        self(ctx, out, t->operand(1));
        out.negate_serial();
        return true;
    case ops::passive: self(ctx, out, t->operand(1)); return true;
    case ops::addop:
    case ops::subop:
        along_sum_chain(ctx, t, [&](tree* p) { self(ctx, out, p); }, [&](tree* l) {
            scratch r(ctx);
            self(ctx, r.v, l->operand(2));
            combine(ctx, l, l->op, out, r.v, 0);
        });
        return true;
    default: return false;
    }
}

}  // namespace

namespace treeval {

// Evaluates a residual tree at the current point as one entry per test function: each integral
// node gives its scalar integrand times the test functions chosen by its flags. The quadrature
// weight is left to the caller.
void eval_test_array(evalcontext& ctx, dvector& out, tree* t) {
    set_scalar(out, 0);
    if (!t || common_array(ctx, out, t, eval_test_array)) return;
    switch (t->op) {
    case ops::square:
        eval_test_array(ctx, out, t->operand(1));
        // The entries are squared at the point, before the caller applies the weight, so a sum
        // over points is one of squares and not the square of a sum.
        for (int i = 1; i <= out.count(); ++i) out[i] *= out[i];
        return;
    case ops::integral: {
        // Uses the compiled integrand when one is in force for this very node, and walks the tree
        // otherwise.
        const treecode* code = ctx.integrand ? ctx.integrand->find(t) : nullptr;
        double f = code ? code->run(ctx) : eval_scalar(ctx, t->operand(1));
        test_basis(ctx, out, t->flag(1), t->flag(2));
        if (f != 1) out.mulc_serial(f);
        return;
    }
    default: illegal_operator(ctx, t);
    }
}

namespace {

// The factor includes the rule's weight from side_weights. A flag outside 0 to 3 gives 0, which
// drops the term.
double side_factor(const localize& p, int flag) {
    if (flag == 0) return p.side_measure;
    if (flag >= 1 && flag <= 3) return p.side_normal[flag - 1];
    return 0;
}

}  // namespace

// The side counterpart of eval_test_array for trees without trial functions. It returns one number
// with the weight included but without the test functions, which side_galerkin multiplies in.
double eval_side_scalar(evalcontext& ctx, tree* t) {
    if (!t) return 0;
    switch (t->op) {
    case ops::realzero:
    case ops::realval: return t->constant();
    case ops::negateop: return -eval_side_scalar(ctx, t->operand(1));
    case ops::passive: return eval_side_scalar(ctx, t->operand(1));
    case ops::addop:
    case ops::subop: {
        double v = 0;
        along_sum_chain(ctx, t, [&](tree* p) { v = eval_side_scalar(ctx, p); }, [&](tree* l) {
            double b = eval_side_scalar(ctx, l->operand(2));
            v = l->op == ops::addop ? v + b : v - b;
        });
        return v;
    }
    case ops::bintegral: return eval_scalar(ctx, t->operand(1)) * side_factor(*ctx.point, t->flag(1));
    default: illegal_operator(ctx, t);
    }
}

// Gives one entry per trial function, the weight included; the test functions are left to
// side_matrix. Volume integrals count as zero here, as the boundary integrals do in
// eval_jacobian_matrix.
void eval_side_array(evalcontext& ctx, dvector& out, tree* t) {
    set_scalar(out, 0);
    if (!t || common_array(ctx, out, t, eval_side_array)) return;
    switch (t->op) {
    case ops::bintegral: {
        eval_basis(ctx, out, t->operand(1));
        double c = side_factor(*ctx.point, t->flag(1));
        out.mulc_serial(c);
        return;
    }
    case ops::integral: return;
    default: illegal_operator(ctx, t);
    }
}

// Rows follow the test functions b and columns the trial functions a: a = (1,2) and b = (3,4) give
// the rows (3,6) and (4,8).
void outer_product(evalcontext&, dmatrix& m, const dvector& a, const dvector& b) {
    int r = b.count(), c = a.count();
    if (m.rows() != r || m.cols() != c) m.Reform(r, c);  // every element is written below
    for (int i = 1; i <= r; ++i) {
        double bi = b[i];
        double* row = m.row(i);
        for (int j = 1; j <= c; ++j) row[j - 1] = bi * a[j];
    }
}

// Evaluates a Jacobian tree at one point, without the quadrature weight. Each integral node
// becomes the outer product of its coefficient array over the trial functions and its test
// functions, and sums join these matrices by add_scaled. Null trees, constants and boundary
// integrals give a 1 by 1 matrix, so callers must expect a shape smaller than the element's.
void eval_jacobian_matrix(evalcontext& ctx, dmatrix& m, tree* t) {
    switch (t ? t->op : unsigned(ops::realzero)) {
    case ops::realzero:
    case ops::realval:
        zeroed(m, 1, 1);
        m(1, 1) = t ? t->constant() : 0;
        return;
    case ops::negateop:
        eval_jacobian_matrix(ctx, m, t->operand(1));
        m.negate();
        return;
    case ops::passive: eval_jacobian_matrix(ctx, m, t->operand(1)); return;
    case ops::addop:
    case ops::subop:
        along_sum_chain(ctx, t, [&](tree* p) { eval_jacobian_matrix(ctx, m, p); }, [&](tree* l) {
            scratch_matrix r(ctx);
            eval_jacobian_matrix(ctx, r.m, l->operand(2));
            add_scaled(m, r.m, l->op == ops::addop ? 1 : -1);
        });
        return;
    case ops::integral: {
        scratch a(ctx), b(ctx);
        eval_basis(ctx, a.v, t->operand(1));
        test_basis(ctx, b.v, t->flag(1), t->flag(2));
        outer_product(ctx, m, a.v, b.v);
        return;
    }
    case ops::bintegral: zeroed(m, 1, 1); return;
    default: illegal_operator(ctx, t);
    }
}

// ---- loading ----

void load_cell(evalcontext& ctx, element& e, int selector) {
    QV_TRACE("treeval::load_cell");
    ctx.cell = &e;
    const quadrature& rule = ctx.volume_rule;
    if (rule.count < 1) Thrower::halt("Quadrature has not been initialized!");
    // Point counts and numbers are held in 8 bits, so a rule may have at most 255 points.
    ctx.volume_count = std::uint8_t(rule.count);
    if (ctx.volume_points.size() < std::size_t(rule.count)) ctx.volume_points.resize(std::size_t(rule.count));
    e.volume = 0;
    // The nodes may have moved since the last load: the Jacobian of a straight cell is computed afresh.
    e.affine.valid = 0;
    const cellbasis* alt = nullptr;
    if (selector != e.basis) alt = find_basis(selector, e.dim);
    for (int q = 0; q < rule.count; ++q) {
        localize& p = ctx.volume_points[std::size_t(q)];
        // The order matters: the element is set before the natural coordinates, and the measure is
        // read after both, since it belongs to this cell at this point. The weights then sum to
        // the cell's volume.
        p.set_element(&e);
        p.set_natural(rule.points[q + 1]);
        p.volwt = rule.weights[q + 1] * p.measure;
        e.volume += p.volwt;
        p.eval_values();
        if (alt) p.eval_alt_basis(alt);
    }
    // Sets the number of test functions, and so the length of the Galerkin vectors and the row
    // count of the matrices; those routines need a cell loaded first.
    ctx.basis_count = std::uint8_t(alt ? alt->node_count() : e.nodes);
    ctx.upwinding = 0;
    ctx.point = &ctx.volume_points[0];
    ctx.point_number = 0;
}

void side_weights(evalcontext&, localize& p, double w, int side, int dimension) {
    double n[3] = {0, 0, 0};
    if (dimension == 1) {
        p.side_measure = w;
        p.side_normal[0] = w;
        p.side_normal[1] = p.side_normal[2] = 0;
        return;
    }
    // The image of the reference edge from vertex a to vertex b (0-based):
    // column k < dimension of the Jacobian is vertex k less the last vertex.
    auto mapped = [&](int a, int b, double out[3]) {
        for (int i = 0; i < 3; ++i)
            out[i] = (b < dimension ? p.jac[i][b] : 0) - (a < dimension ? p.jac[i][a] : 0);
    };
    // The side's outward normal scaled by its measure, then by the rule's
    // weight, which keeps its sign (triangle rules have negative weights).
    int s = side - 1;
    // The edge opposite vertex s is mapped and turned by 90 degrees, so the normal's length is the
    // edge's length. For vertices (1,0), (0,1), (0,0) and side 3 the edge is (-1,1) and n is
    // (1,1); toward is (-1,0), the product is -1, and n already points outward.
    if (dimension == 2) {
        double edge[3];
        mapped((s + 1) % 3, (s + 2) % 3, edge);
        n[0] = edge[1];
        n[1] = -edge[0];
        // The outward side points away from the opposite vertex.
        double toward[3];
        mapped((s + 1) % 3, s, toward);
        if (n[0] * toward[0] + n[1] * toward[1] > 0) n[0] = -n[0], n[1] = -n[1];
    } else {
        int a = (s + 1) % 4, b = (s + 2) % 4, c = (s + 3) % 4;
        double e1[3], e2[3], toward[3];
        mapped(a, b, e1);
        mapped(a, c, e2);
        mapped(a, s, toward);
        // Half the cross product of two edges of the face: its length is the face's area and its
        // direction the face's normal, whose sign is settled next by the opposite vertex.
        n[0] = 0.5 * (e1[1] * e2[2] - e1[2] * e2[1]);
        n[1] = 0.5 * (e1[2] * e2[0] - e1[0] * e2[2]);
        n[2] = 0.5 * (e1[0] * e2[1] - e1[1] * e2[0]);
        if (n[0] * toward[0] + n[1] * toward[1] + n[2] * toward[2] > 0) n[0] = -n[0], n[1] = -n[1], n[2] = -n[2];
    }
    for (int k = 0; k < 3; ++k) p.side_normal[k] = w * n[k];
    // A negative weight makes both the measure and the normal negative, so their quotient remains
    // the outward unit normal.
    p.side_measure = w * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

void load_cell_sides(evalcontext& ctx, element& e) {
    QV_TRACE("treeval::load_cell_sides");
    ctx.cell = &e;
    const quadrature& rule = ctx.side_rule;
    if (rule.count < 1) Thrower::halt("Quadrature has not been initialized!");
    ctx.side_count = std::uint8_t(rule.count);
    int dim = e.dim;
    e.affine.valid = 0;
    for (int s = 1; s <= dim + 1 && s <= 4; ++s) {
        auto& pts = ctx.side_points[s];
        if (pts.size() < std::size_t(rule.count)) pts.resize(std::size_t(rule.count));
        for (int q = 0; q < rule.count; ++q) {
            localize& p = pts[std::size_t(q)];
            p.set_element(&e);
            double nat[4] = {0, 0, 0, 0};
            const double* r = rule.points[q + 1];
            // Side s is where natural coordinate s is zero; the rule's coordinates fill the others
            // in order. For s = 2 a rule point (a,b,c) becomes (a,0,b,c).
            for (int k = 0, j = 0; k < 4; ++k) nat[k] = k == s - 1 ? 0 : r[j++];
            p.set_natural(nat);
            // Must follow set_natural, because it reads the Jacobian at this point.
            side_weights(ctx, p, rule.weights[q + 1], s, dim);
            p.eval_values();
            p.side = std::uint8_t(s);
            // The stored side vectors point inward, so the side's normal is their negation.
            for (int k = 0; k < 3; ++k)
                p.side_vectors[s - 1][k] = p.side_measure != 0 ? -p.side_normal[k] / p.side_measure : 0;
        }
    }
}

// ---- integrals ----

namespace {

// Runs body(q, point) over the volume points with the tree as root.
template <class F>
void over_volume(evalcontext& ctx, tree* root, F body) {
    // The pool is reset here, so scratches have to be taken inside body and not held by the
    // caller. With a null root the caller's ctx.root stays in force. After the loop ctx.point
    // still refers to the last point.
    ctx.pool_count = 0;
    tree* saved = ctx.root;
    if (root) ctx.root = root;
    for (int q = 0; q < ctx.volume_count; ++q) {
        localize& p = ctx.volume_points[std::size_t(q)];
        ctx.point = &p;
        ctx.point_number = std::uint8_t(q);
        body(p);
    }
    ctx.root = saved;
}

// The same loop over the points of one side, numbered 1 to 4, which load_cell_sides must have
// prepared for this cell. The points carry their weight in side_measure and side_normal.
template <class F>
void over_side(evalcontext& ctx, int side, tree* root, F body) {
    ctx.pool_count = 0;
    tree* saved = ctx.root;
    if (root) ctx.root = root;
    if (side < 1 || side > 4) Thrower::internal_error("Illegal");
    for (int q = 0; q < ctx.side_count; ++q) {
        localize& p = ctx.side_points[side][std::size_t(q)];
        ctx.point = &p;
        ctx.point_number = std::uint8_t(q);
        body(p);
    }
    ctx.root = saved;
}

}  // namespace

double cell_integral(evalcontext& ctx, tree* t) {
    double s = 0;
    over_volume(ctx, t, [&](localize& p) { s += eval_scalar(ctx, t) * p.volwt; });
    return s;
}

// Gets the integrals of t and of its square from one evaluation per point. A constant 3 over a
// cell of volume 2 gives f = 6 and f2 = 18.
void cell_integral2(evalcontext& ctx, double& f, double& f2, tree* t) {
    f = f2 = 0;
    over_volume(ctx, t, [&](localize& p) {
        double v = eval_scalar(ctx, t);
        f += v * p.volwt;
        f2 += v * v * p.volwt;
    });
}

double side_integral(evalcontext& ctx, tree* t, int side) {
    double s = 0;
    over_side(ctx, side, t, [&](localize& p) { s += eval_scalar(ctx, t) * p.side_measure; });
    return s;
}

// Sums the weighted test arrays over the points into one entry per test function. A tree that
// gives a single value, such as a constant, is added to every entry.
void cell_galerkin(evalcontext& ctx, dvector& out, tree* t) {
    int n = ctx.basis_count;
    set_length(out, n);
    out.fill(0);
    over_volume(ctx, nullptr, [&](localize& p) {
        scratch a(ctx);
        eval_test_array(ctx, a.v, t);
        accumulate(ctx, t, out, a.v, p.volwt);
    });
}

// Keeps each point's share in a row of its own, weight included, so the rows add up to the vector
// cell_galerkin gives for the same tree. At least one row is made, even when no points are loaded.
void cell_galerkin_points(evalcontext& ctx, dmatrix& out, tree* t) {
    const int n = ctx.basis_count;
    zeroed(out, std::max(1, int(ctx.volume_count)), n);
    over_volume(ctx, nullptr, [&](localize& p) {
        scratch a(ctx);
        eval_test_array(ctx, a.v, t);
        double* row = out.row(ctx.point_number + 1);
        if (a.v.count() == 1) {
            for (int i = 1; i <= n; ++i) row[i - 1] = p.volwt * a.v[1];
        } else if (a.v.count() == n) {
            for (int i = 1; i <= n; ++i) row[i - 1] = p.volwt * a.v[i];
        } else if (a.v.count() != 0) {
            Thrower::internal_error("MATRIX MISMATCH");
        }
    });
}

void side_galerkin(evalcontext& ctx, dvector& out, tree* t, int side) {
    // Side points that carry a second basis test with it, as volume points do.
    const bool alt = ctx.cell && side >= 1 && side <= 4 && ctx.side_count > 0 &&
                     ctx.side_points[side][0].alt_count != 0;
    // The first side point stands for all: if it carries a second basis, the vector has that
    // basis's length, otherwise one entry per node.
    int n = alt ? ctx.side_points[side][0].alt_count : ctx.cell ? ctx.cell->nodes : 0;
    set_length(out, n);
    out.fill(0);
    over_side(ctx, side, nullptr, [&](localize& p) {
        // The side's measure is already in v, so it is multiplied by the test functions alone.
        double v = eval_side_scalar(ctx, t);
        if (alt) {
            for (int i = 1; i <= n; ++i) out[i] += v * p.alt_values[i];
            return;
        }
        if (!p.values_valid) p.eval_values();
        for (int i = 1; i <= n; ++i) out[i] += v * p.values[i];
    });
}

// Forms up to three matrices together, one for each direction k, with entry (i,j) the integral of
// test entry i of t times the derivative of trial function j in direction k. The test array is
// evaluated once per point and shared, which is the gain over three separate calls. Matrices not
// wanted are left untouched; a null or zero tree leaves the wanted ones zero.
void cell_matrices(evalcontext& ctx, dmatrix& m1, bool want1, dmatrix& m2, bool want2, dmatrix& m3, bool want3,
                   tree* t) {
    int r = ctx.basis_count, c = ctx.cell ? ctx.cell->nodes : 0;
    dmatrix* ms[3] = {want1 ? &m1 : nullptr, want2 ? &m2 : nullptr, want3 ? &m3 : nullptr};
    for (dmatrix* m : ms)
        if (m) zeroed(*m, r, c);
    if (!t || t->op == ops::realzero) return;
    over_volume(ctx, t, [&](localize& p) {
        scratch a(ctx);
        eval_test_array(ctx, a.v, t);
        if (!p.gradients_valid) p.eval_gradients();
        int na = a.v.count();
        if (na == 0) return;
        if (na != 1 && na != r) vector_length_mismatch(ctx, t, a.v, r);
        for (int k = 0; k < 3; ++k) {
            dmatrix* m = ms[k];
            if (!m) continue;
            const double* g = p.grad[k].elements();
            for (int i = 1; i <= r; ++i) {
                // A single value is used for every row.
                double ai = p.volwt * (na == 1 ? a.v[1] : a.v[i]);
                double* row = m->row(i);
                for (int j = 0; j < c; ++j) row[j] += ai * g[j];
            }
        }
    });
}

namespace {

// The integrand's codes in force for one scope.
struct integrand_scope {
    evalcontext& ctx;
    const integrand_code* saved;
    // Keeps a pointer to the caller's codes, which must outlive the scope; the former setting
    // comes back on exit, so scopes may nest.
    integrand_scope(evalcontext& c, const integrand_code& code) : ctx(c), saved(c.integrand) { c.integrand = &code; }
    ~integrand_scope() { ctx.integrand = saved; }
    integrand_scope(const integrand_scope&) = delete;
    integrand_scope& operator=(const integrand_scope&) = delete;
};

}  // namespace

// The codes are looked up by tree node, so they should be compiled from this same t; an integral
// without a code is evaluated from its tree.
void cell_matrices(evalcontext& ctx, dmatrix& m1, bool want1, dmatrix& m2, bool want2, dmatrix& m3, bool want3,
                   tree* t, const integrand_code& code) {
    integrand_scope in(ctx, code);
    cell_matrices(ctx, m1, want1, m2, want2, m3, want3, t);
}

// ---- the coupling of a VAL ----

}  // namespace treeval

namespace {

// Adds to out the part q of a Jacobian term under the VAL probe, times sign
// and the point's weight: a sum of integrals, any part negated (as
// eval_jacobian_matrix reads it), each its probed coefficient times the test functions.
void val_part(evalcontext& ctx, dvector& out, tree* q, double sign, double weight) {
    if (!q) return;
    switch (q->op) {
    // The sign travels down with the walk. For -(A - B) it becomes -1, so A is added with -1 and
    // B, on the minus side, with +1.
    case ops::negateop: val_part(ctx, out, q->operand(1), -sign, weight); return;
    case ops::passive: val_part(ctx, out, q->operand(1), sign, weight); return;
    case ops::addop:
    case ops::subop:
        along_sum_chain(ctx, q, [&](tree* r) { val_part(ctx, out, r, sign, weight); }, [&](tree* l) {
            val_part(ctx, out, l->operand(2), l->op == ops::addop ? sign : -sign, weight);
        });
        return;
    case ops::integral: {
        scratch a(ctx), b(ctx);
        eval_basis(ctx, a.v, q->operand(1));
        // Under the probe a VAL coefficient comes out as one value; anything longer, or a zero,
        // adds nothing and saves fetching the test functions.
        if (a.v.count() != 1 || a.v[1] == 0) return;
        test_basis(ctx, b.v, q->flag(1), q->flag(2));
        const double f = sign * a.v[1] * weight;
        for (int i = 1; i <= out.count() && i <= b.v.count(); ++i) out[i] += f * b.v[i];
        return;
    }
    default: return;
    }
}

}  // namespace

namespace treeval {

// Finds how the cell's Galerkin vector responds to one VAL, given by its record and variable: with
// the probe on, that VAL is 1 and the others 0, and each integral's value is then its coefficient.
// The result has one entry per test function.
void val_galerkin(evalcontext& ctx, dvector& out, tree* t, int record, int variable) {
    set_length(out, ctx.basis_count);
    out.fill(0);
    if (!t || t->op == ops::realzero) return;
    struct probe {
        evalcontext& ctx;
        probe(evalcontext& c, int k, int j) : ctx(c) { c.val_probe = k, c.val_probe_var = j; }
        // The probe is switched off rather than restored, so calls must not nest. Record 0 means
        // no probe, so real records start at 1.
        ~probe() { ctx.val_probe = 0, ctx.val_probe_var = 0; }
        probe(const probe&) = delete;
        probe& operator=(const probe&) = delete;
    } on(ctx, record, variable);
    over_volume(ctx, nullptr, [&](localize& p) { val_part(ctx, out, t, 1, p.volwt); });
}

void cell_galerkin(evalcontext& ctx, dvector& out, tree* t, const integrand_code& code) {
    integrand_scope in(ctx, code);
    cell_galerkin(ctx, out, t);
}

// Entry (i,j) is the side integral of test function i times the coefficient of trial function j.
// Both run over the cell's nodes, and the weight comes in through eval_side_array.
void side_matrix(evalcontext& ctx, dmatrix& m, tree* t, int side) {
    int n = ctx.cell ? ctx.cell->nodes : 0;
    zeroed(m, n, n);
    over_side(ctx, side, t, [&](localize& p) {
        scratch a(ctx);
        eval_side_array(ctx, a.v, t);
        if (!p.values_valid) p.eval_values();
        int na = a.v.count();
        if (na == 0) return;
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) m(i, j) += p.values[i] * (na == 1 ? a.v[1] : j <= na ? a.v[j] : 0);
    });
}

// Starts as a single column with one row per test function, for trees whose integrands are plain
// values: each integral is then an outer product with a one-element array. A wider point matrix
// would enlarge m through add_scaled.
void cell_vector(evalcontext& ctx, dmatrix& m, tree* t) {
    zeroed(m, ctx.basis_count, 1);
    if (!t || t->op == ops::realzero) return;
    over_volume(ctx, t, [&](localize& p) {
        scratch_matrix j(ctx);
        eval_jacobian_matrix(ctx, j.m, t);
        add_scaled(m, j.m, p.volwt);
    });
}

void voljac_matrix(evalcontext& ctx, dmatrix& m, tree* t) {
    int r = ctx.basis_count, c = ctx.cell ? ctx.cell->nodes : 0;
    zeroed(m, r, c);
    if (!t || t->op == ops::realzero) return;
    scratch_matrix j(ctx);  // one work matrix for the cell, overwritten at every point
    over_volume(ctx, t, [&](localize& p) {
        eval_jacobian_matrix(ctx, j.m, t);
        // Fewer rows than m are accepted, and the rows missing count as zero; the column count has
        // to match exactly.
        if (j.m.cols() == m.cols() && j.m.rows() <= m.rows()) {
            add_scaled(m, j.m, p.volwt);
            return;
        }
        // Another shape passes if all its entries are zero, as with the 1 by 1 matrix of a
        // boundary integral. The test is written so that a NaN counts as nonzero and is reported
        // instead of dropped.
        bool nonzero = false;
        for (int i = 1; i <= j.m.rows(); ++i)
            for (int k = 1; k <= j.m.cols(); ++k)
                if (!(j.m(i, k) == 0)) nonzero = true;
        if (!nonzero) return;
        FILE* f = current_context()->log_stream;
        if (f) {
            trees::print_tree(t, f, "VOL_JACOBIAN");
            std::fprintf(f, "VOL_JACOBIAN Array size mismatch\n");
            j.m.print(f, "JM", 10, 10);
            m.print(f, "JW", 10, 10);
        }
        Thrower::node_error(t, "VOL_JACOBIAN Array size mismatch");
    });
}

// ---- upwinding ----

double upwind_factor(evalcontext& ctx, double k, const double v[3], double h) {
    double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A fluid at rest needs no upwinding, and the return below divides by the speed.
    if (speed <= 1e-37) return 0;
    // The factor is coth(a) - 1/a with a = h*speed/(2|k|), computed three ways. Above a = 5 coth
    // is taken as 1, which also covers k = 0; below 0.1 a series replaces it, since two large,
    // nearly equal terms would cancel. For k = 1, h = 2, speed 1: a = 1, the factor is about
    // 0.313, and with multiplier 1 in one dimension the result is 0.313*0.5*2 = 0.313.
    double p = 0.5 * h * speed / k;
    double a = std::fabs(p);
    double xi;
    if (h * speed > 10 * std::fabs(k)) xi = 1 - 2 * std::fabs(k) / (h * speed);
    else if (a < 0.1) xi = (a / 3) * (1 - a * a / 15);
    else xi = 1 / std::tanh(a) - 1 / a;
    double u = ctx.problem ? ctx.problem->upwind_multiplier : 1;
    int d = ctx.cell && ctx.cell->dim ? ctx.cell->dim : 1;
    return xi * 0.5 * u * h / (speed * d);
}

// Fills each volume point's upwind array with the test functions shifted along the flow: value
// plus tau times velocity dot gradient. It then counts as the test basis until the next load_cell.
// A null velocity switches upwinding off.
void upwind_weights(evalcontext& ctx, tree* k, tree* velocity, double scale) {
    QV_TRACE("treeval::upwind_weights");
    if (!velocity) {
        ctx.upwinding = 0;
        return;
    }
    ctx.upwinding = 1;
    int dim = ctx.cell ? ctx.cell->dim : 1;
    for (int q = 0; q < ctx.volume_count; ++q) {
        localize& p = ctx.volume_points[std::size_t(q)];
        ctx.point = &p;
        ctx.point_number = std::uint8_t(q);
        double kv = eval_scalar(ctx, k);
        double v[3] = {0, 0, 0};
        eval_vector3(ctx, v, velocity);
        double j = p.measure;
        // The cell's length scale is the root of the Jacobian measure that fits the dimension: a
        // measure of 4 in two dimensions gives h = 2.
        double h = dim == 1 ? j : dim == 2 ? std::sqrt(j) : cube_root(j, std::sqrt(j));
        double tau = upwind_factor(ctx, kv, v, h) * scale;
        if (!p.values_valid) p.eval_values();
        if (!p.gradients_valid) p.eval_gradients();
        int n = p.values.count();
        p.upwind.resize(n);
        for (int i = 1; i <= n; ++i) {
            double s = v[0] * p.grad[0][i];
            if (dim >= 2) s += v[1] * p.grad[1][i];
            if (dim >= 3) s += v[2] * p.grad[2][i];
            p.upwind[i] = p.values[i] + tau * s;
        }
    }
}

}  // namespace treeval

// Visits the same node kinds as eval_test_array and compiles the operand of each volume integral.
// Other nodes are passed over without an error and get no code.
void integrand_code::walk(tree* t, const paramtable* params) {
    if (!t) return;
    switch (t->op) {
    case ops::negateop:
    case ops::passive:
    case ops::square: walk(t->operand(1), params); return;
    case ops::addop:
    case ops::subop: {
        // The terms of a chain in order: the lowest first operand, then the second operands from the bottom up.
        trees::walkstack<tree*> links;
        walk(trees::sum_spine(t, links), params);
        while (!links.empty()) walk(links.pop()->operand(2), params);
        return;
    }
    case ops::integral:
        // The code is stored beside the pointer to its integral node, which is the key
        // eval_test_array looks up. The codes therefore hold for this tree alone, and a rebuilt
        // tree must be compiled again.
        codes_.emplace_back(t, treecode());
        codes_.back().second.compile(t->operand(1), params);
        return;
    default: return;
    }
}

void integrand_code::compile(tree* t, const paramtable* params) {
    QV_TRACE("integrand_code::compile");
    // Earlier codes are dropped first, since they belong to the nodes of the previous tree.
    codes_.clear();
    walk(t, params);
}
