// Periodic images of the computational mesh: the image edges laid as mapped
// copies of their source edges, the pairing of the nodes of paired edges
// and faces of a volume mesh by their mapped positions, the periodic links between the cells on the
// two sides of a pairing, the check of the image map and the links with its
// two reporters, and node and cell compression that keep every stored node
// and cell number of the mesh (partners, joint nodes, boundary lists, fixed
// points, copy maps, repair pairs, the run's own lists) in step.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "mesh/model/compmesh.h"

namespace {

template <class... A>
std::string fmt(const char* f, A... a) {
    int n = std::snprintf(nullptr, 0, f, a...);
    std::string s(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0) std::snprintf(s.data(), s.size() + 1, f, a...);
    return s;
}

FILE* log_stream() { return current_context()->log_stream; }

// The new number of old node m (0 for a removed or unknown one).
int renumber(const lvector& map, int m) { return m >= 1 && m <= map.count() ? map[m] : 0; }

// Renumbers a list of nodes in place, dropping removed ones.
void renumber_list(lvector& list, const lvector& map) {
    int w = 0;
    for (int i = 1; i <= list.count(); ++i)
        if (int now = renumber(map, list[i])) list[++w] = now;
    list.set_count(w);
}

// Moves the entries of a per-node vector down to the new numbers.
template <class V>
void move_down(V& v, const lvector& map, int count) {
    int n = std::min(map.count(), v.count());
    for (int i = 1; i <= n; ++i) {
        int j = map[i];
        if (j >= 1 && j < i) v[j] = v[i];
    }
    v.set_count(std::min(count, v.capacity()));
}

}  // namespace

// ---- image edges ----

void compmesh1::copy_periodics(compmesh& m) {
    QV_TRACE("compmesh1::copy_periodics");
    domain& d = *m.dom;
    for (int p = 1; p <= d.periodics.count; ++p) {
        const pairing& pr = d.periodics[p];
        if (pr.layered || pr.ToEdge.count() == 0) continue;
        for (int k = 1; k <= pr.ToEdge.count(); ++k) {
            int t = std::abs(int(pr.ToEdge[k]));
            int f = k <= pr.FromEdge.count() ? std::abs(int(pr.FromEdge[k])) : 0;
            if (t < 1 || t > d.edges.count || f < 1 || f > d.edges.count) continue;
            const edgerec& te = d.edges[t];
            const edgerec& fe = d.edges[f];
            if (m.BLIST.count() < d.edges.count) m.BLIST.Resize(d.edges.count);
            lvector& out = m.BLIST[t];
            const lvector& src = m.BLIST[f];
            out.set_count(0);
            out.append(m.JOINTNODE[te.joint1]);
            // The copy runs against its source when the source's start maps
            // nearer to the image's end than to its start (by position: a
            // corner of two pairings names one partner only).
            dpoint3 s1;
            pr.warpfrom.apply(s1, d.joints[fe.joint1].xyz());
            bool backwards = norm(s1 - d.joints[te.joint2].xyz()) < norm(s1 - d.joints[te.joint1].xyz());
            int inner = src.count() - 2;
            for (int i = 1; i <= inner; ++i) {
                int s = backwards ? src[src.count() - i] : src[1 + i];
                dpoint3 q;
                pr.warpfrom.apply(q, m.POS[s]);
                int n = m.new_node(q, 0);
                out.append(n);
                m.NODEKIND[n] = 2;
                m.KINDEX[n] = t;
                m.SCALE[n] = m.SCALE[s];
                // Both partners are set here, so that the image map is
                // mutual from the moment the copy exists.
                m.IMAGE[n] = s;
                m.IMAGE[s] = n;
            }
            out.append(m.JOINTNODE[te.joint2]);
        }
    }
}

