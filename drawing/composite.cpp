// Composite drawing operations: contour bands of a triangle, filled and
// outlined cells and faces, curves with labels set into gaps, curves with
// segment codes, and arrows.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"

namespace {
// A polygon corner with its value.
struct valued {
    dpoint p;
    double f;
};
}  // namespace

// Works from the highest level the triangle reaches down to the first: each round cuts the
// remaining polygon at the level, paints the part above and carries the part below on. With levels
// 1, 2, 3 and corner values 0.5, 1.5, 2.5 it starts at level 2, paints band 2, then band 1, and
// last the rest below 1, also in colour 1, unless no_lowest is set.
void drawing::paint_triangle(const dpoint& p1, const dpoint& p2, const dpoint& p3, double f1, double f2, double f3,
                             const dvector& L, bool no_lowest) {
    QV_TRACE("drawing::paint_triangle");
    const int n = L.count();
    if (n < 1) return;
    const double fmax = std::max({f1, f2, f3});
    // Levels must ascend: the search stops at the highest one not above the largest corner value,
    // or at the first.
    int k = n;
    while (k > 1 && L[k] > fmax) --k;
    // The polygons live on the stack: a triangle cut by levels keeps at most
    // one more corner per cut than it had.
    valued P[8] = {{p1, f1}, {p2, f2}, {p3, f3}}, up[8], lo[8];
    int np = 3;
    double level = L[k], w = k < n ? L[k + 1] - L[k] : L[k];
    dpointvector& poly = scratch;
    for (;;) {
        int nu = 0, nl = 0;
        for (int i = 0; i < np; ++i) {
            const valued& a = P[(i + np - 1) % np];
            const valued& b = P[i];
            // A value equal to the level counts as below. The ends of a cut edge therefore differ
            // in value, and t never divides by zero.
            if ((b.f <= level && a.f > level) || (b.f > level && a.f <= level)) {
                // t is the weight of a: values 1 at a and 3 at b with level 2.5 give t = 0.25, a
                // quarter of the way from b to a.
                double t = (b.f - level) / (b.f - a.f);
                dpoint c = (1 - t) * b.p + t * a.p;
                if (nu < 8) up[nu++] = {c, level};
                if (nl < 8) lo[nl++] = {c, level - 0.001 * w};
            }
            if (b.f > level) {
                if (nu < 8) up[nu++] = b;
            } else if (nl < 8) {
                lo[nl++] = b;
            }
        }
        if (nu > 0 && k < n) {
            poly.resize(0, nu + 1);
            for (int i = 0; i < nu; ++i) poly.append(up[i].p);
            poly.append(up[0].p);
            level_color(k, n - 1);
            polyfill(poly);
        }
        if (nl > 0) {
            std::copy(lo, lo + nl, P);
            np = nl;
        }
        --k;
        if (k == 0) {
            if (nl > 0 && !no_lowest) {
                poly.resize(0, nl);
                for (int i = 0; i < nl; ++i) poly.append(lo[i].p);
                level_color(1, n - 1);
                polyfill(poly);
            }
            return;
        }
        level = L[k];
        w = L[k + 1] - L[k];
        if (nl == 0) return;
    }
}

// Repeating p[0] closes the polygon for the fill and the outline alike, so n must be at least 1.
// The outline is recorded after the fill to lie on top of it.
void drawing::fill_outline(const dpoint* p, int n, int fill, int outline) {
    scratch.resize(0, n + 1);
    for (int i = 0; i < n; ++i) scratch.append(p[i]);
    scratch.append(p[0]);
    setcolor(fill);
    polyfill(scratch);
    if (outline < 0) return;
    setcolor(outline);
    poly(scratch);
}

void drawing::fill_triangle(const dpoint& p1, const dpoint& p2, const dpoint& p3, int fill, int outline) {
    const dpoint p[3] = {p1, p2, p3};
    fill_outline(p, 3, fill, outline);
}

