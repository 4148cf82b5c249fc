// The drawing canvas: binding, world window, coordinate maps, primitives,
// plot-file writing and export.
#include "drawing/drawing.h"

#include "drawing/bitmapwriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/runtime/mutex.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "drawing/playlist.h"

std::uint16_t default_line_width = 1;

namespace {
// A window fraction as f32: infinities and NaN pass as they are, finite
// values beyond the float range become the largest float of their sign.
inline float fraction(double v) {
    // Converting a finite double beyond the float range is undefined in C++, hence the clamp:
    // 1e300 becomes about 3.4e38.
    constexpr double top = std::numeric_limits<float>::max();
    if (std::isfinite(v)) v = std::clamp(v, -top, top);
    return float(v);
}
}  // namespace
const dbox3 unit_box{{0, 0, 0}, {1, 1, 1}};

drawing::drawing() {
    count_allocated(sizeof(drawing));
    init_bounds(bounds);
    init();
}

// Delegating first means the page exists before attach hands it to the window.
drawing::drawing(PlotWindow* w, plotstyle* s) : drawing() { attach(w, s); }

drawing::~drawing() {
    scratch.release();
    points.release();
    count_allocated(-std::int64_t(sizeof(drawing)));
}

void drawing::refresh() {
    // This runs under the link's lock, a plain mutex, so repaint must not come back into
    // with_window on the same link.
    with_window([](PlotWindow& w) { w.repaint(); });
}

void drawing::hook1(const char*) {}

// Leaves no current list, so attach with a window or setlist has to come before any primitive. The
// world window, the view and the point buffers are not reset.
void drawing::init() {
    QV_TRACE("drawing::init");
    style = nullptr;
    window = nullptr;
    link_.reset();
    list = nullptr;
    list_index = 0;
    xlog = ylog = z_like_x = 0;
    log3[0] = log3[1] = log3[2] = 0;
    log_bits = 0;
    // A window that showed the previous page keeps its share of it.
    page_share_ = std::make_shared<pagelist>();
    page = page_share_.get();
}

// Without a window the current list stays as it was; after construction that is null, and setlist
// must choose one.
void drawing::attach(PlotWindow* w, plotstyle* s) {
    QV_TRACE("drawing::attach");
    list_index = 0;
    style = s;
    window = w;
    link_ = w ? w->link() : nullptr;
    if (w) {
        list_index = 1;
        // The window shares the page; a page it showed before is freed with
        // its last other holder.
        w->set_page(page_share_);
        list = page->list(1);
    }
}

// List 2 sets both bits that lists 0 and 1 set singly (1 | 2 = 3). An index outside 0 to 2 is
// stored, but the current list and the window's flags stay unchanged.
int drawing::setlist(int k) {
    list_index = k;
    if (k >= 0 && k <= 2) list = page->list(k);
    const std::uint8_t use = std::uint8_t(k == 0 ? 1 : (k == 1 ? 2 : 3));
    return with_window([&](PlotWindow& w) {
               if (k >= 0 && k <= 2) w.list_use |= use;
           })
               ? 1
               : 0;
}

void drawing::setlinewidth(int w) { default_line_width = std::uint16_t(w == 0 ? 1 : w); }

void drawing::setwindow(const dbox& b, bool fit) { setwindowxy(b.xmin, b.ymin, b.xmax, b.ymax, fit); }

// The aspect is that of list_index, so select the list before fitting. The origin stays and only
// one extent grows: a box from 0 to 1 at aspect 4/3 gets wdx = 1.333, which puts x = 1 at fraction
// 0.75. Both extents must be non-zero because the maps divide by them.
void drawing::setwindowxy(double x0, double y0, double x1, double y1, bool fit) {
    QV_TRACE("drawing::setwindowxy");
    wx0 = x0;
    wy0 = y0;
    wdx = x1 - x0;
    wdy = y1 - y0;
    if (fit) {
        double a = getwindowaspect(list_index);
        if (a > 1)
            wdx *= a;
        else if (a < 1)
            wdy /= a;
    }
}

double drawing::getwindowaspect(int mode) const {
    double ratio = 0;
    if (with_window([&](PlotWindow& w) { ratio = w.aspect(mode); })) return ratio;
    if (mode == 0) return 4.0 / 3.0;
    if (mode == 2) return 0.48;
    return 1;
}

spoint drawing::map_xy(double x, double y) const {
    return {fraction((x - wx0) / wdx), fraction((y - wy0) / wdy)};
}

// The logarithm of zero is minus infinity and of a negative value NaN; both pass through fraction
// unchanged into the record.
spoint drawing::map_xy_log(double x, double y, int flags) const {
    if (flags & 1) x = std::log(x);
    if (flags & 2) y = std::log(y);
    return map_xy(x, y);
}

