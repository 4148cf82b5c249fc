// rt_exception's constructors and the raisers' texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "base/runtime/bthread.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/stream_text.h"

namespace {

// Points the calling thread's streams at temporary files for one test.
class RaiserTest : public ::testing::Test {
protected:
    // The log and message streams belong to the calling thread's context, so swapping those two
    // pointers is enough to catch what is written to them in the fixture's files.
    void SetUp() override {
        ctx = current_context();
        saved_log = ctx->log_stream;
        saved_msg = ctx->message_stream;
        log = std::tmpfile();
        msg = std::tmpfile();
        ctx->log_stream = log;
        ctx->message_stream = msg;
    }
    // The context gets its streams back before the files are closed, so it never holds a closed
    // one; gtest runs this after a failed ASSERT too.
    void TearDown() override {
        ctx->log_stream = saved_log;
        ctx->message_stream = saved_msg;
        std::fclose(log);
        std::fclose(msg);
    }
    thread_context* ctx = nullptr;
    FILE *saved_log = nullptr, *saved_msg = nullptr, *log = nullptr, *msg = nullptr;
};

// Returns a copy, so the tests can look at the exception after the handler has ended; when nothing
// is thrown the test is marked failed and goes on with an empty record.
template <class F>
rt_exception caught(F f) {
    try {
        f();
    } catch (const rt_exception& e) {
        return e;
    }
    ADD_FAILURE() << "nothing was thrown";
    return rt_exception();
}

}  // namespace

TEST_F(RaiserTest, ConstructorFields) {
    QV_TRACE("test::constructors");
    rt_exception bare(101);
    EXPECT_EQ(bare.code, 101);
    EXPECT_EQ(bare.message, "");
    EXPECT_EQ(bare.traceback, "");
    EXPECT_FALSE(bare.location);
    EXPECT_EQ(stream_text(log), "");  // the code-only form writes nothing

    errno = 0;
    ASSERT_EQ(std::fopen("/nonexistent-folder/missing.pde", "r"), nullptr);
    // Saved at once, because later library calls may change errno; it is put back before the
    // code-only constructor below reads it.
    int err = errno;
    // Code 2 makes the constructor take errno and add the system's text on a line of its own after
    // the message.
    rt_exception sys("Cannot open missing.pde", 2);
    EXPECT_EQ(sys.system_error, err);
    EXPECT_EQ(sys.message, std::string("Cannot open missing.pde\n") + std::strerror(err));
    errno = err;
    rt_exception sys_code(2);
    EXPECT_EQ(sys_code.system_error, err);
    EXPECT_EQ(sys_code.message, std::strerror(err));
    EXPECT_NE(sys_code.traceback.find("-----Called from test::constructors"), std::string::npos);

    // With code 1 errno is not looked at, though it may still be set, and a null message becomes
    // an empty one.
    rt_exception plain(nullptr, 1);
    EXPECT_EQ(plain.message, "");
    EXPECT_EQ(plain.system_error, 0);
    EXPECT_EQ(plain.traceback.rfind("-----Called from test::constructors\n", 0), 0u);

    rt_exception given("Memory Protection Fault", "-----Called from x\n", 1);
    EXPECT_EQ(given.traceback, "-----Called from x\n");
    std::string text = stream_text(log);
    EXPECT_NE(text.find("RT_Exception Cannot open missing.pde\n"), std::string::npos);
    EXPECT_NE(text.find("RT_Exception Memory Protection Fault\n-----Called from x\n\n"), std::string::npos);
}

