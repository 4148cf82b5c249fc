// Refinement records and the line and triangle splits (see refine.h).
//
// The pair splits of all three triangle bases are one routine: the children
// of the split cell and its neighbour are described by their vertices in the
// parents' natural coordinates, every node slot of a child is mapped to a
// parent natural point, and the node there is the parent's own when one lies
// there, one made earlier by this split when the children share it, or a new
// node placed through the parent's geometry.
#include "mesh/refine/refine.h"

#include <cmath>
#include <vector>

#include "base/runtime/rtexception.h"
#include "mesh/model/compmesh.h"

// ---- refinement records ----

void comprefine::record_split(compmesh& mesh, int cell, int high, int low) {
    if (cell < 1 || cell > mesh.SPLITNODE.count()) return;
    int code = ((high << 4) & 0xff) + low;
    mesh.SPLITNODE[cell].append(code % 256);
}

double& comprefine::split_error_factor() {
    // One per thread: each run refines its own mesh on its own solver thread.
    static thread_local double factor = 0.25;
    return factor;
}

// ---- geometry ----

namespace {

inline double norm2(const dpoint3& a) { return dot(a, a); }

// 1/2 b (3b - 1)(3b - 2).
inline double cubic_vertex(double b) { return 0.5 * b * (3 * b - 1) * (3 * b - 2); }
// 9/2 bp bq (3bp - 1): the cubic edge node nearer p.
inline double cubic_edge(double bp, double bq) { return 4.5 * bp * bq * (3 * bp - 1); }

}  // namespace

dpoint3 corerefine::map_natural(const cell_record& e, const double* nat) {
    using namespace meshbasis;
    dpoint3 p{};
    auto add = [&](int k, double w) { p = p + w * e.coords[k]; };
    switch (e.basis) {
    case lin3:
        add(1, nat[0] * (nat[0] - nat[1]));
        add(2, nat[1] * (nat[1] - nat[0]));
        add(3, 4 * nat[0] * nat[1]);
        break;
    case lin4:
        add(1, cubic_vertex(nat[0]));
        add(2, cubic_vertex(nat[1]));
        add(3, cubic_edge(nat[0], nat[1]));
        add(4, cubic_edge(nat[1], nat[0]));
        break;
    case tri6:
        for (int i = 0; i < 3; ++i) add(i + 1, nat[i] * (2 * nat[i] - 1));
        add(4, 4 * nat[1] * nat[2]);
        add(5, 4 * nat[2] * nat[0]);
        add(6, 4 * nat[0] * nat[1]);
        break;
    case tri9: {
        // The cubic without centre node: the centre's share goes to the sides
        // (+1/4) and the vertices (-1/6).
        const double bub = 27 * nat[0] * nat[1] * nat[2];
        for (int i = 0; i < 3; ++i) add(i + 1, cubic_vertex(nat[i]) - bub / 6);
        const int ends[6][2] = {{1, 2}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 0}};
        for (int k = 0; k < 6; ++k) add(4 + k, cubic_edge(nat[ends[k][0]], nat[ends[k][1]]) + bub / 4);
        break;
    }
    case tet20: {
        // Vertices, the edge nodes (at 1/3 of their edge: nearer the vertex of weight 2/3) and the face centres.
        for (int k = 1; k <= 20; ++k) {
            double L[4];
            node_natural(tet20, k, L);
            int on[3], n = 0;
            for (int i = 0; i < 4; ++i)
                if (L[i] > 1e-9 && n < 3) on[n++] = i;
            double w;
            if (n == 1) w = cubic_vertex(nat[on[0]]);
            else if (n == 2) {
                const int near = L[on[0]] > L[on[1]] ? on[0] : on[1], far = near == on[0] ? on[1] : on[0];
                w = cubic_edge(nat[near], nat[far]);
            } else w = 27 * nat[on[0]] * nat[on[1]] * nat[on[2]];
            add(k, w);
        }
        break;
    }
    case tet10: {
        static const int ends[6][2] = {{1, 2}, {2, 0}, {0, 1}, {0, 3}, {1, 3}, {2, 3}};
        for (int i = 0; i < 4; ++i) add(i + 1, nat[i] * (2 * nat[i] - 1));
        for (int k = 0; k < 6; ++k) add(5 + k, 4 * nat[ends[k][0]] * nat[ends[k][1]]);
        break;
    }
    default: {
        int v = known(e.basis) && vertices[e.basis] ? vertices[e.basis] : e.dim + 1;
        for (int i = 0; i < v && i < 4; ++i) add(i + 1, nat[i]);
        break;
    }
    }
    return p;
}

// ---- line split ----

