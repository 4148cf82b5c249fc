// Bitmap replay through Qt: every bitmap format opens at the asked size
// with the picture's pixels where the display list put them, names get
// their extension once, a lone label list is exported, and a list already
// being replayed is refused.  Without Qt 6 the tests skip.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/runtime/platform.h"
#include "base/runtime/rtexception.h"
#include "drawing/bitmapwriter.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"
#include "drawing/playlist.h"

#ifdef QV_WITH_QT
#include <QColor>
#include <QImage>
#include <QPainter>

#include "gui/replay/qplaylist.h"
#endif

namespace {

namespace fs = std::filesystem;

struct scratch {
    fs::path dir = fs::temp_directory_path() / ("qv_replay_" + std::to_string(::getpid()));
    scratch() { fs::create_directories(dir); }
    ~scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string at(const char* name) const { return (dir / name).string(); }
};

// A picture in the page list: a red filled square over the lower left
// quarter, a blue frame line along the top and a text.
void draw_picture(drawing& d, plotstyle& style) {
    const palette& p = palette_for_mode(color_mode);
    d.setstyle(&style);
    d.setlist(0);
    d.setwindowxy(0, 0, 1, 1, false);
    d.setcolor(p.red);
    d.rectfill(dbox{{0.0, 0.0, 0.5, 0.5}});
    d.setcolor_width(p.blue, 3, 0);
    d.linexy(0.1, 0.9, 0.9, 0.9);
    d.settextstyle(0, 20, 0, 0);
    d.textxy(0.6, 0.3, "Quorvan");
    d.page->swap();
}

}  // namespace

#ifdef QV_WITH_QT

TEST(BitmapReplay, EveryFormatOpensAtTheAskedSizeWithThePicture) {
    ASSERT_TRUE(qtreplay::install());
    ASSERT_NE(get_bitmap_writer(), nullptr);
    scratch s;
    plotstyle style;
    style.init(0);
    drawing d;
    draw_picture(d, style);
    struct Case {
        int code;
        const char* ext;
    };
    for (const Case& c : {Case{1, ".png"}, Case{2, ".ppm"}, Case{3, ".xpm"}, Case{0, ".bmp"}}) {
        SCOPED_TRACE(c.ext);
        std::string base = s.at("pic");
        EXPECT_EQ(d.exportplot(base.c_str(), c.code, 400, 0), "");
        QImage img(QString::fromStdString(base + c.ext));
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.width(), 400);
        EXPECT_EQ(img.height(), 300);
        // Red in the lower left quarter, blue on the top line, white elsewhere.
        EXPECT_EQ(img.pixelColor(50, 250), QColor(255, 0, 0));
        EXPECT_EQ(img.pixelColor(200, 30), QColor(0, 0, 255));
        EXPECT_EQ(img.pixelColor(390, 150), QColor(255, 255, 255));
        for (const auto& e : fs::directory_iterator(fs::path(base).parent_path()))  // no temporary left behind
            EXPECT_FALSE(platform::is_temp_name(e.path().filename().string(), "pic" + std::string(c.ext))) << e.path();
    }
}

TEST(BitmapReplay, NamesGetTheirExtensionOnce) {
    EXPECT_EQ(bitmap_file_name("a.png", 1), "a.png");
    EXPECT_EQ(bitmap_file_name("a", 1), "a.png");
    EXPECT_EQ(bitmap_file_name("a", 7), "a.bmp");
    EXPECT_EQ(bitmap_file_name("a.ppm", 3), "a.ppm.xpm");
}

TEST(BitmapReplay, ALabelListAloneIsExportedAndABusyListRefused) {
    ASSERT_TRUE(qtreplay::install());
    scratch s;
    plotstyle style;
    style.init(0);
    drawing d;
    const palette& p = palette_for_mode(color_mode);
    d.setstyle(&style);
    d.setlist(2);
    d.setwindowxy(0, 0, 1, 1, false);
    d.setcolor(p.green);
    d.rectfill(dbox{{0.0, 0.0, 1.0, 1.0}});
    d.page->swap();
    std::string base = s.at("label");
    ASSERT_EQ(d.exportplot(base.c_str(), 1, 300, 0), "");
    QImage img(QString::fromStdString(base + ".png"));
    ASSERT_FALSE(img.isNull());
    // The label layer's window: x from 0.67 to 0.97, y from 0.10 to 0.93 of the pane.
    EXPECT_EQ(img.pixelColor(int(0.8 * 300), int(0.5 * 225)), QColor(palette_for_mode(color_mode).rgb(p.green)));
    EXPECT_EQ(img.pixelColor(int(0.3 * 300), int(0.5 * 225)), QColor(255, 255, 255));
    // A list that is being replayed cannot be replayed again.
    QImage canvas(10, 10, QImage::Format_RGB32);
    QPainter painter(&canvas);
    qplaylist q(color_mode);
    d.page->list(2)->busy = 1;
    EXPECT_THROW(q.replay(d.page->list(2), painter, 0, 0, 9, 9, pane_layout::label_layer, false), rt_exception);
    d.page->list(2)->busy = 0;
    EXPECT_NO_THROW(q.replay(d.page->list(2), painter, 0, 0, 9, 9, pane_layout::label_layer, false));
}

TEST(BitmapReplay, ImpossibleSizesFailWithAReason) {
    ASSERT_TRUE(qtreplay::install());
    scratch s;
    plotstyle style;
    style.init(0);
    drawing d;
    draw_picture(d, style);
    qplaylist q(color_mode);
    EXPECT_NE(q.export_bitmap(s.at("big").c_str(), 1, 100000, 75000, d.page->list(0), nullptr, nullptr), "");
    EXPECT_NE(q.export_bitmap((s.at("no") + "/such/pic").c_str(), 1, 100, 75, d.page->list(0), nullptr, nullptr),
              "");
    EXPECT_FALSE(fs::exists(s.at("big.png")));
}

#else

TEST(BitmapReplay, NeedsQt) { GTEST_SKIP() << "Qt 6 (qt6-base-dev) is not installed: bitmap replay is not built"; }

#endif

TEST(BitmapReplay, EmfIsReportedAsUnsupported) {
    scratch s;
    plotstyle style;
    style.init(0);
    drawing d;
    draw_picture(d, style);
    EXPECT_NE(d.exportplot(s.at("pic").c_str(), 4, 400, 0), "");
    EXPECT_TRUE(fs::is_empty(s.dir));
}
