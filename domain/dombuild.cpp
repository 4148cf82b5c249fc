// The domain analysis and the one- and two-dimensional builds: the reader
// leaves the domain as the user drew it; these pipelines split edges at the
// joints lying on them and at their crossings, merge duplicate edges (and
// their conditions), find the regions on either side of every edge, drop the
// edges that bound nothing, merge the conditions of edges into their joints,
// complete the joints' region lists, check the fixed and history points, and
// run the jump and periodic mappings.
//
// The crossing search keeps a uniform grid of the edge boxes, so each edge is
// tested only against the later edges whose boxes meet its own; it finds the
// same crossings in the same order as the scan over every later edge, so the
// final numbering of the edges is the same.
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "domain/edgegrid.h"
#include "expr/analysis/formulas.h"
#include "expr/records/problembase.h"
#include "expr/eval/evalat.h"

namespace {

// Coordinates the geometry accepts are smaller than this: distances, areas and the
// squared areas and volumes of a mesh within it stay finite.
constexpr double coordinate_limit = 1e50;

// Refuses, at its script position, a point with a coordinate that is not a
// number or not below the coordinate limit.
void check_coordinates(const jointvec& joints) {
    for (int j = 1; j <= joints.count; ++j) {
        const jointrec& J = joints[j];
        if (std::abs(J.x) < coordinate_limit && std::abs(J.y) < coordinate_limit &&
            std::abs(J.z) < coordinate_limit)
            continue;
        Thrower::parse_error(J.aux, "Coordinate out of range: the size of a coordinate must be below 1e50");
    }
}

const char* const conflict_message =
    "Boundary Condition Conflict!\nMore than one definition of the BC\nfor a variable at a point or on a boundary.";

bool boxes_meet(const dbox3& a, const dbox3& b, double tol) {
    return a.min.x <= b.max.x + tol && b.min.x <= a.max.x + tol && a.min.y <= b.max.y + tol &&
           b.min.y <= a.max.y + tol;
}

double larger_radius(const edgerec& e) { return std::max(std::abs(e.arc.a), std::abs(e.arc.b)); }

// The per-variable list of a tag, at least n slots (zeros beyond the tag's own).
void tag_list(const bcs& store, int tag, int n, nvector& out) {
    int m = n;
    if (tag >= 1 && tag <= store.tags.count()) m = std::max(m, store.tags[tag].count());
    out.resize(m);
    out.fill(0);
    if (tag >= 1 && tag <= store.tags.count())
        for (int v = 1; v <= store.tags[tag].count(); ++v) out[v] = store.tags[tag][v];
}

// Merges by precedence into `list` the conditions of the records numbered
// (signed: the sign is ignored) in `ids`; numbers out of range are passed over.
template <class Records>
void absorb_tags(bcs& store, const lvector& ids, Records& records, nvector& list, nvector& other) {
    for (int k = 1; k <= ids.count(); ++k) {
        int i = std::abs(ids[k]);
        if (i < 1 || i > records.count) continue;
        tag_list(store, records[i].bctag, list.count(), other);
        store.merge_bclist(list, other);
    }
}

}  // namespace

bcs* domain::store() const { return problem && problem->forms ? &problem->forms->bcs : nullptr; }

// ---- splitting ----

int domain::split_edge(int e, int j) {
    QV_TRACE("domain::split_edge");
    int n = edges.split(e, joints, j, bounds);
    ::edges::bound_edge(edges[e], joints, bounds);
    edgerec& whole = edges[e];
    edgerec& part = edges[n];
    part.bctag = whole.bctag;
    for (int l = 1; l <= loops.count; ++l) {
        lvector& le = loops[l].edges;
        for (int k = le.count(); k >= 1; --k) {
            if (le[k] == e)
                le.insert(k, n);
            else if (le[k] == -e)
                le.insert(k + 1, -n);
        }
    }
    if (int p = whole.periodic; p > 0) {
        part.periodic = p;
        if (p <= periodics.count) periodics[p].ToEdge.append(n);
        jointrec& J = joints[j];
        if (J.periodic == 0)
            J.periodic = p;
        else if (J.periodic != p)
            Thrower::internal_error("Intersecting Periodic Boundaries");
    }
    return n;
}

