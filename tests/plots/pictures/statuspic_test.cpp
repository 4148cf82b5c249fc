// Status pictures on meshes the two-dimensional pipeline built: the domain
// picture holds the domain outline (its black segments add up to the
// boundary's length and lie on it), the mesh picture every side of the mesh
// once (wire) or every cell filled and outlined (painted) with the outline
// over them, the title at the top; a redraw after a refinement shows the
// refined mesh with the outline in gray90; a line mesh (mode 1) leaves the
// picture and the state as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <memory>
#include <vector>

#include "drawing/palette.h"
#include "drawrecords.h"
#include "mesh/front2d/mesher2.h"
#include "mesh/refine/comprefine.h"
#include "plots/pictures/statuspic.h"
#include "tests/mesh/meshrefine.h"

namespace {

// A segment in world units.
struct segment {
    double x0, y0, x1, y1;
    double length() const { return std::hypot(x1 - x0, y1 - y0); }
};

// The segments drawn in a colour (lines, move-draw runs and polylines), in world units.
std::vector<segment> segments(const drawing& d, const std::vector<drawrecords::record>& rs, int color) {
    auto wx = [&](float f) { return d.wx0 + double(f) * d.wdx; };
    auto wy = [&](float f) { return d.wy0 + double(f) * d.wdy; };
    std::vector<segment> out;
    float px = 0, py = 0;
    for (const auto& r : rs) {
        if (r.op == dl::move) {
            px = r.f(0), py = r.f(1);
            continue;
        }
        if (r.color != color) {
            if (r.op == dl::draw) px = r.f(0), py = r.f(1);
            continue;
        }
        if (r.op == dl::line) {
            out.push_back({wx(r.f(0)), wy(r.f(1)), wx(r.f(2)), wy(r.f(3))});
        } else if (r.op == dl::draw) {
            out.push_back({wx(px), wy(py), wx(r.f(0)), wy(r.f(1))});
            px = r.f(0), py = r.f(1);
        } else if (r.op == dl::poly) {
            const auto p = r.points();
            for (std::size_t k = 1; k < p.size(); ++k)
                out.push_back({wx(p[k - 1].first), wy(p[k - 1].second), wx(p[k].first), wy(p[k].second)});
        }
    }
    return out;
}

double total_length(const std::vector<segment>& s) {
    double l = 0;
    for (const segment& g : s) l += g.length();
    return l;
}

// The sides of the live cells of a linear triangle mesh, each once.
int side_count(const coremesh& m) {
    std::set<std::pair<int, int>> sides;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int k = 1; k <= 3; ++k) {
            const int a = m.NODIX(c, k), b = m.NODIX(c, k % 3 + 1);
            sides.insert({std::min(a, b), std::max(a, b)});
        }
    }
    return int(sides.size());
}

int live_cells(const coremesh& m) {
    int n = 0;
    for (int c = 1; c <= m.NCELLS; ++c) n += m.cell_live(c);
    return n;
}

// A plane domain meshed by the pipeline (linear cells), with its status picture.
struct status_fixture {
    refinetest::plane_run p;
    plotstyle style;
    status_picture s;
    status_fixture(bool hole, bool paint) {
        p.h = 0.1;
        std::vector<int> loops = {p.polygon({{-1, -1}, {1, -1}, {1, 1}, {-1, 1}})};
        if (hole) loops.push_back(p.disk(0.5));
        p.region(loops);
        p.prepare();
        mesher2::grid2d(*p.mesh);
        style.init(0);
        s.canvas.setstyle(&style);
        s.dom = &p.d;
        s.paintgrid = paint ? 1 : 0;
    }
    std::vector<drawrecords::record> picture() { return drawrecords::read(s.canvas, 1); }
    int cell_color() const { return style.level_color(1, p.d.regions.count); }
};

struct shape_case {
    const char* what;
    bool hole;
    double perimeter;  // of the domain
    double area;       // of the domain
};
const shape_case shapes[] = {
    {"square", false, 8, 4},
    {"plate with a hole", true, 8 + M_PI, 4 - M_PI / 4},
};

}  // namespace

TEST(StatusPicture, TheDomainPictureIsTheDomainOutline) {
    for (const shape_case& c : shapes) {
        SCOPED_TRACE(c.what);
        status_fixture f(c.hole, true);
        ASSERT_NEAR(refinetest::total_area(*f.p.mesh), c.area, 0.01);
        doplot::status_domain(f.s, f.p.d, "Domain", nullptr);
        const auto rs = f.picture();
        const auto outline = segments(f.s.canvas, rs, palettes[0].black);
        ASSERT_FALSE(outline.empty());
        if (!c.hole) {
            EXPECT_EQ(outline.size(), 4u);
        }
        // The chords of an arc are 0.03 diameters long: their sum is the arc's length to 2e-4.
        EXPECT_NEAR(total_length(outline), c.perimeter, 1e-3 * c.perimeter);
        // Every end lies on the square's sides or on the hole's circle.
        for (const segment& g : outline)
            for (auto [x, y] : {std::pair{g.x0, g.y0}, std::pair{g.x1, g.y1}}) {
                const double square = std::min(std::fabs(std::fabs(x) - 1), std::fabs(std::fabs(y) - 1));
                const double circle = c.hole ? std::fabs(std::hypot(x, y) - 0.5) : 1;
                EXPECT_LT(std::min(square, circle), 1e-5) << x << ", " << y;
            }
        EXPECT_EQ(drawrecords::texts(rs).back(), "Domain");
        EXPECT_EQ(f.s.shown, status_picture::shows_domain);
        EXPECT_EQ(f.s.dom, &f.p.d);
    }
}

