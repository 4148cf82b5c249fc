// The plot pane and its window: cached replay, menu, print and export.

// The runtime's headers come before Qt's, whose "slots" keyword is a macro.
#include "base/runtime/mutex.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "drawing/playlist.h"
#include "program/tasklist.h"
#include "gui/panes/exdialog.h"
#include "gui/panes/pdepanel.h"
#include "gui/replay/qplaylist.h"
#include "gui/rotate/rotatewin.h"
#include "gui/window/handover.h"
#include "plots/plotrec.h"
#include "status/dialog.h"

#include "gui/panes/plotpane.h"
#include "gui/jobs/pagestack.h"
#include "gui/window/mainwindow.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>


#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace {

// How often a window looks whether its picture changed (a published swap,
// a new page, a new size); the replay itself runs only when it did.
constexpr int stale_check_ms = 40;
// How long the solver thread's aspect waits for a pane not yet placed.
constexpr int aspect_sleeps = 10;

// The page size of the last print, offered by the next one.
std::optional<QPageSize>& last_page_size() {
    static std::optional<QPageSize> size;
    return size;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

QRect pane_window_rect(const QRect& c, int number) {
    int x = c.left(), y = c.top() + 2;
    int w = c.width(), h = c.height() - 2;
    if (number > 0) {
        if (3 * w > 4 * h) w = 4 * h / 3;
        if (3 * w < 4 * h) h = 3 * w / 4;
    }
    return QRect(x, y, std::max(0, w), std::max(0, h));
}

std::string pane_export_name(const std::string& base, int plot, int eigenmode, int drawn, const std::string& ext) {
    char text[64];
    if (eigenmode >= 1)
        std::snprintf(text, sizeof text, "%02d_%02d", plot, eigenmode);
    else if (drawn >= 1)
        std::snprintf(text, sizeof text, "%02d_%03d", plot, drawn);
    else
        std::snprintf(text, sizeof text, "%02d", plot);
    return base + text + ext;
}

std::string with_export_extension(const std::string& answer, const std::string& ext) {
    if (ext.empty() || answer.rfind(ext) != std::string::npos) return answer;
    return answer + ext;
}

// ---- the window ----

QPlotWindow::QPlotWindow(PlotPane* pane, bool own_page, int n) : QWidget(pane), number(n), pane_(pane) {
    setAttribute(Qt::WA_OpaquePaintEvent);  // the cached picture covers the window: no erase first
    setAutoFillBackground(false);
    PDEPanel::register_tasks();  // the tasks that drawings shown here post
    if (own_page) set_page(std::make_shared<pagelist>());
    if (n == 9999) available = 0;
    auto* check = new QTimer(this);
    connect(check, &QTimer::timeout, this, [this] {
        if (isVisible() && stale()) GUIrepaint();
    });
    check->start(stale_check_ms);
}

// Drawings stop reaching the window before any of it goes.
QPlotWindow::~QPlotWindow() { unlink(); }

bool QPlotWindow::stale() const {
    std::shared_ptr<pagelist> p = page();
    if (p.get() != shown_page_ || visible != shown_visible_ || size() != shown_size_) return true;
    return p && p->changes() != shown_changes_;
}

void QPlotWindow::place(const QRect& r) {
    setGeometry(r);
    screen_w_.store(r.width());
    screen_h_.store(r.height());
}

double QPlotWindow::aspect(int mode) {
    int w = screen_w_.load(), h = screen_h_.load();
    int sleeps = 0;
    // The GUI thread places the pane meanwhile; it must not wait for itself.
    while ((w == 0 || h == 0) && !is_gui_thread() && sleeps < aspect_sleeps) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ++sleeps;
        w = screen_w_.load(), h = screen_h_.load();
    }
    if (sleeps > 0) {
        std::printf("GIVEUP %d\n", sleeps);
        std::fflush(stdout);
    }
    if (w == 0 || h == 0) return mode == 1 ? 1.0 : mode == 2 ? 0.48 : 1.33333;  // as a drawing without a window
    if (mode == 1) return (w * double(grid_box[2] - grid_box[0])) / (h * double(grid_box[3] - grid_box[1]));
    if (mode == 2) return (w * double(label_box[2] - label_box[0])) / (h * double(label_box[3] - label_box[1]));
    return double(w) / h;
}

