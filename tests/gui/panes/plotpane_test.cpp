// The plot pane's actions on a real window: printed to a PDF page through
// the print dialog, exported through the "Graphic Export" dialog and the
// file dialog driven by keys (PNG and EPS, the overwrite question), the
// export file names, and the menu that opens only when the run's plot
// lock is free, holding it while open.
#include "base/runtime/mutex.h"
#include "drawing/bitmapwriter.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"
#include "drawing/playlist.h"
#include "program/tasklist.h"
#include "gui/panes/exdialog.h"
#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <QAbstractButton>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QPrintDialog>
#include <QPushButton>
#include <QPointer>
#include <QWindow>

#include "gui/xdisplay.h"

namespace {

namespace fs = std::filesystem;

struct scratch {
    fs::path dir = fs::temp_directory_path() / ("qv_panes_" + std::to_string(::getpid()));
    scratch() { fs::create_directories(dir); }
    ~scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// A problem page's panel (it has a mesh frame) with one plot pane showing
// red on the left and blue on the right.
struct picture_fixture {
    QWidget page;
    QWidget* mesh_frame;
    PDEPanel* panel;
    plotstyle style;
    std::unique_ptr<drawing> d;
    QTimer pump;
    explicit picture_fixture(const fs::path& folder) {
        page.resize(640, 480);
        auto* layout = new QHBoxLayout(&page);
        mesh_frame = new QWidget(&page);
        mesh_frame->setFixedWidth(150);
        layout->addWidget(mesh_frame);
        panel = new PDEPanel(&page, mesh_frame);
        layout->addWidget(panel);
        panel->setscript(folder.string() + "/", "heat");
        panel->GUIcreateplotpanel(1, true);
        style.init(0);
        d = std::make_unique<drawing>(panel->getplotwindow(1), &style);
        const palette& p = palette_for_mode(color_mode);
        d->setlist(0);
        d->setwindowxy(0, 0, 1, 1, false);
        d->setcolor(p.red);
        d->rectfill(dbox{{0.0, 0.0, 0.5, 1.0}});
        d->setcolor(p.blue);
        d->rectfill(dbox{{0.5, 0.0, 1.0, 1.0}});
        publish_page(d->page);
        panel->displayall();
        QObject::connect(&pump, &QTimer::timeout, [] { task_list().task_loop(); });
        pump.start(5);
        page.show();
    }
    PlotPane* pane() const { return panel->pane(1); }
};

// Answers the modal windows that open, in turn, with the steps given: each
// step gets the active modal widget and says whether it handled it.
class modal_answers {
public:
    explicit modal_answers(std::vector<std::function<bool(QWidget*)>> steps) : steps_(std::move(steps)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || next_ >= steps_.size() || w == last_) return;
            // Keys reach a window once it is shown on the display and active.
            if (!w->isVisible() || !w->windowHandle() || !w->windowHandle()->isExposed()) return;
            if (QApplication::activeWindow() != w) {
                w->activateWindow();
                return;
            }
            if (steps_[next_](w)) {
                last_ = w;
                ++next_;
            }
        });
        timer_.start(50);
    }
    size_t answered() const { return next_; }

private:
    std::vector<std::function<bool(QWidget*)>> steps_;
    size_t next_ = 0;
    QPointer<QWidget> last_;  // the window answered last (a new one may come at its address)
    QTimer timer_;
};

// A step that presses Return in a dialog of type T.
template <class T>
std::function<bool(QWidget*)> press_return() {
    return [](QWidget* w) {
        if (!qobject_cast<T*>(w)) return false;
        QTest::keyClick(w, Qt::Key_Return);
        return true;
    };
}

// A step that clicks the print dialog's Print button.
std::function<bool(QWidget*)> click_print() {
    return [](QWidget* w) {
        if (!qobject_cast<QPrintDialog*>(w)) return false;
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text().remove('&') == "Print") {
                QTest::mouseClick(b, Qt::LeftButton);
                return true;
            }
        return false;
    };
}

// A step that types a file name into the file dialog and accepts it.
std::function<bool(QWidget*)> type_file(const std::string& path) {
    return [path](QWidget* w) {
        auto* files = qobject_cast<QFileDialog*>(w);
        if (!files) return false;
        QLineEdit* edit = files->findChild<QLineEdit*>("fileNameEdit");
        if (!edit) return false;
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QString::fromStdString(path));
        QTest::keyClick(edit, Qt::Key_Return);
        return true;
    };
}

