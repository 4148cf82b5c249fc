// The computational mesh's part of tetrahedron refinement (see refine3.h):
// the hooks of the ring split (node kind, spacing and values of the new
// vertex; errors, pass flags, split codes and cut periodic faces of the
// cells), the split of the image ring when the split edge lies on a
// periodic or contact boundary with the crosswise links of the two, and the
// merge that undoes a ring split.
//
// A split that cuts a face linked across a periodic or contact boundary is
// matched or reported: the image ring must exist, hold as many cut faces,
// and its new vertex must sit where the pairing's map puts the first one;
// otherwise the run stops with "Special Boundaries don't Match" rather than
// go on with a broken coupling.
#include <array>
#include <cmath>
#include <functional>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/finish3.h"
#include "mesh/model/safemove.h"
#include "numeric/functions/mathfunc.h"
#include "mesh/refine/refine.h"
#include "mesh/refine/refine3.h"

namespace {

// The domain faces a node lies on: its own face, its edge's or joint's faces.
const lvector* node_faces(const compmesh& m, int n, int& own) {
    own = 0;
    const int kind = m.NODEKIND[n], k = m.KINDEX[n];
    if (kind == 3) {
        own = k;
        return nullptr;
    }
    if (!m.dom) return nullptr;
    if (kind == 2 && k >= 1 && k <= m.dom->edges.count) return &m.dom->edges[k].faces;
    if (kind == 1 && k >= 1 && k <= m.dom->joints.count) return &m.dom->joints[k].faces;
    return nullptr;
}

bool has_face(const compmesh& m, int n, int f) {
    int own = 0;
    const lvector* list = node_faces(m, n, own);
    if (own) return own == f;
    return list && list->find(f);
}

}  // namespace

int compmesh::common_face(int a, int b) const {
    if (a < 1 || b < 1 || a > NODES || b > NODES) return 0;
    int own = 0;
    const lvector* list = node_faces(*this, a, own);
    if (own) return has_face(*this, b, own) ? own : 0;
    if (!list) return 0;
    for (int i = 1; i <= list->count(); ++i) {
        const int f = std::abs((*list)[i]);
        if (f && has_face(*this, b, f)) return f;
    }
    return 0;
}

void compmesh::after_edge_node3(int a, int b, int n, int c) {
    if (keep_scale && SCALE.count() >= NODES) SCALE[n] = 0.5 * (SCALE[a] + SCALE[b]);
    if (NODEKIND[a] != 0 || NODEKIND[b] != 0) {
        int e = common_edge(a, b);
        if (e > 0) {
            NODEKIND[n] = 2;
            KINDEX[n] = e;
        } else if ((e = common_face(a, b)) > 0) {
            NODEKIND[n] = 3;
            KINDEX[n] = e;
        }
        // The cell's curved geometry puts the node near its boundary, not on it.
        if (curved && basis != meshbasis::tet4 && NODEKIND[n] >= 2) {
            const double h = keep_scale && SCALE.count() >= NODES && SCALE[n] > 0 ? SCALE[n] : norm(POS[a] - POS[b]);
            compmesh3::push_node(*this, n, h);
        }
    }
    if (ULIST.count() > 0 && local1 && elem1.cell == c) interpolate_node_values(n, *local1);
}

namespace {

// The size of the loaded cell at natural point nat: the cube root of the
// Jacobian determinant of its map from (L1, L2, L3), L4 taking up the rest.
double local_size(const cell_record& e, const double* nat) {
    constexpr double h = 1e-4;
    dpoint3 d[3];
    for (int k = 0; k < 3; ++k) {
        double up[4], down[4];
        for (int i = 0; i < 4; ++i) up[i] = down[i] = nat[i];
        up[k] += h, up[3] -= h;
        down[k] -= h, down[3] += h;
        d[k] = (0.5 / h) * (corerefine::map_natural(e, up) - corerefine::map_natural(e, down));
    }
    const double J = std::fabs(dot(d[0], cross(d[1], d[2])));
    return J > 0 ? cube_root(J, std::sqrt(J)) : 0;
}

}  // namespace

