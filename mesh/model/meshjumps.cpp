// Boundary node lists and jump splitting of the computational mesh.
//
// BLIST holds, per domain edge, the nodes on it ordered by arc length from the
// edge's start joint; build_blist rebuilds the lists from the node kinds.
// Across a contact (jump) boundary the solution may jump, so split_jumps gives
// every node on such a boundary a twin at the same place, moves the cells of
// one side onto the twin and turns the neighbour links across the boundary
// into jump links (negated NABOR entries).  The groupers decide the side of
// each region with the two-sided rule `compmesh::group`.
//
// A node that already has a periodic image keeps it when it is split: the
// twin goes into TWIN, and the twins on both sides of the pairing are tied to
// each other by the regions of their cells (or the script is refused).  So
// the periodic pairing of the domain must be complete before split_jumps.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "domain/domain.h"
#include "expr/eval/treeval.h"
#include "mesh/model/compmesh.h"

namespace {

template <class... A>
std::string fmt(const char* f, A... a) {
    int n = std::snprintf(nullptr, 0, f, a...);
    std::string s(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0) std::snprintf(s.data(), s.size() + 1, f, a...);
    return s;
}

std::string number(double x) {
    bstring b;
    b.assign_double(x);
    return b.text ? std::string(b.text) : std::string();
}

const char* kind_name(int k) {
    static const char* names[] = {"Interior", "Joint", "Edge", "Face", "Exterior", "Pboundary"};
    return k >= 0 && k <= 5 ? names[k] : "???";
}

// Whether a joint carries a contact condition.
bool jump_joint(const domain& d, int j) {
    if (j < 1 || j > d.joints.count) return false;
    return (d.joints[j].kind & 7) == joint_jump || d.jumpjoints.find(j) > 0;
}

bool jump_edge(const domain& d, int e) { return e >= 1 && e <= d.edges.count && (d.edges[e].flags & edge_jump); }

bool jump_face(const domain& d, int f) { return f >= 1 && f <= d.faces.count && d.faces[f].jump; }

// The script position of a joint, for the errors of the groupers.
const textloc& joint_place(const domain& d, int j) {
    static const textloc none{};
    return j >= 1 && j <= d.joints.count ? d.joints[j].aux : none;
}

// The regions of the cells around a node.
void node_regions(const compmesh& m, int n, lvector& out) {
    out.set_count(0);
    const lvector& cells = m.NODECELLS[n];
    for (int i = 1; i <= cells.count(); ++i) out.enlist(m.CELLREG[cells[i]]);
}

bool meet(const lvector& a, const lvector& b) {
    for (int i = 1; i <= a.count(); ++i)
        if (b.find(a[i])) return true;
    return false;
}

}  // namespace

// ---- boundary node lists ----

void compmesh2::order_bnodes(compmesh& m, int e, lvector& list) {
    QV_TRACE("compmesh2::order_bnodes");
    domain& d = *m.dom;
    if (e < 1 || e > d.edges.count) return;
    const edgerec& er = d.edges[e];
    if (!er.live()) return;
    const bool closed = er.joint1 == er.joint2;
    const int start = er.joint1 >= 1 && er.joint1 <= m.JOINTNODE.count() ? m.JOINTNODE[er.joint1] : 0;
    std::vector<std::pair<double, int>> key;
    key.reserve(std::size_t(list.count()));
    const dpoint3 j1 = d.joints[er.joint1].xyz();
    for (int i = 1; i <= list.count(); ++i) {
        int n = list[i];
        if (closed && n == start && key.size() && std::any_of(key.begin(), key.end(), [&](auto& k) {
                return k.second == n;
            }))
            continue;  // the closing joint node is appended once more below
        double s;
        // The joint nodes of the edge's own joints sit at its two ends,
        // whatever the distance measure gives at them.
        if (m.NODEKIND[n] == 1 && m.KINDEX[n] == er.joint1) s = -1e300;
        else if (m.NODEKIND[n] == 1 && m.KINDEX[n] == er.joint2) s = 1e300;
        else if (er.shape == shape_vline) {
            dpoint3 v = m.POS[n] - j1;
            s = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        } else if (er.shape == shape_line || er.is_arc() || er.shape == shape_cubic) {
            s = edges::get_dist(er, d.joints, dpoint{m.POS[n].x, m.POS[n].y});
        } else {
            dpoint3 v = m.POS[n] - j1;
            s = std::sqrt(v.x * v.x + v.y * v.y);
        }
        key.emplace_back(s, n);
    }
    std::stable_sort(key.begin(), key.end(), [](auto& a, auto& b) { return a.first < b.first; });
    list.set_count(0);
    for (auto& k : key) list.append(k.second);
    // A closed edge starts and ends at its one joint node.
    if (closed && start && list.count() >= 1 && list[1] == start && list[list.count()] != start) list.append(start);
}

