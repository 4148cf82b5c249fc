// Linearisation of line and triangle cells (see linearise.h).
//
// Common frame: compress cells and nodes so that cells run 1..n, cut every
// cell by the fixed pattern of its basis (new sub-cells appended), link the
// pieces across the old cells' sides, hand the cell maps on, set the linear
// basis; tri9 then kills its old cells and compresses again.
#include "mesh/model/linearise.h"

#include <cstdio>
#include <vector>

#include "base/runtime/clocks.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/model/compmesh.h"

namespace {

// The cell maps: `maps` of `n` entries each.
void make_maps(lvector2& maps, int count, int n) {
    maps.Create(count);
    for (int k = 1; k <= count; ++k) maps[k].create(n);
}

void line_pieces(coremesh& m, bool cubic) {
    QV_TRACE(cubic ? "coremesh1::linearize_lin4" : "coremesh1::linearize_lin3");
    m.compress_cells();
    m.compress_nodes();
    const int n = m.NCELLS;
    lvector2 maps;
    make_maps(maps, cubic ? 2 : 1, n);
    for (int c = 1; c <= n; ++c) {
        if (!m.cell_live(c)) continue;
        const int v2 = m.NODIX(c, 2), v3 = m.NODIX(c, 3), v4 = cubic ? m.NODIX(c, 4) : 0;
        const int x = m.NABOR(c, 1);
        const int id1 = m.BDID(c, 1);
        const int a = m.new_cell(m.CELLREG[c]);
        m.CELLMAT[a] = m.CELLMAT[c];
        maps[1][c] = a;
        int last = a;
        m.NODIX(c, 2) = v3;
        m.NABOR(c, 1) = a;
        m.NABOR(a, 2) = c;
        m.BDID(c, 1) = 0;
        if (!cubic) {
            m.set_nodes2(a, v3, v2);
            m.fix_nodecell(v2, c, a);
            m.new_nodecell(v3, a);
        } else {
            const int b = m.new_cell(m.CELLREG[c]);
            m.CELLMAT[b] = m.CELLMAT[c];
            maps[2][c] = b;
            m.set_nodes2(a, v3, v4);
            m.set_nodes2(b, v4, v2);
            m.NABOR(a, 1) = b;
            m.NABOR(b, 2) = a;
            m.fix_nodecell(v2, c, b);
            m.new_nodecell(v3, a);
            m.fix_nodecell(v4, c, a);
            m.new_nodecell(v4, b);
            last = b;
        }
        m.NABOR(last, 1) = x;
        if (x > 0) m.NABOR(x, 2) = last;
        else if (x < 0) m.NABOR(-x, 2) = -last;
        m.BDID(last, 1) = id1;
    }
    m.linearize_extras(maps);
    m.set_basis(meshbasis::lin2);
}

// The corner piece of old cell i at its vertex slot v (tri6: maps 1..3; tri9: the same slots).
inline int corner(const lvector2& maps, int i, int v) { return maps[v][i]; }

// Links the pieces across the old sides: for the side s of i shared with an
// older neighbour j (at j's side t), the corner pieces at both ends and, for
// tri9, the middle pieces.
void link_sides(coremesh& m, const lvector2& maps, const std::vector<int>& old_nabor,
                const std::vector<int>& old_rows, int np, int n, bool cubic) {
    auto nab = [&](int c, int k) { return old_nabor[size_t(3 * (c - 1) + (k - 1))]; };
    auto row = [&](int c, int k) { return old_rows[size_t(np * (c - 1) + (k - 1))]; };
    auto slot = [&](int c, int node) {
        for (int k = 1; k <= 3; ++k)
            if (row(c, k) == node) return k;
        return 0;
    };
    for (int i = 1; i <= n; ++i) {
        for (int s = 1; s <= 3; ++s) {
            const int j = nab(i, s);
            if (j < 1 || j >= i) continue;
            int t = 0;
            for (int k = 1; k <= 3; ++k)
                if (nab(j, k) == i) t = k;
            if (t == 0) continue;
            const std::uint8_t* r = coremesh::tri_rotation[s - 1];
            const int P = row(i, r[1]), Q = row(i, r[2]);
            const int jp = slot(j, P), jq = slot(j, Q);
            if (!jp || !jq) continue;
            // At P: side 3 of i's corner (along the side starting at P), side 2 of j's.
            const int ip = corner(maps, i, r[1]), iq = corner(maps, i, r[2]);
            const int cp = corner(maps, j, jp), cq = corner(maps, j, jq);
            m.NABOR(ip, 3) = cp;
            m.NABOR(cp, 2) = ip;
            m.NABOR(iq, 2) = cq;
            m.NABOR(cq, 3) = iq;
            if (cubic) {
                const int mi = maps[3 + s][i], mj = maps[3 + t][j];
                m.NABOR(mi, 3) = mj;
                m.NABOR(mj, 3) = mi;
            }
        }
    }
}

// The old neighbour rows and node rows of cells 1..n.
void save_rows(const coremesh& m, int n, std::vector<int>& nabor, std::vector<int>& rows) {
    const int np = m.nodes_per_cell;
    nabor.assign(size_t(3 * n), 0);
    rows.assign(size_t(np * n), 0);
    for (int c = 1; c <= n; ++c) {
        for (int k = 1; k <= 3; ++k) nabor[size_t(3 * (c - 1) + (k - 1))] = m.NABOR(c, k);
        for (int k = 1; k <= np; ++k) rows[size_t(np * (c - 1) + (k - 1))] = m.NODIX(c, k);
    }
}

}  // namespace

