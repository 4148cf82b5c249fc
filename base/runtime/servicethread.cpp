// The worker pool.
#include "base/runtime/servicethread.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/runtime/platform.h"

ServiceThread::ServiceThread(FILE* log, FILE* msg, ServiceThreadVector* pool) : BThread(log, msg), pool_(pool) {}

ServiceThread::~ServiceThread() {
    wait();
    if (own_log_) std::fclose(own_log_);
}

namespace {
const char* const xrun_name = "ServiceThread::xrun";

std::string anonymous_text(const char* label, int worker) {
    return "ServiceThread (" + std::string(label ? label : "") + std::to_string(worker) +
           ") Caught Anonymous Exception";
}

// How long a waiter spins before it sleeps: long enough that the passes of
// one solver iteration find their workers awake, short enough that an idle
// pool gives its processors back at once.
constexpr auto spin_time = std::chrono::microseconds(50);

// Waits until word differs from old: spins, then sleeps with sleeping set
// (the waker notifies only when it sees it set).
template <class T>
T wait_change(std::atomic<T>& word, T old, std::atomic<int>& sleeping) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 1;; ++i) {
        T v = word.load(std::memory_order_acquire);
        if (v != old) return v;
        spin_pause();
        if ((i & 31) == 0 && std::chrono::steady_clock::now() - t0 > spin_time) break;
    }
    for (;;) {
        sleeping.store(1, std::memory_order_seq_cst);
        T v = word.load(std::memory_order_seq_cst);
        if (v != old) {
            sleeping.store(0, std::memory_order_relaxed);
            return v;
        }
        word.wait(old, std::memory_order_seq_cst);
        sleeping.store(0, std::memory_order_relaxed);
        v = word.load(std::memory_order_acquire);
        if (v != old) return v;
    }
}

// Runs one chunk of a job on the calling thread under a recovery point and
// returns its error (code 0 when it succeeded).  The trace stack is cut back
// to its depth on entry, also when a fault skipped the guards' exits.
rt_exception run_chunk(service_job job, void* arg, int lo, int hi, int worker, const char* label, trace_stack* s) {
    const int depth = s ? s->capacity - s->top : 0;
    rt_exception error;
    try {
        platform::recovery_point armed;
        job(arg, lo, hi, worker);
    } catch (const rt_exception& e) {
        error = e;
        // An error record thrown with code 0 still reports a failure.
        if (error.code == rt_none) error.code = rt_program;
    } catch (...) {
        // Foreign exceptions, integers and C strings included: a job that
        // threw has failed and must not pass for a success.
        std::string tb = s ? s->traceback() : std::string();
        error = rt_exception(anonymous_text(label, worker).c_str(), tb.c_str(), rt_program);
    }
    if (s && s->capacity - s->top > depth) s->top = s->capacity - depth;
    return error;
}
}  // namespace

void ServiceThread::xrun() {
    QV_TRACE(xrun_name);
    trace_stack* s = context()->stack;
    for (;;) {
        std::uint32_t offer = wait_change(ticket_, 0u, sleeping_);
        // The caller may have taken the chunk meanwhile: then wait for the next offer.
        if (!ticket_.compare_exchange_strong(offer, 0u, std::memory_order_seq_cst)) continue;
        if (!job_) break;
        error_ = run_chunk(job_, arg_, lo_, hi_, worker_, label_, s);
        trace_unwind_to(s, xrun_name);
        pool_->chunk_done();
    }
    pool_->chunk_done();
}

void ServiceThreadVector::hand_over(ServiceThread* w) {
    w->ticket_.store(pass_, std::memory_order_seq_cst);
    if (w->sleeping_.load(std::memory_order_seq_cst)) w->ticket_.notify_one();
}

bool ServiceThreadVector::take_back(ServiceThread* w) {
    std::uint32_t offer = pass_;
    return w->ticket_.load(std::memory_order_relaxed) == pass_ &&
           w->ticket_.compare_exchange_strong(offer, 0u, std::memory_order_seq_cst);
}

void ServiceThreadVector::chunk_done() {
    if (pending_.fetch_sub(1, std::memory_order_seq_cst) == 1 && caller_sleeping_.load(std::memory_order_seq_cst))
        pending_.notify_one();
}

void ServiceThreadVector::wait_for_chunks() {
    int left = pending_.load(std::memory_order_acquire);
    while (left != 0) left = wait_change(pending_, left, caller_sleeping_);
}

