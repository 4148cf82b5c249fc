// The plane front in space and on a surface: the mapping onto the front's
// plane (round trips through tilted axes, the crossing test with its
// lengthening tolerance), the dump of the front's link lengths under the
// GRID switch, and the surface mode: on a steep surface the cells have the
// asked size measured on the surface (in the plan they would be stretched
// by the slope), and where the surface bends the spacing shrinks to turn by
// at most the CURVATURE angle per cell.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treedif.h"
#include "expr/symbolic/treesimp.h"
#include "tests/mesh/evalhost.h"
#include "tests/mesh/front2d/front2dfixture.h"
#include "tests/mesh/meshfixtures.h"

using namespace front2d;

namespace {

void expect_point(const dpoint3& a, const dpoint3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-12);
    EXPECT_NEAR(a.y, b.y, 1e-12);
    EXPECT_NEAR(a.z, b.z, 1e-12);
}

struct mapped_front {
    plane_case c;
    recording_host host;
    std::unique_ptr<nodefront2> front;
    mapped_front() {
        c.region({c.polygon(rect(0, 0, 1, 1))});
        c.lay();
        front = std::make_unique<nodefront2>(&host, c.target(), &c.d, 1e36, 4.0);
    }
};

TEST(Front2DMapping, AxesAndRoundTrips) {
    mapped_front f;
    nodefront2& F = *f.front;
    // The default plane is (x, y).
    const dpoint m0 = F.mapped_point({3, 4, 7});
    EXPECT_EQ(m0.x, 3);
    EXPECT_EQ(m0.y, 4);
    F.set_mapping({0, 0, 2}, {0, 3, 0});
    expect_point(F.normal, {0, 0, 1});
    expect_point(F.v_axis, {0, 1, 0});
    expect_point(F.u_axis, {1, 0, 0});
    // A zero vector keeps its axis.
    F.set_mapping({0, 0, 0}, {0, 0, 5});
    expect_point(F.normal, {0, 0, 1});
    expect_point(F.v_axis, {0, 0, 1});
    // A tilted plane: the point a u + b v + c n maps to (a, b), whatever c.
    struct tilt {
        dpoint3 normal, v;
    };
    const tilt tilts[] = {{{1, 1, 0}, {0, 0, 1}}, {{0, -3, 4}, {0, 4, 3}}, {{1, 2, 2}, {2, 1, -2}}};
    for (const tilt& t : tilts) {
        F.set_mapping(t.normal, t.v);
        EXPECT_NEAR(norm(F.u_axis), 1, 1e-12);
        EXPECT_NEAR(dot(F.u_axis, F.normal), 0, 1e-12);
        EXPECT_NEAR(dot(F.u_axis, F.v_axis), 0, 1e-12);
        for (double c : {0.0, 2.5, -7.0}) {
            const dpoint3 p = 0.3 * F.u_axis + (-1.2) * F.v_axis + c * F.normal;
            const dpoint q = F.mapped_point(p);
            EXPECT_NEAR(q.x, 0.3, 1e-12);
            EXPECT_NEAR(q.y, -1.2, 1e-12);
        }
    }
}

TEST(Front2DMapping, CrossingsInTheFrontsPlane) {
    mapped_front f;
    nodefront2& F = *f.front;
    // The plane x = y through the z axis: u = v x n with v = z.
    F.set_mapping({1, -1, 0}, {0, 0, 1});
    auto in_plane = [&](double a, double b, double off) { return a * F.u_axis + b * F.v_axis + off * F.normal; };
    struct crossing {
        const char* name;
        dpoint a, b, c, d;
        double tol;
        bool cross;
    };
    const crossing cases[] = {
        {"an X crosses", {0, 0}, {2, 2}, {0, 2}, {2, 0}, 0, true},
        {"parallel never", {0, 0}, {2, 0}, {0, 1}, {2, 1}, 0.5, false},
        {"meets short of the end", {0, 0}, {1, 0}, {1.05, -1}, {1.05, 1}, 0, false},
        {"the tolerance lengthens it", {0, 0}, {1, 0}, {1.05, -1}, {1.05, 1}, 0.1, true},
        {"apart", {0, 0}, {1, 0}, {3, -1}, {3, 1}, 0.1, false},
    };
    for (const crossing& k : cases) {
        SCOPED_TRACE(k.name);
        // Offsets along the normal do not matter: the test is in the plane.
        const dpoint3 A = in_plane(k.a.x, k.a.y, 0.7), B = in_plane(k.b.x, k.b.y, -3);
        const dpoint3 C = in_plane(k.c.x, k.c.y, 11), D = in_plane(k.d.x, k.d.y, 0);
        dpoint at;
        EXPECT_EQ(F.mapped_insect(A, B, C, D, at, k.tol), k.cross);
        EXPECT_EQ(F.mapped_insect(A, B, C, D, k.tol), k.cross);
        if (k.cross && std::string(k.name) == "an X crosses") {
            EXPECT_NEAR(at.x, 1, 1e-12);
            EXPECT_NEAR(at.y, 1, 1e-12);
        }
    }
}

