// The uniform grid over edge boxes that prunes the pairwise searches of the
// domain build (crossings, joints on edges) and of the mesh-density features
// (the boundaries near a point): a query returns, ascending, every edge whose
// box may meet the query box, so a scan over the candidates in order visits
// the edges a full scan would act on, in the same order.
#pragma once

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "domain/edges.h"
#include "numeric/geometry/bounds.h"
#include "numeric/geometry/dbox.h"

// A uniform grid over edge boxes: each edge is listed in every cell its box
// touches.  A box that later shrinks (a split) stays listed where it was,
// which only adds candidates.
class edge_grid {
public:
    // Lists the boxes of the edges.
    void build(const ::edges& E, const boundsrec& b) {
        build(E.count, [&](int i) -> const dbox3& { return E[i].box; }, b);
    }
    // Lists boxes 1 .. count (box_of(i) gives box i) over a grid covering
    // them and the domain's box.
    template <class BoxOf>
    void build(int count, BoxOf box_of, const boundsrec& b) {
        int n = std::max(count, 1);
        double x0 = b.box.min.x, y0 = b.box.min.y, x1 = b.box.max.x, y1 = b.box.max.y;
        for (int i = 1; i <= count; ++i) {
            const dbox3& bx = box_of(i);
            if (bx.min.x > bx.max.x) continue;
            x0 = std::min(x0, bx.min.x), y0 = std::min(y0, bx.min.y);
            x1 = std::max(x1, bx.max.x), y1 = std::max(y1, bx.max.y);
        }
        if (!(x1 >= x0) || !(y1 >= y0)) x0 = y0 = 0, x1 = y1 = 1;
        x0_ = x0, y0_ = y0;
        double w = std::max(x1 - x0, 1e-300), h = std::max(y1 - y0, 1e-300);
        int side = std::clamp(int(std::sqrt(double(n))), 1, 512);
        nx_ = side, ny_ = side;
        wx_ = w / nx_, wy_ = h / ny_;
        if (!(wx_ > 0)) wx_ = 1;
        if (!(wy_ > 0)) wy_ = 1;
        cells_.assign(std::size_t(nx_) * std::size_t(ny_), {});
        big_.clear();
        count_ = 0;
        for (int i = 1; i <= count; ++i) insert(i, box_of(i));
    }
    // Lists one more box (or an edge's box again after a split).
    void insert(int e, const dbox3& bx) {
        count_ = std::max(count_, e);
        int i0, i1, j0, j1;
        span(bx.min.x, bx.max.x, bx.min.y, bx.max.y, i0, i1, j0, j1);
        // An edge over many cells goes to the list every query returns.
        if (long(i1 - i0 + 1) * long(j1 - j0 + 1) > 64) {
            big_.insert(std::upper_bound(big_.begin(), big_.end(), e), e);
            return;
        }
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i) cells_[std::size_t(j) * std::size_t(nx_) + std::size_t(i)].push_back(e);
    }
    // The edges above `after` listed in the cells of the box, ascending.
    void query(double xa, double xb, double ya, double yb, int after, std::vector<int>& out) const {
        out.clear();
        int i0, i1, j0, j1;
        span(xa, xb, ya, yb, i0, i1, j0, j1);
        if (long(i1 - i0 + 1) * long(j1 - j0 + 1) > 64 * 64) {
            // A query over most of the grid: every later edge once.
            for (int e = after + 1; e <= count_; ++e) out.push_back(e);
            return;
        }
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i)
                for (int e : cells_[std::size_t(j) * std::size_t(nx_) + std::size_t(i)])
                    if (e > after) out.push_back(e);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        // The edges over many cells, ascending already, merged in.
        auto from = std::upper_bound(big_.begin(), big_.end(), after);
        if (from == big_.end()) return;
        merged_.clear();
        std::merge(out.begin(), out.end(), from, big_.end(), std::back_inserter(merged_));
        out.swap(merged_);
    }

private:
    double x0_ = 0, y0_ = 0, wx_ = 1, wy_ = 1;
    int nx_ = 1, ny_ = 1;
    std::vector<std::vector<int>> cells_;
    std::vector<int> big_;  // edges whose boxes cover many cells, ascending
    mutable std::vector<int> merged_;
    int count_ = 0;         // the highest edge number inserted
    void span(double xa, double xb, double ya, double yb, int& i0, int& i1, int& j0, int& j1) const {
        auto cell = [](double v, double o, double w, int n) {
            double t = (v - o) / w;
            if (!(t > 0)) return 0;
            if (t >= n - 1) return n - 1;
            return int(t);
        };
        if (!(xa <= xb) || !(ya <= yb)) {  // an unbounded record: every cell
            i0 = j0 = 0, i1 = nx_ - 1, j1 = ny_ - 1;
            return;
        }
        i0 = cell(xa, x0_, wx_, nx_), i1 = cell(xb, x0_, wx_, nx_);
        j0 = cell(ya, y0_, wy_, ny_), j1 = cell(yb, y0_, wy_, ny_);
    }
};