void drawing::fill_triangle6(const dpoint* p, int fill, int outline) { fill_outline(p, 6, fill, outline); }

void drawing::fill_triangle9(const dpoint* p, int fill, int outline) { fill_outline(p, 9, fill, outline); }

// The -1 suppresses the common outline because edges are chosen one by one: flags 5 draws p2-p3
// and p1-p2 but not p3-p1.
void drawing::fill_face(const dpoint& p1, const dpoint& p2, const dpoint& p3, int fill, int edge, int flags) {
    const dpoint p[3] = {p1, p2, p3};
    fill_outline(p, 3, fill, -1);
    if (flags == 0) return;
    setcolor(edge);
    if (flags & 4) line(p2, p3);
    if (flags & 2) line(p3, p1);
    if (flags & 1) line(p1, p2);
}

// Picks a point near the middle, shifts it until it is clear of the placed labels, draws the curve
// on both sides of a gap there and centres the label in it. The points are world coordinates,
// logarithms already taken.
void drawing::labelled_curve(const dpointvector& pts, dpointvector& placed, const char* label) {
    QV_TRACE("drawing::labelled_curve");
    const int n = pts.count();
    if (!label || !*label || n < 2 || !(char_width != 0) || !(char_height != 0)) {
        poly(pts);
        return;
    }
    // Squared distance in character cells, so the limits below follow the text size; the check
    // above rules out zero divisors.
    auto d2 = [this](dpoint a, dpoint b) {
        double dx = (a.x - b.x) / char_width, dy = (a.y - b.y) / char_height;
        return dx * dx + dy * dy;
    };
    // The label stands near the middle of the curve, moved by an amount
    // drawn from the curve itself (its length, its label and how many labels
    // stand already), so that the labels of neighbouring curves are
    // staggered and the same picture is drawn in every run.
    std::uint32_t h = std::uint32_t(n) * 2654435761u ^ std::uint32_t(placed.count()) * 40503u;
    for (const char* c = label; *c; ++c) h = (h ^ std::uint8_t(*c)) * 16777619u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    int i = n / 2;
    // The low 15 bits of h give a factor from about -1 to 1, so the shift stays under half the
    // curve: n = 103 moves i = 51 by at most 47 points either way.
    if (n > 2) i = n / 2 + int(0.47 * (n - 3) * (int(h & 0x7FFF) - 16383) / 16384);
    i = std::clamp(i, 1, n - 1);
    if (placed.count() > 0) {
        bool found = false;
        for (int attempt = 1; attempt <= 10; ++attempt) {
            double best = 100;
            for (const dpoint& q : placed) best = std::min(best, d2(pts[i], q));
            if (best > 2) {
                found = true;
                break;
            }
            // The strides grow and lead back towards the middle: with n = 100, i = 60 goes on to
            // 59, 57, 54, 50 and then 55.
            i += i > n / 2 ? -attempt : attempt;
            if (i < 2 || i > n - 2) break;
        }
        // A curve that finds no free place is drawn without its label and adds nothing to placed.
        if (!found) {
            poly(pts);
            return;
        }
    }
    const dpoint s = pts[i];
    // j becomes the first point at least one character unit away from s, or the last point of the
    // curve.
    int j = i + 1;
    while (j < n && d2(s, pts[j]) < 1) ++j;
    const dpoint c = j - i > 1 ? pts[(i + j) / 2] : 0.5 * (s + pts[j]);
    if (i > 1) poly_range(pts, 1, i);
    if (j < n) poly_range(pts, j, n - j + 1);
    auto approach = [&](dpoint from) {
        // Narrows the gap from one end: the line advances in tenths towards c until it is within
        // half a character unit.
        dpoint q = from, stepv = 0.1 * (c - from);
        for (int k = 0; k < 10 && d2(q, c) > 0.25; ++k) q = q + stepv;
        line(from, q);
    };
    approach(s);
    approach(pts[j]);
    settextjustify(0.5f, 0.5f);
    move(c);
    outtext(label);
    placed.append(c);
}

