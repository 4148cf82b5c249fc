// Closed triangulated shells for the three-dimensional front's tests, and
// the checks of a filled mesh: volumes, conformity, boundary and quality.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"

namespace shells {

// The shell of a union of cubic voxels of edge h: voxel (i, j, k), 0-based,
// belongs to region(i, j, k) (0 empty).  Every square between two voxels of
// different regions becomes two triangles facing the first.
inline shell3 voxels(int nx, int ny, int nz, double h, const std::function<int(int, int, int)>& region) {
    shell3 s;
    std::map<std::array<int, 3>, int> ids;
    auto node = [&](int i, int j, int k) {
        auto it = ids.find({i, j, k});
        if (it != ids.end()) return it->second;
        const int n = s.add_node({i * h, j * h, k * h});
        ids[{i, j, k}] = n;
        return n;
    };
    auto reg = [&](int i, int j, int k) {
        if (i < 0 || j < 0 || k < 0 || i >= nx || j >= ny || k >= nz) return 0;
        return region(i, j, k);
    };
    // Square at the low face of voxel (i, j, k) across axis a: its corners
    // counter-clockwise seen from the high side.
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i <= nx; ++i)
            for (int j = 0; j <= ny; ++j)
                for (int k = 0; k <= nz; ++k) {
                    int lo[3] = {i, j, k};
                    int below[3] = {i, j, k};
                    below[a] -= 1;
                    const int ra = reg(i, j, k), rb = reg(below[0], below[1], below[2]);
                    if (ra == rb) continue;
                    const int b = (a + 1) % 3, c = (a + 2) % 3;
                    int q[4][3];
                    for (int m = 0; m < 4; ++m) {
                        for (int t = 0; t < 3; ++t) q[m][t] = lo[t];
                        if (m == 1 || m == 2) q[m][b] += 1;
                        if (m == 2 || m == 3) q[m][c] += 1;
                    }
                    bool outside = false;
                    for (int m = 0; m < 4; ++m)
                        if (q[m][b] > (b == 0 ? nx : b == 1 ? ny : nz) || q[m][c] > (c == 0 ? nx : c == 1 ? ny : nz))
                            outside = true;
                    if (outside) continue;
                    int n[4];
                    for (int m = 0; m < 4; ++m) n[m] = node(q[m][0], q[m][1], q[m][2]);
                    // The normal of (n0, n1, n2) points along +a: toward the voxel above.
                    // One face per plane: 1 + axis + 3 x the plane's index.
                    const int fr = ra, bk = rb, id = 1 + a + 3 * lo[a];
                    s.tris.push_back({n[0], n[1], n[2], fr, bk, id});
                    s.tris.push_back({n[0], n[2], n[3], fr, bk, id});
                }
    return s;
}

// A cube of n^3 voxels of edge 1/n: the unit cube.
inline shell3 cube(int n) { return voxels(n, n, n, 1.0 / n, [](int, int, int) { return 1; }); }

// A closed cylinder of radius r and height H about the z axis: m sectors,
// rings of the caps at every r/nr, layers of the wall at every H/nz.
inline shell3 cylinder(double r, double H, int m, int nr, int nz) {
    shell3 s;
    std::vector<std::vector<int>> wall(size_t(nz) + 1);
    const double pi = 3.14159265358979323846;
    auto ring_point = [&](double rad, int i, double z) {
        return dpoint3{rad * std::cos(2 * pi * i / m), rad * std::sin(2 * pi * i / m), z};
    };
    for (int k = 0; k <= nz; ++k)
        for (int i = 0; i < m; ++i) wall[size_t(k)].push_back(s.add_node(ring_point(r, i, H * k / nz)));
    // Wall: normals point inward (toward the axis).
    for (int k = 0; k < nz; ++k)
        for (int i = 0; i < m; ++i) {
            const int a = wall[size_t(k)][size_t(i)], b = wall[size_t(k)][size_t((i + 1) % m)];
            const int c = wall[size_t(k + 1)][size_t((i + 1) % m)], d = wall[size_t(k + 1)][size_t(i)];
            s.tris.push_back({a, d, c, 1, 0, 3});
            s.tris.push_back({a, c, b, 1, 0, 3});
        }
    // Caps: rings of m nodes each, then the centre.
    for (int cap = 0; cap < 2; ++cap) {
        const double z = cap ? H : 0;
        std::vector<std::vector<int>> rings;
        rings.push_back(wall[size_t(cap ? nz : 0)]);
        for (int q = nr - 1; q >= 1; --q) {
            std::vector<int> ring;
            for (int i = 0; i < m; ++i) ring.push_back(s.add_node(ring_point(r * q / nr, i, z)));
            rings.push_back(ring);
        }
        const int centre = s.add_node({0, 0, z});
        // Normal into the cylinder: +z at the bottom cap, -z at the top.
        auto tri = [&](int a, int b, int c) {
            if (cap == 0) s.tris.push_back({a, b, c, 1, 0, 1 + cap * 1 + 0 * 3});
            else s.tris.push_back({a, c, b, 1, 0, 2});
        };
        for (size_t q = 0; q + 1 < rings.size(); ++q)
            for (int i = 0; i < m; ++i) {
                const int a = rings[q][size_t(i)], b = rings[q][size_t((i + 1) % m)];
                const int c = rings[q + 1][size_t((i + 1) % m)], d = rings[q + 1][size_t(i)];
                tri(a, b, c);
                tri(a, c, d);
            }
        for (int i = 0; i < m; ++i) tri(rings.back()[size_t(i)], rings.back()[size_t((i + 1) % m)], centre);
    }
    return s;
}

