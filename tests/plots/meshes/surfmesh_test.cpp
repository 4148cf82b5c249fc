// Surface plot meshes: the boundary triangles of a tetrahedral mesh with a
// given boundary id, flattened onto z = 0, have the surface's area in
// space and its plan area in the plot; an inner surface plotted from one
// region gives one sheet, from both regions two.
#include <gtest/gtest.h>

#include <cmath>

#include "base/runtime/rtexception.h"
#include "mesh/model/compmesh.h"
#include "plots/meshes/plotmesh.h"
#include "plots/meshes/surfmesh.h"
#include "tests/plots/meshes/cubemesh.h"

namespace {

// Half the length of the cross product of two sides, taken from SPACEPOS. The length has no sign,
// so winding cannot spoil this sum; plot_area is the one that checks it.
double space_area(const plotmesh& m) {
    double area = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        const dpoint3 &a = m.SPACEPOS[m.NODIX(c, 1)], &b = m.SPACEPOS[m.NODIX(c, 2)], &e = m.SPACEPOS[m.NODIX(c, 3)];
        const dpoint3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{e.x - a.x, e.y - a.y, e.z - a.z};
        area += 0.5 * std::sqrt(std::pow(u.y * v.z - u.z * v.y, 2) + std::pow(u.z * v.x - u.x * v.z, 2) +
                                std::pow(u.x * v.y - u.y * v.x, 2));
    }
    return area;
}

// Half the z component of the same cross product, taken from POS and kept signed. A clockwise
// triangle fails its own check and is also subtracted, so folded or reversed cells cannot add up
// to the right plan area.
double plot_area(const plotmesh& m) {
    double area = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        const dpoint3 &a = m.POS[m.NODIX(c, 1)], &b = m.POS[m.NODIX(c, 2)], &e = m.POS[m.NODIX(c, 3)];
        const double s = 0.5 * ((b.x - a.x) * (e.y - a.y) - (e.x - a.x) * (b.y - a.y));
        EXPECT_GT(s, 0) << "cell " << c << " runs clockwise seen from above";
        area += s;
    }
    return area;
}

// The cube of 4^3 cells, region 1 below z = 0.5 and 2 above, its top lifted
// to z = 1 + slope x, the faces at z = 0.5 carrying id 7.
void layered_cube(compmesh& cm, double slope) {
    cubemesh::build(cm, 4, [](double, double, double z) { return z < 0.5 ? 1 : 2; });
    for (int c = 1; c <= cm.NCELLS; ++c)
        for (int f = 1; f <= 4; ++f) {
            // Outer faces have no positive neighbour, and that test must come first because nb
            // then indexes CELLREG. An interface face is reached from both of its cells, so both
            // sides carry id 7 and either region can supply a sheet.
            const int nb = cm.NABOR(c, f);
            if (nb > 0 && cm.CELLREG[nb] != cm.CELLREG[c]) cm.BDID(c, f) = 7;
        }
    // Only z is scaled, so plan areas stay 1 and the bottom stays flat. With slope 0.5 the top
    // becomes 1 + 0.5 x and the middle plane 0.5 + 0.25 x, giving areas of sqrt(1.25) and
    // sqrt(1.0625).
    for (int n = 1; n <= cm.NODES; ++n) cm.POS[n].z *= 1 + slope * cm.POS[n].x;
}

struct surface_plot {
    plotbase pb;
    surface_plot(compmesh& cm, int surface, std::initializer_list<int> regions, int npoints = 0) {
        pb.init(1, npoints, npoints > 0 ? 1 : 0, textloc{});
        pb.refmesh = &cm;
        // The surface id and the regions must be set before copy_3d_surface, which takes its whole
        // request from pb. An empty region list takes the surface from both sides.
        pb.onsurface = surface;
        for (int r : regions) pb.OnRegion.append(r);
        plotbase3::copy_3d_surface(pb);
    }
    plotmesh& m() { return *pb.pmesh; }
};

}  // namespace

