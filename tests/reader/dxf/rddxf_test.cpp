// The DXF converter: drawings written here (lines, arcs, circles, ellipses,
// polylines with bulges, texts, layers; LF, CR LF and CR line ends) become
// scripts that the reader accepts and whose regions have the drawn areas;
// malformed drawings end with a message that names their line; an existing
// script is never replaced unasked.
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <functional>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "base/comma_locale.h"
#include "reader/decl_fixture.h"
#include "reader/dxf/rddxf.h"

namespace {

constexpr double pi = std::numbers::pi;
namespace fs = std::filesystem;

// A drawing written group by group, as drawing programs write them.
struct dxf {
    std::string s;
    dxf& g(int code, const std::string& value) {
        // Group codes are padded to three columns, giving "  0", " 10" or "100", and the value
        // stands on a line of its own. Returning the object lets the calls be chained into a whole
        // entity.
        s += (code < 10 ? "  " : code < 100 ? " " : "") + std::to_string(code) + "\n" + value + "\n";
        return *this;
    }
    dxf& g(int code, double v) {
        std::ostringstream o;
        // The stream is set to the classic locale so that the decimal sign is a point whatever the
        // global locale is. Seventeen digits are enough to give back the same double when the text
        // is read.
        o.imbue(std::locale::classic());
        o.precision(17);
        o << v;
        return g(code, o.str());
    }
    // The y and z groups are 10 and 20 above the x group: a call with code 11 writes groups 11, 21
    // and 31, with z always 0.
    dxf& xy(int code, double x, double y) { return g(code, x).g(code + 10, y).g(code + 20, 0.0); }
    dxf& line(const char* layer, double x1, double y1, double x2, double y2) {
        return g(0, "LINE").g(8, layer).xy(10, x1, y1).xy(11, x2, y2);
    }
    dxf& arc(const char* layer, double cx, double cy, double r, double a0, double a1) {
        // The angles are in degrees and the arc runs counterclockwise from a0 to a1, so 300 to 60
        // is a sweep of 120 degrees across zero.
        return g(0, "ARC").g(8, layer).xy(10, cx, cy).g(40, r).g(50, a0).g(51, a1);
    }
    dxf& circle(const char* layer, double cx, double cy, double r) {
        return g(0, "CIRCLE").g(8, layer).xy(10, cx, cy).g(40, r);
    }
    // A closed LWPOLYLINE: x, y, bulge per vertex.
    dxf& lwpoly(const char* layer, const std::vector<std::array<double, 3>>& v, bool closed = true) {
        // Group 90 announces the number of vertices, and the value 1 in group 70 closes the
        // polyline from its last vertex to its first.
        g(0, "LWPOLYLINE").g(8, layer).g(90, std::to_string(v.size())).g(70, closed ? "1" : "0");
        for (const auto& p : v) {
            g(10, p[0]).g(20, p[1]);
            // A bulge belongs to the vertex written just before it and bends the segment that
            // leaves this vertex. It is the tangent of a quarter of the sweep, so 1 is a half
            // circle, and a straight segment needs no group at all.
            if (p[2] != 0) g(42, p[2]);
        }
        return *this;
    }
    dxf& poly(const char* layer, const std::vector<std::array<double, 3>>& v) {
        // This older form keeps its vertices as entities of their own: group 66 announces them and
        // SEQEND ends them. The point at the origin is only a placeholder, since the shape comes
        // from the VERTEX entities.
        g(0, "POLYLINE").g(8, layer).g(66, "1").xy(10, 0, 0).g(70, "1");
        for (const auto& p : v) {
            g(0, "VERTEX").g(8, layer).xy(10, p[0], p[1]);
            if (p[2] != 0) g(42, p[2]);
        }
        return g(0, "SEQEND");
    }
    dxf& text(const char* layer, double x, double y, const std::string& t, double h = 0.1) {
        return g(0, "TEXT").g(8, layer).xy(10, x, y).g(40, h).g(1, t);
    }
    // The lines of a script on layer 0, from the top down.
    dxf& script(const std::vector<std::string>& lines) {
        double y = 100;
        // Each line is placed one unit below the one before, starting at 99. The converter orders
        // script texts by their height in the drawing, so other texts can be put between or after
        // these by choosing y.
        for (const std::string& l : lines) text("0", 0, y -= 1, l);
        return *this;
    }
    // The whole file: a header, a layer table and the entities so far.
    std::string file(const std::vector<std::string>& table = {"0"}) const {
        // The header and the layer table go into a second object and the entities collected so far
        // are appended to it. This drawing is left unchanged, so it can be turned into a file more
        // than once.
        dxf d;
        d.g(0, "SECTION").g(2, "HEADER").g(9, "$ACADVER").g(1, "AC1015").g(0, "ENDSEC");
        d.g(0, "SECTION").g(2, "TABLES").g(0, "TABLE").g(2, "LAYER").g(70, std::to_string(table.size()));
        for (const std::string& l : table) d.g(0, "LAYER").g(2, l).g(70, "0").g(62, "7").g(6, "CONTINUOUS");
        d.g(0, "ENDTAB").g(0, "ENDSEC");
        d.g(0, "SECTION").g(2, "ENTITIES");
        return d.s + s + "  0\nENDSEC\n  0\nEOF\n";
    }
};

// The line ends of a file: LF as written, CR LF or CR alone.
std::string with_ends(const std::string& text, const char* end) {
    std::string out;
    // Each line feed becomes the wanted line end and all other characters are copied as they are,
    // a NUL in the middle included.
    for (char c : text) {
        if (c == '\n')
            out += end;
        else
            out += c;
    }
    return out;
}

const std::vector<std::string> heat = {"TITLE 'drawn'", "VARIABLES", "  u", "EQUATIONS", "  u: div(grad(u)) + 1 = 0",
                                       "END"};

// A drawing converted and its script read and built: the areas of its regions.
struct converted {
    rddxf c;
    std::string text;
    std::unique_ptr<decl_read> read;
    // The text tells how far the conversion got: it stays as it is when the drawing is refused,
    // becomes the reader's message when the script is, and otherwise ends as "ok" or the message
    // of the domain build.
    std::string built = "not read";
    explicit converted(const std::string& bytes) {
        if (!c.read(bytes)) return;
        text = c.script();
        read = std::make_unique<decl_read>(text);
        if (read->outcome != "ok") {
            built = read->outcome;
            return;
        }
        quiet_logs quiet;
        try {
            read->p().domain.build_2d_domain();
            built = "ok";
        } catch (const rt_exception& e) {
            built = e.message;
        }
    }
    // This and area() go through the reader, which is null when the drawing was refused, so tests
    // have to check built first. Regions are numbered from 1.
    int regions() { return read->p().domain.regions.count; }
    double area(int r) { return read->p().domain.region_area(r); }
};

// Comparing areas checks the whole way from drawing to domain. A segment that is lost, joined
// wrongly or bent to the wrong side changes the area or keeps the domain from being built.
TEST(DxfConvert, DrawnShapesHaveTheirAreas) {
    struct Case {
        const char* name;
        dxf drawing;
        // The areas come from the shapes themselves. For the arc from 300 to 60 degrees with
        // radius 2, the sector of 4 pi/3 loses a triangle of sqrt(3). For the quarter ellipse with
        // half axes 2 and 1, the sector is 2 * (pi/2) / 2 = pi/2 and the triangle cut off by the
        // chord is 1, which leaves pi/2 - 1.
        std::vector<double> areas;  // per region, in the order of the layers
        // The order of the layers in the table sets the order of the regions: with "a" listed
        // before "b", the region of "a" comes first although "b" was drawn first.
        std::vector<std::string> table = {"0"};
    };
    // On a side of length 2, a bulge of 1 adds a half disc of radius 1, so the square of 4 becomes
    // 4 + pi/2. A bulge of -1 on the opposite side takes the same half disc away, and the area is
    // 4 again. The ellipses give their major axis as a vector from the centre: (sqrt 2, sqrt 2)
    // has length 2, and the ratio 0.5 makes the minor half axis 1.
    const std::vector<Case> cases = {
        {"four lines, one drawn backwards", dxf().line("plate", 0, 0, 3, 0).line("plate", 3, 2, 3, 0)
                                                  .line("plate", 3, 2, 0, 2).line("plate", 0, 2, 0, 0),
         {6}},
        {"lines and an arc make a half disc", dxf().line("disc", -1, 0, 1, 0).arc("disc", 0, 0, 1, 0, 180), {pi / 2}},
        {"an arc across 0 degrees and a line", dxf().arc("cap", 0, 0, 2, 300, 60).line("cap", 1, std::sqrt(3.0), 1, -std::sqrt(3.0)),
         {4 * pi / 3 - std::sqrt(3.0)}},
        {"a circle of radius 2", dxf().circle("c", 1, 1, 2), {4 * pi}},
        {"a square with a half disc bulging out and one bulging in",
         dxf().lwpoly("p", {{0, 0, 0}, {2, 0, 1}, {2, 2, 0}, {0, 2, -1}}), {4}},
        {"a square with a half disc bulging out", dxf().lwpoly("p", {{0, 0, 0}, {2, 0, 1}, {2, 2, 0}, {0, 2, 0}}),
         {4 + pi / 2}},
        {"a bulge of more than a half circle", dxf().lwpoly("p", {{0, 0, 2.0}, {2, 0, 0}}),
         // bulge 2: a sweep of 4 atan 2 about a centre below the chord.
         {[] {
             // The closing edge is a chord of length 2, so r = 1 / sin(t/2). With t = 4 atan 2,
             // about 4.43, the sine is 0.8 and the radius is 1.25.
             double t = 4 * std::atan(2.0), r = 1 / std::sin(t / 2);
             // This is the area of a circular segment. As t is more than half a turn, sin t is
             // -0.96 and the triangle is added rather than taken off, which gives about 4.21.
             return 0.5 * r * r * (t - std::sin(t));
         }()}},
        {"a POLYLINE of VERTEX entities with a bulge", dxf().poly("q", {{0, 0, 0}, {2, 0, 0}, {2, 2, 1}, {0, 2, 0}}),
         {4 + pi / 2}},
        {"a ring: a square with a circle hole", dxf().lwpoly("ring", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}})
                                                    .circle("ring", 2, 2, 1),
         {16 - pi}},
        {"a full ellipse of axes 2 and 1, turned", dxf().g(0, "ELLIPSE").g(8, "e").xy(10, 1, 1).xy(11, std::sqrt(2.0), std::sqrt(2.0))
                                                      .g(40, 0.5).g(41, 0.0).g(42, 2 * pi),
         {2 * pi}},
        {"half an ellipse closed by its major axis", dxf().g(0, "ELLIPSE").g(8, "e").xy(10, 0, 0).xy(11, 2, 0).g(40, 0.5)
                                                          .g(41, 0.0).g(42, pi).line("e", -2, 0, 2, 0),
         {pi}},
        {"a quarter of an ellipse about its minor axis, turned 30 degrees",
         dxf().g(0, "ELLIPSE").g(8, "e").xy(10, 1, 1).xy(11, 2 * std::cos(pi / 6), 2 * std::sin(pi / 6)).g(40, 0.5)
             .g(41, pi / 4).g(42, 3 * pi / 4)
             .line("e", 1 + 2 * std::cos(pi / 6) * std::cos(3 * pi / 4) - std::sin(pi / 6) * std::sin(3 * pi / 4),
                   1 + 2 * std::sin(pi / 6) * std::cos(3 * pi / 4) + std::cos(pi / 6) * std::sin(3 * pi / 4),
                   1 + 2 * std::cos(pi / 6) * std::cos(pi / 4) - std::sin(pi / 6) * std::sin(pi / 4),
                   1 + 2 * std::sin(pi / 6) * std::cos(pi / 4) + std::cos(pi / 6) * std::sin(pi / 4)),
         {pi / 2 - 1}},
        {"two layers are two regions", dxf().lwpoly("left", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}})
                                           .lwpoly("right", {{1, 0, 0}, {3, 0, 0}, {3, 1, 0}, {1, 1, 0}}),
         {1, 2}},
        {"layers listed with the default layer last", dxf().lwpoly("b", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}})
                                                          .lwpoly("a", {{1, 0, 0}, {3, 0, 0}, {3, 1, 0}, {1, 1, 0}}),
         {2, 1}, {"a", "b", "0"}},
        {"a side and an arc drawn twice, once backwards",
         dxf().line("d", 0, 0, 2, 0).line("d", 2, 0, 0, 0).arc("d", 0, 0, 2, 0, 90).arc("d", 0, 0, 2, 0, 90)
             .line("d", 0, 2, 0, 0),
         {pi}},
        {"segments on layer 0 are a region too", dxf().line("0", 0, 0, 1, 0).line("0", 1, 0, 0, 1).line("0", 0, 1, 0, 0),
         {0.5}},
        {"a layer missing from the table", dxf().lwpoly("stray", {{0, 0, 0}, {5, 0, 0}, {5, 1, 0}}), {2.5}},
    };
    for (const Case& c : cases)
        for (const char* end : {"\n", "\r\n", "\r"}) {
            SCOPED_TRACE(std::string(c.name) + (end[0] == '\r' ? end[1] ? " (CR LF)" : " (CR)" : " (LF)"));
            // The cases are constant and each is used three times, so the script text is added to
            // a copy. Otherwise it would appear once more with each kind of line end.
            dxf d = c.drawing;
            d.script(heat);
            converted k(with_ends(d.file(c.table), end));
            // ASSERT stops here because the next checks go through the reader, which may not exist
            // if the conversion failed.
            ASSERT_EQ(k.built, "ok") << k.text;
            ASSERT_EQ(k.regions(), int(c.areas.size())) << k.text;
            for (std::size_t r = 0; r < c.areas.size(); ++r) EXPECT_NEAR(k.area(int(r) + 1), c.areas[r], 1e-7) << k.text;
        }
}

