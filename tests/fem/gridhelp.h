// Meshes built in code for the assembly tests: the unit square in triangles
// of degree 1 or 2 (optionally distorted, or split by a contact line with
// twin nodes), the unit interval in lines (optionally split likewise), and
// the periodic image links of the square's left side.
#pragma once

#include <random>
#include <vector>

#include "fem/assembly/assembly.h"
#include "mesh/model/coremesh.h"

namespace gridhelp {

// The two triangles of every cell (i, j) of an n x n grid of degree 1 or 2
// (midside nodes shared), the lattice node (I, J) of cell column i being
// node id(i, I, J); the cells for which skip(i, j) holds are left out.
template <class Id, class Skip>
void lay_triangles(coremesh& m, int n, int degree, Id id, Skip skip) {
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (skip(i, j)) continue;
            int I = degree * i, J = degree * j;
            auto at = [&](int a, int b) { return id(i, a, b); };
            int a = at(I, J), b = at(I + degree, J), c = at(I + degree, J + degree), e = at(I, J + degree);
            int t1 = m.new_triangle(a, b, c, 1), t2 = m.new_triangle(a, c, e, 1);
            if (degree == 2) {
                // Midside nodes: slot 4 between vertices 2 and 3, 5 between 3 and 1, 6 between 1 and 2.
                int m1[3] = {at(I + 2, J + 1), at(I + 1, J + 1), at(I + 1, J)};
                int m2[3] = {at(I + 1, J + 2), at(I, J + 1), at(I + 1, J + 1)};
                for (int k = 0; k < 3; ++k) {
                    m.NODIX(t1, 4 + k) = m1[k], m.new_nodecell(m1[k], t1);
                    m.NODIX(t2, 4 + k) = m2[k], m.new_nodecell(m2[k], t2);
                }
            }
        }
}

// lay_triangles with every cell made.
template <class Id>
void lay_triangles(coremesh& m, int n, int degree, Id id) {
    lay_triangles(m, n, degree, id, [](int, int) { return false; });
}

// An n x n grid over [0,1]^2 of degree 1 or 2 (midside nodes shared), the
// sides on y = 0, x = 1, y = 1, x = 0 carrying boundary ids 1 to 4; interior
// nodes moved by up to `jiggle` of a cell for distorted cells.
// With `twins` (n even) the mesh is split along x = 1/2: the cells right of
// it use twin nodes, and the sides on the split carry boundary id 5 and name
// their partner cell as a negative neighbour.
inline void grid(coremesh& m, int n, int degree, double jiggle = 0, std::vector<int>* twins = nullptr) {
    int s = degree * n + 1, mid = twins ? (s - 1) / 2 : -1;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> d(-jiggle, jiggle);
    for (int j = 0; j < s; ++j)
        for (int i = 0; i < s; ++i) {
            double x = double(i) / (s - 1), y = double(j) / (s - 1);
            bool inner = i % degree == 0 && j % degree == 0 && i > 0 && j > 0 && i < s - 1 && j < s - 1 && i != mid;
            if (inner && jiggle > 0) x += d(rng) / n, y += d(rng) / n;
            m.new_node_xy(x, y, 0);
        }
    if (twins) {
        twins->assign(std::size_t(s * s + s + 1), 0);
        for (int j = 0; j < s; ++j) {
            int a = 1 + mid + s * j, b = m.new_node_xy(m.POS[a].x, m.POS[a].y, 0);
            (*twins)[std::size_t(a)] = b, (*twins)[std::size_t(b)] = a;
        }
    }
    // The cells right of the split use the twins of the nodes on it.
    lay_triangles(m, n, degree, [&](int i, int I, int J) {
        bool right = twins && degree * i >= mid;
        return right && I == mid ? s * s + 1 + J : 1 + I + s * J;
    });
    m.resolve_nabors2();
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int k = 1; k <= 3; ++k) {
            if (m.NABOR(c, k) != 0) continue;
            int a = m.NODIX(c, k % 3 + 1), b = m.NODIX(c, (k + 1) % 3 + 1);
            const dpoint3 &p = m.POS[a], &q = m.POS[b];
            if (twins && p.x == 0.5 && q.x == 0.5) {
                m.BDID(c, k) = 5;
                for (int c2 = 1; c2 <= m.NCELLS; ++c2)
                    for (int k2 = 1; k2 <= 3 && c2 != c; ++k2) {
                        const dpoint3 &p2 = m.POS[m.NODIX(c2, k2 % 3 + 1)], &q2 = m.POS[m.NODIX(c2, (k2 + 1) % 3 + 1)];
                        if ((m.NABOR(c2, k2) == 0 || m.NABOR(c2, k2) == -c) && p2.x == 0.5 && q2.x == 0.5 && p2.y == q.y && q2.y == p.y)
                            m.NABOR(c, k) = -c2;
                    }
                continue;
            }
            int bid = p.y == 0 && q.y == 0 ? 1 : p.x == 1 && q.x == 1 ? 2 : p.y == 1 && q.y == 1 ? 3 : 4;
            m.BDID(c, k) = bid;
        }
}

