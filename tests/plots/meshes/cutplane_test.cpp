// Cut-plane plot meshes: a tetrahedral mesh of the unit cube cut by
// axis planes and oblique planes flattens to the analytic area of the cut,
// every triangle lies in the plane inside its host tetrahedron, values
// evaluated on the cut give straight level lines where they belong, and the
// computational mesh is left as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "expr/eval/treeval.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "mesh/model/compmesh.h"
#include "plots/meshes/cutframe.h"
#include "plots/meshes/cutplane.h"
#include "plots/meshes/plotmesh.h"
#include "plots/plotrec.h"
#include "tests/expr/treehelp.h"
#include "tests/plots/meshes/cubemesh.h"

namespace {

double tri_area(const dpoint3& a, const dpoint3& b, const dpoint3& c) {
    const dpoint3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
    const double x = u.y * v.z - u.z * v.y, y = u.z * v.x - u.x * v.z, z = u.x * v.y - u.y * v.x;
    return 0.5 * std::sqrt(x * x + y * y + z * z);
}

// Signed area in plot coordinates (positive: counterclockwise).
double plot_area(const plotmesh& m, int c) {
    const dpoint3 &a = m.POS[m.NODIX(c, 1)], &b = m.POS[m.NODIX(c, 2)], &e = m.POS[m.NODIX(c, 3)];
    return 0.5 * ((b.x - a.x) * (e.y - a.y) - (e.x - a.x) * (b.y - a.y));
}

// A cut plot of the cube mesh on the plane a x + b y + c z + d = 0.
struct cut {
    compmesh cm{nullptr, meshbasis::tet4, true, false};
    plotbase pb;
    cut(int n, double a, double b, double c, double d, int npoints = 0, bool split = false) {
        cubemesh::build(cm, n);
        pb.init(1, npoints, split ? 1 : 0, textloc{});
        pb.refmesh = &cm;
        pb.oncutplane = 1;
        plotbase3::set_cutplane(pb, a, b, c, d);
        plotbase3::cut_3d_cells(pb);
    }
    plotmesh& m() { return *pb.pmesh; }
};

}  // namespace

