// Cell integration over Lagrange triangles: exactness on monomials, Galerkin
// vectors, stiffness matrices, sides, basis arrays and upwinding; cells of
// either orientation and refused cells of zero measure.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "expr/eval/celleval.h"
#include "expr/eval/treeval.h"
#include "expr/trees/trees.h"
#include "fem/elements/element.h"
#include "fem/elements/evalshape.h"
#include "fem/elements/localize.h"
#include "fem/raises.h"
#include "fem/elements/shapefun.h"

using namespace ops;

namespace {

// Coordinate c (0 x, 1 y, 2 z) of a node position.
double& axis(dpoint3& p, int c) { return c == 0 ? p.x : c == 1 ? p.y : p.z; }

tree* num(double v) { return trees::make_constant(v); }
tree* coord(int k) {
    tree* t = trees::make_node(undef);
    trees::coord_node(t, k);
    return t;
}
tree* bin(int op, tree* a, tree* b) { return trees::new_binary(op, a, b); }
tree* power(tree* a, int n) { return trees::new_unary_index(a, intpower, n); }
// The test function (derivative d) times f.
tree* test_fn(tree* f, int d) {
    tree* t = trees::new_unary(f, integral);
    t->flag(1) = std::uint8_t(d);
    return t;
}
tree* trial(int d1 = 0, int d2 = 0) {
    tree* t = trees::make_node(febasis);
    t->flag(1) = std::uint8_t(d1);
    t->flag(2) = std::uint8_t(d2);
    return t;
}

double factorial(int n) { return n <= 1 ? 1 : n * factorial(n - 1); }

// One triangle loaded into a bound context.
struct cell {
    evalproblem problem;
    evalcontext ctx;
    fem::element e;

    // A triangle of degree 1 or 2 and a rule of the given point count.
    cell(int degree, const double v[3][2], int points) {
        treeval::bind_context(ctx, &problem, nullptr);
        fem::basis_selector s = degree == 1 ? fem::tri3 : fem::tri6;
        e.setup(s);
        e.set_geometry(fem::vertex_basis[s]);  // a straight cell: its vertices map it
        e.cell = 1;
        e.region = 1;
        // Nodes where the basis puts them: barycentric node coordinates over the vertices.
        for (int i = 0; i < e.nodes; ++i) {
            const double* b = fem::basis_node_coords[s][i + 1];
            for (int c = 0; c < 2; ++c) axis(e.coords[i + 1], c) = b[0] * v[0][c] + b[1] * v[1][c] + b[2] * v[2][c];
            e.nodix[i + 1] = i + 1;
        }
        fem::eval_rule(ctx.volume_rule, 2, points);
        fem::eval_rule(ctx.side_rule, 1, 3);
        treeval::load_cell(ctx, e, s);
        treeval::load_cell_sides(ctx, e);
    }
    double integral(tree* t) {
        double v = treeval::cell_integral(ctx, t);
        trees::destruct_tree(&t);
        return v;
    }
};

const double unit[3][2] = {{0, 0}, {1, 0}, {0, 1}};
const double skew[3][2] = {{0.2, -0.1}, {1.7, 0.4}, {0.5, 1.3}};

}  // namespace

