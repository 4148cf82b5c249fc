// Assembly of analysed equations on meshes built in code: the Jacobian
// against finite differences of the residual over a table of boundary
// conditions, linear fields reproduced exactly (patch test), stiffness rows
// summing to zero, results bit-identical for 1, 2 and 8 workers, and a
// cell without area reported by its number instead of being assembled; the
// numeric symmetry check and the preconditioner fallback; a matrix of an
// earlier map given the pattern of the new one; lines and
// tetrahedra as well as triangles; contact boundaries (a known jump, a
// variable kept continuous across the split); scaled systems solving alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "fem/asmcheck.h"
#include "fem/assembly/assembly.h"
#include "fem/gridhelp.h"
#include "fem/assembly/linearsetup.h"
#include "mesh/model/coremesh.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/sparse/sparsemx.h"

namespace {

using gridhelp::grid;
using gridhelp::line_grid;
using gridhelp::side_images;
using gridhelp::split_line_grid;

using asmcheck::one_region_problem;
using asmcheck::u_leaf;
tree* num(double v) { return trees::make_constant(v); }
tree* coord(int k) {
    tree* t = trees::make_node(ops::undef);
    trees::coord_node(t, k);
    return t;
}
tree* bin(int op, tree* a, tree* b) { return trees::new_binary(op, a, b); }

// JUMP(u): the near side's value minus the far side's.
tree* jump_leaf(const bstring* name) {
    tree* t = trees::make_node(ops::jump, 1);
    t->name = name;
    return t;
}

// The condition kinds of one case on the four sides.
enum side_kind { none, natural, natural_nonlinear, value, value_linear, value_coupled };
// No condition on any side.
const side_kind no_sides[4] = {none, none, none, none};

struct problem {
    one_region_problem P;
    formulas F;
    int side_bc[5] = {};
    std::vector<fem::image_link> images;
    std::vector<std::uint8_t> simplex;
    std::vector<int> twins;
    int contact_bc = 0;  // the jump condition on boundary id 5
    // div(k grad u) + f with k = 1 + u^2 when nonlinear (else 1) and f = 2 + x
    // (source 1), f = 2 (source 2) or none (source 0).
    problem(bool nonlinear, const side_kind kinds[4], int source = 1, int dimension = 2) {
        P.coded = 1;  // no listings
        P.dimension = dimension;
        P.field_count = 1;
        P.compartment_count = 1;
        P.variables.new_variable(nullptr, textloc{}, 0);
        P.names.emplace_back("u");
        P.global_flags.push_back(0);
        P.further_group.append(1);
        F.construct(&P);
        eqns::new_equation(F.equations);
        const bstring* u = &P.names[0];
        tree* g = trees::new_unary(u_leaf(u), ops::grad);
        if (nonlinear) g = bin(ops::mulop, bin(ops::addop, num(1), bin(ops::mulop, u_leaf(u), u_leaf(u))), g);
        tree* lap = trees::new_unary(g, ops::vdiv);
        tree* eq = source == 1 ? bin(ops::addop, lap, bin(ops::addop, num(2), coord(1)))
                   : source == 2 ? bin(ops::addop, lap, num(2))
                                 : lap;
        eqns::set_equation(F.equations, 1, eq);
        for (int s = 0; s < 4; ++s) {
            tree* f = nullptr;
            int kind = 0;
            switch (kinds[s]) {
            case none: continue;
            case natural: f = bin(ops::addop, coord(2), num(0.5)), kind = bc_natural; break;
            case natural_nonlinear: f = bin(ops::subop, coord(1), bin(ops::mulop, u_leaf(u), u_leaf(u))), kind = bc_natural; break;
            case value: f = bin(ops::mulop, coord(1), coord(2)), kind = bc_value; break;
            case value_linear: f = bin(ops::addop, num(1), bin(ops::addop, bin(ops::mulop, num(2), coord(1)), bin(ops::mulop, num(3), coord(2)))), kind = bc_value; break;
            case value_coupled: f = bin(ops::addop, coord(1), bin(ops::mulop, num(0.25), bin(ops::mulop, u_leaf(u), u_leaf(u)))), kind = bc_value; break;
            }
            int b = F.bcs.new_bc();
            F.bcs.set_bc(b, f, kind, 1, 1);
            side_bc[s + 1] = b;
        }
        F.analyze_eq(&P);
    }
    fem::assembly_input input(coremesh& m) {
        fem::assembly_input in;
        in.mesh = &m;
        in.problem = &F;
        in.run = &P;
        in.params = &F.params;
        in.nvars = 1;
        in.boundary_bc = [this](int id, int v) {
            return v != 1 ? 0 : id >= 1 && id <= 4 ? side_bc[id] : id == 5 ? contact_bc : 0;
        };
        in.images = images;
        in.simplex = simplex;
        in.twins = twins;
        return in;
    }
    // A contact condition on boundary id 5 (the analysis runs again).
    void add_contact(tree* f) {
        contact_bc = F.bcs.new_bc();
        F.bcs.set_bc(contact_bc, f, bc_jump, 1, 1);
        F.analyze_eq(&P);
    }
};

using asmcheck::random_vector;

}  // namespace

