// The layered volume build on boxes of one to three layers: the cells fill
// the layers exactly (their volumes sum to the box's), none is inverted,
// each lies in the layer of its brick and carries its brick's material, and
// the full validity check passes; and the boundary-id agreement across
// faces that met.
//
// The surfaces are meshed by the plane pipeline over each surface domain
// and the sidewall faces by a structured grid between the nodes of their
// four edges (enough for the flat rectangles of a box), so the volume
// build is tested on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "domain/layered/layeredfixtures.h"
#include "mesh/front2d/mesher2.h"
#include "mesh/layered/mesher3.h"

namespace {

using layeredtest::block;
using layeredtest::flat;
using layeredtest::slope;
using layeredtest::surfaces;

// The run as the build sees it: questions are recorded.
struct recording_host : front3_host {
    std::vector<std::string> asked;
    void pause_quit(const char* message) override { asked.emplace_back(message ? message : ""); }
};

// The nodes of M along the loop of a face, in loop order, split into the
// edges they came from.
std::vector<std::vector<int>> loop_sides(const domain& B, const compmesh& M, int f) {
    std::vector<std::vector<int>> sides;
    const lvector& le = B.loops[B.faces[f].loops[1]].edges;
    for (int k = 1; k <= le.count(); ++k) {
        const lvector& list = M.BLIST[std::abs(le[k])];
        std::vector<int> side;
        for (int j = 1; j <= list.count(); ++j) side.push_back(list[j]);
        if (le[k] < 0) std::reverse(side.begin(), side.end());
        sides.push_back(side);
    }
    return sides;
}

struct box_meshers : layeredmesh::piece_meshers {
    void mesh_surface(domainspec& spec, compmesh& S, int s) override {
        compmesh2::newmesh(S, 1, false, "surface", 1, 0, s, nullptr);
        for (int n = 1; n <= S.NODES; ++n)
            S.POS[n].z = spec.surface_height(s, 1, S.POS[n].x, S.POS[n].y);
    }
    // A structured grid over a four-sided face whose opposite sides carry
    // equal node counts: interior nodes by transfinite interpolation.
    void mesh_face(domainspec&, int f, compmesh& M, compmesh& F, int) override {
        const domain& B = *M.dom;
        const auto sides = loop_sides(B, M, f);
        ASSERT_EQ(sides.size(), 4u);
        const auto& s1 = sides[0];
        const auto& s2 = sides[1];
        std::vector<int> s3(sides[2].rbegin(), sides[2].rend()), s4(sides[3].rbegin(), sides[3].rend());
        ASSERT_EQ(s1.size(), s3.size()) << "face " << f;
        ASSERT_EQ(s2.size(), s4.size()) << "face " << f;
        const int nu = int(s1.size()) - 1, nv = int(s2.size()) - 1;
        std::vector<int> id(size_t((nu + 1) * (nv + 1)));
        auto P = [&](int m) { return M.POS[m]; };
        for (int j = 0; j <= nv; ++j)
            for (int i = 0; i <= nu; ++i) {
                int m = 0;
                if (j == 0) m = s1[size_t(i)];
                else if (j == nv) m = s3[size_t(i)];
                else if (i == 0) m = s4[size_t(j)];
                else if (i == nu) m = s2[size_t(j)];
                int t;
                if (m) {
                    t = F.new_node(P(m), M.KINDEX[m]);
                    F.NODEKIND[t] = M.NODEKIND[m];
                    F.KINDEX[t] = M.KINDEX[m];
                    F.SCALE[t] = M.SCALE[m];
                } else {
                    const double u = double(i) / nu, v = double(j) / nv;
                    const dpoint3 p = (1 - v) * P(s1[size_t(i)]) + v * P(s3[size_t(i)]) + (1 - u) * P(s4[size_t(j)]) +
                                      u * P(s2[size_t(j)]) -
                                      ((1 - u) * (1 - v) * P(s1[0]) + u * (1 - v) * P(s1[size_t(nu)]) +
                                       u * v * P(s3[size_t(nu)]) + (1 - u) * v * P(s3[0]));
                    t = F.new_node(p, 1);
                    F.NODEKIND[t] = 0;
                    F.SCALE[t] = M.SCALE[s1[size_t(i)]];
                }
                id[size_t(j * (nu + 1) + i)] = t;
            }
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i) {
                const int a = id[size_t(j * (nu + 1) + i)], b = id[size_t(j * (nu + 1) + i + 1)];
                const int c = id[size_t((j + 1) * (nu + 1) + i + 1)], d = id[size_t((j + 1) * (nu + 1) + i)];
                F.new_triangle(a, b, c, 1);
                F.new_triangle(a, c, d, 1);
            }
    }
    void mirror_face(domainspec&, int, const compmesh&, compmesh&) override { FAIL() << "no periodic faces here"; }
};

