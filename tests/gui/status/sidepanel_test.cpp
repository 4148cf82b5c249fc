// The status panel on the virtual display, fed from a worker thread as a
// run feeds it: the report, the thread row, the progress box, a status plot
// and its legend box, as the user sees them.
#include "gui/status/sidepanel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "program/tasklist.h"
#include "gui/status/progressbox.h"
#include "gui/status/statushelp.h"
#include "gui/status/statusplot.h"
#include "gui/xdisplay.h"
#include "base/time_limit.h"

// Qt is not built with the thread sanitizer: what its own worker threads
// (image conversion, the desktop bus) do through the sanitizer's
// interceptors cannot be matched with its locks, so the interceptors are
// not watched inside its libraries.  Every access of this program's own
// code, the records' locks included, is still checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so\n"
           "called_from_lib:libQt6Gui.so\n"
           "called_from_lib:libQt6Widgets.so\n"
           "called_from_lib:libQt6DBus.so\n"
           "called_from_lib:libQt6XcbQpa.so\n"
           "called_from_lib:libglib-2.0.so\n";
}
#endif

namespace {

// Runs the GUI thread (events and tasks) until done() holds or the time is up.
bool pump_until(const std::function<bool()>& done, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(time_limit::seconds(ms)));
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        task_list().task_loop();
        QTest::qWait(10);
    }
    return true;
}

// Lets the repaint timer tick a few times.
void settle() {
    pump_until([] { return false; }, 500);
}

// Pixels of an image darker than mid-grey (text) in a rectangle.
long dark_pixels(const QImage& image, const QRect& r) {
    long n = 0;
    for (int y = std::max(r.top(), 0); y <= std::min(r.bottom(), image.height() - 1); ++y)
        for (int x = std::max(r.left(), 0); x <= std::min(r.right(), image.width() - 1); ++x)
            if (qGray(image.pixel(x, y)) < 110) ++n;
    return n;
}

// Pixels near a colour.
long pixels_near(const QImage& image, const QColor& c, int tolerance = 40) {
    long n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) + std::abs(p.blue() - c.blue()) <
                tolerance)
                ++n;
        }
    return n;
}

// A job page area with one page holding its status panel down the left side.
struct panel_page {
    QWidget host;
    QWidget* page;
    SidePanel* panel;
    panel_page() {
        host.resize(700, 900);
        page = new QWidget(&host);
        page->setGeometry(0, 0, 700, 900);
        panel = new SidePanel(page, &host, "heat");
        panel->setGeometry(0, 0, 230, 900);
        host.show();
    }
    // The grabbed panel.
    QImage image() { return panel->grab().toImage(); }
    // The rectangle of report line n in the panel.
    QRect line(int n) {
        return QRect(panel->layout().border, panel->linetop(n), panel->layout().inner_width,
                     panel->layout().line_height);
    }
};

TEST(SidePanel, AWorkerThreadsReportIsPaintedAndFollowed) {
    QV_NEED_WINDOW();
    panel_page w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.host));
    std::atomic<int> phase{0};
    int time_line = 0;
    std::thread run([&] {
        w.panel->panel_idle(false);
        w.panel->clear_report();
        w.panel->report("Cycle", "12");
        time_line = w.panel->report("Time", "0.5");
        w.panel->report("Nodes", "1234");
        w.panel->show_threads(3);
        phase = 1;
        while (phase.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        w.panel->report_value(time_line, "0.75000001");
        phase = 3;
    });
    ASSERT_TRUE(pump_until([&] { return phase.load() == 1; }));
    settle();
    QImage before = w.image();
    // Three lines of text, a label on the left and a value on the right of each.
    const int half = w.panel->layout().inner_width / 2;
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        QRect r = w.line(n);
        EXPECT_GT(dark_pixels(before, r.adjusted(0, 0, -half, 0)), 10);
        EXPECT_GT(dark_pixels(before, r.adjusted(half, 0, 0, 0)), 5);
    }
    EXPECT_EQ(dark_pixels(before, w.line(4)), 0);
    // The heading names the page.
    EXPECT_GT(dark_pixels(before, QRect(0, 0, 230, w.panel->linetop(0) + 6)), 10);
    // The thread row shows three yellow bolts.
    QLabel* stars = w.panel->thread_indicator();
    EXPECT_TRUE(stars->isVisible());
    EXPECT_EQ(stars->pixmap().width(), 48);
    EXPECT_GT(pixels_near(stars->pixmap().toImage(), QColor(0xff, 0xff, 0x00)), 3 * 20);

    phase = 2;
    ASSERT_TRUE(pump_until([&] { return phase.load() == 3; }));
    settle();
    run.join();
    QImage after = w.image();
    // The new value is painted; the label and the other lines stay as they were.
    QRect value = w.line(2).adjusted(half, 0, 0, 0), label = w.line(2).adjusted(0, 0, -half, 0);
    EXPECT_NE(after.copy(value), before.copy(value));
    EXPECT_EQ(after.copy(label), before.copy(label));
    EXPECT_EQ(after.copy(w.line(1)), before.copy(w.line(1)));
    EXPECT_GT(dark_pixels(after, value), dark_pixels(before, value));  // "0.75000001" is longer than "0.5"
}

