// Fillets and bevels at known corners, spline fits, materials, the
// placeholder surfaces and the projection of points onto a surface.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treedif.h"
#include "expr/trees/trees.h"

namespace {

// A right-angle corner at the origin: A from (3, 0) to j1, the corner edge
// E from j1 to j2 (both at the origin), B from j2 to (0, 3).
struct FilletCorner : ::testing::Test {
    domain d;
    int ja = 0, j1 = 0, j2 = 0, jb = 0, A = 0, E = 0, B = 0;
    // Lays out the corner once per test. j1 and j2 come from new_joint, so they stay two joints
    // although both lie at the origin, and filletize can move them apart. A and B are real lines
    // of length reach.
    void make(std::uint32_t flag, double size, double reach = 3) {
        ja = d.joints.new_joint(reach, 0);
        j1 = d.joints.new_joint(0, 0);
        j2 = d.joints.new_joint(0, 0);
        jb = d.joints.new_joint(0, reach);
        A = d.edges.make_line_edge(d.joints, ja, j1, d.bounds);
        // E starts without a shape or length of its own. The flag says whether it becomes a fillet
        // or a bevel, and arc.a carries the requested radius or bevel length until filletize
        // replaces it with the finished geometry.
        E = d.edges.new_edge(j1, j2);
        B = d.edges.make_line_edge(d.joints, j2, jb, d.bounds);
        d.edges[E].flags |= flag;
        d.edges[E].arc.a = size;
        d.edges[E].carry = {nullptr, 4, 12};
    }
    // Returns the code of the rt_exception that filletize throws, with its text in message, or 0
    // with message untouched when nothing is thrown. Other exception types pass through and fail
    // the test.
    int code_of_filletize(std::string& message) {
        try {
            d.filletize();
        } catch (const rt_exception& e) {
            message = e.message.c_str();
            return e.code;
        }
        return 0;
    }
};

// At a right angle the tangent points lie r / tan(45 degrees) = r from the corner. Radius 1
// therefore moves j1 to (1, 0) and j2 to (0, 1), cuts A and B from 3 to 2, and leaves a quarter
// circle of length pi / 2.
TEST_F(FilletCorner, FilletOfRadiusOneAtARightAngle) {
    make(edge_fillet, 1);
    d.filletize();
    EXPECT_NEAR(d.joints[j1].x, 1, 1e-12);
    EXPECT_NEAR(d.joints[j1].y, 0, 1e-12);
    EXPECT_NEAR(d.joints[j2].x, 0, 1e-12);
    EXPECT_NEAR(d.joints[j2].y, 1, 1e-12);
    const edgerec& e = d.edges[E];
    EXPECT_EQ(e.shape, shape_arc);
    EXPECT_NEAR(e.arc.a, 1, 1e-12);
    // The centre is (1, 1), so its distance from the old corner is the square root of 2.
    EXPECT_NEAR(std::hypot(e.arc.cx, e.arc.cy), std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(e.length, std::numbers::pi / 2, 1e-12);
    EXPECT_NEAR(d.edges[A].length, 2, 1e-12);
    EXPECT_NEAR(d.edges[B].length, 2, 1e-12);
    // The corner is done: a second pass changes nothing.
    d.filletize();
    EXPECT_NEAR(d.joints[j1].x, 1, 1e-12);
}

// The size of a bevel is the length of the cut itself, not of the pieces taken off the legs. Each
// leg loses 1 / sqrt(2) = 0.7071, and the line between (0.7071, 0) and (0, 0.7071) has length 1.
TEST_F(FilletCorner, BevelOfLengthOne) {
    make(edge_bevel, 1);
    d.filletize();
    double s = 1 / std::sqrt(2.0);
    EXPECT_NEAR(d.joints[j1].x, s, 1e-12);
    EXPECT_NEAR(d.joints[j2].y, s, 1e-12);
    EXPECT_EQ(d.edges[E].shape, shape_line);
    EXPECT_NEAR(d.edges[E].length, 1, 1e-12);
}

// Radius 5 would take 5 off each leg, but the legs are only 3 long. The error has to come before
// either leg is shortened, hence the exact comparison of A's length.
TEST_F(FilletCorner, FilletTooLargeIsAScriptError) {
    make(edge_fillet, 5);
    std::string m;
    EXPECT_EQ(code_of_filletize(m), 100);
    EXPECT_NE(m.find("Fillet too large"), std::string::npos);
    EXPECT_EQ(d.edges[A].length, 3);  // nothing changed
}

// Radius 1 fits these legs, so what stops the fillet is the third edge at j1, next to A and E.
TEST_F(FilletCorner, FilletJointWithThreeEdges) {
    make(edge_fillet, 1);
    int extra = d.joints.new_joint(-1, -1);
    d.edges.make_line_edge(d.joints, j1, extra, d.bounds);
    std::string m;
    EXPECT_EQ(code_of_filletize(m), 100);
    EXPECT_NE(m.find("fillet joint needs two boundaries"), std::string::npos);
}

TEST(SplinePaths, CollinearAndCircular) {
    domain d;
    lvector jl, el;
    for (int k = 0; k < 4; ++k) jl.append(d.joints.new_joint(k, 0));
    // The lists count from 1 and edge k runs from joint k to joint k + 1, so the joint list is one
    // longer than the edge list. make_spline_edges gets both in path order.
    for (int k = 1; k < 4; ++k) el.append(d.edges.make_line_edge(d.joints, jl[k], jl[k + 1], d.bounds));
    d.make_spline_edges(jl, el);
    for (int k = 1; k < 4; ++k) {
        EXPECT_EQ(d.edges[el[k]].shape, shape_cubic);
        EXPECT_NEAR(d.edges[el[k]].length, 1, 1e-9);
    }
    // An inner joint of the path is marked as a spline joint, while the end joint stays plain.
    EXPECT_EQ(d.joints[jl[2]].kind, joint_spline);
    EXPECT_EQ(d.joints[jl[1]].kind, joint_plain);

    domain c;
    lvector cj, ce;
    const int n = 9;
    for (int k = 0; k < n; ++k) {
        // Nine joints over a quarter of the unit circle, 11.25 degrees apart.
        double t = std::numbers::pi / 2 * k / (n - 1);
        cj.append(c.joints.new_joint(std::cos(t), std::sin(t)));
    }
    for (int k = 1; k < n; ++k) ce.append(c.edges.make_line_edge(c.joints, cj[k], cj[k + 1], c.bounds));
    c.make_spline_edges(cj, ce);
    double total = 0;
    for (int k = 1; k < n; ++k) {
        const edgerec& e = c.edges[ce[k]];
        total += e.length;
        // The parameter of a segment runs from 0 to h, so h gives its end joint and h / 2 its
        // middle. The curve passes through the joints, so the middle is where it can stray from
        // the circle.
        dpoint end = e.spl.point_at(e.spl.h);
        EXPECT_DOUBLE_EQ(end.x, c.joints[cj[k + 1]].x);
        dpoint mid = e.spl.point_at(e.spl.h / 2);
        EXPECT_NEAR(std::hypot(mid.x, mid.y), 1, 2e-3);
    }
    EXPECT_NEAR(total, std::numbers::pi / 2, 2e-3);
    // The ends are natural: no curvature there, so the spline leaves (1, 0)
    // leaning towards the centre, about 3 degrees off the circle's tangent
    // (the language guide tells users to draw such curves as arcs).
    const spline& first = c.edges[ce[1]].spl;
    const spline& last = c.edges[ce[n - 1]].spl;
    EXPECT_EQ(first.m0.x, 0);
    EXPECT_EQ(first.m0.y, 0);
    EXPECT_EQ(last.m1.x, 0);
    EXPECT_EQ(last.m1.y, 0);
    const dpoint t0 = first.tangent_at(0);
    // The circle's tangent at (1, 0) is (0, 1), and the lean is positive when the spline turns
    // towards negative x. A tangent of (-0.05, 1) would give about 2.9 degrees.
    const double lean = std::atan2(-t0.x, t0.y) * 180 / std::numbers::pi;
    EXPECT_GT(lean, 2.5);
    EXPECT_LT(lean, 4);
}

TEST(DomainMaterials, EqualRegionsShareAMaterial) {
    domain d;
    d.regions.new_region(includereg, 0, 1);
    d.regions.new_region(excludereg, 0, 1);
    d.regions.new_region(includereg, 0, 1);
    d.regions.new_region(includereg, 0, 1);
    formulas forms;
    bvector2 act;
    act.Resize(1);
    // The first index is the variable and the second the region. Regions count from 1, so size 5
    // makes room for index 4, which stays 0.
    act[1].resize(5);
    act[1][1] = act[1][3] = 1;  // variable 1 is inactive in region 4
    d.sort_materials(forms, act);
    EXPECT_EQ(d.regions[1].material, 1);
    EXPECT_EQ(d.regions[3].material, 1);
    EXPECT_EQ(d.regions[4].material, 2);
    // The excluded region gets material 0 and is not counted in nmaterials.
    EXPECT_EQ(d.regions[2].material, 0);
    EXPECT_EQ(d.nmaterials, 2);
    EXPECT_EQ(d.materials[3], 1);
}

struct SurfaceProjection : ::testing::Test {
    evalcontext ctx;
    element cell;
    localize point;
    // The context keeps plain pointers to cell and point. Both are members of the fixture, so they
    // live as long as the test that evaluates through ctx.
    void SetUp() override {
        treeval::bind_context(ctx, nullptr, nullptr);
        ctx.cell = &cell;
        ctx.point = &point;
    }
};

TEST_F(SurfaceProjection, PlaceholderGradientIsVertical) {
    domain d;
    d.regions.new_region(includereg, 0, 1);
    d.regions.new_region(includereg, 0, 1);
    d.phoney_sheets();
    // Stops the test here if the count is wrong, since the loop below indexes both gradients.
    ASSERT_EQ(d.sheetgrads.count, 2);
    for (int r = 1; r <= 2; ++r) {
        double g[3];
        treeval::vector_at(ctx, g, d.sheetgrads[r], 0.3, 0.4, 0.5);
        EXPECT_EQ(g[0], 0);
        EXPECT_EQ(g[1], 0);
        EXPECT_EQ(g[2], 1);
        // At (1, 2, 3) the three coordinates differ, so the value 3 shows that the sheet is z
        // itself, in agreement with the gradient (0, 0, 1).
        EXPECT_EQ(treeval::eval_at3(ctx, d.sheets[r], 1, 2, 3), 3);
    }
}

TEST_F(SurfaceProjection, PushOntoAPlaneAndBoundedSearches) {
    domain d;
    modifier m;
    m.setup(nullptr, 0, 0);
    tree* z = trees::make_node(ops::zcoord);
    trees::coord_node(z, 3);
    // F = z - 0.5 vanishes on the plane z = 0.5, and its gradient G is (0, 0, 1) everywhere.
    tree* F = trees::new_binary(ops::subop, z, trees::make_constant(0.5));
    tree* G = treedif::gradient3(m, F);
    dpoint3 p{0.3, 0.2, 2.0};
    d.push_to_surface(p, F, G, 1.0, ctx);
    EXPECT_NEAR(p.z, 0.5, 1e-3);
    // The gradient has no x part, so x must come through exactly, while z is found only to the
    // tolerance of the search.
    EXPECT_EQ(p.x, 0.3);
    dpoint3 on{1, 1, 0.5};
    d.push_to_surface(on, F, G, 1.0, ctx);
    // F is already 0 at this point, so it must not move at all.
    EXPECT_EQ(on.z, 0.5);

    // A surface that never changes sign along the gradient: the point stays.
    tree* z2 = trees::make_node(ops::zcoord);
    trees::coord_node(z2, 3);
    // H = z * z + 1 is never below 1, so there is no root to find. The second factor is a copy, so
    // that no node hangs under the product twice when the tree is destroyed.
    tree* H = trees::new_binary(ops::addop, trees::new_binary(ops::mulop, z2, trees::copy_tree(z2)),
                                trees::make_constant(1));
    tree* HG = treedif::gradient3(m, H);
    dpoint3 q{0, 0, 0.25};
    d.push_to_surface(q, H, HG, 1.0, ctx);
    EXPECT_EQ(q.z, 0.25);

    // A gradient that can never be evaluated: bounded retries, point kept.
    tree* bad = trees::make_node(ops::cubicf);
    dpoint3 r{0, 0, 2};
    // F itself evaluates well here, 1.5 at z = 2, so only the gradient can stop the search.
    d.push_to_surface(r, F, bad, 1.0, ctx);
    EXPECT_EQ(r.z, 2);
    // The gradients are trees of their own and are destroyed beside F and H. The coordinate and
    // constant nodes go with the trees that hold them and are not listed.
    for (tree* t : {F, G, H, HG, bad}) trees::destruct_tree(&t);
}

}  // namespace
