// The two-dimensional advancing front: a table of domains meshed from their
// laid boundaries and checked against invariants that hold for any valid
// triangulation (positive areas, edge use, boundary edges, Euler
// characteristic, area, regions, spacing), the fault mends (bad spacing,
// node limit, fixed points on a side), the small moves and tests, and the
// comparison against gmsh's frontal-Delaunay mesher where gmsh is present.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "tests/mesh/front2d/front2dfixture.h"
#include "tests/mesh/meshfixtures.h"

using namespace front2d;

namespace {

// The domains of the table.
struct shape {
    const char* name;
    double h;
    std::function<void(plane_case&)> build;
};

const shape shapes[] = {
    {"square", 0.1, [](plane_case& c) { c.region({c.polygon(rect(0, 0, 1, 1))}); }},
    {"L-shape", 0.1,
     [](plane_case& c) { c.region({c.polygon({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}})}); }},
    {"square with a hole", 0.1,
     [](plane_case& c) {
         c.region({c.polygon(rect(0, 0, 2, 2)), c.polygon(rect(0.7, 0.6, 1.3, 1.4))});
         c.holes = 1;
     }},
    {"disk of arcs", 0.12, [](plane_case& c) { c.region({disk(c, 1.0)}); }},
    {"two regions with an internal edge", 0.1,
     [](plane_case& c) {
         int a = c.joint(0, 0), b = c.joint(1, 0), e = c.joint(1, 1), f = c.joint(0, 1);
         int g = c.joint(2.5, 0), k = c.joint(2.5, 1);
         int shared = c.line(b, e);
         int l1 = c.d.loops.new_loop(), l2 = c.d.loops.new_loop();
         for (int x : {c.line(a, b), shared, c.line(e, f), c.line(f, a)}) c.d.loops.add_edge(l1, x);
         for (int x : {c.line(b, g), c.line(g, k), c.line(k, e), -shared}) c.d.loops.add_edge(l2, x);
         c.region({l1});
         c.region({l2});
     }},
    {"thin strip", 0.1, [](plane_case& c) { c.region({c.polygon(rect(0, 0, 3, 0.06))}); }},
    {"sharp re-entrant corner", 0.08,
     [](plane_case& c) {
         c.region({c.polygon({{0, 0}, {1, 0}, {1, 0.47}, {0.25, 0.5}, {1, 0.53}, {1, 1}, {0, 1}})});
     }},
    {"pinch node", 0.1,
     [](plane_case& c) {
         c.region({c.polygon({{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}})});
     }},
    {"fixed interior point", 0.1,
     [](plane_case& c) {
         c.region({c.polygon(rect(0, 0, 1, 1))});
         c.fixed_point(0.43, 0.57);
     }},
};

// Builds, lays and meshes one shape.
struct meshed {
    plane_case c;
    recording_host host;
    bool ok = false;
    explicit meshed(const shape& s, double h = 0) {
        c.h = h > 0 ? h : s.h;
        s.build(c);
        c.lay();
        c.list_fixed();
        nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
        ok = front.meshgen("test", 0);
    }
};

double signed_area(const coremesh& m, int c) {
    const dpoint3& A = m.POS[m.NODIX(c, 1)];
    const dpoint3& B = m.POS[m.NODIX(c, 2)];
    const dpoint3& C = m.POS[m.NODIX(c, 3)];
    return 0.5 * ((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x));
}

}  // namespace

