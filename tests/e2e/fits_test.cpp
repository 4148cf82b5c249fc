// FIT and SAVE of a run, through quorvan -S, against what they promise on
// the quadratic cells of the unit square: FIT is the L2 projection onto the
// mesh basis, so it keeps the integral of what it projects (the basis holds
// the constants) and reproduces a quadratic and a solved variable; SAVE
// takes the nodal values, so it too reproduces a quadratic, and integrates
// to within the interpolation error; a weight smooths the projection (a
// peak comes out lower) and a weight of 0 leaves it plain.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "e2e/e2e.h"

TEST(Fits, ProjectionsAndNodalValuesKeepTheirPromises) {
    const double pi = 3.14159265358979323846;
    const std::string script =
        "TITLE 'fits'\nSELECT order = 2  errlim = 1e-4\nVARIABLES u\n"
        "DEFINITIONS\n  f = sin(pi*x)*sin(pi*y)\n  q = x^2 + x*y\n"
        "EQUATIONS u: div(grad(u)) + 2*pi^2*f = 0\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "PLOTS SUMMARY('s')\n"
        "  REPORT(INTEGRAL(FIT(f))) AS 'fit integral'\n"
        "  REPORT(VAL(FIT(q), 0.3, 0.6)) AS 'fit of q'\n"
        "  REPORT(VAL(SAVE(q), 0.3, 0.6)) AS 'save of q'\n"
        "  REPORT(SQRT(INTEGRAL((FIT(u) - u)^2))) AS 'fit of u off'\n"
        "  REPORT(INTEGRAL(SAVE(f))) AS 'save integral'\n"
        "  REPORT(VAL(FIT(f, 0), 0.5, 0.5) - VAL(FIT(f), 0.5, 0.5)) AS 'weight 0 off'\n"
        "  REPORT(VAL(FIT(f), 0.5, 0.5) - VAL(FIT(f, 0.01), 0.5, 0.5)) AS 'smoothing drop'\n"
        "END\n";
    e2e::sandbox box;
    box.write("fits.pde", script);
    const e2e::outcome o = box.run("fits.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    struct Value {
        const char* label;
        double want, tolerance;
    };
    const Value values[] = {
        {"fit integral", 4 / (pi * pi), 1e-6},
        {"fit of q", 0.27, 1e-9},
        {"save of q", 0.27, 1e-9},
        {"fit of u off", 0, 1e-8},
        {"save integral", 4 / (pi * pi), 1e-4},
        {"weight 0 off", 0, 1e-12},
        // Measured 0.0078: the weight lowers the peak, by a few per cent at most.
        {"smoothing drop", 0.0275, 0.0225},
    };
    for (const Value& v : values) {
        SCOPED_TRACE(v.label);
        const auto got = e2e::reported(o.output, v.label);
        ASSERT_TRUE(got.has_value()) << o.output;
        EXPECT_NEAR(*got, v.want, v.tolerance);
    }
}
