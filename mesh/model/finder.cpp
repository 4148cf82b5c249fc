// The cell finder: box tree of cell centres, start cells for the walk, and
// the bucket grid of cell boxes that answers when the walk stops at a boundary.
#include "mesh/model/finder.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "mesh/model/coremesh.h"

namespace {

// Child centre offsets in halves of the parent's edge lengths.
const double offsets2[2][3] = {{-0.5, 0, 0}, {0.5, 0, 0}};
const double offsets4[4][3] = {{-0.5, -0.5, 0}, {0.5, -0.5, 0}, {-0.5, 0.5, 0}, {0.5, 0.5, 0}};
const double offsets8[8][3] = {{-0.5, -0.5, -0.5}, {0.5, -0.5, -0.5}, {-0.5, 0.5, -0.5}, {0.5, 0.5, -0.5},
                               {-0.5, -0.5, 0.5},  {0.5, -0.5, 0.5},  {-0.5, 0.5, 0.5},  {0.5, 0.5, 0.5}};

const double (*offset_table(int nchild))[3] {
    return nchild == 2 ? offsets2 : nchild == 4 ? offsets4 : offsets8;
}

double dist2(const dpoint3& a, const dpoint3& b) {
    dpoint3 d = a - b;
    return dot(d, d);
}

}  // namespace

finder::finder() = default;

finder::~finder() { release(); }

void finder::release() {
    center.release();
    level.release();
    cell.release();
    first_child.release();
    cell_centers.release();
    grid_start_.release();
    grid_cells_.release();
    wide_start_.release();
    wide_cells_.release();
    wide_lo_.release();
    wide_hi_.release();
    built = 0;
}

int finder::descend(const dpoint3& p, int b) const {
    if (dim < 1 || dim > 3) return 0;
    while (cell[b] == -1) {
        const dpoint3& c = center[b];
        int j = 1 + (p.x > c.x);
        if (dim >= 2) j += 2 * (p.y > c.y);
        if (dim == 3) j += 4 * (p.z > c.z);
        b = child(b, j);
    }
    return b;
}

int finder::insert(int c, int b) { return split_insert(c, b, 0); }

int finder::split_insert(int c, int b, int depth) {
    box_arrays t{&center, &level, &cell, &first_child};
    return tree_insert(t, c, b, depth, depth_limit_);
}

namespace {

// The leaf of a box tree containing p, descending from box b.
int tree_descend(const finder::box_arrays& t, int dim, const dpoint3& p, int b) {
    while ((*t.cell)[b] == -1) {
        const dpoint3& c = (*t.center)[b];
        int j = 1 + (p.x > c.x);
        if (dim >= 2) j += 2 * (p.y > c.y);
        if (dim == 3) j += 4 * (p.z > c.z);
        b = (*t.first_child)[b] + j - 1;
    }
    return b;
}

}  // namespace

bool finder::same_cell(int c, int o) const {
    // A cell whose vertices are all o's is o itself or its duplicate.
    bool same = true;
    for (int k = 1; k <= mesh->cell_dim + 1 && same; ++k) {
        int v = mesh->NODIX(c, k);
        bool found = false;
        for (int j = 1; j <= mesh->cell_dim + 1; ++j) found = found || mesh->NODIX(o, j) == v;
        same = found;
    }
    return same;
}

void finder::split_box(box_arrays& t, int leaf) const {
    const double (*off)[3] = offset_table(nchild);
    const dpoint3 pc = (*t.center)[leaf], half = edges(leaf_level(t, leaf) + 1);
    const int below = leaf_level(t, leaf) + 1;
    const int first = t.cell->count() + 1;
    for (int j = 1; j <= nchild; ++j) {
        t.center->append(dpoint3{pc.x + off[j - 1][0] * half.x, pc.y + off[j - 1][1] * half.y,
                                 pc.z + off[j - 1][2] * half.z});
        t.level->append(below);
        t.cell->append(0);
        t.first_child->append(0);
    }
    (*t.first_child)[leaf] = first;
    (*t.cell)[leaf] = -1;
}

