// The three-dimensional front's moves: vertex advances, taco links and
// the star fill of small cavities, each checked by the clearance test
// before it builds, and the new nodes and cells they make.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh/front3d/nodefront3.h"
#include "mesh/front3d/nodefront3pred.h"
#include "mesh/model/compmesh.h"
#include "numeric/geometry/tetvolume.h"

namespace {

// The longest new edge a taco link may make, in spacings of its ends or
// lengths of the edge it closes, whichever is larger; a forced link is
// not held to it.
constexpr double taco_reach = 4.0;
// A taco link's new edge longer than this many spacings is split in two.
constexpr double long_link = 1.8;

}  // namespace

int nodefront3::new_target_node(const dpoint3& p, double h) {
    const int t = target_->new_node(p, region);
    target_->NODEKIND[t] = 0;
    if (target_->SCALE.count() >= t) target_->SCALE[t] = h;
    return t;
}

int nodefront3::make_tet(int a, int b, int c, int d, int bdid4) {
    const int t = target_->new_tetra(a, b, c, d, region);
    for (int k = 1; k <= 4; ++k) target_->BDID(t, k) = 0;
    target_->BDID(t, 4) = bdid4;
    if (made_by.size() <= size_t(t)) made_by.resize(size_t(t) + 1 + size_t(t) / 4, 0);
    made_by[size_t(t)] = move_;
    ++tets_;
    return t;
}

// ---- advance ----

