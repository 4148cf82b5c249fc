// Contour and vector plot drawing: a LEVELS list fixes the range, the
// minimum and maximum marks and the level tags follow NOMINMAX and NOTAGS,
// a logarithmic value axis reaching 0 reverts for one picture with one
// warning, painted plots fill instead of tracing; arrows of a known field
// start (or are centred) at their sample points, point along the field and
// have lengths in proportion (all alike with NORM), a zero field draws no
// arrow; the integral over a 2-D plot in the axisymmetric systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "../plotfixture.h"
#include "drawrecords.h"
#include "plots/pictures/contourplot.h"
#include "plots/plotsetup.h"

using plotfixture::region_trees;
using plotfixture::setup;

namespace {

// Matches whole texts, not parts: the level tag "a" is not found in the legend entry "a :", nor
// the mark "x" in the title "X-axis". The checks below rely on this to tell marks, tags, legend
// and titles apart.
bool has(const std::vector<std::string>& texts, const char* t) {
    return std::find(texts.begin(), texts.end(), t) != texts.end();
}

// A contour plot of f = x over the unit square.
struct contour_case {
    setup s{6};
    dvector values;
    plotrange range;
    const double box[4] = {0, 0, 1, 1};
    contour_case() {
        // EXPECT rather than ASSERT, because the fatal form returns from the function with a
        // value, which a constructor does not allow.
        EXPECT_TRUE(s.validate());
        s.geom.axlabel.assign("X-axis");
        s.geom.aylabel.assign("Y-axis");
        region_trees f(plotfixture::x());
        s.geom.build_contour_data(s.pc, values, range, f.v, false, false);
        // A lower limit above the upper one means that no range is set yet. This comes after
        // build_contour_data, so contour_plot has to derive the limits itself, from the levels or
        // from the data.
        range.lower = 1e300;
        range.upper = -1e300;
        s.rec.kind = 5;
        s.rec.show_minmax = 1;
    }
};

}  // namespace