int compmesh::new_local_node(int c, cell_point& lp, const double* nat, int face) {
    const int n = coremesh::new_local_node(c, lp, nat, face);
    const double s = lp.elem ? local_size(*lp.elem, nat) : 0;
    // Interior nodes get the cell's size as well: a node without one has no spacing to refine by.
    if (keep_scale && SCALE.count() >= NODES && s > 0) SCALE[n] = s;
    const int id = face >= 1 && face <= 4 ? BDID(c, face) : 0;
    if (id > 0) {
        NODEKIND[n] = 3;
        KINDEX[n] = id;
        if (curved) compmesh3::push_node(*this, n, s);
    }
    return n;
}

void compmesh::after_split3(int x, const std::uint8_t* row, int x2, int prev, int next) {
    XBASIS[x2] = XBASIS[x];
    if (MEASURE.count() >= NCELLS) {
        MEASURE[x] *= comprefine::split_error_factor();
        MEASURE[x2] = MEASURE[x];
    }
    CELLFLAGS[x] |= cell_split;
    CELLFLAGS[x2] |= cell_split;
    if (link_splits && keep_image) {
        if (prev < 0) trace.add(x, row[2], x2, 4);
        if (next < 0) trace.add(x, row[3], x2, 3);
        trace.set_leg(NODIX(x, row[0]), NODIX(x2, 1));
    }
    if (keep_history) {
        comprefine::record_split(*this, x, row[0], row[1]);
        comprefine::record_split(*this, x2, 1, 2);
    }
}

