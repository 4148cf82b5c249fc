// The status panel: its records, layout, refresh and paint.
// The runtime's exception comes before Qt, whose "slots" keyword it uses as a name.
#include "base/runtime/rtexception.h"
#include "gui/status/sidepanel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

#include "program/tasklist.h"
#include "gui/status/fontweight.h"
#include "gui/status/progressbox.h"
#include "gui/status/statusplot.h"

namespace {

// The panels alive now: a layout task for a panel closed meanwhile does nothing.
std::mutex live_m;
// Only the addresses are compared, so looking up a destroyed panel never reads its memory. Every
// access holds live_m.
std::set<const SidePanel*> live;

// False also while no application object exists, so an early relayout() is queued rather than run
// at once.
bool on_gui_thread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Registers the layout task once per program.
void install_layout_task() {
    static std::once_flag once;
    std::call_once(once, [] {
        task_list().set_handler(TASK_SIDEPANEL, [](TaskEntry& e) {
            auto* panel = static_cast<SidePanel*>(e.object);
            {
                std::lock_guard<std::mutex> lock(live_m);
                if (!live.count(panel)) return;
            }
            // Runs after live_m is released. Panels are widgets, destroyed on the GUI thread where
            // this task runs, so the panel cannot vanish between the check and the call.
            panel->GUIresize();
        });
    });
}

// One 16 x 16 lightning bolt: yellow with a dark outline and a grey shadow.
void paint_bolt(QPainter& p, int x0) {
    const QPointF bolt[] = {{9.5, 0.5}, {14.5, 0.5}, {10.5, 5.5}, {13.5, 5.5}, {4.5, 15.0},
                            {7.0, 8.5}, {4.0, 8.5}};
    auto at = [&](double dx, double dy) {
        QPolygonF poly;
        for (const QPointF& q : bolt) poly << QPointF(q.x() + x0 + dx, q.y() + dy);
        return poly;
    };
    // The shadow is drawn first, in two greys at shrinking offsets, so that the yellow bolt
    // painted last covers all but its edge.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xc6, 0xc6, 0xc6));
    p.drawPolygon(at(1.5, 0.8));
    p.setBrush(QColor(0x84, 0x84, 0x84));
    p.drawPolygon(at(0.8, 0.4));
    p.setBrush(QColor(0xff, 0xff, 0x00));
    p.setPen(QPen(QColor(0x39, 0x39, 0x39), 1));
    p.drawPolygon(at(0, 0));
    p.setPen(QPen(QColor(0xbd, 0xbd, 0x00), 1));
    p.drawLine(QPointF(x0 + 10.5, 1.8), QPointF(x0 + 5.6, 8.0));
}

}  // namespace

// Both fonts are copies of the shared status font, so GUIresize() can size them for this panel
// alone. The panel is the Qt parent of the children made here, which are deleted with it. The
// progress box and the thread row start hidden until refresh() has something to show in them.
SidePanel::SidePanel(QWidget* page, QWidget* host, const QString& heading, const char* name)
    : QFrame(page), page_(page), heading_(heading), report_font_(statusfont()), heading_font_(statusfont()) {
    setObjectName(name ? name : "SidePanel");
    install_layout_task();
    {
        std::lock_guard<std::mutex> lock(live_m);
        live.insert(this);
    }
    progress_ = new Progress(this);
    progress_->hide();
    stars_ = new QLabel(this);
    stars_->setObjectName("threadstars");
    stars_->hide();
    plots_[PLOT_NODES] = new NodeStatus(this, host, "Nodes/Cells", true);
    plots_[PLOT_CONVERGENCE] = new ConvStatus(this, host, "log Convergence", true);
    plots_[PLOT_ERRORS] = new ErrorStatus(this, host, "log Error", true);
    plots_[PLOT_TIMESTEP] = new TimeStatus(this, host, "log Timestep", true);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &SidePanel::timertick);
    timer_->start(200);
}

SidePanel::~SidePanel() {
    std::lock_guard<std::mutex> lock(live_m);
    live.erase(this);
}

// ---- the run host's calls ----

void SidePanel::clear_report() { report_.clear(0); }

