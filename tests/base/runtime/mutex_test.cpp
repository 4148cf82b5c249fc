// Mutex holder bookkeeping and re-entry, the semaphore's cap.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/runtime/mutex.h"
#include "base/stream_text.h"

namespace {
// Whether another thread could take the lock right now.
bool free_for_others(Mutex& m) {
    bool got = false;
    std::thread t([&] {
        got = m.tryLock("other");
        if (got) m.unlock();
    });
    t.join();
    return got;
}

std::string report_of(Mutex& m) {
    FILE* f = std::tmpfile();
    m.report(f);
    std::string text = stream_text(f);
    std::fclose(f);
    return text;
}
}  // namespace

TEST(Mutex, ReentryAndHolder) {
    Mutex m;
    EXPECT_EQ(m.holder_name(), nullptr);
    EXPECT_EQ(m.holder_index(), -1);
    EXPECT_EQ(m.lock("a"), 1);
    EXPECT_EQ(m.lock("b"), 1);  // re-entry does not wait
    EXPECT_STREQ(m.holder_name(), "b");
    EXPECT_EQ(m.nesting(), 1);
    EXPECT_EQ(m.holder_index(), 0);
    EXPECT_FALSE(free_for_others(m));
    m.unlock();
    EXPECT_EQ(m.holder_name(), nullptr);  // cleared although the outer level is held
    EXPECT_EQ(m.nesting(), 0);
    EXPECT_FALSE(free_for_others(m));
    m.unlock();
    EXPECT_TRUE(free_for_others(m));
}

TEST(Mutex, TryLockAndReport) {
    Mutex m;
    char free_text[64];
    std::snprintf(free_text, sizeof free_text, "TryLock %p is Free\n", static_cast<void*>(&m));
    EXPECT_EQ(report_of(m), free_text);
    EXPECT_TRUE(free_for_others(m));  // the report left it free

    Semaphore ready(1), finish(1);
    bool held = false;
    std::thread holder_thread([&] {
        held = m.tryLock("worker");
        ready.release();
        finish.acquire();  // keep holding until the main thread is done
        if (held) m.unlock();
    });
    ready.acquire();
    ASSERT_TRUE(held);
    EXPECT_EQ(m.holder_index(), -1);  // tryLock records the name only
    EXPECT_FALSE(m.tryLock("main"));
    EXPECT_STREQ(m.holder_name(), "worker");
    char held_text[64];
    std::snprintf(held_text, sizeof held_text, "TryLock %p is Held by worker\n", static_cast<void*>(&m));
    EXPECT_EQ(report_of(m), held_text);
    finish.release();
    holder_thread.join();
}

TEST(MutexLocker, NullAndScoped) {
    { MutexLocker none(nullptr, "x"); }
    Mutex m;
    try {
        MutexLocker hold(&m, "scope");
        EXPECT_STREQ(m.holder_name(), "scope");
        throw 1;
    } catch (int) {
    }
    EXPECT_TRUE(free_for_others(m));
}

TEST(Semaphore, StartsTakenAndCapsReleases) {
    Semaphore one_release;  // 8 units by default
    EXPECT_EQ(one_release.units(), 8);
    EXPECT_FALSE(one_release.try_acquire());
    one_release.release();
    EXPECT_TRUE(one_release.try_acquire());
    EXPECT_FALSE(one_release.try_acquire());

    Semaphore s(8);
    for (int i = 0; i < 9; ++i) s.release();
    int through = 0;
    while (s.try_acquire()) ++through;
    EXPECT_EQ(through, 8);
}

// The waiter is in acquire well before the release (the releasing thread
// first sleeps past the spin and yield rounds): acquire must block until
// the release, so it returns after the answer was set and the delay passed.
TEST(Semaphore, HandOffWakesWaiter) {
    using clock = std::chrono::steady_clock;
    constexpr auto delay = std::chrono::milliseconds(50);
    Semaphore done(1);
    std::atomic<int> answer{0};
    const auto start = clock::now();
    std::thread t([&] {
        std::this_thread::sleep_for(delay);
        answer.store(42);
        done.release();
    });
    done.acquire();
    const auto waited = clock::now() - start;
    EXPECT_EQ(answer.load(), 42);  // 0 when acquire returned without the release
    EXPECT_GE(waited, delay);
    EXPECT_FALSE(done.try_acquire());  // the one unit was taken by the waiter
    t.join();
}

// Many hand-offs back and forth, some after the waiter has gone to sleep:
// a lost wake-up would hang here.
TEST(Semaphore, PingPongLosesNoWakeUp) {
    Semaphore ping(1), pong(1);
    constexpr int rounds = 5000;
    int seen = 0;
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            ping.acquire();
            ++seen;
            if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pong.release();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        if (i % 500 == 250) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ping.release();
        pong.acquire();
    }
    other.join();
    EXPECT_EQ(seen, rounds);
}

// A waiter may destroy a semaphore as soon as it has acquired it (the GUI
// task posters do): the releasing thread must be done with it by then.  The
// sanitizer builds catch a release that still touches the freed object.
TEST(Semaphore, WaiterMayDestroyItRightAfterAcquire) {
    std::atomic<Semaphore*> slot{nullptr};
    std::atomic<bool> stop{false};
    std::thread releaser([&] {
        while (!stop.load()) {
            Semaphore* s = slot.exchange(nullptr);
            if (s) s->release();
            else std::this_thread::yield();
        }
    });
    for (int k = 0; k < 20000; ++k) {
        auto* s = new Semaphore(1);
        slot.store(s);
        s->acquire();
        delete s;
    }
    stop = true;
    releaser.join();
    SUCCEED();
}