// A step that picks a format in the export dialog with the keyboard, then OK.
std::function<bool(QWidget*)> pick_format(const char* button) {
    return [button](QWidget* w) {
        auto* dialog = qobject_cast<ExDialog*>(w);
        if (!dialog) return false;
        auto* b = dialog->findChild<QAbstractButton*>(button);
        if (!b) return false;
        b->setFocus();
        QTest::keyClick(b, Qt::Key_Space);
        QTest::keyClick(dialog, Qt::Key_Return);
        return true;
    };
}

bool near(QColor c, Qt::GlobalColor want) {
    QColor w(want);
    return std::abs(c.red() - w.red()) < 40 && std::abs(c.green() - w.green()) < 40 &&
           std::abs(c.blue() - w.blue()) < 40;
}

TEST(PaneExportNames, PlotModeAndDrawingCountNameTheFile) {
    struct Case { int plot, mode, drawn; const char* name; };
    const Case cases[] = {{3, 2, 0, "heat03_02.png"}, {3, 0, 12, "heat03_012.png"}, {3, 0, 0, "heat03.png"},
                          {12, 1, 5, "heat12_01.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pane_export_name("heat", c.plot, c.mode, c.drawn, ".png"), c.name);
    }
    EXPECT_EQ(with_export_extension("out.gif", ".png"), "out.gif.png");
    EXPECT_EQ(with_export_extension("pic.png.old", ".png"), "pic.png.old");
    EXPECT_EQ(with_export_extension("pic.png", ".png"), "pic.png");
}

TEST(PlotPane, PrintsThePictureOnALandscapePdfPage) {
    QV_NEED_WINDOW();
    scratch s;
    picture_fixture f(s.dir);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.page));
    modal_answers answers({click_print()});
    f.pane()->printout();
    EXPECT_EQ(answers.answered(), 1u);
    const fs::path pdf = s.dir / "heat01.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << pdf;
    const fs::path png = s.dir / "page";
    const std::string command = "pdftoppm -r 30 -png '" + pdf.string() + "' '" + png.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "pdftoppm could not open the printed file";
    fs::path page_image;
    for (const auto& e : fs::directory_iterator(s.dir))
        if (e.path().extension() == ".png") page_image = e.path();
    ASSERT_FALSE(page_image.empty());
    QImage im(QString::fromStdString(page_image.string()));
    ASSERT_FALSE(im.isNull());
    EXPECT_GT(im.width(), im.height());  // a landscape page
    EXPECT_GT(qvtest::coloured_pixels(im), 1000);
}

TEST(PlotPane, ExportsThroughTheDialogsDrivenByKeys) {
    QV_NEED_WINDOW();
    scratch s;
    picture_fixture f(s.dir);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.page));

    // PNG, the first dialog's format, at 1024 x 768.
    const std::string png = (s.dir / "picture").string();
    {
        modal_answers answers({press_return<ExDialog>(), type_file(png)});
        f.pane()->gexport();
        EXPECT_EQ(answers.answered(), 2u);
    }
    QImage im(QString::fromStdString(png + ".png"));
    ASSERT_FALSE(im.isNull()) << "no PNG written";
    EXPECT_EQ(im.size(), QSize(1024, 768));
    EXPECT_TRUE(near(im.pixelColor(256, 384), Qt::red));
    EXPECT_TRUE(near(im.pixelColor(768, 384), Qt::blue));

    // EPS, chosen with the keyboard; the name the dialog proposes is the pane's.
    std::string proposed;
    {
        modal_answers answers({pick_format("ExEPS"), [&](QWidget* w) {
                                   auto* files = qobject_cast<QFileDialog*>(w);
                                   if (!files) return false;
                                   if (auto* edit = files->findChild<QLineEdit*>("fileNameEdit"))
                                       proposed = edit->text().toStdString();
                                   return type_file((s.dir / "picture.eps").string())(w);
                               }});
        f.pane()->gexport();
        EXPECT_EQ(answers.answered(), 2u);
    }
    EXPECT_EQ(proposed, "heat01.eps");
    EXPECT_EQ(graphic_export().extension, ".eps");
    std::ifstream eps(s.dir / "picture.eps");
    std::string first;
    std::getline(eps, first);
    EXPECT_EQ(first.rfind("%!PS", 0), 0u) << first;
    EXPECT_FALSE(fs::exists(s.dir / "picture.eps.eps"));

    // The same file again: Cancel at the overwrite question writes nothing.
    {
        std::ofstream(s.dir / "keep.eps") << "kept";
        modal_answers answers({press_return<ExDialog>(), type_file((s.dir / "keep.eps").string()),
                               [](QWidget* w) {
                                   auto* box = qobject_cast<QMessageBox*>(w);
                                   if (!box) return false;
                                   EXPECT_EQ(box->text(), "Selected File Exists.  Overwrite?");
                                   QTest::keyClick(box, Qt::Key_Escape);
                                   return true;
                               }});
        f.pane()->gexport();
        EXPECT_EQ(answers.answered(), 3u);
    }
    std::ifstream kept(s.dir / "keep.eps");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "kept");
}

