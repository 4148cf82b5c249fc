// A hidden run's plots as a user finds them: the summary values on
// standard output and in the run log, the plot file walked by an
// independent reader (one group, one entry per picture), the exported EPS
// rendered by Ghostscript into a non-blank image, the PNG at its asked
// size, the PPM with the picture's pixels (in the colours of each colour
// scheme), and the TABLE export holding f on its grid.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

#include "e2e/e2e.h"
#include "e2e/plotwalk.h"

namespace {

const char* const script =
    "TITLE 'Plots of definitions'\n"
    "COORDINATES\n"
    "    cartesian2\n"
    "DEFINITIONS\n"
    "    f = 1 + 2*x - y\n"
    "BOUNDARIES\n"
    "    REGION 1\n"
    "        START(0, 0)\n"
    "        LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
    "PLOTS\n"
    "    CONTOUR(f) EPS\n"
    "    SUMMARY('Values') EPS PNG(400) PPM(320)\n"
    "        REPORT(2*3) AS 'six'\n"
    "        REPORT 'a text line'\n"
    "        REPORT(EVAL(f, 0.5, 0.25)) AS 'f at a point'\n"
    "    TABLE(f) POINTS = (5, 3)\n"
    "END\n";

// Width and height of a PNG from its IHDR chunk; 0 when it is not a PNG.
std::pair<int, int> png_size(const std::string& d) {
    if (d.size() < 24 || d.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be = [&](std::size_t at) {
        return int((unsigned char)d[at]) << 24 | int((unsigned char)d[at + 1]) << 16 |
               int((unsigned char)d[at + 2]) << 8 | int((unsigned char)d[at + 3]);
    };
    return {be(16), be(20)};
}

// Width, height and the count of pixels that are not white of a binary PPM (P6, maximum 255).
struct ppm {
    int width = 0, height = 0;
    long coloured = 0;
    std::string pixels;  // red, green, blue of each pixel, row by row
};
ppm read_ppm(const std::string& d) {
    ppm p;
    std::istringstream in(d);
    std::string magic;
    int maxval = 0;
    in >> magic;
    // Comment lines may follow the magic number.
    while (in >> std::ws && in.peek() == '#') {
        std::string comment;
        std::getline(in, comment);
    }
    in >> p.width >> p.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255) return ppm{};
    std::string pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (pixels.size() < std::size_t(3 * p.width * p.height)) return ppm{};
    for (std::size_t k = 0; k + 2 < pixels.size(); k += 3)
        if ((unsigned char)pixels[k] != 255 || (unsigned char)pixels[k + 1] != 255 || (unsigned char)pixels[k + 2] != 255)
            ++p.coloured;
    p.pixels = pixels;
    return p;
}

}  // namespace

