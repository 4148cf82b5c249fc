// Classification of value shape, dependency, time and order, the errors it
// raises at the node, and the stop at self-referring definitions.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/runtime/rtexception.h"
#include "expr/analysis/formulas.h"
#include "expr/records/problembase.h"
#include "expr/records/identity.h"
#include "expr/symbolic/modifier.h"
#include "expr/treehelp.h"
#include "expr/trees/treeclas.h"

using namespace ops;
using namespace testtrees;

namespace {

// Shared ground for the classification tests: a problem with its formulas, a modifier working on
// them, and the trees and names that must outlive the calls.
struct Classify : testing::Test {
    problem_base problem;
    formulas forms;
    modifier m;
    std::vector<std::unique_ptr<identity>> names;
    std::vector<tree*> trees_made;

    void SetUp() override {
        // Has to come before setup, which takes the formulas from the problem.
        problem.forms = &forms;
        m.setup(&problem, 0, 0);
    }
    void TearDown() override {
        for (tree*& t : trees_made) trees::destruct_tree(&t);
    }
    // Registers a tree for destruction after the test. Pass roots only: an operand of a kept tree
    // goes with its root and would otherwise be destructed twice.
    tree* keep(tree* t) {
        trees_made.push_back(t);
        return t;
    }
    // Defines a parameter and returns its number. Numbers count up from 1 in order of definition,
    // and some tests build on this by referring to a number before it exists. The identity is held
    // by pointer, so it stays in place when the names vector grows.
    int parameter(const char* name, tree* definition) {
        names.push_back(std::make_unique<identity>(name, 0));
        int n = forms.params.new_param(names.back().get());
        params::define_param(forms.params, n, 0, 0, definition);
        return n;
    }
    tree* vec() {
        tree* v = trees::make_node(undef);
        trees::make_vector(v, coord(1), coord(2), num(0));
        return v;
    }
    tree* ten() { return op3(tensor, vec(), vec(), vec()); }

    // The message of the script error raised by f, or "" when none is.
    template <class F>
    std::string script_error(F f, int* line = nullptr) {
        try {
            f();
        } catch (const rt_exception& e) {
            if (line && e.location) *line = e.location->line;
            // An error of another kind gets its code in front, so it cannot pass for the expected
            // script message.
            return e.code == rt_script ? e.message : "code " + std::to_string(e.code) + ": " + e.message;
        }
        return "";
    }
};

// Builds a call with one argument, which hangs below a chain link. The path from the call to its
// argument is therefore operand 1 twice.
tree* call(int fn, tree* argument) {
    tree* link = trees::make_node(argchain);
    link->operand(1) = argument;
    tree* c = trees::make_node(function, fn);
    c->operand(1) = link;
    return c;
}

// Packs function and argument number into one value: argument 1 of function 4 is 4 * 16 + 1 = 65.
// Argument numbers must stay below 16 to remain separable.
tree* arg(int fn, int k) { return trees::make_node(fargop, fn * 16 + k); }

}  // namespace

TEST_F(Classify, ValueShapes) {
    struct Case { const char* what; int dimension; tree* t; valueclass v; };
    const Case cases[] = {
        {"vector + scalar", 2, add(vec(), num(1)), Vector},
        {"grad of vector", 3, op1(grad, vec()), Tensor},
        {"grad of scalar", 2, op1(grad, coord(1)), Vector},
        {"div in 1D", 1, op1(vdiv, coord(1)), Scalar},
        {"cross in 2D", 2, op2(vcross, vec(), vec()), Scalar},
        {"cross in 3D", 3, op2(vcross, vec(), vec()), Vector},
        {"dot of vectors", 2, op2(vdot, vec(), vec()), Scalar},
        {"tensor dot vector", 3, op2(vdot, ten(), vec()), Vector},
        {"square of vector", 2, op1(square, vec()), Scalar},
        {"complex part", 2, op1(realpart, op2(complexval, num(1), num(2))), Scalar},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        keep(c.t);
        // Set before each call because the shape can depend on it: the same cross product is a
        // scalar in 2D and a vector in 3D.
        problem.dimension = c.dimension;
        EXPECT_EQ(treeclas::classify_value(m, c.t, Scalar), c.v);
        // The result is also left on the node, where later steps can read it.
        EXPECT_EQ(c.t->value_class, c.v);
    }
}

