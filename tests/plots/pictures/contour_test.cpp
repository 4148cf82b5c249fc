// Contour data and contour lines: nodal values with their range and their
// own side of a material jump, lines of f = x on x = c, closed loops of
// f = r^2 of the right radius, lines across a material interface, labels
// and printed traces, painted bands that cover the domain once, and the
// boundary and feature lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../plotfixture.h"
#include "base/stream_text.h"
#include "drawing/palette.h"
#include "drawrecords.h"

using plotfixture::setup;
using plotfixture::region_trees;

namespace {

// The traced lines of one level.
std::vector<std::vector<dpoint>> lines_of(plotmesh& m, const dvector& f, double level) {
    std::vector<std::vector<dpoint>> out;
    m.contour_lines(f, level, [&](const dpointvector& pts) {
        std::vector<dpoint> l;
        for (const dpoint& p : pts) l.push_back(p);
        out.push_back(l);
    });
    return out;
}

// Nodal values of a function of the plot position.
template <class F>
dvector nodal(const plotmesh& m, F f) {
    dvector v(m.NODES);
    for (int n = 1; n <= m.NODES; ++n) v[n] = f(m.POS[n].x, m.POS[n].y);
    return v;
}

int left_right(double x, double) { return x < 0.5 ? 1 : 2; }

}  // namespace

TEST(ContourData, NodalValuesRangeAndErrors) {
    setup s(4);
    ASSERT_TRUE(s.validate());
    // f = x * x + y, evaluated at each node pulled a little into its cell.
    region_trees f(plotfixture::add(plotfixture::mul(plotfixture::x(), plotfixture::x()), plotfixture::y()));
    dvector values;
    plotrange range;
    s.geom.build_contour_data(s.pc, values, range, f.v, false, false);
    const plotmesh& m = s.pm();
    ASSERT_EQ(values.count(), m.NODES);
    for (int n = 1; n <= m.NODES; ++n) {
        const double x = m.POS[n].x, y = m.POS[n].y;
        EXPECT_NEAR(values[n], x * x + y, 2e-3) << n;
    }
    EXPECT_NEAR(range.data_max, 2, 2e-3);
    EXPECT_NEAR(range.data_min, 0, 2e-3);
    EXPECT_EQ(range.max_x, 1);
    EXPECT_EQ(range.max_y, 1);
    EXPECT_EQ(range.min_x, 0);
    EXPECT_EQ(range.min_y, 0);
    {
        SCOPED_TRACE("keep range: a second function widens the first one's range");
        region_trees g(plotfixture::num(5));
        s.geom.build_contour_data(s.pc, values, range, g.v, true, true);
        EXPECT_EQ(range.data_max, 5);
        EXPECT_NEAR(range.data_min, 0, 2e-3);
        EXPECT_EQ(values[1], 5);
    }
    {
        SCOPED_TRACE("surface weights of a plane plot are 1");
        s.geom.build_contour_data(s.pc, values, range, f.v, true, false);
        ASSERT_EQ(s.geom.surfweight.count(), m.NODES);
        EXPECT_EQ(s.geom.surfweight[m.NODES], 1);
    }
    fixtures::StreamCapture quiet;
    {
        SCOPED_TRACE("a vector is not plot data");
        tree* v = trees::make_node(ops::undef);
        trees::make_vector3(v, 1, 2, 0);
        v->value_class = Vector;
        v->position = testtrees::at(4, 2);
        region_trees g(v);
        try {
            s.geom.build_contour_data(s.pc, values, range, g.v, false, false);
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_NE(std::string(e.what()).find("Invalid Plot Data"), std::string::npos) << e.what();
        }
    }
    {
        SCOPED_TRACE("a plot cell without a host");
        s.pm().HOSTCELL[3] = 0;
        EXPECT_THROW(s.geom.build_contour_data(s.pc, values, range, f.v, false, false), rt_exception);
    }
}