int finder::tree_insert(box_arrays& t, int c, int b, int depth, int limit) const {
    int leaf = tree_descend(t, dim, cell_centers[c], b);
    if ((*t.cell)[leaf] == 0) {
        (*t.cell)[leaf] = c;
        return leaf;
    }
    int o = (*t.cell)[leaf];
    if (same_cell(c, o)) return leaf;
    // Centres that no split can separate: the second cell is left to the walk.
    if (cell_centers[c] == cell_centers[o] || depth >= limit) {
        if (depth >= limit) deep_.store(true, std::memory_order_relaxed);
        return leaf;
    }
    split_box(t, leaf);
    tree_insert(t, o, leaf, depth + 1, limit);
    return tree_insert(t, c, leaf, depth + 1, limit);
}

void finder::fill_empty(int b, lvector& list) {
    int start = list.count();
    for (int k = 1; k <= nchild; ++k) {
        int ch = child(b, k);
        if (cell[ch] == -1) fill_empty(ch, list);
        else if (cell[ch] > 0) list.append(cell[ch]);
    }
    if (list.count() == start) return;
    for (int k = 1; k <= nchild; ++k) {
        int ch = child(b, k);
        if (cell[ch] != 0) continue;
        int best = list[start + 1];
        double bd = dist2(cell_centers[best], center[ch]);
        for (int i = start + 2; i <= list.count(); ++i) {
            double d = dist2(cell_centers[list[i]], center[ch]);
            if (d < bd) bd = d, best = list[i];
        }
        cell[ch] = best;
    }
}

