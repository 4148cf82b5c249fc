// ALIGN_MESH through quorvan -S: a region's mesh in one layer follows the
// layer below, so the upper surface copies the boundary nodes of the surface
// beneath it and lifts them onto itself.  The run needs the mesh of the
// surface below while it builds (it stopped with "No Mesh Of The Surface
// Below" when the run did not hand it over).  The layers' volumes have the
// closed forms 0.55 (under z = 0.5 + 0.1 x) and 0.5 (up to z = 1 + 0.2 x y).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "e2e/e2e.h"

TEST(LayeredAlign, AnAlignedLayerCopiesTheSurfaceBelow) {
    struct Case {
        int order;
        double tolerance;  // linear cells cut the bilinear top by chords
    };
    const Case cases[] = {{1, 2e-3}, {2, 1e-6}};
    for (const Case& c : cases) {
        SCOPED_TRACE("order " + std::to_string(c.order));
        const std::string script =
            "TITLE 'align'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 4\n  regrid = off\n  order = " +
            std::to_string(c.order) +
            "\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION\n  SURFACE z = 0\n  LAYER 'low'\n"
            "  SURFACE z = 0.5 + 0.1*x\n  LAYER 'high'\n  SURFACE z = 1 + 0.2*x*y\nBOUNDARIES\n"
            "  SURFACE 1 VALUE(u) = 0\n  REGION 1\n    LAYER 'high' ALIGN_MESH\n"
            "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
            "PLOTS\n  SUMMARY('s')\n    REPORT(INTEGRAL(1, 'low')) AS 'low'\n"
            "    REPORT(INTEGRAL(1, 'high')) AS 'high'\nEND\n";
        e2e::sandbox box;
        box.write("align.pde", script);
        const e2e::outcome o = box.run("align.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto low = e2e::reported(o.log, "low"), high = e2e::reported(o.log, "high");
        ASSERT_TRUE(low && high) << o.log;
        EXPECT_NEAR(*low, 0.55, 1e-6);
        EXPECT_NEAR(*high, 0.5, c.tolerance);
    }
}

// SELECT ALIGN_MESH with a middle surface bent by a bump: every layer then
// follows the plan mesh of the bottom, which is refined where a surface
// bends by more than BEND_FRACTION of a layer's thickness within a cell.
// u = -(x^2 + y^2 + z^2) solves div(grad u) + 6 = 0 and the lower layer's
// volume is 0.5 + 0.3 (sqrt(pi/20) erf(sqrt(5)))^2.  The option used to
// change nothing: the meshes with and without it were the same, whatever
// BEND_FRACTION said.  Aligned without bend counts, the bump rests on the
// bottom's coarse plan mesh (four cells across), so the layer's volume is
// off by about 1e-2; the bend-adapted plan brings it within 1e-3.
TEST(LayeredAlign, AlignMeshAdaptsThePlanMeshToABentSurface) {
    struct Case {
        const char* label;
        const char* select;
        double volume_bound;    // 0: not bounded (only compared below)
        int centre = 0;         // bottom nodes within 0.3 of the bump's axis
        double volume_error = 0;
    };
    Case cases[] = {{"without", "  bend_fraction = 0.05\n", 5e-4},
                    {"aligned, no bend counts", "  ALIGN_MESH\n  bend_fraction = 10\n", 0},
                    {"aligned and bend-adapted", "  ALIGN_MESH\n  bend_fraction = 0.05\n", 1e-3}};
    const double pi = 3.14159265358979323846;
    const double side = std::sqrt(pi / 20) * std::erf(std::sqrt(5.0));
    const double low_volume = 0.5 + 0.3 * side * side;
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string script =
            std::string("TITLE 'bend'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 4\n  order = 2\n  regrid = off\n") +
            c.select +
            "VARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 6 = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n  LAYER 'low'\n"
            "  SURFACE 'middle' z = 0.5 + 0.3*exp(-20*((x - 0.5)^2 + (y - 0.5)^2))\n  LAYER 'high'\n"
            "  SURFACE 'top' z = 1.5\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = -(x^2 + y^2)\n"
            "  SURFACE 'top' VALUE(u) = -(x^2 + y^2 + 1.5^2)\n  REGION 1\n    START(0, 0)\n"
            "    VALUE(u) = -(x^2 + y^2 + z^2) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n"
            "  TRANSFER(u) FILE 'bend.dat'\n  SUMMARY('s')\n    REPORT(INTEGRAL(1, 'low')) AS 'low'\n"
            "    REPORT(sqrt(integral((u + x^2 + y^2 + z^2)^2))) AS 'l2'\nEND\n";
        e2e::sandbox box;
        box.write("bend.pde", script);
        const e2e::outcome o = box.run("bend.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto low = e2e::reported(o.log, "low"), l2 = e2e::reported(o.log, "l2");
        ASSERT_TRUE(low && l2) << o.log;
        EXPECT_LT(*l2, 1e-3);
        c.volume_error = std::fabs(*low - low_volume);
        if (c.volume_bound > 0) {
            EXPECT_LT(c.volume_error, c.volume_bound);
        }
        for (const auto& n : e2e::transfer_nodes(box.read("bend.dat")))
            if (std::fabs(n[2]) < 1e-9 && (n[0] - 0.5) * (n[0] - 0.5) + (n[1] - 0.5) * (n[1] - 0.5) < 0.09) ++c.centre;
    }
    const Case &without = cases[0], &plain = cases[1], &adapted = cases[2];
    // The bend refines the plan mesh under the bump, and only when aligned.
    EXPECT_GT(adapted.centre, 2 * plain.centre);
    EXPECT_GT(adapted.centre, 2 * without.centre);
    // The refined plan follows the bent surface: the layer's volume comes closer.
    EXPECT_LT(adapted.volume_error, 0.5 * plain.volume_error);
}

// An aligned region's mesh on a layer's top surface is a copy of its mesh
// on the surface below: the same plan nodes (midside nodes included, so
// the same triangles), only lifted.  The top z = 1 + 3x is steep, so a
// mesh of its own has far more nodes than the flat surface under it (the
// two shared only their boundary nodes before).  The plan is a square
// (region 1) around a smaller, finer square (region 2): the copy is the aligned
// region's alone, and the region grown beside it leaves it whole.  u = z
// solves div(grad u) = 0 and the quadratic cells hold it exactly; the
// layers' volumes are 0.5 and 2.
TEST(LayeredAlign, AnAlignedRegionRepeatsThePlanMeshBelow) {
    struct Case {
        const char* label;
        const char* select;        // extra SELECT lines
        const char* outer;         // extra lines of region 1
        const char* inner;         // extra lines of region 2
        bool outer_copied, inner_copied;  // on top, the plan nodes of surface 2
    };
    const char* align = "    LAYER 'high' ALIGN_MESH\n";
    const Case cases[] = {
        {"without", "", "", "", false, false},
        {"region 1 aligned", "", align, "", true, false},
        {"region 2 aligned", "", "", align, false, true},
        {"SELECT ALIGN_MESH", "  ALIGN_MESH\n", "", "", true, true},
    };
    using plan = std::set<std::pair<long long, long long>>;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string script =
            std::string("TITLE 'copy'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 12\n  regrid = off\n") + c.select +
            "VARIABLES u\nEQUATIONS\n  u: div(grad(u)) = 0\nEXTRUSION\n  SURFACE z = 0\n  LAYER 'low'\n"
            "  SURFACE z = 0.5\n  LAYER 'high'\n  SURFACE z = 1 + 3*x\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n"
            "  SURFACE 3 VALUE(u) = 1 + 3*x\n  REGION 1\n" +
            c.outer +
            "    START(0,0) VALUE(u) = z LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n  REGION 2\n    MESH_SPACING = 0.1\n" +
            c.inner +
            "    START(0.3,0.3) LINE TO (0.7,0.3) TO (0.7,0.7) TO (0.3,0.7) TO CLOSE\nPLOTS\n"
            "  TRANSFER(u) FILE 'copy.dat'\n  SUMMARY('s')\n    REPORT(INTEGRAL(1, 'low')) AS 'low'\n"
            "    REPORT(INTEGRAL(1, 'high')) AS 'high'\n    REPORT(sqrt(integral((u - z)^2))) AS 'err'\nEND\n";
        e2e::sandbox box;
        box.write("copy.pde", script);
        const e2e::outcome o = box.run("copy.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto low = e2e::reported(o.log, "low"), high = e2e::reported(o.log, "high"),
                   err = e2e::reported(o.log, "err");
        ASSERT_TRUE(low && high && err) << o.log;
        EXPECT_NEAR(*low, 0.5, 1e-9);
        EXPECT_NEAR(*high, 2.0, 1e-9);
        EXPECT_LT(*err, 1e-7);  // the linear solver's tolerance
        const auto nodes = e2e::transfer_nodes(box.read("copy.dat"));
        // The plan nodes on a surface, in the closed inner square or outside it.
        auto on = [&](const std::function<double(double)>& height, bool inside) {
            plan p;
            for (const auto& n : nodes) {
                const bool in = std::fabs(n[0] - 0.5) < 0.2 + 1e-9 && std::fabs(n[1] - 0.5) < 0.2 + 1e-9;
                if (in == inside && std::fabs(n[2] - height(n[0])) < 1e-9)
                    p.insert({std::llround(n[0] * 1e8), std::llround(n[1] * 1e8)});
            }
            return p;
        };
        const auto flat = [](double h) { return [h](double) { return h; }; };
        const auto top = [](double x) { return 1 + 3 * x; };
        for (const bool inside : {false, true}) {
            SCOPED_TRACE(inside ? "region 2" : "region 1");
            const plan bottom = on(flat(0), inside), middle = on(flat(0.5), inside), upper = on(top, inside);
            // The flat surfaces mesh alike; the inner square's boundary alone has 16 nodes.
            EXPECT_EQ(middle, bottom);
            ASSERT_GT(middle.size(), 16u);
            const bool copied = inside ? c.inner_copied : c.outer_copied;
            EXPECT_EQ(upper == middle, copied) << upper.size() << " nodes on top, " << middle.size() << " below";
            if (!copied) {
                EXPECT_GT(upper.size(), middle.size() + middle.size() / 4);
            }
        }
    }
}
