// Tetrahedral meshes: new tetrahedra, face neighbours, saving and restoring
// boundary ids around a remeshed group, volumes, natural coordinates,
// interpolation, plane tests of the front and the smoothing of interior nodes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/runtime/clocks.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/model/coremesh.h"
#include "numeric/geometry/plane.h"
#include "numeric/geometry/tetvolume.h"


namespace {
const std::uint8_t tet10_face_nodes[4][6] = {
    {2, 4, 3, 10, 5, 9}, {3, 4, 1, 8, 6, 10}, {4, 2, 1, 7, 8, 9}, {1, 2, 3, 5, 6, 7}};
const std::uint8_t tet20_face_nodes[4][9] = {{2, 4, 3, 10, 11, 15, 16, 5, 9},
                                             {3, 4, 1, 8, 12, 16, 14, 6, 10},
                                             {4, 2, 1, 13, 14, 9, 7, 8, 15},
                                             {1, 2, 3, 5, 6, 7, 11, 12, 13}};
}  // namespace

int coremesh::new_tetra(int a, int b, int c, int d, int region) {
    QV_TRACE("coremesh3::new_tetra");
    const int v[4] = {a, b, c, d};
    int t = new_cell_of(v, 4, region);
    cells_measure += node_volume(a, b, c, d);
    return t;
}

// The cells in the node lists of all three of a, b and d, in the order of
// a's list: common_cells3, with a cell first sifted by its own vertices
// (a cell of a's list holding b and d among them) before its look-ups in the
// lists of b and d, which a cell without them cannot pass.
int coremesh::face_cells3(lvector& list, int a, int b, int d) const {
    list.set_count(0);
    if (a <= 0 || b <= 0 || d <= 0) return 0;
    const lvector& la = NODECELLS[a];
    const int vertices = std::min(4, NODIX.cols());
    for (int i = 1; i <= la.count(); ++i) {
        const int x = la[i];
        if (x < 1 || x > NODIX.rows()) continue;
        bool hb = false, hd = false;
        for (int k = 1; k <= vertices; ++k) {
            const int n = NODIX(x, k);
            hb = hb || n == b;
            hd = hd || n == d;
        }
        if (hb && hd && NODECELLS[b].find(x) && NODECELLS[d].find(x)) list.append(x);
    }
    return list.count();
}

namespace {

// Links face f of cell c to the one cell across it (0 when open), and that
// cell back; the cell across and its side in `across` and `side` (0 when
// none).  Three cells on one face are reported and left unlinked; lists that
// miss the cell itself, or a neighbour that does not hold the face turned
// the other way, are an internal failure.
void link_face(coremesh& m, int c, int f, lvector& scratch, int& across, int& side) {
    across = side = 0;
    const auto& t = coremesh::tet_face[f - 1];
    const int a = m.NODIX(c, t[0]), b = m.NODIX(c, t[1]), d = m.NODIX(c, t[2]);
    const int k = m.face_cells3(scratch, a, b, d);
    if (k == 2) {
        const int e = scratch[1] == c ? scratch[2] : scratch[2] == c ? scratch[1] : 0;
        if (!e) Thrower::internal_error("Neighbor Failure");
        const int g = m.face_side(e, a, d, b);
        if (!g) Thrower::internal_error("Neighbor Failure");
        m.NABOR(c, f) = e;
        m.NABOR(e, g) = c;
        across = e;
        side = g;
    } else if (k == 1) {
        if (scratch[1] != c) Thrower::internal_error("Neighbor Failure");
        m.NABOR(c, f) = 0;
    } else if (k > 2) {
        std::string s = "Too Many Neighbors for (" + std::to_string(a) + "," + std::to_string(b) + "," +
                        std::to_string(d) + ")";
        std::fprintf(current_context()->log_stream, "%s\n", s.c_str());
        m.pause_quit(s.c_str());
    }
}

}  // namespace

void coremesh::find_neighbors(int c, lvector& scratch) {
    QV_TRACE("coremesh3::find_neighbors");
    int across = 0, side = 0;
    for (int f = 1; f <= 4; ++f) link_face(*this, c, f, scratch, across, side);
}

void coremesh::renabor_cells(int n, lvector& scratch) {
    QV_TRACE("coremesh3::renabor_cells");
    lvector cells;
    cells.copy_serial(NODECELLS[n]);
    for (int i = 1; i <= cells.count(); ++i) find_neighbors(cells[i], scratch);
}

