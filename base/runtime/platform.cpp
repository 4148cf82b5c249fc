// Platform services on Linux: fault handlers, folders, file status, key poll.
#include "base/runtime/platform.h"

#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfenv>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <ucontext.h>
#include <unwind.h>

#include "base/runtime/mutex.h"
#include "base/runtime/progident.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

namespace {

// The recovery state of the calling thread: plain thread-local words, so the
// handlers can read them without calling anything.
thread_local int armed_depth = 0;
thread_local thread_context* armed_context = nullptr;
// Where the innermost armed recovery point was armed: the arming frame's
// stack pointer at the call (or, elsewhere, the object's address).
thread_local const void* armed_frame = nullptr;
// Faults this thread has turned into exceptions (recovery points compare it).
thread_local int converted_faults = 0;

// The alternate signal stack of a thread that armed a recovery point; taken
// down when the thread ends.
struct alt_stack {
    void* memory = nullptr;
    ~alt_stack() {
        if (!memory) return;
        stack_t ss{};
        ss.ss_flags = SS_DISABLE;
        sigaltstack(&ss, nullptr);
        std::free(memory);
    }
};
thread_local alt_stack thread_alt_stack;

void ensure_alt_stack() {
    if (thread_alt_stack.memory) return;
    stack_t old{};
    if (sigaltstack(nullptr, &old) == 0 && !(old.ss_flags & SS_DISABLE)) return;  // one is in place
    long min_size = sysconf(_SC_SIGSTKSZ);
    size_t size = std::max<size_t>(size_t(min_size > 0 ? min_size : 0), 256 * 1024);
    void* mem = std::malloc(size);
    if (!mem) throw std::bad_alloc();
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = size;
    ss.ss_flags = 0;
    if (sigaltstack(&ss, nullptr) != 0) {
        std::free(mem);
        return;  // the handlers then run on the thread's own stack
    }
    thread_alt_stack.memory = mem;
}

// ---- async-signal-safe output --------------------------------------------

// A small fixed line buffer written out with write(2).
struct safe_line {
    char text[160];
    size_t len = 0;
    void add(const char* s) {
        while (*s && len < sizeof text) text[len++] = *s++;
    }
    void add_int(long v, int width = 0) {
        char digits[24];
        int n = 0;
        bool neg = v < 0;
        unsigned long u = neg ? 0UL - (unsigned long)v : (unsigned long)v;
        do {
            digits[n++] = char('0' + u % 10);
            u /= 10;
        } while (u && n < 22);
        if (neg) digits[n++] = '-';
        for (int i = n; i < width && len < sizeof text; ++i) text[len++] = ' ';
        while (n > 0 && len < sizeof text) text[len++] = digits[--n];
    }
    void flush(int fd) {
        size_t done = 0;
        while (done < len) {
            ssize_t w = ::write(fd, text + done, len - done);
            if (w <= 0) break;
            done += size_t(w);
        }
        len = 0;
    }
};

// Writes the folded traceback of the calling thread, as trace_stack's own
// text would fold it, to fd; touches no heap and no stdio lock.
void write_fault_report(int fd, int sig, thread_context* c, const char* why) {
    safe_line out;
    out.add("FATAL SIGNAL ");
    out.add_int(sig);
    out.add(" (");
    out.add(platform::signal_text(sig));
    out.add(") in thread ");
    out.add_int(c ? c->registry_index : -1);
    out.add("\n");
    out.flush(fd);
    trace_stack* s = c ? c->stack : nullptr;
    if (!s || s->capacity == 0) {
        out.add("*NO TRACEBACK DATA*\n");
        out.flush(fd);
    }
    int run = 1, lines = 0;
    for (int i = s ? s->top : 0; s && i < s->capacity; ++i) {
        bool bottom = (i == s->capacity - 1);
        if (!bottom && s->entries[i] == s->entries[i + 1]) {
            ++run;
            continue;
        }
        if (run > 1) {
            out.add("(");
            out.add_int(run, 3);
            out.add(")Called from ");
        } else {
            out.add("-----Called from ");
        }
        out.add(s->entries[i] ? s->entries[i] : "(null)");
        out.add("\n");
        out.flush(fd);
        run = 1;
        if (++lines > 10) break;
    }
    if (why) {
        out.add(why);
        out.add("\n");
        out.flush(fd);
    }
}

// Writes the fault report to standard error and the thread's log file and
// gives the signal back its default action; raising it then ends the process.
void report_fatal_fault(int sig, const char* why) {
    thread_context* c = bound_context_or_null();
    write_fault_report(STDERR_FILENO, sig, c, why);
    int log_fd = (c && c->log_stream) ? fileno_unlocked(c->log_stream) : -1;
    if (log_fd > STDERR_FILENO) write_fault_report(log_fd, sig, c, why);  // the debug log, when it is a file
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
}

// Ends the process with the signal outside a handler, as an unconverted fault does.
[[noreturn]] void end_with_fault(int sig, const char* why) {
    report_fatal_fault(sig, why);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// ---- where a fault may be unwound ------------------------------------------

// The executable segments of the program file itself: code of ours.  Found
// once, before the first handler is installed; read by the handlers.
struct code_range {
    std::uintptr_t lo, hi;
};
constexpr int max_code_ranges = 8;
code_range own_code[max_code_ranges];
std::atomic<int> own_code_count{0};

int collect_own_code(dl_phdr_info* info, size_t, void*) {
    int n = 0;
    for (int i = 0; i < int(info->dlpi_phnum) && n < max_code_ranges; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
        own_code[n].lo = std::uintptr_t(info->dlpi_addr + ph.p_vaddr);
        own_code[n].hi = own_code[n].lo + std::uintptr_t(ph.p_memsz);
        ++n;
    }
    own_code_count.store(n, std::memory_order_release);
    return 1;  // the first object is the program; the libraries follow
}

bool in_own_code(std::uintptr_t address) {
    int n = own_code_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (address >= own_code[i].lo && address < own_code[i].hi) return true;
    return false;
}

bool read_uleb(const std::uint8_t*& p, std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        std::uint8_t b = *p++;
        v |= std::uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// One offset of a call-site table in its encoding (plain offsets only).
bool read_offset(const std::uint8_t*& p, std::uint8_t encoding, std::uint64_t& v) {
    if (encoding & 0x70) return false;
    auto take = [&p](int bytes) {
        std::uint64_t r = 0;
        for (int i = 0; i < bytes; ++i) r |= std::uint64_t(*p++) << (8 * i);  // little-endian
        return r;
    };
    switch (encoding & 0x0f) {
        case 0x01: return read_uleb(p, v);
        case 0x02: case 0x0a: v = take(2); return true;
        case 0x03: case 0x0b: v = take(4); return true;
        case 0x04: case 0x0c: v = take(8); return true;
        default: return false;
    }
}

// Whether the unwinder passes the frame's instruction at `at` soundly: the
// frame has no exception table (no cleanups, no handlers), or the address
// lies in one of its call-site regions.  An address outside every region is
// one the compiler took for non-throwing: the unwinder would call
// std::terminate there (a noexcept frame) or skip cleanups.
bool in_exception_region(_Unwind_Context* ctx, std::uintptr_t at) {
    auto* p = static_cast<const std::uint8_t*>(_Unwind_GetLanguageSpecificData(ctx));
    if (!p) return true;
    std::uintptr_t func = _Unwind_GetRegionStart(ctx);
    if (*p++ != 0xff) return false;  // a landing-pad base of its own: not a table this reads
    if (*p++ != 0xff) {
        std::uint64_t skip;
        if (!read_uleb(p, skip)) return false;
    }
    std::uint8_t encoding = *p++;
    std::uint64_t length;
    if (!read_uleb(p, length)) return false;
    const std::uint8_t* end = p + length;
    while (p < end) {
        std::uint64_t start, size, pad, action;
        if (!read_offset(p, encoding, start) || !read_offset(p, encoding, size) ||
            !read_offset(p, encoding, pad) || !read_uleb(p, action))
            return false;
        if (at < func + start) return false;  // the table is sorted
        if (at < func + start + size) return true;
    }
    return false;
}

struct unwind_walk {
    bool past_trampoline = false;
    bool reached_armed_frame = false;
    bool sound = true;
};

_Unwind_Reason_Code check_frame(_Unwind_Context* ctx, void* arg);

// Whether the frames from the faulting one up to the one that armed the
// recovery point can all be unwound: each is our own code and its
// instruction lies in an exception region.
bool fault_can_unwind() {
    unwind_walk walk;
    _Unwind_Backtrace(check_frame, &walk);
    return walk.sound && walk.reached_armed_frame;
}

bool convertible(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL; }

thread_local int pending_signal = 0;

// Raises the fault that the handler recorded, in the faulting thread and on
// its own stack, as if the faulting instruction had called this function.
[[noreturn]] void raise_fault(int sig) {
    if (sig == SIGFPE) std::feclearexcept(FE_ALL_EXCEPT);
    ++converted_faults;
    thread_context* c = armed_context;
    std::string tb = (c && c->stack) ? c->stack->traceback() : std::string();
    throw rt_exception(platform::signal_text(sig), tb.c_str(), rt_program);
}

}  // namespace

extern "C" [[noreturn]] void qv_raise_pending_fault() {
    int sig = pending_signal;
    // Checked before anything is allocated: the fault may lie in the allocator.
    if (!fault_can_unwind()) end_with_fault(sig, "The fault lies where it cannot be unwound: the run ends here.");
    raise_fault(sig);
}

#if defined(__x86_64__)
// The handler does not throw: it makes the interrupted thread resume in this
// trampoline, with the faulting address + 1 as its return address stored 136
// bytes below the interrupted stack pointer (past the 128-byte red zone).
// The unwinder thus sees a call made from inside the faulting instruction,
// whose cleanups and handlers then run as for any throw.  Leaving the handler
// by its normal return restores the signal mask and keeps the handler itself
// free of allocation.
extern "C" void qv_fault_trampoline();
asm(R"(
    .text
    .globl qv_fault_trampoline
    .type qv_fault_trampoline, @function
qv_fault_trampoline:
    .cfi_startproc
    .cfi_def_cfa %rsp, 136
    .cfi_offset %rip, -136
    pushq %rbp
    .cfi_def_cfa_offset 144
    .cfi_offset %rbp, -144
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    andq $-16, %rsp
    call qv_raise_pending_fault@PLT
    ud2
    .cfi_endproc
    .size qv_fault_trampoline, .-qv_fault_trampoline
)");
#endif

namespace {

_Unwind_Reason_Code check_frame(_Unwind_Context* ctx, void* arg) {
    auto* walk = static_cast<unwind_walk*>(arg);
    if (!walk->past_trampoline) {
        // This function's own callers down to the trampoline are skipped.
        if (_Unwind_GetRegionStart(ctx) == reinterpret_cast<std::uintptr_t>(&qv_fault_trampoline))
            walk->past_trampoline = true;
        return _URC_NO_REASON;
    }
    int before = 0;
    std::uintptr_t ip = _Unwind_GetIPInfo(ctx, &before);
    std::uintptr_t at = before ? ip : ip - 1;  // the faulting instruction, or the call
    if (!in_own_code(at) || !in_exception_region(ctx, at)) {
        walk->sound = false;
        return _URC_END_OF_STACK;
    }
    // The unwinder's CFA of a frame's context is that frame's stack pointer
    // at its call: the arming frame's equals armed_frame, its callees' lie below.
    if (_Unwind_GetCFA(ctx) >= reinterpret_cast<std::uintptr_t>(armed_frame)) {
        walk->reached_armed_frame = true;  // the frame that armed the recovery point
        return _URC_END_OF_STACK;
    }
    return _URC_NO_REASON;
}

// Whether a memory fault lies on the thread's stack near its pointer: a
// stack overflow, which cannot be resumed on that stack.
bool stack_overflow(int sig, siginfo_t* info, std::uintptr_t sp) {
    if (sig != SIGSEGV && sig != SIGBUS) return false;
    auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    return addr + 65536 >= sp && addr < sp + 4096;
}

// Turns a fault into a resumption in qv_fault_trampoline; false when the
// fault cannot be taken over that way.
bool redirect_to_trampoline(int sig, siginfo_t* info, void* uctx) {
#if defined(__x86_64__)
    auto* uc = static_cast<ucontext_t*>(uctx);
    greg_t& ip = uc->uc_mcontext.gregs[REG_RIP];
    greg_t& sp = uc->uc_mcontext.gregs[REG_RSP];
    if (stack_overflow(sig, info, std::uintptr_t(sp))) return false;
    if (!in_own_code(std::uintptr_t(ip))) return false;  // a library routine: its frames cannot be unwound
    pending_signal = sig;
    greg_t new_sp = sp - 136;
    *reinterpret_cast<greg_t*>(new_sp) = ip + 1;
    sp = new_sp;
    ip = greg_t(reinterpret_cast<std::uintptr_t>(&qv_fault_trampoline));
    return true;
#else
    (void)info;
    (void)uctx;
    // Elsewhere the exception leaves the handler itself; the signal stays
    // blocked unless unblocked first.
    if (stack_overflow(sig, info, std::uintptr_t(__builtin_frame_address(0)))) return false;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise_fault(sig);
#endif
}

// The one handler behind on_sigsegv, on_sigfpe, on_sigabrt and on_sigill.
void on_fault(int sig, siginfo_t* info, void* uctx) {
    // Only a fault the kernel raised for the instruction that was running is
    // turned into an exception; a signal sent by kill() or raise() is not.
    bool synchronous = info && info->si_code > 0;
    bool armed = armed_depth > 0 && synchronous && convertible(sig);
    if (armed && redirect_to_trampoline(sig, info, uctx)) return;
    report_fatal_fault(sig, armed ? "The fault lies where it cannot be unwound: the run ends here." : nullptr);
    raise(sig);  // delivered when the handler returns
}

// The fault injector's generator: one state per thread (splitmix64), seeded
// from the thread's registry index, so that threads never share a state and
// a run draws the same faults on the same threads every time.
thread_local std::uint64_t injector_state = 0;
thread_local bool injector_seeded = false;

int injector_draw() {
    if (!injector_seeded) {
        injector_state = 0x5DEECE66DULL * std::uint64_t(current_thread_index() + 2);
        injector_seeded = true;
    }
    std::uint64_t z = (injector_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return int((z ^ (z >> 31)) >> 33);
}

const int handled_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL, SIGSTKFLT, SIGSYS};

std::string ended_with_slash(std::string s) {
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

}  // namespace

namespace platform {

void set_signals() {
    QV_TRACE("platform::set_signals");
    static const bool own_code_found = (dl_iterate_phdr(collect_own_code, nullptr), true);
    (void)own_code_found;
    for (int sig : handled_signals) {
        struct sigaction sa{};
        sa.sa_sigaction = on_fault;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(sig, &sa, nullptr);
    }
}

void unset_signals() { QV_TRACE("platform::unset_signals"); }

const char* signal_text(int sig) {
    switch (sig) {
        case SIGFPE: return "Floating-Point Error";
        case SIGBUS:
        case SIGSEGV: return "Memory Protection Fault";
        default: return "Unknown Signal";
    }
}

void random_signal(int n) {
    if (n <= 0) return;
    int r = injector_draw();
    if ((r & 255) >= n) return;
    thread_context* c = current_context();
    std::string tb = c->stack ? c->stack->traceback() : std::string();
    throw rt_exception(signal_text((r & 1) ? SIGSEGV : SIGFPE), tb.c_str(), rt_program);
}

[[gnu::noinline]] recovery_point::recovery_point()
    : outer_(armed_frame), locks_(mutex_levels_held()), faults_(converted_faults) {
    ensure_alt_stack();
    if (armed_depth++ == 0) armed_context = current_context();
    ++armed_context->recovery_armed;
#if defined(__GNUC__) && !defined(__clang__)
    // The stack pointer of the arming frame at this call: its callees' frames
    // lie below it (the object itself may live on a sanitizer's side stack).
    armed_frame = __builtin_dwarf_cfa();
#else
    armed_frame = this;
#endif
}

recovery_point::~recovery_point() {
    // A fault that unwound and left one of our locks held (a cleanup the
    // compiler left out) must not let the program go on to deadlock.
    bool lock_left = converted_faults != faults_ && mutex_levels_held() > locks_;
    armed_frame = outer_;
    --armed_context->recovery_armed;
    if (--armed_depth == 0) armed_context = nullptr;
    if (lock_left) end_with_fault(pending_signal, "A lock was left held after the fault: the run ends here.");
}

std::string exe_dir() {
    std::string path(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) {
            std::fputs("Error resolving symlink /proc/self/exe.\n", stderr);
            std::exit(1);
        }
        if (size_t(n) < path.size()) {
            path.resize(size_t(n));
            break;
        }
        path.resize(path.size() * 2);  // the link may have been cut: read it again
    }
    size_t slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : slash);
    return path + "/";
}

int home_dir(std::string& out) {
    const char* home = std::getenv("HOME");
    out = home ? home : "";
    int len = int(out.size());
    out = ended_with_slash(out);
    return len;
}

int home_dir_len(std::string& out) {
    home_dir(out);
    return int(out.size());
}

int make_user_dir(std::string& out, const char* name) {
    QV_TRACE("platform::make_user_dir");
    home_dir(out);
    out += name ? name : "";
    ::mkdir(out.c_str(), 0755);  // an existing folder is fine; a failure shows at the first open
    int len = int(out.size());
    out += "/";
    return len;
}

void set_folder_texts(bool make_user_folder) {
    QV_TRACE("platform::set_folder_texts");
    std::string dir = exe_dir();
    product_identity::program_dir.assign(dir.c_str(), int(dir.size()));
    if (make_user_folder) {
        std::string user;
        make_user_dir(user, "quorvan6user");
        product_identity::user_dir.assign(user.c_str(), int(user.size()));
    } else {
        product_identity::user_dir.assign(nullptr);
    }
}

int current_dir(std::string& out) {
    std::string buf(256, '\0');
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) {
            out.clear();
            return 0;
        }
        buf.resize(buf.size() * 2);
    }
    out.assign(buf.c_str());
    int len = int(out.size());
    out = ended_with_slash(out);
    return len;
}

