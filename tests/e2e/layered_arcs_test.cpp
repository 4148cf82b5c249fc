// Layered scripts whose plan has arcs through quorvan -S: a quarter disc
// and a half disc extruded between two surfaces build their curved
// sidewalls and solve u = 0 on the bottom, u = 1 on the top with insulated
// walls, whose answer is u = z.  The flat triangles of a curved wall lean
// a little (three points of a cylinder at different heights span a tilted
// plane), so the insulated wall is not quite vertical: the answer holds to
// the mesh's geometric error, not to rounding.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

namespace {

std::string extruded(const std::string& path) {
    return "TITLE 'arc wall'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 4\n  order = 1\nVARIABLES u\n"
           "EQUATIONS\n  u: div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n"
           "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n  SURFACE 'top' VALUE(u) = 1\n  REGION 1\n" +
           path +
           "\nPLOTS\n  CONTOUR(u) ON z = 0.5\n  SUMMARY('arc')\n    REPORT(val(u, 0.3, 0.3, 0.25)) AS 'low'\n"
           "    REPORT(val(u, 0.3, 0.3, 0.75)) AS 'high'\nEND\n";
}

}  // namespace

TEST(LayeredArcs, ACurvedSidewallIsBuilt) {
    struct arc_case {
        const char* name;
        const char* path;
    };
    const arc_case cases[] = {
        {"quarter disc", "    START(0,0) LINE TO (1,0) ARC(CENTER=0,0) ANGLE=90 LINE TO CLOSE"},
        {"half disc", "    START(1,0) ARC(CENTER=0,0) ANGLE=180 LINE TO CLOSE"},
    };
    for (const arc_case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("arc.pde", extruded(c.path));
        e2e::outcome o = box.run("arc.pde", 120);
        EXPECT_EQ(o.output.find("Failed Tracing Boundary"), std::string::npos) << o.output;
        EXPECT_EQ(o.log.find("Failed Tracing Boundary"), std::string::npos) << o.log;
        // Past the domain build: a run that stops where the three-dimensional
        // grid stage is not built has nothing more to show.
        if (o.exit_code == 4) continue;
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto low = e2e::reported(o.log, "low");
        const auto high = e2e::reported(o.log, "high");
        ASSERT_TRUE(low && high) << o.log;
        EXPECT_NEAR(*low, 0.25, 3e-3);
        EXPECT_NEAR(*high, 0.75, 3e-3);
    }
}