void coremesh::renabor_node(int n) {
    lvector scratch;
    renabor_cells(n, scratch);
}

namespace {

// One face of a cell met in the face pass: the face's two nodes other than
// the least (in increasing order), the cell and its side.
struct face_entry {
    int q, r, cell, side;
};

}  // namespace

void coremesh::resolve_nabors3(int region) {
    QV_TRACE("coremesh3::resolve_nabors3");
    // The cells on one face are those in the lists of all three of its
    // nodes (the look-up of face_cells3).  Rather than look each face up in
    // the lists of its nodes, every face is met once from the list of its
    // least node and paired there with the faces of the same three nodes:
    // the links come out as the face-by-face pass makes them.
    const int vertices = std::min(4, NODIX.cols());
    const int rows = NODIX.rows();
    auto takes_part = [&](int c) { return cell_live(c) && (region <= 0 || CELLREG[c] == region); };
    // The nodes whose lists are read: every node, or those of the region's cells.
    std::vector<std::uint8_t> walked(std::size_t(NODES) + 1, region <= 0 ? 1 : 0);
    if (region > 0)
        for (int c = 1; c <= NCELLS; ++c)
            if (takes_part(c))
                for (int k = 1; k <= vertices; ++k) {
                    const int n = NODIX(c, k);
                    if (n >= 1 && n <= NODES) walked[std::size_t(n)] = 1;
                }
    // Per cell, bit k: the cell is in the list of its vertex k.
    std::vector<std::uint8_t> listed(std::size_t(std::max(rows, 0)) + 1, 0);
    for (int n = 1; n <= NODES; ++n) {
        if (!walked[std::size_t(n)]) continue;
        const lvector& l = NODECELLS[n];
        for (int i = 1; i <= l.count(); ++i) {
            const int x = l[i];
            if (x < 1 || x > rows) continue;
            for (int k = 1; k <= vertices; ++k)
                if (NODIX(x, k) == n) listed[std::size_t(x)] |= std::uint8_t(1u << k);
        }
    }
    auto face_listed = [&](int x, int f) {
        const auto& t = tet_face[f - 1];
        const unsigned need = (1u << t[0]) | (1u << t[1]) | (1u << t[2]);
        return (listed[std::size_t(x)] & need) == need;
    };
    struct crowded {
        int cell, side;
    };
    std::vector<crowded> crowds;
    std::vector<face_entry> local;
    for (int n = 1; n <= NODES; ++n) {
        if (!walked[std::size_t(n)]) continue;
        const lvector& l = NODECELLS[n];
        local.clear();
        for (int i = 1; i <= l.count(); ++i) {
            const int x = l[i];
            if (x < 1 || x > rows || vertices < 4) continue;
            int v[5] = {0, NODIX(x, 1), NODIX(x, 2), NODIX(x, 3), NODIX(x, 4)};
            // The faces that hold n are those opposite its other vertices;
            // face f holds every vertex but f.  A face whose least node is
            // n has its two others above n.
            for (int k = 1; k <= 4; ++k) {
                if (v[k] != n) continue;
                for (int f = 1; f <= 4; ++f) {
                    if (f == k) continue;
                    // The two vertices other than f and k.
                    const int rest = 0b11110 & ~(1 << f) & ~(1 << k);
                    const int j1 = __builtin_ctz(unsigned(rest)), j2 = __builtin_ctz(unsigned(rest & (rest - 1)));
                    const int q = v[j1], r = v[j2];
                    if (q <= n || r <= n || !face_listed(x, f)) continue;
                    local.push_back({std::min(q, r), std::max(q, r), x, f});
                }
            }
        }
        std::sort(local.begin(), local.end(), [](const face_entry& a, const face_entry& b) {
            return a.q != b.q ? a.q < b.q : a.r != b.r ? a.r < b.r : a.cell != b.cell ? a.cell < b.cell : a.side < b.side;
        });
        for (std::size_t i = 0; i < local.size();) {
            std::size_t j = i + 1;
            while (j < local.size() && local[j].q == local[i].q && local[j].r == local[i].r) ++j;
            // The distinct cells on the face, the least first; the face is
            // linked from the least that takes part.
            int cells[3] = {0, 0, 0}, sides[3] = {0, 0, 0};
            int k = 0, from = -1;
            for (std::size_t e = i; e < j; ++e) {
                if (e > i && local[e].cell == local[e - 1].cell) continue;
                if (k < 3) cells[k] = local[e].cell, sides[k] = local[e].side;
                if (from < 0 && k < 3 && takes_part(local[e].cell)) from = k;
                ++k;
            }
            if (k > 2) {
                // Every cell of the region on the face reports it.
                for (std::size_t e = i; e < j; ++e)
                    if ((e == i || local[e].cell != local[e - 1].cell) && takes_part(local[e].cell))
                        crowds.push_back({local[e].cell, local[e].side});
            } else if (from >= 0 && k == 2) {
                const int c = cells[from], f = sides[from], e = cells[1 - from];
                const auto& t = tet_face[f - 1];
                const int g = face_side(e, NODIX(c, t[0]), NODIX(c, t[2]), NODIX(c, t[1]));
                if (!g) Thrower::internal_error("Neighbor Failure");
                NABOR(c, f) = e;
                NABOR(e, g) = c;
            } else if (from >= 0) {
                NABOR(cells[0], sides[0]) = 0;
            }
            i = j;
        }
    }
    // A side missing from the lists of its own nodes is looked up as the
    // lists have it.
    lvector scratch;
    for (int c = 1; c <= NCELLS; ++c) {
        if (!takes_part(c) || c > rows) continue;
        for (int f = 1; f <= 4; ++f) {
            if (face_listed(c, f)) continue;
            int across = 0, side = 0;
            link_face(*this, c, f, scratch, across, side);
        }
    }
    // Faces of more than two cells, in the order of the cells and sides.
    std::sort(crowds.begin(), crowds.end(),
              [](const crowded& a, const crowded& b) { return a.cell != b.cell ? a.cell < b.cell : a.side < b.side; });
    for (const crowded& x : crowds) {
        int across = 0, side = 0;
        link_face(*this, x.cell, x.side, scratch, across, side);
    }
}

