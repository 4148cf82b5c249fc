// Tetrahedron spheres, the sphere vector, solid angles and the triangle ratio.
#include "numeric/geometry/dsphere.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/runtime/rtcontext.h"
#include "numeric/geometry/plane.h"
#include "numeric/geometry/pointsolve.h"

// Computes the circumscribed and inscribed spheres of a tetrahedron, the solid angle at a vertex
// and the quality ratio of a triangle. Both spheres and the triangle's circle centre come from 3x3
// linear systems that are written into the record's work matrix and passed to solve3_point, so a
// constructor must size that matrix first and one record cannot serve two computations at once.
// The sphere vector owns its array of records and keeps the allocation count in step with it. The
// solid angle is static and uses no record.
dsphere::dsphere() {
    work.Create(0, 0);
    work.Resize(3, 3);
}

double dsphere::circumsphere(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3) {
    circumradius = 0;
    const dpoint3* p[3] = {&p1, &p2, &p3};
    double rhs[3];
    for (int k = 0; k < 3; ++k) {
        // With x = p0 - centre, equal distance to p0 and to another vertex gives 2 e . x = e . e.
        // For p0 = (0,0,0) and p1 = (2,0,0) the row reads -4 x = 4, so x = -1 and the centre lies
        // at 1.
        const dpoint3 e = p0 - *p[k];
        work(k + 1, 1) = 2 * e.x;
        work(k + 1, 2) = 2 * e.y;
        work(k + 1, 3) = 2 * e.z;
        rhs[k] = dot(e, e);
    }
    dpoint3 x;  // stays zero when the system is singular
    solve3_point(work, x, rhs);
    circumcentre = p0 - x;
    const dpoint3 r = p0 - circumcentre;
    circumradius2 = dot(r, r);
    circumradius = std::sqrt(circumradius2);
    return circumradius;
}

double dsphere::insphere(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3) {
    // Cleared first so that both early returns leave 0 here; incentre and inradius2 are written
    // only on success.
    inradius = 0;
    dplane F[4];
    // Face k lies opposite vertex k. The vertex orders wind all four faces alike, so the normals
    // point all inward or all outward and the signed distances of the in-centre agree.
    dplane::from_points(F[0], p1, p3, p2);
    dplane::from_points(F[1], p2, p3, p0);
    dplane::from_points(F[2], p0, p3, p1);
    dplane::from_points(F[3], p0, p1, p2);
    for (const dplane& f : F)
        if (f.A <= 0) return 0.0;
    double rhs[3];
    // Equal signed distance to face k and face 0 gives (Nk - N0) . x = Dk - D0, which removes the
    // unknown radius.
    for (int k = 1; k <= 3; ++k) {
        work(k, 1) = F[k].N.x - F[0].N.x;
        work(k, 2) = F[k].N.y - F[0].N.y;
        work(k, 3) = F[k].N.z - F[0].N.z;
        rhs[k - 1] = F[k].D0 - F[0].D0;
    }
    dpoint3 x;
    // A flat tetrahedron with proper faces has no in-centre: radius 0.
    if (!solve3_point(work, x, rhs)) return 0.0;
    incentre = x;
    // The distance is negative when the vertex order turns the normals outward.
    inradius = std::fabs(dot(F[0].N, x) - F[0].D0);
    inradius2 = inradius * inradius;
    return inradius;
}

void dspherevector::construct(int count, int capacity) {
    QV_TRACE("dspherevector::constructor");
    // Lets construct be called on a vector that already holds records.
    destruct();
    const int c = std::max(count, capacity);
    if (c >= 1) {
        data_ = new dsphere[std::size_t(c) + 1];
        count_allocated(std::int64_t(sizeof(dsphere)) * (c + 1));
    }
    count_ = std::max(count, 0);
    capacity_ = std::max(c, 0);
}

void dspherevector::resize(int count, int capacity) {
    QV_TRACE("dspherevector::resize");
    const int c = std::max(count, capacity);
    if (capacity_ >= c) {
        count_ = count;
        return;
    }
    // Allocated before the old array is touched, so a failing new leaves the vector as it was.
    dsphere* fresh = new dsphere[std::size_t(c) + 1];
    count_allocated(std::int64_t(sizeof(dsphere)) * (c + 1));
    // Runs over the capacity, not the count, so records beyond the count survive too. The test of
    // data_ stops the pass for i = 0 on an empty vector.
    for (int i = 0; i <= capacity_ && data_; ++i) {
        fresh[i].work.move(data_[i].work);
        fresh[i].incentre = data_[i].incentre;
        fresh[i].circumcentre = data_[i].circumcentre;
        fresh[i].inradius = data_[i].inradius;
        fresh[i].inradius2 = data_[i].inradius2;
        fresh[i].circumradius = data_[i].circumradius;
        fresh[i].circumradius2 = data_[i].circumradius2;
    }
    if (data_) {
        delete[] data_;
        count_allocated(-std::int64_t(sizeof(dsphere)) * (capacity_ + 1));
    }
    data_ = fresh;
    count_ = count;
    capacity_ = c;
}

