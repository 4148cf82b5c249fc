// Error estimation on meshes built in code, against known answers: the
// estimate of sin(pi x) sin(pi y) on refined squares stays within a fixed
// factor of the true L2 error and falls at the same rate (P1 and P2);
// solutions in the finite element space give no estimate; the estimate of
// an L-shape concentrates at its re-entrant corner; variable ranges and
// THRESHOLD; the weighted residual norm of a known vector; FRONT across a
// sign change of its criterion and RESOLVE where its expression is
// under-resolved (or split by materials); MEASURE bit-identical on 1, 2 and
// 8 workers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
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
#include "fem/asmcheck.h"
#include "fem/assembly/assembly.h"
#include "fem/gridhelp.h"
#include "fem/elements/element.h"
#include "fem/elements/evalshape.h"
#include "fem/elements/meshpoint.h"
#include "mesh/model/cellrecord.h"
#include "mesh/model/compmesh.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/sparse/sparsemx.h"
#include "solve/estimate/measures.h"

namespace {

constexpr double pi = 3.14159265358979323846;

using asmcheck::one_region_problem;
using asmcheck::u_leaf;

// div(grad(u)) + f = 0 with u = g on every boundary side (f and g as texts over x and y).
struct poisson {
    one_region_problem P;
    formulas F;
    int bc = 0;
    // With time_terms the equation is dt(u) = div(grad(u)) + f.
    poisson(const char* f, const char* g, bool time_terms = false, int dimension = 2) {
        P.coded = 1;  // no listings
        P.time_dependent = time_terms ? 1 : 0;
        P.dimension = dimension;
        P.field_count = 1;
        P.compartment_count = 1;
        P.variables.new_variable(nullptr, textloc{}, 0);
        P.names.emplace_back("u");
        P.global_flags.push_back(0);
        P.further_group.append(1);
        F.construct(&P);
        eqns::new_equation(F.equations);
        tree* lap = trees::new_unary(trees::new_unary(u_leaf(&P.names[0]), ops::grad), ops::vdiv);
        tree* eq = trees::new_binary(ops::addop, lap, testparse::parse(f));
        if (time_terms) {
            tree* dt = trees::new_unary(u_leaf(&P.names[0]), ops::deriv);
            dt->flag(1) = 4;
            eq = trees::new_binary(ops::subop, dt, eq);
        }
        eqns::set_equation(F.equations, 1, eq);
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
    gridhelp::lay_triangles(m, n, degree, [&](int, int I, int J) { return id(I, J); }, inside);
    m.resolve_nabors2();
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int k = 1; k <= 3; ++k)
            if (m.NABOR(c, k) == 0) m.BDID(c, k) = 1, m.CELLFLAGS[c] |= 2;
}

// n lines of degree 1 or 2 over [0, 1], both ends with boundary id 1.
void line_grid(compmesh& m, int n, int degree) {
    std::vector<int> v(std::size_t(n + 1));
    for (int i = 0; i <= n; ++i) v[std::size_t(i)] = m.new_node_x(double(i) / n, 0);
    for (int i = 0; i < n; ++i) {
        int c = m.new_cell(1);
        m.NODIX(c, 1) = v[std::size_t(i)], m.NODIX(c, 2) = v[std::size_t(i + 1)];
        m.new_nodecell(v[std::size_t(i)], c), m.new_nodecell(v[std::size_t(i + 1)], c);
        if (degree == 2) {
            int mid = m.new_node_x((i + 0.5) / n, 0);
            m.NODIX(c, 3) = mid, m.new_nodecell(mid, c);
        }
    }
    m.resolve_nabors1();
    m.BDID(1, 2) = 1;  // side 2 lies opposite vertex 2: the left end
    m.BDID(n, 1) = 1;
}

// The unit cube in n^3 cubes of six tetrahedra each (every cube split along
// its main diagonal, so neighbours share their faces); boundary faces id 1.
void tet_grid(compmesh& m, int n) {
    const int s = n + 1;
    for (int k = 0; k < s; ++k)
        for (int j = 0; j < s; ++j)
            for (int i = 0; i < s; ++i) m.new_node_xyz(double(i) / n, double(j) / n, double(k) / n, 0);
    auto id = [&](int i, int j, int k) { return 1 + i + s * (j + s * k); };
    const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                for (const auto& p : perms) {
                    int at[3] = {i, j, k}, v[4];
                    v[0] = id(at[0], at[1], at[2]);
                    for (int q = 0; q < 3; ++q) {
                        ++at[p[q]];
                        v[q + 1] = id(at[0], at[1], at[2]);
                    }
                    if (m.node_volume(v[0], v[1], v[2], v[3]) < 0) std::swap(v[0], v[1]);
                    m.new_tetra(v[0], v[1], v[2], v[3], 1);
                }
    m.resolve_nabors3(0);
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int f = 1; f <= 4; ++f)
            if (m.NABOR(c, f) == 0) m.BDID(c, f) = 1, m.CELLFLAGS[c] |= 2;
}

// One Newton step from 0 (the problems are linear), solved by dense LU; nodal values out.
void solve(fem::assembly& A, dvector2& values) {
    A.unpack(asmcheck::newton_step(A, dvector(A.equations().nunknowns)), values);
}

// The L2 norm of u_h - exact over the mesh.
template <class Exact>
double l2_error(compmesh& m, const dvector& u, Exact exact) {
    evalcontext ctx;
    fem::element e;
    cell_record rec;
    e.setup(m.basis);
    fem::eval_rules(ctx.volume_rule, ctx.side_rule, m.cell_dim, 3);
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
            double d = uh - exact(p.x, p.y, p.z);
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
    in.boundary_bc = [&pr](int id, int v) { return v == 1 && id == 1 ? pr.bc : 0; };
    return in;
}