int corerefine::split1(coremesh& m, int c) {
    QV_TRACE("corerefine::split1");
    const int a = m.NODIX(c, 1), b = m.NODIX(c, 2);
    m.load_cell(m.elem1, c);
    m.local1->set_element(&m.elem1);
    const int c2 = m.new_cell(m.CELLREG[c]);
    m.CELLMAT[c2] = m.CELLMAT[c];
    m.XBASIS[c2] = m.XBASIS[c];
    const int r = m.NABOR(c, 1);
    m.NABOR(c, 1) = c2;
    m.NABOR(c2, 2) = c;
    m.NABOR(c2, 1) = r;
    if (r >= 1) m.NABOR(r, 2) = c2;
    else if (r < 0) m.NABOR(-r, 2) = -c2;
    m.fix_nodecell(b, c, c2);
    m.BDID(c2, 1) = m.BDID(c, 1);
    m.BDID(c, 1) = 0;
    split_record s;
    s.cell = c;
    s.cell2 = c2;
    s.local1 = m.local1.get();
    auto made = [&](int n) { s.new_nodes[s.new_count++] = n; };
    const auto& P = m.POS;
    switch (m.basis) {
    case meshbasis::lin2: {
        int mid = m.new_node(0.5 * (P[a] + P[b]), m.CELLREG[c]);
        m.NODEKIND[mid] = 2;
        m.new_nodecell2(mid, c, c2);
        m.set_nodes2(c, a, mid);
        m.set_nodes2(c2, mid, b);
        s.vertex = mid;
        made(mid);
        break;
    }
    case meshbasis::lin3: {
        const int sn = m.NODIX(c, 3);
        const int kx = m.KINDEX[sn];
        int m1 = m.new_node(0.5 * (P[a] + P[sn]), kx);
        int m2 = m.new_node(0.5 * (P[sn] + P[b]), kx);
        m.NODEKIND[m1] = 2;
        m.NODEKIND[m2] = 2;
        m.new_nodecell(sn, c2);
        m.new_nodecell(m1, c);
        m.new_nodecell(m2, c2);
        const int rc[3] = {a, sn, m1}, rc2[3] = {sn, b, m2};
        for (int k = 0; k < 3; ++k) {
            m.NODIX(c, k + 1) = rc[k];
            m.NODIX(c2, k + 1) = rc2[k];
        }
        s.vertex = sn;
        made(m1);
        made(m2);
        break;
    }
    case meshbasis::lin4: {
        const int t1 = m.NODIX(c, 3), t2 = m.NODIX(c, 4);
        const int kx = m.KINDEX[t1];
        int q1 = m.new_node(0.5 * (P[a] + P[t1]), kx);
        int q2 = m.new_node(0.5 * (P[t1] + P[t2]), kx);
        int q3 = m.new_node(0.5 * (P[t2] + P[b]), kx);
        for (int q : {q1, q2, q3}) m.NODEKIND[q] = 2;
        m.fix_nodecell(t2, c, c2);
        m.new_nodecell(q1, c);
        m.new_nodecell2(q2, c, c2);
        m.new_nodecell(q3, c2);
        const int rc[4] = {a, q2, q1, t1}, rc2[4] = {q2, b, t2, q3};
        for (int k = 0; k < 4; ++k) {
            m.NODIX(c, k + 1) = rc[k];
            m.NODIX(c2, k + 1) = rc2[k];
        }
        s.vertex = q2;
        made(q2);
        made(q1);
        made(q3);
        break;
    }
    default:
        Thrower::internal_error("BAD SPLIT BASIS");
    }
    m.after_split1(s);
    return 1;
}

// ---- side choice ----

int corerefine::choose_side(coremesh& m, int c, int asking) {
    double L[4] = {0, 0, 0, 0};
    for (int k = 1; k <= 3; ++k) {
        const dpoint3& p = m.POS[m.NODIX(c, k % 3 + 1)];
        const dpoint3& q = m.POS[m.NODIX(c, (k + 1) % 3 + 1)];
        L[k] = norm2(q - p);
    }
    if (m.basis != meshbasis::tri3) m.curved_side_lengths(c, L);
    int choice = 0;
    double lmax = 0;
    for (int k = 1; k <= 3; ++k)
        if (L[k] > lmax) {
            choice = k;
            lmax = L[k];
        }
    if (asking < 1) return choice;
    const double t = 0.8 * 0.8 * lmax;
    for (int k = 1; k <= 3; ++k)
        if (m.NABOR(c, k) == asking && L[k] > t) return k;
    int last = 0;
    for (int k = 1; k <= 3; ++k)
        if (std::abs(m.NABOR(c, k)) == asking && L[k] > t) last = k;
    return last ? last : choice;
}

