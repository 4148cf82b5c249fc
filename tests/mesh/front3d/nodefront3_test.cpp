// The three-dimensional advancing front on closed shells: every cell
// positive, the cells fill exactly the enclosed volume, the boundary faces
// are the shell's triangles, interior faces are shared by two cells, and
// the quality and the scale independence hold.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "drawing/drawing.h"
#include "drawing/drawlist.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "tests/mesh/front3d/shells3.h"

namespace {

struct test_host : front3_host {
    std::string said;
    bool relax_on = true;
    bool relax() const override { return relax_on; }
    void pause_quit(const char* message) override { said += message; }
};

struct filled {
    bool ok = false;
    shells::report r;
    std::string said;
    int stop = 0;
};

filled fill(const shell3& s, double max_size, bool relax = true) {
    test_host h;
    h.relax_on = relax;
    compmesh m(nullptr, meshbasis::tet4, true, false);
    filled out;
    out.ok = fill_shell3(&h, s, m, max_size);
    out.r = shells::check(m, s);
    out.said = h.said + "\n" + h.stop_reason;
    out.stop = h.stop_code;
    return out;
}

}  // namespace

TEST(NodeFront3, FillsShells) {
    struct Case {
        const char* name;
        shell3 shell;
        double volume;
        double min_dihedral;  // degrees, the least allowed
        double mean_ratio;    // the least mean radius ratio allowed
    };
    // An L-prism of three unit cubes, a two-region box, a slab a quarter of
    // the spacing thick, two cubes that touch along one edge only.
    auto L = shells::voxels(8, 8, 4, 0.25, [](int i, int j, int) { return (i < 4 || j < 4) ? 1 : 0; });
    auto two = shells::voxels(6, 3, 3, 1.0 / 3, [](int i, int, int) { return i < 3 ? 1 : 2; });
    auto slab = shells::voxels(8, 8, 1, 0.25, [](int, int, int) { return 1; });
    for (auto& p : slab.nodes) p.z *= 0.25;
    auto pinch = shells::voxels(4, 4, 2, 0.5,
                                [](int i, int j, int) { return ((i < 2 && j < 2) || (i >= 2 && j >= 2)) ? 1 : 0; });
    const Case cases[] = {
        {"cube", shells::cube(4), 1.0, 20, 0.7},
        {"cylinder", shells::cylinder(1.0, 2.0, 24, 4, 8), 0, 13, 0.7},
        {"L-prism", L, 3.0, 20, 0.7},
        {"two regions", two, 2.0, 20, 0.7},
        {"thin slab", slab, 2 * 2 * 0.0625, 13, 0.2},
        {"pinch", pinch, 2 * 1 * 1 * 1, 20, 0.65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const filled f = fill(c.shell, 1e36);
        EXPECT_TRUE(f.ok) << f.said;
        EXPECT_EQ(f.stop, 0);
        EXPECT_GT(f.r.cells, 0);
        EXPECT_GT(f.r.min_volume, 0);
        // The cylinder's volume is that of its polygonal prism.
        const double want = c.volume > 0 ? c.volume : 0.5 * 24 * std::sin(2 * M_PI / 24) * 2.0;
        EXPECT_NEAR(f.r.volume, want, 1e-9 * want);
        EXPECT_TRUE(f.r.boundary_exact);
        EXPECT_EQ(f.r.bad_faces, 0);
        EXPECT_GE(f.r.min_dihedral, c.min_dihedral);
        EXPECT_GE(f.r.mean_ratio, c.mean_ratio);
        std::printf("%s: %d cells, min dihedral %.2f, mean ratio %.3f min ratio %.3f\n", c.name, f.r.cells,
                    f.r.min_dihedral, f.r.mean_ratio, f.r.min_ratio);
    }
}

// A front on the shell (no growth).
struct shell_front {
    compmesh m{nullptr, meshbasis::tet4, true, false};
    test_host host;
    nodefront3 f{&host, &m, 1e36};
    std::vector<int> vmap;
    explicit shell_front(const shell3& s, double spacing0 = 0.25) {
        double spacing = spacing0;
        vmap.assign(s.nodes.size(), 0);
        std::vector<double> sum(s.nodes.size(), 0);
        std::vector<int> cnt(s.nodes.size(), 0);
        for (const auto& t : s.tris) {
            const int v[3] = {t.a, t.b, t.c};
            for (int k = 0; k < 3; ++k) {
                const double l = norm(s.nodes[size_t(v[k])] - s.nodes[size_t(v[(k + 1) % 3])]);
                sum[size_t(v[k])] += l, ++cnt[size_t(v[k])];
                sum[size_t(v[(k + 1) % 3])] += l, ++cnt[size_t(v[(k + 1) % 3])];
            }
        }
        for (size_t i = 1; i < s.nodes.size(); ++i) {
            if (spacing0 <= 0) spacing = sum[i] / cnt[i];
            const int t = m.new_node(s.nodes[i], 0);
            vmap[i] = f.new_vertex(t, s.nodes[i], spacing);
            f.add_border(t, spacing);
        }
        for (const auto& t : s.tris) {
            const int a = vmap[size_t(t.a)], b = vmap[size_t(t.b)], c = vmap[size_t(t.c)];
            if (t.front_region == 1) f.new_face(a, b, c, t.face);
            else f.new_face(a, c, b, t.face);
        }
    }
};

TEST(NodeFront3, TacoAnglesAndSolidAngles) {
    // Inside a cube every edge between two walls is a quarter turn of the
    // empty region; coplanar faces are half a turn.
    const shell3 s = shells::cube(2);
    shell_front sf(s);
    int quarter = 0, half = 0, other = 0;
    for (int f = 1; f <= int(s.tris.size()); ++f)
        for (int k = 1; k <= 3; ++k) {
            int g = 0;
            const double a = sf.f.taco_angle(f, k, g);
            if (std::fabs(a - M_PI / 2) < 1e-9) ++quarter;
            else if (std::fabs(a - M_PI) < 1e-9) ++half;
            else ++other;
        }
    EXPECT_EQ(other, 0);
    EXPECT_EQ(quarter, 12 * 2 * 2);  // 12 edges of 2 segments, seen from both faces
    EXPECT_GT(half, 0);
    // Open solid angles: a corner 1/8, an edge middle 1/4, a face middle 1/2.
    struct Case { dpoint3 p; double solid; };
    const Case cases[] = {{{0, 0, 0}, 0.125}, {{0.5, 0, 0}, 0.25}, {{0.5, 0.5, 0}, 0.5}, {{1, 1, 1}, 0.125}};
    for (const auto& c : cases) {
        int n = 0;
        for (size_t i = 1; i < s.nodes.size(); ++i)
            if (norm(s.nodes[i] - c.p) < 1e-12) n = sf.vmap[i];
        ASSERT_GT(n, 0);
        ASSERT_TRUE(sf.f.vertex_data(n));
        EXPECT_NEAR(sf.f.solid_angle(n), c.solid, 1e-9);
    }
}

TEST(NodeFront3, SameMeshAtEveryScale) {
    // A domain in millimetres meshes as one in metres or kilometres, a
    // fixed point inside included: it is captured at the same advance, and
    // every node lies at the same place in units of the shell's size, every
    // cell has the same corners.
    struct Case { double scale; };
    const Case cases[] = {{1e-3}, {1.0}, {1e3}};
    int cells = -1;
    std::vector<dpoint3> first_nodes;
    std::vector<int> first_cells;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        shell3 s = shells::cube(4);
        s.fixed.push_back({{0.45, 0.5, 0.55}, 1});
        s = shells::scaled(s, c.scale);
        test_host h;
        compmesh m(nullptr, meshbasis::tet4, true, false);
        ASSERT_TRUE(fill_shell3(&h, s, m, 1e36)) << h.stop_reason;
        const shells::report r = shells::check(m, s);
        EXPECT_GT(r.min_volume, 0);
        EXPECT_NEAR(r.volume, std::pow(c.scale, 3), 1e-9 * std::pow(c.scale, 3));
        EXPECT_TRUE(r.boundary_exact);
        EXPECT_EQ(r.bad_faces, 0);
        // The fixed point is the node after the shell's.
        const int fixed = int(s.nodes.size());
        ASSERT_LE(fixed, m.NODES);
        EXPECT_GT(m.NODECELLS[fixed].count(), 0);
        if (cells < 0) cells = r.cells;
        EXPECT_EQ(r.cells, cells);
        std::vector<dpoint3> nodes;
        std::vector<int> corners;
        for (int n = 1; n <= m.NODES; ++n) nodes.push_back((1 / c.scale) * m.POS[n]);
        for (int k = 1; k <= m.NCELLS; ++k)
            if (m.cell_live(k))
                for (int j = 1; j <= 4; ++j) corners.push_back(m.NODIX(k, j));
        if (first_nodes.empty()) {
            first_nodes = nodes, first_cells = corners;
            continue;
        }
        ASSERT_EQ(nodes.size(), first_nodes.size());
        EXPECT_EQ(corners, first_cells);
        for (size_t i = 0; i < nodes.size(); ++i) EXPECT_LT(norm(nodes[i] - first_nodes[i]), 1e-9);
    }
}

