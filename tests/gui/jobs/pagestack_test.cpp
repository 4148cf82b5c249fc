// The job tab stack on the virtual display: the edit modes and button bits
// of each kind of job through a run's life, the blank tab, and closing with
// questions (a modified script is offered for saving whatever is open; a
// refused close leaves its job, the others close).
#include "gui/windowjobs.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QTabBar>

#include <set>

namespace {

const char* tiny_script = R"(TITLE 'tiny'
COORDINATES cartesian2
VARIABLES u
EQUATIONS u: div(grad(u)) + 1 = 0
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
END
)";

TEST(PageStack, EditModesAndButtonBitsFollowTheJob) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("tiny.pde", tiny_script);
    dir.write("notes.txt", "some notes\n");
    dir.write("plots.pg6", "");
    qvtest::window w;
    PageStack* s = w.stack();
    ASSERT_NE(s, nullptr);
    PageJob* run = s->GUIcreatejob(dir.path("tiny.pde"), RUNJOB, nullptr, false);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->name, "tiny");
    EXPECT_EQ(s->tabbar()->count(), 1);  // the blank tab is gone
    EXPECT_EQ(s->tabbar()->tabText(0), "tiny");
    // The thread's start-up sets the run group idle again; the page group stays.
    ASSERT_TRUE(qvtest::wait_for([&] { return run->problempage->thread()->state() == RUN_IDLE; }, 10));
    QTest::qWait(50);
    struct Step {
        const char* label;
        int request;  // 0: the Show Editor / Show Plots slots below
        int mode, buttons;
        bool editor_shown;
    };
    const Step steps[] = {
        {"a new run job shows its editor", 0, JOBMODE_EDIT | JOBMODE_IDLE, 217, true},
        {"a run starts", JOBMODE_RUN, JOBMODE_EDIT | JOBMODE_RUN, 218, true},
        {"the grid stage shows the plots", JOBMODE_PLOT, JOBMODE_PLOT | JOBMODE_RUN, 134, false},
        {"the run is done", JOBMODE_IDLE, JOBMODE_PLOT | JOBMODE_IDLE, 133, false},
        {"an error returns to the editor", JOBMODE_EDIT, JOBMODE_EDIT | JOBMODE_IDLE, 217, true},
    };
    for (const Step& c : steps) {
        SCOPED_TRACE(c.label);
        if (c.request) s->GUIeditmode(run, c.request);
        EXPECT_EQ(run->editmode, c.mode);
        EXPECT_EQ(run->buttons, c.buttons);
        EXPECT_EQ(run->editor->isVisible(), c.editor_shown);
        EXPECT_EQ(run->problempage->isVisible(), !c.editor_shown);
    }
    s->showbutton();
    EXPECT_EQ(run->editmode, JOBMODE_PLOT | JOBMODE_IDLE);
    EXPECT_TRUE(run->problempage->isVisible());
    s->modifybutton();
    EXPECT_EQ(run->buttons, 217);
    EXPECT_TRUE(run->editor->isVisible());

    // The other kinds, and a run job opened on its plots.
    struct Kind {
        const char* file;
        int kind;
        bool plotmode;
        int mode, buttons;
        const char* tab;
    };
    const Kind kinds[] = {
        {"notes.txt", EDITJOB, false, JOBMODE_EDIT, 208, "notes.txt"},
        {"plots.pg6", VIEWJOB, false, 0, 34, "plots"},
        {"tiny.pde", RUNJOB, true, JOBMODE_PLOT | JOBMODE_IDLE, 133, "tiny"},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.file);
        PageJob* j = s->GUIcreatejob(dir.path(k.file), k.kind, nullptr, k.plotmode);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->editmode, k.mode);
        EXPECT_EQ(j->buttons, k.buttons);
        EXPECT_EQ(s->currentjob(), j);
        EXPECT_EQ(s->tabbar()->tabText(s->tabbar()->currentIndex()).toStdString(), k.tab);
    }
    // Picking the first run job again shows its editor, as its mode says; the others' pages are hidden.
    s->showjob(run);
    EXPECT_TRUE(run->editor->isVisible());
    // The pages fill the page area, also after the window is resized.
    w.main->resize(900, 640);
    QTest::qWait(50);
    EXPECT_EQ(run->editor->geometry(), s->pagearea()->contentsRect());
    s->showbutton();
    EXPECT_EQ(run->problempage->geometry(), s->pagearea()->contentsRect());  // inside the area's frame
    for (PageJob* j = s->firstjob(); j; j = j->next)
        if (j != run) {
            EXPECT_FALSE(j->editor && j->editor->isVisible());
            EXPECT_FALSE(j->problempage && j->problempage->isVisible());
            EXPECT_FALSE(j->viewpage && j->viewpage->isVisible());
        }
}

