// The refinement pass and the merges: a pass driven by an error field keeps
// the mesh conforming with its area and splits every cell above the
// threshold, the node limit holds up to the last split's nodes, merges undo
// splits until the mesh is node for node the one before, the halves of split
// boundary sides stay flagged as boundary sides through splits and merges,
// splits of periodic sides keep the new nodes mutual images at the mapped
// positions, and splits of contact sides keep them mutual twins.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "base/runtime/rtexception.h"
#include "mesh/front2d/mesher2.h"
#include "mesh/model/compmesh.h"
#include "mesh/refine/comprefine.h"
#include "mesh/refine/refine.h"
#include "tests/mesh/meshrefine.h"

using refinetest::boundary_flag_fault;
using refinetest::conformity_fault;
using refinetest::flagged_boundary_length;
using refinetest::total_area;

namespace {

// Everything of a mesh that a split and its merge must give back.
struct canon {
    int nodes = 0, cells = 0;
    std::vector<std::vector<double>> pos;
    std::vector<std::set<int>> lists;
    std::vector<int> image;
    std::vector<std::vector<int>> rows;
};

canon snapshot(const compmesh& m) {
    canon s;
    s.nodes = m.NODES;
    s.cells = m.NCELLS;
    for (int n = 1; n <= m.NODES; ++n) {
        s.pos.push_back({m.POS[n].x, m.POS[n].y, double(m.NODEFLAGS[n] & node_alive)});
        std::set<int> l;
        for (int i = 1; i <= m.NODECELLS[n].count(); ++i) l.insert(m.NODECELLS[n][i]);
        s.lists.push_back(l);
        s.image.push_back(m.keep_image && m.IMAGE.count() >= n ? m.IMAGE[n] : 0);
    }
    for (int c = 1; c <= m.NCELLS; ++c) {
        std::vector<int> row{m.CELLFLAGS[c] & cell_alive};
        for (int k = 1; k <= m.nodes_per_cell; ++k) row.push_back(m.NODIX(c, k));
        for (int k = 1; k <= m.cell_dim + 1; ++k) row.push_back(m.NABOR(c, k));
        for (int k = 1; k <= m.cell_dim + 1; ++k) row.push_back(m.BDID(c, k));
        s.rows.push_back(row);
    }
    return s;
}

void expect_same(const canon& a, const canon& b) {
    ASSERT_EQ(a.nodes, b.nodes);
    ASSERT_EQ(a.cells, b.cells);
    for (size_t i = 0; i < a.pos.size(); ++i) {
        SCOPED_TRACE("node " + std::to_string(i + 1));
        EXPECT_EQ(a.pos[i], b.pos[i]);
        EXPECT_EQ(a.lists[i], b.lists[i]);
        EXPECT_EQ(a.image[i], b.image[i]);
    }
    for (size_t c = 0; c < a.rows.size(); ++c) {
        SCOPED_TRACE("cell " + std::to_string(c + 1));
        EXPECT_EQ(a.rows[c], b.rows[c]);
    }
}

// Merge passes until nothing merges, then the compaction that drops the dead entries.
void merge_all(compmesh& m) {
    for (int pass = 0; pass < 100; ++pass) {
        for (int c = 1; c <= m.NCELLS; ++c) m.MEASURE[c] = 0;
        if (comprefine::refine(m, 1e300, 1.0, 1 << 30, true) == 0) break;
        ASSERT_EQ(m.cell_dim == 2 ? conformity_fault(m) : "", "");
    }
    m.node_compress(m.ULIST);
    lvector map;
    m.compress_cells(map);
}

// A chain of line cells over [0, 1] in the mesh basis, neighbours linked.
void line_chain(compmesh& m, int cells) {
    const int np = m.nodes_per_cell;
    std::vector<int> ends;
    for (int i = 0; i <= cells; ++i) ends.push_back(m.new_node_x(double(i) / cells, 0));
    for (int i = 0; i < cells; ++i) {
        const int c = m.new_cell(1);
        const double x0 = double(i) / cells, h = 1.0 / cells;
        m.NODIX(c, 1) = ends[size_t(i)];
        m.NODIX(c, 2) = ends[size_t(i) + 1];
        if (np == 3) m.NODIX(c, 3) = m.new_node_x(x0 + h / 2, 0);
        if (np == 4) {
            m.NODIX(c, 3) = m.new_node_x(x0 + h / 3, 0);
            m.NODIX(c, 4) = m.new_node_x(x0 + 2 * h / 3, 0);
        }
        for (int k = 1; k <= np; ++k) m.new_nodecell(m.NODIX(c, k), c);
    }
    for (int c = 1; c <= cells; ++c) {
        m.NABOR(c, 1) = c < cells ? c + 1 : 0;
        m.NABOR(c, 2) = c > 1 ? c - 1 : 0;
    }
    m.BDID(cells, 1) = 2;
    m.BDID(1, 2) = 1;
}

double total_length(const compmesh& m) {
    double l = 0;
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) l += m.POS[m.NODIX(c, 2)].x - m.POS[m.NODIX(c, 1)].x;
    return l;
}

