// The worker pool: chunking, error hand-over, faults inside jobs.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/containers/bitvector.h"
#include "base/runtime/mutex.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/servicethread.h"

namespace {

struct chunk_log {
    int lo[ServiceThreadVector::max_workers + 1] = {};
    int hi[ServiceThreadVector::max_workers + 1] = {};
    int calls[ServiceThreadVector::max_workers + 1] = {};
};

void record_chunk(void* arg, int lo, int hi, int worker) {
    auto* log = static_cast<chunk_log*>(arg);
    log->lo[worker] = lo;
    log->hi[worker] = hi;
    ++log->calls[worker];
}

}  // namespace

TEST(ServiceThreadVector, ChunkTable) {
    struct Case { int n, workers; std::vector<std::pair<int, int>> chunks; };
    const Case cases[] = {
        {0, 4, {{1, 0}, {1, 0}, {1, 0}, {1, 0}}},
        {10, 4, {{1, 3}, {4, 6}, {7, 9}, {10, 10}}},
        {4, 4, {{1, 2}, {3, 4}, {5, 4}, {5, 4}}},
        {100, 1, {{1, 100}}},
        {3, 8, {{1, 1}, {2, 2}, {3, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3}}},
        {17, 8, {{1, 3}, {4, 6}, {7, 9}, {10, 12}, {13, 15}, {16, 17}, {18, 17}, {18, 17}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " workers=" + std::to_string(c.workers));
        ServiceThreadVector pool(c.workers, stdout, stdout);
        chunk_log log;
        pool.run(record_chunk, &log, c.n, "chunks");
        for (int i = 1; i <= c.workers; ++i) {
            EXPECT_EQ(log.calls[i], 1) << "worker " << i;
            EXPECT_EQ(log.lo[i], c.chunks[size_t(i - 1)].first) << "worker " << i;
            EXPECT_EQ(log.hi[i], c.chunks[size_t(i - 1)].second) << "worker " << i;
        }
    }
}

namespace {
void mark_indices(void* arg, int lo, int hi, int) {
    auto* hits = static_cast<std::vector<int>*>(arg);
    for (int i = lo; i <= hi; ++i) ++(*hits)[size_t(i)];
}
}  // namespace

// Every index of 1..n is handed to exactly one worker, pass after pass.
TEST(ServiceThreadVector, ChunksCoverRangeOnce) {
    for (int workers = 1; workers <= ServiceThreadVector::max_workers; ++workers) {
        ServiceThreadVector pool(workers, stdout, stdout);
        for (int n = 0; n <= 40; ++n) {
            std::vector<int> hits(size_t(n) + 1, 0);
            pool.run(mark_indices, &hits, n, "cover");
            for (int i = 1; i <= n; ++i)
                ASSERT_EQ(hits[size_t(i)], 1) << "n=" << n << " workers=" << workers << " i=" << i;
        }
    }
}

// On long passes the caller may take back the chunks of workers that have
// not claimed theirs yet: still every index once, every worker number once.
TEST(ServiceThreadVector, LongPassesCoverRangeOnce) {
    const int n = 3 * ServiceThreadVector::min_pass_size + 5;
    for (int workers : {2, 5, 8}) {
        ServiceThreadVector pool(workers, stdout, stdout);
        for (int pass = 0; pass < 30; ++pass) {
            std::vector<int> hits(size_t(n) + 1, 0);
            pool.run(mark_indices, &hits, n, "cover");
            for (int i = 1; i <= n; ++i) ASSERT_EQ(hits[size_t(i)], 1) << "workers=" << workers << " i=" << i;
            chunk_log log;
            pool.run(record_chunk, &log, n, "chunks");
            for (int w = 1; w <= workers; ++w) ASSERT_EQ(log.calls[w], 1) << "worker " << w;
        }
    }
}

TEST(ServiceThreadVector, SizeLimits) {
    EXPECT_THROW(ServiceThreadVector(9, stdout, stdout), rt_exception);
    EXPECT_THROW(ServiceThreadVector(-1, stdout, stdout), rt_exception);
    ServiceThreadVector empty(0, stdout, stdout);
    chunk_log log;
    empty.run(record_chunk, &log, 10, "none");  // no workers: nothing runs
    EXPECT_EQ(log.calls[1], 0);
    EXPECT_EQ(empty.memory_total(), 0u);
}

namespace {

// What a failing job throws, chosen per worker.
struct failure_plan {
    int kind[ServiceThreadVector::max_workers + 1] = {};  // 0 ok, 1 TRAP, 2 std, 3 int, 4 C string, 5-6 code 0
};

// An error record whose code is 0 (an empty record, or one emptied by hand).
rt_exception zero_code_error(bool with_message) {
    if (!with_message) return rt_exception();
    rt_exception e("zero code", rt_program);
    e.code = rt_none;
    return e;
}

void failing_job(void* arg, int, int, int worker) {
    QV_TRACE("test::failing_job");
    switch (static_cast<failure_plan*>(arg)->kind[worker]) {
        case 1: TRAP("worker " + std::to_string(worker) + " failed");
        case 2: throw std::runtime_error("foreign");
        case 3: throw 42;
        case 4: throw "text";
        case 5: throw zero_code_error(false);
        case 6: throw zero_code_error(true);
        default: break;
    }
}

}  // namespace

TEST(ServiceThreadVector, ErrorOfHighestFailingWorkerIsThrown) {
    ServiceThreadVector pool(4, stdout, stdout);
    failure_plan plan;
    plan.kind[1] = 1;
    plan.kind[3] = 1;
    try {
        pool.run(failing_job, &plan, 100, "fail");
        FAIL() << "the pass did not throw";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.message, "worker 3 failed");
        EXPECT_NE(e.traceback.find("-----Called from test::failing_job\n"
                                   "-----Called from ServiceThread::xrun\n"),
                  std::string::npos)
            << e.traceback;
    }
    // The records were emptied: a clean pass throws nothing.
    failure_plan ok;
    EXPECT_NO_THROW(pool.run(failing_job, &ok, 100, "fail"));
    EXPECT_EQ(pool.error().code, 0);
}