TEST(PageStack, HidingTheOnlyTabShowsABlankOne) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("notes.txt", "x\n");
    qvtest::window w;
    PageStack* s = w.stack();
    PageJob* j = s->GUIcreatejob(dir.path("notes.txt"), EDITJOB, nullptr, false);
    s->GUIhidetab(j);
    EXPECT_TRUE(j->hidden);
    EXPECT_EQ(s->tabbar()->count(), 2);
    EXPECT_EQ(s->currentjob(), nullptr);
    EXPECT_EQ(s->tabbar()->tabText(s->tabbar()->currentIndex()), "");
}

TEST(PageStack, ClosingAskedQuestionsAndRefusalsKeepTheirJobs) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("tiny.pde", tiny_script);
    dir.write("notes.txt", "first\n");
    qvtest::window w;
    PageStack* s = w.stack();
    PageJob* run = s->GUIcreatejob(dir.path("tiny.pde"), RUNJOB, nullptr, false);
    PageJob* edit = s->GUIcreatejob(dir.path("notes.txt"), EDITJOB, nullptr, false);
    ASSERT_TRUE(qvtest::wait_for([&] { return run->problempage->thread()->state() == RUN_IDLE; }, 10));
    // Both texts are edited; the script's question is answered Yes (it is
    // saved), the note's is cancelled (Escape): the run job closes, the edit job stays.
    run->editor->editor()->appendPlainText("{ edited }");
    edit->editor->editor()->appendPlainText("second");
    QString asked;
    qvtest::answer_modal("Yes", Qt::Key_Escape, 50, &asked);
    QTimer::singleShot(60, [&] {
        // The second box comes once the first is answered.
        qvtest::wait_for([&] { return asked.contains("tiny has been modified"); }, 5);
        qvtest::answer_modal("", Qt::Key_Escape, 50, &asked);
    });
    EXPECT_FALSE(s->closealljobs());
    EXPECT_TRUE(asked.contains("tiny has been modified.\nDo you want to save the changes?")) << asked.toStdString();
    EXPECT_TRUE(asked.contains("notes.txt has been modified.")) << asked.toStdString();
    EXPECT_EQ(s->countjobs(), 1);
    EXPECT_EQ(s->firstjob(), edit);
    EXPECT_NE(dir.read("tiny.pde").find("{ edited }"), std::string::npos);
    EXPECT_EQ(dir.read("notes.txt"), "first\n");
    // Ctrl+W before any right click on a tab closes nothing.
    s->closetab();
    EXPECT_EQ(s->countjobs(), 1);
    edit->editor->setmodified(false);
}

}  // namespace

namespace {

TEST(PageStack, ABatchListRunsEachScriptAsAJobOfItsOwn) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("one.pde", tiny_script);
    dir.write("two.pde", tiny_script);
    dir.write("list.pde", "BATCH 'one' 'two' END\n");
    qvtest::window w;
    PageStack* s = w.stack();
    PageJob* master = s->GUIcreatejob(dir.path("list.pde"), RUNJOB, nullptr, false);
    PDEThread* t = master->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
    // The slaves open as jobs of their own, on their plots, one at a time.
    std::set<std::string> slaves;
    int most = 0;
    w.press(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(qvtest::wait_for(
        [&] {
            for (PageJob* j = s->firstjob(); j; j = j->next)
                if (j != master) {
                    slaves.insert(j->name);
                    EXPECT_EQ(j->editmode & JOBMODE_PLOT, JOBMODE_PLOT);
                }
            most = std::max(most, s->countjobs());
            return dir.read("list.log").find("Batch Done.") != std::string::npos;
        },
        60))
        << dir.read("list.log");
    EXPECT_EQ(slaves, (std::set<std::string>{"one", "two"}));
    EXPECT_EQ(most, 2);  // the master and one slave at a time
    EXPECT_TRUE(qvtest::wait_for([&] { return s->countjobs() == 1 && t->state() == RUN_IDLE; }, 10));
    EXPECT_EQ(t->outcome(), outcome_completed) << dir.read("list.log");
    const std::string log = dir.read("list.log");
    EXPECT_LT(log.find("one.pde"), log.find("two.pde")) << log;
}

}  // namespace

