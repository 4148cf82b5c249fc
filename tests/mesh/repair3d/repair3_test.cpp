// Edge removal and sliver repair of tetrahedral meshes: a ring of n nodes
// around a removed edge becomes 2n - 4 cells of the same volume, a removed
// edge never comes back, a planted sliver is removed by a swap or by a
// collapse, and no repair leaves a cell without positive volume.
#include <gtest/gtest.h>

#include <cmath>

#include "base/numbers/random.h"
#include "mesh/model/compmesh.h"
#include "mesh/repair3d/repair3.h"
#include "tests/mesh/front3d/shells3.h"
#include "tests/mesh/meshfixtures.h"
#include "tests/mesh/tetmesh.h"

namespace {

int live_cells(const coremesh& m) {
    int n = 0;
    for (int c = 1; c <= m.NCELLS; ++c) n += m.cell_live(c);
    return n;
}

double least_volume(const coremesh& m) {
    double v = 1e300;
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) v = std::min(v, m.cell_volume(c));
    return v;
}

int cells_with_edge(const coremesh& m, int a, int b) {
    int n = 0;
    for (int c = 1; c <= m.NCELLS; ++c) n += m.cell_live(c) && m.vertex_index(c, a) && m.vertex_index(c, b);
    return n;
}

void set_scale(compmesh& m, double h) {
    for (int n = 1; n <= m.NODES; ++n) m.SCALE[n] = h;
}

// The bipyramid of a nearly flat square: the sliver (a1, b1, a2, b2)
// between the two cells of the apex above on the diagonal a1-b1 (lifted by
// gap/2) and the two of the apex below on the diagonal a2-b2 (lowered by
// gap/2).  Nodes 1..6: a1, b1, a2, b2, top, bottom.
void bipyramid(compmesh& m, double gap) {
    m.new_node_xyz(1, 0, gap / 2, 0);
    m.new_node_xyz(-1, 0, gap / 2, 0);
    m.new_node_xyz(0, 1, -gap / 2, 0);
    m.new_node_xyz(0, -1, -gap / 2, 0);
    m.new_node_xyz(0, 0, 1, 0);
    m.new_node_xyz(0, 0, -1, 0);
    fixtures::positive_tetra(m, 5, 1, 2, 3, 1);
    fixtures::positive_tetra(m, 5, 1, 2, 4, 1);
    fixtures::positive_tetra(m, 1, 2, 3, 4, 1);
    fixtures::positive_tetra(m, 6, 3, 4, 1, 1);
    fixtures::positive_tetra(m, 6, 3, 4, 2, 1);
    m.resolve_nabors3(0);
    fixtures::mark_boundary(m);
}

}  // namespace

TEST(SwapEdge, RingOfNNodesBecomes2NMinus4Cells) {
    for (int n = 3; n <= 9; ++n) {
        SCOPED_TRACE(n);
        compmesh m(nullptr, meshbasis::tet4, true, false);
        lvector ring;
        for (int i = 0; i < n; ++i)
            ring.append(m.new_node_xyz(std::cos(2 * M_PI * i / n), std::sin(2 * M_PI * i / n), 0.1 * (i % 2), 0));
        const int a = m.new_node_xyz(0, 0, 1, 0), b = m.new_node_xyz(0, 0, -1, 0);
        for (int i = 1; i <= n; ++i) fixtures::positive_tetra(m, a, b, ring[i], ring[i % n + 1], 1);
        m.resolve_nabors3(0);
        fixtures::mark_boundary(m);
        // The ring's diagonals reach 2: factor 4 lets every ring fill pass.
        set_scale(m, 1);
        const double before = tetmesh::total_volume(m);
        const double enclosed = tetmesh::enclosed_volume(m);
        ASSERT_TRUE(compmesh3::swap_edge(m, a, b, 4.0));
        EXPECT_EQ(live_cells(m), 2 * n - 4);
        EXPECT_EQ(cells_with_edge(m, a, b), 0);
        EXPECT_GT(least_volume(m), 0);
        EXPECT_NEAR(tetmesh::total_volume(m), before, 1e-12);
        EXPECT_NEAR(tetmesh::enclosed_volume(m), enclosed, 1e-12);
        EXPECT_EQ(tetmesh::link_fault(m), "");
        EXPECT_EQ(tetmesh::nodecell_fault(m), "");
        // The outer faces keep their ids, the inner ones have none.
        for (int c = 1; c <= m.NCELLS; ++c)
            for (int f = 1; f <= 4 && m.cell_live(c); ++f) EXPECT_EQ(m.BDID(c, f) == 1, m.NABOR(c, f) == 0);
        ASSERT_EQ(m.DONEPAIR1.count(), 1);
    }
}

