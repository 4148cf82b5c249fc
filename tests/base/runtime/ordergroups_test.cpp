// Ordered groups on the worker pool: every group once, each after its
// predecessors, for any pool size; a stopped worker holds back only the
// groups that need its group; a failing group ends the pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/ordergroups.h"
#include "base/runtime/servicethread.h"

namespace {

// A table of groups and their predecessors, with what a pass over them saw.
struct group_table {
    std::vector<int> deps_start{0}, deps;
    std::unique_ptr<std::atomic<std::uint32_t>[]> done;
    std::vector<int> runs, started, ended;  // per group: how often it ran, its start and end ticks
    std::atomic<int> tick{0};
    int groups() const { return int(deps_start.size()) - 1; }
    void add(std::initializer_list<int> before) {
        for (int d : before) deps.push_back(d);
        deps_start.push_back(int(deps.size()));
    }
    void prepare(ordered_groups& o, std::uint32_t stamp) {
        if (!done) done = std::make_unique<std::atomic<std::uint32_t>[]>(std::size_t(groups()));
        runs.assign(std::size_t(groups()), 0);
        started.assign(std::size_t(groups()), -1);
        ended.assign(std::size_t(groups()), -1);
        o.groups = groups();
        o.deps_start = deps_start.data();
        o.deps = deps.data();
        o.done = done.get();
        o.stamp = stamp;
    }
};

// Layers of groups, each group after two of the layer before (a chain as
// the colours of a mesh make).
void layered(group_table& t, int layers, int width) {
    for (int l = 0; l < layers; ++l)
        for (int i = 0; i < width; ++i) {
            if (l == 0) {
                t.add({});
            } else {
                const int base = (l - 1) * width;
                t.add({base + i, base + (i + 1) % width});
            }
        }
}

struct pass_arg {
    group_table* t;
    ordered_groups* o;
    int slow = -1;  // a group that takes long, as on a worker the machine has stopped
    int fail = -1;  // a group that fails
};

void pass_job(void* arg, int lo, int hi, int) {
    if (lo > hi) return;
    auto& a = *static_cast<pass_arg*>(arg);
    group_table& t = *a.t;
    a.o->work([&](int g) {
        t.started[std::size_t(g)] = t.tick.fetch_add(1);
        ++t.runs[std::size_t(g)];
        if (g == a.fail) {
            a.o->stop.store(1);
            return false;
        }
        if (g == a.slow) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        t.ended[std::size_t(g)] = t.tick.fetch_add(1);
        return true;
    });
}

}  // namespace

// Every group runs once and starts after each of its predecessors has
// ended, on pools of 1, 2, 3 and 8 workers, over several passes that reuse
// the done marks with a new stamp.
TEST(OrderedGroups, EachGroupOnceAfterItsPredecessors) {
    group_table t;
    layered(t, 40, 64);
    for (int workers : {1, 2, 3, 8}) {
        ServiceThreadVector pool(workers, nullptr, nullptr);
        for (std::uint32_t pass = 1; pass <= 3; ++pass) {
            SCOPED_TRACE(std::to_string(workers) + " workers, pass " + std::to_string(pass));
            ordered_groups o;
            t.prepare(o, pass + 3 * std::uint32_t(workers));
            pass_arg a{&t, &o};
            pool.run(pass_job, &a, ServiceThreadVector::min_pass_size, "groups");
            for (int g = 0; g < t.groups(); ++g) {
                ASSERT_EQ(t.runs[std::size_t(g)], 1) << "group " << g;
                for (int e = t.deps_start[std::size_t(g)]; e < t.deps_start[std::size_t(g) + 1]; ++e)
                    ASSERT_GT(t.started[std::size_t(g)], t.ended[std::size_t(t.deps[std::size_t(e)])])
                        << "group " << g << " started before its predecessor " << t.deps[std::size_t(e)] << " ended";
            }
        }
    }
}

// One slow group that the next seven groups wait for: the workers that
// claim those seven set them aside and run the independent groups after
// them, so that nearly all of those are done before the slow group ends.
// (Workers that waited for the group they claimed would all stand still.)
TEST(OrderedGroups, ASlowGroupHoldsBackOnlyTheGroupsThatNeedIt) {
    group_table t;
    t.add({});
    for (int g = 1; g <= 7; ++g) t.add({0});
    for (int g = 8; g < 400; ++g) t.add({});
    ServiceThreadVector pool(8, nullptr, nullptr);
    ordered_groups o;
    t.prepare(o, 1);
    pass_arg a{&t, &o, 0};
    pool.run(pass_job, &a, ServiceThreadVector::min_pass_size, "groups");
    int before = 0;
    for (int g = 8; g < t.groups(); ++g) {
        ASSERT_EQ(t.runs[std::size_t(g)], 1) << "group " << g;
        if (t.ended[std::size_t(g)] < t.ended[0]) ++before;
    }
    for (int g = 1; g <= 7; ++g) EXPECT_GT(t.started[std::size_t(g)], t.ended[0]) << "group " << g;
    EXPECT_GE(before, 300) << "of 392 independent groups, done before the slow group";
}

// A group that fails stops the pass: the groups that need it never run, and
// the pass returns instead of waiting for them.
TEST(OrderedGroups, AFailingGroupEndsThePass) {
    for (int workers : {1, 3, 8}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        group_table t;
        layered(t, 20, 32);
        ServiceThreadVector pool(workers, nullptr, nullptr);
        ordered_groups o;
        t.prepare(o, 1);
        pass_arg a{&t, &o, -1, 40};
        pool.run(pass_job, &a, ServiceThreadVector::min_pass_size, "groups");
        EXPECT_EQ(t.runs[40], 1);
        for (int g = 0; g < t.groups(); ++g)
            for (int d = t.deps_start[std::size_t(g)]; d < t.deps_start[std::size_t(g) + 1]; ++d)
                if (t.deps[std::size_t(d)] == 40) {
                    EXPECT_EQ(t.runs[std::size_t(g)], 0) << "group " << g;
                }
    }
}
