// Scalar (global) variables and constraints in the assembly: the Jacobian
// against differences of the residual (dense scalar rows and columns, the
// scalar-by-scalar block, constraint rows and the multiplier's column), the
// bordered symmetry of a constraint, the known solutions of a problem coupled
// to a scalar through an integral and of a pure-flux problem fixed by an
// integral constraint, and bit-identical results for 1, 2 and 8 workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/runtime/servicethread.h"
#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "expr/analysis/analysisview.h"
#include "expr/eval/celleval.h"
#include "expr/eval/treeval.h"
#include "expr/evalhelp.h"
#include "expr/exprparse.h"
#include "fem/assembly/assembly.h"
#include "fem/elements/element.h"
#include "fem/elements/evalshape.h"
#include "fem/elements/meshpoint.h"
#include "fem/asmcheck.h"
#include "fem/gridhelp.h"
#include "mesh/model/coremesh.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/sparse/sparsemx.h"

namespace {

using testparse::parse;

// A problem of one region whose integrals (volume integrals of their
// arguments over the whole mesh) are computed from the values being assembled.
class integral_problem : public analysis_problem {
public:
    coremesh* mesh = nullptr;
    formulas* forms = nullptr;
    int integrals_computed = 0;
    void bc_compartments(int, int, lvector& out) override {
        out.create(1);
        out[1] = 1;
    }
    fitview fit(int k, evalcontext& ctx) override {
        fitview f;
        if (k < 1 || std::size_t(k) > fits.size() || !mesh) return f;
        evalcontext c;
        treeval::bind_context(c, this, &forms->params);
        c.solution = ctx.solution;
        fem::element e;
        e.setup(mesh->basis);
        fem::eval_rules(c.volume_rule, c.side_rule, fem::basis_dimension[mesh->basis], fem::basis_order[mesh->basis]);
        cell_record rec;
        tree* t = find_fit_tree(k, 1, 0);
        double sum = 0;
        for (int cell = 1; cell <= mesh->NCELLS; ++cell) {
            mesh->load_cell(rec, cell);
            fem::load_cell(e, rec);
            treeval::load_cell(c, e, mesh->basis);
            sum += treeval::cell_integral(c, t);
        }
        ++integrals_computed;
        f.valid = true;
        f.value = sum;
        return f;
    }
};

// The analysis' view of the fits while the global equations are differentiated.
struct fit_services : analysis_services {
    analysis_problem* P = nullptr;
    bool global_differentiation() const override { return P && P->global_differentiation; }
    bool fit_covers(int k, int c) const override {
        return P && k >= 1 && std::size_t(k) <= P->fits.size() && P->fits[std::size_t(k - 1)].covers_compartment(c);
    }
    tree* fit_tree(int k, int c) const override { return P ? P->find_fit_tree(k, c, 0) : nullptr; }
};
fit_services services;
analysis_services* lookup(const problem_base*) { return &services; }

tree* integral_of(int k) { return testeval::placed(trees::make_node(ops::volint, k)); }
tree* plus(tree* a, tree* b) { return testeval::placed(trees::new_binary(ops::addop, a, b)); }
tree* minus(tree* a, tree* b) { return testeval::placed(trees::new_binary(ops::subop, a, b)); }

// u (variable 1) on the unit square and, with a scalar, v (variable 2) global.
struct problem {
    integral_problem P;
    formulas F;
    int side_bc[5] = {};
    int nscalars = 0, nconstraints = 0;
    std::vector<fem::image_link> images;
    problem(int scalars) {
        P.coded = 1;
        P.dimension = 2;
        P.field_count = 1;
        P.global_count = scalars;
        P.compartment_count = 1;
        for (int v = 1; v <= 1 + scalars; ++v) {
            P.variables.new_variable(nullptr, textloc{}, v > 1);
            P.names.emplace_back(v == 1 ? "u" : "v");
            P.global_flags.push_back(v > 1 ? 1 : 0);
            P.further_group.append(std::uint16_t(v));
        }
        F.construct(&P);
        P.forms = &F;
        nscalars = scalars;
        services.P = &P;
        analysis_view::set_lookup(lookup);
    }
    ~problem() {
        analysis_view::set_lookup(nullptr);
        services.P = nullptr;
    }
    // A volume integral of the argument; returns its number.
    int integral(const char* argument) {
        P.fits.emplace_back();
        P.fits.back().kind = ops::volint;
        P.fits.back().argument = testeval::placed(parse(argument));
        return int(P.fits.size());
    }
    void equation(tree* t) {
        while (F.equations.count < 1) eqns::new_equation(F.equations);
        eqns::set_equation(F.equations, 1, testeval::placed(t));
    }
    void global_equation(tree* t) { F.global_equations.define_constraint(F.global_equations.new_constraint(), t); }
    void constraint(tree* t) {
        F.constraints.define_constraint(F.constraints.new_constraint(), t);
        ++nconstraints;
    }
    void side(int id, int kind, tree* t) {
        side_bc[id] = F.bcs.new_bc();
        F.bcs.set_bc(side_bc[id], testeval::placed(t), kind, 1, 1);
    }
    fem::assembly_input input(coremesh& m) {
        F.analyze_eq(&P);
        P.mesh = &m;
        fem::assembly_input in;
        in.mesh = &m;
        in.problem = &F;
        in.run = &P;
        in.params = &F.params;
        in.nvars = 1;
        in.nscalars = nscalars;
        in.nconstraints = nconstraints;
        in.boundary_bc = [this](int id, int v) { return v == 1 && id >= 1 && id <= 4 ? side_bc[id] : 0; };
        in.images = images;
        return in;
    }
};

using asmcheck::newton_step;
using asmcheck::random_vector;

// The largest |(F(u + eps v) - F(u)) / eps - J v| relative to max |J v|; J is assembled at u.
double fd_mismatch(fem::assembly& A, const dvector& u, const dvector& v, SparseMx& J) {
    return asmcheck::fd_check(A, u, v, &J).relative();
}

}  // namespace