// ---- pair splits ----

namespace {

// A node of this split at a parent natural point.
struct placed_node {
    double nat[3];
    int node;
};

bool same_nat(const double* a, const double* b) {
    return std::fabs(a[0] - b[0]) < 1e-9 && std::fabs(a[1] - b[1]) < 1e-9 && std::fabs(a[2] - b[2]) < 1e-9;
}

// The node of the old row of a cell at a natural point; 0 none.
int old_node_at(meshbasis::selector b, const int* row, int np, const double* nat) {
    for (int t = 1; t <= np; ++t) {
        double q[4];
        meshbasis::node_natural(b, t, q);
        if (same_nat(q, nat)) return row[t];
    }
    return 0;
}

int pair_split(coremesh& m, int c, int s, int n, int s2) {
    QV_TRACE("corerefine::split_pair");
    const meshbasis::selector b = m.basis;
    const int np = m.nodes_per_cell;
    if (np > 9) Thrower::internal_error("BAD SPLIT BASIS");
    const std::uint8_t* r = coremesh::tri_rotation[s - 1];
    const bool pair = n >= 1;
    const std::uint8_t* q = pair ? coremesh::tri_rotation[s2 - 1] : nullptr;
    // c = (A, B, C) with the split side from B to C; n's side runs from C to B.
    const int B = m.NODIX(c, r[1]), C = m.NODIX(c, r[2]);
    if (pair && (m.NODIX(n, q[1]) != C || m.NODIX(n, q[2]) != B))
        Thrower::internal_error("SPLIT PAIR NOT SHARING SIDE");
    int oldc[10] = {}, oldn[10] = {};
    for (int k = 1; k <= np; ++k) {
        oldc[k] = m.NODIX(c, k);
        if (pair) oldn[k] = m.NODIX(n, k);
    }
    m.load_cell(m.elem1, c);
    m.local1->set_element(&m.elem1);
    const int c2 = m.new_cell(m.CELLREG[c]);
    int n2 = 0;
    if (pair) {
        m.load_cell(m.elem2, n);
        m.local2->set_element(&m.elem2);
        n2 = m.new_cell(m.CELLREG[n]);
    }
    split_record rec;
    rec.cell = c;
    rec.side = s;
    rec.nabor = n;
    rec.nabor_side = pair ? s2 : 0;
    rec.cell2 = c2;
    rec.nabor2 = n2;
    rec.local1 = m.local1.get();
    rec.local2 = pair ? m.local2.get() : nullptr;

    // Parent natural points of the children's vertices: e(k) is vertex k.
    auto unit = [](int k, double* out) { out[0] = out[1] = out[2] = 0, out[k - 1] = 1; };
    double eA[3], eB[3], eC[3], eM[3], eD[3], nB[3], nC[3], nM[3];
    unit(r[0], eA);
    unit(r[1], eB);
    unit(r[2], eC);
    for (int i = 0; i < 3; ++i) eM[i] = 0.5 * (eB[i] + eC[i]);
    if (pair) {
        unit(q[0], eD);
        unit(q[1], nC);
        unit(q[2], nB);
        for (int i = 0; i < 3; ++i) nM[i] = 0.5 * (nB[i] + nC[i]);
    }
    std::vector<placed_node> in_c, in_n;
    const int split_id = m.BDID(c, r[0]);
    int rows[4][10] = {};
    // Fills the row of a child whose vertices (in slot order r or q) are V.
    auto fill = [&](int* row, const std::uint8_t* slots, const double* const* V, bool of_n) {
        for (int p = 1; p <= np; ++p) {
            double lam[4], nat[3] = {0, 0, 0};
            meshbasis::node_natural(b, p, lam);
            // Child slot slots[i] holds child vertex i (V[i]); its natural is lam[slots[i]-1].
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) nat[j] += lam[slots[i] - 1] * V[i][j];
            int node = of_n ? old_node_at(b, oldn, np, nat) : old_node_at(b, oldc, np, nat);
            bool side = false;
            double cn[3] = {0, 0, 0};
            if (of_n) {
                side = std::fabs(nat[q[0] - 1]) < 1e-12;
                if (side)
                    for (int j = 0; j < 3; ++j) cn[j] = nat[q[2] - 1] * eB[j] + nat[q[1] - 1] * eC[j];
            } else {
                side = std::fabs(nat[r[0] - 1]) < 1e-12;
                for (int j = 0; j < 3; ++j) cn[j] = nat[j];
            }
            if (!node && (side || !of_n))
                for (const auto& pn : in_c)
                    if (same_nat(pn.nat, cn)) node = pn.node;
            if (!node && of_n)
                for (const auto& pn : in_n)
                    if (same_nat(pn.nat, nat)) node = pn.node;
            if (!node) {
                const cell_record& e = of_n ? m.elem2 : m.elem1;
                double n4[4] = {nat[0], nat[1], nat[2], 0};
                dpoint3 at = b == meshbasis::tri3 ? 0.5 * (m.POS[B] + m.POS[C]) : corerefine::map_natural(e, n4);
                node = m.new_node(at, of_n ? m.CELLREG[n] : m.CELLREG[c]);
                if (side && split_id > 0) {
                    m.NODEKIND[node] = 2;
                    m.KINDEX[node] = split_id;
                }
                if (rec.new_count < 8) {
                    rec.in_nabor[rec.new_count] = of_n;
                    rec.on_side[rec.new_count] = side;
                    rec.new_nodes[rec.new_count++] = node;
                }
                if (of_n) in_n.push_back({{nat[0], nat[1], nat[2]}, node});
                if (side || !of_n) in_c.push_back({{cn[0], cn[1], cn[2]}, node});
            }
            row[p] = node;
        }
    };
    {
        const double* vc[3] = {eA, eB, eM};
        fill(rows[0], r, vc, false);
        const double* vc2[3] = {eA, eM, eC};
        fill(rows[1], r, vc2, false);
        if (pair) {
            const double* vn[3] = {eD, nM, nB};
            fill(rows[2], q, vn, true);
            const double* vn2[3] = {eD, nC, nM};
            fill(rows[3], q, vn2, true);
        }
    }
    const int mid = rows[0][r[2]];
    if (split_id > 0 && b != meshbasis::tri3 && m.NODEKIND[mid] == 0) {
        m.NODEKIND[mid] = 2;
        m.KINDEX[mid] = split_id;
    }
    rec.vertex = mid;

