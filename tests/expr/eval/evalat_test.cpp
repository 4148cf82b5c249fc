// Tests of point expressions, EVAL at other points, transfer values and
// table values with their coordinate selectors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "base/runtime/rtexception.h"
#include "expr/eval/evalat.h"
#include "expr/evalhelp.h"
#include "expr/exprparse.h"
#include "expr/raised.h"
#include "expr/records/params.h"
#include "expr/tables/tablemods.h"

namespace {

using testraised::message;

// The two operand texts are parsed separately and the finished node goes through testeval::placed.
// No third coordinate is supplied, so a three-dimensional reader gets 0 for z. The caller owns the
// result until it is hung under another node.
tree* point_of(const char* a, const char* b) {
    tree* p = trees::make_node(ops::pointval);
    p->arity = 2;
    p->operand(1) = testparse::parse(a);
    p->operand(2) = testparse::parse(b);
    return testeval::placed(p);
}

// A mesh of two regions split at x = 1.
struct split_site : eval_site {
    evalcontext ctx;
    element e;
    localize p;
    evalproblem problem;
    // The site evaluates in a context of its own, bound to its own problem, so moving to another
    // point does not disturb the context of the caller.
    split_site() { treeval::bind_context(ctx, &problem, nullptr); }
    evalcontext& context() override { return ctx; }
    element& cell() override { return e; }
    localize& point() override { return p; }
    bool has_mesh() override { return true; }
    // Points with x below 1 lie in cell 1. The others give -2, the signed form of cell 2, which
    // evalat has to turn positive before it asks for the region.
    int find_cell(localize& q, double) override { return q.x < 1 ? 1 : -2; }
    // Regions carry the numbers of their cells, so a test can read from the region which cell was
    // found.
    int cell_region(int c) override { return c; }
};

TEST(EvalAt, PointsAndOtherPoints) {
    testeval::bench b{2};
    double xyz[3];
    tree* p = point_of("x + 1", "2*y");
    b.point.x = 0.5, b.point.y = 3;
    // At (0.5, 3) the operands give 0.5 + 1 = 1.5 and 2 * 3 = 6; the third entry has to come out
    // as 0 although the point has two coordinates.
    treeval::eval_point(b.ctx, xyz, p, 2);
    EXPECT_EQ(xyz[0], 1.5);
    EXPECT_EQ(xyz[1], 6);
    EXPECT_EQ(xyz[2], 0);
    // Operand 1 is the sum x + 1 and not a pointval node, so it is refused as a point even though
    // it has a value.
    EXPECT_EQ(message([&] { treeval::eval_point(b.ctx, xyz, p->operand(1), 2); }), "Coordinate Point Expected");
    // EVAL(x*y, (x+1, 2y)) at (0.5, 3): x*y at (1.5, 6), in the region of the cell found there.
    tree* e = testeval::placed(trees::new_binary(ops::evalop, testparse::parse("x*y"), p));
    split_site site;
    EXPECT_EQ(treeval::evalat(b.ctx, e, site), 9);
    EXPECT_EQ(site.e.region, 2);  // a negative finder result still names the cell
    // The point p is an operand of e by now, so this one call covers both and p must not be
    // destroyed separately.
    trees::destruct_tree(&e);
}

// A site whose problem evaluates EVAL nodes at that site, so EVALs may nest.
struct nesting_site : split_site {
    // Evaluating an inner EVAL node comes back through the problem: eval_at_point passes the node
    // to evalat again with the same site. Inner and outer EVALs therefore share one cell and one
    // point, which is what makes restoring them necessary.
    struct problem_at : evalproblem {
        eval_site* site = nullptr;
        double eval_at_point(tree* node, evalcontext& c) override { return treeval::evalat(c, node, *site); }
    } nested;
    nesting_site() {
        // The pointer starts as null and eval_at_point dereferences it, so it must be set before
        // an expression with a nested EVAL is evaluated.
        nested.site = this;
        // The base constructor has already bound ctx to a plain problem. Binding again puts the
        // nesting problem in its place.
        treeval::bind_context(ctx, &nested, nullptr);
    }
};

// Takes over the value tree and adds a point built from the two coordinate texts, so destroying
// the result destroys the value as well.
tree* eval_node(tree* value, const char* x, const char* y) {
    return testeval::placed(trees::new_binary(ops::evalop, value, point_of(x, y)));
}

// Each EVAL sees its own point: the outer point comes back after an inner EVAL.
TEST(EvalAt, NestedEvalsKeepTheirOwnPoints) {
    testeval::bench b{2};
    // This point matches none of the points in the cases, so a value read here by mistake would
    // change the sums.
    b.point.x = 0.25, b.point.y = 0;
    nesting_site site;
    struct Case { const char* name; tree* t; double want; int region; };
    Case cases[] = {
        // EVAL(EVAL(x, (2,0)) + x, (5,0)) = 2 + 5
        {"inner then x", eval_node(testeval::placed(trees::new_binary(ops::addop, eval_node(testparse::parse("x"), "2", "0"),
                                                                      testparse::parse("x"))), "5", "0"), 7, 2},
        // EVAL(x + EVAL(x*10, (0.5,0)), (0.75,0)) = 0.75 + 5, back in region 1
        {"x then inner", eval_node(testeval::placed(trees::new_binary(ops::addop, testparse::parse("x"),
                                                                      eval_node(testparse::parse("x*10"), "0.5", "0"))),
                                   "0.75", "0"), 5.75, 1},
        // EVAL(EVAL(EVAL(y, (0,3)) + y, (0,2)) + y, (0,1)) = 3 + 2 + 1
        {"three deep", eval_node(testeval::placed(trees::new_binary(ops::addop,
             eval_node(testeval::placed(trees::new_binary(ops::addop, eval_node(testparse::parse("y"), "0", "3"),
                                                          testparse::parse("y"))), "0", "2"),
             testparse::parse("y"))), "0", "1"), 6, 1},
    };
    // The cases are taken by reference because destruct_tree is given the address of the tree
    // pointer held in each one.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(treeval::evalat(b.ctx, c.t, site), c.want);
        // The site must end in the cell of the outer point: x = 5 gives region 2, while x = 0.75
        // and x = 0 give region 1.
        EXPECT_EQ(site.e.region, c.region);
        trees::destruct_tree(&c.t);
    }
}