TEST(DxfConvert, ScriptTextAndLabels) {
    dxf d;
    d.lwpoly("plate", {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}});
    d.text("plate", 2, 0.05, "VALUE(u)=0");        // near the middle of the bottom edge
    d.text("plate", 0.02, 2.03, "POINT VALUE(u)=1");  // near the corner where the path ends
    d.text("plate", 1, 1, "k = 2");                 // a line of the region
    // Centred on the right side by its alignment point (its group 10 point is not where it stands).
    d.g(0, "TEXT").g(8, "plate").xy(10, 0, 0).g(40, 0.1).g(1, "NATURAL(u)=0").g(72, "1").xy(11, 3.95, 1);
    // A long MTEXT comes in pieces, the early ones in group 3 and the last in group 1, and they
    // are joined before they are read. Codes for font, height and underline are dropped, and \P
    // starts a new line. Its height of 50 puts it below the script lines at 99 to 93 and above END
    // at -5.
    d.g(0, "MTEXT").g(8, "0").xy(10, 0, 50).g(40, 0.1).g(3, "{\\fArial|b0|i0;\\H0.1;PLOTS}\\P  \\Lcontour\\l(u)\\P").g(1, "  elevation(u) from (0,1) to (4,1)");
    d.script({"TITLE 'drawn'", "VARIABLES", "  u", "DEFINITIONS", "  k = 1", "EQUATIONS", "  u: div(k*grad(u)) + 1 = 0"});
    d.text("0", 0, -5, "END");
    converted k(d.file({"0", "plate"}));
    ASSERT_EQ(k.built, "ok") << k.text;
    // The regions are put in before PLOTS, where the script text alone would have run on. A label
    // for an edge is written before the line it applies to, and the point label before the line
    // that leaves its corner (0,2).
    EXPECT_EQ(k.text,
              "TITLE 'drawn'\nVARIABLES\n  u\nDEFINITIONS\n  k = 1\nEQUATIONS\n  u: div(k*grad(u)) + 1 = 0\n"
              "BOUNDARIES\n"
              "  REGION 1 'plate'\n"
              "    k = 2\n"
              "    start(0,0)\n"
              "    VALUE(u)=0\n"
              "    line to (4,0)\n"
              "    NATURAL(u)=0\n"
              "    line to (4,2)\n"
              "    line to (0,2)\n"
              "    POINT VALUE(u)=1\n"
              "    line to close\n"
              "PLOTS\n  contour(u)\n  elevation(u) from (0,1) to (4,1)\nEND\n");
}