TEST_F(Classify, ValueErrorsNameThePair) {
    tree* t = keep(add(ten(), num(1)));
    t->position = at(8, 3);
    int line = 0;
    EXPECT_EQ(script_error([&] { treeclas::classify_value(m, t, Scalar); }, &line),
              "The Add Operation is undefined for the pair (Tensor,Scalar)\n");
    EXPECT_EQ(line, 8);

    // The third operand of ifthen is the condition, and the first two are the branches. Here the
    // condition is a vector. In the next case it is a proper comparison, and the branches disagree
    // instead.
    tree* c = keep(op3(ifthen, num(1), num(2), vec()));
    c->position = at(9, 1);
    EXPECT_EQ(script_error([&] { treeclas::classify_value(m, c, Scalar); }), "RESULT IS NOT SCALAR");
    tree* d = keep(op3(ifthen, num(1), vec(), op2(gtrop, coord(1), num(0))));
    d->position = at(9, 1);
    EXPECT_EQ(script_error([&] { treeclas::classify_value(m, d, Scalar); }),
              "The If Operation is undefined for the pair (Scalar,Vector)\n");
    tree* p = keep(op2(mulmulop, num(1), num(2)));
    p->position = at(9, 1);
    EXPECT_EQ(script_error([&] { treeclas::classify_value(m, p, Scalar); }),
              "Version 6 allows only ^ as the exponentiation operator.");
}

TEST_F(Classify, FunctionFramesFindTheInnermostCall) {
    // f(a) = a; f(f(V) . f(V)) is a scalar only if each inner call sees its own vector argument.
    int f = parameter("F", arg(1, 1));
    // The body above was built for function number 1 before the number was given out, so the test
    // cannot go on with another.
    ASSERT_EQ(f, 1);
    tree* t = keep(call(f, op2(vdot, call(f, vec()), call(f, vec()))));
    EXPECT_EQ(treeclas::classify_value(m, t, Scalar), Scalar);
    // Steps from the outer call over its link and the dot product to the first inner call. Its
    // argument is a vector while the outer one is a scalar, so a mixed-up frame would show here.
    EXPECT_EQ(t->operand(1)->operand(1)->operand(1)->value_class, Vector);
    EXPECT_EQ(m.depth(), 0);
}

TEST_F(Classify, Dependency) {
    int c = parameter("C", num(3));
    tree* cp = trees::make_node(ops::param, c);
    struct Case { const char* what; tree* t; rhsclass r; };
    // Being built from constants is not enough to be constant: the integral of 1 is classed as
    // Coordex. The eigenvalue and the variable give Lamdex as a product but Varex as a sum.
    const Case cases[] = {
        {"constant parameter", add(cp, num(1)), Constex},
        {"coordinate", mul(coord(1), num(2)), Coordex},
        {"variable", add(var("u", 1), coord(2)), Varex},
        {"eigenvalue times variable", mul(var("u", 1), trees::make_node(lambda)), Lamdex},
        {"eigenvalue plus variable", add(var("u", 1), trees::make_node(lambda)), Varex},
        {"integral of a constant", op1(integral, num(1)), Coordex},
        {"volume jacobian", trees::make_node(voljac), Coordex},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        keep(k.t);
        EXPECT_EQ(treeclas::classify_rhs(m, k.t), k.r);
    }
    problem.moving = 1;
    // With a moving mesh the volume jacobian becomes Varex. A new leaf is used because the earlier
    // one already carries a class.
    tree* j = keep(trees::make_node(voljac));
    EXPECT_EQ(treeclas::classify_rhs(m, j), Varex);
}

TEST_F(Classify, TimeAndOrder) {
    tree* u = var("u", 1);
    // Flag value 4 stands for the time coordinate, the same number as in coord(4) below.
    u->flag(1) = 4;
    tree* dt = keep(op1(deriv, u));
    dt->flag(1) = 4;
    EXPECT_EQ(treeclas::classify_time(m, dt, 0), Timex);
    tree* t = keep(coord(4));
    EXPECT_EQ(treeclas::classify_time(m, t, 1), Timex);
    tree* s = keep(add(coord(4), num(1)));
    // Only the bare time coordinate gives Timex here; inside a sum it does not make the whole
    // expression Timex.
    EXPECT_EQ(treeclas::classify_time(m, s, 1), Spacex);

    tree* uxy = var("u", 1);
    uxy->flag(1) = 1;
    uxy->flag(2) = 2;
    keep(uxy);
    // Two flags on the variable are two derivatives, hence second order.
    EXPECT_EQ(treeclas::classify_order(m, uxy), Order2);

    tree* d = keep(op1(deriv, var("u", 1)));
    d->flag(1) = 1;
    d->position = at(2, 2);
    // Order builds on dependency: until classify_rhs has run over the derivative, its order cannot
    // be decided. After that the same node gives Order1.
    EXPECT_EQ(script_error([&] { treeclas::classify_order(m, d); }), "UNCLASSIFIABLE EXPRESSION");
    treeclas::classify_rhs(m, d);
    EXPECT_EQ(treeclas::classify_order(m, d), Order1);
    tree* k = keep(op1(deriv, mul(coord(1), num(2))));
    k->flag(1) = 1;
    treeclas::classify_rhs(m, k);
    // The differentiated product holds no variable, so the derivative does not count towards the
    // order.
    EXPECT_EQ(treeclas::classify_order(m, k), Order0);
}

