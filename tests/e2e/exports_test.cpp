// The mesh and grid exports of real runs.  A bar of two materials
// (conductivity 1 on the left half, 3 on the right) held at 0 and 1 at its
// ends carries the flux 3/4, so u = 3x/4 on the left and 3/4 + (x - 1)/4 on
// the right, which quadratic cells reproduce.  Its VTK, VTKLIN, TECPLOT and
// CDF exports are written beside the script under the script's name and
// their number in the export list; the interface x = 1 is written once per
// material, each copy with its own conductivity.  A time run names each VTK
// output by its count and merges its Tecplot zones into one file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/exportruns.h"
#include "e2e/e2e.h"
#include "e2e/vtkmesh.h"

namespace {

const std::string bar_script = e2e::bar_script(R"(    VTK(u, k)
    VTKLIN(u, k)
    TECPLOT(u, k)
    CDF(u) POINTS = (9, 5)
)");

// The points, cell types and point arrays of a legacy VTK file.
struct vtk_file {
    std::vector<double> xyz;
    std::vector<int> types;
    std::map<std::string, std::vector<double>> arrays;
    explicit vtk_file(const std::string& text) {
        std::istringstream in(text);
        std::string word;
        int n = 0;
        while (in >> word) {
            if (word == "POINTS") {
                in >> n >> word;
                xyz.resize(std::size_t(3 * n));
                for (double& v : xyz) in >> v;
            } else if (word == "CELL_TYPES") {
                in >> n;
                types.resize(std::size_t(n));
                for (int& t : types) in >> t;
            } else if (word == "SCALARS") {
                std::string name, type, table, which;
                in >> name >> type >> table >> which;
                std::vector<double>& v = arrays[name];
                v.resize(type == "int" ? types.size() : xyz.size() / 3);
                for (double& x : v) in >> x;
            }
        }
    }
};

// Checks u and k at every point of a VTK file of the bar; the points on x = 1, counted.
int check_bar_points(const vtk_file& f) {
    const std::vector<double>& u = f.arrays.at("u");
    const std::vector<double>& k = f.arrays.at("k");
    int interface = 0, left = 0, right = 0;
    for (std::size_t p = 0; p < u.size(); ++p) {
        const double x = f.xyz[3 * p];
        EXPECT_NEAR(u[p], e2e::bar_exact(x), 2e-5) << x;
        if (std::fabs(x - 1) < 1e-9) {
            ++interface;
            (k[p] == 1 ? left : right) += 1;
        } else {
            EXPECT_EQ(k[p], x < 1 ? 1 : 3) << x;
        }
    }
    EXPECT_EQ(left, right);
    return interface;
}

}  // namespace

