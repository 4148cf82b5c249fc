// The drawing canvas: the device-independent object every plot draws on.
//
// A drawing maps world coordinates to window fractions of the current
// list's viewport and appends one display-list record per primitive to the
// load chain of that list; it renders nothing itself.  It owns a pagelist
// of three lists (0 the page, 1 the plot area, 2 the legend column) and
// keeps the state of the higher drawing code: the 2-D frame with its axes
// and labels, the 3-D view with its box, and reusable point buffers.
// Attached to a PlotWindow (through the abstract interface of plotwindow.h)
// it hands the page to the window; writing to the plot file and swapping
// run on the GUI thread through the registered drawing_host.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "base/containers/bvector.h"
#include "base/containers/dvector.h"
#include "base/text/bfilio.h"
#include "base/text/bstring.h"
#include "base/text/bstringvector.h"
#include "drawing/drawlist.h"
#include "drawing/plotstyle.h"
#include "drawing/plotwindow.h"
#include "drawing/rangeinfo.h"
#include "drawing/viewrequest.h"
#include "numeric/geometry/bounds.h"
#include "numeric/geometry/dbox.h"
#include "numeric/geometry/dpoint.h"
#include "numeric/geometry/dtransform.h"
#include "numeric/geometry/spoint.h"

// The default line width of colour records (0 is taken as 1).
extern std::uint16_t default_line_width;
// The unit box from (0, 0, 0) to (1, 1, 1).
extern const dbox3 unit_box;

// The canvas.
class drawing {
public:
    // Zeroed state, empty buffers, a new page, then attach(window, style).
    drawing(PlotWindow* window, plotstyle* style);
    // The same without the attach: no style, no window, no current list.
    drawing();
    drawing(const drawing&) = delete;
    drawing& operator=(const drawing&) = delete;
    // Releases the point buffers and the drawing's share of its page.
    virtual ~drawing();

    // Asks the attached window to repaint (nothing without one).
    virtual void refresh();
    // Warning hook: receives messages such as a logarithmic axis reverting to linear.
    virtual void hook1(const char* message);

    // ---- construction and binding ----
    // Null style, window and list; list index 0; flags clear; a new page.
    void init();
    // Stores style and window; with a window the list index becomes 1, the
    // window shares the page and the current list becomes list 1.
    void attach(PlotWindow* window, plotstyle* style);
    // Replaces the style.
    void setstyle(plotstyle* s) { style = s; }
    // Selects list k (0, 1 or 2); with a window ORs 1, 2 or 3 into its
    // list-use flags; returns 1 when a window is attached.
    int setlist(int k);
    // Sets the default line width of colour records (0 becomes 1).
    static void setlinewidth(int w);

    // ---- world window ----
    // Origin (x0, y0), extents (x1 - x0, y1 - y0); fit widens to the list's aspect.
    void setwindow(const dbox& box, bool fit);
    void setwindowxy(double x0, double y0, double x1, double y1, bool fit);
    // The aspect of list mode's viewport: the window's, or 4/3, 1 and 0.48 without one.
    double getwindowaspect(int mode) const;

    // ---- coordinate maps ----
    // World point to window fractions.
    spoint map_xy(double x, double y) const;
    spoint map_point(const dpoint& p) const { return map_xy(p.x, p.y); }
    // Logarithms first: flags bit 1 x, bit 2 y.
    spoint map_xy_log(double x, double y, int flags) const;
    spoint map_point_log(const dpoint& p, int flags) const { return map_xy_log(p.x, p.y, flags); }
    // Through the view transform, then the world window.
    spoint map_point3(const dpoint3& p) const;
    spoint map_xyz(double x, double y, double z) const { return map_point3({x, y, z}); }
    // Logarithms first: flags bits 1, 2, 4 for x, y, z.
    spoint map_point3_log(const dpoint3& p, int flags) const;
    spoint map_xyz_log(double x, double y, double z, int flags) const { return map_point3_log({x, y, z}, flags); }