TEST(CutPlane, CutsFlattenToTheAreaOfTheSection) {
    const double r3 = std::sqrt(3.0);
    struct Case {
        const char* name;
        int n;
        double a, b, c, d;
        double area;
    };
    const Case cases[] = {
        {"z = 0.5 between nodes", 3, 0, 0, 1, -0.5, 1},
        {"z = 0.5 through nodes", 4, 0, 0, 1, -0.5, 1},
        {"x = 0.25", 3, 1, 0, 0, -0.25, 1},
        {"y = 0.7", 3, 0, 1, 0, -0.7, 1},
        {"x + y = 1 (diagonal rectangle)", 3, 1, 1, 0, -1, std::sqrt(2.0)},
        {"x + y + z = 1.5 (hexagon)", 4, 1, 1, 1, -1.5, 3 * r3 / 4},
        {"x + y + z = 0.5 (corner triangle)", 3, 1, 1, 1, -0.5, r3 / 8},
        // x = (0.6 + y - 0.5 z) / 2 stays in [0, 1] over the square of (y, z),
        // so the section is that square lifted: area |n| / |n_x|.
        {"2x - y + 0.5z = 0.6 (oblique)", 3, 2, -1, 0.5, -0.6, std::sqrt(5.25) / 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cut t(k.n, k.a, k.b, k.c, k.d);
        plotmesh& m = t.m();
        ASSERT_GT(m.NCELLS, 0);
        EXPECT_EQ(m.basis, meshbasis::tri3);
        EXPECT_EQ(m.space_dim, 3);
        double area = 0, space_area = 0;
        const double len = std::sqrt(k.a * k.a + k.b * k.b + k.c * k.c);
        for (int c = 1; c <= m.NCELLS; ++c) {
            EXPECT_GT(plot_area(m, c), 0) << "cell " << c << " runs clockwise in plane coordinates";
            area += plot_area(m, c);
            space_area += tri_area(m.SPACEPOS[m.NODIX(c, 1)], m.SPACEPOS[m.NODIX(c, 2)], m.SPACEPOS[m.NODIX(c, 3)]);
            // The triangle's centroid lies inside its host tetrahedron.
            const int h = m.HOSTCELL[c];
            ASSERT_GE(h, 1);
            dpoint3 g{0, 0, 0};
            for (int j = 1; j <= 3; ++j) g = g + (1.0 / 3) * m.SPACEPOS[m.NODIX(c, j)];
            double L[4];
            EXPECT_LT(t.cm.tet_coords(h, g, L), 1e-9) << "cell " << c;
        }
        for (int n = 1; n <= m.NODES; ++n) {
            const dpoint3& s = m.SPACEPOS[n];
            EXPECT_NEAR((k.a * s.x + k.b * s.y + k.c * s.z + k.d) / len, 0, 1e-12) << "node " << n << " off the plane";
            // POS holds the plane coordinates of SPACEPOS.
            dpoint q;
            plotbase3::project(t.pb, q, s);
            EXPECT_NEAR(m.POS[n].x, q.x, 1e-12);
            EXPECT_NEAR(m.POS[n].y, q.y, 1e-12);
            EXPECT_EQ(m.POS[n].z, 0);
        }
        EXPECT_NEAR(area, k.area, 1e-12);
        EXPECT_NEAR(space_area, area, 1e-12);
    }
}

TEST(CutPlane, RefinedCutKeepsItsAreaAndReachesTheResolution) {
    cut t(2, 0, 1, 0, -0.4, 11, true);
    plotmesh& m = t.m();
    double area = 0, longest = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        area += plot_area(m, c);
        for (int j = 1; j <= 3; ++j) {
            const dpoint3 &a = m.SPACEPOS[m.NODIX(c, j)], &b = m.SPACEPOS[m.NODIX(c, j % 3 + 1)];
            longest = std::max(longest, std::hypot(a.x - b.x, a.y - b.y, a.z - b.z));
            EXPECT_NEAR(a.y, 0.4, 1e-12);  // new nodes stay in the plane
        }
    }
    EXPECT_NEAR(area, 1, 1e-12);
    EXPECT_LE(longest, t.pb.cellsize * 1.0000001);
    EXPECT_GT(m.NCELLS, 100);
}

TEST(CutPlane, OutlineSidesAreMarkedAndInnerSidesAreNot) {
    cut t(3, 0, 0, 1, -0.5);
    plotmesh& m = t.m();
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int s = 1; s <= 3; ++s) {
            const dpoint3& a = m.POS[m.NODIX(c, s % 3 + 1)];
            const dpoint3& b = m.POS[m.NODIX(c, (s + 1) % 3 + 1)];
            const bool outer = (std::fabs(a.x - b.x) < 1e-12 && (std::fabs(a.x) < 1e-12 || std::fabs(a.x - 1) < 1e-12)) ||
                               (std::fabs(a.y - b.y) < 1e-12 && (std::fabs(a.y) < 1e-12 || std::fabs(a.y - 1) < 1e-12));
            EXPECT_EQ(m.BDID(c, s), outer ? 1 : 0) << "cell " << c << " side " << s;
            EXPECT_EQ(m.NABOR(c, s) == 0, outer);
        }
}

TEST(CutPlane, PlaneMissingTheMeshGivesAnEmptyPlotMesh) {
    cut t(2, 0, 0, 1, -1.5);
    EXPECT_EQ(t.m().NODES, 0);
}

TEST(CutPlane, ComputationalMeshIsNotChanged) {
    compmesh cm(nullptr, meshbasis::tet4, true, false);
    cubemesh::build(cm, 3);
    std::vector<double> before;
    for (int n = 1; n <= cm.NODES; ++n) before.insert(before.end(), {cm.POS[n].x, cm.POS[n].y, cm.POS[n].z});
    plotbase pb;
    pb.init(1, 5, 1, textloc{});
    pb.refmesh = &cm;
    pb.oncutplane = 1;
    plotbase3::set_cutplane(pb, 0, 0, 1, -1.0 / 3 - 1e-4);  // nodes this near are moved onto the plane in the copy
    plotbase3::cut_3d_cells(pb);
    std::vector<double> after;
    for (int n = 1; n <= cm.NODES; ++n) after.insert(after.end(), {cm.POS[n].x, cm.POS[n].y, cm.POS[n].z});
    EXPECT_EQ(before, after);
    EXPECT_EQ(cm.NCELLS, 3 * 3 * 3 * 6);
}

