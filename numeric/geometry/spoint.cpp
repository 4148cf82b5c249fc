// Float boxes: unions, extension and the print.
#include "numeric/geometry/spoint.h"

#include <algorithm>

// Grows a float box in place by another box or a point, and prints it; the growing methods return
// the box itself, so calls can be chained.
sbox3& sbox3::enlarge(const sbox3& o) {
    xmin = std::min(xmin, o.xmin);
    ymin = std::min(ymin, o.ymin);
    zmin = std::min(zmin, o.zmin);
    xmax = std::max(xmax, o.xmax);
    ymax = std::max(ymax, o.ymax);
    zmax = std::max(zmax, o.zmax);
    return *this;
}

sbox3& sbox3::include(const spoint3& p) {
    include_xy(spoint{p.x, p.y});
    zmin = std::min(zmin, p.z);
    zmax = std::max(zmax, p.z);
    return *this;
}

// Bounds only ever widen: a default box, all zeros, given (2,3) spans 0..2 by 0..3, still holding
// the origin. A NaN coordinate compares false and leaves its bounds unchanged.
sbox3& sbox3::include_xy(const spoint& p) {
    xmin = std::min(xmin, p.x);
    xmax = std::max(xmax, p.x);
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
    return *this;
}

void sbox3::print(FILE* f, const char* label) const {
    if (!f) return;
    using boxdetail::default_number;
    // A null label prints as empty text, so the line then starts with the space.
    std::fprintf(f, "%s (%s,%s,%s) (%s,%s,%s)\n", label ? label : "", default_number(xmin).c_str(),
                 default_number(ymin).c_str(), default_number(zmin).c_str(), default_number(xmax).c_str(),
                 default_number(ymax).c_str(), default_number(zmax).c_str());
}
