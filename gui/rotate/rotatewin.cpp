// The rotate window (gui/rotate/rotatewin.h).
#include "gui/rotate/rotatewin.h"

#pragma push_macro("slots")
#undef slots
#include "base/runtime/mutex.h"
#include "base/runtime/rtcontext.h"
#include "drawing/palette.h"
#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"
#include "gui/replay/qplaylist.h"
#pragma pop_macro("slots")

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionGroupBox>

// Turns a pane's 3-D picture by two angles, set with sliders or by dragging in a preview that
// draws an orientation figure. The sliders hold the angles: a drag writes to them, and every
// change of theirs redraws the preview, while the picture itself turns at once only in live mode,
// otherwise on "Redraw" or when a drag ends. bind() must come first, since it ties the window to a
// pane, a picture and the caller's plot lock. That lock is kept until the window closes, whether
// by its button, by a new bind(), by the watch timer or by destruction.
bool RotateWindow::live_default = false;

namespace {

constexpr double degree = M_PI / 180;
// Degrees of turn per pixel of a drag in the preview.
constexpr double drag_degrees = 0.75;
// How often an open window looks whether the run still lends its lock.
constexpr int watch_ms = 100;

// An angle in degrees from radians, truncated toward zero.
int whole_degrees(double radians) { return int(std::trunc(radians / degree)); }

}  // namespace

// ---- the preview ----

RotatePreview::RotatePreview(RotateWindow* owner) : QWidget(owner), owner_(owner) {
    setObjectName("Rotatewin");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setCursor(Qt::OpenHandCursor);
}

// Draws the orientation figure afresh into list 1 of the preview's own page and replays it into
// the cache, so the user's picture is not touched. It needs the GUI thread, because the screen
// replay raises an error on any other.
void RotatePreview::refresh() {
    QV_TRACE("RotateWindow::preview");
    const QSize sz = size();
    // Without a size there is nothing to replay into; the null cache makes paintEvent draw
    // nothing.
    if (sz.isEmpty()) {
        cache_ = QPixmap();
        return;
    }
    drawlist* list = figure_.page->list(1);
    if (list->load_blocks() > 0) list->erase_load();
    figure_.setlist(1);
    figure_.unclip();
    figure_.draw_orientation(3.0, owner_->polar() * degree, owner_->azimuth() * degree);
    // The replay reads display chains only, so the figure just drawn has to be swapped in before
    // screen() runs.
    list->swap();
    QPixmap pixmap(sz);
    // The preview can be resized while no pane is bound; it then uses the program's colour mode.
    const PDEPanel* panel = owner_->pane_ ? owner_->pane_->panel() : nullptr;
    qplaylist q(panel ? panel->version() : color_mode);
    const float whole[4] = {0, 0, 1, 1};
    // Visible 2 selects list 1, and its box is the whole pixmap. The label box is passed but not
    // used, as bit 4 is clear.
    q.screen(figure_.page, pixmap, 2, whole, whole);
    cache_ = pixmap;
    update();
}

void RotatePreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!cache_.isNull()) painter.drawPixmap(0, 0, cache_);
}

void RotatePreview::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    refresh();
}

void RotatePreview::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    dragging_ = true;
    press_ = e->position().toPoint();
    // Moves are measured from the angles at the press, not from the last move, so rounding does
    // not add up during a drag.
    press_polar_ = owner_->polar();
    press_azimuth_ = owner_->azimuth();
    setCursor(Qt::ClosedHandCursor);
}

void RotatePreview::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_) return QWidget::mouseMoveEvent(e);
    const QPoint d = e->position().toPoint() - press_;
    // Dragging right turns the scene with the hand (the eye goes the other way round); down lowers the eye.
    int azimuth = press_azimuth_ - int(std::lround(d.x() * drag_degrees));
    while (azimuth > 180) azimuth -= 360;
    while (azimuth < -180) azimuth += 360;
    // With a press at azimuth -170, a drag of 40 pixels right gives -170 - 30 = -200, wrapped to
    // 160. The polar angle is not wrapped; its slider holds it within 0 to 180.
    owner_->setangles(press_polar_ - int(std::lround(d.y() * drag_degrees)), azimuth);
}

