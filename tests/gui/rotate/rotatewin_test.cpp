// The rotate window on a real page: the pane menu's "Rotate" opens it on a
// three-dimensional mesh picture in place of the mesh frame, holding the
// run's plot lock; a drag in its preview and a slider with "Redraw" turn the
// picture (the grabbed pane changes, and the picture is drawn from the
// surface it kept while the mesh itself has been changed); "Close" gives
// the lock back and the frame returns; the window closes by itself when the
// run withdraws its lock; the mesh pane is turned enlarged; a SURFACE plot
// drawn by plot execution turns from the values it kept.
#include "base/runtime/mutex.h"
#include "drawing/palette.h"
#include "expr/eval/treeval.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "mesh/model/compmesh.h"
#include "plots/pictures/plotdraw.h"
#include "plots/pictures/statuspic.h"
#include "plots/plotexec.h"
#include "plots/plotlists.h"
#include "plots/plotrun.h"
#include "tests/domain/layered/layeredfixtures.h"
#include "tests/expr/treehelp.h"
#include "program/tasklist.h"
#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"
#include "gui/rotate/rotatewin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include "gui/xdisplay.h"
#include "tests/plots/meshes/cubemesh.h"

namespace {

// A problem page's panel with one plot pane; the status picture of a
// two-region cube mesh is drawn in pane `pane` and offered for turning.
struct rotate_fixture {
    QWidget page;
    QWidget* mesh_frame;
    PDEPanel* panel;
    plotstyle style;
    Mutex plotlock;
    compmesh mesh{nullptr, meshbasis::tet4, true, false};
    status_picture s;
    QTimer pump;
    int pane_number;
    explicit rotate_fixture(int pane) : pane_number(pane) {
        // Laid out as a problem page is: the mesh frame in the lower left corner, the panel beside it.
        page.resize(800, 520);
        mesh_frame = new QWidget(&page);
        mesh_frame->setGeometry(0, 360, 160, 160);
        panel = new PDEPanel(&page, mesh_frame);
        panel->setGeometry(160, 0, 640, 520);
        panel->GUIcreateplotpanel(1, true);
        panel->setplotlock(&plotlock);
        style.init(0);
        cubemesh::build(mesh, 3, [](double x, double, double z) { return x + z < 1 ? 1 : 2; });
        s.canvas.attach(panel->getplotwindow(pane), &style);
        s.plot_lock = &plotlock;
        s.set_rotatable = [this](bool on) { panel->setturnable(pane_number, on ? &s : nullptr); };
        QObject::connect(&pump, &QTimer::timeout, [] { task_list().task_loop(); });
        pump.start(5);
        page.show();
        panel->displayall();
        doplot::status_mesh(s, mesh, 0, "Mesh", 0, 0);
    }
    ~rotate_fixture() { s.set_rotatable = nullptr; }
    PlotPane* pane() const { return panel->pane(pane_number); }
    RotateWindow* window() const { return panel->rotatewindow(false); }
    // The pane's picture as a user sees it, once the panel has replayed it.
    QImage grab(const char* name) {
        QTest::qWait(100);
        PlotPane* shown = panel->shown() >= 0 ? panel->pane(9999) : pane();
        QImage image = shown->window()->grab().toImage();
        std::filesystem::create_directories("/tmp/p-plots");
        image.save((std::string("/tmp/p-plots/") + name + ".png").c_str());
        return image;
    }
    // Whether another thread could take the plot lock now.
    bool lock_free() {
        std::atomic<bool> taken{false};
        std::thread other([&] {
            taken = plotlock.tryLock("show_plots");
            if (taken) plotlock.unlock();
        });
        other.join();
        return taken;
    }
    // Opens the pane's menu and chooses "Rotate"; whether it was there and enabled.
    bool choose_rotate() {
        bool enabled = false;
        QTimer::singleShot(150, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* a : menu->actions())
                if (a->text() == "Rotate") {
                    enabled = a->isEnabled();
                    if (enabled) menu->setActiveAction(a);
                }
            QTest::keyClick(menu, enabled ? Qt::Key_Return : Qt::Key_Escape);
        });
        QPlotWindow* w = pane()->window();
        QContextMenuEvent e(QContextMenuEvent::Mouse, w->rect().center(), w->mapToGlobal(w->rect().center()));
        QApplication::sendEvent(w, &e);
        QTest::qWait(250);
        return enabled;
    }
};

}  // namespace

