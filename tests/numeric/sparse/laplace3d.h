// Stiffness matrices of -Lap u in a box, for the solver tests and benchmarks
// of three-dimensional systems.
//
// The box [0,1] x [0,1] x [0,depth] is cut into m^3 bricks, each split into
// six tetrahedra about its main diagonal (the split matches across faces);
// the interior nodes may be moved at random by up to jitter times the brick
// size in each direction, which leaves a mesh of the same connectivity but of
// irregular shapes, some of whose off-diagonal entries are positive (obtuse
// dihedral angles), as on a mesh of the advancing front.  Elements are linear
// (four nodes) or quadratic (ten nodes); the boundary nodes are fixed (their
// rows the identity, their columns left out of the other rows), so the matrix
// is symmetric positive definite.  A depth below 1 gives flat bricks, whose
// vertical couplings dominate.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "numeric/sparse/sparsemx.h"

namespace laplace3d {

// The mesh and element of one matrix.
struct box {
    int m = 10;            // bricks per side
    int order = 1;         // 1: linear, 2: quadratic elements
    double jitter = 0;     // largest move of an interior node, in brick sizes (below 0.15 keeps every cell positive)
    double depth = 1;      // height of the box (the bricks are m x m x m)
    unsigned seed = 1;     // of the moves
};

// Unknowns of a box: the nodes of its grid of (order m + 1)^3 points.
inline int unknowns(const box& b) {
    const long s = long(b.order) * b.m + 1;
    return int(s * s * s);
}

// Fills A with the stiffness matrix of the box; returns the least cell volume
// over the brick volume (positive: no cell is inverted).
inline double assemble(SparseMx& A, const box& b) {
    const int k = b.order, s = k * b.m + 1;
    const long n = long(s) * s * s;
    const double h = 1.0 / b.m;
    auto id = [&](int I, int J, int K) { return int((long(K) * s + J) * s + I); };
    auto on_boundary = [&](int I, int J, int K) {
        return I == 0 || J == 0 || K == 0 || I == s - 1 || J == s - 1 || K == s - 1;
    };
    // The grid points of the vertices, moved; edge midpoints of quadratic cells follow their ends.
    const int g = b.m + 1;
    std::vector<std::array<double, 3>> vertex(std::size_t(g) * g * g);
    std::mt19937 rng(b.seed);
    std::uniform_real_distribution<double> move(-b.jitter, b.jitter);
    for (int K = 0; K < g; ++K)
        for (int J = 0; J < g; ++J)
            for (int I = 0; I < g; ++I) {
                std::array<double, 3> p{I * h, J * h, K * h};
                const bool inner = I > 0 && J > 0 && K > 0 && I < b.m && J < b.m && K < b.m;
                for (double& c : p) c += inner ? move(rng) * h : 0.0;
                p[2] *= b.depth;
                vertex[std::size_t((K * g + J) * g + I)] = p;
            }
    // Rows as unsorted (column, value) lists, merged at the end.
    std::vector<std::vector<std::pair<int, double>>> rows(static_cast<std::size_t>(n));
    // The six tetrahedra of a brick: corners by bits (1 x, 2 y, 4 z) along paths 0 -> 7.
    static const int axes[6][3] = {{1, 2, 4}, {1, 4, 2}, {2, 1, 4}, {2, 4, 1}, {4, 1, 2}, {4, 2, 1}};
    // Quadratic cells: the ten nodes are the vertices then the edge midpoints 01 02 03 12 13 23.
    static const int edge[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    // The four-point rule, exact for the quadratic integrands of quadratic cells.
    const double qa = 0.5854101966249685, qb = 0.1381966011250105;
    double least = 1e300;
    const int nb = k == 1 ? 4 : 10;
    for (int cz = 0; cz < b.m; ++cz)
        for (int cy = 0; cy < b.m; ++cy)
            for (int cx = 0; cx < b.m; ++cx)
                for (const auto& path : axes) {
                    int corner[4] = {0, path[0], path[0] + path[1], 7};
                    std::array<double, 3> x[4];
                    int gi[4][3];
                    for (int v = 0; v < 4; ++v) {
                        const int I = cx + (corner[v] & 1), J = cy + ((corner[v] >> 1) & 1), K = cz + ((corner[v] >> 2) & 1);
                        x[v] = vertex[std::size_t((K * g + J) * g + I)];
                        gi[v][0] = k * I, gi[v][1] = k * J, gi[v][2] = k * K;
                    }
                    // Gradients of the barycentric coordinates from the inverse Jacobian.
                    double e[3][3];
                    for (int r = 0; r < 3; ++r)
                        for (int c = 0; c < 3; ++c) e[r][c] = x[r + 1][std::size_t(c)] - x[0][std::size_t(c)];
                    const double det = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                                       e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                                       e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
                    const double vol = std::fabs(det) / 6;
                    least = std::min(least, vol / (h * h * h * b.depth));
                    double grad[4][3];
                    // Rows of the inverse of e (columns of e^-T) are the gradients of lambda 1..3.
                    for (int r = 0; r < 3; ++r) {
                        const int r1 = (r + 1) % 3, r2 = (r + 2) % 3;
                        for (int c = 0; c < 3; ++c) {
                            const int c1 = (c + 1) % 3, c2 = (c + 2) % 3;
                            grad[r + 1][c] = (e[r1][c1] * e[r2][c2] - e[r1][c2] * e[r2][c1]) / det;
                        }
                    }
                    for (int c = 0; c < 3; ++c) grad[0][c] = -(grad[1][c] + grad[2][c] + grad[3][c]);
                    int node[10];
                    for (int v = 0; v < 4; ++v) node[v] = id(gi[v][0], gi[v][1], gi[v][2]);
                    bool fixed[10];
                    for (int v = 0; v < 4; ++v) fixed[v] = on_boundary(gi[v][0], gi[v][1], gi[v][2]);
                    if (k == 2)
                        for (int q = 0; q < 6; ++q) {
                            const int* a = gi[edge[q][0]];
                            const int* c = gi[edge[q][1]];
                            const int I = (a[0] + c[0]) / 2, J = (a[1] + c[1]) / 2, K = (a[2] + c[2]) / 2;
                            node[4 + q] = id(I, J, K);
                            fixed[4 + q] = on_boundary(I, J, K);
                        }
                    double Ke[10][10] = {};
                    if (k == 1) {
                        for (int r = 0; r < 4; ++r)
                            for (int c = 0; c < 4; ++c)
                                Ke[r][c] = vol * (grad[r][0] * grad[c][0] + grad[r][1] * grad[c][1] + grad[r][2] * grad[c][2]);
                    } else {
                        for (int qp = 0; qp < 4; ++qp) {
                            double lam[4];
                            for (int v = 0; v < 4; ++v) lam[v] = v == qp ? qa : qb;
                            double gphi[10][3];
                            for (int v = 0; v < 4; ++v)
                                for (int c = 0; c < 3; ++c) gphi[v][c] = (4 * lam[v] - 1) * grad[v][c];
                            for (int q = 0; q < 6; ++q) {
                                const int a = edge[q][0], c2 = edge[q][1];
                                for (int c = 0; c < 3; ++c) gphi[4 + q][c] = 4 * (lam[c2] * grad[a][c] + lam[a] * grad[c2][c]);
                            }
                            for (int r = 0; r < 10; ++r)
                                for (int c = 0; c < 10; ++c)
                                    Ke[r][c] += vol / 4 *
                                                (gphi[r][0] * gphi[c][0] + gphi[r][1] * gphi[c][1] + gphi[r][2] * gphi[c][2]);
                        }
                    }
                    for (int r = 0; r < nb; ++r) {
                        if (fixed[r]) continue;
                        for (int c = 0; c < nb; ++c)
                            if (!fixed[c]) rows[std::size_t(node[r])].push_back({node[c] + 1, Ke[r][c]});
                    }
                }
    std::vector<int> width(static_cast<std::size_t>(n) + 1, 0);
    for (long i = 0; i < n; ++i) {
        auto& r = rows[std::size_t(i)];
        if (r.empty()) r.push_back({int(i) + 1, 1.0});  // a fixed node
        std::sort(r.begin(), r.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
        std::size_t w = 0;
        for (std::size_t p = 0; p < r.size(); ++p) {
            if (w > 0 && r[w - 1].first == r[p].first) r[w - 1].second += r[p].second;
            else r[w++] = r[p];
        }
        r.resize(w);
        width[std::size_t(i) + 1] = int(w);
    }
    A.construct(int(n), int(n));
    A.shape_rows(width);
    for (long i = 0; i < n; ++i) {
        ldvector& row = A.row(int(i) + 1);
        const auto& r = rows[std::size_t(i)];
        for (std::size_t p = 0; p < r.size(); ++p) {
            row.key(int(p) + 1) = r[p].first;
            row.value(int(p) + 1) = r[p].second;
        }
        std::vector<std::pair<int, double>>().swap(rows[std::size_t(i)]);
    }
    return least;
}

}  // namespace laplace3d
