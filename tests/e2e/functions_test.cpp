// The built-in functions of expressions as a script's REPORTs print them:
// Bessel functions, error functions, the gamma function and exponential
// integrals, hyperbolic and inverse trigonometric functions, steps and
// remainders, complex arithmetic and the vector products, each against its
// tabulated value; functions of the script's own with their arguments;
// array and matrix products, solves and inverses; symbolic derivatives and
// the vector operators in the script's coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e.h"

namespace {

// Runs one script, head followed by a SUMMARY that reports each expression,
// and checks each printed value against its known one (relative to values
// above 1, else absolute).
void expect_reports(const std::string& head, const std::vector<std::pair<std::string, double>>& reports) {
    std::string script = head + "PLOTS SUMMARY('values')\n";
    for (std::size_t k = 0; k < reports.size(); ++k)
        script += "  REPORT(" + reports[k].first + ") AS 'v" + std::to_string(k + 1) + "'\n";
    script += "END\n";
    e2e::sandbox box;
    box.write("reports.pde", script);
    const e2e::outcome o = box.run("reports.pde", 60);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    for (std::size_t k = 0; k < reports.size(); ++k) {
        SCOPED_TRACE(reports[k].first);
        const auto v = e2e::reported(o.output, "v" + std::to_string(k + 1));
        ASSERT_TRUE(v) << o.output;
        EXPECT_NEAR(*v, reports[k].second, 2e-6 * std::max(1.0, std::fabs(reports[k].second)));
    }
}

}  // namespace

TEST(Functions, EachPrintsItsKnownValue) {
    struct Case {
        const char* expression;
        double value;
    };
    const Case cases[] = {
        {"BESSJ(0, 1)", 0.7651976866},
        {"BESSJ(1, 1)", 0.4400505857},
        {"BESSJ(2, 1.5)", 0.2320876721},
        {"BESSY(0, 1)", 0.0882569642},
        {"BESSY(1, 2)", -0.1070324315},
        {"BESSI(0, 1)", 1.2660658778},
        {"BESSI(1, 1)", 0.5651591040},
        {"BESSK(0, 1)", 0.4210244382},
        {"BESSK(1, 2)", 0.1398658818},
        {"ERF(0.5)", 0.5204998778},
        {"ERFC(0.5)", 0.4795001222},
        {"GAMMAF(5)", 24},
        {"GAMMAF(4.5)", 11.631728397},
        {"EXPINT(1)", 1.8951178164},  // Ei(1)
        {"EXPINT(1, 1)", 0.2193839344},
        {"EXPINT(2, 0.5)", 0.3266438},  // E1(1), E2(0.5)
        {"SINH(1)", 1.1752011936},
        {"COSH(1)", 1.5430806348},
        {"TANH(0.5)", 0.4621171573},
        {"ARCSIN(0.5)", M_PI / 6},
        {"ARCCOS(0.5)", M_PI / 3},
        {"ARCTAN(2)", 1.1071487178},
        {"LOG10(2000)", 3.3010299957},
        {"SIGN(-3)", -1},
        {"USTEP(0.2)", 1},
        {"USTEP(-0.2)", 0},
        {"MOD(7.5, 2)", 1.5},
        {"REAL(COMPLEX(3, 4)*COMPLEX(1, -2))", 11},
        {"IMAG(COMPLEX(3, 4)*COMPLEX(1, -2))", -2},
        {"IMAG(COMPLEX(3, 4)/COMPLEX(1, -2))", 2},  // (3 + 4i) / (1 - 2i) = -1 + 2i
        {"CARG(COMPLEX(1, -2))", -1.1071487178},
        {"REAL(CEXP(COMPLEX(1, 2)))", -1.1312043838},  // e cos 2
        {"IMAG(CONJ(COMPLEX(3, 4)))", -4},
        {"MAGNITUDE(COMPLEX(3, 4))", 5},
        {"MAGNITUDE(vector(1, 2, 3))", 3.7416573868},
        {"ZCOMP(CROSS(vector(1, 2, 3), vector(0, 1, 0)))", 1},
        {"DOT(vector(1, 2, 3), vector(1, 1, 1))", 6},
    };
    std::vector<std::pair<std::string, double>> reports;
    for (const Case& c : cases) reports.emplace_back(c.expression, c.value);
    expect_reports(
        "TITLE 'functions'\nSELECT ngrid=2\nCOORDINATES cartesian2\n"
        "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n",
        reports);
}