TEST(Front2D, DomainTableInvariants) {
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.name);
        fixtures::StreamCapture capture;
        meshed run(s);
        ASSERT_TRUE(run.ok) << (run.host.messages.empty() ? "" : run.host.messages.front());
        EXPECT_TRUE(run.host.messages.empty()) << run.host.messages.front();
        coremesh& m = run.c.mesh;
        // Directed edges of the cells, with the cell's region.
        std::map<std::pair<int, int>, std::vector<int>> directed;
        std::set<int> used;
        double total = 0;
        int cells = 0;
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            ++cells;
            double a = signed_area(m, c);
            EXPECT_GT(a, 0) << "cell " << c;
            total += a;
            for (int k = 1; k <= 3; ++k) {
                int u = m.NODIX(c, k), v = m.NODIX(c, k % 3 + 1);
                directed[std::make_pair(u, v)].push_back(m.CELLREG[c]);
                used.insert(u);
            }
            // The region at the centroid.
            dpoint3 g = (1.0 / 3) * (m.POS[m.NODIX(c, 1)] + m.POS[m.NODIX(c, 2)] + m.POS[m.NODIX(c, 3)]);
            EXPECT_EQ(run.c.d.find_region(dpoint{g.x, g.y}), m.CELLREG[c]) << "cell " << c;
        }
        // Boundary segments from the node lists, each in the direction that
        // has its region on the left.
        std::set<std::pair<int, int>> outer;
        for (int e = 1; e <= run.c.d.edges.count; ++e) {
            const edgerec& E = run.c.d.edges[e];
            if (!E.live()) continue;
            const lvector& b = run.c.BLIST[e];
            for (int k = 1; k < b.count(); ++k) {
                if (E.side1 && E.side2) {
                    ASSERT_EQ(directed[std::make_pair(b[k], b[k + 1])].size(), 1u);
                    EXPECT_EQ(directed[std::make_pair(b[k], b[k + 1])][0], E.side1);
                    ASSERT_EQ(directed[std::make_pair(b[k + 1], b[k])].size(), 1u);
                    EXPECT_EQ(directed[std::make_pair(b[k + 1], b[k])][0], E.side2);
                } else if (E.side1) {
                    outer.insert({b[k], b[k + 1]});
                } else {
                    outer.insert({b[k + 1], b[k]});
                }
            }
        }
        long edges_count = 0;
        for (auto& [uv, regs] : directed) {
            EXPECT_EQ(regs.size(), 1u) << uv.first << "-" << uv.second << " used more than once";
            auto back = directed.find({uv.second, uv.first});
            bool paired = back != directed.end() && !back->second.empty();
            if (!paired) {
                EXPECT_TRUE(outer.count(uv)) << "open side " << uv.first << "-" << uv.second;
                ++edges_count;
            } else if (uv.first < uv.second) {
                ++edges_count;
            }
        }
        for (auto& uv : outer) EXPECT_TRUE(directed.count(uv)) << "boundary segment not in the mesh";
        long V = long(used.size());
        EXPECT_EQ(V - edges_count + cells, 1 - run.c.holes);
        EXPECT_NEAR(total, m.domain_measure, 1e-9 * std::fabs(m.domain_measure));
        // Edge length against the mean spacing of its ends.
        int good = 0, all = 0;
        for (auto& [uv, regs] : directed) {
            double len = norm(m.POS[uv.first] - m.POS[uv.second]);
            double sp = 0.5 * (run.c.SCALE[uv.first] + run.c.SCALE[uv.second]);
            double r = len / sp;
            ++all;
            if (r >= 0.4 && r <= 2.5) ++good;
        }
        EXPECT_GE(good, 0.95 * all);
        // The mesh model's own checks stay silent.
        fixtures::mark_boundary(m);
        m.check_mesh(meshbasis::tri3, 13);
        EXPECT_EQ(run.c.mesh.faults, 0);
        // The same input gives the same mesh.
        meshed again(s);
        ASSERT_EQ(again.c.mesh.NCELLS, m.NCELLS);
        ASSERT_EQ(again.c.mesh.NODES, m.NODES);
        bool same = true;
        for (int n = 1; n <= m.NODES; ++n) same = same && again.c.mesh.POS[n] == m.POS[n];
        for (int c = 1; c <= m.NCELLS; ++c)
            for (int k = 1; k <= 3; ++k) same = same && again.c.mesh.NODIX(c, k) == m.NODIX(c, k);
        EXPECT_TRUE(same);
    }
}

TEST(Front2D, FixedPointIsAMeshNode) {
    fixtures::StreamCapture capture;
    meshed run(shapes[8]);
    ASSERT_TRUE(run.ok);
    int t = run.c.jointnode.back();
    EXPECT_GT(run.c.mesh.NODECELLS[t].count(), 0);
    EXPECT_TRUE(run.c.mesh.node_live(t));
}

TEST(Front2D, CellsMadeBeforeDoNotCountAgainstTheAreaLimit) {
    // A mesh holding a large cell before the front runs: only the front's
    // own cells are held against the domain's area.
    fixtures::StreamCapture capture;
    plane_case c;
    int a = c.mesh.new_node_xy(10, 10, 0), b = c.mesh.new_node_xy(20, 10, 0), d = c.mesh.new_node_xy(10, 20, 0);
    c.mesh.new_triangle(a, b, d, 9);
    c.region({c.polygon(rect(0, 0, 1, 1))});
    c.lay();
    for (int n : {a, b, d}) c.mesh.NODEKIND[n] = 1;  // boundary nodes of their own
    recording_host host;
    nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
    EXPECT_TRUE(front.meshgen("before", 0));
    for (const auto& m : host.messages) EXPECT_EQ(m.find("stopped"), std::string::npos) << m;
}

TEST(Front2D, LargeMeshArraysAreSizedAhead) {
    // A quarter of a million triangles: the front foresees the counts from
    // its filling rate, so the arrays move some seven times (growing by a
    // quarter moved them twenty times) and end close to the counts.
    fixtures::StreamCapture capture;
    meshed run(shapes[0], 0.003);
    ASSERT_TRUE(run.ok);
    const counting_mesh& m = run.c.mesh;
    EXPECT_GT(m.NCELLS, 200000);
    EXPECT_LE(m.cell_moves, 10);
    EXPECT_LE(m.node_moves, 10);
    EXPECT_LE(m.cell_cap, m.NCELLS + m.NCELLS / 10 + 2048);
    EXPECT_LE(m.node_cap, m.NODES + m.NODES / 10 + 2048);
}

