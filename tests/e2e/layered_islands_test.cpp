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
