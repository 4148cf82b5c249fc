// The three-dimensional front's driver: the growth cycles (the taco picker
// and linkup), the forced links, the stages of growfront3 with their last
// resorts and the fixed-point pass, the relaxation and repairs of a filled
// region, and the entry that fills a closed shell.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "base/runtime/clocks.h"
#include "base/runtime/rtcontext.h"
#include "domain/domain.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "mesh/repair3d/repair3.h"

namespace {

constexpr double pi = 3.14159265358979323846;

}  // namespace

// ---- the growth cycles ----

namespace {

bool parked_before(double ka, int ia, double kb, int ib) { return ka < kb || (ka == kb && ia < ib); }

}  // namespace

void nodefront3::push_taco(double key, int id, std::uint32_t stamp) {
    if (key <= park_key_) {
        taco_heap_.push_back({key, id, stamp});
        if (!building_) std::push_heap(taco_heap_.begin(), taco_heap_.end(), heap_less{});
    } else if (building_) {
        parked_.push_back({key, id, stamp, clock_});
    } else {
        late_.push_back({key, id, stamp, clock_});
        std::push_heap(late_.begin(), late_.end(), [](const parked_taco& a, const parked_taco& b) {
            return parked_before(b.key, b.id, a.key, a.id);
        });
    }
}

// The next taco in (key, index) order: every taco that may link comes
// before every parked one, so the order is that of one heap of them all.
bool nodefront3::next_taco(heap_item& it, bool& parked, std::uint64_t& clock) {
    if (!taco_heap_.empty()) {
        std::pop_heap(taco_heap_.begin(), taco_heap_.end(), heap_less{});
        it = taco_heap_.back();
        taco_heap_.pop_back();
        parked = false;
        return true;
    }
    const bool have_sorted = parked_next_ < parked_.size(), have_late = !late_.empty();
    if (!have_sorted && !have_late) return false;
    parked = true;
    if (have_sorted &&
        (!have_late || parked_before(parked_[parked_next_].key, parked_[parked_next_].id, late_[0].key, late_[0].id))) {
        const parked_taco& p = parked_[parked_next_++];
        it = {p.key, p.id, p.stamp};
        clock = p.clock;
        return true;
    }
    std::pop_heap(late_.begin(), late_.end(), [](const parked_taco& a, const parked_taco& b) {
        return parked_before(b.key, b.id, a.key, a.id);
    });
    const parked_taco p = late_.back();
    late_.pop_back();
    it = {p.key, p.id, p.stamp};
    clock = p.clock;
    return true;
}

