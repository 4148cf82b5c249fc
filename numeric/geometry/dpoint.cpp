// Double-precision point vectors; see dpoint.h.
#include "numeric/geometry/dpoint.h"

#include <cmath>
#include <string>

namespace {
// The polyline through the points P at ascending parameters s, read at t
// and clamped at both ends.
template <class V, class P>
P polyline_at(const V& points, double t, const dvector& s, int* hint, P (*blend)(const P&, const P&, double)) {
    // Needs at least one point and a parameter in s for each point, since both ends are read by
    // index.
    int n = points.count();
    if (t < s[1]) return points[1];
    if (t > s[n]) return points[n];
    int i = s.locate(t, hint);
    // The fraction of the segment covered: parameters 2 and 4 with t = 3.5 give u = 0.75. Equal
    // neighbouring parameters would divide by zero.
    double u = (t - s[i]) / (s[i + 1] - s[i]);
    return blend(points[i], points[i + 1], u);
}

dpoint3 blend3(const dpoint3& a, const dpoint3& b, double u) {
    // This form returns a exactly at u = 0 and b exactly at u = 1 for finite coordinates.
    return {u * b.x + (1 - u) * a.x, u * b.y + (1 - u) * a.y, u * b.z + (1 - u) * a.z};
}

dpoint4 blend4(const dpoint4& a, const dpoint4& b, double u) {
    // The weight is blended like the other coordinates, with no division by it, so the result is
    // again a homogeneous point.
    return {u * b.x + (1 - u) * a.x, u * b.y + (1 - u) * a.y, u * b.z + (1 - u) * a.z, u * b.w + (1 - u) * a.w};
}
}  // namespace

int dpoint3vector::enlist_near(const dpoint3& p, double t) {
    const dpoint3* q = elements();
    // The scan is linear and stops at the first match, which need not be the nearest. The raw
    // elements count from 0, hence i + 1 for the index. With t = 0 nothing matches, not even an
    // equal point.
    for (int i = 0; i < count(); ++i)
        if (std::fabs(q[i].x - p.x) < t && std::fabs(q[i].y - p.y) < t && std::fabs(q[i].z - p.z) < t) return i + 1;
    return append(p);
}

dpoint3 dpoint3vector::interp(double t, const dvector& s, int* hint) const {
    return polyline_at(*this, t, s, hint, &blend3);
}

dpoint4 dpoint4vector::interp(double t, const dvector& s, int* hint) const {
    return polyline_at(*this, t, s, hint, &blend4);
}

void dpoint4vector::print(FILE* f, const char* title, int digits) const {
    // The whole listing is gathered in one string and handed over in a single put.
    std::string s;
    vecdetail::appendf(s, "\n        %s\n", title ? title : "");
    for (int i = 1; i <= count(); ++i) {
        const dpoint4& p = (*this)[i];
        vecdetail::appendf(s, "%5u (", unsigned(i));
        const double c[4] = {p.x, p.y, p.z, p.w};
        for (int k = 0; k < 4; ++k) {
            if (k) s += ',';
            dpoint_format::format(s, c[k], digits);
        }
        s += ")\n";
    }
    vecdetail::put(f, s);
}

void dpoint4vector::print_point(const dpoint4& p, FILE* f, const char* label, const char* suffix, int digits) {
    dpoint3vector::print_point(dpoint3{p.x, p.y, p.z}, f, label, suffix, digits);
}