TEST(CellIntegral, ExactOnMonomialsWithinDegree) {
    // The triangle rules of 3, 4, 7 and 13 points and their degrees.
    const int rules[4][2] = {{3, 2}, {4, 3}, {7, 5}, {13, 7}};
    for (const auto& r : rules) {
        int deg = r[1];
        cell c(1, unit, r[0]);
        for (int a = 0; a <= deg; ++a)
            for (int b = 0; a + b <= deg; ++b) {
                SCOPED_TRACE(std::to_string(r[0]) + " points: x^" + std::to_string(a) + " y^" + std::to_string(b));
                double exact = factorial(a) * factorial(b) / factorial(a + b + 2);
                tree* t = bin(mulop, power(coord(1), a), power(coord(2), b));
                EXPECT_NEAR(c.integral(t), exact, 1e-12 * exact);  // the rules' points and weights carry 13 digits
            }
    }
    // On a skewed triangle: area and centroid.
    cell s(1, skew, 3);
    double area = 0.5 * std::fabs((1.7 - 0.2) * (1.3 + 0.1) - (0.5 - 0.2) * (0.4 + 0.1));
    EXPECT_NEAR(s.integral(num(1)), area, 1e-14);
    EXPECT_NEAR(s.e.volume, area, 1e-14);
    EXPECT_NEAR(s.integral(coord(1)), area * (0.2 + 1.7 + 0.5) / 3, 1e-14);
    double f, f2;
    tree* x = coord(1);
    treeval::cell_integral2(s.ctx, f, f2, x);
    EXPECT_NEAR(f, area * (0.2 + 1.7 + 0.5) / 3, 1e-14);
    trees::destruct_tree(&x);
}

TEST(CellIntegral, GalerkinEntriesSumToTheIntegral) {
    for (int degree : {1, 2}) {
        cell c(degree, skew, 7);
        tree* f = bin(addop, bin(mulop, coord(1), coord(2)), num(2));
        tree* g = test_fn(trees::copy_tree(f), 0);
        dvector out;
        treeval::cell_galerkin(c.ctx, out, g);
        ASSERT_EQ(out.count(), degree == 1 ? 3 : 6);
        double s = 0;
        for (int i = 1; i <= out.count(); ++i) s += out[i];
        EXPECT_NEAR(s, c.integral(f), 1e-13);
        trees::destruct_tree(&g);
    }
}

TEST(CellIntegral, StiffnessRowsSumToZeroAndMatchP1) {
    cell c(2, skew, 4);
    tree* kx = test_fn(num(1.5), 1);
    tree* ky = test_fn(num(1.5), 2);
    dmatrix m1, m2, m3, n1, n2, n3;
    treeval::cell_matrices(c.ctx, m1, true, m2, false, m3, false, kx);
    treeval::cell_matrices(c.ctx, n1, false, n2, true, n3, false, ky);
    ASSERT_EQ(m1.rows(), 6);
    ASSERT_EQ(m1.cols(), 6);
    for (int i = 1; i <= 6; ++i) {
        double row = 0;
        for (int j = 1; j <= 6; ++j) {
            row += m1(i, j) + n2(i, j);
            EXPECT_NEAR(m1(i, j) + n2(i, j), m1(j, i) + n2(j, i), 1e-13);
        }
        EXPECT_NEAR(row, 0, 1e-13);
    }
    // P1 on the unit triangle: the known matrix.
    cell p(1, unit, 3);
    dmatrix k1, k2, k3, l1, l2, l3;
    treeval::cell_matrices(p.ctx, k1, true, k2, false, k3, false, kx);
    treeval::cell_matrices(p.ctx, l1, false, l2, true, l3, false, ky);
    const double want[3][3] = {{1, -0.5, -0.5}, {-0.5, 0.5, 0}, {-0.5, 0, 0.5}};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) EXPECT_NEAR(k1(i, j) + l2(i, j), 1.5 * want[i - 1][j - 1], 1e-14);
    // The same matrix through the Jacobian-matrix route.
    tree* jx = trees::new_unary(trial(1), integral);
    jx->flag(1) = 1;
    dmatrix v;
    treeval::voljac_matrix(p.ctx, v, jx);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) EXPECT_NEAR(v(i, j), k1(i, j) / 1.5, 1e-14);
    // A zero tree gives zero matrices of the stated shape.
    tree* z = num(0);
    treeval::cell_matrices(c.ctx, m1, true, m2, true, m3, false, z);
    EXPECT_EQ(m2.rows(), 6);
    EXPECT_EQ(m2(3, 4), 0);
    treeval::cell_vector(c.ctx, m3, z);
    EXPECT_EQ(m3.rows(), 6);
    EXPECT_EQ(m3.cols(), 1);
    for (tree* t : {kx, ky, jx, z}) trees::destruct_tree(&t);
}