// The error field of the tests: a bump around (0.3, 0.6).
double field(double x, double y) { return std::exp(-((x - 0.3) * (x - 0.3) + (y - 0.6) * (y - 0.6)) / 0.02); }

void measure_from_field(compmesh& m) {
    for (int c = 1; c <= m.NCELLS; ++c) {
        dpoint3 g{};
        for (int k = 1; k <= 3; ++k) g = g + m.POS[m.NODIX(c, k)];
        m.MEASURE[c] = field(g.x / 3, g.y / 3);
    }
}

compmesh& square(refinetest::plane_run& p, double h, meshbasis::selector b) {
    p.h = h;
    p.run.basis = b;
    p.region({p.polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}})});
    p.prepare();
    mesher2::grid2d(*p.mesh);
    return *p.mesh;
}

}  // namespace

TEST(RefinePass, LineCellsSplitByTheirErrorsMergeBackExactly) {
    for (auto b : {meshbasis::lin2, meshbasis::lin3, meshbasis::lin4}) {
        SCOPED_TRACE(int(b));
        compmesh m(nullptr, b, false, false);
        line_chain(m, 5);
        m.keep_history = 1;
        const canon before = snapshot(m);
        for (int c = 1; c <= m.NCELLS; ++c) m.MEASURE[c] = c == 2 ? 40.0 : c == 4 ? 1.5 : 0.1;
        // Cell 2 is capped to 16.16 and split three times over (16.16 -> 4.04 -> 1.01 -> 0.25);
        // cell 4 once; the others never; nothing merges with merge off.
        const int made = comprefine::refine(m, 1.0, 0.0, 1000, false);
        EXPECT_EQ(made, 7 + 1);
        EXPECT_EQ(m.NCELLS, 5 + 8);
        EXPECT_NEAR(total_length(m), 1.0, 1e-12);
        for (int c = 1; c <= m.NCELLS; ++c) EXPECT_LE(m.MEASURE[c], 1.0) << c;
        EXPECT_EQ(comprefine::count_splits(m, 1.0, 0.0), 0);
        EXPECT_EQ(comprefine::count_splits(m, 0.2, 0.15), 13);
        merge_all(m);
        expect_same(before, snapshot(m));
    }
}

