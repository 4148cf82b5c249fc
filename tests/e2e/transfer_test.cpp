// The TRANSFER export of a real run: a bar of two materials (conductivity 1
// on the left half, 3 on the right) held at 0 and 1 at its ends.  The flux
// is 3/4 everywhere, so u = 3x/4 on the left and 3/4 + (x - 1)/4 on the
// right, which quadratic cells reproduce exactly.  The export is written
// beside the script under the script's name and the export's number; the
// nodes of the interface x = 1 are written once per material, each copy with
// its own conductivity, and every node carries the known temperature.  A
// heat decay run exports at its plot times, one numbered file per output,
// each with its time and step and the decayed mode at every node.  An
// eigenvalue run exports one file per mode.  The same bar in one dimension
// writes one coordinate and its two materials as two groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/exportruns.h"
#include "e2e/e2e.h"

namespace {

const std::string bar_script = e2e::bar_script("    TRANSFER(u, k, 2)\n");

const char* const line_script = R"(TITLE 'line'
SELECT
    order = 2
COORDINATES
    cartesian1
VARIABLES
    u
DEFINITIONS
    k = 1
EQUATIONS
    u: dx(k*dx(u)) = 0
BOUNDARIES
    REGION 1
        START(0) POINT VALUE(u) = 0 LINE TO (1)
    REGION 2
        k = 3
        START(1) LINE TO (2) POINT VALUE(u) = 1
PLOTS
    TRANSFER(u, k)
END
)";

const std::string heat_script = e2e::decay_script("heat", "    order = 2\n    terrlim = 1e-5\n    smoothinit = off\n", R"(TIME 0 TO 0.05
PLOTS
    FOR TIME = 0.02, 0.05
        TRANSFER(u)
)");

}  // namespace

