// The status plot record: start operations, pushes, the trim to the point
// window, and the mapping of a picture into its rectangle.
#include "status/plotrecord.h"

#include <algorithm>
#include <cmath>

namespace {

// Collects trace points under a mutex, trims them to a window and maps a copied picture to pixels.
// The start operations set limits and trace count, empty the traces and, for convergence and
// errors, push first points. Each push converts y if the plot is logarithmic and widens the ranges
// that are not fixed; sync then cuts old points. take copies the result and clears the dirty flag,
// and plot_scale works on that copy without a lock. The _locked methods need m_ already held, and
// since the mutex is not recursive, they must not call the public ones that lock it.
constexpr float empty_min = 1e37f, empty_max = -1e37f;
const double ln10 = std::log(10.0);

// A pixel coordinate as an int, truncated toward zero and kept in range.
int pixel(double v) {
    // Only NaN differs from itself. It has to be caught here, since clamp would pass it on and
    // converting it to int is undefined.
    if (!(v == v)) return 0;
    return int(std::clamp(v, -32768.0, 32767.0));
}

}  // namespace

status_plot_record::status_plot_record(bool shown) : shown_(shown) {}

void status_plot_record::setup(const char* title, int traces, float ymin, float ymax, bool logarithmic) {
    std::lock_guard<std::mutex> lock(m_);
    logarithmic_ = logarithmic;
    if (title) title_ = title;
    count_ = std::clamp(traces, 0, max_traces);
    if (ymin > 0) {
        ymin_fixed_ = true;
        ymin_ = logarithmic ? std::log(ymin) : ymin;
    }
    if (ymax > 0) {
        ymax_fixed_ = true;
        ymax_ = logarithmic ? std::log(ymax) : ymax;
    }
    dirty_.store(true, std::memory_order_release);
}

void status_plot_record::clear_locked() {
    for (auto& t : traces_) {
        t.x.clear();
        t.y.clear();
    }
    // With the last x back at 0, the start operations' last_x_ + 1 puts their first point at x =
    // 1.
    last_x_.fill(0);
    // The empty range is inverted, minimum above maximum, so the first push sets both ends to its
    // own value. Until then plot_scale finds nothing drawable.
    xmin_ = empty_min;
    xmax_ = empty_max;
    if (!ymin_fixed_) ymin_ = empty_min;
    if (!ymax_fixed_) ymax_ = empty_max;
    dirty_.store(true, std::memory_order_release);
}

void status_plot_record::clear() {
    std::lock_guard<std::mutex> lock(m_);
    clear_locked();
}

// Copies the values under m_ and posts them after releasing it, so the record's lock and the
// legend's are not held together here. Callers must have let go of m_ first.
void status_plot_record::post_legends() {
    int n;
    bool target;
    {
        std::lock_guard<std::mutex> lock(m_);
        n = count_;
        target = target_shown_;
    }
    legend_.post(n, target);
}

void status_plot_record::reset(int traces) {
    {
        std::lock_guard<std::mutex> lock(m_);
        clear_locked();
        count_ = std::clamp(traces, 0, max_traces);
    }
    post_legends();
}

void status_plot_record::restart(int traces) {
    setup(nullptr, traces, 0, 0, true);
    clear();
    post_legends();
}

void status_plot_record::start_convergence(double error_limit, int traces) {
    // setup takes the lock itself, so it has to run before the block below. The limits it fixes
    // survive clear_locked: an error limit of 0.001 gives a range from about -6.91 to 2.30, the
    // logarithms of 0.001 and 10.
    setup("log Convergence", traces, float(error_limit), 10, true);
    {
        std::lock_guard<std::mutex> lock(m_);
        clear_locked();
        count_ = std::clamp(traces, 0, max_traces);
        push_locked(0, last_x_[0] + 1, 1);
        push_locked(1, last_x_[1] + 1, 1);
        sync_locked();
    }
    post_legends();
}

