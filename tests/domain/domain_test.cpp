// The domain object: region at a point (square with a hole, L-shape, shared
// boundaries, exclusions, the region index against the plain scan), tags,
// names, labels, boundary conditions, shared entities and the print.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "domain/domain.h"
#include "domain/layered/layerdomain.h"
#include "expr/trees/trees.h"

namespace {

// Adds a closed polygon loop; returns the loop number.
int polygon(domain& d, const std::vector<dpoint>& pts) {
    int loop = d.loops.new_loop();
    std::vector<int> j;
    for (dpoint p : pts) j.push_back(d.joints.joint_at2(p.x, p.y, d.bounds));
    // The remainder closes the loop: for four corners the last edge runs from corner 3 back to
    // corner 0.
    for (std::size_t k = 0; k < j.size(); ++k)
        d.loops.add_edge(loop, d.edges.make_line_edge(d.joints, j[k], j[(k + 1) % j.size()], d.bounds));
    return loop;
}

int region(domain& d, int kind, std::vector<int> loops) {
    int r = d.regions.new_region(kind, 0, 1);
    // Loops are attached by number; a second loop inside the first makes a hole, as in the test
    // below.
    for (int l : loops) d.regions[r].loops.append(l);
    return r;
}

std::vector<dpoint> square(double x0, double y0, double w) {
    return {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + w}, {x0, y0 + w}};
}

TEST(FindRegion, SquareWithAHoleAndAnLShape) {
    domain d;
    int outer = polygon(d, square(0, 0, 4)), hole = polygon(d, square(1, 1, 2));
    int L = polygon(d, {{10, 0}, {14, 0}, {14, 1}, {11, 1}, {11, 4}, {10, 4}});
    int r1 = region(d, includereg, {outer, hole});
    int r2 = region(d, includereg, {L});
    // The bounds are taken once all loops are attached and before the first search.
    d.bound_regions();
    struct Case { dpoint p; int region; };
    const Case cases[] = {
        {{0.5, 0.5}, r1}, {{2, 2}, 0},     {{3.5, 2}, r1}, {{2, 1}, r1},  // on the hole's edge
        {{4, 2}, r1},     {{-0.1, 2}, 0},  {{10.5, 3}, r2}, {{12, 0.5}, r2},
        {{12, 3}, 0},     {{11, 2.5}, r2}, {{13, 1}, r2},   {{14.5, 0.5}, 0},
        {{1, 3}, r1},     {{10, 4}, r2},
    };
    // A region includes its boundary: (2, 1) lies on the edge of the hole and (4, 2) on the outer
    // edge, and both give r1, while (2, 2) inside the hole gives 0.
    for (const auto& c : cases) EXPECT_EQ(d.find_region(c.p), c.region) << c.p.x << "," << c.p.y;
    // The probing form finds the region from just outside a corner.
    EXPECT_EQ(d.find_region({-0.001, 0.5}), 0);
    // The point is 0.001 outside the left side, and a probe offset of 0.01 reaches x = 0.009,
    // inside the square.
    EXPECT_EQ(d.find_region({-0.001, 0.5}, 0.01, 0.01), r1);
    EXPECT_EQ(d.check_region(r1, {2, 2}), 0);
    EXPECT_EQ(d.check_region(r1, 0.5, 0.5), 1);
}

TEST(FindRegion, SharedBoundariesExclusionsAndKinds) {
    domain d;
    int left = polygon(d, square(0, 0, 1)), right = polygon(d, {{1, 0}, {2, 0}, {2, 1}, {1, 1}});
    int cut = polygon(d, square(0.2, 0.2, 0.2)), feat = polygon(d, square(1.2, 0.2, 0.2));
    int a = region(d, includereg, {left});
    region(d, featurereg, {feat});
    int b = region(d, includereg, {right});
    int x = region(d, excludereg, {cut});
    // The region number is also entered in the list of exclusions, besides its kind being set.
    d.excludes.append(x);
    d.bound_regions();
    // Regions are numbered as they are made: a is 1, the feature 2, b is 3 and the exclusion 4.
    // The point lies on both squares, and 3 wins over 1.
    EXPECT_EQ(d.find_region({1, 0.5}), b);  // the shared edge belongs to the higher region
    EXPECT_EQ(d.find_region({0.3, 0.3}), 0);
    EXPECT_EQ(d.find_region({0.2, 0.3}), a);  // the exclusion's boundary falls through
    EXPECT_EQ(d.find_region({1.3, 0.3}), b);  // feature regions are never returned
    // Region 2 is the feature, and the check refuses it by kind although the point lies inside its
    // square.
    EXPECT_EQ(d.check_region(2, {1.3, 0.3}), 0);
}