void coremesh::boundary_faces(lmatrix& table, const lvector& cells) const {
    QV_TRACE("coremesh3::boundary_faces");
    // The table keeps its block from call to call: a ring repair saves one per edge.
    const int room = 4 * std::max(cells.count(), 1);
    table.Reform(0, 4);
    if (table.row_capacity() < room) table.Create(0, 4, room);
    int rows = 0;
    for (int i = 1; i <= cells.count(); ++i) {
        int c = cells[i];
        if (c <= 0) continue;
        for (int f = 1; f <= 4; ++f) {
            if (BDID(c, f) <= 0) continue;
            ++rows;
            table.Resize(rows, 4);
            for (int j = 0; j < 3; ++j) table(rows, j + 1) = NODIX(c, tet_face[f - 1][j]);
            table(rows, 4) = BDID(c, f);
        }
    }
}

void coremesh::restore_bdids(const lmatrix& table, const lvector& cells) {
    QV_TRACE("coremesh3::restore_bdids");
    for (int i = 1; i <= cells.count(); ++i) {
        int c = cells[i];
        if (c <= 0) continue;
        for (int f = 1; f <= 4; ++f) {
            BDID(c, f) = 0;
            int v[3];
            for (int j = 0; j < 3; ++j) v[j] = NODIX(c, tet_face[f - 1][j]);
            for (int r = 1; r <= table.rows(); ++r)
                for (int rot = 0; rot < 3; ++rot)
                    if (table(r, 1) == v[rot] && table(r, 2) == v[(rot + 1) % 3] && table(r, 3) == v[(rot + 2) % 3]) {
                        BDID(c, f) = table(r, 4);
                        break;
                    }
        }
    }
}

int coremesh::node_on_face(int n, int f, int c) const {
    const std::uint8_t* row;
    int k;
    switch (basis) {
    case meshbasis::tet4: row = tet_face[f - 1], k = 3; break;
    case meshbasis::tet10: row = tet10_face_nodes[f - 1], k = 6; break;
    case meshbasis::tet20: row = tet20_face_nodes[f - 1], k = 9; break;
    default: return 0;
    }
    for (int j = 0; j < k; ++j)
        if (NODIX(c, row[j]) == n) return 1;
    // A cubic face also holds its centre node, in slot 16 + f.
    return basis == meshbasis::tet20 && NODIX(c, 16 + f) == n;
}

