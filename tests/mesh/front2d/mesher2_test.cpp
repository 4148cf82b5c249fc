// The two-dimensional mesh pipeline and grid builder on domains built in
// code: the boundary laid out from the edges' spacing samples, the front,
// boundary ids, midside nodes of quadratic and cubic cells (shared, on the
// chord or on the arc), periodic pairs, the table mesh over a data grid,
// joint numbering and the failure report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "mesh/front2d/mesher2.h"
#include "tests/mesh/meshfixtures.h"
#include "tests/mesh/meshrefine.h"

namespace {

// The plane domain, its run and the cell area are the refinement tests' own.
using refinetest::plane_run;
using refinetest::signed_area;

}  // namespace

TEST(Mesher2, GridOfASquareWithBoundaryIdsAndJointNumbers) {
    fixtures::StreamCapture capture;
    plane_run p;
    p.region({p.polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}})});
    p.prepare();
    EXPECT_EQ(mesher2::grid2d(*p.mesh), 6);
    compmesh& m = *p.mesh;
    EXPECT_EQ(p.run.questions, 0) << capture.log_text();
    double area = 0;
    int bc_sides = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        ASSERT_TRUE(m.cell_live(c));
        EXPECT_GT(signed_area(m, c), 0);
        area += signed_area(m, c);
        for (int k = 1; k <= 3; ++k) {
            if (m.NABOR(c, k) == 0) {
                // Every open side lies on a domain edge and says which.
                EXPECT_GT(m.BDID(c, k), 0) << "cell " << c << " side " << k;
                ++bc_sides;
            }
        }
    }
    EXPECT_NEAR(area, 1.0, 1e-12);
    EXPECT_EQ(bc_sides, 40);  // ten segments on each side of the square
    for (int k = 1; k <= p.d.joints.count; ++k) EXPECT_EQ(p.d.joints[k].number, k);
    EXPECT_EQ(m.BLIST.count(), 0);
}

TEST(Mesher2, MidsideNodesOfQuadraticAndCubicCells) {
    struct Case { meshbasis::selector basis; int per; };
    const Case cases[] = {{meshbasis::tri6, 1}, {meshbasis::tri9, 2}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.per);
        fixtures::StreamCapture capture;
        plane_run p;
        p.h = 0.25;
        p.run.basis = k.basis;
        p.region({p.disk(1.0)});
        p.prepare();
        mesher2::grid2d(*p.mesh);
        compmesh& m = *p.mesh;
        EXPECT_EQ(m.basis, k.basis);
        EXPECT_EQ(p.run.questions, 0) << capture.log_text();
        for (int c = 1; c <= m.NCELLS; ++c)
            for (int s = 1; s <= 3; ++s) {
                int a = m.NODIX(c, s % 3 + 1), b = m.NODIX(c, (s + 1) % 3 + 1);
                int nb = m.NABOR(c, s);
                for (int t = 1; t <= k.per; ++t) {
                    int n = m.NODIX(c, 3 + s + 3 * (t - 1));
                    double f = k.per == 1 ? 0.5 : t / 3.0;
                    dpoint3 chord = (1 - f) * m.POS[a] + f * m.POS[b];
                    if (nb > 0) {
                        // Shared with the neighbour, in the other order.
                        int j = m.nabor_index(nb, c);
                        EXPECT_EQ(m.NODIX(nb, 3 + j + 3 * (k.per - t)), n);
                        EXPECT_EQ(m.NODEKIND[n], 0);
                        EXPECT_NEAR(norm(m.POS[n] - chord), 0, 1e-12);
                    } else {
                        // On the circle.
                        EXPECT_EQ(m.NODEKIND[n], 2);
                        EXPECT_NEAR(std::hypot(m.POS[n].x, m.POS[n].y), 1.0, 1e-9);
                    }
                }
            }
    }
}