TEST(RefinePass, AlternatePositionsFollowSplitsMergesAndCompression) {
    // A moving mesh whose alternate positions are its own displaced by a linear
    // field d: every node a split makes, and every node left after the merges
    // and the compaction, keeps ALTPOS = POS + d(POS).
    auto d = [](const dpoint3& p) { return dpoint3{0.1 * p.x - 0.05, 0, 0}; };
    for (auto b : {meshbasis::lin2, meshbasis::lin3}) {
        SCOPED_TRACE(int(b));
        compmesh m(nullptr, b, false, false);
        m.moving = 1;
        line_chain(m, 5);
        m.keep_history = 1;
        m.save_alternate();
        for (int n = 1; n <= m.NODES; ++n) m.ALTPOS[n] = m.POS[n] + d(m.POS[n]);
        for (int c = 1; c <= m.NCELLS; ++c) m.MEASURE[c] = c == 2 ? 40.0 : c == 4 ? 1.5 : 0.1;
        ASSERT_GT(comprefine::refine(m, 1.0, 0.0, 1000, false), 0);
        auto check = [&](const char* when) {
            SCOPED_TRACE(when);
            ASSERT_EQ(m.ALTPOS.count(), m.NODES);
            for (int n = 1; n <= m.NODES; ++n) {
                if (!(m.NODEFLAGS[n] & node_alive)) continue;
                EXPECT_NEAR(m.ALTPOS[n].x, m.POS[n].x + d(m.POS[n]).x, 1e-14) << n;
                EXPECT_EQ(m.ALTPOS[n].y, 0) << n;
            }
        };
        check("split");
        const int nodes = m.NODES;
        merge_all(m);
        EXPECT_LT(m.NODES, nodes);
        check("merged and compressed");
    }
    // Triangles of degree 1 and 2 split by an error field and merged back.
    auto d2 = [](const dpoint3& p) { return dpoint3{0.1 * p.x - 0.2 * p.y, 0.05 * p.x + 0.03, 0}; };
    for (auto b : {meshbasis::tri3, meshbasis::tri6}) {
        SCOPED_TRACE(int(b));
        refinetest::plane_run p;
        compmesh& m = square(p, 0.1, b);
        m.moving = 1;
        m.keep_history = 1;
        m.save_alternate();
        for (int n = 1; n <= m.NODES; ++n) m.ALTPOS[n] = m.POS[n] + d2(m.POS[n]);
        measure_from_field(m);
        const int nodes = m.NODES;
        ASSERT_GT(comprefine::refine(m, 0.5, 0.0, 1 << 30, false), 0);
        EXPECT_GT(m.NODES, nodes);
        auto check = [&](const char* when) {
            SCOPED_TRACE(when);
            ASSERT_EQ(m.ALTPOS.count(), m.NODES);
            for (int n = 1; n <= m.NODES; ++n) {
                if (!(m.NODEFLAGS[n] & node_alive)) continue;
                const dpoint3 want = m.POS[n] + d2(m.POS[n]);
                EXPECT_NEAR(m.ALTPOS[n].x, want.x, 1e-13) << n;
                EXPECT_NEAR(m.ALTPOS[n].y, want.y, 1e-13) << n;
            }
        };
        check("split");
        merge_all(m);
        check("merged and compressed");
    }
    // A moving mesh that never saved its alternate positions keeps none.
    compmesh m(nullptr, meshbasis::lin2, false, false);
    m.moving = 1;
    line_chain(m, 3);
    for (int c = 1; c <= m.NCELLS; ++c) m.MEASURE[c] = 40.0;
    ASSERT_GT(comprefine::refine(m, 1.0, 0.0, 1000, false), 0);
    EXPECT_EQ(m.ALTPOS.count(), 0);
}

TEST(RefinePass, ThresholdsAreStrictAndTheLimitStopsSplitting) {
    compmesh m(nullptr, meshbasis::lin2, false, false);
    line_chain(m, 4);
    m.keep_history = 1;
    // An error exactly at the threshold is not split; a limit already reached splits nothing.
    for (int c = 1; c <= 4; ++c) m.MEASURE[c] = 1.0;
    EXPECT_EQ(comprefine::refine(m, 1.0, 0.0, 1000, false), 0);
    for (int c = 1; c <= 4; ++c) m.MEASURE[c] = 2.0;
    EXPECT_EQ(comprefine::refine(m, 1.0, 0.0, 4, false), 0);
    EXPECT_EQ(comprefine::refine(m, 1.0, 0.0, 0, false), 0);
    // Limit 6: splits go on while the live count is at most 6, so the count ends at 7.
    EXPECT_EQ(comprefine::refine(m, 1.0, 0.0, 6, false), 2);
    EXPECT_EQ(comprefine::live_nodes(m), 7);
    // A pair with one error exactly at the merge threshold stays.
    for (int c = 1; c <= m.NCELLS; ++c) m.MEASURE[c] = 0.5;
    const int half = m.NCELLS;  // the last new cell
    m.MEASURE[half] = 1.0;
    EXPECT_EQ(comprefine::refine(m, 1e9, 1.0, 1000, true), 1);
    EXPECT_EQ(comprefine::live_nodes(m), 6);
    EXPECT_EQ(m.dead_nodes, 1);
}

TEST(RefinePass, TrianglesByAnErrorField) {
    for (auto b : {meshbasis::tri3, meshbasis::tri6, meshbasis::tri9}) {
        SCOPED_TRACE(int(b));
        refinetest::plane_run p;
        compmesh& m = square(p, 0.1, b);
        m.keep_history = 1;
        const canon before = snapshot(m);
        const int n0 = m.NCELLS;
        measure_from_field(m);
        std::vector<int> above;
        for (int c = 1; c <= n0; ++c)
            if (m.MEASURE[c] > 0.5) above.push_back(c);
        ASSERT_GT(above.size(), 5u);
        EXPECT_GT(comprefine::refine(m, 0.5, 0.0, 1 << 30, false), int(above.size()) / 2);
        EXPECT_EQ(conformity_fault(m), "");
        EXPECT_NEAR(total_area(m), 1.0, 1e-9);
        for (int c : above) EXPECT_TRUE(m.CELLFLAGS[c] & cell_split) << c;
        for (int c = 1; c <= m.NCELLS; ++c)
            if (m.cell_live(c)) {
                EXPECT_LE(m.MEASURE[c], 0.5) << c;
            }
        // Merging every recorded split gives back the generated mesh.
        merge_all(m);
        expect_same(before, snapshot(m));
        EXPECT_EQ(conformity_fault(m), "");
    }
}

