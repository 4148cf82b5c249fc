// The viewer in the window, driven as a user drives it: a time run's plot
// file opened by File > View File, its frames stepped by the View menu's
// shortcuts, by the View menu itself and by a plot pane's menu, with the
// status panel and the pane's picture following each frame; the View
// menu's entries for a time file and a steady one; and what the window says
// of plot files that are cut short or hold no frame at all.
#include "gui/windowjobs.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>

#include "e2e/e2e.h"
#include "gui/dialogs/dialoghost.h"
#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"
#include "gui/status/sidepanel.h"
#include "gui/viewer/selectlist.h"
#include "gui/viewer/viewthread.h"

namespace {

// The plot files of two example runs: heatdecay plots at t = 0.02, 0.05
// and 0.1; heat is steady, with one frame.
class ViewWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        box = new e2e::sandbox;
        for (const char* name : {"heat", "heatdecay"}) {
            box->copy_example(std::string(name) + ".pde");
            e2e::outcome o = box->run(std::string(name) + ".pde", 60);
            ASSERT_EQ(o.exit_code, 0) << o.output;
        }
    }
    static void TearDownTestSuite() {
        delete box;
        box = nullptr;
    }
    void SetUp() override { window_dialogs::start(); }
    void TearDown() override { window_dialogs::stop(); }
    static std::string file(const std::string& name) { return (box->dir() / name).string(); }

    static e2e::sandbox* box;
};
e2e::sandbox* ViewWindow::box = nullptr;

// The value of a status line of the view page ("" when absent).
std::string status_value(PageJob* job, const std::string& label) {
    for (const auto& l : job->viewpage->sidepanel->report_lines().lines())
        if (l.label == label) return l.value;
    return "";
}

// Whether the job's thread rests with frame n shown and its status line TIME at t.
bool shows(PageJob* job, int n, double t) {
    ViewThread* v = job->viewpage->thread();
    return v->shown_frame() == n && v->current_command() == VIEWSTOP && !status_value(job, "TIME").empty() &&
           std::fabs(std::atof(status_value(job, "TIME").c_str()) - t) < 1e-9;
}

// Clicks the entry of an open pop-up menu whose text (without '&') is `text`.
void click_menu_entry(const QString& text) {
    QTimer::singleShot(100, [text] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions())
            if (a->text().remove('&') == text) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                return;
            }
        menu->close();
    });
}

// The enabled state of the View menu's entries as the user sees it when the menu opens.
std::string view_menu_states(qvtest::window& w) {
    std::string states;
    QTimer::singleShot(100, [&states] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) states += (a->isEnabled() ? "+" : "-") + a->text().remove('&').toStdString() + " ";
        menu->close();
    });
    w.main->viewmenu->exec(w.main->mapToGlobal(QPoint(100, 100)));
    return states;
}