TEST(Assembly, JacobianMatchesDifferencesOfTheResidual) {
    struct bc_case {
        const char* name;
        bool nonlinear;
        side_kind sides[4];
        int periodic;  // x = 0 an image of x = 1: 1 periodic, -1 antiperiodic
        bool simplex;
        bool jump;     // split along x = 1/2 by a contact whose flux is linear in the jump of u
    };
    const bc_case cases[] = {
        {"natural", true, {natural, natural_nonlinear, natural, natural}, 0, false, false},
        {"value", true, {value, value, value, value}, 0, false, false},
        {"value and natural", true, {value, natural_nonlinear, none, natural}, 0, false, false},
        {"coupled value", true, {value_coupled, natural, value_coupled, none}, 0, false, false},
        {"periodic", true, {natural_nonlinear, none, value, none}, 1, false, false},
        {"antiperiodic with a source", true, {natural, none, natural_nonlinear, none}, -1, false, false},
        {"periodic with values at the corners", true, {value, none, value, none}, 1, false, false},
        {"simplex", true, {value, natural, natural_nonlinear, none}, 0, true, false},
        {"jump", true, {value, natural, natural_nonlinear, natural}, 0, false, true},
        {"jump with values across the split", true, {value, none, value, none}, 0, false, true},
    };
    for (const bc_case& k : cases)
        for (int degree : {1, 2}) {
            SCOPED_TRACE(std::string(k.name) + ", degree " + std::to_string(degree));
            problem pr(k.nonlinear, k.sides);
            if (k.periodic) pr.images = side_images(4, degree, k.periodic);
            if (k.simplex) pr.simplex = {0, 1};
            if (k.jump) {
                const bstring* u = &pr.P.names[0];
                pr.add_contact(bin(ops::addop, bin(ops::mulop, bin(ops::addop, num(1), coord(2)), jump_leaf(u)), coord(2)));
            }
            coremesh m(degree == 1 ? meshbasis::tri3 : meshbasis::tri6);
            grid(m, 4, degree, k.periodic ? 0 : 0.2, k.jump ? &pr.twins : nullptr);

            fem::assembly A(pr.input(m));
            A.map();
            if (k.jump) {
                EXPECT_EQ(A.equations().jump_cells.size(), 8u);
            }
            int n = A.equations().nunknowns;
            ASSERT_GT(n, 0);
            const asmcheck::mismatch d = asmcheck::fd_check(A, random_vector(n, 11, -1, 1), random_vector(n, 12, -1, 1));
            EXPECT_LT(d.worst, 1e-5 * d.scale) << "scale " << d.scale;
            EXPECT_GT(d.scale, 0.1);
        }
}

// One Newton step from u = 0 of F(u) = S with the dense LU of the Jacobian.
dvector solve(fem::assembly& A) { return asmcheck::newton_step(A, dvector(A.equations().nunknowns)); }

TEST(Assembly, AntiperiodicSourceJoinsThePartnerWithItsSign) {
    // u'' + 2 = 0 in x with u(0) = -u(1), u'(0) = -u'(1) and no flux on y = 0, 1:
    // u = x (1 - x), a quadratic that the P2 solution reproduces at every node.
    // The periodic form of the same problem moves the images' source with sign +1
    // and is singular; the antiperiodic one must carry -1 into the partner rows.
    const side_kind sides[4] = {none, none, none, none};
    problem pr(false, sides, 2);
    pr.images = side_images(4, 2, -1);
    coremesh m(meshbasis::tri6);
    grid(m, 4, 2);
    fem::assembly A(pr.input(m));
    A.map();
    dvector u = solve(A);
    for (int r = 1; r <= A.equations().nunknowns; ++r) {
        const dpoint3& p = m.POS[A.equations().row_node[r]];
        EXPECT_NEAR(u[r], p.x * (1 - p.x), 1e-12) << "at (" << p.x << ", " << p.y << ")";
    }
}

TEST(Assembly, ContactResistanceGivesTheKnownJump) {
    // u'' + f = 0 on [0, 1], u(0) = 0, u(1) = 1, split at x = 1/2 by a contact whose
    // outward flux is JUMP(u) / R (R = 1/2): the flux -u' leaving either side equals
    // (u(near) - u(far)) / R.  With f = 0: u = 2x/3 left, 2x/3 + 1/3 right (jump 1/3);
    // with f = 2: u = -x^2 + 5x/3 left, -x^2 + 5x/3 + 1/3 right (the nodes of P1 exact).
    struct ka_case {
        int degree, source;
        double a, jump;  // u = -(source/2) x^2 + a x (+ jump right of the split)
    };
    const ka_case cases[] = {{1, 0, 2.0 / 3, 1.0 / 3}, {2, 0, 2.0 / 3, 1.0 / 3}, {1, 2, 5.0 / 3, 1.0 / 3}};
    for (const ka_case& k : cases) {
        SCOPED_TRACE("degree " + std::to_string(k.degree) + ", source " + std::to_string(k.source));
        const side_kind sides[4] = {none, value, none, value};
        problem pr(false, sides, k.source, 1);
        pr.F.bcs.set_bc(pr.side_bc[2], num(1), bc_value, 1, 1);
        pr.F.bcs.set_bc(pr.side_bc[4], num(0), bc_value, 1, 1);
        pr.add_contact(bin(ops::mulop, num(2), jump_leaf(&pr.P.names[0])));
        coremesh m(k.degree == 1 ? meshbasis::lin2 : meshbasis::lin3);
        split_line_grid(m, 6, k.degree, pr.twins);
        fem::assembly A(pr.input(m));
        A.map();
        ASSERT_EQ(A.equations().jump_cells.size(), 2u);
        int n = A.equations().nunknowns;
        ASSERT_EQ(n, 6 * k.degree + 2);  // the split node counts twice
        dvector u = solve(A);
        for (int r = 1; r <= n; ++r) {
            int node = A.equations().row_node[r];
            double x = m.POS[node].x;
            bool right = x > 0.5 || node == 8;  // node 8: the twin that starts the right half
            double want = -0.5 * k.source * x * x + k.a * x + (right ? k.jump : 0);
            EXPECT_NEAR(u[r], want, 1e-12) << "node " << node << " at x = " << x;
        }
        // The Newton step closes the system: the residual of the solution is the source.
        dvector F, S;
        A.residual(F, u, nullptr);
        A.source(S, u, nullptr);
        for (int r = 1; r <= n; ++r) EXPECT_NEAR(F[r], S[r], 1e-11);
    }
}

