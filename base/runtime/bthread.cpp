// The thread base class and its registry slots.
#include "base/runtime/bthread.h"

#include <memory>
#include <string>

#include "base/runtime/platform.h"
#include "base/runtime/rtexception.h"

BThread::BThread(FILE* log, FILE* msg) {
    MutexLocker lock(&registry_mutex, "Bthread");
    trace_stack* mine = current_context()->stack;
    auto stack = mine ? std::make_unique<trace_stack>(*mine) : std::make_unique<trace_stack>();

    // The lowest free slot above the main thread's; a new slot only when none is free.
    int count = registry.count.load();
    int slot = count;
    for (int s = 1; s < count; ++s) {
        if (registry.ids[s].load() == 0) {
            slot = s;
            break;
        }
    }
    if (slot >= thread_registry::slots)
        TRAP("Too many threads: all " + std::to_string(thread_registry::slots) +
             " slots of the thread registry are in use");

    auto ctx = std::make_unique<thread_context>(log, msg, stack.get(), slot);
    stack->owner = slot;
    registry.ids[slot].store(thread_registry::reserved);
    registry.contexts[slot].store(ctx.get());
    if (slot == count) registry.count.store(count + 1);
    static_cast<void>(stack.release());  // freed with the context, through context_->stack
    index_ = slot;
    context_ = ctx.release();
}

BThread::~BThread() {
    if (thread_.joinable()) thread_.join();  // owners wait first; this is the safety net
    MutexLocker lock(&registry_mutex, "Bthread");
    delete context_->stack;
    delete context_;
    registry.contexts[index_].store(nullptr);
    registry.ids[index_].store(0);
}

void BThread::start() { thread_ = std::thread([this] { run(); }); }

void BThread::wait() {
    if (thread_.joinable()) thread_.join();
}

void BThread::run() {
    registry.ids[index_].store(current_thread_id());
    bind_current_context(context_);
    platform::set_signals();
    xrun();
    // The work records the body made go now, off this thread's own count.
    release_work(context_);
    bind_current_context(nullptr);
}
