// Joint, loop, region and face records: constructors, copies, the joint
// position index, the merge-distance estimate and the debug prints.
#include "domain/domainrecs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/numbers/basicmath.h"
#include "domain/domain.h"
#include "domain/dprint.h"
#include "expr/trees/trees.h"

using namespace dprint;

namespace {

// "%5d <title>: " with the count and the numbers as "%5d", then a newline.
void list_line(std::string& s, const char* title, const lvector& v) {
    // An empty list adds nothing, not even its title, so a joint without faces or regions prints
    // no blank heading.
    if (v.empty()) return;
    addf(s, "%5d %s: ", v.count(), title);
    for (int i = 1; i <= v.count(); ++i) addf(s, "%5d", v[i]);
    s += '\n';
}

// " (<title>=%d" with the first number, ",%d" for the rest, ") ".
template <class V>
void paren_list(std::string& s, const char* title, const V& v) {
    if (v.empty()) return;
    // The casts let one template serve vectors of different element types, since "%d" needs an
    // int.
    addf(s, " (%s=%d", title, int(v[1]));
    for (int i = 2; i <= v.count(); ++i) addf(s, ",%d", int(v[i]));
    s += ") ";
}

// At 2^30, a clamped coordinate plus grid_span lies between 0 and 2^31 and so fits one 32-bit half
// of a cell key.
constexpr std::int64_t grid_span = std::int64_t(1) << 30;  // cell coordinates are clamped here

// Flooring, unlike a plain cast, sends -0.5 cells to -1 rather than 0, so the cells on both sides
// of zero are equally wide. The range tests are written negated so that a NaN fails the first one
// and yields -grid_span instead of reaching the integer conversion.
std::int64_t cell_coord(double v, double cell) {
    double c = std::floor(v / cell);
    if (!(c > -double(grid_span))) return -grid_span;
    if (!(c < double(grid_span))) return grid_span;
    return std::int64_t(c);
}

}  // namespace

// ---- joints ----

void jointrec::print(FILE* f) const {
    std::string s;
    addf(s, "Joint%5d x=%s", number, number_text(x).c_str());
    addf(s, " y=%s", number_text(y).c_str());
    addf(s, " z=%s ", number_text(z).c_str());
    addf(s, " base=%d", base);
    // A dead joint ends here: its tags, images and lists are left out.
    if (!live) {
        s += "  DEAD\n";
        put(f, s);
        return;
    }
    addf(s, " BCTAG=%d", bctag);
    if (periodic > 0) addf(s, " periodic=%d", periodic);
    if (pimage > 0) addf(s, " pimage=%d", pimage);
    if (rimage > 0) addf(s, " rimage=%d", rimage);
    static const char* const kinds[] = {"", " fillet", " bevel", " fixpoint", " fixpoint3", " spline"};
    // The bounds test keeps an unknown kind from indexing past the table; such a joint prints no
    // kind word.
    if (kind >= 1 && kind <= 5) s += kinds[kind];
    s += '\n';
    list_line(s, "Edges", edges);
    list_line(s, "Faces", faces);
    list_line(s, "Regions", regions);
    put(f, s);
}

// The joint is its own base until copy_joint overwrites that. It is not filed in the grid here:
// its number is above indexed_, and prepare_ files it at the next lookup, so a run of additions
// without lookups costs no indexing.
int jointvec::new_joint(const dpoint3& p) {
    int n = append_new();
    jointrec& j = (*this)[n];
    j.live = 1;
    j.number = n;
    j.base = n;
    j.x = p.x;
    j.y = p.y;
    j.z = p.z;
    return n;
}

// With a positive induction in the owner, a joint within b.lock is reused; otherwise each call
// makes a new one, even at the same place. The point enlarges drawn in either case, but b is
// extended only for a new joint.
int jointvec::joint_at2(double x, double y, boundsrec& b) {
    QV_TRACE("jointvec::joint_at2");
    drawn.enlarge(dpoint3{x, y, 0});
    if (owner && owner->induction > 0) {
        int j = find2(x, y, b.lock.x, b.lock.y);
        if (j) return j;
    }
    check_bounds(b, x, y);
    return new_joint(x, y, 0);
}