void compmesh2::order_bnodes(compmesh& m, lvector2& lists) {
    int n = std::min(lists.count(), m.dom->edges.count);
    for (int e = 1; e <= n; ++e) order_bnodes(m, e, lists[e]);
}

void compmesh::build_blist(lvector2& edge_lists, lvector2& face_lists) {
    QV_TRACE("compmesh::build_blist");
    domain& d = *dom;
    edge_lists.Resize(d.edges.count);
    face_lists.Resize(d.faces.count);
    for (int e = 1; e <= edge_lists.count(); ++e) edge_lists[e].set_count(0);
    for (int f = 1; f <= face_lists.count(); ++f) face_lists[f].set_count(0);
    for (int n = 1; n <= NODES; ++n) {
        int k = KINDEX[n];
        switch (NODEKIND[n]) {
        case 1:
            if (k >= 1 && k <= d.joints.count) {
                const lvector& el = d.joints[k].edges;
                for (int i = 1; i <= el.count(); ++i) {
                    int e = std::abs(el[i]);
                    if (e >= 1 && e <= edge_lists.count()) edge_lists[e].append(n);
                }
            }
            break;
        case 2:
            if (k >= 1 && k <= edge_lists.count()) edge_lists[k].append(n);
            break;
        case 3:
            if (k >= 1 && k <= face_lists.count()) face_lists[k].append(n);
            break;
        default:
            break;
        }
    }
    for (int e = 1; e <= edge_lists.count(); ++e) {
        // A closed edge lists its joint node once here; ordering adds the close.
        compmesh2::order_bnodes(*this, e, edge_lists[e]);
    }
}

void compmesh::edge_blist(lvector2& edge_lists) {
    lvector2 faces;
    build_blist(edge_lists, faces);
}

void compmesh::copy_blist(int e, const compmesh& other, int e2) {
    QV_TRACE("compmesh::copy_blist");
    domain& d = *dom;
    const edgerec& er = d.edges[e];
    int r = std::max(er.side1, er.side2);
    tree* F = d.sheets.at(r);
    tree* G = d.sheetgrads.at(r);
    evalcontext* ctx = pde ? pde->eval_context() : nullptr;
    if (!keep_scale) {
        keep_scale = 1;
        resize_node_extras();
    }
    if (BLIST.count() < d.edges.count) BLIST.Resize(d.edges.count);
    lvector& out = BLIST[e];
    out.set_count(0);
    out.append(JOINTNODE[er.joint1]);
    const lvector& src = other.BLIST[e2];
    for (int i = 2; i <= src.count() - 1; ++i) {
        int s = src[i];
        int n = new_node(other.POS[s], 0);
        out.append(n);
        NODEKIND[n] = 2;
        KINDEX[n] = e;
        SCALE[n] = s <= other.SCALE.count() ? other.SCALE[s] : 0;
        // One Newton step onto this surface.
        if (F && G && ctx) {
            dpoint3& p = POS[n];
            double f = treeval::eval_at3(*ctx, F, p.x, p.y, p.z);
            double g[3] = {0, 0, 0};
            treeval::vector_at(*ctx, g, G, p.x, p.y, p.z);
            if (g[2] != 0 && std::isfinite(f / g[2])) p.z -= f / g[2];
        }
    }
    out.append(JOINTNODE[er.joint2]);
}