// A transfer file whose mesh covers x < 1, with the value 10 x there.
struct strip : transfer_record {
    double x = 0;
    // The x coordinate is kept for field_value, which gets no position of its own, so a look-up
    // has to come before a nodal value is read. A result of 0 means that no cell holds the point.
    int locate(double px, double, double) override { return (x = px) < 1 ? 1 : 0; }
    // With v[1] = 10 and a located x of 0.25 the value is 2.5; a first selector of 1 asks for the
    // slope in x, which is 10 everywhere.
    double field_value(const dvector& v, int d1, int, int) override { return d1 == 1 ? v[1] : v[1] * x; }
    std::string reported;
    void report(const char* m) override { reported = m; }
};

TEST(EvalAt, TransferValues) {
    testeval::bench b{2};
    strip s;
    s.items.Resize(2);
    s.items[1].resize(1), s.items[2].resize(1);
    s.items[1][1] = 7, s.items[2][1] = 10;
    // The first item is marked as constant and the second as nodal, so only the second needs a
    // cell to be located.
    s.nodal = {0, 1};
    tree* leaf = testeval::placed(trees::make_node(ops::xferval, 1));
    leaf->word(1) = 1;
    b.point.x = 5;  // far outside: a constant item never looks
    EXPECT_EQ(treeval::eval_xfer(b.ctx, leaf, s, 1), 7);
    EXPECT_EQ(s.reported, "");
    leaf->word(1) = 2;
    b.point.x = 0.25;
    EXPECT_EQ(treeval::eval_xfer(b.ctx, leaf, s, 1), 2.5);
    // The selector turns the same leaf from the value 10 x into its x derivative, so 10 is
    // expected where 2.5 came before.
    leaf->flag(1) = 1;
    EXPECT_EQ(treeval::eval_xfer(b.ctx, leaf, s, 1), 10);
    b.point.x = 2;
    // At x = 2 locate returns 0. The error gives three coordinates, with zeros for those the test
    // left alone.
    EXPECT_EQ(message([&] { treeval::eval_xfer(b.ctx, leaf, s, 1); }),
              "Evaluation Point (2, 0, 0)\n is Outside TRANSFER Mesh");
    EXPECT_EQ(s.reported, "No FIND_CELL");
    EXPECT_TRUE(s.mutex.tryLock("test"));  // released on the error's way out
    // Gives back the lock that the check itself has just taken.
    s.mutex.unlock();
    trees::destruct_tree(&leaf);
}

