// The Tecplot export read back against the finite-element point format:
// the title and variables lines, one zone per material with its node and
// cell counts, each zone's copy of an interface node with its own
// material's value, zone names from the regions, and merged outputs of a
// time-dependent run with their solution times.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "domain/domain.h"
#include "exportrun.h"
#include "plots/exports/exporttecplot.h"

namespace {

using namespace exportrun;

// One zone as read back.
struct zone {
    std::string line;                     // the ZONE line
    std::string solution;                 // the SOLUTIONTIME line ("" when none)
    // One row per node: the coordinates first, then the value of u in the last column.
    std::vector<std::vector<double>> nodes;
    // Node numbers count from 1 and are local to the zone, so the same number in two zones means
    // different rows.
    std::vector<std::vector<int>> cells;
};

// Reads the zones after the TITLE and VARIABLES lines; the variables count gives the node columns.
std::vector<zone> read_zones(const std::string& text, int columns, int vertices) {
    std::istringstream in(text);
    std::string line;
    std::vector<zone> out;
    while (std::getline(in, line)) {
        // Skips the title and variables lines. Each zone consumes its own rows below, so the loop
        // comes back here at the next ZONE line.
        if (line.rfind("ZONE ", 0) != 0) continue;
        zone z;
        z.line = line;
        int n = 0, e = 0;
        // A ZONE line of another form leaves the counts at 0, which gives an empty zone that the
        // callers' size checks reject.
        std::sscanf(line.c_str(), "ZONE N=%d E=%d", &n, &e);
        // SOLUTIONTIME is optional. The position after the ZONE line is kept so that a line which
        // turns out to be the first node row can be read again.
        std::streampos at = in.tellg();
        if (std::getline(in, line) && line.rfind("SOLUTIONTIME", 0) == 0)
            z.solution = line;
        else
            in.seekg(at);
        // A file that ends early leaves fewer rows than N announces, so comparing the size of
        // nodes with N shows the loss.
        for (int i = 0; i < n && std::getline(in, line); ++i) {
            std::istringstream row(line);
            std::vector<double> v(static_cast<std::size_t>(columns));
            // A column missing from a short row stays 0.
            for (double& x : v) row >> x;
            z.nodes.push_back(v);
        }
        for (int i = 0; i < e && std::getline(in, line); ++i) {
            std::istringstream row(line);
            std::vector<int> v(static_cast<std::size_t>(vertices));
            // Only the vertex numbers are taken. Side tags after them, as in " 1 2 3 4 :  0 0 0
            // 0", are dropped with the rest of the line.
            for (int& x : v) row >> x;
            z.cells.push_back(v);
        }
        out.push_back(z);
    }
    return out;
}

}  // namespace