// A removal passes when the rms of its fill's chords is below the factor
// times the spacing: a plane ring of radius 1 has its best fill's chords of
// rms 2 (four nodes: one diagonal), sqrt 3 (six: three short diagonals) and
// about 1.618 (five: two diagonals of the regular pentagon), so the removal
// is refused just below that factor and made just above it.
TEST(SwapEdge, RemovalPassesAtTheRmsOfItsBestFill) {
    struct Case {
        int n;
        double rms;
    };
    const Case cases[] = {{4, 2.0}, {5, 2 * std::sin(0.4 * M_PI)}, {6, std::sqrt(3.0)}};
    for (const auto& c : cases)
        for (double f : {0.99, 1.01}) {
            SCOPED_TRACE(c.n);
            SCOPED_TRACE(f);
            compmesh m(nullptr, meshbasis::tet4, true, false);
            lvector ring;
            for (int i = 0; i < c.n; ++i)
                ring.append(m.new_node_xyz(std::cos(2 * M_PI * i / c.n), std::sin(2 * M_PI * i / c.n), 0, 0));
            const int a = m.new_node_xyz(0, 0, 1, 0), b = m.new_node_xyz(0, 0, -1, 0);
            for (int i = 1; i <= c.n; ++i) fixtures::positive_tetra(m, a, b, ring[i], ring[i % c.n + 1], 1);
            m.resolve_nabors3(0);
            set_scale(m, 1);
            EXPECT_EQ(compmesh3::swap_edge(m, a, b, f * c.rms), f > 1);
            EXPECT_EQ(cells_with_edge(m, a, b), f > 1 ? 0 : c.n);
        }
}

TEST(SwapEdge, RefusedRingsLeaveTheMeshAsItWas) {
    // A ring of ten nodes is too large; a removed edge does not come back.
    compmesh m(nullptr, meshbasis::tet4, true, false);
    lvector ring;
    for (int i = 0; i < 10; ++i) ring.append(m.new_node_xyz(std::cos(2 * M_PI * i / 10), std::sin(2 * M_PI * i / 10), 0, 0));
    const int a = m.new_node_xyz(0, 0, 1, 0), b = m.new_node_xyz(0, 0, -1, 0);
    for (int i = 1; i <= 10; ++i) fixtures::positive_tetra(m, a, b, ring[i], ring[i % 10 + 1], 1);
    m.resolve_nabors3(0);
    set_scale(m, 1);
    EXPECT_FALSE(compmesh3::swap_edge(m, a, b, 2.0));
    EXPECT_EQ(live_cells(m), 10);
    EXPECT_EQ(cells_with_edge(m, a, b), 10);

    // Every chord of a six-node ring removed before: no fill may bring one back.
    for (bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "chords removed before" : "no chord removed");
        compmesh q(nullptr, meshbasis::tet4, true, false);
        lvector r;
        for (int i = 0; i < 6; ++i) r.append(q.new_node_xyz(std::cos(M_PI * i / 3), std::sin(M_PI * i / 3), 0, 0));
        const int u = q.new_node_xyz(0, 0, 1, 0), d = q.new_node_xyz(0, 0, -1, 0);
        for (int i = 1; i <= 6; ++i) fixtures::positive_tetra(q, u, d, r[i], r[i % 6 + 1], 1);
        q.resolve_nabors3(0);
        set_scale(q, 1);
        if (removed)
            for (int i = 1; i <= 6; ++i)
                for (int j = i + 2; j <= 6; ++j) {
                    q.DONEPAIR1.append(r[j]);
                    q.DONEPAIR2.append(r[i]);
                }
        EXPECT_EQ(compmesh3::swap_edge(q, u, d, 2.0), !removed);
        EXPECT_EQ(live_cells(q), removed ? 6 : 8);
        EXPECT_EQ(cells_with_edge(q, u, d), removed ? 6 : 0);
    }
}