TEST(ServiceThreadVector, ForeignExceptionsAreRecorded) {
    ServiceThreadVector pool(3, stdout, stdout);
    for (int kind : {2, 3, 4}) {
        SCOPED_TRACE(kind);
        failure_plan plan;
        plan.kind[2] = kind;
        try {
            pool.run(failing_job, &plan, 9, "anon");
            FAIL() << "the pass did not throw";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, 1);
            EXPECT_EQ(e.message, "ServiceThread (anon2) Caught Anonymous Exception");
            EXPECT_NE(e.traceback.find("-----Called from ServiceThread::xrun"), std::string::npos);
        }
    }
}

// A thrown error is a failure whatever its code: one thrown with code 0 is
// neither taken for a success nor passed on with code 0.
TEST(ServiceThreadVector, ErrorWithCodeZeroIsAFailure) {
    struct Case { int kind; const char* message; };
    const Case cases[] = {{5, ""}, {6, "zero code"}};
    ServiceThreadVector pool(3, stdout, stdout);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        failure_plan plan;
        plan.kind[2] = c.kind;
        try {
            pool.run(failing_job, &plan, 9, "zero");
            FAIL() << "the pass did not throw";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, rt_program);
            EXPECT_EQ(e.message, c.message);
        }
        EXPECT_EQ(pool.error().code, rt_program);
        failure_plan ok;
        EXPECT_NO_THROW(pool.run(failing_job, &ok, 9, "zero"));
    }
}