// A context keeps one search cursor per table: the next look-up starts
// where the last ended, and two tables do not share one.
TEST(EvalAt, TableLookupsKeepACursorPerContextAndTable) {
    testeval::bench b{1};
    Tablevec list;
    const int n = 1000000;
    for (const char* name : {"long", "short"}) {
        table& t = tables::new_table(list, name);
        // A grid is made only where new_table has not supplied one, so an existing grid is kept.
        if (!t.grid) t.grid = new tabledata;
        tabledata& g = *t.grid;
        g.dimension = 1;
        // The first letter of the name picks the size: a million points for "long" and 11 for
        // "short".
        int m = name[0] == 'l' ? n : 11;
        g.x.resize(m), g.values1.resize(m);
        // Both tables hold f(x) = 2 x on the points 0, 1, 2 and so on. Linear interpolation is
        // exact there, and x lies in interval int(x) + 1; for example 3.5 lies between x[4] = 3
        // and x[5] = 4.
        for (int i = 1; i <= m; ++i) g.x[i] = i - 1, g.values1[i] = 2.0 * (i - 1);
        t.deps[0] = 1;
    }
    tree* long_leaf = testeval::placed(trees::make_node(ops::tableval, 1));
    tree* short_leaf = testeval::placed(trees::make_node(ops::tableval, 2));
    // The look-ups jump far ahead, move on by one interval, go back almost to the start and jump
    // ahead again, so the cursor has to work in both directions.
    for (double x : {999990.25, 999991.5, 3.5, 999000.75}) {
        SCOPED_TRACE(x);
        b.point.x = x;
        EXPECT_DOUBLE_EQ(treeval::eval_table(b.ctx, long_leaf, list), 2 * x);
        // Repeated look-ups in one table must reuse its cursor. The assertion also guards the
        // indexing below.
        ASSERT_EQ(b.ctx.table_cursors.size(), 1u);
        EXPECT_EQ(b.ctx.table_cursors[0].interval[0], int(x) + 1);
        EXPECT_EQ(b.ctx.table_cursors[0].hint[0], int(x) + 1);
    }
    b.point.x = 4.5;
    EXPECT_DOUBLE_EQ(treeval::eval_table(b.ctx, short_leaf, list), 9);
    ASSERT_EQ(b.ctx.table_cursors.size(), 2u);
    // x = 4.5 lies between x[5] = 4 and x[6] = 5, so the new cursor rests at 5.
    EXPECT_EQ(b.ctx.table_cursors[1].hint[0], 5);
    EXPECT_EQ(b.ctx.table_cursors[0].hint[0], 999001);  // the other table's cursor is untouched
    trees::destruct_tree(&long_leaf);
    trees::destruct_tree(&short_leaf);
}

TEST(EvalAt, TableValuesFollowTheirSelectors) {
    testeval::bench b{2};
    Tablevec list;
    table& t = tables::new_table(list, "t");
    if (!t.grid) t.grid = new tabledata;
    tabledata& g = *t.grid;
    // f(x, time) = 2 x + 3 time on a 3 x 3 grid.
    g.dimension = 2;
    g.x.resize(3), g.y.resize(3);
    // The x axis holds 0, 1, 2 and the time axis 0, 2, 4, so the point (0.5, 1) used below lies
    // between grid points on both axes.
    for (int i = 1; i <= 3; ++i) g.x[i] = i - 1, g.y[i] = 2 * (i - 1);
    // No other call here gives values2 its size, so this has to come before the loop that fills
    // it.
    g.shape(3, 3, 0);
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) g.values2[j][i] = 2 * g.x[i] + 3 * g.y[j];
    // The first axis follows coordinate 1, which is x, and the second follows number 4, which is
    // the time of the context.
    t.deps[0] = 1, t.deps[1] = 4;
    tree* leaf = testeval::placed(trees::make_node(ops::tableval, 1));
    b.point.x = 0.5;
    b.ctx.time = 1;
    // Traced through the formula: 2 * 0.5 + 3 * 1 = 4.
    EXPECT_NEAR(treeval::eval_table(b.ctx, leaf, list), 4, 1e-14);
    leaf->flag(1) = 1;
    EXPECT_NEAR(treeval::eval_table(b.ctx, leaf, list), 2, 1e-14);
    // Selector 2 means the second axis of the table. That axis is time here, so the slope is 3.
    leaf->flag(1) = 2;
    EXPECT_NEAR(treeval::eval_table(b.ctx, leaf, list), 3, 1e-14);
    // Two selectors together ask for a second derivative, which this plain grid refuses; the
    // spline surface in the next test can give one.
    leaf->flag(1) = 1, leaf->flag(2) = 1;
    EXPECT_EQ(message([&] { treeval::eval_table(b.ctx, leaf, list); }),
              "Cannot compute second derivatives of TABLE values");
    EXPECT_THROW(treeval::eval_selector(b.ctx, -1), rt_exception);
    EXPECT_EQ(treeval::eval_selector(b.ctx, 0), 0);
    trees::destruct_tree(&leaf);
}