TEST(ScanFlatCells, PlantedSliverIsRemovedKeepingTheVolume) {
    struct Case {
        const char* name;
        bool no_swap;   // both diagonals in the removed lists: only the collapse is left
        int cells;      // live cells after the repair
    };
    const Case cases[] = {{"by a swap", false, 4}, {"by a collapse", true, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        compmesh m(nullptr, meshbasis::tet4, true, false);
        bipyramid(m, 0.02);
        set_scale(m, 1);
        if (c.no_swap)
            for (int i = 1; i <= 6; ++i)
                for (int j = i + 1; j <= 6; ++j) {
                    m.DONEPAIR1.append(i);
                    m.DONEPAIR2.append(j);
                }
        const double enclosed = tetmesh::enclosed_volume(m);
        EXPECT_EQ(compmesh3::scan_flat_cells(m, 0), 1);
        EXPECT_EQ(live_cells(m), c.cells);
        EXPECT_GT(least_volume(m), 0.01);
        EXPECT_NEAR(tetmesh::total_volume(m), enclosed, 1e-12);
        EXPECT_NEAR(tetmesh::enclosed_volume(m), enclosed, 1e-12);
        EXPECT_EQ(tetmesh::link_fault(m), "");
        EXPECT_EQ(tetmesh::nodecell_fault(m), "");
        // The sliver is gone: no cell holds both diagonals.
        for (int k = 1; k <= m.NCELLS; ++k)
            EXPECT_FALSE(m.cell_live(k) && m.vertex_index(k, 1) && m.vertex_index(k, 2) && m.vertex_index(k, 3) &&
                         m.vertex_index(k, 4));
        // A second scan finds nothing more to do.
        EXPECT_EQ(compmesh3::scan_flat_cells(m, 0), 0);
    }
}

TEST(ScanFlatCells, GoodCellsAreLeftAlone) {
    compmesh m(nullptr, meshbasis::tet4, true, false);
    tetmesh::cube6(m, 2);
    set_scale(m, 0.5);
    const int cells = live_cells(m);
    EXPECT_EQ(compmesh3::scan_flat_cells(m, 0), 0);
    EXPECT_EQ(live_cells(m), cells);
}

TEST(ScanLegs3, LegAtTheRatioStaysLongerGoes) {
    // The edge up-down of a six-node ring has length 2; with spacing 1 at both ends r = 4.
    for (double ratio : {2.0, 1.9}) {
        SCOPED_TRACE(ratio);
        compmesh m(nullptr, meshbasis::tet4, true, false);
        lvector ring;
        for (int i = 0; i < 6; ++i) ring.append(m.new_node_xyz(std::cos(M_PI * i / 3), std::sin(M_PI * i / 3), 0, 0));
        const int a = m.new_node_xyz(0, 0, 1, 0), b = m.new_node_xyz(0, 0, -1, 0);
        for (int i = 1; i <= 6; ++i) fixtures::positive_tetra(m, a, b, ring[i], ring[i % 6 + 1], 1);
        m.resolve_nabors3(0);
        // Ring nodes lie on the boundary; the two ends are interior nodes.
        for (int i = 1; i <= 6; ++i) m.NODEKIND[ring[i]] = 3;
        set_scale(m, 1);
        for (int i = 1; i <= 6; ++i) m.SCALE[ring[i]] = 10;
        const int removed = compmesh3::scan_legs3(m, ratio, 0);
        EXPECT_EQ(removed, ratio == 2.0 ? 0 : 1);
        EXPECT_EQ(cells_with_edge(m, a, b), ratio == 2.0 ? 6 : 0);
        EXPECT_GT(least_volume(m), 0);
    }
}

TEST(ScanFlatCells, CollapseThatWouldInvertACellIsNotMade) {
    // A sliver (a1, b1, a2, b2) whose diagonal a2-b2 has three cells below it
    // bending round its ring: merging the midpoint of a2-b2 into that of the
    // far longer a1-b1 would turn one of them inside out.  Every swap is
    // blocked by the removed-edge lists, so only the collapse is left.
    compmesh m(nullptr, meshbasis::tet4, true, false);
    const double e = 0.01;
    m.new_node_xyz(3.91, 0, e, 0);     // 1 a1
    m.new_node_xyz(-2.41, 0, e, 0);    // 2 b1
    m.new_node_xyz(0, 1, -e, 0);       // 3 a2
    m.new_node_xyz(0, -1, -e, 0);      // 4 b2
    m.new_node_xyz(0, 0, 1, 0);        // 5 above
    m.new_node_xyz(0.44, 0.36, -0.25, 0);  // 6
    m.new_node_xyz(0.99, -0.12, -0.72, 0); // 7
    const int cells[6][4] = {{5, 1, 2, 3}, {5, 1, 2, 4}, {1, 2, 3, 4}, {3, 4, 1, 6}, {3, 4, 6, 7}, {3, 4, 7, 2}};
    for (const auto& c : cells) fixtures::positive_tetra(m, c[0], c[1], c[2], c[3], 1);
    m.resolve_nabors3(0);
    fixtures::mark_boundary(m);
    set_scale(m, 1);
    for (int i = 1; i <= 7; ++i)
        for (int j = i + 1; j <= 7; ++j) {
            m.DONEPAIR1.append(i);
            m.DONEPAIR2.append(j);
        }
    ASSERT_GT(least_volume(m), 0);
    const double before = tetmesh::total_volume(m);
    compmesh3::scan_flat_cells(m, 0);
    EXPECT_GT(least_volume(m), 0);
    EXPECT_NEAR(tetmesh::total_volume(m), before, 1e-12);
    EXPECT_EQ(tetmesh::link_fault(m), "");
        EXPECT_EQ(tetmesh::nodecell_fault(m), "");
    EXPECT_EQ(cells_with_edge(m, 1, 2), 3);  // the sliver stays
}

TEST(SwapEdge, SwapThatWouldInvertACellIsNotMade) {
    // A flat cell (p, q, r, s) with s inside the triangle (p, q, r), three
    // cells over it from t and one below from u.  The three cells around p-s
    // would flip onto the ring (t, q, r), but s and p lie on the same side of
    // it: one of the two new cells would be inverted.
    compmesh m(nullptr, meshbasis::tet4, true, false);
    const int p = m.new_node_xyz(0, 0, 0, 0), q = m.new_node_xyz(1, 0, 0, 0), r = m.new_node_xyz(0, 1, 0, 0);
    const int s = m.new_node_xyz(0.3, 0.3, 0, 0), t = m.new_node_xyz(0.3, 0.3, 1, 0), u = m.new_node_xyz(0.3, 0.3, -1, 0);
    fixtures::positive_tetra(m, t, p, q, s, 1);
    fixtures::positive_tetra(m, t, q, r, s, 1);
    fixtures::positive_tetra(m, t, r, p, s, 1);
    m.new_tetra(p, q, r, s, 1);
    fixtures::positive_tetra(m, u, p, q, r, 1);
    m.resolve_nabors3(0);
    set_scale(m, 1);
    EXPECT_FALSE(compmesh3::swap_edge(m, p, s, 100.0));
    EXPECT_EQ(live_cells(m), 5);
    EXPECT_EQ(cells_with_edge(m, p, s), 3);
}

TEST(ScanFlatCells, JitteredCubeKeepsItsVolumeAndLosesItsInvertedCells) {
    // The interior nodes of a 4 x 4 x 4 cube moved at random by up to amp of
    // the spacing in each coordinate; the heavier jitters invert some cells.
    struct Case {
        double amp;
        int seed;
        int inverted;  // cells of no positive volume before the repair
        int left;      // and after it
    };
    const Case cases[] = {{0.3, 1, 0, 0}, {0.4, 3, 1, 0}, {0.45, 3, 6, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amp);
        compmesh m(nullptr, meshbasis::tet4, true, false);
        const int n = 4;
        tetmesh::cube6(m, n);
        set_scale(m, 1.0 / n);
        ranfstate rs;
        ranf_seed(rs, c.seed);
        for (int k = 1; k <= m.NODES; ++k) {
            dpoint3& p = m.POS[k];
            const bool inside = p.x > 0 && p.x < 1 && p.y > 0 && p.y < 1 && p.z > 0 && p.z < 1;
            const dpoint3 d{ranf(rs) - 0.5, ranf(rs) - 0.5, ranf(rs) - 0.5};
            if (inside) p = p + (2 * c.amp / n) * d;
        }
        auto inverted = [&] {
            int bad = 0;
            for (int k = 1; k <= m.NCELLS; ++k) bad += m.cell_live(k) && m.cell_volume(k) <= 0;
            return bad;
        };
        ASSERT_EQ(inverted(), c.inverted);
        EXPECT_GT(compmesh3::scan_flat_cells(m, 0), 0);
        compmesh3::scan_legs3(m, 1.5, 0);
        EXPECT_EQ(inverted(), c.left);
        EXPECT_NEAR(tetmesh::total_volume(m), 1.0, 1e-12);
        EXPECT_NEAR(tetmesh::enclosed_volume(m), 1.0, 1e-12);
        EXPECT_EQ(tetmesh::link_fault(m), "");
        EXPECT_EQ(tetmesh::nodecell_fault(m), "");
    }
}

namespace {

// The least dihedral angle of the live cells, degrees.
double least_dihedral(const coremesh& m) {
    double d = 180;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        dpoint3 x[4];
        for (int k = 0; k < 4; ++k) x[k] = m.POS[m.NODIX(c, k + 1)];
        d = std::min(d, shells::min_dihedral(x));
    }
    return d;
}

}  // namespace

