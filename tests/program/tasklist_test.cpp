// The GUI task list under several posting threads: first-in first-out per
// poster, growth of the array, the wake-up only on the first push, posters
// released after their task ran, a throwing handler that still releases its
// poster and leaves the later tasks queued, and an unknown code.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "program/tasklist.h"
#include "status/dialog.h"

TEST(TaskList, GrowsAndRunsInPushOrder) {
    TaskList tl;
    std::vector<std::uintptr_t> seen;
    tl.set_handler(20, [&](TaskEntry& e) { seen.push_back(e.arg1); });
    for (std::uintptr_t k = 1; k <= 150; ++k) tl.push(20, nullptr, k);
    EXPECT_EQ(tl.capacity(), 225);
    EXPECT_EQ(tl.wakeups(), 1);
    tl.task_loop();
    ASSERT_EQ(seen.size(), 150u);
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], k + 1);
    EXPECT_EQ(tl.count(), 0);
}

TEST(TaskList, SeveralPostersWaitForTheirTasks) {
    TaskList tl;
    std::vector<std::pair<int, std::uintptr_t>> seen;  // (poster, sequence)
    std::uintptr_t big = std::uintptr_t(1) << (sizeof(void*) * 8 - 2);  // a pointer-sized argument keeps its bits
    bool big_ok = true;
    tl.set_handler(21, [&](TaskEntry& e) {
        seen.emplace_back(int(e.arg2), e.arg1);
        if (e.arg3 != big) big_ok = false;
    });
    std::atomic<int> done{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p)
        posters.emplace_back([&, p] {
            for (std::uintptr_t k = 1; k <= 50; ++k) {
                Semaphore s(1);
                tl.push(21, nullptr, k, std::uintptr_t(p), big, 0, &s);
                s.acquire();  // released only after the task has run
            }
            ++done;
        });
    while (done.load() < 4) {
        tl.task_loop();
        tl.wait_for_tasks(5);
    }
    for (auto& t : posters) t.join();
    tl.task_loop();
    ASSERT_EQ(seen.size(), 200u);
    EXPECT_TRUE(big_ok);
    std::uintptr_t last[4] = {0, 0, 0, 0};
    for (auto& [p, k] : seen) {
        EXPECT_EQ(k, last[p] + 1);  // each poster's tasks in its order
        last[p] = k;
    }
}

TEST(TaskList, ThrowingHandlerReleasesItsPoster) {
    TaskList tl;
    int ran = 0;
    tl.set_handler(22, [&](TaskEntry&) { throw std::runtime_error("broken handler"); });
    tl.set_handler(23, [&](TaskEntry&) { ++ran; });
    no_dialogs.store(true);
    std::atomic<bool> released{false};
    std::thread poster([&] {
        Semaphore s(1);
        tl.push(22, nullptr, 0, 0, 0, 0, &s);
        tl.push(23, nullptr);
        s.acquire();
        released = true;
    });
    while (tl.count() < 2) std::this_thread::yield();
    tl.task_loop();  // the throw ends this pass
    poster.join();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(tl.count(), 1);
    tl.task_loop();  // the next pass runs what was left
    EXPECT_EQ(ran, 1);
    // A code without a handler is "Illegal Task" and still releases its poster.
    std::atomic<bool> other_done{false};
    std::thread other([&] {
        Semaphore s(1);
        tl.push(15, nullptr, 0, 0, 0, 0, &s);
        s.acquire();
        other_done = true;
    });
    EXPECT_TRUE(tl.wait_until([&] { return other_done.load(); }, 10000));
    other.join();
    // A bounded wait that never sees its condition gives up.
    EXPECT_FALSE(tl.wait_until([] { return false; }, 20));
    no_dialogs.store(false);
}
