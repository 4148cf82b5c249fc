// Tests of the simplifier: rewrites against their expected trees, folding
// that agrees with the evaluator, values kept at random points, and errors.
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
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treecse.h"

namespace {

using testparse::parse;

// The fixture counts the live tree nodes around each test, so a rewrite that drops a subtree
// without releasing it fails the test even when its result is right. The count is taken after the
// modifier has been set up. Simplify takes over its argument, and the tree it returns belongs to
// the test.
struct Simp : ::testing::Test {
    problem_base problem;
    modifier m;
    std::int64_t live = 0;
    void SetUp() override {
        m.setup(&problem, 0, 0);
        live = trees::live_nodes();
    }
    void TearDown() override { EXPECT_EQ(trees::live_nodes(), live) << "nodes leaked"; }
    tree* simp(const char* text) {
        tree* t = treesimp::simplify(m, parse(text));
        EXPECT_EQ(trees::audit(t), "") << text;
        return t;
    }
    // The message of the error the simplification raises ("" when none).
    std::string error(const char* text) {
        tree* t = parse(text);
        try {
            t = treesimp::simplify(m, t);
        } catch (const rt_exception& e) {
            // The starting count is moved as well, so that nodes left behind by an expected error
            // are not reported as a leak in TearDown.
            live = trees::live_nodes();  // a failed rewrite leaves its tree to the caller's cleanup
            return e.message;
        }
        trees::destruct_tree(&t);
        return "";
    }
};

// Each entry names a tree before and after simplification. The result is compared by structure, so
// the order of operands matters: -x+y has to become y-x, and (x*2)*y has to bring its constant to
// the front.
TEST_F(Simp, RewritesToExpectedTrees) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"0*x", "0"}, {"x*0", "0"}, {"0+x", "x"}, {"x-0", "x"}, {"2+3", "5"}, {"3-3", "0"},
        {"sin(-x)", "-sin(x)"}, {"cos(-x)", "cos(x)"}, {"x^2.0", "sq(x)"}, {"x^0.5", "sqrt(x)"},
        {"x^1", "x"}, {"1^y", "1"}, {"x^0", "1"}, {"ipow(x,1)", "x"}, {"exp(-800)", "0"},
        {"if(0, x, y)", "y"}, {"if(2, x, y)", "x"}, {"if(z, x, x)", "x"}, {"lt(-x, -y)", "lt(y, x)"},
        {"or(-x, -y)", "or(-x, -y)"}, {"dx(x)", "1"}, {"dy(x)", "0"}, {"dx(3)", "0"},
        {"-x+y", "y-x"}, {"x-(-y)", "x+y"}, {"-x-y", "-(x+y)"}, {"2*(3*x)", "6*x"}, {"(x*2)*y", "2*(x*y)"},
        {"x*(y/x)", "y"}, {"x*(y/x^3)", "y/sq(x)"}, {"x*x", "sq(x)"}, {"(x*y)/x", "y"}, {"x/4", "x*0.25"},
        {"(y+1)/(y+1)", "1"}, {"y/y", "y/y"}, {"x/x", "x/x"}, {"(y+z)/x", "y/x+z/x"}, {"[1,2]+[3,4]", "[4,6]"},
        {"vlen([3,4])", "5"}, {"vlen2([1,2,2])", "9"}, {"dot([1,2,3],[4,5,6])", "32"},
        {"cross([1,0,0],[0,1,0])", "[0,0,1]"}, {"cross([1,0],[0,1])", "1"}, {"[x-x, 0, 0]", "null"},
        {"null-[x,y,z]", "[-x,-y,-z]"}, {"cx(1,2)*cx(3,4)", "cx(-5,10)"}, {"sq(cx(1,2))", "cx(-3,4)"},
        {"conj(cx(1,2))", "cx(1,-2)"}, {"xcomp([x,y])", "x"}, {"re(cx(x,y))", "x"},
        {"sqrt(sq(x))", "abs(x)"}, {"sq(sqrt(x))", "x"}, {"-(-x)", "x"},
        {"dx(dy(x*y)) - dy(dx(x*y))", "0"},
        {"dot(tensor([1,2,3],[4,5,6],[7,8,9]), [1,0,0])", "[1,4,7]"},
        {"dot([1,0,0], tensor([1,2,3],[4,5,6],[7,8,9]))", "[1,2,3]"},
        {"[1,2]*[3,4]", "tensor([3,4,0],[6,8,0],[0,0,0])"}, {"(x+y)-(z+x) + (z-y)", "0"},
        // a vector written short has zeros for the components it leaves out
        {"dot([1,2],[4,5,6])", "14"}, {"dot([4,5,6],[1,2])", "14"}, {"dot([2],[3,4])", "6"},
        {"cross([1,2],[4,5,6])", "[12,-6,-3]"}, {"cross([4,5,6],[1,2])", "[-12,6,3]"},
        {"dot([1,2], tensor([1,2,3],[4,5,6],[7,8,9]))", "[9,12,15]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        tree* got = simp(c.in);
        // The expected text is simplified too, so it may be written in any form that leads to the
        // same tree. A vector such as [4,6] or a quotient such as y/sq(x) need not be spelled in
        // the simplifier's own form.
        tree* want = treesimp::simplify(m, parse(c.out));
        EXPECT_TRUE(trees::tree_equal(got, want)) << c.in << " gave a different tree than " << c.out;
        trees::destruct_tree(&got);
        trees::destruct_tree(&want);
        EXPECT_EQ(trees::live_nodes(), live) << c.in << " leaks";
        // The count is reset after the check, so a leak is charged to the entry that caused it and
        // not to the ones that follow.
        live = trees::live_nodes();
    }
    // Equal terms of opposite sign cancel within a chain of at most 64 terms
    // (x + y + ... + y - x), not in a longer one, and a long sum simplifies
    // without recursing along it.
    auto ys = [](int k) {
        std::string s = "y";
        for (int i = 1; i < k; ++i) s += "+y";
        return s;
    };
    struct Chain { const char* what; std::string in, out; };
    const Chain chains[] = {
        {"64 terms: cancelled", "x+" + ys(62) + "-x", ys(62)},
        {"65 terms: kept", "x+" + ys(63) + "-x", "x+" + ys(63) + "-x"},
        {"66 terms: kept", "x+" + ys(64) + "-x", "x+" + ys(64) + "-x"},
        {"a million terms", "x+" + ys(1000000) + "+0", "x+" + ys(1000000)},
    };
    for (const auto& c : chains) {
        SCOPED_TRACE(c.what);
        tree* got = simp(c.in.c_str());
        // Unlike the table above, the expected chain is only parsed. The simplifier must return
        // exactly this tree, so a long sum has to keep its terms in their order; in the last chain
        // the trailing 0 is all that goes.
        tree* want = parse(c.out.c_str());
        EXPECT_TRUE(trees::tree_equal(got, want));
        trees::destruct_tree(&got);
        trees::destruct_tree(&want);
    }
}

