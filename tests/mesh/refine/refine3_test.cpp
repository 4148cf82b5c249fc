// Tetrahedron subdivision and the three-dimensional refinement pass: ring
// splits keep the mesh conforming with its volume and the boundary ids of
// the cut faces, longest-edge refinement of a structured cube by an error
// field at a corner keeps every cell positive and the volume exact, the
// merges bring the mesh back to the cells it started with (a cubic split
// to its exact rows, links and ids with a cubic field exact at every node),
// splits of edges on a periodic face are mirrored on the image face (new
// vertices mutual images at the mapped position, halves linked crosswise)
// and merge back with their images, and a split whose image does not match
// is reported.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "mesh/model/compmesh.h"
#include "mesh/refine/comprefine.h"
#include "mesh/refine/refine3.h"
#include "tests/mesh/meshfixtures.h"
#include "tests/mesh/meshrefine.h"
#include "tests/mesh/meshrefine3.h"

using refinetest3::conformity_fault;
using refinetest3::cube;
using refinetest3::live_cells;
using refinetest3::total_volume;

namespace {

// The mesh checks of a valid mesh: nothing logged, no question asked.
void expect_checks_silent(compmesh& m, refinetest::test_run& run, meshbasis::selector b = meshbasis::tet4) {
    fixtures::StreamCapture cap;
    const int asked = run.questions;
    m.check_mesh(b, 1 | 4 | 8 | 32 | 128 | 256);
    EXPECT_EQ(run.questions, asked);
    EXPECT_EQ(cap.log_text().find("EEK"), std::string::npos) << cap.log_text();
}

// The area of the open faces with boundary id `id`.
double face_area(const coremesh& m, int id) {
    double a = 0;
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c))
            for (int f = 1; f <= 4; ++f)
                if (m.BDID(c, f) == id) {
                    const auto* t = coremesh::tet_face[f - 1];
                    const dpoint3 u = m.POS[m.NODIX(c, t[1])] - m.POS[m.NODIX(c, t[0])];
                    const dpoint3 v = m.POS[m.NODIX(c, t[2])] - m.POS[m.NODIX(c, t[0])];
                    a += 0.5 * norm(cross(u, v));
                }
    return a;
}

}  // namespace

TEST(TetraSplit, RingSplitsKeepConformityVolumeAndFaceIds) {
    // (a, b) lattice points of a 2-cube: an interior edge (closed ring), an
    // edge inside a boundary face and an edge of the cube (open chains).
    struct Case {
        const char* name;
        int a[3], b[3];
        int ring;  // order_cells result
    };
    const Case cases[] = {
        {"interior", {1, 1, 1}, {2, 2, 2}, 1},
        {"face x = 0", {0, 0, 0}, {0, 1, 1}, 0},
        {"cube edge", {0, 0, 0}, {0, 0, 1}, 0},
    };
    for (auto basis : {meshbasis::tet4, meshbasis::tet10, meshbasis::tet20})
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SCOPED_TRACE(int(basis));
        refinetest::test_run run;
        compmesh m(&run, basis, false, false);
        cube(m, 2);
        if (basis == meshbasis::tet10) refinetest3::add_midsides(m);
        if (basis == meshbasis::tet20) refinetest3::add_high_nodes(m);
        const int a = refinetest3::lattice(2, k.a[0], k.a[1], k.a[2]);
        const int b = refinetest3::lattice(2, k.b[0], k.b[1], k.b[2]);
        lvector ring;
        nvector edges;
        ASSERT_EQ(corerefine::order_cells(m, ring, edges, a, b), k.ring);
        const int around = ring.count();
        const double areas[3] = {face_area(m, 1), face_area(m, 2), face_area(m, 3)};
        const int cells = m.NCELLS;
        const int mid = corerefine::split_edge3(m, a, b);
        ASSERT_GT(mid, 0);
        EXPECT_EQ(m.NCELLS, cells + around);
        EXPECT_NEAR(m.POS[mid].x, 0.5 * (m.POS[a].x + m.POS[b].x), 1e-15);
        EXPECT_NEAR(m.POS[mid].z, 0.5 * (m.POS[a].z + m.POS[b].z), 1e-15);
        EXPECT_EQ(conformity_fault(m), "");
        EXPECT_EQ(refinetest3::midside_fault(m), "");
        EXPECT_EQ(refinetest3::high_node_fault(m), "");
        EXPECT_NEAR(total_volume(m), 1.0, 1e-14);
        // The halves of every cut boundary face keep its id.
        for (int id = 1; id <= 3; ++id) EXPECT_NEAR(face_area(m, id), areas[id - 1], 1e-14) << id;
        expect_checks_silent(m, run, basis);
    }
}