namespace {

int partner_of(const compmesh& m, int n) {
    const int i = n >= 1 && n <= m.IMAGE.count() ? m.IMAGE[n] : 0;
    return i >= 1 ? i : n;
}

// Whether x is y or y's partner.
bool same_or_partner(const compmesh& m, int x, int y) {
    if (x == y) return true;
    if (x >= 1 && x <= m.IMAGE.count() && m.IMAGE[x] == y) return true;
    return x >= 1 && x <= m.TWIN.count() && m.TWIN[x] == y;
}

// The pairing that maps face f onto its image, the map from f's side
// (to the image from a source face, back from an image face); null when the
// face is not periodic (a contact face: its partners share positions).
const dtransform* face_warp(const compmesh& m, int f) {
    if (!m.dom || f < 1 || f > m.dom->faces.count) return nullptr;
    const facerec& F = m.dom->faces[f];
    const int p = F.periodic;
    if (p < 1 || p > m.dom->periodics.count) return nullptr;
    return F.pimage >= 1 ? &m.dom->periodics[p].to_image() : &m.dom->periodics[p].from_image();
}

// Whether the edge (a, b) lies on a periodic or contact boundary of the domain.
bool linked_edge(const compmesh& m, int a, int b) {
    if (!m.dom) return true;
    const domain& d = *m.dom;
    if (const int e = m.common_edge(a, b); e >= 1 && e <= d.edges.count)
        return d.edges[e].periodic >= 1 || d.edges[e].pimage >= 1 || d.edges[e].rimage >= 1 ||
               (d.edges[e].flags & edge_jump);
    if (const int f = m.common_face(a, b); f >= 1 && f <= d.faces.count)
        return d.faces[f].periodic >= 1 || d.faces[f].pimage >= 1 || d.faces[f].rimage >= 1 || d.faces[f].jump;
    return false;
}

// Pairs two nodes as partners across the boundary the split crossed.
void pair_nodes(compmesh& m, int x, int y, bool contact) {
    m.IMAGE[x] = y;
    m.IMAGE[y] = x;
    if (!contact) return;
    if (m.TWIN.count() >= m.NODES) {
        m.TWIN[x] = y;
        m.TWIN[y] = x;
    }
    m.NODEFLAGS[x] |= node_twin;
    m.NODEFLAGS[y] |= node_twin;
}

// The split of the image ring of (a, b) after the ring of (a, b) was split
// at m, and the links of the two.
void split_image_ring(compmesh& m, int a, int b, int mid) {
    btrace& tr = m.trace;
    const int a2 = m.IMAGE[a] ? m.IMAGE[a] : a, b2 = m.IMAGE[b] ? m.IMAGE[b] : b;
    if (a2 == a && b2 == b) {
        // Both ends are their own images: a ring whose two end faces face each other.
        if (tr.left_count == 2) {
            const int X0 = tr.left_a[0], F0 = tr.left_as[0], X1 = tr.left_a[1], F1 = tr.left_as[1];
            if (m.NABOR(X0, F0) == -X1 && m.NABOR(X1, F1) == -X0) {
                m.NABOR(tr.left_b[0], tr.left_bs[0]) = -tr.left_b[1];
                m.NABOR(tr.left_b[1], tr.left_bs[1]) = -tr.left_b[0];
                return;
            }
        }
        if (tr.left_count > 0) tr.fail();
        return;
    }
    if (tr.left_count == 0 && !linked_edge(m, a, b)) return;
    thread_local lvector ring, made;
    thread_local nvector edges;
    const int k = corerefine::order_cells(m, ring, edges, a2, b2);
    if (k < -1) Thrower::internal_error("Mesh Refinement Error (Hourglass links)");
    tr.shift();
    if (ring.count() == 0) {
        // No image edge to split: the cut faces would stay unmatched.
        if (tr.right_count > 0) tr.fail();
        return;
    }
    const int mid2 = corerefine::split_ring(m, a2, b2, ring, edges, k, made);
    const bool contact = m.TWIN.count() >= m.NODES && m.TWIN[a] == a2 && m.TWIN[b] == b2;
    pair_nodes(m, mid, mid2, contact);
    if (contact) {
        // A contact face: the twins share their position.
        const dpoint3 d = m.POS[mid] - m.POS[mid2];
        const dpoint3 e = m.POS[a] - m.POS[b];
        if (dot(d, d) > 1e-12 * dot(e, e)) tr.fail();
    } else if (const dtransform* w = face_warp(m, m.common_face(a, b))) {
        // The image vertex must be where the pairing's map puts the first one.
        dpoint3 q;
        w->apply(q, m.POS[mid]);
        const dpoint3 d = q - m.POS[mid2];
        const dpoint3 e = m.POS[a] - m.POS[b];
        if (dot(d, d) > 1e-12 * dot(e, e)) tr.fail();
    }
    comprefine3::link_image_rings(m);
}

// Pairs the nodes of face F of X other than its vertices with those of face
// G of Y: the node at the same natural point, read through the images of the
// vertices (a vertex without one stands for itself).
void pair_face_nodes(compmesh& m, int X, int F, int Y, int G, bool contact) {
    const std::uint8_t* fx = coremesh::tet_face[F - 1];
    int to[5] = {};  // the vertex of Y for each vertex of X's face
    for (int k = 0; k < 3; ++k) {
        const int u = partner_of(m, m.NODIX(X, fx[k]));
        const int iu = m.vertex_index(Y, u);
        if (iu < 1 || iu > 4 || !m.node_on_face(u, G, Y)) m.trace.fail();
        to[fx[k]] = iu;
    }
    for (int s = 5; s <= m.nodes_per_cell; ++s) {
        double L[4], LY[4] = {};
        meshbasis::node_natural(m.basis, s, L);
        bool on = L[F - 1] < 1e-9;
        for (int v = 1; v <= 4 && on; ++v)
            if (v != F && L[v - 1] > 1e-9) LY[to[v] - 1] = L[v - 1];
        if (!on) continue;
        int t = 0;
        for (int r = 5; r <= m.nodes_per_cell && !t; ++r) {
            double LR[4];
            meshbasis::node_natural(m.basis, r, LR);
            bool same = true;
            for (int i = 0; i < 4 && same; ++i) same = std::fabs(LR[i] - LY[i]) < 1e-9;
            if (same) t = r;
        }
        if (!t) m.trace.fail();
        pair_nodes(m, m.NODIX(X, s), m.NODIX(Y, t), contact);
    }
}

}  // namespace

