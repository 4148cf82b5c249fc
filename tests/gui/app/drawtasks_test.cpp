// The drawing tasks on a real window: a picture that a pane keeps
// repainting is exported by another thread, as a script's exports are
// while its pictures show, and neither walk of the display chains
// disturbs the other.
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"
#include "program/drawtasks.h"
#include "program/tasklist.h"
#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"
#include "gui/replay/qplaylist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QHBoxLayout>
#include <QImage>
#include <QTest>
#include <QTimer>

#include "gui/xdisplay.h"

namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The log of the GUI thread, kept in a file for the test's end.
struct gui_log {
    fs::path path;
    FILE* file;
    FILE* old;
    explicit gui_log(const fs::path& p) : path(p), file(std::fopen(p.string().c_str(), "w+")) {
        old = current_context()->log_stream;
        current_context()->log_stream = file;
    }
    ~gui_log() {
        current_context()->log_stream = old;
        if (file) std::fclose(file);
    }
    std::string text() const {
        std::fflush(file);
        return file_text(path);
    }
};

TEST(DrawingTasks, AShownPictureIsExportedWhileItsPaneRepaintsWithoutACollision) {
    QV_NEED_WINDOW();
    const fs::path dir = fs::temp_directory_path() / ("qv_drawtasks_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    install_drawing_tasks();
    ASSERT_TRUE(qtreplay::install());
    gui_log log(dir / "gui.log");
    {
        // A pane showing a picture of many records (each replay takes a while), red and blue.
        QWidget page;
        page.resize(640, 480);
        auto* layout = new QHBoxLayout(&page);
        auto* mesh_frame = new QWidget(&page);
        mesh_frame->setFixedWidth(120);
        layout->addWidget(mesh_frame);
        auto* panel = new PDEPanel(&page, mesh_frame);
        layout->addWidget(panel);
        panel->setscript(dir.string() + "/", "race");
        panel->GUIcreateplotpanel(1, true);
        plotstyle style;
        style.init(0);
        drawing d(panel->getplotwindow(1), &style);
        const palette& pal = palette_for_mode(color_mode);
        d.setlist(0);
        d.setwindowxy(0, 0, 1, 1, false);
        for (int k = 0; k < 4000; ++k) {
            const double x = (k % 100) / 100.0, y = (k / 100) / 40.0;
            d.setcolor(x < 0.5 ? pal.red : pal.blue);
            d.rectfill(dbox{{x, y, x + 0.01, y + 0.025}});
        }
        publish_page(d.page);
        panel->displayall();
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        PlotPane* pane = panel->pane(1);
        ASSERT_NE(pane, nullptr);
        // The GUI thread runs the tasks and replays the pane over and over.
        QTimer pump, repaint;
        QObject::connect(&pump, &QTimer::timeout, [] { task_list().task_loop(); });
        QObject::connect(&repaint, &QTimer::timeout, [&] { panel->getplotwindow(1)->repaint(); });
        pump.start(1);
        repaint.start(0);

        constexpr int exports = 24;
        std::vector<std::string> why(exports);
        std::atomic<bool> done{false};
        std::thread exporter([&] {
            for (int k = 0; k < exports; ++k) {
                const std::string name = (dir / ("pic" + std::to_string(k))).string();
                try {
                    why[size_t(k)] = d.exportplot(name.c_str(), k % 2 == 0 ? 1 : 5, 400, 0);
                } catch (const rt_exception& x) {
                    why[size_t(k)] = "raised: " + x.message;
                }
            }
            done = true;
        });
        const bool ended = QTest::qWaitFor([&] { return done.load(); }, 30000);
        exporter.join();
        ASSERT_TRUE(ended);
        repaint.stop();
        QTest::qWait(100);

        for (int k = 0; k < exports; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(why[size_t(k)], "");
            if (k % 2 == 0) {
                // A whole image of the picture: its red left half and blue right half.
                QImage image((dir / ("pic" + std::to_string(k) + ".png")).string().c_str());
                ASSERT_FALSE(image.isNull());
                EXPECT_EQ(image.size(), QSize(400, 300));
                EXPECT_EQ(image.pixel(100, 150) & 0xffffff, qRgb(255, 0, 0) & 0xffffffu);
                EXPECT_EQ(image.pixel(300, 150) & 0xffffff, qRgb(0, 0, 255) & 0xffffffu);
            } else {
                // A whole PostScript page: every rectangle, then its end.
                const std::string eps = file_text(dir / ("pic" + std::to_string(k) + ".eps"));
                EXPECT_NE(eps.find("showpage\n% END\n"), std::string::npos);
            }
        }
        // The pane still shows the picture and no replay failed.
        EXPECT_GT(qvtest::coloured_pixels(pane->grab().toImage()), 1000);
        EXPECT_EQ(log.text().find("Busy Drawlist"), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("Replay:"), std::string::npos) << log.text();
    }
    remove_drawing_tasks();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
