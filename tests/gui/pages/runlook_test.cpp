// What a run in the window shows, checked on the picture and the widgets'
// geometry after a real run: a pane printed to a PDF page through the pane's
// menu and the print dialog keeps the screen's layout with texts of a
// printer's size; the status column's labels keep their words beside long
// values; the lowest row of panes shows its borders; the legend's
// "--- Errlim target" reads on its beige; the rotate window stands beside
// the status plots, not over them; an eigen run's list is captioned
// "Eigenvalues:".
#include "gui/windowjobs.h"
#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"
#include "gui/rotate/rotatewin.h"
#include "gui/status/sidepanel.h"
#include "gui/status/statushelp.h"
#include "gui/status/statusplot.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// A time-dependent run of a second: an error target (the legend's target
// line), steps reported to seven digits, a contour with texts to print, a
// surface that turns, a summary.
const char* heat_script = R"(TITLE 'Heat decay'
SELECT order = 2  errlim = 1e-4  terrlim = 1e-5  torder = 3  smoothinit = off
COORDINATES cartesian2
VARIABLES u
INITIAL VALUES u = sin(pi*x)*sin(pi*y)
EQUATIONS u: div(grad(u)) = dt(u)
BOUNDARIES
    REGION 'square'
        START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
TIME 0 TO 0.1
PLOTS
    FOR TIME = 0.1
        CONTOUR(u)
        SURFACE(u)
        SUMMARY('Heat decay')
            REPORT(INTEGRAL(u)) AS 'integral'
END
)";

const char* eigen_script = R"(TITLE 'Membrane'
SELECT modes = 2  order = 2  errlim = 1e-3
COORDINATES cartesian2
VARIABLES u
EQUATIONS u: div(grad(u)) + lambda*u = 0
BOUNDARIES
    REGION 'square'
        START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    CONTOUR(u)
END
)";

// The window with one script run to its end in a problem page.
struct shown_run {
    qvtest::scratch dir;
    qvtest::window w;
    PageJob* job = nullptr;
    explicit shown_run(const char* script) {
        dir.write("heat.pde", script);
        job = w.stack()->GUIcreatejob(dir.path("heat.pde"), RUNJOB, nullptr, false);
        if (!qvtest::wait_for([&] { return job->problempage->thread()->state() == RUN_IDLE; }, 10))
            ADD_FAILURE() << "the page did not start";
        w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
        const bool done = qvtest::wait_for(
            [&] {
                return job->problempage->thread()->state() == RUN_IDLE &&
                       dir.read("heat.log").find("--DONE--") != std::string::npos;
            },
            90);
        if (!done) ADD_FAILURE() << "the run did not end\n" << dir.read("heat.log");
        QTest::qWait(600);  // the panes and the status column catch up
    }
    PDEPage* page() const { return job->problempage; }
    PDEPanel* panel() const { return job->problempage->plotpanel; }
    SidePanel* side() const { return job->problempage->sidepanel; }
};

// Right-clicks the widget's centre on the display, as a user does, and
// chooses the menu entry; whether it was there and enabled.
bool choose_from_menu(QWidget* target, const QString& entry) {
    bool chosen = false;
    QTimer::singleShot(200, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions())
            if (a->text() == entry && a->isEnabled()) {
                menu->setActiveAction(a);
                chosen = true;
            }
        QTest::keyClick(menu, chosen ? Qt::Key_Return : Qt::Key_Escape);
    });
    QWidget* top = target->window();
    QTest::mouseClick(top->windowHandle(), Qt::RightButton, Qt::NoModifier,
                      target->mapTo(top, target->rect().center()));
    return chosen;
}

// Clicks the print dialog's Print button once the dialog is shown and active.
void answer_print_dialog(bool* clicked) {
    QTimer::singleShot(100, [clicked] {
        auto* d = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (!d || !d->windowHandle() || !d->windowHandle()->isExposed()) {
            answer_print_dialog(clicked);
            return;
        }
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text().remove('&') == "Print") {
                QTest::mouseClick(b, Qt::LeftButton);
                *clicked = true;
                return;
            }
        answer_print_dialog(clicked);
    });
}