TEST(Front2D, ManyFixedPointsAreMeshNodes) {
    // A 6 x 6 lattice of fixed points at random offsets in a square: every
    // one ends as a node of cells of positive area.
    fixtures::StreamCapture capture;
    std::mt19937 rng{7u};
    std::uniform_real_distribution<double> U(-0.03, 0.03);
    plane_case c;
    c.h = 0.05;
    c.region({c.polygon(rect(0, 0, 1, 1))});
    for (int i = 1; i <= 6; ++i)
        for (int j = 1; j <= 6; ++j) c.fixed_point(i / 7.0 + U(rng), j / 7.0 + U(rng));
    c.lay();
    c.list_fixed();
    const int first = c.jointnode.back() - 35;
    recording_host host;
    nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
    ASSERT_TRUE(front.meshgen("fixed", 0));
    EXPECT_TRUE(host.messages.empty());
    for (int t = first; t < first + 36; ++t) EXPECT_GT(c.mesh.NODECELLS[t].count(), 0) << t;
    double area = 0;
    for (int k = 1; k <= c.mesh.NCELLS; ++k) {
        EXPECT_GT(signed_area(c.mesh, k), 0);
        area += signed_area(c.mesh, k);
    }
    EXPECT_NEAR(area, 1.0, 1e-12);
}

TEST(Front2D, FixedPointOutsideTheDomainIsAScriptError) {
    fixtures::StreamCapture capture;
    plane_case c;
    c.region({c.polygon(rect(0, 0, 1, 1))});
    c.fixed_point(2, 2);
    c.lay();
    c.list_fixed();
    recording_host host;
    nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
    try {
        front.meshgen("outside", 0);
        ADD_FAILURE() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_NE(std::string(e.what()).find("Unlinked Node at (2,2)!\nIs it Outside Domain?"), std::string::npos)
            << e.what();
    }
    EXPECT_NE(capture.log_text().find("UNLINKED FIXED POINT!"), std::string::npos);
}

TEST(Front2D, SpacingFieldAndIntegration) {
    // One boundary node of spacing 0.1 at the origin, growth 0.3, default 1.
    plane_case c;
    c.h = 1.0;
    c.region({c.polygon(rect(-10, -10, 10, 10))});
    c.lay();
    recording_host host;
    nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
    front.max_size = 1.0;
    front.region_bnodes.resize(2);
    // Spacing of a region with no boundary nodes: the default everywhere.
    EXPECT_DOUBLE_EQ(front.bspace_feature({3, 4, 0}), 1.0);
    // Straight integration in constant spacing ends one spacing away.
    dpoint3 end;
    double s = front.integrate_scale({0, 0, 0}, {1, 0, 0}, 1.0, end);
    EXPECT_NEAR(s, 1.0, 0.05);
    EXPECT_NEAR(end.x, 1.0, 0.05);
}

TEST(Front2D, FlatSpacingTakenWithoutAskingGivesTheSameMesh) {
    // The spacing grows from the first edge's 0.004 to the others' 0.02
    // and is flat beyond, where the spacing integrals take the size without
    // asking.  A spacing expression that never binds makes the front ask at
    // every step: both meshes must be the same to the last bit.
    for (int s : {0, 1, 2}) {
        SCOPED_TRACE(shapes[s].name);
        fixtures::StreamCapture capture;
        plane_case flat, asked;
        for (plane_case* c : {&flat, &asked}) {
            c->h = 0.02;
            c->edge_h = {0, 0.004};
            shapes[s].build(*c);
            if (c == &asked)
                for (int r = 1; r <= c->d.regions.count; ++r) c->d.regions[r].spaces.append(1);
            c->lay();
            recording_host host;
            host.constant = {0, 1e300};
            nodefront2 front(&host, c->target(), &c->d, 1e36, 4.0);
            ASSERT_TRUE(front.meshgen("flat", 0));
        }
        ASSERT_GT(flat.mesh.NCELLS, 1000);
        ASSERT_EQ(flat.mesh.NODES, asked.mesh.NODES);
        ASSERT_EQ(flat.mesh.NCELLS, asked.mesh.NCELLS);
        int moved = 0, renumbered = 0;
        for (int n = 1; n <= flat.mesh.NODES; ++n)
            moved += flat.mesh.POS[n].x != asked.mesh.POS[n].x || flat.mesh.POS[n].y != asked.mesh.POS[n].y;
        for (int c = 1; c <= flat.mesh.NCELLS; ++c)
            for (int k = 1; k <= 3; ++k) renumbered += flat.mesh.NODIX(c, k) != asked.mesh.NODIX(c, k);
        EXPECT_EQ(moved, 0);
        EXPECT_EQ(renumbered, 0);
    }
}

TEST(Front2D, BadSpacingIsAScriptError) {
    struct Case { double value; };
    const Case cases[] = {{0.0}, {-0.1}, {std::nan("")}, {INFINITY}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.value);
        fixtures::StreamCapture capture;
        plane_case c;
        c.region({c.polygon(rect(0, 0, 1, 1))});
        c.d.regions[1].spaces.append(1);
        c.lay();
        recording_host host;
        host.constant = {0, k.value};
        nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
        try {
            front.meshgen("bad", 0);
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_NE(std::string(e.what()).find("mesh spacing must be a positive finite length"), std::string::npos)
                << e.what();
        }
    }
}