int nodefront3::linkup() {
    QV_TRACE("nodefront3::linkup");
    int total = 0;
    passes = 0;
    auto tick = [&]() {
        if ((passes++ & 255) == 0 && host_) {
            report_progress();
            host_->report_counts(target_->NODES, target_->NCELLS);
            host_->test_interrupt();
        }
    };
    FILE* const log = host_ && host_->debug_grid3() ? current_context()->log_stream : nullptr;
    // Bounded: every link makes a cell of at least a share of the local
    // spacing's volume, and the cells may not outnumber the limit.
    for (int cycle = 0; cycle < 100000 && live_faces_ > 0 && tets_ < cell_limit; ++cycle) {
        int links = 0, links_tested = 0, tried = 0;
        std::uint32_t clock = cpu_msec(0);
        if (compact && 2 * live_vertices() < int(V_.size()) - 1) {
            std::vector<int> vertex_map, face_map;
            compress(vertex_map, face_map);
        }
        if (log) check_boxes();
        taco_heap_.clear();
        parked_.clear();
        late_.clear();
        parked_next_ = 0;
        // A parked key is above the limit by more than its rounding: its
        // taco is never linked while its angle stands.
        park_key_ = taco_limit + 2e-9;
        building_ = true;
        for (size_t f = 1; f < F_.size(); ++f) push_tacos(int(f));
        building_ = false;
        std::make_heap(taco_heap_.begin(), taco_heap_.end(), heap_less{});
        std::sort(parked_.begin(), parked_.end(),
                  [](const parked_taco& a, const parked_taco& b) { return parked_before(a.key, a.id, b.key, b.id); });
        if (log) {
            std::fprintf(log, "BUILD_TACOS TIME %d MS\n", int(cpu_msec(clock)));
            clock = cpu_msec(0);
        }
        heap_item it{};
        bool parked = false;
        std::uint64_t keyed = 0;
        while (tets_ < cell_limit && next_taco(it, parked, keyed)) {
            const int f = it.id / 4, s = it.id % 4;
            if (!F_[size_t(f)].alive || F_[size_t(f)].stamp != it.stamp) continue;
            // A parked taco whose edge saw no change keeps its angle.
            const face& F = F_[size_t(f)];
            const int eb = F.v[s % 3], ec = F.v[(s + 1) % 3];
            auto seen_at = [&](int v) { return size_t(v) < touched_.size() ? touched_[size_t(v)] : 0; };
            if (parked && seen_at(eb) <= keyed && seen_at(ec) <= keyed) {
                ++links_tested;
                tick();
                continue;
            }
            int g = 0;
            const double a = taco_angle(f, s, g);
            if (pick_key(a) != it.key) {
                if (a < 2.4) push_taco(pick_key(a), it.id, F_[size_t(f)].stamp);
                continue;
            }
            ++links_tested;
            if (a < taco_limit) {
                ++tried;
                if (link_taco(f, s, false)) ++links;
            }
            tick();
        }
        if (log) {
            std::fprintf(log, "TESTED %d  TRIED %d LINKED %d\n", links_tested, tried, links);
            std::fprintf(log, "LINK_TACO TIME = %d MS\n", int(cpu_msec(clock)));
            clock = cpu_msec(0);
        }
        vertex_heap_.clear();
        nactive = 0;
        for (size_t n = 1; n < V_.size(); ++n) {
            vertex& v = V_[n];
            v.active = 0;
            if (!v.alive || v.faces.empty()) continue;
            ++nactive;
            if (vertex_data(int(n))) {
                V_[n].active = 1;
                push_vertex(int(n));
            }
        }
        if (log) {
            std::fprintf(log, "BUILD VERTEX DATA NACTIVE=%d OF %d  TIME = %d MS\n", nactive, int(V_.size()) - 1,
                         int(cpu_msec(clock)));
            clock = cpu_msec(0);
        }
        while (!vertex_heap_.empty() && tets_ < cell_limit) {
            std::pop_heap(vertex_heap_.begin(), vertex_heap_.end(), heap_less{});
            const heap_item top = vertex_heap_.back();
            vertex_heap_.pop_back();
            vertex& v = V_[size_t(top.id)];
            if (!v.active || !v.alive || v.stamp != top.stamp) continue;
            v.active = 0;
            if (advance(top.id)) ++links;
            tick();
        }
        if (log) std::fprintf(log, "ADVANCE TIME = %d MS\n", int(cpu_msec(clock)));
        total += links;
        if (links < 1) break;
    }
    return total;
}

int nodefront3::forced_links() {
    QV_TRACE("nodefront3::forced_links");
    // Any valid taco that is not reflex, sharpest first, until none links.
    int links = 0;
    for (int round = 0; round < 1000000 && live_faces_ > 0 && tets_ < cell_limit; ++round) {
        std::vector<heap_item> all;
        for (size_t f = 1; f < F_.size(); ++f) {
            if (!F_[f].alive) continue;
            for (int s = 1; s <= 3; ++s) {
                int g = 0;
                const double a = taco_angle(int(f), s, g);
                if (a < pi) all.push_back({pick_key(a), int(f) * 4 + s, 0});
            }
        }
        std::sort(all.begin(), all.end(), [](const heap_item& x, const heap_item& y) {
            return x.key < y.key || (x.key == y.key && x.id < y.id);
        });
        bool linked = false;
        for (const heap_item& it : all)
            if (link_taco(it.id / 4, it.id % 4, true)) {
                linked = true;
                break;
            }
        if (!linked) break;
        ++links;
    }
    return links;
}

