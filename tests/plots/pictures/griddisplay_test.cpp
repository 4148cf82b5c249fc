// Grid, mesh and domain displays: a wire mesh draws every side once (every
// side of a chosen region's cells), quadratic sides in two segments, a
// painted cell without a region is refused; the GRID plot of a refined plot
// mesh shows only the computational sides, frames a displaced grid to its
// extent, and with NOLINES and PAINT only the boundary and the material
// interface; node and cell numbers; domain edges: lines, arcs in chords of
// 0.03 diameters, splines in 10 chords, ghost edges in gray75.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "../plotfixture.h"
#include "domain/domain.h"
#include "drawing/palette.h"
#include "drawrecords.h"
#include "plots/pictures/griddisplay.h"
#include "plots/plotsetup.h"

using plotfixture::setup;

namespace {

// A drawing over the unit window: window fractions are world units.
struct canvas {
    plotstyle style;
    drawing d;
    canvas() {
        style.init(0);
        d.setstyle(&style);
        d.setlist(1);
        d.setwindowxy(0, 0, 1, 1, false);
    }
};

// Sum of the lengths of the line records.
double line_length(const std::vector<drawrecords::record>& rs) {
    double s = 0;
    for (const auto& r : rs)
        if (r.op == dl::line) s += std::hypot(double(r.f(2)) - r.f(0), double(r.f(3)) - r.f(1));
    return s;
}

int left_right(double x, double) { return x < 0.5 ? 1 : 2; }

}  // namespace

TEST(MeshDisplay, WireSidesOnceOrPerRegionCell) {
    compmesh m(nullptr, meshbasis::tri3, true, false);
    fixtures::grid(m, 3);
    for (int c = 1; c <= m.NCELLS; ++c) m.CELLREG[c] = c <= 6 ? 1 : 2;
    struct Case {
        const char* what;
        int region;
        int draws;
    };
    // The 3 x 3 grid: 12 horizontal, 12 vertical and 9 diagonal sides; region 1 is 6 cells.
    const Case cases[] = {{"all cells: each side once", 0, 33}, {"region 1: every side of its cells", 1, 18}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        canvas k;
        plot::draw_mesh(m, k.d, m.POS, 4, m.CELLREG, c.region, 0, 2);
        const auto rs = drawrecords::read(k.d, 1);
        EXPECT_EQ(drawrecords::count(rs, dl::draw), c.draws);
        EXPECT_EQ(drawrecords::count(rs, dl::move), c.draws);
    }
    {
        SCOPED_TRACE("painted: one filled outlined triangle per cell");
        canvas k;
        plot::draw_mesh(m, k.d, m.POS, 4, m.CELLREG, 0, 1, 2);
        const auto rs = drawrecords::read(k.d, 1);
        EXPECT_EQ(drawrecords::count(rs, dl::polyfill), m.NCELLS);
        double area = 0;
        for (const auto& r : rs)
            if (r.op == dl::polyfill) area += drawrecords::polygon_area(r.points());
        EXPECT_NEAR(area, 1, 1e-6);
    }
    {
        SCOPED_TRACE("a painted cell without a region");
        m.CELLREG[4] = 0;
        canvas k;
        fixtures::StreamCapture quiet;
        EXPECT_THROW(plot::draw_mesh(m, k.d, m.POS, 4, m.CELLREG, 0, 1, 2), rt_exception);
    }
}

