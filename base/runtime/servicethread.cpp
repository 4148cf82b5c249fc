// The worker pool.
#include "base/runtime/servicethread.h"

#include <algorithm>

#include "base/runtime/platform.h"

ServiceThread::ServiceThread(FILE* log, FILE* msg, Semaphore* done) : BThread(log, msg), done_(done) {}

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
}  // namespace

void ServiceThread::xrun() {
    QV_TRACE(xrun_name);
    trace_stack* s = context()->stack;
    for (;;) {
        start_.acquire();
        if (!job_) break;
        try {
            platform::recovery_point armed;
            job_(arg_, lo_, hi_, worker_);
        } catch (const rt_exception& e) {
            error_ = e;
            // An error record thrown with code 0 still reports a failure.
            if (error_.code == rt_none) error_.code = rt_program;
        } catch (...) {
            // Foreign exceptions, integers and C strings included: a job that
            // threw has failed and must not pass for a success.
            std::string tb = s ? s->traceback() : std::string();
            error_ = rt_exception(anonymous_text(label_, worker_).c_str(), tb.c_str(), rt_program);
        }
        trace_unwind_to(s, xrun_name);
        done_->release();
    }
    done_->release();
}

ServiceThreadVector::ServiceThreadVector(int count, FILE* log, FILE* msg, const char* name)
    : count_(count), name_(name ? name : "") {
    QV_TRACE("ServiceThreadVector::ServiceThreadVector");
    if (count < 0 || count > max_workers)
        TRAP("A worker pool holds 0 to " + std::to_string(max_workers) + " workers, not " + std::to_string(count));
    workers_.resize(size_t(count) + 1);
    try {
        for (int i = 1; i <= count; ++i) {
            FILE* wlog = log;
            FILE* own = nullptr;
            if (name) {
                std::string path = name_ + "_thread" + std::to_string(i) + ".dbg";
                own = std::fopen(path.c_str(), "w");
                if (own) wlog = own;
            }
            auto w = std::make_unique<ServiceThread>(wlog, msg, &done_);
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
                w->start_.release();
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
    // get the rest, which may be short or empty (lo > hi).
    int q = n / count_;
    int lo = 1;
    for (int i = 1; i <= count_; ++i) {
        ServiceThread* w = workers_[size_t(i)].get();
        int hi = std::min(n, lo + q);
        w->job_ = job;
        w->arg_ = arg;
        w->lo_ = lo;
        w->hi_ = hi;
        w->worker_ = i;
        w->label_ = label;
        w->start_.release();
        lo = hi + 1;
    }
    for (int i = 1; i <= count_; ++i) done_.acquire();
    if (!job) {
        count_ = 0;  // the workers have ended: later passes run nothing instead of waiting forever
        return;
    }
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
