// Surface plots: a surface collected as triangles and drawn through a
// drawing's 3-D view by the painter's method, farthest faces first, each
// filled in its colour and outlined on the edges its mask selects; faces
// turned away from the eye may be culled.
#pragma once

#include <cstdint>

#include "base/containers/bvector.h"
#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "base/text/bstring.h"
#include "numeric/geometry/bounds.h"
#include "numeric/geometry/dpoint.h"
#include "numeric/geometry/lpoint.h"

class drawing;
struct viewspec;

// A triangulated surface with its colours and edge masks.
class surfplot {
public:
    std::uint8_t options[3] = {0, 1, 1};  // kept for the plot code
    dpoint3vector vertices;                // surface points
    lpoint3vector faces;                   // vertex-index triples
    bvector colors;                        // palette index per face
    bvector edges;                         // per face: bit 1 edge 1-2, bit 2 edge 3-1, bit 4 edge 2-3
    dvector distances;                     // squared eye distance per vertex
    dvector depths;                        // mean squared eye distance per face
    lvector order;                         // faces by ascending depth
    dpointvector projected;                // vertices in view coordinates
    dpoint3 eye{};                         // the eye point
    boundsrec bounds;                      // box and ranges
    bstring labels[3];                     // axis titles
    lvector node_map;                      // caller's node number to vertex (0: none yet)
    double tolerance[3] = {0, 0, 0};       // merge tolerance per axis

    // Empty vectors, reset bounds and box.
    surfplot();
    // Box minimum 1e300 and maximum -1e300 on every axis.
    void reset_box();
    // Sets the box minimum and maximum.
    void set_box(double x0, double y0, double z0, double x1, double y1, double z1);
    // Merge tolerances: fraction times each axis's range.
    void set_tolerance(double fraction);
    // The three axis titles.
    void set_labels(const char* x, const char* y, const char* z);
    // A node map of n entries, all 0.
    void set_nodes(int n);
    // Appends a vertex (box extended); returns its index.
    int add_point(const dpoint3& p);
    // The vertex of node k, created from p when it has none.
    int add_vertex(int k, const dpoint3& p);
    // Moves node k's vertex to p when it has one.
    void set_vertex(int k, const dpoint3& p);
    // The first vertex within the tolerances of p on all axes, else a new one.
    int merge_vertex(const dpoint3& p);
    // Appends a face of vertex indices; returns the face count.
    int add_face_v(int a, int b, int c, int color, int edges);
    // add_face_v with node numbers mapped through the node map.
    int add_face(int k1, int k2, int k3, int color, int edges);
    // Sets colour and mask of the face with this triple, appending it when absent.
    int set_face(int a, int b, int c, int color, int edges);
    // Projects and draws the box and the faces.
    void show_3d_surface(drawing& d, viewspec& view, bool cull);
    // Sorts the faces far to near and draws them.
    void draw_faces(drawing& d, bool cull);

private:
    void extend(const dpoint3& p);
    bool near(const dpoint3& a, const dpoint3& b) const;
};