TEST(LiftAngles, SwapsGiveTheBestCellsOfTheirPlace) {
    // An equilateral triangle of unit sides at z = 0 with apexes at +-H over
    // its centre: as two cells on the triangle the least angle is the one at
    // its sides, atan(H / r) with r = 1 / (2 sqrt 3) its inradius; as three
    // cells round the axis it is the angle at the triangle's sides between
    // the planes to the two apexes, 2 atan(H / r).
    const double r = 1 / (2 * std::sqrt(3.0));
    struct Case {
        const char* name;
        double H;
        int start;   // cells before: 2 on the triangle, 3 round the axis
        int cells;   // after
        double angle;
    };
    const Case cases[] = {
        {"flat pair becomes three round the axis", 0.1, 2, 3, 2 * std::atan(0.1 / r) * 180 / M_PI},
        {"needles round a long axis become a pair", 0.8, 3, 2, std::atan(0.8 / r) * 180 / M_PI},
        {"good pair stays", 0.5, 2, 2, std::atan(0.5 / r) * 180 / M_PI},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        compmesh m(nullptr, meshbasis::tet4, true, false);
        int f[3];
        for (int i = 0; i < 3; ++i)
            f[i] = m.new_node_xyz(2 * r * std::cos(2 * M_PI * i / 3), 2 * r * std::sin(2 * M_PI * i / 3), 0, 0);
        const int p = m.new_node_xyz(0, 0, c.H, 0), q = m.new_node_xyz(0, 0, -c.H, 0);
        if (c.start == 2) {
            fixtures::positive_tetra(m, f[0], f[1], f[2], p, 1);
            fixtures::positive_tetra(m, f[0], f[1], f[2], q, 1);
        } else {
            for (int i = 0; i < 3; ++i) fixtures::positive_tetra(m, f[i], f[(i + 1) % 3], p, q, 1);
        }
        m.resolve_nabors3(0);
        fixtures::mark_boundary(m);
        for (int n = 1; n <= m.NODES; ++n) m.NODEKIND[n] = 3;  // every node on the boundary: no node moves
        const double before = tetmesh::total_volume(m);
        compmesh3::lift_angles(m, 45, 0);
        EXPECT_EQ(live_cells(m), c.cells);
        EXPECT_NEAR(least_dihedral(m), c.angle, 1e-9);
        EXPECT_NEAR(tetmesh::total_volume(m), before, 1e-12);
        EXPECT_NEAR(tetmesh::enclosed_volume(m), before, 1e-12);
        EXPECT_EQ(tetmesh::link_fault(m), "");
        EXPECT_EQ(tetmesh::nodecell_fault(m), "");
        for (int k = 1; k <= m.NCELLS; ++k)
            for (int s = 1; s <= 4 && m.cell_live(k); ++s) EXPECT_EQ(m.BDID(k, s) == 1, m.NABOR(k, s) == 0);
    }
}