TEST(Front2D, NodeLimitStopsWithAMessage) {
    fixtures::StreamCapture capture;
    plane_case c;
    c.h = 0.1;
    c.region({c.polygon(rect(0, 0, 1, 1))});
    c.d.regions[1].spaces.append(1);
    c.lay();
    recording_host host;
    host.constant = {0, 0.001};  // a million cells wanted
    host.limit = 2000;
    nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
    EXPECT_FALSE(front.meshgen("limit", 0));
    ASSERT_FALSE(host.messages.empty());
    EXPECT_NE(host.messages.front().find("node limit of 2000"), std::string::npos);
    EXPECT_GE(host.stop_code, 103);
    EXPECT_LE(c.mesh.NODES, 2002);
}

TEST(Front2D, SmallFronts) {
    // A triangle closes with one cell, a quadrilateral with two split along
    // the shorter diagonal.
    struct Case { std::vector<dpoint> pts; int cells; };
    const Case cases[] = {
        {{{0, 0}, {1, 0}, {0.5, 0.8}}, 1},
        {{{0, 0}, {1, 0}, {1.1, 0.9}, {0, 1}}, 2},
    };
    for (const auto& k : cases) {
        fixtures::StreamCapture capture;
        plane_case c;
        c.h = 2;
        c.region({c.polygon(k.pts)});
        c.lay();
        recording_host host;
        nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
        ASSERT_TRUE(front.meshgen("small", 0));
        EXPECT_EQ(c.mesh.NCELLS, k.cells);
        EXPECT_EQ(front.live_nodes(), 0);
    }
}

TEST(Front2D, FixedPointOnASideSplitsTheSide) {
    // Two triangles and a free node on (or just off) their shared diagonal,
    // and on an outer side: the side is split, every cell keeps a positive
    // area and the total area is kept.
    struct Case { double x, y; int cells; };
    const Case cases[] = {{0.5, 0.5, 4}, {0.5, 0.5 + 1e-9, 4}, {0.5, 0.5 - 1e-9, 4}, {0.5, 0, 3}, {0.3, 0.6, 4}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.y);
        counting_mesh m;
        m.space_dim = 2;
        m.new_node_xy(0, 0, 0);
        m.new_node_xy(1, 0, 0);
        m.new_node_xy(1, 1, 0);
        m.new_node_xy(0, 1, 0);
        m.new_triangle(1, 2, 3, 1);
        m.new_triangle(1, 3, 4, 1);
        m.resolve_nabors2();
        int t = m.new_node_xy(k.x, k.y, 0);
        ASSERT_TRUE(corerefine::place_node2(m, t));
        EXPECT_EQ(m.NCELLS, k.cells);
        double total = 0;
        for (int c = 1; c <= m.NCELLS; ++c) {
            EXPECT_GT(signed_area(m, c), 1e-3) << "cell " << c;
            total += signed_area(m, c);
        }
        EXPECT_NEAR(total, 1.0, 1e-12);
        fixtures::mark_boundary(m);
        m.check_mesh(meshbasis::tri3, 13);
        EXPECT_EQ(m.faults, 0);
    }
}

// ---------------------------------------------------------------------------
// Against gmsh's frontal-Delaunay mesher.

namespace {
// Meshes a polygon or disk with gmsh (Mesh.Algorithm 6) at size h; returns
// the triangle quality, or cells = -1 when gmsh is absent.
quality gmsh_mesh(const std::string& geo_body, double h, int& nodes) {
    nodes = 0;
    quality q;
    q.cells = -1;
    if (std::system("command -v gmsh > /dev/null 2>&1") != 0) return q;
    char dir[] = "/tmp/qvgmshXXXXXX";
    if (!mkdtemp(dir)) return q;
    std::string base = std::string(dir) + "/m";
    {
        std::ofstream g(base + ".geo");
        g << "h = " << h << ";\n" << geo_body << "Mesh.Algorithm = 6;\nMesh.RecombineAll = 0;\n";
    }
    std::string cmd = "gmsh -2 -format msh22 -v 0 " + base + ".geo -o " + base + ".msh > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return q;
    std::ifstream f(base + ".msh");
    std::string line;
    counting_mesh m;
    while (std::getline(f, line)) {
        if (line == "$Nodes") {
            int n;
            f >> n;
            for (int i = 0; i < n; ++i) {
                int id;
                double x, y, z;
                f >> id >> x >> y >> z;
                m.new_node_xyz(x, y, 0, 0);
            }
            nodes = n;
        } else if (line == "$Elements") {
            int n;
            f >> n;
            std::getline(f, line);
            for (int i = 0; i < n; ++i) {
                std::getline(f, line);
                std::istringstream s(line);
                int id, type, ntags;
                s >> id >> type >> ntags;
                for (int t = 0; t < ntags; ++t) {
                    int x;
                    s >> x;
                }
                if (type != 2) continue;
                int a, b, c;
                s >> a >> b >> c;
                m.new_triangle(a, b, c, 1);
            }
        }
    }
    std::system(("rm -rf " + std::string(dir)).c_str());
    return measure(m);
}
}  // namespace

