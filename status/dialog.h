// Message boxes and questions that any thread may raise.
//
// Solver, worker and viewer threads tell the user something (an error, a
// warning, a piece of information) or ask a question (yes/no, or a choice
// of up to three answers) through the operations of namespace Dialog.  They
// build a request and hand it to the registered dialog host: the GUI
// registers a host that carries the request to its own thread and waits for
// the user; without one the headless host serves it, writing the text to the
// calling thread's message stream and answering with the request's default
// (Yes for a yes/no question, "Continue" for the edit-or-continue question,
// the first-of-none answer 0 for other choices).  The no-dialog mode of a
// silent batch run (`no_dialogs`) is decided here, before any host is asked.
#pragma once

#include <atomic>

// The kinds of request, numbered as the events that carry them to the GUI.
enum class dialog_kind : int {
    information = 1001,  // one OK button
    question = 1003,     // Yes (default) and No
    choice = 1005,       // one to three labelled buttons
    error = 1006,        // critical box, one OK button
    warning = 1007,      // warning box, one OK button
};

// One request, alive on the caller's stack until its operation returns.
struct DialogRequest {
    const char* caption = nullptr;  // window caption; may be null
    const char* text = nullptr;     // the message
    const char* first = nullptr;    // first button of a choice
    const char* second = nullptr;   // second button; null = none
    const char* third = nullptr;    // third button; null = none
    int answer = 0;                 // 1 first / Yes, 0 second / No, -1 third
    int default_answer = 0;         // what a host without a user answers
};

// Where requests are served: the GUI's host or the headless one.
class dialog_host {
public:
    virtual ~dialog_host();
    // Shows the request (or records it) and, for questions, stores the answer;
    // returns when the request is done.  May be called from any thread.
    virtual void serve(dialog_kind kind, DialogRequest& request) = 0;
    // Answers 0 to the choice open for this request, as its second button
    // does; nothing when none is open (the headless host never has one).
    virtual void dismiss(const DialogRequest* request);
};

// The host of runs without a GUI: writes "%s: %s\n" (caption, text) to the
// calling thread's message stream and answers with the default.
class headless_host : public dialog_host {
public:
    // Writes the request and stores its default answer.
    void serve(dialog_kind kind, DialogRequest& request) override;
};

// The silent batch mode: set once at start-up, read by every request.
extern std::atomic<bool> no_dialogs;

// Registers the host that serves requests (null restores the headless host);
// returns the previous host.  The host must outlive its registration.
dialog_host* set_dialog_host(dialog_host* host);
// The host that serves requests now.
dialog_host* current_dialog_host();

namespace Dialog {
// Yes/no question; true for Yes (a box closed or left by Escape says No).
// Asked also in no-dialog mode.
bool questionmsg(const char* caption, const char* text);
// Writes "%s: %s\n" to the message stream, then (unless no_dialogs) shows an error box.
void errormsg(const char* caption, const char* text);
// A warning box; in no-dialog mode only the "%s: %s\n" line.
void warningmsg(const char* caption, const char* text);
// An information box; in no-dialog mode only the "%s: %s\n" line.
void infomsg(const char* caption, const char* text);
// A choice of one to three buttons: 1 first, 0 second, -1 third; a box
// closed or left by Escape answers as its last button.  In
// no-dialog mode 0 at once, the slot untouched.  While the question is open
// the slot (when given) holds the request.
int askchoice(std::atomic<DialogRequest*>* pending, const char* caption, const char* text, const char* first,
              const char* second, const char* third);
// Answers the choice open in a pending slot with 0, as its second button
// does, so that the thread waiting for it goes on; nothing when the slot
// holds no open question.  GUI thread.
void dismiss_pending(const std::atomic<DialogRequest*>& pending);
// "Continue" or "Edit" about a fault: returns 1 for Continue; Edit (the
// no-dialog answer, and the answer of a box closed or left by Escape) waits
// 50 ms and throws rt_exception with code 255, which ends the run.
int editcontinue(const char* caption, const char* text);
}  // namespace Dialog
