// Linearisation of tetrahedral cells (see linearise.h).
//
// Frame: compress cells and nodes so that cells run 1..n, empty every node's
// cell list, cut each cell by the fixed pattern of its basis into new tet4
// cells appended after the old ones (the node lists are rebuilt from the new
// cells alone), link the new cells by the face search, hand the cell maps on,
// set the linear basis, then kill the old cells and compress again.  The new
// cells take the old cell's region and material, and the old boundary id on
// every side that lies on an old side.
//
// tet10: the four corner cells and the inner octahedron cut along its
// shortest diagonal.  tet20: the 27 cells of the lattice of its nodes, the
// four octahedra cut along their shortest diagonals.  In both every face is
// cut by its own nodes alone, so neighbouring cells stay linked face to face.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/runtime/clocks.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/linearise.h"

namespace {

// The tet10 corner cells, by the vertex they hold.
const int tet10_corners[4][4] = {{1, 7, 6, 8}, {7, 2, 5, 9}, {6, 5, 3, 10}, {8, 9, 10, 4}};
// The inner cells of each octahedron diagonal: 5-8, 6-9, 7-10.
const int tet10_inner[3][4][4] = {
    {{5, 6, 7, 8}, {7, 5, 8, 9}, {9, 10, 5, 8}, {5, 6, 8, 10}},
    {{6, 7, 5, 9}, {5, 6, 9, 10}, {10, 8, 6, 9}, {6, 7, 9, 8}},
    {{7, 5, 6, 10}, {6, 7, 10, 8}, {8, 9, 7, 10}, {7, 5, 10, 9}},
};
// The edge-node triples lying on the old sides 1..4, in the sides' turning order.
const int tet10_side_nodes[4][3] = {{5, 9, 10}, {6, 10, 8}, {7, 8, 9}, {5, 6, 7}};

// The tet20 cell as the lattice of its nodes (every node at natural
// coordinates in thirds): the ten small cells turned as the big one, the one
// turned the other way between the face nodes, and four octahedra, each cut
// like the tet10 one along a diagonal.  Every face is then cut into its nine
// lattice triangles, which depend on the face alone, so the cells on both
// sides of a face cut it alike.
const int tet20_upright[10][4] = {
    {8, 9, 10, 4},  {18, 17, 16, 10}, {6, 11, 3, 16}, {19, 15, 17, 9},  {20, 5, 11, 17},
    {13, 2, 5, 15}, {14, 19, 18, 8},  {12, 20, 6, 18}, {7, 13, 20, 19}, {1, 7, 12, 14},
};
const int tet20_inverted[4] = {18, 17, 19, 20};
// The octahedra: their six nodes as three opposite pairs, and the four cells
// of each diagonal (a pair) around its equator.
const int tet20_octahedra[4][6] = {
    {7, 18, 12, 19, 14, 20}, {13, 17, 20, 15, 19, 5}, {20, 16, 6, 17, 18, 11}, {19, 10, 18, 9, 8, 17}};
const int tet20_octahedron_cells[4][3][4][4] = {
    {{{7, 18, 12, 14}, {7, 18, 14, 19}, {7, 18, 19, 20}, {7, 18, 20, 12}},
     {{19, 12, 7, 14}, {19, 12, 14, 18}, {19, 12, 18, 20}, {19, 12, 20, 7}},
     {{14, 20, 7, 12}, {14, 20, 12, 18}, {14, 20, 18, 19}, {14, 20, 19, 7}}},
    {{{13, 17, 20, 19}, {13, 17, 19, 15}, {13, 17, 15, 5}, {13, 17, 5, 20}},
     {{15, 20, 13, 19}, {15, 20, 19, 17}, {15, 20, 17, 5}, {15, 20, 5, 13}},
     {{19, 5, 13, 20}, {19, 5, 20, 17}, {19, 5, 17, 15}, {19, 5, 15, 13}}},
    {{{20, 16, 6, 18}, {20, 16, 18, 17}, {20, 16, 17, 11}, {20, 16, 11, 6}},
     {{17, 6, 20, 18}, {17, 6, 18, 16}, {17, 6, 16, 11}, {17, 6, 11, 20}},
     {{18, 11, 20, 6}, {18, 11, 6, 16}, {18, 11, 16, 17}, {18, 11, 17, 20}}},
    {{{19, 10, 18, 8}, {19, 10, 8, 9}, {19, 10, 9, 17}, {19, 10, 17, 18}},
     {{9, 18, 19, 8}, {9, 18, 8, 10}, {9, 18, 10, 17}, {9, 18, 17, 19}},
     {{8, 17, 19, 18}, {8, 17, 18, 10}, {8, 17, 10, 9}, {8, 17, 9, 19}}},
};

// The old side that side k (1..4) of a sub-cell with local nodes q[0..3]
// lies on (the natural coordinate of that old side is 0 at the side's three
// nodes); 0 for an inner face.
int outer_side(meshbasis::selector b, const int* q, int k) {
    const double(*L)[4] = meshbasis::node_coords[b];
    for (int f = 0; f < 4; ++f) {
        bool on = true;
        for (int j = 0; j < 4 && on; ++j)
            if (j != k - 1 && L[q[j]][f] != 0) on = false;
        if (on) return f + 1;
    }
    return 0;
}

// One new cell of old cell c with the given nodes, region, material and no links.
int sub_cell(coremesh& m, int c, const int* v) {
    const int a = m.new_cell(m.CELLREG[c]);
    m.CELLMAT[a] = m.CELLMAT[c];
    m.set_nodes4(a, v[0], v[1], v[2], v[3]);
    for (int k = 5; k <= m.nodes_per_cell; ++k) m.NODIX(a, k) = 0;
    for (int k = 0; k < 4; ++k) m.new_nodecell(v[k], a);
    return a;
}

// Sets a side's boundary id and the cell's boundary-side flag.
void give_id(coremesh& m, int a, int side, int id) {
    m.BDID(a, side) = id;
    if (id > 0) m.CELLFLAGS[a] |= cell_bc_side;
}

// The frame's first step: compressed cells and nodes, empty node lists; returns the cell count.
int start(coremesh& m) {
    m.compress_cells();
    m.compress_nodes();
    for (int k = 1; k <= m.NODES; ++k) m.NODECELLS[k].set_count(0);
    return m.NCELLS;
}

// The frame's last steps after the cutting of cells 1..n.
void finish(coremesh& m, int n, lvector2& maps, std::uint32_t t0, std::uint32_t t1) {
    const std::uint32_t t2 = cpu_msec(0);
    lvector scratch;
    for (int c = n + 1; c <= m.NCELLS; ++c) m.find_neighbors(c, scratch);
    m.linearize_extras(maps);
    m.set_basis(meshbasis::tet4);
    for (int c = 1; c <= n; ++c) {
        // The old cells are in no node list any more; clear their links before the kill.
        for (int k = 1; k <= 4; ++k) m.NABOR(c, k) = 0;
        if (m.cell_live(c)) m.kill_cell(c);
    }
    lvector map;
    m.compress_cells(map);
    const std::uint32_t t3 = cpu_msec(0);
    auto* cm = dynamic_cast<compmesh*>(&m);
    FILE* lf = current_context()->log_stream;
    if (cm && cm->debug && lf)
        std::fprintf(lf, "LINEARIZE TIME: COMPRESS %d, SPLIT %d, FIXUP %d\n", int(t1 - t0), int(t2 - t1),
                     int(t3 - t2));
}

void make_maps(lvector2& maps, int count, int n) {
    maps.Create(count);
    for (int k = 1; k <= count; ++k) maps[k].create(n);
}

}  // namespace

