// The stages a large plane run shares out on its worker pool (the mesh's
// relaxation, the initial values, the error measure's cell errors) run end
// to end: a pointwise equation with two roots, u^2 = (1 + x)^2, goes from
// its initial values to the root of their sign, whose integral over the unit
// square is known, and the run gives the same mesh, values and error
// figures with one worker and with eight.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e/e2e.h"

namespace {

// The script at NGRID 100 (about 22000 cells: the pooled paths) with the given initial value.
std::string roots_script(const std::string& initial) {
    return "TITLE 'roots from the start'\nSELECT\n    order = 1\n    ngrid = 100\n    regrid = off\n"
           "COORDINATES\n    cartesian2\nVARIABLES\n    u\nINITIAL VALUES\n    u = " +
           initial +
           "\nEQUATIONS\n    u: u*u - (1 + x)^2 = 0\nBOUNDARIES\n    REGION 'square'\n        START(0, 0)\n"
           "        NATURAL(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n    SUMMARY('roots')\n"
           "        REPORT(INTEGRAL(u)) AS 'integral'\n        REPORT(SQRT(INTEGRAL((abs(u) - 1 - x)^2))) AS 'L2 gap'\n"
           "END\n";
}

// The grid line of the log ("GRID 1 Nodes= ... MAX ERR= ..."), the memory figure left out.
std::string grid_line(const std::string& log) {
    std::smatch m;
    if (!std::regex_search(log, m, std::regex(R"(GRID 1 Nodes=[^\n]*MAX ERR=\s*\S+)"))) return "";
    return m.str();
}

}  // namespace

TEST(PooledStages, InitialValuesChooseTheRootOnEveryWorkerCount) {
    struct Case {
        const char* initial;
        double integral;  // of the root the start leads to
    };
    const Case cases[] = {
        {"-(1 + x)*(1 + 0.3*sin(5*y))", -1.5},
        {"(1 + x)*(1 + 0.3*cos(7*y))", 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initial);
        std::string line[2];
        for (int t = 0; t < 2; ++t) {
            e2e::sandbox box;
            box.write("roots.pde", roots_script(c.initial));
            e2e::outcome o = box.run("roots.pde", 120, t == 0 ? "-T1" : "-T8");
            ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
            std::optional<double> integral = e2e::reported(o.output, "integral");
            std::optional<double> gap = e2e::reported(o.output, "L2 gap");
            ASSERT_TRUE(integral && gap) << o.output;
            EXPECT_NEAR(*integral, c.integral, 1e-6);
            EXPECT_LT(*gap, 1e-5);
            line[t] = grid_line(o.log);
            ASSERT_NE(line[t], "") << o.log;
        }
        // The cells: about 22000, above the size from which the stages are pooled.
        std::smatch cells;
        ASSERT_TRUE(std::regex_search(line[0], cells, std::regex(R"(Cells=(\d+))")));
        EXPECT_GT(std::stoi(cells[1].str()), 16384);
        EXPECT_EQ(line[0], line[1]);
    }
}