namespace {

// Whether node n lies on domain face f (its own face, or its edge's or joint's faces).
bool on_face(const compmesh& m, int n, int f) {
    const domain& d = *m.dom;
    const int kind = m.NODEKIND[n], k = m.KINDEX[n];
    if (kind == 3) return k == f;
    if (kind == 2) return k >= 1 && k <= d.edges.count && d.edges[k].faces.find(f);
    if (kind == 1) return k >= 1 && k <= d.joints.count && d.joints[k].faces.find(f);
    return false;
}

// Whether local node s of basis b lies on face k (no weight on vertex k),
// the face's centre included.
bool slot_on_face(meshbasis::selector b, int s, int k) {
    double L[4];
    meshbasis::node_natural(b, s, L);
    return L[k - 1] < 1e-9;
}

}  // namespace

// ---- cell links ----

void compmesh::link_periodic_cells(int a, int b) {
    QV_TRACE("compmesh::link_periodic_cells");
    if (a < 1 || b < 1 || a > NODES || b > NODES) return;
    if (NODEKIND[a] == 1 || NODEKIND[b] == 1) return;
    int s = cell_dim + 1;
    int v = meshbasis::side_nodes[basis];
    // A side on the node's boundary entity.  In a volume mesh the side's id
    // is a face: an edge or joint node holds every face of its edge or joint,
    // or a face of nodes on the face's border alone would stay unlinked.
    auto side_holds = [&](int c, int k, int n) {
        const int id = BDID(c, k);
        if (id == KINDEX[n]) return true;
        return cell_dim == 3 && dom && id >= 1 && NODEKIND[n] != 3 && on_face(*this, n, id);
    };
    const lvector& ca = NODECELLS[a];
    const lvector& cb = NODECELLS[b];
    for (int i = 1; i <= ca.count(); ++i) {
        int c1 = ca[i];
        for (int k1 = 1; k1 <= s; ++k1) {
            if (!side_holds(c1, k1, a)) continue;
            for (int j = 1; j <= cb.count(); ++j) {
                int c2 = cb[j];
                for (int k2 = 1; k2 <= s; ++k2) {
                    if (!side_holds(c2, k2, b)) continue;
                    // In a volume mesh only the nodes of the two faces count: two
                    // cells may hold a face's worth of pairs across other faces.
                    const bool faces_only = cell_dim == 3;
                    int count = 0;
                    for (int p = 1; p <= nodes_per_cell; ++p) {
                        int np = NODIX(c1, p);
                        if (np < 1 || np > IMAGE.count()) continue;
                        if (faces_only && !slot_on_face(basis, p, k1)) continue;
                        for (int r = 1; r <= nodes_per_cell; ++r)
                            if (IMAGE[np] != 0 && IMAGE[np] == NODIX(c2, r) &&
                                (!faces_only || slot_on_face(basis, r, k2)))
                                ++count;
                    }
                    if (count == v) {
                        NABOR(c1, k1) = -c2;
                        NABOR(c2, k2) = -c1;
                    }
                }
            }
        }
    }
}

// ---- volume meshes ----

namespace {

// The shortest distance from node n to a node it shares a cell with (its spacing there).
double node_spacing(const compmesh& m, int n, lvector& scratch) {
    m.node_nabors(scratch, n);
    double h = 1e300;
    for (int i = 1; i <= scratch.count(); ++i) {
        const dpoint3 d = m.POS[scratch[i]] - m.POS[n];
        h = std::min(h, dot(d, d));
    }
    return h < 1e300 ? std::sqrt(h) : 0;
}

}  // namespace

