// Tests of the table modifiers: block widths and steps, smoothing by
// over-relaxation, the refusals, and tabulated tables against the function
// they tabulate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/runtime/rtexception.h"
#include "base/text/symtable.h"
#include "expr/records/problembase.h"
#include "expr/evalhelp.h"
#include "expr/exprparse.h"
#include "expr/raised.h"
#include "expr/records/identity.h"
#include "expr/symbolic/modifier.h"
#include "expr/tables/tablemods.h"

namespace {

// A list with one plain one-axis table of the points.
struct one_table {
    Tablevec list;
    lvector records;
    // Builds the one-axis grid by hand. The coordinates are sized by their own resize and the
    // values by shape. These vectors count from 1, so the loop raises i before it stores a point.
    // The records list then names the one table the modifiers are to work on.
    one_table(std::initializer_list<std::pair<double, double>> points) {
        table& t = tables::new_table(list, "t");
        if (!t.grid) t.grid = new tabledata;
        t.grid->dimension = 1;
        t.grid->x.resize(int(points.size()));
        t.grid->shape(int(points.size()), 0, 0);
        int i = 0;
        for (auto [x, q] : points) ++i, t.grid->x[i] = x, t.grid->values1[i] = q;
        records.resize(1);
        records[1] = int(t.number ? t.number : 1);
    }
    tabledata& grid() { return *list[1].grid; }
};

using testraised::message;

TEST(TableModifiers, BlockWidthsAreLimited) {
    struct Case { double value; double width; };
    // The widths are clamped to 0.01 through 0.5: 0.001 is raised to 0.01, 2 is cut to 0.5, and
    // 0.5 and 0.2 pass unchanged. A clamp hands back either the bound or its argument, so the
    // comparison can be exact.
    const Case cases[] = {{0.001, 0.01}, {2, 0.5}, {0.5, 0.5}, {0.2, 0.2}};
    for (const auto& c : cases) {
        table_modifiers m;
        tables::blockmod2(m, c.value);
        EXPECT_EQ(m.block, c.width) << c.value;
    }
    table_modifiers m;
    // Blocking without a stated width uses 0.1.
    tables::blockmod(m);
    EXPECT_EQ(m.block, 0.1);
    // Sets the other modifiers first, so that the zeros after reset show clearing and not merely
    // their starting values.
    tables::splinemod(m);
    tables::simplextable(m);
    tables::smoothmod(m, 3);
    m.reset();
    EXPECT_EQ(m.spline, 0);
    EXPECT_EQ(m.block, 0);
    EXPECT_EQ(m.smoothing, 0);
    EXPECT_EQ(m.mode, 1);  // the interpolation mode outlives the reference
}

TEST(TableModifiers, BlockingMakesStepsWithRamps) {
    one_table t{{0, 1}, {1, 2}, {3, 5}};
    // The first point stays and the two later ones each become a pair, so 3 points give 5. The
    // pair around 1 lies 0.05 to either side, a tenth of the unit interval before it in total. The
    // pair around 3 lies 0.1 to either side, because the interval before it is 2 long. The last
    // ramp therefore ends beyond the original axis, at 3.1.
    tables::block_table(t.list, t.records, 0.1, testtrees::at(2, 3));
    const double x[] = {0, 0.95, 1.05, 2.9, 3.1}, q[] = {1, 1, 2, 2, 5};
    ASSERT_EQ(t.grid().x.count(), 5);
    for (int i = 1; i <= 5; ++i) {
        EXPECT_NEAR(t.grid().x[i], x[i - 1], 1e-15);
        EXPECT_EQ(t.grid().values1[i], q[i - 1]);
    }
    // The spline flag sits on the table record and the dimension on its grid, so the refusals are
    // provoked in two places.
    t.list[1].spline = 1;
    EXPECT_EQ(message([&] { tables::block_table(t.list, t.records, 0.1, testtrees::at(2, 3)); }),
              "Cannot BLOCK Spline Tables");
    EXPECT_EQ(message([&] { tables::smooth(t.list, t.records, 0.1, testtrees::at(2, 3)); }),
              "Spline Table smoothing is not implemented.");
    // Clears the flag again, so that the dimension is the only ground left for refusing. Only the
    // number is changed; the grid still holds one-axis data.
    t.list[1].spline = 0;
    t.grid().dimension = 2;
    EXPECT_EQ(message([&] { tables::block_table(t.list, t.records, 0.1, testtrees::at(2, 3)); }),
              "Only 1D Tables can be BLOCKed");
    t.grid().dimension = 3;
    EXPECT_EQ(message([&] { tables::smooth(t.list, t.records, 0.1, testtrees::at(2, 3)); }),
              "3D Table smoothing is not implemented.");
}

TEST(TableModifiers, SmoothingKeepsLinesAndDampsNoise) {
    // A straight line over uneven spacing is a fixed point of the relaxation.
    one_table line{{0, 1}, {0.5, 2}, {2, 5}, {2.5, 6}, {4, 9}};
    // u is the iterate, and starts as a copy of the data it is relaxed against.
    dvector u;
    u.resize(5);
    for (int i = 1; i <= 5; ++i) u[i] = line.grid().values1[i];
    // The points lie on 2x + 1 and are exact in binary, so the returned change can be compared
    // with zero without a tolerance.
    EXPECT_EQ(tables::relax1d(line.grid().x, line.grid().values1, u, 4.0), 0.0);
    // Alternating noise on a line: strong smoothing brings the interior near the chord; the ends stay.
    one_table noisy{{0, 0}, {1, 2}, {2, 0}, {3, 2}, {4, 0}, {5, 2}, {6, 0}};
    // Both ends are 0, so the chord is the zero line. The mean of the data is about 0.86, well
    // above the 0.2 allowed below, so local averaging alone would not pass.
    tables::smooth(noisy.list, noisy.records, 100, testtrees::at(1, 1));
    const tabledata& g = noisy.grid();
    EXPECT_EQ(g.values1[1], 0);
    EXPECT_EQ(g.values1[7], 0);
    for (int i = 2; i <= 6; ++i) EXPECT_LT(std::fabs(g.values1[i]), 0.2) << i;
    // A plane on a two-axis grid is unchanged by a sweep.
    dvector x, y;
    x.resize(4), y.resize(3);
    for (int i = 1; i <= 4; ++i) x[i] = i * i;
    for (int j = 1; j <= 3; ++j) y[j] = 0.5 * j;
    dvector2 d, v;
    // Rows follow y and columns follow x. d keeps the data while v is the iterate, and both start
    // on the same plane; at x = 4, y = 0.5 it is 8 - 1.5 + 1 = 7.5.
    d.Resize(3), v.Resize(3);
    for (int j = 1; j <= 3; ++j) {
        d[j].resize(4), v[j].resize(4);
        for (int i = 1; i <= 4; ++i) d[j][i] = v[j][i] = 2 * x[i] - 3 * y[j] + 1;
    }
    tables::relax2d(x, y, d, v, 9);
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 4; ++i) EXPECT_NEAR(v[j][i], d[j][i], 1e-12);
}

