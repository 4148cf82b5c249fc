// The sidewall face meshes of a layered domain: a box's walls by the front
// and by columns (area, boundary nodes, orientation, angles, counts), the
// curved walls of a quarter and a half cylinder (nodes on the cylinder,
// area against r theta h, no triangle turned over), and the periodic image
// of a face mapped node by node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/rtexception.h"
#include "domain/edges.h"
#include "domain/layered/layeredfixtures.h"
#include "mesh/front2d/nodefront2.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/layered/facemesh.h"
#include "tests/mesh/front3d/shells3.h"
#include "tests/mesh/meshfixtures.h"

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
    // A joint of the built domain and its node.
    int add_joint(const dpoint3& p, double h) {
        const int j = B.joints.new_joint(p);
        const int n = M.new_node(p, j);
        M.NODEKIND[n] = 1;
        M.KINDEX[n] = j;
        M.SCALE[n] = h;
        M.JOINTNODE.resize(B.joints.count);
        M.JOINTNODE[j] = n;
        return j;
    }
    // A straight built edge between two joints with k evenly spaced nodes.
    int add_edge(int j1, int j2, int k) {
        const int e = B.edges.new_edge(j1, j2);
        B.edges[e].shape = shape_vline;
        const dpoint3 a = B.joints[j1].xyz(), b = B.joints[j2].xyz();
        M.BLIST.Resize(B.edges.count);
        lvector& list = M.BLIST[e];
        list.append(M.JOINTNODE[j1]);
        for (int i = 1; i < k; ++i) {
            const int n = M.new_node(a + (double(i) / k) * (b - a), e);
            M.NODEKIND[n] = 2;
            M.KINDEX[n] = e;
            M.SCALE[n] = norm(b - a) / k;
            list.append(n);
        }
        list.append(M.JOINTNODE[j2]);
        return e;
    }
    // A loop of new edges through the joints in order (closed), k nodes each.
    int add_loop(const std::vector<int>& joints, int k) {
        const int loop = B.loops.new_loop();
        for (size_t i = 0; i < joints.size(); ++i)
            B.loops[loop].edges.append(add_edge(joints[i], joints[(i + 1) % joints.size()], k));
        return loop;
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
double expect_sound_face(const walls& w, int f, const compmesh& F, Out out, double least_angle, int segments = -1) {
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
    // A closed loop of b boundary nodes has b boundary segments (a loop
    // through a node twice has one more).
    EXPECT_EQ(open, segments >= 0 ? segments : int(border.size())) << "face " << f;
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
    double slope = 0;  // the top is z = height + slope x
};

// The area of a box wall under the top z = height + slope x: its x range
// times the mean height over it (a wall across x: its width times the height there).
double box_wall_area(const box_case& c, const compmesh& F) {
    double xa = 1e300, xb = -1e300;
    for (int n = 1; n <= F.NODES; ++n) xa = std::min(xa, F.POS[n].x), xb = std::max(xb, F.POS[n].x);
    if (xb - xa < 1e-12) return c.y1 * (c.height + c.slope * xa);
    return (xb - xa) * (c.height + c.slope * 0.5 * (xa + xb));
}

// The outward normal of the unit box's wall through a point.
dpoint3 box_out(const box_case& c, const dpoint3& g) {
    const double d[4] = {g.y, c.x1 - g.x, c.y1 - g.y, g.x};
    const dpoint3 n[4] = {{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    return n[std::min_element(d, d + 4) - d];
}

TEST(SidewallFaces, BoxWallsByTheFrontCoverEachWallExactly) {
    // A sloping top makes the walls across it trapezia.
    const box_case cases[] = {{1, 1, 1, 0.25}, {2, 0.5, 0.3, 0.1}, {1, 1, 3, 0.2}, {1, 1, 1, 0.2, 0.5},
                              {2, 1, 2, 0.25, -0.4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "x" << c.y1 << "x" << c.height << " h=" << c.h << " slope " << c.slope);
        walls w;
        block(w.spec, 0, 0, c.x1, c.y1);
        surfaces(w.spec, {flat(0), layeredtest::slope(c.height, c.slope)});
        w.build(c.h);
        const auto faces = w.sidewalls();
        ASSERT_EQ(faces.size(), 4u);
        for (int f : faces) {
            compmesh F(nullptr, meshbasis::tri3, true, false);
            EXPECT_TRUE(layeredmesh::mesh_face(w.spec, f, w.M, F, nullptr)) << "face " << f;
            const double area = expect_sound_face(w, f, F, [&](const dpoint3& g) { return box_out(c, g); }, 0.35);
            EXPECT_NEAR(area, box_wall_area(c, F), 1e-12 * area) << "face " << f;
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
            // Where both columns step up at the same height the new column
            // goes first: every diagonal climbs in the direction of travel
            // (on the wall y = 0, towards +x).
            bool front_wall = true;
            for (int n = 1; n <= F.NODES; ++n) front_wall = front_wall && F.POS[n].y == 0;
            if (front_wall)
                for (int k = 1; k <= F.NCELLS; ++k)
                    for (int j = 1; j <= 3; ++j) {
                        const dpoint3 d = F.POS[F.NODIX(k, j % 3 + 1)] - F.POS[F.NODIX(k, j)];
                        if (std::fabs(d.x) > 1e-12 && std::fabs(d.z) > 1e-12) {
                            EXPECT_GT(d.x * d.z, 0) << "cell " << k;
                        }
                    }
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

// The built joints of a face's loops.
std::set<int> face_joints(const domain& B, int f) {
    std::set<int> out;
    for (int l = 1; l <= B.faces[f].loops.count(); ++l) {
        const lvector& le = B.loops[B.faces[f].loops[l]].edges;
        for (int k = 1; k <= le.count(); ++k) {
            out.insert(B.edges[std::abs(le[k])].joint1);
            out.insert(B.edges[std::abs(le[k])].joint2);
        }
    }
    return out;
}
std::set<int> face_edges(const domain& B, int f) {
    std::set<int> out;
    for (int l = 1; l <= B.faces[f].loops.count(); ++l) {
        const lvector& le = B.loops[B.faces[f].loops[l]].edges;
        for (int k = 1; k <= le.count(); ++k) out.insert(std::abs(le[k]));
    }
    return out;
}

// The sidewall of layer L whose every joint satisfies the test.
template <class Test>
int wall_where(const domain& B, int L, Test test) {
    for (int f = 1; f <= B.faces.count; ++f) {
        if (B.faces[f].type != 2 || B.faces[f].level != L) continue;
        bool all = true;
        for (int j : face_joints(B, f)) all = all && test(B.joints[j].xyz());
        if (all) return f;
    }
    return 0;
}

// Makes face f the periodic image of face g under the translation by shift
// (the pairing's forward map carries g onto f): the face, its joints and
// its edges name their partners.
void pair_faces(domain& B, int f, int g, const dpoint3& shift) {
    const int p = B.periodics.one_more();
    pairing& P = B.periodics[p];
    P.warpto.identity().translate(-shift.x, -shift.y, -shift.z);
    P.warpfrom.identity().translate(shift.x, shift.y, shift.z);
    B.faces[f].periodic = p;
    B.faces[f].pimage = g;
    for (int J : face_joints(B, f))
        for (int j : face_joints(B, g))
            if (norm(B.joints[j].xyz() + shift - B.joints[J].xyz()) < 1e-12) B.joints[J].pimage = j;
    for (int E : face_edges(B, f))
        for (int e : face_edges(B, g)) {
            const edgerec &a = B.edges[E], &b = B.edges[e];
            const int i1 = B.joints[a.joint1].pimage, i2 = B.joints[a.joint2].pimage;
            if ((i1 == b.joint1 && i2 == b.joint2) || (i1 == b.joint2 && i2 == b.joint1)) B.edges[E].pimage = e;
        }
}

TEST(SidewallFaces, APeriodicImageIsItsPartnerMappedNodeByNode) {
    // The wall x = 0 as the image of the wall x = 1 (their loops run
    // opposite ways: every triangle turns over), and the wall y = 0 of the
    // upper layer as the image of the one below (the same way: none does).
    struct mirror_case {
        const char* name;
        int layer_f, layer_g;
        dpoint3 shift;
        bool turned;
    };
    const mirror_case cases[] = {{"x walls", 1, 1, {-1, 0, 0}, true}, {"stacked y walls", 2, 1, {0, 0, 1}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        walls w;
        block(w.spec, 0, 0, 1, 1);
        surfaces(w.spec, {flat(0), flat(1), flat(2)});
        w.build(0.25);
        domain& B = w.B;
        int f, g;
        if (c.turned) {
            f = wall_where(B, c.layer_f, [](const dpoint3& p) { return p.x == 0; });
            g = wall_where(B, c.layer_g, [](const dpoint3& p) { return p.x == 1; });
        } else {
            f = wall_where(B, c.layer_f, [](const dpoint3& p) { return p.y == 0; });
            g = wall_where(B, c.layer_g, [](const dpoint3& p) { return p.y == 0; });
        }
        ASSERT_TRUE(f && g && f != g);
        pair_faces(B, f, g, c.shift);
        compmesh G(nullptr, meshbasis::tri3, true, false), F(nullptr, meshbasis::tri3, true, false);
        ASSERT_TRUE(layeredmesh::mesh_face(w.spec, g, w.M, G, nullptr));
        layeredmesh::mirror_mesh_face(w.spec, f, G, F);
        ASSERT_EQ(F.NODES, G.NODES);
        ASSERT_EQ(F.NCELLS, G.NCELLS);
        const std::set<int> edges = face_edges(B, f);
        for (int n = 1; n <= F.NODES; ++n) {
            EXPECT_LT(norm(F.POS[n] - (G.POS[n] + c.shift)), 1e-12) << "node " << n;
            EXPECT_EQ(F.NODEKIND[n], G.NODEKIND[n]);
            if (F.NODEKIND[n] == 1) EXPECT_LT(norm(B.joints[F.KINDEX[n]].xyz() - F.POS[n]), 1e-12) << "node " << n;
            else if (F.NODEKIND[n] == 2) EXPECT_EQ(edges.count(F.KINDEX[n]), 1u) << "node " << n;
            else EXPECT_EQ(F.KINDEX[n], f) << "node " << n;
        }
        const dpoint3 out = c.turned ? dpoint3{-1, 0, 0} : dpoint3{0, -1, 0};
        for (int k = 1; k <= F.NCELLS; ++k) {
            const dpoint3 n = tri_normal(F, k);
            EXPECT_GT(dot(n, out), 0.5 * norm(n)) << "cell " << k;
            EXPECT_EQ(F.NODIX(k, 2), c.turned ? G.NODIX(k, 3) : G.NODIX(k, 2)) << "cell " << k;
        }
        // A pairing that carries the partner off the face cannot be mapped.
        pairing& P = B.periodics[B.faces[f].periodic];
        const dtransform right_to = P.warpto, right_from = P.warpfrom;
        const dpoint3 off = c.turned ? dpoint3{0.1, 0, 0} : dpoint3{0, 0.1, 0};
        P.warpto.translate(off.x, off.y, off.z);
        P.warpfrom.translate(-off.x, -off.y, -off.z);
        compmesh K(nullptr, meshbasis::tri3, true, false);
        try {
            layeredmesh::mirror_mesh_face(w.spec, f, G, K);
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_NE(std::string(e.what()).find("Periodic faces don't match!"), std::string::npos) << e.what();
        }
        // Carried off by less than the point-matching distance: pushed back
        // onto the face, however close the nodes.
        const double d0 = B.bounds.gridlock > 0 ? B.bounds.gridlock : B.bounds.fuzz;
        const dpoint3 near = (0.5 * d0 / 0.1) * off;
        P.warpto = right_to;
        P.warpfrom = right_from;
        P.warpto.translate(near.x, near.y, near.z);
        P.warpfrom.translate(-near.x, -near.y, -near.z);
        compmesh N(nullptr, meshbasis::tri3, true, false);
        layeredmesh::mirror_mesh_face(w.spec, f, G, N);
        for (int n = 1; n <= N.NODES; ++n)
            EXPECT_NEAR(c.turned ? N.POS[n].x : N.POS[n].y, 0, 1e-15) << "node " << n;
        P.warpto = right_to;
        P.warpfrom = right_from;
        // A partner whose loop lacks the image edge cannot be mapped.
        compmesh H(nullptr, meshbasis::tri3, true, false);
        const int e1 = std::abs(B.loops[B.faces[f].loops[1]].edges[1]);
        B.edges[e1].pimage = 0;
        try {
            layeredmesh::mirror_mesh_face(w.spec, f, G, H);
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_NE(std::string(e.what()).find("Periodic edges don't match!"), std::string::npos) << e.what();
        }
    }
}

TEST(SidewallFaces, AWallWithAHoleAndALoopThroughAJointTwice) {
    // The wall y = 0 of the unit box with a square hole of side 1/4 in its
    // middle: area 1 - 1/16, the hole's nodes on the border.  A bow tie of
    // two triangles whose loop passes their common corner twice: area 1/2,
    // the corner one node, so 30 boundary segments on 29 nodes.
    {
        SCOPED_TRACE("hole");
        walls w;
        block(w.spec, 0, 0, 1, 1);
        surfaces(w.spec, {flat(0), flat(1)});
        w.build(0.125);
        const int f = wall_where(w.B, 1, [](const dpoint3& p) { return p.y == 0; });
        ASSERT_GT(f, 0);
        std::vector<int> corner;
        for (auto [x, z] : {std::pair{0.375, 0.375}, {0.625, 0.375}, {0.625, 0.625}, {0.375, 0.625}})
            corner.push_back(w.add_joint({x, 0, z}, 0.125));
        w.B.faces[f].loops.append(w.add_loop(corner, 2));
        // The column layout cannot take a hole and hands the face to the front.
        for (bool columns : {false, true}) {
            compmesh F(nullptr, meshbasis::tri3, true, false);
            EXPECT_TRUE(columns ? layeredmesh::table_face(w.spec, f, w.M, F, 1)
                                : layeredmesh::mesh_face(w.spec, f, w.M, F, nullptr));
            const double area = expect_sound_face(w, f, F, [](const dpoint3&) { return dpoint3{0, -1, 0}; }, 0.3);
            EXPECT_NEAR(area, 1 - 0.0625, 1e-12);
        }
    }
    {
        SCOPED_TRACE("bow tie");
        walls w;
        block(w.spec, 0, 0, 1, 1);
        surfaces(w.spec, {flat(0), flat(1)});
        w.build(0.125);
        const int a = w.add_joint({0, -1, 0}, 0.1), p = w.add_joint({0.5, -1, 0.5}, 0.1),
                  b = w.add_joint({1, -1, 0}, 0.1), c = w.add_joint({1, -1, 1}, 0.1), d = w.add_joint({0, -1, 1}, 0.1);
        const int f = w.B.faces.new_face(2);
        w.B.faces[f].level = 1;
        w.B.faces[f].loops.append(w.add_loop({a, p, b, c, p, d}, 5));
        compmesh F(nullptr, meshbasis::tri3, true, false);
        EXPECT_TRUE(layeredmesh::mesh_face(w.spec, f, w.M, F, nullptr));
        ASSERT_GT(F.NCELLS, 0);
        const dpoint3 first = (1 / norm(tri_normal(F, 1))) * tri_normal(F, 1);
        const double area = expect_sound_face(w, f, F, [&](const dpoint3&) { return first; }, 0.3, 30);
        EXPECT_NEAR(area, 0.5, 1e-12);
    }
}

// A run whose spacing expression 1 asks for cells of size fine above the
// height split and nothing below; it keeps the points it was asked at.
struct spacing_host : front_host {
    double split, fine;
    std::vector<dpoint3> asked;
    spacing_host(double z, double h) : split(z), fine(h) {}
    double spacing_value(int k, const dpoint3& p) override {
        asked.push_back(p);
        return k == 1 && p.z > split ? fine : 1e300;
    }
};

TEST(SidewallFaces, TheUserSpacingIsTakenOnTheFace) {
    // The half-cylinder wall of radius 1 and height 1 with a finer spacing
    // asked for above z = 0.5: every point the run is asked at lies on the
    // cylinder, and the cells up there are the finer ones.
    walls w;
    disc_sector(w.spec, 1, pi);
    surfaces(w.spec, {flat(0), flat(1)});
    w.build(0.1);
    int f = 0;
    for (int g : w.sidewalls())
        if (w.B.faces[g].curved) f = g;
    ASSERT_GT(f, 0);
    w.B.faces[f].spaces.append(1);
    spacing_host host(0.5, 0.03);
    compmesh F(nullptr, meshbasis::tri3, true, false);
    EXPECT_TRUE(layeredmesh::mesh_face(w.spec, f, w.M, F, &host));
    ASSERT_FALSE(host.asked.empty());
    for (const dpoint3& p : host.asked) ASSERT_NEAR(std::hypot(p.x, p.y), 1, 1e-9) << p.x << "," << p.y << "," << p.z;
    double low = 0, high = 0;
    int nlow = 0, nhigh = 0;
    for (int c = 1; c <= F.NCELLS; ++c) {
        const double z = (F.POS[F.NODIX(c, 1)].z + F.POS[F.NODIX(c, 2)].z + F.POS[F.NODIX(c, 3)].z) / 3;
        const double side = std::sqrt(4 * tri_area(F, c) / std::sqrt(3.0));
        if (z > 0.7 && z < 0.9) high += side, ++nhigh;
        if (z > 0.1 && z < 0.3) low += side, ++nlow;
    }
    ASSERT_TRUE(nlow && nhigh);
    EXPECT_LT(high / nhigh, 0.045);
    EXPECT_GT(low / nlow, 0.07);
}

// The run as the layered domain sees it: the information boxes it shows.
struct info_host : domain_host {
    std::vector<std::string> boxes;
    void info_box(const char* text) override { boxes.emplace_back(text); }
};

TEST(SidewallFaces, AColumnLayoutOfALoopThatIsNotClosedIsStillBuilt) {
    // Bottom A-B, up at B, top back to A', and down from A' to a point X
    // half-way up instead of to A: the notice, and the columns all the same.
    struct layout_case {
        bool closed;
        int boxes;
    };
    for (const layout_case c : {layout_case{true, 0}, layout_case{false, 1}}) {
        SCOPED_TRACE(c.closed ? "closed" : "open");
        walls w;
        block(w.spec, 0, 0, 1, 1);
        surfaces(w.spec, {flat(0), flat(1)});
        w.build(0.25);
        info_host host;
        w.spec.host = &host;
        const int a = w.add_joint({0, -2, 0}, 0.25), b = w.add_joint({1, -2, 0}, 0.25),
                  bt = w.add_joint({1, -2, 1}, 0.25), at = w.add_joint({0, -2, 1}, 0.25);
        const int x = c.closed ? a : w.add_joint({0, -2, 0.5}, 0.25);
        const int bottom = w.add_edge(a, b, 4), rise = w.add_edge(b, bt, 4), top = w.add_edge(at, bt, 4),
                  fall = w.add_edge(x, at, c.closed ? 4 : 2);
        for (int e : {bottom, top}) w.B.edges[e].shape = shape_line;
        w.B.edges[bottom].sheet = 1;
        w.B.edges[top].sheet = 2;
        const int loop = w.B.loops.new_loop();
        for (int e : {bottom, rise, -top, -fall}) w.B.loops[loop].edges.append(e);
        const int f = w.B.faces.new_face(2);
        w.B.faces[f].level = 1;
        w.B.faces[f].loops.append(loop);
        compmesh F(nullptr, meshbasis::tri3, true, false);
        EXPECT_TRUE(layeredmesh::table_face(w.spec, f, w.M, F, 1));
        ASSERT_EQ(int(host.boxes.size()), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(host.boxes[0], "SIDEWALL LOOP IS NOT CLOSED!");
        }
        double area = 0;
        for (int k = 1; k <= F.NCELLS; ++k) area += tri_area(F, k);
        // Closed: the unit square in 2 (b - 1) v = 32 cells; open: the square
        // less the triangle between A, X and the first column (1/4 by 1/2).
        EXPECT_NEAR(area, c.closed ? 1.0 : 1 - 0.0625, 1e-12);
        if (c.closed) {
            EXPECT_EQ(F.NCELLS, 32);
        }
        w.spec.host = nullptr;
    }
}

TEST(SidewallFaces, AnEllipticWallLiesOnItsCylinder) {
    // The wall over the quarter ellipse x^2/4 + y^2 = 1 (x, y >= 0), height
    // 1: every node on the elliptic cylinder, the area the quarter
    // perimeter 2 E(3/4) = 2.4221120551369 within the chordal error at the
    // tightest bend (radius 1/2), every normal along the outward
    // (x / 4, y, 0).
    const double a = 2, b = 1, h = 0.1, quarter = 2.4221120551369;
    walls w;
    const int o = w.spec.joints.joint_at2(0, 0, w.spec.bounds), p = w.spec.joints.joint_at2(a, 0, w.spec.bounds);
    int q = w.spec.joints.joint_at2(0, b, w.spec.bounds);
    const int loop = w.spec.loops.new_loop();
    w.spec.loops.add_edge(loop, w.spec.edges.make_line_edge(w.spec.joints, o, p, w.spec.bounds));
    w.spec.loops.add_edge(loop, w.spec.edges.make_arc_edge(w.spec.joints, p, q, 0, 1, dpoint{0, 0}, 0, 0,
                                                           w.spec.bounds, textloc{}));
    w.spec.loops.add_edge(loop, w.spec.edges.make_line_edge(w.spec.joints, q, o, w.spec.bounds));
    w.spec.regions[w.spec.regions.new_region(includereg, 0, 0)].loops.append(loop);
    surfaces(w.spec, {flat(0), flat(1)});
    w.build(h);
    int f = 0;
    for (int g : w.sidewalls())
        if (w.B.faces[g].curved) f = g;
    ASSERT_GT(f, 0);
    compmesh F(nullptr, meshbasis::tri3, true, false);
    EXPECT_TRUE(layeredmesh::mesh_face(w.spec, f, w.M, F, nullptr));
    auto out = [&](const dpoint3& g) {
        const dpoint3 n{g.x / (a * a), g.y / (b * b), 0};
        return (1 / norm(n)) * n;
    };
    const double area = expect_sound_face(w, f, F, out, 0.3);
    for (int n = 1; n <= F.NODES; ++n) {
        const double x = F.POS[n].x / a, y = F.POS[n].y / b;
        EXPECT_NEAR(x * x + y * y, 1, 1e-9) << "node " << n;
    }
    const double chordal = (h / 0.5) * (h / 0.5) / 12;
    EXPECT_NEAR(area, quarter, 2 * chordal * quarter);
}

// The distance from p to the spline segment: the nearest of dense samples,
// then narrowed by golden sections to the rounding of the arithmetic.
double curve_distance(const spline& c, dpoint p) {
    const int n = 2000;
    int best = 0;
    for (int i = 1; i <= n; ++i)
        if (norm(c.point_at(c.h * i / n) - p) < norm(c.point_at(c.h * best / n) - p)) best = i;
    double lo = c.h * std::max(best - 1, 0) / n, hi = c.h * std::min(best + 1, n) / n;
    const double g = 0.5 * (std::sqrt(5.0) - 1);
    for (int it = 0; it < 200 && hi - lo > 1e-15; ++it) {
        const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
        if (norm(c.point_at(a) - p) < norm(c.point_at(b) - p)) hi = b;
        else lo = a;
    }
    return norm(c.point_at(0.5 * (lo + hi)) - p);
}

TEST(SidewallFaces, SplineWallsLieOnTheirCurves) {
    // A plan closed by a spline through (2, 0), (1.6, 0.8), (0.8, 1.2) and
    // (0, 1): each of its three walls, height 1, has every node on its
    // segment and the area of the segment's length within the chordal error.
    walls w;
    domainspec& d = w.spec;
    const dpoint pts[] = {{2, 0}, {1.6, 0.8}, {0.8, 1.2}, {0, 1}};
    lvector jl, el;
    for (const dpoint& p : pts) jl.append(d.joints.joint_at2(p.x, p.y, d.bounds));
    const int o = d.joints.joint_at2(0, 0, d.bounds);
    const int loop = d.loops.new_loop();
    d.loops.add_edge(loop, d.edges.make_line_edge(d.joints, o, jl[1], d.bounds));
    for (int k = 1; k < jl.count(); ++k) {
        const int e = d.edges.new_edge(jl[k], jl[k + 1]);
        el.append(e);
        d.loops.add_edge(loop, e);
    }
    d.make_spline_edges(jl, el);
    d.loops.add_edge(loop, d.edges.make_line_edge(d.joints, jl[jl.count()], o, d.bounds));
    d.regions[d.regions.new_region(includereg, 0, 0)].loops.append(loop);
    surfaces(d, {flat(0), flat(1)});
    const double h = 0.1;
    w.build(h);
    int curved = 0;
    for (int f : w.sidewalls()) {
        if (!w.B.faces[f].curved) continue;
        ++curved;
        // The wall's bottom edge carries its spline segment.
        const lvector& le = w.B.loops[w.B.faces[f].loops[1]].edges;
        const edgerec& E = w.B.edges[std::abs(le[1])];
        ASSERT_EQ(E.shape, shape_cubic);
        compmesh F(nullptr, meshbasis::tri3, true, false);
        EXPECT_TRUE(layeredmesh::mesh_face(w.spec, f, w.M, F, nullptr));
        auto out = [&](const dpoint3& g) {
            double n[3];
            E.spl.normal(n, dpoint{g.x, g.y});
            const dpoint3 v{n[0], n[1], 0};
            return (1 / norm(v)) * v;
        };
        const double area = expect_sound_face(w, f, F, out, 0.3);
        for (int n = 1; n <= F.NODES; ++n) {
            EXPECT_LT(curve_distance(E.spl, dpoint{F.POS[n].x, F.POS[n].y}), 1e-9) << "face " << f << " node " << n;
        }
        EXPECT_NEAR(area, E.length, 0.01 * E.length) << "face " << f;
    }
    EXPECT_EQ(curved, 3);
}

TEST(SidewallFaces, TheWallsCloseAShellWithTheSurfaces) {
    // The unit box's four walls by the front or by columns, its bottom and
    // top as grids on the same boundary nodes, every face entered with its
    // region2 brick on the normal side: the shell closes, and the three-
    // dimensional front fills exactly the box's volume with positive cells.
    for (bool columns : {false, true}) {
        SCOPED_TRACE(columns ? "columns" : "front");
        const double h = 0.25;
        walls w;
        block(w.spec, 0, 0, 1, 1);
        surfaces(w.spec, {flat(0), flat(1)});
        w.build(h);
        shell3 shell;
        const dpoint3 tol{1e-9, 1e-9, 1e-9};
        std::vector<std::unique_ptr<compmesh>> meshes;
        for (int f = 1; f <= w.B.faces.count; ++f) {
            const facerec& W = w.B.faces[f];
            auto F = std::make_unique<compmesh>(nullptr, meshbasis::tri3, true, false);
            if (W.type == 2) {
                if (columns) layeredmesh::table_face(w.spec, f, w.M, *F, 1);
                else ASSERT_TRUE(layeredmesh::mesh_face(w.spec, f, w.M, *F, nullptr));
            } else {
                // The surface's grid, its boundary nodes those of the volume mesh.
                F->space_dim = 3;
                fixtures::grid(*F, int(std::lround(1 / h)));
                const double z = W.level == 1 ? 0 : 1;
                for (int n = 1; n <= F->NODES; ++n) {
                    F->POS[n].z = z;
                    F->SCALE[n] = h;
                    for (int m = 1; m <= w.M.NODES; ++m)
                        if (norm(w.M.POS[m] - F->POS[n]) < 1e-12) {
                            F->POS[n] = w.M.POS[m];
                            F->NODEKIND[n] = w.M.NODEKIND[m];
                            F->KINDEX[n] = w.M.KINDEX[m];
                        }
                }
            }
            EXPECT_GT(activate_face(shell, *F, 0, f, false, tol, W.region2, W.region1), 0) << "face " << f;
            meshes.push_back(std::move(F));
        }
        struct quiet : front3_host {
            void pause_quit(const char*) override {}
        } host;
        compmesh V(nullptr, meshbasis::tet4, true, false);
        ASSERT_TRUE(fill_shell3(&host, shell, V, 1e36)) << host.stop_reason;
        const shells::report r = shells::check(V, shell);
        EXPECT_GT(r.min_volume, 0);
        EXPECT_NEAR(r.volume, 1, 1e-12);
        EXPECT_EQ(r.bad_faces, 0);
        EXPECT_TRUE(r.boundary_exact);
    }
}

TEST(SidewallFaces, AStretchWithoutThicknessGetsNoCells) {
    // Bottom A-B-C, up at C, the top from C' straight down to B and then on
    // along the bottom edge back to A (the layer has no thickness over A-B):
    // the triangle B C C' alone is meshed, and the nodes of A-B leave the mesh.
    walls w;
    block(w.spec, 0, 0, 1, 1);
    surfaces(w.spec, {flat(0), flat(1)});
    w.build(0.25);
    const int a = w.add_joint({0, -1, 0}, 0.25), b = w.add_joint({1, -1, 0}, 0.25), c = w.add_joint({2, -1, 0}, 0.25),
              ct = w.add_joint({2, -1, 1}, 0.25);
    const int ab = w.add_edge(a, b, 4), bc = w.add_edge(b, c, 4), up = w.add_edge(c, ct, 4), down = w.add_edge(ct, b, 5);
    const int loop = w.B.loops.new_loop();
    for (int e : {ab, bc, up, down, -ab}) w.B.loops[loop].edges.append(e);
    const int f = w.B.faces.new_face(2);
    w.B.faces[f].level = 1;
    w.B.faces[f].loops.append(loop);
    compmesh F(nullptr, meshbasis::tri3, true, false);
    EXPECT_TRUE(layeredmesh::mesh_face(w.spec, f, w.M, F, nullptr));
    double area = 0;
    std::map<std::pair<int, int>, int> sides;
    for (int k = 1; k <= F.NCELLS; ++k) {
        if (!F.cell_live(k)) continue;
        area += tri_area(F, k);
        EXPECT_GT(min_angle(F, k), 0.3) << "cell " << k;
        for (int j = 1; j <= 3; ++j) ++sides[{F.NODIX(k, j), F.NODIX(k, j % 3 + 1)}];
    }
    EXPECT_NEAR(area, 0.5, 1e-12);
    int open = 0;
    for (const auto& [side, count] : sides) open += !sides.count({side.second, side.first});
    EXPECT_EQ(open, 13);  // 4 + 4 + 5 segments around B C C'
    for (int n = 1; n <= F.NODES; ++n) {
        const bool on_ab = F.POS[n].z == 0 && F.POS[n].x < 1 - 1e-12;
        EXPECT_EQ(F.node_live(n), !on_ab) << "node " << n;
    }
}

}  // namespace
