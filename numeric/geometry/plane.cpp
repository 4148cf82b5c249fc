// Planes and patches; see plane.h.
#include "numeric/geometry/plane.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "base/runtime/rtcontext.h"
#include "numeric/geometry/segment.h"

// Builds planes and triangular patches from corner points and answers distance, hit, angle and
// overlap queries on them. from_points makes the unit normal and offset behind the signed
// distance, and projection, patch distance and ray hits all build on that distance. Patch queries
// write their weights or hit point into the patch they are given, so two threads must not query
// one patch at once. Triangle intersection compares parameter ranges on the line shared by two
// planes. The code ends with the growable 1-based storage for planes and patches.
int dplane::from_points(dplane& pl, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3) {
    pl.valid = 1;
    dpoint3 n = cross(p2 - p1, p3 - p1);
    double len = norm(n);
    double scale = 1;
    // Collinear or coinciding corners give a zero product. Scale then stays 1, so N, D0 and A
    // become 0 rather than NaN, and normal_dot gives 0 for any finite point. Corners (0,0,5),
    // (1,0,5), (0,2,5) give the product (0,0,2), hence N = (0,0,1), D0 = 5, A = 2.
    if (len == 0)
        pl.valid = 0;
    else
        scale = 1 / len;
    pl.N = scale * n;
    pl.D0 = dot(pl.N, p1);
    pl.A = len;
    return pl.valid;
}

int dplane::patch(dpatch& pa, const dpoint3& a, const dpoint3& b, const dpoint3& c) {
    pa.a = a;
    pa.b = b;
    pa.c = c;
    return from_points(pa.plane, a, b, c);
}

double dplane::normal_dot(const dplane& pl, const dpoint3& p) { return dot(pl.N, p) - pl.D0; }

void dplane::project(const dplane& pl, dpoint3& q, const dpoint3& p) {
    q = p - normal_dot(pl, p) * pl.N;
}

void dplane::project_xy(const dplane& pl, dpoint& q, const dpoint3& p) {
    dpoint3 f;
    project(pl, f, p);
    q = {f.x, f.y};
}

double dplane::tri_distance(const dpoint3& p1, const dpoint3& p2, const dpoint3& p3, const dpoint3& q) {
    dplane pl;
    from_points(pl, p1, p2, p3);
    return normal_dot(pl, q);
}

double dplane::neg_normal_dot(const dpoint3& v, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3) {
    dplane pl;
    from_points(pl, p1, p2, p3);
    return -dot(v, pl.N);
}

double dplane::tri_normal_sine(const dpoint3& v, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3) {
    dplane pl;
    from_points(pl, p1, p2, p3);
    double c = dot(v, pl.N);
    return std::sqrt(1 - c * c);
}

void dplane::tri_normal(dpoint3& n, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3) {
    n = cross(p2 - p1, p3 - p1);
}

// Each weight is the signed area q spans with the opposite edge, relative to the whole triangle;
// the dot with n cancels any offset of q from the plane. For a = (0,0,0), b = (1,0,0), c = (0,1,0)
// and q = (0.25,0.25,0) the weights are 0.5, 0.25, 0.25. The corners must span an area, since nn
// divides.
void dplane::barycentric(double w[3], const dpoint3& q, const dpoint3& a, const dpoint3& b, const dpoint3& c) {
    dpoint3 n, na, nb, nc;
    tri_normal(n, a, b, c);
    tri_normal(na, b, c, q);
    tri_normal(nb, c, a, q);
    tri_normal(nc, a, b, q);
    double nn = dot(n, n);
    w[0] = dot(n, na) / nn;
    w[1] = dot(n, nb) / nn;
    w[2] = dot(n, nc) / nn;
}

double dplane::patch_distance(dpatch& pa, dpoint3& q, const dpoint3& p, bool inside, bool edges) {
    const dplane& pl = pa.plane;
    // A degenerate patch has no usable normal and would make barycentric divide by zero, so it
    // goes straight to the edges whatever inside says.
    if (pl.A != 0) {
        double d = normal_dot(pl, p);
        q = p - d * pl.N;
        if (!inside) return std::fabs(d);
        barycentric(pa.weights, q, pa.a, pa.b, pa.c);
        if (pa.weights[0] >= 0 && pa.weights[1] >= 0 && pa.weights[2] >= 0) return std::fabs(d);
    } else {
        q = p;
    }
    if (!edges) return 1e300;
    // The copies are seeded because point_segment_closest3 leaves its output untouched for a
    // zero-length edge. The edges are measured from p itself, not from its foot, so the result is
    // the full distance in space.
    dpoint3 qa = q, qb = q, qc = q;
    double da = point_segment_closest3(qa, p, pa.b, pa.c);
    double db = point_segment_closest3(qb, p, pa.c, pa.a);
    double dc = point_segment_closest3(qc, p, pa.a, pa.b);
    if (da < db && da < dc) {
        q = qa;
        return da;
    }
    if (db < dc) {
        q = qb;
        return db;
    }
    q = qc;
    return dc;
}

double dplane::points_patch_distance(dpoint3& q, const dpoint3& p, const dpoint3& a, const dpoint3& b,
                                     const dpoint3& c, bool inside, bool edges) {
    dpatch pa;
    patch(pa, a, b, c);
    return patch_distance(pa, q, p, inside, edges);
}

