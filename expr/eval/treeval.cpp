// Scalar evaluation: the node walk, binary and special operators, function
// calls, entry points and the error traps.
#include "expr/eval/treeval.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "base/numbers/basicmath.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/eval/evalat.h"
#include "expr/records/params.h"
#include "expr/trees/treeprint.h"
#include "expr/trees/trees.h"
#include "expr/trees/treewalk.h"
#include "numeric/functions/mathfunc.h"

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr int max_call_depth = 10;

// Grows a slot vector so that index k exists, to k rounded up to a multiple of step.
void grow_slots(dvector& v, int k, int step) {
    if (k <= v.count()) return;
    int n = (k + step - 1) / step * step;
    v.resize(n);
}

double eval_binary(evalcontext& ctx, tree* t);
double eval_special(evalcontext& ctx, tree* t);
double call_function(evalcontext& ctx, tree* t);
double matrix_element(evalcontext& ctx, tree* t, double a, double b);

FILE* log_stream() { return current_context()->log_stream; }

std::string format_text(const char* fmt, double a, double b) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

}  // namespace

namespace treeval {

bool is_integral(double b) {
    if (!(b >= -2147483648.0 && b <= 2147483647.0)) return false;
    return b == double(std::int32_t(b));
}

double atan2_positive(double a, double b) {
    double r = std::atan2(a, b);
    return r < 0 ? r + two_pi : r;
}

double unit_ramp(double a, double b) {
    if (a < 0) return 0;
    if (b < 0) return a / (a - b);
    return 1;
}

double unit_pulse(double a, double b) {
    double t = 0.01 * (a - b);
    if (a < -t) return 0;
    if (b > t) return 0;
    if (a < t) return half_erfc(-4 * a / t);
    if (b > -t) return half_erfc(4 * b / t);
    return 1;
}

void bind_context(evalcontext& ctx, evalproblem* problem, paramtable* params) {
    QV_TRACE("treeval::bind_context");
    ctx.problem = problem;
    ctx.analysis = problem ? problem->forms : nullptr;
    ctx.params = params;
    ctx.time = problem ? problem->time : 0;
    ctx.solution = problem ? problem->solution : nullptr;
    ctx.derivative = problem ? problem->derivative : nullptr;
    ctx.depth = 0;
    ctx.status = 0;
    ctx.history = 0;
    ctx.frames.Resize(0);
    ctx.function_stack.set_count(0);
    ctx.point = nullptr;
    ctx.cell = nullptr;
    ctx.basis_count = ctx.volume_count = ctx.side_count = ctx.point_number = 0;
    ctx.upwinding = 0;
    ctx.integral_record = nullptr;
    ctx.root = ctx.current = nullptr;
    ctx.pool_count = 0;
    while (ctx.vector_pool.size() < 50) ctx.vector_pool.emplace_back();
    // Each thread draws its own stream, so workers never share generator state.
    ranf_seed(ctx.random, (problem ? problem->random_seed : 1) + 7919 * current_thread_index());
}

double eval_scalar(evalcontext& ctx, tree* t) {
    if (!t) return 0;
    // Constants and coordinates need none of the bookkeeping below.
    if (t->group == leafop && t->value_class == Scalar) {
        switch (t->op) {
        case ops::realzero: return 0;
        case ops::realval: return t->constant();
        case ops::xcoord:
            if (ctx.point) return ctx.point->x;
            break;
        case ops::ycoord:
            if (ctx.point) return ctx.point->y;
            break;
        default: break;
        }
    }
    ++ctx.depth;
    tree* saved = ctx.current;
    ctx.current = t;
    if (t->value_class != Scalar) {
        if (ctx.cell && ctx.cell->dim == 2 && t->arity == 3) {
            double v = eval_scalar(ctx, t->operand(3));
            ctx.current = saved;
            --ctx.depth;
            return v;
        }
        scalar_required(ctx, t);
    }
    double v = 0;
    switch (t->group) {
    case leafop:
        v = eval_leaf(ctx, t);
        break;
    case unop:
        v = eval_unary(ctx, t, eval_scalar(ctx, t->operand(1)));
        break;
    case binop:
        v = eval_binary(ctx, t);
        break;
    case integrop:
        if (t->op != ops::integral && t->op != ops::bintegral) illegal_operator(ctx, t);
        v = t->flag(1) == 0 ? eval_scalar(ctx, t->operand(1)) : 0;
        break;
    case complexop: {
        double z[2] = {0, 0};
        switch (t->op) {
        case ops::clength:
        case ops::realpart:
        case ops::imagpart:
        case ops::cargf:
            eval_complex(ctx, z, t->operand(1));
            break;
        default:
            illegal_operator(ctx, t);
        }
        if (t->op == ops::clength) v = std::sqrt(z[0] * z[0] + z[1] * z[1]);
        else if (t->op == ops::realpart) v = z[0];
        else if (t->op == ops::imagpart) v = z[1];
        else v = std::atan2(z[1], z[0]);
        break;
    }
    case vectorop:
        v = eval_vector_scalar(ctx, t);
        break;
    case weirdop:
        v = eval_special(ctx, t);
        break;
    default:
        illegal_operator(ctx, t);
    }
    ctx.current = saved;
    --ctx.depth;
    return v;
}

double eval_root(evalcontext& ctx, tree* t) {
    tree* saved = ctx.root;
    ctx.root = t;
    double v = eval_scalar(ctx, t);
    ctx.root = saved;
    return v;
}

double eval_at3(evalcontext& ctx, tree* t, double x, double y, double z) { return eval_at_in(ctx, t, x, y, z, 0); }

double eval_at2(evalcontext& ctx, tree* t, double x, double y) { return eval_at_in(ctx, t, x, y, 0, 0); }

double eval_at_in(evalcontext& ctx, tree* t, double x, double y, double z, int region) {
    QV_TRACE("treeval::eval_at_in");
    if (!ctx.point || !ctx.cell) Thrower::internal_error("treeval::eval_at3: context has no point record");
    ctx.point->x = x;
    ctx.point->y = y;
    ctx.point->z = z;
    ctx.cell->region = region;
    return eval_root(ctx, t);
}

// ---- traps ----

void trap(evalcontext& ctx, tree* node, const char* message) {
    FILE* f = log_stream();
    if (f) {
        std::fprintf(f, "TREETRAP ROOT=%p T=%p\n", static_cast<void*>(ctx.root), static_cast<void*>(node));
        if (current_context()->stack) current_context()->stack->print(f);
        trees::print_tree(ctx.root ? ctx.root : node, f, message);
    }
    Thrower::node_error(ctx.root ? ctx.root : node, message);
}

void illegal_operator(evalcontext& ctx, tree* node) {
    std::string m = "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (";
    m += op_row(node ? node->op : ops::lastop).description;
    m += ")";
    trap(ctx, node, m.c_str());
}

void scalar_required(evalcontext& ctx, tree* node) { trap(ctx, node, "A Scalar Value is required."); }
void vector_required(evalcontext& ctx, tree* node) { trap(ctx, node, "A Vector Value is required."); }
void argument_error(evalcontext& ctx, tree* node) { trap(ctx, node, "Illegal Function Argument"); }
void normal_error(evalcontext& ctx, tree* node) { trap(ctx, node, "NORMAL must be Evaluated on a Boundary."); }
void tangential_error(evalcontext& ctx, tree* node) {
    trap(ctx, node, "TANGENTIAL must be Evaluated on a Boundary.");
}
void global_reference_error(evalcontext& ctx, tree* node) { trap(ctx, node, "Invalid GLOBAL Reference."); }
void fit_reference_error(evalcontext& ctx, tree* node) {
    std::string m = "Invalid FIT Reference(" + std::to_string(node ? node->index : 0) + ").";
    trap(ctx, node, m.c_str());
}

void vector_mismatch(evalcontext& ctx, tree* node, const dvector& a, const dvector& b) {
    FILE* f = log_stream();
    if (f) {
        std::fprintf(f, "VECTOR MISMATCH LEFT=%d, RIGHT=%d\n", a.count(), b.count());
        trees::print_tree(node, f, "SIZE MISMATCH");
        a.print(f, "V1", 10, 10);
        b.print(f, "V2", 10, 10);
    }
    trap(ctx, node, "Vector Size Mismatch.");
}

void vector_length_mismatch(evalcontext& ctx, tree* node, const dvector& a, int length) {
    FILE* f = log_stream();
    if (f) {
        std::fprintf(f, "VECTOR MISMATCH LEFT=%d, TEST=%d\n", a.count(), length);
        trees::print_tree(node, f, "SIZE MISMATCH");
        a.print(f, "V1", 10, 10);
    }
    trap(ctx, node, "Vector Size Mismatch.");
}

void matrix_mismatch(evalcontext& ctx, tree* node, const dmatrix& a, const dmatrix& b) {
    auto nonzero = [](const dmatrix& m) {
        for (int i = 1; i <= m.rows(); ++i)
            for (int j = 1; j <= m.cols(); ++j)
                if (m(i, j) != 0) return true;
        return false;
    };
    if (!nonzero(a) || !nonzero(b)) return;
    FILE* f = log_stream();
    if (f) {
        std::fprintf(f, "MATRIX MISMATCH LEFT=(%d,%d) RIGHT=(%d,%d)\n", a.rows(), a.cols(), b.rows(), b.cols());
        trees::print_tree(node, f, "SIZE MISMATCH");
        a.print(f, "M1", 10, 10);
        b.print(f, "M2", 10, 10);
    }
    trap(ctx, node, "Matrix Size Mismatch.");
}

void matrix_length_mismatch(evalcontext& ctx, tree* node, const dmatrix& a, int length) {
    FILE* f = log_stream();
    if (f) {
        std::fprintf(f, "MATRIX MISMATCH LEFT=(%d,%d) TESTT=%d\n", a.rows(), a.cols(), length);
        trees::print_tree(node, f, "SIZE MISMATCH");
        a.print(f, "M1", 10, 10);
    }
    trap(ctx, node, "Matrix Size Mismatch.");
}

}  // namespace treeval

