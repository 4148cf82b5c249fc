// An event another thread makes and the GUI thread receives.  Qt's event
// queue hands it over under its own lock, which the thread sanitizer cannot
// see; so the making thread raises a count when it posts the event, whole
// (a derived event's own members included), and the receiver reads the
// count before it looks at the event: what the making thread wrote is then
// seen to happen before what the GUI thread reads.
#pragma once

#include <QCoreApplication>
#include <QEvent>

#include <atomic>

class handed_event : public QEvent {
public:
    explicit handed_event(QEvent::Type type) : QEvent(type) {}
    // Posts the event to the receiver, once it is built.
    static void post(QObject* receiver, handed_event* e) {
        count_.fetch_add(1, std::memory_order_release);
        QCoreApplication::postEvent(receiver, e);
    }
    // Called by the receiver before it reads an event.
    static void received() { count_.load(std::memory_order_acquire); }

private:
    static inline std::atomic<unsigned> count_{0};
};
