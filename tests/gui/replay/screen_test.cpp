// The screen replay: a page's lists replayed into a pixmap at their layer
// boxes, list 1 and 2 only when the window shows them, and the replay
// refused off the GUI thread.
#include "base/runtime/rtexception.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"
#include "drawing/playlist.h"
#include "gui/replay/qplaylist.h"

#include <gtest/gtest.h>

#include <thread>

#include <QPixmap>

#include "gui/xdisplay.h"

namespace {

// A page whose list 0 is filled red, list 1 (the plot area) blue and list 2 (the legend) green.
void draw_layers(drawing& d) {
    const palette& p = palette_for_mode(color_mode);
    const int colors[3] = {p.red, p.blue, p.green};
    for (int k = 0; k < 3; ++k) {
        d.setlist(k);
        d.setwindowxy(0, 0, 1, 1, false);
        d.setcolor(colors[k]);
        d.rectfill(dbox{{0.0, 0.0, 1.0, 1.0}});
    }
    d.page->swap();
}

QColor at(const QImage& im, float fx, float fy) { return im.pixelColor(int(fx * im.width()), int((1 - fy) * im.height())); }

bool is(QColor c, Qt::GlobalColor want) {
    QColor w(want);
    return std::abs(c.red() - w.red()) < 40 && std::abs(c.green() - w.green()) < 40 && std::abs(c.blue() - w.blue()) < 40;
}

TEST(ScreenReplay, ListsGoToTheirBoxesAndOnlyTheShownOnes) {
    QV_NEED_WINDOW();
    drawing d;
    draw_layers(d);
    struct Case { int visible; Qt::GlobalColor plot_area, legend, corner; };
    const Case cases[] = {
        {7, Qt::blue, Qt::green, Qt::red},
        {1, Qt::red, Qt::red, Qt::red},    // only list 0
        {3, Qt::blue, Qt::red, Qt::red},
        {5, Qt::red, Qt::green, Qt::red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.visible);
        QPixmap pixmap(400, 300);
        qplaylist q(color_mode);
        q.screen(d.page, pixmap, c.visible, pane_layout::grid_layer, pane_layout::label_layer);
        QImage im = pixmap.toImage();
        EXPECT_TRUE(is(at(im, 0.3f, 0.5f), c.plot_area));
        EXPECT_TRUE(is(at(im, 0.8f, 0.5f), c.legend));
        EXPECT_TRUE(is(at(im, 0.01f, 0.02f), c.corner));  // outside both boxes: list 0
    }
}

TEST(ScreenReplay, IsRefusedOffTheGuiThread) {
    QV_NEED_WINDOW();
    struct gui_is_main : drawing_host {
        std::thread::id main = std::this_thread::get_id();
        bool on_gui_thread() override { return std::this_thread::get_id() == main; }
        void push_task(int, void*, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, Semaphore*) override {}
    } host;
    set_drawing_host(&host);
    drawing d;
    draw_layers(d);
    QPixmap pixmap(40, 30);
    std::string error;
    std::thread other([&] {
        try {
            qplaylist q(color_mode);
            q.screen(d.page, pixmap, 7, pane_layout::grid_layer, pane_layout::label_layer);
        } catch (const rt_exception& x) {
            error = x.message;
        }
    });
    other.join();
    set_drawing_host(nullptr);
    EXPECT_NE(error.find("wrong thread"), std::string::npos) << error;
}

}  // namespace
