// The values a CONTOUR ... PRINT writes, read from the print file beside the
// script, against the closed form of the plotted field at the printed
// points.  A field that the discretisation holds exactly (a linear one at
// every order) must come out exact, in the plane and on cut planes of a
// cube, in the grid layout and in a FORMAT layout that names the point in
// space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

// One printed point: its space coordinates and the value there.
struct printed {
    double x, y, z, u;
};

// The "#x #y #z #1" lines after the header's closing brace.
std::vector<printed> format_rows(const std::string& text) {
    std::vector<printed> rows;
    const std::size_t at = text.find("}\n");
    if (at == std::string::npos) return rows;
    std::istringstream in(text.substr(at + 2));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        printed r{};
        if (l >> r.x >> r.y >> r.z >> r.u) rows.push_back(r);
    }
    return rows;
}

// The grid layout of a plane print: the X and Y axis lists, then after
// "DATA" one value per point, rows of y outer.
std::vector<printed> grid_rows(const std::string& text) {
    std::vector<printed> rows;
    std::size_t at = text.find("}\n");
    if (at == std::string::npos) return rows;
    std::istringstream in(text.substr(at + 2));
    auto axis = [&in](std::vector<double>& v) {
        std::string name;
        int n = 0;
        if (!(in >> name >> n)) return false;
        v.resize(std::size_t(std::max(n, 0)));
        for (double& a : v)
            if (!(in >> a)) return false;
        return true;
    };
    std::vector<double> xs, ys;
    std::string word;
    if (!axis(xs) || !axis(ys) || !(in >> word) || word != "DATA") return rows;
    for (double y : ys)
        for (double x : xs) {
            double u = 0;
            if (!(in >> u)) return rows;
            rows.push_back({x, y, 0, u});
        }
    return rows;
}

// The script: div(grad(u)) = 0 with u = the field on every boundary, at
// an order, the plot given.  Above order 1 errlim keeps the solver's own
// error far below what is checked.
std::string script(bool cube, int order, const std::string& field, const std::string& plot) {
    std::string s = "TITLE 'Printed values'\n";
    if (cube) s += "COORDINATES cartesian3\n";
    s += "SELECT order=" + std::to_string(order) + (order > 1 ? " errlim=1e-6" : "") +
         "\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) = 0\n";
    if (cube)
        s += "EXTRUSION\n  z = 0, 1\nBOUNDARIES\n  SURFACE 1 VALUE(u) = " + field + "\n  SURFACE 2 VALUE(u) = " + field +
             "\n";
    else
        s += "BOUNDARIES\n";
    s += "  REGION 1\n    START(0,0) VALUE(u) = " + field + " LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
    return s + "PLOTS\n  " + plot + "\nEND\n";
}

}  // namespace

