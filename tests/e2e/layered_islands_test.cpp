// Layered domains whose plan holds an island region inside another one, or
// a FEATURE line inside a region, meshed and solved through quorvan -S.
// The plan is (0,0)-(2,1) with a region (1.5,0)-(2,1) at its right end; the
// surfaces are z = 0, 1 and 3, so every region's volume is known in closed
// form, and u = x + 2y + 3z, held on the whole boundary, solves Laplace's
// equation: each basis order reproduces it to rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "e2e/e2e.h"
#include "e2e/vtkmesh.h"

namespace {

const char* const exact = "x + 2*y + 3*z";

// The script: the plan's regions, the extra block (an island or a feature),
// NGRID and ORDER.
std::string slab_script(const std::string& extra, const std::string& reports, int ngrid, int order) {
    return std::string("TITLE 'islands'\nSELECT ngrid=") + std::to_string(ngrid) + " order=" + std::to_string(order) +
           " regrid=off\nCOORDINATES cartesian3\nVARIABLES u\nDEFINITIONS\n  ex = " + exact +
           "\nEQUATIONS\n  u: div(grad(u)) = 0\n"
           "EXTRUSION\n  SURFACE 'bottom' z = 0\n  LAYER 'lower'\n  SURFACE 'middle' z = 1\n  LAYER 'upper'\n"
           "  SURFACE 'top' z = 3\n"
           "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = ex\n  SURFACE 'top' VALUE(u) = ex\n"
           "  REGION 'outer'\n    START(0,0) VALUE(u) = ex LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
           "  REGION 'right'\n    START(1.5,0) LINE TO (2,0) TO (2,1) TO (1.5,1) TO CLOSE\n" +
           extra +
           "PLOTS\n  SUMMARY\n"
           "    REPORT(INTEGRAL(1, 'outer')) AS 'outer'\n    REPORT(INTEGRAL(1, 'right')) AS 'right'\n"
           "    REPORT(INTEGRAL(1)) AS 'all'\n" +
           reports +
           "    REPORT(SQRT(INTEGRAL((u - ex)^2))) AS 'l2'\n"
           "    REPORT(VAL(u - ex, 0.7, 0.5, 2)) AS 'inside'\n"
           "    REPORT(VAL(u - ex, 0.75, 0.5, 1)) AS 'middle'\nEND\n";
}

double value(const e2e::outcome& o, const char* name) {
    const auto v = e2e::reported(o.output, name);
    EXPECT_TRUE(v.has_value()) << name << "\n" << o.output;
    return v ? *v : 1e300;
}

}  // namespace

// An island (0.5,0.25)-(1,0.75) in the outer region: every brick is meshed
// (the upper island brick is a tall column narrower than the cells), each
// region has its volume, and the linear solution is exact.
TEST(LayeredIslands, IslandSlabVolumesAndLinearSolution) {
    const std::string island =
        "  REGION 'island'\n    START(0.5,0.25) LINE TO (1,0.25) TO (1,0.75) TO (0.5,0.75) TO CLOSE\n";
    const std::string reports = "    REPORT(INTEGRAL(1, 'island')) AS 'island'\n";
    for (int ngrid : {4, 5, 6, 10})
        for (int order : {1, 2}) {
            SCOPED_TRACE("NGRID " + std::to_string(ngrid) + " ORDER " + std::to_string(order));
            e2e::sandbox box;
            box.write("island.pde", slab_script(island, reports, ngrid, order));
            const e2e::outcome o = box.run("island.pde", 120);
            ASSERT_EQ(o.exit_code, 0) << o.output;
            EXPECT_NEAR(value(o, "island"), 0.25 * 3, 1e-10);
            EXPECT_NEAR(value(o, "right"), 0.5 * 3, 1e-10);
            EXPECT_NEAR(value(o, "outer"), (2 - 0.5 - 0.25) * 3, 1e-10);
            EXPECT_NEAR(value(o, "all"), 6, 1e-10);
            EXPECT_LT(value(o, "l2"), 1e-10);
            EXPECT_LT(std::fabs(value(o, "inside")), 1e-10);
            EXPECT_LT(std::fabs(value(o, "middle")), 1e-10);
        }
}

