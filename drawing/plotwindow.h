// What the drawing library needs of the GUI, as abstract interfaces.
//
// The library never links the GUI toolkit.  A drawing may be attached to a
// PlotWindow (a plot pane), which it asks for the aspect ratio of a list's
// viewport and for repaints; the window shares the drawing's page.
// Work that must run on the GUI thread (writing display chains to the plot
// file, swapping them in) goes through the drawing_host that the GUI
// registers at start-up.  Without a host the calling thread counts as the
// GUI thread and such work runs at once, which is what tests and batch
// tools want.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "drawing/drawlist.h"

class Semaphore;

// The GUI task codes the drawing library posts.
namespace gui_task {
constexpr int load_pane = 23;   // read a pane's lists from the plot file
constexpr int write_plot = 24;  // write a drawing's lists to the plot file
constexpr int swap_page = 42;   // swap a drawing's three lists
constexpr int export_page = 43; // export a shown drawing's page (drawing::exportplot from another thread)
}  // namespace gui_task

class PlotWindow;

// How a drawing reaches the window it is attached to: the window cuts the
// link when it goes, so a drawing that outlives its window stops using it
// (it then sizes its plots as a drawing without a window) instead of
// calling a window that no longer exists.
struct window_link {
    std::mutex lock;                 // held while a drawing calls the window
    PlotWindow* window = nullptr;    // null once the window has gone
};

// An output window that shows the three lists of one page.
//
// The page is shared: the drawing that draws it, the window it was handed
// to and an enlarged pane that shows the same picture each hold a share,
// and the page is freed with the last of them, whichever goes first.
class PlotWindow {
public:
    PlotWindow() : link_(std::make_shared<window_link>()) { link_->window = this; }
    PlotWindow(const PlotWindow&) = delete;
    PlotWindow& operator=(const PlotWindow&) = delete;
    // Cuts the link and drops the window's share of its page.
    virtual ~PlotWindow() { unlink(); }
    // Width-to-height ratio of the viewport of list `mode` (0 the whole window).
    virtual double aspect(int mode) = 0;
    // Repaints the window through the toolkit (any thread: it only schedules).
    virtual void repaint() = 0;

    // The page shown, or null (the window's share keeps it alive).
    std::shared_ptr<pagelist> page() const {
        std::lock_guard<std::mutex> lock(page_lock_);
        return page_;
    }
    // Shows a page (null: none), sharing it with its other holders.
    void set_page(std::shared_ptr<pagelist> p) {
        std::lock_guard<std::mutex> lock(page_lock_);
        page_ = std::move(p);
    }

    // The link that attached drawings keep.
    std::shared_ptr<window_link> link() const { return link_; }

    std::atomic<std::uint8_t> list_use{0};  // lists drawn into: 1, 2 or 3 ORed in by drawing::setlist

protected:
    // Cuts the link, waiting for a drawing's call in progress; a derived
    // window calls it first thing in its destructor, while it is whole.
    void unlink() {
        std::lock_guard<std::mutex> lock(link_->lock);
        link_->window = nullptr;
    }

private:
    std::shared_ptr<window_link> link_;
    mutable std::mutex page_lock_;  // the drawing's thread hands pages over while the GUI thread shows them
    std::shared_ptr<pagelist> page_;
};

// The GUI services behind the library.
class drawing_host {
public:
    virtual ~drawing_host() = default;
    // Whether the calling thread is the GUI thread.
    virtual bool on_gui_thread() = 0;
    // Appends a task to the GUI task list; the GUI thread runs it and
    // releases `done` when it is not null.
    virtual void push_task(int code, void* object, std::intptr_t a1, std::intptr_t a2, std::intptr_t a3,
                           std::intptr_t a4, Semaphore* done) = 0;
    // An information message box (caption may be null); the default writes
    // the text to the calling thread's log.
    virtual void infomsg(const char* caption, const char* text);
};

// Registers the host (null: none, every thread counts as the GUI thread).
void set_drawing_host(drawing_host* host);
// The registered host, or null.
drawing_host* get_drawing_host();
// Whether the calling thread may touch display chains directly.
bool on_gui_thread();
// Swaps a page's three lists on the GUI thread (task 42 from any other
// thread, waiting until it has run).
void publish_page(pagelist* page);
// An information message through the host, or to the log without one.
void drawing_info(const char* caption, const char* text);
