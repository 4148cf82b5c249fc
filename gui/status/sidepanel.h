// The status panel down the left side of every problem and view page.
//
// From top to bottom: the page's name as a heading, the report lines (a
// label on the left, a value on the right: "Cycle", "Time", "Nodes",
// "Elapsed Time" ...), a row of icons showing how many worker threads the
// run uses, the progress box, and four status plots (mesh nodes and cells,
// convergence, errors, time step).
//
// The solver or viewer thread of the page writes the records that the panel
// owns (the report lines and thread count, the progress state, the plots'
// points); it never touches a widget.  The operations of the first group
// below match the run host's status calls one to one and may be called from
// any thread.  On the GUI thread a 200 ms timer refreshes the panel: it
// brings the progress box, the thread row, the plots and the legends up to
// date with their records, lays the panel out again when a record asks for
// more room, and repaints the report from a cached picture.  While a run is
// active (setrunning) the panel repaints on every tick; after setidle on two
// more ticks.  The records live as long as the panel: a page ends its
// thread's writes before it destroys the panel (a layout request still
// queued for a destroyed panel is dropped).
#pragma once

#include <QFont>
#include <QFrame>
#include <QPixmap>
#include <QString>
#include <array>
#include <atomic>
#include <string>

#include "status/panellayout.h"
#include "status/progress.h"
#include "status/report.h"
#include "status/plotrecord.h"

class QLabel;
class QTimer;
class Progress;
class StatusPlot;

class SidePanel : public QFrame {
    Q_OBJECT
public:
    // The panel of a page: `heading` is the page's name, `host` the job
    // pages' area that the plots' legend boxes float in (the panel when null).
    SidePanel(QWidget* page, QWidget* host, const QString& heading, const char* name = "SidePanel");
    ~SidePanel() override;

    // ---- the run host's status calls (any thread) ----
    // Removes every report line.
    void clear_report();
    // Appends a report line; returns its handle (> 0).  A report longer than
    // any before makes the panel lay itself out anew.
    int report(const char* label, const char* value);
    // Replaces the value of a line.
    void report_value(int handle, const char* value);
    // Replaces label and value of a line (null as empty).
    void report_line(int handle, const char* label, const char* value);
    // Shows the worker count (1 to 8 icons).
    void show_threads(int count);
    // Starts a progress phase of `steps` items (percent: the steps are a
    // percentage); the box is shown again when it was idle.
    void progress_start(const char* label, int steps, bool percent = false);
    // Advances the progress by n steps (worker threads too).
    void progress_step(int n);
    // The phase has ended: the box shows an empty phase of 100 steps.
    void progress_idle();
    // Starts the convergence plot afresh with the given number of traces,
    // from the error limit (none when 0 or less) to 10.
    void start_convergence(int traces, double error_limit = 0);
    // The last x of a trace of the convergence plot; false when it has no such trace.
    bool convergence_last_x(int trace, float& x);
    // Appends (x, y) to a trace of the convergence plot and trims it to its point window.
    void convergence_push(int trace, float x, float y);
    // The run has ended (true) or started (false): setidle or setrunning.
    void panel_idle(bool idle);

    // ---- the panel's own operations (any thread) ----
    // Repaint on every timer tick (a run is active).
    void setrunning();
    // Repaint on the next two ticks only, then stay quiet.
    void setidle();
    // Writes report line n (0 appends); returns its number, 0 when n is beyond the lines.
    int report(int n, const char* label, const char* value);
    // report with the value "%d" / 7 significant digits / "%d,%d".
    int reportint(int n, const char* label, int v);
    int reportdouble(int n, const char* label, double v);
    int reportintpair(int n, const char* label, int a, int b);
    // Empties report lines n..count (n below 1 counts as 1).
    void clearreport(int n);
    // The number of latest points every status plot keeps.
    void setplotwindow(int n);
    // Lays the panel out: at once on the GUI thread, else by a GUI task.
    void relayout();

    // The records the run writes (any thread).
    report_record& report_lines() { return report_; }
    progress_record& progress_state();
    status_plot_record& plot(status_plot_slot slot);

    // ---- GUI thread ----
    // Lays the children out for the reserved lines, the progress box and the shown plots.
    void GUIresize();
    // Brings the children up to date with their records and repaints what changed.
    void refresh();
    // The y of report line n (0: the heading's row).
    int linetop(int n) const { return layout_.line_top(n); }
    // The layout now in use.
    const panel_layout& layout() const { return layout_; }
    // The page's name shown as the heading.
    void setheading(const QString& heading);
    // The status font's family, pixel size (12 when unset), weight (on the
    // preference file's scale) and italic flag: what the preferences keep.
    static void plotfont(std::string& family, int& size, int& weight, int& italic);
    // Makes the status font the preferences' (family, pixel size, weight on
    // the file's scale, italic) for the panels made from now on.
    static void setstatusfont(const std::string& family, int size, int weight, bool italic);
    // The status font of every panel: family, weight and italic; each
    // panel's layout sets the pixel size of its own copy.
    static QFont& statusfont();

    Progress* progress_box() const { return progress_; }
    StatusPlot* plot_widget(status_plot_slot slot) const { return plots_[std::size_t(slot)]; }
    QLabel* thread_indicator() const { return stars_; }

    // The picture of k thread icons side by side (1 <= k <= 8).
    static QPixmap thread_icons(int k);

public slots:
    // One tick of the repaint timer.
    void timertick();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // Paints the heading and the report lines into the cache.
    void render();
    // Whether the layout in use no longer fits the records.
    bool layout_outdated() const;

    report_record report_;
    QWidget* page_;
    QString heading_;
    QFont report_font_, heading_font_;
    panel_layout layout_;
    Progress* progress_ = nullptr;
    QLabel* stars_ = nullptr;
    std::array<StatusPlot*, 4> plots_{};  // by status_plot_slot
    QTimer* timer_ = nullptr;
    QPixmap cache_;
    bool stale_ = true;
    int shown_threads_ = 0;
    int laid_out_lines_ = -1;
    std::atomic<int> countdown_{0};
    std::atomic<bool> layout_posted_{false};
};
