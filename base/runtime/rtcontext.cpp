// Thread contexts, the trace stack and its tracebacks.
#include "base/runtime/rtcontext.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/runtime/rtexception.h"

// Gives each thread a context holding its streams, byte counter, work slots and trace stack, and
// turns that stack into traceback text. Guards push and pop names through the context bound to the
// thread, and a thread with none bound gets a private one. The registry's table of contexts serves
// the memory totals. The main thread is bound during static initialisation by the object at the
// end, which relies on the globals defined above it.
FILE* debug_log = stdout;
int main_thread_index = 0;
trace_stack main_trace_stack;
thread_registry registry;
Mutex registry_mutex;

namespace {

}  // namespace

constinit thread_local thread_context* bound_context = nullptr;

// A thread that was never registered gets a context of its own, so that it
// never writes into the main thread's trace stack or counters.
thread_context* fallback_context() {
    struct holder {
        // Declared before ctx, which keeps a pointer to it: members are built in this order and
        // destroyed in reverse, so the stack outlives the context.
        trace_stack stack;
        thread_context ctx{stdout, stdout, &stack, -1};
    };
    thread_local holder h;
    return &h.ctx;
}

namespace {

thread_context* make_main_context() {
    static thread_context ctx(stdout, stdout, &main_trace_stack, 0);
    return &ctx;
}

}  // namespace

// ---- trace_stack ----------------------------------------------------------

trace_stack::trace_stack() {}

// Copies the array but shares the name texts, so those must outlive the copy. A stack that never
// grew keeps a null array.
trace_stack::trace_stack(const trace_stack& other)
    : top(other.top), capacity(other.capacity), owner(other.owner) {
    if (capacity > 0) {
        entries = static_cast<const char**>(std::calloc(size_t(capacity), sizeof(const char*)));
        if (!entries) throw std::bad_alloc();
        std::memcpy(entries, other.entries, size_t(capacity) * sizeof(const char*));
    }
}

trace_stack::~trace_stack() { std::free(entries); }

// Correct only when top is 0, as push ensures, because top is set without looking at its old
// value. Growing from 64 to 128 moves entries 0..63 to 64..127 and frees the slots below. The
// limit is tested before anything changes, so an overflow leaves the chain intact.
void trace_stack::grow() {
    int cap = capacity + grow_step;
    if (cap > max_capacity) traceback_overflow();
    auto* fresh = static_cast<const char**>(std::calloc(size_t(cap), sizeof(const char*)));
    if (!fresh) throw std::bad_alloc();
    if (capacity > 0) std::memcpy(fresh + grow_step, entries, size_t(capacity) * sizeof(const char*));
    std::free(entries);
    entries = fresh;
    capacity = cap;
    top = grow_step;  // the pushing code stores its name at top - 1 = 63
}

const std::string& trace_stack::traceback_text(int n) {
    if (capacity == 0) {
        text_ = "*NO TRACEBACK DATA*";
        return text_;
    }
    text_.clear();
    if (empty()) return text_;
    int run = 1, lines = 0;
    size_t total = 0;
    std::string line;
    for (int i = top; i < capacity; ++i) {
        bool bottom = (i == capacity - 1);
        // Neighbours fold only when their pointers are equal; the same text at two addresses gives
        // two lines. Entries A, A, A, B print as "(  3)Called from A" and "-----Called from B".
        if (!bottom && entries[i] == entries[i + 1]) {
            ++run;
            continue;
        }
        const char* name = entries[i] ? entries[i] : "(null)";
        if (run > 1) {
            char count[24];
            std::snprintf(count, sizeof count, "(%3d)", run);
            line = count;
        } else {
            line = "-----";
        }
        line += "Called from ";
        line += name;
        line += '\n';
        run = 1;
        total += line.size();
        // A line that would bring the text to 1024 bytes is dropped whole, and the older callers
        // after it are dropped too.
        if (total >= size_t(text_limit)) break;
        text_ += line;
        if (++lines > n) break;
    }
    return text_;
}

