// The relaxation and repairs after the three-dimensional front, run end to
// end through quorvan -S on a linear cube large enough for their colour
// sweeps on the run's workers: the mesh written with one worker and with
// eight is the same to the last digit, and its quality holds (least
// dihedral angle and mean radius ratio of the cells, measured from the
// written file).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

const char* const cube =
    "TITLE 'relaxed cube'\nSELECT\n    order = 1\n    ngrid = 30\n    regrid = off\nCOORDINATES\n    cartesian3\n"
    "VARIABLES\n    u\nEQUATIONS\n    u: div(grad(u)) + 1 = 0\nEXTRUSION\n    z = 0, 1\n"
    "BOUNDARIES\n    SURFACE 1 VALUE(u) = 0\n    SURFACE 2 VALUE(u) = 0\n    REGION 'cube'\n        START(0, 0)\n"
    "        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "PLOTS\n    TRANSFER(u) FILE 'mesh.dat'\nEND\n";

struct point {
    double x, y, z;
};
point operator-(point a, point b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
point cross(point a, point b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(point a, point b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(point a) { return std::sqrt(dot(a, a)); }

// The file's mesh: its nodes and the four corners of each cell.
struct written_mesh {
    std::vector<point> nodes;
    std::vector<std::array<int, 4>> cells;
};

// Reads the node and cell tables of a transfer file (false: not found).
bool read_mesh(const std::string& text, written_mesh& out) {
    std::istringstream in(text);
    std::string line;
    long count = 0;
    auto header = [&](const char* word) {
        const size_t at = line.find(word);
        if (at == std::string::npos || line.size() != at + std::string(word).size()) return false;
        count = std::atol(line.c_str());
        return count > 0;
    };
    while (std::getline(in, line) && !header(" NODES")) {
    }
    if (count == 0) return false;
    for (long i = 0; i < count && std::getline(in, line); ++i) {
        point p{};
        if (std::sscanf(line.c_str(), "%lf %lf %lf", &p.x, &p.y, &p.z) != 3) return false;
        out.nodes.push_back(p);
    }
    count = 0;
    if (!std::getline(in, line) || !header(" CELLS")) return false;
    for (long i = 0; i < count && std::getline(in, line); ++i) {
        int basis = 0;
        std::array<int, 4> c{};
        if (std::sscanf(line.c_str(), "%d %d %d %d %d", &basis, &c[0], &c[1], &c[2], &c[3]) != 5) return false;
        for (int v : c)
            if (v < 1 || v > int(out.nodes.size())) return false;
        out.cells.push_back(c);
    }
    return !out.cells.empty();
}

// The least dihedral angle (degrees) and the mean radius ratio (3 r / R,
// 1 for the regular cell) of the cells.
void quality(const written_mesh& m, double& least_angle, double& mean_ratio) {
    const double pi = std::acos(-1.0);
    least_angle = 180;
    double sum = 0;
    for (const auto& c : m.cells) {
        const point p[4] = {m.nodes[size_t(c[0] - 1)], m.nodes[size_t(c[1] - 1)], m.nodes[size_t(c[2] - 1)],
                            m.nodes[size_t(c[3] - 1)]};
        // Face k is opposite corner k; its outward normal and area.
        point n[4];
        double area = 0;
        for (int k = 0; k < 4; ++k) {
            const point a = p[(k + 1) % 4], b = p[(k + 2) % 4], d = p[(k + 3) % 4];
            n[k] = cross(b - a, d - a);
            if (dot(n[k], p[k] - a) > 0) n[k] = point{-n[k].x, -n[k].y, -n[k].z};
            area += length(n[k]) / 2;
        }
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j) {
                const double cosine = -dot(n[i], n[j]) / (length(n[i]) * length(n[j]));
                least_angle = std::min(least_angle, std::acos(std::clamp(cosine, -1.0, 1.0)) * 180 / pi);
            }
        const point a = p[1] - p[0], b = p[2] - p[0], d = p[3] - p[0];
        const double volume = std::fabs(dot(a, cross(b, d))) / 6;
        const double inradius = 3 * volume / area;
        // Circumradius: |a^2 (b x d) + b^2 (d x a) + d^2 (a x b)| / (12 V).
        const point bd = cross(b, d), da = cross(d, a), ab = cross(a, b);
        const double aa = dot(a, a), bb = dot(b, b), dd = dot(d, d);
        const point s{aa * bd.x + bb * da.x + dd * ab.x, aa * bd.y + bb * da.y + dd * ab.y,
                      aa * bd.z + bb * da.z + dd * ab.z};
        const double circumradius = length(s) / (12 * volume);
        sum += 3 * inradius / circumradius;
    }
    mean_ratio = sum / double(m.cells.size());
}

}  // namespace

TEST(RelaxedCube, OneWorkerAndEightWriteTheSameMeshOfKeptQuality) {
    written_mesh meshes[2];
    written_mesh& mesh = meshes[0];
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t == 0 ? "-T1" : "-T8");
        e2e::sandbox box;
        box.write("cube.pde", cube);
        e2e::outcome o = box.run("cube.pde", 300, t == 0 ? "-T1" : "-T8");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const std::string text = box.read("mesh.dat");
        ASSERT_TRUE(read_mesh(text, meshes[t])) << text.substr(0, 400);
    }
    // Above the movable nodes from which the relaxation goes colour by colour on the workers.
    EXPECT_GT(mesh.nodes.size(), 16384u * 3 / 2);
    // The places to the last bit (the answer's sums may differ in order between pools).
    ASSERT_EQ(meshes[0].nodes.size(), meshes[1].nodes.size());
    ASSERT_EQ(meshes[0].cells.size(), meshes[1].cells.size());
    size_t moved = 0;
    for (size_t i = 0; i < mesh.nodes.size(); ++i) {
        const point a = meshes[0].nodes[i], b = meshes[1].nodes[i];
        moved += a.x != b.x || a.y != b.y || a.z != b.z;
    }
    EXPECT_EQ(moved, 0u) << "nodes placed differently by -T1 and -T8";
    EXPECT_TRUE(meshes[0].cells == meshes[1].cells) << "cells differ between -T1 and -T8";
    double least = 0, mean = 0;
    quality(mesh, least, mean);
    // Relaxed and repaired, every cell keeps an angle near 20 degrees and
    // the cells are near regular on the whole (measured: 20.17 degrees and 0.848).
    EXPECT_GT(least, 20.0);
    EXPECT_GT(mean, 0.845);
    double volume = 0;
    for (const auto& c : mesh.cells) {
        const point o = mesh.nodes[size_t(c[0] - 1)];
        volume += std::fabs(dot(mesh.nodes[size_t(c[1] - 1)] - o,
                                cross(mesh.nodes[size_t(c[2] - 1)] - o, mesh.nodes[size_t(c[3] - 1)] - o))) / 6;
    }
    EXPECT_NEAR(volume, 1.0, 1e-9);
}
