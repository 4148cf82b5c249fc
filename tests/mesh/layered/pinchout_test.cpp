// Layer volumes and pinched regions of a layered domain.
#include <gtest/gtest.h>

#include <cmath>

#include "mesh/layered/layeredfixture.h"

namespace {

using namespace layeredfix;

// The volume of a layer is the integral of its thickness over the live
// bricks: area x thickness for flat surfaces, the integral of the sloped
// surface's height otherwise.
TEST(LayerVolume, KnownIntegrals) {
    struct Case {
        const char* name;
        double a0, b0, c0;  // bottom z = a0 + b0 x + c0 y
        double a1, b1, c1;  // top
        int brick_kind;
        double want;
    };
    const Case cases[] = {
        {"flat slab of thickness 2", 0, 0, 0, 2, 0, 0, includereg, 2.0},
        {"top z = 1 + 0.5x", 0, 0, 0, 1, 0.5, 0, includereg, 1.25},
        {"bottom z = 0.25y, top z = 1 + 0.5x", 0, 0, 0.25, 1, 0.5, 0, includereg, 1.125},
        {"void brick", 0, 0, 0, 2, 0, 0, voidreg, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layered L({plane(c.a0, c.b0, c.c0), plane(c.a1, c.b1, c.c1)}, {4, 3});
        L.built.regions[1].kind = c.brick_kind;
        EXPECT_NEAR(layeredmesh::layer_volume(L.spec, 1), c.want, 1e-12);
    }
}

// z - x(1 - x)y(1 - y): zero on the whole boundary of the unit square, 1/16 at its centre.
tree* bubble(double scale) {
    tree* x = coord(1);
    tree* y = coord(2);
    tree* f = mul(num(scale), mul(mul(x, sub(num(1), coord(1))), mul(y, sub(num(1), coord(2)))));
    return sub(coord(3), f);
}

// Every upper edge is shared with the surface below.
void share_edges(layered& L) {
    domain& up = L.spec.surfdomains[2];
    for (int e = 1; e <= up.edges.count; ++e) up.edges[e].merge = e;
}

TEST(Pinchout, ZeroThicknessRegionIsPinched) {
    layered L({plane(0, 0, 0), plane(0, 0, 0)}, {4, 4});
    share_edges(L);
    compmesh& lo = L.mesh(1);
    compmesh& up = L.mesh(2);
    // Disturb the upper interior: the pinch-out must replace it by the lower mesh.
    for (int n = 1; n <= up.NODES; ++n)
        if (up.NODEKIND[n] == 0) up.POS[n].x += 0.05;
    layeredmesh::check_pinchouts(L.spec, 1);
    EXPECT_EQ(L.spec.layerdomains[1].regions[1].kind, pinchedreg);
    EXPECT_TRUE(L.host.asked.empty());
    // Both meshes now have the same cells at the same places.
    int lcells = 0, ucells = 0;
    double larea = 0, uarea = 0;
    for (int c = 1; c <= lo.NCELLS; ++c) lcells += lo.cell_live(c);
    for (int c = 1; c <= up.NCELLS; ++c)
        if (up.cell_live(c)) {
            ++ucells;
            const dpoint3 a = up.POS[up.NODIX(c, 1)], b = up.POS[up.NODIX(c, 2)], d = up.POS[up.NODIX(c, 3)];
            uarea += 0.5 * ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x));
        }
    for (int c = 1; c <= lo.NCELLS; ++c)
        if (lo.cell_live(c)) {
            const dpoint3 a = lo.POS[lo.NODIX(c, 1)], b = lo.POS[lo.NODIX(c, 2)], d = lo.POS[lo.NODIX(c, 3)];
            larea += 0.5 * ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x));
        }
    EXPECT_EQ(ucells, lcells);
    EXPECT_NEAR(uarea, 1, 1e-12);
    EXPECT_NEAR(larea, 1, 1e-12);
    for (int c = 1; c <= lo.NCELLS; ++c) {
        const dpoint3 g = (1.0 / 3) * (lo.POS[lo.NODIX(c, 1)] + lo.POS[lo.NODIX(c, 2)] + lo.POS[lo.NODIX(c, 3)]);
        const dpoint3 h = (1.0 / 3) * (up.POS[up.NODIX(c, 1)] + up.POS[up.NODIX(c, 2)] + up.POS[up.NODIX(c, 3)]);
        EXPECT_NEAR(norm(g - h), 0, 1e-12) << "cell " << c;
    }
    // The brick keeps one horizontal face: the upper face merged into the lower.
    EXPECT_EQ(L.spec.facemap[2][1], 1);
    EXPECT_EQ(L.built.faces[2].merge, 1);
    EXPECT_EQ(L.built.faces[1].region2, L.built.faces[2].region2);
}

TEST(Pinchout, RegionsThatAreNotPinched) {
    struct Case {
        const char* name;
        tree* top;
        bool shared;
    };
    const Case cases[] = {
        {"surfaces part inside though the boundaries meet", bubble(1), true},
        {"a thin bulge on a coarse mesh without interior nodes", bubble(0.01), true},
        {"an edge not shared with the surface below", plane(0, 0, 0), false},
        {"a layer of thickness 0.1", plane(0.1, 0, 0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layered L({plane(0, 0, 0), c.top}, {1, 1});
        if (c.shared) share_edges(L);
        layeredmesh::check_pinchouts(L.spec, 1);
        EXPECT_EQ(L.spec.layerdomains[1].regions[1].kind, includereg);
        EXPECT_EQ(L.spec.facemap[2][1], 2);
    }
}

TEST(Pinchout, BoundaryMismatchIsReportedWithItsPlace) {
    layered L({plane(0, 0, 0), plane(0, 0, 0)}, {2, 2});
    share_edges(L);
    compmesh& up = L.mesh(2);
    // Move the upper node of edge 1 at (0.5, 0) well beyond the grid lock.
    for (int n = 1; n <= up.NODES; ++n)
        if (up.NODEKIND[n] == 2 && up.KINDEX[n] == 1) up.POS[n].x += 0.2;
    layeredmesh::check_pinchouts(L.spec, 1);
    ASSERT_EQ(L.host.asked.size(), 1u);
    EXPECT_EQ(L.host.asked[0], "Boundary Node Pinchout Mismatch\nin Layer 1\nat (0.5,0,0)");
    // Meshes that cannot be made identical do not pinch out.
    EXPECT_EQ(L.spec.layerdomains[1].regions[1].kind, includereg);
}

}  // namespace
