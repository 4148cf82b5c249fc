// Runs that change their mesh or their stage, against known answers: boundary integrals
// stay whole on every refined grid (a square's perimeter and the outflow the
// divergence theorem gives, an annulus's heat flow 2 pi / ln 2, an
// axisymmetric sphere's surface 4 pi and outflow 4 pi / 3), and a time run
// refines under a travelling pulse and merges back to the grid it started
// on once the pulse has died away, its boundary integrals whole throughout;
// a staged run solves every stage's equations, the global ones included,
// with that stage's STAGED values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

// The number of "GRID n" lines of a steady run's log: the grids it solved on.
int steady_grids(const std::string& log) {
    std::regex line(R"(GRID \d+ Nodes=)");
    return int(std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()));
}

// The cell counts of the "Grid n: ... nodes, c cells" lines of a log, in order.
std::vector<int> grid_cells(const std::string& log) {
    std::vector<int> out;
    std::regex line(R"(Grid \d+: \d+ nodes, (\d+) cells)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        out.push_back(std::stoi((*it)[1].str()));
    return out;
}

// The values printed after "label =" in the text, in order.
std::vector<double> all_reported(const std::string& text, const std::string& label) {
    std::vector<double> out;
    std::regex line("\\b" + label + R"(\s*=\s*([-+0-9.eE]+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        out.push_back(std::stod((*it)[1].str()));
    return out;
}

struct value {
    const char* label;
    double want;
    double tol;
};

}  // namespace

TEST(Regrid, BoundaryIntegralsAreWholeOnEveryRefinedGrid) {
    // div(grad(u)) + 1 = 0 with u = 0 on the unit square: the outward flux is
    // minus the area.
    const std::string square =
        "TITLE 'square'\nCOORDINATES cartesian2\nVARIABLES u\nSELECT errlim = 1e-5 GRIDLIMIT\n"
        "EQUATIONS u: div(grad(u)) + 1 = 0\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "PLOTS SUMMARY('s')\n"
        "    REPORT(BINTEGRAL(1)) AS 'length'\n"
        "    REPORT(BINTEGRAL(x)) AS 'moment'\n"
        "    REPORT(BINTEGRAL(normal(grad(u)))) AS 'flux'\n"
        "END\n";
    // u = 1 on the circle r = 1 and 0 on r = 2: the heat flow 2 pi / ln 2 leaves
    // through the outer circle and enters through the inner one.
    const std::string annulus =
        "TITLE 'annulus'\nSELECT errlim = 1e-5 GRIDLIMIT\nCOORDINATES cartesian2\nVARIABLES u\n"
        "EQUATIONS u: div(grad(u)) = 0\n"
        "BOUNDARIES REGION 1\n"
        "    START 'outer' (2,0) VALUE(u) = 0 ARC(CENTER=0,0) ANGLE=360\n"
        "    START 'inner' (1,0) VALUE(u) = 1 ARC(CENTER=0,0) ANGLE=-360\n"
        "PLOTS SUMMARY('s')\n"
        "    REPORT(BINTEGRAL(1, 'outer')) AS 'outer length'\n"
        "    REPORT(BINTEGRAL(-normal(grad(u)), 'outer')) AS 'heat flow'\n"
        "    REPORT(BINTEGRAL(normal(grad(u)), 'inner')) AS 'inflow'\n"
        "END\n";
    // The unit sphere as a half disk turned about the z axis, heated by 1 per
    // unit volume and held at 0: its outflow is its volume.
    const std::string sphere =
        "TITLE 'sphere'\nSELECT errlim = 1e-5 GRIDLIMIT\nCOORDINATES ycylinder('r','z')\nVARIABLES u\n"
        "EQUATIONS u: div(grad(u)) + 1 = 0\n"
        "BOUNDARIES REGION 1 START(0,-1) VALUE(u) = 0 ARC(CENTER=0,0) ANGLE=180 NATURAL(u) = 0 LINE TO CLOSE\n"
        "PLOTS SUMMARY('s')\n"
        "    REPORT(SURF_INTEGRAL(1)) AS 'surface'\n"
        "    REPORT(SURF_INTEGRAL(-normal(grad(u)))) AS 'outflow'\n"
        "END\n";
    const double flow = 2 * M_PI / std::log(2.0);
    struct Case {
        const char* name;
        const std::string& script;
        int grids;  // the GRIDLIMIT: the run ends on this grid
        std::vector<value> values;
    };
    const Case cases[] = {
        {"square, second grid", square, 2, {{"length", 4, 1e-9}, {"moment", 2, 1e-9}, {"flux", -1, 2e-3}}},
        {"square, third grid", square, 3, {{"length", 4, 1e-9}, {"moment", 2, 1e-9}, {"flux", -1, 1e-3}}},
        {"square, fourth grid", square, 4, {{"length", 4, 1e-9}, {"moment", 2, 1e-9}, {"flux", -1, 1e-3}}},
        {"annulus, second grid", annulus, 2,
         {{"outer length", 4 * M_PI, 1e-4}, {"heat flow", flow, 2e-2}, {"inflow", flow, 2e-2}}},
        {"annulus, fourth grid", annulus, 4,
         {{"outer length", 4 * M_PI, 1e-4}, {"heat flow", flow, 5e-3}, {"inflow", flow, 5e-3}}},
        {"axisymmetric sphere, second grid", sphere, 2,
         {{"surface", 4 * M_PI, 1e-4}, {"outflow", 4 * M_PI / 3, 5e-3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = c.script;
        script.replace(script.find("GRIDLIMIT"), 9, "gridlimit = " + std::to_string(c.grids));
        e2e::sandbox box;
        box.write("regrid.pde", script);
        e2e::outcome o = box.run("regrid.pde", 120);
        // The grid limit stops the run on purpose: before ERRLIM that is a run
        // without its answer (code 5); a run that meets ERRLIM there completes.
        ASSERT_TRUE(o.exit_code == 0 || o.exit_code == 5) << o.exit_code << o.output << o.log;
        ASSERT_EQ(steady_grids(o.log), c.grids) << o.log;
        for (const value& v : c.values) {
            SCOPED_TRACE(v.label);
            auto got = e2e::reported(o.output, v.label);
            ASSERT_TRUE(got.has_value()) << o.output;
            EXPECT_NEAR(*got, v.want, v.tol);
        }
    }
}

TEST(Regrid, ATimeRunMergesBackWhenThePulseHasGone) {
    // A heat source crosses the unit square until t = 1 and is then switched
    // off; by t = 4 the heat has diffused out through the cold sides.
    const std::string script =
        "TITLE 'pulse'\nSELECT errlim = 1e-3\nCOORDINATES cartesian2\nVARIABLES u(threshold=0.1)\n"
        "DEFINITIONS\n"
        "    xc = 0.2 + 0.6*t\n"
        "    src = 50*exp(-((x-xc)^2 + (y-0.5)^2)/0.005)*(1 - ustep(t - 1))\n"
        "INITIAL VALUES u = 0\n"
        "EQUATIONS u: div(0.1*grad(u)) + src = dt(u)\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "TIME 0 TO 4\n"
        "PLOTS FOR TIME = 0.5, 1, 2, 4\n"
        "    SUMMARY('s')\n"
        "        REPORT(BINTEGRAL(1)) AS 'length'\n"
        "        REPORT(BINTEGRAL(x)) AS 'moment'\n"
        "END\n";
    e2e::sandbox box;
    box.write("pulse.pde", script);
    e2e::outcome o = box.run("pulse.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    const std::vector<int> cells = grid_cells(o.log);
    ASSERT_GE(cells.size(), 3u) << o.log;
    const int most = *std::max_element(cells.begin(), cells.end());
    EXPECT_GT(most, cells.front() + 50);     // the pulse was resolved
    EXPECT_EQ(cells.back(), cells.front());  // and the grid merged back to the one it started on
    // The perimeter and its first moment at every plot time, on refined and merged grids alike.
    for (const char* label : {"length", "moment"}) {
        SCOPED_TRACE(label);
        const std::vector<double> got = all_reported(o.output, label);
        ASSERT_EQ(got.size(), 4u) << o.output;
        for (double v : got) EXPECT_NEAR(v, std::string(label) == "length" ? 4 : 2, 1e-9);
    }
}

TEST(Regrid, EveryStageSolvesWithItsStagedValues) {
    const std::string script =
        "TITLE 'staged'\nSELECT stages = 3\nCOORDINATES cartesian2\nVARIABLES u\nGLOBAL VARIABLES w\n"
        "DEFINITIONS k = STAGED(1, 2, 4)\n"
        "EQUATIONS\n    u: div(grad(u)) + k = 0\n    w: w = 3*k\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "PLOTS SUMMARY('s')\n"
        "    REPORT(k) AS 'k'\n"
        "    REPORT(w) AS 'w'\n"
        "    REPORT(INTEGRAL(u)/k) AS 'scaled heat'\n"
        "END\n";
    e2e::sandbox box;
    box.write("staged.pde", script);
    e2e::outcome o = box.run("staged.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    const std::vector<double> k = all_reported(o.output, "k"), w = all_reported(o.output, "w");
    const std::vector<double> heat = all_reported(o.output, "scaled heat");
    ASSERT_EQ(k, (std::vector<double>{1, 2, 4})) << o.output;
    ASSERT_EQ(w.size(), 3u) << o.output;
    ASSERT_EQ(heat.size(), 3u) << o.output;
    for (std::size_t s = 0; s < 3; ++s) {
        SCOPED_TRACE("stage " + std::to_string(s + 1));
        EXPECT_NEAR(w[s], 3 * k[s], 1e-9);
        // The field is k times the unit-source solution: its integral over k is the same at every stage.
        EXPECT_NEAR(heat[s], heat[0], 1e-6 * heat[0]);
    }
}