TEST(EvalAt, SplineTables) {
    testeval::bench b{2};
    Tablevec list;
    lvector records;
    records.resize(2);
    // One axis: sin(x) on 21 points over [0, 2].
    table& t1 = tables::new_table(list, "curve");
    records[1] = 1;
    if (!t1.grid) t1.grid = new tabledata;
    t1.grid->dimension = 1;
    t1.grid->x.resize(21);
    t1.grid->shape(21, 0, 0);
    // The step of 0.1 puts point 21 at x = 2.
    for (int i = 1; i <= 21; ++i) t1.grid->x[i] = 0.1 * (i - 1), t1.grid->values1[i] = std::sin(0.1 * (i - 1));
    t1.deps[0] = 1;
    // Two axes: x*y + x, which the natural bicubic reproduces.
    table& t2 = tables::new_table(list, "surface");
    records[2] = 2;
    if (!t2.grid) t2.grid = new tabledata;
    tabledata& g = *t2.grid;
    g.dimension = 2;
    g.x.resize(5), g.y.resize(4);
    for (int i = 1; i <= 5; ++i) g.x[i] = 0.5 * (i - 1);
    // The y points 0, 0.25, 1 and 2.25 are unevenly spaced, so the spline has to use the real
    // distances between them.
    for (int j = 1; j <= 4; ++j) g.y[j] = 0.25 * (j - 1) * (j - 1);
    g.shape(5, 4, 0);
    for (int j = 1; j <= 4; ++j)
        for (int i = 1; i <= 5; ++i) g.values2[j][i] = g.x[i] * g.y[j] + g.x[i];
    t2.deps[0] = 1, t2.deps[1] = 2;
    // The splines are built from the grids, so the axes, values and dependencies must be complete
    // before this call.
    tables::generate(list, records, textloc{});
    // t1 is still used after new_table has added the second table, so the test relies on Tablevec
    // leaving its earlier entries in place.
    ASSERT_NE(t1.curve, nullptr);
    ASSERT_NE(t2.surface, nullptr);

    tree* leaf = testeval::placed(trees::make_node(ops::tableval, 1));
    // Each x lies halfway between two grid points, where interpolation is really at work; at a
    // grid point the stored value would do.
    for (double x : {0.35, 0.95, 1.55}) {
        b.point.x = x;
        // The previous turn of the loop left selector 1 set, so both are cleared before the plain
        // value is read.
        leaf->flag(1) = 0, leaf->flag(2) = 0;
        EXPECT_NEAR(treeval::eval_table(b.ctx, leaf, list), std::sin(x), 1e-4) << x;
        leaf->flag(1) = 1;
        // The slope of a spline is less accurate than its value, hence the wider tolerance.
        EXPECT_NEAR(treeval::eval_table(b.ctx, leaf, list), std::cos(x), 2e-3) << x;
    }
    leaf->index = 2;
    b.point.x = 1.3, b.point.y = 0.7;
    struct Case { int f1, f2; double want; };
    // For x*y + x at (1.3, 0.7) the value is 2.21, the x slope y + 1 = 1.7, the y slope x = 1.3,
    // the mixed derivative 1 and the second x derivative 0.
    const Case cases[] = {{0, 0, 1.3 * 0.7 + 1.3}, {1, 0, 1.7}, {2, 0, 1.3}, {1, 2, 1}, {1, 1, 0}};
    for (const auto& c : cases) {
        leaf->flag(1) = std::uint8_t(c.f1), leaf->flag(2) = std::uint8_t(c.f2);
        EXPECT_NEAR(treeval::eval_table(b.ctx, leaf, list), c.want, 1e-9) << c.f1 << c.f2;
    }
    trees::destruct_tree(&leaf);
}

}  // namespace