    // ---- primitives ----
    // Move, draw and line in plane, logarithmic and 3-D forms.
    void movexy(double x, double y) { put_move(map_xy(x, y)); }
    void move(const dpoint& p) { put_move(map_point(p)); }
    void movexy_log(double x, double y, int flags) { put_move(map_xy_log(x, y, flags)); }
    void move_log(const dpoint& p, int flags) { put_move(map_point_log(p, flags)); }
    void move3(const dpoint3& p) { put_move(map_point3(p)); }
    void move3v(dpoint3 p) { put_move(map_point3(p)); }
    void move3_log(const dpoint3& p, int flags) { put_move(map_point3_log(p, flags)); }
    void move3v_log(dpoint3 p, int flags) { put_move(map_point3_log(p, flags)); }
    void drawxy(double x, double y) { put_draw(map_xy(x, y)); }
    void draw(const dpoint& p) { put_draw(map_point(p)); }
    void drawxy_log(double x, double y, int flags) { put_draw(map_xy_log(x, y, flags)); }
    void draw_log(const dpoint& p, int flags) { put_draw(map_point_log(p, flags)); }
    void draw3(const dpoint3& p) { put_draw(map_point3(p)); }
    void draw3v(dpoint3 p) { put_draw(map_point3(p)); }
    void draw3_log(const dpoint3& p, int flags) { put_draw(map_point3_log(p, flags)); }
    void draw3v_log(dpoint3 p, int flags) { put_draw(map_point3_log(p, flags)); }
    void linexy(double x1, double y1, double x2, double y2) { put_line(map_xy(x1, y1), map_xy(x2, y2)); }
    void line(const dpoint& a, const dpoint& b) { put_line(map_point(a), map_point(b)); }
    void linexy_log(double x1, double y1, double x2, double y2, int flags) {
        put_line(map_xy_log(x1, y1, flags), map_xy_log(x2, y2, flags));
    }
    void logline(const dpoint& a, const dpoint& b, int flags) {
        put_line(map_point_log(a, flags), map_point_log(b, flags));
    }
    void line3(const dpoint3& a, const dpoint3& b) { put_line(map_point3(a), map_point3(b)); }
    // Two plane points lifted to height z.
    void line3z(const dpoint& a, const dpoint& b, double z) {
        put_line(map_point3({a.x, a.y, z}), map_point3({b.x, b.y, z}));
    }
    void line3_log(const dpoint3& a, const dpoint3& b, int flags) {
        put_line(map_point3_log(a, flags), map_point3_log(b, flags));
    }
    void line3z_log(const dpoint& a, const dpoint& b, double z, int flags) {
        put_line(map_point3_log({a.x, a.y, z}, flags), map_point3_log({b.x, b.y, z}, flags));
    }
    // Rectangle outline and filled rectangle of a box.
    void rect(const dbox& b) { put_box(map_xy(b.xmin, b.ymin), map_xy(b.xmax, b.ymax), dl::rect); }
    void rect_log(const dbox& b, int flags) {
        put_box(map_xy_log(b.xmin, b.ymin, flags), map_xy_log(b.xmax, b.ymax, flags), dl::rect);
    }
    void rect3(const dpoint3& a, const dpoint3& b) { put_box(map_point3(a), map_point3(b), dl::rect); }
    void rectfill(const dbox& b) { put_box(map_xy(b.xmin, b.ymin), map_xy(b.xmax, b.ymax), dl::rectfill); }
    void rectfill3(const dpoint3& a, const dpoint3& b) { put_box(map_point3(a), map_point3(b), dl::rectfill); }
    // Ellipses and arcs in a bounding box (angles in radians).
    void ellipse(const dbox& b) { put_box(map_xy(b.xmin, b.ymin), map_xy(b.xmax, b.ymax), dl::ellipse); }
    void ellipsefill(const dbox& b) {
        put_box(map_xy(b.xmin, b.ymin), map_xy(b.xmax, b.ymax), dl::ellipsefill);
    }
    void arc(const dbox& b, float a0, float a1) { put_arc(b, a0, a1, dl::arc); }
    void arcfill(const dbox& b, float a0, float a1) { put_arc(b, a0, a1, dl::arcfill); }
    // Texts: at the current point, or a move then the text.
    void outtext(const char* s);
    void textxy(double x, double y, const char* s);
    void text(const dpoint& p, const char* s) { textxy(p.x, p.y, s); }
    void textxy_log(double x, double y, const char* s, int flags);
    void text_log(const dpoint& p, const char* s, int flags) { textxy_log(p.x, p.y, s, flags); }
    // 3-D texts: nothing at all for an empty text.
    void text3(const dpoint3& p, const char* s);
    void text3s(const dpoint3& p, const bstring& s) { text3(p, s.text); }
    // Text attributes.
    void settextstyle(int family, int size, int style, int angle);
    void settextjustify(float h, float v);
    void settextcolor(int index);
    // Pen colour with the default width; with a given width and style value.
    void setcolor(int index);
    void setcolor_width(int index, int width, int third);
    // The style's colour of level k of n as pen and text colour.
    void level_color(int k, int n);
    // Clipping to a box of world units; clip_box takes logarithms on log axes.
    void clipwin(const dbox& b);
    void clip_box(const dbox& b);
    void unclip();
    // Polylines (records of at most 16,383 points sharing their joints).
    void poly(const dpointvector& p);
    void poly_log(const dpointvector& p, int flags);
    void poly_vectors(const dvector& x, const dvector& y);
    void poly_vectors_log(const dvector& x, const dvector& y, int flags);
    void poly_range(const dpointvector& p, int first, int count);
    void triangle(const dpoint& a, const dpoint& b, const dpoint& c);
    // Filled polygons.
    void polyfill(const dpointvector& p);
    void polyfill_vectors(const dvector& x, const dvector& y);
    void trianglefill(const dpoint& a, const dpoint& b, const dpoint& c);
    // 3-D polylines: a move, then a draw per further point.
    void polyline3(const dpoint3vector& p);
    void polyline3v(dpoint3vector& p) { polyline3(p); }
    void polyline3_xy(const dvector& x, const dvector& y, double z);
    void polyline3_xyz(const dvector& x, const dvector& y, const dvector& z);