TEST_F(Simp, FoldsOnlyWhereTheEvaluatorAccepts) {
    // Unfolded: the evaluator rejects or replaces these, so the error (or
    // replaced value) must arise where the evaluator raises it.
    for (const char* text : {"sqrt(-4)", "exp(800)", "ln(0)", "1/0", "(-8)^(1/3)", "log10(-1)", "ln(-1)",
                             "recip(0)", "0^(-1)", "0^(-2)", "0^(0-2)", "(1-1)^(-2)", "mod(1,0)", "6/1e-310",
                             "ipow(0,-2)"}) {
        SCOPED_TRACE(text);
        tree* t = simp(text);
        EXPECT_FALSE(t->is_constant());
        trees::destruct_tree(&t);
    }
    // Folded: the value is the evaluator's own.
    testeval::bench b;
    // The pairs with the first list show where the border lies: (-2)^3 has a whole exponent and
    // folds, while (-8)^(1/3) does not. log10(0) folds although ln(0) stays, because the evaluator
    // gives it a value.
    for (const char* text : {"sqrt(2)", "exp(3)", "ln(5)", "log10(0)", "atan2(-1,0)", "2^0.3", "(-2)^3",
                             "erf(0.4)", "max(2,3)", "uramp(2,-1)", "ipow(3,-2)", "tanh(0.5)", "1/3", "acos(0.2)"}) {
        SCOPED_TRACE(text);
        tree* t = simp(text);
        ASSERT_TRUE(t->is_constant());
        double folded = t->constant();
        trees::destruct_tree(&t);
        // The folded number may differ from the evaluator's by a few units in the last place at
        // most, so folding must compute in the same way, not merely approximately.
        EXPECT_DOUBLE_EQ(folded, b.at(parse(text)));
    }
}

