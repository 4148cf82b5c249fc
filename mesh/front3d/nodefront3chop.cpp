// Repairs of the three-dimensional front between its linking rounds.
//
// A narrow taco whose closing edge would pass through another front edge
// cannot be linked; chop-up splits that edge at its midpoint (in the front
// and in every target cell around it), so that the next round links to the
// new vertex instead.  Vertices standing for one target node are joined
// where their faces meet face to face, so that those faces annihilate.
// The pull-apart smooths the front vertices whose target nodes are
// interior, half way toward their neighbours, where that keeps every cell
// sound.  The chains split what is left of the front into connected
// pieces, for the star fill of small cavities.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/runtime/clocks.h"
#include "base/runtime/rtcontext.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "numeric/geometry/tetvolume.h"

namespace {

constexpr double chop_limit = 100 * 3.14159265358979323846 / 180;

}  // namespace

// ---- tacos ----

void nodefront3::rebuild_tacos(int f) {
    const size_t need = 4 * F_.size();
    if (taco_angles_.size() < need) taco_angles_.resize(need + need / 4, 1e300), taco_flags_.resize(need + need / 4, 0);
    for (int s = 1; s <= 3; ++s) {
        int g = 0;
        const double a = F_[size_t(f)].alive ? taco_angle(f, s, g) : 1e300;
        taco_angles_[size_t(4 * f + s)] = a;
        taco_flags_[size_t(4 * f + s)] = F_[size_t(f)].alive && g != 0;
    }
}

void nodefront3::build_tacos() {
    QV_TRACE("nodefront3::build_tacos");
    taco_angles_.assign(4 * F_.size(), 1e300);
    taco_flags_.assign(4 * F_.size(), 0);
    for (size_t f = 1; f < F_.size(); ++f)
        if (F_[f].alive) rebuild_tacos(int(f));
}

double nodefront3::pick_taco(int& best_face, int& side) {
    double best = 1e300;
    best_face = side = 0;
    const size_t nf = std::min(F_.size(), taco_flags_.size() / 4);
    for (size_t f = 1; f < nf; ++f) {
        if (!F_[f].alive) continue;
        tested += 3;
        for (int s = 1; s <= 3; ++s)
            if (taco_flags_[4 * f + size_t(s)] && taco_angles_[4 * f + size_t(s)] < best) {
                best = taco_angles_[4 * f + size_t(s)];
                best_face = int(f);
                side = s;
            }
    }
    return best;
}

// ---- chop-up ----

int nodefront3::chopup() {
    QV_TRACE("nodefront3::chopup");
    const std::uint32_t clock = cpu_msec(0);
    build_tacos();
    int splits = 0;
    // The flagged tacos in the order pick_taco would take them (least angle,
    // then lower face and side), kept in a heap so that a pick costs a
    // logarithm of the front; a split pushes the tacos of its new faces.
    std::vector<heap_item> heap;
    auto push = [&](int f) {
        for (int s = 1; s <= 3; ++s)
            if (taco_flags_[size_t(4 * f + s)]) heap.push_back({taco_angles_[size_t(4 * f + s)], 4 * f + s, 0});
    };
    for (size_t f = 1; f < F_.size(); ++f)
        if (F_[f].alive) push(int(f));
    std::make_heap(heap.begin(), heap.end(), heap_less{});
    // Every pop clears a flag or drops a stale entry; the splits are
    // bounded by the faces at the start, so the loop ends.
    const int split_limit = live_faces_ + 1;
    for (long long it = 0; !heap.empty(); ++it) {
        std::pop_heap(heap.begin(), heap.end(), heap_less{});
        const heap_item top = heap.back();
        heap.pop_back();
        const int f = top.id / 4, s = top.id % 4;
        if (!F_[size_t(f)].alive || !taco_flags_[size_t(top.id)] || taco_angles_[size_t(top.id)] != top.key) continue;
        tested += 3;
        const size_t faces_before = F_.size();
        if (splits < split_limit) splits += chop_taco(f, s);
        taco_flags_[size_t(top.id)] = 0;
        // The faces a split changed or made come back with fresh tacos.
        for (size_t g = faces_before; g < F_.size(); ++g) rebuild_tacos(int(g));
        if (F_.size() > faces_before || splits > 0) {
            const size_t from = heap.size();
            for (size_t g = faces_before; g < F_.size(); ++g) push(int(g));
            for (int x : last_split_faces_) push(x);
            last_split_faces_.clear();
            for (size_t k = from; k < heap.size(); ++k) std::push_heap(heap.begin(), heap.begin() + long(k) + 1, heap_less{});
        }
        if ((it & 4095) == 0 && host_) host_->test_interrupt();
    }
    if (host_ && host_->debug_grid3())
        if (FILE* log = current_context()->log_stream)
            std::fprintf(log, "CHOPUP TIME = %d MS\n", int(cpu_msec(clock)));
    return splits;
}

