// Forms of the script language that the examples do not use, run through
// quorvan -S as a user writes them: an included file, sums, labels built
// from numbers, array and matrix elements given one by one, REPEAT loops in
// a boundary path and in a plot section, the names THETA and R, equations
// solved in stages by THEN, functions with arguments and named points,
// compound variables and their conditions, a variable inactive in a region,
// a periodic point pair, paths through point lists and arcs, a region merged
// in a layer, CRITICAL times and a HALT condition, and RESOLVE and FRONT
// steering the refinement of a field the first grid already holds exactly.
// Each row checks values with known answers (and, for the refinement
// requests and the time steps, the run log); a batch list runs its scripts
// in turn.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e.h"

namespace {

struct expected_value {
    const char* label;
    double value;
    double tolerance;  // absolute
};

struct form_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // written beside the script first
    std::string script;
    std::vector<expected_value> values;
    const char* log_has = "";    // a text the run log must hold ("" none)
    const char* log_lacks = "";  // a text it must not hold ("" none)
};

// u'' + k = 0 on (0, 1), u = 0 at both ends: u(1/2) = k/8.
std::string bar(const std::string& definitions, const std::string& reports, const std::string& source = "2") {
    return "TITLE 'forms'\nSELECT\n  order = 2\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\nDEFINITIONS\n" + definitions +
           "EQUATIONS\n  u: div(grad(u)) + " + source +
           " = 0\nBOUNDARIES\n  REGION 'bar'\n    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n"
           "PLOTS\n  SUMMARY\n    REPORT(VAL(u, 0.5)) AS 'middle'\n" +
           reports + "END\n";
}

// u = x on the unit square (ORDER 1 holds it exactly), with a refinement request.
std::string exact_square(const std::string& request) {
    return "TITLE 'steer'\nSELECT\n  order = 1\n  errlim = 1e-3\nCOORDINATES\n  cartesian2\nVARIABLES\n  u\n"
           "EQUATIONS\n  u: div(grad(u)) = 0\n" +
           request +
           "BOUNDARIES\n  REGION 'square'\n    START(0, 0)\n    NATURAL(u) = 0  LINE TO (1, 0)\n"
           "    VALUE(u) = 1  LINE TO (1, 1)\n    NATURAL(u) = 0  LINE TO (0, 1)\n    VALUE(u) = 0  LINE TO CLOSE\n"
           "PLOTS\n  SUMMARY\n    REPORT(VAL(u, 0.3, 0.5)) AS 'value'\nEND\n";
}

// du/dt = 1 from u = 0 on a bar, with the time section given; reports at the time given.
std::string ramp(const std::string& time, const std::string& at = "1") {
    return "TITLE 'ramp'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u (THRESHOLD = 0.1)\nINITIAL VALUES\n  u = 0\n"
           "EQUATIONS\n  u: dt(u) = 1\nBOUNDARIES\n  REGION 'bar'\n    START(0) LINE TO (1)\n" +
           time + "PLOTS\n  FOR TIME = " + at + "\n  SUMMARY\n    REPORT(t) AS 'time'\n    REPORT(VAL(u, 0.5)) AS 'u'\nEND\n";
}