TEST_F(Classify, SelfReferringDefinitionsStop) {
    // A = A + 1
    tree* a_def = add(trees::make_node(ops::param, 1), num(1));
    a_def->position = at(4, 5);
    int a = parameter("A", a_def);
    int line = 0;
    EXPECT_EQ(script_error([&] { treeclas::classify_rhs(m, forms.params[a].definition); }, &line),
              "Recursive Definition of A");
    EXPECT_EQ(line, 4);

    // B = C, C = B
    tree* b_def = trees::make_node(ops::param, 3);
    b_def->position = at(6, 1);
    tree* c_def = trees::make_node(ops::param, 2);
    c_def->position = at(7, 1);
    parameter("B", b_def);
    parameter("C", c_def);
    std::string msg = script_error([&] { treeclas::classify_rhs(m, forms.params[2].definition); });
    // The loop may be noticed at either name, so only the beginning of the message is compared.
    EXPECT_EQ(msg.rfind("Recursive Definition of ", 0), 0u) << msg;

    // F(x) = F(x) + 1
    tree* f_def = add(call(4, arg(4, 1)), num(1));
    f_def->position = at(9, 1);
    parameter("F", f_def);
    tree* use = keep(call(4, num(2)));
    // The four classifications walk the tree separately, so each must stop at the recursion by
    // itself.
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        msg = script_error([&] {
            if (kind == 0) treeclas::classify_value(m, use, Scalar);
            if (kind == 1) treeclas::classify_rhs(m, use);
            if (kind == 2) treeclas::classify_time(m, use, 0);
            if (kind == 3) treeclas::classify_order(m, use);
        }, &line);
        EXPECT_EQ(msg, "Recursive Definition of F");
        EXPECT_EQ(line, 9);
        EXPECT_EQ(m.depth(), 0);  // frames closed on the way out
    }
}

TEST_F(Classify, ComponentClasses) {
    tree* v = trees::make_node(undef);
    trees::make_vector(v, coord(1), var("u", 1), nullptr);
    // The third component is null, so the arity is lowered to 2 and there is no Z-component to ask
    // for.
    v->arity = 2;
    v->position = at(3, 3);
    tree* y = keep(op1(vycomp, v));
    EXPECT_EQ(treeclas::classify_rhs(m, y), Varex);
    EXPECT_EQ(v->rhs_class, Varex);
    // A copy, because v already belongs to the tree kept as y.
    tree* z = keep(op1(vzcomp, trees::copy_tree(v)));
    EXPECT_EQ(script_error([&] { treeclas::classify_rhs(m, z); }), "Illegal Z-Component");
    // Row 2, column 1 of the tensor is the variable: YX takes its class.
    tree* t = keep(op1(tyxcomp, ten()));
    // The old second row is destructed before its slot is reused, since nothing else would reach
    // it afterwards.
    trees::destruct_tree(&t->operand(1)->operand(2));
    tree* row = trees::make_node(undef);
    trees::make_vector(row, var("u", 1), num(1), num(2));
    t->operand(1)->operand(2) = row;
    EXPECT_EQ(treeclas::classify_rhs(m, t), Varex);
    tree* xx = keep(op1(txxcomp, trees::copy_tree(t->operand(1))));
    // The first row is (x, y, 0), so XX sees only a coordinate, even though another row holds the
    // variable.
    EXPECT_EQ(treeclas::classify_rhs(m, xx), Coordex);
}

TEST(Modifier, SetupAndRelease) {
    modifier m;
    m.reduced = 1;
    m.note_references = 1;
    m.push_frame(3);
    m.add_argument_class(Vector);
    EXPECT_EQ(m.argument_class(3, 1), Vector);
    // No frame is open for function 5, so the answer is 0.
    EXPECT_EQ(m.argument_class(5, 1), 0);
    m.intercept_count = 2;
    m.setup(nullptr, 4, 0);
    EXPECT_EQ(m.forms, nullptr);
    EXPECT_EQ(m.parameters, nullptr);
    EXPECT_EQ(m.depth(), 0);
    EXPECT_EQ(m.intercept_count, 0);
    EXPECT_EQ(m.note_references, 0);
    // setup closes the frames and clears the counters and note_references, but reduced keeps its
    // value from before.
    EXPECT_EQ(m.reduced, 1);
    EXPECT_EQ(m.compartment, 4);
}
