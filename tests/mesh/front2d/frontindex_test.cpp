// The front's bucket grid against a scan of every item: after any sequence
// of inserts and erases (entries freed and taken again), a query visits
// exactly the items whose boxes meet the query box's buckets, and every
// item whose box meets the query box is among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "mesh/front2d/frontindex.h"

namespace {

struct box {
    double x0, y0, x1, y1;
};

bool meets(const box& a, const box& b) { return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1; }

}  // namespace

TEST(BucketGrid, QueriesMatchAScanThroughInsertsAndErases) {
    struct Case {
        double h;         // bucket side over the unit square
        double extent;    // largest item size
        int max_buckets;  // the grid's limit (enlarges the buckets)
        unsigned seed;
    };
    const Case cases[] = {
        {0.01, 0.005, 1 << 22, 1},  // points and small boxes, one or few buckets each
        {0.05, 0.3, 1 << 22, 2},    // boxes over many buckets
        {0.001, 0.02, 400, 3},      // a grid held to 400 buckets
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        std::mt19937 gen(c.seed);
        // Items may lie a little outside the grid: they clamp to its border.
        std::uniform_real_distribution<double> at(-0.1, 1.1), size(0, c.extent);
        bucket_grid g;
        g.reset(0, 0, 1, 1, c.h, c.max_buckets);
        const int items = 600;
        std::vector<box> boxes(items + 1);
        std::vector<char> in(items + 1, 0);
        for (int step = 0; step < 6000; ++step) {
            const int id = 1 + int(gen() % items);
            if (in[size_t(id)] && gen() % 3 != 0) {
                g.erase(id);
                in[size_t(id)] = 0;
            } else if (!in[size_t(id)]) {
                const double x = at(gen), y = at(gen);
                boxes[size_t(id)] = {x, y, x + size(gen), y + size(gen)};
                const box& b = boxes[size_t(id)];
                g.insert(id, b.x0, b.y0, b.x1, b.y1);
                in[size_t(id)] = 1;
            }
            ASSERT_EQ(g.contains(id), in[size_t(id)] != 0);
            if (step % 20 != 0) continue;
            const double x = at(gen), y = at(gen);
            const box q{x, y, x + size(gen), y + size(gen)};
            std::multiset<int> seen;
            g.any(q.x0, q.y0, q.x1, q.y1, [&](int k) {
                seen.insert(k);
                return false;
            });
            for (int k = 1; k <= items; ++k) {
                if (!in[size_t(k)]) {
                    ASSERT_EQ(seen.count(k), 0u) << "erased item " << k << " visited";
                } else if (meets(boxes[size_t(k)], q)) {
                    ASSERT_GE(seen.count(k), 1u) << "item " << k << " missed";
                }
            }
            // A query that stops at its first item visits one item and says so.
            int visits = 0;
            const bool stopped = g.any(q.x0, q.y0, q.x1, q.y1, [&](int) {
                ++visits;
                return true;
            });
            EXPECT_EQ(stopped, !seen.empty());
            EXPECT_EQ(visits, seen.empty() ? 0 : 1);
        }
    }
}

// The spacing tree against a scan of every point: on the cube's surface
// with spacings graded over a factor of 30 (and changed after the build),
// at random points inside, outside and on the surface, with and without a
// start bound, its least value is the scan's to the last bit, whether the
// search starts from no hint, a stale or wild hint, or the hint the last
// point left (as the steps of one spacing integral pass it on).
TEST(SpacingTree, LeastIsTheScansValueWithAnyHint) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> U(0, 1);
    std::vector<dpoint3> pts;
    std::vector<double> sp;
    const int n = 24;
    for (int f = 0; f < 6; ++f)
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) {
                const double a = double(i) / n, b = double(j) / n, c = f % 2;
                const dpoint3 p = f < 2 ? dpoint3{a, b, c} : f < 4 ? dpoint3{a, c, b} : dpoint3{c, a, b};
                pts.push_back(p);
                sp.push_back((0.02 + 0.6 * p.x * p.x * p.y) / n);
            }
    for (double growth : {0.25, 0.0, 2.0}) {
        SCOPED_TRACE(growth);
        spacing_tree t;
        t.build(pts, sp, growth);
        std::vector<double> s = sp;
        for (int k = 0; k < 40; ++k) {
            const int i = int(U(rng) * double(s.size()));
            s[size_t(i)] *= 0.3;
            t.set_spacing(i, s[size_t(i)]);
        }
        auto scan = [&](const dpoint3& p, double start) {
            double best = start;
            for (size_t i = 0; i < pts.size(); ++i) best = std::min(best, norm(pts[i] - p) * growth + s[i]);
            return best;
        };
        int carried = -1;
        dpoint3 p{0.5, 0.5, 0.5};
        for (int k = 0; k < 3000; ++k) {
            // A walk of short steps, with a jump now and then, in and around the cube.
            if (k % 50 == 0) p = {1.4 * U(rng) - 0.2, 1.4 * U(rng) - 0.2, 1.4 * U(rng) - 0.2};
            else p = p + 0.01 * dpoint3{U(rng) - 0.5, U(rng) - 0.5, U(rng) - 0.5};
            if (k % 97 == 0) p = pts[size_t(k) % pts.size()];
            const double start = k % 3 == 0 ? 1e36 : scan(p, 1e36) * (0.9 + 0.2 * U(rng));
            const double want = scan(p, start);
            int none = -1, wild = int(pts.size()) + 5, stale = int(U(rng) * double(pts.size()));
            ASSERT_EQ(t.least(p, start), want) << k;
            ASSERT_EQ(t.least(p, start, none), want) << k;
            ASSERT_EQ(t.least(p, start, wild), want) << k;
            ASSERT_EQ(t.least(p, start, stale), want) << k;
            ASSERT_EQ(t.least(p, start, carried), want) << k;
        }
    }
}