int jointvec::joint_at3(const dpoint3& p, boundsrec& b) {
    QV_TRACE("jointvec::joint_at3");
    drawn.enlarge(p);
    if (owner && owner->induction > 0) {
        int j = find3(p, b.lock);
        if (j) return j;
    }
    check_bounds(b, p);
    return new_joint(p);
}

// Joints are compared in x and y alone: the z and its tolerance passed as 0 are ignored because
// use_z is false.
int jointvec::find2(double x, double y, double tx, double ty) {
    return search_(x, y, 0, tx, ty, 0, false);
}

int jointvec::find3(const dpoint3& p, const dpoint3& tol) {
    return search_(p.x, p.y, p.z, tol.x, tol.y, tol.z, true);
}

// The x cell fills the high 32 bits and the y cell the low 32. Adding grid_span first makes both
// non-negative, so a negative y cell can not spill sign bits into the x half. search_ builds its
// keys by the same formula, and the two must stay in step.
jointvec::cell_key jointvec::key_of(double x, double y) const {
    std::uint64_t ix = std::uint64_t(cell_coord(x, cell_) + grid_span);
    std::uint64_t iy = std::uint64_t(cell_coord(y, cell_) + grid_span);
    return (ix << 32) | iy;
}

// The position a joint is filed under is kept in placed_, so that erase_ can find its cell again
// after the record has changed. It is stored even for a non-finite joint, which tells erase_ that
// there is nothing to remove.
void jointvec::insert_(int j) {
    const jointrec& r = (*this)[j];
    if (std::size_t(j) > placed_.size()) placed_.resize(std::size_t(j));
    placed_[std::size_t(j - 1)] = {r.x, r.y};
    // A joint off the finite plane matches no query: it is left out.
    if (!std::isfinite(r.x) || !std::isfinite(r.y)) return;
    grid_[key_of(r.x, r.y)].push_back(j);
}

// The cell comes from placed_, not from the record, whose coordinates may have changed since. The
// joint must have been through insert_ before, or placed_ has no entry for it.
void jointvec::erase_(int j) {
    dpoint p = placed_[std::size_t(j - 1)];
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    auto it = grid_.find(key_of(p.x, p.y));
    if (it == grid_.end()) return;
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), j), v.end());
}

// Everything filed is thrown away because a key has meaning for one cell size only. built_count_
// keeps the size at this build for the doubling test in prepare_. Without a cell size the index
// stays empty until a lookup chooses one.
void jointvec::reindex() {
    grid_.clear();
    placed_.clear();
    indexed_ = 0;
    built_count_ = count;
    if (cell_ > 0) {
        for (int j = 1; j <= count; ++j) insert_(j);
        indexed_ = count;
    }
}

// Chooses the cell size for a lookup of tolerance tol: cells no smaller than
// half the tolerance keep a lookup to at most 5 x 5 cells; a much smaller
// tolerance shrinks the cells once the joints have doubled since the last build.
void jointvec::prepare_(double tol) {
    bool rebuild = false;
    if (cell_ <= 0) {
        // A zero tolerance gives no scale, so the cell side falls back to 1.
        cell_ = tol > 0 ? tol : 1.0;
        rebuild = true;
    } else if (tol > 2 * cell_) {
        cell_ = tol;
        rebuild = true;
    } else if (tol > 0 && tol < cell_ / 64 && count >= 2 * std::max(built_count_, 32)) {
        // For example, with cells of side 1 built over 20 joints and a tolerance of 0.01, which is
        // below 1/64, the rebuild waits until there are 2 * 32 = 64 joints.
        cell_ = tol;
        rebuild = true;
    }
    if (rebuild) {
        reindex();
        return;
    }
    // Joints added since the last lookup are filed here; the earlier ones are already in place.
    for (int j = indexed_ + 1; j <= count; ++j) insert_(j);
    indexed_ = count;
}