void coremesh3::linearize_tet10(coremesh& m) {
    QV_TRACE("coremesh3::linearize_tet10");
    const std::uint32_t t0 = cpu_msec(0);
    const int n = start(m);
    const std::uint32_t t1 = cpu_msec(0);
    lvector2 maps;
    make_maps(maps, 8, n);
    for (int c = 1; c <= n; ++c) {
        if (!m.cell_live(c)) continue;
        int v[11];
        for (int k = 1; k <= 10; ++k) v[k] = m.NODIX(c, k);
        int id[5];
        for (int k = 1; k <= 4; ++k) id[k] = m.BDID(c, k);
        for (int p = 0; p < 4; ++p) {
            int w[4];
            for (int j = 0; j < 4; ++j) w[j] = v[tet10_corners[p][j]];
            const int a = sub_cell(m, c, w);
            maps[p + 1][c] = a;
            // The corner cell at vertex p + 1 lies on every old side but its own.
            for (int s = 1; s <= 4; ++s)
                if (s != p + 1) give_id(m, a, s, id[s]);
        }
        const double L58 = norm(m.POS[v[5]] - m.POS[v[8]]);
        const double L69 = norm(m.POS[v[6]] - m.POS[v[9]]);
        const double L710 = norm(m.POS[v[7]] - m.POS[v[10]]);
        const int diag = (L58 < L69 && L58 < L710) ? 0 : (L710 <= L69 ? 2 : 1);
        for (int p = 0; p < 4; ++p) {
            int w[4];
            for (int j = 0; j < 4; ++j) w[j] = v[tet10_inner[diag][p][j]];
            const int a = sub_cell(m, c, w);
            maps[p + 5][c] = a;
            for (int s = 0; s < 4; ++s) {
                const int* t = tet10_side_nodes[s];
                const int side = m.face_side(a, v[t[0]], v[t[1]], v[t[2]]);
                if (side) give_id(m, a, side, id[s + 1]);
            }
        }
    }
    finish(m, n, maps, t0, t1);
}

void coremesh3::linearize_tet20(coremesh& m) {
    QV_TRACE("coremesh3::linearize_tet20");
    const std::uint32_t t0 = cpu_msec(0);
    const int n = start(m);
    const std::uint32_t t1 = cpu_msec(0);
    lvector2 maps;
    make_maps(maps, 27, n);
    for (int c = 1; c <= n; ++c) {
        if (!m.cell_live(c)) continue;
        int v[21];
        for (int q = 1; q <= 20; ++q) v[q] = m.NODIX(c, q);
        int id[5];
        for (int k = 1; k <= 4; ++k) id[k] = m.BDID(c, k);
        int made = 0;
        auto piece = [&](const int* q) {
            int w[4];
            for (int j = 0; j < 4; ++j) w[j] = v[q[j]];
            const int a = sub_cell(m, c, w);
            maps[++made][c] = a;
            for (int k = 1; k <= 4; ++k)
                if (const int f = outer_side(meshbasis::tet20, q, k)) give_id(m, a, k, id[f]);
        };
        for (const auto& q : tet20_upright) piece(q);
        piece(tet20_inverted);
        for (int o = 0; o < 4; ++o) {
            // The shortest diagonal (the first among equals).
            const int* six = tet20_octahedra[o];
            int d = 0;
            double best = 1e300;
            for (int k = 0; k < 3; ++k) {
                const double l = norm(m.POS[v[six[2 * k]]] - m.POS[v[six[2 * k + 1]]]);
                if (l < best) best = l, d = k;
            }
            for (const auto& q : tet20_octahedron_cells[o][d]) piece(q);
        }
    }
    finish(m, n, maps, t0, t1);
}