TEST(NodeFront3, FailureIsReportedAndBounded) {
    // A shell facing outward encloses the whole of space: the front can
    // never close.  It must stop within its cell limit, say so and raise
    // the stop code; so must a front whose cell limit is too small.
    shell3 s = shells::cube(2);
    for (auto& t : s.tris) std::swap(t.front_region, t.back_region);
    test_host h;
    compmesh m(nullptr, meshbasis::tet4, true, false);
    EXPECT_FALSE(fill_shell3(&h, s, m, 1e36));
    EXPECT_GE(h.stop_code, 103);
    EXPECT_NE(h.said.find("Mesh Construction Has Failed\nin Layer 1 Region 1!\n(this will leave holes in the mesh)"),
              std::string::npos);

    shell_front sf(shells::cube(3));
    sf.f.cell_limit = 10;
    EXPECT_FALSE(sf.f.growfront3(1, 2));
    EXPECT_LE(sf.f.tetrahedra(), 10);
    EXPECT_GE(sf.host.stop_code, 103);
    EXPECT_NE(sf.host.said.find("in Layer 2 Region 1!"), std::string::npos);
    EXPECT_NE(sf.host.stop_reason.find("stopped shrinking"), std::string::npos);
    // The question itself says why: a run without a window logs only it.
    EXPECT_NE(h.said.find("(this will leave holes in the mesh)\n"), std::string::npos);
    EXPECT_NE(sf.host.said.find("(this will leave holes in the mesh)\nthe front stopped shrinking"), std::string::npos);
}