    // Links and boundary ids of the common part.
    const int x = m.NABOR(c, r[1]);
    m.NABOR(c2, r[0]) = n2;
    m.NABOR(c2, r[1]) = x;
    m.NABOR(c2, r[2]) = c;
    m.BDID(c2, r[0]) = m.BDID(c, r[0]);
    m.BDID(c2, r[1]) = m.BDID(c, r[1]);
    m.BDID(c2, r[2]) = 0;
    if (x != 0) m.fix_nabor(x, c, c2);
    m.CELLMAT[c2] = m.CELLMAT[c];
    m.XBASIS[c2] = m.XBASIS[c];
    if (pair) {
        const int y = m.NABOR(n, q[2]);
        m.NABOR(n2, q[0]) = c2;
        m.NABOR(n2, q[1]) = n;
        m.NABOR(n2, q[2]) = y;
        m.BDID(n2, q[0]) = m.BDID(n, q[0]);
        m.BDID(n2, q[1]) = 0;
        m.BDID(n2, q[2]) = m.BDID(n, q[2]);
        if (y != 0) m.fix_nabor(y, n, n2);
        m.CELLMAT[n2] = m.CELLMAT[n];
        m.XBASIS[n2] = m.XBASIS[n];
        m.NABOR(n, q[2]) = n2;
        m.BDID(n, q[2]) = 0;
    }
    m.NABOR(c, r[1]) = c2;
    m.BDID(c, r[1]) = 0;
    // The boundary sides moved between the halves: their flags follow the ids.
    for (int half : {c, c2, n, n2}) m.mark_boundary_sides(half);

    // Rows and node-cell lists: every node lists exactly the cells whose rows hold it.
    const int cells[4] = {c, c2, n, n2};
    for (int i = 0; i < (pair ? 4 : 2); ++i)
        for (int p = 1; p <= np; ++p) m.NODIX(cells[i], p) = rows[i][p];
    auto in_row = [&](const int* row, int node) {
        for (int p = 1; p <= np; ++p)
            if (row[p] == node) return true;
        return false;
    };
    for (int p = 1; p <= np; ++p) {
        if (!in_row(rows[0], oldc[p])) m.drop_nodecell(oldc[p], c);
        if (pair && !in_row(rows[2], oldn[p])) m.drop_nodecell(oldn[p], n);
    }
    for (int i = 0; i < (pair ? 4 : 2); ++i)
        for (int p = 1; p <= np; ++p) m.new_nodecell(rows[i][p], cells[i]);
    m.after_split2(rec);
    return b == meshbasis::tri3 ? mid : 1;
}

}  // namespace

