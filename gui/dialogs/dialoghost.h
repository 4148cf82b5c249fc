// The window's message boxes and questions.
//
// While the window is up, the requests of namespace Dialog (status/dialog.h)
// are served here.  On the GUI thread a box is shown at once and the call
// returns when it is answered; meanwhile the window's events and the GUI
// task list keep running, so other threads are not held up.  From any other
// thread the request is posted to the GUI thread as a custom event and the
// caller sleeps until the box has been answered.  Messages (information,
// warning, error) and the yes/no question are modal message boxes; a choice
// is the modeless dialog "asyncdlg" with one to three buttons ("Yesbutton",
// "Nobutton", "CancelButton").
//
// Every request gets an answer, so no thread waits for ever: Escape or
// closing a yes/no box answers No; Escape or closing a choice answers as its
// last button does (the third, -1, when it has one, else the second, 0,
// else the only one, 1); a request still queued or a box still open when the
// window goes is answered the same way.  Dialog::dismiss_pending answers an
// open choice 0, as its second button does.  The no-dialog mode is decided
// before any host is asked, so it is unchanged.
#pragma once

#include "status/dialog.h"

namespace window_dialogs {
// Registers the window's host (GUI thread, once the QApplication exists).
void start();
// Answers every request still queued or open as a dismissed box does,
// restores the host that was registered before and releases the window's
// objects (GUI thread, before the QApplication ends).
void stop();
// Whether the window's host is registered.
bool running();
// The answer of a request whose box was dismissed (Escape, closed, or open
// when the window went).
int dismissed_answer(dialog_kind kind, const DialogRequest& request);
// Boxes open now for requests of any thread.
int open_boxes();
}  // namespace window_dialogs