void comprefine3::link_image_rings(compmesh& m) {
    QV_TRACE("comprefine3::link_image_rings");
    btrace& tr = m.trace;
    if (tr.left_count != tr.right_count) tr.fail();
    const bool contact = m.TWIN.count() >= m.NODES && tr.left_leg[0] >= 1 && m.TWIN[tr.left_leg[0]] == tr.right_leg[0];
    for (int i = 0; i < 2; ++i)
        if (!same_or_partner(m, tr.left_leg[i], tr.right_leg[i])) tr.fail();
    for (int i = 0; i < tr.left_count; ++i) {
        const int X = tr.left_a[i], F = tr.left_as[i], X2 = tr.left_b[i], F2 = tr.left_bs[i];
        if (m.NODIX(X2, 1) != tr.left_leg[1]) Thrower::internal_error("BAD NPL2");
        bool linked = false;
        for (int j = 0; j < tr.right_count && !linked; ++j) {
            const int Y = tr.right_a[j], G = tr.right_as[j], Y2 = tr.right_b[j], G2 = tr.right_bs[j];
            if (m.NABOR(X, F) != -Y || m.NABOR(Y, G) != -X) continue;
            if (m.NODIX(Y2, 1) != tr.right_leg[1]) Thrower::internal_error("BAD NPR2");
            // The halves must be the same triangles seen from the two sides.
            for (int k = 0; k < 3; ++k) {
                const int v = m.NODIX(X2, coremesh::tet_face[F2 - 1][k]);
                if (!m.node_on_face(partner_of(m, v), G2, Y2) && !m.node_on_face(v, G2, Y2)) tr.fail();
            }
            m.NABOR(X2, F2) = -Y2;
            m.NABOR(Y2, G2) = -X2;
            if (m.nodes_per_cell > 4) {
                pair_face_nodes(m, X, F, Y, G, contact);
                pair_face_nodes(m, X2, F2, Y2, G2, contact);
            }
            linked = true;
        }
        // A cut face whose image was not cut in step would be left unlinked.
        if (!linked) tr.fail();
    }
}

namespace {

// A new vertex on a curved face or edge of a linear mesh goes onto it, as
// far as its cells stay positive: the chord's midpoint alone would keep the
// first mesh's facets however often the boundary is refined, and the
// domain's measure would never converge.  A node with a periodic image
// stays, so that the pair keeps mapping onto each other.
void snap_linear_node(compmesh& m, int n) {
    if (!m.curved || !m.dom || n < 1 || n > m.NODES || m.NODEKIND[n] < 2) return;
    if (m.IMAGE.count() >= n && m.IMAGE[n] > 0) return;
    const dpoint3 from = m.POS[n];
    const double h = m.keep_scale && m.SCALE.count() >= n ? m.SCALE[n] : 0;
    compmesh3::push_node(m, n, h);
    const dpoint3 to = m.POS[n];
    m.POS[n] = from;
    if (norm(to - from) > 0) safemove::move_node(m, n, to);
}

}  // namespace

void comprefine3::subdivide3(compmesh& m, int c) {
    QV_TRACE("comprefine3::subdivide3");
    thread_local lvector made;
    corerefine::refine_rings(m, c, [&](int a, int b, const lvector& ring, const nvector& edges, int k) {
        m.trace.left_count = m.trace.right_count = 0;
        const int mid = corerefine::split_ring(m, a, b, ring, edges, k, made);
        const bool images = m.keep_image && m.IMAGE.count() >= m.NODES;
        if (images && (m.IMAGE[a] > 0 || m.IMAGE[b] > 0)) split_image_ring(m, a, b, mid);
        else if (m.trace.left_count > 0 && m.link_splits && m.keep_image) m.trace.fail();
        if (m.basis == meshbasis::tet4) snap_linear_node(m, mid);
        return mid;
    });
}