void domain::split_edges() {
    QV_TRACE("domain::split_edges");
    for (int i = 1; i <= edges.count; ++i) ::edges::bound_edge(edges[i], joints, bounds);
    edge_grid grid;
    std::vector<int> cand;
    const double tol = 0.001;
    // Every split shortens an edge; a runaway count means broken tolerances.
    // Two curves cross at most twice and a joint lies on an edge once, so a
    // sound drawing splits fewer times than this; a curve that touches a line
    // (nearly tangent) would otherwise be cut into ever shorter pieces.
    const long start = long(edges.count) + long(joints.count);
    const long limit = 1000L + start * start;
    long made = 0;
    auto count_split = [&](int e) {
        if (++made > limit)
            Thrower::parse_error(edges[e].carry, "Boundary paths cannot be split at their crossings:\n"
                                 "points of the domain lie closer than its merge tolerance", "\nClick 'Domain'");
    };
    // The region each boundary loop bounds (0: a feature path or no region).
    std::vector<int> loop_region(std::size_t(loops.count) + 1, 0);
    for (int r = 1; r <= regions.count; ++r)
        for (int k = 1; k <= regions[r].loops.count(); ++k) {
            int l = regions[r].loops[k];
            if (l >= 1 && l <= loops.count && !loop_region[std::size_t(l)]) loop_region[std::size_t(l)] = r;
        }
    // A region's boundary path that crosses itself (a bow-tie) encloses no
    // single area: meshing it would make lobes the user never drew.
    auto refuse_self_crossing = [&](const edgerec& E, const edgerec& F, dpoint x) {
        for (int a = 1; a <= E.bloops.count(); ++a) {
            int l = E.bloops[a];
            if (l < 1 || l > loops.count || !loop_region[std::size_t(l)] || F.bloops.find(l) <= 0) continue;
            const regionrec& R = regions[loop_region[std::size_t(l)]];
            std::string name = R.name.length ? std::string("'") + R.name.c_str() + "'" : std::to_string(R.number);
            char text[512];
            std::snprintf(text, sizeof text, "The boundary of %s %s crosses itself at (%g,%g)\n"
                          "Draw each part as a REGION of its own",
                          R.kind == excludereg ? "EXCLUDE" : "REGION", name.c_str(), x.x, x.y);
            Thrower::parse_error(F.carry, text, "\nClick 'Domain'");
        }
    };
    for (int pass = 1;; ++pass) {
        // Joints made at crossings rarely lie on further edges: a few passes settle a sound drawing.
        if (pass > 64 && edges.count > 0) made = limit, count_split(1);
        grid.build(edges, bounds);
        int splits = 0;
        // Joints lying on edges.
        for (int j = 1; j <= joints.count; ++j) {
            const jointrec& J = joints[j];
            double lx = std::max(bounds.lock.x, bounds.fuzz), ly = std::max(bounds.lock.y, bounds.fuzz);
            grid.query(J.x - lx, J.x + lx, J.y - ly, J.y + ly, 0, cand);
            for (int e : cand) {
                const edgerec& E = edges[e];
                if (E.joint1 == j || E.joint2 == j) continue;
                const dbox3& bx = E.box;
                if (J.x < bx.min.x - lx || J.x > bx.max.x + lx || J.y < bx.min.y - ly || J.y > bx.max.y + ly) continue;
                dpoint q;
                ::edges::edge_distance(E, joints, J.xy(), q, bounds.fuzz);
                if (!joints[j].near(dpoint3{q.x, q.y, joints[j].z}, bounds.lock)) continue;
                if (norm(q - joints[E.joint1].xy()) <= bounds.gridlock) continue;
                if (norm(q - joints[E.joint2].xy()) <= bounds.gridlock) continue;
                count_split(e);
                int n = split_edge(e, j);
                grid.insert(n, edges[n].box);
                ++splits;
            }
        }
        // Edge crossings.  Edges before i crossed nothing later when they were
        // scanned, and the pieces of a split edge lie on it, so the scan goes
        // on from the same edge after a crossing.
        int i = 1;
        while (i <= edges.count) {
            if (host) host->progress("Edge Crosses", i, edges.count);
            const edgerec& E = edges[i];
            if (E.shape == shape_cubic) {
                ++i;
                continue;
            }
            double w = tol * std::max(E.length, bounds.fuzz) + bounds.fuzz;
            grid.query(E.box.min.x - w, E.box.max.x + w, E.box.min.y - w, E.box.max.y + w, i, cand);
            bool crossed = false;
            for (int f : cand) {
                const edgerec& F = edges[f];
                if (F.shape == shape_cubic) continue;
                if ((E.joint1 == F.joint1 && E.joint2 == F.joint2) || (E.joint1 == F.joint2 && E.joint2 == F.joint1))
                    continue;
                if (!boxes_meet(E.box, F.box, w)) continue;
                int hits = 0;
                if (E.shape == shape_line) {
                    hits = ::edges::cross_edge(F, edges.crossings, joints, joints[E.joint1].xy(), joints[E.joint2].xy(), tol);
                } else if (F.shape == shape_line) {
                    hits = ::edges::cross_edge(E, edges.crossings, joints, joints[F.joint1].xy(), joints[F.joint2].xy(), tol);
                } else if (E.is_arc() && F.is_arc()) {
                    double gap = std::hypot(E.arc.cx - F.arc.cx, E.arc.cy - F.arc.cy);
                    if (gap > larger_radius(E) + larger_radius(F)) continue;
                    hits = edges.seek_crossing(edges.crossings, i, f, joints, tol);
                }
                if (hits <= 0) continue;
                dpoint x = edges.crossings[1];
                count_split(f);
                int j = joints.joint_at2(x.x, x.y, bounds);
                if (j != F.joint1 && j != F.joint2 && j != E.joint1 && j != E.joint2) refuse_self_crossing(E, F, x);
                bool split = false;
                if (j != F.joint1 && j != F.joint2) {
                    joints[j].aux = joints[F.joint1].aux;
                    int n = split_edge(f, j);
                    grid.insert(n, edges[n].box);
                    split = true;
                }
                const edgerec& E2 = edges[i];
                if (j != E2.joint1 && j != E2.joint2) {
                    int n = split_edge(i, j);
                    grid.insert(n, edges[n].box);
                    split = true;
                }
                // A crossing that merges into joints both edges already end at
                // changes nothing: looking at it again would never end.
                if (!split) continue;
                crossed = true;
                break;
            }
            if (!crossed) ++i;
            if (host) host->poll();
        }
        if (splits == 0) break;
    }
}