bool finder::build_pooled(int n, ServiceThreadVector* pool) {
    coremesh* m = mesh;
    // Centres of the live cells (0 marks a dead cell, which is left out).
    std::vector<char> live(std::size_t(n) + 1, 0);
    auto centres = [&](int lo, int hi, int) {
        for (int c = lo; c <= hi; ++c)
            if (m->cell_live(c)) {
                live[std::size_t(c)] = 1;
                cell_centers[c] = m->cell_center(c, m->basis);
            }
    };
    pool->run([](void* a, int lo, int hi, int w) { (*static_cast<decltype(centres)*>(a))(lo, hi, w); }, &centres, n,
              "finder::build");
    // The top of the tree, as the insertion of the cells in order builds it:
    // a leaf keeps its first cell, drops the cells it cannot tell from that
    // one and splits at the first it can; the cells that go down keep their
    // order.  The leaves below the top levels become subtrees of their own.
    const int top_depth = dim == 1 ? 6 : dim == 2 ? 3 : 2;
    struct pending {
        int box, depth;
        std::vector<int> cells;
    };
    std::vector<pending> work, subtrees;
    box_arrays t{&center, &level, &cell, &first_child};
    {
        pending root{1, 0, {}};
        root.cells.reserve(std::size_t(n));
        for (int c = 1; c <= n; ++c)
            if (live[std::size_t(c)]) root.cells.push_back(c);
        work.push_back(std::move(root));
    }
    while (!work.empty()) {
        pending b = std::move(work.back());
        work.pop_back();
        if (b.cells.empty()) continue;
        if (b.depth >= top_depth) {
            subtrees.push_back(std::move(b));
            continue;
        }
        const int o = b.cells[0];
        std::size_t q = 1;
        while (q < b.cells.size() && (same_cell(b.cells[q], o) || cell_centers[b.cells[q]] == cell_centers[o])) ++q;
        if (q == b.cells.size()) {
            cell[b.box] = o;
            continue;
        }
        split_box(t, b.box);
        std::vector<pending> kids(static_cast<std::size_t>(nchild));
        for (int j = 1; j <= nchild; ++j) kids[std::size_t(j - 1)] = pending{child(b.box, j), b.depth + 1, {}};
        auto send = [&](int c) {
            const dpoint3& p = cell_centers[c];
            const dpoint3& cc = center[b.box];
            int j = 1 + (p.x > cc.x);
            if (dim >= 2) j += 2 * (p.y > cc.y);
            if (dim == 3) j += 4 * (p.z > cc.z);
            kids[std::size_t(j - 1)].cells.push_back(c);
        };
        send(o);
        for (std::size_t i = q; i < b.cells.size(); ++i) send(b.cells[i]);
        for (int j = nchild; j >= 1; --j) work.push_back(std::move(kids[std::size_t(j - 1)]));
    }
    // Each subtree on its own arrays (box 1 its root), the cells inserted in
    // order: a first pass counts the boxes of every subtree, a second builds
    // each again and copies it into its place among the finder's boxes, so
    // no more than one subtree per worker is held beside the finder's arrays.
    struct built_subtree {
        dpoint3vector center;
        lvector level;
        lvector cell;
        lvector first_child;
    };
    // An insertion chain that began above the subtree could have reached the
    // depth limit sooner: one that comes near it sends the build back to the serial insertion.
    const int limit = depth_limit_ - top_depth;
    deep_.store(false);
    auto build_one = [&](const pending& sb, built_subtree& P) {
        const int room = int(std::min<long long>(5LL * sb.cells.size() / 2 + 8, 0x7fffffff / 8));
        P.center.create(1, room);
        P.level.create(1, room);
        P.cell.create(1, room);
        P.first_child.create(1, room);
        P.first_child[1] = 0;
        P.center[1] = center[sb.box];
        P.level[1] = level[sb.box];
        P.cell[1] = 0;
        box_arrays pt{&P.center, &P.level, &P.cell, &P.first_child};
        for (int c : sb.cells) tree_insert(pt, c, 1, 0, limit);
    };
    const int parts = int(subtrees.size());
    std::vector<int> counts(std::size_t(parts) + 1, 0), start(std::size_t(parts) + 1, 0);
    auto count_pass = [&](int lo, int hi, int) {
        for (int i = lo; i <= hi; ++i) {
            built_subtree P;
            build_one(subtrees[std::size_t(i - 1)], P);
            counts[std::size_t(i)] = P.cell.count();
        }
    };
    if (parts > 0)
        pool->run([](void* a, int lo, int hi, int w) { (*static_cast<decltype(count_pass)*>(a))(lo, hi, w); },
                  &count_pass, parts, "finder::build");
    if (deep_.load()) {
        // Back to a single root for the serial insertion.
        center.set_count(1);
        level.set_count(1);
        cell.set_count(1);
        cell[1] = 0;
        first_child.set_count(1);
        first_child[1] = 0;
        deep_.store(false);
        return false;
    }
    // The subtrees' boxes after the top's, in the order of the subtrees: box j > 1 of subtree i at start[i] + j - 1.
    long long total = cell.count();
    for (int i = 1; i <= parts; ++i) {
        start[std::size_t(i)] = int(total);
        total += counts[std::size_t(i)] - 1;
    }
    if (total > 0x7fffffff / 8) Thrower::internal_error("MESH SIZE OVERFLOW");
    const int boxes_n = int(total);
    center.resize(boxes_n, boxes_n);
    level.resize(boxes_n, boxes_n);
    cell.resize(boxes_n, boxes_n);
    first_child.resize(boxes_n, boxes_n);
    auto copy_pass = [&](int lo, int hi, int) {
        for (int i = lo; i <= hi; ++i) {
            built_subtree P;
            build_one(subtrees[std::size_t(i - 1)], P);
            const int top = subtrees[std::size_t(i - 1)].box, base = start[std::size_t(i)] - 1;
            auto global = [&](int j) { return j == 1 ? top : base + j; };
            for (int j = 1; j <= P.cell.count(); ++j) {
                const int g = global(j);
                if (j > 1) {
                    center[g] = P.center[j];
                    level[g] = P.level[j];
                }
                cell[g] = P.cell[j];
                first_child[g] = P.cell[j] == -1 ? global(P.first_child[j]) : 0;
            }
        }
    };
    if (parts > 0)
        pool->run([](void* a, int lo, int hi, int w) { (*static_cast<decltype(copy_pass)*>(a))(lo, hi, w); },
                  &copy_pass, parts, "finder::build");
    return true;
}