TEST(SidePanel, ProgressAdvancesFromAnotherThread) {
    QV_NEED_WINDOW();
    panel_page w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.host));
    Progress* box = w.panel->progress_box();
    std::atomic<int> phase{0};
    std::thread run([&] {
        // Mesh generation comes before the first report line: its progress shows all the same.
        w.panel->panel_idle(false);
        w.panel->progress_start("Build Matrix", 200);
        for (int k = 0; k < 50; ++k) w.panel->progress_step(1);
        phase = 1;
        while (phase.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        w.panel->progress_step(100);
        phase = 3;
    });
    ASSERT_TRUE(pump_until([&] { return phase.load() == 1; }));
    settle();
    ASSERT_TRUE(box->isVisible());
    EXPECT_EQ(box->title(), "Build Matrix");
    EXPECT_EQ(box->bar()->value(), 25);
    EXPECT_EQ(box->bar()->text(), "50");
    const long filled = qvtest::coloured_pixels(box->grab().toImage());
    phase = 2;
    ASSERT_TRUE(pump_until([&] { return phase.load() == 3; }));
    settle();
    run.join();
    EXPECT_EQ(box->bar()->value(), 75);
    EXPECT_EQ(box->bar()->text(), "150");
    EXPECT_GT(qvtest::coloured_pixels(box->grab().toImage()), filled);
    // The end of a phase leaves an empty one; an idle box goes.
    w.panel->progress_idle();
    settle();
    EXPECT_EQ(box->title(), "");
    EXPECT_EQ(box->bar()->value(), 0);
    EXPECT_EQ(box->bar()->text(), "");  // no count for the unnamed phase
    w.panel->progress_state().idle();
    settle();
    EXPECT_FALSE(box->isVisible());
    // The next phase brings it back.
    std::thread([&] { w.panel->progress_start("Residual", 10); }).join();
    EXPECT_TRUE(pump_until([&] { return box->isVisible() && box->title() == "Residual"; }));
}

TEST(SidePanel, CountTextAdvancesWithThePercentage) {
    QV_NEED_WINDOW();
    panel_page w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.host));
    ProgBar* bar = w.panel->progress_box()->bar();
    w.panel->progress_start("Residual", 1000);
    // The text follows the count only when the bar moves a whole per cent.
    struct Case { int count; const char* text; int value; };
    const Case cases[] = {{1, "1", 0}, {2, "1", 0}, {9, "1", 0}, {10, "10", 1}, {19, "10", 1}, {25, "25", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        w.panel->progress_state().update(c.count);
        w.panel->refresh();
        EXPECT_EQ(bar->text(), c.text);
        EXPECT_EQ(bar->value(), c.value);
    }
    // In percent mode the count is the percentage.
    w.panel->progress_start("Mesh Generation", 100, true);
    w.panel->progress_step(40);
    w.panel->refresh();
    EXPECT_EQ(bar->text(), "40%");
}

