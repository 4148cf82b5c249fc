// Spheres of tetrahedra, the front mesher's frame record with its triangle
// quality, and the solid angle of a tetrahedron at a vertex.
//
// A dsphere holds the circumscribed and inscribed spheres of the last
// tetrahedron it was given; a dspherevector is a 1-based vector of them
// (element 0 exists and is never used).  A dframe is the work record the
// two-dimensional front mesher builds when it closes a link; its
// triangle_ratio is the circumradius over the in-radius of a triangle, 2 for
// an equilateral one.  Degenerate geometry never raises: a flat tetrahedron
// has circumradius 0 (centre p0), a degenerate face or a flat tetrahedron
// in-radius 0, nearly collinear edges a solid angle of 0.
#pragma once

#include "numeric/dense/dmatrix.h"
#include "numeric/geometry/dpoint.h"

// The spheres of one tetrahedron.
struct dsphere {
    dmatrix work;            // the 3x3 system of the last computation
    dpoint3 incentre;
    dpoint3 circumcentre;
    double inradius = 0;
    double inradius2 = 0;
    double circumradius = 0;
    double circumradius2 = 0;

    dsphere();
    // The circumscribed sphere of p0..p3; returns its radius.
    double circumsphere(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3);
    // The inscribed sphere of p0..p3; returns its radius (0 for a degenerate face or a flat tetrahedron).
    double insphere(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3);
};

// A 1-based vector of sphere records.
class dspherevector {
public:
    dspherevector() = default;
    // count records with room for max(count, capacity).
    dspherevector(int count, int capacity) { construct(count, capacity); }
    dspherevector(const dspherevector&) = delete;
    dspherevector& operator=(const dspherevector&) = delete;
    ~dspherevector() { destruct(); }

    // Allocates max(count, capacity) + 1 records.
    void construct(int count, int capacity);
    // Sets the count, growing (records moved over) when the capacity is too small.
    void resize(int count, int capacity);
    // Releases every record and the array.
    void destruct();

    // Records in use and records allocated.
    int count() const { return count_; }
    int capacity() const { return capacity_; }
    // Record i.
    dsphere& operator[](int i) { return data_[i]; }
    const dsphere& operator[](int i) const { return data_[i]; }

    // The solid angle at p0 of the tetrahedron p0..p3 as a fraction of 4 pi.
    static double solid_angle(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3);

private:
    int count_ = 0;
    int capacity_ = 0;
    dsphere* data_ = nullptr;
};

// The front mesher's frame record.
struct dframe {
    double inradius = 0;
    double circumradius = 0;
    dpoint3 centroid;
    dpoint3 centre;
    dpoint3 spare;  // kept for the mesher
    dmatrix work;   // 3x3

    dframe();
    // Circumradius / in-radius of the triangle p0 p1 p2; stores the radii, the
    // centroid and the circle centre lying in the plane n . x = d.
    double triangle_ratio(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2, const dpoint3& n, double d);
};
