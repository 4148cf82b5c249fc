// The 3-D view of a drawing: the view request and its resolution, the
// preparation of a 3-D plot, the view transform, the box with its axis
// titles and ranges, the orientation figure and arcs at a height.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"

namespace {
// Turns a box of data and a view request into projected lines: the box with its labels, an
// orientation figure and arcs. setup3d comes first and fixes the bounds, extents, corners and
// frame. setview reads those to resolve the request and build the transform, and draw_3d_box
// projects the corners through it and labels the edges. The elliptic arcs share one stepping
// routine that hands each chord to the caller's function.
constexpr double pi = std::numbers::pi;

std::string number_text(double v) {
    std::string s = bstring::double_text(v, 6, true);
    s.erase(0, s.find_first_not_of(' '));
    return s;
}
}  // namespace

void viewspec::reset() {
    distance = 3;
    polar = pi / 3;
    azimuth = 1.375 * pi;
    eye_distance = 3 * std::cos(pi / 3);
    eye_x = eye_y = eye_z = 0;
    mode = 1;
}

void viewspec::setangles(double d, double p, double a) {
    distance = d;
    polar = p * pi / 180;
    azimuth = a * pi / 180;
    mode = 1;
}

void viewspec::setdirection(double p, double a) {
    polar = p * pi / 180;
    azimuth = a * pi / 180;
    mode = 1;
}

void viewspec::seteye(double x, double y, double z) {
    eye_x = x;
    eye_y = y;
    eye_z = z;
    mode = 2;
}

void viewspec::setpoint(double x, double y, double elevation) {
    eye_x = x;
    eye_y = y;
    polar = pi / 2 - elevation * pi / 180;
    mode = 3;
}

// Modes 0, 2 and 3 end as mode 1, so a second call keeps the angles already found. setview calls
// eyepoint next, which replaces the eye computed here by one based on distance.
void viewspec::resolve(const boundsrec& b) {
    const dpoint3& c = b.ref;
    const dpoint3& R = b.range;
    auto azimuth_of_eye = [&] {
        double az = std::atan2(eye_y - c.y, eye_x - c.x);
        if (az > pi) az -= 2 * pi;
        return az;
    };
    if (mode == 2) {
        azimuth = azimuth_of_eye();
        double s = std::hypot(R.x, R.y);
        dpoint3 e{eye_x - c.x, eye_y - c.y, eye_z - c.z};
        // The floor s, the diagonal of the x and y ranges, keeps distance at 1 or more. With
        // ranges 3 and 4 and the eye 10 straight above the centre, s is 5, eye_distance 10,
        // distance 2 and polar 0.
        eye_distance = std::max(norm(e), s);
        distance = s > 0 ? eye_distance / s : 3;
        polar = eye_distance > 0 ? std::acos(std::clamp((eye_z - c.z) / eye_distance, -1.0, 1.0)) : pi / 3;
        mode = 1;
    } else if (mode == 3) {
        // Snaps the azimuth to steps of pi / 128, about 1.4 degrees: a positive angle of 32.6
        // steps becomes 33.09 and is cut to 33.
        azimuth = std::trunc(128 * azimuth_of_eye() / pi + 0.49) * pi / 128;
        mode = 1;
        distance = 3;
        eye_distance = std::hypot(eye_x - c.x, eye_y - c.y);
    } else if (mode == 0) {
        eye_distance = 3;
        distance = 3;
        polar = pi / 3;
        azimuth = 1.375 * pi;
        mode = 1;
    }
    eye_x = c.x + eye_distance * std::cos(azimuth);
    eye_y = c.y + eye_distance * std::sin(azimuth);
    eye_z = c.z + eye_distance * std::cos(polar);
}

void viewspec::eyepoint(const boundsrec& b, bool with_z) {
    double size = with_z ? norm(b.range) : std::hypot(b.range.x, b.range.y);
    double r = distance * size;
    eye_x = b.ref.x + r * std::cos(azimuth);
    eye_y = b.ref.y + r * std::sin(azimuth);
    eye_z = b.ref.z + r * std::cos(polar);
}

