// Encapsulated PostScript: every picture renders in Ghostscript without a
// PostScript error; pixels show a filled band's colour and no clipped line.
// Also the nice ranges, axis labels and contour bands.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "base/comma_locale.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"
#include "drawing/playlist.h"

namespace {

namespace fs = std::filesystem;

struct Image {
    int w = 0, h = 0;
    std::string rgb;
    // Pixel at page point (x, y) in points from the lower left of the bounding box.
    std::uint32_t at(double x, double y, double dpi) const {
        int px = int(x * dpi / 72), py = h - 1 - int(y * dpi / 72);
        return pixel(px, py);
    }
    // Pixel at column px, row py from the top left.
    std::uint32_t pixel(int px, int py) const {
        std::size_t i = 3 * (std::size_t(py) * w + px);
        return std::uint32_t(std::uint8_t(rgb[i])) << 16 | std::uint32_t(std::uint8_t(rgb[i + 1])) << 8 |
               std::uint8_t(rgb[i + 2]);
    }
    // Whether a pixel of columns x0..x1, rows y0..y1 (from the top left) is black.
    bool any_black(int x0, int y0, int x1, int y1) const {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (pixel(x, y) == 0) return true;
        return false;
    }
};

// Whether two colours differ by at most 2 in every channel (colours travel
// with two decimals).
bool near_colour(std::uint32_t a, std::uint32_t b) {
    for (int sh = 0; sh <= 16; sh += 8)
        if (std::abs(int((a >> sh) & 0xFF) - int((b >> sh) & 0xFF)) > 2) return false;
    return true;
}

class Eps : public ::testing::Test {
protected:
    fs::path dir;
    plotstyle style;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv_eps_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        style.init(0);
    }
    void TearDown() override {
        if (!std::getenv("QV_KEEP")) fs::remove_all(dir);
    }

    // Renders name.eps at dpi with Ghostscript; returns its exit code.
    int render(const std::string& name, double dpi, Image& img) {
        std::string eps = (dir / (name + ".eps")).string(), ppm = (dir / (name + ".ppm")).string();
        std::string cmd = "gs -q -dBATCH -dNOPAUSE -dSAFER -dEPSCrop -sDEVICE=ppmraw -r" +
                          std::to_string(int(dpi)) + " -sOutputFile=" + ppm + " " + eps + " > " +
                          (dir / "gs.log").string() + " 2>&1";
        int rc = std::system(cmd.c_str());
        std::ifstream in(ppm, std::ios::binary);
        // "P6", then width, height and the largest value, with comment lines between.
        auto number = [&in] {
            while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
            int v = 0;
            in >> v;
            return v;
        };
        std::string magic;
        in >> magic;
        img.w = number();
        img.h = number();
        number();
        in.get();
        img.rgb.assign(std::size_t(3) * img.w * img.h, 0);
        in.read(img.rgb.data(), std::streamsize(img.rgb.size()));
        return rc;
    }
    std::string base(const char* name) const { return (dir / name).string(); }
};

