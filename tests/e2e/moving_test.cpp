// The moving-mesh example run as a user runs it (quorvan -S in its own
// folder and HOME): the square travels with its mover, and its SUMMARY
// reports the left side at 2t, the value and integral of the known solution
// over the moved square, its unchanged area and the named corner where the
// square took it; the same script declared
// LAGRANGIAN (no correction for the moving nodes) misses the solution by
// over a hundred times as much.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"

TEST(MovingMesh, TheTravellingSquareKeepsTheFixedFrameSolution) {
    QV_E2E_NEEDS_PAINTING();
    e2e::sandbox box;
    box.copy_example("moving.pde");
    e2e::outcome o = box.run("moving.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    std::optional<double> left = e2e::reported(o.output, "left side");
    if (!left) GTEST_SKIP() << "this build prints no SUMMARY values";
    const double decay = std::exp(-0.1 * M_PI * M_PI);
    struct Want {
        const char* label;
        double value, tolerance;
    };
    const Want wants[] = {
        {"time", 0.05, 1e-9},
        {"left side", 0.1, 1e-6},
        {"value", decay * std::sin(0.6 * M_PI), 1e-4},
        {"closed form", decay * std::sin(0.6 * M_PI), 1e-6},
        {"integral", decay * (2 * std::cos(0.1 * M_PI) / M_PI) * (2 / M_PI), 5e-5},
        {"area", 1.0, 1e-6},
        {"corner x", 1.1, 1e-9},
        {"corner y", 1.0, 1e-9},
        {"largest error", 0.0, 2e-4},
    };
    for (const Want& w : wants) {
        std::optional<double> got = e2e::reported(o.output, w.label);
        ASSERT_TRUE(got.has_value()) << w.label << "\n" << o.output;
        EXPECT_NEAR(*got, w.value, w.tolerance) << w.label;
    }
    // Without the correction the same motion leaves the solution far behind.
    std::string text = box.read("moving.pde");
    const std::size_t at = text.find("\nEQUATIONS");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 10, "\nLAGRANGIAN EQUATIONS");
    box.write("lagrangian.pde", text);
    e2e::outcome l = box.run("lagrangian.pde", 120);
    ASSERT_EQ(l.exit_code, 0) << l.output;
    std::optional<double> worst = e2e::reported(l.output, "largest error");
    ASSERT_TRUE(worst.has_value()) << l.output;
    EXPECT_GT(*worst, 0.03);
}

TEST(MovingMesh, ANamedPointOnAJointHasThatNodesCoordinates) {
    // XCOMP and YCOMP of a point tied to a joint's node read the node's
    // position (they read 0 before): on a fixed mesh the point itself.
    e2e::sandbox box;
    box.write("points.pde",
              "TITLE 'points'\nVARIABLES u\nDEFINITIONS corner = POINT(1, 0.5) inside = POINT(0.25, 0.25)\n"
              "EQUATIONS u: div(grad(u)) = 0\nBOUNDARIES REGION 1 START(0,0) VALUE(u)=x LINE TO (1,0) TO corner "
              "TO (1,1) TO (0,1) TO CLOSE\nPLOTS SUMMARY REPORT(XCOMP(corner)) AS 'cx' REPORT(YCOMP(corner)) AS 'cy' "
              "REPORT(XCOMP(inside)) AS 'ix' REPORT(YCOMP(inside)) AS 'iy'\nEND\n");
    e2e::outcome o = box.run("points.pde", 60);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    std::optional<double> cx = e2e::reported(o.output, "cx");
    if (!cx) GTEST_SKIP() << "this build prints no SUMMARY values";
    EXPECT_EQ(*cx, 1.0);
    EXPECT_EQ(e2e::reported(o.output, "cy").value_or(-1), 0.5);
    EXPECT_EQ(e2e::reported(o.output, "ix").value_or(-1), 0.25);  // not on a joint: the point's own coordinates
    EXPECT_EQ(e2e::reported(o.output, "iy").value_or(-1), 0.25);
}

TEST(MovingMesh, PicturesAtLaterTimesShowTheMovedDomain) {
    // A TABLE of the mover at two times of the travelling square: its grid
    // spans the square where it is then, [0.04, 1.04] and [0.1, 1.1] in x,
    // and the mover equals x on it.
    e2e::sandbox box;
    box.write("plots.pde",
              "TITLE 'moving plots'\nSELECT smoothinit=off terrlim=1e-4 regrid=off ngrid=4\n"
              "VARIABLES u xm = MOVE(x)\nDEFINITIONS exact = exp(-2*pi^2*t)*sin(pi*x)*sin(pi*y)\n"
              "INITIAL VALUES u = exact\nEQUATIONS u: div(grad(u)) = dt(u) xm: dt(xm) = 2\n"
              "BOUNDARIES REGION 1 START(0,0) VALUE(u)=exact VELOCITY(xm)=2 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
              "TIME 0 TO 0.05\nPLOTS FOR t = 0.02, 0.05 TABLE(xm) POINTS=5 FILE='tab.txt'\nEND\n");
    e2e::outcome o = box.run("plots.pde", 60);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    struct Want {
        const char* file;
        double left;
    };
    for (const Want& w : {Want{"tab_1.txt", 0.04}, Want{"tab_2.txt", 0.1}}) {
        SCOPED_TRACE(w.file);
        const std::string text = box.read(w.file);
        // The numbers after " X 5" and after " DATA { xm }" (its first row).
        auto numbers_after = [&](const std::string& key) {
            std::vector<double> v;
            std::size_t at = text.find(key);
            if (at == std::string::npos) return v;
            std::istringstream in(text.substr(at + key.size()));
            double x;
            for (int k = 0; k < 5 && in >> x; ++k) v.push_back(x);
            return v;
        };
        const std::vector<double> xs = numbers_after(" X 5"), row = numbers_after("DATA { xm }");
        ASSERT_EQ(xs.size(), 5u) << text;
        ASSERT_EQ(row.size(), 5u) << text;
        for (int k = 0; k < 5; ++k) {
            EXPECT_NEAR(xs[std::size_t(k)], w.left + 0.25 * k, 1e-9) << k;
            EXPECT_NEAR(row[std::size_t(k)], xs[std::size_t(k)], 1e-9) << k;
        }
    }
}

