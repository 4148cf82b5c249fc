// Sidewall surface functions: for a line, circular arcs travelled both
// ways, a tilted ellipse and a spline segment, the function vanishes on the
// plan curve, is positive to the right of travel, and its gradient points
// along the right-hand normal of the curve, the way the function grows.
// The curve points and normals come from the edge's own parametrisation,
// not from the trees under test.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "domain/layered/layerdomain.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/symbolic/modifier.h"

namespace {

struct Sidewall : ::testing::Test {
    evalcontext ctx;
    element cell;
    localize point;
    modifier m;
    void SetUp() override {
        treeval::bind_context(ctx, nullptr, nullptr);
        ctx.cell = &cell;
        ctx.point = &point;
        m.setup(nullptr, 0, 0);
    }
    double value(const facerec& F, dpoint p) { return treeval::eval_at3(ctx, F.function, p.x, p.y, 0); }
    dpoint gradient(const facerec& F, dpoint p) {
        double g[3] = {0, 0, 0};
        treeval::vector_at(ctx, g, F.gradient, p.x, p.y, 0);
        EXPECT_EQ(g[2], 0);
        return {g[0], g[1]};
    }
    // Checks the face of edge e at the curve points P(t) with tangents T(t), t in [0, 1].
    void check(const edgerec& e, const std::function<dpoint(double)>& P, const std::function<dpoint(double)>& T,
               double scale, double on_curve = 1e-9) {
        facerec F;
        domainspec::face_function(F, e, m);
        ASSERT_NE(F.function, nullptr);
        ASSERT_NE(F.gradient, nullptr);
        for (int i = 0; i <= 8; ++i) {
            const double t = 0.05 + 0.9 * i / 8;
            SCOPED_TRACE(t);
            const dpoint p = P(t), tan = T(t);
            const double tl = std::hypot(tan.x, tan.y);
            const dpoint right{tan.y / tl, -tan.x / tl};
            EXPECT_NEAR(value(F, p), 0, on_curve * scale);
            const double h = 1e-3 * scale;
            EXPECT_GT(value(F, dpoint{p.x + h * right.x, p.y + h * right.y}), 0);
            EXPECT_LT(value(F, dpoint{p.x - h * right.x, p.y - h * right.y}), 0);
            const dpoint g = gradient(F, p);
            const double gl = std::hypot(g.x, g.y);
            ASSERT_GT(gl, 0);
            EXPECT_NEAR((g.x * right.x + g.y * right.y) / gl, 1, 1e-9);
        }
    }
};

TEST_F(Sidewall, LineFunctionIsTheSignedDistanceToTheRight) {
    jointvec joints;
    const int a = joints.new_joint(0.5, -1), b = joints.new_joint(2, 3);
    ::edges v;
    edgerec& e = v[v.new_edge(a, b)];
    ::edges::make_line_params(e, joints);
    check(e, [&](double t) { return dpoint{0.5 + 1.5 * t, -1 + 4 * t}; }, [](double) { return dpoint{1.5, 4}; }, 1);
    facerec F;
    domainspec::face_function(F, e, m);
    // One unit to the right of travel the value is 1.
    const double l = std::hypot(1.5, 4.0);
    EXPECT_NEAR(value(F, dpoint{1 + 4 / l, 1 / 3.0 - 1.5 / l}) - value(F, dpoint{1, 1 / 3.0}), 1, 1e-12);
}

TEST_F(Sidewall, ArcsAndATiltedEllipseVanishOnTheirCurve) {
    struct Case {
        const char* name;
        double a, b, tilt_degrees, ang, dang;
    };
    const Case cases[] = {
        {"circle counter-clockwise", 2, 2, 0, 0.2, 2.5},
        {"circle clockwise", 2, 2, 0, 2.7, -2.5},
        {"ellipse", 3, 1, 0, -0.5, 2},
        {"tilted ellipse", 3, 1, 30, -0.5, 2},
        {"tilted ellipse clockwise", 2.5, 0.75, -65, 1.5, -2.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edgerec e;
        e.shape = c.a == c.b ? shape_arc : shape_erc;
        arcblock& A = e.arc;
        A.cx = 0.7;
        A.cy = -1.3;
        A.a = c.a;
        A.b = c.b;
        A.tilt = c.tilt_degrees * std::numbers::pi / 180;
        A.tilted = c.tilt_degrees != 0;
        A.tcos = std::cos(A.tilt);
        A.tsin = std::sin(A.tilt);
        A.ang = c.ang;
        A.dang = c.dang;
        auto P = [&](double t) { return ::edges::arc_point(A, A.ang + t * A.dang); };
        auto T = [&](double t) {
            const double s = A.ang + t * A.dang;
            const double du = -A.a * std::sin(s) * A.dang, dv = A.b * std::cos(s) * A.dang;
            return dpoint{du * A.tcos - dv * A.tsin, du * A.tsin + dv * A.tcos};
        };
        check(e, P, T, c.a);
    }
}

TEST_F(Sidewall, CircleOfRadiusTwoIsHalfTheSquaredRadiusLessTwo) {
    edgerec e;
    e.shape = shape_arc;
    e.arc.a = e.arc.b = 2;
    e.arc.tcos = 1;
    e.arc.dang = 1;
    facerec F;
    domainspec::face_function(F, e, m);
    EXPECT_NEAR(value(F, dpoint{1, 1}), 0.5 * 2 - 2, 1e-12);
    EXPECT_NEAR(value(F, dpoint{3, 0}), 0.5 * 9 - 2, 1e-12);
    e.arc.dang = -1;
    domainspec::face_function(F, e, m);
    EXPECT_NEAR(value(F, dpoint{3, 0}), -(0.5 * 9 - 2), 1e-12);
}

TEST_F(Sidewall, SplineValueAndGradientAgreeInSign) {
    edgerec e;
    e.shape = shape_cubic;
    // A segment from (0, 0) to (2, 0.5) that bows to the left of travel.
    e.spl.set(dpoint{0, 0}, dpoint{2, 0.5}, dpoint{0, 1.5}, dpoint{0, 1.5}, 2.06);
    facerec F;
    domainspec::face_function(F, e, m);
    EXPECT_EQ(F.function->op, ops::cubicf);
    EXPECT_EQ(F.gradient->op, ops::cubicg);
    const double h = e.spl.h;
    // The segment's nearest-point search is good to about 1e-4 of its length.
    check(e, [&](double t) { return e.spl.point_at(t * h); }, [&](double t) { return e.spl.tangent_at(t * h); }, 1,
          2e-4);
}

TEST_F(Sidewall, OtherShapesAreRefused) {
    for (int shape : {int(shape_vline), int(shape_eqn)}) {
        edgerec e;
        e.shape = shape;
        facerec F;
        EXPECT_THROW(domainspec::face_function(F, e, m), rt_exception);
        EXPECT_EQ(F.function, nullptr);
    }
}

}  // namespace