TEST(NodeFront3, StarFillNeverInverts) {
    // A U of five unit cubes is seen whole from no point: the star fill
    // must leave it as it is.  A cube is seen from its centre: one piece.
    struct Case { const char* name; shell3 shell; int filled; };
    const Case cases[] = {
        {"U", shells::voxels(3, 2, 1, 1.0, [](int i, int j, int) { return (j == 0 || i != 1) ? 1 : 0; }), 0},
        {"cube", shells::cube(1), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell_front sf(c.shell, 1.0);
        sf.f.build_scales();
        EXPECT_EQ(sf.f.star_fill(1000), c.filled);
        for (int k = 1; k <= sf.m.NCELLS; ++k) EXPECT_GT(sf.m.cell_volume(k), 0);
        EXPECT_EQ(sf.f.live_faces(), c.filled ? 0 : int(c.shell.tris.size()));
    }
}

TEST(NodeFront3, RandomVoxelUnionsNeverOverlap) {
    // Unions of random unit cubes (two voxels a side), pinched along edges
    // and at corners: whether or not the front closes, no cell is inverted
    // and the cells never cover more than the union; when it closes they
    // cover it exactly.  A front that does not close is reported as failed.
    std::uint32_t seed = 1;
    int closed = 0;
    const int trials = 20;
    for (int trial = 0; trial < trials; ++trial) {
        std::vector<int> on(64);
        for (auto& x : on) {
            seed = seed * 1664525u + 1013904223u;
            x = (seed >> 16) % 100 < 60;
        }
        SCOPED_TRACE(trial);
        const shell3 s = shells::voxels(8, 8, 8, 0.5, [&](int i, int j, int k) { return on[size_t((i / 2) * 16 + (j / 2) * 4 + k / 2)]; });
        double volume = 0;
        for (int x : on) volume += x;
        test_host h;
        compmesh m(nullptr, meshbasis::tet4, true, false);
        const bool ok = fill_shell3(&h, s, m, 1e36);
        const shells::report r = shells::check(m, s);
        EXPECT_GT(r.min_volume, 0);
        EXPECT_LE(r.volume, volume * (1 + 1e-9));
        if (ok) {
            ++closed;
            EXPECT_NEAR(r.volume, volume, 1e-9 * volume);
            EXPECT_TRUE(r.boundary_exact);
            EXPECT_EQ(r.bad_faces, 0);
        } else {
            EXPECT_GE(h.stop_code, 103);
            EXPECT_NE(h.said.find("Mesh Construction Has Failed"), std::string::npos);
        }
    }
    // Most close; the rest leave twisted cavities that no point sees whole.
    EXPECT_GE(closed, trials - 3);
    std::printf("%d of %d closed\n", closed, trials);
}

namespace {

// The lines and texts of a drawing's published grid list, at each repaint.
struct front_picture {
    int lines = 0;
    std::vector<std::string> texts;
};

struct front_snapshots : drawing {
    std::vector<front_picture> shots;
    void refresh() override {
        front_picture p;
        drawlist* l = page->list(1);
        l->rewind();
        for (;;) {
            int n = 0;
            const int op = l->getheader(n);
            if (op == dl::end) break;
            if (op == dl::text) {
                bstring t;
                l->gettext(t, n);
                p.texts.emplace_back(t.c_str());
                continue;
            }
            if (op == dl::line) ++p.lines;
            for (int k = 0; k < n; ++k) l->getword();
        }
        shots.push_back(p);
    }
};

struct showing_host : test_host {
    front_snapshots canvas;
    std::vector<int> lines_when_asked;
    drawing* debug_drawing() override { return &canvas; }
    void pause_quit(const char* message) override {
        test_host::pause_quit(message);
        lines_when_asked.push_back(canvas.shots.empty() ? -1 : canvas.shots.back().lines);
    }
};

}  // namespace

TEST(NodeFront3, FailedFrontIsShownBeforeTheQuestion) {
    // A front stopped by its cell limit draws its faces' edges once each,
    // with its vertex numbers and the message, on the run's drawing (on the
    // solver thread, from its own records) before the run asks.
    compmesh m(nullptr, meshbasis::tet4, true, false);
    showing_host h;
    nodefront3 f(&h, &m, 1e36);
    const shell3 s = shells::cube(1);
    std::vector<int> v(s.nodes.size());
    for (size_t i = 1; i < s.nodes.size(); ++i) {
        const int t = m.new_node(s.nodes[i], 0);
        v[i] = f.new_vertex(t, s.nodes[i], 1.0);
        f.add_border(t, 1.0);
    }
    for (const auto& t : s.tris)
        if (t.front_region == 1) f.new_face(v[size_t(t.a)], v[size_t(t.b)], v[size_t(t.c)], t.face);
        else f.new_face(v[size_t(t.a)], v[size_t(t.c)], v[size_t(t.b)], t.face);
    f.cell_limit = 1;  // the first cell ends the growth
    const int faces_before = f.live_faces();
    ASSERT_FALSE(f.growfront3(1, 1));
    ASSERT_EQ(h.lines_when_asked.size(), 1u);
    // A closed front of F faces has 3F/2 edges.
    EXPECT_EQ(h.lines_when_asked[0], 3 * f.live_faces() / 2);
    EXPECT_GT(f.live_faces(), 0);
    EXPECT_LE(f.live_faces(), faces_before + 2);
    const front_picture& p = h.canvas.shots.back();
    int numbers = 0;
    bool message = false;
    for (const auto& t : p.texts) {
        numbers += !t.empty() && std::isdigit(static_cast<unsigned char>(t[0]));
        message = message || t.find("Mesh Construction Has Failed") != std::string::npos;
    }
    EXPECT_EQ(numbers, f.live_vertices());
    EXPECT_TRUE(message);
}

TEST(NodeFront3, SpacingAndItsIntegral) {
    // One border node of spacing 0.1 at the origin, growth 0.25: the spacing
    // at p is min(max, 0.1 + 0.25 |p|).  Integrating one spacing-normalised
    // unit along x from a point where the field is flat (beyond the cap)
    // gives the cap; from the origin, where it grows, a little more than 0.1.
    compmesh m(nullptr, meshbasis::tet4, true, false);
    test_host h;
    nodefront3 f(&h, &m, 0.5);
    const int t = m.new_node({0, 0, 0}, 0);
    f.add_border(t, 0.1);
    f.build_scales();
    struct Case { dpoint3 p; double spacing; };
    const Case cases[] = {{{0, 0, 0}, 0.1}, {{0.4, 0, 0}, 0.2}, {{0, 0, 3}, 0.5}};
    for (const auto& c : cases) EXPECT_NEAR(f.bspace_feature(c.p), c.spacing, 1e-12);
    dpoint3 end;
    const double flat = f.integrate_scale(end, {3, 0, 0}, {1, 0, 0}, 0.5);
    // Twenty steps of 5% of 0.5 (or twenty-one when rounding leaves t just below 1).
    EXPECT_TRUE(std::fabs(flat - 0.5) < 1e-9 || std::fabs(flat - 0.525) < 1e-9) << flat;
    EXPECT_NEAR(end.x, 3 + flat, 1e-12);
    const double growing = f.integrate_scale(end, {0, 0, 0}, {1, 0, 0}, 0.1);
    // The exact length L solves ln((0.1 + 0.25 L) / 0.1) / 0.25 = 1.
    const double exact = 0.1 * (std::exp(0.25) - 1) / 0.25;
    EXPECT_NEAR(growing, exact, 0.05 * 0.1 * 1.3);
    EXPECT_GT(growing, 0.1);
    // Toward a finer spacing the length is shorter than the starting spacing.
    const double shrinking = f.integrate_scale(end, {0.4, 0, 0}, {-1, 0, 0}, 0.2);
    EXPECT_LT(shrinking, 0.2);
    const double fixed_point = f.iterate_scale(end, {3, 0, 0}, {1, 0, 0}, 0.5);
    EXPECT_NEAR(fixed_point, 0.5, 1e-12);
}

namespace {

// Edges of the mesh's cells that join two nodes of one domain face without
// being an edge of the shell: a link that cut across the face.
int edges_across_faces(const compmesh& m, const shell3& s) {
    std::set<std::pair<int, int>> shell_edges;
    for (const auto& t : s.tris) {
        const int v[3] = {t.a, t.b, t.c};
        for (int k = 0; k < 3; ++k)
            shell_edges.insert({std::min(v[k], v[(k + 1) % 3]), std::max(v[k], v[(k + 1) % 3])});
    }
    std::set<std::pair<int, int>> across;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int i = 1; i <= 4; ++i)
            for (int j = i + 1; j <= 4; ++j) {
                const int a = std::min(m.NODIX(c, i), m.NODIX(c, j)), b = std::max(m.NODIX(c, i), m.NODIX(c, j));
                if (m.common_face(a, b) > 0 && !shell_edges.count({a, b})) across.insert({a, b});
            }
    }
    return int(across.size());
}

}  // namespace

