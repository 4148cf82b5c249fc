// The plot panel on a real window: a published picture shows in its pane
// with its colours where the drawing put them, a resize replays it at the
// new size, a paint event only copies the cached picture, the pane grid
// takes the largest 4:3 panes, a pane is enlarged and restored, captions
// and pictures come from other threads through the task list, and the
// panes of a stored plot file load from the file a hidden run wrote.
#include "base/runtime/mutex.h"
#include "base/text/bfilio.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"
#include "drawing/playlist.h"
#include "drawing/plotfile.h"
#include "program/tasklist.h"
#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"
#include "gui/window/about.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/xdisplay.h"

namespace {

namespace fs = std::filesystem;

// A page with a panel filling it, and the GUI thread's task loop running
// inside Qt's event loop (as the window's main loop runs it).
struct page_fixture {
    QWidget page;
    PDEPanel* panel;
    QTimer pump;
    explicit page_fixture(QWidget* mesh_frame = nullptr) {
        page.resize(640, 480);
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new PDEPanel(&page, mesh_frame);
        layout->addWidget(panel);
        QObject::connect(&pump, &QTimer::timeout, [] { task_list().task_loop(); });
        pump.start(5);
    }
};

// A picture: the left half red, the right half blue (list 0, the whole window).
void draw_halves(drawing& d) {
    const palette& p = palette_for_mode(color_mode);
    d.setlist(0);
    d.setwindowxy(0, 0, 1, 1, false);
    d.setcolor(p.red);
    d.rectfill(dbox{{0.0, 0.0, 0.5, 1.0}});
    d.setcolor(p.blue);
    d.rectfill(dbox{{0.5, 0.0, 1.0, 1.0}});
}

bool near(QColor c, Qt::GlobalColor want) {
    QColor w(want);
    return std::abs(c.red() - w.red()) < 40 && std::abs(c.green() - w.green()) < 40 &&
           std::abs(c.blue() - w.blue()) < 40;
}

// Whether the window shows red on the left and blue on the right at its current size.
bool shows_halves(QPlotWindow* w) {
    QImage im = w->grab().toImage();
    if (im.width() < 8 || im.height() < 8) return false;
    return near(im.pixelColor(im.width() / 4, im.height() / 2), Qt::red) &&
           near(im.pixelColor(3 * im.width() / 4, im.height() / 2), Qt::blue);
}

TEST(PaneGrid, TheLargestFourByThreePanesWinTiesGoToFewerColumns) {
    struct Case { int k, W, H, bw, bh, columns, unit; };
    const Case cases[] = {
        {3, 1200, 300, 10, 20, 3, 93},   // one row: 93 (20 + 3 x 93 = 299 high) against 43 and 26
        {3, 300, 1200, 10, 20, 1, 72},   // a tall panel: one column (10 + 4 x 72 = 298 wide)
        {1, 400, 300, 0, 0, 1, 100},
        {4, 800, 600, 0, 0, 2, 100},     // 2 x 2 beats 4 x 1 (50) and 1 x 4 (50)
        {2, 800, 300, 0, 0, 2, 100},     // 2 columns: 100; one column 50
        {5, 10, 10, 20, 30, 0, 0},       // smaller than a pane's border: no grid
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.k << " panes in " << c.W << "x" << c.H);
        pane_grid g = choose_pane_grid(c.k, c.W, c.H, c.bw, c.bh);
        EXPECT_EQ(g.columns, c.columns);
        EXPECT_EQ(g.unit, c.unit);
    }
    EXPECT_EQ(enlarged_size(1000, 300), QSize(400, 300));
    EXPECT_EQ(enlarged_size(300, 1000), QSize(300, 225));
}

TEST(PaneWindow, KeepsFourByThreeBelowTheTitleTheMeshPaneFillsItsContents) {
    const QRect contents(5, 20, 401, 219);
    EXPECT_EQ(pane_window_rect(contents, 3), QRect(5, 22, 289, 216));
    EXPECT_EQ(pane_window_rect(contents, 9999), QRect(5, 22, 289, 216));
    EXPECT_EQ(pane_window_rect(contents, 0), QRect(5, 22, 401, 217));
}