TEST(TetraSplit, EdgeChoiceAndDispatcher) {
    coremesh m(meshbasis::tet4);
    // One cell with a clearly longest edge (1, 2) and two of equal length.
    m.new_node_xyz(0, 0, 0, 0);
    m.new_node_xyz(3, 0, 0, 0);
    m.new_node_xyz(1, 1, 0, 0);
    m.new_node_xyz(1, 0, 1, 0);
    fixtures::positive_tetra(m, 1, 2, 3, 4, 1);
    const int longest = corerefine::choose_edge(m, 1, 0, 0);
    const auto* e = corerefine::edge_ends(longest);
    const int ends[2] = {m.NODIX(1, e[0]), m.NODIX(1, e[1])};
    EXPECT_TRUE((ends[0] == 1 && ends[1] == 2) || (ends[0] == 2 && ends[1] == 1));
    // Asked for edge (3, 4) of length sqrt(2) < 0.8 * 3: the cell keeps its own choice.
    EXPECT_EQ(corerefine::choose_edge(m, 1, 3, 4), longest);
    // The dispatcher bisects the longest edge.
    const int mid = m.split_cell(1);
    EXPECT_NEAR(m.POS[mid].x, 1.5, 1e-15);
    EXPECT_EQ(m.NCELLS, 2);
    EXPECT_EQ(conformity_fault(m), "");
    // The four-way split at a node inside.
    coremesh q(meshbasis::tet4);
    fixtures::two_tetra(q);
    const int p = q.new_node_xyz(0.2, 0.2, 0.2, 0);
    corerefine::insert_node3(q, 1, p);
    EXPECT_EQ(q.NCELLS, 5);
    EXPECT_EQ(conformity_fault(q), "");
    EXPECT_NEAR(total_volume(q), 1.0 / 6 + std::fabs(coremesh::tet_volume(q.POS[2], q.POS[1], q.POS[3], q.POS[5])),
                1e-14);
}

TEST(TetraSplit, CornerFieldRefinesConformingAndMergesBack) {
  for (auto basis : {meshbasis::tet4, meshbasis::tet10, meshbasis::tet20}) {
    SCOPED_TRACE(int(basis));
    refinetest::test_run run;
    run.basis = basis;
    compmesh m(&run, basis, false, false);
    m.keep_history = 1;
    cube(m, 3);
    if (basis == meshbasis::tet10) refinetest3::add_midsides(m);
    if (basis == meshbasis::tet20) refinetest3::add_high_nodes(m);
    const int start = live_cells(m), start_nodes = m.NODES;
    auto set_errors = [&] {
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            dpoint3 g{};
            for (int k = 1; k <= 4; ++k) g = g + 0.25 * m.POS[m.NODIX(c, k)];
            // A field concentrated at the corner (0, 0, 0), scaled by the cell volume.
            m.MEASURE[c] = m.cell_volume(c) * 1e5 * std::exp(-5 * norm(g));
        }
    };
    for (int pass = 0; pass < 4; ++pass) {
        set_errors();
        comprefine::refine(m, 1.0, 0.0, 1 << 30, false);
        ASSERT_EQ(conformity_fault(m), "") << pass;
        ASSERT_EQ(refinetest3::midside_fault(m), "") << pass;
        ASSERT_EQ(refinetest3::high_node_fault(m), "") << pass;
    }
    EXPECT_GT(live_cells(m), 4 * start);
    EXPECT_NEAR(total_volume(m), 1.0, 1e-12);
    // The cells are finest at the corner.
    double near = 1, far = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        dpoint3 g{};
        for (int k = 1; k <= 4; ++k) g = g + 0.25 * m.POS[m.NODIX(c, k)];
        const double d = norm(g);
        if (d < 0.3) near = std::min(near, m.cell_volume(c));
        if (d > 1.3) far = std::max(far, m.cell_volume(c));
    }
    EXPECT_LT(near * 8, far);
    expect_checks_silent(m, run, basis);
    // Errors far below the merge threshold undo the splits again.
    for (int pass = 0; pass < 60; ++pass) {
        for (int c = 1; c <= m.NCELLS; ++c) m.MEASURE[c] = 0;
        if (comprefine::refine(m, 1e300, 1.0, 1 << 30, true) == 0) break;
        ASSERT_EQ(conformity_fault(m), "") << pass;
        ASSERT_EQ(refinetest3::midside_fault(m), "") << pass;
        ASSERT_EQ(refinetest3::high_node_fault(m), "") << pass;
    }
    EXPECT_EQ(live_cells(m), start);
    EXPECT_NEAR(total_volume(m), 1.0, 1e-12);
    m.node_compress(m.ULIST);
    lvector map;
    m.compress_cells(map);
    EXPECT_EQ(m.NCELLS, start);
    EXPECT_EQ(m.NODES, start_nodes);
    EXPECT_EQ(conformity_fault(m), "");
    EXPECT_EQ(refinetest3::midside_fault(m), "");
    EXPECT_EQ(refinetest3::high_node_fault(m), "");
    expect_checks_silent(m, run, basis);
  }
}