TEST(ContourPlot, LevelsListMarksAndTags) {
    struct Case {
        const char* what;
        std::uint8_t minmax, notags, paint;
        bool marks, tags, fills;
    };
    const Case cases[] = {
        {"default: marks and level letters", 1, 0, 0, true, true, false},
        {"NOMINMAX", 0, 0, 0, false, true, false},
        {"NOTAGS", 1, 1, 0, true, false, false},
        {"PAINT: bands, no lines", 1, 0, 1, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh case for each row, since contour_plot writes to the range, the record and its
        // canvas.
        contour_case k;
        k.s.rec.show_minmax = c.minmax;
        k.s.rec.notags = c.notags;
        k.s.rec.paint = c.paint;
        dvector levels(3);
        levels[1] = 0.2, levels[2] = 0.4, levels[3] = 0.6;
        plot::contour_plot(k.s.rec, k.s.geom, k.s.pc, k.box, k.range, k.values, levels, 0, 0, nullptr);
        // The range follows the first and last level, 0.2 and 0.6, although f itself runs from 0
        // to 1.
        EXPECT_EQ(k.range.lower, 0.2);
        EXPECT_EQ(k.range.upper, 0.6);
        EXPECT_EQ(k.s.rec.fixed_range, 1);
        EXPECT_EQ(levels.count(), 3);
        const auto rs = drawrecords::read(k.s.rec.canvas, 1);
        const auto texts = drawrecords::texts(rs);
        // Together with the next check this demands both marks or neither. If only "o" were drawn,
        // the "and" would be false and the "or" true, so one of the two checks would fail whatever
        // the row expects.
        EXPECT_EQ(has(texts, "o") && has(texts, "x"), c.marks);
        EXPECT_EQ(has(texts, "o") || has(texts, "x"), c.marks);
        EXPECT_EQ(has(texts, "a") && has(texts, "c"), c.tags);
        EXPECT_EQ(drawrecords::count(rs, dl::polyfill) > 0, c.fills);
        // The legend lists the three levels.
        const auto legend = drawrecords::texts(drawrecords::read(k.s.rec.canvas, 2));
        // This also runs for the NOTAGS row: leaving the letters off the lines does not remove
        // them from the legend.
        if (!c.paint) {
            EXPECT_TRUE(has(legend, "a :"));
            EXPECT_TRUE(has(legend, "c :"));
        }
    }
    {
        SCOPED_TRACE("chosen levels lie within the data and the range is not fixed");
        contour_case k;
        // An empty list makes contour_plot choose the levels itself, and it returns them here.
        // Only a minimum of three is asserted, not the 5 passed in, and fixed_range must stay 0.
        dvector levels;
        plot::contour_plot(k.s.rec, k.s.geom, k.s.pc, k.box, k.range, k.values, levels, 5, 0, nullptr);
        EXPECT_EQ(k.s.rec.fixed_range, 0);
        ASSERT_GE(levels.count(), 3);
        EXPECT_GE(levels[1], -1e-3);
        EXPECT_LE(levels[levels.count()], 1 + 1e-3);
    }
}

TEST(ContourPlot, LogValueAxisThatReachesZeroRevertsForOnePicture) {
    for (std::uint8_t quiet : {0, 1}) {
        // Cast to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(int(quiet));
        contour_case k;
        k.s.pc.quiet = quiet;
        // log_axes is a bit mask: 1 for x, 2 for y and 4 for the value axis.
        k.s.rec.log_axes = 4;
        // A LEVELS list from 0: its first level is the lowest value shown.
        dvector levels(3);
        levels[1] = 0, levels[2] = 0.5, levels[3] = 1;
        fixtures::StreamCapture capture;
        plot::contour_plot(k.s.rec, k.s.geom, k.s.pc, k.box, k.range, k.values, levels, 0, 0, nullptr);
        // The linear scale holds only inside the call. If the cleared bit stayed cleared, later
        // pictures from the same record would lose their logarithmic axis too.
        EXPECT_EQ(k.s.rec.log_axes, 4);  // restored for the next picture
        // Both streams are joined before counting, so a warning sent to each of them would count
        // as two and fail.
        const std::string log = capture.log_text() + capture.msg_text();
        const std::string line = "Negative Z (";
        std::size_t at = log.find(line), times = 0;
        while (at != std::string::npos) ++times, at = log.find(line, at + 1);
        EXPECT_EQ(times, quiet ? 0u : 1u) << log;
        EXPECT_EQ(levels.count(), 3);
        // The lines of all three levels are drawn on the linear axis (0 has no logarithm).
        const auto texts = drawrecords::texts(drawrecords::read(k.s.rec.canvas, 1));
        EXPECT_TRUE(has(texts, "b"));
    }
}

namespace {

// A vector plot of (-y, x) over the unit square and the segments it drew, in world units.
struct arrows {
    // Frame lines are in here as well as arrows, so tests must search for a segment or subtract
    // the frame's share.
    std::vector<std::pair<dpoint, dpoint>> lines;  // every line record
    setup s{4, nullptr, 5};
    dpointvector vectors;
    plotrange range;
    explicit arrows(bool zero) {
        s.geom.vectors = 1;
        EXPECT_TRUE(s.validate());
        // The length of (-y, x) equals the distance of the sample from the origin, and its
        // direction is at right angles to the position. At (0.3, 0.4) the arrow is (-0.4, 0.3)
        // with length 0.5, so the tests can compute each expected arrow from its sample point
        // alone.
        region_trees f(zero ? field(plotfixture::num(0), plotfixture::num(0))
                            : field(plotfixture::sub(plotfixture::num(0), plotfixture::y()), plotfixture::x()));
        s.geom.build_vector_data(s.pc, vectors, range, f.v);
        s.rec.kind = 7;
    }
    static tree* field(tree* a, tree* b) {
        tree* v = trees::make_node(ops::undef);
        trees::make_vector(v, a, b, plotfixture::num(0));
        // The node starts as undef, so its class is set by hand to make it count as vector data.
        v->value_class = Vector;
        return v;
    }
    void draw() {
        const double box[4] = {0, 0, 1, 1};
        dvector levels;
        plot::vector_plot(s.rec, s.geom, s.pc, box, range, vectors, levels, 10);
        // The world window of list 1, from the same frame on a fresh drawing.
        drawing w;
        // Records hold window coordinates. Repeating the frame call with the same box gives the
        // offsets wx0, wy0 and scales wdx, wdy that turn them back into world units. This frame
        // must match the one vector_plot draws, or no arrow would be found at its sample.
        w.setstyle(&s.style);
        w.setlist(1);
        plotsetup::frame_and_axes(w, box, 0, 1, "x", "y");
        for (const auto& r : drawrecords::read(s.rec.canvas, 1))
            if (r.op == dl::line)
                lines.push_back({{w.wx0 + r.f(0) * w.wdx, w.wy0 + r.f(1) * w.wdy},
                                 {w.wx0 + r.f(2) * w.wdx, w.wy0 + r.f(3) * w.wdy}});
    }
};

}  // namespace

TEST(VectorPlot, ArrowsPointAlongTheFieldWithLengthsInProportion) {
    struct Case {
        const char* what;
        std::uint8_t norm, notips;
    };
    const Case cases[] = {{"arrows", 0, 0}, {"NOTIPS: segments centred on the samples", 0, 1}, {"NORM", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arrows a(false);
        a.s.rec.norm = c.norm;
        a.s.rec.notips = c.notips;
        a.draw();
        const plotbase& g = a.s.geom;
        ASSERT_GT(g.vpoints.count(), 8);
        double vmax = 0;
        // Field length equals distance from the origin, so the farthest sample gives the largest
        // value.
        for (int i = 1; i <= g.vpoints.count(); ++i) vmax = std::max(vmax, std::hypot(g.vpoints[i].x, g.vpoints[i].y));
        // The longest arrow spans two sample spacings, or one with NORM. With a spacing of 0.2, L
        // is 0.4 and a sample at half of vmax gets an arrow of 0.2; with NORM they are all 0.2
        // long.
        const double L = std::min(g.vxspace, g.vyspace) * (c.norm ? 1 : 2);
        int found = 0;
        for (int i = 1; i <= g.vpoints.count(); ++i) {
            const dpoint p{g.vpoints[i].x, g.vpoints[i].y};
            const double m = std::hypot(p.x, p.y);
            // At the origin the field is zero: there is no arrow to look for, and the direction
            // below would divide by zero.
            if (m == 0) continue;
            const dpoint v{-p.y, p.x};
            const double len = c.norm ? L : L * m / vmax;
            const dpoint d{v.x / m * len, v.y / m * len};
            // Without tips the segment is centred, so its start moves back by half its length.
            const dpoint from = c.notips ? dpoint{p.x - d.x / 2, p.y - d.y / 2} : p;
            const dpoint to{from.x + d.x, from.y + d.y};
            bool hit = false;
            for (const auto& l : a.lines)
                hit = hit || (std::hypot(l.first.x - from.x, l.first.y - from.y) < 2e-5 &&
                              std::hypot(l.second.x - to.x, l.second.y - to.y) < 2e-5);
            EXPECT_TRUE(hit) << "sample " << i << " at (" << p.x << ", " << p.y << ")";
            ++found;
        }
        EXPECT_GT(found, 8);
    }
    {
        SCOPED_TRACE("a fixed RANGE draws only the samples inside it, with the legend at its limits");
        arrows a(false);
        a.s.rec.fixed_range = 1;
        a.range.lower = 0.3;
        a.range.upper = 0.6;
        a.draw();
        const plotbase& g = a.s.geom;
        // With a fixed range the lengths scale to the upper limit, not to the largest sample. At
        // (0.3, 0.4) the length 0.5 gives 5/6 of L, while (0.6, 0.8) with length 1 lies outside
        // and must not be drawn.
        double vmax = 0.6;
        const double L = 2 * std::min(g.vxspace, g.vyspace);
        int inside = 0, drawn = 0;
        for (int i = 1; i <= g.vpoints.count(); ++i) {
            const dpoint p{g.vpoints[i].x, g.vpoints[i].y};
            const double m = std::hypot(p.x, p.y);
            const bool wanted = m >= 0.3 && m <= 0.6;
            inside += wanted;
            bool hit = false;
            for (const auto& l : a.lines)
                hit = hit || (std::hypot(l.first.x - p.x, l.first.y - p.y) < 2e-5 &&
                              std::fabs(std::hypot(l.second.x - p.x, l.second.y - p.y) - L * m / vmax) < 2e-5);
            // Checked in both directions: samples in range need an arrow, and those outside must
            // have none.
            EXPECT_EQ(hit, wanted) << "sample " << i << " of length " << m;
            drawn += hit;
        }
        EXPECT_GT(inside, 3);
        EXPECT_EQ(drawn, inside);
        const auto legend = drawrecords::texts(drawrecords::read(a.s.rec.canvas, 2));
        EXPECT_TRUE(std::find(legend.begin(), legend.end(), "max") != legend.end());
    }
    {
        SCOPED_TRACE("a zero field draws no arrow");
        arrows a(true);
        a.draw();
        arrows b(false);
        b.draw();
        const plotbase& g = b.s.geom;
        // Every arrow is three lines: the field's picture has them, the zero field's has none beyond the frame.
        int samples = 0;
        // A sample at the origin has no arrow in either picture, so it is not counted. Subtracting
        // the zero field's lines cancels the frame, which both pictures share.
        for (int i = 1; i <= g.vpoints.count(); ++i) samples += std::hypot(g.vpoints[i].x, g.vpoints[i].y) > 0;
        EXPECT_EQ(b.lines.size() - a.lines.size(), std::size_t(3 * samples));
    }
}

TEST(Integrate2DPlot, AxisymmetricVolumeAndPlainArea) {
    struct Case {
        const char* what;
        int coord;
        std::uint8_t surface;
        double expected;
    };
    // The integrand is 1, so a volume is the area times the circumference at the mean radius: 2 pi
    // 1.5 = 9.42 about the x axis and 2 pi 0.5 = pi about the y axis. Without the surface flag, or
    // in Cartesian coordinates, the plain area 1 remains.
    const Case cases[] = {
        {"XCYLINDER VOL_INTEGRATE over 1 <= y <= 2: 2 pi 1.5", 5, 1, 9.42477796076938},
        {"XCYLINDER AREA_INTEGRATE: the area", 5, 0, 1},
        {"YCYLINDER VOL_INTEGRATE over 0 <= x <= 1: 2 pi 0.5", 6, 1, M_PI},
        {"Cartesian", 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setup s(4);
        // Shifted before validate(), so that the plot mesh is built from the moved nodes and
        // covers y from 1 to 2.
        for (int n = 1; n <= s.mesh.NODES; ++n) s.mesh.POS[n].y += 1;
        ASSERT_TRUE(s.validate());
        s.rec.integrate_surface = c.surface;
        dvector one(s.pm().NODES), none;
        one.fill(1);
        EXPECT_NEAR(plot::integrate_2dplot(s.rec, s.geom, c.coord, one, none), c.expected, 1e-12);
    }
}

TEST(ContourPlot, LogValueAxisChoosesLogarithmicLevels) {
    setup s(6);
    ASSERT_TRUE(s.validate());
    // f = 10^(2x): 1 .. 100 over the square.
    dvector values(s.pm().NODES);
    plotrange range;
    // The values bypass build_contour_data, so the data range is gathered by hand, starting from
    // inverted limits that the first node replaces.
    range.lower = 1e300, range.upper = -1e300, range.data_min = 1e300, range.data_max = -1e300;
    for (int n = 1; n <= s.pm().NODES; ++n) {
        values[n] = std::pow(10.0, 2 * s.pm().POS[n].x);
        range.data_min = std::min(range.data_min, values[n]);
        range.data_max = std::max(range.data_max, values[n]);
    }
    s.rec.kind = 5;
    s.rec.log_axes = 4;
    s.rec.log_decades = 15;
    dvector levels;
    const double box[4] = {0, 0, 1, 1};
    fixtures::StreamCapture capture;
    plot::contour_plot(s.rec, s.geom, s.pc, box, range, values, levels, 10, 0, nullptr);
    EXPECT_EQ(capture.log_text().find("reverts"), std::string::npos);
    // Three levels are the fewest that give two separate gaps to compare. Levels 1, 10, 100 would
    // have gaps of 9 and 90, a ratio of 10, while evenly spaced levels have a ratio of 1 and fail.
    ASSERT_GE(levels.count(), 3);
    for (int k = 1; k <= levels.count(); ++k) EXPECT_GT(levels[k], 0);
    // Levels spread over the decades: the upper ones are far wider apart than the lower ones.
    EXPECT_GT(levels[levels.count()] - levels[levels.count() - 1], 5 * (levels[2] - levels[1]));
}

TEST(ContourPlot, CheckLogsRevertsEachAxisThatReachesZero) {
    struct Case {
        std::uint8_t logs;
        double x, y, z;
        int naxes;
        std::uint8_t left;
        const char* line;
    };
    // Each offending axis loses its own bit: mask 7 with z = -2 becomes 3, so x and y stay
    // logarithmic. Zero counts as well as negative values. With naxes = 2 the z value is ignored
    // and mask 4 survives.
    const Case cases[] = {
        {1, 0, 1, 1, 3, 0, "Negative X (0) reverts to Linear scale"},
        {2, 1, -1, 1, 3, 0, "Negative Y (-1) reverts to Linear scale"},
        {7, 1, 1, -2, 3, 3, "Negative Z (-2) reverts to Linear scale"},
        {4, 1, 1, -2, 2, 4, ""},  // only x and y are checked
        {3, 0.5, 2, 0, 3, 3, ""},  // positive: kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        setup s(2);
        // The warning is part of what is checked, and a quiet context would suppress it.
        s.pc.quiet = 0;
        s.rec.log_axes = c.logs;
        fixtures::StreamCapture capture;
        plot::check_logs(s.rec, s.pc, c.x, c.y, c.z, c.naxes);
        EXPECT_EQ(s.rec.log_axes, c.left);
        const std::string log = capture.log_text();
        if (*c.line)
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("reverts"), std::string::npos) << log;
    }
}