// A word of a printed page: its box in points from the page's top left.
struct word {
    double x0, y0, x1, y1;
    std::string text;
};

// The words of the first page of a PDF (pdftotext -bbox) and the page's size in points.
std::vector<word> pdf_words(const std::string& pdf, const std::string& html, double& width, double& height) {
    std::vector<word> out;
    const std::string command = "pdftotext -f 1 -l 1 -bbox '" + pdf + "' '" + html + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return out;
    std::ifstream in(html);
    std::stringstream s;
    s << in.rdbuf();
    const QString text = QString::fromStdString(s.str());
    QRegularExpression page("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\"");
    if (auto m = page.match(text); m.hasMatch()) width = m.captured(1).toDouble(), height = m.captured(2).toDouble();
    QRegularExpression w("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    for (auto it = w.globalMatch(text); it.hasNext();) {
        auto m = it.next();
        out.push_back({m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                       m.captured(4).toDouble(), m.captured(5).toStdString()});
    }
    return out;
}

// The bounding box of the pixels that are not white.
QRect ink_box(const QImage& im) {
    int x0 = im.width(), y0 = im.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x)
            if (qGray(im.pixel(x, y)) < 200) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// Which cells of a 16 x 12 grid over the image's ink box hold ink (two pixels or more).
std::vector<bool> ink_cells(const QImage& im) {
    const QRect box = ink_box(im);
    std::vector<int> count(16 * 12, 0);
    std::vector<bool> cells(16 * 12, false);
    if (box.isEmpty()) return cells;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (qGray(im.pixel(x, y)) < 200) {
                const int cx = std::min(15, 16 * (x - box.left()) / box.width());
                const int cy = std::min(11, 12 * (y - box.top()) / box.height());
                ++count[std::size_t(16 * cy + cx)];
            }
    for (std::size_t k = 0; k < cells.size(); ++k) cells[k] = count[k] >= 2;
    return cells;
}

