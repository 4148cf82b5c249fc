// "DOMAIN" debugging of a layered script in a hidden run: the first debug
// picture of the layered build, the analysed bottom surface, pauses for the
// user, which a run without a window cannot ask, so the run stops there
// with exit code 5 and names the picture; without the switch the run goes
// on to the grid stage.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

namespace {

const char* const layered_script = R"(TITLE 'layers'
SELECT
    DEBUG(DOMAIN)
COORDINATES
    cartesian3
VARIABLES
    u
EQUATIONS
    u: div(grad(u)) = 0
EXTRUSION
    SURFACE 'base' z = 0
    LAYER 'rock'
    SURFACE 'cap' z = 1
BOUNDARIES
    REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
END
)";

TEST(LayeredDebugRun, DomainDebuggingStopsAtTheFirstSurfacePictureWithCode5) {
    e2e::sandbox box;
    box.write("layers.pde", layered_script);
    const e2e::outcome o = box.run("layers.pde", 60);
    EXPECT_EQ(o.exit_code, 5) << o.output;
    EXPECT_NE(o.output.find("No answer: the run stopped at a warning it cannot ask about without a window:\n"
                            "Surface 1 'base' Domain"),
              std::string::npos)
        << o.output;
    EXPECT_EQ(o.output.find("Layer 1"), std::string::npos) << o.output;
}

TEST(LayeredDebugRun, WithoutDomainDebuggingNoPictureStopsTheRun) {
    e2e::sandbox box;
    std::string text = layered_script;
    text.erase(text.find("SELECT"), std::string("SELECT\n    DEBUG(DOMAIN)\n").size());
    box.write("layers.pde", text);
    const e2e::outcome o = box.run("layers.pde", 60);
    EXPECT_EQ(o.output.find("Surface 1"), std::string::npos) << o.output;
    EXPECT_NE(o.exit_code, 5) << o.output;
}

}  // namespace