TEST(RotateWindow, TurnsTheMeshPictureByMouseAndGivesTheLockBack) {
    QV_NEED_WINDOW();
    rotate_fixture f(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.page));
    const QImage first = f.grab("rotate_before");
    ASSERT_GT(qvtest::coloured_pixels(first), 1000) << "the painted mesh surface";

    ASSERT_TRUE(f.choose_rotate());
    RotateWindow* w = f.window();
    ASSERT_TRUE(w && w->isVisible() && w->bound());
    EXPECT_EQ(w->title(), "Rotate");
    EXPECT_FALSE(f.mesh_frame->isVisible());
    EXPECT_FALSE(f.lock_free()) << "the window keeps the plot lock while it is open";
    // The default view (polar pi/3, azimuth 1.375 pi) in whole degrees, truncated toward zero.
    EXPECT_EQ(w->polar(), 59);
    EXPECT_EQ(w->azimuth(), -112);
    EXPECT_EQ(f.pane()->polar, 59);
    EXPECT_EQ(f.pane()->azimuth, -112);

    // The solver moves on meanwhile; the turns below draw the kept surface only.
    for (int n = 1; n <= f.mesh.NODES; ++n) f.mesh.POS[n] = 100.0 * f.mesh.POS[n];

    // A drag in the preview turns the picture when the button is let go.
    auto* preview = w->findChild<QWidget*>("Rotatewin");
    ASSERT_TRUE(preview);
    const QImage preview_before = preview->grab().toImage();
    const QPoint from = preview->rect().center();
    const QPoint to = from + QPoint(60, 30);
    QTest::mousePress(preview, Qt::LeftButton, {}, from);
    QTest::mouseMove(preview, from + QPoint(30, 15));
    QTest::mouseMove(preview, to);
    QTest::mouseRelease(preview, Qt::LeftButton, {}, to);
    EXPECT_EQ(w->azimuth(), -112 - 45);
    EXPECT_EQ(w->polar(), 59 - 23);
    EXPECT_NE(preview->grab().toImage(), preview_before) << "the preview follows the angles";
    const QImage dragged = f.grab("rotate_dragged");
    f.page.grab().save("/tmp/p-plots/rotate_page.png");
    EXPECT_NE(dragged, first);
    EXPECT_GT(qvtest::coloured_pixels(dragged), 1000);
    EXPECT_EQ(f.pane()->azimuth, -157);
    EXPECT_NEAR(f.s.view.polar, 36 * M_PI / 180, 1e-12);
    EXPECT_EQ(f.s.surface->vertices.count(), 56) << "the kept surface: the cube's boundary nodes";
    for (int i = 1; i <= f.s.surface->vertices.count(); ++i) EXPECT_LE(f.s.surface->vertices[i].x, 1.0);

    // A slider moved by the mouse changes only the preview until "Redraw".
    auto* polar = w->findChild<QSlider*>("polarslider");
    ASSERT_TRUE(polar);
    const int before = polar->value();
    QTest::mouseClick(polar, Qt::LeftButton, {}, QPoint(polar->width() - 3, polar->height() / 2));
    EXPECT_GT(polar->value(), before);
    EXPECT_EQ(f.grab("rotate_slider"), dragged);
    QPushButton* redraw = nullptr;
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == "Redraw") redraw = b;
    ASSERT_TRUE(redraw);
    QTest::mouseClick(redraw, Qt::LeftButton);
    const QImage redrawn = f.grab("rotate_redrawn");
    EXPECT_NE(redrawn, dragged);

    // "Close": the frame is back and the lock free.
    QPushButton* close = nullptr;
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == "Close") close = b;
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(f.mesh_frame->isVisible());
    EXPECT_TRUE(f.lock_free());

    // Opened again, it closes by itself when the run withdraws its lock.
    ASSERT_TRUE(f.choose_rotate());
    ASSERT_TRUE(w->bound());
    f.panel->setplotlock(nullptr);
    QTest::qWait(300);
    EXPECT_FALSE(w->bound());
    EXPECT_TRUE(f.lock_free());
}