// One picture with every record kind the canvas makes, including the
// sequences that once left a lineto without a current point.
TEST_F(Eps, EveryRecordKindRendersAndClips) {
    const palette& p = palettes[0];
    drawing d;
    d.setstyle(&style);
    d.setlist(0);
    d.setwindowxy(0, 0, 1, 1, false);
    d.setcolor(p.red);
    d.rectfill(dbox{{0.1, 0.1, 0.4, 0.4}});
    d.setcolor(p.blue);
    d.clipwin(dbox{{0.6, 0.6, 0.7, 0.7}});
    d.linexy(0.9, 0.05, 0.9, 0.95);  // clipped away
    d.unclip();
    d.movexy(-0.5, 0.5);               // outside: no moveto
    d.drawxy(0.5, 0.5);                // the clipped start moves first
    d.setcolor(p.green);               // colour change inside a path
    d.drawxy(0.5, 0.8);
    d.setcolor_width(p.black, 3, 0);
    d.drawxy(0.55, 0.85);
    d.settextstyle(0, 40, 0, 90);
    d.settextjustify(0.5f, 0.5f);
    d.textxy(0.2, 0.8, "f(x) \\ (y");
    d.textxy(2.0, 2.0, "outside");     // clipped anchor
    d.drawxy(0.3, 0.6);                // draw after a clipped text anchor
    d.settextcolor(p.magenta);
    d.outtext("x");
    d.drawxy(0.35, 0.65);
    dpointvector tri;
    for (dpoint q : {dpoint{0.45, 0.1}, dpoint{0.55, 0.1}, dpoint{0.5, 0.2}}) tri.append(q);
    d.polyfill(tri);
    d.poly(tri);
    d.rect(dbox{{0.05, 0.05, 0.95, 0.95}});
    d.unclip();
    d.drawxy(0.4, 0.4);
    d.page->swap();
    d.exportplot(base("all").c_str(), 5, 800, 0);
    Image img;
    ASSERT_EQ(render("all", 36, img), 0) << std::ifstream((dir / "gs.log").string()).rdbuf();
    // Device unit u maps to u / 10 points.
    EXPECT_EQ(img.at(25 * 7.2, 25 * 5.4, 36), 0xFF0000u);   // inside the red band
    EXPECT_EQ(img.at(90 * 7.2, 20 * 5.4, 36), 0xFFFFFFu);   // where the clipped line would be
    std::ifstream in(base("all") + ".eps");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
    EXPECT_NE(text.find("(f\\(x\\) \\\\ \\(y)"), std::string::npos);
    EXPECT_EQ(text.find(','), std::string::npos);
}

using testlocale::set_decimal_comma_locale;

// Under a locale with a decimal comma the file's numbers still use points:
// the locale is checked to be in force (printf writes "0,5"), the file has
// no comma and renders.
TEST_F(Eps, NumbersIgnoreTheUsersLocale) {
    const palette& p = palettes[0];
    drawing d;
    d.setstyle(&style);
    d.setlist(0);
    d.setwindowxy(0, 0, 1, 1, false);
    d.setcolor_width(p.red, 3, 0);
    d.rectfill(dbox{{0.1, 0.1, 0.4, 0.4}});
    d.settextjustify(0.5f, 0.25f);
    d.textxy(0.6, 0.6, "label");
    d.linexy(0.05, 0.95, 0.95, 0.05);
    d.page->swap();
    const char* name = set_decimal_comma_locale();
    if (!name) GTEST_SKIP() << "no locale with a decimal comma is installed (test.sh generates de_DE.UTF-8)";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5") << name;
    d.exportplot(base("comma").c_str(), 5, 800, 0);
    std::setlocale(LC_NUMERIC, "C");
    std::ifstream in(base("comma") + ".eps");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find(','), std::string::npos);
    EXPECT_NE(text.find("1.00 0.00 0.00 C\n"), std::string::npos);  // numbers with decimals were written
    Image img;
    ASSERT_EQ(render("comma", 36, img), 0) << std::ifstream((dir / "gs.log").string()).rdbuf();
    EXPECT_EQ(img.at(25 * 7.2, 25 * 5.4, 36), 0xFF0000u);
}

