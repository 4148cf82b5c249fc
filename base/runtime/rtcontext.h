// Per-thread contexts and the trace stack.
//
// Every thread that runs our code owns a thread_context: its registry slot,
// its two diagnostic streams, a scratch text buffer, its trace stack (the
// call chain of function names that every error carries as its traceback),
// its allocation counter and the per-thread work slots of other modules.
// Functions record themselves on the trace stack with QV_TRACE at their top.
// A thread finds its context through a thread-local pointer that the thread
// base class binds; the thread registry keeps every registered thread's slot
// and context for the memory totals and diagnostics.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "base/runtime/mutex.h"

// The call chain of one thread: an array of name pointers growing toward
// index 0.  Live entries are top .. capacity-1, the oldest at capacity-1.
class trace_stack {
public:
    static constexpr int grow_step = 64;       // entries added (and old ones shifted) per growth
    static constexpr int max_capacity = 8192;  // the deepest chain
    static constexpr int text_limit = 1024;    // a traceback text stays below this length

    // An empty stack that has never grown.
    trace_stack();
    // A copy of another thread's chain (every entry; a fresh text).
    trace_stack(const trace_stack& other);
    trace_stack& operator=(const trace_stack&) = delete;
    ~trace_stack();

    const char** entries = nullptr;  // the names; compared by address
    int top = 0;                     // index of the most recent entry; capacity when empty
    int capacity = 0;                // entries allocated
    int owner = 0;                   // registry index of the thread whose chain this is

    // Push a name; grows the array by 64 entries when full.
    void push(const char* name) {
        if (top == 0) grow();
        entries[--top] = name;
    }
    // Whether no entry is live.
    bool empty() const { return top == capacity; }

    // The folded traceback of at most n + 1 lines, kept in text().
    const std::string& traceback_text(int n);
    // traceback_text with n = 10.
    const std::string& traceback() { return traceback_text(10); }
    // Writes the traceback of n lines and "Table %p\n" to f (nothing for a null f).
    void print_traceback(FILE* f, int n);
    // print_traceback with n = 10.
    void print(FILE* f) { print_traceback(f, 10); }
    // One-line form "<-name <-name ..." of at most n entries.
    std::string trace_line(int n) const;
    // The entry d positions below the top; null past the bottom.
    const char* entry(int d) const;
    // entry() with "(null)" for null.
    const char* entry_text(int d) const;
    // The last traceback text built.
    const std::string& text() const { return text_; }

    // Grows by 64 entries; raises "TRACEBACK OVERFLOW." beyond 8192.
    void grow();

private:
    std::string text_;
};

// Reports a trace mismatch on leaving `name` and raises UNCLE; never returns.
[[noreturn]] void trace_stack_error(trace_stack* s, const char* name);
// Raises UNCLE "TRACEBACK OVERFLOW.".
[[noreturn]] void traceback_overflow();
// Pops entries until `name` is on top or the stack is empty.
void trace_unwind_to(trace_stack* s, const char* name);

// The per-thread context.
struct thread_context {
    // A context with its 1024-byte text buffer, 1024 allocated bytes and empty work slots.
    thread_context(FILE* log, FILE* msg, trace_stack* stack, int index);
    thread_context(const thread_context&) = delete;
    thread_context& operator=(const thread_context&) = delete;
    ~thread_context();

    int registry_index;    // the thread's registry slot (-1: an unregistered thread's own context)
    FILE* log_stream;      // diagnostics: raisers' lines, tracebacks
    FILE* message_stream;  // parse errors also go here (the solver's run log)
    char* text_buffer;     // 1024 bytes, owned
    trace_stack* stack;    // may be null: then tracing is skipped
    std::atomic<std::uint64_t> allocated_bytes{1024};  // bytes allocated minus released; readable by other threads
    void* eval_workspace = nullptr;  // owned by solution control
    void* dense_work = nullptr;      // dmatrixwork, owned by the dense library
    void* curve_work = nullptr;      // dvectorwork, owned by the curve fits
    int recovery_armed = 0;  // recovery points armed (platform::recovery_point): faults become exceptions
    // Requests from the GUI that long loops poll: 0 none, 1 pause, 2 abort, 3 close, 4 halt.
    std::atomic<int> interrupt_word{0};

    // Adds (or with a negative count subtracts) allocated bytes.
    void count_bytes(std::int64_t n) { allocated_bytes.fetch_add(std::uint64_t(n), std::memory_order_relaxed); }
};