TEST(CellIntegral, SidesMeasureAndCloseUp) {
    cell c(1, skew, 3);
    double total[3] = {0, 0, 0};
    double perimeter = 0;
    tree* one = num(1);
    for (int s = 1; s <= 3; ++s) {
        perimeter += treeval::side_integral(c.ctx, one, s);
        for (const auto& p : c.ctx.side_points[s])
            for (int k = 0; k < 3; ++k) total[k] += p.side_normal[k];
    }
    auto len = [](const double* a, const double* b) { return std::hypot(a[0] - b[0], a[1] - b[1]); };
    EXPECT_NEAR(perimeter, len(skew[0], skew[1]) + len(skew[1], skew[2]) + len(skew[2], skew[0]), 1e-12);
    EXPECT_NEAR(total[0], 0, 1e-14);
    EXPECT_NEAR(total[1], 0, 1e-14);
    // Side 2 lies opposite vertex 2: natural coordinates (xi1, 0, xi2).
    for (const auto& p : c.ctx.side_points[2]) EXPECT_EQ(p.natural[1], 0);
    // A side point's derived normal points outward (away from the opposite vertex).
    localize& p = c.ctx.side_points[1][0];
    ASSERT_TRUE(mxeval::side_normal(p));
    double toward[2] = {skew[0][0] - p.x, skew[0][1] - p.y};
    EXPECT_LT(p.normal[0] * toward[0] + p.normal[1] * toward[1], 0);
    // Side Galerkin entries of 1 sum to the side length.
    tree* b = trees::new_unary(num(1), bintegral);
    dvector g;
    treeval::side_galerkin(c.ctx, g, b, 1);
    EXPECT_NEAR(g[1] + g[2] + g[3], len(skew[1], skew[2]), 1e-12);
    EXPECT_NEAR(g[1], 0, 1e-14);
    trees::destruct_tree(&b);
    trees::destruct_tree(&one);
}

TEST(BasisArrays, RulesOfCombination) {
    cell c(1, unit, 3);
    c.ctx.point = &c.ctx.volume_points[0];
    dvector out;
    tree* t = bin(subop, num(1), trial());
    treeval::eval_basis(c.ctx, out, t);
    ASSERT_EQ(out.count(), 3);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(out[i], 1 - c.ctx.point->values[i], 1e-15);
    trees::destruct_tree(&t);
    // Division: 0/0 gives 0 per element, a non-zero over 0 is an error.
    tree* d = bin(divop, bin(mulop, num(0), trial()), trial(1));
    d->position = textloc{reinterpret_cast<textfile*>(&out), 1, 1};
    treeval::eval_basis(c.ctx, out, d);  // gradient x of vertex 3 is 0, numerator 0 there
    EXPECT_EQ(out[3], 0);
    trees::destruct_tree(&d);
    tree* e = bin(divop, trial(), trial(1));
    e->position = textloc{reinterpret_cast<textfile*>(&out), 1, 1};
    try {
        treeval::eval_basis(c.ctx, out, e);
        ADD_FAILURE() << "no error";
    } catch (const rt_exception& x) {
        EXPECT_EQ(x.message, "DIVIDE BY ZERO");
    }
    trees::destruct_tree(&e);
    // A high-order test function is refused.
    tree* h = test_fn(num(1), 1);
    h->flag(2) = 1;
    EXPECT_THROW(treeval::eval_test_array(c.ctx, out, h), rt_exception);
    trees::destruct_tree(&h);
}