namespace {

// The numbers of the block that follows key in a printed history (up to the next blank line).
std::vector<double> history_block(const std::string& text, const std::string& key) {
    std::vector<double> v;
    std::size_t at = text.find(key);
    if (at == std::string::npos) return v;
    at = text.find('\n', at);
    std::size_t end = text.find("\n\n", at);
    std::istringstream in(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

}  // namespace

TEST(MovingMesh, NamedPointsOnJointsFollowTheirNodesEverywhere) {
    QV_E2E_NEEDS_PAINTING();
    // The travelling square with a joint in the middle of its right side:
    // VAL, EVAL, HISTORY AT and an ELEVATION path's end at that point read
    // the fields where the node is now, (1 + 2t, 0.5), not where it started
    // (where u is 0 and xm is 1); a point off the joints stays where it is
    // defined.
    e2e::sandbox box;
    box.copy_example("moving.pde");
    std::string text = box.read("moving.pde");
    auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("    corner = POINT(1, 1)\n", "    corner = POINT(1, 1)\n    side = POINT(1, 0.5)\n    inside = POINT(0.3, 0.5)\n");
    replace("LINE TO (1, 0) TO corner", "LINE TO (1, 0) TO side TO corner");
    replace("        CONTOUR(u)\n", "        CONTOUR(u)\n        HISTORY(u, xm) AT side PRINT FILE='side.txt'\n"
                                     "        ELEVATION(xm) FROM inside TO side POINTS=5 PRINT FILE='path.txt'\n");
    replace("            REPORT(t) AS 'time'\n",
            "            REPORT(VAL(u, side)) AS 'val u side'\n"
            "            REPORT(VAL(xm, corner)) AS 'val xm corner'\n"
            "            REPORT(EVAL(u, side)) AS 'eval u side'\n"
            "            REPORT(VAL(u, inside)) AS 'val u inside'\n"
            "            REPORT(EVAL(u, inside)) AS 'eval u inside'\n"
            "            REPORT(XCOMP(side) - YCOMP(side)) AS 'x minus y'\n");
    box.write("side.pde", text);
    e2e::outcome o = box.run("side.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    if (!e2e::reported(o.output, "val u side")) GTEST_SKIP() << "this build prints no SUMMARY values";
    const double decay = std::exp(-0.1 * M_PI * M_PI);
    struct Want {
        const char* label;
        double value, tolerance;
    };
    const Want wants[] = {
        {"val u side", decay * std::sin(1.1 * M_PI), 2e-4},
        {"val xm corner", 1.1, 1e-9},
        {"eval u side", decay * std::sin(1.1 * M_PI), 2e-4},
        {"val u inside", decay * std::sin(0.3 * M_PI), 5e-4},
        {"eval u inside", decay * std::sin(0.3 * M_PI), 5e-4},
        {"x minus y", 0.6, 1e-9},
    };
    for (const Want& w : wants) {
        std::optional<double> got = e2e::reported(o.output, w.label);
        ASSERT_TRUE(got.has_value()) << w.label << "\n" << o.output;
        EXPECT_NEAR(*got, w.value, w.tolerance) << w.label;
    }
    // The history at the side point: xm there is 1 + 2t at every recorded
    // time, and u ends at the known solution's value at (1.1, 0.5).
    const std::string h = box.read("side.txt");
    const std::vector<double> ts = history_block(h, " T "), us = history_block(h, "u AT"),
                              xs = history_block(h, "xm AT");
    ASSERT_GT(ts.size(), 3u) << h;
    ASSERT_EQ(us.size(), ts.size()) << h;
    ASSERT_EQ(xs.size(), ts.size()) << h;
    for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(xs[i], 1 + 2 * ts[i], 1e-9) << i;
    EXPECT_NEAR(us.back(), decay * std::sin(1.1 * M_PI), 2e-4);
    // The path from the point off the joints to the side point ends where the
    // side is now, and the mover equals x along it.
    const std::string path = box.read("path_1.txt");
    std::vector<double> xs_path = history_block(path, " X "), xm_path;
    const std::size_t data = path.find("DATA { xm }");
    ASSERT_NE(data, std::string::npos) << path;
    const std::size_t rows = path.find("}\n", path.find('{', data + 11));  // past the integral line
    std::istringstream in(path.substr(rows + 2));
    for (double x; xm_path.size() < xs_path.size() && in >> x;) xm_path.push_back(x);
    ASSERT_GE(xs_path.size(), 2u) << path;
    ASSERT_EQ(xm_path.size(), xs_path.size()) << path;
    EXPECT_NEAR(xs_path.front(), 0.3, 1e-9);
    EXPECT_NEAR(xs_path.back(), 1.1, 1e-9);
    for (std::size_t i = 0; i < xs_path.size(); ++i) EXPECT_NEAR(xm_path[i], xs_path[i], 1e-9) << i;
}
