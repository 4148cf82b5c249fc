// The computational mesh: the edge layout by the count function, the
// one-dimensional mesh, contact twins, periodic copies, a contact boundary
// crossing a periodic pairing, unique_node against the plain scan,
// compression of every stored node number, the coincident-node check and
// the boundary-condition look-ups.  Domains are built directly in code.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../meshfixtures.h"
#include "domain/domain.h"
#include "expr/records/bcs.h"
#include "mesh/model/compmesh.h"

namespace {

// A run that records what the builders tell it.
struct TestRun : mesh_run {
    // What grid1d takes as the mesh basis. The one-dimensional tests construct their compmesh with
    // tri3 and afterwards find m.basis equal to this value, so a test picks its line basis here
    // and not in the constructor.
    meshbasis::selector basis = meshbasis::lin2;
    // resets counts the calls of node_plot_reset and questions those of pause_quit. The periodic
    // tests read questions as the number of bad images that check_periodics has reported.
    int resets = 0, questions = 0;
    std::vector<std::pair<double, double>> plot;
    meshbasis::selector basis_code() const override { return basis; }
    void node_plot_reset() override { ++resets; }
    void node_plot_add(double n, double c) override { plot.emplace_back(n, c); }
    // The comma operator counts the question and then answers 1 whatever the text is. With that
    // answer a check goes on to its next finding, so one call of check_periodics can raise the
    // count by two.
    int pause_quit(const char*) override { return ++questions, 1; }
    void build_features(domain& d, int ngrid) override { d.build_features(ngrid); }
};

// Spacing samples (distance along the edge, spacing) of edge e.
void set_samples(domain& d, int e, const std::vector<std::pair<double, double>>& samples) {
    edgerec& r = d.edges[e];
    // The three lists are parallel, entry k of each describing the same sample. They are emptied
    // first because a test may give one edge new samples several times, and old entries would
    // otherwise stand in front of the new ones.
    r.fdistance.resize(0);
    r.fspacing.resize(0);
    r.fpoints.resize(0);
    for (auto [s, h] : samples) {
        // Each sample point is computed from its distance, so it lies on the edge whatever the
        // edge's shape, and distance and point cannot disagree.
        dpoint p = edges::move_dist(r, d.joints, s);
        r.fdistance.append(s);
        r.fspacing.append(h);
        r.fpoints.append(dpoint3{p.x, p.y, 0});
    }
}

// A straight edge from joint a to joint b with the regions on its sides.
int line_edge(domain& d, int a, int b, int side1, int side2) {
    // The number is used as an index here, so its sign is dropped. built_line keeps the sign and
    // hands it on to the loop.
    int e = std::abs(d.edges.make_line_edge(d.joints, a, b, d.bounds));
    edgerec& r = d.edges[e];
    r.side1 = side1;
    r.side2 = side2;
    // Only sides with a nonzero region enter the list. A line with a region on one side thus gets
    // one entry, a line between two regions gets two, and with 0 on both sides the list would stay
    // empty, which edge_layout refuses.
    r.regions.resize(0);
    if (side1) r.regions.append(side1);
    if (side2) r.regions.append(side2);
    return e;
}

// A one-dimensional domain: joints at xs, edge k between joints k and k+1
// in region regions[k], uniform spacing h.
void line_domain(domain& d, const std::vector<double>& xs, const std::vector<int>& regions, double h) {
    // Fills the domain by hand, without build_1d_domain. Joints come first because the edges need
    // their numbers, and joinings runs after the last edge. regions must hold one entry per
    // interval and may not be empty, since its largest element is read.
    d.dimension = 1;
    std::vector<int> j;
    for (double x : xs) j.push_back(d.joints.new_joint(x, 0));
    for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
        int e = line_edge(d, j[k], j[k + 1], regions[k], 0);
        // Two samples, one at each end, are the least that give a uniform edge inner nodes. A
        // single sample yields no interval count at all.
        set_samples(d, e, {{0, h}, {d.edges[e].length, h}});
    }
    // Regions are numbered from 1, so the largest number used tells how many to make: {1, 2} makes
    // two regions and {1, 1} makes one. A gap in the numbers would be filled with an unused
    // region.
    for (int r = 1; r <= *std::max_element(regions.begin(), regions.end()); ++r)
        d.regions.new_region(includereg, 0, 1);
    d.edges.joinings(d.joints);
    for (int k = 1; k <= d.joints.count; ++k) d.joints[k].size = h;
}

}  // namespace

// ---- the count function and the layout of one edge ----

