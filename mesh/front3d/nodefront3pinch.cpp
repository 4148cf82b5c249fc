// Pinch-outs of the three-dimensional front and the link check.
//
// A taco whose free corners a and d are already joined by a front edge
// cannot close without the front touching itself along a-d: once the cell
// (a, b, c, d) is made, four faces hold the edge, two on each side of the
// new cell.  The pinch-out gives one of the two sheets copies of a and d
// (the same target nodes), so that each sheet's vertices have one closed
// fan again and can advance; the copies of one node stay apart because
// every move is checked against the faces at its corners, copies included.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "status/dialog.h"

namespace {

// Whether face v (three vertices) holds the directed edge x -> y.
bool holds_edge(const int* v, int x, int y) {
    for (int k = 0; k < 3; ++k)
        if (v[k] == x && v[(k + 1) % 3] == y) return true;
    return false;
}

}  // namespace

bool nodefront3::pinches(int a, int b, int c, int d) const {
    // An edge of more than two faces is where parts of the front already
    // touch: the link closes its own part there and the vertices stay shared.
    int joined = 0;
    for (int x : V_[size_t(a)].faces)
        if (F_[size_t(x)].alive && face_has(x, d)) ++joined;
    // A new face that lies on an existing one annihilates with it instead.
    return joined > 0 && joined <= 2 && find_face(a, d, b) == 0 && find_face(a, c, d) == 0;
}

void nodefront3::propagate_renode(int face0, int old, int new_vertex) {
    QV_TRACE("nodefront3::propagate_renode");
    // Depth first over the faces of old; each face renumbered leaves old's
    // list, so the walk ends within the faces old had.
    std::vector<int> stack{face0};
    const size_t bound = 3 * V_[size_t(old)].faces.size() + 3;
    for (size_t step = 0; step < bound && !stack.empty(); ++step) {
        const int x = stack.back();
        stack.pop_back();
        if (!F_[size_t(x)].alive || !face_has(x, old)) continue;
        const int* v = F_[size_t(x)].v;
        const int k = v[0] == old ? 0 : v[1] == old ? 1 : 2;
        const int y = v[(k + 1) % 3], z = v[(k + 2) % 3];
        // The faces across the two edges at old, found while x still holds it.
        const int n1 = across(x, old, y), n2 = across(x, z, old);
        face& X = F_[size_t(x)];
        X.v[k] = new_vertex;
        ++X.stamp;
        drop_face(old, x);
        V_[size_t(new_vertex)].faces.push_back(x);
        V_[size_t(new_vertex)].reach = std::max(V_[size_t(new_vertex)].reach, V_[size_t(old)].reach);
        touch(new_vertex);
        for (int w : X.v)
            if (std::find(pinch_list.begin(), pinch_list.end(), w) == pinch_list.end()) pinch_list.push_back(w);
        for (int n : {n2, n1})
            if (n > 0 && face_has(n, old)) stack.push_back(n);
    }
    if (V_[size_t(old)].faces.empty()) {
        V_[size_t(old)].alive = 0;
        V_[size_t(old)].active = 0;
    }
}

int nodefront3::pinchout(int a, int b, int c, int d, int f, int g, std::uint8_t move) {
    QV_TRACE("nodefront3::pinchout");
    edge_faces.clear();
    for (int x : V_[size_t(a)].faces)
        if (F_[size_t(x)].alive && face_has(x, d)) edge_faces.push_back(x);
    if (edge_faces.empty()) return 0;
    if (find_face(a, b, c) != f || find_face(b, d, c) != g) Thrower::internal_error("No Common Cell");
    // The edge must be one face's a -> d and the other's d -> a.
    int forth = 0, back = 0;
    for (int x : edge_faces) {
        if (holds_edge(F_[size_t(x)].v, a, d)) forth = forth ? forth : x;
        else if (holds_edge(F_[size_t(x)].v, d, a)) back = back ? back : x;
    }
    if (edge_faces.size() != 2 || forth == 0 || back == 0) {
        Dialog::infomsg("ERROR", "CAN'T MATCH PRIOR CELLS");
        return 0;
    }
    fold_taco(f, g, a, b, c, d, move);
    ++pinchouts;
    pinch_list.clear();
    // The sheet of the folded f (it holds d -> a and pairs with the old
    // face holding a -> d) takes the copies.
    if (F_[size_t(f)].alive && face_has(f, a) && face_has(f, d)) {
        const vertex va = V_[size_t(a)], vd = V_[size_t(d)];
        const int a2 = new_vertex(va.target, va.pos, va.scale);
        const int d2 = new_vertex(vd.target, vd.pos, vd.scale);
        propagate_renode(f, a, a2);
        propagate_renode(f, d, d2);
        for (int x : {a, b, c, d, a2, d2})
            if (std::find(pinch_list.begin(), pinch_list.end(), x) == pinch_list.end()) pinch_list.push_back(x);
    }
    for (int x : pinch_list) {
        vertex& v = V_[size_t(x)];
        if (v.faces.empty()) v.alive = 0;
        if (!v.alive) continue;
        order_fan(x);
        ++v.stamp;
        for (int y : V_[size_t(x)].faces) push_tacos(y);
    }
    if (host_ && host_->link_check_on()) link_check("PINCHOUT", a);
    return 1;
}

