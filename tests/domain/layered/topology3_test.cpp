// The three-dimensional topology of layered domains: the record counts of
// one block and of two blocks sharing a side (Euler's V - E + F - C = 1 for
// the solid), every face's loop closed, every brick bounded by faces that
// name it, a z-periodic extrusion pairing top with bottom, a layer of no
// thickness sharing its face, and surfaces that cross stopping at the
// upper surface's definition.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "domain/layered/layeredfixtures.h"
#include "expr/symbolic/modifier.h"
#include "expr/trees/treeclas.h"

namespace {

using layeredtest::block;
using layeredtest::flat;
using layeredtest::slope;
using layeredtest::surfaces;

// Every loop of every live face is a closed chain of built edges.
void expect_closed_loops(const domain& B) {
    for (int f = 1; f <= B.faces.count; ++f) {
        const facerec& F = B.faces[f];
        if (!F.live) continue;
        ASSERT_GE(F.loops.count(), 1) << "face " << f;
        for (int l = 1; l <= F.loops.count(); ++l) {
            const lvector& le = B.loops[F.loops[l]].edges;
            ASSERT_GE(le.count(), 3) << "face " << f;
            auto head = [&](int k) { const edgerec& E = B.edges[std::abs(le[k])]; return le[k] > 0 ? E.joint2 : E.joint1; };
            auto tail = [&](int k) { const edgerec& E = B.edges[std::abs(le[k])]; return le[k] > 0 ? E.joint1 : E.joint2; };
            for (int k = 1; k <= le.count(); ++k)
                EXPECT_EQ(head(k), tail(k == le.count() ? 1 : k + 1)) << "face " << f << " loop position " << k;
        }
    }
}

// Each live face lists the bricks it separates, and each brick lists it back.
void expect_brick_links(const domain& B) {
    for (int r = 1; r <= B.regions.count; ++r) {
        const regionrec& K = B.regions[r];
        if (K.kind != includereg) continue;
        for (int k = 1; k <= K.faces.count(); ++k) {
            const facerec& F = B.faces[std::abs(K.faces[k])];
            EXPECT_TRUE(F.region1 == r || F.region2 == r) << "brick " << r << " face " << F.number;
        }
    }
    for (int f = 1; f <= B.faces.count; ++f) {
        const facerec& F = B.faces[f];
        for (int K : {F.region1, F.region2})
            if (K > 0) {
                EXPECT_GT(B.regions[K].faces.find_abs(f), 0) << "face " << f << " brick " << K;
            }
    }
}

int live_faces(const domain& B) {
    int n = 0;
    for (int f = 1; f <= B.faces.count; ++f) n += B.faces[f].live;
    return n;
}

double brick_height_sum(const domain& B) {
    double z = 0;
    for (int j = 1; j <= B.joints.count; ++j) z += B.joints[j].z;
    return z;
}

TEST(LayeredTopology, BlocksGiveTheirJointsEdgesFacesAndBricks) {
    struct Case {
        int blocks;
        int joints, edges, faces, bricks, sidewalls;
    };
    const Case cases[] = {{1, 8, 12, 6, 1, 4}, {2, 12, 20, 11, 2, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        domainspec d;
        block(d, 0, 0, 1, 1);
        if (c.blocks == 2) block(d, 1, 0, 2, 1);
        surfaces(d, {flat(0), flat(1)});
        domain B;
        d.build_layered(B);
        EXPECT_EQ(d.built, &B);
        EXPECT_EQ(B.dimension, 3);
        EXPECT_EQ(B.joints.count, c.joints);
        EXPECT_EQ(B.edges.count, c.edges);
        EXPECT_EQ(B.faces.count, c.faces);
        EXPECT_EQ(B.regions.count, c.bricks);
        EXPECT_EQ(live_faces(B), c.faces);
        int walls = 0, verticals = 0;
        for (int f = 1; f <= B.faces.count; ++f) walls += B.faces[f].type == 2;
        for (int e = 1; e <= B.edges.count; ++e) verticals += B.edges[e].shape == shape_vline;
        EXPECT_EQ(walls, c.sidewalls);
        EXPECT_EQ(verticals, c.joints / 2);
        // Euler's formula for a solid cut into bricks: V - E + F - C = 1.
        EXPECT_EQ(B.joints.count - B.edges.count + B.faces.count - B.regions.count, 1);
        // Half the joints at each height.
        EXPECT_DOUBLE_EQ(brick_height_sum(B), c.joints / 2.0);
        for (int r = 1; r <= B.regions.count; ++r) EXPECT_EQ(B.regions[r].faces.count(), 6);
        expect_closed_loops(B);
        expect_brick_links(B);
        // The side the two blocks share separates the two bricks.
        if (c.blocks == 2) {
            int shared = 0;
            for (int f = 1; f <= B.faces.count; ++f)
                if (B.faces[f].region1 > 0 && B.faces[f].region2 > 0) {
                    ++shared;
                    EXPECT_EQ(B.faces[f].type, 2);
                }
            EXPECT_EQ(shared, 1);
        }
        for (int j = 1; j <= B.joints.count; ++j) EXPECT_TRUE(B.joints[j].live);
    }
}

TEST(LayeredTopology, HorizontalFacesCarryTheirSurfaceAndSidewallsVanishOnTheirEdges) {
    domainspec d;
    block(d, 0, 0, 1, 1);
    surfaces(d, {flat(0), slope(1, 0.5)});
    domain B;
    d.build_layered(B);
    ASSERT_EQ(B.faces.count, 6);
    for (int j = 1; j <= B.joints.count; ++j) {
        const jointrec& J = B.joints[j];
        // Top joints lie on z = 1 + x / 2, bottom joints on z = 0.
        EXPECT_TRUE(std::abs(J.z) < 1e-12 || std::abs(J.z - (1 + 0.5 * J.x)) < 1e-12) << j;
    }
    int curved = 0;
    for (int f = 1; f <= B.faces.count; ++f) curved += B.faces[f].curved;
    EXPECT_EQ(curved, 0);  // planes and straight walls
}

TEST(LayeredTopology, PeriodicExtrusionMapsTheBottomOntoTheTop) {
    for (int sign : {1, -1}) {
        SCOPED_TRACE(sign);
        domainspec d;
        block(d, 0, 0, 1, 1);
        surfaces(d, {flat(0), flat(5)});
        d.zperiodic = std::int8_t(sign);
        int p = d.periodics.one_more();
        pairing& P = d.periodics[p];
        P.layered = 1;
        P.sign = sign;
        // The reader's map: (x, y, z - (S2 - S1)) = (x, y, z + 5).
        tree* v = trees::make_node(ops::vector, 0);
        tree* x = trees::make_node(ops::xcoord, 0);
        trees::coord_node(x, 1);
        tree* y = trees::make_node(ops::ycoord, 0);
        trees::coord_node(y, 2);
        trees::make_vector(v, x, y, trees::new_binary(ops::addop, layeredtest::zleaf(), trees::make_constant(5)));
        modifier m;
        m.setup(nullptr, 0, 0);
        treeclas::classify_value(m, v, 0);
        P.PMAP = v;
        domain B;
        d.build_layered(B);
        ASSERT_EQ(B.periodics.count, 1);
        dpoint3 image;
        B.periodics[1].warpto.apply(image, dpoint3{0.25, 0.75, 0});
        EXPECT_NEAR(image.x, 0.25, 1e-12);
        EXPECT_NEAR(image.y, 0.75, 1e-12);
        EXPECT_NEAR(image.z, 5, 1e-12);
        int top = 0, bottom = 0;
        for (int f = 1; f <= B.faces.count; ++f) {
            if (B.faces[f].type != 1) continue;
            (B.faces[f].level == 1 ? bottom : top) = f;
        }
        ASSERT_TRUE(top && bottom);
        EXPECT_EQ(B.faces[top].periodic, 1);
        EXPECT_EQ(B.faces[top].pimage, bottom);
        EXPECT_EQ(B.faces[bottom].rimage, top);
        int paired = 0;
        for (int j = 1; j <= B.joints.count; ++j) {
            const jointrec& J = B.joints[j];
            if (J.pimage == 0) continue;
            ++paired;
            const jointrec& I = B.joints[J.pimage];
            EXPECT_DOUBLE_EQ(J.z, 5);
            EXPECT_DOUBLE_EQ(I.z, 0);
            EXPECT_DOUBLE_EQ(I.x, J.x);
            EXPECT_DOUBLE_EQ(I.y, J.y);
            EXPECT_EQ(I.rimage, j);
        }
        EXPECT_EQ(paired, 4);
        for (int e = 1; e <= B.edges.count; ++e)
            if (B.edges[e].sheet == 2 && B.edges[e].shape != shape_vline) {
                EXPECT_GT(B.edges[e].pimage, 0) << e;
            }
    }
}

TEST(LayeredTopology, MergedLayerHasNoThicknessAndSharesItsFace) {
    // Four surfaces; the one region is merged in layer 2, so surfaces 2 and 3
    // coincide over it and layers 1 and 3 meet in one face.
    domainspec d;
    block(d, 0, 0, 1, 1);
    surfaces(d, {flat(0), flat(1), flat(3), flat(4)});
    d.anymerged = 1;
    d.mergelists[2].append(1);
    d.voidlists[2].append(1);
    domain B;
    d.build_layered(B);
    EXPECT_EQ(B.joints.count, 12);
    int verticals = 0, walls2 = 0;
    for (int e = 1; e <= B.edges.count; ++e) verticals += B.edges[e].shape == shape_vline;
    for (int f = 1; f <= B.faces.count; ++f) walls2 += B.faces[f].type == 2 && B.faces[f].level == 2;
    EXPECT_EQ(verticals, 8);
    EXPECT_EQ(walls2, 0);
    ASSERT_EQ(B.regions.count, 3);
    EXPECT_EQ(B.regions[2].kind, voidreg);
    const int K1 = 1, K3 = 3;
    int shared = 0;
    for (int f = 1; f <= B.faces.count; ++f) {
        const facerec& F = B.faces[f];
        if (F.type == 1 && F.region1 == K1 && F.region2 == K3) ++shared;
    }
    EXPECT_EQ(shared, 1);
    EXPECT_EQ(B.faces.count, 4 + 4 + 3);  // walls of layers 1 and 3, three surface faces
    // Nothing at height 3: surface 3 took the definition of surface 2 over the merged region.
    for (int j = 1; j <= B.joints.count; ++j) EXPECT_NE(B.joints[j].z, 3.0);
    expect_closed_loops(B);
    expect_brick_links(B);
}

TEST(LayeredTopology, CrossingSurfacesStopAtTheUpperSurfacesDefinition) {
    // The top surface z = 0.5 - x passes below z = 0 for x > 0.5.
    domainspec d;
    block(d, 0, 0, 1, 1);
    surfaces(d, {flat(0), slope(0.5, -1)});
    domain B;
    try {
        d.build_layered(B);
        FAIL() << "crossing surfaces were built";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, rt_script);
        ASSERT_TRUE(e.location.has_value());
        EXPECT_EQ(e.location->line, 12);  // surface 2's definition
        EXPECT_EQ(e.message.rfind("Surfaces 1 and 2 are crossed at (", 0), 0u) << e.message;
    }
}

TEST(LayeredTopology, RegionListsNameOrdinaryRegionsOrAreScriptErrors) {
    domain D;
    D.regions.new_region(excludereg, 0, 0);
    D.regions.new_region(includereg, 0, 0);
    struct Case {
        std::vector<int> list;
        int result;
    };
    const Case cases[] = {{{}, 0}, {{1}, 0}, {{1, 2}, 1}, {{0, 2}, 1}};
    for (const Case& c : cases) {
        lvector l;
        for (int r : c.list) l.append(r);
        EXPECT_EQ(domainspec::region_check(D, l, "Edge", 4, textloc{}), c.result);
    }
    lvector bad;
    bad.append(2);
    bad.append(3);
    try {
        domainspec::region_check(D, bad, "Joint", 7, textloc{nullptr, 5, 21});
        FAIL() << "an illegal region passed";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.message,
                  "Joint 7 has referenced an illegal Region number.\nThis may indicate improper overlaying of regions.");
        ASSERT_TRUE(e.location.has_value());
        EXPECT_EQ(e.location->line, 21);
    }
}

TEST(LayeredTopology, NoGridCountUsesTheMeshersDefault) {
    for (int ngrid : {0, -3, 20}) {
        SCOPED_TRACE(ngrid);
        domainspec d;
        block(d, 0, 0, 2, 1);
        surfaces(d, {flat(0), flat(1)});
        d.settings.ngrid = ngrid;
        domain B;
        d.build_layered(B);
        const double cells = ngrid > 0 ? ngrid : 10;
        EXPECT_TRUE(std::isfinite(d.maxsize));
        EXPECT_NEAR(d.maxsize, d.bounds.gridrange / cells, 1e-12);
        EXPECT_NEAR(B.maxsize, B.bounds.gridrange / cells, 1e-12);
        EXPECT_GT(B.maxsize, 0);
    }
}

}  // namespace
