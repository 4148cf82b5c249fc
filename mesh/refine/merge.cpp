// Merges that undo recorded splits of line and triangle cells (see
// comprefine.h), and the computational mesh's part of them: the error a
// merge adds up, the pass flag and the split code it removes.
//
// A triangle merge works for every basis at once: the children's node slots
// are mapped to the natural points of their parent, as the split placed
// them, and the parent's row is read back from the children at its own node
// points; the nodes of the children that are not in the parents' rows are
// the ones the split made, and they are killed.
#include <cmath>
#include <utility>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/model/compmesh.h"
#include "mesh/refine/comprefine.h"

namespace {

// The split code of a cell's last split, 0 when its history is empty.
int last_code(const compmesh& m, int c) {
    if (c < 1 || c > m.SPLITNODE.count()) return 0;
    const lvector& h = m.SPLITNODE[c];
    return h.count() > 0 ? h[h.count()] : 0;
}

// Whether cell x is a live member of a mergeable group at m: error below Tm
// and a last code naming m; its child number in *child.
bool group_member(const compmesh& m, int x, int node, double Tm, int* child) {
    if (!m.cell_live(x) || x > m.MEASURE.count() || !(m.MEASURE[x] < Tm)) return false;
    const int code = last_code(m, x);
    const int low = code & 15;
    if (code == 0 || low < 1 || low > m.nodes_per_cell || m.NODIX(x, low) != node) return false;
    *child = code >> 4;
    return true;
}

void unit(int k, double* o) {
    o[0] = o[1] = o[2] = 0;
    o[k - 1] = 1;
}

bool same_nat(const double* a, const double* b) {
    return std::fabs(a[0] - b[0]) < 1e-9 && std::fabs(a[1] - b[1]) < 1e-9 && std::fabs(a[2] - b[2]) < 1e-9;
}

// The parent natural point of slot p of a child whose vertex i (parent
// naturals V[i]) sits in slot slots[i].
void child_natural(meshbasis::selector b, const std::uint8_t* slots, const double* const* V, int p, double* nat) {
    double lam[4];
    meshbasis::node_natural(b, p, lam);
    nat[0] = nat[1] = nat[2] = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) nat[j] += lam[slots[i] - 1] * V[i][j];
}

// The parent row of kept cell K, read from its rows and those of X.
void parent_row(coremesh& m, int K, int X, const std::uint8_t* slots, const double* const* VK,
                const double* const* VX, int* row) {
    const int np = m.nodes_per_cell;
    for (int p = 1; p <= np; ++p) {
        double lam[4];
        meshbasis::node_natural(m.basis, p, lam);
        row[p] = 0;
        for (int pass = 0; pass < 2 && !row[p]; ++pass)
            for (int t = 1; t <= np && !row[p]; ++t) {
                double nat[3];
                child_natural(m.basis, slots, pass ? VX : VK, t, nat);
                if (same_nat(nat, lam)) row[p] = m.NODIX(pass ? X : K, t);
            }
        if (!row[p]) Thrower::internal_error("Bad Merge Basis");
    }
}

bool in_row(const int* row, int np, int n) {
    for (int p = 1; p <= np; ++p)
        if (row[p] == n) return true;
    return false;
}

// The rotation row whose slot `at` (0-based) is the given slot.
const std::uint8_t* rotation_with(int slot, int at) {
    for (int k = 0; k < 3; ++k)
        if (coremesh::tri_rotation[k][at] == slot) return coremesh::tri_rotation[k];
    Thrower::internal_error("Bad Merge Basis");
}