// The view transform must be set up first; the projected point is then mapped through the world
// window like any plane point.
spoint drawing::map_point3(const dpoint3& p) const {
    dpoint uv;
    view.project(uv, p);
    return map_point(uv);
}

spoint drawing::map_point3_log(const dpoint3& p, int flags) const {
    dpoint3 q = p;
    if (flags & 1) q.x = std::log(q.x);
    if (flags & 2) q.y = std::log(q.y);
    if (flags & 4) q.z = std::log(q.z);
    return map_point3(q);
}

void drawing::put_arc(const dbox& b, float a0, float a1, int op) {
    spoint p = map_xy(b.xmin, b.ymin), q = map_xy(b.xmax, b.ymax);
    list->put_arc6(p.x, p.y, q.x, q.y, a0, a1, op);
}

// ---- texts and attributes ----

void drawing::outtext(const char* s) { list->put_text(s); }

void drawing::textxy(double x, double y, const char* s) {
    movexy(x, y);
    list->put_text(s);
}

void drawing::textxy_log(double x, double y, const char* s, int flags) {
    movexy_log(x, y, flags);
    list->put_text(s);
}

void drawing::text3(const dpoint3& p, const char* s) {
    if (!s || !*s) return;
    move3(p);
    list->put_text(s);
}

void drawing::settextstyle(int family, int size, int st, int angle) {
    // One turn is added at most: -90 becomes 270, and angles from -360 up come out non-negative.
    if (angle < 0) angle += 360;
    list->put_textstyle(family, size, st, angle);
}

void drawing::settextjustify(float h, float v) { list->put_justify(h, v); }

void drawing::settextcolor(int index) { list->put_textcolor(index); }

// The width is read at the moment of the call, so setlinewidth affects only colours set after it.
void drawing::setcolor(int index) { list->put_color(index, default_line_width, 0); }

void drawing::setcolor_width(int index, int width, int third) { list->put_color(index, width, third); }

// Needs a style. Pen and text colour change together and stay changed for whatever is drawn next.
void drawing::level_color(int k, int n) {
    int c = style->level_color(k, n);
    setcolor(c);
    settextcolor(c);
}

void drawing::clipwin(const dbox& b) { put_box(map_xy(b.xmin, b.ymin), map_xy(b.xmax, b.ymax), dl::clipwin); }

// Takes user units where clipwin takes world units, so on a logarithmic axis both limits must be
// positive to give finite ones.
void drawing::clip_box(const dbox& b) {
    dbox c = b;
    if (xlog) {
        c.xmin = std::log(c.xmin);
        c.xmax = std::log(c.xmax);
    }
    if (ylog) {
        c.ymin = std::log(c.ymin);
        c.ymax = std::log(c.ymax);
    }
    clipwin(c);
}

void drawing::unclip() { list->put_unclip(); }

// ---- point lists ----

template <class Get>
void drawing::put_mapped(int n, Get get, int op) {
    // Empty input appends no record. Otherwise the shared buffer points is overwritten, and get is
    // called with 1 to n, which is why callers with plain arrays subtract 1.
    if (n <= 0) return;
    points.resize(n, n);
    const double rx = 1 / wdx, ry = 1 / wdy;
    for (int i = 1; i <= n; ++i) {
        dpoint p = get(i);
        points[i] = {fraction((p.x - wx0) * rx), fraction((p.y - wy0) * ry)};
    }
    list->put_points(points, op);
}

namespace {
dpoint logged(dpoint p, int flags) {
    if (flags & 1) p.x = std::log(p.x);
    if (flags & 2) p.y = std::log(p.y);
    return p;
}
}  // namespace

void drawing::poly(const dpointvector& p) {
    put_mapped(p.count(), [&](int i) { return p[i]; }, dl::poly);
}

void drawing::poly_log(const dpointvector& p, int flags) {
    put_mapped(p.count(), [&](int i) { return logged(p[i], flags); }, dl::poly);
}

void drawing::poly_vectors(const dvector& x, const dvector& y) {
    put_mapped(std::min(x.count(), y.count()), [&](int i) { return dpoint{x[i], y[i]}; }, dl::poly);
}

void drawing::poly_vectors_log(const dvector& x, const dvector& y, int flags) {
    put_mapped(std::min(x.count(), y.count()), [&](int i) { return logged({x[i], y[i]}, flags); }, dl::poly);
}

// Points before the first or after the last are cut off: first = -1 with count 5 covers -1 to 3
// and becomes first 1, count 3. A range wholly outside ends with a count of 0 or less, and
// put_mapped then appends nothing.
void drawing::poly_range(const dpointvector& p, int first, int count) {
    if (first < 1) {
        count += first - 1;
        first = 1;
    }
    count = std::min(count, p.count() - first + 1);
    put_mapped(count, [&](int i) { return p[first + i - 1]; }, dl::poly);
}

