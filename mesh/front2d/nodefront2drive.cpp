// The two-dimensional advancing front: laying a region's boundary as front
// chains (pinch nodes split into one copy per loop pair), the region area,
// the growth driver (meshgen, growfront2, linkup) with its last resorts for
// a front the moves leave (flat three-node loops, ears), the open-side
// check, the fixed-point pass and the node insertion it uses.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "domain/domain.h"
#include "mesh/front2d/nodefront2.h"

namespace {
// The plan's normal. The dot product of a cross product with it gives the z part, which is twice a
// signed area, positive for counter-clockwise turns.
const dpoint3 up{0, 0, 1};
}  // namespace

// ---------------------------------------------------------------------------
// Laying the boundary

void nodefront2::activate(int a, int b, double tol, int cell_region) {
    const coremesh& m = *t_.mesh;
    auto unique = [&](int t) {
        const dpoint3& p = m.POS[t];
        int found = 0;
        node_grid_.any(p.x - tol, p.y - tol, p.x + tol, p.y + tol, [&](int k) {
            const dpoint3& q = F_[size_t(k)].pos;
            if (std::fabs(p.x - q.x) < tol && std::fabs(p.y - q.y) < tol && std::fabs(p.z - q.z) < tol &&
                (found == 0 || k < found))
                found = k;
            // Returning false keeps the search going, so that the lowest matching index wins
            // whatever order the grid visits its nodes in.
            return false;
        });
        if (found) return found;
        fnode f;
        f.pos = p;
        f.alive = 1;
        F_.push_back(f);
        front_cells_.emplace_back();
        ++live_nodes_;
        int n = int(F_.size()) - 1;
        // Nothing else here enters the new node in the grid that the next lookup searches.
        node_moved(n);
        return n;
    };
    int na = unique(a), nb = unique(b);
    F_[size_t(na)].scale = (*t_.SCALE)[a];
    F_[size_t(nb)].scale = (*t_.SCALE)[b];
    // If two different mesh nodes fall within tol of each other they share one front node, and the
    // later call's scale and target replace the earlier ones.
    F_[size_t(na)].target = a;
    F_[size_t(nb)].target = b;
    // The third value is whatever the caller passes as cell_region; lay_region passes the edge
    // number, not a region number.
    C_.push_back({na, nb, cell_region, 1});
    int c = int(C_.size()) - 1;
    auto add = [&](int n) {
        lvector& l = front_cells_[size_t(n)];
        // The test keeps a segment whose two ends merged into one node from being listed there
        // twice.
        if (!l.find(c)) l.append(c);
    };
    add(na);
    add(nb);
}

// Gives the cosine and sine of the angle at v, turned counter-clockwise from the outgoing leg to
// the incoming one, which is the angle on the region's side. The two segments may come in either
// order. Example: with the incoming leg from (0,1), v at the origin and the outgoing leg to (1,0),
// co is 0 and si is 1, a corner of 90 degrees.
void nodefront2::legangle2(int v, int c1, int c2, double& co, double& si) const {
    int out = C_[size_t(c1)].a == v ? c1 : c2;
    int other = out == c1 ? c2 : c1;
    int b = C_[size_t(out)].b, a = C_[size_t(other)].a;
    // The far ends are two copies of one pinch node, so the legs nearly coincide and the sign of
    // the sine would hang on the tiny offset between the copies. A straight angle is reported
    // instead. An image of 0 means no copy, hence the test on b.
    if (b != 0 && b == F_[size_t(a)].image) {
        co = -1;
        si = 0;
        return;
    }
    auto unit2 = [](double x, double y) {
        double n = std::sqrt(x * x + y * y);
        // A leg of zero length stays a zero vector, so co and si become 0 instead of the result of
        // a division by zero.
        return n > 0 ? dpoint{x / n, y / n} : dpoint{x, y};
    };
    const dpoint3& V = F_[size_t(v)].pos;
    dpoint u = unit2(F_[size_t(a)].pos.x - V.x, F_[size_t(a)].pos.y - V.y);
    dpoint w = unit2(F_[size_t(b)].pos.x - V.x, F_[size_t(b)].pos.y - V.y);
    co = u.x * w.x + u.y * w.y;
    si = w.x * u.y - w.y * u.x;
}