void nodefront3::fail(const char* why, int layer) {
    char text[256];
    std::snprintf(text, sizeof text, "Mesh Construction Has Failed\nin Layer %d Region %d!\n(this will leave holes in the mesh)",
                  layer, region);
    failure_ = text;
    if (host_) {
        if (host_->stop_code < 103) host_->stop_code = 103;
        host_->stop_reason = std::string(text) + "\n" + why;
        // The faces left are shown while the run asks; the question says
        // why the front stopped, so a run without a window logs it too.
        if (drawing* d = host_->debug_drawing()) show_front(*d, text);
        host_->pause_quit(host_->stop_reason.c_str());
    }
}

bool nodefront3::growfront3(int r, int layer) {
    QV_TRACE("nodefront3::growfront3");
    region = r;
    exclusion = 1.0;
    const std::uint32_t box_clock = cpu_msec(0);
    build_scales();
    box_setup();
    if (host_ && host_->debug_grid3()) {
        std::fprintf(current_context()->log_stream, " %d BORDERNODES\n", int(border_.size()));
        std::fprintf(current_context()->log_stream, "BORDERBOX TIME = %d MS\n", int(cpu_msec(box_clock)));
    }
    // The volume the front encloses (its faces look inward) and the most
    // cells it may take: fifty times what cells of the least spacing fill.
    double volume = 0, hmin = 1e300;
    for (size_t f = 1; f < F_.size(); ++f)
        if (F_[f].alive) volume -= dot(P(F_[f].v[0]), cross(P(F_[f].v[1]), P(F_[f].v[2]))) / 6;
    for (size_t n = 1; n < V_.size(); ++n)
        if (V_[n].alive && V_[n].scale > 0) hmin = std::min(hmin, V_[n].scale);
    for (double h : border_h_)
        if (h > 0) hmin = std::min(hmin, h);
    key_scale_ = 0;
    for (size_t n = 1; n < V_.size(); ++n) key_scale_ = std::max(key_scale_, V_[n].scale);
    if (!(key_scale_ > 0)) key_scale_ = 1;
    if (cell_limit == 0) {
        double c = hmin < 1e300 && volume > 0 ? 50 * volume / (0.01 * regular_volume * hmin * hmin * hmin) : 0;
        c = std::min(c, 4e9);
        cell_limit = (long long)c + 100LL * live_faces_ + 1000;
    }
    if (host_) exclude_range = host_->exclude_range();
    // A thin layer between the sheet surfaces is filled by prisms first.
    if (live_faces_ > 0 && (host_ == nullptr || host_->sheet_links_on())) sheet_links();
    if (live_faces_ > 0) {
        do {
            linkup();
            // Repairs between the rounds: narrow tacos chopped, twins joined, vertices pulled apart.
            if (live_faces_ > 0 && chopup() > 0) linkup();
            if (live_faces_ > 0 && nactive > 0 && merge() + pull_apart() > 0) linkup();
            exclude_range -= 0.1;
            exclusion *= 0.5;
        } while (live_faces_ > 0 && exclude_range > 0.11 && tets_ < cell_limit);
        // What the stages left: valid tacos of any angle, the growth again,
        // small cavities by a central node; bounded by the front's size.
        auto last_rounds = [&] {
            for (int round = 0; round < 64 && live_faces_ > 0 && tets_ < cell_limit; ++round) {
                const int before = live_faces_;
                const long long made = tets_;
                forced_links();
                if (live_faces_ > 0) linkup();
                // Small cavities first, as the growth leaves them; then larger
                // ones that a central node sees whole (every cell is checked).
                if (live_faces_ > 0) star_fill(8);
                if (live_faces_ > 0 && live_faces_ == before && tets_ == made) star_fill(64);
                if (live_faces_ == before && tets_ == made) break;
            }
        };
        last_rounds();
        if (live_faces_ > 0 && close_flat() > 0) last_rounds();
        // A cavity still open: the cells behind it come out, first one, then
        // all that border it, and the rounds try again in the larger room.
        for (int peel = 0; peel < 6 && live_faces_ > 0 && tets_ < cell_limit; ++peel) {
            if (peel_back(peel % 2 == 0 ? 1 : 0) == 0) break;
            // The room first by one node that sees it whole, which the
            // growth, linking the same sides as before, would not try.
            star_fill(64);
            if (live_faces_ > 0) linkup();
            last_rounds();
        }
    }
    nactive = live_vertices();
    gathered_.clear();
    boxes_.clear();
    box_delta_ = 0;
    // Fixed points that no advance took are joined to the cell that holds
    // them, split in four; one that lies on a side of its cell is a failure.
    if (live_faces_ == 0) {
        std::vector<int> left;
        for (int t : fixed_) {
            const dpoint3 p = target_->POS[t];
            int home = 0;
            double out[4];
            for (int c = 1; c <= target_->NCELLS && !home; ++c)
                if (target_->cell_live(c) && target_->CELLREG[c] == region && target_->tet_coords(c, p, out) < -1e-6)
                    home = c;
            if (!home) {
                left.push_back(t);
                continue;
            }
            int v[4], bd[4];
            for (int k = 0; k < 4; ++k) v[k] = target_->NODIX(home, k + 1), bd[k] = target_->BDID(home, k + 1);
            for (int k = 0; k < 4; ++k) target_->drop_nodecell(v[k], home);
            target_->kill_cell(home);
            move_ = 5;
            --tets_;
            for (int k = 0; k < 4; ++k) {
                int w[4] = {v[0], v[1], v[2], v[3]};
                w[k] = t;
                const int c = make_tet(w[0], w[1], w[2], w[3], 0);
                target_->BDID(c, k + 1) = bd[k];
            }
        }
        fixed_.swap(left);
    }
    if (live_faces_ > 0 || !fixed_.empty()) {
        char why[160];
        if (tets_ >= cell_limit)
            std::snprintf(why, sizeof why, "the front stopped shrinking: %lld cells made, the limit of the region", tets_);
        else if (live_faces_ > 0)
            std::snprintf(why, sizeof why, "%d front faces left", live_faces_);
        else
            std::snprintf(why, sizeof why, "%d fixed points on the sides of cells could not be joined", int(fixed_.size()));
        fail(why, layer);
        return false;
    }
    return true;
}