int nodefront3::chop_taco(int f, int s) {
    const face& F = F_[size_t(f)];
    if (!F.alive) return 0;
    const int a = F.v[s - 1], b = F.v[s % 3], e = F.v[(s + 1) % 3];
    int g = 0;
    const double angle = taco_angle(f, s, g);
    if (g == 0 || angle > chop_limit) return 0;
    int d = 0;
    for (int x : F_[size_t(g)].v)
        if (x != b && x != e) d = x;
    if (d == 0 || d == a) return 0;
    return split_taco(a, b, e, d) > 0 ? 1 : 0;
}

void nodefront3::split_target_edge(int ta, int tb, int m) {
    compmesh& T = *target_;
    const lvector& around = T.NODECELLS[ta];
    std::vector<int> cells;
    for (int i = 1; i <= around.count(); ++i) {
        const int c = around[i];
        if (!T.cell_live(c)) continue;
        bool holds = false;
        for (int k = 1; k <= 4; ++k) holds = holds || T.NODIX(c, k) == tb;
        if (holds) cells.push_back(c);
    }
    for (int c : cells) {
        int v[4], bd[4], ka = 0, kb = 0;
        for (int k = 0; k < 4; ++k) {
            v[k] = T.NODIX(c, k + 1), bd[k] = T.BDID(c, k + 1);
            if (v[k] == ta) ka = k;
            if (v[k] == tb) kb = k;
        }
        const double half = T.node_volume(v[0], v[1], v[2], v[3]) / 2;
        // The half at ta keeps the cell: tb becomes m; the side opposite ta
        // is new and inside.  The half at tb is new: ta becomes m; the side
        // opposite tb is that same inner face.
        T.NODIX(c, kb + 1) = m;
        T.drop_nodecell(tb, c);
        T.new_nodecell(m, c);
        T.BDID(c, ka + 1) = 0;
        T.cells_measure -= half;
        int w[4] = {v[0], v[1], v[2], v[3]};
        w[ka] = m;
        const int c2 = make_tet(w[0], w[1], w[2], w[3], 0);
        for (int k = 0; k < 4; ++k) T.BDID(c2, k + 1) = k == kb ? 0 : bd[k];
        if (size_t(c) < made_by.size()) made_by[size_t(c2)] = made_by[size_t(c)];
    }
}

int nodefront3::split_taco(int a, int b, int e, int d) {
    QV_TRACE("nodefront3::split_taco");
    const int f1 = find_face(a, b, e), f2 = find_face(b, d, e);
    const dpoint3 pa = P(a), pd = P(d), m = 0.5 * (pa + pd);
    double L = norm(pd - pa);
    // Candidates: the edges of the faces near the middle, each once, none
    // with an end at a or d; the nearest midpoint wins, ties the first.
    gather(m, true);
    std::sort(gathered_.begin(), gathered_.end());
    const std::uint32_t stamp = new_search(int(F_.size()));
    int p = 0, q = 0;
    double best = 1e300;
    seen_[size_t(f1)] = seen_[size_t(f2)] = stamp;  // the taco's own faces are no candidates
    visit_faces(gathered_, stamp, [&](int f, const face& F) {
        for (int k = 0; k < 3; ++k) {
            const int x = F.v[k], y = F.v[(k + 1) % 3];
            if (x == a || x == d || y == a || y == d) continue;
            // An edge shared by two faces is looked at from its higher face.
            const int g = across(f, x, y);
            if (g > f && g != f1 && g != f2) continue;
            const dpoint3 mid = 0.5 * (P(x) + P(y));
            const double d2 = dot(mid - m, mid - m);
            if (d2 < best) best = d2, p = x, q = y;
        }
        return true;
    });
    if (p == 0) return 0;
    const int tp = V_[size_t(p)].target, tq = V_[size_t(q)].target;
    if (target_->common_face(tp, tq) != 0) return 0;
    L = std::min(L, norm(P(q) - P(p)));
    if (!(std::sqrt(best) < 0.1 * L)) return 0;
    return split_front_edge(p, q);
}

