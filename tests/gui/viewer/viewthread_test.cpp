// The viewer thread on plot files written by runs of the examples: the
// frames it shows (their status lines), stepping, the frame list, movies
// and their export, and files that are garbled, cut short or no plot files
// at all.  The page is a test page that keeps the panes' lists and records
// what the thread shows; the thread itself, its frame list and the task
// list are the program's.
#include <gtest/gtest.h>

// The program's headers before Qt's (the runtime has a member named like Qt's "slots").
#include "drawing/bitmapwriter.h"
#include "drawing/plotfile.h"
#include "program/tasklist.h"
#include "gui/replay/qplaylist.h"
#include "gui/panes/exdialog.h"
#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"
#include "gui/status/sidepanel.h"
#include "gui/viewer/selectlist.h"
#include "gui/viewer/viewpanel.h"
#include "gui/viewer/viewstatus.h"
#include "gui/viewer/viewthread.h"
#include "status/dialog.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "e2e/e2e.h"
#include "gui/xdisplay.h"


namespace {

namespace fs = std::filesystem;

// The messages the thread raises, answered as a user without a window would.
class message_log : public dialog_host {
public:
    void serve(dialog_kind kind, DialogRequest& r) override {
        std::lock_guard<std::mutex> g(m_);
        texts_.push_back(r.text ? r.text : "");
        r.answer = kind == dialog_kind::question ? 1 : r.default_answer;
    }
    // Whether a message holding the text was raised.
    bool has(const std::string& text) {
        std::lock_guard<std::mutex> g(m_);
        for (const auto& t : texts_)
            if (t.find(text) != std::string::npos) return true;
        return false;
    }
    int count(const std::string& text) {
        std::lock_guard<std::mutex> g(m_);
        int n = 0;
        for (const auto& t : texts_)
            if (t.find(text) != std::string::npos) ++n;
        return n;
    }
    std::string all() {
        std::lock_guard<std::mutex> g(m_);
        std::string s;
        for (const auto& t : texts_) s += "[" + t + "] ";
        return s;
    }

private:
    std::mutex m_;
    std::vector<std::string> texts_;
};

// A page as the viewer thread sees it: the status panel's when one is
// given, the panes' lists kept in memory.
class test_page : public status_view_display {
public:
    explicit test_page(SidePanel* panel = nullptr) : status_view_display(panel) {}
    void create_panes(int count, int) override { panes_made = count; }
    void set_caption(int pane, const std::string& caption) override {
        std::lock_guard<std::mutex> g(m);
        captions[pane] = caption;
    }
    bool load_pane(bfilio& f, const plot_header& plot, bool) override {
        std::lock_guard<std::mutex> g(m);
        auto& page = pages[plot.pane];
        if (!page) page = std::make_unique<pagelist>();
        return load_pane_lists(f, page.get(), plot.pane);
    }
    void show_panes(const std::vector<int>&) override { ++shows; }
    void redraw(int) override { ++redraws; }
    int enlarged_pane() override { return enlarged.load(); }
    std::string export_pane(int pane, const std::string& name, int format, int width, int) override {
        std::lock_guard<std::mutex> g(m);
        auto& page = pages[pane];
        if (!page) return "no picture";
        qplaylist q(6);
        return q.export_bitmap(name.c_str(), format, width, width * 3 / 4, page->list(0), page->list(1),
                               page->list(2));
    }
    void status_lines(const std::vector<view_line>& lines) override {
        status_view_display::status_lines(lines);
        std::lock_guard<std::mutex> g(m);
        shown_lines = lines;
        ++views;
    }
    void close_job() override { closed = true; }
    // The reading's progress, slowed down when a test wants to act during it.
    void progress_update(int value) override {
        status_view_display::progress_update(value);
        ++progress_updates;
        std::this_thread::sleep_for(std::chrono::milliseconds(progress_delay_ms.load()));
    }