TEST(TransferRun, TheExportOfATwoMaterialBar) {
    e2e::sandbox box;
    box.write("bar.pde", bar_script);
    e2e::outcome o = box.run("bar.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    ASSERT_TRUE(box.exists("bar_01.dat")) << o.log;
    std::istringstream in(box.read("bar_01.dat"));
    std::vector<std::string> L;
    for (std::string l; std::getline(in, l);) L.push_back(l);
    std::size_t i = 0;
    while (i < L.size() && L[i] != "Quorvan v600 Transfer File") ++i;
    ASSERT_LT(i + 12, L.size());
    EXPECT_EQ(L[i + 1], "two materials");
    EXPECT_EQ(L[i + 2], " 2 DIMENSIONS");
    EXPECT_EQ(L[i + 5], " 5 BASIS");  // quadratic triangles
    EXPECT_EQ(L[i + 6], " 6 DOF");
    EXPECT_EQ(L[i + 7], " 3 VARIABLES");
    EXPECT_EQ(L[i + 8], "u");
    EXPECT_EQ(L[i + 9], "k");          // a different constant in each region: a column
    EXPECT_EQ(L[i + 10], "\"2\" =  2 ");  // the same constant everywhere: none
    // The node groups: x, y, u, k, then the fields after ":".
    std::map<int, std::vector<double>> conductivity_at;  // global node -> k of each copy
    int groups = 0, rows = 0;
    bool closed = false;
    for (; i < L.size(); ++i) {
        std::istringstream s(L[i]);
        int count = 0;
        std::string word;
        if (!(s >> count >> word) || word != "NODES") continue;
        if (count == 0) {
            closed = i + 1 == L.size();
            break;
        }
        ++groups;
        for (int k = 1; k <= count; ++k) {
            const std::string& row = L[i + std::size_t(k)];
            std::istringstream r(row);
            double x, y, u, c;
            std::string colon;
            int global = 0;
            ASSERT_TRUE(bool(r >> x >> y >> u >> c >> colon >> global)) << row;
            ASSERT_EQ(colon, ":");
            EXPECT_NEAR(u, e2e::bar_exact(x), 1e-6) << row;
            EXPECT_EQ(c, groups == 1 ? 1.0 : 3.0) << row;
            EXPECT_EQ(x <= 1 + 1e-12, groups == 1 || std::fabs(x - 1) < 1e-12) << row;
            conductivity_at[global].push_back(c);
            ++rows;
        }
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(groups, 2);
    // Exactly the interface nodes come twice, with 1 and 3.
    int twice = 0;
    for (const auto& [global, ks] : conductivity_at) {
        if (ks.size() == 1) continue;
        ASSERT_EQ(ks.size(), 2u);
        EXPECT_EQ(ks[0], 1.0);
        EXPECT_EQ(ks[1], 3.0);
        ++twice;
    }
    EXPECT_GE(twice, 3);  // the ends and the midside nodes of x = 1 at least
    EXPECT_EQ(rows, int(conductivity_at.size()) + twice);
}

TEST(TransferRun, ATimeRunExportsAtItsPlotTimes) {
    e2e::sandbox box;
    box.write("heat.pde", heat_script);
    e2e::outcome o = box.run("heat.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    const double pi = 3.14159265358979323846;
    struct Case {
        const char* file;
        double time;
    };
    const Case cases[] = {{"heat_01_1.dat", 0.02}, {"heat_01_2.dat", 0.05}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(box.exists(c.file)) << o.log;
        std::istringstream in(box.read(c.file));
        std::string line;
        bool time_seen = false, step_seen = false;
        int nodes = 0, pending = 0;
        while (std::getline(in, line)) {
            if (line.rfind("TIME = ", 0) == 0) {
                time_seen = true;
                EXPECT_EQ(std::strtod(line.c_str() + 7, nullptr), c.time);  // landed exactly on the plot time
                continue;
            }
            if (line.rfind("DELTAT = ", 0) == 0) {
                step_seen = true;
                EXPECT_GT(std::strtod(line.c_str() + 9, nullptr), 0);
                continue;
            }
            if (pending > 0) {
                --pending;
                std::istringstream r(line);
                double x, y, u;
                ASSERT_TRUE(bool(r >> x >> y >> u)) << line;
                EXPECT_NEAR(u, std::exp(-2 * pi * pi * c.time) * std::sin(pi * x) * std::sin(pi * y), 2e-3) << line;
                ++nodes;
                continue;
            }
            std::istringstream s(line);
            int count = 0;
            std::string word;
            if (s >> count >> word && word == "NODES") pending = count;
        }
        EXPECT_TRUE(time_seen);
        EXPECT_TRUE(step_seen);
        EXPECT_GT(nodes, 50);
    }
}

TEST(TransferRun, AnEigenvalueRunExportsEachMode) {
    QV_E2E_NEEDS_PAINTING();
    // The L-shaped membrane's five modes: one file per mode, named with the
    // mode's number; the first mode keeps one sign, the second changes sign.
    e2e::sandbox box;
    box.copy_example("membrane.pde");
    std::string script = box.read("membrane.pde");
    const std::size_t at = script.find("    SUMMARY");
    ASSERT_NE(at, std::string::npos);
    script.insert(at, "    TRANSFER(u)\n");
    box.write("membrane.pde", script);
    e2e::outcome o = box.run("membrane.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    for (int mode = 1; mode <= 5; ++mode) {
        const std::string name = "membrane_01_" + std::to_string(mode) + ".dat";
        SCOPED_TRACE(name);
        ASSERT_TRUE(box.exists(name)) << o.log;
        std::istringstream in(box.read(name));
        std::string line;
        bool header = false;
        double low = 0, high = 0;
        int rows = 0;
        while (std::getline(in, line)) {
            if (line == " Mode " + std::to_string(mode)) header = true;
            std::istringstream r(line);
            double x, y, u;
            std::string colon;
            if (!(r >> x >> y >> u >> colon) || colon != ":") continue;
            low = std::min(low, u), high = std::max(high, u);
            ++rows;
        }
        EXPECT_TRUE(header);
        EXPECT_GT(rows, 100);
        const double larger = std::max(-low, high);
        ASSERT_GT(larger, 0);
        if (mode == 1) {
            EXPECT_LT(std::min(-low, high), 1e-9 * larger);  // one sign
        } else if (mode == 2) {
            EXPECT_GT(std::min(-low, high), 0.1 * larger);  // both signs
        }
    }
}

TEST(TransferRun, AOneDimensionalBarOfTwoMaterials) {
    e2e::sandbox box;
    box.write("line.pde", line_script);
    e2e::outcome o = box.run("line.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    ASSERT_TRUE(box.exists("line_01.dat")) << o.log;
    std::istringstream in(box.read("line_01.dat"));
    std::vector<std::string> L;
    for (std::string l; std::getline(in, l);) L.push_back(l);
    std::size_t i = 0;
    while (i < L.size() && L[i] != "Quorvan v600 Transfer File") ++i;
    ASSERT_LT(i + 8, L.size());
    EXPECT_EQ(L[i + 2], " 1 DIMENSIONS");
    EXPECT_EQ(L[i + 4], " 2 BASIS");  // quadratic lines
    EXPECT_EQ(L[i + 5], " 3 DOF");
    // Per group: x, u, k; the interface x = 1 in both groups.
    int groups = 0, at_interface = 0;
    for (; i < L.size(); ++i) {
        std::istringstream s(L[i]);
        int count = 0;
        std::string word;
        if (!(s >> count >> word) || word != "NODES" || count == 0) continue;
        ++groups;
        for (int k = 1; k <= count; ++k) {
            std::istringstream r(L[i + std::size_t(k)]);
            double x, u, c;
            std::string colon;
            ASSERT_TRUE(bool(r >> x >> u >> c >> colon)) << L[i + std::size_t(k)];
            ASSERT_EQ(colon, ":");
            EXPECT_NEAR(u, x <= 1 ? 0.75 * x : 0.75 + 0.25 * (x - 1), 1e-9);
            EXPECT_EQ(c, groups == 1 ? 1.0 : 3.0);
            at_interface += x == 1 ? 1 : 0;
        }
    }
    EXPECT_EQ(groups, 2);
    EXPECT_EQ(at_interface, 2);
}
