// The status plots' drawing, legend toggling and the four kinds.
#include "gui/status/statusplot.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>

#include <cstdlib>

#include "gui/status/statushelp.h"

// Draws a run's record as coloured line traces in a group box and opens a legend box beside it on
// a click. refresh() marks the plot stale when the record is dirty and schedules a repaint;
// paintEvent() then has render() redraw the cached pixmap, and otherwise just blits it.
// resizeEvent() sets the drawing limits that render() scales into. The subclasses only preset
// their record and its legend texts.
std::array<QColor, 5> StatusPlot::trace_colours() {
    return {QColor(0x66, 0x66, 0x66), QColor(0xee, 0x00, 0x00), QColor(0xff, 0xa5, 0x00),
            QColor(0x3c, 0xb3, 0x71), QColor(0xba, 0x55, 0xd3)};
}

// A dark blue, apart from the traces' hues, that reads on the legend's beige
// (contrast above 5:1) as well as on the plot.
QColor StatusPlot::target_colour() { return QColor(0x1c, 0x64, 0x9c); }

// The legend box is handed a reference into record_, which is a member and so already constructed
// here.
StatusPlot::StatusPlot(QWidget* panel, QWidget* host, const QString& title, bool shown)
    : QGroupBox(title, panel), record_(shown), base_title_(title) {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    legend_ = new StatusHelp(record_.legend(), trace_colours(), target_colour(), host ? host : panel);
    if (shown) show();
}

// If the host was destroyed first, it deleted the box with its other children; the QPointer then
// reads null and the delete does nothing.
StatusPlot::~StatusPlot() {
    // The legend reads this plot's record: it goes with the plot.
    delete legend_.data();
}

void StatusPlot::refresh() {
    if (legend_) legend_->refresh();
    std::string stored = record_.title();
    QString want = stored.empty() ? base_title_ : QString::fromStdString(stored);
    // Setting the title only when it differs spares the group box needless work on each refresh.
    if (want != title()) setTitle(want);
    if (record_.dirty()) {
        stale_ = true;
        update();
    }
}

void StatusPlot::render() {
    stale_ = false;
    const qreal dpr = devicePixelRatioF();
    // The pixmap is sized in device pixels but painted in logical ones: a 150 by 100 plot at ratio
    // 2 gets 300 by 200 pixels.
    cache_ = QPixmap(size() * dpr);
    cache_.setDevicePixelRatio(dpr);
    cache_.fill(Qt::transparent);
    const status_plot_record::picture pic = record_.take();
    const plot_scale scale(pic, left_, top_, right_, bottom_);
    // With nothing to scale, the cache stays transparent and only the group box shows.
    if (!scale.drawable()) return;
    QPainter p(&cache_);
    QFont f = font();
    f.setPixelSize(8);
    p.setFont(f);
    const int l = left_, r = right_;
    if (pic.target_shown) {
        p.setPen(QPen(target_colour(), 1));
        const int y = scale.py(pic.target);
        p.drawLine(l, y, r, y);
    }
    const auto colours = trace_colours();
    for (std::size_t k = 0; k < pic.traces.size(); ++k) {
        const auto& t = pic.traces[k];
        // A single point makes no segment. The loop below indexes y by the length of x, so y must
        // be at least as long.
        if (t.x.size() < 2) continue;
        p.setPen(QPen(colours[k], 1));
        QPoint last(scale.px(t.x[0]), scale.py(t.y[0]));
        for (std::size_t i = 1; i < t.x.size(); ++i) {
            QPoint next(scale.px(t.x[i]), scale.py(t.y[i]));
            p.drawLine(last, next);
            last = next;
        }
    }
    p.setPen(QPen(Qt::black, 1));
    // In a short plot the exponents would run into each other: a label closer
    // than a text line to the last one drawn is left out.
    const int spacing = QFontMetrics(f).height();
    // Starts far from any real y, so the first label passes the test. With a spacing of 10 and
    // labels at 90, 84 and 78, the one at 84 is skipped and 78 is drawn, being 12 from 90.
    int last = 1 << 30;
    for (const auto& [e, y] : scale.labels()) {
        if (std::abs(last - y) < spacing) continue;
        p.drawText(l, y + 4, QString::number(e));
        last = y;
    }
}

void StatusPlot::paintEvent(QPaintEvent* e) {
    QGroupBox::paintEvent(e);
    // The size test uses the same product as render(), so it also catches a changed pixel ratio,
    // as after a move to another screen.
    if (stale_ || record_.dirty() || cache_.size() != size() * devicePixelRatioF()) render();
    QPainter p(this);
    // Keeps the traces off the frame and the title.
    p.setClipRect(contentsRect());
    p.drawPixmap(0, 0, cache_);
}

// A contents rectangle at (3, 18) of 194 by 79 gives left 8, top 25, right 192 and bottom 94.
void StatusPlot::resizeEvent(QResizeEvent* e) {
    QGroupBox::resizeEvent(e);
    const QRect c = contentsRect();
    left_ = c.left() + 5;
    top_ = c.top() + 7;
    right_ = left_ + c.width() - 10;
    bottom_ = top_ + c.height() - 10;
    stale_ = true;
}

void StatusPlot::mousePressEvent(QMouseEvent*) {
    if (!legend_) return;
    if (legend_->isVisible()) {
        legend_->hide();
        return;
    }
    if (record_.traces() == 0) return;
    legend_->refresh();
    QWidget* parent = legend_->parentWidget();
    QPoint at(width(), height() / 2);
    // The host need not be an ancestor of the plot, so the point goes through their common window,
    // which both must share. For a plot 200 wide and 100 high at (10, 300) and a host at (200,
    // 40), (200, 50) becomes (210, 350), then (10, 310).
    if (parent && parent != this) at = mapTo(window(), at), at = parent->mapFrom(window(), at);
    legend_->move(at);
    legend_->raise();
    legend_->show();
}

NodeStatus::NodeStatus(QWidget* panel, QWidget* host, const QString& title, bool shown)
    : StatusPlot(panel, host, title, shown) {
    // The base constructor has already built the legend box, so these texts can reach it only
    // through a later refresh().
    record().legend().set_text(0, "--- Mesh Nodes");
    record().legend().set_text(1, "--- Mesh Cells");
    record().legend().post(record().traces(), record().target_shown());
}

ConvStatus::ConvStatus(QWidget* panel, QWidget* host, const QString& title, bool shown)
    : StatusPlot(panel, host, title, shown) {
    record().legend().set_text(0, "--- Conjugate Gradient Convergence error");
    record().legend().set_text(1, "--- PDE Residual Error");
}

ErrorStatus::ErrorStatus(QWidget* panel, QWidget* host, const QString& title, bool shown)
    : StatusPlot(panel, host, title, shown) {
    record().setup(nullptr, 0, 0, 0, true);
    record().legend().set_text(0, "--- Maximum spatial error");
    record().legend().set_text(1, "--- RMS spatial error");
    record().legend().set_text(2, "--- Maximum time error");
    record().legend().set_text(3, "--- RMS time error");
    record().legend().set_text(4, "--- RMS Front or Resolve error");
}

TimeStatus::TimeStatus(QWidget* panel, QWidget* host, const QString& title, bool shown)
    : StatusPlot(panel, host, title, shown) {
    record().legend().set_text(0, "--- Timestep");
    record().legend().post(record().traces(), record().target_shown());
}
