// Layered bricks whose bounding surfaces slope or curve, through quorvan -S:
// each run must mesh every brick and the volume of each layer must be its
// closed form.  The unit square under the top z = 1 + 3x meets its high
// wall in a wedge of 18 degrees along a whole edge, where the front's links
// once zipped on with ever longer cells and left the brick unclosed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

const std::string square = "START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";

std::string layered_script(int ngrid, const std::string& extrusion, const std::string& regions,
                           const std::string& reports) {
    return "TITLE 'wedge'\nCOORDINATES cartesian3\nSELECT\n  ngrid = " + std::to_string(ngrid) +
           "\n  regrid = off\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n" + extrusion +
           "BOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n" + regions + "PLOTS\n  SUMMARY('s')\n" + reports + "END\n";
}

}  // namespace

TEST(LayeredWedges, SteepAndCurvedLayersMeshWithTheirVolumes) {
    // Upper layer of the two-layer box: 4 + (1 - cos 3)/6 - 1.25.
    const double upper = 3 + (1 - std::cos(3.0)) / 6 - 0.25;
    struct Layer {
        const char* label;
        double volume;
    };
    struct Case {
        const char* name;
        int ngrid;
        std::string extrusion, regions;
        std::vector<Layer> layers;
        double tol;
    };
    const std::string reports2 =
        "    REPORT(INTEGRAL(1)) AS 'volume'\n    REPORT(INTEGRAL(1, 'low')) AS 'low'\n"
        "    REPORT(INTEGRAL(1, 'high')) AS 'high'\n";
    const Case cases[] = {
        {"steep top", 30, "  SURFACE z = 0\n  LAYER 'low'\n  SURFACE z = 1 + 3*x\n", "  REGION 1\n    " + square,
         {{"volume", 2.5}, {"low", 2.5}}, 1e-6},
        {"steep top, coarse", 20, "  SURFACE z = 0\n  LAYER 'low'\n  SURFACE z = 1 + 3*x\n", "  REGION 1\n    " + square,
         {{"volume", 2.5}, {"low", 2.5}}, 1e-6},
        {"steep top, fine", 40, "  SURFACE z = 0\n  LAYER 'low'\n  SURFACE z = 1 + 3*x\n", "  REGION 1\n    " + square,
         {{"volume", 2.5}, {"low", 2.5}}, 1e-6},
        // The curved surfaces are flat between their nodes: the volumes
        // converge on the closed forms.
        {"two curved layers", 8,
         "  SURFACE z = 0\n  LAYER 'low'\n  SURFACE z = 1 + x*y\n  LAYER 'high'\n  SURFACE z = 4 + 0.5*sin(3*x)\n",
         "  REGION 1\n    " + square + "  REGION 2\n    START(0.5,0) LINE TO (1,0) TO (1,1) TO (0.5,1) TO CLOSE\n",
         {{"volume", 1.25 + upper}, {"low", 1.25}, {"high", upper}}, 2e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reports = c.layers.size() == 3 ? reports2
                                                         : "    REPORT(INTEGRAL(1)) AS 'volume'\n"
                                                           "    REPORT(INTEGRAL(1, 'low')) AS 'low'\n";
        e2e::sandbox box;
        box.write("wedge.pde", layered_script(c.ngrid, c.extrusion, c.regions, reports));
        const e2e::outcome o = box.run("wedge.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        for (const Layer& l : c.layers) {
            SCOPED_TRACE(l.label);
            const auto v = e2e::reported(o.log, l.label);
            ASSERT_TRUE(v) << o.log;
            EXPECT_NEAR(*v, l.volume, c.tol);
        }
    }
}
