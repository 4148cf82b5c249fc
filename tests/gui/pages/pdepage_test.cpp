// Runs in the window: a problem page's solver thread started, paused,
// continued, halted and stopped with "Dump for Restart" through the job
// stack's run controls, on the virtual display.  A run from the window
// reports in the page's status column while it runs and ends with the
// SUMMARY of the same script run hidden (quorvan -S); an edited and saved
// script runs as saved; a script error puts the editor's cursor at its
// line and column.
#include "gui/windowjobs.h"
#include "base/time_limit.h"
#include "gui/dialogs/dialoghost.h"
#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"
#include "gui/status/progressbox.h"
#include "gui/status/sidepanel.h"
#include "gui/status/statusplot.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QMenu>
#include <QTextBlock>
#include <algorithm>
#include <map>
#include <set>

namespace {

// The lines of the last SUMMARY block titled `title` in a run log: the title
// line's followers that start with two blanks.
std::vector<std::string> summary(const std::string& log, const std::string& title) {
    std::vector<std::string> out;
    std::size_t at = log.rfind("\n" + title + "\n");
    if (at == std::string::npos) return out;
    std::istringstream in(log.substr(at + title.size() + 2));
    for (std::string line; std::getline(in, line) && line.rfind("  ", 0) == 0;) out.push_back(line);
    return out;
}

// Runs quorvan on a script of the folder with the switches (-S: hidden, no
// display; others: in a window on the test's display); returns the exit code.
int run_program(const qvtest::scratch& dir, const std::string& script, const std::string& switches) {
    const bool hidden = switches.find("-S") != std::string::npos;
    std::string cmd = "cd '" + dir.dir().string() + "' && HOME='" + dir.dir().string() + "' " +
                      (hidden ? "DISPLAY= QT_QPA_PLATFORM=offscreen " : "") + "timeout -s KILL " +
                      std::to_string(int(time_limit::seconds(120))) + " '" QUORVAN_EXE "' " + switches + " '" + script +
                      "' > program_output.txt 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs quorvan -S on a script of the folder (no display); returns the exit code.
int run_hidden(const qvtest::scratch& dir, const std::string& script) { return run_program(dir, script, "-S"); }

std::string example(const std::string& name) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/examples/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The status panel's report lines, "label value" each, one per line.
QString report_text(SidePanel* panel) {
    QStringList out;
    for (const auto& l : panel->report_lines().lines())
        out << QString::fromStdString(l.label + " " + l.value);
    return out.join('\n');
}

// Whether the run log holds the text.
bool logged(const qvtest::scratch& dir, const std::string& log, const std::string& text) {
    return dir.read(log).find(text) != std::string::npos;
}

// The pixels of the image within `tolerance` of the colour in each channel.
long pixels_near(const QImage& image, const QColor& c, int tolerance = 40) {
    long n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) <= tolerance && std::abs(p.green() - c.green()) <= tolerance &&
                std::abs(p.blue() - c.blue()) <= tolerance)
                ++n;
        }
    return n;
}

// Presses Run Script and waits for the run to end (its log says "--DONE--" and the thread idles).
bool run_to_end(const qvtest::window& w, const qvtest::scratch& dir, PDEThread* t, const std::string& log,
                double seconds = 60) {
    std::filesystem::remove(dir.path(log));
    w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
    return qvtest::wait_for([&] { return t->state() == RUN_IDLE && logged(dir, log, "--DONE--"); }, seconds);
}

// A heat run of a few seconds: long enough to be paused and halted.
const char* slow_script = R"(TITLE 'slow heat'
SELECT order = 2  terrlim = 1e-6  smoothinit = off  regrid = off
COORDINATES cartesian2
VARIABLES u
INITIAL VALUES u = sin(pi*x)*sin(pi*y)
EQUATIONS u: div(grad(u)) = dt(u)
BOUNDARIES
    REGION 'square'
        START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
TIME 0 TO 1
PLOTS
    FOR t = 1 CONTOUR(u)
END
)";

TEST(ProblemPage, ARunFromTheWindowReportsAndEndsAsTheHiddenRun) {
    QV_NEED_WINDOW();
    qvtest::scratch hidden, shown;
    // A finer error limit than the example's, so that the run lasts long enough to be watched.
    std::string plate = example("plate.pde");
    plate.replace(plate.find("errlim = 1e-5"), 13, "errlim = 1e-8");
    hidden.write("plate.pde", plate);
    shown.write("plate.pde", plate);
    ASSERT_EQ(run_hidden(hidden, "plate.pde"), 0) << hidden.read("program_output.txt");
    const auto expected = summary(hidden.read("plate.log"), "Plate");
    ASSERT_EQ(expected.size(), 4u) << hidden.read("plate.log");

    qvtest::window w;
    PageStack* s = w.stack();
    PageJob* job = s->GUIcreatejob(shown.path("plate.pde"), RUNJOB, nullptr, false);
    ASSERT_TRUE(qvtest::wait_for([&] { return job->problempage->thread()->state() == RUN_IDLE; }, 10));
    EXPECT_TRUE(job->editor->isVisible());
    w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
    // While it runs: the page shows its plots, and the status column's lines and progress change.
    std::set<QString> lines, phases;
    PDEThread* t = job->problempage->thread();
    bool ended = qvtest::wait_for(
        [&] {
            lines.insert(report_text(job->problempage->sidepanel));
            // The box's title follows the record on the panel's 200 ms refresh; the record
            // itself is sampled too, so that a loaded machine's slow refresh misses no phase.
            phases.insert(job->problempage->sidepanel->progress_box()->title());
            phases.insert(QString::fromStdString(job->problempage->sidepanel->progress_state().peek().title));
            return t->state() == RUN_IDLE && logged(shown, "plate.log", "--DONE--");
        },
        60);
    ASSERT_TRUE(ended) << shown.read("plate.log");
    EXPECT_GE(lines.size(), 3u);
    EXPECT_GE(phases.size(), 3u);
    EXPECT_TRUE(job->problempage->isVisible());
    EXPECT_TRUE(qvtest::wait_for([&] { return job->editmode == (JOBMODE_PLOT | JOBMODE_IDLE); }, 5)) << job->editmode;
    EXPECT_EQ(job->buttons, 133);
    QTest::qWait(250);
    const QString report = report_text(job->problempage->sidepanel);
    EXPECT_TRUE(report.contains("Grid") && report.contains("Nodes")) << report.toStdString();
    EXPECT_TRUE(qvtest::has_content(job->problempage->sidepanel->grab().toImage()));
    // The panes show the final pictures: the contour's colours, the elevation's coloured traces.
    PDEPanel* panel = job->problempage->plotpanel;
    ASSERT_EQ(panel->count(), 3);  // contour, elevation, summary
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        QWidget* pane = panel->panewindow(n);
        ASSERT_NE(pane, nullptr);
        EXPECT_TRUE(pane->isVisible());
        EXPECT_GT(qvtest::coloured_pixels(pane->grab().toImage()), n == 1 ? 500 : 50);
        if (const char* shots = std::getenv("QV_SHOT_DIR")) w.main->grab().save(QString(shots) + "/plate_window.png");
    }
    EXPECT_EQ(summary(shown.read("plate.log"), "Plate"), expected);
    EXPECT_EQ(t->outcome(), outcome_completed) << shown.read("plate.log");
}