TEST(EdgeLayout, CountFunctionTable) {
    struct Case {
        const char* name;
        double length;
        std::vector<std::pair<double, double>> samples;
        int intervals;  // N = round(T)
    };
    // For uniform spacing T is the length over the spacing: 2.4 / 1 rounds down to 2, 2.5 rounds
    // up to 3 and 1 / 0.01 gives 100. In the graded case the last stretch, 2 long at spacing 0.25,
    // alone accounts for 8 of the 12 intervals.
    const Case cases[] = {
        {"T = 2.4 gives one node at T/2", 2.4, {{0, 1}, {2.4, 1}}, 2},
        {"T = 2.5 gives two nodes", 2.5, {{0, 1}, {2.5, 1}}, 3},
        {"T below 1.5 gives none", 1.4, {{0, 1}, {1.4, 1}}, 1},
        {"one sample gives none", 3.0, {{0, 0.1}}, 0},
        {"graded spacing", 4.0, {{0, 1}, {1, 0.5}, {2, 0.25}, {4, 0.25}}, 12},
        {"many intervals", 1.0, {{0, 0.01}, {1, 0.01}}, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        domain d;
        int a = d.joints.new_joint(0, 0), b = d.joints.new_joint(c.length, 0);
        int e = line_edge(d, a, b, 1, 0);
        set_samples(d, e, c.samples);
        compmesh m(nullptr, meshbasis::tri3, true, false);
        m.dom = &d;
        // The joint nodes must exist before an edge is laid out, because the edge's list begins
        // and ends with them and edge_layout adds only the nodes between.
        compmesh1::joint_nodes(m);
        compmesh1::edge_layout(m, e);
        const lvector& L = m.BLIST[e];
        // N intervals need N + 1 nodes. Counts of 0 and 1 both leave just the two joint nodes, so
        // the count is raised to at least 1 before the end node is added.
        int expected_nodes = std::max(c.intervals, 1) + 1;
        ASSERT_EQ(L.count(), expected_nodes);
        EXPECT_EQ(L[1], m.JOINTNODE[a]);
        EXPECT_EQ(L[L.count()], m.JOINTNODE[b]);
        // Every interval holds the same count T / N.
        dvector t;
        // edge_counts returns the total T and fills t with the running count at each sample, which
        // is what count_at interpolates below.
        double T = compmesh1::edge_counts(m, e, t);
        // Finds the first stretch between samples that ends at or beyond s and interpolates the
        // running count in it. The last stretch also takes an s that rounding has pushed past the
        // end. For T = 2.4 the one inner node at s = 1.2 has f = 0.5 and count 1.2, which is 1 *
        // 2.4 / 2. With one sample the loop does not run, and there is no inner node to ask about.
        auto count_at = [&](double s) {
            const edgerec& r = d.edges[e];
            for (int k = 2; k <= r.fdistance.count(); ++k)
                if (s <= r.fdistance[k] || k == r.fdistance.count()) {
                    double f = (s - r.fdistance[k - 1]) / (r.fdistance[k] - r.fdistance[k - 1]);
                    return t[k - 1] + f * (t[k] - t[k - 1]);
                }
            return 0.0;
        };
        for (int i = 2; i < L.count(); ++i) {
            int n = L[i];
            EXPECT_EQ(m.NODEKIND[n], 2);
            EXPECT_EQ(m.KINDEX[n], e);
            // x can serve as the distance along the edge because the edge starts at the origin and
            // runs along the x axis.
            EXPECT_NEAR(count_at(m.POS[n].x), (i - 1) * T / c.intervals, 1e-9);
            EXPECT_GT(m.POS[n].x, m.POS[L[i - 1]].x);  // in order along the edge
        }
    }
}

// The edge from (0, 0) to (3, 4) is 5 long, so its samples fall from 0.2 to 0.1 over its whole
// length. Halfway, at s = 2.5, a node must carry the scale 0.15. The slanted line also shows that
// scale follows distance and not x.
TEST(EdgeLayout, ScaleInterpolatesTheSamplesLinearly) {
    domain d;
    int a = d.joints.new_joint(0, 0), b = d.joints.new_joint(3, 4);
    int e = line_edge(d, a, b, 1, 0);
    set_samples(d, e, {{0, 0.2}, {5, 0.1}});
    compmesh m(nullptr, meshbasis::tri3, true, false);
    m.dom = &d;
    compmesh1::joint_nodes(m);
    compmesh1::edge_layout(m, e);
    const lvector& L = m.BLIST[e];
    ASSERT_GT(L.count(), 10);
    EXPECT_DOUBLE_EQ(m.SCALE[L[1]], 0.2);
    EXPECT_DOUBLE_EQ(m.SCALE[L[L.count()]], 0.1);
    for (int i = 2; i < L.count(); ++i) {
        const dpoint3& p = m.POS[L[i]];
        // The first joint is at the origin, so the distance from there equals the distance along
        // the straight edge.
        double s = std::hypot(p.x, p.y);
        EXPECT_NEAR(p.y / p.x, 4.0 / 3.0, 1e-12);        // on the edge
        EXPECT_NEAR(m.SCALE[L[i]], 0.2 - 0.1 * s / 5, 1e-12);  // linear in the distance
    }
}

// Follows the list of fixed points through the meshing of the edges, then feeds one edge spacings
// it must refuse, and last takes away the edge's region.
TEST(EdgeLayout, FixedPointsAndErrors) {
    domain d;
    int a = d.joints.new_joint(0, 0), b = d.joints.new_joint(1, 0), c = d.joints.new_joint(2, 0);
    int lonely = d.joints.new_joint(5, 5);
    int e1 = line_edge(d, a, b, 1, 0), e2 = line_edge(d, b, c, 1, 0);
    set_samples(d, e1, {{0, 0.25}, {1, 0.25}});
    set_samples(d, e2, {{0, 0.25}, {1, 0.25}});
    d.edges.joinings(d.joints);
    compmesh m(nullptr, meshbasis::tri3, true, false);
    m.dom = &d;
    compmesh1::joint_nodes(m);
    // joint_nodes enters all four joints as fixed points. grid_edges then strikes out those that
    // an edge carries, which leaves the joint with no edge.
    EXPECT_EQ(m.FIXEDPOINTS.count(), 4);
    compmesh1::grid_edges(m, 0);
    ASSERT_EQ(m.FIXEDPOINTS.count(), 1);
    EXPECT_EQ(m.FIXEDPOINTS[1], m.JOINTNODE[lonely]);
    // A joint node shared by two edges stands in both lists.
    EXPECT_EQ(m.BLIST[e1][m.BLIST[e1].count()], m.JOINTNODE[b]);
    EXPECT_EQ(m.BLIST[e2][1], m.JOINTNODE[b]);

    // A spacing that would need more nodes than a mesh can hold, or none at all.
    for (double h : {1e-9, std::nan(""), 0.0, -0.1}) {
        // A spacing of 1e-9 on an edge 1 long would ask for a billion intervals. NaN compares
        // false with h < 0, so together with 0 and 1e-9 it is expected under the "too small"
        // message, and -0.1 under "not positive".
        set_samples(d, e2, {{0, h}, {1, h}});
        fixtures::StreamCapture cap;
        // Kept to show that the layout throws before it makes its first node, so a refused edge
        // leaves the node count as it was.
        int nodes = m.NODES;
        try {
            compmesh1::edge_layout(m, e2);
            ADD_FAILURE() << "no error for spacing " << h;
        } catch (const rt_exception& x) {
            EXPECT_NE(std::string(x.what()).find(h < 0 ? "not positive" : "too small"), std::string::npos)
                << x.what();
        }
        EXPECT_EQ(m.NODES, nodes);
    }

    // The edge now belongs to no region, so there is none to lay it out for. The layout must throw
    // and name region 0 in the log, although the samples from the loop's last pass, at -0.1, are
    // still in place.
    d.edges[e2].regions.resize(0);
    fixtures::StreamCapture cap;
    EXPECT_THROW(compmesh1::edge_layout(m, e2), rt_exception);
    EXPECT_NE(cap.log_text().find("LREGION=0"), std::string::npos);
}

// ---- the one-dimensional mesh ----

namespace {

// The interval [x0, x2] of the one-dimensional domain build: region 1 up to
// x1, region 2 beyond, each a path of one line.
void built_line(domain& d, double x0, double x1, double x2) {
    // Goes through the domain's own builder, unlike line_domain, and sets no spacing samples. Both
    // lines take the joint number b, which is what joins the two regions at x1.
    d.dimension = 1;
    int a = d.joints.joint_at2(x0, 0, d.bounds), b = d.joints.joint_at2(x1, 0, d.bounds);
    int c = d.joints.joint_at2(x2, 0, d.bounds);
    for (auto [p, q] : {std::pair{a, b}, std::pair{b, c}}) {
        int loop = d.loops.new_loop();
        // The signed edge number is passed on as it comes, since the loop takes an edge together
        // with its sense.
        d.loops.add_edge(loop, d.edges.make_line_edge(d.joints, p, q, d.bounds));
        int r = d.regions.new_region(includereg, 0, 1);
        d.regions[r].loops.append(loop);
    }
    // Runs last, when both regions own their loop.
    d.build_1d_domain();
}

}  // namespace

// The same interval [0, 3] is meshed with two, three and four nodes per line cell. Lengths,
// regions, inner nodes and neighbours must fit together in each case.
TEST(OneD, LengthAndChainNeighboursByBasis) {
    for (meshbasis::selector b : {meshbasis::lin2, meshbasis::lin3, meshbasis::lin4}) {
        SCOPED_TRACE(meshbasis::label(b));
        domain d;
        built_line(d, 0, 1, 3);
        TestRun run;
        run.basis = b;
        compmesh m(&run, meshbasis::tri3, true, true);
        m.dom = &d;
        EXPECT_EQ(mesher1::grid1d(m), 6);
        EXPECT_EQ(m.basis, b);
        ASSERT_GE(m.NCELLS, 5);
        // Neighbouring cells share an end node, so each cell brings one node fewer than its basis
        // has, and one more closes the chain. Five lin4 cells would have 5 * 3 + 1 = 16 nodes.
        EXPECT_EQ(m.NODES, m.NCELLS * (meshbasis::nodes[b] - 1) + 1);
        double total = 0;
        for (int c = 1; c <= m.NCELLS; ++c) {
            double x1 = m.POS[m.NODIX(c, 1)].x, x2 = m.POS[m.NODIX(c, 2)].x;
            EXPECT_GT(x2, x1);
            total += x2 - x1;
            // The joint at x = 1 is a cell end, so no cell straddles the two regions and the left
            // end alone decides: a cell that starts at 1 already belongs to region 2.
            EXPECT_EQ(m.CELLREG[c], x1 < 1 ? 1 : 2);
            if (b == meshbasis::lin3) {
                EXPECT_NEAR(m.POS[m.NODIX(c, 3)].x, (x1 + x2) / 2, 1e-12);
            }
            if (b == meshbasis::lin4) {
                // Nodes 3 and 4 stand at one third and two thirds from node 1. In a cell from 0 to
                // 0.3 they would be at 0.1 and 0.2.
                EXPECT_NEAR(m.POS[m.NODIX(c, 3)].x, (2 * x1 + x2) / 3, 1e-12);
                EXPECT_NEAR(m.POS[m.NODIX(c, 4)].x, (x1 + 2 * x2) / 3, 1e-12);
            }
        }
        EXPECT_NEAR(total, 3.0, 1e-12);
        // The chain: the cell after c shares its end node, across side 1.
        for (int c = 1; c <= m.NCELLS; ++c) {
            // Side k of a line cell lies opposite node k. Side 1 is therefore at node 2 and leads
            // to the next cell, and side 2 at node 1 leads to the previous one.
            int next = m.NABOR(c, 1), prev = m.NABOR(c, 2);
            if (next) {
                EXPECT_EQ(m.NODIX(next, 1), m.NODIX(c, 2));
            }
            if (prev) {
                EXPECT_EQ(m.NODIX(prev, 2), m.NODIX(c, 1));
            }
            double x2 = m.POS[m.NODIX(c, 2)].x, x1 = m.POS[m.NODIX(c, 1)].x;
            // Both sides are truth values, so this tests two ways at once: a cell with no next one
            // must end at x = 3, and a cell that ends there may not have one.
            EXPECT_EQ(next == 0, std::fabs(x2 - 3) < 1e-12);
            EXPECT_EQ(prev == 0, std::fabs(x1) < 1e-12);
        }
        // Joint ends carry the joint as boundary id.
        EXPECT_EQ(m.BDID(1, 2), 1);
        // Two points per trace: before and after meshing.
        ASSERT_EQ(run.plot.size(), 2u);
        EXPECT_EQ(run.plot[1].first, m.NODES);
        EXPECT_EQ(run.plot[1].second, m.NCELLS);
    }
}

TEST(OneD, PathsWrittenEitherWayGivePositiveCells) {
    // Region 1 written from x = 1 down to 0, region 2 from 1 up to 3.
    domain d;
    d.dimension = 1;
    int a = d.joints.joint_at2(1, 0, d.bounds), b = d.joints.joint_at2(0, 0, d.bounds);
    int c = d.joints.joint_at2(3, 0, d.bounds);
    // The first path runs from x = 1 down to 0 and the second from 1 up to 3, so both start at the
    // shared joint. The cells must still run towards larger x, and the chain must hold across that
    // joint.
    for (auto [p, q] : {std::pair{a, b}, std::pair{a, c}}) {
        int loop = d.loops.new_loop();
        d.loops.add_edge(loop, d.edges.make_line_edge(d.joints, p, q, d.bounds));
        int r = d.regions.new_region(includereg, 0, 1);
        d.regions[r].loops.append(loop);
    }
    d.build_1d_domain();
    TestRun run;
    compmesh m(&run, meshbasis::tri3, true, true);
    m.dom = &d;
    mesher1::grid1d(m);
    double total = 0;
    for (int k = 1; k <= m.NCELLS; ++k) {
        double len = m.POS[m.NODIX(k, 2)].x - m.POS[m.NODIX(k, 1)].x;
        EXPECT_GT(len, 0) << k;
        total += len;
        int next = m.NABOR(k, 1);
        if (next) {
            EXPECT_EQ(m.NODIX(next, 1), m.NODIX(k, 2));
        }
    }
    EXPECT_NEAR(total, 3, 1e-12);
}

TEST(OneD, ContactJointGetsATwinWithJumpLinks) {
    domain d;
    // Each interval gets four cells of length 0.25. The joint kinds are set before joint_nodes and
    // oned_cells run, so that the contact is known when the cells are made.
    line_domain(d, {0, 1, 2}, {1, 2}, 0.25);
    d.joints[2].kind = joint_jump;
    d.joints[3].kind = joint_jump;  // an end joint: one cell, no twin
    compmesh m(nullptr, meshbasis::tri3, true, true);
    m.dom = &d;
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    // Taken after the edges have their nodes, so that the difference measures just what oned_cells
    // adds: one twin for joint 2, and nothing for joint 3.
    int nodes_before = m.NODES;
    compmesh1::oned_cells(m);
    ASSERT_EQ(m.NODES, nodes_before + 1);
    // The twin is the newest node and so has the highest number. IMAGE and TWIN both link the pair
    // in each direction.
    int n = m.JOINTNODE[2], t = m.NODES;
    EXPECT_EQ(m.IMAGE[n], t);
    EXPECT_EQ(m.IMAGE[t], n);
    EXPECT_EQ(m.TWIN[n], t);
    EXPECT_EQ(m.TWIN[t], n);
    EXPECT_EQ(m.POS[t].x, m.POS[n].x);
    EXPECT_TRUE(m.NODEFLAGS[n] & node_twin);
    EXPECT_TRUE(m.NODEFLAGS[t] & node_twin);
    EXPECT_EQ(m.NODEKIND[t], 1);
    EXPECT_EQ(m.KINDEX[t], 2);
    // Before the split both cells at x = 1 would meet in one node. Afterwards the joint's node
    // keeps the left cell and the twin takes the right one.
    ASSERT_EQ(m.NODECELLS[n].count(), 1);
    ASSERT_EQ(m.NODECELLS[t].count(), 1);
    int c1 = m.NODECELLS[n][1], c2 = m.NODECELLS[t][1];
    EXPECT_EQ(m.NODIX(c1, 2), n);
    EXPECT_EQ(m.NODIX(c2, 1), t);
    // A negative neighbour marks a link across a jump. The left cell has it on side 1, at its
    // second node, and the right cell on side 2, at its first. The two cells no longer share a
    // node there.
    EXPECT_EQ(m.NABOR(c1, 1), -c2);
    EXPECT_EQ(m.NABOR(c2, 2), -c1);
    EXPECT_EQ(m.TWIN[m.JOINTNODE[3]], 0);
    // The coincident-node check accepts the twins and nothing else.
    fixtures::StreamCapture cap;
    m.check_mesh(m.basis, 128);
    EXPECT_EQ(cap.log_text().find("Duplicates"), std::string::npos) << cap.log_text();
    // Puts an ordinary node on top of the node of joint 1 without making the two twins. The log
    // had no such message up to here, so the one now found comes from this pair.
    m.new_node(m.POS[m.JOINTNODE[1]], 0);
    m.check_mesh(m.basis, 128);
    EXPECT_NE(cap.log_text().find("Duplicates"), std::string::npos);
}

// The counterpart of the contact test: with plain joints oned_cells may set no image and no
// negative neighbour anywhere.
TEST(OneD, NoContactLeavesTheMeshAlone) {
    domain d;
    line_domain(d, {0, 1, 2}, {1, 2}, 0.5);
    compmesh m(nullptr, meshbasis::tri3, true, true);
    m.dom = &d;
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    compmesh1::oned_cells(m);
    for (int n = 1; n <= m.NODES; ++n) EXPECT_EQ(m.IMAGE[n], 0);
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int k = 1; k <= 2; ++k) EXPECT_GE(m.NABOR(c, k), 0);
}