// ---- relaxation and repair ----

int nodefront3::relax_hooks3(int r) {
    QV_TRACE("nodefront3::relax_hooks3");
    const std::uint32_t hooks_clock = cpu_msec(0);  // processor time of the hooks, for GRID3
    compmesh& m = *target_;
    const int method = host_ ? host_->relax3_method() : 3;
    compmesh3::settle_relax3(m, 0.01, method, r);
    const std::uint32_t settle_ms = cpu_msec(hooks_clock);
    std::uint32_t scan_ms = 0, relax_ms = 0;
    // The cells as a repair found them, to tell which nodes it touched: the
    // relaxation after it starts from the nodes of the cells it changed.
    std::vector<std::array<int, 4>> rows;
    auto keep_rows = [&] {
        rows.assign(size_t(m.NCELLS) + 1, {0, 0, 0, 0});
        for (int c = 1; c <= m.NCELLS; ++c)
            if (m.cell_live(c)) rows[size_t(c)] = {m.NODIX(c, 1), m.NODIX(c, 2), m.NODIX(c, 3), m.NODIX(c, 4)};
    };
    std::vector<int> touched;
    auto changed_nodes = [&] {
        touched.clear();
        const int cells = std::max(m.NCELLS, int(rows.size()) - 1);
        for (int c = 1; c <= cells; ++c) {
            std::array<int, 4> now{0, 0, 0, 0};
            if (c <= m.NCELLS && m.cell_live(c)) now = {m.NODIX(c, 1), m.NODIX(c, 2), m.NODIX(c, 3), m.NODIX(c, 4)};
            const std::array<int, 4> was = size_t(c) < rows.size() ? rows[size_t(c)] : std::array<int, 4>{0, 0, 0, 0};
            if (now == was) continue;
            for (int v : now)
                if (v > 0) touched.push_back(v);
            for (int v : was)
                if (v > 0) touched.push_back(v);
        }
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    };
    // The spacing at each interior node follows the node; a node that has
    // not moved since keeps the spacing it had.
    std::vector<dpoint3> spaced_at(size_t(m.NODES) + 1, dpoint3{1e300, 1e300, 1e300});
    // Each scan measures again only what changed since the last.
    compmesh3::scan_memo flat_memo, leg_memo;
    int total = 0;
    for (int pass = 0; pass < 10; ++pass) {
        if (spaced_at.size() < size_t(m.NODES) + 1) spaced_at.resize(size_t(m.NODES) + 1, dpoint3{1e300, 1e300, 1e300});
        for (int n = 1; n <= m.NODES; ++n)
            if (m.node_live(n) && m.NODEKIND[n] == 0 && m.KINDEX[n] == r && m.SCALE.count() >= n) {
                const dpoint3& p = m.POS[n];
                dpoint3& at = spaced_at[size_t(n)];
                if (p.x == at.x && p.y == at.y && p.z == at.z) continue;
                m.SCALE[n] = bspace_feature(p);
                at = p;
            }
        // Edges removed by an earlier pass may come back in this one.
        m.DONEPAIR1.set_count(0);
        m.DONEPAIR2.set_count(0);
        // One relaxation after both scans, from the nodes either changed.
        const std::uint32_t scan_clock = cpu_msec(0);
        keep_rows();
        const int f = compmesh3::scan_flat_cells(m, r, flat_memo);
        const int l = compmesh3::scan_legs3(m, 1.4 - 0.025 * pass, r, leg_memo);
        const std::uint32_t relax_clock = cpu_msec(0);
        scan_ms += relax_clock - scan_clock;
        if (f + l > 0) {
            changed_nodes();
            compmesh3::do_relax3(m, 0.01, method, r, &touched);
        }
        relax_ms += cpu_msec(relax_clock);
        if (host_ && host_->stop_code > 0) return 0;
        if (host_) host_->test_interrupt();
        total += f + l;
        if (f + l == 0) break;
    }
    // Last, the cells of small dihedral angle that the relaxation left.
    const std::uint32_t lift_clock = cpu_msec(0);
    total += compmesh3::lift_angles(m, lift_angle, r);
    if (host_ && host_->debug_grid3())  // the hooks' processor time, with its stages
        std::fprintf(current_context()->log_stream,
                     "RELAX_HOOKS3 TIME = %d MS (SETTLE %d, SCANS %d, RELAX %d, LIFT %d)\n",
                     int(cpu_msec(hooks_clock)), int(settle_ms), int(scan_ms), int(relax_ms),
                     int(cpu_msec(lift_clock)));
    return total;
}