struct estimate {
    double estimated = 0;  // the norm measure_ss returns
    double true_error = 0; // the L2 error against the exact solution
    double range = 0;      // the range of the nodal values
};

template <class Exact>
estimate solve_and_estimate(poisson& pr, int n, int degree, Exact exact) {
    const int dim = pr.P.dimension;
    compmesh m(nullptr,
               dim == 1 ? (degree == 1 ? meshbasis::lin2 : meshbasis::lin3)
               : dim == 3 ? meshbasis::tet4
                          : (degree == 1 ? meshbasis::tri3 : meshbasis::tri6),
               false, false);
    if (dim == 1) line_grid(m, n, degree);
    else if (dim == 3) tet_grid(m, n);
    else grid(m, n, degree);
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
    out.range = st.ranges[1].range;
    return out;
}

}  // namespace

TEST(Measures, EstimateFollowsTheTrueErrorUnderRefinement) {
    // u = sin(pi x) sin(pi y): the estimate over the true L2 error stays in a
    // band as h halves, and both fall at the rate of the basis (h^2 for P1, h^3 for P2).
    poisson pr("2 * 9.869604401089358 * sin(3.141592653589793 * x) * sin(3.141592653589793 * y)", "0");
    auto exact = [](double x, double y, double) { return std::sin(pi * x) * std::sin(pi * y); };
    struct Case { int degree; int n0; double rate; };
    const Case cases[] = {{1, 4, 2.0}, {2, 2, 3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("degree " + std::to_string(c.degree));
        std::vector<estimate> runs;
        for (int n = c.n0; n <= c.n0 * 4; n *= 2) runs.push_back(solve_and_estimate(pr, n, c.degree, exact));
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const double ratio = runs[k].estimated / runs[k].true_error;
            // Measured: 0.62 to 0.69 (P1, bubble and side residuals) and 0.40 to 0.55 (P2).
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

TEST(Measures, EstimateFollowsTheTrueErrorOnLines) {
    // u = sin(pi x) on [0, 1] with u(0) = u(1) = 0: the same band and rates in one dimension.
    poisson pr("9.869604401089358 * sin(3.141592653589793 * x)", "0", false, 1);
    auto exact = [](double x, double, double) { return std::sin(pi * x); };
    struct Case { int degree; int n0; double rate; };
    const Case cases[] = {{1, 8, 2.0}, {2, 4, 3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("degree " + std::to_string(c.degree));
        std::vector<estimate> runs;
        for (int n = c.n0; n <= c.n0 * 4; n *= 2) runs.push_back(solve_and_estimate(pr, n, c.degree, exact));
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const double ratio = runs[k].estimated / runs[k].true_error;
            // Measured: 0.48 (P1) and 0.19 (P2) on every line mesh.
            EXPECT_GT(ratio, 0.1) << "n " << (c.n0 << k);
            EXPECT_LT(ratio, 1.0) << "n " << (c.n0 << k);
        }
        for (std::size_t k = 1; k < runs.size(); ++k) {
            EXPECT_NEAR(std::log2(runs[k - 1].true_error / runs[k].true_error), c.rate, 0.35);
            EXPECT_NEAR(std::log2(runs[k - 1].estimated / runs[k].estimated), c.rate, 0.35);
        }
    }
}

TEST(Measures, LinesWithoutGalerkinTestsUseTheCellIntegralOfTheResidual) {
    // GALERKIN1 off: the cell residual of u'' + pi^2 sin(pi x) on P1 lines is
    // I^2 + ERR2 I2 with I and I2 the cell integrals of the residual and of its
    // square (u_h'' = 0 inside a linear cell, so both are integrals of the
    // source), divided by the cell's error factor 2/h (the Frobenius norm of
    // the element stiffness) and by the range of u; equal cells weigh 1/2.
    poisson pr("9.869604401089358 * sin(3.141592653589793 * x)", "0", false, 1);
    const int n = 8;
    const double h = 1.0 / n;
    compmesh m(nullptr, meshbasis::lin2, false, false);
    line_grid(m, n, 1);
    fem::assembly A(pr.input(m));
    A.map();
    dvector2 values;
    solve(A, values);
    double lo = values[1][1], hi = lo;
    for (int k = 1; k <= values[1].count(); ++k) lo = std::min(lo, values[1][k]), hi = std::max(hi, values[1][k]);
    for (double err2 : {0.0, 1.0}) {
        SCOPED_TRACE("ERR2 " + std::to_string(err2));
        measures::measure_input in = estimator(pr, m, values);
        in.galerkin1 = false;
        in.err2 = err2;
        measures::measure_state st;
        measures::build_measure(in, st, 0);
        measures::measure_ss(in, st, 1.0, false);
        for (int c = 1; c <= n; ++c) {
            const double a = std::min(m.POS[m.NODIX(c, 1)].x, m.POS[m.NODIX(c, 2)].x), b = a + h;
            const double I = pi * (std::cos(pi * a) - std::cos(pi * b));
            const double I2 = std::pow(pi, 4) * ((b - a) / 2 - (std::sin(2 * pi * b) - std::sin(2 * pi * a)) / (4 * pi));
            const double e = (I * I + err2 * I2) / (2 / h) / (hi - lo);
            EXPECT_NEAR(m.MEASURE[c], std::sqrt(0.5 * e * e), 1e-9 * std::sqrt(0.5 * e * e)) << "cell " << c;
        }
    }
    // u = x (1 - x) on P2 lines: u_h'' + 2 vanishes in every cell.
    poisson exact("2", "0", false, 1);
    compmesh q(nullptr, meshbasis::lin3, false, false);
    line_grid(q, 4, 2);
    fem::assembly B(exact.input(q));
    B.map();
    solve(B, values);
    measures::measure_input in = estimator(exact, q, values);
    in.galerkin1 = false;
    in.err2 = 1;
    measures::measure_state st;
    measures::build_measure(in, st, 0);
    EXPECT_LT(measures::measure_ss(in, st, 1.0, false), 1e-12);
}

TEST(Measures, EstimateFollowsTheTrueErrorInTetrahedra) {
    // u = sin(pi x) sin(pi y) sin(pi z) on the unit cube with P1 tetrahedra: the
    // estimate keeps within a band of the true error as h halves, and a linear
    // field has no estimate.
    poisson pr("3 * 9.869604401089358 * sin(3.141592653589793 * x) * sin(3.141592653589793 * y) * sin(3.141592653589793 * z)",
               "0", false, 3);
    auto exact = [](double x, double y, double z) { return std::sin(pi * x) * std::sin(pi * y) * std::sin(pi * z); };
    std::vector<estimate> runs;
    for (int n : {2, 4, 8}) runs.push_back(solve_and_estimate(pr, n, 1, exact));
    // Measured: ratios 0.74, 0.44, 0.39 (n = 2, 4, 8); from n = 4 to 8 both fall as h^2.
    for (std::size_t k = 0; k < runs.size(); ++k) {
        EXPECT_GT(runs[k].estimated / runs[k].true_error, 0.15) << "n " << (2 << k);
        EXPECT_LT(runs[k].estimated / runs[k].true_error, 1.0) << "n " << (2 << k);
    }
    EXPECT_NEAR(std::log2(runs[1].estimated / runs[2].estimated), 2.0, 0.35);
    EXPECT_NEAR(std::log2(runs[1].true_error / runs[2].true_error), 2.0, 0.35);
    poisson linear("0", "1 + x + 2 * y + 3 * z", false, 3);
    EXPECT_LT(solve_and_estimate(linear, 3, 1, [](double, double, double) { return 0.0; }).estimated, 1e-12);
}

TEST(Measures, LinearCellsWithoutSourceSeeTheirFluxJumps) {
    // The harmonic u = e^x sin(y) (source-free) on P1 triangles and
    // tetrahedra: the gradient of a linear field is constant in each cell, so
    // the bubble residual alone is 0 and the error lies in the jumps of the
    // flux across the sides.  The estimate over the true L2 error relative to
    // the range stays in a band as h halves, and both fall as h^2.
    struct Case { int dimension; int n0; int steps; };
    const Case cases[] = {{2, 4, 3}, {3, 2, 3}};
    auto exact = [](double x, double y, double) { return std::exp(x) * std::sin(y); };
    for (const auto& c : cases) {
        SCOPED_TRACE("dimension " + std::to_string(c.dimension));
        poisson pr("0", "exp(x) * sin(y)", false, c.dimension);
        std::vector<estimate> runs;
        for (int k = 0, n = c.n0; k < c.steps; ++k, n *= 2) runs.push_back(solve_and_estimate(pr, n, 1, exact));
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const double ratio = runs[k].estimated / (runs[k].true_error / runs[k].range);
            // Measured: 0.59 to 0.62 (triangles) and 0.57 to 0.62 (tetrahedra); 0 without the side residuals.
            EXPECT_GT(ratio, 0.25) << "n " << (c.n0 << k);
            EXPECT_LT(ratio, 1.0) << "n " << (c.n0 << k);
        }
        for (std::size_t k = 1; k < runs.size(); ++k) {
            EXPECT_NEAR(std::log2(runs[k - 1].true_error / runs[k].true_error), 2.0, 0.35);
            EXPECT_NEAR(std::log2(runs[k - 1].estimated / runs[k].estimated), 2.0, 0.35);
        }
    }
}

TEST(Measures, ValueSidesOffACurvedBoundaryCarryTheGap) {
    // u = y, exact on P1 and P2 cells of the unit square, whose true bottom
    // boundary is taken to be the curve y = -eps sin(pi x) below the mesh's
    // straight sides: the value condition holds a gap eps sin(pi x) away from
    // it, an error of u of du/dy times the gap.  Each bottom cell's error is
    // then the root mean square of eps sin(pi x) over its side (relative to the
    // range 1 of u, equal cells weighing 1/2); every other cell has none.
    const double eps = 1e-3;
    const int n = 8;
    for (int degree : {1, 2}) {
        SCOPED_TRACE("degree " + std::to_string(degree));
        poisson pr("0", "y");
        compmesh m(nullptr, degree == 1 ? meshbasis::tri3 : meshbasis::tri6, false, false);
        grid(m, n, degree);
        fem::assembly A(pr.input(m));
        A.map();
        dvector2 values;
        solve(A, values);
        measures::measure_input in = estimator(pr, m, values);
        in.curved_boundary = [eps](int, double x, double y, double* on) {
            if (std::fabs(y) > 1e-12) return false;
            on[0] = x, on[1] = -eps * std::sin(pi * x);
            return true;
        };
        measures::measure_state st;
        measures::build_measure(in, st, 0);
        measures::measure_ss(in, st, 1.0, false);
        int bottom = 0;
        for (int c = 1; c <= m.NCELLS; ++c) {
            double lo = 1e300, hi = -1e300;
            int on_bottom = 0;
            for (int k = 1; k <= 3; ++k) {
                const dpoint3& p = m.POS[m.NODIX(c, k)];
                if (std::fabs(p.y) < 1e-12) ++on_bottom, lo = std::min(lo, p.x), hi = std::max(hi, p.x);
            }
            if (on_bottom < 2) {
                EXPECT_LT(m.MEASURE[c], 1e-12) << "cell " << c;
                continue;
            }
            ++bottom;
            // The mean of sin^2(pi x) over [lo, hi].
            const double mean = 0.5 - (std::sin(2 * pi * hi) - std::sin(2 * pi * lo)) / (4 * pi * (hi - lo));
            const double want = std::sqrt(0.5) * eps * std::sqrt(mean);
            EXPECT_NEAR(m.MEASURE[c], want, 0.02 * want) << "cell " << c;
        }
        EXPECT_EQ(bottom, n);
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
        estimate e = solve_and_estimate(pr, 4, c.degree, [](double, double, double) { return 0.0; });
        EXPECT_LT(e.estimated, 1e-12);
    }
}

TEST(Measures, EstimateConcentratesAtTheReentrantCorner) {
    // -div(grad(u)) = 1 on the L-shape [-1,1]^2 less its fourth quadrant, u = 0
    // on the boundary: u behaves as r^(2/3) at the corner (0, 0).  With P2
    // the largest cell error touches the corner, and the cells there carry
    // errors well above the mean.
    poisson pr("1", "0");
    compmesh m(nullptr, meshbasis::tri6, false, false);
    const double hole[4] = {0, -1, 1, 0};
    grid(m, 8, 2, -1, -1, 2, hole);
    fem::assembly A(pr.input(m));
    A.map();
    dvector2 values;
    solve(A, values);
    measures::measure_input in = estimator(pr, m, values);
    measures::measure_state st;
    measures::build_measure(in, st, 0);
    const double norm = measures::measure_ss(in, st, 1.0, false);
    EXPECT_GT(norm, 0);
    auto at_corner = [&](int c) {
        for (int k = 1; k <= 3; ++k) {
            const dpoint3& p = m.POS[m.NODIX(c, k)];
            if (std::fabs(p.x) < 1e-12 && std::fabs(p.y) < 1e-12) return true;
        }
        return false;
    };
    int worst = 0, corner_cells = 0;
    double corner = 0, all = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!worst || m.MEASURE[c] > m.MEASURE[worst]) worst = c;
        all += m.MEASURE[c];
        if (at_corner(c)) corner += m.MEASURE[c], ++corner_cells;
    }
    EXPECT_TRUE(at_corner(worst)) << "largest error in cell " << worst;
    EXPECT_EQ(measures::max_measure(m), m.MEASURE[worst]);
    ASSERT_GT(corner_cells, 0);
    // Measured: the corner cells' mean is 4.7 times the mean of all cells.
    EXPECT_GT(corner / corner_cells, 3 * all / m.NCELLS);
}