// ---- periodic copies ----

namespace {

// The rectangle [0,2] x [0,1], region 1, left edge paired with the right
// edge by x + 2; the right edge runs down when `reversed`.
struct PeriodicStrip {
    // A domain ready for edge layout, with its pairing entered by hand: the pairing lists the two
    // edges, the edges name each other, and the corner joints are linked across the strip.
    domain d;
    int left = 0, right = 0, bottom = 0, top = 0;
    // Indexed from 1 to match the joint numbers, so entry 0 stays unused.
    int j[5] = {};
    explicit PeriodicStrip(bool reversed) {
        d.dimension = 2;
        j[1] = d.joints.new_joint(0, 0);
        j[2] = d.joints.new_joint(2, 0);
        j[3] = d.joints.new_joint(2, 1);
        j[4] = d.joints.new_joint(0, 1);
        bottom = line_edge(d, j[1], j[2], 1, 0);
        // The left edge runs up. With reversed set the right edge runs from joint 3 down to joint
        // 2, so a copy taken in source order would stand the wrong way round in its list.
        right = reversed ? line_edge(d, j[3], j[2], 1, 0) : line_edge(d, j[2], j[3], 1, 0);
        top = line_edge(d, j[3], j[4], 1, 0);
        left = line_edge(d, j[1], j[4], 1, 0);
        d.regions.new_region(includereg, 0, 1);
        set_samples(d, bottom, {{0, 0.5}, {2, 0.5}});
        set_samples(d, top, {{0, 0.5}, {2, 0.5}});
        // A graded source edge, so that order errors show.
        set_samples(d, left, {{0, 0.05}, {1, 0.3}});
        // Laid out from its own samples this edge would get 10 equal intervals. The periodic test
        // expects the node count and the heights of the graded left edge instead, so these samples
        // must have no effect.
        set_samples(d, right, {{0, 0.1}, {1, 0.1}});
        d.edges.joinings(d.joints);
        int p = d.periodics.one_more();
        pairing& pr = d.periodics[p];
        pr.FromEdge.append(left);
        pr.ToEdge.append(right);
        pr.warpfrom.identity().translate(-2, 0, 0);  // x -> x + 2
        // The two warps undo each other: a shift by -2 followed by one by 2 leaves a point where
        // it was.
        pr.warpto.identity().translate(2, 0, 0);
        d.edges[right].pimage = left;
        d.edges[right].periodic = p;
        d.edges[left].rimage = right;
        // Sets the link in both directions, because the node images built from it must lead back
        // to their start.
        auto pair_joints = [&](int a, int b) {
            d.joints[a].pimage = b;
            d.joints[b].pimage = a;
        };
        pair_joints(j[1], j[2]);
        pair_joints(j[4], j[3]);
    }
};

}  // namespace