int nodefront3::link_check(const char* tag, int n) {
    QV_TRACE("nodefront3::link_check");
    FILE* const log = current_context()->log_stream;
    int found = 0;
    const compmesh& m = *target_;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c) || m.CELLREG[c] != region) continue;
        int t[4];
        dpoint3 x[4];
        for (int k = 0; k < 4; ++k) t[k] = m.NODIX(c, k + 1), x[k] = m.POS[t[k]];
        gather((1.0 / 4) * (x[0] + x[1] + x[2] + x[3]), true);
        for (int u : gathered_) {
            const vertex& vu = V_[size_t(u)];
            if (!vu.alive || vu.target == t[0] || vu.target == t[1] || vu.target == t[2] || vu.target == t[3]) continue;
            // Inside by more than a thousandth of the cell in natural coordinates.
            if (!(coremesh::point_tet_coords(x[0], x[1], x[2], x[3], vu.pos) < -1e-3)) continue;
            const std::uint64_t key = std::uint64_t(std::uint32_t(u)) << 32 | std::uint32_t(c);
            if (std::find(reported_links.begin(), reported_links.end(), key) != reported_links.end()) continue;
            reported_links.push_back(key);
            ++found;
            char text[200];
            std::snprintf(text, sizeof text, "%s ILLEGAL LINK!\nNODE %d(P%d) IS INSIDE CELL %d\n(%d,%d,%d,%d)", tag, u,
                          vu.target, c, t[0], t[1], t[2], t[3]);
            if (log) {
                // Signed distances from the sides (t2 t4 t3), (t3 t4 t1), (t1 t4 t2), (t1 t2 t3).
                const int sides[4][3] = {{1, 3, 2}, {2, 3, 0}, {0, 3, 1}, {0, 1, 2}};
                double dist[4];
                for (int s = 0; s < 4; ++s) {
                    const dpoint3 &p = x[sides[s][0]], &q = x[sides[s][1]], &r = x[sides[s][2]];
                    const dpoint3 nrm = cross(q - p, r - p);
                    const double l = norm(nrm);
                    dist[s] = l > 0 ? dot(nrm, vu.pos - p) / l : 0;
                }
                std::fprintf(log, "\n%s\nPLANE DISTANCES=(%g,%g,%g,%g)\n", text, dist[0], dist[1], dist[2], dist[3]);
                for (int k = 0; k < 4; ++k) std::fprintf(log, " %5d(%g,%g,%g)\n", t[k], x[k].x, x[k].y, x[k].z);
            }
            show_trouble(n, text, false);
        }
    }
    if (const int past = faces_past_reach(); past > 0) {
        reach_faults += past;
        if (log) std::fprintf(log, "%s: %d FACES PAST THEIR VERTICES' REACH\n", tag, past);
    }
    return found;
}

int nodefront3::faces_past_reach() const {
    int past = 0;
    for (size_t f = 1; f < F_.size(); ++f) {
        const face& F = F_[f];
        if (!F.alive) continue;
        const double extent = face_extent(P(F.v[0]), P(F.v[1]), P(F.v[2]));
        for (int k = 0; k < 3; ++k)
            if (extent > V_[size_t(F.v[k])].reach) {
                ++past;
                break;
            }
    }
    return past;
}