TEST(RefinePass, NodeLimitWithTheLastSplitsOvershoot) {
    refinetest::plane_run p;
    compmesh& m = square(p, 0.1, meshbasis::tri3);
    measure_from_field(m);
    const int limit = comprefine::live_nodes(m) + 25;
    comprefine::refine(m, 0.05, 0.0, limit, false);
    const int live = comprefine::live_nodes(m);
    // The walk stops at the first visit past the limit; one split (with the
    // neighbours it forces along a path of longest sides) makes the overshoot.
    EXPECT_GT(live, limit);
    EXPECT_LE(live, limit + 12);
    EXPECT_EQ(m.dead_nodes, 0);
    EXPECT_EQ(conformity_fault(m), "");
    EXPECT_NEAR(total_area(m), 1.0, 1e-9);
}

namespace {

// The unit square of six triangles whose left and right sides are periodic:
// the two side cells (1 and 6) have their longest side on the periodic sides.
void periodic_fan(compmesh& m) {
    m.space_dim = 2;
    const int L0 = m.new_node_xy(0, 0, 0), L1 = m.new_node_xy(0, 1, 0), R0 = m.new_node_xy(1, 0, 0),
              R1 = m.new_node_xy(1, 1, 0), P = m.new_node_xy(0.3, 0.5, 0), Q = m.new_node_xy(0.7, 0.5, 0);
    const int tri[6][3] = {{L0, P, L1}, {L0, R0, Q}, {L0, Q, P}, {L1, P, Q}, {L1, Q, R1}, {R0, R1, Q}};
    for (auto& t : tri) m.new_triangle(t[0], t[1], t[2], 1);
    for (int c = 1; c <= 6; ++c)
        for (int k = 1; k <= 3; ++k) {
            const int a = m.NODIX(c, k % 3 + 1), b = m.NODIX(c, (k + 1) % 3 + 1);
            for (int o = 1; o <= 6; ++o)
                if (o != c && m.edge_side(o, b, a)) m.NABOR(c, k) = o;
            if (m.NABOR(c, k) == 0) m.BDID(c, k) = m.POS[a].x == 0 && m.POS[b].x == 0 ? 4 : m.POS[a].x == 1 && m.POS[b].x == 1 ? 2 : 1;
        }
    m.NABOR(1, 2) = -6;
    m.NABOR(6, 3) = -1;
    m.IMAGE[L0] = R0, m.IMAGE[R0] = L0, m.IMAGE[L1] = R1, m.IMAGE[R1] = L1;
    for (int c = 1; c <= 6; ++c) m.MEASURE[c] = 0;
}

}  // namespace

// The fan mesh in a higher-order basis: side nodes shared across sides by
// position, the ones on x = 0 the images of those on x = 1 at the same y.
void higher_order_fan(compmesh& m, meshbasis::selector b) {
    m.set_basis(b);
    const int per = b == meshbasis::tri6 ? 1 : 2;
    std::map<std::pair<long, long>, int> at;
    for (int c = 1; c <= 6; ++c)
        for (int k = 1; k <= 3; ++k) {
            const dpoint3 a = m.POS[m.NODIX(c, k % 3 + 1)], e = m.POS[m.NODIX(c, (k + 1) % 3 + 1)];
            for (int t = 1; t <= per; ++t) {
                const dpoint3 q = a + (double(t) / (per + 1)) * (e - a);
                const auto key = std::make_pair(std::lround(q.x * 1e6), std::lround(q.y * 1e6));
                if (!at.count(key)) at[key] = m.new_node(q, 0);
                m.NODIX(c, 3 + k + 3 * (t - 1)) = at[key];
                m.new_nodecell(at[key], c);
            }
        }
    for (auto& [key, n] : at)
        if (key.first == 0) {
            const int i = at.at({1000000, key.second});
            m.IMAGE[n] = i, m.IMAGE[i] = n;
        }
}