// Runs the strip with the right edge in either sense. The image edge must hold one copy of each
// source node, ordered by its own direction, with images that point at each other.
TEST(Periodic, ImageEdgeIsAWarpedCopyWithMutualImages) {
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "image edge runs the other way" : "same sense");
        PeriodicStrip s(reversed);
        compmesh m(nullptr, meshbasis::tri3, true, true);
        m.dom = &s.d;
        compmesh1::joint_nodes(m);
        // The joint nodes are already paired at this stage, before an edge has nodes. The edge
        // copy adds pairs for the inner nodes alone.
        for (int k = 1; k <= 4; ++k) {
            int n = m.JOINTNODE[s.j[k]];
            EXPECT_EQ(m.IMAGE[m.IMAGE[n]], n);
        }
        compmesh1::grid_edges(m, 0);
        const lvector& F = m.BLIST[s.left];
        const lvector& T = m.BLIST[s.right];
        ASSERT_EQ(F.count(), T.count());
        ASSERT_GT(F.count(), 4);
        const edgerec& te = s.d.edges[s.right];
        EXPECT_EQ(T[1], m.JOINTNODE[te.joint1]);
        EXPECT_EQ(T[T.count()], m.JOINTNODE[te.joint2]);
        double last = -1;
        for (int i = 2; i < T.count(); ++i) {
            int n = T[i], src = m.IMAGE[n];
            ASSERT_GE(src, 1);
            EXPECT_EQ(m.IMAGE[src], n);  // mutual
            EXPECT_EQ(m.KINDEX[src], s.left);
            EXPECT_DOUBLE_EQ(m.POS[n].x, m.POS[src].x + 2);  // at WARP(position)
            // Equal heights on a graded edge show that each copy belongs to its own source node.
            // With equal steps, a list turned the wrong way could hold the same set of heights.
            EXPECT_DOUBLE_EQ(m.POS[n].y, m.POS[src].y);
            EXPECT_DOUBLE_EQ(m.SCALE[n], m.SCALE[src]);
            EXPECT_EQ(m.NODEKIND[n], 2);
            EXPECT_EQ(m.KINDEX[n], s.right);
            // Ordered from the start of the image edge to its end.
            double along = edges::get_dist(te, s.d.joints, {m.POS[n].x, m.POS[n].y});
            EXPECT_GT(along, last);
            last = along;
        }
        TestRun run;
        m.pde = &run;
        m.check_periodics();
        EXPECT_EQ(run.questions, 0);
        // A node whose image does not point back is reported.
        int n = T[2];
        // Breaks one half of the link: n still names its source, but the source names nobody. One
        // question is expected, from n, as the source has no image left to test.
        m.IMAGE[m.IMAGE[n]] = 0;
        fixtures::StreamCapture cap;
        m.check_periodics();
        EXPECT_EQ(run.questions, 1);
        EXPECT_NE(cap.log_text().find("BAD PERIODIC IMAGE FOR NODE"), std::string::npos);
    }
}

TEST(Periodic, ExtrusionAndEmptyPairingsCopyNothing) {
    PeriodicStrip s(false);
    // With layered set, the pairing is not used to copy edges. The right edge then gets no nodes
    // at all, not even from its own samples, and its list stays empty.
    s.d.periodics[1].layered = 1;
    compmesh m(nullptr, meshbasis::tri3, true, true);
    m.dom = &s.d;
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    EXPECT_EQ(m.BLIST[s.right].count(), 0);
}

// ---- a contact boundary across a periodic pairing ----

namespace {

// The square [0,2] x [0,2], periodic in x, split at y = 1 by a contact edge
// from (0,1) to (2,1): region 1 below, region 2 above.  Six triangles
// around the contact's midpoint M.
struct ContactCell {
    // A small mesh made by hand, ready for split_jumps. The members' order matters: m is declared
    // after d and is thus destroyed before it, while m.dom still points to d.
    domain d;
    int j[7] = {};
    int contact = 0;
    compmesh m{nullptr, meshbasis::tri3, true, true};
    int M = 0;
    explicit ContactCell(bool pair_wrongly = false) {
        d.dimension = 2;
        j[1] = d.joints.new_joint(0, 0);
        j[2] = d.joints.new_joint(2, 0);
        j[3] = d.joints.new_joint(2, 1);
        j[4] = d.joints.new_joint(2, 2);
        j[5] = d.joints.new_joint(0, 2);
        j[6] = d.joints.new_joint(0, 1);
        int bottom = line_edge(d, j[1], j[2], 1, 0);
        int rlow = line_edge(d, j[2], j[3], 1, 0);
        contact = line_edge(d, j[6], j[3], 1, 2);
        int rup = line_edge(d, j[3], j[4], 2, 0);
        int top = line_edge(d, j[4], j[5], 2, 0);
        int lup = line_edge(d, j[6], j[5], 2, 0);
        int llow = line_edge(d, j[1], j[6], 1, 0);
        (void)bottom, (void)top;
        // This flag is what makes the edge between the regions a contact.
        d.edges[contact].flags |= edge_jump;
        d.regions.new_region(includereg, 0, 1);
        d.regions.new_region(includereg, 0, 1);
        d.edges.joinings(d.joints);
        int p = d.periodics.one_more();
        // The two lists run in step: llow pairs with rlow and lup with rup, so each half of the
        // left side meets the half at the same height on the right.
        d.periodics[p].FromEdge.append(llow);
        d.periodics[p].FromEdge.append(lup);
        d.periodics[p].ToEdge.append(rlow);
        d.periodics[p].ToEdge.append(rup);
        for (int e : {rlow, rup}) d.edges[e].periodic = p;
        for (int e : {llow, lup}) d.edges[e].periodic = p;
        auto pair_joints = [&](int a, int b) {
            d.joints[a].pimage = b;
            d.joints[b].pimage = a;
        };
        pair_joints(j[1], j[2]);
        pair_joints(j[5], j[4]);
        // Linking joint 6 with joint 2 also overwrites the partner that joint 2 got from joint 1,
        // and leaves joint 3 with none. The contact then ends at a periodic joint whose image has
        // no contact.
        if (pair_wrongly) pair_joints(j[6], j[2]);  // the image joint is not on the contact
        else pair_joints(j[6], j[3]);
        m.dom = &d;
        compmesh1::joint_nodes(m);
        // The contact edge is not laid out by grid_edges here, so its one inner node is made by
        // hand and needs its kind and edge number set before the split can recognise it.
        M = m.new_node({1, 1, 0}, 0);
        m.NODEKIND[M] = 2;
        m.KINDEX[M] = contact;
        auto J = [&](int k) { return m.JOINTNODE[j[k]]; };
        // All six triangles turn counterclockwise. The contact is made up of the sides from joint
        // 6 to M and from M to joint 3, with three triangles below it and three above.
        m.new_triangle(J(1), J(2), M, 1);
        m.new_triangle(J(2), J(3), M, 1);
        m.new_triangle(J(1), M, J(6), 1);
        m.new_triangle(J(6), M, J(5), 2);
        m.new_triangle(M, J(4), J(5), 2);
        m.new_triangle(M, J(3), J(4), 2);
        // Neighbours are found once all six triangles exist. Until the split, those on either side
        // of the contact are ordinary neighbours.
        m.resolve_nabors2();
    }
};

// The regions of the cells of a node.
std::vector<int> regions_of(const compmesh& m, int n) {
    // Lists each region once, in the order its cells are met. The caller compares two such lists
    // directly, so a node with several regions would have to meet them in the same order as its
    // partner.
    std::vector<int> r;
    for (int i = 1; i <= m.NODECELLS[n].count(); ++i) {
        int g = m.CELLREG[m.NODECELLS[n][i]];
        if (std::find(r.begin(), r.end(), g) == r.end()) r.push_back(g);
    }
    return r;
}

}  // namespace