// A filled U of 40,000 points takes several records: they paint the U and
// not the notch between its arms (which the fan of the records covers).
TEST_F(Eps, LongNonConvexPolygonPaintsOnlyItself) {
    const palette& p = palettes[0];
    // The U's outline, corner to corner, from the top of its left arm.
    const dpoint corners[] = {{0.1, 0.9}, {0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.7, 0.9},
                              {0.7, 0.3}, {0.3, 0.3}, {0.3, 0.9}, {0.1, 0.9}};
    double perimeter = 0;
    for (int c = 0; c + 1 < 9; ++c) perimeter += std::hypot(corners[c + 1].x - corners[c].x, corners[c + 1].y - corners[c].y);
    constexpr int points = 40000;
    dpointvector u;
    for (int c = 0; c + 1 < 9; ++c) {
        dpoint a = corners[c], b = corners[c + 1];
        int k = int(std::lround(points * std::hypot(b.x - a.x, b.y - a.y) / perimeter));
        for (int i = 0; i < k; ++i) u.append(dpoint{a.x + (b.x - a.x) * i / k, a.y + (b.y - a.y) * i / k});
    }
    ASSERT_GT(u.count(), 2 * dl::max_record_points);
    drawing d;
    d.setstyle(&style);
    d.setlist(0);
    d.setwindowxy(0, 0, 1, 1, false);
    d.setcolor(p.red);
    d.polyfill(u);
    d.page->swap();
    d.exportplot(base("u").c_str(), 5, 800, 0);
    Image img;
    ASSERT_EQ(render("u", 36, img), 0) << std::ifstream((dir / "gs.log").string()).rdbuf();
    struct Probe { double x, y; std::uint32_t rgb; };
    const Probe probes[] = {
        {0.5, 0.6, 0xFFFFFFu}, {0.4, 0.8, 0xFFFFFFu}, {0.6, 0.4, 0xFFFFFFu},  // the notch
        {0.95, 0.5, 0xFFFFFFu}, {0.5, 0.05, 0xFFFFFFu},                        // outside
        {0.2, 0.5, 0xFF0000u}, {0.8, 0.5, 0xFF0000u}, {0.5, 0.2, 0xFF0000u},   // the arms and the base
        {0.2, 0.85, 0xFF0000u}, {0.8, 0.85, 0xFF0000u},
    };
    for (const auto& q : probes) EXPECT_EQ(img.at(720 * q.x, 540 * q.y, 36), q.rgb) << q.x << "," << q.y;
}

// A 2-D frame with axes, a legend and contour bands over two triangles
// renders, and the band colours are the palette's.
TEST_F(Eps, FrameLegendAndBands) {
    const palette& p = palettes[0];
    drawing d;
    d.setstyle(&style);
    d.setlist(1);
    d.frame_axes(0, 0, 1, 1, 0, true);
    d.draw_axes("x", "y");
    d.title("bands");
    dvector L;
    drawing::nice_ticks(0, 2, 4, L, false, false);
    d.paint_triangle({0, 0}, {1, 0}, {1, 1}, 0, 1, 2, L, false);
    d.paint_triangle({0, 0}, {1, 1}, {0, 1}, 0, 2, 1, L, false);
    d.setlist(2);
    d.painted_legend(L, true, false, 0, 2, nullptr, 0);
    d.setlist(0);
    d.setwindowxy(0, 0, 1, 1, false);
    d.draw_orientation(3, 1.0, 0.5);
    d.page->swap();
    d.exportplot(base("frame").c_str(), 5, 800, 0);
    Image img;
    ASSERT_EQ(render("frame", 72, img), 0) << std::ifstream((dir / "gs.log").string()).rdbuf();
    ASSERT_EQ(img.w, 720);
    ASSERT_EQ(img.h, 540);
    // At 72 dpi a pixel is a point: the frame's unit square spans columns
    // 69..466 and rows 448..37 (from the top) of the grid layer.
    auto frame_pixel = [&img](double fx, double fy) { return img.pixel(int(69 + 397 * fx), int(448 - 411 * fy)); };
    const int bands = L.count() - 1;
    ASSERT_EQ(bands, 4);
    struct Band { double fx, fy; int band; int legend_row; };
    const Band cases[] = {{0.1, 0.1, 1, 97}, {0.5, 0.25, 2, 86}, {0.5, 0.75, 3, 76}, {0.9, 0.9, 4, 66}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.band);
        const std::uint32_t colour = p.entries[style.level_color(c.band, bands)];
        EXPECT_PRED2(near_colour, frame_pixel(c.fx, c.fy), colour);  // the band over the triangles
        EXPECT_PRED2(near_colour, img.pixel(502, c.legend_row), colour);  // its box in the legend
    }
    EXPECT_TRUE(img.any_black(20, 40, 66, 445));    // the y axis's tick labels
    EXPECT_TRUE(img.any_black(69, 450, 466, 485));  // the x axis's tick labels and name
    EXPECT_TRUE(img.any_black(69, 15, 466, 36));    // the title
    EXPECT_TRUE(img.any_black(520, 51, 604, 110));  // the legend's level texts
}

