// Plot set-up: the range adjustment before levels are chosen, box scaling
// and the viewpoint caption.
#include <gtest/gtest.h>

#include <cmath>

#include "../mesh/meshfixtures.h"
#include "drawing/drawlist.h"
#include "drawing/plotstyle.h"
#include "plots/plotkinds.h"
#include "plots/plotsetup.h"

namespace {

// The cases write "no limit given" as lower 1e300 and upper -1e300, an inverted pair that gives
// way to the data range unless the range is fixed.
plotrange range_of(double lower, double upper, double dmin, double dmax) {
    plotrange r;
    r.lower = lower;
    r.upper = upper;
    r.data_min = dmin;
    r.data_max = dmax;
    return r;
}

}  // namespace

TEST(PlotSetup, AdjustRange) {
    struct Case {
        const char* what;
        int kind;
        // Which bit marks the value axis depends on the kind: bit 2 for the elevation (kind 9),
        // bit 4 for the contour plot (kind 2).
        std::uint8_t log_axes, fixed;
        // On a log value axis the lower end is raised to upper / 10^decades: 10 with 3 decades
        // gives 0.01, and with 2 decades 0.1.
        std::int16_t decades;
        plotrange in;
        int contours;
        double lower, upper;
        int out_contours;
    };
    // In the degenerate case the data spread is only 0.00001 around 1.000005. The range is opened
    // by 0.00005 * 1.00001 = 0.0000500005 to each side, and the contours drop from 15 to 3.
    const Case cases[] = {
        {"no limits: the data", 2, 0, 0, 15, range_of(1e300, -1e300, -2, 5), 15, -2, 5, 15},
        {"limits wider than the data stay", 2, 0, 0, 15, range_of(-10, 10, -2, 5), 15, -10, 10, 15},
        {"all zero stays (0 < 0 is false)", 2, 0, 0, 15, range_of(1e300, -1e300, 0, 0), 15, 0, 0, 15},
        {"degenerate range is opened", 2, 0, 0, 15, range_of(1e300, -1e300, 1.0, 1.00001), 15,
         1.000005 - 0.0000500005, 1.000005 + 0.0000500005, 3},
        {"fixed range is untouched", 2, 0, 1, 15, range_of(1e300, -1e300, 1.0, 1.00001), 15, 1e300, -1e300, 15},
        {"log elevation keeps LOGLIMIT decades", 9, 2, 0, 3, range_of(1e300, -1e300, 1e-9, 10), 15, 0.01, 10, 15},
        {"elevation log bit 4 is not its value axis", 9, 4, 0, 3, range_of(1e300, -1e300, 1e-9, 10), 15, 1e-9, 10,
         15},
        {"contour value axis log bit 4", 2, 4, 0, 2, range_of(1e300, -1e300, 1e-9, 10), 15, 0.1, 10, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plotrec rec;
        rec.kind = c.kind;
        rec.log_axes = c.log_axes;
        rec.fixed_range = c.fixed;
        rec.log_decades = c.decades;
        plotrange r = c.in;
        // The range is changed in place and the contour count comes back as the result, hence the
        // local copy of the case's input.
        EXPECT_EQ(plot::adjust_range(rec, r, c.contours), c.out_contours);
        // The tolerance is absolute for bounds up to 1 in size and relative above that, which the
        // 1e300 bounds need.
        EXPECT_NEAR(r.lower, c.lower, 1e-12 * std::max(1.0, std::fabs(c.lower)));
        EXPECT_NEAR(r.upper, c.upper, 1e-12 * std::max(1.0, std::fabs(c.upper)));
    }
}

TEST(PlotSetup, ScaleBoxAndViewpointCaption) {
    // The box is ordered low x, low y, high x, high y. In x the centre is 2 and the half width 2 *
    // 1.05 = 2.1, giving -0.1 and 4.1; in y the centre is 4, giving 1.9 and 6.1.
    const double box[4] = {0, 2, 4, 6};
    double out[4];
    plot::scale_box(out, box, 1.05);
    EXPECT_NEAR(out[0], -0.1, 1e-14);
    EXPECT_NEAR(out[1], 1.9, 1e-14);
    EXPECT_NEAR(out[2], 4.1, 1e-14);
    EXPECT_NEAR(out[3], 6.1, 1e-14);

    viewspec v;
    v.eye_x = 2.5;
    v.eye_y = -1;
    v.polar = M_PI / 3;  // elevation 30 degrees
    bstring text;
    plot::viewpoint_caption(text, v);
    std::string s = text.c_str();
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(s.rfind("viewpoint(", 0), 0u) << s;
    EXPECT_NE(s.find("2.5"), std::string::npos) << s;
    EXPECT_NE(s.find("-1"), std::string::npos) << s;
    // The polar angle is measured from the vertical: pi/3 is 60 degrees, and 90 - 60 = 30 is
    // printed.
    EXPECT_NE(s.find("30"), std::string::npos) << s;
    EXPECT_EQ(s.back(), ')');
}

namespace {

// Line records in the drawing's current list after a swap.
int line_records(drawing& d) {
    drawlist* l = d.page->list(1);
    l->swap();
    l->rewind();
    int lines = 0;
    for (;;) {
        int n = 0;
        int op = l->getheader(n);
        if (op == 0) break;
        lines += op == dl::line;
        // The n words after each header must be read even for records that are not counted, or the
        // next getheader would take a data word for a header.
        for (int k = 0; k < n; ++k) l->getword();
    }
    return lines;
}

int outline_lines(int regions) {
    // Declared before the drawing that keeps its address, so it is destroyed after it.
    plotstyle style;
    style.init(0);
    drawing d;
    d.setstyle(&style);
    d.setlist(1);
    coremesh m(meshbasis::tri3);
    fixtures::fan8(m);
    // The condition groups as (regions == 1 || c <= 4) ? 1 : 2. With two regions, cells 1 to 4 and
    // 5 to 8 form the halves of the fan and meet along two sides.
    for (int c = 1; c <= 8; ++c) m.CELLREG[c] = regions == 1 || c <= 4 ? 1 : 2;
    boundsrec b;
    init_bounds(b);
    viewspec v;
    plot::outline_mesh(m, d, b, v, "x", "y", "z");
    return line_records(d);
}

}  // namespace

TEST(PlotSetup, OutlineDrawsTheBoundaryAndEachSideOfAnInterface) {
    // Two regions add the two interface sides, drawn once by each cell.
    EXPECT_EQ(outline_lines(2) - outline_lines(1), 4);
    EXPECT_GE(outline_lines(1), 8);  // the eight outer sides (and the frame)
}
