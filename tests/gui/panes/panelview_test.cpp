// A viewer thread shows a stored plot file on a view page's plot panel: it
// makes the panes in the file's palette, reads each plot into the pane of
// its number, shows the frame's panes and exports a pane's picture, all
// from its own thread while the GUI thread keeps its loop running.
#include "base/text/bfilio.h"
#include "drawing/plotfile.h"
#include "gui/app/tasklist.h"
#include "gui/panes/panelview.h"
#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/xdisplay.h"

namespace {

namespace fs = std::filesystem;

// Runs the real program on a small script to get a plot file, then has a second thread read that
// file and drive a panel through the display while the test's own thread serves the task list. The
// strings the thread fills are read only after it is joined; the widgets are checked last, from
// the GUI thread.
struct test_display : PanelViewDisplay {
    using PanelViewDisplay::PanelViewDisplay;
    void close_job() override {}
};

TEST(PanelViewDisplay, AViewerThreadShowsAndExportsTheFramesOfAPlotFile) {
    QV_NEED_WINDOW();
    // The program is looked for one folder above the test binary's own: /b/tests/t gives
    // /b/quorvan.
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "quorvan";
    if (!fs::exists(exe)) GTEST_SKIP() << "no program at " << exe;
    const fs::path dir = fs::temp_directory_path() / ("qv_panelview_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The temporary stream is destroyed at the end of this statement, so the script is flushed and
    // closed before the run opens it.
    std::ofstream(dir / "square.pde") << R"(TITLE 'A square'
VARIABLES
    u
EQUATIONS
    u: div(grad(u)) + 4 = 0
BOUNDARIES
    REGION 'square'
        START(-1, -1)
        VALUE(u) = 0  LINE TO (1, -1) TO (1, 1) TO (-1, 1) TO CLOSE
PLOTS
    CONTOUR(u) PAINTED
    ELEVATION(u) FROM (-1, 0) TO (1, 0)
END
)";
    const std::string command = "cd '" + dir.string() + "' && HOME='" + dir.string() + "' '" + exe.string() +
                                "' -S square.pde >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);

    QWidget page;
    page.resize(800, 340);
    auto* layout = new QVBoxLayout(&page);
    auto* panel = new PDEPanel(&page);
    layout->addWidget(panel);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    test_display display(nullptr, panel);

    std::atomic<bool> done{false};
    std::string exported, error;
    std::thread viewer([&] {
        // An exception leaving a thread's function would end the whole process, so its text is
        // carried out in error instead.
        try {
            plotfile_reader reader((dir / "square.pg6").string().c_str());
            display.create_panes(reader.header.max_plots, reader.color_mode);
            struct into_panes : plotfile_sink {
                view_display& d;
                explicit into_panes(view_display& v) : d(v) {}
                pagelist* page_for(const plot_header&) override { return nullptr; }
                bool load(bfilio& f, const plot_header& plot) override {
                    d.set_caption(plot.pane, plot.caption);
                    return d.load_pane(f, plot, true);
                }
            } sink(display);
            // The body is empty because the sink does the work: each plot goes to load, which sets
            // the caption and fills the pane plot.pane names. A count of 0 ends the loop.
            while (reader.read_group(sink) > 0) {
            }
            display.show_panes({1, 2});
            exported = display.export_pane(1, (dir / "frame").string(), 1, 640, 0);
        } catch (const std::exception& x) {
            error = x.what();
        }
        // Set after the catch, so a failed read also ends the wait below at once instead of using
        // up its 10 seconds.
        done = true;
    });
    // Waiting here rather than in join keeps the task loop running for the viewer's display calls.
    EXPECT_TRUE(task_list().wait_until([&] { return done.load(); }, 10000));
    viewer.join();
    ASSERT_EQ(error, "");
    EXPECT_EQ(exported, "");
    EXPECT_EQ(display.enlarged_pane(), -1);
    QPlotWindow* contour = panel->panewindow(1);
    // Painting may come after the viewer has finished, so the picture is polled for up to 3
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(contour->isVisible() && qvtest::coloured_pixels(contour->grab().toImage()) > 2000, 3000);
    EXPECT_TRUE(panel->pane(2)->isVisible());
    QImage frame(QString::fromStdString((dir / "frame.png").string()));
    ASSERT_FALSE(frame.isNull());
    // Only the width 640 was passed; the height follows as 640 x 3/4 = 480.
    EXPECT_EQ(frame.size(), QSize(640, 480));
    EXPECT_GT(qvtest::coloured_pixels(frame), 5000);
    std::error_code ec;
    // With an error code, remove_all reports a failed cleanup there instead of throwing.
    fs::remove_all(dir, ec);
}

}  // namespace