TEST(Measures, WorkerCountsGiveTheSameMeasureBitForBit) {
    poisson pr("2 * 9.869604401089358 * sin(3.141592653589793 * x) * sin(3.141592653589793 * y)", "0");
    for (int degree : {1, 2}) {
        SCOPED_TRACE("degree " + std::to_string(degree));
        compmesh m(nullptr, degree == 1 ? meshbasis::tri3 : meshbasis::tri6, false, false);
        grid(m, 12, degree);
        fem::assembly A(pr.input(m));
        A.map();
        dvector2 values;
        solve(A, values);
        std::vector<dvector> measure;
        std::vector<double> norms;
        for (int workers : {1, 2, 8}) {
            ServiceThreadVector pool(workers, nullptr, nullptr);
            measures::measure_input in = estimator(pr, m, values, &pool);
            measures::measure_state st;
            measures::build_measure(in, st, 0);
            norms.push_back(measures::measure_ss(in, st, 1.0, false));
            measure.emplace_back();
            measure.back().copy_serial(m.MEASURE);
        }
        for (std::size_t k = 1; k < measure.size(); ++k) {
            EXPECT_EQ(norms[k], norms[0]);
            ASSERT_EQ(measure[k].count(), measure[0].count());
            for (int c = 1; c <= measure[0].count(); ++c) ASSERT_EQ(measure[k][c], measure[0][c]) << "cell " << c;
        }
    }
}