// Turns the unordered segment lists left by activate into linked loops by setting cin and cout at
// each node. A node with two segments is linked directly; one with four or more is split into
// copies, one per passing loop. An odd count, or segments that do not meet head to tail, is
// reported and returns false with the front only partly linked.
bool nodefront2::bifurcate() {
    QV_TRACE("nodefront2::bifurcate");
    int label = region;
    if (dom_ && region >= 1 && region <= dom_->regions.count) label = dom_->regions[region].baseregion;
    auto broken = [&](int v) {
        const dpoint3& p = F_[size_t(v)].pos;
        char text[160];
        std::snprintf(text, sizeof text, "Region %d Boundary is broken at (%g,%g,%g)", label, p.x, p.y, p.z);
        const dpoint3 at = p;
        show_trouble(false, true, &at, 0);
        if (host_) host_->pause_quit(text);
        return false;
    };
    // Taken before any copy is appended: copies get their links when they are made and must not be
    // visited by the loop.
    const int count = int(F_.size()) - 1;
    // Pinch copies append nodes: room for all of them, so that no list
    // moves while it is read (a copy per pair of segments at most).
    F_.reserve(F_.size() + C_.size());
    front_cells_.reserve(front_cells_.size() + C_.size());
    for (int v = 1; v <= count; ++v) {
        lvector& list = front_cells_[size_t(v)];
        int k = list.count();
        if (k == 0) continue;
        // A closed boundary enters a node as often as it leaves it, so an odd count means that a
        // segment is missing.
        if (k % 2 == 1) return broken(v);
        if (k == 2) {
            int c1 = list[1], c2 = list[2];
            // Either order of the two segments is accepted. If neither starts at v, out is 0 and
            // the test below reports the break.
            int out = C_[size_t(c1)].a == v ? c1 : (C_[size_t(c2)].a == v ? c2 : 0);
            int in = out == c1 ? c2 : c1;
            // Both segments must meet here head to tail.
            if (out == 0 || C_[size_t(in)].b != v || C_[size_t(out)].a != v) return broken(v);
            F_[size_t(v)].cin = in;
            F_[size_t(v)].cout = out;
            list.set_count(0);
            continue;
        }
        // A pinch node: pair each incoming segment with an outgoing one.
        bool first = true;
        // Ends are compared by mesh node and not by front index, because the copies of a pinch
        // node have different indices but the same target.
        const int tv = F_[size_t(v)].target;
        while (list.count() > 0) {
            int cin = 0;
            for (int i = 1; i <= list.count(); ++i)
                if (C_[size_t(list[i])].b == v) {
                    cin = list[i];
                    break;
                }
            // Only outgoing segments remain. They stay in the list and are reported as a break
            // after the loop.
            if (cin == 0) break;
            int a = C_[size_t(cin)].a;
            int cout = 0;
            double best = -4;
            for (int i = 1; i <= list.count(); ++i) {
                int c = list[i];
                if (F_[size_t(C_[size_t(c)].a)].target != tv) continue;
                // Skips a segment that leads straight back to the node the incoming one came from,
                // such as the other side of an edge laid in both directions.
                if (F_[size_t(C_[size_t(c)].b)].target == F_[size_t(a)].target) continue;
                if (C_[size_t(c)].a != v) continue;
                double co, si;
                legangle2(v, cin, c, co, si);
                // Maps the angle to a number that falls steadily as the angle grows, so that the
                // largest value is the tightest sector: 0 degrees gives 1, 90 gives 0, 180 gives
                // -1, 270 gives -2, and just under 360 comes near -3. The starting best of -4 lies
                // below them all. Pairing by the tightest sector keeps the loops from crossing at
                // the node.
                double value = si >= 0 ? co : -(co + 2);
                if (value > best) {
                    best = value;
                    cout = c;
                }
            }
            // An incoming segment without an outgoing partner leaves the
            // boundary open.
            if (cout == 0) return broken(v);
            int w = v;
            // The first pair keeps v itself; each later pair gets a copy. The copy has the same
            // target, so triangles built on it still use the one mesh node.
            if (!first) {
                fnode f = F_[size_t(v)];
                f.kind = 2;
                f.cin = f.cout = 0;
                f.image = v;
                f.kindex = F_[size_t(v)].kindex;
                F_.push_back(f);
                front_cells_.emplace_back();
                ++live_nodes_;
                w = int(F_.size()) - 1;
                // With more than one copy, v's image names only the latest one, while each copy's
                // image leads back to v.
                F_[size_t(v)].image = w;
                node_moved(w);
            }
            first = false;
            C_[size_t(cin)].b = w;
            C_[size_t(cout)].a = w;
            F_[size_t(w)].cin = cin;
            F_[size_t(w)].cout = cout;
            lvector& l2 = front_cells_[size_t(v)];
            l2.remove_value(cin);
            l2.remove_value(cout);
            // Move the copy a tiny step into its own sector.
            const dpoint3& A = t_.mesh->POS[F_[size_t(C_[size_t(cin)].a)].target];
            const dpoint3& B = t_.mesh->POS[F_[size_t(C_[size_t(cout)].b)].target];
            F_[size_t(w)].pos = F_[size_t(w)].pos + 1e-9 * cross(up, B - A);
            node_moved(w);
        }
        if (front_cells_[size_t(v)].count() > 0) return broken(v);
    }
    // Segments wait until this point because their end nodes are rewired and shifted in the loop
    // above.
    for (size_t c = 1; c < C_.size(); ++c)
        if (C_[c].alive) cell_moved(int(c));
    return true;
}

// Sums the area of the included regions from their boundary lists and stores it as the mesh's
// domain_measure, which over_limit and report_progress compare with the area of the cells. Without
// a domain or boundary lists it returns 0 and leaves the stored value alone.
double nodefront2::region_area() {
    double total = 0;
    if (!dom_ || !t_.BLIST) return 0;
    const coremesh& m = *t_.mesh;
    for (int r = dom_->regions.count; r >= 1; --r) {
        if (dom_->regions[r].kind != includereg) continue;
        for (int e = 1; e <= dom_->edges.count; ++e) {
            const edgerec& E = dom_->edges[e];
            if (!E.live()) continue;
            // An edge's node list runs with side1 on its left, so it counts forward for side1 and
            // backward for side2. A shared edge between two included regions therefore cancels out
            // of the total.
            double sign = E.side1 == r ? 1 : (E.side2 == r ? -1 : 0);
            if (sign == 0 || e > t_.BLIST->count()) continue;
            const lvector& b = (*t_.BLIST)[e];
            if (b.count() < 2) continue;
            double sum = 0;
            for (int j = 2; j <= b.count(); ++j) {
                const dpoint3& p = m.POS[b[j]];
                const dpoint3& q = m.POS[b[j - 1]];
                // Twice the integral of x dy along the piece. For the unit square taken
                // counter-clockwise only the right side counts, with 1 * (1 + 1) = 2, and half of
                // that is the area 1.
                sum += (p.y - q.y) * (p.x + q.x);
            }
            total += sign * 0.5 * sum;
        }
    }
    t_.mesh->domain_measure = total;
    return total;
}

// ---------------------------------------------------------------------------
// The driver

void nodefront2::clear_front() {
    // Slot 0 of the nodes, segments and lists is a placeholder, so real indices start at 1 and 0
    // can mean none. front_cells_ must keep the same length as F_. The grids are not emptied here;
    // prepare_region does that, so a new front needs both calls.
    F_.assign(1, fnode{});
    C_.assign(1, fcell{});
    front_cells_.clear();
    front_cells_.resize(1);
    heap_.clear();
    live_nodes_ = 0;
}

