// FIT and SAVE of a run, through quorvan -S, against what they promise on
// the quadratic cells of the unit square: FIT is the L2 projection onto the
// mesh basis, so it keeps the integral of what it projects (the basis holds
// the constants) and reproduces a quadratic and a solved variable; SAVE
// takes the nodal values, so it too reproduces a quadratic, and integrates
// to within the interpolation error; a weight smooths the projection (a
// peak comes out lower) and a weight of 0 leaves it plain.  The time
// integrals and extrema of a heat run follow its known decay.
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

// The time integrals and extrema of a heat run, through quorvan -S, on the
// decay of the first mode of the unit square, u = exp(-2 pi^2 t) sin(pi x)
// sin(pi y): the centre value's time integral up to t = 0.1 is
// (1 - exp(-0.2 pi^2)) / (2 pi^2), its largest value 1 at t = 0 and its
// least exp(-0.2 pi^2) at the end; the heat's time integral is 4 / pi^2
// times the centre's; the nodal maximum at the end lies near the centre.
TEST(Fits, TimeIntegralsAndExtremaFollowTheDecay) {
    const double pi = 3.14159265358979323846, a = 2 * pi * pi, end = std::exp(-0.1 * a),
                 centre_integral = (1 - end) / a;
    e2e::sandbox box;
    box.write("decay.pde",
              "TITLE 'time fits'\nSELECT ngrid = 6  regrid = off  smoothinit = off  terrlim = 1e-5\nVARIABLES u\n"
              "INITIAL VALUES u = sin(pi*x)*sin(pi*y)\nEQUATIONS u: div(grad(u)) = dt(u)\n"
              "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
              "TIME 0 TO 0.1\nPLOTS FOR TIME = 0.1 SUMMARY('s')\n"
              "  REPORT(TIME_INTEGRAL(VAL(u, 0.5, 0.5))) AS 'centre time integral'\n"
              "  REPORT(TIME_MAX(VAL(u, 0.5, 0.5))) AS 'centre max'\n"
              "  REPORT(TIMEMAX_T(VAL(u, 0.5, 0.5))) AS 'time of the max'\n"
              "  REPORT(TIME_MIN(VAL(u, 0.5, 0.5))) AS 'centre min'\n"
              "  REPORT(TIMEMIN_T(VAL(u, 0.5, 0.5))) AS 'time of the min'\n"
              "  REPORT(TIME_INTEGRAL(INTEGRAL(u))) AS 'heat time integral'\n"
              "  REPORT(GLOBALMAX(u)) AS 'nodal max'\n"
              "  REPORT(GLOBALMAX_X(u)) AS 'nodal max x'\n"
              "  REPORT(GLOBALMAX_Y(u)) AS 'nodal max y'\nEND\n");
    const e2e::outcome o = box.run("decay.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    struct Value {
        const char* label;
        double want, tolerance;
    };
    const Value values[] = {
        {"centre time integral", centre_integral, 1e-3 * centre_integral},
        {"centre max", 1, 1e-3},
        {"time of the max", 0, 0},
        {"centre min", end, 2e-3 * end},
        {"time of the min", 0.1, 1e-12},
        {"heat time integral", 4 / (pi * pi) * centre_integral, 1e-3 * centre_integral},
        {"nodal max", end, 1e-2 * end},
        {"nodal max x", 0.5, 0.05},
        {"nodal max y", 0.5, 0.05},
    };
    for (const Value& v : values) {
        SCOPED_TRACE(v.label);
        const auto got = e2e::reported(o.output, v.label);
        ASSERT_TRUE(got.has_value()) << o.output;
        EXPECT_NEAR(*got, v.want, v.tolerance);
    }
}
