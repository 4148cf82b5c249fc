// The three-dimensional front's records: vertices and faces, the sparse
// vertex grid, the spacing function, taco angles and vertex data.
#include "mesh/front3d/nodefront3.h"

#include <algorithm>
#include <cmath>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/model/compmesh.h"

namespace {

constexpr double two_pi = 2 * 3.14159265358979323846;

// The box indices are bytes: at most 50 boxes a side.
constexpr int max_boxes = 50;

}  // namespace

// Keys of the pickers are rounded to nine digits, so that values that tie
// in exact arithmetic tie in every unit of length and go to the lowest index.
double nodefront3::pick_key(double v) { return std::nearbyint(v * 1e9) * 1e-9; }

namespace {

std::uint32_t pack(int i, int j, int k) { return std::uint32_t(i) | std::uint32_t(j) << 8 | std::uint32_t(k) << 16; }

}  // namespace

nodefront3::nodefront3(front3_host* host, compmesh* target, double size) : host_(host), target_(target) {
    QV_TRACE("nodefront3::nodefront3");
    max_size = size;
    V_.resize(1);
    F_.resize(1);
    if (host_) {
        grow_ = host_->grow3();
        exclude_range = host_->exclude_range();
    }
}

// ---- the front itself ----

int nodefront3::new_vertex(int t, dpoint3 p, double h) {
    V_.emplace_back();
    vertex& v = V_.back();
    v.pos = p;
    v.scale = h;
    v.target = t;
    v.alive = 1;
    const int n = int(V_.size()) - 1;
    if (box_delta_ > 0) box_add(n);
    return n;
}

int nodefront3::new_face(int a, int b, int c, int bdid) {
    F_.emplace_back();
    face& f = F_.back();
    f.v[0] = a, f.v[1] = b, f.v[2] = c;
    f.bdid = bdid;
    f.alive = 1;
    const int id = int(F_.size()) - 1;
    for (int k = 0; k < 3; ++k) {
        V_[size_t(f.v[k])].faces.push_back(id);
        V_[size_t(f.v[k])].alive = 1;
    }
    face_geometry(id);
    ++live_faces_;
    return id;
}

void nodefront3::add_border(int t, double h) {
    border_.push_back(t);
    border_h_.push_back(h);
    bspace_built_ = false;
    memo_.clear();
}

int nodefront3::live_vertices() const {
    int k = 0;
    for (size_t n = 1; n < V_.size(); ++n) k += V_[n].alive && !V_[n].faces.empty();
    return k;
}

std::vector<int> nodefront3::left_faces() const {
    std::vector<int> out;
    for (size_t f = 1; f < F_.size(); ++f)
        if (F_[f].alive)
            for (int k = 0; k < 3; ++k) out.push_back(V_[size_t(F_[f].v[k])].target);
    return out;
}

void nodefront3::face_geometry(int f) {
    face& F = F_[size_t(f)];
    const dpoint3 n = cross(P(F.v[1]) - P(F.v[0]), P(F.v[2]) - P(F.v[0]));
    F.area2 = norm(n);
    F.normal = F.area2 > 0 ? (1 / F.area2) * n : dpoint3{0, 0, 0};
    const double extent = face_extent(P(F.v[0]), P(F.v[1]), P(F.v[2]));
    face_reach_ = std::max(face_reach_, extent);
    for (int k = 0; k < 3; ++k) {
        double& r = V_[size_t(F.v[k])].reach;
        r = std::max(r, extent);
    }
    ++F.stamp;
    for (int k = 0; k < 3; ++k) touch(F.v[k]);
}

void nodefront3::drop_face(int n, int f) {
    touch(n);
    auto& l = V_[size_t(n)].faces;
    auto it = std::find(l.begin(), l.end(), f);
    if (it != l.end()) l.erase(it);
}

void nodefront3::kill_face(int f) {
    face& F = F_[size_t(f)];
    if (!F.alive) return;
    F.alive = 0;
    ++F.stamp;
    --live_faces_;
    for (int k = 0; k < 3; ++k) {
        drop_face(F.v[k], f);
        vertex& v = V_[size_t(F.v[k])];
        if (v.faces.empty()) {
            v.alive = 0;
            v.active = 0;
            v.fan = 0;
        }
    }
}