// A label's condition holds on its own segment: where the next segment has
// no label for the variable, the default is written after the labelled
// segment; a next label for it, or a label that is the default already,
// needs none.
TEST(DxfConvert, AConditionEndsWithItsSegment) {
    struct Case {
        const char* what;
        std::vector<std::array<double, 3>> labels;  // x, y and which text: 0 VALUE(u)=0, 1 VALUE(u)=1, 2 NATURAL(u)=0
        const char* path;
    };
    // The third number of a label is an index into this array, stored as a double along with the
    // coordinates and turned into an int where it is used.
    const char* label_text[] = {"VALUE(u)=0", "VALUE(u)=1", "NATURAL(u)=0"};
    // The spacing tells where a condition came from: "NATURAL(u)=0" is the text of a label, while
    // "NATURAL(u) = 0" is written by the converter to end the condition before it. In the second
    // case VALUE(u)=1 replaces VALUE(u)=0 directly, so only the third edge needs the default.
    const Case cases[] = {
        {"one edge", {{2, 0.05, 0}},
         "    start(0,0)\n    VALUE(u)=0\n    line to (4,0)\n    NATURAL(u) = 0\n    line to (4,2)\n"
         "    line to (0,2)\n    line to close\n"},
        {"two edges in a row", {{2, 0.05, 0}, {3.95, 1, 1}},
         "    start(0,0)\n    VALUE(u)=0\n    line to (4,0)\n    VALUE(u)=1\n    line to (4,2)\n"
         "    NATURAL(u) = 0\n    line to (0,2)\n    line to close\n"},
        {"the default needs no end", {{2, 0.05, 2}},
         "    start(0,0)\n    NATURAL(u)=0\n    line to (4,0)\n    line to (4,2)\n    line to (0,2)\n"
         "    line to close\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dxf d;
        d.lwpoly("plate", {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}});
        for (const auto& l : c.labels) d.text("plate", l[0], l[1], label_text[int(l[2])]);
        d.script(heat);
        converted k(d.file({"0", "plate"}));
        ASSERT_EQ(k.built, "ok") << k.text;
        EXPECT_NE(k.text.find(std::string("  REGION 1 'plate'\n") + c.path), std::string::npos) << k.text;
    }
}