TEST(BasisArrays, CrossSecondDerivativesOfQuadratics) {
    cell c(2, skew, 3);
    // f = x y sampled at the nodes: its interpolant is exact, and d2f/dxdy = 1.
    dvector f(6);
    for (int i = 1; i <= 6; ++i) f[i] = c.e.coords[i].x * c.e.coords[i].y;
    localize& p = c.ctx.volume_points[1];
    c.ctx.point = &p;
    dvector s;
    tree* t = trial(1, 2);
    treeval::trial_basis(c.ctx, s, t);
    double v = 0;
    for (int i = 1; i <= 6; ++i) v += s[i] * f[i];
    EXPECT_NEAR(v, 1, 1e-12);
    EXPECT_NEAR(p.eval_derivative(1, 2, 0, f), 1, 1e-12);
    EXPECT_NEAR(p.eval_derivative(1, 0, 0, f), p.y, 1e-12);
    trees::destruct_tree(&t);
}

TEST(Upwinding, FactorRegimes) {
    cell c(1, unit, 3);
    const double zero[3] = {0, 0, 0};
    EXPECT_EQ(treeval::upwind_factor(c.ctx, 1, zero, 1), 0);
    // p = 0.05: the series.
    const double v[3] = {0.1, 0, 0};
    double a = 0.05, xi = (a / 3) * (1 - a * a / 15);
    EXPECT_NEAR(treeval::upwind_factor(c.ctx, 1, v, 1), xi * 0.5 / (0.1 * 2), 1e-15);
    // h |V| = 11 |k|.
    const double w[3] = {11, 0, 0};
    EXPECT_NEAR(treeval::upwind_factor(c.ctx, 1, w, 1), (1 - 2.0 / 11) * 0.5 / (11 * 2), 1e-15);
    // Upwinded test functions still sum to 1 (the gradients sum to 0).
    tree* k = num(0.01);
    tree* vel = trees::make_node(vector);
    vel->operand(1) = num(1);
    vel->operand(2) = num(2);
    vel->operand(3) = num(0);
    vel->value_class = Vector;
    treeval::upwind_weights(c.ctx, k, vel, 1);
    const auto& up = c.ctx.volume_points[0].upwind;
    EXPECT_NEAR(up[1] + up[2] + up[3], 1, 1e-14);
    EXPECT_GT(std::fabs(up[1] - 1.0 / 3), 1e-3);
    trees::destruct_tree(&k);
    trees::destruct_tree(&vel);
}

TEST(FieldLeaves, LevelsActivityDerivativesAndJumps) {
    cell c(1, unit, 3);
    dvector2 now(1), old(1);
    now[1].create(3);
    old[1].create(3);
    for (int i = 1; i <= 3; ++i) now[1][i] = i, old[1][i] = 10 * i;
    c.problem.solution = &now;
    c.problem.stored[0] = &old;
    treeval::bind_context(c.ctx, &c.problem, nullptr);
    treeval::load_cell(c.ctx, c.e, fem::tri3);
    localize& p = c.ctx.volume_points[0];
    c.ctx.point = &p;
    auto leaf = [](int level, int d) {
        tree* t = trees::make_node(varble, 1);
        t->word(1) = level;
        t->flag(1) = std::uint8_t(d);
        return t;
    };
    auto value = [&](tree* t) {
        double v = treeval::eval_scalar(c.ctx, t);
        trees::destruct_tree(&t);
        return v;
    };
    // u = 1 + x + 2y on the unit triangle.
    EXPECT_NEAR(value(leaf(0, 0)), 1 + p.x + 2 * p.y, 1e-14);
    EXPECT_NEAR(value(leaf(0, 1)), 1, 1e-14);
    EXPECT_NEAR(value(leaf(0, 2)), 2, 1e-14);
    EXPECT_NEAR(value(leaf(1, 0)), 10 * (1 + p.x + 2 * p.y), 1e-13);
    EXPECT_EQ(value(leaf(5, 0)), 0);
    // Inactive in the region: 0 inside the cell, the field value on a side.
    c.problem.activity = {{1, 0}};
    EXPECT_EQ(value(leaf(0, 0)), 0);
    localize& s = c.ctx.side_points[1][0];
    c.ctx.point = &s;
    EXPECT_NEAR(value(leaf(0, 0)), 1 + s.x + 2 * s.y, 1e-14);
    c.problem.activity.clear();
    // A jump needs the neighbour point on the far side.
    tree* j = trees::make_node(jump, 1);
    j->position = textloc{reinterpret_cast<textfile*>(&s), 1, 1};
    try {
        treeval::eval_scalar(c.ctx, j);
        ADD_FAILURE();
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.message, "Can't find JUMP Neighbor\nDid you mean to use a CONTACT boundary?");
    }
    localize far;
    far.set_element(&c.e);
    far.set_natural(s.natural);
    far.side = 2;
    s.neighbour = &far;
    EXPECT_NEAR(treeval::eval_scalar(c.ctx, j), 0, 1e-14);  // the same field on both sides
    trees::destruct_tree(&j);
    // Normals of a side point from the leaves.
    tree* nx = trees::make_node(unormx);
    tree* ny = trees::make_node(unormy);
    c.ctx.point = &c.ctx.side_points[1][0];
    double len = std::hypot(treeval::eval_scalar(c.ctx, nx), treeval::eval_scalar(c.ctx, ny));
    EXPECT_NEAR(len, 1, 1e-14);
    EXPECT_NEAR(treeval::eval_scalar(c.ctx, nx), std::sqrt(0.5), 1e-14);
    trees::destruct_tree(&nx);
    trees::destruct_tree(&ny);
}

