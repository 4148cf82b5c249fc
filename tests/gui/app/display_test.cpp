// The virtual display of the window tests: a widget shown on it is painted
// and grabbed with the colours it was painted in.
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>

#include "gui/xdisplay.h"

namespace {

class red_square : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.fillRect(10, 10, 40, 40, Qt::red);
    }
};

TEST(WindowDisplay, AShownWidgetIsPaintedAndGrabbed) {
    QV_NEED_WINDOW();
    red_square w;
    w.resize(100, 80);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QImage image = w.grab().toImage();
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(80, 70), QColor(Qt::white));
    EXPECT_GT(qvtest::coloured_pixels(image), 1000);
}

}  // namespace