namespace {

bool same_bits(const dpoint3& a, const dpoint3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

double nodefront3::advance_step(int n, const dpoint3& p, const dpoint3& dir, double h0, dpoint3& goal) {
    // The spacing function is fixed while the front grows, so the same
    // start, direction and spacing give the same step.
    if (memo_.size() < V_.size()) memo_.resize(V_.size() + V_.size() / 4 + 1);
    step_memo& m = memo_[size_t(n)];
    if (m.h0 == h0 && same_bits(m.p, p) && same_bits(m.dir, dir)) {
        goal = m.goal;
        return m.step;
    }
    // A step of the height of a regular cell of the spacing (sqrt(2/3) of
    // its edge): a full spacing would leave edges from the new point to
    // the ring of about 1.15 times the spacing.
    const double step = 0.816496580927726 * integrate_scale(goal, p, dir, h0);
    goal = p + step * dir;
    m = {p, dir, goal, h0, step};
    return step;
}

int nodefront3::advance(int n) {
    QV_TRACE("nodefront3::advance");
    {
        const vertex& v = V_[size_t(n)];
        if (!v.alive || !v.fan) return 0;
        if (v.solid > 0.667) return 0;
    }
    vertex& v = V_[size_t(n)];
    const dpoint3 p = v.pos;
    dpoint3 q = v.goal, dir = v.dir;
    const double step0 = v.step;
    if (!(step0 > 0)) return 0;
    // A free fixed point near the path is taken instead of a new node; the
    // capture distance is in advance steps, so it means the same in any unit.
    int chosen = -1;
    double least = 1e300;
    for (size_t i = 0; i < fixed_.size(); ++i) {
        const dpoint3& t = target_->POS[fixed_[i]];
        const double s = norm(q - t) + norm(p - t);
        if (s < least) least = s, chosen = int(i);
    }
    if (chosen >= 0 && least < 1.4 * step0) {
        q = target_->POS[fixed_[size_t(chosen)]];
        const double l = norm(q - p);
        if (!(l > 0)) return 0;
        dir = (1 / l) * (q - p);
        v.goal = q;
        v.dir = dir;
    } else {
        chosen = -1;
    }
    // Faces that the advance ray meets within three steps.
    const size_t nf = F_.size();
    gather(q, true);
    std::uint32_t stamp = new_search(int(nf));
    for (int f : v.faces) seen_[size_t(f)] = stamp;
    double limit = fixed_.empty() ? 2.0 : std::min(1.25 * least / step0, 2.0);
    bool moved = false;
    const double reach = 3 * step0;
    // A counted hit lies on the face widened by half beyond its edges,
    // within 2.5 face extents of each of its corners: faces further from
    // the ray's box are never hit.
    const dpoint3 end = p + reach * dir, pad = (1e-6 * (reach + face_reach_)) * dpoint3{1, 1, 1};
    const dpoint3 ray_lo = dpoint3{std::min(p.x, end.x), std::min(p.y, end.y), std::min(p.z, end.z)} - pad;
    const dpoint3 ray_hi = dpoint3{std::max(p.x, end.x), std::max(p.y, end.y), std::max(p.z, end.z)} + pad;
    const bool clear = visit_faces_near(gathered_, stamp, ray_lo, ray_hi, 3.5, [&](int, const face& G) {
        if (!(G.area2 > 0)) return true;
        const dpoint3& g0 = P(G.v[0]);
        const double front = dot(G.normal, p - g0), against = dot(G.normal, dir);
        if (!(front > 0) || !(against < 0)) return true;
        const double t = -front / against;
        if (!(t > reach * 1e-6) || !(t < reach)) return true;
        const dpoint3 y = p + t * dir;
        const double w = G.area2;
        const dpoint3 &g1 = P(G.v[1]), &g2 = P(G.v[2]);
        const double l0 = dot(cross(g1 - y, g2 - y), G.normal) / w;
        const double l1 = dot(cross(g2 - y, g0 - y), G.normal) / w;
        const double l2 = dot(cross(g0 - y, g1 - y), G.normal) / w;
        // Hits within half a face beyond its edges count, the bound itself
        // included within a hair, and a hit as far as the nearest so far
        // (the ray through an edge of two faces) changes nothing: a tie
        // goes the same way in any unit of length.
        constexpr double wide = -0.5 - 1e-9;
        if (l0 < wide || l1 < wide || l2 < wide) return true;
        const double d = t / step0;
        if (d < limit * (1 - 1e-9)) {
            if (d <= exclusion || chosen >= 0) return false;
            q = p + (0.5 * d * V_[size_t(n)].step) * dir;
            V_[size_t(n)].step = bspace_feature(p);
            limit = d;
            moved = true;
        }
        return true;
    });
    if (!clear) return 0;
    const double s = V_[size_t(n)].step;
    // Every new cell keeps at least a share of a regular cell's volume.
    const vertex& w = V_[size_t(n)];
    const double vmin = 0.01 * regular_volume * s * s * s;
    for (int f : w.faces) {
        const face& G = F_[size_t(f)];
        if (tet_volume6(P(G.v[0]), P(G.v[1]), P(G.v[2]), q) < 6 * vmin) return 0;
    }
    // Proximity: the new point may not come close to a face it projects onto.
    const double radius = (moved ? s : step0) * exclude_range;
    gather(q, true);
    stamp = new_search(int(nf));
    for (int f : w.faces) seen_[size_t(f)] = stamp;
    // Only a face with a point within the radius of q can refuse it.
    const double near = radius * (1 + 1e-6) + 1e-6 * face_reach_;
    const bool apart = visit_faces_near(gathered_, stamp, q - dpoint3{near, near, near}, q + dpoint3{near, near, near}, 2,
                                        [&](int, const face& G) {
        if (!(G.area2 > 0)) return true;
        const dpoint3& g0 = P(G.v[0]);
        const double dist = dot(G.normal, q - g0);
        if (std::fabs(dist) >= radius) return true;
        const dpoint3 y = q - dist * G.normal;
        const dpoint3 &g1 = P(G.v[1]), &g2 = P(G.v[2]);
        const double l0 = dot(cross(g1 - y, g2 - y), G.normal);
        const double l1 = dot(cross(g2 - y, g0 - y), G.normal);
        const double l2 = dot(cross(g0 - y, g1 - y), G.normal);
        // A point over an edge is over the face: the tolerance is a share
        // of the face's area, so a tie goes the same way in any unit.
        const double on = -1e-9 * G.area2;
        if (l0 >= on && l1 >= on && l2 >= on) {
            ++refused_close;
            return false;
        }
        return true;
    });
    if (!apart) return 0;
    // The new cells and faces keep clear of the rest of the front.
    nodefront3_move mv;
    const int tn = w.target;
    for (int f : w.faces) {
        const face& G = F_[size_t(f)];
        int k = G.v[0] == n ? 0 : G.v[1] == n ? 1 : 2;
        const int a = G.v[(k + 1) % 3], b = G.v[(k + 2) % 3];
        const int ta = V_[size_t(a)].target, tb = V_[size_t(b)].target;
        mv.tets.push_back({{p, P(a), P(b), q}, {tn, ta, tb, -1}});
        mv.faces.push_back({{q, P(a), P(b)}, {-1, ta, tb}});
        mv.edges.push_back({{q, P(a)}, {-1, ta}});
    }
    mv.edges.push_back({{p, q}, {tn, -1}});
    gather(0.5 * (p + q), true);
    stamp = new_search(int(nf));
    for (int f : w.faces) seen_[size_t(f)] = stamp;
    if (!move_clear(mv, gathered_, stamp, s)) return 0;
    // Build: one cell on every face around the vertex, which moves to q.
    int tq;
    const double hq = bspace_feature(q);
    if (chosen >= 0) {
        tq = fixed_[size_t(chosen)];
        fixed_.erase(fixed_.begin() + chosen);
    } else {
        tq = new_target_node(q, hq);
    }
    move_ = 1;
    for (int f : V_[size_t(n)].faces) {
        face& G = F_[size_t(f)];
        int k = G.v[0] == n ? 0 : G.v[1] == n ? 1 : 2;
        const int a = G.v[(k + 1) % 3], b = G.v[(k + 2) % 3];
        make_tet(tn, V_[size_t(a)].target, V_[size_t(b)].target, tq, G.bdid);
        G.bdid = 0;
    }
    {
        vertex& x = V_[size_t(n)];
        x.pos = q;
        x.scale = hq;
        x.target = tq;
        if (target_->SCALE.count() >= tq) target_->SCALE[tq] = x.scale;
    }
    box_move(n);
    for (int f : V_[size_t(n)].faces) face_geometry(f);
    // The vertex and its ring rest until the next cycle, which renews their
    // data; their fans keep their faces (an advance moves a vertex, not a
    // face).  A vertex that advanced again at once would run ahead of its
    // resting ring and stretch every face around it by a step each time:
    // the cells inside a region came out twice the spacing that way.
    V_[size_t(n)].active = 0;
    ++V_[size_t(n)].stamp;
    for (int r : V_[size_t(n)].ring) {
        vertex& x = V_[size_t(r)];
        if (x.alive) order_fan(r);
        ++x.stamp;
        x.active = 0;
    }
    if (host_ && host_->link_check_on()) link_check("ADVANCE", n);
    return 1;
}

// ---- taco links ----

int nodefront3::link_taco(int f, int s, bool forced) {
    QV_TRACE("nodefront3::link_taco");
    if (!F_[size_t(f)].alive) return 0;
    const face F = F_[size_t(f)];
    const int a = F.v[s - 1], b = F.v[s % 3], c = F.v[(s + 1) % 3];
    const int g = across(f, b, c);
    if (g == 0) return 0;
    const face G = F_[size_t(g)];
    int d = 0;
    for (int k = 0; k < 3; ++k)
        if (G.v[k] != b && G.v[k] != c) d = G.v[k];
    if (d == 0 || d == a) return 0;
    const int ta = V_[size_t(a)].target, tb = V_[size_t(b)].target, tc = V_[size_t(c)].target,
              td = V_[size_t(d)].target;
    if (ta == td) return 0;
    // Two nodes of one domain face are joined only along the face: a new
    // edge between them that is not a front edge yet would cut across it.
    if (target_->common_face(ta, td) > 0) {
        bool neighbours = false;
        for (int x : V_[size_t(a)].faces)
            if (face_has(x, d)) neighbours = true;
        if (!neighbours) return 0;
    }
    const dpoint3 pa = P(a), pb = P(b), pc = P(c), pd = P(d);
    const double h = std::min({V_[size_t(a)].scale, V_[size_t(d)].scale, bspace_feature(0.5 * (pa + pd))});
    if (!(h > 0)) return 0;
    const double v6 = tet_volume6(pa, pb, pc, pd);
    if (v6 < 6 * 1e-3 * regular_volume * h * h * h) return 0;
    // A taco whose free vertices lie more than a few spacings apart is a
    // gap for an advance to fill, not one cell: in a sharp wedge between
    // two sloping faces the links would otherwise zip on across the region
    // with ever longer cells until the front folds over itself.
    if (!forced && norm(pd - pa) > taco_reach * std::max({V_[size_t(a)].scale, V_[size_t(d)].scale, norm(pc - pb)}))
        return 0;
    nodefront3_move mv;
    mv.tets.push_back({{pa, pb, pc, pd}, {ta, tb, tc, td}});
    mv.faces.push_back({{pa, pb, pd}, {ta, tb, td}});
    mv.faces.push_back({{pa, pd, pc}, {ta, td, tc}});
    mv.edges.push_back({{pa, pd}, {ta, td}});
    gather_pair(pa, pd);
    const std::uint32_t stamp = new_search(int(F_.size()));
    seen_[size_t(f)] = seen_[size_t(g)] = stamp;
    if (!move_clear(mv, gathered_, stamp, h)) return 0;
    const bool pinch = pinches(a, b, c, d);
    if (pinch) {
        if (!pinchout(a, b, c, d, f, g, forced ? 3 : 2)) return 0;
    } else {
        fold_taco(f, g, a, b, c, d, forced ? 3 : 2);
    }
    for (int x : {b, c}) {
        vertex& vx = V_[size_t(x)];
        if (vx.faces.empty()) vx.alive = 0;
    }
    // A new front edge between interior nodes much longer than the spacing
    // is split at its middle: left whole, it would make the next layer's
    // cells as long, and the cells would grow layer by layer into the
    // region (a cube of 52 spacings had 0.66 nodes per spacing cubed, one
    // of 20 0.98).  Edges at the boundary stay whole: a node between them
    // would crowd a sharp wedge between two walls.
    int mid = 0;
    if (!pinch && norm(pd - pa) > long_link * h && V_[size_t(a)].alive && V_[size_t(d)].alive &&
        target_->NODEKIND[ta] == 0 && target_->NODEKIND[td] == 0) {
        mid = split_front_edge(a, d);
        last_split_faces_.clear();
    }
    for (int x : {a, b, c, d, mid}) {
        if (x == 0 || !V_[size_t(x)].alive) continue;
        order_fan(x);
        ++V_[size_t(x)].stamp;
        for (int y : V_[size_t(x)].faces) push_tacos(y);
    }
    if (host_ && host_->link_check_on()) link_check("TACO", c);
    return 1;
}

void nodefront3::fold_taco(int f, int g, int a, int b, int c, int d, std::uint8_t move) {
    const int ta = V_[size_t(a)].target, tb = V_[size_t(b)].target, tc = V_[size_t(c)].target,
              td = V_[size_t(d)].target;
    // Build the cell; the sides that close on existing faces take their ids.
    const int f3 = find_face(a, d, b), f2 = find_face(a, c, d);
    move_ = move;
    const int t = make_tet(ta, tb, tc, td, F_[size_t(f)].bdid);
    target_->BDID(t, 1) = F_[size_t(g)].bdid;
    if (f2) target_->BDID(t, 2) = F_[size_t(f2)].bdid;
    if (f3) target_->BDID(t, 3) = F_[size_t(f3)].bdid;
    // f becomes (a, b, d) and g becomes (a, d, c); faces that now lie on
    // faces of opposite order annihilate.
    {
        face& X = F_[size_t(f)];
        X.v[0] = a, X.v[1] = b, X.v[2] = d;
        X.bdid = 0;
        face& Y = F_[size_t(g)];
        Y.v[0] = a, Y.v[1] = d, Y.v[2] = c;
        Y.bdid = 0;
    }
    drop_face(c, f);
    V_[size_t(d)].faces.push_back(f);
    drop_face(b, g);
    V_[size_t(a)].faces.push_back(g);
    face_geometry(f);
    face_geometry(g);
    check_facing(a);
    if (V_[size_t(d)].alive) check_facing(d);
}

// ---- star fill ----

int nodefront3::star_fill(int max_faces) {
    QV_TRACE("nodefront3::star_fill");
    int filled = 0;
    // Connected pieces of the front through shared vertices.
    std::vector<int> piece(F_.size(), 0);
    int pieces = 0;
    std::vector<int> stack;
    for (size_t f0 = 1; f0 < F_.size(); ++f0) {
        if (!F_[f0].alive || piece[f0]) continue;
        ++pieces;
        std::vector<int> faces;
        stack.assign(1, int(f0));
        piece[f0] = pieces;
        while (!stack.empty()) {
            const int f = stack.back();
            stack.pop_back();
            faces.push_back(f);
            for (int k = 0; k < 3; ++k)
                for (int g : V_[size_t(F_[size_t(f)].v[k])].faces)
                    if (F_[size_t(g)].alive && !piece[size_t(g)]) {
                        piece[size_t(g)] = pieces;
                        stack.push_back(g);
                    }
        }
        if (int(faces.size()) > max_faces) continue;
        std::vector<int> verts;
        for (int f : faces)
            for (int k = 0; k < 3; ++k) verts.push_back(F_[size_t(f)].v[k]);
        std::sort(verts.begin(), verts.end());
        verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
        dpoint3 x{0, 0, 0};
        double h = 0;
        for (int v : verts) {
            x = x + P(v);
            h += V_[size_t(v)].scale;
        }
        x = (1.0 / double(verts.size())) * x;
        h /= double(verts.size());
        // The central node, or failing that a vertex of the piece that sees
        // every face it is not on; every cell must come out valid.
        auto try_apex = [&](const dpoint3& apex, int apex_vertex) {
            nodefront3_move mv;
            const int tx = apex_vertex ? V_[size_t(apex_vertex)].target : -1;
            for (int f : faces) {
                const face& G = F_[size_t(f)];
                if (apex_vertex && face_has(f, apex_vertex)) continue;
                const int t0 = V_[size_t(G.v[0])].target, t1 = V_[size_t(G.v[1])].target,
                          t2 = V_[size_t(G.v[2])].target;
                if (tx == t0 || tx == t1 || tx == t2) return false;
                if (tet_volume6(P(G.v[0]), P(G.v[1]), P(G.v[2]), apex) < 6 * 1e-3 * regular_volume * h * h * h) return false;
                mv.tets.push_back({{P(G.v[0]), P(G.v[1]), P(G.v[2]), apex}, {t0, t1, t2, tx}});
                mv.edges.push_back({{P(G.v[0]), apex}, {t0, tx}});
            }
            gather(apex, true);
            std::uint32_t st = new_search(int(F_.size()));
            for (int f : faces) seen_[size_t(f)] = st;
            // The piece's own vertices are corners of the cells: only
            // vertices and faces of other pieces can get in the way.
            std::vector<int> others;
            for (int u : gathered_)
                if (!std::binary_search(verts.begin(), verts.end(), u)) others.push_back(u);
            return move_clear(mv, others, st, h);
        };
        // A cavity that its centroid does not see may still be star-shaped:
        // climb toward the point farthest inside every face's plane.
        double step = 0.05 * h;
        for (int it = 0; it < 400; ++it) {
            double least = 1e300;
            dpoint3 toward{0, 0, 0};
            for (int f : faces) {
                const face& G = F_[size_t(f)];
                const double d = dot(G.normal, x - P(G.v[0]));
                if (d < least) least = d, toward = G.normal;
            }
            if (least > 0.05 * h) break;
            x = x + step * toward;
            if (it % 50 == 49) step *= 0.5;
        }
        int apex_vertex = 0;
        bool ok = try_apex(x, 0);
        if (!ok) {
            // Failing that, project the point onto the inner side of the face
            // it is farthest behind, over and over (cyclic projections reach
            // the kernel when it is not empty).
            const double margin = 0.02 * h;
            dpoint3 y = x;
            for (int it = 0; it < 2000; ++it) {
                double least = 1e300;
                dpoint3 toward{0, 0, 0};
                for (int f : faces) {
                    const face& G = F_[size_t(f)];
                    const double d = dot(G.normal, y - P(G.v[0]));
                    if (d < least) least = d, toward = G.normal;
                }
                if (least >= margin) {
                    if (try_apex(y, 0)) {
                        x = y;
                        ok = true;
                    }
                    break;
                }
                y = y + (1.5 * margin - least) * toward;
            }
        }
        if (!ok)
            for (int v : verts)
                if (try_apex(P(v), v)) {
                    apex_vertex = v;
                    ok = true;
                    break;
                }
        if (!ok) continue;
        const int tx = apex_vertex ? V_[size_t(apex_vertex)].target : new_target_node(x, h);
        move_ = 4;
        for (int f : faces) {
            const face& G = F_[size_t(f)];
            if (!(apex_vertex && face_has(f, apex_vertex)))
                make_tet(V_[size_t(G.v[0])].target, V_[size_t(G.v[1])].target, V_[size_t(G.v[2])].target, tx, G.bdid);
        }
        for (int f : faces) kill_face(f);
        for (int v : verts) V_[size_t(v)].alive = 0;
        ++filled;
    }
    return filled;
}
