// ALIGN_MESH through quorvan -S: a region's mesh in one layer follows the
// layer below, so the upper surface copies the boundary nodes of the surface
// beneath it and lifts them onto itself.  The run needs the mesh of the
// surface below while it builds (it stopped with "No Mesh Of The Surface
// Below" when the run did not hand it over).  The layers' volumes have the
// closed forms 0.55 (under z = 0.5 + 0.1 x) and 0.5 (up to z = 1 + 0.2 x y).
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

TEST(LayeredAlign, AnAlignedLayerCopiesTheSurfaceBelow) {
    struct Case {
        int order;
        double tolerance;  // linear cells cut the bilinear top by chords
    };
    const Case cases[] = {{1, 2e-3}, {2, 1e-6}};
    for (const Case& c : cases) {
        SCOPED_TRACE("order " + std::to_string(c.order));
        const std::string script =
            "TITLE 'align'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 4\n  regrid = off\n  order = " +
            std::to_string(c.order) +
            "\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  SURFACE z = 0\n  LAYER 'low'\n"
            "  SURFACE z = 0.5 + 0.1*x\n  LAYER 'high'\n  SURFACE z = 1 + 0.2*x*y\nBOUNDARIES\n"
            "  SURFACE 1 VALUE(u) = 0\n  REGION 1\n    LAYER 'high' ALIGN_MESH\n"
            "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
            "PLOTS\n  SUMMARY('s')\n    REPORT(INTEGRAL(1, 'low')) AS 'low'\n"
            "    REPORT(INTEGRAL(1, 'high')) AS 'high'\nEND\n";
        e2e::sandbox box;
        box.write("align.pde", script);
        const e2e::outcome o = box.run("align.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto low = e2e::reported(o.log, "low"), high = e2e::reported(o.log, "high");
        ASSERT_TRUE(low && high) << o.log;
        EXPECT_NEAR(*low, 0.55, 1e-6);
        EXPECT_NEAR(*high, 0.5, c.tolerance);
    }
}