// Boundary nodes of region r, the spacing tree over them and the grids.
void nodefront2::prepare_region(int r) {
    lvector& bn = region_bnodes[size_t(r)];
    bn.set_count(0);
    const coremesh& m = *t_.mesh;
    // Edges share their end nodes; the marks keep each mesh node in the list once.
    std::vector<std::uint8_t> seen(size_t(m.NODES) + 1, 0);
    for (int e = 1; e <= dom_->edges.count; ++e) {
        const edgerec& E = dom_->edges[e];
        if (!E.live() || (E.side1 != r && E.side2 != r) || e > t_.BLIST->count()) continue;
        const lvector& b = (*t_.BLIST)[e];
        for (int k = 1; k <= b.count(); ++k)
            if (!seen[size_t(b[k])]) {
                seen[size_t(b[k])] = 1;
                bn.append(b[k]);
            }
    }
    if (t_.fixed)
        for (int i = 1; i <= t_.fixed->count(); ++i) {
            int t = (*t_.fixed)[i];
            // Fixed points join the list only if they lie in this region and were not already met
            // on an edge.
            if (t >= 1 && t <= m.NODES && !seen[size_t(t)] && dom_->find_region(dpoint{m.POS[t].x, m.POS[t].y}) == r) {
                seen[size_t(t)] = 1;
                bn.append(t);
            }
        }
    // The spacing tree over the boundary nodes.
    std::vector<dpoint3> pts(static_cast<size_t>(bn.count()));
    std::vector<double> sp(static_cast<size_t>(bn.count()));
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int i = 1; i <= bn.count(); ++i) {
        pts[size_t(i - 1)] = m.POS[bn[i]];
        sp[size_t(i - 1)] = (*t_.SCALE)[bn[i]];
        x0 = std::min(x0, m.POS[bn[i]].x);
        y0 = std::min(y0, m.POS[bn[i]].y);
        x1 = std::max(x1, m.POS[bn[i]].x);
        y1 = std::max(y1, m.POS[bn[i]].y);
    }
    // The extra points go after the boundary nodes, so the tree's slot i - 1 still belongs to
    // bn[i]. bslot_ below and the set_spacing calls in lay_region rely on that.
    if (bn.count() > 0) add_spacing_minima(r, x0, y0, x1, y1, pts, sp);
    bspace_.build(pts, sp, growth_);
    // Maps a mesh node to its slot in the tree; -1 marks a node that has none.
    bslot_.assign(size_t(m.NODES) + 1, -1);
    for (int i = 1; i <= bn.count(); ++i) bslot_[size_t(bn[i])] = i - 1;
    // With no nodes the box would still be inside out from its starting values, so a unit box
    // stands in.
    if (bn.count() == 0) x0 = y0 = 0, x1 = y1 = 1;
    // Buckets about the size of the boundary cells.
    std::vector<double> sizes;
    for (double s : sp)
        if (s > 0 && std::isfinite(s)) sizes.push_back(s);
    double diag = std::hypot(x1 - x0, y1 - y0);
    // Without a usable spacing the buckets are a 64th of the box diagonal. Otherwise the median is
    // used, which a few very fine or very coarse nodes cannot pull away.
    double h = diag / 64;
    if (!sizes.empty()) {
        std::nth_element(sizes.begin(), sizes.begin() + long(sizes.size() / 2), sizes.end());
        h = sizes[sizes.size() / 2];
    }
    // Limits the grid to roughly ten thousand buckets along a side when the spacing is tiny
    // against the region.
    h = std::max(h, diag * 1e-4);
    // The absolute part gives a box of zero size some extent.
    double pad = 0.01 * diag + 1e-12;
    cell_grid_.reset(x0 - pad, y0 - pad, x1 + pad, y1 + pad, h, 1 << 22);
    node_grid_.reset(x0 - pad, y0 - pad, x1 + pad, y1 + pad, h, 1 << 22);
    fixed_grid_.reset(x0 - pad, y0 - pad, x1 + pad, y1 + pad, h, 1 << 22);
    if (t_.fixed)
        for (int i = 1; i <= t_.fixed->count(); ++i) {
            int t = (*t_.fixed)[i];
            // The fixed list may name a node twice; the grid takes it once. Unlike the list above,
            // this grid holds the fixed points of the whole domain.
            if (t < 1 || t > m.NODES || fixed_grid_.contains(t)) continue;
            fixed_grid_.insert(t, m.POS[t].x, m.POS[t].y, m.POS[t].x, m.POS[t].y);
        }
    min_spacing_ = 1e-6 * diag;
    // Written as a negated comparison so that a max_size that is not a number is replaced too, as
    // well as one that is zero or negative.
    if (!(max_size > 0) || max_size > 4 * diag) max_size = std::max(4 * diag, min_spacing_);
}

// Checks the three bounds on runaway growth: nodes, covered area and triangle count. The first hit
// is logged and reported and sets limit_hit_; later calls return true at once without repeating
// the message.
bool nodefront2::over_limit() {
    if (limit_hit_) return true;
    const coremesh& m = *t_.mesh;
    int limit = host_ ? host_->node_limit() : 40000000;
    char text[240];
    text[0] = 0;
    // The cell area is counted from start_measure_, so that cells made before this sheet do not
    // count. With a domain area of 10 the growth stops once the new cells cover more than 15. An
    // area of 0 turns this test off.
    if (m.NODES >= limit)
        std::snprintf(text, sizeof text,
                      "Mesh generation stopped: the mesh has reached the node limit of %d\n"
                      "(raise NODELIMIT or use a coarser mesh spacing)",
                      limit);
    else if (m.domain_measure > 0 && m.cells_measure - start_measure_ > 1.5 * m.domain_measure)
        std::snprintf(text, sizeof text,
                      "Mesh generation stopped: the cells cover %g, half as much again as the domain's area %g\n"
                      "(the front overlays cells)",
                      m.cells_measure - start_measure_, m.domain_measure);
    else if (triangles_ > tri_limit_)
        std::snprintf(text, sizeof text, "Mesh generation stopped: more than %lld cells were made", tri_limit_);
    // An empty text means that none of the bounds was passed.
    if (!text[0]) return false;
    limit_hit_ = true;
    if (FILE* lf = current_context()->log_stream) std::fprintf(lf, "%s\n", text);
    if (host_) {
        host_->stop_reason = text;
        show_trouble(false, true, nullptr, 0);  // the front where it stopped (the mesh may be huge)
        host_->pause_quit(text);
        // Raises the stop code to at least 103 but keeps a higher one already set.
        if (host_->stop_code < 103) host_->stop_code = 103;
    }
    return true;
}

void nodefront2::report_progress() {
    if (!host_) return;
    const coremesh& m = *t_.mesh;
    if (m.domain_measure > 0) {
        double share = (m.cells_measure - start_measure_) / m.domain_measure;
        // The share is clamped because overlapping cells can take it above 100.
        host_->progress_update(int(std::lround(std::clamp(100 * share, 0.0, 100.0))));
    }
    host_->report_counts(m.NODES, m.NCELLS);
}

