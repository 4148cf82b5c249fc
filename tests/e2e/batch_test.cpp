// A BATCH list run hidden (quorvan -S list.pde): the scripts it names run one
// after the other, each with its own plot file, their logs follow one another
// in the list's log after its own start line, and the exit code is the worst
// of the runs'.  A name with no script beside the list is a script error at
// that name.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

namespace {

// u'' + s = 0 on the unit square held at 0: the centre value is s times 0.0736...
std::string square(const std::string& title, const std::string& source) {
    return "TITLE '" + title + "'\nSELECT ngrid = 4  regrid = off\nVARIABLES u\nEQUATIONS u: div(grad(u)) + " + source +
           " = 0\nBOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "PLOTS SUMMARY('" +
           title + "') REPORT(VAL(u, 0.5, 0.5)) AS '" + title + " centre'\nEND\n";
}

}  // namespace

TEST(BatchRun, TheListedScriptsRunInTurnIntoTheListsLog) {
    struct Case {
        const char* name;
        std::string second;  // the second listed script ("" none on disk)
        int exit_code;
    };
    const Case cases[] = {
        {"two good scripts", square("two", "2"), 0},
        {"a broken second script", square("two", ""), 2},
        {"a missing second script", "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("one.pde", square("one", "1"));
        if (!c.second.empty()) box.write("two.pde", c.second);
        box.write("list.pde", "BATCH 'one', 'two'\nDELAY = 0\nEND\n");
        const e2e::outcome o = box.run("list.pde", 120);
        EXPECT_EQ(o.exit_code, c.exit_code) << o.output << o.log;
        if (c.second.empty()) {
            EXPECT_NE(o.output.find("***** Line 1 Col"), std::string::npos) << o.output;
            EXPECT_NE(o.output.find("Missing File: two.pde"), std::string::npos) << o.output;
            EXPECT_FALSE(box.exists("one.pg6"));  // the list is refused before any run
            continue;
        }
        const std::size_t list = o.log.find("list.pde"), one = o.log.find("START "), first = o.log.find("one.pde"),
                          second = o.log.find("two.pde");
        ASSERT_NE(list, std::string::npos) << o.log;
        ASSERT_NE(first, std::string::npos) << o.log;
        ASSERT_NE(second, std::string::npos) << o.log;
        EXPECT_LT(one, list);
        EXPECT_LT(list, first);
        EXPECT_LT(first, second);
        // The first run's answer comes before the second run starts, and each run has its plot file.
        const auto centre = e2e::reported(o.log.substr(0, second), "one centre");
        ASSERT_TRUE(centre.has_value()) << o.log;
        EXPECT_NEAR(*centre, 0.0737, 5e-4);
        EXPECT_TRUE(box.exists("one.pg6"));
        if (c.exit_code == 0) {
            EXPECT_NEAR(e2e::reported(o.log, "two centre").value_or(0), 2 * *centre, 1e-9) << o.log;
            EXPECT_TRUE(box.exists("two.pg6"));
        } else {
            EXPECT_NE(o.log.find("***** Line 4 Col", second), std::string::npos) << o.log;
        }
    }
}