    // The value of a status line of the frame shown last ("" when absent).
    std::string line(const std::string& label) {
        std::lock_guard<std::mutex> g(m);
        for (const auto& l : shown_lines)
            if (l.label == label) return l.value;
        return "";
    }
    double time() { return std::atof(line("TIME").c_str()); }
    // The picture of a pane painted into an image.
    QImage picture(int pane) {
        std::lock_guard<std::mutex> g(m);
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        auto& page = pages[pane];
        if (!page) return image;
        QPainter p(&image);
        const float* windows[3] = {pane_layout::plot_layer, pane_layout::grid_layer, pane_layout::label_layer};
        for (int k = 0; k < 3; ++k) {
            if (drawlist::empty(page->list(k))) continue;
            qplaylist q(6);
            q.replay(page->list(k), p, 0, 0, 399, 299, windows[k], false);
        }
        return image;
    }

    std::mutex m;
    std::map<int, std::unique_ptr<pagelist>> pages;
    std::map<int, std::string> captions;
    std::vector<view_line> shown_lines;
    std::atomic<int> panes_made{-1}, shows{0}, redraws{0}, views{0}, enlarged{-1};
    std::atomic<int> progress_updates{0}, progress_delay_ms{0};
    std::atomic<bool> closed{false};
};

// Runs the GUI thread's tasks and events until done() holds or ms have passed.
bool settle(const std::function<bool()>& done, int ms = 8000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(time_limit::seconds(ms)));
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        task_list().task_loop();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The plot files of two example runs, written once for the program.
class Viewer : public testing::Test {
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
    void SetUp() override {
        old_host = set_dialog_host(&messages);
        view_frame_delay.store(0);
    }
    void TearDown() override { set_dialog_host(old_host); }

    static std::string file(const std::string& name) { return (box->dir() / name).string(); }

    // Opens a file on the page and waits until the thread rests with a frame shown.
    static void open(ViewThread& t, test_page& page) {
        t.command(VIEWOPEN);
        ASSERT_TRUE(settle([&] { return t.current_command() == VIEWSTOP && page.views.load() >= 1; }));
    }
    // Waits until the page has shown n frames in all.
    static bool shown(test_page& page, ViewThread& t, int n) {
        return settle([&] { return page.views.load() >= n && t.current_command() == VIEWSTOP; });
    }

    static e2e::sandbox* box;
    message_log messages;
    dialog_host* old_host = nullptr;
};
e2e::sandbox* Viewer::box = nullptr;

// The group start positions of a plot file (its own reader, lists dropped).
std::vector<std::int64_t> group_starts(const std::string& path) {
    struct drop : plotfile_sink {
        pagelist* page_for(const plot_header&) override { return nullptr; }
    } sink;
    plotfile_reader r(path.c_str());
    while (r.read_group(sink) > 0) {
    }
    return r.positions;
}

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_bytes(const std::string& path, const std::string& b) { std::ofstream(path, std::ios::binary) << b; }

TEST_F(Viewer, StepsThroughTheFramesOfATimeRun) {
    QV_NEED_WINDOW();
    test_page page;
    ViewThread t(&page, file("heatdecay.pg6"));
    open(t, page);
    // The script plots at t = 0.02, 0.05 and 0.1.
    ASSERT_EQ(t.total_frames(), 3) << messages.all();
    EXPECT_TRUE(t.movie_allowed());
    EXPECT_EQ(page.panes_made.load(), 2);
    EXPECT_NEAR(page.time(), 0.02, 1e-9);
    EXPECT_NE(page.line("STEP"), "");
    EXPECT_GT(std::atoi(page.line("NODES").c_str()), 10);
    EXPECT_GT(qvtest::coloured_pixels(page.picture(1)), 1000);

    struct Step {
        const char* what;
        double time;
        const char* message;  // raised by the step, or null
    };
    const Step steps[] = {
        {"next", 0.05, nullptr},   {"next", 0.1, nullptr},   {"next", 0.1, "No More Plot Data"},
        {"back", 0.05, nullptr},   {"restart", 0.02, nullptr}, {"back", 0.02, "No Earlier Plot Data"},
        {"last", 0.1, nullptr},    {"back", 0.05, nullptr},
    };
    int views = page.views.load();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what + std::string(" to ") + std::to_string(s.time));
        int before = s.message ? messages.count(s.message) : 0;
        std::string w = s.what;
        if (w == "next") t.next();
        else if (w == "back") t.back();
        else if (w == "restart") t.restart();
        else t.last();
        if (s.message) {
            ASSERT_TRUE(settle([&] { return messages.count(s.message) > before && t.current_command() == VIEWSTOP; }));
            views = page.views.load();
        } else {
            ASSERT_TRUE(shown(page, t, ++views));
        }
        EXPECT_NEAR(page.time(), s.time, 1e-9);
    }
}