// The merge of the two or four children of the split at node `mn`, listed
// in m's cell list in child order.
int merge_triangles(coremesh& m, int mn, int count) {
    QV_TRACE("corerefine::merge_triangles");
    if (m.basis != meshbasis::tri3 && m.basis != meshbasis::tri6 && m.basis != meshbasis::tri9)
        Thrower::internal_error("Bad Merge Basis");
    const lvector& L = m.NODECELLS[mn];
    if (L.count() != count) Thrower::internal_error("Bad Merge Basis");
    const int c = count == 2 ? L[2] : L[1], c2 = count == 2 ? L[1] : L[4];
    const int n = count == 4 ? L[2] : 0, n2 = count == 4 ? L[3] : 0;
    const int np = m.nodes_per_cell;
    // c = (A, B, m) and c2 = (A, m, C) in the slots of rotation r; n = (D, m, B)
    // and n2 = (D, C, m) in the slots of rotation q.
    const std::uint8_t* r = rotation_with(m.vertex_index(c, mn), 2);
    if (m.vertex_index(c2, mn) != r[1]) Thrower::internal_error("Bad Merge Basis");
    const std::uint8_t* q = nullptr;
    if (n) {
        q = rotation_with(m.vertex_index(n, mn), 1);
        if (m.vertex_index(n2, mn) != q[2]) Thrower::internal_error("Bad Merge Basis");
    }
    double eA[3], eB[3], eC[3], eM[3], eD[3], nB[3], nC[3], nM[3];
    unit(r[0], eA);
    unit(r[1], eB);
    unit(r[2], eC);
    for (int i = 0; i < 3; ++i) eM[i] = 0.5 * (eB[i] + eC[i]);
    int rowc[10] = {}, rown[10] = {};
    {
        const double* vk[3] = {eA, eB, eM};
        const double* vx[3] = {eA, eM, eC};
        parent_row(m, c, c2, r, vk, vx, rowc);
    }
    if (n) {
        unit(q[0], eD);
        unit(q[1], nC);
        unit(q[2], nB);
        for (int i = 0; i < 3; ++i) nM[i] = 0.5 * (nB[i] + nC[i]);
        const double* vk[3] = {eD, nM, nB};
        const double* vx[3] = {eD, nC, nM};
        parent_row(m, n, n2, q, vk, vx, rown);
    }
    // Old rows, for the node lists and the nodes to kill.
    int old[4][10] = {};
    const int cells[4] = {c, c2, n, n2};
    for (int i = 0; i < (n ? 4 : 2); ++i)
        for (int p = 1; p <= np; ++p) old[i][p] = m.NODIX(cells[i], p);

    // The kept cells take over the far sides of the absorbed ones.
    auto take_side = [&](int K, int X, int side) {
        const int x = m.NABOR(X, side);
        m.NABOR(K, side) = x;
        m.BDID(K, side) = m.BDID(X, side);
        if (x != 0) m.fix_nabor(x, X, K);
    };
    take_side(c, c2, r[1]);
    if (n) take_side(n, n2, q[2]);
    m.mark_boundary_sides(c);
    if (n) m.mark_boundary_sides(n);
    for (int p = 1; p <= np; ++p) m.NODIX(c, p) = rowc[p];
    if (n)
        for (int p = 1; p <= np; ++p) m.NODIX(n, p) = rown[p];

    // Node lists: an absorbed cell's entry becomes the kept cell's in place.
    auto relist = [&](int K, int X, const int* oldK, const int* oldX, const int* rowK) {
        for (int pass = 0; pass < 2; ++pass) {
            const int* o = pass ? oldX : oldK;
            for (int p = 1; p <= np; ++p) {
                const int u = o[p];
                const bool inK = m.in_nodecells(u, K), inX = m.in_nodecells(u, X);
                if (in_row(rowK, np, u)) {
                    if (!inK && inX) m.fix_nodecell(u, X, K);
                    else if (!inK) m.new_nodecell(u, K);
                    else if (inX) m.drop_nodecell(u, X);
                } else {
                    if (inK) m.drop_nodecell(u, K);
                    if (inX) m.drop_nodecell(u, X);
                }
            }
        }
    };
    relist(c, c2, old[0], old[1], rowc);
    if (n) relist(n, n2, old[2], old[3], rown);

    m.after_merge2(c, n, n2, c2);
    for (int i = 0; i < (n ? 4 : 2); ++i)
        for (int p = 1; p <= np; ++p) {
            const int u = old[i][p];
            if (!in_row(rowc, np, u) && !(n && in_row(rown, np, u)) && m.node_live(u)) m.kill_node(u);
        }
    for (int X : {c2, n2}) {
        if (!X) continue;
        for (int k = 1; k <= 3; ++k) m.NABOR(X, k) = 0;
        m.kill_cell(X);
    }
    return n ? 2 : 1;
}

}  // namespace

