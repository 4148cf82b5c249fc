// The program entry: records "MAIN" on the main thread's trace stack, marks
// the first thread as the GUI thread, hands the program its window (the
// window's start and the painting layer of the bitmap exports) and runs it
// (program/qvanmain.h) with the build's time and date, which become part of
// the version texts.  A build without the window (QV_WINDOW OFF, where gui
// and its QV_WITH_QT are not linked) leaves the window's entry empty: the
// program then runs scripts hidden only and refuses the bitmap exports.
#include "base/runtime/rtcontext.h"
#ifdef QV_WITH_QT
#include "gui/app/guistart.h"
#include "gui/replay/qplaylist.h"
#endif
#include "program/qvanmain.h"
#include "program/tasklist.h"

int main(int argc, char** argv) {
    gui_thread = 0;
    QV_TRACE("MAIN");
#ifdef QV_WITH_QT
    window_start.display_available = window_display_available;
    window_start.run = run_window;
    window_start.install_painting = qtreplay::install;
#endif
    return qvanmain(argc, argv, __TIME__, __DATE__);
}