TEST(Tabulate, ReproducesTheFunctionWithinInterpolationError) {
    problem_base problem;
    modifier m;
    m.setup(&problem, 0, 0);
    testeval::bench b{2};
    identity xname("X", 0);
    xname.kind = ids::Coordinate;
    xname.number = 1;
    const identity* names[] = {&xname};
    tabledata grid;
    const int n = 41;
    const double h = 3.0 / (n - 1);
    // 41 points make 40 intervals, so h is 0.075 and the axis runs from 0 to 3.
    dvector axis;
    axis.resize(n);
    for (int i = 1; i <= n; ++i) axis[i] = (i - 1) * h;
    tables::tabulate_axis(grid, axis, testtrees::at(1, 1));
    tree* f = testeval::placed(testparse::parse("sin(x) + x*x/4"));
    tables::tabulate_values(grid, f, names, 1, m, b.ctx);
    // The expression can go before the table is read, because the grid holds computed numbers.
    trees::destruct_tree(&f);
    // Linear interpolation errs by at most h^2/8 max|f''| (|f''| <= 1.5).
    tablecursor c;
    double worst = 0;
    for (int k = 0; k < 300; ++k) {
        double x = 0.01 * k;
        worst = std::max(worst, std::fabs(grid.value(c, x) - (std::sin(x) + x * x / 4)));
    }
    // The bound is 0.075^2 / 8 * 1.5, about 0.00105. On this axis sin(x) is not negative, so the
    // second derivative 0.5 - sin(x) stays within 0.5 and the bound has room to spare.
    EXPECT_LE(worst, h * h / 8 * 1.5);
    // A zero error would mean that no sample fell between grid points.
    EXPECT_GT(worst, 0);
    // Coordinates out of order are refused.
    tabledata bad;
    dvector v;
    v.resize(3);
    // The repeated 0.5 shows that ascending means strictly ascending.
    v[1] = 0, v[2] = 0.5, v[3] = 0.5;
    EXPECT_EQ(message([&] { tables::tabulate_axis(bad, v, testtrees::at(4, 2)); }), "Table Coordinates must be ascending");
}