namespace {

// A cubic polynomial that the twenty-node basis reproduces exactly.
double cubic(const dpoint3& p) {
    return 1 + p.x - 2 * p.y + 0.5 * p.z + p.x * p.y * p.z - 3 * p.x * p.x * p.z + 2 * p.y * p.y * p.y;
}

// The cubic Lagrange interpolation of the placed cell: the basis function of
// the node at natural point L is the product over the vertices of
// (3 l - k) / (k + 1) for k = 0 .. 3 L - 1.
double cubic_interpolation(const cell_point& r, const dvector& v, meshbasis::selector) {
    const cell_record* e = r.elem;
    if (!e || e->nodix.count() < 20) return 0;
    double s = 0;
    for (int k = 1; k <= 20; ++k) {
        double L[4];
        meshbasis::node_natural(meshbasis::tet20, k, L);
        double phi = 1;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < int(std::lround(3 * L[i])); ++j) phi *= (3 * r.natural[i] - j) / (j + 1);
        s += phi * v[e->nodix[k]];
    }
    return s;
}

// The first live node whose value is not the cubic at its position; 0 when none.
int cubic_fault(const compmesh& m, const dvector& u) {
    for (int n = 1; n <= m.NODES; ++n)
        if (m.node_live(n) && std::fabs(u[n] - cubic(m.POS[n])) > 1e-11) return n;
    return 0;
}

}  // namespace