TEST_F(RaiserTest, TrapAndUncleLines) {
    struct Case { void (*raise)(); const char* message; const char* line; };
    const Case cases[] = {
        {[] { TRAP("Illegal dvector Reference Release"); }, "Illegal dvector Reference Release",
         "TRAP: Illegal dvector Reference Release\n"},
        {[] { UNCLE("TRACEBACK OVERFLOW."); }, "TRACEBACK OVERFLOW.", "UNCLE: TRACEBACK OVERFLOW.\n"},
        {[] { length_error(3, 4, "dvector::add"); }, "Length Error 3:4 in dvector::add",
         "TRAP: Length Error 3:4 in dvector::add\n"},
        {[] { index_error_in(0, 7, "lvector::get"); }, "Index Error [0] of 7 in lvector::get",
         "TRAP: Index Error [0] of 7 in lvector::get\n"},
        {[] { index_error(9, 8); }, "Index Error [9] of 8", "TRAP: Index Error [9] of 8\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case writes over the log from the start, but the file is not shortened, so the rest
        // of an earlier, longer text can follow.
        std::rewind(log);
        testing::internal::CaptureStdout();
        rt_exception e = caught(c.raise);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(out, c.line);
        // 13 is the length of "RT_Exception "; for index_error(9, 8) the cut is at 27 + 13 + 20 =
        // 60 characters, before the traceback and any leftovers.
        std::string text = stream_text(log).substr(0, std::strlen(c.line) + 13 + std::strlen(c.message));
        EXPECT_EQ(text, std::string(c.line) + "RT_Exception " + c.message);
    }
}

TEST_F(RaiserTest, LongMessagesAreNotCut) {
    std::string long_text(5000, 'x');
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] { Thrower::halt(long_text.c_str()); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.message, "Error: \n" + long_text + "\nRun Halted.");
    EXPECT_EQ(out, e.message + "\n");
}

TEST_F(RaiserTest, HaltAndInternalError) {
    testing::internal::CaptureStdout();
    rt_exception h = caught([] { Thrower::halt("Too many nodes"); });
    rt_exception i = caught([] { Thrower::internal_error("bad tree"); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(h.code, 1);
    EXPECT_EQ(h.message, "Error: \nToo many nodes\nRun Halted.");
    EXPECT_EQ(i.message,
              "Error: bad tree\nAn internal processing error has occurred.\n       Please contact Telmarune Inc.");
    // Equality over the whole log shows that these two write the message and a newline only,
    // without the "RT_Exception" line and traceback that TRAP leaves.
    EXPECT_EQ(stream_text(log), h.message + "\n" + i.message + "\n");
}

TEST_F(RaiserTest, ParseErrors) {
    struct Case { const char* msg; const char* x1; const char* x2; const char* thrown; };
    const Case cases[] = {
        {"Unknown name ", "alpha", " in EQUATIONS", "Unknown name alpha in EQUATIONS"},
        {"Missing END", nullptr, nullptr, "Missing END"},
        {nullptr, "x", nullptr, "x"},
    };
    textloc where;
    where.column = 7;
    where.line = 12;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thrown);
        // The thrown message joins the three parts and skips null ones, while the streams get only
        // the first part under the position, so a null msg leaves an empty line there.
        rt_exception e = caught([&] { Thrower::parse_error(where, c.msg, c.x1, c.x2); });
        EXPECT_EQ(e.code, 100);
        EXPECT_EQ(e.message, c.thrown);
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->line, 12);
        EXPECT_EQ(e.location->column, 7);
        EXPECT_EQ(e.traceback.rfind("-----Called from Thrower::parse_error\n", 0), 0u);
    }
    std::string expected = "***** Line 12 Col 7:\nUnknown name \n***** Line 12 Col 7:\nMissing END\n"
                           "***** Line 12 Col 7:\n\n";
    EXPECT_EQ(stream_text(log), expected);
    EXPECT_EQ(stream_text(msg), expected);

    std::rewind(log);
    rt_exception n = caught([] { Thrower::node_error(nullptr, "Bad operand", nullptr, nullptr); });
    EXPECT_EQ(n.code, 100);
    EXPECT_EQ(stream_text(log).substr(0, 32), "***** Line 0 Col 0:\nBad operand\n");
}

TEST(Raisers, CodeOnlyThrowers) {
    struct Case { void (*raise)(); int code; };
    const Case cases[] = {{Thrower::user_interrupt, 101}, {Thrower::user_halt, 107}, {Thrower::interrupt, 101}};
    for (const auto& c : cases) {
        rt_exception e = caught(c.raise);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.message, "");
        EXPECT_EQ(e.traceback, "");
    }
    rt_exception m = caught([] { Thrower::user_interrupt_msg("closed"); });
    EXPECT_EQ(m.code, 101);
    EXPECT_EQ(m.message, "closed");
}