TEST(Measures, VariableRangesAndThresholds) {
    // Ranges of nodal values and of a scalar variable (slot 2), with THRESHOLD and XERRLIM.
    struct Case {
        const char* what;
        std::vector<double> nodal;
        double threshold, xerrlim;
        double mean, lo, hi, range;
    };
    const Case cases[] = {
        {"spread values", {1, 3, 2}, 0, 0.002, 2, 1, 3, 2},
        {"constant: a tenth of the magnitude", {5, 5, 5}, 0, 0.002, 5, 5, 5, 0.5},
        {"constant: XERRLIM times the magnitude when larger", {5, 5, 5}, 0, 0.2, 5, 5, 5, 1.0},
        {"zero without time terms", {0, 0, 0}, 0, 0.002, 0, 0, 0, 1.0},
        {"zero with a threshold", {0, 0, 0}, 0.3, 0.002, 0, 0, 0, 0.3},
        {"threshold above the spread", {1, 3, 2}, 5, 0.002, 2, 1, 3, 5},
        {"negative values", {-4, -1, -2.5}, 0, 0.002, 2.5, -4, -1, 3},
    };
    poisson pr("0", "0");
    pr.P.variables.new_variable(nullptr, textloc{}, 1);  // slot 2: a scalar variable
    compmesh m(nullptr, meshbasis::tri3, false, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dvector2 values(1);
        values[1].create(int(c.nodal.size()));
        for (std::size_t k = 0; k < c.nodal.size(); ++k) values[1][int(k) + 1] = c.nodal[k];
        measures::measure_input in = estimator(pr, m, values);
        in.xerrlim = c.xerrlim;
        pr.P.variables.at(1)->threshold = c.threshold;
        measures::measure_state st;
        measures::get_range(in, st);
        const measures::variable_range& r = st.ranges[1];
        EXPECT_DOUBLE_EQ(r.mean_abs, c.mean);
        EXPECT_DOUBLE_EQ(r.min_value, c.lo);
        EXPECT_DOUBLE_EQ(r.max_value, c.hi);
        EXPECT_DOUBLE_EQ(r.range, c.range);
    }
    pr.P.variables.at(1)->threshold = 0;
    // A scalar variable: minimum 0, maximum |value| or its positive threshold.
    struct Scalar { double value, threshold, hi, range; };
    const Scalar scalars[] = {{-4, 0, 4, 4}, {-4, 10, 10, 10}, {0, 0, 0, 1}};
    for (const auto& s : scalars) {
        SCOPED_TRACE("scalar " + std::to_string(s.value) + " threshold " + std::to_string(s.threshold));
        dvector2 values(1);
        values[1].create(3);
        dvector scalar(1);
        scalar[1] = s.value;
        measures::measure_input in = estimator(pr, m, values);
        in.nslots = 2;
        in.scalars = &scalar;
        pr.P.variables.at(2)->threshold = s.threshold;
        measures::measure_state st;
        measures::get_range(in, st);
        EXPECT_DOUBLE_EQ(st.ranges[2].mean_abs, std::fabs(s.value));
        EXPECT_DOUBLE_EQ(st.ranges[2].min_value, 0);
        EXPECT_DOUBLE_EQ(st.ranges[2].max_value, s.hi);
        EXPECT_DOUBLE_EQ(st.ranges[2].range, s.range);
    }
}

