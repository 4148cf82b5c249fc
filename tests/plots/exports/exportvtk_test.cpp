// The VTK exports read back against the legacy format: point and cell
// counts, cell types and node orders, each material's copy of an interface
// node with its own material's value, the line layout of the long lists,
// the file names and the numbers under a decimal-comma locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/comma_locale.h"
#include "exportrun.h"
#include "plots/exports/exportvtk.h"

namespace {

using namespace exportrun;

// What a legacy VTK unstructured grid file holds.
struct vtk_data {
    std::vector<std::string> header;  // the lines before DATASET
    std::vector<double> xyz;          // 3 per point
    std::vector<std::vector<int>> cells;
    std::vector<int> types;
    std::vector<double> values;       // the first point array
    std::string value_name;
    std::vector<int> materials;       // the cell array
};

// Reads the file; "" or what was wrong.
std::string read_vtk(const std::string& text, vtk_data& d) {
    std::istringstream in(text);
    std::string line;
    for (int k = 0; k < 3 && std::getline(in, line); ++k) d.header.push_back(line);
    std::string word;
    int n = 0, size = 0;
    if (!(in >> word) || word != "DATASET" || !(in >> word) || word != "UNSTRUCTURED_GRID") return "no DATASET";
    if (!(in >> word >> n >> line) || word != "POINTS" || line != "float") return "no POINTS";
    d.xyz.resize(std::size_t(3 * n));
    for (double& v : d.xyz)
        if (!(in >> v)) return "short POINTS";
    if (!(in >> word >> n >> size) || word != "CELLS") return "no CELLS";
    int used = 0;
    for (int c = 0; c < n; ++c) {
        int k = 0;
        in >> k;
        std::vector<int> cell(static_cast<std::size_t>(k));
        for (int& p : cell) in >> p;
        used += k + 1;
        d.cells.push_back(cell);
    }
    if (used != size) return "CELLS size " + std::to_string(size) + " for " + std::to_string(used);
    if (!(in >> word >> n) || word != "CELL_TYPES" || n != int(d.cells.size())) return "no CELL_TYPES";
    d.types.resize(std::size_t(n));
    for (int& t : d.types) in >> t;
    if (!(in >> word >> n) || word != "POINT_DATA" || 3 * n != int(d.xyz.size())) return "no POINT_DATA";
    if (!(in >> word >> d.value_name >> line) || word != "SCALARS" || line != "FLOAT") return "no SCALARS";
    if (!(in >> word >> line) || word != "LOOKUP_TABLE") return "no LOOKUP_TABLE";
    d.values.resize(std::size_t(n));
    for (double& v : d.values) in >> v;
    if (!(in >> word >> n) || word != "CELL_DATA" || n != int(d.cells.size())) return "no CELL_DATA";
    if (!(in >> word >> word >> line) || word != "material" || line != "int") return "no material";
    in >> word >> line;
    d.materials.resize(std::size_t(n));
    for (int& m : d.materials) in >> m;
    if (!in) return "short CELL_DATA";
    if (in >> word) return "more after CELL_DATA: " + word;
    return "";
}

}  // namespace

