// The domain build's edge splitting: the box-indexed crossing search gives
// the same edges, numbered the same way, as the plain scan that restarts
// from the first edge after every crossing; loops keep their paths; a joint
// on an edge splits it and one near its end does not.  The feature build's
// grids and the ray test's strips give the answers of the plain scans they
// prune (the same votes, the same tables to the last bit), and a polygon as
// fine as an imported drawing builds its features in seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "base/time_limit.h"
#include "domain/domain.h"

namespace {

// The plain scan: joints on edges, then every pair of edges from the first
// one again after each crossing, until a pass splits nothing at a joint.
void plain_split(domain& d) {
    const double tol = 0.001;
    for (;;) {
        int splits = 0;
        for (int j = 1; j <= d.joints.count; ++j)
            for (int e = 1; e <= d.edges.count; ++e) {
                const edgerec& E = d.edges[e];
                if (E.joint1 == j || E.joint2 == j) continue;
                dpoint q;
                edges::edge_distance(E, d.joints, d.joints[j].xy(), q, d.bounds.fuzz);
                if (!d.joints[j].near(dpoint3{q.x, q.y, 0}, d.bounds.lock)) continue;
                if (norm(q - d.joints[E.joint1].xy()) <= d.bounds.gridlock) continue;
                if (norm(q - d.joints[E.joint2].xy()) <= d.bounds.gridlock) continue;
                d.split_edge(e, j);
                ++splits;
            }
        bool again = true;
        while (again) {
            again = false;
            for (int i = 1; i <= d.edges.count && !again; ++i)
                for (int f = i + 1; f <= d.edges.count && !again; ++f) {
                    const edgerec& E = d.edges[i];
                    const edgerec& F = d.edges[f];
                    if ((E.joint1 == F.joint1 && E.joint2 == F.joint2) || (E.joint1 == F.joint2 && E.joint2 == F.joint1))
                        continue;
                    int hits = edges::cross_edge(F, d.edges.crossings, d.joints, d.joints[E.joint1].xy(),
                                                 d.joints[E.joint2].xy(), tol);
                    if (hits <= 0) continue;
                    dpoint x = d.edges.crossings[1];
                    int j = d.joints.joint_at2(x.x, x.y, d.bounds);
                    if (j != F.joint1 && j != F.joint2) d.split_edge(f, j);
                    const edgerec& E2 = d.edges[i];
                    if (j != E2.joint1 && j != E2.joint2) d.split_edge(i, j);
                    again = true;
                }
        }
        if (splits == 0) break;
    }
}

// A domain of n random segments in the unit square, each its own loop.
void random_segments(domain& d, int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0, 1);
    for (int k = 0; k < n; ++k) {
        double x = u(gen), y = u(gen), a = 6.283185307179586 * u(gen), L = 0.05 + 0.25 * u(gen);
        int j1 = d.joints.joint_at2(x, y, d.bounds);
        int j2 = d.joints.joint_at2(x + L * std::cos(a), y + L * std::sin(a), d.bounds);
        int loop = d.loops.new_loop();
        d.loops.add_edge(loop, d.edges.make_line_edge(d.joints, j1, j2, d.bounds));
    }
    d.joints.min_distance(d.bounds);
}