void viewspec::print(FILE* f, const char* title) const {
    if (!f) return;
    std::fprintf(f, "%s VIEWPOINT=(%g,%g,%g) ANGLE=(%g,%g,%g)\n", title ? title : "", eye_x, eye_y, eye_z, distance,
                 polar, azimuth);
}

void print_box(const dbox& box, FILE* f, const char* title, const char* end) {
    if (!f) return;
    if (title) std::fprintf(f, "%s ", title);
    std::fprintf(f, "R(%g,%g) U(%g,%g)", box.xmin, box.xmax, box.ymin, box.ymax);
    if (end) std::fputs(end, f);
}

namespace {
[[noreturn]] void bad_3d_range(const char* axis, double lo, double hi) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "BAD %s-Coordinate Range(%g,%g) in 3D Plot", axis, lo, hi);
    TRAP(msg);
}
}  // namespace

void drawing::setup3d(const boundsrec& b, int logflags, bool equal_xy, bool equal_z, double scale) {
    QV_TRACE("drawing::setup3d");
    bounds = b;
    dbox3& box = bounds.box;
    // A logarithm is taken only when the axis minimum is positive; otherwise the axis stays
    // linear, and log3 records which was used.
    log3[0] = (logflags & 1) && box.min.x > 0;
    log3[1] = (logflags & 2) && box.min.y > 0;
    log3[2] = (logflags & 4) && box.min.z > 0;
    if (log3[0]) {
        box.min.x = std::log(box.min.x);
        box.max.x = std::log(box.max.x);
    }
    if (log3[1]) {
        box.min.y = std::log(box.min.y);
        box.max.y = std::log(box.max.y);
    }
    if (log3[2]) {
        box.min.z = std::log(box.min.z);
        box.max.z = std::log(box.max.z);
    }
    adjust_bounds(bounds);
    // box2 is the drawn box: with range 10 and scale 1.1 half is 5.5, so it reaches 0.5 beyond the
    // data at each end.
    const dpoint3 half = 0.5 * scale * bounds.range;
    bounds.box2 = {bounds.ref - half, bounds.ref + half};
    double ex = bounds.range.x, ey = bounds.range.y, ez = bounds.range.z;
    if (!(ex > 0)) bad_3d_range("X", box.min.x, box.max.x);
    if (!(ey > 0)) bad_3d_range("Y", box.min.y, box.max.y);
    // A flat z range gets a thin slab instead of an error, because setview divides by the extent.
    // With x and y extents of 10, d is 0.01 and ez 0.02.
    if (!(ez > 1e-37)) {
        double d = 0.001 * std::max(ex, ey);
        bounds.box2.min.z = bounds.ref.z - d;
        bounds.box2.max.z = bounds.ref.z + d;
        ez = bounds.box2.max.z - bounds.box2.min.z;
    }
    adjust_bounds(bounds);
    // Extents are divisors in setview, so sharing the larger one gives both axes the same unit:
    // ranges 2 and 10 draw in the ratio 1 to 5. A linear and a logarithmic axis are not equalised.
    if (equal_xy && log3[0] == log3[1]) ex = ey = std::max(ex, ey);
    z_like_x = equal_z;
    if (z_like_x && log3[0] == log3[2]) {
        if (ex <= ez)
            ex = ey = ez;
        else
            ez = ex;
    }
    extent3[0] = ex;
    extent3[1] = ey;
    extent3[2] = ez;
    const dbox3& d = bounds.box;
    data3[0] = d.min.x;
    data3[1] = d.min.y;
    data3[2] = d.min.z;
    data3[3] = d.max.x;
    data3[4] = d.max.y;
    data3[5] = d.max.z;
    const dbox3& s = bounds.box2;
    const double xs[9] = {0, s.min.x, s.max.x, s.max.x, s.min.x, s.min.x, s.max.x, s.max.x, s.min.x};
    const double ys[9] = {0, s.min.y, s.min.y, s.max.y, s.max.y, s.min.y, s.min.y, s.max.y, s.max.y};
    double r = 0;
    for (int k = 1; k <= 8; ++k) {
        corners[k] = {xs[k], ys[k], k <= 4 ? s.min.z : s.max.z};
        const dpoint3 q = corners[k] - bounds.ref;
        // r is the farthest corner's distance from the centre in extent units. Turning the view
        // does not change it, so the frame is independent of the angles. Three equal extents at
        // scale 1 give sqrt(0.75), about 0.87.
        r = std::max(r, std::sqrt((q.x / ex) * (q.x / ex) + (q.y / ey) * (q.y / ey) + (q.z / ez) * (q.z / ez)));
    }
    const double f[4] = {-r * scale, -r * scale, r * scale, r * scale};
    for (int k = 0; k < 4; ++k) user_frame[k] = frame[k] = f[k];
}

