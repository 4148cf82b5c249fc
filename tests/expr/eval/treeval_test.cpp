// Scalar evaluation: operators, special operators, function calls, leaves,
// unary functions, complex and vector values, and the error traps.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>

#include "expr/eval/celleval.h"
#include "expr/evalhelp.h"
#include "expr/records/identity.h"
#include "expr/records/params.h"
#include "numeric/functions/mathfunc.h"

using namespace ops;
using namespace testtrees;
using testeval::bench;

namespace {

const double pi = 3.14159265358979323846;
const double nan_v = std::numeric_limits<double>::quiet_NaN();

// The index carries the extra number some operators need, such as the power of intpower or the
// order of a Bessel function; others leave it at 0.
tree* un(int op, tree* a, int index = 0) { return trees::new_unary_index(a, op, index); }
tree* x() { return coord(1); }
// The node with a scalar value class (builders copy the first operand's class).
tree* sc(tree* t) {
    t->value_class = Scalar;
    return t;
}
tree* y() { return coord(2); }

struct Case {
    const char* what;
    // Trees are built by a function so that each exists only when its own case runs.
    std::function<tree*()> make;
    double value;
};

}  // namespace

TEST(Evaluate, OperatorValues) {
    // Several cases fix choices at the limits. 0/0 is 0, and log10 of 0 is -300 while log of 0 is
    // minus infinity. An acos argument just above 1 counts as 1. IF takes a NaN condition as true,
    // and comparisons with NaN are false except for <>. SWAGE at 0 gives the mean, (4 + 8) / 2 =
    // 6. The power 1e-160^-2 would be 1e320, beyond a double, and is held at 1e300.
    const Case cases[] = {
        {"2+3", [] { return add(num(2), num(3)); }, 5},
        {"x*y at (2,3)", [] { return mul(x(), y()); }, 6},
        {"0/0", [] { return op2(divop, num(0), num(0)); }, 0},
        {"7/2", [] { return op2(divop, num(7), num(2)); }, 3.5},
        {"mod", [] { return op2(modop, num(7), num(3)); }, 1},
        {"(-2)^3", [] { return op2(powerop, num(-2), num(3)); }, -8},
        {"0^0.5", [] { return op2(powerop, num(0), num(0.5)); }, 0},
        {"0^0", [] { return op2(powerop, num(0), num(0)); }, 1},
        {"2^0.5", [] { return op2(powerop, num(2), num(0.5)); }, std::sqrt(2.0)},
        {"atan2(-1,-1)", [] { return op2(atan2op, num(-1), num(-1)); }, 5 * pi / 4},
        {"min", [] { return op2(minop, num(1), num(2)); }, 1},
        {"max", [] { return op2(maxop, num(1), num(2)); }, 2},
        {"uramp(0.5,-0.5)", [] { return op2(urampf, num(0.5), num(-0.5)); }, 0.5},
        {"uramp(-0.1,3)", [] { return op2(urampf, num(-0.1), num(3)); }, 0},
        {"upulse low", [] { return op2(upulsef, num(-0.02), num(-1.02)); }, 0},
        {"upulse edge", [] { return op2(upulsef, num(0.005), num(-0.995)); }, half_erfc(-2)},
        {"1<2", [] { return op2(ltnop, num(1), num(2)); }, 1},
        {"NaN<2", [] { return op2(ltnop, num(nan_v), num(2)); }, 0},
        {"NaN=NaN", [] { return op2(equop, num(nan_v), num(nan_v)); }, 0},
        {"NaN<>1", [] { return op2(neqop, num(nan_v), num(1)); }, 1},
        {"2<=2", [] { return op2(leqop, num(2), num(2)); }, 1},
        {"or", [] { return op2(logor, num(0), num(1)); }, 1},
        {"and", [] { return op2(logand, num(1), num(0)); }, 0},
        {"gammai(2,1)", [] { return op2(gammai, num(2), num(1)); }, 2 * std::exp(-1.0)},
        {"IF NaN", [] { return op3(ifthen, num(1), num(2), num(nan_v)); }, 1},
        {"IF 0", [] { return op3(ifthen, num(1), num(2), num(0)); }, 2},
        {"SWAGE -0.5", [] { return op3(swageif, num(4), num(8), num(-0.5)); }, 4},
        {"SWAGE 0.5", [] { return op3(swageif, num(4), num(8), num(0.5)); }, 8},
        {"SWAGE 0", [] { return op3(rampif, num(4), num(8), num(0)); }, 6},
        {"sqrt 4", [] { return un(ops::sqrt, num(4)); }, 2},
        {"acos 1.000005", [] { return un(acosop, num(1.000005)); }, 0},
        {"exp -800", [] { return un(expop, num(-800)); }, 0},
        {"log10 0", [] { return un(log10op, num(0)); }, -300},
        {"log10 1000", [] { return un(log10op, num(1000)); }, 3},
        {"log 0", [] { return un(logop, num(0)); }, -std::numeric_limits<double>::infinity()},
        {"sign 0", [] { return un(signop, num(0)); }, 1},
        {"ustep 0", [] { return un(ustepf, num(0)); }, 1},
        {"ustep -1e-300", [] { return un(ustepf, num(-1e-300)); }, 0},
        {"intpower -2", [] { return un(intpower, num(1e-160), -2); }, 1e300},
        {"intpower 3", [] { return un(intpower, num(-2), 3); }, -8},
        {"fuzz0 0.5", [] { return un(fuzzop, num(0.5), 0); }, 0.5},
        {"fuzz0 0.7", [] { return un(fuzzop, num(0.7), 0); }, 0.5},
        {"fuzz1 0", [] { return un(fuzzop, num(0), 1); }, 0},
        {"gamma 5", [] { return un(ops::gamma, num(5)); }, 24},
        {"erf 0.5", [] { return un(erfop, num(0.5)); }, std::erf(0.5)},
        {"1/4", [] { return un(recipop, num(4)); }, 0.25},
        {"-3", [] { return un(negateop, num(3)); }, -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bench b;
        // All cases are evaluated at x = 2 and y = 3, which matters only to those with coordinates
        // in them.
        double v = b.at(c.make(), 2, 3);
        // An infinite result is compared directly, because the difference of two equal infinities
        // is NaN and would fail a tolerance. Other results get 2e-7, scaled up for sizes above 1;
        // for 24 that is 4.8e-6.
        if (std::isinf(c.value)) EXPECT_EQ(v, c.value);
        else EXPECT_NEAR(v, c.value, 2e-7 * std::max(1.0, std::fabs(c.value)));
    }
}

TEST(Evaluate, ErrorTraps) {
    struct ErrCase {
        const char* what;
        std::function<tree*()> make;
        const char* message;
    };
    // Some cases lie just beyond a limit that OperatorValues stays within: acos accepts 1.000005
    // but not 1.0001. The largest EXP argument, 690.776, is the natural logarithm of 1e300.
    const ErrCase cases[] = {
        {"(-8)^(1/3)", [] { return op2(powerop, num(-8), num(1.0 / 3)); },
         "Fractional Power(0.333333)\nof Negative Number(-8)"},
        {"0^-1", [] { return op2(powerop, num(0), num(-1)); }, "Negative Power of Zero"},
        {"acos 1.0001", [] { return un(acosop, num(1.0001)); }, "ACOS Argument Out of Range"},
        {"asin -2", [] { return un(asinop, num(-2)); }, "ASIN Argument Out of Range"},
        {"exp 700", [] { return un(expop, num(700)); }, "Argument of EXP is too large(700)\nMaximum allowed is 690.776"},
        {"log10 -1", [] { return un(log10op, num(-1)); }, "Log10 of negative number (-1)"},
        {"log -1", [] { return un(logop, num(-1)); }, "Log of negative number (-1)"},
        {"1/0", [] { return un(recipop, num(0)); }, "Reciprocal of Zero"},
        {"gamma 0", [] { return un(ops::gamma, num(0)); }, "Illegal Function Argument"},
        {"expint 0", [] { return un(expint, num(0), 1); }, "Illegal Function Argument"},
        {"gammai(0,1)", [] { return op2(gammai, num(0), num(1)); }, "Illegal Function Argument"},
        {"deriv", [] { return un(deriv, x()); }, "Expression Evaluator has encountered\nan ILLEGAL OPERATOR ("},
        {"subref unset", [] { return trees::make_node(subref, 5); }, "Index out of range"},
        {"field without cell", [] { return var("u", 1); },
         "A Scalar Evaluation has encountered\na Field value with no Location Specified"},
        {"sumvar beyond", [] { return trees::make_node(sumvar, 3); }, "Invalid FIT Reference(3)."},
        {"eigvec mode 0", [] {
             tree* t = trees::make_node(eigvec, 1);
             return t;
         }, "the Evaluator has referenced an Eigenfunction\nbut no mode number has been specified."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bench b;
        // A reference that needs a location fails first when there is no cell. Giving this case a
        // cell lets the evaluation get as far as the check on the mode number.
        if (std::string(c.what) == "eigvec mode 0") b.cell.cell = 1;
        std::string m = b.error(c.make());
        // Only the start of the message is compared, as some texts go on with details, such as the
        // operator after the opening bracket.
        EXPECT_EQ(m.substr(0, std::string(c.message).size()), c.message);
    }
}

TEST(Evaluate, DivisionGuardAndStatus) {
    bench b;
    EXPECT_EQ(b.at(op2(divop, num(0), num(0))), 0);
    EXPECT_EQ(b.ctx.status, 0);
    // A divisor as small as 1e-310 is treated like zero: the quotient becomes the numerator times
    // a fixed large factor, and bit 1 of the status records it.
    double v = b.at(op2(divop, num(2), num(1e-310)));
    // The factor is a float widened to double. Writing 1e37 as a double would miss the result by
    // more than the tolerance of 1e25.
    EXPECT_NEAR(v, 2 * double(1e37f), 1e25);
    EXPECT_EQ(b.ctx.status & 1, 1);
    // The numerator keeps its sign and size, so -2 / 0 gives -2 times the factor.
    EXPECT_NEAR(b.at(op2(divop, num(-2), num(0))), -2 * double(1e37f), 1e25);
    // With divtrap set the same division raises an error instead of giving the large value.
    b.problem.divtrap = 1;
    EXPECT_EQ(b.error(op2(divop, num(-2), num(0))), "Divide by Zero");
    // A new bench starts with a clear status, so the bit seen below comes from the square root
    // alone.
    bench s;
    // The root of a negative number is the root of its size with a minus sign, and the status gets
    // 2 where a guarded division sets 1.
    EXPECT_EQ(s.at(un(ops::sqrt, num(-4))), -2);
    EXPECT_EQ(s.ctx.status, 2);
}

TEST(Evaluate, BranchHistory) {
    // One bench serves the whole test, because the history has to build up over separate
    // evaluations.
    bench b;
    b.at(op2(minop, num(1), num(1)));
    // Each choice doubles the history and adds one bit, which is 0 if the first value is taken and
    // 1 if the second is. A tie counts as the second, so min(1, 1) gives 1.
    EXPECT_EQ(b.ctx.history, 1u);
    b.at(op2(minop, num(1), num(2)));
    // min(1, 2) takes the first value and adds a 0 bit: 2 * 1 + 0 = 2.
    EXPECT_EQ(b.ctx.history, 2u);
    b.at(op2(maxop, num(1), num(1)));
    // The tie in max adds a 1 bit: 2 * 2 + 1 = 5.
    EXPECT_EQ(b.ctx.history, 5u);
    b.at(op3(ifthen, num(1), num(2), num(0)));
    // A false IF takes its second value and adds a 1 bit: 2 * 5 + 1 = 11.
    EXPECT_EQ(b.ctx.history, 11u);
}

TEST(Evaluate, SumAndSubexpressions) {
    bench b;
    // SUM(i, 1, 3, i) = 6; SUM from 3 to 1 evaluates nothing.
    auto sum = [](double lo, double hi, tree* body) {
        tree* t = op3(sumop, num(lo), num(hi), body);
        // The index ties the SUM to its variable: a sumvar node with the same number 2 in the body
        // reads the running value.
        t->index = 2;
        return t;
    };
    EXPECT_EQ(b.at(sum(1, 3, trees::make_node(sumvar, 2))), 6);
    // The body would raise "Reciprocal of Zero" if it were evaluated even once, so a result of 0
    // shows that it was skipped.
    EXPECT_EQ(b.at(sum(3, 1, un(recipop, num(0)))), 0);
    // subdef(x*x) + subref = 2 x^2 at x = 3.
    tree* d = op1(subdef, mul(x(), x()));
    d->index = 1;
    tree* r = trees::make_node(subref, 1);
    // The reference points to the definition itself and not to a copy, so d occurs in the tree
    // twice.
    r->operand(1) = d;
    // The definition is the first operand of the sum and is evaluated first, which stores 3 * 3 =
    // 9 for the reference to read: 9 + 9 = 18.
    EXPECT_EQ(b.at(add(d, r), 3), 18);
}

namespace {

// A parameter table with one function whose body is given.
struct functions {
    paramtable table;
    // All functions defined here share this one identity. Calls find them by parameter number, not
    // by name.
    identity id{"f", 1};
    // The body is built before its number is known, so its argument leaves must already hold the
    // number new_param is going to give. The tests check that guess with ASSERT_EQ.
    int define(tree* body) {
        int n = table.new_param(&id);
        params::define_param(table, n, 0, 0, testeval::placed(body));
        return n;
    }
};

// Builds a call with one argument. The second link of the chain is null, which ends the list, and
// the arity is set to 2 by hand all the same.
tree* call(int fn, tree* arg) {
    tree* chain = op2(argchain, arg, nullptr);
    chain->arity = 2;
    tree* t = op1(function, chain);
    t->index = fn;
    return t;
}

// Function and argument number are packed into one index: argument 1 of function 2 is 2 * 16 + 1 =
// 33. k must stay below 16 or it would run into the function number.
tree* arg(int fn, int k) { return trees::make_node(fargop, fn * 16 + k); }

}  // namespace

TEST(Evaluate, FunctionCalls) {
    functions f;
    // f(a) = a * a + 1
    int sq = f.define(add(mul(arg(1, 1), arg(1, 1)), num(1)));
    // The body refers to function 1 through arg(1, 1), so another number would make the results
    // below meaningless.
    ASSERT_EQ(sq, 1);
    // g(a) = IF a > 0 THEN g(a - 1) + a ELSE 0, so g(n) = n (n + 1) / 2.
    int g = f.define(op3(ifthen, add(call(2, op2(subop, arg(2, 1), num(1))), arg(2, 1)), num(0),
                         op2(gtrop, arg(2, 1), num(0))));
    ASSERT_EQ(g, 2);
    bench b;
    // Calls carry only a function number, so the context needs the table before the first one is
    // evaluated.
    b.ctx.params = &f.table;
    EXPECT_EQ(b.at(call(sq, num(3))), 10);
    // f(f(2)) reads the outer frame in the argument.
    EXPECT_EQ(b.at(call(sq, call(sq, num(2)))), 26);
    // Nine recursive levels below the first call are allowed; the eleventh call is not.
    EXPECT_EQ(b.at(call(g, num(9))), 45);
    // Each finished call must take its frame away again, so none is left once the outermost has
    // returned.
    EXPECT_EQ(b.ctx.frames.count(), 0);
    EXPECT_EQ(b.error(call(g, num(10))), "Recursive Evaluation");
    // After the error both stacks are emptied by hand, so that the next evaluation starts outside
    // every function.
    b.ctx.frames.Resize(0);
    b.ctx.function_stack.set_count(0);
    // An argument leaf outside its function.
    EXPECT_NE(b.error(arg(1, 1)).find("Illegal Argument Reference"), std::string::npos);
}

TEST(Evaluate, LeavesOfTheRun) {
    bench b;
    dvector2 sol(1);
    sol[1].create(1);
    sol[1][1] = 7.5;
    // The flag marks variable 1 as global, so its value is read directly from the solution, here
    // sol[1][1].
    b.problem.global_flags = {1};
    b.problem.solution = &sol;
    // A deltat leaf with index 1 is the distance between these two levels, 3 - 2.5 = 0.5. Index 0
    // gives the current timestep instead.
    b.problem.time_levels[0] = 3;
    b.problem.time_levels[1] = 2.5;
    b.problem.timestep = 0.25;
    b.problem.stage = 3;
    // The mode selects the eigenvalue as well: with mode 2 the lambda leaf reads eigenvalues[2],
    // which is 11.
    b.problem.mode = 2;
    b.problem.eigenvalues.create(2);
    b.problem.eigenvalues[2] = 11;
    // The problem is filled in before the context is bound to it, and the cell and the point are
    // attached afterwards. Keep this order when a new leaf is added.
    treeval::bind_context(b.ctx, &b.problem, nullptr);
    b.ctx.cell = &b.cell;
    b.ctx.point = &b.point;
    EXPECT_EQ(b.at(var("u", 1)), 7.5);  // a global variable needs no cell
    EXPECT_EQ(b.at(trees::make_node(deltat, 0)), 0.25);
    EXPECT_EQ(b.at(trees::make_node(deltat, 1)), 0.5);
    // No time level was set for index 5, and the leaf gives 0 instead of an error.
    EXPECT_EQ(b.at(trees::make_node(deltat, 5)), 0);
    EXPECT_EQ(b.at(trees::make_node(stageval)), 3);
    EXPECT_EQ(b.at(trees::make_node(lambda)), 11);
    EXPECT_EQ(b.at(trees::make_node(mode)), 2);
    EXPECT_EQ(b.error(trees::make_node(minspot, 1)), "Invalid GLOBAL Reference.");
}

TEST(Evaluate, RandomIsPerContextAndRepeatable) {
    bench a, b;
    double s = 0;
    for (int i = 0; i < 20; ++i) {
        double u = a.at(un(randomf, num(2)));
        // Both contexts draw in turn and must agree at each step. With a generator shared between
        // them, b would receive the number after the one a has just drawn.
        EXPECT_EQ(u, b.at(un(randomf, num(2))));
        // The argument scales the range, so RANDOM(2) lies from 0 up to but not including 2.
        EXPECT_GE(u, 0);
        EXPECT_LT(u, 2);
        s += u;
    }
    // Twenty zeros would pass all the checks in the loop; the sum rules them out.
    EXPECT_GT(s, 0);
}

TEST(Functions, AgainstStandardLibrary) {
    struct F {
        int op;
        int n;
        // The reference functions are wrapped in lambdas because the standard ones are overloaded
        // or take the order as an extra argument.
        double (*ref)(double);
        double lo, hi, tol;
    };
    const F fs[] = {
        {sinop, 0, [](double v) { return std::sin(v); }, -5, 5, 1e-15},
        {tanhop, 0, [](double v) { return std::tanh(v); }, -3, 3, 1e-15},
        {besjop, 0, [](double v) { return std::cyl_bessel_j(0.0, v); }, 0.1, 20, 1e-7},
        {besjop, 1, [](double v) { return std::cyl_bessel_j(1.0, v); }, 0.1, 20, 1e-7},
        {besjop, 3, [](double v) { return std::cyl_bessel_j(3.0, v); }, 0.5, 20, 1e-6},
        {besyop, 0, [](double v) { return std::cyl_neumann(0.0, v); }, 0.5, 20, 1e-7},
        {besiop, 2, [](double v) { return std::cyl_bessel_i(2.0, v); }, 0.1, 5, 1e-6},
        {beskop, 1, [](double v) { return std::cyl_bessel_k(1.0, v); }, 0.1, 5, 1e-6},
        {erfcop, 0, [](double v) { return std::erfc(v); }, -2, 2, 2e-7},
        {ops::gamma, 0, [](double v) { return std::tgamma(v); }, 0.2, 6, 1e-9},
        {eifun, 0, [](double v) { return std::expint(v); }, 0.1, 5, 1e-6},
    };
    for (const auto& f : fs) {
        SCOPED_TRACE(op_row(f.op).short_name);
        for (int i = 0; i <= 10; ++i) {
            // Eleven evenly spaced points include both ends of the range; for sin they are -5, -4
            // and so on up to 5.
            double v = f.lo + (f.hi - f.lo) * i / 10;
            bench b;
            double got = b.at(un(f.op, num(v), f.n));
            // The tolerance is absolute for values up to 1 and relative above that, which allows
            // for functions that grow large within the range, such as gamma.
            EXPECT_NEAR(got, f.ref(v), f.tol * std::max(1.0, std::fabs(f.ref(v)))) << v;
        }
    }
}

namespace {

// The class must be set by hand, since the first operand is a plain number and its class would be
// copied.
tree* cplx(double re, double im) {
    tree* t = op2(complexval, num(re), num(im));
    t->value_class = Complex;
    return t;
}

// Marks the result as complex even when the first operand is a scalar, as in 2 - (1 + i).
tree* cop(int op, tree* a, tree* b) {
    tree* t = op2(op, a, b);
    t->value_class = Complex;
    return t;
}

// Evaluates in a bench of its own and destroys the tree, so a tree may be passed in only once.
std::complex<double> cval(tree* t) {
    bench b;
    double z[2];
    treeval::eval_complex_root(b.ctx, z, t);
    trees::destruct_tree(&t);
    return {z[0], z[1]};
}

}  // namespace

TEST(Complex, AgainstStdComplex) {
    using C = std::complex<double>;
    const C z1(1, 2), z2(3, 4);
    auto near = [](C a, C b) { return std::abs(a - b) < 1e-14; };
    EXPECT_TRUE(near(cval(cop(mulop, cplx(1, 2), cplx(3, 4))), z1 * z2));
    EXPECT_TRUE(near(cval(cop(divop, cplx(1, 2), cplx(3, 4))), z1 / z2));
    EXPECT_TRUE(near(cval(cop(subop, num(2), cplx(1, 1))), 2.0 - C(1, 1)));
    EXPECT_TRUE(near(cval(cop(divop, num(2), cplx(3, 4))), 2.0 / z2));
    EXPECT_TRUE(near(cval(cop(addop, cplx(3, 4), num(2))), z2 + 2.0));
    tree* e = op1(cexpf, cplx(0.5, 1.2));
    e->value_class = Complex;
    EXPECT_TRUE(near(cval(e), std::exp(C(0.5, 1.2))));
    tree* c = op1(conjg, cplx(1, 2));
    c->value_class = Complex;
    EXPECT_TRUE(near(cval(c), std::conj(z1)));
    // Scalar results of complex values.
    bench b;
    // The operand is complex but its length is a scalar, so sc corrects the copied class: |3 + 4i|
    // = 5.
    EXPECT_NEAR(b.at(sc(op1(clength, cplx(3, 4)))), 5, 1e-15);
    // The argument follows std::arg and gives -3 pi / 4 here, whereas the atan2 operator gives 5
    // pi / 4 for the same signs.
    EXPECT_NEAR(b.at(sc(op1(cargf, cplx(-1, -1)))), std::arg(C(-1, -1)), 1e-15);
    EXPECT_EQ(b.at(sc(op1(imagpart, cplx(3, 4)))), 4);
    // A chain of a million complex sums and differences, evaluated without deep recursion.
    const int n = 1000000;
    tree* chain = cplx(1, 2);
    for (int i = 2; i <= n; ++i) chain = cop(i % 2 ? subop : addop, chain, cplx(1, 2));
    EXPECT_EQ(cval(chain), C(2, 4));  // z + z - z + z - ... + z: one z more added than taken away
}

namespace {

// The third component is filled with a zero when it is left out, so a vector has three operands in
// two dimensions as well.
tree* vec(tree* a, tree* b, tree* c = nullptr) {
    tree* t = trees::make_node(vector);
    t->operand(1) = a;
    t->operand(2) = b;
    t->operand(3) = c ? c : num(0);
    t->value_class = Vector;
    return t;
}

}  // namespace

TEST(Vectors, ScalarResultsByDimension) {
    bench b2(2);
    // In two dimensions only the z part of a cross product can differ from zero, so it counts as a
    // scalar: 1 * 1 - 0 * 0 = 1.
    EXPECT_EQ(b2.at(sc(op2(vcross, vec(num(1), num(0)), vec(num(0), num(1))))), 1);
    EXPECT_EQ(b2.at(sc(op2(vdot, vec(num(1), num(2)), vec(num(3), num(4))))), 11);
    EXPECT_EQ(b2.at(sc(op1(vlength, vec(num(3), num(4))))), 5);
    EXPECT_EQ(b2.at(sc(op1(vycomp, vec(num(3), num(4))))), 4);
    // In two dimensions a vector in a scalar place gives its z part.
    EXPECT_EQ(b2.at(vec(num(1), num(2), num(9))), 9);
    bench b3(3);
    // In three dimensions the same product is a vector and has no scalar value, so the evaluator
    // rejects the operator.
    EXPECT_NE(b3.error(sc(op2(vcross, vec(num(1), num(0)), vec(num(0), num(1))))).find("ILLEGAL OPERATOR"),
              std::string::npos);
    EXPECT_EQ(b3.error(vec(num(1), num(2), num(9))), "A Scalar Value is required.");
    // TANGENTIAL on a side with normal (0, 0, 1) and no tangent: |V - (V.n)n|.
    b3.point.side = 1;
    // Side 1 uses side_vectors[0], and the normal is that vector reversed and scaled to length 1,
    // so -1 here gives a normal of +1 in z.
    b3.point.side_vectors[0][2] = -1;
    // Taking the normal part away from (3, 4, 5) leaves (3, 4, 0), whose length is 5.
    EXPECT_EQ(b3.at(sc(op1(vtcomp, vec(num(3), num(4), num(5))))), 5);
    // Vector values: scalar times vector, sum.
    double v[3];
    tree* t = op2(addop, op2(mulop, num(2), vec(num(1), num(2), num(3))), vec(num(1), num(1), num(1)));
    t->value_class = Vector;
    // The product 2 * V starts with a scalar, so its class needs correcting too, not only that of
    // the sum above it.
    t->operand(1)->value_class = Vector;
    // Component by component this is 2 * (1, 2, 3) + (1, 1, 1) = (3, 5, 7).
    EXPECT_EQ(treeval::eval_vector_root(b3.ctx, v, t), 1);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[2], 7);
    trees::destruct_tree(&t);
    // A sum of a million vectors, evaluated without deep recursion.
    const int n = 1000000;
    t = vec(num(1), num(2), num(3));
    for (int i = 2; i <= n; ++i) {
        t = op2(addop, t, vec(num(1), num(2), num(3)));
        t->value_class = Vector;
    }
    EXPECT_EQ(treeval::eval_vector_root(b3.ctx, v, t), 1);
    // The sums are whole numbers well within the exact range of a double, so they can be compared
    // for equality.
    EXPECT_EQ(v[0], n);
    EXPECT_EQ(v[1], 2.0 * n);
    EXPECT_EQ(v[2], 3.0 * n);
    trees::destruct_tree(&t);
}

TEST(Vectors, NormalsAndTangents) {
    localize p;
    mxeval::set_normal(p, 3, 0, 4);
    // The vector (3, 0, 4) has length 5, so its last component becomes 4 / 5 = 0.8.
    EXPECT_DOUBLE_EQ(p.normal[2], 0.8);
    double d[3] = {0, 0, 0};
    // A zero direction cannot be scaled to length 1. The tangent is then zero but still marked as
    // valid, so callers cannot take the mark as proof of a direction.
    mxeval::set_tangent(p, d);
    EXPECT_EQ(p.tangent_valid, 1);
    EXPECT_EQ(p.tangent[0], 0);
    localize q;
    q.side = 0;
    // Side 0 means that the point lies on no side, so there is no normal to set.
    EXPECT_FALSE(mxeval::side_normal(q));
    q.side = 2;
    // Side 2 reads side_vectors[1]. The vector -2 is reversed and scaled, which gives 1.
    q.side_vectors[1][0] = -2;
    EXPECT_TRUE(mxeval::side_normal(q));
    EXPECT_EQ(q.normal[0], 1);
}

// The cell evaluators meet a sum of a million terms (basis arrays, side
// values, Jacobian matrices): formed link by link in the order written,
// without deep recursion.  One-element arrays stand for the basis here.
TEST(Evaluate, CellArraysOfALongSum) {
    const int n = 1000000;
    bench b;
    // The running total below starts from the same 0.3 and adds it again for each x, so the two
    // numbers must be changed together.
    b.point.x = 0.3;
    // x - 2 + x - 2 + ... : the terms in the order written.
    tree* t = coord(1);
    double want = 0.3;
    for (int i = 2; i <= n; ++i) {
        bool minus = i % 2 == 0;
        t = op2(minus ? subop : addop, t, minus ? num(2) : coord(1));
        // The expected sum is formed in the order of the links, so it rounds in the same way and
        // can be compared exactly. Grouping the terms differently could change the last digits.
        want = minus ? want - 2 : want + 0.3;
    }
    dvector out;
    treeval::eval_basis(b.ctx, out, t);
    ASSERT_EQ(out.count(), 1);
    EXPECT_EQ(out[1], want);
    trees::destruct_tree(&t);
    // Sums of constants as side values and as Jacobian matrices.
    tree* s = num(1);
    for (int i = 2; i <= n; ++i) s = op2(i % 2 ? subop : addop, s, num(0.5));
    double side = 1;
    for (int i = 2; i <= n; ++i) side = i % 2 ? side - 0.5 : side + 0.5;
    // The total swings between 1.5 and 1 and ends on an addition, since n is even, so the side
    // value is 1.5. The tree stays whole for the Jacobian call that follows.
    EXPECT_EQ(treeval::eval_side_scalar(b.ctx, s), side);
    dmatrix m;
    treeval::eval_jacobian_matrix(b.ctx, m, s);
    // A sum of constants becomes a matrix of one element. The assertion stops the test before an
    // element is read from a matrix with no rows.
    ASSERT_EQ(m.rows(), 1);
    EXPECT_EQ(m(1, 1), side);
    trees::destruct_tree(&s);
}
