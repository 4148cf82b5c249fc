// Plot and report expressions whose script text is longer than a text can
// hold (a sum of 40,000 terms over 80 lines, some 80,000 characters): the
// run reads them, computes the right values, and shows the beginning of the
// text ending in "..." as the label.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

// 1 + 1 + ... (n terms in all), 500 to a line.
std::string long_sum(int n) {
    std::string s = "1";
    for (int k = 2; k <= n; ++k) s += (k % 500 == 1 ? "\n+1" : "+1");
    return s;
}

std::string script(const std::string& plots) {
    return "TITLE 'long texts'\n"
           "COORDINATES\n"
           "    cartesian2\n"
           "BOUNDARIES\n"
           "    REGION 1\n"
           "        START(0, 0)\n"
           "        LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n" +
           plots + "END\n";
}

}  // namespace

TEST(LongTexts, ExpressionsLongerThanATextAreReadAndLabelledByTheirBeginning) {
    const std::string sum = long_sum(40000);
    ASSERT_GT(sum.size(), 70000u);
    e2e::sandbox box;
    box.write("long.pde", script("    SUMMARY('Values')\n        REPORT(" + sum + ")\n        REPORT(" + sum +
                                 ") AS 'named'\n    ELEVATION(" + sum +
                                 ") FROM (0, 0.5) TO (2, 0.5) INTEGRATE PRINT\n"
                                 "    ELEVATION(vector(" + sum + ", 2)) FROM (0, 0.5) TO (1, 0.5) INTEGRATE PRINT\n"));
    e2e::outcome o = box.run("long.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output.substr(0, 2000) << o.log.substr(0, 2000);
    // The unnamed report is labelled with the cut text; both have the sum's value.
    auto named = e2e::reported(o.output, "named");
    ASSERT_TRUE(named.has_value());
    EXPECT_DOUBLE_EQ(*named, 40000);
    auto cut = e2e::reported(o.output, "1+1...");
    ASSERT_TRUE(cut.has_value()) << o.output.substr(0, 300);
    EXPECT_DOUBLE_EQ(*cut, 40000);
    // The elevations integrate the sum over a path of length 2, and the
    // vector's components (the sum and 2) over a path of length 1.
    struct Case { const char* file; std::vector<double> want; };
    const Case cases[] = {{"long.p02", {80000}}, {"long.p03", {40000, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string printed = box.read(c.file);
        ASSERT_FALSE(printed.empty()) << o.log.substr(0, 2000);
        std::vector<double> got;
        for (std::size_t at = 0; (at = printed.find("Integral=", at)) != std::string::npos; at += 9)
            got.push_back(std::strtod(printed.c_str() + at + 9, nullptr));
        ASSERT_EQ(got.size(), c.want.size()) << printed.substr(0, 2000);
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.want[k], 1e-6 * c.want[k]);
    }
}