TEST_F(Simp, KeepsTheValueAtRandomPoints) {
    const char* corpus[] = {
        "x*(y/x) + 2*(3*y) - (-z)", "(x+1)*(x+1) - sq(x+1)*1", "-(x*(y-z))*-(2-x)", "(x*2)/(y*2+1)",
        "sin(-x)*cos(-y) + tan(-z)", "exp(0*x) + y^2.0 + (x*y)^0.5", "if(lt(-x,-y), x/4, y/(x+3))",
        "atan2(x, y+3) + min(x, y) + max(-x, 2)", "dot([x,y,z],[1,2,3])", "vlen([x,y])", "xcomp([y,z])*2",
        "vlen2([x,y,z] - [1,1,1])", "re(cx(x,y)*cx(y,2))", "dot([x,y],[1,2,z]) + dot([y,z,x],[x])",
        "(x+y+z)/x + x*(y/ipow(x,3))", "abs(-x) + sqrt(sq(x+y)) + recip(-(y+4))", "1/(1+sq(x)) - 3/(y*2+4)"};
    std::mt19937 gen(7);
    // Positive coordinates away from zero keep the divisors x and ipow(x,3) usable and the base of
    // (x*y)^0.5 positive. Cancelling x in x*(y/x) is then a true identity at the points drawn.
    std::uniform_real_distribution<double> coord(0.2, 1.5);
    testeval::bench b(3);
    for (const char* text : corpus) {
        SCOPED_TRACE(text);
        for (int k = 0; k < 5; ++k) {
            double x = coord(gen), y = coord(gen), z = coord(gen);
            // The text is parsed twice, because the bench and the simplifier each take over the
            // tree they receive. The original is evaluated without any rewriting and serves as the
            // reference.
            tree* original = parse(text);
            treeclas::classify_value(m, original, 0);
            double want = b.at(original, x, y, z);
            bool changed = false;
            tree* s = treesimp::simplify(m, parse(text), &changed);
            ASSERT_EQ(trees::audit(s), "");
            treeclas::classify_value(m, s, 0);
            EXPECT_NEAR(b.at(s, x, y, z), want, 1e-12 * (1 + std::fabs(want)));
        }
    }
}

// Compares each random tree with its simplified form at one fixed point. A tree drops out if the
// evaluator rejects it, if its value is infinite, NaN or above 1e6, or if simplification refuses a
// zero divisor.
TEST_F(Simp, RandomTreesKeepTheirValue) {
    std::mt19937 gen(2024);
    testeval::bench b(3);
    int compared = 0;
    for (int n = 0; n < 1200; ++n) {
        tree* t = testparse::random_tree(gen, 4);
        const double x = 0.37, y = 1.21, z = 0.83;
        double want;
        try {
            // The evaluator gets a copy, since the tree itself is still needed for the
            // simplification.
            want = b.at(trees::copy_tree(t), x, y, z);
        } catch (const rt_exception&) {
            trees::destruct_tree(&t);
            live = trees::live_nodes();  // the evaluator keeps the copy it failed on
            continue;
        }
        if (!std::isfinite(want) || std::fabs(want) > 1e6) {
            trees::destruct_tree(&t);
            continue;
        }
        tree* s = nullptr;
        try {
            s = treesimp::simplify(m, t);
        } catch (const rt_exception& e) {
            // A divisor that simplifies to zero is refused, though the evaluator would replace the quotient.
            if (e.message.find("DIVIDE BY ZERO!") == std::string::npos)
                ADD_FAILURE() << "simplification raised " << e.message;
            live = trees::live_nodes();
            continue;
        }
        ASSERT_EQ(trees::audit(s), "");
        EXPECT_NEAR(b.at(s, x, y, z), want, 1e-9 * (1 + std::fabs(want))) << "tree " << n;
        ++compared;
    }
    // At least half of the 1200 trees must get as far as the comparison; otherwise the skips would
    // hide a failure.
    EXPECT_GT(compared, 600);
}