bool nodefront3::face_has(int f, int n) const {
    const face& F = F_[size_t(f)];
    return F.v[0] == n || F.v[1] == n || F.v[2] == n;
}

int nodefront3::find_face(int a, int b, int c) const {
    for (int f : V_[size_t(a)].faces) {
        const face& F = F_[size_t(f)];
        for (int k = 0; k < 3; ++k)
            if (F.v[k] == a && F.v[(k + 1) % 3] == b && F.v[(k + 2) % 3] == c) return f;
    }
    return 0;
}

int nodefront3::across(int f, int a, int b) const {
    // Faces holding b -> a; on an edge of more than two faces, the one whose
    // taco with f is tightest bounds the empty side next to f.
    int best = 0;
    double best_angle = 1e300;
    int count = 0;
    for (int g : V_[size_t(a)].faces) {
        if (g == f) continue;
        const face& G = F_[size_t(g)];
        for (int k = 0; k < 3; ++k)
            if (G.v[k] == b && G.v[(k + 1) % 3] == a) {
                ++count;
                if (count == 1) best = g;
                break;
            }
    }
    if (count <= 1) return best;
    const face& Fa = F_[size_t(f)];
    const dpoint3 e = P(a) - P(b);
    for (int g : V_[size_t(a)].faces) {
        if (g == f) continue;
        const face& G = F_[size_t(g)];
        // A coincident face kept apart lies back to back with f: the empty
        // side turns away from it.
        if (size_t(f) < partner_.size() && partner_[size_t(f)] == g) continue;
        bool holds = false;
        for (int k = 0; k < 3; ++k) holds = holds || (G.v[k] == b && G.v[(k + 1) % 3] == a);
        if (!holds) continue;
        const dpoint3 x = cross(Fa.normal, G.normal);
        double ang = std::atan2(dot(x, e) / (norm(e) > 0 ? norm(e) : 1), -dot(Fa.normal, G.normal));
        if (ang < 0) ang += two_pi;
        if (ang < best_angle) best_angle = ang, best = g;
    }
    return best;
}

bool nodefront3::check_facing(int n) {
    bool removed = false;
    auto& L = V_[size_t(n)].faces;
    for (size_t i = 0; i < L.size(); ++i) {
        const face& A = F_[size_t(L[i])];
        for (size_t j = i + 1; j < L.size(); ++j) {
            const face& B = F_[size_t(L[j])];
            bool same = false;
            for (int r = 0; r < 3 && !same; ++r)
                same = B.v[r] == A.v[0] && B.v[(r + 1) % 3] == A.v[2] && B.v[(r + 2) % 3] == A.v[1];
            if (!same) continue;
            const int fa = L[i], fb = L[j];
            if (size_t(fa) < partner_.size() && partner_[size_t(fa)] == fb) continue;  // kept apart
            const int v0 = A.v[0], v1 = A.v[1], v2 = A.v[2];
            kill_face(fa);
            kill_face(fb);
            for (int v : {v0, v1, v2}) V_[size_t(v)].fan = 0;
            removed = true;
            i = size_t(-1);  // the list changed: scan it again from its start
            break;
        }
        if (V_[size_t(n)].faces.empty()) break;
    }
    return removed;
}

// ---- the vertex grid ----

void nodefront3::box_setup() { box_setup(1.0); }

void nodefront3::box_setup(double headroom) {
    QV_TRACE("nodefront3::box_setup");
    box_regrid_ = false;
    boxes_.clear();
    dpoint3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    double smax = 0;
    for (size_t n = 1; n < V_.size(); ++n) {
        if (!V_[n].alive) continue;
        const dpoint3& p = V_[n].pos;
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        smax = std::max(smax, V_[n].scale);
    }
    box_delta_ = 0;
    if (!(smax > 0) || lo.x > hi.x) return;
    // Boxes of the largest spacing, enlarged so that no axis has more than 50.
    double d = headroom * smax;
    for (int round = 0; round < 64; ++round) {
        box_origin_ = lo - dpoint3{0.001 * d, 0.001 * d, 0.001 * d};
        const double ext[3] = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
        int m = 0;
        for (int a = 0; a < 3; ++a) {
            box_n_[a] = int((ext[a] + 0.002 * d) / d) + 1;
            m = std::max(m, box_n_[a]);
        }
        if (m <= max_boxes) break;
        d *= double(m) / max_boxes;
    }
    box_delta_ = d;
    boxes_.lay_out(box_n_[0], box_n_[1], box_n_[2]);
    for (size_t n = 1; n < V_.size(); ++n)
        if (V_[n].alive) box_add(int(n));
}

