// Joint, loop, region and face records: merging of close points through the
// position index (checked against a plain scan), the merge-distance
// estimate, loop lookups and the record prints.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "base/numbers/basicmath.h"
#include "base/time_limit.h"
#include "domain/domain.h"

namespace {

// Builds joint, loop, region and face tables by hand and compares them with answers found another
// way: a plain scan for the joint index, an all-pairs search for the merge distance, literal text
// for a face's printed line. Joint tests work through a domain because lookups and the distance
// estimate use its bounds; the others use bare tables. Records are numbered from 1, so a lookup
// returning 0 has found nothing.
std::string print_of(const facerec& f) {
    char buf[256] = {};
    FILE* s = fmemopen(buf, sizeof buf, "w");
    f.print(s);
    std::fclose(s);
    return buf;
}

// The lowest joint within the tolerances by a plain scan.
int scan(const jointvec& v, double x, double y, double tx, double ty) {
    // Ascending order makes the lowest number win among coincident joints, and the index must
    // settle such ties the same way.
    for (int j = 1; j <= v.count; ++j)
        if (std::abs(v[j].x - x) <= tx && std::abs(v[j].y - y) <= ty) return j;
    return 0;
}

TEST(DomainJoints, MergeWithinTheLocks) {
    domain d;
    // Quarters are exact in binary, so 1.25 - 1 equals the lock without rounding and the next
    // lookup tests the boundary itself.
    d.bounds.user_lock = {0.25, 0.25, 0.25};
    int a = d.joints.joint_at2(1, 1, d.bounds);
    EXPECT_EQ(d.joints.joint_at2(1.25, 0.75, d.bounds), a);  // a distance equal to the lock is near
    int b = d.joints.joint_at2(1, 1.5, d.bounds);
    EXPECT_NE(b, a);
    // With induction at 0 even a point at distance zero from joint a gets a joint of its own.
    d.induction = 0;
    EXPECT_NE(d.joints.joint_at2(1, 1, d.bounds), a);
}

TEST(DomainJoints, IndexAnswersAsTheScan) {
    domain d;
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-10, 10);
    for (int k = 0; k < 3000; ++k) {
        double x = std::round(u(gen) * 4) / 4, y = std::round(u(gen) * 4) / 4;  // many coincidences
        d.joints.new_joint(x, y);
    }
    // Moving joints through set_position keeps the index current.
    for (int j = 1; j <= 100; ++j) d.joints.set_position(j, 0.125 * j, -0.125 * j, 0);
    // The tolerances rise to 2.0 and then drop to 0.01, so the index has to answer correctly after
    // both smaller and larger searches.
    const double tols[] = {0, 1e-9, 0.1, 0.3, 2.0, 0.01};
    for (double t : tols)
        for (int k = 0; k < 500; ++k) {
            // Queries fall on eighths while the random joints lie on quarters, so with a zero
            // tolerance some hit a joint exactly and others fall midway between two.
            double x = std::round(u(gen) * 8) / 8, y = std::round(u(gen) * 8) / 8;
            ASSERT_EQ(d.joints.find2(x, y, t, t), scan(d.joints, x, y, t, t)) << x << " " << y << " " << t;
        }
    d.joints.set_position(5, 100, 100, 0);
    EXPECT_EQ(d.joints.find2(100, 100, 0, 0), 5);
}