// A host with the GRID switch on.
struct grid_host : recording_host {
    bool debug_grid() const override { return true; }
};

TEST(Front2DMapping, NodeDistancesUnderTheGridSwitch) {
    for (bool grid : {false, true}) {
        SCOPED_TRACE(grid ? "GRID" : "no GRID");
        plane_case c;
        c.h = 0.5;
        c.region({c.polygon(rect(0, 0, 1, 1))});
        c.lay();
        grid_host gh;
        recording_host plain;
        front_host* host = grid ? static_cast<front_host*>(&gh) : &plain;
        nodefront2 front(host, c.target(), &c.d, 1e36, 4.0);
        fixtures::StreamCapture capture;
        ASSERT_TRUE(front.meshgen("square", 0));
        const std::string log = capture.log_text();
        if (!grid) {
            EXPECT_EQ(log.find("NODE_DISTANCES"), std::string::npos);
            continue;
        }
        // Eight boundary nodes at half-unit spacing: eight links of 0.5,
        // each written once.
        EXPECT_NE(log.find("NODE_DISTANCES(8)\n"), std::string::npos) << log;
        int links = 0;
        for (size_t at = log.find("DIST("); at != std::string::npos; at = log.find("DIST(", at + 1)) {
            ++links;
            const size_t eq = log.find('=', at);
            EXPECT_NEAR(std::stod(log.substr(eq + 1)), 0.5, 1e-9) << log.substr(at, 20);
        }
        EXPECT_EQ(links, 8);
    }
}

// The unit square as the plan of the surface z = f(x, y): its boundary
// nodes laid on the surface at the spacing h measured along it.
struct surface_case {
    plane_case c;
    evalhost::context_host ctx;
    modifier md;
    tree *F = nullptr, *G = nullptr, *H = nullptr;

