// The front's last resort when the growth leaves faces it cannot close: the
// cells just behind those faces are taken out again and their other sides
// go back on the front, so that the cavity grows by a layer of cells and the
// growth has room to fill it differently.
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "numeric/geometry/tetvolume.h"

int nodefront3::peel_back(int most) {
    QV_TRACE("nodefront3::peel_back");
    compmesh& m = *target_;
    // The cells of the region behind each live face: a cell holding its three
    // nodes with its fourth on the far side of the face.
    std::vector<int> cells;
    for (size_t f = 1; f < F_.size(); ++f) {
        const face& G = F_[f];
        if (!G.alive) continue;
        const int t0 = V_[size_t(G.v[0])].target, t1 = V_[size_t(G.v[1])].target, t2 = V_[size_t(G.v[2])].target;
        if (t0 < 1 || t0 > m.NODES) continue;
        const lvector& around = m.NODECELLS[t0];
        for (int k = 1; k <= around.count(); ++k) {
            const int c = around[k];
            if (c < 1 || c > m.NCELLS || !m.cell_live(c) || m.CELLREG[c] != region) continue;
            int hits = 0, far = 0;
            for (int j = 1; j <= 4; ++j) {
                const int n = m.NODIX(c, j);
                if (n == t0 || n == t1 || n == t2) ++hits;
                else far = n;
            }
            if (hits != 3 || far == 0) continue;
            if (dot(G.normal, m.POS[far] - P(G.v[0])) < 0) cells.push_back(c);
        }
    }
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    if (cells.empty()) return 0;
    if (most > 0 && int(cells.size()) > most) cells.resize(size_t(most));
    // The live front vertex of each target node; a node whose vertex left
    // the front gets a new one.
    std::map<int, int> vertex_of;
    for (size_t n = 1; n < V_.size(); ++n)
        if (V_[n].alive && !V_[n].faces.empty()) vertex_of[V_[n].target] = int(n);
    auto vertex_at = [&](int t) {
        auto it = vertex_of.find(t);
        if (it != vertex_of.end()) return it->second;
        double h = m.SCALE.count() >= t && m.SCALE[t] > 0 ? m.SCALE[t] : bspace_feature(m.POS[t]);
        const int v = new_vertex(t, m.POS[t], h);
        vertex_of[t] = v;
        return v;
    };
    std::vector<int> touched;
    for (int c : cells) {
        int v[4], bd[4];
        for (int k = 0; k < 4; ++k) v[k] = m.NODIX(c, k + 1), bd[k] = m.BDID(c, k + 1);
        for (int k = 0; k < 4; ++k) m.drop_nodecell(v[k], c);
        m.kill_cell(c);
        --tets_;
        // Each side of the cell looks into the room it leaves; a side that
        // meets a front face of opposite order closes with it.
        for (int k = 0; k < 4; ++k) {
            int a = v[(k + 1) % 4], b = v[(k + 2) % 4], d = v[(k + 3) % 4];
            if (tet_volume6(m.POS[a], m.POS[b], m.POS[d], m.POS[v[k]]) < 0) std::swap(b, d);
            const int va = vertex_at(a), vb = vertex_at(b), vd = vertex_at(d);
            new_face(va, vb, vd, bd[k]);
            for (int x : {va, vb, vd}) touched.push_back(x);
        }
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (int x : touched)
        if (V_[size_t(x)].alive) check_facing(x);
    for (int x : touched) {
        vertex& vx = V_[size_t(x)];
        if (vx.faces.empty()) {
            vx.alive = 0;
            continue;
        }
        vx.fan = 0;
        order_fan(x);
        ++vx.stamp;
    }
    return int(cells.size());
}

int nodefront3::close_flat() {
    QV_TRACE("nodefront3::close_flat");
    compmesh& m = *target_;
    int closed = 0;
    for (size_t f0 = 1; f0 < F_.size(); ++f0) {
        if (!F_[f0].alive) continue;
        // The piece of f0: faces sharing its vertices, at most four.
        std::vector<int> faces{int(f0)}, verts(F_[f0].v, F_[f0].v + 3);
        bool small = true;
        for (size_t i = 0; i < faces.size() && small; ++i)
            for (int k = 0; k < 3 && small; ++k)
                for (int g : V_[size_t(F_[size_t(faces[i])].v[k])].faces) {
                    if (!F_[size_t(g)].alive || std::find(faces.begin(), faces.end(), g) != faces.end()) continue;
                    faces.push_back(g);
                    for (int j = 0; j < 3; ++j) verts.push_back(F_[size_t(g)].v[j]);
                    if (faces.size() > 4) small = false;
                }
        std::sort(verts.begin(), verts.end());
        verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
        if (!small || faces.size() != 4 || verts.size() != 4) continue;
        const dpoint3 x[4] = {P(verts[0]), P(verts[1]), P(verts[2]), P(verts[3])};
        double h = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j) h = std::max(h, norm(x[i] - x[j]));
        if (!(h > 0) || std::fabs(tet_volume6(x[0], x[1], x[2], x[3])) > 1e-4 * h * h * h) continue;
        // The diagonals: the pairing whose two segments cross inside both.
        static const int pairing[3][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}};
        int pick = -1;
        dpoint3 cross_at{0, 0, 0};
        for (int k = 0; k < 3 && pick < 0; ++k) {
            const dpoint3 &a = x[pairing[k][0]], &b = x[pairing[k][1]], &c = x[pairing[k][2]], &d = x[pairing[k][3]];
            // a + t (b - a) = c + u (d - c), in the least-squares sense.
            const dpoint3 e1 = b - a, e2 = c - d, r = c - a;
            const double a11 = dot(e1, e1), a12 = dot(e1, e2), a22 = dot(e2, e2);
            const double det = a11 * a22 - a12 * a12;
            if (!(std::fabs(det) > 1e-12 * a11 * a22)) continue;
            const double t = (dot(e1, r) * a22 - a12 * dot(e2, r)) / det;
            const double u = (a11 * dot(e2, r) - a12 * dot(e1, r)) / det;
            // Nearly flat: the point halfway between the nearest points of the two.
            if (t > 0.05 && t < 0.95 && u > 0.05 && u < 0.95) pick = k, cross_at = 0.5 * (a + t * e1 + (c - u * e2));
        }
        if (pick < 0) continue;
        // Every half must keep a positive volume.
        bool valid = true;
        for (int side = 0; side < 2 && valid; ++side) {
            const int p = V_[size_t(verts[size_t(pairing[pick][2 * side])])].target;
            const int q = V_[size_t(verts[size_t(pairing[pick][2 * side + 1])])].target;
            const lvector& around = m.NODECELLS[p];
            for (int k = 1; k <= around.count() && valid; ++k) {
                const int c = around[k];
                if (c < 1 || c > m.NCELLS || !m.cell_live(c) || m.CELLREG[c] != region) continue;
                bool hq = false;
                for (int j = 1; j <= 4; ++j) hq = hq || m.NODIX(c, j) == q;
                if (!hq) continue;
                const double whole = tet_volume6(m.POS[m.NODIX(c, 1)], m.POS[m.NODIX(c, 2)], m.POS[m.NODIX(c, 3)], m.POS[m.NODIX(c, 4)]);
                for (int end : {p, q}) {
                    dpoint3 y[4];
                    for (int j = 0; j < 4; ++j) y[j] = m.NODIX(c, j + 1) == end ? cross_at : m.POS[m.NODIX(c, j + 1)];
                    if (!(tet_volume6(y[0], y[1], y[2], y[3]) * (whole >= 0 ? 1 : -1) > 1e-3 * std::fabs(whole))) valid = false;
                }
            }
        }
        if (!valid) continue;
        const int tm = new_target_node(cross_at, h);
        const int vm = new_vertex(tm, cross_at, h);
        move_ = 6;
        for (int side = 0; side < 2; ++side) {
            const int vp = verts[size_t(pairing[pick][2 * side])], vq = verts[size_t(pairing[pick][2 * side + 1])];
            const int p = V_[size_t(vp)].target, q = V_[size_t(vq)].target;
            // Every cell of the region on the diagonal p-q, halved at the crossing.
            std::vector<int> on;
            const lvector& around = m.NODECELLS[p];
            for (int k = 1; k <= around.count(); ++k) {
                const int c = around[k];
                if (c < 1 || c > m.NCELLS || !m.cell_live(c) || m.CELLREG[c] != region) continue;
                bool hq = false;
                for (int j = 1; j <= 4; ++j) hq = hq || m.NODIX(c, j) == q;
                if (hq) on.push_back(c);
            }
            for (int c : on) {
                int v[4], bd[4];
                for (int k = 0; k < 4; ++k) v[k] = m.NODIX(c, k + 1), bd[k] = m.BDID(c, k + 1);
                for (int k = 0; k < 4; ++k) m.drop_nodecell(v[k], c);
                m.kill_cell(c);
                --tets_;
                for (int end : {p, q}) {
                    int w[4] = {v[0], v[1], v[2], v[3]};
                    int at = 0, other = 0;
                    for (int k = 0; k < 4; ++k) {
                        if (w[k] == end) at = k;
                        if (w[k] == (end == p ? q : p)) other = k;
                    }
                    w[at] = tm;
                    const int t = make_tet(w[0], w[1], w[2], w[3], 0);
                    for (int k = 0; k < 4; ++k) m.BDID(t, k + 1) = k == other ? 0 : bd[k];
                }
            }
            // The faces of the piece on p-q, halved likewise.
            for (int f : faces) {
                if (!F_[size_t(f)].alive || !face_has(f, vp) || !face_has(f, vq)) continue;
                const face G = F_[size_t(f)];
                kill_face(f);
                for (int end : {vp, vq}) {
                    int w[3] = {G.v[0], G.v[1], G.v[2]};
                    for (int& u : w)
                        if (u == end) u = vm;
                    new_face(w[0], w[1], w[2], G.bdid);
                }
            }
        }
        for (int v : verts)
            if (V_[size_t(v)].alive) check_facing(v);
        if (V_[size_t(vm)].alive) check_facing(vm);
        for (int v : verts) {
            vertex& vx = V_[size_t(v)];
            if (vx.faces.empty()) vx.alive = 0;
            else vx.fan = 0, order_fan(v), ++vx.stamp;
        }
        vertex& vx = V_[size_t(vm)];
        if (vx.faces.empty()) vx.alive = 0, vx.active = 0;
        ++closed;
    }
    return closed;
}
