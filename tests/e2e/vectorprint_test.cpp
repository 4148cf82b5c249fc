// PRINT of a vector plot as a user finds it: the print file beside the
// script holds, after its header, one line per grid point inside the
// domain with the point (columns 1 and 2) and the vector's two components
// there (columns 3 and 4), in the default layout "#x #y   #1 #2".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

struct row {
    double x, y, u, v;
};

// The four-number lines after the header's closing brace.
std::vector<row> data_rows(const std::string& printed) {
    std::vector<row> rows;
    std::size_t at = printed.find("}\n");
    if (at == std::string::npos) return rows;
    std::istringstream in(printed.substr(at + 2));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        row r{};
        if (l >> r.x >> r.y >> r.u >> r.v) rows.push_back(r);
    }
    return rows;
}

std::string script(const std::string& vector_plot) {
    return "TITLE 'Vector print'\n"
           "COORDINATES\n"
           "    cartesian2\n"
           "DEFINITIONS\n"
           "    f = x\n"
           "BOUNDARIES\n"
           "    REGION 1\n"
           "        START(0, 0)\n"
           "        LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n"
           "    " + vector_plot + "\n"
           "END\n";
}

TEST(VectorPrint, ColumnsThreeAndFourAreTheComponentsAtColumnsOneAndTwo) {
    // Linear components are held exactly by the plot mesh's interpolation.
    struct {
        const char* plot;
        double (*u)(double, double);
        double (*v)(double, double);
    } cases[] = {
        {"VECTOR(vector(x, 2*y)) PRINT POINTS=(5,5)", [](double x, double) { return x; },
         [](double, double y) { return 2 * y; }},
        {"VECTOR(vector(1 - y, x + 3*y)) PRINT POINTS=(5,5)", [](double, double y) { return 1 - y; },
         [](double x, double y) { return x + 3 * y; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plot);
        e2e::sandbox box;
        box.write("vp.pde", script(c.plot));
        e2e::outcome o = box.run("vp.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const std::string printed = box.read("vp.p01");
        ASSERT_NE(printed, "") << o.output << o.log;
        const std::vector<row> rows = data_rows(printed);
        // A 5 x 5 grid over the picture box, which is the rectangle: all 25 points lie in it.
        ASSERT_EQ(rows.size(), 25u) << printed;
        double xmax = 0, ymax = 0;
        for (const row& r : rows) {
            EXPECT_NEAR(r.u, c.u(r.x, r.y), 1e-5) << r.x << " " << r.y;
            EXPECT_NEAR(r.v, c.v(r.x, r.y), 1e-5) << r.x << " " << r.y;
            xmax = std::max(xmax, r.x);
            ymax = std::max(ymax, r.y);
        }
        EXPECT_NEAR(xmax, 2, 1e-9) << printed;
        EXPECT_NEAR(ymax, 1, 1e-9) << printed;
    }
}

}  // namespace
