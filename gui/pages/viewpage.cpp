// The page of a view job and the display its viewer thread shows frames on.
#include "gui/viewer/selectlist.h"
#include "gui/viewer/viewthread.h"

#include "gui/pages/viewpage.h"

#include <QResizeEvent>

#include "gui/jobs/pagestack.h"
#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"
#include "gui/status/sidepanel.h"
#include "gui/viewer/viewstatus.h"

namespace {

// The view page as its viewer thread sees it: the status half through the
// status panel's records, the plot half through the plot panel's any-thread forms.
class page_view_display : public status_view_display {
public:
    page_view_display(ViewPage* page) : status_view_display(page->sidepanel), page_(page) {}

    // The panes replay the file's pictures in the palette of its version.
    void create_panes(int count, int version) override {
        page_->plotpanel->setversion(version);
        page_->plotpanel->createplotpanel(count, true);
    }
    void set_caption(int pane, const std::string& caption) override {
        page_->plotpanel->callsetcaption(pane, caption.c_str());
    }
    bool load_pane(bfilio& file, const plot_header& plot, bool repaint) override {
        return page_->plotpanel->loadpane(file, plot.pane, repaint);
    }
    void show_panes(const std::vector<int>& panes) override { page_->plotpanel->calldisplayplotgroup(panes); }
    void redraw(int pane) override { page_->plotpanel->callredraw(pane); }
    int enlarged_pane() override { return page_->plotpanel->shown(); }
    std::string export_pane(int pane, const std::string& name, int format, int width, int pen) override {
        QPlotWindow* w = page_->plotpanel->panewindow(pane);
        if (!w) return "Export Failed!";
        return w->exportplot(name.c_str(), format, width, pen);
    }
    void close_job() override {
        if (pagestack) pagestack->closejob(page_->job, page_->thread());
    }

private:
    ViewPage* page_;
};

}  // namespace

ViewPage::ViewPage(PageJob* job, const std::string& file) : GUIPage(job, file, false) {
    display_ = std::make_unique<page_view_display>(this);
    show();
    thread_ = std::make_unique<ViewThread>(display_.get(), file, this);
    basename = thread_->base_name();
    folder = thread_->folder();
    extension = thread_->extension();
    sidepanel->setheading(QString::fromStdString(basename));
}

ViewPage::~ViewPage() {
    // The thread ends before the display it shows frames on.
    thread_.reset();
    display_.reset();
}

void ViewPage::requestclose() {
    if (thread_) thread_->close();
}

void ViewPage::resizeEvent(QResizeEvent* e) {
    GUIPage::resizeEvent(e);
    const int W = width(), H = height(), S = sidewidth;
    bottomheight = 0;
    sidepanel->setGeometry(0, 0, S, H);
    plotpanel->setGeometry(S, 0, W - S, H);
    bottompanel->setGeometry(S, H, W - S, 0);
}