TEST(Assembly, AVariableWithoutAJumpStaysContinuousAcrossTheSplit) {
    // Two equations on the split line: u'' = 0 with the contact 2 JUMP(u) (jump 1/3 as
    // above) and v'' + 2 + u = 0 with no condition on the contact, so v is continuous:
    // the split node's v row joins its twin's and becomes v(node) - v(twin) = 0.  Checked:
    // the Jacobian against residual differences (nonlinear contact-free coupling through
    // u), and the solution's v continuous with F = S.
    one_region_problem P;
    formulas F;
    P.coded = 1;
    P.dimension = 1;
    P.field_count = 2;
    P.compartment_count = 1;
    for (int k = 0; k < 2; ++k) {
        P.variables.new_variable(nullptr, textloc{}, 0);
        P.global_flags.push_back(0);
        P.further_group.append(k + 1);
    }
    P.names.emplace_back("u");
    P.names.emplace_back("v");
    F.construct(&P);
    eqns::new_equation(F.equations);
    eqns::new_equation(F.equations);
    const bstring *un = &P.names[0], *vn = &P.names[1];
    auto v_leaf = [&] {
        tree* t = trees::make_node(ops::varble, 2);
        t->name = vn;
        return t;
    };
    eqns::set_equation(F.equations, 1, trees::new_unary(trees::new_unary(u_leaf(un), ops::grad), ops::vdiv));
    tree* ku = bin(ops::addop, num(1), bin(ops::mulop, v_leaf(), v_leaf()));  // k(v) = 1 + v^2
    eqns::set_equation(F.equations, 2,
                       bin(ops::addop, trees::new_unary(bin(ops::mulop, ku, trees::new_unary(v_leaf(), ops::grad)), ops::vdiv),
                           bin(ops::addop, num(2), u_leaf(un))));
    int bc[3][6] = {};  // [variable][boundary id]
    auto add = [&](int var, int id, tree* f, int kind) {
        bc[var][id] = F.bcs.new_bc();
        F.bcs.set_bc(bc[var][id], f, kind, var, 1);
    };
    add(1, 4, num(0), bc_value);
    add(1, 2, num(1), bc_value);
    add(1, 5, bin(ops::mulop, num(2), jump_leaf(un)), bc_jump);
    add(2, 4, num(0), bc_value);
    add(2, 2, num(1), bc_value);
    F.analyze_eq(&P);
    coremesh m(meshbasis::lin2);
    std::vector<int> twins;
    split_line_grid(m, 6, 1, twins);
    fem::assembly_input in;
    in.mesh = &m, in.problem = &F, in.run = &P, in.params = &F.params, in.nvars = 2;
    in.boundary_bc = [&](int id, int v) { return v >= 1 && v <= 2 && id >= 1 && id <= 5 ? bc[v][id] : 0; };
    in.twins = twins;
    fem::assembly A(in);
    A.map();
    const fem::equation_map& q = A.equations();
    ASSERT_EQ(q.nunknowns, 16);
    ASSERT_EQ(q.jump_twins[1].count(), 0);
    ASSERT_EQ(q.jump_twins[2].count(), 1);
    EXPECT_EQ(q.jump_twins[2][1], 4);  // the node at x = 1/2 of the left half; its twin is node 8

    int n = q.nunknowns;
    SparseMx J;
    const asmcheck::mismatch d = asmcheck::fd_check(A, random_vector(n, 31, -1, 1), random_vector(n, 32, -1, 1), &J);
    EXPECT_LT(d.worst, 1e-5 * d.scale);
    EXPECT_GT(d.scale, 0.1);

    // Newton to convergence: u carries the jump, v is continuous at the split.
    dvector x(n), Fx, Sx;
    for (int it = 0; it < 30; ++it) {
        A.residual(Fx, x, nullptr);
        A.source(Sx, x, nullptr);
        A.jacobian(J, x, nullptr);
        dmatrix M;
        J.to_dense(M, 0);
        dvector b(n), dx(n);
        double big = 0;
        for (int i = 1; i <= n; ++i) b[i] = Sx[i] - Fx[i], big = std::max(big, std::fabs(b[i]));
        if (big < 1e-13) break;
        lvector piv;
        dmatrix::lu_solve(M, dx, b, piv);
        for (int i = 1; i <= n; ++i) x[i] += dx[i];
    }
    dvector2 val;
    A.unpack(x, val);
    EXPECT_NEAR(val[1][4], 1.0 / 3, 1e-12);
    EXPECT_NEAR(val[1][8], 2.0 / 3, 1e-12);
    EXPECT_NEAR(val[2][4], val[2][8], 1e-13);
    EXPECT_GT(val[2][4], 0.5);  // the source lifts v above the line between its end values
    A.residual(Fx, x, nullptr);
    A.source(Sx, x, nullptr);
    for (int r = 1; r <= n; ++r) EXPECT_NEAR(Fx[r], Sx[r], 1e-11);

    // A natural condition of v on the contact reading JUMP(u)^2 across it: each side
    // adds its own (u(near) - u(far))^2, and the folded row of the split node's twin
    // holds both, 2 (1/3)^2 more than without; no other row changes.
    add(2, 5, bin(ops::mulop, jump_leaf(un), jump_leaf(un)), bc_natural);
    F.analyze_eq(&P);
    fem::assembly B(in);
    B.map();
    dvector Fn;
    B.residual(Fn, x, nullptr);
    const int twin_row = B.equations().rows[2][8];
    for (int r = 1; r <= n; ++r) EXPECT_NEAR(Fn[r] - Fx[r], r == twin_row ? 2.0 / 9 : 0.0, 1e-12) << "row " << r;
}

TEST(Assembly, SimplexEdgeNodesFollowTheirVertices) {
    // A simplex variable on P2 cells: after one Newton step every edge node holds the
    // mean of its edge's vertices, the residual rows of edge nodes vanish and the
    // Jacobian rows carry the equation's sign (+1 for div(grad u)).
    const side_kind sides[4] = {value, value, value, value};
    problem pr(false, sides, 1);
    pr.simplex = {0, 1};
    coremesh m(meshbasis::tri6);
    grid(m, 3, 2, 0.2);
    fem::assembly A(pr.input(m));
    A.map();
    EXPECT_EQ(A.equations().eqn_signs[1], 1.0);
    dvector u = solve(A);
    dvector2 v;
    A.unpack(u, v);
    for (int c = 1; c <= m.NCELLS; ++c) {
        const int edge[3][3] = {{2, 4, 3}, {3, 5, 1}, {1, 6, 2}};
        for (const auto& e : edge)
            EXPECT_NEAR(v[1][m.NODIX(c, e[1])], 0.5 * (v[1][m.NODIX(c, e[0])] + v[1][m.NODIX(c, e[2])]), 1e-12);
    }
}

TEST(Assembly, LinesAssembleAsTriangles) {
    // On lines: the Jacobian against residual differences with a value at x = 0 and
    // a nonlinear natural condition at x = 1, and the patch test u = 1 + 2x with the
    // flux du/dn = 2 at x = 1.
    const side_kind sides[4] = {none, natural_nonlinear, none, value};
    for (int degree : {1, 2}) {
        SCOPED_TRACE("degree " + std::to_string(degree));
        problem pr(true, sides, 1, 1);
        coremesh m(degree == 1 ? meshbasis::lin2 : meshbasis::lin3);
        line_grid(m, 6, degree, 0.3);
        fem::assembly A(pr.input(m));
        A.map();
        int n = A.equations().nunknowns;
        ASSERT_EQ(n, degree * 6 + 1);
        const asmcheck::mismatch d = asmcheck::fd_check(A, random_vector(n, 21, -1, 1), random_vector(n, 22, -1, 1));
        EXPECT_LT(d.worst, 1e-5 * d.scale);
        EXPECT_GT(d.scale, 0.1);

        const side_kind patch[4] = {none, natural, none, value_linear};
        problem lin(false, patch, 0, 1);
        lin.F.bcs.set_bc(lin.side_bc[2], num(2), bc_natural, 1, 1);
        lin.F.analyze_eq(&lin.P);
        fem::assembly B(lin.input(m));
        B.map();
        dvector w(n), F, S;
        for (int r = 1; r <= n; ++r) w[r] = 1 + 2 * m.POS[B.equations().row_node[r]].x;
        B.residual(F, w, nullptr);
        B.source(S, w, nullptr);
        for (int r = 1; r <= n; ++r) EXPECT_NEAR(F[r] - S[r], 0, 1e-12) << "row " << r;
    }
}