TEST(TetraSplit, CubicRingSplitMergesBackToItsRowsAndValues) {
    // The same three rings as the split test: a closed ring inside, open
    // chains on a boundary face and on an edge of the cube.
    struct Case {
        const char* name;
        int a[3], b[3];
    };
    const Case cases[] = {
        {"interior", {1, 1, 1}, {2, 2, 2}},
        {"face x = 0", {0, 0, 0}, {0, 1, 1}},
        {"cube edge", {0, 0, 0}, {0, 0, 1}},
    };
    const node_value_interpolator before = set_node_value_interpolator(cubic_interpolation);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        refinetest::test_run run;
        run.basis = meshbasis::tet20;
        compmesh m(&run, meshbasis::tet20, false, false);
        m.keep_history = 1;
        cube(m, 2);
        refinetest3::add_high_nodes(m);
        dvector u;
        u.create(m.NODES, 4096);
        for (int n = 1; n <= m.NODES; ++n) u[n] = cubic(m.POS[n]);
        m.ULIST.append(&u);
        const int cells = m.NCELLS, nodes = m.NODES;
        std::vector<int> rows, links, ids;
        for (int c = 1; c <= cells; ++c) {
            for (int s = 1; s <= 20; ++s) rows.push_back(m.NODIX(c, s));
            for (int f = 1; f <= 4; ++f) links.push_back(m.NABOR(c, f)), ids.push_back(m.BDID(c, f));
        }
        const int a = refinetest3::lattice(2, k.a[0], k.a[1], k.a[2]);
        const int b = refinetest3::lattice(2, k.b[0], k.b[1], k.b[2]);
        lvector ring;
        nvector edges;
        corerefine::order_cells(m, ring, edges, a, b);
        int first = 0;
        for (int i = 1; i <= ring.count() && !first; ++i) first = ring[i];
        ASSERT_GT(corerefine::split_edge3(m, a, b), 0);
        ASSERT_GT(m.NCELLS, cells);
        // The new nodes carry the cubic exactly.
        EXPECT_EQ(cubic_fault(m, u), 0);
        // The next pass: errors far below the threshold, its flags cleared.
        for (int c = 1; c <= m.NCELLS; ++c) {
            m.MEASURE[c] = 0;
            m.CELLFLAGS[c] &= std::uint16_t(~(cell_split | cell_merged));
        }
        // An error at the threshold itself is not below it: nothing merges.
        EXPECT_EQ(comprefine3::merge3(m, first, 0.0), 0);
        EXPECT_EQ(live_cells(m), m.NCELLS);
        // The new halves are absorbed; the old cells get back their rows,
        // neighbours and boundary ids, and the split's nodes die.
        EXPECT_EQ(comprefine3::merge3(m, first, 1.0), m.NCELLS - cells);
        EXPECT_EQ(live_cells(m), cells);
        for (int c = 1; c <= cells; ++c) {
            ASSERT_TRUE(m.cell_live(c));
            for (int s = 1; s <= 20; ++s) ASSERT_EQ(m.NODIX(c, s), rows[size_t(20 * (c - 1) + s - 1)]) << c << " slot " << s;
            for (int f = 1; f <= 4; ++f) {
                ASSERT_EQ(m.NABOR(c, f), links[size_t(4 * (c - 1) + f - 1)]) << c << " face " << f;
                ASSERT_EQ(m.BDID(c, f), ids[size_t(4 * (c - 1) + f - 1)]) << c << " face " << f;
            }
            EXPECT_EQ(m.SPLITNODE[c].count(), 0) << c;
        }
        int live = 0;
        for (int n = 1; n <= m.NODES; ++n) live += m.node_live(n);
        EXPECT_EQ(live, nodes);
        for (int n = nodes + 1; n <= m.NODES; ++n) EXPECT_FALSE(m.node_live(n)) << n;
        EXPECT_EQ(cubic_fault(m, u), 0);
        EXPECT_EQ(conformity_fault(m), "");
        EXPECT_EQ(refinetest3::high_node_fault(m), "");
        EXPECT_NEAR(total_volume(m), 1.0, 1e-14);
        expect_checks_silent(m, run, meshbasis::tet20);
        m.ULIST.set_count(0);
    }
    set_node_value_interpolator(before);
}

TEST(TetraSplit, CubicCornerRefinementMergesBackWithItsField) {
    // Longest-edge refinement at a corner over several passes, then merges
    // until none is left: the cubic survives every split and every merge.
    const node_value_interpolator before = set_node_value_interpolator(cubic_interpolation);
    refinetest::test_run run;
    run.basis = meshbasis::tet20;
    compmesh m(&run, meshbasis::tet20, false, false);
    m.keep_history = 1;
    cube(m, 2);
    refinetest3::add_high_nodes(m);
    dvector u;
    u.create(m.NODES, 200000);
    for (int n = 1; n <= m.NODES; ++n) u[n] = cubic(m.POS[n]);
    m.ULIST.append(&u);
    const int start = m.NCELLS, start_nodes = m.NODES;
    for (int pass = 0; pass < 3; ++pass) {
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            dpoint3 g{};
            for (int k = 1; k <= 4; ++k) g = g + 0.25 * m.POS[m.NODIX(c, k)];
            m.MEASURE[c] = m.cell_volume(c) * 1e5 * std::exp(-5 * norm(g));
        }
        comprefine::refine(m, 1.0, 0.0, 1 << 30, false);
        ASSERT_EQ(conformity_fault(m), "") << pass;
        ASSERT_EQ(cubic_fault(m, u), 0) << pass;
    }
    ASSERT_GT(live_cells(m), 3 * start);
    for (int pass = 0; pass < 60; ++pass) {
        for (int c = 1; c <= m.NCELLS; ++c) m.MEASURE[c] = 0;
        if (comprefine::refine(m, 1e300, 1.0, 1 << 30, true) == 0) break;
        ASSERT_EQ(conformity_fault(m), "") << pass;
        ASSERT_EQ(refinetest3::high_node_fault(m), "") << pass;
        ASSERT_EQ(cubic_fault(m, u), 0) << pass;
    }
    m.node_compress(m.ULIST);
    lvector map;
    m.compress_cells(map);
    EXPECT_EQ(m.NCELLS, start);
    EXPECT_EQ(m.NODES, start_nodes);
    EXPECT_EQ(cubic_fault(m, u), 0);
    EXPECT_EQ(conformity_fault(m), "");
    EXPECT_EQ(refinetest3::high_node_fault(m), "");
    expect_checks_silent(m, run, meshbasis::tet20);
    m.ULIST.set_count(0);
    set_node_value_interpolator(before);
}

