// Tests of symbolic differentiation: derivative trees against central
// differences over a corpus that covers the rules, Jacobians by variables,
// the recording of derivatives on leaves and the table chain rule.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "base/runtime/rtexception.h"
#include "expr/records/problembase.h"
#include "expr/evalhelp.h"
#include "expr/exprparse.h"
#include "expr/records/params.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treedif.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/symbolic/treeterms.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treecse.h"

namespace {

using testparse::parse;

// The fixture holds the modifier, bound to a three-dimensional problem, and the bench that
// evaluates trees at a point. The tests share one ownership rule: differ takes the tree it is
// given and returns its replacement, and value consumes the tree it evaluates. A tree needed again
// is therefore passed as a copy, and what remains at the end is destructed by the test.
struct Dif : ::testing::Test {
    problem_base problem;
    modifier m;
    testeval::bench b{3};
    void SetUp() override {
        problem.dimension = 3;
        m.setup(&problem, 0, 0);
    }
    // The value classes are set before the bench runs, because differentiation builds nodes that
    // have not been classified yet.
    double value(tree* t, double x, double y, double z) {
        treeclas::classify_value(m, t, 0);
        return b.at(t, x, y, z);
    }
    // Returns the message of the error that differ raises, or an empty string when the
    // differentiation succeeds. The tree is handed over either way, so a caller must not use it
    // afterwards.
    std::string error(tree* t, int dir) {
        try {
            t = treedif::differ(m, t, dir);
        } catch (const rt_exception& e) {
            return e.message;
        }
        trees::destruct_tree(&t);
        return "";
    }
};

TEST_F(Dif, CoordinateDerivativesMatchCentralDifferences) {
    const char* corpus[] = {
        "sq(x*y)", "ipow(x+y,3)", "ipow(x,5)", "ipow(x,-3)", "sqrt(x+y)", "abs(x-y)", "asin(x/3)", "acos(y/3)",
        "atan(x*y)", "bes(0,x)", "bes(2,x+y)", "besi(1,x)", "cos(x*y)", "cosh(x)", "sin(x+z)", "sinh(y*z)",
        "tan(x/2)", "tanh(x-y)", "exp(x*y)", "ln(x+y)", "log10(x*y)", "recip(x+y)", "erf(x-y)", "erfc(x)",
        "x*y/z", "mod(x*y,7)", "x^y", "x^2.5", "2^(x*y)", "atan2(x, y)", "min(x,y*2)", "max(x,y*2)",
        "uramp(x, y-3)", "swage((x-y)/5, x*y, sin(z))", "if(lt(x,y), x*y, x+y)", "fuzz(0, x/4)", "fuzz(1, x)",
        "vlen([x,y,z*x])", "vlen2([x*y, z])", "dot([x,y,z],[y,z,x])", "xcomp(cross([x,y,z],[y,1,x]))",
        "re(cx(x*y, z))", "re(clog(cx(x,y)))", "im(clog(cx(x,y)))", "re(cexp(cx(x,y)))", "im(cexp(cx(x*y,z)))",
        "re(conj(cx(x,y*z)))", "dx(x*x*y) + dy(sin(x*y))", "-(x*y) + ipow(x,0)*y + ipow(z,1)", "ustep(x)*y + sign(x)*x"};
    std::mt19937 gen(11);
    // The range keeps the corpus inside its domains and away from several jumps: x/3 stays below
    // 0.47 for asin, x*y stays below 1.96 and so far from the wrap of mod(x*y,7), and the divisors
    // and logarithm arguments stay positive. The fixed seed repeats the same points from run to
    // run.
    std::uniform_real_distribution<double> c(0.3, 1.4);
    const double h = 1e-5;
    for (const char* text : corpus) {
        SCOPED_TRACE(text);
        // values from the simplified tree; derivatives of the tree as written
        tree* f = treedif::differ_tree(m, treesimp::simplify(m, parse(text)));
        tree* raw = parse(text);
        for (int k = 0; k < 3; ++k) {
            double p[3] = {c(gen), c(gen), c(gen)};
            for (int dir = 1; dir <= 3; ++dir) {
                tree* df = treedif::differ(m, trees::copy_tree(raw), dir);
                ASSERT_EQ(trees::audit(df), "");
                double got = value(df, p[0], p[1], p[2]);
                double q[3] = {p[0], p[1], p[2]}, r[3] = {p[0], p[1], p[2]};
                // Directions count from 1 and the arrays from 0: direction 2 moves q[1] and r[1],
                // which is y alone. The step 1e-5 gives a truncation error near 1e-10 and a
                // rounding error near 1e-11, both far below the tolerance.
                q[dir - 1] += h;
                r[dir - 1] -= h;
                double want = (value(trees::copy_tree(f), q[0], q[1], q[2]) -
                               value(trees::copy_tree(f), r[0], r[1], r[2])) / (2 * h);
                // The tolerance is absolute near zero and relative for large slopes: 1e-5 when
                // want is 0, about 1e-3 when want is 100.
                EXPECT_NEAR(got, want, 1e-5 * (1 + std::fabs(want))) << "direction " << dir;
            }
        }
        trees::destruct_tree(&f);
        trees::destruct_tree(&raw);
    }
}

// Random trees reach combinations of rules that the written corpus does not list. Many of them
// have no usable value at the chosen point, so such cases are skipped and the number of real
// comparisons is checked at the end.
TEST_F(Dif, RandomTreesMatchCentralDifferences) {
    std::mt19937 gen(99);
    const double h = 1e-6, p[3] = {0.41, 1.13, 0.77};
    int compared = 0;
    for (int n = 0; n < 300; ++n) {
        tree* f = testparse::random_tree(gen, 3);
        // Classified once, before the copies are taken: the copies of f go straight to the bench,
        // while the derivative goes through value because its nodes are new.
        treeclas::classify_value(m, f, 0);
        for (int dir = 1; dir <= 3; ++dir) {
            double q[3] = {p[0], p[1], p[2]}, r[3] = {p[0], p[1], p[2]};
            q[dir - 1] += h;
            r[dir - 1] -= h;
            double want, got;
            try {
                want = (b.at(trees::copy_tree(f), q[0], q[1], q[2]) - b.at(trees::copy_tree(f), r[0], r[1], r[2])) /
                       (2 * h);
                got = value(treedif::differ(m, trees::copy_tree(f), dir), p[0], p[1], p[2]);
            } catch (const rt_exception&) {
                continue;  // outside the evaluator's domain at these points
            }
            // Only the difference quotient decides about skipping. A derivative that comes out as
            // NaN or infinity beside a finite quotient reaches EXPECT_NEAR and fails there. Slopes
            // above 1e4 are left out because the quotient is a poor reference near a pole.
            if (!std::isfinite(want) || std::fabs(want) > 1e4) continue;
            EXPECT_NEAR(got, want, 1e-4 * (1 + std::fabs(want))) << "tree " << n << " direction " << dir;
            ++compared;
        }
        trees::destruct_tree(&f);
    }
    // There are at most 300 * 3 = 900 comparisons. The bound keeps the test from passing because
    // nearly everything was skipped.
    EXPECT_GT(compared, 500);
}

TEST_F(Dif, VariableDerivativesMatchCentralDifferences) {
    // The Jacobian by u with the basis function set to 1 is df/du.
    const char* corpus[] = {"sq(u)*x", "sin(u*x)", "u^2.5", "x^u", "exp(u)/(1+u)", "ln(u+x)*y", "atan2(u, x)",
                            "sqrt(u*u + x)", "max(u, x)", "u*u*u - 3*u*y"};
    const double h = 1e-5;
    for (const char* text : corpus) {
        SCOPED_TRACE(text);
        // A negative direction differentiates by a variable: -1 is variable 1, u. Where u is met,
        // the result carries a basis function node as a factor, and unit_basis replaces those
        // nodes by 1.
        tree* jac = treedif::differ(m, parse(text), -1);
        trees::unit_basis(jac);
        // Reading u as the coordinate z lets the bench supply its value, and a step in z is then a
        // step in u, since no text of the corpus uses z. For sq(u)*x at x = 0.7, u = 1.3, both
        // sides give 2 * 1.3 * 0.7 = 1.82.
        jac = treemods::substitute(m, jac, ops::varble, ops::zcoord, 0, nullptr);
        ASSERT_EQ(treemods::find_op(m, jac, ops::febasis), nullptr);
        tree* f = treemods::substitute(m, parse(text), ops::varble, ops::zcoord, 0, nullptr);
        // With u = 1.3 and x = 0.7, max(u, x) is far from its kink, and the bases of the powers
        // and the arguments of ln and sqrt are positive.
        double x = 0.7, y = 0.4, z = 1.3;
        double got = value(jac, x, y, z);
        double want = (value(trees::copy_tree(f), x, y, z + h) - value(trees::copy_tree(f), x, y, z - h)) / (2 * h);
        EXPECT_NEAR(got, want, 1e-5 * (1 + std::fabs(want)));
        trees::destruct_tree(&f);
    }
}

TEST_F(Dif, LeavesRecordTheirDerivatives) {
    // With one field variable, u varies in space and v does not. This decides the results below: u
    // by itself gives a basis function node, v by itself gives the plain constant 1, and v by x
    // gives 0.
    problem.field_count = 1;  // variable 2 is global
    tree* t = treedif::differ(m, parse("u"), -1);
    EXPECT_EQ(t->op, ops::febasis);
    EXPECT_EQ(t->index, 5);
    trees::destruct_tree(&t);
    t = treedif::differ(m, parse("u"), -2);
    EXPECT_TRUE(t->op == ops::realzero);
    trees::destruct_tree(&t);
    t = treedif::differ(m, parse("v"), -2);
    EXPECT_EQ(t->op, ops::realval);
    EXPECT_EQ(t->constant(), 1.0);
    trees::destruct_tree(&t);
    t = treedif::differ(m, parse("v"), 1);
    EXPECT_EQ(t->op, ops::realzero);
    trees::destruct_tree(&t);
    // Direction 4 is time. A global variable may still depend on it, so the leaf stays and the
    // direction is recorded in its first flag.
    t = treedif::differ(m, parse("v"), 4);
    EXPECT_EQ(t->op, ops::varble);
    EXPECT_EQ(t->flag(1), 4);
    trees::destruct_tree(&t);

    tree* dot = testtrees::var("u", 1);
    trees::set_op(dot, ops::vardot);
    // The time derivative of u, taken by u, is the basis function times a separate weight node,
    // not the basis function alone.
    t = treedif::differ(m, dot, -1);
    ASSERT_EQ(t->op, ops::mulop);
    EXPECT_EQ(t->operand(1)->op, ops::febasis);
    EXPECT_EQ(t->operand(2)->op, ops::dotwate);
    trees::destruct_tree(&t);

    // Mixed derivatives are recorded in one order whichever way they are taken.
    tree* a = treedif::differ(m, treedif::differ(m, parse("u"), 2), 1);
    tree* c = treedif::differ(m, treedif::differ(m, parse("u"), 1), 2);
    EXPECT_TRUE(trees::tree_equal(a, c));
    // The third derivative still fits on the leaf; the fourth, requested in the next line, is the
    // one refused.
    a = treedif::differ(m, a, 3);
    EXPECT_NE(error(a, 1).find("TOO MANY DERIVATIVES"), std::string::npos);
    trees::destruct_tree(&c);
    EXPECT_EQ(error(parse("curl([x,y])"), 1), "Can't Differentiate This Function");  // expanded first
}

// The derivative of f^g is f^g * (g' * ln f + g * f' / f). The logarithm belongs to the term with
// g', so it must be absent when the exponent does not depend on the direction: u^x by u has none,
// u^x by x has one. Otherwise a base that is zero or negative would meet a logarithm for no
// reason.
TEST_F(Dif, PowersTakeTheLogarithmOnlyWhenTheExponentMoves) {
    struct Case { const char* f; int dir; bool log; };
    const Case cases[] = {{"u^2.5", -1, false}, {"x^y", 2, true}, {"u^x", -1, false}, {"x^u", -1, true},
                          {"u^x", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        tree* d = treedif::differ(m, parse(c.f), c.dir);
        EXPECT_EQ(treemods::find_op(m, d, ops::logop) != nullptr, c.log);
        trees::destruct_tree(&d);
    }
}

// Describes table 1 as T(x, u): code 1 stands for x, code 5 for u, the same number the basis
// function of u carries as its index. Code 0 means that there is no such axis.
int axis_codes(const Tablevec*, int table, int k) { return table == 1 ? (k == 1 ? 1 : k == 2 ? 5 : 0) : 0; }

TEST_F(Dif, TablesFollowTheChainRule) {
    paramtable table;
    m.parameters = &table;
    // The axis function is set for the whole program, not for m, so the test must reset it at the
    // end. The pointer in m is cleared there as well, because the local table dies before the
    // fixture.
    params::set_table_axis(axis_codes);
    // d/dx T(x, u) = T_1 * 1 + T_2 * du/dx
    tree* t = trees::make_node(ops::tableval, 1);
    t = treedif::differ(m, t, 1);
    ASSERT_EQ(t->op, ops::addop);
    EXPECT_EQ(t->operand(1)->op, ops::tableval);
    // The factor dx/dx = 1 has been dropped, so the first term is the bare table leaf. Its flag
    // holds the number of the axis it was differentiated along, not a coordinate direction.
    EXPECT_EQ(t->operand(1)->flag(1), 1);
    ASSERT_EQ(t->operand(2)->op, ops::mulop);
    EXPECT_EQ(t->operand(2)->operand(1)->flag(1), 2);
    EXPECT_EQ(t->operand(2)->operand(2)->op, ops::varble);
    EXPECT_EQ(t->operand(2)->operand(2)->flag(1), 1);
    trees::destruct_tree(&t);
    // By the variable: only the second axis moves, its basis function the factor.
    t = treedif::differ(m, trees::make_node(ops::tableval, 1), -1);
    ASSERT_EQ(t->op, ops::mulop);
    EXPECT_EQ(t->operand(1)->flag(1), 2);
    EXPECT_EQ(t->operand(2)->op, ops::febasis);
    trees::destruct_tree(&t);
    // A leaf that already carries two derivatives differentiates to 0.
    t = trees::make_node(ops::tableval, 1);
    t->flag(1) = 1;
    t->flag(2) = 2;
    t = treedif::differ(m, t, 1);
    EXPECT_EQ(t->op, ops::realzero);
    trees::destruct_tree(&t);
    params::set_table_axis(nullptr);
    m.parameters = nullptr;
}

// For f = x^2 * y at (0.6, 1.7) the gradient is (2.04, 0.36, 0). The second call starts from that
// gradient: its slot 1 is f_xx = 3.4 and its slot 2 is f_xy = 1.2. Both calls leave their argument
// to the caller, which is why f, g and g2 are destructed separately.
TEST_F(Dif, GradientsOfSurfaces) {
    tree* f = parse("sq(x)*y");
    tree* g = treedif::gradient3(m, f);
    tree* g2 = treedif::gradient3_second(m, g);
    const double x = 0.6, y = 1.7;
    double want[3] = {2 * x * y, x * x, 0}, want2[3] = {2 * y, 2 * x, 0};
    for (int k = 1; k <= 3; ++k) {
        EXPECT_NEAR(value(trees::copy_tree(g->operand(k)), x, y, 0), want[k - 1], 1e-12);
        EXPECT_NEAR(value(trees::copy_tree(g2->operand(k)), x, y, 0), want2[k - 1], 1e-12);
    }
    tree* pending = parse("dx(x*y) + dy(sq(y))");
    pending = treesimp::simplify(m, treedif::differ_tree(m, pending));
    EXPECT_NEAR(value(pending, 0.3, 0.5, 0), 0.5 + 1.0, 1e-12);
    trees::destruct_tree(&f);
    trees::destruct_tree(&g);
    trees::destruct_tree(&g2);
}

}  // namespace
