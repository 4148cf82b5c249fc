// Axis-aligned rectangles over one coordinate type: the float box `sbox` of
// the drawing code, the integer clipping window `lbox` of the display-list
// replayers and the 16-bit `nbox`.  The box is closed (a point on an edge is
// inside) and valid when each minimum is at most its maximum; the members
// neither check nor repair that.  clip_segment cuts a segment to the box so
// that the replayers draw only its visible part.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

// A rectangle with bounds of type T.
template <class T>
struct basic_box {
    T xmin{}, ymin{}, xmax{}, ymax{};

    // Whether the point lies in the box (bounds included; false for a NaN coordinate).
    template <class P>
    bool contains(const P& p) const noexcept {
        return contains_xy(p.x, p.y);
    }
    // contains for two coordinates.
    bool contains_xy(T x, T y) const noexcept { return xmin <= x && x <= xmax && ymin <= y && y <= ymax; }
    // Each bound becomes the wider of the two boxes'.
    basic_box& merge(const basic_box& o) noexcept {
        if (o.xmin < xmin) xmin = o.xmin;
        if (o.ymin < ymin) ymin = o.ymin;
        if (o.xmax > xmax) xmax = o.xmax;
        if (o.ymax > ymax) ymax = o.ymax;
        return *this;
    }
    // Widens the bounds to cover the point.
    template <class P>
    basic_box& extend(const P& p) noexcept {
        if (p.x < xmin) xmin = p.x;
        if (p.x > xmax) xmax = p.x;
        if (p.y < ymin) ymin = p.y;
        if (p.y > ymax) ymax = p.y;
        return *this;
    }
    // merge (the float boxes' name).
    basic_box& enlarge(const basic_box& o) noexcept { return merge(o); }
    // extend (the float boxes' name).
    template <class P>
    basic_box& include(const P& p) noexcept {
        return extend(p);
    }

    // Clips the segment a-b to the box, first against the vertical edges,
    // then against the horizontal ones, leaving the visible part in p-q.
    // Returns 0 when nothing moved, 1 when the start moved onto an edge, 2
    // when the end did, 3 when both did, and 4 when nothing is visible (p and
    // q are then not to be used).  Each new coordinate is base + (product of
    // two differences) / difference, the product formed first; integer boxes
    // form it in 64 bits and truncate the quotient toward zero.
    template <class P>
    int clip_segment(P& p, P& q, const P& a, const P& b) const noexcept
        requires std::is_signed_v<T>
    {
        using W = std::conditional_t<std::is_integral_v<T>, std::int64_t, T>;
        auto code = [](T u, T lo, T hi) { return u < lo ? -1 : (u > hi ? 1 : 0); };
        // base + (m1 - s1)(m2 - s2) / (d1 - d2)
        auto at = [](T base, T m1, T s1, T m2, T s2, T d1, T d2) {
            return T(W(base) + ((W(m1) - W(s1)) * (W(m2) - W(s2))) / (W(d1) - W(d2)));
        };
        p = a;
        q = b;
        int px = code(p.x, xmin, xmax), qx = code(q.x, xmin, xmax);
        if (px * qx == 1) return 4;
        int py = code(p.y, ymin, ymax), qy = code(q.y, ymin, ymax);
        if (py * qy == 1) return 4;
        int r = 0;
        if (px != 0) {
            T e = px < 0 ? xmin : xmax;
            p.y = at(p.y, e, p.x, q.y, p.y, q.x, p.x);
            p.x = e;
            r = 1;
            py = code(p.y, ymin, ymax);
        }
        if (qx != 0) {
            T e = qx < 0 ? xmin : xmax;
            q.y = at(p.y, e, p.x, q.y, p.y, q.x, p.x);
            q.x = e;
            r |= 2;
            qy = code(q.y, ymin, ymax);
        }
        if (py * qy == 1) return 4;
        if (py != 0) {
            T e = py < 0 ? ymin : ymax;
            p.x = at(p.x, e, p.y, q.x, p.x, q.y, p.y);
            p.y = e;
            r |= 1;
        }
        if (qy != 0) {
            T e = qy < 0 ? ymin : ymax;
            q.x = at(p.x, e, p.y, q.x, p.x, q.y, p.y);
            q.y = e;
            r |= 2;
        }
        return r;
    }

    // Integer boxes: "<title> (xmin,ymin)(xmax,ymax)\n".  Float boxes:
    // "<title> (xmin,ymin) (xmax,ymax)\n" with the default number format.
    void print(FILE* f, const char* title) const;
};

// The float rectangle of the drawing code.
using sbox = basic_box<float>;
// The integer clipping window of the replayers.
using lbox = basic_box<std::int32_t>;
// The 16-bit rectangle.
using nbox = basic_box<std::uint16_t>;

namespace boxdetail {
// The default number text of bstring::assign_double.
std::string default_number(double v);
}  // namespace boxdetail

template <class T>
void basic_box<T>::print(FILE* f, const char* title) const {
    if (!f) return;
    const char* t = title ? title : "";
    if constexpr (std::is_floating_point_v<T>) {
        using boxdetail::default_number;
        std::fprintf(f, "%s (%s,%s) (%s,%s)\n", t, default_number(xmin).c_str(), default_number(ymin).c_str(),
                     default_number(xmax).c_str(), default_number(ymax).c_str());
    } else {
        std::fprintf(f, "%s (%d,%d)(%d,%d)\n", t, int(xmin), int(ymin), int(xmax), int(ymax));
    }
}