TEST(NodeFront3, LinksNeverCutAcrossAFace) {
    // A lens: one curved face through an equator of m nodes and two poles,
    // flat enough that the tacos along the equator fold sharply.  Closing
    // one would join the poles straight through the region although they
    // are not neighbours on the face; the front must fill the lens from
    // links between neighbours and its own interior nodes.  The same holds
    // for the curved wall of a cylinder and for boxes whose faces are flat.
    auto lens = [](int m, double height) {
        shell3 s;
        const int top = s.add_node({0, 0, height}, 0, 3, 1);
        const int bottom = s.add_node({0, 0, -height}, 0, 3, 1);
        std::vector<int> eq;
        for (int i = 0; i < m; ++i) {
            const double t = 2 * M_PI * i / m;
            eq.push_back(s.add_node({std::cos(t), std::sin(t), 0}, 0, 3, 1));
        }
        for (int i = 0; i < m; ++i) {
            const int a = eq[size_t(i)], b = eq[size_t((i + 1) % m)];
            s.tris.push_back({top, b, a, 1, 0, 1});     // normals into the lens
            s.tris.push_back({bottom, a, b, 1, 0, 1});
        }
        return s;
    };
    struct Case {
        const char* name;
        shell3 shell;
    };
    const Case cases[] = {
        {"lens of three", lens(3, 0.3)},
        {"lens of five", lens(5, 0.25)},
        {"lens of eight", lens(8, 0.2)},
        {"cylinder", shells::cylinder(1.0, 2.0, 24, 4, 8)},
        {"cube", shells::cube(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_host h;
        compmesh m(nullptr, meshbasis::tet4, true, false);
        EXPECT_TRUE(fill_shell3(&h, c.shell, m, 1e36)) << h.said << h.stop_reason;
        const shells::report r = shells::check(m, c.shell);
        EXPECT_EQ(edges_across_faces(m, c.shell), 0);
        EXPECT_GT(r.cells, 0);
        EXPECT_GT(r.min_volume, 0);
        EXPECT_TRUE(r.boundary_exact);
        EXPECT_EQ(r.bad_faces, 0);
    }
}

TEST(NodeFront3, ProgressRisesToTheCellCount) {
    // The growth reports its share of the volume as rising percentages,
    // each step more than one point, and the node and cell counts as they
    // grow; the last counts are those of the finished mesh.  The phase
    // times go to the log only under "GRID3".
    struct recording_host : test_host {
        std::vector<int> percents;
        std::vector<std::pair<int, int>> counts;
        bool grid3 = false;
        bool debug_grid3() const override { return grid3; }
        void progress_update(int p) override { percents.push_back(p); }
        void report_counts(int nodes, int cells) override { counts.push_back({nodes, cells}); }
    };
    for (bool grid3 : {false, true}) {
        SCOPED_TRACE(grid3 ? "GRID3" : "quiet");
        recording_host h;
        h.grid3 = grid3;
        std::FILE* log = std::tmpfile();
        ASSERT_NE(log, nullptr);
        FILE* const was = current_context()->log_stream;
        current_context()->log_stream = log;
        compmesh m(nullptr, meshbasis::tet4, true, false);
        const bool ok = fill_shell3(&h, shells::cube(6), m, 1e36);
        current_context()->log_stream = was;
        EXPECT_TRUE(ok) << h.said << h.stop_reason;
        ASSERT_GE(h.percents.size(), 3u);
        for (size_t i = 1; i < h.percents.size(); ++i) EXPECT_GT(h.percents[i], h.percents[i - 1] + 1);
        EXPECT_GT(h.percents.front(), 1);
        EXPECT_LE(h.percents.back(), 100);
        EXPECT_GE(h.percents.back(), 90);
        ASSERT_GE(h.counts.size(), 3u);
        for (size_t i = 1; i < h.counts.size(); ++i) {
            EXPECT_GE(h.counts[i].first, h.counts[i - 1].first);
            EXPECT_GE(h.counts[i].second, h.counts[i - 1].second);
        }
        int live = 0;
        for (int c = 1; c <= m.NCELLS; ++c) live += m.cell_live(c);
        EXPECT_EQ(h.counts.back().second, live);
        EXPECT_EQ(h.counts.back().first, m.NODES);
        EXPECT_GT(h.counts.front().second, 0);
        EXPECT_LT(h.counts.front().second, live);
        std::rewind(log);
        std::string text;
        char line[256];
        while (std::fgets(line, sizeof line, log)) text += line;
        std::fclose(log);
        for (const char* want : {"BUILD_TACOS TIME ", "TESTED ", "LINK_TACO TIME = ", "BUILD VERTEX DATA NACTIVE=",
                                 "ADVANCE TIME = ", "BORDERBOX TIME = "})
            EXPECT_EQ(text.find(want) != std::string::npos, grid3) << want;
        // The cube of six squares a side has 6 x 36 x 2 / 2 + 2 = 218 border nodes;
        // the grid's check, run every cycle under GRID3, finds nothing wrong.
        EXPECT_EQ(text.find(" 218 BORDERNODES\n") != std::string::npos, grid3);
        EXPECT_EQ(text.find("WRONG BOX"), std::string::npos);
        EXPECT_EQ(text.find("MISMATCH"), std::string::npos);
    }
}

TEST(NodeFront3, ProgressStepsOfMoreThanOnePoint) {
    // A report follows only a growth of more than one point over the last
    // reported percentage; it is rounded and never passes 100.
    struct recording_host : test_host {
        std::vector<int> percents;
        int counts = 0;
        void progress_update(int p) override { percents.push_back(p); }
        void report_counts(int, int) override { ++counts; }
    };
    recording_host h;
    compmesh m(nullptr, meshbasis::tet4, true, false);
    nodefront3 f(&h, &m, 1e36);
    m.domain_measure = 200;
    struct Case { double built; int shown; };  // shown -1: no report
    const Case cases[] = {{2.0, -1}, {2.02, 1}, {4.0, -1}, {4.2, 2}, {9.0, 5}, {11.9, -1}, {12.1, 6},
                          {150, 75}, {199.0, 100}, {230, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.built);
        const size_t before = h.percents.size();
        m.cells_measure = c.built;
        f.report_progress();
        if (c.shown < 0) {
            EXPECT_EQ(h.percents.size(), before);
        } else {
            ASSERT_EQ(h.percents.size(), before + 1);
            EXPECT_EQ(h.percents.back(), c.shown);
        }
        EXPECT_EQ(h.counts, int(h.percents.size()));
    }
}