TEST(RefinePeriodic, SplitsKeepMutualImagesAndMergeBack) {
    for (auto b : {meshbasis::tri3, meshbasis::tri6, meshbasis::tri9}) {
        SCOPED_TRACE(int(b));
        compmesh m(nullptr, meshbasis::tri3, false, true);
        periodic_fan(m);
        if (b != meshbasis::tri3) higher_order_fan(m, b);
        m.keep_history = 1;
        const canon before = snapshot(m);
        m.MEASURE[1] = 10;
        ASSERT_GE(comprefine::refine(m, 1.0, 0.0, 1000, false), 1);
        EXPECT_EQ(conformity_fault(m), "");
        EXPECT_NEAR(total_area(m), 1.0, 1e-12);
        // Every cell linked across the periodic sides faces a cell whose side nodes are the images of its own.
        int links = 0;
        for (int c = 1; c <= m.NCELLS; ++c)
            for (int k = 1; k <= 3 && m.cell_live(c); ++k) {
                const int o = -m.NABOR(c, k);
                if (o <= 0) continue;
                ++links;
                ASSERT_TRUE(m.cell_live(o));
                const int ko = m.nabor_index(o, -c);
                ASSERT_GT(ko, 0);
                const int a = m.NODIX(c, k % 3 + 1), e = m.NODIX(c, (k + 1) % 3 + 1);
                EXPECT_EQ(m.IMAGE[a], m.NODIX(o, (ko + 1) % 3 + 1));
                EXPECT_EQ(m.IMAGE[e], m.NODIX(o, ko % 3 + 1));
            }
        EXPECT_EQ(links, 4);
        for (int n = 1; n <= m.NODES; ++n) {
            const int i = m.IMAGE[n];
            const bool periodic = m.node_live(n) && (std::fabs(m.POS[n].x) < 1e-12 || std::fabs(m.POS[n].x - 1) < 1e-12);
            EXPECT_EQ(i > 0, periodic) << n;
            if (i <= 0) continue;
            EXPECT_EQ(m.IMAGE[i], n);
            EXPECT_NEAR(std::fabs(m.POS[i].x - m.POS[n].x), 1.0, 1e-12) << n;
            EXPECT_NEAR(m.POS[i].y, m.POS[n].y, 1e-12) << n;
        }
        merge_all(m);
        expect_same(before, snapshot(m));
    }
}

TEST(RefinePeriodic, AnImageThatCannotBeMatchedIsReported) {
    compmesh m(nullptr, meshbasis::tri3, false, true);
    periodic_fan(m);
    m.NABOR(6, 3) = 0;  // the image cell no longer lists cell 1
    m.MEASURE[1] = 10;
    try {
        comprefine::refine(m, 1.0, 0.0, 1000, false);
        FAIL() << "no report";
    } catch (const rt_exception& e) {
        EXPECT_NE(std::string(e.what()).find("Special Boundaries don't Match"), std::string::npos) << e.what();
    }
    // A mirrored side whose far end has the wrong image.
    compmesh w(nullptr, meshbasis::tri3, false, true);
    periodic_fan(w);
    w.IMAGE[4] = 1;  // R1 no longer has L1 as image
    w.MEASURE[1] = 10;
    EXPECT_THROW(comprefine::refine(w, 1.0, 0.0, 1000, false), rt_exception);
}