std::uint32_t nodefront3::box_key(const dpoint3& p) const {
    const double c[3] = {p.x - box_origin_.x, p.y - box_origin_.y, p.z - box_origin_.z};
    int ix[3];
    for (int a = 0; a < 3; ++a) {
        const double t = c[a] / box_delta_;
        ix[a] = t < 0 ? 1 : t >= box_n_[a] ? box_n_[a] : int(t) + 1;
    }
    return pack(ix[0], ix[1], ix[2]);
}

void nodefront3::box_add(int n) {
    vertex& v = V_[size_t(n)];
    v.box = box_key(v.pos);
    boxes_[v.box].push_back(n);
    if (v.scale > box_delta_) box_regrid_ = true;
}

void nodefront3::box_move(int n) {
    vertex& v = V_[size_t(n)];
    if (v.scale > box_delta_) box_regrid_ = true;
    if (boxes_.empty()) return;  // no grid: the gathers read every vertex
    const std::uint32_t k = box_key(v.pos);
    if (k == v.box) return;
    if (std::vector<int>* l = boxes_.find(v.box)) {
        auto it = std::find(l->begin(), l->end(), n);
        if (it != l->end()) l->erase(it);
    }
    v.box = k;
    boxes_[k].push_back(n);
}

namespace {

// The boxes within reach of a point's box, clipped to the grid: rows i0..i1,
// j0..j1, l0..l1, all 1-based.
struct box_range {
    int lo[3], hi[3];
    bool holds(int i, int j, int l) const {
        return lo[0] <= i && i <= hi[0] && lo[1] <= j && j <= hi[1] && lo[2] <= l && l <= hi[2];
    }
};

}  // namespace

void nodefront3::gather(const dpoint3& p, bool reset) {
    if (reset) gathered_.clear();
    gather_boxes(p, nullptr);
}

void nodefront3::gather_pair(const dpoint3& a, const dpoint3& b) {
    gathered_.clear();
    gather_boxes(a, nullptr);
    gather_boxes(b, &a);
}

void nodefront3::gather_boxes(const dpoint3& p, const dpoint3* skip) {
    if (box_delta_ <= 0) {
        if (skip) return;  // every vertex is in already
        for (size_t n = 1; n < V_.size(); ++n)
            if (V_[n].alive) gathered_.push_back(int(n));
        return;
    }
    if (box_regrid_) box_setup(1.5);
    if (boxes_.empty()) return;
    auto range = [&](const dpoint3& x) {
        const std::uint32_t k = box_key(x);
        const int c[3] = {int(k & 255), int(k >> 8 & 255), int(k >> 16 & 255)};
        box_range r{};
        for (int a = 0; a < 3; ++a) r.lo[a] = std::max(c[a] - box_reach_, 1), r.hi[a] = std::min(c[a] + box_reach_, box_n_[a]);
        return r;
    };
    const box_range r = range(p);
    // The boxes a first gather read are not read again, so that each vertex comes once.
    const box_range before = skip ? range(*skip) : box_range{{1, 1, 1}, {0, 0, 0}};
    // One query reads the boxes within the reach of the point's, no more (f3pinch).
    if ((r.hi[0] - r.lo[0] + 1) * (r.hi[1] - r.lo[1] + 1) * (r.hi[2] - r.lo[2] + 1) > gather_limit())
        Thrower::internal_error("Too Many Border Boxes");
    const size_t step = boxes_.layer_step();
    for (int i = r.lo[0]; i <= r.hi[0]; ++i)
        for (int j = r.lo[1]; j <= r.hi[1]; ++j) {
            const std::vector<int>* column = boxes_.column(i, j);
            for (int l = r.lo[2]; l <= r.hi[2]; ++l) {
                if (before.holds(i, j, l)) continue;
                for (int n : column[size_t(l - 1) * step])
                    if (V_[size_t(n)].alive) gathered_.push_back(n);
            }
        }
}

