// SELECT settings that stand for others, through quorvan -S: the named
// orders CUBIC and QUADRATIC give the mesh of ORDER 3 and 2 (the same first
// grid line), and THREADS is capped at eight workers.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

namespace {

// The unit square with a source, on a fixed coarse mesh, with the settings.
std::string square(const std::string& select) {
    return "TITLE 'settings'\nSELECT ngrid = 4  regrid = off  " + select +
           "\nVARIABLES u\nEQUATIONS u: div(grad(u)) + 1 = 0\n"
           "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
}

// The run log's first grid line from "Nodes=" to the end of the line ("" none).
std::string first_grid(const std::string& log) {
    const std::size_t at = log.find("GRID 1 Nodes=");
    if (at == std::string::npos) return "";
    const std::size_t from = at + 7, end = log.find(" MEM=", from);
    return log.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

e2e::outcome run(const std::string& select) {
    e2e::sandbox box;
    box.write("settings.pde", square(select));
    return box.run("settings.pde", 60);
}

}  // namespace

TEST(RunSettings, NamedOrdersAndTheThreadCapActAsTheirValues) {
    struct Case {
        const char* setting;
        const char* same_as;   // the setting it stands for ("" none)
        const char* log_line;  // a line its run log holds ("" none)
    };
    const Case cases[] = {
        {"cubic", "order = 3", ""},
        {"quadratic", "order = 2", ""},
        {"threads = 16", "", "Using 8 Thread(s)"},
        {"threads = 3", "", "Using 3 Thread(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const e2e::outcome o = run(c.setting);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const std::string grid = first_grid(o.log);
        ASSERT_NE(grid, "") << o.log;
        if (*c.same_as) {
            const e2e::outcome same = run(c.same_as);
            ASSERT_EQ(same.exit_code, 0) << same.output << same.log;
            EXPECT_EQ(grid, first_grid(same.log)) << o.log << same.log;
            // The three orders are told apart by their node counts.
            EXPECT_NE(grid, first_grid(run(std::string(c.same_as) == "order = 2" ? "order = 1" : "order = 2").log));
        }
        if (*c.log_line) {
            EXPECT_NE(o.log.find(c.log_line), std::string::npos) << o.log;
        }
    }
}
