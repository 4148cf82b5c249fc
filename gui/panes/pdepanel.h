// The plot panel: the picture area of a page.
//
// A PDEPanel holds the page's plot panes (PlotPane): pane 0, the mesh pane,
// in the page's mesh frame when the page has one (problem pages), panes 1
// to n in a grid of the largest 4:3 panes that fits the panel, and the
// enlarged pane ("Blowup", number 9999) that shows any pane's picture over
// the whole panel.  The solver and viewer threads create the panes, choose
// which are shown, set their captions and feed them pictures; every widget
// operation runs on the GUI thread, and each has a form that any thread
// may call, which runs it directly on the GUI thread and otherwise posts
// the matching GUI task (waiting where the caller needs the result or the
// order).  A pane's picture is a page list shared by the drawing that draws
// it, the pane's window and the enlarged pane while it shows it.
#pragma once

// Qt's "slots" keyword is a macro, which the runtime's headers use as a name.
#pragma push_macro("slots")
#undef slots
#include "drawing/plotfile.h"
#pragma pop_macro("slots")

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <QFrame>
#include <QPointer>

class Mutex;
class PlotPane;
class PlotWindow;
class QPlotWindow;
class RotateWindow;
class turnable_picture;
class bfilio;
class plotrec;

// The grid that lays k panes out in a W x H panel whose panes have borders
// of bw x bh pixels: columns, rows and the pane's 4:3 unit s (a pane is
// bw + 4s by bh + 3s).  columns is 0 when no column count gives s > 0.
struct pane_grid {
    int columns = 0, rows = 0, unit = 0;
};
// The grid of the largest unit; ties go to fewer columns.
pane_grid choose_pane_grid(int k, int W, int H, int bw, int bh);
// The enlarged pane's size: the largest 4:3 rectangle in W x H.
QSize enlarged_size(int W, int H);

class PDEPanel : public QFrame {
    Q_OBJECT
public:
    // A panel without panes in `page`; mesh_frame (null on view pages) is
    // where the mesh pane lives, side_width the side panel's width.
    explicit PDEPanel(QWidget* page, QWidget* mesh_frame = nullptr, int side_width = 150);
    ~PDEPanel() override;

    // ---- GUI thread ----
    // Makes n plot panes (keeping the ones there are, emptying their pictures); enable gives each new window a page.
    void GUIcreateplotpanel(int n, bool enable);
    // Lays the visible panes out in the grid and shows them.
    void GUIlayout();
    // Replays pane n's picture now (9999 or the enlarged pane's number: the enlarged pane).
    void redraw(int n);
    // Shows pane n enlarged over the panel (nothing while one is enlarged).
    void explode(int n);
    // Back to the grid when pane n is the one enlarged.
    void implode(int n);
    // Sets the title of plot pane n (1..count).
    void setcaption(int n, const char* text);
    // Empties the shown set of every pane; relayout: show the (empty) layout.
    void clearplotpanel(bool relayout);
    // Shows every pane that has lists, then lays them out.
    void displayall();
    // Shows the listed panes only, then lays them out.
    void displayplotgroup(const std::vector<int>& list);
    // Shows the panes of the shown set and the grid (no pane enlarged).
    void showlayout();
    // The palette mode of the panes' replays (a stored plot file's version; the program's by default).
    void setversion(int version);

    // ---- any thread ----
    // Waits; a version above 0 becomes the panes' palette mode first (setversion).
    void createplotpanel(int n, bool enable, int version = 0);
    void callredraw(int n);                    // waits
    void callexplode(int n);
    void callimplode(int n);
    void callsetcaption(int n, const char* text);
    void callclearplotpanel(bool relayout);
    void calldisplayall();                                  // waits
    void calldisplayplotgroup(const std::vector<int>& list);  // waits
    void callshowlayout();                                  // waits
    // Reads pane n's three lists from an open plot file and publishes them;
    // update: repaint it.  False when the file ended inside the lists.
    bool loadpane(bfilio& file, int n, bool update);  // waits

    // ---- accessors, any thread ----
    // The drawing library's window of pane n (0..count), else null.
    PlotWindow* getplotwindow(int n) const;
    // The widget of pane n (0..count, 9999 the enlarged pane), else null.
    QPlotWindow* panewindow(int n) const;
    // Pane n (0..count, 9999 the enlarged pane), else null.
    PlotPane* pane(int n) const;
    // Plot number, eigenmode and drawing count of pane n (1..count), mirrored to the enlarged pane.
    void setpaneinfo(int n, int plot, int mode, int drawn);
    void setplotcount(int n, int drawn);
    void setplotrec(int n, const plotrec* record);
    // Rotatable flag of pane n (0..count).
    void setrotatable(int n, bool flag);
    // ---- the rotate window ----
    // The picture of pane n (0..count) that the rotate window may turn (null: none); pane n turns exactly then.
    void setturnable(int n, turnable_picture* picture);
    // The page's rotate window, made on first use (create false: null until then); null on view pages.  GUI thread.
    RotateWindow* rotatewindow(bool create = true);
    // The frame the rotate window stands in for while it is open (problem pages; else null).
    QWidget* meshframe() const { return mesh_frame_; }

    // The run's plot lock, which the pane menus try (null: no run, no lock).
    void setplotlock(Mutex* lock) { plotlock_.store(lock); }
    Mutex* plotlock() const { return plotlock_.load(); }
    // The script whose pictures the panes show: folder (with its separator) and base name, for export names.
    void setscript(const std::string& folder, const std::string& base);
    std::string scriptfolder() const;
    std::string scriptbase() const;

    int count() const { return count_.load(); }   // plot panes; -1 before the first creation
    int shown() const { return shown_.load(); }   // the enlarged pane's pane, -1 for the grid
    bool problempage() const { return mesh_frame_ != nullptr; }
    int version() const { return version_; }

    // Registers the panel's GUI task handlers (once; the constructor does it).
    static void register_tasks();

protected:
    // A click on the panel hides the About box.
    void mousePressEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    PlotPane* pane_locked(int n) const;
    template <class F>
    void mirror(int n, F set);

    std::atomic<int> count_{-1};
    std::atomic<int> shown_{-1};
    std::atomic<int> version_;
    QWidget* mesh_frame_;
    int side_width_;
    PlotPane* blowup_ = nullptr;
    // 0 the mesh pane (or null), 1..count the plot panes; the mesh pane is a
    // child of the mesh frame, which may go before the panel.
    std::vector<QPointer<PlotPane>> panes_;
    mutable std::mutex panes_lock_; // the solver thread reads panes_ through the accessors
    std::atomic<Mutex*> plotlock_{nullptr};
    std::string folder_, base_;
    QPointer<RotateWindow> rotatewin_;  // the page's rotate window (a child of the page)
};

// A plot-file sink that loads each plot of a group into the panel's pane of its number.
class PanelSink : public plotfile_sink {
public:
    explicit PanelSink(PDEPanel* panel) : panel_(panel) {}
    pagelist* page_for(const plot_header& plot) override;
    bool load(bfilio& f, const plot_header& plot) override;

private:
    PDEPanel* panel_;
};