void status_plot_record::start_errors(double target, double error_limit, int traces) {
    setup(nullptr, traces, float(error_limit), 10, true);
    {
        std::lock_guard<std::mutex> lock(m_);
        clear_locked();
        target_shown_ = true;
        // The test is made on the float, because a tiny positive double can become 0 there, whose
        // logarithm is minus infinity. The substitute gives about -69.
        target_ = std::log(float(target) > 0 ? float(target) : 1e-30f);
        // Traces 0 and 1 get a first point even when fewer are asked for, and a request for 7
        // stops at the array's 5.
        for (int k = 0; k < std::max(2, std::min(traces, max_traces)); ++k) push_locked(k, last_x_[k] + 1, 1);
        sync_locked();
    }
    // Three traces are the spatial errors and the front or resolve error.
    legend_.set_text(2, traces == 3 ? "--- RMS Front or Resolve error" : "--- Maximum time error");
    post_legends();
}

void status_plot_record::set_window(int points) {
    std::lock_guard<std::mutex> lock(m_);
    // Nothing is trimmed here; the new window takes effect at the next sync, which the dirty flag
    // lets through.
    window_ = std::clamp(points, 0, 65535);
    dirty_.store(true, std::memory_order_release);
}

void status_plot_record::set_target(float value) {
    std::lock_guard<std::mutex> lock(m_);
    target_shown_ = true;
    // The conversion follows the plot's current mode, so setup has to choose that mode before the
    // target is set.
    target_ = logarithmic_ ? std::log(value) : value;
    dirty_.store(true, std::memory_order_release);
}

void status_plot_record::rename(const char* title) {
    std::lock_guard<std::mutex> lock(m_);
    title_ = title ? title : "";
    dirty_.store(true, std::memory_order_release);
}

void status_plot_record::push_locked(int k, float x, float y) {
    if (k < 0 || k >= max_traces) return;
    trace& t = traces_[std::size_t(k)];
    t.x.push_back(x);
    last_x_[std::size_t(k)] = x;
    // Done before the range update, so that ymin_ and ymax_ are in the same units as the stored
    // points. NaN also fails the comparison and becomes -50.
    if (logarithmic_) y = y > 0 ? std::log(y) : -50.0f;
    t.y.push_back(y);
    xmin_ = std::min(xmin_, x);
    xmax_ = std::max(xmax_, x);
    if (!ymin_fixed_) ymin_ = std::min(ymin_, y);
    if (!ymax_fixed_) ymax_ = std::max(ymax_, y);
    dirty_.store(true, std::memory_order_release);
}

void status_plot_record::push_xy(int k, float x, float y) {
    std::lock_guard<std::mutex> lock(m_);
    push_locked(k, x, y);
}

void status_plot_record::sync_locked() {
    // No change since the last take means no new points to trim.
    if (!dirty_.load(std::memory_order_acquire)) return;
    // The longest trace (the first among equals) sets the new left edge.
    int longest = -1;
    std::size_t m = 0;
    for (int k = 0; k < count_; ++k)
        if (longest < 0 || traces_[std::size_t(k)].x.size() > m) {
            longest = k;
            m = traces_[std::size_t(k)].x.size();
        }
    // The subtraction is signed, so a trace shorter than the window gives a negative number
    // instead of wrapping.
    if (longest < 0 || long(m) - long(window_) <= 0) return;
    const std::size_t d = m - std::size_t(window_);
    // The edge is the point just before the window: with 203 points and a window of 200, d is 3
    // and x[2] becomes xmin_, leaving 201 points. The y range is not recomputed, so it still
    // covers the dropped points.
    xmin_ = traces_[std::size_t(longest)].x[d - 1];
    for (auto& t : traces_) {
        const std::size_t n = t.x.size();
        if (n < 2 || !(t.x[0] < xmin_)) continue;
        std::size_t kept = 0;
        // Compacts in place. kept never passes i, so a write cannot overwrite a point that is
        // still to be read.
        for (std::size_t i = 0; i < n; ++i) {
            float x = t.x[i], y = t.y[i];
            if (x < xmin_) {
                // The next point must lie strictly right of the edge, which also keeps the divisor
                // above zero. With points (1, 0) and (5, 8) and the edge at 3, the first becomes
                // (3, 4).
                if (i + 1 < n && t.x[i + 1] > xmin_) {
                    // Moved onto the left edge along the segment to the next point.
                    y = t.y[i] + (t.y[i + 1] - t.y[i]) * (xmin_ - x) / (t.x[i + 1] - x);
                    x = xmin_;
                } else if (i + 1 == n) {
                    x = xmin_;  // a trace wholly left of the edge keeps its last point on it
                } else {
                    continue;
                }
            }
            t.x[kept] = x;
            t.y[kept] = y;
            ++kept;
        }
        t.x.resize(kept);
        t.y.resize(kept);
    }
}

