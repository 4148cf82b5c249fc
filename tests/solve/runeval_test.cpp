// Evaluation at other points of a run: a script is parsed, meshed and
// analysed by the solver thread, then the definitions that hold EVAL are
// evaluated on its record, which searches the run's own mesh.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <strings.h>
#include <filesystem>
#include <memory>
#include <vector>
#include <fstream>
#include <string>
#include <thread>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/treeval.h"
#include "solve/evalspace.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runanalysis.h"
#include "solve/idlerun.h"

namespace fs = std::filesystem;

namespace {

using runtests::quiet_host;

// The definition of that name in the record's parameter table (null: none).
tree* definition(pdedat& p, const char* name) {
    for (int n = 1; n <= p.forms->params.count; ++n) {
        const param& r = p.forms->params[n];
        if (strcasecmp(r.name(), name) == 0) return r.definition;
    }
    return nullptr;
}

// The value of a definition, or the message of the error it raised.
std::string value_of(pdedat& p, const char* name) {
    tree* t = definition(p, name);
    if (!t) {
        std::string names;
        for (int n = 1; n <= p.forms->params.count; ++n) names += std::string(p.forms->params[n].name()) + ",";
        return std::string("no definition ") + name + " among " + names;
    }
    evalspace* w = evalspaces::create(current_context());
    w->bind(p);
    try {
        char text[40];
        std::snprintf(text, sizeof text, "%.12g", treeval::eval_scalar(w->contexts[0], t));
        return text;
    } catch (const rt_exception& e) {
        return e.message;
    }
}

}  // namespace