// ---- a closed shell ----

// ---- the entities of the shell's nodes ----
namespace {

// The place on the boundary of each shell node the shell left a face node
// of no face, from the faces of its triangles: one face makes it a node of
// that face (kind 3); several, a node of the target domain's joint at its
// place holding them all (kind 1), else of the domain edge holding them all
// (kind 2; the one whose chord passes nearest when several do).  Without a
// domain, or with no such joint or edge, a node of several faces stays a
// boundary node without entity.  A node the shell gave an entity keeps it.
void shell_entities(const shell3& shell, compmesh& target, const std::vector<int>& tmap,
                    const std::vector<double>& h) {
    const int nn = int(shell.nodes.size()) - 1;
    std::vector<std::vector<int>> faces(size_t(nn) + 1);
    for (const auto& t : shell.tris)
        for (int v : {t.a, t.b, t.c}) {
            auto& l = faces[size_t(v)];
            if (t.face > 0 && std::find(l.begin(), l.end(), t.face) == l.end()) l.push_back(t.face);
        }
    for (int i = 1; i <= nn; ++i) {
        const auto& l = faces[size_t(i)];
        const int n = tmap[size_t(i)];
        if (target.NODEKIND[n] != 3 || target.KINDEX[n] != 0) continue;
        if (l.size() == 1) target.KINDEX[n] = l[0];
        if (l.size() < 2 || !target.dom) continue;
        const domain& d = *target.dom;
        auto holds_all = [&](const lvector& list) {
            for (int f : l)
                if (!list.find(f) && !list.find(-f)) return false;
            return true;
        };
        const dpoint3& p = shell.nodes[size_t(i)];
        const double tol = 1e-6 * std::max(h[size_t(i)], 1e-300);
        int joint = 0;
        for (int j = 1; j <= d.joints.count && !joint; ++j) {
            const jointrec& J = d.joints[j];
            if (J.live && holds_all(J.faces) && norm(dpoint3{J.x, J.y, J.z} - p) <= tol) joint = j;
        }
        if (joint) {
            target.NODEKIND[n] = 1;
            target.KINDEX[n] = joint;
            continue;
        }
        int best = 0;
        double nearest = 1e300;
        for (int e = 1; e <= d.edges.count; ++e) {
            const edgerec& E = d.edges[e];
            if (!E.live() || !holds_all(E.faces) || !d.joints.at(E.joint1) || !d.joints.at(E.joint2)) continue;
            const jointrec &A = d.joints[E.joint1], &B = d.joints[E.joint2];
            const dpoint3 a{A.x, A.y, A.z}, ab = dpoint3{B.x, B.y, B.z} - a;
            const double L2 = dot(ab, ab);
            const double t = L2 > 0 ? std::clamp(dot(p - a, ab) / L2, 0.0, 1.0) : 0.0;
            const double dist = norm(a + t * ab - p);
            if (dist < nearest) nearest = dist, best = e;
        }
        if (best) {
            target.NODEKIND[n] = 2;
            target.KINDEX[n] = best;
        }
    }
}

}  // namespace