int SidePanel::report(const char* label, const char* value) { return report(0, label, value ? value : ""); }

void SidePanel::report_value(int handle, const char* value) { report_.set_value(handle, value); }

void SidePanel::report_line(int handle, const char* label, const char* value) {
    report_.set_line(handle, label, value);
}

void SidePanel::show_threads(int count) { report_.show_threads(count); }

// The phase is started before the record turns active, so whoever sees it active finds the new
// phase in it. Only the change from inactive to active needs a layout; later phases reuse the
// box's place.
void SidePanel::progress_start(const char* label, int steps, bool percent) {
    progress_record& r = progress_state();
    r.start(label, steps, percent);
    if (!r.active()) {
        r.set_active(true);
        relayout();
    }
}

void SidePanel::progress_step(int n) { progress_state().increment(n); }

// Leaves the record active, so the box keeps its place. The empty title makes ProgBar treat the
// phase as unnamed and show no count until it moves.
void SidePanel::progress_idle() { progress_state().start("", 100, false); }

void SidePanel::start_convergence(int traces, double error_limit) {
    // The record takes these two arguments in the opposite order.
    plot(PLOT_CONVERGENCE).start_convergence(error_limit, traces);
}

bool SidePanel::convergence_last_x(int trace, float& x) { return plot(PLOT_CONVERGENCE).last_x(trace, x); }

void SidePanel::convergence_push(int trace, float x, float y) {
    status_plot_record& r = plot(PLOT_CONVERGENCE);
    r.push_xy(trace, x, y);
    r.sync();
}

void SidePanel::panel_idle(bool idle) {
    if (idle) setidle();
    else setrunning();
}

// ---- the panel's own operations ----

void SidePanel::setrunning() { countdown_.store(2147483647, std::memory_order_relaxed); }

// timertick() counts this down: 2 to 1 with a repaint, 1 to 0 with a repaint, then nothing. The
// value set by setrunning() takes the same path, but at five ticks a second it lasts over 13
// years.
void SidePanel::setidle() { countdown_.store(2, std::memory_order_relaxed); }

int SidePanel::report(int n, const char* label, const char* value) {
    int line = report_.report(n, label, value);
    // Only an append can outgrow the space laid out; rewriting an existing line leaves the number
    // of lines as it was.
    if (n == 0 && report_.reserve()) relayout();
    return line;
}

int SidePanel::reportint(int n, const char* label, int v) {
    char text[24];
    std::snprintf(text, sizeof text, "%d", v);
    return report(n, label, text);
}

int SidePanel::reportdouble(int n, const char* label, double v) {
    // The record formats the number itself, so this does not pass through report() and has to
    // repeat its check for a needed layout.
    int line = report_.report_double(n, label, v);
    if (n == 0 && report_.reserve()) relayout();
    return line;
}

int SidePanel::reportintpair(int n, const char* label, int a, int b) {
    char text[48];
    std::snprintf(text, sizeof text, "%d,%d", a, b);
    return report(n, label, text);
}

void SidePanel::clearreport(int n) { report_.clear(n); }

void SidePanel::setplotwindow(int n) {
    for (status_plot_slot s : {PLOT_CONVERGENCE, PLOT_NODES, PLOT_ERRORS, PLOT_TIMESTEP}) plot(s).set_window(n);
}

void SidePanel::relayout() {
    if (on_gui_thread()) {
        GUIresize();
        // The exchange lets only the first of several threads push a task; the others find the
        // flag already set and rely on that task.
        return;
    }
    // One queued layout serves every request made before it runs.
    if (!layout_posted_.exchange(true)) task_list().push(TASK_SIDEPANEL, this);
}

// The record is a member of the progress box, so it exists once the constructor has made the box
// and lives as long as the panel. Writers go through this reference and leave the widget itself
// alone.
progress_record& SidePanel::progress_state() { return progress_->record(); }

status_plot_record& SidePanel::plot(status_plot_slot slot) { return plots_[std::size_t(slot)]->record(); }

// ---- GUI thread ----