namespace {

// A cube periodic in x: faces 1 (x = 0) and 2 (x = 1) paired by the shift x + 1;
// the nodes on them are face nodes, images of each other, and the cells on
// both sides linked across.
struct periodic_cube {
    domain d;
    refinetest::test_run run;
    compmesh m;
    int n;

    explicit periodic_cube(int cells, meshbasis::selector b = meshbasis::tet4)
        : m(&run, b, false, true), n(cells) {
        run.basis = b;
        for (int f = 1; f <= 3; ++f) d.faces.new_face(0);
        const int p = d.periodics.one_more();
        d.periodics[p].sign = 1;
        d.periodics[p].warpto.identity();
        d.periodics[p].warpto.translate(-1, 0, 0);
        d.periodics[p].warpfrom.identity();
        d.periodics[p].warpfrom.translate(1, 0, 0);
        d.faces[1].periodic = d.faces[2].periodic = p;
        d.faces[1].pimage = 2;
        d.faces[2].rimage = 1;
        m.dom = &d;
        m.link_splits = 1;
        cube(m, n);
        for (int k = 0; k <= n; ++k)
            for (int j = 0; j <= n; ++j) {
                const int a = refinetest3::lattice(n, 0, j, k), c = refinetest3::lattice(n, n, j, k);
                m.NODEKIND[a] = m.NODEKIND[c] = 3;
                m.KINDEX[a] = 1;
                m.KINDEX[c] = 2;
            }
        if (b == meshbasis::tet10) refinetest3::add_midsides(m);
        if (b == meshbasis::tet20) refinetest3::add_high_nodes(m);
        m.IMAGE.set_count(m.NODES);
        std::map<std::pair<long long, long long>, int> on1;
        auto yz = [&](int a) { return std::pair(std::llround(m.POS[a].y * 1e9), std::llround(m.POS[a].z * 1e9)); };
        for (int a = 1; a <= m.NODES; ++a)
            if (m.NODEKIND[a] == 3 && m.KINDEX[a] == 1) on1[yz(a)] = a;
        for (int c = 1; c <= m.NODES; ++c)
            if (m.NODEKIND[c] == 3 && m.KINDEX[c] == 2) {
                const int a = on1.at(yz(c));
                m.IMAGE[a] = c;
                m.IMAGE[c] = a;
            }
        for (int a = 1; a <= m.NODES; ++a)
            if (m.NODEKIND[a] == 3 && m.KINDEX[a] == 1) m.link_periodic_cells(a, m.IMAGE[a]);
    }
    // Every face node of face 1 with its image: mutual, at the shifted position.
    std::string image_fault() const {
        int pairs = 0;
        for (int a = 1; a <= m.NODES; ++a) {
            if (!m.node_live(a) || m.NODEKIND[a] != 3 || m.KINDEX[a] > 2) continue;
            const int b = m.IMAGE[a];
            if (b < 1 || m.IMAGE[b] != a)
                return "node " + std::to_string(a) + " has no mutual image (" + std::to_string(m.POS[a].x) + "," +
                       std::to_string(m.POS[a].y) + "," + std::to_string(m.POS[a].z) + ") image " + std::to_string(b) +
                       " face " + std::to_string(m.KINDEX[a]);
            const dpoint3 q = m.POS[a] + dpoint3{m.KINDEX[a] == 1 ? 1.0 : -1.0, 0, 0};
            if (norm(q - m.POS[b]) > 1e-12) return "image of node " + std::to_string(a) + " misplaced";
            ++pairs;
        }
        return pairs > 0 ? "" : "no images";
    }
};

}  // namespace

