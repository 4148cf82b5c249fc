// Refinement undone in three dimensions through quorvan -S: a Gaussian peak
// carried across the unit cube by its source (the manufactured solution
// exact = exp(-30 |p - c(t)|^2), c moving from x = 0.25 to 0.75) on cubic
// tetrahedra.  The grid refines around the peak and merges the cells it
// leaves behind, so the cell count falls well below its highest; the
// volume stays whole and the L2 error against the exact solution stays
// within a few percent of its norm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

const char* const moving_peak =
    "TITLE 'moving peak'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 3\n  order = 3\n  errlim = 0.003\n"
    "VARIABLES u(threshold=0.1)\nDEFINITIONS\n  xc = 0.25 + 0.5*t\n"
    "  exact = exp(-30*((x-xc)^2 + (y-0.5)^2 + (z-0.5)^2))\n  src = dt(exact) - div(grad(exact))\n"
    "INITIAL VALUES\n  u = exact\nEQUATIONS\n  u: div(grad(u)) + src = dt(u)\n"
    "EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1\n"
    "BOUNDARIES\n  SURFACE 1 VALUE(u) = exact\n  SURFACE 2 VALUE(u) = exact\n"
    "  REGION 1\n    START(0,0) VALUE(u) = exact LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "TIME 0 TO 1\nPLOTS\n  FOR t = 1\n  SUMMARY('s')\n    REPORT(INTEGRAL(1)) AS 'volume'\n"
    "    REPORT(SQRT(INTEGRAL((u-exact)^2))) AS 'L2 error'\n    REPORT(SQRT(INTEGRAL(exact^2))) AS 'L2 norm'\nEND\n";

// The cell counts of the log's "Grid n: N nodes, C cells" lines, in order.
std::vector<int> grid_cells(const std::string& log) {
    std::vector<int> cells;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find("| Grid ");
        if (at == std::string::npos) continue;
        const std::size_t comma = line.find("nodes, ", at);
        if (comma != std::string::npos) cells.push_back(std::stoi(line.substr(comma + 7)));
    }
    return cells;
}

}  // namespace

TEST(Merge3D, CubicCellsLeftBehindByAMovingPeakMergeBack) {
    e2e::sandbox box;
    box.write("peak.pde", moving_peak);
    const e2e::outcome o = box.run("peak.pde", 300);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    const auto volume = e2e::reported(o.log, "volume");
    const auto error = e2e::reported(o.log, "L2 error");
    const auto norm = e2e::reported(o.log, "L2 norm");
    ASSERT_TRUE(volume && error && norm) << o.log;
    EXPECT_NEAR(*volume, 1.0, 1e-9);
    // The exact norm at t = 1 from the error function: the square root of
    // (sqrt(pi/60)/2)^3 (erf(a/4) + erf(3a/4)) (2 erf(a/2))^2, a = sqrt(60).
    const double a = std::sqrt(60.0), s = std::sqrt(3.14159265358979323846 / 60) / 2;
    const double exact_norm = std::sqrt(s * (std::erf(a / 4) + std::erf(3 * a / 4)) * std::pow(2 * s * std::erf(a / 2), 2));
    EXPECT_NEAR(exact_norm, 0.1092894, 1e-7);
    EXPECT_NEAR(*norm, exact_norm, 1e-5);
    EXPECT_LT(*error, 0.1 * *norm);
    const std::vector<int> cells = grid_cells(o.log);
    ASSERT_GE(cells.size(), 3u) << o.log;
    const int highest = *std::max_element(cells.begin(), cells.end());
    const int lowest_after = *std::min_element(std::max_element(cells.begin(), cells.end()), cells.end());
    // Measured: from 821 cells down to 446.
    EXPECT_LT(lowest_after, 0.75 * highest) << highest << " " << lowest_after;
}
