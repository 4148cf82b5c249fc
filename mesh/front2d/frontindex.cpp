// The bucket grid and the spacing tree of the two-dimensional front.
#include "mesh/front2d/frontindex.h"

#include <algorithm>
#include <cmath>

void bucket_grid::reset(double x0, double y0, double x1, double y1, double h, int max_buckets) {
    if (!(x1 > x0)) x1 = x0 + 1;
    if (!(y1 > y0)) y1 = y0 + 1;
    double w = x1 - x0, t = y1 - y0;
    if (!(h > 0) || !std::isfinite(h)) h = std::max(w, t);
    if (max_buckets < 1) max_buckets = 1;
    // Enlarge the buckets until the grid fits the limit.
    while ((w / h + 1) * (t / h + 1) > double(max_buckets)) h *= 1.5;
    x0_ = x0;
    y0_ = y0;
    inv_ = 1 / h;
    nx_ = int(w / h) + 1;
    ny_ = int(t / h) + 1;
    head_.assign(size_t(nx_) * size_t(ny_), -1);
    entries_.clear();
    free_ = -1;
    where_.clear();
}

int bucket_grid::ix(double x) const {
    double f = (x - x0_) * inv_;
    if (!(f > 0)) return 0;  // NaN clamps too
    return f >= nx_ - 1 ? nx_ - 1 : int(f);
}

int bucket_grid::iy(double y) const {
    double f = (y - y0_) * inv_;
    if (!(f > 0)) return 0;
    return f >= ny_ - 1 ? ny_ - 1 : int(f);
}

void bucket_grid::insert(int id, double xmin, double ymin, double xmax, double ymax) {
    if (id >= int(where_.size())) where_.resize(size_t(id) + 1 + where_.size() / 2);
    range r{ix(xmin), iy(ymin), ix(xmax), iy(ymax)};
    where_[size_t(id)] = r;
    for (int j = r.j0; j <= r.j1; ++j)
        for (int i = r.i0; i <= r.i1; ++i) {
            int& h = head_[size_t(j) * size_t(nx_) + size_t(i)];
            int e = free_;
            if (e >= 0) {
                free_ = entries_[size_t(e)].next;
                entries_[size_t(e)] = {id, h};
            } else {
                e = int(entries_.size());
                entries_.push_back({id, h});
            }
            h = e;
        }
}

void bucket_grid::erase(int id) {
    if (!contains(id)) return;
    range& r = where_[size_t(id)];
    for (int j = r.j0; j <= r.j1; ++j)
        for (int i = r.i0; i <= r.i1; ++i) {
            int* link = &head_[size_t(j) * size_t(nx_) + size_t(i)];
            while (*link >= 0 && entries_[size_t(*link)].id != id) link = &entries_[size_t(*link)].next;
            if (*link < 0) continue;
            const int e = *link;
            *link = entries_[size_t(e)].next;
            entries_[size_t(e)].next = free_;
            free_ = e;
        }
    r.i0 = -1;
}

void spacing_tree::build(const std::vector<dpoint3>& points, const std::vector<double>& spacing, double growth) {
    growth_ = growth > 0 ? growth : 0;
    nodes_.clear();
    const int n = int(points.size());
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[size_t(i)] = i;
    pts_.assign(points.begin(), points.end());
    sp_.assign(spacing.begin(), spacing.end());
    slot_.assign(size_t(n), 0);
    if (n == 0) return;
    nodes_.reserve(size_t(2 * n / 4 + 4));
    build_node(order, 0, n, 0);
    // Put the points in tree order so that leaves hold contiguous ranges.
    std::vector<dpoint3> p2(static_cast<size_t>(n));
    std::vector<double> s2(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        p2[size_t(k)] = points[size_t(order[size_t(k)])];
        s2[size_t(k)] = spacing[size_t(order[size_t(k)])];
        slot_[size_t(order[size_t(k)])] = k;
    }
    pts_.swap(p2);
    sp_.swap(s2);
    update(0, -1);
}