TEST_F(Viewer, TheStatusPanelShowsTheFrame) {
    QV_NEED_WINDOW();
    SidePanel panel(nullptr, nullptr, "heatdecay");
    panel.resize(150, 500);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    test_page page(&panel);
    ViewThread t(&page, file("heatdecay.pg6"));
    open(t, page);
    int views = page.views.load();
    t.next();
    ASSERT_TRUE(shown(page, t, views + 1));
    auto value = [&panel](const std::string& label) {
        for (const auto& l : panel.report_lines().lines())
            if (l.label == label) return l.value;
        return std::string();
    };
    EXPECT_NEAR(std::atof(value("TIME").c_str()), 0.05, 1e-9);
    EXPECT_EQ(value("NODES"), page.line("NODES"));
    EXPECT_FALSE(panel.plot(PLOT_CONVERGENCE).shown());
    // The panel's timer paints the lines.
    QImage before = panel.grab().toImage();
    ASSERT_TRUE(settle([&] { return panel.grab().toImage() != before; }, 2000));
    EXPECT_TRUE(qvtest::has_content(panel.grab().toImage(), panel.grab().toImage().pixel(1, 1)));
}

// A view page's panels: the status column and the plot panel beside it.
struct view_panels {
    view_panels() {
        page.resize(950, 500);
        status = new SidePanel(&page, &page, "heatdecay");
        status->setGeometry(0, 0, 150, 500);
        plots = new PDEPanel(&page, nullptr, 150);
        plots->setGeometry(150, 0, 800, 500);
        page.show();
    }
    QWidget page;
    SidePanel* status = nullptr;
    PDEPanel* plots = nullptr;
};

TEST_F(Viewer, TheRealPanesShowEachFramesPicture) {
    QV_NEED_WINDOW();
    view_panels w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.page));
    panel_view_display page(w.plots, w.status);
    std::atomic<bool> closed{false};
    page.on_close = [&closed] { closed = true; };
    ViewThread t(&page, file("heatdecay.pg6"));
    t.command(VIEWOPEN);
    ASSERT_TRUE(settle([&] { return t.current_command() == VIEWSTOP && t.shown_frame() == 1; })) << messages.all();
    ASSERT_EQ(w.plots->count(), 2);
    QPlotWindow* pane = w.plots->panewindow(1);
    ASSERT_TRUE(pane);
    ASSERT_TRUE(settle([&] { return qvtest::coloured_pixels(pane->grab().toImage()) > 1000; }, 3000));
    QImage first = pane->grab().toImage();
    EXPECT_FALSE(w.plots->pane(1)->title().isEmpty());

    t.next();
    ASSERT_TRUE(settle([&] { return t.shown_frame() == 2 && t.current_command() == VIEWSTOP; }));
    ASSERT_TRUE(settle([&] { return pane->grab().toImage() != first; }, 3000));
    EXPECT_GT(qvtest::coloured_pixels(pane->grab().toImage()), 1000);

    // Pane 1 enlarged: its frames exported through the pane's own export.
    w.plots->explode(1);
    ASSERT_EQ(page.enlarged_pane(), 1);
    // The user takes the Graphic Export dialog's choices (PNG) with Enter.
    QTimer::singleShot(100, [] {
        if (QWidget* d = QApplication::activeModalWidget()) QTest::keyClick(d, Qt::Key_Return);
    });
    ASSERT_TRUE(t.GUIexportmovie(&w.page));
    ASSERT_TRUE(settle([&] { return t.current_command() == VIEWSTOP && !t.movie_running(); }));
    QImage a(QString::fromStdString(file("MOVIE_0001.png"))), b(QString::fromStdString(file("MOVIE_0002.png")));
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    EXPECT_EQ(a.width(), graphic_export().width);
    EXPECT_NE(a, b);
    EXPECT_GT(qvtest::coloured_pixels(b), 500);
    QImage enlarged = w.plots->panewindow(9999)->grab().toImage();
    EXPECT_GT(qvtest::coloured_pixels(enlarged), 1000);
    if (std::getenv("QV_VIEWER_SHOTS")) {
        w.page.grab().save(QString(std::getenv("QV_VIEWER_SHOTS")) + "/page.png");
        w.plots->implode(1);
        settle([] { return false; }, 300);
        w.page.grab().save(QString(std::getenv("QV_VIEWER_SHOTS")) + "/grid.png");
    }
    t.close();
    ASSERT_TRUE(settle([&] { return t.finished(); }));
    EXPECT_TRUE(closed.load());
}

