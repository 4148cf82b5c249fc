// The cell error function ERROR in a steady run as a user finds it: after
// the solve it holds the errors the driver measured on the final mesh (the
// largest cell error logged on the GRID line), not zero.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

namespace {

std::string script(int order) {
    return "TITLE 'Error function'\n"
           "SELECT\n"
           "    order = " + std::to_string(order) + "\n"
           "    regrid = off\n"
           "COORDINATES\n"
           "    cartesian2\n"
           "VARIABLES\n"
           "    u\n"
           "EQUATIONS\n"
           "    u: div(grad(u)) + 2 = 0\n"
           "BOUNDARIES\n"
           "    REGION 1\n"
           "        START(0, 0)\n"
           "        VALUE(u) = 0 LINE TO (1, 0)\n"
           "        NATURAL(u) = 0 LINE TO (1, 1)\n"
           "        VALUE(u) = 0 LINE TO (0, 1)\n"
           "        NATURAL(u) = 0 LINE TO CLOSE\n"
           "PLOTS\n"
           "    SUMMARY('errors')\n"
           "        REPORT(GLOBALMAX(error)) AS 'largest cell error'\n"
           "END\n";
}

TEST(ErrorFunction, TheLargestCellErrorOfASteadyRunIsTheOneItsGridLineLogs) {
    // u = x (1 - x): linear cells leave an error, quadratic ones hold it exactly.
    for (int order : {1, 2}) {
        SCOPED_TRACE(order);
        e2e::sandbox box;
        box.write("err.pde", script(order));
        e2e::outcome o = box.run("err.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto logged = e2e::reported(o.log, "MAX ERR");
        const auto sampled = e2e::reported(o.output, "largest cell error");
        ASSERT_TRUE(logged.has_value()) << o.log;
        ASSERT_TRUE(sampled.has_value()) << o.output;
        // The logged value has four digits; GLOBALMAX samples each cell at some of its points.
        EXPECT_LE(*sampled, *logged * 1.001 + 1e-12) << o.log << o.output;
        if (order == 1) {
            EXPECT_GT(*logged, 1e-4) << o.log;
            EXPECT_GE(*sampled, 0.5 * *logged) << o.log << o.output;
        } else {
            EXPECT_LT(*sampled, 1e-6) << o.log << o.output;
        }
    }
}

TEST(ErrorFunction, TimeAndEigenvalueRunsReadTheirCellErrors) {
    // The same problem in time (u' = u'' + 2 from u = 0, to t = 2: close to
    // x (1 - x)) and as eigenvalues (modes of u'' + lambda u = 0) on linear
    // cells: ERROR holds the errors the driver measured last, not zero.
    const std::string head = "TITLE 'Error function'\nSELECT\n    order = 1\n    regrid = off\n";
    const std::string tail =
        "BOUNDARIES\n    REGION 1\n        START(0, 0)\n        VALUE(u) = 0 LINE TO (1, 0)\n"
        "        NATURAL(u) = 0 LINE TO (1, 1)\n        VALUE(u) = 0 LINE TO (0, 1)\n"
        "        NATURAL(u) = 0 LINE TO CLOSE\n";
    const std::string scripts[] = {
        head + "COORDINATES\n    cartesian2\nVARIABLES\n    u(threshold = 0.01)\nEQUATIONS\n"
               "    u: div(grad(u)) + 2 = dt(u)\n" + tail +
               "TIME 0 TO 2\nPLOTS\n    FOR TIME = 2\n    SUMMARY('errors')\n"
               "        REPORT(GLOBALMAX(error)) AS 'largest cell error'\nEND\n",
        "TITLE 'Error function'\nSELECT\n    order = 1\n    regrid = off\n    modes = 2\n"
        "COORDINATES\n    cartesian2\nVARIABLES\n    u\nEQUATIONS\n    u: div(grad(u)) + lambda*u = 0\n" + tail +
            "PLOTS\n    SUMMARY('errors')\n        REPORT(GLOBALMAX(error)) AS 'largest cell error'\nEND\n",
    };
    for (const std::string& s : scripts) {
        SCOPED_TRACE(s.substr(0, 120));
        e2e::sandbox box;
        box.write("err.pde", s);
        e2e::outcome o = box.run("err.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto sampled = e2e::reported(o.output, "largest cell error");
        ASSERT_TRUE(sampled.has_value()) << o.output;
        EXPECT_GT(*sampled, 1e-6) << o.log << o.output;
    }
}

}  // namespace
