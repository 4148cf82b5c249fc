// Point values of a run: VAL in the equations (located at every Newton step
// and on every refined grid), in a SUMMARY and along an elevation give the
// values of the exact solution u = sin(pi x) sin(pi y) on the last grid of a
// regridded run.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "e2e/e2e.h"

TEST(FitPoints, ValuesAtPointsHoldOnEveryGrid) {
    struct Case {
        const char* name;
        const char* source;  // the source term of div(grad(u)) + source = 0
    };
    const Case cases[] = {
        {"plain source", "2 * pi^2 * sin(pi * x) * sin(pi * y)"},
        // The same source written through a definition that reads a point value on the
        // boundary (0 there): the run locates points while it assembles.
        {"source reading a point", "2 * pi^2 * sin(pi * x) * sin(pi * y) * (1 + VAL(u, 0, 0.5))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("points.pde",
                  std::string("TITLE 'points'\nCOORDINATES cartesian2\nVARIABLES u\nSELECT errlim = 1e-5 GRIDLIMIT 3\n"
                              "EQUATIONS u: div(grad(u)) + ") +
                      c.source +
                      " = 0\n"
                      "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                      "PLOTS ELEVATION(u) FROM (0, 0.5) TO (1, 0.5)\n"
                      "    SUMMARY('s')\n"
                      "    REPORT(VAL(u, 0.3, 0.7)) AS 'at point'\n"
                      "    REPORT(VAL(u, 0.5, 0.5)) AS 'at centre'\n"
                      "    REPORT(INTEGRAL(u)) AS 'integral'\n"
                      "END\n");
        e2e::outcome o = box.run("points.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const std::string text = o.log + o.output;
        auto at = e2e::reported(text, "at point"), centre = e2e::reported(text, "at centre"),
             whole = e2e::reported(text, "integral");
        ASSERT_TRUE(at && centre && whole) << text;
        const double s3 = std::sin(0.3 * M_PI), s7 = std::sin(0.7 * M_PI);
        EXPECT_NEAR(*at, s3 * s7, 1e-3);
        EXPECT_NEAR(*centre, 1.0, 1e-3);
        EXPECT_NEAR(*whole, 4 / (M_PI * M_PI), 1e-3);
        // The run refined its grid: the point values are those of a later mesh.
        EXPECT_NE(o.log.find("GRID 2 "), std::string::npos) << o.log;
    }
}
