// The domain object: construction, copies, the debug print and the
// read-only queries (region at a point, by tag or name, display names,
// boundary conditions, shared entities).
#include "domain/domain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "domain/dprint.h"
#include "domain/layered/layerdomain.h"
#include "expr/analysis/formulas.h"
#include "expr/records/problembase.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/trees/trees.h"

using namespace dprint;

void domain_host::pause_quit(const char* message) {
    if (FILE* f = current_context()->log_stream) std::fprintf(f, "%s\n", message ? message : "");
}

// The domain's own evaluation context, bound to its problem.
struct domain::eval_state {
    evalcontext ctx;
    localize point;
    element cell;
};

evalcontext& domain::context() const {
    if (host)
        if (evalcontext* c = host->eval_context()) return *c;
    if (!own_context_) {
        own_context_ = std::make_unique<eval_state>();
        eval_state& s = *own_context_;
        treeval::bind_context(s.ctx, dynamic_cast<evalproblem*>(problem),
                              problem && problem->forms ? &problem->forms->params : nullptr);
        s.point.owner = &s.cell;
        s.cell.dim = std::uint8_t(dimension ? dimension : 2);
        s.ctx.point = &s.point;
        s.ctx.cell = &s.cell;
    }
    return own_context_->ctx;
}

evalcontext& domain::thread_eval_context() const {
    if (host)
        if (evalcontext* c = host->eval_context()) return *c;
    struct state {
        eval_state e;
        const problem_base* bound = nullptr;
        bool ready = false;
    };
    thread_local std::unique_ptr<state> own;
    if (!own) own = std::make_unique<state>();
    state& s = *own;
    if (!s.ready || s.bound != problem) {
        treeval::bind_context(s.e.ctx, dynamic_cast<evalproblem*>(problem),
                              problem && problem->forms ? &problem->forms->params : nullptr);
        s.e.point.owner = &s.e.cell;
        s.e.cell.dim = 3;
        s.e.ctx.point = &s.e.point;
        s.e.ctx.cell = &s.e.cell;
        s.bound = problem;
        s.ready = true;
    }
    return s.e.ctx;
}

domain::domain(problem_base* p, domain_host* h) : problem(p), host(h) {
    init_bounds(bounds);
    joints.owner = this;
}

domain::~domain() {
    sheetcurves.release(true);
    sheetgrads.release(true);
    sheets.release(true);
    trees::destruct_tree(&sheettree);
}

void domain::short_copy(const domain& o) {
    dimension = o.dimension;
    gridarc = o.gridarc;
    smallest = o.smallest;
    maxsize = o.maxsize;
    spare_setting = o.spare_setting;
    aspect = o.aspect;
    spare_word = o.spare_word;
    induction = o.induction;
    bounds = o.bounds;
}

void domain::copy(const domain& o) {
    QV_TRACE("domain::copy");
    short_copy(o);
    nmaterials = o.nmaterials;
    // Records are appended in order: copied into an empty domain they keep their numbers.
    for (int i = 1; i <= o.joints.count; ++i) joints.copy_joint(o.joints[i]);
    for (int i = 1; i <= o.edges.count; ++i) edges.copy_edge(o.edges[i]);
    for (int i = 1; i <= o.loops.count; ++i) loops.copy_loop(o.loops[i]);
    for (int i = 1; i <= o.regions.count; ++i) regions.copy_region(o.regions[i]);
    for (int i = 1; i <= o.faces.count; ++i) faces.copy_face(o.faces[i]);
    excludes.copy(o.excludes);
    pointfeatures.copy(o.pointfeatures);
    materials.copy(o.materials);
}

void domain::print(FILE* f, const char* title) const {
    if (!f) return;
    if (title) std::fprintf(f, "%s\n", title);
    std::fprintf(f, "%dD DOMAIN @%p has %5d Regions, %5d Loops, %5d Faces, %5d Edges, %5d Joints\n", int(dimension),
                 static_cast<const void*>(this), regions.count, loops.count, faces.count, edges.count, joints.count);
    std::fprintf(f, "Bounds (%g,%g,%g) (%g,%g,%g)\n", bounds.box.min.x, bounds.box.min.y, bounds.box.min.z,
                 bounds.box.max.x, bounds.box.max.y, bounds.box.max.z);
    for (int i = 1; i <= regions.count; ++i) regions[i].print(f);
    for (int i = 1; i <= loops.count; ++i) loops[i].print(f);
    for (int i = 1; i <= faces.count; ++i) faces[i].print(f);
    for (int i = 1; i <= edges.count; ++i) edges.print(i, f);
    for (int i = 1; i <= joints.count; ++i) joints[i].print(f);
    // A built layered domain closes with its faces and bricks side by side.
    if (dimension == 3 && faces.count > 0) domainspec::print3(*this, f, nullptr);
}

