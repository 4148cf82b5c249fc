// Groups of work that must follow one another, run on the worker pool
// without a barrier.  Group g may start only once its predecessors (groups of
// lower number, listed by the caller) are done; the workers of one pool pass
// claim the groups in number order from a shared counter.  This is how the
// assembly adds its cell groups colour after colour while each entry is still
// summed in one order, whichever worker takes which group.
//
// A claimed group whose predecessors are not done yet is set aside (up to
// held_max of them) and the worker claims the next one, so that a worker the
// machine has stopped in the middle of a group holds back only the groups
// that need it, not the workers that claimed them.  A worker runs a group it
// set aside as soon as its predecessors are done, and waits only when its
// room is full or nothing is left to claim.  That wait always ends: the
// lowest unfinished group has all its predecessors done, and the worker
// holding it either runs it or is running another group, which ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "base/runtime/servicethread.h"

// One pass over ordered groups, shared by the workers of a pool pass.
struct ordered_groups {
    static constexpr int held_max = 8;  // the groups one worker may set aside

    int groups = 0;                                 // groups 0 .. groups - 1
    const int* deps_start = nullptr;                // predecessors of g: deps[deps_start[g] .. deps_start[g + 1])
    const int* deps = nullptr;
    std::atomic<std::uint32_t>* done = nullptr;     // per group: stamp once it is done
    std::uint32_t stamp = 0;                        // this pass's mark, differing from the last pass's
    alignas(64) std::atomic<int> next{0};           // the next group to claim
    alignas(64) std::atomic<int> stop{0};           // set when a group failed or the pass was interrupted

    // Whether the predecessors of group g are done.
    bool ready(int g) const {
        for (int e = deps_start[g]; e < deps_start[g + 1]; ++e)
            if (done[deps[e]].load(std::memory_order_acquire) != stamp) return false;
        return true;
    }

    // One worker's share of the pass: claims groups and runs each with
    // run(g), which returns false (after setting stop) when the pass is to
    // end.  Returns when nothing is left to claim or run, or the pass stopped.
    template <class Run>
    void work(Run&& run) {
        int held[held_max] = {};  // the groups set aside, lowest first
        int count = 0;
        bool claiming = true;
        auto finish = [&](int g) {
            if (!run(g)) return false;
            done[g].store(stamp, std::memory_order_release);
            return true;
        };
        for (int idle = 0;;) {
            if (stop.load(std::memory_order_relaxed)) return;
            int k = 0;  // the lowest group set aside whose predecessors are now done
            while (k < count && !ready(held[k])) ++k;
            if (k < count) {
                const int g = held[k];
                for (int i = k + 1; i < count; ++i) held[i - 1] = held[i];
                --count;
                if (!finish(g)) return;
                idle = 0;
                continue;
            }
            if (claiming && count < held_max) {
                const int g = next.fetch_add(1, std::memory_order_relaxed);
                if (g >= groups) {
                    claiming = false;
                } else if (ready(g)) {
                    if (!finish(g)) return;
                    idle = 0;
                } else {
                    held[count++] = g;
                }
                continue;
            }
            if (count == 0) return;
            // Nothing to run: spin a little (a predecessor on a running worker
            // ends soon), then give the processor away, since the worker waited
            // for may be a thread the machine has set aside.
            if (++idle < 64)
                spin_pause();
            else
                std::this_thread::yield();
        }
    }
};