void RotatePreview::mouseReleaseEvent(QMouseEvent* e) {
    if (!dragging_ || e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
    // Takes in the release position while dragging_ is still set; once it is cleared, the move
    // would be ignored.
    mouseMoveEvent(e);
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
    // A drag ends with the picture turned, live redraw or not.
    if (!owner_->live_) owner_->applyview();
}

// ---- the window ----

RotateWindow::RotateWindow(const QString& title, QWidget* page, int margin)
    : QGroupBox(title, page), margin_(margin), live_(live_default) {
    setObjectName("RotateWindow");
    // Opaque: what it stands over (the status plots, the mesh frame) does not show through its title.
    setAutoFillBackground(true);
    preview_ = new RotatePreview(this);
    azimuth_label_ = new QLabel("Azi", this);
    azimuth_label_->setObjectName("azylabel");
    azimuth_slider_ = new QSlider(Qt::Horizontal, this);
    azimuth_slider_->setObjectName("azyslider");
    azimuth_slider_->setRange(-180, 180);
    polar_label_ = new QLabel("Pol", this);
    polar_label_->setObjectName("polarlabel");
    polar_slider_ = new QSlider(Qt::Horizontal, this);
    polar_slider_->setObjectName("polarslider");
    polar_slider_->setRange(0, 180);
    redraw_button_ = new QPushButton("Redraw", this);
    redraw_button_->setObjectName("rotatebutton");
    close_button_ = new QPushButton("Close", this);
    close_button_->setObjectName("rotatecancel");
    live_button_ = new QPushButton(live_ ? "Static Redraw" : "Live Redraw", this);
    live_button_->setObjectName("rotatebutton");
    // Connected only after the preview exists and the ranges are set, since newview() uses the
    // preview at once.
    connect(azimuth_slider_, &QSlider::valueChanged, this, &RotateWindow::newview);
    connect(polar_slider_, &QSlider::valueChanged, this, &RotateWindow::newview);
    connect(redraw_button_, &QPushButton::clicked, this, &RotateWindow::redrawbutton);
    connect(close_button_, &QPushButton::clicked, this, &RotateWindow::cancelbutton);
    connect(live_button_, &QPushButton::clicked, this, &RotateWindow::livebutton);
    // Closes the window by itself when its pane, source or panel is gone, or when the panel's plot
    // lock is no longer the one bound.
    connect(&watch_, &QTimer::timeout, this, [this] {
        const PDEPanel* panel = pane_ ? pane_->panel() : nullptr;
        if (bound_ && (!pane_ || !source_ || !panel || panel->plotlock() != lock_)) cancelbutton();
    });
    hide();
}

RotateWindow::~RotateWindow() {
    // cancelbutton() clears bound_, so a window closed earlier does not unlock a second time.
    if (bound_ && lock_) lock_->unlock();
}

int RotateWindow::polar() const { return polar_slider_->value(); }
int RotateWindow::azimuth() const { return azimuth_slider_->value(); }

// Each setValue may call newview(); busy_ keeps those calls from turning the picture, and the
// final newview(0) turns it once in live mode. The old flag is restored rather than cleared, so a
// caller that had set it stays in effect.
void RotateWindow::setangles(int polar, int azimuth) {
    const bool was = busy_;
    busy_ = true;  // one redraw for both
    polar_slider_->setValue(polar);
    azimuth_slider_->setValue(azimuth);
    busy_ = was;
    newview(0);
}

// The picture must not be null, as its view is read here. The lock may be null, and a null source
// means the pane itself.
void RotateWindow::bind(PlotPane* pane, PlotPane* source, turnable_picture* picture, Mutex* lock,
                        QWidget* replaces) {
    QV_TRACE("plotpane::rotate");
    // Closing the earlier binding releases its lock and shows the widget it had replaced, before
    // those members are overwritten.
    if (bound_) cancelbutton();
    pane_ = pane;
    source_ = source ? source : pane;
    picture_ = picture;
    lock_ = lock;
    replaces_ = replaces;
    if (replaces) {
        // As wide as the frame it replaces, as tall as its rows need, its foot where the frame's is.
        const QRect g = replaces->geometry();
        const int h = height_for(g.width());
        // A frame with top 300 and height 200 ends at 500; a window 350 high then starts at 150.
        // If it is taller than the room above the foot, it starts at 0 and reaches lower.
        setGeometry(g.left(), std::max(0, g.bottom() + 1 - h), g.width(), h);
        replaces->hide();
    }
    // The picture's view in whole degrees, the azimuth brought into [-180, 180].
    const viewspec v = picture->current_view();
    // An azimuth of 248 degrees becomes -112. One full turn at most is added or taken off.
    double a = v.azimuth;
    if (a > M_PI) a -= 2 * M_PI;
    if (a < -M_PI) a += 2 * M_PI;
    pane->polar = whole_degrees(v.polar);
    pane->azimuth = whole_degrees(a);
    bound_ = true;
    busy_ = true;
    polar_slider_->setValue(pane->polar);
    azimuth_slider_->setValue(pane->azimuth);
    show();
    raise();
    // Needed even after the setValue calls, because a slider already at its value sends no signal.
    preview_->refresh();
    busy_ = false;
    watch_.start(watch_ms);
    applyview();
}

// Stores the slider angles in the pane, then turns the picture from its current view. The angles
// go in as degrees here, whereas draw_orientation gets radians.
void RotateWindow::applyview() {
    QV_TRACE("plotpane::applyview");
    if (!bound_ || !picture_ || !pane_) return;
    pane_->polar = polar();
    pane_->azimuth = azimuth();
    viewspec v = picture_->current_view();
    v.setangles(3.0, pane_->polar, pane_->azimuth);
    picture_->turn(v);
    // The turned picture at once, in the pane and in the one it shows.
    if (QPlotWindow* w = pane_->window()) w->GUIrepaint();
    // For an enlarged pane the source is a different pane and needs its own repaint; when both are
    // the same, one replay is enough.
    if (source_ && source_ != pane_)
        if (QPlotWindow* w = source_->window()) w->GUIrepaint();
}

void RotateWindow::newview(int) {
    preview_->refresh();
    if (live_ && !busy_) applyview();
}

void RotateWindow::redrawbutton() { applyview(); }

void RotateWindow::cancelbutton() {
    QV_TRACE("RotateWindow::cancelbutton");
    const bool was = bound_;
    bound_ = false;
    watch_.stop();
    hide();
    if (replaces_) replaces_->show();
    picture_ = nullptr;
    pane_ = nullptr;
    source_ = nullptr;
    // The lock goes last, when the window no longer refers to the picture or its panes.
    if (was && lock_) lock_->unlock();
    lock_ = nullptr;
}

// The button names the mode a click switches to. The change holds for this window only, and does
// not itself turn the picture.
void RotateWindow::livebutton() {
    live_ = !live_;
    live_button_->setText(live_ ? "Static Redraw" : "Live Redraw");
}

// Takes the size as an argument, so that height_for() can ask about a size the window does not
// have yet.
QRect RotateWindow::inner(const QSize& size) const {
    QStyleOptionGroupBox opt;
    initStyleOption(&opt);
    opt.rect = QRect(QPoint(0, 0), size);
    const QRect r = style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxContents, this);
    return r.adjusted(margin_, margin_, -margin_, -margin_);
}

