// The cell finder and the walk: answers against a brute-force search on
// random points over a square, an L-shape and a square with a hole, a
// tetrahedral cube, the small cases of the tree, invalidation, coincident
// cell centres, a walk that would cycle, and concurrent queries.
#include "mesh/model/finder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/runtime/servicethread.h"
#include "base/time_limit.h"
#include "mesh/meshfixtures.h"
#include "mesh/model/coremesh.h"

using namespace meshbasis;

namespace {

constexpr double tol = 1e-9;

// 1 inside some cell by a margin, -1 outside every cell by a margin, 0 too close to call.
int brute(const coremesh& m, const dpoint3& p) {
    double best = 1e300;
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) best = std::min(best, m.cell_coords(c, p));
    return best < -1e-7 ? 1 : best > 1e-7 ? -1 : 0;
}

int find(coremesh& m, cell_point& r, const dpoint3& p) {
    r.point[0] = p.x;
    r.point[1] = p.y;
    r.point[2] = p.z;
    return m.cellfinder.find_cell(r, tol);
}

void against_brute_force(coremesh& m, int points, double lo, double hi, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    std::unique_ptr<cell_point> r(make_cell_point(&m.elem2));
    int inside = 0, outside = 0;
    for (int i = 0; i < points; ++i) {
        dpoint3 p{u(gen), u(gen), m.cell_dim == 3 ? u(gen) : 0};
        int want = brute(m, p);
        if (want == 0) continue;
        int got = find(m, *r, p);
        if (want > 0) {
            ++inside;
            ASSERT_GT(got, 0) << "point (" << p.x << "," << p.y << "," << p.z << ") inside the mesh not found";
            EXPECT_LE(m.cell_coords(got, p), 1e-7);
        } else {
            ++outside;
            EXPECT_LE(got, 0) << "point (" << p.x << "," << p.y << ") outside the mesh found in " << got;
        }
    }
    EXPECT_GT(inside, 0);
    if (lo < 0) {
        EXPECT_GT(outside, 0);
    }
}

// The tree in a fixed order (children in order): each box's depth and cell.
std::vector<std::pair<int, int>> tree_shape(const finder& f) {
    std::vector<std::pair<int, int>> out;
    std::vector<std::pair<int, int>> stack{{1, 0}};
    while (!stack.empty()) {
        auto [b, depth] = stack.back();
        stack.pop_back();
        out.push_back({depth, f.cell[b]});
        if (f.cell[b] == -1)
            for (int k = f.nchild; k >= 1; --k) stack.push_back({f.child(b, k), depth + 1});
    }
    return out;
}

}  // namespace

TEST(Finder, AgreesWithBruteForce) {
    struct Case {
        const char* name;
        std::function<bool(double, double)> skip;
    };
    const Case cases[] = {
        {"square", {}},
        {"L-shape", [](double x, double y) { return x > 0.5 && y > 0.5; }},
        {"square with a hole", [](double x, double y) { return x > 0.3 && x < 0.7 && y > 0.3 && y < 0.7; }},
        {"comb", [](double x, double y) { return y > 0.2 && int(x * 10) % 2 == 1; }},
    };
    unsigned seed = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        coremesh m(tri3);
        fixtures::grid(m, 20, k.skip);
        against_brute_force(m, 3000, -0.1, 1.1, seed++);
    }
}

TEST(Finder, TetrahedralCube) {
    coremesh m(tet4);
    fixtures::cube5(m);
    against_brute_force(m, 2000, -0.2, 1.2, 7);
    EXPECT_EQ(m.cellfinder.nchild, 8);
}

