// The same script with the same thread count gives the same results: two
// runs of a contour example on four workers, a second apart (the program
// seeds its process-wide random numbers from the clock), write the same
// pictures and the same table, line for line, but for the time stamp.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/e2e.h"

namespace {

// The text without the lines that carry the run's date and time.
std::string without_stamps(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.find("12/") == std::string::npos && line.find(":") == std::string::npos) out += line + "\n";
        at = end + 1;
    }
    return out;
}

}  // namespace

TEST(Repeat, TwoRunsDrawTheSamePictures) {
    QV_E2E_NEEDS_PAINTING();
    e2e::sandbox box;
    box.copy_example("nonlinear.pde");
    std::string script = box.read("nonlinear.pde");
    std::size_t at = script.find("    CONTOUR(u) EPS");
    ASSERT_NE(at, std::string::npos);
    script.insert(at, "    TABLE(u) POINTS = (15, 15) FILE = 'values.tbl'\n");
    box.write("nonlinear.pde", script);
    std::string eps[2], table[2];
    for (int k = 0; k < 2; ++k) {
        if (k == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        e2e::outcome o = box.run("nonlinear.pde", 120, "-T4");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        eps[k] = without_stamps(box.read("nonlinear_01.eps"));
        table[k] = without_stamps(box.read("values.tbl"));
    }
    ASSERT_GT(eps[0].size(), 1000u);
    EXPECT_TRUE(eps[0] == eps[1]) << "the contour pictures of two runs differ";
    ASSERT_GT(table[0].size(), 100u);
    EXPECT_EQ(table[0], table[1]);
}