// Needs setup3d first for the bounds, extents and z_like_x. It changes v, which comes back in
// angle form with its eye point filled in.
void drawing::setview(viewspec& v) {
    QV_TRACE("drawing::setview");
    v.resolve(bounds);
    v.eyepoint(bounds, z_like_x != 0);
    view.identity();
    view.translate(bounds.ref.x, bounds.ref.y, bounds.ref.z);
    view.scale(1 / extent3[0], 1 / extent3[1], 1 / extent3[2]);
    view.rotate_z(v.azimuth + pi / 2);
    view.rotate_x(v.polar - pi / 2);
    view.a[12] = v.distance;
}

void drawing::box_edge(int i, int j, int hidden) {
    // Three edges meet at each corner, so leaving out those of the nearest one opens the box
    // towards the viewer.
    if (i == hidden || j == hidden) return;
    line(pcorners[i], pcorners[j]);
}

void drawing::edge_label(int i, int j, double lo, double hi, bool flip, const char* title) {
    QV_TRACE("drawing::edge_label");
    const double dx = pcorners[j].x - pcorners[i].x, dy = pcorners[j].y - pcorners[i].y;
    const int angle = int(std::atan2(dy, dx) * 180 / pi);
    const dpoint o = flip ? dpoint{-0.05 * dy, 0.05 * dx} : dpoint{0.05 * dy, -0.05 * dx};
    const float vj = flip ? 0 : 1;
    if (title && *title) {
        settextstyle(style->font, style->textsize[0], 0, angle);
        settextjustify(0.5f, vj);
        text(0.5 * (pcorners[i] + pcorners[j]) + o, title);
    }
    if (lo != hi) {
        settextstyle(style->font, style->textsize[1], 0, angle);
        settextjustify(0, vj);
        text(pcorners[i] + o, number_text(lo).c_str());
        settextjustify(1, vj);
        text(pcorners[j] + o, number_text(hi).c_str());
    }
}

namespace {
// The box edges and, per hidden corner, the x, y and z edges that carry labels.
constexpr int box_edges[12][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {1, 5}, {2, 6},
                                  {3, 7}, {4, 8}, {5, 6}, {6, 7}, {7, 8}, {8, 5}};
// Row 0 is empty because corners count from 1. No edge listed touches the row's hidden corner, so
// labels sit on drawn edges; x and y use the bottom face, and z edges run from low to high.
constexpr int label_edges[9][3][2] = {
    {},
    {{4, 3}, {3, 2}, {4, 8}}, {{4, 3}, {1, 4}, {1, 5}}, {{2, 1}, {1, 4}, {2, 6}}, {{2, 1}, {3, 2}, {3, 7}},
    {{1, 2}, {4, 1}, {4, 8}}, {{1, 2}, {2, 3}, {1, 5}}, {{3, 4}, {2, 3}, {2, 6}}, {{3, 4}, {4, 1}, {3, 7}},
};
// Corner coordinates in corner order: x is low at 1, 4, 5, 8; y low at 1, 2, 5, 6; z low at 1..4.
bool low_x(int c) { return c == 1 || c == 4 || c == 5 || c == 8; }
bool low_y(int c) { return c == 1 || c == 2 || c == 5 || c == 6; }
bool low_z(int c) { return c <= 4; }
}  // namespace