TEST(ProblemPage, TheProgramRunsAScriptInItsWindowAsItRunsHidden) {
    QV_NEED_WINDOW();  // the display the program opens its window on
    qvtest::scratch hidden, shown;
    hidden.write("plate.pde", example("plate.pde"));
    shown.write("plate.pde", example("plate.pde"));
    ASSERT_EQ(run_hidden(hidden, "plate.pde"), 0) << hidden.read("program_output.txt");
    // -R runs the script at start, -X ends the program when the run is done.
    ASSERT_EQ(run_program(shown, "plate.pde", "-R -X"), 0) << shown.read("program_output.txt");
    const auto expected = summary(hidden.read("plate.log"), "Plate");
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(summary(shown.read("plate.log"), "Plate"), expected) << shown.read("plate.log");
    // The window's run writes the same pictures.
    EXPECT_TRUE(shown.exists("plate_01.png"));
    EXPECT_TRUE(shown.exists("plate.pg6"));
}

TEST(ProblemPage, AnEditedScriptIsSavedAndRunAsSaved) {
    QV_NEED_WINDOW();
    qvtest::scratch hidden, shown;
    shown.write("poisson.pde", example("poisson.pde"));
    qvtest::window w;
    PageStack* s = w.stack();
    PageJob* job = s->GUIcreatejob(shown.path("poisson.pde"), RUNJOB, nullptr, false);
    PDEThread* t = job->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
    // The order typed in the editor: 2 becomes 3.
    QPlainTextEdit* text = job->editor->editor();
    QTextCursor c = text->document()->find("order = 2");
    ASSERT_FALSE(c.isNull());
    c.setPosition(c.selectionEnd());
    text->setTextCursor(c);
    QTest::keyClick(text, Qt::Key_Backspace);
    QTest::keyClicks(text, "3");
    EXPECT_TRUE(job->editor->ismodified());
    w.press(Qt::Key_S, Qt::ControlModifier);  // Save Script
    EXPECT_FALSE(job->editor->ismodified());
    ASSERT_NE(shown.read("poisson.pde").find("order = 3"), std::string::npos);
    // Typed again after the save: Run saves it before it starts.
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_TRUE(job->editor->ismodified());
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
        ASSERT_TRUE(qvtest::wait_for([&] { return t->state() != RUN_IDLE; }, 10));
        ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 60)) << shown.read("poisson.log");
        EXPECT_FALSE(job->editor->ismodified());
    }
    hidden.write("poisson.pde", shown.read("poisson.pde"));
    ASSERT_EQ(run_hidden(hidden, "poisson.pde"), 0);
    const auto expected = summary(hidden.read("poisson.log"), "Poisson");
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(summary(shown.read("poisson.log"), "Poisson"), expected);
}