// Scales every position of a shell by f.
inline shell3 scaled(shell3 s, double f) {
    for (size_t i = 1; i < s.nodes.size(); ++i) s.nodes[i] = f * s.nodes[i];
    for (auto& p : s.fixed) p.p = f * p.p;
    return s;
}

// What a filled mesh is checked for.
struct report {
    int cells = 0;
    double min_volume = 1e300;     // least cell volume
    double volume = 0;             // total cell volume
    int bad_faces = 0;             // faces of more than two cells, or interior faces of one
    bool boundary_exact = false;   // the faces of one cell are exactly the shell's outer triangles
    double min_dihedral = 180;     // degrees
    double mean_ratio = 0;         // mean radius ratio (3 r_in / r_out: 1 regular)
    double min_ratio = 1;
    std::vector<double> dihedrals; // least dihedral angle of every cell
};

// Radius ratio 3 r / R of a tetrahedron.
inline double radius_ratio(const dpoint3* x) {
    const dpoint3 a = x[1] - x[0], b = x[2] - x[0], c = x[3] - x[0];
    const double v6 = std::fabs(dot(a, cross(b, c)));
    double area = 0;
    for (int f = 0; f < 4; ++f) {
        const dpoint3 &p = x[(f + 1) % 4], &q = x[(f + 2) % 4], &r = x[(f + 3) % 4];
        area += 0.5 * norm(cross(q - p, r - p));
    }
    const double rin = v6 / (2 * area);
    // Circumradius: |a^2 (b x c) + b^2 (c x a) + c^2 (a x b)| / (2 v6).
    const dpoint3 num = dot(a, a) * cross(b, c) + dot(b, b) * cross(c, a) + dot(c, c) * cross(a, b);
    const double R = norm(num) / (2 * v6);
    return 3 * rin / R;
}

// Least dihedral angle of a tetrahedron in degrees.
inline double min_dihedral(const dpoint3* x) {
    double best = 180;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            int k = -1, l = -1;
            for (int m = 0; m < 4; ++m)
                if (m != i && m != j) (k < 0 ? k : l) = m;
            // Edge (k, l); faces (k, l, i) and (k, l, j).
            const dpoint3 e = x[l] - x[k];
            const dpoint3 n1 = cross(e, x[i] - x[k]), n2 = cross(e, x[j] - x[k]);
            const double c = dot(n1, n2) / (norm(n1) * norm(n2));
            best = std::min(best, std::acos(std::max(-1.0, std::min(1.0, c))) * 180 / 3.14159265358979323846);
        }
    return best;
}

// Checks the live tetrahedra of m against the shell.
inline report check(const compmesh& m, const shell3& s) {
    report r;
    std::map<std::array<int, 3>, int> count;
    double ratio_sum = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        ++r.cells;
        dpoint3 x[4];
        int v[4];
        for (int k = 0; k < 4; ++k) v[k] = m.NODIX(c, k + 1), x[k] = m.POS[v[k]];
        const double vol = coremesh::tet_volume(x[0], x[1], x[2], x[3]);
        r.min_volume = std::min(r.min_volume, vol);
        r.volume += vol;
        const double d = min_dihedral(x), q = radius_ratio(x);
        r.dihedrals.push_back(d);
        r.min_dihedral = std::min(r.min_dihedral, d);
        r.min_ratio = std::min(r.min_ratio, q);
        ratio_sum += q;
        for (int f = 0; f < 4; ++f) {
            std::array<int, 3> t = {v[(f + 1) % 4], v[(f + 2) % 4], v[(f + 3) % 4]};
            std::sort(t.begin(), t.end());
            ++count[t];
        }
    }
    r.mean_ratio = r.cells ? ratio_sum / r.cells : 0;
    // The shell's nodes are the mesh's first nodes, in order.
    std::map<std::array<int, 3>, int> outer;
    for (const auto& t : s.tris) {
        std::array<int, 3> k = {t.a, t.b, t.c};
        std::sort(k.begin(), k.end());
        outer[k] = (t.front_region == 0 || t.back_region == 0) ? 1 : 2;
    }
    int ones = 0, matched = 0;
    for (const auto& [k, n] : count) {
        if (n > 2) ++r.bad_faces;
        if (n == 1) {
            ++ones;
            auto it = outer.find(k);
            if (it != outer.end() && it->second == 1) ++matched;
        }
        if (n == 2) {
            auto it = outer.find(k);
            if (it != outer.end() && it->second == 1) ++r.bad_faces;
        }
    }
    int outer_count = 0;
    for (const auto& [k, n] : outer) outer_count += n == 1;
    r.boundary_exact = ones == matched && matched == outer_count;
    // Every interface triangle must be a face of two cells.
    for (const auto& [k, n] : outer)
        if (n == 2 && count[k] != 2) ++r.bad_faces;
    return r;
}

}  // namespace shells