TEST(ExportRun, TheMeshAndGridExportsOfATwoMaterialBar) {
    e2e::sandbox box;
    box.write("bar.pde", bar_script);
    e2e::outcome o = box.run("bar.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    for (const char* name : {"bar_01.vtk", "bar_02.vtk", "bar_03.dat", "bar_04.cdf"})
        EXPECT_TRUE(box.exists(name)) << name << "\n" << o.log;

    // VTK: quadratic triangles, every interface node twice.
    vtk_file quadratic(box.read("bar_01.vtk"));
    ASSERT_FALSE(quadratic.types.empty());
    for (int t : quadratic.types) EXPECT_EQ(t, 22);
    const int twice = check_bar_points(quadratic);
    EXPECT_GE(twice, 6);
    EXPECT_EQ(twice % 2, 0);
    // VTKLIN: four straight triangles for each, the same points.
    vtk_file linear(box.read("bar_02.vtk"));
    EXPECT_EQ(linear.types.size(), 4 * quadratic.types.size());
    for (int t : linear.types) EXPECT_EQ(t, 5);
    EXPECT_EQ(linear.xyz.size(), quadratic.xyz.size());
    EXPECT_EQ(check_bar_points(linear), twice);

    // Tecplot: one zone per material, named by its region, with the points of the VTK file.
    const std::string tec = box.read("bar_03.dat");
    EXPECT_EQ(tec.rfind("TITLE=\"two materials - u\"\nVARIABLES=\"X\",\"Y\",\"u\",\"k\"\n", 0), 0u) << tec.substr(0, 200);
    EXPECT_NE(tec.find("ET=TRIANGLE F=FEPOINT T=\"left\"\n"), std::string::npos);
    EXPECT_NE(tec.find("ET=TRIANGLE F=FEPOINT T=\"right\"\n"), std::string::npos);
    int nodes = 0;
    for (std::size_t at = tec.find("ZONE N="); at != std::string::npos; at = tec.find("ZONE N=", at + 1))
        nodes += std::atoi(tec.c_str() + at + 7);
    EXPECT_EQ(3 * nodes, int(linear.xyz.size()));
    // Each node's value is taken at the node itself: the known temperature to the digits written.
    std::istringstream rows(tec);
    int checked = 0;
    for (std::string line; std::getline(rows, line);) {
        double x, y, u, k;
        if (line.empty() || std::isalpha(static_cast<unsigned char>(line[0])) || line[0] == ' ') continue;
        if (std::sscanf(line.c_str(), "%lf %lf %lf %lf", &x, &y, &u, &k) != 4) continue;
        EXPECT_NEAR(u, e2e::bar_exact(x), 1e-8) << line;
        EXPECT_EQ(k, std::fabs(x - 1) < 1e-9 ? k : x < 1 ? 1 : 3) << line;
        ++checked;
    }
    EXPECT_EQ(checked, nodes);

    // netCDF: the classic format's magic, no records in a steady run, x and y of 9 and 5 points.
    const std::string cdf = box.read("bar_04.cdf");
    ASSERT_GE(cdf.size(), 8u);
    EXPECT_EQ(cdf.substr(0, 8), std::string("CDF\x01\0\0\0\0", 8));
    EXPECT_NE(cdf.find(std::string("\0\0\0\x01X\0\0\0\0\0\0\x09", 12)), std::string::npos);
    EXPECT_NE(cdf.find(std::string("\0\0\0\x01Y\0\0\0\0\0\0\x05", 12)), std::string::npos);
}

TEST(ExportRun, ATimeRunNamesItsOutputsAndMergesItsZones) {
    const std::string script = e2e::decay_script("decay", "    errlim = 1e-3\n", R"(TIME 0 TO 0.02
PLOTS
    FOR TIME = 0.01, 0.02
        VTK(u)
        TECPLOT(u)
)");
    e2e::sandbox box;
    box.write("decay.pde", script);
    e2e::outcome o = box.run("decay.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    EXPECT_TRUE(box.exists("decay_01_1.vtk")) << o.log;
    EXPECT_TRUE(box.exists("decay_01_2.vtk")) << o.log;
    EXPECT_FALSE(box.exists("decay_01_3.vtk"));
    const std::string tec = box.read("decay_02.dat");
    std::vector<std::string> times;
    for (std::size_t at = tec.find("SOLUTIONTIME="); at != std::string::npos; at = tec.find("SOLUTIONTIME=", at + 1))
        times.push_back(tec.substr(at, tec.find('\n', at) - at));
    EXPECT_EQ(times, std::vector<std::string>({"SOLUTIONTIME=0.01 STRANDID=1", "SOLUTIONTIME=0.02 STRANDID=1"})) << tec.substr(0, 300);
    std::size_t titles = 0;
    for (std::size_t at = tec.find("TITLE="); at != std::string::npos; at = tec.find("TITLE=", at + 1)) ++titles;
    EXPECT_EQ(titles, 1u);
}

TEST(ExportRun, AnEigenvalueRunWritesEveryModeIntoOneNetcdfFile) {
    // The netCDF export holds one record per mode; VTK, the second export, one file per mode.
    const char* const script = R"(TITLE 'square membrane'
SELECT
    modes = 3
    errlim = 1e-2
COORDINATES
    cartesian2
VARIABLES
    u
EQUATIONS
    u: div(grad(u)) + lambda*u = 0
BOUNDARIES
    REGION 'membrane'
        START(0, 0)
        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    CDF(u) POINTS = (5, 5)
    VTK(u)
END
)";
    e2e::sandbox box;
    box.write("sq.pde", script);
    e2e::outcome o = box.run("sq.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    for (const char* name : {"sq_01.cdf", "sq_02_1.vtk", "sq_02_2.vtk", "sq_02_3.vtk"})
        EXPECT_TRUE(box.exists(name)) << name << "\n" << o.log;
    const std::string cdf = box.read("sq_01.cdf");
    ASSERT_GE(cdf.size(), 8u);
    // Three records along the dimension "Mode".
    EXPECT_EQ(cdf.substr(0, 8), std::string("CDF\x01\0\0\0\x03", 8));
    EXPECT_NE(cdf.find(std::string("\0\0\0\x04Mode\0\0\0\0", 12)), std::string::npos);
}

TEST(ExportRun, AStagedRegriddedRunWritesEveryStageIntoOneNetcdfFile) {
    // u = k x (1 - x) with k = 1, 2, 4: u(0.5, y) = k/4.  Each stage is read and gridded anew.
    const char* const script = R"(TITLE 'slab'
SELECT
    STAGES = 3
    STAGEGRID
    AUTOSTAGE
COORDINATES cartesian2
VARIABLES u
DEFINITIONS
    k = STAGED(1, 2, 4)
EQUATIONS
    u: div(grad(u)) + 2*k = 0
BOUNDARIES
    REGION 1
        START(0, 0) NATURAL(u) = 0 LINE TO (1, 0)
        VALUE(u) = 0 LINE TO (1, 1)
        NATURAL(u) = 0 LINE TO (0, 1)
        VALUE(u) = 0 LINE TO CLOSE
PLOTS
    CDF(u) POINTS = (3, 3)
END
)";
    e2e::sandbox box;
    box.write("slab.pde", script);
    e2e::outcome o = box.run("slab.pde");
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    const std::string cdf = box.read("slab_01.cdf");
    ASSERT_GE(cdf.size(), 120u);
    EXPECT_EQ(cdf.substr(0, 8), std::string("CDF\x01\0\0\0\x03", 8));
    // The file ends with the three records: the stage number and the 3 x 3 floats of u, big-endian.
    auto float_at = [&](std::size_t at) {
        std::uint32_t u = 0;
        for (int k = 0; k < 4; ++k) u = u << 8 | std::uint8_t(cdf[at + std::size_t(k)]);
        float f;
        std::memcpy(&f, &u, 4);
        return double(f);
    };
    const double k[3] = {1, 2, 4};
    for (int r = 0; r < 3; ++r) {
        const std::size_t record = cdf.size() - std::size_t(40 * (3 - r));
        EXPECT_EQ(float_at(record), r + 1);
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(float_at(record + 4 + 4 * std::size_t(j)), 0, 1e-6);          // x = 0
            EXPECT_NEAR(float_at(record + 16 + 4 * std::size_t(j)), k[r] / 4, 1e-4);  // x = 0.5
            EXPECT_NEAR(float_at(record + 28 + 4 * std::size_t(j)), 0, 1e-6);         // x = 1
        }
    }
}