// ---- merging and removal ----

void domain::replace_edge(int a, int b) {
    QV_TRACE("domain::replace_edge");
    int ia = std::abs(a), ib = std::abs(b);
    if (ia < 1 || ia > edges.count || ib < 1 || ib > edges.count || ia == ib) Thrower::internal_error("INVALID EDGE ENTRY");
    edgerec& A = edges[ia];
    edgerec& B = edges[ib];
    B.base.enlist_all(A.base);
    B.bloops.enlist_all(A.bloops);
    if (A.bctag > 0 && B.bctag == 0) {
        B.bctag = A.bctag;
    } else if (A.bctag > 0 && B.bctag > 0 && A.bctag != B.bctag) {
        if (bcs* s = store()) {
            nvector into, from;
            tag_list(*s, B.bctag, nvars, into);
            tag_list(*s, A.bctag, nvars, from);
            if (s->merge_bclist(into, from) > 0) {
                if (FILE* f = current_context()->log_stream)
                    std::fprintf(f, "BC Conflict Edges (%d,%d) bctag %d::%d  Locator=(%p,%d,%d)\n", b, a, B.bctag,
                                 A.bctag, static_cast<void*>(A.carry.file), A.carry.line, A.carry.column);
                Thrower::parse_error(A.carry, conflict_message);
            }
            B.bctag = s->new_tag(into);
        }
    }
    for (int k = 1; k <= A.spaces.count(); ++k)
        if (A.spaces[k] && !B.spaces.find(A.spaces[k])) B.spaces.append(A.spaces[k]);
    B.periodic = std::max(A.periodic, B.periodic);
    lvector into;
    into.resize(edges.count);
    for (int i = 1; i <= edges.count; ++i) into[i] = i;
    into[ia] = a > 0 ? b : -b;
    compact_edges(into);
}