// Works through the front by picking the best corner and trying four moves on it in a fixed order,
// and repeats whole passes until one makes no link. The return value is the number of links made,
// so 0 tells growfront2 that the ordinary moves are exhausted.
int nodefront2::linkup() {
    QV_TRACE("nodefront2::linkup");
    int total = 0;
    int links = 0;
    do {
        heap_.clear();
        for (size_t n = 1; n < F_.size(); ++n) vertex_data(int(n));
        links = 0;
        for (;;) {
            double best;
            int live;
            int v = pick_vertex(best, live);
            if (v < 1) break;
            // Marks the node as tried before the moves run; the heap rebuild below leaves out
            // nodes that are not active.
            F_[size_t(v)].active = 0;
            int move = move_ = 0;
            int r = easy_links(v);
            // Each move runs only if those before it returned 0. A negative result also ends the
            // chain, but only a positive one counts as a link. move keeps the number of the last
            // move tried for the counters.
            if (r == 0) move = move_ = 1, r = link_vertex(v);
            if (r == 0) move = move_ = 2, r = close_link(v, 1.42);
            if (r == 0) move = move_ = 3, r = advance(v, -0.999);
            move_ = 4;
            if (r > 0) ++links, ++move_counts[move];
            coremesh& m = *t_.mesh;
            if (m.crowded_node > 0) {
                const dpoint3& p = m.POS[m.crowded_node];
                char text[200];
                std::snprintf(text, sizeof text,
                              "Recursive Gridding at (%g,%g)\nThe gridder seems to be overlaying\nmultiple cells on "
                              "the same area.",
                              p.x, p.y);
                const dpoint3 at = p;
                show_trouble(true, true, &at, 0);
                if (host_) host_->pause_quit(text);
                // Cleared so that the same node is not reported again on the next pick.
                m.crowded_node = 0;
            }
            // Polls the host once per 256 links. The test also holds while links is still 0, so
            // picks that lead to no link reach it there too.
            if ((links & 255) == 0 && host_) {
                report_progress();
                host_->test_interrupt();
            }
            // total holds only the finished passes, so the links of the current one are added
            // before leaving.
            if (over_limit()) return total + links;
            // Stale heap entries pile up; rebuild when they dominate.
            if (heap_.size() > 4 * size_t(live_nodes_) + 4096) {
                heap_.clear();
                for (size_t n = 1; n < F_.size(); ++n)
                    if (F_[n].alive && F_[n].active && F_[n].cos > -2) push_pick(int(n));
            }
        }
        total += links;
    } while (links > 0);
    return total;
}

// Grows cells from the laid front of region r until no front node is left. True means that the
// front closed, no limit was hit and the host has no stop code; the caller gives up the remaining
// regions otherwise. lay_region must have succeeded first.
bool nodefront2::growfront2(const char* title, int r) {
    QV_TRACE("nodefront2::growfront2");
    region = r;
    title_ = title ? title : "";
    const bool debug = host_ && host_->debug_grid();
    if (debug) {
        show_trouble(false, true, nullptr, 0);
        grid_draw_ = host_->debug_drawing();
        move_ = 4;
    }
    if (debug) node_distances();
    if (live_nodes_ > 0) {
        build_scales();
        reach = 0.5;
        // When the growth stops with front left: a loop of three nearly
        // collinear nodes (reflex at every node, never picked) is closed by
        // splitting the cell behind its long side; else the sharpest corner
        // that keeps clear of the front is cut regardless of its size.  Each
        // round removes at least one front node, so the rounds are bounded.
        const int rounds = 4 * live_nodes_ + 16;
        for (int round = 0; round < rounds && live_nodes_ > 0 && !limit_hit_; ++round) {
            while (linkup() > 0) {
                if (limit_hit_) break;
            }
            if (live_nodes_ == 0 || limit_hit_) break;
            // An ear is cut only when no flat loop could be closed. If either one succeeds, the
            // ordinary moves get another turn on the changed front; if both fail, nothing is left
            // to try.
            if (close_flat_loops() == 0 && force_cut() == 0) break;
        }
    }
    if (debug) grid_pause();
    // A front that is still open here without a limit hit is a failure of its own. After a limit
    // hit the report has already been made by over_limit.
    if (live_nodes_ > 0 && !limit_hit_) {
        if (FILE* lf = current_context()->log_stream) print_front(lf);
        if (host_) {
            host_->stop_reason = "Frontal Mesh not Closed!";
            show_trouble(true, false, nullptr, 0);
            host_->pause_quit("Frontal Mesh not Closed!");
        }
    }
    return (!host_ || host_->stop_code == 0) && live_nodes_ == 0 && !limit_hit_;
}

int nodefront2::close_flat_loops() {
    int closed = 0;
    for (size_t n = 1; n < F_.size(); ++n)
        if (F_[n].alive && F_[n].cin > 0) closed += close_flat_loop(int(n));
    return closed;
}

// Closes a front loop of three nodes that encloses practically no area. No triangle is made from
// the loop itself: the mesh cell behind its long side is split at the middle node instead, which
// makes the sides match. Returns 1 if closed, or 0 with nothing changed.
int nodefront2::close_flat_loop(int n) {
    coremesh& m = *t_.mesh;
    if (!F_[size_t(n)].alive || F_[size_t(n)].cin < 1) return 0;
    int a = n, b = next_node(a), c = next_node(b);
    // Accepts only a loop that returns to its start after exactly three different nodes.
    if (next_node(c) != a || a == b || b == c) return 0;
    const dpoint3 &A = F_[size_t(a)].pos, &B = F_[size_t(b)].pos, &C = F_[size_t(c)].pos;
    double L = std::max({norm(B - A), norm(C - B), norm(A - C)});
    double area = 0.5 * dot(cross(B - A, C - A), up);
    // A loop with real area is left to the other moves. For a long side of 1 the limit is a height
    // of about 2e-6; a negative area, a loop turned inside out, passes as well.
    if (area > 1e-6 * L * L) return 0;
    // The node opposite the longest side lies on it.
    int mid = c, u = a, v = b;
    if (norm(C - B) >= L) mid = a, u = b, v = c;
    else if (norm(A - C) >= L) mid = b, u = c, v = a;
    int tu = F_[size_t(u)].target, tv = F_[size_t(v)].target, tm = F_[size_t(mid)].target;
    // The one cell on the filled side of the long side.
    int cell = 0, count = 0;
    const lvector& lu = m.NODECELLS[tu];
    for (int i = 1; i <= lu.count(); ++i) {
        int k = lu[i];
        // The cell must hold both ends of the long side but not the middle node, since splitting a
        // cell at one of its own vertices would give nothing.
        if (m.cell_live(k) && m.vertex_index(k, tv) && !m.vertex_index(k, tm)) cell = k, ++count;
    }
    // With no such cell there is nothing to split, and with several it is not clear which one lies
    // behind the side.
    if (count != 1) return 0;
    // The side in the cell's own turn order runs from p1 to p2; x is the
    // third vertex.
    int iu = m.vertex_index(cell, tu);
    int p1 = tv, p2 = tu;
    if (m.NODIX(cell, iu % 3 + 1) == tv) p1 = tu, p2 = tv;
    int x = 0;
    for (int j = 1; j <= 3; ++j)
        if (m.NODIX(cell, j) != tu && m.NODIX(cell, j) != tv) x = m.NODIX(cell, j);
    // Both halves are tested before the first change, so a refusal leaves the mesh as it was.
    if (!positive(p1, tm, x) || !positive(tm, p2, x)) return 0;
    // The old cell keeps p1 and gives up p2 for the middle node, so the node-to-cell lists of p2
    // and tm must follow.
    m.set_nodes3(cell, p1, tm, x);
    m.drop_nodecell(p2, cell);
    m.new_nodecell(tm, cell);
    // The split keeps the covered area: the new cell's area comes off the old one.
    m.cells_measure -= 0.5 * std::fabs(dot(cross(m.POS[p2] - m.POS[tm], m.POS[x] - m.POS[tm]), up));
    m.new_triangle(tm, p2, x, m.CELLREG[cell]);
    ++triangles_;
    // The outgoing segments of the three nodes are the three sides of the loop. They are removed
    // while the nodes still hold their links.
    for (int k : {a, b, c}) kill_cell(F_[size_t(k)].cout);
    for (int k : {a, b, c}) kill_node(k);
    return 1;
}

