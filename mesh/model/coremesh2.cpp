// Triangle meshes: new triangles, diagonal flips, the neighbour table, ring
// order of a node's cells, natural coordinates, linear interpolation, normals
// and edge collapse.
#include <algorithm>
#include <cmath>

#include "base/runtime/rtcontext.h"
#include "mesh/model/coremesh.h"

// Edits triangle connectivity in place and answers geometric questions about single triangles.
// NODIX gives a cell's vertices, NABOR the cell across each side and NODECELLS the cells around
// each node, so an edit has to bring all three into agreement. Side s lies opposite vertex s; row
// s - 1 of this table starts at s, and its next two entries are the ends of that side in turning
// order. Neighbour links are rebuilt from the node lists, so those must be right first, and ring
// ordering in turn walks the links.
const std::uint8_t coremesh::tri_rotation[3][9] = {
    {1, 2, 3, 4, 5, 6, 7, 8, 9}, {2, 3, 1, 5, 6, 4, 8, 9, 7}, {3, 1, 2, 6, 4, 5, 9, 7, 8}};

// The vertex after k in a triangle's turning order.
static inline int next_vertex(int k) { return k % 3 + 1; }

int coremesh::new_triangle(int a, int b, int c, int region) {
    QV_TRACE("coremesh2::new_triangle");
    const int v[3] = {a, b, c};
    int t = new_cell_of(v, 3, region);
    // Half the cross product's length is the area in space, positive for either turning order, so
    // POS of all three nodes must be set before the call.
    cells_measure += 0.5 * norm(cross(POS[b] - POS[a], POS[c] - POS[a]));
    return t;
}

void coremesh::flip_edge(int a, int sa, int b, int sb) {
    QV_TRACE("coremesh2::flip_edge");
    const std::uint8_t* ra = tri_rotation[sa - 1];
    const std::uint8_t* rb = tri_rotation[sb - 1];
    // With a = (p, q, r) and b = (s, r, q) sharing edge q-r, the flip leaves a = (p, q, s) and b =
    // (s, r, p). Nodes, outer neighbours and boundary ids are read first because the writes below
    // overwrite them.
    int p = NODIX(a, ra[0]), q = NODIX(a, ra[1]), r = NODIX(a, ra[2]);
    int s = NODIX(b, rb[0]);
    int na = NABOR(a, ra[1]), ida = BDID(a, ra[1]);
    int nb = NABOR(b, rb[1]), idb = BDID(b, rb[1]);
    NODIX(a, ra[2]) = s;
    NABOR(a, ra[0]) = nb;
    NABOR(a, ra[1]) = b;
    BDID(a, ra[0]) = idb;
    BDID(a, ra[1]) = 0;
    NODIX(b, rb[2]) = p;
    NABOR(b, rb[0]) = na;
    NABOR(b, rb[1]) = a;
    BDID(b, rb[0]) = ida;
    BDID(b, rb[1]) = 0;
    // Side r-p passed from a to b and side q-s from b to a, so the outer cells must point back at
    // the new owner.
    fix_nabor(na, a, b);
    fix_nabor(nb, b, a);
    drop_nodecell(r, a);
    drop_nodecell(q, b);
    new_nodecell(p, b);
    new_nodecell(s, a);
}

void coremesh::naborize2(int n) {
    if (!node_live(n)) return;
    const lvector& l = NODECELLS[n];
    for (int i = 1; i <= l.count(); ++i)
        for (int j = i + 1; j <= l.count(); ++j) {
            int ci = l[i], cj = l[j];
            for (int s1 = 1; s1 <= 3; ++s1)
                for (int s2 = 1; s2 <= 3; ++s2) {
                    const std::uint8_t* r1 = tri_rotation[s1 - 1];
                    const std::uint8_t* r2 = tri_rotation[s2 - 1];
                    // Cells link only when they run along the common edge in opposite directions.
                    // For (1,2,3) and (3,2,4), edge 2-3 is side 1 of the first and side 3 of the
                    // second.
                    if (NODIX(ci, r1[1]) == NODIX(cj, r2[2]) && NODIX(ci, r1[2]) == NODIX(cj, r2[1])) {
                        NABOR(ci, s1) = cj;
                        NABOR(cj, s2) = ci;
                    }
                }
        }
}

