// Plot requests that used to stop a hidden run or were refused, each drawn
// now as its plot-file entry: contours over a moved grid (ON GRID), and
// contours and surfaces of a matrix over its index grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"
#include "e2e/plotwalk.h"

namespace {

// Poisson's equation on the unit square with u = sin(pi x) sin(pi y), and the plots of a case.
std::string square_script(const std::string& plots) {
    return "TITLE 'Plot cases'\n"
           "SELECT errlim = 1e-3\n"
           "COORDINATES cartesian2\n"
           "VARIABLES u\n"
           "DEFINITIONS\n"
           "    exact = sin(pi*x)*sin(pi*y)\n"
           "    M = matrix((1, 2, 3), (4, 5, 6))\n"
           "EQUATIONS\n"
           "    u: div(grad(u)) + 2*pi^2*exact = 0\n"
           "BOUNDARIES\n"
           "    REGION 'square'\n"
           "        START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n    " +
           plots + "\nEND\n";
}

}  // namespace

TEST(RunPlotCases, EachRequestIsDrawn) {
    struct Case { const char* plots; const char* text; };
    const Case cases[] = {
        {"CONTOUR(u) ON GRID(x, y)", "Plot cases"},
        {"CONTOUR(u) ON GRID(x + 0.2*y, y)", "Plot cases"},
        {"CONTOUR(M)", "Index 1"},
        {"SURFACE(M)", "Index 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plots);
        e2e::sandbox box;
        box.write("cases.pde", square_script(c.plots));
        e2e::outcome o = box.run("cases.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        plotwalk::file pf = plotwalk::walker((box.dir() / "cases.pg6").string()).walk();
        ASSERT_EQ(pf.error, "");
        ASSERT_EQ(pf.groups.size(), 1u);
        ASSERT_EQ(pf.groups[0].entries.size(), 1u);
        const plotwalk::entry& e = pf.groups[0].entries[0];
        for (const char* frame : {"ARITHMETIC ERROR", "EMPTY PLOT DOMAIN", "UNIMPLEMENTED PLOT FORM"})
            EXPECT_FALSE(plotwalk::has_text(e, frame));
        EXPECT_TRUE(plotwalk::has_text(e, c.text));
        EXPECT_GT(e.records, 50);
    }
}

// VTK and TECPLOT of a cubic run: the reader warns (on standard error) and
// the run goes on to write the mesh split into straight triangles.
TEST(RunPlotCases, CubicMeshExportsAreWrittenSplitWithAWarning) {
    e2e::sandbox box;
    std::string script = square_script("VTK(u)\n    TECPLOT(u)");
    script.replace(script.find("errlim = 1e-3"), 13, "errlim = 1e-3 order = 3");
    box.write("cubic.pde", script);
    e2e::outcome o = box.run("cubic.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    EXPECT_NE(o.output.find("VTK format does not support CUBIC basis"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("Can't Generate TECPLOT Output from CUBIC basis"), std::string::npos) << o.output;
    const std::string vtk = box.read("cubic_01.vtk");
    const auto at = vtk.find("CELL_TYPES ");
    ASSERT_NE(at, std::string::npos) << vtk.substr(0, 400);
    std::istringstream in(vtk.substr(at + 11));
    int cells = 0, type = 0, triangles = 0;
    in >> cells;
    for (int k = 0; k < cells && in >> type; ++k) triangles += type == 5;
    EXPECT_GT(cells, 100);
    EXPECT_EQ(triangles, cells);
    EXPECT_FALSE(box.read("cubic_02.dat").empty());
}

// A two-item TABLE export read back by a later run: TABLEDEF names a table
// for each item and reads the values written; a one-name TABLE reference is
// a script error that names the table file and the form that works.
TEST(RunPlotCases, ATableExportIsReadBackByALaterRun) {
    e2e::sandbox box;
    const std::string domain =
        "BOUNDARIES\n"
        "    REGION 1 START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
    box.write("out.pde", "TITLE 'out'\nCOORDINATES cartesian2\nDEFINITIONS\n    f = x + 2*y\n    g = x*y\n" + domain +
                             "PLOTS\n    TABLE(f, g) FILE 'tab.tbl'\nEND\n");
    ASSERT_EQ(box.run("out.pde").exit_code, 0);
    box.write("back.pde", "TITLE 'back'\nCOORDINATES cartesian2\nDEFINITIONS\n    TABLEDEF('tab.tbl', a, b)\n" + domain +
                              "PLOTS\n    SUMMARY\n        REPORT(VAL(a, 0.3, 0.4)) AS 'table a'\n"
                              "        REPORT(VAL(b, 0.3, 0.4)) AS 'table b'\nEND\n");
    e2e::outcome o = box.run("back.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    EXPECT_NEAR(e2e::reported(o.output, "table a").value_or(0), 1.1, 1e-9) << o.output;
    EXPECT_NEAR(e2e::reported(o.output, "table b").value_or(0), 0.12, 1e-9) << o.output;
    box.write("one.pde", "TITLE 'one'\nCOORDINATES cartesian2\nDEFINITIONS\n    h = TABLE('tab.tbl')\n" + domain +
                             "PLOTS\n    SUMMARY REPORT(VAL(h, 0.3, 0.4)) AS 'h'\nEND\n");
    o = box.run("one.pde");
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_NE(o.output.find("in Table File 'tab.tbl'"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("TABLEDEF('file', name1, name2, ...)"), std::string::npos) << o.output;
}

// The summary of an eigenvalue run evaluates items that read a mode's
// eigenfunction through a fit (INTEGRAL, VAL) once per mode: the Rayleigh
// quotient of each mode is its eigenvalue, 2 pi^2 and 5 pi^2 on the unit square.
TEST(RunPlotCases, EigenSummaryFitsAreEvaluatedPerMode) {
    e2e::sandbox box;
    box.write("modes.pde",
              "TITLE 'square modes'\n"
              "SELECT modes = 2 order = 2 errlim = 1e-4\n"
              "COORDINATES cartesian2\n"
              "VARIABLES u\n"
              "EQUATIONS\n"
              "    u: div(grad(u)) + lambda*u = 0\n"
              "BOUNDARIES\n"
              "    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
              "PLOTS\n"
              "    SUMMARY\n"
              "        REPORT(lambda) AS 'lambda'\n"
              "        REPORT(INTEGRAL(dx(u)^2 + dy(u)^2)/INTEGRAL(u^2)) AS 'rayleigh'\n"
              "        REPORT(VAL(u, 0.5, 0.5)/VAL(u, 0.25, 0.25)) AS 'ratio'\n"
              "END\n");
    e2e::outcome o = box.run("modes.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    const double pi2 = 9.869604401089358;
    const double known[] = {2 * pi2, 5 * pi2};
    for (int m = 1; m <= 2; ++m) {
        SCOPED_TRACE(m);
        const std::string head = "Mode   " + std::to_string(m) + ":";
        const auto at = o.output.find(head);
        ASSERT_NE(at, std::string::npos) << o.output;
        const std::string line = o.output.substr(at, o.output.find('\n', at) - at);
        EXPECT_NEAR(e2e::reported(line, "rayleigh").value_or(0) / known[m - 1], 1.0, 1e-4) << line;
        EXPECT_NEAR(e2e::reported(line, "lambda").value_or(0) / known[m - 1], 1.0, 1e-4) << line;
        // sin(pi x) sin(pi y) at the centre and at (1/4, 1/4): 1 against 1/2.
        if (m == 1) {
            EXPECT_NEAR(e2e::reported(line, "ratio").value_or(0), 2.0, 1e-3) << line;
        }
    }
}

// A HISTORY of two functions at two points, on a LOG value axis: the axis
// is labelled by decades, every curve is tagged by its function's number and
// its point's letter (as the legend and the outline name them), and the
// value axis carries the function's name.
TEST(RunPlotCases, HistoriesFollowLogAxesAndTagTheirCurves) {
    e2e::sandbox box;
    box.write("decay.pde",
              "TITLE 'decay'\n"
              "SELECT errlim = 1e-3\n"
              "COORDINATES cartesian2\n"
              "VARIABLES u(threshold = 0.01)\n"
              "DEFINITIONS\n"
              "    v = 2*u\n"
              "EQUATIONS\n"
              "    u: div(grad(u)) = dt(u)\n"
              "INITIAL VALUES\n"
              "    u = sin(pi*x)*sin(pi*y)\n"
              "BOUNDARIES\n"
              "    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
              "TIME 0 TO 0.2\n"
              "PLOTS\n"
              "    FOR TIME = 0.2\n"
              "    HISTORY(u, v) AT (0.5, 0.5) (0.25, 0.25) LOG\n"
              "END\n");
    e2e::outcome o = box.run("decay.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    plotwalk::file pf = plotwalk::walker((box.dir() / "decay.pg6").string()).walk();
    ASSERT_EQ(pf.error, "");
    ASSERT_FALSE(pf.groups.empty());
    ASSERT_FALSE(pf.groups.back().entries.empty());
    const plotwalk::entry& e = pf.groups.back().entries.back();
    // u falls from 1 to exp(-2 pi^2 0.2) = 0.019 at the centre: the decades 1e-2 to 1e0.
    for (const char* text : {"1e-2  ", "1e-1  ", "1e0  ", "1a", "1b", "2a", "2b", "1: u", "2: v", "u"})
        EXPECT_TRUE(plotwalk::has_text(e, text)) << text;
}

// The exports of an axisymmetric run evaluate beside the axis, as the
// contour plots do: u = 1 - r^2 in a cylinder, whose dr(u)/r is -2 everywhere,
// also on the axis where it is 0/0 (the files held values near 1e23 there).
TEST(RunPlotCases, AxisymmetricExportsHaveFiniteValuesOnTheAxis) {
    e2e::sandbox box;
    box.write("cyl.pde",
              "TITLE 'cylinder'\n"
              "SELECT errlim = 1e-4\n"
              "COORDINATES ycylinder('r', 'z')\n"
              "VARIABLES u\n"
              "EQUATIONS\n"
              "    u: div(grad(u)) + 4 = 0\n"
              "BOUNDARIES\n"
              "    REGION 1 START(0, 0) NATURAL(u) = 0 LINE TO (1, 0) VALUE(u) = 0 LINE TO (1, 1)\n"
              "        NATURAL(u) = 0 LINE TO (0, 1) LINE TO CLOSE\n"
              "PLOTS\n"
              "    VTK(dr(u)/r)\n"
              "    TECPLOT(dr(u)/r)\n"
              "    TABLE(dr(u)/r) POINTS = 5\n"
              "    CDF(dr(u)/r) POINTS = 5\n"
              "    TRANSFER(dr(u)/r) FILE 'cyl.xfr'\n"
              "END\n");
    e2e::outcome o = box.run("cyl.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    for (const char* name : {"cyl_01.vtk", "cyl_02.dat", "cyl_03.tbl", "cyl.xfr"}) {
        SCOPED_TRACE(name);
        const std::string text = box.read(name);
        ASSERT_FALSE(text.empty());
        // Every number of the file is a coordinate (0 to 1), a count or index, or a value near -2.
        std::istringstream in(text);
        std::string word;
        int near_minus_two = 0;
        while (in >> word) {
            char* end = nullptr;
            const double v = std::strtod(word.c_str(), &end);
            if (end == word.c_str() || *end != 0) continue;
            EXPECT_LT(std::fabs(v), 1e5) << word;
            if (v < -1.9 && v > -2.1) ++near_minus_two;
        }
        EXPECT_GE(near_minus_two, 25);
    }
}

// Contour legends: the labels of a lettered legend tell every pair of
// neighbouring levels apart (levels 0.005 apart below 1 read 0.12, 0.12,
// 0.11, ...), and a painted legend's top and bottom bands end at the
// printed max and min instead of running past them.
TEST(RunPlotCases, ContourLegendsShowDistinctLevelsWithinTheData) {
    e2e::sandbox box;
    box.write("legend.pde",
              "TITLE 'legend'\n"
              "COORDINATES cartesian2\n"
              "DEFINITIONS\n"
              "    f = 0.12*x\n"
              "    g = 0.68*x*y\n"
              "BOUNDARIES\n"
              "    REGION 1 START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
              "PLOTS\n"
              "    CONTOUR(f)\n"
              "    CONTOUR(g) PAINTED\n"
              "END\n");
    e2e::outcome o = box.run("legend.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    plotwalk::file pf = plotwalk::walker((box.dir() / "legend.pg6").string()).walk();
    ASSERT_EQ(pf.error, "");
    ASSERT_EQ(pf.groups.size(), 1u);
    ASSERT_EQ(pf.groups[0].entries.size(), 2u);
    // The lettered legend: "a :", value, "b :", value, ...
    const auto& lettered = pf.groups[0].entries[0].texts;
    std::vector<std::string> labels;
    for (std::size_t k = 0; k + 1 < lettered.size(); ++k)
        if (lettered[k].size() == 3 && lettered[k].substr(1) == " :") labels.push_back(lettered[k + 1]);
    ASSERT_GE(labels.size(), 10u);
    for (std::size_t k = 1; k < labels.size(); ++k) EXPECT_NE(labels[k], labels[k - 1]) << k;
    // The painted legend: "max", its value, then the top band's upper end; "min" after the bottom one.
    const auto& painted = pf.groups[0].entries[1].texts;
    const auto max_at = std::find(painted.begin(), painted.end(), "max");
    const auto min_at = std::find(painted.begin(), painted.end(), "min");
    ASSERT_TRUE(max_at != painted.end() && max_at + 2 < painted.end());
    ASSERT_TRUE(min_at != painted.end() && min_at + 1 < painted.end());
    EXPECT_EQ(*(max_at + 1), *(max_at + 2));
    EXPECT_EQ(*(min_at - 1), *(min_at + 1));
}

// The integral under a picture of the whole mesh is the run's INTEGRAL of
// the same function (the plot mesh's nodal integral was 10 to 100 times
// less accurate): sin(pi x) sin(pi y) integrates to 4/pi^2 on the square.
TEST(RunPlotCases, APictureIntegralAgreesWithTheSummaryIntegral) {
    e2e::sandbox box;
    box.write("int.pde", square_script("CONTOUR(u)\n    SURFACE(exact)\n"
                                       "    SUMMARY REPORT(INTEGRAL(u)) AS 'int u' REPORT(INTEGRAL(exact)) AS 'int exact'"));
    e2e::outcome o = box.run("int.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    plotwalk::file pf = plotwalk::walker((box.dir() / "int.pg6").string()).walk();
    ASSERT_EQ(pf.error, "");
    ASSERT_EQ(pf.groups.size(), 1u);
    ASSERT_EQ(pf.groups[0].entries.size(), 3u);
    auto picture_integral = [&](int k) {
        for (const std::string& t : pf.groups[0].entries[std::size_t(k)].texts)
            if (t.rfind("Integral=", 0) == 0) return std::strtod(t.c_str() + 9, nullptr);
        return -1.0;
    };
    const double exact = 4 / (3.141592653589793 * 3.141592653589793);
    EXPECT_NEAR(picture_integral(0), e2e::reported(o.output, "int u").value_or(0), 2e-6) << o.output;
    EXPECT_NEAR(picture_integral(1), e2e::reported(o.output, "int exact").value_or(0), 2e-6) << o.output;
    EXPECT_NEAR(picture_integral(1), exact, 2e-6);
}

// CONTOURS = n draws about n levels: the nice values nearest to the count
// asked for (the nice-value rule alone gave 1.5 n to 3 n: 39 for 20).
TEST(RunPlotCases, ContoursDrawAboutTheCountAskedFor) {
    struct Case { const char* function; int n; };
    const Case cases[] = {{"x", 5}, {"x", 20}, {"0.68*x*y", 15}, {"0.68*x*y", 20}, {"3*x*y - 1.5", 10},
                          {"12 - 0.037*x", 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.n));
        e2e::sandbox box;
        box.write("count.pde", "TITLE 'count'\nCOORDINATES cartesian2\nDEFINITIONS\n    g = " + std::string(c.function) +
                                   "\nBOUNDARIES\n    REGION 1 START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                                   "PLOTS\n    CONTOUR(g) CONTOURS = " + std::to_string(c.n) + "\nEND\n");
        e2e::outcome o = box.run("count.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        plotwalk::file pf = plotwalk::walker((box.dir() / "count.pg6").string()).walk();
        ASSERT_EQ(pf.error, "");
        ASSERT_EQ(pf.groups.size(), 1u);
        int levels = 0;
        for (const std::string& t : pf.groups[0].entries.at(0).texts) levels += t.size() == 3 && t.substr(1) == " :";
        EXPECT_LE(std::abs(levels - c.n), c.n / 3 + 1) << levels;
    }
}