double tet_volume(const compmesh& M, int c) {
    return coremesh::tet_volume(M.POS[M.NODIX(c, 1)], M.POS[M.NODIX(c, 2)], M.POS[M.NODIX(c, 3)],
                                M.POS[M.NODIX(c, 4)]);
}

TEST(Newmesh3, LayeredBoxesFillTheirLayers) {
    struct Case {
        const char* name;
        std::vector<double> heights;  // flat surfaces, bottom first
        int ngrid;
    };
    const Case cases[] = {
        {"one layer", {0, 1}, 3},
        {"two layers of unequal thickness", {0, 0.4, 1}, 3},
        {"three layers", {-0.5, 0, 0.25, 1}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recording_host host;
        domainspec d(nullptr, nullptr);
        block(d, 0, 0, 1, 1);
        if (c.heights.size() == 2) surfaces(d, {flat(c.heights[0]), flat(c.heights[1])});
        else if (c.heights.size() == 3) surfaces(d, {flat(c.heights[0]), flat(c.heights[1]), flat(c.heights[2])});
        else surfaces(d, {flat(c.heights[0]), flat(c.heights[1]), flat(c.heights[2]), flat(c.heights[3])});
        d.settings.ngrid = c.ngrid;
        domain B;
        d.build_layered(B);
        compmesh M(nullptr, meshbasis::tet4, true, false);
        M.dom = &B;
        M.space_dim = 3;
        M.target_basis = meshbasis::tet4;
        M.JOINTNODE.resize(B.joints.count);
        M.JOINTNODE.fill(0);
        M.BLIST.Resize(B.edges.count);
        layeredmesh::build3_settings set;
        set.ngrid = c.ngrid;
        set.proximity = false;
        box_meshers pieces;
        layeredmesh::build3_outcome out;
        ASSERT_TRUE(layeredmesh::newmesh3(d, M, set, host, pieces, out)) << out.reason;
        EXPECT_EQ(out.empty_cells, 0);
        const double total = c.heights.back() - c.heights.front();
        EXPECT_NEAR(M.domain_measure, total, 1e-9);
        double sum = 0;
        int cells = 0;
        for (int k = 1; k <= M.NCELLS; ++k) {
            ASSERT_TRUE(M.cell_live(k));
            const double v = tet_volume(M, k);
            EXPECT_GT(v, 0) << "cell " << k;
            sum += v;
            ++cells;
            const int r = M.CELLREG[k];
            ASSERT_GE(r, 1);
            ASSERT_LE(r, B.regions.count);
            const int L = B.regions[r].layer;
            double zc = 0;
            for (int j = 1; j <= 4; ++j) zc += M.POS[M.NODIX(k, j)].z / 4;
            EXPECT_GT(zc, c.heights[size_t(L - 1)]) << "cell " << k;
            EXPECT_LT(zc, c.heights[size_t(L)]) << "cell " << k;
            EXPECT_EQ(M.CELLMAT[k], B.regions[r].material) << "cell " << k;
        }
        EXPECT_NEAR(sum, total, 1e-9 * total);
        EXPECT_GT(cells, 6 * int(c.heights.size() - 1));
        // Every node is used, and every cell side on the box's boundary names a face.
        for (int n = 1; n <= M.NODES; ++n) EXPECT_GT(M.NODECELLS[n].count(), 0) << "node " << n;
        for (int k = 1; k <= M.NCELLS; ++k)
            for (int s = 1; s <= 4; ++s)
                if (M.NABOR(k, s) == 0) { EXPECT_GT(M.BDID(k, s), 0) << "cell " << k << " side " << s; }
        EXPECT_NO_THROW(M.check_mesh(meshbasis::tet4, 127));
        EXPECT_TRUE(host.asked.empty()) << host.asked.front();
    }
}

}  // namespace
