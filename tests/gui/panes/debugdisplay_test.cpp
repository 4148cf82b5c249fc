// The mesh debug display on a real window: while the solver thread's
// Edit/Continue question about a troubled spot is open, the mesh pane shows
// the picture of the spot (the listed nodes joined by red lines); the
// question is answered by a timer, Continue, and the run goes on.
#include "base/runtime/mutex.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"
#include "drawing/viewrequest.h"
#include "program/tasklist.h"
#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"
#include "mesh/meshfixtures.h"
#include "mesh/model/coremesh.h"
#include "mesh/model/meshdebug.h"
#include "status/dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "gui/xdisplay.h"

namespace {

// The GUI task of the test's dialog host (a code no other task uses).
constexpr int task_question = 60;

// Asks Edit/Continue questions in a modal box on the GUI thread, as the window does.
class window_dialogs : public dialog_host {
public:
    void serve(dialog_kind, DialogRequest& r) override {
        Semaphore done(1);
        task_list().push(task_question, &r, 0, 0, 0, 0, &done);
        done.acquire();
    }
    static void ask(TaskEntry& e) {
        auto& r = *static_cast<DialogRequest*>(e.object);
        QMessageBox box(QMessageBox::Warning, r.caption ? r.caption : "", r.text ? r.text : "");
        QPushButton* first = box.addButton(r.first ? r.first : "Continue", QMessageBox::AcceptRole);
        box.addButton(r.second ? r.second : "Edit", QMessageBox::RejectRole);
        box.exec();
        r.answer = box.clickedButton() == first ? 1 : 0;
    }
};

TEST(DebugDisplay, TheTroubledSpotShowsInTheMeshPaneWhileTheQuestionIsOpen) {
    QV_NEED_WINDOW();
    QWidget page;
    page.resize(700, 420);
    auto* layout = new QHBoxLayout(&page);
    auto* mesh_frame = new QWidget(&page);
    mesh_frame->setFixedWidth(240);
    layout->addWidget(mesh_frame);
    auto* panel = new PDEPanel(&page, mesh_frame, 240);
    layout->addWidget(panel);
    panel->GUIcreateplotpanel(1, true);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QPlotWindow* mesh = panel->panewindow(0);
    ASSERT_NE(mesh, nullptr);

    task_list().set_handler(TASK_SWAP, [](TaskEntry& e) { static_cast<pagelist*>(e.object)->swap(); });
    task_list().set_handler(task_question, &window_dialogs::ask);
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [] { task_list().task_loop(); });
    pump.start(5);
    window_dialogs dialogs;
    dialog_host* before = set_dialog_host(&dialogs);

    // The run's debug drawing on the mesh pane, as solution control attaches it.
    plotstyle style;
    style.init(0);
    drawing debug(panel->getplotwindow(0), &style);
    viewspec view;
    meshdebug::set_drawing(&debug, &view);
    const long white = qvtest::coloured_pixels(mesh->grab().toImage());

    // While the question is open: what the pane shows, then Continue.
    long red_while_open = -1;
    QString question;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        QImage shown = mesh->grab().toImage();
        long red = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                QColor c = shown.pixelColor(x, y);
                red += c.red() > 180 && c.green() < 90 && c.blue() < 90;
            }
        if (red == 0 && red_while_open < 0) {
            red_while_open = 0;
            return;  // the repaint may not have come yet: look again
        }
        red_while_open = red;
        question = box->text();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Continue") QTest::mouseClick(b, Qt::LeftButton);
        answer.stop();
    });
    answer.start(100);

    std::atomic<bool> went_on{false};
    std::thread solver([&] {
        coremesh m(meshbasis::tet4);
        fixtures::cube5(m);
        meshdebug::show_nodes(&m, 3, 1, 2, 3, true, "Ambiguous Common_Face (1,2,3)");
        went_on = true;
    });
    EXPECT_TRUE(task_list().wait_until([&] { return went_on.load(); }, 8000));
    solver.join();
    meshdebug::set_drawing(nullptr, nullptr);
    set_dialog_host(before);

    EXPECT_EQ(white, 0);
    EXPECT_EQ(question, "Ambiguous Common_Face (1,2,3)");
    EXPECT_GT(red_while_open, 20) << "the mesh pane did not show the spot while the question was open";
    EXPECT_EQ(meshdebug::current().view, 0);
}

}  // namespace
