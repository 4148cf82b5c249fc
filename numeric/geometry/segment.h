// Segment and line primitives in two and three dimensions: segment and line
// records, along/across coordinates of a point against a segment, point to
// segment and segment to segment distances with their closest points,
// crossings of segments, hits of a line with a segment, and the line where
// two planes meet.  Every routine is a pure function of its arguments.
#pragma once

#include "numeric/geometry/dpoint.h"

// A segment from start to end.
struct dsegment3 {
    dpoint3 start, end;
};

// A line through origin along the unit direction, with the hits collected
// by line3_hit_segment; points of the line are origin + w * direction.
struct dline3 {
    double length = 0;  // distance between the two points it was made from
    dpoint3 origin;
    dpoint3 direction;
    dpoint3 hit;        // last hit (1e300 everywhere after a parallel miss)
    double tmin = 0;    // smallest line parameter of the hits so far
    double tmax = 0;    // largest line parameter of the hits so far
    double t = 0;       // line parameter of the last hit
};

// start = p1, end = p2.
void make_segment3(dsegment3& s, const dpoint3& p1, const dpoint3& p2);
// The line from p1 toward p2: length, origin and unit direction.
void make_line3(dline3& line, const dpoint3& p1, const dpoint3& p2);
// Implicit line a x + b y + c = 0 through p1, p2 with (a, b) of unit length,
// the normal pointing to the right of p1 -> p2.
void make_line2(double out[3], dpoint p1, dpoint p2);
// Along (x) and across (y, positive on the left) coordinates of p against a -> b,
// both divided by the squared length of the segment.
void segment_coords(dpoint& out, dpoint p, dpoint a, dpoint b);
// The along coordinate of segment_coords alone.
double segment_param(dpoint p, dpoint a, dpoint b);
// The across coordinate of segment_coords alone.
double segment_offset(dpoint p, dpoint a, dpoint b);
// Signed distance of p from the line a -> b (positive on the left);
// |p - a| for a zero-length segment.
double line_signed_distance(dpoint p, dpoint a, dpoint b);
// Cosine of the angle at v between the rays to p1 and p2.
double cos_angle3(const dpoint3& v, const dpoint3& p1, const dpoint3& p2);
// Distance from p to the segment ab (not defined for a zero-length segment).
double point_segment_distance(dpoint p, dpoint a, dpoint b);
// Distance from p to the segment ab, the closest point in out.
double point_segment_closest(dpoint& out, dpoint p, dpoint a, dpoint b);
// Distance from p to the segment ab in space, the closest point in out.
double point_segment_closest3(dpoint3& out, const dpoint3& p, const dpoint3& a, const dpoint3& b);
// Distance from p to the segment ab in space.
double point_segment_distance3(const dpoint3& p, const dpoint3& a, const dpoint3& b);
// Distance between the segments AB and CD, closest points in out1 (on AB) and out2 (on CD).
double segment_distance3(dpoint3& out1, const dpoint3& A, const dpoint3& B, dpoint3& out2,
                         const dpoint3& C, const dpoint3& D);
// Distance between the segments AB and CD.
double segment_gap3(const dpoint3& A, const dpoint3& B, const dpoint3& C, const dpoint3& D);
// 1 and the crossing point when p0p1 and p2p3 cross strictly inside both
// (parameters in tol .. 1 - tol, exclusive); 0 otherwise or when nearly parallel.
int segment_cross(dpoint p0, dpoint p1, dpoint p2, dpoint p3, dpoint& out, double tol);
// The crossing test of segment_cross on eight coordinates; only exactly
// parallel segments are refused as parallel.
int segments_cross(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                   double y3, double tol);
// 1 when the line meets the segment p1p2 (segment parameter within -tol .. 1 + tol);
// updates hit, t, tmin and tmax.  Meant for a segment and a line in one plane.
int line3_hit_segment(dline3& line, const dpoint3& p1, const dpoint3& p2, double tol);
// The line where the planes n1 . p = d1 and n2 . p = d2 meet: 1 with origin
// and unit direction set, 0 when the planes are parallel.
int plane_intersection(dline3& line, const dpoint3& n1, double d1, const dpoint3& n2, double d2);