// n lines over [0, 1] (n even) of degree 1 or 2 split at x = 1/2 by a contact (boundary
// id 5): the right half starts at a twin node; ends x = 1 id 2, x = 0 id 4.
inline void split_line_grid(coremesh& m, int n, int degree, std::vector<int>& twins) {
    std::vector<int> v(std::size_t(n + 2));
    for (int i = 0; i <= n; ++i) v[std::size_t(i)] = m.new_node_x(double(i) / n, 0);
    int twin = m.new_node_x(0.5, 0);
    twins.assign(std::size_t(twin + 1 + n), 0);
    twins[std::size_t(v[std::size_t(n / 2)])] = twin, twins[std::size_t(twin)] = v[std::size_t(n / 2)];
    for (int i = 0; i < n; ++i) {
        int c = m.new_cell(1);
        int a = i == n / 2 ? twin : v[std::size_t(i)], b = v[std::size_t(i + 1)];
        m.NODIX(c, 1) = a, m.NODIX(c, 2) = b;
        m.new_nodecell(a, c), m.new_nodecell(b, c);
        if (degree == 2) {
            int mid = m.new_node_x(0.5 * (m.POS[a].x + m.POS[b].x) + 0.1 * (m.POS[b].x - m.POS[a].x), 0);  // curved
            m.NODIX(c, 3) = mid, m.new_nodecell(mid, c);
        }
    }
    m.resolve_nabors1();
    m.BDID(1, 2) = 4;
    m.BDID(n, 1) = 2;
    int l = n / 2, r = n / 2 + 1;  // the cells either side of the split
    m.BDID(l, 1) = 5, m.NABOR(l, 1) = -r;
    m.BDID(r, 2) = 5, m.NABOR(r, 2) = -l;
}
// n lines over [0, 1] of degree 1 or 2, the end x = 1 with boundary id 2 and x = 0 with id 4.
inline void line_grid(coremesh& m, int n, int degree, double jiggle = 0) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-jiggle, jiggle);
    std::vector<int> v(std::size_t(n + 1));
    for (int i = 0; i <= n; ++i) v[std::size_t(i)] = m.new_node_x((i + (i > 0 && i < n ? d(rng) : 0)) / n, 0);
    for (int i = 0; i < n; ++i) {
        int c = m.new_cell(1);
        m.NODIX(c, 1) = v[std::size_t(i)], m.NODIX(c, 2) = v[std::size_t(i + 1)];
        m.new_nodecell(v[std::size_t(i)], c), m.new_nodecell(v[std::size_t(i + 1)], c);
        if (degree == 2) {
            const dpoint3 &a = m.POS[v[std::size_t(i)]], &b = m.POS[v[std::size_t(i + 1)]];
            int mid = m.new_node_x(0.5 * (a.x + b.x) + 0.1 * (b.x - a.x), 0);  // off the middle: a curved line
            m.NODIX(c, 3) = mid, m.new_nodecell(mid, c);
        }
    }
    m.resolve_nabors1();
    m.BDID(1, 2) = 4;  // side 2 lies opposite vertex 2: the left end
    m.BDID(n, 1) = 2;
}

// The nodes on x = 0 as periodic images of those on x = 1 (sign +1) or antiperiodic ones (-1).
inline std::vector<fem::image_link> side_images(int n, int degree, int sign) {
    int s = degree * n + 1;
    std::vector<fem::image_link> out;
    for (int j = 0; j < s; ++j) out.push_back({1 + s * j, 1 + (s - 1) + s * j, sign});
    return out;
}
}  // namespace gridhelp
