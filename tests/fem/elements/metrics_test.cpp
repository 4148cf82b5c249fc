// Coordinate systems: keywords, names, labels, the registration order of
// coordinates and derivative operators, and the curvilinear factor trees
// checked by value (divergences of the unit vectors, flux factors as
// products of scale factors, the integral factor of a revolved plane).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "expr/analysis/analysisview.h"
#include "expr/trees/optable.h"
#include "expr/trees/trees.h"
#include "fem/elements/metrics.h"
#include "fem/raises.h"

using namespace fem;

namespace {

// Records what a coordinate set-up registers.
struct recorder : coordinate_sink {
    // names and args grow together, so args[k] describes names[k]: one index for a coordinate, six
    // numbers for an operator.
    std::vector<std::string> names;
    std::vector<std::vector<int>> args;
    void add_coordinate(const char* name, int index) override {
        names.push_back(name);
        args.push_back({index});
    }
    void add_builtin(const char* name, int op, int first, int second, int argmask, int vecarg, int kind) override {
        // Only operators are checked for duplicates, against coordinates and operators alike. A
        // set-up that registers the same operator twice thus fails by exception, which the time
        // coordinate tests rely on.
        for (const auto& n : names)
            if (n == name) throw std::runtime_error(std::string("DUPLICATE OPERATOR NAME ") + name);
        names.push_back(name);
        args.push_back({op, first, second, argmask, vecarg, kind});
    }
};

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
    return s;
}

// The value of a factor tree at the coordinates x; derivatives by central differences.
double value(const tree* t, const double* x) {
    using namespace ops;
    // NaN fails every EXPECT_NEAR, so a factor that was never built cannot pass as 0.
    if (!t) return NAN;
    auto a = [&](int k) { return value(t->operand(k), x); };
    switch (t->op) {
    case realzero: return 0;
    case realval: return t->constant();
    case xcoord: return x[0];
    case ycoord: return x[1];
    case zcoord: return x[2];
    case addop: return a(1) + a(2);
    case subop: return a(1) - a(2);
    case mulop: return a(1) * a(2);
    case divop: return a(1) / a(2);
    case negateop: return -a(1);
    case square: return a(1) * a(1);
    case recipop: return 1 / a(1);
    case sinop: return std::sin(a(1));
    case cosop: return std::cos(a(1));
    case tanop: return std::tan(a(1));
    // Qualified because the using directive would otherwise let the name clash with the sqrt
    // function of the maths header.
    case ops::sqrt: return std::sqrt(a(1));
    // The exponent is stored in the node itself, whereas powerop has it as a second operand.
    case intpower: return std::pow(a(1), t->index);
    case powerop: return std::pow(a(1), a(2));
    case deriv: {
        // The flag holds the coordinate number counted from 1. It must be 1 to 3, since the
        // shifted points have only three entries.
        int k = t->flag(1) - 1;
        double h = 1e-6, xp[3] = {x[0], x[1], x[2]}, xm[3] = {x[0], x[1], x[2]};
        xp[k] += h, xm[k] -= h;
        // A step of 1e-6 leaves a rounding error of roughly 1e-10, so results that pass through a
        // derivative cannot be held to 1e-12. Nested derivatives work because the operand is
        // evaluated by the same function.
        return (value(t->operand(1), xp) - value(t->operand(1), xm)) / (2 * h);
    }
    default: ADD_FAILURE() << "operator " << t->op << " in a factor tree"; return NAN;
    }
}

}  // namespace

TEST(Metrics, KeywordsGiveSystemsAndNames) {
    // d is the dimension passed in and dim the one expected back. The rows show that a digit in
    // the keyword wins over d: XCYLINDER3 with d = 2 gives 3. Lower case or CARTESIAN4 gives 0.
    struct Case { const char* keyword; int d; int dim, code, kind, axis; const char* names; };
    const Case cases[] = {
        {"CYLINDER", 0, 2, 5, 2, 1, "Z R PHI T"},   {"YCYLINDER2", 0, 2, 6, 2, 2, "R Z PHI T"},
        {"CYLINDER3", 0, 3, 7, 2, 1, "R PHI Z T"},  {"XCYLINDER3", 2, 3, 7, 2, 1, "R PHI Z T"},
        {"YCYLINDER3", 0, 3, 7, 2, 2, "R PHI Z T"}, {"CYLINDER1", 0, 1, 4, 2, 1, "R PHI Z T"},
        {"CARTESIAN", 3, 3, 3, 1, 0, "X Y Z T"},    {"CARTESIAN1", 0, 1, 1, 1, 0, "X Y Z T"},
        {"SPHERE", 0, 2, 9, 3, 0, "R THETA PHI T"}, {"SPHERE1", 0, 1, 8, 3, 0, "R THETA PHI T"},
        {"SPHERE3", 0, 3, 10, 3, 0, "R THETA PHI T"},
        {"SPECIAL", 2, 2, 12, 0, 0, "a b c d"},      {"cartesian", 2, 0, 0, 0, 0, "a b c d"},
        {"CARTESIAN4", 2, 0, 0, 0, 0, "a b c d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        metrics m;
        bstringvector names(4);
        // The names are filled beforehand so that untouched ones can be recognised: SPECIAL and
        // the refused keywords must leave a b c d in place.
        names[1].assign("a"), names[2].assign("b"), names[3].assign("c"), names[4].assign("d");
        EXPECT_EQ(m.get_metric(c.keyword, c.d, names), c.dim);
        EXPECT_EQ(m.dimension, c.dim);
        EXPECT_EQ(m.code, c.code);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.axis, c.axis);
        std::vector<std::string> got;
        // A std::string must not be built from a null pointer, so a missing text counts as empty.
        for (int i = 1; i <= 4; ++i) got.push_back(names[i].text ? names[i].text : "");
        EXPECT_EQ(joined(got), c.names);
    }
}

