// Compilation of scalar trees to post-order code and its stack machine.
#include "expr/eval/treecode.h"

#include <cmath>

#include "expr/eval/treeval.h"
#include "expr/records/params.h"
#include "expr/trees/trees.h"
#include "expr/trees/treewalk.h"

namespace {

// Instruction codes; each leaves one value more (leaves) or one less (binary) on the stack.
enum code : std::uint8_t {
    // The order of the codes carries meaning: push() takes everything up to k_tree as adding a
    // value and everything from k_add on as removing one. A new code must go inside the group with
    // its stack effect.
    k_const, k_x, k_y, k_z, k_t, k_field, k_tree,                 // push
    k_neg, k_square, k_sin, k_cos, k_exp, k_sqrt, k_unary,         // top := f(top)
    k_addc, k_mulc, k_subc, k_rsubc,                               // top := top op constant
    k_add, k_sub, k_mul, k_div, k_binary                           // a, b := a op b
};

// Size of the fixed stack in run(), which does no bounds checks; compile() keeps the code within
// it.
constexpr int stack_limit = 64;
// Bounds how many definitions are expanded inside one another. A definition that refers to itself
// therefore ends in an interpreter call instead of endless recursion.
constexpr int inline_depth = 32;
constexpr double exp_limit = 690.7755279;

}  // namespace

void treecode::push(std::uint8_t c, tree* node, double value) {
    code_.push_back(instr{c, 0, 0, 0, 0, value, node});
    // Tracks the height the stack will have at run time. For x * y it goes 1, 2, 1, and the
    // maximum is 2.
    if (c <= k_tree) {
        ++height_;
        if (height_ > max_height_) max_height_ = height_;
    } else if (c >= k_add) {
        --height_;
    }
}

bool treecode::emit(tree* t, const paramtable* params, int depth) {
    // An absent operand counts as the number 0, so every call of emit leaves exactly one more
    // value on the stack.
    if (!t) {
        push(k_const, nullptr, 0);
        return true;
    }
    if (t->value_class != Scalar) {
        push(k_tree, t);
        return true;
    }
    switch (t->group) {
    case leafop:
        switch (t->op) {
        case ops::realzero:
        case ops::realval: push(k_const, t, t->constant()); return true;
        case ops::xcoord: push(k_x, t); return true;
        case ops::ycoord: push(k_y, t); return true;
        case ops::zcoord: push(k_z, t); return true;
        case ops::tcoord: push(k_t, t); return true;
        case ops::varble:
            if (t->word(1) == 0) {
                push(k_field, t);
                // The reference is good until the next push, which may move the instructions.
                instr& i = code_.back();
                i.d1 = t->flag(1), i.d2 = t->flag(2), i.d3 = t->flag(3);
                i.n = t->index;
                return true;
            }
            break;
        case ops::param: {
            const param* p = params ? params->at(t->index) : nullptr;
            // Depth counts nested definitions, not tree levels: it starts at 0, so 32 levels are
            // compiled in place and a parameter below them is left to the interpreter, as are
            // local ones.
            if (p && !p->local && depth < inline_depth) {
                tree* d = params::param_tree(*params, t->index, 0);
                if (d && d->value_class == Scalar) return emit(d, params, depth + 1);
            }
            break;
        }
        default: break;
        }
        push(k_tree, t);
        return true;
    case unop: {
        // Operand first, operator after it. Functions without a code of their own become k_unary,
        // and the interpreter reads the function from the stored node.
        emit(t->operand(1), params, depth);
        std::uint8_t c = k_unary;
        switch (t->op) {
        case ops::negateop: c = k_neg; break;
        case ops::square: c = k_square; break;
        case ops::sinop: c = k_sin; break;
        case ops::cosop: c = k_cos; break;
        case ops::expop: c = k_exp; break;
        case ops::sqrt: c = k_sqrt; break;
        default: break;
        }
        push(c, t);
        return true;
    }
    case binop: {
        if (t->op == ops::matrixix) {
            push(k_tree, t);
            return true;
        }
        // Needs two links at least; a single sum takes the general path below.
        if (trees::sum_link(t) && trees::sum_link(t->operand(1)) && t->operand(1)->value_class == Scalar) {
            // A chain of scalar sums from its lowest link up: the code a
            // recursion would emit (the first operand of a link is no
            // constant), without the recursion.
            trees::walkstack<tree*> links;
            tree* p = t;
            while (trees::sum_link(p) && p->value_class == Scalar) {
                links.push(p);
                p = p->operand(1);
            }
            emit(p, params, depth);
            // For x + 1 - y this gives: push x, add constant 1, push y, subtract. The stack stays
            // low however long the chain is, as each term is used up before the next.
            while (!links.empty()) {
                tree* link = links.pop();
                tree* r = link->operand(2);
                bool add = link->op == ops::addop;
                if (r && r->is_constant()) {
                    push(add ? k_addc : k_subc, link, r->constant());
                } else {
                    emit(r, params, depth);
                    push(add ? k_add : k_sub, link);
                }
            }
            return true;
        }
        // An arithmetic operator with a constant operand folds the constant into the instruction.
        tree* l = t->operand(1);
        tree* r = t->operand(2);
        bool lc = l && l->is_constant(), rc = r && r->is_constant();
        // Exactly one operand may be constant; with two, both are pushed and the operator runs
        // normally. Division is left out because its operands are checked at run time.
        if ((lc || rc) && !(lc && rc) &&
            (t->op == ops::addop || t->op == ops::mulop || t->op == ops::subop)) {
            emit(lc ? r : l, params, depth);
            double k = (lc ? l : r)->constant();
            // Subtraction needs both orders: x - 5 uses k_subc, while 5 - x uses k_rsubc, which
            // for x = 2 gives 3.
            std::uint8_t c = t->op == ops::addop ? k_addc : t->op == ops::mulop ? k_mulc : lc ? k_rsubc : k_subc;
            push(c, t, k);
            return true;
        }
        emit(l, params, depth);
        emit(r, params, depth);
        std::uint8_t c = k_binary;
        switch (t->op) {
        case ops::addop: c = k_add; break;
        case ops::subop: c = k_sub; break;
        case ops::mulop: c = k_mul; break;
        case ops::divop: c = k_div; break;
        default: break;
        }
        push(c, t);
        return true;
    }
    default: push(k_tree, t); return true;
    }
}