std::uint32_t nodefront3::new_search(int faces) {
    if (seen_.size() < size_t(faces) + 1) seen_.resize(size_t(faces) + 1 + faces / 4, 0);
    if (++search_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        search_ = 1;
    }
    return search_;
}

// ---- spacing ----

double nodefront3::bspace_feature(const dpoint3& p) const {
    double s = max_size;
    if (bspace_built_) s = bspace_.least(p, s, bspace_hint_);
    else
        for (size_t b = 0; b < border_.size(); ++b) {
            const double d = norm(target_->POS[border_[b]] - p) * grow_ + border_h_[b];
            if (d < s) s = d;
        }
    if (host_ && size_exprs && size_exprs->count() > 0) s = host_->user_spacing(region, size_exprs, p, s);
    return s;
}

void nodefront3::build_scales() {
    QV_TRACE("nodefront3::build_scales");
    memo_.clear();
    // A small spacing spreads to the other border nodes, growing with the
    // distance from it; each border node's own entry keeps it from growing.
    std::vector<dpoint3> pts(border_.size());
    for (size_t b = 0; b < border_.size(); ++b) pts[b] = target_->POS[border_[b]];
    bspace_.build(pts, border_h_, grow_);
    bspace_built_ = true;
    for (int pass = 0; pass < 3; ++pass)
        for (size_t b = 0; b < border_.size(); ++b) {
            double r = bspace_.least(pts[b], max_size);
            if (host_ && size_exprs && size_exprs->count() > 0) r = host_->user_spacing(region, size_exprs, pts[b], r);
            if (r < border_h_[b]) {
                border_h_[b] = r;
                bspace_.set_spacing(int(b), r);
            }
        }
    for (size_t n = 1; n < V_.size(); ++n)
        if (V_[n].alive) V_[n].scale = bspace_feature(V_[n].pos);
}

double nodefront3::integrate_scale(dpoint3& p, const dpoint3& p0, const dpoint3& u, double h0) const {
    double h = h0, t = 0;
    p = p0;
    // Without spacing expressions the spacing grows by at most GROW3 per
    // unit length, so the last value bounds the next and the border search
    // starts from that bound (the answer is the same).
    const bool lipschitz = bspace_built_ && !(size_exprs && size_exprs->count() > 0);
    bool known = false;
    // Steps of 5% of the spacing; the bound keeps a vanishing spacing from
    // stepping forever (the distance reached so far is the answer then).
    for (int k = 0; k < 1000 && h > 0; ++k) {
        const dpoint3 q = p;
        p = q + (0.05 * h) * u;
        const double h1 = lipschitz && known ? bspace_.least(p, std::min(max_size, (h + grow_ * norm(p - q)) * (1 + 1e-9)),
                                                             bspace_hint_)
                                             : bspace_feature(p);
        known = true;
        t += norm(p - q) / ((h + h1) / 2);
        if (t >= 1) break;
        h = h1;
    }
    return norm(p - p0);
}

double nodefront3::iterate_scale(dpoint3& p, const dpoint3& p0, const dpoint3& u, double h0) const {
    double s = h0, s1 = h0, d = h0;
    for (int k = 1; k <= 200; ++k) {
        d = std::sqrt(s * h0);
        p = p0 + d * u;
        s1 = (bspace_feature(p) + s) / 2;
        if (std::fabs(s1 - s) <= 0.1 * d) break;
        s = s1;
    }
    d = std::sqrt(s1 * h0);
    p = p0 + d * u;
    return d;
}

// ---- tacos and vertices ----

double nodefront3::taco_angle(int f, int s, int& g) const {
    const face& F = F_[size_t(f)];
    const int b = F.v[s % 3], c = F.v[(s + 1) % 3];  // side s (1..3) runs from vertex s+1 to s+2
    g = across(f, b, c);
    if (g == 0) return 1e300;
    const face& G = F_[size_t(g)];
    const dpoint3 e = P(b) - P(c);
    const double nn = dot(F.normal, G.normal);
    if (nn > 0.999999) return two_pi / 2;
    if (nn <= -1 + 1e-12) return 0;
    const dpoint3 x = cross(F.normal, G.normal);
    const double xe = norm(x) * norm(e);
    double a = std::atan2(xe > 0 ? dot(x, e) / xe : 0, -nn);
    if (a < 0) a += two_pi;
    return a;
}