// Cuts off one corner whatever size of cell results, sharpest first, and returns 1 after the first
// cut so that the ordinary moves can resume. Returns 0 if no corner passes the tests.
int nodefront2::force_cut() {
    std::vector<pick> order;
    for (size_t n = 1; n < F_.size(); ++n) {
        if (!F_[n].alive || F_[n].cin < 1) continue;
        vertex_data(int(n));
        if (F_[n].cos > -2) order.push_back({F_[n].cos, int(n)});
    }
    // Larger cosine means a sharper corner. Ties go to the lower index, which keeps the result
    // repeatable.
    std::sort(order.begin(), order.end(),
              [](const pick& a, const pick& b) { return a.cos > b.cos || (a.cos == b.cos && a.n < b.n); });
    for (const pick& k : order) {
        int n = k.n;
        fnode& f = F_[size_t(n)];
        int in = f.cin, out = f.cout, p = prev_node(n), q = next_node(n);
        (void)in;
        // A loop of two nodes has no third corner for a triangle.
        if (p == q) continue;
        if (!positive(f.target, F_[size_t(q)].target, F_[size_t(p)].target)) continue;
        // The new side from p to q must leave both ends inside the unmeshed angle there. In a loop
        // of three nodes that side already exists, so the test is skipped.
        if (next_node(q) != p && (!in_wedge(p, F_[size_t(q)].pos) || !in_wedge(q, F_[size_t(p)].pos))) continue;
        // An ear: no other front node inside the cut-off cell or on its
        // sides (the front does not cross itself, so then no segment
        // crosses the new one either).
        const dpoint3 &A = f.pos, &B = F_[size_t(q)].pos, &C = F_[size_t(p)].pos;
        const int tn = f.target, tp = F_[size_t(p)].target, tq = F_[size_t(q)].target;
        bool inside = node_grid_.any(std::min({A.x, B.x, C.x}), std::min({A.y, B.y, C.y}), std::max({A.x, B.x, C.x}),
                                     std::max({A.y, B.y, C.y}), [&](int m) {
                                         int t = F_[size_t(m)].target;
                                         // Copies of the three corners share their mesh nodes and
                                         // lie almost on top of them; without this test they would
                                         // block the cut.
                                         if (t == tn || t == tp || t == tq) return false;
                                         return coremesh::point_tri_coords(A, B, C, F_[size_t(m)].pos) < 1e-9;
                                     });
        if (inside) continue;
        triangle(n, q, p, f.target, F_[size_t(q)].target, F_[size_t(p)].target);
        remove(out);
        null_check(p, q);
        // Closing a loop can take the neighbours out of the front, so each is checked before its
        // corner is worked out again.
        if (F_[size_t(p)].alive) vertex_data(p);
        if (F_[size_t(q)].alive) vertex_data(q);
        return 1;
    }
    return 0;
}

void nodefront2::print_front(FILE* f) const {
    std::fprintf(f, "FRONT OF REGION %d: %d NODES\n", region, live_nodes_);
    for (size_t n = 1; n < F_.size(); ++n) {
        const fnode& k = F_[n];
        if (!k.alive || k.cin < 1 || k.cout < 1) continue;
        std::fprintf(f, "%6zu (%.9g,%.9g) node %d prev %d next %d cos %g size %g scale %g\n", n, k.pos.x, k.pos.y,
                     k.target, prev_node(int(n)), next_node(int(n)), k.cos, k.size, k.scale);
    }
}

// Counts and reports cell sides that have no neighbour although at least one end has NODEKIND 0. A
// side whose ends both have a nonzero kind is taken as boundary. Neighbours must be resolved
// before the call, as meshgen does.
int nodefront2::check_open_sides() {
    coremesh& m = *t_.mesh;
    int bad = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int k = 1; k <= 3; ++k) {
            if (m.NABOR(c, k) != 0) continue;
            // Side k lies opposite vertex k: k = 1 gives vertices 2 and 3, and k = 3 gives
            // vertices 1 and 2.
            int a = m.NODIX(c, k % 3 + 1), b = m.NODIX(c, (k + 1) % 3 + 1);
            if (m.NODEKIND[a] != 0 && m.NODEKIND[b] != 0) continue;
            ++bad;
            dpoint3 mid = 0.5 * (m.POS[a] + m.POS[b]);
            char text[120];
            std::snprintf(text, sizeof text, "Bad Link at (%g,%g,%g)", mid.x, mid.y, mid.z);
            show_trouble(true, false, &mid, c);
            if (host_) host_->pause_quit(text);
        }
    }
    return bad;
}