    // f is the height tree (it is owned by the case afterwards).
    surface_case(tree* f, double h, double curvature) {
        md.setup(nullptr, 0, 0);
        c.h = h;
        c.region({c.polygon(rect(0, 0, 1, 1))});
        c.d.host = &ctx;
        c.d.features.curvature = curvature;
        tree* z = trees::make_node(ops::zcoord);
        trees::coord_node(z, 3);
        F = treesimp::simplify(md, trees::new_binary(ops::subop, z, f));
        G = treesimp::simplify(md, treedif::gradient3(md, F));
        H = treesimp::simplify(md, treedif::gradient3_second(md, G));
        c.d.sheets.append(F);
        c.d.sheetgrads.append(G);
        c.d.sheetcurves.append(H);
        c.d.flatsheets.resize(1);
        c.d.flatsheets[1] = 0;
        c.d.maxsize = h;
        c.d.bound_regions();
        lay();
    }
    double height(double x, double y) { return -treeval::eval_at2(ctx.ctx, F, x, y); }
    dpoint3 on(double x, double y) { return {x, y, height(x, y)}; }
    // Each edge cut at equal steps of about h along the surface (a fine
    // walk measures its length on the surface).
    void lay() {
        plane_case& p = c;
        p.mesh.space_dim = 3;
        p.jointnode.assign(size_t(p.d.joints.count) + 1, 0);
        auto grow = [&](int n) {
            if (p.SCALE.count() >= n) return;
            if (p.SCALE.capacity() < n) p.SCALE.resize(p.SCALE.count(), std::max(n, 2 * p.SCALE.capacity() + 16));
            p.SCALE.set_count(n);
        };
        for (int j = 1; j <= p.d.joints.count; ++j) {
            const jointrec& J = p.d.joints[j];
            const int n = p.mesh.new_node(on(J.x, J.y), j);
            p.mesh.NODEKIND[n] = 1;
            p.jointnode[size_t(j)] = n;
            grow(n);
            p.SCALE[n] = p.h;
        }
        p.BLIST.Create(p.d.edges.count);
        for (int e = 1; e <= p.d.edges.count; ++e) {
            edgerec& E = p.d.edges[e];
            const dpoint3 a = p.edge_point(e, 0), b = p.edge_point(e, 1);
            constexpr int fine = 4000;
            std::vector<double> s(fine + 1, 0);
            for (int i = 1; i <= fine; ++i) {
                const dpoint3 u = a + (double(i - 1) / fine) * (b - a), v = a + (double(i) / fine) * (b - a);
                s[size_t(i)] = s[size_t(i - 1)] + norm(on(v.x, v.y) - on(u.x, u.y));
            }
            const int k = std::max(1, int(std::lround(s[fine] / p.h)));
            lvector& list = p.BLIST[e];
            list.append(p.jointnode[size_t(E.joint1)]);
            for (int i = 1, at = 0; i < k; ++i) {
                const double want = s[fine] * i / k;
                while (s[size_t(at + 1)] < want) ++at;
                const double t = (at + (want - s[size_t(at)]) / (s[size_t(at + 1)] - s[size_t(at)])) / fine;
                const dpoint3 q = a + t * (b - a);
                const int n = p.mesh.new_node(on(q.x, q.y), e);
                p.mesh.NODEKIND[n] = 2;
                grow(n);
                p.SCALE[n] = p.h;
                list.append(n);
            }
            list.append(p.jointnode[size_t(E.joint2)]);
            const dpoint3 M = p.edge_point(e, 0.5), t = b - a;
            const double eps = 1e-4 * p.h / norm(t);
            E.side1 = p.d.find_region(dpoint{M.x - eps * t.y, M.y + eps * t.x});
            E.side2 = p.d.find_region(dpoint{M.x + eps * t.y, M.y - eps * t.x});
        }
    }
    // Meshes the surface (sheet 1) or, with sheet 0, the plan; the nodes
    // then go onto the surface as the layered build puts them.
    bool mesh(int sheet) {
        // The plan front meshes the plan: the boundary goes down to z = 0 for it.
        if (sheet == 0)
            for (int n = 1; n <= c.mesh.NODES; ++n) c.mesh.POS[n].z = 0;
        recording_host host;
        nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
        const bool ok = front.meshgen("surface", sheet);
        for (int n = 1; n <= c.mesh.NODES; ++n)
            if (c.mesh.node_live(n)) c.mesh.POS[n].z = height(c.mesh.POS[n].x, c.mesh.POS[n].y);
        return ok;
    }
    // The lengths in space of the cell sides whose middles lie in the disc
    // of radius r about (x, y) (every side for r <= 0).
    std::vector<double> sides(double x = 0, double y = 0, double r = 0) const {
        std::vector<double> out;
        const coremesh& m = c.mesh;
        for (int k = 1; k <= m.NCELLS; ++k) {
            if (!m.cell_live(k)) continue;
            for (int j = 1; j <= 3; ++j) {
                const dpoint3 &A = m.POS[m.NODIX(k, j)], &B = m.POS[m.NODIX(k, j % 3 + 1)];
                const dpoint3 M = 0.5 * (A + B);
                if (r > 0 && std::hypot(M.x - x, M.y - y) > r) continue;
                out.push_back(norm(B - A));
            }
        }
        return out;
    }
    // The area in space of the mesh's cells.
    double area() const {
        const coremesh& m = c.mesh;
        double a = 0;
        for (int k = 1; k <= m.NCELLS; ++k)
            if (m.cell_live(k)) {
                const dpoint3 &A = m.POS[m.NODIX(k, 1)], &B = m.POS[m.NODIX(k, 2)], &C = m.POS[m.NODIX(k, 3)];
                a += 0.5 * norm(cross(B - A, C - A));
            }
        return a;
    }
};

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / double(v.size());
}