TEST_F(Viewer, TheFrameListNamesEachFrameAndShowsTheChosenOne) {
    QV_NEED_WINDOW();
    test_page page;
    ViewThread t(&page, file("heatdecay.pg6"));
    open(t, page);
    QListWidget* list = t.frame_list()->list();
    ASSERT_EQ(list->count(), 3);
    const double times[] = {0.02, 0.05, 0.1};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(list->item(k)->text().toDouble(), times[k], 1e-9) << k;

    // The user picks the third entry with the keyboard.
    int views = page.views.load();
    QTimer::singleShot(100, [] {
        QWidget* w = QApplication::activeModalWidget();
        auto* l = w ? w->findChild<QListWidget*>() : nullptr;
        if (!l) return;
        QTest::keyClick(l, Qt::Key_Down);
        QTest::keyClick(l, Qt::Key_Down);
        QTest::keyClick(l, Qt::Key_Return);
    });
    t.GUIselectframe();
    ASSERT_TRUE(shown(page, t, views + 1));
    EXPECT_NEAR(page.time(), 0.1, 1e-9);

    // Escape chooses nothing: the frame stays.
    QTimer::singleShot(100, [] {
        if (QWidget* w = QApplication::activeModalWidget()) QTest::keyClick(w, Qt::Key_Escape);
    });
    t.GUIselectframe();
    settle([] { return false; }, 200);
    EXPECT_EQ(page.views.load(), views + 1);
    EXPECT_NEAR(page.time(), 0.1, 1e-9);
}

TEST_F(Viewer, AFileOfOneFrameHasNoOtherFrame) {
    QV_NEED_WINDOW();
    test_page page;
    ViewThread t(&page, file("heat.pg6"));
    open(t, page);
    ASSERT_EQ(t.total_frames(), 1) << messages.all();
    EXPECT_FALSE(t.movie_allowed());
    EXPECT_EQ(page.line("TIME"), "");  // a steady run's frame has no time
    EXPECT_GT(std::atoi(page.line("CELLS").c_str()), 10);
    ASSERT_EQ(t.frame_list()->list()->count(), 1);
    EXPECT_TRUE(t.frame_list()->list()->item(0)->text().startsWith("Frame 1")) << t.frame_list()->list()->item(0)->text().toStdString();
    t.next();
    ASSERT_TRUE(settle([&] { return messages.has("No More Plot Data"); }));
    t.back();
    ASSERT_TRUE(settle([&] { return messages.has("No Earlier Plot Data"); }));
    int views = page.views.load();
    t.last();
    ASSERT_TRUE(shown(page, t, views + 1));
    EXPECT_EQ(t.shown_frame(), 1);
}