// ---- core merges ----

int corerefine::merge1(coremesh& m, int mn) {
    QV_TRACE("corerefine::merge1");
    const lvector& cl = m.NODECELLS[mn];
    if (cl.count() != 2) Thrower::internal_error("Bad Merge Basis");
    int L = cl[1], R = cl[2];
    if (m.NODIX(L, 2) != mn) std::swap(L, R);
    if (m.NODIX(L, 2) != mn || m.NODIX(R, 1) != mn) Thrower::internal_error("Bad Merge Basis");
    const int b = m.NODIX(R, 2);
    m.NODIX(L, 2) = b;
    m.fix_nodecell(b, R, L);
    const int r = m.NABOR(R, 1);
    m.NABOR(L, 1) = r;
    if (r >= 1) m.NABOR(r, 2) = L;
    else if (r < 0) m.NABOR(-r, 2) = -L;
    m.BDID(L, 1) = m.BDID(R, 1);
    auto remove = [&](int node) {
        m.drop_nodecell(node, L);
        m.drop_nodecell(node, R);
        m.kill_node(node);
    };
    switch (m.basis) {
    case meshbasis::lin2:
        remove(mn);
        break;
    case meshbasis::lin3: {
        const int m1 = m.NODIX(L, 3), m2 = m.NODIX(R, 3);
        m.NODIX(L, 3) = mn;
        m.drop_nodecell(mn, R);
        remove(m1);
        remove(m2);
        break;
    }
    case meshbasis::lin4: {
        const int q1 = m.NODIX(L, 3), t1 = m.NODIX(L, 4), t2 = m.NODIX(R, 3), q3 = m.NODIX(R, 4);
        m.NODIX(L, 3) = t1;
        m.NODIX(L, 4) = t2;
        m.fix_nodecell(t2, R, L);
        remove(q1);
        remove(mn);
        remove(q3);
        break;
    }
    default:
        Thrower::internal_error("Bad Merge Basis");
    }
    m.after_merge1(L, R, 0, 0);
    m.NABOR(R, 1) = m.NABOR(R, 2) = 0;
    m.kill_cell(R);
    return 1;
}

int corerefine::merge2_tri3(coremesh& m, int mn) { return merge_triangles(m, mn, 2); }
int corerefine::merge2_tri6(coremesh& m, int mn) { return merge_triangles(m, mn, 2); }
int corerefine::merge2_tri9(coremesh& m, int mn) { return merge_triangles(m, mn, 2); }
int corerefine::merge4_tri3(coremesh& m, int mn) { return merge_triangles(m, mn, 4); }
int corerefine::merge4_tri6(coremesh& m, int mn) { return merge_triangles(m, mn, 4); }
int corerefine::merge4_tri9(coremesh& m, int mn) { return merge_triangles(m, mn, 4); }

// ---- merge tests and the merges of the pass ----

bool comprefine::node_mergeable1(compmesh& m, int mn, double Tm) {
    if (!m.node_live(mn) || m.NODECELLS[mn].count() != 2) return false;
    int seen = 0;
    for (int i = 1; i <= 2; ++i) {
        int child = 0;
        if (!group_member(m, m.NODECELLS[mn][i], mn, Tm, &child)) return false;
        if (child < 1 || child > 2) return false;
        seen |= 1 << child;
    }
    return seen == 6;
}

