// The drawing host of the task list and the drawing tasks' handlers.
#include "program/drawtasks.h"

#include <cstdint>

#include "base/text/bfilio.h"
#include "drawing/drawing.h"
#include "drawing/drawlist.h"
#include "drawing/plotwindow.h"
#include "program/tasklist.h"

namespace {

// The drawing library's way to the GUI thread: the task list.
class task_drawing_host : public drawing_host {
public:
    bool on_gui_thread() override { return is_gui_thread(); }
    void push_task(int code, void* object, std::intptr_t a1, std::intptr_t a2, std::intptr_t a3, std::intptr_t a4,
                   Semaphore* done) override {
        task_list().push(code, object, std::uintptr_t(a1), std::uintptr_t(a2), std::uintptr_t(a3),
                         std::uintptr_t(a4), done);
    }
};
task_drawing_host drawing_tasks;

static_assert(TASK_SWAP == gui_task::swap_page && TASK_WRITEPLOT == gui_task::write_plot);

}  // namespace

void install_drawing_tasks() {
    TaskList& tl = task_list();
    tl.set_handler(TASK_SWAP, [](TaskEntry& e) { static_cast<pagelist*>(e.object)->swap(); });
    // A picture's display chains into the plot file (drawing::writeplot from a solver thread).
    tl.set_handler(TASK_WRITEPLOT, [](TaskEntry& e) {
        static_cast<drawing*>(e.object)->GUIwriteplot(*reinterpret_cast<bfilio*>(e.arg2), int(e.arg1));
    });
    set_drawing_host(&drawing_tasks);
}

void remove_drawing_tasks() { set_drawing_host(nullptr); }