namespace {

struct fault_job_arg {
    Mutex lock;
    int fault_worker = 2;
    // 1 null read, 2 integer division by zero, 3 illegal instruction in a
    // callee, 4 a bit count over an unreadable bit vector; the faults that
    // cannot be unwound: 5 a null text to strlen, 6 a null read in a noexcept
    // callee, 7 an illegal instruction in the frame that holds the lock, 8 a
    // null read in a noexcept callee with a cleanup
    int kind = 0;
    volatile int sink = 0;
    const void* unreadable = nullptr;  // a page that may not be read
};

// A page mapped without access, for reads that must fault.
const void* unreadable_page() {
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page;
}

// A null read in an out-of-line noexcept frame.
__attribute__((noinline, no_sanitize("undefined"))) int read_in_noexcept(const int* p) noexcept { return *p + 1; }

// A null read in a noexcept frame with a cleanup of its own (so the frame has
// an exception table, and unwinding it would call std::terminate).
__attribute__((noinline, no_sanitize("undefined"))) int read_in_noexcept_with_cleanup(const int* p) noexcept {
    QV_TRACE("test::noexcept_with_cleanup");
    std::string keep(40, 'k');
    return *p + int(keep.size());
}

// An illegal instruction in a frame of its own: the compiler does not count
// it as throwing, so only the cleanups of its callers run.
__attribute__((noinline)) void illegal_instruction(volatile int& sink) {
    if (sink == 0) __builtin_trap();
    sink = 1;
}

// The faults are deliberate: the undefined-behaviour checks stay out of them.
__attribute__((no_sanitize("undefined"))) void fault_job(void* p, int, int, int worker) {
    QV_TRACE("test::fault_job");
    auto* a = static_cast<fault_job_arg*>(p);
    if (worker != a->fault_worker) return;
    MutexLocker hold(&a->lock, "test::fault_job");
    if (a->kind == 1) {
        int* volatile null_pointer = nullptr;
        a->sink = *null_pointer;
    } else if (a->kind == 2) {
        volatile int num = 7, den = 0;
        a->sink = num / den;
    } else if (a->kind == 3) {
        illegal_instruction(a->sink);
    } else if (a->kind == 4) {
        a->sink = static_cast<const bitvector*>(a->unreadable)->count_set();
    } else if (a->kind == 5) {
        const char* volatile text = nullptr;
        a->sink = int(std::strlen(text));
    } else if (a->kind == 6) {
        const int* volatile target = nullptr;
        a->sink = read_in_noexcept(target);
    } else if (a->kind == 7) {
        if (a->sink == 0) __builtin_trap();
    } else if (a->kind == 8) {
        const int* volatile target = nullptr;
        a->sink = read_in_noexcept_with_cleanup(target);
    }
}

void trace_top(void* p, int, int, int worker) {
    auto* tops = static_cast<std::vector<std::string>*>(p);
    (*tops)[size_t(worker)] = current_context()->stack->trace_line(1);
}

}  // namespace

TEST(ServiceThreadVector, FaultInJobBecomesException) {
    struct Case { int kind; const char* message; };
    const Case cases[] = {
        {1, "Memory Protection Fault"},
        {2, "Floating-Point Error"},
        {1, "Memory Protection Fault"},  // a second fault of a kind is caught too
        {2, "Floating-Point Error"},
        {3, "Unknown Signal"},
        {4, "Memory Protection Fault"},  // a library routine over memory its caller gave
    };
    ServiceThreadVector pool(3, stdout, stdout);
    fault_job_arg arg;
    arg.unreadable = unreadable_page();
    const std::string caller_top = current_context()->stack->trace_line(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        arg.kind = c.kind;
        try {
            pool.run(fault_job, &arg, 30, "fault");
            FAIL() << "the pass did not throw";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, 1);
            EXPECT_EQ(e.message, c.message);
            EXPECT_NE(e.traceback.find("-----Called from test::fault_job\n"
                                       "-----Called from ServiceThread::xrun\n"),
                      std::string::npos)
                << e.traceback;
        }
        // The job's lock was released by unwinding.
        ASSERT_TRUE(arg.lock.tryLock("test"));
        arg.lock.unlock();
        // The workers are usable and their stacks are back at the loop; the
        // caller, which ran worker 1's chunk, is back where it was.
        std::vector<std::string> tops(4);
        pool.run(trace_top, &tops, 3, "after");
        EXPECT_EQ(tops[1], caller_top);
        for (int i = 2; i <= 3; ++i) EXPECT_EQ(tops[size_t(i)], "<-ServiceThread::xrun ");
    }
}

// Worker 1's chunk runs on the calling thread, under a recovery point of its own.
TEST(ServiceThreadVector, FaultInCallersChunkBecomesException) {
    ServiceThreadVector pool(3, stdout, stdout);
    fault_job_arg arg;
    arg.fault_worker = 1;
    for (int kind : {1, 2}) {
        arg.kind = kind;
        try {
            pool.run(fault_job, &arg, 30, "fault");
            FAIL() << "the pass did not throw";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.message, kind == 1 ? "Memory Protection Fault" : "Floating-Point Error");
            EXPECT_NE(e.traceback.find("-----Called from test::fault_job\n"), std::string::npos) << e.traceback;
        }
        ASSERT_TRUE(arg.lock.tryLock("test"));
        arg.lock.unlock();
        EXPECT_EQ(current_context()->recovery_armed, 0);
    }
}