void trace_stack::print_traceback(FILE* f, int n) {
    // Runs before the null test, so text() holds the new traceback even when nothing is written.
    traceback_text(n);
    if (!f) return;
    std::fputs(text_.c_str(), f);
    std::fprintf(f, "Table %p\n", static_cast<void*>(this));
}

std::string trace_stack::trace_line(int n) const {
    if (capacity == 0) return "*NO TRACEBACK DATA*";
    std::string out;
    for (int i = top, k = 0; i < capacity && k < n; ++i, ++k) {
        std::string link = std::string("<-") + (entries[i] ? entries[i] : "(null)") + " ";
        if (out.size() + link.size() >= size_t(text_limit)) break;
        out += link;
    }
    return out;
}

const char* trace_stack::entry(int d) const {
    if (d < 0) return nullptr;
    long pos = long(top) + d;
    if (pos >= capacity) return nullptr;
    return entries[pos];
}

const char* trace_stack::entry_text(int d) const {
    const char* e = entry(d);
    return e ? e : "(null)";
}

namespace {
// Steps back over the entry just removed and describes the mismatch.
std::string mismatch_text(trace_stack* s, const char* name) {
    // Valid only just after a pop, as in the guard's destructor, which has already raised top by
    // one.
    --s->top;  // the entry just removed is on the stack again
    const char* t = s->entries[s->top];
    std::string msg(256 + std::strlen(name) + (t ? std::strlen(t) : 6), '\0');
    int len = std::snprintf(msg.data(), msg.size(), "STACK ERROR LEAVING %p(%p)%s\nTOP ENTRY IS (%p)%s",
                            static_cast<void*>(s), static_cast<const void*>(name), name,
                            static_cast<const void*>(t), t ? t : "(null)");
    msg.resize(size_t(len));
    return msg;
}
}  // namespace

void trace_stack_error(trace_stack* s, const char* name) { UNCLE(mismatch_text(s, name)); }

void traceback_overflow() { UNCLE("TRACEBACK OVERFLOW."); }

// Leaves the matching entry itself on the stack. Names are compared by address, and an absent name
// empties the stack; the test after each step keeps the loop from reading past the array.
void trace_unwind_to(trace_stack* s, const char* name) {
    if (!s || s->capacity == 0 || s->empty()) return;
    while (s->entries[s->top] != name) {
        ++s->top;
        if (s->empty()) return;
    }
}

void trace_guard::mismatch() {
    if (std::uncaught_exceptions() == 0) trace_stack_error(s_, name_);
    // An exception is in flight: raising now would end the program,
    // so the mismatch goes to the log and the unwinding goes on.  The stack
    // is cut back below this function's own entry when that is still on it,
    // so the callers' exits further up match again.
    std::string msg = mismatch_text(s_, name_);
    FILE* log = current_context()->log_stream;
    if (log) {
        std::fprintf(log, "%s\n", msg.c_str());
        std::fflush(log);
    }
    // With X at 60 left above this function's A at 61, the search from 60 finds A and sets top to
    // 62, the caller's entry. If the name is not found, the restored top stays.
    for (int i = s_->top; i < s_->capacity; ++i) {
        if (s_->entries[i] == name_) {
            s_->top = i + 1;
            return;
        }
    }
}

// ---- contexts -------------------------------------------------------------

thread_context::thread_context(FILE* log, FILE* msg, trace_stack* st, int index)
    : registry_index(index), log_stream(log), message_stream(msg),
      text_buffer(new char[1024]()), stack(st) {}

// The trace stack and the streams are not owned by the context, so they are left alone here.
thread_context::~thread_context() {
    release_work(this);
    delete[] text_buffer;
}