void coremesh1::linearize_lin3(coremesh& m) { line_pieces(m, false); }
void coremesh1::linearize_lin4(coremesh& m) { line_pieces(m, true); }

void coremesh2::linearize_tri6(coremesh& m) {
    QV_TRACE("coremesh2::linearize_tri6");
    const std::uint32_t t0 = cpu_msec(0);
    m.compress_cells();
    m.compress_nodes();
    const std::uint32_t t1 = cpu_msec(0);
    const int n = m.NCELLS;
    std::vector<int> old_nabor, old_rows;
    save_rows(m, n, old_nabor, old_rows);
    lvector2 maps;
    make_maps(maps, 3, n);
    // Corner pieces (nodes; side 2 and side 3 take the old ids of these sides).
    static const int pieces[3][3] = {{1, 6, 5}, {2, 4, 6}, {3, 5, 4}};
    static const int ids[3][2] = {{2, 3}, {3, 1}, {1, 2}};
    for (int c = 1; c <= n; ++c) {
        if (!m.cell_live(c)) continue;
        int v[7];
        for (int k = 1; k <= 6; ++k) v[k] = m.NODIX(c, k);
        int bd[4] = {0, m.BDID(c, 1), m.BDID(c, 2), m.BDID(c, 3)};
        int made[3];
        for (int p = 0; p < 3; ++p) {
            const int a = m.new_cell(m.CELLREG[c]);
            made[p] = a;
            maps[p + 1][c] = a;
            m.CELLMAT[a] = m.CELLMAT[c];
            m.set_nodes3(a, v[pieces[p][0]], v[pieces[p][1]], v[pieces[p][2]]);
            for (int k = 4; k <= 6; ++k) m.NODIX(a, k) = 0;
            m.NABOR(a, 1) = c;
            m.BDID(a, 2) = bd[ids[p][0]];
            m.BDID(a, 3) = bd[ids[p][1]];
            if (bd[ids[p][0]] > 0 || bd[ids[p][1]] > 0) m.CELLFLAGS[a] |= cell_bc_side;
        }
        m.set_nodes3(c, v[4], v[5], v[6]);
        for (int k = 4; k <= 6; ++k) m.NODIX(c, k) = 0;
        for (int k = 1; k <= 3; ++k) {
            m.BDID(c, k) = 0;
            m.NABOR(c, k) = 0;
        }
        m.CELLFLAGS[c] &= std::uint16_t(~cell_bc_side);
        for (int k = 1; k <= 3; ++k) m.fix_nodecell(v[k], c, made[k - 1]);
        m.new_nodecell2(v[4], made[1], made[2]);
        m.new_nodecell2(v[5], made[2], made[0]);
        m.new_nodecell2(v[6], made[0], made[1]);
    }
    const std::uint32_t t2 = cpu_msec(0);
    link_sides(m, maps, old_nabor, old_rows, 6, n, false);
    for (int c = 1; c <= n; ++c) {
        if (!m.cell_live(c)) continue;
        m.XBASIS[c] = meshbasis::tri3;
        m.NABOR(c, 1) = maps[1][c];
        m.NABOR(c, 2) = maps[2][c];
        m.NABOR(c, 3) = maps[3][c];
    }
    m.linearize_extras(maps);
    m.set_basis(meshbasis::tri3);
    const std::uint32_t t3 = cpu_msec(0);
    auto* cm = dynamic_cast<compmesh*>(&m);
    FILE* lf = current_context()->log_stream;
    if (cm && cm->debug && lf)
        std::fprintf(lf, "LINEARIZE TIME: COMPRESS %d, SPLIT %d, FIXUP %d\n", int(t1 - t0), int(t2 - t1),
                     int(t3 - t2));
}

