// Tests of parameter substitution, user-function inlining, argument
// substitution, the searches, term extraction and array expansion.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/runtime/rtexception.h"
#include "expr/records/problembase.h"
#include "expr/evalhelp.h"
#include "expr/exprparse.h"
#include "expr/records/identity.h"
#include "expr/records/params.h"
#include "expr/smallstack.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/symbolic/treeterms.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treecse.h"

namespace {

using testparse::parse;

tree* leaf(int op, int index) { return trees::make_node(op, index); }
// The index packs the function's number and the argument's position as function * 16 + k, so k
// must stay below 16: argument 2 of function 3 is 50. The position (2, 2) is what the error tests
// later expect as the location.
tree* arg(int function, int k) {
    tree* t = trees::make_node(ops::fargop, function * 16 + k);
    t->position = testtrees::at(2, 2);
    return t;
}
// A call of the function with the arguments.
tree* call(int function, std::initializer_list<tree*> args) {
    tree* chain = nullptr;
    tree** slot = &chain;
    for (tree* a : args) {
        tree* link = trees::make_node(ops::argchain);
        link->operand(1) = a;
        *slot = link;
        // The slot always points to the place where the next link belongs, first the head and then
        // operand 2 of the last link. This keeps the arguments in the order written without a
        // special case for the first.
        slot = &link->operand(2);
    }
    tree* t = trees::make_node(ops::function, function);
    t->operand(1) = chain;
    t->position = testtrees::at(4, 4);
    return t;
}

// The fixture gives the modifier a parameter table of its own, in which the tests define
// parameters, functions, arrays and matrices. A reference holds the number of its entry, and
// substitution looks the definition up through m. The table is declared before the modifier, so it
// outlives the modifier's pointer to it.
struct Subst : ::testing::Test {
    problem_base problem;
    paramtable table;
    modifier m;
    testeval::bench b{3};
    void SetUp() override {
        m.setup(&problem, 0, 0);
        m.parameters = &table;
    }
    // Stores the tree as the definition of a new parameter without a name and returns its number.
    // The tree belongs to the table afterwards.
    int define(tree* t) {
        int n = table.new_param(nullptr);
        params::define_param(table, n, 0, 0, t);
        return n;
    }
    double value(tree* t, double x = 0.3, double y = 0.7) {
        treeclas::classify_value(m, t, 0);
        return b.at(t, x, y, 0);
    }
    // Returns the message of the substitution's error, or an empty string when it succeeds. The
    // tree is released in both cases, so callers can pass one built on the spot.
    std::string error(tree* t, int budget = treemods::inline_node_budget) {
        try {
            t = treemods::copy_params_budget(m, t, budget);
        } catch (const rt_exception& e) {
            trees::destruct_tree(&t);  // a raising substitution leaves the tree whole
            return e.message;
        }
        trees::destruct_tree(&t);
        return "";
    }
};

TEST_F(Subst, ParametersAndElements) {
    int a = define(parse("x + 1"));
    int missing = table.new_param(nullptr);
    tree* t = treemods::copy_params(m, testtrees::mul(leaf(ops::param, a), leaf(ops::param, missing)));
    EXPECT_EQ(t->operand(2)->op, ops::param);  // no definition: the reference stays
    tree* want = parse("x + 1");
    EXPECT_TRUE(trees::tree_equal(t->operand(1), want));
    trees::destruct_tree(&want);
    trees::destruct_tree(&t);

    // The definitions for the stages must have consecutive numbers: with stage 3, a reference to
    // s1 resolves to s1 + 2, whose definition is the constant 3. The check on s3 secures this
    // assumption.
    int s1 = define(parse("1"));
    define(parse("2"));
    int s3 = define(parse("3"));
    m.stage = 3;
    t = treemods::copy_params(m, leaf(ops::stageparam, s1));
    EXPECT_EQ(t->constant(), 3.0);
    EXPECT_EQ(s3, s1 + 2);
    trees::destruct_tree(&t);
    m.stage = 0;

    int arr = table.new_param(nullptr);
    for (double v : {10.0, 20.0, 30.0}) table[arr].elements.append(trees::make_constant(v));
    // A constant index is cut to a whole number, not rounded: 2.7 selects element 2, which is 20,
    // while rounding would give 30.
    tree* ix = testtrees::op1(ops::arrayix, trees::make_constant(2.7));
    ix->index = arr;
    t = treemods::copy_params(m, ix);
    EXPECT_EQ(t->constant(), 20.0);
    trees::destruct_tree(&t);
    // The index x is not known yet, so the element cannot be chosen and the reference remains in
    // the tree.
    ix = testtrees::op1(ops::arrayix, parse("x"));
    ix->index = arr;
    t = treemods::copy_params(m, ix);
    EXPECT_EQ(t->op, ops::arrayix);
    trees::destruct_tree(&t);
}

TEST_F(Subst, FunctionsInlineWithTheirArguments) {
    // The number is needed before the body can be built, because the argument nodes in the body
    // carry the number of their function.
    int f = table.new_param(nullptr);
    params::define_param(table, f, 0, 0, testtrees::op1(ops::square, arg(f, 1)));  // f(a) = a^2
    int g = table.new_param(nullptr);
    params::define_param(table, g, 0, 0, testtrees::add(arg(g, 1), trees::make_constant(1)));  // g(b) = b + 1
    // With x = 0.3 the argument x + 1 is 1.3 and its square 1.69. No argument node may remain,
    // since outside the body it would refer to nothing.
    tree* t = treemods::copy_params(m, call(f, {parse("x + 1")}));
    EXPECT_EQ(treemods::find_op(m, t, ops::fargop), nullptr);
    EXPECT_NEAR(value(t), 1.69, 1e-12);
    // g(f(y)) and f(f(x)): each argument resolves in its own frame, and a call in an argument is no recursion
    t = treemods::copy_params(m, call(g, {call(f, {parse("y")})}));
    EXPECT_NEAR(value(t), 0.49 + 1, 1e-12);
    t = treemods::copy_params(m, call(f, {call(f, {parse("x")})}));
    EXPECT_NEAR(value(t), std::pow(0.3, 4), 1e-12);

    // More than three arguments: h(a, b, c, d, e) = a + b*c - d/e
    int h = table.new_param(nullptr);
    params::define_param(table, h, 0, 0,
                         testtrees::op2(ops::subop, testtrees::add(arg(h, 1), testtrees::mul(arg(h, 2), arg(h, 3))),
                                        testtrees::op2(ops::divop, arg(h, 4), arg(h, 5))));
    // At x = 0.3 and y = 0.7 this is 0.3 + 1.4 - 0.5 = 1.2. The five arguments have different
    // values and roles, so a mix-up in their order would change the result.
    t = treemods::copy_params(m, call(h, {parse("x"), parse("2"), parse("y"), parse("4"), parse("8")}));
    EXPECT_NEAR(value(t), 0.3 + 2 * 0.7 - 0.5, 1e-12);

    // A function that calls itself stops with a script error.
    int r = table.new_param(nullptr);
    // The body of r calls r again, so inlining would never end. The error must come from noticing
    // the open call, unlike f(f(x)) above, where the inner call stands in an argument.
    params::define_param(table, r, 0, 0, testtrees::add(call(r, {arg(r, 1)}), trees::make_constant(1)));
    EXPECT_NE(error(call(r, {parse("x")})).find("Recursive Definition"), std::string::npos);
}

// A chain of definitions deeper than the limit stops with a script error
// that names the definition where the limit is reached, by its name or, for
// a parameter without one, by its number.
TEST_F(Subst, DefinitionsNestedTooDeeply) {
    identity named;
    named.name.assign("DEEP");
    struct Case { const char* title; identity* id; int depth; const char* message; };
    const Case cases[] = {
        {"at the limit", nullptr, modifier::definition_depth_limit, ""},
        {"one beyond, unnamed", nullptr, modifier::definition_depth_limit + 1, "Definitions nested too deeply at #"},
        {"one beyond, named", &named, modifier::definition_depth_limit + 1, "Definitions nested too deeply at DEEP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Each case starts with an empty table, so chains from earlier cases neither remain nor
        // add to the depth.
        table.release();
        // p_1 = x, p_k = p_(k-1) + 1; the first definition of the chain carries the name.
        int first = table.new_param(c.id);
        params::define_param(table, first, 0, 0, parse("x"));
        int p = first;
        // The chain has c.depth definitions, and substitution starts from the last one. With one
        // more than the limit, the definition at which it stops is the first, p_1 = x, so the
        // message must show the name or number of p_1 and not that of the reference.
        for (int k = 2; k <= c.depth; ++k) p = define(testtrees::add(leaf(ops::param, p), trees::make_constant(1)));
        std::string e = error(leaf(ops::param, p));
        if (c.id) {
            EXPECT_EQ(e, c.message);
        } else if (*c.message) {
            EXPECT_EQ(e, c.message + std::to_string(first));
        } else {
            EXPECT_EQ(e, "");
        }
    }
}

// References that substitution cannot resolve: a call of a function that has
// no definition is an internal fault; a running-name reference beyond the two
// values an array or matrix fill gives is a script error at the reference.
TEST_F(Subst, ReferencesWithoutTheirTargets) {
    const int undefined = table.new_param(nullptr);
    struct Case { const char* title; bool call; int argument; const char* message; int line, column; };
    const Case cases[] = {
        {"call without a definition", true, 0,
         "Error: Missing FPARAM definition\nAn internal processing error has occurred.\n       Please contact Telmarune Inc.",
         0, 0},
        {"third running name", false, 3, "Illegal argument index", 2, 2},
        {"running name 0", false, 0, "Illegal argument index", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Function number 2047 belongs to no real function: it marks the running names of an array
        // or matrix fill, with 1 and 2 as the valid positions. The cases with 3 and 0 lie just
        // outside on either side.
        tree* t = c.call ? call(undefined, {parse("x")}) : testtrees::add(parse("y"), arg(2047, c.argument));
        tree* one = trees::make_constant(1);
        tree* two = trees::make_constant(2);
        try {
            t = c.call ? treemods::copy_params(m, t) : treemods::arg_substitute(m, t, one, two);
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.message, c.message);
            // The reference to a running name reports the position given by arg. The internal
            // fault has no location, although the call node has a position, and is expected as 0,
            // 0.
            EXPECT_EQ(e.location ? e.location->line : 0, c.line);
            EXPECT_EQ(e.location ? e.location->column : 0, c.column);
        }
        trees::destruct_tree(&t);  // a raising substitution leaves the tree whole
        // The two values belong to the test, not to the substitution, and are released here
        // whether or not it raised.
        trees::destruct_tree(&one);
        trees::destruct_tree(&two);
    }
}

TEST_F(Subst, GrowthBeyondTheBudgetIsReported) {
    // p_k = p_(k-1) + p_(k-1): the expansion doubles at every level
    int p = define(parse("x"));
    // After 24 doublings the full expansion would have 2^24, about 16.8 million, copies of x, from
    // 25 small definitions. The budget of 100000 nodes is already passed at 2^16 copies, which
    // make 131071 nodes with their sums, so the error has to arise during the expansion and not
    // after it.
    for (int k = 0; k < 24; ++k) p = define(testtrees::add(leaf(ops::param, p), leaf(ops::param, p)));
    tree* ref = leaf(ops::param, p);
    ref->position = testtrees::at(9, 3);
    std::string e = error(ref, 100000);
    EXPECT_NE(e.find("exceeds 100000 nodes"), std::string::npos) << e;
    // A small definition passes under the same budget, so the error depends on the size of the
    // expansion and not on the size of the table.
    int small = define(testtrees::add(leaf(ops::param, 1), leaf(ops::param, 1)));
    EXPECT_EQ(error(leaf(ops::param, small), 100000), "");
}

TEST_F(Subst, InterceptedNamesAndArgumentValues) {
    int i = table.new_param(nullptr);
    identity id;
    id.kind = ids::Parameter;
    id.number = std::uint16_t(i);
    const identity* names[1] = {&id};
    // While the call runs, references to the listed names become argument nodes of function 2047
    // instead of being replaced by a definition. The first name gets position 1, so the index is
    // 2047 * 16 + 1 = 32753. The count of intercepted names must be back at 0 afterwards, or later
    // substitutions would intercept them too.
    tree* t = treemods::intercept_params(m, testtrees::mul(leaf(ops::param, i), trees::make_constant(2)), names, 1);
    EXPECT_EQ(m.intercept_count, 0);
    ASSERT_EQ(t->operand(1)->op, ops::fargop);
    EXPECT_EQ(t->operand(1)->index, 2047 * 16 + 1);
    tree* three = trees::make_constant(3);
    // Putting 3 in for the running name also folds the product: 3 * 2 comes back as the constant
    // 6. A null second value does no harm here, since the tree does not refer to it.
    t = treemods::arg_substitute(m, t, three, nullptr);
    EXPECT_EQ(t->constant(), 6.0);
    trees::destruct_tree(&t);
    trees::destruct_tree(&three);

    int with_table = define(testtrees::add(parse("x"), leaf(ops::tableval, 4)));
    tree* uses = testtrees::mul(parse("y"), leaf(ops::param, with_table));
    // The table is not in the tree itself but in the definition of the parameter it uses, so the
    // search must follow parameter references. It leaves the tree to the caller.
    EXPECT_EQ(treemods::table_ref(m, uses), 4);
    trees::destruct_tree(&uses);

    treevector N;
    tree* plane = parse("x + 2*y - z");
    // N receives the coefficients of x, y and z as trees of their own, while the plane stays with
    // the caller. An expression that is not linear, like sq(x) + y, raises an error; N is released
    // after that as well.
    treemods::planarize(m, N, plane);
    EXPECT_EQ(N[1]->constant(), 1.0);
    EXPECT_EQ(N[2]->constant(), 2.0);
    EXPECT_EQ(N[3]->constant(), -1.0);
    N.release(true);
    trees::destruct_tree(&plane);
    plane = parse("sq(x) + y");
    EXPECT_THROW(treemods::planarize(m, N, plane), rt_exception);
    N.release(true);
    trees::destruct_tree(&plane);
}

TEST(Terms, ExtractionAndCoefficients) {
    tree* t = parse("x + dt(u)");
    // The parsed dt node is replaced by its operand u, and the derivative is then recorded on the
    // leaf itself, which is the form extract_dt_terms is given here.
    t->operand(2) = trees::select_operand(t->operand(2), 1);
    t->operand(2)->flag(1) = 4;  // u with a time derivative
    EXPECT_TRUE(trees::extract_dt_terms(t));
    // Terms without a time derivative become 0, and the marked variable loses its mark: x + dt(u)
    // turns into 0 + u. The tree is changed in place.
    EXPECT_EQ(t->operand(1)->op, ops::realzero);
    EXPECT_EQ(t->operand(2)->flag(1), 0);
    trees::destruct_tree(&t);

    tree* u1 = testtrees::var("u", 1);
    u1->flag(1) = 4;
    tree* u2 = testtrees::var("v", 2);
    u2->flag(1) = 4;
    t = testtrees::mul(u1, u2);
    t->position = testtrees::at(1, 1);
    // The product of two time derivatives is not linear in them, so no coefficient could be read
    // off and the extraction raises an error.
    EXPECT_THROW(trees::extract_dt_terms(t), rt_exception);
    trees::destruct_tree(&t);

    t = parse("2*u + v");
    // Variable 1 is replaced by 1 and the term without it by 0, in place: 2*u + v becomes 2*1 + 0,
    // whose value is the coefficient 2.
    EXPECT_TRUE(trees::coefficient_of(t, 1, 0, 0));
    EXPECT_EQ(t->operand(1)->operand(2)->constant(), 1.0);
    EXPECT_EQ(t->operand(2)->op, ops::realzero);
    trees::destruct_tree(&t);

    nvector none;
    t = parse("u*v");
    // The list names the variables to look for, so an empty one finds nothing. With 2 in it the
    // search returns the node of v inside the tree; that pointer is not a separate tree to
    // release.
    EXPECT_EQ(trees::find_variable_ref(t, none), nullptr);
    none.append(2);
    EXPECT_EQ(trees::find_variable_ref(t, none), t->operand(2));
    trees::destruct_tree(&t);

    double c[4] = {};
    t = parse("2*x + y*3 - z + 4");
    // The array is cleared beforehand. The first three entries receive the factors of x, y and z,
    // whichever side the constant stands on, and the last one the free constant.
    trees::planar_coefficients(t, c, 1);
    EXPECT_EQ(c[0], 2.0);
    EXPECT_EQ(c[1], 3.0);
    EXPECT_EQ(c[2], -1.0);
    EXPECT_EQ(c[3], 4.0);
    trees::destruct_tree(&t);
}

TEST_F(Subst, ArraysAndMatrices) {
    int a = table.new_param(nullptr);
    table[a].matrix.Resize(2, 2);
    // Element (i, j) is 10 * i + j, so the value shows which element was used: row 2, column 1
    // holds 21, and times 3 it gives 63.
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j) table[a].matrix[i].append(trees::make_constant(10 * i + j));
    tree* ref = leaf(ops::matrixref, a);
    ref->value_class = Matrix;
    treevector2 M;
    tree* e = testtrees::mul(ref, trees::make_constant(3));
    EXPECT_EQ(treemods::expand_matrix(m, M, e), Matrix);
    ASSERT_EQ(M.count, 2);
    EXPECT_NEAR(value(trees::copy_tree(M[2][1])), 63, 1e-12);
    // The two elements come from one expression but must share no nodes, since they are released
    // one by one.
    EXPECT_FALSE(treemods::crosslinked(m, M[1][1], M[1][2]));
    M.Release(true);

    // A matrix can be multiplied by a scalar, but a scalar divided by a matrix has no meaning
    // element by element and is refused.
    tree* bad = testtrees::op2(ops::divop, trees::make_constant(3), leaf(ops::matrixref, a));
    bad->position = testtrees::at(5, 5);
    EXPECT_THROW(treemods::expand_matrix(m, M, bad), rt_exception);
    M.Release(true);

    int v = table.new_param(nullptr);
    table[v].elements.append(trees::make_constant(1));
    table[v].elements.append(trees::make_constant(2));
    treevector A;
    // The matrix times the array (1, 2) gives the row sums 11 + 2 * 12 = 35 and 21 + 2 * 22 = 65.
    // Swapped rows and columns would show up as 11 + 2 * 21 = 53.
    tree* mv = testtrees::op2(ops::mulmulop, leaf(ops::matrixref, a), leaf(ops::arrayref, v));
    EXPECT_EQ(treemods::expand_array(m, A, mv), Array);
    ASSERT_EQ(A.count, 2);
    EXPECT_NEAR(value(trees::copy_tree(A[1])), 11 + 2 * 12, 1e-12);
    EXPECT_NEAR(value(trees::copy_tree(A[2])), 21 + 2 * 22, 1e-12);
    A.release(true);

    tree* re = treemods::complex_branch(m, parse("re(cx(x, y))"));
    // The real part of cx(x, y) is x itself, and the reduction is counted in m. An argument that
    // is not complex, as in re(x), raises an error instead.
    EXPECT_EQ(re->op, ops::xcoord);
    EXPECT_EQ(m.reduced, 1);
    trees::destruct_tree(&re);
    EXPECT_THROW(treemods::complex_branch(m, parse("re(x)")), rt_exception);
}

// Sums of a million arrays or matrices (a reference, then alternately the
// scalar 1 and the reference, the scalars added and subtracted in turn)
// expand into element trees on a thread with a small stack, each element
// the same sum of its own elements.
TEST_F(Subst, SumsOfAMillionArraysExpand) {
    const int n = 1000000;
    // Each new term becomes the root with the sum so far as its left operand, so the tree is about
    // a million levels deep on that side. The references stand at the odd places and are added;
    // the scalars stand at the even places, subtracted where k is divisible by 4 and added
    // otherwise.
    auto chain = [&](int ref_op, int ref) {
        tree* t = leaf(ref_op, ref);
        for (int k = 2; k <= n; ++k) {
            tree* next = k % 2 ? leaf(ref_op, ref) : trees::make_constant(1);
            t = testtrees::op2(k % 4 == 0 ? ops::subop : ops::addop, t, next);
        }
        return t;
    };
    // A function that called itself once for each level of the chain would use up the small stack,
    // so expansion and evaluation have to walk the chain in a loop.
    smallstack::on_stack_of(smallstack::small_stack, [&] {
        int v = table.new_param(nullptr);
        table[v].elements.append(parse("x"));
        table[v].elements.append(parse("2*y"));
        treevector A;
        EXPECT_EQ(treemods::expand_array(m, A, chain(ops::arrayref, v)), Array);
        ASSERT_EQ(A.count, 2);
        // Half of the terms are references, 500000. The other half are scalars, 250000 added and
        // 250000 subtracted, and they cancel. The first element is therefore 500000 * 0.3 = 150000
        // and the second 500000 * 1.4 = 700000. The tolerance grows with the number of terms
        // because rounding errors add up along the sum.
        const double refs = n / 2;  // NOLINT(bugprone-integer-division): n is even
        EXPECT_NEAR(value(A[1], 0.3, 0.7), refs * 0.3, 1e-9 * refs);
        EXPECT_NEAR(value(A[2], 0.3, 0.7), refs * 1.4, 1e-9 * refs);
        A.release(true);

        int a = table.new_param(nullptr);
        table[a].matrix.Resize(2, 2);
        table[a].matrix[1].append(parse("x"));
        table[a].matrix[1].append(trees::make_constant(2));
        table[a].matrix[2].append(parse("y"));
        table[a].matrix[2].append(trees::make_constant(4));
        treevector2 M;
        EXPECT_EQ(treemods::expand_matrix(m, M, chain(ops::matrixref, a)), Matrix);
        ASSERT_EQ(M.count, 2);
        EXPECT_NEAR(value(M[1][1], 0.3, 0.7), refs * 0.3, 1e-9 * refs);
        EXPECT_NEAR(value(M[2][1], 0.3, 0.7), refs * 0.7, 1e-9 * refs);
        // The scalar 1 is added to and subtracted from the matrix element by element, so it
        // cancels here too and leaves 500000 * 4 = 2000000.
        EXPECT_NEAR(value(M[2][2], 0.3, 0.7), refs * 4, 1e-9 * refs);
        M.Release(true);
    });
}

}  // namespace
