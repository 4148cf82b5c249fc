// Data-table grids: interval search, the interpolants and their derivatives,
// spacing, refinement, and lookups from several threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/runtime/rtexception.h"
#include "expr/tables/tabledata.h"

namespace {

// Sizes v for the list and stores from index 1, since these vectors count from one. Each number is
// cast to the element type taken from v[1], so the same helper fills double and single precision
// vectors.
template <class V>
void fill(V& v, std::initializer_list<double> xs) {
    v.create(int(xs.size()));
    int i = 1;
    for (double x : xs) v[i++] = std::remove_reference_t<decltype(v[1])>(x);
}

// The two intervals have slopes 10 and 20, so a test can tell from the slope alone which interval
// a lookup used.
tabledata one_d() {
    tabledata t;
    t.dimension = 1;
    fill(t.x, {0, 1, 2});
    fill(t.values1, {0, 10, 30});
    return t;
}

// A 2-D grid of f(x, y) on the given axes.
template <class T, class F>
T two_d(std::initializer_list<double> xs, std::initializer_list<double> ys, F f) {
    T t;
    t.dimension = 2;
    fill(t.x, xs);
    fill(t.y, ys);
    // The axes have to be filled first, because their counts give the size of values2, which is
    // indexed by y and then x.
    t.shape(t.x.count(), t.y.count(), 0);
    for (int j = 1; j <= t.y.count(); ++j)
        for (int i = 1; i <= t.x.count(); ++i) t.values2[j][i] = std::remove_reference_t<decltype(t.values2[j][i])>(f(double(t.x[i]), double(t.y[j])));
    return t;
}

}  // namespace

TEST(TableGrid, LocateFromAnyHint) {
    dvector a;
    fill(a, {0, 1, 3, 7});
    // Hints from -2 to 6 run past both ends of the four nodes. Inside the axis the result is the
    // number of the interval's left node; 0 means below the first node and 4 above the last.
    for (int hint = -2; hint <= 6; ++hint) {
        SCOPED_TRACE(hint);
        EXPECT_EQ(tabledata::locate(a, hint, -1), 0);
        EXPECT_EQ(tabledata::locate(a, hint, 2), 2);
        EXPECT_EQ(tabledata::locate(a, hint, 6.5), 3);
        EXPECT_EQ(tabledata::locate(a, hint, 9), 4);
        EXPECT_EQ(tabledata::locate(a, hint, 0), 1);
        EXPECT_EQ(tabledata::locate(a, hint, 7), 3);
        // Every ordered comparison with NaN is false, yet the search must still end, and it
        // reports NaN as below the axis.
        EXPECT_EQ(tabledata::locate(a, hint, std::nan("")), 0);
    }
    EXPECT_EQ(tabledata::locate(a, 1, 1), 1);  // from below: the interval whose right end is 1
    EXPECT_EQ(tabledata::locate(a, 2, 1), 2);  // starting at it
}

// The search steps from the hint and bisects beyond a few steps: on a long
// axis it agrees with the plain walk from every hint, at nodes as well, and
// a far point costs a few dozen comparisons rather than a walk.
TEST(TableGrid, LocateFarAndNearAgreesWithTheWalk) {
    // Reference search, slow but simple. It fixes the rule for a point on a node: with nodes 0, 1,
    // 3, 7 and t = 1, hint 1 walks up and stops at interval 1, while hint 3 walks down to node 2
    // and gives interval 2.
    auto walk = [](const dvector& c, int hint, double t) {
        int n = c.count();
        // Clamped to the left ends of real intervals, 1 to n - 1, so that t equal to the last node
        // gives n - 1 and not n.
        int s = hint <= 0 ? 1 : hint >= n ? n - 1 : hint;
        auto upward = [&](int from) {
            for (int k = from + 1; k <= n; ++k)
                if (t <= c[k]) return k - 1;
            return n;
        };
        if (c[s] <= t) return upward(s);
        for (int k = s - 1; k >= 1; --k)
            if (c[k] <= t) return upward(k);
        return 0;
    };
    dvector a;
    const int n = 100000;
    a.create(n);
    // The uneven term makes steps of 1.001 or 0.994, so the axis stays strictly increasing without
    // being uniform.
    for (int i = 1; i <= n; ++i) a[i] = i + 0.001 * (i % 7);
    std::mt19937 rng(5);
    for (int round = 0; round < 20000; ++round) {
        // Covers -2 to n + 1, so hints off both ends of the axis occur too.
        int hint = int(rng() % (n + 4)) - 2;
        // Every third round takes an exact node, where the answer depends on the hint. The others
        // range from -9.5 to n + 9.5 and so also fall outside the axis.
        double t = round % 3 == 0 ? a[1 + int(rng() % n)] : double(rng() % (n + 20)) - 10 + 0.5;
        ASSERT_EQ(tabledata::locate(a, hint, t), walk(a, hint, t)) << hint << " " << t;
    }
}