void coremesh2::linearize_tri9(coremesh& m) {
    QV_TRACE("coremesh2::linearize_tri9");
    m.compress_cells();
    m.compress_nodes();
    const int n = m.NCELLS;
    std::vector<int> old_nabor, old_rows;
    save_rows(m, n, old_nabor, old_rows);
    lvector2 maps;
    make_maps(maps, 9, n);
    // Sub-cells by map: nodes (10 = the centre X), inner neighbours by map
    // (0 none) and the old side whose id each of sides 1..3 takes (0 none).
    static const int nodes[9][3] = {{1, 6, 8}, {2, 4, 9}, {3, 5, 7}, {4, 7, 10}, {5, 8, 10},
                                    {6, 9, 10}, {7, 5, 10}, {8, 6, 10}, {9, 4, 10}};
    static const int inner[9][3] = {{8, 0, 0}, {9, 0, 0}, {7, 0, 0}, {7, 9, 0}, {8, 7, 0},
                                    {9, 8, 0}, {5, 4, 3}, {6, 5, 1}, {4, 6, 2}};
    static const int ids[9][3] = {{0, 2, 3}, {0, 3, 1}, {0, 1, 2}, {0, 0, 1}, {0, 0, 2},
                                  {0, 0, 3}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    // The two other sub-cells each side node joins (node 4..9).
    static const int gains[6][2] = {{2, 9}, {3, 7}, {1, 8}, {3, 4}, {1, 5}, {2, 6}};
    for (int c = 1; c <= n; ++c) {
        if (!m.cell_live(c)) continue;
        int v[11];
        for (int k = 1; k <= 9; ++k) v[k] = m.NODIX(c, k);
        dpoint3 X{};
        for (int k = 4; k <= 9; ++k) X = X + 0.25 * m.POS[v[k]];
        for (int k = 1; k <= 3; ++k) X = X - (1.0 / 6) * m.POS[v[k]];
        v[10] = m.new_node(X, m.CELLREG[c]);
        int made[10];
        for (int p = 0; p < 9; ++p) {
            const int a = m.new_cell(m.CELLREG[c]);
            made[p + 1] = a;
            maps[p + 1][c] = a;
            m.CELLMAT[a] = m.CELLMAT[c];
            m.set_nodes3(a, v[nodes[p][0]], v[nodes[p][1]], v[nodes[p][2]]);
            for (int k = 4; k <= 9; ++k) m.NODIX(a, k) = 0;
        }
        for (int p = 0; p < 9; ++p) {
            const int a = made[p + 1];
            for (int k = 0; k < 3; ++k) {
                if (inner[p][k]) m.NABOR(a, k + 1) = made[inner[p][k]];
                if (ids[p][k]) m.BDID(a, k + 1) = m.BDID(c, ids[p][k]);
                if (ids[p][k] && m.BDID(a, k + 1) > 0) m.CELLFLAGS[a] |= cell_bc_side;
            }
        }
        for (int k = 1; k <= 9; ++k) m.fix_nodecell(v[k], c, made[k]);
        for (int k = 4; k <= 9; ++k) m.new_nodecell2(v[k], made[gains[k - 4][0]], made[gains[k - 4][1]]);
        m.new_nodecell6(v[10], made[4], made[5], made[6], made[7], made[8], made[9]);
    }
    link_sides(m, maps, old_nabor, old_rows, 9, n, true);
    m.linearize_extras(maps);
    m.set_basis(meshbasis::tri3);
    for (int c = 1; c <= n; ++c) {
        // The old cells are in no node list any more; clear their links before the kill.
        for (int k = 1; k <= 3; ++k) m.NABOR(c, k) = 0;
        if (m.cell_live(c)) m.kill_cell(c);
    }
    lvector map;
    m.compress_cells(map);
}

int linearise::linearize(coremesh& m) {
    const int b = m.basis;
    switch (b) {
    case meshbasis::lin2:
    case meshbasis::tri3:
    case meshbasis::tet4: break;
    case meshbasis::lin3: coremesh1::linearize_lin3(m); break;
    case meshbasis::lin4: coremesh1::linearize_lin4(m); break;
    case meshbasis::tri6: coremesh2::linearize_tri6(m); break;
    case meshbasis::tri9: coremesh2::linearize_tri9(m); break;
    case meshbasis::tet10: coremesh3::linearize_tet10(m); break;
    case meshbasis::tet20: coremesh3::linearize_tet20(m); break;
    default: Thrower::internal_error("BAD ORDER");
    }
    return b;
}

void compmesh::linearize_extras(lvector2& maps) {
    if (MEASURE.count() < NCELLS) return;
    for (int k = 1; k <= maps.count(); ++k)
        for (int c = 1; c <= maps[k].count(); ++c)
            if (maps[k][c] >= 1 && maps[k][c] <= NCELLS) MEASURE[maps[k][c]] = MEASURE[c];
}