// The two ends of the contact need both a twin across the contact and an image across the period.
// The test checks that the split gives each of the four nodes the right one of each.
TEST(Contact, CrossingAPeriodicCellKeepsBothPartners) {
    ContactCell s;
    compmesh& m = s.m;
    int before = m.NODES;
    m.split_jumps();
    ASSERT_EQ(m.NODES, before + 3);  // twins of the two contact joints and of M
    int left = m.JOINTNODE[s.j[6]], right = m.JOINTNODE[s.j[3]];
    int lt = m.TWIN[left], rt = m.TWIN[right];
    ASSERT_GT(lt, before);
    ASSERT_GT(rt, before);
    EXPECT_EQ(m.TWIN[lt], left);
    EXPECT_EQ(m.TWIN[rt], right);
    // Periodic partners: each side of the contact with its own side.
    EXPECT_EQ(m.IMAGE[left], right);
    EXPECT_EQ(m.IMAGE[right], left);
    // The two new twins are paired with each other. Were a twin linked to an old node instead,
    // region 1 on one side would be tied to region 2 on the other.
    EXPECT_EQ(m.IMAGE[lt], rt);
    EXPECT_EQ(m.IMAGE[rt], lt);
    for (int n = 1; n <= m.NODES; ++n) {
        int p = m.IMAGE[n];
        if (!p) continue;
        EXPECT_EQ(m.IMAGE[p], n) << n;
        // Joint nodes whose image is a periodic partner, and not their twin, must touch the same
        // regions as that partner.
        if (m.NODEKIND[n] == 1 && p != m.TWIN[n]) {
            EXPECT_EQ(regions_of(m, n), regions_of(m, p)) << n;
        }
    }
    // The contact midpoint: twin and image are the same node, jump links symmetric.
    int mt = m.TWIN[s.M];
    // M has no periodic partner, so its image entry is free to name the twin. At the contact's
    // ends that entry is taken by the periodic partner, and only TWIN leads across.
    EXPECT_EQ(m.IMAGE[s.M], mt);
    EXPECT_EQ(m.POS[mt].y, 1);
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int k = 1; k <= 3; ++k) {
            int o = m.NABOR(c, k);
            if (o < 0) {
                // The periodic cells have not been linked in this mesh, so a negative neighbour
                // can come only from the contact. It must lead to the other region, and the cell
                // found there must list this one in turn.
                EXPECT_NE(m.CELLREG[c], m.CELLREG[-o]);
                EXPECT_GT(m.nabor_index(-o, -c), 0);
            }
        }
    m.check_periodics();
    fixtures::StreamCapture cap;
    m.check_mesh(m.basis, 128);
    EXPECT_EQ(cap.log_text().find("Duplicates"), std::string::npos) << cap.log_text();
}

TEST(Contact, OneSidedContactAtAPeriodicJointIsAScriptError) {
    // Joint 6 lies on the contact, but its image, joint 2, is a bottom corner. A twin made at
    // joint 6 would have no counterpart to pair with, so the split has to stop with the script
    // error.
    ContactCell s(true);
    fixtures::StreamCapture cap;
    try {
        s.m.split_jumps();
        FAIL() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_NE(std::string(e.what()).find("PERIODIC boundary on one side only"), std::string::npos) << e.what();
    }
}