TEST(RunPlots, ASteadyRunLeavesItsPlotFileExportsAndSummary) {
    QV_E2E_NEEDS_PAINTING();
    e2e::sandbox box;
    box.write("defs.pde", script);
    e2e::outcome o = box.run("defs.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;

    // The summary's values, read where a user of a hidden run reads them.
    for (const std::string* text : {&o.output, &o.log}) {
        EXPECT_EQ(e2e::reported(*text, "six"), 6.0);
        auto f = e2e::reported(*text, "f at a point");
        ASSERT_TRUE(f.has_value());
        EXPECT_NEAR(*f, 1 + 2 * 0.5 - 0.25, 1e-6);
        EXPECT_NE(text->find("a text line"), std::string::npos);
    }

    // One group with one entry per picture; the export has none.
    plotwalk::file pf = plotwalk::walker((box.dir() / "defs.pg6").string()).walk();
    ASSERT_EQ(pf.error, "");
    EXPECT_EQ(pf.plots, 2);
    ASSERT_EQ(pf.groups.size(), 1u);
    const auto& entries = pf.groups[0].entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].caption, "f");
    EXPECT_EQ(entries[1].caption, "Values");
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(entries[k].slot, int(k) + 1);
        EXPECT_EQ(entries[k].count, 1);
        EXPECT_GT(entries[k].records, 0);
    }
    EXPECT_TRUE(plotwalk::has_text(entries[1], "six=  6.000000"));
    EXPECT_TRUE(plotwalk::has_text(entries[1], "Plots of definitions"));
    EXPECT_GT(pf.groups[0].cells, 0u);
    EXPECT_EQ(pf.groups[0].stage, 0);  // an unstaged run

    // Every EPS renders in Ghostscript, into an image that is not blank.
    if (std::system("gs --version > /dev/null 2>&1") != 0) {
        std::printf("Ghostscript (gs) is not installed: the EPS rendering is not checked\n");
    } else {
        // The summary's EPS is always written; the contour's once its kind is drawn.
        ASSERT_TRUE(box.exists("defs_02.eps"));
        for (const char* eps : {"defs_01.eps", "defs_02.eps"}) {
            SCOPED_TRACE(eps);
            if (!box.exists(eps)) continue;
            std::string cmd = "cd '" + box.dir().string() + "' && gs -q -dBATCH -dNOPAUSE -dSAFER -dEPSCrop " +
                              "-sDEVICE=ppmraw -r40 -sOutputFile=gs.ppm " + eps + " > gs.log 2>&1";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << box.read("gs.log");
            ppm img = read_ppm(box.read("gs.ppm"));
            EXPECT_GT(img.width, 0);
            EXPECT_GT(img.coloured, 100);
        }
    }

    // The bitmaps at their asked sizes (height three quarters of the width), with the picture in them.
    if (e2e::paints_bitmaps(o)) {
        auto png = png_size(box.read("defs_02.png"));
        EXPECT_EQ(png.first, 400);
        EXPECT_EQ(png.second, 300);
        ppm img = read_ppm(box.read("defs_02.ppm"));
        EXPECT_EQ(img.width, 320);
        EXPECT_EQ(img.height, 240);
        EXPECT_GT(img.coloured, 100);
    }

    // The TABLE export (the first of the export list): f on a 5 x 3 grid over the domain's box.
    std::istringstream tbl(box.read("defs_01.tbl"));
    std::string word, line;
    while (tbl >> word && word != "}") {
    }
    int nx = 0, ny = 0;
    std::vector<double> xs(5), ys(3), values(15);
    tbl >> word >> nx;
    for (double& v : xs) tbl >> v;
    tbl >> word >> ny;
    for (double& v : ys) tbl >> v;
    tbl >> word;
    EXPECT_EQ(word, "DATA");
    std::getline(tbl, line);
    for (double& v : values) tbl >> v;
    ASSERT_TRUE(bool(tbl));
    EXPECT_EQ(nx, 5);
    EXPECT_EQ(ny, 3);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(xs[std::size_t(i)], 0.5 * i, 1e-9);
            EXPECT_NEAR(values[std::size_t(5 * j + i)], 1 + 2 * xs[std::size_t(i)] - ys[std::size_t(j)], 1e-6);
        }
}

