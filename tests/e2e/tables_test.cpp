// Data tables in a run, as a user writes them: a TABLE of a bilinear
// function read back exactly at points and in an integral, a SMOOTH table
// at its relaxed values, a SIMPLEX table on its four triangles, a
// SPLINETABLE on its natural spline, BLOCK steps and ramps, the slopes of
// tables, the sections of a TABLEDEF file under their names, TABULATE over
// listed values, an array and through a definition, a conductivity
// tabulated against the solution
// in a nonlinear equation (from a file and by TABULATE, checked against the
// closed form of its Kirchhoff transform), BLOCK turning the same table into
// steps, and the positioned messages of a missing file, a bad selector, a
// broken file and bad tabulations.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

namespace {

// f = 2x + 3y on a 3 x 2 grid (bilinear interpolation is exact on it).
const char* const bilinear_table =
    "x 3\n0 1 2\n"
    "y 2\n0 1\n"
    "data\n0 2 4\n3 5 7\n";

// Two data sections over one grid: 1 + x y, then the constant 1.
const char* const two_sections =
    "x 2 0 2\n"
    "y 2 0 1  { the second axis }\n"
    "DATA 1 1 1 3\n"
    "data 1 1 1 1\n";

// A hat on 0 <= x <= 2: smoothed with SMOOTH(1), its middle value settles at
// the relaxation's fixed point W d / (W + 2 S c) = 2 / (2 + 4) = 1/3.
const char* const hat = "x 3\n0 1 2\ndata\n0 1 0\n";

// x^2 at 0, 1, 2: its natural cubic spline has the second derivative 3 at
// x = 1, so at 0.5 it is 1/2 - 3/16; BLOCK(0.2) holds 1 from 1 to 1.9 and
// ramps to 4 over 1.9 ... 2.1.
const char* const squares = "x 3\n0 1 2\ndata\n0 1 4\n";

// x y on the unit cell: bilinear interpolation is exact, the four triangles
// of SIMPLEX are planes through the corners and the centre value 1/4.
const char* const product = "x 2\n0 1\ny 2\n0 1\ndata\n0 0\n0 1\n";

// k(u) = 1 + u on 0 <= u <= 2.
const char* const conductivity = "u 3\n0 1 2\ndata\n1 2 3\n";

const char* const lookup_script =
    "TITLE 'table lookups'\n"
    "COORDINATES\n"
    "    cartesian2\n"
    "DEFINITIONS\n"
    "    ft = TABLE('f.tbl')\n"
    "    fs = TABLE('f.tbl', x, y)\n"
    "    TABLEDEF('two.tbl', g, one)\n"
    "    tb = TABULATE VERSUS x(0, 1, 2) VERSUS y(0, 1) : x + 3*y\n"
    "    xs = ARRAY(0, 0.5, 1, 2)\n"
    "    sq = x^2\n"
    "    tx = TABULATE VERSUS x(xs) : sq\n"
    "    sm = SMOOTH(1) TABLE('hat.tbl')\n"
    "    sp = SPLINETABLE('sq.tbl')\n"
    "    bk = BLOCK(0.2) TABLE('sq.tbl')\n"
    "    xy = TABLE('xy.tbl')\n"
    "    sx = SIMPLEX TABLE('xy.tbl')\n"  // last: the interpolation mode holds for later tables
    "BOUNDARIES\n"
    "    REGION 1\n"
    "        START(0, 0)\n"
    "        LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
    "PLOTS\n"
    "    SUMMARY('Values')\n"
    "        REPORT(EVAL(ft, 0.5, 0.25)) AS 'f1'\n"
    "        REPORT(EVAL(ft, 1.75, 0.9)) AS 'f2'\n"
    "        REPORT(EVAL(fs, 1.2, 0.6)) AS 'f3'\n"
    "        REPORT(INTEGRAL(ft)) AS 'fint'\n"
    "        REPORT(EVAL(g, 1.5, 0.5)) AS 'g1'\n"
    "        REPORT(INTEGRAL(one)) AS 'area'\n"
    "        REPORT(EVAL(tb, 0.5, 0.25)) AS 't1'\n"
    "        REPORT(EVAL(tx, 0.75, 0.25)) AS 't2'\n"
    "        REPORT(EVAL(sm, 1, 0.5)) AS 's1'\n"
    "        REPORT(EVAL(sm, 0.5, 0.5)) AS 's2'\n"
    "        REPORT(EVAL(sp, 0.5, 0.5)) AS 'p1'\n"
    "        REPORT(EVAL(bk, 1.5, 0.5)) AS 'k1'\n"
    "        REPORT(EVAL(bk, 1.95, 0.5)) AS 'k2'\n"
    "        REPORT(EVAL(xy, 0.9, 0.2)) AS 'b1'\n"
    "        REPORT(EVAL(sx, 0.25, 0.1)) AS 'x1'\n"
    "        REPORT(EVAL(sx, 0.9, 0.2)) AS 'x2'\n"
    "        REPORT(EVAL(dx(ft), 0.5, 0.25)) AS 'fx'\n"
    "        REPORT(EVAL(dy(ft), 0.5, 0.25)) AS 'fy'\n"
    "        REPORT(EVAL(dx(sp), 1.5, 0.5)) AS 'px'\n"
    "        REPORT(EVAL(dx(xy), 0.5, 0.25)) AS 'bx'\n"
    "        REPORT(EVAL(dy(sx), 0.25, 0.1)) AS 'xy'\n"
    "        REPORT(EVAL(dx(sx), 0.9, 0.2)) AS 'xx'\n"
    "END\n";

// k is the modifier's table of k.tbl, or the modifier itself when it tabulates.
std::string nonlinear_script(const char* modifier) {
    const bool tabulates = std::string(modifier).find("TABULATE") != std::string::npos;
    return std::string(
               "TITLE 'tabulated conductivity'\n"
               "COORDINATES\n"
               "    cartesian2\n"
               "VARIABLES\n"
               "    u\n"
               "DEFINITIONS\n"
               "    k = ") +
           modifier +
           (tabulates ? "\n" : " TABLE('k.tbl')\n") +
           "EQUATIONS\n"
           "    div(k*grad(u)) + 4 = 0\n"
           "BOUNDARIES\n"
           "    REGION 1\n"
           "        START(0, 0) VALUE(u) = 0\n"
           "        LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n"
           "    SUMMARY('Values')\n"
           "        REPORT(EVAL(u, 0.5, 0.5)) AS 'centre'\n"
           "END\n";
}

}  // namespace

