// Coincident faces and pinches of the three-dimensional front.
//
// Where two parts of a region's shell lie on each other (a crack, a sheet
// the region surrounds, a layer pinched to nothing), the front holds pairs
// of coincident faces: the same three vertices in opposite order.  Either
// the pair is removed (the region runs through it), or both faces stay and
// their vertices are split, one vertex per fan of faces, so that each side
// grows with vertices of its own; all copies stand for one target node.
// A vertex where two parts of the front merely touch (two cubes meeting at
// an edge or a corner) is left shared: its faces form no closed fan, so it
// never advances, and the links around it close each part.
#include <algorithm>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "numeric/geometry/plane.h"

namespace {

// The position of n in a face's vertices (0..2), or -1.
int corner(const int* v, int n) { return v[0] == n ? 0 : v[1] == n ? 1 : v[2] == n ? 2 : -1; }

}  // namespace

bool nodefront3::one_fan(int n) {
    order_fan(n);
    return V_[size_t(n)].fan != 0;
}

void nodefront3::vaporize(int f, int g) {
    QV_TRACE("nodefront3::vaporize");
    // kill_face drops each face from its vertices and kills a vertex left
    // without faces; its target node stays (another region may use it).
    kill_face(f);
    kill_face(g);
    ++vaporized;
}

int nodefront3::group_nodecells(std::vector<int>& group, std::vector<int>& pool, const std::vector<int>& match,
                                int n) {
    group.clear();
    if (pool.empty()) return 0;
    const int first = pool.front();
    int c = first, prev = 0;
    // Each face joins the group once, so the walk ends within the pool's size.
    for (size_t guard = 0; guard <= pool.size() + group.size() + 1; ++guard) {
        group.push_back(c);
        pool.erase(std::find(pool.begin(), pool.end(), c));
        const face& C = F_[size_t(c)];
        const int k = corner(C.v, n);
        const int a = C.v[(k + 1) % 3], b = C.v[(k + 2) % 3];
        if (c == first) {
            prev = a;
            if (a == b) return int(pool.size());
        }
        // The faces across (n, b) that hold n -> b, apart from c's twin;
        // on a non-manifold edge the one with the tightest turn of the empty
        // side.  The first face is among them when the walk is back at it:
        // the fan closes there unless another face turns tighter (at the
        // free end of a sheet the surface around the end closes on itself
        // before the walk has been down the sheet's two sides).
        const bool closing = c != first && b == prev;
        const int partner = size_t(c) < match.size() ? match[size_t(c)] : 0;
        const dpoint3 axis = P(b) - P(n);
        int pick = 0, count = 0;
        double best = 1e300;
        auto consider = [&](int d) {
            const face& D = F_[size_t(d)];
            const int j = corner(D.v, n);
            if (j < 0 || D.v[(j + 1) % 3] != b) return;
            ++count;
            if (count == 1) {
                pick = d;
                return;
            }
            if (count == 2) best = dplane::axis_angle(C.normal, F_[size_t(pick)].normal, axis);
            const double ang = dplane::axis_angle(C.normal, D.normal, axis);
            if (ang < best) best = ang, pick = d;
        };
        if (closing && first != partner) consider(first);
        for (int d : pool)
            if (d != partner) consider(d);
        // At a sheet's free edge the sheet wraps round: the only face
        // across is c's own twin, on the sheet's other side (the twin lies
        // back to back with c: the last face a turn through the empty side
        // reaches, so it is taken only when no other face is there).
        if (pick == 0 && partner > 0 &&
            ((closing && partner == first) || std::find(pool.begin(), pool.end(), partner) != pool.end()))
            consider(partner);
        if (closing && pick == first) return int(pool.size());
        if (pool.empty() || pick == 0) break;
        c = pick;
    }
    if (FILE* log = current_context()->log_stream) {
        std::fprintf(log, "NO MATCHING CELL FOR NODE %d!\n", n);
        std::fprintf(log, "Assume hanging edge and don't clone node!\n");
    }
    return 0;
}

