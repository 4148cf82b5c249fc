// Test matrices with known properties for the sparse matrix and solver tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>
#include <random>

#include "base/containers/dvector.h"
#include "numeric/sparse/sparsemx.h"

namespace sparse_fixtures {

// B(perm[i], perm[j]) = A(i, j) for a fixed random permutation of the rows.
inline void scrambled(const SparseMx& A, SparseMx& B, unsigned seed) {
    const int n = A.size();
    std::vector<int> perm(std::size_t(n) + 1);
    std::iota(perm.begin(), perm.end(), 0);
    std::mt19937 g(seed);
    std::shuffle(perm.begin() + 1, perm.end(), g);
    B.construct(n, n);
    for (int i = 1; i <= n; ++i) {
        const ldvector& row = A.row(i);
        for (int k = 1; k <= row.count(); ++k) B.store(perm[std::size_t(i)], perm[std::size_t(row.key(k))], row.value(k));
    }
}

// Two unknowns a node of the m x m grid, coupled at each node and to the
// neighbours by a nonsymmetric first-difference term (node-major numbering).
inline void coupled_pair(SparseMx& A, int m, double k) {
    const int n = 2 * m * m;
    A.construct(n, n);
    for (int gy = 1; gy <= m; ++gy)
        for (int gx = 1; gx <= m; ++gx) {
            const int node = (gy - 1) * m + gx, u = 2 * node - 1, v = 2 * node;
            auto link = [&](int other, double du, double dv) {
                const int ou = 2 * other - 1, ov = 2 * other;
                A.store(u, ou, -1.0), A.store(v, ov, -1.0);
                A.store(u, ov, k * du), A.store(v, ou, -k * dv);
            };
            if (gx > 1) link(node - 1, -0.5, 0.0);
            if (gx < m) link(node + 1, 0.5, 0.0);
            if (gy > 1) link(node - m, 0.0, -0.5);
            if (gy < m) link(node + m, 0.0, 0.5);
            A.store(u, u, 4.0), A.store(v, v, 4.0);
            A.store(u, v, 0.3), A.store(v, u, -0.3);
        }
}

// The 1-D Poisson matrix tridiag(-1, 2, -1) of order n (SPD).
inline void poisson1d(SparseMx& A, int n) {
    A.construct(n, n);
    for (int i = 1; i <= n; ++i) {
        if (i > 1) A.store(i, i - 1, -1.0);
        A.store(i, i, 2.0);
        if (i < n) A.store(i, i + 1, -1.0);
    }
}

// The 5-point Laplacian on an m x m grid, natural ordering (SPD).
inline void poisson2d(SparseMx& A, int m) {
    const int n = m * m;
    A.construct(n, n);
    for (int gy = 1; gy <= m; ++gy)
        for (int gx = 1; gx <= m; ++gx) {
            const int i = (gy - 1) * m + gx;
            if (gy > 1) A.store(i, i - m, -1.0);
            if (gx > 1) A.store(i, i - 1, -1.0);
            A.store(i, i, 4.0);
            if (gx < m) A.store(i, i + 1, -1.0);
            if (gy < m) A.store(i, i + m, -1.0);
        }
}

// Upwinded convection-diffusion -Lap u + c du/dx on an m x m grid
// (nonsymmetric, an M-matrix); ch is the cell Peclet product c h.
inline void convdiff2d(SparseMx& A, int m, double ch) {
    const int n = m * m;
    A.construct(n, n);
    for (int gy = 1; gy <= m; ++gy)
        for (int gx = 1; gx <= m; ++gx) {
            const int i = (gy - 1) * m + gx;
            if (gy > 1) A.store(i, i - m, -1.0);
            if (gx > 1) A.store(i, i - 1, -1.0 - ch);
            A.store(i, i, 4.0 + ch);
            if (gx < m) A.store(i, i + 1, -1.0);
            if (gy < m) A.store(i, i + m, -1.0);
        }
}

// diag(1, 2, ..., n).
inline void diagonal(SparseMx& A, int n) {
    A.construct(n, n);
    for (int i = 1; i <= n; ++i) A.store(i, i, double(i));
}

// A smooth known solution x*[i] = sin(i / 3) + 0.1 i / n.
inline void known_solution(dvector& x, int n) {
    x.resize(n, -1);
    for (int i = 1; i <= n; ++i) x[i] = std::sin(i / 3.0) + 0.1 * i / n;
}

// A random vector in [-1, 1).
inline void random_vector(dvector& x, int n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    x.resize(n, -1);
    for (int i = 1; i <= n; ++i) x[i] = u(g);
}

inline double norm2(const dvector& x) {
    double s = 0;
    for (int i = 1; i <= x.count(); ++i) s += x[i] * x[i];
    return std::sqrt(s);
}

// |b - A x|.
inline double residual(const SparseMx& A, const dvector& x, const dvector& b) {
    dvector y;
    A.mv(y, x);
    double s = 0;
    for (int i = 1; i <= b.count(); ++i) s += (b[i] - y[i]) * (b[i] - y[i]);
    return std::sqrt(s);
}

}  // namespace sparse_fixtures