TEST(ProblemPage, AScriptErrorPutsTheCursorAtItsPlace) {
    QV_NEED_WINDOW();
    struct Case {
        const char* label;
        const char* equation;   // line 4 of the script
        int paragraph, index;   // where the cursor is to stand (from 0)
        const char* marked;     // the text selected in red
    };
    const Case cases[] = {
        {"an undefined name inside a line", "EQUATIONS u: div(grad(u)) + wrong = 0", 3, 33, "wrong"},
        {"a word the grammar refuses at the start of a line", "EQUATIONS u: div(grad(u)) =\nBOUNDARIES", 4, 10,
         "BOUNDARIES"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        qvtest::scratch dir;
        dir.write("bad.pde", std::string("TITLE 'bad'\nCOORDINATES cartesian2\nVARIABLES u\n") + k.equation +
                                 "\nBOUNDARIES\n    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO CLOSE\nEND\n");
        qvtest::window w;
        PageStack* s = w.stack();
        PageJob* job = s->GUIcreatejob(dir.path("bad.pde"), RUNJOB, nullptr, false);
        PDEThread* t = job->problempage->thread();
        ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
        QString warned;
        qvtest::answer_modal("OK", Qt::Key_Return, 50, &warned);
        w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
        ASSERT_TRUE(qvtest::wait_for([&] { return t->outcome() == outcome_script && t->state() == RUN_IDLE; }, 20))
            << dir.read("bad.log");
        ASSERT_TRUE(qvtest::wait_for([&] { return !warned.isEmpty(); }, 5));
        // The idle thread sets the run group idle once it waits again.
        EXPECT_TRUE(qvtest::wait_for([&] { return job->editmode == (JOBMODE_EDIT | JOBMODE_IDLE); }, 5))
            << job->editmode;
        EXPECT_TRUE(job->editor->isVisible());
        QTextCursor at = job->editor->editor()->textCursor();
        const std::string log = dir.read("bad.log");
        EXPECT_EQ(at.blockNumber(), k.paragraph) << log;
        EXPECT_EQ(at.positionInBlock(), k.index) << log;
        ASSERT_EQ(job->editor->editor()->extraSelections().size(), 1);
        EXPECT_EQ(job->editor->editor()->extraSelections()[0].cursor.selectedText().toStdString(), k.marked);
        EXPECT_TRUE(warned.contains("in this location") || warned.contains("Undefined Name")) << warned.toStdString();
        EXPECT_FALSE(dir.exists("bad.pde.lock"));  // nor does a run that failed
    }
}

TEST(ProblemPage, PauseContinueAndHaltFromTheRunControls) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("slow.pde", slow_script);
    qvtest::window w;
    PageStack* s = w.stack();
    PageJob* job = s->GUIcreatejob(dir.path("slow.pde"), RUNJOB, nullptr, false);
    PDEThread* t = job->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
    w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
    ASSERT_TRUE(qvtest::wait_for([&] { return logged(dir, "slow.log", "Step 5 "); }, 30)) << dir.read("slow.log");
    // Pause: the box is open while the run waits; Return answers "Continue".
    std::string while_paused;
    QString asked;
    QTimer::singleShot(600, [&] {
        asked = qvtest::modal_text();
        while_paused = dir.read("slow.log");
        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
    });
    w.main->pauseact->trigger();
    EXPECT_TRUE(asked.contains("Pause slow\nContinue?")) << asked.toStdString();
    EXPECT_NE(while_paused.find(" Paused by user"), std::string::npos) << while_paused;
    ASSERT_TRUE(qvtest::wait_for([&] { return logged(dir, "slow.log", " Continued by user"); }, 10));
    // The run goes on after the pause ...
    const std::size_t after = dir.read("slow.log").size();
    ASSERT_TRUE(qvtest::wait_for([&] { return dir.read("slow.log").find("Step", after) != std::string::npos; }, 10));
    EXPECT_EQ(t->state() == RUN_IDLE, false);
    // ... until Stop Now!, answered Yes with its key.
    asked.clear();
    qvtest::answer_modal("Yes", Qt::Key_Y, 50, &asked);
    w.main->stop0act->trigger();
    EXPECT_TRUE(asked.contains("Halt slow?")) << asked.toStdString();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 20)) << dir.read("slow.log");
    const std::string log = dir.read("slow.log");
    EXPECT_NE(log.find("State SOLVE"), std::string::npos);
    EXPECT_LT(log.find(" Paused by user"), log.find(" Continued by user"));
    EXPECT_NE(log.find("User Interrupt", log.find(" Continued by user")), std::string::npos) << log;
    EXPECT_EQ(t->outcome(), outcome_halted);
    EXPECT_FALSE(dir.exists("slow.rst"));  // no restart file unless asked for
    EXPECT_FALSE(dir.exists("slow.pde.lock"));  // a halted run holds no lock
    EXPECT_TRUE(qvtest::wait_for([&] { return (job->buttons & BUTTON_RUN) != 0; }, 5)) << job->buttons;
}

// The Stop menu of a time run, opened and picked by mouse: its entries read
// as a time run's, and "Finish Timestep" ends the run at the end of the step
// under way, without a question, long before its end time.
TEST(ProblemPage, TheStopMenuFinishesTheTimestepAsked) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("slow.pde", slow_script);
    qvtest::window w;
    PageStack* s = w.stack();
    PageJob* job = s->GUIcreatejob(dir.path("slow.pde"), RUNJOB, nullptr, false);
    PDEThread* t = job->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
    w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
    ASSERT_TRUE(qvtest::wait_for([&] { return logged(dir, "slow.log", "Step 5 "); }, 30)) << dir.read("slow.log");
    std::string entries;
    bool asked = false;
    qvtest::when_ready(150, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return false;
        QAction* finish = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || a->text().isEmpty()) continue;
            entries += (a->isEnabled() ? "+" : "-") + a->text().remove('&').toStdString() + ",";
            if (a->text() == "Finish Timestep") finish = a;
        }
        if (!finish) {
            menu->close();
            return true;
        }
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(finish).center());
        QTimer::singleShot(300, [&asked] { asked = QApplication::activeModalWidget() != nullptr; });
        return true;
    });
    w.main->stopmenu->exec(w.main->mapToGlobal(QPoint(100, 100)));
    EXPECT_EQ(entries, "+Stop Now!,+Stop Solver,+Finish Iteration,+Finish Timestep,+Pause,");
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 20)) << dir.read("slow.log");
    EXPECT_FALSE(asked);
    EXPECT_EQ(t->outcome(), outcome_halted);
    const std::string log = dir.read("slow.log");
    EXPECT_NE(log.find("User Interrupt"), std::string::npos) << log;
    // The whole run takes over a thousand steps.
    std::size_t steps = 0;
    for (std::size_t at = log.find("| Step "); at != std::string::npos; at = log.find("| Step ", at + 1)) ++steps;
    EXPECT_LT(steps, 300u) << log;
}