// Each segment goes to labelled_curve by itself, and a point without a code counts as code 1.
// Codes 1, 1, 3, 1, 0, 1 give points 1 to 3, then 4 alone and 6 alone; point 5 is dropped.
void drawing::xyplot(const dvector& x, const dvector& y, dpointvector& placed, const char* label,
                     const bvector& codes) {
    QV_TRACE("drawing::xyplot");
    if (x.count() != y.count()) TRAP("LENGTH ERROR");
    dpointvector seg;
    for (int i = 1; i <= x.count(); ++i) {
        int code = i <= codes.count() ? codes[i] : 1;
        if (code == 0) {
            if (!seg.empty()) labelled_curve(seg, placed, label);
            seg.resize(0);
            continue;
        }
        dpoint p{x[i], y[i]};
        if (xlog) p.x = std::log(p.x);
        if (ylog) p.y = std::log(p.y);
        seg.append(p);
        if (code == 3) {
            labelled_curve(seg, placed, label);
            seg.resize(0);
        }
    }
    if (!seg.empty()) labelled_curve(seg, placed, label);
}

// xyplot takes the logarithms, so pts must hold user units.
void drawing::xyplot_points(const dpointvector& pts, dpointvector& placed, const char* label, const bvector& codes) {
    QV_TRACE("drawing::xyplot_points");
    dvector x(pts.count()), y(pts.count());
    for (int i = 1; i <= pts.count(); ++i) {
        x[i] = pts[i].x;
        y[i] = pts[i].y;
    }
    xyplot(x, y, placed, label, codes);
}

void drawing::curve(const dvector& x, const dvector& y, dpointvector& placed, const char* label) {
    QV_TRACE("drawing::curve");
    if (x.count() != y.count()) TRAP("LENGTH ERROR");
    dpointvector p;
    make_points(p, x, y);
    if (label && *label)
        labelled_curve(p, placed, label);
    else
        poly(p);
}

void drawing::contour_line(const dpointvector& pts, dpointvector& placed, const char* label) {
    QV_TRACE("drawing::contour_line");
    if (!xlog && !ylog) {
        labelled_curve(pts, placed, label);
        return;
    }
    dpointvector p;
    log_points(p, pts);
    labelled_curve(p, placed, label);
}

void drawing::make_points(dpointvector& p, const dvector& x, const dvector& y) const {
    if (x.count() != y.count()) TRAP("LENGTH ERROR");
    p.resize(0, x.count());
    for (int i = 1; i <= x.count(); ++i)
        p.append(dpoint{xlog ? std::log(x[i]) : x[i], ylog ? std::log(y[i]) : y[i]});
}

// out is emptied before in is read, so the two must be different vectors.
void drawing::log_points(dpointvector& out, const dpointvector& in) const {
    out.resize(0, in.count());
    for (const dpoint& q : in) out.append(dpoint{xlog ? std::log(q.x) : q.x, ylog ? std::log(q.y) : q.y});
}

// 0.943 and 0.333 form nearly a unit vector, so each barb is about h times as long as the shaft. A
// mapped shaft from (0, 0) to (1, 0) with h = 0.1 gets barbs ending at (0.9057, -0.0333) and
// (0.9057, 0.0333).
void drawing::arrowline(const dpoint& p, const dpoint& q, double h) {
    const spoint a = map_point(p), b = map_point(q);
    list->put_line(a.x, a.y, b.x, b.y);
    const float ex = float(h * (b.x - a.x)), ey = float(h * (b.y - a.y));
    list->put_line(b.x, b.y, b.x - (0.943f * ex - 0.333f * ey), b.y - (0.943f * ey + 0.333f * ex));
    list->put_line(b.x, b.y, b.x - (0.943f * ex + 0.333f * ey), b.y - (0.943f * ey - 0.333f * ex));
}