int jointvec::search_(double x, double y, double z, double tx, double ty, double tz, bool use_z) {
    // The match is a box with its limits included, not a distance: each axis is tested against its
    // own tolerance.
    auto hit = [&](const jointrec& r) {
        return std::abs(r.x - x) <= tx && std::abs(r.y - y) <= ty && (!use_z || std::abs(r.z - z) <= tz);
    };
    double tol = std::max(tx, ty);
    if (!std::isfinite(tol) || !std::isfinite(x) || !std::isfinite(y) || tol < 0) {
        // Outside what the grid can answer: the plain scan.
        for (int j = 1; j <= count; ++j)
            if (hit((*this)[j])) return j;
        return 0;
    }
    prepare_(tol);
    // The range covers each cell the tolerance box touches. Clamping keeps the order of
    // coordinates, so far-off joints that share the outermost cells are still reached.
    std::int64_t x0 = cell_coord(x - tx, cell_), x1 = cell_coord(x + tx, cell_);
    std::int64_t y0 = cell_coord(y - ty, cell_), y1 = cell_coord(y + ty, cell_);
    // prepare_ normally holds the range to 25 cells; beyond 64 a scan of the joints replaces the
    // walk over cells.
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > 64) {
        for (int j = 1; j <= count; ++j)
            if (hit((*this)[j])) return j;
        return 0;
    }
    // The lowest matching number wins, as in the plain scan. It has to be sought through all the
    // cells, because set_position appends a moved joint to the end of its new cell and the lists
    // are then no longer in number order.
    int best = 0;
    for (std::int64_t ix = x0; ix <= x1; ++ix)
        for (std::int64_t iy = y0; iy <= y1; ++iy) {
            cell_key k = (std::uint64_t(ix + grid_span) << 32) | std::uint64_t(iy + grid_span);
            auto it = grid_.find(k);
            if (it == grid_.end()) continue;
            for (int j : it->second)
                if ((best == 0 || j < best) && hit((*this)[j])) best = j;
        }
    return best;
}

// A joint that may already be indexed has to be moved through here: writing x and y directly would
// leave it filed under its old cell, where lookups near the new place miss it. erase_ must run
// before insert_, which overwrites the remembered position. A joint not yet indexed just takes the
// new values and is filed later by prepare_.
void jointvec::set_position(int j, double x, double y, double z) {
    jointrec& r = (*this)[j];
    bool indexed = cell_ > 0 && j <= indexed_;
    if (indexed) erase_(j);
    r.x = x;
    r.y = y;
    r.z = z;
    if (indexed) insert_(j);
}

// Resetting the cell size makes the next lookup choose one afresh instead of keeping that of the
// released joints.
void jointvec::release() {
    record_vector<jointrec>::release();
    grid_.clear();
    placed_.clear();
    cell_ = 0;
    indexed_ = built_count_ = 0;
}

// The copy gets a new number but keeps the source's base and live state, replacing what new_joint
// set. The edge, face and region lists and rimage are not carried over.
int jointvec::copy_joint(const jointrec& o) {
    QV_TRACE("jointvec::copy_joint");
    int n = new_joint(o.xyz());
    jointrec& d = (*this)[n];
    d.bctag = o.bctag;
    d.base = o.base;
    d.periodic = o.periodic;
    d.pimage = o.pimage;
    d.aux = o.aux;
    d.kind = o.kind;
    d.live = o.live;
    return n;
}