TEST(Measures, TimeDependentVariableWithoutRangeIsAScriptError) {
    // Zero everywhere with time terms and no THRESHOLD: nothing scales its
    // errors, so the run stops; a threshold gives it a range.
    poisson pr("0", "0", true);
    ASSERT_GE(pr.F.equations[1].time.count, 1);
    ASSERT_NE(pr.F.equations[1].time[1], nullptr);
    ASSERT_NE(pr.F.equations[1].time[1]->op, int(ops::realzero));
    compmesh m(nullptr, meshbasis::tri3, false, false);
    dvector2 values(1);
    values[1].create(4);
    measures::measure_input in = estimator(pr, m, values);
    measures::measure_state st;
    try {
        measures::get_range(in, st);
        ADD_FAILURE() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.message, "Variable has unknown range\nProvide a Threshold clause ()\nto quantify error estimates.\n"
                             "Give the smallest meaningful change of u after its name in VARIABLES, as in\n"
                             "    u (THRESHOLD = 0.01)\n(see docs/language.md).");
    }
    pr.P.variables.at(1)->threshold = 0.5;
    measures::get_range(in, st);
    EXPECT_DOUBLE_EQ(st.ranges[1].range, 0.5);
}

TEST(Measures, ResidualNormOfAKnownVector) {
    // Two triangles (1,2,4) and (1,4,3) of the unit square with error factors
    // 2 and 3: the nodes 1 and 4 of both cells divide by 5, node 2 by 2 and
    // node 3 by 3.  With r = node number at every node, the weighted
    // residuals are 1/5, 1, 1, 4/5; a fifth node in no cell adds nothing.
    poisson pr("0", "0");
    compmesh m(nullptr, meshbasis::tri3, false, false);
    grid(m, 1, 1);
    ASSERT_EQ(m.NCELLS, 2);
    // A node in no cell (as a coarsened mesh leaves them until compression) has no unknowns and is passed over.
    m.new_node_xy(2, 2, 0);
    fem::assembly A(pr.input(m));
    A.map();
    const fem::equation_map& q = A.equations();
    dvector2 values(1);
    values[1].create(m.NODES);
    measures::measure_input in = estimator(pr, m, values);
    in.map = &q;
    measures::measure_state st;
    st.error_factors.create(2, 1, 1, 2);
    st.error_factors.at(1, 1, 1) = 2;
    st.error_factors.at(2, 1, 1) = 3;
    dvector r(q.nunknowns), scaled(q.nunknowns), scales(q.nunknowns);
    for (int n = 1; n <= 4; ++n) {
        const int row = q.rows[1][n];
        r[row] = n;
        scales[row] = 0.5 * n;
        scaled[row] = r[row] * scales[row];
    }
    const double w[4] = {0.2, 1, 1, 0.8};
    struct Case { int enorm; bool row_scaled; };
    const Case cases[] = {{1, false}, {2, false}, {1, true}, {3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("ENORM " + std::to_string(c.enorm) + (c.row_scaled ? " row-scaled" : ""));
        in.enorm = c.enorm;
        const int p = 1 << c.enorm;
        double mean = 0;
        for (double x : w) mean += std::pow(x, p) / 4;
        const double expected = std::pow(mean, 1.0 / p);
        const double got = c.row_scaled ? measures::res_norm(in, st, scaled, &scales) : measures::res_norm(in, st, r);
        EXPECT_NEAR(got, expected, 1e-14);
        ASSERT_EQ(st.var_resnorms.count(), 1);
        EXPECT_NEAR(st.var_resnorms[1], expected, 1e-14);
    }
    // Identity factors (a driver's reset): each node divides by its cell count, 2, 1, 1, 2.
    measures::reset_factors(st, m.NCELLS, 1);
    in.enorm = 1;
    EXPECT_NEAR(measures::res_norm(in, st, r), std::sqrt((0.25 + 4 + 9 + 4) / 4), 1e-14);
}

// On a mesh large enough for the pool, the residual norm has the serial bits on any pool.
TEST(Measures, ResidualNormOnAPoolIsTheSerialOne) {
    poisson pr("0", "0");
    compmesh m(nullptr, meshbasis::tri3, false, false);
    grid(m, 130, 1);
    ASSERT_GE(m.NODES, ServiceThreadVector::min_pass_size);
    fem::assembly A(pr.input(m));
    A.map();
    const fem::equation_map& q = A.equations();
    dvector2 values(1);
    values[1].create(m.NODES);
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> u(0.5, 3.0);
    measures::measure_state st;
    st.error_factors.create(m.NCELLS, 1, 1, m.NCELLS);
    for (int c = 1; c <= m.NCELLS; ++c) st.error_factors.at(c, 1, 1) = u(gen);
    dvector r(q.nunknowns);
    for (int i = 1; i <= q.nunknowns; ++i) r[i] = u(gen) - 1.7;
    measures::measure_input serial = estimator(pr, m, values);
    serial.map = &q;
    serial.enorm = 2;
    const double expected = measures::res_norm(serial, st, r);
    EXPECT_GT(expected, 0.0);
    for (int workers : {1, 2, 8}) {
        ServiceThreadVector pool(workers, nullptr, nullptr);
        measures::measure_input in = estimator(pr, m, values, &pool);
        in.map = &q;
        in.enorm = 2;
        measures::measure_state pst;
        pst.error_factors.create(m.NCELLS, 1, 1, m.NCELLS);
        for (int c = 1; c <= m.NCELLS; ++c) pst.error_factors.at(c, 1, 1) = st.error_factors.at(c, 1, 1);
        EXPECT_EQ(measures::res_norm(in, pst, r), expected) << workers << " workers";
        EXPECT_EQ(pst.var_resnorms[1], st.var_resnorms[1]);
        for (int i = 1; i <= q.nunknowns; ++i) ASSERT_EQ(pst.work_rows[i], st.work_rows[i]) << "row " << i;
    }
}

namespace {

// The estimator's view of a mesh for FRONT and RESOLVE (no solution needed): region and material 1.
measures::measure_input point_input(poisson& pr, compmesh& m, dvector2& values) {
    values.Create(1, 1);
    values[1].create(m.NODES);
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.CELLMAT[c] == 0) m.CELLMAT[c] = 1;
    if (m.MEASURE.count() < m.NCELLS) m.MEASURE.resize(m.NCELLS);
    return estimator(pr, m, values);
}

dpoint3 centre(const compmesh& m, int c) {
    dpoint3 s;
    for (int k = 1; k <= 3; ++k) s = s + m.POS[m.NODIX(c, k)];
    return (1.0 / 3) * s;
}

}  // namespace