void domain::merge_edges() {
    QV_TRACE("domain::merge_edges");
    // The edges by their pair of joints, lower first, then by number: the
    // candidates of edge i are the later entries of its pair, in the order of
    // the plain scan.
    std::vector<std::array<int, 3>> pairs;
    for (int e = 1; e <= edges.count; ++e)
        pairs.push_back({std::min(edges[e].joint1, edges[e].joint2), std::max(edges[e].joint1, edges[e].joint2), e});
    std::sort(pairs.begin(), pairs.end());
    int i = 1;
    while (i < edges.count) {
        const edgerec& E = edges[i];
        const int lo = std::min(E.joint1, E.joint2), hi = std::max(E.joint1, E.joint2);
        int match = 0;
        for (auto at = std::lower_bound(pairs.begin(), pairs.end(), std::array<int, 3>{lo, hi, i + 1});
             at != pairs.end() && (*at)[0] == lo && (*at)[1] == hi && !match; ++at) {
            const int j = (*at)[2];
            const edgerec& F = edges[j];
            bool same = E.joint1 == F.joint1 && E.joint2 == F.joint2;
            bool ok = false;
            if (E.shape == shape_line || E.shape == shape_cubic) {
                ok = F.shape == E.shape;
            } else if (E.is_arc()) {
                ok = F.is_arc() && std::abs(E.arc.cx - F.arc.cx) < bounds.fuzz && std::abs(E.arc.cy - F.arc.cy) < bounds.fuzz;
            }
            if (ok) match = same ? j : -j;
        }
        if (match) {
            int j = std::abs(match);
            replace_edge(j, match > 0 ? i : -i);
            // Edge j is gone and the later edges moved down by one, which keeps the list's order.
            std::erase_if(pairs, [j](const std::array<int, 3>& p) { return p[2] == j; });
            for (auto& p : pairs)
                if (p[2] > j) --p[2];
        } else {
            ++i;
        }
    }
}

void domain::delete_edge(int e) {
    QV_TRACE("domain::delete_edge");
    int a = std::abs(e);
    if (a < 1 || a > edges.count) Thrower::internal_error("INVALID EDGE ENTRY");
    lvector into;
    into.resize(edges.count);
    for (int i = 1; i <= edges.count; ++i) into[i] = i;
    into[a] = 0;
    compact_edges(into);
}

void domain::delete_edges() {
    QV_TRACE("domain::delete_edges");
    lvector into;
    into.resize(edges.count);
    bool any = false;
    for (int i = 1; i <= edges.count; ++i) {
        const edgerec& E = edges[i];
        bool tiny = norm(joints[E.joint1].xy() - joints[E.joint2].xy()) <= bounds.fuzz;
        into[i] = tiny ? 0 : i;
        any = any || tiny;
    }
    if (any) compact_edges(into);
}

// ---- sides, conditions, joints ----

