// What a hidden run (-S) refuses because only the window does it: a stored
// plot file is shown by the window's viewer, a DXF drawing is imported by
// the window's File menu.  Each is refused with exit code 1 and says on
// standard error where it is done; the usage text names no part of the
// program as missing.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

namespace {

// How the program ended, with its standard output and standard error apart.
// A run of quorvan with the arguments, its two streams apart.
e2e::separate_outcome run_apart(const e2e::sandbox& box, const std::string& args) {
    return e2e::run_separately(box, args);
}

}  // namespace

TEST(HiddenRequests, APlotFileOrADrawingIsAWindowJob) {
    e2e::sandbox box;
    box.copy_example("heat.pde");
    // A build without the painting library refuses the example's pictures (exit 6), not its plot file.
    ASSERT_EQ(box.run("heat.pde", 60).exit_code, QV_WINDOW_BUILD ? 0 : 6);
    ASSERT_TRUE(box.exists("heat.pg6"));
    box.write("square.dxf", "  0\nSECTION\n  2\nENTITIES\n  0\nENDSEC\n  0\nEOF\n");
    struct Case {
        const char* args;
        const char* says;  // on standard error
    };
    const Case cases[] = {
        {"-S -V heat.pg6", "heat.pg6: a plot file is shown in the window: quorvan -V heat.pg6"},
        {"-S -V heat", "heat.pg6: a plot file is shown in the window: quorvan -V heat.pg6"},
        {"-S heat.pg6", "a plot file is shown in the window"},  // the name alone asks for the viewer
        {"-S -D square.dxf", "square.dxf: a drawing is imported in the window: quorvan -D square.dxf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        e2e::separate_outcome e = run_apart(box, c.args);
        EXPECT_EQ(e.exit_code, 1) << e.output << e.error;
        EXPECT_NE(e.error.find(c.says), std::string::npos) << e.error;
        EXPECT_EQ((e.output + e.error).find("not built"), std::string::npos) << e.output << e.error;
    }
    // Nothing was made of the refused files.
    EXPECT_FALSE(box.exists("square.pde"));
    // The usage text lists no exit code for a missing part.
    e2e::separate_outcome usage = run_apart(box, "--help");
    EXPECT_EQ(usage.exit_code, 0);
    EXPECT_NE(usage.output.find("Exit codes:"), std::string::npos) << usage.output;
    EXPECT_NE(usage.output.find("refused request"), std::string::npos) << usage.output;
    EXPECT_EQ(usage.output.find("not built"), std::string::npos) << usage.output;
}