// ---- regions ----

void domain::bound_regions() {
    QV_TRACE("domain::bound_regions");
    for (int r = 1; r <= regions.count; ++r) {
        regionrec& reg = regions[r];
        dbox3 b;
        b.min = {1e300, 1e300, 1e300};
        b.max = {-1e300, -1e300, -1e300};
        for (int l = 1; l <= reg.loops.count(); ++l) {
            int loop = reg.loops[l];
            if (loop < 1 || loop > loops.count) continue;
            const lvector& le = loops[loop].edges;
            for (int k = 1; k <= le.count(); ++k) {
                int e = std::abs(le[k]);
                if (e >= 1 && e <= edges.count) b.enlarge(edges[e].box);
            }
        }
        double wx = 0.001 * (b.max.x - b.min.x), wy = 0.001 * (b.max.y - b.min.y), wz = 0.001 * (b.max.z - b.min.z);
        b.min = {b.min.x - wx, b.min.y - wy, b.min.z - wz};
        b.max = {b.max.x + wx, b.max.y + wy, b.max.z + wz};
        reg.box = b;
    }
    grid_.regions = -1;
}

// The strips of one region: strip s lists, as (loop slot, position in the
// loop) in loop order and travel order, the edges whose height range, widened
// by a margin, meets the strip.  An edge left out of p's strip lies wholly
// above or below the ray through p, where it neither votes nor marks a joint.
//
// A band of many short edges across a strip (a finely stepped boundary
// running sideways) puts them all in the strips of its height, and the
// horizontal ray meets every one.  The columns serve a vertical ray the same
// way: column c lists the edge numbers whose width range meets it, and a
// column that holds a curve is not used.  The vertical ray answers where its
// column is far emptier than the row and it passes clear of every joint and
// edge by a margin (else the row answers).  Away from vertices both rays count
// the same parity; where the horizontal ray runs through a vertex at which
// the boundary only touches its height, the walk counts a crossing that the
// vertical ray rightly does not.
//
// Where neither ray answers (p within rounding of a joint) a long row of
// straight edges still need not be walked whole: an edge that ends left of
// p's column votes 1 exactly when its height range holds p strictly, so
// those are counted from the row sorted by the edges' right ends, and only
// the edges of p's column are walked, loop by loop as the walk does.
struct domain::ray_index {
    // A long row by the right ends of its edges: ascending right ends, the
    // least and largest heights in that order, and the heights again with
    // each block of `block` entries sorted.
    struct left_counts {
        static constexpr std::size_t block = 128;
        std::vector<double> right, low, high, low_sorted, high_sorted;
        // Lays the row's edges out; rows shorter than a few blocks are left empty.
        void index(const domain& d, const regionrec& reg, const std::vector<std::pair<int, int>>& row);
        // The votes of the edges that end left of x at height y: -1 when
        // one of them ends at height y (its vote hangs on the walk's order).
        long count_left(double x, double y) const;
    };
    struct strips {
        double y0 = 0, h = 1;
        std::vector<std::vector<std::pair<int, int>>> rows;
        double x0 = 0, w = 1, xmargin = 0;  // the columns' margin
        std::vector<std::vector<int>> columns;
        std::vector<std::vector<int>> column_loops;  // by column: the loop slot of each entry
        std::vector<std::uint8_t> lines_only;  // by column: 1 when it holds straight edges alone
        std::vector<left_counts> lefts;        // by row, when every edge is straight
        // Lays the columns of region reg, of box b, n of them.
        void index_columns(const domain& d, const regionrec& reg, const dbox3& b, int n, double extent);
        // What the vertical ray from p down (or up) through its column says:
        // 1 inside, -1 outside, 0 on the boundary, or no_answer when both
        // run through a joint, or p is within rounding of a joint or of two
        // edges.
        int vertical_vote(const domain& d, dpoint p, const std::vector<int>& column) const;
        // The walk's answer at p in row s from the row's left counts and the
        // walk over column c, or no_answer where the counts cannot tell it.
        int row_vote(const domain& d, dpoint p, int s, int c, std::uint8_t* flags) const;
        static constexpr int no_answer = 2;
    };
    std::vector<strips> regions;  // by region number; empty rows: not indexed
};