TEST(ContourData, EachMaterialCopyTakesItsOwnSideOfAJump) {
    setup s(4, left_right, 10, true);
    ASSERT_TRUE(s.validate());
    region_trees f{plotfixture::num(1), plotfixture::num(2)};
    dvector values;
    plotrange range;
    s.geom.build_contour_data(s.pc, values, range, f.v, false, false);
    const plotmesh& m = s.pm();
    int interface_nodes = 0;
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int k = 1; k <= 3; ++k) {
            const int n = m.NODIX(c, k);
            EXPECT_EQ(values[n], m.CELLMAT[c]) << "cell " << c << " node " << n;
            interface_nodes += std::fabs(m.POS[n].x - 0.5) < 1e-12;
        }
    EXPECT_GT(interface_nodes, 0);
}

TEST(ContourLines, LinesOfXLieOnXEqualsC) {
    setup s(10);
    ASSERT_TRUE(s.validate());
    plotmesh& m = s.pm();
    const dvector f = nodal(m, [](double x, double) { return x; });
    // 0.3 runs through nodes: they count as above the level (t = 0 or 1).
    for (double c : {0.3, 0.55, 0.999}) {
        SCOPED_TRACE(c);
        auto lines = lines_of(m, f, c);
        ASSERT_EQ(lines.size(), 1u);
        const auto& l = lines[0];
        double ylo = 1e300, yhi = -1e300;
        for (const dpoint& p : l) {
            EXPECT_NEAR(p.x, c, 1e-12);
            ylo = std::min(ylo, p.y), yhi = std::max(yhi, p.y);
        }
        EXPECT_NEAR(ylo, 0, 1e-12);
        EXPECT_NEAR(yhi, 1, 1e-12);
        // Traced from the boundary: the ends are on y = 0 and y = 1.
        EXPECT_NEAR(std::fabs(l.front().y - l.back().y), 1, 1e-12);
    }
    {
        SCOPED_TRACE("a level outside the values crosses nothing");
        EXPECT_TRUE(lines_of(m, f, 1.5).empty());
        EXPECT_TRUE(lines_of(m, f, -0.5).empty());
    }
}

TEST(ContourLines, LoopsOfRSquaredAreClosedCircles) {
    setup s(20);
    ASSERT_TRUE(s.validate());
    plotmesh& m = s.pm();
    const dvector f = nodal(m, [](double x, double y) { return (x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5); });
    for (double r : {0.1, 0.3, 0.43}) {
        SCOPED_TRACE(r);
        auto lines = lines_of(m, f, r * r);
        ASSERT_EQ(lines.size(), 1u);
        const auto& l = lines[0];
        ASSERT_GT(l.size(), 8u);
        EXPECT_EQ(l.front().x, l.back().x);
        EXPECT_EQ(l.front().y, l.back().y);
        double area = 0;
        for (std::size_t i = 0; i + 1 < l.size(); ++i) {
            const double d = std::hypot(l[i].x - 0.5, l[i].y - 0.5);
            EXPECT_NEAR(d, r, 0.05 * 0.05 / r) << i;  // linear interpolation of the quadratic along an edge
            area += (l[i].x - 0.5) * (l[i + 1].y - 0.5) - (l[i + 1].x - 0.5) * (l[i].y - 0.5);
        }
        // The inscribed polygon loses area of the order (h / r)^2.
        EXPECT_NEAR(std::fabs(area) / 2, M_PI * r * r, 0.5 * (0.05 / r) * (0.05 / r) * M_PI * r * r);
    }
}