TEST(Assembly, TetrahedraAssembleAsTriangles) {
    // The unit cube in five tetrahedra: the Jacobian against residual differences with
    // a nonlinear natural condition on every face, and zero stiffness row sums.
    auto positive = [](coremesh& m, int a, int b, int c, int d) {
        if (m.node_volume(a, b, c, d) < 0) std::swap(a, b);
        m.new_tetra(a, b, c, d, 1);
    };
    coremesh m(meshbasis::tet4);
    for (int i = 0; i < 8; ++i) m.new_node_xyz(i & 1, (i >> 1) & 1, (i >> 2) & 1, 0);
    positive(m, 2, 3, 5, 8);
    positive(m, 1, 2, 3, 5);
    positive(m, 4, 2, 3, 8);
    positive(m, 6, 2, 5, 8);
    positive(m, 7, 3, 5, 8);
    m.resolve_nabors3(0);
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int k = 1; k <= 4; ++k)
            if (m.NABOR(c, k) == 0) m.BDID(c, k) = 2;
    const side_kind sides[4] = {none, natural_nonlinear, none, none};
    problem pr(true, sides, 1, 3);
    fem::assembly A(pr.input(m));
    A.map();
    int n = A.equations().nunknowns;
    ASSERT_EQ(n, 8);
    int faces = 0;
    for (int c = 1; c <= m.NCELLS; ++c) faces += __builtin_popcount(A.equations().natural_sides[std::size_t(c)]);
    EXPECT_EQ(faces, 12);  // two triangles on each face of the cube
    const asmcheck::mismatch d = asmcheck::fd_check(A, random_vector(n, 31, -1, 1), random_vector(n, 32, -1, 1));
    EXPECT_LT(d.worst, 1e-5 * d.scale);
    EXPECT_GT(d.scale, 0.1);
    const side_kind none4[4] = {none, none, none, none};
    problem lap(false, none4, 0, 3);
    fem::assembly L(lap.input(m));
    L.map();
    SparseMx K;
    L.jacobian(K, dvector(n), nullptr);
    for (int i = 1; i <= n; ++i) {
        double sum = 0, mag = 0;
        for (int p = 1; p <= K.row(i).count(); ++p) sum += K.row(i).value(p), mag += std::fabs(K.row(i).value(p));
        EXPECT_GT(mag, 0);
        EXPECT_NEAR(sum, 0, 1e-13 * mag);
    }
}

TEST(Assembly, LinearFieldsSolveTheDiscreteEquations) {
    // Laplace's equation with u = 1 + 2x + 3y: value rows on three sides, the flux
    // du/dn = -2 on x = 0 as a natural condition; every row vanishes on distorted cells.
    for (int degree : {1, 2}) {
        SCOPED_TRACE("degree " + std::to_string(degree));
        const side_kind sides[4] = {value_linear, value_linear, value_linear, natural};
        problem pr(false, sides, 0);
        // The natural condition's flux: -2 on x = 0 (outward normal -x).
        pr.F.bcs.set_bc(pr.side_bc[4], num(-2), bc_natural, 1, 1);
        pr.F.analyze_eq(&pr.P);
        coremesh m(degree == 1 ? meshbasis::tri3 : meshbasis::tri6);
        grid(m, 5, degree, 0.25);
        fem::assembly A(pr.input(m));
        A.map();
        int n = A.equations().nunknowns;
        dvector u(n), F, S;
        for (int r = 1; r <= n; ++r) {
            const dpoint3& p = m.POS[A.equations().row_node[r]];
            u[r] = 1 + 2 * p.x + 3 * p.y;
        }
        A.residual(F, u, nullptr);
        A.source(S, u, nullptr);
        for (int r = 1; r <= n; ++r) EXPECT_NEAR(F[r] - S[r], 0, 1e-12) << "row " << r;
    }
}

TEST(Assembly, StiffnessRowsSumToZeroAndThreadCountsAgree) {
    const side_kind sides[4] = {natural, natural, natural_nonlinear, value};
    for (int degree : {1, 2}) {
        SCOPED_TRACE("degree " + std::to_string(degree));
        problem lap(false, no_sides);
        problem pr(true, sides);
        coremesh m(degree == 1 ? meshbasis::tri3 : meshbasis::tri6);
        grid(m, 12, degree, 0.2);
        {
            fem::assembly A(lap.input(m));
            A.map();
            SparseMx J;
            dvector u(A.equations().nunknowns);
            A.jacobian(J, u, nullptr);
            for (int i = 1; i <= J.size(); ++i) {
                double sum = 0, mag = 0;
                for (int p = 1; p <= J.row(i).count(); ++p) sum += J.row(i).value(p), mag += std::fabs(J.row(i).value(p));
                EXPECT_NEAR(sum, 0, 1e-13 * mag) << "row " << i;
            }
            EXPECT_LT(fem::assembly::asymmetry(J), 1e-14);
        }
        fem::assembly A(pr.input(m));
        A.map();
        int n = A.equations().nunknowns;
        dvector u = random_vector(n, 3, -1, 1);
        dvector F1, S1;
        SparseMx J1;
        A.residual(F1, u, nullptr);
        A.source(S1, u, nullptr);
        A.jacobian(J1, u, nullptr);
        for (int threads : {2, 8}) {
            ServiceThreadVector pool(threads, nullptr, nullptr);
            dvector F, S;
            SparseMx J;
            A.residual(F, u, &pool);
            A.source(S, u, &pool);
            A.jacobian(J, u, &pool);
            for (int i = 1; i <= n; ++i) {
                ASSERT_EQ(F[i], F1[i]) << threads << " workers, row " << i;
                ASSERT_EQ(S[i], S1[i]) << threads << " workers, row " << i;
                ASSERT_EQ(J.row(i).count(), J1.row(i).count());
                for (int p = 1; p <= J.row(i).count(); ++p) ASSERT_EQ(J.row(i).value(p), J1.row(i).value(p));
            }
        }
    }
}

