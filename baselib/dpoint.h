// Double-precision points: the plane point `dpoint`, the space point
// `dpoint3` and the homogeneous point `dpoint4` (x, y, z and the weight w,
// last), with the small vector arithmetic that the geometry code shares.
// A homogeneous point of fewer dimensions is a `dpoint3` (x, y, w) or a
// `dpoint` (v, w).  The point vectors built on these are further below.
#pragma once

#include <cmath>
#include <cstdio>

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

inline dpoint operator+(dpoint a, dpoint b) { return {a.x + b.x, a.y + b.y}; }
inline dpoint operator-(dpoint a, dpoint b) { return {a.x - b.x, a.y - b.y}; }
inline dpoint operator*(double s, dpoint a) { return {s * a.x, s * a.y}; }
inline bool operator==(dpoint a, dpoint b) { return a.x == b.x && a.y == b.y; }
// Dot product of two plane vectors.
inline double dot(dpoint a, dpoint b) { return a.x * b.x + a.y * b.y; }
// Euclidean length of a plane vector.
inline double norm(dpoint a) { return std::sqrt(dot(a, a)); }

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

inline bool operator==(const dpoint4& a, const dpoint4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Writes "label(x,y) " and the suffix, coordinates formatted to the digits.
void print_point(const dpoint& p, FILE* f, const char* label, const char* suffix, int digits);
// Writes "label(x,y,z) " and the suffix, coordinates formatted to the digits.
void print_point(const dpoint3& p, FILE* f, const char* label, const char* suffix, int digits);
// Writes "label(x,y,z) " and the suffix: the weight is not written.
void print_point(const dpoint4& p, FILE* f, const char* label, const char* suffix, int digits);