// A function that frees one kind of work record hung off a context.
using work_release = void (*)(void* record);
// Registers release as the function that frees the records of `slot` (a
// work-slot member of thread_context, such as &thread_context::dense_work);
// the owning module does this before it first fills the slot, so the
// runtime frees records it knows nothing of.  A second registration of a
// slot changes nothing.  Any thread.
void register_work_release(void* thread_context::*slot, work_release release);
// Frees every filled work slot of c that has a registered function and nulls
// it.  A thread's body ends with it (its bytes come off the thread's own
// count), and the context's destructor calls it for what is left.
void release_work(thread_context* c);

// The table of running threads: one slot per thread object, slot 0 for the
// main thread.  Slots freed by destroyed threads are reused, lowest first;
// count (the highest slot used plus one) never shrinks.
struct thread_registry {
    static constexpr int slots = 100;
    // The identity of a slot reserved for a thread not yet running.
    static constexpr std::uint64_t reserved = 0xdeadbeef;

    std::atomic<int> count{1};
    std::atomic<std::uint64_t> ids[slots] = {};        // 0: free
    std::atomic<thread_context*> contexts[slots] = {};  // null when free
};

// The one registry, and the lock its slots are handed out under ("Bthread").
extern thread_registry registry;
extern Mutex registry_mutex;
// The operating-system identity of the calling thread as stored in the registry.
std::uint64_t current_thread_id();

// The context bound to the calling thread (null until the thread base class
// or start-up binds one); constant-initialised, so reading it is one load.
extern constinit thread_local thread_context* bound_context;
// A never-registered thread's own context, made on its first use.
thread_context* fallback_context();
// The calling thread's context: its registry slot's, or a private fallback
// context for a thread that was never registered.
inline thread_context* current_context() {
    thread_context* c = bound_context;
    return c ? c : fallback_context();
}
// The context bound to the calling thread, or null for an unregistered
// thread; safe to call from a signal handler.
thread_context* bound_context_or_null() noexcept;
// Binds the calling thread to a context (the thread base class does this).
void bind_current_context(thread_context* ctx);
// The calling thread's registry index (0 for the main thread and for
// unregistered threads).
int current_thread_index();
// Whether the calling thread is the registered thread of slot `index`
// (an unregistered thread is none of them).
bool is_current_thread(int index);

// The main thread's stack, built before main() runs.
extern trace_stack main_trace_stack;
// The GUI thread's registry index (0).
extern int main_thread_index;
// The global log stream: standard output until start-up opens the debug log.
extern FILE* debug_log;
// Registers the calling thread as slot 0 with the main context (runs before main()).
void init_main_thread_context();
// The main thread's context.
thread_context* main_context();

// Sum of all registered contexts' allocated bytes / 1024; slot figures for
// slots 0..m go to out[0..m].
std::uint32_t thread_memory_totals(std::uint32_t* out, int m);

// Opens a file for writing; standard output when that fails.
FILE* open_output(const char* path);
// Flushes and closes a stream opened by open_output (never standard output).
void close_output(FILE* f);

// Adds bytes to the calling thread's allocation counter.
inline void count_allocated(std::int64_t n) { current_context()->count_bytes(n); }

// The guard that QV_TRACE places at the top of a function: pushes the name,
// and on every way out pops it and checks that it was still on top.  The
// check raises only when no exception is in flight; during unwinding (also
// in a function called from a destructor while unwinding) a mismatch is
// logged instead, since raising there would terminate the program.
class trace_guard {
public:
    explicit trace_guard(const char* name) : name_(name) {
        s_ = current_context()->stack;
        if (s_) s_->push(name);
    }
    ~trace_guard() noexcept(false) {
        if (!s_) return;
        const char* e = s_->entries[s_->top];
        ++s_->top;
        if (e != name_) mismatch();
    }
    trace_guard(const trace_guard&) = delete;
    trace_guard& operator=(const trace_guard&) = delete;

private:
    void mismatch();
    trace_stack* s_;
    const char* name_;
};

#define QV_TRACE_CAT2(a, b) a##b
#define QV_TRACE_CAT(a, b) QV_TRACE_CAT2(a, b)
// Records the enclosing function on the calling thread's trace stack.
#define QV_TRACE(name) ::trace_guard QV_TRACE_CAT(qv_trace_, __LINE__)(name)