TEST(Mesher2, SideNodesFillArraysSizedForThem) {
    // Sixty thousand quadratic and cubic side nodes: the node arrays are
    // sized once for them and end full to within a block (grown a node at
    // a time they ended up to a fifth empty).
    for (meshbasis::selector basis : {meshbasis::tri6, meshbasis::tri9}) {
        SCOPED_TRACE(int(basis));
        fixtures::StreamCapture capture;
        plane_run p;
        p.h = 0.01;
        p.run.basis = basis;
        p.region({p.disk(1.0)});
        p.prepare();
        mesher2::grid2d(*p.mesh);
        const compmesh& m = *p.mesh;
        ASSERT_EQ(m.basis, basis);
        EXPECT_GT(m.NODES, 60000);
        EXPECT_LT(m.node_cap - m.NODES, 1024);
    }
}

TEST(Mesher2, PeriodicEdgesPairNodesAndLinkCells) {
    fixtures::StreamCapture capture;
    plane_run p;
    int a = p.joint(0, 0), b = p.joint(1, 0), c = p.joint(1, 1), e = p.joint(0, 1);
    int bottom = p.d.edges.make_line_edge(p.d.joints, a, b, p.d.bounds);
    int right = p.d.edges.make_line_edge(p.d.joints, b, c, p.d.bounds);
    int top = p.d.edges.make_line_edge(p.d.joints, c, e, p.d.bounds);
    int left = p.d.edges.make_line_edge(p.d.joints, e, a, p.d.bounds);
    int loop = p.d.loops.new_loop();
    for (int x : {bottom, right, top, left}) p.d.loops.add_edge(loop, x);
    p.region({loop});
    // The right edge is the image of the left one moved by +1 in x.
    int pr = p.d.periodics.one_more();
    pairing& q = p.d.periodics[pr];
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
    dpoint3 probe{0.0, 0.5, 0}, moved;
    q.warpfrom.apply(moved, probe);
    ASSERT_NEAR(moved.x, 1.0, 1e-12);
    try {
        mesher2::grid2d(*p.mesh);
    } catch (const rt_exception& x) {
        FAIL() << x.what() << capture.log_text();
    }
    compmesh& m = *p.mesh;
    int pairs = 0, links = 0;
    for (int n = 1; n <= m.NODES; ++n)
        if (m.IMAGE[n] > 0) {
            ++pairs;
            EXPECT_EQ(m.IMAGE[m.IMAGE[n]], n);
            EXPECT_NEAR(std::fabs(m.POS[n].x - m.POS[m.IMAGE[n]].x), 1.0, 1e-9);
            EXPECT_NEAR(m.POS[n].y, m.POS[m.IMAGE[n]].y, 1e-9);
        }
    for (int k = 1; k <= m.NCELLS; ++k)
        for (int s = 1; s <= 3; ++s) links += m.NABOR(k, s) < 0;
    EXPECT_EQ(pairs, 22);  // eleven nodes on each periodic side
    EXPECT_EQ(links, 20);  // ten sides on each
}

TEST(Mesher2, TableMeshOverADataGrid) {
    fixtures::StreamCapture capture;
    plane_run p;
    p.h = 0.5;
    p.region({p.polygon({{0, 0}, {2, 0}, {2, 1.5}, {0, 1.5}})});
    p.prepare();
    const double xs[] = {0, 0.5, 1, 1.5, 2}, ys[] = {0, 0.5, 1, 1.5};
    p.d.tablecoords[1].create(5);
    for (int j = 1; j <= 5; ++j) p.d.tablecoords[1][j] = xs[j - 1];
    p.d.tablecoords[2].create(4);
    for (int i = 1; i <= 4; ++i) p.d.tablecoords[2][i] = ys[i - 1];
    p.d.tablevalues2.Create(4);
    for (int i = 1; i <= 4; ++i) {
        p.d.tablevalues2[i].create(5);
        for (int j = 1; j <= 5; ++j) p.d.tablevalues2[i][j] = xs[j - 1] + 10 * ys[i - 1];
    }
    // The boundary layout of a tabulated surface is the layered build's; lay
    // the plane boundary and mesh the table over it.
    compmesh1::joint_nodes(*p.mesh);
    compmesh1::grid_edges(*p.mesh, 0);
    p.d.tabulated = 1;
    ASSERT_TRUE(compmesh2::newmesh(*p.mesh, 1, false, "table", 1, 0, 0));
    compmesh& m = *p.mesh;
    EXPECT_EQ(m.NCELLS, 24);  // two triangles per table cell
    double area = 0;
    for (int c = 1; c <= m.NCELLS; ++c) area += signed_area(m, c);
    EXPECT_NEAR(area, 3.0, 1e-12);
    // Every table point is one node: the boundary's own where they meet.
    int interior = 0;
    for (int n = 1; n <= m.NODES; ++n) interior += m.NODEKIND[n] == 0;
    EXPECT_EQ(interior, 6);
    EXPECT_EQ(p.run.questions, 0) << capture.log_text();
}