TEST(TetraSplit, PeriodicSplitsStayMatched) {
  for (auto basis : {meshbasis::tet4, meshbasis::tet10, meshbasis::tet20}) {
    SCOPED_TRACE(int(basis));
    periodic_cube p(2, basis);
    compmesh& m = p.m;
    {
        // The image map as the build leaves it.
        fixtures::StreamCapture cap;
        m.check_periodics();
        EXPECT_EQ(p.run.questions, 0) << cap.log_text();
    }
    // Errors high in the cells at x = 0: splits of edges on the periodic face.
    for (int pass = 0; pass < 3; ++pass) {
        for (int c = 1; c <= m.NCELLS; ++c) {
            double x = 0;
            for (int k = 1; k <= 4; ++k) x += 0.25 * m.POS[m.NODIX(c, k)].x;
            m.MEASURE[c] = x < 0.3 ? 10.0 : 0.0;
        }
        comprefine::refine(m, 1.0, 0.0, 1 << 30, false);
        ASSERT_EQ(conformity_fault(m), "") << pass;
        ASSERT_EQ(refinetest3::midside_fault(m), "") << pass;
        ASSERT_EQ(refinetest3::high_node_fault(m), "") << pass;
    }
    EXPECT_NEAR(total_volume(m), 1.0, 1e-12);
    EXPECT_EQ(p.image_fault(), "");
    // The image face was cut as finely as the source face.
    int on1 = 0, on2 = 0;
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int f = 1; f <= 4; ++f) {
            on1 += m.cell_live(c) && m.BDID(c, f) == 1;
            on2 += m.cell_live(c) && m.BDID(c, f) == 2;
        }
    EXPECT_GT(on1, 8);
    EXPECT_EQ(on1, on2);
    fixtures::StreamCapture cap;
    m.check_periodics();
    EXPECT_EQ(p.run.questions, 0) << cap.log_text();
    expect_checks_silent(m, p.run, basis);
  }
}

TEST(TetraSplit, PeriodicSplitsMergeBackMatched) {
  for (auto basis : {meshbasis::tet4, meshbasis::tet10, meshbasis::tet20}) {
    SCOPED_TRACE(int(basis));
    periodic_cube p(2, basis);
    compmesh& m = p.m;
    m.keep_history = 1;
    const int start = live_cells(m), start_nodes = m.NODES;
    // Splits of edges on the periodic face x = 0 and their images at x = 1.
    for (int pass = 0; pass < 3; ++pass) {
        for (int c = 1; c <= m.NCELLS; ++c) {
            double x = 0;
            for (int k = 1; k <= 4; ++k) x += 0.25 * m.POS[m.NODIX(c, k)].x;
            m.MEASURE[c] = x < 0.3 ? 10.0 : 0.0;
        }
        comprefine::refine(m, 1.0, 0.0, 1 << 30, false);
    }
    ASSERT_GT(live_cells(m), 2 * start);
    // Every group merges back together with its image group.
    for (int pass = 0; pass < 60; ++pass) {
        for (int c = 1; c <= m.NCELLS; ++c) m.MEASURE[c] = 0;
        if (comprefine::refine(m, 1e300, 1.0, 1 << 30, true) == 0) break;
        ASSERT_EQ(conformity_fault(m), "") << pass;
        ASSERT_EQ(refinetest3::midside_fault(m), "") << pass;
        ASSERT_EQ(refinetest3::high_node_fault(m), "") << pass;
    }
    EXPECT_EQ(live_cells(m), start);
    int live = 0;
    for (int n = 1; n <= m.NODES; ++n) live += m.node_live(n);
    EXPECT_EQ(live, start_nodes);
    EXPECT_NEAR(total_volume(m), 1.0, 1e-12);
    EXPECT_EQ(p.image_fault(), "");
    fixtures::StreamCapture cap;
    m.check_periodics();
    EXPECT_EQ(p.run.questions, 0) << cap.log_text();
    expect_checks_silent(m, p.run, basis);
  }
}