void domain::ray_index::strips::index_columns(const domain& d, const regionrec& reg, const dbox3& b, int n,
                                              double extent) {
    strips& st = *this;
    st.x0 = b.min.x;
    st.w = (b.max.x - b.min.x) / n;
    if (!(st.w > 0)) return;
    st.columns.assign(std::size_t(n), {});
    st.column_loops.assign(std::size_t(n), {});
    st.lines_only.assign(std::size_t(n), 1);
    const double margin = 1e-7 * extent;
    st.xmargin = margin;
    for (int l = 1; l <= reg.loops.count(); ++l) {
        const lvector& le = d.loops[reg.loops[l]].edges;
        for (int k = 1; k <= le.count(); ++k) {
            const int id = std::abs(le[k]);
            const edgerec& e = d.edges[id];
            const jointrec &A = d.joints[e.joint1], &B = d.joints[e.joint2];
            double lo = std::min(A.x, B.x), hi = std::max(A.x, B.x);
            if (e.shape != shape_line) lo = b.min.x, hi = b.max.x;  // the whole width: these columns go unused
            int c0 = std::clamp(int(std::floor((lo - margin - st.x0) / st.w)), 0, n - 1);
            int c1 = std::clamp(int(std::floor((hi + margin - st.x0) / st.w)), 0, n - 1);
            for (int c = c0; c <= c1; ++c) {
                st.columns[std::size_t(c)].push_back(id);
                st.column_loops[std::size_t(c)].push_back(l);
                if (e.shape != shape_line) st.lines_only[std::size_t(c)] = 0;
            }
        }
    }
}

int domain::ray_index::strips::vertical_vote(const domain& d, dpoint p, const std::vector<int>& column) const {
    // Margins of 64 roundings: beyond them both rays' arithmetic puts p on the same side of an edge.
    const double eps = 64 * std::numeric_limits<double>::epsilon();
    // Crossings below and above p; a joint straight below or above spoils that half of the line.
    int below = 0, above = 0, close = 0;
    bool spoiled_below = false, spoiled_above = false;
    for (int id : column) {
        const edgerec& e = d.edges[id];
        const jointrec &a = d.joints[e.joint1], &b = d.joints[e.joint2];
        bool ends_on_line = false;
        for (const jointrec* j : {&a, &b}) {
            if (std::max(std::fabs(j->x - p.x), std::fabs(j->y - p.y)) <=
                eps * (std::fabs(j->x) + std::fabs(j->y) + std::fabs(p.x) + std::fabs(p.y)))
                return edges::cross_yline(e, d.joints, p, nullptr) == 0 ? 0 : no_answer;
            if (j->x == p.x) {
                ends_on_line = true;
                (j->y < p.y ? spoiled_below : spoiled_above) = true;
            }
        }
        if (ends_on_line || !(p.x > std::min(a.x, b.x) && p.x < std::max(a.x, b.x))) continue;
        const double slope = (b.y - a.y) / (b.x - a.x);
        const double yc = a.y + (p.x - a.x) * slope;
        const double margin = eps * (std::fabs(a.y) + std::fabs(b.y) + std::fabs(p.y) +
                                     std::fabs(slope) * (std::fabs(a.x) + std::fabs(b.x) + std::fabs(p.x)));
        bool under = yc < p.y;  // the edge crosses the line below p
        if (std::fabs(yc - p.y) <= margin) {
            // Within rounding of the edge: p lies on the side the walk's arithmetic puts it.
            const int side = edges::cross_yline(e, d.joints, p, nullptr);
            if (side == 0) return 0;
            if (++close > 1) return no_answer;
            const double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
            if (p.y > lo && p.y < hi)
                under = (side > 0) != (slope > 0);  // right of a rising edge is below it
            else if (p.y > hi || p.y < lo)
                under = p.y > hi;
            else
                return no_answer;  // level with an end: the walk's joint rule
        }
        ++(under ? below : above);
    }
    if (!spoiled_below) return below % 2 ? 1 : -1;
    if (!spoiled_above) return above % 2 ? 1 : -1;
    return no_answer;
}

void domain::ray_index::left_counts::index(const domain& d, const regionrec& reg,
                                           const std::vector<std::pair<int, int>>& row) {
    if (row.size() < 4 * block) return;
    struct entry {
        double right, low, high;
    };
    std::vector<entry> es;
    es.reserve(row.size());
    for (const auto& [l, k] : row) {
        const edgerec& e = d.edges[std::abs(d.loops[reg.loops[l]].edges[k])];
        const jointrec &a = d.joints[e.joint1], &b = d.joints[e.joint2];
        es.push_back({std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)});
    }
    std::sort(es.begin(), es.end(), [](const entry& u, const entry& v) { return u.right < v.right; });
    for (const entry& e : es) {
        right.push_back(e.right);
        low.push_back(e.low);
        high.push_back(e.high);
    }
    low_sorted = low;
    high_sorted = high;
    for (std::size_t b = 0; b < es.size(); b += block) {
        const std::size_t end = std::min(b + block, es.size());
        std::sort(low_sorted.begin() + long(b), low_sorted.begin() + long(end));
        std::sort(high_sorted.begin() + long(b), high_sorted.begin() + long(end));
    }
}