// The corners drawn are those of setup3d; box, zlo and zhi supply only the numbers written.
void drawing::draw_3d_box(const dbox3& box, double zlo, double zhi, const char* xtitle, const char* ytitle,
                          const char* ztitle) {
    QV_TRACE("drawing::draw_3d_box");
    setcolor(style->frame_color());
    int hidden = 1;
    double nearest = 1e300;
    for (int k = 1; k <= 8; ++k) {
        double h = view.project(pcorners[k], corners[k]);
        if (h < nearest) {
            nearest = h;
            hidden = k;
        }
    }
    for (const auto& e : box_edges) box_edge(e[0], e[1], hidden);
    settextcolor(style->label_color());
    const auto& le = label_edges[hidden];
    // Matches the numbers to the direction of the edge: 4 to 3 runs from low x to high x, while 2
    // to 1 gets the maximum at its first end.
    auto ends = [](int i, int j, bool (*low)(int), double lo, double hi, double& a, double& b) {
        a = low(i) ? lo : hi;
        b = low(j) ? lo : hi;
    };
    double a, b;
    ends(le[0][0], le[0][1], low_x, box.min.x, box.max.x, a, b);
    edge_label(le[0][0], le[0][1], a, b, false, xtitle);
    ends(le[1][0], le[1][1], low_y, box.min.y, box.max.y, a, b);
    edge_label(le[1][0], le[1][1], a, b, false, ytitle);
    ends(le[2][0], le[2][1], low_z, zlo, zhi, a, b);
    edge_label(le[2][0], le[2][1], a, b, true, ztitle);
}

void drawing::box3d_frame(const char* xtitle, const char* ytitle, const char* ztitle) {
    QV_TRACE("drawing::box3d_frame");
    // Equal ends make edge_label leave out the numbers, so only the titles appear.
    dbox3 flat{{0, 0, 0}, {0, 0, 0}};
    draw_3d_box(flat, 0, 0, xtitle, ytitle, ztitle);
}

// Takes radians. It runs its own setup3d and setview, which replace the drawing's earlier bounds,
// frame and view, so a plot needs both calls again before more is drawn in it.
void drawing::draw_orientation(double distance, double polar, double azimuth) {
    QV_TRACE("drawing::draw_orientation");
    viewspec v;
    v.distance = distance;
    v.polar = polar;
    v.azimuth = azimuth;
    v.mode = 1;
    boundsrec b;
    init_bounds(b);
    b.box = unit_box;
    adjust_bounds(b);
    z_like_x = 0;
    setup3d(b, 0, true, false, 1.1);
    setwindowxy(frame[0], frame[1], frame[2], frame[3], false);
    setview(v);
    auto path = [this](std::initializer_list<dpoint3> pts) {
        dpoint3vector p;
        for (const dpoint3& q : pts) p.append(q);
        polyline3(p);
    };
    const palette& pal = palettes[0];
    setcolor(pal.gray75);
    // One stroke covers the nine cube edges away from the origin, retracing one; the three edges
    // at the origin are left to the arrows.
    path({{0, 1, 1}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1},
          {1, 1, 1}, {1, 1, 0}});
    setcolor(pal.black);
    path({{0, 0, 0}, {1, 0, 0}, {1, -0.05, 0}, {1.15, 0.025, 0}, {1, 0.1, 0}, {1, 0.05, 0}, {0.05, 0.05, 0}});
    path({{0, 0, 0}, {0, 1, 0}, {-0.05, 1, 0}, {0.025, 1.15, 0}, {0.1, 1, 0}, {0.05, 1, 0}, {0.05, 0.05, 0}});
    setcolor(pal.blue);
    path({{0, 0, 0}, {0, 0, 1}, {-0.035, -0.035, 1}, {0.018, 0.018, 1.15}, {0.07, 0.07, 1}, {0.035, 0.035, 1},
          {0, 0.035, 0.035}});
    setcolor(pal.red);
    for (dpoint3 q : {dpoint3{0, 0, 0}, dpoint3{1, 0, 0}, dpoint3{1, 1, 0}, dpoint3{0, 1, 0}})
        line3({0.5, 0.5, 1}, q);
}