// A plan whose boundary runs between the table's lines: the edges take
// their nodes where they cross the lines, and the cells the boundary passes
// through are cut along it, so the table mesh covers the whole plan (the
// band between the boundary and the last table points inside was left
// empty).  The straight plans come out to their exact area; the disc to the
// area of the polygon through its boundary nodes.
TEST(Mesher2, TableMeshCoversAPlanOffTheGrid) {
    struct Case {
        const char* name;
        std::vector<dpoint> corners;  // empty: the disc of radius 0.9
        double area;
    };
    const Case cases[] = {
        {"rectangle off the lines", {{0.1, 0.2}, {1.7, 0.2}, {1.7, 1.3}, {0.1, 1.3}}, 1.6 * 1.1},
        {"slanted sides", {{0.1, 0.1}, {1.9, 0.3}, {0.8, 1.4}}, 0.5 * (1.8 * 1.3 - 0.2 * 0.7)},
        // The inner corner (1.05, 0.6) lies inside a table cell; the gap
        // out of the plan round it is not the widest between its neighbours.
        {"notched", {{0.2, 0.2}, {1.8, 0.2}, {1.8, 1.4}, {1.05, 1.4}, {1.05, 0.6}, {0.2, 0.6}}, 1.6 * 0.4 + 0.75 * 0.8},
        {"disc", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::StreamCapture capture;
        plane_run p;
        p.h = 0.3;
        if (c.corners.empty()) {
            p.region({p.disk(0.9)});
        } else {
            p.region({p.polygon(c.corners)});
        }
        p.prepare();
        const double xs[] = {-1, -0.5, 0, 0.5, 1, 1.5, 2}, ys[] = {-1, -0.5, 0, 0.5, 1, 1.5};
        p.d.tablecoords[1].create(7);
        for (int j = 1; j <= 7; ++j) p.d.tablecoords[1][j] = xs[j - 1];
        p.d.tablecoords[2].create(6);
        for (int i = 1; i <= 6; ++i) p.d.tablecoords[2][i] = ys[i - 1];
        p.d.tablevalues2.Create(6);
        for (int i = 1; i <= 6; ++i) {
            p.d.tablevalues2[i].create(7);
            for (int j = 1; j <= 7; ++j) p.d.tablevalues2[i][j] = 1 + xs[j - 1];
        }
        p.d.tabulated = 1;
        compmesh1::joint_nodes(*p.mesh);
        compmesh1::grid_edges(*p.mesh, 0);
        ASSERT_TRUE(compmesh2::newmesh(*p.mesh, 1, false, "table", 1, 0, 0));
        compmesh& m = *p.mesh;
        double area = 0;
        for (int k = 1; k <= m.NCELLS; ++k) {
            if (!m.cell_live(k)) continue;
            EXPECT_GT(signed_area(m, k), 1e-12) << k;
            area += signed_area(m, k);
        }
        double expected = c.area;
        if (c.corners.empty()) {
            // The polygon of the boundary nodes, in their order round the disc.
            std::vector<std::pair<double, dpoint>> ring;
            for (int n = 1; n <= m.NODES; ++n)
                if (m.NODEKIND[n] != 0) ring.push_back({std::atan2(m.POS[n].y, m.POS[n].x), {m.POS[n].x, m.POS[n].y}});
            std::sort(ring.begin(), ring.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            expected = 0;
            for (std::size_t k = 0; k < ring.size(); ++k) {
                const dpoint &a = ring[k].second, &b = ring[(k + 1) % ring.size()].second;
                expected += 0.5 * (a.x * b.y - a.y * b.x);
            }
            EXPECT_GE(ring.size(), 12u);
        }
        EXPECT_NEAR(area, expected, 1e-12);
        // Every table point inside is a node of the mesh.
        int inside = 0;
        for (double y : ys)
            for (double x : xs)
                if (p.d.find_region(dpoint{x, y}) > 0) {
                    ++inside;
                    double best = 1e300;
                    for (int n = 1; n <= m.NODES; ++n) best = std::min(best, std::hypot(m.POS[n].x - x, m.POS[n].y - y));
                    EXPECT_LT(best, 1e-12) << x << " " << y;
                }
        EXPECT_GT(inside, 0);
        EXPECT_EQ(p.run.questions, 0) << capture.log_text();
    }
}

TEST(Mesher2, FailedGenerationIsReported) {
    fixtures::StreamCapture capture;
    plane_run p;
    p.region({p.polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}})});
    p.prepare();
    struct tiny : front_host {
        int node_limit() const override { return 20; }
    } host;
    try {
        mesher2::grid2d(*p.mesh, &host);
        ADD_FAILURE() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_NE(std::string(e.what()).find("Mesh Generation Failed\nMesh generation stopped: the mesh has reached the node limit of 20"),
                  std::string::npos)
            << e.what();
    }
}

