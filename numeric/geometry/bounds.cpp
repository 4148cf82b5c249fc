// The bounds record; see bounds.h.
#include "numeric/geometry/bounds.h"

#include <algorithm>

#include "base/runtime/rtcontext.h"

namespace {
// Moves fuzz by factors of ten into 1e-7 .. 1e-6 of gridrange.
void fuzz_rule(boundsrec& b) {
    // A single point has gridrange 0 and so gives no scale; fuzz then changes only through
    // minfuzz.
    if (b.gridrange > 0) {
        // A zero fuzz needs a start value, since multiplying 0 by ten would never end the first
        // loop. With gridrange 50 the window is 5e-6 to 5e-5, so 1e-6 is raised once to 1e-5.
        double f = b.fuzz == 0 ? 1e-6 : b.fuzz;
        while (f < b.gridrange * 1e-7) f *= 10;
        while (f > b.gridrange * 1e-6) f /= 10;
        b.fuzz = f;
    }
    // Applied last, so minfuzz wins even where it lies above the window.
    b.fuzz = std::max(b.fuzz, b.minfuzz);
}

// Grows [lo, hi] to contain v.
void grow(double& lo, double& hi, double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
}
}  // namespace

void init_bounds(boundsrec& b) {
    b = boundsrec{};
    // The corners are inverted so that the first point grown into the box becomes both its minimum
    // and its maximum.
    const dbox3 empty{{1e300, 1e300, 1e300}, {-1e300, -1e300, -1e300}};
    b.box = empty;
    b.box2 = empty;
    b.shortseg = 1e300;
    b.afuzz = 0.001;
}

void check_bounds(boundsrec& b, double x, double y) {
    dbox3& bx = b.box;
    // A point inside leaves the whole record alone, so a changed user lock or minfuzz takes effect
    // only when the box next grows.
    if (bx.min.x <= x && x <= bx.max.x && bx.min.y <= y && y <= bx.max.y) return;
    grow(bx.min.x, bx.max.x, x);
    grow(bx.min.y, bx.max.y, y);
    b.range.x = bx.max.x - bx.min.x;
    b.range.y = bx.max.y - bx.min.y;
    b.gridrange = std::max(b.range.x, b.range.y);
    fuzz_rule(b);
    b.gridlock = b.fuzz;
    b.afuzz = 0.001;
    if (b.user_gridlock > 0) b.gridlock = b.user_gridlock;
    // The per-axis user lock comes first, then user_gridlock, then fuzz; the last two are already
    // settled in gridlock.
    b.lock.x = b.user_lock.x > 0 ? b.user_lock.x : b.gridlock;
    b.lock.y = b.user_lock.y > 0 ? b.user_lock.y : b.gridlock;
    b.lock.z = b.user_lock.z > 0 ? b.user_lock.z : b.gridlock;
}

void check_bounds(boundsrec& b, const dbox& box) {
    check_bounds(b, box.xmin, box.ymin);
    check_bounds(b, box.xmax, box.ymax);
}

void check_bounds(boundsrec& b, double x, double y, double z) {
    QV_TRACE("bounds::check_bounds");
    if (b.box.contains(x, y, z)) return;
    b.box.enlarge(dpoint3{x, y, z});
    // Must run before fuzz_rule, which scales fuzz by the new gridrange. Unlike the plane check,
    // this path leaves gridlock and lock as they were.
    adjust_bounds(b);
    fuzz_rule(b);
    b.afuzz = 1e-6;
}

void check_bounds(boundsrec& b, const dpoint3& p) { check_bounds(b, p.x, p.y, p.z); }

void check_bounds(boundsrec& b, const boundsrec& other) {
    // other may be b itself: the max corner is read after the min corner's
    // check, so an axis that was never grown ends as the single value 1e300.
    check_bounds(b, other.box.min);
    check_bounds(b, other.box.max);
}

void adjust_bounds(boundsrec& b) {
    QV_TRACE("bounds::adjust_bounds");
    b.range = b.box.max - b.box.min;
    b.gridrange = std::max({b.range.x, b.range.y, b.range.z});
    // gridrange is taken before flat axes are widened, so ranges 10, 4 and 0 become 10, 4 and
    // 0.01. If all three are 0 they stay 0.
    if (b.range.x == 0) b.range.x = 0.001 * b.gridrange;
    if (b.range.y == 0) b.range.y = 0.001 * b.gridrange;
    if (b.range.z == 0) b.range.z = 0.001 * b.gridrange;
    // Calls back into the space check, which returns at once when the box contains its own
    // corners; this ends the mutual recursion.
    check_bounds(b, b);
    // Computed after the check because that may still have moved a corner of an axis that was
    // never grown.
    b.ref = 0.5 * (b.box.min + b.box.max);
}

void print_bounds(const boundsrec& b, FILE* f, const char* title) {
    QV_TRACE("bounds::print_bounds");
    std::fprintf(f, " %s BOUNDSREC\n", title);
    b.box.print(f, "BOX");
    dpoint3vector::print_point(b.range, f, "RANGE", "\n", 12);
    dpoint3vector::print_point(b.ref, f, "REF", "\n", 12);
    std::fprintf(f, "shortseg=%g,fuzzratio=%g,fuzz=%g,afuzz=%g,quantum=%g,gridrange=%g,gridlock=%g\n",
                 b.shortseg, b.fuzzratio, b.fuzz, b.afuzz, b.quantum, b.gridrange, b.gridlock);
}
