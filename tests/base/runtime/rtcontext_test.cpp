// The trace stack: growth, folding of tracebacks and the exit check; contexts
// and the per-thread memory totals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/stream_text.h"

namespace {

// Distinct trace names with stable addresses.
std::vector<std::string>& name_pool() {
    // Built once, on first use, and never changed afterwards, so a c_str() pointer taken from it
    // stays valid in the stacks, which keep pointers and not text.
    static std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 40; ++i) v.push_back("mod::function_" + std::to_string(i));
        return v;
    }();
    return names;
}

// Live entries of a stack (its top moves when a first push grows it).
int depth(const trace_stack* s) { return s->capacity - s->top; }

const char* const main_name = "MAIN";
const char* const f_name = "mod::f";

}  // namespace

TEST(TraceStack, FirstPushGrowsTo64AndFoldsRuns) {
    trace_stack s;
    // A stack that has never held an entry answers with this placeholder; one that was filled and
    // then emptied answers with an empty text.
    EXPECT_EQ(s.traceback(), "*NO TRACEBACK DATA*");
    EXPECT_EQ(s.trace_line(5), "*NO TRACEBACK DATA*");
    s.push(main_name);
    EXPECT_EQ(s.capacity, 64);
    EXPECT_EQ(s.top, 63);
    for (int i = 0; i < 5; ++i) s.push(f_name);
    // Five equal neighbours fold into one line, newest first; the count is padded to three digits
    // so that "(  5)" is as wide as the five dashes of a single entry.
    EXPECT_EQ(s.traceback(), "(  5)Called from mod::f\n-----Called from MAIN\n");
    EXPECT_EQ(s.trace_line(2), "<-mod::f <-mod::f ");
    EXPECT_STREQ(s.entry(5), "MAIN");
    EXPECT_EQ(s.entry(6), nullptr);
    EXPECT_STREQ(s.entry_text(6), "(null)");
}

TEST(TraceStack, GrowthMovesOldEntriesAndStopsAt8192) {
    trace_stack s;
    for (int i = 0; i < 64; ++i) s.push(name_pool()[size_t(i % 40)].c_str());
    EXPECT_EQ(s.capacity, 64);
    EXPECT_EQ(s.top, 0);
    // The 65th push doubles the table: the 64 old entries go to slots 64 to 127 and the new one
    // takes slot 63.
    s.push(f_name);
    EXPECT_EQ(s.capacity, 128);
    EXPECT_EQ(s.top, 63);
    EXPECT_EQ(s.entries[127], name_pool()[0].c_str());  // the oldest entry moved to the bottom
    EXPECT_EQ(s.entries[64], name_pool()[63 % 40].c_str());
    while (s.top > 0 || s.capacity < trace_stack::max_capacity) s.push(f_name);
    ASSERT_EQ(s.capacity, 8192);
    try {
        // Full at the largest capacity, the stack raises instead of growing, and the refused push
        // leaves capacity and top as they were.
        s.push(f_name);
        FAIL() << "no overflow";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.message, "TRACEBACK OVERFLOW.");
    }
    EXPECT_EQ(s.capacity, 8192);
    EXPECT_EQ(s.top, 0);
}

TEST(TraceStack, TracebackTexts) {
    std::vector<std::string> long_names;
    for (int i = 0; i < 20; ++i) long_names.push_back(std::string(60, char('a' + i)));
    struct Case {
        const char* what;
        std::vector<const char*> chain;  // bottom first
        // Passed to traceback_text, which gives at most n + 1 lines: for 10, names 19 down to 9.
        int n;
        std::string expected;
    };
    std::vector<Case> cases;
    {
        Case c{"20 names give n + 1 lines", {}, 10, ""};
        for (int i = 0; i < 20; ++i) c.chain.push_back(name_pool()[size_t(i)].c_str());
        for (int i = 19; i >= 9; --i) c.expected += "-----Called from " + name_pool()[size_t(i)] + "\n";
        cases.push_back(c);
    }
    {
        // 78-character lines: 13 fit in 1014 characters, the 14th would reach 1092.
        Case c{"1024-character limit", {}, 100, ""};
        for (auto& n : long_names) c.chain.push_back(n.c_str());
        for (int i = 19; i >= 7; --i) c.expected += "-----Called from " + long_names[size_t(i)] + "\n";
        cases.push_back(c);
    }
    cases.push_back({"run at the bottom", {main_name, main_name, main_name}, 10, "(  3)Called from MAIN\n"});
    {
        // The 1000 equal entries count as one line against n = 10, so MAIN below them is still
        // reached; the count takes a fourth digit.
        Case c{"count above 999 widens", {main_name}, 10, "(1000)Called from mod::f\n-----Called from MAIN\n"};
        for (int i = 0; i < 1000; ++i) c.chain.push_back(f_name);
        cases.push_back(c);
    }
    // Only neighbours fold, so the two MAIN entries stay apart.
    cases.push_back({"runs between singles", {main_name, f_name, f_name, main_name}, 10,
                     "-----Called from MAIN\n(  2)Called from mod::f\n-----Called from MAIN\n"});
    cases.push_back({"n = 0 gives one line", {main_name, f_name}, 0, "-----Called from mod::f\n"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        trace_stack s;
        for (const char* name : c.chain) s.push(name);
        EXPECT_EQ(s.traceback_text(c.n), c.expected);
        EXPECT_LT(s.text().size(), 1024u);
    }
}

TEST(TraceStack, EmptiedStackAndUnwind) {
    trace_stack s;
    s.push(main_name);
    s.push(f_name);
    // Unwinding drops what lies above the named entry and keeps that entry itself; a name that is
    // not found empties the stack.
    trace_unwind_to(&s, main_name);
    EXPECT_EQ(s.entry(0), main_name);
    trace_unwind_to(&s, "not on the stack");
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.traceback(), "");
    trace_stack copy(s);
    EXPECT_EQ(copy.capacity, 64);
    EXPECT_TRUE(copy.empty());
}