// Numbers are read and written in the C locale whatever the user's.
TEST(DxfConvert, NumbersIgnoreTheLocale) {
    dxf d;
    d.lwpoly("p", {{0.5, 0.25, 0}, {2.5, 0.25, 0}, {2.5, 1.75, 0}, {0.5, 1.75, 0}}).script(heat);
    // This text is made before the locale is changed and serves as the reference for the second
    // conversion.
    std::string before = converted(d.file()).text;
    const char* name = testlocale::set_decimal_comma_locale();
    // Without such a locale on the machine there is nothing to compare, so the test is skipped and
    // not passed.
    if (!name) GTEST_SKIP() << "no locale with a decimal comma is installed";
    converted k(d.file());
    // The locale belongs to the whole process, so it is set back before the checks, and the tests
    // that follow do not inherit the decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(k.text, before);
    EXPECT_NE(k.text.find("start(0.5,0.25)"), std::string::npos) << k.text;
    EXPECT_NEAR(k.area(1), 3, 1e-12);
}

// The tables grow as the drawing needs: a polygon of 70,000 vertices (more
// than 16 bits count, more than any fixed table held) whose group 90 says
// it has 4 is read whole.
TEST(DxfConvert, LargePolylinesAreReadWhole) {
    const int n = 70000;
    dxf d;
    // The polyline is written by hand because lwpoly() would put the true number of vertices in
    // group 90.
    d.g(0, "LWPOLYLINE").g(8, "big").g(90, "4").g(70, "1");
    for (int k = 0; k < n; ++k) d.g(10, std::cos(2 * pi * k / n)).g(20, std::sin(2 * pi * k / n));
    rddxf c;
    ASSERT_TRUE(c.read(d.file())) << c.result.message;
    // Slot 0 of the segments is not used, hence the - 1. A closed polygon has as many segments as
    // vertices, the closing one included.
    ASSERT_EQ(int(c.segments.size()) - 1, n);
    // The polygon is one closed chain: its signed area is that of the regular 70,000-gon.
    double area = 0;
    int j = 1, steps = 0;
    do {
        const dxfsegment& s = c.segments[std::size_t(j)];
        // Half the cross product of start and end is the signed area of the triangle with the
        // origin. Summed around a closed chain, it gives the area of the polygon.
        area += 0.5 * (s.start.x * s.end.y - s.end.x * s.start.y);
        j = s.next;
    } while (j != 1 && j > 0 && ++steps <= n);
    EXPECT_EQ(j, 1);
    EXPECT_NEAR(area, 0.5 * n * std::sin(2 * pi / n), 1e-9);
}

