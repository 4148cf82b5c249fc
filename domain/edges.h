// Boundary edges: the edge record of every shape (line, circular arc,
// elliptic arc, cubic spline segment, vertical line, equation edge), the
// edge vector with its constructors, reuse of an existing edge between the
// same joints, copying, splitting, the joints' edge lists, the debug print,
// and the geometric queries that meshing, assembly and plotting ask of an
// edge (edgegeom.cpp): projection, distance to and along the edge, the point
// at a distance, segment crossings, the horizontal-ray vote of the point-in-
// region test and the feature-table lookups.
//
// Distances along an edge run from its start joint.  All geometry is in the
// plane (x, y) unless stated; joint heights are ignored.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "base/text/bstring.h"
#include "base/text/textloc.h"
#include "domain/domainrecs.h"
#include "domain/spline.h"
#include "numeric/geometry/bounds.h"
#include "numeric/geometry/dbox.h"
#include "numeric/geometry/dpoint.h"
#include "numeric/geometry/segment.h"

class drawing;
class tree;

// Edge shape codes.
enum edge_shape : int {
    shape_line = 0,   // straight line
    shape_arc = 1,    // circular arc
    shape_erc = 2,    // elliptic arc, possibly tilted
    shape_cubic = 3,  // spline segment
    shape_vline = 4,  // vertical line of a layered domain
    shape_eqn = 5,    // edge given by an equation (record only)
};
// The name of a shape code ("???" beyond the table).
const char* edge_shape_name(int shape);

// Edge flag bits.
enum edge_flag : std::uint32_t {
    edge_live = 1,      // belongs to the domain
    edge_feature = 2,   // feature line inside one region
    edge_arcflag = 4,   // made by the arc constructor (curved sidewalls)
    edge_jump = 8,      // on a jump boundary
    edge_fillet = 16,   // a fillet corner to be replaced
    edge_bevel = 32,    // a bevel corner to be replaced
};

// The geometry of a circular or elliptic arc.  A point at parametric angle t
// is centre + R(a cos t, b sin t), R the rotation by the tilt.
struct arcblock {
    double cx = 0, cy = 0;      // centre
    double tcos = 0, tsin = 0;  // tilt cosine and sine (1 and 0 untilted)
    double a = 0, b = 0;        // radius along the tilted x axis, and along y
    double ang = 0;             // parametric angle of the start joint
    double dang = 0;            // signed parametric sweep to the end joint
    double tilt = 0;            // tilt angle, radians
    std::uint8_t tilted = 0;    // the tilt is not zero
};

// An arc being built: the arc block and the failure flag of its solvers.
struct arcbuild {
    arcblock arc;               // the geometry found so far (tilt cosine 1)
    std::uint8_t arcfail = 0;   // the data have no solution
    arcbuild() { arc.tcos = 1; }
};

// One boundary edge.
struct edgerec {
    std::uint32_t flags = 0;  // edge_flag bits
    int shape = 0;            // edge_shape
    int number = 0;           // index
    int bctag = 0;            // BC tag
    int layer = 0, sheet = 0; // layered domain: layer and sheet
    bstring name;             // path name it came from
    int merge = 0;            // edge that absorbed this one
    int alignedge = 0;        // surface domains: matching edge below
    int side1 = 0, side2 = 0; // regions on the two sides (0 outside)
    int mergeregion = 0;      // surface domains: merged region beside the edge
    lvector regions;          // the non-zero sides
    int periodic = 0, pimage = 0, rimage = 0;  // periodic pairing links
    int joint1 = 0, joint2 = 0;                // start and end joints
    int extra = 0;            // a word carried by copies
    double length = 0;        // length
    dbox3 box;                // bounding box (x and y set by bound_edge)
    lvector faces;            // faces of the layered domain holding the edge
    nvector spaces;           // mesh-density features
    lvector base;             // edge numbers this edge descends from
    lvector bloops;           // boundary loops holding the edge
    lvector splitbase;        // base numbers at the times the edge was split
    textloc carry;            // script position of the path segment
    tree* trees[5] = {};      // owned expression slots
    dpoint3vector fpoints;    // feature table: sample points
    dvector fspacing;         // mesh spacing at each
    dvector fdistance;        // distance along the edge of each (ascending)
    double line[3] = {};      // line: a x + b y + c = 0, (a, b) the unit right normal
    dsegment3 vline;          // vertical line: its two points
    arcblock arc;             // arcs
    spline spl;               // cubic: the spline segment

