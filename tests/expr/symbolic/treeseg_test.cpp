// Tests of term segregation and of the Galerkin weak form.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "expr/records/problembase.h"
#include "expr/evalhelp.h"
#include "expr/exprparse.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treedif.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treecse.h"

namespace {

using testparse::parse;

// The fixture prepares trees for the splits and compares the parts they return. The splits decide
// by class bytes, so a tree has to be classified before it is segregated; prepared does this in
// the order the passes need. With three field variables, u and v both count as unknowns that vary
// in space.
struct Seg : ::testing::Test {
    problem_base problem;
    modifier m;
    testeval::bench b{3};
    void SetUp() override {
        problem.field_count = 3;
        m.setup(&problem, 0, 0);
    }
    // The text with pending derivatives taken and every class byte set.
    // (time derivatives stay pending: the time split reads them there)
    tree* prepared(const char* text, bool order = true) {
        tree* t = parse(text);
        treeclas::classify_rhs(m, t);
        treeclas::classify_time(m, t, 0);
        // Taking the derivatives replaces nodes, so the dependency classes are set a second time
        // before the orders are determined. With order false the tree keeps its derivative nodes,
        // as the time split expects.
        if (order) {
            t = treedif::differ_tree(m, t);
            treeclas::classify_rhs(m, t);
            treeclas::classify_order(m, t);
        }
        return t;
    }
    // Compares by structure, not by value, and leaves the tree a with the caller. Set
    // differentiated when a holds derivatives recorded on its leaves: the expected text then goes
    // through differ_tree too, so that dx(u) is compared in the same form.
    bool same(tree* a, const char* text, bool differentiated = false) {
        tree* w = parse(text);
        if (differentiated) w = treedif::differ_tree(m, w);
        bool eq = trees::tree_equal(a, w);
        trees::destruct_tree(&w);
        return eq;
    }
    // The value with variables read as the coordinate z.
    double value(tree* t, double x, double y, double z) {
        // The variables are replaced before the pending derivatives are taken, so a dx(u) still
        // written as a node becomes dx(z), which is 0. Both sides of a comparison must therefore
        // have been prepared in the same way.
        t = treemods::substitute(m, t, ops::varble, ops::zcoord, 0, nullptr);
        t = treedif::differ_tree(m, t);
        t = treesimp::simplify(m, t);
        treeclas::classify_value(m, t, 0);
        return b.at(t, x, y, z);
    }
};

// A split tree has the node kkkrhs on top, with the part that depends on the variables in operand
// 1 and the source in operand 2. Factors, divisors and signs are distributed over both parts: (u +
// x)/y + 3 gives u/y and x/y+3. Without a separate source, as in u + v or u*(u + x), no such node
// appears.
TEST_F(Seg, DependencySplit) {
    struct Case { const char* in; bool split; const char* var; const char* src; };
    const Case cases[] = {
        {"u - x*y", true, "u", "-(x*y)"},         {"x*y - u", true, "-u", "x*y"},
        {"2*(u + x)", true, "2*u", "2*x"},        {"-(u + x)", true, "-u", "-x"},
        {"u*(u + x)", false, "", ""},             {"u + v", false, "", ""},
        {"(u + x)/y + 3", true, "u/y", "x/y+3"},  {"integral(u + x)", true, "integral(u)", "integral(x)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        tree* t = parse(c.in);
        treeclas::classify_rhs(m, t);
        t = treemods::segregate_rhs(m, t);
        ASSERT_EQ(trees::audit(t), "");
        EXPECT_EQ(t->op == ops::kkkrhs, c.split);
        if (c.split) {
            EXPECT_TRUE(same(t->operand(1), c.var));
            EXPECT_TRUE(same(t->operand(2), c.src));
        }
        // An integral is checked by the shape of its two parts alone; the comparison of values
        // below works at a single point.
        if (treemods::find_op(m, t, ops::integral)) {
            trees::destruct_tree(&t);
            continue;
        }
        double before = value(treedif::differ_tree(m, parse(c.in)), 0.4, 0.9, 1.3);
        // Collapse joins the two parts into an ordinary expression again, so the value must be
        // what it was before the split. For u - x*y at x = 0.4, y = 0.9 and u = 1.3 it is 1.3 -
        // 0.36 = 0.94.
        EXPECT_NEAR(value(treemods::collapse(t), 0.4, 0.9, 1.3), before, 1e-12);
    }
}

TEST_F(Seg, TimeAndOrderSplits) {
    tree* t = treemods::segregate_time(m, prepared("dt(u) + dx(u)", false));
    ASSERT_EQ(t->op, ops::kkktime);
    EXPECT_TRUE(same(t->operand(1), "dt(u)"));
    EXPECT_TRUE(same(t->operand(2), "dx(u)"));
    trees::destruct_tree(&t);
    // Both factors contain dt(u), so the product is not a sum of one part with the time derivative
    // and one without. It stays a product, with no split node left anywhere inside it.
    t = treemods::segregate_time(m, prepared("(dt(u) + u)*(dt(u) + 1)", false));
    EXPECT_EQ(t->op, ops::mulop);
    EXPECT_EQ(treemods::find_op(m, t, ops::kkktime), nullptr);
    trees::destruct_tree(&t);
    // The split reaches through a space derivative: dx(dt(u) + x) is divided into dx(dt(u)) and
    // the rest, although the sum stands inside the derivative.
    tree* d = treemods::segregate_time(m, prepared("dx(dt(u) + x)", false));
    ASSERT_EQ(d->op, ops::kkktime);
    EXPECT_TRUE(same(d->operand(1), "dx(dt(u))"));
    trees::destruct_tree(&d);
    // after simplification the time derivative is still a node the time split finds
    d = treesimp::simplify(m, parse("dx(dt(u) + x)"));
    treeclas::classify_rhs(m, d);
    treeclas::classify_time(m, d, 0);
    d = treemods::segregate_time(m, d);
    ASSERT_EQ(d->op, ops::kkktime);
    EXPECT_TRUE(same(d->operand(1), "dx(dt(u))"));
    trees::destruct_tree(&d);

    // The operands of kkkord are ordered from the highest derivative down: second order in 1,
    // first order in 2, no derivative in 3.
    t = treemods::segregate_order(m, prepared("dx(dx(u)) + dx(u) + u"));
    ASSERT_EQ(t->op, ops::kkkord);
    EXPECT_TRUE(same(t->operand(1), "dx(dx(u))", true));
    EXPECT_TRUE(same(t->operand(2), "dx(u)", true));
    EXPECT_TRUE(same(t->operand(3), "u", true));
    trees::destruct_tree(&t);
    t = treemods::segregate_order(m, prepared("dx(u) + u"));
    ASSERT_EQ(t->op, ops::kkkord);
    // A part that does not occur is a null operand, not a zero constant, so code that reads the
    // slots has to test for null.
    EXPECT_EQ(t->operand(1), nullptr);
    trees::destruct_tree(&t);
    // The factor x stands before a bracket whose terms have different orders, so it must go to
    // each of them. The comparison of values shows that nothing is lost when the split is
    // collapsed.
    t = treemods::segregate_order(m, prepared("x*(dx(dx(u)) - u) + 2"));
    ASSERT_EQ(t->op, ops::kkkord);
    EXPECT_NEAR(value(treemods::collapse(t), 0.3, 0.2, 0.7), value(prepared("x*(dx(dx(u)) - u) + 2"), 0.3, 0.2, 0.7),
                1e-12);

    // The direction split subtracts -dx(F) from slot 1.
    tree* X = trees::make_node(ops::kkkxyz);
    treemods::segregate_coord(m, parse("-dx(x*y) + dy(y)"), X, 1, 0);
    ASSERT_NE(X->operand(1), nullptr);
    EXPECT_EQ(X->operand(1)->op, ops::negateop);
    EXPECT_TRUE(same(X->operand(2), "dy(y)"));
    trees::destruct_tree(&X);
}

// Gauss-Legendre points and weights on [0, 1].
const double gx[5] = {0.0469100770306680, 0.2307653449471585, 0.5, 0.7692346550528415, 0.9530899229693320};
const double gw[5] = {0.1184634425280945, 0.2393143352496832, 0.2844444444444444, 0.2393143352496832,
                      0.1184634425280945};

// Adds numerical integrals to the fixture so that integration by parts can be checked as an
// identity between numbers. The four integrals take over the tree they are given and destruct it
// at the end; each evaluation inside works on a copy because value consumes its tree.
struct Weak : Seg {
    // The integral over the reference triangle (0,0), (1,0), (0,1) by collapsed Gauss points.
    double triangle(tree* t) {
        double s = 0;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) {
                // The square is mapped onto the triangle by shrinking y with 1 - x, and the same
                // factor enters the weight as the Jacobian. For the constant 1 the sum gives 1/2,
                // the area of the triangle.
                double x = gx[i], y = gx[j] * (1 - gx[i]);
                s += gw[i] * gw[j] * (1 - gx[i]) * value(trees::copy_tree(t), x, y, 0);
            }
        trees::destruct_tree(&t);
        return s;
    }
    // The boundary integral of f n_i around the reference triangle (the slanted side's n_i ds is ds / sqrt 2).
    double triangle_boundary(tree* t, int i) {
        double s = 0;
        for (int k = 0; k < 5; ++k) {
            // On the slanted side n_i is 1/sqrt 2 and its length is sqrt 2, so the two cancel. The
            // straight side where coordinate i is 0 has n_i = -1, hence the subtraction; the third
            // side has n_i = 0 and drops out. For f = x and i = 1 the result is 1/2 - 0, the
            // integral of df/dx over the triangle.
            double slanted = value(trees::copy_tree(t), 1 - gx[k], gx[k], 0);
            double straight = i == 1 ? value(trees::copy_tree(t), 0, gx[k], 0) : value(trees::copy_tree(t), gx[k], 0, 0);
            s += gw[k] * (slanted - straight);
        }
        trees::destruct_tree(&t);
        return s;
    }
    double area(tree* t) {
        double s = 0;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) s += gw[i] * gw[j] * value(trees::copy_tree(t), gx[i], gx[j], 0);
        trees::destruct_tree(&t);
        return s;
    }
    // The boundary integral of f n_i over the unit square.
    double boundary(tree* t, int i) {
        double s = 0;
        for (int k = 0; k < 5; ++k) {
            // The two sides across direction i have the outward normals +1 and -1; on the other
            // two n_i is 0. For f = x and i = 1 this gives 1 - 0 = 1.
            double at1 = i == 1 ? value(trees::copy_tree(t), 1, gx[k], 0) : value(trees::copy_tree(t), gx[k], 1, 0);
            double at0 = i == 1 ? value(trees::copy_tree(t), 0, gx[k], 0) : value(trees::copy_tree(t), gx[k], 0, 0);
            s += gw[k] * (at1 - at0);
        }
        trees::destruct_tree(&t);
        return s;
    }
};