TEST(SplitEdges, BoxIndexMatchesThePlainScan) {
    for (int n : {20, 120}) {
        SCOPED_TRACE(n);
        domain fast, plain;
        random_segments(fast, n, 7u + unsigned(n));
        random_segments(plain, n, 7u + unsigned(n));
        auto t0 = std::chrono::steady_clock::now();
        fast.split_edges();
        auto t1 = std::chrono::steady_clock::now();
        plain_split(plain);
        auto t2 = std::chrono::steady_clock::now();
        ASSERT_EQ(fast.edges.count, plain.edges.count);
        ASSERT_EQ(fast.joints.count, plain.joints.count);
        EXPECT_GT(fast.edges.count, n);  // some segments cross
        for (int e = 1; e <= fast.edges.count; ++e) {
            EXPECT_EQ(fast.edges[e].joint1, plain.edges[e].joint1) << e;
            EXPECT_EQ(fast.edges[e].joint2, plain.edges[e].joint2) << e;
        }
        // Every loop still runs from its first joint to its last without a gap.
        for (int l = 1; l <= fast.loops.count; ++l) {
            const lvector& le = fast.loops[l].edges;
            for (int k = 2; k <= le.count(); ++k) EXPECT_EQ(fast.edges[le[k - 1]].joint2, fast.edges[le[k]].joint1);
        }
        std::printf("  %d segments: %d edges, index %.2f ms, plain scan %.2f ms\n", n, fast.edges.count,
                    std::chrono::duration<double, std::milli>(t1 - t0).count(),
                    std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
}

TEST(SplitEdges, JointOnAnEdgeAndNearItsEnd) {
    domain d;
    int a = d.joints.joint_at2(0, 0, d.bounds), b = d.joints.joint_at2(1, 0, d.bounds);
    int loop = d.loops.new_loop();
    d.loops.add_edge(loop, d.edges.make_line_edge(d.joints, a, b, d.bounds));
    d.joints.joint_at2(0.5, 0, d.bounds);
    d.joints.joint_at2(1e-12, 0, d.bounds);  // within the grid lock of the end: no split there
    d.joints.min_distance(d.bounds);
    d.bounds.gridlock = 1e-9;
    d.split_edges();
    ASSERT_EQ(d.edges.count, 2);
    const lvector& le = d.loops[loop].edges;
    ASSERT_EQ(le.count(), 2);
    EXPECT_EQ(d.joints[d.edges[le[1]].joint1].x, 0);
    EXPECT_EQ(d.joints[d.edges[le[1]].joint2].x, 0.5);
    EXPECT_EQ(d.joints[d.edges[le[2]].joint2].x, 1);
}

// A region bounded by a polygon of n segments on r = 1 + 0.05 sin(7 t),
// with a square hole, a round hole of two half circles and a hole closed by
// a quarter circle; the domain analysed as a script's is.
void fine_region(domain& d, int n) {
    d.dimension = 2;
    int region = d.regions.new_region(includereg, 0, 1);
    auto joint = [&](double x, double y) { return d.joints.joint_at2(x, y, d.bounds); };
    auto polygon = [&](const std::vector<dpoint>& pts) {
        int loop = d.loops.new_loop();
        std::vector<int> j;
        for (dpoint p : pts) j.push_back(joint(p.x, p.y));
        for (std::size_t k = 0; k < j.size(); ++k)
            d.loops.add_edge(loop, d.edges.make_line_edge(d.joints, j[k], j[(k + 1) % j.size()], d.bounds));
        d.regions[region].loops.append(loop);
        return loop;
    };
    std::vector<dpoint> ring;
    for (int k = 0; k < n; ++k) {
        double t = 2 * std::numbers::pi * k / n, r = 1 + 0.05 * std::sin(7 * t);
        ring.push_back({r * std::cos(t), r * std::sin(t)});
    }
    polygon(ring);
    polygon({{-0.5, -0.5}, {-0.5, -0.2}, {-0.2, -0.2}, {-0.2, -0.5}});
    textloc where{nullptr, 1, 1};
    int round = d.loops.new_loop();
    int a = joint(0.5, 0.3), b = 0, back = 0;
    d.loops.add_edge(round, d.edges.make_arc_edge(d.joints, a, b, 0, 3, {0.3, 0.3}, 0, std::numbers::pi, d.bounds, where));
    d.loops.add_edge(round, d.edges.make_arc_edge(d.joints, b, back, 0, 3, {0.3, 0.3}, 0, std::numbers::pi, d.bounds, where));
    d.regions[region].loops.append(round);
    int quarter = d.loops.new_loop();
    int p = joint(0, -0.3), q = joint(0.3, -0.6), c = joint(0, -0.6);
    d.loops.add_edge(quarter, d.edges.make_line_edge(d.joints, c, q, d.bounds));
    d.loops.add_edge(quarter, d.edges.make_arc_edge(d.joints, q, p, 0, 1, {0, -0.6}, 0, 0, d.bounds, where));
    d.loops.add_edge(quarter, d.edges.make_line_edge(d.joints, p, c, d.bounds));
    d.regions[region].loops.append(quarter);
    d.build_2d_domain();
}

// Every table the feature build writes, in order.
std::vector<double> feature_tables(const domain& d) {
    std::vector<double> t;
    for (int j = 1; j <= d.joints.count; ++j) t.push_back(d.joints[j].size);
    for (int i = 1; i <= d.edges.count; ++i) {
        const edgerec& E = d.edges[i];
        t.push_back(E.fspacing.count());
        for (int k = 1; k <= E.fspacing.count(); ++k) {
            t.insert(t.end(), {E.fpoints[k].x, E.fpoints[k].y, E.fspacing[k], E.fdistance[k]});
        }
    }
    return t;
}

// The strips answer as the walk over every edge does: random points, points
// at the height of every joint (where the ray meets a vertex), the joints
// themselves and the middles of edges (on the boundary), and heights at the
// top and bottom of the round hole (where the ray grazes an arc).
TEST(RayStrips, SameVotesAsTheWalkOverEveryEdge) {
    domain d;
    fine_region(d, 300);
    std::vector<dpoint> pts;
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1.1, 1.1);
    for (int k = 0; k < 3000; ++k) pts.push_back({u(gen), u(gen)});
    for (int j = 1; j <= d.joints.count; ++j) {
        const jointrec& J = d.joints[j];
        pts.push_back(J.xy());
        for (double dx : {-0.3, -1e-9, 1e-9, 0.05}) pts.push_back({J.x + dx, J.y});
    }
    for (int e = 1; e <= d.edges.count; ++e) pts.push_back(edges::move_dist(d.edges[e], d.joints, 0.5 * d.edges[e].length));
    for (double x : {0.0, 0.3, 0.6}) pts.insert(pts.end(), {{x, 0.5}, {x, 0.1}, {x, 0.5 + 1e-12}, {x, -0.6}});
    std::vector<int> walk;
    for (dpoint p : pts) walk.push_back(d.test_region(p, 1));
    int inside = 0, on = 0;
    {
        domain::ray_scope strips(d);
        for (std::size_t k = 0; k < pts.size(); ++k) {
            ASSERT_EQ(d.test_region(pts[k], 1), walk[k]) << pts[k].x << " " << pts[k].y;
            inside += walk[k] == 1, on += walk[k] == 0;
        }
    }
    EXPECT_GT(inside, 1000);  // the points test both answers
    EXPECT_GT(on, 300);
    // Known answers: inside the ring, in the holes, on the square hole's side.
    const struct { dpoint p; int want; } known[] = {
        {{0.8, 0}, 1}, {{-0.35, -0.35}, -1}, {{0.3, 0.3}, -1}, {{0.05, -0.55}, -1}, {{-0.5, -0.3}, 0}, {{1.2, 0}, -1},
    };
    domain::ray_scope strips(d);
    for (const auto& c : known) EXPECT_EQ(d.test_region(c.p, 1), c.want) << c.p.x << " " << c.p.y;
}

// The unit square whose bottom is a zigzag of n segments (its points
// returned), with a small square hole above the zigzag's left end when asked;
// the domain is built and its one region is region 1.
std::vector<dpoint> zigzag_square(domain& d, int n, bool hole) {
    d.dimension = 2;
    std::vector<dpoint> pts{{0, 0}};
    for (int i = 1; i < n; ++i) pts.push_back({double(i) / n, -(40.0 / n) * std::sin(2.0 * std::min(i, n - i))});
    pts.insert(pts.end(), {{1, 0}, {1, 1}, {0, 1}});
    int region = d.regions.new_region(includereg, 0, 1);
    auto polygon = [&](const std::vector<dpoint>& ps) {
        int loop = d.loops.new_loop();
        std::vector<int> j;
        for (dpoint p : ps) j.push_back(d.joints.joint_at2(p.x, p.y, d.bounds));
        for (std::size_t k = 0; k < j.size(); ++k)
            d.loops.add_edge(loop, d.edges.make_line_edge(d.joints, j[k], j[(k + 1) % j.size()], d.bounds));
        d.regions[region].loops.append(loop);
    };
    polygon(pts);
    if (hole) polygon({{0.1, 0.004}, {0.1, 0.006}, {0.1001, 0.006}, {0.1001, 0.004}});
    d.build_2d_domain();
    return pts;
}

// A band of short edges across the strips (a zigzag bottom of 2,000
// segments) sends the strips' questions to the columns' vertical rays: away
// from vertices they answer as the walk, at random points, at points within
// rounding of an edge, on edges, at joints, straight above joints and a
// hundredth of the way from a joint to the next.
TEST(RayStrips, ColumnsAnswerAsTheWalkBesideAZigzag) {
    domain d;
    const std::vector<dpoint> pts = zigzag_square(d, 2000, false);
    const int region = 1;
    std::vector<dpoint> probes;
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(0, 1), v(-0.03, 0.03);
    for (int k = 0; k < 4000; ++k) probes.push_back({u(gen), v(gen)});
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
        const dpoint a = pts[k], b = pts[k + 1];
        probes.insert(probes.end(), {a, 0.5 * (a + b), 0.99 * a + 0.01 * b, 0.01 * a + 0.99 * b, {a.x, a.y + 0.001},
                                     {a.x, a.y - 0.001}, 0.3 * a + 0.7 * b + dpoint{0, 1e-17}});
    }
    std::vector<int> walk;
    for (dpoint p : probes) walk.push_back(d.test_region(p, region));
    int inside = 0, on = 0, outside = 0;
    {
        domain::ray_scope strips(d);
        for (std::size_t k = 0; k < probes.size(); ++k) {
            ASSERT_EQ(d.test_region(probes[k], region), walk[k]) << probes[k].x << " " << probes[k].y;
            inside += walk[k] == 1, on += walk[k] == 0, outside += walk[k] == -1;
        }
    }
    EXPECT_GT(inside, 2000);
    EXPECT_GT(outside, 2000);
    EXPECT_GT(on, 2000);
}