    edgerec() = default;
    edgerec(const edgerec&) = delete;
    edgerec& operator=(const edgerec&) = delete;
    // Destroys the trees.
    ~edgerec();

    // Whether the live bit is set.
    bool live() const { return flags & edge_live; }
    // Whether the edge is a circular or elliptic arc.
    bool is_arc() const { return shape == shape_arc || shape == shape_erc; }
};

// The edges of a domain, with the crossing buffer of the solver thread.
class edges : public record_vector<edgerec> {
public:
    dpointvector crossings;  // result buffer of the crossing queries (solver thread only)

    // An empty vector with a crossing buffer of five points.
    edges();
    // Destroys every edge and the buffer.
    ~edges() { release(); }

    // ---- construction ----

    // A new line-shaped edge from j1 to j2, live, its own base.
    int new_edge(int j1, int j2);
    // The line edge joining j1 to j2 (negated when it runs j2 to j1), made when none exists.
    int make_line_edge(jointvec& joints, int j1, int j2, boundsrec& b);
    // The same for a vertical line.
    int make_vline_edge(jointvec& joints, int j1, int j2, boundsrec& b);
    // An arc from the data of the form (0 three points, 1 centre and tilt,
    // 2 radius, 3 centre and sweep, 4 sweep); the signed edge number.
    // Form 3 makes the end joint itself and returns it in j2.
    int make_arc_edge(jointvec& joints, int j1, int& j2, int j3, int form, dpoint centre, double value1,
                      double value2, boundsrec& b, const textloc& where);
    // Reuses an equal arc between the joints or makes the edge from the arc record.
    int finish_arc_edge(arcbuild& spec, jointvec& joints, int j1, int j2, boundsrec& b, int shape,
                        const textloc& where);
    // A copy of edge source (see the record comments for what is carried).
    int copy_edge(int source) { return copy_edge((*this)[source]); }
    // copy_edge of a record of any edge vector (same joint numbers).
    int copy_edge(const edgerec& source);
    // Splits edge e at joint j: a copy becomes the part from e's start to j,
    // e the part from j to its end; returns the copy's number.
    int split(int e, jointvec& joints, int j, boundsrec& b, const textloc& where = {});
    // Rebuilds every joint's edge list from the edges (live or not).
    void joinings(jointvec& joints) const;
    // The debug print of edge e.
    void print(int e, FILE* f) const;
    // Destroys every edge and the crossing buffer.
    void release();

    // ---- geometry of one record ----

    // Line parameters and length from the joints.
    static void make_line_params(edgerec& e, const jointvec& joints);
    // Vertical-line points and length from the joints.
    static void make_vline_params(edgerec& e, const jointvec& joints);
    // x and y of the box from the joints and the extreme points of an arc or a spline; lowers shortseg.
    static void bound_edge(edgerec& e, const jointvec& joints, boundsrec& b);
    // The box bound_edge gives the edge (x and y; z as the edge's box holds it), the edge untouched.
    static dbox3 edge_box(const edgerec& e, const jointvec& joints);
    // The extreme points of the arc's ellipse that lie on the arc enlarge the box.
    static void arc_box(const arcblock& arc, dbox3& box);
    // Start angle and sweep (within half a turn) from P1 to P2.
    static void arc_angles(arcbuild& s, dpoint p1, dpoint p2);
    // The circle through three points; fails for collinear points.
    static void arc_by_points(arcbuild& s, dpoint p1, dpoint p2, dpoint p3);
    // Circle or ellipse about a centre with a tilt in degrees; returns the shape (1 or 2).
    static int arc_by_center(arcbuild& s, dpoint p1, dpoint p2, dpoint centre, double tilt_degrees);
    // Circle of signed radius r through P1, P2 (the sign picks the side).
    static void arc_by_radius(arcbuild& s, dpoint p1, dpoint p2, double r, double tol, const textloc& where);
    // Arc of the sweep about the centre from j1; returns the end joint.
    static int arc_by_angle(arcbuild& s, jointvec& joints, int j1, dpoint centre, double sweep, boundsrec& b);
    // Arc of the sweep from P1 to P2.
    static void arc_by_sweep(arcbuild& s, dpoint p1, dpoint p2, double sweep, double tol, const textloc& where);
    // Signed length of the ellipse arc from ang over dang (three-point Gauss rule).
    static double arc_length(double ang, double dang, double a, double b);
    // The point of the arc at parametric angle t.
    static dpoint arc_point(const arcblock& arc, double t);