void compmesh::print_edge(FILE* f, int e, const lvector& list, const char* heading) const {
    std::fprintf(f, "\n%s Edge %d, %d Boundary Nodes\n", heading ? heading : "", e, list.count());
    for (int k = 1; k <= list.count(); ++k) {
        int n = list[k];
        std::fprintf(f, "%6d | %7d | ", k, n);
        if (n < 1 || n > NODES) {
            std::fprintf(f, "\n");
            continue;
        }
        std::fprintf(f, "%10s ", number(POS[n].x).c_str());
        if (space_dim > 1) std::fprintf(f, "%10s ", number(POS[n].y).c_str());
        if (space_dim > 2) std::fprintf(f, "%10s ", number(POS[n].z).c_str());
        int tag = 0;
        if (dom) {
            int k2 = KINDEX[n];
            if (NODEKIND[n] == 1) tag = k2 >= 1 && k2 <= dom->joints.count ? dom->joints[k2].bctag : 0;
            else tag = k2 >= 1 && k2 <= dom->edges.count ? dom->edges[k2].bctag : 0;
        }
        std::fprintf(f, " | %6s%4d | BCTAG%3d", kind_name(NODEKIND[n]), KINDEX[n], tag);
        if (keep_scale && n <= SCALE.count()) std::fprintf(f, " | Scale %g", SCALE[n]);
        std::fprintf(f, "\n");
    }
}

// ---- grouping ----

int compmesh::group(lvector& a, lvector& b, int r1, int r2, bool across) {
    if (across) {
        if (a.count() == 0 && b.count() == 0) {
            a.append(r1);
            b.append(r2);
            return 0;
        }
        if (a.find(r1)) return b.enlist(r2), 0;
        if (b.find(r1)) return a.enlist(r2), 0;
        if (a.find(r2)) return b.enlist(r1), 0;
        if (b.find(r2)) return a.enlist(r1), 0;
        return 1;
    }
    if (r1 < 1 || r2 < 1) return 0;
    if (a.count() == 0 && b.count() == 0) {
        a.append(r1);
        a.enlist(r2);
        return 0;
    }
    if (a.find(r1)) return a.enlist(r2), 0;
    if (b.find(r1)) return b.enlist(r2), 0;
    if (a.find(r2)) return a.enlist(r1), 0;
    if (b.find(r2)) return b.enlist(r1), 0;
    return 1;
}

namespace {

// Passes of the group rule over a list of entities until a pass places
// nothing new; `sides` gives (first region, second region, jump) of one.
template <class Sides>
void group_passes(lvector& a, lvector& b, const lvector& list, bool any_jump, Sides sides) {
    for (int pass = 0; pass < list.count() + 1; ++pass) {
        int before = a.count() + b.count();
        bool undecided = false;
        for (int i = 1; i <= list.count(); ++i) {
            auto [r1, r2, across] = sides(std::abs(list[i]));
            if (compmesh::group(a, b, r1, r2, across)) undecided = true;
        }
        if (!any_jump || !undecided || a.count() + b.count() == before) break;
    }
}

// The cells around n whose region is in b, and the cells of neither group
// placed by their neighbours around n.
void collect_group(compmesh& m, int n, lvector& group, lvector& cells, lvector& a, lvector& b) {
    for (int i = 1; i <= cells.count(); ++i) {
        int c = cells[i];
        int r = m.CELLREG[c];
        if (b.find(r)) {
            group.append(c);
            continue;
        }
        if (a.find(r)) continue;
        // A neighbour around n on the twin's side decides first, then one on the other side.
        bool twin_side = false, other_side = false;
        for (int k = 1; k <= m.cell_dim + 1; ++k) {
            int o = m.NABOR(c, k);
            if (o <= 0 || !cells.find(o)) continue;
            int ro = m.CELLREG[o];
            twin_side = twin_side || b.find(ro);
            other_side = other_side || a.find(ro);
        }
        if (twin_side) {
            group.append(c);
            b.enlist(r);
        } else if (other_side) {
            a.enlist(r);
        }
    }
    (void)n;
}

}  // namespace

