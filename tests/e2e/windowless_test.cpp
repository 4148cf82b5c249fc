// What a build without the window (QV_WINDOW OFF, no Qt linked) tells its
// user, and what the full build does in the same places: a start without
// -S, and a script that asks for the bitmap exports.  The test runs in both
// builds and expects what the build it is part of does (QV_WINDOW_BUILD).
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e.h"

namespace {

const char* const script =
    "TITLE 'Bitmaps'\n"
    "COORDINATES\n"
    "    cartesian2\n"
    "DEFINITIONS\n"
    "    f = x + y\n"
    "BOUNDARIES\n"
    "    REGION 1\n"
    "        START(0, 0)\n"
    "        LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "PLOTS\n"
    "    CONTOUR(f) EPS PNG(200) PPM(200) XPM(200) BMP(200)\n"
    "END\n";

// Runs quorvan with the arguments as given (no -S added) and no display;
// the exit code, standard output and error in out.txt.
int start(const e2e::sandbox& box, const std::string& args) {
    std::string cmd = "cd '" + box.dir().string() + "' && HOME='" + (box.dir() / "home").string() +
                      "' DISPLAY= QT_QPA_PLATFORM=xcb timeout -s KILL " + std::to_string(int(time_limit::seconds(60))) +
                      " '" + QUORVAN_EXE + "' " + args + " > out.txt 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Without -S the script is for the window: a build without one says so
// and how to run the script instead; the full build finds no display.
// Either way nothing runs and the exit code is 1.
TEST(Windowless, AStartWithoutHiddenSwitch) {
    e2e::sandbox box;
    box.write("bitmaps.pde", script);
    for (const char* args : {"bitmaps.pde", ""}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(start(box, args), 1) << box.read("out.txt");
        const std::string expected =
            QV_WINDOW_BUILD ? "quorvan: the window cannot be shown (no display: DISPLAY is not set); quorvan -S"
                            : "quorvan: this build has no window; quorvan -S script.pde runs a script without it\n";
        EXPECT_NE(box.read("out.txt").find(expected), std::string::npos) << box.read("out.txt");
        EXPECT_FALSE(box.exists("bitmaps.log"));
    }
}

// A hidden run asking for every bitmap format: the full build writes them;
// a build without the painting library refuses each where the plot asks
// for it, writes the rest (the EPS, the plot file) and ends with exit code
// 6, that of outputs that could not be written.
TEST(Windowless, BitmapExportsAreRefusedWithoutThePaintingLibrary) {
    e2e::sandbox box;
    box.write("bitmaps.pde", script);
    e2e::outcome o = box.run("bitmaps.pde");
    EXPECT_TRUE(box.exists("bitmaps_01.eps")) << o.output;
    EXPECT_TRUE(box.exists("bitmaps.pg6")) << o.output;
    struct Case { const char* format; const char* file; };
    const Case cases[] = {
        {"PNG", "bitmaps_01.png"}, {"PPM", "bitmaps_01.ppm"}, {"XPM", "bitmaps_01.xpm"}, {"BMP", "bitmaps_01.bmp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string refusal = std::string("Can't export ") + c.format +
                                    ": Bitmap export is not available: this build has no painting library";
        if (QV_WINDOW_BUILD) {
            EXPECT_TRUE(box.exists(c.file)) << o.output;
            EXPECT_EQ(o.output.find(refusal), std::string::npos) << o.output;
        } else {
            EXPECT_FALSE(box.exists(c.file));
            EXPECT_NE(o.output.find(refusal), std::string::npos) << o.output;
        }
    }
    EXPECT_EQ(o.exit_code, QV_WINDOW_BUILD ? 0 : 6) << o.output << o.log;
}