    // ---- plot file and export ----
    // Writes the three lists with ids 4 pane, 4 pane + 1, 4 pane + 2.
    void GUIwriteplot(bfilio& file, int pane);
    // GUIwriteplot on the GUI thread; elsewhere through GUI task 24, waiting.
    void writeplot(bfilio& file, int pane);
    // Exports the page at width x 3/4 width: format 5 Encapsulated
    // PostScript (name + ".eps"), 4 EMF (unsupported here: nothing is
    // written), 0 to 3 BMP, PNG, PPM, XPM through the registered bitmap
    // writer.  Returns "" when written, else the reason (also shown as an
    // information message).
    // A page shown in a window is exported on the GUI thread (GUI task 43,
    // waiting), which replays the same display chains for the screen.
    std::string exportplot(const char* filename, int format, int width, int linescale);
    // exportplot on the calling thread.
    std::string GUIexportplot(const char* filename, int format, int width, int linescale);
    // What GUI task 43 carries.
    struct export_request {
        const char* filename;
        int format, width, linescale;
        std::string result;
        std::exception_ptr error;  // what the export raised, raised again on the caller's thread
    };

    // ---- axes, ticks and legends ----
    // The tick step (1, 2, 3 or 5 times a power of ten) and first and last
    // tick index for about n ticks over lo..hi; a non-finite end raises.
    static void nice_range(rangeinfo& r, double lo, double hi, int n, double tol);
    // First and last decade and the decade code of a range given in natural logarithms.
    static void log_range(rangeinfo& r, double lnlo, double lnhi, int n);
    // The power of ten that scales label values (0 for 0.1 <= |v| <= 999.999).
    static int decade_exponent(double v);
    // Tick or level values over lo..hi (at most 64); returns their count.
    static int nice_ticks(double lo, double hi, int n, dvector& values, bool extend, bool pin);
    // Logarithmic tick values over lo..hi; returns their count.
    static int log_ticks(double lo, double hi, int n, dvector& values, bool extend);
    // Sets up the 2-D frame (log flags: bit 1 x, bit 2 y) and the world window with label margins.
    void frame_axes(double x0, double y0, double x1, double y1, int logflags, bool equal);
    // frame_axes of a box.
    void frame_rect(const dbox& b, int logflags, bool equal) { frame_axes(b.xmin, b.ymin, b.xmax, b.ymax, logflags, equal); }
    // frame_axes of a box widened by 5 % on each side.
    void frame_box(const dbox& b, int logflags, bool equal);
    // Frames the curve's ranges, draws the axes and the curve.
    void frame_curve(const dvector& x, const dvector& y, int logflags, const char* xtitle, const char* ytitle);
    // The frame rectangle and both axes with their ticks, labels and titles.
    void draw_axes(const char* xtitle, const char* ytitle);
    // The window box: the frame widened by the label margins.
    void set_margins();
    // Axis title and tick-label text style of the x and the y axis.
    void xaxis_setup(const char* xtitle);
    void yaxis_setup(const char* ytitle);
    // Linear axes with ticks, labels and a common exponent.
    void lin_xaxis(const char* xtitle);
    void lin_yaxis(const char* ytitle);
    // Logarithmic axes with decade labels and the inner ticks of the decade code.
    void log_xaxis(const char* xtitle);
    void log_yaxis(const char* ytitle);
    // A tick in the frame mode between p (first edge) and q (opposite edge) with the tick vector d.
    void major_tick(const dpoint& p, const dpoint& q, const dpoint& d);
    void minor_tick(const dpoint& p, const dpoint& q, const dpoint& d);
    // The plot title above the frame.
    void title(const char* text);
    // Two centred caption lines in light gray.
    void caption2(const char* line1, const char* line2);
    // A rounded value right-justified at (x, y).
    void value_label(double y, double x, double value, int digits, int e);
    // A legend row: the name at x1, the value right-justified at x2.
    void legend_row(double y, double x1, double x2, const char* name, double value, int digits, int e);
    // The legend of contour levels: a colour bar (painted) or lettered rows.
    void level_legend(const dvector& levels, bool extremes, bool scientific, bool painted, double vmin, double vmax,
                      const bstringvector* header, int set);
    // level_legend as a colour bar.
    void painted_legend(const dvector& levels, bool extremes, bool scientific, double vmin, double vmax,
                        const bstringvector* header, int set) {
        level_legend(levels, extremes, scientific, true, vmin, vmax, header, set);
    }
    // level_legend as lettered rows.
    void lettered_legend(const dvector& levels, bool extremes, bool scientific, double vmin, double vmax,
                         const bstringvector* header, int set) {
        level_legend(levels, extremes, scientific, false, vmin, vmax, header, set);
    }
    // The same with a header of two lines (either may be null).
    void level_legend2(const dvector& levels, bool extremes, bool scientific, bool painted, double vmin,
                       double vmax, const char* line1, const char* line2, int set);
    void painted_legend2(const dvector& levels, bool extremes, bool scientific, double vmin, double vmax,
                         const char* line1, const char* line2, int set) {
        level_legend2(levels, extremes, scientific, true, vmin, vmax, line1, line2, set);
    }
    void lettered_legend2(const dvector& levels, bool extremes, bool scientific, double vmin, double vmax,
                          const char* line1, const char* line2, int set) {
        level_legend2(levels, extremes, scientific, false, vmin, vmax, line1, line2, set);
    }
    // The letter of level k: "a".."z", "A".."Z", then "a".."z" again.
    static int level_letter(int k);
    // The character of curve k: "0".."9", then "A"...
    static int curve_char(int k);
    // A digit character, letters from 10 on.
    static int digit_char(int k);