TEST(Finder, OneTriangleAndTwoQuadrants) {
    coremesh m(tri3);
    m.new_node_xy(0, 0, 0);
    m.new_node_xy(1, 0, 0);
    m.new_node_xy(0, 1, 0);
    m.new_triangle(1, 2, 3, 1);
    std::unique_ptr<cell_point> r(make_cell_point(&m.elem2));
    EXPECT_EQ(find(m, *r, {0.2, 0.2, 0}), 1);
    EXPECT_EQ(m.cellfinder.boxes(), 1);
    EXPECT_EQ(find(m, *r, {2, 2, 0}), -1);

    coremesh q(tri3);
    fixtures::two_triangles(q);  // centres (2/3, 1/3) and (1/3, 2/3)
    q.cellfinder.build_finder(&q, 0);
    EXPECT_EQ(q.cellfinder.boxes(), 5);
    EXPECT_EQ(q.cellfinder.cell[1], -1);
    for (int b = 2; b <= 5; ++b) EXPECT_GT(q.cellfinder.cell[b], 0);  // empty leaves take the nearer cell
    EXPECT_EQ(q.cellfinder.cell[q.cellfinder.descend({0.9, 0.1, 0}, 1)], 1);
    EXPECT_EQ(q.cellfinder.cell[q.cellfinder.descend({0.1, 0.9, 0}, 1)], 2);
    int before = q.cellfinder.boxes();
    q.cellfinder.built = 0;
    q.cellfinder.build_finder(&q, 0);
    EXPECT_EQ(q.cellfinder.boxes(), before);  // rebuilt from scratch
}

TEST(Finder, CompressionAndKillInvalidate) {
    coremesh m(tri3);
    fixtures::grid(m, 4);
    std::unique_ptr<cell_point> r(make_cell_point(&m.elem2));
    ASSERT_GT(find(m, *r, {0.1, 0.1, 0}), 0);
    EXPECT_EQ(m.cellfinder.built, 1);
    int c = find(m, *r, {0.6, 0.55, 0});
    m.delete_cell(c);
    EXPECT_EQ(m.cellfinder.built, 0);
    EXPECT_LE(find(m, *r, {0.6, 0.55, 0}), 0);  // now in a hole
    m.compress_cells();
    EXPECT_EQ(m.cellfinder.built, 0);
    EXPECT_GT(find(m, *r, {0.9, 0.9, 0}), 0);
    EXPECT_EQ(m.cellfinder.built, 1);
}

TEST(Finder, CoincidentCentresStopSplitting) {
    coremesh m(tri3);
    // Two distinct triangles with the same centroid, and a third far away.
    m.new_node_xy(0, 0, 0);
    m.new_node_xy(3, 0, 0);
    m.new_node_xy(0, 3, 0);
    m.new_node_xy(2, -1, 0);
    m.new_node_xy(-1, 2, 0);
    m.new_node_xy(2, 2, 0);
    m.new_node_xy(9, 9, 0);
    m.new_triangle(1, 2, 3, 1);
    m.new_triangle(4, 6, 5, 1);
    m.new_triangle(6, 7, 2, 1);
    m.cellfinder.build_finder(&m, 0);
    EXPECT_EQ(m.cellfinder.built, 1);
    EXPECT_LT(m.cellfinder.boxes(), 1000);
    std::unique_ptr<cell_point> r(make_cell_point(&m.elem2));
    int got = find(m, *r, {1.0, 1.0, 0});
    EXPECT_TRUE(got == 1 || got == 2);
}

TEST(Walk, BoundedOnCorruptNeighbours) {
    coremesh m(tri3);
    fixtures::fan8(m);
    // Every side of every cell leads on to the next cell: a cycle of eight.
    for (int c = 1; c <= 8; ++c)
        for (int k = 1; k <= 3; ++k) m.NABOR(c, k) = c % 8 + 1;
    std::unique_ptr<cell_point> r(make_cell_point(&m.elem2));
    EXPECT_LT(m.walk_to_point({5, 5, 0}, 1, *r, tol), 0);
    dpoint3 inside = (1.0 / 3) * (m.POS[1] + m.POS[6] + m.POS[7]);  // cell 5
    EXPECT_EQ(m.walk_to_point(inside, 1, *r, tol), 5);
}

// A cycle of three cells through inconsistent neighbours, in a mesh of
// 80,000 cells: each walk into it stops after the cycle, not after a walk
// of the mesh's size.
TEST(Walk, CycleCostsItsLength) {
    coremesh m(tri3);
    fixtures::grid(m, 200);
    ASSERT_EQ(m.NCELLS, 80000);
    m.cellfinder.build_finder(&m, 0);
    const int cycle[3] = {20000, 20001, 20002};
    for (int i = 0; i < 3; ++i)
        for (int k = 1; k <= 3; ++k) m.NABOR(cycle[i], k) = cycle[(i + 1) % 3];
    std::unique_ptr<cell_point> r(make_cell_point(&m.elem2));
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i) ASSERT_LT(m.walk_to_point({5, 5, 0}, cycle[i % 3], *r, tol), 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, time_limit::seconds(1.0));  // 2000 walks of the mesh's size take several seconds
    // A walk through the cycle towards a point inside the mesh still finds it.
    dpoint3 inside{0.55, 0.45, 0};
    int got = m.walk_to_point(inside, cycle[0], *r, tol);
    ASSERT_GT(got, 0);
    EXPECT_LE(m.cell_coords(got, inside), 1e-7);
}