TEST(FindRegion, IndexAnswersAsTheScan) {
    domain d;
    const int n = 12;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) region(d, (i + j) % 7 == 3 ? featurereg : includereg,
                                           {polygon(d, square(i, j, 1))});
    d.bound_regions();
    std::mt19937 gen(3);
    // Dividing by 8 gives points from -1 to 13 in steps of 1/8, which are exact in binary. Many
    // therefore fall precisely on shared sides and corners, where the choice among regions
    // matters, and some fall outside the grid.
    std::uniform_int_distribution<int> u(-8, 8 * n + 8);
    for (int k = 0; k < 3000; ++k) {
        dpoint p{u(gen) / 8.0, u(gen) / 8.0};
        int want = 0;
        // The plain scan runs from the highest number down and stops at the first included region
        // that holds the point inside or on its boundary, which is the rule the index must
        // reproduce.
        for (int r = d.regions.count; r >= 1 && !want; --r)
            if (d.regions[r].kind == includereg && d.test_region(p, r) >= 0) want = r;
        ASSERT_EQ(d.find_region(p), want) << p.x << "," << p.y;
    }
}

TEST(FindRegion, ConcurrentFirstSearches) {
    domain d;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) region(d, includereg, {polygon(d, square(i, j, 1))});
    d.bound_regions();
    // The results are sized before the threads start, and each thread writes only its own element,
    // so they need no lock. No search is made beforehand, so the first ones run side by side.
    std::vector<int> got(4, 0);
    std::vector<std::thread> th;
    for (int k = 0; k < 4; ++k)
        th.emplace_back([&, k] {
            int sum = 0;
            for (int i = 0; i < 500; ++i) sum += d.find_region({0.5 + (i + k) % 6, 0.5 + (i * 7) % 6});
            got[std::size_t(k)] = sum;
        });
    for (auto& t : th) t.join();
    for (int k = 0; k < 4; ++k) {
        // The expected sum comes from testing each region directly, not from another search, so a
        // fault common to all threads would still show.
        int sum = 0;
        for (int i = 0; i < 500; ++i) {
            dpoint p{0.5 + (i + k) % 6, 0.5 + (i * 7) % 6};
            for (int r = d.regions.count; r >= 1; --r)
                if (d.test_region(p, r) >= 0) {
                    sum += r;
                    break;
                }
        }
        EXPECT_EQ(got[std::size_t(k)], sum);
    }
}

TEST(DomainQueries, TagsNamesAndLabels) {
    domain d;
    d.dimension = 2;
    // Region 2 is the exclusion, as k counts from 0 and regions from 1.
    for (int k = 0; k < 4; ++k) d.regions.new_region(k == 1 ? excludereg : includereg, 0, 1);
    d.regions[3].tag = 7;
    d.regions[3].name = "CORE";
    EXPECT_EQ(d.find_region_tag(7), 3);
    EXPECT_EQ(d.find_region_tag(4), 4);   // no tag 4: the base region (its own number)
    EXPECT_EQ(d.find_region_tag(9), 0);
    d.regions[2].baseregion = 6;
    d.regions[4].baseregion = 8;
    EXPECT_EQ(d.find_region_tag(2), 0);  // an exclusion's number is not a region of a tag
    EXPECT_EQ(d.region_label(3), " Region 7('CORE')");
    EXPECT_EQ(d.region_label(1), " Region 1");
    d.dimension = 3;
    // Layer 1 is left without a name, so its label below has blanks where the quoted name would
    // be.
    d.layernames.resize(2);
    d.layernames[2] = "TOP";
    EXPECT_EQ(d.region_name(3, 2), "Layer 2('TOP') Region 7('CORE')");
    EXPECT_EQ(d.region_name(3, 1), "Layer 1   Region 7('CORE')");
    d.regionnames.resize(2);
    d.regionnames[2] = "Shell";
    // Names match whatever their case, and an empty name finds nothing, even though layer 1 has no
    // name.
    EXPECT_EQ(d.find_region_name(bstring("SHELL")), 2);
    EXPECT_EQ(d.find_layer_name(bstring("")), 0);
    EXPECT_EQ(d.find_layer_name(bstring("top")), 2);
}