// The colouring the pool runs on: every live cell once; within a colour
// (except the last when it is the one-worker colour) no two groups share a
// node, so that workers adding whole groups never write the same entry.  On
// a small mesh and on one large enough that its blocks outgrow 32 cells.
TEST(Assembly, TheGroupsOfAColourShareNoNode) {
    for (int n : {12, 150}) {
        for (int degree : {1, 2}) {
            SCOPED_TRACE("n " + std::to_string(n) + " degree " + std::to_string(degree));
            problem lap(false, no_sides);
            coremesh m(degree == 1 ? meshbasis::tri3 : meshbasis::tri6);
            m.node_grow = m.cell_grow = 1 << 16;
            grid(m, n, degree, 0.2);
            fem::assembly A(lap.input(m));
            A.map();
            const fem::equation_map& q = A.equations();
            std::vector<int> seen(std::size_t(m.NCELLS) + 1, 0);
            for (int c : q.colour_cells) ++seen[std::size_t(c)];
            for (int c = 1; c <= m.NCELLS; ++c) ASSERT_EQ(seen[std::size_t(c)], m.cell_live(c) ? 1 : 0) << "cell " << c;
            const int colours = int(q.colour_start.size()) - 1;
            ASSERT_GE(colours, 1);
            std::vector<int> owner(std::size_t(m.NODES) + 1, 0);  // the group (plus 1) that holds a node in this colour
            for (int col = 0; col < colours; ++col) {
                if (q.serial_last && col == colours - 1) continue;
                std::fill(owner.begin(), owner.end(), 0);
                const int groups = q.colour_start[std::size_t(col + 1)] - q.colour_start[std::size_t(col)];
                if (n == 150) {
                    EXPECT_GE(groups, 64) << "colour " << col << ": too few groups to share out";
                }
                for (int g = q.colour_start[std::size_t(col)]; g < q.colour_start[std::size_t(col + 1)]; ++g)
                    for (int i = q.group_start[std::size_t(g)]; i < q.group_start[std::size_t(g + 1)]; ++i) {
                        const int c = q.colour_cells[std::size_t(i)];
                        for (int a = 1; a <= m.nodes_per_cell; ++a) {
                            int& o = owner[std::size_t(m.NODIX(c, a))];
                            ASSERT_TRUE(o == 0 || o == g + 1) << "colour " << col << ": groups " << o - 1 << " and " << g
                                                              << " share node " << m.NODIX(c, a);
                            o = g + 1;
                        }
                    }
            }
        }
    }
}

// The order the pool keeps without a barrier between colours: the groups
// holding a node, taken in colour order, each name the one before them among
// their predecessors, and a group's predecessors are of earlier colours.
TEST(Assembly, EachNodesGroupsFollowOneAnotherInColourOrder) {
    for (int degree : {1, 2}) {
        SCOPED_TRACE("degree " + std::to_string(degree));
        problem lap(false, no_sides);
        coremesh m(degree == 1 ? meshbasis::tri3 : meshbasis::tri6);
        m.node_grow = m.cell_grow = 1 << 16;
        grid(m, 150, degree, 0.2);
        fem::assembly A(lap.input(m));
        A.map();
        const fem::equation_map& q = A.equations();
        const int groups = int(q.group_start.size()) - 1;
        ASSERT_EQ(int(q.group_deps_start.size()), groups + 1);
        std::vector<int> colour(std::size_t(groups), 0);
        for (int col = 0; col + 1 < int(q.colour_start.size()); ++col)
            for (int g = q.colour_start[std::size_t(col)]; g < q.colour_start[std::size_t(col + 1)]; ++g)
                colour[std::size_t(g)] = col;
        auto follows = [&](int g, int d) {
            for (int e = q.group_deps_start[std::size_t(g)]; e < q.group_deps_start[std::size_t(g + 1)]; ++e)
                if (q.group_deps[std::size_t(e)] == d) return true;
            return false;
        };
        for (int g = 0; g < groups; ++g)
            for (int e = q.group_deps_start[std::size_t(g)]; e < q.group_deps_start[std::size_t(g + 1)]; ++e)
                ASSERT_LT(colour[std::size_t(q.group_deps[std::size_t(e)])], colour[std::size_t(g)]) << "group " << g;
        std::vector<int> last(std::size_t(m.NODES) + 1, -1);
        int linked = 0;
        for (int g = 0; g < groups; ++g)
            for (int i = q.group_start[std::size_t(g)]; i < q.group_start[std::size_t(g + 1)]; ++i)
                for (int a = 1; a <= m.nodes_per_cell; ++a) {
                    int& l = last[std::size_t(m.NODIX(q.colour_cells[std::size_t(i)], a))];
                    if (l >= 0 && l != g) {
                        ASSERT_TRUE(follows(g, l)) << "group " << g << " does not wait for group " << l;
                        ++linked;
                    }
                    l = g;
                }
        EXPECT_GT(linked, 0);
    }
}

