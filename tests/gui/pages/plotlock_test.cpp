// The run's plot lock in the window: a problem page's run lends it to the
// page's plot panel, whose pane menus take it, and a run that drops its
// record (to start again) waits while a menu holds it.
#include "gui/windowjobs.h"
#include "base/runtime/mutex.h"
#include "gui/panes/pdepanel.h"

#include <gtest/gtest.h>

namespace {

const char* square = R"(TITLE 'square'
VARIABLES u
EQUATIONS u: div(grad(u)) + 1 = 0
BOUNDARIES
    REGION 1
        START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
    CONTOUR(u)
END
)";

// Whether the run log (written afresh by each run) says that the run has read its script.
bool started(const qvtest::scratch& dir) { return dir.read("square.log").find("\nSTART ") != std::string::npos; }

TEST(PlotLock, ARunLendsItsPlotLockAndWaitsForAMenuThatHoldsIt) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("square.pde", square);
    qvtest::window w;
    PageJob* job = w.stack()->GUIcreatejob(dir.path("square.pde"), RUNJOB, nullptr, false);
    PDEThread* t = job->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
    PDEPanel* panel = job->problempage->plotpanel;
    w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE && t->outcome() != outcome_none; }, 30));
    EXPECT_EQ(t->outcome(), outcome_completed);
    Mutex* lock = panel->plotlock();
    ASSERT_NE(lock, nullptr);  // the finished run's record lends it until it goes
    // Held as an open pane menu holds it: the next run waits before it drops the record.
    ASSERT_TRUE(lock->tryLock("test menu"));
    w.press(Qt::Key_R, Qt::ControlModifier);
    QTest::qWait(800);
    EXPECT_FALSE(started(dir)) << dir.read("square.log");
    lock->unlock();
    EXPECT_TRUE(qvtest::wait_for([&] { return started(dir) && t->state() == RUN_IDLE; }, 30));
    EXPECT_EQ(t->outcome(), outcome_completed);
    EXPECT_NE(panel->plotlock(), nullptr);
}

}  // namespace