// "Dump for Restart" ticked by mouse in the open Stop menu, then "Stop Now!"
// picked there: the halted run writes its restart file.
TEST(ProblemPage, TheStopMenusDumpForRestartIsTickedByMouse) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("slow.pde", slow_script);
    qvtest::window w;
    PageStack* s = w.stack();
    PageJob* job = s->GUIcreatejob(dir.path("slow.pde"), RUNJOB, nullptr, false);
    PDEThread* t = job->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
    w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
    ASSERT_TRUE(qvtest::wait_for([&] { return logged(dir, "slow.log", "Step 5 "); }, 30)) << dir.read("slow.log");
    bool ticked = false;
    qvtest::when_ready(150, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return false;
        QTest::mouseClick(w.main->dumpcheck, Qt::LeftButton);
        ticked = w.main->dumpcheck->isChecked();
        for (QAction* a : menu->actions())
            if (a->text() == "Stop Now!") {
                qvtest::answer_modal("Yes", Qt::Key_Y);
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                return true;
            }
        menu->close();
        return true;
    });
    w.main->stopmenu->exec(w.main->mapToGlobal(QPoint(100, 100)));
    EXPECT_TRUE(ticked);
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 20)) << dir.read("slow.log");
    EXPECT_EQ(t->outcome(), outcome_halted);
    EXPECT_TRUE(qvtest::wait_for([&] { return dir.exists("slow.rst"); }, 5)) << dir.read("slow.log");
}

TEST(ProblemPage, StopWithDumpForRestartWritesAFileACopyContinuesFrom) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("slow.pde", slow_script);
    qvtest::window w;
    PageStack* s = w.stack();
    PageJob* job = s->GUIcreatejob(dir.path("slow.pde"), RUNJOB, nullptr, false);
    PDEThread* t = job->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
    w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
    ASSERT_TRUE(qvtest::wait_for([&] { return logged(dir, "slow.log", "Step 20 "); }, 30)) << dir.read("slow.log");
    // The Stop menu shows the time-dependent entries.
    s->buildstopmenu();
    EXPECT_EQ(w.main->stop3act->text(), "Finish Timestep");
    EXPECT_EQ(s->stopcode(3), 103);
    s->exitstopmenu();
    w.main->dumpcheck->setChecked(true);
    qvtest::answer_modal("Yes", Qt::Key_Y);
    w.main->stop0act->trigger();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 20)) << dir.read("slow.log");
    ASSERT_TRUE(dir.exists("slow.rst")) << dir.read("slow.log");
    // A copy of the script starts from the file, at the time it was written, and runs to the end.
    std::string copy = slow_script;
    const std::string initial = "INITIAL VALUES u = sin(pi*x)*sin(pi*y)";
    copy.replace(copy.find(initial), initial.size(), "DEFINITIONS TRANSFERMESHTIME('slow.rst', u0)\nINITIAL VALUES u = u0");
    copy.replace(copy.find("TIME 0 TO 1"), 11, "TIME 0 TO 0.1");
    dir.write("again.pde", copy);
    ASSERT_EQ(run_hidden(dir, "again.pde"), 0) << dir.read("again.log");
    const std::string again = dir.read("again.log");
    const std::size_t step1 = again.find("Step 1 Time=");
    ASSERT_NE(step1, std::string::npos) << again;
    EXPECT_GT(std::strtod(again.c_str() + step1 + 12, nullptr), 0.0) << again;
}

// A staged run whose first stage refines for a few seconds (a re-entrant
// corner and a fine error limit); each later stage starts from its mesh.
const char* staged_script = R"(TITLE 'staged'
SELECT stages = 3  order = 2  errlim = 1e-6
COORDINATES cartesian2
VARIABLES u
DEFINITIONS k = STAGED(1, 2, 4)
EQUATIONS u: div(grad(u)) + k = 0
BOUNDARIES
    REGION 'L'
        START(0, 0) VALUE(u) = 0 LINE TO (2, 0) TO (2, 1) TO (1, 1) TO (1, 2) TO (0, 2) TO CLOSE
PLOTS
    SUMMARY REPORT(k) AS 'k'
END
)";

// The RMS ERR of the last "GRID n ... RMS ERR=" line of a log (-1: none).
double last_grid_error(const std::string& log) {
    const std::size_t at = log.rfind("RMS ERR=");
    return at == std::string::npos ? -1 : std::strtod(log.c_str() + at + 8, nullptr);
}

// An eigenvalue run that refines for half a minute (the L-shaped membrane's
// re-entrant corner and a fine error limit).
const char* modes_script = R"(TITLE 'L modes'
SELECT modes = 2  order = 2  errlim = 1e-6
VARIABLES u
EQUATIONS u: div(grad(u)) + lambda*u = 0
BOUNDARIES
    REGION 'L'
        START(0, 0) VALUE(u) = 0 LINE TO (2, 0) TO (2, 1) TO (1, 1) TO (1, 2) TO (0, 2) TO CLOSE
END
)";

