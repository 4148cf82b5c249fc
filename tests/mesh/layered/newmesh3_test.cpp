// The layered volume build on boxes of one to three layers: the cells fill
// the layers exactly (their volumes sum to the box's), none is inverted,
// each lies in the layer of its brick and carries its brick's material, and
// the full validity check passes; and the boundary-id agreement across
// faces that met.
//
// The surfaces are meshed by the plane pipeline over each surface domain
// and the sidewall faces by a structured grid between the nodes of their
// four edges (enough for the rectangles of boxes with flat surfaces, whose
// opposite edges carry as many nodes), so the volume build is tested on
// its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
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
    // The plane pipeline over the surface domain, in the plane; the nodes
    // are then lifted onto the surface.
    void mesh_surface(domainspec& spec, compmesh& S, int s) override {
        for (int n = 1; n <= S.NODES; ++n) S.POS[n].z = 0;
        S.forget_node_grid();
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

TEST(Newmesh3, BoundaryIdsAgreeAcrossFacesThatMet) {
    // Two tetrahedra sharing the face (1, 2, 3); the shared side of the
    // first names face 1 of the domain, that of the second face 2.
    struct Case {
        const char* name;
        int tag1, tag2;  // BC tags of faces 1 and 2
        bool met;        // the pair (1, 2) is in FACEPAIRS
        int id1, id2;    // the ids of the two sides afterwards
    };
    const Case cases[] = {
        {"face 1 has the condition", 5, 0, true, 1, 1},
        {"face 2 has the condition", 0, 5, true, 2, 2},
        {"neither has one: the second's face", 0, 0, true, 2, 2},
        {"both have one: each keeps its own", 5, 6, true, 1, 2},
        {"faces that did not meet stay apart", 5, 0, false, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        domain B;
        B.dimension = 3;
        B.faces[B.faces.new_face(1)].bctag = c.tag1;
        B.faces[B.faces.new_face(2)].bctag = c.tag2;
        compmesh M(nullptr, meshbasis::tet4, true, false);
        M.dom = &B;
        M.space_dim = 3;
        const int a = M.new_node({0, 0, 0}, 0), b = M.new_node({1, 0, 0}, 0), e = M.new_node({0, 1, 0}, 0);
        const int top = M.new_node({0.2, 0.2, 1}, 0), bottom = M.new_node({0.2, 0.2, -1}, 0);
        const int c1 = M.new_tetra(a, b, e, top, 1), c2 = M.new_tetra(a, e, b, bottom, 1);
        M.resolve_nabors3(0);
        const int s1 = M.nabor_index(c1, c2), s2 = M.nabor_index(c2, c1);
        ASSERT_GT(s1, 0);
        ASSERT_GT(s2, 0);
        for (int k = 1; k <= 4; ++k) M.BDID(c1, k) = M.BDID(c2, k) = 0;
        M.BDID(c1, s1) = 1;
        M.BDID(c2, s2) = 2;
        if (c.met) M.FACEPAIRS.append(1, 2);
        layeredmesh::agree_bdids(M);
        EXPECT_EQ(M.BDID(c1, s1), c.id1);
        EXPECT_EQ(M.BDID(c2, s2), c.id2);
    }
}

TEST(Newmesh3, LayeredBoxesFillTheirLayers) {
    struct Case {
        const char* name;
        int blocks;                   // unit blocks side by side along x
        std::vector<double> heights;  // surfaces z = a + b x as (a, b) pairs, bottom first
        int ngrid;
    };
    const Case cases[] = {
        {"one layer", 1, {0, 0, 1, 0}, 3},
        {"two layers of unequal thickness", 1, {0, 0, 0.4, 0, 1, 0}, 3},
        {"three layers", 1, {-0.5, 0, 0, 0, 0.25, 0, 1, 0}, 3},
        {"two blocks sharing a sidewall", 2, {0, 0, 1, 0}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recording_host host;
        domainspec d(nullptr, nullptr);
        for (int b = 0; b < c.blocks; ++b) block(d, b, 0, b + 1, 1);
        const int n = int(c.heights.size()) / 2;
        auto surface = [&](int s) { return slope(c.heights[size_t(2 * s - 2)], c.heights[size_t(2 * s - 1)]); };
        auto height = [&](int s, double x) { return c.heights[size_t(2 * s - 2)] + c.heights[size_t(2 * s - 1)] * x; };
        if (n == 2) surfaces(d, {surface(1), surface(2)});
        else if (n == 3) surfaces(d, {surface(1), surface(2), surface(3)});
        else surfaces(d, {surface(1), surface(2), surface(3), surface(4)});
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
        set.proximity = true;
        box_meshers pieces;
        layeredmesh::build3_outcome out;
        ASSERT_TRUE(layeredmesh::newmesh3(d, M, set, host, pieces, out)) << out.reason;
        EXPECT_EQ(out.empty_cells, 0);
        // Each layer's volume over the blocks: the mean thickness at x = blocks / 2.
        const double total = c.blocks * (height(n, c.blocks / 2.0) - height(1, c.blocks / 2.0));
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
            double xc = 0;
            for (int j = 1; j <= 4; ++j) xc += M.POS[M.NODIX(k, j)].x / 4;
            EXPECT_GT(zc, height(L, xc)) << "cell " << k;
            EXPECT_LT(zc, height(L + 1, xc)) << "cell " << k;
            EXPECT_EQ(M.CELLMAT[k], B.regions[r].material) << "cell " << k;
        }
        EXPECT_NEAR(sum, total, 1e-9 * total);
        EXPECT_GT(cells, 6 * c.blocks * (n - 1));
        // Every node is used, and every cell side on the box's boundary names a face.
        for (int v = 1; v <= M.NODES; ++v) EXPECT_GT(M.NODECELLS[v].count(), 0) << "node " << v;
        for (int k = 1; k <= M.NCELLS; ++k)
            for (int s = 1; s <= 4; ++s)
                if (M.NABOR(k, s) == 0) { EXPECT_GT(M.BDID(k, s), 0) << "cell " << k << " side " << s; }
        EXPECT_NO_THROW(M.check_mesh(meshbasis::tet4, 127));
        EXPECT_TRUE(host.asked.empty()) << host.asked.front();
    }
}

}  // namespace

// A box of one layer, built and ready for the volume build.
struct one_box {
    recording_host host;
    domainspec d{nullptr, nullptr};
    domain B;
    compmesh M{nullptr, meshbasis::tet4, true, false};
    layeredmesh::build3_settings set;
    one_box() {
        block(d, 0, 0, 1, 1);
        surfaces(d, {flat(0), flat(1)});
        d.settings.ngrid = 3;
        d.build_layered(B);
        M.dom = &B;
        M.space_dim = 3;
        M.target_basis = meshbasis::tet4;
        M.JOINTNODE.resize(B.joints.count);
        M.JOINTNODE.fill(0);
        M.BLIST.Resize(B.edges.count);
        set.ngrid = 3;
    }
};

// The box meshers with one sidewall face left without triangles.
struct gap_meshers : box_meshers {
    int skip = 0;
    void mesh_face(domainspec& spec, int f, compmesh& M, compmesh& F, int L) override {
        if (f != skip) box_meshers::mesh_face(spec, f, M, F, L);
    }
};

TEST(Newmesh3, AnOpenShellStopsTheBuild) {
    one_box b;
    gap_meshers pieces;
    for (int f = 1; f <= b.B.faces.count && !pieces.skip; ++f)
        if (b.B.faces[f].type == 2) pieces.skip = f;
    layeredmesh::build3_outcome out;
    try {
        layeredmesh::newmesh3(b.d, b.M, b.set, b.host, pieces, out);
        ADD_FAILURE() << "a shell with a missing face was filled";
    } catch (const rt_exception& e) {
        EXPECT_NE(std::string(e.message.c_str()).find("Incomplete Bounding Mesh"), std::string::npos) << e.message.c_str();
    }
}

TEST(Newmesh3, NearlyCoincidentNodesStopOncePerNeighbour) {
    // Two tetrahedra on a common face whose apexes lie 1e-9 apart: each
    // apex meets the other once among its connected nodes.
    recording_host host;
    compmesh M(nullptr, meshbasis::tet4, true, false);
    const int a = M.new_node({0, 0, 0}, 0), b = M.new_node({1, 0, 0}, 0), c = M.new_node({0, 1, 0}, 0);
    const int d = M.new_node({0.2, 0.2, 1}, 0), e = M.new_node({0.2, 0.2, 1 + 1e-9}, 0);
    M.new_tetra(a, b, c, d, 1);
    M.new_tetra(b, c, d, e, 1);
    EXPECT_EQ(layeredmesh::empty_cells(M, host), 2);
    ASSERT_EQ(host.asked.size(), 2u);
    EXPECT_EQ(host.asked[0], "EMPTY CELL");
    // Apart by a normal distance: silent.
    M.POS[e] = {0.4, 0.4, 1.2};
    host.asked.clear();
    EXPECT_EQ(layeredmesh::empty_cells(M, host), 0);
    EXPECT_TRUE(host.asked.empty());
}

TEST(Grid3d, LayeredBlocksUnderSlopingSurfacesOnTheRunsMeshers) {
    // Two unit blocks side by side along x (plan [0, 2] x [0, 1]); surfaces
    // z = a + b x, bottom first.  The meshers are the grid step's own: the
    // plane pipeline on the surfaces and the sidewall fronts.
    struct Case {
        const char* name;
        std::vector<double> heights;  // (a, b) per surface
    };
    const Case cases[] = {
        {"one layer under a sloping top", {0, 0, 1, 0.25}},
        {"two layers, the middle surface sloping the other way", {0, 0, 0.6, -0.1, 1, 0.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recording_host host;
        domainspec d(nullptr, nullptr);
        block(d, 0, 0, 1, 1);
        block(d, 1, 0, 2, 1);
        const int n = int(c.heights.size()) / 2;
        auto surface = [&](int s) { return slope(c.heights[size_t(2 * s - 2)], c.heights[size_t(2 * s - 1)]); };
        auto height = [&](int s, double x) { return c.heights[size_t(2 * s - 2)] + c.heights[size_t(2 * s - 1)] * x; };
        if (n == 2) surfaces(d, {surface(1), surface(2)});
        else surfaces(d, {surface(1), surface(2), surface(3)});
        d.settings.ngrid = 4;
        domain B;
        d.build_layered(B);
        compmesh M(nullptr, meshbasis::tet4, true, false);
        layeredmesh::build3_settings set;
        set.ngrid = 4;
        EXPECT_EQ(mesher3::grid3d(d, B, M, set, host), 6);
        EXPECT_EQ(M.BLIST.count(), 0);
        // Each layer's volume over [0, 2] x [0, 1]: twice its thickness at x = 1.
        std::vector<double> layer_volume(size_t(n), 0), want(size_t(n), 0);
        for (int L = 1; L < n; ++L) want[size_t(L)] = 2 * (height(L + 1, 1) - height(L, 1));
        for (int k = 1; k <= M.NCELLS; ++k) {
            ASSERT_TRUE(M.cell_live(k));
            const double v = tet_volume(M, k);
            EXPECT_GT(v, 0) << "cell " << k;
            const int r = M.CELLREG[k];
            ASSERT_GE(r, 1);
            ASSERT_LE(r, B.regions.count);
            const int L = B.regions[r].layer;
            ASSERT_GE(L, 1);
            ASSERT_LT(L, n);
            layer_volume[size_t(L)] += v;
            dpoint3 g{0, 0, 0};
            for (int j = 1; j <= 4; ++j) g = g + 0.25 * M.POS[M.NODIX(k, j)];
            EXPECT_GT(g.z, height(L, g.x)) << "cell " << k;
            EXPECT_LT(g.z, height(L + 1, g.x)) << "cell " << k;
            // The brick of the cell is the one over the plan block its centre lies in.
            EXPECT_EQ(B.regions[r].baseregion, g.x < 1 ? 1 : 2) << "cell " << k;
            EXPECT_EQ(M.CELLMAT[k], B.regions[r].material) << "cell " << k;
        }
        for (int L = 1; L < n; ++L) EXPECT_NEAR(layer_volume[size_t(L)], want[size_t(L)], 1e-9) << "layer " << L;
        EXPECT_TRUE(host.asked.empty()) << host.asked.front();
    }
}
