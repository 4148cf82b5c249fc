// The domain build's edge splitting: the box-indexed crossing search gives
// the same edges, numbered the same way, as the plain scan that restarts
// from the first edge after every crossing; loops keep their paths; a joint
// on an edge splits it and one near its end does not.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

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

}  // namespace
