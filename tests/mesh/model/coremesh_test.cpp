// The base mesh: construction and growth, node and cell edits, node-cell
// lists and neighbours, compression, and the line, triangle and tetrahedron
// operations, checked against hand-built meshes.
#include "mesh/model/coremesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "mesh/meshfixtures.h"
#include "tests/mesh/tetmesh.h"

using namespace meshbasis;

namespace {

// Every live cell's nodes list it, every list entry's cell holds the node,
// and neighbours are symmetric.
void expect_consistent(const coremesh& m) {
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int k = 1; k <= m.nodes_per_cell; ++k) EXPECT_TRUE(m.in_nodecells(m.NODIX(c, k), c)) << c << " " << k;
        for (int k = 1; k <= m.cell_dim + 1; ++k) {
            int n = m.NABOR(c, k);
            if (n > 0) {
                EXPECT_GT(m.nabor_index(n, c), 0) << "cell " << c << " side " << k;
            }
        }
    }
    for (int n = 1; n <= m.NODES; ++n)
        for (int c : m.NODECELLS[n]) EXPECT_GT(m.vertex_index(c, n), 0) << "node " << n << " cell " << c;
}

}  // namespace

TEST(CoreMesh, ConstructionAndBasis) {
    coremesh none(no_basis);
    EXPECT_EQ(none.nodes_per_cell, 0);
    EXPECT_EQ(none.cell_dim, 0);
    EXPECT_EQ(none.crowd_limit, 0);
    none.set_basis(tri3);
    EXPECT_EQ(none.nodes_per_cell, 3);
    EXPECT_EQ(none.cell_dim, 2);
    EXPECT_EQ(none.space_dim, 2);
    EXPECT_EQ(none.crowd_limit, 0);
    coremesh t(tet10);
    EXPECT_EQ(t.linear_basis, tet4);
    EXPECT_EQ(t.crowd_limit, 256);
    EXPECT_EQ(identity3[2][2], 1.0);
    EXPECT_EQ(identity3[0][1], 0.0);
}

TEST(CoreMesh, GrowthSteps) {
    coremesh m(tri3);
    for (int i = 1; i <= 1024; ++i) m.new_node_xy(i, 0, 0);
    EXPECT_EQ(m.node_cap, 1024);
    m.new_node_xy(0, 0, 0);
    EXPECT_EQ(m.node_cap, 2048);
    // Beyond a few steps the arrays grow by a quarter: a million nodes made
    // one at a time move the arrays a few dozen times (a fixed step moved
    // them over a hundred times), with at most a fifth of them unused.
    int moves = 0;
    while (m.NODES < 1000000) {
        const int cap = m.node_cap;
        m.new_node_xy(0, 0, 0);
        if (m.node_cap != cap) {
            ++moves;
            EXPECT_GE(m.node_grow, m.node_cap / 4);
        }
    }
    EXPECT_LE(moves, 40);
    EXPECT_LE(m.node_cap, m.NODES + m.NODES / 4 + 1);
    EXPECT_EQ(m.POS.count(), m.NODES);
    EXPECT_EQ(m.NODECELLS.count(), m.NODES);
    coremesh cells(tri3);
    moves = 0;
    while (cells.NCELLS < 1000000) {
        const int cap = cells.cell_cap;
        cells.new_cell(1);
        moves += cells.cell_cap != cap ? 1 : 0;
    }
    EXPECT_LE(moves, 40);
    EXPECT_EQ(cells.CELLREG.count(), cells.NCELLS);
    coremesh r(tri3);
    r.node_grow = 4096;
    r.new_node_xy(0, 0, 0);
    EXPECT_EQ(r.node_cap, 4096);
}

TEST(CoreMesh, UniqueNode) {
    coremesh m(tri3);
    EXPECT_EQ(m.unique_node({0, 0, 0}, 0.1, 0), 1);
    EXPECT_EQ(m.unique_node({0, 0, 0}, 0, 0), 2);  // tolerance 0 never matches
    m.kill_node(1);
    EXPECT_EQ(m.unique_node({0.01, 0, 0}, 0.1, 0), 1);  // dead nodes are tested too
    EXPECT_EQ(m.unique_node({5, 0, 0}, 0.1, 0), 3);
}