    // ---- queries (edgegeom.cpp) ----

    // Moves a point onto the edge in place.
    static void push_to_bdry(const edgerec& e, dpoint& p);
    // Distance from p to the edge; its nearest point in out.
    static double edge_distance(const edgerec& e, const jointvec& joints, dpoint p, dpoint& out, double tol);
    // The point at distance s along the edge.
    static dpoint move_dist(const edgerec& e, const jointvec& joints, double s);
    // Distance along the edge from its start to a point on it (negative just before the start).
    static double get_dist(const edgerec& e, const jointvec& joints, dpoint p);
    // Radius of curvature of an elliptic arc at a point on it.
    static double erc_rad(const edgerec& e, dpoint p);
    // 0 outside the sweep, 1 at its start, 2 at its end, 3 inside.
    static int arc_position(const arcblock& arc, dpoint p, double tol);
    // The parametric angle of p relative to the arc's start, within [-pi, pi].
    static double relative_angle(const arcblock& arc, dpoint p);
    // The parametric angle of p from the arc's start, measured in the
    // direction of travel and signed like the sweep: points of the arc lie
    // between 0 and dang; the gap outside the sweep is split halfway between
    // "before the start" and "beyond the end".
    static double arc_offset(const arcblock& arc, dpoint p);
    // The nearest edge to p (the first within tol from the top wins); 0 none.
    int find_edge(const jointvec& joints, dpoint& p, dpoint& out, double tol) const;
    // f when the face is in the edge's face list, else 0.
    static int if_face(const edgerec& e, int f) { return e.faces.find(f) ? f : 0; }
    // The ray vote: 1 odd crossings, -1 none or even, 0 p on the edge.
    static int cross_yline(const edgerec& e, const jointvec& joints, dpoint p, std::uint8_t* joint_flags);
    // Crossings (0..2) of the segment p0p1 with the edge, the points in buf.
    static int cross_edge(const edgerec& e, dpointvector& buf, const jointvec& joints, dpoint p0, dpoint p1,
                          double tol);
    // Distances from p0 of every crossing of p0p1 with any edge, ascending and distinct.
    int list_crossings(dvector& out, const jointvec& joints, dpoint p0, dpoint p1, double tol);
    // 1 and the first crossing of the lowest edge that p0p1 crosses; 0 none.
    int cross_boundary(const jointvec& joints, dpoint p0, dpoint p1, double tol, dpoint& out);
    // Steps along e1 for a crossing with e2; 1 with the point in buf[1].
    int seek_crossing(dpointvector& buf, int e1, int e2, const jointvec& joints, double f) const;
    // Feature spacing at distance d along the edge.
    static double interp_feature(const edgerec& e, double d);
    // Feature spacing at a point, with the interpolated table point.
    static double interp_feature(const edgerec& e, const jointvec& joints, dpoint p, dpoint3& out);
    // Feature spacing at a point.
    static double feature_spacing(const edgerec& e, const jointvec& joints, dpoint p);
    // Prints the feature table to the thread's log stream.
    static void show_featuretable(const edgerec& e);
    // Draws the edge into a drawing.
    static void show_3d_edge(const edgerec& e, drawing& d, const jointvec& joints);
};
