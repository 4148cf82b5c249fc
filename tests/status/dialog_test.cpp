// Message boxes without a GUI: the headless host, no-dialog mode and a registered host.
#include "status/dialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/stream_text.h"

namespace {

// Captures the calling thread's message stream for one test.
struct MessageCapture {
    FILE* saved;
    FILE* tmp;
    // Both initialisers run before the body, so saved holds the thread's previous stream, not the
    // temporary one.
    MessageCapture() : saved(current_context()->message_stream), tmp(std::tmpfile()) {
        current_context()->message_stream = tmp;
    }
    // The old stream goes back before the temporary one is closed, so the context never points at
    // a closed file.
    ~MessageCapture() {
        current_context()->message_stream = saved;
        std::fclose(tmp);
    }
    std::string text() { return stream_text(tmp); }
};

// A host that records the last request and answers a fixed value.
struct RecordingHost : dialog_host {
    int answer = 0;
    int calls = 0;
    dialog_kind kind{};
    std::string first, second;
    void serve(dialog_kind k, DialogRequest& r) override {
        ++calls;
        kind = k;
        // A null label is stored as an empty string, because building a std::string from a null
        // pointer is undefined.
        first = r.first ? r.first : "";
        second = r.second ? r.second : "";
        r.answer = answer;
    }
};

}  // namespace

TEST(Dialog, HeadlessAnswersDefaultsAndWritesTheText) {
    MessageCapture cap;
    EXPECT_EQ(Dialog::editcontinue("Run", "Bad Nodecell Patch"), 1);
    EXPECT_TRUE(Dialog::questionmsg("Q", "Go on?"));
    EXPECT_EQ(Dialog::askchoice(nullptr, "C", "Pick", "A", "B", "C"), 0);
    Dialog::infomsg("Info", "Done");
    EXPECT_EQ(cap.text(), "Run: Bad Nodecell Patch\nQ: Go on?\nC: Pick\nInfo: Done\n");
}

TEST(Dialog, ErrorLineIsWrittenOnceWhateverTheHost) {
    MessageCapture cap;
    Dialog::errormsg("Error", "boom");
    RecordingHost h;
    set_dialog_host(&h);
    Dialog::errormsg("Error", "again");
    // The host is a local object, so it is unregistered before it goes out of scope; otherwise
    // later tests would reach a dangling pointer.
    set_dialog_host(nullptr);
    EXPECT_EQ(h.calls, 1);
    EXPECT_EQ(h.kind, dialog_kind::error);
    EXPECT_EQ(cap.text(), "Error: boom\nError: again\n");
}

TEST(Dialog, NoDialogModeEditEndsTheRun) {
    MessageCapture cap;
    no_dialogs = true;
    std::atomic<DialogRequest*> slot{nullptr};
    EXPECT_EQ(Dialog::askchoice(&slot, "C", "Pick", "A", "B", nullptr), 0);
    // In this mode Edit ends the run by throwing with code 255, so reaching the line after the
    // call is itself a failure.
    try {
        Dialog::editcontinue("Run", "tangled");
        ADD_FAILURE() << "Edit did not end the run";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, 255);
    }
    Dialog::warningmsg("W", "careful");
    no_dialogs = false;
    EXPECT_EQ(slot, nullptr);
    // Only the warning leaves text; the choice and the edit question before it write nothing to
    // the stream.
    EXPECT_EQ(cap.text(), "W: careful\n");
}

TEST(Dialog, RegisteredHostServesTheLabelsAndAnswers) {
    RecordingHost h;
    set_dialog_host(&h);
    EXPECT_EQ(current_dialog_host(), &h);
    h.answer = 1;
    EXPECT_EQ(Dialog::editcontinue("Run", "x"), 1);
    EXPECT_EQ(h.first, "Continue");
    EXPECT_EQ(h.second, "Edit");
    // Answer 1 picked the first label, Continue, and returned; 0 stands for Edit and throws
    // instead.
    h.answer = 0;
    EXPECT_THROW(Dialog::editcontinue("Run", "x"), rt_exception);
    // A choice hands -1 back unchanged, while a yes/no question counts it as no.
    h.answer = -1;
    EXPECT_EQ(Dialog::askchoice(nullptr, "C", "t", "A", "B", "C"), -1);
    EXPECT_FALSE(Dialog::questionmsg("Q", "t"));
    set_dialog_host(nullptr);
}