TEST(CoreMesh, KillAndDeleteCell) {
    coremesh m(tri3);
    fixtures::two_triangles(m);
    ASSERT_EQ(m.NABOR(1, m.nabor_index(1, 2)), 2);
    m.cellfinder.built = 1;
    m.kill_cell(2);
    EXPECT_EQ(m.nabor_index(1, 2), 0);
    EXPECT_EQ(m.NODIX(2, 1), 0);
    EXPECT_TRUE(m.in_nodecells(4, 2));  // the lists are the caller's
    EXPECT_EQ(m.dead_cells, 1);
    EXPECT_EQ(m.cellfinder.built, 0);   // a dead start cell invalidates the tree

    coremesh d(tri3);
    fixtures::two_triangles(d);
    d.delete_cell(2);
    EXPECT_FALSE(d.node_live(4));  // only cell of node 4
    EXPECT_TRUE(d.node_live(1));
    EXPECT_FALSE(d.in_nodecells(1, 2));
    int c = d.new_cell(3);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(d.XBASIS[c], tri3);
    EXPECT_EQ(d.NABOR(c, 1), 0);
}

TEST(NodeCells, ListsAndQueries) {
    coremesh m(tri3);
    fixtures::two_triangles(m);
    m.new_nodecell(1, 1);
    m.new_nodecell(1, 0);
    EXPECT_EQ(m.NODECELLS[1].count(), 2);
    EXPECT_EQ(m.common_cell(1, 3), 1);
    EXPECT_EQ(m.last_common_cell(1, 3), 2);
    EXPECT_EQ(m.common_cell(1, 2), 1);
    EXPECT_EQ(m.last_common_cell(1, 2), 1);  // a boundary side has one cell
    EXPECT_EQ(m.common_cell3(1, 3, 4), 2);
    lvector l;
    EXPECT_EQ(m.common_cells(l, 1, 3), 2);
    m.node_nabors(l, 1);
    EXPECT_EQ(l.count(), 3);
    EXPECT_EQ(m.edge_side(1, 2, 3), 1);
    EXPECT_EQ(m.edge_side(1, 3, 2), 0);
    EXPECT_EQ(m.edge_side2(1, 3, 2), 1);
    m.set_nabors(1, 5, 0, -7, 0);
    EXPECT_EQ(m.NABOR(1, 1), 5);
    EXPECT_NE(m.NABOR(1, 3), -7);
    // The crowding limit of triangles is 81 cells.
    coremesh c(tri3);
    c.new_node_xy(0, 0, 0);
    for (int i = 1; i <= 81; ++i) c.new_nodecell(1, i);
    EXPECT_EQ(c.crowded_node, 0);
    c.new_nodecell(1, 82);
    EXPECT_EQ(c.crowded_node, 1);
    EXPECT_THROW(c.new_nodecell(2, 1), rt_exception);
}

TEST(NodeCells, FaceSides) {
    coremesh m(tet4);
    fixtures::two_tetra(m);
    // Face 1 of cell 1 is its vertices (2, 4, 3).
    EXPECT_EQ(m.face_side(1, 2, 4, 3), 1);
    EXPECT_EQ(m.face_side(1, 4, 3, 2), 1);
    EXPECT_EQ(m.face_side(1, 3, 2, 4), 1);
    EXPECT_EQ(m.face_side(1, 2, 3, 4), 0);
    EXPECT_EQ(m.face_side2(1, 2, 3, 4), 1);
    // Face 4 of the first links with the second, the rest are open.
    EXPECT_EQ(m.NABOR(1, 4), 2);
    EXPECT_EQ(m.NABOR(2, m.face_side(2, 1, 3, 2)), 1);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(m.NABOR(1, k), 0);
}

TEST(NodeCells, FailedNodecellPatchIsReportedAndAsked) {
    coremesh m(tri3);
    fixtures::two_triangles(m);
    fixtures::StreamCapture cap;
    EXPECT_EQ(m.fix_nodecell(1, 99, 5), 5);
    EXPECT_FALSE(m.in_nodecells(1, 5));  // nothing was replaced
    std::string log = cap.log_text();
    EXPECT_NE(log.find("FIX_NODECELL NODE 1 FROM 99 TO 5\n NODECELLS:     1     2\n"), std::string::npos);
    EXPECT_NE(log.find("BAD NODECELL PATCH  GRID REPORT"), std::string::npos);
    EXPECT_NE(cap.msg_text().find("Bad Nodecell Patch"), std::string::npos);
}

