// Runs that change their mesh, against known answers: boundary integrals
// stay whole on every refined grid (a square's perimeter and the outflow the
// divergence theorem gives, an annulus's heat flow 2 pi / ln 2, an
// axisymmetric sphere's surface 4 pi and outflow 4 pi / 3).
#include <gtest/gtest.h>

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
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        ASSERT_EQ(steady_grids(o.log), c.grids) << o.log;
        for (const value& v : c.values) {
            SCOPED_TRACE(v.label);
            auto got = e2e::reported(o.output, v.label);
            ASSERT_TRUE(got.has_value()) << o.output;
            EXPECT_NEAR(*got, v.want, v.tol);
        }
    }
}