dpoint3 coremesh::face_center(int c, int f) const {
    dpoint3 s;
    for (int j = 0; j < 3; ++j) s = s + POS[NODIX(c, tet_face[f - 1][j])];
    return (1.0 / 3) * s;
}

double coremesh::tet_volume(const dpoint3& a, const dpoint3& b, const dpoint3& c, const dpoint3& d) {
    return tet_volume6(a, b, c, d) * (1.0 / 6);
}

double coremesh::node_volume(int a, int b, int c, int d) const { return tet_volume(POS[a], POS[b], POS[c], POS[d]); }

double coremesh::cell_volume(int c) const { return node_volume(NODIX(c, 1), NODIX(c, 2), NODIX(c, 3), NODIX(c, 4)); }

// The products (signed distance x A) of p against the four face planes of
// the tetrahedron v[0..3], and six times its volume.
static double face_products(const dpoint3* v, const dpoint3& p, double* out) {
    static const int face[4][3] = {{1, 3, 2}, {2, 3, 0}, {3, 1, 0}, {0, 1, 2}};
    double v6 = 0;
    for (int f = 0; f < 4; ++f) {
        dplane pl;
        dplane::from_points(pl, v[face[f][0]], v[face[f][1]], v[face[f][2]]);
        out[f] = dplane::normal_dot(pl, p) * pl.A;
        if (f == 3) v6 = dplane::normal_dot(pl, v[3]) * pl.A;
    }
    return v6;
}

double coremesh::tet_coords(int c, const dpoint3& p, double* out) const {
    dpoint3 v[4];
    for (int k = 0; k < 4; ++k) v[k] = POS[NODIX(c, k + 1)];
    double prod[4];
    double v6 = face_products(v, p, prod);
    double lo = 1e300;
    for (int k = 0; k < 4; ++k) {
        out[k] = prod[k] / v6;
        lo = std::min(lo, out[k]);
    }
    return -lo;
}

double coremesh::point_tet_coords(const dpoint3& a, const dpoint3& b, const dpoint3& c, const dpoint3& d,
                                  const dpoint3& p) {
    const dpoint3 v[4] = {a, b, c, d};
    double prod[4];
    double v6 = face_products(v, p, prod);
    return -std::min({prod[0], prod[1], prod[2], prod[3]}) / v6;
}

void coremesh::stretch_mesh3(double tol, int region, const dvector& s) {
    QV_TRACE("coremesh3::stretch_mesh3");
    std::uint32_t t0 = cpu_msec(0);
    lvector cells, nodes;
    for (int c = 1; c <= NCELLS; ++c)
        if (cell_live(c) && (region < 1 || CELLREG[c] == region)) cells.append(c);
    for (int n = 1; n <= NODES; ++n)
        if (node_live(n) && NODEKIND[n] == 0 && (region < 1 || KINDEX[n] == region)) nodes.append(n);
    dpoint3vector target(NODES);
    dvector weight(NODES);
    for (int pass = 1; pass <= 101; ++pass) {
        for (int i = 1; i <= nodes.count(); ++i) {
            target[nodes[i]] = {};
            weight[nodes[i]] = 0;
        }
        for (int i = 1; i <= cells.count(); ++i) {
            int c = cells[i];
            int v[4];
            for (int k = 0; k < 4; ++k) v[k] = NODIX(c, k + 1);
            double h = (s[v[0]] + s[v[1]] + s[v[2]] + s[v[3]]) * 0.25;
            dpoint3 g = 0.25 * (POS[v[0]] + POS[v[1]] + POS[v[2]] + POS[v[3]]);
            for (int k = 0; k < 4; ++k) {
                dpoint3 d = POS[v[k]] - g;
                double w = dot(d, d) / (h * h);
                target[v[k]] = target[v[k]] + w * g;
                weight[v[k]] += w;
            }
        }
        double sum = 0;
        for (int i = 1; i <= nodes.count(); ++i) {
            int n = nodes[i];
            double w = weight[n];
            if (w == 0) continue;
            dpoint3 d = (1 / w) * target[n] - POS[n];
            sum += dot(d, d);
            POS[n] = POS[n] + 0.5 * d;
        }
        if (std::sqrt(sum) < tol) break;
    }
    std::fprintf(current_context()->log_stream, "STRETCH_MESH3 TIME = %d MS\n", int(cpu_msec(t0)));
}