// A fan of 20,000 slivers about one node: a bucket grid listing every
// sliver under every bucket its box touches would hold tens of millions of
// entries (quadratic in the cell count); the wide cells go to the tree
// instead and every point is still found (or refused) as by a brute-force
// search.
TEST(Finder, SliverFanKeepsTheGridSmall) {
    coremesh m(tri3);
    constexpr int n = 20000;
    m.new_node_xy(0, 0, 0);
    for (int i = 0; i < n; ++i) m.new_node_xy(std::cos(2 * M_PI * i / n), std::sin(2 * M_PI * i / n), 0);
    for (int i = 0; i < n; ++i) m.new_triangle(1, 2 + i, 2 + (i + 1) % n, 1);
    // The fan's neighbours as the mesh links them (side k faces node k).
    for (int c = 1; c <= n; ++c) {
        m.NABOR(c, 1) = 0;
        m.BDID(c, 1) = 1;
        m.NABOR(c, 2) = c % n + 1;
        m.NABOR(c, 3) = (c + n - 2) % n + 1;
    }
    auto start = std::chrono::steady_clock::now();
    m.cellfinder.build_finder(&m, 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, time_limit::seconds(2.0));
    EXPECT_LE(m.cellfinder.grid_entries(), finder::max_buckets_per_cell * n);
    EXPECT_GT(m.cellfinder.wide_cells(), 0);
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1.1, 1.1);
    std::unique_ptr<cell_point> r(make_cell_point(&m.elem2));
    for (int i = 0; i < 300; ++i) {
        dpoint3 p{u(gen), u(gen), 0};
        double radius = std::hypot(p.x, p.y);
        if (std::abs(radius - 1) < 1e-3) continue;  // too close to the polygon's rim to call
        int got = find(m, *r, p);
        if (radius < 1) {
            ASSERT_GT(got, 0) << p.x << "," << p.y;
            EXPECT_LE(m.cell_coords(got, p), 1e-7);
        } else {
            EXPECT_LE(got, 0) << p.x << "," << p.y;
        }
    }
    // Points reached only through the candidate scans: a walk started in
    // the wrong cell that stops at the rim.
    for (int i = 0; i < 50; ++i) {
        dpoint3 p{0.5 * std::cos(0.1 * i), 0.5 * std::sin(0.1 * i), 0};
        int got = m.cellfinder.scan_candidates(p, *r, tol);
        ASSERT_GT(got, 0) << i;
        EXPECT_LE(m.cell_coords(got, p), 1e-7);
    }
}

TEST(Walk, StartOnSharedSideAndOutside) {
    coremesh m(tri3);
    fixtures::two_triangles(m);
    std::unique_ptr<cell_point> r(make_cell_point(&m.elem2));
    EXPECT_EQ(m.walk_to_point({0.5, 0.5, 0}, 1, *r, tol), 1);
    EXPECT_EQ(m.walk_to_point({0.5, 0.5, 0}, 2, *r, tol), 2);
    EXPECT_EQ(m.walk_to_point({2, 0.5, 0}, 2, *r, tol), -1);  // beyond side 2-3 of cell 1
}

TEST(Walk, APointJustAcrossASideIsGivenTheCellHoldingIt) {
    // Within a loose tolerance both cells accept a point a millionth across
    // their shared side; the walk returns the one that holds it (a value
    // just across a material interface is read in the far material).
    coremesh m(tri3);
    fixtures::two_triangles(m);
    std::unique_ptr<cell_point> r(make_cell_point(&m.elem2));
    for (double d : {1e-6, -1e-6}) {
        const dpoint3 p{0.5 + d, 0.5 - d, 0};
        for (int start : {1, 2}) {
            int got = m.walk_to_point(p, start, *r, 1e-3);
            ASSERT_GT(got, 0) << d << " from " << start;
            EXPECT_LT(m.cell_coords(got, p), 0) << d << " from " << start;
        }
    }
}