// WCAG contrast of two colours.
double contrast(QRgb a, QRgb b) {
    auto lum = [](QRgb c) {
        auto ch = [](int v) {
            double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch(qRed(c)) + 0.7152 * ch(qGreen(c)) + 0.0722 * ch(qBlue(c));
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// Print from the pane's menu to the PDF file the dialog names: every text
// is of a printer's size (500 / divisor points: 11 and 12 for the plots'
// divisors 45 and 40) and the page shows the screen's picture.
TEST(ShownRun, APrintedPaneHasTextsOfAPrintersSizeInTheScreensLayout) {
    QV_NEED_WINDOW();
    shown_run run(heat_script);
    PlotPane* pane = run.panel()->pane(1);
    ASSERT_TRUE(pane && pane->isVisible());
    bool printed = false;
    answer_print_dialog(&printed);
    ASSERT_TRUE(choose_from_menu(pane->window(), "Print"));
    ASSERT_TRUE(qvtest::wait_for([&] { return printed; }, 20));
    std::string pdf;
    ASSERT_TRUE(qvtest::wait_for(
        [&] {
            for (const auto& e : std::filesystem::directory_iterator(run.dir.dir()))
                if (e.path().extension() == ".pdf") pdf = e.path().string();
            return !pdf.empty();
        },
        20));
    QTest::qWait(300);
    double page_w = 0, page_h = 0;
    const std::vector<word> words = pdf_words(pdf, run.dir.path("page.html"), page_w, page_h);
    ASSERT_GE(words.size(), 10u) << "pdftotext found no texts on the printed page";
    EXPECT_GT(page_w, page_h);  // a landscape page
    std::vector<double> heights;
    for (const word& wd : words) {
        const double h = wd.y1 - wd.y0;
        heights.push_back(h);
        EXPECT_GT(h, 5.0) << wd.text;
        EXPECT_LT(h, 24.0) << wd.text;
    }
    std::sort(heights.begin(), heights.end());
    const double median = heights[heights.size() / 2];
    // A word's box is the font's full height, ascent and descent: about 1.4 times its size.
    EXPECT_GT(median, 11.0 * 1.1);
    EXPECT_LT(median, 12.0 * 1.6);

    // The page as the screen's picture: the ink of the printed page, rendered, against the pane's.
    const std::string png = run.dir.path("page");
    ASSERT_EQ(std::system(("pdftoppm -f 1 -l 1 -r 72 -png -singlefile '" + pdf + "' '" + png + "' 2>/dev/null").c_str()),
              0);
    const QImage printed_image(QString::fromStdString(png + ".png"));
    ASSERT_FALSE(printed_image.isNull());
    const QImage screen = pane->window()->grab().toImage();
    if (const char* keep = std::getenv("QV_KEEP_PICTURES")) {
        printed_image.save(QString(keep) + "/printed.png");
        screen.save(QString(keep) + "/screen.png");
        std::system(("cp '" + run.dir.path("page.html") + "' '" + keep + "/page.html'").c_str());
    }
    const QRect pb = ink_box(printed_image), sb = ink_box(screen);
    ASSERT_FALSE(pb.isEmpty());
    ASSERT_FALSE(sb.isEmpty());
    EXPECT_NEAR(double(pb.width()) / pb.height(), double(sb.width()) / sb.height(),
                0.1 * double(sb.width()) / sb.height());
    const std::vector<bool> a = ink_cells(printed_image), b = ink_cells(screen);
    long same = 0;
    for (std::size_t k = 0; k < a.size(); ++k) same += a[k] == b[k];
    EXPECT_GE(same, long(0.85 * double(a.size()))) << same << " of " << a.size() << " cells agree";
}

// The value of a report line takes the room beside its whole label: the
// label's pixels are the label's own text, not a shortened "RMS E...".
TEST(ShownRun, StatusLabelsKeepTheirWordsBesideSevenDigitValues) {
    QV_NEED_WINDOW();
    shown_run run(heat_script);
    SidePanel* side = run.side();
    const QImage shot = side->grab().toImage();
    const panel_layout& L = side->layout();
    QFont font = SidePanel::statusfont();
    font.setPixelSize(L.line_height);
    const QFontMetrics metrics(font);
    int checked = 0;
    const auto lines = side->report_lines().lines();
    for (std::size_t n = 1; n <= lines.size(); ++n) {
        const QString label = QString::fromStdString(lines[n - 1].label);
        if (lines[n - 1].value.size() < 12) continue;  // the seven-digit values: "5.666804e-05"
        SCOPED_TRACE(label.toStdString());
        const QRect r(L.border, side->linetop(int(n)), L.inner_width, L.line_height);
        // The label as the panel's font draws it, alone on white.
        QImage reference(r.size(), QImage::Format_RGB32);
        reference.fill(Qt::white);
        {
            QPainter p(&reference);
            p.setFont(font);
            p.setPen(Qt::black);
            p.drawText(QRect(QPoint(0, 0), r.size()), Qt::AlignLeft | Qt::AlignVCenter, label);
        }
        const int label_width = metrics.horizontalAdvance(label);
        ASSERT_LT(label_width, r.width() / 2);
        int differing = 0;
        for (int x = 0; x < label_width; ++x) {
            int dark_shot = 0, dark_reference = 0;
            for (int y = 0; y < r.height(); ++y) {
                dark_shot += qGray(shot.pixel(r.left() + x, r.top() + y)) < 128;
                dark_reference += qGray(reference.pixel(x, y)) < 128;
            }
            differing += std::abs(dark_shot - dark_reference) > 1;
        }
        EXPECT_LE(differing, label_width / 10) << "the label is not drawn whole";
        // The value's ink lies right of the label and reaches the right end.
        int first_value = -1, last_value = -1;
        for (int x = label_width + 1; x < r.width(); ++x)
            for (int y = 0; y < r.height(); ++y)
                if (qGray(shot.pixel(r.left() + x, r.top() + y)) < 128) {
                    if (first_value < 0) first_value = x;
                    last_value = x;
                }
        EXPECT_GT(first_value, label_width);
        EXPECT_GT(last_value, r.width() - 4);
        ++checked;
    }
    EXPECT_GE(checked, 2);
}

// The panes of the lowest row show their bottom borders: nothing covers them
// and they lie inside the window's page area.
TEST(ShownRun, TheLowestRowOfPanesShowsItsBorders) {
    QV_NEED_WINDOW();
    shown_run run(heat_script);
    const QImage shot = run.w.main->grab().toImage();
    QWidget* top = run.w.main;
    int shown = 0;
    for (int k = 1; k <= run.panel()->count(); ++k) {
        PlotPane* p = run.panel()->pane(k);
        if (!p || !p->isVisible()) continue;
        SCOPED_TRACE(p->title().toStdString());
        ++shown;
        const QRect g(p->mapTo(top, QPoint(0, 0)), p->size());
        QWidget* area = run.page()->parentWidget();
        const QRect inside(area->mapTo(top, area->contentsRect().topLeft()), area->contentsRect().size());
        EXPECT_TRUE(inside.contains(g)) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height() << " in "
                                        << inside.x() << "," << inside.y() << " " << inside.width() << "x"
                                        << inside.height() << "; panel " << run.panel()->height() << " page "
                                        << run.page()->height();
        // The frame's bottom line is drawn: a row of pixels near the foot darker than the page.
        int darkest = 255;
        for (int y = g.bottom() - 2; y <= g.bottom(); ++y) {
            int row = 0;
            for (int x = g.left() + 10; x < g.right() - 10; ++x) row += qGray(shot.pixel(x, y));
            darkest = std::min(darkest, row / std::max(1, g.width() - 20));
        }
        EXPECT_LT(darkest, qGray(shot.pixel(g.center().x(), g.bottom() + 3 < shot.height() ? g.bottom() + 3 : g.bottom())) - 10);
    }
    EXPECT_GE(shown, 2);
}

// A click on the error plot opens its legend; the target line's text reads
// on the legend's beige (contrast 4.5 or more).
TEST(ShownRun, TheErrlimTargetLineReadsOnTheLegend) {
    QV_NEED_WINDOW();
    shown_run run(heat_script);
    StatusPlot* plot = run.side()->plot_widget(PLOT_ERRORS);
    ASSERT_TRUE(plot && plot->isVisible());
    QWidget* top = plot->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, plot->mapTo(top, plot->rect().center()));
    StatusHelp* legend = plot->legend();
    ASSERT_TRUE(qvtest::wait_for([&] { return legend->isVisible(); }, 5));
    QLabel* target = nullptr;
    for (QLabel* l : legend->findChildren<QLabel*>())
        if (l->text() == "--- Errlim target" && l->isVisible()) target = l;
    ASSERT_NE(target, nullptr);
    const QImage im = target->grab().toImage();
    const QRgb background = im.pixel(im.width() - 1, im.height() / 2);
    double best = 1;
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x) best = std::max(best, contrast(im.pixel(x, y), background));
    EXPECT_GE(best, 4.5);
}

// "Rotate" from the surface pane's menu: the rotate window stands below the
// status column, which ends above it; the column takes its full height back
// when the window closes.
TEST(ShownRun, TheRotateWindowStandsBelowTheStatusPlots) {
    QV_NEED_WINDOW();
    shown_run run(heat_script);
    PlotPane* surface = nullptr;
    for (int k = 1; k <= run.panel()->count(); ++k)
        if (PlotPane* p = run.panel()->pane(k); p && p->isVisible() && p->turnable.load()) surface = p;
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(choose_from_menu(surface->window(), "Rotate"));
    RotateWindow* r = run.panel()->rotatewindow(false);
    ASSERT_TRUE(r && qvtest::wait_for([&] { return r->isVisible(); }, 5));
    QTest::qWait(300);
    PDEPage* page = run.page();
    const QRect rotate(r->mapTo(page, QPoint(0, 0)), r->size());
    const QRect side(run.side()->mapTo(page, QPoint(0, 0)), run.side()->size());
    EXPECT_FALSE(rotate.intersects(side));
    StatusPlot* timestep = run.side()->plot_widget(PLOT_TIMESTEP);
    ASSERT_TRUE(timestep->isVisible());
    const QRect t(timestep->mapTo(page, QPoint(0, 0)), timestep->size());
    // What the column shows of the plot lies above the window: no trace runs behind its title.
    EXPECT_FALSE(t.intersected(side).intersects(rotate));
    // The window is opaque: its title row shows the window's own colour, not what lies behind.
    const QImage shot = page->grab(rotate).toImage();
    const QImage own = r->grab().toImage();
    long differ = 0;
    for (int y = 0; y < std::min(shot.height(), own.height()); ++y)
        for (int x = 0; x < std::min(shot.width(), own.width()); ++x) differ += shot.pixel(x, y) != own.pixel(x, y);
    EXPECT_LT(differ, long(shot.width()) * shot.height() / 50);
    r->cancelbutton();
    EXPECT_FALSE(r->isVisible());
    EXPECT_EQ(run.side()->height(), page->height() - page->sidewidth);
}

// An eigen run's first pane lists the eigenvalues and is captioned so.
TEST(ShownRun, TheEigenvalueListIsCaptionedEigenvalues) {
    QV_NEED_WINDOW();
    shown_run run(eigen_script);
    PlotPane* list = run.panel()->pane(1);
    ASSERT_TRUE(list && list->isVisible());
    EXPECT_EQ(list->title(), "Eigenvalues:");
}

namespace {

// "Export", "Maximize" and "Restore" from the pane's menu: the picture is
// written where the graphic export and file dialogs say (the format the
// first dialog offers, PNG, at its 1024 x 768), then shown enlarged over
// the panel, then back in its place in the grid.
TEST(ShownRun, ThePaneMenuExportsEnlargesAndRestoresThePicture) {
    QV_NEED_WINDOW();
    shown_run run(heat_script);
    PlotPane* pane = run.panel()->pane(1);
    ASSERT_TRUE(pane && pane->isVisible());
    const std::string picture = run.dir.path("picture");
    int answered = 0;
    QTimer answer;  // goes with the test, whatever it ends with
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* d = QApplication::activeModalWidget();
        if (d && d->isVisible() && answered == 0 && d->windowTitle() == "Graphic Export") {
            QTest::keyClick(d, Qt::Key_Return);
            ++answered;
        } else if (auto* files = qobject_cast<QFileDialog*>(d); files && answered == 1) {
            if (auto* name = files->findChild<QLineEdit*>("fileNameEdit")) {
                name->setText(QString::fromStdString(picture));
                QTest::keyClick(name, Qt::Key_Return);
                ++answered;
            }
        }
    });
    answer.start();
    ASSERT_TRUE(choose_from_menu(pane->window(), "Export"));
    ASSERT_TRUE(qvtest::wait_for([&] { return answered == 2; }, 20));
    QImage png;
    ASSERT_TRUE(qvtest::wait_for([&] { return png.load(QString::fromStdString(picture + ".png")); }, 20));
    EXPECT_EQ(png.size(), QSize(1024, 768));
    EXPECT_GT(qvtest::coloured_pixels(png), 1000);

    ASSERT_TRUE(choose_from_menu(pane->window(), "Maximize"));
    ASSERT_TRUE(qvtest::wait_for([&] { return run.panel()->shown() == 1; }, 5));
    QWidget* big = run.panel()->panewindow(9999);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(big->isVisible());
    EXPECT_FALSE(pane->isVisible());
    ASSERT_TRUE(choose_from_menu(big, "Restore"));
    ASSERT_TRUE(qvtest::wait_for([&] { return run.panel()->shown() == -1; }, 5));
    EXPECT_TRUE(pane->isVisible());
}

}  // namespace