TEST(RunTables, LookupsAreExactOnABilinearTable) {
    e2e::sandbox box;
    box.write("f.tbl", bilinear_table);
    box.write("two.tbl", two_sections);
    box.write("hat.tbl", hat);
    box.write("xy.tbl", product);
    box.write("sq.tbl", squares);
    box.write("look.pde", lookup_script);
    e2e::outcome o = box.run("look.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    struct Case { const char* label; double want; double within = 1e-9; };
    const Case cases[] = {
        {"f1", 2 * 0.5 + 3 * 0.25},
        {"f2", 2 * 1.75 + 3 * 0.9},
        {"f3", 2 * 1.2 + 3 * 0.6},
        {"fint", 7},            // the integral of 2x + 3y over [0,2] x [0,1]
        {"g1", 1 + 1.5 * 0.5},  // the first section under the first name
        {"area", 2},            // the second section under the second name
        {"t1", 0.5 + 3 * 0.25},  // x + 3y tabulated on a 3 x 2 grid
        {"t2", (0.25 + 1) / 2},  // x^2 at 0.5 and 1, read between them
        {"s1", 1.0 / 3, 1e-5},   // the smoothed hat's middle
        {"s2", 1.0 / 6, 1e-5},   // half way up its side
        {"p1", 0.5 - 3.0 / 16},  // the natural spline between 0 and 1
        {"k1", 1},               // BLOCK: the step's value
        {"k2", 1 + 3 * 0.25},    // a quarter up the last ramp
        {"b1", 0.9 * 0.2},       // bilinear: x y itself
        {"x1", 0.1 / 2},         // SIMPLEX, the lower triangle: the plane y / 2
        {"x2", 0.9 / 2 + 0.2 - 0.5},  // the right triangle: the plane x / 2 + y - 1/2
        {"fx", 2},                    // the slopes of 2x + 3y
        {"fy", 3},
        {"px", 3 - 3.0 / 8 + 0.5},     // the natural spline's slope at 1.5
        {"bx", 0.25},                 // d(x y)/dx = y
        {"xy", 0.5},                  // the slopes of the SIMPLEX planes
        {"xx", 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto v = e2e::reported(o.output, c.label);
        ASSERT_TRUE(v.has_value()) << o.output;
        EXPECT_NEAR(*v, c.want, c.within);
    }
}

// div((1 + u) grad u) + 4 = 0, u = 0 on the unit square: w = u + u^2/2
// solves -lap w = 4, so u = sqrt(1 + 2w) - 1 with w(centre) = 4 x 0.0736713.
// BLOCK makes k the step 1 below u = 1, so there u solves -lap u = 4.
TEST(RunTables, ATableOfTheSolutionDrivesANonlinearEquation) {
    struct Case { const char* modifier; double want; };
    const Case cases[] = {
        {"", 0.2607025},
        {"SPLINE", 0.2607025},  // a spline through points on a line is the line
        {"BLOCK", 0.2946853},
        {"TABULATE VERSUS u(0, 1, 2) : 1 + u", 0.2607025},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modifier);
        e2e::sandbox box;
        box.write("k.tbl", conductivity);
        box.write("k.pde", nonlinear_script(c.modifier));
        e2e::outcome o = box.run("k.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        auto v = e2e::reported(o.output, "centre");
        ASSERT_TRUE(v.has_value()) << o.output;
        EXPECT_NEAR(*v, c.want, 2e-4);
    }
}

TEST(RunTables, BadTablesEndTheReadWithAPositionedMessage) {
    struct Case { const char* definition; const char* file; const char* where; const char* message; };
    const Case cases[] = {
        {"k = TABLE('none.tbl')", nullptr, "Line 7", "Missing TABLE File none.tbl"},
        {"k = TABLE('k.tbl', nosuch)", "u 3\n0 1 2\ndata 1 2 3\n", "Line 7", "Bad dependency selector"},
        {"k = TABLE('k.tbl')", "u 3\n0 1 1\ndata 1 2 3\n", "Line 2", "Duplicate Coordinate Entry"},
        {"k = TABLE('k.tbl')", "u 3\n0 1 2\ndata 1 2 3 4\n", "Line 3", "Too many data points [4] of [3]"},
        {"k = TABLE('k.tbl')", "v 3\n0 1 2\ndata 1 2 3\n", "Line 1", "UNDEFINED NAME"},
        {"TABLEDEF('k.tbl', k, extra)", "u 3\n0 1 2\ndata 1 2 3\n", "Line 7",
         "The TABLE file k.tbl holds 1 DATA section for the 2 tables the reference names"},
        {"k = TABULATE VERSUS u(0, 2, 1) : u", nullptr, "Line 7", "Table Coordinates must be ascending"},
        {"k = TABULATE VERSUS u(0, 1) VERSUS u(0, 1) : u", nullptr, "Line 7", "Duplicate Table Coordinate Name"},
        {"k = TABULATE VERSUS w(0, 1) : w", nullptr, "Line 7", "Surrogate TABLE coordinates must be known names"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        e2e::sandbox box;
        if (c.file) box.write("k.tbl", c.file);
        std::string script = nonlinear_script("");
        script.replace(script.find("k =  TABLE('k.tbl')"), 19, c.definition);
        box.write("k.pde", script);
        e2e::outcome o = box.run("k.pde");
        EXPECT_EQ(o.exit_code, 2) << o.output;
        EXPECT_NE(o.output.find(c.where), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
    }
}

// SPLINE passes a cubic with zero second derivatives at the ends through
// the points: through x^2 at 0, 1, 2, 3 it reads 2.2 at 1.5 (the end
// conditions give M1 = M2 = 12/5, so 2.5 - (M1 + M2)/16), where the line
// through the points reads 2.5.  Over x^2 (1 + y) on a 4 x 3 grid the
// surface is the curve times the line in y.
TEST(RunTables, SplineTablesPassTheNaturalCubicThroughTheirPoints) {
    e2e::sandbox box;
    box.write("c.tbl", "x 4\n0 1 2 3\ndata\n0 1 4 9\n");
    box.write("s.tbl", "x 4\n0 1 2 3\ny 3\n0 1 2\ndata\n0 1 4 9\n0 2 8 18\n0 3 12 27\n");
    box.write("spline.pde",
              "TITLE 'spline tables'\n"
              "COORDINATES\n"
              "    cartesian2\n"
              "DEFINITIONS\n"
              "    c = SPLINE TABLE('c.tbl')\n"
              "    s = SPLINE TABLE('s.tbl')\n"
              "    l = TABLE('s.tbl')\n"
              "BOUNDARIES\n"
              "    REGION 1\n"
              "        START(0, 0)\n"
              "        LINE TO (3, 0) TO (3, 2) TO (0, 2) TO CLOSE\n"
              "PLOTS\n"
              "    SUMMARY('Values')\n"
              "        REPORT(EVAL(c, 1.5, 1)) AS 'curve'\n"
              "        REPORT(EVAL(c, 2, 1)) AS 'knot'\n"
              "        REPORT(EVAL(s, 1.5, 0.5)) AS 'surface1'\n"
              "        REPORT(EVAL(s, 1.5, 1.5)) AS 'surface2'\n"
              "        REPORT(EVAL(s, 2, 1)) AS 'surface3'\n"
              "        REPORT(EVAL(l, 1.5, 0.5)) AS 'linear'\n"
              "END\n");
    e2e::outcome o = box.run("spline.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    struct Case { const char* label; double want; };
    const Case cases[] = {
        {"curve", 2.2}, {"knot", 4}, {"surface1", 2.2 * 1.5}, {"surface2", 2.2 * 2.5}, {"surface3", 8},
        {"linear", 2.5 * 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto v = e2e::reported(o.output, c.label);
        ASSERT_TRUE(v.has_value()) << o.output;
        EXPECT_NEAR(*v, c.want, 1e-6);
    }
}