TEST(PlotPane, TheMenuOpensOnlyWhenThePlotLockIsFreeAndHoldsItWhileOpen) {
    QV_NEED_WINDOW();
    scratch s;
    picture_fixture f(s.dir);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.page));
    Mutex plotlock;
    f.panel->setplotlock(&plotlock);

    // Right-clicks the pane's window; whether a menu opened, and whether the lock was held meanwhile.
    auto right_click = [&](bool& opened, bool& locked_while_open) {
        opened = locked_while_open = false;
        QTimer::singleShot(150, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                opened = true;
                std::atomic<bool> taken{false};
                std::thread other([&] {
                    taken = plotlock.tryLock("show_plots");
                    if (taken) plotlock.unlock();
                });
                other.join();
                locked_while_open = !taken;
                QStringList entries;
                for (QAction* a : menu->actions()) entries << a->text();
                EXPECT_EQ(entries.join(","), "Maximize,Restore,Print,Export,Rotate");
                QTest::keyClick(menu, Qt::Key_Escape);
            }
        });
        QPlotWindow* w = f.pane()->window();
        QContextMenuEvent e(QContextMenuEvent::Mouse, w->rect().center(), w->mapToGlobal(w->rect().center()));
        QApplication::sendEvent(w, &e);
        QTest::qWait(250);
    };

    bool opened, locked;
    right_click(opened, locked);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(locked);

    // The solver draws: no menu.
    std::atomic<bool> release{false}, holding{false};
    std::thread solver([&] {
        plotlock.lock("show_plots");
        holding = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        plotlock.unlock();
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    right_click(opened, locked);
    EXPECT_FALSE(opened);
    release = true;
    solver.join();

    // Dismissed, the menu released the lock.
    std::atomic<bool> free_again{false};
    std::thread check([&] {
        free_again = plotlock.tryLock("show_plots");
        if (free_again) plotlock.unlock();
    });
    check.join();
    EXPECT_TRUE(free_again);
    f.panel->setplotlock(nullptr);
}

// A script's export of a picture that a pane shows runs on the GUI thread,
// which replays the same display chains for the screen, so the two never
// walk them at once; its errors come back to the run's thread.
TEST(PlotPane, AShownDrawingIsExportedOnTheGuiThread) {
    QV_NEED_WINDOW();
    scratch s;
    picture_fixture f(s.dir);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.page));
    struct gui_host : drawing_host {
        std::thread::id gui = std::this_thread::get_id();
        bool on_gui_thread() override { return std::this_thread::get_id() == gui; }
        void push_task(int code, void* object, std::intptr_t a1, std::intptr_t a2, std::intptr_t a3, std::intptr_t a4,
                       Semaphore* done) override {
            task_list().push(code, object, std::uintptr_t(a1), std::uintptr_t(a2), std::uintptr_t(a3),
                             std::uintptr_t(a4), done);
        }
    } host;
    struct recording_writer : bitmap_writer {
        std::thread::id ran_on;
        int lists_shown = 0;
        std::string write(const char*, int, int, int, drawlist* l0, drawlist*, drawlist*, int) override {
            ran_on = std::this_thread::get_id();
            lists_shown = l0->display_blocks();
            return "";
        }
    } writer;
    bitmap_writer* before = get_bitmap_writer();
    set_drawing_host(&host);
    set_bitmap_writer(&writer);
    std::string bitmap = "?", eps_error;
    std::atomic<bool> done{false};
    std::thread solver([&] {
        bitmap = f.d->exportplot((s.dir / "shown").string().c_str(), 1, 320, 0);
        try {
            f.d->exportplot((s.dir / "no folder" / "x").string().c_str(), 5, 320, 0);
        } catch (const rt_exception& x) {
            eps_error = x.message;
        }
        done = true;
    });
    EXPECT_TRUE(task_list().wait_until([&] { return done.load(); }, 5000));
    solver.join();
    set_bitmap_writer(before);
    set_drawing_host(nullptr);
    EXPECT_EQ(bitmap, "");
    EXPECT_EQ(writer.ran_on, std::this_thread::get_id());
    EXPECT_GT(writer.lists_shown, 0);
    EXPECT_FALSE(eps_error.empty()) << "the EPS export's failure did not reach the run's thread";
}

}  // namespace
