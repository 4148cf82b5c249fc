// The page of a view job: a stored plot file replayed.
//
// The page makes the viewer thread (gui/viewer) that reads the file and
// shows its frames; the thread reaches the page through the page's
// view_display, which carries its status work to the status panel and its
// plot work to the plot panel.  Layout (W, H the page's size, S the side
// width): status panel 0,0,S,H; plot panel S,0,W-S,H; bottom panel S,H,W-S,0.
#pragma once

#include <memory>
#include <string>

#include "gui/pages/guipage.h"

class ViewThread;
class view_display;

class ViewPage : public GUIPage {
    Q_OBJECT
public:
    // The page of a view job for the plot file; makes and starts the viewer
    // thread, which waits for its first command.
    ViewPage(PageJob* job, const std::string& file);
    // Ends and destroys the viewer thread, then the page.
    ~ViewPage() override;

    ViewThread* thread() const { return thread_.get(); }
    // Asks the viewer thread to close the job; the job is destroyed once it has ended.
    void requestclose();

protected:
    void resizeEvent(QResizeEvent* e) override;
    // The viewer thread's news of a state change: the View menu follows.
    void customEvent(QEvent* e) override;

private:
    std::unique_ptr<view_display> display_;
    std::unique_ptr<ViewThread> thread_;
};
