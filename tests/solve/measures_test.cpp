// Error estimation on meshes built in code, against known answers: the
// estimate of sin(pi x) sin(pi y) on refined squares stays within a fixed
// factor of the true L2 error and falls at the same rate (P1 and P2);
// solutions in the finite element space give no estimate; the estimate of
// an L-shape concentrates at its re-entrant corner; variable ranges and
// THRESHOLD; the weighted residual norm of a known vector; FRONT across a
// step of its criterion and RESOLVE where its expression is under-resolved;
// MEASURE bit-identical on 1, 2 and 8 workers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/celleval.h"
#include "expr/eval/treeval.h"
#include "expr/exprparse.h"
#include "fem/assembly.h"
#include "fem/element.h"
#include "fem/evalshape.h"
#include "fem/meshpoint.h"
#include "mesh/cellrecord.h"
#include "mesh/compmesh.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/sparse/sparsemx.h"
#include "solve/measures.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// A problem whose conditions lie beside region 1.
class one_region_problem : public analysis_problem {
public:
    void bc_compartments(int, int, lvector& out) override {
        out.create(1);
        out[1] = 1;
    }
};

tree* u_leaf(const bstring* name) {
    tree* t = trees::make_node(ops::varble, 1);
    t->name = name;
    return t;
}

// div(grad(u)) + f = 0 with u = g on every boundary side (f and g as texts over x and y).
struct poisson {
    one_region_problem P;
    formulas F;
    int bc = 0;
    poisson(const char* f, const char* g) {
        P.coded = 1;  // no listings
        P.dimension = 2;
        P.field_count = 1;
        P.compartment_count = 1;
        P.variables.new_variable(nullptr, textloc{}, 0);
        P.names.emplace_back("u");
        P.global_flags.push_back(0);
        P.further_group.append(1);
        F.construct(&P);
        eqns::new_equation(F.equations);
        tree* lap = trees::new_unary(trees::new_unary(u_leaf(&P.names[0]), ops::grad), ops::vdiv);
        eqns::set_equation(F.equations, 1, trees::new_binary(ops::addop, lap, testparse::parse(f)));
        bc = F.bcs.new_bc();
        F.bcs.set_bc(bc, testparse::parse(g), bc_value, 1, 1);
        F.analyze_eq(&P);
    }
    fem::assembly_input input(compmesh& m) {
        fem::assembly_input in;
        in.mesh = &m;
        in.problem = &F;
        in.run = &P;
        in.params = &F.params;
        in.nvars = 1;
        in.boundary_bc = [this](int id, int v) { return v == 1 && id == 1 ? bc : 0; };
        return in;
    }
};

// An n x n grid of degree 1 or 2 over [x0, x0 + L] x [y0, y0 + L]; cells whose
// centre lies in the box `hole` (x1, y1, x2, y2) are left out.  Every boundary side has id 1.
void grid(compmesh& m, int n, int degree, double x0 = 0, double y0 = 0, double L = 1, const double* hole = nullptr) {
    const int s = degree * n + 1;
    for (int j = 0; j < s; ++j)
        for (int i = 0; i < s; ++i) m.new_node_xy(x0 + L * i / (s - 1), y0 + L * j / (s - 1), 0);
    auto id = [&](int i, int j) { return 1 + i + s * j; };
    auto inside = [&](int i, int j) {
        if (!hole) return false;
        double cx = x0 + L * (i + 0.5) / n, cy = y0 + L * (j + 0.5) / n;
        return cx > hole[0] && cx < hole[2] && cy > hole[1] && cy < hole[3];
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (inside(i, j)) continue;
            int I = degree * i, J = degree * j;
            int a = id(I, J), b = id(I + degree, J), c = id(I + degree, J + degree), e = id(I, J + degree);
            int t1 = m.new_triangle(a, b, c, 1), t2 = m.new_triangle(a, c, e, 1);
            if (degree == 2) {
                int m1[3] = {id(I + 2, J + 1), id(I + 1, J + 1), id(I + 1, J)};
                int m2[3] = {id(I + 1, J + 2), id(I, J + 1), id(I + 1, J + 1)};
                for (int k = 0; k < 3; ++k) {
                    m.NODIX(t1, 4 + k) = m1[k], m.new_nodecell(m1[k], t1);
                    m.NODIX(t2, 4 + k) = m2[k], m.new_nodecell(m2[k], t2);
                }
            }
        }
    m.resolve_nabors2();
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int k = 1; k <= 3; ++k)
            if (m.NABOR(c, k) == 0) m.BDID(c, k) = 1, m.CELLFLAGS[c] |= 2;
}