std::vector<form_case> cases() {
    const double pi = 3.14159265358979323846;
    return {
        {"an included file of definitions",
         {{"constants.pde", "  k = 6  ! the source\n"}},
         bar("  #INCLUDE 'constants.pde'\n", "    REPORT(k) AS 'k'\n", "k"),
         {{"k", 6, 0}, {"middle", 0.75, 1e-9}}},
        {"sums, nested and with their index reused",
         {},
         bar("  s = SUM(i, 1, 4, i^2)\n  t = SUM(i, 1, 3, SUM(j, 1, i, j))\n",
             "    REPORT(s) AS 'squares'\n    REPORT(t) AS 'triangles'\n", "s/15"),
         {{"squares", 30, 0}, {"triangles", 10, 0}, {"middle", 0.25, 1e-9}}},
        {"a label built from numbers",
         {},
         bar("", "    REPORT(2) AS 'n' + $(3) + '_' + $[3](3.14159) + '_' + $(0.5)\n"),
         {{"n3_3.14_0.5", 2, 0}}},
        {"array and matrix elements given one by one",
         {},
         bar("  a = ARRAY[3]\n  a[1] = 1\n  a[2] = 7\n  a[3] = 4*2\n  m = MATRIX[2, 2]\n  m[1, 1] = 1\n"
             "  m[1, 2] = 2\n  m[2, 1] = 5\n  m[2, 2] = 3\n",
             "    REPORT(a[3]) AS 'a3'\n    REPORT(m[2, 1]) AS 'm21'\n", "m[1, 2]*a[2]/7"),
         {{"a3", 8, 0}, {"m21", 5, 0}, {"middle", 0.25, 1e-9}}},
        {"REPEAT in a boundary path and in a plot section",
         {},
         "TITLE 'loops'\nCOORDINATES\n  cartesian2\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n"
         "  REGION 'square'\n    START(0, 0)\n    REPEAT i = 1 TO 4\n      VALUE(u) = x LINE TO (i/4, 0)\n"
         "    ENDREPEAT\n    VALUE(u) = x LINE TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n  SUMMARY\n"
         "    REPEAT j = 1 BY 2 TO 5\n      REPORT(j^2) AS 'j' + $(j)\n    ENDREPEAT\n"
         "    REPORT(INTEGRAL(1)) AS 'area'\n    REPORT(VAL(u, 0.3, 0.6)) AS 'value'\nEND\n",
         {{"j1", 1, 0}, {"j3", 9, 0}, {"j5", 25, 0}, {"area", 1, 1e-12}, {"value", 0.3, 1e-9}}},
        {"the names THETA and R",
         {},
         "TITLE 'polar'\nCOORDINATES\n  cartesian2\nVARIABLES\n  u\nDEFINITIONS\n  phi = THETA\n  rho = R\n"
         "EQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n  REGION 'square'\n    START(0, 0)\n"
         "    VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n  SUMMARY\n"
         "    REPORT(VAL(phi, 1, 1)) AS 'angle'\n    REPORT(VAL(rho, 0.6, 0.8)) AS 'radius'\nEND\n",
         {{"angle", pi / 4, 1e-6}, {"radius", 1, 1e-6}}},
        // u'' = -2, then v'' = -u, both zero at the ends: u = x(1 - x),
        // v = x/12 - x^3/6 + x^4/12.
        {"equations solved in turn by THEN",
         {},
         "TITLE 'stages'\nSELECT\n  order = 3\n  errlim = 1e-6\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n  v\n"
         "EQUATIONS\n  u: div(grad(u)) + 2 = 0\nTHEN\n  v: div(grad(v)) + u = 0\nBOUNDARIES\n  REGION 'bar'\n"
         "    START(0) POINT VALUE(u) = 0 POINT VALUE(v) = 0 LINE TO (1) POINT VALUE(u) = 0 POINT VALUE(v) = 0\n"
         "PLOTS\n  SUMMARY\n    REPORT(VAL(u, 0.5)) AS 'u middle'\n    REPORT(VAL(v, 0.5)) AS 'v middle'\nEND\n",
         {{"u middle", 0.25, 1e-9}, {"v middle", 5.0 / 192.0, 1e-6}}},
        {"functions with arguments, a named point and a cascaded definition",
         {},
         bar("  f(a, b) = a^2 + b\n  centre = POINT(0.5)\n  c1 = c2 = 3\n",
             "    REPORT(VAL(u, centre)) AS 'at the point'\n    REPORT(f(2, c1) + c2) AS 'f'\n", "f(1, 1)"),
         {{"at the point", 0.25, 1e-9}, {"f", 10, 0}}},
        // Each component of a compound variable solves u'' = -k across the
        // unit square between VALUE walls at x = 0 and 1: k/8 in the middle.
        {"complex and vector variables with conditions on the whole variable",
         {},
         "TITLE 'compound'\nSELECT\n  order = 2\nCOORDINATES\n  cartesian2\nVARIABLES\n  c = COMPLEX(cr, ci)\n"
         "  V = VECTOR(vx, vy)\nEQUATIONS\n  c: div(grad(c)) + COMPLEX(2, 6) = 0\n  V: div(grad(V)) + VECTOR(2, 4) = 0\n"
         "BOUNDARIES\n  REGION 'strip'\n    START(0, 0)\n"
         "    NATURAL(c) = COMPLEX(0, 0) NATURAL(V) = VECTOR(0, 0) LINE TO (1, 0)\n"
         "    VALUE(c) = COMPLEX(0, 0) VALUE(V) = VECTOR(0, 0) LINE TO (1, 1)\n"
         "    NATURAL(c) = COMPLEX(0, 0) NATURAL(V) = VECTOR(0, 0) LINE TO (0, 1)\n"
         "    VALUE(c) = COMPLEX(0, 0) VALUE(V) = VECTOR(0, 0) LINE TO CLOSE\nPLOTS\n  SUMMARY\n"
         "    REPORT(VAL(cr, 0.5, 0.5)) AS 'cr'\n    REPORT(VAL(ci, 0.5, 0.5)) AS 'ci'\n"
         "    REPORT(VAL(vx, 0.5, 0.5)) AS 'vx'\n    REPORT(VAL(vy, 0.5, 0.5)) AS 'vy'\nEND\n",
         {{"cr", 0.25, 1e-9}, {"ci", 0.75, 1e-9}, {"vx", 0.25, 1e-9}, {"vy", 0.5, 1e-9}}},
        {"a variable array",
         {},
         "TITLE 'array'\nSELECT\n  order = 2\nCOORDINATES\n  cartesian1\nVARIABLES\n  w = ARRAY[2]\nEQUATIONS\n"
         "  w[1]: div(grad(w[1])) + 2 = 0\n  w[2]: div(grad(w[2])) + 4 = 0\nBOUNDARIES\n  REGION 'bar'\n"
         "    START(0) POINT VALUE(w[1]) = 0 POINT VALUE(w[2]) = 0\n"
         "    LINE TO (1) POINT VALUE(w[1]) = 0 POINT VALUE(w[2]) = 0\n"
         "PLOTS\n  SUMMARY\n    REPORT(VAL(w[1], 0.5)) AS 'w1'\n    REPORT(VAL(w[2], 0.5)) AS 'w2'\nEND\n",
         {{"w1", 0.25, 1e-9}, {"w2", 0.5, 1e-9}}},
        // v is solved on the left square alone, insulated where the right
        // region begins: by symmetry it is u there, and nothing on the right.
        {"a variable INACTIVE in a region",
         {},
         "TITLE 'inactive'\nCOORDINATES\n  cartesian2\nVARIABLES\n  u\n  v\nEQUATIONS\n  u: div(grad(u)) + 2 = 0\n"
         "  v: div(grad(v)) + 2 = 0\nBOUNDARIES\n  REGION 'all'\n    START(0, 0)\n"
         "    VALUE(u) = 0 VALUE(v) = 0 LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n  REGION 'right'\n"
         "    INACTIVE(v)\n    START(1, 0) LINE TO (2, 0) TO (2, 1) TO (1, 1) TO CLOSE\nPLOTS\n  SUMMARY\n"
         "    REPORT(VAL(v, 1.5, 0.5)) AS 'v right'\n    REPORT(VAL(u, 1.5, 0.5)) AS 'u right'\n"
         "    REPORT(VAL(v, 0.5, 0.5) - VAL(u, 0.5, 0.5)) AS 'left difference'\nEND\n",
         {{"v right", 0, 0}, {"left difference", 0, 1e-5}}},
        {"a path through a matrix of points",
         {},
         "TITLE 'list'\nCOORDINATES\n  cartesian2\nVARIABLES\n  u\nDEFINITIONS\n  corners = MATRIX((1, 1, 0), (0, 1, 1))\n"
         "EQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n  REGION 'square'\n    START(0, 0)\n"
         "    VALUE(u) = x LINE LIST(corners) TO CLOSE\nPLOTS\n  SUMMARY\n    REPORT(INTEGRAL(1)) AS 'area'\n"
         "    REPORT(VAL(u, 0.3, 0.6)) AS 'value'\nEND\n",
         {{"area", 1, 1e-12}, {"value", 0.3, 1e-9}}},
        {"arcs by radius and through a point",
         {},
         "TITLE 'arcs'\nSELECT\n  order = 2\nCOORDINATES\n  cartesian2\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\n"
         "BOUNDARIES\n  REGION 'upper'\n    START(1, 0)\n    VALUE(u) = x ARC(RADIUS = 1) TO (-1, 0) LINE TO CLOSE\n"
         "  REGION 'lower'\n    START(1, 0)\n    VALUE(u) = x ARC TO (0, -1) TO (-1, 0) LINE TO CLOSE\nPLOTS\n"
         "  SUMMARY\n    REPORT(INTEGRAL(1, 'upper')) AS 'upper area'\n    REPORT(INTEGRAL(1, 'lower')) AS 'lower area'\nEND\n",
         {{"upper area", pi / 2, 1e-5}, {"lower area", pi / 2, 1e-5}}},
        // du/dt = 1 from u = 0: u = t.
        {"steps land on the CRITICAL times",
         {},
         ramp("TIME 0 TO 1 CRITICAL 0.3, 0.7\n"),
         {{"u", 1, 1e-9}},
         "Time= 0.700000"},
        {"steps of the same run without them",
         {},
         ramp("TIME 0 TO 1\n"),
         {{"u", 1, 1e-9}},
         "Time= 1.000000",
         "Time= 0.700000"},
        {"a HALT condition ends the run at the first step past it",
         {},
         ramp("TIME 0 TO 10 HALT VAL(u, 0.5) > 0.5\n", "10"),
         {{"time", 0.55, 0.05}}},
        // The middle surface z = (1 - x)/2 comes down onto the bottom at
        // x = 1; beyond, the merged region takes the bottom's height for it
        // (as written it would cross the bottom there).  u = z is exact.
        {"a region merged in a layer",
         {},
         "TITLE 'merge'\nSELECT\n  order = 1\nCOORDINATES\n  cartesian3\nVARIABLES\n  u\nEQUATIONS\n"
         "  u: div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n  LAYER 'low'\n  SURFACE 'middle' z = 0.5*(1 - x)\n"
         "  LAYER 'high'\n  SURFACE 'top' z = 1\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n"
         "  SURFACE 'top' VALUE(u) = 1\n  REGION 'all'\n    START(0, 0) LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
         "  REGION 'right'\n    LAYER 'low' MERGE\n    START(1, 0) LINE TO (2, 0) TO (2, 1) TO (1, 1) TO CLOSE\n"
         "PLOTS\n  SUMMARY\n    REPORT(INTEGRAL(1, 'low')) AS 'low'\n    REPORT(INTEGRAL(1, 'high')) AS 'high'\n"
         "    REPORT(VAL(u, 1.5, 0.5, 0.3)) AS 'u right'\nEND\n",
         {{"low", 0.25, 1e-9}, {"high", 1.75, 1e-9}, {"u right", 0.3, 1e-9}}},
        // u'' = -sin(2 pi x) with u(0) = 0 and the end x = 1 tied to x = 0:
        // u = sin(2 pi x)/(4 pi^2) (an insulated end would add -x/(2 pi)).
        {"a point paired periodically",
         {},
         "TITLE 'ring'\nSELECT\n  order = 3\n  errlim = 1e-6\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\nEQUATIONS\n"
         "  u: div(grad(u)) + sin(2*pi*x) = 0\nBOUNDARIES\n  REGION 'bar'\n"
         "    START(0) POINT VALUE(u) = 0 POINT PERIODIC(x + 1) LINE TO (1)\n"
         "PLOTS\n  SUMMARY\n    REPORT(VAL(u, 0.25)) AS 'quarter'\n    REPORT(VAL(u, 1)) AS 'end'\nEND\n",
         {{"quarter", 1 / (4 * pi * pi), 2e-6}, {"end", 0, 1e-9}}},
        // The same with the value at the image end: it holds the end it images.
        {"a value at the image of a periodic point",
         {},
         "TITLE 'ring'\nSELECT\n  order = 3\n  errlim = 1e-6\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\nEQUATIONS\n"
         "  u: div(grad(u)) + sin(2*pi*x) = 0\nBOUNDARIES\n  REGION 'bar'\n"
         "    START(0) POINT PERIODIC(x + 1) LINE TO (1) POINT VALUE(u) = 0\n"
         "PLOTS\n  SUMMARY\n    REPORT(VAL(u, 0.25)) AS 'quarter'\n    REPORT(VAL(u, 0)) AS 'start'\nEND\n",
         {{"quarter", 1 / (4 * pi * pi), 2e-6}, {"start", 0, 1e-9}}},
        // And across a square whose right side images its left, held at 0.
        {"a value on the image side of a periodic boundary",
         {},
         "TITLE 'wall'\nSELECT\n  order = 3\n  errlim = 1e-6\nCOORDINATES\n  cartesian2\nVARIABLES\n  u\nEQUATIONS\n"
         "  u: div(grad(u)) + sin(2*pi*x) = 0\nBOUNDARIES\n  REGION 'square'\n    START(0, 0)\n"
         "    NATURAL(u) = 0 LINE TO (1, 0)\n    PERIODIC(x - 1, y) LINE TO (1, 1)\n"
         "    NATURAL(u) = 0 LINE TO (0, 1)\n    VALUE(u) = 0 LINE TO CLOSE\n"
         "PLOTS\n  SUMMARY\n    REPORT(VAL(u, 0.25, 0.5)) AS 'quarter'\n    REPORT(VAL(u, 1, 0.5)) AS 'right'\nEND\n",
         {{"quarter", 1 / (4 * pi * pi), 2e-6}, {"right", 0, 1e-9}}},
        {"no refinement request: the exact field ends on its first grid",
         {},
         exact_square(""),
         {{"value", 0.3, 1e-9}},
         "GRID 1 ",
         "GRID 2 "},
        {"RESOLVE refines where its expression varies",
         {},
         exact_square("RESOLVE (sin(20*u))\n"),
         {{"value", 0.3, 1e-9}},
         "GRID 2 "},
        {"FRONT refines along its level line",
         {},
         exact_square("FRONT (u - 0.5, 0.01)\n"),
         {{"value", 0.3, 1e-9}},
         "GRID 2 "},
    };
}

}  // namespace

