// The three-dimensional front's geometric predicates: whether a segment
// meets a triangle, whether a triangle enters a tetrahedron, and the
// clearance test every move passes before it builds (no front vertex in a
// new cell, no front edge through a new face, no new edge through a front
// face, no front face at a shared node entering a new cell).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh/front3d/nodefront3.h"
#include "mesh/front3d/nodefront3pred.h"
#include "numeric/geometry/tetvolume.h"

namespace {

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

// Whether any of the n target nodes t is u.
bool shares(const int* t, int n, int u) {
    for (int i = 0; i < n; ++i)
        if (t[i] == u) return true;
    return false;
}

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

}  // namespace

bool nodefront3::move_clear(const nodefront3_move& mv, const std::vector<int>& gathered, std::uint32_t stamp,
                            double h) {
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
        tet_v6[i] = tet_volume6(t.x[0], t.x[1], t.x[2], t.x[3]);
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
    // No front vertex inside a new cell.
    for (int u : gathered) {
        const vertex& vu = V_[size_t(u)];
        if (!vu.alive || !all.holds(vu.pos)) continue;
        const dpoint3& p = vu.pos;
        for (size_t i = 0; i < mv.tets.size(); ++i) {
            const auto& t = mv.tets[i];
            if (!tet_box[i].holds(p) || shares(t.t, 4, vu.target)) continue;
            const double v6 = tet_v6[i];
            // Natural coordinates, relative to the cell's size.
            const double l0 = tet_volume6(p, t.x[1], t.x[2], t.x[3]) / v6, l1 = tet_volume6(t.x[0], p, t.x[2], t.x[3]) / v6;
            const double l2 = tet_volume6(t.x[0], t.x[1], p, t.x[3]) / v6, l3 = tet_volume6(t.x[0], t.x[1], t.x[2], p) / v6;
            if (l0 > -1e-9 && l1 > -1e-9 && l2 > -1e-9 && l3 > -1e-9) return false;
        }
    }
    // The front faces around them against the new parts.
    return visit_faces_near(gathered, stamp, all.lo, all.hi, 2, [&](int, const face& G) {
        const dpoint3 gx[3] = {P(G.v[0]), P(G.v[1]), P(G.v[2])};
        box3 gb;
        for (const dpoint3& x : gx) gb.add(x);
        if (!gb.meets(all)) return true;
        const int gt[3] = {V_[size_t(G.v[0])].target, V_[size_t(G.v[1])].target, V_[size_t(G.v[2])].target};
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
        return true;
    });
}