int current_dir_len(std::string& out) {
    current_dir(out);
    return int(out.size());
}

int change_dir(const char* path) { return ::chdir(path) == 0 ? 0 : -1; }

bool file_info(const char* path, bool* writable, bool* directory, std::int64_t* size) {
    struct stat st{};
    if (!path || ::stat(path, &st) != 0) return false;
    if (writable) *writable = (st.st_mode & S_IWUSR) != 0;
    if (directory) *directory = S_ISDIR(st.st_mode);
    if (size) *size = std::int64_t(st.st_size);
    return true;
}

bool file_exists(const char* path) {
    bool dir = false;
    return file_info(path, nullptr, &dir, nullptr) && !dir;
}

bool key_pressed() {
    termios old_term{};
    bool tty = tcgetattr(STDIN_FILENO, &old_term) == 0;
    if (tty) {
        termios raw = old_term;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    int old_flags = fcntl(STDIN_FILENO, F_GETFL, 0);
    if (old_flags != -1) fcntl(STDIN_FILENO, F_SETFL, old_flags | O_NONBLOCK);
    int ch = std::getchar();
    std::clearerr(stdin);  // EOF or EAGAIN must not stick to the stream
    if (old_flags != -1) fcntl(STDIN_FILENO, F_SETFL, old_flags);
    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &old_term);
    if (ch == EOF) return false;
    std::ungetc(ch, stdin);
    return true;
}