void dspherevector::destruct() {
    if (data_) {
        delete[] data_;
        count_allocated(-std::int64_t(sizeof(dsphere)) * (capacity_ + 1));
    }
    data_ = nullptr;
    count_ = capacity_ = 0;
}

// The edge directions cut a spherical triangle; its angles follow from the cosine rule, and their
// sum less pi is the solid angle. At a cube corner the three angles are pi/2, which gives (pi/2) /
// (4 pi) = 1/8.
double dspherevector::solid_angle(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3) {
    auto unit = [](dpoint3 e) {
        const double l = norm(e);
        return l != 0.0 ? (1.0 / l) * e : e;
    };
    const dpoint3 e1 = unit(p1 - p0), e2 = unit(p2 - p0), e3 = unit(p3 - p0);
    const double c23 = dot(e2, e3), c13 = dot(e3, e1), c12 = dot(e1, e2);
    // Edges within about 0.08 degrees of parallel or opposite would make the sines used as
    // divisors vanish.
    if (std::fabs(c23) > 0.999999 || std::fabs(c13) > 0.999999 || std::fabs(c12) > 0.999999) return 0.0;
    auto side = [](const dpoint3& a, const dpoint3& b, const dpoint3& other) {
        const dpoint3 c = cross(a, b);
        const double s = norm(c);
        return dot(c, other) < 0 ? -s : s;
    };
    // All three sines take the sign of the same triple product, so it cancels in each product of
    // two and mirrored vertices give the same angle.
    const double s1 = side(e3, e2, e1), s2 = side(e1, e3, e2), s3 = side(e2, e1, e3);
    // Rounding can push a cosine just past 1, where acos gives NaN.
    auto clamp = [](double v) { return std::max(-1.0, std::min(1.0, v)); };
    const double A1 = clamp((c23 - c13 * c12) / (s2 * s3));
    const double A2 = clamp((c13 - c23 * c12) / (s3 * s1));
    const double A3 = clamp((c12 - c23 * c13) / (s1 * s2));
    const double pi = 3.141592653589793;
    return (std::acos(A1) + std::acos(A2) + std::acos(A3) - pi) / (4 * pi);
}

dframe::dframe() {
    work.Create(0, 0);
    work.Resize(3, 3);
}

double dframe::triangle_ratio(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2, const dpoint3& n, double d) {
    const double a = norm(p1 - p0), b = norm(p2 - p1), c = norm(p0 - p2);
    const double s = (a + b + c) * 0.5;
    const double area = std::sqrt(std::max(0.0, s * (s - a) * (s - b) * (s - c)));
    // The floor keeps the ratio finite for flat triangles. An equilateral triangle of side 2 has s
    // = 3 and area 1.732, hence radii 0.577 and 1.155 and ratio 2.
    const double area2 = std::max(area, 0.001 * s * s);
    inradius = area2 / s;
    circumradius = 0.25 * a * b * c / area2;
    centroid = (1.0 / 3.0) * (p0 + p1 + p2);
    centre = centroid;
    const double R2 = circumradius * circumradius;
    // Newton steps for a centre at distance R from p0 and p1 in the plane n . x = d; p2 enters
    // through R and the starting centroid.
    for (int pass = 0; pass < 10; ++pass) {
        const dpoint3 q0 = p0 - centre, q1 = p1 - centre;
        work(1, 1) = 2 * q0.x; work(1, 2) = 2 * q0.y; work(1, 3) = 2 * q0.z;
        work(2, 1) = 2 * q1.x; work(2, 2) = 2 * q1.y; work(2, 3) = 2 * q1.z;
        work(3, 1) = n.x; work(3, 2) = n.y; work(3, 3) = n.z;
        const double rhs[3] = {dot(q0, q0) - R2, dot(q1, q1) - R2, d - dot(n, centre)};
        dpoint3 delta;
        if (!solve3_point(work, delta, rhs)) break;  // no step defined: keep the centre reached
        centre = centre + delta;
        if (norm(delta) <= s * 1e-6) break;
    }
    return circumradius / inradius;
}