// Where neither ray answers (within rounding of a joint of a zigzag of
// 8,000 segments, the feature build's points a hundredth of the way from a
// joint to the same joint), the long row's counts left of the point and the
// walk over its column give the walk's answer, beside a hole too.
TEST(RayStrips, RowCountsAnswerAsTheWalkWithinRoundingOfJoints) {
    for (bool hole : {false, true}) {
        SCOPED_TRACE(hole);
        domain d;
        zigzag_square(d, 8000, hole);
        std::vector<dpoint> probes;
        for (int j = 1; j <= d.joints.count; j += 5) {
            const dpoint a = d.joints[j].xy();
            const double up = std::nextafter(a.x, 2.0), down = std::nextafter(a.x, -2.0);
            probes.insert(probes.end(), {0.99 * a + 0.01 * a,
                                         {up, a.y},
                                         {down, a.y},
                                         {a.x, std::nextafter(a.y, 2.0)},
                                         {up, std::nextafter(a.y, -2.0)},
                                         {down, std::nextafter(a.y, 2.0)}});
        }
        std::vector<int> walk;
        for (dpoint p : probes) walk.push_back(d.test_region(p, 1));
        int inside = 0, on = 0, outside = 0;
        domain::ray_scope strips(d);
        for (std::size_t k = 0; k < probes.size(); ++k) {
            ASSERT_EQ(d.test_region(probes[k], 1), walk[k]) << probes[k].x << " " << probes[k].y;
            inside += walk[k] == 1, on += walk[k] == 0, outside += walk[k] == -1;
        }
        EXPECT_GT(inside, 1000);
        EXPECT_GT(outside, 1000);
        EXPECT_GT(on, 1000);
    }
}

