// The worker pool for data-parallel loops.  A ServiceThreadVector owns 1 to 8
// ServiceThread workers that wait for jobs; run() splits 1..n into one
// contiguous chunk per worker, runs the same job on every chunk, waits for
// all of them and then throws the error of the highest-numbered worker that
// failed (every throw is a failure: an error record thrown with code 0 comes
// back with code 1).  Each worker arms a recovery point around every job, so a memory or
// floating-point fault inside a job becomes that worker's recorded error and
// the worker stays usable.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime/bthread.h"
#include "base/runtime/mutex.h"
#include "base/runtime/rtexception.h"

// A job: processes indices lo..hi (nothing when lo > hi) of what arg describes,
// writing only its own part of shared results or the slot of its worker number.
using service_job = void (*)(void* arg, int lo, int hi, int worker);

class ServiceThreadVector;

// One worker of the pool.
class ServiceThread : public BThread {
public:
    // A waiting worker that reports completions on `done`.
    ServiceThread(FILE* log, FILE* msg, Semaphore* done);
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
    Semaphore start_{8};
    Semaphore* done_;
    rt_exception error_;  // code 0 when the last job succeeded; a job's throw never leaves 0 here
    const char* label_ = nullptr;
    FILE* own_log_ = nullptr;  // the worker's log file of a named pool
};

// The pool.
class ServiceThreadVector {
public:
    // The largest pool: completions are counted by a semaphore of 8 units.
    static constexpr int max_workers = 8;

    // Creates and starts count workers (0..8; more raises TRAP).  With a name,
    // worker i logs to "<name>_thread<i>.dbg" (the given log when that cannot
    // be created).
    ServiceThreadVector(int count, FILE* log, FILE* msg, const char* name = nullptr);
    // Ends every worker, waits for it and deletes it.
    ~ServiceThreadVector();
    ServiceThreadVector(const ServiceThreadVector&) = delete;
    ServiceThreadVector& operator=(const ServiceThreadVector&) = delete;

    // One pass of job over 1..n; throws the recorded error after all workers
    // have finished.  Called by one thread at a time.  A null job ends the
    // workers; the pool then runs nothing.
    void run(service_job job, void* arg, int n, const char* label);
    // The workers' allocated bytes / 1024.
    std::uint32_t memory_total() const;

    // Workers in the pool.
    int count() const { return count_; }
    // Worker i, 1..count.
    ServiceThread* worker(int i) const { return workers_[size_t(i)].get(); }
    // The error of the last pass (code 0 when none).
    const rt_exception& error() const { return error_; }

private:
    int count_;
    std::vector<std::unique_ptr<ServiceThread>> workers_;  // 1-based; [0] unused
    Semaphore done_{8};
    std::string name_;
    rt_exception error_;
};
