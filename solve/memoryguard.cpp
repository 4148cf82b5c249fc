// The memory guard of refinement; see memoryguard.h.
#include "solve/memoryguard.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/runtime/platform.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"

namespace memoryguard {

// The most live nodes the run's mesh may grow to before it would fill 80%
// of the memory it may use: the machine's physical memory, or the address
// space of a limit (ulimit -v) when that is smaller.  The largest resident
// size the process has reached (never less than the run's own allocations),
// per live node, scales the mesh: a grid's matrices and preconditioner are
// gone again when it refines, but the next grid builds them anew.  Address
// space that is reserved but not resident counts as fixed.  what names the
// memory.
long memory_node_limit(const pdedat& p, std::string& what, double& per_node) {
    const int nodes = std::max(1, p.live_nodes());
    const platform::memory_use m = platform::process_memory();
    const double used = std::max({m.resident, m.peak_resident, double(p.run_kbytes()) * 1024.0});
    per_node = std::max(used / nodes, 1.0);
    double limit = 4e18;
    const double physical = platform::physical_memory();
    if (physical > 0) {
        limit = 0.8 * physical / per_node;
        what = "physical memory of " + std::to_string(long(physical / 1048576)) + " MB";
    }
    rlimit r{};
    if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
        const double reserved = std::max(0.0, m.size - m.resident);
        const double space = (0.8 * double(r.rlim_cur) - reserved) / per_node;
        if (space < limit) {
            limit = space;
            what = "address space limit of " + std::to_string(long(double(r.rlim_cur) / 1048576)) + " MB";
        }
    }
    return long(std::clamp(limit, 0.0, 4e18));
}

// The node limit of a refinement: NODELIMIT, lowered to what the memory
// holds.  When the mesh already holds as many nodes as the memory allows
// and split is set (cells still call for splits), the run ends without its
// answer and says so.
int refine_node_limit(pdedat& p, bool split) {
    const int nodelimit = p.run.nodelimit > 0 ? p.run.nodelimit : 40000000;
    std::string what;
    double per_node = 0;
    const long memory = memory_node_limit(p, what, per_node);
    if (memory >= nodelimit) return nodelimit;
    const int live = p.live_nodes();
    if (split && live >= memory && p.thread) {
        char at[400];
        std::snprintf(at, sizeof at,
                      "the mesh would outgrow the memory: its %d nodes take about %ld bytes each, and %ld nodes fill "
                      "80%% of the %s (lower NODELIMIT or raise ERRLIM to stay within it)",
                      live, long(per_node), memory, what.c_str());
        p.log_message((std::string(at) + "\n").c_str());
        p.thread->end_unanswered(at);
    }
    return int(std::max(1L, memory));
}

}  // namespace memoryguard
