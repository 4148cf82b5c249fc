// The ring triangulation table and the ring fill: the table's counts are the
// Catalan numbers and its entries every triangulation of the ring once, in
// the order of its rule; the fill keeps chords the mesh has, avoids blocked
// ones and refuses rings it cannot hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <set>
#include <vector>

#include "mesh/model/compmesh.h"
#include "mesh/repair3d/ringfill.h"
#include "mesh/repair3d/ringtable.h"
#include "tests/mesh/meshfixtures.h"

namespace {

using tri = std::array<int, 3>;
using triangulation = std::vector<tri>;

// The same set of triangles (as node sets).
std::set<std::set<int>> as_set(const triangulation& t) {
    std::set<std::set<int>> s;
    for (const auto& x : t) s.insert({x[0], x[1], x[2]});
    return s;
}

// The listing rule of the table, written out directly.
std::vector<triangulation> listing(const std::vector<int>& q) {
    const int n = int(q.size());
    if (n == 3) return {{{q[0], q[1], q[2]}}};
    std::vector<triangulation> out;
    std::set<std::set<std::set<int>>> seen;
    for (int i = 0; i < n; ++i) {
        const tri ear = {q[(i + n - 1) % n], q[i], q[(i + 1) % n]};
        std::vector<int> rest;
        for (int j = 1; j < n; ++j) rest.push_back(q[(i + j) % n]);
        for (const auto& t : listing(rest)) {
            triangulation all = {ear};
            all.insert(all.end(), t.begin(), t.end());
            if (seen.insert(as_set(all)).second) out.push_back(all);
        }
    }
    return out;
}

triangulation entry(int k, int i) {
    const std::uint16_t* e = ringtable::entry(k, i);
    triangulation t;
    for (int s = 0; s < k - 2; ++s) t.push_back({ringtable::first(e[s]), ringtable::tip(e[s]), ringtable::last(e[s])});
    EXPECT_EQ(e[k - 2], 0);
    return t;
}

// Whether chords (a, b) and (c, d) of a convex ring cross inside it.
bool cross(int a, int b, int c, int d) {
    if (a > b) std::swap(a, b);
    auto inside = [&](int x) { return a < x && x < b; };
    if (a == c || a == d || b == c || b == d) return false;
    return inside(c) != inside(d);
}

// A ring of k nodes on the unit circle at z = 0 with apex nodes above and
// below; returns the apex above (node k + 1; the one below is k + 2).
int ring_mesh(compmesh& m, int k, lvector& ring) {
    for (int i = 0; i < k; ++i) ring.append(m.new_node_xyz(std::cos(2 * M_PI * i / k), std::sin(2 * M_PI * i / k), 0, 0));
    const int up = m.new_node_xyz(0, 0, 1, 0), down = m.new_node_xyz(0, 0, -1, 0);
    for (int i = 1; i <= k; ++i) fixtures::positive_tetra(m, up, down, ring[i], ring[i % k + 1], 1);
    m.resolve_nabors3(0);
    return up;
}

// The chords (a, c) of a fill's triangles as node pairs, smaller first.
std::set<std::pair<int, int>> chords(const ringfill& f) {
    std::set<std::pair<int, int>> s;
    for (int t = 1; t <= f.triangles.rows(); ++t) {
        const int a = f.triangles(t, 1), c = f.triangles(t, 3);
        s.insert({std::min(a, c), std::max(a, c)});
    }
    return s;
}

}  // namespace

TEST(RingTable, EveryTriangulationOnceInTheOrderOfItsRule) {
    const int catalan[10] = {0, 0, 0, 1, 2, 5, 14, 42, 132, 429};
    EXPECT_EQ(ringtable::count(2), 0);
    EXPECT_EQ(ringtable::count(10), 0);
    for (int k = 3; k <= 9; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(ringtable::count(k), catalan[k]);
        std::vector<int> ring;
        for (int i = 1; i <= k; ++i) ring.push_back(i);
        const auto ruled = k == 3 ? std::vector<triangulation>{{{3, 1, 2}}} : listing(ring);
        ASSERT_EQ(int(ruled.size()), catalan[k]);
        std::set<std::set<std::set<int>>> seen;
        for (int i = 1; i <= catalan[k]; ++i) {
            const triangulation t = entry(k, i);
            EXPECT_EQ(t, ruled[size_t(i - 1)]) << "entry " << i;
            EXPECT_TRUE(seen.insert(as_set(t)).second) << "entry " << i << " repeats";
            // Positions in ring order (a, b, c met in turn going round from a);
            // k - 3 distinct diagonals that do not cross, the last chord
            // repeating one of them.
            std::set<std::pair<int, int>> diagonals;
            for (int s = 0; s < k - 2; ++s) {
                const auto& x = t[size_t(s)];
                EXPECT_LT((x[1] - x[0] + k) % k, (x[2] - x[0] + k) % k);
                EXPECT_GT((x[1] - x[0] + k) % k, 0);
                const std::pair<int, int> d = {std::min(x[0], x[2]), std::max(x[0], x[2])};
                if (s < k - 3) {
                    EXPECT_TRUE(diagonals.insert(d).second);
                } else if (k > 3) {
                    EXPECT_TRUE(diagonals.count(d));
                }
            }
            for (const auto& d : diagonals)
                for (const auto& e : diagonals) EXPECT_FALSE(cross(d.first, d.second, e.first, e.second));
        }
    }
    // The orders written out for four and five positions.
    EXPECT_EQ(entry(4, 1), (triangulation{{4, 1, 2}, {2, 3, 4}}));
    EXPECT_EQ(entry(4, 2), (triangulation{{1, 2, 3}, {3, 4, 1}}));
    EXPECT_EQ(entry(5, 5), (triangulation{{2, 3, 4}, {4, 5, 1}, {1, 2, 4}}));
}

