// The analysed Poisson equation integrated over one real element: the
// element stiffness matrix and load vector of div(grad(u)) + 4 = 0 on the
// unit triangle are the known ones.
#include <gtest/gtest.h>

#include "base/containers/dvector.h"
#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/celleval.h"
#include "expr/eval/treeval.h"
#include "fem/elements/element.h"
#include "fem/elements/evalshape.h"
#include "fem/elements/shapefun.h"
#include "numeric/dense/dmatrix.h"

namespace {

// Coordinate c (0 x, 1 y, 2 z) of a node position.
double& axis(dpoint3& p, int c) { return c == 0 ? p.x : c == 1 ? p.y : p.z; }

// u as a variable leaf of variable 1.
tree* u_leaf(const bstring* name) {
    tree* t = trees::make_node(ops::varble, 1);
    t->name = name;
    return t;
}

TEST(FieldEquations, PoissonOnOneElement) {
    analysis_problem P;
    P.dimension = 2;
    P.field_count = 1;
    P.compartment_count = 1;
    P.variables.new_variable(nullptr, textloc{}, 0);
    P.names.emplace_back("u");
    P.global_flags.push_back(0);
    P.further_group.append(1);
    formulas F;
    F.construct(&P);
    eqns::new_equation(F.equations);
    // div(grad(u)) + 4
    tree* lap = trees::new_unary(trees::new_unary(u_leaf(&P.names[0]), ops::grad), ops::vdiv);
    eqns::set_equation(F.equations, 1, trees::new_binary(ops::addop, lap, trees::make_constant(4)));
    F.analyze_eq(&P);

    // The unit triangle with linear basis.
    evalcontext ctx;
    fem::element e;
    treeval::bind_context(ctx, &P, &F.params);
    fem::basis_selector s = fem::tri3;
    e.setup(s);
    e.set_geometry(fem::vertex_basis[s]);  // a straight cell: its vertices map it
    e.cell = 1;
    e.region = 1;
    const double v[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int i = 0; i < e.nodes; ++i) {
        const double* b = fem::basis_node_coords[s][i + 1];
        for (int c = 0; c < 2; ++c) axis(e.coords[i + 1], c) = b[0] * v[0][c] + b[1] * v[1][c] + b[2] * v[2][c];
        e.nodix[i + 1] = i + 1;
    }
    fem::eval_rule(ctx.volume_rule, 2, 3);
    fem::eval_rule(ctx.side_rule, 1, 3);
    treeval::load_cell(ctx, e, s);

    // The Jacobian is minus the stiffness matrix: the equation's weak form is -int grad u . grad w.
    dmatrix K;
    treeval::voljac_matrix(ctx, K, F.equations[1].volume_jacobian[1][1]);
    const double stiffness[3][3] = {{1, -0.5, -0.5}, {-0.5, 0.5, 0}, {-0.5, 0, 0.5}};
    ASSERT_EQ(K.rows(), 3);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) EXPECT_NEAR(K(i, j), -stiffness[i - 1][j - 1], 1e-14) << i << "," << j;
    // The load: the source -4 against each basis function (integral 1/6 each).
    dvector load;
    treeval::cell_galerkin(ctx, load, F.equations[1].source[1]);
    ASSERT_EQ(load.count(), 3);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(load[i], -4.0 / 6.0, 1e-14);
}

}  // namespace