// Pools of 1, 2, 3 and 8 workers give the same residual, source and Jacobian
// bit for bit, on a mesh large enough for the pool to share out its colours,
// build the pattern and zero its matrix and vectors; each called twice on the same matrix and
// vectors, so that what the first call left must be cleared, not added to.
TEST(Assembly, PoolsOfAnySizeGiveTheSameSumsOnALargeMesh) {
    const side_kind sides[4] = {natural, natural, natural_nonlinear, value};
    for (int degree : {1, 2}) {
        SCOPED_TRACE("degree " + std::to_string(degree));
        problem pr(true, sides);
        coremesh m(degree == 1 ? meshbasis::tri3 : meshbasis::tri6);
        m.node_grow = m.cell_grow = 1 << 16;
        grid(m, 130, degree, 0.1);
        fem::assembly A(pr.input(m));
        A.map();
        const int n = A.equations().nunknowns;
        ASSERT_GE(n, ServiceThreadVector::min_pass_size);
        dvector u = random_vector(n, 5, -1, 1);
        dvector F1, S1;
        SparseMx J1;
        A.residual(F1, u, nullptr);
        A.source(S1, u, nullptr);
        A.jacobian(J1, u, nullptr);
        double big = 0;
        for (int i = 1; i <= n; ++i) big = std::max(big, std::fabs(F1[i]));
        ASSERT_GT(big, 0);
        for (int threads : {1, 2, 3, 8}) {
            ServiceThreadVector pool(threads, nullptr, nullptr);
            dvector F, S;
            SparseMx J;
            for (int call = 1; call <= 2; ++call) {
                A.residual(F, u, &pool);
                A.source(S, u, &pool);
                A.jacobian(J, u, &pool);
                for (int i = 1; i <= n; ++i) {
                    ASSERT_EQ(F[i], F1[i]) << threads << " workers, call " << call << ", row " << i;
                    ASSERT_EQ(S[i], S1[i]) << threads << " workers, call " << call << ", row " << i;
                    ASSERT_EQ(J.row(i).count(), J1.row(i).count());
                    for (int p = 1; p <= J.row(i).count(); ++p) {
                        ASSERT_EQ(J.row(i).key(p), J1.row(i).key(p)) << threads << " workers, row " << i << ", entry " << p;
                        ASSERT_EQ(J.row(i).value(p), J1.row(i).value(p))
                            << threads << " workers, call " << call << ", row " << i << ", entry " << p;
                    }
                }
            }
        }
    }
}

// A map built on a pool (the graph's rows and the scatter map's cells shared
// out) is the map of one thread: numbering, pattern and scatter map, with the
// band renumbering and without, on a mesh large enough to be shared out.
TEST(Assembly, AMapBuiltOnAPoolIsTheMapOfOneThread) {
    const side_kind sides[4] = {natural, natural, natural, value};
    for (int degree : {1, 2})
        for (bool renumber : {false, true}) {
            SCOPED_TRACE("degree " + std::to_string(degree) + (renumber ? ", renumbered" : ""));
            problem pr(false, sides);
            coremesh m(degree == 1 ? meshbasis::tri3 : meshbasis::tri6);
            m.node_grow = m.cell_grow = 1 << 16;
            grid(m, degree == 1 ? 130 : 92, degree, 0.1);
            ASSERT_GE(m.NODES, ServiceThreadVector::min_pass_size);
            ASSERT_GE(m.NCELLS, ServiceThreadVector::min_pass_size);
            fem::assembly_input in = pr.input(m);
            in.renumber = renumber;
            fem::assembly A(in);
            A.map();
            const fem::equation_map& qa = A.equations();
            SparseMx JA;
            A.pattern(JA);
            for (int threads : {2, 8}) {
                ServiceThreadVector pool(threads, nullptr, nullptr);
                fem::assembly B(in);
                B.map(&pool);
                const fem::equation_map& qb = B.equations();
                ASSERT_EQ(qb.nunknowns, qa.nunknowns);
                for (int n = 1; n <= m.NODES; ++n) ASSERT_EQ(qb.rows[1][n], qa.rows[1][n]) << "node " << n;
                EXPECT_EQ(qb.scatter_start, qa.scatter_start);
                EXPECT_TRUE(qb.scatter == qa.scatter) << threads << " workers";
                // The colouring and the groups' predecessors depend on the mesh alone.
                EXPECT_EQ(qb.colour_start, qa.colour_start);
                EXPECT_EQ(qb.group_start, qa.group_start);
                EXPECT_EQ(qb.colour_cells, qa.colour_cells);
                EXPECT_EQ(qb.serial_last, qa.serial_last);
                EXPECT_EQ(qb.group_deps_start, qa.group_deps_start);
                EXPECT_EQ(qb.group_deps, qa.group_deps);
                SparseMx JB;
                B.pattern(JB);
                ASSERT_EQ(JB.size(), JA.size());
                for (int r = 1; r <= JA.size(); ++r) {
                    ASSERT_EQ(JB.row(r).count(), JA.row(r).count()) << "row " << r;
                    for (int p = 1; p <= JA.row(r).count(); ++p)
                        ASSERT_EQ(JB.row(r).column(p), JA.row(r).column(p)) << "row " << r << ", entry " << p;
                }
            }
        }
}

// Each nodal row holds, in ascending order, exactly the unknowns of the nodes
// sharing a cell with its node, all with value 0.
TEST(Assembly, ThePatternJoinsTheNodesOfEachCell) {
    for (int degree : {1, 2}) {
        SCOPED_TRACE("degree " + std::to_string(degree));
        problem lap(false, no_sides);
        coremesh m(degree == 1 ? meshbasis::tri3 : meshbasis::tri6);
        grid(m, 9, degree, 0.2);
        fem::assembly A(lap.input(m));
        A.map();
        const fem::equation_map& q = A.equations();
        std::vector<std::set<int>> expected(std::size_t(q.nunknowns) + 1);
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            for (int a = 1; a <= m.nodes_per_cell; ++a)
                for (int b = 1; b <= m.nodes_per_cell; ++b) {
                    const int ra = q.rows[1][m.NODIX(c, a)], rb = q.rows[1][m.NODIX(c, b)];
                    if (ra && rb) expected[std::size_t(ra)].insert(rb);
                }
        }
        SparseMx J;
        for (int build = 0; build < 2; ++build) {  // a second build on the same matrix starts afresh
            A.pattern(J);
            ASSERT_EQ(J.size(), q.nunknowns);
            for (int r = 1; r <= J.size(); ++r) {
                const ldvector& row = J.row(r);
                std::vector<int> columns;
                for (int p = 1; p <= row.count(); ++p) {
                    columns.push_back(row.column(p));
                    EXPECT_EQ(row.value(p), 0.0);
                }
                EXPECT_EQ(columns, std::vector<int>(expected[std::size_t(r)].begin(), expected[std::size_t(r)].end()))
                    << "row " << r;
            }
            // The rows can still grow and be filled as rows of their own.
            J.store(1, J.size(), 2.5);
            EXPECT_EQ(J.get(1, J.size()), 2.5);
        }
    }
}

