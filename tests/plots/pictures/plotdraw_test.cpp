// The plot kinds through plot execution: a CONTOUR, VECTOR, GRID and
// SURFACE request of a run without a window draw their pictures from the
// functions' known values; an evaluation that fails gives the ARITHMETIC
// ERROR frame and the run goes on; a plotted vector in a contour plot ends
// the showing with the script error at the function.
#include <gtest/gtest.h>

#include <string>

#include "../plotfixture.h"
#include "drawrecords.h"
#include "plots/pictures/plotdraw.h"
#include "plots/plotrun.h"

using plotfixture::setup;

namespace {

// A run of fields alone over the fixture's mesh with one plot record.
struct one_plot {
    setup s{4};
    // run receives the addresses of these members in the constructor, so a one_plot must stay
    // where it was built; a copy would point into the first object.
    plot_lists lists;
    plotstyle styles[6];
    plot_run run;
    // Points into lists.records, which gets no second record that could move this one.
    plotrec* rec = nullptr;
    one_plot(int kind, std::initializer_list<tree*> functions) {
        for (auto& st : styles) st.init(0);
        run.lists = &lists;
        run.mesh = &s.mesh;
        run.styles = styles;
        run.ctx = &s.ctx;
        run.elem = &s.elem;
        run.point = &s.point;
        run.silent = 1;
        const int b = lists.bases.push(nullptr);
        // Tests reach this base as bases[1], since indices start at 1 and only one is pushed.
        lists.bases[b].init(b, 10, 1, textloc{});
        if (kind == 7) lists.bases[b].vectors = 1;
        const int r = lists.records.append_new();
        rec = &lists.records[r];
        plot_defaults defaults;
        rec->setup(std::uint16_t(r), kind, 0, nullptr, defaults);
        // The record finds its base, and through it the plot mesh, by this index.
        rec->base_index = std::uint16_t(b);
        rec->captions.push_text("picture");
        for (tree* f : functions) {
            // Each function becomes its own list of region trees, here with a single tree; the
            // record then holds them until the destructor releases them.
            rec->region_trees.Resize(rec->region_trees.count + 1, -1);
            rec->region_trees[rec->region_trees.count].append(f);
        }
        // Has to happen before do_plot, which finds the drawing routine by the record's kind.
        plotdraw::register_kind_drawers();
    }
    ~one_plot() { rec->region_trees.Release(true); }
    // Reads back what do_plot left in the canvas: list 1 is the picture itself, list 2 the legend
    // beside it.
    std::vector<std::string> texts(int list) { return drawrecords::texts(drawrecords::read(rec->canvas, list)); }
    int count(int list, int op) { return drawrecords::count(drawrecords::read(rec->canvas, list), op); }
};

tree* vec(tree* a, tree* b) {
    tree* v = trees::make_node(ops::undef);
    trees::make_vector(v, a, b, plotfixture::num(0));
    v->value_class = Vector;
    return v;
}

bool has_text(const std::vector<std::string>& t, const std::string& s) {
    // Matches any part of a text, so a message is found inside a longer line.
    for (const auto& x : t)
        if (x.find(s) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(PlotKinds, PicturesOfTheFourKinds) {
    {
        SCOPED_TRACE("CONTOUR of x + y");
        one_plot p(plotkind::contourplot, {plotfixture::add(plotfixture::x(), plotfixture::y())});
        doplot::do_plot(p.run, *p.rec, false, true);
        ASSERT_EQ(p.rec->data2d.count(), 1);
        const plotmesh& m = *p.lists.bases[1].pmesh;
        // The tolerance is wide because nodes are evaluated a little inside their cells; the
        // maximum, 2 at the corner (1, 1), is allowed the same slack.
        for (int n = 1; n <= m.NODES; ++n) EXPECT_NEAR(p.rec->data2d[1][n], m.POS[n].x + m.POS[n].y, 2e-3);
        EXPECT_NEAR(p.rec->limits.data_max, 2, 2e-3);
        EXPECT_GE(p.rec->levels_used.count(), 5);
        EXPECT_GT(p.count(1, dl::poly) + p.count(1, dl::line), 20);
        EXPECT_FALSE(has_text(p.texts(1), "ERROR"));
    }
    {
        SCOPED_TRACE("CONTOUR of two functions with integrals");
        one_plot p(plotkind::contourplot, {plotfixture::x(), plotfixture::num(3)});
        // Must be set before do_plot, which fills integrals during the showing.
        p.rec->integrate = 1;
        doplot::do_plot(p.run, *p.rec, false, true);
        ASSERT_EQ(p.rec->integrals.count(), 2);
        // Over the unit square, x integrates to 1/2 and the constant 3 to 3 times the area, 3.
        EXPECT_NEAR(p.rec->integrals[1], 0.5, 1e-3);
        EXPECT_NEAR(p.rec->integrals[2], 3, 1e-9);
        EXPECT_TRUE(has_text(p.texts(2), "2a :") || has_text(p.texts(2), "2"));
    }
    {
        SCOPED_TRACE("VECTOR of (1, 2)");
        one_plot p(plotkind::vectorplot, {vec(plotfixture::num(1), plotfixture::num(2))});
        doplot::do_plot(p.run, *p.rec, false, true);
        // An assertion rather than an expectation, since the next line reads the first entry.
        ASSERT_GT(p.rec->vector_data.count(), 0);
        EXPECT_NEAR(p.rec->vector_data[1].y, 2, 1e-9);
        // At least three line records for each sample point: 100 points need 300 or more.
        EXPECT_GT(p.count(1, dl::line), 3 * p.lists.bases[1].vpoints.count() - 1);
    }
    {
        SCOPED_TRACE("GRID(2 x, y): framed to the displaced extent");
        one_plot p(plotkind::gridplot, {plotfixture::mul(plotfixture::num(2), plotfixture::x()), plotfixture::y()});
        doplot::do_plot(p.run, *p.rec, false, true);
        ASSERT_EQ(p.rec->grid_data.count(), 2);
        // Entry 2 is the high x of the box: the displacement 2 x carries the edge x = 1 to 2, so
        // the frame must follow the moved nodes and not the domain.
        EXPECT_NEAR(p.lists.bases[1].keepbox[2], 2, 1e-3);  // nodes are evaluated a little inside their cells
        EXPECT_GT(p.count(1, dl::line), 10);
    }
    {
        SCOPED_TRACE("SURFACE of x y");
        one_plot p(plotkind::surfaceplot, {plotfixture::mul(plotfixture::x(), plotfixture::y())});
        doplot::do_plot(p.run, *p.rec, false, true);
        // At least one filled polygon for each cell of the plot mesh.
        EXPECT_GT(p.count(1, dl::polyfill), p.lists.bases[1].pmesh->NCELLS - 1);
    }
}

TEST(PlotKinds, EvaluationFailuresAndScriptErrors) {
    {
        SCOPED_TRACE("an operator the evaluator refuses: the arithmetic error frame, the run goes on");
        tree* u = plotfixture::add(plotfixture::x(), trees::make_node(ops::kkkrhs));
        u->position = testtrees::at(5, 3);
        one_plot p(plotkind::contourplot, {u});
        fixtures::StreamCapture quiet;
        // The failure is dealt with inside do_plot and ends as text in the picture; letting it out
        // would stop the rest of the run.
        EXPECT_NO_THROW(doplot::do_plot(p.run, *p.rec, false, true));
        EXPECT_TRUE(has_text(p.texts(1), "ARITHMETIC ERROR"));
    }
    {
        SCOPED_TRACE("a vector in a contour plot is a script error at the function");
        tree* v = vec(plotfixture::num(1), plotfixture::num(2));
        v->position = testtrees::at(7, 9);
        one_plot p(plotkind::contourplot, {v});
        fixtures::StreamCapture quiet;
        try {
            // Unlike the failed evaluation above, a mistake in the script must leave do_plot as an
            // exception, carrying the rt_script code.
            doplot::do_plot(p.run, *p.rec, false, true);
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, rt_script);
            EXPECT_NE(e.message.find("Invalid Plot Data"), std::string::npos) << e.message;
        }
    }
}
