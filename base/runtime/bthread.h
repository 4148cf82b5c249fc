// The base class of every thread the system starts (worker, solver and
// viewer threads).  Constructing a BThread takes a slot of the thread
// registry and builds the thread's context, whose trace stack starts as a
// copy of the creator's chain; starting it runs the derived class's xrun in
// the new thread with that context bound and the fault handlers installed,
// and frees the per-thread work records of other modules when xrun returns.
#pragma once

#include <cstdio>
#include <thread>

#include "base/runtime/rtcontext.h"

// A registered thread; derived classes supply the body as xrun.
class BThread {
public:
    // Takes a registry slot and builds the context (in the creating thread);
    // raises TRAP when all 100 slots are in use.  The thread is not started.
    BThread(FILE* log, FILE* msg);
    // Frees the context and the slot; the owner waits for the body to end first.
    virtual ~BThread();
    BThread(const BThread&) = delete;
    BThread& operator=(const BThread&) = delete;

    // Starts the thread: it runs run() and so xrun().
    void start();
    // Waits without time limit until the body has returned.
    void wait();

    // The thread's registry slot.
    int registry_index() const { return index_; }
    // The thread's context (owned by the thread object).
    thread_context* context() const { return context_; }

protected:
    // What the new thread executes: registers its identity, binds its
    // context, installs the fault handlers, calls xrun and then frees the
    // work records that the body left in its context.  PDEThread's command
    // run(bool) hides it on purpose; g++ reports a hiding at the hidden
    // function, so its warning is silenced here (clang's in pdethread.h).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
#endif
    virtual void run();
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    // The body of the derived thread; it catches its own exceptions.
    virtual void xrun() = 0;

private:
    int index_ = 0;
    thread_context* context_ = nullptr;
    std::thread thread_;
};