int corerefine::split_pair3(coremesh& m, int c, int s, int n, int s2) { return pair_split(m, c, s, n, s2); }
int corerefine::split_pair6(coremesh& m, int c, int s, int n, int s2) { return pair_split(m, c, s, n, s2); }
int corerefine::split_pair9(coremesh& m, int c, int s, int n, int s2) { return pair_split(m, c, s, n, s2); }

// ---- the split along a path of longest sides ----

namespace {

int split_by_basis(coremesh& m, int c, int s, int n, int s2) {
    switch (m.basis) {
    case meshbasis::tri3: return corerefine::split_pair3(m, c, s, n, s2);
    case meshbasis::tri6: return corerefine::split_pair6(m, c, s, n, s2);
    case meshbasis::tri9: return corerefine::split_pair9(m, c, s, n, s2);
    default: Thrower::internal_error("BAD SPLIT BASIS");
    }
}

// Splits c (whose pair agrees or who has no neighbour across s); handles the
// periodic image of a linked side.
int split_agreed(coremesh& m, int c, int s, int n, int s2) {
    if (n >= 1) return split_by_basis(m, c, s, n, s2);
    auto* cm = dynamic_cast<compmesh*>(&m);
    int si = 0;
    if (n < 0) {
        // The image cell must list c across the periodic side; a split it
        // cannot follow would leave the side unlinked.
        for (int k = 1; k <= 3; ++k)
            if (m.NABOR(-n, k) == -c) si = k;
        if (si == 0) {
            if (cm) cm->trace.fail();
            Thrower::internal_error("Special Boundaries don't Match");
        }
        if (cm) cm->trace.left_count = 0;
    }
    int result = split_by_basis(m, c, s, 0, 0);
    if (n < 0) {
        const int img = -n;
        if (cm) cm->trace.shift();
        const int before = m.NCELLS;
        split_by_basis(m, img, si, 0, 0);
        split_record rec;
        rec.cell = c;
        rec.side = s;
        rec.nabor = img;
        rec.nabor_side = si;
        rec.cell2 = m.NCELLS > before ? before + 1 : 0;
        m.link_image_split2(rec);
    }
    return result;
}

}  // namespace

int corerefine::split2(coremesh& m, int c) {
    QV_TRACE("corerefine::split2");
    if (m.basis != meshbasis::tri3 && m.basis != meshbasis::tri6 && m.basis != meshbasis::tri9)
        Thrower::internal_error("BAD SPLIT BASIS");
    // The cells waiting for their neighbour's split, innermost last: an
    // explicit stack keeps a long path of longest sides off the call stack.
    std::vector<int> stack{c};
    // Each step either splits a cell or asks a neighbour; a path longer than
    // the mesh can hold means a cycle, which ends the split with 0.
    long long budget = 4LL * m.NCELLS + 64;
    int result = 0;
    while (!stack.empty()) {
        if (--budget < 0) return 0;
        const int x = stack.back();
        const int s = choose_side(m, x, 0);
        if (s == 0) return 0;
        const int n = m.NABOR(x, s);
        if (n < 1) {
            if (n == -x) return 0;
            // A linked partner (periodic image, contact twin) is split with x
            // across the linked side, so it must agree like a neighbour:
            // forced across a short side it would turn into a sliver.
            // A partner that does not list x is for split_agreed to report.
            if (n < 0 && m.nabor_index(-n, -x) > 0 && m.NABOR(-n, choose_side(m, -n, x)) != -x) {
                if (int(stack.size()) > m.NCELLS + 1) return 0;
                stack.push_back(-n);
                continue;
            }
            result = split_agreed(m, x, s, n, 0);
        } else {
            const int s2 = choose_side(m, n, x);
            if (m.NABOR(n, s2) != x) {
                if (int(stack.size()) > m.NCELLS + 1) return 0;
                stack.push_back(n);
                continue;
            }
            result = split_agreed(m, x, s, n, s2);
        }
        stack.pop_back();
        if (result <= 0) return 0;
        // A waiting cell chooses its side again: the cell across it changed.
    }
    return result;
}

int corerefine::split_edge2(coremesh& m, int a, int b) {
    QV_TRACE("corerefine::split_edge2");
    const int c1 = m.common_cell(a, b), c2 = m.last_common_cell(a, b);
    if (c1 == 0 || c2 == 0 || c1 == c2) return 0;
    const int s1 = m.nabor_index(c1, c2), s2 = m.nabor_index(c2, c1);
    if (s1 == 0 || s2 == 0) return 0;
    if (m.BDID(c1, s1) != 0 || m.BDID(c2, s2) != 0) return 0;
    return split_pair3(m, c1, s1, c2, s2);
}