TEST(FieldLeaves, BasisLeafIsTheNormOfItsArray) {
    cell c(1, unit, 3);
    localize& p = c.ctx.volume_points[1];
    c.ctx.point = &p;
    tree* t = trial();
    double want = std::sqrt(p.values[1] * p.values[1] + p.values[2] * p.values[2] + p.values[3] * p.values[3]);
    EXPECT_NEAR(treeval::eval_scalar(c.ctx, t), want, 1e-15);
    EXPECT_EQ(c.ctx.pool_count, 0);
    trees::destruct_tree(&t);
    tree* g = trial(1);
    EXPECT_NEAR(treeval::eval_scalar(c.ctx, g), std::sqrt(2.0), 1e-14);  // dN/dx = (-1, 1, 0)
    trees::destruct_tree(&g);
}

TEST(CellIntegral, LinesAndTetrahedra) {
    // A tetrahedron of degree 2: volume, a monomial, closed sides, stiffness rows.
    evalproblem problem;
    evalcontext ctx;
    treeval::bind_context(ctx, &problem, nullptr);
    fem::element e;
    e.setup(fem::tet10);
    e.set_geometry(fem::vertex_basis[fem::tet10]);  // a straight cell: its vertices map it
    e.cell = 1;
    const double v[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < e.nodes; ++i) {
        const double* b = fem::basis_node_coords[fem::tet10][i + 1];
        for (int c = 0; c < 3; ++c) axis(e.coords[i + 1], c) = b[0] * v[0][c] + b[1] * v[1][c] + b[2] * v[2][c] + b[3] * v[3][c];
        e.nodix[i + 1] = i + 1;
    }
    fem::eval_rules(ctx.volume_rule, ctx.side_rule, 3, 2);
    treeval::load_cell(ctx, e, fem::tet10);
    treeval::load_cell_sides(ctx, e);
    EXPECT_NEAR(e.volume, 1.0 / 6, 1e-12);
    tree* xy = bin(mulop, coord(1), coord(2));
    EXPECT_NEAR(treeval::cell_integral(ctx, xy), 1.0 / 120, 1e-12);
    trees::destruct_tree(&xy);
    double area = 0, total[3] = {0, 0, 0};
    tree* one = num(1);
    for (int s = 1; s <= 4; ++s) {
        area += treeval::side_integral(ctx, one, s);
        for (int q = 0; q < ctx.side_count; ++q)
            for (int k = 0; k < 3; ++k) total[k] += ctx.side_points[s][std::size_t(q)].side_normal[k];
    }
    trees::destruct_tree(&one);
    EXPECT_NEAR(area, 1.5 + std::sqrt(3.0) / 2, 1e-12);
    for (double t : total) EXPECT_NEAR(t, 0, 1e-12);
    tree* kz = test_fn(num(1), 3);
    dmatrix m1, m2, m3;
    treeval::cell_matrices(ctx, m1, false, m2, false, m3, true, kz);
    for (int i = 1; i <= 10; ++i) {
        double row = 0;
        for (int j = 1; j <= 10; ++j) row += m3(i, j);
        EXPECT_NEAR(row, 0, 1e-12);
    }
    trees::destruct_tree(&kz);
    // A line of degree 3 from 1 to 4: length and the integral of x^2.
    fem::element l;
    l.setup(fem::lin4);
    l.set_geometry(fem::vertex_basis[fem::lin4]);  // a straight cell: its vertices map it
    l.cell = 1;
    for (int i = 0; i < l.nodes; ++i) {
        const double* b = fem::basis_node_coords[fem::lin4][i + 1];
        l.coords[i + 1].x = b[0] * 1 + b[1] * 4;
        l.nodix[i + 1] = i + 1;
    }
    fem::eval_rules(ctx.volume_rule, ctx.side_rule, 1, 3);
    treeval::load_cell(ctx, l, fem::lin4);
    EXPECT_NEAR(l.volume, 3, 1e-12);
    tree* x2 = power(coord(1), 2);
    EXPECT_NEAR(treeval::cell_integral(ctx, x2), 21, 1e-11);
    trees::destruct_tree(&x2);
    // The cubic's derivative of a nodal x^3 field is exact.
    dvector f(4);
    for (int i = 1; i <= 4; ++i) f[i] = std::pow(l.coords[i].x, 3);
    localize& p = ctx.volume_points[1];
    EXPECT_NEAR(p.eval_derivative(1, 0, 0, f), 3 * p.x * p.x, 1e-10);
    EXPECT_NEAR(p.eval_derivative(1, 1, 0, f), 6 * p.x, 1e-9);
}

