// Point loads, point values and point equations in the assembly: the
// Jacobian against differences of the residual, the known solution of a
// string under a concentrated load, and a point equation that holds exactly
// at every node of the solution; upwinding (nodally exact 1D
// convection-diffusion); the passes' progress reports and interrupts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"

#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "expr/evalhelp.h"
#include "expr/exprparse.h"
#include "fem/assembly/assembly.h"
#include "fem/asmcheck.h"
#include "fem/gridhelp.h"
#include "mesh/model/coremesh.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/sparse/sparsemx.h"

namespace {

using testparse::parse;

using one_region = asmcheck::one_region_problem;

// Field variables u (1) and, with two fields, v (2) over one region.
struct problem {
    one_region P;
    formulas F;
    int fields;
    int side_bc[3][6] = {};  // [variable][boundary id]
    int point_node = 0, point_bcs[3] = {};
    problem(int nfields, int dimension, bool pointeqs = false) : fields(nfields) {
        P.coded = 1;
        P.dimension = dimension;
        P.field_count = nfields;
        P.compartment_count = 1;
        P.pointeqs = pointeqs ? 1 : 0;
        for (int v = 1; v <= nfields; ++v) {
            P.variables.new_variable(nullptr, textloc{}, 0);
            P.names.emplace_back(v == 1 ? "u" : "v");
            P.global_flags.push_back(0);
            P.further_group.append(std::uint16_t(v));
        }
        F.construct(&P);
    }
    void equation(int i, const char* text) {
        while (F.equations.count < i) eqns::new_equation(F.equations);
        eqns::set_equation(F.equations, i, testeval::placed(parse(text)));
    }
    void side(int var, int id, int kind, const char* text) {
        side_bc[var][id] = F.bcs.new_bc();
        F.bcs.set_bc(side_bc[var][id], testeval::placed(parse(text)), kind, var, 1);
    }
    void point(int var, int node, int kind, const char* text) {
        point_node = node;
        point_bcs[var] = F.bcs.new_bc();
        F.bcs.set_bc(point_bcs[var], testeval::placed(parse(text)), kind, var, 1);
    }
    fem::assembly_input input(coremesh& m) {
        F.analyze_eq(&P);
        fem::assembly_input in;
        in.mesh = &m, in.problem = &F, in.run = &P, in.params = &F.params, in.nvars = fields;
        in.boundary_bc = [this](int id, int v) { return v >= 1 && v <= 2 && id >= 1 && id <= 5 ? side_bc[v][id] : 0; };
        in.point_bc = [this](int node, int v) { return node == point_node && v >= 1 && v <= 2 ? point_bcs[v] : 0; };
        return in;
    }
};

using asmcheck::random_vector;

// The largest |(F(u + eps v) - F(u)) / eps - J v| relative to max |J v|; J is assembled at u.
double fd_mismatch(fem::assembly& A, const dvector& u, const dvector& v) {
    return asmcheck::fd_check(A, u, v).relative();
}

// Newton steps from 0 with the dense LU of the Jacobian; returns the last iterate.
dvector newton(fem::assembly& A, int steps) {
    dvector u(A.equations().nunknowns);
    for (int s = 0; s < steps; ++s) u = asmcheck::newton_step(A, u);
    return u;
}

}  // namespace

TEST(AssemblyPoints, JacobianMatchesDifferencesOfTheResidual) {
    // On the distorted square (node 13 interior for P1, 41 for P2; node 1 a corner):
    // "point load": div((1 + u^2) grad u) + 2 = 0, value on y = 0, a load u^2 + x at an
    // inner node; "point value": a value 1 + u^2 ... made linear, x + y, at a corner with
    // natural sides; "point equation": u: div(grad u) + v + 2 = 0, v: v - u^2 - x = 0
    // held at the nodes (POINTEQS), value on x = 0.
    struct Case { const char* name; int fields; int kind; bool pointeqs; };
    const Case cases[] = {{"point load", 1, bc_lpoint, false},
                          {"point value", 1, bc_vpoint, false},
                          {"point equation", 2, 0, true}};
    for (const Case& k : cases)
        for (int degree : {1, 2}) {
            SCOPED_TRACE(std::string(k.name) + ", degree " + std::to_string(degree));
            problem pr(k.fields, 2, k.pointeqs);
            const int inner = degree == 1 ? 13 : 41;
            if (k.fields == 1) {
                pr.equation(1, "div((1 + u*u)*grad(u)) + 2");
                if (k.kind == bc_lpoint) {
                    pr.side(1, 1, bc_value, "x*y");
                    pr.point(1, inner, bc_lpoint, "u*u + x");
                } else {
                    pr.side(1, 2, bc_natural, "y - u*u");
                    pr.point(1, 1, bc_vpoint, "x + y");
                }
            } else {
                pr.equation(1, "div(grad(u)) + v + 2");
                pr.equation(2, "v - u*u - x");
                pr.side(1, 4, bc_value, "y");
            }
            coremesh m(degree == 1 ? meshbasis::tri3 : meshbasis::tri6);
            gridhelp::grid(m, 4, degree, 0.2);
            fem::assembly A(pr.input(m));
            A.map();
            const fem::equation_map& q = A.equations();
            if (k.kind == bc_lpoint) {
                EXPECT_EQ(q.lbc_nodes[1].count(), 1);
            }
            if (k.kind == bc_vpoint) {
                EXPECT_EQ(q.row_fixed[std::size_t(q.rows[1][1])], 1);
            }
            if (k.pointeqs) {
                EXPECT_EQ(q.point_vars[2], 1);
            }
            const int n = q.nunknowns;
            dvector u = random_vector(n, 21, -1, 1), v = random_vector(n, 22, -1, 1);
            EXPECT_LT(fd_mismatch(A, u, v), 1e-5);
        }
}