// A regrid that merges as many cells as it splits keeps the unknown count but
// not the pattern: a matrix built under the earlier map must take the new one.
TEST(Assembly, AMatrixOfAnEarlierMapTakesTheNewPattern) {
    problem lap(false, no_sides);
    coremesh m(meshbasis::tri3);
    grid(m, 4, 1);
    SparseMx J;
    dvector u;
    {
        fem::assembly A(lap.input(m));
        A.map();
        u.create(A.equations().nunknowns);
        A.jacobian(J, u, nullptr);
    }
    // The first square's diagonal flipped: the same nodes, other neighbours.
    ASSERT_EQ(m.NABOR(1, 2), 2);
    ASSERT_EQ(m.NABOR(2, 3), 1);
    m.flip_edge(1, 2, 2, 3);
    fem::assembly B(lap.input(m));
    B.map();
    ASSERT_EQ(B.equations().nunknowns, J.size());
    B.jacobian(J, u, nullptr);
    SparseMx fresh;
    B.jacobian(fresh, u, nullptr);
    for (int r = 1; r <= fresh.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        ASSERT_EQ(J.row(r).count(), fresh.row(r).count());
        for (int p = 1; p <= fresh.row(r).count(); ++p) {
            EXPECT_EQ(J.row(r).column(p), fresh.row(r).column(p));
            EXPECT_EQ(J.row(r).value(p), fresh.row(r).value(p));
        }
    }
    // The stiffness of a Laplacian stays symmetric with rows summing to zero.
    EXPECT_LT(fem::assembly::asymmetry(J), 1e-14);
    for (int r = 1; r <= J.size(); ++r) {
        double sum = 0;
        for (int p = 1; p <= J.row(r).count(); ++p) sum += J.row(r).value(p);
        EXPECT_NEAR(sum, 0, 1e-13) << "row " << r;
    }
}

// The solve stage reshapes the Jacobian in place between assemblies: the value
// rows' fix_row stores the transposed zeros a one-sided pattern lacks, a
// symmetrisation stores the partners, a squeeze drops the zeros.  The matrix
// keeps its address and size, and the next assembly must still see that the
// scatter map's positions no longer fit, or values land in other columns.
TEST(Assembly, AMatrixReshapedInPlaceTakesThePatternAgain) {
    const side_kind mixed[4] = {value, natural, none, natural_nonlinear};
    problem lap(true, mixed);
    coremesh m(meshbasis::tri3);
    grid(m, 4, 1);
    fem::assembly A(lap.input(m));
    A.map();
    const int n = A.equations().nunknowns;
    dvector u = random_vector(n, 7);
    struct reshape {
        const char* what;
        std::function<void(SparseMx&)> apply;
    };
    // Row n and column 1 lie apart on the strip: (n, 1) is outside the pattern,
    // and entering it moves every entry of row n one position on.
    const reshape reshapes[] = {
        {"an entry stored outside the pattern", [](SparseMx& J) { J.store(J.size(), 1, 0.0); }},
        {"a fixed row of a one-sided pattern",
         [](SparseMx& J) {
             J.store(1, J.size(), 0.0);
             J.fix_row(1, 1.0);
         }},
        {"a symmetrisation of a one-sided pattern",
         [](SparseMx& J) {
             J.store(1, J.size(), 0.5);
             J.symmetrize();
         }},
        {"an entry added outside the pattern", [](SparseMx& J) { J.add(J.size(), 2, 0.0); }},
        {"a squeeze of the zeros",
         [](SparseMx& J) {
             for (int r = 1; r <= J.size(); ++r) J.row(r).value(J.row(r).count()) = 0.0;
             J.squeeze();
         }},
        {"rows cut to their diagonals", [](SparseMx& J) { J.diagonal_only(J.size() / 2); }},
    };
    SparseMx fresh;
    A.jacobian(fresh, u, nullptr);
    for (const reshape& r : reshapes) {
        SCOPED_TRACE(r.what);
        SparseMx J;
        A.jacobian(J, u, nullptr);
        r.apply(J);
        A.jacobian(J, u, nullptr);
        ASSERT_EQ(J.size(), fresh.size());
        for (int i = 1; i <= fresh.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            ASSERT_EQ(J.row(i).count(), fresh.row(i).count());
            for (int p = 1; p <= fresh.row(i).count(); ++p) {
                EXPECT_EQ(J.row(i).column(p), fresh.row(i).column(p));
                EXPECT_EQ(J.row(i).value(p), fresh.row(i).value(p));
            }
        }
    }
}

TEST(Assembly, ACellWithoutAreaIsReportedNotAssembled) {
    // Moving an interior node onto its neighbour leaves the two cells of their edge
    // without area; the lower of them is named whatever the worker count.
    const side_kind sides[4] = {value, value, value, value};
    problem pr(false, sides);
    coremesh m(meshbasis::tri3);
    grid(m, 8, 1);
    int node = 1 + 5 + 9 * 4;  // (5/8, 4/8)
    m.POS[node] = m.POS[node + 1];
    int first = 0;
    for (int c = 1; c <= m.NCELLS && !first; ++c) {
        const dpoint3 &a = m.POS[m.NODIX(c, 1)], &b = m.POS[m.NODIX(c, 2)], &d = m.POS[m.NODIX(c, 3)];
        if ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x) == 0) first = c;
    }
    ASSERT_GT(first, 0);
    for (int threads : {1, 8}) {
        ServiceThreadVector pool(threads, nullptr, nullptr);
        fem::assembly A(pr.input(m));
        A.map();
        dvector u(A.equations().nunknowns), F;
        std::string what;
        try {
            A.residual(F, u, &pool);
        } catch (const rt_exception& e) {
            what = e.message;
        }
        EXPECT_NE(what.find("(cell " + std::to_string(first) + ")"), std::string::npos) << what;
    }
}

TEST(LinearSetup, TheNumbersDecideSymmetry) {
    // The Poisson Jacobian passes the random-probe test and keeps Orthomin; the exact
    // Jacobian of div((1 + u^2) grad u) at a rough u is not symmetric: flagged
    // symmetric, it fails and takes Lanczos with the diagonal preconditioner.
    const side_kind none4[4] = {none, none, none, none};
    coremesh m(meshbasis::tri6);
    grid(m, 6, 2, 0.2);
    fem::precon_settings settings;
    dvectorpool vpool;
    for (bool nonlinear : {false, true}) {
        problem pr(nonlinear, none4);
        fem::assembly A(pr.input(m));
        A.map();
        dvector u = random_vector(A.equations().nunknowns, 5, -1, 1);
        SparseMx J;
        A.jacobian(J, u, nullptr);
        fem::linear_setup setup;
        ranfstate rng;
        ranf_seed(rng, 17);
        bool passed = fem::symmetry_check(setup, J, vpool, rng, settings, 1);
        EXPECT_EQ(passed, !nonlinear);
        EXPECT_EQ(setup.symmetric, !nonlinear);
        EXPECT_EQ(setup.method, nonlinear ? int(cg_lanczos) : int(cg_orthomin));
        if (nonlinear) {
            EXPECT_EQ(setup.precon, int(pc_dinv));
        }
        EXPECT_EQ(fem::assembly::asymmetry(J) > 1e-3, nonlinear);
    }
}