TEST(Tabulate, DummyNamesAxesAndScope) {
    problem_base problem;
    modifier m;
    m.setup(&problem, 0, 0);
    testeval::bench b{2};
    Tablevec list;
    symtab names;
    table_modifiers mods;
    // Must precede tabulate0, which carries the mode over to the new grid.
    tables::simplextable(mods);
    tabulation tab;
    tables::tabulate0(tab, list, names, mods, nullptr);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list[1].name, "Internal");
    EXPECT_EQ(list[1].grid->simplex, 1);
    ASSERT_NE(tab.node, nullptr);
    EXPECT_EQ(tab.node->op, ops::tableval);
    EXPECT_EQ(names.count, 1);
    tables::tabulation_arg(tab, "A", testtrees::at(1, 1));
    tables::tabulation_arg(tab, "B", testtrees::at(1, 2));
    EXPECT_EQ(message([&] { tables::tabulation_arg(tab, "A", testtrees::at(1, 3)); }), "Duplicate Table Coordinate Name");
    dvector a, c;
    a.resize(3), c.resize(2);
    a[1] = 0, a[2] = 1, a[3] = 3;
    c[1] = -1, c[2] = 2;
    // Axes are given in the order of the names: three points for A, then two for B.
    tables::tabulate1(tab, a, testtrees::at(2, 1));
    tables::tabulate1(tab, c, testtrees::at(2, 1));
    // A*A + 2*B, the dummies as the reader makes them: running values 1 and 2.
    auto* A = static_cast<identity*>(tab.scope->find("A"));
    auto* B = static_cast<identity*>(tab.scope->find("B"));
    ASSERT_TRUE(A && B);
    tree* ra = trees::make_node(ops::fargop, A->number);
    tree* rb = trees::make_node(ops::fargop, B->number);
    // A*A needs two separate leaves, because the whole tree is later destructed from its root.
    tree* e = testeval::placed(trees::new_binary(
        ops::addop, trees::new_binary(ops::mulop, ra, trees::copy_tree(ra)), trees::new_binary(ops::mulop, testtrees::num(2), rb)));
    tables::tabulatex(tab, e, m, b.ctx, mods, testtrees::at(3, 1));
    trees::destruct_tree(&e);
    trees::destruct_tree(&tab.node);
    EXPECT_EQ(names.count, 0);  // the tabulation's scope is closed
    const tabledata& g = *list[1].grid;
    ASSERT_EQ(g.dimension, 2);
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(g.values2[j][i], a[i] * a[i] + 2 * c[j]) << i << j;
    EXPECT_EQ(mods.mode, 1);
    // Coordinate ranges take constant values only.
    treevector list2;
    list2.append(testeval::placed(testparse::parse("2*3")));
    list2.append(testeval::placed(testparse::parse("1/4")));
    dvector r;
    // The results 6 and 0.25 descend and are still accepted; ascending order is checked by
    // tabulate_axis, not here.
    tables::coordrange(m, b.ctx, list2, r, testtrees::at(5, 1));
    ASSERT_EQ(r.count(), 2);
    EXPECT_EQ(r[1], 6);
    EXPECT_EQ(r[2], 0.25);
    list2.append(testeval::placed(testparse::parse("x+1")));
    EXPECT_EQ(message([&] { tables::coordrange(m, b.ctx, list2, r, testtrees::at(5, 1)); }),
              "A Constant value is required");
    list2.release(true);
}

}  // namespace
