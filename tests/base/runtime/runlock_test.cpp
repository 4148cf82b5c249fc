// The run lock: exactly one of several takers started at once holds it, a
// lock of a live process refuses, one of a dead process is taken over, and a
// lock that cannot be made says why.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/runlock.h"

namespace fs = std::filesystem;

namespace {

// A fresh temporary folder for one test.
fs::path scratch(const char* tag) {
    fs::path p = fs::temp_directory_path() / (std::string("qv_runlock_") + tag + "_" + std::to_string(getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

std::string read_file(const fs::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The id of a process that has ended.
long dead_process() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return long(child);
}

}  // namespace

// Six takers released at once, over many rounds, with and without a stale
// lock in the way: every round exactly one holds the lock, and every other
// one is told this process holds it (the lock never reads as empty).
TEST(RunLock, ExactlyOneOfSimultaneousTakersHoldsIt) {
    const fs::path dir = scratch("race");
    const std::string lock = (dir / "heat.pde.lock").string();
    const long dead = dead_process();
    struct Case { const char* what; bool stale; };
    const Case cases[] = {{"no lock before", false}, {"a dead run's lock before", true}};
    constexpr int takers = 6;
    constexpr int rounds = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int faults = 0;
        for (int round = 0; round < rounds && faults == 0; ++round) {
            if (c.stale) write_file(lock, std::to_string(dead) + "\n");
            std::vector<std::unique_ptr<run_lock>> locks;
            for (int k = 0; k < takers; ++k) locks.push_back(std::make_unique<run_lock>());
            std::vector<run_lock::result> results(takers, run_lock::not_made);
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int k = 0; k < takers; ++k)
                threads.emplace_back([&, k] {
                    ready.fetch_add(1);
                    while (ready.load() < takers) {
                    }
                    results[k] = locks[k]->take(lock);
                });
            for (auto& t : threads) t.join();
            int holders = 0;
            for (int k = 0; k < takers; ++k) {
                if (results[k] == run_lock::taken) {
                    ++holders;
                } else if (results[k] != run_lock::held_elsewhere || locks[k]->owner() != long(getpid())) {
                    ++faults;
                }
            }
            if (holders != 1) ++faults;
            EXPECT_EQ(holders, 1) << "round " << round;
            EXPECT_EQ(read_file(lock), std::to_string(getpid()) + "\n") << "round " << round;
            locks.clear();  // the holder's destructor removes the lock
            EXPECT_FALSE(fs::exists(lock)) << "round " << round;
        }
        EXPECT_EQ(faults, 0);
    }
    // No temporary of the takers is left behind.
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

// What a single taker finds: a live owner refuses and leaves the lock alone;
// a dead one's lock is taken over; a released lock can be taken again; a
// name the file system refuses is not made, with the reason.
TEST(RunLock, SingleTaker) {
    const fs::path dir = scratch("single");
    const std::string lock = (dir / "plate.pde.lock").string();
    const long live = long(getppid());
    {
        write_file(lock, std::to_string(live) + "\n");
        run_lock l;
        EXPECT_EQ(l.take(lock), run_lock::held_elsewhere);
        EXPECT_EQ(l.owner(), live);
        EXPECT_FALSE(l.held());
        l.release();
        EXPECT_EQ(read_file(lock), std::to_string(live) + "\n");
    }
    {
        write_file(lock, std::to_string(dead_process()) + "\n");
        run_lock l;
        EXPECT_EQ(l.take(lock), run_lock::taken);
        EXPECT_TRUE(l.held());
        EXPECT_EQ(read_file(lock), std::to_string(getpid()) + "\n");
        EXPECT_EQ(l.take(lock), run_lock::taken);  // already held
        l.release();
        EXPECT_FALSE(fs::exists(lock));
        EXPECT_EQ(l.take(lock), run_lock::taken);
    }
    EXPECT_FALSE(fs::exists(lock));
    {
        const std::string too_long = (dir / (std::string(250, 'n') + ".pde.lock")).string();
        run_lock l;
        EXPECT_EQ(l.take(too_long), run_lock::not_made);
        EXPECT_FALSE(l.held());
        EXPECT_EQ(l.problem(), "File name too long");
    }
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}