TEST(CutPlane, ContoursOfXAreStraightLinesAtTheirLevels) {
    struct Case {
        const char* name;
        double a, b, c, d;
    };
    const Case cases[] = {{"y = 0.5", 0, 1, 0, -0.5}, {"z = 0.3", 0, 0, 1, -0.3}, {"x + y + z = 1.5", 1, 1, 1, -1.5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cut t(3, k.a, k.b, k.c, k.d, 7, true);
        evalcontext ctx;
        treeval::bind_context(ctx, nullptr, nullptr);
        fem::element elem;
        fem::localize point;
        elem.setup(meshbasis::tet4);
        plot_context pc;
        pc.dimension = 3;
        pc.ctx = &ctx;
        pc.elem = &elem;
        pc.point = &point;
        treevector exprs;
        exprs.append(testtrees::coord(1));
        dvector values;
        plotrange range;
        t.pb.build_contour_data(pc, values, range, exprs, false, false);
        exprs.release(true);
        plotmesh& m = t.m();
        // Each node is evaluated a little inside its host cell (0.001 of the way to its centre).
        for (int n = 1; n <= m.NODES; ++n) ASSERT_NEAR(values[n], m.SPACEPOS[n].x, 1e-3) << "node " << n;
        for (double level : {0.2, 0.45, 0.8}) {
            SCOPED_TRACE(level);
            int lines = 0;
            m.contour_lines(values, level, [&](const dpointvector& pts) {
                ++lines;
                ASSERT_GE(pts.count(), 2);
                const dpoint& p0 = pts[1];
                const dpoint& p1 = pts[pts.count()];
                for (int i = 1; i <= pts.count(); ++i) {
                    // Every point lies on the line x = level of the plane ...
                    dpoint3 s;
                    plotbase3::unproject(t.pb, s, pts[i]);
                    EXPECT_NEAR(s.x, level, 1e-3);
                    // ... and on the straight segment between the ends.
                    const double cross = (p1.x - p0.x) * (pts[i].y - p0.y) - (p1.y - p0.y) * (pts[i].x - p0.x);
                    EXPECT_NEAR(cross, 0, 1e-3);
                }
            });
            EXPECT_EQ(lines, 1);
        }
    }
}

// Quadratic cells are cut as the linear cells they split into: the section's
// area is the same, every triangle lies in the quadratic cell that hosts it,
// and the cut is finer than the cells' corners alone would give.
TEST(CutPlane, QuadraticCellsAreCutAsTheirLinearParts) {
    for (const meshbasis::selector b : {meshbasis::tet4, meshbasis::tet10}) {
        SCOPED_TRACE(b == meshbasis::tet4 ? "linear" : "quadratic");
        compmesh cm(nullptr, b, true, false);
        cubemesh::build(cm, 2);
        plotbase pb;
        pb.init(1, 0, 0, textloc{});
        pb.refmesh = &cm;
        pb.oncutplane = 1;
        plotbase3::set_cutplane(pb, 1, 1, 1, -1.5);
        plotbase3::cut_3d_cells(pb);
        plotmesh& m = *pb.pmesh;
        double area = 0;
        for (int c = 1; c <= m.NCELLS; ++c) {
            area += plot_area(m, c);
            const int h = m.HOSTCELL[c];
            ASSERT_GE(h, 1);
            ASSERT_LE(h, cm.NCELLS);
            dpoint3 g{0, 0, 0};
            for (int j = 1; j <= 3; ++j) g = g + (1.0 / 3) * m.SPACEPOS[m.NODIX(c, j)];
            double L[4];
            EXPECT_LT(cm.tet_coords(h, g, L), 1e-9);
        }
        EXPECT_NEAR(area, 3 * std::sqrt(3.0) / 4, 1e-12);
        // 36 triangles from the corners of the 48 cells; their 384 linear parts give four times as many.
        EXPECT_EQ(m.NCELLS, b == meshbasis::tet10 ? 144 : 36);
    }
}
