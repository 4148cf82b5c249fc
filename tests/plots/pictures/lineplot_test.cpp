// Line plots and elevations: the legend lists one "k: label" line per
// function below the captions, the curves carry their tags (none with
// NOTAGS), section points are numbered under the frame and in the key
// picture, a material change shows "^", a closed boundary loop labels its
// last section 1; integrals along the path (and 2 pi r ones of an
// axisymmetric surface); a constant line plot gets its small margins and
// further curves are tagged 2a, 2b.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../plotfixture.h"
#include "../squaredomain.h"
#include "drawing/palette.h"
#include "drawrecords.h"
#include "plots/meshes/elevpath.h"
#include "plots/pictures/lineplot.h"

namespace {

using plotfixture::setup;

int count_of(const std::vector<std::string>& v, const std::string& s) { return int(std::count(v.begin(), v.end(), s)); }

// Curves k * x(node) along the line mesh.
void curves_of(const plotmesh& m, dvector2& curves, int n) {
    curves.Resize(n);
    for (int k = 1; k <= n; ++k) {
        curves[k].resize(m.NODES);
        for (int u = 1; u <= m.NODES; ++u) curves[k][u] = k * m.SPACEPOS[u].x;
    }
}

plotrange no_range() {
    plotrange r;
    r.lower = 1e300, r.upper = -1e300;
    r.data_min = 0, r.data_max = 3;
    return r;
}

}  // namespace

TEST(Elevation, LegendTagsSectionsAndBreaks) {
    for (std::uint8_t notags : {0, 1}) {
        SCOPED_TRACE(int(notags));
        setup s(4, [](double x, double) { return x < 0.5 ? 1 : 2; });
        plotbase& pb = s.geom;
        pb.refmesh = &s.mesh;
        plotbase1::set_path(pb, {0, 0.3, 0}, {1, 0.3, 0}, 2);
        plotbase1::skewer_cells(pb);
        s.rec.notags = notags;
        s.rec.captions.push_text("f");
        s.rec.captions.push_text("FROM (0, 0.3)");
        for (const char* l : {"f", "g", "h"}) s.rec.function_labels.push_text(l);
        dvector2 curves;
        curves_of(*pb.pmesh, curves, 3);
        plotrange range = no_range();
        plot::elevation(s.rec, pb, s.pc, &s.mesh, range, curves);
        const auto grid = drawrecords::texts(drawrecords::read(s.rec.canvas, 1));
        const auto key = drawrecords::texts(drawrecords::read(s.rec.canvas, 2));
        // Legend: the captions, then one line per function.
        auto at = [&](const std::string& t) { return std::find(key.begin(), key.end(), t) - key.begin(); };
        for (const char* t : {"f", "FROM (0, 0.3)", "1: f", "2: g", "3: h"})
            EXPECT_LT(at(t), std::ptrdiff_t(key.size())) << t;
        EXPECT_LT(at("FROM (0, 0.3)"), at("1: f"));
        EXPECT_LT(at("1: f"), at("2: g"));
        EXPECT_LT(at("2: g"), at("3: h"));
        // Key picture: the two section points of a straight path, the path drawn between them.
        EXPECT_EQ(count_of(key, "1"), 1);
        EXPECT_EQ(count_of(key, "2"), 1);
        EXPECT_EQ(pb.closed, 0);
        // Under the frame: breaks at the ends and the material change, section numbers 1 and 2.
        EXPECT_EQ(count_of(grid, "^"), 3);
        EXPECT_EQ(pb.breaknodes.count(), 3);
        // Curve tags 1..3 (the section labels add one "1" and one "2").
        EXPECT_EQ(count_of(grid, "3"), notags ? 0 : 1);
        EXPECT_EQ(count_of(grid, "1"), notags ? 1 : 2);
        // The abscissa of every node is its distance (axis tag 1: x itself here).
        for (int u = 1; u <= pb.pmesh->NODES; ++u) EXPECT_NEAR(pb.nodex[u], pb.pmesh->SPACEPOS[u].x, 1e-12);
    }
}