TEST_F(Weak, FluxOfTheDivergenceForm) {
    problem.dimension = 2;
    // The vector operators are expanded first and then reduced to two dimensions, so that
    // galerkinize meets plain derivatives by x and y.
    tree* e = treemods::expand_vecops(m, parse("div((x+2)*grad(u))"));
    e = treesimp::simplify(m, treemods::dimensionalize(m, e, 2));
    tree* volume = trees::make_node(ops::integral);
    tree* flux = trees::make_node(ops::kkkxyz);
    treemods::galerkinize(m, e, volume, flux, 0);
    // The whole term is a divergence with no factor outside it, so it moves to the boundary and
    // leaves the volume slot empty. Slot 3 stays empty because the problem has two dimensions.
    EXPECT_EQ(volume->operand(1), nullptr);
    ASSERT_NE(flux->operand(1), nullptr);
    ASSERT_NE(flux->operand(2), nullptr);
    EXPECT_EQ(flux->operand(3), nullptr);
    for (int i = 1; i <= 2; ++i) {  // (x+2) du/dx and (x+2) du/dy
        tree* u = treemods::find_op(m, flux->operand(i), ops::deriv);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->operand(1)->op, ops::varble);
        EXPECT_EQ(u->flag(1), i);
        EXPECT_NE(treemods::find_op(m, flux->operand(i), ops::xcoord), nullptr);
    }
    tree* surface = treemods::combine_xyz(m, flux, nullptr, ops::bintegral);
    EXPECT_EQ(surface->op, ops::addop);
    // The same flux is combined again with one dimension: only slot 1 counts, and the result is a
    // single boundary integral instead of a sum. The flux must survive the first call for this,
    // and the four trees are released separately below.
    problem.dimension = 1;
    tree* line = treemods::combine_xyz(m, flux, nullptr, ops::bintegral);
    EXPECT_EQ(line->op, ops::bintegral);
    EXPECT_EQ(line->flag(1), 1);
    for (tree* t : {volume, flux, surface, line}) trees::destruct_tree(&t);

    // A first-order term is a volume term unless first parts are asked for.
    for (int first : {0, 1}) {
        volume = trees::make_node(ops::integral);
        flux = trees::make_node(ops::kkkxyz);
        treemods::galerkinize(m, prepared("dx(u)"), volume, flux, std::uint8_t(first));
        EXPECT_EQ(volume->operand(1) != nullptr, first == 0);
        EXPECT_EQ(flux->operand(1) != nullptr, first == 1);
        trees::destruct_tree(&volume);
        trees::destruct_tree(&flux);
    }
}