void coremesh::resolve_nabors2() {
    QV_TRACE("coremesh2::resolve_nabors2");
    int bad = 0;
    for (int c = 1; c <= NCELLS; ++c) {
        int a = NODIX(c, 1), b = NODIX(c, 2), d = NODIX(c, 3);
        if (a == b || b == d || d == a) {
            CELLFLAGS[c] &= std::uint16_t(~cell_alive);
            ++bad;
        }
    }
    if (bad) compress_cells();
    // naborize2 writes only the links it finds, so open sides read 0 only because of this
    // clearing. It follows the compression, which can change cell numbers.
    NABOR.fill(0);
    for (int n = 1; n <= NODES; ++n)
        if (node_live(n) && NODECELLS[n].count() > 0) naborize2(n);
}

int coremesh::order_nodecells(int n) {
    QV_TRACE("coremesh::order_nodecells");
    lvector& l = NODECELLS[n];
    const int cnt = l.count();
    auto step = [&](int c) {
        for (int j = 1; j <= 3; ++j)
            if (NODIX(c, j) == n) return NABOR(c, next_vertex(j));
        return 0;
    };
    lvector r(0, cnt);
    for (int k = 1; k <= cnt; ++k) {
        r.set_count(0);
        int start = l[k];
        r.append(start);
        bool ok = true;
        int cur = start;
        while (r.count() < cnt) {
            int x = step(cur);
            if (x < 1) {
                ok = false;
                break;
            }
            if (x == start) {
                // Back at the start before every cell was met: go on from the
                // next cell of the old list, which becomes the reference start.
                x = l[r.count() + 1];
                start = x;
            }
            r.append(x);
            cur = x;
        }
        if (!ok) {
            // An open fan can be walked in full only from one end, so other starts are tried. A
            // node of kind 0 needs a closed ring, and a gap fails at once.
            if (k == cnt || NODEKIND[n] == 0) return -1;
            continue;
        }
        int x = step(cur);
        if (NODEKIND[n] == 0 && x != start) return -1;
        // The old list is replaced only after a full walk, so a return of -1 leaves it untouched.
        // Otherwise the result is the cell after the last one, or below 1 at an open end.
        l.copy_serial(r);
        return x;
    }
    return -1;
}

void coremesh::rotate_nodecells(int n, const lvector& v) {
    lvector& l = NODECELLS[n];
    int cnt = l.count();
    if (cnt < 2 || v[l[1]] != v[l[cnt]]) return;
    bool same = true;
    for (int i = 2; i <= cnt; ++i) same = same && v[l[i]] == v[l[1]];
    // With one value all round, the loop below would never find a change and never end.
    if (same) return;
    for (;;) {
        int moved = l[1];
        for (int i = 1; i < cnt; ++i) l[i] = l[i + 1];
        l[cnt] = moved;
        // Stops once the list's ends differ in value, so no run is split across them: values 1 1 2
        // 1 become 2 1 1 1.
        if (v[l[1]] != v[moved]) return;
    }
}

// Area fractions of p in the plane triangle (a, b, c); false when degenerate.
static bool tri_fractions(const dpoint3& a, const dpoint3& b, const dpoint3& c, const dpoint3& p, double* L) {
    // Twice the signed area in x and y; z is ignored. Its sign cancels in the quotients, so either
    // turning order works.
    double d = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (d == 0) return false;
    L[0] = ((b.x - p.x) * (c.y - p.y) - (c.x - p.x) * (b.y - p.y)) / d;
    L[1] = ((c.x - p.x) * (a.y - p.y) - (a.x - p.x) * (c.y - p.y)) / d;
    L[2] = ((a.x - p.x) * (b.y - p.y) - (b.x - p.x) * (a.y - p.y)) / d;
    return true;
}

