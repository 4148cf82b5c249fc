// ARRAY and MATRIX values: leaves, elementwise operators and functions,
// matrix products, linear solves, transposes and inverses.
#include "expr/eval/mxeval.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "base/numbers/basicmath.h"
#include "base/runtime/rtexception.h"
#include "expr/eval/treeval.h"
#include "expr/records/params.h"
#include "expr/trees/trees.h"
#include "expr/trees/treewalk.h"
#include "numeric/dense/matrixpool.h"
#include "numeric/functions/mathfunc.h"

namespace {

constexpr double exp_limit = 690.7755279;

// A pool vector for one scope.
struct work_vector {
    // The pool lends the vector by reference, and nested evaluations borrow more while this one is
    // held, so the pool must not move a vector that is out on loan.
    evalcontext& ctx;
    dvector& v;
    explicit work_vector(evalcontext& c) : ctx(c), v(c.work_vectors.get_work(0)) {}
    // Runs during a throw as well, so a script error in the middle of an evaluation still returns
    // the vector. Copying is deleted because a second owner would return it twice.
    ~work_vector() { ctx.work_vectors.free_work(v); }
    work_vector(const work_vector&) = delete;
    work_vector& operator=(const work_vector&) = delete;
};

// A pool matrix for one scope.
struct work_matrix {
    evalcontext& ctx;
    dmatrix& m;
    explicit work_matrix(evalcontext& c) : ctx(c), m(c.work_matrices.get_work(1, 1)) {}
    ~work_matrix() { ctx.work_matrices.free_work(m); }
    work_matrix(const work_matrix&) = delete;
    work_matrix& operator=(const work_matrix&) = delete;
};

// Builds a message such as "Square Root of Negative Number (-4)". The %g form of a double is
// short, so 64 characters hold it.
[[noreturn]] void with_value(tree* t, const char* msg, double x, const char* tail = "") {
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%g)", x);
    Thrower::node_error(t, msg, buf, tail);
}

// The elementwise function of a unary node; matrix selects the matrix messages.
double elementwise(evalcontext& ctx, tree* t, double x, bool matrix) {
    int n = t->index;
    switch (t->op) {
    case ops::negateop: return -x;
    case ops::square: return x * x;
    case ops::abs: return std::fabs(x);
    case ops::atanop: return std::atan(x);
    case ops::cosop: return std::cos(x);
    case ops::coshop: return std::cosh(x);
    case ops::sinop: return std::sin(x);
    case ops::sinhop: return std::sinh(x);
    case ops::tanop: return std::tan(x);
    case ops::tanhop: return std::tanh(x);
    case ops::intpower: return power_int(x, n);
    case ops::sqrt:
        if (x < 0) with_value(t, "Square Root of Negative Number ", x);
        return std::sqrt(x);
    case ops::acosop:
    case ops::asinop: return treeval::arc_value(t, x);
    case ops::besjop:
    case ops::besyop:
    case ops::besiop:
    case ops::beskop: return treeval::eval_unary(ctx, t, x);
    case ops::erfcop: return Erfc(x);
    case ops::erfop: return 1 - Erfc(x);
    case ops::expop:
        // Below the limit the result is set to 0 with no error; above it the argument is a script
        // error. An argument of -700 gives 0, one of 700 stops the evaluation.
        if (x < -exp_limit) return 0;
        if (x > exp_limit) with_value(t, "Argument of EXP is too large ", x, "\nMaximum allowed is 690");
        return std::exp(x);
    case ops::log10op:
    case ops::logop: {
        bool ten = t->op == ops::log10op;
        if (x < 0) with_value(t, ten ? "Log10 of Negative Number " : "Log of Negative Number ", x);
        // Zero passes the test above and is raised to 1e-300 here, so Log10 of 0 gives -300
        // instead of minus infinity. Tiny positive arguments get the same floor.
        double v = x > 1e-300 ? x : 1e-300;
        return ten ? std::log10(v) : std::log(v);
    }
    case ops::recipop:
        if (x == 0) Thrower::node_error(t, "Reciprocal of Zero");
        return 1 / x;
    // Zero counts as positive both here and in the step below: each gives 1 for x = 0.
    case ops::signop: return x < 0 ? -1 : 1;
    case ops::ustepf: return x < 0 ? 0 : 1;
    case ops::gamma:
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // numbers; x <= 0 would let NaN through.
        if (!(x > 0)) Thrower::node_error(t, "GAMMA Argument Out of Range");
        return Gamma(x);
    case ops::eifun:
    case ops::expint:
        if (!(x > 0)) Thrower::node_error(t, "EXPINT Argument Out of Range");
        return t->op == ops::eifun ? Ei(x) : Expint(std::uint16_t(n), x);
    default: Thrower::node_error(t, matrix ? "Illegal MATRIX Operator" : "Illegal ARRAY Operator");
    }
}