void SidePanel::GUIresize() {
    // Cleared before the records are read. A request arriving during the layout then queues
    // another task; cleared at the end, that request would be lost and its change perhaps missed.
    layout_posted_.store(false);
    std::array<bool, 4> shown{};
    for (std::size_t k = 0; k < 4; ++k) shown[k] = plots_[k]->record().shown();
    const bool active = progress_state().active();
    // Kept for layout_outdated(), which compares it with the record to see whether this layout
    // still fits.
    laid_out_lines_ = report_.reserved();
    layout_ = lay_out_panel(width(), height(), laid_out_lines_, active, shown);
    report_font_.setPixelSize(layout_.line_height);
    heading_font_.setPixelSize(layout_.heading);
    const int b = layout_.border, w = layout_.inner_width;
    stars_->setGeometry(b, layout_.threads.y, w, 16);
    if (active) {
        // The box is placed here but not shown: Progress::redisplay() shows it when it takes the
        // first frame of a new phase.
        progress_->setGeometry(b, layout_.progress.y, w, layout_.progress.height);
        progress_->setFont(report_font_);
    } else {
        progress_->hide();
    }
    for (std::size_t k = 0; k < 4; ++k) {
        StatusPlot* p = plots_[k];
        if (!layout_.plots[k].shown) {
            p->hide();
            continue;
        }
        p->setGeometry(b, layout_.plots[k].y, w, layout_.plots[k].height);
        p->setFont(report_font_);
        p->show();
    }
    // The cached report was drawn with the former line positions and font sizes, even if the
    // panel's size is unchanged.
    stale_ = true;
    update();
}

bool SidePanel::layout_outdated() const {
    if (laid_out_lines_ != report_.reserved()) return true;
    if (layout_.progress.shown != progress_->record().active()) return true;
    for (std::size_t k = 0; k < 4; ++k)
        if (layout_.plots[k].shown != plots_[k]->record().shown()) return true;
    return false;
}

void SidePanel::refresh() {
    // The layout comes first, so that the children updated below already have their new places.
    if (layout_outdated()) GUIresize();
    if (report_.dirty()) {
        stale_ = true;
        update();
    }
    const int threads = report_.threads();
    // shown_threads_ starts at 0, so the row stays hidden until a count other than 0 is reported.
    if (threads != shown_threads_) {
        // Beyond eight the row keeps the picture it had.
        if (threads >= 1 && threads <= 8) stars_->setPixmap(thread_icons(threads));
        stars_->show();
        shown_threads_ = threads;
    }
    progress_record& pr = progress_state();
    if (pr.dirty()) {
        if (pr.active()) {
            progress_->redisplay();
        } else {
            progress_->hide();
            // redisplay() is not called for an inactive record, so the flag is cleared by hand;
            // otherwise this branch would run again on every tick.
            pr.clear_dirty();
        }
    }
    for (StatusPlot* p : plots_)
        if (p->record().shown()) p->refresh();
}

// The records are checked on every tick, idle or not; the countdown only decides whether a repaint
// is forced as well.
void SidePanel::timertick() {
    refresh();
    int n = countdown_.load(std::memory_order_relaxed);
    if (n == 0) return;
    // Another thread may call setrunning() or setidle() after the load above. The exchange then
    // fails and the new value stands, where a plain store would overwrite it.
    countdown_.compare_exchange_strong(n, n - 1, std::memory_order_relaxed);
    update();
}

void SidePanel::setheading(const QString& heading) {
    heading_ = heading;
    stale_ = true;
    update();
}

QFont& SidePanel::statusfont() {
    // Built on first use, since it starts from the application's font. Later changes go to this
    // one object and reach only panels that copy it afterwards.
    static QFont font = [] {
        QFont f = QApplication::font();
        f.setPixelSize(12);
        return f;
    }();
    return font;
}

void SidePanel::setstatusfont(const std::string& family, int size, int weight, bool italic) {
    // The constructor takes the size in points; setPixelSize() below replaces it with pixels.
    // Sizes below 1 become 1, as QFont accepts no pixel size of 0 or less.
    QFont f(QString::fromStdString(family), std::max(size, 1), fontweight::to_qt(weight), italic);
    f.setPixelSize(std::max(size, 1));
    statusfont() = f;
}