TEST(AssemblyPoints, AConcentratedLoadBendsTheStringAtItsPoint) {
    // u'' = 0 on [0, 1], u(0) = u(1) = 0, a load L at x = 1/2: u = L min(x, 1 - x) / 2,
    // so u(1/2) = L/4; the nodes of P1 are exact.  The load's value is read at its node
    // (L = 1 + x there: 1.5).
    problem pr(1, 1);
    pr.equation(1, "div(grad(u))");
    pr.side(1, 2, bc_value, "0");
    pr.side(1, 4, bc_value, "0");
    coremesh m(meshbasis::lin2);
    gridhelp::line_grid(m, 6, 1);
    pr.point(1, 4, bc_lpoint, "1 + x");  // node 4 lies at x = 1/2
    ASSERT_EQ(m.POS[4].x, 0.5);
    fem::assembly A(pr.input(m));
    A.map();
    dvector u = newton(A, 1);
    const fem::equation_map& q = A.equations();
    for (int r = 1; r <= q.nunknowns; ++r) {
        const double x = m.POS[q.row_node[r]].x;
        EXPECT_NEAR(u[r], 1.5 * std::min(x, 1 - x) / 2, 1e-13) << "x = " << x;
    }
}

TEST(AssemblyPoints, APointEquationHoldsAtEveryNode) {
    // u'' + v + 2 = 0 with v = u^2 + x at the nodes, u = 0 at both ends: Newton
    // converges and v equals u^2 + x at every node (not only on average over cells).
    for (int degree : {1, 2}) {
        SCOPED_TRACE("degree " + std::to_string(degree));
        problem pr(2, 1, true);
        pr.equation(1, "div(grad(u)) + v + 2");
        pr.equation(2, "v - u*u - x");
        pr.side(1, 2, bc_value, "0");
        pr.side(1, 4, bc_value, "0");
        coremesh m(degree == 1 ? meshbasis::lin2 : meshbasis::lin3);
        gridhelp::line_grid(m, 8, degree, 0.2);
        fem::assembly A(pr.input(m));
        A.map();
        dvector u = newton(A, 8);
        dvector2 values;
        A.unpack(u, values);
        for (int node = 1; node <= m.NODES; ++node)
            EXPECT_NEAR(values[2][node], values[1][node] * values[1][node] + m.POS[node].x, 1e-12) << "node " << node;
        double peak = 0;
        for (int node = 1; node <= m.NODES; ++node) peak = std::max(peak, values[1][node]);
        EXPECT_GT(peak, 0.3);  // the field is not the trivial one
    }
}

