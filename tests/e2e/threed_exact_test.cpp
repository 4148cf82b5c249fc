// A polynomial of the basis's degree is reproduced exactly in a cube through
// quorvan -S: held at its values on every face, div(grad(u)) = lap(ex) gives
// u = ex to rounding at ORDER 1 (linear), 2 (quadratic) and 3 (cubic).  The
// nodes of every face carry the condition, the face centres of cubic cells
// included.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

TEST(ThreeDExact, EachOrderReproducesItsPolynomials) {
    struct order_case {
        int order;
        const char* exact;      // a polynomial of that degree
        const char* laplacian;  // its Laplacian
    };
    const order_case cases[] = {
        {1, "1 + x + 2*y + 3*z", "0"},
        {2, "x*y + z^2 - 0.5*x^2 + y*z", "1"},
        {3, "x^2*y + z^3 - x*y*z + 2*y^3 - x", "2*y + 6*z + 12*y"},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE("ORDER " + std::to_string(c.order));
        const std::string script =
            "TITLE 'exact'\nSELECT order=" + std::to_string(c.order) + " regrid=off ngrid=3\n"
            "COORDINATES cartesian3\nVARIABLES u\nDEFINITIONS\n  ex = " + c.exact + "\n"
            "EQUATIONS\n  u: div(grad(u)) = " + c.laplacian + "\n"
            "EXTRUSION\n  z = 0, 0.6, 1\nBOUNDARIES\n  SURFACE 1 VALUE(u) = ex\n  SURFACE 3 VALUE(u) = ex\n"
            "  REGION 1\n    START(0,0) VALUE(u) = ex LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
            "PLOTS\n  SUMMARY\n    REPORT(SQRT(INTEGRAL((u - ex)^2))) AS 'l2'\n"
            "    REPORT(VAL(u - ex, 0.31, 0.52, 0.77)) AS 'point'\nEND\n";
        e2e::sandbox box;
        box.write("exact.pde", script);
        const e2e::outcome o = box.run("exact.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output;
        const auto l2 = e2e::reported(o.output, "l2"), point = e2e::reported(o.output, "point");
        ASSERT_TRUE(l2 && point) << o.output;
        EXPECT_LT(*l2, 1e-9) << o.output;
        EXPECT_LT(std::abs(*point), 1e-9) << o.output;
    }
}
