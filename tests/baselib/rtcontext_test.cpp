// The trace stack: growth, folding of tracebacks and the exit check.
#include <gtest/gtest.h>

#include "baselib/rtcontext.h"
#include "baselib/rtexception.h"

TEST(TraceStack, FirstPushGrowsTo64AndFoldsRuns) {
    trace_stack s;
    EXPECT_EQ(s.traceback(), "*NO TRACEBACK DATA*");
    static const char* const main_name = "MAIN";
    static const char* const f = "mod::f";
    s.push(main_name);
    EXPECT_EQ(s.capacity, 64);
    // The stack fills downward from its end, so the first entry of 64 lies at index 63.
    EXPECT_EQ(s.top, 63);
    // Five equal entries in a row fold into one line with their count, the latest call first.
    for (int i = 0; i < 5; ++i) s.push(f);
    EXPECT_EQ(s.traceback(), "(  5)Called from mod::f\n-----Called from MAIN\n");
}

TEST(TraceStack, GuardPopsAndChecksOnUnwind) {
    QV_TRACE("test::outer");
    trace_stack* s = current_context()->stack;
    ASSERT_NE(s, nullptr);
    int top = s->top;
    try {
        QV_TRACE("test::thrower");
        TRAP("boom");
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.message, "boom");
        EXPECT_NE(e.traceback.find("-----Called from test::thrower"), std::string::npos);
    }
    // Unwinding has popped the inner guard's entry, while the exception keeps the traceback taken
    // before that.
    EXPECT_EQ(s->top, top);
}