TEST_F(ViewWindow, StepsThroughTheFramesOfATimeRunByShortcutsAndMenus) {
    QV_NEED_WINDOW();
    qvtest::window w;
    PageStack* s = w.stack();
    // File > View File with its shortcut: the dialog takes the file's name.
    QTimer::singleShot(200, [] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        auto* name = d->findChild<QLineEdit*>();
        if (!name) return;
        name->setText(QString::fromStdString(file("heatdecay.pg6")));
        QTest::keyClick(name, Qt::Key_Return);
    });
    w.press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(qvtest::wait_for([&] { return s->currentjob() && s->currentjob()->kind == VIEWJOB; }, 10))
        << "View File did not open the plot file";
    PageJob* job = s->currentjob();
    ASSERT_TRUE(qvtest::wait_for([&] { return shows(job, 1, 0.02); }, 20));
    QWidget* pane = job->viewpage->plotpanel->panewindow(1);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(qvtest::wait_for([&] { return qvtest::coloured_pixels(pane->grab().toImage()) > 1000; }, 5));

    // Each step, by a shortcut, the View menu or the pane's menu, and the frame it shows.
    struct Step {
        const char* how;
        Qt::Key key;       // a Ctrl+Shift shortcut, or
        const char* menu;  // "view" or "pane" with the entry
        const char* entry;
        int frame;
        double time;
    };
    const Step steps[] = {
        {"Ctrl+Shift+N", Qt::Key_N, nullptr, nullptr, 2, 0.05},
        {"Ctrl+Shift+N", Qt::Key_N, nullptr, nullptr, 3, 0.1},
        {"Ctrl+Shift+B", Qt::Key_B, nullptr, nullptr, 2, 0.05},
        {"Ctrl+Shift+R", Qt::Key_R, nullptr, nullptr, 1, 0.02},
        {"Ctrl+Shift+L", Qt::Key_L, nullptr, nullptr, 3, 0.1},
        {"View > Restart", Qt::Key_unknown, "view", "Restart", 1, 0.02},
        {"View > Next Frame", Qt::Key_unknown, "view", "Next Frame", 2, 0.05},
        {"pane > Next Frame", Qt::Key_unknown, "pane", "Next Frame", 3, 0.1},
        {"pane > Back", Qt::Key_unknown, "pane", "Back", 2, 0.05},
        {"View > Last Frame", Qt::Key_unknown, "view", "Last Frame", 3, 0.1},
        {"pane > Restart", Qt::Key_unknown, "pane", "Restart", 1, 0.02},
    };
    QImage before = pane->grab().toImage();
    for (const Step& st : steps) {
        SCOPED_TRACE(st.how);
        int was = job->viewpage->thread()->shown_frame();
        if (st.menu && std::string(st.menu) == "view") {
            click_menu_entry(st.entry);
            w.main->viewmenu->exec(w.main->mapToGlobal(QPoint(100, 100)));
        } else if (st.menu) {
            click_menu_entry(st.entry);
            QPoint at = pane->rect().center();
            QContextMenuEvent e(QContextMenuEvent::Mouse, at, pane->mapToGlobal(at));
            QApplication::sendEvent(pane->parentWidget(), &e);
        } else {
            w.press(st.key, Qt::ControlModifier | Qt::ShiftModifier);
        }
        ASSERT_TRUE(qvtest::wait_for([&] { return shows(job, st.frame, st.time); }, 10))
            << "frame " << job->viewpage->thread()->shown_frame() << " TIME " << status_value(job, "TIME");
        EXPECT_FALSE(status_value(job, "STEP").empty());
        // The pane shows the frame's picture.
        if (st.frame != was) {
            EXPECT_TRUE(qvtest::wait_for([&] { return pane->grab().toImage() != before; }, 5));
        }
        before = pane->grab().toImage();
    }

    if (const char* shots = std::getenv("QV_VIEWER_SHOTS")) w.main->grab().save(QString(shots) + "/viewjob.png");
    // Select Frame by its shortcut: the list names the three times; the second is chosen.
    QTimer::singleShot(200, [] {
        QWidget* d = QApplication::activeModalWidget();
        auto* list = d ? d->findChild<QListWidget*>() : nullptr;
        if (!list) return;
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
    });
    w.press(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(qvtest::wait_for([&] { return shows(job, 2, 0.05); }, 10));

    // A movie by its shortcut plays to the last frame.
    ViewThread* v = job->viewpage->thread();
    view_frame_delay.store(50);
    w.press(Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(qvtest::wait_for([&] { return shows(job, 3, 0.1); }, 10));
    // A slow one from frame 1 stops at Ctrl+Shift+S (Stop Movie: a view job has no Save As).
    w.press(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(qvtest::wait_for([&] { return shows(job, 1, 0.02); }, 10));
    view_frame_delay.store(3000);
    w.press(Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(qvtest::wait_for([&] { return v->movie_running() && w.main->stopmovieact->isEnabled(); }, 5));
    w.press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(qvtest::wait_for([&] { return !v->movie_running() && v->current_command() == VIEWSTOP; }, 2));
    EXPECT_LT(v->shown_frame(), 3);
    EXPECT_TRUE(qvtest::wait_for([&] { return !w.main->stopmovieact->isEnabled(); }, 2));
    view_frame_delay.store(500);
}

TEST_F(ViewWindow, TheViewMenuOffersWhatTheFileAllows) {
    QV_NEED_WINDOW();
    qvtest::window w;
    PageStack* s = w.stack();
    // Without a view job only View File applies.
    EXPECT_EQ(view_menu_states(w),
              "-Next Frame -Back -Restart -Last Frame -Select Frame -Movie -Export Movie -Frame Delay -Stop Movie "
              "+View File ");
    EXPECT_TRUE(w.main->viewfileact->isEnabled());
    struct Case {
        const char* file;
        const char* states;
    };
    const Case cases[] = {
        {"heatdecay.pg6",
         "+Next Frame +Back +Restart +Last Frame +Select Frame +Movie +Export Movie +Frame Delay -Stop Movie "
         "+View File "},
        // A steady run's file has no movie.
        {"heat.pg6",
         "+Next Frame +Back +Restart +Last Frame +Select Frame -Movie +Export Movie +Frame Delay -Stop Movie "
         "+View File "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PageJob* job = s->opensfile(file(c.file));
        ASSERT_NE(job, nullptr);
        ViewThread* v = job->viewpage->thread();
        ASSERT_TRUE(qvtest::wait_for([&] { return v->shown_frame() == 1 && v->current_command() == VIEWSTOP; }, 20));
        EXPECT_EQ(view_menu_states(w), c.states);
    }
}

// What the window says of damaged plot files: the message boxes shown while
// the file opens, each with its caption.
// Frame Delay and Export Movie by their shortcuts: the delay typed into
// its question is the movie's; the movie of the enlarged pane (a double
// click enlarges it) is exported through the Graphic Export dialog, one
// numbered picture per frame beside the plot file.
TEST_F(ViewWindow, FrameDelayAndMovieExportAnswerTheirShortcuts) {
    QV_NEED_WINDOW();
    qvtest::window w;
    PageStack* s = w.stack();
    w.main->activateWindow();
    QApplication::setActiveWindow(w.main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.main));
    PageJob* job = s->opensfile(file("heatdecay.pg6"));
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(qvtest::wait_for([&] { return shows(job, 1, 0.02); }, 20));

    QString asked;
    qvtest::when_ready(200, [&asked] {
        auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!d) return false;
        asked = d->labelText();
        d->setIntValue(20);
        QTest::keyClick(d, Qt::Key_Return);
        return true;
    });
    w.press(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(asked, "Enter Delay in Milliseconds:");
    EXPECT_EQ(view_frame_delay.load(), 20);

    QWidget* pane = job->viewpage->plotpanel->panewindow(1);
    ASSERT_NE(pane, nullptr);
    QTest::mouseDClick(pane, Qt::LeftButton, {}, pane->rect().center());
    ASSERT_TRUE(qvtest::wait_for([&] { return job->viewpage->plotpanel->shown() == 1; }, 5));
    for (int k = 1; k <= 4; ++k) std::filesystem::remove(file("MOVIE_000" + std::to_string(k) + ".png"));
    QString dialog;
    qvtest::when_ready(200, [&dialog] {
        QWidget* d = QApplication::activeModalWidget();
        if (!d) return false;
        dialog = d->windowTitle();
        QTest::keyClick(d, Qt::Key_Return);
        return true;
    });
    w.press(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dialog, "Graphic Export");
    ViewThread* v = job->viewpage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return shows(job, 3, 0.1) && !v->movie_running(); }, 20));
    for (int k = 1; k <= 3; ++k) {
        const std::string name = file("MOVIE_000" + std::to_string(k) + ".png");
        SCOPED_TRACE(name);
        QImage image(QString::fromStdString(name));
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(qvtest::coloured_pixels(image), 1000);
    }
    EXPECT_FALSE(std::filesystem::exists(file("MOVIE_0004.png")));
    view_frame_delay.store(500);
}

