// Layered scripts built into their three-dimensional domain: what the
// reader leaves in the layered record (surfaces, presence, conditions,
// per-region and per-layer definitions) goes through the whole layered
// build: record counts, per-region surfaces, a layer-dependent surface and
// surfaces that cross stopping as script errors at their place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "decl_fixture.h"
#include "domain/layered/layerdomain.h"
#include "expr/eval/treeval.h"

namespace {

// A three-dimensional script whose EXTRUSION section is on line 8.
std::string script3(const std::string& extrusion, const std::string& boundaries,
                    const std::string& defs = "  k = 1\n") {
    return "COORDINATES cartesian3\nVARIABLES\n  u\nDEFINITIONS\n" + defs + "EQUATIONS\n  u: div(grad(u)) = 0\n" +
           "EXTRUSION " + extrusion + "\nBOUNDARIES\n" + boundaries + "\nEND\n";
}

const char* const two_blocks =
    "REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "REGION 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE";

// The outcome of building the read script: "ok" or "Line L Col C: message".
std::string build(decl_read& b, domain& B) {
    try {
        b.p().domain.build_layered(B);
        return "ok";
    } catch (const rt_exception& e) {
        int line = e.location ? e.location->line : 0, col = e.location ? e.location->column : 0;
        return "Line " + std::to_string(line) + " Col " + std::to_string(col) + ": " + e.message;
    }
}

TEST(LayeredBuild, ScriptsBuildTheirBlocks) {
    struct Case {
        const char* extrusion;
        int joints, edges, faces, bricks;
    };
    const Case cases[] = {
        {"z = 0, 1", 12, 20, 11, 2},
        {"SURFACE z = 0 SURFACE z = 1 + x/4 SURFACE z = 3", 18, 33, 20, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extrusion);
        decl_read b(script3(c.extrusion, two_blocks));
        ASSERT_EQ(b.outcome, "ok");
        domain B;
        ASSERT_EQ(build(b, B), "ok");
        EXPECT_EQ(B.joints.count, c.joints);
        EXPECT_EQ(B.edges.count, c.edges);
        EXPECT_EQ(B.faces.count, c.faces);
        EXPECT_EQ(B.regions.count, c.bricks);
        EXPECT_EQ(B.joints.count - B.edges.count + B.faces.count - B.regions.count, 1);
        for (int f = 1; f <= B.faces.count; ++f) EXPECT_TRUE(B.faces[f].live) << f;
    }
}

TEST(LayeredBuild, RegionDefinitionsShapeTheirOwnSurface) {
    // k is 1 in region 1 and 2 in region 2: the top of each block is at its own height.
    decl_read b(script3("SURFACE z = 0 SURFACE z = 1 + k",
                        "REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                        "REGION 2 k = 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE"));
    ASSERT_EQ(b.outcome, "ok");
    domain B;
    ASSERT_EQ(build(b, B), "ok");
    int tops = 0;
    for (int f = 1; f <= B.faces.count; ++f) {
        const facerec& F = B.faces[f];
        if (F.type != 1 || F.level != 2) continue;
        ++tops;
        const double x = F.entity == 1 ? 0.5 : 1.5;
        const double z = -treeval::eval_at3(b.reader->context(), F.function, x, 0.5, 0);
        EXPECT_DOUBLE_EQ(z, F.entity == 1 ? 2 : 3) << "region " << F.entity;
    }
    EXPECT_EQ(tops, 2);
}

TEST(LayeredBuild, ARegionOfOneLayerBelongsToItsTwoSurfacesAndItsLayer) {
    // Region 1 lies beside region 2 in layer 2 of three only; region 2 is
    // everywhere, with its own k, so that surface 1 (z = k - 2) is at 0 over
    // it and -1 elsewhere.
    decl_read b(script3("z = k - 2, 1, 2, 3",
                        "LIMITED REGION 1 LAYER 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n"
                        "REGION 2 k = 2 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE"));
    ASSERT_EQ(b.outcome, "ok");
    domainspec& d = b.p().domain;
    domain B;
    ASSERT_EQ(build(b, B), "ok");
    const int surface_regions[] = {0, 1, 2, 2, 1}, layer_regions[] = {0, 1, 2, 1};
    for (int s = 1; s <= 4; ++s) EXPECT_EQ(d.surfdomains[s].regions.count, surface_regions[s]) << "surface " << s;
    for (int L = 1; L <= 3; ++L) EXPECT_EQ(d.layerdomains[L].regions.count, layer_regions[L]) << "layer " << L;
    // Surface domain 1 holds plan region 2 as its region 1, with region 2's function.
    ASSERT_EQ(d.surfdomains[1].regions[1].baseregion, 2);
    for (int j = 1; j <= d.surfdomains[1].joints.count; ++j) EXPECT_DOUBLE_EQ(d.surfdomains[1].joints[j].z, 0) << j;
    EXPECT_EQ(B.regions.count, 4);  // one brick in layers 1 and 3, two in layer 2
    EXPECT_EQ(B.joints.count, 16 + 4);
    int walls = 0, horizontal = 0;
    for (int f = 1; f <= B.faces.count; ++f) (B.faces[f].type == 2 ? walls : horizontal) += 1;
    EXPECT_EQ(horizontal, 6);
    EXPECT_EQ(walls, 4 * 3 + 3);
    for (int r = 1; r <= B.regions.count; ++r)
        EXPECT_EQ(B.regions[r].layer == 2 && B.regions[r].baseregion == 1, r == 2) << r;
    EXPECT_EQ(B.joints.count - B.edges.count + B.faces.count - B.regions.count, 1);
}

TEST(LayeredBuild, ASidewallRunsAlongEveryFragmentOfItsEdge) {
    // Region 2 lies on the top surface only and shares part of the plan's
    // bottom side: there the side is three edges, below it is one.
    decl_read b(script3("z = 0, 1",
                        "REGION 1 START(0,0) LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
                        "LIMITED REGION 2 SURFACE 2 START(0.5,0) LINE TO (1.5,0) TO (1.5,0.5) TO (0.5,0.5) TO CLOSE"));
    ASSERT_EQ(b.outcome, "ok");
    domain B;
    ASSERT_EQ(build(b, B), "ok");
    EXPECT_EQ(B.regions.count, 1);
    int walls = 0, longest = 0;
    for (int f = 1; f <= B.faces.count; ++f) {
        const facerec& F = B.faces[f];
        if (F.type != 2) continue;
        ++walls;
        ASSERT_EQ(F.loops.count(), 1);
        const lvector& le = B.loops[F.loops[1]].edges;
        longest = std::max(longest, le.count());
        // Closed: each edge ends where the next starts.
        for (int k = 1; k <= le.count(); ++k) {
            const edgerec& E = B.edges[std::abs(le[k])];
            const edgerec& N = B.edges[std::abs(le[k == le.count() ? 1 : k + 1])];
            const int head = le[k] > 0 ? E.joint2 : E.joint1;
            const int next = le[k == le.count() ? 1 : k + 1];
            EXPECT_EQ(head, next > 0 ? N.joint1 : N.joint2) << "face " << f;
        }
        EXPECT_EQ(F.region1 + F.region2, 1) << "face " << f;
    }
    EXPECT_EQ(walls, 4);
    EXPECT_EQ(longest, 1 + 1 + 3 + 1);  // bottom edge, up, three top fragments, down
}

TEST(LayeredBuild, PeriodicSidesPairTheirEdgesAndSidewalls) {
    // The side x = 1 maps onto x = 0 (PERIODIC(x - 1)) in both layers.
    decl_read b(script3("z = 0, 1, 2",
                        "REGION 1 START(0,0) LINE TO (1,0) PERIODIC(x - 1) LINE TO (1,1) NATURAL(u) = 0 LINE TO (0,1) TO CLOSE"));
    ASSERT_EQ(b.outcome, "ok");
    domain B;
    ASSERT_EQ(build(b, B), "ok");
    int walls = 0, verticals = 0;
    for (int f = 1; f <= B.faces.count; ++f) {
        const facerec& F = B.faces[f];
        if (F.type != 2 || F.pimage == 0) continue;
        ++walls;
        const facerec& I = B.faces[F.pimage];
        EXPECT_EQ(I.type, 2);
        EXPECT_EQ(I.level, F.level);
        EXPECT_EQ(I.rimage, f);
    }
    for (int e = 1; e <= B.edges.count; ++e) {
        const edgerec& E = B.edges[e];
        if (E.shape != shape_vline || E.pimage == 0) continue;
        ++verticals;
        const edgerec& I = B.edges[E.pimage];
        EXPECT_EQ(I.shape, shape_vline);
        EXPECT_EQ(I.rimage, e);
        // The image lies one unit to the left, over the same heights.
        EXPECT_DOUBLE_EQ(B.joints[I.joint1].x, B.joints[E.joint1].x - 1);
        EXPECT_DOUBLE_EQ(B.joints[I.joint1].y, B.joints[E.joint1].y);
        EXPECT_DOUBLE_EQ(B.joints[I.joint2].z, B.joints[E.joint2].z);
    }
    EXPECT_EQ(walls, 2);      // one per layer
    EXPECT_EQ(verticals, 4);  // two per layer
}

TEST(LayeredBuild, AFixedPointBelongsToTheSurfacesAndLayersThatHoldIt) {
    // The point lies in region 2, which is present in layer 2 only: it is a
    // fixed joint of surfaces 2 and 3, not a point outside surface 1.
    decl_read b(script3("z = 0, 1, 2",
                        "REGION 1 START(0,0) LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
                        "LIMITED REGION 2 LAYER 2 START(2,0) LINE TO (3,0) TO (3,1) TO (2,1) TO CLOSE\n"
                        "NODE POINT (2.5, 0.5)"));
    ASSERT_EQ(b.outcome, "ok");
    domainspec& d = b.p().domain;
    domain B;
    ASSERT_EQ(build(b, B), "ok");
    auto fixed_at = [](const domain& D) {
        int n = 0;
        for (int j = 1; j <= D.joints.count; ++j) {
            const jointrec& J = D.joints[j];
            if ((J.kind & 7) == joint_fixed && J.x == 2.5 && J.y == 0.5) ++n;
        }
        return n;
    };
    EXPECT_EQ(fixed_at(d.surfdomains[1]), 0);
    EXPECT_EQ(fixed_at(d.surfdomains[2]), 1);
    EXPECT_EQ(fixed_at(d.surfdomains[3]), 1);
    EXPECT_EQ(fixed_at(d.layerdomains[1]), 0);
    EXPECT_EQ(fixed_at(d.layerdomains[2]), 1);
    EXPECT_EQ(fixed_at(B), 2);  // one on each surface that holds it

    // A point in no region at all is still refused at its place.
    decl_read outside(script3("z = 0, 1", "REGION 1 START(0,0) LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
                                          "NODE POINT (2.5, 0.5)"));
    ASSERT_EQ(outside.outcome, "ok");
    domain B2;
    EXPECT_EQ(build(outside, B2), "Line 11 Col 22: Fixed Point is Outside Domain!\nClick 'Domain'");
}

TEST(LayeredBuild, APeriodicExtrusionPairsTopAndBottom) {
    std::string text = script3("", two_blocks);
    text.replace(text.find("EXTRUSION "), 10, "PERIODIC EXTRUSION z = 0, 5 ");
    decl_read b(text);
    ASSERT_EQ(b.outcome, "ok");
    domain B;
    ASSERT_EQ(build(b, B), "ok");
    int paired = 0;
    for (int f = 1; f <= B.faces.count; ++f) {
        const facerec& F = B.faces[f];
        if (F.type != 1 || F.level != 2) continue;
        ASSERT_GT(F.pimage, 0);
        EXPECT_EQ(B.faces[F.pimage].level, 1);
        EXPECT_EQ(B.faces[F.pimage].entity, F.entity);
        ++paired;
    }
    EXPECT_EQ(paired, 2);
}

// Records what the layered build asks the user about.
struct asking_host : domain_host {
    std::vector<std::string> asked;
    void pause_quit(const char* message) override { asked.emplace_back(message ? message : ""); }
};

TEST(LayeredBuild, ASurfaceThatStepsAtAJointIsReportedOncePerRegion) {
    // Surface 2 is at z = 2 over region 1 and z = 3 over region 2: both joints
    // of their common side report region 2's height; surface 1 reports nothing.
    decl_read b(script3("SURFACE z = 0 SURFACE z = 1 + k",
                        "REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                        "REGION 2 k = 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE"));
    ASSERT_EQ(b.outcome, "ok");
    asking_host host;
    b.p().domain.host = &host;
    domain B;
    ASSERT_EQ(build(b, B), "ok");
    ASSERT_EQ(host.asked.size(), 2u);
    for (const std::string& m : host.asked) {
        EXPECT_EQ(m.rfind("Surface 2 is discontinuous at (1,", 0), 0u) << m;
        EXPECT_NE(m.find("\nJoint Z=2 Region 2 Z=3, Err=1"), std::string::npos) << m;
    }
    // The listing names every face and brick.
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    B.print(f, "Built");
    std::fclose(f);
    const std::string listing(text, size);
    std::free(text);
    EXPECT_NE(listing.find("3D DOMAIN: 12 Joints, 20 Edges, 11 Faces (4 surface, 7 sidewall), 2 Bricks (2 ordinary)"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("Brick 2 region 2 layer 1 includereg faces"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Face 1 surface 1 region 1 below 0 above 1 loops"), std::string::npos) << listing;
}

TEST(LayeredBuild, BadSurfacesAreScriptErrorsAtTheirDefinition) {
    struct Case {
        const char* extrusion;
        std::string boundaries;
        const char* message;  // the start of the message
    };
    const Case cases[] = {
        {"SURFACE z = 0 SURFACE z = 0.5 - x", two_blocks, "Surfaces 1 and 2 are crossed at ("},
        {"SURFACE z = 0 SURFACE z = 1 SURFACE z = x - 0.5", two_blocks, "Surfaces 2 and 3 are crossed at ("},
        {"SURFACE z = 0 SURFACE z = k SURFACE z = 3", "LAYER 2 k = 2\n" + std::string(two_blocks),
         "Layer-dependent surface definition is illegal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extrusion);
        decl_read b(script3(c.extrusion, c.boundaries));
        ASSERT_EQ(b.outcome, "ok");
        domain B;
        const std::string out = build(b, B);
        EXPECT_EQ(out.rfind("Line 8 Col ", 0), 0u) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

}  // namespace
