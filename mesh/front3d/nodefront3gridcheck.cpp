// Checks of the three-dimensional front's vertex grid: every vertex is
// listed in the box its stored key names, and that key is the box of its
// position.  A debugging aid: the growth runs it under the debug switch
// GRID3, once a cycle; what it finds goes to the log and is mended.
#include <algorithm>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "mesh/front3d/nodefront3.h"

namespace {

int ix(std::uint32_t key) { return int(key & 255); }
int iy(std::uint32_t key) { return int(key >> 8 & 255); }
int iz(std::uint32_t key) { return int(key >> 16 & 255); }

}  // namespace

void nodefront3::print_ids(FILE* out, const char* label) const {
    if (!out) return;
    std::fprintf(out, "%s", label);
    for (size_t n = 1; n < V_.size(); ++n) {
        if ((n - 1) % 10 == 0) std::fprintf(out, "\n %d|", int(n));
        const std::uint32_t k = V_[n].box;
        std::fprintf(out, " (%d,%d,%d)", ix(k), iy(k), iz(k));
    }
    std::fprintf(out, "\n");
}

int nodefront3::check_boxes() {
    QV_TRACE("nodefront3::check_boxes");
    if (!(box_delta_ > 0)) return 0;
    FILE* const log = current_context()->log_stream;
    int faults = 0;
    // The stored key of every live vertex against its position.
    for (size_t n = 1; n < V_.size(); ++n) {
        vertex& v = V_[n];
        if (!v.alive) continue;
        const std::uint32_t k = box_key(v.pos);
        if (k == v.box) continue;
        ++faults;
        if (log) {
            print_ids(log, "NODEBOXID");
            std::fprintf(log, "NODE %d BOXID MISMATCH\n(%d,%d,%d)(%d,%d,%d)\n", int(n), ix(k), iy(k), iz(k), ix(v.box),
                         iy(v.box), iz(v.box));
        }
        v.box = k;
    }
    // Every entry of a box against its stored key; boxes in key order.
    for (std::uint32_t key : boxes_.keys()) {
        // Each entry present now is examined once; a removal brings the next into its place.
        size_t count = boxes_[key].size();
        for (size_t i = 0; i < count;) {
            const int n = boxes_[key][i];
            const std::uint32_t stored = V_[size_t(n)].box;
            if (stored == key) {
                ++i;
                continue;
            }
            ++faults;
            if (log)
                std::fprintf(log, "NODE %d IS IN WRONG BOX! (%d,%d,%d)::(%d,%d,%d)\n", n, ix(key), iy(key), iz(key),
                             ix(stored), iy(stored), iz(stored));
            if (std::vector<int>* home = boxes_.find(stored))
                if (std::find(home->begin(), home->end(), n) == home->end()) home->push_back(n);
            auto& here = boxes_[key];
            here.erase(here.begin() + std::ptrdiff_t(i));
            --count;
        }
    }
    return faults;
}