namespace {

// The smallest non-zero squared distance between the points (1e300 when no
// two distinct points exist), exactly the all-pairs minimum, in about linear
// time.  Coincident and non-finite points are dropped first.  The distance
// d0 between neighbours in lexicographic order bounds the answer; a uniform
// grid of cells of side h = d0 then holds every closer pair in neighbouring
// cells.  A cell of more than 64 points holds two within h * sqrt(3) / 4 of
// each other, so h is halved (the closest pair then stays below h) until no
// cell is that full.
double min_spacing2(std::vector<dpoint3>& pts) {
    // A NaN would break the strict ordering that std::sort relies on, so these points must go
    // before the sort.
    std::erase_if(pts, [](const dpoint3& p) { return !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z); });
    auto less = [](const dpoint3& a, const dpoint3& b) {
        return a.x < b.x || (a.x == b.x && (a.y < b.y || (a.y == b.y && a.z < b.z)));
    };
    std::sort(pts.begin(), pts.end(), less);
    pts.erase(std::unique(pts.begin(), pts.end(),
                          [](const dpoint3& a, const dpoint3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }),
              pts.end());
    auto dist2 = [](const dpoint3& p, const dpoint3& q) {
        double dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
        return dx * dx + dy * dy + dz * dz;
    };
    double d2 = 1e300;
    for (std::size_t i = 1; i < pts.size(); ++i) {
        // The square of a tiny difference can underflow to 0 even for distinct points, hence the
        // test for e > 0.
        double e = dist2(pts[i - 1], pts[i]);
        if (e > 0 && e < d2) d2 = e;
    }
    // With two points the single pair has already been measured.
    if (!(d2 < 1e300) || pts.size() < 3) return d2;
    // The sort put the smallest x first, so only y and z still need a minimum.
    dpoint3 lo = pts[0];
    for (const dpoint3& p : pts) {
        lo.y = std::min(lo.y, p.y);
        lo.z = std::min(lo.z, p.z);
    }
    // The defaulted comparison goes by x, then y, then z, which is what makes the cells of one
    // column contiguous after sorting.
    struct cell {
        std::int64_t x, y, z;
        auto operator<=>(const cell&) const = default;
    };
    auto coord = [](double v, double h) {
        double c = std::floor(v / h);
        return std::int64_t(std::clamp(c, -4.0e18, 4.0e18));  // clamping keeps neighbours neighbours
    };
    // The grid is the points sorted by cell: the cells of one x and y column
    // are then contiguous, so the neighbours of a cell are nine ranges.
    double h = std::sqrt(d2);
    const int n = int(pts.size());
    std::vector<cell> at(pts.size());
    std::vector<int> order(pts.size());
    for (int halvings = 0;; ++halvings) {
        for (int i = 0; i < n; ++i) {
            at[std::size_t(i)] = {coord(pts[std::size_t(i)].x - lo.x, h), coord(pts[std::size_t(i)].y - lo.y, h),
                                  coord(pts[std::size_t(i)].z - lo.z, h)};
            order[std::size_t(i)] = i;
        }
        std::sort(order.begin(), order.end(), [&at](int a, int b) { return at[std::size_t(a)] < at[std::size_t(b)]; });
        int fullest = 1;
        // Equal cells are adjacent after the sort, so the longest run is the fullest cell: cells a
        // a b b b give runs 1, 2, 1, 2, 3 and a fullest of 3.
        for (int s = 1, run = 1; s < n; ++s) {
            run = at[std::size_t(order[std::size_t(s)])] == at[std::size_t(order[std::size_t(s - 1)])] ? run + 1 : 1;
            fullest = std::max(fullest, run);
        }
        // Halving keeps the search exact because sqrt(3) / 4 is about 0.433: a crowded cell proves
        // a pair closer than 0.433 h, still under the new side of 0.5 h. The limit of 60 ends the
        // loop in any case.
        if (fullest <= 64 || halvings == 60) break;
        h *= 0.5;
    }
    auto first_at_or_after = [&](const cell& c) {
        return std::partition_point(order.begin(), order.end(), [&](int k) { return at[std::size_t(k)] < c; });
    };
    for (int s = 0; s < n; ++s) {
        const int i = order[std::size_t(s)];
        const cell c = at[std::size_t(i)];
        for (std::int64_t dx = -1; dx <= 1; ++dx)
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                // One range runs through the three cells z - 1, z and z + 1 of a column, so nine
                // binary searches cover all 27 neighbouring cells.
                auto it = first_at_or_after(cell{c.x + dx, c.y + dy, c.z - 1});
                const cell last{c.x + dx, c.y + dy, c.z + 1};
                for (; it != order.end() && !(last < at[std::size_t(*it)]); ++it) {
                    // Neighbourhood is mutual, so a pair skipped here was measured from the point
                    // that comes earlier in the order.
                    if (it - order.begin() <= s) continue;  // each pair once
                    double e = dist2(pts[std::size_t(i)], pts[std::size_t(*it)]);
                    if (e > 0 && e < d2) d2 = e;
                }
            }
    }
    return d2;
}

}  // namespace