double longest(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s = std::max(s, x);
    return s;
}

tree* steep_plane() {
    return trees::new_binary(ops::mulop, trees::make_constant(3), evalhost::coordinate(1));
}

TEST(Front2DSurface, SteepSurfaceGetsTheSpacingMeasuredOnIt) {
    // z = 3x over the unit square: the surface is sqrt(10) times longer than
    // its plan across x.
    const double h = 0.1;
    surface_case s(steep_plane(), h, 30);
    ASSERT_TRUE(s.mesh(1));
    const std::vector<double> L = s.sides();
    ASSERT_GT(L.size(), 100u);
    // The usual band of the plane front about its spacing, in space.
    EXPECT_NEAR(mean(L), h, 0.15 * h);
    EXPECT_LT(longest(L), 1.6 * h);
    // The cells cover the surface: its area is sqrt(10).
    EXPECT_NEAR(s.area(), std::sqrt(10.0), 1e-9);
    // Meshed in the plan, the same boundary gives cells stretched across the slope.
    surface_case plan(steep_plane(), h, 30);
    ASSERT_TRUE(plan.mesh(0));
    EXPECT_GT(longest(plan.sides()), 2 * h);
}

// The hill a exp(-((x - 1/2)^2 + (y - 1/2)^2) / w) of the unit square.
tree* hill(double a, double w) {
    auto shifted_square = [](int k) {
        tree* d = trees::new_binary(ops::subop, evalhost::coordinate(k), trees::make_constant(0.5));
        return trees::new_binary(ops::mulop, d, trees::copy_tree(d));
    };
    tree* r2 = trees::new_binary(ops::addop, shifted_square(1), shifted_square(2));
    tree* arg = trees::new_binary(ops::divop, r2, trees::make_constant(-w));
    return trees::new_binary(ops::mulop, trees::make_constant(a), trees::new_unary(arg, ops::expop));
}

TEST(Front2DSurface, CurvatureShrinksTheCellsWhereTheSurfaceBends) {
    // The hill's top bends by 2a / w = 4 per unit length: at 15 degrees per
    // cell the spacing there is about 0.26 / 4 = 0.065, below the 0.1 asked;
    // at 90 degrees per cell the bend asks for nothing smaller.
    struct bend_case {
        double degrees;
        double ratio_below, ratio_above;  // mean side near the top over the mean side away from it
    };
    const bend_case cases[] = {{15, 0.8, 0.0}, {90, 2.0, 0.85}};
    for (const bend_case& k : cases) {
        SCOPED_TRACE(k.degrees);
        surface_case s(hill(0.2, 0.1), 0.1, k.degrees);
        ASSERT_TRUE(s.mesh(1));
        const double top = mean(s.sides(0.5, 0.5, 0.12));
        std::vector<double> away;
        for (dpoint c : {dpoint{0.2, 0.2}, dpoint{0.8, 0.2}, dpoint{0.2, 0.8}, dpoint{0.8, 0.8}}) {
            const std::vector<double> l = s.sides(c.x, c.y, 0.1);
            away.insert(away.end(), l.begin(), l.end());
        }
        ASSERT_GT(away.size(), 10u);
        const double ratio = top / mean(away);
        EXPECT_LT(ratio, k.ratio_below);
        EXPECT_GT(ratio, k.ratio_above);
    }
}

}  // namespace

namespace {

TEST(Front2DSurface, ASheetIsMeshedOnItsSurfaceUnlessLevelOrTooSteep) {
    struct mode_case {
        const char* name;
        double slope;  // z = slope x
        bool on_surface;
    };
    const mode_case cases[] = {
        {"level", 0, false},
        {"steep", 3, true},
        {"just within", 0.99 * front2surf::max_slope, true},
        {"too steep", 1.01 * front2surf::max_slope, false},
    };
    for (const mode_case& k : cases) {
        SCOPED_TRACE(k.name);
        tree* f = trees::new_binary(ops::mulop, trees::make_constant(k.slope), evalhost::coordinate(1));
        surface_case s(f, 0.25, 30);
        EXPECT_EQ(front2surf::surface_mode(s.c.d, s.c.mesh, s.ctx.ctx), k.on_surface);
    }
}

}  // namespace