// A polygon drawn as 20,000 separate LINE entities, in a scrambled order and
// every third one backwards, is joined into one closed path.
TEST(DxfConvert, ScatteredLinesJoinIntoOnePath) {
    const int n = 20000;
    std::vector<int> order(n);
    // 7919 is a prime that does not divide 20000, so the products modulo n reach each number
    // exactly once. The order begins 0, 7919, 15838, 3757, and lines drawn one after the other are
    // far apart on the ring.
    for (int k = 0; k < n; ++k) order[std::size_t(k)] = int((std::int64_t(k) * 7919) % n);
    dxf d;
    for (int k : order) {
        // Neighbouring lines compute their common corner from the same formula. The last line ends
        // at an angle of 2 pi, where the sine is a tiny number and not 0, so that corner meets the
        // first only within the merge distance.
        double a0 = 2 * pi * k / n, a1 = 2 * pi * (k + 1) / n;
        if (k % 3 == 0)
            d.line("ring", std::cos(a1), std::sin(a1), std::cos(a0), std::sin(a0));
        else
            d.line("ring", std::cos(a0), std::sin(a0), std::cos(a1), std::sin(a1));
    }
    rddxf c;
    ASSERT_TRUE(c.read(d.file()));
    std::string text = c.script();
    // A path left open would leave a note. The text after << is evaluated only when the check
    // fails, so front() is not called on an empty list.
    EXPECT_TRUE(c.result.notes.empty()) << c.result.notes.front();
    std::size_t starts = 0;
    // Each path in the script begins with one "start(", so counting them counts the paths. The
    // increment moves past the match just found.
    for (std::size_t at = 0; (at = text.find("start(", at)) != std::string::npos; ++at) ++starts;
    EXPECT_EQ(starts, 1u);
    double area = 0;
    int j = 1, steps = 0;
    do {
        const dxfsegment& s = c.segments[std::size_t(j)];
        // This sum works only if joining has turned the backwards lines around, so that each
        // segment starts where the one before it ends.
        area += 0.5 * (s.start.x * s.end.y - s.end.x * s.start.y);
        j = s.next;
    } while (j != 1 && j > 0 && ++steps <= n);
    EXPECT_EQ(j, 1);
    // The absolute value is taken because the path may run round the ring in either direction,
    // depending on the line it began with.
    EXPECT_NEAR(std::abs(area), 0.5 * n * std::sin(2 * pi / n), 1e-9);
}

