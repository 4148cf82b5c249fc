// Joint, loop, region and face records: merging of close points through the
// position index (checked against a plain scan), the merge-distance
// estimate, loop lookups and the record prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "domain/domain.h"

namespace {

std::string print_of(const facerec& f) {
    char buf[256] = {};
    FILE* s = fmemopen(buf, sizeof buf, "w");
    f.print(s);
    std::fclose(s);
    return buf;
}

// The lowest joint within the tolerances by a plain scan.
int scan(const jointvec& v, double x, double y, double tx, double ty) {
    for (int j = 1; j <= v.count; ++j)
        if (std::abs(v[j].x - x) <= tx && std::abs(v[j].y - y) <= ty) return j;
    return 0;
}

TEST(DomainJoints, MergeWithinTheLocks) {
    domain d;
    d.bounds.user_lock = {0.25, 0.25, 0.25};
    int a = d.joints.joint_at2(1, 1, d.bounds);
    EXPECT_EQ(d.joints.joint_at2(1.25, 0.75, d.bounds), a);  // a distance equal to the lock is near
    int b = d.joints.joint_at2(1, 1.5, d.bounds);
    EXPECT_NE(b, a);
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
    const double tols[] = {0, 1e-9, 0.1, 0.3, 2.0, 0.01};
    for (double t : tols)
        for (int k = 0; k < 500; ++k) {
            double x = std::round(u(gen) * 8) / 8, y = std::round(u(gen) * 8) / 8;
            ASSERT_EQ(d.joints.find2(x, y, t, t), scan(d.joints, x, y, t, t)) << x << " " << y << " " << t;
        }
    d.joints.set_position(5, 100, 100, 0);
    EXPECT_EQ(d.joints.find2(100, 100, 0, 0), 5);
}

TEST(DomainJoints, MinDistance) {
    struct Case { std::vector<dpoint3> pts; std::vector<int> kinds; double lock; };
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
    domain one;
    one.bounds.lock = {3, 3, 3};
    one.joints.new_joint(1, 1);
    one.joints.min_distance(one.bounds);
    EXPECT_EQ(one.bounds.gridlock, 0);
    EXPECT_EQ(one.bounds.lock.x, 3);
    domain same;
    same.joints.new_joint(1, 1);
    same.joints.new_joint(1, 1);
    same.joints.min_distance(same.bounds);
    EXPECT_EQ(same.bounds.gridlock, 0);
}

TEST(DomainLoops, EdgesNamesAndCopies) {
    loopvec v;
    int a = v.new_loop(), b = v.new_loop();
    v.add_edge(b, 3);
    v.add_edge(b, -4);
    v.add_edge(b, 3);
    EXPECT_EQ(v[b].edges.count(), 2);
    v[b].name = "OUTER";
    EXPECT_EQ(v.find_name(bstring("outer")), b);
    EXPECT_EQ(v.find_name(bstring("")), 0);
    (void)a;
    int c = v.copy_loop(b);
    EXPECT_EQ(v[c].edges[2], -4);
    EXPECT_EQ(v.find_name(bstring("Outer")), b);
}

TEST(DomainRegions, BaseAndCopies) {
    regionvec v;
    int a = v.new_region(includereg, 0, 1);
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
    v[7].merge = 3;
    EXPECT_EQ(print_of(v[7]), "Face     7  MERGE 3\n");
    v[6].live = 0;
    EXPECT_EQ(print_of(v[6]), "Face     6  DEAD\n");
    v[2].loops.append(4);
    v[2].loops.append(5);
    EXPECT_EQ(print_of(v[2]), "Face     2  BCTAG=0 (Bface  0) (surface  0) (regions=0,0)  (loops=4,5) \n");
    int c = v.copy_face(7);
    EXPECT_EQ(v[c].merge, 0);
    EXPECT_EQ(v[c].live, 1);
}

}  // namespace