TEST(SidePanel, ThreadRowKeepsItsPictureBeyondEight) {
    QV_NEED_WINDOW();
    panel_page w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.host));
    QLabel* stars = w.panel->thread_indicator();
    struct Case { int threads, width; };
    const Case cases[] = {{1, 16}, {8, 128}, {12, 128}, {2, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threads);
        std::thread([&] { w.panel->show_threads(c.threads); }).join();
        w.panel->refresh();
        EXPECT_TRUE(stars->isVisible());
        EXPECT_EQ(stars->pixmap().width(), c.width);
    }
}

TEST(SidePanel, ConvergencePlotIsDrawnAndItsLegendToggles) {
    QV_NEED_WINDOW();
    panel_page w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.host));
    StatusPlot* plot = w.panel->plot_widget(PLOT_CONVERGENCE);
    const long empty = pixels_near(plot->grab().toImage(), StatusPlot::trace_colours()[0]);
    std::atomic<bool> done{false};
    std::thread run([&] {
        w.panel->panel_idle(false);
        w.panel->report("Grid", "1");
        w.panel->start_convergence(2, 1e-6);
        for (int step = 1; step <= 4; ++step) {
            for (int i = 0; i < 30; ++i) {
                float x = 0;
                ASSERT_TRUE(w.panel->convergence_last_x(0, x));
                w.panel->convergence_push(0, x + 1, std::pow(10.0f, -0.15f * float(i)));
            }
            float x = 0;
            w.panel->convergence_last_x(0, x);
            w.panel->convergence_push(1, x, std::pow(10.0f, -1.2f * float(step)));
        }
        done = true;
    });
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    run.join();
    settle();
    QImage image = plot->grab().toImage();
    // The residual trace in red, the Newton trace in grey.
    EXPECT_GT(pixels_near(image, StatusPlot::trace_colours()[1]), 80);
    EXPECT_GT(pixels_near(image, StatusPlot::trace_colours()[0]), empty + 20);
    // The nodes plot has no traces yet: nothing drawn, no legend to open.
    StatusPlot* nodes = w.panel->plot_widget(PLOT_NODES);
    EXPECT_EQ(qvtest::coloured_pixels(nodes->grab().toImage()), 0);
    QTest::mouseClick(nodes, Qt::LeftButton);
    EXPECT_FALSE(nodes->legend()->isVisible());
    for (int k = 0; k <= 5; ++k) EXPECT_FALSE(nodes->legend()->line_shown(k));
    EXPECT_EQ(nodes->legend()->line_text(0), "--- Mesh Nodes");

    StatusHelp* legend = plot->legend();
    EXPECT_FALSE(legend->isVisible());
    QTest::mouseClick(plot, Qt::LeftButton);
    ASSERT_TRUE(legend->isVisible());
    EXPECT_EQ(legend->parentWidget(), &w.host);
    // Just right of the plot, half-way down.
    QPoint right = plot->mapTo(&w.host, QPoint(plot->width(), plot->height() / 2));
    EXPECT_EQ(legend->pos(), right);
    EXPECT_EQ(legend->line_text(0), "--- Conjugate Gradient Convergence error");
    EXPECT_EQ(legend->line_text(1), "--- PDE Residual Error");
    EXPECT_TRUE(legend->line_shown(0));
    EXPECT_TRUE(legend->line_shown(1));
    EXPECT_FALSE(legend->line_shown(2));
    EXPECT_FALSE(legend->line_shown(5));  // no target line in the convergence plot
    QTest::qWait(50);
    QImage box = legend->grab().toImage();
    EXPECT_GT(pixels_near(box, QColor(0xf5, 0xf5, 0xdc), 10), box.width() * box.height() / 2);  // beige
    EXPECT_GT(pixels_near(box, StatusPlot::trace_colours()[1], 120), 10);  // the red line's text
    // A click on the box closes it; a click on the plot opens it again.
    QTest::mouseClick(legend, Qt::LeftButton);
    EXPECT_FALSE(legend->isVisible());
    QTest::mouseClick(plot, Qt::LeftButton);
    EXPECT_TRUE(legend->isVisible());
    QTest::mouseClick(plot, Qt::LeftButton);
    EXPECT_FALSE(legend->isVisible());
}

