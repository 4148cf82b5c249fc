// The mesh settings of a script, end to end: the L-shaped domain meshed
// under the relaxation switches and with a NODE POINT, read back from the
// run's VTK export (its triangles, their area and angles, its nodes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e.h"
#include "e2e/vtkmesh.h"

namespace {

std::string lshape_script(const std::string& select) {
    return "TITLE 'L-shape'\nSELECT\n" + select + R"(VARIABLES
    u
EQUATIONS
    u: div(grad(u)) + 1 = 0
BOUNDARIES
    REGION 'L'
        START(0, 0)
        VALUE(u) = 0  LINE TO (2, 0) TO (2, 1) TO (1, 1) TO (1, 2) TO (0, 2) TO CLOSE
PLOTS
    VTK(u)
END
)";
}

using e2e::vtk_mesh;

}  // namespace

TEST(MeshSettings, RelaxAndItsMethodShapeTheMesh) {
    // Each setting gives its own mesh of the same domain, except the presets
    // written out (RELAX on, RELAX2 = 3), which give the default's.
    struct Case {
        const char* name;
        const char* select;
        const char* same_as;  // the case whose mesh this one must equal, or null
    };
    const Case cases[] = {
        {"default", "", nullptr},
        {"relax on", "    relax = on\n", "default"},
        {"relax2 3", "    relax2 = 3\n", "default"},
        {"relax off", "    relax = off\n", nullptr},
        {"relax2 1", "    relax2 = 1\n", nullptr},
        {"relax2 2", "    relax2 = 2\n", nullptr},
    };
    std::map<std::string, std::pair<std::string, std::string>> meshes;  // case -> (its group, its mesh)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("lshape.pde", lshape_script(c.select));
        const e2e::outcome o = box.run("lshape.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        ASSERT_TRUE(box.exists("lshape_01.vtk")) << o.log;
        const vtk_mesh m(box.read("lshape_01.vtk"));
        EXPECT_NEAR(m.area(), 3.0, 1e-9);
        EXPECT_GE(m.least_angle(), 20.0);
        const std::string group = c.same_as ? c.same_as : c.name;
        for (const auto& [name, seen] : meshes)
            if (seen.first == group)
                EXPECT_EQ(m.points, seen.second) << "differs from " << name;
            else
                EXPECT_NE(m.points, seen.second) << "the same mesh as " << name;
        meshes[c.name] = {group, m.points};
    }
}