namespace {
// Splits side k of cell c (and the neighbour across it) at node t.
void split_side(coremesh& m, int c, int k, int t) {
    // The old corners and the neighbour are read first because the cell is rewritten in place
    // below.
    int a = m.NODIX(c, k), s1 = m.NODIX(c, k % 3 + 1), s2 = m.NODIX(c, (k + 1) % 3 + 1);
    int nb = m.NABOR(c, k);
    int reg = m.CELLREG[c];
    // c becomes (a, s1, t); the new cell (a, t, s2).
    m.NODIX(c, 3) = t;
    m.NODIX(c, 1) = a;
    m.NODIX(c, 2) = s1;
    m.drop_nodecell(s2, c);
    int c2 = m.new_triangle(a, t, s2, reg);
    // new_triangle is given the region but not the material, so that is copied by hand.
    m.CELLMAT[c2] = m.CELLMAT[c];
    m.new_nodecell(t, c);
    int touched[6] = {a, s1, s2, t, 0, 0};
    // Sides are numbered by their opposite vertex, so the old neighbour entries no longer fit the
    // new corners. They are cleared, and naborize2 runs at the touched nodes only after the cells
    // on both sides have their final corners.
    for (int j = 1; j <= 3; ++j) m.NABOR(c, j) = 0;
    if (nb > 0) {
        int kd = 0;
        for (int j = 1; j <= 3; ++j)
            if (m.NODIX(nb, j) != s1 && m.NODIX(nb, j) != s2) kd = j;
        int d = m.NODIX(nb, kd);
        // nb runs (d, s2, s1); it becomes (d, s2, t) and the new cell (d, t, s1).
        int r2 = m.CELLREG[nb];
        m.NODIX(nb, 1) = d;
        m.NODIX(nb, 2) = s2;
        m.NODIX(nb, 3) = t;
        m.drop_nodecell(s1, nb);
        int c3 = m.new_triangle(d, t, s1, r2);
        m.CELLMAT[c3] = m.CELLMAT[nb];
        m.new_nodecell(t, nb);
        for (int j = 1; j <= 3; ++j) m.NABOR(nb, j) = 0;
        touched[4] = d;
    }
    // Unused places in the list are 0, as when the side has no cell across it.
    for (int n : touched)
        if (n > 0) m.naborize2(n);
}
}  // namespace

namespace corerefine {
// Splits cell c into three around p, which must lie strictly inside it. c keeps (v1, v2, p), t1
// takes (v2, v3, p) and t2 takes (v3, v1, p). The neighbour links are set directly, so they must
// be valid beforehand.
void insert_node2(coremesh& m, int c, int p) {
    QV_TRACE("corerefine::insert_node2");
    int v1 = m.NODIX(c, 1), v2 = m.NODIX(c, 2), v3 = m.NODIX(c, 3);
    int n1 = m.NABOR(c, 1), n2 = m.NABOR(c, 2);
    int reg = m.CELLREG[c];
    m.NODECELLS[p].set_count(0);
    int t1 = m.new_cell(reg), t2 = m.new_cell(reg);
    m.CELLMAT[t1] = m.CELLMAT[t2] = m.CELLMAT[c];
    m.set_nodes3(t1, v2, v3, p);
    m.set_nodes3(t2, v3, v1, p);
    m.NODIX(c, 3) = p;
    // Side k lies opposite vertex k. In both new cells side 3, opposite p, is an outer side of the
    // old cell and takes over its neighbour, n1 or n2; c's own side 3 keeps the neighbour it had.
    m.NABOR(t1, 1) = t2;
    m.NABOR(t1, 2) = c;
    m.NABOR(t1, 3) = n1;
    m.NABOR(t2, 1) = c;
    m.NABOR(t2, 2) = t1;
    m.NABOR(t2, 3) = n2;
    m.NABOR(c, 1) = t1;
    m.NABOR(c, 2) = t2;
    // The outer neighbours still point to c and must be turned to the cell that now holds the
    // shared side. A value of 0 is a boundary side.
    if (n1 > 0) m.replace_nabor(n1, c, t1);
    if (n2 > 0) m.replace_nabor(n2, c, t2);
    m.new_nodecell(v2, t1);
    // v3 is the only corner that leaves c, so its entry is exchanged; v1 and v2 keep c and gain
    // one cell each.
    m.fix_nodecell(v3, c, t1);
    m.new_nodecell(v3, t2);
    m.new_nodecell(v1, t2);
    m.new_nodecell3(p, t1, t2, c);
}

// Links an existing node t into the mesh. It scans the live cells for the one that holds t best,
// then splits either that cell or one of its sides. False means that t lies outside the cells or
// on a vertex, and then the mesh is unchanged.
bool place_node2(coremesh& m, int t) {
    QV_TRACE("corerefine::place_node2");
    int best = 0;
    double bv = 1e300;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        double v = coremesh::point_tri_coords(m.POS[m.NODIX(c, 1)], m.POS[m.NODIX(c, 2)], m.POS[m.NODIX(c, 3)],
                                              m.POS[t]);
        if (v < bv) {
            bv = v;
            best = c;
        }
    }
    if (!best || !(bv < 1e-6)) return false;
    // Natural coordinates of t: a point on or just outside a side splits
    // that side (and the cell across it), so no cell of zero or negative
    // area appears.
    const dpoint3& A = m.POS[m.NODIX(best, 1)];
    const dpoint3& B = m.POS[m.NODIX(best, 2)];
    const dpoint3& C = m.POS[m.NODIX(best, 3)];
    const dpoint3& P = m.POS[t];
    double area = dot(cross(B - A, C - A), up);
    // Each coordinate is the share of the cell's area facing one vertex, so a value near 0 puts t
    // on the side opposite that vertex. In the cell (0,0), (1,0), (0,1) the point (0.5,0.5) gives
    // 0, 0.5, 0.5; low is then 0 and side 1, between the second and third vertex, is split.
    double l[3] = {dot(cross(B - P, C - P), up) / area, dot(cross(C - P, A - P), up) / area,
                   dot(cross(A - P, B - P), up) / area};
    int low = 0, nsmall = 0;
    for (int j = 0; j < 3; ++j) {
        if (l[j] < l[low]) low = j;
        if (l[j] < 1e-6) ++nsmall;
    }
    if (nsmall == 0) {
        insert_node2(m, best, t);
        return true;
    }
    if (nsmall == 1) {
        split_side(m, best, low + 1, t);
        return true;
    }
    return false;  // on a vertex: the node duplicates it
}
}  // namespace corerefine