TEST(DomainJoints, MinDistance) {
    struct Case { std::vector<dpoint3> pts; std::vector<int> kinds; double lock; };
    // The lock is ten to the exponent log10(1e-5 * smallest distance), truncated toward zero,
    // which rounds it up: 250 gives 2.5e-3, exponent -2.6, cut to -2, hence 1e-2. In the last case
    // the pair 0.001 apart would give 1e-8, but without the first joint the distance is 0.999 and
    // the lock 1e-5.
    const Case cases[] = {
        {{{0, 0, 0}, {0.5, 0, 0}}, {}, 1e-5},                   // log10(5e-6) = -5.3 -> -5
        {{{0, 0, 0}, {250, 0, 0}}, {}, 1e-2},
        {{{0, 0, 0}, {0.003, 0, 0}}, {}, 1e-7},
        {{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {}, 1e-5},          // coincident joints are skipped
        {{{0, 0, 0}, {0.001, 0, 0}, {1, 0, 0}}, {6, 0, 0}, 1e-5},  // kind 6 takes no part
    };
    for (const auto& c : cases) {
        domain d;
        for (std::size_t i = 0; i < c.pts.size(); ++i) {
            int j = d.joints.new_joint(c.pts[i]);
            if (i < c.kinds.size()) d.joints[j].kind = c.kinds[i];
        }
        d.joints.min_distance(d.bounds);
        EXPECT_DOUBLE_EQ(d.bounds.gridlock, c.lock);
        EXPECT_DOUBLE_EQ(d.bounds.lock.y, c.lock);
    }
    // A single joint has no distance to measure: gridlock becomes 0 and the lock set beforehand
    // stays at 3.
    domain one;
    one.bounds.lock = {3, 3, 3};
    one.joints.new_joint(1, 1);
    one.joints.min_distance(one.bounds);
    EXPECT_EQ(one.bounds.gridlock, 0);
    EXPECT_EQ(one.bounds.lock.x, 3);
    // Coincident joints alone leave no positive distance either, so the result is again 0.
    domain same;
    same.joints.new_joint(1, 1);
    same.joints.new_joint(1, 1);
    same.joints.min_distance(same.bounds);
    EXPECT_EQ(same.bounds.gridlock, 0);
}

// The grid search gives the all-pairs minimum (random sets in 2-D and 3-D,
// with coincident joints and clusters), and 80,000 joints on one x no longer
// take a quadratic time.
TEST(DomainJoints, MinDistanceMatchesAllPairsAndIsFast) {
    auto all_pairs_lock = [](const std::vector<dpoint3>& pts) {
        double d2 = 1e300;
        for (std::size_t i = 0; i < pts.size(); ++i)
            for (std::size_t k = i + 1; k < pts.size(); ++k) {
                double dx = pts[k].x - pts[i].x, dy = pts[k].y - pts[i].y, dz = pts[k].z - pts[i].z;
                double e = dx * dx + dy * dy + dz * dz;
                if (e > 0 && e < d2) d2 = e;
            }
        // 1e300 still standing means that no two points differ, for which the expected lock is 0.
        return d2 < 1e300 ? pow10_double(std::int16_t(std::trunc(std::log10(1e-5 * std::sqrt(d2))))) : 0.0;
    };
    unsigned seed = 7;
    auto uniform = [&seed] {
        // Unsigned arithmetic wraps, so the sequence is the same on each run; the top 24 bits
        // divided by 2^24 give a value from 0 up to but not including 1.
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        const int n = 2 + trial % 150;
        const bool space = trial % 3 == 0;
        // The scale runs from 1e-3 to 1e3, so the search meets both tiny and wide point sets.
        const double scale = std::pow(10.0, trial % 7 - 3);
        std::vector<dpoint3> pts;
        domain d;
        for (int i = 0; i < n; ++i) {
            dpoint3 p{scale * uniform(), trial % 5 == 1 ? 0.0 : scale * uniform(), space ? scale * uniform() : 0.0};
            if (trial % 4 == 2 && i % 3 == 0 && !pts.empty()) p = pts.back();  // coincident joints
            if (trial % 6 == 5 && i > n / 2) p = {pts[0].x + scale * 1e-6 * uniform(), pts[0].y, pts[0].z};  // a cluster
            pts.push_back(p);
            d.joints.new_joint(p);
        }
        d.joints.min_distance(d.bounds);
        EXPECT_EQ(d.bounds.gridlock, all_pairs_lock(pts));
    }
    domain line;
    // Neighbours are 0.5 apart, so 5e-6 truncates up to 1e-5. Comparing all pairs would take about
    // 3.2 billion steps.
    for (int i = 0; i < 80000; ++i) line.joints.new_joint(0.0, 0.5 * i);
    auto start = std::chrono::steady_clock::now();
    line.joints.min_distance(line.bounds);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_DOUBLE_EQ(line.bounds.gridlock, 1e-5);
    EXPECT_LT(seconds, time_limit::seconds(2.0));
}

TEST(DomainLoops, EdgesNamesAndCopies) {
    loopvec v;
    int a = v.new_loop(), b = v.new_loop();
    v.add_edge(b, 3);
    v.add_edge(b, -4);
    // An edge already in the loop is not added twice, so the list stays 3, -4.
    v.add_edge(b, 3);
    EXPECT_EQ(v[b].edges.count(), 2);
    v[b].name = "OUTER";
    EXPECT_EQ(v.find_name(bstring("outer")), b);
    EXPECT_EQ(v.find_name(bstring("")), 0);
    (void)a;
    int c = v.copy_loop(b);
    EXPECT_EQ(v[c].edges[2], -4);
    // The copy does not take over the name: the lookup, which ignores case, still finds b.
    EXPECT_EQ(v.find_name(bstring("Outer")), b);
}

TEST(DomainRegions, BaseAndCopies) {
    regionvec v;
    int a = v.new_region(includereg, 0, 1);
    // A base of 0 makes the region its own base; any other number, such as 7 below, is kept as
    // given.
    EXPECT_EQ(v[a].baseregion, a);
    int b = v.new_region(excludereg, 7, 2);
    EXPECT_EQ(v[b].baseregion, 7);
    v[b].tag = 4;
    v[b].loops.append(9);
    v[b].name = "HOLE";
    int c = v.copy_region(b);
    EXPECT_EQ(v[c].tag, 4);
    EXPECT_EQ(v[c].loops[1], 9);
    EXPECT_EQ(v[c].name.length, 0);
    EXPECT_EQ(v[c].kind, excludereg);
}

TEST(DomainFaces, PrintOfAMergedFace) {
    facevec v;
    for (int k = 0; k < 7; ++k) v.new_face(1);
    v[7].live = 0;
    // On a dead face a merge number selects the MERGE line; without one it prints DEAD, as face 6
    // shows.
    v[7].merge = 3;
    EXPECT_EQ(print_of(v[7]), "Face     7  MERGE 3\n");
    v[6].live = 0;
    EXPECT_EQ(print_of(v[6]), "Face     6  DEAD\n");
    v[2].loops.append(4);
    v[2].loops.append(5);
    EXPECT_EQ(print_of(v[2]), "Face     2  BCTAG=0 (Bface  0) (surface  0) (regions=0,0)  (loops=4,5) \n");
    // Copying a dead, merged face gives a live one with its merge link cleared.
    int c = v.copy_face(7);
    EXPECT_EQ(v[c].merge, 0);
    EXPECT_EQ(v[c].live, 1);
}

}  // namespace