// The graded entries of the Stop menu, clicked in the menu that the Stop
// button opens while the run solves, each finish their piece of work and end
// the run there, with no question: "Finish Timestep" the current step of a
// time run, "Finish Stage" the current stage of a staged run with all its
// regrids, "Finish Grid" its current grid without a regrid or a later stage,
// and the current grid of an eigenvalue run, whose eigenvalue file is written.
TEST(ProblemPage, TheGradedStopsEndTheRunAfterTheirPieceOfWork) {
    QV_NEED_WINDOW();
    struct Case {
        const char* name;
        const char* script;
        const char* started;  // the log line after which the entry is chosen
        const char* entry;
        double errlim;  // the script's ERRLIM
    };
    const Case cases[] = {
        {"time run", slow_script, "Step 5 ", "Finish Timestep", 0},
        {"staged run, whole stage", staged_script, "GRID 1 ", "Finish Stage", 1e-6},
        {"staged run, current grid", staged_script, "GRID 1 ", "Finish Grid", 1e-6},
        {"eigenvalue run, current grid", modes_script, "GRID 1 ", "Finish Grid", 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::scratch dir;
        dir.write("graded.pde", c.script);
        qvtest::window w;
        PageStack* s = w.stack();
        PageJob* job = s->GUIcreatejob(dir.path("graded.pde"), RUNJOB, nullptr, false);
        PDEThread* t = job->problempage->thread();
        ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
        w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
        ASSERT_TRUE(qvtest::wait_for([&] { return logged(dir, "graded.log", c.started); }, 30))
            << dir.read("graded.log");
        bool clicked = false;
        QString entries;
        qvtest::when_ready(200, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return false;
            for (QAction* a : menu->actions()) {
                entries += a->text() + "|";
                if (a->text() == c.entry && a->isEnabled() && !clicked) {
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                    clicked = true;
                }
            }
            if (!clicked) menu->close();
            return true;
        });
        QTest::mouseClick(w.main->stopmenubutton, Qt::LeftButton);
        ASSERT_TRUE(qvtest::wait_for([&] { return clicked; }, 5)) << entries.toStdString();
        // No box may open (AUTOSTAGE, on by default, asks nothing before a stage): one would be counted.
        QString asked;
        ASSERT_TRUE(qvtest::wait_for(
            [&] {
                if (!QApplication::activeModalWidget()) return t->state() == RUN_IDLE;
                asked += qvtest::modal_text();
                QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
                return false;
            },
            60))
            << dir.read("graded.log");
        EXPECT_TRUE(asked.isEmpty()) << asked.toStdString();
        const std::string log = dir.read("graded.log");
        EXPECT_EQ(t->outcome(), outcome_halted) << log;
        EXPECT_EQ(log.find("Program Stopped by User"), std::string::npos) << log;  // not the Stop Now! halt
        if (c.script == slow_script) {
            // The step that was going on ends, logged; the end time is not reached.
            const std::size_t last = log.rfind("Step ");
            ASSERT_NE(last, std::string::npos) << log;
            const std::size_t time = log.find("Time=", last);
            ASSERT_NE(time, std::string::npos) << log;
            EXPECT_LT(std::strtod(log.c_str() + time + 5, nullptr), 0.5) << log;
        } else {
            if (c.script == staged_script) {
                EXPECT_NE(log.find("END STAGE 1"), std::string::npos) << log;
                EXPECT_EQ(log.find("END STAGE 2"), std::string::npos) << log;
            } else {
                EXPECT_NE(dir.read("graded.eig").find("EIGENVALUES"), std::string::npos) << log;
            }
            // The whole stage refines to its error limit; the current grid stops short of it.
            if (std::string(c.entry) == "Finish Stage") {
                EXPECT_LT(last_grid_error(log), c.errlim) << log;
            } else {
                EXPECT_GT(last_grid_error(log), c.errlim) << log;
            }
        }
        EXPECT_FALSE(dir.exists("graded.pde.lock"));
    }
}

// A finished run leaves its job open without holding the script's run lock:
// the script runs hidden from a terminal while the job is open, and the job
// runs it again.
TEST(ProblemPage, AFinishedRunHoldsNoLock) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("poisson.pde", example("poisson.pde"));
    qvtest::window w;
    PageJob* job = w.stack()->GUIcreatejob(dir.path("poisson.pde"), RUNJOB, nullptr, false);
    PDEThread* t = job->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
    ASSERT_TRUE(run_to_end(w, dir, t, "poisson.log")) << dir.read("poisson.log");
    EXPECT_EQ(t->outcome(), outcome_completed) << dir.read("poisson.log");
    EXPECT_FALSE(dir.exists("poisson.pde.lock"));
    EXPECT_EQ(run_hidden(dir, "poisson.pde"), 0) << dir.read("program_output.txt");
    EXPECT_EQ(dir.read("program_output.txt").find("Another run of"), std::string::npos)
        << dir.read("program_output.txt");
    // The job is still there and runs the script again.
    ASSERT_EQ(w.stack()->findjob(job->tabid), job);
    ASSERT_TRUE(run_to_end(w, dir, t, "poisson.log")) << dir.read("poisson.log");
    EXPECT_EQ(t->outcome(), outcome_completed) << dir.read("poisson.log");
    EXPECT_EQ(w.stack()->findjob(job->tabid), job);
    EXPECT_FALSE(dir.exists("poisson.pde.lock"));
}

// The script opened a second time while its first job runs: Run in the
// second job is refused with the running process named, the second job
// stays open, and once the first run has ended it runs.
TEST(ProblemPage, ASecondJobOfARunningScriptWaitsItsTurn) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("slow.pde", slow_script);
    qvtest::window w;
    window_dialogs::start();  // the refusal's box opens in the window, as the program's does
    PageStack* s = w.stack();
    PageJob* first = s->GUIcreatejob(dir.path("slow.pde"), RUNJOB, nullptr, false);
    PDEThread* t1 = first->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t1->state() == RUN_IDLE; }, 10));
    w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script in the first job
    ASSERT_TRUE(qvtest::wait_for([&] { return logged(dir, "slow.log", "Step 2 "); }, 30)) << dir.read("slow.log");
    PageJob* second = s->GUIcreatejob(dir.path("slow.pde"), RUNJOB, nullptr, false);
    PDEThread* t2 = second->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t2->state() == RUN_IDLE; }, 10));
    ASSERT_EQ(s->currentjob(), second);
    QString refused;
    qvtest::answer_modal("OK", Qt::Key_Return, 50, &refused);
    w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script in the second job
    ASSERT_TRUE(qvtest::wait_for([&] { return !refused.isEmpty() && t2->outcome() == outcome_error; }, 20)) << t2->outcome();
    const std::string pid = "(process " + std::to_string(::getpid()) + ";";
    EXPECT_TRUE(refused.contains("Another run of") && refused.contains(QString::fromStdString(pid)))
        << refused.toStdString();
    EXPECT_TRUE(qvtest::wait_for([&] { return t2->state() == RUN_IDLE; }, 10));
    EXPECT_EQ(s->findjob(second->tabid), second);
    EXPECT_NE(t1->state(), RUN_IDLE);  // the first run goes on
    ASSERT_TRUE(qvtest::wait_for([&] { return t1->state() == RUN_IDLE && logged(dir, "slow.log", "--DONE--"); }, 60))
        << dir.read("slow.log");
    ASSERT_EQ(s->currentjob(), second);
    ASSERT_TRUE(run_to_end(w, dir, t2, "slow.log")) << dir.read("slow.log");
    EXPECT_EQ(t2->outcome(), outcome_completed) << dir.read("slow.log");
}

