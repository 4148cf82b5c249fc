// Compaction of the three-dimensional front: dropping its dead vertices
// and faces between cycles changes nothing in the mesh it makes, keeps
// what is left of the front as it was, and gives the room back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "tests/mesh/front3d/shells3.h"
#include "tests/mesh/meshfixtures.h"

namespace {

struct test_host : front3_host {
    std::string said;
    void pause_quit(const char* message) override { said += message; }
};

// A front on the shell's region 1 (every node a border node of the
// shell's mean edge length), ready to grow.
struct shell_front {
    compmesh m{nullptr, meshbasis::tet4, true, false};
    test_host host;
    nodefront3 f{&host, &m, 1e36};
    explicit shell_front(const shell3& s) {
        std::vector<double> sum(s.nodes.size(), 0);
        std::vector<int> cnt(s.nodes.size(), 0), v(s.nodes.size(), 0);
        for (const auto& t : s.tris) {
            const int x[3] = {t.a, t.b, t.c};
            for (int k = 0; k < 3; ++k) {
                const double l = norm(s.nodes[size_t(x[k])] - s.nodes[size_t(x[(k + 1) % 3])]);
                sum[size_t(x[k])] += l, ++cnt[size_t(x[k])];
                sum[size_t(x[(k + 1) % 3])] += l, ++cnt[size_t(x[(k + 1) % 3])];
            }
        }
        for (size_t i = 1; i < s.nodes.size(); ++i) {
            const double h = cnt[i] ? sum[i] / cnt[i] : 1;
            const int t = m.new_node(s.nodes[i], 0);
            m.NODEKIND[t] = 3;
            v[i] = f.new_vertex(t, s.nodes[i], h);
            f.add_border(t, h);
        }
        for (const auto& t : s.tris)
            if (t.front_region == 1) f.new_face(v[size_t(t.a)], v[size_t(t.b)], v[size_t(t.c)], t.face);
            else if (t.back_region == 1) f.new_face(v[size_t(t.a)], v[size_t(t.c)], v[size_t(t.b)], t.face);
        f.bifurcate(false);
    }
};

}  // namespace

TEST(Compress3, ACompactedFrontMakesTheSameMesh) {
    // The same shell grown with and without compaction between cycles:
    // the same nodes at the same places and the same cells, node for node,
    // while the compacted front ends holding far fewer records.
    const shell3 shells_to_grow[] = {
        shells::cube(6),
        shells::voxels(6, 6, 3, 1.0 / 3, [](int i, int j, int) { return (i < 3 || j < 3) ? 1 : 0; }),
        shells::voxels(4, 4, 2, 0.5, [](int i, int j, int) { return (i < 2) == (j < 2) ? 1 : 0; }),
    };
    for (const auto& s : shells_to_grow) {
        shell_front plain(s), packed(s);
        plain.f.compact = false;
        ASSERT_TRUE(plain.f.growfront3(1, 1)) << plain.host.stop_reason;
        ASSERT_TRUE(packed.f.growfront3(1, 1)) << packed.host.stop_reason;
        EXPECT_EQ(plain.f.compressions, 0);
        EXPECT_GT(packed.f.compressions, 0);
        ASSERT_EQ(packed.m.NODES, plain.m.NODES);
        ASSERT_EQ(packed.m.NCELLS, plain.m.NCELLS);
        for (int n = 1; n <= plain.m.NODES; ++n) {
            EXPECT_EQ(packed.m.POS[n].x, plain.m.POS[n].x);
            EXPECT_EQ(packed.m.POS[n].y, plain.m.POS[n].y);
            EXPECT_EQ(packed.m.POS[n].z, plain.m.POS[n].z);
        }
        for (int c = 1; c <= plain.m.NCELLS; ++c)
            for (int k = 1; k <= 4; ++k) EXPECT_EQ(packed.m.NODIX(c, k), plain.m.NODIX(c, k));
        EXPECT_LT(packed.f.vertex_records(), plain.f.vertex_records());
        EXPECT_LT(packed.f.record_bytes(), plain.f.record_bytes());
    }
}