int spacing_tree::build_node(std::vector<int>& order, int first, int last, int depth) {
    int k = int(nodes_.size());
    nodes_.push_back({});
    nodes_[size_t(k)].first = first;
    nodes_[size_t(k)].last = last;
    if (last - first <= 8) return k;
    dpoint3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (int i = first; i < last; ++i) {
        const dpoint3& p = pts_[size_t(order[size_t(i)])];
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    double ex = hi.x - lo.x, ey = hi.y - lo.y, ez = hi.z - lo.z;
    int axis = ex >= ey && ex >= ez ? 0 : (ey >= ez ? 1 : 2);
    (void)depth;
    int mid = (first + last) / 2;
    auto coord = [&](int i) {
        const dpoint3& p = pts_[size_t(i)];
        return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
    };
    std::nth_element(order.begin() + first, order.begin() + mid, order.begin() + last,
                     [&](int a, int b) { return coord(a) < coord(b) || (coord(a) == coord(b) && a < b); });
    int l = build_node(order, first, mid, depth + 1);
    int r = build_node(order, mid, last, depth + 1);
    nodes_[size_t(k)].left = l;
    nodes_[size_t(k)].right = r;
    return k;
}

// Recomputes boxes and least spacings below node k (pos < 0: all; else only
// the path holding point position pos).
double spacing_tree::update(int k, int pos) {
    node& nd = nodes_[size_t(k)];
    if (nd.left < 0) {
        dpoint3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
        double s = 1e300;
        for (int i = nd.first; i < nd.last; ++i) {
            const dpoint3& p = pts_[size_t(i)];
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
            s = std::min(s, sp_[size_t(i)]);
        }
        nd.lo = lo;
        nd.hi = hi;
        nd.smin = s;
        return s;
    }
    const node& L = nodes_[size_t(nd.left)];
    const node& R = nodes_[size_t(nd.right)];
    double sl = L.smin, sr = R.smin;
    if (pos < 0 || pos < L.last) sl = update(nd.left, pos);
    if (pos < 0 || pos >= R.first) sr = update(nd.right, pos);
    node& n2 = nodes_[size_t(k)];
    const node& L2 = nodes_[size_t(n2.left)];
    const node& R2 = nodes_[size_t(n2.right)];
    n2.lo = {std::min(L2.lo.x, R2.lo.x), std::min(L2.lo.y, R2.lo.y), std::min(L2.lo.z, R2.lo.z)};
    n2.hi = {std::max(L2.hi.x, R2.hi.x), std::max(L2.hi.y, R2.hi.y), std::max(L2.hi.z, R2.hi.z)};
    n2.smin = std::min(sl, sr);
    return n2.smin;
}

void spacing_tree::set_spacing(int i, double s) {
    int pos = slot_[size_t(i)];
    sp_[size_t(pos)] = s;
    update(0, pos);
}

namespace {

// The squared distance from p to the box [lo, hi] (0 inside).
inline double gap2(const dpoint3& lo, const dpoint3& hi, const dpoint3& p) {
    const double ax = std::max(0.0, std::max(lo.x - p.x, p.x - hi.x));
    const double ay = std::max(0.0, std::max(lo.y - p.y, p.y - hi.y));
    const double az = std::max(0.0, std::max(lo.z - p.z, p.z - hi.z));
    return ax * ax + ay * ay + az * az;
}

}  // namespace

double spacing_tree::least(const dpoint3& p, double start) const {
    int hint = -1;
    return least(p, start, hint);
}

double spacing_tree::least(const dpoint3& p, double start, int& hint) const {
    double best = start;
    if (nodes_.empty()) return best;
    const double g = growth_, g2 = g * g;
    // The hinted point first: its value, one of those the minimum is taken
    // over, lets the search pass by most subtrees at once.
    if (hint >= 0 && hint < int(pts_.size())) {
        const double c = norm(pts_[size_t(hint)] - p) * g + sp_[size_t(hint)];
        if (c <= best) best = c;
    }
    // A subtree can lower the result only when its least spacing plus the
    // growth over its distance is below the result; compared in squares, so
    // no root is taken.  Every point below a subtree with a spacing at or
    // above the result gives at least the result.  The small margin keeps
    // rounding from passing by a subtree that a scan would take.
    auto passed_by = [&](double d2, double smin) {
        if (smin >= best) return true;
        const double room = best * (1 + 2e-12) - smin;
        return d2 * g2 >= room * room;
    };
    struct item {
        int k;
        double d2;  // squared distance to the subtree's box
    };
    item stack[128];
    int top = 0;
    stack[top++] = {0, gap2(nodes_[0].lo, nodes_[0].hi, p)};
    while (top > 0) {
        const item it = stack[--top];
        const node& nd = nodes_[size_t(it.k)];
        if (passed_by(it.d2, nd.smin)) continue;
        if (nd.left < 0) {
            for (int i = nd.first; i < nd.last; ++i) {
                const double s = sp_[size_t(i)];
                if (s >= best) continue;
                const dpoint3 a = pts_[size_t(i)] - p;
                const double d2 = dot(a, a), r = best - s;
                if (d2 * g2 > r * r * (1 + 1e-9)) continue;  // surely above the result
                // The value exactly as a scan computes it: norm(a) * growth + spacing.
                const double c = std::sqrt(d2) * g + s;
                if (c <= best) best = c, hint = i;
            }
            continue;
        }
        if (top + 2 > 128) {
            // Never reached for balanced trees; fall back to a full scan.
            for (int i = 0; i < int(pts_.size()); ++i) {
                const double c = norm(pts_[size_t(i)] - p) * g + sp_[size_t(i)];
                if (c <= best) best = c, hint = i;
            }
            return best;
        }
        // Both children are measured here and only those that may lower the
        // result go on the stack, the nearer on top.
        const node& L = nodes_[size_t(nd.left)];
        const node& R = nodes_[size_t(nd.right)];
        const double dl = gap2(L.lo, L.hi, p), dr = gap2(R.lo, R.hi, p);
        const bool skip_l = passed_by(dl, L.smin), skip_r = passed_by(dr, R.smin);
        if (dl <= dr) {
            if (!skip_r) stack[top++] = {nd.right, dr};
            if (!skip_l) stack[top++] = {nd.left, dl};
        } else {
            if (!skip_l) stack[top++] = {nd.left, dl};
            if (!skip_r) stack[top++] = {nd.right, dr};
        }
    }
    return best;
}