void domain::tag_edges() {
    QV_TRACE("domain::tag_edges");
    // The sides are found with the edges fixed: the strips hold for the pass.
    ray_scope rays(*this);
    edge_grid grid;
    grid.build(edges, bounds);
    std::vector<int> cand;
    for (int i = 1; i <= edges.count; ++i) {
        edgerec& E = edges[i];
        E.flags |= edge_live;
        E.regions.set_count(0);
        double L = E.length;
        dpoint A = ::edges::move_dist(E, joints, 0.4971 * L);
        double d = L;
        grid.query(A.x - L, A.x + L, A.y - L, A.y + L, 0, cand);
        for (int f : cand) {
            if (f == i) continue;
            const dbox3& bx = edges[f].box;
            if (A.x < bx.min.x - d || A.x > bx.max.x + d || A.y < bx.min.y - d || A.y > bx.max.y + d) continue;
            dpoint q;
            double g = ::edges::edge_distance(edges[f], joints, A, q, bounds.fuzz);
            if (g < d) d = g;
        }
        d *= 0.03801;
        dpoint B = ::edges::move_dist(E, joints, 0.4971 * L + d);
        double dx = B.x - A.x, dy = B.y - A.y;
        E.side1 = find_region(dpoint{B.x - dy, B.y + dx});
        E.side2 = find_region(dpoint{B.x + dy, B.y - dx});
        if (E.side1 > 0) E.regions.append(E.side1);
        if (E.side2 > 0) E.regions.append(E.side2);
        if (E.side1 == 0 && E.side2 == 0) {
            E.flags &= ~std::uint32_t(edge_live);
        } else if (E.side1 == E.side2) {
            if (ghost_boundaries) E.flags |= edge_feature;
            if (!(E.flags & edge_feature)) E.flags &= ~std::uint32_t(edge_live);
        }
    }
    for (int r = 1; r <= regions.count; ++r) {
        const regionrec& R = regions[r];
        for (int l = 1; l <= R.loops.count(); ++l) {
            int lp = R.loops[l];
            if (lp < 1 || lp > loops.count) continue;
            const lvector& le = loops[lp].edges;
            for (int k = 1; k <= le.count(); ++k) {
                int e = std::abs(le[k]);
                if (e < 1 || e > edges.count) continue;
                edgerec& E = edges[e];
                if (!(E.flags & edge_feature) && E.side1 == E.side2 && E.side1 != r) E.flags &= ~std::uint32_t(edge_live);
            }
        }
    }
}

void domain::edge_bcs() {
    QV_TRACE("domain::edge_bcs");
    bcs* s = store();
    if (!s) return;
    nvector list, other;
    for (int i = 1; i <= edges.count; ++i) {
        edgerec* E = edges.items[i];
        if (!E) Thrower::internal_error("INVALID EDGE ENTRY");
        tag_list(*s, E->bctag, nvars, list);
        absorb_tags(*s, E->faces, faces, list, other);
        E->bctag = s->new_tag(list);
    }
}

void domain::joint_bcs() {
    QV_TRACE("domain::joint_bcs");
    bcs* s = store();
    if (!s) return;
    nvector list, other;
    for (int j = 1; j <= joints.count; ++j) {
        jointrec* J = joints.items[j];
        if (!J) Thrower::internal_error("INVALID JOINT ENTRY");
        tag_list(*s, J->bctag, nvars, list);
        absorb_tags(*s, J->edges, edges, list, other);
        absorb_tags(*s, J->faces, faces, list, other);
        J->bctag = s->new_tag(list);
    }
}

void domain::find_reglist() {
    QV_TRACE("domain::find_reglist");
    for (int j = 1; j <= joints.count; ++j) {
        jointrec& J = joints[j];
        for (int k = 1; k <= J.edges.count(); ++k) {
            int e = std::abs(J.edges[k]);
            if (e < 1 || e > edges.count) continue;
            const lvector& rl = edges[e].regions;
            for (int m = 1; m <= rl.count(); ++m)
                if (rl[m] > 0) J.regions.enlist(rl[m]);
        }
        if ((J.kind & 7) == joint_fixed)
            if (int r = find_region(J.xy()); r > 0) J.regions.enlist(r);
    }
}

void domain::check_fixpoints() {
    QV_TRACE("domain::check_fixpoints");
    for (int j = 1; j <= joints.count; ++j) joints[j].live = 0;
    for (int i = 1; i <= edges.count; ++i) {
        const edgerec& E = edges[i];
        if (!E.live()) continue;
        if (E.joint1 >= 1 && E.joint1 <= joints.count) joints[E.joint1].live = 1;
        if (E.joint2 >= 1 && E.joint2 <= joints.count) joints[E.joint2].live = 1;
    }
    for (int j = 1; j <= joints.count; ++j) {
        jointrec& J = joints[j];
        if ((J.kind & 7) != joint_fixed) continue;
        if (find_region(J.xy()) > 0)
            J.live = 1;
        else
            Thrower::parse_error(J.aux, "Fixed Point is Outside Domain!", "\nClick 'Domain'");
    }
}