TEST(StatusPicture, TheMeshPictureDrawsEverySideOfTheMesh) {
    for (const shape_case& c : shapes) {
        for (bool paint : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (paint ? ", painted" : ", wire"));
            status_fixture f(c.hole, paint);
            const compmesh& m = *f.p.mesh;
            doplot::status_domain(f.s, f.p.d, "Domain", nullptr);
            const std::size_t outline = segments(f.s.canvas, f.picture(), palettes[0].black).size();
            doplot::status_mesh(f.s, m, 0, "Mesh", 0, 0);
            const auto rs = f.picture();
            const int cells = live_cells(m);
            ASSERT_GT(cells, 20);
            if (paint) {
                // Each cell filled in its region's colour and outlined in black, the domain over them.
                EXPECT_EQ(drawrecords::count(rs, dl::polyfill), cells);
                EXPECT_EQ(segments(f.s.canvas, rs, palettes[0].black).size(), std::size_t(3 * cells) + outline);
            } else {
                // Each side once, in the region's colour.
                EXPECT_EQ(int(segments(f.s.canvas, rs, f.cell_color()).size()), side_count(m));
                EXPECT_EQ(segments(f.s.canvas, rs, palettes[0].black).size(), outline);
            }
            EXPECT_EQ(drawrecords::texts(rs).back(), "Mesh");
            EXPECT_EQ(f.s.shown, status_picture::shows_mesh);
            EXPECT_EQ(f.s.mesh, &m);
            EXPECT_EQ(f.s.mode, 2);
        }
    }
}

TEST(StatusPicture, ARedrawShowsTheRefinedMeshWithAPaleOutline) {
    status_fixture f(true, false);
    compmesh& m = *f.p.mesh;
    doplot::status_mesh(f.s, m, 0, "Mesh", 0, 0);
    const int before = side_count(m);
    for (int c = 1; c <= m.NCELLS; ++c) m.MEASURE[c] = 1.0;
    ASSERT_GT(comprefine::refine(m, 0.5, 0, 1000000, false), 0);
    ASSERT_GT(side_count(m), before);
    doplot::show_status(f.s);
    const auto rs = f.picture();
    EXPECT_EQ(int(segments(f.s.canvas, rs, f.cell_color()).size()), side_count(m));
    EXPECT_TRUE(segments(f.s.canvas, rs, palettes[0].black).empty());
    EXPECT_NEAR(total_length(segments(f.s.canvas, rs, palettes[0].gray90)), 8 + M_PI, 1e-2);
    EXPECT_EQ(drawrecords::texts(rs).back(), "Mesh");
}

TEST(StatusPicture, ALineMeshLeavesThePictureAndTheStateAsTheyWere) {
    status_fixture f(false, true);
    compmesh line(nullptr, meshbasis::lin2, false, false);
    const int a = line.new_node_x(0, 0), b = line.new_node_x(1, 0);
    const int cell = line.new_cell(1);
    line.NODIX(cell, 1) = a, line.NODIX(cell, 2) = b;
    struct Case {
        const char* what;
        const coremesh* mesh;
        int mode;
    };
    const Case cases[] = {{"a line mesh in its own dimension", &line, 0}, {"mode 1", f.p.mesh.get(), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doplot::status_domain(f.s, f.p.d, "Domain", nullptr);
        const auto before = f.picture();
        doplot::status_mesh(f.s, *c.mesh, c.mode, "Mesh", 0, 0);
        const auto after = f.picture();
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t k = 0; k < after.size(); ++k) EXPECT_EQ(after[k].words, before[k].words) << k;
        EXPECT_EQ(f.s.shown, status_picture::shows_domain);
        EXPECT_EQ(f.s.mesh, nullptr);
        EXPECT_EQ(f.s.title, "Domain");
    }
}

// The layered build shows its surface and layer domains in the status
// picture and releases them later: the picture keeps the run's domain for
// the mesh pictures that follow, and a redraw after such a domain has gone
// leaves the picture as drawn instead of reading it.
TEST(StatusPicture, ADomainOfTheBuildIsNotKeptPastItsPicture) {
    status_fixture f(false, true);
    auto passing = std::make_unique<domain>();
    passing->short_copy(f.p.d);
    doplot::status_domain(f.s, *passing, "Surface 1 Domain", nullptr);
    EXPECT_EQ(f.s.shown, status_picture::shows_domain);
    EXPECT_EQ(f.s.dom, &f.p.d);
    const auto drawn = f.picture();
    passing.reset();
    doplot::show_status(f.s);
    const auto after = f.picture();
    ASSERT_EQ(after.size(), drawn.size());
    for (std::size_t k = 0; k < after.size(); ++k) EXPECT_EQ(after[k].words, drawn[k].words) << k;
    // The mesh picture outlines the run's domain.
    doplot::status_mesh(f.s, *f.p.mesh, 2, "Mesh", 0, 0);
    EXPECT_FALSE(segments(f.s.canvas, f.picture(), palettes[0].black).empty());
}
