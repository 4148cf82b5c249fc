// What the program says of itself and of the time: "quorvan --version"
// prints the product, its version with the platform tag and the build's
// time and date; a run log starts with the same line, dates its START and
// END lines (time, then month/day/two-digit year, today's date) and stamps
// each event with the elapsed wall-clock time since the start.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "e2e/e2e.h"

TEST(ProgramIdentity, TheVersionAndTheRunLogCarryTheBuildAndTheClock) {
    e2e::sandbox box;
    const e2e::separate_outcome v = e2e::run_separately(box, "--version");
    ASSERT_EQ(v.exit_code, 0) << v.output << v.error;
    const std::regex version_line(
        R"(Quorvan Version 6\.32/L32  \d\d:\d\d:\d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ \d]\d \d{4})");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(v.output, m, version_line)) << v.output;
    const std::string version = m.str();

    box.write("t.pde",
              "TITLE 'identity'\nVARIABLES u\nEQUATIONS u: div(grad(u)) + 4 = 0\n"
              "BOUNDARIES REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
              "PLOTS SUMMARY REPORT(EVAL(u, 0.5, 0.5)) AS 'centre'\nEND\n");
    const std::time_t now = std::time(nullptr);
    const e2e::outcome o = box.run("t.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output;
    EXPECT_EQ(o.log.substr(0, version.size()), version) << o.log;
    std::tm day{};
    localtime_r(&now, &day);
    char date[32];
    std::snprintf(date, sizeof date, "%d/%d/%02d", day.tm_mon + 1, day.tm_mday, day.tm_year + 1900 - 2000);
    const std::regex start("\nSTART " + std::regex_replace((box.dir() / "t.pde").string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                           R"(  \d\d:\d\d:\d\d (\d+/\d+/\d\d)\n)");
    ASSERT_TRUE(std::regex_search(o.log, m, start)) << o.log;
    EXPECT_EQ(m[1].str(), date) << o.log;  // a run just after midnight may see the next day: rare
    const std::regex end(R"(\n \+\d\d:\d\d:\d\d\| END \d\d:\d\d:\d\d (\d+/\d+/\d\d)\n)");
    ASSERT_TRUE(std::regex_search(o.log, m, end)) << o.log;
    EXPECT_EQ(m[1].str(), date);
    // Every event's stamp is its elapsed time since the start: a short run's are all under a minute.
    int stamps = 0;
    const std::regex stamp(R"( \+\d\d:\d\d:\d\d\| .*)"), early(R"( \+00:00:[0-5]\d\| .*)");
    std::size_t at = 0;
    for (std::size_t nl; (nl = o.log.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = o.log.substr(at, nl - at);
        if (!std::regex_match(line, stamp)) continue;
        ++stamps;
        EXPECT_TRUE(std::regex_match(line, early)) << line;
    }
    EXPECT_GE(stamps, 5) << o.log;
}