namespace {

using namespace treeval;

double divide(evalcontext& ctx, tree* t, double a, double b) {
    if (a == 0) return 0;
    if (std::fabs(b) > 1e-300 * std::fabs(a)) return a / b;
    const double big = double(1e37f) * std::fabs(a);
    bool negative = b == 0 ? a < 0 : (a < 0) != (b < 0);
    ctx.status |= 1;
    if (ctx.problem && ctx.problem->divtrap) Thrower::node_error(t, "Divide by Zero");
    return negative ? -big : big;
}

double power(tree* t, double a, double b) {
    if (a > 0) return std::pow(a, b);
    if (a == 0) {
        if (b < 0) Thrower::node_error(t, "Negative Power of Zero");
        return is_integral(b) ? std::pow(0.0, b) : 0;
    }
    if (is_integral(b)) return std::pow(a, b);
    std::string m = format_text("Fractional Power(%g)\nof Negative Number(%g)", b, a);
    Thrower::node_error(t, m.c_str());
}

// A scalar sum chain evaluated from its lowest link up: the lowest first
// operand, then each link's second operand and the link's sum, which is the
// recursion's order, so the sum is formed as written.  The links go on the
// context's own stack (grown once, kept), so no evaluation allocates.  Kept
// out of line, so the common binary node stays small.
[[gnu::noinline]] double eval_sum_chain(evalcontext& ctx, tree* t) {
    std::vector<tree*>& links = ctx.sum_links;
    struct restore {
        std::vector<tree*>& links;
        std::size_t base;
        ~restore() { links.resize(base); }
    } keep{links, links.size()};
    tree* p = t;
    do {
        links.push_back(p);
        p = p->operand(1);
    } while (trees::sum_link(p) && p->value_class == Scalar);
    tree* saved = ctx.current;
    double v = eval_scalar(ctx, p);
    while (links.size() > keep.base) {
        tree* link = links.back();
        links.pop_back();
        ctx.current = link;
        double b = eval_scalar(ctx, link->operand(2));
        v = link->op == ops::addop ? v + b : v - b;
    }
    ctx.current = saved;
    return v;
}

double eval_binary(evalcontext& ctx, tree* t) {
    if (trees::sum_link(t) && trees::sum_link(t->operand(1)) && t->operand(1)->value_class == Scalar) [[unlikely]]
        return eval_sum_chain(ctx, t);
    double a = eval_scalar(ctx, t->operand(1));
    double b = eval_scalar(ctx, t->operand(2));
    if (t->op == ops::matrixix) return matrix_element(ctx, t, a, b);
    return apply_binary(ctx, t, a, b);
}

}  // namespace

