// An event another thread makes and the GUI thread receives.  Qt's event
// queue hands it over under its own lock, which the thread sanitizer cannot
// see; so the making thread raises a count once the event is built, and the
// receiver reads the count before it looks at the event: what the making
// thread wrote is then seen to happen before what the GUI thread reads.
#pragma once

#include <QEvent>

#include <atomic>

class handed_event : public QEvent {
public:
    explicit handed_event(QEvent::Type type) : QEvent(type) { count_.fetch_add(1, std::memory_order_release); }
    // Called by the receiver before it reads an event.
    static void received() { count_.load(std::memory_order_acquire); }

private:
    static inline std::atomic<unsigned> count_{0};
};