// The Stop menu's three graded stops follow the kind of run the job's
// script is: steady, staged and eigenvalue runs each name their own.
TEST(ProblemPage, TheGradedStopsFollowTheKindOfRun) {
    QV_NEED_WINDOW();
    const std::string square = "VARIABLES u\nEQUATIONS u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n"
                               "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    struct Case { const char* kind; std::string script; const char* stops[3]; };
    const Case cases[] = {
        {"steady", "TITLE 'steady'\n" + square, {"Stop Solver", "Finish Iteration", "Finish Grid"}},
        {"staged", "TITLE 'staged'\nSELECT stages = 2\n" + square, {"Finish Iteration", "Finish Grid", "Finish Stage"}},
        {"eigen",
         "TITLE 'eigen'\nSELECT modes = 2\nVARIABLES u\nEQUATIONS u: div(grad(u)) + lambda*u = 0\nBOUNDARIES\n"
         "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n",
         {"Finish Modes", "Finish Iteration", "Finish Grid"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        qvtest::scratch dir;
        dir.write("kind.pde", c.script);
        qvtest::window w;
        PageJob* job = w.stack()->GUIcreatejob(dir.path("kind.pde"), RUNJOB, nullptr, false);
        PDEThread* t = job->problempage->thread();
        ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
        ASSERT_TRUE(run_to_end(w, dir, t, "kind.log")) << dir.read("kind.log");
        w.stack()->buildstopmenu();
        EXPECT_EQ(w.main->stop1act->text().toStdString(), c.stops[0]);
        EXPECT_EQ(w.main->stop2act->text().toStdString(), c.stops[1]);
        EXPECT_EQ(w.main->stop3act->text().toStdString(), c.stops[2]);
        w.stack()->exitstopmenu();
    }
}

// A staged run in the window with AUTOSTAGE off asks before each next
// stage, in the box beside the window: Yes goes on to it, No ends the run
// there, completed, with the stages solved so far.
TEST(ProblemPage, AStagedRunAsksBeforeEachNextStage) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("stages.pde",
              "TITLE 'stages'\nSELECT stages = 3  autostage = off\nVARIABLES u\nDEFINITIONS k = STAGED(1, 2, 4)\n"
              "EQUATIONS u: div(grad(u)) + k = 0\n"
              "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
              "PLOTS SUMMARY('s') REPORT(k) AS 'k'\nEND\n");
    qvtest::window w;
    window_dialogs::start();  // the questions open in the window, as the program's do
    PageJob* job = w.stack()->GUIcreatejob(dir.path("stages.pde"), RUNJOB, nullptr, false);
    PDEThread* t = job->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
    w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
    // The answers in turn: Yes to the first question, No to the second.
    std::vector<std::string> asked;
    const bool ended = qvtest::wait_for(
        [&] {
            for (QWidget* box : QApplication::topLevelWidgets()) {
                if (box->objectName() != "asyncdlg" || !box->isVisible()) continue;
                asked.push_back(qvtest::box_text(box).toStdString());
                const QString answer = asked.size() == 1 ? "Yes" : "No";
                for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
                    if (b->text().remove('&') == answer) {
                        QTest::mouseClick(b, Qt::LeftButton);  // the box goes with the answer
                        break;
                    }
                return false;
            }
            return t->state() == RUN_IDLE && logged(dir, "stages.log", "--DONE--");
        },
        60);
    window_dialogs::stop();
    ASSERT_TRUE(ended) << dir.read("stages.log");
    const std::string log = dir.read("stages.log");
    ASSERT_EQ(asked.size(), 2u) << log;
    for (const std::string& a : asked) EXPECT_NE(a.find("Start Next Stage?"), std::string::npos) << a;
    EXPECT_NE(log.find("END STAGE 2"), std::string::npos) << log;
    EXPECT_EQ(log.find("END STAGE 3"), std::string::npos) << log;
    EXPECT_EQ(t->outcome(), outcome_completed) << log;
    // The SUMMARY of each stage solved: k = 1, then 2.
    std::vector<double> k;
    for (std::size_t at = log.find("  k="); at != std::string::npos; at = log.find("  k=", at + 1))
        k.push_back(std::strtod(log.c_str() + at + 4, nullptr));
    ASSERT_FALSE(k.empty()) << log;
    EXPECT_EQ(k.front(), 1.0) << log;
    EXPECT_EQ(k.back(), 2.0) << log;
}

// The status column at the end of a steady, a time and an eigenvalue run:
// its lines by kind of run, in their order, and the values of the last grid
// (the node and cell counts of the log's last grid line, the end time); a
// mesh at NODELIMIT shows its node count as "Nodes>Limit".
TEST(ProblemPage, TheStatusColumnOfEachKindOfRun) {
    QV_NEED_WINDOW();
    const std::string square = "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
    struct Case {
        const char* name;
        std::string script;
        const char* labels;  // the lines' labels, '|' after each
    };
    const Case cases[] = {
        {"steady",
         "TITLE 'steady'\nSELECT errlim = 1e-4\nVARIABLES u\nEQUATIONS u: div(grad(u)) + 1 = 0\n" + square + "END\n",
         "Elapsed Time|Grid|Nodes|Cells|Unknowns|Mem(K)|RMS Error|Max Error|--DONE--|"},
        {"time",
         "TITLE 'time'\nSELECT regrid = off\nVARIABLES u\nINITIAL VALUES u = sin(pi*x)*sin(pi*y)\n"
         "EQUATIONS u: div(grad(u)) = dt(u)\n" +
             square + "TIME 0 TO 0.05\nEND\n",
         "Elapsed Time|Cycle|Time|Dt|Nodes|Cells|Unknowns|Mem(K)|RMS XError|Max XError|RMS TError|Max "
         "TError|--DONE--|"},
        {"steady at its node limit",
         "TITLE 'limit'\nSELECT errlim = 1e-6  nodelimit = 300\nVARIABLES u\nEQUATIONS u: div(grad(u)) + 1 = 0\n" +
             square + "END\n",
         "Elapsed Time|Grid|Nodes>Limit|Cells|Unknowns|Mem(K)|RMS Error|Max Error|--DONE--|"},
        {"eigenvalue",
         "TITLE 'modes'\nSELECT modes = 2\nVARIABLES u\nEQUATIONS u: div(grad(u)) + lambda*u = 0\n" + square + "END\n",
         "Elapsed Time|Grid|Nodes|Cells|Unknowns|Mem(K)|RMS Error|Max Error|--DONE--|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::scratch dir;
        dir.write("status.pde", c.script);
        qvtest::window w;
        PageJob* job = w.stack()->GUIcreatejob(dir.path("status.pde"), RUNJOB, nullptr, false);
        PDEThread* t = job->problempage->thread();
        ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
        ASSERT_TRUE(run_to_end(w, dir, t, "status.log")) << dir.read("status.log");
        std::map<std::string, std::string> value;
        std::string labels;
        for (const auto& l : job->problempage->sidepanel->report_lines().lines()) {
            labels += l.label + "|";
            value[l.label] = l.value;
        }
        EXPECT_EQ(labels, c.labels);
        const std::string log = dir.read("status.log");
        const std::size_t grid = log.rfind(" Nodes=");
        ASSERT_NE(grid, std::string::npos) << log;
        const std::string nodes = value.count("Nodes") ? value["Nodes"] : value["Nodes>Limit"];
        EXPECT_EQ(std::atoi(nodes.c_str()), std::atoi(log.c_str() + grid + 7)) << log;
        EXPECT_EQ(std::atoi(value["Cells"].c_str()), std::atoi(log.c_str() + log.find("Cells=", grid) + 6)) << log;
        EXPECT_EQ(value["Unknowns"], nodes);  // one variable
        EXPECT_GT(std::atol(value["Mem(K)"].c_str()), 0);
        if (value.count("Time")) {
            EXPECT_DOUBLE_EQ(std::atof(value["Time"].c_str()), 0.05);
        }
    }
}

// An eigenvalue run's page: the first pane holds the eigenvalue list, the
// panes after it each plot of the script once per mode, its title naming
// the mode after " #"; the eigenvalue file beside the script lists the modes.
TEST(ProblemPage, AnEigenvalueRunsPanesListTheModesAndNameThem) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("modes.pde",
              "TITLE 'modes'\nSELECT modes = 3\nVARIABLES u\nEQUATIONS u: div(grad(u)) + lambda*u = 0\n"
              "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
              "PLOTS CONTOUR(u) AS 'shape' ELEVATION(u) FROM (0, 0.5) TO (1, 0.5) AS 'cut'\nEND\n");
    qvtest::window w;
    PageJob* job = w.stack()->GUIcreatejob(dir.path("modes.pde"), RUNJOB, nullptr, false);
    PDEThread* t = job->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
    ASSERT_TRUE(run_to_end(w, dir, t, "modes.log")) << dir.read("modes.log");
    PDEPanel* panel = job->problempage->plotpanel;
    const char* titles[] = {"Eigenvalues:", "shape #1", "shape #2", "shape #3", "cut #1", "cut #2", "cut #3"};
    ASSERT_EQ(panel->count(), 7);
    for (int n = 1; n <= 7; ++n) {
        SCOPED_TRACE(n);
        ASSERT_NE(panel->pane(n), nullptr);
        EXPECT_EQ(panel->pane(n)->title().toStdString(), titles[n - 1]);
    }
    const std::string eig = dir.read("modes.eig");
    EXPECT_NE(eig.find("\nEIGENVALUES\n"), std::string::npos) << eig;
    for (const char* line : {"\n   1: ", "\n   2: ", "\n   3: "}) EXPECT_NE(eig.find(line), std::string::npos) << eig;
    EXPECT_EQ(eig.find("\n   4: "), std::string::npos) << eig;
}

// A time run feeds the status panel's convergence plot: one trace, the
// linear solver's residuals, drawn in the trace's colour.
TEST(ProblemPage, ATimeRunShowsItsConvergence) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    std::string heat = slow_script;
    heat.replace(heat.find("TIME 0 TO 1"), 11, "TIME 0 TO 0.1");
    dir.write("heat.pde", heat);
    qvtest::window w;
    PageJob* job = w.stack()->GUIcreatejob(dir.path("heat.pde"), RUNJOB, nullptr, false);
    PDEThread* t = job->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
    SidePanel* side = job->problempage->sidepanel;
    StatusPlot* plot = side->plot_widget(PLOT_CONVERGENCE);
    const long empty = pixels_near(plot->grab().toImage(), StatusPlot::trace_colours()[0]);
    ASSERT_TRUE(run_to_end(w, dir, t, "heat.log")) << dir.read("heat.log");
    EXPECT_EQ(t->outcome(), outcome_completed) << dir.read("heat.log");
    const status_plot_record::picture p = side->plot(PLOT_CONVERGENCE).peek();
    ASSERT_EQ(p.traces.size(), 1u);
    EXPECT_GT(p.traces[0].x.size(), 20u);
    EXPECT_TRUE(p.logarithmic);
    // Residuals fall below the start point's 1.
    EXPECT_LT(*std::min_element(p.traces[0].y.begin(), p.traces[0].y.end()), 0.0f);
    QTest::qWait(300);  // the panel's next refresh draws it
    EXPECT_GT(pixels_near(plot->grab().toImage(), StatusPlot::trace_colours()[0]), empty + 20);
}

