// The cut-plane frame: upright axes for the usual planes, the maps between
// space and plane coordinates, the projected window, and the plane without
// a normal.
#include <gtest/gtest.h>

#include <cmath>

#include "base/runtime/rtexception.h"
#include "plots/meshes/cutframe.h"

namespace {

double dot(const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }

}  // namespace

// Each plane is set up in a fresh plotbase, its frame is checked, and then four points are taken
// to plane coordinates and back.
TEST(CutFrame, AxesOfTheUsualPlanesAndTheRoundTrip) {
    struct Case {
        const char* what;
        double a, b, c, d;
        int tag;
        // Expected in-plane axes; a zero u marks a case that states none, so only its tag and the
        // general frame properties are checked.
        double u[3], v[3];
    };
    const Case cases[] = {
        {"x = 2: plot (y, z)", 1, 0, 0, -2, 1, {0, 1, 0}, {0, 0, 1}},
        {"y = 1: plot (x, z)", 0, 1, 0, -1, 2, {1, 0, 0}, {0, 0, 1}},
        {"z = 0.5: plot (x, y)", 0, 0, 1, -0.5, 3, {1, 0, 0}, {0, 1, 0}},
        {"2z = 0: plot (x, y)", 0, 0, 2, 0, 3, {1, 0, 0}, {0, 1, 0}},
        {"|a| = |b| = |c| takes tag 1", 1, 1, 1, -1, 1, {0, 0, 0}, {0, 0, 0}},
        {"a slanted plane", 0.3, -2, 0.7, 1.5, 2, {0, 0, 0}, {0, 0, 0}},
    };
    const dpoint3 points[] = {{0, 0, 0}, {1, 2, 3}, {-4, 0.5, 7}, {10, -10, 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plotbase pb;
        plotbase3::set_cutplane(pb, c.a, c.b, c.c, c.d);
        // The tag names the axis with the largest coefficient by size: 0.3, -2, 0.7 gives 2, and a
        // three-way tie gives 1.
        EXPECT_EQ(pb.normaltag, c.tag);
        // Both axes sit in one array that is used from index 1: u in 1 to 3, v in 4 to 6.
        const double* u = pb.pmatrix + 1;
        const double* v = pb.pmatrix + 4;
        if (dot(c.u, c.u) > 0)
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(u[k], c.u[k], 1e-15);
                EXPECT_NEAR(v[k], c.v[k], 1e-15);
            }
        // An orthonormal frame in the plane.
        double n[3] = {pb.pcoef[1], pb.pcoef[2], pb.pcoef[3]};
        EXPECT_NEAR(dot(u, u), 1, 1e-14);
        EXPECT_NEAR(dot(v, v), 1, 1e-14);
        // Unit length must hold for unscaled input too, such as the 2z = 0 case with coefficients
        // 0, 0, 2.
        EXPECT_NEAR(dot(n, n), 1, 1e-14);
        EXPECT_NEAR(dot(u, v), 0, 1e-14);
        EXPECT_NEAR(dot(u, n), 0, 1e-14);
        EXPECT_NEAR(dot(v, n), 0, 1e-14);
        // unproject(project(p)) is the foot of p on the plane.
        for (const dpoint3& p : points) {
            dpoint q;
            dpoint3 r;
            // For the plane x = 2, the point (1, 2, 3) must come back as (2, 2, 3), leaving w =
            // (-1, 0, 0) with no part along u or v.
            plotbase3::project(pb, q, p);
            plotbase3::unproject(pb, r, q);
            double on = pb.pcoef[1] * r.x + pb.pcoef[2] * r.y + pb.pcoef[3] * r.z + pb.pcoef[4];
            EXPECT_NEAR(on, 0, 1e-12);
            // p - r is along the normal.
            double w[3] = {p.x - r.x, p.y - r.y, p.z - r.z};
            EXPECT_NEAR(dot(w, u), 0, 1e-12);
            EXPECT_NEAR(dot(w, v), 0, 1e-12);
            dpoint q2;
            plotbase3::project(pb, q2, r);
            EXPECT_NEAR(q2.x, q.x, 1e-12);
            EXPECT_NEAR(q2.y, q.y, 1e-12);
        }
    }
}

// Here u is x and v is z, so u cross v is (0, -1, 0); the stored coefficients match that
// direction, and both signs flip together, so they still describe y = 1.
TEST(CutFrame, PlaneYOneNegatesItsCoefficientsButNotItsNormal) {
    plotbase pb;
    plotbase3::set_cutplane(pb, 0, 1, 0, -1);
    EXPECT_EQ(pb.pcoef[1], 0);
    EXPECT_EQ(pb.pcoef[2], -1);
    EXPECT_EQ(pb.pcoef[3], 0);
    EXPECT_EQ(pb.pcoef[4], 1);
    EXPECT_EQ(pb.cutplane.N.y, 1);
    EXPECT_EQ(pb.cutplane.D0, 1);
}

// The plane x = 0.5 plots (y, z), so the box's y range -1 to 3 lands in slots 0 and 3, and its z
// range 2 to 5 in slots 1 and 4.
TEST(CutFrame, ProjectedBoxOfAPlaneXConst) {
    plotbase pb;
    plotbase3::set_cutplane(pb, 1, 0, 0, -0.5);
    dbox3 b;
    b.min = {0, -1, 2};
    b.max = {1, 3, 5};
    plotbase3::project_box(pb, b);
    EXPECT_DOUBLE_EQ(pb.zoombox[0], -1);
    EXPECT_DOUBLE_EQ(pb.zoombox[1], 2);
    EXPECT_DOUBLE_EQ(pb.zoombox[3], 3);
    EXPECT_DOUBLE_EQ(pb.zoombox[4], 5);
}

TEST(CutFrame, APlaneWithoutANormalIsAScriptError) {
    plotbase pb;
    pb.formpos.line = 12;
    pb.formpos.column = 5;
    try {
        // With a, b and c all zero, the constant 1 alone gives no direction to build a frame from.
        plotbase3::set_cutplane(pb, 0, 0, 0, 1);
        FAIL() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, 100);
        EXPECT_NE(std::string(e.what()).find("all zero"), std::string::npos) << e.what();
    }
    EXPECT_EQ(pb.normaltag, 0);  // nothing was divided by zero
}