namespace {

// Two regions meeting on x = 1 through a contact: the left cell
// (0.2, 0.5), (1, 0), (1, 1) has its longest side on the contact, the right
// cell (1, 0), (2, 0), (1, 1) its hypotenuse on the outer boundary.  Every
// node on x = 1 exists once for each region, the two mutual twins (IMAGE
// holds the twin too); the cells are linked across the contact, id 5.
void contact_pair(compmesh& m, meshbasis::selector b) {
    m.space_dim = 2;
    const double tri[2][3][2] = {{{0.2, 0.5}, {1, 0}, {1, 1}}, {{1, 0}, {2, 0}, {1, 1}}};
    std::map<std::tuple<int, long, long>, int> at;  // (region, x, y) -> node
    auto node = [&](int region, const dpoint3& q) {
        const auto key = std::make_tuple(region, std::lround(q.x * 1e6), std::lround(q.y * 1e6));
        if (!at.count(key)) at[key] = m.new_node(q, 0);
        return at[key];
    };
    for (int c = 0; c < 2; ++c) {
        int v[3];
        for (int k = 0; k < 3; ++k) v[k] = node(c + 1, dpoint3{tri[c][k][0], tri[c][k][1], 0});
        m.new_triangle(v[0], v[1], v[2], c + 1);
    }
    if (b != meshbasis::tri3) {
        m.set_basis(b);
        const int per = b == meshbasis::tri6 ? 1 : 2;
        for (int c = 1; c <= 2; ++c)
            for (int k = 1; k <= 3; ++k) {
                const dpoint3 a = m.POS[m.NODIX(c, k % 3 + 1)], e = m.POS[m.NODIX(c, (k + 1) % 3 + 1)];
                for (int t = 1; t <= per; ++t) {
                    const int n = node(c, a + (double(t) / (per + 1)) * (e - a));
                    m.NODIX(c, 3 + k + 3 * (t - 1)) = n;
                    m.new_nodecell(n, c);
                }
            }
    }
    for (int c = 1; c <= 2; ++c)
        for (int k = 1; k <= 3; ++k) m.BDID(c, k) = 1;
    m.NABOR(1, 1) = -2, m.BDID(1, 1) = 5;
    m.NABOR(2, 2) = -1, m.BDID(2, 2) = 5;
    for (auto& [key, n] : at)
        if (std::get<0>(key) == 1 && std::get<1>(key) == 1000000) {
            const int t = at.at({2, std::get<1>(key), std::get<2>(key)});
            m.IMAGE[n] = t, m.IMAGE[t] = n;
            m.TWIN[n] = t, m.TWIN[t] = n;
            m.NODEFLAGS[n] |= node_twin, m.NODEFLAGS[t] |= node_twin;
        }
    for (int c = 1; c <= 2; ++c) m.MEASURE[c] = 0;
}

// The least interior angle (degrees) of the live cells' vertex triangles.
double least_angle(const compmesh& m) {
    double least = 180;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int k = 0; k < 3; ++k) {
            const dpoint3 p = m.POS[m.NODIX(c, k + 1)], q = m.POS[m.NODIX(c, (k + 1) % 3 + 1)],
                          r = m.POS[m.NODIX(c, (k + 2) % 3 + 1)];
            const dpoint3 u = q - p, v = r - p;
            least = std::min(least, std::atan2(std::fabs(u.x * v.y - u.y * v.x), u.x * v.x + u.y * v.y) * 180 / M_PI);
        }
    }
    return least;
}

}  // namespace

TEST(RefineContact, SplitsKeepMutualTwinsAndTheTwinCellsShape) {
    // Splitting the left cell cuts the contact.  The right cell's own longest
    // side is its hypotenuse: split there first, its half on the contact is a
    // right isosceles triangle whose split gives 45 degrees, and the least
    // angle of the mesh is that of the left halves, atan(0.5 / 0.8).  Forced
    // across the contact instead, the right cell would give atan(1/3).
    const double want = std::atan2(0.5, 0.8) * 180 / M_PI;
    for (auto b : {meshbasis::tri3, meshbasis::tri6, meshbasis::tri9}) {
        SCOPED_TRACE(int(b));
        compmesh m(nullptr, meshbasis::tri3, false, true);
        contact_pair(m, b);
        m.keep_history = 1;
        const canon before = snapshot(m);
        m.MEASURE[1] = 10;
        ASSERT_GE(comprefine::refine(m, 1.0, 0.0, 1000, false), 1);
        EXPECT_EQ(conformity_fault(m), "");
        EXPECT_NEAR(total_area(m), 0.9, 1e-12);
        EXPECT_NEAR(least_angle(m), want, 1e-9);
        // Every node on the contact has a twin of the other region at its place.
        int on_contact = 0;
        for (int n = 1; n <= m.NODES; ++n) {
            if (!m.node_live(n)) continue;
            const int t = m.TWIN[n];
            const bool contact = std::fabs(m.POS[n].x - 1) < 1e-12;
            EXPECT_EQ(t > 0, contact) << n;
            if (t <= 0) continue;
            ++on_contact;
            EXPECT_EQ(m.TWIN[t], n);
            EXPECT_EQ(m.IMAGE[n], t);
            EXPECT_TRUE(m.NODEFLAGS[n] & node_twin) << n;
            EXPECT_NEAR(m.POS[t].y, m.POS[n].y, 1e-12) << n;
            EXPECT_NE(m.CELLREG[m.NODECELLS[t][1]], m.CELLREG[m.NODECELLS[n][1]]) << n;
        }
        // Three vertices a side and the side nodes of its two halves.
        EXPECT_EQ(on_contact, 2 * (3 + 2 * (b == meshbasis::tri6 ? 1 : b == meshbasis::tri9 ? 2 : 0)));
        // Linked sides face sides whose nodes are their twins.
        int links = 0;
        for (int c = 1; c <= m.NCELLS; ++c)
            for (int k = 1; k <= 3 && m.cell_live(c); ++k) {
                const int o = -m.NABOR(c, k);
                if (o <= 0) continue;
                ++links;
                const int ko = m.nabor_index(o, -c);
                ASSERT_GT(ko, 0);
                EXPECT_EQ(m.TWIN[m.NODIX(c, k % 3 + 1)], m.NODIX(o, (ko + 1) % 3 + 1));
                EXPECT_EQ(m.TWIN[m.NODIX(c, (k + 1) % 3 + 1)], m.NODIX(o, ko % 3 + 1));
            }
        EXPECT_EQ(links, 4);
        merge_all(m);
        expect_same(before, snapshot(m));
    }
}

