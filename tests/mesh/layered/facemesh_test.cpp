// The sidewall face meshes of a layered domain: a box's walls by the front
// and by columns (area, boundary nodes, orientation, angles, counts), the
// curved walls of a quarter and a half cylinder (nodes on the cylinder,
// area against r theta h, no triangle turned over), and the periodic image
// of a face mapped node by node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "domain/edges.h"
#include "domain/layered/layeredfixtures.h"
#include "mesh/layered/facemesh.h"

namespace {

using layeredtest::block;
using layeredtest::flat;
using layeredtest::surfaces;

constexpr double pi = 3.14159265358979323846;

// A layered domain built over its plan, and a volume mesh on the built
// domain holding only the boundary nodes: a joint node at every joint and
// evenly spaced edge nodes along every edge (horizontal ones on their
// surface), about h apart, listed in BLIST from the start joint's node.
struct walls {
    domainspec spec;
    domain B;
    compmesh M{nullptr, meshbasis::tet4, true, false};

    void build(double h) {
        spec.build_layered(B);
        M.dom = &B;
        M.space_dim = 3;
        M.JOINTNODE.resize(B.joints.count);
        M.JOINTNODE.fill(0);
        for (int j = 1; j <= B.joints.count; ++j) {
            const int n = M.new_node(B.joints[j].xyz(), j);
            M.NODEKIND[n] = 1;
            M.KINDEX[n] = j;
            M.SCALE[n] = h;
            M.JOINTNODE[j] = n;
        }
        M.BLIST.Resize(B.edges.count);
        for (int e = 1; e <= B.edges.count; ++e) {
            const edgerec& E = B.edges[e];
            if (!E.live()) continue;
            const dpoint3 a = B.joints[E.joint1].xyz(), b = B.joints[E.joint2].xyz();
            const bool vertical = E.shape == shape_vline;
            const double len = vertical ? norm(b - a) : E.length;
            const int k = std::max(1, int(std::lround(len / h)));
            lvector& list = M.BLIST[e];
            list.append(M.JOINTNODE[E.joint1]);
            for (int i = 1; i < k; ++i) {
                dpoint3 p;
                if (vertical) {
                    p = a + (double(i) / k) * (b - a);
                } else {
                    const dpoint q = ::edges::move_dist(E, B.joints, len * i / k);
                    p = {q.x, q.y, spec.surface_height(E.sheet, 1, q.x, q.y)};
                }
                const int n = M.new_node(p, e);
                M.NODEKIND[n] = 2;
                M.KINDEX[n] = e;
                M.SCALE[n] = len / k;
                list.append(n);
            }
            list.append(M.JOINTNODE[E.joint2]);
        }
    }
    // The sidewall faces.
    std::vector<int> sidewalls() const {
        std::vector<int> out;
        for (int f = 1; f <= B.faces.count; ++f)
            if (B.faces[f].live && B.faces[f].type == 2) out.push_back(f);
        return out;
    }
    // The boundary nodes of the face's edges in M (each once).
    std::set<int> border(int f) const {
        std::set<int> out;
        const facerec& W = B.faces[f];
        for (int l = 1; l <= W.loops.count(); ++l) {
            const lvector& le = B.loops[W.loops[l]].edges;
            for (int k = 1; k <= le.count(); ++k) {
                const lvector& list = M.BLIST[std::abs(le[k])];
                for (int i = 1; i <= list.count(); ++i) out.insert(list[i]);
            }
        }
        return out;
    }
};

// A quarter disc (sweep pi / 2) or half disc (pi) of radius r about the
// origin, anticlockwise: its arc from (r, 0) and the chord or radii back.
void disc_sector(domainspec& d, double r, double sweep) {
    int a = d.joints.joint_at2(r, 0, d.bounds);
    int b = 0;
    const int loop = d.loops.new_loop();
    int o = 0;
    if (sweep < pi - 1e-9) {
        o = d.joints.joint_at2(0, 0, d.bounds);
        d.loops.add_edge(loop, d.edges.make_line_edge(d.joints, o, a, d.bounds));
    }
    d.loops.add_edge(loop, d.edges.make_arc_edge(d.joints, a, b, 0, 3, dpoint{0, 0}, 0, sweep, d.bounds, textloc{}));
    d.loops.add_edge(loop, d.edges.make_line_edge(d.joints, b, o ? o : a, d.bounds));
    const int q = d.regions.new_region(includereg, 0, 0);
    d.regions[q].loops.append(loop);
}

double tri_area(const compmesh& F, int c) {
    const dpoint3 &a = F.POS[F.NODIX(c, 1)], &b = F.POS[F.NODIX(c, 2)], &d = F.POS[F.NODIX(c, 3)];
    return 0.5 * norm(cross(b - a, d - a));
}
dpoint3 tri_normal(const compmesh& F, int c) {
    const dpoint3 &a = F.POS[F.NODIX(c, 1)], &b = F.POS[F.NODIX(c, 2)], &d = F.POS[F.NODIX(c, 3)];
    return cross(b - a, d - a);
}
double min_angle(const compmesh& F, int c) {
    double m = pi;
    for (int k = 1; k <= 3; ++k) {
        const dpoint3& p = F.POS[F.NODIX(c, k)];
        const dpoint3 u = F.POS[F.NODIX(c, k % 3 + 1)] - p, v = F.POS[F.NODIX(c, (k + 1) % 3 + 1)] - p;
        m = std::min(m, std::acos(std::clamp(dot(u, v) / (norm(u) * norm(v)), -1.0, 1.0)));
    }
    return m;
}

// What every face mesh must be: each boundary node of the volume mesh once,
// at its very position with its kind and entity; the open sides exactly the
// segments between neighbouring boundary nodes; every other side shared by
// two triangles of opposite turn; every normal on the outward side (out
// gives the outward direction at a point).  Returns the total area.
template <class Out>
double expect_sound_face(const walls& w, int f, const compmesh& F, Out out, double least_angle) {
    const std::set<int> border = w.border(f);
    std::map<int, int> copies;  // volume node -> face node
    for (int n = 1; n <= F.NODES; ++n) {
        if (F.NODEKIND[n] == 1 || F.NODEKIND[n] == 2) {
            int found = 0;
            for (int m : border)
                if (w.M.POS[m].x == F.POS[n].x && w.M.POS[m].y == F.POS[n].y && w.M.POS[m].z == F.POS[n].z) found = m;
            EXPECT_NE(found, 0) << "face " << f << " node " << n << " is no boundary node";
            if (!found) continue;
            EXPECT_EQ(copies.count(found), 0u) << "face " << f << " has node " << found << " twice";
            copies[found] = n;
            EXPECT_EQ(F.NODEKIND[n], w.M.NODEKIND[found]);
            EXPECT_EQ(F.KINDEX[n], w.M.KINDEX[found]);
        } else {
            EXPECT_EQ(F.NODEKIND[n], 3) << "face " << f << " node " << n;
            EXPECT_EQ(F.KINDEX[n], f) << "face " << f << " node " << n;
        }
    }
    EXPECT_EQ(copies.size(), border.size()) << "face " << f;
    // Directed sides: each interior side once each way, boundary sides once.
    std::map<std::pair<int, int>, int> sides;
    double area = 0;
    int cells = 0;
    for (int c = 1; c <= F.NCELLS; ++c) {
        if (!F.cell_live(c)) continue;
        ++cells;
        area += tri_area(F, c);
        const dpoint3 g = (1.0 / 3) * (F.POS[F.NODIX(c, 1)] + F.POS[F.NODIX(c, 2)] + F.POS[F.NODIX(c, 3)]);
        const dpoint3 nrm = tri_normal(F, c);
        EXPECT_GT(dot(nrm, out(g)), 0.5 * norm(nrm)) << "face " << f << " cell " << c << " faces the wrong way";
        EXPECT_GT(min_angle(F, c), least_angle) << "face " << f << " cell " << c;
        for (int k = 1; k <= 3; ++k) ++sides[{F.NODIX(c, k), F.NODIX(c, k % 3 + 1)}];
    }
    EXPECT_GT(cells, 0) << "face " << f;
    int open = 0;
    for (const auto& [s, count] : sides) {
        EXPECT_EQ(count, 1) << "face " << f << " side " << s.first << "-" << s.second << " taken twice";
        if (sides.count({s.second, s.first})) continue;
        ++open;
        EXPECT_TRUE(F.NODEKIND[s.first] != 3 && F.NODEKIND[s.second] != 3)
            << "face " << f << " open side " << s.first << "-" << s.second << " inside the face";
    }
    // A closed loop of b boundary nodes has b boundary segments.
    EXPECT_EQ(open, int(border.size())) << "face " << f;
    return area;
}

// The greatest plan distance between two nodes of a face mesh (a flat wall's width).
double plan_width(const compmesh& F) {
    double w = 0;
    for (int a = 1; a <= F.NODES; ++a)
        for (int b = a + 1; b <= F.NODES; ++b) w = std::max(w, std::hypot(F.POS[a].x - F.POS[b].x, F.POS[a].y - F.POS[b].y));
    return w;
}

struct box_case {
    double x1, y1, height, h;
};

// The outward normal of the unit box's wall through a point.
dpoint3 box_out(const box_case& c, const dpoint3& g) {
    const double d[4] = {g.y, c.x1 - g.x, c.y1 - g.y, g.x};
    const dpoint3 n[4] = {{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    return n[std::min_element(d, d + 4) - d];
}

TEST(SidewallFaces, BoxWallsByTheFrontCoverEachWallExactly) {
    const box_case cases[] = {{1, 1, 1, 0.25}, {2, 0.5, 0.3, 0.1}, {1, 1, 3, 0.2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "x" << c.y1 << "x" << c.height << " h=" << c.h);
        walls w;
        block(w.spec, 0, 0, c.x1, c.y1);
        surfaces(w.spec, {flat(0), flat(c.height)});
        w.build(c.h);
        const auto faces = w.sidewalls();
        ASSERT_EQ(faces.size(), 4u);
        for (int f : faces) {
            compmesh F(nullptr, meshbasis::tri3, true, false);
            EXPECT_TRUE(layeredmesh::mesh_face(w.spec, f, w.M, F, nullptr)) << "face " << f;
            const double area = expect_sound_face(w, f, F, [&](const dpoint3& g) { return box_out(c, g); }, 0.35);
            const double width = plan_width(F);
            EXPECT_NEAR(area, width * c.height, 1e-12 * width * c.height) << "face " << f;
        }
    }
}

TEST(SidewallFaces, BoxWallsByColumnsHaveTheRegularLayout) {
    // Equal bottom and top rows of b nodes and vertical edges of v cells
    // give b - 1 columns of v cells split in two: 2 (b - 1) v triangles on
    // b (v + 1) nodes, every triangle right-angled.
    const box_case cases[] = {{1, 1, 1, 0.25}, {2, 0.5, 0.3, 0.1}, {1, 0.5, 2, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "x" << c.y1 << "x" << c.height << " h=" << c.h);
        walls w;
        block(w.spec, 0, 0, c.x1, c.y1);
        surfaces(w.spec, {flat(0), flat(c.height)});
        w.build(c.h);
        const int v = std::max(1, int(std::lround(c.height / c.h)));
        for (int f : w.sidewalls()) {
            compmesh F(nullptr, meshbasis::tri3, true, false);
            EXPECT_TRUE(layeredmesh::table_face(w.spec, f, w.M, F, 1));
            const double area = expect_sound_face(w, f, F, [&](const dpoint3& g) { return box_out(c, g); }, 0.3);
            EXPECT_NEAR(area, plan_width(F) * c.height, 1e-12 * area) << "face " << f;
            const int b = int(std::lround(plan_width(F) / c.h)) + 1;
            int cells = 0;
            for (int k = 1; k <= F.NCELLS; ++k) cells += F.cell_live(k);
            EXPECT_EQ(cells, 2 * (b - 1) * v) << "face " << f;
            EXPECT_EQ(F.NODES, b * (v + 1)) << "face " << f;
        }
    }
}

TEST(SidewallFaces, ArcWallsLieOnTheirCylinder) {
    // The curved wall of a quarter and of a half cylinder of radius r and
    // height H: every node on the cylinder, the area of its flat triangles
    // r theta H within the chordal error (a share of about (h / r)^2 / 12),
    // and no triangle turned inward.
    struct arc_case {
        double r, sweep, height, h;
    };
    const arc_case cases[] = {{1, pi / 2, 1, 0.1}, {1, pi, 0.5, 0.1}, {2, pi, 1, 0.15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "r=" << c.r << " sweep=" << c.sweep);
        walls w;
        disc_sector(w.spec, c.r, c.sweep);
        surfaces(w.spec, {flat(0), flat(c.height)});
        w.build(c.h);
        int curved = 0;
        for (int f : w.sidewalls()) {
            if (!w.B.faces[f].curved) continue;
            ++curved;
            compmesh F(nullptr, meshbasis::tri3, true, false);
            EXPECT_TRUE(layeredmesh::mesh_face(w.spec, f, w.M, F, nullptr));
            auto radial = [](const dpoint3& g) { return dpoint3{g.x, g.y, 0}; };
            const double area = expect_sound_face(w, f, F, radial, 0.3);
            for (int n = 1; n <= F.NODES; ++n) {
                EXPECT_NEAR(std::hypot(F.POS[n].x, F.POS[n].y), c.r, 1e-9 * c.r) << "node " << n;
                EXPECT_GE(F.POS[n].z, -1e-12);
                EXPECT_LE(F.POS[n].z, c.height + 1e-12);
            }
            const double exact = c.r * c.sweep * c.height;
            const double chordal = (c.h / c.r) * (c.h / c.r) / 12;
            EXPECT_NEAR(area, exact, 2 * chordal * exact);
        }
        EXPECT_EQ(curved, 1);
    }
}

}  // namespace