TEST(Front2D, AgainstGmshFrontalDelaunay) {
    if (std::system("command -v gmsh > /dev/null 2>&1") != 0) GTEST_SKIP() << "gmsh is not installed";
    struct Case {
        int shape;  // index in the table
        std::string geo;
    };
    const Case cases[] = {
        {0, "Point(1)={0,0,0,h};Point(2)={1,0,0,h};Point(3)={1,1,0,h};Point(4)={0,1,0,h};"
            "Line(1)={1,2};Line(2)={2,3};Line(3)={3,4};Line(4)={4,1};Curve Loop(1)={1,2,3,4};Plane Surface(1)={1};\n"},
        {1, "Point(1)={0,0,0,h};Point(2)={2,0,0,h};Point(3)={2,1,0,h};Point(4)={1,1,0,h};Point(5)={1,2,0,h};"
            "Point(6)={0,2,0,h};Line(1)={1,2};Line(2)={2,3};Line(3)={3,4};Line(4)={4,5};Line(5)={5,6};"
            "Line(6)={6,1};Curve Loop(1)={1,2,3,4,5,6};Plane Surface(1)={1};\n"},
        {3, "Point(1)={0,0,0,h};Point(2)={1,0,0,h};Point(3)={0,1,0,h};Point(4)={-1,0,0,h};Point(5)={0,-1,0,h};"
            "Circle(1)={2,1,3};Circle(2)={3,1,4};Circle(3)={4,1,5};Circle(4)={5,1,2};Curve Loop(1)={1,2,3,4};"
            "Plane Surface(1)={1};\n"},
    };
    for (const auto& k : cases) {
        const shape& s = shapes[k.shape];
        SCOPED_TRACE(s.name);
        const double h = s.h / 2;
        int gnodes = 0;
        quality g = gmsh_mesh(k.geo, h, gnodes);
        ASSERT_GT(g.cells, 0);
        fixtures::StreamCapture capture;
        meshed run(s, h);
        ASSERT_TRUE(run.ok);
        quality ours = measure(run.c.mesh);
        int nodes = 0;
        for (int n = 1; n <= run.c.mesh.NODES; ++n) nodes += run.c.mesh.node_live(n) ? 1 : 0;
        EXPECT_NEAR(double(nodes) / gnodes, 1.0, 0.35) << nodes << " against " << gnodes;
        // Distributions, for the mesh as the front leaves it (before any
        // smoothing): the mean minimum angle within 15% of gmsh's, the mean
        // radius ratio within 10%, the worst angle at most 20 degrees below.
        std::printf("%s: nodes %d / %d, min angle %.1f / %.1f, mean %.1f / %.1f, ratio %.3f / %.3f\n", s.name,
                    nodes, gnodes, ours.min_angle, g.min_angle, ours.mean_min_angle, g.mean_min_angle,
                    ours.mean_ratio, g.mean_ratio);
        EXPECT_GE(ours.mean_min_angle, 0.85 * g.mean_min_angle);
        EXPECT_GE(ours.mean_ratio, 0.90 * g.mean_ratio);
        EXPECT_GE(ours.min_angle, g.min_angle - 20);
    }
}

TEST(Front2D, BrokenBoundariesAndToleranceOfTheDomain) {
    // An open boundary is reported and the region skipped (its nodes are
    // then left without links, which fails the generation), also when the
    // thread has no log stream and the host is the default one.
    {
        auto capture = std::make_unique<fixtures::StreamCapture>();
        plane_case c;
        c.region({c.polygon(rect(0, 0, 1, 1))});
        c.lay();
        c.d.edges[2].flags &= ~std::uint32_t(edge_live);
        recording_host host;
        nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
        EXPECT_FALSE(front.meshgen("open", 0));
        EXPECT_NE(capture->log_text().find("HAS NO LINKS"), std::string::npos);
        capture.reset();
        ASSERT_FALSE(host.messages.empty());
        EXPECT_NE(host.messages.front().find("Region 1 Boundary is broken at"), std::string::npos);
        EXPECT_EQ(c.mesh.NCELLS, 0);
        FILE* saved = current_context()->log_stream;
        current_context()->log_stream = nullptr;
        front_host quiet;
        plane_case c2;
        c2.region({c2.polygon(rect(0, 0, 1, 1))});
        c2.lay();
        c2.d.edges[2].flags &= ~std::uint32_t(edge_live);
        nodefront2 front2(&quiet, c2.target(), &c2.d, 1e36, 4.0);
        EXPECT_FALSE(front2.meshgen("open", 0));
        current_context()->log_stream = saved;
    }
    // A coincidence tolerance as large as the domain would merge every
    // boundary node: it is held far below the cell size.
    {
        fixtures::StreamCapture capture;
        meshed plain(shapes[0]);
        plane_case c;
        c.region({c.polygon(rect(0, 0, 1, 1))});
        c.lay();
        c.d.bounds.fuzz = 1e293;
        recording_host host;
        nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
        ASSERT_TRUE(front.meshgen("fuzz", 0));
        EXPECT_EQ(c.mesh.NCELLS, plain.c.mesh.NCELLS);
    }
}