TEST(RunEval, EvalSearchesTheRunsMesh) {
    fs::path dir = fs::temp_directory_path() / ("qv_runeval_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "evalat.pde").string();
    std::ofstream(file) << "TITLE 'eval'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n"
                           "  a = EVAL(x + 2*y, 0.3, 0.4)\n  b = EVAL(x, 3, 0.5)\n"
                           "  c = EVAL(EVAL(y, 0.1, 0.9) + x, 0.75, 0.5)\n"
                           "  v = VAL(x + 2*y, 0.3, 0.4)\n  w = VAL(x, 3, 0.5)\n  g = EVAL(VAL(y, 0.5, 0.25) + x, 0.5, 0.5)\n"
                           "EQUATIONS\n  u: div(grad(u)) + 4 = 0\n"
                           "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    quiet_host host;
    run_options opts;
    {
        PDEThread t(file.c_str(), &host, opts);
        t.run();
        for (int k = 0; k < 2000 && !(t.state() == RUN_IDLE && t.outcome() != outcome_none); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(t.state(), RUN_IDLE);
        EXPECT_EQ(t.last_error, "");
        pdedat* p = t.record();
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->forms, nullptr);
        EXPECT_EQ(value_of(*p, "a"), "1.1");
        EXPECT_EQ(value_of(*p, "c"), "1.65");  // nested: the inner point is left for the outer one
        // VAL: the same value at a point; outside the mesh it is 0, inside an EVAL it leaves the EVAL's point.
        EXPECT_EQ(value_of(*p, "v"), "1.1");
        EXPECT_EQ(value_of(*p, "w"), "0");
        EXPECT_EQ(value_of(*p, "g"), "0.75");
        std::string outside = value_of(*p, "b");
        EXPECT_NE(outside.find("EVAL Point (3, 0.5)"), std::string::npos) << outside;
        EXPECT_NE(outside.find("Outside the Mesh"), std::string::npos) << outside;
        evalspaces::release(current_context());
        t.close();
        t.join();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

namespace {

using runtests::idle_run;

// Two regions: 'left' (0..1) and 'right' (1..2) of the unit strip; the outer path is named 'outer'.
std::string two_regions(const char* definitions) {
    return std::string("TITLE 'fits'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n") + definitions +
           "EQUATIONS\n  u: div(grad(u)) + 4 = 0\nBOUNDARIES\n"
           "  REGION 'left'\n    START 'outer' (0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "  REGION 'right'\n    START(1,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\nEND\n";
}

std::vector<int> flagged(const std::vector<std::uint8_t>& v) {
    std::vector<int> out;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i]) out.push_back(int(i) + 1);
    return out;
}

}  // namespace

TEST(RunEval, FitSelectorsNameRegionsAndEdges) {
    fs::path dir = fs::temp_directory_path() / ("qv_runfits_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "fits.pde").string();
    std::ofstream(file) << two_regions("  a = INTEGRAL(u, 'right')\n  b = BINTEGRAL(u, 'outer')\n  c = INTEGRAL(u)\n"
                                       "  d = BINTEGRAL(u, 'outer', 'left')\n  corner = POINT(1, 1)\n"
                                       "  inside = POINT(0.5, 0.5)\n");
    {
        idle_run run(file);
        pdedat* p = run.t->record();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(run.t->last_error, "");
        ASSERT_EQ(p->fit_covers.size(), 4u);
        int right = p->domain.find_region_name(bstring("right"));
        int left = p->domain.find_region_name(bstring("left"));
        ASSERT_GT(right, 0);
        EXPECT_EQ(flagged(p->fit_covers[0].regions), std::vector<int>{right});
        EXPECT_EQ(flagged(p->fit_covers[2].regions), (std::vector<int>{1, 2}));  // no selector: everywhere
        // The analysis builds the integrand only where the fit is evaluated.
        ASSERT_NE(p->analysis, nullptr);
        EXPECT_TRUE(p->analysis->fits[0].covers_compartment(right));
        EXPECT_FALSE(p->analysis->fits[0].covers_compartment(left));
        // The named path: the edges of the loop 'outer', all of region 'left', three of them on the outside.
        int outer = p->domain.loops.find_name(bstring("outer"));
        ASSERT_GT(outer, 0);
        std::vector<int> edges = flagged(p->fit_covers[1].boundaries);
        EXPECT_EQ(int(edges.size()), p->domain.loops[outer].edges.count());
        for (int e : edges) EXPECT_TRUE(p->domain.edges[e].regions.find(left)) << e;
        EXPECT_EQ(flagged(p->fit_covers[1].regions), std::vector<int>{left});
        EXPECT_EQ(flagged(p->fit_covers[3].regions), std::vector<int>{left});
        EXPECT_EQ(flagged(p->fit_covers[3].boundaries), edges);
        // Named points: the one on a joint is tied to the joint's mesh node, the other to none.
        tree* corner = definition(*p, "corner");
        ASSERT_NE(corner, nullptr);
        int node = 0, inner = -1;
        for (int n = 1; n <= p->forms->params.count; ++n) {
            if (strcasecmp(p->forms->params[n].name(), "corner") == 0) node = p->forms->params[n].point_node;
            if (strcasecmp(p->forms->params[n].name(), "inside") == 0) inner = p->forms->params[n].point_node;
        }
        ASSERT_GT(node, 0);
        EXPECT_DOUBLE_EQ(p->mesh->POS[node].x, 1);
        EXPECT_DOUBLE_EQ(p->mesh->POS[node].y, 1);
        EXPECT_EQ(inner, 0);
    }
    // A constraint's sets are those of the integrals it holds.
    std::string script = two_regions("");
    std::ofstream(file) << script.insert(script.find("BOUNDARIES"),
                                         "CONSTRAINTS\n  INTEGRAL(u, 'right') = 1\n  BINTEGRAL(u, 'outer') = 0\n");
    {
        idle_run run(file);
        pdedat* p = run.t->record();
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->forms, nullptr) << run.t->last_error;
        ASSERT_EQ(p->forms->constraints.count, 2) << run.t->last_error;
        const constraint& c = p->forms->constraints[1];
        const constraint& d = p->forms->constraints[2];
        int right = p->domain.find_region_name(bstring("right")), left = p->domain.find_region_name(bstring("left"));
        EXPECT_TRUE(c.regions.test(right));
        EXPECT_FALSE(c.regions.test(left));
        EXPECT_FALSE(c.regions2.test(left) || c.regions2.test(right));
        EXPECT_TRUE(d.regions2.test(left));
        EXPECT_FALSE(d.regions2.test(right) || d.regions.test(left));
        int edges = 0;
        for (int e = 1; e <= p->domain.edges.count; ++e) edges += d.edges.test(e) + 2 * c.edges.test(e);
        EXPECT_EQ(edges, p->domain.loops[p->domain.loops.find_name(bstring("outer"))].edges.count());
    }
    // Names that mean nothing, or a region that is not one.
    struct Case { const char* defs; const char* message; };
    const Case cases[] = {
        {"  a = INTEGRAL(u, 'middle')\n", "Can't Find Region middle"},
        {"  a = BINTEGRAL(u, 'nowhere')\n", "Can't Find FEATURE nowhere"},
        {"  a = BINTEGRAL(u, 'outer', 'nowhere')\n", ""},  // a second name need not be a region
        {"  a = INTEGRAL(u, 7)\n", "No Evaluation Regions Found for Volume Integral"},  // no region 7: without dialogs, Abort
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.defs);
        std::ofstream(file) << two_regions(c.defs);
        idle_run run(file);
        if (*c.message) {
            EXPECT_NE(run.t->last_error.find(c.message), std::string::npos) << run.t->last_error;
            EXPECT_EQ(run.t->outcome(), outcome_script);
        } else {
            EXPECT_EQ(run.t->last_error, "");
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
