// The plot pane and its window: one picture of a page's plot panel.
//
// A PlotPane is a titled group box in the panel's grid (or the page's mesh
// frame, or the enlarged "Blowup" pane) that holds a QPlotWindow.  The
// window shows the published display chains of a page list (the three
// lists of one drawing, shared with the drawing that draws them) by
// replaying them into a cached pixmap whenever the picture, the window's
// size or its shown lists change, and copying that pixmap to the screen in
// its paint event; a paint event never replays.  The pane adds the user's
// actions on a picture: a double click enlarges or restores it, and the
// context menu offers "Maximize", "Restore", "Print" (a landscape page,
// PDF through the print dialog), "Export" (the "Graphic Export" dialog)
// and, on problem pages, "Rotate" (the rotate window, gui/rotate, for a
// pane whose picture turns).  On a problem page the menu holds the run's
// plot lock, tried without waiting, so that the solver does not redraw the
// picture while the user acts on it; "Rotate" keeps it until the rotate
// window closes.
#pragma once

// Qt's "slots" keyword is a macro, which the runtime's headers use as a name.
#pragma push_macro("slots")
#undef slots
#include "drawing/plotwindow.h"
#pragma pop_macro("slots")

#include <atomic>
#include <cstdint>
#include <string>

#include <QGroupBox>
#include <QPixmap>
#include <QWidget>

class Mutex;
class PDEPanel;
class PlotPane;
class turnable_picture;
class plotrec;

// The window's rectangle inside a pane's contents rectangle: 2 pixels below
// the title and 2 shorter; plot panes and the enlarged pane (number above 0)
// keep 4:3 from the top left, the mesh pane fills its contents.
QRect pane_window_rect(const QRect& contents, int number);
// The file name a pane's export proposes: base, the plot number as two
// digits, then "_" and the eigenmode (two digits) or the drawing count
// (three), then the extension.
std::string pane_export_name(const std::string& base, int plot, int eigenmode, int drawn, const std::string& ext);
// The export answer with the extension appended unless it already holds it.
std::string with_export_extension(const std::string& answer, const std::string& ext);

// The widget of one picture.
class QPlotWindow : public QWidget, public PlotWindow {
    Q_OBJECT
public:
    // A window of pane `number` inside the pane; own_page gives it an empty
    // page of its own (view pages; a problem page's windows get the
    // drawing's page when it is attached).
    QPlotWindow(PlotPane* pane, bool own_page, int number);
    ~QPlotWindow() override;

    // Width-to-height ratio for the drawing library: mode 1 the grid box,
    // 2 the label box, else the whole window.  Any thread; off the GUI
    // thread it waits a bounded time for a pane not yet placed.
    double aspect(int mode) override;
    // Schedules a fresh replay of the picture (any thread).
    void repaint() override;
    // Replays the picture into the window's pixmap now and shows it (GUI thread).
    void GUIrepaint();
    // Writes the picture to a file: format 0 BMP, 1 PNG, 2 PPM, 3 XPM, 4 EMF
    // (nothing is written), 5 EPS; the height is 3/4 of the width; a pen
    // above 0 scales the lines.  Any thread (task 25 off the GUI thread,
    // waiting).  Returns "" when written, else why not ("Export Failed!").
    std::string exportplot(const char* name, int format, int width, int pen);
    // The same on the GUI thread.
    std::string GUIexportplot(const char* name, int format, int width, int pen);

    // Places the window in its pane and records its screen rectangle.
    void place(const QRect& r);
    // Replays into the cache so far (each one walks the display chains).
    long replays() const { return replays_; }
    // The pane holding the window.
    PlotPane* pane() const { return pane_; }

    const int number;                      // the pane number
    std::uint8_t visible = 0;              // lists shown now (bit 1 list 0, 2 list 1, 4 list 2)
    std::uint8_t available = 7;            // lists the pane may show
    int version = 0;                       // palette mode of the replays
    int line_width = 1;                    // screen line-width scale
    float grid_box[4] = {0.02f, 0.097f, 0.66f, 0.95f};   // where list 1 is replayed (window fractions)
    float label_box[4] = {0.67f, 0.10f, 0.97f, 0.93f};   // where list 2 is replayed

protected:
    // Copies the cached picture to the screen; never replays.
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    // The pane's menu and double click act for the window.
    void contextMenuEvent(QContextMenuEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    // A repaint asked by another thread (repaint()).
    void customEvent(QEvent* e) override;

private:
    // Whether the cache no longer shows the page's picture at this size and with these lists.
    bool stale() const;

    PlotPane* pane_;
    QPixmap cache_;
    const pagelist* shown_page_ = nullptr;  // the page and its change count the cache shows
    std::uint32_t shown_changes_ = 0;
    std::uint8_t shown_visible_ = 0;
    QSize shown_size_;
    long replays_ = 0;
    std::atomic<int> screen_w_{0}, screen_h_{0};  // read by the solver thread's aspect
};

// One cell of the plot panel.
class PlotPane : public QGroupBox {
    Q_OBJECT
public:
    // A hidden pane titled `title` in `parent`, of pane `number`; its window
    // gets a page of its own when enable is set and the pane is not the
    // enlarged one (9999).
    PlotPane(const QString& title, PDEPanel* panel, QWidget* parent, int number, bool enable);
    ~PlotPane() override;

    // The pane's window.
    QPlotWindow* window() const { return window_; }
    // The panel the pane belongs to.
    PDEPanel* panel() const { return panel_; }

    // Prints the picture on a landscape page (the print dialog first; a
    // printer without a device prints to the PDF file the dialog names).
    void printout();
    // Exports the picture through the "Graphic Export" dialog and a file dialog.
    void gexport();
    // Opens the page's rotate window on the pane's picture (for the
    // enlarged pane, the picture of the pane it shows); `lock` is the run's
    // plot lock the caller holds (may be null), which the window then keeps
    // until it closes.  False, and the lock left to the caller, when the
    // picture does not turn.
    bool rotate(Mutex* lock = nullptr);
    // The pane's context menu at a global position.
    void plotmenu(const QPoint& global);

    int number;                            // pane number (0 mesh, 1..n plots, 9999 enlarged)
    std::atomic<int> plot{0};              // plot number (names export files)
    std::atomic<int> eigenmode{0};         // eigenmode number, 0 none
    std::atomic<int> drawn{0};             // drawing count, 0 none
    std::atomic<const plotrec*> record{nullptr};  // the pane's plot record, null for none
    std::atomic<bool> rotatable{false};    // a 3-D view the rotate window could turn
    int version = 0;                       // palette mode
    std::string name;                      // "Pane%d": the pane's holder name of the plot lock
    int polar = 59, azimuth = -112;        // the rotate window's angles
    // ---- the rotate window's picture ----
    std::atomic<turnable_picture*> turnable{nullptr};  // the picture the rotate window turns (null: none)

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    PDEPanel* panel_;
    QPlotWindow* window_ = nullptr;
};
