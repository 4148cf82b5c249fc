// The worker pool for data-parallel loops.  A ServiceThreadVector owns 1 to 8
// ServiceThread workers that wait for jobs; run() splits 1..n into one
// contiguous chunk per worker number, runs the same job on every chunk, waits
// for all of them and then throws the error of the highest-numbered worker
// that failed (every throw is a failure: an error record thrown with code 0
// comes back with code 1).  The calling thread runs the chunk of worker 1 itself; the
// threads of workers 2..count take the others.  Each chunk runs inside a
// recovery point, so a memory or floating-point fault inside a job becomes
// that worker's recorded error and the pool stays usable.
//
// A pass hands over through one word per worker: the caller offers the
// worker its chunk there, the worker spins on it for a short while (some tens
// of microseconds) and only then sleeps on it, so that the passes of an
// iteration that come in quick succession pay no sleep and wake-up; the
// caller waits for the count of chunks still running the same way.  On a
// long pass (min_pass_size indices or more) the caller, done with its own
// chunk, takes back the chunks of workers that have not claimed theirs yet
// (a busy machine may leave a woken thread waiting for a processor for
// milliseconds): the chunks and worker numbers stay the same, only the
// thread that runs them changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/bthread.h"
#include "base/runtime/mutex.h"
#include "base/runtime/rtexception.h"

// A job: processes indices lo..hi (nothing when lo > hi) of what arg describes,
// writing only its own part of shared results or the slot of its worker number.
using service_job = void (*)(void* arg, int lo, int hi, int worker);

class ServiceThreadVector;

// One round of a spin: tells the processor that this is a wait loop.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// One worker of the pool.
class ServiceThread : public BThread {
public:
    // A waiting worker of the given pool.
    ServiceThread(FILE* log, FILE* msg, ServiceThreadVector* pool);
    ~ServiceThread() override;

protected:
    // The worker loop: waits for a pass, runs its job, records its error.
    void xrun() override;

private:
    friend class ServiceThreadVector;
    service_job job_ = nullptr;  // null ends the worker
    void* arg_ = nullptr;
    int lo_ = 0, hi_ = 0;
    int worker_ = 0;
    ServiceThreadVector* pool_;
    rt_exception error_;  // code 0 when the last job succeeded; a job's throw never leaves 0 here
    const char* label_ = nullptr;
    FILE* own_log_ = nullptr;  // the worker's log file of a named pool
    // The pass number while this worker's chunk is on offer, 0 once the
    // worker (or the caller, taking it back) has claimed it; on a line of
    // its own, since the worker spins on it.
    alignas(64) std::atomic<std::uint32_t> ticket_{0};
    std::atomic<int> sleeping_{0};  // 1 while the worker sleeps on ticket_
};

// The pool.
class ServiceThreadVector {
public:
    // The largest pool: completions are counted by a semaphore of 8 units.
    static constexpr int max_workers = 8;

    // Passes below this many indices are not worth a hand-over: the pooled
    // kernels run them serially on the calling thread.
    static constexpr int min_pass_size = 16384;

    // Creates and starts count workers (0..8; more raises TRAP).  With a name,
    // worker i logs to "<name>_thread<i>.dbg" (the given log when that cannot
    // be created).
    ServiceThreadVector(int count, FILE* log, FILE* msg, const char* name = nullptr);
    // Ends every worker, waits for it and deletes it.
    ~ServiceThreadVector();
    ServiceThreadVector(const ServiceThreadVector&) = delete;
    ServiceThreadVector& operator=(const ServiceThreadVector&) = delete;

    // One pass of job over 1..n; throws the recorded error after all workers
    // have finished.  Called by one thread at a time, which runs worker 1's
    // chunk itself.  A null job ends the workers; the pool then runs nothing.
    void run(service_job job, void* arg, int n, const char* label);
    // The workers' allocated bytes / 1024.
    std::uint32_t memory_total() const;
    // The workers' allocated bytes as a signed sum: a worker's count drops
    // below its start when it frees what another thread allocated.
    std::int64_t memory_bytes() const;

    // Workers in the pool.
    int count() const { return count_; }
    // Worker i, 1..count (worker 1's thread idles: the caller runs its chunks).
    ServiceThread* worker(int i) const { return workers_[size_t(i)].get(); }
    // The error of the last pass (code 0 when none).
    const rt_exception& error() const { return error_; }

private:
    friend class ServiceThread;
    int count_;
    std::vector<std::unique_ptr<ServiceThread>> workers_;  // 1-based; [0] unused
    std::string name_;
    rt_exception error_;
    rt_exception caller_error_;  // the error of the chunk the caller ran
    // Chunks of the current pass still running on worker threads.
    alignas(64) std::atomic<int> pending_{0};
    std::atomic<int> caller_sleeping_{0};  // 1 while the caller sleeps on pending_

    std::uint32_t pass_ = 0;  // the number of the current pass (never 0)

    // Offers worker w its chunk of the current pass.
    void hand_over(ServiceThread* w);
    // Claims worker w's chunk back for the caller; false when w has claimed it.
    bool take_back(ServiceThread* w);
    // Called by a worker thread when its chunk is done.
    void chunk_done();
    // Waits until no chunk is running.
    void wait_for_chunks();
};