// Curved tetrahedra written as straight ones: a quadratic cube's TECPLOT and
// VTKLIN exports cut every cell into 8 tetrahedra, a cubic cube's VTK export
// into 27, over the run's own nodes.  The pieces fill the unit cube without
// overlap (each positive, their volumes adding up to 1) and carry the exact
// u = -(x^2 + y^2 + z^2) that both orders reproduce.
TEST(ExportRun, CurvedTetrahedraAreWrittenAsStraightPiecesOfTheirCells) {
    struct mesh_read {
        std::vector<double> xyz, u;
        std::vector<std::array<int, 4>> tets;  // zero-based corners
        bool all_tetrahedra = true;
    };
    const auto read_vtk = [](const std::string& text) {
        mesh_read m;
        const e2e::vtk_mesh cells(text);
        const vtk_file f(text);
        m.xyz = f.xyz;
        m.u = f.arrays.count("u") ? f.arrays.at("u") : std::vector<double>();
        for (const auto& c : cells.cells)
            if (c.size() == 4) m.tets.push_back({c[0], c[1], c[2], c[3]});
        for (int t : f.types) m.all_tetrahedra = m.all_tetrahedra && t == 10;
        m.all_tetrahedra = m.all_tetrahedra && m.tets.size() == f.types.size();
        return m;
    };
    const auto read_tecplot = [](const std::string& text) {
        mesh_read m;
        const std::size_t zone = text.find("ZONE N=");
        int n = 0, e = 0;
        if (zone == std::string::npos || std::sscanf(text.c_str() + zone, "ZONE N=%d E=%d", &n, &e) != 2) return m;
        m.all_tetrahedra = text.find("ET=TETRAHEDRON", zone) != std::string::npos;
        std::istringstream in(text.substr(text.find('\n', zone) + 1));
        for (int p = 0; p < n; ++p) {
            double x = 0, y = 0, z = 0, u = 0;
            in >> x >> y >> z >> u;
            m.xyz.insert(m.xyz.end(), {x, y, z});
            m.u.push_back(u);
        }
        for (int c = 0; c < e; ++c) {
            std::array<int, 4> t{};
            for (int& v : t) {
                in >> v;
                --v;
            }
            m.tets.push_back(t);
        }
        return m;
    };
    struct Case {
        int order;
        const char* plot;
        const char* file;
        int pieces;
    };
    const Case cases[] = {
        {2, "TECPLOT(u)", "cube_01.dat", 8}, {2, "VTKLIN(u)", "cube_01.vtk", 8}, {3, "VTK(u)", "cube_01.vtk", 27}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plot) + " at order " + std::to_string(c.order));
        e2e::sandbox box;
        box.write("cube.pde", "TITLE 'cube'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 3\n  regrid = off\n  order = " +
                                  std::to_string(c.order) +
                                  "\nVARIABLES u\nDEFINITIONS\n  exact = -(x^2 + y^2 + z^2)\n"
                                  "EQUATIONS\n  u: div(grad(u)) + 6 = 0\nEXTRUSION\n  z = 0, 1\nBOUNDARIES\n"
                                  "  SURFACE 1 VALUE(u) = exact\n  SURFACE 2 VALUE(u) = exact\n  REGION 1\n"
                                  "    START(0,0) VALUE(u) = exact LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                                  "PLOTS\n  " + c.plot + "\nEND\n");
        const e2e::outcome o = box.run("cube.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        int nodes = 0, cells = 0;
        const std::size_t grid = o.log.find("Grid 1: ");
        ASSERT_NE(grid, std::string::npos) << o.log;
        ASSERT_EQ(std::sscanf(o.log.c_str() + grid + 8, "%d nodes, %d cells", &nodes, &cells), 2);
        const std::string text = box.read(c.file);
        const mesh_read m = std::string(c.file).ends_with(".vtk") ? read_vtk(text) : read_tecplot(text);
        EXPECT_TRUE(m.all_tetrahedra);
        ASSERT_EQ(int(m.tets.size()), c.pieces * cells);
        ASSERT_EQ(int(m.xyz.size()), 3 * nodes);
        ASSERT_EQ(m.u.size(), std::size_t(nodes));
        std::vector<bool> used(std::size_t(nodes), false);
        double volume = 0, least = 1;
        for (const auto& t : m.tets) {
            double e[3][3];
            for (int k = 0; k < 3; ++k)
                for (int d = 0; d < 3; ++d) {
                    ASSERT_TRUE(t[k + 1] >= 0 && t[k + 1] < nodes && t[0] >= 0 && t[0] < nodes);
                    e[k][d] = m.xyz[std::size_t(3 * t[k + 1] + d)] - m.xyz[std::size_t(3 * t[0] + d)];
                }
            const double v = (e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                              e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                              e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0])) /
                             6;
            volume += std::fabs(v);
            least = std::min(least, v);
            for (int k : t) used[std::size_t(k)] = true;
        }
        EXPECT_NEAR(volume, 1.0, 1e-6);
        EXPECT_GT(least, 0.0);
        EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
        for (int p = 0; p < nodes; ++p) {
            const double* q = &m.xyz[std::size_t(3 * p)];
            ASSERT_NEAR(m.u[std::size_t(p)], -(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]), 1e-5) << p;
        }
    }
}