TEST(DomainQueries, BoundaryConditionsAndSharedEntities) {
    domain d;
    bcs store;
    nvector l;
    // The list is numbered from 1, so the tag stands for condition 0 on the first variable and 5
    // on the second, which is the one asked for below.
    l.append(0);
    l.append(5);
    int tag = store.new_tag(l);
    int j1 = d.joints.new_joint(0, 0), j2 = d.joints.new_joint(1, 0), j3 = d.joints.new_joint(1, 1);
    int e1 = d.edges.make_line_edge(d.joints, j1, j2, d.bounds);
    int e2 = d.edges.make_line_edge(d.joints, j2, j3, d.bounds);
    int e3 = d.edges.make_line_edge(d.joints, j1, j2, d.bounds);  // the same edge again
    EXPECT_EQ(e3, e1);
    int f = d.faces.new_face(1);
    d.edges[e2].bctag = tag;
    d.faces[f].bctag = tag;
    d.dimension = 2;
    EXPECT_EQ(d.boundary_bc(e2, 2, store), 5);
    EXPECT_EQ(d.boundary_bc(e1, 2, store), 0);
    // The dimension decides what the number means: an edge in two dimensions, a face in three.
    // Only e2 and f carry the tag, so the untagged e1 gives 0.
    d.dimension = 3;
    EXPECT_EQ(d.boundary_bc(e2, 2, store), 0);  // faces now
    EXPECT_EQ(d.boundary_bc(f, 2, store), 5);
    // This fills in the edges that meet at each joint, which the searches for a common edge need.
    d.edges.joinings(d.joints);
    EXPECT_EQ(d.common_edge(entity_joint, j1, entity_joint, j2), e1);
    EXPECT_EQ(d.common_edge(entity_joint, j1, entity_joint, j3), 0);
    EXPECT_EQ(d.common_edge(entity_joint, j3, entity_edge, e2), e2);
    EXPECT_EQ(d.common_edge(entity_edge, e2, entity_edge, e2), e2);
    // The face lists are filled by hand here, for j2 and e2 only. The search with j1 therefore
    // finds no common face.
    d.joints[j2].faces.append(f);
    d.edges[e2].faces.append(f);
    EXPECT_EQ(d.common_face(entity_joint, j2, entity_edge, e2), f);
    EXPECT_EQ(d.common_face(entity_face, f, entity_joint, j2), f);
    EXPECT_EQ(d.common_face(entity_joint, j2, entity_edge, e2, entity_face, f), 1);
    EXPECT_EQ(d.common_face(entity_joint, j1, entity_edge, e2, entity_face, f), 0);
}

TEST(DomainQueries, PrintOfAnEmptyDomainAndCopies) {
    domain d;
    // The buffer starts as zeros, and closing the stream flushes it, so the text can be read as a
    // string afterwards.
    char buf[512] = {};
    FILE* f = fmemopen(buf, sizeof buf, "w");
    d.print(f, nullptr);
    std::fclose(f);
    std::string s = buf;
    EXPECT_NE(s.find("0D DOMAIN @"), std::string::npos);
    // The bounds of an empty domain are inverted, with the minimum at 1e+300 and the maximum at
    // -1e+300.
    EXPECT_NE(s.find("Bounds (1e+300,1e+300,1e+300) (-1e+300,-1e+300,-1e+300)\n"), std::string::npos);
    EXPECT_EQ(s.find("Region "), std::string::npos);  // no records follow the two lines
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 2);
    polygon(d, square(0, 0, 1));
    region(d, includereg, {1});
    domain c;
    c.copy(d);
    EXPECT_EQ(c.edges.count, 4);
    EXPECT_EQ(c.joints.count, 4);
    EXPECT_EQ(c.regions[1].loops[1], 1);
    EXPECT_EQ(c.edges[3].joint1, d.edges[3].joint1);
}

// A surface mesh that counts its destruction.
struct counted_mesh : domain_mesh {
    // The counter belongs to the test and must outlive the mesh.
    int* deaths;
    explicit counted_mesh(int* d) : deaths(d) {}
    ~counted_mesh() override { ++*deaths; }
};