// A FEATURE line inside the outer region becomes a vertical sheet through
// both layers that the cells on its two sides share: the grid stage builds
// the bricks around it, the volumes are unchanged by it and the linear
// solution stays exact.
TEST(LayeredIslands, FeatureSheetInsideARegion) {
    const std::string feature = "  FEATURE 'line'\n    START(0.3,0.2) LINE TO (1,0.8)\n";
    for (int ngrid : {4, 6, 10})
        for (int order : {1, 2}) {
            SCOPED_TRACE("NGRID " + std::to_string(ngrid) + " ORDER " + std::to_string(order));
            e2e::sandbox box;
            box.write("feature.pde", slab_script(feature, "", ngrid, order));
            const e2e::outcome o = box.run("feature.pde", 120);
            ASSERT_EQ(o.exit_code, 0) << o.output;
            EXPECT_NEAR(value(o, "right"), 0.5 * 3, 1e-10);
            EXPECT_NEAR(value(o, "outer"), 1.5 * 3, 1e-10);
            EXPECT_NEAR(value(o, "all"), 6, 1e-10);
            EXPECT_LT(value(o, "l2"), 1e-10);
            EXPECT_LT(std::fabs(value(o, "inside")), 1e-10);
            EXPECT_LT(std::fabs(value(o, "middle")), 1e-10);
        }
}