void compmesh::match_periodics() {
    QV_TRACE("compmesh::match_periodics");
    if (!dom) return;
    const domain& d = *dom;
    if (!keep_image) {
        keep_image = 1;
        resize_node_extras();
    }
    lvector E, F, M, S;
    lvector2 faces;
    build_blist(BLIST, faces);
    for (int n = 1; n <= NODES; ++n) {
        if (!node_live(n)) continue;
        const int k = KINDEX[n];
        switch (NODEKIND[n]) {
        case 1:
            if (k >= 1 && k <= d.joints.count && d.joints[k].pimage >= 1) {
                const int p = JOINTNODE[d.joints[k].pimage];
                if (p >= 1) {
                    IMAGE[n] = p;
                    IMAGE[p] = n;
                    M.enlist(n);
                }
            }
            break;
        case 2:
            if (k >= 1 && k <= d.edges.count && d.edges[k].pimage >= 1) E.append(n);
            break;
        case 3:
            if (k >= 1 && k <= d.faces.count && d.faces[k].pimage >= 1) F.append(n);
            break;
        default: break;
        }
    }
    // The nearest free node to a mapped point must lie where the map puts it:
    // within a hundredth of the node's spacing (a nearest node farther off is
    // a node of a different layout, and tying the two would garble the solution).
    auto check_match = [&](int i, int it, const dpoint3& q) {
        const dpoint3 dq = POS[it] - q;
        const double tol = 0.01 * node_spacing(*this, i, S) + 1e-12 * (1 + norm(q));
        if (dot(dq, dq) <= tol * tol) return;
        std::fprintf(log_stream(), "PERIODIC NODE %d MAPS TO (%g,%g,%g), NEAREST IMAGE %d AT (%g,%g,%g)\n", i, q.x, q.y,
                     q.z, it, POS[it].x, POS[it].y, POS[it].z);
        Thrower::internal_error("Special Boundaries don't Match");
    };
    auto pairing_of = [&](int number) -> const pairing* {
        return number >= 1 && number <= d.periodics.count ? &d.periodics[number] : nullptr;
    };
    for (int matched = 1; matched > 0;) {
        matched = 0;
        for (int x = 1; x <= E.count(); ++x) {
            const int i = E[x];
            if (IMAGE[i] != 0) continue;
            const edgerec& e = d.edges[KINDEX[i]];
            const pairing* pr = pairing_of(e.periodic);
            if (!pr || e.pimage < 1 || e.pimage > BLIST.count()) continue;
            dpoint3 q;
            pr->to_image().apply(q, POS[i]);
            const lvector& L = BLIST[e.pimage];
            int it = 0;
            double best = 1e300;
            for (int y = 1; y <= L.count(); ++y) {
                const int c = L[y];
                if (IMAGE[c] != 0 || c == i) continue;
                const dpoint3 dq = POS[c] - q;
                if (dot(dq, dq) < best) best = dot(dq, dq), it = c;
            }
            if (!it) continue;
            check_match(i, it, q);
            IMAGE[i] = it;
            IMAGE[it] = i;
            M.enlist(i);
            ++matched;
        }
    }
    for (int x = 1; x <= E.count(); ++x)
        if (IMAGE[E[x]] == 0) Thrower::internal_error("Unmatched Periodic Boundary Node");
    lvector T;
    for (int matched = 1; matched > 0;) {
        matched = 0;
        for (int x = 1; x <= F.count(); ++x) {
            const int i = F[x];
            if (i == 0 || IMAGE[i] != 0) continue;
            const facerec& g = d.faces[KINDEX[i]];
            const int pg = g.pimage;
            const pairing* pr = pairing_of(g.periodic);
            if (!pr) continue;
            node_nabors(T, i);
            int mi = 0;
            for (int y = 1; y <= T.count() && !mi; ++y) {
                const int c = IMAGE[T[y]];
                if (c >= 1 && on_face(*this, c, pg)) mi = c;
            }
            if (!mi) continue;
            dpoint3 q;
            pr->to_image().apply(q, POS[i]);
            node_nabors(T, mi);
            int it = 0;
            double best = 1e300;
            for (int y = 1; y <= T.count(); ++y) {
                const int c = T[y];
                if (IMAGE[c] != 0 || NODEKIND[c] != 3 || KINDEX[c] != pg) continue;
                const dpoint3 dq = POS[c] - q;
                if (dot(dq, dq) < best) best = dot(dq, dq), it = c;
            }
            if (!it) continue;
            check_match(i, it, q);
            IMAGE[i] = it;
            IMAGE[it] = i;
            M.enlist(i);
            F[x] = 0;
            ++matched;
        }
        F.compact();
    }
    for (int x = 1; x <= F.count(); ++x) {
        const int i = F[x];
        if (IMAGE[i] != 0) continue;
        FILE* f = log_stream();
        std::fprintf(f, "Unmatched Periodic Face Node %d", i);
        F.print_list(f, "FLIST", 6, 10);
        print(f, "Unmatched Periodic Face Node", 0);
        Thrower::internal_error("Unmatched Periodic Face Node");
    }
    for (int x = 1; x <= M.count(); ++x) link_periodic_cells(M[x], IMAGE[M[x]]);
}