// The text of an export: one bracket per non-empty layer, one colour for
// two records of the same index, widths, font size and text offset.
TEST_F(Eps, ReplayText) {
    drawing d;
    d.setstyle(&style);
    d.setlist(0);
    d.setwindowxy(0, 0, 1, 1, false);
    d.setcolor_width(7, 1, 0);
    d.setcolor_width(7, 2, 0);
    d.settextstyle(0, 40, 0, 0);
    d.settextjustify(0, 0.5f);
    d.textxy(0.5, 0.5, "t");
    d.movexy(0.1, 0.1);
    d.drawxy(0.2, 0.2);
    d.page->swap();
    d.exportplot(base("text").c_str(), 5, 800, 0);
    std::ifstream in(base("text") + ".eps");
    std::string t((std::istreambuf_iterator<char>(in)), {});
    auto count = [&t](const std::string& what) {
        int n = 0;
        for (std::size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("0.00 0.00 1.00 C\n"), 1);
    EXPECT_EQ(count(" setlinewidth\n"), 2);
    EXPECT_EQ(count("/Helvetica 135 F\n"), 1);
    EXPECT_EQ(count("62 0.00 (t) 0 S\n"), 1);  // half the ascent of 135 x 0.931
    EXPECT_EQ(count("gsave\n"), 1);  // one layer bracket
    EXPECT_NE(t.find("L\nstroke\ngrestore\nshowpage\n% END\n"), std::string::npos);
    Image img;
    EXPECT_EQ(render("text", 10, img), 0);
}

// Vertical justification moves a text's baseline by the font's ascent
// (hanging text) or its descent (text standing above its anchor), as the
// screen does: a line hung from the baseline of another clears it, and a
// text set above a line sits just above it. Measured in the rendering: the
// foot of an "H" against a rule drawn at the anchor's height. Each font
// family is written in the font the screen takes for it.
TEST_F(Eps, VerticalJustificationUsesTheFontsAscentAndDescent) {
    struct Case {
        int family;      // 0 Helvetica, 1 Times-Roman, 2 Courier
        float vjust;
        double baseline;  // the baseline above the anchor, in ems
    };
    // Each family's unjustified text comes first: the others are measured from its foot.
    const Case cases[] = {{0, 0, 0}, {0, 1, -0.931}, {0, 0.5f, -0.4655}, {0, -1, 0.225},
                          {1, 0, 0}, {1, 1, -0.898}, {1, -1, 0.218},
                          {2, 0, 0}, {2, 1, -0.805}, {2, -1, 0.250}};
    int k = 0, unjustified = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "family " << c.family << ", vjust " << c.vjust);
        const std::string name = "vjust" + std::to_string(++k);
        drawing d;
        d.setstyle(&style);
        d.setlist(0);
        d.setwindowxy(0, 0, 1, 1, false);
        d.setcolor_width(palettes[0].black, 1, 0);
        d.linexy(0.05, 0.5, 0.15, 0.5);
        d.settextcolor(palettes[0].black);
        d.settextstyle(c.family, 40, 0, 0);
        d.settextjustify(0, c.vjust);
        d.textxy(0.3, 0.5, "H");
        d.page->swap();
        d.exportplot(base(name.c_str()).c_str(), 5, 800, 0);
        // The family's font, as the screen picks it.
        std::ifstream in(base(name.c_str()) + ".eps");
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        static const char* const fonts[] = {"/Helvetica 135 F\n", "/Times-Roman 135 F\n", "/Courier 135 F\n"};
        EXPECT_NE(text.find(fonts[c.family]), std::string::npos);
        Image img;
        ASSERT_EQ(render(name, 216, img), 0) << std::ifstream((dir / "gs.log").string()).rdbuf();
        // The rule's row, and the lowest row of the letter's ink.
        auto lowest_black = [&img](int x0, int x1) {
            for (int y = img.h - 1; y >= 0; --y)
                if (img.any_black(x0, y, x1, y)) return y;
            return -1;
        };
        const int rule = lowest_black(int(0.07 * img.w), int(0.13 * img.w));
        const int foot = lowest_black(int(0.29 * img.w), int(0.4 * img.w));
        ASSERT_GT(rule, 0);
        ASSERT_GT(foot, 0);
        const double em = 13.5 * 216 / 72;  // 1/40 of the 540-point page height
        if (c.vjust == 0) {
            EXPECT_LE(std::abs(rule - foot), 3);  // the baseline at the anchor
            unjustified = rule - foot;
        }
        EXPECT_NEAR((rule - foot - unjustified) / em, c.baseline, 0.03);
    }
}