TEST(NodeCells, MergeNodes) {
    coremesh m(tri3);
    fixtures::fan8(m);
    // Merge ring node 3 into ring node 2: the cell (1, 2, 3) collapses.
    lvector l1, l2;
    m.merge_nodes(2, 3, l1, l2);
    ASSERT_EQ(l2.count(), 1);
    EXPECT_EQ(l2[1], 1);
    EXPECT_FALSE(m.cell_live(1));
    EXPECT_FALSE(m.node_live(3));
    EXPECT_EQ(m.vertex_index(2, 2), 2);  // cell (1, 3, 4) became (1, 2, 4)
    EXPECT_EQ(m.NABOR(2, m.nabor_index(2, 8)), 8);  // relinked around node 2
    EXPECT_FALSE(m.in_nodecells(1, 1));
}

TEST(NodeCells, FixNaborNegative) {
    coremesh m(tri3);
    fixtures::two_triangles(m);
    m.NABOR(1, 2) = -2;
    m.fix_nabor(-1, 2, 5);
    EXPECT_EQ(m.NABOR(1, 2), -5);
    EXPECT_THROW(m.fix_nabor(1, 77, 3), rt_exception);
}

TEST(Compression, IdentityWhenNothingIsDead) {
    coremesh m(tri3);
    fixtures::fan8(m);
    m.cellfinder.built = 1;
    lvector map;
    m.compress_cells(map);
    for (int c = 1; c <= 8; ++c) EXPECT_EQ(map[c], c);
    EXPECT_EQ(m.cellfinder.built, 0);
    m.compress_nodes(map);
    for (int n = 1; n <= 9; ++n) EXPECT_EQ(map[n], n);
}

TEST(Compression, YieldsAnIsomorphicMesh) {
    coremesh m(tri3);
    fixtures::fan8(m);
    m.delete_cell(3);  // its ring nodes keep another cell
    m.new_node_xy(9, 9, 0);
    m.kill_node(10);
    m.NABOR(5, 1) = -6;  // a jump link that must follow the renumbering
    m.NABOR(6, 1) = -5;
    coremesh before(tri3);
    before.copy_from(m);
    lvector cmap, nmap;
    m.compress_cells(cmap);
    m.compress_nodes(nmap);
    EXPECT_EQ(m.NCELLS, 7);
    EXPECT_EQ(m.NODES, 9);
    EXPECT_EQ(cmap[3], 0);
    EXPECT_EQ(nmap[10], 0);
    for (int c = 1; c <= before.NCELLS; ++c) {
        if (!cmap[c]) continue;
        int nc = cmap[c];
        for (int k = 1; k <= 3; ++k) {
            EXPECT_EQ(m.NODIX(nc, k), nmap[before.NODIX(c, k)]);
            int o = before.NABOR(c, k);
            int expect = o > 0 ? cmap[o] : o < 0 ? -cmap[-o] : 0;
            EXPECT_EQ(m.NABOR(nc, k), expect);
            EXPECT_EQ(m.POS[m.NODIX(nc, k)].x, before.POS[before.NODIX(c, k)].x);
        }
    }
    EXPECT_EQ(m.NABOR(cmap[5], 1), -cmap[6]);
    expect_consistent(m);
}

TEST(Compression, DeadNodeSlotBecomesZero) {
    coremesh m(tri3);
    fixtures::two_triangles(m);
    m.kill_node(4);
    m.compress_nodes();
    EXPECT_EQ(m.NODIX(2, 3), 0);
}

TEST(TwoD, FlipEdgeExample) {
    coremesh m(tri3);
    m.new_node_xy(0, 0, 0);
    m.new_node_xy(1, -1, 0);
    m.new_node_xy(1, 1, 0);
    m.new_node_xy(2, 0, 0);
    m.new_node_xy(1, -2, 0);  // a fifth node for an outer neighbour
    int a = m.new_triangle(1, 2, 3, 1);
    int b = m.new_triangle(3, 2, 4, 1);
    int o = m.new_triangle(2, 5, 4, 1);  // outer neighbour across side 2-4 of b
    m.resolve_nabors2();
    m.BDID(b, 1) = 7;
    ASSERT_EQ(m.NABOR(b, 1), o);
    m.flip_edge(a, 1, b, 3);
    EXPECT_EQ(m.NODIX(a, 1), 1);
    EXPECT_EQ(m.NODIX(a, 2), 2);
    EXPECT_EQ(m.NODIX(a, 3), 4);
    EXPECT_EQ(m.NODIX(b, 1), 3);
    EXPECT_EQ(m.NODIX(b, 2), 1);
    EXPECT_EQ(m.NODIX(b, 3), 4);
    EXPECT_EQ(m.BDID(a, m.nabor_index(a, b)), 0);
    EXPECT_EQ(m.BDID(b, m.nabor_index(b, a)), 0);
    EXPECT_EQ(m.NABOR(a, 1), o);  // side (2,4) now belongs to a
    EXPECT_EQ(m.BDID(a, 1), 7);
    EXPECT_EQ(m.NABOR(o, m.nabor_index(o, a)), a);
    expect_consistent(m);
}