// STATUS_WINDOW sets how many of the latest points the status panel's
// plots keep: a time run of some thirty steps shows them all in its time
// step plot by default, and only the last ten with the option.
TEST(ProblemPage, TheStatusPlotsKeepTheirWindowOfLatestPoints) {
    QV_NEED_WINDOW();
    struct Case { const char* option; std::size_t fewest, most; };
    const Case cases[] = {{"", 21, 1000}, {"status_window = 10", 2, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        qvtest::scratch dir;
        std::string heat = slow_script;
        heat.replace(heat.find("TIME 0 TO 1"), 11, "TIME 0 TO 0.1");
        heat.replace(heat.find("regrid = off"), 12, std::string("regrid = off ") + c.option);
        dir.write("heat.pde", heat);
        qvtest::window w;
        PageJob* job = w.stack()->GUIcreatejob(dir.path("heat.pde"), RUNJOB, nullptr, false);
        PDEThread* t = job->problempage->thread();
        ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
        ASSERT_TRUE(run_to_end(w, dir, t, "heat.log")) << dir.read("heat.log");
        EXPECT_EQ(t->outcome(), outcome_completed) << dir.read("heat.log");
        EXPECT_TRUE(logged(dir, "heat.log", "Step 25 ")) << dir.read("heat.log");
        for (status_plot_slot slot : {PLOT_TIMESTEP, PLOT_CONVERGENCE}) {
            SCOPED_TRACE(int(slot));
            const status_plot_record::picture p = job->problempage->sidepanel->plot(slot).peek();
            std::size_t longest = 0;
            for (const auto& trace : p.traces) longest = std::max(longest, trace.x.size());
            EXPECT_GE(longest, c.fewest);
            EXPECT_LE(longest, c.most);
        }
    }
}

// NOTIFY_DONE: a run in the window ends with a box that says it is done,
// and goes idle once the box is answered; without it no box opens.
TEST(ProblemPage, ARunEndsWithABoxWhenNotifyDoneIsSelected) {
    QV_NEED_WINDOW();
    struct Case { const char* option; bool box; };
    const Case cases[] = {{"notify_done", true}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        qvtest::scratch dir;
        dir.write("done.pde", std::string("TITLE 'done'\nSELECT ngrid = 3 ") + c.option +
                                  "\nVARIABLES u\nEQUATIONS u: div(grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n"
                                  "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                                  "PLOTS SUMMARY REPORT(VAL(u, 0.5, 0.5)) AS 'mid'\nEND\n");
        qvtest::window w;
        window_dialogs::start();  // the box opens in the window, as the program's does
        PageJob* job = w.stack()->GUIcreatejob(dir.path("done.pde"), RUNJOB, nullptr, false);
        PDEThread* t = job->problempage->thread();
        ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
        w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
        std::vector<std::string> boxes;
        bool idle_with_box = false;
        const bool ended = qvtest::wait_for(
            [&] {
                if (QWidget* box = QApplication::activeModalWidget()) {
                    boxes.push_back(qvtest::box_text(box).toStdString());
                    // The run waits on the box: it is not idle until the box is answered.
                    idle_with_box = idle_with_box || t->state() == RUN_IDLE;
                    QTest::keyClick(box, Qt::Key_Return);
                    return false;
                }
                return t->state() == RUN_IDLE && logged(dir, "done.log", "--DONE--");
            },
            60);
        window_dialogs::stop();
        ASSERT_TRUE(ended) << dir.read("done.log");
        EXPECT_EQ(t->outcome(), outcome_completed) << dir.read("done.log");
        EXPECT_FALSE(idle_with_box);
        ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_NE(boxes[0].find("DONE\nClick to continue"), std::string::npos) << boxes[0];
        }
    }
}

// A layered cube meshed in the window: while the tetrahedra grow, the
// progress box's "Volume Mesh" phase counts the share of the volume filled,
// step by step up to its end, before the run solves.
TEST(ProblemPage, AVolumeMeshShowsItsProgressAsItFills) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("cube.pde",
              "TITLE 'cube'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 20\n  regrid = off\n  order = 1\n"
              "VARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  z = 0, 1\nBOUNDARIES\n"
              "  SURFACE 1 VALUE(u) = 0\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) "
              "TO CLOSE\nEND\n");
    qvtest::window w;
    PageJob* job = w.stack()->GUIcreatejob(dir.path("cube.pde"), RUNJOB, nullptr, false);
    PDEThread* t = job->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
    std::vector<int> counts;  // the phase's counts as sampled, in order
    w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
    const bool ended = qvtest::wait_for(
        [&] {
            const progress_record::frame f = job->problempage->sidepanel->progress_state().peek();
            if (f.title == "Volume Mesh" && (counts.empty() || counts.back() != f.count)) counts.push_back(f.count);
            return t->state() == RUN_IDLE && logged(dir, "cube.log", "--DONE--");
        },
        120);
    ASSERT_TRUE(ended) << dir.read("cube.log");
    EXPECT_EQ(t->outcome(), outcome_completed) << dir.read("cube.log");
    ASSERT_FALSE(counts.empty()) << dir.read("cube.log");
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_GE(std::count_if(counts.begin(), counts.end(), [](int c) { return c > 0 && c < 100; }), 3);
    EXPECT_GE(counts.back(), 98);
    EXPECT_LE(counts.back(), 100);
}

}  // namespace