TEST(Elevation, AClosedBoundaryLoopLabelsItsLastSectionOne) {
    setup s(4);
    square_domain sq(s.mesh);
    s.mesh.compute_bounds();
    plotbase& pb = s.geom;
    pb.onloop = 1;
    pb.refmesh = &s.mesh;
    plotbase1::trace_loop(pb);
    s.rec.function_labels.push_text("u");
    dvector2 curves;
    curves_of(*pb.pmesh, curves, 1);
    plotrange range = no_range();
    plot::elevation(s.rec, pb, s.pc, &s.mesh, range, curves);
    EXPECT_EQ(pb.closed, 1);
    const auto grid = drawrecords::texts(drawrecords::read(s.rec.canvas, 1));
    const auto key = drawrecords::texts(drawrecords::read(s.rec.canvas, 2));
    // Sections 1, 2, 3, 4 and back to 1, under the frame and in the key; no 5.
    for (const auto* v : {&grid, &key}) {
        EXPECT_EQ(count_of(*v, "5"), 0);
        EXPECT_GE(count_of(*v, "1"), 2);
        for (const char* t : {"2", "3", "4"}) EXPECT_GE(count_of(*v, t), 1) << t;
    }
    // The boundary is the path: no path lines in the key picture (its lines are the outline's, in black).
    const int blue = palettes[0].blue;
    for (const auto& r : drawrecords::read(s.rec.canvas, 2))
        if (r.op == dl::line) {
            EXPECT_NE(r.color, blue);
        }
}

TEST(Elevation, IntegralsAlongThePath) {
    setup s(4);
    plotbase& pb = s.geom;
    pb.refmesh = &s.mesh;
    plotbase1::set_path(pb, {0, 0.3, 0}, {1, 0.3, 0}, 2);
    plotbase1::skewer_cells(pb);
    dvector2 curves;
    curves_of(*pb.pmesh, curves, 2);  // x and 2x
    dvector result;
    plot::integrate_1dplot(s.rec, pb, 0, result, curves);
    ASSERT_EQ(result.count(), 2);
    EXPECT_NEAR(result[1], 0.5, 1e-12);
    EXPECT_NEAR(result[2], 1.0, 1e-12);
    // XCYLINDER (radius y = 0.3) surface integral: 2 pi 0.3 times the line integral.
    s.rec.integrate_surface = 1;
    plot::integrate_1dplot(s.rec, pb, 5, result, curves);
    EXPECT_NEAR(result[1], 2 * M_PI * 0.3 * 0.5, 1e-12);
    // YCYLINDER (radius x): the integral of 1 * 2 pi x over 0..1 is pi.
    curves[1].fill(1);
    plot::integrate_1dplot(s.rec, pb, 6, result, curves);
    EXPECT_NEAR(result[1], M_PI, 1e-12);
    // Without the surface flag the radius does not enter.
    s.rec.integrate_surface = 0;
    plot::integrate_1dplot(s.rec, pb, 6, result, curves);
    EXPECT_NEAR(result[1], 1, 1e-12);
}

TEST(LinePlot, ConstantDataMarginsAndFurtherCurveTags) {
    setup s(2);
    dvector x(3);
    x[1] = 0, x[2] = 1, x[3] = 2;
    dvector2 curves(2);
    for (int k = 1; k <= 2; ++k) {
        curves[k].resize(3);
        curves[k].fill(5);
    }
    const double box[4] = {0, 5, 2, 5};
    s.rec.canvas.setlist(1);
    plot::line_plot(s.rec, box, x, curves, "t", 0, 1, 4);
    EXPECT_NEAR(s.rec.canvas.user_frame[1], 5 - 0.0005, 1e-12);
    EXPECT_NEAR(s.rec.canvas.user_frame[3], 5 + 0.0005, 1e-12);
    EXPECT_NEAR(s.rec.canvas.user_frame[0], -0.1, 1e-12);
    plot::add_line_plot(s.rec, x, curves, '2', 1, 2, 2, 4);
    const auto texts = drawrecords::texts(drawrecords::read(s.rec.canvas, 1));
    for (const char* t : {"a", "b", "2a", "2b"}) EXPECT_EQ(count_of(texts, t), 1) << t;
}