// ---- the check ----

void compmesh::bad_node_image(int n, int m) {
    QV_TRACE("compmesh::bad_node_image");
    if (!report_faults) return;
    FILE* f = log_stream();
    std::fprintf(f, "EEK! BAD PERIODIC IMAGE FOR NODE %d(%d)!\n", n, m);
    if (current_context()->stack) current_context()->stack->print(f);
    print(f, "BAD IMAGE NODE", 0);
    std::fprintf(f, "EEK! BAD PERIODIC IMAGE FOR NODE %d(%d)!\n", n, m);
    std::fflush(f);
    dpoint3 p = n >= 1 && n <= NODES ? POS[n] : dpoint3{};
    std::string s = fmt("Garbled Periodic Image at Node %d\n(%g,%g,%g)\nThe Mesh Generator is confused.", n, p.x,
                        p.y, p.z);
    pause_quit(s.c_str());
}

void compmesh::bad_cell_image(int c, int o) {
    QV_TRACE("compmesh::bad_cell_image");
    if (!report_faults) return;
    FILE* f = log_stream();
    std::fprintf(f, "EEK! BAD PERIODIC IMAGE FOR CELL %d(%d)!\n", c, o);
    if (current_context()->stack) current_context()->stack->print(f);
    print(f, "BAD IMAGE CELL", 0);
    std::fprintf(f, "EEK! BAD PERIODIC IMAGE FOR CELL %d(%d)!\n", c, o);
    std::fflush(f);
    dpoint3 p{};
    int v = 0;
    for (int k = 1; k <= cell_dim + 1 && k <= nodes_per_cell; ++k) {
        int n = NODIX(c, k);
        if (n < 1 || n > NODES) continue;
        p = p + POS[n];
        ++v;
    }
    if (v) p = (1.0 / v) * p;
    std::string s = fmt("Garbled Periodic Image %d at Cell %d\n(%g,%g,%g)\nThe Mesh Generator is confused.", o, c,
                        p.x, p.y, p.z);
    pause_quit(s.c_str());
}

void compmesh::check_periodics() {
    QV_TRACE("compmesh::check_periodics");
    report_faults = 1;
    if (!keep_image) return;
    for (int i = 1; i <= NODES && i <= IMAGE.count(); ++i) {
        int m = IMAGE[i];
        if (m >= 1 && (m > IMAGE.count() || IMAGE[m] != i)) bad_node_image(i, m);
        int t = i <= TWIN.count() ? TWIN[i] : 0;
        if (t >= 1 && (t > TWIN.count() || TWIN[t] != i)) bad_node_image(i, t);
    }
    for (int c = 1; c <= NCELLS; ++c) {
        if (!(CELLFLAGS[c] & cell_alive)) continue;
        for (int k = 1; k <= cell_dim + 1; ++k) {
            int nb = NABOR(c, k);
            if (nb >= 0) continue;
            int o = -nb;
            int j = o <= NCELLS ? nabor_index(o, -c) : 0;
            if (j == 0) {
                bad_cell_image(c, o);
                continue;
            }
            if (cell_dim != 3) continue;
            const std::uint8_t* fa = meshbasis::tet_faces[k - 1];
            const std::uint8_t* fo = meshbasis::tet_faces[j - 1];
            int a1 = NODIX(c, fa[0]), a2 = NODIX(c, fa[1]), a3 = NODIX(c, fa[2]);
            // A node stands for its image (itself when it has none); a node
            // with both a periodic image and a jump twin also for its twin.
            auto is = [&](int p, int a) {
                int q = p >= 1 && p <= IMAGE.count() ? IMAGE[p] : 0;
                int t = p >= 1 && p <= TWIN.count() ? TWIN[p] : 0;
                return (q ? q : p) == a || (t && t == a);
            };
            int p1 = NODIX(o, fo[0]), p2 = NODIX(o, fo[1]), p3 = NODIX(o, fo[2]);
            bool same = (is(p1, a1) && is(p3, a2) && is(p2, a3)) || (is(p1, a2) && is(p3, a3) && is(p2, a1)) ||
                        (is(p1, a3) && is(p3, a1) && is(p2, a2));
            if (!same) bad_cell_image(c, o);
        }
    }
    if (const lvector* list = pde ? pde->periodic_nodes() : nullptr) {
        for (int i = 1; i <= list->count(); ++i) {
            int v = (*list)[i];
            int m = v >= 1 && v <= IMAGE.count() ? IMAGE[v] : 0;
            if (v == 0 || m == 0) bad_node_image(v, m);
        }
    }
}