TEST(MeshSettings, ANodePointOnAnEdgeIsANodeNotAFeature) {
    // A NODE POINT asks the mesh for a node there; near an edge its distance
    // to the edge sizes the cells between them, but one placed on the edge
    // is just a node of it: the edge keeps the domain's spacing on both
    // sides of the point.
    struct Case {
        const char* name;
        double x, y;
        double least_gap, most_gap;  // bounds of the smallest node gap along y = 0
    };
    const Case cases[] = {
        {"on the edge", 0.5, 0.0, 0.02, 1.0},
        {"near the edge", 0.5, 0.01, 0.0, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        char point[64];
        std::snprintf(point, sizeof point, "    NODE POINT (%g, %g)\n", c.x, c.y);
        std::string text = lshape_script("    regrid = off\n");
        text.replace(text.find("PLOTS"), 0, point);
        box.write("lshape.pde", text);
        const e2e::outcome o = box.run("lshape.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const vtk_mesh m(box.read("lshape_01.vtk"));
        EXPECT_NEAR(m.area(), 3.0, 1e-9);
        std::vector<double> edge;
        bool found = false;
        for (std::size_t i = 0; i < m.xyz.size() / 3; ++i) {
            const double* p = m.at(int(i));
            if (std::fabs(p[0] - c.x) < 1e-9 && std::fabs(p[1] - c.y) < 1e-9) found = true;
            if (std::fabs(p[1]) < 1e-12) edge.push_back(p[0]);
        }
        EXPECT_TRUE(found) << "no node at the point";
        std::sort(edge.begin(), edge.end());
        double gap = 1e9;
        for (std::size_t i = 1; i < edge.size(); ++i)
            if (edge[i] - edge[i - 1] > 1e-12) gap = std::min(gap, edge[i] - edge[i - 1]);
        EXPECT_GE(gap, c.least_gap);
        EXPECT_LE(gap, c.most_gap);
        if (c.y == 0) {
            EXPECT_GE(m.least_angle(), 30.0);
        }
    }
}

TEST(MeshSettings, ASteepSpacingMinimumIsFound) {
    // MESH_SPACING = 0.002 + 2 r about (0.37, 0.41): a cone far narrower than
    // the square's cells, which the front's own samples step over.  Its
    // minimum is found and the spacing grows from it: the cells at the point
    // are a few times 0.002 across, and keep their shape.
    e2e::sandbox box;
    box.write("cone.pde", R"(TITLE 'cone'
SELECT
    regrid = off
VARIABLES
    u
EQUATIONS
    u: div(grad(u)) + 1 = 0
BOUNDARIES
    REGION 'square'
        MESH_SPACING = 0.002 + 2*sqrt((x - 0.37)^2 + (y - 0.41)^2)
        START(0, 0)
        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    VTK(u)
END
)");
    const e2e::outcome o = box.run("cone.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    const vtk_mesh m(box.read("cone_01.vtk"));
    EXPECT_NEAR(m.area(), 1.0, 1e-9);
    EXPECT_GE(m.least_angle(), 30.0);
    // The longest side of the cell that holds the point.
    double side = 1e9;
    for (const auto& p : m.cells) {
        const double *a = m.at(p[0]), *b = m.at(p[1]), *c = m.at(p[2]);
        auto turn = [](const double* u, const double* v, double x, double y) {
            return (v[0] - u[0]) * (y - u[1]) - (v[1] - u[1]) * (x - u[0]);
        };
        if (turn(a, b, 0.37, 0.41) < 0 || turn(b, c, 0.37, 0.41) < 0 || turn(c, a, 0.37, 0.41) < 0) continue;
        side = std::max({std::hypot(b[0] - a[0], b[1] - a[1]), std::hypot(c[0] - b[0], c[1] - b[1]),
                         std::hypot(a[0] - c[0], a[1] - c[1])});
    }
    EXPECT_LE(side, 0.01);
}

// FUZZDIST raises the domain's coordinate tolerance: a corner 1e-5 from
// another, a near miss under the default tolerance (a run without a window
// stops at the warning), is the same point under FUZZDIST = 1e-4, and the
// second square keeps its whole unit area; MERGEDIST and XMERGEDIST merge
// it too, YMERGEDIST (across the axis the points share) does not.
TEST(MeshSettings, FuzzdistMergesPointsWithinIt) {
    struct Case { const char* select; int exit_code; const char* says; };
    const Case cases[] = {
        {"", 5, "near-miss boundary proximity at (1, 1)"},
        {"FUZZDIST = 1e-4", 0, "area2="},
        // The merge distances lock the coordinates onto a grid of their size, axis by axis.
        {"MERGEDIST = 1e-4", 0, "area2="},
        {"XMERGEDIST = 1e-4", 0, "area2="},
        {"YMERGEDIST = 1e-4", 5, "near-miss boundary proximity at (1, 1)"},  // the points differ in x
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        e2e::sandbox box;
        box.write("fuzz.pde", std::string("TITLE 'fuzz'\nSELECT ") + c.select + R"(
    NGRID = 4
VARIABLES u
EQUATIONS div(grad(u)) + 1 = 0
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
    REGION 2 START(1, 0) VALUE(u) = 0 LINE TO (2, 0) TO (2, 1) TO (1.00001, 1) TO CLOSE
PLOTS
    SUMMARY REPORT(INTEGRAL(1, 2)) AS 'area2'
END
)");
        e2e::outcome o = box.run("fuzz.pde", 60);
        EXPECT_EQ(o.exit_code, c.exit_code) << o.output;
        EXPECT_NE(o.output.find(c.says), std::string::npos) << o.output;
        if (c.exit_code == 0) {
            EXPECT_NEAR(e2e::reported(o.output, "area2").value_or(0), 1.0, 1e-9);
        }
    }
}

// PRINT(GRID) writes the finished plane mesh to the debug file: the grid
// report of every node and cell, whose counts are the first grid's and whose
// cell areas add up to the L's area 3, and after it the tables of the
// boundary-condition tags and formulas; without it the debug file holds no
// report.
TEST(MeshSettings, TheGridPrintRequestWritesTheFinalMeshAndItsConditions) {
    const struct {
        const char* select;
        bool report;
    } cases[] = {{"", false}, {"    PRINT(GRID)\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.select);
        e2e::sandbox box;
        box.write("lshape.pde", lshape_script(std::string("    order = 2\n") + c.select));
        const e2e::outcome o = box.run("lshape.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const std::string text = box.read("lshape.dbg");
        const std::size_t report = text.find(" FINAL  GRID REPORT   tri6 (tri6)\n\n");
        const std::size_t tags = text.find("BOUNDARY CONDITION TAGS with associated BC INDEX");
        if (!c.report) {
            EXPECT_EQ(text.find("GRID REPORT"), std::string::npos);
            EXPECT_EQ(tags, std::string::npos);
            continue;
        }
        ASSERT_NE(report, std::string::npos) << text.substr(0, 2000);
        int nodes = 0, cells = 0, grid_nodes = -1, grid_cells = -1;
        ASSERT_EQ(std::sscanf(text.c_str() + report + 35, " %d NODES %d CELLS", &nodes, &cells), 2);
        const std::size_t grid = o.log.find("Grid 1: ");
        ASSERT_NE(grid, std::string::npos) << o.log;
        ASSERT_EQ(std::sscanf(o.log.c_str() + grid + 8, "%d nodes, %d cells", &grid_nodes, &grid_cells), 2);
        EXPECT_EQ(nodes, grid_nodes);
        EXPECT_EQ(cells, grid_cells);
        const std::size_t dead = text.find(" DEAD CELLS", report);
        ASSERT_NE(dead, std::string::npos);
        const std::size_t bar = text.find('|', dead);
        ASSERT_LT(bar, text.find('\n', dead));
        EXPECT_NEAR(std::atof(text.c_str() + bar + 1), 3.0, 1e-5);
        ASSERT_NE(tags, std::string::npos) << text.substr(report, 400);
        EXPECT_GT(tags, report);
        EXPECT_NE(text.find("BC INDEX 1 VAL(", tags), std::string::npos) << text.substr(tags, 400);
    }
}
