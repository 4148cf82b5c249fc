// The registered GUI host of the drawing library.
#include "drawing/plotwindow.h"

#include <atomic>
#include <cstdio>

#include "base/runtime/mutex.h"
#include "base/runtime/rtcontext.h"

namespace {
// Sends page swaps and messages through one process-wide atomic host pointer that is not owned
// here, or handles them on the calling thread while it is null.
std::atomic<drawing_host*> host{nullptr};

void log_info(const char* caption, const char* text) {
    FILE* log = current_context()->log_stream;
    // Without a log stream the message is dropped.
    if (log) std::fprintf(log, "%s%s%s\n", caption ? caption : "", caption ? ": " : "", text ? text : "");
}
}  // namespace

void set_drawing_host(drawing_host* h) { host.store(h); }

drawing_host* get_drawing_host() { return host.load(); }

bool on_gui_thread() {
    // Loaded once into a local, so the null test and the call use the same pointer even when
    // set_drawing_host runs in between.
    drawing_host* h = host.load();
    return !h || h->on_gui_thread();
}

void drawing_host::infomsg(const char* caption, const char* text) { log_info(caption, text); }

void publish_page(pagelist* page) {
    QV_TRACE("publish_page");
    drawing_host* h = host.load();
    if (!h || h->on_gui_thread()) {
        page->swap();
        return;
    }
    Semaphore done(1);
    h->push_task(gui_task::swap_page, page, 0, 0, 0, 0, &done);
    done.acquire();
}

void drawing_info(const char* caption, const char* text) {
    drawing_host* h = host.load();
    if (h)
        h->infomsg(caption, text);
    else
        log_info(caption, text);
}
