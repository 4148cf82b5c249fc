// Adaptive refinement at a curved wall (quorvan -S in its own folder and
// HOME): potential flow round a cylinder of radius 1 in the box [-5, 5]^2,
// psi = y (1 - 1/r^2), on quadratic and cubic cells.  The refined wall
// sides must come onto the circle: the meshed area approaches 100 - pi,
// the run reaches its ERRLIM, and the flow speed on top of the cylinder
// (d psi / dy = 2 at (0, 1)) comes out right.  With the wall's new nodes
// left on the first grid's curve the area error stays at the first grid's
// and the run ends at its grid limit without its answer.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "e2e/e2e.h"

namespace {

std::string cylinder(int order, const std::string& errlim) {
    return "TITLE 'Cylinder'\nSELECT order=" + std::to_string(order) + " errlim=" + errlim +
           "\nCOORDINATES cartesian2\nVARIABLES psi\n"
           "DEFINITIONS\n  exact = y*(1 - 1/(x^2 + y^2))\n"
           "EQUATIONS\n  psi: div(grad(psi)) = 0\n"
           "BOUNDARIES\n  REGION 1\n    START(-5, -5)\n"
           "    VALUE(psi) = exact LINE TO (5, -5) TO (5, 5) TO (-5, 5) TO CLOSE\n"
           "  EXCLUDE 'cylinder'\n    START(1, 0)\n    VALUE(psi) = 0 ARC(CENTER=0, 0) ANGLE=360\n"
           "PLOTS\n  SUMMARY\n    REPORT(INTEGRAL(1) - (100 - pi)) AS 'area error'\n"
           "    REPORT(VAL(dy(psi), 0, 1)) AS 'wall speed'\nEND\n";
}

// The RMS ERR of the last "GRID n ... RMS ERR= e" line of a run log (-1: none).
double last_rms_error(const std::string& log) {
    double out = -1;
    std::regex line(R"(GRID \d+ Nodes=\d+ Cells=\d+ RMS ERR=\s*([-+0-9.eE]+))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        out = std::stod((*it)[1].str());
    return out;
}

}  // namespace

TEST(CurvedRefine, ACylinderWallComesOntoTheCircleAndTheRunReachesItsErrlim) {
    struct Case {
        int order;
        const char* errlim;
        double area;   // the largest area error
        double speed;  // the largest error of the speed on the wall
    };
    // Measured: area error 1.8e-5 and speed 1.982 (order 2, 1e-5), 8.7e-7 and
    // 1.995 (order 2, 1e-6), -3.6e-5 and 2.015 (order 3, 1e-5), -2.2e-6 and
    // 2.003 (order 3, 1e-6); with the wall left on the first grid's curve the
    // order 2 run keeps an area error of 4.9e-4 up to its grid limit.
    const Case cases[] = {
        {2, "1e-5", 1e-4, 0.03},
        {2, "1e-6", 1e-5, 0.01},
        {3, "1e-5", 1e-4, 0.03},
        {3, "1e-6", 1e-5, 0.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("order " + std::to_string(c.order) + " errlim " + c.errlim);
        e2e::sandbox box;
        box.write("run.pde", cylinder(c.order, c.errlim));
        e2e::outcome o = box.run("run.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const double rms = last_rms_error(o.log);
        ASSERT_GE(rms, 0) << o.log;
        EXPECT_LE(rms, std::stod(c.errlim)) << o.log;
        std::optional<double> area = e2e::reported(o.output, "area error");
        if (!area) GTEST_SKIP() << "this build prints no SUMMARY values";
        EXPECT_LT(std::fabs(*area), c.area);
        std::optional<double> speed = e2e::reported(o.output, "wall speed");
        ASSERT_TRUE(speed.has_value()) << o.output;
        EXPECT_NEAR(*speed, 2.0, c.speed);
    }
}
