// The cell finder: which cell of a mesh holds a point.
//
// A box tree over the mesh's extent (two children per box on lines, four on
// triangles, eight on tetrahedra) holds at each leaf one start cell near it,
// from which the mesh's walk moves across neighbours to the cell holding the
// point.  Beside the tree a bucket grid (about two cells per bucket) lists
// every cell under the buckets its node box touches, unless the box touches
// more than max_buckets_per_cell of them (a sliver): such a wide cell is
// listed instead under the smallest tree box that holds its node box, so
// the grid's memory stays linear in the cell count.  A query starts its
// walk from the first cell of the point's bucket (the tree's leaf cell where
// the bucket is empty or the point lies outside the grid); when the walk
// stops at a boundary side (a hole or a re-entrant corner may lie between
// the start cell and the point) the cells listed under the point's bucket,
// then the wide cells along the point's path down the tree whose node box
// holds it, are tried in turn, so a point inside the mesh is always found.
//
// The finder is built on the first question after it was invalidated (cell
// compression, killing a cell, the run's preset).  Once built it is only
// read: queries of one mesh may run on several threads at once, each with
// its own cell point; build it (`build_finder`) before parallel use.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/containers/lmatrix.h"
#include "base/containers/lvector.h"
#include "numeric/geometry/dpoint.h"

class coremesh;
class cell_point;
class ServiceThreadVector;

class finder {
public:
    // Most buckets a cell is listed under; a wider cell goes to the tree.
    static constexpr int max_buckets_per_cell = 32;

    std::uint8_t built = 0;       // 1 while the tree matches the mesh
    int dim = 0;                  // cell dimension when built
    int nchild = 0;               // children per box: 2, 4 or 8
    coremesh* mesh = nullptr;     // the mesh it belongs to
    dpoint3vector center;         // centre per box
    lvector level;                // depth of each box below the root (0 the root)
    lvector cell;                 // start cell of a leaf (0 empty), -1 for a box with children
    lvector first_child;          // the first of a box's children, which follow it in order (0 for a leaf)
    dpoint3vector cell_centers;   // cell centres during a build

    // An empty finder, not built.
    finder();
    finder(const finder&) = delete;
    finder& operator=(const finder&) = delete;
    // Releases the boxes; not built.
    ~finder();
    // Releases the boxes and the bucket grid; not built.
    void release();

    // Builds the tree over cells 1..n (0 = all) of the mesh unless built; a
    // pool (called from its owner's thread) builds the subtrees below the
    // top levels at once, the same tree as the insertion in cell order.
    void build_finder(coremesh* m, int n, ServiceThreadVector* pool = nullptr);
    // The cell holding the point's physical point, or minus the last cell
    // tried when it lies outside the mesh; 0 for a mesh without cells.  The
    // point's natural coordinates are left for the cell returned.
    int find_cell(cell_point& r, double tol);
    // The cells of n points at once (out[i] for pts[i], as find_cell): the
    // points are taken in the order of the bucket grid and each walk starts
    // from the cell of the point before in the same bucket, so that a large
    // batch reads the mesh in order instead of at random.  The same points
    // give the same cells.
    void find_cells(const dpoint3* pts, int n, int* out, cell_point& r, double tol);
    // The leaf containing p, descending from box b.
    int descend(const dpoint3& p, int b) const;
    // Inserts cell c by its centre from box b; returns its leaf.
    int insert(int c, int b);
    // Gives the empty leaves below box b a start cell; appends the cells of
    // the leaves below b to list.
    void fill_empty(int b, lvector& list);
    // The tree dump.
    void print(FILE* f, const char* title) const;
    // Edge lengths of box b (those of its depth).
    dpoint3 box_edges(int b) const { return edges(level[b]); }
    // Boxes in the tree.
    int boxes() const { return cell.count(); }
    // Entries of the bucket grid (a cell counts once per bucket it is listed under).
    int grid_entries() const { return grid_cells_.count(); }
    // Wide cells listed under the tree's boxes.
    int wide_cells() const { return wide_cells_.count(); }

    // The cell among those whose node box holds p that contains p (within
    // tol), or 0; r keeps the natural coordinates of the last cell tried.
    int scan_candidates(const dpoint3& p, cell_point& r, double tol) const;

    // The arrays of a box tree (the finder's own, or a subtree's while it is built).
    struct box_arrays {
        dpoint3vector* center;
        lvector* level;
        lvector* cell;
        lvector* first_child;
    };
    // Child j (1-based) of box b, which has children.
    int child(int b, int j) const { return first_child[b] + j - 1; }

private:
    int depth_limit_ = 48;   // splits of one leaf for coincident centres
    dpoint3 grid_lo_;        // bucket grid origin
    double grid_step_ = 0;   // bucket edge length
    int grid_n_[3] = {};     // buckets per axis
    lvector grid_start_;     // first entry of each bucket (CSR, last + 1 at the end)
    lvector grid_cells_;     // cells by bucket
    lvector wide_start_;     // first wide cell of each tree box (CSR, last + 1 at the end)
    lvector wide_cells_;     // wide cells by tree box
    dpoint3vector wide_lo_;  // their node boxes, padded: lower corners
    dpoint3vector wide_hi_;  // and upper corners

    void build_grid(int n);
    void list_wide_cells(const lvector& wide, const dpoint3vector& lo, const dpoint3vector& hi);
    int scan_wide(const dpoint3& p, cell_point& r, double tol) const;
    int bucket_of(const dpoint3& p, int axis) const;
    int split_insert(int c, int b, int depth);
    mutable std::atomic<bool> deep_{false};  // an insertion met the depth limit
    // Depths with edge lengths of their own: halving from the largest double
    // reaches 0 well before; deeper boxes have edges 0, as halving would give.
    static constexpr int max_levels = 2200;
    std::vector<dpoint3> edges_;  // edge lengths by depth
    // The edge lengths of depth d.
    dpoint3 edges(int d) const { return d >= 0 && d < int(edges_.size()) ? edges_[std::size_t(d)] : dpoint3{}; }
    // The depth of a leaf of tree t.
    static int leaf_level(const box_arrays& t, int leaf) { return (*t.level)[leaf]; }
    // Whether cell c's vertices are all o's (c is o or its duplicate).
    bool same_cell(int c, int o) const;
    // Splits leaf `leaf` of tree t into nchild empty children.
    void split_box(box_arrays& t, int leaf) const;
    // Inserts cell c into tree t from box b (split_insert on any arrays).
    int tree_insert(box_arrays& t, int c, int b, int depth, int limit) const;
    // The tree of cells 1..n with the subtrees on the pool; false (the tree
    // back to its root) when an insertion came near the depth limit.
    bool build_pooled(int n, ServiceThreadVector* pool);
    int walk_from(const dpoint3& p, int start, cell_point& r, double tol);
    int grid_start_cell(const dpoint3& p) const;
};
