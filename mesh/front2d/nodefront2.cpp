// The two-dimensional advancing front: its records, the spacing function,
// the corner data, picking, the clearance and close-node tests, the front
// bookkeeping and the four growth moves.  The boundary laying and the
// driver are in nodefront2drive.cpp.
#include "mesh/front2d/nodefront2.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "numeric/geometry/segment.h"

namespace {
const dpoint3 up{0, 0, 1};  // the plane normal of a two-dimensional run

dpoint3 unit(const dpoint3& v) {
    double n = norm(v);
    return n > 0 ? (1 / n) * v : v;
}
}  // namespace

namespace {
// A user spacing must be a positive finite length: anything else is a
// script error at the expression (or without a position when there is none).
void check_spacing(double v, const dpoint3& p, tree* t) {
    if (v > 0 && std::isfinite(v)) return;
    char text[200];
    std::snprintf(text, sizeof text, "The mesh spacing must be a positive finite length; it is %g at (%g,%g)", v,
                  p.x, p.y);
    if (t) Thrower::node_error(t, text);
    Thrower::parse_error_noloc(text);
}
}  // namespace

double front_host::user_spacing(int, const nvector* exprs, const dpoint3& p, double start) {
    double e = start;
    if (!exprs) return e;
    for (int i = 1; i <= exprs->count(); ++i) {
        int k = int((*exprs)[i]);
        double v = spacing_value(k, p);
        check_spacing(v, p, spacing_tree(k));
        if (v <= e) e = v;
    }
    return e;
}

bool front_host::spacing_unset(int, const nvector* exprs) const { return !exprs || exprs->count() == 0; }

double front_host::spacing_value(int, const dpoint3&) { return 1e300; }
tree* front_host::spacing_tree(int) { return nullptr; }
void front_host::pause_quit(const char* message) {
    if (FILE* lf = current_context()->log_stream) std::fprintf(lf, "%s\n", message);
}

nodefront2::nodefront2(front_host* host, const front_target& target, domain* dom, double size1, double size2)
    : host_(host), t_(target), dom_(dom) {
    QV_TRACE("nodefront2::nodefront2");
    max_size = size1;
    aux_size = size2;
    if (dom_) {
        if (dom_->maxsize > 0) max_size = dom_->maxsize;
        aux_size = dom_->spare_setting;
    }
    growth_ = host_ ? host_->grow() : 0.3;
    if (!(growth_ >= 0) || !std::isfinite(growth_)) growth_ = 0.3;
    // Spacing grown by more than this per unit distance outruns the distance
    // itself within a few layers: the cells around a small feature then
    // reach across it, and the front can neither close around it nor keep
    // its cells from turning into slivers.  A faster rate asked for is held
    // to this one.
    growth_ = std::min(growth_, max_growth);
    F_.resize(1);
    C_.resize(1);
    front_cells_.resize(1);
    reach = 1.0;
    regular = 1;
}

// ---------------------------------------------------------------------------
// Front records

int nodefront2::new_cell(int a, int b, int reg) {
    C_.push_back({a, b, reg, 1});
    int c = int(C_.size()) - 1;
    cell_moved(c);
    return c;
}

void nodefront2::kill_cell(int c) {
    if (c < 1 || !C_[size_t(c)].alive) return;
    C_[size_t(c)].alive = 0;
    cell_grid_.erase(c);
}

void nodefront2::kill_node(int n) {
    if (n < 1 || !F_[size_t(n)].alive) return;
    F_[size_t(n)].alive = 0;
    F_[size_t(n)].active = 0;
    F_[size_t(n)].cin = F_[size_t(n)].cout = 0;
    --live_nodes_;
    node_grid_.erase(n);
}