// A fault that cannot be unwound soundly (in a C library routine, inside a
// noexcept frame, an illegal instruction where the compiler placed no
// cleanup) would leave the job's lock held: the program ends with the fault's
// signal and its traceback instead, as a fault outside any recovery point does.
TEST(ServiceThreadVectorDeathTest, FaultThatCannotUnwindEndsTheProgram) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer does not fork death tests reliably";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case { int kind; int sig; const char* what; };
    const Case cases[] = {
        {5, SIGSEGV, "strlen of a null text"},
        {6, SIGSEGV, "null read in a noexcept frame"},
        {7, SIGILL, "illegal instruction in the frame that holds the lock"},
        {8, SIGSEGV, "null read in a noexcept frame with a cleanup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                ServiceThreadVector pool(3, stdout, stdout);
                fault_job_arg arg;
                arg.kind = c.kind;
                try {
                    pool.run(fault_job, &arg, 30, "fault");
                } catch (const rt_exception&) {
                }
                // Only reached when the fault was taken for an exception.
                std::fprintf(stderr, "lock %s\n", arg.lock.tryLock("test") ? "free" : "held");
                std::exit(0);
            },
            testing::KilledBySignal(c.sig),
            "FATAL SIGNAL [0-9]+ .*\n(.*\n)*-----Called from test::fault_job\n(.*\n)*"
            "(The fault lies where it cannot be unwound|A lock was left held after the fault): the run ends here.\n");
    }
}

TEST(ServiceThreadVector, NullJobEndsWorkers) {
    ServiceThreadVector pool(2, stdout, stdout);
    pool.run(nullptr, nullptr, 0, "NoName");
    chunk_log log;
    pool.run(record_chunk, &log, 10, "after end");  // returns at once, runs nothing
    EXPECT_EQ(log.calls[1] + log.calls[2], 0);
}

namespace {
void count_memory(void*, int, int, int worker) { count_allocated(2048 * worker); }
void count_memory_back(void*, int, int, int worker) { count_allocated(4096 * worker); }
}  // namespace

namespace {
void free_memory(void*, int, int, int worker) { count_allocated(-4096 * worker); }
}  // namespace

// Workers that free more than they allocated (blocks another thread made)
// give a signed sum below their start, not a wrapped one.
TEST(ServiceThreadVector, SignedMemoryOfWorkers) {
    ServiceThreadVector pool(3, stdout, stdout);
    EXPECT_EQ(pool.memory_bytes(), 3 * 1024);
    pool.run(free_memory, nullptr, 3, "memory");
    EXPECT_EQ(pool.memory_bytes(), 3 * 1024 - 4096 * (2 + 3));  // worker 1's chunk ran on the caller
    pool.run(count_memory_back, nullptr, 3, "memory");
    EXPECT_EQ(pool.memory_bytes(), 3 * 1024);
}

TEST(ServiceThreadVector, MemoryTotalsOfWorkers) {
    ServiceThreadVector pool(4, stdout, stdout);
    const std::uint64_t caller_before = current_context()->allocated_bytes.load();
    pool.run(count_memory, nullptr, 4, "memory");
    // Each fresh context starts at 1024 bytes; worker w added 2048 w, except
    // worker 1, whose chunk the calling thread ran and counted as its own.
    EXPECT_EQ(current_context()->allocated_bytes.load() - caller_before, 2048u);
    EXPECT_EQ(pool.memory_total(), (4u * 1024 + 2048u * (2 + 3 + 4)) >> 10);
    std::uint32_t figures[thread_registry::slots] = {};
    std::uint32_t all = thread_memory_totals(figures, thread_registry::slots - 1);
    EXPECT_GE(all, pool.memory_total() + 1);
    EXPECT_EQ(figures[pool.worker(1)->registry_index()], 1u);
    for (int i = 2; i <= 4; ++i) EXPECT_EQ(figures[pool.worker(i)->registry_index()], 1u + 2u * unsigned(i));
}

TEST(ServiceThreadVector, NamedPoolLogsPerWorker) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("qv_pool_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string name = (dir / "run").string();
    {
        ServiceThreadVector pool(2, stdout, stdout, name.c_str());
        failure_plan plan;
        plan.kind[2] = 1;
        EXPECT_THROW(pool.run(failing_job, &plan, 2, "named"), rt_exception);
    }
    EXPECT_TRUE(fs::exists(dir / "run_thread1.dbg"));
    std::ifstream in(dir / "run_thread2.dbg");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("RT_Exception worker 2 failed\n"), std::string::npos) << text.str();
    fs::remove_all(dir);
}