TEST(LinearSetup, AFailedIncompleteFactorFallsBack) {
    // The assembled Jacobian of div(grad u) is negative definite: its incomplete
    // Cholesky factor meets a negative pivot and a one-variable run falls back to
    // the inverse column norms; the negated matrix factors.
    const side_kind none4[4] = {none, none, none, none};
    problem pr(false, none4);
    coremesh m(meshbasis::tri3);
    grid(m, 8, 1, 0.2);
    fem::assembly A(pr.input(m));
    A.map();
    dvector u(A.equations().nunknowns);
    SparseMx J, K;
    A.jacobian(J, u, nullptr);
    K.copyw(J, -1.0, 1, 0);
    fem::precon_settings settings;
    for (int sign : {-1, 1}) {
        fem::linear_setup setup;
        sparsecg_control c;
        fem::build_precon(setup, sign < 0 ? J : K, c, settings, 1, J.size(), 1);
        EXPECT_EQ(c.preconditioner, sign < 0 ? int(pc_ata) : int(pc_ilu));
        EXPECT_EQ(setup.precon, sign < 0 ? int(pc_ata) : int(pc_ilu));
        if (sign < 0) {
            ASSERT_EQ(setup.precon_diag.count(), J.size());
            double s = 0;
            for (int p = 1; p <= J.row(1).count(); ++p) s += J.row(1).value(p) * J.row(1).value(p);
            EXPECT_NEAR(setup.precon_diag[1], 1 / std::sqrt(s), 1e-14 / std::sqrt(s));
        }
    }
}

TEST(LinearSetup, ScaledSystemsGiveTheSameSolution) {
    // Every SCALING mode, with and without the symmetric treatment: solving the scaled
    // system L J R y = L b and unscaling x = R y gives the solution of J x = b; unscaling
    // the matrix gives J back; a rescale for new ranges keeps matrix and right-hand side
    // consistent; switched off, the factors are the equation signs alone.
    const side_kind sides[4] = {value, natural, value, natural_nonlinear};
    problem pr(true, sides);
    coremesh m(meshbasis::tri6);
    grid(m, 3, 2, 0.2);
    fem::assembly A(pr.input(m));
    A.map();
    const fem::equation_map& q = A.equations();
    const int n = q.nunknowns;
    dvector u = random_vector(n, 41, -0.5, 0.5), F, S;
    SparseMx J;
    A.jacobian(J, u, nullptr);
    A.residual(F, u, nullptr);
    A.source(S, u, nullptr);
    dvector b(n);
    for (int i = 1; i <= n; ++i) b[i] = S[i] - F[i];
    auto dense_solve = [&](const SparseMx& M, const dvector& rhs) {
        dmatrix D;
        M.to_dense(D, 0);
        dvector x(n), r(n);
        for (int i = 1; i <= n; ++i) r[i] = rhs[i];
        lvector piv;
        dmatrix::lu_solve(D, x, r, piv);
        return x;
    };
    const dvector x0 = dense_solve(J, b);
    double xbig = 0;
    for (int i = 1; i <= n; ++i) xbig = std::max(xbig, std::fabs(x0[i]));
    dvector ranges(1), signs(1), vscales(1);
    ranges[1] = 3.7, signs[1] = q.eqn_signs[1], vscales[1] = 2.5;
    ASSERT_EQ(signs[1], 1.0);
    for (int mode : {11, 12, 21, 22, 33, 44, 55, 66, 13})
        for (bool symmetric : {false, true}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + (symmetric ? ", symmetric" : ""));
            fem::scaling_settings set;
            set.mode = mode;
            fem::system_scales sc;
            fem::scale_factors(sc, J, set, symmetric, q.row_variable, ranges, signs, vscales);
            ASSERT_EQ(sc.lscale.count(), n);
            SparseMx M;
            M.copyrows(J, 1, -1);
            fem::scale_matrix(sc, M);
            dvector bs(n);
            for (int i = 1; i <= n; ++i) bs[i] = sc.lscale[i] * b[i];
            dvector y = dense_solve(M, bs);
            for (int i = 1; i <= n; ++i) EXPECT_NEAR(sc.rscale[i] * y[i], x0[i], 1e-11 * xbig);
            if (symmetric) {
                for (int i = 1; i <= n; ++i) EXPECT_EQ(sc.rscale[i], std::fabs(sc.lscale[i]));
            }
            // A rescale for other ranges: same solution from the rescaled matrix and rhs.
            dvector other(1);
            other[1] = 0.4;
            fem::rescale_matrix(sc, M, bs, set, symmetric, q.row_variable, other, signs, vscales);
            y = dense_solve(M, bs);
            for (int i = 1; i <= n; ++i) EXPECT_NEAR(sc.rscale[i] * y[i], x0[i], 1e-11 * xbig);
            fem::unscale_matrix(sc, M);
            double big = 0, diff = 0;
            for (int i = 1; i <= n; ++i)
                for (int p = 1; p <= J.row(i).count(); ++p) {
                    big = std::max(big, std::fabs(J.row(i).value(p)));
                    diff = std::max(diff, std::fabs(M.get(i, J.row(i).key(p)) - J.row(i).value(p)));
                }
            EXPECT_LT(diff, 1e-13 * big);
        }
    // Mode 11: rows and columns by sqrt(range); switched off: signs and ones, mode 0.
    fem::scaling_settings def;
    fem::system_scales sc;
    fem::scale_factors(sc, J, def, false, q.row_variable, ranges, signs, vscales);
    EXPECT_EQ(def.mode, 11);
    EXPECT_DOUBLE_EQ(sc.lscale[1], std::sqrt(3.7));
    EXPECT_DOUBLE_EQ(sc.rscale[1], std::sqrt(3.7));
    fem::scaling_settings off;
    off.on = false;
    off.mode = 33;
    signs[1] = -1;
    fem::scale_factors(sc, J, off, false, q.row_variable, ranges, signs, vscales);
    EXPECT_EQ(off.mode, 0);
    for (int i = 1; i <= n; ++i) {
        EXPECT_EQ(sc.lscale[i], -1.0);
        EXPECT_EQ(sc.rscale[i], 1.0);
    }
}
