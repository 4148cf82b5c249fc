// MATRIX and ARRAY values of a script as a SUMMARY prints them: the
// inverse, the solve A // M (M x = A), products and the transpose, against
// the values worked by hand; a singular matrix given to either is a script
// error at the expression, not a silent zero or a program fault.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

namespace {

std::string script(const std::string& extra, const std::string& reports) {
    return "TITLE 'matrix values'\n"
           "COORDINATES\n"
           "    cartesian2\n"
           "DEFINITIONS\n"
           "    M = MATRIX((4, 1), (2, 3))\n"
           "    R = MATRIX((0, 2, 1), (1, 0, 0), (3, 1, 2))\n"
           "    Z = MATRIX((1, 2), (2, 4))\n"
           "    b = ARRAY(1, 2)\n"
           "    c = ARRAY(3, 1, 6)\n"
           + extra +
           "BOUNDARIES\n"
           "    REGION 1\n"
           "        START(0, 0)\n"
           "        LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n"
           "    SUMMARY('Values')\n"
           + reports +
           "END\n";
}

}  // namespace

TEST(MatrixValues, InverseSolveProductAndTransposeHaveTheirValues) {
    // M = [[4, 1], [2, 3]]: det 10, inverse [[0.3, -0.1], [-0.2, 0.4]], M x = (1, 2) at x = (0.1, 0.6).
    // R needs a row exchange: R x = (3, 1, 6) at x = (1, 1, 1); R^-1 (3, 1, 6) likewise.
    const std::string defs =
        "    Mi = INVERSE(M)\n"
        "    sol = b // M\n"
        "    rsol = c // R\n"
        "    rinv = INVERSE(R) ** c\n"
        "    prod = M ** b\n"
        "    unit = M ** Mi\n"
        "    tr = TRANSPOSE(M)\n";
    struct Case { const char* label; const char* element; double want; };
    const Case cases[] = {
        {"inv11", "Mi[1, 1]", 0.3},  {"inv12", "Mi[1, 2]", -0.1},   {"inv21", "Mi[2, 1]", -0.2},
        {"inv22", "Mi[2, 2]", 0.4},  {"sol1", "sol[1]", 0.1},       {"sol2", "sol[2]", 0.6},
        {"rs1", "rsol[1]", 1},     {"rs2", "rsol[2]", 1},       {"rs3", "rsol[3]", 1},
        {"rinv1", "rinv[1]", 1},     {"rinv3", "rinv[3]", 1},       {"prod1", "prod[1]", 6},
        {"prod2", "prod[2]", 8},     {"unit12", "unit[1, 2]", 0},   {"unit22", "unit[2, 2]", 1},
        {"tr12", "tr[1, 2]", 2},
    };
    std::string reports;
    for (const Case& c : cases) reports += std::string("        REPORT(") + c.element + ") AS '" + c.label + "'\n";
    e2e::sandbox box;
    box.write("m.pde", script(defs, reports));
    const e2e::outcome o = box.run("m.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        const auto v = e2e::reported(o.output, c.label);
        ASSERT_TRUE(v.has_value()) << o.output;
        EXPECT_NEAR(*v, c.want, 1e-6);  // printed to seven digits
    }
}

TEST(MatrixValues, ASingularMatrixIsAScriptErrorAtItsExpression) {
    struct Case { const char* definition; const char* element; };
    const Case cases[] = {{"INVERSE(Z)", "s[1, 1]"}, {"b // Z", "s[1]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        e2e::sandbox box;
        box.write("m.pde", script(std::string("    s = ") + c.definition + "\n",
                                  std::string("        REPORT(") + c.element + ") AS 'value'\n"));
        const e2e::outcome o = box.run("m.pde");
        EXPECT_EQ(o.exit_code, 2) << o.output;
        EXPECT_NE(o.output.find("Singular Matrix"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("***** Line 10 Col"), std::string::npos) << o.output;
        EXPECT_EQ(o.output.find("value="), std::string::npos) << o.output;
    }
}