TEST(Mesher2, JumpEdgeGivesTwins) {
    // Two squares sharing an edge that carries a jump: every node on the
    // shared edge gets a twin at the same place, the cells of one side use
    // the twins and those of the other the originals.
    fixtures::StreamCapture capture;
    plane_run p;
    int a = p.joint(0, 0), b = p.joint(1, 0), c = p.joint(1, 1), e = p.joint(0, 1), f = p.joint(2, 0), g = p.joint(2, 1);
    auto line = [&](int x, int y) { return p.d.edges.make_line_edge(p.d.joints, x, y, p.d.bounds); };
    int shared = line(b, c);
    int l1 = p.d.loops.new_loop(), l2 = p.d.loops.new_loop();
    for (int x : {line(a, b), shared, line(c, e), line(e, a)}) p.d.loops.add_edge(l1, x);
    for (int x : {line(b, f), line(f, g), line(g, c), -shared}) p.d.loops.add_edge(l2, x);
    p.region({l1});
    p.region({l2});
    p.prepare();
    p.d.edges[shared].flags |= edge_jump;
    p.d.jumpedges.append(shared);
    mesher2::grid2d(*p.mesh);
    compmesh& m = *p.mesh;
    int twins = 0;
    for (int n = 1; n <= m.NODES; ++n) {
        int t = m.TWIN[n];
        if (t <= 0 || t < n) continue;
        ++twins;
        EXPECT_EQ(m.TWIN[t], n);
        EXPECT_NEAR(norm(m.POS[n] - m.POS[t]), 0, 1e-12);
        EXPECT_NEAR(m.POS[n].x, 1.0, 1e-12);
        // The cells of each copy lie in one region.
        std::set<int> rn, rt;
        for (int k = 1; k <= m.NODECELLS[n].count(); ++k) rn.insert(m.CELLREG[m.NODECELLS[n][k]]);
        for (int k = 1; k <= m.NODECELLS[t].count(); ++k) rt.insert(m.CELLREG[m.NODECELLS[t][k]]);
        EXPECT_EQ(rn.size(), 1u);
        EXPECT_EQ(rt.size(), 1u);
        EXPECT_NE(*rn.begin(), *rt.begin());
    }
    EXPECT_EQ(twins, 11);  // nine edge nodes and the two joints
    EXPECT_EQ(p.run.questions, 0) << capture.log_text();
}
