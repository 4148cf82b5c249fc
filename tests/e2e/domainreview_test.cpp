// "DOMAIN" debugging in a hidden run: the review pauses after each picture
// for the user to go on or edit, which a run without a window cannot ask,
// so the run stops at the first pause with exit code 5 and says where.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

namespace {

TEST(DomainReviewRun, AHiddenRunWithDomainDebuggingStopsAtTheFirstRegionWithCode5) {
    e2e::sandbox box;
    box.write("review.pde", R"(TITLE 'review'
SELECT
    DEBUG(DOMAIN)
VARIABLES
    u
EQUATIONS
    u: div(grad(u)) + 1 = 0
BOUNDARIES
    REGION 1 'left'
        START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
    REGION 2
        START(1,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE
PLOTS
    CONTOUR(u)
END
)");
    const e2e::outcome o = box.run("review.pde", 60);
    EXPECT_EQ(o.exit_code, 5) << o.output;
    EXPECT_NE(o.output.find("No answer: the run stopped at a warning it cannot ask about without a window:\nRegion 1\nleft"),
              std::string::npos)
        << o.output;
    EXPECT_EQ(o.output.find("Region 2"), std::string::npos) << o.output;
    // Stopped before the mesh: no grid was made.
    EXPECT_EQ(o.log.find("Grid 1:"), std::string::npos) << o.log;
}

}  // namespace