void nodefront3::push_tacos(int f) {
    if (!F_[size_t(f)].alive) return;
    for (int s = 1; s <= 3; ++s) {
        int g = 0;
        const double a = taco_angle(f, s, g);
        if (a < 2.4) push_taco(pick_key(a), f * 4 + s, F_[size_t(f)].stamp);
    }
}

void nodefront3::push_vertex(int n) {
    const vertex& v = V_[size_t(n)];
    vertex_heap_.push_back({pick_key(v.scale / key_scale_ * v.solid), n, v.stamp});
    std::push_heap(vertex_heap_.begin(), vertex_heap_.end(), heap_less{});
}

void nodefront3::order_fan(int n) {
    vertex& v = V_[size_t(n)];
    v.fan = 0;
    v.ring.clear();
    const size_t m = v.faces.size();
    if (m < 3) return;
    // Face (n, a, b) is followed by the face whose a is this face's b.
    std::vector<int> a(m), b(m);
    for (size_t i = 0; i < m; ++i) {
        const face& F = F_[size_t(v.faces[i])];
        int k = F.v[0] == n ? 0 : F.v[1] == n ? 1 : 2;
        a[i] = F.v[(k + 1) % 3];
        b[i] = F.v[(k + 2) % 3];
    }
    std::vector<int> order;
    order.reserve(m);
    std::vector<std::uint8_t> used(m, 0);
    size_t cur = 0;
    for (size_t step = 0; step < m; ++step) {
        order.push_back(int(cur));
        used[cur] = 1;
        size_t next = m;
        int found = 0;
        for (size_t j = 0; j < m; ++j)
            if (a[j] == b[cur]) {
                ++found;
                next = j;
            }
        if (found != 1) return;  // an open or non-manifold fan
        if (used[next]) {
            if (next != 0 || order.size() != m) return;  // more than one fan
            break;
        }
        cur = next;
    }
    if (order.size() != m || b[size_t(order.back())] != a[0]) return;
    std::vector<int> faces(m);
    v.ring.resize(m);
    for (size_t i = 0; i < m; ++i) {
        faces[i] = v.faces[size_t(order[i])];
        v.ring[i] = a[size_t(order[i])];
    }
    v.faces.swap(faces);
    v.fan = 1;
}

bool nodefront3::vertex_data(int n) {
    vertex& v = V_[size_t(n)];
    if (!v.alive) return false;
    order_fan(n);
    if (!v.fan) return false;
    const size_t m = v.ring.size();
    const dpoint3 p = v.pos;
    dpoint3 U{0, 0, 0}, N{0, 0, 0};
    for (size_t i = 0; i < m; ++i) {
        dpoint3 d = P(v.ring[i]) - p;
        const double l = norm(d);
        if (l > 0) d = (1 / l) * d;
        U = U + d;
        N = N + F_[size_t(v.faces[i])].normal;
    }
    U = (1.0 / double(m)) * U;
    N = (1.0 / double(m)) * N;
    dpoint3 dir = N;
    if (norm(N) <= 0.8 && norm(U) > 0.01) dir = dot(N, U) < -0.01 ? -1.0 * U : U;
    const double l = norm(dir);
    if (l > 0) dir = (1 / l) * dir;
    v.dir = dir;
    v.step = advance_step(n, p, dir, v.scale > 0 ? v.scale : bspace_feature(p), v.goal);
    // The open solid angle: the fan from the candidate point to the ring
    // seen from the vertex (van Oosterom and Strackee's triangle formula).
    double sum = 0;
    const dpoint3 A = v.goal - p;
    const double la = norm(A);
    for (size_t i = 0; i < m; ++i) {
        const dpoint3 B = P(v.ring[(i + 1) % m]) - p, C = P(v.ring[i]) - p;
        const double lb = norm(B), lc = norm(C);
        const double triple = dot(A, cross(B, C));
        const double den = la * lb * lc + dot(A, B) * lc + dot(A, C) * lb + dot(B, C) * la;
        sum -= 2 * std::atan2(triple, den) / (2 * two_pi);
    }
    if (sum < 0) sum += 1;
    v.solid = sum;
    ++v.stamp;
    return true;
}