TEST(TetraSplit, UnmatchedPeriodicSplitIsReported) {
    // Two ways the splits of edges on face x = 0 cannot be mirrored.
    for (int fault = 0; fault < 2; ++fault) {
        SCOPED_TRACE(fault);
        periodic_cube p(2);
        compmesh& m = p.m;
        const int b = refinetest3::lattice(2, 0, 1, 1);
        if (fault == 0) {
            // The image of b moved off the pairing's map.
            m.POS[m.IMAGE[b]].y += 0.01;
        } else {
            // b's image is a node of face 2 that shares no edge with the images of b's neighbours.
            const int far = refinetest3::lattice(2, 2, 0, 0);
            m.IMAGE[m.IMAGE[far]] = 0;
            m.IMAGE[m.IMAGE[b]] = 0;
            m.IMAGE[b] = far;
            m.IMAGE[far] = b;
        }
        fixtures::StreamCapture cap;
        std::string what;
        try {
            for (int pass = 0; pass < 3; ++pass) {
                for (int c = 1; c <= m.NCELLS; ++c) {
                    double x = 0;
                    for (int k = 1; k <= 4; ++k) x += 0.25 * m.POS[m.NODIX(c, k)].x;
                    m.MEASURE[c] = x < 0.3 ? 10.0 : 0.0;
                }
                comprefine::refine(m, 1.0, 0.0, 1 << 30, false);
            }
        } catch (const rt_exception& e) {
            what = e.what();
        }
        EXPECT_NE(what.find("Special Boundaries don't Match"), std::string::npos) << what;
        EXPECT_NE(cap.log_text().find("BAD BTRACE"), std::string::npos);
    }
}

TEST(TetraSplit, ContactFaceKeepsItsTwinsThroughRefinement) {
    // A cube of two regions split at x = 0.5 by a contact face: after the
    // jump split and refinement across the face, every node on the face has
    // a twin at its position, the cells of region 2 hold the twins, the
    // links across the face are jump links both ways.
    domain d;
    d.dimension = 3;
    for (int f = 1; f <= 3; ++f) d.faces.new_face(0);
    d.faces[1].jump = 1;
    d.faces[1].region1 = 1;
    d.faces[1].region2 = 2;
    refinetest::test_run run;
    run.basis = meshbasis::tet4;
    compmesh m(&run, meshbasis::tet4, false, true);
    m.dom = &d;
    m.link_splits = 1;
    cube(m, 2);
    for (int n = 1; n <= m.NODES; ++n)
        if (std::fabs(m.POS[n].x - 0.5) < 1e-12) {
            m.NODEKIND[n] = 3;
            m.KINDEX[n] = 1;
        }
    auto centre_x = [&](int c) {
        double x = 0;
        for (int k = 1; k <= 4; ++k) x += 0.25 * m.POS[m.NODIX(c, k)].x;
        return x;
    };
    for (int c = 1; c <= m.NCELLS; ++c) m.CELLREG[c] = centre_x(c) < 0.5 ? 1 : 2;
    m.split_jumps();
    ASSERT_EQ(conformity_fault(m), "");
    for (int pass = 0; pass < 3; ++pass) {
        for (int c = 1; c <= m.NCELLS; ++c) m.MEASURE[c] = std::fabs(centre_x(c) - 0.5) < 0.3 ? 10.0 : 0.0;
        comprefine::refine(m, 1.0, 0.0, 1 << 30, false);
        ASSERT_EQ(conformity_fault(m), "") << pass;
    }
    EXPECT_NEAR(total_volume(m), 1.0, 1e-12);
    int twins = 0;
    for (int n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n) || m.NODEKIND[n] != 3) continue;
        const int t = m.TWIN[n];
        ASSERT_GT(t, 0) << n;
        EXPECT_EQ(m.TWIN[t], n);
        EXPECT_EQ(m.IMAGE[n], t);
        EXPECT_EQ(norm(m.POS[n] - m.POS[t]), 0) << n;
        ++twins;
        // One of the pair serves region 1, the other region 2.
        for (int i = 1; i <= m.NODECELLS[n].count(); ++i)
            for (int j = 1; j <= m.NODECELLS[t].count(); ++j)
                EXPECT_NE(m.CELLREG[m.NODECELLS[n][i]], m.CELLREG[m.NODECELLS[t][j]]);
    }
    EXPECT_GT(twins, 2 * 9);
    int links = 0;
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int f = 1; f <= 4; ++f)
            if (m.cell_live(c) && m.NABOR(c, f) < 0) {
                EXPECT_NE(m.CELLREG[c], m.CELLREG[-m.NABOR(c, f)]);
                ++links;
            }
    EXPECT_GT(links, 2 * 8);
    fixtures::StreamCapture cap;
    m.check_periodics();
    EXPECT_EQ(run.questions, 0) << cap.log_text();
}