TEST(LayeredRecord, OwnsItsTablesDomainsAndFaceMeshes) {
    int deaths = 0;
    {
        domainspec layered;
        EXPECT_EQ(layered.induction, 2);
        // The joint table points back to the very domain that holds it.
        EXPECT_EQ(layered.joints.owner, &layered);
        int s = layered.surfdomains.new_domain(nullptr);
        layered.surfdomains[s].regions.new_region(includereg, 0, 1);
        layered.sheetdefs.append(trees::make_constant(1));
        layered.voidlists.Resize(2);
        layered.voidlists[1].append(3);
        layered.layerregionspaces.Resize(1);
        layered.layerregionspaces[1].Resize(2);
        layered.layerregionspaces[1][2].append(4);
        int f = layered.faces.new_face(2);
        // The face takes ownership of this mesh. After the block the count must be exactly 1: 0
        // would mean a leak and 2 a second deletion.
        layered.faces[f].mesh = new counted_mesh(&deaths);
        layered.faces[f].function = trees::make_constant(2);
        domain plain;
        plain.joints.new_joint(1, 2);
        layered.short_copy(plain);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(EdgeSearch, SeekCrossingOfTwoArcs) {
    domain d;
    textloc at;
    int a1 = d.joints.new_joint(1, 0), a2 = d.joints.new_joint(-1, 0);
    int b1 = d.joints.new_joint(2, 0), b2 = d.joints.new_joint(0, 0);
    // Both arcs have radius 1, with centres at (0, 0) and (1, 0). They meet halfway between, at x
    // = 0.5, where y = sqrt(1 - 0.25), about 0.866.
    int e1 = d.edges.make_arc_edge(d.joints, a1, a2, 0, 1, {0, 0}, 0, 0, d.bounds, at);
    int e2 = d.edges.make_arc_edge(d.joints, b1, b2, 0, 1, {1, 0}, 0, 0, d.bounds, at);
    dpointvector buf;
    buf.create(5);
    ASSERT_EQ(d.edges.seek_crossing(buf, e1, e2, d.joints, 0.01), 1);
    EXPECT_NEAR(buf[1].x, 0.5, 1e-6);
    EXPECT_NEAR(buf[1].y, std::sqrt(0.75), 1e-6);
    // The point is 0.1 from the first arc and about 0.49 from the second, so the first is found,
    // and q receives the nearest point on it, (0, 1).
    dpoint p{0, 1.1}, q;
    EXPECT_EQ(d.edges.find_edge(d.joints, p, q, 1e-3), e1);
    EXPECT_NEAR(q.y, 1, 1e-12);
}

TEST(DomainPrints, JointLines) {
    domain d;
    int j = d.joints.new_joint(1, 2);
    d.joints[j].kind = joint_fillet;
    d.joints[j].edges.append(4);
    char buf[256] = {};
    FILE* f = fmemopen(buf, sizeof buf, "w");
    d.joints[j].print(f);
    // Both prints go to the same buffer; a joint that is not live shows DEAD in place of its kind.
    d.joints[j].live = 0;
    d.joints[j].print(f);
    std::fclose(f);
    std::string s = buf;
    EXPECT_NE(s.find("Joint    1 x="), std::string::npos);
    EXPECT_NE(s.find(" base=1 BCTAG=0 fillet\n    1 Edges:     4\n"), std::string::npos) << s;
    EXPECT_NE(s.find(" base=1  DEAD\n"), std::string::npos);
}

}  // namespace

namespace {

TEST(Renumbering, CompactEdgesInOnePass) {
    domain d;
    int a = d.joints.new_joint(0, 0), b = d.joints.new_joint(1, 0), c = d.joints.new_joint(1, 1);
    // Edges 1..5: 1 a-b, 2 b-a (duplicate reversed), 3 b-c, 4 c-a, 5 a-b (duplicate).
    int e[6] = {0, d.edges.new_edge(a, b), d.edges.new_edge(b, a), d.edges.new_edge(b, c), d.edges.new_edge(c, a),
                d.edges.new_edge(a, b)};
    int l1 = d.loops.new_loop(), l2 = d.loops.new_loop();
    for (int x : {e[1], e[3], e[4]}) d.loops.add_edge(l1, x);
    for (int x : {-e[2], e[5], -e[3]}) d.loops.add_edge(l2, x);
    int p = d.periodics.one_more();
    d.periodics[p].ToEdge.append(4);
    d.periodics[p].ToEdge.append(2);
    d.edges.joinings(d.joints);
    lvector into;
    // Entry k tells what becomes of old edge k: itself, another edge, a negative number for the
    // same edge run backwards, or 0 for none. Edges 1 and 3 remain, and 3 is then renumbered 2.
    for (int x : {1, -1, 3, 0, 1}) into.append(x);  // 2 = -1, 4 deleted, 5 = 1
    d.compact_edges(into);
    ASSERT_EQ(d.edges.count, 2);
    EXPECT_EQ(d.edges[2].joint1, b);  // old edge 3
    EXPECT_EQ(d.edges[2].number, 2);
    const lvector& L1 = d.loops[l1].edges;
    ASSERT_EQ(L1.count(), 2);
    EXPECT_EQ(L1[1], 1);
    EXPECT_EQ(L1[2], 2);
    const lvector& L2 = d.loops[l2].edges;
    ASSERT_EQ(L2.count(), 3);
    // Old entries -2, 5, -3 become 1, 1, -2: the two minus signs of the first cancel, and the last
    // keeps its direction under the new number.
    EXPECT_EQ(L2[1], 1);  // -(old 2) = -(-1)
    EXPECT_EQ(L2[2], 1);
    EXPECT_EQ(L2[3], -2);
    // The list held 4 and 2. Edge 4 is dropped, and 2 becomes 1 without the sign, unlike in a
    // loop.
    ASSERT_EQ(d.periodics[p].ToEdge.count(), 1);
    EXPECT_EQ(d.periodics[p].ToEdge[1], 1);
    // Edges 1, 2, 4 and 5 all met at this joint, and only edge 1 is left, listed once.
    ASSERT_EQ(d.joints[a].edges.count(), 1);
    EXPECT_EQ(d.joints[a].edges[1], 1);
    EXPECT_EQ(d.joints[b].edges.count(), 2);
}

}  // namespace