void SidePanel::plotfont(std::string& family, int& size, int& weight, int& italic) {
    const QFont& f = statusfont();
    family = f.family().toStdString();
    // A font sized in points reports a pixel size of -1, which is given as 12.
    size = f.pixelSize() < 1 ? 12 : f.pixelSize();
    // Weights come back as the nearest table entry, so a file weight need not survive the round
    // trip: 60 becomes 500 in setstatusfont() and returns as 57.
    weight = fontweight::to_file(f.weight());
    italic = f.italic() ? 1 : 0;
}

QPixmap SidePanel::thread_icons(int k) {
    k = std::clamp(k, 1, 8);
    QPixmap pm(16 * k, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < k; ++i) paint_bolt(p, 16 * i);
    return pm;
}

void SidePanel::render() {
    stale_ = false;
    const qreal dpr = devicePixelRatioF();
    // The cache is in device pixels: a panel of 200 x 600 at a ratio of 1.5 gets 300 x 900.
    // paintEvent() compares against the same product, so both must be changed together.
    cache_ = QPixmap(size() * dpr);
    cache_.setDevicePixelRatio(dpr);
    cache_.fill(Qt::transparent);
    const std::vector<report_record::line> lines = report_.take();
    // A panel without report lines shows nothing, not even its heading.
    if (lines.empty()) return;
    QPainter p(&cache_);
    p.setPen(Qt::black);
    const int left = layout_.border, w = layout_.inner_width, h = layout_.line_height;
    heading_font_.setWeight(QFont::Bold);
    p.setFont(heading_font_);
    // The y passed here is the text's baseline, whereas the report lines below are centred in
    // rectangles.
    p.drawText(left, linetop(0) + layout_.border, heading_);
    p.setFont(report_font_);
    const QFontMetrics metrics(report_font_);
    for (std::size_t n = 1; n <= lines.size(); ++n) {
        // Row 0 is the heading, so lines[n - 1] goes to row n.
        const QRect r(left, linetop(int(n)), w, h);
        const QString value = QString::fromStdString(lines[n - 1].value);
        QString label = QString::fromStdString(lines[n - 1].label);
        // The label keeps its words; the value takes the room left beside it,
        // drawn narrower when it is wider than that room.  Only a panel too
        // narrow even for a value at half its width cuts the label short.
        const int value_width = value.isEmpty() ? 0 : metrics.horizontalAdvance(value);
        // Example with w = 200 and a value 100 wide. A label of 60 leaves 136, and the value is
        // drawn plain. A label of 120 leaves 76, and the value is squeezed to 0.76. A label of 170
        // leaves 26, less than half the value, so the label is cut to at most 146, which leaves
        // the value at least 50.
        int room = w - metrics.horizontalAdvance(label) - (value.isEmpty() ? 0 : 4);
        if (value_width > 0 && 2 * room < value_width) {
            room = std::max(w - value_width / 2 - 4, 0);
            label = metrics.elidedText(label, Qt::ElideRight, room);
            room = w - metrics.horizontalAdvance(label) - 4;
        }
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, label);
        if (value_width <= room) {
            p.drawText(r, Qt::AlignRight | Qt::AlignVCenter, value);
        } else if (room > 0) {
            p.save();
            // The origin moves to the right edge before scaling, so the squeezed value stays flush
            // right. QRect::right() is the last pixel inside, hence the + 1.
            p.translate(r.right() + 1, 0);
            p.scale(double(room) / value_width, 1);
            p.drawText(QRect(-value_width, r.top(), value_width, h), Qt::AlignRight | Qt::AlignVCenter, value);
            p.restore();
        }
    }
}

void SidePanel::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    try {
        // The size test also catches a changed device pixel ratio, as when the window moves to
        // another screen.
        if (stale_ || report_.dirty() || cache_.size() != size() * devicePixelRatioF()) render();
        QPainter p(this);
        // Exceptions must not leave a Qt event handler, so the runtime's own is caught and printed
        // here.
        p.drawPixmap(0, 0, cache_);
    } catch (const rt_exception& x) {
        std::printf("SidePanel Exception: %s\n", x.what());
        std::fflush(stdout);
    }
}

void SidePanel::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    // Laid out directly, not queued, so the children follow the new size before the next paint.
    GUIresize();
}