TEST_F(Viewer, BadFilesAreRejectedOrCutWithoutACrash) {
    QV_NEED_WINDOW();
    const std::string good = bytes_of(file("heatdecay.pg6"));
    const std::vector<std::int64_t> at = group_starts(file("heatdecay.pg6"));
    ASSERT_EQ(at.size(), 3u);
    // A group's plot count lies 36 bytes into it; its first plot's pane number follows the extra count (0).
    auto with_u16 = [&good](std::int64_t offset, std::uint16_t v) {
        std::string b = good;
        b[std::size_t(offset)] = char(v & 0xff);
        b[std::size_t(offset) + 1] = char(v >> 8);
        return b;
    };
    struct Case {
        const char* name;
        std::string bytes;
        int frames;           // frames left to view (-1: the job closes)
        const char* message;  // what the user is told
    };
    const Case cases[] = {
        {"plots beyond the maximum in group 2", with_u16(at[1] + 36, 0xffff), 1, "GARBLED PLOTFILE"},
        {"pane beyond the maximum in group 3", with_u16(at[2] + 40, 0x7fff), 2, "GARBLED PLOTFILE"},
        {"plots beyond the maximum in group 1", with_u16(at[0] + 36, 300), 0, "GARBLED PLOTFILE"},
        {"a list header naming another list in group 2", [&good, &at] {
             // The first plot's caption (its length, then its bytes) and extra count come before its lists.
             std::size_t caption = std::size_t(at[1] + 48);
             std::size_t length = std::uint8_t(good[caption]) | std::size_t(std::uint8_t(good[caption + 1])) << 8;
             std::string b = good;
             for (std::size_t k = 0; k < 4; ++k) b[caption + 2 + length + 2 + k] = char(0x5a);
             return b;
         }(), 1, "GARBLED PLOTFILE"},
        {"cut inside group 3", good.substr(0, std::size_t(at[2] + (std::int64_t(good.size()) - at[2]) / 2)), 2,
         "ends inside frame 3"},
        {"cut inside group 2's header", good.substr(0, std::size_t(at[1] + 10)), 1, "ends inside frame 2"},
        {"a text file", std::string("TITLE 'not a plot file'\nEND\n"), -1, "Not a plot file"},
        {"an empty file", std::string(), -1, "Not a plot file"},
        {"banner of version 9", [&good] {
             std::string b = good;
             b[b.find("Quorvan ") + 8] = '9';
             return b;
         }(), -1, "unknown version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = file("bad.pg6");
        write_bytes(path, c.bytes);
        test_page page;
        int before = messages.count(c.message);
        ViewThread t(&page, path);
        t.command(VIEWOPEN);
        if (c.frames < 0) {
            ASSERT_TRUE(settle([&] { return t.finished(); }));
            EXPECT_TRUE(page.closed.load());
        } else {
            ASSERT_TRUE(settle([&] {
                return t.current_command() == VIEWSTOP && (c.frames == 0 || page.views.load() >= 1);
            })) << messages.all();
            EXPECT_EQ(t.total_frames(), c.frames);
            EXPECT_EQ(t.frame_list()->list()->count(), c.frames);
            if (c.frames > 0) {
                EXPECT_NEAR(page.time(), 0.02, 1e-9);
                // The last frame before the fault is shown whole, and nothing beyond it.
                int views = page.views.load();
                t.last();
                ASSERT_TRUE(shown(page, t, views + 1));
                EXPECT_EQ(t.shown_frame(), c.frames);
                EXPECT_NEAR(page.time(), c.frames == 1 ? 0.02 : 0.05, 1e-9);
                EXPECT_GT(qvtest::coloured_pixels(page.picture(1)), 1000);
            }
        }
        EXPECT_GT(messages.count(c.message), before) << messages.all();
    }
}

TEST_F(Viewer, AMovieExportWritesEveryFrameAsANumberedPicture) {
    QV_NEED_WINDOW();
    test_page page;
    ViewThread t(&page, file("heatdecay.pg6"));
    open(t, page);
    // Without an enlarged pane there is nothing to export.
    EXPECT_FALSE(t.export_movie(bitmapformat::png, 400, 0));
    EXPECT_TRUE(messages.has("Explode a single plot pane"));

    page.enlarged = 1;
    ASSERT_TRUE(t.export_movie(bitmapformat::png, 400, 0));
    ASSERT_TRUE(settle([&] { return t.current_command() == VIEWSTOP && !t.movie_running(); }));
    EXPECT_EQ(t.shown_frame(), 3);
    std::vector<QImage> frames;
    for (int k = 1; k <= 3; ++k) {
        std::string name = file("MOVIE_000" + std::to_string(k) + ".png");
        SCOPED_TRACE(name);
        QImage image(QString::fromStdString(name));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 400);
        EXPECT_GT(qvtest::coloured_pixels(image), 1000);
        frames.push_back(image);
    }
    EXPECT_FALSE(fs::exists(file("MOVIE_0004.png")));
    EXPECT_NE(frames[0], frames[1]);
    EXPECT_NE(frames[1], frames[2]);
    // The export ended with the movie: stepping exports nothing more.
    t.restart();
    ASSERT_TRUE(settle([&] { return t.shown_frame() == 1 && t.current_command() == VIEWSTOP; }));
    EXPECT_FALSE(fs::exists(file("MOVIE_0004.png")));
}