TEST(TableGrid, OneDimensionValuesAndSlopes) {
    tabledata t = one_d();
    tablecursor c;
    // Inside, 1.5 gives 10 + 0.5 * 20 = 20. Outside, the value stays at the nearest end and the
    // slope is zero. One cursor serves all cases, so it also has to travel from one end to the
    // other.
    const struct { double x, v, d; } cases[] = {{0.5, 5, 10}, {1.5, 20, 20}, {-3, 0, 0}, {7, 30, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.x);
        EXPECT_DOUBLE_EQ(t.value(c, k.x), k.v);
        EXPECT_DOUBLE_EQ(t.derivative(c, 1, k.x), k.d);
    }
    // At the interior coordinate the slope depends on where the search came from.
    tablecursor left, right;
    // These calls are made only for the position they leave in each cursor, interval 1 and
    // interval 2. The point x = 1 belongs to both, and each cursor keeps to its own side.
    t.value(left, 0.5);
    t.value(right, 1.5);
    EXPECT_DOUBLE_EQ(t.derivative(left, 1, 1), 10);
    EXPECT_DOUBLE_EQ(t.derivative(right, 1, 1), 20);
}

TEST(TableGrid, TwoDimensionSchemes) {
    // Unit cell a = 0, b = 0, c = 1, d = 0.
    for (int simplex = 0; simplex <= 1; ++simplex) {
        auto t = two_d<tabledata>({0, 1}, {0, 1}, [](double x, double y) { return x * y == 1 ? 1.0 : 0.0; });
        t.simplex = simplex;
        tablecursor c;
        EXPECT_DOUBLE_EQ(t.value(c, 0.5, 0.5), 0.25);
        // The bilinear form gives 0.25 * 0.25 = 0.0625. The simplex form is linear from 0 at the
        // corner to 0.25 at the centre, hence 0.125 half way.
        EXPECT_DOUBLE_EQ(t.value(c, 0.25, 0.25), simplex ? 0.125 : 0.0625);
    }
}

TEST(TableGrid, LinearDataIsReproducedAndSlopesMatchDifferences) {
    auto f = [](double x, double y) { return 2 + 3 * x - 1.5 * y; };
    for (int simplex = 0; simplex <= 1; ++simplex) {
        // A plane must come back exactly from either scheme, even with uneven cells, so the slopes
        // 3 and -1.5 hold at every sample point.
        auto t = two_d<tabledata>({0, 0.5, 2, 3}, {-1, 0, 4}, f);
        t.simplex = simplex;
        tablecursor c;
        for (double x = 0.1; x < 3; x += 0.37)
            for (double y = -0.9; y < 4; y += 0.53) {
                EXPECT_NEAR(t.value(c, x, y), f(x, y), 1e-12);
                EXPECT_NEAR(t.derivative(c, 1, x, y), 3, 1e-12);
                EXPECT_NEAR(t.derivative(c, 2, x, y), -1.5, 1e-12);
            }
    }
    // A curved function: the slope equals the difference quotient of the interpolant.
    auto g = [](double x, double y) { return x * x + std::sin(y); };
    auto t = two_d<tabledata>({0, 0.4, 1, 1.7, 2.5}, {0, 0.3, 0.9, 1.6}, g);
    tablecursor c;
    // Far smaller than the distance from any sample to a grid line. A difference taken across a
    // grid line would mix the slopes of two cells and match neither.
    const double h = 1e-6;
    for (double x = 0.05; x < 2.4; x += 0.31)
        for (double y = 0.05; y < 1.5; y += 0.27) {
            double dx = (t.value(c, x + h, y) - t.value(c, x - h, y)) / (2 * h);
            double dy = (t.value(c, x, y + h) - t.value(c, x, y - h)) / (2 * h);
            EXPECT_NEAR(t.derivative(c, 1, x, y), dx, 1e-6);
            EXPECT_NEAR(t.derivative(c, 2, x, y), dy, 1e-6);
        }
    // Below the first row: the first row's interpolation and a zero y slope.
    EXPECT_NEAR(t.value(c, 0.7, -5), g(0.4, 0) + (g(1, 0) - g(0.4, 0)) * 0.5, 1e-12);
    EXPECT_EQ(t.derivative(c, 2, 0.7, -5), 0);
}