// Builds the front of region r, ready for growfront2. The order matters: the old front is cleared,
// prepare_region sets up the grids that activate searches, the edges are laid, and bifurcate links
// them last. False means that the boundary does not close.
bool nodefront2::lay_region(int r, int sheet) {
    QV_TRACE("nodefront2::lay_region");
    coremesh& m = *t_.mesh;
    if (region_bnodes.size() <= size_t(r)) region_bnodes.resize(size_t(dom_->regions.count) + 1);
    resize_scale();
    region = r;
    size_exprs = &dom_->regions[r].spaces;
    clear_front();
    prepare_region(r);
    // The domain's coincidence tolerance, kept far below the cell size:
    // a tolerance near the spacing would merge the boundary nodes.
    double tol = tolerance;
    // min_spacing_ is a millionth of the box diagonal, so the tolerance is held to a
    // ten-thousandth of it: at most 0.001 for a diagonal of 10.
    if (!(tol > 0) || tol > 100 * min_spacing_) tol = 100 * min_spacing_;
    for (int e = 1; e <= dom_->edges.count; ++e) {
        const edgerec& E = dom_->edges[e];
        if (!E.live() || e > t_.BLIST->count()) continue;
        const lvector& b = (*t_.BLIST)[e];
        // Edges are laid forward for side1 and backward for side2, which puts the region on the
        // left of each segment. An edge with the region on both sides is laid twice, once in each
        // direction.
        if (E.side1 == r)
            for (int k = 1; k < b.count(); ++k) activate(b[k], b[k + 1], tol, e);
        if (E.side2 == r)
            for (int k = 1; k < b.count(); ++k) activate(b[k + 1], b[k], tol, e);
    }
    if (sheet == 0) {
        // Boundary spacing, node by node in list order, each seeing the
        // values already set.
        const lvector& bn = region_bnodes[size_t(r)];
        for (int i = 1; i <= bn.count(); ++i) {
            double s = bspace_feature(m.POS[bn[i]]);
            (*t_.SCALE)[bn[i]] = s;
            // The tree is updated at once so that the next node in the list sees this value. Slot
            // i - 1 matches the order in which prepare_region filled the tree.
            bspace_.set_spacing(i - 1, s);
        }
    }
    return bifurcate();
}

// Adds tree points where the user's spacing expressions have a narrow dip that samples along the
// front could step over. It samples a grid, walks downhill from each local minimum, and keeps the
// end point only if it is much finer than the sample.
void nodefront2::add_spacing_minima(int r, double x0, double y0, double x1, double y1, std::vector<dpoint3>& pts,
                                    std::vector<double>& sp) {
    const nvector* exprs = &dom_->regions[r].spaces;
    if (!host_ || exprs->count() == 0) return;
    // The spacing on a grid over the region's box (outside the region: none).
    constexpr int n = 48;
    const double hx = (x1 - x0) / n, hy = (y1 - y0) / n;
    if (!(hx > 0) || !(hy > 0)) return;
    auto spacing = [&](double x, double y) {
        // The huge value keeps points outside the region from ever being a minimum and stops the
        // walk from leaving the region.
        if (dom_->find_region(dpoint{x, y}) != r) return 1e300;
        return host_->user_spacing(r, exprs, dpoint3{x, y, 0}, max_size);
    };
    std::vector<double> g(size_t((n + 1) * (n + 1)));
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) g[size_t(i * (n + 1) + j)] = spacing(x0 + i * hx, y0 + j * hy);
    // Places beyond the grid count as huge, so a sample on its border can still be a minimum.
    auto at = [&](int i, int j) { return i < 0 || j < 0 || i > n || j > n ? 1e300 : g[size_t(i * (n + 1) + j)]; };
    // Whether sample (i, j) lies below its eight neighbours; of equal
    // samples the first in grid order counts as the lower.
    auto lowest = [&](int i, int j) {
        const double v = at(i, j);
        for (int di = -1; di <= 1; ++di)
            for (int dj = -1; dj <= 1; ++dj) {
                if (!di && !dj) continue;
                const double w = at(i + di, j + dj);
                const bool later = di > 0 || (di == 0 && dj > 0);
                if (w < v || (w == v && !later)) return false;
            }
        return true;
    };
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            const double v = at(i, j);
            // Samples at or above max_size set no finer spacing and are passed over, which also
            // drops those outside the region.
            if (!(v < max_size) || !lowest(i, j)) continue;
            // Down the slope from the sample, halving the step until it is
            // small against the spacing found.
            double x = x0 + i * hx, y = y0 + j * hy, s = v, step = std::max(hx, hy);
            for (int it = 0; it < 80 && step > 0.1 * s; ++it) {
                const double dx[4] = {step, -step, 0, 0}, dy[4] = {0, 0, step, -step};
                bool moved = false;
                for (int k = 0; k < 4; ++k) {
                    const double t = spacing(x + dx[k], y + dy[k]);
                    // A better point is taken at once, and the remaining directions are tried from
                    // there. The step is halved only after all four fail.
                    if (t < s) x += dx[k], y += dy[k], s = t, moved = true;
                }
                if (!moved) step *= 0.5;
            }
            // A minimum the grid saw well enough is left to the samples of the front.
            if (!(2 * s < v)) continue;
            pts.push_back(dpoint3{x, y, 0});
            sp.push_back(s);
        }
}

// Sets up the spacing tree and grids of region r without laying a front, for the current sheet_.
// An invalid region number does nothing.
void nodefront2::spacing_region(int r) {
    if (!dom_ || r < 1 || r > dom_->regions.count) return;
    if (region_bnodes.size() <= size_t(r)) region_bnodes.resize(size_t(dom_->regions.count) + 1);
    resize_scale();
    region = r;
    size_exprs = &dom_->regions[r].spaces;
    surface_region(r, sheet_);
    prepare_region(r);
}

// Walks the outgoing links to count the loops in chain_count, and reports a chain that runs into a
// missing or dead node. The return value is the number of live front nodes, not of loops.
int nodefront2::build_chains() {
    std::vector<std::uint8_t> seen(F_.size(), 0);
    chain_count = 0;
    for (size_t n = 1; n < F_.size(); ++n) {
        if (!F_[n].alive || seen[n]) continue;
        ++chain_count;
        // Follow the outgoing segments back to the start; a dead node or
        // more steps than nodes means a broken chain.
        int v = int(n);
        // The bound ends a walk that falls into a loop not containing its start, which would never
        // meet the return test.
        for (size_t steps = 0; steps <= F_.size(); ++steps) {
            seen[size_t(v)] = 1;
            int out = F_[size_t(v)].cout;
            int w = out > 0 ? C_[size_t(out)].b : 0;
            if (w < 1 || !F_[size_t(w)].alive) {
                const dpoint3& p = F_[size_t(v)].pos;
                char text[120];
                std::snprintf(text, sizeof text, "Broken node chain at node %d (%g,%g)\n", v, p.x, p.y);
                if (host_) host_->pause_quit(text);
                break;
            }
            if (w == int(n)) break;
            v = w;
        }
    }
    return live_nodes_;
}