// ---- merging ----

bool comprefine3::ring_mergeable(compmesh& m, int a, int mid, lvector& ring, lvector& partners, nvector& edges,
                                 double Tm) {
    partners.set_count(0);
    if (corerefine::order_cells(m, ring, edges, a, mid) < -1 || ring.count() == 0) return false;
    int b = 0, cells = 0;
    for (int i = 1; i <= ring.count(); ++i) {
        const int x = ring[i];
        if (x == 0) continue;
        ++cells;
        if (!m.cell_live(x) || !(m.MEASURE[x] < Tm) || m.SPLITNODE[x].count() == 0) return false;
        const int code = m.SPLITNODE[x][m.SPLITNODE[x].count()];
        const int p = code >> 4, q = code & 15;
        if (p < 1 || p > 4 || q < 1 || q > 4 || m.NODIX(x, p) != a || m.NODIX(x, q) != mid) return false;
        const int y = m.NABOR(x, p);
        if (y < 1 || !m.cell_live(y) || m.SPLITNODE[y].count() == 0 || partners.find(y)) return false;
        // The new half of a ring split keeps the far end at 1 and the new vertex at 2.
        if (m.SPLITNODE[y][m.SPLITNODE[y].count()] != 0x12 || m.NODIX(y, 2) != mid) return false;
        const int by = m.NODIX(y, 1);
        if (b && by != b) return false;
        b = by;
        partners.append(y);
    }
    // The split vertex holds the ring and its partners, nothing else.
    return cells > 0 && m.NODECELLS[mid].count() == 2 * cells;
}

namespace {

// x takes back the face of its partner y opposite b (y's face 2, the old
// face opposite a), with its neighbour, the neighbour's back link and its
// boundary id; y is unlinked from x.
void take_partner_face(compmesh& m, int x, int y, const std::uint8_t* row) {
    const int o1 = m.NABOR(y, 2);
    m.NABOR(y, 2) = 0;
    m.NABOR(y, 1) = 0;
    m.NABOR(x, row[0]) = o1;
    if (o1 != 0) m.fix_nabor(o1, y, x);
    m.BDID(x, row[0]) = m.BDID(y, 2);
}

// The records of a merged pair: x takes y's error, is marked merged and
// loses the split code the merge undid.
void close_pair(compmesh& m, int x, int y) {
    m.MEASURE[x] += m.MEASURE[y];
    m.CELLFLAGS[x] |= cell_merged;
    m.SPLITNODE[x].set_count(m.SPLITNODE[x].count() - 1);
    m.mark_boundary_sides(x);
}

// Drops the pairing of a node that dies: neither it nor its partner keeps
// naming the other.
void unpair(lvector& partners, int n) {
    if (n < 1 || n > partners.count()) return;
    const int i = partners[n];
    partners[n] = 0;
    if (i >= 1 && i <= partners.count() && partners[i] == n) partners[i] = 0;
}

// Kills the absorbed cells and those of the nodes the split made that no
// cell holds any more (with their periodic or contact pairing); the cells removed.
int bury_group(compmesh& m, const lvector& absorbed, const lvector& doomed) {
    for (int j = 1; j <= absorbed.count(); ++j) m.kill_cell(absorbed[j]);
    for (int i = 1; i <= doomed.count(); ++i) {
        const int n = doomed[i];
        if (!m.node_live(n) || m.NODECELLS[n].count() != 0) continue;
        m.kill_node(n);
        unpair(m.IMAGE, n);
        unpair(m.TWIN, n);
    }
    return absorbed.count();
}

// The partner of a surviving cell must be the new half of its split.
void check_pair(const compmesh& m, int y) {
    if (m.SPLITNODE[y].count() == 0 || m.SPLITNODE[y][m.SPLITNODE[y].count()] != 0x12)
        Thrower::internal_error("BAD CELL PAIR");
}

}  // namespace

