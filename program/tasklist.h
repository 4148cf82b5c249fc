// The GUI task list: how other threads get work done on the GUI thread.
//
// Only the GUI thread touches the user interface.  Any other thread that
// needs it posts a task (a code, an object and up to four pointer-sized
// arguments) on the one TaskList and, when it needs the result, waits on a
// semaphore of its own until the GUI thread has run the task.  The GUI
// thread runs the queued tasks, oldest first, in task_loop, which its main
// loop calls on every pass and which handlers call again while they wait.
// The list knows no widget: each code's handler is registered by the part
// that owns it, and the wake-up of a GUI thread waiting for events is a
// hook (the toolkit's custom event; the headless main loop waits on the
// list itself).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/runtime/mutex.h"

// Task codes.
enum task_code : int {
    TASK_CLOSEJOB = 8,
    TASK_EDITMODE = 9,
    TASK_CLOSEALL = 11,
    TASK_EXPLODE = 12,
    TASK_IMPLODE = 13,
    TASK_CREATEPANEL = 14,
    TASK_HIDETAB = 16,
    TASK_SHOWGROUP = 17,
    TASK_SHOWALL = 18,
    TASK_REPAINT = 19,
    TASK_REDRAW = 20,
    TASK_SHOWLAYOUT = 21,
    TASK_CLEARPANEL = 22,
    TASK_LOADPANE = 23,
    TASK_WRITEPLOT = 24,
    TASK_EXPORTPLOT = 25,
    TASK_BATCHJOB = 30,
    TASK_TABICON = 31,
    TASK_PARSEERROR = 33,
    TASK_SELECTLIST = 34,
    TASK_SIDEPANEL = 35,
    TASK_CAPTION = 36,
    TASK_SYNC = 41,
    TASK_SWAP = 42,
};

// One queued task.
struct TaskEntry {
    int code = 0;                  // task code
    std::uintptr_t arg1 = 0;       // arguments: integers or pointers by code
    std::uintptr_t arg3 = 0;
    void* object = nullptr;        // the object the task acts on
    std::uintptr_t arg2 = 0;
    std::uintptr_t arg4 = 0;
    Semaphore* semaphore = nullptr;  // released once after the task has run (null: none)
    std::uint8_t posted_on_gui = 0;  // the GUI thread pushed the task itself
};

// The registry index of the GUI thread (the process's first thread: 0).
extern int gui_thread;
// Whether the caller runs on the GUI thread.
bool is_gui_thread();

// The task list.
class TaskList {
public:
    // What runs a task of one code.
    using handler = std::function<void(TaskEntry&)>;

    // An empty list of capacity 100.
    TaskList();
    TaskList(const TaskList&) = delete;
    TaskList& operator=(const TaskList&) = delete;

    // Queues a task (any thread); returns the new entry count.  The list
    // grows to capacity x 5 / 4 + 100 when full; the wake hook is called
    // when the list was empty.
    int push(int code, void* object, std::uintptr_t arg1 = 0, std::uintptr_t arg2 = 0, std::uintptr_t arg3 = 0,
             std::uintptr_t arg4 = 0, Semaphore* semaphore = nullptr);
    // Takes the oldest entry; false when there is none (GUI thread).
    bool pull(TaskEntry& out);
    // Runs the queued tasks, oldest first (GUI thread).  A handler that
    // throws still releases its poster; the error is reported with the
    // caption "Error" and the loop returns, leaving the later tasks queued.
    void task_loop();
    // Runs a task on the GUI thread and waits for it: in place on the GUI
    // thread, else posted with a one-unit semaphore.
    void run_and_wait(int code, void* object, std::uintptr_t arg1 = 0, std::uintptr_t arg2 = 0,
                      std::uintptr_t arg3 = 0, std::uintptr_t arg4 = 0);
    // Waits at most ms milliseconds for a task to be queued; true when one is.
    bool wait_for_tasks(int ms);
    // Runs the task loop until done() holds or timeout_ms have passed; true
    // when done() held.  The GUI thread's waits on other threads use it, so
    // that the tasks those threads post meanwhile still run, and so do the
    // window's events (the events hook), a question box among them.
    bool wait_until(const std::function<bool()>& done, int timeout_ms);

    // Registers the handler of a code (a code without one is "Illegal Task").
    void set_handler(int code, handler h);
    // The handler registered for a code (empty when none).
    handler handler_of(int code);
    // The wake-up of a GUI thread that waits for events (may be empty).
    void set_wake(std::function<void()> wake);
    // What processes the window's pending events while the GUI thread waits
    // in wait_until (may be empty: a run without a window).
    void set_events(std::function<void()> events);

    int count() const { return count_; }
    int capacity() const { return capacity_; }
    // Wake-ups given so far.
    int wakeups() const { return wakeups_; }

private:
    Mutex m_;
    std::mutex wait_m_;
    std::condition_variable wait_cv_;
    std::atomic<int> count_{0};  // read without the lock by pull's first test
    int capacity_ = 100;
    int wakeups_ = 0;
    std::vector<TaskEntry> slots_;  // 1-based: slot 1 is the oldest entry
    std::vector<handler> handlers_;
    std::function<void()> wake_;    // called under m_
    std::function<void()> events_;  // GUI thread only
};

// The program's task list.
TaskList& task_list();