namespace {

// A repaint asked by another thread goes to the GUI thread as an event.
constexpr QEvent::Type repaint_event = QEvent::Type(QEvent::User + 211);

}  // namespace

void QPlotWindow::repaint() { handed_event::post(this, new handed_event(repaint_event)); }

void QPlotWindow::customEvent(QEvent* e) {
    handed_event::received();
    if (e->type() == repaint_event) GUIrepaint();
    else QWidget::customEvent(e);
}

void QPlotWindow::GUIrepaint() {
    QV_TRACE("plotwin::repaint");
    std::shared_ptr<pagelist> p = page();
    const QSize sz = size();
    shown_page_ = p.get();
    shown_changes_ = p ? p->changes() : 0;
    shown_visible_ = visible;
    shown_size_ = sz;
    if (sz.isEmpty()) {
        cache_ = QPixmap();
        return;
    }
    QPixmap pixmap(sz);
    ++replays_;
    qplaylist q(version);
    q.width_scale = std::uint8_t(line_width);
    try {
        q.screen(p.get(), pixmap, visible, grid_box, label_box);
    } catch (const rt_exception& x) {
        // A picture that cannot be replayed stays as far as it got; the log says why.
        if (FILE* log = current_context()->log_stream) std::fprintf(log, "Replay: %s\n", x.message.c_str());
    }
    cache_ = pixmap;
    update();
}

void QPlotWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (cache_.isNull()) {
        painter.fillRect(rect(), Qt::white);
        return;
    }
    painter.drawPixmap(0, 0, cache_);
    // A window that grew since the last replay shows white until its next one.
    if (cache_.width() < width()) painter.fillRect(cache_.width(), 0, width() - cache_.width(), height(), Qt::white);
    if (cache_.height() < height())
        painter.fillRect(0, cache_.height(), cache_.width(), height() - cache_.height(), Qt::white);
}

void QPlotWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The replay at the new size comes from the change check, once the layout has settled.
}

void QPlotWindow::contextMenuEvent(QContextMenuEvent* e) {
    QContextMenuEvent forwarded(e->reason(), pane_->mapFromGlobal(e->globalPos()), e->globalPos(), e->modifiers());
    QApplication::sendEvent(pane_, &forwarded);
    e->accept();
}

void QPlotWindow::mouseDoubleClickEvent(QMouseEvent* e) {
    QMouseEvent forwarded(e->type(), pane_->mapFromGlobal(e->globalPosition()), e->globalPosition(), e->button(),
                          e->buttons(), e->modifiers());
    QApplication::sendEvent(pane_, &forwarded);
    e->accept();
}

std::string QPlotWindow::exportplot(const char* name, int format, int width, int pen) {
    if (is_gui_thread()) return GUIexportplot(name, format, width, pen);
    std::string result;
    Semaphore done(1);
    task_list().push(TASK_EXPORTPLOT, this, std::uintptr_t(format), reinterpret_cast<std::uintptr_t>(name),
                     std::uintptr_t((width << 8) + (pen & 255)), reinterpret_cast<std::uintptr_t>(&result), &done);
    done.acquire();
    return result;
}