int RotateWindow::height_for(int width) const {
    // The probe height drops out: only the frame's top and its distance from the foot enter the
    // result. With d = 300 and a margin of 4, the rows take 300 + 12 + 85 = 397 pixels.
    const QSize probe(width, 1000);
    const QRect r = inner(probe);
    const int d = r.right() - r.left(), m = margin_;
    // The last row ends d + 3m + 85 below the contents' top.
    return r.top() + d + 3 * m + 85 + (probe.height() - r.bottom());
}

// The rows follow from the width alone, and height_for() repeats their sum, so a changed row or
// gap must be changed there too.
void RotateWindow::resizeEvent(QResizeEvent* e) {
    QGroupBox::resizeEvent(e);
    const QRect r = inner(size());
    const int x1 = r.left(), y1 = r.top(), x2 = r.right(), d = x2 - x1, m = margin_;
    const int row = 21;
    preview_->setGeometry(x1, y1, d - 4, d - 4);
    const int Y1 = y1 + m + d + 1;
    azimuth_label_->setGeometry(x1, Y1, row, row);
    azimuth_slider_->setGeometry(x1 + row, Y1, d - 20, row);
    const int Y2 = Y1 + row;
    polar_label_->setGeometry(x1, Y2, row, row);
    polar_slider_->setGeometry(x1 + row, Y2, d - 21, row);
    const int Y3 = Y2 + m + row, b = (d - 29) / 2;
    // The two buttons share the row with 10 pixels at each side and 9 between: d = 229 gives 100
    // each.
    redraw_button_->setGeometry(x1 + 10, Y3, b, row);
    close_button_->setGeometry(x2 - b - 10, Y3, b, row);
    live_button_->setGeometry(x1 + 10, Y3 + m + row, d - 19, row);
    for (QWidget* w : {static_cast<QWidget*>(preview_), static_cast<QWidget*>(azimuth_label_),
                       static_cast<QWidget*>(azimuth_slider_), static_cast<QWidget*>(polar_label_),
                       static_cast<QWidget*>(polar_slider_), static_cast<QWidget*>(redraw_button_),
                       static_cast<QWidget*>(close_button_), static_cast<QWidget*>(live_button_)})
        w->show();
    updateGeometry();
}