int last_errno() { return errno; }

std::string errno_text() {
    int err = errno;
    char buf[256];
    const char* s = strerror_r(err, buf, sizeof buf);  // the GNU form
    return s ? s : "";
}

void nop_hook1() {}
void nop_hook2() {}
void nop_hook3() {}
void nop_hook4() {}
int zero_hook1() { return 0; }
int zero_hook2() { return 0; }
int zero_hook3() { return 0; }
int zero_hook4() { return 0; }

double physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? double(pages) * double(page) : 0.0;
}

double resident_memory() {
    // /proc/self/statm: the address space's pages, then the resident ones.
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long size = 0, resident = 0;
    const int read = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    const long page = sysconf(_SC_PAGESIZE);
    return read == 2 && page > 0 ? double(resident) * double(page) : 0.0;
}

memory_use process_memory() {
    // /proc/self/status: "VmPeak:", "VmSize:", "VmHWM:" and "VmRSS:" in kB.
    memory_use m;
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return m;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        double kb = 0;
        if (std::sscanf(line, "VmPeak: %lf", &kb) == 1) m.peak_size = kb * 1024.0;
        else if (std::sscanf(line, "VmSize: %lf", &kb) == 1) m.size = kb * 1024.0;
        else if (std::sscanf(line, "VmHWM: %lf", &kb) == 1) m.peak_resident = kb * 1024.0;
        else if (std::sscanf(line, "VmRSS: %lf", &kb) == 1) m.resident = kb * 1024.0;
    }
    std::fclose(f);
    return m;
}

}  // namespace platform

void platform_hook() {}
void empty_hook() {}
int true_hook() { return 1; }