TEST(ScriptForms, EachFormGivesItsKnownAnswer) {
    for (const form_case& c : cases()) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        for (const auto& [name, text] : c.files) box.write(name, text);
        box.write("forms.pde", c.script);
        const e2e::outcome o = box.run("forms.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        for (const expected_value& v : c.values) {
            const auto got = e2e::reported(o.log, v.label);
            ASSERT_TRUE(got) << v.label << "\n" << o.log;
            EXPECT_NEAR(*got, v.value, v.tolerance) << v.label;
        }
        if (*c.log_has) {
            EXPECT_NE(o.log.find(c.log_has), std::string::npos) << o.log;
        }
        if (*c.log_lacks) {
            EXPECT_EQ(o.log.find(c.log_lacks), std::string::npos) << o.log;
        }
    }
}

// A batch list runs its scripts one after the other whatever one of them
// does: each prints its values into the list's log, a broken one its
// positioned message, and the exit code is the worst of the runs'; a list
// that names another list stops there.
TEST(ScriptForms, ABatchListRunsItsScriptsInTurnAndEndsWithTheWorstCode) {
    e2e::sandbox box;
    std::string one = bar("", "", "2"), two = bar("", "", "8");
    one.replace(one.find("'middle'"), 8, "'middle one'");
    two.replace(two.find("'middle'"), 8, "'middle two'");
    box.write("one.pde", one);
    box.write("two.pde", two);
    box.write("bad.pde", "TITLE 'bad'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) +\nEND\n");
    struct Case {
        const char* list;
        int exit_code;
    };
    const Case lists[] = {{"BATCH 'one', 'two.pde'\nDELAY = 0\nEND\n", 0}, {"BATCH 'one' 'bad'; 'two'\nDELAY = 0\nEND\n", 2}};
    for (const Case& c : lists) {
        SCOPED_TRACE(c.list);
        box.write("list.pde", c.list);
        const e2e::outcome o = box.run("list.pde", 120);
        EXPECT_EQ(o.exit_code, c.exit_code) << o.output << o.log;
        const auto first = e2e::reported(o.log, "middle one"), second = e2e::reported(o.log, "middle two");
        ASSERT_TRUE(first && second) << o.log;
        EXPECT_NEAR(*first, 0.25, 1e-9);
        EXPECT_NEAR(*second, 1.0, 1e-9);
        EXPECT_LT(o.log.find("middle one"), o.log.find("middle two"));
        if (c.exit_code != 0) {
            EXPECT_NE(o.log.find("***** Line 8"), std::string::npos) << o.log;
        }
    }
    // A list may not name another list.
    box.write("inner.pde", "BATCH 'two'\nEND\n");
    box.write("outer.pde", "BATCH 'one' 'inner'\nEND\n");
    const e2e::outcome o = box.run("outer.pde", 120);
    EXPECT_EQ(o.exit_code, 2) << o.output << o.log;
    EXPECT_NE(o.output.find("A BATCH list may not reference another Batch file"), std::string::npos) << o.output;
    EXPECT_FALSE(e2e::reported(o.log, "middle two")) << o.log;
}