TEST(Front2D, RandomStarPolygonsClose) {
    // Star polygons of 3 to 14 corners, some with a square hole, laid with a
    // spacing that jumps by up to ten times from edge to edge and a random
    // growth: every front closes into cells of positive area that cover the
    // domain once.  The listed seeds once left a flat three-node loop, a
    // stuck sliver or a node outside an acute corner.
    std::vector<int> seeds = {400, 498, 537, 786, 1266, 1317, 2129, 2452, 2607, 2814, 2895};
    for (int s = 1; s <= 120; ++s) seeds.push_back(s);
    for (int seed : seeds) {
        SCOPED_TRACE(seed);
        std::mt19937 rng{static_cast<unsigned>(seed)};
        std::uniform_real_distribution<double> U(0, 1);
        fixtures::StreamCapture capture;
        plane_case c;
        int n = 3 + int(U(rng) * 12);
        std::vector<dpoint> pts;
        for (int k = 0; k < n; ++k) {
            double a = 2 * M_PI * k / n, r = (seed % 5 == 0 ? 0.05 : 0.3) + 0.7 * U(rng);
            pts.push_back({r * std::cos(a), r * std::sin(a)});
        }
        std::vector<int> loops = {c.polygon(pts)};
        bool hole = seed % 3 == 0;
        if (hole) {
            // Only where the hole keeps clear of the outer boundary.
            double dmin = 1e9;
            for (int k = 0; k < n; ++k) {
                dpoint a = pts[size_t(k)], b = pts[size_t((k + 1) % n)];
                dpoint d{b.x - a.x, b.y - a.y};
                double t = std::max(0.0, std::min(1.0, -(a.x * d.x + a.y * d.y) / (d.x * d.x + d.y * d.y)));
                dmin = std::min(dmin, std::hypot(a.x + t * d.x, a.y + t * d.y));
            }
            hole = dmin >= 0.2;
        }
        if (hole) loops.push_back(c.polygon(rect(-0.1, -0.1, 0.1, 0.1)));
        c.region(loops);
        c.h = 0.02 + 0.15 * U(rng);
        c.edge_h.assign(size_t(c.d.edges.count) + 1, 0);
        for (auto& x : c.edge_h) x = c.h * std::pow(10.0, U(rng) - 0.5) * (seed % 2 ? 1 : 0.3);
        c.lay();
        recording_host host;
        host.growth = 0.1 + 0.5 * U(rng);
        nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
        ASSERT_TRUE(front.meshgen("star", 0));
        EXPECT_TRUE(host.messages.empty());
        coremesh& m = c.mesh;
        double area = 0;
        for (int k = 1; k <= m.NCELLS; ++k) {
            double a = signed_area(m, k);
            EXPECT_GT(a, 0);
            area += a;
        }
        EXPECT_NEAR(area, m.domain_measure, 1e-9 * m.domain_measure);
    }
}

TEST(Front2D, ChannelsNarrowerThanTheSpacingClose) {
    // Two unit squares joined by a channel of width 0.002 to 0.1, laid with
    // a spacing up to a hundred times the width: the front closes (cutting
    // the last corners as ears where its own moves stop) into cells of
    // positive area covering the domain once.
    for (int seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng{static_cast<unsigned>(seed)};
        std::uniform_real_distribution<double> U(0, 1);
        fixtures::StreamCapture capture;
        plane_case c;
        double w = 0.002 + 0.1 * U(rng), L = 0.05 + 0.5 * U(rng), y0 = 0.5 * U(rng);
        double x1 = 1, x2 = 1 + L;
        c.region({c.polygon({{0, 0}, {x1, 0}, {x1, y0}, {x2, y0}, {x2, 0}, {x2 + 1, 0}, {x2 + 1, 1}, {x2, 1},
                             {x2, y0 + w}, {x1, y0 + w}, {x1, 1}, {0, 1}})});
        c.h = 0.02 + 0.2 * U(rng);
        c.lay();
        recording_host host;
        host.growth = 0.1 + 0.5 * U(rng);
        nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
        ASSERT_TRUE(front.meshgen("channel", 0));
        EXPECT_TRUE(host.messages.empty());
        double area = 0;
        for (int k = 1; k <= c.mesh.NCELLS; ++k) {
            double a = signed_area(c.mesh, k);
            EXPECT_GT(a, 0);
            area += a;
        }
        EXPECT_NEAR(area, 2 + w * L, 1e-9);
    }
}

TEST(Front2D, LayingTheBoundaryAndPinchNodes) {
    struct Case {
        std::vector<dpoint> pts;
        double h;
        int nodes;   // front nodes after the split
        int chains;  // closed front chains
        int copies;  // pinch copies
    };
    const Case cases[] = {
        {rect(0, 0, 1, 1), 2.0, 4, 1, 0},
        // Two squares touching at (1, 1): the node there has four segments
        // and becomes two copies, one per loop.
        {{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}}, 2.0, 8, 2, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.nodes);
        fixtures::StreamCapture capture;
        plane_case c;
        c.h = k.h;
        c.region({c.polygon(k.pts)});
        c.lay();
        recording_host host;
        nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
        ASSERT_TRUE(front.lay_region(1, 0));
        EXPECT_EQ(front.front_node_count(), k.nodes);
        EXPECT_EQ(front.build_chains(), k.nodes);
        EXPECT_EQ(front.chain_count, k.chains);
        int copies = 0;
        for (int n = 1; n <= front.front_node_count(); ++n) {
            int m = front.image(n);
            if (m == 0) continue;
            EXPECT_EQ(front.image(m), n);
            EXPECT_EQ(front.node_map(m), front.node_map(n));
            copies += m > n;
        }
        EXPECT_EQ(copies, k.copies);
        EXPECT_TRUE(host.messages.empty());
    }
}