// Tick labels of a linear axis: a common exponent for 1000..5000, true values for 0..5000.
TEST(Axes, TickLabels) {
    plotstyle st;
    st.init(0);
    auto labels = [&st](double x0, double x1) {
        drawing d;
        d.setstyle(&st);
        d.setlist(1);
        d.frame_axes(x0, 0, x1, 1, 0, false);
        d.lin_xaxis(nullptr);
        drawlist* l = d.page->list(1);
        l->swap();
        l->rewind();
        std::vector<std::string> out;
        bstring s;
        for (;;) {
            int n = 0;
            int op = l->getheader(n);
            if (op == 0) break;
            if (op == dl::text) {
                l->gettext(s, n);
                out.push_back(s.c_str());
            } else {
                for (int k = 0; k < n; ++k) l->getword();
            }
        }
        return out;
    };
    EXPECT_EQ(labels(1000, 5000),
              (std::vector<std::string>{"e3", "1.", "1.5", "2.", "2.5", "3.", "3.5", "4.", "4.5", "5."}));
    auto plain = labels(0, 5000);
    ASSERT_EQ(plain.size(), 11u);
    EXPECT_EQ(plain[1], "500.");
}

// The band between two levels is filled in its level colour.
TEST_F(Eps, BandColour) {
    drawing d;
    d.setstyle(&style);
    d.setlist(0);
    d.setwindowxy(0, 0, 1, 1, false);
    dvector L;
    for (double l : {0.0, 1.0, 2.0, 3.0}) L.append(l);
    // The value grows with x from 0 to 3: band k covers 1/3 of the width.
    d.paint_triangle({0, 0}, {1, 0}, {1, 1}, 0, 3, 3, L, false);
    d.paint_triangle({0, 0}, {1, 1}, {0, 1}, 0, 3, 0, L, false);
    d.page->swap();
    d.exportplot(base("band").c_str(), 5, 800, 0);
    Image img;
    ASSERT_EQ(render("band", 36, img), 0);
    const palette& p = palettes[0];
    auto near = near_colour;
    EXPECT_PRED2(near, img.at(720 * 0.5, 540 * 0.2, 36), p.entries[style.level_color(2, 3)]);
    EXPECT_PRED2(near, img.at(720 * 0.9, 540 * 0.2, 36), p.entries[style.level_color(3, 3)]);
    EXPECT_FALSE(near(p.entries[style.level_color(2, 3)], p.entries[style.level_color(3, 3)]));
}

// Records with arbitrary operands (NaN, infinities, huge or tiny values,
// any colour index) still give a file that Ghostscript renders.
TEST_F(Eps, ArbitraryOperandsRender) {
    const int ops[] = {dl::color, dl::move, dl::draw, dl::line, dl::rect, dl::rectfill, dl::poly, dl::polyfill,
                       dl::text, dl::clipwin, dl::unclip, dl::textstyle, dl::justify, dl::textcolor, 2, 40};
    std::uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;  // the low bits of the generator have short periods
    };
    const float specials[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0.5f, 0.0f, 1.0f, -0.2f, 1.3f};
    auto operand = [&] {
        std::uint32_t r = next();
        if ((r & 7) == 0) return drawlist::fbits(specials[(r >> 8) % 10]);
        if ((r & 7) == 1) return r;
        return drawlist::fbits(float(r % 1000) / 1000);
    };
    for (int pic = 0; pic < 3; ++pic) {
        drawing d;
        drawlist* l = d.page->list(0);
        for (int k = 0; k < 300; ++k) {
            int op = ops[next() % 16];
            int n = int(next() % 9);  // variable records, and now and then a record of the wrong size
            if (next() % 8 != 0) {
                if (op == dl::color || op == dl::textstyle || op == dl::textcolor) n = 1;
                if (op == dl::move || op == dl::draw || op == dl::justify) n = 2;
                if (op == dl::line || op == dl::rect || op == dl::rectfill || op == dl::clipwin) n = 4;
                if (op == dl::unclip) n = 0;
            }
            l->put(drawlist::header(op, n));
            for (int j = 0; j < n; ++j) l->put(op == dl::text ? (next() | 0x20202020u) & 0x7F7F7F7Fu : operand());
        }
        d.page->swap();
        std::string name = "fuzz" + std::to_string(pic);
        d.exportplot(base(name.c_str()).c_str(), 5, 800, 0);
        Image img;
        EXPECT_EQ(render(name, 10, img), 0) << std::ifstream((dir / "gs.log").string()).rdbuf();
    }
}

