// Surface plots: a linear function is drawn as its plane (every face's
// corners are the projections of points of the plane), MESH faces seen
// from above are white and from below take the back-face colours, LEVELS
// fix the range, values under a logarithmic axis's floor are drawn at the
// floor, and a redraw after a rotation keeps values, levels and range.
#include <gtest/gtest.h>

#include <cmath>

#include "../plotfixture.h"
#include "drawing/palette.h"
#include "drawrecords.h"
#include "plots/pictures/surface.h"

using plotfixture::setup;

namespace {

// A surface plot of f(x, y) over the unit square.
struct surface_case {
    setup s{4};
    double (*f)(double, double);
    explicit surface_case(double (*fn)(double, double)) : f(fn) {
        EXPECT_TRUE(s.validate());
        const plotmesh& m = s.pm();
        s.rec.kind = 6;
        s.rec.data2d.Resize(1);
        dvector& v = s.rec.data2d[1];
        v.resize(m.NODES);
        s.rec.limits.lower = 1e300;
        s.rec.limits.upper = -1e300;
        s.rec.limits.data_min = 1e300;
        s.rec.limits.data_max = -1e300;
        for (int n = 1; n <= m.NODES; ++n) {
            v[n] = f(m.POS[n].x, m.POS[n].y);
            s.rec.limits.data_min = std::min(s.rec.limits.data_min, v[n]);
            s.rec.limits.data_max = std::max(s.rec.limits.data_max, v[n]);
        }
        for (int k = 0; k < 4; ++k) s.rec.box[k] = s.geom.fitbox[k];
        s.rec.captions.push_text("u");
    }
    // The polygon records of the picture.
    std::vector<drawrecords::record> fills() {
        std::vector<drawrecords::record> out;
        for (auto& r : drawrecords::read(s.rec.canvas, 1))
            if (r.op == dl::polyfill) out.push_back(r);
        return out;
    }
};

double plane(double x, double y) { return 1 + x + 2 * y; }

}  // namespace

TEST(SurfacePlot, ALinearFunctionIsDrawnAsItsPlane) {
    surface_case k(plane);
    k.s.rec.show_mesh = 1;
    plot::surface_plot(k.s.rec, k.s.geom, k.s.rec.levels, 10);
    const auto fills = k.fills();
    const plotmesh& m = k.s.pm();
    ASSERT_EQ(int(fills.size()), m.NCELLS);
    // Every corner is the projection of a point of the plane over a node.
    const drawing& d = k.s.rec.canvas;
    std::vector<dpoint> lifted;
    for (int n = 1; n <= m.NODES; ++n) {
        dpoint p;
        d.view.project(p, {m.POS[n].x, m.POS[n].y, plane(m.POS[n].x, m.POS[n].y)});
        const spoint q = d.map_point(p);
        lifted.push_back({q.x, q.y});
    }
    for (const auto& r : fills)
        for (const auto& c : r.points()) {
            double best = 1e300;
            for (const dpoint& q : lifted) best = std::min(best, std::hypot(q.x - c.first, q.y - c.second));
            EXPECT_LT(best, 1e-6);
        }
}

TEST(SurfacePlot, MeshFacesFromAboveAndBelow) {
    const palette& p = palettes[0];
    struct Case {
        const char* what;
        double polar;
        int fill;
    };
    // Nearly overhead and nearly straight below: the box's own scaling tilts
    // a plane steeply, so a low eye may well see its underside.
    const Case cases[] = {{"from above", 10, p.white}, {"from below", 170, p.gray90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        surface_case k(plane);
        k.s.rec.show_mesh = 1;
        k.s.rec.view.setangles(3, c.polar, 30);
        plot::surface_plot(k.s.rec, k.s.geom, k.s.rec.levels, 10);
        const auto fills = k.fills();
        ASSERT_EQ(int(fills.size()), k.s.pm().NCELLS);
        for (const auto& r : fills) EXPECT_EQ(r.color, c.fill);
    }
}

TEST(SurfacePlot, LevelsRangeLogFloorAndRedraw) {
    {
        SCOPED_TRACE("LEVELS fix the range to their first and last");
        surface_case k(plane);
        dvector levels(3);
        levels[1] = 0, levels[2] = 2, levels[3] = 5;
        plot::surface_plot(k.s.rec, k.s.geom, levels, 0);
        EXPECT_EQ(k.s.rec.limits.lower, 0);
        EXPECT_EQ(k.s.rec.limits.upper, 5);
        EXPECT_EQ(k.s.rec.fixed_range, 1);
        EXPECT_EQ(k.s.rec.levels_used.count(), 3);
        EXPECT_EQ(k.s.rec.captions.count(), 1);  // the viewpoint line was removed again
        // A rotation redraws with the kept levels and range.
        const plotrange before = k.s.rec.limits;
        k.s.rec.view.setangles(3, 45, 120);
        plot::surface_plot(k.s.rec, k.s.geom, k.s.rec.levels_used, 0);
        EXPECT_EQ(k.s.rec.limits.lower, before.lower);
        EXPECT_EQ(k.s.rec.limits.upper, before.upper);
        EXPECT_EQ(k.s.rec.levels_used.count(), 3);
        EXPECT_FALSE(k.fills().empty());
    }
    {
        SCOPED_TRACE("chosen levels bracket the data");
        surface_case k(plane);
        plot::surface_plot(k.s.rec, k.s.geom, k.s.rec.levels, 8);
        const dvector& L = k.s.rec.levels_used;
        ASSERT_GE(L.count(), 3);
        EXPECT_LE(L[1], 1 + 1e-9);
        EXPECT_GE(L[L.count()], 4 - 1e-9);
        EXPECT_EQ(k.s.rec.fixed_range, 0);
    }
    {
        SCOPED_TRACE("log value axis: values below the floor are drawn at it");
        surface_case k([](double x, double) { return x < 0.3 ? 1e-9 : 10 * x; });
        k.s.rec.log_axes = 4;
        k.s.rec.log_decades = 2;
        plot::surface_plot(k.s.rec, k.s.geom, k.s.rec.levels, 5);
        const drawing& d = k.s.rec.canvas;
        ASSERT_EQ(d.log3[2], 1);
        const double floor = k.s.rec.limits.lower;
        EXPECT_NEAR(floor, 0.1, 1e-12);
        // The lowest projected corner lies at the floor, not at ln(1e-9).
        const plotmesh& m = k.s.pm();
        dpoint p;
        d.view.project(p, {m.POS[1].x, m.POS[1].y, std::log(floor)});
        const spoint q = d.map_point(p);
        bool found = false;
        for (const auto& r : k.fills())
            for (const auto& c : r.points()) found = found || std::hypot(q.x - c.first, q.y - c.second) < 1e-5;
        EXPECT_TRUE(found);
    }
}