bool comprefine::node_mergeable2(compmesh& m, int mn, double Tm) {
    if (!m.node_live(mn)) return false;
    const int k = m.NODECELLS[mn].count();
    if (k != 2 && k != 4) return false;
    int order[5] = {};
    for (int i = 1; i <= k; ++i) {
        const int x = m.NODECELLS[mn][i];
        int child = 0;
        if (!group_member(m, x, mn, Tm, &child)) return false;
        if (child < 1 || child > k || order[child]) return false;
        order[child] = x;
    }
    // The merges read the cells in child order.
    for (int i = 1; i <= k; ++i) m.NODECELLS[mn][i] = order[i];
    return true;
}

int comprefine::merge1(compmesh& m, int c, double Tm) {
    if (!m.cell_live(c) || (m.CELLFLAGS[c] & cell_split)) return 0;
    const int code = last_code(m, c), low = code & 15;
    if (code == 0 || low < 1 || low > m.nodes_per_cell) return 0;
    const int mn = m.NODIX(c, low);
    if (!node_mergeable1(m, mn, Tm)) return 0;
    return corerefine::merge1(m, mn);
}

namespace {

int merge_at(compmesh& m, int mn) {
    switch (m.basis) {
    case meshbasis::tri3: return corerefine::merge2_tri3(m, mn);
    case meshbasis::tri6: return corerefine::merge2_tri6(m, mn);
    case meshbasis::tri9: return corerefine::merge2_tri9(m, mn);
    default: Thrower::internal_error("Bad Merge Basis");
    }
}

}  // namespace

int comprefine::merge2(compmesh& m, int c, double Tm) {
    QV_TRACE("comprefine::merge2");
    if (!m.cell_live(c) || (m.CELLFLAGS[c] & cell_split)) return 0;
    const int code = last_code(m, c), low = code & 15;
    if (code == 0 || low < 1 || low > m.nodes_per_cell) return 0;
    const int mn = m.NODIX(c, low);
    if (!node_mergeable2(m, mn, Tm)) return 0;
    if (m.NODECELLS[mn].count() == 4) {
        switch (m.basis) {
        case meshbasis::tri3: return corerefine::merge4_tri3(m, mn);
        case meshbasis::tri6: return corerefine::merge4_tri6(m, mn);
        case meshbasis::tri9: return corerefine::merge4_tri9(m, mn);
        default: Thrower::internal_error("Bad Merge Basis");
        }
    }
    int img = 0;
    if (m.keep_image && m.IMAGE.count() >= mn && m.IMAGE[mn] >= 1 && m.IMAGE[mn] != mn) {
        img = m.IMAGE[mn];
        if (!node_mergeable2(m, img, Tm) || m.NODECELLS[img].count() != 2) return 0;
    }
    const int K = m.NODECELLS[mn][2], X = m.NODECELLS[mn][1];
    merge_at(m, mn);
    if (!img) return 1;
    const int K2 = m.NODECELLS[img][2], X2 = m.NODECELLS[img][1];
    merge_at(m, img);
    // The survivors face each other across the periodic side again.
    m.replace_nabor(K, -X2, -K2);
    m.replace_nabor(K2, -X, -K);
    return 2;
}

// ---- the computational mesh's merge hooks ----

namespace {

void absorb(compmesh& m, int kept, int absorbed) {
    if (kept < 1) return;
    if (m.MEASURE.count() >= kept && absorbed >= 1 && m.MEASURE.count() >= absorbed)
        m.MEASURE[kept] += m.MEASURE[absorbed];
    m.CELLFLAGS[kept] |= cell_merged;
    if (kept <= m.SPLITNODE.count()) {
        lvector& h = m.SPLITNODE[kept];
        if (h.count() > 0) h.set_count(h.count() - 1);
    }
}

}  // namespace

void compmesh::after_merge1(int kept, int absorbed, int, int) { absorb(*this, kept, absorbed); }

void compmesh::after_merge2(int k1, int k2, int a2, int a1) {
    absorb(*this, k1, a1);
    if (k2 >= 1) absorb(*this, k2, a2);
}