TEST_F(ViewWindow, ACutOrEmptyPlotFileSaysSoOnceWithItsName) {
    QV_NEED_WINDOW();
    std::string good;
    {
        std::ifstream in(file("heatdecay.pg6"), std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    struct drop : plotfile_sink {
        pagelist* page_for(const plot_header&) override { return nullptr; }
    } sink;
    std::vector<std::int64_t> at;
    {
        plotfile_reader r(file("heatdecay.pg6").c_str());
        while (r.read_group(sink) > 0) {
        }
        at = r.positions;
    }
    ASSERT_EQ(at.size(), 3u);
    struct Case {
        const char* name;
        std::string bytes;
        int frames;           // the frames left to view
        const char* message;  // the one message the user is shown (null: none)
    };
    // The run mark is the header's last value, just before group 1: a killed or halted run's file says "running".
    auto running = [&at](std::string b) {
        b[std::size_t(at[0] - 2)] = char(mark_running);
        b[std::size_t(at[0] - 1)] = 0;
        return b;
    };
    const Case cases[] = {
        {"cut.pg6", good.substr(0, std::size_t(at[2] + 100)), 2, "ends inside frame 3: the 2 frames before it"},
        {"cut1.pg6", good.substr(0, std::size_t(at[1] + 100)), 1, "ends inside frame 2: the frame before it"},
        {"killed.pg6", running(good.substr(0, std::size_t(at[2] + 100))), 2,
         "ends inside frame 3: the 2 frames before it"},
        {"stopped.pg6", running(good.substr(0, std::size_t(at[2]))), 2, nullptr},  // whole frames: nothing to say
        // A header alone says so on the page (FRAMES 0), without a box that would hold up closing.
        {"header.pg6", good.substr(0, std::size_t(at[0])), 0, nullptr},
        {"halted.pg6", running(good.substr(0, std::size_t(at[0]))), 0, nullptr},
        {"cut0.pg6", good.substr(0, std::size_t(at[0] + 100)), 0, "holds no frames: it ends inside the first"},
    };
    // Every box that opens is kept and answered (also while the window closes).
    QStringList boxes;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&boxes] {
        if (auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes.push_back(b->windowTitle() + "|" + b->text());
            QTest::keyClick(b, Qt::Key_Return);
        }
    });
    watch.start(30);
    qvtest::window w;
    PageStack* s = w.stack();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file(c.name), std::ios::binary) << c.bytes;
        boxes.clear();
        PageJob* job = s->opensfile(file(c.name));
        ASSERT_NE(job, nullptr);
        ViewThread* v = job->viewpage->thread();
        ASSERT_TRUE(qvtest::wait_for(
            [&] { return v->current_command() == VIEWSTOP && (!boxes.empty() || !c.message); },
            20))
            << v->current_command() << " " << boxes.join(" // ").toStdString();
        qvtest::wait_for([] { return false; }, 0.5);  // a second box would come now
        EXPECT_EQ(v->total_frames(), c.frames);
        if (!c.message) {
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join(" // ").toStdString();
            if (c.frames == 0) {
                EXPECT_EQ(status_value(job, "FRAMES"), "0");
                QImage heading = job->viewpage->sidepanel->grab().toImage().copy(0, 0, 140, 24);
                EXPECT_TRUE(qvtest::wait_for([&] {
                    heading = job->viewpage->sidepanel->grab().toImage().copy(0, 0, 140, 24);
                    return qvtest::has_content(heading, heading.pixel(heading.width() - 2, 2));
                }, 3));
            }
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u) << boxes.join(" // ").toStdString();
        const std::string text = boxes[0].toStdString();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_NE(text.find(c.name), std::string::npos) << text;
        EXPECT_NE(text.substr(0, text.find('|')), "") << text;
        // The page is headed by the file's name.
        QImage heading = job->viewpage->sidepanel->grab().toImage().copy(0, 0, 140, 24);
        EXPECT_TRUE(qvtest::has_content(heading, heading.pixel(heading.width() - 2, 2)));
    }
}

}  // namespace
