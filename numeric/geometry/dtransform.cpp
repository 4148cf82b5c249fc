// The affine view transform: builders, composition, inversion and projection.
#include "numeric/geometry/dtransform.h"

#include <cmath>

// Builds, combines, inverts and applies an affine map kept as three rows of four entries, the
// fourth being the translation. The translate, scale, rotate and shear builders act on whole rows,
// so chained calls take effect on a point in the order they are written:
// identity().translate(1,0,0).scale(2,1,1) sends x = 3 to 4. compose works the other way round and
// puts its argument first. A new object is all zeros, so identity or one of the frames has to come
// before the other builders. Projection adds perspective from entries 12 and 13, which apply
// ignores.
dtransform& dtransform::identity() {
    for (double& v : a) v = 0;
    a[0] = a[5] = a[10] = 1;
    a[12] = 1e6;
    return *this;
}

dtransform& dtransform::translate(double dx, double dy, double dz) {
    a[3] -= dx;
    a[7] -= dy;
    a[11] -= dz;
    return *this;
}

dtransform& dtransform::scale(double sx, double sy, double sz) {
    for (int j = 0; j < 4; ++j) {
        a[j] *= sx;
        a[4 + j] *= sy;
        a[8 + j] *= sz;
    }
    return *this;
}

// row i' = ci row i + si row j; row j' = cj row j + sj row i (all from the old rows).
void dtransform::rows(int i, int j, double ci, double si, double cj, double sj) {
    for (int k = 0; k < 4; ++k) {
        double ri = a[4 * i + k], rj = a[4 * j + k];
        a[4 * i + k] = ci * ri + si * rj;
        a[4 * j + k] = cj * rj + sj * ri;
    }
}

// The axes turn by the angle, so a point turns the other way: s = 1, c = 0 sends (1,0,0) to
// (0,-1,0). The pair must satisfy s*s + c*c = 1, or the map also scales.
dtransform& dtransform::rotate_z_sc(double s, double c) {
    rows(0, 1, c, s, c, -s);
    return *this;
}

// The signs are swapped against z and x because rows 0 and 2 are taken against the cyclic order of
// the axes.
dtransform& dtransform::rotate_y_sc(double s, double c) {
    rows(0, 2, c, -s, c, s);
    return *this;
}

dtransform& dtransform::rotate_x_sc(double s, double c) {
    rows(1, 2, c, s, c, -s);
    return *this;
}

dtransform& dtransform::rotate_z(double angle) { return rotate_z_sc(std::sin(angle), std::cos(angle)); }
dtransform& dtransform::rotate_y(double angle) { return rotate_y_sc(std::sin(angle), std::cos(angle)); }
dtransform& dtransform::rotate_x(double angle) { return rotate_x_sc(std::sin(angle), std::cos(angle)); }

// Brings the direction (x, y) of rows 0 and 1 onto row 0: (3,4) gives s = 0.8, c = 0.6 and lands
// on (5,0). The length divides, so x and y may not both be 0.
dtransform& dtransform::rotate_z_dir(double x, double y) {
    double r = std::hypot(x, y);
    return rotate_z_sc(y / r, x / r);
}

// Sine and cosine change places here, so the direction (x, y) of rows 0 and 2 ends on row 2
// instead of row 0.
dtransform& dtransform::rotate_y_dir(double x, double y) {
    double r = std::hypot(x, y);
    return rotate_y_sc(x / r, y / r);
}

dtransform& dtransform::rotate_x_dir(double x, double y) {
    double r = std::hypot(x, y);
    return rotate_x_sc(y / r, x / r);
}

dtransform& dtransform::shear_yx(double angle) {
    // A right angle leaves the map practically unchanged, while angle 0 adds the whole row.
    double c = std::cos(angle);
    for (int k = 0; k < 4; ++k) a[4 + k] += c * a[k];
    return *this;
}

dtransform& dtransform::shear_xy(double angle) {
    double c = std::cos(angle);
    for (int k = 0; k < 4; ++k) a[k] += c * a[4 + k];
    return *this;
}

dtransform& dtransform::compose(const dtransform& b) {
    // The result is gathered apart from a, so b may be this very object.
    double n[12];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += a[4 * i + k] * b.a[4 * k + j];
            n[4 * i + j] = s;
        }
        double s = a[4 * i + 3];
        for (int k = 0; k < 3; ++k) s += a[4 * i + k] * b.a[4 * k + 3];
        n[4 * i + 3] = s;
    }
    for (int k = 0; k < 12; ++k) a[k] = n[k];
    return *this;
}