TEST(Contact, UnsupportedLayoutsAtAJoint) {
    struct Case {
        const char* name;
        int jumps;  // of the three edges at the joint, how many carry the contact
        bool connected;  // the two sides meet again around the joint
        const char* message;
    };
    const Case cases[] = {
        {"one contact edge, sides connected", 1, true, "Discontinuous CONTACT boundaries are not supported"},
        {"three contact edges", 3, false, "3-way CONTACT boundaries are not supported."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        domain d;
        d.dimension = 2;
        int J = d.joints.new_joint(1, 1);
        int a = d.joints.new_joint(0, 1), b = d.joints.new_joint(2, 1), u = d.joints.new_joint(1, 2);
        int e1 = line_edge(d, a, J, 1, 2);
        // In the connected case this plain edge again lies between regions 1 and 2, so the two
        // sides that e1 separates meet across it. With three contacts the pairs are 1 and 2, 2 and
        // 3, 3 and 1: each region is cut off from the other two, which cannot be sorted into two
        // groups.
        int e2 = line_edge(d, J, b, c.connected ? 1 : 2, c.connected ? 2 : 3);
        int e3 = line_edge(d, J, u, 3, 1);
        d.edges[e1].flags |= edge_jump;
        if (c.jumps == 3) d.edges[e2].flags |= edge_jump, d.edges[e3].flags |= edge_jump;
        d.edges.joinings(d.joints);
        compmesh m(nullptr, meshbasis::tri3, true, true);
        m.dom = &d;
        // group_cells2 is called directly on a single node with no cells. Its kind and joint
        // number are all that lead it to the three edges.
        int n = m.new_node({1, 1, 0}, 0);
        m.NODEKIND[n] = 1;
        m.KINDEX[n] = J;
        lvector G, C, A, B;
        fixtures::StreamCapture cap;
        try {
            compmesh2::group_cells2(m, n, G, C, A, B);
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Six triangles around the centre of the strip, two of them on each periodic edge. Linking through
// the one pair of edge nodes must connect both pairs of facing triangles.
TEST(Periodic, LinkPeriodicCellsLinksTheFacingTriangles) {
    PeriodicStrip s(false);
    compmesh m(nullptr, meshbasis::tri3, true, true);
    m.dom = &s.d;
    compmesh1::joint_nodes(m);
    auto J = [&](int k) { return m.JOINTNODE[s.j[k]]; };
    int C = m.new_node({1, 0.5, 0}, 0);
    int L = m.new_node({0, 0.5, 0}, 0), R = m.new_node({2, 0.5, 0}, 0);
    m.NODEKIND[L] = m.NODEKIND[R] = 2;
    m.KINDEX[L] = s.left;
    m.KINDEX[R] = s.right;
    m.IMAGE[L] = R;
    m.IMAGE[R] = L;
    int t1 = m.new_triangle(J(1), J(2), C, 1), t2 = m.new_triangle(J(2), R, C, 1);
    int t3 = m.new_triangle(R, J(3), C, 1), t4 = m.new_triangle(J(3), J(4), C, 1);
    int t5 = m.new_triangle(J(4), L, C, 1), t6 = m.new_triangle(L, J(1), C, 1);
    m.resolve_nabors2();
    // Side 3 lies opposite node 3, which is the centre node in all six triangles, so it is the
    // side on the boundary.
    m.BDID(t2, 3) = m.BDID(t3, 3) = s.right;
    m.BDID(t5, 3) = m.BDID(t6, 3) = s.left;
    m.BDID(t1, 3) = s.bottom;
    m.BDID(t4, 3) = s.top;
    m.link_periodic_cells(L, R);
    // t6 lies between the bottom corner and L, t2 between the bottom corner and R: both cover the
    // heights from 0 to 0.5. t5 and t3 cover the heights from 0.5 to 1.
    EXPECT_EQ(m.NABOR(t6, 3), -t2);
    EXPECT_EQ(m.NABOR(t2, 3), -t6);
    EXPECT_EQ(m.NABOR(t5, 3), -t3);
    EXPECT_EQ(m.NABOR(t3, 3), -t5);
    EXPECT_EQ(m.NABOR(t1, 3), 0);
    // Joint nodes link nothing.
    m.NABOR(t6, 3) = 0;
    // The corners are images of each other too, and t6 and t2 touch them. The link cleared just
    // before must still not come back, as joint nodes are passed over.
    m.link_periodic_cells(J(1), J(2));
    EXPECT_EQ(m.NABOR(t6, 3), 0);
    TestRun run;
    m.pde = &run;
    fixtures::StreamCapture cap;
    m.check_periodics();
    EXPECT_EQ(run.questions, 1);  // t2 lists t6, which no longer lists it
}

TEST(Periodic, CheckOfTetrahedronFaces) {
    compmesh m(nullptr, meshbasis::tet4, true, true);
    for (int k = 0; k < 2; ++k) {
        double x = 5.0 * k;
        m.new_node_xyz(x, 0, 0, 0);
        m.new_node_xyz(x + 1, 0, 0, 0);
        m.new_node_xyz(x, 1, 0, 0);
        m.new_node_xyz(x, 0, 1, 0);
    }
    int a = m.new_tetra(1, 2, 3, 4, 1), b = m.new_tetra(5, 6, 7, 8, 1);
    // Side 4 is the face opposite node 4, made of the first three nodes. The two tetrahedra stand
    // 5 apart and are linked by hand, so just their numbers and images tell how the faces match.
    m.NABOR(a, 4) = -b;
    m.NABOR(b, 4) = -a;
    auto tie = [&](int p, int q) {
        m.IMAGE[p] = q;
        m.IMAGE[q] = p;
    };
    // Face (5, 6, 7) of b is face (1, 2, 3) of a seen from the other side.
    tie(5, 1);
    tie(7, 2);
    tie(6, 3);
    TestRun run;
    m.pde = &run;
    fixtures::StreamCapture cap;
    m.check_periodics();
    EXPECT_EQ(run.questions, 0);
    // These two calls overwrite all four entries they touch, so nothing is left of the first
    // matching. Face (5, 6, 7) now becomes (1, 2, 3).
    tie(7, 3);
    tie(6, 2);  // the same triangle in the same turn: not an image
    m.check_periodics();
    EXPECT_EQ(run.questions, 2);  // both cells
    EXPECT_NE(cap.log_text().find("BAD PERIODIC IMAGE FOR CELL"), std::string::npos);
}

TEST(CompMesh, ValueVectorsOutliveTheMeshAndFollowNewNodes) {
    // Declared outside the mesh's block, because the mesh holds just a pointer to it. The values
    // must still be there once the mesh is gone.
    dvector u;
    {
        compmesh m(nullptr, meshbasis::tri3, true, false);
        // Listed while the mesh is still empty. From then on the vector grows with the node count,
        // to 4 with the two triangles and to 5 with the added node.
        m.ULIST.append(&u);
        fixtures::two_triangles(m);
        ASSERT_EQ(u.count(), 4);
        for (int n = 1; n <= 4; ++n) u[n] = m.POS[n].x + 2 * m.POS[n].y;
        int n = m.new_node({0.75, 0.5, 0}, 0);
        // interpolate_node_values works from the cell last loaded, so cell 1 has to be loaded
        // first. At (0.75, 0.5) the field x + 2y gives 0.75 + 1 = 1.75.
        m.load_cell(m.elem1, 1);
        m.interpolate_node_values(n, *m.local1);
        EXPECT_NEAR(u[n], 0.75 + 1.0, 1e-12);  // linear data are reproduced
    }
    EXPECT_EQ(u.count(), 5);
    EXPECT_NEAR(u[5], 1.75, 1e-12);
}

TEST(Contact, GroupRule) {
    struct Case {
        std::vector<int> a0, b0;
        int r1, r2;
        bool across;
        int result;
        std::vector<int> a, b;
    };
    // With across set, the two regions go to opposite groups, otherwise to the same one: from {1}
    // and {2}, regions 3 and 2 without a jump put 3 beside 2. Region 0 is left out. If neither
    // region is placed yet while groups exist, as with 3 and 4, nothing changes and the result is
    // 1. Regions 1 and 1 across a jump put 1 in both groups, the mark of a contact that does not
    // separate.
    const Case cases[] = {
        {{}, {}, 1, 2, true, 0, {1}, {2}},
        {{}, {}, 1, 2, false, 0, {1, 2}, {}},
        {{}, {}, 1, 0, false, 0, {}, {}},
        {{1}, {}, 1, 3, true, 0, {1}, {3}},
        {{1}, {2}, 3, 4, true, 1, {1}, {2}},
        {{1}, {2}, 3, 2, false, 0, {1}, {2, 3}},
        {{1}, {2}, 1, 1, true, 0, {1}, {2, 1}},
    };
    for (const auto& c : cases) {
        lvector a, b;
        for (int v : c.a0) a.append(v);
        for (int v : c.b0) b.append(v);
        EXPECT_EQ(compmesh::group(a, b, c.r1, c.r2, c.across), c.result);
        ASSERT_EQ(a.count(), int(c.a.size()));
        ASSERT_EQ(b.count(), int(c.b.size()));
        for (std::size_t i = 0; i < c.a.size(); ++i) EXPECT_EQ(a[int(i) + 1], c.a[i]);
        for (std::size_t i = 0; i < c.b.size(); ++i) EXPECT_EQ(b[int(i) + 1], c.b[i]);
    }
}

// ---- boundary node order ----

TEST(BoundaryList, OrderedByArcLengthOnAnArcBeyondAHalfTurn) {
    // The nodes stand on a unit circle at steps of an eighth of a half turn. Number 5 and number
    // 11 are equally far from the start in a straight line, about 1.66, so only the length along
    // the arc can put them in order.
    domain d;
    int a = d.joints.new_joint(1, 0), b = 0;
    textloc where;
    int e = std::abs(d.edges.make_arc_edge(d.joints, a, b, 0, 3, {0, 0}, 0, 1.5 * M_PI, d.bounds, where));
    d.edges[e].side1 = 1;
    d.edges[e].regions.append(1);
    d.edges.joinings(d.joints);
    compmesh m(nullptr, meshbasis::tri3, true, false);
    m.dom = &d;
    compmesh1::joint_nodes(m);
    const edgerec& r = d.edges[e];
    // Made out of order; along the arc they are 1/12, 2/12, ... of its length.
    std::vector<int> made(11);
    // Created in a scrambled order, so that node numbers give no hint of the place. made[k - 1]
    // keeps the number of the node at k twelfths.
    for (int k : {7, 2, 11, 5, 9, 1, 4, 10, 3, 8, 6}) {
        dpoint p = edges::move_dist(r, d.joints, r.length * k / 12);
        int n = m.new_node({p.x, p.y, 0}, 0);
        m.NODEKIND[n] = 2;
        m.KINDEX[n] = e;
        made[std::size_t(k - 1)] = n;
    }
    lvector2 lists, faces;
    m.build_blist(lists, faces);
    const lvector& L = lists[e];
    // Eleven inner nodes and the two joint nodes. The inner ones begin at entry 2, hence the shift
    // by 2 when they are compared.
    ASSERT_EQ(L.count(), 13);
    EXPECT_EQ(L[1], m.JOINTNODE[r.joint1]);
    EXPECT_EQ(L[13], m.JOINTNODE[r.joint2]);
    for (int k = 0; k < 11; ++k) EXPECT_EQ(L[k + 2], made[std::size_t(k)]);
}

TEST(BoundaryList, ClosedEdgeStartsAndEndsAtItsJoint) {
    domain d;
    int a = d.joints.new_joint(1, 0), b = 0;
    textloc where;
    // The arc stops just short of a full turn, which gives it an end joint of its own. The edge is
    // then redirected to end at its first joint, and the end joint is taken out of use.
    int e = std::abs(d.edges.make_arc_edge(d.joints, a, b, 0, 3, {0, 0}, 0, 1.999 * M_PI, d.bounds, where));
    edgerec& r = d.edges[e];
    r.side1 = 1;
    r.regions.append(1);
    r.joint2 = a;  // the circle closes on its one joint
    d.joints[b].live = 0;
    d.edges.joinings(d.joints);
    compmesh m(nullptr, meshbasis::tri3, true, false);
    m.dom = &d;
    compmesh1::joint_nodes(m);
    std::vector<int> made(7);
    for (int k : {4, 1, 6, 3, 7, 2, 5}) {
        dpoint p = edges::move_dist(r, d.joints, r.length * k / 8);
        int n = m.new_node({p.x, p.y, 0}, 0);
        m.NODEKIND[n] = 2;
        m.KINDEX[n] = e;
        made[std::size_t(k - 1)] = n;
    }
    lvector2 lists;
    m.edge_blist(lists);
    const lvector& L = lists[e];
    // Seven inner nodes, with the one joint node counted twice, at the start and at the end. The
    // first and last inner nodes lie almost equally near the joint, so nearness to it cannot tell
    // the two ends of the list apart.
    ASSERT_EQ(L.count(), 9);
    EXPECT_EQ(L[1], m.JOINTNODE[a]);
    EXPECT_EQ(L[9], m.JOINTNODE[a]);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(L[k + 2], made[std::size_t(k)]);
}

// ---- unique_node ----

TEST(UniqueNode, HashGridAnswersAsThePlainScan) {
    // Both meshes answer the same questions, and both add a node when nothing matches. One
    // differing answer would therefore put their numbering out of step and fail the test at once.
    compmesh m(nullptr, meshbasis::tri3, true, false);
    coremesh ref(meshbasis::tri3);
    // A fixed seed repeats the same points in each run, so a failure at some i can be reproduced.
    std::mt19937 g(5);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < 3000; ++i) {
        // Points on a coarse lattice with jitter, so that many fall within the tolerance.
        dpoint3 p{std::round(u(g) * 20) / 20 + 0.004 * u(g), std::round(u(g) * 20) / 20 + 0.004 * u(g), 0};
        // Every seventh call restricts the search to the older half of the nodes, and every
        // eleventh narrows the tolerance. The jitter stays below 0.004 in each direction, so
        // points at the same lattice place match at 0.01 but may not at 0.002.
        int limit = i % 7 == 0 ? m.NODES / 2 : 0;
        double tol = i % 11 == 0 ? 0.002 : 0.01;
        ASSERT_EQ(m.unique_node(p, tol, limit), ref.unique_node(p, tol, limit)) << i;
        // Node 1 is moved in both meshes alike, so the plain scan stays a valid reference for all
        // later points.
        if (i == 1500) {
            // Moving a node behind the grid's back is caught by the stale test.
            m.POS[1] = ref.POS[1] = {5, 5, 0};
        }
    }
    // The strict test: one tolerance away does not match.
    int n = m.NODES;
    // Node 1 stands at x = 5 by now, so this point is at 5.5 and its distance is exactly the
    // tolerance of 0.5, without rounding. A new node must be made.
    EXPECT_EQ(m.unique_node({m.POS[1].x + 0.5, m.POS[1].y, 0}, 0.5, 0), n + 1);
    // Two matches within reach: the lowest number wins.
    compmesh k(nullptr, meshbasis::tri3, true, false);
    // Both nodes lie 0.001 from the point asked for, well within 0.01, so distance cannot decide
    // and the lower number must.
    k.new_node({0.003, 0, 0}, 0);
    k.new_node({0.001, 0, 0}, 0);
    EXPECT_EQ(k.unique_node({0.002, 0, 0}, 0.01, 0), 1);
    EXPECT_EQ(k.unique_node({0.002, 0, 0}, 0.01, 0), 1);
    // The xy form leaves z out of the distance and still finds node 1. The full form sees a gap of
    // 7 and makes node 3.
    EXPECT_EQ(k.unique_node_xy({0.002, 0, 7}, 0.01, 0), 1);
    EXPECT_EQ(k.unique_node({0.002, 0, 7}, 0.01, 0), 3);
}

// ---- compression ----

TEST(Compression, RemapsEveryStoredNodeNumber) {
    domain d;
    // Each edge gets two intervals and so one inner node, which is entry 2 of its list.
    line_domain(d, {0, 1, 2}, {1, 1}, 0.5);
    compmesh m(nullptr, meshbasis::tri3, true, true);
    m.dom = &d;
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    dvector values;
    m.ULIST.append(&values);
    // The value vector was listed after the nodes were made, so it has to be brought to the node
    // count before it is filled.
    m.resize_node_extras();
    for (int n = 1; n <= m.NODES; ++n) {
        // Values that tell the old node number, so that after the renumbering each one can be
        // traced back to its node.
        m.SCALE[n] = 10 + n;
        values[n] = 100 + n;
    }
    int a = m.BLIST[1][2], b = m.BLIST[2][2];  // two edge nodes: make them partners
    m.IMAGE[a] = b;
    m.IMAGE[b] = a;
    m.DONEPAIR1.append(a);
    m.DONEPAIR2.append(b);
    int dead = m.JOINTNODE[1];
    m.kill_node(dead);
    m.FIXEDPOINTS.set_count(0);
    // One fixed point that dies and one that lives. The compression must drop the first entry and
    // renumber the second.
    m.FIXEDPOINTS.append(dead);
    m.FIXEDPOINTS.append(m.JOINTNODE[3]);
    // Held by value, because the compression moves the positions to other numbers.
    std::vector<dpoint3> pos_a{m.POS[a]}, pos_b{m.POS[b]};
    // JOINTNODE is itself renumbered, so the old number must be saved to look it up in the map
    // later.
    int j3_old = m.JOINTNODE[3];
    double scale_j3 = m.SCALE[j3_old];
    lvector map;
    m.node_compress(map, true);
    // The map leads from old to new numbers and gives 0 for a node that was removed.
    EXPECT_EQ(map[dead], 0);
    int na = map[a], nb = map[b];
    EXPECT_EQ(m.IMAGE[na], nb);
    EXPECT_EQ(m.IMAGE[nb], na);
    EXPECT_EQ(m.POS[na].x, pos_a[0].x);
    EXPECT_EQ(m.JOINTNODE[1], 0);
    EXPECT_EQ(m.JOINTNODE[3], map[j3_old]);
    EXPECT_EQ(m.SCALE[m.JOINTNODE[3]], scale_j3);
    EXPECT_EQ(values[na], 100 + a);
    EXPECT_EQ(values.count(), m.NODES);
    ASSERT_EQ(m.FIXEDPOINTS.count(), 1);
    EXPECT_EQ(m.FIXEDPOINTS[1], m.JOINTNODE[3]);
    EXPECT_EQ(m.BLIST[1][1], m.BLIST[1][1] > 0 ? m.BLIST[1][1] : -1);
    // The killed joint node stood at the head of this list. Its place may not be left as a 0,
    // which would be taken for a node number.
    EXPECT_NE(m.BLIST[1][1], 0);
    for (int e = 1; e <= 2; ++e)
        for (int i = 1; i <= m.BLIST[e].count(); ++i) EXPECT_LE(m.BLIST[e][i], m.NODES);
    EXPECT_EQ(m.DONEPAIR1[1], na);
    EXPECT_EQ(m.DONEPAIR2[1], nb);

    // Removing a node whose partner keeps it: strict stops, non-strict clears.
    m.kill_node(na);
    {
        fixtures::StreamCapture cap;
        lvector map2;
        compmesh copy(nullptr, meshbasis::tri3, true, true);
        (void)copy;
        EXPECT_THROW(m.node_compress(map2, true), rt_exception);
        EXPECT_NE(cap.log_text().find("COMPRESSED NODE"), std::string::npos);
    }
    // values is declared after the mesh and is thus destroyed before it. Taking its address out of
    // the list keeps the mesh from reaching a dead vector.
    m.ULIST[1] = nullptr;
}

TEST(Compression, NonStrictClearsALostImage) {
    compmesh m(nullptr, meshbasis::tri3, true, true);
    for (int i = 0; i < 4; ++i) m.new_node({double(i), 0, 0}, 0);
    // Nodes 2 and 4 are partners and 2 is removed. Old node 4 moves down to number 3, keeps its
    // position at x = 3 and loses its image.
    m.IMAGE[2] = 4;
    m.IMAGE[4] = 2;
    m.kill_node(2);
    lvector map;
    m.node_compress(map, false);
    EXPECT_EQ(m.NODES, 3);
    EXPECT_EQ(m.IMAGE[3], 0);
    EXPECT_EQ(m.POS[3].x, 3);
}

TEST(Compression, TheBaseCompressionKeepsThePartnersToo) {
    compmesh m(nullptr, meshbasis::tri3, true, true);
    fixtures::two_triangles(m);
    int extra = m.new_node({5, 5, 0}, 0);
    m.IMAGE[2] = 4;
    m.IMAGE[4] = 2;
    m.TWIN[3] = extra;
    m.TWIN[extra] = 3;
    m.JOINTNODE.resize(1);
    m.JOINTNODE[1] = 4;
    // With node 1 gone the others move down by one: the images 2 and 4 become 1 and 3, the twins 3
    // and 5 become 2 and 4, and the joint's node 4 becomes 3. Both cells are killed too, so no
    // live cell still needs node 1.
    m.kill_node(1);
    m.kill_cell(1);
    m.kill_cell(2);
    static_cast<coremesh&>(m).compress_nodes();  // through the hook, not node_compress
    EXPECT_EQ(m.IMAGE[1], 3);
    EXPECT_EQ(m.IMAGE[3], 1);
    EXPECT_EQ(m.TWIN[2], 4);
    EXPECT_EQ(m.TWIN[4], 2);
    EXPECT_EQ(m.JOINTNODE[1], 3);
    EXPECT_EQ(m.IMAGE.count(), m.NODES);
}

TEST(CompMesh, CopyMeshCarriesTheExtras) {
    domain d;
    line_domain(d, {0, 1, 2}, {1, 2}, 0.25);
    d.joints[2].kind = joint_jump;
    compmesh m(nullptr, meshbasis::tri3, true, true);
    m.dom = &d;
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    compmesh1::oned_cells(m);
    m.MEASURE[3] = 0.5;
    // An entry in a nested list, to show that the copy takes over the inner lists and not just the
    // plain vectors.
    m.SPLITNODE[3].append(0x21);
    // Built with both flags off, so the keep_scale of 1 found after the copy must come from m.
    // keep_image stays off although the image numbers themselves are copied.
    compmesh c(nullptr, meshbasis::tri3, false, false);
    fixtures::StreamCapture cap;
    c.copy_mesh(m, 127);
    EXPECT_EQ(c.NODES, m.NODES);
    EXPECT_EQ(c.NCELLS, m.NCELLS);
    EXPECT_EQ(c.dom, &d);
    EXPECT_EQ(c.keep_scale, 1);
    EXPECT_EQ(c.keep_image, 0);  // not copied
    for (int n = 1; n <= m.NODES; ++n) {
        EXPECT_EQ(c.IMAGE[n], m.IMAGE[n]);
        EXPECT_EQ(c.TWIN[n], m.TWIN[n]);
        EXPECT_EQ(c.SCALE[n], m.SCALE[n]);
    }
    EXPECT_EQ(c.MEASURE[3], 0.5);
    ASSERT_EQ(c.SPLITNODE[3].count(), 1);
    EXPECT_EQ(c.SPLITNODE[3][1], 0x21);
    EXPECT_EQ(c.JOINTNODE[2], m.JOINTNODE[2]);
}

// ---- sizes and look-ups ----

TEST(CompMesh, ScaleSize) {
    compmesh m(nullptr, meshbasis::tri3, true, false);
    fixtures::two_triangles(m);
    for (int n = 1; n <= m.NODES; ++n) m.SCALE[n] = 1;
    // All three nodes carry the scale 1, so the result is their mean and not the size passed in,
    // which is the fallback.
    EXPECT_NEAR(m.scale_size(1, 0.433), 1, 1e-12);
    m.SCALE[1] = m.SCALE[2] = m.SCALE[3] = 0;
    EXPECT_EQ(m.scale_size(1, 0.5), 0.5);  // no positive mean
    // With scales switched off the passed size comes back unread, even though node 4 still holds a
    // scale of 1.
    m.keep_scale = 0;
    EXPECT_EQ(m.scale_size(2, 0.5), 0.5);
}

// Checks which condition wins where a jump and a value meet, in one, two and three dimensions. The
// same two tags are reused throughout, so a result names the kind of condition that was chosen.
TEST(CompMesh, BoundaryConditionLookups) {
    domain d;
    line_domain(d, {0, 1}, {1}, 0.5);
    bcs store;
    int jump = store.new_bc(), value = store.new_bc();
    store[jump].kind = bc_jump;
    store[value].kind = bc_value;
    nvector tj, tv;
    tj.append(jump);
    tv.append(value);
    d.joints[1].bctag = store.new_tag(tj);
    d.edges[1].bctag = store.new_tag(tv);
    compmesh m(nullptr, meshbasis::tri3, true, false);
    m.dom = &d;
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    compmesh1::oned_cells(m);
    // One dimension: the joint's own condition, jump or not.
    EXPECT_EQ(m.joint_node_bc(m.JOINTNODE[1], 1, 1, store), jump);
    EXPECT_EQ(m.edge_node_bc(m.BLIST[1][2], 1, 1, store), value);

    // Two dimensions: a jump at a joint meets the value condition of an edge at the node.
    domain d2;
    d2.dimension = 2;
    compmesh t(nullptr, meshbasis::tri3, true, false);
    t.dom = &d2;
    // Places the four joints at (0, 0), (1, 0), (1, 1) and (0, 1), counterclockwise around the
    // unit square.
    for (int k = 0; k < 4; ++k) d2.joints.new_joint(k % 3 == 0 ? 0 : 1, k < 2 ? 0 : 1);
    int e = line_edge(d2, 1, 2, 1, 0);
    d2.edges[e].bctag = store.new_tag(tv);
    d2.joints[1].bctag = store.new_tag(tj);
    fixtures::two_triangles(t);
    t.NODEKIND[1] = 1;
    t.KINDEX[1] = 1;
    for (int c = 1; c <= t.NCELLS; ++c)
        for (int k = 1; k <= 3; ++k) t.BDID(c, k) = 0;
    // The side of cell 1 that runs between nodes 1 and 2. All boundary ids were set to 0 before,
    // so giving this side the edge's number makes it the one place where the look-up can find the
    // value condition.
    int side = t.edge_side2(1, 1, 2);
    ASSERT_GT(side, 0);
    t.BDID(1, side) = e;
    EXPECT_EQ(t.joint_node_bc(1, 1, 1, store), value);
    EXPECT_EQ(t.edge_node_bc(2, e, 1, store), value);
    // In two dimensions an edge node keeps its edge's jump.
    int je = line_edge(d2, 3, 4, 1, 0);
    d2.edges[je].bctag = store.new_tag(tj);
    EXPECT_EQ(t.edge_node_bc(3, je, 1, store), jump);

    // Three dimensions: a jump edge next to a face with a value condition gives the face's.
    domain d3;
    d3.dimension = 3;
    for (int k = 0; k < 2; ++k) d3.joints.new_joint(k, 0, 0);
    int e3 = line_edge(d3, 1, 2, 1, 0);
    d3.edges[e3].bctag = store.new_tag(tj);
    int f = d3.faces.new_face(1);
    d3.faces[f].bctag = store.new_tag(tv);
    compmesh v(nullptr, meshbasis::tet4, true, false);
    v.dom = &d3;
    fixtures::two_tetra(v);
    for (int c = 1; c <= v.NCELLS; ++c)
        for (int k = 1; k <= 4; ++k) v.BDID(c, k) = 0;
    EXPECT_EQ(v.edge_node_bc(1, e3, 1, store), jump);  // no face with a value yet
    int face = 0;
    // Takes the first face of tetrahedron 1 that contains node 1 and has no neighbour behind it,
    // which is an outer face and may carry a boundary id.
    for (int k = 1; k <= 4 && !face; ++k)
        if (v.node_on_face(1, k, 1) && v.NABOR(1, k) == 0) face = k;
    ASSERT_GT(face, 0);
    v.BDID(1, face) = f;
    EXPECT_EQ(v.edge_node_bc(1, e3, 1, store), value);
}

TEST(CompMesh, PrintEdgeColumns) {
    domain d;
    line_domain(d, {0, 1}, {1}, 0.5);
    // Any nonzero tag will do here, as the test looks just for its number in the printed heading.
    d.edges[1].bctag = 3;
    for (bool scale : {true, false}) {
        compmesh m(nullptr, meshbasis::tri3, true, false);
        m.dom = &d;
        compmesh1::joint_nodes(m);
        compmesh1::grid_edges(m, 0);
        m.keep_scale = scale;
        // The domain is one-dimensional, so the number of printed coordinates is set by hand to
        // get x and y.
        m.space_dim = 2;
        fixtures::StreamCapture cap;
        m.print_edge(cap.log, 1, m.BLIST[1], "T");
        std::string s = cap.log_text();
        EXPECT_NE(s.find("T Edge 1, 3 Boundary Nodes"), std::string::npos) << s;
        EXPECT_NE(s.find("  Edge   1 | BCTAG  3"), std::string::npos) << s;
        EXPECT_EQ(s.find("Scale") != std::string::npos, scale) << s;
        // x and y only: two number columns before the kind.
        std::string row = s.substr(s.find("     2 |"));
        // Cuts the text down to the one row of node 2, so that bars in later rows are not counted.
        // The Scale column adds one bar, which makes 5 in place of 4.
        row = row.substr(0, row.find('\n'));
        int columns = 0;
        for (std::size_t i = 0; i + 1 < row.size(); ++i) columns += row[i] == '|';
        EXPECT_EQ(columns, scale ? 5 : 4) << row;
    }
}

TEST(Contact, UnresolvableContactAroundAThreeDimensionalNode) {
    // Two faces meet at a joint: a contact face between regions 1 and 2, and a
    // plain face between the same regions, so region 2 lies on both sides.
    domain d;
    d.dimension = 3;
    const int J = d.joints.new_joint(0, 0);
    for (int k = 0; k < 2; ++k) {
        const int f = d.faces.new_face(0);
        d.faces[f].region1 = 1;
        d.faces[f].region2 = 2;
        d.joints[J].faces.append(f);
    }
    // Just the first face is a contact. Crossing it puts regions 1 and 2 in opposite groups, while
    // crossing the second face puts them in the same one.
    d.faces[1].jump = 1;
    d.joints[J].aux.line = 7;
    compmesh m(nullptr, meshbasis::tet4, false, true);
    m.dom = &d;
    fixtures::two_tetra(m);
    // Gives the second tetrahedron the other region, so that node 1 has cells on both sides of the
    // contact.
    m.CELLREG[2] = 2;
    m.NODEKIND[1] = 1;
    m.KINDEX[1] = J;
    lvector G, C, A, B;
    fixtures::StreamCapture cap;
    try {
        compmesh3::group_cells3(m, 1, G, C, A, B);
        ADD_FAILURE() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_NE(std::string(e.what()).find("Discontinuous CONTACT boundaries are not supported"), std::string::npos)
            << e.what();
    }
}