    // ---- 3-D view ----
    // Prepares a 3-D plot of the bounds' box: logarithms, extents, corners and the frame.
    void setup3d(const boundsrec& b, int logflags, bool equal_xy, bool equal_z, double scale);
    // Resolves the view and builds the view transform.
    void setview(viewspec& view);
    // The box edges facing away from the viewer with axis titles and value ranges.
    void draw_3d_box(const dbox3& box, double zlo, double zhi, const char* xtitle, const char* ytitle,
                     const char* ztitle);
    // draw_3d_box without values.
    void box3d_frame(const char* xtitle, const char* ytitle, const char* ztitle);
    // The edge between projected corners i and j unless one is the hidden corner.
    void box_edge(int i, int j, int hidden);
    // Title and end values along the projected edge from corner i to j.
    void edge_label(int i, int j, double lo, double hi, bool flip, const char* title);
    // The orientation figure of a view in angle form.
    void draw_orientation(double distance, double polar, double azimuth);
    // An elliptic arc at height z as 3-D draws; the clipped form draws the parts inside a box.
    void arc3z(const dpoint& start, double z, double a, double b, double phi0, double sweep);
    void arc3z_clipped(const dpoint& start, double z, double a, double b, double phi0, double sweep,
                       const dbox& box);

    // ---- contour fill, curves and arrows ----
    // Paints the triangle in the colour bands of the levels, from the top down.
    void paint_triangle(const dpoint& p1, const dpoint& p2, const dpoint& p3, double f1, double f2, double f3,
                        const dvector& levels, bool no_lowest);
    // Fills a triangle (or the 6 or 9 boundary points of a curved cell) and outlines it.
    void fill_triangle(const dpoint& p1, const dpoint& p2, const dpoint& p3, int fill, int outline);
    void fill_triangle6(const dpoint* p, int fill, int outline);
    void fill_triangle9(const dpoint* p, int fill, int outline);
    void fill_triangle_v(dpoint p1, dpoint p2, dpoint p3, int fill, int outline) {
        fill_triangle(p1, p2, p3, fill, outline);
    }
    void fill_triangle6v(const dpoint* p, int fill, int outline) { fill_triangle6(p, fill, outline); }
    void fill_triangle9v(const dpoint* p, int fill, int outline) { fill_triangle9(p, fill, outline); }
    // Fills a face and draws the edges of its flags (4 p2-p3, 2 p3-p1, 1 p1-p2).
    void fill_face(const dpoint& p1, const dpoint& p2, const dpoint& p3, int fill, int edge, int edge_flags);
    // A polyline with the label set into a gap, away from the labels placed before.
    void labelled_curve(const dpointvector& points, dpointvector& placed, const char* label);
    // A curve split into segments by the codes (0 gap, 3 end after the point).
    void xyplot(const dvector& x, const dvector& y, dpointvector& placed, const char* label, const bvector& codes);
    void xyplot_points(const dpointvector& points, dpointvector& placed, const char* label, const bvector& codes);
    // One curve, labelled when a label is given.
    void curve(const dvector& x, const dvector& y, dpointvector& placed, const char* label);
    // One traced contour line (logarithms on logarithmic axes).
    void contour_line(const dpointvector& points, dpointvector& placed, const char* label);
    // Point vectors from coordinate vectors, logarithms on logarithmic axes.
    void make_points(dpointvector& points, const dvector& x, const dvector& y) const;
    void log_points(dpointvector& out, const dpointvector& in) const;
    // An arrow from p by (dx, dy) with a head of the given fraction.
    void arrow(const dpoint& p, double dx, double dy, double head) { arrowline(p, {p.x + dx, p.y + dy}, head); }
    // The arrow from p to q; the head is formed in window fractions.
    void arrowline(const dpoint& p, const dpoint& q, double head);
    // An elliptic arc drawn as lines, steps at most max_length long, rotated.
    void arcsegment(const dpoint& start, double a, double b, double phi0, double sweep, double max_length,
                    double rotation);

