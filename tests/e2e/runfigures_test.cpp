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
