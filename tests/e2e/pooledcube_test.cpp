// The solve stage of a quadratic cube large enough for its pooled paths (the
// equation map's node graph and scatter map, the assembly, the error
// measure's cells) runs end to end through quorvan -S: Poisson's equation
// with u = sin(pi x) sin(pi y) sin(pi z) gives its known answer to the
// accuracy of the quadratics, and the same mesh, error figures and answer
// with one worker and with eight.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "e2e/e2e.h"

namespace {

const char* const cube =
    "TITLE 'pooled cube'\nSELECT\n    order = 2\n    ngrid = 15\n    regrid = off\nCOORDINATES\n    cartesian3\n"
    "VARIABLES\n    u\nDEFINITIONS\n    exact = sin(pi*x)*sin(pi*y)*sin(pi*z)\n"
    "EQUATIONS\n    u: div(grad(u)) + 3*pi^2*exact = 0\nEXTRUSION\n    z = 0, 1\n"
    "BOUNDARIES\n    SURFACE 1 VALUE(u) = 0\n    SURFACE 2 VALUE(u) = 0\n    REGION 'cube'\n        START(0, 0)\n"
    "        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "PLOTS\n    SUMMARY('cube')\n        REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'L2 error'\n"
    "        REPORT(VAL(u, 0.5, 0.5, 0.5)) AS 'centre'\nEND\n";

// The grid line of the log ("GRID 1 Nodes= ... MAX ERR= ..."), the memory figure left out.
std::string grid_line(const std::string& log) {
    std::smatch m;
    if (!std::regex_search(log, m, std::regex(R"(GRID 1 Nodes=[^\n]*MAX ERR=\s*\S+)"))) return "";
    return m.str();
}

int count_of(const std::string& line, const char* key) {
    std::smatch m;
    return std::regex_search(line, m, std::regex(std::string(key) + R"(=(\d+))")) ? std::stoi(m[1].str()) : -1;
}

}  // namespace

TEST(PooledCube, OneWorkerAndEightGiveTheSameQuadraticAnswer) {
    std::string line[2];
    double l2[2] = {0, 0}, centre[2] = {0, 0};
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t == 0 ? "-T1" : "-T8");
        e2e::sandbox box;
        box.write("cube.pde", cube);
        e2e::outcome o = box.run("cube.pde", 300, t == 0 ? "-T1" : "-T8");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        std::optional<double> e = e2e::reported(o.output, "L2 error"), c = e2e::reported(o.output, "centre");
        ASSERT_TRUE(e && c) << o.output;
        l2[t] = *e;
        centre[t] = *c;
        line[t] = grid_line(o.log);
        ASSERT_NE(line[t], "") << o.log;
    }
    // Above the sizes from which the map's node passes and the measure's cells are pooled.
    EXPECT_GT(count_of(line[0], "Nodes"), 16384) << line[0];
    EXPECT_GT(count_of(line[0], "Cells"), 16384) << line[0];
    EXPECT_EQ(line[0], line[1]);
    // The quadratics at h = 1/15: an L2 error of about 1e-4 (h^3), the centre value 1 to about 1e-4.
    EXPECT_GT(l2[0], 1e-6);
    EXPECT_LT(l2[0], 2e-4);
    EXPECT_NEAR(centre[0], 1.0, 5e-4);
    // The order of the sums may differ between pools: the answers agree far below the error.
    EXPECT_NEAR(l2[1], l2[0], 1e-6 * l2[0]);
    EXPECT_NEAR(centre[1], centre[0], 1e-9);
}
