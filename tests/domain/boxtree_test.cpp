// The feature build's box tree: a query returns, ascending, exactly the
// boxes a scan over all of them finds meeting the query rectangle, whether
// the boxes are scattered, line one finely stepped curve (where a uniform
// grid's cells each hold about the square root of the count) or are points;
// boxes without ordered finite ranges meet every query.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "domain/boxtree.h"

namespace {

std::vector<int> brute_force(const std::vector<dbox3>& boxes, double xa, double xb, double ya, double yb) {
    std::vector<int> out;
    for (std::size_t i = 1; i < boxes.size(); ++i) {
        const dbox3& b = boxes[i];
        const bool ordered = b.min.x <= b.max.x && b.min.y <= b.max.y && std::isfinite(b.min.x) &&
                             std::isfinite(b.max.x) && std::isfinite(b.min.y) && std::isfinite(b.max.y);
        if (!ordered || (b.min.x <= xb && xa <= b.max.x && b.min.y <= yb && ya <= b.max.y)) out.push_back(int(i));
    }
    return out;
}

dbox3 box(double x0, double y0, double x1, double y1) {
    dbox3 b;
    b.min = {x0, y0, 0};
    b.max = {x1, y1, 0};
    return b;
}

TEST(BoxTree, AnswersAsTheScanOverEveryBox) {
    enum layout { scattered, zigzag, points };
    struct Case {
        const char* name;
        layout kind;
        int count;
    };
    const Case cases[] = {{"scattered", scattered, 3000},
                          {"zigzag", zigzag, 4000},
                          {"points", points, 2500},
                          {"few", scattered, 5},
                          {"none", points, 0}};
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 gen(17);
        std::uniform_real_distribution<double> u(0, 1);
        std::vector<dbox3> boxes(1);
        const int n = c.count;
        for (int i = 0; i < n; ++i) {
            if (c.kind == scattered) {
                double x = u(gen), y = u(gen), w = 0.05 * u(gen), h = 0.05 * u(gen);
                boxes.push_back(box(x, y, x + w, y + h));
            } else if (c.kind == zigzag) {
                auto y = [&](int k) { return -(40.0 / n) * std::sin(2.0 * std::min(k, n - k)); };
                boxes.push_back(
                    box(double(i) / n, std::min(y(i), y(i + 1)), double(i + 1) / n, std::max(y(i), y(i + 1))));
            } else {
                double x = std::round(64 * u(gen)) / 64, y = std::round(64 * u(gen)) / 64;  // repeated points too
                boxes.push_back(box(x, y, x, y));
            }
        }
        // An empty box, a NaN box and an unbounded one among the rest.
        if (n > 10) {
            boxes[3] = box(1, 1, 0, 0);
            boxes[7] = box(nan, 0, 1, 1);
            boxes[9] = box(-inf, 0.5, inf, 0.5);
        }
        box_tree tree;
        tree.build(n, [&](int i) -> const dbox3& { return boxes[std::size_t(i)]; });
        std::vector<int> got;
        int hits = 0;
        for (int q = 0; q < 3000; ++q) {
            // Sizes from a point to the whole square, some queries on box edges exactly.
            const double r = std::pow(10.0, -6 + 6 * u(gen));
            double x = u(gen), y = c.kind == zigzag ? 0.01 * (u(gen) - 0.5) : u(gen);
            if (q % 5 == 0 && n > 0) {
                const dbox3& b = boxes[std::size_t(1 + q % n)];
                if (std::isfinite(b.max.x) && std::isfinite(b.max.y)) x = b.max.x + r, y = b.max.y + r;
            }
            tree.query(x - r, x + r, y - r, y + r, got);
            const std::vector<int> want = brute_force(boxes, x - r, x + r, y - r, y + r);
            ASSERT_EQ(got, want) << "query " << q << " at (" << x << ", " << y << ") half-width " << r;
            hits += int(want.size());
        }
        if (n > 10) {
            EXPECT_GT(hits, 4 * 3000);  // the queries find boxes beside the three that meet every query
        }
        tree.query(nan, 1, 0, 1, got);
        EXPECT_EQ(int(got.size()), n);  // an unordered query: every box
    }
}

}  // namespace
