// The surface step of the layered build: the surface's mesh of the right
// area, titled by its name or number, the surface domain's bounds grown to
// the mesh, and the stop a domain-only or grid-debugging run makes on the
// title with its log line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh/layered/surfacegrid.h"
#include "tests/mesh/meshfixtures.h"
#include "tests/mesh/meshrefine.h"

namespace {

using refinetest::plane_run;
using refinetest::signed_area;

// The run's switches and what it was shown and asked.
struct surface_run : refinetest::test_run {
    bool only = false, grid = false;
    std::vector<std::string> shown, asked;
    bool domain_only() const override { return only; }
    bool debug_grid() const override { return grid; }
    void status_mesh(const compmesh&, const char* title) override { shown.emplace_back(title); }
    int pause_quit(const char* message) override {
        asked.emplace_back(message);
        return 0;
    }
};

TEST(SurfaceGrid, MeshesTheSurfaceAndStopsWhenAsked) {
    struct grid_case {
        const char* name;
        int surface;
        bool only, grid;
        const char* title;
        const char* line;  // the log line of a stop ("" none)
    };
    const grid_case cases[] = {
        {"top", 3, false, false, "Surface 'top' Mesh", ""},
        {"", 2, false, false, "Surface 2 Mesh", ""},
        {"", 2, true, false, "Surface 2 Mesh", "GRID_SURFACE Domainonly=1 db=0"},
        {"base", 1, false, true, "Surface 'base' Mesh", "GRID_SURFACE Domainonly=0 db=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fixtures::StreamCapture capture;
        plane_run p;
        p.h = 0.25;
        p.region({p.polygon({{0, 0}, {2, 0}, {2, 1}, {0, 1}})});
        p.prepare();
        surface_run run;
        run.only = c.only;
        run.grid = c.grid;
        p.mesh->pde = &run;
        p.d.sheetno = c.surface;
        if (*c.name) p.d.sheetname.copy(c.name);
        compmesh1::joint_nodes(*p.mesh);
        compmesh1::grid_edges(*p.mesh, c.surface);
        // Bounds that miss part of the plan: the mesh grows them back.
        p.d.bounds.box.max.x = 1;
        compmesh2::grid_surface(*p.mesh, c.surface);
        const compmesh& m = *p.mesh;
        double area = 0;
        for (int k = 1; k <= m.NCELLS; ++k)
            if (m.cell_live(k)) {
                EXPECT_GT(signed_area(m, k), 0);
                area += signed_area(m, k);
            }
        EXPECT_NEAR(area, 2.0, 1e-12);
        EXPECT_EQ(m.basis, meshbasis::tri3);  // a surface mesh has no midside nodes
        EXPECT_EQ(p.d.bounds.box.max.x, 2);
        EXPECT_EQ(p.d.bounds.box.min.z, 0);
        EXPECT_EQ(p.d.bounds.box.max.z, 0);
        ASSERT_EQ(run.shown.size(), 1u);
        EXPECT_EQ(run.shown[0], c.title);
        const std::string log = capture.log_text();
        if (*c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
            // The last question is the stop on the title (a grid-debugging
            // front asks after its growth as well).
            ASSERT_FALSE(run.asked.empty());
            EXPECT_EQ(run.asked.back(), c.title);
        } else {
            EXPECT_EQ(log.find("GRID_SURFACE"), std::string::npos) << log;
            EXPECT_TRUE(run.asked.empty());
        }
    }
}

}  // namespace