void drawing::triangle(const dpoint& a, const dpoint& b, const dpoint& c) {
    const dpoint t[3] = {a, b, c};
    put_mapped(3, [&](int i) { return t[i - 1]; }, dl::poly);
}

void drawing::polyfill(const dpointvector& p) {
    put_mapped(p.count(), [&](int i) { return p[i]; }, dl::polyfill);
}

void drawing::polyfill_vectors(const dvector& x, const dvector& y) {
    put_mapped(std::min(x.count(), y.count()), [&](int i) { return dpoint{x[i], y[i]}; }, dl::polyfill);
}

void drawing::trianglefill(const dpoint& a, const dpoint& b, const dpoint& c) {
    const dpoint t[3] = {a, b, c};
    put_mapped(3, [&](int i) { return t[i - 1]; }, dl::polyfill);
}

void drawing::polyline3(const dpoint3vector& p) {
    if (p.count() < 1) return;
    move3(p[1]);
    for (int i = 2; i <= p.count(); ++i) draw3(p[i]);
}

// A y shorter than x draws nothing at all, whereas poly_vectors trims to the shorter vector.
void drawing::polyline3_xy(const dvector& x, const dvector& y, double z) {
    const int n = x.count();
    if (n < 2 || n > y.count()) return;
    move3({x[1], y[1], z});
    for (int i = 2; i <= n; ++i) draw3({x[i], y[i], z});
}

void drawing::polyline3_xyz(const dvector& x, const dvector& y, const dvector& z) {
    const int n = x.count();
    if (n < 2 || n > y.count() || n > z.count()) return;
    move3({x[1], y[1], z[1]});
    for (int i = 2; i <= n; ++i) draw3({x[i], y[i], z[i]});
}

// ---- plot file and export ----

void drawing::GUIwriteplot(bfilio& file, int pane) {
    QV_TRACE("drawing::GUIwriteplot");
    // Pane 2 gets ids 8, 9 and 10, so the ids of different panes never meet.
    for (int k = 0; k < 3; ++k) drawlist::write(page->list(k), file, 4 * pane + k);
}

void drawing::writeplot(bfilio& file, int pane) {
    QV_TRACE("drawing::writeplot");
    drawing_host* host = get_drawing_host();
    // Queueing from the GUI thread and then waiting would block the very thread that has to run
    // the task, so that case writes directly.
    if (!host || host->on_gui_thread()) {
        GUIwriteplot(file, pane);
        return;
    }
    Semaphore done(1);
    // The task receives only the addresses of the file and the semaphore, so both must stay alive
    // until acquire returns.
    host->push_task(gui_task::write_plot, this, pane, reinterpret_cast<std::intptr_t>(&file), 0, 0, &done);
    done.acquire();
}

std::string drawing::exportplot(const char* filename, int format, int width, int linescale) {
    drawing_host* h = get_drawing_host();
    // Only a shown page needs the GUI thread; a run without windows exports in place.
    if (h && !h->on_gui_thread() && with_window([](PlotWindow&) {})) {
        // The request lives on this stack and carries the answer back, so it is read only after
        // acquire.
        export_request r{filename, format, width, linescale, {}, {}};
        Semaphore done(1);
        h->push_task(gui_task::export_page, this, reinterpret_cast<std::intptr_t>(&r), 0, 0, 0, &done);
        done.acquire();
        // An error raised by the export on the GUI thread reaches the caller here, in place of a
        // result.
        if (r.error) std::rethrow_exception(r.error);
        return r.result;
    }
    return GUIexportplot(filename, format, width, linescale);
}

std::string drawing::GUIexportplot(const char* filename, int format, int width, int linescale) {
    QV_TRACE("drawing::exportplot");
    // The height is 3 * width / 4 in whole numbers: the fallback 640 gives 480, and 642 gives 481.
    if (width < 1) width = 640;
    if (format == 5 || format == 4) {
        playlist p(color_mode);
        // Zero leaves the playlist's own scale in place; other values must lie in 1 to 255 to
        // survive the cast to 8 bits.
        if (linescale != 0) p.width_scale = std::uint8_t(linescale);
        if (format == 5) {
            p.exporteps(filename, width, 3 * width / 4, page->list(0), page->list(1), page->list(2));
            return "";
        }
        p.exportemf(filename, width, 3 * width / 4, page->list(0), page->list(1), page->list(2));
        std::string why = "EMF export is not supported on this platform";
        drawing_info("Export", why.c_str());
        return why;
    }
    bitmap_writer* w = get_bitmap_writer();
    // An empty answer means success; any other text is both shown through drawing_info and
    // returned to the caller.
    std::string why = w ? w->write(filename, format, width, 3 * width / 4, page->list(0), page->list(1),
                                   page->list(2), linescale)
                        : std::string(bitmap_refusal);
    if (!why.empty()) drawing_info("Export", why.c_str());
    return why;
}
