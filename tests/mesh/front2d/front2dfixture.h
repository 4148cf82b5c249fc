// Plane domains for the front tests and benchmark: polygons and arcs built
// in code, their boundary nodes laid at a uniform spacing along every edge
// (joint nodes, edge nodes, the per-edge node lists), the side regions of
// every edge probed as the domain analysis does, and a mesh subclass that
// counts the faults its checks report.
#pragma once

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/domain.h"
#include "mesh/front2d/nodefront2.h"
#include "mesh/model/coremesh.h"

namespace front2d {

// A triangle mesh that counts fault questions instead of asking, and the
// times its node and cell arrays moved to a larger capacity.
class counting_mesh : public coremesh {
public:
    counting_mesh() : coremesh(meshbasis::tri3) {}
    int faults = 0;
    int node_moves = 0, cell_moves = 0;
    int pause_quit(const char*) override {
        ++faults;
        return 0;
    }
    void resize_node_extras() override {
        if (node_cap != seen_node_cap_) ++node_moves, seen_node_cap_ = node_cap;
    }
    void resize_cell_extras() override {
        if (cell_cap != seen_cell_cap_) ++cell_moves, seen_cell_cap_ = cell_cap;
    }

private:
    int seen_node_cap_ = 0, seen_cell_cap_ = 0;
};

// A host that records its stop points.
class recording_host : public front_host {
public:
    std::vector<std::string> messages;
    double growth = 0.3;
    int limit = 40000000;
    std::vector<double> constant;  // spacing expression values by number (1-based)
    double grow() const override { return growth; }
    int node_limit() const override { return limit; }
    double spacing_value(int k, const dpoint3&) override { return constant.at(size_t(k)); }
    void pause_quit(const char* m) override { messages.emplace_back(m); }
};

// One plane domain with its laid boundary.
struct plane_case {
    domain d;
    counting_mesh mesh;
    dvector SCALE;
    lvector2 BLIST;
    lvector fixed;
    std::vector<int> jointnode;  // mesh node of each joint (1-based)
    double h = 0.1;
    std::vector<double> edge_h;  // per edge (1-based) spacing of the layout; h where absent
    int holes = 0;

    int joint(double x, double y) { return d.joints.joint_at2(x, y, d.bounds); }
    int line(int a, int b) { return d.edges.make_line_edge(d.joints, a, b, d.bounds); }
    int arc(int a, int b, dpoint centre) {
        textloc at;
        return d.edges.make_arc_edge(d.joints, a, b, 0, 1, centre, 0, 0, d.bounds, at);
    }
    // A closed polygon loop; returns the loop.
    int polygon(const std::vector<dpoint>& pts) {
        int loop = d.loops.new_loop();
        std::vector<int> j;
        for (dpoint p : pts) j.push_back(joint(p.x, p.y));
        for (size_t k = 0; k < j.size(); ++k) d.loops.add_edge(loop, line(j[k], j[(k + 1) % j.size()]));
        return loop;
    }
    int region(const std::vector<int>& loops, int kind = includereg) {
        int r = d.regions.new_region(kind, 0, 1);
        for (int l : loops) d.regions[r].loops.append(l);
        return r;
    }
    // A point at parameter t of edge e (t from 0 at joint1 to 1 at joint2).
    dpoint3 edge_point(int e, double t) {
        const edgerec& E = d.edges[e];
        const jointrec& a = d.joints[E.joint1];
        const jointrec& b = d.joints[E.joint2];
        if (E.shape == 0) return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), 0};
        dpoint p = edges::arc_point(E.arc, E.arc.ang + E.arc.dang * t);
        return {p.x, p.y, 0};
    }
    // Lays the boundary nodes, probes the edge sides, sets the sizes.
    void lay() {
        d.maxsize = h;
        d.bound_regions();
        mesh.space_dim = 2;
        jointnode.assign(size_t(d.joints.count) + 1, 0);
        auto scale_of = [&](int n) -> double& {
            if (SCALE.count() < n) {
                if (SCALE.capacity() < n) SCALE.resize(SCALE.count(), std::max(n, 2 * SCALE.capacity() + 16));
                int old = SCALE.count();
                SCALE.set_count(n);
                for (int i = old + 1; i <= n; ++i) SCALE[i] = 0;
            }
            return SCALE[n];
        };
        for (int j = 1; j <= d.joints.count; ++j) {
            const jointrec& J = d.joints[j];
            int n = mesh.new_node_xy(J.x, J.y, j);
            mesh.NODEKIND[n] = 1;
            jointnode[size_t(j)] = n;
            scale_of(n) = h;
        }
        BLIST.Create(d.edges.count);
        for (int e = 1; e <= d.edges.count; ++e) {
            edgerec& E = d.edges[e];
            double len = E.shape == 0 ? norm(edge_point(e, 1) - edge_point(e, 0)) : std::fabs(E.arc.dang) * E.arc.a;
            double he = e < int(edge_h.size()) && edge_h[size_t(e)] > 0 ? edge_h[size_t(e)] : h;
            int k = std::max(1, int(std::lround(len / he)));
            lvector& b = BLIST[e];
            b.append(jointnode[size_t(E.joint1)]);
            for (int i = 1; i < k; ++i) {
                dpoint3 p = edge_point(e, double(i) / k);
                int n = mesh.new_node(p, e);
                mesh.NODEKIND[n] = 2;
                scale_of(n) = he;
                b.append(n);
            }
            b.append(jointnode[size_t(E.joint2)]);
            // Probe on both sides of the edge's own middle point.
            dpoint3 M = edge_point(e, 0.5), t = edge_point(e, 0.5 + 1e-6) - edge_point(e, 0.5 - 1e-6);
            double eps = 1e-4 * h / norm(t);
            E.side1 = d.find_region(dpoint{M.x - eps * t.y, M.y + eps * t.x});
            E.side2 = d.find_region(dpoint{M.x + eps * t.y, M.y - eps * t.x});
            if (E.side1 == 0 && E.side2 == 0) E.flags &= ~std::uint32_t(edge_live);
        }
    }
    // A fixed point at (x, y): a joint whose mesh node the mesh must contain.
    int fixed_point(double x, double y) {
        int j = d.joints.new_joint(x, y);
        d.joints[j].kind = joint_fixed;
        d.joints[j].live = 1;
        return j;
    }
    // After lay(): the joints made by fixed_point go to the fixed list.
    void list_fixed() {
        for (int j = 1; j <= d.joints.count; ++j)
            if (d.joints[j].kind == joint_fixed) fixed.append(jointnode[size_t(j)]);
    }
    front_target target() { return {&mesh, &SCALE, &BLIST, &fixed}; }
};

