// Hand-built meshes for the mesh tests: two triangles, an eight-triangle fan,
// two tetrahedra, a five-tetrahedron cube, structured triangle grids with
// holes, and a capture of the thread's log and message streams.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/stream_text.h"
#include "mesh/model/coremesh.h"

namespace fixtures {

// Redirects the thread's log and message streams to temporary files.
struct StreamCapture {
    FILE* saved_log;
    FILE* saved_msg;
    FILE* log;
    FILE* msg;
    StreamCapture()
        : saved_log(current_context()->log_stream), saved_msg(current_context()->message_stream),
          log(std::tmpfile()), msg(std::tmpfile()) {
        current_context()->log_stream = log;
        current_context()->message_stream = msg;
    }
    ~StreamCapture() {
        current_context()->log_stream = saved_log;
        current_context()->message_stream = saved_msg;
        std::fclose(log);
        std::fclose(msg);
    }
    std::string log_text() { return stream_text(log); }
    std::string msg_text() { return stream_text(msg); }
};

// Gives every open side a boundary id of 1.
inline void mark_boundary(coremesh& m) {
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int k = 1; k <= m.cell_dim + 1; ++k)
            if (m.NABOR(c, k) == 0) m.BDID(c, k) = 1;
}

// The unit square as triangles (1,2,3) and (1,3,4), linked.
inline void two_triangles(coremesh& m) {
    m.new_node_xy(0, 0, 0);
    m.new_node_xy(1, 0, 0);
    m.new_node_xy(1, 1, 0);
    m.new_node_xy(0, 1, 0);
    m.new_triangle(1, 2, 3, 1);
    m.new_triangle(1, 3, 4, 1);
    m.resolve_nabors2();
    mark_boundary(m);
}

// A centre node 1 and eight ring nodes on the unit circle, eight triangles.
inline void fan8(coremesh& m) {
    m.new_node_xy(0, 0, 0);
    for (int i = 0; i < 8; ++i) m.new_node_xy(std::cos(i * M_PI / 4), std::sin(i * M_PI / 4), 0);
    for (int i = 0; i < 8; ++i) m.new_triangle(1, 2 + i, 2 + (i + 1) % 8, 1);
    m.resolve_nabors2();
    mark_boundary(m);
}

// Tetrahedra (1,2,3,4) and (2,1,3,5) sharing face (1,2,3).
inline void two_tetra(coremesh& m) {
    m.new_node_xyz(0, 0, 0, 0);
    m.new_node_xyz(1, 0, 0, 0);
    m.new_node_xyz(0, 1, 0, 0);
    m.new_node_xyz(0, 0, 1, 0);
    m.new_node_xyz(0.3, 0.3, -1, 0);
    m.new_tetra(1, 2, 3, 4, 1);
    m.new_tetra(2, 1, 3, 5, 1);
    m.resolve_nabors3(0);
    mark_boundary(m);
}

// A tetrahedron of positive volume from four nodes (two swapped when needed).
inline int positive_tetra(coremesh& m, int a, int b, int c, int d, int region) {
    if (m.node_volume(a, b, c, d) < 0) std::swap(a, b);
    return m.new_tetra(a, b, c, d, region);
}

// The unit cube in five tetrahedra.
inline void cube5(coremesh& m) {
    for (int i = 0; i < 8; ++i) m.new_node_xyz(i & 1, (i >> 1) & 1, (i >> 2) & 1, 0);
    auto v = [](int i) { return i + 1; };
    positive_tetra(m, v(1), v(2), v(4), v(7), 1);
    positive_tetra(m, v(0), v(1), v(2), v(4), 1);
    positive_tetra(m, v(3), v(1), v(2), v(7), 1);
    positive_tetra(m, v(5), v(1), v(4), v(7), 1);
    positive_tetra(m, v(6), v(2), v(4), v(7), 1);
    m.resolve_nabors3(0);
    mark_boundary(m);
}

// An n x n grid of squares over [0,1]^2, two triangles per square, leaving
// out the squares whose centre `skip` accepts; linked.
inline void grid(coremesh& m, int n, const std::function<bool(double, double)>& skip = {}) {
    lvector id((n + 1) * (n + 1));
    auto node = [&](int i, int j) {
        int& k = id[1 + i + (n + 1) * j];
        if (!k) k = m.new_node_xy(double(i) / n, double(j) / n, 0);
        return k;
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (skip && skip((i + 0.5) / n, (j + 0.5) / n)) continue;
            int a = node(i, j), b = node(i + 1, j), c = node(i + 1, j + 1), d = node(i, j + 1);
            m.new_triangle(a, b, c, 1);
            m.new_triangle(a, c, d, 1);
        }
    m.resolve_nabors2();
}

// The valid hand-built meshes with their bases.
struct valid_case {
    const char* name;
    void (*build)(coremesh&);
    meshbasis::selector basis;
};
inline const valid_case valid_cases[] = {{"two triangles", two_triangles, meshbasis::tri3},
                                         {"fan", fan8, meshbasis::tri3},
                                         {"two tetrahedra", two_tetra, meshbasis::tet4},
                                         {"cube", cube5, meshbasis::tet4}};

}  // namespace fixtures