// Which operators a pair of operand shapes supports.
enum pair_kind { scalar_left, array_pair, scalar_right, matrix_scalar, matrix_pair, scalar_matrix };

// a op b elementwise; errors at the node e (the second operand).
double pair_value(tree* t, tree* e, pair_kind kind, double a, double b) {
    // The kind carries the operand order as well as the shapes, since scalar_matrix and
    // matrix_scalar accept different operators.
    bool matrix = kind == matrix_scalar || kind == matrix_pair || kind == scalar_matrix;
    const char* illegal = matrix ? "Illegal MATRIX Operator" : "Illegal ARRAY Operator";
    // A number before a matrix: only the sum, the difference and the product.
    if (kind == scalar_matrix && t->op != ops::addop && t->op != ops::subop && t->op != ops::mulop)
        Thrower::node_error(e, illegal);
    switch (t->op) {
    case ops::addop: return a + b;
    case ops::subop: return a - b;
    case ops::mulop: return a * b;
    case ops::divop:
        // Two matrices have no elementwise quotient, while a matrix over a number divides each
        // element. Between matrices, division is the separate divdivop.
        if (kind == matrix_pair) Thrower::node_error(e, illegal);
        if (b == 0) Thrower::node_error(e, "Divide by zero");
        return a / b;
    // The result of fmod takes the sign of the first operand: -7 mod 3 gives -1, not 2.
    case ops::modop: return std::fmod(a, b);
    case ops::powerop:
        // With a number before an array, a negative base is refused whatever the exponent. In the
        // other shapes it is refused just for a non-integral exponent, so an array element -2 to
        // the power 2 gives 4.
        if (kind == scalar_left ? a < 0 : (a < 0 && !treeval::is_integral(b)))
            Thrower::node_error(e, "Fractional Power of Negative Number");
        return std::pow(a, b);
    case ops::minop:
        // The matrix and array forms agree on ordinary numbers but differ on NaN: a failed
        // comparison returns a in the matrix form and b in the array form. Merging the two would
        // change those results.
        if (matrix) return a > b ? b : a;
        return a < b ? a : b;
    case ops::maxop:
        if (matrix) return a < b ? b : a;
        return a >= b ? a : b;
    case ops::atan2op:
        // A matrix with a number is refused here, and a number before a matrix was refused at the
        // top, so of the matrix shapes just the pair of matrices reaches the call.
        if (kind == matrix_scalar) Thrower::node_error(e, illegal);
        return treeval::atan2_positive(a, b);
    case ops::urampf:
        if (matrix) Thrower::node_error(e, illegal);
        return treeval::unit_ramp(a, b);
    case ops::gammai:
        if (matrix) Thrower::node_error(e, illegal);
        if (a <= 0) Thrower::node_error(e, "GAMMA Argument Out of Range");
        // A negative second argument is taken as 0 instead of being reported, unlike the first
        // argument, which must be positive.
        return Gammaq1(a, b > 0 ? b : 0);
    default: Thrower::node_error(e, illegal);
    }
}

// A missing operand gets the class BADVALUE, so callers can compare classes without testing for
// null first.
int value_class(const tree* t) { return t ? int(t->value_class) : int(BADVALUE); }

