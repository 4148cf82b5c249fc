// A layer pinched flat over part of its plan, through quorvan -S at each
// order.  The middle layer lies between z = 0.4 and the surface
// z = 0.4 + max(0, 0.4 (x - 0.5)), which meets it over region 1 (x < 0.5):
// its brick there is flat and gets no cells.  The layers' volumes have the
// closed forms 0.4, 0.05 and 0.55, which every order integrates exactly.
// The raised cells put their side nodes on the plan's interior edge at
// x = 0.5 (the wall between the two regions' bricks), so a side node pushed
// onto the wrong plan edge folds the cell it belongs to.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

TEST(LayeredPinch, APinchedLayerKeepsItsVolumeAtEachOrder) {
    struct Case {
        int order;
    };
    const Case cases[] = {{1}, {2}, {3}};
    for (const Case& c : cases) {
        SCOPED_TRACE("order " + std::to_string(c.order));
        const std::string script =
            "TITLE 'pinch'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 4\n  regrid = off\n  order = " +
            std::to_string(c.order) +
            "\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  SURFACE z = 0\n  LAYER 'low'\n"
            "  SURFACE z = 0.4\n  LAYER 'mid'\n  SURFACE z = 0.4 + max(0, 0.4*(x - 0.5))\n  LAYER 'high'\n"
            "  SURFACE z = 1\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n"
            "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
            "  REGION 2\n    START(0.5,0) LINE TO (1,0) TO (1,1) TO (0.5,1) TO CLOSE\n"
            "PLOTS\n  SUMMARY('s')\n    REPORT(INTEGRAL(1)) AS 'volume'\n    REPORT(INTEGRAL(1, 'low')) AS 'low'\n"
            "    REPORT(INTEGRAL(1, 'mid')) AS 'mid'\n    REPORT(INTEGRAL(1, 'high')) AS 'high'\nEND\n";
        e2e::sandbox box;
        box.write("pinch.pde", script);
        const e2e::outcome o = box.run("pinch.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const struct {
            const char* label;
            double volume;
        } layers[] = {{"volume", 1.0}, {"low", 0.4}, {"mid", 0.05}, {"high", 0.55}};
        for (const auto& l : layers) {
            SCOPED_TRACE(l.label);
            const auto v = e2e::reported(o.log, l.label);
            ASSERT_TRUE(v) << o.log;
            EXPECT_NEAR(*v, l.volume, 1e-6);
        }
    }
}