TEST_F(Viewer, QuickStepsAreEachCarriedOutAndAMovieStopsAtTheEnd) {
    QV_NEED_WINDOW();
    test_page page;
    ViewThread t(&page, file("heatdecay.pg6"));
    open(t, page);
    int views = page.views.load();
    t.next();
    t.next();
    ASSERT_TRUE(shown(page, t, views + 2));
    EXPECT_EQ(t.shown_frame(), 3);
    t.restart();
    ASSERT_TRUE(settle([&] { return t.shown_frame() == 1 && t.current_command() == VIEWSTOP; }));
    t.movie();
    ASSERT_TRUE(settle([&] { return t.shown_frame() == 3 && t.current_command() == VIEWSTOP; }));
    // A second movie at the last frame stops at once and says nothing.
    t.movie();
    ASSERT_TRUE(settle([&] { return t.current_command() == VIEWSTOP; }));
    EXPECT_FALSE(messages.has("No More Plot Data"));
    EXPECT_EQ(t.shown_frame(), 3);
}

TEST_F(Viewer, AnEnlargedPaneStepsOverFramesThatDoNotShowIt) {
    QV_NEED_WINDOW();
    // Four frames at t = 1 .. 4; pane 2 is drawn in the first and the third only.
    const std::string path = file("panes.pg6");
    {
        bfilio f;
        ASSERT_TRUE(f.openput(4096, path.c_str()));
        write_plotfile_header(f, {"Quorvan 6.32", "", 2, 0, 1, 0});
        for (int g = 1; g <= 4; ++g) {
            const int panes = g % 2 ? 2 : 1;
            write_group_header(f, {100, 180, 1e-3, double(g), std::uint32_t(10 * g), 0, 0, 1, std::uint16_t(panes)});
            for (int pane = 1; pane <= panes; ++pane) {
                write_plot_header(f, {std::uint16_t(pane), std::uint16_t(pane), 0, 1, "Plot"});
                for (int k = 0; k < 3; ++k) drawlist::write(nullptr, f, 4 * pane + k);
            }
            write_group_trailer(f);
        }
        f.closeput();
    }
    test_page page;
    ViewThread t(&page, path);
    open(t, page);
    ASSERT_EQ(t.total_frames(), 4);
    page.enlarged = 2;
    struct Step {
        int direction;
        int frame;  // the frame shown after the step
        double time;
    };
    const Step steps[] = {{1, 3, 3.0}, {-1, 1, 1.0}, {1, 3, 3.0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.frame);
        int redraws = page.redraws.load();
        if (s.direction > 0) t.next();
        else t.back();
        ASSERT_TRUE(settle([&] { return page.redraws.load() > redraws && t.current_command() == VIEWSTOP; }));
        EXPECT_EQ(t.shown_frame(), s.frame);
        EXPECT_NEAR(page.time(), s.time, 1e-12);
    }
    // Frame 4 does not show pane 2 and is the last: the step runs off the end and frame 3 stays on show.
    t.next();
    ASSERT_TRUE(settle([&] { return messages.has("No More Plot Data") && t.current_command() == VIEWSTOP; }));
    EXPECT_EQ(t.shown_frame(), 3);
    EXPECT_NEAR(page.time(), 3.0, 1e-12);
}

