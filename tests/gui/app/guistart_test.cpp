// The window's run, in this test program: a start without a file shows the
// About box as a splash, centred over the job stack, which a click hides
// and Help's "About Quorvan" shows again; Exit or closing the window ends
// the main loop with exit code 0; a named file that does not exist is
// reported in an error box and ends with 99; the message boxes are the
// window's while it runs and the hidden ones after.
#include <gtest/gtest.h>

// The runtime before Qt: its names include Qt's keyword macros (slots).
#include "gui/app/guistart.h"
#include "program/qvanmain.h"
#include "program/tasklist.h"
#include "gui/dialogs/dialoghost.h"
#include "gui/jobs/pagestack.h"
#include "gui/window/about.h"
#include "gui/window/mainwindow.h"

#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/xdisplay.h"

namespace {

// Steps run one after another, 100 ms apart, while the window's main loop runs.
void steps(std::vector<std::function<void()>> list) {
    auto* shared = new std::vector<std::function<void()>>(std::move(list));
    auto next = std::make_shared<std::function<void(size_t)>>();
    // The chain holds itself only through the step waiting to run, so it is freed after the last.
    std::weak_ptr<std::function<void(size_t)>> self = next;
    *next = [shared, self](size_t k) {
        if (k >= shared->size()) {
            delete shared;
            return;
        }
        QTimer::singleShot(100, [shared, chain = self.lock(), k] {
            (*shared)[k]();
            (*chain)(k + 1);
        });
    };
    (*next)(0);
}

struct window_run : ::testing::Test {
    void SetUp() override {
        QV_NEED_WINDOW();
        switches = run_switches();
        preferences = config();
    }
};

TEST_F(window_run, WithoutAFileTheAboutBoxIsTheSplash) {
    bool shown = false, centred = false, hidden_by_click = false, shown_again = false, centred_after_resize = false;
    std::string title, copyright;
    int copyright_y = 0;
    steps({
        [&] {
            ASSERT_TRUE(about && mainwindow && pagestack);
            shown = about->isVisible();
            QRect over = pagestack->geometry();
            centred = std::abs(about->geometry().center().x() - over.center().x()) <= 1 &&
                      std::abs(about->geometry().center().y() - over.center().y()) <= 1;
            title = about->findChild<QLabel*>("codelabel")->text().toStdString();
            copyright = about->findChild<QLabel*>("copyrite")->text().toStdString();
            copyright_y = about->findChild<QLabel*>("copyrite")->y();
            QImage shot = mainwindow->grab().toImage();
            shot.save("/tmp/w-window/splash.png");
            QTest::mouseClick(about, Qt::LeftButton, {}, QPoint(240, 190));
        },
        [&] {
            hidden_by_click = !about->isVisible();
            mainwindow->helpmenu->actions().last()->trigger();  // "About Quorvan"
        },
        [&] {
            shown_again = about->isVisible();
            mainwindow->resize(900, 700);
        },
        [&] {
            // Still centred over the job stack after the window's resize.
            QRect over = pagestack->geometry();
            centred_after_resize = over.width() < 1000 &&
                                   std::abs(about->geometry().center().x() - over.center().x()) <= 1 &&
                                   std::abs(about->geometry().center().y() - over.center().y()) <= 1;
            mainwindow->exitact->trigger();
        },
    });
    EXPECT_EQ(run_window("", ""), 0);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(centred);
    EXPECT_TRUE(hidden_by_click);
    EXPECT_TRUE(shown_again);
    EXPECT_TRUE(centred_after_resize);
    EXPECT_EQ(title.rfind("Quorvan ", 0), 0u) << title;
    EXPECT_NE(copyright.find("Copyright"), std::string::npos);
    EXPECT_EQ(copyright_y, 139);  // 0.7 of 200 in single precision
    // The window and its box are gone, and the boxes are the hidden ones again.
    EXPECT_EQ(mainwindow, nullptr);
    EXPECT_EQ(about, nullptr);
    EXPECT_FALSE(window_dialogs::running());
}

TEST_F(window_run, ClosingTheWindowEndsTheProgram) {
    std::string name = ::testing::TempDir() + "guistart_job.pde";
    std::FILE* f = std::fopen(name.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("TITLE 'job'\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEND\n", f);
    std::fclose(f);
    switches.file_named = true;
    bool splash = true, kept = false;
    steps({[&] {
        splash = about->isVisible();
        mainwindow->grab().save("/tmp/w-window/job.png");
        mainwindow->close();  // as the window manager's close button does
        // The close is not taken at once: the window stays until every job has closed and the loop has ended.
        kept = mainwindow->isVisible();
    }});
    EXPECT_EQ(run_window(name, ""), 0);
    EXPECT_FALSE(splash);
    EXPECT_TRUE(kept);
    std::remove(name.c_str());
}

TEST_F(window_run, AMissingFileIsReportedAndEndsWith99) {
    // Shown normally the window stays up with no job until Exit; minimised the program ends at once.
    for (bool minimised : {false, true}) {
        SCOPED_TRACE(minimised ? "minimised" : "shown");
        switches = run_switches();
        switches.file_named = true;
        switches.minimised = minimised;
        QString seen;
        bool loop_ran = false;
        steps({
            [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    seen = box->text();
                    QTest::keyClick(box, Qt::Key_Return);
                }
            },
            [&] {
                loop_ran = mainwindow != nullptr;
                if (mainwindow) mainwindow->exitact->trigger();
            },
        });
        EXPECT_EQ(run_window("nowhere.pde", ""), 99);
        EXPECT_EQ(seen, "File 'nowhere.pde' Does not exist!");
        EXPECT_EQ(loop_ran, !minimised);
        QTest::qWait(150);  // the last step, run after a minimised start's end, finds no window
    }
}

TEST_F(window_run, AClosedJobsCodeIsTheProgramsExitCode) {
    steps({[&] {
        note_job_exit(2);
        note_job_exit(0);
        mainwindow->exitact->trigger();
    }});
    switches.file_named = false;
    EXPECT_EQ(run_window("", ""), 2);
}

// A drawing named with -D is opened as the open command opens it
// (converted into a script), never as a script run job on the drawing.
TEST_F(window_run, ADrawingIsNotOpenedAsAScript) {
    std::string name = ::testing::TempDir() + "guistart_drawing.dxf";
    std::FILE* f = std::fopen(name.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n", f);
    std::fclose(f);
    switches.file_named = switches.dxf_import = true;
    bool drawing_as_script = true;
    steps({
        [&] {
            if (QWidget* box = QApplication::activeModalWidget()) QTest::keyClick(box, Qt::Key_Return);
        },
        [&] {
            if (QWidget* box = QApplication::activeModalWidget()) QTest::keyClick(box, Qt::Key_Return);
            drawing_as_script = false;
            for (PageJob* j = pagestack->firstjob(); j; j = j->next)
                if (j->kind == RUNJOB && j->name.find(".dxf") != std::string::npos) drawing_as_script = true;
            PageJob* job = pagestack->findjobbyfile(name);
            if (job && job->kind == RUNJOB) drawing_as_script = true;
            mainwindow->exitact->trigger();
        },
    });
    run_window(name, "");
    EXPECT_FALSE(drawing_as_script);
    std::remove(name.c_str());
}

// A drawing named with -D is converted without the merge question: its end
// points are joined within 0.0001 x its size, so a gap of 0.01 in a square
// of side 2 stays open and the path starts at the gap.
TEST_F(window_run, ADrawingNamedOnTheCommandLineIsConvertedUnasked) {
    const std::string base = ::testing::TempDir() + "guistart_gap";
    const std::string name = base + ".dxf", script = base + ".pde";
    std::remove(script.c_str());
    std::FILE* f = std::fopen(name.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("  0\nSECTION\n  2\nENTITIES\n", f);
    const double p[4][4] = {{0, 0, 2, 0}, {2, 0.01, 2, 2}, {2, 2, 0, 2}, {0, 2, 0, 0}};
    for (const auto& l : p)
        std::fprintf(f, "  0\nLINE\n  8\nplate\n 10\n%g\n 20\n%g\n 30\n0\n 11\n%g\n 21\n%g\n 31\n0\n", l[0], l[1],
                     l[2], l[3]);
    std::fputs("  0\nENDSEC\n  0\nEOF\n", f);
    std::fclose(f);
    switches.file_named = switches.dxf_import = true;
    bool asked = false;
    auto look = [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            if (qobject_cast<QInputDialog*>(box)) asked = true;
            QTest::keyClick(box, Qt::Key_Escape);
        }
    };
    steps({look, [&] {
               look();
               mainwindow->exitact->trigger();
           }});
    run_window(name, "");
    EXPECT_FALSE(asked);
    std::FILE* in = std::fopen(script.c_str(), "r");
    ASSERT_TRUE(in);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, in)) text += buf;
    std::fclose(in);
    EXPECT_NE(text.find("start(2,0.01)"), std::string::npos) << text;
    std::remove(name.c_str());
    std::remove(script.c_str());
}

// A task pushed by another thread while the main loop waits for events
// wakes the loop at once: it runs within a few milliseconds, not at the
// next event that happens to come.
TEST_F(window_run, ATaskOfAnotherThreadWakesTheLoop) {
    using clock = std::chrono::steady_clock;
    std::vector<double> delays;
    clock::time_point pushed[5];
    const int code = 27;  // a code no part of the program uses
    task_list().set_handler(code, [&](TaskEntry& e) {
        delays.push_back(std::chrono::duration<double, std::milli>(clock::now() - pushed[e.arg1]).count());
        if (delays.size() == 5) mainwindow->exitact->trigger();
    });
    std::thread poster;
    steps({[&] {
        poster = std::thread([&] {
            for (int k = 0; k < 5; ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(90));
                pushed[k] = clock::now();
                task_list().push(code, nullptr, std::uintptr_t(k));
            }
        });
    }});
    EXPECT_EQ(run_window("", ""), 0);
    poster.join();
    ASSERT_EQ(delays.size(), 5u);
    for (double d : delays) EXPECT_LT(d, 60.0);
    task_list().set_handler(code, nullptr);
}

}  // namespace
