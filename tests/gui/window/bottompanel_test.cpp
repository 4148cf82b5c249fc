// The bottom panel: an empty frame that follows its page's size and paints
// nothing but its frame; a problem page's own stands below its plot panel.
#include <gtest/gtest.h>

// The runtime before Qt: its names include Qt's keyword macros (slots).
#include "gui/windowjobs.h"
#include "gui/panes/pdepanel.h"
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

namespace {

// The bottom panel of a real problem page: the page's own BottomPanel, below
// the plot panel at the page's foot, as wide as the plot panel and without
// height, however the window is resized.
TEST(BottomPanel, StandsBelowTheProblemPagesPlotPanel) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("s.pde", "TITLE 's'\nVARIABLES u\nEQUATIONS u: div(grad(u)) + 1 = 0\nEND\n");
    qvtest::window w;
    PageJob* job = w.stack()->GUIcreatejob(dir.path("s.pde"), RUNJOB, nullptr, false);
    ASSERT_NE(job, nullptr);
    w.press(Qt::Key_L, Qt::ControlModifier);  // Show Plots
    PDEPage* page = job->problempage;
    ASSERT_TRUE(qvtest::wait_for([&] { return page->isVisible(); }, 5));
    auto* panel = qobject_cast<BottomPanel*>(page->findChild<QFrame*>("BottomPanel"));
    ASSERT_NE(panel, nullptr) << "the page's bottom panel is not a BottomPanel";
    for (QSize s : {QSize(1000, 700), QSize(800, 600)}) {
        w.main->resize(s);
        QTest::qWait(100);
        const QRect plots = page->plotpanel->geometry();
        EXPECT_EQ(panel->geometry(), QRect(plots.left(), page->height(), plots.width(), 0));
    }
}

}  // namespace