namespace {

// A run that compacts after any merge, with the switch "REFINE" at 3; it
// notes the progress totals and the mesh's report level as the pass runs.
class compacting_run : public refinetest::test_run {
public:
    const compmesh* mesh = nullptr;
    std::vector<int> totals, levels;
    double dead_share() const override { return 0; }
    int debug_refine() const override { return 3; }
    void progress_start(const char* label, int total) override {
        EXPECT_STREQ(label, "Refine Mesh");
        totals.push_back(total);
        levels.push_back(mesh->debug);
    }
};

}  // namespace

TEST(RefinePass, CompactionAfterMergesByTheDeadShare) {
    compacting_run run;
    compmesh m(&run, meshbasis::lin2, false, false);
    run.mesh = &m;
    m.debug = 1;
    line_chain(m, 3);
    m.keep_history = 1;
    for (int c = 1; c <= 3; ++c) m.MEASURE[c] = 2.0;
    m.MEASURE[2] = 1.0;  // at the threshold: counted for the progress, not split
    ASSERT_EQ(comprefine::refine(m, 1.0, 0.0, 1000, false), 2);
    EXPECT_EQ(run.totals, (std::vector<int>{3, 1}));  // the second cycle still counts cell 2
    EXPECT_EQ(run.levels, (std::vector<int>{3, 3}));
    EXPECT_EQ(m.debug, 1);
    m.MEASURE[2] = 2.0;
    ASSERT_EQ(comprefine::refine(m, 1.0, 0.0, 1000, false), 1);
    ASSERT_EQ(m.NCELLS, 6);
    // With merge off the mesh keeps its numbers; one merge with DEADSHARE 0 compacts.
    for (int c = 1; c <= m.NCELLS; ++c) m.MEASURE[c] = 0.1;
    m.MEASURE[1] = 0.3;
    EXPECT_EQ(comprefine::refine(m, 1e9, 0.2, 1000, false), 0);
    EXPECT_EQ(comprefine::refine(m, 1e9, 0.2, 1000, true), 2);
    EXPECT_EQ(m.NCELLS, 4);
    EXPECT_EQ(m.NODES, 5);
    for (int c = 1; c <= m.NCELLS; ++c) EXPECT_TRUE(m.cell_live(c));
    EXPECT_NEAR(total_length(m), 1.0, 1e-12);
    // The merged cells carry the summed errors.
    double sum = 0;
    for (int c = 1; c <= m.NCELLS; ++c) sum += m.MEASURE[c];
    EXPECT_NEAR(sum, 0.3 + 5 * 0.1, 1e-12);
}