TEST(Finder, ConcurrentQueriesAgreeWithSerial) {
    coremesh m(tri3);
    fixtures::grid(m, 30, [](double x, double y) { return x > 0.3 && x < 0.7 && y > 0.3 && y < 0.7; });
    m.cellfinder.build_finder(&m, 0);
    const int n = 4000;
    std::vector<dpoint3> pts(n);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-0.05, 1.05);
    for (auto& p : pts) p = {u(gen), u(gen), 0};
    std::vector<int> serial(n), parallel(n);
    {
        std::unique_ptr<cell_point> r(make_cell_point(&m.elem2));
        for (int i = 0; i < n; ++i) serial[i] = find(m, *r, pts[i]);
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            cell_record rec;
            cell_point r(&rec);
            for (int i = t; i < n; i += 4) parallel[i] = find(m, r, pts[i]);
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(serial, parallel);
    // The batch answers the same points: inside where single queries found a
    // cell (maybe its neighbour on a shared side), outside where they did not.
    std::vector<int> batch(n);
    std::unique_ptr<cell_point> r(make_cell_point(&m.elem2));
    m.cellfinder.find_cells(pts.data(), n, batch.data(), *r, tol);
    for (int i = 0; i < n; ++i) {
        if (serial[i] > 0) {
            ASSERT_GT(batch[i], 0) << i;
            EXPECT_LE(m.cell_coords(batch[i], pts[i]), 1e-7);
        } else {
            EXPECT_LE(batch[i], 0) << i;
        }
    }
}

// A finder built on a pool has the tree of the insertion in cell order (the
// same boxes, depths and start cells) and answers every query alike, on a
// square, a square with a hole, an irregular mesh with duplicated cells, and a strip.
TEST(Finder, ATreeBuiltOnAPoolIsTheSerialOne) {
    ServiceThreadVector pool(8, stdout, stdout);
    struct Case {
        const char* name;
        void (*build)(coremesh&);
    };
    const Case cases[] = {
        {"square", [](coremesh& m) { fixtures::grid(m, 100); }},
        {"square with a hole",
         [](coremesh& m) { fixtures::grid(m, 120, [](double x, double y) { return x > 0.2 && x < 0.9 && y > 0.4 && y < 0.6; }); }},
        {"irregular with duplicates",
         [](coremesh& m) {
             fixtures::grid(m, 100);
             std::mt19937 gen(11);
             std::uniform_real_distribution<double> u(-0.3, 0.3);
             for (int n = 1; n <= m.NODES; ++n) m.POS[n] = m.POS[n] + dpoint3{u(gen) / 100, u(gen) / 100, 0};
             for (int c = 1; c <= 300; ++c) m.new_triangle(m.NODIX(c * 7, 1), m.NODIX(c * 7, 2), m.NODIX(c * 7, 3), 1);
         }},
        {"strip", [](coremesh& m) {
             fixtures::grid(m, 200, [](double, double y) { return y > 0.25; });
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        coremesh a(tri3), b(tri3);
        k.build(a);
        k.build(b);
        ASSERT_GE(a.NCELLS, ServiceThreadVector::min_pass_size);
        a.cellfinder.build_finder(&a, 0);
        b.cellfinder.build_finder(&b, 0, &pool);
        EXPECT_EQ(a.cellfinder.boxes(), b.cellfinder.boxes());
        EXPECT_EQ(a.cellfinder.grid_entries(), b.cellfinder.grid_entries());
        EXPECT_TRUE(tree_shape(a.cellfinder) == tree_shape(b.cellfinder));
        std::mt19937 gen(5);
        std::uniform_real_distribution<double> u(-0.05, 1.05);
        std::unique_ptr<cell_point> ra(make_cell_point(&a.elem2)), rb(make_cell_point(&b.elem2));
        int found = 0;
        for (int i = 0; i < 20000; ++i) {
            const dpoint3 p{u(gen), u(gen), 0};
            const int ca = find(a, *ra, p), cb = find(b, *rb, p);
            ASSERT_EQ(ca, cb) << p.x << " " << p.y;
            found += ca > 0;
        }
        EXPECT_GT(found, 1000);
    }
}