TEST(Front2D, FastGrowthAroundASmallHoleCloses) {
    // A 2 x 1 rectangle with a round hole of radius 0.02 (four arcs laid at
    // about a hundredth), the spacing growing from the hole at rates up to
    // ten times the usual: the front closes into one cover of the annulus
    // (every cell positive, every side used once or paired, V - E + F = 0)
    // whose least angle stays clear of slivers.
    const double rates[] = {0.3, 0.4, 0.7, 1, 2, 3};
    const double radii[] = {0.01, 0.02, 0.05};
    for (double radius : radii)
        for (double rate : rates) {
            SCOPED_TRACE("radius " + std::to_string(radius) + " growth " + std::to_string(rate));
            fixtures::StreamCapture capture;
            plane_case c;
            c.region({c.polygon(rect(-1, -0.5, 1, 0.5)), disk(c, radius)});
            c.h = 0.1;
            c.edge_h.assign(size_t(c.d.edges.count) + 1, 0);
            for (int e = 5; e <= 8; ++e) c.edge_h[size_t(e)] = 2 * M_PI * radius / 12;
            c.lay();
            recording_host host;
            host.growth = rate;
            nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
            ASSERT_TRUE(front.meshgen("hole", 0)) << (host.messages.empty() ? "" : host.messages.front());
            coremesh& m = c.mesh;
            std::map<std::pair<int, int>, int> directed;
            std::set<int> used;
            double total = 0;
            int cells = 0;
            for (int k = 1; k <= m.NCELLS; ++k) {
                if (!m.cell_live(k)) continue;
                ++cells;
                const double a = signed_area(m, k);
                EXPECT_GT(a, 0) << "cell " << k;
                total += a;
                for (int j = 1; j <= 3; ++j) {
                    ++directed[{m.NODIX(k, j), m.NODIX(k, j % 3 + 1)}];
                    used.insert(m.NODIX(k, j));
                }
            }
            long sides = 0;
            for (auto& [uv, count] : directed) {
                EXPECT_EQ(count, 1) << uv.first << "-" << uv.second;
                sides += !directed.count({uv.second, uv.first}) || uv.first < uv.second;
            }
            EXPECT_EQ(long(used.size()) - sides + cells, 0);
            EXPECT_NEAR(total, m.domain_measure, 1e-9 * m.domain_measure);
            EXPECT_GE(measure(m).min_angle, 10.0);
        }
}

namespace {

// A region laid as a front of about one segment per side (layout spacing
// 2), each node's corner data computed; a positive spacing holds the
// spacing inside to that constant.
struct laid_front {
    fixtures::StreamCapture capture;
    plane_case c;
    recording_host host;
    std::unique_ptr<nodefront2> front;
    explicit laid_front(const std::vector<dpoint>& pts, double spacing = 0) {
        c.h = 2;
        c.region({c.polygon(pts)});
        if (spacing > 0) {
            c.d.regions[1].spaces.append(1);
            host.constant = {0, spacing};
        }
        c.lay();
        front = std::make_unique<nodefront2>(&host, c.target(), &c.d, 1e36, 4.0);
        EXPECT_TRUE(front->lay_region(1, 0));
        for (int n = 1; n <= front->front_node_count(); ++n) front->vertex_data(n);
    }
    // The front node at (x, y); 0 when none.
    int at(double x, double y) const {
        for (int n = 1; n <= front->front_node_count(); ++n) {
            const dpoint3& p = c.mesh.POS[front->node_map(n)];
            if (std::fabs(p.x - x) < 1e-12 && std::fabs(p.y - y) < 1e-12) return n;
        }
        return 0;
    }
};

}  // namespace