int nodefront3::split_front_edge(int p, int q) {
    QV_TRACE("nodefront3::split_front_edge");
    const int tp = V_[size_t(p)].target, tq = V_[size_t(q)].target;
    // The surface meshes are shared with the neighbouring regions: an edge
    // of two boundary nodes, or of a boundary face, stays whole.
    if (target_->common_face(tp, tq) != 0) return 0;
    if (target_->NODEKIND[tp] != 0 && target_->NODEKIND[tq] != 0) return 0;
    std::vector<int> on;
    for (int f : V_[size_t(p)].faces)
        if (F_[size_t(f)].alive && face_has(f, q)) on.push_back(f);
    if (on.size() != 2) return 0;
    for (int f : on)
        if (F_[size_t(f)].bdid != 0) return 0;
    // Every cell on the target edge is split, so no other front face may
    // hold it: a copy of p and q on another sheet would keep a face the
    // target no longer has.
    gather(0.5 * (P(p) + P(q)), true);
    for (int u : gathered_) {
        if (V_[size_t(u)].target != tp) continue;
        for (int f : V_[size_t(u)].faces) {
            const face& F = F_[size_t(f)];
            if (!F.alive || std::find(on.begin(), on.end(), f) != on.end()) continue;
            for (int k = 0; k < 3; ++k)
                if (V_[size_t(F.v[k])].target == tq) return 0;
        }
    }
    // Every cell around the edge becomes two: the front's cell limit holds.
    {
        const lvector& around = target_->NODECELLS[tp];
        long long extra = 0;
        for (int i = 1; i <= around.count(); ++i) {
            const int c = around[i];
            if (!target_->cell_live(c)) continue;
            for (int k = 1; k <= 4; ++k) extra += target_->NODIX(c, k) == tq;
        }
        if (cell_limit > 0 && tets_ + extra > cell_limit) return 0;
    }
    // The front: each face (p, q, r) becomes (p, n, r) and (n, q, r).
    const dpoint3 mid = 0.5 * (P(p) + P(q));
    const double h = bspace_feature(mid);
    const int tn = new_target_node(mid, h);
    split_target_edge(tp, tq, tn);
    const int n = new_vertex(tn, mid, h);
    for (int f : on) {
        face& F = F_[size_t(f)];
        int kp = 0;
        while (F.v[kp] != p) ++kp;
        // Orient the face so that p is followed by q, or q by p.
        const bool forward = F.v[(kp + 1) % 3] == q;
        const int r = forward ? F.v[(kp + 2) % 3] : F.v[(kp + 1) % 3];
        if (forward) {
            F.v[0] = p, F.v[1] = n, F.v[2] = r;
            drop_face(q, f);
            V_[size_t(n)].faces.push_back(f);
            new_face(n, q, r, 0);
        } else {
            F.v[0] = q, F.v[1] = n, F.v[2] = r;
            drop_face(p, f);
            V_[size_t(n)].faces.push_back(f);
            new_face(n, p, r, 0);
        }
        face_geometry(f);
    }
    V_[size_t(n)].alive = 1;
    // Fresh tacos and vertex records around the new vertex.
    const std::vector<int> around = V_[size_t(n)].faces;
    for (int f : around) {
        rebuild_tacos(f);
        push_tacos(f);
        last_split_faces_.push_back(f);
    }
    vertex_data(n);
    for (int x : V_[size_t(n)].ring) vertex_data(x);
    return n;
}