TEST(AssemblyGlobals, JacobianMatchesDifferencesOfTheResidual) {
    // "scalars": u: div((1 + u^2) grad u) + v (1 + x) + 2 = 0 with a natural flux
    // v y + u^2 on x = 1 and a value on y = 0; v: v^2 - integral(u^2) - 1/2 = 0.
    // "constraints": the same field equation without v, natural fluxes on every
    // side, and the constraint integral(u) - 1/5 = 0; "nonlinear constraint":
    // integral(u^2) - 1 = 0 (the multiplier 0, where the Jacobian is exact).
    struct Case {
        const char* name;
        int scalars;
        const char* constraint;  // null: none
        bool multiplier;         // a random multiplier in u and v
        bool periodic;
    };
    // "... with periodic images": the same with x = 0 an image of x = 1 (their
    // natural sides dropped), so the image rows fold into their partners' rows.
    const Case cases[] = {{"scalars", 1, nullptr, false, false},
                          {"constraints", 0, "u", true, false},
                          {"nonlinear constraint", 0, "u*u", false, false},
                          {"scalars and constraints", 1, "u", true, false},
                          {"scalars and constraints with periodic images", 1, "u", true, true}};
    for (const Case& k : cases)
        for (int degree : {1, 2}) {
            SCOPED_TRACE(std::string(k.name) + ", degree " + std::to_string(degree));
            problem pr(k.scalars);
            tree* eq = parse("div((1 + u*u)*grad(u)) + 2");
            if (k.scalars) eq = plus(eq, parse("v*(1 + x)"));
            pr.equation(eq);
            if (k.scalars) {
                pr.side(2, bc_natural, parse("v*y + u*u"));
                pr.side(1, bc_value, parse("x*x"));
                pr.global_equation(minus(minus(parse("v*v"), integral_of(pr.integral("u*u"))), parse("0.5")));
            } else {
                for (int id = 1; id <= 4; ++id) pr.side(id, bc_natural, parse(id == 2 ? "y - u*u" : "0.5 + x"));
            }
            if (k.periodic) {
                pr.images = gridhelp::side_images(4, degree, 1);
                pr.side_bc[2] = pr.side_bc[4] = 0;
            }
            if (k.constraint) {
                const int f = pr.integral(k.constraint);
                pr.constraint(minus(integral_of(f), parse(k.multiplier ? "0.2" : "1")));
            }
            coremesh m(degree == 1 ? meshbasis::tri3 : meshbasis::tri6);
            gridhelp::grid(m, 4, degree, k.periodic ? 0.0 : 0.2);
            fem::assembly A(pr.input(m));
            A.map();
            const fem::equation_map& q = A.equations();
            const int n = q.nunknowns;
            ASSERT_EQ(n, q.nnodal + k.scalars + (k.constraint ? 1 : 0));
            dvector u = random_vector(n, 11, -1, 1), v = random_vector(n, 12, -1, 1);
            if (k.constraint && !k.multiplier) u[n] = v[n] = 0;
            SparseMx J;
            EXPECT_LT(fd_mismatch(A, u, v, J), 1e-5);
            if (k.scalars) {
                // The scalar row and column are full rows and columns of the pattern.
                const int r = q.scalar_rows[1];
                EXPECT_EQ(J.row(r).count(), n);
                for (int i = 1; i <= n; ++i) EXPECT_TRUE(std::binary_search(J.row(i).keys() + 1, J.row(i).keys() + 1 + J.row(i).count(), r)) << "row " << i;
            }
            if (k.constraint && !k.periodic) {
                // A constraint borders the system symmetrically (but for the rows of value
                // conditions, which are u - g, and the folded periodic rows) and does not
                // couple to itself.
                const int r = q.constraint_rows[1];
                double big = 0;
                for (int c = 1; c <= q.nnodal; ++c) {
                    if (!q.row_fixed[std::size_t(c)]) {
                        EXPECT_EQ(J.get(r, c), J.get(c, r)) << "column " << c;
                    }
                    big = std::max(big, std::fabs(J.get(r, c)));
                }
                EXPECT_GT(big, 0.0);
                EXPECT_EQ(J.get(r, r), 0.0);
            }
        }
}