bool fill_shell3(front3_host* host, const shell3& shell, compmesh& target, double max_size) {
    QV_TRACE("nodefront3::fill_shell3");
    const int nn = int(shell.nodes.size()) - 1;
    // Target nodes of the shell, and each node's spacing: the given one or
    // the mean length of its shell edges.
    std::vector<double> h(size_t(nn) + 1, 0), sum(size_t(nn) + 1, 0);
    std::vector<int> cnt(size_t(nn) + 1, 0);
    for (const auto& t : shell.tris) {
        const int v[3] = {t.a, t.b, t.c};
        for (int k = 0; k < 3; ++k) {
            const double l = norm(shell.nodes[size_t(v[k])] - shell.nodes[size_t(v[(k + 1) % 3])]);
            sum[size_t(v[k])] += l, cnt[size_t(v[k])] += 1;
            sum[size_t(v[(k + 1) % 3])] += l, cnt[size_t(v[(k + 1) % 3])] += 1;
        }
    }
    std::vector<int> tmap(size_t(nn) + 1, 0);
    for (int i = 1; i <= nn; ++i) {
        h[size_t(i)] = size_t(i) < shell.spacing.size() && shell.spacing[size_t(i)] > 0
                           ? shell.spacing[size_t(i)]
                           : (cnt[size_t(i)] ? sum[size_t(i)] / cnt[size_t(i)] : max_size);
        const int t = target.new_node(shell.nodes[size_t(i)], 0);
        target.NODEKIND[t] = size_t(i) < shell.kind.size() && shell.kind[size_t(i)] ? shell.kind[size_t(i)] : 3;
        target.KINDEX[t] = size_t(i) < shell.kindex.size() ? shell.kindex[size_t(i)] : 0;
        if (target.SCALE.count() >= t) target.SCALE[t] = h[size_t(i)];
        tmap[size_t(i)] = t;
    }
    shell_entities(shell, target, tmap, h);
    // The measure the cells are to fill, for the progress reports (a
    // caller that set it for a larger domain keeps its own).
    if (!(target.domain_measure > 0)) {
        double volume = 0;
        for (const auto& t : shell.tris) {
            if (t.front_region == t.back_region) continue;
            const double v6 = dot(shell.nodes[size_t(t.a)], cross(shell.nodes[size_t(t.b)], shell.nodes[size_t(t.c)]));
            if (t.front_region > 0) volume -= v6 / 6;
            if (t.back_region > 0) volume += v6 / 6;
        }
        target.domain_measure = volume;
        target.cells_measure = 0;
        target.progress_done = 0;
    }
    std::vector<int> regions;
    for (const auto& t : shell.tris) {
        if (t.front_region > 0) regions.push_back(t.front_region);
        if (t.back_region > 0) regions.push_back(t.back_region);
    }
    std::sort(regions.begin(), regions.end());
    regions.erase(std::unique(regions.begin(), regions.end()), regions.end());
    bool ok = true;
    int repairs = 0, vaporized = 0;
    std::vector<int> failed;
    for (int r : regions) {
        nodefront3 front(host, &target, max_size);
        front.region = r;
        std::vector<int> vmap(size_t(nn) + 1, 0);
        auto vert = [&](int i) {
            if (!vmap[size_t(i)]) {
                vmap[size_t(i)] = front.new_vertex(tmap[size_t(i)], shell.nodes[size_t(i)], h[size_t(i)]);
                front.add_border(tmap[size_t(i)], h[size_t(i)]);
            }
            return vmap[size_t(i)];
        };
        for (const auto& t : shell.tris) {
            if (t.front_region == r && t.back_region == r) continue;  // an internal sheet is not built here
            if (t.front_region == r) front.new_face(vert(t.a), vert(t.b), vert(t.c), t.face);
            else if (t.back_region == r) front.new_face(vert(t.a), vert(t.c), vert(t.b), t.face);
        }
        for (const auto& fp : shell.fixed)
            if (fp.region == r) {
                const int t = target.new_node(fp.p, r);
                target.NODEKIND[t] = 0;
                if (target.SCALE.count() >= t) target.SCALE[t] = max_size;
                front.add_fixed(t);
            }
        // Coincident faces and pinches: each side grows with vertices of its own.
        front.sheet_face1 = shell.sheet_face1, front.sheet_face2 = shell.sheet_face2;
        front.bifurcate(std::find(shell.vaporize_regions.begin(), shell.vaporize_regions.end(), r) !=
                        shell.vaporize_regions.end());
        vaporized += front.vaporized;
        if (!front.growfront3(r, 1)) {
            ok = false;
            failed.push_back(r);
        } else if (host == nullptr || host->relax()) {
            // Nodes at the holes of a front that did not close are not
            // enclosed by cells: relaxing them could fold cells over the
            // hole, so only a closed region is relaxed and repaired.
            target.resolve_nabors3(r);
            repairs += front.relax_hooks3(r);
        }
        if (host && host->stop_code > 0 && !ok) break;
    }
    // The cells and nodes the repairs removed go (the shell's nodes keep
    // their numbers: they come first and are never removed), and so do the
    // nodes of removed coincident pairs that no cell uses.
    const int orphans = vaporized > 0 ? drop_orphan_nodes(target) : 0;
    if (repairs > 0 || orphans > 0) {
        lvector cell_map, node_map;
        target.compress_cells(cell_map);
        target.node_compress(node_map, true);
    }
    target.resolve_nabors3(0);
    if (host) host->report_counts(target.NODES, target.NCELLS);
    return ok;
}

void nodefront3::report_progress() {
    if (!host_ || !(target_->domain_measure > 0)) return;
    // Cells may fill more than the expected measure (a curved boundary
    // meshed by flat faces): the share stops at 100 and is reported once.
    const double p = std::min(100 * target_->cells_measure / target_->domain_measure, 100.0);
    if (!(p > target_->progress_done + 1)) return;
    const int shown = int(std::lround(p));
    host_->progress_update(shown);
    target_->progress_done = shown;
    host_->report_counts(target_->NODES, target_->NCELLS);
}