TEST(Measures, FrontsRaiseTheCellsTheCriterionCrosses) {
    // The criterion x - 0.4 on a 4 x 4 grid crosses the column 0.25 < x < 0.5
    // (8 cells, a change of 0.25 over each): the front adds (0.25 XERRLIM / delta)^2
    // to their squared error and leaves every other cell alone.  x - 0.5 is
    // zero on a grid line: no cell has a strictly negative and a strictly positive node.
    struct Case { int degree; const char* criterion; double delta, xerrlim; int crossed; };
    const Case cases[] = {
        {1, "x - 0.4", 0.1, 0.002, 8}, {1, "x - 0.4", 0.2, 0.002, 8}, {1, "x - 0.4", 0.1, 0.004, 8},
        {2, "x - 0.4", 0.1, 0.002, 8}, {1, "x - 0.5", 0.1, 0.002, 0}, {2, "0.4 - x", 0.05, 0.01, 8},
    };
    poisson pr("0", "0");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.criterion) + " degree " + std::to_string(c.degree) + " delta " + std::to_string(c.delta) +
                     " xerrlim " + std::to_string(c.xerrlim));
        compmesh m(nullptr, c.degree == 1 ? meshbasis::tri3 : meshbasis::tri6, false, false);
        grid(m, 4, c.degree);
        dvector2 values;
        measures::measure_input in = point_input(pr, m, values);
        in.xerrlim = c.xerrlim;
        for (int k = 1; k <= m.NCELLS; ++k) m.MEASURE[k] = 0.01;
        std::vector<measures::front_item> fronts(1);
        fronts[0].criterion.push_back(testparse::parse(c.criterion));
        fronts[0].delta = trees::make_constant(c.delta);
        const double r = 0.25 * c.xerrlim / c.delta;
        const double error = measures::map_fronts(in, fronts);
        EXPECT_NEAR(error, c.crossed ? r : 0.0, 1e-15);
        int crossed = 0;
        for (int k = 1; k <= m.NCELLS; ++k) {
            const dpoint3 p = centre(m, k);
            const bool in_column = c.crossed && p.x > 0.25 && p.x < 0.5;
            crossed += in_column;
            EXPECT_NEAR(m.MEASURE[k], in_column ? std::sqrt(1e-4 + r * r) : 0.01, 1e-15) << "cell " << k;
        }
        EXPECT_EQ(crossed, c.crossed);
        trees::destruct_tree(&fronts[0].criterion[0]);
        trees::destruct_tree(&fronts[0].delta);
    }
    compmesh m(nullptr, meshbasis::tri3, false, false);
    grid(m, 2, 1);
    dvector2 values;
    measures::measure_input in = point_input(pr, m, values);
    EXPECT_EQ(measures::map_fronts(in, {}), 0.0);
}