std::string QPlotWindow::GUIexportplot(const char* name, int format, int width, int pen) {
    QV_TRACE("PlotWindow::exportplot");
    std::shared_ptr<pagelist> p = page();
    if (!p) return "Export Failed! (the pane shows no picture)";
    const int height = (3 * width) >> 2;
    if (format == 4) return "";  // EMF: nothing is written on this platform
    if (format == 5) {
        std::string base = name ? name : "";
        if (ends_with(base, ".eps")) base.resize(base.size() - 4);  // the writer adds it
        playlist ps(color_mode);
        if (pen != 0) ps.width_scale = std::uint8_t(pen);
        try {
            ps.exporteps(base.c_str(), width, height, p->list(0), p->list(1), p->list(2));
        } catch (const rt_exception& x) {
            std::string why = "Export Failed! (" + x.message + ")";
            Dialog::errormsg("Error", why.c_str());
            return why;
        }
        return "";
    }
    qplaylist q(color_mode);
    if (pen != 0) q.width_scale = std::uint8_t(pen);
    std::string why = q.export_bitmap(name, format, width, height, p->list(0), p->list(1), p->list(2));
    if (!why.empty()) Dialog::errormsg("Error", why.c_str());
    return why;
}

// ---- the pane ----

PlotPane::PlotPane(const QString& title, PDEPanel* panel, QWidget* parent, int n, bool enable)
    : QGroupBox(title, parent), number(n), panel_(panel) {
    hide();
    plot.store(n);
    name = "Pane" + std::to_string(n);
    QFont f = QApplication::font();
    f.setBold(true);
    f.setItalic(false);
    setFont(f);
    window_ = new QPlotWindow(this, n != 9999 && enable, n);
    // The window's own font is the application's: the bold title only.
    window_->setFont(QApplication::font());
}

PlotPane::~PlotPane() {
    delete window_;  // the window first: it drops its share of the page
    window_ = nullptr;
}

void PlotPane::resizeEvent(QResizeEvent* e) {
    QGroupBox::resizeEvent(e);
    window_->place(pane_window_rect(contentsRect(), window_->number));
}

void PlotPane::mouseDoubleClickEvent(QMouseEvent* e) {
    e->accept();
    if (e->button() != Qt::LeftButton) return;
    // A double click on a pane other than the one turned closes the rotate window.
    if (RotateWindow* w = panel_->rotatewindow(false); w && w->bound() && w->source() != this && w->pane() != this)
        w->cancelbutton();
    if (panel_->shown() >= 0)
        panel_->callimplode(number);
    else
        panel_->callexplode(number);
}

void PlotPane::contextMenuEvent(QContextMenuEvent* e) {
    e->accept();
    plotmenu(e->globalPos());
}

bool PlotPane::rotate(Mutex* lock) {
    QV_TRACE("plotpane::rotate");
    PlotPane* source = this;
    if (window_->number == 9999)
        if (PlotPane* shown = panel_->pane(number)) source = shown;
    turnable_picture* picture = source->turnable.load();
    RotateWindow* w = panel_->rotatewindow();
    if (!picture || !w) return false;
    // The window stands in for the mesh frame: the mesh pane is turned enlarged, where it stays in sight.
    PlotPane* redrawn = this;
    if (window_->number == 0 && panel_->shown() < 0) {
        panel_->explode(0);
        if (PlotPane* enlarged = panel_->pane(9999); enlarged && panel_->shown() == 0) redrawn = enlarged;
    }
    w->bind(redrawn, source, picture, lock, panel_->meshframe());
    return true;
}