TEST(SidePanel, ErrorPlotShowsItsTargetAndFiveLegendLines) {
    QV_NEED_WINDOW();
    panel_page w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.host));
    std::thread([&] {
        status_plot_record& r = w.panel->plot(PLOT_ERRORS);
        r.start_errors(1e-3, 1e-6, 5);
        for (int k = 0; k < 5; ++k) r.push_xy(k, 2, std::pow(10.0f, -1.0f - float(k)));
        r.sync();
    }).join();
    settle();
    StatusPlot* plot = w.panel->plot_widget(PLOT_ERRORS);
    QImage image = plot->grab().toImage();
    EXPECT_GT(pixels_near(image, StatusPlot::target_colour(), 20), 50);  // the target line across the plot
    EXPECT_GT(pixels_near(image, StatusPlot::trace_colours()[4], 30), 10);
    QTest::mouseClick(plot, Qt::LeftButton);
    StatusHelp* legend = plot->legend();
    ASSERT_TRUE(legend->isVisible());
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(legend->line_shown(k));
    EXPECT_TRUE(legend->line_shown(5));
    EXPECT_EQ(legend->line_text(2), "--- Maximum time error");
    EXPECT_EQ(legend->line_text(5), "--- Errlim target");
}

// A panel that counts its paints.
class counting_panel : public SidePanel {
public:
    using SidePanel::SidePanel;
    std::atomic<int> paints{0};

protected:
    void paintEvent(QPaintEvent* e) override {
        ++paints;
        SidePanel::paintEvent(e);
    }
};

TEST(SidePanel, QuietBetweenRunsTwoRepaintsAfterOne) {
    QV_NEED_WINDOW();
    QWidget host;
    host.resize(300, 900);
    auto* panel = new counting_panel(&host, &host, "heat");
    panel->setGeometry(0, 0, 230, 900);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    settle();
    panel->paints = 0;
    settle();
    EXPECT_EQ(panel->paints.load(), 0);  // no run: the ticks repaint nothing
    // The end of a run: two more repaints, then quiet again.
    std::thread([&] { panel->setidle(); }).join();
    EXPECT_TRUE(pump_until([&] { return panel->paints.load() >= 2; }));
    settle();
    EXPECT_EQ(panel->paints.load(), 2);
    // A run: a repaint on every tick.
    panel->paints = 0;
    std::thread([&] { panel->setrunning(); }).join();
    EXPECT_TRUE(pump_until([&] { return panel->paints.load() >= 4; }));
}

TEST(SidePanel, ANarrowPanelCutsTheLabelBeforeTheValue) {
    QV_NEED_WINDOW();
    QWidget host;
    host.resize(300, 700);
    auto* panel = new SidePanel(&host, &host, "heat");
    panel->setGeometry(0, 0, 140, 700);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    std::thread([&] {
        panel->report("", "2.055683e-08");
        panel->report("RMS Spatial Error", "2.055683e-08");
    }).join();
    settle();
    QImage image = panel->grab().toImage();
    const panel_layout& l = panel->layout();
    QRect alone(l.border, panel->linetop(1), l.inner_width, l.line_height);
    QRect both = alone.translated(0, l.line_height);
    // The columns the value covers when it stands alone.
    int first = alone.right(), last = alone.left();
    for (int x = alone.left(); x <= alone.right(); ++x)
        if (dark_pixels(image, QRect(x, alone.top(), 1, alone.height())) > 0) first = std::min(first, x), last = x;
    ASSERT_LT(first, last);
    // Next to a label too long for both, the value is drawn narrower, ending where it ends alone;
    // the label stops short of it.
    int both_last = both.left();
    for (int x = both.left(); x <= both.right(); ++x)
        if (dark_pixels(image, QRect(x, both.top(), 1, both.height())) > 0) both_last = x;
    EXPECT_NEAR(both_last, last, 2);
    EXPECT_GT(dark_pixels(image, QRect(last - (last - first) / 2, both.top(), (last - first) / 2, both.height())), 10);
    // And some of the label is there.
    EXPECT_GT(dark_pixels(image, QRect(both.left(), both.top(), first - 2 - both.left(), both.height())), 10);
}

