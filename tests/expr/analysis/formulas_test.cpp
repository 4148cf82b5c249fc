// Tests of the equation analysis on hand-built problem records: Jacobians
// against differences of residuals for every kind of analysed term, the
// same results with and without common subexpressions, staged parameters,
// equation groups, nonlinearity marks and the errors raised at equations.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/treeval.h"
#include "expr/evalhelp.h"
#include "expr/exprparse.h"
#include "expr/fieldsample.h"
#include "expr/raised.h"
#include "expr/smallstack.h"
#include "expr/records/identity.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treeterms.h"

namespace {

using testparse::parse;

// A problem of one compartment whose every boundary condition touches it.
struct problem : analysis_problem {
    void bc_compartments(int, int, lvector& out) override {
        out.resize(1);
        out[1] = 1;
    }
};

// Appends a plain (unqualified) condition of the variable and kind; the store owns the value.
int add_bc(formulas& F, int variable, int kind, tree* value) {
    int n = F.bcs.new_bc();
    F.bcs.set_bc(n, value, kind, variable, 0);
    return n;
}

// Variables frozen as constant leaves, so an analysed tree evaluates at a chosen state.
struct frozen {
    std::vector<std::pair<tree*, int>> leaves;  // leaf, variable number
    void freeze(tree* root) {
        std::vector<tree*> todo{root};  // a stack of its own: trees of a million terms are frozen too
        while (!todo.empty()) {
            tree* t = todo.back();
            todo.pop_back();
            if (!t || t->op == ops::subref) continue;
            if (t->op == ops::varble && t->flag_word() == 0) {
                leaves.emplace_back(t, t->index);
                trees::set_op(t, ops::realval);
                continue;
            }
            if ((t->op == ops::integral || t->op == ops::bintegral) && t->flag(1) == 0) {
                trees::set_op(t, ops::mulop);
                t->operand(2) = trees::make_constant(1.0);
            }
            if (t->group == leafop) continue;
            for (int k = 1; k <= t->arity; ++k) todo.push_back(t->operand(k));
        }
    }
    void set(const std::vector<double>& state) {
        for (auto& [leaf, v] : leaves) leaf->u.value = state[std::size_t(v)];
    }
};

// One hand-built problem with its analysis.
struct run {
    problem P;
    formulas F;
    testeval::bench b{2};

