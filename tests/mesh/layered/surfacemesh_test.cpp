// Preparing the surface meshes of a layered domain: each mesh is built on
// its own surface domain with that domain's surface functions, three
// coordinates and kept split links; the surface domain takes the record's
// bounds, and with every layer aligned each edge of an upper surface finds
// the edge of the surface below with the same ends.
#include <gtest/gtest.h>

#include "layeredfixture.h"

namespace {

using layeredfix::layered;
using layeredfix::plane;

TEST(SurfaceMeshPrep, MeshesTakeTheirSurfaceDomains) {
    layered c({plane(0, 0, 0), plane(1, 0.5, 0), plane(2, 0, 0.25)}, {2, 2, 2});
    c.spec.bounds.box.min = dpoint3{-1, -2, -3};
    c.spec.bounds.box.max = dpoint3{4, 5, 6};
    c.spec.alignall = 1;
    for (int s = 1; s <= 3; ++s) {
        compmesh& M = c.mesh(s);
        M.dom = nullptr;
        M.space_dim = 2;
        M.link_splits = 0;
        domain& SD = c.spec.surfdomains[s];
        SD.bounds.box.min = dpoint3{0, 0, 0};
        SD.bounds.box.max = dpoint3{1, 1, 0};
        if (s > 1) SD.alignedregions.append(1);
    }
    for (int s = 1; s <= 3; ++s) layeredmesh::surface_domain(c.spec, s);
    for (int s = 1; s <= 3; ++s) {
        SCOPED_TRACE(s);
        const compmesh& M = c.mesh(s);
        const domain& SD = c.spec.surfdomains[s];
        EXPECT_EQ(M.dom, &SD);
        EXPECT_EQ(M.surf_expr, &SD.sheets);
        EXPECT_EQ(M.surf_grad, &SD.sheetgrads);
        EXPECT_EQ(M.space_dim, 3);
        EXPECT_EQ(M.link_splits, 1);
        EXPECT_EQ(SD.bounds.box.min.x, -1);
        EXPECT_EQ(SD.bounds.box.max.z, 6);
        for (int e = 1; e <= 4; ++e) EXPECT_EQ(SD.edges[e].alignedge, s > 1 ? e : 0) << e;
    }
    // Every edge found its partner: nothing was reported.
    EXPECT_TRUE(c.host.asked.empty());
}

TEST(SurfaceMeshPrep, SurfaceWithoutMeshIsPreparedAlone) {
    layered c({plane(0, 0, 0), plane(1, 0, 0)}, {1, 1});
    c.table[2] = nullptr;
    c.spec.bounds.box.max = dpoint3{3, 3, 3};
    layeredmesh::surface_domain(c.spec, 2);
    EXPECT_EQ(c.spec.surfdomains[2].bounds.box.max.x, 3);
    // Numbers outside the surfaces change nothing.
    layeredmesh::surface_domain(c.spec, 0);
    layeredmesh::surface_domain(c.spec, 3);
}

}  // namespace
