// The mesh pane while a run asks about its domain or its mesh: a run
// started by Domain Review shows each region there while the region's
// Continue/Edit question is open, a run with "GRID" debugging shows the
// growing front there at its first question, and Edit ends the run.
#include "gui/windowjobs.h"
#include "gui/dialogs/dialoghost.h"
#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"

#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <memory>

namespace {

// Two unit squares side by side, the left one named; `select` goes in a SELECT section.
std::string two_squares(const std::string& select = "") {
    return "TITLE 'two squares'\n" + (select.empty() ? std::string() : "SELECT\n    " + select + "\n") + R"(VARIABLES
    u
EQUATIONS
    u: div(grad(u)) + 1 = 0
BOUNDARIES
    REGION 1 'left'
        START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
    REGION 2
        START(1,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE
PLOTS
    CONTOUR(u)
END
)";
}

// What the first question of a run showed.
struct first_question {
    QString asked;  // the question's text
    QImage shown;   // the mesh pane while it was open
    bool answered = false, over = false;
};

// Starts the page's run with the key and answers its first question
// (a box beside the window, the run waiting on it) with Edit, keeping its
// text and a grab of the mesh pane; true when the run has then ended.
bool ask_first(qvtest::window& w, PageJob* job, Qt::Key key, first_question& out, const char* shot) {
    PDEPanel* panel = job->problempage->plotpanel;
    auto seen = std::make_shared<first_question>();
    auto look = std::make_shared<std::function<void()>>();
    *look = [seen, panel, shot, again = std::weak_ptr<std::function<void()>>(look)] {
        if (seen->over) return;
        QWidget* box = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "asyncdlg" && top->isVisible()) box = top;
        if (!box) {
            if (auto f = again.lock()) QTimer::singleShot(50, *f);
            return;
        }
        QTest::qWait(200);  // the published picture's repaint
        seen->asked = qvtest::box_text(box);
        if (QWidget* pane = panel->panewindow(0)) seen->shown = pane->grab().toImage();
        if (const char* shots = std::getenv("QV_SHOT_DIR"))
            panel->window()->grab().save(QString(shots) + "/" + shot + ".png");
        seen->answered = true;
        for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
            if (b->text().remove('&').contains("Edit")) {
                QTest::mouseClick(b, Qt::LeftButton);  // the box goes with the answer
                return;
            }
    };
    QTimer::singleShot(50, *look);
    w.press(key, Qt::ControlModifier);
    PDEThread* t = job->problempage->thread();
    const bool ended = qvtest::wait_for([&] { return seen->answered && t->outcome() != outcome_none; }, 20);
    seen->over = true;
    out = *seen;
    return ended;
}

TEST(ReviewPane, DomainReviewShowsTheRegionWhileItsQuestionIsOpen) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("review.pde", two_squares());
    qvtest::window w;
    window_dialogs::start();  // the questions open in the window, as the program's do
    PageJob* job = w.stack()->GUIcreatejob(dir.path("review.pde"), RUNJOB, nullptr, false);
    ASSERT_TRUE(qvtest::wait_for([&] { return job->problempage->thread()->state() == RUN_IDLE; }, 10));
    first_question q;
    const bool ended = ask_first(w, job, Qt::Key_D, q, "domain_review");  // Domain Review
    window_dialogs::stop();
    ASSERT_TRUE(ended) << dir.read("review.log");
    EXPECT_TRUE(q.asked.contains("Region 1") && q.asked.contains("left")) << q.asked.toStdString();
    ASSERT_FALSE(q.shown.isNull());
    EXPECT_GT(qvtest::coloured_pixels(q.shown), 20);  // the region's sides in its colour
    EXPECT_EQ(job->problempage->thread()->outcome(), outcome_halted);
    // Nothing was meshed: the run stopped at the first region.
    EXPECT_EQ(dir.read("review.log").find("Grid 1:"), std::string::npos);
}

TEST(ReviewPane, GridDebuggingShowsTheFrontWhileItsQuestionIsOpen) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("front.pde", two_squares("DEBUG(GRID)"));
    qvtest::window w;
    window_dialogs::start();
    PageJob* job = w.stack()->GUIcreatejob(dir.path("front.pde"), RUNJOB, nullptr, false);
    ASSERT_TRUE(qvtest::wait_for([&] { return job->problempage->thread()->state() == RUN_IDLE; }, 10));
    first_question q;
    const bool ended = ask_first(w, job, Qt::Key_R, q, "grid_debug");  // Run Script
    window_dialogs::stop();
    ASSERT_TRUE(ended) << dir.read("front.log");
    ASSERT_FALSE(q.shown.isNull()) << q.asked.toStdString();
    EXPECT_TRUE(qvtest::has_content(q.shown)) << q.asked.toStdString();
    EXPECT_GT(qvtest::coloured_pixels(q.shown), 20) << q.asked.toStdString();
    EXPECT_EQ(job->problempage->thread()->outcome(), outcome_halted);
}

}  // namespace
