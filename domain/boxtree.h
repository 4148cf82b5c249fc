// A static tree of rectangles for the distance searches of the feature
// build: the boxes are split at the median of their centres along the wider
// side until a few remain, and a query returns, ascending, exactly the boxes
// that meet the query rectangle (edges included).  A uniform grid holds about
// the square root of the count in each cell when the boxes line one curve (a
// long finely stepped boundary); the tree's query costs the depth and the
// boxes it returns, however the boxes lie.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "numeric/geometry/dbox.h"

// The tree over boxes 1 .. count, their x and y ranges.
class box_tree {
public:
    // Builds the tree over boxes 1 .. count (box_of(i) gives box i).  A box
    // whose ranges are not ordered and finite (empty, NaN, unbounded) meets
    // every query.
    template <class BoxOf>
    void build(int count, BoxOf box_of) {
        count_ = std::max(count, 0);
        boxes_.assign(std::size_t(count_) + 1, rect{});
        order_.clear();
        always_.clear();
        nodes_.clear();
        for (int i = 1; i <= count_; ++i) {
            const dbox3& b = box_of(i);
            rect& r = boxes_[std::size_t(i)];
            r = {b.min.x, b.min.y, b.max.x, b.max.y};
            const bool ordered = r.x0 <= r.x1 && r.y0 <= r.y1 && std::isfinite(r.x0) && std::isfinite(r.x1) &&
                                 std::isfinite(r.y0) && std::isfinite(r.y1);
            (ordered ? order_ : always_).push_back(i);
        }
        if (order_.empty()) return;
        nodes_.reserve(2 * order_.size() / leaf_size + 2);
        nodes_.resize(1);
        split(0, 0, int(order_.size()));
    }
    // The boxes meeting [xa, xb] x [ya, yb], ascending; a query whose ranges
    // are not ordered (NaN) returns every box.
    void query(double xa, double xb, double ya, double yb, std::vector<int>& out) const {
        out.clear();
        if (!(xa <= xb) || !(ya <= yb)) {
            for (int i = 1; i <= count_; ++i) out.push_back(i);
            return;
        }
        const rect q{xa, ya, xb, yb};
        stack_.clear();
        if (!nodes_.empty()) stack_.push_back(0);
        while (!stack_.empty()) {
            const node& n = nodes_[std::size_t(stack_.back())];
            stack_.pop_back();
            if (!meets(n.box, q)) continue;
            if (n.left < 0) {
                for (int k = n.first; k < n.last; ++k)
                    if (meets(boxes_[std::size_t(order_[std::size_t(k)])], q)) out.push_back(order_[std::size_t(k)]);
            } else {
                stack_.push_back(n.left);
                stack_.push_back(n.left + 1);
            }
        }
        out.insert(out.end(), always_.begin(), always_.end());
        std::sort(out.begin(), out.end());
    }

private:
    struct rect {
        double x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    };
    // A node covers order_[first, last); a leaf has no children (left < 0),
    // else its children are nodes left and left + 1.
    struct node {
        rect box;
        int first = 0, last = 0, left = -1;
    };
    static constexpr int leaf_size = 8;
    int count_ = 0;
    std::vector<rect> boxes_;  // by box number
    std::vector<int> order_;   // the ordered boxes, grouped by node
    std::vector<int> always_;  // the boxes without ordered ranges, ascending
    std::vector<node> nodes_;
    mutable std::vector<int> stack_;  // the nodes a query has still to visit

    static bool meets(const rect& a, const rect& b) {
        return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
    }
    // Fills node `at` over order_[first, last) and, past a leaf's size, its two children.
    void split(int at, int first, int last) {
        rect box{1e300, 1e300, -1e300, -1e300}, centres = box;
        for (int k = first; k < last; ++k) {
            const rect& r = boxes_[std::size_t(order_[std::size_t(k)])];
            box = {std::min(box.x0, r.x0), std::min(box.y0, r.y0), std::max(box.x1, r.x1), std::max(box.y1, r.y1)};
            const double cx = 0.5 * (r.x0 + r.x1), cy = 0.5 * (r.y0 + r.y1);
            centres = {std::min(centres.x0, cx), std::min(centres.y0, cy), std::max(centres.x1, cx),
                       std::max(centres.y1, cy)};
        }
        nodes_[std::size_t(at)] = {box, first, last, -1};
        if (last - first <= leaf_size) return;
        const bool by_x = centres.x1 - centres.x0 >= centres.y1 - centres.y0;
        const int mid = first + (last - first) / 2;
        // Ties of centres go by box number, so the tree does not depend on the library's partition.
        auto less = [&](int a, int b) {
            const rect &p = boxes_[std::size_t(a)], &q = boxes_[std::size_t(b)];
            const double u = by_x ? p.x0 + p.x1 : p.y0 + p.y1, v = by_x ? q.x0 + q.x1 : q.y0 + q.y1;
            return u < v || (u == v && a < b);
        };
        std::nth_element(order_.begin() + first, order_.begin() + mid, order_.begin() + last, less);
        const int left = int(nodes_.size());
        nodes_[std::size_t(at)].left = left;
        nodes_.resize(nodes_.size() + 2);
        split(left, first, mid);
        split(left + 1, mid, last);
    }
};