namespace {

TEST(PageStack, ClosingABusyRunWithUnsavedEditsAsksBoth) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("busy.pde", R"(TITLE 'busy'
SELECT order = 2  terrlim = 1e-6  smoothinit = off  regrid = off
COORDINATES cartesian2
VARIABLES u
INITIAL VALUES u = sin(pi*x)*sin(pi*y)
EQUATIONS u: div(grad(u)) = dt(u)
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
TIME 0 TO 1
END
)");
    qvtest::window w;
    PageStack* s = w.stack();
    PageJob* job = s->GUIcreatejob(dir.path("busy.pde"), RUNJOB, nullptr, false);
    PDEThread* t = job->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
    w.press(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_SOLVE; }, 20));
    // The script is edited while it runs (the editor page stays at hand).
    job->editor->editor()->appendPlainText("{ a note }");
    // Close: Yes to the interrupt, then Yes to the save.
    QString asked;
    qvtest::answer_modal("Yes", Qt::Key_Y, 50, &asked);
    QTimer::singleShot(60, [&] {
        qvtest::wait_for([&] { return asked.contains("interrupt"); }, 5);
        qvtest::answer_modal("Yes", Qt::Key_Y, 50, &asked);
    });
    s->closefile();
    EXPECT_TRUE(asked.contains("Do you want to interrupt\n busy?")) << asked.toStdString();
    EXPECT_TRUE(asked.contains("busy has been modified.\nDo you want to save the changes?")) << asked.toStdString();
    EXPECT_TRUE(qvtest::wait_for([&] { return s->countjobs() == 0; }, 20));
    EXPECT_NE(dir.read("busy.pde").find("{ a note }"), std::string::npos);
}

}  // namespace

namespace {

// The tabs by mouse: a click on a tab shows its job's page; a right click
// on a tab opens the tab menu, whose "Close" closes that tab's job (not the
// current one); Ctrl+W in the menu does the same.
TEST(PageStack, TabsArePickedAndClosedByMouse) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) dir.write(name, std::string(name) + "\n");
    qvtest::window w;
    PageStack* s = w.stack();
    PageJob* a = s->GUIcreatejob(dir.path("a.txt"), EDITJOB, nullptr, false);
    PageJob* b = s->GUIcreatejob(dir.path("b.txt"), EDITJOB, nullptr, false);
    PageJob* c = s->GUIcreatejob(dir.path("c.txt"), EDITJOB, nullptr, false);
    ASSERT_EQ(s->currentjob(), c);
    w.main->activateWindow();
    QApplication::setActiveWindow(w.main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.main));
    QTabBar* bar = s->tabbar();
    auto tab_of = [&](PageJob* j) {
        for (int i = 0; i < bar->count(); ++i)
            if (bar->tabText(i).toStdString() == j->name) return bar->tabRect(i).center();
        ADD_FAILURE() << "no tab " << j->name;
        return QPoint();
    };
    QTest::mouseClick(bar, Qt::LeftButton, {}, tab_of(a));
    EXPECT_EQ(s->currentjob(), a);
    EXPECT_TRUE(a->editor->isVisible());
    EXPECT_FALSE(c->editor->isVisible());

    // The tab menu of b, its "Close" clicked: b goes, a stays the current job.
    QString entries;
    qvtest::when_ready(150, [&entries] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return false;
        for (QAction* act : menu->actions()) {
            entries += act->text() + ";";
            if (act->text().remove('&') == "Close") {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(act).center());
                return true;
            }
        }
        menu->close();
        return true;
    });
    const int bid = b->tabid;  // b is gone once its tab closes
    QTest::mouseClick(bar, Qt::RightButton, {}, tab_of(b));
    ASSERT_TRUE(qvtest::wait_for([&] { return s->countjobs() == 2; }, 5)) << entries.toStdString();
    EXPECT_EQ(entries, "&Close;");
    EXPECT_EQ(s->findjob(bid), nullptr);
    EXPECT_EQ(s->currentjob(), a);

    // A right click on c's tab, then Ctrl+W in its menu: c closes.
    qvtest::when_ready(150, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return false;
        QTest::keyClick(menu->windowHandle(), Qt::Key_W, Qt::ControlModifier);
        return true;
    });
    const int cid = c->tabid;
    QTest::mouseClick(bar, Qt::RightButton, {}, tab_of(c));
    ASSERT_TRUE(qvtest::wait_for([&] { return s->countjobs() == 1; }, 5));
    EXPECT_EQ(s->findjob(cid), nullptr);
    EXPECT_EQ(s->firstjob(), a);
}

}  // namespace
