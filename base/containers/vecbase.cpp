// The shared, non-template parts of the container family: the misuse
// raisers, print helpers and the bridge from the vector kernels to the
// worker pool.
#include "base/containers/vecbase.h"
#include "base/containers/vecmatrix.h"

#include <cstdarg>

#include "base/numbers/random.h"
#include "base/runtime/servicethread.h"

double vec_random_draw() { return ranf_global(); }

int pool_thread_count(const ServiceThreadVector* pool) { return pool ? pool->count() : 0; }

// Callers compare the result with 2, so 0 and a one-thread pool both lead to the serial form.
int pool_threads_for(const ServiceThreadVector* pool, int n) {
    return pool && n >= ServiceThreadVector::min_pass_size ? pool->count() : 0;
}

// The pool must not be null: the vector members get here only after pool_threads_for returned at
// least 2.
void pool_run(ServiceThreadVector* pool, pool_job job, void* arg, int n, const char* label) {
    pool->run(job, arg, n, label);
}

namespace vecdetail {

// The wanted size is wider than int because sequence can ask for up to 9e18 elements.
void capacity_overflow(const char* name, long long wanted) {
    TRAP(std::string(name) + " Capacity Overflow (" + std::to_string(wanted) + ")");
}

void view_resize(const char* name, const void* header, int count, int cap, const void* data, int ref) {
    FILE* log = current_context()->log_stream;
    // Logged before the raise, since TRAP does not return; without a log stream only the raise
    // remains.
    if (log) std::fprintf(log, "%p (%d,%d,%p) REF=%d\n", header, count, cap, data, ref);
    TRAP(std::string("Illegal ") + name + " Reference Resize");
}

void view_release(const char* name) { TRAP(std::string("Illegal ") + name + " Reference Release"); }

void view_move(const char* name) { TRAP(std::string("Illegal ") + name + " Reference Move"); }

void enlist_zero() { TRAP("ENLIST 0"); }

void appendf(std::string& out, const char* fmt, ...) {
    char small[128];
    va_list ap;
    va_start(ap, fmt);
    // The first vsnprintf consumes ap, so a second pass over the arguments needs its own copy.
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    // n leaves out the terminator: 127 characters still fit in small, 128 take the second pass.
    if (std::size_t(n) < sizeof small) {
        out.append(small, std::size_t(n));
    } else {
        std::size_t at = out.size();
        // One extra byte holds the terminator that vsnprintf writes; the last resize cuts it off
        // again.
        out.resize(at + std::size_t(n) + 1);
        std::vsnprintf(&out[at], std::size_t(n) + 1, fmt, again);
        out.resize(at + std::size_t(n));
    }
    va_end(again);
}

void put(FILE* f, const std::string& text) {
    if (f && !text.empty()) std::fwrite(text.data(), 1, text.size(), f);
}

// The width pads the single space: n = 5 gives five spaces before the bar, n = 0 still gives one.
void continuation(std::string& out, std::size_t n) { appendf(out, "%*s| ", int(n), " "); }

}  // namespace vecdetail

namespace vecdetail {
void view_misuse(const char* name, const char* what) {
    TRAP(std::string("Illegal ") + name + " Reference " + what);
}
void empty_table(const char* name, const char* op) { TRAP(std::string(name) + " Empty Table (" + op + ")"); }
}  // namespace vecdetail
