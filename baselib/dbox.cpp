// Boxes; see dbox.h.
#include "baselib/dbox.h"

#include <algorithm>
#include <string>

#include "baselib/bstring.h"

namespace {
// Writes the number in the default format followed by the text.
void put_number(FILE* f, double v, const char* after) {
    bstring s;
    s.assign_double(v);
    std::fprintf(f, "%s%s", s.c_str(), after);
}

// -1 below lo, +1 above hi, 0 inside (a boundary value is inside).
int side_class(double v, double lo, double hi) { return v < lo ? -1 : (v > hi ? 1 : 0); }
}  // namespace

void dbox::enlarge(dpoint p) {
    // The two x tests are independent, so a box started inverted (xmin above xmax) takes both
    // bounds from its first point. A NaN coordinate fails both tests and changes nothing.
    if (p.x <= xmin) xmin = p.x;
    if (p.x > xmax) xmax = p.x;
    if (p.y <= ymin) ymin = p.y;
    if (p.y > ymax) ymax = p.y;
}

void dbox::enlarge(const dbox& b) {
    xmin = std::min(xmin, b.xmin);
    ymin = std::min(ymin, b.ymin);
    xmax = std::max(xmax, b.xmax);
    ymax = std::max(ymax, b.ymax);
}

// Clips first against the x range, then the y range, sliding an outside end along the segment to
// the edge it crosses. The side classes choose the edge and must be refreshed whenever an end
// moves. In the box 0..1 by 0..1, the segment (-1,0.5)-(2,0.5) becomes (0,0.5)-(1,0.5) with result
// 3.
int dbox::clip_segment(dpoint& p, dpoint& q, dpoint a, dpoint b) const {
    p = a;
    q = b;
    int px = side_class(p.x, xmin, xmax), qx = side_class(q.x, xmin, xmax);
    if (px != 0 && px == qx) return 4;
    int py = side_class(p.y, ymin, ymax), qy = side_class(q.y, ymin, ymax);
    if (py != 0 && py == qy) return 4;
    int flags = 0;
    if (px != 0) {
        double X = px < 0 ? xmin : xmax;
        // p.x and q.x lie in different classes here, so the divisor is not zero. p.y must be
        // computed before p.x is overwritten.
        p.y = p.y + (X - p.x) * (q.y - p.y) / (q.x - p.x);
        p.x = X;
        py = side_class(p.y, ymin, ymax);
        flags = 1;
    }
    if (qx != 0) {
        double X = qx < 0 ? xmin : xmax;
        q.y = p.y + (X - p.x) * (q.y - p.y) / (q.x - p.x);
        q.x = X;
        flags |= 2;
        qy = side_class(q.y, ymin, ymax);
    }
    // The x clipping can reveal a miss past a corner: in the unit box, (-1,0.5)-(0.5,2) moves p to
    // (0,1.5), now above like q. The result is 4 although p has already been changed.
    if (py != 0 && py == qy) return 4;
    if (py != 0) {
        double Y = py < 0 ? ymin : ymax;
        p.x = p.x + (Y - p.y) * (q.x - p.x) / (q.y - p.y);
        p.y = Y;
        // Or-ed in, because the x step may have set the bit already.
        flags |= 1;
    }
    if (qy != 0) {
        double Y = qy < 0 ? ymin : ymax;
        q.x = p.x + (Y - p.y) * (q.x - p.x) / (q.y - p.y);
        q.y = Y;
        flags |= 2;
    }
    return flags;
}

void dbox::print(FILE* f, const char* title) const {
    std::fprintf(f, "%s (", title);
    // Each suffix carries the punctuation up to the next number, so the order of the calls forms
    // the line.
    put_number(f, xmin, ",");
    put_number(f, ymin, ") (");
    put_number(f, xmax, ",");
    put_number(f, ymax, ")\n");
}

void dbox3::set_xy(const dbox& b) {
    min.x = b.xmin;
    min.y = b.ymin;
    max.x = b.xmax;
    max.y = b.ymax;
}

void dbox3::enlarge_xy(dpoint p) {
    min.x = std::min(min.x, p.x);
    max.x = std::max(max.x, p.x);
    min.y = std::min(min.y, p.y);
    max.y = std::max(max.y, p.y);
}

void dbox3::enlarge(const dpoint3& p) {
    enlarge_xy({p.x, p.y});
    min.z = std::min(min.z, p.z);
    max.z = std::max(max.z, p.z);
}

void dbox3::enlarge(const dbox3& b) {
    min.x = std::min(min.x, b.min.x);
    min.y = std::min(min.y, b.min.y);
    min.z = std::min(min.z, b.min.z);
    max.x = std::max(max.x, b.max.x);
    max.y = std::max(max.y, b.max.y);
    max.z = std::max(max.z, b.max.z);
}

void dbox3::print(FILE* f, const char* title) const {
    std::fprintf(f, "%s (", title);
    put_number(f, min.x, ",");
    put_number(f, min.y, ",");
    put_number(f, min.z, ") (");
    put_number(f, max.x, ",");
    put_number(f, max.y, ",");
    put_number(f, max.z, ")\n");
}