void compmesh2::group_cells2(compmesh& m, int n, lvector& group, lvector& cells, lvector& a, lvector& b) {
    QV_TRACE("compmesh2::group_cells2");
    group.set_count(0);
    a.set_count(0);
    b.set_count(0);
    cells.set_count(0);
    const domain& d = *m.dom;
    m.get_nodecells(cells, n);
    if (m.NODEKIND[n] == 1) {
        int j = m.KINDEX[n];
        if (j < 1 || j > d.joints.count) return;
        const lvector& el = d.joints[j].edges;
        int jumps = 0;
        for (int i = 1; i <= el.count(); ++i) jumps += jump_edge(d, std::abs(el[i]));
        group_passes(a, b, el, jumps > 0, [&](int e) {
            const edgerec& er = d.edges[e];
            return std::tuple<int, int, bool>(er.side1, er.side2, (er.flags & edge_jump) != 0);
        });
        if (b.count() == 0) return;
        if (jumps > 2) {
            std::string s = fmt("%d-way CONTACT boundaries are not supported.", jumps);
            Thrower::parse_error(joint_place(d, j), s.c_str());
        }
        for (int i = 1; i <= a.count(); ++i)
            if (b.find(a[i])) {
                Thrower::parse_error(joint_place(d, j), jumps == 1
                                                            ? "Discontinuous CONTACT boundaries are not supported"
                                                            : "Unresolvable CONTACT boundary");
            }
        collect_group(m, n, group, cells, a, b);
    } else if (m.NODEKIND[n] == 2) {
        int e = m.KINDEX[n];
        if (!jump_edge(d, e)) return;
        int r = d.edges[e].side2;
        for (int i = 1; i <= cells.count(); ++i)
            if (m.CELLREG[cells[i]] == r) group.append(cells[i]);
    }
}

void compmesh3::group_cells3(compmesh& m, int n, lvector& group, lvector& cells, lvector& a, lvector& b) {
    QV_TRACE("compmesh3::group_cells3");
    group.set_count(0);
    a.set_count(0);
    b.set_count(0);
    cells.set_count(0);
    const domain& d = *m.dom;
    m.get_nodecells(cells, n);
    int kind = m.NODEKIND[n], k = m.KINDEX[n];
    if (kind == 3) {
        if (!jump_face(d, k)) return;
        int r = d.faces[k].region2;
        for (int i = 1; i <= cells.count(); ++i)
            if (m.CELLREG[cells[i]] == r) group.append(cells[i]);
        return;
    }
    if (kind != 1 && kind != 2) return;
    const lvector* fl = nullptr;
    if (kind == 1 && k >= 1 && k <= d.joints.count) fl = &d.joints[k].faces;
    if (kind == 2 && k >= 1 && k <= d.edges.count) fl = &d.edges[k].faces;
    if (!fl) return;
    int jumps = 0;
    for (int i = 1; i <= fl->count(); ++i) jumps += jump_face(d, std::abs((*fl)[i]));
    group_passes(a, b, *fl, jumps > 0, [&](int f) {
        const facerec& fr = d.faces[f];
        return std::tuple<int, int, bool>(fr.region1, fr.region2, fr.jump != 0);
    });
    if (b.count() == 0) return;
    // A region on both sides of the contact: no side can take the twin.  Left
    // alone the node would keep one copy for both sides without a word.
    for (int i = 1; i <= b.count(); ++i)
        if (a.find(b[i])) {
            const textloc& at = kind == 1 ? joint_place(d, k) : d.edges[k].carry;
            Thrower::parse_error(at, jumps == 1 ? "Discontinuous CONTACT boundaries are not supported"
                                                : "Unresolvable CONTACT boundary");
        }
    collect_group(m, n, group, cells, a, b);
}

// ---- splitting ----