TEST(CellIntegral, CompiledCoefficientsGiveTheSameMatrices) {
    cell c(2, skew, 7);
    // (1 + x y) times the x and y derivatives of the test function, and a source term.
    auto coef = [] { return bin(addop, num(1), bin(mulop, coord(1), coord(2))); };
    tree* t = bin(addop, test_fn(coef(), 1), bin(subop, test_fn(coef(), 2), test_fn(trees::new_unary(coef(), expop), 0)));
    integrand_code code;
    code.compile(t, nullptr);
    dmatrix a1, a2, a3, b1, b2, b3;
    treeval::cell_matrices(c.ctx, a1, true, a2, true, a3, false, t);
    treeval::cell_matrices(c.ctx, b1, true, b2, true, b3, false, t, code);
    EXPECT_EQ(c.ctx.integrand, nullptr);
    for (int i = 1; i <= 6; ++i)
        for (int j = 1; j <= 6; ++j) {
            EXPECT_EQ(a1(i, j), b1(i, j));
            EXPECT_EQ(a2(i, j), b2(i, j));
        }
    dvector g, h;
    treeval::cell_galerkin(c.ctx, g, t);
    treeval::cell_galerkin(c.ctx, h, t, code);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(g[i], h[i]);
    trees::destruct_tree(&t);
}

namespace {

// A line cell of degree 3 from a to b, loaded into a bound context.
struct line_cell {
    evalproblem problem;
    evalcontext ctx;
    fem::element e;