void domain::check_history_points() {
    QV_TRACE("domain::check_history_points");
    if (!host) return;
    std::vector<std::pair<tree*, textloc>> points;
    host->history_points(points);
    for (const auto& [t, where] : points) {
        if (!t) continue;
        double xyz[3] = {0, 0, 0};
        treeval::eval_point(context(), xyz, t, dimension ? dimension : 2);
        const dpoint p{xyz[0], xyz[1]};
        if (find_region(p) > 0 || find_region(dpoint{p.x, p.y + bounds.fuzz}) > 0 ||
            find_region(dpoint{p.x, p.y - bounds.fuzz}) > 0)
            continue;
        double best = 1e300;
        for (int i = 1; i <= edges.count; ++i) {
            dpoint q;
            best = std::min(best, ::edges::edge_distance(edges[i], joints, p, q, bounds.fuzz));
        }
        if (best <= 0.01 * bounds.gridrange) continue;
        char text[96];
        std::snprintf(text, sizeof text, "\n(%g,%g)", p.x, p.y);
        std::string extra = std::string(text) + "\nClick 'Domain'";
        Thrower::parse_error(where, "History point is outside domain.", extra.c_str());
    }
}

void domain::build_activity() {
    QV_TRACE("domain::build_activity");
    int R = regions.count;
    activity.Create(nvars);
    for (int v = 1; v <= nvars; ++v) {
        activity[v].resize(R);
        for (int r = 1; r <= R; ++r) {
            const bvector& x = regions[r].extras;
            activity[v][r] = v <= x.count() ? x[v] : 1;
        }
    }
}

// ---- areas ----

double domain::loop_area(int l) const {
    if (l < 1 || l > loops.count) return 0;
    const lvector& le = loops[l].edges;
    double sum = 0;
    for (int k = 1; k <= le.count(); ++k) {
        int e = std::abs(le[k]);
        if (e < 1 || e > edges.count) continue;
        const edgerec& E = edges[e];
        if (E.is_arc()) {
            // Exactly: the centre's part plus a b times the sweep, along the travel.
            const jointrec& a = joints[le[k] > 0 ? E.joint1 : E.joint2];
            const jointrec& b = joints[le[k] > 0 ? E.joint2 : E.joint1];
            double sweep = le[k] > 0 ? E.arc.dang : -E.arc.dang;
            sum += E.arc.cx * (b.y - a.y) - E.arc.cy * (b.x - a.x) + E.arc.a * E.arc.b * sweep;
            continue;
        }
        int n = E.shape == shape_line ? 1 : 2048;
        dpoint prev = ::edges::move_dist(E, joints, le[k] > 0 ? 0 : E.length);
        for (int i = 1; i <= n; ++i) {
            double t = double(i) / n;
            dpoint q = ::edges::move_dist(E, joints, (le[k] > 0 ? t : 1 - t) * E.length);
            sum += prev.x * q.y - q.x * prev.y;
            prev = q;
        }
    }
    return 0.5 * sum;
}