ServiceThreadVector::ServiceThreadVector(int count, FILE* log, FILE* msg, const char* name)
    : count_(count), name_(name ? name : "") {
    QV_TRACE("ServiceThreadVector::ServiceThreadVector");
    // The caller runs chunks under a recovery point too: the fault handlers
    // must be in place before its first pass, not only once a worker has started.
    platform::set_signals();
    if (count < 0 || count > max_workers)
        TRAP("A worker pool holds 0 to " + std::to_string(max_workers) + " workers, not " + std::to_string(count));
    workers_.resize(size_t(count) + 1);
    try {
        for (int i = 1; i <= count; ++i) {
            FILE* wlog = log;
            FILE* own = nullptr;
            if (name) {
                std::string path = name_ + "_thread" + std::to_string(i) + ".dbg";
                own = platform::create_fresh(path);  // a link planted at the name is replaced, not followed
                if (own) wlog = own;
            }
            auto w = std::make_unique<ServiceThread>(wlog, msg, this);
            w->own_log_ = own;
            w->start();
            workers_[size_t(i)] = std::move(w);
        }
    } catch (...) {
        // Too many threads: end the workers started so far before giving up.
        count_ = 0;
        for (auto& w : workers_)
            if (w) {
                w->job_ = nullptr;
                pending_.fetch_add(1);
                hand_over(w.get());
            }
        workers_.clear();
        throw;
    }
}

ServiceThreadVector::~ServiceThreadVector() {
    try {
        run(nullptr, nullptr, 0, "NoName");
    } catch (...) {
        // An ending pass runs no job and so records nothing.
    }
    workers_.clear();  // each worker's destructor waits for its thread
}

void ServiceThreadVector::run(service_job job, void* arg, int n, const char* label) {
    error_ = rt_exception();
    if (count_ < 1) return;
    // Chunks of q + 1 indices (not q) until n is reached; the last workers
    // get the rest, which may be short or empty (lo > hi).  Worker 1's chunk
    // stays with the caller; an ending pass (null job) goes to every thread.
    const int q = n / count_;
    const int first = job ? 2 : 1;
    if (++pass_ == 0) pass_ = 1;  // an offer is never 0
    pending_.store(count_ - first + 1, std::memory_order_relaxed);
    int lo = 1;
    int lo1 = 1, hi1 = std::min(n, 1 + q);
    for (int i = 1; i <= count_; ++i) {
        int hi = std::min(n, lo + q);
        if (i >= first) {
            ServiceThread* w = workers_[size_t(i)].get();
            w->job_ = job;
            w->arg_ = arg;
            w->lo_ = lo;
            w->hi_ = hi;
            w->worker_ = i;
            w->label_ = label;
            hand_over(w);
        }
        lo = hi + 1;
    }
    if (job) {
        trace_stack* s = current_context()->stack;
        caller_error_ = run_chunk(job, arg, lo1, hi1, 1, label, s);
        // A long pass does not wait for a worker that has not woken yet: the
        // caller takes back the chunks still on offer, in worker order.  (A
        // short pass always runs on the workers' own threads.)
        if (n >= min_pass_size)
            for (int i = 2; i <= count_; ++i) {
                ServiceThread* w = workers_[size_t(i)].get();
                if (!take_back(w)) continue;
                w->error_ = run_chunk(job, arg, w->lo_, w->hi_, i, label, s);
                chunk_done();
            }
    }
    wait_for_chunks();
    if (!job) {
        count_ = 0;  // the workers have ended: later passes run nothing instead of waiting forever
        return;
    }
    workers_[1]->error_ = caller_error_;
    caller_error_ = rt_exception();
    for (int i = 1; i <= count_; ++i) {
        ServiceThread* w = workers_[size_t(i)].get();
        if (w->error_.code != rt_none) {
            error_ = w->error_;  // a later failing worker replaces an earlier one
            w->error_ = rt_exception();
        }
    }
    if (error_.code != rt_none) throw rt_exception(error_);
}

std::uint32_t ServiceThreadVector::memory_total() const {
    std::uint64_t total = 0;
    for (int i = 1; i <= count_; ++i)
        total += workers_[size_t(i)]->context()->allocated_bytes.load(std::memory_order_relaxed);
    return std::uint32_t(total >> 10);
}

std::int64_t ServiceThreadVector::memory_bytes() const {
    std::uint64_t total = 0;  // the counters wrap in two's complement, so their sum does too
    for (int i = 1; i <= count_; ++i)
        total += workers_[size_t(i)]->context()->allocated_bytes.load(std::memory_order_relaxed);
    return std::int64_t(total);
}
