// Layered scripts whose plan has arcs through quorvan -S: a quarter disc
// and a half disc extruded between two surfaces build their curved
// sidewalls and go on past the domain build.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

namespace {

std::string extruded(const std::string& path) {
    return "TITLE 'arc wall'\nCOORDINATES cartesian3\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
           "EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1\nBOUNDARIES\n  REGION 1\n" +
           path + "\nPLOTS\n  CONTOUR(u) ON z = 0.5\nEND\n";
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
        e2e::outcome o = box.run("arc.pde", 60);
        // Past the domain build: the run either has its grid or stops where
        // the three-dimensional grid stage is not built.
        EXPECT_TRUE(o.exit_code == 0 || o.exit_code == 4) << o.exit_code << "\n" << o.output;
        EXPECT_EQ(o.output.find("Failed Tracing Boundary"), std::string::npos) << o.output;
        EXPECT_EQ(o.log.find("Failed Tracing Boundary"), std::string::npos) << o.log;
    }
}