// Puts a segment into the cell grid at its current place.
void nodefront2::cell_moved(int c) {
    const fcell& k = C_[size_t(c)];
    cell_grid_.erase(c);
    if (!k.alive) return;
    const dpoint3& a = F_[size_t(k.a)].pos;
    const dpoint3& b = F_[size_t(k.b)].pos;
    cell_grid_.insert(c, std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
}

void nodefront2::node_moved(int n) {
    node_grid_.erase(n);
    if (!F_[size_t(n)].alive) return;
    const dpoint3& p = F_[size_t(n)].pos;
    node_grid_.insert(n, p.x, p.y, p.x, p.y);
}

int nodefront2::new_frontnode(const dpoint3& p, double spacing) {
    fnode f;
    f.pos = p;  // the plane needs no projection onto a surface
    f.scale = spacing;
    f.kindex = region;
    f.alive = 1;
    F_.push_back(f);
    front_cells_.emplace_back();
    ++live_nodes_;
    int n = int(F_.size()) - 1;
    node_moved(n);
    return n;
}

void nodefront2::resize_scale() {
    dvector& S = *t_.SCALE;
    int n = t_.mesh->NODES;
    if (S.count() < n) {
        if (S.capacity() < n) S.resize(S.count(), std::max(n, 2 * S.capacity() + 64));
        int old = S.count();
        S.set_count(n);
        for (int i = old + 1; i <= n; ++i) S[i] = 0;
    }
}

// Each growth of a large mesh's arrays copies them and zeroes the new
// block, and growing by a quarter at a time writes five times the final
// arrays.  Once the front has filled a fiftieth of the area, the counts it
// will end with are foreseen from its rate, and the arrays grow to those
// (at most eightfold at once, so a mesh that coarsens inwards does not
// reserve far more than it takes).  The mesh itself does not change.
void nodefront2::reserve_ahead() {
    coremesh& m = *t_.mesh;
    if (!(m.domain_measure > 0)) return;
    const double share = (m.cells_measure - start_measure_) / m.domain_measure;
    if (!(share >= 0.02) || share >= 1) return;
    auto foreseen = [&](int count, int start, int cap) {
        const double n = start + 1.02 * (count - start) / share + 1024;
        return int(std::min({n, 8.0 * cap, 0x7fff0000 * 1.0}));
    };
    const int cells = foreseen(m.NCELLS, start_cells_, m.cell_cap);
    if (m.NCELLS >= m.cell_cap && cells > m.cell_cap + m.cell_grow) m.grow_cells(m.NCELLS, cells);
    const int nodes = foreseen(m.NODES, start_nodes_, m.node_cap);
    if (m.NODES >= m.node_cap && nodes > m.node_cap + m.node_grow) m.grow_nodes(m.NODES, nodes);
}

int nodefront2::new_mesh_node(const dpoint3& p, double scale) {
    coremesh& m = *t_.mesh;
    if (m.NODES >= m.node_cap) reserve_ahead();
    int n = m.new_node(p, region);
    resize_scale();
    (*t_.SCALE)[n] = scale;
    return n;
}

void nodefront2::triangle(int, int, int, int ta, int tb, int tc) {
    coremesh& m = *t_.mesh;
    if (m.NCELLS >= m.cell_cap) reserve_ahead();
    m.new_triangle(ta, tb, tc, region);
    ++triangles_;
    if (grid_draw_) draw_move_cell(ta, tb, tc);
}

// ---------------------------------------------------------------------------
// Spacing

double nodefront2::bspace_feature(const dpoint3& p) {
    double s = max_size;
    s = bspace_.least(p, s);
    if (curved) s = curvature_limit(p, s);
    if (host_) {
        double e = host_->user_spacing(region, size_exprs, p, max_size);
        check_spacing(e, p, nullptr);
        if (e <= s) s = e;
    }
    if (!regular) {
        // A linear congruential draw: the same script gives the same mesh in every run.
        spacing_draws = spacing_draws * 1664525u + 1013904223u;
        s *= double(spacing_draws >> 8) / double(1u << 24);
    }
    // A spacing far below the domain's size would ask for an endless mesh.
    if (s < min_spacing_) s = min_spacing_;
    return s;
}

double nodefront2::flat_reach(const dpoint3& p, double r) const {
    if (!regular || curved || on_surface_ || !(max_size >= min_spacing_)) return 0;
    if (host_ && !host_->spacing_unset(region, size_exprs)) return 0;
    // Every boundary term at a point within r of p is at least its value at
    // p less growth x r; the margin keeps the rounding of each term above
    // max_size.
    const double start = max_size * (1 + 1e-9) + bspace_.growth() * r;
    return bspace_.least(p, start) >= start ? r * (1 - 1e-9) : 0;
}

double nodefront2::integrate_scale(const dpoint3& x0, const dpoint3& dir, double h0, dpoint3& end) {
    dpoint3 x = x0, y = x0;
    double h = std::max(h0, min_spacing_), sum = 0;
    // Within the flat reach the spacing is max_size, taken without asking
    // at every step; the steps' summed lengths bound the distance from x0.
    const double flat = flat_reach(x0, 1.5 * std::max(h, max_size)), unit_step = 0.05 * norm(dir);
    double travelled = 0;
    // Each step covers at least 1/40 of the (clamped) spacing ratio, so the
    // bound is reached only by a spacing that jumps by orders of magnitude.
    for (int step = 0; step < 100000; ++step) {
        y = x + (0.05 * h) * dir;
        lift(y);
        travelled += unit_step * h;
        double hy = travelled < flat ? max_size : bspace_feature(y);
        sum += norm(y - x) / ((h + hy) / 2);
        if (sum >= 1) break;
        x = y;
        h = hy;
    }
    end = y;
    return norm(y - x0);
}

void nodefront2::build_scales() {
    for (size_t n = 1; n < F_.size(); ++n) {
        fnode& f = F_[n];
        if (f.alive && f.kind == 0 && f.kindex == region) f.scale = bspace_feature(f.pos);
    }
}

// ---------------------------------------------------------------------------
// Corner data and picking

void nodefront2::push_pick(int n) {
    heap_.push_back({F_[size_t(n)].cos, n});
    std::push_heap(heap_.begin(), heap_.end(), [](const pick& a, const pick& b) {
        return a.cos < b.cos || (a.cos == b.cos && a.n > b.n);
    });
}

void nodefront2::vertex_data(int n) {
    fnode& f = F_[size_t(n)];
    if (!f.alive || f.cin < 1 || f.cout < 1) return;
    int p = prev_node(n), q = next_node(n);
    if (q == F_[size_t(p)].image && q != 0) {
        f.cos = -1;
        if (f.active) push_pick(n);
        return;
    }
    dpoint3 u = unit(F_[size_t(p)].pos - f.pos), w = unit(F_[size_t(q)].pos - f.pos);
    f.cos = dot(u, w);
    double s = dot(cross(w, u), up);
    if (s < -1e-9) {
        f.cos = -2;
        return;
    }
    dpoint3 m = 0.5 * (F_[size_t(p)].pos + F_[size_t(q)].pos);
    f.size = std::min({F_[size_t(p)].scale, F_[size_t(q)].scale, bspace_feature(m)});
    dpoint3 t = unit(w - u);
    f.dir = unit(cross(surface_normal(f.pos), t));
    f.active = 1;
    push_pick(n);
}

int nodefront2::pick_vertex(double& best_cos, int& live_count) {
    live_count = live_nodes_;
    auto less = [](const pick& a, const pick& b) { return a.cos < b.cos || (a.cos == b.cos && a.n > b.n); };
    while (!heap_.empty()) {
        const pick& top = heap_.front();
        const fnode& f = F_[size_t(top.n)];
        if (f.alive && f.active && f.cos == top.cos && top.cos > -2) {
            best_cos = top.cos;
            return top.n;
        }
        std::pop_heap(heap_.begin(), heap_.end(), less);
        heap_.pop_back();
    }
    best_cos = -2;
    return 0;
}

// ---------------------------------------------------------------------------
// Tests

bool nodefront2::validate(const dpoint3& b, const dpoint3& c, int c1, int c2, int c3, int c4) const {
    double L = norm(c - b);
    double x = 0.5 - std::sqrt(0.25001 - (reach * 0.5) * (reach * 0.5));
    dpoint3 E = (1 - x) * b + x * c, Fo = x * b + (1 - x) * c;
    dpoint3 mid = 0.5 * (b + c);
    double r = 0.5 * L;
    // A segment that fails lies within 0.4995 L of the midpoint.
    return !cell_grid_.any(mid.x - r, mid.y - r, mid.x + r, mid.y + r, [&](int k) {
        if (k == c1 || k == c2 || k == c3 || k == c4) return false;
        const fcell& s = C_[size_t(k)];
        dpoint3 o1, Q;
        double d = segment_distance3(o1, b, c, Q, F_[size_t(s.a)].pos, F_[size_t(s.b)].pos);
        return d < L && norm(Q - E) + norm(Q - Fo) < 0.999 * L;
    });
}

int nodefront2::close_node(const dpoint3& a, const dpoint3& b, const dpoint3& c, int n, int p, int q,
                           double factor) const {
    double L = norm(b - c);
    double x = 0.5 - std::sqrt(0.25001 - (factor * 0.5) * (factor * 0.5));
    dpoint3 E = (1 - x) * b + x * c, Fo = x * b + (1 - x) * c;
    double tol = 0.999 * L, best = 3 * L;
    int result = 0;
    int tn = n > 0 ? F_[size_t(n)].target : 0, tp = p > 0 ? F_[size_t(p)].target : 0,
        tq = q > 0 ? F_[size_t(q)].target : 0;
    auto accept = [&](const dpoint3& P) {
        return norm(P - E) + norm(P - Fo) < tol || coremesh::point_tri_coords(a, b, c, P) < 0;
    };
    auto visit = [&](int m) {
        const fnode& f = F_[size_t(m)];
        if (f.target == tn || f.target == tp || f.target == tq) return false;
        double d = norm(f.pos - a);
        // The scan in node order keeps the first of equal distances.
        if (!(d <= best)) return false;
        if (d == best && !(result > 0 && m < result)) return false;
        if (!accept(f.pos)) return false;
        result = m;
        best = d;
        return false;
    };
    // Candidates lie in the lens (within L / 2 of the middle of bc) or in the triangle.
    dpoint3 mid = 0.5 * (b + c);
    double r = 0.5 * L;
    node_grid_.any(mid.x - r, mid.y - r, mid.x + r, mid.y + r, visit);
    node_grid_.any(std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::max({a.x, b.x, c.x}),
                   std::max({a.y, b.y, c.y}), visit);
    if (t_.fixed && t_.fixed->count() > 0) {
        // The scan of the (ascending) fixed-point list keeps the first of
        // equal distances: the lowest node.
        int fixed = 0;
        auto visit_fixed = [&](int t) {
            if (t == tn || t == tp || t == tq) return false;
            const dpoint3& P = t_.mesh->POS[t];
            double d = norm(P - a);
            if (!(d <= best)) return false;
            if (d == best && !(fixed > 0 && t < fixed)) return false;
            if (!accept(P)) return false;
            best = d;
            fixed = t;
            return false;
        };
        fixed_grid_.any(mid.x - r, mid.y - r, mid.x + r, mid.y + r, visit_fixed);
        fixed_grid_.any(std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::max({a.x, b.x, c.x}),
                        std::max({a.y, b.y, c.y}), visit_fixed);
        if (fixed) result = -fixed;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Front bookkeeping

void nodefront2::remove(int c) {
    fcell& k = C_[size_t(c)];
    int a = k.a, b = k.b;
    int before = F_[size_t(a)].cin, after = F_[size_t(b)].cout;
    if (before == c || after == c) {
        // A loop of one segment: nothing is left of it.
        kill_cell(c);
        kill_node(a);
        kill_node(b);
        return;
    }
    C_[size_t(before)].b = b;
    F_[size_t(b)].cin = before;
    F_[size_t(b)].cout = after;
    kill_node(a);
    kill_cell(c);
    cell_moved(before);
}

void nodefront2::null_check(int n1, int n2, int n3, int n4, int n5, int n6) {
    const int list[6] = {n1, n2, n3, n4, n5, n6};
    for (int n : list) {
        if (n < 1 || !F_[size_t(n)].alive) continue;
        fnode& f = F_[size_t(n)];
        if (f.cin < 1 || f.cout < 1) {
            kill_node(n);
            continue;
        }
        int p = prev_node(n), q = next_node(n);
        if (p == q) {
            // A loop of two segments encloses nothing.
            kill_cell(f.cin);
            kill_cell(f.cout);
            kill_node(p);
            kill_node(n);
            continue;
        }
        if ((F_[size_t(p)].image != 0 && q == F_[size_t(p)].image) ||
            (F_[size_t(q)].image != 0 && p == F_[size_t(q)].image))
            continue;
        int tp = F_[size_t(p)].target, tq = F_[size_t(q)].target, tn = f.target;
        int in = f.cin, out = f.cout;
        if (tp == tq) {
            remove(in);
            if (C_[size_t(out)].alive) remove(out);
        } else {
            if (tp == tn) remove(in);
            if (tq == tn && C_[size_t(out)].alive) remove(out);
        }
    }
}

// ---------------------------------------------------------------------------
// Growth moves

bool nodefront2::positive(int ta, int tb, int tc) const {
    const dpoint3 &A = t_.mesh->POS[ta], &B = t_.mesh->POS[tb], &C = t_.mesh->POS[tc];
    double L = std::max({norm(B - A), norm(C - B), norm(A - C)});
    return dot(cross(B - A, C - A), up) > 1e-10 * L * L;
}

bool nodefront2::in_wedge(int v, const dpoint3& x) const {
    const dpoint3& V = F_[size_t(v)].pos;
    dpoint3 u = F_[size_t(next_node(v))].pos - V, w = F_[size_t(prev_node(v))].pos - V, d = x - V;
    // Rounding on a side's own line does not count against the segment.
    double eps = -1e-9 * norm(d);
    bool left_of_out = dot(cross(u, d), up) > eps * norm(u), right_of_in = dot(cross(d, w), up) > eps * norm(w);
    return dot(cross(u, w), up) > 0 ? left_of_out && right_of_in : left_of_out || right_of_in;
}

bool nodefront2::bends_clear(int k, const dpoint3& z) const {
    const fcell& s = C_[size_t(k)];
    if (!dom_ || s.region < 1 || s.region > dom_->edges.count) return true;
    const edgerec& E = dom_->edges[s.region];
    if (E.shape == shape_line) return true;
    const dpoint3 &x = F_[size_t(s.a)].pos, &y = F_[size_t(s.b)].pos;
    const double L = norm(y - x);
    // Only a segment whose ends both lie on the edge follows it.
    auto on_edge = [&](const dpoint3& p) {
        dpoint q{p.x, p.y};
        edges::push_to_bdry(E, q);
        return std::hypot(q.x - p.x, q.y - p.y) <= 1e-6 * L;
    };
    if (!(L > 0) || !on_edge(x) || !on_edge(y)) return true;
    dpoint m{0.5 * (x.x + y.x), 0.5 * (x.y + y.y)};
    edges::push_to_bdry(E, m);
    const dpoint3 M{m.x, m.y, x.z};
    // The tangents at the two ends of the quadratic through x, M and y.
    const dpoint3 t0 = 4.0 * M - 3.0 * x - y, t1 = x - 4.0 * M + 3.0 * y;
    // At least five degrees between each tangent and the side to z.
    const double least = 0.087;
    return dot(cross(t0, z - x), up) > least * norm(t0) * norm(z - x) &&
           dot(cross(t1, z - y), up) > least * norm(t1) * norm(z - y);
}

bool nodefront2::side_clear(int u, int v, const dpoint3& z) const {
    const int k = F_[size_t(u)].cout;
    return k < 1 || C_[size_t(k)].b != v || bends_clear(k, z);
}

bool nodefront2::cell_clear(int a, int b, int c) const {
    const dpoint3 &A = F_[size_t(a)].pos, &B = F_[size_t(b)].pos, &C = F_[size_t(c)].pos;
    return side_clear(a, b, C) && side_clear(b, c, A) && side_clear(c, a, B);
}

int nodefront2::easy_links(int n) {
    fnode& f = F_[size_t(n)];
    int in = f.cin, out = f.cout;
    int p = prev_node(n), q = next_node(n);
    int pp = prev_node(p), qq = next_node(q);
    auto T = [&](int x) { return F_[size_t(x)].target; };
    auto P = [&](int x) -> const dpoint3& { return F_[size_t(x)].pos; };
    if (q == pp || p == qq) {
        // A loop of three nearly collinear nodes would make a cell of no
        // area: the cell behind its long side is split instead.
        if (!positive(T(n), T(q), T(p))) return close_flat_loop(n);
        if (!cell_clear(n, q, p)) return 0;
        triangle(n, q, p, T(n), T(q), T(p));
        remove(out);
        null_check(p, q);
        return 1;
    }
    // The split of a quadrilateral (n, q, x, p) along the shorter diagonal,
    // or along the other one when the shorter would make a cell of no area;
    // false when neither diagonal gives two cells of positive area.
    auto split_quad = [&](int x, double d1, double d2) {
        bool first = d2 <= d1;
        bool ok1 = positive(T(n), T(q), T(p)) && positive(T(p), T(q), T(x)) && cell_clear(n, q, p) &&
                   cell_clear(p, q, x);
        bool ok2 = positive(T(n), T(q), T(x)) && positive(T(n), T(x), T(p)) && cell_clear(n, q, x) &&
                   cell_clear(n, x, p);
        if (first && !ok1 && ok2) first = false;
        else if (!first && !ok2 && ok1) first = true;
        if (first ? !ok1 : !ok2) return false;
        if (first) {
            triangle(n, q, p, T(n), T(q), T(p));
            triangle(p, q, x, T(p), T(q), T(x));
        } else {
            triangle(n, q, x, T(n), T(q), T(x));
            triangle(n, x, p, T(n), T(x), T(p));
        }
        return true;
    };
    if (pp == qq) {
        if (!split_quad(pp, norm(P(n) - P(pp)), norm(P(p) - P(q)))) return 0;
        remove(in);
        remove(out);
        null_check(p, q);
        return 1;
    }
    const int before_p = F_[size_t(p)].cin, after_q = F_[size_t(q)].cout;
    auto cosang = [](const dpoint3& u, const dpoint3& v) {
        double a = norm(u), b = norm(v);
        return a > 0 && b > 0 ? dot(u, v) / (a * b) : 0.0;
    };
    // Quadrilateral p, n, q, qq: the new front edge runs from p to qq.
    if (cosang(P(p) - P(n), P(qq) - P(q)) > 0.9 &&
        norm(P(p) - P(qq)) < 1.1 * (F_[size_t(p)].size + F_[size_t(qq)].size) / 2 &&
        validate(P(p), P(qq), in, out, before_p, after_q) && in_wedge(p, P(qq)) && in_wedge(qq, P(p)) &&
        split_quad(qq, norm(P(n) - P(qq)), norm(P(p) - P(q)))) {
        C_[size_t(after_q)].a = p;
        F_[size_t(p)].cout = after_q;
        kill_node(n);
        kill_node(q);
        kill_cell(in);
        kill_cell(out);
        cell_moved(after_q);
        null_check(p, qq);
        vertex_data(p);
        vertex_data(qq);
        return 1;
    }
    // Quadrilateral pp, p, n, q: the new front edge runs from pp to q.
    if (cosang(P(q) - P(n), P(pp) - P(p)) > 0.9 &&
        norm(P(q) - P(pp)) < 1.1 * (F_[size_t(q)].size + F_[size_t(pp)].size) / 2 &&
        validate(P(q), P(pp), in, out, before_p, after_q) && in_wedge(q, P(pp)) && in_wedge(pp, P(q)) &&
        split_quad(pp, norm(P(n) - P(pp)), norm(P(p) - P(q)))) {
        C_[size_t(before_p)].b = q;
        F_[size_t(q)].cin = before_p;
        kill_node(n);
        kill_node(p);
        kill_cell(in);
        kill_cell(out);
        cell_moved(before_p);
        null_check(pp, q);
        vertex_data(q);
        vertex_data(pp);
        return 1;
    }
    return 0;
}

int nodefront2::link_vertex(int n) {
    fnode& f = F_[size_t(n)];
    int in = f.cin, out = f.cout;
    int p = prev_node(n), q = next_node(n);
    const dpoint3 Pp = F_[size_t(p)].pos, Pq = F_[size_t(q)].pos;
    double L = norm(Pp - Pq);
    bool small = false;
    for (int c = out, k = 0; k < 3; ++k) {
        c = F_[size_t(C_[size_t(c)].b)].cout;
        if (c == in) {
            small = true;
            break;
        }
    }
    if (!small) {
        dpoint3 end;
        double s = integrate_scale(Pp, unit(Pq - Pp), f.size, end);
        if (!((f.cos > -0.0001 && L < 1.42 * s) || L < s)) return 0;
    }
    if (!validate(Pq, Pp, in, out, 0, 0)) return 0;
    if (!small && (!in_wedge(p, Pq) || !in_wedge(q, Pp))) return 0;
    if (!positive(f.target, F_[size_t(q)].target, F_[size_t(p)].target)) return 0;
    if (!cell_clear(n, q, p)) return 0;
    triangle(n, q, p, f.target, F_[size_t(q)].target, F_[size_t(p)].target);
    remove(out);
    null_check(p, q);
    vertex_data(p);
    vertex_data(q);
    return 1;
}

int nodefront2::close_link(int n, double factor) {
    int in = F_[size_t(n)].cin, out = F_[size_t(n)].cout;
    int p = prev_node(n), q = next_node(n);
    const dpoint3 Pn = F_[size_t(n)].pos, Pp = F_[size_t(p)].pos, Pq = F_[size_t(q)].pos;
    int r = close_node(Pn, Pq, Pp, n, p, q, 1.0);
    if (r == 0) return 0;
    const double Sn = F_[size_t(n)].scale;
    if (r < 0) {
        int t = -r;
        const dpoint3 X = t_.mesh->POS[t];
        double St = (*t_.SCALE)[t];
        if (!(norm(X - Pn) < (Sn + St) / 2 * factor)) return 0;
        // Both triangles must keep a positive area: a fixed point on the
        // line of the corner's sides is left to the fixed-point pass.
        double a1 = dot(cross(Pq - Pn, X - Pn), up), a2 = dot(cross(X - Pn, Pp - Pn), up);
        double L2 = std::max(norm(Pq - Pn), norm(Pp - Pn));
        if (!(a1 > 1e-12 * L2 * L2) || !(a2 > 1e-12 * L2 * L2)) return 0;
        if (!in_wedge(p, X) || !in_wedge(q, X)) return 0;
        if (!bends_clear(out, X) || !bends_clear(in, X)) return 0;
        int Tn = F_[size_t(n)].target;
        triangle(n, q, 0, Tn, F_[size_t(q)].target, t);
        triangle(n, 0, p, Tn, t, F_[size_t(p)].target);
        fnode& f = F_[size_t(n)];
        f.target = t;
        f.pos = X;
        f.scale = St;
        node_moved(n);
        cell_moved(in);
        cell_moved(out);
        null_check(p, n, q);
        t_.fixed->remove_value(t);
        fixed_grid_.erase(t);
        vertex_data(n);
        vertex_data(p);
        vertex_data(q);
        return 1;
    }
    int m = r;
    const dpoint3 X = F_[size_t(m)].pos;
    double dp = norm(X - Pp), dq = norm(X - Pq), dn = norm(X - Pn);
    dpoint3 e = unit(X - Pn), end;
    double s = std::min(integrate_scale(Pn, e, Sn, end), integrate_scale(X, -1.0 * e, F_[size_t(m)].scale, end));
    const dpoint3 N = surface_normal(Pn);  // the corner normal
    int m_in = F_[size_t(m)].cin, m_out = F_[size_t(m)].cout;
    if (!(std::fabs(dp - dq) < factor * s)) return 0;
    if (!(dn < 2 * factor * s)) return 0;
    if (!(dot(cross(X - Pn, Pp - Pn), N) > 0.0866 * Sn * F_[size_t(p)].scale)) return 0;
    if (!(dot(cross(Pq - Pn, X - Pn), N) > 0.0866 * Sn * F_[size_t(q)].scale)) return 0;
    if (!validate(Pq, X, in, out, m_in, m_out) || !validate(X, Pp, in, out, m_in, m_out)) return 0;
    if (!in_wedge(p, X) || !in_wedge(q, X) || !in_wedge(m, Pp) || !in_wedge(m, Pq)) return 0;
    if (!cell_clear(n, q, m) || !cell_clear(n, m, p)) return 0;
    int m1 = C_[size_t(m_in)].a, m2 = C_[size_t(m_out)].b;
    int Tn = F_[size_t(n)].target, Tm = F_[size_t(m)].target;
    triangle(n, q, m, Tn, F_[size_t(q)].target, Tm);
    triangle(n, m, p, Tn, Tm, F_[size_t(p)].target);
    fnode& f = F_[size_t(n)];
    f.target = Tm;
    f.pos = X;
    f.image = F_[size_t(m)].image;
    f.scale = (*t_.SCALE)[Tm];
    // Relink: (..., p, m, m'', ...) and (..., m', n, q, ...).
    C_[size_t(in)].b = m;
    F_[size_t(m)].cin = in;
    C_[size_t(m_in)].b = n;
    F_[size_t(n)].cin = m_in;
    node_moved(n);
    cell_moved(in);
    cell_moved(out);
    cell_moved(m_in);
    null_check(p, n, q, m, m1, m2);
    vertex_data(n);
    vertex_data(p);
    vertex_data(q);
    vertex_data(m);
    vertex_data(m1);
    vertex_data(m2);
    return 1;
}

int nodefront2::advance(int n, double threshold) {
    int in = F_[size_t(n)].cin, out = F_[size_t(n)].cout;
    int p = prev_node(n), q = next_node(n);
    const dpoint3 Pn = F_[size_t(n)].pos, Pp = F_[size_t(p)].pos, Pq = F_[size_t(q)].pos;
    const double h = F_[size_t(n)].size, cc = F_[size_t(n)].cos;
    const double L = norm(Pp - Pq), dp = norm(Pn - Pp), dq = norm(Pn - Pq);
    const dpoint3 d = F_[size_t(n)].dir;
    if (cc < -1) return 0;
    double hs = h;
    if (cc > -0.5 || L < 2.4 * h) {
        dpoint3 X;
        double s = integrate_scale(Pn, d, h, X);
        hs = s;
        if (validate(Pq, X, in, out, 0, 0) && validate(X, Pn, in, out, 0, 0) && validate(X, Pp, in, out, 0, 0) &&
            in_wedge(p, X) && in_wedge(q, X) && bends_clear(out, X) && bends_clear(in, X)) {
            int Told = F_[size_t(n)].target;
            int N = new_mesh_node(X, s);
            triangle(n, q, 0, Told, F_[size_t(q)].target, N);
            triangle(n, 0, p, Told, N, F_[size_t(p)].target);
            fnode& f = F_[size_t(n)];
            f.target = N;
            f.pos = X;
            f.scale = s;
            f.image = 0;
            node_moved(n);
            cell_moved(in);
            cell_moved(out);
            null_check(p, n, q);
            vertex_data(n);
            vertex_data(p);
            vertex_data(q);
            return 1;
        }
    }
    if (cc <= threshold) return 0;
    dpoint3 u1 = unit(Pp - Pn), u2 = unit(Pq - Pn);
    dpoint3 d1 = unit(u1 + 2.0 * d), d2 = unit(u2 + 2.0 * d), end;
    double s1 = integrate_scale(Pn, d1, hs, end);
    if (dp + dq / 2 <= s1) s1 = dp + dq / 2;
    dpoint3 X1 = Pn + s1 * d1;
    lift(X1);
    double s2 = integrate_scale(Pn, d2, hs, end);
    if (dq + dp / 2 <= s2) s2 = dq + dp / 2;
    dpoint3 X2 = Pn + s2 * d2;
    lift(X2);
    if (!validate(Pq, X2, in, out, 0, 0) || !validate(X2, X1, in, out, 0, 0) || !validate(X1, Pp, in, out, 0, 0))
        return 0;
    if (!in_wedge(p, X1) || !in_wedge(q, X2)) return 0;
    if (!bends_clear(out, X2) || !bends_clear(in, X1)) return 0;
    int Told = F_[size_t(n)].target;
    int N1 = new_mesh_node(X1, s1);
    int Fn = new_frontnode(X2, s2);
    int C = new_cell(n, Fn, 0);
    C_[size_t(out)].a = Fn;
    F_[size_t(n)].cout = C;
    F_[size_t(Fn)].cin = C;
    F_[size_t(Fn)].cout = out;
    F_[size_t(Fn)].scale = s2;
    int N2 = new_mesh_node(X2, s2);
    triangle(n, q, 0, Told, F_[size_t(q)].target, N2);
    triangle(n, 0, 0, Told, N2, N1);
    triangle(n, 0, p, Told, N1, F_[size_t(p)].target);
    fnode& f = F_[size_t(n)];
    f.target = N1;
    F_[size_t(Fn)].target = N2;
    f.pos = X1;
    f.scale = s1;
    node_moved(n);
    cell_moved(in);
    cell_moved(C);
    cell_moved(out);
    null_check(p, n, q, Fn);
    vertex_data(n);
    vertex_data(p);
    vertex_data(q);
    vertex_data(Fn);
    return 1;
}
