// FRONT and RESOLVE refine where the script asks, through quorvan -S: on
// the unit square with u'' = -1 (which ERRLIM 1e-3 leaves on its first,
// even grid), a FRONT on the line x = 0.3 + 0.2 y gathers the finest cells
// along that line, and a RESOLVE of a narrow peak at (0.3, 0.3) gathers
// them at the peak.  Read from the VTK export of the final mesh: the tenth
// of the cells with the least area, their centres' mean distance from the
// line or the peak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e.h"
#include "e2e/vtkmesh.h"

namespace {

// Distances of a point from the front line and from the peak.
double from_line(double x, double y) { return std::fabs(x - 0.3 - 0.2 * y) / std::sqrt(1.04); }
double from_peak(double x, double y) { return std::hypot(x - 0.3, y - 0.3); }

// The mean distance of the centres of the smallest tenth of the triangles.
double finest_cells_distance(const e2e::vtk_mesh& m, double (*distance)(double, double)) {
    std::vector<std::pair<double, double>> cells;  // area, distance of the centre
    for (const std::vector<int>& c : m.cells) {
        const double* a = &m.xyz[std::size_t(3 * c[0])];
        const double* b = &m.xyz[std::size_t(3 * c[1])];
        const double* d = &m.xyz[std::size_t(3 * c[2])];
        const double area = std::fabs((b[0] - a[0]) * (d[1] - a[1]) - (d[0] - a[0]) * (b[1] - a[1])) / 2;
        cells.emplace_back(area, distance((a[0] + b[0] + d[0]) / 3, (a[1] + b[1] + d[1]) / 3));
    }
    std::sort(cells.begin(), cells.end());
    const std::size_t n = std::max<std::size_t>(1, cells.size() / 10);
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) sum += cells[k].second;
    return sum / double(n);
}

}  // namespace

TEST(FrontAndResolve, TheFinestCellsGatherWhereTheItemsAsk) {
    struct Case {
        const char* name;
        const char* section;          // the FRONT or RESOLVE section ("" none)
        double line_most, peak_most;  // bounds of the finest cells' mean distances
        bool refines;                 // more grids than the first
    };
    const Case cases[] = {
        {"no item", "", 1, 1, false},
        {"front", "FRONT (x - 0.3 - 0.2*y, 0.01)\n", 0.02, 1, true},
        {"resolve", "RESOLVE (exp(-((x - 0.3)^2 + (y - 0.3)^2)/0.001))\n", 1, 0.08, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("items.pde", std::string("TITLE 'items'\nSELECT errlim = 1e-3\nVARIABLES u\n"
                                           "EQUATIONS u: div(grad(u)) + 1 = 0\n"
                                           "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) "
                                           "TO (0,1) TO CLOSE\n") +
                                   c.section + "PLOTS VTK(u)\nEND\n");
        const e2e::outcome o = box.run("items.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        EXPECT_EQ(o.log.find("GRID 2 ") != std::string::npos, c.refines) << o.log;
        ASSERT_TRUE(box.exists("items_01.vtk")) << o.log;
        const e2e::vtk_mesh mesh(box.read("items_01.vtk"));
        ASSERT_GT(mesh.cells.size(), 100u);
        const double line = finest_cells_distance(mesh, from_line), peak = finest_cells_distance(mesh, from_peak);
        EXPECT_LT(line, c.line_most);
        EXPECT_LT(peak, c.peak_most);
        if (!*c.section) {
            // The even first grid: its finest cells lie anywhere.
            EXPECT_GT(line, 0.1);
            EXPECT_GT(peak, 0.2);
        }
    }
}