TEST(Measures, ResolveRaisesCellsWhereTheFitMissesTheExpression) {
    poisson pr("0", "0");
    auto run = [&](compmesh& m, const char* expression, const char* weight, dvector& errors, int materials = 1) {
        dvector2 values;
        measures::measure_input in = point_input(pr, m, values);
        std::vector<measures::resolve_item> items(1);
        items[0].expression.push_back(testparse::parse(expression));
        items[0].weight = weight ? testparse::parse(weight) : nullptr;
        std::vector<dvector> fitted;
        auto project = [&](int k, int g, double t, dvector& nodal) {
            measures::project_material(in, items[std::size_t(k - 1)].expression, g, t, nodal);
        };
        double e = measures::resolve(in, items, materials, project, 0.0, fitted, errors);
        trees::destruct_tree(&items[0].expression[0]);
        trees::destruct_tree(&items[0].weight);
        return e;
    };
    {
        // A linear expression on P1 and a quadratic one on P2 are fitted exactly: nothing changes.
        struct Case { int degree; const char* expression; };
        const Case cases[] = {{1, "1 + x + 2 * y"}, {2, "x * x - 3 * x * y + 2"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.expression);
            compmesh m(nullptr, c.degree == 1 ? meshbasis::tri3 : meshbasis::tri6, false, false);
            grid(m, 4, c.degree);
            dvector errors;
            m.MEASURE.resize(m.NCELLS);
            for (int k = 1; k <= m.NCELLS; ++k) m.MEASURE[k] = 1e-3;
            EXPECT_LT(run(m, c.expression, nullptr, errors), 1e-7);
            ASSERT_EQ(errors.count(), 1);
            EXPECT_LT(errors[1], 1e-7);
            for (int k = 1; k <= m.NCELLS; ++k) EXPECT_NEAR(m.MEASURE[k], 1e-3, 1e-12) << "cell " << k;
        }
    }
    {
        // An expression that is 0 everywhere has no magnitude: MEASURE and its entry stay.
        compmesh m(nullptr, meshbasis::tri3, false, false);
        grid(m, 4, 1);
        dvector errors(1);
        errors[1] = 7;
        m.MEASURE.resize(m.NCELLS);
        for (int k = 1; k <= m.NCELLS; ++k) m.MEASURE[k] = 0.25;
        EXPECT_EQ(run(m, "0", nullptr, errors), 0.0);
        EXPECT_EQ(errors[1], 7);
        for (int k = 1; k <= m.NCELLS; ++k) EXPECT_DOUBLE_EQ(m.MEASURE[k], 0.25);
    }
    {
        // A narrow peak at the centre is under-resolved there: the largest misfit
        // is at the centre, the far corners stay far below it, and a weight of 4
        // doubles every raised error.
        const char* peak = "exp(0 - 200 * ((x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5)))";
        compmesh m(nullptr, meshbasis::tri3, false, false);
        grid(m, 8, 1);
        dvector errors;
        const double e1 = run(m, peak, nullptr, errors);
        EXPECT_GT(e1, 0.01);
        EXPECT_DOUBLE_EQ(errors[1], e1);
        int worst = 1;
        for (int k = 1; k <= m.NCELLS; ++k)
            if (m.MEASURE[k] > m.MEASURE[worst]) worst = k;
        const dpoint3 w = centre(m, worst);
        EXPECT_LT(std::hypot(w.x - 0.5, w.y - 0.5), 0.2);
        EXPECT_DOUBLE_EQ(measures::max_measure(m), m.MEASURE[worst]);
        dvector first;
        first.copy_serial(m.MEASURE);
        for (int k = 1; k <= m.NCELLS; ++k) {
            const dpoint3 p = centre(m, k);
            if (std::hypot(p.x - 0.5, p.y - 0.5) > 0.6) {
                EXPECT_LT(m.MEASURE[k], 0.05 * m.MEASURE[worst]) << "cell " << k;
            }
        }
        for (int k = 1; k <= m.NCELLS; ++k) m.MEASURE[k] = 0;
        const double e4 = run(m, peak, "4", errors);
        EXPECT_NEAR(e4, 2 * e1, 1e-12 * e1);
        for (int k = 1; k <= m.NCELLS; ++k) EXPECT_NEAR(m.MEASURE[k], 2 * first[k], 1e-12 * e1) << "cell " << k;
    }
    {
        // A step at x = 1/2 between two materials: each material is fitted apart
        // and takes its constant exactly; fitted as one material the step is missed.
        const char* step = "if(lt(x, 0.5), 0, 1)";
        for (int materials : {1, 2}) {
            SCOPED_TRACE(std::to_string(materials) + " materials");
            compmesh m(nullptr, meshbasis::tri3, false, false);
            grid(m, 8, 1);
            for (int k = 1; k <= m.NCELLS; ++k) m.CELLMAT[k] = materials == 2 && centre(m, k).x > 0.5 ? 2 : 1;
            dvector errors;
            m.MEASURE.resize(m.NCELLS);
            const double e = run(m, step, nullptr, errors, materials);
            if (materials == 2) EXPECT_LT(e, 1e-7);
            else EXPECT_GT(e, 0.02);  // measured 0.045
        }
    }
}

TEST(Measures, EigenmodesCombineAndTheSourceFactor) {
    // combine adds the stored cell errors in quadrature: the same mode twice
    // gives sqrt(2) times its errors.  t multiplies the source: u = sin(pi x)
    // sin(pi y) solves div(grad(u)) + t * 2 pi^2 u = 0 for t = 1 only, so the
    // interpolated exact field has a small estimate at t = 1 and a large one at t = 2.
    poisson pr("2 * 9.869604401089358 * sin(3.141592653589793 * x) * sin(3.141592653589793 * y)", "0");
    compmesh m(nullptr, meshbasis::tri6, false, false);
    grid(m, 8, 2);
    dvector2 values(1);
    values[1].create(m.NODES);
    for (int n = 1; n <= m.NODES; ++n) values[1][n] = std::sin(pi * m.POS[n].x) * std::sin(pi * m.POS[n].y);
    measures::measure_input in = estimator(pr, m, values);
    measures::measure_state st;
    measures::build_measure(in, st, 0);
    const double one = measures::measure_ss(in, st, 1.0, false);
    dvector first;
    first.copy_serial(m.MEASURE);
    const double both = measures::measure_ss(in, st, 1.0, true);
    EXPECT_NEAR(both, std::sqrt(2.0) * one, 1e-12 * one);
    for (int c = 1; c <= m.NCELLS; ++c) EXPECT_NEAR(m.MEASURE[c], std::sqrt(2.0) * first[c], 1e-12 * one) << "cell " << c;
    const double doubled = measures::measure_ss(in, st, 2.0, false);
    EXPECT_GT(doubled, 10 * one);  // measured 16.7
}