TEST(TwoD, ResolveNaborsCompressesDegenerateCells) {
    coremesh m(tri3);
    fixtures::two_triangles(m);
    m.new_node_xy(5, 5, 0);
    m.new_triangle(5, 5, 2, 1);
    m.resolve_nabors2();
    EXPECT_EQ(m.NCELLS, 2);
    expect_consistent(m);
}

TEST(TwoD, RingOrder) {
    coremesh m(tri3);
    fixtures::fan8(m);
    lvector& l = m.NODECELLS[1];
    std::swap(l[2], l[6]);
    int x = m.order_nodecells(1);
    EXPECT_EQ(x, l[1]);  // a closed ring comes back to its start
    for (int i = 1; i < 8; ++i) EXPECT_EQ(m.NABOR(l[i], m.nabor_index(l[i], l[i + 1])), l[i + 1]);
    lvector ring;
    m.ring_pairs(ring, 1);
    EXPECT_EQ(ring.count(), 8);
    // A broken ring of an interior node keeps its list.
    m.NABOR(l[3], m.nabor_index(l[3], l[4])) = 0;
    lvector keep;
    keep.copy_serial(l);
    EXPECT_EQ(m.order_nodecells(1), -1);
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(l[i], keep[i]);
}

TEST(TwoD, RotateAtValueChange) {
    coremesh m(tri3);
    m.new_node_xy(0, 0, 0);
    for (int c = 1; c <= 5; ++c) m.NODECELLS[1].append(c);
    lvector v(5);
    const int vals[] = {1, 1, 2, 2, 1};  // A A B B A
    for (int i = 1; i <= 5; ++i) v[i] = vals[i - 1];
    m.rotate_nodecells(1, v);
    const int want[] = {2, 2, 1, 1, 1};
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(v[m.NODECELLS[1][i]], want[i - 1]);
}

TEST(NaturalCoordinates, SumToOneAndReproduceThePoint) {
    for (const auto& k : fixtures::valid_cases) {
        SCOPED_TRACE(k.name);
        coremesh m(k.basis);
        k.build(m);
        const int s = m.cell_dim + 1;
        for (int c = 1; c <= m.NCELLS; ++c) {
            const dpoint3 p{0.2, 0.3, 0.1 * (m.cell_dim == 3)};
            m.load_cell(m.elem1, c);
            m.local1->locate(&p.x, 0);
            double sum = 0;
            dpoint3 back;
            for (int v = 1; v <= s; ++v) {
                sum += m.local1->natural[v - 1];
                back = back + m.local1->natural[v - 1] * m.POS[m.NODIX(c, v)];
            }
            EXPECT_NEAR(sum, 1, 1e-12);
            EXPECT_NEAR(back.x, p.x, 1e-12);
            EXPECT_NEAR(back.y, p.y, 1e-12);
            EXPECT_NEAR(back.z, p.z, 1e-12);
            double out[4];
            double r = m.cell_dim == 2 ? m.tri_coords(c, p, out) : m.tet_coords(c, p, out);
            double lo = 1e300;
            for (int v = 0; v < s; ++v) lo = std::min(lo, m.local1->natural[v]);
            EXPECT_NEAR(r, -lo, 1e-12);
            EXPECT_NEAR(m.cell_coords(c, p), -lo, 1e-12);
        }
    }
}