// out := the shape and elements of a pool matrix.
void assign(dmatrix& out, const dmatrix& m) {
    // Copies instead of exchanging storage, because m belongs to the pool and goes back there when
    // the caller's scope ends. Indices start at 1.
    out.Reshape(m.rows(), m.cols());
    for (int i = 1; i <= m.rows(); ++i)
        for (int j = 1; j <= m.cols(); ++j) out(i, j) = m(i, j);
}

// IF as an array or matrix: the history bit and the chosen branch.
template <class V, class F>
void branch(evalcontext& ctx, V& out, tree* t, F eval) {
    if (t->op != ops::ifthen) trees::illegal_operator(t);
    // Makes room for this IF's bit before the condition is evaluated. The bit stays 0 for the
    // first branch and becomes 1 for the second, so two plain IFs in a row, true then false,
    // append the bits 01.
    ctx.history <<= 1;
    // Anything that does not compare equal to 0 selects the first branch, NaN included. The branch
    // not chosen is never evaluated, so an error in it does not show.
    if (!(treeval::eval_scalar(ctx, t->operand(3)) == 0)) {
        eval(ctx, out, t->operand(1));
    } else {
        ctx.history |= 1;
        eval(ctx, out, t->operand(2));
    }
}

// A link of an array sum chain that the chain walk takes: an array node
// adding an array or a scalar to an array.
bool array_link(const tree* t) {
    // The first operand must itself be an array, because the chain walk evaluates the lowest one
    // straight into out. A sum with a number first, such as 2 + A, goes through eval_binary
    // instead.
    if (!trees::sum_link(t) || t->value_class != Array || value_class(t->operand(1)) != Array) return false;
    int rc = value_class(t->operand(2));
    return rc == Array || rc == Scalar;
}

// A number before a matrix: s + M, s - M, s * M.
bool scalar_first(const tree* t) {
    // Operand order matters for the difference and for the allowed operators, so this shape has a
    // path of its own in eval_binary.
    return t->group == binop && value_class(t->operand(1)) == Scalar && value_class(t->operand(2)) == Matrix;
}

// A link of a matrix sum chain (not one with a number first, which ends it).
bool matrix_link(const tree* t) { return trees::sum_link(t) && t->value_class == Matrix && !scalar_first(t); }

}  // namespace