// ---- merge ----

int nodefront3::merge() {
    QV_TRACE("nodefront3::merge");
    int joined = 0;
    // Vertices by target node, each twin after its first.
    std::vector<std::pair<int, int>> by_target;
    for (size_t n = 1; n < V_.size(); ++n)
        if (V_[n].alive && !V_[n].faces.empty()) by_target.push_back({V_[n].target, int(n)});
    std::sort(by_target.begin(), by_target.end());
    for (size_t k = 0; k + 1 < by_target.size(); ++k) {
        if (by_target[k].first != by_target[k + 1].first) continue;
        const int i = by_target[k].second, j = by_target[k + 1].second;
        if (!V_[size_t(i)].alive || !V_[size_t(j)].alive) continue;
        // Join only where a face of i and one of j would meet face to face.
        bool meets = false;
        for (int f : V_[size_t(i)].faces) {
            const face& A = F_[size_t(f)];
            const int ka = A.v[0] == i ? 0 : A.v[1] == i ? 1 : 2;
            const int a1 = A.v[(ka + 1) % 3], a2 = A.v[(ka + 2) % 3];
            for (int g : V_[size_t(j)].faces) {
                const face& B = F_[size_t(g)];
                const int kb = B.v[0] == j ? 0 : B.v[1] == j ? 1 : 2;
                if (B.v[(kb + 1) % 3] == a2 && B.v[(kb + 2) % 3] == a1 &&
                    !(size_t(f) < partner_.size() && partner_[size_t(f)] == g))
                    meets = true;
            }
        }
        if (!meets) continue;
        const std::vector<int> faces = V_[size_t(j)].faces;
        for (int g : faces) {
            face& B = F_[size_t(g)];
            for (int& x : B.v)
                if (x == j) x = i;
            ++B.stamp;
            V_[size_t(i)].faces.push_back(g);
            V_[size_t(i)].reach = std::max(V_[size_t(i)].reach, V_[size_t(j)].reach);
        }
        V_[size_t(j)].faces.clear();
        V_[size_t(j)].alive = 0;
        V_[size_t(j)].active = 0;
        check_facing(i);
        V_[size_t(i)].fan = 0;
        ++joined;
    }
    return joined;
}

// ---- pull-apart ----