void compmesh::split_jumps() {
    QV_TRACE("compmesh::split_jumps");
    if (!dom) return;
    const domain& d = *dom;
    int entities = 0;
    switch (cell_dim) {
    case 1:
        for (int j = 1; j <= d.joints.count; ++j) entities += jump_joint(d, j);
        break;
    case 2:
        for (int e = 1; e <= d.edges.count; ++e) entities += jump_edge(d, e);
        break;
    case 3:
        for (int f = 1; f <= d.faces.count; ++f) entities += jump_face(d, f);
        break;
    default:
        return;
    }
    if (entities == 0) return;
    // Twins are partners: the partner arrays must exist.
    if (!keep_image) {
        keep_image = 1;
        resize_node_extras();
    }
    lvector G, C, A, B, periodic_split;
    const int count = NODES;
    for (int n = 1; n <= count; ++n) {
        if (NODEKIND[n] == 0) continue;
        if (n % 256 == 0) test_interrupt();
        G.set_count(0);
        C.set_count(0);
        if (cell_dim == 1) {
            if (NODEKIND[n] != 1 || !jump_joint(d, KINDEX[n])) continue;
            const lvector& nc = NODECELLS[n];
            if (nc.count() >= 1) C.append(nc[1]);
            if (nc.count() >= 2) {
                G.append(nc[2]);
                C.append(nc[2]);
            }
        } else if (cell_dim == 2) {
            compmesh2::group_cells2(*this, n, G, C, A, B);
        } else {
            compmesh3::group_cells3(*this, n, G, C, A, B);
        }
        if (G.count() == 0) continue;
        dpoint3 p = POS[n];
        int t = new_node(p, 0);
        TWIN[n] = t;
        TWIN[t] = n;
        if (IMAGE[n] == 0) {
            IMAGE[n] = t;
            IMAGE[t] = n;
        } else {
            periodic_split.append(n);  // keeps its periodic image; tied below
        }
        NODEFLAGS[n] |= node_twin;
        NODEFLAGS[t] |= node_twin;
        NODEKIND[t] = NODEKIND[n];
        KINDEX[t] = KINDEX[n];
        if (keep_scale) SCALE[t] = SCALE[n];
        for (int k = 1; k <= ULIST.count(); ++k)
            if (dvector* v = ULIST[k]) (*v)[t] = (*v)[n];
        for (int i = 1; i <= G.count(); ++i) {
            int c = G[i];
            drop_nodecell(n, c);
            new_nodecell(t, c);
            replace_node(c, n, t);
            for (int k = 1; k <= cell_dim + 1; ++k) {
                int b = NABOR(c, k);
                if (b > 0 && C.find(b) && !G.find(b)) {
                    NABOR(c, k) = -b;
                    int j = nabor_index(b, c);
                    if (j > 0) NABOR(b, j) = -c;
                }
            }
        }
    }
    if (periodic_split.count()) repair_periodic_twins(periodic_split);
}

void compmesh::repair_periodic_twins(const lvector& list) {
    QV_TRACE("compmesh::repair_periodic_twins");
    lvector done, rn, rt, rp, rq;
    for (int i = 1; i <= list.count(); ++i) {
        int n = list[i];
        if (done.find(n)) continue;
        int p = IMAGE[n], t = TWIN[n];
        // A partner that does not point back is for the image check to report.
        if (p < 1 || p > IMAGE.count() || IMAGE[p] != n) continue;
        int q = TWIN[p];
        const textloc& where = NODEKIND[n] == 1 ? joint_place(*dom, KINDEX[n]) : joint_place(*dom, 0);
        const dpoint3& at = POS[n];
        if (q == 0) {
            std::string s = fmt("A CONTACT boundary meets a PERIODIC boundary on one side only\nat (%g,%g)", at.x,
                                at.y);
            Thrower::parse_error(where, s.c_str());
        }
        node_regions(*this, n, rn);
        node_regions(*this, t, rt);
        node_regions(*this, p, rp);
        node_regions(*this, q, rq);
        bool straight = meet(rn, rp) && meet(rt, rq);
        bool crossed = meet(rn, rq) && meet(rt, rp);
        if (straight == crossed) {
            std::string s = fmt(
                "Cannot match the sides of a CONTACT boundary across a PERIODIC boundary\nat (%g,%g)", at.x, at.y);
            Thrower::parse_error(where, s.c_str());
        }
        if (crossed) std::swap(p, q);
        IMAGE[n] = p;
        IMAGE[p] = n;
        IMAGE[t] = q;
        IMAGE[q] = t;
        done.append(n);
        done.append(p);
        done.append(t);
        done.append(q);
    }
}