long domain::ray_index::left_counts::count_left(double x, double y) const {
    const std::size_t k = std::size_t(std::lower_bound(right.begin(), right.end(), x) - right.begin());
    const std::size_t whole = k / block * block;
    long count = 0;
    // An edge with low < y < high votes 1; the counts below y of the two ends differ by those.
    for (std::size_t b = 0; b < whole; b += block) {
        auto lo = low_sorted.begin() + long(b), hi = high_sorted.begin() + long(b);
        auto l = std::lower_bound(lo, lo + long(block), y), h = std::lower_bound(hi, hi + long(block), y);
        if ((l != lo + long(block) && *l == y) || (h != hi + long(block) && *h == y)) return -1;
        count += long(l - lo) - long(h - hi);
    }
    for (std::size_t e = whole; e < k; ++e) {
        if (low[e] == y || high[e] == y) return -1;
        count += low[e] < y && y < high[e];
    }
    return count;
}

int domain::ray_index::strips::row_vote(const domain& d, dpoint p, int s, int c, std::uint8_t* flags) const {
    if (lefts.empty() || lefts[std::size_t(s)].right.empty() || !lines_only[std::size_t(c)]) return no_answer;
    // Half the columns' margin: an edge reaching nearer than that to p's
    // abscissa is in p's column, one ending farther left crosses left of p.
    const double x = p.x - 0.5 * xmargin;
    long total = lefts[std::size_t(s)].count_left(x, p.y);
    if (total < 0) return no_answer;
    const std::vector<int>& column = columns[std::size_t(c)];
    const std::vector<int>& slots = column_loops[std::size_t(c)];
    // The column's entries come loop by loop: the joint flags are cleared at each change, as in the walk.
    int result = 1;
    std::size_t first = 0;
    auto clear = [&](std::size_t end) {
        for (std::size_t k = first; k < end; ++k) {
            const edgerec& e = d.edges[column[k]];
            flags[std::size_t(e.joint1)] = flags[std::size_t(e.joint2)] = 0;
        }
        first = end;
    };
    for (std::size_t k = 0; k < column.size() && result != 0; ++k) {
        if (k > first && slots[k] != slots[first]) clear(k);
        const edgerec& e = d.edges[column[k]];
        if (std::max(d.joints[e.joint1].x, d.joints[e.joint2].x) < x) continue;  // counted with the row
        const int v = edges::cross_yline(e, d.joints, p, flags);
        if (v == 0) result = 0;
        if (v > 0) ++total;
    }
    clear(column.size());
    if (result == 0) return 0;
    return total % 2 ? 1 : -1;
}