double domain::region_area(int r) const {
    if (r < 1 || r > regions.count) return 0;
    // A region's loops follow the even-odd rule of its point test: a loop
    // inside an odd number of the region's other loops bounds a hole and
    // subtracts, whichever way either loop runs.
    const lvector& rl = regions[r].loops;
    std::vector<std::uint8_t> flags(std::size_t(joints.count) + 1, 0);
    auto loop_point = [&](int l, dpoint& p) {
        if (l < 1 || l > loops.count || loops[l].edges.count() == 0) return false;
        int e = std::abs(loops[l].edges[1]);
        if (e < 1 || e > edges.count) return false;
        p = ::edges::move_dist(edges[e], joints, 0.5 * edges[e].length);
        return true;
    };
    // 1 when p lies inside loop l by the ray vote (on its boundary counts as outside).
    auto in_loop = [&](dpoint p, int l) {
        if (l < 1 || l > loops.count) return false;
        const lvector& le = loops[l].edges;
        int total = 0;
        bool on = false;
        for (int k = 1; k <= le.count() && !on; ++k) {
            int e = std::abs(le[k]);
            if (e < 1 || e > edges.count) continue;
            int v = ::edges::cross_yline(edges[e], joints, p, flags.data());
            if (v == 0) on = true;
            if (v > 0) ++total;
        }
        std::fill(flags.begin(), flags.end(), 0);
        return !on && total % 2 == 1;
    };
    double a = 0;
    for (int k = 1; k <= rl.count(); ++k) {
        int depth = 0;
        dpoint p;
        if (rl.count() > 1 && loop_point(rl[k], p))
            for (int j = 1; j <= rl.count(); ++j)
                if (j != k && rl[j] != rl[k] && in_loop(p, rl[j])) ++depth;
        double la = std::abs(loop_area(rl[k]));
        a += depth % 2 ? -la : la;
    }
    for (int x = 1; x <= regions.count; ++x) {
        if (x == r || regions[x].kind != excludereg || regions[x].loops.count() == 0) continue;
        int l = regions[x].loops[1];
        if (l < 1 || l > loops.count || loops[l].edges.count() == 0) continue;
        int e = std::abs(loops[l].edges[1]);
        if (e < 1 || e > edges.count) continue;
        const edgerec& E = edges[e];
        dpoint mid = ::edges::move_dist(E, joints, 0.5 * E.length);
        // An exclusion whose boundary lies inside r cuts its area.
        bool inside = test_region(mid, r) > 0;
        if (inside)
            for (int k = 1; k <= regions[x].loops.count(); ++k) a -= std::abs(loop_area(regions[x].loops[k]));
    }
    return a;
}

// ---- the pipelines ----

void domain::domain_analysis2() {
    QV_TRACE("domain::domain_analysis2");
    check_coordinates(joints);
    excludes.set_count(0);
    for (int r = 1; r <= regions.count; ++r)
        if (regions[r].kind == excludereg) excludes.append(r);
    get_transforms(2);
    if (induction > 0) split_edges();
    merge_edges();
    edges.joinings(joints);
    bound_regions();
    tag_edges();
    joint_bcs();
    if (problem && problem->forms) {
        if (activity.count() < nvars) build_activity();
        sort_materials(*problem->forms, activity);
    }
    find_reglist();
    check_fixpoints();
}

void domain::build_2d_domain() {
    QV_TRACE("domain::build_2d_domain");
    if (dimension == 0) dimension = 2;
    domain_analysis2();
    map_jumps2();
    if (host) host->review(*this);
    check_history_points();
    periodic_edges();
    build_activity();
    if (host) host->status_domain(*this, "Domain");
}

void domain::build_1d_domain() {
    QV_TRACE("domain::build_1d_domain");
    check_coordinates(joints);
    if (dimension == 0) dimension = 1;
    split_edges();
    merge_edges();
    for (int i = 1; i <= edges.count; ++i) edges[i].flags |= edge_live;
    for (int r = 1; r <= regions.count; ++r) {
        const regionrec& R = regions[r];
        if (R.kind != includereg) continue;
        for (int l = 1; l <= R.loops.count(); ++l) {
            int lp = R.loops[l];
            if (lp < 1 || lp > loops.count) continue;
            const lvector& le = loops[lp].edges;
            for (int k = 1; k <= le.count(); ++k) {
                int e = std::abs(le[k]);
                if (e < 1 || e > edges.count) continue;
                edgerec& E = edges[e];
                E.regions.enlist(r);
                E.side1 = E.side2 = r;
            }
        }
    }
    for (int j = 1; j <= joints.count; ++j) joints[j].edges.set_count(0);
    for (int i = 1; i <= edges.count; ++i) {
        const edgerec& E = edges[i];
        for (int j : {E.joint1, E.joint2}) {
            if (j < 1 || j > joints.count) continue;
            joints[j].edges.enlist(i);
            for (int m = 1; m <= E.regions.count(); ++m) joints[j].regions.enlist(E.regions[m]);
        }
    }
    build_activity();
    // The regions' materials, as in two dimensions (the mesh's cells take them).
    if (problem && problem->forms) sort_materials(*problem->forms, activity);
    map_jumps1();
    get_transforms(1);
    periodic_points();
    if (host) host->status_domain(*this, "Domain");
}