double treeval::apply_binary(evalcontext& ctx, tree* t, double a, double b) {
    switch (t->op) {
    case ops::addop: return a + b;
    case ops::subop: return a - b;
    case ops::mulop: return a * b;
    case ops::divop: return divide(ctx, t, a, b);
    case ops::modop: return std::fmod(a, b);
    case ops::powerop: return power(t, a, b);
    case ops::atan2op: return atan2_positive(a, b);
    case ops::minop:
        ctx.history <<= 1;
        if (a < b) return a;
        ctx.history |= 1;
        return b;
    case ops::maxop:
        ctx.history <<= 1;
        if (a >= b) {
            ctx.history |= 1;
            return a;
        }
        return b;
    case ops::urampf: return unit_ramp(a, b);
    case ops::upulsef: return unit_pulse(a, b);
    case ops::ltnop: return a < b ? 1 : 0;
    case ops::leqop: return a <= b ? 1 : 0;
    case ops::geqop: return a >= b ? 1 : 0;
    case ops::gtrop: return a > b ? 1 : 0;
    case ops::equop: return a == b ? 1 : 0;
    case ops::neqop: return a == b ? 0 : 1;
    case ops::logor: return (a > 0 || b > 0) ? 1 : 0;
    case ops::logand: return (a > 0 && b > 0) ? 1 : 0;
    case ops::gammai:
        if (a <= 0) argument_error(ctx, t);
        return Gammaq1(a, b > 0 ? b : 0);
    default: illegal_operator(ctx, t);
    }
}