void status_plot_record::sync() {
    std::lock_guard<std::mutex> lock(m_);
    sync_locked();
}

bool status_plot_record::last_x(int k, float& x) const {
    std::lock_guard<std::mutex> lock(m_);
    // Checked against the current trace count, not the array size; on false x is left untouched.
    if (k < 0 || k >= count_) return false;
    x = last_x_[std::size_t(k)];
    return true;
}

status_plot_record::picture status_plot_record::picture_locked() const {
    picture p;
    p.traces.assign(traces_.begin(), traces_.begin() + count_);
    p.xmin = xmin_;
    p.xmax = xmax_;
    p.ymin = ymin_;
    p.ymax = ymax_;
    p.logarithmic = logarithmic_;
    p.target_shown = target_shown_;
    p.target = target_;
    return p;
}

status_plot_record::picture status_plot_record::take() {
    std::lock_guard<std::mutex> lock(m_);
    // Cleared under the same lock as the copy, so a push lands either in this picture or after it,
    // where it sets the flag again.
    dirty_.store(false, std::memory_order_release);
    return picture_locked();
}

status_plot_record::picture status_plot_record::peek() const {
    std::lock_guard<std::mutex> lock(m_);
    return picture_locked();
}

int status_plot_record::traces() const {
    std::lock_guard<std::mutex> lock(m_);
    return count_;
}

int status_plot_record::window() const {
    std::lock_guard<std::mutex> lock(m_);
    return window_;
}

std::string status_plot_record::title() const {
    std::lock_guard<std::mutex> lock(m_);
    return title_;
}

bool status_plot_record::target_shown() const {
    std::lock_guard<std::mutex> lock(m_);
    return target_shown_;
}

plot_scale::plot_scale(const status_plot_record::picture& p, int left, int top, int right, int bottom)
    : left_(left), top_(top), xmin_(p.xmin), ymin_(p.ymin), ymax_(p.ymax), logarithmic_(p.logarithmic) {
    // False for an empty, inverted range and for points at a single x, where the division below
    // would fail. Both scales then stay 0.
    drawable_ = p.xmin < p.xmax;
    if (!drawable_) return;
    xscale_ = double(right - left) / (double(p.xmax) - double(p.xmin));
    // The span is at least a tenth of the limits' summed magnitudes, so a nearly flat curve is not
    // stretched over the full height. With both limits at 10 it is 2, not 0.
    double span = std::max(0.1 * (std::fabs(double(p.ymin)) + std::fabs(double(p.ymax))),
                           double(p.ymax) - double(p.ymin));
    // Keeps the divisor above zero when both limits are 0.
    span = std::max(span, 1e-20);
    yscale_ = double(bottom - top) / span;
}

int plot_scale::px(float x) const { return pixel(left_ + (double(x) - xmin_) * xscale_); }

// Pixel rows grow downward, so y is measured from ymax_, which lands on the top row.
int plot_scale::py(float y) const { return pixel(top_ + (ymax_ - double(y)) * yscale_); }

std::vector<std::pair<int, int>> plot_scale::labels() const {
    std::vector<std::pair<int, int>> out;
    if (!drawable_) return out;
    // A linear plot starts no lower than a tenth of its top: a range of 0 to 500 starts from 50,
    // whose exponent truncates to 1, and gives labels for 10 and 100.
    double start = logarithmic_ ? ymin_ / ln10 : std::log10(std::max(0.1 * ymax_, ymin_));
    // The logarithm of 0 or a negative number is not finite, and must be turned away before the
    // conversion to int.
    if (!std::isfinite(start) || std::fabs(start) > 1000) return out;
    int e = int(start);
    double v = logarithmic_ ? e * ln10 : std::pow(10.0, e);
    // At most one label per decade of a float's range.
    for (int guard = 0; v <= ymax_ && guard < 100; ++guard) {
        out.emplace_back(e, py(float(v)));
        ++e;
        // One decade up is a step of ln 10 between logarithms and a factor of 10 between plain
        // values.
        v = logarithmic_ ? v + ln10 : 10 * v;
    }
    return out;
}
