// Include files as a user splits a script: "#INCLUDE 'name'" reads the named
// file in place, looked for beside the script; an included file may include
// another, and one file may be included twice (each time read from its
// start); a missing file, or a file that includes itself, is a script
// error at the directive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/e2e.h"

namespace {

std::string script(const std::string& first_include) {
    return "TITLE 'includes'\n"
           "VARIABLES u\n"
           "DEFINITIONS\n"
           "#INCLUDE '" + first_include + "'\n"
           "  a =\n"
           "#INCLUDE 'ten.inc'\n"
           "  b = 1 +\n"
           "#INCLUDE 'ten.inc'\n"
           "EQUATIONS\n"
           "    u: div(grad(u)) + s = 0\n"
           "BOUNDARIES\n"
           "    REGION 1\n"
           "        START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n"
           "    SUMMARY REPORT(k) AS 'k' REPORT(s) AS 's' REPORT(a) AS 'a' REPORT(b) AS 'b'\n"
           "END\n";
}

}  // namespace

TEST(IncludeFiles, NestedAndRepeatedIncludesReadInPlaceAndBadOnesArePositioned) {
    e2e::sandbox box;
    std::filesystem::create_directories(box.dir() / "job");
    // The script and its files in a folder of their own; the run starts one folder up.
    box.write("job/main.pde", script("defs.inc"));
    box.write("job/defs.inc", "  k = 3\n#INCLUDE 'more.inc'\n");
    box.write("job/more.inc", "  s = 2*k\n");
    box.write("job/ten.inc", "10\n");
    const e2e::outcome o = box.run("job/main.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output;
    struct Value { const char* label; double want; };
    for (const Value& v : {Value{"k", 3}, Value{"s", 6}, Value{"a", 10}, Value{"b", 11}}) {
        SCOPED_TRACE(v.label);
        const auto got = e2e::reported(o.output, v.label);
        ASSERT_TRUE(got.has_value()) << o.output;
        EXPECT_EQ(*got, v.want);
    }

    struct Broken { const char* include; const char* where; const char* message; };
    const Broken cases[] = {
        {"none.inc", "Line 4 Col", "Missing Include File none.inc"},
        {"self.inc", "Line 1 Col", "Include file includes itself"},
    };
    box.write("job/self.inc", "#INCLUDE 'self.inc'\n");
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.include);
        box.write("job/broken.pde", script(c.include));
        const e2e::outcome b = box.run("job/broken.pde");
        EXPECT_EQ(b.exit_code, 2) << b.output;
        EXPECT_NE(b.output.find(c.where), std::string::npos) << b.output;
        EXPECT_NE(b.output.find(c.message), std::string::npos) << b.output;
    }
}