// The grids prune the feature build's searches by distance: the tables are
// those of the plain scans, bit for bit.
TEST(Features, GridsGiveThePlainScansTables) {
    for (int n : {40, 400}) {
        SCOPED_TRACE(n);
        domain fast, plain;
        fine_region(fast, n);
        fine_region(plain, n);
        plain.feature_grids = false;
        fast.build_features(15);
        plain.build_features(15);
        std::vector<double> a = feature_tables(fast), b = feature_tables(plain);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_GT(a.size(), std::size_t(16 * n));
        for (std::size_t k = 0; k < a.size(); ++k) ASSERT_EQ(a[k], b[k]) << k;
    }
}

// An imported drawing's fine polygon: the plain scans took minutes at a few
// thousand segments (a find_region over every edge for every nearby edge of
// every sample); the pruned build takes a fraction of a second.
TEST(Features, AFinePolygonBuildsInSeconds) {
    domain d;
    fine_region(d, 6000);
    auto t0 = std::chrono::steady_clock::now();
    d.build_features(15);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, time_limit::seconds(10));
    std::printf("  6000 segments: features in %.2f s\n", seconds);
}

}  // namespace

namespace {

// The plain merge: for every edge the first later edge on the same two
// joints (either way round) and of the same kind replaces into it, and the
// edge is looked at again.
void plain_merge(domain& d) {
    int i = 1;
    while (i < d.edges.count) {
        const edgerec& E = d.edges[i];
        int match = 0;
        for (int j = i + 1; j <= d.edges.count && !match; ++j) {
            const edgerec& F = d.edges[j];
            bool same = E.joint1 == F.joint1 && E.joint2 == F.joint2;
            bool reversed = E.joint1 == F.joint2 && E.joint2 == F.joint1;
            if ((same || reversed) && F.shape == E.shape) match = same ? j : -j;
        }
        if (match) {
            d.replace_edge(std::abs(match), match > 0 ? i : -i);
        } else {
            ++i;
        }
    }
}

// Copies of some of the first n edges (some reversed), each in a loop of its own.
// Copies of some of the first n edges (some reversed), each in a loop of
// its own, as two regions that share a boundary give.
void add_copies(domain& d, int n, int copies) {
    for (int k = 0; k < copies; ++k) {
        const int e = 1 + (k * 7919) % n;
        const int c = d.edges.copy_edge(e);
        if (k % 2) std::swap(d.edges[c].joint1, d.edges[c].joint2);
        d.loops.add_edge(d.loops.new_loop(), c);
    }
}

// Random segments with copies of a quarter of them.
void segments_with_copies(domain& d, int n) {
    random_segments(d, n, 3u);
    add_copies(d, n, n / 4);
}

}  // namespace