// ACUMESH of a layered block (two layers of one material): a Tecplot zone
// in its own ".acu" file whose node rows hold u = x + y + z, which linear
// cells reproduce, and whose cell rows tag each side by the extrusion
// surface it lies on: the bottom (1) and the top (3) once per triangle of
// the base, the middle (2) from the cells on both of its sides; TECPLOT of
// the same run writes no tags.
TEST(ExportRun, AnAcumeshOfALayeredBlockTagsItsSurfaces) {
    e2e::sandbox box;
    box.write("block.pde",
              "TITLE 'block'\nCOORDINATES cartesian3\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) = 0\n"
              "EXTRUSION\n  SURFACE 'bottom' z = 0\n  LAYER 'lower'\n  SURFACE 'middle' z = 0.5\n  LAYER 'upper'\n"
              "  SURFACE 'top' z = 1\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = x + y + z\n"
              "  SURFACE 'top' VALUE(u) = x + y + z\n  REGION 'block'\n"
              "    START(0,0) VALUE(u) = x + y + z LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
              "PLOTS\n  ACUMESH(u)\n  TECPLOT(u)\nEND\n");
    const e2e::outcome o = box.run("block.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    const std::string acu = box.read("block_01.acu");
    ASSERT_FALSE(acu.empty());
    std::istringstream in(acu);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "TITLE=\"block - u\"");
    std::getline(in, line);
    EXPECT_EQ(line, "VARIABLES=\"X\",\"Y\",\"Z\",\"u\"");
    std::getline(in, line);
    int nodes = 0, cells = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "ZONE N=%d E=%d ET=TETRAHEDRON", &nodes, &cells), 2) << line;
    double worst = 0;
    for (int k = 0; k < nodes && std::getline(in, line); ++k) {
        double x = 0, y = 0, z = 0, u = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf %lf", &x, &y, &z, &u), 4) << line;
        worst = std::max(worst, std::fabs(u - (x + y + z)));
    }
    EXPECT_LT(worst, 1e-8);
    std::map<int, int> tags;
    int rows = 0;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(" : ");
        ASSERT_NE(colon, std::string::npos) << line;
        std::istringstream t(line.substr(colon + 3));
        for (int tag; t >> tag;) ++tags[tag];
        ++rows;
    }
    EXPECT_EQ(rows, cells);
    EXPECT_GT(tags[1], 0);
    EXPECT_EQ(tags[3], tags[1]);
    EXPECT_EQ(tags[2], 2 * tags[1]);
    EXPECT_EQ(tags[0] + tags[1] + tags[2] + tags[3], 4 * cells);
    const std::string tec = box.read("block_02.dat");
    ASSERT_FALSE(tec.empty());
    EXPECT_EQ(tec.find(" : "), std::string::npos);
}