void PlotPane::plotmenu(const QPoint& global) {
    QV_TRACE("plotpane::plotmenu");
    const bool problem = panel_->problempage();
    Mutex* lock = problem ? panel_->plotlock() : nullptr;
    // The enlarged pane holds the lock under the name of the pane it shows.
    const char* holder = name.c_str();
    if (window_->number == 9999)
        if (PlotPane* shown = panel_->pane(number)) holder = shown->name.c_str();
    bool release = false;
    if (lock) {
        if (lock->tryLock(holder)) {
            release = true;
        } else {
            const char* now = lock->holder_name();
            if (!now || std::string(now) != holder) return;  // the solver or another pane draws: no menu
        }
    }
    QMenu menu(this);
    // A view page's pane steps through the frames too: the window's View commands, as the View menu sets them.
    if (!problem && mainwindow && pagestack) {
        pagestack->buildviewmenu();
        const MainWindow* w = mainwindow;
        menu.addActions({w->nextact, w->backact, w->restartact, w->endact});
        menu.addSeparator();
        menu.addActions({w->movieact, w->exmovieact, w->framedelayact, w->stopmovieact});
        menu.addSeparator();
    }
    QAction* maximize = menu.addAction("Maximize");
    QAction* restore = menu.addAction("Restore");
    QAction* print = menu.addAction("Print");
    QAction* exporting = menu.addAction("Export");
    QAction* rotating = problem ? menu.addAction("Rotate") : nullptr;
    const bool enlarged = panel_->shown() >= 0;
    maximize->setEnabled(!enlarged);
    restore->setEnabled(enlarged);
    // The rotate window keeps the lock while it is open: it turns a picture while the menu holds the lock.
    const PlotPane* source = window_->number == 9999 && panel_->pane(number) ? panel_->pane(number) : this;
    if (rotating) rotating->setEnabled(release && source->turnable.load() != nullptr);
    QAction* chosen = menu.exec(global);
    try {
        if (chosen == maximize)
            panel_->callexplode(number);
        else if (chosen == restore)
            panel_->callimplode(number);
        else if (chosen == print)
            printout();
        else if (chosen == exporting)
            gexport();
        else if (chosen && chosen == rotating && rotate(lock))
            release = false;
    } catch (...) {
        if (release) lock->unlock();
        throw;
    }
    if (release) lock->unlock();
}

void PlotPane::printout() {
    QV_TRACE("plotpane::printout");
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    if (last_page_size()) printer.setPageSize(*last_page_size());
    // Without a printer device the dialog prints to this PDF file, beside the script.
    const std::string pdf = panel_->scriptfolder() +
                            pane_export_name(panel_->scriptbase(), plot.load(), eigenmode.load(), drawn.load(), ".pdf");
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
    QPainter painter;
    if (!painter.begin(&printer)) return;
    qplaylist q(version);
    const plotrec* rec = record.load();
    q.width_scale = std::uint8_t(rec ? (rec->pen_width & 0xFF) : 0);
    QRect v = painter.viewport();
    int w = v.width(), h = v.height();
    if (3 * w > 4 * h) w = 4 * h / 3;
    if (3 * w < 4 * h) h = 3 * w / 4;
    const int x1 = v.left(), y1 = v.top(), x2 = x1 + w - 1, y2 = y1 + h - 1;
    try {
        q.replay_page(window_->page().get(), painter, x1, y1, x2, y2, window_->visible, window_->grid_box,
                      window_->label_box, true);
    } catch (const rt_exception& x) {
        if (FILE* log = current_context()->log_stream) std::fprintf(log, "Print: %s\n", x.message.c_str());
    }
    last_page_size() = printer.pageLayout().pageSize();
    painter.end();
}

void PlotPane::gexport() {
    QV_TRACE("plotpane::gexport");
    {
        ExDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted) return;
    }
    const export_settings& s = graphic_export();
    const std::string start = panel_->scriptfolder() + pane_export_name(panel_->scriptbase(), plot.load(),
                                                                          eigenmode.load(), drawn.load(), s.extension);
    QFileDialog files(this, "Select Graphic Export File", QString(), QString::fromStdString("*" + s.extension));
    files.setAcceptMode(QFileDialog::AcceptSave);
    files.setFileMode(QFileDialog::AnyFile);
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setOption(QFileDialog::DontConfirmOverwrite);  // asked below, in the program's words
    const QFileInfo startinfo(QString::fromStdString(start));
    if (!panel_->scriptfolder().empty()) files.setDirectory(startinfo.absolutePath());
    files.selectFile(startinfo.fileName());
    if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty()) return;
    const std::string answer = files.selectedFiles().first().toStdString();
    if (answer.empty()) return;
    const std::string file = with_export_extension(answer, s.extension);
    if (QFileInfo::exists(QString::fromStdString(file))) {
        if (QMessageBox::warning(this, "Warning", "Selected File Exists.  Overwrite?", QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Ok) != QMessageBox::Ok)
            return;
    }
    window_->exportplot(file.c_str(), s.format_code, s.width, s.pen);
}