namespace {
// Steps an elliptic arc with half-axes a, b from start, calling step(from, to)
// per step; h0 bounds the step angle (besides a fifth of the sweep and 10 degrees).
template <class Step>
void walk_arc(dpoint start, double a, double b, double phi0, double sweep, double h0, double rotation, Step step) {
    if (a == 0 || b == 0 || sweep == 0 || !std::isfinite(sweep)) return;
    // A sweep of 1 radian has h 0.17453 when h0 is large, so n is 5.73 cut to 5 and the actual
    // step is 0.2, a little above h.
    double h = std::min({std::fabs(sweep) / 5, 0.17453, h0});
    if (!(h > 0)) return;
    int n = int(std::min(std::fabs(sweep) / h, 1e6));
    if (n == 0) return;
    const double d = sweep / n, ch = std::cos(d / 2), sh = std::sin(d / 2);
    const double cr = std::cos(rotation), sr = std::sin(rotation);
    double c = std::cos(phi0), s = std::sin(phi0);
    // The centre is not needed: start must lie at angle phi0, and each chord is added to it. With
    // a and b 1, phi0 0 and sweep pi / 2, start (1, 0) leads to (0, 1).
    dpoint p = start;
    for (int k = 1; k <= n; ++k) {
        double c1 = c * ch - s * sh, s1 = s * ch + c * sh;  // the middle of the step
        // The exact chord to the next point: 2 sin(d / 2) along the midpoint tangent.
        double dx = -a * s1 * (2 * sh), dy = b * c1 * (2 * sh);
        if (rotation != 0) {
            double rx = dx * cr - dy * sr;
            dy = dx * sr + dy * cr;
            dx = rx;
        }
        dpoint q{p.x + dx, p.y + dy};
        step(p, q);
        p = q;
        c = c1 * ch - s1 * sh;
        s = s1 * ch + c1 * sh;
    }
}
}  // namespace

void drawing::arc3z(const dpoint& start, double z, double a, double b, double phi0, double sweep) {
    QV_TRACE("drawing::arc3z");
    if (a == 0 || b == 0 || sweep == 0) return;
    move3({start.x, start.y, z});
    walk_arc(start, a, b, phi0, sweep, 1e300, 0, [&](dpoint, dpoint q) { draw3({q.x, q.y, z}); });
}

void drawing::arc3z_clipped(const dpoint& start, double z, double a, double b, double phi0, double sweep,
                            const dbox& box) {
    QV_TRACE("drawing::arc3z_clipped");
    walk_arc(start, a, b, phi0, sweep, 1e300, 0, [&](dpoint p, dpoint q) {
        dpoint u, w;
        // Each chord is clipped alone and drawn as a separate line, because a clipped chord need
        // not begin where the last one ended.
        if (box.clip_segment(u, w, p, q) != 4) line3z(u, w, z);
    });
}

void drawing::arcsegment(const dpoint& start, double a, double b, double phi0, double sweep, double max_length,
                         double rotation) {
    QV_TRACE("drawing::arcsegment");
    double m = std::min(std::fabs(a), std::fabs(b));
    // Turns a length into a step angle: 0.1 over a smaller half-axis of 2 gives 0.05 radians. A
    // zero half-axis or a max_length of 0 makes walk_arc draw nothing.
    double h0 = m > 0 ? max_length / m : 0;
    walk_arc(start, a, b, phi0, sweep, h0, rotation, [&](dpoint p, dpoint q) { line(p, q); });
}