namespace {

// Component k of a named point (nodexyz).
double point_coordinate(evalcontext& ctx, tree* t) {
    int k = t->index;
    if (k < 1 || k > 3) return 0;
    int n = int(t->word(2));
    double v[3] = {0, 0, 0};
    if (tied_point_position(ctx, n, v)) return v[k - 1];
    tree* def = t->operand(1);
    if (def && def->op == ops::pointval) eval_point(ctx, v, def, 3);  // the point's own coordinates
    else eval_vector3(ctx, v, def);
    return v[k - 1];
}

double eval_special(evalcontext& ctx, tree* t) {
    switch (t->op) {
    case ops::ifthen: {
        ctx.history <<= 1;
        double c = eval_scalar(ctx, t->operand(3));
        if (!(c == 0)) return eval_scalar(ctx, t->operand(1));
        ctx.history |= 1;
        return eval_scalar(ctx, t->operand(2));
    }
    case ops::swageif:
    case ops::rampif: {
        double s = eval_scalar(ctx, t->operand(3));
        if (s <= -0.5) return eval_scalar(ctx, t->operand(1));
        if (s >= 0.5) return eval_scalar(ctx, t->operand(2));
        double a = eval_scalar(ctx, t->operand(1));
        double b = eval_scalar(ctx, t->operand(2));
        return (0.5 - s) * a + (0.5 + s) * b;
    }
    case ops::nodexyz: return point_coordinate(ctx, t);
    case ops::function: return call_function(ctx, t);
    case ops::sumop: {
        double lo = std::trunc(eval_scalar(ctx, t->operand(1)));
        double hi = std::trunc(eval_scalar(ctx, t->operand(2)));
        int k = t->index;
        if (k < 1) Thrower::node_error(t, "Index out of range");
        grow_slots(ctx.sum_indices, k, 8);
        if (lo > hi) return 0;
        double s = 0;
        for (double i = lo; i <= hi; i += 1) {
            ctx.sum_indices[k] = i;
            s += eval_scalar(ctx, t->operand(3));
        }
        return s;
    }
    case ops::evalop:
        if (!ctx.problem) illegal_operator(ctx, t);
        return ctx.problem->eval_at_point(t, ctx);
    case ops::subdef: {
        double v = eval_scalar(ctx, t->operand(1));
        int k = t->index;
        if (k < 1) Thrower::node_error(t, "Index out of range");
        grow_slots(ctx.subvalues, k, 16);
        ctx.subvalues[k] = v;
        return v;
    }
    case ops::subref: {
        int k = t->index;
        // A reference whose define has not been stored is a broken tree, not a zero.
        if (k < 1 || k > ctx.subvalues.count()) Thrower::node_error(t, "Index out of range");
        return ctx.subvalues[k];
    }
    case ops::cubicf:
        if (!ctx.problem) return spline_face_value(t->operand(1), ctx);
        return ctx.problem->spline_distance(t->operand(1), ctx);
    default: illegal_operator(ctx, t);
    }
}

double call_function(evalcontext& ctx, tree* t) {
    int depth = ctx.frames.count() + 1;
    if (depth > max_call_depth) Thrower::node_error(t, "Recursive Evaluation");
    // The new call is on the stack while its arguments are evaluated, marked 0
    // so that argument leaves there still read the caller's frames.
    ctx.function_stack.append(0);
    ctx.frames.Resize(depth);
    ctx.frames[depth].set_count(0);
    int k = 0;
    for (tree* c = t->operand(1); c && c->op == ops::argchain; c = c->operand(2)) {
        double v = eval_scalar(ctx, c->operand(1));
        // A nested call may have moved the frames: index afresh.
        dvector& frame = ctx.frames[depth];
        ++k;
        if (frame.count() < k) frame.resize(k);
        frame[k] = v;
    }
    ctx.function_stack[depth] = std::uint16_t(t->index);
    int region = ctx.cell ? ctx.cell->region : 0;
    tree* body = ctx.params ? params::param_tree(*ctx.params, t->index, region) : nullptr;
    double v = eval_scalar(ctx, body);
    ctx.function_stack.set_count(ctx.function_stack.count() - 1);
    ctx.frames.Resize(depth - 1);
    return v;
}

double matrix_element(evalcontext& ctx, tree* t, double a, double b) {
    a = std::trunc(a);
    b = std::trunc(b);
    param* p = ctx.params ? ctx.params->at(t->index) : nullptr;
    if (!p) Thrower::node_error(t, "Index out of range");
    int region = ctx.cell ? ctx.cell->region : 0;
    const treevector2* rows = nullptr;
    if (region != 0 && p->local) {
        if (p->compartment_matrix.count < region && ctx.problem) ctx.problem->lock_matrix_param(t->index, region);
        if (p->compartment_matrix.count >= region) rows = &p->compartment_matrix[region];
    }
    if (!rows) {
        if (p->matrix.count == 0 && ctx.problem) ctx.problem->lock_matrix_param(t->index, 0);
        rows = &p->matrix;
    }
    if (!(a >= 1 && a <= rows->count)) Thrower::node_error(t, "Index out of range");
    const treevector& row = (*rows)[int(a)];
    if (!(b >= 1 && b <= row.count)) Thrower::node_error(t, "Index out of range");
    return eval_scalar(ctx, row[int(b)]);
}

}  // namespace

double treeval::argument_value(evalcontext& ctx, tree* leaf) {
    int fn = leaf->index / 16, arg = leaf->index % 16;
    for (int d = ctx.function_stack.count(); d >= 1; --d) {
        if (ctx.function_stack[d] != fn || fn == 0) continue;
        // Arguments are numbered from 1, as the reader and the substitution number them.
        const dvector& frame = ctx.frames[d];
        if (arg < 1 || arg > frame.count()) break;
        return frame[arg];
    }
    FILE* f = log_stream();
    if (f) std::fprintf(f, "Illegal Argument Reference FID=%d NARG=%d\n", fn, arg);
    Thrower::internal_error("Illegal Argument Reference");
}