// Functions of the script's own, with their arguments substituted wherever
// they are called: in REPORTs, inside one another, at a moving point, under an
// integral, and as the conductivity k(u) = 1 + u of a nonlinear equation.
// There w = u + u^2/2 solves -lap w = 4 on the unit square with w = 0 on its
// edges, so u = sqrt(1 + 2w) - 1 with w(centre) = 4 x 0.0736713.
TEST(Functions, ScriptFunctionsTakeTheirArgumentsWhereverTheyAreCalled) {
    e2e::sandbox box;
    box.write("user.pde",
              "TITLE 'user functions'\nCOORDINATES cartesian2\nVARIABLES u\n"
              "DEFINITIONS\n  f(a) = a^2 + 1\n  g(a, b) = a*b - f(b)\n  k(s) = 1 + s\n  r(p, q) = sqrt(p^2 + q^2)\n"
              "EQUATIONS u: div(k(u)*grad(u)) + 4 = 0\n"
              "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
              "PLOTS SUMMARY('s')\n  REPORT(f(3)) AS 'f3'\n  REPORT(g(2, 3)) AS 'g23'\n"
              "  REPORT(g(f(1), 2)) AS 'gf'\n  REPORT(EVAL(r(x, y), 0.3, 0.4)) AS 'r'\n"
              "  REPORT(INTEGRAL(f(x))) AS 'intf'\n  REPORT(VAL(u, 0.5, 0.5)) AS 'centre'\nEND\n");
    const e2e::outcome o = box.run("user.pde", 60);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    struct Case {
        const char* label;
        double value, within;
    };
    const Case cases[] = {
        {"f3", 10, 1e-9}, {"g23", 6 - 10, 1e-9},   {"gf", 4 - 5, 1e-9},
        {"r", 0.5, 1e-9}, {"intf", 4.0 / 3, 1e-6}, {"centre", 0.2607025, 2e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto v = e2e::reported(o.output, c.label);
        ASSERT_TRUE(v) << o.output;
        EXPECT_NEAR(*v, c.value, c.within);
    }
}

// ARRAY and MATRIX values combined as a script combines them: the matrix
// product (**), the solution of a linear system (//), the transpose and the
// inverse, elementwise arithmetic and functions, and a matrix that varies
// with position (P), read at a point.  M = [2 1; 1 3] has the inverse
// [3 -1; -1 2] / 5.
TEST(Functions, ArraysAndMatricesMultiplySolveAndInvert) {
    struct Case {
        const char* definition;  // of the name r
        const char* element;
        double value;
    };
    const Case cases[] = {
        {"M ** v", "r[1]", 4},          {"M ** v", "r[2]", 7},
        {"v // M", "r[1]", 0.2},        {"v // M", "r[2]", 0.6},
        {"M ** M", "r[1, 2]", 5},       {"TRANSPOSE(N)", "r[1, 2]", 3},
        {"INVERSE(M)", "r[1, 1]", 0.6}, {"INVERSE(M)", "r[1, 2]", -0.2},
        {"v*v + 1", "r[2]", 5},         {"sqrt(4*v)", "r[2]", std::sqrt(8.0)},
        {"M - N*2", "r[2, 1]", -5},     {"P ** v", "EVAL(r[1], 0.5, 0)", 2},
        {"2*N", "r[2, 1]", 6},          {"1 + N", "r[1, 2]", 3},
        {"1 - N", "r[2, 2]", -3},       {"10 - N - 1", "r[2, 1]", 6},
        {"N + 2*N", "r[2, 2]", 12},     {"TRANSPOSE(x*N)", "EVAL(r[1, 2], 0.5, 0)", 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.definition) + " " + c.element);
        e2e::sandbox box;
        box.write(
            "m.pde",
            std::string("TITLE 'matrices'\nSELECT ngrid=2\nCOORDINATES cartesian2\nDEFINITIONS\n"
                        "  M = MATRIX((2, 1), (1, 3))\n  N = MATRIX((1, 2), (3, 4))\n  P = MATRIX((1, x), (0, 1))\n"
                        "  v = ARRAY(1, 2)\n"
                        "  r = ") +
                c.definition +
                "\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                "PLOTS SUMMARY('m') REPORT(" +
                c.element + ") AS 'value'\nEND\n");
        const e2e::outcome o = box.run("m.pde", 60);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto v = e2e::reported(o.output, "value");
        ASSERT_TRUE(v) << o.output;
        EXPECT_NEAR(*v, c.value, 1e-6);
    }
}

// Derivatives of expressions, formed symbolically and read at a point
// against their closed forms: of products, powers and the exponential, a
// mixed and a Laplacian derivative, div(grad()) of the distance from the
// origin (1 / r in the plane), and of atan2, ERF, a Bessel function, ABS
// and x^y in each argument.
TEST(Functions, DerivativesHaveTheirClosedForms) {
    const double x = 0.6, y = 0.7, X = 0.6, Y = 0.8;  // (x, y) for f, (X, Y) for the others
    struct Case {
        const char* expression;
        double px, py, value;
    };
    const Case cases[] = {
        {"dx(f)", x, y, y * std::cos(x * y) + 3 * x * x * std::exp(y)},
        {"dxy(f)", x, y, std::cos(x * y) - x * y * std::sin(x * y) + 3 * x * x * std::exp(y)},
        {"del2(f)", x, y, -(x * x + y * y) * std::sin(x * y) + (6 * x + x * x * x) * std::exp(y)},
        {"dx(atan2(y, x))", X, Y, -Y / (X * X + Y * Y)},
        {"div(grad(sqrt(x^2 + y^2)))", X, Y, 1 / std::hypot(X, Y)},
        {"dyy(ERF(y))", X, Y, -4 * Y / std::sqrt(M_PI) * std::exp(-Y * Y)},
        {"dx(BESSJ(0, x))", X, Y, -0.2867009880},  // -J1(0.6)
        {"dx(abs(x - 0.7))", X, Y, -1},
        {"dx(x^y)", X, Y, Y * std::pow(X, Y - 1)},
        {"dy(x^y)", X, Y, std::log(X) * std::pow(X, Y)},
    };
    std::vector<std::pair<std::string, double>> reports;
    for (const Case& c : cases)
        reports.emplace_back(
            "EVAL(" + std::string(c.expression) + ", " + std::to_string(c.px) + ", " + std::to_string(c.py) + ")",
            c.value);
    expect_reports(
        "TITLE 'derivatives'\nSELECT ngrid=2\nCOORDINATES cartesian2\nDEFINITIONS\n"
        "  f = sin(x*y) + x^3*exp(y)\n"
        "BOUNDARIES REGION 1 START(0.5,0.5) LINE TO (1,0.5) TO (1,1) TO (0.5,1) TO CLOSE\n",
        reports);
}

// The vector operators written out in the script's coordinates: in the plane
// div(x^2, x y) = 3x, the curl of the rotation (-y, x) is 2, |grad(x^2 + y^2)|
// = 2 r; about the y axis (r, z) div(r, 0) = (1/r) d(r r)/dr = 2, the
// Laplacian of r^2 is 4 and that of ln r is 0.
TEST(Functions, VectorOperatorsFollowTheCoordinates) {
    struct Case {
        const char* coordinates;
        const char* expression;
        double value;
    };
    const Case cases[] = {
        {"cartesian2", "div(vector(x^2, x*y))", 3 * 0.6},
        {"cartesian2", "zcomp(curl(vector(-y, x)))", 2},
        {"cartesian2", "ycomp(grad(x^2*y))", 0.6 * 0.6},
        {"cartesian2", "magnitude(grad(x^2 + y^2))", 2 * std::hypot(0.6, 0.7)},
        {"ycylinder('r', 'z')", "div(vector(r, 0))", 2},
        {"ycylinder('r', 'z')", "del2(r^2)", 4},
        {"ycylinder('r', 'z')", "div(grad(ln(r)))", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.coordinates) + " " + c.expression);
        e2e::sandbox box;
        box.write("v.pde", std::string("TITLE 'vectors'\nSELECT ngrid=2\nCOORDINATES ") + c.coordinates +
                               "\nBOUNDARIES REGION 1 START(0.5,0.5) LINE TO (1,0.5) TO (1,1) TO (0.5,1) TO CLOSE\n"
                               "PLOTS SUMMARY('v') REPORT(EVAL(" +
                               c.expression + ", 0.6, 0.7)) AS 'value'\nEND\n");
        const e2e::outcome o = box.run("v.pde", 60);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto v = e2e::reported(o.output, "value");
        ASSERT_TRUE(v) << o.output;
        EXPECT_NEAR(*v, c.value, 2e-6);
    }
}