TEST(TetraSplit, VolumeMeshImagesPairByTheMapAndStopWhenOff) {
    // A 3-cube periodic in x as a volume mesh leaves it: the border nodes of
    // the faces x = 0 and x = 1 lie on four domain edges each (paired 1..4 with
    // 5..8), the others on faces 1 and 2.  The matching pairs every node with
    // the node at its shifted position and links the cells across; an image
    // node moved off the map by a fifth of the spacing stops the run.
    for (double shift : {0.0, 0.2}) {
        SCOPED_TRACE(shift);
        domain d;
        d.dimension = 3;
        for (int f = 1; f <= 3; ++f) d.faces.new_face(0);
        const int p = d.periodics.one_more();
        d.periodics[p].warpto.identity();
        d.periodics[p].warpto.translate(-1, 0, 0);
        d.faces[1].periodic = d.faces[2].periodic = p;
        d.faces[1].pimage = 2;
        d.faces[2].rimage = 1;
        for (int e = 1; e <= 8; ++e) {
            const int a = d.joints.new_joint(0, e), b = d.joints.new_joint(1, e);
            d.edges.make_line_edge(d.joints, a, b, d.bounds);
            d.edges[e].periodic = p;
            d.edges[e].faces.append(e <= 4 ? 1 : 2);
            d.edges[e].faces.append(3);
            if (e <= 4) d.edges[e].pimage = e + 4;
            else d.edges[e].rimage = e - 4;
        }
        refinetest::test_run run;
        compmesh m(&run, meshbasis::tet4, false, true);
        m.dom = &d;
        const int n = 3;
        cube(m, n);
        dpoint3 probe{1, 0.5, 0.5};
        d.periodics[p].warpto.apply(probe, dpoint3{0, 0.5, 0.5});
        ASSERT_NEAR(probe.x, 1, 1e-15);
        for (int k = 0; k <= n; ++k)
            for (int j = 0; j <= n; ++j)
                for (int side = 0; side < 2; ++side) {
                    const int v = refinetest3::lattice(n, side * n, j, k);
                    const int e = j == 0 ? 1 : j == n ? 2 : k == 0 ? 3 : k == n ? 4 : 0;
                    m.NODEKIND[v] = e ? 2 : 3;
                    m.KINDEX[v] = e ? e + 4 * side : 1 + side;
                }
        const int moved = refinetest3::lattice(n, n, 1, 2);
        m.POS[moved].y += shift / n;
        fixtures::StreamCapture cap;
        if (shift > 0) {
            try {
                m.match_periodics();
                ADD_FAILURE() << "no fault raised";
            } catch (const rt_exception& e) {
                EXPECT_NE(std::string(e.what()).find("Special Boundaries don't Match"), std::string::npos) << e.what();
            }
            continue;
        }
        m.match_periodics();
        for (int k = 0; k <= n; ++k)
            for (int j = 0; j <= n; ++j) {
                const int a = refinetest3::lattice(n, 0, j, k), b = refinetest3::lattice(n, n, j, k);
                EXPECT_EQ(m.IMAGE[a], b) << j << "," << k;
                EXPECT_EQ(m.IMAGE[b], a) << j << "," << k;
            }
        int links = 0;
        for (int c = 1; c <= m.NCELLS; ++c)
            for (int f = 1; f <= 4; ++f) links += m.NABOR(c, f) < 0;
        EXPECT_EQ(links, 2 * 2 * n * n);
        m.check_periodics();
        EXPECT_EQ(run.questions, 0) << cap.log_text();
        EXPECT_EQ(conformity_fault(m), "");
    }
}
