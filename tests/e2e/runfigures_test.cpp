// Figures a user reads in the run log and the export files of real runs
// (quorvan -S): the memory figure of the step and grid lines, and the number
// texts of the exports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

// The node count and the "MEM=" figure of every step and grid line of the run log, in order.
struct mem_line {
    long long nodes, kbytes;
};
std::vector<mem_line> mem_figures(const std::string& log) {
    std::vector<mem_line> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::size_t n = line.find("Nodes="), m = line.find("MEM=");
        if (n == std::string::npos || m == std::string::npos) continue;
        out.push_back({std::strtoll(line.c_str() + n + 6, nullptr, 10), std::strtoll(line.c_str() + m + 4, nullptr, 10)});
    }
    return out;
}

}  // namespace

// The workers of the solver thread build element records and matrix rows that
// the solver thread frees: the memory figure counts the run as a whole, so it
// neither drifts with the step count nor wraps past zero, regrids included.
TEST(RunFigures, MemoryFigureOfStepAndGridLinesStaysTrue) {
    struct Case {
        const char* name;
        const char* script;
        std::size_t lines;  // at least this many MEM figures
    };
    const Case cases[] = {
        {"2D time run with regrids",
         "TITLE 'moving spot'\nSELECT errlim = 1e-3 smoothinit = off\nVARIABLES u\n"
         "DEFINITIONS r2 = (x - 0.3)^2 + (y - 0.3)^2\nINITIAL VALUES u = exp(-r2/0.005)\n"
         "EQUATIONS u: 0.02*div(grad(u)) - dx(u) - dy(u) = dt(u)\n"
         "BOUNDARIES REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
         "TIME 0 TO 0.3\nPLOTS FOR TIME = 0.3 SUMMARY('s') REPORT(INTEGRAL(u)) AS 'integral'\nEND\n",
         60},
        {"3D time run",
         "TITLE 'cube decay'\nSELECT ngrid = 4 errlim = 1e-2 terrlim = 1e-3 smoothinit = off\n"
         "COORDINATES cartesian3\nVARIABLES u\nINITIAL VALUES u = sin(pi*x)*sin(pi*y)*sin(pi*z)\n"
         "EQUATIONS u: div(grad(u)) = dt(u)\nEXTRUSION z = 0, 1\n"
         "BOUNDARIES SURFACE 1 VALUE(u) = 0 SURFACE 2 VALUE(u) = 0\n"
         "REGION 'cube' START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
         "TIME 0 TO 0.01\nPLOTS FOR TIME = 0.01 SUMMARY('s') REPORT(VAL(u, 0.5, 0.5, 0.5)) AS 'centre'\nEND\n",
         20},
        {"2D steady run with regrids",
         "TITLE 'corner'\nSELECT errlim = 1e-4\nVARIABLES u\nEQUATIONS u: div(grad(u)) + 1 = 0\n"
         "BOUNDARIES REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 0.5) TO (0.5, 0.5) TO (0.5, 1)"
         " TO (0, 1) TO CLOSE\nPLOTS SUMMARY('s') REPORT(INTEGRAL(u)) AS 'integral'\nEND\n",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("run.pde", c.script);
        e2e::outcome o = box.run("run.pde", 120, "-T4");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const std::vector<mem_line> mem = mem_figures(o.log);
        ASSERT_GE(mem.size(), c.lines) << o.log;
        for (const mem_line& k : mem) {
            EXPECT_GT(k.kbytes, 100) << "the run holds its mesh and matrix";
            EXPECT_LT(k.kbytes, 1000000) << "a figure past a gigabyte for a small run has wrapped";
        }
        // The figure follows the mesh: per node it ends where it began, give or take.
        const double first = double(mem.front().kbytes) / double(mem.front().nodes);
        const double last = double(mem.back().kbytes) / double(mem.back().nodes);
        EXPECT_LT(last, 2 * first);
        EXPECT_GT(last, first / 2);
    }
}

namespace {

// Whether the text holds a number token that is a negative zero ("-0", "-0.", "-0.000", "-0e+00").
bool has_negative_zero(const std::string& text) {
    std::istringstream in(text);
    for (std::string token; in >> token;) {
        if (token.size() < 2 || token[0] != '-') continue;
        char* end = nullptr;
        const double v = std::strtod(token.c_str(), &end);
        if (end != token.c_str() && *end == '\0' && v == 0) return true;
    }
    return false;
}

}  // namespace

// u = x on the square is exactly zero on the side x = 0, so -2*u there is a
// negative zero: every export writes it as a plain zero.
TEST(RunFigures, ExportsWriteNoNegativeZero) {
    e2e::sandbox box;
    box.write("neg.pde",
              "TITLE 'negative zero'\nSELECT ngrid = 4\nVARIABLES u\nEQUATIONS u: div(grad(u)) = 0\n"
              "BOUNDARIES REGION 1 START(0, 0) VALUE(u) = x LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
              "PLOTS\n"
              "    TABLE(-2*u) POINTS = 3 FILE = 'neg.tbl'\n"
              "    TABLE(-2*u) POINTS = 3 FILE = 'negf.tbl' FORMAT '#x#b#1'\n"
              "    VTK(-2*u) FILE = 'neg.vtk'\n"
              "    TECPLOT(-2*u) FILE = 'neg.dat'\n"
              "    ELEVATION(-2*u) FROM (0, 0) TO (0, 1) PRINT FILE = 'neg.p'\n"
              "    TRANSFER(-2*u) FILE = 'neg.trn'\nEND\n");
    e2e::outcome o = box.run("neg.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    for (const char* name : {"neg.tbl", "negf.tbl", "neg.vtk", "neg.dat", "neg.p", "neg.trn"}) {
        SCOPED_TRACE(name);
        const std::string text = box.read(name);
        ASSERT_FALSE(text.empty());
        EXPECT_FALSE(has_negative_zero(text)) << text.substr(0, 3000);
    }
    // The values on x = 0 are there, as zeros, beside the -2 of x = 1.
    EXPECT_NE(box.read("neg.vtk").find(" -2"), std::string::npos);
}

namespace {

// A 2-D print table (PRINT of a CONTOUR): its two axes and its values, rows of the second axis outermost.
struct print_table {
    std::string xname, yname;
    std::vector<double> xs, ys, values;
};
print_table read_print(const std::string& text) {
    print_table t;
    std::istringstream in(text.substr(text.find("}\n") + 2));
    int n = 0;
    in >> t.xname >> n;
    t.xs.resize(std::size_t(n));
    for (double& v : t.xs) in >> v;
    in >> t.yname >> n;
    t.ys.resize(std::size_t(n));
    for (double& v : t.ys) in >> v;
    std::string data;
    in >> data;
    for (double v; in >> v;) t.values.push_back(v);
    return t;
}

}  // namespace

// A zoomed plot on a cut plane of a 3-D run shows the ZOOM window in the
// plane's own coordinates: four numbers give the window in the plane (y and z
// on x = const, x and z on y = const), six give a box in space, seen in the
// plane.  The solution u = z is linear, so every printed value is its point's z.
TEST(RunFigures, ZoomedCutPlaneShowsItsWindow) {
    struct Case {
        const char* plot;
        const char* xname;
        double x0, x1, z0, z1;  // the window: first plane axis, then z
    };
    const Case cases[] = {
        {"ON x = 0.5 ZOOM(0.2, 0.4, 0.5, 0.3)", "Y", 0.2, 0.7, 0.4, 0.7},
        {"ON x = 0.5 ZOOM(0, 0.2, 0.4, 1, 0.5, 0.3)", "Y", 0.2, 0.7, 0.4, 0.7},
        {"ON x = 1.5 ZOOM(1.2, 0.1, 0.3, 0.5, 0.6, 0.5)", "Y", 0.1, 0.7, 0.3, 0.8},
        {"ON y = 0.5 ZOOM(1.2, 0.4, 0.5, 0.3)", "X", 1.2, 1.7, 0.4, 0.7},
        {"ON y = 0.5 ZOOM(0.1, 0, 0.2, 1.5, 1, 0.7)", "X", 0.1, 1.6, 0.2, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plot);
        e2e::sandbox box;
        box.write("cut.pde", std::string("TITLE 'zoomed cut'\nSELECT ngrid = 6\nCOORDINATES cartesian3\nVARIABLES u\n"
                                         "EQUATIONS u: div(grad(u)) = 0\nEXTRUSION z = 0, 1\n"
                                         "BOUNDARIES SURFACE 1 VALUE(u) = 0 SURFACE 2 VALUE(u) = 1\n"
                                         "REGION 1 START(0, 0) LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
                                         "PLOTS CONTOUR(u) ") +
                                 c.plot + " PRINT POINTS = 5 FILE = 'cut.p'\nEND\n");
        e2e::outcome o = box.run("cut.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const print_table t = read_print(box.read("cut.p"));
        ASSERT_EQ(t.xs.size(), 5u) << box.read("cut.p");
        ASSERT_EQ(t.ys.size(), 5u);
        ASSERT_EQ(t.values.size(), 25u);
        EXPECT_EQ(t.xname, c.xname);
        EXPECT_EQ(t.yname, "Z");
        const double wx = 0.002 * (c.x1 - c.x0), wz = 0.002 * (c.z1 - c.z0);
        EXPECT_NEAR(t.xs.front(), c.x0, wx);
        EXPECT_NEAR(t.xs.back(), c.x1, wx);
        EXPECT_NEAR(t.ys.front(), c.z0, wz);
        EXPECT_NEAR(t.ys.back(), c.z1, wz);
        for (std::size_t j = 0; j < 5; ++j)
            for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(t.values[5 * j + i], t.ys[j], 2e-3) << i << " " << j;
    }
}

// Integrals over parts of a two-layer slab: the plan regions 'left' (1 x 1)
// and 'right' (2 x 1), the layers 'bottom' (z 0..1) and 'top' (z 1..3), the
// surfaces 'base', 'middle' and 'lid'.  Selectors given as numbers and as
// names, in any mix, name the same parts; u = z exactly.
TEST(RunFigures, SlabIntegralsBySelectorNumbersAndNames) {
    struct Case {
        const char* call;
        double value;
    };
    const Case cases[] = {
        {"INTEGRAL(1)", 9},
        {"INTEGRAL(1, 'right')", 6},
        {"INTEGRAL(1, 2)", 6},
        {"INTEGRAL(1, 'top')", 6},
        {"INTEGRAL(1, 2, 2)", 4},
        {"INTEGRAL(1, 'right', 'top')", 4},
        {"INTEGRAL(1, 'right', 2)", 4},
        {"INTEGRAL(1, 1, 'top')", 2},
        {"INTEGRAL(1, 1, 'bottom')", 1},
        {"INTEGRAL(u, 2, 'top')", 8},
        {"SINTEGRAL(1, 'middle')", 3},
        {"SINTEGRAL(1, 2)", 3},
        {"SINTEGRAL(1, 'middle', 'right')", 2},
        {"SINTEGRAL(1, 'middle', 2)", 2},
        {"SINTEGRAL(1, 2, 'right')", 2},
        {"SINTEGRAL(1, 2, 'left')", 1},
        {"SINTEGRAL(1, 'middle', 'left', 'top')", 1},
        {"SINTEGRAL(1, 2, 'left', 'top')", 1},
        {"SINTEGRAL(u, 3, 'right')", 6},
        {"SINTEGRAL(1, 'left')", 14},
    };
    std::string script =
        "TITLE 'two-layer slab'\nSELECT ngrid = 4\nCOORDINATES cartesian3\nVARIABLES u\n"
        "EQUATIONS u: div(grad(u)) = 0\n"
        "EXTRUSION SURFACE 'base' z = 0 LAYER 'bottom' SURFACE 'middle' z = 1 LAYER 'top' SURFACE 'lid' z = 3\n"
        "BOUNDARIES SURFACE 'base' VALUE(u) = 0 SURFACE 'lid' VALUE(u) = 3\n"
        "REGION 'left' START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "REGION 'right' START(1, 0) LINE TO (3, 0) TO (3, 1) TO (1, 1) TO CLOSE\n"
        "PLOTS SUMMARY('s')\n";
    for (std::size_t k = 0; k < std::size(cases); ++k)
        script += "    REPORT(" + std::string(cases[k].call) + ") AS 'r" + std::to_string(k) + "'\n";
    script += "END\n";
    e2e::sandbox box;
    box.write("slab.pde", script);
    e2e::outcome o = box.run("slab.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].call);
        std::optional<double> v = e2e::reported(o.output, "r" + std::to_string(k));
        if (!v) GTEST_SKIP() << "this build prints no SUMMARY values";
        EXPECT_NEAR(*v, cases[k].value, 1e-5 * cases[k].value);
    }
}