TEST(TecplotExport, OneZonePerMaterialWithItsOwnValues) {
    struct Case {
        const char* name;
        shape mesh;
        const char* variables;
        const char* type;
        int nodes1, cells1, nodes2, cells2;
    };
    // Quadratic cells are expected as straight pieces over all their nodes: one line3 cell becomes
    // 2 segments on 3 nodes, one tri6 cell becomes 4 triangles on 6 nodes.
    const Case cases[] = {
        {"lin2", line2, "VARIABLES=\"x\",\"u\"", "LINESEG", 3, 2, 3, 2},
        {"lin3", line3, "VARIABLES=\"x\",\"u\"", "LINESEG", 3, 2, 3, 2},
        {"tri3", tri3, "VARIABLES=\"x\",\"y\",\"u\"", "TRIANGLE", 3, 1, 3, 1},
        {"tri6", tri6, "VARIABLES=\"x\",\"y\",\"u\"", "TRIANGLE", 6, 4, 6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The run is built inside the loop because its destructor removes the folder, so no case
        // can read the file of the case before it.
        run_of t(c.mesh, plotkind::tecpexport);
        t.rec().merge = 1;
        t.rec().draw_count = 1;
        exporter::tecp_export(t.rec(), t.run);
        const std::string text = t.text("t_01.dat");
        ASSERT_EQ(text.rfind("TITLE=\"Two materials - u\"\n", 0), 0u) << text;
        EXPECT_NE(text.find(std::string("\n") + c.variables + "\n"), std::string::npos) << text;
        const int dim = t.run.dimension;
        // Both counts are dim + 1: the coordinates plus u for the columns, and the corners of a
        // segment (2) or triangle (3) for the cells.
        std::vector<zone> zones = read_zones(text, dim + 1, dim + 1);
        ASSERT_EQ(zones.size(), 2u) << text;
        const int counts[2][2] = {{c.nodes1, c.cells1}, {c.nodes2, c.cells2}};
        for (int k = 1; k <= 2; ++k) {
            const zone& z = zones[std::size_t(k - 1)];
            char head[128];
            std::snprintf(head, sizeof head, "ZONE N=%d E=%d ET=%s F=FEPOINT T=\"MATERIAL %d\"", counts[k - 1][0],
                          counts[k - 1][1], c.type, k);
            EXPECT_EQ(z.line, head);
            EXPECT_EQ(z.solution, "");
            ASSERT_EQ(int(z.nodes.size()), counts[k - 1][0]);
            for (const auto& row : z.nodes) {
                // In 1-D the second column is already u, so y must not be read from it.
                const double x = row[0], y = dim == 2 ? row[1] : 0;
                // The interface shows whether the zones are kept apart: node (1,1) must read 3 in
                // zone 1 and 103 in zone 2.
                EXPECT_NEAR(row[std::size_t(dim)], item_value(k, x, y), 1e-9) << x << " " << y;
            }
            // Every cell names nodes of its own zone, each once.
            std::vector<int> used(z.nodes.size() + 1, 0);
            for (const auto& cell : z.cells)
                for (int n : cell) {
                    // These must stop the test, since n indexes the flags below.
                    ASSERT_GE(n, 1);
                    ASSERT_LE(n, int(z.nodes.size()));
                    used[std::size_t(n)] = 1;
                }
            // Starts at 1 because slot 0 stands for no node. A node written to the zone but used
            // by no cell fails here.
            for (std::size_t n = 1; n < used.size(); ++n) EXPECT_EQ(used[n], 1) << n;
        }
    }
}

TEST(TecplotExport, MergedOutputsOfATimeRunAppendZonesWithTheirTimes) {
    run_of t(tri3, plotkind::tecpexport);
    t.run.time_dependent = 1;
    t.rec().merge = 1;
    t.rec().acumesh = 1;
    for (int k = 1; k <= 3; ++k) {
        t.run.time = 0.5 * k;
        t.rec().draw_count = std::uint16_t(k);
        exporter::tecp_export(t.rec(), t.run);
    }
    // The three outputs share one file; the blank at the end comes from files().
    EXPECT_EQ(t.files(), "t_01.acu ");
    const std::string text = t.text("t_01.acu");
    auto count = [&](const std::string& word) {
        int n = 0;
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("TITLE="), 1);
    EXPECT_EQ(count("VARIABLES="), 1);
    std::vector<zone> zones = read_zones(text, 3, 3);
    ASSERT_EQ(zones.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        // Zones run through both materials before the next output: i = 3 is output 2, material 2,
        // at time 1.
        const int output = i / 2 + 1, material = i % 2 + 1;
        char head[128], solution[64];
        std::snprintf(head, sizeof head, "ZONE N=3 E=1 ET=TRIANGLE F=FEPOINT T=\"MATERIAL %d TIME=%g\"", material,
                      0.5 * output);
        // The strand number is the material, so a material keeps its strand from one output to the
        // next.
        std::snprintf(solution, sizeof solution, "SOLUTIONTIME=%g STRANDID=%d", 0.5 * output, material);
        EXPECT_EQ(zones[std::size_t(i)].line, head);
        EXPECT_EQ(zones[std::size_t(i)].solution, solution);
    }
}

TEST(TecplotExport, ZonesTakeTheNamesOfTheirRegions) {
    run_of t(tri3, plotkind::tecpexport);
    domain d;
    d.regions.new_region(includereg, 0, 0);
    d.regions.new_region(includereg, 0, 0);
    d.regionnames.resize(2);
    // Only region 2 gets a name; region 1 keeps an empty one and must fall back to "MATERIAL 1".
    d.regionnames[2].assign("core");
    t.mesh.dom = &d;
    t.rec().draw_count = 1;
    exporter::tecp_export(t.rec(), t.run);
    // The domain is declared after the run and so destroyed before it; the mesh must not keep a
    // pointer to it.
    t.mesh.dom = nullptr;
    std::vector<zone> zones = read_zones(t.text("t_01.dat"), 3, 3);
    ASSERT_EQ(zones.size(), 2u);
    EXPECT_NE(zones[0].line.find("T=\"MATERIAL 1\""), std::string::npos) << zones[0].line;
    EXPECT_NE(zones[1].line.find("T=\"core\""), std::string::npos) << zones[1].line;
}

TEST(TecplotExport, AcuMeshTetrahedraCarryTheirSideTags) {
    // Without a layered domain no side lies on a surface: every tag is 0; SURFTAGS off drops them.
    for (int tags : {1, 0}) {
        SCOPED_TRACE(tags);
        run_of t(tet4, plotkind::tecpexport);
        t.rec().acumesh = 1;
        t.run.surftags = std::uint8_t(tags);
        t.rec().draw_count = 1;
        exporter::tecp_export(t.rec(), t.run);
        const std::string text = t.text("t_01.acu");
        EXPECT_NE(text.find("\nVARIABLES=\"x\",\"y\",\"z\",\"u\"\n"), std::string::npos) << text;
        EXPECT_NE(text.find("ZONE N=4 E=1 ET=TETRAHEDRON F=FEPOINT T=\"MATERIAL 1\"\n"), std::string::npos) << text;
        // The line breaks on both ends match the whole line, so with the tags off nothing may
        // follow the fourth node.
        EXPECT_NE(text.find(tags ? "\n 1 2 3 4 :  0 0 0 0\n" : "\n 1 2 3 4\n"), std::string::npos) << text;
        std::vector<zone> zones = read_zones(text, 4, 4);
        ASSERT_EQ(zones.size(), 2u);
        // The value does not depend on z: the lower apex (0.3, 0.3, -1) must read 100.9.
        for (int k = 1; k <= 2; ++k)
            for (const auto& row : zones[std::size_t(k - 1)].nodes) EXPECT_NEAR(row[3], item_value(k, row[0], row[1]), 1e-4);
    }
}
