// Double-precision points and their vectors: the plane point `dpoint`, the
// space point `dpoint3` and the homogeneous point `dpoint4` (x, y, z and
// the weight w, last), with the small vector arithmetic that the geometry
// code shares.  A homogeneous point of fewer dimensions is a `dpoint3`
// (x, y, w) or a `dpoint` (v, w).  The vectors follow the container design
// (vecbase.h, pointvec.h): `dpointvector` with its nested forms, the space
// point vector `dpoint3vector` and the homogeneous `dpoint4vector`.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "base/containers/dvector.h"
#include "base/containers/vecnest.h"
#include "base/text/bstring.h"
#include "numeric/geometry/pointvec.h"

// A point or vector in the plane.
struct dpoint {
    double x = 0, y = 0;
};

// A point or vector in space.
struct dpoint3 {
    double x = 0, y = 0, z = 0;
};

// A homogeneous point: coordinates unscaled, the weight last.
struct dpoint4 {
    double x = 0, y = 0, z = 0, w = 0;
};

// Sum, difference, scaling and exact equality of plane vectors.
inline dpoint operator+(dpoint a, dpoint b) { return {a.x + b.x, a.y + b.y}; }
inline dpoint operator-(dpoint a, dpoint b) { return {a.x - b.x, a.y - b.y}; }
inline dpoint operator*(double s, dpoint a) { return {s * a.x, s * a.y}; }
inline bool operator==(dpoint a, dpoint b) { return a.x == b.x && a.y == b.y; }
// Dot product of two plane vectors.
inline double dot(dpoint a, dpoint b) { return a.x * b.x + a.y * b.y; }
// Euclidean length of a plane vector.
inline double norm(dpoint a) { return std::sqrt(dot(a, a)); }

// Sum, difference, scaling and exact equality of space vectors.
inline dpoint3 operator+(const dpoint3& a, const dpoint3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline dpoint3 operator-(const dpoint3& a, const dpoint3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline dpoint3 operator*(double s, const dpoint3& a) { return {s * a.x, s * a.y, s * a.z}; }
inline bool operator==(const dpoint3& a, const dpoint3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
// Dot product of two space vectors.
inline double dot(const dpoint3& a, const dpoint3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Cross product a x b.
inline dpoint3 cross(const dpoint3& a, const dpoint3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Euclidean length of a space vector.
inline double norm(const dpoint3& a) { return std::sqrt(dot(a, a)); }

// Exact equality of homogeneous points.
inline bool operator==(const dpoint4& a, const dpoint4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Coordinates are written by bstring's number format with the given digits.
using dpoint_format = number_format;
// Traits of the plane point vector.
struct dpointvector_traits : dpoint_format {
    using value_type = dpoint;
    using coord_type = double;
    static constexpr int dims = 2;
    static constexpr const char* name = "dpointvector";
};
// Traits of the space point vector.
struct dpoint3vector_traits : dpoint_format {
    using value_type = dpoint3;
    using coord_type = double;
    static constexpr int dims = 3;
    static constexpr const char* name = "dpoint3vector";
};
// Traits of the homogeneous point vector.
struct dpoint4vector_traits : dpoint_format {
    using value_type = dpoint4;
    using coord_type = double;
    static constexpr int dims = 4;
    static constexpr const char* name = "dpoint4vector";
};

// The 1-based vector of plane points.
using dpointvector = point_vector<dpointvector_traits>;

// The 1-based vector of space points.
class dpoint3vector : public point_vector<dpoint3vector_traits> {
public:
    using point_vector::point_vector;
    // The index of the first point within t of p in x, y and z (each
    // strictly); when none is, appends p and returns the new count.
    int enlist_near(const dpoint3& p, double t);
    // The polyline through the points at the strictly ascending parameters
    // s, read at t and clamped at both ends; the hint speeds up the search.
    dpoint3 interp(double t, const dvector& s, int* hint = nullptr) const;
};

// The 1-based vector of homogeneous points.
class dpoint4vector : public point_vector<dpoint4vector_traits> {
public:
    using point_vector::point_vector;
    // "\n        <title>\n", then "%5u (x,y,z,w)\n" per point.
    void print(FILE* f, const char* title, int digits) const;
    // "<label>(x,y,z) " and the suffix: the weight is not written.
    static void print_point(const dpoint4& p, FILE* f, const char* label, const char* suffix, int digits);
    // interp of dpoint3vector with four coordinates.
    dpoint4 interp(double t, const dvector& s, int* hint = nullptr) const;
};

// A nested point vector whose empty-append grows by a step of 8.
template <class Inner>
class dpoint_nested : public nested_vector<Inner> {
public:
    using nested_vector<Inner>::nested_vector;
    // Raises the count by one (growing the capacity by 8 when full) and
    // returns it; the exposed inner vector is whatever that slot holds.
    int append_empty() {
        if (this->count() == this->capacity()) this->Resize(this->count(), this->capacity() + 8);
        this->set_count(this->count() + 1);
        return this->count();
    }
    // Lowers the count by one (not below 0) and returns it; the inner vector keeps its points.
    int pop() {
        if (this->count() > 0) this->set_count(this->count() - 1);
        return this->count();
    }
    // Each inner vector 1..count printed under "<title>[<i>]", with no line of its own.
    void print(FILE* f, const char* title, int digits) const {
        for (int i = 1; i <= this->count(); ++i) {
            std::string label = std::string(title ? title : "") + "[" + std::to_string(i) + "]";
            (*this)[i].print(f, label.c_str(), digits);
        }
    }
    // The nested prints write no count line of their own.
    static constexpr bool nested_count_line = false;
};

// Vectors of dpointvectors and of dpointvector2s.
using dpointvector2 = dpoint_nested<dpointvector>;
using dpointvector3 = dpoint_nested<dpointvector2>;
// Vectors of space and homogeneous point rows (the control nets of surfaces).
using dpoint3vector2 = dpoint_nested<dpoint3vector>;
using dpoint4vector2 = dpoint_nested<dpoint4vector>;