int nodefront3::split_fans(int n, const std::vector<int>& match) {
    QV_TRACE("nodefront3::split_fans");
    if (!V_[size_t(n)].alive || V_[size_t(n)].faces.empty()) return 0;
    std::vector<int> pool = V_[size_t(n)].faces, group;
    int made = 0;
    // Every fan taken removes at least one face from the pool.
    while (!pool.empty() && group_nodecells(group, pool, match, n) > 0) {
        const vertex& v = V_[size_t(n)];
        const int copy = new_vertex(v.target, v.pos, v.scale);
        for (int f : group) {
            face& F = F_[size_t(f)];
            F.v[corner(F.v, n)] = copy;
            ++F.stamp;
            drop_face(n, f);
            V_[size_t(copy)].faces.push_back(f);
            V_[size_t(copy)].reach = std::max(V_[size_t(copy)].reach, V_[size_t(n)].reach);
        }
        V_[size_t(copy)].fan = 0;
        ++made;
    }
    V_[size_t(n)].fan = 0;
    return made;
}

int nodefront3::bifurcate(bool vaporize_pairs) {
    QV_TRACE("nodefront3::bifurcate");
    const size_t nf = F_.size();
    std::vector<int> match(nf, 0);
    std::vector<std::uint8_t> flagged(V_.size(), 0);
    for (size_t f = 1; f < nf; ++f) {
        if (!F_[f].alive) continue;
        if (sheet_face2 > 0 && F_[f].bdid == sheet_face2) continue;
        const int p1 = F_[f].v[0], p2 = F_[f].v[1], p3 = F_[f].v[2];
        const int edges[3][2] = {{p2, p3}, {p3, p1}, {p1, p2}};
        bool removed = false;
        for (int e = 0; e < 3 && !removed; ++e) {
            const std::vector<int> around = V_[size_t(edges[e][0])].faces;
            for (int g : around) {
                if (size_t(g) == f || !F_[size_t(g)].alive || !face_has(g, edges[e][1])) continue;
                // g coincides with f when it is (p1, p3, p2) in some rotation.
                const int* w = F_[size_t(g)].v;
                const int k = corner(w, p1);
                if (k < 0 || w[(k + 1) % 3] != p3 || w[(k + 2) % 3] != p2) continue;
                if ((match[f] != 0 && match[f] != g) || (match[size_t(g)] != 0 && size_t(match[size_t(g)]) != f)) {
                    char text[160];
                    std::snprintf(text, sizeof text, "Error Bifurcating Cell %d Match %d\nand Cell %d Match %d", int(f),
                                  match[f], g, match[size_t(g)]);
                    show_link_error(p1, p2, p3, w[k], text, false, true);
                    Thrower::parse_error_noloc(text);
                }
                match[f] = g;
                match[size_t(g)] = int(f);
                if (vaporize_pairs && sheet_face1 > 0 && F_[f].bdid == sheet_face1) {
                    vaporize(int(f), g);
                    removed = true;
                    break;
                }
                flagged[size_t(p1)] = flagged[size_t(p2)] = flagged[size_t(p3)] = 1;
                if (partner_.size() < nf) partner_.resize(nf, 0);
                partner_[f] = g;
                partner_[size_t(g)] = int(f);
            }
        }
    }
    // The vertices of kept pairs, in increasing order (one that a later
    // removal left without faces is passed over); the copies made are not
    // split again.
    const size_t nv = V_.size();
    int made = 0;
    for (size_t n = 1; n < nv; ++n)
        if (flagged[n] && V_[n].alive && !V_[n].faces.empty()) made += split_fans(int(n), match);
    return made;
}

int drop_orphan_nodes(compmesh& mesh) {
    QV_TRACE("nodefront3::drop_orphan_nodes");
    int dropped = 0;
    for (int n = 1; n <= mesh.NODES; ++n) {
        if (!mesh.node_live(n)) continue;
        const lvector& cells = mesh.NODECELLS[n];
        bool used = false;
        for (int k = 1; k <= cells.count() && !used; ++k) used = mesh.cell_live(cells[k]);
        if (used) continue;
        mesh.kill_node(n);
        ++dropped;
    }
    return dropped;
}