TEST(DxfConvert, MalformedDrawingsNameTheirLine) {
    auto entities = [](const std::string& body) { return "  0\nSECTION\n  2\nENTITIES\n" + body + "  0\nENDSEC\n  0\nEOF\n"; };
    struct Case {
        const char* name;
        std::string file;
        std::string message;
    };
    // The message names the line that is at fault: the code line for a wrong group and the value
    // line for a bad number. A circle without a radius is known only at the end of the entity and
    // names the line of its type. The binary header is built with its length of 22, because a
    // plain literal would end at its NUL. A bulge of 1e12 is a sweep of 4 atan(1e12), practically
    // a full turn.
    const Case cases[] = {
        {"a y code that is no y code", entities("  0\nLINE\n  8\nw\n 10\n1\n 30\n2\n"), "Invalid Y-coord code\nat line 11"},
        {"a bulge before any vertex", entities("  0\nLWPOLYLINE\n  8\nw\n 90\n2\n 42\n1\n 10\n0\n 20\n0\n"),
         "Bulge before any vertex\nat line 11"},
        {"a coordinate that is no number", entities("  0\nLINE\n 10\n1,5\n 20\n0\n"),
         "Invalid number '1,5' in group 10\nat line 8"},
        {"a vertex count that is no number", entities("  0\nLWPOLYLINE\n 90\nmany\n"),
         "Invalid integer 'many' in group 90\nat line 8"},
        {"a group code that is no number", entities("  0\nLINE\nten\n1\n"), "Invalid group code 'ten'\nat line 7"},
        {"a file that ends before a value", "  0\nSECTION\n  2\nENTITIES\n  0\nLINE\n 10\n", "The file ends before the value of group 10\nat line 7"},
        {"a section without its name", "  0\nSECTION\n  8\nENTITIES\n", "Illegal Group ID\nat line 3"},
        {"a bulge of a full turn", entities("  0\nLWPOLYLINE\n 10\n0\n 20\n0\n 42\n1e12\n 10\n1\n 20\n0\n"),
         "Bulge out of range\nat line 12"},
        {"a coordinate beyond any scale", entities("  0\nLINE\n 10\n1e200\n 20\n0\n"), "Coordinate out of range\nat line 8"},
        {"a circle without a radius", entities("  0\nCIRCLE\n 10\n0\n 20\n0\n"), "CIRCLE without a positive radius\nat line 6"},
        {"a binary file", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22), "A binary DXF file: save the drawing as ASCII DXF\nat line 1"},
        {"no geometry at all", entities("  0\nTEXT\n  1\nhello\n"), "The drawing holds no lines, arcs or polylines"},
        {"an empty file", "", "The drawing holds no lines, arcs or polylines"},
    };
    for (const Case& c : cases)
        for (const char* end : {"\n", "\r\n"}) {
            SCOPED_TRACE(std::string(c.name) + (end[1] ? " (CR LF)" : " (LF)"));
            rddxf k;
            EXPECT_FALSE(k.read(with_ends(c.file, end)));
            // One error is expected even when more could follow, since reading stops at the first.
            EXPECT_EQ(k.result.errors, 1);
            EXPECT_EQ(k.result.message, c.message);
        }
}