// The smallest non-zero spacing between the spaced joints: the all-pairs
// minimum, found on a uniform grid (min_spacing2).  Coincident joints are
// skipped: they have no spacing to take a tolerance from.
void jointvec::min_distance(boundsrec& b) {
    // The tolerance is a power of ten near 1e-5 of the smallest spacing. When there is no spacing
    // to measure, gridlock becomes 0 and b.lock is left as it was.
    QV_TRACE("jointvec::min_distance");
    if (count < 2) {
        b.gridlock = 0;
        return;
    }
    std::vector<dpoint3> pts;
    pts.reserve(std::size_t(count));
    for (int j = 1; j <= count; ++j)
        if ((*this)[j].kind != joint_unspaced) pts.push_back((*this)[j].xyz());
    double d2 = min_spacing2(pts);
    if (!(d2 < 1e300)) {
        b.gridlock = 0;
        return;
    }
    // A spacing of 0.02 gives 2e-7, whose logarithm is about -6.7; truncation towards zero makes
    // the exponent -6. The clamp keeps the value well inside the 16-bit range it is cast to.
    double l = std::log10(1e-5 * std::sqrt(d2));
    l = std::clamp(l, -300.0, 300.0);
    double lock = pow10_double(std::int16_t(std::trunc(l)));
    // A user gridlock replaces the computed value for all axes, and a user lock on one axis then
    // overrides it for that axis alone.
    if (b.user_gridlock > 0) lock = b.user_gridlock;
    b.gridlock = lock;
    b.lock.x = b.user_lock.x > 0 ? b.user_lock.x : lock;
    b.lock.y = b.user_lock.y > 0 ? b.user_lock.y : lock;
    b.lock.z = b.user_lock.z > 0 ? b.user_lock.z : lock;
}

// ---- loops ----

void looprec::print(FILE* f) const {
    std::string s;
    addf(s, "Loop%5d has %4d Edges", number, edges.count());
    if (name.length) addf(s, ", name=%s", name.c_str());
    s += '\n';
    for (int i = 1; i <= edges.count(); ++i) {
        addf(s, "%5d", edges[i]);
        // The single condition gives one newline when the last edge is also a tenth one, so a loop
        // of 10 edges prints no blank line.
        if (i % 10 == 0 || i == edges.count()) s += '\n';
    }
    put(f, s);
}

int loopvec::new_loop() {
    int n = append_new();
    (*this)[n].number = n;
    return n;
}

void loopvec::add_edge(int loop, int edge) {
    QV_TRACE("loopvec::add_edge");
    (*this)[loop].edges.enlist(edge);
}

// Unnamed loops are passed over, so an empty name finds nothing. The first match wins, and 0 can
// mean "not found" because loops are numbered from 1.
int loopvec::find_name(const bstring& name) const {
    for (int i = 1; i <= count; ++i) {
        const bstring& n = (*this)[i].name;
        if (n.length && n.casecmp(name) == 0) return i;
    }
    return 0;
}

// The edge numbers are copied as they are, not translated: they refer to the numbering the source
// loop used.
int loopvec::copy_loop(const looprec& o) {
    QV_TRACE("loopvec::copy_loop");
    int n = new_loop();
    looprec& d = (*this)[n];
    for (int k = 0; k < 3; ++k) d.aux[k] = o.aux[k];
    d.name.copy(o.name);
    d.edges.copy(o.edges);
    return n;
}

// ---- regions ----

const char* region_kind_name(int kind) {
    // The order of the names must follow the numeric values of the region kinds, as the kind is
    // used directly as the index.
    static const char* const names[] = {"includereg", "excludereg", "featurereg", "voidreg", "pinchedreg"};
    return kind >= 0 && kind <= 4 ? names[kind] : "???";
}