int dtransform::invert(dtransform& out, const dtransform& in) {
    const double* m = in.a;
    double det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                 m[2] * (m[4] * m[9] - m[5] * m[8]);
    // Only an exact zero is refused; a nearly singular map is inverted with very large entries.
    if (det == 0) return 0;
    double r = 1 / det;
    double b[16] = {};
    b[0] = (m[5] * m[10] - m[6] * m[9]) * r;
    b[1] = (m[2] * m[9] - m[1] * m[10]) * r;
    b[2] = (m[1] * m[6] - m[2] * m[5]) * r;
    b[4] = (m[6] * m[8] - m[4] * m[10]) * r;
    b[5] = (m[0] * m[10] - m[2] * m[8]) * r;
    b[6] = (m[2] * m[4] - m[0] * m[6]) * r;
    b[8] = (m[4] * m[9] - m[5] * m[8]) * r;
    b[9] = (m[1] * m[8] - m[0] * m[9]) * r;
    b[10] = (m[0] * m[5] - m[1] * m[4]) * r;
    // The inverse translation is minus the inverse matrix times the old one, so the nine entries
    // above must be complete first.
    for (int i = 0; i < 3; ++i)
        b[4 * i + 3] = -(b[4 * i] * m[3] + b[4 * i + 1] * m[7] + b[4 * i + 2] * m[11]);
    // The inverse keeps the viewing distance and centre of in; entries 14 and 15 become 0.
    b[12] = m[12];
    b[13] = m[13];
    for (int k = 0; k < 16; ++k) out.a[k] = b[k];
    return 1;
}

dtransform& dtransform::tri_frame(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2, double s1, double s2) {
    // The normal w is not scaled to unit length: it is as long as twice the triangle's area.
    // Collinear points make it zero, and the frame then has no inverse.
    dpoint3 u = p1 - p0, v = p2 - p0, w = cross(u, v);
    const double cu[3] = {u.x / s1, u.y / s1, u.z / s1}, cv[3] = {v.x / s2, v.y / s2, v.z / s2},
                 cw[3] = {w.x, w.y, w.z}, t[3] = {p0.x, p0.y, p0.z};
    for (int i = 0; i < 3; ++i) {
        a[4 * i] = cu[i];
        a[4 * i + 1] = cv[i];
        a[4 * i + 2] = cw[i];
        a[4 * i + 3] = t[i];
    }
    a[12] = 1e6;
    a[13] = a[14] = a[15] = 0;
    return *this;
}

dtransform& dtransform::tet_frame(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3,
                                  double s1, double s2, double s3) {
    const dpoint3 c[3] = {p1 - p0, p2 - p0, p3 - p0};
    const double t[3] = {p0.x, p0.y, p0.z}, s[3] = {s1, s2, s3};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double comp[3] = {c[j].x, c[j].y, c[j].z};
            // The factors stretch the x, y and z components, not the three edges. The translation
            // stays unscaled, so the origin still maps to p0.
            a[4 * i + j] = comp[i] * s[i];
        }
        a[4 * i + 3] = t[i];
    }
    a[12] = 1e6;
    a[13] = a[14] = a[15] = 0;
    return *this;
}

// With all scales 1 the result maps p0 to the origin and p1, p2, p3 to the unit points of the
// three axes.
int dtransform::to_tet_frame(dtransform& out, const dpoint3& p0, const dpoint3& p1, const dpoint3& p2,
                             const dpoint3& p3, double s1, double s2, double s3) {
    dtransform t;
    t.tet_frame(p0, p1, p2, p3, s1, s2, s3);
    return invert(out, t);
}

void dtransform::apply(dpoint3& out, const dpoint3& in) const {
    // The whole point is computed before out is written; apply_all relies on this by passing the
    // same point twice.
    dpoint3 r{a[0] * in.x + a[1] * in.y + a[2] * in.z + a[3], a[4] * in.x + a[5] * in.y + a[6] * in.z + a[7],
              a[8] * in.x + a[9] * in.y + a[10] * in.z + a[11]};
    out = r;
}

void dtransform::apply_all(dpoint3vector& v) const {
    for (int i = 1; i <= v.count(); ++i) apply(v[i], v[i]);
}

double dtransform::project(dpoint& out, const dpoint3& p) const {
    const double d = a[12], e = a[13];
    double h = a[4] * p.x + a[5] * p.y + a[6] * p.z + a[7] + d;
    double f = d / h;
    // A point behind the eye is drawn without perspective; the negated test catches NaN as well.
    // With d = 10, a point at depth 10 has h = 20 and f = 0.5, which halves its offset from e.
    if (!(f > 0)) f = 1;
    out.x = (a[0] * p.x + a[1] * p.y + a[2] * p.z + a[3] - e) * f + e;
    out.y = (a[8] * p.x + a[9] * p.y + a[10] * p.z + a[11]) * f;
    return h;
}

int dtransform::project_all(dpointvector& out, const dpoint3vector& in) const {
    if (out.count() != in.count() || in.capacity() > out.capacity()) out.resize(in.count(), in.capacity());
    int ok = 1;
    for (int i = 1; i <= in.count(); ++i) {
        const dpoint3& p = in[i];
        double h = a[4] * p.x + a[5] * p.y + a[6] * p.z + a[7] + a[12];
        // A factor that is not positive only clears the result; the point is still projected, with
        // factor 1.
        if (!(a[12] / h > 0)) ok = 0;
        project(out[i], p);
    }
    return ok;
}

void dtransform::print(FILE* f, const char* title) const {
    if (!f) return;
    std::fprintf(f, "%s\n", title ? title : "");
    for (int r = 0; r < 4; ++r)
        std::fprintf(f, "%10.6e %10.6e %10.6e %10.6e \n", a[4 * r], a[4 * r + 1], a[4 * r + 2], a[4 * r + 3]);
}