    line_cell(double a, double b) {
        treeval::bind_context(ctx, &problem, nullptr);
        e.setup(fem::lin4);
        e.set_geometry(fem::vertex_basis[fem::lin4]);  // a straight cell: its vertices map it
        e.cell = 1;
        for (int i = 0; i < e.nodes; ++i) {
            const double* n = fem::basis_node_coords[fem::lin4][i + 1];
            e.coords[i + 1].x = n[0] * a + n[1] * b;
            e.nodix[i + 1] = i + 1;
        }
        fem::eval_rules(ctx.volume_rule, ctx.side_rule, 1, 3);
        treeval::load_cell(ctx, e, fem::lin4);
    }
};

// Sum over the sides and side points of x times the x part of the weighted outward normal:
// the cell's area by the divergence theorem when every normal points out.
double flux_of_x(cell& c) {
    double s = 0;
    for (int side = 1; side <= 3; ++side)
        for (int q = 0; q < c.ctx.side_count; ++q) {
            const localize& p = c.ctx.side_points[side][std::size_t(q)];
            s += p.x * p.side_normal[0];
        }
    return s;
}

}  // namespace

TEST(CellOrientation, ClockwiseTrianglesIntegrateLikeCounterClockwiseOnes) {
    // The skewed triangle with its vertices in both turning senses.
    const double clockwise[3][2] = {{skew[0][0], skew[0][1]}, {skew[2][0], skew[2][1]}, {skew[1][0], skew[1][1]}};
    const double area = 0.5 * std::fabs((1.7 - 0.2) * (1.3 + 0.1) - (0.5 - 0.2) * (0.4 + 0.1));
    for (int degree : {1, 2}) {
        SCOPED_TRACE("degree " + std::to_string(degree));
        cell pos(degree, skew, 7), neg(degree, clockwise, 7);
        EXPECT_NEAR(pos.e.volume, area, 1e-12);  // the 7-point weights carry 13 digits
        EXPECT_NEAR(neg.e.volume, area, 1e-12);
        for (cell* c : {&pos, &neg}) {
            EXPECT_NEAR(c->integral(num(1)), area, 1e-12);
            EXPECT_NEAR(c->integral(coord(1)), area * (0.2 + 1.7 + 0.5) / 3, 1e-12);
            EXPECT_NEAR(flux_of_x(*c), area, 1e-13);  // outward normals on every side
            // The gradient of a linear nodal field at every volume point.
            dvector f(c->e.nodes);
            for (int i = 1; i <= f.count(); ++i) f[i] = 1 + 2 * c->e.coords[i].x - 3 * c->e.coords[i].y;
            for (int q = 0; q < c->ctx.volume_count; ++q) {
                localize& p = c->ctx.volume_points[std::size_t(q)];
                EXPECT_NEAR(p.eval_derivative(1, 0, 0, f), 2, 1e-12);
                EXPECT_NEAR(p.eval_derivative(2, 0, 0, f), -3, 1e-12);
                EXPECT_GT(p.volwt, 0);
            }
        }
        // The stiffness matrices agree entry by entry once the nodes are matched.
        tree* kx = test_fn(num(1.5), 1);
        dmatrix a1, a2, a3, b1, b2, b3;
        treeval::cell_matrices(pos.ctx, a1, true, a2, false, a3, false, kx);
        treeval::cell_matrices(neg.ctx, b1, true, b2, false, b3, false, kx);
        trees::destruct_tree(&kx);
        // Node i of one cell sits where node match[i] of the other does.
        int n = pos.e.nodes;
        std::vector<int> match(std::size_t(n) + 1);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                if (std::hypot(pos.e.coords[i].x - neg.e.coords[j].x,
                               pos.e.coords[i].y - neg.e.coords[j].y) < 1e-12)
                    match[std::size_t(i)] = j;
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                EXPECT_NEAR(a1(i, j), b1(match[std::size_t(i)], match[std::size_t(j)]), 1e-12);
    }
}

