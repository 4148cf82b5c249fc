// Axes of a drawing: nice ranges and tick values, the 2-D frame with its
// linear and logarithmic axes, titles, and the legend of contour levels.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"

namespace {

// Turns data ranges into round tick values and draws the frame, axis labels and contour legend
// with them. frame_axes comes first: it fills frame in world units, which are natural logarithms
// on a log axis, and user_frame in data values, and the axis routines read both. Linear axes get
// their ticks from nice_range and log axes from log_range, passed in a rangeinfo. The setup
// routines fix character size and text style before lin_axis or log_axis writes labels. The legend
// works apart from the frame, in a window it sets itself.
constexpr double ln10 = std::numbers::ln10;

// The ticks inside a decade by decade code, as natural logarithms to five decimals.
constexpr double decade_logs[9] = {0, 0.69315, 1.09861, 1.38629, 1.60944, 1.79176, 1.94591, 2.07944, 2.19722};
// A row is chosen by decade code less one, and a multiplier m finds its logarithm at decade_logs[m
// - 1]. Unused places are zero, so loops must stop at decade_counts or they would index -1.
constexpr int decade_multipliers[4][9] = {
    {1}, {1, 2}, {1, 2, 4, 8}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
constexpr int decade_counts[4] = {1, 2, 4, 9};

// An index of a tick: trunc(|v| + 0.9999) with the sign of v, held in int range.
int tick_index(double v) {
    // Rounds away from zero, except for a fraction below about 0.0001: 2.3 gives 3, -2.3 gives -3
    // and 2.00005 gives 2. The cap comes before the cast because converting an out-of-range double
    // to int is undefined.
    double a = std::trunc(std::fabs(v) + 0.9999);
    a = std::min(a, 1e9);
    return v < 0 ? -int(a) : int(a);
}

// A value text of format_double with its leading blanks removed.
std::string value_text(double v, int digits, bool trim) {
    std::string s = bstring::double_text(v, digits, trim);
    s.erase(0, s.find_first_not_of(' '));
    return s;
}

// prefix, the number and suffix.
std::string exponent_text(const char* prefix, int k, const char* suffix) {
    std::string s(prefix);
    s += std::to_string(k);
    s += suffix;
    return s;
}

}  // namespace

void drawing::nice_range(rangeinfo& r, double lo, double hi, int n, double tol) {
    // The reset matters, because the loops below count exponent and scale on from their initial
    // values and r may hold an earlier range.
    r = rangeinfo{};
    if (!std::isfinite(lo) || !std::isfinite(hi)) TRAP("Plot range is not finite");
    if (lo > hi) std::swap(lo, hi);
    if (n < 1) n = 1;
    double big = std::max(std::fabs(lo), std::fabs(hi));
    double eps = big == 0 ? 1e-6 : 1e-6 * big;
    // A range narrower than a millionth of its larger end has no useful step. It gets the single
    // tick index 1, with hi itself as the mantissa.
    if (std::fabs(hi - lo) < eps) {
        r.first = r.last = 1;
        r.subdivisions = 1;
        r.mantissa = hi;
        return;
    }
    // Halves first, so that ranges near the largest double do not overflow.
    double q = (hi / 2 - lo / 2) / (0.75 * n);
    // Both loops end: q is finite and positive, and each step moves one decade.
    for (int guard = 0; q < 1 && guard < 400; ++guard) {
        q *= 10;
        --r.exponent;
        r.scale /= 10;
    }
    for (int guard = 0; q >= 7.071 && guard < 400; ++guard) {
        q /= 10;
        ++r.exponent;
        r.scale *= 10;
    }
    // q now lies from 1 up to 7.071 and is replaced by a round mantissa; subdivisions is the
    // number of parts that minor ticks cut a step into.
    if (q > 3.162) {
        r.mantissa = 5;
        r.subdivisions = 5;
    } else if (q > 1.732) {
        r.mantissa = 3;
        r.subdivisions = 3;
    } else if (q > 1.414) {
        r.mantissa = 2;
        r.subdivisions = 5;
    } else {
        r.mantissa = 1;
        r.subdivisions = 5;
    }
    // For 0.3 to 2.7 with n = 4, q = 1.2 / 3 = 0.4 becomes 4 with exponent -1, so the mantissa is
    // 5 and the step 0.5. The indices start as 1 and 6; the check below lowers last to 5, giving
    // ticks 0.5 to 2.5.
    double step = r.mantissa * r.scale;
    r.first = tick_index(lo / step);
    // tick_index rounds outward, so a tick beyond the range is pulled back in unless it oversteps
    // by no more than tol of a step. With step 1 and lo = -2.3, first goes from -3 to -2.
    if ((r.first + tol) * step < lo) ++r.first;
    r.last = tick_index(hi / step);
    if (hi < (r.last - tol) * step) --r.last;
    // Moves factors of ten from the mantissa to the scale, so labels stay short while the step
    // keeps its value. Ticks 100 to 105 with mantissa 1 end with mantissa 0.01 and exponent 2,
    // shown as 1 to 1.05.
    for (int guard = 0; guard < 40 && std::fabs(r.mantissa * r.first) >= 10 && std::fabs(r.mantissa * r.last) >= 10;
         ++guard) {
        r.mantissa /= 10;
        ++r.exponent;
        r.scale *= 10;
    }
    for (int guard = 0; guard < 40 && std::fabs(r.mantissa * r.first) < 1 && std::fabs(r.mantissa * r.last) < 1;
         ++guard) {
        r.mantissa *= 10;
        --r.exponent;
        r.scale /= 10;
    }
}

void drawing::log_range(rangeinfo& r, double lnlo, double lnhi, int n) {
    double a = std::min(lnlo, lnhi) / ln10, b = std::max(lnlo, lnhi) / ln10;
    if (!std::isfinite(a) || !std::isfinite(b)) TRAP("Plot range is not finite");
    // Keeps the casts to int below in range.
    a = std::clamp(a, -1e6, 1e6);
    b = std::clamp(b, -1e6, 1e6);
    r.first = int(std::floor(a));
    r.last = int(std::ceil(b));
    // The more decades there are, the fewer ticks each gets. With n = 10, the range 1 to 1000
    // spans d = 3, which is above 2.5 but not 5, so code 3 gives 1, 2, 4 and 8 in a decade.
    double d = b - a;
    if (d > n)
        r.decade_code = 1;
    else if (d > n / 2.0)
        r.decade_code = 2;
    else if (d > n / 4.0)
        r.decade_code = 3;
    else
        r.decade_code = 4;
}

// Values from 0.1 to 999.999, zero and non-finite values need no exponent and give 0. 12345 gives
// 4, and 0.05 gives -2, since its logarithm -1.3 is cut to 1 and one is added.
int drawing::decade_exponent(double v) {
    double a = std::fabs(v);
    if (!std::isfinite(a)) return 0;
    if (a > 999.999) return int(std::log10(a));
    if (a > 0 && a < 0.1) return -(int(std::fabs(std::log10(a))) + 1);
    return 0;
}

int drawing::nice_ticks(double lo, double hi, int n, dvector& values, bool extend, bool pin) {
    QV_TRACE("drawing::nice_ticks");
    rangeinfo r;
    int count = 0;
    if (n < 1) n = 1;
    // Asks for fewer ticks until at most 64 result; at n = 1 the loop gives up and the clamp below
    // enforces the limit.
    for (;;) {
        nice_range(r, lo, hi, n, 0.01);
        double step = r.step();
        if (extend) {
            // Steps out by one tick where the end tick lies inside the range, so that the ticks
            // enclose lo and hi.
            if (r.first * step > lo) --r.first;
            if (r.last * step < hi) ++r.last;
        }
        count = r.last - r.first + 1;
        if (count <= 64 || n <= 1) break;
        --n;
    }
    count = std::clamp(count, 0, 64);
    values.resize(0, std::max(count, 2));
    for (int k = 0; k < count; ++k) values.append((r.first + k) * r.step());
    // A range can fall between two ticks, leaving last below first and the count at zero; lo then
    // stands as the only value.
    if (values.empty()) {
        values.append(lo);
        return values.count();
    }
    // Replaces the end ticks by the exact ends. For 0.3 to 2.7 with extend, the ticks 0, 0.5, ...,
    // 2.5, 3 become 0.3, 0.5, ..., 2.5, 2.7.
    if (pin && values.count() >= 2) {
        double a = values[1], b = values[2];
        // When lo practically equals the second tick, the first is dropped; otherwise two nearly
        // equal values would open the list.
        if ((lo - a) / (b - a) > 0.99999) values.remove(1);
        values[1] = lo;
        const int m = values.count();
        if (m >= 2) {
            double c = values[m - 1], d = values[m];
            // The same at the upper end: if hi hardly passes the last tick but one, the last is
            // removed and hi takes the place before it.
            if ((hi - c) / (d - c) >= 0.0001) {
                values[m] = hi;
            } else {
                values.remove(m);
                values[m - 1] = hi;
            }
        } else {
            // Dropping the first of two ticks leaves only lo, so hi is added to keep both ends.
            values.append(hi);
        }
    }
    return values.count();
}

int drawing::log_ticks(double lo, double hi, int n, dvector& values, bool extend) {
    QV_TRACE("drawing::log_ticks");
    if (!std::isfinite(lo) || !std::isfinite(hi)) TRAP("Plot range is not finite");
    // No part of the range has a logarithm, so linear ticks are used.
    if (hi <= 0) return nice_ticks(lo, hi, n, values, extend, false);
    // A zero or negative lo has no logarithm either; the floor limits the range to 18 decades
    // below hi.
    double lo1 = std::max(lo, 1e-18 * hi);
    rangeinfo r;
    log_range(r, std::log(lo1), std::log(hi), n);
    values.resize(0, 16);
    const int code = r.decade_code - 1;
    double previous = 0;
    bool have_previous = false, done = false;
    // With extend one more decade always holds a value above hi.
    const int last = extend ? r.last + 1 : r.last;
    for (int k = r.first; k <= last && !done; ++k)
        for (int m = 0; m < decade_counts[code]; ++m) {
            double v = std::exp(k * ln10 + decade_logs[decade_multipliers[code][m] - 1]);
            if (v >= lo1) {
                // The last value below the range is added only once a value inside is reached. For
                // 3 to 50 with n = 4 and extend the list is about 2, 4, 8, 10, 20, 40, 80: the
                // first value above hi is kept before the loop stops.
                if (extend && have_previous && previous < lo1 && values.empty()) values.append(previous);
                values.append(v);
                if (v > hi) {
                    done = true;
                    break;
                }
            }
            previous = v;
            have_previous = true;
        }
    return values.count();
}

// ---- the 2-D frame ----

void drawing::frame_axes(double x0, double y0, double x1, double y1, int logflags, bool equal) {
    QV_TRACE("drawing::frame_axes");
    user_frame[0] = std::min(x0, x1);
    user_frame[2] = std::max(x0, x1);
    user_frame[1] = std::min(y0, y1);
    user_frame[3] = std::max(y0, y1);
    for (int k = 0; k < 4; ++k) frame[k] = user_frame[k];
    xlog = ylog = 0;
    log_bits = 0;
    FILE* log = current_context()->log_stream;
    if (logflags & 1) {
        // Written as a negated test so that NaN as well as zero and negative limits fall back to a
        // linear axis. Each axis decides for itself, so one may stay logarithmic while the other
        // reverts.
        if (!(user_frame[0] > 0)) {
            hook1("Negative X reverts to linear scale");
            if (log) std::fputs("Negative X reverts to linear scale\n", log);
        } else {
            xlog = 1;
            log_bits |= 1;
        }
    }
    if (logflags & 2) {
        if (!(user_frame[1] > 0)) {
            hook1("Negative Y reverts to linear scale");
            if (log) std::fputs("Negative Y reverts to linear scale\n", log);
        } else {
            ylog = 1;
            log_bits |= 2;
        }
    }
    if (xlog) {
        frame[0] = std::log(frame[0]);
        frame[2] = std::log(frame[2]);
    }
    if (ylog) {
        frame[1] = std::log(frame[1]);
        frame[3] = std::log(frame[3]);
    }
    frame_cx = (frame[0] + frame[2]) / 2;
    frame_cy = (frame[1] + frame[3]) / 2;
    // Gives a usable width to an empty range, since later code divides by the frame height. On a
    // log axis the least width is one decade: 5 to 5 becomes about 1.58 to 15.8. A linear range of
    // 0 to 0 becomes -0.5 to 0.5.
    auto span = [](double a, double b, bool lg) {
        double r = b - a;
        double least = lg ? ln10 : 1e-9 * std::max(std::fabs(a), std::fabs(b));
        if (r < least) r = least;
        if (r == 0) r = 1;
        return r;
    };
    double rx = span(frame[0], frame[2], xlog), ry = span(frame[1], frame[3], ylog);
    // One unit can have the same length on both axes only if both are linear or both logarithmic;
    // the wider span then serves for both.
    if (equal && xlog == ylog) rx = ry = std::max(rx, ry);
    frame[0] = frame_cx - rx / 2;
    frame[2] = frame_cx + rx / 2;
    frame[1] = frame_cy - ry / 2;
    frame[3] = frame_cy + ry / 2;
    frame_width = rx;
    frame_height = ry;
    // The spans may have grown, so the data limits are derived again from the final frame;
    // otherwise lin_axis would choose ticks for the old range.
    for (int k = 0; k < 4; ++k) user_frame[k] = frame[k];
    if (xlog) {
        user_frame[0] = std::exp(frame[0]);
        user_frame[2] = std::exp(frame[2]);
    }
    if (ylog) {
        user_frame[1] = std::exp(frame[1]);
        user_frame[3] = std::exp(frame[3]);
    }
    // Must follow the frame sizes above, because it computes the window_box that the next call
    // uses.
    set_margins();
    setwindowxy(window_box[0], window_box[1], window_box[2], window_box[3], true);
}

void drawing::set_margins() {
    // One character of each text size as a share of the frame. Labels that run across the margin
    // need 4 characters rather than 2, under the same conditions by which xaxis_setup and
    // yaxis_setup turn them. Text sizes 20 and 25 with labels along the axis give a left margin of
    // 0.1 + 0.08 = 0.18 of the width.
    const double f1 = 1.0 / style->textsize[0], f2 = 1.0 / style->textsize[1];
    double ml = 2 * f1 + ((style->frame[5] == 0 && !ylog) ? 2 * f2 : 4 * f2);
    double mb = 2 * f1 + ((style->frame[4] == 0 && !xlog) ? 2 * f2 : 4 * f2);
    const double rx = frame_width, ry = frame_height;
    window_box[0] = frame[0] - ml * rx;
    window_box[2] = frame[2] + f1 * rx;
    window_box[1] = frame[1] - mb * ry;
    window_box[3] = frame[3] + f1 * ry;
}

void drawing::frame_box(const dbox& b, int logflags, bool equal) {
    QV_TRACE("drawing::frame_box");
    // Adds 5 percent at each end, measured in logarithms on a log axis: 0 to 10 becomes -0.5 to
    // 10.5, but 1 to 100 becomes about 0.79 to 126. Limits without a logarithm are widened
    // linearly, and frame_axes then reverts that axis.
    auto widen = [](double& lo, double& hi, bool lg) {
        if (lg && lo > 0 && hi > 0) {
            double a = std::log(lo), c = std::log(hi), d = 0.05 * (c - a);
            lo = std::exp(a - d);
            hi = std::exp(c + d);
        } else {
            double d = 0.05 * (hi - lo);
            lo -= d;
            hi += d;
        }
    };
    double x0 = b.xmin, x1 = b.xmax, y0 = b.ymin, y1 = b.ymax;
    widen(x0, x1, logflags & 1);
    widen(y0, y1, logflags & 2);
    frame_axes(x0, y0, x1, y1, logflags, equal);
}

void drawing::frame_curve(const dvector& x, const dvector& y, int logflags, const char* xtitle, const char* ytitle) {
    QV_TRACE("drawing::frame_curve");
    if (x.count() < 1 || y.count() < 1) return;
    dvector_range yr;
    y.range(yr);
    // The x limits are just the first and last entries, so x must run in order, up or down; y is
    // searched for its extremes.
    frame_axes(x[1], yr.vmin, x[x.count()], yr.vmax, logflags, false);
    draw_axes(xtitle, ytitle);
    setcolor(style->curve_color());
    // Passes log_bits, not logflags, because frame_axes may have refused a log axis and the curve
    // must match the frame as drawn.
    poly_vectors_log(x, y, log_bits);
}

void drawing::draw_axes(const char* xtitle, const char* ytitle) {
    QV_TRACE("drawing::draw_axes");
    setcolor(style->frame_color());
    rect(dbox{{frame[0], frame[1], frame[2], frame[3]}});
    if (xlog)
        log_xaxis(xtitle);
    else
        lin_xaxis(xtitle);
    if (ylog)
        log_yaxis(ytitle);
    else
        lin_yaxis(ytitle);
}

void drawing::xaxis_setup(const char* xtitle) {
    settextcolor(style->label_color());
    char_height = frame_height / style->textsize[0];
    // Scaled by the frame's proportions, so that a character takes the same share of the width as
    // of the height.
    char_width = char_height * frame_width / frame_height;
    if (xtitle && *xtitle) {
        settextstyle(style->font, style->textsize[0], 0, 0);
        settextjustify(0.5f, 0);
        textxy(frame_cx, window_box[1] + 0.2 * char_height, xtitle);
    }
    // The label style is set last, after the title, since the axis routine that follows writes its
    // labels with whatever is current. Level labels are centred under their ticks; turned ones end
    // at them.
    if (style->frame[4] == 0 && !xlog) {
        settextstyle(style->font, style->textsize[1], 0, 0);
        settextjustify(0.5f, 1);
    } else {
        settextstyle(style->font, style->textsize[1], 0, 90);
        settextjustify(1, 0.5f);
    }
}

void drawing::yaxis_setup(const char* ytitle) {
    settextcolor(style->label_color());
    char_height = frame_height / style->textsize[0];
    char_width = char_height * frame_width / frame_height;
    if (ytitle && *ytitle) {
        settextstyle(style->font, style->textsize[0], 0, 90);
        settextjustify(0.5f, 0);
        // The title's baseline lies 1.2 characters in from the window edge because turned text
        // rises to the left of it.
        textxy(window_box[0] + 1.2 * char_width, frame_cy, ytitle);
    }
    if (style->frame[5] == 0 && !ylog) {
        settextstyle(style->font, style->textsize[1], 0, 90);
        settextjustify(0.5f, 0);
    } else {
        settextstyle(style->font, style->textsize[1], 0, 0);
        settextjustify(1, 0.5f);
    }
}

namespace {
// One axis of the frame: along x (ticks up from the bottom edge, labels
// below it) or along y (ticks right from the left edge, labels left of it).
struct frame_axis {
    bool vertical;
    double lo, hi;          // frame ends along the axis (world units)
    double base, opposite;  // the frame edges across it
    // A point at position v along the axis and w across it.
    dpoint at(double v, double w) const { return vertical ? dpoint{w, v} : dpoint{v, w}; }
    // A tick vector of length t.
    dpoint tick(double t) const { return vertical ? dpoint{t, 0} : dpoint{0, t}; }
};
}  // namespace

void drawing::lin_xaxis(const char* xtitle) {
    QV_TRACE("drawing::lin_xaxis");
    xaxis_setup(xtitle);
    lin_axis(false);
}

void drawing::lin_yaxis(const char* ytitle) {
    QV_TRACE("drawing::lin_yaxis");
    yaxis_setup(ytitle);
    lin_axis(true);
}

void drawing::lin_axis(bool vertical) {
    QV_TRACE("drawing::lin_axis");
    const frame_axis ax = vertical ? frame_axis{true, frame[1], frame[3], frame[0], frame[2]}
                                   : frame_axis{false, frame[0], frame[2], frame[1], frame[3]};
    const double along = vertical ? char_height : char_width, across = vertical ? char_width : char_height;
    rangeinfo r;
    // Works on user_frame, which equals frame on a linear axis.
    nice_range(r, user_frame[vertical ? 1 : 0], user_frame[vertical ? 3 : 2], style->frame[vertical ? 2 : 0], 0.01);
    const double t = 0.2 * across, e = 0.01 * along, step = r.step();
    const bool minor = style->frame[vertical ? 3 : 1] > 0;
    setcolor(style->frame_color());
    settextcolor(style->label_color());
    // Large or small steps share one exponent, written near the end of the axis. Ticks 0, 5000 and
    // 10000 have mantissa 5 and exponent 3, so the labels read 0, 5 and 10 beside e3.
    const bool common = r.exponent >= 3 || r.exponent <= -2;
    if (common) {
        dpoint where = vertical ? dpoint{frame[0] - 3 * char_width, frame[3]} : dpoint{frame[2], frame[1] - 2 * char_height};
        text(where, exponent_text("e", r.exponent, "").c_str());
    }
    for (int k = r.first; k <= r.last; ++k) {
        double v = k * step, shown = common ? k * r.mantissa : v;
        text(ax.at(v, ax.base - 0.5 * across), value_text(shown, 6, true).c_str());
    }
    // Starts one step before the first label, so that minor ticks also fill the stretch between
    // the frame edge and the first major tick. The test against ax.lo suppresses a major tick
    // outside, with e allowing for rounding at the edge.
    for (int k = r.first - 1; k <= r.last; ++k) {
        double v = k * step;
        if (v - ax.lo >= -e) major_tick(ax.at(v, ax.base), ax.at(v, ax.opposite), ax.tick(2 * t));
        if (minor)
            for (int j = 2; j <= r.subdivisions; ++j) {
                v += step / r.subdivisions;
                if (v - ax.lo >= -e && v - ax.hi < e) minor_tick(ax.at(v, ax.base), ax.at(v, ax.opposite), ax.tick(t));
            }
    }
}

void drawing::log_xaxis(const char* xtitle) {
    QV_TRACE("drawing::log_xaxis");
    xaxis_setup(xtitle);
    log_axis(false);
}

void drawing::log_yaxis(const char* ytitle) {
    QV_TRACE("drawing::log_yaxis");
    yaxis_setup(ytitle);
    log_axis(true);
}

void drawing::log_axis(bool vertical) {
    QV_TRACE("drawing::log_axis");
    const frame_axis ax = vertical ? frame_axis{true, frame[1], frame[3], frame[0], frame[2]}
                                   : frame_axis{false, frame[0], frame[2], frame[1], frame[3]};
    const double across = vertical ? char_width : char_height;
    rangeinfo r;
    // The frame of a log axis already holds natural logarithms, as log_range expects.
    log_range(r, ax.lo, ax.hi, 10);
    const double t = 0.2 * across;
    setcolor(style->frame_color());
    settextcolor(style->label_color());
    const int code = r.decade_code - 1;
    for (int k = r.first; k <= r.last; ++k) {
        double v = k * ln10;
        // log_range rounds out to whole decades, so a decade may begin outside the frame while
        // some of its inner ticks lie within; hence the separate test for each tick.
        if (ax.lo <= v && v <= ax.hi) {
            text(ax.at(v, ax.base - 0.5 * across), exponent_text("1e", k, "  ").c_str());
            major_tick(ax.at(v, ax.base), ax.at(v, ax.opposite), ax.tick(t));
        }
        for (int m = 1; m < decade_counts[code]; ++m) {
            int mult = decade_multipliers[code][m];
            double w = v + decade_logs[mult - 1];
            if (ax.lo <= w && w <= ax.hi) {
                text(ax.at(w, ax.base - 0.5 * across), std::to_string(mult).c_str());
                minor_tick(ax.at(w, ax.base), ax.at(w, ax.opposite), ax.tick(t));
            }
        }
    }
}

namespace {
// The tick lines of a frame mode: p on the first edge, q on the opposite one.
template <class Line>
void tick_lines(int mode, const dpoint& p, const dpoint& q, const dpoint& d, Line line) {
    // d points from p into the frame, so p + d and q - d lie inside it and p - d and q + d
    // outside. Modes 4 and 5 draw one line across the frame, and an unknown mode draws nothing.
    switch (mode) {
    case 0: line(p, p + d); break;
    case 1: line(p, p + d); line(q, q - d); break;
    case 2: line(p, p - d); break;
    case 3: line(p, p - d); line(q, q + d); break;
    case 4: line(p + d, q - d); break;
    case 5: line(p - d, q + d); break;
    default: break;
    }
}
}  // namespace

void drawing::major_tick(const dpoint& p, const dpoint& q, const dpoint& d) {
    tick_lines(style->frame_mode, p, q, d, [this](dpoint a, dpoint b) { line(a, b); });
}

void drawing::minor_tick(const dpoint& p, const dpoint& q, const dpoint& d) {
    // Minor ticks never become lines across the frame: the two grid modes change to short ticks on
    // both edges, inward for 4 and outward for 5.
    int mode = style->frame_mode == 4 ? 1 : (style->frame_mode == 5 ? 3 : style->frame_mode);
    tick_lines(mode, p, q, d, [this](dpoint a, dpoint b) { line(a, b); });
}

void drawing::title(const char* text) {
    QV_TRACE("drawing::title");
    if (!text) return;
    settextstyle(style->font, style->textsize[0], 0, 0);
    settextcolor(style->label_color());
    settextjustify(0.5f, -1);
    // Placed by the frame, so frame_axes must have run.
    textxy(frame_cx, frame[3], text);
}

void drawing::caption2(const char* line1, const char* line2) {
    QV_TRACE("drawing::caption2");
    settextstyle(1, 7, 0, 0);
    settextjustify(0.5f, 0.5f);
    settextcolor(palettes[0].gray90);
    textxy(wx0 + 0.5 * wdx, wy0 + 0.6 * wdy, line1);
    textxy(wx0 + 0.5 * wdx, wy0 + 0.4 * wdy, line2);
}

// ---- legends ----

namespace {

// The text of a legend value: rounded to the digits, then written with them
// (three more, trimmed, in scientific form).
std::string legend_text(double value, int digits, int e) {
    // Rounds half away from zero at digits - e decimals: 1.23456 with 4 digits and e = 0 becomes
    // 12346 / 10000 = 1.2346. Products of 1e9 or more skip this step and go to the formatter
    // unrounded.
    double p = std::pow(10.0, digits - e);
    if (std::fabs(value * p) < 1e9) value = (value < 0 ? -1 : 1) * std::trunc(std::fabs(value * p) + 0.5) / p;
    return e != 0 ? bstring::double_text(value, digits + 3, true) : bstring::double_text(value, digits);
}

}  // namespace

void drawing::draw_label_text(double x, double y, double value, int digits, int e, float hj, float vj) {
    const std::string s = legend_text(value, digits, e);
    settextjustify(hj, vj);
    textxy(x, y, s.c_str());
}

// Takes y before x, the reverse of draw_label_text, and centres the text on y so that it lines up
// with a boundary line.
void drawing::value_label(double y, double x, double value, int digits, int e) {
    draw_label_text(x, y, value, digits, e, 1, 0.5f);
}

void drawing::legend_row(double y, double x1, double x2, const char* name, double value, int digits, int e) {
    settextjustify(0, 0);
    textxy(x1, y, name);
    draw_label_text(x2, y, value, digits, e, 1, 0);
}

void drawing::level_legend(const dvector& L, bool extremes, bool scientific, bool painted, double vmin, double vmax,
                           const bstringvector* header, int set) {
    QV_TRACE("drawing::level_legend");
    const int n = L.count();
    double a = 0;
    int digits = 4;
    if (n >= 2) {
        a = std::max(std::fabs(L[1]), std::fabs(L[n]));
        // Precision follows from the largest end level against the smallest of the mean, first and
        // last steps. Levels 1000, 1001 and 1002 give log10(1002) + 2.999999, cut to 6 digits.
        // Equal levels make the logarithm infinite and fall back to 4.
        double dl = std::min({(L[n] - L[1]) / (n - 1), L[2] - L[1], L[n] - L[n - 1]});
        double d = std::log10(a / dl) + 2.999999;
        digits = std::isfinite(d) && dl > 0 ? int(std::clamp(d, 1.0, 15.0)) : 4;
    } else if (n == 1) {
        a = std::fabs(L[1]);
    }
    double factor = 1;
    int x = 0;
    if (scientific) {
        digits = 5;
    } else {
        // Outside scientific form one power of ten is taken out of the values and written below as
        // the scale: a largest level of 12345 gives x = 4 and is shown as 1.2345.
        x = decade_exponent(a);
        factor = 1 / std::pow(10.0, x);
        digits = std::max(digits, 4);
        // The digits tell neighbouring levels apart: a leading "0." takes a
        // digit of the text, so levels of a small step below 1 may need more.
        auto apart = [&](int dg) {
            for (int k = 2; k <= n; ++k)
                if (L[k] != L[k - 1] && legend_text(L[k] * factor, dg, 0) == legend_text(L[k - 1] * factor, dg, 0))
                    return false;
            return true;
        };
        while (digits < 15 && !apart(digits)) ++digits;
    }
    const int lines = header ? header->count() : 0;
    int rows = n + 2 + lines + (extremes ? 2 : 0) + (x != 0 ? 2 : 0);
    // One row is one unit high, so H is both the window height and the number of text rows. The
    // lower limit keeps a short legend from being drawn in huge letters.
    const double H = std::max(rows, style->textsize[1]);
    const double W = getwindowaspect(list_index) * H;
    setwindowxy(0, 0, W, H, false);
    settextstyle(style->font, int(H), 0, 0);
    double y = H - 2;
    settextcolor(style->label_color());
    settextjustify(0, 0);
    const int black = palettes[0].black;
    if (lines > 0) {
        for (int k = 1; k <= lines; ++k, y -= 1) textxy(1, y, (*header)[k].c_str());
        setcolor(black);
        linexy(1, y + 0.5, W, y + 0.5);
        y -= 1;
    }
    // Sets 0 and 1 use the left half and higher ones the right half, so two legends can stand side
    // by side; xr is held within its half.
    const double xl = set < 2 ? 1 : W / 2, limit = set < 2 ? W / 2 : W;
    const double xr = std::min(limit, xl + digits + 4);
    auto exponent_of = [scientific](double v) { return scientific ? decade_exponent(v) : 0; };
    if (extremes) {
        legend_row(y, xl, xr, "max", vmax * factor, digits, exponent_of(vmax));
        y -= 1;
    }
    if (!painted) {
        // Runs from the highest level down, since y falls row by row. The lowest level of set 1 is
        // named 1a.
        for (int k = n; k >= 1; --k, y -= 1) {
            settextcolor(style->level_color(k, n));
            std::string name;
            if (set >= 1) name = std::to_string(set);
            name += char(level_letter(k));
            name += " :";
            legend_row(y, xl, xr, name.c_str(), L[k] * factor, digits, exponent_of(L[k]));
        }
    } else if (n >= 1) {
        // Painted levels are boundaries, so n of them enclose n - 1 coloured boxes. Box k spans
        // L[k] to L[k + 1] and has its lower value written at its lower edge; the top value is
        // written before the loop.
        double yb = y + 0.5;
        setcolor(black);
        linexy(xl + 2, yb, xl + 3, yb);
        value_label(yb, xr, L[n] * factor, digits, exponent_of(L[n]));
        for (int k = n - 1; k >= 1; --k) {
            yb -= 1;
            setcolor(style->level_color(k, n - 1));
            rectfill(dbox{{xl, yb, xl + 2, yb + 1}});
            setcolor(black);
            linexy(xl + 2, yb, xl + 3, yb);
            value_label(yb, xr, L[k] * factor, digits, exponent_of(L[k]));
        }
        // Steps past the half row that the last centred value takes below its line, to the
        // baseline of the next row.
        y = yb - 1.5;
    }
    settextcolor(style->label_color());
    if (extremes) {
        legend_row(y, xl, xr, "min", vmin * factor, digits, exponent_of(vmin));
        y -= 1;
    }
    settextjustify(0, 0);
    if (x != 0) textxy(xl, y - 1, exponent_text("Scale = E", x, "").c_str());
}

void drawing::level_legend2(const dvector& levels, bool extremes, bool scientific, bool painted, double vmin,
                            double vmax, const char* line1, const char* line2, int set) {
    QV_TRACE("drawing::level_legend2");
    bstringvector header;
    // A null line is left out, and with both null the legend has no header or rule.
    if (line1) header.push_text(line1);
    if (line2) header.push_text(line2);
    level_legend(levels, extremes, scientific, painted, vmin, vmax, &header, set);
}

// 1 to 26 give a to z and 27 to 52 give A to Z; 53 starts again at a, so letters are not unique
// beyond that.
int drawing::level_letter(int k) {
    if (k <= 26) return k + 96;
    if (k <= 52) return k + 38;
    return k + 44;
}

// 0 to 9 give digits and 10 to 35 the capitals A to Z. Above 36 the low byte of k is itself the
// character code.
int drawing::curve_char(int k) {
    if (k <= 9) return '0' + k;
    if (k <= 36) return k + 55;
    return k & 0xFF;
}

// Digits above 9 continue with capitals, so 10 gives A and 15 gives F.
int drawing::digit_char(int k) { return k <= 9 ? k + 48 : k + 55; }