TEST(PlotPanel, APublishedPictureShowsItsColoursAndAResizeReplaysIt) {
    QV_NEED_WINDOW();
    page_fixture f;
    f.panel->GUIcreateplotpanel(2, true);
    plotstyle style;
    style.init(0);
    drawing d(f.panel->getplotwindow(1), &style);
    draw_halves(d);
    publish_page(d.page);
    f.panel->displayall();
    f.page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.page));
    QPlotWindow* w = f.panel->panewindow(1);
    ASSERT_NE(w, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(shows_halves(w), 3000);
    const QSize before = w->size();
    EXPECT_EQ(3 * before.width() / 4, before.height());  // 4:3 in the pane
    EXPECT_EQ(f.panel->pane(2)->title(), QString("Debug"));

    // A paint event copies the cached picture; it does not replay it.
    const long replays = w->replays();
    for (int i = 0; i < 5; ++i) w->QWidget::repaint();
    (void)w->grab();
    QTest::qWait(120);
    EXPECT_EQ(w->replays(), replays);

    // A larger page: the pane grows, the picture is replayed at the new size.
    f.page.resize(1000, 760);
    QTRY_VERIFY_WITH_TIMEOUT(w->size().width() > before.width() + 50 && shows_halves(w), 3000);
    EXPECT_GT(w->replays(), replays);

    // A new picture published from another thread (the solver's way: task 42 of the page) shows.
    const long shown = w->replays();
    task_list().set_handler(TASK_SWAP, [](TaskEntry& e) { static_cast<pagelist*>(e.object)->swap(); });
    std::thread solver([&] {
        const palette& p = palette_for_mode(color_mode);
        d.setlist(0);
        d.setwindowxy(0, 0, 1, 1, false);
        d.setcolor(p.green);
        d.rectfill(dbox{{0.0, 0.0, 1.0, 1.0}});
        Semaphore done(1);
        task_list().push(TASK_SWAP, d.page, 0, 0, 0, 0, &done);
        done.acquire();
        f.panel->callsetcaption(1, "Temperature");
    });
    // The GUI thread keeps its loop running while it waits for the thread.
    ASSERT_TRUE(task_list().wait_until([&] { return f.panel->pane(1)->title() == "Temperature"; }, 3000));
    solver.join();
    QTRY_VERIFY_WITH_TIMEOUT(near(w->grab().toImage().pixelColor(w->width() / 4, w->height() / 2), Qt::green), 3000);
    EXPECT_GT(w->replays(), shown);
}

TEST(PlotPanel, DoubleClickEnlargesThePictureAndRestoresTheGrid) {
    QV_NEED_WINDOW();
    page_fixture f;
    f.panel->GUIcreateplotpanel(3, true);
    plotstyle style;
    style.init(0);
    auto d = std::make_unique<drawing>(f.panel->getplotwindow(2), &style);
    draw_halves(*d);
    publish_page(d->page);
    f.panel->displayall();
    f.page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.page));
    PlotPane* two = f.panel->pane(2);
    QTRY_VERIFY_WITH_TIMEOUT(shows_halves(two->window()), 3000);
    const int grid_width = two->width();

    QTest::mouseDClick(two->window(), Qt::LeftButton, {}, two->window()->rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(f.panel->shown(), 2, 2000);
    PlotPane* big = f.panel->pane(9999);
    EXPECT_TRUE(big->isVisible());
    EXPECT_FALSE(two->isVisible());
    EXPECT_EQ(big->size(), enlarged_size(f.panel->contentsRect().width(), f.panel->contentsRect().height()));
    EXPECT_GT(big->width(), grid_width);
    QTRY_VERIFY_WITH_TIMEOUT(shows_halves(big->window()), 3000);

    // Enlarging again changes nothing; restoring another pane changes nothing.
    f.panel->explode(3);
    f.panel->implode(3);
    EXPECT_EQ(f.panel->shown(), 2);

    // The drawing goes while its picture is enlarged: the views keep the page.
    std::weak_ptr<pagelist> watch = two->window()->page();
    d.reset();
    EXPECT_FALSE(watch.expired());
    QTest::mouseDClick(big->window(), Qt::LeftButton, {}, big->window()->rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(f.panel->shown(), -1, 2000);
    EXPECT_FALSE(big->isVisible());
    EXPECT_TRUE(two->isVisible());
    EXPECT_EQ(two->width(), grid_width);
    QTRY_VERIFY_WITH_TIMEOUT(shows_halves(two->window()), 3000);

    // Fewer panes for a new run: the rest go (with the last share of the page), the kept ones are emptied.
    f.panel->GUIcreateplotpanel(1, true);
    EXPECT_EQ(f.panel->count(), 1);
    EXPECT_EQ(f.panel->pane(2), nullptr);
    EXPECT_TRUE(watch.expired());
}

// Which panes a group shows, what a new run's panel keeps, and the
// operations that name no pane.
TEST(PlotPanel, GroupsNewRunsAndPanesThatDoNotExist) {
    QV_NEED_WINDOW();
    page_fixture f;  // a view page: no mesh pane
    f.page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.page));
    f.panel->GUIcreateplotpanel(6, true);
    EXPECT_EQ(f.panel->pane(0), nullptr);
    EXPECT_EQ(f.panel->getplotwindow(0), nullptr);
    f.panel->setcaption(4, "Four");
    f.panel->setcaption(0, "ignored");
    f.panel->setcaption(7, "ignored");
    struct Case { std::vector<int> list; std::vector<int> shown; };
    const Case cases[] = {
        {{2, 5}, {2, 5}},
        {{9, 0, 3, -1}, {3}},                       // entries naming no pane are skipped
        {{1, 2, 3, 4, 5, 6, 6, 6, 1}, {1, 2, 3, 4, 5, 6}},  // a list longer than the panes: its first six
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.list.size() << " entries");
        f.panel->displayplotgroup(c.list);
        std::vector<int> shown;
        for (int i = 1; i <= 6; ++i)
            if (f.panel->pane(i)->isVisible()) shown.push_back(i);
        EXPECT_EQ(shown, c.shown);
    }
    // Resizing while a pane is enlarged returns to the grid.
    f.panel->explode(3);
    EXPECT_EQ(f.panel->shown(), 3);
    f.page.resize(700, 500);
    QTRY_COMPARE_WITH_TIMEOUT(f.panel->shown(), -1, 2000);
    EXPECT_FALSE(f.panel->pane(9999)->isVisible());
    // No mesh pane to repaint, and no pane 9: nothing happens.
    f.panel->redraw(0);
    f.panel->redraw(9);
    // A new run with four panes: panes 5 and 6 go, pane 4 keeps its caption.
    f.panel->GUIcreateplotpanel(4, true);
    EXPECT_EQ(f.panel->count(), 4);
    EXPECT_EQ(f.panel->pane(5), nullptr);
    EXPECT_EQ(f.panel->pane(4)->title(), QString("Four"));
    f.panel->clearplotpanel(true);
    for (int i = 1; i <= 4; ++i) EXPECT_FALSE(f.panel->pane(i)->isVisible());
}