TEST(RefinePeriodic, GeneratedPeriodicSquareRefinesAndMergesBack) {
    refinetest::plane_run p;
    int a = p.joint(0, 0), b = p.joint(1, 0), c = p.joint(1, 1), e = p.joint(0, 1);
    int bottom = p.d.edges.make_line_edge(p.d.joints, a, b, p.d.bounds);
    int right = p.d.edges.make_line_edge(p.d.joints, b, c, p.d.bounds);
    int top = p.d.edges.make_line_edge(p.d.joints, c, e, p.d.bounds);
    int left = p.d.edges.make_line_edge(p.d.joints, e, a, p.d.bounds);
    int loop = p.d.loops.new_loop();
    for (int x : {bottom, right, top, left}) p.d.loops.add_edge(loop, x);
    p.region({loop});
    // The right edge is the image of the left one moved by +1 in x.
    pairing& q = p.d.periodics[p.d.periodics.one_more()];
    q.FromEdge.append(left);
    q.ToEdge.append(right);
    q.warpfrom.identity();
    q.warpfrom.translate(-1, 0, 0);
    q.warpto.identity();
    q.warpto.translate(1, 0, 0);
    p.d.edges[right].pimage = left;
    p.d.joints[a].pimage = b;
    p.d.joints[b].pimage = a;
    p.d.joints[e].pimage = c;
    p.d.joints[c].pimage = e;
    p.prepare();
    mesher2::grid2d(*p.mesh);
    compmesh& m = *p.mesh;
    m.keep_image = 1;
    m.keep_history = 1;
    const canon before = snapshot(m);
    // A bump on the periodic side.
    for (int k = 1; k <= m.NCELLS; ++k) {
        dpoint3 g{};
        for (int v = 1; v <= 3; ++v) g = g + m.POS[m.NODIX(k, v)];
        g = (1.0 / 3) * g;
        m.MEASURE[k] = 100 * std::exp(-(g.x * g.x + (g.y - 0.5) * (g.y - 0.5)) / 0.02);
    }
    ASSERT_GT(comprefine::refine(m, 0.3, 0.0, 1 << 30, false), 20);
    EXPECT_EQ(conformity_fault(m), "");
    EXPECT_NEAR(total_area(m), 1.0, 1e-9);
    int pairs = 0, links = 0;
    for (int n = 1; n <= m.NODES; ++n) {
        const int i = m.IMAGE[n];
        const bool side = m.node_live(n) && (std::fabs(m.POS[n].x) < 1e-12 || std::fabs(m.POS[n].x - 1) < 1e-12);
        EXPECT_EQ(i > 0, side) << n;
        if (i <= 0) continue;
        ++pairs;
        EXPECT_EQ(m.IMAGE[i], n);
        EXPECT_NEAR(std::fabs(m.POS[i].x - m.POS[n].x), 1.0, 1e-9);
        EXPECT_NEAR(m.POS[i].y, m.POS[n].y, 1e-9);
    }
    for (int k = 1; k <= m.NCELLS; ++k)
        for (int s = 1; s <= 3 && m.cell_live(k); ++s) links += m.NABOR(k, s) < 0;
    EXPECT_GT(pairs, 22);
    EXPECT_EQ(links, pairs - 2);  // one side less than nodes on each periodic edge
    m.check_periodics();
    EXPECT_EQ(p.run.questions, 0);
    merge_all(m);
    expect_same(before, snapshot(m));
}

TEST(RefinePass, CurvedBoundaryCellsMergeBackExactly) {
    for (auto b : {meshbasis::tri3, meshbasis::tri6, meshbasis::tri9}) {
        SCOPED_TRACE(int(b));
        refinetest::plane_run p;
        p.h = 0.25;
        p.run.basis = b;
        p.region({p.disk(1.0)});
        p.prepare();
        mesher2::grid2d(*p.mesh);
        compmesh& m = *p.mesh;
        m.snap_new_nodes = 1;
        m.keep_history = 1;
        const canon before = snapshot(m);
        // A bump on the arc at (1, 0).
        for (int k = 1; k <= m.NCELLS; ++k) {
            dpoint3 g{};
            for (int v = 1; v <= 3; ++v) g = g + m.POS[m.NODIX(k, v)];
            g = (1.0 / 3) * g;
            m.MEASURE[k] = 100 * std::exp(-((g.x - 1) * (g.x - 1) + g.y * g.y) / 0.05);
        }
        const double rim = flagged_boundary_length(m);
        ASSERT_GT(comprefine::refine(m, 0.3, 0.0, 1 << 30, false), 10);
        EXPECT_EQ(conformity_fault(m), "");
        EXPECT_EQ(boundary_flag_fault(m), "");
        // Every half of a split rim side is seen as a boundary side; the
        // halves are chords nearer the circle, so the rim grows toward 2 pi.
        EXPECT_GT(flagged_boundary_length(m), rim);
        EXPECT_LT(flagged_boundary_length(m), 2 * M_PI);
        merge_all(m);
        expect_same(before, snapshot(m));
        EXPECT_EQ(boundary_flag_fault(m), "");
        EXPECT_NEAR(flagged_boundary_length(m), rim, 1e-12);
    }
}