TEST(RingFill, SmallestAndTooLargeRings) {
    for (int k : {3, 6, 9, 10}) {
        SCOPED_TRACE(k);
        compmesh m(nullptr, meshbasis::tet4, false, false);
        lvector ring, blocked;
        const int up = ring_mesh(m, k, ring);
        ringfill f;
        f.quality = 7;
        const int t = f.fill_ring(m, m.node_volume(ring[1], ring[2], up, up + 1) > 0 ? up : up + 1, ring, blocked, 0);
        if (k == 10) {
            EXPECT_EQ(t, 0);
            EXPECT_EQ(f.quality, 7);  // left as it was
            continue;
        }
        ASSERT_EQ(t, k - 2);
        ASSERT_EQ(f.triangles.rows(), k - 2);
        if (k == 3) {
            EXPECT_EQ(f.quality, 0);
        } else {
            EXPECT_GT(f.quality, 0);
        }
        double longest = 0;
        for (int i = 1; i <= t; ++i) longest = std::max(longest, f.chord_len[i]);
        EXPECT_EQ(f.longest, longest);
    }
}

TEST(RingFill, ExistingChordsAreKeptAndBlockedOnesAvoided) {
    // Six nodes around the edge; apex below sees the ring turning positively.
    compmesh m(nullptr, meshbasis::tet4, false, false);
    lvector ring, blocked;
    const int up = ring_mesh(m, 6, ring);
    const int apex = m.node_volume(ring[1], ring[2], up, up + 1) > 0 ? up : up + 1;
    // A cell elsewhere holding ring nodes 2 and 4 (far below the ring): the chord exists.
    const int far = m.new_node_xyz(0, 0, -5, 0);
    fixtures::positive_tetra(m, ring[2], ring[3], ring[4], far, 1);
    ringfill f;
    ASSERT_EQ(f.fill_ring(m, apex, ring, blocked, 0), 4);
    EXPECT_TRUE(chords(f).count({std::min(ring[2], ring[4]), std::max(ring[2], ring[4])}));
    ASSERT_EQ(f.existing.count(), 1);
    EXPECT_EQ(f.existing[1], 2 * 256 + 4);

    // Blocking 2-4 does not stop it (it exists and leaves the list); blocking
    // 1-4 does, though the unblocked best would use it.
    compmesh q(nullptr, meshbasis::tet4, false, false);
    lvector r2;
    const int up2 = ring_mesh(q, 6, r2);
    const int apex2 = q.node_volume(r2[1], r2[2], up2, up2 + 1) > 0 ? up2 : up2 + 1;
    ringfill free;
    lvector none;
    ASSERT_EQ(free.fill_ring(q, apex2, r2, none, 0), 4);
    const auto best = chords(free);
    ASSERT_FALSE(best.empty());
    // Block every diagonal of the best fill: another is chosen, holding none of them.
    lvector block;
    for (int i = 1; i <= 6; ++i)
        for (int j = i + 2; j <= 6; ++j) {
            if (i == 1 && j == 6) continue;
            if (best.count({std::min(r2[i], r2[j]), std::max(r2[i], r2[j])})) block.append(i * 256 + j);
        }
    ringfill other;
    ASSERT_EQ(other.fill_ring(q, apex2, r2, block, 0), 4);
    for (const auto& c : chords(other)) EXPECT_FALSE(best.count(c)) << c.first << "-" << c.second;
    // A blocked chord that exists becomes usable and leaves the blocked list.
    lvector b2;
    b2.append(2 * 256 + 4);
    ringfill kept;
    ASSERT_EQ(kept.fill_ring(m, apex, ring, b2, 0), 4);
    EXPECT_EQ(b2.count(), 0);
}