double coremesh::tri_coords(int c, const dpoint3& p, double* out) const {
    double L[3];
    if (!tri_fractions(POS[NODIX(c, 1)], POS[NODIX(c, 2)], POS[NODIX(c, 3)], p, L)) return 1e300;
    // The output is shifted by one: out[0] belongs to vertex 3, out[1] to vertex 1 and out[2] to
    // vertex 2.
    out[0] = L[2];
    out[1] = L[0];
    out[2] = L[1];
    // Zero or less means inside or on an edge; fractions 0.5, 0.7 and -0.2 give 0.2.
    return std::max({-L[0], -L[1], -L[2]});
}

double coremesh::point_tri_coords(const dpoint3& a, const dpoint3& b, const dpoint3& c, const dpoint3& p) {
    double L[3];
    if (!tri_fractions(a, b, c, p, L)) return 1e300;
    return std::max({-L[0], -L[1], -L[2]});
}

double coremesh::interpolate3(const dpoint3& a, double fa, const dpoint3& b, double fb, const dpoint3& c, double fc,
                              const dpoint3& p) {
    double L[3];
    if (!tri_fractions(a, b, c, p, L)) return (fa + fb + fc) / 3;
    // Outside the triangle a fraction is negative and the same formula extrapolates linearly.
    return L[0] * fa + L[1] * fb + L[2] * fc;
}

void coremesh::tri_normal(double* out, int c) const {
    const dpoint3& a = POS[NODIX(c, 1)];
    dpoint3 n = cross(POS[NODIX(c, 2)] - a, POS[NODIX(c, 3)] - a);
    double len = norm(n);
    // A triangle without area keeps the zero vector instead of dividing by zero.
    if (len != 0) n = (1 / len) * n;
    out[0] = n.x;
    out[1] = n.y;
    out[2] = n.z;
}

// Merges w into u without moving u; c1 and c2 are the cells lost with the edge, 0 for none. A list
// passed in filled must hold the cells around both nodes, since only its cells are renamed and it
// becomes u's own list.
void coremesh::collapse_edge(int u, int w, int c1, int c2, lvector& list) {
    QV_TRACE("coremesh2::collapse_edge");
    int s1 = c1 > 0 ? nabor_index(c1, c2) : 0;
    int s2 = c2 > 0 ? nabor_index(c2, c1) : 0;
    if (list.count() == 0) {
        enlist_nodecells(list, u);
        enlist_nodecells(list, w);
    }
    list.remove_value(c1);
    list.remove_value(c2);
    for (int i = 1; i <= list.count(); ++i) {
        int c = list[i];
        for (int k = 1; k <= 3; ++k) {
            int m = NODIX(c, k);
            if (m == w) {
                NODIX(c, k) = u;
            } else if (m > 0) {
                drop_nodecell(m, c1);
                drop_nodecell(m, c2);
            }
        }
    }
    set_nodecells(u, list);
    // The outer neighbours of a removed cell become neighbours of each other.
    auto unlink = [&](int c, int s) {
        const std::uint8_t* row = tri_rotation[s - 1];
        // The two sides other than the one facing the partner cell fold together; if one is open,
        // the cell beyond the other gets 0.
        int x = NABOR(c, row[1]), y = NABOR(c, row[2]);
        if (x > 0) replace_nabor(x, c, y);
        if (y > 0) replace_nabor(y, c, x);
        CELLFLAGS[c] &= std::uint16_t(~cell_alive);
    };
    if (s1 > 0) unlink(c1, s1);
    if (s2 > 0) unlink(c2, s2);
    NODEFLAGS[w] &= std::uint16_t(~node_alive);
}
