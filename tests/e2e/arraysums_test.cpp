// ARRAY and MATRIX definitions that are sums of 200,000 terms, constant and
// position-dependent, in a run: each element has the sum's value and the run
// ends cleanly (its definition trees freed once).
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

namespace {

// B + B + ... (n terms), 300 to a line.
std::string long_sum(int n) {
    std::string s = "B";
    // Term 1 is the opening B, so k = 301, 601 and so on begin a new line with 300 terms.
    for (int k = 2; k <= n; ++k) s += (k % 300 == 1 ? "\n+B" : "+B");
    return s;
}

// The script has no variables or equations, so its run just evaluates the report; the 2 by 1
// rectangle contains the sampled point (1, 0.25).
std::string script(const std::string& b, const std::string& a, const std::string& report) {
    return "TITLE 'array sums'\n"
           "COORDINATES\n"
           "    cartesian2\n"
           "DEFINITIONS\n"
           "    B = " + b + "\n"
           "    A = " + a + "\n"
           "BOUNDARIES\n"
           "    REGION 1\n"
           "        START(0, 0)\n"
           "        LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n"
           "    SUMMARY('Values')\n"
           "        REPORT(" + report + ") AS 'value'\n"
           "END\n";
}

}  // namespace

TEST(ArraySums, LongSumsOfArraysAndMatricesRun) {
    const int n = 200000;
    const std::string sum = long_sum(n);
    struct Case { const char* name; std::string pde; double want; };
    // Each long sum is worth one term times n: 2*y at y = 0.25 is 0.5, so 200,000 terms give
    // 100,000. A[2, 1] is row 2, column 1. The short sum also adds a number to the array: 0.5 +
    // 0.5 + 1 = 2.
    const Case cases[] = {
        {"constant array", script("ARRAY(1, 2)", sum, "A[2]"), 2.0 * n},
        {"array of x and y", script("ARRAY(x, 2*y)", sum, "EVAL(A[2], 1, 0.25)"), 0.5 * n},
        {"constant matrix", script("MATRIX((1, 2), (3, 4))", sum, "A[2, 1]"), 3.0 * n},
        {"matrix of x and y", script("MATRIX((1, x), (3*y, 4))", sum, "EVAL(A[2, 1], 1, 0.25)"), 0.75 * n},
        {"short array of x and y", script("ARRAY(x, 2*y)", "B + B + 1", "EVAL(A[2], 1, 0.25)"), 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("sums.pde", c.pde);
        e2e::outcome o = box.run("sums.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output.substr(0, 3000);
        EXPECT_EQ(o.output.find("DESTRUCT"), std::string::npos) << o.output.substr(0, 3000);
        auto v = e2e::reported(o.output, "value");
        ASSERT_TRUE(v.has_value()) << o.output.substr(0, 3000);
        // The tolerance is relative: a value of 400,000 may be off by 4e-4, which leaves room for
        // rounding.
        EXPECT_NEAR(*v, c.want, 1e-9 * c.want);
    }
}
