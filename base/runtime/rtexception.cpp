// rt_exception and the raisers.
#include "base/runtime/rtexception.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "base/runtime/rtcontext.h"

namespace {

// Builds error records and throws them, taking the traceback and log stream from the calling
// thread's context. The length and index checks format a text and end in TRAP, which prints it
// before a constructor logs it with the traceback. The raisers that print their own notice instead
// fill an empty record field by field, so it is not logged a second time. Errors about a tree get
// their position through three hooks, which have to be registered beforehand.
std::string system_text(int err) {
    char buf[256];
    // The GNU form returns a pointer that may or may not be buf.
    const char* s = strerror_r(err, buf, sizeof buf);
    // Returning a std::string copies the text while buf still exists, since s may point into it.
    return s ? s : "";
}

std::string current_traceback() {
    trace_stack* s = current_context()->stack;
    return s ? s->traceback() : std::string();
}

void log_line(const char* prefix, const char* msg) {
    FILE* log = current_context()->log_stream;
    std::printf("%s: %s\n", prefix, msg);
    std::fflush(stdout);
    // A log that is stdout itself has already had the line, so it is not written twice.
    if (log && log != stdout) {
        std::fprintf(log, "%s: %s\n", prefix, msg);
        std::fflush(log);
    }
}

int thrower_flag = 0;

}  // namespace

rt_exception::rt_exception(int c) : code(c) {
    if (c == rt_system) {
        // errno is saved before the calls below, which may overwrite it.
        system_error = errno;
        message = system_text(system_error);
        traceback = current_traceback();
    }
}

rt_exception::rt_exception(const char* msg, int c) : code(c) {
    if (c == rt_system) {
        system_error = errno;
        // With msg "open" and errno ENOENT the message becomes "open", a line break and "No such
        // file or directory".
        message = std::string(msg ? msg : "") + "\n" + system_text(system_error);
    } else {
        message = msg ? msg : "";
    }
    traceback = current_traceback();
    FILE* log = current_context()->log_stream;
    if (log) {
        std::fprintf(log, "RT_Exception %s\n%s\n", message.c_str(), traceback.c_str());
        std::fflush(log);
    }
}

// Keeps the caller's traceback instead of taking one here. Code 2 gets no special treatment: errno
// is not read and system_error stays 0.
rt_exception::rt_exception(const char* msg, const char* tb, int c)
    : code(c), message(msg ? msg : ""), traceback(tb ? tb : "") {
    FILE* log = current_context()->log_stream;
    if (log) {
        std::fprintf(log, "RT_Exception %s\n%s\n", message.c_str(), traceback.c_str());
        std::fflush(log);
    }
}

// The text reaches a log twice: as the short line here, then with the traceback from the
// constructor.
void TRAP(const char* msg) {
    log_line("TRAP", msg ? msg : "");
    throw rt_exception(msg, rt_program);
}

void UNCLE(const char* msg) {
    log_line("UNCLE", msg ? msg : "");
    throw rt_exception(msg, rt_program);
}

void length_error(int a, int b, const char* op) {
    std::string m = "Length Error " + std::to_string(a) + ":" + std::to_string(b) + " in " + (op ? op : "");
    TRAP(m);
}

void index_error_in(int index, int count, const char* op) {
    std::string m = "Index Error [" + std::to_string(index) + "] of " + std::to_string(count) + " in " + (op ? op : "");
    TRAP(m);
}

void index_error(int index, int count) {
    std::string m = "Index Error [" + std::to_string(index) + "] of " + std::to_string(count);
    TRAP(m);
}

int check_main_thread(const char* op) {
    if (!is_current_thread(main_thread_index)) {
        std::string m = std::string("Call ") + (op ? op : "") + " from wrong thread!";
        UNCLE(m);
    }
    return current_thread_index();
}

// Blocks the polling thread while the word is 1, looking again every 200 ms, so a resume or abort
// may be noticed that much later. A null word means there is nothing to poll.
int check_interrupt(std::atomic<int>* word) {
    if (!word) return 0;
    int v = word->load();
    while (v == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        v = word->load();
    }
    if (v == 2) {
        // Resets the request before throwing, so that one abort raises once and the next poll does
        // not raise again.
        word->store(0);
        throw rt_exception("INTERRUPT", rt_program);
    }
    return v;
}