    // Variables u, v (fields) and w (global when globals = 1).
    void declare(int fields, int globals) {
        static const char* names[] = {"u", "v", "w"};
        P.dimension = 2;
        P.field_count = fields;
        P.global_count = globals;
        P.compartment_count = 1;
        for (int v = 1; v <= fields + globals; ++v) {
            P.variables.new_variable(nullptr, testtrees::at(1, 1), v > fields);
            P.names.emplace_back(names[v - 1]);
            P.global_flags.push_back(v > fields ? 1 : 0);
            P.further_group.append(std::uint16_t(v));
        }
        F.construct(&P);
    }
    void equation(int i, const char* text) {
        while (F.equations.count < i) eqns::new_equation(F.equations);
        eqns::set_equation(F.equations, i, testeval::placed(parse(text)));
    }
    double eval(tree* t, frozen& fz, const std::vector<double>& s) {
        fz.set(s);
        return treeval::eval_at3(b.ctx, t, 0.3, 0.2, 0);
    }
    // Central differences of R along d against sum_j J_j d_j at random states.
    void check(tree* R, treevector& J, int n, const char* label) {
        SCOPED_TRACE(label);
        ASSERT_NE(R, nullptr);
        frozen fr, fj;
        fr.freeze(R);
        for (int j = 1; j <= n; ++j)
            if (J.at(j)) {
                trees::unit_basis(J[j]);
                fj.freeze(J[j]);
            }
        std::mt19937 gen(7);
        std::uniform_real_distribution<double> pick(0.5, 1.5);
        for (int trial = 0; trial < 5; ++trial) {
            std::vector<double> s(std::size_t(n) + 1), d(std::size_t(n) + 1);
            for (int j = 1; j <= n; ++j) s[std::size_t(j)] = pick(gen), d[std::size_t(j)] = pick(gen) - 1;
            double jd = 0;
            for (int j = 1; j <= n; ++j)
                if (J.at(j)) jd += eval(J[j], fj, s) * d[std::size_t(j)];
            const double h = 1e-6;
            auto shifted = [&](double k) {
                std::vector<double> t = s;
                for (int j = 1; j <= n; ++j) t[std::size_t(j)] += k * h * d[std::size_t(j)];
                return eval(R, fr, t);
            };
            double diff = (shifted(1) - shifted(-1)) / (2 * h);
            EXPECT_NEAR(jd, diff, 1e-6 * (1 + std::fabs(diff)));
        }
    }
    std::string error(const std::function<void()>& f) { return testraised::message(f); }
};

// The kinds of analysed terms, each checked J . d = R(u + d) - R(u).
TEST(Analysis, JacobiansMatchResidualDifferences) {
    for (int cse : {0, 1}) {
        SCOPED_TRACE(cse);
        run r;
        auto& P = r.P;
        auto& F = r.F;
        r.declare(2, 1);
        P.cse = std::uint8_t(cse);
        r.equation(1, "u*u*v + sin(v) - 3");
        r.equation(2, "exp(u*v) - x*v");
        add_bc(F, 1, bc_value, testeval::placed(parse("u*u + v")));
        add_bc(F, 2, bc_natural, testeval::placed(parse("u*v*v + y")));
        add_bc(F, 2, bc_value, testeval::placed(parse("3*v - 2*u")));
        F.global_equations.new_constraint();
        F.global_equations.define_constraint(1, testeval::placed(parse("w*w*u - v + 2")));
        F.constraints.new_constraint();
        F.constraints.define_constraint(1, testeval::placed(parse("u*v*w + sq(w)")));
        F.analyze_eq(&P);
        r.check(F.equations[1].galerkin[1], F.equations[1].volume_jacobian[1], 3, "equation 1");
        r.check(F.equations[2].galerkin[1], F.equations[2].volume_jacobian[1], 3, "equation 2");
        r.check(F.bcs[1].regterms[1], F.bcs[1].regjac1[1], 3, "coupled value");
        EXPECT_EQ(F.bcs[1].coupled, 1);
        r.check(F.bcs[2].regterms[1], F.bcs[2].regjac1[1], 3, "natural");
        EXPECT_EQ(F.bcs[2].coupled, 0);
        r.check(F.bcs[3].regterms[1], F.bcs[3].regjac1[1], 3, "linear value");
        r.check(F.global_equations[1].residual, F.global_equations[1].jacobian[1], 3, "global");
        r.check(F.constraints[1].residual, F.constraints[1].jacobian[1], 3, "constraint");
        EXPECT_EQ(P.variables[1].nonlinear, 1);
        EXPECT_EQ(P.variables[2].nonlinear, 1);
    }
}

// Residual values of a tree at a state (the tree is frozen in place).
double value_at(run& r, tree* t, const std::vector<double>& s) {
    frozen fz;
    trees::unit_basis(t);
    fz.freeze(t);
    return r.eval(t, fz, s);
}

// A residual and its Jacobians with everything they read frozen: each
// variable's value, first derivatives and time derivative (slots 0..3 and 4),
// the test function and its derivatives inside the integrals, and the trial
// basis function and its derivatives in the Jacobians.
struct field_state {
    double basis[4], test[4];  // value and x, y, z derivatives
    std::vector<std::pair<tree*, int>> leaves;  // leaf, slot (variable * 5 + kind)
    void freeze(tree* t, bool jacobian) {
        if (!t || t->op == ops::subref) return;
        if ((t->op == ops::varble || t->op == ops::vardot) && t->flag(2) == 0 && t->flag(3) == 0 && t->flag(1) <= 3) {
            leaves.emplace_back(t, t->index * 5 + (t->op == ops::vardot ? 4 : t->flag(1)));
            trees::set_op(t, ops::realval);
            return;
        }
        if (jacobian && t->op == ops::febasis && t->flag(1) <= 3) {
            trees::set_constant(t, basis[t->flag(1)]);
            return;
        }
        if ((t->op == ops::integral || t->op == ops::bintegral) && t->flag(1) <= 3) {
            double w = test[t->flag(1)];
            trees::set_op(t, ops::mulop);
            t->flag(1) = 0;
            t->operand(2) = trees::make_constant(w);
        }
        if (t->group == leafop) return;
        for (int k = 1; k <= t->arity; ++k) freeze(t->operand(k), jacobian);
    }
    void set(const std::vector<double>& state) {
        for (auto& [leaf, slot] : leaves) leaf->u.value = state[std::size_t(slot)];
    }
};

// sum_j J_j d_j against central differences of R when each variable j moves
// by d_j times the trial function (value and derivatives; or, with `dot`,
// its time derivative alone), at random states.
void check_terms(run& r, tree* R, const treevector& J, int n, bool dot, const char* label) {
    SCOPED_TRACE(label);
    ASSERT_NE(R, nullptr);
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> pick(0.5, 1.5);
    field_state fr, fj;
    for (int k = 0; k < 4; ++k) fr.basis[k] = fj.basis[k] = pick(gen), fr.test[k] = fj.test[k] = pick(gen);
    // A boundary point with its unit normal, for the normal and tangential components.
    r.b.point.normal[0] = 0.6, r.b.point.normal[1] = 0.8, r.b.point.normal[2] = 0;
    r.b.point.normal_valid = r.b.point.normal_given = 1;
    r.b.point.tangent[0] = -0.8, r.b.point.tangent[1] = 0.6, r.b.point.tangent[2] = 0;
    r.b.point.tangent_valid = 1;
    tree* residual = trees::copy_tree(R);
    fr.freeze(residual, false);
    std::vector<tree*> jac(std::size_t(n) + 1, nullptr);
    int present = 0;
    for (int j = 1; j <= n; ++j)
        if (J.count >= j && J.items[j]) {
            jac[std::size_t(j)] = trees::copy_tree(J.items[j]);
            fj.freeze(jac[std::size_t(j)], true);
            ++present;
        }
    EXPECT_GT(present, 0);
    auto eval = [&](tree* t, field_state& f, const std::vector<double>& s) {
        f.set(s);
        return treeval::eval_at3(r.b.ctx, t, 0.3, 0.2, 0);
    };
    for (int trial = 0; trial < 5; ++trial) {
        std::vector<double> s(std::size_t(n + 1) * 5), d(std::size_t(n) + 1);
        for (auto& v : s) v = pick(gen);
        for (int j = 1; j <= n; ++j) d[std::size_t(j)] = pick(gen) - 1;
        double jd = 0;
        for (int j = 1; j <= n; ++j)
            if (jac[std::size_t(j)]) jd += eval(jac[std::size_t(j)], fj, s) * d[std::size_t(j)];
        const double h = 1e-6;
        auto shifted = [&](double k) {
            std::vector<double> t = s;
            for (int j = 1; j <= n; ++j) {
                double step = k * h * d[std::size_t(j)];
                if (dot) {
                    t[std::size_t(j * 5 + 4)] += step * fr.basis[0];
                } else {
                    for (int c = 0; c < 4; ++c) t[std::size_t(j * 5 + c)] += step * fr.basis[c];
                }
            }
            return eval(residual, fr, t);
        };
        double diff = (shifted(1) - shifted(-1)) / (2 * h);
        EXPECT_NEAR(jd, diff, 1e-6 * (1 + std::fabs(diff)));
    }
    trees::destruct_tree(&residual);
    for (tree*& t : jac) trees::destruct_tree(&t);
}

TEST(Analysis, CommonSubexpressionsLeaveValuesUnchanged) {
    // Repeated subexpressions everywhere, so the linked trees really share nodes.
    const char* eq1 = "sin(u*v)*sin(u*v) + exp(u+v)*(u*v) - exp(u+v)";
    const char* bc = "sin(u*v) + sin(u*v)*u";
    const std::vector<double> s = {0, 0.7, 1.3};
    double plain[4] = {}, shared[4] = {};
    for (int cse : {0, 1}) {
        run r;
        r.declare(2, 0);
        r.P.cse = std::uint8_t(cse);
        r.equation(1, eq1);
        r.equation(2, "v - u*u");
        add_bc(r.F, 1, bc_value, testeval::placed(parse(bc)));
        add_bc(r.F, 2, bc_natural, testeval::placed(parse(bc)));
        r.F.analyze_eq(&r.P);
        // Every analysed tree is sound: its references point into itself, each node owned once.
        for (tree* t : {r.F.equations[1].galerkin[1], r.F.equations[1].volume_jacobian[1][1], r.F.bcs[1].regterms[1],
                        r.F.bcs[1].regjac1[1][1], r.F.bcs[1].regjac1[1][2], r.F.bcs[2].regterms[1]})
            EXPECT_EQ(trees::audit(t), "");
        double* out = cse ? shared : plain;
        out[0] = value_at(r, r.F.equations[1].galerkin[1], s);
        out[1] = value_at(r, r.F.equations[1].volume_jacobian[1][1], s);
        out[2] = value_at(r, r.F.bcs[1].regterms[1], s);
        out[3] = value_at(r, r.F.bcs[2].regjac1[1][1], s);
        if (cse) {
            EXPECT_GT(r.P.cse_table.count(), 0);
        }
    }
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(shared[k], plain[k], 1e-13 * (1 + std::fabs(plain[k]))) << k;
}

TEST(Analysis, StagedParameterTakesEachStagesValue) {
    for (int stage = 1; stage <= 3; ++stage) {
        SCOPED_TRACE(stage);
        run r;
        r.declare(1, 0);
        for (int k = 1; k <= 3; ++k) {
            int n = r.F.params.new_param(nullptr);
            params::define_param(r.F.params, n, 0, 0, testeval::placed(trees::make_constant(10.0 * k)));
        }
        tree* staged = testeval::placed(trees::make_node(ops::stageparam, 1));
        tree* eq = testeval::placed(parse("u*u"));
        eq = testeval::placed(trees::new_binary(ops::subop, eq, staged));
        while (r.F.equations.count < 1) eqns::new_equation(r.F.equations);
        eqns::set_equation(r.F.equations, 1, eq);
        r.P.stage = stage;
        r.F.analyze_eq(&r.P);
        // The source is the negated variable-free part: + the staged value.
        EXPECT_NEAR(value_at(r, r.F.equations[1].source[1], {0, 1}), 10.0 * stage, 1e-12);
    }
}

// A staged run analyses its problem again at every stage: each analysis takes
// that stage's value, in the field equations and the global ones alike.
TEST(Analysis, EveryStagesAnalysisTakesItsStagedValue) {
    run r;
    r.declare(1, 1);
    for (int k = 1; k <= 3; ++k) {
        int n = r.F.params.new_param(nullptr);
        params::define_param(r.F.params, n, 0, 0, testeval::placed(trees::make_constant(10.0 * k)));
    }
    auto staged = [] { return testeval::placed(trees::make_node(ops::stageparam, 1)); };
    eqns::new_equation(r.F.equations);
    eqns::set_equation(r.F.equations, 1, testeval::placed(trees::new_binary(ops::subop, parse("u*u"), staged())));
    // The global is variable 2 (named v here; parse's w is variable 3, which
    // this problem lacks): v = 3 k, so its residual at v = 0 is -3 k.
    r.F.global_equations.new_constraint();
    r.F.global_equations.define_constraint(
        1, testeval::placed(trees::new_binary(ops::subop, parse("v"), trees::new_binary(ops::mulop, parse("3"), staged()))));
    for (int stage = 1; stage <= 3; ++stage) {
        SCOPED_TRACE(stage);
        r.P.stage = stage;
        r.F.analyze_eq(&r.P);
        EXPECT_NEAR(value_at(r, r.F.equations[1].source[1], {0, 1, 0}), 10.0 * stage, 1e-12);
        EXPECT_NEAR(value_at(r, r.F.global_equations[1].residual, {0, 0, 0}), -30.0 * stage, 1e-12);
    }
}

TEST(Analysis, GroupsLimitTheJacobian) {
    run r;
    r.declare(2, 0);
    r.P.further_group.resize(0);
    r.P.then_groups.resize(2);
    r.P.then_groups[0].append(1);
    r.P.then_groups[1].append(2);
    r.equation(1, "u*v");
    r.equation(2, "v*u*u");
    r.F.analyze_eq(&r.P);
    EXPECT_TRUE(r.F.common_eqset(1, 1));
    EXPECT_FALSE(r.F.common_eqset(1, 2));
    EXPECT_NE(r.F.equations[1].volume_jacobian[1][1], nullptr);
    EXPECT_EQ(r.F.equations[1].volume_jacobian[1][2], nullptr);
    EXPECT_EQ(r.F.equations[2].volume_jacobian[1][1], nullptr);
    EXPECT_NE(r.F.equations[2].volume_jacobian[1][2], nullptr);
    // u*v is linear in u alone: only equation 2 is nonlinear in its group.
    EXPECT_EQ(r.P.variables[1].nonlinear, 0);
    EXPECT_EQ(r.P.variables[2].nonlinear, 0);
}

TEST(Analysis, ErrorsAtTheEquation) {
    struct Case { const char* text; std::uint8_t eigen; const char* message; };
    const Case cases[] = {
        {"div(grad(u)) + u*u", 1, "Quorvan cannot solve nonlinear Eigenvalue problems.\n(the Jacobian matrix cannot depend on eigenfunctions)"},
        {"dx(dx(dx(u)))", 0, "Quorvan cannot model third order equations"},
        {"x + 1", 0, "Equation is Empty in 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        run r;
        r.declare(1, 0);
        r.P.eigen = c.eigen;
        r.equation(1, c.text);
        std::string got;
        int line = 0;
        try {
            r.F.analyze_eq(&r.P);
        } catch (const rt_exception& e) {
            got = e.message;
            line = e.location ? e.location->line : -1;
        }
        EXPECT_NE(got.find(c.message), std::string::npos) << got;
        EXPECT_EQ(line, 3);  // the equation's own position (placed at line 3)
    }
}

TEST(Analysis, LinearPoissonIsLinearWithSourceAndFlux) {
    run r;
    r.declare(1, 0);
    r.equation(1, "div(grad(u)) + 4");
    r.F.analyze_eq(&r.P);
    const eqn& e = r.F.equations[1];
    EXPECT_EQ(r.P.variables[1].nonlinear, 0);
    EXPECT_NEAR(value_at(r, e.source[1], {0, 0}), -4, 1e-14);
    EXPECT_NE(e.surface[1], nullptr);
    EXPECT_NE(e.surface[1]->op, ops::realzero);  // the flux of grad(u)
    EXPECT_EQ(r.P.point_equations, 0);
}

// A convection term written with a two-component velocity against the
// three-component gradient of a 2D problem: the volume Galerkin integrand is
// the weak form phi (a dx(u) + b dy(u)) - grad(phi).grad(u) at random points, with the
// known sample field and basis function, whichever way the product is written.
TEST(Analysis, ShortVelocityKeepsConvection) {
    for (const char* text : {"div(grad(u)) + dot([x+1, 2], grad(u))", "div(grad(u)) + dot(grad(u), [x+1, 2])",
                             "div(grad(u)) + dot([x+1, 2, 0], grad(u))"}) {
        SCOPED_TRACE(text);
        run r;
        r.declare(1, 0);
        r.equation(1, text);
        r.F.analyze_eq(&r.P);
        const eqn& e = r.F.equations[1];
        ASSERT_NE(e.galerkin.at(1), nullptr);
        std::mt19937 gen(11);
        std::uniform_real_distribution<double> pick(-1.5, 1.5);
        for (int trial = 0; trial < 5; ++trial) {
            const double x = pick(gen), y = pick(gen);
            auto U = [&](int i) { return fieldsample::u(i, 0, x, y, 0); };
            auto phi = [&](int i) { return fieldsample::phi(i, x, y); };
            const double want = phi(0) * ((x + 1) * U(1) + 2 * U(2)) - phi(1) * U(1) - phi(2) * U(2);
            tree* g = trees::copy_tree(e.galerkin[1]);
            fieldsample::put(g, x, y, 0);
            EXPECT_NEAR(treeval::eval_at3(r.b.ctx, g, x, y, 0), want, 1e-12 * (1 + std::fabs(want)));
            trees::destruct_tree(&g);
        }
        EXPECT_EQ(r.P.variables[1].nonlinear, 0);
    }
}

// Named parameters of a run.
struct named {
    std::vector<std::unique_ptr<identity>> ids;
    int define(run& r, const char* name, int kind = ids::Parameter) {
        ids.push_back(std::make_unique<identity>(name, 0));
        ids.back()->kind = kind;
        int n = r.F.params.new_param(ids.back().get());
        ids.back()->number = std::uint16_t(n);
        return n;
    }
};

tree* pref(int n) { return testeval::placed(trees::make_node(ops::param, n)); }

TEST(ParameterLocking, ExpansionsPerCompartment) {
    run r;
    named names;
    r.declare(1, 0);
    r.P.compartment_count = 2;
    r.equation(1, "u");
    int a = names.define(r, "A"), b = names.define(r, "B");
    params::define_param(r.F.params, b, 0, 0, testeval::placed(trees::new_binary(ops::addop, pref(a), parse("x"))));
    params::define_param(r.F.params, a, 0, 0, testeval::placed(trees::make_constant(2)));
    params::define_param(r.F.params, a, 2, 0, testeval::placed(trees::make_constant(5)));
    r.F.analyze_eq(&r.P);
    const param& B = r.F.params[b];
    ASSERT_NE(B.expanded, nullptr);
    for (tree* t : {B.expanded, B.compartments.at(1), B.compartments.at(2)}) {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(treemods::find_op(*r.F.mod, t, ops::param), nullptr);
    }
    frozen none;
    EXPECT_NEAR(r.eval(B.expanded, none, {0}), 2.3, 1e-14);
    EXPECT_NEAR(r.eval(B.compartments[1], none, {0}), 2.3, 1e-14);  // no redefinition there: the global one
    EXPECT_NEAR(r.eval(B.compartments[2], none, {0}), 5.3, 1e-14);
}

TEST(ParameterLocking, Errors) {
    {
        run r;
        named names;
        r.declare(1, 0);
        r.equation(1, "u");
        int a = names.define(r, "A"), b = names.define(r, "B");
        params::define_param(r.F.params, a, 0, 0, pref(b));
        params::define_param(r.F.params, b, 0, 0, pref(a));
        EXPECT_NE(r.error([&] { r.F.analyze_eq(&r.P); }).find("Recursive Definition of "), std::string::npos);
    }
    {
        run r;
        named names;
        r.declare(1, 0);
        r.equation(1, "u");
        int n = names.define(r, "ARR", ids::ArrayName);
        param& p = r.F.params[n];
        p.listed = p.constant = 1;
        p.elements.create(2, 2);
        p.elements[1] = testeval::placed(trees::make_constant(1));
        p.elements[2] = testeval::placed(parse("u + 1"));
        EXPECT_EQ(r.error([&] { r.F.analyze_eq(&r.P); }), "expression is not constant");
        // A constant listed array ends as leaves of its values, and a second lock changes nothing.
        trees::destruct_tree(&p.elements[2]);
        p.elements[2] = testeval::placed(parse("3*2"));
        p.locked = 0;
        r.F.lock_array_param(p);
        ASSERT_TRUE(p.elements[2]->is_constant());
        EXPECT_EQ(p.elements[2]->constant(), 6);
        tree* before = p.elements[2];
        r.F.lock_array_param(p);
        EXPECT_EQ(p.elements[2], before);
    }
    {
        run r;
        named names;
        r.declare(1, 0);
        r.equation(1, "u");
        int n = names.define(r, "M", ids::MatrixName);
        param& p = r.F.params[n];
        p.listed = 1;
        p.matrix.Create(2, 2);
        for (int i = 1; i <= 2; ++i) {
            p.matrix[i].create(3, 3);
            for (int j = 1; j <= 3; ++j)
                if (i != 2 || j != 3) p.matrix[i][j] = testeval::placed(trees::make_constant(i + j));
        }
        names.ids.back()->value = nullptr;
        p.definition = testeval::placed(trees::make_constant(0));
        EXPECT_EQ(r.error([&] { r.F.analyze_eq(&r.P); }), "Matrix M Element [2,3] Has No Definition.");
    }
}

TEST(TimeTerms, TimeGalerkinUpwindAndMovingMesh) {
    {
        run r;
        r.declare(1, 0);
        r.P.time_dependent = 1;
        r.equation(1, "dt(u) - div(grad(u))");
        r.F.analyze_eq(&r.P);
        const eqn& e = r.F.equations[1];
        ASSERT_NE(e.time.at(1), nullptr);
        ASSERT_NE(e.time_jacobian[1][1], nullptr);
        EXPECT_NE(e.time_jacobian[1][1]->op, ops::realzero);
        // The time term's value: dt(u) tested with the test function, and its derivative in dt(u).
        check_terms(r, e.time[1], e.time_jacobian[1], 1, true, "time term");
        EXPECT_EQ(e.moving.at(1), nullptr);
        EXPECT_EQ(r.P.variables[1].nonlinear, 0);
    }
    {
        run r;
        r.declare(1, 0);
        r.P.upwind = 1;
        r.equation(1, "div(grad(u)) + dot([x+1, 2, 0], grad(u))");
        r.F.analyze_eq(&r.P);
        const eqn& e = r.F.equations[1];
        ASSERT_NE(e.upwind_velocity.at(1), nullptr);
        tree* w = e.upwind_velocity[1];
        ASSERT_EQ(w->op, ops::vector);
        ASSERT_EQ(w->arity, 2);
        frozen none;
        EXPECT_NEAR(r.eval(w->operand(1), none, {0}), 1.3, 1e-14);
        EXPECT_NEAR(r.eval(w->operand(2), none, {0}), 2, 1e-14);
        EXPECT_EQ(r.P.variables[1].upwinded, 1);
        EXPECT_EQ(r.P.symmetric, 0);  // first-order terms
        ASSERT_NE(e.upwind_diffusion.at(1), nullptr);
        EXPECT_NEAR(r.eval(e.upwind_diffusion[1], none, {0}), 2, 1e-14);  // d2/dx2 + d2/dy2
    }
    {
        run r;
        r.declare(1, 0);
        r.P.upwind = 1;
        r.equation(1, "div(grad(u)) + 1");
        r.F.analyze_eq(&r.P);
        EXPECT_EQ(r.F.equations[1].upwind_velocity.at(1), nullptr);
        EXPECT_EQ(r.P.variables[1].upwinded, 0);
        EXPECT_EQ(r.P.symmetric, 1);
    }
    {
        // v moves x: the equation of u gets the convection by the mesh velocity.
        run r;
        r.declare(2, 0);
        r.P.time_dependent = 1;
        r.P.moving = 1;
        r.P.mesh_motion[1] = 2;
        r.P.variables[2].mesh_mover = 1;
        r.equation(1, "dt(u) - div(grad(u)) - x");
        r.equation(2, "div(grad(v))");
        r.F.analyze_eq(&r.P);
        const eqn& e = r.F.equations[1];
        ASSERT_NE(e.moving.at(1), nullptr);
        EXPECT_NE(e.moving[1]->op, ops::realzero);
        EXPECT_EQ(r.P.symmetric, 0);
        EXPECT_EQ(r.F.equations[2].moving.at(1), nullptr);  // the mover's own equation is not corrected
        // x is the position v of the moving mesh: the residual depends on v.
        ASSERT_NE(e.volume_jacobian[1].at(2), nullptr);
        EXPECT_NEAR(value_at(r, e.volume_jacobian[1][2], {0, 1, 1}), -1, 1e-14);
    }
}

TEST(BoundaryTerms, VelocityAndDerivativeKinds) {
    run r;
    r.declare(2, 0);
    r.equation(1, "div(grad(u))");
    r.equation(2, "div(grad(v))");
    add_bc(r.F, 1, bc_velocity, testeval::placed(parse("2*v")));
    add_bc(r.F, 2, bc_normal, testeval::placed(parse("3")));
    add_bc(r.F, 1, bc_value, testeval::placed(parse("0")));
    r.F.analyze_eq(&r.P);
    const bcrec& vel = r.F.bcs[1];
    EXPECT_EQ(vel.coupled, 1);
    ASSERT_NE(vel.regjac2[1].at(1), nullptr);
    ASSERT_NE(vel.regjac1[1].at(2), nullptr);
    // Values first: value_at below freezes the trees in place.
    check_terms(r, vel.regterms[1], vel.regjac1[1], 2, false, "velocity");
    check_terms(r, vel.regterms[1], vel.regjac2[1], 2, true, "velocity, time derivative");
    frozen none;
    EXPECT_NEAR(value_at(r, vel.regjac1[1][2], {0, 1, 1}), -2, 1e-14);  // residual dt(u) - 2 v
    const bcrec& normal = r.F.bcs[2];
    EXPECT_EQ(normal.coupled, 0);
    ASSERT_NE(normal.regjac1[1].at(2), nullptr);
    EXPECT_NE(normal.regjac1[1][2]->op, ops::realzero);  // the normal derivative of v
    check_terms(r, normal.regterms[1], normal.regjac1[1], 2, false, "normal derivative");
    const bcrec& zero = r.F.bcs[3];
    EXPECT_EQ(zero.coupled, 0);
    ASSERT_NE(zero.regterms.at(1), nullptr);
    EXPECT_EQ(zero.regterms[1]->op, ops::realzero);
}

TEST(FitsAndPlots, ArgumentsDependenciesAndErrors) {
    {
        run r;
        r.declare(1, 0);
        r.equation(1, "u");
        r.P.fits.emplace_back();
        r.P.fits.back().kind = ops::volint;
        r.P.fits.back().argument = testeval::placed(parse("u*x + 1"));
        r.P.fits.emplace_back();
        r.P.fits.back().kind = ops::volint;
        tree* ref = testeval::placed(trees::make_node(ops::volint, 1));
        r.P.fits.back().argument = testeval::placed(trees::new_binary(ops::mulop, ref, parse("y")));
        r.P.plots.emplace_back();
        analysis_plot& p = r.P.plots.back();
        p.arguments.append(testeval::placed(parse("cx(u, 2*x)")));
        tree* e = testeval::placed(trees::make_node(ops::error));
        p.arguments.append(testeval::placed(trees::new_binary(ops::addop, e, trees::make_node(ops::volint, 2))));
        r.F.analyze_eq(&r.P);
        EXPECT_EQ(r.P.fits[0].variables.count(), 1);
        ASSERT_EQ(r.P.fits[1].depends.count(), 1);
        EXPECT_EQ(r.P.fits[1].depends[1], 1);
        ASSERT_NE(r.P.fits[0].trees.at(1), nullptr);
        EXPECT_EQ(p.analysed[1][1]->op, ops::vector);  // a complex argument plots as its two parts
        EXPECT_EQ(p.fits.count(), 2);                  // fit 2 and, through it, fit 1
        EXPECT_EQ(r.P.error_plots.count(), 1);
    }
    struct Case { const char* argument; bool self; const char* message; };
    const Case cases[] = {{"[u, x]", false, "Argument must be scalar"},
                          // Classification follows the fit's own tree and meets the cycle first.
                          {"u", true, "Recursive Definition of FIT 1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        run r;
        r.declare(1, 0);
        r.equation(1, "u");
        r.P.fits.emplace_back();
        r.P.fits.back().kind = ops::volint;
        tree* t = testeval::placed(parse(c.argument));
        if (c.self) t = testeval::placed(trees::new_binary(ops::addop, t, trees::make_node(ops::volint, 1)));
        r.P.fits.back().argument = t;
        EXPECT_EQ(r.error([&] { r.F.analyze_eq(&r.P); }), c.message);
    }
    {
        // An equation may not depend implicitly on a time integral.
        run r;
        r.declare(1, 0);
        tree* ti = testeval::placed(trees::make_node(ops::timeint, 1));
        while (r.F.equations.count < 1) eqns::new_equation(r.F.equations);
        eqns::set_equation(r.F.equations, 1, testeval::placed(trees::new_binary(ops::subop, parse("u"), ti)));
        r.P.fits.emplace_back();
        r.P.fits.back().kind = ops::timeint;
        r.P.fits.back().argument = testeval::placed(parse("u*u"));
        EXPECT_EQ(r.error([&] { r.F.analyze_eq(&r.P); }),
                  "Implicit dependences of variables\nin TIME_INTEGRALs are illegal.\nUse a SCALAR VARIABLE");
    }
}

// The analysis log of a one-equation problem at a listing level.
std::string analysis_log(int level, bool coded) {
    run r;
    r.declare(1, 0);
    r.P.formulas_level = std::uint8_t(level);
    r.P.coded = coded;
    r.equation(1, "div(grad(u)) + 1");
    return testtrees::captured([&](FILE* f) {
        FILE* saved = current_context()->log_stream;
        current_context()->log_stream = f;
        r.F.analyze_eq(&r.P);
        current_context()->log_stream = saved;
    });
}

TEST(Listings, LevelsAndSummaries) {
    std::string quiet = analysis_log(0, false), listed = analysis_log(1, false), coded = analysis_log(2, true);
    for (const std::string* s : {&quiet, &listed, &coded}) {
        EXPECT_NE(s->find("\nSUMMARIZE EQUATIONS\n"), std::string::npos);
        EXPECT_NE(s->find("\nSUMMARIZE BOUNDARY CONDITIONS\n"), std::string::npos);
        EXPECT_NE(s->find("\nSUMMARIZE PLOT EQUATIONS\n"), std::string::npos);
        // No parameters: the unused heading and a single newline end the log.
        const std::string tail = "\n==UNUSED== PARAMETER DEFINITIONS:\n\n";
        ASSERT_GE(s->size(), tail.size());
        EXPECT_EQ(s->substr(s->size() - tail.size()), tail);
    }
    EXPECT_EQ(quiet.find("EQUATION ANALYSIS"), std::string::npos);
    EXPECT_EQ(quiet.find("GALERKIN INTEGRAL"), std::string::npos);
    EXPECT_NE(listed.find("ENCRYPTED=0\n"), std::string::npos);
    EXPECT_NE(listed.find("REGION 1 GALERKIN INTEGRAL[1]"), std::string::npos);
    EXPECT_EQ(coded.find("GALERKIN INTEGRAL"), std::string::npos);
}

}  // namespace

// Flux, time and boundary terms: each Jacobian against central differences
// of its residual, with the derivatives of the variables and of the trial and
// test functions taking part.
TEST(Analysis, FluxTimeAndBoundaryJacobiansMatchDifferences) {
    run r;
    r.declare(2, 0);
    r.P.time_dependent = 1;
    r.equation(1, "dt(u*v) - div((1 + u*u)*grad(u)) + v*dx(u)");
    r.equation(2, "dt(v) - div(u*grad(v)) - u*v");
    add_bc(r.F, 1, bc_natural, testeval::placed(parse("u*v*v + y")));
    add_bc(r.F, 2, bc_velocity, testeval::placed(parse("u*u*v")));
    r.F.analyze_eq(&r.P);
    for (int i = 1; i <= 2; ++i) {
        const eqn& e = r.F.equations[i];
        std::string n = std::to_string(i);
        check_terms(r, e.galerkin[1], e.volume_jacobian[1], 2, false, ("volume, equation " + n).c_str());
        check_terms(r, e.surface[1], e.surface_jacobian[1], 2, false, ("flux, equation " + n).c_str());
        check_terms(r, e.time[1], e.time_jacobian[1], 2, true, ("time, equation " + n).c_str());
    }
    check_terms(r, r.F.bcs[1].regterms[1], r.F.bcs[1].regjac1[1], 2, false, "natural");
    check_terms(r, r.F.bcs[2].regterms[1], r.F.bcs[2].regjac1[1], 2, false, "velocity");
    check_terms(r, r.F.bcs[2].regterms[1], r.F.bcs[2].regjac2[1], 2, true, "velocity, time derivative");
}

// The other kinds of condition, one problem each.
TEST(Analysis, ConditionJacobiansMatchDifferences) {
    struct Case { const char* name; int kind; const char* value; bool dot; };
    const Case cases[] = {
        {"NORMAL", bc_normal, "u*v*v + sin(u)", false},
        {"TANGENTIAL", bc_tangent, "u*u - v*exp(u)", false},
        {"POINT VALUE", bc_vpoint, "u*v - 2", false},
        {"POINT LOAD", bc_lpoint, "v*v*u + x", false},
        {"CONTACT", bc_jump, "u*v + u*u", false},
        {"POINT VELOCITY", bc_velpoint, "u*v*v", false},
        {"POINT VELOCITY, time derivative", bc_velpoint, "u*v*v", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run r;
        r.declare(2, 0);
        r.P.time_dependent = 1;
        r.equation(1, "dt(u) - div(grad(u))");
        r.equation(2, "div(grad(v)) - u");
        add_bc(r.F, 1, c.kind, testeval::placed(parse(c.value)));
        r.F.analyze_eq(&r.P);
        const bcrec& b = r.F.bcs[1];
        ASSERT_GE(b.regterms.count, 1);
        check_terms(r, b.regterms[1], c.dot ? b.regjac2[1] : b.regjac1[1], 2, c.dot, c.name);
    }
}

// The text c_1*v + c_2*v + ... + c_n*v with c_i = i.
std::string long_sum(int n, const char* v) {
    std::string s;
    s.reserve(std::size_t(n) * 12);
    for (int i = 1; i <= n; ++i) {
        if (i > 1) s += '+';
        s += std::to_string(i);
        s += '*';
        s += v;
    }
    return s;
}

// The same sum formed term by term in the order written.
double sum_as_written(int n, double v) {
    double s = 0;
    for (int i = 1; i <= n; ++i) s = i == 1 ? double(i) * v : s + double(i) * v;
    return s;
}

using smallstack::on_stack_of;
using smallstack::small_stack;
// The long sum: a million terms; 200,000 under the thread sanitizer, whose
// run of a million would take many minutes (still far beyond any stack the
// recursion it replaces would need).
#if defined(__SANITIZE_THREAD__)
constexpr int million_terms = 200000;
#else
constexpr int million_terms = 1000000;
#endif

// A definition and an equation that are sums of a million terms are
// simplified, differentiated, classified, split and analysed on a thread
// with a 1 MB stack (a solver thread has 8 MB), and evaluate to the closed
// form of the sum, formed in the order written (bit for bit).  A smaller sum
// runs first, so that a failure shows where it starts.
TEST(Analysis, SumsOfAMillionTermsAreAnalysed) {
    struct Case { const char* what; const char* head; bool timed; };
    const Case cases[] = {
        {"steady", "div(grad(u)) + y*u + ", false},
        {"a time derivative below the sum", "dt(u) + div(grad(u)) + y*u + ", true},
    };
    for (const Case& c : cases)
    for (int n : {1000, million_terms}) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(n);
        on_stack_of(small_stack, [n, &c] {
            std::int64_t before = trees::live_nodes();
            {
                run r;
                named names;
                r.declare(1, 0);
                r.P.time_dependent = std::uint8_t(c.timed);
                int k = names.define(r, "K");
                params::define_param(r.F.params, k, 0, 0, parse(long_sum(n, "y").c_str()));
                // [dt(u) +] div(grad(u)) + y*u + S + K, with S the sum over x.
                tree* eq = parse((c.head + long_sum(n, "x")).c_str());
                eq = trees::new_binary(ops::addop, eq, pref(k));
                eq->position = testtrees::at(1, 1);
                while (r.F.equations.count < 1) eqns::new_equation(r.F.equations);
                eqns::set_equation(r.F.equations, 1, eq);
                r.F.analyze_eq(&r.P);
                const double x = 0.3, y = 0.2, half = double(n) * (double(n) + 1) / 2;  // run::eval's point
                const param& K = r.F.params[k];
                ASSERT_NE(K.expanded, nullptr);
                double kv = treeval::eval_at3(r.b.ctx, K.expanded, x, y, 0);
                EXPECT_EQ(kv, sum_as_written(n, y)) << n;
                EXPECT_NEAR(kv, half * y, 1e-12 * half) << n;
                eqn& e = r.F.equations[1];
                ASSERT_NE(e.source.at(1), nullptr);
                double sv = value_at(r, e.source[1], {0, 0});
                EXPECT_EQ(sv, -(sum_as_written(n, x) + sum_as_written(n, y))) << n;
                EXPECT_NEAR(sv, -half * (x + y), 1e-12 * half) << n;
                // The Jacobian of y u: J d against differences of the residual.
                r.check(e.galerkin[1], e.volume_jacobian[1], 1, "volume");
                EXPECT_EQ(r.P.variables[1].nonlinear, 0) << n;
                EXPECT_EQ(e.time.at(1) != nullptr, c.timed) << n;
            }
            EXPECT_EQ(trees::live_nodes(), before) << n;
        });
    }
}
