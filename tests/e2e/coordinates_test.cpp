// The coordinate systems of a script solve the same physical problem:
// heat generated at the rate 1 in a body of radius 1 held at 0 on its
// outside, u'' + (k/r) u' + 1 = 0, whose solution is u = (1 - r^2)/(2(1 + k))
// with k = 0 for a slab, 1 for a cylinder and 2 for a sphere.  Each script
// runs hidden and reports u on the axis and at half the radius.
#include <gtest/gtest.h>

#include "e2e/e2e.h"

namespace {

struct body {
    const char* name;
    const char* coordinates;  // the COORDINATES line
    const char* domain;       // the REGION's path
    const char* axis;         // the point on the axis
    const char* half;         // a point at radius 1/2
    int k;                    // 0 slab, 1 cylinder, 2 sphere
};

const body bodies[] = {
    {"slab", "cartesian1('r')", "START(0) POINT NATURAL(u) = 0 LINE TO (1) POINT VALUE(u) = 0", "0", "0.5", 0},
    {"cylinder", "cylinder1('r')", "START(0) POINT NATURAL(u) = 0 LINE TO (1) POINT VALUE(u) = 0", "0", "0.5", 1},
    {"sphere", "sphere1('r')", "START(0) POINT NATURAL(u) = 0 LINE TO (1) POINT VALUE(u) = 0", "0", "0.5", 2},
    {"cylinder about y", "ycylinder('r', 'z')",
     "START(0, 0) NATURAL(u) = 0 LINE TO (1, 0) VALUE(u) = 0 LINE TO (1, 2) NATURAL(u) = 0 LINE TO (0, 2) TO CLOSE",
     "0, 1", "0.5, 1", 1},
    {"cylinder about x", "xcylinder('z', 'r')",
     "START(0, 0) NATURAL(u) = 0 LINE TO (2, 0) NATURAL(u) = 0 LINE TO (2, 1) VALUE(u) = 0 LINE TO (0, 1) "
     "NATURAL(u) = 0 LINE TO CLOSE",
     "1, 0", "1, 0.5", 1},
};

}  // namespace

TEST(Coordinates, EachSystemGivesItsBodysTemperature) {
    for (const body& b : bodies) {
        SCOPED_TRACE(b.name);
        e2e::sandbox box;
        box.write("body.pde", std::string("TITLE 'body'\nSELECT order = 2 errlim = 1e-5\nCOORDINATES ") + b.coordinates +
                                  "\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n    " +
                                  b.domain + "\nPLOTS\n  SUMMARY('body')\n    REPORT(VAL(u, " + b.axis +
                                  ")) AS 'axis'\n    REPORT(VAL(u, " + b.half + ")) AS 'half'\nEND\n");
        e2e::outcome o = box.run("body.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const double scale = 1.0 / (2 * (1 + b.k));
        std::optional<double> axis = e2e::reported(o.output, "axis"), half = e2e::reported(o.output, "half");
        ASSERT_TRUE(axis && half) << o.output;
        EXPECT_NEAR(*axis, scale, 1e-5);
        EXPECT_NEAR(*half, 0.75 * scale, 1e-5);
    }
}
