// The rotate window: the panel of a problem page that turns the 3-D view of
// one pane's picture.
//
// While it is open it stands in the page's lower left corner in place of the
// mesh frame, titled "Rotate".  It shows a preview of the chosen view (the
// orientation figure: a box with its axes) and two sliders, the azimuth
// ("Azi", -180 to 180 degrees) and the polar angle ("Pol", 0 to 180); a drag
// with the mouse in the preview moves both.  "Redraw" draws the pane's
// picture through the chosen view, "Live Redraw" makes every move of a
// slider do so ("Static Redraw" turns that off again), "Close" closes it.
// The picture is drawn again from what its last drawing kept (a
// turnable_picture), never from the mesh, which the solver may be changing.
// The pane's menu opens the window holding the run's plot lock, so that the
// solver does not draw meanwhile; the window keeps it until it closes, and
// closes by itself when the run withdraws the lock (a new run, the run's
// end).  GUI thread only; the preview is painted from a cached pixmap.
#pragma once

// Qt's "slots" keyword is a macro, which the runtime's headers use as a name.
#pragma push_macro("slots")
#undef slots
#include "drawing/drawing.h"
#include "plots/pictures/turnview.h"
#pragma pop_macro("slots")

#include <QGroupBox>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QTimer>

class Mutex;
class PlotPane;
class QLabel;
class QPushButton;
class QSlider;
class RotateWindow;

// The preview area ("Rotatewin"): shows the window's orientation figure and
// turns it with a drag.
class RotatePreview : public QWidget {
    Q_OBJECT
public:
    explicit RotatePreview(RotateWindow* owner);
    // The cached figure, drawn afresh for the window's angles at this size.
    void refresh();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    RotateWindow* owner_;
    QPixmap cache_;
    drawing figure_;             // draws the orientation figure into its grid list
    QPoint press_;               // where a drag started
    int press_polar_ = 0, press_azimuth_ = 0;
    bool dragging_ = false;
};

class RotateWindow : public QGroupBox {
    Q_OBJECT
public:
    // A hidden window titled `title` inside the page, with the group box margin given.
    RotateWindow(const QString& title, QWidget* page, int margin);
    ~RotateWindow() override;

    // Opens the window on `pane` (for the enlarged pane: the pane itself,
    // with `source` the pane it shows) to turn `picture` in place of
    // `replaces` (hidden while open; may be null).  `lock` is the run's plot
    // lock held by the caller (may be null); the window owns it from now and
    // gives it back when it closes.  The sliders take the picture's angles,
    // which the pane keeps too, and the picture is drawn through them.
    void bind(PlotPane* pane, PlotPane* source, turnable_picture* picture, Mutex* lock, QWidget* replaces);
    // Whether the window is open on a pane.
    bool bound() const { return bound_; }
    // The pane redrawn, and the pane whose picture is turned (null when closed).
    PlotPane* pane() const { return pane_; }
    PlotPane* source() const { return source_; }
    // The sliders' angles in degrees.
    int polar() const;
    int azimuth() const;
    // Sets both sliders (clamped to their ranges), as a user's move does.
    void setangles(int polar, int azimuth);
    // Applies the sliders' angles to the pane and draws its picture through them.
    void applyview();

    // Whether a new window redraws live (the program's default, off).
    static bool live_default;

public slots:
    // A slider moved: the preview follows; with live redraw on, the picture too.
    void newview(int value);
    // Draws the picture through the sliders' view.
    void redrawbutton();
    // Closes the window: hidden, the replaced frame shown again, the plot lock given back.
    void cancelbutton();
    // Switches between static and live redraw.
    void livebutton();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class RotatePreview;
    // The rectangle the children are laid out in at a size: the group box's contents less the margin.
    QRect inner(const QSize& size) const;
    // The height that shows every row at a width.
    int height_for(int width) const;

    RotatePreview* preview_;
    QLabel* azimuth_label_;
    QSlider* azimuth_slider_;
    QLabel* polar_label_;
    QSlider* polar_slider_;
    QPushButton* redraw_button_;
    QPushButton* close_button_;
    QPushButton* live_button_;
    int margin_;
    bool bound_ = false;
    bool live_ = false;
    bool busy_ = false;                       // the sliders are being set from the picture's view
    QPointer<PlotPane> pane_, source_;
    turnable_picture* picture_ = nullptr;
    Mutex* lock_ = nullptr;
    QPointer<QWidget> replaces_;
    QTimer watch_;                            // closes the window when the run withdraws its lock
};