double dplane::hit_patch(dpatch& pa, const dpoint3& p, const dpoint3& d, double L, double tol,
                         bool segment_mode) {
    double s = normal_dot(pa.plane, p);
    double c = dot(pa.plane.N, d);
    // The plane is met at |t| = |s| / |c|, so this rejects |t| >= L without dividing. It also
    // catches c == 0, including the zero normal of a degenerate patch. With s = 2, c = -1 and L =
    // 5 the test passes and t = 2.
    if (std::fabs(s) >= std::fabs(c) * L) return L;
    double t = -s / c;
    // Segment mode accepts only a crossing from the normal's side against the normal, and skips
    // the first millionth of L so that a start lying on the patch does not count as a hit.
    if (segment_mode && !(s > 0 && c < 0 && t > L * 1e-6)) return L;
    // The hit and weights are stored before the inside test, so after a return of L they may
    // describe a rejected point.
    pa.hit = p + t * d;
    barycentric(pa.weights, pa.hit, pa.a, pa.b, pa.c);
    for (double w : pa.weights)
        if (w < -tol) return L;
    return t;
}

bool dplane::segment_hit(const dplane& pl, dpoint3& q, const dpoint3& a, const dpoint3& b) {
    dpoint3 d = b - a;
    double num = pl.D0 - dot(pl.N, a), den = dot(pl.N, d);
    if (den == 0) {
        if (num == 0) {
            q = a;
            return true;
        }
        const double far = double(1e37f);
        q = {far, far, far};
        return false;
    }
    double t = num / den;
    q = a + t * d;
    return 0 <= t && t <= 1;
}

namespace {
// Widens the line's parameter range by its hits with the triangle's edges;
// returns the length of the range.
double edge_range(dline3& line, const dpoint3& a, const dpoint3& b, const dpoint3& c) {
    line.tmin = double(1e37f);
    line.tmax = double(-1e37f);
    line3_hit_segment(line, a, b, 1e-9);
    line3_hit_segment(line, b, c, 1e-9);
    line3_hit_segment(line, c, a, 1e-9);
    return line.tmax - line.tmin;
}
}  // namespace

bool dplane::tri_intersect(const dpoint3& p1, const dpoint3& p2, const dpoint3& p3, const dpoint3& q1,
                           const dpoint3& q2, const dpoint3& q3, double tol) {
    dplane P, Q;
    from_points(P, p1, p2, p3);
    from_points(Q, q1, q2, q3);
    dline3 line;
    if (!plane_intersection(line, P.N, P.D0, Q.N, Q.D0)) return false;
    if (edge_range(line, p1, p2, p3) < tol) return false;
    // Both ranges use the same origin and direction, so they compare directly. The first must be
    // copied out because the next edge_range resets the line. Ranges 0 .. 3 and 2 .. 5 overlap by
    // 1.
    double lo1 = line.tmin, hi1 = line.tmax;
    if (edge_range(line, q1, q2, q3) < tol) return false;
    return std::min(hi1, line.tmax) - std::max(lo1, line.tmin) >= tol;
}

double dplane::axis_angle(const dpoint3& a, const dpoint3& b, const dpoint3& c) {
    double ab = dot(a, b);
    double x = -ab;
    // For unit a and b, the two early returns take the nearly parallel cases, where the cross
    // product vanishes and the division by its norm would break down.
    if (ab > 0.999999) return std::numbers::pi;
    if (1 - x < 1e-12) return 0;
    dpoint3 m = cross(a, b);
    double s = dot(m, c) / (norm(m) * norm(c));
    double r = std::atan2(s, x);
    if (r < 0) r += 2 * std::numbers::pi;
    return r;
}

double dplane::tri_area2(dpoint p0, dpoint p1, dpoint p2) {
    return ((p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x)) / 2;
}

double dplane::tri_area3(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2) {
    return norm(cross(p1 - p0, p2 - p0)) / 2;
}

double dplane::triple_product(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2, const dpoint3& d) {
    return dot(cross(p1 - p0, p2 - p0), d);
}

double dplane::dot3(const dpoint3& u, const dpoint3& v) { return dot(u, v); }

double dplane::neg_dot3(const dpoint3& u, const dpoint3& v) { return -dot(u, v); }

// The result is a cosine only when d has unit length, as only the segment's own length is divided
// out.
double dplane::segment_cosine(const dpoint3& d, const dpoint3& p1, const dpoint3& p2) {
    dpoint3 e = p2 - p1;
    return dot(e, d) / norm(e);
}

void dplane::print(const dplane& pl, FILE* f, const char* label) {
    std::fprintf(f, "%s N=(%g,%g,%g) D0=%g A=%g\n", label, pl.N.x, pl.N.y, pl.N.z, pl.D0, pl.A);
}

template <class T>
void record_dvector<T>::resize(int n, int cap) {
    QV_TRACE("dplane::resize");
    int newcap = n > cap ? n : cap;
    if (capacity < newcap) {
        // One extra record keeps index newcap valid in 1-based use, and the parentheses zero the
        // new block. A resize within the capacity only moves count, leaving the records as they
        // were.
        T* nd = new T[std::size_t(newcap) + 1]();
        if (capacity >= 1) {
            for (int i = 0; i <= capacity; ++i) nd[i] = data[i];
            delete[] data;
            count_allocated(-std::int64_t(sizeof(T)) * (capacity + 1));
        }
        count_allocated(std::int64_t(sizeof(T)) * (newcap + 1));
        data = nd;
        capacity = newcap;
    }
    count = n;
}

template <class T>
void record_dvector<T>::release() {
    if (capacity >= 1) {
        delete[] data;
        count_allocated(-std::int64_t(sizeof(T)) * (capacity + 1));
    }
    count = 0;
    capacity = 0;
    data = nullptr;
}

// The header declares these two instances extern, so their member code is generated here; another
// record type needs its own line in both places.
template struct record_dvector<dplane>;
template struct record_dvector<dpatch>;
