// The "Graphic Export" dialog: the first dialog of a program run shows PNG,
// 1024 x 768 and the thin pen; the slider gives multiples of 64 with the
// height at 3/4; EPS hides the size controls and PNG shows them again with
// the earlier width; a choice made before Cancel stays for the next dialog.
#include "gui/panes/exdialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QLCDNumber>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include "gui/xdisplay.h"

namespace {

TEST(ExDialog, ChoicesOutliveTheDialogAndCancelKeepsThem) {
    QV_NEED_WINDOW();
    {
        ExDialog dialog(nullptr);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* wide = dialog.findChild<QLCDNumber*>("ExWide");
        auto* high = dialog.findChild<QLCDNumber*>("ExHigh");
        auto* slider = dialog.findChild<QSlider*>("Slider1");
        auto* size = dialog.findChild<QGroupBox*>("ExSize");
        ASSERT_TRUE(wide && high && slider && size);
        EXPECT_TRUE(dialog.findChild<QAbstractButton*>("ExPNG")->isChecked());
        EXPECT_TRUE(dialog.findChild<QAbstractButton*>("Ex000")->isChecked());
        EXPECT_EQ(wide->intValue(), 1024);
        EXPECT_EQ(high->intValue(), 768);
        EXPECT_EQ(graphic_export().format_code, 1);

        struct Case { int value, width, height; };
        const Case cases[] = {{65, 128, 96}, {0, 64, 48}, {7232, 7232, 5424}, {640, 640, 480}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.value);
            slider->setValue(c.value);
            EXPECT_EQ(wide->intValue(), c.width);
            EXPECT_EQ(high->intValue(), c.height);
            EXPECT_EQ(graphic_export().width, c.width);
        }
        // Keys move the slider by its step of 64.
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_Right);
        EXPECT_EQ(graphic_export().width, 704);

        // EPS has no pixel size; PNG again shows the earlier width.
        QTest::mouseClick(dialog.findChild<QAbstractButton*>("ExEPS"), Qt::LeftButton);
        EXPECT_FALSE(size->isVisible());
        EXPECT_FALSE(slider->isVisible());
        EXPECT_EQ(graphic_export().extension, ".eps");
        QTest::mouseClick(dialog.findChild<QAbstractButton*>("ExPNG"), Qt::LeftButton);
        EXPECT_TRUE(size->isVisible());
        EXPECT_EQ(wide->intValue(), 704);

        // XPM and the 0.002 pen, then Cancel.
        QTest::mouseClick(dialog.findChild<QAbstractButton*>("ExXPM"), Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QAbstractButton*>("Ex002"), Qt::LeftButton);
        QTimer::singleShot(50, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
        EXPECT_EQ(dialog.exec(), int(QDialog::Rejected));
    }
    ExDialog next(nullptr);
    EXPECT_TRUE(next.findChild<QAbstractButton*>("ExXPM")->isChecked());
    EXPECT_TRUE(next.findChild<QAbstractButton*>("Ex002")->isChecked());
    EXPECT_EQ(graphic_export().format_code, 3);
    EXPECT_EQ(graphic_export().extension, ".xpm");
    EXPECT_EQ(graphic_export().pen, 2);
    EXPECT_EQ(next.findChild<QLCDNumber*>("ExWide")->intValue(), 704);
}

}  // namespace