// ---- compression ----

void compmesh::compress_node_extras(const lvector& map) {
    QV_TRACE("compmesh::compress_node_extras");
    const int now = NODES;
    if (keep_scale) move_down(SCALE, map, now);
    if (moving && ALTPOS.count() > 0) move_down(ALTPOS, map, now);
    if (keep_image) {
        move_down(IMAGE, map, now);
        move_down(TWIN, map, now);
    }
    for (int k = 1; k <= ULIST.count(); ++k)
        if (dvector* v = ULIST[k]) move_down(*v, map, now);
    if (COPYMAP.count() > 0) move_down(COPYMAP, map, now);
    for (int j = 1; j <= JOINTNODE.count(); ++j)
        if (JOINTNODE[j] > 0) JOINTNODE[j] = renumber(map, JOINTNODE[j]);
    if (keep_image) {
        for (lvector* partners : {&IMAGE, &TWIN}) {
            lvector& P = *partners;
            for (int i = 1; i <= now && i <= P.count(); ++i) {
                int old = P[i];
                if (old <= 0) continue;
                int nw = renumber(map, old);
                if (nw == 0 && strict_compress_) {
                    std::fprintf(log_stream(), "COMPRESSED NODE %d IMAGE WAS %d IS %d\n", i, old, 0);
                    Thrower::internal_error("Corrupt Periodic Image  Map");
                }
                P[i] = nw;
            }
        }
    }
    for (int e = 1; e <= BLIST.count(); ++e) renumber_list(BLIST[e], map);
    renumber_list(FIXEDPOINTS, map);
    renumber_list(ADDEDNODES, map);
    // The treated pairs keep only pairs of surviving nodes.
    int w = 0;
    for (int i = 1; i <= DONEPAIR1.count() && i <= DONEPAIR2.count(); ++i) {
        int a = renumber(map, DONEPAIR1[i]), b = renumber(map, DONEPAIR2[i]);
        if (a && b) {
            ++w;
            DONEPAIR1[w] = a;
            DONEPAIR2[w] = b;
        }
    }
    DONEPAIR1.set_count(std::min(w, DONEPAIR1.count()));
    DONEPAIR2.set_count(std::min(w, DONEPAIR2.count()));
    forget_node_grid();
    if (pde) pde->nodes_renumbered(map);
}

void compmesh::node_compress(lvector& map, bool strict) {
    QV_TRACE("compmesh::node_compress");
    strict_compress_ = strict;
    struct restore {
        bool& flag;
        ~restore() { flag = true; }
    } r{strict_compress_};
    compress_nodes(map);
}

void compmesh::node_compress() {
    lvector map;
    node_compress(map, true);
}

void compmesh::node_compress(dvectorv& values) {
    lvector map;
    node_compress(map, true);
    for (int k = 1; k <= values.count(); ++k) {
        dvector* v = values[k];
        if (!v) continue;
        // A vector registered in ULIST has moved with the nodes already.
        bool registered = false;
        for (int j = 1; j <= ULIST.count() && !registered; ++j) registered = ULIST[j] == v;
        if (!registered) move_down(*v, map, NODES);
    }
}

void compmesh::acell_compress() {
    QV_TRACE("compmesh::acell_compress");
    lvector map;
    compress_cells(map);
    dead_cells = 0;
}