TEST(NaturalCoordinates, EdgeCases) {
    coremesh m(tri3);
    fixtures::two_triangles(m);
    double out[4];
    EXPECT_EQ(m.tri_coords(1, m.POS[1], out), 0);
    EXPECT_EQ(out[0], 0);  // stored L3, L1, L2
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(m.tri_coords(1, {0.5, 0.5, 0}, out), 0);  // on the shared side
    EXPECT_GT(m.tri_coords(1, {2, 0.5, 0}, out), 0);
    EXPECT_EQ(coremesh::point_tri_coords({0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {1, 0, 0}), 1e300);
    EXPECT_DOUBLE_EQ(coremesh::interpolate3({0, 0, 0}, 1, {1, 0, 0}, 2, {0, 1, 0}, 3, {0.25, 0.25, 0}), 1.75);
    EXPECT_DOUBLE_EQ(coremesh::interpolate3({0, 0, 0}, 1, {1, 1, 0}, 2, {2, 2, 0}, 6, {0, 1, 0}), 3);

    coremesh t(tet4);
    fixtures::two_tetra(t);
    EXPECT_EQ(t.tet_coords(1, t.POS[2], out), 0);
    EXPECT_DOUBLE_EQ(out[1], 1);
    EXPECT_GT(t.tet_coords(1, {1, 1, 1}, out), 0);
    EXPECT_NEAR(t.cell_volume(1), 1.0 / 6, 1e-15);
    EXPECT_GT(t.cell_volume(2), 0);

    coremesh l(lin2);
    l.new_node_x(0, 0);
    l.new_node_x(2, 0);
    l.new_cell(1);
    l.set_nodes2(1, 1, 2);
    EXPECT_DOUBLE_EQ(l.inlin2(1, {1, 0, 0}, out), -0.5);
    EXPECT_DOUBLE_EQ(l.inlin2(1, {4, 0, 0}, out), 1);
    EXPECT_DOUBLE_EQ(out[0], 2);
    EXPECT_DOUBLE_EQ(out[1], -1);
}

TEST(CellCentre, Bases) {
    coremesh m(lin3);
    m.new_node_x(0, 0);
    m.new_node_x(6, 0);
    m.new_node_x(1.5, 0);
    m.new_cell(1);
    m.set_nodes3(1, 1, 2, 3);
    EXPECT_DOUBLE_EQ(m.cell_center(1, lin3).x, 2);  // (0 + 6 + 4 x 1.5) / 6
    fixtures::StreamCapture cap;
    EXPECT_THROW(m.cell_center(1, tri10), rt_exception);
    EXPECT_NE(cap.log_text().find("MESH BASIS=lin3  CELL BASIS=tri10"), std::string::npos);
}

TEST(LocalizeNode, ChoosesTheGreatestRegion) {
    coremesh m(tri3);
    fixtures::two_triangles(m);
    m.CELLREG[2] = 2;
    EXPECT_EQ(m.localize_node(*m.local1, 3, 0), 2);
    EXPECT_EQ(m.local1->node_index, 2);  // node 3 is slot 2 of cell (1, 3, 4)
    EXPECT_EQ(m.local1->natural[1], 1);
    m.CELLREG[1] = m.CELLREG[2] = 0;
    EXPECT_EQ(m.localize_node(*m.local1, 3, 0), 0);
}

TEST(OneD, NeighboursAndSpacing) {
    coremesh m(lin2);
    for (int i = 0; i < 4; ++i) m.new_node_x(i, 0);
    for (int i = 1; i <= 3; ++i) {
        int c = m.new_cell(1);
        m.set_nodes2(c, i, i + 1);
        m.new_nodecell(i, c);
        m.new_nodecell(i + 1, c);
    }
    m.resolve_nabors1();
    EXPECT_EQ(m.NABOR(2, 1), 3);  // across the end at node 2 of the cell
    EXPECT_EQ(m.NABOR(2, 2), 1);
    EXPECT_EQ(m.NABOR(1, 2), 0);
    m.set_nodes2(3, 4, 3);  // two cells now end at node 3
    fixtures::StreamCapture cap;
    EXPECT_THROW(m.resolve_nabors1(), rt_exception);
    EXPECT_NE(cap.log_text().find("Bad 1D Nabors (2,3)"), std::string::npos);

    dvector pos, h;
    coremesh::spreadout(pos, h, 1, 1, 1, 10, 1.2, 1);
    ASSERT_EQ(pos.count(), 11);
    for (int i = 1; i <= 11; ++i) {
        EXPECT_NEAR(pos[i], i - 1, 1e-12);
        EXPECT_NEAR(h[i], 1, 1e-12);
    }
    coremesh::spreadout(pos, h, 5, 5, 5, 1, 1.2, 1);
    ASSERT_EQ(pos.count(), 2);
    EXPECT_EQ(pos[2], 1);
    coremesh::spreadout(pos, h, 1, 1, 1, 0, 1.2, 1);
    ASSERT_EQ(pos.count(), 1);
    EXPECT_EQ(pos[1], 0);
}

TEST(ThreeD, NeighboursAndBoundaryFaces) {
    coremesh m(tet4);
    fixtures::cube5(m);
    expect_consistent(m);
    double vol = 0;
    for (int c = 1; c <= 5; ++c) vol += m.cell_volume(c);
    EXPECT_NEAR(vol, 1, 1e-12);
    // Save the boundary faces, rebuild the cells, restore: same ids.
    for (int c = 1; c <= 5; ++c)
        for (int f = 1; f <= 4; ++f)
            if (m.BDID(c, f)) m.BDID(c, f) = 10 * c + f;
    lmatrix table;
    lvector cells;
    for (int c = 1; c <= 5; ++c) cells.append(c);
    m.boundary_faces(table, cells);
    EXPECT_EQ(table.rows(), 12);
    // Saved again into the same table: the same rows in the block it holds,
    // and a shorter list leaves no rows of the longer one behind.
    {
        lmatrix first;
        first.copy(table);
        table.Create(0, 4, 64);  // room enough: the block stays
        const auto* block = table.elements();
        m.boundary_faces(table, cells);
        EXPECT_EQ(table.elements(), block);
        ASSERT_EQ(table.rows(), first.rows());
        for (int r = 1; r <= table.rows(); ++r)
            for (int j = 1; j <= 4; ++j) EXPECT_EQ(table(r, j), first(r, j));
        lvector one;
        one.append(2);
        m.boundary_faces(table, one);
        EXPECT_EQ(table.elements(), block);
        int open = 0;
        for (int f = 1; f <= 4; ++f) open += m.BDID(2, f) > 0;
        EXPECT_EQ(table.rows(), open);
        m.boundary_faces(table, cells);
    }
    lmatrix saved;
    saved.copy(m.BDID);
    m.restore_bdids(table, cells);
    for (int c = 1; c <= 5; ++c)
        for (int f = 1; f <= 4; ++f) EXPECT_EQ(m.BDID(c, f), saved(c, f));
    // A face shared by three cells is reported and left as it was.
    coremesh t(tet4);
    fixtures::two_tetra(t);
    t.new_node_xyz(0.2, 0.2, -2, 0);
    int c3 = t.new_tetra(2, 1, 3, 6, 1);
    fixtures::StreamCapture cap;
    t.find_neighbors(c3, cells);
    EXPECT_NE(cap.log_text().find("Too Many Neighbors for ("), std::string::npos);
    EXPECT_NE(cap.msg_text().find("Too Many Neighbors"), std::string::npos);  // asked
    // A face whose lists miss the cell being linked.
    t.drop_nodecell(1, c3);
    EXPECT_THROW(t.find_neighbors(c3, cells), rt_exception);
}

TEST(ThreeD, StretchKeepsBoundaryAndPrintsTime) {
    coremesh m(tet4);
    fixtures::cube5(m);
    dvector s(m.NODES);
    s.fill(1);
    for (int n = 1; n <= m.NODES; ++n) m.NODEKIND[n] = 3;  // all on faces
    fixtures::StreamCapture cap;
    m.stretch_mesh3(0.001, 0, s);  // no interior nodes: one pass
    EXPECT_NE(cap.log_text().find("STRETCH_MESH3 TIME = "), std::string::npos);
    EXPECT_EQ(m.POS[1].x, 0);
}

TEST(TwoD, FillHolesClosesOneTriangleHole) {
    coremesh m(tri3);
    fixtures::grid(m, 3);
    fixtures::mark_boundary(m);
    m.fill_holes();
    EXPECT_EQ(m.NCELLS, 18);  // every open side carries a boundary id: nothing added
    std::unique_ptr<cell_point> r(make_cell_point(&m.elem2));
    int c = m.walk_to_point({0.55, 0.45, 0}, 1, *r, 1e-9);
    ASSERT_GT(c, 0);
    int a = m.NODIX(c, 1), b = m.NODIX(c, 2), d = m.NODIX(c, 3);
    m.delete_cell(c);
    m.fill_holes();
    ASSERT_EQ(m.NCELLS, 19);
    EXPECT_GT(m.vertex_index(19, a), 0);
    EXPECT_GT(m.vertex_index(19, b), 0);
    EXPECT_GT(m.vertex_index(19, d), 0);
    m.compress_cells();
    expect_consistent(m);
    fixtures::StreamCapture cap;
    m.compute_bounds();
    m.check_mesh(tri3, 1 | 4 | 8 | 32);
    EXPECT_EQ(cap.log_text(), "");
}

// A node is on face f of a cell exactly when its natural coordinate on the
// opposite vertex f is zero, and each face holds as many nodes as the basis says.
TEST(ThreeD, NodeOnFaceHoldsEveryNodeOfTheFace) {
    const meshbasis::selector bases[] = {tet4, tet10, tet20};
    for (auto b : bases) {
        SCOPED_TRACE(meshbasis::label(b));
        coremesh m(b);
        m.new_node_xyz(0, 0, 0, 0);
        m.new_node_xyz(1, 0, 0, 0);
        m.new_node_xyz(0, 1, 0, 0);
        m.new_node_xyz(0, 0, 1, 0);
        fixtures::positive_tetra(m, 1, 2, 3, 4, 1);
        m.resolve_nabors3(0);
        if (b != tet4) tetmesh::raise(m);
        for (int f = 1; f <= 4; ++f) {
            int count = 0;
            for (int k = 1; k <= m.nodes_per_cell; ++k) {
                const int n = m.NODIX(1, k);
                double L[4];
                m.tet_coords(1, m.POS[n], L);
                const bool on = std::fabs(L[f - 1]) < 1e-12;
                EXPECT_EQ(m.node_on_face(n, f, 1), on ? 1 : 0) << "face " << f << " slot " << k;
                count += m.node_on_face(n, f, 1);
            }
            EXPECT_EQ(count, side_nodes[b]) << "face " << f;
        }
        EXPECT_EQ(m.node_on_face(1, 1, 1), 0);  // vertex 1 is off its own face
    }
}

// The face look-up sifts a cell by its own vertices before the node lists:
// on a linked cube it finds, face by face and in the same order, the cells
// the three lists share, and the links it makes pair each interior face with
// the one cell across it (by the face's three nodes) and leave open faces 0.
TEST(ThreeD, FaceCellsAndLinksMatchTheNodeLists) {
    for (int n : {1, 3}) {
        SCOPED_TRACE("cube of " + std::to_string(n));
        coremesh m(tet4);
        tetmesh::cube6(m, n);
        // A cell removed on the way: its lists are dropped, the rest stay linked.
        if (n == 3) m.delete_cell(m.NCELLS / 2);
        for (int c = 1; c <= m.NCELLS; ++c)
            for (int f = 1; f <= 4; ++f) m.NABOR(c, f) = -7;  // stale links, all overwritten
        m.resolve_nabors3(0);
        lvector shared, sifted;
        std::map<std::array<int, 3>, std::vector<int>> owners;
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            for (int f = 1; f <= 4; ++f) {
                const auto& t = coremesh::tet_face[f - 1];
                const int a = m.NODIX(c, t[0]), b = m.NODIX(c, t[1]), d = m.NODIX(c, t[2]);
                ASSERT_EQ(m.face_cells3(sifted, a, b, d), m.common_cells3(shared, a, b, d));
                for (int i = 1; i <= shared.count(); ++i) EXPECT_EQ(sifted[i], shared[i]);
                std::array<int, 3> key{a, b, d};
                std::sort(key.begin(), key.end());
                owners[key].push_back(c);
            }
        }
        int open = 0;
        for (const auto& [key, cells] : owners) {
            ASSERT_LE(cells.size(), 2u);
            for (int c : cells) {
                const int other = cells.size() == 2 ? (cells[0] == c ? cells[1] : cells[0]) : 0;
                int linked = -1;
                for (int f = 1; f <= 4; ++f) {
                    const auto& t = coremesh::tet_face[f - 1];
                    std::array<int, 3> k{m.NODIX(c, t[0]), m.NODIX(c, t[1]), m.NODIX(c, t[2])};
                    std::sort(k.begin(), k.end());
                    if (k == key) linked = m.NABOR(c, f);
                }
                EXPECT_EQ(linked, other);
            }
            open += cells.size() == 1;
        }
        EXPECT_EQ(open, n == 1 ? 12 : 12 * n * n + 4);
        EXPECT_EQ(tetmesh::link_fault(m), "");
    }
}