// The corner data of every front node and the node picked first: the
// greatest corner cosine, the lowest node on ties; a straight node has
// cosine -1 and stays active; a reflex corner is -2 and never active.
TEST(Front2D, CornerDataAndPicking) {
    struct corner { double x, y, cos; bool active; };
    struct Case {
        const char* name;
        std::vector<dpoint> pts;
        std::vector<corner> corners;
        dpoint picked;
    };
    const double r5 = 1 / std::sqrt(5.0);
    const Case cases[] = {
        {"square", rect(0, 0, 1, 1), {{0, 0, 0, true}, {1, 0, 0, true}, {1, 1, 0, true}, {0, 1, 0, true}}, {0, 0}},
        {"straight node", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 1}},
         {{0, 0, 0, true}, {1, 0, -1, true}, {2, 0, 0, true}, {2, 1, 0, true}, {0, 1, 0, true}}, {0, 0}},
        {"reflex corner", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}},
         {{2, 1, 0, true}, {1, 1, -2, false}, {1, 2, 0, true}}, {0, 0}},
        {"sharpest corner first", {{0, 0}, {1, 0}, {0, 2}}, {{0, 0, 0, true}, {1, 0, r5, true}, {0, 2, 2 * r5, true}},
         {0, 2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        laid_front f(k.pts);
        for (const corner& e : k.corners) {
            SCOPED_TRACE(std::to_string(e.x) + ", " + std::to_string(e.y));
            int n = f.at(e.x, e.y);
            ASSERT_GT(n, 0);
            EXPECT_NEAR(f.front->corner_cos(n), e.cos, 1e-12);
            EXPECT_EQ(f.front->active(n), e.active);
        }
        double best = 0;
        int live = 0;
        int n = f.front->pick_vertex(best, live);
        EXPECT_EQ(n, f.at(k.picked.x, k.picked.y));
        EXPECT_EQ(live, int(k.pts.size()));
    }
    // The advance direction is perpendicular to the chord, into the region.
    laid_front square(rect(0, 0, 1, 1));
    const dpoint3 d = square.front->advance_dir(square.at(1, 0));
    EXPECT_NEAR(d.x, -std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(d.y, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(d.z, 0, 1e-12);
}

// The clearance test of a new segment against the front of the unit square:
// no front cell may come inside the lens around the segment, whose
// half-width is about reach x L / 2; ignored cells do not count.  And the
// search for the nearest front node inside a corner, leaving out the nodes
// that stand for the corner's own three.
TEST(Front2D, ClearanceAndCloseNodeTests) {
    laid_front f(rect(0, 0, 1, 1));
    struct Case { const char* name; dpoint3 b, c; double reach; bool ignore_all; bool valid; };
    const Case cases[] = {
        {"middle of the square", {0.2, 0.5, 0}, {0.8, 0.5, 0}, 1.0, false, true},
        {"circle reaches the side", {0.2, 0.2, 0}, {0.8, 0.2, 0}, 1.0, false, false},
        {"narrow lens clears the side", {0.2, 0.2, 0}, {0.8, 0.2, 0}, 0.5, false, true},
        {"narrow lens reaches the side", {0.2, 0.1, 0}, {0.8, 0.1, 0}, 0.5, false, false},
        {"segment crosses a side", {0.5, -0.5, 0}, {0.5, 0.5, 0}, 0.5, false, false},
        {"every crossed cell ignored", {0.5, -0.5, 0}, {0.5, 0.5, 0}, 0.5, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        f.front->reach = k.reach;
        EXPECT_EQ(k.ignore_all ? f.front->validate(k.b, k.c, 1, 2, 3, 4) : f.front->validate(k.b, k.c, 0, 0, 0, 0),
                  k.valid);
    }
    const int corner = f.at(1, 1), left = f.at(0, 1);
    struct Near { const char* name; dpoint3 a, b, c; int n; int found; };
    const Near near[] = {
        {"nearest node in the corner", {0.6, 0.2, 0}, {1.5, 1.5, 0}, {-0.5, 1.5, 0}, 0, corner},
        {"the corner's own node left out", {0.6, 0.2, 0}, {1.5, 1.5, 0}, {-0.5, 1.5, 0}, corner, left},
        {"empty corner", {0.5, 1.2, 0}, {0.8, 1.5, 0}, {0.2, 1.5, 0}, 0, 0},
    };
    for (const Near& k : near) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(f.front->close_node(k.a, k.b, k.c, k.n, 0, 0, 1.0), k.found);
    }
}

// Two growth moves at one node, on fronts of more than four cells with the
// spacing 1: a corner of 60 degrees whose chord is 1.2 spacings is cut by
// one cell, one of 120 degrees only when its chord is under one spacing; a
// straight node whose neighbours lie 2 spacings apart advances by one new
// node, one whose neighbours lie 3 apart does not move.
TEST(Front2D, CornerCutsAndAdvances) {
    const double r3 = std::sqrt(3.0);
    struct Case {
        const char* name;
        std::vector<dpoint> pts;
        dpoint node;
        bool cut;   // link_vertex, else advance
        int result;
        int cells;  // cells made
    };
    const Case cases[] = {
        {"60-degree corner", {{0, 0}, {1.2, 0}, {3, 0}, {3, 3}, {0.6, 0.6 * r3}}, {0, 0}, true, 1, 1},
        {"120-degree corner", {{0, 0}, {1.2 / r3, 0}, {3, 0}, {3, 3}, {-0.6 / r3, 0.6}}, {0, 0}, true, 0, 0},
        {"120-degree corner, chord under a spacing", {{0, 0}, {0.9 / r3, 0}, {3, 0}, {3, 3}, {-0.45 / r3, 0.45}},
         {0, 0}, true, 1, 1},
        {"straight node, neighbours 2 apart", {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}, {1, 0}, false, 1, 2},
        {"straight node, neighbours 3 apart", {{0, 0}, {1.5, 0}, {3, 0}, {3, 2}, {0, 2}}, {1.5, 0}, false, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        laid_front f(k.pts, 1.0);
        const int n = f.at(k.node.x, k.node.y);
        ASSERT_GT(n, 0);
        ASSERT_GT(f.front->front_node_count(), 4);
        const int before = f.c.mesh.NCELLS;
        EXPECT_EQ(k.cut ? f.front->link_vertex(n) : f.front->advance(n, -0.999), k.result);
        EXPECT_EQ(f.c.mesh.NCELLS - before, k.cells);
        if (!k.cut && k.result == 1) {
            // The new node stands one spacing into the region.
            const dpoint3& X = f.c.mesh.POS[f.front->node_map(n)];
            EXPECT_NEAR(X.x, k.node.x, 1e-9);
            EXPECT_NEAR(X.y, k.node.y + 1, 0.05);
        }
    }
}