namespace matrixops {

namespace {

// out op= the link's second operand (an array or a scalar), out holding the
// value of its first.
void apply_right(evalcontext& ctx, dvector& out, tree* t) {
    // Works in place: out is both the first operand and the result. A second operand that is
    // neither an array nor a scalar leaves out as it is.
    tree* r = t->operand(2);
    if (value_class(r) == Array) {
        work_vector b(ctx);
        eval_array(ctx, b.v, r);
        // Lengths are compared before the first element is changed; a one-element array is not
        // spread over a longer one, though a scalar is.
        if (b.v.count() != out.count()) Thrower::node_error(r, "Array Length Mismatch");
        for (int i = 1; i <= out.count(); ++i) out[i] = pair_value(t, r, array_pair, out[i], b.v[i]);
    } else if (value_class(r) == Scalar) {
        double s = treeval::eval_scalar(ctx, r);
        for (int i = 1; i <= out.count(); ++i) out[i] = pair_value(t, r, scalar_right, out[i], s);
    }
}

// A sum chain of arrays, a + b + c + ..., however long: the lowest first
// operand, then each link's second operand from the bottom up (the order
// the recursion took), on a stack of its own.
void eval_array_chain(evalcontext& ctx, dvector& out, tree* t) {
    trees::walkstack<tree*> links;
    // For a - b + c the walk stacks the sum, then the difference, and returns a. Popping gives the
    // difference first, so out goes a, a - b, a - b + c. Stack depth in the program does not grow
    // with the number of terms.
    eval_array(ctx, out, trees::sum_spine(t, links, array_link));
    while (!links.empty()) apply_right(ctx, out, links.pop());
}

}  // namespace

int eval_array(evalcontext& ctx, dvector& out, tree* t) {
    if (!t) return 0;
    // A scalar tree becomes a one-element array, and the return value 0 tells the caller that the
    // tree was not of class Array.
    if (t->value_class == Scalar) {
        out.set_count(0);
        out.append(treeval::eval_scalar(ctx, t));
        return 0;
    }
    // The comparison relies on the order of the group constants: the groups handled below must not
    // lie above weirdop.
    if (t->value_class != Array || t->group > weirdop) trees::illegal_operator(t);
    // Must come before the switch. Sent to eval_binary instead, a long sum would recurse once for
    // each term.
    if (array_link(t)) {
        eval_array_chain(ctx, out, t);
        return Array;
    }
    switch (t->group) {
    case leafop: {
        if (t->op != ops::arrayref) trees::illegal_operator(t);
        param* p = ctx.params ? ctx.params->at(t->index) : nullptr;
        if (!p) Thrower::node_error(t, "Index out of range");
        // An explicit element list takes precedence over the definition. Each element is a scalar
        // tree evaluated at the current point, so the values are computed afresh on each call.
        if (p->elements.count > 0) {
            int n = p->elements.count;
            out.resize(n);
            for (int i = 1; i <= n; ++i) out[i] = treeval::eval_scalar(ctx, p->elements[i]);
        } else {
            eval_array(ctx, out, p->definition);
        }
        break;
    }
    case unop: eval_unary(ctx, out, t); break;
    case binop: eval_binary(ctx, out, t); break;
    case weirdop: branch(ctx, out, t, eval_array); break;
    default: trees::illegal_operator(t);
    }
    return Array;
}

// Dispatches on the classes of the operands: matrix by array, number or nothing before an array,
// array with a matrix, and last an array with an array or a number.
void eval_binary(evalcontext& ctx, dvector& out, tree* t) {
    tree* l = t->operand(1);
    tree* r = t->operand(2);
    int lc = value_class(l), rc = value_class(r);
    if (lc == Matrix) {
        if (rc != Array) Thrower::node_error(r, "unimplemented");
        work_matrix m(ctx);
        work_vector v(ctx);
        mxeval::eval(ctx, m.m, l);
        eval_array(ctx, v.v, r);
        // The array is taken as a column: a 2 x 3 matrix needs 3 elements and gives 2. Both
        // operands are evaluated before these checks, so an error inside either of them is
        // reported first.
        if (m.m.cols() != v.v.count()) Thrower::node_error(r, "Array Length Mismatch");
        if (t->op != ops::mulmulop) Thrower::node_error(r, "Illegal ARRAY Operator");
        out.resize(m.m.rows());
        m.m.mv(out, v.v);
        return;
    }
    if (lc != Array) {
        // With no array on either side nothing is computed and out keeps its contents.
        if (rc != Array) return;
        if (lc != Scalar) {
            eval_array(ctx, out, r);
            return;
        }
        double s = treeval::eval_scalar(ctx, l);
        eval_array(ctx, out, r);
        // The number stays the first operand, so 10 - [1, 2] gives [9, 8].
        for (int i = 1; i <= out.count(); ++i) out[i] = pair_value(t, r, scalar_left, s, out[i]);
        return;
    }
    if (rc == Matrix) {
        if (t->op != ops::divdivop) Thrower::node_error(r, "Illegal ARRAY Operator");
        work_matrix m(ctx);
        mxeval::eval(ctx, m.m, r);
        if (m.m.rows() != m.m.cols()) Thrower::node_error(r, "Matrix must be square");
        // The right-hand side has its own vector because out receives the solution. For an array a
        // and a matrix M the result x satisfies M x = a.
        work_vector a(ctx);
        eval_array(ctx, a.v, l);
        if (a.v.count() != m.m.rows()) Thrower::node_error(r, "Array Length Mismatch");
        // The pivots have no scope guard like the vectors and matrices, so each path after the
        // solve has to return them by hand, the two rethrowing ones included.
        lvector& pivots = ctx.work_pivots.get_work(m.m.rows());
        out.resize(a.v.count());
        bool singular = false;
        try {
            dmatrix::lu_solve(m.m, out, a.v, pivots);
        } catch (const rt_exception& e) {
            // The solver's failure is recognised by its message text, so this string must match
            // the one it throws. Other errors pass on unchanged once the pivots are back.
            if (e.message != "Singular Matrix") {
                ctx.work_pivots.free_work(pivots);
                throw;
            }
            singular = true;
        } catch (...) {
            ctx.work_pivots.free_work(pivots);
            throw;
        }
        ctx.work_pivots.free_work(pivots);
        // Raised after the pivots are returned, and as a node error, so that the message points at
        // the matrix operand in the script.
        if (singular) Thrower::node_error(r, "Singular Matrix");
        return;
    }
    eval_array(ctx, out, l);
    apply_right(ctx, out, t);
}

int eval_unary(evalcontext& ctx, dvector& out, tree* t) {
    // Tested before the operand is evaluated, so a node of another class has no effect at all.
    if (t->value_class != Array) return 0;
    eval_array(ctx, out, t->operand(1));
    for (int i = 1; i <= out.count(); ++i) out[i] = elementwise(ctx, t, out[i], false);
    return Array;
}

int eval_array_at3(evalcontext& ctx, dvector& out, tree* t, double x, double y, double z) {
    QV_TRACE("matrixops::eval_array_at3");
    if (!ctx.point || !ctx.cell) Thrower::internal_error("matrixops::eval_array_at3: context has no point record");
    // The point is written into the context's own records and is not restored afterwards; later
    // evaluations with the same context see it until it is set again.
    ctx.point->x = x, ctx.point->y = y, ctx.point->z = z;
    ctx.cell->region = 0;
    return eval_array(ctx, out, t);
}

}  // namespace matrixops

