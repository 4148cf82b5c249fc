// The program entry: records "MAIN" on the main thread's trace stack, marks
// the first thread as the GUI thread and runs the program (gui/app/qvanmain.h)
// with the build's time and date, which become part of the version texts.
#include "base/runtime/rtcontext.h"
#include "gui/app/qvanmain.h"
#include "gui/app/tasklist.h"

int main(int argc, char** argv) {
    gui_thread = 0;
    QV_TRACE("MAIN");
    return qvanmain(argc, argv, __TIME__, __DATE__);
}