namespace {

// Whether node n has no links or one closer than a millionth of its mean link.
bool link_fault(const coremesh& m, int n, lvector& nabors) {
    // The caller supplies the list as scratch space, so each worker can use its own. The tolerance
    // must stay the same as in meshgen's final loop, which looks only at the nodes this test
    // marks.
    m.node_nabors(nabors, n);
    if (nabors.count() == 0) return true;
    double mean = 0;
    for (int j = 1; j <= nabors.count(); ++j) mean += norm(m.POS[nabors[j]] - m.POS[n]);
    double tol = 1e-6 * mean / nabors.count();
    for (int j = 1; j <= nabors.count(); ++j)
        if (norm(m.POS[nabors[j]] - m.POS[n]) < tol) return true;
    return false;
}

}  // namespace

// Meshes one sheet: each included region in turn is laid and grown, or taken from the sheet below;
// then the neighbours are resolved, leftover fixed points inserted and the links checked. False
// means a stop, or a node without links.
bool nodefront2::meshgen(const char* title, int sheet) {
    QV_TRACE("nodefront2::meshgen");
    coremesh& m = *t_.mesh;
    if (!dom_ || !t_.BLIST || !t_.SCALE) Thrower::internal_error("MESHGEN WITHOUT DOMAIN");
    resize_scale();
    region_bnodes.clear();
    region_bnodes.resize(size_t(dom_->regions.count) + 1);
    tolerance = dom_->bounds.fuzz;
    title_ = title ? title : "";
    for (long long& k : move_counts) k = 0;
    triangles_ = 0;
    limit_hit_ = false;
    region_area();
    // On a sloping surface the cells cover the surface's area, not the plan's.
    surface_sheet(sheet);
    // The counts at the start of this sheet are the base for the limits and the progress, so cells
    // made before it do not enter them.
    start_measure_ = m.cells_measure;
    start_nodes_ = m.NODES;
    start_cells_ = m.NCELLS;
    if (host_) {
        char box[40];
        if (sheet != 0) std::snprintf(box, sizeof box, "Surface %d Mesh", sheet);
        else std::snprintf(box, sizeof box, "Mesh Generation");
        host_->progress_start(box, 100);
    }
    int limit = host_ ? host_->node_limit() : 40000000;
    // A plane triangulation has about two triangles per node, and the million is slack for small
    // limits. With the default limit of 40 million nodes this gives 81 million.
    tri_limit_ = 2LL * limit + 1000000;
    bool stopped = false;
    for (int r = 1; r <= dom_->regions.count && !stopped; ++r) {
        region = r;
        if (dom_->regions[r].kind != includereg) continue;
        surface_region(r, sheet);
        // A region aligned or merged with the layer below repeats the mesh below.
        const bool copied = sheet >= 2 && copied_region(r) && align_sheet(sheet, r);
        if (!copied && lay_region(r, sheet)) {
            m.compute_bounds();
            if (!growfront2(title, r)) stopped = true;
        }
        if (host_ && host_->stop_code > 0) stopped = true;
    }
    clear_front();
    report_progress();
    if (stopped) {
        if (host_ && host_->stop_code < 103) host_->stop_code = 103;
        return false;
    }
    // check_open_sides and place_node2 both read the neighbour links, so these are resolved first.
    m.resolve_nabors2();
    check_open_sides();
    if (host_ && host_->stop_code > 0) return false;
    // Fixed points no triangle uses are inserted into the cell holding them.
    if (t_.fixed) {
        for (int i = 1; i <= t_.fixed->count(); ++i) {
            int t = (*t_.fixed)[i];
            if (t < 1 || t > m.NODES || m.NODECELLS[t].count() > 0) continue;
            // The node counts as dead until it has been placed, so one that finds no cell stays
            // dead and is passed over by the link check.
            m.NODEFLAGS[t] &= std::uint16_t(~node_alive);
            if (corerefine::place_node2(m, t)) m.NODEFLAGS[t] |= node_alive;
            if (!(m.NODEFLAGS[t] & node_alive)) {
                if (FILE* lf = current_context()->log_stream) std::fprintf(lf, "UNLINKED FIXED POINT! Node=%d \n ", t);
                // Only a node of kind 1 with a valid joint number leads to a parse error; other
                // unplaced points are just logged.
                if (m.NODEKIND[t] == 1 && m.KINDEX[t] >= 1 && m.KINDEX[t] <= dom_->joints.count) {
                    const jointrec& j = dom_->joints[m.KINDEX[t]];
                    char text[160];
                    std::snprintf(text, sizeof text, "Unlinked Node at (%g,%g)!\nIs it Outside Domain?", j.x, j.y);
                    Thrower::parse_error(j.aux, text);
                }
            }
        }
    }
    // Link check: a large mesh finds the nodes that fail on the pool first,
    // and only those go through the check that reports, in node order.
    std::vector<std::uint8_t> suspect;
    ServiceThreadVector* pool = m.check_workers();
    if (pool && pool->count() > 1 && m.NODES >= ServiceThreadVector::min_pass_size) {
        suspect.assign(size_t(m.NODES) + 1, 0);
        // The pool takes a plain function without captures, so the mesh and the marks travel
        // through this struct.
        struct scan {
            const coremesh* m;
            std::vector<std::uint8_t>* suspect;
        } job{&m, &suspect};
        pool->run(
            [](void* a, int lo, int hi, int) {
                const scan& q = *static_cast<scan*>(a);
                lvector around;
                for (int n = lo; n <= hi; ++n)
                    if (q.m->node_live(n)) (*q.suspect)[size_t(n)] = link_fault(*q.m, n, around) ? 1 : 0;
            },
            &job, m.NODES, "nodefront2::link_check");
    }
    lvector nabors;
    for (int n = 1; n <= m.NODES; ++n) {
        // Without the pool pass the mark list is empty and each live node is checked here.
        if (!m.node_live(n) || (!suspect.empty() && !suspect[size_t(n)])) continue;
        m.node_nabors(nabors, n);
        if (nabors.count() == 0) {
            if (FILE* lf = current_context()->log_stream) std::fprintf(lf, "NODE %d HAS NO LINKS!\n", n);
            if (FILE* lf = current_context()->log_stream) m.print(lf, "BAD LINKS", 0);
            // A node without links ends the check with false, while nodes that lie too close
            // together are only reported and the scan goes on.
            return false;
        }
        double mean = 0;
        for (int j = 1; j <= nabors.count(); ++j) mean += norm(m.POS[nabors[j]] - m.POS[n]);
        double tol = 1e-6 * mean / nabors.count();
        for (int j = 1; j <= nabors.count(); ++j)
            if (norm(m.POS[nabors[j]] - m.POS[n]) < tol) {
                char text[120];
                std::snprintf(text, sizeof text, "Sheet %d Node %d Duplicates Node %d", sheet, n, nabors[j]);
                if (host_) host_->pause_quit(text);
            }
    }
    return true;
}
