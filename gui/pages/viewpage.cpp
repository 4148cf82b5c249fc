// The page of a view job.
#include "gui/viewer/selectlist.h"
#include "gui/viewer/viewthread.h"

#include "gui/pages/viewpage.h"

#include <QCoreApplication>
#include <QResizeEvent>


#include "gui/jobs/pagestack.h"
#include "gui/panes/pdepanel.h"
#include "gui/status/sidepanel.h"
#include "gui/viewer/viewpanel.h"
#include "gui/window/handover.h"

namespace {

// The viewer thread's news goes to the GUI thread as an event.
constexpr QEvent::Type state_event = QEvent::Type(QEvent::User + 212);

}  // namespace

void ViewPage::customEvent(QEvent* e) {
    handed_event::received();
    if (e->type() != state_event) return GUIPage::customEvent(e);
    if (pagestack) pagestack->buildviewmenu();
}

ViewPage::ViewPage(PageJob* page_job, const std::string& file) : GUIPage(page_job, file, false) {
    auto display = std::make_unique<panel_view_display>(plotpanel, sidepanel);
    // The thread's end closes the job once the thread has finished.
    display->on_close = [this] {
        if (pagestack) pagestack->closejob(this->job, thread());
    };
    // The frames counted, a movie started or ended: the View menu's states follow (on the GUI thread).
    display->on_state_change = [this] { handed_event::post(this, new handed_event(state_event)); };
    display_ = std::move(display);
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