void domain::index_rays() {
    QV_TRACE("domain::index_rays");
    auto index = std::make_unique<ray_index>();
    index->regions.resize(std::size_t(regions.count) + 1);
    for (int r = 1; r <= regions.count; ++r) {
        const regionrec& reg = regions[r];
        const dbox3& b = reg.box;
        if (!(b.min.y <= b.max.y) || !std::isfinite(b.min.y) || !std::isfinite(b.max.y)) continue;
        int count = 0;
        for (int l = 1; l <= reg.loops.count(); ++l) count += loops[reg.loops[l]].edges.count();
        if (count < 16) continue;  // few edges: the plain walk is as quick
        ray_index::strips& st = index->regions[std::size_t(r)];
        int n = std::min(count, 1 << 16);  // about one edge per strip in a fine polygon
        st.y0 = b.min.y;
        st.h = (b.max.y - b.min.y) / n;
        if (!(st.h > 0)) continue;
        st.rows.assign(std::size_t(n), {});
        const double extent = std::max(b.max.x - b.min.x, b.max.y - b.min.y);
        for (int l = 1; l <= reg.loops.count(); ++l) {
            const lvector& le = loops[reg.loops[l]].edges;
            for (int k = 1; k <= le.count(); ++k) {
                const edgerec& e = edges[std::abs(le[k])];
                double lo = std::min(joints[e.joint1].y, joints[e.joint2].y);
                double hi = std::max(joints[e.joint1].y, joints[e.joint2].y);
                // Curves: the whole circle or the cubic's extent, with room for
                // the angle tolerance by which an arc's end counts as its joint.
                double margin = 1e-7 * extent;
                if (e.is_arc()) {
                    double R = std::max(std::abs(e.arc.a), std::abs(e.arc.b));
                    lo = std::min(lo, e.arc.cy - R), hi = std::max(hi, e.arc.cy + R);
                    margin += 1e-5 * R;
                } else if (e.shape == shape_cubic) {
                    dpoint a{0, lo}, c{0, hi};
                    e.spl.extent(a, c);
                    lo = a.y, hi = c.y;
                    margin += 1e-5 * e.length;
                } else if (e.shape != shape_line) {
                    lo = -1e300, hi = 1e300;
                }
                int s0 = std::clamp(int(std::floor((lo - margin - st.y0) / st.h)), 0, n - 1);
                int s1 = std::clamp(int(std::floor((hi + margin - st.y0) / st.h)), 0, n - 1);
                for (int s = s0; s <= s1; ++s) st.rows[std::size_t(s)].push_back({l, k});
            }
        }
        st.index_columns(*this, reg, b, n, extent);
        if (!st.lines_only.empty() &&
            std::all_of(st.lines_only.begin(), st.lines_only.end(), [](std::uint8_t v) { return v; })) {
            st.lefts.resize(st.rows.size());
            for (std::size_t s = 0; s < st.rows.size(); ++s) st.lefts[s].index(*this, reg, st.rows[s]);
        }
    }
    rays_ = std::move(index);
}

void domain::drop_rays() { rays_.reset(); }

int domain::test_region(dpoint p, int r) const {
    const regionrec& reg = regions[r];
    const dbox3& b = reg.box;
    if (p.x < b.min.x || p.x > b.max.x || p.y < b.min.y || p.y > b.max.y || reg.loops.empty()) return -1;
    // The joint flags are the calling thread's: only the joints of the loop
    // just tested can have been set, so only those are cleared again.
    thread_local std::vector<std::uint8_t> flags;
    if (flags.size() < std::size_t(joints.count) + 1) flags.resize(std::size_t(joints.count) + 1, 0);
    if (rays_ && std::size_t(r) < rays_->regions.size() && !rays_->regions[std::size_t(r)].rows.empty()) {
        const ray_index::strips& st = rays_->regions[std::size_t(r)];
        int n = int(st.rows.size());
        int s = std::clamp(int(std::floor((p.y - st.y0) / st.h)), 0, n - 1);
        const std::vector<std::pair<int, int>>& row = st.rows[std::size_t(s)];
        // A row far fuller than p's column: the vertical ray, where it answers.
        if (!st.columns.empty()) {
            int c = std::clamp(int(std::floor((p.x - st.x0) / st.w)), 0, int(st.columns.size()) - 1);
            const std::vector<int>& column = st.columns[std::size_t(c)];
            if (st.lines_only[std::size_t(c)] && 8 * column.size() < row.size()) {
                int v = st.vertical_vote(*this, p, column);
                if (v == ray_index::strips::no_answer) v = st.row_vote(*this, p, s, c, flags.data());
                if (v != ray_index::strips::no_answer) return v;
            }
        }
        int total = 0, result = 0;
        std::size_t i = 0;
        while (i < row.size() && result == 0) {
            // One loop's entries, then its flags cleared, as in the walk below.
            const int l = row[i].first;
            const lvector& le = loops[reg.loops[l]].edges;
            std::size_t first = i;
            for (; i < row.size() && row[i].first == l; ++i) {
                int v = edges::cross_yline(edges[std::abs(le[row[i].second])], joints, p, flags.data());
                if (v == 0) {
                    result = 1;
                    ++i;
                    break;
                }
                if (v > 0) ++total;
            }
            for (std::size_t k = first; k < i; ++k) {
                const edgerec& e = edges[std::abs(le[row[k].second])];
                flags[std::size_t(e.joint1)] = flags[std::size_t(e.joint2)] = 0;
            }
        }
        if (result) return 0;
        return total % 2 ? 1 : -1;
    }
    int total = 0, result = 0;
    for (int l = 1; l <= reg.loops.count() && result == 0; ++l) {
        const lvector& le = loops[reg.loops[l]].edges;
        int k = 1;
        for (; k <= le.count(); ++k) {
            int v = edges::cross_yline(edges[std::abs(le[k])], joints, p, flags.data());
            if (v == 0) {
                result = 1;
                break;
            }
            if (v > 0) ++total;
        }
        for (int i = 1; i <= std::min(k, le.count()); ++i) {
            const edgerec& e = edges[std::abs(le[i])];
            flags[std::size_t(e.joint1)] = flags[std::size_t(e.joint2)] = 0;
        }
    }
    if (result) return 0;
    return total % 2 ? 1 : -1;
}