TEST(CellOrientation, ReversedLinesIntegrateLikeForwardOnes) {
    line_cell fwd(1, 4), rev(4, 1);
    for (line_cell* c : {&fwd, &rev}) {
        EXPECT_NEAR(c->e.volume, 3, 1e-12);
        tree* x2 = power(coord(1), 2);
        EXPECT_NEAR(treeval::cell_integral(c->ctx, x2), 21, 1e-11);
        trees::destruct_tree(&x2);
        dvector f(4);
        for (int i = 1; i <= 4; ++i) f[i] = std::pow(c->e.coords[i].x, 3);
        for (int q = 0; q < c->ctx.volume_count; ++q) {
            localize& p = c->ctx.volume_points[std::size_t(q)];
            EXPECT_GT(p.volwt, 0);
            EXPECT_NEAR(p.eval_derivative(1, 0, 0, f), 3 * p.x * p.x, 1e-10);
            EXPECT_NEAR(p.eval_derivative(1, 1, 0, f), 6 * p.x, 1e-9);
        }
    }
}

TEST(CellOrientation, ZeroMeasureCellsAreRefused) {
    const double flat[3][2] = {{0, 0}, {1, 1}, {2, 2}};
    EXPECT_TRUE(raises([&] { cell c(1, flat, 3); }, "Cell 1 has zero measure"));
    EXPECT_TRUE(raises([&] { line_cell c(2, 2); }, "Cell 1 has zero measure"));
}

TEST(CellOrientation, AMovedCellIsMeasuredWhereItNowLies) {
    // The same element record loaded again after its nodes moved, between loads of another cell.
    cell c(2, skew, 7);
    cell other(1, unit, 3);
    const double area = c.e.volume;
    for (int i = 0; i < c.e.nodes; ++i)
        for (int k = 0; k < 2; ++k) axis(c.e.coords[i + 1], k) *= 2;
    treeval::load_cell(c.ctx, c.e, fem::tri6);
    EXPECT_NEAR(c.e.volume, 4 * area, 1e-12);
    treeval::load_cell(other.ctx, other.e, fem::tri3);
    EXPECT_NEAR(other.e.volume, 0.5, 1e-14);
    dvector f(6);
    for (int i = 1; i <= 6; ++i) f[i] = c.e.coords[i].x;
    treeval::load_cell(c.ctx, c.e, fem::tri6);
    EXPECT_NEAR(c.ctx.volume_points[2].eval_derivative(1, 0, 0, f), 1, 1e-12);
}

// One record: the element the loader fills is the element the evaluator
// integrates over, so a curved geometry basis maps its points.  A unit right
// triangle whose edge 2-3 bulges to (0.6, 0.6) at its middle node gains the
// parabolic segment 2/3 x base x height = 2/3 x sqrt(2) x 0.1 sqrt(2).
TEST(CellIntegral, CurvedGeometryMapsTheEvaluatorsPoints) {
    cell c(2, unit, 7);
    c.e.coords[4] = dpoint3{0.6, 0.6, 0};
    c.e.set_geometry(fem::tri6);
    treeval::load_cell(c.ctx, c.e, fem::tri6);
    EXPECT_NEAR(c.e.volume, 0.5 + 0.4 / 3, 1e-12);
    EXPECT_NEAR(c.integral(num(1)), 0.5 + 0.4 / 3, 1e-12);
    // Every point lies where the discretisation's own map puts it, with the
    // discretisation's Jacobian, written into the evaluator's point.
    fem::localize ref(&c.e);
    for (int q = 0; q < c.ctx.volume_count; ++q) {
        const localize& p = c.ctx.volume_points[std::size_t(q)];
        ref.set_natural(p.natural);
        EXPECT_EQ(p.x, ref.x);
        EXPECT_EQ(p.y, ref.y);
        EXPECT_EQ(p.measure, ref.measure);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(p.natural_grad[k][0], ref.natural_grad[k][0]);
    }
    // Straight again: the cache of the straight Jacobian is not the curved one's.
    c.e.coords[4] = dpoint3{0.5, 0.5, 0};
    c.e.set_geometry(fem::tri3);
    treeval::load_cell(c.ctx, c.e, fem::tri6);
    EXPECT_NEAR(c.e.volume, 0.5, 1e-12);  // the 7-point weights carry 13 digits
}
