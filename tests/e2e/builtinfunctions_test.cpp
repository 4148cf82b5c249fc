// The built-in special functions of the language as a script's SUMMARY
// prints them: Bessel functions of both kinds and of integer orders, the
// error functions, the gamma function and its upper incomplete form, the
// exponential integrals, each against the value the C++ library (or its
// closed form) gives; the number forms at their limits; and RANDOM, whose
// mean over the square is half its argument, which a second run repeats
// digit for digit and SELECT RANDOM_SEED starts anew.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "e2e/e2e.h"

namespace {

struct known_value {
    const char* label;
    const char* expression;
    double want;
};

const double e1_of_1 = 0.21938393439552027;  // E1(1)

const known_value values[] = {
    {"j0", "BESSJ(0, 2.5)", std::cyl_bessel_j(0.0, 2.5)},
    {"j1", "BESSJ(1, 0.7)", std::cyl_bessel_j(1.0, 0.7)},
    {"j3", "BESSJ(3, 4.2)", std::cyl_bessel_j(3.0, 4.2)},
    {"y0", "BESSY(0, 1.5)", std::cyl_neumann(0.0, 1.5)},
    {"y2", "BESSY(2, 3.1)", std::cyl_neumann(2.0, 3.1)},
    {"i0", "BESSI(0, 1.2)", std::cyl_bessel_i(0.0, 1.2)},
    {"i2", "BESSI(2, 2.6)", std::cyl_bessel_i(2.0, 2.6)},
    {"k1", "BESSK(1, 0.8)", std::cyl_bessel_k(1.0, 0.8)},
    {"k2", "BESSK(2, 1.9)", std::cyl_bessel_k(2.0, 1.9)},
    {"erf", "ERF(0.6)", std::erf(0.6)},
    {"erfc", "ERFC(1.3)", std::erfc(1.3)},
    {"gamma", "GAMMAF(4.5)", std::tgamma(4.5)},
    {"ug1", "GAMMAF(1, 0.7)", std::exp(-0.7)},                 // Gamma(1, x) = e^-x
    {"ug2", "GAMMAF(2, 1.5)", (1 + 1.5) * std::exp(-1.5)},     // Gamma(2, x) = (1 + x) e^-x
    {"ei", "EXPINT(1.4)", std::expint(1.4)},                       // Ei(x)
    {"e1", "EXPINT(1, 1)", e1_of_1},                               // E1(1)
    {"e2", "EXPINT(2, 1)", std::exp(-1.0) - e1_of_1},              // E2(x) = e^-x - x E1(x)
    // Number forms: a hexadecimal integer; an exponent above 299 reads as 299, one below -299 as 0.
    {"hex", "0x1F", 31},
    {"big", "1.5e400 / 1e299", 1},
    {"tiny", "2e-400", 0},
};

std::string script(const std::string& select = "") {
    std::string s =
        "TITLE 'special functions'\n" + select +
        "COORDINATES\n"
        "    cartesian2\n"
        "BOUNDARIES\n"
        "    REGION 1\n"
        "        START(0, 0)\n"
        "        LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "PLOTS\n"
        "    SUMMARY('Values')\n";
    for (const known_value& v : values)
        s += std::string("        REPORT(") + v.expression + ") AS '" + v.label + "'\n";
    s += "        REPORT(INTEGRAL(RANDOM(2))) AS 'mean'\n"
         "        REPORT(RANDOM(1)) AS 'draw'\n"
         "END\n";
    return s;
}

}  // namespace

TEST(BuiltInFunctions, EachGivesItsKnownValue) {
    e2e::sandbox box;
    box.write("functions.pde", script());
    const e2e::outcome o = box.run("functions.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    for (const known_value& v : values) {
        SCOPED_TRACE(v.expression);
        const auto got = e2e::reported(o.output, v.label);
        ASSERT_TRUE(got.has_value()) << o.output;
        EXPECT_NEAR(*got, v.want, 1e-5 * std::max(1.0, std::abs(v.want)));
    }
    // RANDOM(2) is uniform on [0, 2): its mean over the unit square is 1.
    const auto mean = e2e::reported(o.output, "mean");
    ASSERT_TRUE(mean.has_value()) << o.output;
    EXPECT_NEAR(*mean, 1.0, 0.1);
    const auto draw = e2e::reported(o.output, "draw");
    ASSERT_TRUE(draw.has_value()) << o.output;
    EXPECT_GE(*draw, 0.0);
    EXPECT_LT(*draw, 1.0);
    // The same script draws the same numbers again.
    const e2e::outcome again = box.run("functions.pde");
    ASSERT_EQ(again.exit_code, 0) << again.output;
    EXPECT_EQ(e2e::reported(again.output, "mean"), mean);
    EXPECT_EQ(e2e::reported(again.output, "draw"), draw);
    // RANDOM_SEED starts another sequence, the same on every run of the script,
    // in the SUMMARY as in the equations.
    box.write("seeded.pde", script("SELECT RANDOM_SEED = 5\n"));
    const e2e::outcome seeded = box.run("seeded.pde"), reseeded = box.run("seeded.pde");
    ASSERT_EQ(seeded.exit_code, 0) << seeded.output;
    const auto seeded_draw = e2e::reported(seeded.output, "draw");
    ASSERT_TRUE(seeded_draw.has_value()) << seeded.output;
    EXPECT_NE(*seeded_draw, *draw);
    EXPECT_NE(e2e::reported(seeded.output, "mean"), mean);
    EXPECT_NEAR(e2e::reported(seeded.output, "mean").value_or(0), 1.0, 0.1);
    EXPECT_EQ(e2e::reported(reseeded.output, "draw"), seeded_draw);
}