TEST(AssemblyUpwind, StreamlineWeightsMakeConvectionDiffusionNodallyExact) {
    // u'' - b u' = 0 on [0, 1], u(0) = 0, u(1) = 1: u = (exp(b x) - 1) / (exp(b) - 1).
    // Linear elements with the upwinded test functions N + tau b N' (tau from the
    // cell Peclet number) give the exact nodal values; plain Galerkin does not.
    // The Jacobian stays the derivative of the residual (the velocity is constant).
    // The equation written with either sign gives the same weights.
    const double b = 20;
    struct Case { int upwind; const char* equation; };
    for (const Case k : {Case{1, "div(grad(u)) - 20*dx(u)"}, Case{1, "20*dx(u) - div(grad(u))"},
                         Case{0, "div(grad(u)) - 20*dx(u)"}}) {
        const int upwind = k.upwind;
        SCOPED_TRACE(std::string(upwind ? "upwind: " : "plain Galerkin: ") + k.equation);
        problem pr(1, 1);
        pr.P.upwind = std::uint8_t(upwind);
        pr.equation(1, k.equation);
        pr.side(1, 2, bc_value, "1");
        pr.side(1, 4, bc_value, "0");
        coremesh m(meshbasis::lin2);
        gridhelp::line_grid(m, 10, 1);
        fem::assembly A(pr.input(m));
        A.map();
        EXPECT_EQ(A.equations().upwind_vars[1], upwind);
        dvector u = newton(A, 1);
        double worst = 0;
        for (int r = 1; r <= A.equations().nunknowns; ++r) {
            const double x = m.POS[A.equations().row_node[r]].x;
            worst = std::max(worst, std::fabs(u[r] - (std::exp(b * x) - 1) / (std::exp(b) - 1)));
        }
        if (upwind) {
            EXPECT_LT(worst, 1e-12);
        } else {
            EXPECT_GT(worst, 1e-3);
        }
        const int n = A.equations().nunknowns;
        EXPECT_LT(fd_mismatch(A, random_vector(n, 5, -1, 1), random_vector(n, 6, -1, 1)), 1e-6);
    }
}

TEST(AssemblyProgress, PassesReportTheirCellsAndStopOnAnInterrupt) {
    problem pr(1, 2);
    pr.equation(1, "div((1 + u*u)*grad(u)) + 2");
    pr.side(1, 1, bc_value, "x");
    coremesh m(meshbasis::tri3);
    gridhelp::grid(m, 8, 1, 0.2);
    fem::assembly_input in = pr.input(m);
    std::vector<std::pair<std::string, int>> calls;
    int stop_at = 0;
    in.progress = [&](const char* label, int done, int total) {
        EXPECT_EQ(total, 128);
        calls.emplace_back(label, done);
        if (stop_at && int(calls.size()) == stop_at) throw rt_exception("Stop requested", rt_halt);
    };
    fem::assembly A(in);
    A.map();
    const int n = A.equations().nunknowns;
    dvector u = random_vector(n, 4, -1, 1), F, G;
    A.residual(F, u, nullptr);
    // From 0 to every cell, never backwards, under the pass's label.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().second, 0);
    EXPECT_EQ(calls.back().second, 128);
    for (std::size_t k = 1; k < calls.size(); ++k) {
        EXPECT_EQ(calls[k].first, "Residual");
        EXPECT_GE(calls[k].second, calls[k - 1].second);
    }
    calls.clear();
    SparseMx J;
    A.jacobian(J, u, nullptr);
    EXPECT_EQ(calls.front().first, "Build Matrix");
    // A halt raised between two colours leaves the pass as the halt; the next pass is whole.
    calls.clear();
    stop_at = 2;
    int code = 0;
    try {
        A.residual(G, u, nullptr);
    } catch (const rt_exception& e) {
        code = e.code;
    }
    EXPECT_EQ(code, int(rt_halt));
    calls.clear();
    stop_at = 0;
    A.residual(G, u, nullptr);
    for (int r = 1; r <= n; ++r) EXPECT_EQ(G[r], F[r]) << "row " << r;
}

TEST(AssemblyScales, DiagonalMagnitudesOfTheVariables) {
    // On right isosceles triangles the element matrix of div(grad u) has the
    // dominant eigenvalue -3/2 whatever the size: the scale is 1.5 times the row
    // sign and the equation's factor; a variable without a diagonal block gets its
    // sign (here +1); 1 and 8 workers agree bit for bit.
    struct Case { const char* u; const char* v; double su, sv; };
    const Case cases[] = {{"div(grad(u))", "div(grad(v)) + u", 1.5, 1.5},
                          {"-div(grad(u))", "3*div(grad(v))", -1.5, 4.5},
                          {"div(grad(u)) + v", "u - 1", 1.5, 1.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.u) + "; " + k.v);
        problem pr(2, 2);
        pr.equation(1, k.u);
        pr.equation(2, k.v);
        coremesh m(meshbasis::tri3);
        gridhelp::grid(m, 6, 1);
        fem::assembly A(pr.input(m));
        A.map();
        const int n = A.equations().nunknowns;
        dvector u = random_vector(n, 8, -1, 1), scales, scales8;
        SparseMx J, J8;
        A.jacobian(J, u, nullptr, scales);
        ASSERT_EQ(scales.count(), 2);
        EXPECT_NEAR(scales[1], k.su, 1e-3 * std::fabs(k.su));
        EXPECT_NEAR(scales[2], k.sv, 1e-3 * std::fabs(k.sv));
        ServiceThreadVector pool(8, nullptr, nullptr);
        A.jacobian(J8, u, &pool, scales8);
        EXPECT_EQ(scales8[1], scales[1]);
        EXPECT_EQ(scales8[2], scales[2]);
    }
    // The time scale: the mass matrix of a right triangle of area a, a/12 (1 + I) in
    // 3 x 3, has the dominant eigenvalue a/3; here a = 1/72.
    problem pr(1, 2);
    pr.P.time_dependent = 1;
    pr.equation(1, "div(grad(u)) - dt(u)");
    coremesh m(meshbasis::tri3);
    gridhelp::grid(m, 6, 1);
    fem::assembly A(pr.input(m));
    A.map();
    const int n = A.equations().nunknowns;
    dvector u(n), udot(n), tscales;
    SparseMx M;
    A.time_jacobian(M, u, udot, nullptr, tscales);
    ASSERT_EQ(tscales.count(), 1);
    EXPECT_NEAR(tscales[1], 1.0 / 216, 1e-3 / 216);
}