TEST(VtkExport, MeshesOfTwoMaterialsReadBack) {
    struct Case {
        const char* name;
        shape mesh;
        bool linear;   // VTKLIN
        int points;    // each interface node twice
        int cells;
        int type;
        int per_cell;
        int interface;  // points on the interface: two per node there
    };
    const Case cases[] = {
        {"lin2", line2, false, 6, 4, 3, 2, 2},
        {"lin3", line3, false, 6, 2, 21, 3, 2},
        {"tri3", tri3, false, 6, 2, 5, 3, 4},
        {"tri6", tri6, false, 12, 2, 22, 6, 6},
        {"lin3 linear", line3, true, 6, 4, 3, 2, 2},
        {"tri6 linear", tri6, true, 12, 8, 5, 3, 6},
        {"tet4", tet4, false, 8, 2, 10, 4, 6},
        {"tet4 linear", tet4, true, 8, 2, 10, 4, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_of t(c.mesh, c.linear ? plotkind::vtklinexport : plotkind::vtkexport);
        t.rec().draw_count = 1;
        if (c.linear)
            exporter::vtklin_export(t.rec(), t.run);
        else
            exporter::vtk_export(t.rec(), t.run);
        vtk_data d;
        ASSERT_EQ(read_vtk(t.text("t_01.vtk"), d), "") << t.files();
        ASSERT_EQ(d.header.size(), 3u);
        EXPECT_EQ(d.header[0], "# vtk DataFile Version 3.0");
        EXPECT_NE(d.header[1].find("t.pde  now Two materials\""), std::string::npos) << d.header[1];
        EXPECT_EQ(d.header[2], "ASCII");
        EXPECT_EQ(int(d.xyz.size()), 3 * c.points);
        ASSERT_EQ(int(d.cells.size()), c.cells);
        EXPECT_EQ(d.value_name, "u");
        // Each point's material is that of the cells that use it; its value is that material's.
        std::vector<int> material(std::size_t(c.points), 0);
        for (std::size_t k = 0; k < d.cells.size(); ++k) {
            EXPECT_EQ(d.types[k], c.type);
            ASSERT_EQ(int(d.cells[k].size()), c.per_cell);
            for (int p : d.cells[k]) {
                ASSERT_GE(p, 0);
                ASSERT_LT(p, c.points);
                EXPECT_TRUE(material[std::size_t(p)] == 0 || material[std::size_t(p)] == d.materials[k]) << p;
                material[std::size_t(p)] = d.materials[k];
            }
        }
        int twice = 0;
        for (int p = 0; p < c.points; ++p) {
            const double x = d.xyz[std::size_t(3 * p)], y = d.xyz[std::size_t(3 * p + 1)],
                         z = d.xyz[std::size_t(3 * p + 2)];
            ASSERT_GE(material[std::size_t(p)], 1) << p;
            EXPECT_NEAR(d.values[std::size_t(p)], item_value(material[std::size_t(p)], x, y), 1e-9) << p;
            // Points of material 1 come first; the interface points are in both.
            if (p > 0) {
                EXPECT_LE(material[std::size_t(p - 1)], material[std::size_t(p)]);
            }
            const int dim = t.run.dimension;
            if (dim == 1 ? x == 1 : dim == 2 ? x == y : z == 0) ++twice;
        }
        EXPECT_EQ(twice, c.interface);
        // Quadratic cells: VTK's order puts the corners first, then the middle of each side in turn.
        if (c.linear || (c.mesh != tri6 && c.mesh != line3)) continue;
        for (const auto& cell : d.cells) {
            auto mid = [&](int a, int b, int m) {
                for (int k = 0; k < 3; ++k) {
                    double pa = d.xyz[std::size_t(3 * cell[std::size_t(a)] + k)];
                    double pb = d.xyz[std::size_t(3 * cell[std::size_t(b)] + k)];
                    EXPECT_DOUBLE_EQ(d.xyz[std::size_t(3 * cell[std::size_t(m)] + k)], (pa + pb) / 2);
                }
            };
            if (c.mesh == line3) {
                mid(0, 1, 2);
            } else {
                mid(0, 1, 3);
                mid(1, 2, 4);
                mid(2, 0, 5);
            }
        }
    }
}

TEST(VtkExport, LongListsEndTheirLinesAfterEveryTenth) {
    // A line of n cells of one material: the cell types, the values and the materials in lines of ten.
    struct Case {
        int cells;
        const char* types;  // the CELL_TYPES block's lines after its count line
    };
    const Case cases[] = {
        {23, " 3 3 3 3 3 3 3 3 3 3\n 3 3 3 3 3 3 3 3 3 3\n 3 3 3\nPOINT_DATA"},
        {20, " 3 3 3 3 3 3 3 3 3 3\n 3 3 3 3 3 3 3 3 3 3\n\nPOINT_DATA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cells);
        run_of t(line2, plotkind::vtkexport);
        compmesh& m = t.mesh;
        // Cells past the fixture's four, all in material 1.
        for (int c4 = 1; c4 <= 4; ++c4) m.CELLMAT[c4] = m.CELLREG[c4] = 1;
        for (int i = 5; i <= c.cells; ++i) {
            int n = m.new_node_x(0.5 * i, 0);
            int k = m.new_cell(1);
            m.set_nodes2(k, n - 1, n);
            m.new_nodecell(n - 1, k);
            m.new_nodecell(n, k);
            m.CELLMAT[k] = 1;
        }
        t.rec().draw_count = 1;
        exporter::vtk_export(t.rec(), t.run);
        const std::string text = t.text("t_01.vtk");
        const std::string head = "CELL_TYPES " + std::to_string(c.cells) + "\n";
        const std::size_t at = text.find(head);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.substr(at + head.size(), std::string(c.types).size()), c.types);
        vtk_data d;
        ASSERT_EQ(read_vtk(text, d), "");
        EXPECT_EQ(int(d.xyz.size()), 3 * (c.cells + 1));
        for (int p = 0; p <= c.cells; ++p) EXPECT_NEAR(d.values[std::size_t(p)], 0.5 * p, 1e-9);
    }
}

TEST(VtkExport, NamesAppendingAndRefusals) {
    // A time-dependent run names each output by its count; MERGE appends datasets to one file.
    {
        run_of t(tri3, plotkind::vtkexport);
        t.run.time_dependent = 1;
        for (int k = 1; k <= 2; ++k) {
            t.rec().draw_count = std::uint16_t(k);
            exporter::vtk_export(t.rec(), t.run);
        }
        EXPECT_NE(t.text("t_01_1.vtk"), "");
        EXPECT_NE(t.text("t_01_2.vtk"), "");
        EXPECT_EQ(t.files().find("tmp"), std::string::npos) << t.files();
    }
    {
        run_of t(tri3, plotkind::vtkexport);
        t.run.time_dependent = 1;
        t.rec().merge = 1;
        for (int k = 1; k <= 2; ++k) {
            t.rec().draw_count = std::uint16_t(k);
            exporter::vtk_export(t.rec(), t.run);
        }
        const std::string text = t.text("t_01.vtk");
        EXPECT_EQ(t.files(), "t_01.vtk ");
        auto count = [&](const std::string& word) {
            int n = 0;
            for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
            return n;
        };
        EXPECT_EQ(count("# vtk DataFile"), 1);
        EXPECT_EQ(count("DATASET UNSTRUCTURED_GRID"), 2);
    }
    // A cubic mesh (no VTK cell type) is written split into straight cells:
    // the end-to-end test of cubic exports runs it on a real cubic mesh.
    // A FILE in a folder that does not exist: reported, nothing written, no temporary left.
    {
        run_of t(tri3, plotkind::vtkexport);
        t.rec().has_file = 1;
        t.rec().file_name.assign("missing/out.vtk");
        fixtures_log log;
        t.rec().draw_count = 1;
        exporter::vtk_export(t.rec(), t.run);
        EXPECT_EQ(t.files(), "");
        EXPECT_NE(log.text().find("Can't Open VTK Output File"), std::string::npos);
    }
}

TEST(VtkExport, NumbersHavePointsUnderACommaLocale) {
    const char* comma = testlocale::set_decimal_comma_locale();
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
    run_of t(line2, plotkind::vtkexport);
    t.rec().draw_count = 1;
    exporter::vtk_export(t.rec(), t.run);
    std::setlocale(LC_NUMERIC, "C");
    const std::string text = t.text("t_01.vtk");
    EXPECT_NE(text.find(" 0.5 0 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" 0 0.5 1"), std::string::npos) << text;
}

TEST(VtkExport, ArrayNamesAreOneWord) {
    // A label with blanks would end the name early and shift every later token: blanks become underscores.
    run_of t(tri3, plotkind::vtkexport);
    t.rec().function_labels[1].assign("heat flux");
    t.rec().draw_count = 1;
    exporter::vtk_export(t.rec(), t.run);
    vtk_data d;
    ASSERT_EQ(read_vtk(t.text("t_01.vtk"), d), "");
    EXPECT_EQ(d.value_name, "heat_flux");
}

TEST(VtkExport, NodesCloseTogetherStayApart) {
    // The square moved to x = 1000 and shrunk to a thousandth: six digits would write every x as 1000.
    run_of t(tri3, plotkind::vtkexport);
    for (int n = 1; n <= t.mesh.NODES; ++n) t.mesh.POS[n].x = 1000 + 0.001 * t.mesh.POS[n].x;
    t.rec().draw_count = 1;
    exporter::vtk_export(t.rec(), t.run);
    vtk_data d;
    ASSERT_EQ(read_vtk(t.text("t_01.vtk"), d), "");
    ASSERT_EQ(d.xyz.size(), 18u);
    int right = 0;
    for (std::size_t p = 0; p < 6; ++p) {
        const double x = d.xyz[3 * p];
        right += std::fabs(x - 1000.001) < 1e-7 ? 1 : 0;
        EXPECT_TRUE(std::fabs(x - 1000) < 1e-7 || std::fabs(x - 1000.001) < 1e-7) << x;
    }
    EXPECT_EQ(right, 3);  // (1, 0) and, once per material, (1, 1)
}