// A click on the panel, or the pictures arriving, hide the About box.
TEST(PlotPanel, TheAboutBoxGivesWayToThePictures) {
    QV_NEED_WINDOW();
    page_fixture f;
    f.page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.page));
    About box(&f.page, "About", 200, 120);
    about = &box;
    box.show();
    QTest::mouseClick(f.panel, Qt::LeftButton, {}, QPoint(400, 400));
    EXPECT_FALSE(box.isVisible());
    box.show();
    f.panel->GUIcreateplotpanel(2, true);
    EXPECT_FALSE(box.isVisible());
    about = nullptr;
}

// The plot file of a hidden run read into a view page's panes: each plot
// of the group lands in the pane of its number, with its caption, and shows
// the picture the run drew (a contour plot's coloured lines, an elevation).
TEST(PlotPanel, LoadsThePanesOfAPlotFileAHiddenRunWrote) {
    QV_NEED_WINDOW();
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "quorvan";
    if (!fs::exists(exe)) GTEST_SKIP() << "no program at " << exe;
    const fs::path dir = fs::temp_directory_path() / ("qv_loadpane_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "poisson.pde") << R"(TITLE 'Poisson on a square'
SELECT
    order = 2
    errlim = 1e-3
VARIABLES
    u
DEFINITIONS
    exact = sin(pi*x)*sin(pi*y)
EQUATIONS
    u: div(grad(u)) + 2*pi^2*exact = 0
BOUNDARIES
    REGION 'square'
        START(0, 0)
        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    CONTOUR(u) PAINTED
    ELEVATION(u, exact) FROM (0, 0.5) TO (1, 0.5)
END
)";
    const std::string command = "cd '" + dir.string() + "' && HOME='" + dir.string() + "' '" + exe.string() +
                                "' -S poisson.pde >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(fs::exists(dir / "poisson.pg6"));

    page_fixture f;  // a view page: no mesh pane
    plotfile_reader reader((dir / "poisson.pg6").string().c_str());
    ASSERT_EQ(reader.header.max_plots, 2);
    f.panel->GUIcreateplotpanel(reader.header.max_plots, true);
    f.panel->setversion(reader.color_mode);
    PanelSink sink(f.panel);
    int plots = 0;
    while (int n = reader.read_group(sink)) plots += n;
    EXPECT_EQ(plots, 2);
    f.panel->displayall();
    f.page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.page));
    QPlotWindow* contour = f.panel->panewindow(1);
    QPlotWindow* elevation = f.panel->panewindow(2);
    QTRY_VERIFY_WITH_TIMEOUT(qvtest::coloured_pixels(contour->grab().toImage()) > 2000, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(qvtest::has_content(elevation->grab().toImage()), 3000);
    EXPECT_FALSE(f.panel->pane(1)->title().isEmpty());
    EXPECT_NE(f.panel->pane(1)->title(), QString("Plot1"));
    EXPECT_EQ(f.panel->pane(2)->plot.load(), 2);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
