// A view job on the virtual display: the plot file of a finished run opens
// as a view job whose viewer thread shows the file's pictures in the page's
// panes, and File > Close ends the thread and removes the job.
#include "gui/windowjobs.h"

#include <gtest/gtest.h>

#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"
#include "gui/viewer/selectlist.h"
#include "gui/viewer/viewthread.h"

namespace {

std::string example(const std::string& name) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/examples/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ViewPage, AStoredRunIsShownAndClosed) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("plate.pde", example("plate.pde"));
    qvtest::window w;
    PageStack* s = w.stack();
    // The plot file of a run made in the window.
    PageJob* run = s->GUIcreatejob(dir.path("plate.pde"), RUNJOB, nullptr, false);
    PDEThread* t = run->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
    w.press(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() != RUN_IDLE; }, 10));
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 60));
    ASSERT_TRUE(dir.exists("plate.pg6"));

    PageJob* view = s->opensfile(dir.path("plate.pg6"));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->kind, VIEWJOB);
    EXPECT_EQ(view->name, "plate");
    EXPECT_EQ(view->buttons, BUTTON_VIEW | BUTTON_STOP);
    ViewThread* v = view->viewpage->thread();
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(qvtest::wait_for([&] { return v->shown_frame() >= 1 && !v->reading(); }, 20));
    PDEPanel* panel = view->viewpage->plotpanel;
    ASSERT_GE(panel->count(), 2);
    QWidget* pane = panel->panewindow(1);
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(qvtest::wait_for([&] { return qvtest::coloured_pixels(pane->grab().toImage()) > 500; }, 5));
    // File > Close: the viewer thread ends and the job goes; the run job stays.
    s->closefile();
    EXPECT_TRUE(qvtest::wait_for([&] { return s->countjobs() == 1; }, 10));
    EXPECT_EQ(s->firstjob(), run);
}

}  // namespace