TEST(TableGrid, ThreeDimensionsTrilinear) {
    tabledata t;
    t.dimension = 3;
    fill(t.x, {0, 1, 2});
    fill(t.y, {0, 2});
    fill(t.z, {-1, 0, 1});
    t.shape(3, 2, 3);
    // Linear in each coordinate, so trilinear interpolation has no error of its own and the slopes
    // are the constants 1, -2 and 4.
    auto f = [](double x, double y, double z) { return x - 2 * y + 4 * z + 1; };
    for (int k = 1; k <= 3; ++k)
        for (int j = 1; j <= 2; ++j)
            for (int i = 1; i <= 3; ++i) t.values3[k][j][i] = f(t.x[i], t.y[j], t.z[k]);
    tablecursor c;
    EXPECT_NEAR(t.value(c, 1.3, 0.7, 0.2), f(1.3, 0.7, 0.2), 1e-12);
    EXPECT_NEAR(t.derivative(c, 3, 1.3, 0.7, 0.2), 4, 1e-12);
    // Moving z from 0.2 to -0.6 makes the reused cursor step back from the second z interval to
    // the first.
    EXPECT_NEAR(t.derivative(c, 2, 1.3, 0.7, -0.6), -2, 1e-12);
}

TEST(TableGrid, SpacingAndEmptyTables) {
    tabledata t;
    t.dimension = 1;
    fill(t.x, {0, 1, 3, 7});
    fill(t.values1, {0, 0, 0, 0});
    const struct { double at, spacing; } cases[] = {{0.2, 1}, {2, 2}, {6, 4}, {9, 4}};
    for (const auto& k : cases) {
        tablecursor c;
        // The lookup must come first, because spacing reports the width of the interval the cursor
        // was left in. At 2 that is 3 - 1 = 2; at 9, past the end, it is the last interval, 7 - 3
        // = 4.
        t.value(c, k.at);
        EXPECT_DOUBLE_EQ(t.spacing(c), k.spacing) << k.at;
    }
    tabledata empty;
    tablecursor c;
    EXPECT_EQ(empty.value(c, 1), 0);
    EXPECT_TRUE(std::isnan(empty.spacing(c)));
    // An unsupported dimension throws, whereas the default table without data above simply yields
    // 0.
    empty.dimension = 4;
    EXPECT_THROW(empty.value(c, 1), rt_exception);
    tabledata one = one_d();
    EXPECT_THROW(one.derivative(c, 2, 0.5), rt_exception);
}