TEST(RotateWindow, LiveRedrawTurnsWithEverySliderMove) {
    QV_NEED_WINDOW();
    rotate_fixture f(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.page));
    ASSERT_TRUE(f.choose_rotate());
    RotateWindow* w = f.window();
    ASSERT_TRUE(w);
    QPushButton* live = nullptr;
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == "Live Redraw") live = b;
    ASSERT_TRUE(live);
    QTest::mouseClick(live, Qt::LeftButton);
    EXPECT_EQ(live->text(), "Static Redraw");
    const QImage before = f.grab("rotate_live_before");
    auto* azimuth = w->findChild<QSlider*>("azyslider");
    QTest::mouseClick(azimuth, Qt::LeftButton, {}, QPoint(3, azimuth->height() / 2));
    EXPECT_NE(f.grab("rotate_live_after"), before);
    QTest::mouseClick(live, Qt::LeftButton);
    EXPECT_EQ(live->text(), "Live Redraw");
    w->cancelbutton();
    EXPECT_TRUE(f.lock_free());
}

TEST(RotateWindow, TheMeshPaneIsTurnedEnlargedAndAFlatPictureDoesNotTurn) {
    QV_NEED_WINDOW();
    rotate_fixture f(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.page));
    ASSERT_TRUE(f.choose_rotate());
    RotateWindow* w = f.window();
    ASSERT_TRUE(w && w->bound());
    EXPECT_EQ(f.panel->shown(), 0) << "the mesh pane is shown enlarged while it turns";
    EXPECT_EQ(w->pane(), f.panel->pane(9999));
    EXPECT_EQ(w->source(), f.panel->pane(0));
    EXPECT_GT(qvtest::coloured_pixels(f.grab("rotate_mesh_pane")), 1000);
    w->cancelbutton();
    // A two-dimensional status picture: "Rotate" is disabled.
    compmesh flat(nullptr, meshbasis::tri3, true, false);
    fixtures::two_triangles(flat);
    doplot::status_mesh(f.s, flat, 0, "Mesh", 0, 0);
    f.panel->implode(0);
    EXPECT_FALSE(f.choose_rotate());
    EXPECT_TRUE(f.lock_free());
}

