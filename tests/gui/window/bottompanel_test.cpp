// The bottom panel: an empty frame that follows its page's size and paints
// nothing but its frame.
#include <gtest/gtest.h>

// The runtime before Qt: its names include Qt's keyword macros (slots).
#include "gui/window/bottompanel.h"

#include <QTest>
#include <QVBoxLayout>

#include "gui/xdisplay.h"

TEST(BottomPanel, FollowsThePageAndPaintsOnlyItsFrame) {
    QV_NEED_WINDOW();
    QWidget page;
    auto* box = new QVBoxLayout(&page);
    box->setContentsMargins(0, 0, 0, 0);
    auto* panel = new BottomPanel(&page, "BottomPanel");
    box->addWidget(panel);
    EXPECT_EQ(panel->objectName(), "BottomPanel");
    EXPECT_TRUE(panel->children().isEmpty() || panel->findChildren<QWidget*>().isEmpty());
    for (QSize s : {QSize(300, 120), QSize(640, 90)}) {
        page.resize(s);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        QTRY_COMPARE(panel->size(), s);
        QImage image = panel->grab().toImage();
        // Inside the frame every pixel is the background's.
        QRgb inside = image.pixel(s.width() / 2, s.height() / 2);
        for (int y = 4; y < s.height() - 4; ++y)
            for (int x = 4; x < s.width() - 4; ++x) ASSERT_EQ(image.pixel(x, y), inside) << x << "," << y;
        // The frame itself is drawn: the edge differs from the inside somewhere.
        bool edge = false;
        for (int x = 0; x < s.width() && !edge; ++x) edge = image.pixel(x, 0) != inside || image.pixel(x, s.height() - 1) != inside;
        EXPECT_TRUE(edge);
        EXPECT_EQ(qvtest::coloured_pixels(image), 0);
    }
}