// The same sheet at every NGRID from 5 to 20: each meshes, the sheet's faces
// are faces of cells on both of its sides (their area is twice the sheet's)
// and no cell reaches across it.  The fans of the front's shell were split
// wrongly at the sheet's free ends: the surface round an end closed on
// itself before the walk had been down the sheet, and the walk could not
// round the sheet's free edge, so the copies made there let the front leak
// past the sheet's end (NGRID 7, 15 and 16 failed).
TEST(LayeredIslands, FeatureSheetMeshesAtEveryGridDensity) {
    const std::string feature = "  FEATURE 'line'\n    START(0.3,0.2) LINE TO (1,0.8)\n";
    // The sheet's plane, its unit normal in the plan and its extent.
    const double x0 = 0.3, y0 = 0.2, dx = 0.7, dy = 0.6, length = std::hypot(dx, dy);
    const double nx = dy / length, ny = -dx / length;
    for (int ngrid = 5; ngrid <= 20; ++ngrid) {
        SCOPED_TRACE("NGRID " + std::to_string(ngrid));
        std::string script = slab_script(feature, "", ngrid, 1);
        script.replace(script.find("PLOTS\n"), 6, "PLOTS\n  VTKLIN(u) FILE 'mesh.vtk'\n");
        e2e::sandbox box;
        box.write("feature.pde", script);
        const e2e::outcome o = box.run("feature.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output;
        EXPECT_NEAR(value(o, "all"), 6, 1e-10);
        EXPECT_LT(value(o, "l2"), 1e-10);
        ASSERT_TRUE(box.exists("mesh.vtk"));
        const e2e::vtk_mesh mesh(box.read("mesh.vtk"));
        ASSERT_FALSE(mesh.cells.empty());
        auto side = [&](const double* p) { return (p[0] - x0) * nx + (p[1] - y0) * ny; };
        auto along = [&](const double* p) { return ((p[0] - x0) * dx + (p[1] - y0) * dy) / (length * length); };
        const double eps = 1e-9;
        double sheet_area = 0;
        int across = 0;
        for (const auto& cell : mesh.cells) {
            ASSERT_EQ(cell.size(), 4u);
            // Where the cell's edges pass through the sheet's plane, inside its extent.
            for (int i = 0; i < 4; ++i)
                for (int j = i + 1; j < 4; ++j) {
                    const double *p = mesh.at(cell[std::size_t(i)]), *q = mesh.at(cell[std::size_t(j)]);
                    const double sp = side(p), sq = side(q);
                    if (!((sp > eps && sq < -eps) || (sp < -eps && sq > eps))) continue;
                    const double f = sp / (sp - sq);
                    double m[3];
                    for (int k = 0; k < 3; ++k) m[k] = p[k] + f * (q[k] - p[k]);
                    const double t = along(m);
                    if (t > 1e-6 && t < 1 - 1e-6) ++across;
                }
            // Faces lying in the sheet.
            for (int skip = 0; skip < 4; ++skip) {
                const double* v[3];
                int k = 0;
                for (int i = 0; i < 4; ++i)
                    if (i != skip) v[k++] = mesh.at(cell[std::size_t(i)]);
                bool in = true;
                for (const double* p : v) in = in && std::fabs(side(p)) < eps && along(p) > -eps && along(p) < 1 + eps;
                if (!in) continue;
                const double a[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
                const double b[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
                sheet_area += 0.5 * std::sqrt(std::pow(a[1] * b[2] - a[2] * b[1], 2) +
                                              std::pow(a[2] * b[0] - a[0] * b[2], 2) +
                                              std::pow(a[0] * b[1] - a[1] * b[0], 2));
            }
        }
        EXPECT_EQ(across, 0);
        EXPECT_NEAR(sheet_area, 2 * length * 3, 1e-6);
    }
}

// A feature sheet from wall to wall of the cube, finely spaced, makes the
// front pair and drop many faces: the pairing list was renumbered in place
// when the front compacted, leaving entries of the old numbering beyond the
// list's end that a later compaction read (a crash on every run).  The
// centre of -div(grad(u)) = 1 with u = 0 on the cube's faces is 0.0562128.
TEST(LayeredIslands, AFinelySpacedSheetAcrossTheCubeMeshesAndSolves) {
    const char* script =
        "TITLE 'sheet'\nCOORDINATES cartesian3\nVARIABLES u\nEQUATIONS div(grad(u)) + 1 = 0\n"
        "EXTRUSION z = 0, 1\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  SURFACE 2 VALUE(u) = 0\n"
        "  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "  FEATURE START(0.5,0) MESH_SPACING = 0.02 LINE TO (0.5,1)\n"
        "PLOTS\n  SUMMARY REPORT(VAL(u, 0.5, 0.5, 0.5)) AS 'center'\nEND\n";
    e2e::sandbox box;
    box.write("sheet.pde", script);
    const e2e::outcome o = box.run("sheet.pde", 240, "-T1");
    ASSERT_EQ(o.exit_code, 0) << o.output;
    EXPECT_NEAR(e2e::reported(o.output, "center").value_or(0), 0.0562128, 2e-4) << o.output;
}

// A LIMITED REGION is present only in the layers it names: the pond under
// (0.5,0.25)-(1,0.75) has the volume of its plan times its layer's
// thickness, and the region around it keeps the rest of the column.
TEST(LayeredIslands, ALimitedRegionHoldsOnlyTheLayerItNames) {
    struct Case { const char* layer; double thickness; };
    for (const Case& c : {Case{"'lower'", 1}, Case{"'upper'", 2}}) {
        SCOPED_TRACE(c.layer);
        const std::string pond = std::string("  LIMITED REGION 'pond' LAYER ") + c.layer +
                                 "\n    START(0.5,0.25) LINE TO (1,0.25) TO (1,0.75) TO (0.5,0.75) TO CLOSE\n";
        e2e::sandbox box;
        box.write("pond.pde", slab_script(pond, "    REPORT(INTEGRAL(1, 'pond')) AS 'pond'\n", 4, 1));
        const e2e::outcome o = box.run("pond.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output;
        EXPECT_NEAR(value(o, "pond"), 0.25 * c.thickness, 1e-10);
        EXPECT_NEAR(value(o, "outer"), 1.5 * 3 - 0.25 * c.thickness, 1e-10);
        EXPECT_NEAR(value(o, "all"), 6, 1e-10);
        EXPECT_LT(value(o, "l2"), 1e-10);
    }
}