TEST(MeshDisplay, QuadraticSidesInTwoSegmentsAndNumbers) {
    coremesh m(meshbasis::tri6);
    for (auto p : {dpoint3{0, 0, 0}, dpoint3{1, 0, 0}, dpoint3{0, 1, 0}, dpoint3{0.5, 0.5, 0}, dpoint3{0, 0.5, 0},
                   dpoint3{0.5, 0, 0}})
        m.new_node(p, 0);
    const int c = m.new_cell(1);
    const int nodes[6] = {1, 2, 3, 4, 5, 6};
    m.set_nodes6(c, nodes);
    canvas k;
    plot::draw_mesh(m, k.d, m.POS, 5, m.CELLREG, 0, 0, 1);
    auto rs = drawrecords::read(k.d, 1);
    EXPECT_EQ(drawrecords::count(rs, dl::move), 3);
    EXPECT_EQ(drawrecords::count(rs, dl::draw), 6);
    // The first side runs from vertex 1 through node 6 to vertex 2.
    std::vector<std::pair<float, float>> path;
    for (const auto& r : rs)
        if (r.op == dl::move || r.op == dl::draw) path.push_back({r.f(0), r.f(1)});
    ASSERT_GE(path.size(), 3u);
    EXPECT_EQ(path[0], std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(path[1], std::make_pair(0.5f, 0.0f));
    EXPECT_EQ(path[2], std::make_pair(1.0f, 0.0f));
    canvas n;
    plot::label_mesh_own(m, n.d, 30, 1, 2);
    const auto texts = drawrecords::texts(drawrecords::read(n.d, 1));
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_EQ(texts[0], "1");
    EXPECT_EQ(texts[5], "6");
    EXPECT_EQ(texts[6], "1");  // the cell
}

TEST(GridPlot, OnlyComputationalSidesAndTheDisplacedFrame) {
    // What a GRID picture drew: the world length of its lines, its filled cells and their colours.
    struct picture {
        double length;
        int fills, colours;
    };
    auto drawn = [](bool split, double scale, std::uint8_t nolines, std::uint8_t paint, int (*mat)(double, double),
                    double* keep) {
        setup s(2, mat, 8, split);
        EXPECT_TRUE(s.validate());
        const plotmesh& m = s.pm();
        dvector2 data;
        data.Resize(2);
        data[1].resize(m.NODES);
        data[2].resize(m.NODES);
        plotrange xr, yr;
        xr.data_min = yr.data_min = 1e300;
        xr.data_max = yr.data_max = -1e300;
        for (int n = 1; n <= m.NODES; ++n) {
            data[1][n] = scale * m.POS[n].x, data[2][n] = scale * m.POS[n].y;
            xr.data_min = std::min(xr.data_min, data[1][n]), xr.data_max = std::max(xr.data_max, data[1][n]);
            yr.data_min = std::min(yr.data_min, data[2][n]), yr.data_max = std::max(yr.data_max, data[2][n]);
        }
        s.rec.nolines = nolines;
        s.rec.paint = paint;
        const double box[4] = {0, 0, 1, 1};
        plot::grid_plot(s.rec, s.geom, box, data, xr, yr);
        for (int k = 0; k < 4; ++k) keep[k] = s.geom.keepbox[k];
        const auto rs = drawrecords::read(s.rec.canvas, 1);
        // World length of the lines inside the frame (the axes draw their ticks as lines too).
        drawing w;
        w.setstyle(&s.style);
        w.setlist(1);
        const double frame[4] = {keep[0], keep[1], keep[2], keep[3]};
        plotsetup::frame_and_axes(w, frame, 0, 1, "x", "y");
        double len = 0;
        int fills = 0;
        std::set<int> colours;
        for (const auto& r : rs) {
            fills += r.op == dl::polyfill;
            if (r.op == dl::polyfill) colours.insert(r.color);
            if (r.op != dl::line) continue;
            const double x1 = w.wx0 + r.f(0) * w.wdx, y1 = w.wy0 + r.f(1) * w.wdy;
            const double x2 = w.wx0 + r.f(2) * w.wdx, y2 = w.wy0 + r.f(3) * w.wdy;
            auto inside = [&](double x, double y) {
                return x >= frame[0] - 1e-6 && x <= frame[2] + 1e-6 && y >= frame[1] - 1e-6 && y <= frame[3] + 1e-6;
            };
            if (inside(x1, y1) && inside(x2, y2)) len += std::hypot(x2 - x1, y2 - y1);
        }
        return picture{len, fills, int(colours.size())};
    };
    double keep[4];
    // The 2 x 2 grid: boundary 4, interior sides 2 + 4 sqrt(1/2), each drawn from both cells.
    const double computational = 4 + 2 * (2 + 4 * std::sqrt(0.5));
    const auto coarse = drawn(false, 1, 0, 0, nullptr, keep);
    EXPECT_NEAR(coarse.length, computational, 1e-4);
    const auto refined = drawn(true, 1, 0, 0, nullptr, keep);
    EXPECT_NEAR(refined.length, computational, 1e-4);
    {
        SCOPED_TRACE("a displaced grid is framed to its extent");
        const auto twice = drawn(true, 2, 0, 0, nullptr, keep);
        EXPECT_EQ(keep[0], 0);
        EXPECT_EQ(keep[2], 2);
        EXPECT_EQ(keep[3], 2);
        EXPECT_NEAR(twice.length, 2 * computational, 2e-4);
    }
    {
        SCOPED_TRACE("NOLINES with PAINT: the boundary and the interface (from both sides)");
        const auto painted = drawn(true, 1, 1, 1, left_right, keep);
        EXPECT_NEAR(painted.length, 4 + 2 * 1, 1e-4);
        EXPECT_GT(painted.fills, 8);
        EXPECT_EQ(painted.colours, 2);  // one colour per material
    }
}

namespace {

// A quarter disk of radius 2: two lines and an arc, one region.
struct quarter_disk {
    domain d;
    int arc = 0;
    quarter_disk() {
        const int o = d.joints.new_joint(0, 0), a = d.joints.new_joint(2, 0), b = d.joints.new_joint(0, 2);
        const int e1 = d.edges.make_line_edge(d.joints, o, a, d.bounds);
        arc = d.edges.new_edge(a, b);
        edgerec& r = d.edges[arc];
        r.shape = shape_arc;
        r.arc.cx = 0, r.arc.cy = 0, r.arc.tcos = 1, r.arc.a = r.arc.b = 2, r.arc.ang = 0, r.arc.dang = M_PI / 2;
        const int e3 = d.edges.make_line_edge(d.joints, b, o, d.bounds);
        const int loop = d.loops.new_loop();
        for (int e : {e1, arc, e3}) d.loops.add_edge(loop, e);
        const int reg = d.regions.new_region(0, 0, 0);
        d.regions[reg].loops.append(loop);
    }
};

}  // namespace

TEST(DomainDisplay, LinesArcChordsSplinesAndGhostEdges) {
    quarter_disk q;
    const palette& p = palettes[0];
    {
        canvas k;
        k.d.setwindowxy(0, 0, 1, 1, false);
        const double box[4] = {};
        plot::show_domain(q.d, k.d, box, 0);
        const auto rs = drawrecords::read(k.d, 1);
        int chords = 0;
        for (const auto& r : rs) {
            if (r.op != dl::line) continue;
            EXPECT_EQ(r.color, p.black);
            const double x = r.f(2), y = r.f(3), len = std::hypot(double(r.f(2)) - r.f(0), double(r.f(3)) - r.f(1));
            // Chords of about 0.12 (a whole number of equal steps) on the circle.
            if (std::fabs(std::hypot(x, y) - 2) < 1e-3 && std::fabs(std::hypot(r.f(0), r.f(1)) - 2) < 1e-3) {
                ++chords;
                EXPECT_NEAR(len, 0.12, 0.002);
            }
        }
        EXPECT_EQ(chords, 26);  // a quarter circle of length pi in chords of about 0.12
        // The last chord ends at the arc's end joint (0, 2), where the closing line starts.
        bool closed = false;
        for (const auto& r : rs)
            if (r.op == dl::line && std::fabs(r.f(0)) > 1e-3 && std::hypot(r.f(2), r.f(3) - 2.0) < 1e-6) closed = true;
        EXPECT_TRUE(closed);
        EXPECT_NEAR(line_length(rs), 4 + M_PI, 1e-3);  // chords are a little shorter than the arc
    }
    {
        SCOPED_TRACE("a ghost edge is gray75 whatever the colour");
        q.d.edges[q.arc].flags |= edge_feature;
        canvas k;
        plot::show_segment(q.d, k.d, q.arc, p.red);
        for (const auto& r : drawrecords::read(k.d, 1))
            if (r.op == dl::line) {
                EXPECT_EQ(r.color, p.gray75);
            }
    }
    {
        SCOPED_TRACE("a spline edge in ten chords");
        edgerec& r = q.d.edges[q.arc];
        r.flags &= ~std::uint32_t(edge_feature);
        r.shape = shape_cubic;
        r.spl.set({2, 0}, {0, 2}, {0, 0}, {0, 0}, std::sqrt(8.0));
        canvas k;
        plot::show_segment(q.d, k.d, q.arc, 0);
        const auto rs = drawrecords::read(k.d, 1);
        EXPECT_EQ(drawrecords::count(rs, dl::line), 10);
        EXPECT_NEAR(line_length(rs), std::sqrt(8.0), 1e-5);  // the straight spline
    }
    {
        SCOPED_TRACE("a dead edge draws nothing");
        q.d.edges[q.arc].flags &= ~std::uint32_t(edge_live);
        canvas k;
        plot::show_segment(q.d, k.d, q.arc, 0);
        EXPECT_EQ(drawrecords::count(drawrecords::read(k.d, 1), dl::line), 0);
    }
}