TEST(RunPlots, AnArrayElevationPrintsItsValuesAndIntegral) {
    QV_E2E_NEEDS_PAINTING();
    e2e::sandbox box;
    box.write("arr.pde",
              "TITLE 'Arrays'\n"
              "COORDINATES\n"
              "    cartesian2\n"
              "DEFINITIONS\n"
              "    xs = ARRAY(0, 1, 2, 3)\n"
              "    ys = ARRAY(0, 1, 4, 9)\n"
              "BOUNDARIES\n"
              "    REGION 1\n"
              "        START(0, 0)\n"
              "        LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
              "PLOTS\n"
              "    ELEVATION(ys) VS xs INTEGRATE PRINT PNG(400)\n"
              "END\n");
    e2e::outcome o = box.run("arr.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    std::string printed = box.read("arr.p01");
    // The integral of x^2 over 0..3 from the parabola over 0..2 and the trapezoid over 2..3.
    auto integral = e2e::reported(printed, "Integral");
    ASSERT_TRUE(integral.has_value()) << printed;
    EXPECT_NEAR(*integral, 8.0 / 3 + 6.5, 1e-9);
    std::istringstream in(printed.substr(printed.find("}\n") + 2));
    std::string label;
    int n = 0;
    in >> label >> n;
    EXPECT_EQ(label, "xs");
    ASSERT_EQ(n, 4);
    std::vector<double> x(4);
    for (double& v : x) in >> v;
    EXPECT_EQ(x, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_NE(printed.find("DATA { ys : ys }"), std::string::npos);
    plotwalk::file pf = plotwalk::walker((box.dir() / "arr.pg6").string()).walk();
    ASSERT_EQ(pf.error, "");
    ASSERT_EQ(pf.groups.size(), 1u);
    ASSERT_EQ(pf.groups[0].entries.size(), 1u);
    EXPECT_TRUE(plotwalk::has_text(pf.groups[0].entries[0], "ARRAY"));
    if (e2e::paints_bitmaps(o)) {

        EXPECT_EQ(png_size(box.read("arr_01.png")), std::make_pair(400, 300));

    }
}

TEST(RunPlots, ASolvedSteadyRunLeavesItsPicturesAndKnownSummaryValues) {
    QV_E2E_NEEDS_PAINTING();
    // u'' = -2 across, insulated above and below: u = x (1 - x), which P2 cells hold exactly.
    e2e::sandbox box;
    box.write("slab.pde",
              "TITLE 'Slab'\n"
              "SELECT\n"
              "    order = 2\n"
              "COORDINATES\n"
              "    cartesian2\n"
              "VARIABLES\n"
              "    u\n"
              "EQUATIONS\n"
              "    u: div(grad(u)) + 2 = 0\n"
              "BOUNDARIES\n"
              "    REGION 1\n"
              "        START(0, 0)\n"
              "        NATURAL(u) = 0 LINE TO (1, 0)\n"
              "        VALUE(u) = 0 LINE TO (1, 1)\n"
              "        NATURAL(u) = 0 LINE TO (0, 1)\n"
              "        VALUE(u) = 0 LINE TO CLOSE\n"
              "PLOTS\n"
              "    CONTOUR(u) EPS PNG(640)\n"
              "    SUMMARY('Slab values') EPS\n"
              "        REPORT(VAL(u, 0.5, 0.5)) AS 'middle'\n"
              "        REPORT(INTEGRAL(u)) AS 'heat'\n"
              "END\n");
    e2e::outcome o = box.run("slab.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    auto middle = e2e::reported(o.output, "middle");
    auto heat = e2e::reported(o.output, "heat");
    ASSERT_TRUE(middle && heat) << o.output;
    EXPECT_NEAR(*middle, 0.25, 1e-6);
    EXPECT_NEAR(*heat, 1.0 / 6, 1e-6);
    plotwalk::file pf = plotwalk::walker((box.dir() / "slab.pg6").string()).walk();
    ASSERT_EQ(pf.error, "");
    ASSERT_EQ(pf.groups.size(), 1u);
    ASSERT_EQ(pf.groups[0].entries.size(), 2u);
    for (const auto& e : pf.groups[0].entries) {
        EXPECT_FALSE(plotwalk::has_text(e, "ARITHMETIC ERROR"));
        EXPECT_FALSE(plotwalk::has_text(e, "EMPTY PLOT DOMAIN"));
    }
    if (e2e::paints_bitmaps(o)) {

        EXPECT_EQ(png_size(box.read("slab_01.png")), std::make_pair(640, 480));

    }
    if (std::system("gs --version > /dev/null 2>&1") == 0) {
        for (const char* eps : {"slab_01.eps", "slab_02.eps"}) {
            SCOPED_TRACE(eps);
            ASSERT_TRUE(box.exists(eps));
            std::string cmd = "cd '" + box.dir().string() + "' && gs -q -dBATCH -dNOPAUSE -dSAFER -dEPSCrop " +
                              "-sDEVICE=ppmraw -r40 -sOutputFile=gs.ppm " + eps + " > gs.log 2>&1";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << box.read("gs.log");
            EXPECT_GT(read_ppm(box.read("gs.ppm")).coloured, 100);
        }
    }
}

TEST(RunPlots, AHiddenRunPaintsWithoutTheDisplayItsEnvironmentNames) {
    QV_E2E_NEEDS_PAINTING();
    // A display that does not exist, and a platform that would need it: the run paints offscreen.
    e2e::sandbox box;
    box.write("defs.pde", script);
    std::string cmd = "cd '" + box.dir().string() + "' && HOME='" + (box.dir() / "home").string() +
                      "' DISPLAY=:97 QT_QPA_PLATFORM=xcb timeout -s KILL " +
                      std::to_string(int(time_limit::seconds(120))) + " '" + QUORVAN_EXE +
                      "' -S defs.pde > out.txt 2>&1";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << box.read("out.txt");
    EXPECT_EQ(WEXITSTATUS(status), 0) << box.read("out.txt");
    e2e::outcome o;
    o.log = box.read("defs.log");
    if (e2e::paints_bitmaps(o)) {

        EXPECT_EQ(png_size(box.read("defs_02.png")), std::make_pair(400, 300));

    }
}

TEST(RunPlots, StoredMonitorsOfASteadyRunComeBeforeItsPlots) {
    e2e::sandbox box;
    box.write("mon.pde",
              "TITLE 'Monitored'\n"
              "SELECT\n"
              "    order = 2\n"
              "    hardmonitor\n"
              "COORDINATES\n"
              "    cartesian2\n"
              "VARIABLES\n"
              "    u\n"
              "EQUATIONS\n"
              "    u: div(grad(u)) + 2 = 0\n"
              "BOUNDARIES\n"
              "    REGION 1\n"
              "        START(0, 0)\n"
              "        NATURAL(u) = 0 LINE TO (1, 0)\n"
              "        VALUE(u) = 0 LINE TO (1, 1)\n"
              "        NATURAL(u) = 0 LINE TO (0, 1)\n"
              "        VALUE(u) = 0 LINE TO CLOSE\n"
              "MONITORS\n"
              "    CONTOUR(u) AS 'watched'\n"
              "PLOTS\n"
              "    CONTOUR(u) AS 'final'\n"
              "END\n");
    e2e::outcome o = box.run("mon.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    plotwalk::file pf = plotwalk::walker((box.dir() / "mon.pg6").string()).walk();
    ASSERT_EQ(pf.error, "");
    EXPECT_EQ(pf.plots, 2);  // a file slot for the stored monitor and one for the plot
    ASSERT_GE(pf.groups.size(), 2u);
    for (std::size_t g = 0; g + 1 < pf.groups.size(); ++g) {
        ASSERT_EQ(pf.groups[g].entries.size(), 1u);
        EXPECT_EQ(pf.groups[g].entries[0].slot, 1);
    }
    const auto& last = pf.groups.back().entries;
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].slot, 2);
}

TEST(RunPlots, AStagedRunsHistoryHasOnePointPerStage) {
    e2e::sandbox box;
    box.write("staged.pde",
              "TITLE 'Staged'\n"
              "SELECT\n"
              "    stages = 3\n"
              "COORDINATES\n"
              "    cartesian2\n"
              "DEFINITIONS\n"
              "    k = STAGE\n"
              "BOUNDARIES\n"
              "    REGION 1\n"
              "        START(0, 0)\n"
              "        LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
              "PLOTS\n"
              "    SUMMARY('stage values')\n"
              "        REPORT(k) AS 'kval'\n"
              "HISTORIES\n"
              "    HISTORY(k*k) PRINT\n"
              "END\n");
    e2e::outcome o = box.run("staged.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    EXPECT_EQ(e2e::reported(o.output, "kval"), 3.0);
    // The history's print file (no stage suffix: it holds the whole history) after the last stage.
    std::string printed = box.read("staged.p02");
    ASSERT_NE(printed.find(" Stage 3\n"), std::string::npos) << printed;
    std::istringstream in(printed.substr(printed.find("}\n") + 2));
    std::string axis, data;
    int n = 0;
    in >> axis >> n;
    EXPECT_EQ(axis, "STAGE");
    ASSERT_EQ(n, 3);
    std::vector<double> stages(3), values(3);
    for (double& v : stages) in >> v;
    std::getline(in, data);
    std::getline(in, data);
    std::getline(in, data);
    for (double& v : values) in >> v;
    ASSERT_TRUE(bool(in)) << printed;
    EXPECT_EQ(stages, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(values, (std::vector<double>{1, 4, 9}));
    // Three groups in the plot file, one per stage, each with the summary and the
    // history, and a header that names its stage and the mesh it was drawn on.
    plotwalk::file pf = plotwalk::walker((box.dir() / "staged.pg6").string()).walk();
    ASSERT_EQ(pf.error, "");
    EXPECT_EQ(pf.stages, 3);
    ASSERT_EQ(pf.groups.size(), 3u);
    for (std::size_t k = 0; k < pf.groups.size(); ++k) {
        const plotwalk::group& g = pf.groups[k];
        EXPECT_EQ(g.entries.size(), 2u);
        EXPECT_EQ(g.stage, int(k) + 1);
        EXPECT_GE(g.grid, 1);
        EXPECT_GT(g.nodes, 0u);
        EXPECT_GT(g.cells, 0u);
    }
}

TEST(RunPlots, ColourSchemesPaintTheirColours) {
    QV_E2E_NEEDS_PAINTING();
    // A painted contour of 15 levels under each scheme, as a plot option or a
    // SELECT switch: the colour ramp paints colours, GRAY only grays in many
    // bands, BLACK only grays in two bands, and the spectral ramp other
    // colours than the thermal one of the default.
    struct Case {
        const char* option;
        const char* select;
        bool grays;     // every pixel is gray
        int most_bands;  // the most colours that cover over 1000 pixels (0: no bound)
    };
    const Case cases[] = {
        {"", "", false, 0},        {"GRAY", "", true, 0}, {"", "gray", true, 0},
        {"BLACK", "", true, 4},    {"", "black", true, 4}, {"", "spectral_colors", false, 0},
    };
    std::string thermal;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + "/" + c.select);
        e2e::sandbox box;
        box.write("paint.pde", std::string("TITLE 'paint'\nSELECT ngrid=6 ") + c.select +
                                   "\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS u: div(grad(u)) + 2 = 0\n"
                                   "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                                   "PLOTS CONTOUR(u) PAINTED " +
                                   c.option + " PPM(320)\nEND\n");
        e2e::outcome o = box.run("paint.pde", 60);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        if (!e2e::paints_bitmaps(o)) return;
        ppm img = read_ppm(box.read("paint_01.ppm"));
        ASSERT_EQ(img.width, 320);
        std::map<std::string, long> count;
        long coloured = 0;
        for (std::size_t k = 0; k + 2 < img.pixels.size(); k += 3) {
            ++count[img.pixels.substr(k, 3)];
            coloured += img.pixels[k] != img.pixels[k + 1] || img.pixels[k + 1] != img.pixels[k + 2];
        }
        int bands = 0;
        for (const auto& [colour, n] : count) bands += n > 1000;
        if (c.grays) {
            EXPECT_EQ(coloured, 0);
        } else {
            EXPECT_GT(coloured, 10000);
        }
        if (c.most_bands > 0) {
            EXPECT_LE(bands, c.most_bands);
        } else {
            EXPECT_GE(bands, 10);
        }
        if (!*c.option && !*c.select) thermal = img.pixels;
        if (std::string(c.select) == "spectral_colors") {
            long changed = 0;
            for (std::size_t k = 0; k + 2 < img.pixels.size() && k + 2 < thermal.size(); k += 3)
                changed += img.pixels.compare(k, 3, thermal, k, 3) != 0;
            EXPECT_GT(changed, 10000);
        }
    }
}

// A history longer than its HISTORY_LIMIT is thinned: the 13 stages of k^2
// fall into three bins (stages 1-5, 6-10 and 11-13, a third of the span
// wide), and each bin keeps two points, at its first and third quarters,
// with its least and its greatest value.
TEST(RunPlots, AHistoryBeyondItsLimitKeepsEachBinsExtremes) {
    e2e::sandbox box;
    box.write("thin.pde",
              "TITLE 'Thinned'\n"
              "SELECT stages = 13  autostage  history_limit = 12\n"
              "DEFINITIONS\n"
              "    k = STAGE\n"
              "BOUNDARIES\n"
              "    REGION 1\n"
              "        START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
              "HISTORIES\n"
              "    HISTORY(k*k) PRINT\n"
              "END\n");
    e2e::outcome o = box.run("thin.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    const std::string printed = box.read("thin.p01");
    ASSERT_NE(printed.find(" Stage 13\n"), std::string::npos) << printed;
    std::istringstream in(printed.substr(printed.find("}\n") + 2));
    std::string axis, data;
    int n = 0;
    in >> axis >> n;
    EXPECT_EQ(axis, "STAGE");
    ASSERT_EQ(n, 6) << printed;
    std::vector<double> stages(6), values(6);
    for (double& v : stages) in >> v;
    std::getline(in, data);
    std::getline(in, data);
    std::getline(in, data);
    for (double& v : values) in >> v;
    ASSERT_TRUE(bool(in)) << printed;
    EXPECT_EQ(stages, (std::vector<double>{2, 4, 7, 9, 11.5, 12.5}));
    EXPECT_EQ(values, (std::vector<double>{1, 25, 36, 100, 121, 169}));
}
