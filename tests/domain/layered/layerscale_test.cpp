// The crossing report, surface heights and the edge spacing of the surfaces
// of a layered domain.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domain/layered/layerdomain.h"
#include "expr/trees/trees.h"

namespace {

struct recording_host : domain_host {
    std::vector<std::string> asked;
    std::vector<std::string> shown;
    void pause_quit(const char* message) override { asked.emplace_back(message ? message : ""); }
    std::vector<dpoint> marks;
    void status_domain(const domain&, const char* title) override { shown.emplace_back(title ? title : ""); }
    void status_domain_at(const domain& d, const char* title, dpoint p) override {
        marks.push_back(p);
        status_domain(d, title);
    }
};

// A layered domain of n surfaces with one straight edge (0,0)-(1,0) each,
// surface s at z = s - 1.
struct strips {
    recording_host host;
    domainspec spec{nullptr, &host};
    explicit strips(int n) {
        for (int s = 1; s <= n; ++s) {
            domain& D = spec.surfdomains[spec.surfdomains.new_domain(nullptr, &host)];
            const int a = D.joints.new_joint(0, 0), b = D.joints.new_joint(1, 0);
            const int e = D.edges.new_edge(a, b);
            ::edges::make_line_params(D.edges[e], D.joints);
            spec.layerdomains.new_domain(nullptr, &host);
            tree* z = trees::make_node(ops::zcoord);
            trees::coord_node(z, 3);
            spec.sheetdefs.append(trees::new_binary(ops::subop, z, trees::make_constant(s - 1)));
        }
    }
    // A table of K samples along the edge of surface s with the sizes h(t).
    template <class F>
    void table(int s, int K, F h) {
        edgerec& E = spec.surfdomains[s].edges[1];
        E.fpoints.resize(K);
        E.fspacing.resize(K);
        E.fdistance.resize(K);
        for (int i = 1; i <= K; ++i) {
            const double t = double(i - 1) / (K - 1);
            E.fpoints[i] = dpoint3{t, 0, double(s - 1)};
            E.fdistance[i] = t;
            E.fspacing[i] = h(t);
        }
    }
};

TEST(CrossLayers, ReportNamesBothSurfacesAndThePoint) {
    struct Case {
        int s;
        double x, y;
        const char* verb;
        const char* detail;
        const char* want;
    };
    const Case cases[] = {
        {1, 0.25, 0.5, "are crossed", nullptr, "Surfaces 1 and 2 are crossed at (0.25,0.5)\n"},
        {2, -1.5, 3, "are partially merged", "You should split this region into merged and unmerged subregions",
         "Surfaces 2 and 3 are partially merged at (-1.5,3)\nYou should split this region into merged and "
         "unmerged subregions\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        strips S(3);
        S.spec.cross_layers(c.s, dpoint{c.x, c.y}, -0.1, c.verb, c.detail);
        ASSERT_EQ(S.host.asked.size(), 1u);
        EXPECT_EQ(S.host.asked[0], c.want);
        // The layer domain is shown with the report and the point marked.
        ASSERT_EQ(S.host.shown.size(), 1u);
        EXPECT_EQ(S.host.shown[0], c.want);
        ASSERT_EQ(S.host.marks.size(), 1u);
        EXPECT_EQ(S.host.marks[0].x, c.x);
        EXPECT_EQ(S.host.marks[0].y, c.y);
    }
}

TEST(SurfaceHeight, FromTheSurfaceDefinition) {
    strips S(3);
    EXPECT_EQ(S.spec.surface_height(1, 1, 0.3, 0.7), 0);
    EXPECT_EQ(S.spec.surface_height(3, 1, 0.3, 0.7), 2);
    EXPECT_EQ(S.spec.surface_count(), 3);
    EXPECT_EQ(S.spec.layer_domain_of(3), nullptr);  // the top surface has no layer
}

TEST(MixEdgeScale, SpacingLimitedAcrossSurfaces) {
    // Surfaces one unit apart; edge 1 below is fine (0.1), above coarse (1).
    {
        strips S(2);
        S.spec.features.grofac = 0.3;
        S.table(1, 11, [](double) { return 0.1; });
        S.table(2, 11, [](double) { return 1.0; });
        EXPECT_EQ(S.spec.mix_edge_scale(1), 0);
        const edgerec& up = S.spec.surfdomains[2].edges[1];
        for (int i = 1; i <= 11; ++i) {
            // The nearest fine sample lies straight below, one unit away.
            EXPECT_NEAR(up.fspacing[i], 0.1 + 0.3 * 1.0, 1e-12);
            EXPECT_NEAR(S.spec.surfdomains[1].edges[1].fspacing[i], 0.1, 1e-12);
        }
    }
    // Aligned edges end with identical spacing: each the minimum of both.
    {
        strips S(2);
        S.spec.features.grofac = 0.3;
        S.table(1, 11, [](double t) { return 0.2 + 0.1 * t; });
        S.table(2, 11, [](double t) { return 0.4 - 0.3 * t; });
        S.spec.surfdomains[2].edges[1].alignedge = 1;
        S.spec.mix_edge_scale(1);
        const edgerec& lo = S.spec.surfdomains[1].edges[1];
        const edgerec& up = S.spec.surfdomains[2].edges[1];
        for (int i = 1; i <= 11; ++i) {
            EXPECT_EQ(lo.fspacing[i], up.fspacing[i]);
            EXPECT_NEAR(lo.fspacing[i], 0.1, 1e-12);  // the smallest size of either
        }
    }
}

// The mix skips edges too far apart to matter: the result is the full
// sample-by-sample minimum however far apart the two tables lie.
TEST(InferEdgeScale, EqualsTheFullMinimum) {
    std::uint32_t seed = 12345;
    auto next = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    for (double offset : {0.0, 0.5, 2.0, 10.0}) {
        SCOPED_TRACE(offset);
        edgerec a, b;
        for (int i = 1; i <= 20; ++i) {
            a.fpoints.append(dpoint3{next(), next(), 0});
            a.fspacing.append(0.05 + next());
            b.fpoints.append(dpoint3{next() + offset, next(), 0.3});
            b.fspacing.append(0.05 + 0.2 * next());
        }
        a.base.append(1);
        b.base.append(2);  // different plan edges: the sample mix alone
        std::vector<double> want;
        for (int i = 1; i <= 20; ++i) {
            double s = a.fspacing[i];
            for (int j = 1; j <= 20; ++j) s = std::min(s, norm(a.fpoints[i] - b.fpoints[j]) * 0.3 + b.fspacing[j]);
            want.push_back(s);
        }
        domainspec spec;
        jointvec joints;
        spec.infer_edge_scale(a, b, joints, 0.3);
        for (int i = 1; i <= 20; ++i) EXPECT_EQ(a.fspacing[i], want[std::size_t(i - 1)]);
    }
}

TEST(SurfaceDensity, VoidRegionsAreNotMeshed) {
    struct Case {
        const char* name;
        int face;        // 0: the region has no horizontal face
        int brick_kind;  // kind of the brick above the face
        int want;
    };
    const Case cases[] = {
        {"a face over a live brick", 1, includereg, 1},
        {"a face between void bricks", 1, voidreg, 0},
        {"no horizontal face", 0, includereg, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        strips S(2);
        domain built;
        S.spec.built = &built;
        S.spec.surfdomains[1].regions.new_region(includereg, 0, 0);
        const int brick = built.regions.new_region(c.brick_kind, 1, 1);
        const int face = built.faces.new_face(1);
        built.faces[face].region2 = brick;
        S.spec.facemap.Resize(2);
        S.spec.facemap[1].resize(1);
        S.spec.facemap[1][1] = c.face ? face : 0;
        EXPECT_EQ(S.spec.surface_density(1), c.want);
        EXPECT_EQ(S.spec.surfdomains[1].regions[1].kind, c.want ? includereg : voidreg);
        S.spec.built = nullptr;
    }
}

}  // namespace