TEST(AssemblyGlobals, AScalarCoupledThroughAnIntegralHasTheKnownSolution) {
    // u'' + 2 + 6 v = 0 across the square (u = 0 on x = 0 and x = 1, no flux on y = 0, 1)
    // with v - integral(u) = 0: u = (1 + 3 v) x (1 - x), integral(u) = (1 + 3 v) / 6,
    // so v = 1/3 and u = 2 x (1 - x), which P2 reproduces at every node.
    problem pr(1);
    pr.equation(plus(parse("div(grad(u)) + 2"), parse("6*v")));
    pr.side(2, bc_value, parse("0"));
    pr.side(4, bc_value, parse("0"));
    pr.global_equation(minus(parse("v"), integral_of(pr.integral("u"))));
    coremesh m(meshbasis::tri6);
    gridhelp::grid(m, 4, 2);
    fem::assembly A(pr.input(m));
    A.map();
    const fem::equation_map& q = A.equations();
    dvector u = newton_step(A, dvector(q.nunknowns));
    EXPECT_NEAR(u[q.scalar_rows[1]], 1.0 / 3, 1e-12);
    for (int r = 1; r <= q.nnodal; ++r) {
        const double x = m.POS[q.row_node[r]].x;
        EXPECT_NEAR(u[r], 2 * x * (1 - x), 1e-12) << "row " << r;
    }
    // A second step changes nothing: the residual of the solution is its source.
    dvector F, S;
    A.residual(F, u, nullptr);
    A.source(S, u, nullptr);
    for (int r = 1; r <= q.nunknowns; ++r) EXPECT_NEAR(F[r], S[r], 1e-11) << "row " << r;
}

TEST(AssemblyGlobals, AnIntegralConstraintFixesAPureFluxProblem) {
    // u'' + 2 = 0 with the outward flux -1 on x = 0 and x = 1 and none on y = 0, 1:
    // u = x (1 - x) + c for any c; integral(u) = 0 picks c = -1/6.  The data are
    // compatible, so the multiplier is 0; with the flux on x = 1 raised by d the
    // multiplier takes up the excess instead (lambda times the area equals it).
    for (double extra : {0.0, 0.25}) {
        SCOPED_TRACE("extra flux " + std::to_string(extra));
        problem pr(0);
        pr.equation(parse("div(grad(u)) + 2"));
        pr.side(4, bc_natural, parse("-1"));
        pr.side(2, bc_natural, testparse::parse(extra == 0 ? "-1" : "-1 + 0.25"));
        pr.constraint(integral_of(pr.integral("u")));
        coremesh m(meshbasis::tri6);
        gridhelp::grid(m, 4, 2, 0.0);
        fem::assembly A(pr.input(m));
        A.map();
        const fem::equation_map& q = A.equations();
        dvector u = newton_step(A, dvector(q.nunknowns));
        const double lambda = u[q.constraint_rows[1]];
        if (extra == 0) {
            EXPECT_NEAR(lambda, 0.0, 1e-12);
            for (int r = 1; r <= q.nnodal; ++r) {
                const double x = m.POS[q.row_node[r]].x;
                EXPECT_NEAR(u[r], x * (1 - x) - 1.0 / 6, 1e-12) << "row " << r;
            }
        } else {
            EXPECT_NEAR(std::fabs(lambda), extra, 1e-12);
        }
        dvector F, S;
        A.residual(F, u, nullptr);
        A.source(S, u, nullptr);
        for (int r = 1; r <= q.nunknowns; ++r) EXPECT_NEAR(F[r], S[r], 1e-11) << "row " << r;
    }
}