TEST(Metrics, DerivativeLabels) {
    metrics m;
    bstringvector names;
    m.get_metric("CARTESIAN3", 0, names);
    bstring out;
    metrics::dlabel(out, "D", 2, 1, 0, 0, names, names);
    EXPECT_STREQ(out.text, "DYX");
    // The first zero ends the label, so the 2 behind it is ignored and only the prefix remains.
    metrics::dlabel(out, "D", 0, 2, 0, 0, names, names);
    EXPECT_STREQ(out.text, "D");
    metrics::dlabel(out, "D", 1, 2, 3, 4, names, names);
    EXPECT_STREQ(out.text, "DXYZT");
}

TEST(Metrics, RegistrationOrder) {
    struct Case { const char* keyword; const char* registered; };
    const Case cases[] = {
        {nullptr, "X DX DXX Y DY DYY DXY DYX DT"},
        {"CARTESIAN3", "X DX DXX Y DY DYY DXY DYX Z DZ DZZ DXZ DZX DYZ DZY DT"},
        {"CYLINDER", "Z DZ DZZ R DR DRR DZR DRZ DT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.registered);
        metrics m;
        bstringvector names;
        // Without a keyword no metric is chosen, and coords must fall back to plane X and Y by
        // itself.
        if (c.keyword) m.get_metric(c.keyword, 0, names);
        recorder ids;
        m.coords(ids, names);
        EXPECT_EQ(joined(ids.names), c.registered);
        EXPECT_EQ(m.coords_built, 1);
        // coords registers the operator DT but not the coordinate T, so time still counts as
        // unregistered.
        EXPECT_EQ(m.time_registered, 0);
        // Entry 0 is the first coordinate, so entry 1 is its first derivative; the last entry is
        // the time derivative, with coordinate number 4.
        EXPECT_EQ(ids.args[1], (std::vector<int>{int(ops::deriv), 1, 0, 1, 0, 10}));
        EXPECT_EQ(ids.args.back(), (std::vector<int>{int(ops::deriv), 4, 0, 1, 0, 10}));
        // The time coordinate afterwards: registered once, its operator not again.
        m.timecoord(ids, names);
        m.timecoord(ids, names);
        EXPECT_EQ(ids.names.back(), "T");
        EXPECT_EQ(m.time_registered, 1);
    }
    // A renamed time coordinate registers its operator once, in the coordinate set-up.
    metrics m;
    bstringvector names;
    m.get_metric("CARTESIAN2", 0, names);
    // The new name is set after get_metric, which writes the standard names, and before coords,
    // which derives the operator name from it.
    names[4].assign("TIME");
    recorder ids;
    m.coords(ids, names);
    // A second DTIME would make the recorder throw.
    EXPECT_NO_THROW(m.timecoord(ids, names));
    EXPECT_EQ(ids.names.back(), "TIME");
    // Before the coordinates exist the time operator comes from timecoord itself.
    metrics early;
    recorder first;
    early.timecoord(first, names);
    EXPECT_EQ(joined(first.names), "TIME DTIME");
}

TEST(Metrics, CurvilinearFactorsByValue) {
    const double x[3] = {1.7, 0.6, 0.9};  // R, THETA (or the axial coordinate), third
    const double R = x[0], theta = x[1];
    // div selects the unit vector whose divergence is checked. varies has one digit per
    // coordinate, 1 where the unit vectors turn along it; for CYLINDER1 that is PHI, the second,
    // hence 010.
    struct Case { const char* keyword; int d; int div; double expected; const char* varies; };
    const Case cases[] = {
        {"CYLINDER1", 0, 1, 1 / R, "010"},                               // R, PHI, Z
        {"CYLINDER3", 0, 1, 1 / R, "010"},
        {"YCYLINDER", 0, 1, 1 / R, "001"},                               // R, Z, PHI
        {"SPHERE1", 0, 1, 2 / R, "010"},
        {"SPHERE", 0, 1, 2 / R, "011"},
        {"SPHERE3", 0, 2, std::cos(theta) / (std::sin(theta) * R), "011"},
        {"SPHERE3", 0, 3, 0, "011"},
        {"CARTESIAN3", 0, 1, 0, "000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " divergence " + std::to_string(c.div));
        metrics m;
        // The angle of revolution is set before coords, which builds the integral factor from it.
        m.revolution = 2 * M_PI;
        bstringvector names;
        m.get_metric(c.keyword, c.d, names);
        recorder ids;
        m.coords(ids, names);
        // At R = 1.7 the cylinder rows expect 1 / 1.7, about 0.588, and the first sphere rows
        // twice that, because the radial vector spreads in two angles.
        EXPECT_NEAR(value(m.unit_divergence[c.div], x), c.expected, 1e-7);
        std::string v;
        for (int j = 1; j <= 3; ++j) v += char('0' + m.varies[j]);
        EXPECT_EQ(v, c.varies);
        // Each flux factor is the product of the other two scale factors, and J of all three.
        double h[4];
        for (int k = 1; k <= 3; ++k) h[k] = value(m.scale_factor[k], x);
        // Code 8 is SPHERE1, for which the flux factors are not compared; its Jacobian still is.
        if (m.code != 8) {
            EXPECT_NEAR(value(m.flux_factor[1], x), h[2] * h[3], 1e-12);
            EXPECT_NEAR(value(m.flux_factor[2], x), h[1] * h[3], 1e-12);
            EXPECT_NEAR(value(m.flux_factor[3], x), h[1] * h[2], 1e-12);
        }
        EXPECT_NEAR(value(m.jacobian_factor, x), h[1] * h[2] * h[3], 1e-12);
        for (int j = 1; j <= 3; ++j) {
            // Along a coordinate that moves no unit vector, all three derivatives must be the null
            // vector node itself and not merely a tree with the value 0.
            if (m.varies[j]) continue;
            for (int i = 1; i <= 3; ++i) EXPECT_EQ(m.unit_derivative[i][j]->op, unsigned(ops::nullvector));
        }
    }
    // The axis-1 cylinder: e_R turns into e_PHI along PHI, e_PHI into -e_R; the plane integral revolves.
    metrics m;
    m.revolution = 2 * M_PI;
    bstringvector names;
    m.get_metric("CYLINDER", 0, names);
    recorder ids;
    m.coords(ids, names);
    const double zr[3] = {0.4, 1.7, 0.3};  // Z, R, PHI
    // Component k of the derivative of unit vector i along coordinate j. A null vector node has no
    // operands to evaluate, so it counts as 0.
    auto comp = [&](int i, int j, int k) {
        const tree* v = m.unit_derivative[i][j];
        return v->op == ops::vector ? value(v->operand(k), zr) : 0.0;
    };
    EXPECT_NEAR(comp(2, 3, 3), 1, 1e-9);
    EXPECT_NEAR(comp(3, 3, 2), -1, 1e-9);
    EXPECT_NEAR(value(m.unit_divergence[2], zr), 1 / 1.7, 1e-7);
    // The plane integral is weighted with the circumference at R = 1.7, about 10.68.
    EXPECT_NEAR(value(m.integral_factor, zr), 2 * M_PI * 1.7, 1e-12);
    coord_metrics view;
    m.expansion_factors(view);
    EXPECT_TRUE(view.curvilinear());
    // The view counts from 0 and the metrics from 1. The comparison is between pointers, so the
    // view refers to the same tree and not to a copy.
    EXPECT_EQ(view.h[2], m.scale_factor[3]);
    EXPECT_EQ(view.moves[2], 1);
}

TEST(Metrics, SpecialMetricIsRefusedAfterRegistering) {
    metrics m;
    bstringvector names;
    m.get_metric("CARTESIAN2", 0, names);
    // SPECIAL leaves the names alone, so those of CARTESIAN2 remain for the registration.
    m.get_metric("SPECIAL", 2, names);
    EXPECT_EQ(m.code, 12);
    recorder ids;
    EXPECT_TRUE(raises([&] { m.coords(ids, names); }, "USER METRIC UNIMPLEMENTED"));
    // The error comes only after the last operator has been registered, so the sink is already
    // filled when it is raised.
    EXPECT_EQ(ids.names.back(), "DT");
}
