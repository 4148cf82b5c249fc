// Layered scripts whose plan has arcs through quorvan -S: a quarter disc
// and a half disc extruded between two surfaces build their curved
// sidewalls and run to the end.  Held at u = 0 on the bottom and free
// elsewhere, u'' = -1 gives u = z - z^2 / 2, whose integral is a third of
// the plan's area.  The quadratic cells on the curved wall follow it, so
// the volume is the plan's area to a part in 1e5 (the chords alone miss by
// half a percent).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "e2e/e2e.h"

namespace {

std::string extruded(const std::string& path) {
    return "TITLE 'arc wall'\nCOORDINATES cartesian3\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
           "EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  REGION 1\n" +
           path + "\nPLOTS\n  CONTOUR(u) ON z = 0.5\n  SUMMARY\n    REPORT(INTEGRAL(u)) AS 'integral'\n    REPORT(INTEGRAL(1)) AS 'volume'\nEND\n";
}

}  // namespace

TEST(LayeredArcs, ACurvedSidewallIsBuilt) {
    struct arc_case {
        const char* name;
        const char* path;
        double area;
    };
    const arc_case cases[] = {
        {"quarter disc", "    START(0,0) LINE TO (1,0) ARC(CENTER=0,0) ANGLE=90 LINE TO CLOSE", M_PI / 4},
        {"half disc", "    START(1,0) ARC(CENTER=0,0) ANGLE=180 LINE TO CLOSE", M_PI / 2},
    };
    for (const arc_case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("arc.pde", extruded(c.path));
        e2e::outcome o = box.run("arc.pde", 60);
        EXPECT_EQ(o.exit_code, 0) << o.output;
        const auto integral = e2e::reported(o.output, "integral");
        ASSERT_TRUE(integral.has_value()) << o.output;
        EXPECT_NEAR(*integral, c.area / 3, 1e-4 * c.area) << o.output;
        const auto volume = e2e::reported(o.output, "volume");
        ASSERT_TRUE(volume.has_value()) << o.output;
        EXPECT_NEAR(*volume, c.area, 1e-5 * c.area) << o.output;
        EXPECT_EQ(o.output.find("Failed Tracing Boundary"), std::string::npos) << o.output;
        EXPECT_EQ(o.log.find("Failed Tracing Boundary"), std::string::npos) << o.log;
    }
}