int nodefront3::pull_apart() {
    QV_TRACE("nodefront3::pull_apart");
    const std::uint32_t clock = cpu_msec(0);
    compmesh& T = *target_;
    int moved = 0;
    std::vector<int> ring;
    // A target node that several front vertices stand for stays.
    std::vector<int> targets;
    for (size_t i = 1; i < V_.size(); ++i)
        if (V_[i].alive && !V_[i].faces.empty()) targets.push_back(V_[i].target);
    std::sort(targets.begin(), targets.end());
    for (size_t i = 1; i < V_.size(); ++i) {
        vertex& v = V_[i];
        if (!v.alive || v.faces.empty()) continue;
        const int t = v.target;
        if (T.NODEKIND[t] != 0) continue;
        if (std::upper_bound(targets.begin(), targets.end(), t) - std::lower_bound(targets.begin(), targets.end(), t) > 1)
            continue;
        const lvector& cells = T.NODECELLS[t];
        ring.clear();
        for (int k = 1; k <= cells.count(); ++k) {
            const int c = cells[k];
            if (!T.cell_live(c)) continue;
            for (int j = 1; j <= 4; ++j) {
                const int u = T.NODIX(c, j);
                if (u != t && std::find(ring.begin(), ring.end(), u) == ring.end()) ring.push_back(u);
            }
        }
        if (ring.empty()) continue;
        dpoint3 centre{0, 0, 0};
        for (int u : ring) centre = centre + T.POS[u];
        centre = (1.0 / double(ring.size())) * centre;
        const dpoint3 old = T.POS[t], to = 0.5 * old + 0.5 * centre;
        // The new place lies in the cells around t (on their filled side),
        // and every cell keeps at least half its volume.
        bool inside = false, sound = true;
        for (int k = 1; k <= cells.count() && sound; ++k) {
            const int c = cells[k];
            if (!T.cell_live(c)) continue;
            dpoint3 x[4];
            for (int j = 0; j < 4; ++j) x[j] = T.POS[T.NODIX(c, j + 1)];
            if (!inside && coremesh::point_tet_coords(x[0], x[1], x[2], x[3], to) < -1e-9) inside = true;
            const double before = tet_volume6(x[0], x[1], x[2], x[3]);
            for (int j = 0; j < 4; ++j)
                if (T.NODIX(c, j + 1) == t) x[j] = to;
            if (!(tet_volume6(x[0], x[1], x[2], x[3]) >= 0.5 * before) || !(before > 0)) sound = false;
        }
        // The front faces around the vertex keep their orientation.
        for (int f : v.faces) {
            if (!sound) break;
            const face& F = F_[size_t(f)];
            dpoint3 x[3];
            for (int k = 0; k < 3; ++k) x[k] = F.v[k] == int(i) ? to : P(F.v[k]);
            const dpoint3 nn = cross(x[1] - x[0], x[2] - x[0]);
            if (!(dot(nn, F.normal) > 0.5 * norm(nn))) sound = false;
        }
        if (!inside || !sound) continue;
        T.POS[t] = to;
        v.pos = to;
        if (box_delta_ > 0) box_move(int(i));
        for (int f : v.faces) face_geometry(f);
        ++v.stamp;
        ++moved;
    }
    if (host_ && host_->debug_grid3())
        if (FILE* log = current_context()->log_stream)
            std::fprintf(log, "PULL_APART/STRETCH TIME = %d MS\n", int(cpu_msec(clock)));
    return moved;
}

// ---- chains ----

int nodefront3::build_chains(std::vector<std::vector<int>>& node_chains, std::vector<std::vector<int>>& face_chains) {
    QV_TRACE("nodefront3::build_chains");
    node_chains.clear();
    face_chains.clear();
    std::vector<int> node_chain(V_.size(), 0), face_chain(F_.size(), 0);
    for (size_t v0 = 1; v0 < V_.size(); ++v0) {
        if (!V_[v0].alive || V_[v0].faces.empty() || node_chain[v0]) continue;
        node_chains.emplace_back();
        face_chains.emplace_back();
        const int k = int(node_chains.size());
        std::vector<int>& nodes = node_chains.back();
        std::vector<int>& faces = face_chains.back();
        nodes.push_back(int(v0));
        node_chain[v0] = k;
        // Breadth first: every vertex enters once, so the walk is bounded.
        for (size_t at = 0; at < nodes.size(); ++at) {
            for (int f : V_[size_t(nodes[at])].faces) {
                if (!F_[size_t(f)].alive) continue;
                if (face_chain[size_t(f)] != 0 && face_chain[size_t(f)] != k) {
                    report_overlap("CELL %d IS IN CHAINS %d AND %d\n", "CELLSET OVERLAP!", f, face_chain[size_t(f)], k);
                    continue;
                }
                if (face_chain[size_t(f)] == 0) {
                    face_chain[size_t(f)] = k;
                    faces.push_back(f);
                }
                for (int u : F_[size_t(f)].v) {
                    if (node_chain[size_t(u)] == k) continue;
                    if (node_chain[size_t(u)] != 0) {
                        report_overlap("NODE %d IS IN CHAINS %d AND %d\n", "NODESET OVERLAP!", u, node_chain[size_t(u)], k);
                        continue;
                    }
                    node_chain[size_t(u)] = k;
                    nodes.push_back(u);
                }
            }
        }
        if ((v0 & 4095) == 0 && host_) host_->test_interrupt();
    }
    return int(node_chains.size());
}

void nodefront3::report_overlap(const char* line, const char* message, int item, int chain1, int chain2) {
    if (FILE* log = current_context()->log_stream) std::fprintf(log, line, item, chain1, chain2);
    if (host_) host_->pause_quit(message);
}