int domain::exclude_point(dpoint p) const {
    for (int i = 1; i <= excludes.count(); ++i) {
        int t = test_region(p, excludes[i]);
        if (t >= 0) return t;
    }
    return -1;
}

// The grid covers the union of the region boxes with about one cell per
// region; each cell lists the regions whose box overlaps it from the highest
// number down, so the search order is that of the plain scan.  Kinds and
// loops are tested at each query, so only the boxes are taken from the build.
void domain::build_region_grid() const {
    MutexLocker hold(&grid_lock_, "domain::build_region_grid");
    region_grid& g = grid_;
    if (g.regions.load(std::memory_order_acquire) == regions.count) return;
    g.cells.clear();
    g.nx = g.ny = 0;
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int r = 1; r <= regions.count; ++r) {
        const dbox3& b = regions[r].box;
        if (!(b.min.x <= b.max.x && b.min.y <= b.max.y)) continue;
        if (!std::isfinite(b.min.x) || !std::isfinite(b.max.x) || !std::isfinite(b.min.y) || !std::isfinite(b.max.y)) {
            g.regions.store(regions.count, std::memory_order_release);
            return;  // leave the grid empty: the plain scan answers
        }
        x0 = std::min(x0, b.min.x);
        y0 = std::min(y0, b.min.y);
        x1 = std::max(x1, b.max.x);
        y1 = std::max(y1, b.max.y);
    }
    if (!(x0 <= x1 && y0 <= y1)) {
        g.regions.store(regions.count, std::memory_order_release);
        return;
    }
    int n = std::clamp(int(std::ceil(std::sqrt(double(regions.count)))), 1, 256);
    g.nx = g.ny = n;
    g.x0 = x0;
    g.y0 = y0;
    g.wx = (x1 - x0) / n;
    g.wy = (y1 - y0) / n;
    if (!(g.wx > 0)) g.wx = 1;
    if (!(g.wy > 0)) g.wy = 1;
    g.cells.assign(std::size_t(n) * std::size_t(n), {});
    auto cell = [&](double v, double o, double w) { return std::clamp(int(std::floor((v - o) / w)), 0, n - 1); };
    for (int r = regions.count; r >= 1; --r) {
        const dbox3& b = regions[r].box;
        if (!(b.min.x <= b.max.x && b.min.y <= b.max.y)) continue;
        int ix0 = cell(b.min.x, g.x0, g.wx), ix1 = cell(b.max.x, g.x0, g.wx);
        int iy0 = cell(b.min.y, g.y0, g.wy), iy1 = cell(b.max.y, g.y0, g.wy);
        for (int ix = ix0; ix <= ix1; ++ix)
            for (int iy = iy0; iy <= iy1; ++iy) g.cells[std::size_t(ix) * std::size_t(n) + std::size_t(iy)].push_back(r);
    }
    g.regions.store(regions.count, std::memory_order_release);
}

// The candidate regions of p; null when the grid can not answer (then every
// region is tried).
const std::vector<int>* domain::region_candidates(dpoint p) const {
    if (grid_.regions.load(std::memory_order_acquire) != regions.count) build_region_grid();
    const region_grid& g = grid_;
    if (g.nx == 0) return nullptr;
    static const std::vector<int> none;
    double fx = std::floor((p.x - g.x0) / g.wx), fy = std::floor((p.y - g.y0) / g.wy);
    if (!(fx >= 0 && fy >= 0)) return &none;
    // The last cell also holds the grid's far edge.
    if (fx >= g.nx) {
        if (p.x > g.x0 + g.wx * g.nx) return &none;
        fx = g.nx - 1;
    }
    if (fy >= g.ny) {
        if (p.y > g.y0 + g.wy * g.ny) return &none;
        fy = g.ny - 1;
    }
    return &g.cells[std::size_t(fx) * std::size_t(g.nx) + std::size_t(fy)];
}

int domain::find_region(dpoint p) const {
    if (!excludes.empty() && exclude_point(p) > 0) return 0;
    if (const std::vector<int>* c = region_candidates(p)) {
        for (int r : *c)
            if (regions[r].kind == includereg && test_region(p, r) >= 0) return r;
        return 0;
    }
    for (int r = regions.count; r >= 1; --r) {
        if (regions[r].kind != includereg) continue;
        if (test_region(p, r) >= 0) return r;
    }
    return 0;
}