void finder::build_finder(coremesh* m, int n, ServiceThreadVector* pool) {
    QV_TRACE("finder::build_finder");
    if (built) return;
    mesh = m;
    dim = m->cell_dim;
    nchild = dim == 1 ? 2 : dim == 2 ? 4 : dim == 3 ? 8 : 0;
    if (n <= 0 || n > m->NCELLS) n = m->NCELLS;
    // A tree of the centres of a triangle mesh has two to two and a half
    // boxes per cell: room for that is made once instead of by growth (a
    // build on the pool sizes the arrays once it has counted the boxes).
    const bool pooled = nchild > 0 && pool && pool->count() > 1 && n >= ServiceThreadVector::min_pass_size;
    const int room = pooled ? 1 : int(std::min<long long>(5LL * n / 2 + 64, 0x7fffffff / 8));
    center.create(1, room);
    level.create(1, room);
    cell.create(1, room);
    cell[1] = 0;
    first_child.create(1, room);
    first_child[1] = 0;
    cell_centers.create(n);
    dpoint3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (int i = 1; i <= m->NODES; ++i) {
        const dpoint3& p = m->POS[i];
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    if (m->NODES == 0) lo = hi = dpoint3{};
    double L = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    center[1] = {lo.x + L / 2, lo.y + L / 2, lo.z + L / 2};
    level[1] = 0;
    // Each split halves the edges: the edges of every depth, down to where they vanish.
    edges_.assign(std::size_t(max_levels), dpoint3{});
    edges_[0] = {1.01 * L, 1.01 * L, 1.01 * L};
    for (std::size_t k = 1; k < edges_.size(); ++k) edges_[k] = 0.5 * edges_[k - 1];
    if (nchild > 0 && !(pooled && build_pooled(n, pool))) {
        // Killed cells (not yet compressed) have no nodes: they are left out.
        for (int c = 1; c <= n; ++c) {
            if (!m->cell_live(c)) continue;
            cell_centers[c] = m->cell_center(c, m->basis);
            insert(c, 1);
        }
    }
    built = 1;
    if (nchild > 0 && cell[1] == -1) {
        lvector scratch(0, n);
        fill_empty(1, scratch);
    }
    cell_centers.release();
    build_grid(n);
}

int finder::bucket_of(const dpoint3& p, int axis) const {
    double v = axis == 0 ? p.x - grid_lo_.x : axis == 1 ? p.y - grid_lo_.y : p.z - grid_lo_.z;
    double f = std::floor(v / grid_step_);
    if (!(f >= 0)) return -1;
    if (f >= grid_n_[axis]) return grid_n_[axis];
    return int(f);
}

void finder::build_grid(int n) {
    grid_start_.release();
    grid_cells_.release();
    wide_start_.release();
    wide_cells_.release();
    wide_lo_.release();
    wide_hi_.release();
    grid_step_ = 0;
    if (nchild == 0 || n == 0) return;
    const dpoint3 c = center[1], d = edges(0);
    grid_lo_ = c - 0.5 * d;
    // About two cells per bucket.
    int m = std::max(1, int(std::ceil(std::pow(std::max(1.0, n / 2.0), 1.0 / dim))));
    grid_step_ = d.x / m;
    if (!(grid_step_ > 0)) {
        grid_step_ = 1;
        m = 1;
    }
    for (int a = 0; a < 3; ++a) grid_n_[a] = a < dim ? m : 1;
    const long long total = static_cast<long long>(grid_n_[0]) * grid_n_[1] * grid_n_[2];
    grid_start_.create(int(total) + 1);
    const double pad = 1e-9 * d.x;
    // The bucket range of a cell's node box, per axis.
    dpoint3 box_lo, box_hi;  // the node box of the cell range() was last asked for
    auto range = [&](int cc, int* lo, int* hi) {
        dpoint3& a = box_lo;
        dpoint3& b = box_hi;
        a = {1e300, 1e300, 1e300};
        b = {-1e300, -1e300, -1e300};
        for (int k = 1; k <= mesh->nodes_per_cell; ++k) {
            int v = mesh->NODIX(cc, k);
            if (v < 1) continue;
            const dpoint3& p = mesh->POS[v];
            a = {std::min(a.x, p.x), std::min(a.y, p.y), std::min(a.z, p.z)};
            b = {std::max(b.x, p.x), std::max(b.y, p.y), std::max(b.z, p.z)};
        }
        a = a - dpoint3{pad, pad, pad};
        b = b + dpoint3{pad, pad, pad};
        for (int ax = 0; ax < 3; ++ax) {
            if (ax >= dim) {
                lo[ax] = hi[ax] = 0;
                continue;
            }
            lo[ax] = std::clamp(bucket_of(a, ax), 0, grid_n_[ax] - 1);
            hi[ax] = std::clamp(bucket_of(b, ax), 0, grid_n_[ax] - 1);
        }
    };
    auto index = [&](int i, int j, int k) { return 1 + i + grid_n_[0] * (j + grid_n_[1] * k); };
    int lo[3], hi[3];
    lvector wide;
    dpoint3vector wide_lo, wide_hi;
    for (int pass = 0; pass < 2; ++pass) {
        for (int cc = 1; cc <= n; ++cc) {
            if (!mesh->cell_live(cc)) continue;
            range(cc, lo, hi);
            long long buckets = 1;
            for (int ax = 0; ax < 3; ++ax) buckets *= hi[ax] - lo[ax] + 1;
            if (buckets > max_buckets_per_cell) {
                if (pass == 0) {
                    wide.append(cc);
                    wide_lo.append(box_lo);
                    wide_hi.append(box_hi);
                }
                continue;
            }
            for (int k = lo[2]; k <= hi[2]; ++k)
                for (int j = lo[1]; j <= hi[1]; ++j)
                    for (int i = lo[0]; i <= hi[0]; ++i) {
                        int b = index(i, j, k);
                        if (pass == 0) grid_start_[b] += 1;
                        else grid_cells_[grid_start_[b]++] = cc;
                    }
        }
        if (pass == 0) {
            // Counts become first positions (1-based); the last entry ends the list.
            long long run = 1;
            for (int b = 1; b <= int(total) + 1; ++b) {
                long long cnt = grid_start_[b];
                grid_start_[b] = int(run);
                run += cnt;
                if (run > 0x7fffffffLL) {
                    grid_start_.release();
                    grid_step_ = 0;
                    return;
                }
            }
            grid_cells_.create(int(run - 1));
        }
    }
    // The fill advanced every first position to the next bucket's: shift back.
    for (int k = int(total) + 1; k >= 2; --k) grid_start_[k] = grid_start_[k - 1];
    grid_start_[1] = 1;
    list_wide_cells(wide, wide_lo, wide_hi);
}

void finder::list_wide_cells(const lvector& wide, const dpoint3vector& lo, const dpoint3vector& hi) {
    if (wide.count() == 0) return;
    // The smallest tree box whose region holds the node box: down from the
    // root while one child's region holds it.
    auto holds = [&](int bx, const dpoint3& a, const dpoint3& b) {
        const dpoint3 c = center[bx], h = 0.5 * box_edges(bx);
        return a.x >= c.x - h.x && b.x <= c.x + h.x && (dim < 2 || (a.y >= c.y - h.y && b.y <= c.y + h.y)) &&
               (dim < 3 || (a.z >= c.z - h.z && b.z <= c.z + h.z));
    };
    lvector box_of(wide.count());
    for (int w = 1; w <= wide.count(); ++w) {
        int bx = 1;
        while (cell[bx] == -1) {
            int next = 0;
            for (int k = 1; k <= nchild && !next; ++k)
                if (holds(child(bx, k), lo[w], hi[w])) next = child(bx, k);
            if (!next) break;
            bx = next;
        }
        box_of[w] = bx;
    }
    const int boxes_n = cell.count();
    wide_start_.create(boxes_n + 1);
    for (int w = 1; w <= wide.count(); ++w) wide_start_[box_of[w]] += 1;
    int run = 1;
    for (int bx = 1; bx <= boxes_n + 1; ++bx) {
        int cnt = wide_start_[bx];
        wide_start_[bx] = run;
        run += cnt;
    }
    wide_cells_.create(wide.count());
    wide_lo_.create(wide.count());
    wide_hi_.create(wide.count());
    lvector next(boxes_n);
    for (int bx = 1; bx <= boxes_n; ++bx) next[bx] = wide_start_[bx];
    for (int w = 1; w <= wide.count(); ++w) {
        int at = next[box_of[w]]++;
        wide_cells_[at] = wide[w];
        wide_lo_[at] = lo[w];
        wide_hi_[at] = hi[w];
    }
}

int finder::scan_wide(const dpoint3& p, cell_point& r, double tol) const {
    if (wide_cells_.count() == 0) return 0;
    const int s = dim + 1;
    for (int bx = 1;;) {
        for (int i = wide_start_[bx]; i < wide_start_[bx + 1]; ++i) {
            const dpoint3 &a = wide_lo_[i], &b = wide_hi_[i];
            if (p.x < a.x || p.x > b.x || (dim >= 2 && (p.y < a.y || p.y > b.y)) ||
                (dim == 3 && (p.z < a.z || p.z > b.z)))
                continue;
            int c = wide_cells_[i];
            if (!mesh->cell_live(c)) continue;
            mesh->load_cell(*r.elem, c);
            r.locate(&p.x, tol);
            bool in = true;
            for (int k = 0; k < s && in; ++k) in = r.natural[k] > -tol;
            if (in) return c;
        }
        if (cell[bx] != -1) return 0;
        const dpoint3& c = center[bx];
        int j = 1 + (p.x > c.x);
        if (dim >= 2) j += 2 * (p.y > c.y);
        if (dim == 3) j += 4 * (p.z > c.z);
        bx = child(bx, j);
    }
}

int finder::scan_candidates(const dpoint3& p, cell_point& r, double tol) const {
    if (!(grid_step_ > 0) || grid_start_.count() == 0) return 0;
    int ijk[3];
    for (int a = 0; a < 3; ++a) {
        ijk[a] = a < dim ? bucket_of(p, a) : 0;
        if (ijk[a] < 0 || ijk[a] >= grid_n_[a]) return scan_wide(p, r, tol);
    }
    int b = 1 + ijk[0] + grid_n_[0] * (ijk[1] + grid_n_[1] * ijk[2]);
    const int s = dim + 1;
    for (int i = grid_start_[b]; i < grid_start_[b + 1]; ++i) {
        int c = grid_cells_[i];
        if (!mesh->cell_live(c)) continue;
        mesh->load_cell(*r.elem, c);
        r.locate(&p.x, tol);
        bool in = true;
        for (int k = 0; k < s && in; ++k) in = r.natural[k] > -tol;
        if (in) return c;
    }
    return scan_wide(p, r, tol);
}

int finder::find_cell(cell_point& r, double tol) {
    dpoint3 p{r.point[0], r.point[1], r.point[2]};
    if (!built) build_finder(mesh, 0);
    int start = grid_start_cell(p);
    if (start <= 0) {
        int leaf = descend(p, 1);
        if (leaf == 0 || cell[leaf] <= 0) return 0;
        start = cell[leaf];
    }
    return walk_from(p, start, r, tol);
}

int finder::grid_start_cell(const dpoint3& p) const {
    if (!(grid_step_ > 0) || grid_start_.count() == 0) return 0;
    int ijk[3];
    for (int a = 0; a < 3; ++a) {
        ijk[a] = a < dim ? bucket_of(p, a) : 0;
        if (ijk[a] < 0 || ijk[a] >= grid_n_[a]) return 0;
    }
    int b = 1 + ijk[0] + grid_n_[0] * (ijk[1] + grid_n_[1] * ijk[2]);
    return grid_start_[b] < grid_start_[b + 1] ? grid_cells_[grid_start_[b]] : 0;
}

void finder::find_cells(const dpoint3* pts, int n, int* out, cell_point& r, double tol) {
    QV_TRACE("finder::find_cells");
    if (!built) build_finder(mesh, 0);
    if (n <= 0) return;
    // Counting sort of the points by bucket; points outside the grid last.
    const long long total = grid_step_ > 0 ? static_cast<long long>(grid_n_[0]) * grid_n_[1] * grid_n_[2] : 0;
    lvector key(n), start(int(total) + 2), order(n);
    for (int i = 0; i < n; ++i) {
        int b = int(total);
        if (total > 0) {
            int ijk[3];
            bool in = true;
            for (int a = 0; a < 3; ++a) {
                ijk[a] = a < dim ? bucket_of(pts[i], a) : 0;
                in = in && ijk[a] >= 0 && ijk[a] < grid_n_[a];
            }
            if (in) b = ijk[0] + grid_n_[0] * (ijk[1] + grid_n_[1] * ijk[2]);
        }
        key[i + 1] = b;
        start[b + 2] += 1;
    }
    for (int b = 2; b <= int(total) + 1; ++b) start[b + 1] += start[b];
    for (int i = 1; i <= n; ++i) order[++start[key[i] + 1]] = i;
    int last = 0, last_bucket = -1;
    for (int k = 1; k <= n; ++k) {
        const int i = order[k] - 1;
        const dpoint3& p = pts[i];
        r.point[0] = p.x;
        r.point[1] = p.y;
        r.point[2] = p.z;
        // Within a bucket the walk starts from the last cell found; a new
        // bucket starts from its own first cell.
        if (key[i + 1] != last_bucket) {
            last_bucket = key[i + 1];
            last = grid_start_cell(p);
        }
        int s = last;
        if (s <= 0) {
            int leaf = descend(p, 1);
            s = leaf > 0 ? cell[leaf] : 0;
        }
        out[i] = s > 0 ? walk_from(p, s, r, tol) : 0;
        if (out[i] > 0) last = out[i];
    }
}

int finder::walk_from(const dpoint3& p, int start, cell_point& r, double tol) {
    int found = mesh->walk_to_point(p, start, r, tol);
    if (found > 0) return found;
    // Stopped at a boundary side: the point may lie beyond a hole or a
    // re-entrant corner from the start cell.
    int c = scan_candidates(p, r, tol);
    return c > 0 ? c : found;
}

void finder::print(FILE* f, const char* title) const {
    std::fprintf(f, "\n%s FINDER LIST\n", title ? title : "");
    std::fprintf(f, " box  | cell |       center       |       delta     |    tree\n");
    for (int b = 1; b <= cell.count(); ++b) {
        bool parent = cell[b] == -1;
        std::fprintf(f, "%6d%c| %6d |", b, parent ? '%' : ' ', parent ? 0 : cell[b]);
        dpoint3vector::print_point(center[b], f, "", " ", 10);
        dpoint3vector::print_point(box_edges(b), f, "", " ", 10);
        if (parent)
            for (int k = 1; k <= nchild; ++k) std::fprintf(f, " %5d", child(b, k));
        std::fprintf(f, "\n");
    }
}
