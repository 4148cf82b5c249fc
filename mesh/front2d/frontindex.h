// Spatial indexes of the two-dimensional advancing front.
//
// `bucket_grid` is a uniform grid of buckets over the plane into which the
// front puts its live segments and nodes by bounding box; a query visits
// every item whose box meets the query box (an item may be visited more
// than once).  Indices outside the grid clamp to its border, which keeps
// every overlap, so the queries answer exactly what a scan of all items
// filtered by the same boxes would.  A bucket is a list threaded through
// one pool of entries (freed entries are reused), so that filling and
// emptying the buckets as the front sweeps the plane allocates nothing per
// bucket; the order in which a bucket's items are visited is not defined.
//
// `spacing_tree` is a k-d tree over the boundary nodes of a region with the
// least node spacing of every subtree: the least of (distance x growth +
// spacing) over all nodes, which the spacing function needs at every step,
// is found by branch and bound with the same value a scan gives.
#pragma once

#include <cstdint>
#include <vector>

#include "numeric/geometry/dpoint.h"

// Items (1-based numbers) in a uniform grid of buckets by bounding box.
class bucket_grid {
public:
    // Sets up a grid over the box [x0, x1] x [y0, y1] with buckets of side
    // h (enlarged so that at most max_buckets exist); empties the grid.
    void reset(double x0, double y0, double x1, double y1, double h, int max_buckets);
    // Puts item id with the given box into the grid (it must not be there).
    void insert(int id, double xmin, double ymin, double xmax, double ymax);
    // Takes item id out of the grid (nothing when absent).
    void erase(int id);
    // Whether item id is in the grid.
    bool contains(int id) const { return id < int(where_.size()) && where_[size_t(id)].i0 >= 0; }
    // Calls f(id) for every item in a bucket that meets the box; stops and
    // returns true as soon as f returns true.
    template <class F>
    bool any(double xmin, double ymin, double xmax, double ymax, F&& f) const {
        int i0 = ix(xmin), i1 = ix(xmax), j0 = iy(ymin), j1 = iy(ymax);
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i)
                for (int e = head_[size_t(j) * size_t(nx_) + size_t(i)]; e >= 0; e = entries_[size_t(e)].next)
                    if (f(entries_[size_t(e)].id)) return true;
        return false;
    }

private:
    struct range {
        int i0 = -1, j0 = 0, i1 = 0, j1 = 0;
    };
    // One item in one bucket: the item and the next entry of the bucket (-1: none).
    struct entry {
        int id, next;
    };
    double x0_ = 0, y0_ = 0, inv_ = 1;
    int nx_ = 1, ny_ = 1;
    std::vector<int> head_;         // per bucket: its first entry (-1: empty)
    std::vector<entry> entries_;    // the entries of every bucket; free ones chained from free_
    int free_ = -1;                 // the first free entry (-1: none)
    std::vector<range> where_;

    int ix(double x) const;
    int iy(double y) const;
};

// The least of growth x |p - b| + spacing(b) over a set of points b.
class spacing_tree {
public:
    // Builds the tree over the points and their spacings (0-based arrays).
    void build(const std::vector<dpoint3>& points, const std::vector<double>& spacing, double growth);
    // Changes the spacing of point i (0-based, in build order).
    void set_spacing(int i, double s);
    // The least of start and growth x |p - b| + spacing(b) over the points.
    double least(const dpoint3& p, double start) const;
    // The same, the search started from point hint (in tree order; any
    // value will do, -1 none), which is left at the point that gave the
    // result (unchanged when start did): successive points close together
    // pass one hint on and search less, with the same result.
    double least(const dpoint3& p, double start, int& hint) const;
    // Number of points.
    int size() const { return int(pts_.size()); }
    // The growth per unit distance the tree was built with.
    double growth() const { return growth_; }

private:
    struct node {
        dpoint3 lo, hi;      // box of the subtree's points
        double smin = 0;     // least spacing in the subtree
        int first = 0, last = 0;  // point range [first, last)
        int left = -1, right = -1;
    };
    std::vector<dpoint3> pts_;
    std::vector<double> sp_;
    std::vector<int> slot_;   // build index -> position in pts_
    std::vector<node> nodes_;
    double growth_ = 0;

    int build_node(std::vector<int>& order, int first, int last, int depth);
    double update(int k, int pos);
};