// A SURFACE plot drawn by plot execution into a plot pane is offered to the
// pane; "Rotate" turns it from the values it kept, and a drag changes the
// grabbed pane.
TEST(RotateWindow, TurnsASurfacePlotFromItsKeptValues) {
    QV_NEED_WINDOW();
    QWidget page;
    page.resize(800, 520);
    auto* frame = new QWidget(&page);
    frame->setGeometry(0, 360, 160, 160);
    auto* panel = new PDEPanel(&page, frame);
    panel->setGeometry(160, 0, 640, 520);
    panel->GUIcreateplotpanel(1, true);
    Mutex plotlock;
    panel->setplotlock(&plotlock);
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [] { task_list().task_loop(); });
    pump.start(5);
    page.show();
    panel->displayall();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    struct pane_run : plot_run {
        PDEPanel* panel = nullptr;
        PlotWindow* pane_window(int pane) override { return panel->getplotwindow(pane); }
        std::function<void(turnable_picture*)> pane_turner(int pane) override {
            PDEPanel* p = panel;
            return [p, pane](turnable_picture* picture) { p->setturnable(pane, picture); };
        }
    };
    compmesh mesh(nullptr, meshbasis::tri3, true, false);
    fixtures::grid(mesh, 6);
    fixtures::mark_boundary(mesh);
    evalcontext ctx;
    treeval::bind_context(ctx, nullptr, nullptr);
    fem::element elem;
    elem.setup(meshbasis::tri3);
    fem::localize point;
    plotstyle styles[6];
    for (auto& st : styles) st.init(0);
    plot_lists lists;
    pane_run run;
    run.panel = panel;
    run.mesh = &mesh;
    run.ctx = &ctx;
    run.elem = &elem;
    run.point = &point;
    run.lists = &lists;
    run.styles = styles;
    run.dimension = 2;
    run.title.assign("Turned surface");
    plotdraw::register_kind_drawers();
    const int b = lists.bases.push(nullptr);
    lists.bases[b].init(b, 20, 1, textloc{});
    {
        const int k = lists.records.append_new();
        plotrec& r = lists.records[k];
        r.kind = plotkind::surfaceplot;
        r.pane = 1;
        r.base_index = std::uint16_t(b);
        r.captions.push_text("x*y");
        r.functions.append(testtrees::mul(testtrees::coord(1), testtrees::coord(2)));
        r.canvas.attach(panel->getplotwindow(1), &styles[0]);
        doplot::do_plot(run, r, false, false);
        ASSERT_NE(panel->pane(1)->turnable.load(), nullptr) << "the drawn surface is offered to its pane";

        QTest::qWait(100);
        const QImage first = panel->pane(1)->window()->grab().toImage();
        ASSERT_GT(qvtest::coloured_pixels(first), 1000);
        // Open "Rotate" from the pane's menu.
        bool enabled = false;
        QTimer::singleShot(150, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* a : menu->actions())
                if (a->text() == "Rotate" && (enabled = a->isEnabled())) menu->setActiveAction(a);
            QTest::keyClick(menu, enabled ? Qt::Key_Return : Qt::Key_Escape);
        });
        QPlotWindow* w = panel->pane(1)->window();
        QContextMenuEvent e(QContextMenuEvent::Mouse, w->rect().center(), w->mapToGlobal(w->rect().center()));
        QApplication::sendEvent(w, &e);
        QTest::qWait(250);
        ASSERT_TRUE(enabled);
        RotateWindow* rw = panel->rotatewindow(false);
        ASSERT_TRUE(rw && rw->bound());
        // The values are kept: the function's trees may go before the turn.
        auto* preview = rw->findChild<QWidget*>("Rotatewin");
        const QPoint from = preview->rect().center();
        QTest::mousePress(preview, Qt::LeftButton, {}, from);
        QTest::mouseMove(preview, from + QPoint(-50, 20));
        QTest::mouseRelease(preview, Qt::LeftButton, {}, from + QPoint(-50, 20));
        QTest::qWait(100);
        const QImage turned = panel->pane(1)->window()->grab().toImage();
        turned.save("/tmp/p-plots/rotate_surface.png");
        EXPECT_NE(turned, first);
        EXPECT_GT(qvtest::coloured_pixels(turned), 1000);
        rw->cancelbutton();
        lists.records.release();
    }
    EXPECT_EQ(panel->pane(1)->turnable.load(), nullptr) << "withdrawn with its record";
}

// The picture of a layered domain turns as the mesh picture does.
TEST(RotateWindow, TurnsALayeredDomainPicture) {
    QV_NEED_WINDOW();
    rotate_fixture f(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.page));
    domainspec d;
    layeredtest::block(d, 0, 0, 2, 1);
    layeredtest::block(d, 2, 0, 3, 1);
    layeredtest::surfaces(d, {layeredtest::flat(0), layeredtest::slope(1, 0.5), layeredtest::flat(2.5)});
    domain built;
    d.build_layered(built);
    doplot::status_domain(f.s, d, "Domain", nullptr);
    const QImage first = f.grab("rotate_domain_before");
    ASSERT_TRUE(qvtest::has_content(first));
    ASSERT_TRUE(f.choose_rotate());
    RotateWindow* w = f.window();
    ASSERT_TRUE(w && w->bound());
    w->setangles(70, 30);
    w->redrawbutton();
    const QImage turned = f.grab("rotate_domain_turned");
    EXPECT_NE(turned, first);
    w->cancelbutton();
    EXPECT_TRUE(f.lock_free());
}