// A folder of its own for the file tests.
struct folder {
    // The process number in the name keeps test programs that run at the same time out of each
    // other's files.
    fs::path dir = fs::temp_directory_path() / ("qv_dxf_" + std::to_string(::getpid()));
    folder() { fs::create_directories(dir); }
    ~folder() { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    void write(const char* name, const std::string& text) const { std::ofstream(dir / name, std::ios::binary) << text; }
    // This takes a full path, as the converter returns it, while write() takes a bare name inside
    // the folder. A file that cannot be opened reads as empty text.
    std::string read(const std::string& name) const {
        std::ifstream in(name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST(DxfConvert, AnExistingScriptIsNotReplacedUnasked) {
    folder f;
    dxf d;
    d.lwpoly("p", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}).script(heat);
    f.write("tri.dxf", d.file());
    const std::string mine = "TITLE 'my own work'\n";
    f.write("tri.pde", mine);
    struct Case {
        const char* name;
        std::function<dxf_existing(const std::string&)> answer;
        bool ok;
        const char* script;   // the name written ("" none)
        bool renamed;
        bool kept;            // tri.pde still holds the user's text
    };
    // The cases build on each other and their order matters. Each new name finds the scripts of
    // the cases before it, so the numbers go up from 1 to 3. Cancel writes nothing, and overwrite
    // comes last because it destroys the user's text that the others check.
    const Case cases[] = {
        {"no question: a new name", nullptr, true, "tri_1.pde", true, true},
        {"again: the next free name", nullptr, true, "tri_2.pde", true, true},
        {"asked, the answer new name", [](const std::string&) { return dxf_existing::new_name; }, true, "tri_3.pde", true, true},
        {"asked, the answer cancel", [](const std::string&) { return dxf_existing::cancel; }, false, "", false, true},
        {"asked, the answer overwrite", [](const std::string&) { return dxf_existing::overwrite; }, true, "tri.pde", false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string asked;
        dxf_options o;
        // With no answer the option stays empty, which is the case of a caller who cannot be
        // asked. The function refers to locals of this loop, which is fine because the conversion
        // has finished before they go away.
        if (c.answer)
            o.on_existing = [&](const std::string& s) {
                asked = s;
                return c.answer(s);
            };
        dxf_result r = rddxf::convert(f.path("tri.dxf"), o);
        EXPECT_EQ(r.errors == 0, c.ok) << r.message;
        EXPECT_EQ(r.script, *c.script ? f.path(c.script) : "");
        EXPECT_EQ(r.renamed, c.renamed);
        if (c.answer) {
            // The question has to name the script that already exists, not the new name that may
            // be chosen instead.
            EXPECT_EQ(asked, f.path("tri.pde"));
        }
        EXPECT_EQ(f.read(f.path("tri.pde")) == mine, c.kept);
        if (!r.script.empty()) {
            EXPECT_EQ(decl_read(f.read(r.script)).outcome, "ok");
        }
    }
    // The plain entry point says which script it wrote, and why none when the drawing is missing.
    std::string script, error;
    EXPECT_TRUE(rddxf::convert(f.path("tri.dxf"), script, error));
    // By now tri.pde and the numbered scripts 1 to 3 exist, so the next free name is number 4.
    EXPECT_EQ(script, f.path("tri_4.pde"));
    EXPECT_FALSE(rddxf::convert(f.path("none.dxf"), script, error));
    // The variable still held the name from the call before. A failed conversion has to clear it,
    // so that the caller does not take an old script for a new one.
    EXPECT_EQ(script, "");
    EXPECT_EQ(error, "Can't open file " + f.path("none.dxf"));
}

// The merge distance: asked of the caller within 1e-6 to 1e-2 of the size;
// ends farther apart stay apart and the open path is told.
TEST(DxfConvert, MergeDistance) {
    dxf d;
    // A square of side 10 whose last corner misses its start by 0.01.
    d.line("p", 0, 0, 10, 0).line("p", 10, 0, 10, 10).line("p", 10, 10, 0, 10).line("p", 0, 10, 0, 0.01).script(heat);
    rddxf plain;
    ASSERT_TRUE(plain.read(d.file()));
    // The default is 1e-4 of the drawing's size, here 10. The gap of 0.01 is ten times wider, so
    // the two ends are not joined.
    EXPECT_DOUBLE_EQ(plain.merge, 0.001);
    std::string open = plain.script();
    ASSERT_EQ(plain.result.notes.size(), 1u);
    EXPECT_EQ(plain.result.notes[0], "On layer 'p' the path from (0,0) is not closed");
    rddxf asked;
    ASSERT_TRUE(asked.read(d.file()));
    double low = 0, high = 0;
    dxf_options o;
    // The function receives the proposed distance by reference and may change it; the bounds are
    // stored here to be checked later. The answer 0.02 lies within them and is wider than the gap,
    // so the path closes.
    o.ask_merge = [&](double& m, double lo, double hi) {
        low = lo;
        high = hi;
        m = 0.02;
        return true;
    };
    std::string closed = asked.script(o);
    // For a size of 10 the bounds are 1e-6 * 10 and 1e-2 * 10. They are known only after script()
    // has called the function.
    EXPECT_DOUBLE_EQ(low, 1e-5);
    EXPECT_DOUBLE_EQ(high, 0.1);
    EXPECT_TRUE(asked.result.notes.empty());
    decl_read r(closed);
    ASSERT_EQ(r.outcome, "ok");
    quiet_logs quiet;
    r.p().domain.build_2d_domain();
    EXPECT_NEAR(r.p().domain.region_area(1), 100, 1e-9);
}

}  // namespace