int domain::find_region(dpoint p, double dx, double dy) const {
    const dpoint probes[5] = {p, {p.x + dx, p.y}, {p.x, p.y + dy}, {p.x - dx, p.y}, {p.x, p.y - dy}};
    for (const dpoint& q : probes)
        if (int r = find_region(q)) return r;
    return 0;
}

int domain::check_region(int r, dpoint p) const {
    if (!excludes.empty() && exclude_point(p) > 0) return 0;
    if (r < 1 || r > regions.count || regions[r].kind != includereg) return 0;
    return test_region(p, r) >= 0 ? 1 : 0;
}

int domain::find_region_tag(int tag) const {
    for (int r = 1; r <= regions.count; ++r)
        if (regions[r].tag == tag) return r;
    for (int r = 1; r <= regions.count; ++r)
        if (regions[r].baseregion == tag) return r;
    if (tag >= 1 && tag <= regions.count && regions[tag].kind == includereg) return tag;
    return 0;
}

static int find_name_in(const bstringvector& v, const bstring& name, bool skip_empty) {
    for (int i = 1; i <= v.count(); ++i) {
        if (skip_empty && v[i].length == 0) continue;
        if (v[i].casecmp(name) == 0) return i;
    }
    return 0;
}

int domain::find_region_name(const bstring& name) const { return find_name_in(regionnames, name, false); }
int domain::find_layer_name(const bstring& name) const { return find_name_in(layernames, name, true); }
int domain::find_sheet_name(const bstring& name) const { return find_name_in(sheetnames, name, true); }

std::string domain::region_name(int region, int layer) const {
    std::string part;
    if (region >= 1 && region <= regions.count) {
        const regionrec& r = regions[region];
        int shown = r.tag > 0 ? r.tag : (r.baseregion > 0 ? r.baseregion : r.number);
        if (r.name.length)
            addf(part, "Region %d('%s')", shown, r.name.c_str());
        else
            addf(part, "Region %d", shown);
    }
    std::string lpart;
    if (dimension == 3) {
        if (layer >= 1 && layer <= layernames.count() && layernames[layer].length)
            addf(lpart, "Layer %d('%s')", layer, layernames[layer].c_str());
        else
            addf(lpart, "Layer %d  ", layer);
    }
    return lpart + " " + part;
}

std::string domain::region_label(int region) const {
    int layer = region >= 1 && region <= regions.count ? regions[region].layer : 0;
    return region_name(region, layer);
}

// ---- boundary conditions ----

int domain::joint_bc(int n, int v, const bcs& store) const {
    return n >= 1 && n <= joints.count ? store.tag_entry(joints[n].bctag, v) : 0;
}

int domain::edge_bc(int n, int v, const bcs& store) const {
    return n >= 1 && n <= edges.count ? store.tag_entry(edges[n].bctag, v) : 0;
}

int domain::face_bc(int n, int v, const bcs& store) const {
    return n >= 1 && n <= faces.count ? store.tag_entry(faces[n].bctag, v) : 0;
}

int domain::boundary_bc(int n, int v, const bcs& store) const {
    switch (dimension) {
    case 1: return joint_bc(n, v, store);
    case 2: return edge_bc(n, v, store);
    case 3: return face_bc(n, v, store);
    default: return 0;
    }
}

int domain::common_edge(int ka, int a, int kb, int b) const {
    if (ka == entity_joint && kb == entity_joint) {
        const lvector& ea = joints[a].edges;
        const lvector& eb = joints[b].edges;
        for (int i = 1; i <= ea.count(); ++i)
            if (eb.find(ea[i])) return ea[i];
        return 0;
    }
    if (ka == entity_joint && kb == entity_edge) return joints[a].on_edge(b);
    if (ka == entity_edge && kb == entity_joint) return joints[b].on_edge(a);
    if (ka == entity_edge && kb == entity_edge) return a == b ? a : 0;
    return 0;
}

// The faces an entity holds: a joint's or an edge's face list, or a face itself.
static bool holds_face(const domain& d, int kind, int index, int face) {
    switch (kind) {
    case entity_joint: return d.joints[index].faces.find(face) != 0;
    case entity_edge: return d.edges[index].faces.find(face) != 0;
    case entity_face: return index == face;
    default: return false;
    }
}

int domain::common_face(int ka, int a, int kb, int b) const {
    if (ka == entity_face) return holds_face(*this, kb, b, a) ? a : 0;
    const lvector* list = ka == entity_joint ? &joints[a].faces : (ka == entity_edge ? &edges[a].faces : nullptr);
    if (!list) return 0;
    for (int i = 1; i <= list->count(); ++i)
        if (holds_face(*this, kb, b, (*list)[i])) return (*list)[i];
    return 0;
}