TEST(AssemblyLog, CouplingTimesAndTheMatrixGoToTheLog) {
    problem pr(1, 1);
    pr.equation(1, "div(grad(u)) + 1");
    pr.side(1, 2, bc_value, "0");
    coremesh m(meshbasis::lin2);
    gridhelp::line_grid(m, 3, 1);
    fem::assembly_input in = pr.input(m);
    in.coupling_log = true;
    fem::assembly A(in);
    A.map();
    FILE* f = std::tmpfile();
    FILE* saved = current_context()->log_stream;
    current_context()->log_stream = f;
    SparseMx J;
    A.jacobian(J, dvector(A.equations().nunknowns), nullptr);
    current_context()->log_stream = saved;
    std::rewind(f);
    std::string text;
    for (int ch; (ch = std::fgetc(f)) != EOF;) text += char(ch);
    std::fclose(f);
    std::size_t at = 0;
    for (const char* line : {"FINISHED PARTIALS AT", "START POINT EQUATIONS AT", "START SCALAR_SCALARS AT",
                             "START BCS AT", "START SIMPLEX AT", "MODIFIED SPACE JACOBIAN", "REORDER MAP",
                             "BUILD_MATRIX TIME="}) {
        const std::size_t p = text.find(line, at);
        ASSERT_NE(p, std::string::npos) << line << " in\n" << text;
        at = p;
    }
    EXPECT_NE(text.find("ROW 4"), std::string::npos);  // four unknowns: the value row is one of them
}

TEST(AssemblyPoints, AFailingPointTermNamesItsNodeAndLine) {
    // v = 1/x held at the nodes fails at the node x = 0 (quotients are trapped): a
    // script error at the term's position naming the node, not a bare run-time error.
    problem pr(2, 1, true);
    pr.P.divtrap = 1;
    pr.equation(1, "div(grad(u)) + v");
    pr.equation(2, "v - 1/x");
    pr.side(1, 2, bc_value, "0");
    pr.side(1, 4, bc_value, "0");
    coremesh m(meshbasis::lin2);
    gridhelp::line_grid(m, 4, 1);
    fem::assembly A(pr.input(m));
    A.map();
    ASSERT_EQ(A.equations().point_vars[2], 1);
    dvector u(A.equations().nunknowns), S;
    std::string message;
    int code = 0;
    try {
        A.source(S, u, nullptr);  // 1/x is the point equation's source
    } catch (const rt_exception& e) {
        message = e.message;
        code = e.code;
    }
    EXPECT_NE(message.find("(node 1)"), std::string::npos) << message;
    EXPECT_EQ(code, 100) << message;  // a script error at the term's line and column
}

TEST(AssemblyPoints, AFailingValueConditionNamesItsNode) {
    // u = 1/x on the end x = 0 (quotients trapped): the value row's residual fails
    // at node 1 with a script error at the condition's term.
    problem pr(1, 1);
    pr.P.divtrap = 1;
    pr.equation(1, "div(grad(u))");
    pr.side(1, 4, bc_value, "1/x");
    coremesh m(meshbasis::lin2);
    gridhelp::line_grid(m, 4, 1);
    fem::assembly A(pr.input(m));
    A.map();
    dvector u(A.equations().nunknowns), F;
    std::string message;
    int code = 0;
    try {
        A.residual(F, u, nullptr);
    } catch (const rt_exception& e) {
        message = e.message;
        code = e.code;
    }
    EXPECT_NE(message.find("(node 1)"), std::string::npos) << message;
    EXPECT_EQ(code, 100) << message;
}