    // ---- state ----
    drawlist* list = nullptr;         // the list primitives append to
    pagelist* page = nullptr;         // the three lists (the drawing's share below keeps them)
    PlotWindow* window = nullptr;     // attached output window (reached only through its link: it may have gone)
    plotstyle* style = nullptr;       // not owned
    int list_index = 0;               // 0, 1 or 2; also the aspect mode
    std::uint8_t xlog = 0, ylog = 0;  // 2-D axes logarithmic
    std::uint8_t log3[3] = {0, 0, 0}; // 3-D axes logarithmic
    std::uint8_t z_like_x = 0;        // 3-D z extent made equal to the x extent
    std::uint16_t log_bits = 0;       // 1 x log + 2 y log
    double wx0 = 0, wy0 = 0, wdx = 0, wdy = 0;  // world window: origin and extents
    spointvector points;              // window-fraction point buffer
    dpointvector scratch;             // world points of the filled cells
    double user_frame[4] = {};        // x0, y0, x1, y1 in user units
    double frame[4] = {};             // the same in world units
    double window_box[4] = {};        // frame widened by the label margins
    double frame_width = 0, frame_height = 0;
    double frame_cx = 0, frame_cy = 0;
    double char_width = 0, char_height = 0;
    double extent3[3] = {};           // divisors that scale the 3-D box to unit size
    double data3[6] = {};             // x0, y0, z0, x1, y1, z1 of the data
    dtransform view;                  // the 3-D view transform
    dpoint3 corners[9];               // 1-based corners of the 3-D box
    dpoint pcorners[9];               // the corners projected
    boundsrec bounds;                 // bounds of the 3-D plot

private:
    void put_move(spoint p) { list->put_move(p.x, p.y); }
    void put_draw(spoint p) { list->put_draw(p.x, p.y); }
    void put_line(spoint a, spoint b) { list->put_line(a.x, a.y, b.x, b.y); }
    void put_box(spoint a, spoint b, int op) { list->put_rect4(a.x, a.y, b.x, b.y, op); }
    void put_arc(const dbox& b, float a0, float a1, int op);
    // Maps n points (through get(i) giving a world point) into the buffer
    // and appends them as records of opcode op.
    template <class Get>
    void put_mapped(int n, Get get, int op);
    // Fills the closed polygon p[0..n-1], p[0] and outlines it (outline < 0: not outlined).
    void fill_outline(const dpoint* p, int n, int fill, int outline);
    // The linear and logarithmic axis along x (vertical false) or y.
    void lin_axis(bool vertical);
    void log_axis(bool vertical);
    void draw_label_text(double x, double y, double value, int digits, int e, float hj, float vj);
    std::shared_ptr<pagelist> page_share_;  // the drawing's share of its page
    std::shared_ptr<window_link> link_;     // the attached window's link
    // Runs f on the attached window while it exists; false when there is none.
    template <class F>
    bool with_window(F f) const {
        if (!link_) return false;
        std::lock_guard<std::mutex> lock(link_->lock);
        if (!link_->window) return false;
        f(*link_->window);
        return true;
    }
};