TEST_F(Weak, IntegrationByPartsHoldsOnReferenceCells) {
    // int d_i(F) G = oint F G n_i - int F d_i(G) on the unit square and the reference triangle,
    // for products and quotients, both directions
    const char* terms[] = {"dx(sin(x)*y*y)*exp(x*y)", "dy(x*y + sq(y))*(1+x)", "dx(x*exp(y))/(2+x*y)",
                           "-(dy(cos(x*y))*x)"};
    for (const char* text : terms) {
        SCOPED_TRACE(text);
        tree* term = parse(text);
        treeclas::classify_rhs(m, term);
        treeclas::classify_order(m, term);
        // The direct integrals are computed first, from copies, because galerkint takes the term
        // over and rewrites it.
        double direct = area(trees::copy_tree(term));
        double direct_triangle = triangle(trees::copy_tree(term));
        tree* volume = trees::make_node(ops::integral);
        tree* flux = trees::make_node(ops::kkkxyz);
        term->order_class = Order2;  // sorted as a term to integrate by parts
        // The class is needed below a leading minus sign as well, on the product that contains the
        // derivative.
        if (term->op == ops::negateop) term->operand(1)->order_class = Order2;
        treemods::galerkint(m, term, volume, flux, 0, 1);
        // An empty volume slot stands for 0. The constant made here belongs to the test, while an
        // existing volume tree belongs to its node; this is why v is destructed below only when
        // the slot is empty.
        tree* v = volume->operand(1) ? volume->operand(1) : trees::make_constant(0);
        double parts = area(trees::copy_tree(v));
        double parts_triangle = triangle(trees::copy_tree(v));
        for (int i = 1; i <= 2; ++i)
            if (flux->operand(i)) {
                parts += boundary(trees::copy_tree(flux->operand(i)), i);
                parts_triangle += triangle_boundary(trees::copy_tree(flux->operand(i)), i);
            }
        if (!volume->operand(1)) trees::destruct_tree(&v);
        EXPECT_NEAR(parts, direct, 1e-9);
        EXPECT_NEAR(parts_triangle, direct_triangle, 1e-6);  // the collapsed rule is less exact
        trees::destruct_tree(&volume);
        trees::destruct_tree(&flux);
    }
}

}  // namespace