// Edges on the same joints merge as the plain merge does, numbers and loops
// included, and a long boundary's edges are looked up by their joints rather
// than against every later edge.
TEST(MergeEdges, SameEdgesAsThePlainMergeAndLinearInTheEdges) {
    for (int n : {50, 400}) {
        SCOPED_TRACE(n);
        domain fast, plain;
        segments_with_copies(fast, n);
        segments_with_copies(plain, n);
        fast.merge_edges();
        plain_merge(plain);
        ASSERT_EQ(fast.edges.count, plain.edges.count);
        EXPECT_LT(fast.edges.count, n + n / 4);
        for (int e = 1; e <= fast.edges.count; ++e) {
            EXPECT_EQ(fast.edges[e].joint1, plain.edges[e].joint1) << e;
            EXPECT_EQ(fast.edges[e].joint2, plain.edges[e].joint2) << e;
        }
        ASSERT_EQ(fast.loops.count, plain.loops.count);
        for (int l = 1; l <= fast.loops.count; ++l) {
            ASSERT_EQ(fast.loops[l].edges.count(), plain.loops[l].edges.count()) << l;
            for (int k = 1; k <= fast.loops[l].edges.count(); ++k)
                EXPECT_EQ(fast.loops[l].edges[k], plain.loops[l].edges[k]);
        }
    }
    // A closed polyline of 30,000 edges, a few of them twice: the plain merge compares about 4.5e8 pairs.
    domain d;
    const int n = 30000;
    std::vector<int> j;
    for (int k = 0; k < n; ++k) j.push_back(d.joints.new_joint(double(k) / n, 0.01 * std::sin(2.0 * k), 0));
    const int loop = d.loops.new_loop();
    for (int k = 0; k < n; ++k)
        d.loops.add_edge(loop,
                         d.edges.make_line_edge(d.joints, j[std::size_t(k)], j[std::size_t((k + 1) % n)], d.bounds));
    add_copies(d, n, 20);
    auto t0 = std::chrono::steady_clock::now();
    d.merge_edges();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(d.edges.count, n);
    EXPECT_LT(seconds, time_limit::seconds(0.25));
    std::printf("  %d edges: merged in %.3f s\n", n, seconds);
}