TEST(Raisers, CheckInterrupt) {
    EXPECT_EQ(check_interrupt(nullptr), 0);
    std::atomic<int> word{0};
    EXPECT_EQ(check_interrupt(&word), 0);
    // A value of 3 is handed back and stays in the word; 2 is used up, being reset to 0 as it
    // raises, so one request raises once.
    word = 3;
    EXPECT_EQ(check_interrupt(&word), 3);
    EXPECT_EQ(word.load(), 3);
    word = 2;
    rt_exception e = caught([&] { check_interrupt(&word); });
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.message, "INTERRUPT");
    EXPECT_EQ(word.load(), 0);
    // Paused: waits until another thread changes the word.
    word = 1;
    // The word is already 1 when the thread starts, so its wait ends at once; whether it stores 4
    // before or during the call, the result must be 4.
    std::thread resume([&] {
        while (word.load() != 1) std::this_thread::yield();
        word = 4;
    });
    EXPECT_EQ(check_interrupt(&word), 4);
    resume.join();
}

namespace {
class wrong_thread : public BThread {
public:
    wrong_thread() : BThread(stdout, stdout) {}
    // Waiting here, in the derived destructor, keeps message and the xrun override alive until the
    // thread has ended.
    ~wrong_thread() override { wait(); }
    std::string message;

protected:
    void xrun() override {
        try {
            check_main_thread("Dialog::show");
        } catch (const rt_exception& e) {
            message = e.message;
        }
    }
};
}  // namespace

TEST(Raisers, CheckMainThread) {
    EXPECT_EQ(check_main_thread("Dialog::show"), 0);
    wrong_thread t;
    t.start();
    t.wait();
    EXPECT_EQ(t.message, "Call Dialog::show from wrong thread!");
}

TEST(TextRecord, FiveTextsAndTheFourth) {
    // Texts are numbered from 1; a null argument and a number past the fifth both read as an empty
    // text.
    text_record r("a", nullptr, "c", "d", "e");
    EXPECT_EQ(r.text(1), "a");
    EXPECT_EQ(r.text(2), "");
    EXPECT_EQ(r.text(5), "e");
    EXPECT_EQ(r.text(10), "");
    r.set_text4("four");
    EXPECT_EQ(r.text(4), "four");
}

namespace {
// A stand-in for expression-tree nodes, reached through the registered hooks.
struct fake_node {
    textloc where;
    textloc later;  // what inferring a position finds
};
// The tests pass fake nodes as tree pointers, which needs the raiser to reach into a node through
// the hooks alone.
fake_node* as_fake(tree* t) { return reinterpret_cast<fake_node*>(t); }
}  // namespace

TEST_F(RaiserTest, NodeErrorThroughHooks) {
    trees::register_tree_hooks(
        [](tree*, FILE* f, const char* title) { std::fprintf(f, "%s\nTREE\n", title); },
        [](tree* t) {
            // A position without a file counts as unknown, so only then is later copied in.
            if (!as_fake(t)->where.file) as_fake(t)->where = as_fake(t)->later;
        },
        [](const tree* t) { return reinterpret_cast<const fake_node*>(t)->where; });
    textfile* some_file = reinterpret_cast<textfile*>(&ctx);  // any non-null file marks a position
    fake_node placed{{some_file, 4, 9}, {}};
    fake_node inferred{{}, {some_file, 2, 30}};
    fake_node nowhere{{}, {}};
    testing::internal::CaptureStdout();
    rt_exception a = caught([&] { Thrower::node_error(reinterpret_cast<tree*>(&placed), "Bad ", "x", nullptr); });
    rt_exception b = caught([&] { Thrower::node_error(reinterpret_cast<tree*>(&inferred), "Bad", nullptr, nullptr); });
    // No position can be found even after inferring, so node_error raises an internal error with
    // code 1 instead of a parse error, and the extra text "dropped" does not appear.
    rt_exception c = caught([&] { Thrower::node_error(reinterpret_cast<tree*>(&nowhere), "Lost", "dropped", nullptr); });
    testing::internal::GetCapturedStdout();
    // Cleared before the checks, so that no later test reaches hooks that expect fake nodes.
    trees::register_tree_hooks(nullptr, nullptr, nullptr);
    EXPECT_EQ(a.code, 100);
    EXPECT_EQ(a.message, "Bad x");
    EXPECT_EQ(a.location->line, 9);
    EXPECT_EQ(b.location->line, 30);
    EXPECT_EQ(b.location->column, 2);
    EXPECT_EQ(c.code, 1);
    EXPECT_EQ(c.message,
              "Error: Lost\nAn internal processing error has occurred.\n       Please contact Telmarune Inc.");
    EXPECT_EQ(stream_text(log).rfind("Parse_Error\nTREE\n***** Line 9 Col 4:\nBad \n", 0), 0u);
}