namespace Thrower {

namespace {
[[noreturn]] void raise_with_notice(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    FILE* log = current_context()->log_stream;
    if (log && log != stdout) {
        std::fprintf(log, "%s\n", text.c_str());
        std::fflush(log);
    }
    // The default constructor logs nothing; the notice was already written above.
    rt_exception e;
    e.code = rt_program;
    e.message = text;
    e.traceback = current_traceback();
    throw e;
}
}  // namespace

void halt(const char* msg) {
    raise_with_notice(std::string("Error: \n") + (msg ? msg : "") + "\nRun Halted.");
}

void internal_error(const char* msg) {
    raise_with_notice(std::string("Error: ") + (msg ? msg : "") +
                      "\nAn internal processing error has occurred.\n       Please contact Telmarune Inc.");
}

void parse_error(const textloc& where, const char* msg, const char* extra1, const char* extra2) {
    QV_TRACE("Thrower::parse_error");
    thread_context* c = current_context();
    const char* m = msg ? msg : "";
    for (FILE* f : {c->log_stream, c->message_stream}) {
        if (!f) continue;
        std::fprintf(f, "***** Line %d Col %d:\n%s\n", where.line, where.column, m);
        std::fflush(f);
        // When both streams are the same, one pass is enough.
        if (c->log_stream == c->message_stream) break;
    }
    rt_exception e;
    e.code = rt_script;
    e.message = std::string(m) + (extra1 ? extra1 : "") + (extra2 ? extra2 : "");
    e.traceback = current_traceback();
    e.location = where;
    throw e;
}

void parse_error_noloc(const char* msg, const char* extra1, const char* extra2) {
    parse_error(textloc{}, msg, extra1, extra2);
}

void node_error(tree* node, const char* msg, const char* extra1, const char* extra2) {
    // Does not return, so node is non-null below.
    if (!node) parse_error_noloc(msg, extra1, extra2);
    trees::print_tree(node, current_context()->log_stream, "Parse_Error");
    // Has to run before position(), which takes a const node and only reads what is there.
    trees::infer_position(node);
    textloc where = trees::position(node);
    // Without a file there is no script line to report, so the error leaves with code 1 instead of
    // 100.
    if (!where.file) internal_error(msg);
    parse_error(where, msg, extra1, extra2);
}

void user_interrupt() { throw rt_exception(rt_interrupt); }
void user_halt() { throw rt_exception(rt_halt); }
void interrupt() { throw rt_exception(rt_interrupt); }
void user_interrupt_msg(const char* msg) { throw rt_exception(msg, rt_interrupt); }
void set_flag(int value) { thrower_flag = value; }

}  // namespace Thrower

text_record::text_record(const char* t1, const char* t2, const char* t3, const char* t4, const char* t5) {
    const char* given[] = {t1, t2, t3, t4, t5};
    // A std::string cannot be made from a null pointer, hence the test.
    for (size_t i = 0; i < 5; ++i) texts_[i] = given[i] ? given[i] : "";
}

// Index 3 is slot 4, as text() counts from 1.
void text_record::set_text4(const char* t) { texts_[3] = t ? t : ""; }

namespace trees {
namespace {
// Plain pointers without a lock: register them before other threads can raise tree errors.
print_tree_fn print_hook = nullptr;
infer_position_fn infer_hook = nullptr;
tree_position_fn position_hook = nullptr;
}  // namespace

void register_tree_hooks(print_tree_fn print, infer_position_fn infer, tree_position_fn position) {
    print_hook = print;
    infer_hook = infer;
    position_hook = position;
}

void print_tree(tree* node, FILE* f, const char* title) {
    if (print_hook) print_hook(node, f, title);
}

void infer_position(tree* node) {
    if (infer_hook) infer_hook(node);
}
// Without a hook the empty position sends node_error to internal_error.
textloc position(const tree* node) { return position_hook ? position_hook(node) : textloc{}; }
}  // namespace trees
