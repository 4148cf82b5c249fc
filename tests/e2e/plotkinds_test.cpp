// The drawn plot kinds of a hidden run as a user finds them: one plot-file
// entry per CONTOUR, painted CONTOUR, SURFACE, VECTOR and GRID request,
// none of them an error frame, the contour's integral of a known function
// under its picture, and every exported EPS rendered by Ghostscript into an
// image that is not blank; plots of a solved variable's derivatives (the
// flux as arrows, a derivative's contours and its integral); surfaces seen
// from the viewpoints and view angles of their plots and of SELECT.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "e2e/e2e.h"
#include "e2e/plotwalk.h"

namespace {

const char* const script =
    "TITLE 'Drawn kinds'\n"
    "COORDINATES\n"
    "    cartesian2\n"
    "DEFINITIONS\n"
    "    g = (x - 1)^2 + (y - 0.5)^2\n"
    "BOUNDARIES\n"
    "    REGION 1\n"
    "        START(0, 0)\n"
    "        LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
    "PLOTS\n"
    "    CONTOUR(g) EPS\n"
    "    CONTOUR(g) PAINTED EPS\n"
    "    SURFACE(g) EPS\n"
    "    VECTOR(-(y - 0.5), x - 1) EPS\n"
    "    GRID(x + 0.1*y, y) EPS\n"
    "END\n";

// The pixels of a binary PPM (P6, maximum 255) that are not white; -1 when it is not one.
long coloured_pixels(const std::string& d) {
    std::istringstream in(d);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic;
    while (in >> std::ws && in.peek() == '#') {  // comment lines may follow the magic number
        std::string comment;
        std::getline(in, comment);
    }
    in >> w >> h >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || w < 1 || h < 1) return -1;
    std::string px((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    long n = 0;
    for (std::size_t k = 0; k + 2 < px.size(); k += 3)
        n += (unsigned char)px[k] != 255 || (unsigned char)px[k + 1] != 255 || (unsigned char)px[k + 2] != 255;
    return n;
}

}  // namespace

TEST(RunPlotKinds, ContoursSurfacesVectorsAndGridsAreDrawn) {
    e2e::sandbox box;
    box.write("kinds.pde", script);
    e2e::outcome o = box.run("kinds.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;

    plotwalk::file pf = plotwalk::walker((box.dir() / "kinds.pg6").string()).walk();
    ASSERT_EQ(pf.error, "");
    ASSERT_EQ(pf.groups.size(), 1u);
    const auto& entries = pf.groups[0].entries;
    ASSERT_EQ(entries.size(), 5u);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        SCOPED_TRACE(k + 1);
        for (const char* frame : {"ARITHMETIC ERROR", "EMPTY PLOT DOMAIN", "UNIMPLEMENTED PLOT FORM"})
            EXPECT_FALSE(plotwalk::has_text(entries[k], frame));
        EXPECT_TRUE(plotwalk::has_text(entries[k], "Drawn kinds"));
        EXPECT_GT(entries[k].records, 200);
    }
    // The integral of g over the 2 x 1 rectangle is 2/3 + 2/12 = 0.8333...
    bool integral = false;
    for (const std::string& t : entries[0].texts) {
        const auto at = t.find("Integral=");
        if (at == std::string::npos) continue;
        integral = true;
        EXPECT_NEAR(std::stod(t.substr(at + 9)), 5.0 / 6, 2e-3) << t;
    }
    EXPECT_TRUE(integral);

    if (std::system("gs --version > /dev/null 2>&1") != 0) {
        std::printf("Ghostscript (gs) is not installed: the EPS rendering is not checked\n");
        return;
    }
    for (int k = 1; k <= 5; ++k) {
        const std::string eps = "kinds_0" + std::to_string(k) + ".eps";
        SCOPED_TRACE(eps);
        ASSERT_TRUE(box.exists(eps));
        const std::string cmd = "cd '" + box.dir().string() + "' && gs -q -dBATCH -dNOPAUSE -dSAFER -dEPSCrop " +
                                "-sDEVICE=ppmraw -r40 -sOutputFile=gs.ppm " + eps + " > gs.log 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << box.read("gs.log");
        EXPECT_GT(coloured_pixels(box.read("gs.ppm")), 1000);
    }
}

namespace {

// u = 1 + 2x - y solves Laplace's equation with its own boundary values exactly.
const char* const solved =
    "TITLE 'Flux'\n"
    "COORDINATES\n"
    "    cartesian2\n"
    "VARIABLES\n"
    "    u\n"
    "EQUATIONS\n"
    "    u: div(grad(u)) = 0\n"
    "BOUNDARIES\n"
    "    REGION 1\n"
    "        START(0, 0)\n"
    "        VALUE(u) = 1 + 2*x - y\n"
    "        LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
    "PLOTS\n"
    "    VECTOR(-grad(u))\n"
    "    CONTOUR(dx(u))\n"
    "END\n";

}  // namespace

TEST(RunPlotKinds, DerivativesOfASolvedVariable) {
    e2e::sandbox box;
    box.write("flux.pde", solved);
    e2e::outcome o = box.run("flux.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    plotwalk::file pf = plotwalk::walker((box.dir() / "flux.pg6").string()).walk();
    ASSERT_EQ(pf.error, "");
    ASSERT_EQ(pf.groups.size(), 1u);
    const auto& entries = pf.groups[0].entries;
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        EXPECT_FALSE(plotwalk::has_text(e, "ARITHMETIC ERROR"));
        EXPECT_FALSE(plotwalk::has_text(e, "EMPTY PLOT DOMAIN"));
        EXPECT_GT(e.records, 200);
    }
    // dx(u) = 2 everywhere: its integral over the 2 x 1 rectangle is 4.
    bool integral = false;
    for (const std::string& t : entries[1].texts) {
        const auto at = t.find("Integral=");
        if (at == std::string::npos) continue;
        integral = true;
        EXPECT_NEAR(std::stod(t.substr(at + 9)), 4, 1e-6) << t;
    }
    EXPECT_TRUE(integral);
}

// GRID(f, g, h) draws the mesh lifted to the three functions as a 3-D
// picture (it was the "UNIMPLEMENTED PLOT FORM" frame).
TEST(RunPlotKinds, AGridOfThreeFunctionsIsDrawnIn3D) {
    e2e::sandbox box;
    box.write("lifted.pde",
              "TITLE 'Lifted grid'\n"
              "COORDINATES\n"
              "    cartesian2\n"
              "DEFINITIONS\n"
              "    g = (x - 1)^2 + (y - 0.5)^2\n"
              "BOUNDARIES\n"
              "    REGION 1\n"
              "        START(0, 0)\n"
              "        LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
              "PLOTS\n"
              "    GRID(x, y, g)\n"
              "END\n");
    e2e::outcome o = box.run("lifted.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    plotwalk::file pf = plotwalk::walker((box.dir() / "lifted.pg6").string()).walk();
    ASSERT_EQ(pf.error, "");
    ASSERT_EQ(pf.groups.size(), 1u);
    ASSERT_EQ(pf.groups[0].entries.size(), 1u);
    const auto& e = pf.groups[0].entries[0];
    for (const char* frame : {"ARITHMETIC ERROR", "EMPTY PLOT DOMAIN", "UNIMPLEMENTED PLOT FORM"})
        EXPECT_FALSE(plotwalk::has_text(e, frame));
    EXPECT_TRUE(plotwalk::has_text(e, "Lifted grid"));
    EXPECT_GT(e.records, 200);
}

TEST(RunPlotKinds, SurfacesAreSeenFromTheirViewpoints) {
    // The domain box is centred on (1, 0.5).  A surface states its eye in its
    // caption: the default view from azimuth 1.375 pi at 1.5 box units;
    // VIEWPOINT(-3, 2, 30) towards the eye's azimuth, rounded to pi / 128,
    // at the eye's own distance 4.272; VIEWANGLE(10, 60, 45) from azimuth 45
    // degrees.  A SELECT VIEWPOINT is the view of each plot without its own.
    struct Case {
        const char* select;
        const char* view;
        const char* caption;
    };
    const Case cases[] = {
        {"", "", "viewpoint( 0.43,-0.89, 30.)"},
        {"", "VIEWPOINT(-3, 2, 30)", "viewpoint(-2.99, 2.04, 30.)"},
        {"", "VIEWANGLE(10, 60, 45)", "viewpoint( 2.06, 1.56, 30.)"},
        {"VIEWPOINT(-3, 2, 30)", "", "viewpoint(-2.99, 2.04, 30.)"},
        {"VIEWPOINT(-3, 2, 30)", "VIEWANGLE(10, 60, 45)", "viewpoint( 2.06, 1.56, 30.)"},
    };
    std::string first;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.select) + " / " + c.view);
        e2e::sandbox box;
        box.write("view.pde", std::string("TITLE 'view'\nSELECT ngrid=6 ") + c.select +
                                  "\nCOORDINATES cartesian2\nDEFINITIONS g = x*(2 - x)*y\n"
                                  "BOUNDARIES REGION 1 START(0,0) LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
                                  "PLOTS SURFACE(g) " +
                                  c.view + " EPS\nEND\n");
        e2e::outcome o = box.run("view.pde", 60);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        plotwalk::file pf = plotwalk::walker((box.dir() / "view.pg6").string()).walk();
        ASSERT_EQ(pf.error, "");
        ASSERT_EQ(pf.groups.size(), 1u);
        ASSERT_EQ(pf.groups[0].entries.size(), 1u);
        EXPECT_TRUE(plotwalk::has_text(pf.groups[0].entries[0], c.caption));
        // The picture itself turns with the view; its texts hold the run's clock time.
        std::string eps = box.read("view_01.eps");
        ASSERT_FALSE(eps.empty());
        std::string lines;
        std::istringstream in(eps);
        for (std::string line; std::getline(in, line);)
            if (line.find(':') == std::string::npos) lines += line + "\n";
        if (first.empty()) {
            first = lines;
        } else {
            EXPECT_NE(lines, first);
        }
    }
}
