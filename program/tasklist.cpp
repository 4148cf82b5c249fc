// The GUI task list.
#include "program/tasklist.h"

#include <chrono>
#include <string>
#include <thread>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "status/dialog.h"

// Carries work from other threads to the GUI thread through one first-in, first-out queue. A push
// fills the next slot under m_ and signals wait_cv_; the GUI thread then pulls entries in
// task_loop, looks up each code's handler and runs it with the lock released. A poster that needs
// the result blocks on a semaphore, which the loop releases after the handler, even one that
// threw.
int gui_thread = 0;

bool is_gui_thread() { return is_current_thread(gui_thread); }

TaskList::TaskList() : slots_(size_t(capacity_ + 1)), handlers_(64) {
    // Does nothing by design: the queue runs in order, so a thread waiting on this task resumes
    // only after the tasks queued before it were taken.
    handlers_[TASK_SYNC] = [](TaskEntry&) {};
}

int TaskList::push(int code, void* object, std::uintptr_t arg1, std::uintptr_t arg2, std::uintptr_t arg3,
                   std::uintptr_t arg4, Semaphore* semaphore) {
    int n;
    bool was_empty;
    {
        MutexLocker lock(&m_, "Tasklist:push");
        if (capacity_ < count_ + 1) {
            // Slot 0 stays unused, hence the extra slot: a full list of 100 grows to 225 entries
            // in 226 slots.
            capacity_ = capacity_ * 5 / 4 + 100;
            slots_.resize(size_t(capacity_ + 1));
        }
        ++count_;
        TaskEntry& e = slots_[size_t(count_)];
        e.code = code;
        e.object = object;
        e.arg1 = arg1;
        e.arg2 = arg2;
        e.arg3 = arg3;
        e.arg4 = arg4;
        e.semaphore = semaphore;
        e.posted_on_gui = is_gui_thread() ? 1 : 0;
        n = count_;
        was_empty = n == 1;
        if (was_empty) {
            ++wakeups_;
            if (wake_) wake_();
        }
    }
    {
        // The waiter tests count_ under wait_m_, but count_ changes under m_. Passing through
        // wait_m_ here keeps the notify from falling between that test and the sleep, where it
        // would be lost.
        std::lock_guard<std::mutex> lock(wait_m_);
    }
    wait_cv_.notify_all();
    return n;
}

bool TaskList::pull(TaskEntry& out) {
    if (count_ < 1) return false;
    MutexLocker lock(&m_, "Tasklist:pull");
    // Tested again because the first test ran without the lock.
    if (count_ < 1) return false;
    out = slots_[1];
    for (int k = 2; k <= count_; ++k) slots_[size_t(k - 1)] = slots_[size_t(k)];
    --count_;
    return true;
}

void TaskList::set_handler(int code, handler h) {
    MutexLocker lock(&m_, "Tasklist:handler");
    if (code >= int(handlers_.size())) handlers_.resize(size_t(code + 1));
    if (code >= 0) handlers_[size_t(code)] = std::move(h);
}

TaskList::handler TaskList::handler_of(int code) {
    MutexLocker lock(&m_, "Tasklist:handler");
    return code >= 0 && code < int(handlers_.size()) ? handlers_[size_t(code)] : handler();
}

void TaskList::set_wake(std::function<void()> wake) {
    MutexLocker lock(&m_, "Tasklist:wake");
    wake_ = std::move(wake);
}

void TaskList::set_events(std::function<void()> events) { events_ = std::move(events); }

void TaskList::task_loop() {
    QV_TRACE("TaskList::task_loop");
    while (count_ > 0) {
        TaskEntry e;
        if (!pull(e)) break;
        // A copy, so the handler runs without m_ held and may itself push tasks or replace
        // handlers.
        handler h = handler_of(e.code);
        std::string failure;
        try {
            if (h) h(e);
            else Dialog::infomsg("", "Illegal Task");
        } catch (const rt_exception& x) {
            failure = "TaskList Catches rt_exception (" + std::to_string(x.code) + ")\n";
            if (!x.message.empty()) failure += "errmsg: " + x.message + "\n";
            if (!x.traceback.empty()) failure += "Trace: " + x.traceback + "\n";
        } catch (const std::exception& x) {
            failure = std::string("Unknown exception in Task_loop\n") + x.what() + "\n";
        } catch (...) {
            failure = "Unknown exception in Task_loop\n";
        }
        // The poster is released whatever the handler did.
        if (e.semaphore && !e.posted_on_gui) e.semaphore->release();
        if (!failure.empty()) {
            Dialog::errormsg("Error", failure.c_str());
            return;
        }
    }
}

void TaskList::run_and_wait(int code, void* object, std::uintptr_t arg1, std::uintptr_t arg2, std::uintptr_t arg3,
                            std::uintptr_t arg4) {
    // Waiting here would block the very thread that empties the queue. An exception from the
    // handler reaches the caller in this case.
    if (is_gui_thread()) {
        TaskEntry e;
        e.code = code;
        e.object = object;
        e.arg1 = arg1;
        e.arg2 = arg2;
        e.arg3 = arg3;
        e.arg4 = arg4;
        e.posted_on_gui = 1;
        handler h = handler_of(code);
        if (h) h(e);
        else Dialog::infomsg("", "Illegal Task");
        return;
    }
    Semaphore done(1);
    push(code, object, arg1, arg2, arg3, arg4, &done);
    done.acquire();
}

bool TaskList::wait_for_tasks(int ms) {
    std::unique_lock<std::mutex> lock(wait_m_);
    return wait_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return count_ > 0; });
}

bool TaskList::wait_until(const std::function<bool()>& done, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (events_) events_();
        task_loop();
        if (done()) break;
        // Short slices, since done() can turn true without any task being queued. The deadline is
        // tested only between passes, so a long handler can overrun it.
        wait_for_tasks(10);
    }
    return true;
}

TaskList& task_list() {
    static TaskList list;
    return list;
}
