// The registered GUI host of the drawing library.
#include "drawing/plotwindow.h"

#include <atomic>

namespace {
std::atomic<drawing_host*> host{nullptr};
}

void set_drawing_host(drawing_host* h) { host.store(h); }

drawing_host* get_drawing_host() { return host.load(); }

bool on_gui_thread() {
    drawing_host* h = host.load();
    return !h || h->on_gui_thread();
}