TEST_F(Viewer, StopReadingLeavesTheFramesUncountedUntilLastFrame) {
    QV_NEED_WINDOW();
    test_page page;
    ViewThread t(&page, file("heatdecay.pg6"));
    // Stop Reading before the first group: frame 1 is still shown.
    t.interrupt_word().store(4);
    open(t, page);
    EXPECT_EQ(t.total_frames(), 0);
    EXPECT_NEAR(page.time(), 0.02, 1e-9);
    t.GUIselectframe();
    EXPECT_TRUE(messages.has("Select 'Last Frame' to rebuild frame table"));
    int views = page.views.load();
    t.last();
    ASSERT_TRUE(shown(page, t, views + 1));
    EXPECT_EQ(t.total_frames(), 3);
    EXPECT_EQ(t.frame_list()->list()->count(), 3);
    EXPECT_EQ(t.shown_frame(), 1);
}

TEST_F(Viewer, TheFrameDelayIsAskedInMilliseconds) {
    QV_NEED_WINDOW();
    struct Case {
        const char* keys;  // typed into the dialog's number field, then the closing key
        int key;
        bool accepted;
        int delay;
    };
    const Case cases[] = {
        {"250", Qt::Key_Return, true, 250},
        {"70", Qt::Key_Escape, false, 250},
        {"0", Qt::Key_Return, true, 0},  // no delay at all
    };
    view_frame_delay.store(500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        QTimer::singleShot(100, [&c] {
            QWidget* d = QApplication::activeModalWidget();
            auto* field = d ? d->findChild<QSpinBox*>() : nullptr;
            if (!field) return;
            field->selectAll();
            QTest::keyClicks(field, c.keys);
            QTest::keyClick(field, Qt::Key(c.key));
        });
        EXPECT_EQ(ViewThread::GUIframedelay(nullptr), c.accepted);
        EXPECT_EQ(view_frame_delay.load(), c.delay);
    }
}

TEST_F(Viewer, ClosingEndsTheThreadAndClosesTheJob) {
    QV_NEED_WINDOW();
    {
        test_page page;
        ViewThread t(&page, file("heatdecay.pg6"));
        open(t, page);
        t.close();
        ASSERT_TRUE(settle([&] { return t.finished(); }));
        EXPECT_TRUE(page.closed.load());
    }
    {
        // A paused reading gives way to the close.
        test_page page;
        ViewThread t(&page, file("heatdecay.pg6"));
        t.interrupt_word().store(1);
        t.command(VIEWOPEN);
        settle([] { return false; }, 300);
        EXPECT_EQ(page.views.load(), 0);
        t.close();
        ASSERT_TRUE(settle([&] { return t.finished(); }));
        EXPECT_TRUE(page.closed.load());
    }
    {
        // A close asked for while the file is read is not lost when the reading ends.
        test_page page;
        page.progress_delay_ms = 100;
        ViewThread t(&page, file("heatdecay.pg6"));
        t.command(VIEWOPEN);
        ASSERT_TRUE(settle([&] { return page.progress_updates.load() >= 1; }));
        t.close();
        ASSERT_TRUE(settle([&] { return t.finished(); }, 3000));
        EXPECT_TRUE(page.closed.load());
    }
    {
        // Destroyed while it rests (the program ends): no job is closed.
        test_page page;
        auto t = std::make_unique<ViewThread>(&page, file("heatdecay.pg6"));
        open(*t, page);
        t.reset();
        EXPECT_FALSE(page.closed.load());
    }
}

}  // namespace