TEST(Measures, TimeTermsEnterTheResidualAndTheFactors) {
    // dt(u) = div(grad(u)) with u = x (1 - x) + y on P2: the rate -2 satisfies
    // the equation in every cell, a rate of 0 leaves the residual of -2.  The
    // time weight adds the mass block to the error factors, which lowers the estimate.
    poisson pr("0", "0", true);
    compmesh m(nullptr, meshbasis::tri6, false, false);
    grid(m, 4, 2);
    dvector2 values(1), rates(1);
    values[1].create(m.NODES);
    rates[1].create(m.NODES);
    for (int n = 1; n <= m.NODES; ++n) values[1][n] = m.POS[n].x * (1 - m.POS[n].x) + m.POS[n].y;
    measures::measure_input in = estimator(pr, m, values);
    in.derivative = &rates;
    auto estimate = [&](double rate, double weight) {
        for (int n = 1; n <= m.NODES; ++n) rates[1][n] = rate;
        in.time_weight = weight;
        measures::measure_state st;
        measures::build_measure(in, st, 0);
        return measures::measure_zgalerkin(in, st, 1.0, false);
    };
    const double settled = estimate(-2, 0), unsettled = estimate(0, 0), weighted = estimate(0, 1e4);
    EXPECT_LT(settled, 1e-12);
    EXPECT_GT(unsettled, 1e-4);
    EXPECT_LT(weighted, 0.5 * unsettled);
    EXPECT_GT(weighted, 0);
}

TEST(Measures, ModesOfAnEigenvalueRunCombineAsTheRootMeanSquare) {
    // Two modes: every cell error is the root mean square of the two modes'
    // own errors, and so is the norm for ENORM 1 (p = 2); one mode alone is its own estimate.
    poisson pr("2 * 9.869604401089358 * sin(3.141592653589793 * x) * sin(3.141592653589793 * y)", "0");
    compmesh m(nullptr, meshbasis::tri6, false, false);
    grid(m, 6, 2);
    dvector2 a(1), b(1);
    a[1].create(m.NODES);
    b[1].create(m.NODES);
    for (int n = 1; n <= m.NODES; ++n) {
        a[1][n] = std::sin(pi * m.POS[n].x) * std::sin(pi * m.POS[n].y);
        b[1][n] = m.POS[n].x * m.POS[n].y * (1 - m.POS[n].x);
    }
    measures::measure_input in = estimator(pr, m, a);
    measures::measure_state st;
    measures::build_measure(in, st, 0);
    dvector lambda(2);
    lambda[1] = 1, lambda[2] = 1.5;
    in.values = &a;
    const double na = measures::measure_ss(in, st, lambda[1], false);
    dvector ea;
    ea.copy_serial(m.MEASURE);
    in.values = &b;
    const double nb = measures::measure_ss(in, st, lambda[2], false);
    dvector eb;
    eb.copy_serial(m.MEASURE);
    const double both = measures::measure_modes(in, st, {&a, &b}, lambda);
    EXPECT_NEAR(both, std::sqrt((na * na + nb * nb) / 2), 1e-12 * both);
    for (int c = 1; c <= m.NCELLS; ++c)
        EXPECT_NEAR(m.MEASURE[c], std::sqrt((ea[c] * ea[c] + eb[c] * eb[c]) / 2), 1e-12 * both) << "cell " << c;
    EXPECT_NEAR(measures::measure_modes(in, st, {&a}, lambda), na, 1e-14 * na);
    EXPECT_EQ(measures::measure_modes(in, st, {}, lambda), 0.0);
}

TEST(Measures, WorkArraysAreFreedAndRebuiltForTheNextEstimate) {
    // The per-cell work arrays go when the estimate is done; the next estimate
    // on the same state builds them again and gives the same errors, bit for bit.
    poisson pr("2 * 9.869604401089358 * sin(3.141592653589793 * x) * sin(3.141592653589793 * y)", "0");
    for (int degree : {1, 2}) {
        compmesh m(nullptr, degree == 1 ? meshbasis::tri3 : meshbasis::tri6, false, false);
        grid(m, 6, degree);
        dvector2 a(1);
        a[1].create(m.NODES);
        for (int n = 1; n <= m.NODES; ++n) a[1][n] = std::sin(pi * m.POS[n].x) * std::sin(pi * m.POS[n].y);
        measures::measure_input in = estimator(pr, m, a);
        measures::measure_state st;
        measures::build_measure(in, st, 0);
        const double first = measures::measure_zgalerkin(in, st, 1.0, false);
        dvector cells;
        cells.copy_serial(m.MEASURE);
        EXPECT_EQ(st.work_signed.count(), 0);
        EXPECT_EQ(st.work_residuals.count(), 0);
        EXPECT_EQ(st.work_sides.count(), 0);
        EXPECT_EQ(st.work_bounds.count(), 0);
        const double again = measures::measure_zgalerkin(in, st, 1.0, false);
        EXPECT_EQ(again, first);
        for (int c = 1; c <= m.NCELLS; ++c) EXPECT_EQ(m.MEASURE[c], cells[c]) << "cell " << c;
        EXPECT_GT(first, 0);
    }
}
