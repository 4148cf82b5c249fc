// The mesh of a legacy VTK export as the end-to-end tests read it back: the
// points, the cells (their first three points are a triangle's corners), the
// area, and the least interior angle.
#pragma once

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

struct vtk_mesh {
    std::vector<double> xyz;
    std::vector<std::vector<int>> cells;
    std::string points;  // the POINTS block as written, the mesh's fingerprint

    explicit vtk_mesh(const std::string& text) {
        std::istringstream in(text);
        std::string word;
        while (in >> word) {
            if (word == "POINTS") {
                int n = 0;
                in >> n >> word;
                xyz.resize(std::size_t(3 * n));
                for (double& v : xyz) in >> v;
                const std::size_t a = text.find("POINTS"), b = text.find("CELLS");
                points = text.substr(a, b - a);
            } else if (word == "CELLS") {
                int n = 0, size = 0;
                in >> n >> size;
                for (int c = 0; c < n; ++c) {
                    int k = 0;
                    in >> k;
                    std::vector<int> p(static_cast<std::size_t>(k));
                    for (int& i : p) in >> i;
                    cells.push_back(p);
                }
            }
        }
    }
    const double* at(int i) const { return &xyz[std::size_t(3 * i)]; }
    // The signed area of a cell's corner triangle.
    double signed_area(const std::vector<int>& p) const {
        const double *a = at(p[0]), *b = at(p[1]), *c = at(p[2]);
        return 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
    }
    double area() const {
        double sum = 0;
        for (const auto& p : cells) sum += signed_area(p);
        return sum;
    }
    // The least interior angle (degrees) of the cells' corner triangles.
    double least_angle() const {
        double least = 180;
        for (const auto& p : cells) {
            if (p.size() < 3) continue;
            for (int v = 0; v < 3; ++v) {
                const double *a = at(p[std::size_t(v)]), *b = at(p[std::size_t((v + 1) % 3)]),
                             *d = at(p[std::size_t((v + 2) % 3)]);
                const double ux = b[0] - a[0], uy = b[1] - a[1], wx = d[0] - a[0], wy = d[1] - a[1];
                least = std::min(least, std::atan2(std::fabs(ux * wy - uy * wx), ux * wx + uy * wy) * 180 / M_PI);
            }
        }
        return least;
    }
};

}  // namespace e2e