TEST(ContourLines, CrossMaterialInterfacesWhereTheOtherSideCrosses) {
    setup s(4, left_right, 10, true);
    ASSERT_TRUE(s.validate());
    plotmesh& m = s.pm();
    int links = 0;
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int k = 1; k <= 3; ++k) links += m.NABOR(c, k) < 0;
    ASSERT_GT(links, 0);
    // Per material copy: f = y on the left, 0.6 - y on the right (the ends
    // swap sides of the level at the interface), or 0.9 - y (no crossing
    // where the left line arrives).
    auto values = [&](double (*right)(double)) {
        dvector v(m.NODES);
        for (int c = 1; c <= m.NCELLS; ++c)
            for (int k = 1; k <= 3; ++k) {
                const int n = m.NODIX(c, k);
                v[n] = m.CELLMAT[c] == 1 ? m.POS[n].y : right(m.POS[n].y);
            }
        return v;
    };
    {
        SCOPED_TRACE("both materials cross at the same point: the line y = 0.3 goes on");
        auto lines = lines_of(m, values([](double y) { return 0.6 - y; }), 0.3);
        double xlo = 1e300, xhi = -1e300;
        for (const auto& l : lines)
            for (const dpoint& p : l) {
                EXPECT_NEAR(p.y, 0.3, 1e-12) << p.x;
                xlo = std::min(xlo, p.x), xhi = std::max(xhi, p.x);
            }
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_NEAR(xlo, 0, 1e-12);
        EXPECT_NEAR(xhi, 1, 1e-12);
    }
    {
        SCOPED_TRACE("the other side does not cross there: the line ends at the interface");
        auto lines = lines_of(m, values([](double y) { return 0.9 - y; }), 0.3);
        ASSERT_EQ(lines.size(), 2u);
        for (const auto& l : lines) {
            const bool left = l.front().x < 0.5 || l.back().x < 0.5;
            for (const dpoint& p : l) EXPECT_NEAR(p.y, left ? 0.3 : 0.6, 1e-12);
        }
    }
}

TEST(ContourLines, LevelsThroughVerticesAndSidesAtTheLevel) {
    // One triangle (0,0) (1,0) (0,1) with f = 0, 1, 1: the level 0.5 cuts
    // the two sides at the first vertex halfway.
    plotmesh m(meshbasis::tri3);
    m.new_plot_node({0, 0, 0}, 0);
    m.new_plot_node({1, 0, 0}, 0);
    m.new_plot_node({0, 1, 0}, 0);
    m.new_triangle(1, 2, 3, 1);
    dvector f(3);
    f[1] = 0, f[2] = 1, f[3] = 1;
    auto lines = lines_of(m, f, 0.5);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 2u);
    for (const dpoint& p : lines[0]) EXPECT_NEAR(p.x + p.y, 0.5, 1e-15);
    // Two vertices at the level count as above it: their side is not
    // crossed, and the line runs through them (t = 0 on both other sides).
    f[1] = 0.5, f[2] = 0.5, f[3] = 0;
    lines = lines_of(m, f, 0.5);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(lines[0].front().x + lines[0].front().y, 1, 1e-15);
}

