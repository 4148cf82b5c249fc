// Spacing tables and nodes of the vertical edges of a layered mesh.
#include <gtest/gtest.h>

#include <cmath>

#include "mesh/layered/layeredfixture.h"

namespace {

using namespace layeredfix;

// A built domain of vertical edges of layer 1 from (x, 0, 0) to (x, 0, 1),
// with a volume mesh holding the joint nodes.
struct verticals {
    recording_host host;
    domainspec spec{nullptr, &host};
    domain built{nullptr, &host};
    compmesh M{nullptr, meshbasis::tet4, true, false};

    // One edge per x; the joint nodes' spacing is ends[k] at both ends of edge k.
    verticals(const std::vector<double>& xs, const std::vector<double>& ends) {
        built.dimension = 3;
        spec.built = &built;
        M.dom = &built;
        M.space_dim = 3;
        for (std::size_t k = 0; k < xs.size(); ++k) {
            const int a = built.joints.new_joint(xs[k], 0, 0);
            const int b = built.joints.new_joint(xs[k], 0, 1);
            const int e = built.edges.make_vline_edge(built.joints, a, b, built.bounds);
            built.edges[std::abs(e)].layer = 1;
        }
        M.JOINTNODE.resize(built.joints.count);
        for (int j = 1; j <= built.joints.count; ++j) {
            const int n = M.new_node(built.joints[j].xyz(), j);
            M.NODEKIND[n] = 1;
            M.KINDEX[n] = j;
            M.JOINTNODE[j] = n;
            M.SCALE[n] = ends[std::size_t((j - 1) / 2)];
        }
        M.BLIST.Resize(built.edges.count);
    }
    // A uniform table of K samples with spacing h on edge v.
    void uniform(int v, int K, double h) {
        edgerec& V = built.edges[v];
        V.fdistance.resize(K);
        V.fspacing.resize(K);
        V.fpoints.resize(K);
        for (int i = 1; i <= K; ++i) {
            const double t = double(i - 1) / (K - 1);
            V.fdistance[i] = t;
            V.fspacing[i] = h;
            V.fpoints[i] = built.joints[V.joint1].xyz() + t * dpoint3{0, 0, 1};
        }
    }
};

TEST(Spreadout, NodesFollowTheSpacing) {
    struct Case {
        const char* name;
        double spacing;
        int inner;
    };
    const Case cases[] = {
        {"uniform 0.1 on length 1: ten cells", 0.1, 9},
        {"uniform 0.25: four cells", 0.25, 3},
        {"a cumulative count of 0.4 still makes one cell", 2.5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        verticals V({0}, {c.spacing});
        V.uniform(1, 11, c.spacing);
        layeredmesh::spreadout(V.spec, V.M, 1);
        const lvector& list = V.M.BLIST[1];
        ASSERT_EQ(list.count(), c.inner + 2);
        EXPECT_EQ(list[1], V.M.JOINTNODE[1]);
        EXPECT_EQ(list[list.count()], V.M.JOINTNODE[2]);
        const double step = 1.0 / (c.inner + 1);
        for (int i = 2; i < list.count(); ++i) {
            const int n = list[i];
            EXPECT_EQ(V.M.NODEKIND[n], 2);
            EXPECT_EQ(V.M.KINDEX[n], 1);
            EXPECT_NEAR(V.M.POS[n].z, (i - 1) * step, 1e-12);
            EXPECT_EQ(V.M.POS[n].x, 0);
            EXPECT_LE(V.M.SCALE[n], step + 1e-12);
        }
    }
}

TEST(VedgeScale, SampleCountAndGrowthFromTheEnds) {
    struct Case {
        const char* name;
        double end;
        int samples;
    };
    const Case cases[] = {
        {"end sizes 0.5: three raised to 32", 0.5, 32},
        {"end sizes 0.01: trunc(1 / 0.01) + 1", 0.01, 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        verticals V({0}, {c.end});
        const double grofac = 0.3, hmax = 0.2;
        layeredmesh::vedge_scale(V.spec, V.M, 1, hmax, grofac);
        const edgerec& E = V.built.edges[1];
        ASSERT_EQ(E.fspacing.count(), c.samples);
        for (int i = 1; i <= c.samples; ++i) {
            const double t = double(i - 1) / (c.samples - 1);
            EXPECT_NEAR(E.fdistance[i], t, 1e-12);
            EXPECT_NEAR(E.fpoints[i].z, t, 1e-12);
            const double want = std::min(hmax, std::min(c.end + grofac * t, c.end + grofac * (1 - t)));
            EXPECT_NEAR(E.fspacing[i], want, 1e-12);
        }
    }
}

TEST(MixVedgeScale, CoarseProfileLimitedByAFineNeighbour) {
    // Edge 1 fine (0.05) at x = 0, edge 2 coarse (0.5) at x = 1; growth 0.3.
    verticals V({0, 1}, {0.05, 0.5});
    V.uniform(1, 11, 0.05);
    V.uniform(2, 11, 0.5);
    for (int pass = 0; pass < 4; ++pass)
        for (int v = 1; v <= 2; ++v) layeredmesh::mix_vedge_scale(V.spec, V.M, v, 0.3);
    for (int i = 1; i <= 11; ++i) {
        EXPECT_NEAR(V.built.edges[1].fspacing[i], 0.05, 1e-12);
        // The nearest fine sample is level with it, one unit away.
        EXPECT_NEAR(V.built.edges[2].fspacing[i], 0.05 + 0.3 * 1.0, 1e-12);
    }
    // An edge of another layer does not take part.
    verticals W({0, 1}, {0.05, 0.5});
    W.uniform(1, 11, 0.05);
    W.uniform(2, 11, 0.5);
    W.built.edges[1].layer = 2;
    layeredmesh::mix_vedge_scale(W.spec, W.M, 2, 0.3);
    EXPECT_NEAR(W.built.edges[2].fspacing[5], 0.5, 1e-12);
}

}  // namespace