TEST(LiftAngles, InteriorNodeLeavesTheFaceItCrowds) {
    // The unit cube as twelve cells on its faces' triangles (two a face)
    // round one interior node, placed near the top face or at the centre.
    // At the centre the least angle is the centred star's; from near the
    // top the node must climb down at least to it.
    auto star = [](compmesh& m, const dpoint3& centre) {
        int corner[2][2][2];
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < 2; ++k) corner[i][j][k] = m.new_node_xyz(i, j, k, 0);
        for (int n = 1; n <= m.NODES; ++n) m.NODEKIND[n] = 1;
        const int o = m.new_node(centre, 0);
        m.NODEKIND[o] = 0;
        // The faces as squares of corners; each square's two triangles share its first diagonal.
        const int sq[6][4] = {{corner[0][0][0], corner[1][0][0], corner[1][1][0], corner[0][1][0]},
                              {corner[0][0][1], corner[1][0][1], corner[1][1][1], corner[0][1][1]},
                              {corner[0][0][0], corner[1][0][0], corner[1][0][1], corner[0][0][1]},
                              {corner[0][1][0], corner[1][1][0], corner[1][1][1], corner[0][1][1]},
                              {corner[0][0][0], corner[0][1][0], corner[0][1][1], corner[0][0][1]},
                              {corner[1][0][0], corner[1][1][0], corner[1][1][1], corner[1][0][1]}};
        for (const auto& s : sq) {
            fixtures::positive_tetra(m, s[0], s[1], s[2], o, 1);
            fixtures::positive_tetra(m, s[0], s[2], s[3], o, 1);
        }
        m.resolve_nabors3(0);
        fixtures::mark_boundary(m);
        return o;
    };
    compmesh centred(nullptr, meshbasis::tet4, true, false);
    star(centred, {0.5, 0.5, 0.5});
    const double best = least_dihedral(centred);
    for (double z : {0.9, 0.97}) {
        SCOPED_TRACE(z);
        compmesh m(nullptr, meshbasis::tet4, true, false);
        const int o = star(m, {0.5, 0.5, z});
        const double before = least_dihedral(m);
        ASSERT_LT(before, best);
        EXPECT_GT(compmesh3::lift_angles(m, 40, 0), 0);
        EXPECT_GE(least_dihedral(m), best - 1e-9);
        EXPECT_EQ(live_cells(m), 12);
        EXPECT_NEAR(tetmesh::total_volume(m), 1, 1e-12);
        EXPECT_NEAR(tetmesh::enclosed_volume(m), 1, 1e-12);
        EXPECT_EQ(tetmesh::link_fault(m), "");
        EXPECT_EQ(tetmesh::nodecell_fault(m), "");
        EXPECT_LT(norm(m.POS[o] - dpoint3{0.5, 0.5, 0.5}), 0.2);
    }
}
