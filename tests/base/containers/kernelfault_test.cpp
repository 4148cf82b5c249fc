// A fault inside a pooled kernel built as the numeric code is (without
// unwinding from arbitrary instructions): the kernel's frame has no cleanups,
// so the fault still reaches the pool as an exception and the callers'
// cleanups run.
#include <gtest/gtest.h>

#include <vector>

#include "base/runtime/mutex.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"

namespace {

struct kernel_arg {
    double* data;  // null for worker 2: its loads fault
    double sum[ServiceThreadVector::max_workers + 1];
};

// A plain loop with no destructor in its frame, as the vector and sparse kernels are.
[[gnu::noinline]] __attribute__((no_sanitize("address", "undefined"))) double kernel_sum(const double* x, int lo, int hi) {
    double s = 0;
    for (int i = lo; i <= hi; ++i) s += x[i];
    return s;
}

void kernel_job(void* p, int lo, int hi, int worker) {
    auto* a = static_cast<kernel_arg*>(p);
    const double* x = worker == 2 ? nullptr : a->data;
    if (lo <= hi) a->sum[worker] = kernel_sum(x, lo, hi);
}

// Runs a pass while holding a lock, as a caller with cleanups would.
void pass_under_lock(ServiceThreadVector& pool, Mutex& lock, kernel_arg& a, int n) {
    MutexLocker hold(&lock, "test::pass_under_lock");
    pool.run(kernel_job, &a, n, "kernel");
}

}  // namespace

TEST(KernelFault, FaultInPlainKernelReachesThePool) {
    ServiceThreadVector pool(3, stdout, stdout);
    std::vector<double> data(31, 1.0);
    kernel_arg a{data.data(), {}};
    Mutex lock;
    for (int round = 0; round < 2; ++round) {
        try {
            pass_under_lock(pool, lock, a, 30);
            FAIL() << "the pass did not throw";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, 1);
            EXPECT_EQ(e.message, "Memory Protection Fault");
        }
        ASSERT_TRUE(lock.tryLock("test"));  // the caller's lock holder was unwound
        lock.unlock();
    }
    // The pool still works: worker 1 (the caller) and worker 3 summed their chunks.
    a.sum[1] = a.sum[3] = 0;
    EXPECT_THROW(pool.run(kernel_job, &a, 30, "kernel"), rt_exception);
    EXPECT_EQ(a.sum[1], 11.0);
    EXPECT_EQ(a.sum[3], 8.0);  // chunks 1..11, 12..22, 23..30
}