TEST(ContourDrawing, LabelsAndPrintedTraces) {
    setup s(6);
    ASSERT_TRUE(s.validate());
    const dvector f = nodal(s.pm(), [](double x, double) { return x; });
    dvector levels(3);
    levels[1] = 0.25, levels[2] = 0.5, levels[3] = 0.75;
    struct Case {
        int label_number;
        std::vector<std::string> labels;
    };
    const Case cases[] = {{-1, {}}, {0, {"a", "b", "c"}}, {2, {"2a", "2b", "2c"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label_number);
        drawing d;
        d.setstyle(&s.style);
        d.setlist(1);
        d.setwindowxy(-0.1, -0.1, 1.1, 1.1, false);
        d.char_width = d.char_height = 0.02;
        dpointvector placed;
        FILE* print = std::tmpfile();
        s.geom.show_contours(d, f, levels, placed, c.label_number, c.label_number >= 0 ? print : nullptr);
        auto rs = drawrecords::read(d, 1);
        EXPECT_EQ(drawrecords::texts(rs), c.labels);
        const std::string printed = stream_text(print);
        std::fclose(print);
        if (c.label_number >= 0) {
            EXPECT_NE(printed.find("CONTOUR a 0.25"), std::string::npos) << printed;
            EXPECT_NE(printed.find("CONTOUR c 0.75"), std::string::npos) << printed;
        } else {
            EXPECT_TRUE(printed.empty());
        }
    }
}

TEST(ContourDrawing, PaintedBandsCoverTheDomainOnce) {
    setup s(8, left_right, 10, true);
    ASSERT_TRUE(s.validate());
    const dvector f = nodal(s.pm(), [](double x, double y) { return std::sin(3 * x) + y * y; });
    dvector levels;
    drawing::nice_ticks(-0.2, 2.2, 10, levels, true, false);
    drawing d;
    d.setstyle(&s.style);
    d.setlist(1);
    d.setwindowxy(0, 0, 1, 1, false);
    s.geom.paint_contours(d, f, levels, false);
    double painted = 0;
    int fills = 0;
    for (const auto& r : drawrecords::read(d, 1))
        if (r.op == dl::polyfill) {
            painted += std::fabs(drawrecords::polygon_area(r.points()));
            ++fills;
        }
    EXPECT_GT(fills, s.pm().NCELLS);
    EXPECT_NEAR(painted, 1, 1e-5);
}

TEST(ContourDrawing, BoundaryLinesAndFeatureShades) {
    setup s(3);
    ASSERT_TRUE(s.validate());
    plotmesh& m = s.pm();
    int ids = 0;
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int k = 1; k <= 3; ++k) ids += m.BDID(c, k) > 0;
    EXPECT_EQ(ids, 12);  // the twelve outer sides of the 3 x 3 grid
    // A feature line inside: one interior side of cell 1 gets id 2.
    int side = 0;
    for (int k = 1; k <= 3 && !side; ++k)
        if (m.NABOR(1, k) > 0) side = k;
    ASSERT_GT(side, 0);
    m.BDID(1, side) = 2;
    const palette& p = palettes[0];
    struct Case {
        int shade, color;
    };
    const Case cases[] = {{10, p.gray50}, {60, p.gray60}, {80, p.gray75}, {150, p.gray90}, {210, 210}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shade);
        s.geom.feature_shade = std::uint8_t(c.shade);
        drawing d;
        d.setstyle(&s.style);
        d.setlist(1);
        d.setwindowxy(0, 0, 1, 1, false);
        s.geom.show_boundary(d);
        int black = 0, feature = 0;
        for (const auto& r : drawrecords::read(d, 1))
            if (r.op == dl::line) {
                black += r.color == p.black;
                feature += r.color == c.color;
            }
        EXPECT_EQ(black, 12);
        EXPECT_EQ(feature, 1);
    }
}

TEST(ContourDrawing, QuadraticBoundarySidesRunThroughTheirSideNodes) {
    // One tri6 cell with its side nodes pushed out: each side is two pieces through its node.
    plotbase pb;
    pb.pmesh = std::make_unique<plotmesh>(meshbasis::tri6);
    plotmesh& m = *pb.pmesh;
    for (auto p : {dpoint3{0, 0, 0}, dpoint3{1, 0, 0}, dpoint3{0, 1, 0}, dpoint3{0.6, 0.6, 0}, dpoint3{-0.1, 0.5, 0},
                   dpoint3{0.5, -0.1, 0}})
        m.new_plot_node(p, 0);
    const int c = m.new_cell(1);
    const int nodes[6] = {1, 2, 3, 4, 5, 6};
    m.set_nodes6(c, nodes);
    for (int k = 1; k <= 3; ++k) m.BDID(c, k) = 1;
    plotstyle style;
    style.init(0);
    drawing d;
    d.setstyle(&style);
    d.setlist(1);
    d.setwindowxy(0, 0, 1, 1, false);
    pb.show_boundary(d);
    std::vector<std::pair<float, float>> ends;
    int lines = 0;
    for (const auto& r : drawrecords::read(d, 1))
        if (r.op == dl::line) {
            ++lines;
            ends.push_back({r.f(2), r.f(3)});
        }
    EXPECT_EQ(lines, 6);
    // Every side node is the end of one piece.
    for (auto q : {std::make_pair(0.6f, 0.6f), std::make_pair(-0.1f, 0.5f), std::make_pair(0.5f, -0.1f)})
        EXPECT_EQ(std::count(ends.begin(), ends.end(), q), 1);
}