int comprefine3::merge_ring4(compmesh& m, const lvector& kept, const lvector& absorbed) {
    QV_TRACE("comprefine3::merge_ring4");
    const bool quadratic = m.basis == meshbasis::tet10;
    lvector doomed;  // nodes the split made: they die when no cell holds them
    for (int i = 1, j = 1; i <= kept.count(); ++i) {
        const int x = kept[i];
        if (x == 0) continue;
        const int y = absorbed[j++];
        check_pair(m, y);
        const int code = m.SPLITNODE[x][m.SPLITNODE[x].count()];
        const int p = code >> 4, q = code & 15;
        const std::uint8_t* row = corerefine::vertex_row(p, q);
        const int c3 = m.NODIX(x, row[2]), c4 = m.NODIX(x, row[3]);
        const int b = m.NODIX(y, 1), mid = m.NODIX(x, q);
        take_partner_face(m, x, y, row);
        m.NODIX(x, q) = b;
        m.fix_nodecell(b, y, x);
        m.drop_nodecell(c3, y);
        m.drop_nodecell(c4, y);
        m.drop_nodecell(mid, y);
        if (quadratic) {
            // y = (b, m, c4, c3, m-c4, b-c4, m-b, b-c3, m-c3, c3-c4): m is the midside node of (a, b) again.
            auto slot = [&](int u, int v) { return corerefine::edge_index(row[u], row[v]); };
            const int am = m.NODIX(x, slot(0, 1)), s3 = m.NODIX(x, slot(1, 2)), s4 = m.NODIX(x, slot(1, 3));
            const int b4 = m.NODIX(y, 6), mb = m.NODIX(y, 7), b3 = m.NODIX(y, 8), c34 = m.NODIX(y, 10);
            m.NODIX(x, slot(0, 1)) = mid;
            m.NODIX(x, slot(1, 2)) = b3;
            m.NODIX(x, slot(1, 3)) = b4;
            m.fix_nodecell(b3, y, x);
            m.fix_nodecell(b4, y, x);
            m.drop_nodecell(c34, y);
            m.drop_nodecell(mb, y);
            m.drop_nodecell(am, x);
            for (int s2 : {s3, s4}) {
                m.drop_nodecell(s2, x);
                m.drop_nodecell(s2, y);
            }
            for (int n : {am, mb, s3, s4}) doomed.enlist(n);
        } else {
            m.drop_nodecell(mid, x);
            doomed.enlist(mid);
        }
        close_pair(m, x, y);
    }
    return bury_group(m, absorbed, doomed);
}