TEST(TraceStack, PrintWritesTextAndTable) {
    trace_stack s;
    s.push(main_name);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    s.print(f);
    char table[64];
    std::snprintf(table, sizeof table, "Table %p\n", static_cast<void*>(&s));
    EXPECT_EQ(stream_text(f), std::string("-----Called from MAIN\n") + table);
    std::fclose(f);
}

TEST(TraceStack, GuardPopsAndChecksOnUnwind) {
    QV_TRACE("test::outer");
    trace_stack* s = current_context()->stack;
    ASSERT_NE(s, nullptr);
    // Read after the outer guard has pushed, so top should be back at this value once the
    // thrower's guard has popped its own entry during unwinding.
    int top = s->top;
    try {
        QV_TRACE("test::thrower");
        TRAP("boom");
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.message, "boom");
        EXPECT_NE(e.traceback.find("-----Called from test::thrower"), std::string::npos);
    }
    EXPECT_EQ(s->top, top);
}

// A function that leaves with a foreign entry on top raises UNCLE and leaves the entry.
TEST(TraceStack, MismatchOnExitRaises) {
    static const char* const own = "test::leaver";
    static const char* const foreign = "test::foreign";
    trace_stack* s = current_context()->stack;
    int before = depth(s);
    try {
        // The guard's destructor finds foreign on top at the closing brace and throws from there,
        // which works only while no other exception is in flight.
        trace_guard g(own);
        s->push(foreign);
    } catch (const rt_exception& e) {
        char expected[256];
        std::snprintf(expected, sizeof expected, "STACK ERROR LEAVING %p(%p)%s\nTOP ENTRY IS (%p)%s",
                      static_cast<void*>(s), static_cast<const void*>(own), own,
                      static_cast<const void*>(foreign), foreign);
        EXPECT_EQ(e.message, expected);
    }
    EXPECT_EQ(s->entry(0), foreign);
    EXPECT_EQ(s->entry(1), own);
    // Both entries are still there, so the test removes them itself; the inverse of depth() stays
    // right even if the table has grown.
    s->top = s->capacity - before;
}

// During unwinding the mismatch is only logged; the exception in flight goes
// on and the callers' exits match again.
TEST(TraceStack, MismatchDuringUnwindingIsLogged) {
    static const char* const own = "test::unwinder";
    thread_context* c = current_context();
    FILE* saved = c->log_stream;
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    c->log_stream = log;
    int before = depth(c->stack);
    std::string message;
    try {
        QV_TRACE("test::caller");
        trace_guard g(own);
        // g finds f_name on top while the exception of TRAP is unwinding; a second throw leaving a
        // destructor would then end the program through std::terminate.
        c->stack->push(f_name);
        TRAP("first error");
    } catch (const rt_exception& e) {
        message = e.message;
    }
    // The context gets its own stream back before log is closed, so it never points to a closed
    // file.
    c->log_stream = saved;
    EXPECT_EQ(message, "first error");
    EXPECT_EQ(depth(c->stack), before);
    std::string text = stream_text(log);
    EXPECT_NE(text.find("STACK ERROR LEAVING"), std::string::npos);
    EXPECT_NE(text.find("TOP ENTRY IS"), std::string::npos);
    std::fclose(log);
}

TEST(ThreadContext, FreshContextAndMemoryTotals) {
    trace_stack s;
    thread_context fresh(stdout, stdout, &s, 5);
    EXPECT_EQ(fresh.allocated_bytes.load(), 1024u);
    EXPECT_EQ(fresh.registry_index, 5);
    EXPECT_EQ(fresh.eval_workspace, nullptr);

    thread_context* main = registry.contexts[0].load();
    ASSERT_EQ(main, current_context());
    std::uint64_t before = main->allocated_bytes.load();
    count_allocated(10 * 1024);
    std::uint32_t out[3] = {7, 7, 7};
    std::uint32_t total = thread_memory_totals(out, 0);
    // Bytes become KB by a shift of 10, so 10 * 1024 bytes more raise the figure by exactly 10.
    EXPECT_EQ(out[0], std::uint32_t((before + 10 * 1024) >> 10));
    EXPECT_EQ(out[1], 7u);  // m = 0: only the main thread's figure is stored
    EXPECT_GE(total, out[0]);
    // The count is signed; taking the bytes back leaves the main thread's total as it was for the
    // tests that follow.
    count_allocated(-10 * 1024);
    EXPECT_EQ(main->allocated_bytes.load(), before);
}

TEST(ThreadContext, MainThreadIsSlotZero) {
    EXPECT_EQ(current_thread_index(), 0);
    EXPECT_TRUE(is_current_thread(main_thread_index));
    EXPECT_EQ(registry.ids[0].load(), current_thread_id());
    EXPECT_EQ(current_context()->stack, &main_trace_stack);
    EXPECT_GE(registry.count.load(), 1);
}

TEST(ThreadContext, OpenOutputFallsBackToStdout) {
    EXPECT_EQ(open_output("/nonexistent-folder/x.dbg"), stdout);
    // open_output may hand out stdout, so its counterpart has to accept it, as well as null.
    close_output(stdout);  // never closes standard output
    close_output(nullptr);
    EXPECT_NE(std::fputs("", stdout), EOF);
}
