// Boundary integrals along a contact (a split boundary whose two sides are
// jump partners) and along a plain interface, against known answers: a
// path along the interface is as long as the path, and the flux over the
// right square's path is what the divergence theorem gives (zero over the
// right square alone; with both squares selected, the interface counts the
// mean of its two sides, the flux q that crosses it).
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

namespace {

// Two unit squares side by side, conductivity 1 and 3, temperature 0 at
// x = 0 and 1 at x = 2; their common side is `interface`.
std::string script(const std::string& interface) {
    return "TITLE 'boundary integrals'\n"
           "COORDINATES\n"
           "    cartesian2\n"
           "VARIABLES\n"
           "    temp\n"
           "DEFINITIONS\n"
           "    k = 1\n"
           "    R = 0.5\n"
           "EQUATIONS\n"
           "    temp: div(k*grad(temp)) = 0\n"
           "BOUNDARIES\n"
           "    REGION 'left'\n"
           "        START 'lp' (1, 0)\n"
           "        " + interface + " LINE TO (1, 1)\n"
           "        NATURAL(temp) = 0  LINE TO (0, 1)\n"
           "        VALUE(temp) = 0  LINE TO (0, 0)\n"
           "        NATURAL(temp) = 0  LINE TO CLOSE\n"
           "    REGION 'right'\n"
           "        k = 3\n"
           "        START 'rp' (1, 0)\n"
           "        NATURAL(temp) = 0  LINE TO (2, 0)\n"
           "        VALUE(temp) = 1  LINE TO (2, 1)\n"
           "        NATURAL(temp) = 0  LINE TO (1, 1)\n"
           "        " + interface + " LINE TO CLOSE\n"
           "PLOTS\n"
           "    SUMMARY('integrals')\n"
           "        REPORT(BINTEGRAL(1, 'rp')) AS 'length'\n"
           "        REPORT(BINTEGRAL(1, 'rp', 'left')) AS 'length from the left'\n"
           "        REPORT(BINTEGRAL(x, 'rp')) AS 'moment'\n"
           "        REPORT(BINTEGRAL(normal(k*grad(temp)), 'rp', 'right')) AS 'outflow'\n"
           "        REPORT(BINTEGRAL(normal(k*grad(temp)), 'rp')) AS 'mean flux'\n"
           "END\n";
}

}  // namespace

TEST(BoundaryIntegrals, AContactCountsOnceLikeAPlainInterface) {
    struct Case { const char* name; std::string interface; double q; };
    const Case cases[] = {
        {"plain interface", "NATURAL(temp) = 0", 1.0 / (1 + 1.0 / 3)},
        {"contact resistance 0.5", "CONTACT(temp) = JUMP(temp)/R", 1.0 / (1 + 0.5 + 1.0 / 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("bint.pde", script(c.interface));
        e2e::outcome o = box.run("bint.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        struct Value { const char* label; double want; double tol; };
        const Value values[] = {
            {"length", 4, 1e-9},               // the right square's four sides
            {"length from the left", 1, 1e-9},  // its side along the left square, met from there only
            {"moment", 1.5 + 2 + 1.5 + 1, 1e-9},
            {"outflow", 0, 1e-6},
            {"mean flux", c.q, 1e-4},
        };
        for (const auto& v : values) {
            SCOPED_TRACE(v.label);
            auto got = e2e::reported(o.output, v.label);
            ASSERT_TRUE(got.has_value()) << o.output;
            EXPECT_NEAR(*got, v.want, v.tol);
        }
    }
}
