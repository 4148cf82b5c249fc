// Planes and triangular patches in space: the plane record made from three
// points, the patch that adds its corners and the result of its last point
// or ray query, growable vectors of both, and free functions for triangle
// areas, normals, barycentric weights, projections, distances, ray and
// segment hits, angles about an axis and triangle intersection.  The mesh
// model, the three-dimensional mesher, the relaxer and the 3-D plots use them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "numeric/geometry/dpoint.h"

struct dpatch;

// The plane N . p = D0 through three points, with twice their triangle's area.
struct dplane {
    dpoint3 N;            // unit normal (0 for a degenerate triangle)
    double D0 = 0;        // N . p1
    double A = 0;         // |(p2 - p1) x (p3 - p1)|, twice the triangle's area
    std::uint8_t valid = 0;  // 1 when the normal has non-zero length

    // The plane through p1, p2, p3; returns the valid flag.
    static int from_points(dplane& pl, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3);
    // Copies the corners into the patch and makes its plane; returns the valid flag.
    static int patch(dpatch& pa, const dpoint3& a, const dpoint3& b, const dpoint3& c);
    // Signed distance N . p - D0 (positive on the normal's side).
    static double normal_dot(const dplane& pl, const dpoint3& p);
    // q = the foot of the perpendicular from p onto the plane.
    static void project(const dplane& pl, dpoint3& q, const dpoint3& p);
    // x and y of the foot of the perpendicular from p.
    static void project_xy(const dplane& pl, dpoint& q, const dpoint3& p);
    // Signed distance of q from the plane through p1, p2, p3.
    static double tri_distance(const dpoint3& p1, const dpoint3& p2, const dpoint3& p3, const dpoint3& q);
    // -(v . N) for the unit normal of the plane through p1, p2, p3.
    static double neg_normal_dot(const dpoint3& v, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3);
    // sqrt(1 - (v . N)^2) for the unit normal of the plane through p1, p2, p3.
    static double tri_normal_sine(const dpoint3& v, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3);
    // Distance from p to the patch, nearest point in q; with the inside test
    // the foot must lie in the triangle, with the edge test the edges are
    // measured otherwise (1e300 without it).
    static double patch_distance(dpatch& pa, dpoint3& q, const dpoint3& p, bool inside, bool edges);
    // patch_distance for a patch made from a, b, c on the spot.
    static double points_patch_distance(dpoint3& q, const dpoint3& p, const dpoint3& a, const dpoint3& b,
                                        const dpoint3& c, bool inside, bool edges);
    // The ray (or, in segment mode, the segment) p + t d, 0 < t < L, against
    // the patch: the hit parameter, or L for no hit.
    static double hit_patch(dpatch& pa, const dpoint3& p, const dpoint3& d, double L, double tol,
                            bool segment_mode);
    // The intersection q of the segment ab with the plane; true when it lies on the segment.
    static bool segment_hit(const dplane& pl, dpoint3& q, const dpoint3& a, const dpoint3& b);
    // Whether two triangles intersect along a stretch of at least tol.
    static bool tri_intersect(const dpoint3& p1, const dpoint3& p2, const dpoint3& p3, const dpoint3& q1,
                              const dpoint3& q2, const dpoint3& q3, double tol);
    // The angle of b against a about the axis c, in 0 .. 2 pi.
    static double axis_angle(const dpoint3& a, const dpoint3& b, const dpoint3& c);
    // Barycentric weights of q for the corners a, b, c.
    static void barycentric(double w[3], const dpoint3& q, const dpoint3& a, const dpoint3& b, const dpoint3& c);
    // n = (p2 - p1) x (p3 - p1), not normalised.
    static void tri_normal(dpoint3& n, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3);
    // Signed area of a plane triangle, positive for counter-clockwise corners.
    static double tri_area2(dpoint p0, dpoint p1, dpoint p2);
    // Area of a triangle in space.
    static double tri_area3(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2);
    // ((p1 - p0) x (p2 - p0)) . d.
    static double triple_product(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2, const dpoint3& d);
    // u . v.
    static double dot3(const dpoint3& u, const dpoint3& v);
    // -(u . v).
    static double neg_dot3(const dpoint3& u, const dpoint3& v);
    // ((p2 - p1) . d) / |p2 - p1|.
    static double segment_cosine(const dpoint3& d, const dpoint3& p1, const dpoint3& p2);
    // Writes "%s N=(%g,%g,%g) D0=%g A=%g\n".
    static void print(const dplane& pl, FILE* f, const char* label);
    // Sets the count of a plane or patch vector, growing it when needed.
    template <class V>
    static void resize(V& v, int n, int cap) { v.resize(n, cap); }
    // Frees a plane or patch vector.
    template <class V>
    static void release(V& v) { v.release(); }
};

// A triangular patch: its plane, its corners and the last query's result.
struct dpatch {
    dplane plane;
    dpoint3 a, b, c;
    dpoint3 hit;             // written by dplane::hit_patch
    double weights[3] = {};  // barycentric weights of a, b, c of the last query
};

// A growable 1-based vector of plain records (planes or patches): new
// records are zero, the capacity only grows, storage is counted.
template <class T>
struct record_dvector {
    int count = 0;
    int capacity = 0;
    T* data = nullptr;  // capacity + 1 records, position 0 unused

    record_dvector() = default;
    record_dvector(const record_dvector&) = delete;
    record_dvector& operator=(const record_dvector&) = delete;
    ~record_dvector() { release(); }

    T& operator[](int i) { return data[i]; }
    const T& operator[](int i) const { return data[i]; }

    // Sets the count, growing the capacity to max(n, cap) when needed.
    void resize(int n, int cap);
    // Frees the records.
    void release();
};

// The vector of planes of the mesh relaxer.
using planedvector = record_dvector<dplane>;
// The vector of patches of the mesher's cell faces.
using patchdvector = record_dvector<dpatch>;

extern template struct record_dvector<dplane>;
extern template struct record_dvector<dpatch>;