TEST(NiceRange, TickTables) {
    struct Case { double lo, hi; int n; double mantissa; int exponent, first, last; };
    const Case cases[] = {
        {0, 1, 5, 1, -1, 0, 10},
        {1000, 5000, 5, 0.5, 3, 2, 10},
        {0, 5000, 5, 5, 2, 0, 10},
        {-1, 1, 5, 3, -1, -3, 3},
        {3, 3, 5, 3, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hi);
        rangeinfo r;
        drawing::nice_range(r, c.lo, c.hi, c.n, 0.01);
        EXPECT_DOUBLE_EQ(r.mantissa, c.mantissa);
        EXPECT_EQ(r.exponent, c.exponent);
        EXPECT_EQ(r.first, c.first);
        EXPECT_EQ(r.last, c.last);
    }
    rangeinfo r;
    EXPECT_THROW(drawing::nice_range(r, 0, INFINITY, 5, 0.01), rt_exception);
    EXPECT_THROW(drawing::nice_range(r, NAN, 1, 5, 0.01), rt_exception);
    drawing::nice_range(r, -1.7e308, 1.7e308, 5, 0.01);  // ends, no overflow hang
    EXPECT_GT(r.last, r.first);
    dvector v;
    const int m = drawing::nice_ticks(0.13, 0.91, 5, v, false, true);
    EXPECT_EQ(m, v.count());
    EXPECT_EQ(v[1], 0.13);
    EXPECT_EQ(v[v.count()], 0.91);
    EXPECT_LE(drawing::nice_ticks(0, 1, 1000, v, false, false), 64);
    EXPECT_EQ(drawing::decade_exponent(0.05), -2);
    EXPECT_EQ(drawing::decade_exponent(500), 0);
    EXPECT_EQ(drawing::decade_exponent(12345), 4);
    drawing::log_range(r, 0, std::log(1000.0), 10);
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.last, 3);
    EXPECT_EQ(r.decade_code, 3);
    EXPECT_EQ(drawing::level_letter(53), 'a');
    EXPECT_EQ(drawing::curve_char(36), '[');
}

// The band polygons of a painted triangle cover exactly its area (the
// part above the top level is not painted; here the top level is above
// the largest value, so the whole triangle is covered).
TEST(Contour, BandsSumToTriangleArea) {
    plotstyle st;
    st.init(0);
    drawing d;
    d.setstyle(&st);
    d.setlist(1);
    d.setwindowxy(0, 0, 1, 1, false);
    dvector L;
    for (double l : {-0.5, 0.3, 0.9, 1.4, 2.5}) L.append(l);
    d.paint_triangle({0.1, 0.1}, {0.9, 0.2}, {0.3, 0.8}, 0.0, 1.0, 2.0, L, false);
    d.page->swap();
    drawlist* list = d.page->list(1);
    list->rewind();
    double area = 0;
    int fills = 0;
    spointvector pts;
    for (;;) {
        int n = 0;
        int op = list->getheader(n);
        if (op == 0) break;
        if (op != dl::polyfill) {
            for (int k = 0; k < n; ++k) list->getword();
            continue;
        }
        list->getfpoints(pts, n);
        ++fills;
        double a = 0;
        for (int i = 1; i <= pts.count(); ++i) {
            const spoint& p = pts[i];
            const spoint& q = pts[i % pts.count() + 1];
            a += double(p.x) * q.y - double(q.x) * p.y;
        }
        area += std::fabs(a) / 2;
    }
    const double exact = 0.5 * std::fabs((0.9 - 0.1) * (0.8 - 0.1) - (0.3 - 0.1) * (0.2 - 0.1));
    EXPECT_EQ(fills, 4);
    EXPECT_NEAR(area, exact, 1e-6);
}

}  // namespace