// Constants are copied into the code but nodes are kept by pointer, so the tree and the
// definitions compiled in place must outlive the code, and a changed tree must be compiled again.
void treecode::compile(tree* t, const paramtable* params) {
    code_.clear();
    height_ = max_height_ = 0;
    emit(t, params, 0);
    // Code too deep for the stack is replaced by one instruction that interprets the whole tree.
    // Sums nested to the right, a + (b + (c + ...)), hold one slot per pending operand and can get
    // there.
    if (max_height_ > stack_limit) {
        code_.clear();
        height_ = max_height_ = 0;
        push(k_tree, t);
    }
}

int treecode::interpreted() const {
    int n = 0;
    // Counts the instructions that call the interpreter each time. Field, exponential, root and
    // division instructions may also call it for special values and are not included.
    for (const auto& i : code_) n += i.code == k_tree || i.code == k_unary || i.code == k_binary;
    return n;
}

double treecode::run(evalcontext& ctx) const {
    double st[stack_limit];
    // Index of the top value, -1 for an empty stack. Code that was never compiled has no
    // instructions and gives 0.
    int h = -1;
    const localize* p = ctx.point;
    for (const instr& i : code_) {
        switch (i.code) {
        case k_const: st[++h] = i.value; break;
        case k_x: st[++h] = p ? p->x : 0; break;
        case k_y: st[++h] = p ? p->y : 0; break;
        case k_z: st[++h] = p ? p->z : 0; break;
        case k_t: st[++h] = ctx.time; break;
        case k_field: {
            // The interpreter decides every case but a field variable active at a located point.
            const evalproblem* pb = ctx.problem;
            const element* e = ctx.cell;
            // The variable number starts at 1 and must lie within the solution. Without a problem
            // record the variable counts as active and not global.
            bool fast = e && e->cell != 0 && ctx.solution && ctx.point && i.n >= 1 && i.n <= ctx.solution->count() &&
                        !(pb && (pb->is_global(i.n) || !pb->is_active(i.n, e->region)));
            st[++h] = fast ? ctx.point->eval_derivative(i.d1, i.d2, i.d3, (*ctx.solution)[i.n])
                           : treeval::eval_leaf(ctx, i.node);
            break;
        }
        case k_tree: st[++h] = treeval::eval_scalar(ctx, i.node); break;
        case k_neg: st[h] = -st[h]; break;
        case k_square: st[h] *= st[h]; break;
        case k_sin: st[h] = std::sin(st[h]); break;
        case k_cos: st[h] = std::cos(st[h]); break;
        case k_exp: {
            double x = st[h];
            // NaN fails both comparisons and goes to the interpreter with the arguments above the
            // limit; the root below likewise sends it NaN and negative values.
            st[h] = x < -exp_limit ? 0 : x <= exp_limit ? std::exp(x) : treeval::eval_unary(ctx, i.node, x);
            break;
        }
        case k_sqrt: st[h] = st[h] >= 0 ? std::sqrt(st[h]) : treeval::eval_unary(ctx, i.node, st[h]); break;
        case k_unary: st[h] = treeval::eval_unary(ctx, i.node, st[h]); break;
        case k_addc: st[h] += i.value; break;
        case k_mulc: st[h] *= i.value; break;
        case k_subc: st[h] -= i.value; break;
        case k_rsubc: st[h] = i.value - st[h]; break;
        // After the decrement the second operand still lies just above the top, which is why it is
        // read at h + 1.
        case k_add: --h, st[h] += st[h + 1]; break;
        case k_sub: --h, st[h] -= st[h + 1]; break;
        case k_mul: --h, st[h] *= st[h + 1]; break;
        case k_div: {
            --h;
            double a = st[h], b = st[h + 1];
            // Divides directly when the numerator is nonzero and the quotient stays below about
            // 1e300 in size. A zero numerator, a zero or relatively tiny denominator such as 1 /
            // 1e-301, and NaN are left to the interpreter.
            st[h] = a != 0 && std::fabs(b) > 1e-300 * std::fabs(a) ? a / b : treeval::apply_binary(ctx, i.node, a, b);
            break;
        }
        default: --h, st[h] = treeval::apply_binary(ctx, i.node, st[h], st[h + 1]); break;
        }
    }
    return h >= 0 ? st[h] : 0;
}

void treecode::run_points(evalcontext& ctx, double* out) const {
    for (int q = 0; q < ctx.volume_count; ++q) {
        // The context is left at the last point, not put back. The caller provides room for
        // volume_count values in out.
        ctx.point = &ctx.volume_points[std::size_t(q)];
        ctx.point_number = std::uint8_t(q);
        out[q] = run(ctx);
    }
}