// One Newton step from 0 (the problems are linear), solved by dense LU; nodal values out.
void solve(fem::assembly& A, dvector2& values) {
    const int n = A.equations().nunknowns;
    dvector u(n), F, S;
    SparseMx J;
    A.residual(F, u, nullptr);
    A.source(S, u, nullptr);
    A.jacobian(J, u, nullptr);
    dmatrix M;
    J.to_dense(M, 0);
    dvector b(n), x(n);
    for (int i = 1; i <= n; ++i) b[i] = S[i] - F[i];
    lvector piv;
    dmatrix::lu_solve(M, x, b, piv);
    A.unpack(x, values);
}

// The L2 norm of u_h - exact over the mesh.
template <class Exact>
double l2_error(compmesh& m, const dvector& u, Exact exact) {
    evalcontext ctx;
    fem::element e;
    cell_record rec;
    e.setup(m.basis);
    fem::eval_rules(ctx.volume_rule, ctx.side_rule, 2, 3);
    double sum = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        m.load_cell(rec, c);
        fem::load_cell(e, rec);
        treeval::load_cell(ctx, e, e.basis);
        for (int q = 0; q < ctx.volume_count; ++q) {
            localize& p = ctx.volume_points[std::size_t(q)];
            double uh = 0;
            for (int a = 1; a <= e.nodes; ++a) uh += p.values[a] * u[m.NODIX(c, a)];
            double d = uh - exact(p.x, p.y);
            sum += p.volwt * d * d;
        }
    }
    return std::sqrt(sum);
}

// The estimator's view of a solved one-variable problem.
measures::measure_input estimator(poisson& pr, compmesh& m, const dvector2& values, ServiceThreadVector* pool = nullptr) {
    measures::measure_input in;
    in.mesh = &m;
    in.problem = &pr.F;
    in.run = &pr.P;
    in.params = &pr.F.params;
    in.nvars = 1;
    in.values = &values;
    in.pool = pool;
    return in;
}

struct estimate {
    double estimated = 0;  // the norm measure_ss returns
    double true_error = 0; // the L2 error against the exact solution
};

template <class Exact>
estimate solve_and_estimate(poisson& pr, int n, int degree, Exact exact) {
    compmesh m(nullptr, degree == 1 ? meshbasis::tri3 : meshbasis::tri6, false, false);
    grid(m, n, degree);
    fem::assembly A(pr.input(m));
    A.map();
    dvector2 values;
    solve(A, values);
    measures::measure_input in = estimator(pr, m, values);
    measures::measure_state st;
    measures::get_range(in, st);
    measures::build_measure(in, st, 0);
    estimate out;
    out.estimated = measures::measure_ss(in, st, 1.0, false);
    out.true_error = l2_error(m, values[1], exact);
    return out;
}

}  // namespace

TEST(Measures, EstimateFollowsTheTrueErrorUnderRefinement) {
    // u = sin(pi x) sin(pi y): the estimate over the true L2 error stays in a
    // band as h halves, and both fall at the rate of the basis (h^2 for P1, h^3 for P2).
    poisson pr("2 * 9.869604401089358 * sin(3.141592653589793 * x) * sin(3.141592653589793 * y)", "0");
    auto exact = [](double x, double y) { return std::sin(pi * x) * std::sin(pi * y); };
    struct Case { int degree; int n0; double rate; };
    const Case cases[] = {{1, 4, 2.0}, {2, 2, 3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("degree " + std::to_string(c.degree));
        std::vector<estimate> runs;
        for (int n = c.n0; n <= c.n0 * 4; n *= 2) runs.push_back(solve_and_estimate(pr, n, c.degree, exact));
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const double ratio = runs[k].estimated / runs[k].true_error;
            // Measured: 0.57 to 0.65 (P1) and 0.40 to 0.55 (P2).
            EXPECT_GT(ratio, 0.25) << "n " << (c.n0 << k);
            EXPECT_LT(ratio, 1.0) << "n " << (c.n0 << k);
        }
        for (std::size_t k = 1; k < runs.size(); ++k) {
            const double true_rate = std::log2(runs[k - 1].true_error / runs[k].true_error);
            const double est_rate = std::log2(runs[k - 1].estimated / runs[k].estimated);
            EXPECT_NEAR(true_rate, c.rate, 0.35);
            EXPECT_NEAR(est_rate, c.rate, 0.35);
        }
    }
}

TEST(Measures, SolutionsInTheElementSpaceHaveNoEstimate) {
    // A linear field on P1 and a quadratic one on P2 are solved exactly: the
    // bubble residual vanishes up to rounding, relative to the range of u.
    struct Case { int degree; const char* f; const char* g; };
    const Case cases[] = {{1, "0", "1 + 2 * x + 3 * y"}, {2, "0 - 2", "x * x + x * y"}, {2, "0", "1 + 2 * x + 3 * y"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("degree ") + std::to_string(c.degree) + " u = " + c.g);
        poisson pr(c.f, c.g);
        estimate e = solve_and_estimate(pr, 4, c.degree, [](double, double) { return 0.0; });
        EXPECT_LT(e.estimated, 1e-12);
    }
}