void regionrec::print(FILE* f) const {
    std::string s;
    addf(s, "Region %4d Tag=%d, Layer=%d, Base Region=%d %s", number, tag, layer, baseregion,
         region_kind_name(kind));
    if (name.length) addf(s, ", name=%s", name.c_str());
    s += '\n';
    put(f, s);
    // The test matters because fflush on a null pointer flushes every open output stream.
    if (f) std::fflush(f);
    loops.print_list(f, "Loops:", 7, 10);
    faces.print_list(f, "Faces:", 7, 10);
    spaces.print_list(f, "Spaces:", 7, 10);
    put(f, "\n");
}

// A base below 1 makes the region its own base: the third region created with base 0 gets
// baseregion 3.
int regionvec::new_region(int kind, int base, int layer) {
    int n = append_new();
    regionrec& r = (*this)[n];
    r.number = n;
    r.kind = kind;
    r.layer = layer;
    r.baseregion = base >= 1 ? base : n;
    return n;
}

// The loop, face and space numbers are copied unchanged. The name and the material number are not
// carried over.
int regionvec::copy_region(const regionrec& o) {
    QV_TRACE("regionvec::copy_region");
    int n = new_region(o.kind, o.baseregion, o.layer);
    regionrec& d = (*this)[n];
    d.tag = o.tag;
    d.box = o.box;
    d.loops.copy(o.loops);
    d.faces.copy(o.faces);
    d.spaces.copy(o.spaces);
    d.extras.copy(o.extras);
    return n;
}

// ---- faces ----

facerec::~facerec() {
    // The face owns both trees and its mesh, so no two records may hold the same pointers, or they
    // would be freed twice.
    trees::destruct_tree(&function);
    trees::destruct_tree(&gradient);
    delete mesh;
}

void facerec::print(FILE* f) const {
    std::string s;
    addf(s, "Face %5d  ", number);
    if (!live) {
        // A dead face that was merged shows its merge number instead of DEAD.
        if (merge > 0)
            addf(s, "MERGE %d\n", merge);
        else
            s += "DEAD\n";
        put(f, s);
        return;
    }
    addf(s, "BCTAG=%d ", bctag);
    // The type decides how entity and level are read: a surface number for type 1, a layer number
    // for type 2.
    if (type == 1)
        addf(s, "(Bface %2d) (surface %2d)", entity, level);
    else if (type == 2)
        addf(s, "(Bedge %2d) (layer %4d)", entity, level);
    else
        addf(s, "(?%d?)", type);
    addf(s, " (regions=%d,%d) ", region1, region2);
    paren_list(s, "loops", loops);
    paren_list(s, "bloops", bloops);
    paren_list(s, "spaces", spaces);
    if (name.length) addf(s, " (name=%s)", name.c_str());
    if (periodic > 0) addf(s, " periodic=%d", periodic);
    if (pimage > 0) addf(s, " pimage=%d", pimage);
    if (rimage > 0) addf(s, " rimage=%d", rimage);
    if (jump) s += " jump";
    s += '\n';
    put(f, s);
}

int facevec::new_face(int type) {
    int n = append_new();
    facerec& r = (*this)[n];
    r.number = n;
    r.live = 1;
    r.type = type;
    return n;
}

// function, gradient and mesh are not copied, since the destructor of each record frees its own.
// The loop and space lists, merge and rimage are also left for the caller to fill where needed.
int facevec::copy_face(const facerec& o) {
    QV_TRACE("facevec::copy_face");
    int n = new_face(o.type);
    facerec& d = (*this)[n];
    d.bctag = o.bctag;
    d.region1 = o.region1;
    d.region2 = o.region2;
    d.flags[0] = o.flags[0];
    d.flags[1] = o.flags[1];
    d.curved = o.curved;
    d.straight = o.straight;
    d.jump = o.jump;
    d.box = o.box;
    d.name.copy(o.name);
    d.periodic = o.periodic;
    d.pimage = o.pimage;
    d.entity = o.entity;
    d.level = o.level;
    return n;
}