TEST(PlotValues, ContourPrintOfAnExactlySolvedLinearFieldIsExact) {
    // The print interpolates the plot mesh's nodal values, which a linear
    // field must have exactly; the points of a cut plane are printed in
    // space.  Print points outside the cube (a plane's window spans the
    // projected box) are left out: they take the last cell the search met.
    struct Case {
        bool cube;
        const char* plot;
        bool grid_layout;
        double z;  // the printed z of every point (-1: any)
    };
    const Case cases[] = {
        {false, "CONTOUR(u) PRINT", true, 0},
        {false, "CONTOUR(u) PRINT FORMAT \"#x #y #z #1\"", false, 0},
        {true, "CONTOUR(u) ON z = 0.3 PRINT FORMAT \"#x #y #z #1\"", false, 0.3},
        {true, "CONTOUR(u) ON x + y + z = 1.2 PRINT FORMAT \"#x #y #z #1\"", false, -1},
        {true, "CONTOUR(u) ON SURFACE 2 PRINT FORMAT \"#x #y #z #1\"", false, 1},
    };
    for (const Case& c : cases)
        for (int order = 1; order <= 3; ++order) {
            SCOPED_TRACE(std::string(c.plot) + " order " + std::to_string(order));
            const std::string field = c.cube ? "x + 2*y + 3*z" : "x + 2*y";
            e2e::sandbox box;
            box.write("lin.pde", script(c.cube, order, field, c.plot));
            const e2e::outcome o = box.run("lin.pde", 120);
            ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
            const std::string text = box.read("lin.p01");
            const std::vector<printed> rows = c.grid_layout ? grid_rows(text) : format_rows(text);
            ASSERT_GT(rows.size(), 100u) << text.substr(0, 2000);
            double lo = 1e300, hi = -1e300, worst = 0;
            std::size_t inside = 0, off_plane = 0;
            for (const printed& r : rows) {
                const double eps = 1e-9;
                if (std::min({r.x, r.y, r.z}) < -eps || std::max({r.x, r.y, r.z}) > 1 + eps) continue;
                if (c.z >= 0 && std::fabs(r.z - c.z) > 1e-9) ++off_plane;
                ++inside;
                const double exact = r.x + 2 * r.y + 3 * r.z;
                lo = std::min(lo, exact), hi = std::max(hi, exact);
                worst = std::max(worst, std::fabs(r.u - exact));
            }
            ASSERT_GT(inside, 100u);
            EXPECT_EQ(off_plane, 0u) << "points printed off the plot's plane";
            EXPECT_LT(worst, 1e-8 * (hi - lo)) << "the largest error of " << inside << " points";
        }
}

TEST(PlotValues, ACutThroughCurvedCellsPrintsAQuadraticFieldWithinThePlotSpacing) {
    // A cylinder at order 2 has curved cells along its wall; the harmonic
    // quadratic u = x^2 - y^2 + x z is held by them to about 2e-5.  The
    // print interpolates linearly over the cut's triangles, which follow
    // the cells refined to the plot's spacing (twice 2.9/100 here): worth
    // about 8e-4 for this field.  Slicing the cells' chords and splitting
    // the flat triangles afterwards left errors of 2.8e-3 on the plane
    // z = 0.5 and 1.8e-3 on x = 0.2.
    const std::string script = "TITLE 'Curved cut'\n"
                               "COORDINATES cartesian3\n"
                               "SELECT order=2 errlim=1e-6\n"
                               "VARIABLES u\n"
                               "DEFINITIONS\n"
                               "  ue = x^2 - y^2 + x*z\n"
                               "EQUATIONS\n"
                               "  u: div(grad(u)) = 0\n"
                               "EXTRUSION\n"
                               "  z = 0, 1\n"
                               "BOUNDARIES\n"
                               "  SURFACE 1 VALUE(u) = ue\n"
                               "  SURFACE 2 VALUE(u) = ue\n"
                               "  REGION 1\n"
                               "    START(1,0) VALUE(u) = ue ARC(CENTER = 0, 0) ANGLE = 360\n"
                               "PLOTS\n"
                               "  CONTOUR(u) ON z = 0.5 PRINT FORMAT \"#x #y #z #1\"\n"
                               "  CONTOUR(u) ON x = 0.2 PRINT FORMAT \"#x #y #z #1\"\n"
                               "END\n";
    e2e::sandbox box;
    box.write("cyl.pde", script);
    const e2e::outcome o = box.run("cyl.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    for (const char* name : {"cyl.p01", "cyl.p02"}) {
        SCOPED_TRACE(name);
        const std::vector<printed> rows = format_rows(box.read(name));
        double worst = 0;
        std::size_t inside = 0;
        for (const printed& r : rows) {
            // Points outside the wall take the last cell the search met.
            if (std::hypot(r.x, r.y) > 1 || r.z < 0 || r.z > 1) continue;
            ++inside;
            worst = std::max(worst, std::fabs(r.u - (r.x * r.x - r.y * r.y + r.x * r.z)));
        }
        ASSERT_GT(inside, 1000u);
        EXPECT_LT(worst, 1.2e-3) << "the largest error of " << inside << " points";
    }
}