TEST(Compress3, WhatIsLeftStaysAndTheRoomIsGivenBack) {
    // A front stopped part way: compaction keeps every live face with its
    // corners' target nodes in order, numbers the live vertices 1..n, and
    // drops the dead records; a closed front compacts to nothing.
    shell_front part(shells::cube(4));
    part.f.cell_limit = 150;
    EXPECT_FALSE(part.f.growfront3(1, 1));
    const std::vector<int> left = part.f.left_faces();
    const int live = part.f.live_vertices(), records = part.f.vertex_records();
    ASSERT_GT(part.f.live_faces(), 0);
    ASSERT_LT(live, records);
    const size_t bytes = part.f.record_bytes();
    std::vector<int> vmap, fmap;
    part.f.compress(vmap, fmap);
    EXPECT_EQ(part.f.left_faces(), left);
    EXPECT_EQ(part.f.vertex_records(), live);
    EXPECT_EQ(part.f.face_records(), part.f.live_faces());
    EXPECT_EQ(part.f.live_vertices(), live);
    EXPECT_LT(part.f.record_bytes(), bytes);
    // The maps number the survivors in order and give 0 for the rest.
    int next = 0;
    for (size_t n = 1; n < vmap.size(); ++n) {
        if (vmap[n] != 0) {
            EXPECT_EQ(vmap[n], ++next);
        }
    }
    EXPECT_EQ(next, live);
    // Every live vertex is in the box its position gives.
    EXPECT_EQ(part.f.check_boxes(), 0);

    shell_front whole(shells::cube(3));
    whole.f.compact = false;
    ASSERT_TRUE(whole.f.growfront3(1, 1));
    whole.f.compress(vmap, fmap);
    EXPECT_EQ(whole.f.vertex_records(), 0);
    EXPECT_EQ(whole.f.face_records(), 0);
    for (size_t n = 1; n < vmap.size(); ++n) EXPECT_EQ(vmap[n], 0);
    for (size_t f = 1; f < fmap.size(); ++f) EXPECT_EQ(fmap[f], 0);
}

TEST(Compress3, TheVertexGridIsCheckedAndMended) {
    // A vertex moved without its grid entry is found twice (its stored box
    // is not its position's, and the box it is listed in is not its stored
    // one), logged with the whole index and mended; the next check finds
    // nothing.  A vertex moved with its entry is never a fault.
    fixtures::StreamCapture capture;
    shell_front sf(shells::cube(4));
    sf.f.build_boxes();
    EXPECT_EQ(sf.f.check_boxes(), 0);
    const int n = 1;
    const dpoint3 far{0.99, 0.99, 0.99};
    sf.f.place_vertex(2, {0.5, 0.5, 0.5});
    EXPECT_EQ(sf.f.check_boxes(), 0);
    sf.f.place_vertex(n, far, false);
    ASSERT_NE(sf.f.stored_box(n), sf.f.position_box(n));
    EXPECT_EQ(sf.f.check_boxes(), 2);
    EXPECT_EQ(sf.f.stored_box(n), sf.f.position_box(n));
    EXPECT_EQ(sf.f.check_boxes(), 0);
    const std::string log = capture.log_text();
    const std::uint32_t k = sf.f.position_box(n);
    char want[80];
    std::snprintf(want, sizeof want, "NODE 1 BOXID MISMATCH\n(%d,%d,%d)(1,1,1)\n", int(k & 255), int(k >> 8 & 255),
                  int(k >> 16 & 255));
    EXPECT_NE(log.find(want), std::string::npos) << log;
    std::snprintf(want, sizeof want, "NODE 1 IS IN WRONG BOX! (1,1,1)::(%d,%d,%d)\n", int(k & 255), int(k >> 8 & 255),
                  int(k >> 16 & 255));
    EXPECT_NE(log.find(want), std::string::npos) << log;
    // The index: the label, then ten boxes a line, each line led by its first number.
    EXPECT_EQ(log.find("NODEBOXID\n 1| (1,1,1) "), 0u) << log;
    EXPECT_NE(log.find("\n 11| ("), std::string::npos);
    // One gather reads at most the boxes within its reach.
    EXPECT_EQ(sf.f.gather_limit(), 125);
}
