// The page of a view job.
// The system's headers come before Qt's, whose 'slots' keyword they would meet.
#include "gui/app/tasklist.h"

#include "gui/pages/viewpage.h"
#include <QResizeEvent>
#include "gui/jobs/pagestack.h"
#include "gui/panes/pdepanel.h"
#include "gui/status/sidepanel.h"

ViewPage::ViewPage(PageJob* job, const std::string& file) : GUIPage(job, file, false) {
    sidepanel->report("Plot file", basename.c_str());
    sidepanel->report("Viewer", "not built yet");
    show();
}

void ViewPage::requestclose() {
    // No viewer thread to end: the job closes once the task list runs.
    task_list().push(TASK_CLOSEJOB, job, 0);
}

void ViewPage::resizeEvent(QResizeEvent* e) {
    GUIPage::resizeEvent(e);
    const int W = width(), H = height(), S = sidewidth;
    bottomheight = 0;
    sidepanel->setGeometry(0, 0, S, H);
    plotpanel->setGeometry(S, 0, W - S, H);
    bottompanel->setGeometry(S, H, W - S, 0);
}
