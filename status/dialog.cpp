// Dispatch of message boxes and questions to the registered dialog host.
#include "status/dialog.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

// Turns each message or question into a request on the caller's stack and passes it to the current
// host, which writes its answer back into the same request. A null active host stands for the
// built-in headless one, so there is always a host to serve. Under no_dialogs, notices and errors
// shrink to a written line and choices answer 0 without reaching a host, while yes/no questions
// are still served.
std::atomic<bool> no_dialogs{false};

namespace {

headless_host default_host;
std::atomic<dialog_host*> active_host{nullptr};

// "%s: %s\n" with a null caption as empty, flushed.
void write_line(const DialogRequest& r) {
    FILE* f = current_context()->message_stream;
    if (!f) f = stdout;
    std::fprintf(f, "%s: %s\n", r.caption ? r.caption : "", r.text ? r.text : "");
    std::fflush(f);
}

void serve(dialog_kind kind, DialogRequest& r) { current_dialog_host()->serve(kind, r); }

// The choice with a given answer for hosts without a user.
int choose(std::atomic<DialogRequest*>* pending, DialogRequest& r) {
    // This 0 overrides the request's default: editcontinue has default 1, so it means Edit here
    // but Continue under the headless host.
    if (no_dialogs.load(std::memory_order_relaxed)) return 0;
    // The slot points at a request on the caller's stack, so it must be emptied before that
    // request dies, also when the host throws.
    if (pending) pending->store(&r);
    try {
        serve(dialog_kind::choice, r);
    } catch (...) {
        if (pending) pending->store(nullptr);
        throw;
    }
    if (pending) pending->store(nullptr);
    return r.answer;
}

}  // namespace

dialog_host::~dialog_host() = default;

void dialog_host::dismiss(const DialogRequest*) {}

void headless_host::serve(dialog_kind kind, DialogRequest& r) {
    // An error line is written by errormsg itself, whatever the host.
    if (kind != dialog_kind::error) write_line(r);
    // A yes/no question gets Yes whatever default the request carries.
    r.answer = kind == dialog_kind::question ? 1 : r.default_answer;
}

dialog_host* set_dialog_host(dialog_host* host) {
    dialog_host* old = active_host.exchange(host);
    // Never returns null, so a caller can hand the result back later to restore the earlier host.
    return old ? old : &default_host;
}

dialog_host* current_dialog_host() {
    dialog_host* h = active_host.load();
    return h ? h : &default_host;
}

namespace Dialog {

bool questionmsg(const char* caption, const char* text) {
    QV_TRACE("Dialog::questionmsg");
    DialogRequest r;
    r.caption = caption;
    r.text = text;
    r.default_answer = 1;
    serve(dialog_kind::question, r);
    return r.answer == 1;
}

void errormsg(const char* caption, const char* text) {
    QV_TRACE("Dialog::errormsg");
    DialogRequest r;
    r.caption = caption;
    r.text = text;
    // The line goes out before the box, so the text is written even if the host throws. The
    // headless host skips errors, which keeps the line from appearing twice.
    write_line(r);
    if (!no_dialogs.load(std::memory_order_relaxed)) serve(dialog_kind::error, r);
}

// warningmsg and infomsg differ only in the box they ask for.
static void notice(dialog_kind kind, const char* caption, const char* text) {
    DialogRequest r;
    r.caption = caption;
    r.text = text;
    // Either branch gives one line without a GUI, since the headless host writes its own.
    if (no_dialogs.load(std::memory_order_relaxed)) write_line(r);
    else serve(kind, r);
}

void warningmsg(const char* caption, const char* text) {
    QV_TRACE("Dialog::warningmsg");
    notice(dialog_kind::warning, caption, text);
}

void infomsg(const char* caption, const char* text) {
    QV_TRACE("Dialog::infomsg");
    notice(dialog_kind::information, caption, text);
}

int askchoice(std::atomic<DialogRequest*>* pending, const char* caption, const char* text, const char* first,
              const char* second, const char* third) {
    QV_TRACE("Dialog::askchoice");
    DialogRequest r;
    r.caption = caption;
    r.text = text;
    r.first = first;
    r.second = second;
    r.third = third;
    return choose(pending, r);
}

int editcontinue(const char* caption, const char* text) {
    QV_TRACE("Dialog::editcontinue");
    DialogRequest r;
    r.caption = caption;
    r.text = text;
    r.first = "Continue";
    r.second = "Edit";
    r.default_answer = 1;
    // No slot is passed, so dismiss_pending cannot reach this question.
    int a = choose(nullptr, r);
    if (a != 0) return a;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    throw rt_exception(int(rt_edit));
}

void dismiss_pending(const std::atomic<DialogRequest*>& pending) {
    if (const DialogRequest* r = pending.load()) current_dialog_host()->dismiss(r);
}

}  // namespace Dialog