TEST(SidePanel, ExponentsOfAShortPlotDoNotRunTogether) {
    QV_NEED_WINDOW();
    QWidget host;
    host.resize(300, 640);
    auto* panel = new SidePanel(&host, &host, "heat");
    panel->setGeometry(0, 0, 140, 640);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    std::thread([&] {
        panel->start_convergence(2);
        for (int i = 0; i <= 24; ++i) panel->convergence_push(0, float(i + 2), std::pow(10.0f, -0.5f * float(i)));
    }).join();
    settle();
    StatusPlot* plot = panel->plot_widget(PLOT_CONVERGENCE);
    ASSERT_LT(plot->height(), 14 * 9);  // fourteen decades, 1 .. -12, too many for a line each
    QImage image = plot->grab().toImage();
    // The label column inside the plot: rows with text ink, and blank rows between them.
    const QRect c = plot->contentsRect();
    int first = -1, last = -1, blank = 0, runs = 0;
    bool inked = false;
    for (int y = c.top(); y <= c.bottom(); ++y) {
        int darkest = 255;
        for (int x = c.left() + 5; x < c.left() + 17; ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
        const bool ink = darkest < 110;
        if (ink && !inked) ++runs;
        inked = ink;
        if (ink) {
            if (first < 0) first = y;
            last = y;
        }
        if (first >= 0 && darkest > 180) ++blank;
    }
    EXPECT_GE(runs, 3);
    // Labels that run together leave no gaps; labels a line apart leave a good share.
    EXPECT_GE(blank * 4, last - first) << "blank rows " << blank << " of " << last - first;
}

TEST(SidePanel, AFreshPanelPaintsNoReport) {
    QV_NEED_WINDOW();
    panel_page w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.host));
    settle();
    QImage image = w.image();
    EXPECT_EQ(dark_pixels(image, QRect(0, 0, 230, w.panel->linetop(4))), 0);
    EXPECT_FALSE(w.panel->thread_indicator()->isVisible());
    EXPECT_FALSE(w.panel->progress_box()->isVisible());
}

// A writer thread hammers every record while the GUI thread refreshes,
// lays out and paints the panel (the thread sanitizer build checks the locks).
TEST(SidePanel, WritersAndRepaintsRunTogether) {
    QV_NEED_WINDOW();
    panel_page w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.host));
    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0};
    w.panel->setrunning();
    std::thread writer([&] {
        int round = 0;
        while (!stop.load()) {
            ++round;
            w.panel->clear_report();
            int lines = 3 + round % 9;
            int last = 0;
            for (int k = 0; k < lines; ++k) last = w.panel->report("Line", std::to_string(round + k).c_str());
            w.panel->report_value(last, "x");
            w.panel->report_line(1, "Cycle", std::to_string(round).c_str());
            w.panel->show_threads(1 + round % 9);
            w.panel->progress_start("Build Matrix", 100, round % 2 == 0);
            w.panel->progress_step(round % 100);
            if (round % 7 == 0) w.panel->progress_state().idle();
            if (round % 50 == 1) w.panel->start_convergence(2, 1e-5);
            float x = 0;
            w.panel->convergence_last_x(0, x);
            w.panel->convergence_push(0, x + 1, 1.0f / float(round));
            w.panel->convergence_push(1, x + 1, 2.0f / float(round));
            status_plot_record& nodes = w.panel->plot(PLOT_NODES);
            if (round % 100 == 1) nodes.reset(2);
            nodes.push_xy(0, float(round), float(round));
            nodes.sync();
            w.panel->plot(PLOT_TIMESTEP).set_shown(round % 40 < 20);
            if (round % 30 == 0) w.panel->setplotwindow(50 + round % 200);
            if (round % 25 == 0) w.panel->relayout();
            rounds.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    StatusPlot* plot = w.panel->plot_widget(PLOT_CONVERGENCE);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int clicks = 0;
    while (std::chrono::steady_clock::now() < end) {
        task_list().task_loop();
        w.panel->refresh();
        w.panel->repaint();
        if (++clicks % 20 == 0) QTest::mouseClick(plot, Qt::LeftButton);
        QTest::qWait(5);
    }
    stop = true;
    writer.join();
    settle();
    EXPECT_GT(rounds.load(), 100);
    EXPECT_GT(dark_pixels(w.image(), w.line(1)), 10);
}

}  // namespace