namespace {

// The registered work-slot release functions.  Entries are written under
// the lock and published by the count, so release_work reads them unlocked.
struct work_release_entry {
    // A pointer to member, so one table entry serves the same slot in every context.
    void* thread_context::*slot;
    work_release release;
};
constexpr int max_work_releases = 8;
work_release_entry work_releases[max_work_releases];
std::atomic<int> work_release_count{0};
// Constant-initialised, so registrations made from other files' static constructors can already
// lock it.
constinit std::mutex work_release_lock;

}  // namespace

void register_work_release(void* thread_context::*slot, work_release release) {
    std::lock_guard<std::mutex> lock(work_release_lock);
    // Relaxed is enough here because the count is only changed under the lock.
    const int n = work_release_count.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
        if (work_releases[i].slot == slot) return;
    if (n == max_work_releases) UNCLE("Too many work-slot release functions");
    work_releases[n] = {slot, release};
    // Stored last: the release order pairs with the acquire load in release_work, so a reader that
    // sees the new count also sees the finished entry.
    work_release_count.store(n + 1, std::memory_order_release);
}

void release_work(thread_context* c) {
    const int n = work_release_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        void*& record = c->*work_releases[i].slot;
        if (!record) continue;
        void* p = record;
        // Cleared before the release function runs, so a repeated call finds the slot empty and
        // cannot free the record twice.
        record = nullptr;
        work_releases[i].release(p);
    }
}

thread_context* bound_context_or_null() noexcept { return bound_context; }

std::uint64_t current_thread_id() { return std::uint64_t(pthread_self()); }

void bind_current_context(thread_context* ctx) { bound_context = ctx; }

int current_thread_index() {
    thread_context* c = bound_context;
    return c && c->registry_index > 0 ? c->registry_index : 0;
}

bool is_current_thread(int index) {
    thread_context* c = bound_context;
    return c && c->registry_index == index;
}

thread_context* main_context() { return make_main_context(); }

// Empties slots 1 to 99 and sets the count back to 1, so calling it while other threads are
// registered would drop them from the table. Both main streams are also reset to the current
// debug_log.
void init_main_thread_context() {
    thread_context* c = make_main_context();
    c->log_stream = debug_log;
    c->message_stream = debug_log;
    for (int i = 1; i < thread_registry::slots; ++i) {
        registry.ids[i].store(0);
        registry.contexts[i].store(nullptr);
    }
    registry.ids[0].store(current_thread_id());
    registry.contexts[0].store(c);
    registry.count.store(1);
    bind_current_context(c);
}

std::uint32_t thread_memory_totals(std::uint32_t* out, int m) {
    MutexLocker lock(&registry_mutex, "Bthread");
    std::uint64_t total = 0;
    int n = registry.count.load();
    for (int i = 0; i < n; ++i) {
        thread_context* c = registry.contexts[i].load();
        if (!c) continue;
        std::uint64_t bytes = c->allocated_bytes.load(std::memory_order_relaxed);
        total += bytes;
        // A slot without a context leaves its out element untouched, so the caller should clear
        // the array first; it needs room for m + 1 figures.
        if (out && i <= m) out[i] = std::uint32_t(bytes >> 10);
    }
    // Shifted once after summing bytes, so the total can exceed the sum of the slot figures: two
    // threads with 1536 bytes each report 1 and 1, but the total is 3.
    return std::uint32_t(total >> 10);
}

// A null path also gives standard output, so the caller cannot tell failure from the result being
// non-null.
FILE* open_output(const char* path) {
    FILE* f = path ? std::fopen(path, "w") : nullptr;
    return f ? f : stdout;
}

void close_output(FILE* f) {
    if (!f) return;
    std::fflush(f);
    // Standard output may be open_output's fallback and is shared with the rest of the process, so
    // it is flushed but stays open.
    if (f != stdout && f != stderr) std::fclose(f);
}

namespace {
// Binds the main thread before main() runs.
struct main_binder {
    // Must stay below debug_log, registry and main_trace_stack: globals of one source file are
    // initialised in order of definition, and this constructor uses them.
    main_binder() { init_main_thread_context(); }
} main_binder_instance;
}  // namespace