TEST(AssemblyGlobals, WorkerCountsGiveIdenticalResults) {
    problem pr(1);
    pr.equation(plus(parse("div((1 + u*u)*grad(u)) + 2"), parse("v*(1 + x)")));
    pr.side(2, bc_natural, parse("v*y + u*u"));
    pr.global_equation(minus(minus(parse("v*v"), integral_of(pr.integral("u*u"))), parse("0.5")));
    pr.constraint(minus(integral_of(pr.integral("u")), parse("0.2")));
    coremesh m(meshbasis::tri6);
    gridhelp::grid(m, 12, 2, 0.2);
    fem::assembly A(pr.input(m));
    A.map();
    const int n = A.equations().nunknowns;
    dvector u = random_vector(n, 3, -1, 1);
    dvector F[3];
    SparseMx J[3];
    const int workers[3] = {1, 2, 8};
    for (int t = 0; t < 3; ++t) {
        ServiceThreadVector pool(workers[t], nullptr, nullptr);
        A.residual(F[t], u, &pool);
        A.jacobian(J[t], u, &pool);
    }
    for (int t = 1; t < 3; ++t) {
        for (int i = 1; i <= n; ++i) ASSERT_EQ(F[t][i], F[0][i]) << "row " << i;
        for (int i = 1; i <= n; ++i) {
            ASSERT_EQ(J[t].row(i).count(), J[0].row(i).count());
            for (int p = 1; p <= J[0].row(i).count(); ++p) ASSERT_EQ(J[t].row(i).value(p), J[0].row(i).value(p));
        }
    }
}

namespace {

// An n x n grid of linear triangles whose nodes are numbered in a random order
// (a wide band), sides without boundary ids.
void scrambled_grid(coremesh& m, int n) {
    const int s = n + 1;
    std::vector<int> order(std::size_t(s * s));
    for (int k = 0; k < s * s; ++k) order[std::size_t(k)] = k;
    std::mt19937 rng(3);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<int> node(std::size_t(s * s));
    for (int k : order) node[std::size_t(k)] = m.new_node_xy(double(k % s) / n, double(k / s) / n, 0);
    auto id = [&](int i, int j) { return node[std::size_t(i + s * j)]; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            m.new_triangle(id(i, j), id(i + 1, j), id(i + 1, j + 1), 1);
            m.new_triangle(id(i, j), id(i + 1, j + 1), id(i, j + 1), 1);
        }
    m.resolve_nabors2();
}

int half_band(const SparseMx& J) {
    int lower = 0, upper = 0;
    J.bandwidth(lower, upper);
    return std::max(lower, upper);
}

}  // namespace

TEST(AssemblyRenumbering, ANarrowBandAndTheSameSolution) {
    // u - div(grad u) = 1 + x with a scalar v = integral(u) - v*v/4 and a constraint,
    // on a randomly numbered mesh: renumbered, the band is far narrower, every row's
    // columns ascend, the Jacobian is the residual's derivative and the Newton
    // solution at every node is the one of node-number order.
    dvector2 solution[2];
    int band[2] = {};
    for (int renumber : {0, 1}) {
        SCOPED_TRACE(renumber ? "renumbered" : "node order");
        problem pr(1);
        pr.equation(plus(parse("div(grad(u)) - u + 1 + x"), parse("0*v")));
        pr.global_equation(minus(minus(parse("v"), integral_of(pr.integral("u"))), parse("v*v/4")));
        pr.constraint(minus(integral_of(pr.integral("u*x")), parse("0.3")));
        coremesh m(meshbasis::tri3);
        scrambled_grid(m, 12);
        fem::assembly_input in = pr.input(m);
        in.renumber = renumber != 0;
        fem::assembly A(in);
        A.map();
        const fem::equation_map& q = A.equations();
        EXPECT_EQ(q.node_order.count(), renumber ? m.NODES : 0);
        const int n = q.nunknowns;
        SparseMx J;
        EXPECT_LT(fd_mismatch(A, random_vector(n, 1, -1, 1), random_vector(n, 2, -1, 1), J), 1e-5);
        for (int i = 1; i <= n; ++i)
            for (int p = 2; p <= J.row(i).count(); ++p) ASSERT_LT(J.row(i).key(p - 1), J.row(i).key(p)) << "row " << i;
        // The band of the nodal block (the dense scalar and constraint rows aside).
        SparseMx N;
        N.construct(q.nnodal, q.nnodal);
        for (int i = 1; i <= q.nnodal; ++i)
            for (int p = 1; p <= J.row(i).count(); ++p)
                if (J.row(i).key(p) <= q.nnodal) N.store(i, J.row(i).key(p), 1.0);
        band[renumber] = half_band(N);
        dvector u(n);
        for (int step = 0; step < 6; ++step) u = newton_step(A, u);
        A.unpack(u, solution[renumber]);
    }
    EXPECT_LT(band[1] * 4, band[0]);
    for (int node = 1; node <= solution[0][1].count(); ++node)
        EXPECT_NEAR(solution[1][1][node], solution[0][1][node], 1e-11) << "node " << node;
    EXPECT_NEAR(solution[1][2][1], solution[0][2][1], 1e-11);
}