int domain::common_face(int ka, int a, int kb, int b, int kc, int c) {
    QV_TRACE("domain::common_face");
    commonfaces.set_count(0);
    if (ka == 0 || kb == 0 || kc == 0) return 0;
    const int kinds[3] = {ka, kb, kc}, index[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) {
        if (kinds[k] == entity_face)
            commonfaces.enlist(index[k]);
        else if (kinds[k] == entity_joint)
            commonfaces.enlist_all(joints[index[k]].faces);
        else if (kinds[k] == entity_edge)
            commonfaces.enlist_all(edges[index[k]].faces);
    }
    for (int k = 0; k < 3; ++k) {
        commonscratch.set_count(0);
        for (int i = 1; i <= commonfaces.count(); ++i)
            if (holds_face(*this, kinds[k], index[k], commonfaces[i])) commonscratch.append(commonfaces[i]);
        commonfaces.copy(commonscratch);
    }
    return commonfaces.count();
}

// ---- batch renumbering ----

void domain::compact_edges(const lvector& into) {
    QV_TRACE("domain::compact_edges");
    int n = edges.count;
    if (into.count() < n) TRAP("compact_edges: map shorter than the edge vector");
    // New numbers of the kept edges, then the signed image of every old edge.
    std::vector<int> fresh(std::size_t(n) + 1, 0), image(std::size_t(n) + 1, 0);
    int m = 0;
    for (int i = 1; i <= n; ++i)
        if (into[i] == i) fresh[std::size_t(i)] = ++m;
    for (int i = 1; i <= n; ++i) {
        int t = into[i];
        if (t == 0) continue;
        int j = std::abs(t);
        if (j > n || fresh[std::size_t(j)] == 0) TRAP("compact_edges: edge replaced by an edge that is not kept");
        image[std::size_t(i)] = t > 0 ? fresh[std::size_t(j)] : -fresh[std::size_t(j)];
    }
    auto signed_image = [&](int e) {
        int a = std::abs(e);
        if (a < 1 || a > n) return 0;
        int v = image[std::size_t(a)];
        return e < 0 ? -v : v;
    };
    for (int l = 1; l <= loops.count; ++l) {
        lvector& le = loops[l].edges;
        int w = 0;
        for (int k = 1; k <= le.count(); ++k)
            if (int v = signed_image(le[k])) le[++w] = v;
        le.set_count(w);
    }
    for (int p = 1; p <= periodics.count; ++p) {
        lvector& to = periodics[p].ToEdge;
        int w = 0;
        for (int k = 1; k <= to.count(); ++k)
            if (int v = std::abs(signed_image(to[k]))) to[++w] = v;
        to.set_count(w);
    }
    {
        int w = 0;
        for (int k = 1; k <= jumpedges.count(); ++k)
            if (int v = std::abs(signed_image(jumpedges[k]))) jumpedges[++w] = v;
        jumpedges.set_count(w);
    }
    // The records: dropped ones destroyed, kept ones moved down in order.
    for (int i = 1; i <= n; ++i) {
        if (fresh[std::size_t(i)]) continue;
        delete edges.items[i];
        count_allocated(-std::int64_t(sizeof(edgerec)));
        edges.items[i] = nullptr;
    }
    for (int i = 1; i <= n; ++i) {
        int f = fresh[std::size_t(i)];
        if (!f) continue;
        edges.items[f] = edges.items[i];
        if (f != i) edges.items[i] = nullptr;
        edges.items[f]->number = f;
    }
    for (int i = m + 1; i <= n; ++i) edges.items[i] = nullptr;
    edges.count = m;
    for (int j = 1; j <= joints.count; ++j) {
        lvector& je = joints[j].edges;
        int w = 0;
        for (int k = 1; k <= je.count(); ++k)
            if (int v = std::abs(signed_image(je[k]))) je[++w] = v;
        je.set_count(w);
        // Two old edges may have become one.
        je.sort();
        int u = 0;
        for (int k = 1; k <= je.count(); ++k)
            if (u == 0 || je[u] != je[k]) je[++u] = je[k];
        je.set_count(u);
    }
}

// ---- vector of domains ----

int domainvec::new_domain(problem_base* p, domain_host* h) {
    QV_TRACE("domainvec::new_domain");
    int n = append_new();
    domain& d = (*this)[n];
    d.problem = p;
    d.host = h;
    return n;
}
