// Surface collection and painter's drawing.
#include "drawing/surfplot.h"

#include <cmath>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"

// Collects a triangulated surface and paints it back to front through a drawing. Points enter by
// node number, by merging or directly, and faces hold 1-based indices into the shared vertex list,
// with colours and edge masks in parallel vectors. show_3d_surface fills in the eye, the projected
// points and the distances that draw_faces then sorts by. The drawing must have been through
// setup3d first, because its extents, frame and box corners are used here.
surfplot::surfplot() {
    init_bounds(bounds);
    reset_box();
}

void surfplot::reset_box() {
    bounds.box.min = {1e300, 1e300, 1e300};
    bounds.box.max = {-1e300, -1e300, -1e300};
}

void surfplot::set_box(double x0, double y0, double z0, double x1, double y1, double z1) {
    bounds.box.min = {x0, y0, z0};
    bounds.box.max = {x1, y1, z1};
}

// The ranges come from the box as it stands now, so points added later leave the tolerances as
// they are. A fraction of 0.001 on an x range of 50 merges x values up to 0.05 apart.
void surfplot::set_tolerance(double fraction) {
    adjust_bounds(bounds);
    tolerance[0] = fraction * bounds.range.x;
    tolerance[1] = fraction * bounds.range.y;
    tolerance[2] = fraction * bounds.range.z;
}

void surfplot::set_labels(const char* x, const char* y, const char* z) {
    labels[0] = x;
    labels[1] = y;
    labels[2] = z;
}

void surfplot::set_nodes(int n) {
    node_map.resize(n, n);
    node_map.fill(0);
}

void surfplot::extend(const dpoint3& p) { bounds.box.enlarge(p); }

int surfplot::add_point(const dpoint3& p) {
    extend(p);
    return vertices.append(p);
}

int surfplot::add_vertex(int k, const dpoint3& p) {
    if (k < 1 || k > node_map.count()) index_error_in(k, node_map.count(), "surfplot::add_vertex");
    if (node_map[k] == 0) node_map[k] = add_point(p);
    return node_map[k];
}

void surfplot::set_vertex(int k, const dpoint3& p) {
    if (k < 1 || k > node_map.count() || node_map[k] == 0) return;
    extend(p);
    vertices[node_map[k]] = p;
}

bool surfplot::near(const dpoint3& a, const dpoint3& b) const {
    return std::fabs(a.x - b.x) <= tolerance[0] && std::fabs(a.y - b.y) <= tolerance[1] &&
           std::fabs(a.z - b.z) <= tolerance[2];
}

// Scans from the first vertex and returns the first match, not the nearest, so the result depends
// on insertion order and the cost grows with the vertex count.
int surfplot::merge_vertex(const dpoint3& p) {
    for (int i = 1; i <= vertices.count(); ++i)
        if (near(vertices[i], p)) return i;
    return add_point(p);
}

int surfplot::add_face_v(int a, int b, int c, int color, int e) {
    faces.append(lpoint3{a, b, c});
    colors.append(std::uint8_t(color));
    edges.append(std::uint8_t(e));
    return faces.count();
}

int surfplot::add_face(int k1, int k2, int k3, int color, int e) {
    QV_TRACE("surfplot::add_face");
    // A node that has no vertex yet yields 0, and draw_faces later skips a face with such an
    // index.
    auto vertex = [this](int k) {
        if (k < 1 || k > node_map.count()) index_error_in(k, node_map.count(), "surfplot::add_face");
        return node_map[k];
    };
    int n = add_face_v(vertex(k1), vertex(k2), vertex(k3), color, e);
    if (colors.count() != faces.count()) drawing_info(nullptr, "Face color mismatch");
    return n;
}

int surfplot::set_face(int a, int b, int c, int color, int e) {
    int f = faces.enlist(lpoint3{a, b, c});
    if (colors.count() < f) colors.resize(f, f);
    if (edges.count() < f) edges.resize(f, f);
    colors[f] = std::uint8_t(color);
    edges[f] = std::uint8_t(e);
    return f;
}

void surfplot::show_3d_surface(drawing& d, viewspec& view, bool cull) {
    QV_TRACE("surfplot::show_3d_surface");
    adjust_bounds(bounds);
    d.setview(view);
    // Read after setview, which resolves the request and writes the final eye point into view.
    eye = {view.eye_x, view.eye_y, view.eye_z};
    const int n = vertices.count();
    projected.resize(n, n);
    distances.resize(n, n);
    if (n == 0) return;
    for (int i = 1; i <= n; ++i) {
        d.view.project(projected[i], vertices[i]);
        const dpoint3 r = vertices[i] - eye;
        distances[i] = dot(r, r);
    }
    d.setwindowxy(d.frame[0], d.frame[1], d.frame[2], d.frame[3], true);
    d.draw_3d_box(bounds.box, bounds.box.min.z, bounds.box.max.z, labels[0].c_str(), labels[1].c_str(),
                  labels[2].c_str());
    draw_faces(d, cull);
}

void surfplot::draw_faces(drawing& d, bool cull) {
    QV_TRACE("surfplot::draw_faces");
    const int nf = faces.count(), nv = vertices.count();
    depths.resize(nf, nf);
    for (int f = 1; f <= nf; ++f) {
        const lpoint3& t = faces[f];
        auto dist = [&](int v) { return v >= 1 && v <= distances.count() ? distances[v] : 0.0; };
        depths[f] = (dist(t.x) + dist(t.y) + dist(t.z)) * (1.0 / 3);
    }
    depths.sort_index(order);
    const int black = palettes[0].black;
    // The order is ascending, so walking it backwards paints the farthest face first and nearer
    // fills cover it.
    for (int k = nf; k >= 1; --k) {
        const int f = order[k];
        const lpoint3& t = faces[f];
        if (t.x < 1 || t.x > nv || t.y < 1 || t.y > nv || t.z < 1 || t.z > nv) continue;
        const dpoint3 &a = vertices[t.x], &b = vertices[t.y], &c = vertices[t.z];
        if (cull) {
            const dpoint3 centre = (1.0 / 3) * (a + b + c);
            const dpoint3 dv = centre - eye;
            dpoint3 nrm = cross(b - a, c - a);
            double len = norm(nrm);
            if (len > 0) nrm = (1 / len) * nrm;
            // Keeps a face only when its unit normal points back to the eye with a cosine of at
            // least 0.1. Seen from (0,0,10), the triangle (0,0,0), (1,0,0), (0,1,0) has normal
            // (0,0,1) and is drawn; with two corners exchanged it is dropped, as is a face of zero
            // area.
            if (dot(dv, nrm) > -0.1 * norm(dv)) continue;
        }
        const int fill = f <= colors.count() ? colors[f] : black;
        const int mask = f <= edges.count() ? edges[f] : 0;
        // The mask's bits follow the face's own edge order: 1 for a-b, 2 for c-a, 4 for b-c.
        if (t.x <= projected.count() && t.y <= projected.count() && t.z <= projected.count())
            d.fill_face(projected[t.x], projected[t.y], projected[t.z], fill, black, mask);
    }
}
