// Tests of vector operator expansion: the vector identities hold
// symbolically, curvilinear divergences of known fields, and the checks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/runtime/rtexception.h"
#include "expr/analysis/analysisview.h"
#include "expr/records/problembase.h"
#include "expr/evalhelp.h"
#include "expr/exprparse.h"
#include "expr/fieldsample.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treedif.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treecse.h"

namespace {

using testparse::parse;

// A coordinate system made of the factor trees given as texts.
struct test_system : analysis_services {
    coord_metrics c;
    test_system(int family, const char* h[3], const char* g[3], const char* J) {
        c.family = family;
        for (int i = 0; i < 3; ++i) {
            c.h[i] = parse(h[i]);
            c.g[i] = parse(g[i]);
        }
        c.J = parse(J);
    }
    ~test_system() override { analysis_view::release(c); }
    const coord_metrics* metrics() const override { return &c; }
};

test_system* active = nullptr;
analysis_services* lookup(const problem_base*) { return active; }

struct Vec : ::testing::Test {
    problem_base problem;
    modifier m;
    testeval::bench b{3};
    void SetUp() override {
        problem.dimension = 3;
        m.setup(&problem, 0, 0);
    }
    void TearDown() override {
        analysis_view::set_lookup(nullptr);
        active = nullptr;
    }
    tree* expand(const char* text) {
        tree* t = treemods::expand_vecops(m, parse(text));
        t = treesimp::simplify(m, t);
        EXPECT_EQ(trees::audit(t), "") << text;
        return t;
    }
    // The value of the expansion's derivatives at a point.
    double value(tree* t, double x, double y, double z) {
        t = treesimp::simplify(m, treedif::differ_tree(m, t));
        treeclas::classify_value(m, t, 0);
        return b.at(t, x, y, z);
    }
    std::string error(const char* text) {
        tree* t = parse(text);
        try {
            t = treemods::expand_vecops(m, t);
        } catch (const rt_exception& e) {
            return e.message;
        }
        trees::destruct_tree(&t);
        return "";
    }
};

TEST_F(Vec, IdentitiesHoldSymbolically) {
    for (const char* text : {"curl(grad(sq(x)*sin(y*z) + x*y*z))", "curl(grad(u*x + v))",
                             "div(curl([sq(x)*y, sin(x*z), y*z*x]))", "div(curl([u, v*x, w]))"}) {
        SCOPED_TRACE(text);
        tree* t = expand(text);
        EXPECT_TRUE(t->op == ops::nullvector || t->op == ops::realzero) << "not reduced to zero";
        trees::destruct_tree(&t);
    }
}

TEST_F(Vec, CartesianExpansions) {
    problem.dimension = 2;
    // grad u has three components whatever the dimension; dimensionalize drops the z terms.
    tree* g = expand("grad(u)");
    ASSERT_EQ(g->op, ops::vector);
    EXPECT_EQ(g->arity, 3);
    trees::destruct_tree(&g);
    tree* t = treemods::dimensionalize(m, expand("dot(grad(u), grad(v))"), 2);
    t = treesimp::simplify(m, t);
    tree* want = treesimp::simplify(m, parse("dx(u)*dx(v) + dy(u)*dy(v)"));
    EXPECT_TRUE(trees::tree_equal(t, want));
    trees::destruct_tree(&t);
    trees::destruct_tree(&want);

    struct Case { const char* in; int component; double value; };
    const double x = 0.7, y = 1.3, z = 0.4;
    const Case cases[] = {
        {"curl(x*sq(y))", 1, 2 * x * y},  // curl of a scalar in 2D is the curl of (0, 0, s)
        {"curl(x*sq(y))", 2, -y * y},
        {"curl([x*y, sq(x)])", 0, 2 * x - x},
        {"del2(x*x*x*y)", 0, 6 * x * y},
        {"del2([sq(x), sq(y)*x, z])", 2, 2 * x},
        {"div([x*y, y*z, z*x])", 0, y + z + x},
        {"xcomp(grad(sin(x*y)))", 0, y * std::cos(x * y)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        tree* e = expand(c.in);
        if (c.component) {
            ASSERT_EQ(e->op, ops::vector);
            tree* comp = trees::copy_tree(e->operand(c.component));
            trees::destruct_tree(&e);
            e = comp;
        }
        EXPECT_NEAR(value(e, x, y, z), c.value, 1e-12);
    }
    tree* one = expand("curl([x])");
    EXPECT_EQ(one->op, ops::realzero);
    trees::destruct_tree(&one);
    EXPECT_EQ(error("div([x, y])"), "deficient vector dimension");
    EXPECT_EQ(error("curl(x)"), "");
    problem.dimension = 3;
    EXPECT_EQ(error("curl(x)"), "Curl requires vector argument");
    tree* bad = parse("[[x, y], z]");
    EXPECT_THROW(treemods::check_vectors(m, bad), rt_exception);
    trees::destruct_tree(&bad);
    tree* vec = treemods::dimensionalize(m, parse("[x, y, z*x]"), 2);
    EXPECT_EQ(vec->op, ops::mulop);
    trees::destruct_tree(&vec);
}

// Vectors written with fewer components than the gradient they meet have
// zeros for the rest: every product of a short or full vector with grad(u)
// expands, in each dimension, to the hand-written value (u and its
// derivatives from the known sample field), or raises a script error.
TEST_F(Vec, ShortVectorsMeetGradients) {
    const double x = 0.7, y = 1.3, z = 0.4;
    auto U = [&](int i, int j = 0) { return fieldsample::u(i, j, x, y, z); };
    const double vx = x + 1, vy = 2;
    struct Case { int dimension; const char* in; int component; double value; };
    const Case cases[] = {
        {2, "dot([x+1, 2], grad(u))", 0, vx * U(1) + vy * U(2)},
        {2, "dot(grad(u), [x+1, 2])", 0, vx * U(1) + vy * U(2)},
        {2, "dot([x+1, 2, 0], grad(u))", 0, vx * U(1) + vy * U(2)},
        {2, "dot([x+1, 2], [dx(u), dy(u)])", 0, vx * U(1) + vy * U(2)},
        {2, "dot([x+1, 2], grad(u)) + dot(grad(u), grad(u))", 0, vx * U(1) + vy * U(2) + U(1) * U(1) + U(2) * U(2)},
        {1, "dot([x+1, 2], grad(u))", 0, vx * U(1)},
        {1, "dot([x+1], grad(u))", 0, vx * U(1)},
        {1, "dot(grad(u), [x+1])", 0, vx * U(1)},
        {3, "dot([x+1, 2], grad(u))", 0, vx * U(1) + vy * U(2)},
        {3, "dot([x+1, 2, 3], grad(u))", 0, vx * U(1) + vy * U(2) + 3 * U(3)},
        {3, "dot(grad(u), [x+1, 2, 3])", 0, vx * U(1) + vy * U(2) + 3 * U(3)},
        // cross products: in 2D the z component (dimensionalize keeps it), in 3D the vector
        {2, "cross([x+1, 2], grad(u))", 0, vx * U(2) - vy * U(1)},
        {2, "cross(grad(u), [x+1, 2])", 0, vy * U(1) - vx * U(2)},
        {2, "cross([x+1, 2], [dx(u), dy(u)])", 0, vx * U(2) - vy * U(1)},
        {3, "cross([x+1, 2], grad(u))", 1, vy * U(3)},
        {3, "cross([x+1, 2], grad(u))", 2, -vx * U(3)},
        {3, "cross([x+1, 2], grad(u))", 3, vx * U(2) - vy * U(1)},
        // a vector against the gradient of a two-component vector: sum_k a_k d_k V_j
        {2, "dot([x+1, 2], grad([u, x*u]))", 1, vx * U(1) + vy * U(2)},
        {2, "dot([x+1, 2], grad([u, x*u]))", 2, vx * (U(0) + x * U(1)) + vy * x * U(2)},
        {2, "dot(grad([u, x*u]), [x+1, 2])", 1, vx * U(1) + vy * (U(0) + x * U(1))},
        {2, "dot(grad([u, x*u]), [x+1, 2])", 2, vx * U(2) + vy * x * U(2)},
        {3, "dot([x+1, 2, 3], grad([u, x*u, u]))", 3, vx * U(1) + vy * U(2) + 3 * U(3)},
        // divergences
        {2, "div([x*u, y*u, 0])", 0, 2 * U(0) + x * U(1) + y * U(2)},
        {3, "div([x*u, y*u, z*u])", 0, 3 * U(0) + x * U(1) + y * U(2) + z * U(3)},
        {2, "div(grad(u)) + dot([x+1, 2], grad(u))", 0, U(1, 1) + U(2, 2) + vx * U(1) + vy * U(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " in " + std::to_string(c.dimension) + "D, component " +
                     std::to_string(c.component));
        problem.dimension = c.dimension;
        tree* e = expand(c.in);
        if (c.component) {
            ASSERT_EQ(e->op, ops::vector);
            ASSERT_LE(c.component, int(e->arity));
            tree* comp = trees::copy_tree(e->operand(c.component));
            trees::destruct_tree(&e);
            e = comp;
        }
        e = treesimp::simplify(m, treedif::differ_tree(m, treemods::dimensionalize(m, e, c.dimension)));
        fieldsample::put(e, x, y, z);
        EXPECT_NEAR(value(e, x, y, z), c.value, 1e-12);
    }
    // A vector whose z component is left empty (a vector variable of two components) counts it zero.
    problem.dimension = 3;
    tree* t = parse("dot([x+1, 2, 0], grad(u))");
    trees::destruct_tree(&t->operand(1)->operand(3));
    t->operand(1)->operand(3) = nullptr;
    t = treesimp::simplify(m, treemods::expand_vecops(m, t));
    EXPECT_EQ(trees::audit(t), "");
    t = treesimp::simplify(m, treedif::differ_tree(m, t));
    fieldsample::put(t, x, y, z);
    EXPECT_NEAR(value(t, x, y, z), vx * U(1) + vy * U(2), 1e-12);
    // The 2D reduction keeps the vector operands of a product that is still unexpanded.
    problem.dimension = 2;
    t = treemods::dimensionalize(m, parse("dot([x+1, 2], [dx(u), dy(u), dz(u)])"), 2);
    ASSERT_EQ(t->op, ops::vdot);
    EXPECT_EQ(t->operand(2)->op, ops::vector);
    t = treedif::differ_tree(m, t);
    fieldsample::put(t, x, y, z);
    treeclas::classify_value(m, t, 0);
    EXPECT_NEAR(this->b.at(t, x, y, z), vx * U(1) + vy * U(2), 1e-12);
    // A two-component divergence stays an error in every dimension, never a zero.
    for (int dimension : {1, 2, 3}) {
        problem.dimension = dimension;
        EXPECT_EQ(error("div([x*u, y*u])"), "deficient vector dimension");
    }
}

TEST_F(Vec, CurvilinearDivergenceOfKnownFields) {
    struct Case {
        int family;
        const char* h[3];
        const char* g[3];
        const char* J;
        const char* field;
        double (*exact)(double r, double a, double z);
    };
    const Case cases[] = {
        // cylindrical (r, phi, z): div F = (1/r) d(r Fr)/dr + (1/r) dFphi/dphi + dFz/dz
        {2, {"1", "x", "1"}, {"x", "1", "x"}, "x", "[x*x, x*cos(y), z*x]",
         [](double r, double p, double) { return 4 * r - std::sin(p); }},
        // spherical (r, theta, phi)
        {3, {"1", "x", "x*sin(y)"}, {"x*x*sin(y)", "x*sin(y)", "x"}, "x*x*sin(y)", "[x*x, sin(y), x]",
         [](double r, double th, double) { return 4 * r + 2 * std::cos(th) / r; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        test_system sys(c.family, const_cast<const char**>(c.h), const_cast<const char**>(c.g), c.J);
        active = &sys;
        analysis_view::set_lookup(lookup);
        std::string text = std::string("div(") + c.field + ")";
        for (double r : {0.5, 1.7})
            for (double a : {0.3, 1.1}) {
                tree* e = expand(text.c_str());
                EXPECT_NEAR(value(e, r, a, 0.9), c.exact(r, a, 0.9), 1e-11);
            }
        analysis_view::set_lookup(nullptr);
        active = nullptr;
    }
}

TEST_F(Vec, CurvilinearVectorLaplacian) {
    // Cylindrical (r, phi, z): for v = (f(r), 0, 0) the radial component of
    // the vector Laplacian is f'' + f'/r - f/r^2; the others vanish.
    const char* h[3] = {"1", "x", "1"};
    const char* g[3] = {"x", "1", "x"};
    test_system sys(2, h, g, "x");
    analysis_view::unit_vector_derivatives(m, sys.c);
    EXPECT_EQ(sys.c.moves[0], 0);
    EXPECT_EQ(sys.c.moves[1], 1);
    EXPECT_EQ(sys.c.moves[2], 0);
    EXPECT_EQ(sys.c.e[0][0]->op, ops::nullvector);
    active = &sys;
    analysis_view::set_lookup(lookup);
    struct Case { const char* field; double (*radial)(double r); };
    const Case cases[] = {{"[x, 0, 0]", [](double) { return 0.0; }},
                          {"[x*x, 0, 0]", [](double) { return 3.0; }},
                          {"[x*x*x, 0, 0]", [](double r) { return 8 * r; }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        std::string text = std::string("del2(") + c.field + ")";
        tree* e = expand(text.c_str());
        ASSERT_EQ(e->op, ops::vector);
        for (int k = 1; k <= 3; ++k) {
            double want = k == 1 ? c.radial(1.3) : 0.0;
            EXPECT_NEAR(value(trees::copy_tree(e->operand(k)), 1.3, 0.4, 0.2), want, 1e-11) << "component " << k;
        }
        trees::destruct_tree(&e);
    }
}

}  // namespace