namespace mxeval {

namespace {

// out op= the node's second operand, out holding the value of its first.
void apply_right(evalcontext& ctx, dmatrix& out, tree* t) {
    tree* r = t->operand(2);
    int rc = value_class(r);
    if (rc == Scalar) {
        double s = treeval::eval_scalar(ctx, r);
        // The matrix product and divdivop have no scalar form: with a number as second operand
        // they end in pair_value's illegal operator error.
        for (int i = 1; i <= out.rows(); ++i)
            for (int j = 1; j <= out.cols(); ++j) out(i, j) = pair_value(t, r, matrix_scalar, out(i, j), s);
        return;
    }
    if (rc != Matrix) return;
    work_matrix b(ctx);
    eval(ctx, b.m, r);
    if (t->op == ops::mulmulop) {
        if (out.cols() != b.m.rows()) Thrower::node_error(r, "Matrix Dimension Mismatch");
        // The product needs a matrix of its own, since out is still being read and its shape can
        // change: 2 x 3 by 3 x 4 gives 2 x 4.
        work_matrix c(ctx);
        dmatrix::mul(c.m, out, b.m);
        assign(out, c.m);
        return;
    }
    if (t->op == ops::divdivop) {
        // The second operand is inverted and stands on the left of the product, so its order must
        // equal the rows of out: a 3 x 2 matrix needs a 3 x 3 one here.
        if (b.m.rows() != b.m.cols() || b.m.rows() != out.rows()) Thrower::node_error(r, "Matrix Dimension Mismatch");
        dmatrixwork work;
        dmatrix::gaussj_invert(b.m, work);
        work_matrix c(ctx);
        dmatrix::mul(c.m, b.m, out);
        assign(out, c.m);
        return;
    }
    // What remains is elementwise, mulop included, so both shapes must be equal.
    if (out.rows() != b.m.rows() || out.cols() != b.m.cols()) Thrower::node_error(r, "Matrix Dimension Mismatch");
    for (int i = 1; i <= out.rows(); ++i)
        for (int j = 1; j <= out.cols(); ++j) out(i, j) = pair_value(t, r, matrix_pair, out(i, j), b.m(i, j));
}

// A sum chain of matrices, however long, in the recursion's order on a stack of its own.
void eval_chain(evalcontext& ctx, dmatrix& out, tree* t) {
    trees::walkstack<tree*> links;
    // Each link's first operand is a matrix too: marked so before the walk looks at it.
    auto link = [](tree* p) {
        if (!matrix_link(p)) return false;
        // The mark is written into the tree and stays there. It matches what eval_binary does to
        // its first operand, so a sum gets the same treatment by either path.
        if (p->operand(1)) p->operand(1)->value_class = Matrix;
        return true;
    };
    // The walk ends at the first node that is no matrix link, so this call does not come back into
    // the chain for the same node. The links then apply from the bottom up.
    eval(ctx, out, trees::sum_spine(t, links, link));
    while (!links.empty()) apply_right(ctx, out, links.pop());
}

}  // namespace

int eval(evalcontext& ctx, dmatrix& out, tree* t) {
    if (!t) return 0;
    // A number gives a 1 x 1 matrix here, not one spread over a larger shape; spreading is done by
    // the binary operators.
    if (t->value_class == Scalar) {
        out.Reshape(1, 1);
        out(1, 1) = treeval::eval_scalar(ctx, t);
        return 0;
    }
    if (t->value_class != Matrix || t->group > weirdop) trees::illegal_operator(t);
    if (matrix_link(t)) {
        eval_chain(ctx, out, t);
        return Matrix;
    }
    switch (t->group) {
    case leafop: {
        if (t->op != ops::matrixref) trees::illegal_operator(t);
        param* p = ctx.params ? ctx.params->at(t->index) : nullptr;
        if (!p) Thrower::node_error(t, "Index out of range");
        if (p->matrix.count > 0) {
            // The first row fixes the number of columns. Shorter rows are filled with zeros and
            // extra elements of longer ones are not evaluated: rows (1, 2, 3) and (4) give 4, 0, 0
            // in the second.
            int rows = p->matrix.count, cols = p->matrix[1].count;
            out.Reshape(rows, cols);
            for (int i = 1; i <= rows; ++i)
                for (int j = 1; j <= cols; ++j)
                    out(i, j) = j <= p->matrix[i].count ? treeval::eval_scalar(ctx, p->matrix[i][j]) : 0;
        } else {
            eval(ctx, out, p->definition);
        }
        break;
    }
    case unop: eval_unary(ctx, out, t); break;
    case binop: eval_binary(ctx, out, t); break;
    case weirdop: branch(ctx, out, t, eval); break;
    default: trees::illegal_operator(t);
    }
    return Matrix;
}

void eval_binary(evalcontext& ctx, dmatrix& out, tree* t) {
    tree* l = t->operand(1);
    // Has to be tested before the first operand is marked as a matrix below; a scalar leaf with
    // that mark would be refused as an illegal operator.
    if (scalar_first(t)) {
        tree* r = t->operand(2);
        double s = treeval::eval_scalar(ctx, l);
        eval(ctx, out, r);
        for (int i = 1; i <= out.rows(); ++i)
            for (int j = 1; j <= out.cols(); ++j) out(i, j) = pair_value(t, r, scalar_matrix, s, out(i, j));
        return;
    }
    if (l) l->value_class = Matrix;
    eval(ctx, out, l);
    apply_right(ctx, out, t);
}

void eval_unary(evalcontext& ctx, dmatrix& out, tree* t) {
    eval(ctx, out, t->operand(1));
    if (t->op == ops::transposop) {
        // Transposing changes the shape, 2 x 3 to 3 x 2, so the result is built apart from out and
        // copied back.
        work_matrix c(ctx);
        dmatrix::transpose(c.m, out);
        assign(out, c.m);
        return;
    }
    if (t->op == ops::invertop) {
        dmatrixwork work;
        // The inverse replaces out in place, and a false return is the sign of a singular matrix.
        if (!dmatrix::gaussj_invert(out, work)) Thrower::node_error(t, "Singular Matrix");
        return;
    }
    for (int i = 1; i <= out.rows(); ++i)
        for (int j = 1; j <= out.cols(); ++j) out(i, j) = elementwise(ctx, t, out(i, j), true);
}

int eval_at3(evalcontext& ctx, dmatrix& out, tree* t, double x, double y, double z) {
    QV_TRACE("mxeval::eval_at3");
    // Both records are checked before either is written, so a failure leaves the context as it
    // was.
    if (!ctx.point || !ctx.cell) Thrower::internal_error("mxeval::eval_at3: context has no point record");
    ctx.point->x = x, ctx.point->y = y, ctx.point->z = z;
    ctx.cell->region = 0;
    return eval(ctx, out, t);
}

}  // namespace mxeval
