// The three-dimensional front's growth: vertex advances, taco links, the
// star fill of small cavities, the linkup cycles and stages, and the entry
// that fills a closed shell.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

#include "base/runtime/clocks.h"
#include "base/runtime/rtcontext.h"
#include "domain/domain.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "mesh/repair3d/repair3.h"

namespace {

constexpr double pi = 3.14159265358979323846;
// The volume of a regular tetrahedron of unit edge.
constexpr double regular_volume = 0.11785113019775792;
// The longest new edge a taco link may make, in spacings of its ends or
// lengths of the edge it closes, whichever is larger; a forced link is
// not held to it.
constexpr double taco_reach = 4.0;
// A taco link's new edge longer than this many spacings is split in two.
constexpr double long_link = 1.8;

double vol6(const dpoint3& a, const dpoint3& b, const dpoint3& c, const dpoint3& d) {
    return dot(cross(b - a, c - a), d - a);
}

// Whether segment s0-s1 meets triangle x0 x1 x2, touching included; a
// segment in the triangle's plane does not count.  eps is a length below
// which signed distances count as zero.
bool segment_meets_triangle(const dpoint3& s0, const dpoint3& s1, const dpoint3& x0, const dpoint3& x1,
                            const dpoint3& x2, double eps) {
    const dpoint3 nt = cross(x1 - x0, x2 - x0);
    const double a2 = norm(nt);
    if (!(a2 > 0)) return false;
    const double o0 = dot(nt, s0 - x0) / a2, o1 = dot(nt, s1 - x0) / a2;
    if ((o0 > eps && o1 > eps) || (o0 < -eps && o1 < -eps)) return false;
    if (std::fabs(o0 - o1) <= 0) return false;
    const double t = o0 / (o0 - o1);
    if (t < -1e-9 || t > 1 + 1e-9) return false;
    const dpoint3 y = s0 + t * (s1 - s0);
    const double w = a2 * a2;
    const double l0 = dot(cross(x1 - y, x2 - y), nt) / w;
    const double l1 = dot(cross(x2 - y, x0 - y), nt) / w;
    const double l2 = dot(cross(x0 - y, x1 - y), nt) / w;
    return l0 >= -1e-9 && l1 >= -1e-9 && l2 >= -1e-9;
}

// The four sides of a positive tetrahedron as unit normals into it with
// their offsets: a point p lies dist = n . p - c inside side k.
struct tet_sides {
    dpoint3 n[4];
    double c[4];
    bool flat = false;
    explicit tet_sides(const dpoint3* x) {
        for (int k = 0; k < 4; ++k) {
            const dpoint3 &a = x[(k + 1) % 4], &b = x[(k + 2) % 4], &c3 = x[(k + 3) % 4];
            dpoint3 nk = cross(b - a, c3 - a);
            const double l = norm(nk);
            if (!(l > 0)) {
                flat = true;
                n[k] = {0, 0, 0}, c[k] = 0;
                continue;
            }
            nk = (1 / l) * nk;
            if (dot(nk, x[k] - a) < 0) nk = -1.0 * nk;
            n[k] = nk;
            c[k] = dot(nk, a);
        }
    }
};

// Whether triangle g0 g1 g2 enters the interior of the tetrahedron deeper
// than eps: the triangle is clipped by the four sides moved inward by eps,
// and what is left must have an area.  The test holds for parts that share
// corners, where the crossing tests of edges and faces say nothing (a face
// through a corner of a cell meets every side of it at that corner).
bool triangle_enters_tet(const tet_sides& t, const dpoint3* g, double eps) {
    if (t.flat) return false;
    // A triangle wholly outside one side cannot enter.
    for (int k = 0; k < 4; ++k)
        if (dot(t.n[k], g[0]) - t.c[k] < eps && dot(t.n[k], g[1]) - t.c[k] < eps && dot(t.n[k], g[2]) - t.c[k] < eps)
            return false;
    dpoint3 poly[8], next[8];
    int n = 3;
    for (int k = 0; k < 3; ++k) poly[k] = g[k];
    for (int k = 0; k < 4 && n > 0; ++k) {
        int m = 0;
        for (int i = 0; i < n; ++i) {  // each side adds at most one corner: seven at most
            const dpoint3 &p = poly[i], &q = poly[(i + 1) % n];
            const double dp = dot(t.n[k], p) - t.c[k] - eps, dq = dot(t.n[k], q) - t.c[k] - eps;
            if (dp >= 0) next[m++] = p;
            if ((dp >= 0) != (dq >= 0)) next[m++] = p + (dp / (dp - dq)) * (q - p);
        }
        n = m;
        for (int i = 0; i < n; ++i) poly[i] = next[i];
    }
    if (n < 3) return false;
    dpoint3 area{0, 0, 0};
    for (int i = 1; i + 1 < n; ++i) area = area + cross(poly[i] - poly[0], poly[i + 1] - poly[0]);
    return 0.5 * norm(area) > eps * eps;
}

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

// The new parts of a move: its tetrahedra, the new faces it leaves on the
// front and its new edges, as positions with their target nodes (-1 for a
// new point).  The move is clear when no front vertex lies in a tetrahedron,
// no front edge meets a new face, no new edge meets a front face, and no
// front face that shares a target node with a tetrahedron enters it.
struct nodefront3_move {
    struct tet { dpoint3 x[4]; int t[4]; };
    struct tri { dpoint3 x[3]; int t[3]; };
    struct seg { dpoint3 x[2]; int t[2]; };
    std::vector<tet> tets;
    std::vector<tri> faces;
    std::vector<seg> edges;
};

namespace {

bool shares(const int* t, int n, int u) {
    for (int i = 0; i < n; ++i)
        if (t[i] == u) return true;
    return false;
}

}  // namespace

namespace {

// An axis-aligned box.
struct box3 {
    dpoint3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    void add(const dpoint3& p) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    void grow(double d) {
        lo = lo - dpoint3{d, d, d};
        hi = hi + dpoint3{d, d, d};
    }
    bool meets(const box3& b) const {
        return lo.x <= b.hi.x && b.lo.x <= hi.x && lo.y <= b.hi.y && b.lo.y <= hi.y && lo.z <= b.hi.z && b.lo.z <= hi.z;
    }
    bool holds(const dpoint3& p) const {
        return lo.x <= p.x && p.x <= hi.x && lo.y <= p.y && p.y <= hi.y && lo.z <= p.z && p.z <= hi.z;
    }
};

// Whether the move keeps clear of the gathered part of the front.  Parts
// whose boxes are apart cannot meet: the boxes, widened by far more than
// the tests' tolerances, skip the tests that could only say so.
template <class Front, class Vertices, class Faces>
bool move_clear(const nodefront3_move& mv, const Vertices& V, const Faces& F, const std::vector<int>& gathered,
                std::vector<std::uint32_t>& seen, std::uint32_t stamp, double h) {
    (void)sizeof(Front*);
    const double eps = 1e-9 * h;
    box3 all;
    for (const auto& t : mv.tets)
        for (const dpoint3& x : t.x) all.add(x);
    for (const auto& t : mv.faces)
        for (const dpoint3& x : t.x) all.add(x);
    for (const auto& e : mv.edges)
        for (const dpoint3& x : e.x) all.add(x);
    const double margin = 1e-6 * std::max({h, all.hi.x - all.lo.x, all.hi.y - all.lo.y, all.hi.z - all.lo.z});
    all.grow(margin);
    // Per part: its widened box; per tetrahedron also its volume (the
    // lists keep their room from move to move).
    thread_local std::vector<box3> tet_box, face_box, edge_box;
    thread_local std::vector<double> tet_v6;
    thread_local std::vector<tet_sides> sides;
    sides.clear();
    tet_box.assign(mv.tets.size(), box3{});
    face_box.assign(mv.faces.size(), box3{});
    edge_box.assign(mv.edges.size(), box3{});
    tet_v6.assign(mv.tets.size(), 0);
    for (size_t i = 0; i < mv.tets.size(); ++i) {
        const auto& t = mv.tets[i];
        for (const dpoint3& x : t.x) tet_box[i].add(x);
        tet_box[i].grow(margin);
        tet_v6[i] = vol6(t.x[0], t.x[1], t.x[2], t.x[3]);
        if (!(tet_v6[i] > 0)) return false;
        sides.emplace_back(t.x);
    }
    for (size_t i = 0; i < mv.faces.size(); ++i) {
        for (const dpoint3& x : mv.faces[i].x) face_box[i].add(x);
        face_box[i].grow(margin);
    }
    for (size_t i = 0; i < mv.edges.size(); ++i) {
        for (const dpoint3& x : mv.edges[i].x) edge_box[i].add(x);
        edge_box[i].grow(margin);
    }
    for (int u : gathered) {
        const auto& vu = V[size_t(u)];
        if (!vu.alive) continue;
        const dpoint3& p = vu.pos;
        if (all.holds(p))
            for (size_t i = 0; i < mv.tets.size(); ++i) {
                const auto& t = mv.tets[i];
                if (!tet_box[i].holds(p) || shares(t.t, 4, vu.target)) continue;
                const double v6 = tet_v6[i];
                // Natural coordinates, relative to the cell's size.
                const double l0 = vol6(p, t.x[1], t.x[2], t.x[3]) / v6, l1 = vol6(t.x[0], p, t.x[2], t.x[3]) / v6;
                const double l2 = vol6(t.x[0], t.x[1], p, t.x[3]) / v6, l3 = vol6(t.x[0], t.x[1], t.x[2], p) / v6;
                if (l0 > -1e-9 && l1 > -1e-9 && l2 > -1e-9 && l3 > -1e-9) return false;
            }
        for (int f : vu.faces) {
            if (seen[size_t(f)] == stamp) continue;
            seen[size_t(f)] = stamp;
            const auto& G = F[size_t(f)];
            if (!G.alive) continue;
            const dpoint3 gx[3] = {V[size_t(G.v[0])].pos, V[size_t(G.v[1])].pos, V[size_t(G.v[2])].pos};
            box3 gb;
            for (const dpoint3& x : gx) gb.add(x);
            if (!gb.meets(all)) continue;
            const int gt[3] = {V[size_t(G.v[0])].target, V[size_t(G.v[1])].target, V[size_t(G.v[2])].target};
            // A face that shares a node with a new cell (the other sheet at a
            // pinch, a vertex two parts of the front touch at) is measured
            // against the cell itself.
            for (size_t i = 0; i < mv.tets.size(); ++i) {
                const auto& t = mv.tets[i];
                if (!tet_box[i].meets(gb) || !(shares(t.t, 4, gt[0]) || shares(t.t, 4, gt[1]) || shares(t.t, 4, gt[2])))
                    continue;
                if (triangle_enters_tet(sides[i], gx, 1e-7 * h)) return false;
            }
            for (size_t i = 0; i < mv.edges.size(); ++i) {
                const auto& e = mv.edges[i];
                if (!edge_box[i].meets(gb) || shares(gt, 3, e.t[0]) || shares(gt, 3, e.t[1])) continue;
                if (segment_meets_triangle(e.x[0], e.x[1], gx[0], gx[1], gx[2], eps)) return false;
            }
            for (size_t i = 0; i < mv.faces.size(); ++i) {
                const auto& tr = mv.faces[i];
                if (!face_box[i].meets(gb)) continue;
                for (int k = 0; k < 3; ++k) {
                    const int k1 = (k + 1) % 3;
                    if (shares(tr.t, 3, gt[k]) || shares(tr.t, 3, gt[k1])) continue;
                    if (segment_meets_triangle(gx[k], gx[k1], tr.x[0], tr.x[1], tr.x[2], eps)) return false;
                }
            }
        }
    }
    return true;
}

}  // namespace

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
    for (int u : gathered_)
        for (int f : V_[size_t(u)].faces) {
            if (seen_[size_t(f)] == stamp) continue;
            seen_[size_t(f)] = stamp;
            const face& G = F_[size_t(f)];
            if (!G.alive || !(G.area2 > 0)) continue;
            const dpoint3& g0 = P(G.v[0]);
            const double front = dot(G.normal, p - g0), against = dot(G.normal, dir);
            if (!(front > 0) || !(against < 0)) continue;
            const double t = -front / against;
            if (!(t > reach * 1e-6) || !(t < reach)) continue;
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
            if (l0 < wide || l1 < wide || l2 < wide) continue;
            const double d = t / step0;
            if (d < limit * (1 - 1e-9)) {
                if (d <= exclusion || chosen >= 0) return 0;
                q = p + (0.5 * d * V_[size_t(n)].step) * dir;
                V_[size_t(n)].step = bspace_feature(p);
                limit = d;
                moved = true;
            }
        }
    const double s = V_[size_t(n)].step;
    // Every new cell keeps at least a share of a regular cell's volume.
    const vertex& w = V_[size_t(n)];
    const double vmin = 0.01 * regular_volume * s * s * s;
    for (int f : w.faces) {
        const face& G = F_[size_t(f)];
        if (vol6(P(G.v[0]), P(G.v[1]), P(G.v[2]), q) < 6 * vmin) return 0;
    }
    // Proximity: the new point may not come close to a face it projects onto.
    const double radius = (moved ? s : step0) * exclude_range;
    gather(q, true);
    stamp = new_search(int(nf));
    for (int f : w.faces) seen_[size_t(f)] = stamp;
    for (int u : gathered_)
        for (int f : V_[size_t(u)].faces) {
            if (seen_[size_t(f)] == stamp) continue;
            seen_[size_t(f)] = stamp;
            const face& G = F_[size_t(f)];
            if (!G.alive || !(G.area2 > 0)) continue;
            const dpoint3& g0 = P(G.v[0]);
            const double dist = dot(G.normal, q - g0);
            if (std::fabs(dist) >= radius) continue;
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
                return 0;
            }
        }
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
    if (!move_clear<nodefront3>(mv, V_, F_, gathered_, seen_, stamp, s)) return 0;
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
    const double v6 = vol6(pa, pb, pc, pd);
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
    gather(pa, true);
    gather(pd, false);
    std::sort(gathered_.begin(), gathered_.end());
    gathered_.erase(std::unique(gathered_.begin(), gathered_.end()), gathered_.end());
    const std::uint32_t stamp = new_search(int(F_.size()));
    seen_[size_t(f)] = seen_[size_t(g)] = stamp;
    if (!move_clear<nodefront3>(mv, V_, F_, gathered_, seen_, stamp, h)) return 0;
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
                if (vol6(P(G.v[0]), P(G.v[1]), P(G.v[2]), apex) < 6 * 1e-3 * regular_volume * h * h * h) return false;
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
            return move_clear<nodefront3>(mv, V_, F_, others, seen_, st, h);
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
        int links = 0, tested = 0, tried = 0;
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
                ++tested;
                tick();
                continue;
            }
            int g = 0;
            const double a = taco_angle(f, s, g);
            if (pick_key(a) != it.key) {
                if (a < 2.4) push_taco(pick_key(a), it.id, F_[size_t(f)].stamp);
                continue;
            }
            ++tested;
            if (a < taco_limit) {
                ++tried;
                if (link_taco(f, s, false)) ++links;
            }
            tick();
        }
        if (log) {
            std::fprintf(log, "TESTED %d  TRIED %d LINKED %d\n", tested, tried, links);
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
            const heap_item it = vertex_heap_.back();
            vertex_heap_.pop_back();
            vertex& v = V_[size_t(it.id)];
            if (!v.active || !v.alive || v.stamp != it.stamp) continue;
            v.active = 0;
            if (advance(it.id)) ++links;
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
        keep_rows();
        const int f = compmesh3::scan_flat_cells(m, r, flat_memo);
        const int l = compmesh3::scan_legs3(m, 1.4 - 0.025 * pass, r, leg_memo);
        if (f + l > 0) {
            changed_nodes();
            compmesh3::do_relax3(m, 0.01, method, r, &touched);
        }
        if (host_ && host_->stop_code > 0) return 0;
        if (host_) host_->test_interrupt();
        total += f + l;
        if (f + l == 0) break;
    }
    // Last, the cells of small dihedral angle that the relaxation left.
    total += compmesh3::lift_angles(m, lift_angle, r);
    if (host_ && host_->debug_grid3())  // the hooks' processor time
        std::fprintf(current_context()->log_stream, "RELAX_HOOKS3 TIME = %d MS\n", int(cpu_msec(hooks_clock)));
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