// Polygon shapes.
inline std::vector<dpoint> rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A disk of four arcs of radius r about the origin.
inline int disk(plane_case& c, double r) {
    int j[4] = {c.joint(r, 0), c.joint(0, r), c.joint(-r, 0), c.joint(0, -r)};
    int loop = c.d.loops.new_loop();
    for (int k = 0; k < 4; ++k) c.d.loops.add_edge(loop, c.arc(j[k], j[(k + 1) % 4], {0, 0}));
    return loop;
}

// The quality of a mesh's live triangles.
struct quality {
    int cells = 0;
    double min_angle = 180, mean_min_angle = 0;  // degrees
    double min_ratio = 1, mean_ratio = 0;        // 2 r_in / r_out
    std::vector<double> angles, ratios;          // per cell
};

inline quality measure(const coremesh& m) {
    quality q;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        const dpoint3& A = m.POS[m.NODIX(c, 1)];
        const dpoint3& B = m.POS[m.NODIX(c, 2)];
        const dpoint3& C = m.POS[m.NODIX(c, 3)];
        double a = norm(B - C), b = norm(C - A), e = norm(A - B);
        double area = 0.5 * std::fabs((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x));
        auto ang = [](double x, double y, double z) {  // angle opposite x
            double v = (y * y + z * z - x * x) / (2 * y * z);
            return std::acos(std::max(-1.0, std::min(1.0, v))) * 180 / M_PI;
        };
        double A1 = ang(a, b, e), A2 = ang(b, e, a), A3 = 180 - A1 - A2;
        double amin = std::min({A1, A2, A3});
        double s = 0.5 * (a + b + e);
        double rin = area / s, rout = a * b * e / (4 * area);
        double ratio = area > 0 ? 2 * rin / rout : 0;
        q.angles.push_back(amin);
        q.ratios.push_back(ratio);
        q.min_angle = std::min(q.min_angle, amin);
        q.min_ratio = std::min(q.min_ratio, ratio);
        q.mean_min_angle += amin;
        q.mean_ratio += ratio;
        ++q.cells;
    }
    if (q.cells) {
        q.mean_min_angle /= q.cells;
        q.mean_ratio /= q.cells;
    }
    return q;
}

}  // namespace front2d