TEST_F(Simp, ReportsChangesAndErrors) {
    bool changed = false;
    // x*y+z is already in its simplest form, so the flag must stay false. Code that repeats
    // simplification until nothing changes could not rely on a flag that is raised without a
    // change.
    tree* t = treesimp::simplify(m, parse("x*y+z"), &changed);
    EXPECT_FALSE(changed);
    trees::destruct_tree(&t);
    t = treesimp::simplify(m, parse("x*1"), &changed);
    EXPECT_TRUE(changed);
    trees::destruct_tree(&t);
    EXPECT_EQ(treesimp::simplify(m, nullptr, &changed), nullptr);

    EXPECT_EQ(error("x/0"), "DIVIDE BY ZERO!");
    EXPECT_EQ(error("asin(1.0001)"), "ASIN Argument Out of Range");
    // Rounding may push an argument slightly past 1. An excess of 5e-6 is accepted, one of 1e-4 is
    // an error.
    EXPECT_EQ(error("asin(1.000005)"), "");
    // Addition insists on equal lengths, whereas dot and cross fill up the shorter vector with
    // zeros, as the table of rewrites shows.
    EXPECT_EQ(error("[1,2]+[3,4,5]"), "Incompatible vector dimensions");
    EXPECT_EQ(error("cross(tensor([1,2,3],[4,5,6],[7,8,9]), [1,0,0])"), "tensor <cross> vector is not implemented.");
    EXPECT_EQ(error("curl(x*y)"), "");  // a scalar in a two-dimensional problem
    problem.dimension = 3;
    EXPECT_EQ(error("curl(x*y)"), "Vector Argument Required");
}

// The simplifier looks up the definition of a parameter to take a component of it: the second
// component of [x*2, y, 3] is the coordinate y. The definition stays in the local table, whose
// trees are released before TearDown counts the nodes.
TEST_F(Simp, ComponentsOfParametersDefinedAsVectors) {
    paramtable table;
    m.parameters = &table;
    int n = table.new_param(nullptr);
    params::define_param(table, n, 0, 0, parse("[x*2, y, 3]"));
    tree* t = testtrees::op1(ops::vycomp, trees::make_node(ops::param, n));
    t = treesimp::simplify(m, t);
    EXPECT_EQ(t->op, ops::ycoord);
    trees::destruct_tree(&t);
    m.parameters = nullptr;
}

// The marks are working notes of the simplifier on the nodes. A mark left behind could mislead the
// next call on the same tree, so the result must have none, at the root or below it.
TEST_F(Simp, MarksDoNotOutliveTheCall) {
    tree* t = simp("x*(y+z) + sin(x)");
    // A lambda cannot call itself by name, so the walk is held in a std::function that the lambda
    // captures by reference. It reads the operands up to the arity and stops at leaves; an operand
    // within the arity must not be null.
    std::function<void(const tree*)> check = [&](const tree* n) {
        EXPECT_EQ(n->marks, 0);
        if (n->group != leafop)
            for (int k = 1; k <= n->arity; ++k) check(n->operand(k));
    };
    check(t);
    trees::destruct_tree(&t);
}

}  // namespace