TEST(TableGrid, InsertAndMerge) {
    tabledata t = one_d();
    // The new node takes the interpolated value, half way between 0 and 10. The second argument is
    // a tolerance: 1.005 below lies within 0.01 of the node at 1, so nothing is added.
    t.insert_x(0.5, 0.01);
    ASSERT_EQ(t.x.count(), 4);
    EXPECT_EQ(t.x[2], 0.5);
    EXPECT_EQ(t.values1[2], 5);
    t.insert_x(1.005, 0.01);
    EXPECT_EQ(t.x.count(), 4);
    // A 2-D merge keeps a linear function exact.
    auto f = [](double x, double y) { return x + 10 * y; };
    auto a = two_d<tabledata>({0, 1, 2}, {0, 1}, f);
    // Shares no coordinate with the first grid, so the merged axes have 3 + 2 and 2 + 2 nodes. As
    // f is linear, values interpolated at the new crossings must equal f.
    auto b = two_d<tabledata>({0.5, 1.5}, {0.25, 0.75}, f);
    a.merge(b, 1e-6);
    EXPECT_EQ(a.x.count(), 5);
    EXPECT_EQ(a.y.count(), 4);
    for (int j = 1; j <= a.y.count(); ++j)
        for (int i = 1; i <= a.x.count(); ++i) EXPECT_NEAR(a.values2[j][i], f(a.x[i], a.y[j]), 1e-12);
    tabledata three;
    three.dimension = 3;
    EXPECT_THROW(three.merge(a, 0.01), rt_exception);
    tabledata c;
    c.copy(a);
    tablecursor k;
    EXPECT_NEAR(c.value(k, 1.2, 0.6), f(1.2, 0.6), 1e-12);
}

TEST(TableGrid, SinglePrecisionTwin) {
    auto t = two_d<stabledata>({0, 1, 2}, {0, 1}, [](double x, double y) { return x + 2 * y; });
    tablecursor c;
    EXPECT_NEAR(t.value(c, 1.5, 0.25), 2.0, 1e-6);
    dvector d;
    fill(d, {1.5, 2.5});
    svector s;
    svector_from_dvector(s, d);
    EXPECT_EQ(s.count(), 2);
    // 2.5 has an exact float representation, so plain equality is valid here.
    EXPECT_EQ(s[2], 2.5f);
}

TEST(TableGrid, ConcurrentLookupsAgreeWithSerial) {
    auto g = [](double x, double y) { return x * x - y; };
    // Const on purpose: lookups keep their position in the caller's cursor and leave the table
    // unchanged, which lets threads share it.
    const auto t = two_d<tabledata>({0, 0.5, 1, 1.5, 2, 2.5, 3}, {0, 1, 2, 3}, g);
    const int n = 2000;
    std::vector<double> serial(n);
    {
        tablecursor c;
        // x advances by 0.0555 and wraps round about every 54 lookups, so the cursor has to search
        // backwards as well as forwards while y climbs slowly.
        for (int i = 0; i < n; ++i) serial[std::size_t(i)] = t.value(c, 3.0 * ((i * 37) % n) / n, 3.0 * i / n);
    }
    // All rows are allocated before the threads start, and each thread writes only to its own.
    std::vector<std::vector<double>> got(4, std::vector<double>(n));
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w)
        threads.emplace_back([&, w] {
            tablecursor c;
            for (int i = 0; i < n; ++i) got[std::size_t(w)][std::size_t(i)] = t.value(c, 3.0 * ((i * 37) % n) / n, 3.0 * i / n);
        });
    for (auto& th : threads) th.join();
    // Exact equality is fair because each thread repeats the serial sequence from a fresh cursor
    // and so does the same arithmetic.
    for (const auto& r : got) EXPECT_EQ(r, serial);
}

TEST(TableGrid, PrintByDimension) {
    auto text = [](const tabledata& t) {
        FILE* f = std::tmpfile();
        t.print(f, "T:");
        // Needed between writing and reading the same stream, and it puts the position back at the
        // start.
        std::rewind(f);
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;) s += char(c);
        std::fclose(f);
        return s;
    };
    std::string one = text(one_d());
    EXPECT_EQ(one.rfind("T:", 0), 0u);
    EXPECT_NE(one.find("F1"), std::string::npos);
    EXPECT_NE(one.find("30"), std::string::npos);
    // Printing reports a bad dimension in the text, where a value lookup throws.
    tabledata bad;
    bad.dimension = 4;
    EXPECT_EQ(text(bad), "T:ILLEGAL TABLE DIMENSION 4\n");
}