TEST(SurfaceMesh, SurfacesHaveTheirAreaInSpaceAndTheirPlanInThePlot) {
    const double slope = 0.5;
    struct Case {
        const char* name;
        int surface;
        std::initializer_list<int> regions;
        int npoints;
        double space, plan;
    };
    const Case cases[] = {
        {"sloped top z = 1 + x / 2", 6, {}, 0, std::sqrt(1 + slope * slope), 1},
        {"sloped top, refined", 6, {}, 9, std::sqrt(1 + slope * slope), 1},
        {"flat bottom", 5, {}, 0, 1, 1},
        {"inner surface from above", 7, {2}, 0, std::sqrt(1 + 0.25 * slope * slope), 1},
        {"inner surface from below", 7, {1}, 0, std::sqrt(1 + 0.25 * slope * slope), 1},
        {"inner surface from both sides: two sheets", 7, {}, 0, 2 * std::sqrt(1 + 0.25 * slope * slope), 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        compmesh cm(nullptr, meshbasis::tet4, true, false);
        layered_cube(cm, slope);
        surface_plot s(cm, k.surface, k.regions, k.npoints);
        plotmesh& m = s.m();
        ASSERT_GT(m.NCELLS, 0);
        EXPECT_NEAR(space_area(m), k.space, 1e-12);
        EXPECT_NEAR(plot_area(m), k.plan, 1e-12);
        for (int n = 1; n <= m.NODES; ++n) {
            // Flattening sets z to 0 and leaves x and y untouched, hence the exact comparisons.
            EXPECT_EQ(m.POS[n].z, 0);
            EXPECT_EQ(m.POS[n].x, m.SPACEPOS[n].x);
            EXPECT_EQ(m.POS[n].y, m.SPACEPOS[n].y);
        }
        for (int c = 1; c <= m.NCELLS; ++c) {
            // Cells count from 1, so the host is asserted before it indexes CELLREG.
            const int h = m.HOSTCELL[c];
            ASSERT_GE(h, 1);
            if (k.regions.size() == 1) {
                EXPECT_EQ(cm.CELLREG[h], *k.regions.begin());
            }
        }
    }
}

TEST(SurfaceMesh, OutlineOfTheSurfaceIsItsBoundary) {
    compmesh cm(nullptr, meshbasis::tet4, true, false);
    layered_cube(cm, 0);
    surface_plot s(cm, 6, {});
    plotmesh& m = s.m();
    int outline = 0;
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int j = 1; j <= 3; ++j) {
            // Side j lies opposite corner j: j = 1 joins corners 2 and 3, j = 2 corners 3 and 1, j
            // = 3 corners 1 and 2.
            const dpoint3& a = m.POS[m.NODIX(c, j % 3 + 1)];
            const dpoint3& b = m.POS[m.NODIX(c, (j + 1) % 3 + 1)];
            // Both ends must share the coordinate, so a diagonal that merely touches the border is
            // not outline. Exact comparison works because the grid steps of 0.25 are exact in
            // binary.
            const bool edge = (a.x == b.x && (a.x == 0 || a.x == 1)) || (a.y == b.y && (a.y == 0 || a.y == 1));
            EXPECT_EQ(m.BDID(c, j), edge ? 1 : 0);
            outline += edge;
        }
    // Four sides of the unit square with four cell edges on each.
    EXPECT_EQ(outline, 16);
}

TEST(SurfaceMesh, UnknownSurfaceGivesAnEmptyMeshAndSideWallsAreRefused) {
    compmesh cm(nullptr, meshbasis::tet4, true, false);
    layered_cube(cm, 0);
    surface_plot s(cm, 9, {});
    EXPECT_EQ(s.m().NODES, 0);
    plotbase wall;
    wall.init(1, 0, 0, textloc{});
    wall.refmesh = &cm;
    // Selecting by onloop instead of onsurface is what makes the copy throw.
    wall.onloop = 1;
    EXPECT_THROW(plotbase3::copy_3d_surface(wall), rt_exception);
}