int comprefine3::merge_ring20(compmesh& m, const lvector& kept, const lvector& absorbed) {
    QV_TRACE("comprefine3::merge_ring20");
    // The natural points of the twenty nodes.
    static const auto nat = [] {
        std::array<std::array<double, 4>, 21> t{};
        for (int k = 1; k <= 20; ++k) meshbasis::node_natural(meshbasis::tet20, k, t[size_t(k)].data());
        return t;
    }();
    auto slot_at = [](const double* L) {
        for (int s = 1; s <= 20; ++s) {
            bool same = true;
            for (int i = 0; i < 4 && same; ++i) same = std::fabs(nat[size_t(s)][size_t(i)] - L[i]) < 1e-9;
            if (same) return s;
        }
        return 0;
    };
    lvector doomed;  // nodes the split made: they die when no cell holds them
    for (int i = 1, j = 1; i <= kept.count(); ++i) {
        const int x = kept[i];
        if (x == 0) continue;
        const int y = absorbed[j++];
        check_pair(m, y);
        const int code = m.SPLITNODE[x][m.SPLITNODE[x].count()];
        const std::uint8_t* row = corerefine::vertex_row(code >> 4, code & 15);
        const int ka = row[0] - 1, kb = row[1] - 1;
        // Every node of the parent lies at a node of one half, the one that
        // holds its natural point: the a half (x, m at b's place) where the
        // weight of a is at least that of b, else the b half y = (b, m, c4, c3).
        int parent[21];
        for (int s = 1; s <= 20; ++s) {
            const auto& P = nat[size_t(s)];
            const double la = P[size_t(ka)], lb = P[size_t(kb)];
            double L[4];
            int half = x;
            if (la >= lb - 1e-9) {
                for (int k = 0; k < 4; ++k) L[k] = P[size_t(k)];
                L[kb] = 2 * lb;
                L[ka] = la - lb;
            } else {
                half = y;
                L[0] = lb - la;
                L[1] = 2 * la;
                L[2] = P[size_t(row[3] - 1)];
                L[3] = P[size_t(row[2] - 1)];
            }
            const int t = slot_at(L);
            if (!t) Thrower::internal_error("BAD CELL PAIR");
            parent[s] = m.NODIX(half, t);
        }
        auto in_parent = [&](int n) {
            for (int s = 1; s <= 20; ++s)
                if (parent[s] == n) return true;
            return false;
        };
        take_partner_face(m, x, y, row);
        for (int s = 1; s <= 20; ++s) {
            const int n = m.NODIX(x, s);
            if (in_parent(n)) continue;
            m.drop_nodecell(n, x);
            doomed.enlist(n);
        }
        for (int s = 1; s <= 20; ++s) {
            const int n = m.NODIX(y, s);
            m.drop_nodecell(n, y);
            if (in_parent(n)) m.new_nodecell(n, x);
            else doomed.enlist(n);
        }
        m.set_nodes20(x, parent + 1);
        close_pair(m, x, y);
    }
    return bury_group(m, absorbed, doomed);
}

int comprefine3::merge3(compmesh& m, int c, double Tm) {
    QV_TRACE("comprefine3::merge3");
    if (!m.cell_live(c) || (m.CELLFLAGS[c] & cell_split) || c > m.SPLITNODE.count() || m.SPLITNODE[c].count() == 0)
        return 0;
    if (m.basis != meshbasis::tet4 && m.basis != meshbasis::tet10 && m.basis != meshbasis::tet20)
        Thrower::internal_error("BAD ORDER");
    const int code = m.SPLITNODE[c][m.SPLITNODE[c].count()];
    const int p = code >> 4, q = code & 15;
    if (p < 1 || p > 4 || q < 1 || q > 4 || p == q) return 0;
    const int a = m.NODIX(c, p), mid = m.NODIX(c, q);
    lvector ring, partners, ring2, partners2;
    nvector edges;
    if (!ring_mergeable(m, a, mid, ring, partners, edges, Tm)) return 0;
    auto first_of = [](const lvector& l) {
        for (int i = 1; i <= l.count(); ++i)
            if (l[i] > 0) return l[i];
        return 0;
    };
    if (first_of(partners) < first_of(ring)) return 0;
    const bool images = m.keep_image && m.IMAGE.count() >= m.NODES && m.IMAGE[a] > 0 && m.IMAGE[mid] > 0 &&
                        m.IMAGE[mid] != mid;
    // The survivors take back their partners' halves by the mesh basis.
    auto merge_group = [&](const lvector& kept, const lvector& absorbed) {
        return m.basis == meshbasis::tet20 ? merge_ring20(m, kept, absorbed) : merge_ring4(m, kept, absorbed);
    };
    int removed = 0;
    if (images) {
        const int a2 = m.IMAGE[a], mid2 = m.IMAGE[mid];
        if (!ring_mergeable(m, a2, mid2, ring2, partners2, edges, Tm)) return 0;
        if (first_of(partners2) < first_of(ring2)) return 0;
        removed += merge_group(ring2, partners2);
    }
    removed += merge_group(ring, partners);
    return removed;
}
