// The status plot record: the points of one live graph of a status panel.
//
// A status panel shows four small graphs: mesh nodes and cells,
// convergence, errors and time step.  Each holds up to five traces of
// (x, y) points, an optional target line and the ranges it is drawn over.
// The solver thread (its mesh generation included) starts a plot, pushes
// points and trims the shown range to the latest points under the record's
// own lock; the GUI thread takes a picture of it when it repaints.  The
// error plot, and the convergence and time-step plots once started, keep
// their y values as natural logarithms, so that they show orders of
// magnitude.  The record also keeps the plot's legend entries.  It knows no
// widget.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "status/legend.h"

// The points, ranges and legend of one status plot.
class status_plot_record {
public:
    // The most traces a plot holds.
    static constexpr int max_traces = 5;
    // The latest points of the longest trace that sync keeps, unless set otherwise.
    static constexpr int default_window = 200;

    // One trace's points.
    struct trace {
        std::vector<float> x, y;
    };
    // What the GUI thread draws.
    struct picture {
        std::vector<trace> traces;  // traces 0..trace count-1
        float xmin = 1e37f, xmax = -1e37f, ymin = 1e37f, ymax = -1e37f;
        bool logarithmic = false;
        bool target_shown = false;
        float target = 0;           // y of the target line (a logarithm in a logarithmic plot)
    };

    // An empty linear plot with the point window 200 and no traces; shown or not.
    explicit status_plot_record(bool shown = true);

    // Sets the logarithmic flag, the title (null keeps it) and the trace
    // count; a limit above 0 fixes that side of the y range (its logarithm
    // in a logarithmic plot), a limit of 0 or less leaves it as it was.
    void setup(const char* title, int traces, float ymin, float ymax, bool logarithmic);
    // Empties every trace and the ranges (a fixed limit stays).
    void clear();
    // Clears, sets the trace count and shows its legend lines.
    void reset(int traces);
    // A fresh logarithmic plot of n traces with free limits.
    void restart(int traces);
    // The convergence plot of a solve: logarithmic from the error limit to
    // 10, n traces, traces 0 and 1 starting at (1, 1).
    void start_convergence(double error_limit, int traces);
    // The error plot of a run: logarithmic from the error limit to 10 with
    // the target line at the error target, n traces each starting at (1, 1);
    // with three traces the third is the front or resolve error.
    void start_errors(double target, double error_limit, int traces);
    // How many of the latest points of the longest trace sync keeps.
    void set_window(int points);
    // Draws a target line at this value (its logarithm in a logarithmic plot).
    void set_target(float value);
    // Stores the title to show.
    void rename(const char* title);

    // Appends (x, y) to trace k (0..4; others are ignored).  A logarithmic
    // plot stores ln y, and -50 for y of 0 or below.
    void push_xy(int k, float x, float y);
    // Trims every trace to the point window of the longest one; a trace
    // that straddles the new left edge keeps a point interpolated onto it.
    void sync();
    // The x of the last point pushed on trace k (0 after a clear); false
    // when k is not one of the plot's traces.
    bool last_x(int k, float& x) const;

    // The picture to draw, clearing the dirty flag.
    picture take();
    // The picture without clearing the dirty flag (tests, the log).
    picture peek() const;
    // Whether the plot changed since the last take.
    bool dirty() const { return dirty_.load(std::memory_order_acquire); }
    // Marks the plot for redrawing (its rectangle changed).
    void touch() { dirty_.store(true, std::memory_order_release); }

    // The trace count.
    int traces() const;
    // The point window.
    int window() const;
    // The title stored by setup and rename (empty until then).
    std::string title() const;
    // Whether the status panel lays the plot out.
    bool shown() const { return shown_.load(std::memory_order_acquire); }
    // Shows or hides the plot at the next layout (only time-dependent runs show the time step).
    void set_shown(bool on) { shown_.store(on, std::memory_order_release); }
    // Whether a target line is drawn.
    bool target_shown() const;

    // The plot's legend entries.
    legend_record& legend() { return legend_; }
    const legend_record& legend() const { return legend_; }

private:
    void clear_locked();
    void push_locked(int k, float x, float y);
    void sync_locked();
    picture picture_locked() const;
    // Shows the legend lines of the trace count and the target line when drawn.
    void post_legends();

    mutable std::mutex m_;
    std::atomic<bool> shown_;
    bool target_shown_ = false;
    bool logarithmic_ = false;
    bool ymin_fixed_ = false, ymax_fixed_ = false;
    std::string title_;
    std::array<trace, max_traces> traces_;
    float target_ = 0;
    float xmin_ = 1e37f, xmax_ = -1e37f, ymin_ = 1e37f, ymax_ = -1e37f;
    std::array<float, max_traces> last_x_{};
    int window_ = default_window;
    int count_ = 0;
    std::atomic<bool> dirty_{false};
    legend_record legend_;
};

// Where a picture's points fall in a plot rectangle, and its y-axis labels.
class plot_scale {
public:
    // The mapping of the picture into the rectangle [left, right] x [top, bottom].
    plot_scale(const status_plot_record::picture& p, int left, int top, int right, int bottom);
    // Whether there is anything to draw (points at more than one x).
    bool drawable() const { return drawable_; }
    // The pixel column of x and the pixel row of y, truncated toward zero.
    int px(float x) const;
    int py(float y) const;
    // The y-axis labels: each decimal exponent e with the pixel row of 10^e
    // from the bottom of the range up to its top.
    std::vector<std::pair<int, int>> labels() const;

private:
    int left_, top_;
    double xmin_, ymin_, ymax_;
    bool logarithmic_;
    double xscale_ = 0, yscale_ = 0;
    bool drawable_ = false;
};
