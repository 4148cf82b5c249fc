// The run's solution data on real scripts: the parse, grid and analysis
// stages of a solver thread run as in a program, and the solve stage is a
// probe that maps the equations of the run's mesh and solves them by
// Newton's method on the dense form of the Jacobian.  A quadratic solution
// is reproduced exactly at the nodes by quadratic cells, the unknowns are
// the live nodes, and the values are the evaluator's solution.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

#include "expr/analysis/formulas.h"
#include "fem/asmcheck.h"
#include "fem/assembly/assembly.h"
#include "solve/control.h"
#include "idlerun.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"

namespace {

// What the probe stage found.
struct probe_result {
    int unknowns = 0, live_nodes = 0, images = 0;
    double worst = -1;     // largest nodal error against the exact solution
    bool bound = false;    // the values are the evaluator's solution
    std::string error;
};
probe_result probe;
double (*exact)(double x, double y) = nullptr;

// Maps the equations and takes Newton steps from zero on the dense Jacobian.
int probe_solve(pdedat& p) {
    try {
        p.map_equations();
        const fem::equation_map& q = p.equations();
        probe.unknowns = q.nunknowns;
        probe.live_nodes = p.live_nodes();
        fem::assembly_input in;
        p.fill_assembly_input(in);
        probe.images = int(in.images.size());
        int n = q.nunknowns;
        dvector u(n);
        for (int step = 0; step < 3; ++step) u = asmcheck::newton_step(*p.assembler, u, p.worker_pool());
        p.unpack_values(u);
        probe.bound = p.solution == &p.values;
        double worst = 0;
        for (int node = 1; node <= p.mesh->NODES; ++node) {
            if (!p.mesh->node_live(node)) continue;
            const dpoint3& at = p.mesh->POS[node];
            worst = std::max(worst, std::fabs(p.values[1][node] - exact(at.x, at.y)));
        }
        probe.worst = worst;
    } catch (const std::exception& e) {
        probe.error = e.what();
    }
    return RUN_NEXTSTAGE;
}

probe_result run(const std::string& text) {
    probe = probe_result{};
    runtests::job_folder f("qv_rundata_", text);
    runtests::quiet_host host;
    {
        PDEThread t(f.file().c_str(), &host, runtests::batch_options());
        t.stages.solve = probe_solve;
        t.run();
        runtests::wait_for_end(t, 20);
    }
    return probe;
}

}  // namespace

TEST(RunData, MapsAndSolvesTheScriptsProblem) {
    struct Case {
        const char* name;
        const char* script;
        double (*exact)(double, double);
        bool every_node_unknown;  // one unknown per live node (no images)
        int images;               // periodic image nodes
    };
    const Case cases[] = {
        {"a line with point values at its ends",
         "TITLE 'l' SELECT order=1 ngrid=4 COORDINATES cartesian1 VARIABLES u EQUATIONS u: dx(dx(u)) + 2 = 0\n"
         "BOUNDARIES REGION 1 START(0) POINT VALUE(u)=0 LINE TO (1) POINT VALUE(u)=0 END\n",
         [](double x, double) { return x * (1 - x); }, true, 0},
        {"quadratic, value sides",
         "TITLE 'q' SELECT ngrid=6 order=2 VARIABLES u EQUATIONS u: del2(u) - 4 = 0\n"
         "BOUNDARIES REGION 1 START(0,0) VALUE(u)=x^2+y^2 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE END\n",
         [](double x, double y) { return x * x + y * y; }, true, 0},
        {"quadratic, a natural side",
         "TITLE 'q' SELECT ngrid=6 order=2 VARIABLES u EQUATIONS u: del2(u) + 2 = 0\n"
         "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) NATURAL(u)=0 LINE TO (1,1) VALUE(u)=0 LINE TO (0,1)"
         " NATURAL(u)=0 LINE TO CLOSE END\n",
         [](double, double y) { return y * (1 - y); }, true, 0},
        {"periodic in x",
         "TITLE 'p' SELECT ngrid=6 order=2 VARIABLES u EQUATIONS u: del2(u) + 2 = 0\n"
         "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) PERIODIC(x-1,y) LINE TO (1,1) VALUE(u)=0"
         " LINE TO (0,1) NATURAL(u)=0 LINE TO CLOSE END\n",
         [](double, double y) { return y * (1 - y); }, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exact = c.exact;
        probe_result r = run(c.script);
        ASSERT_EQ(r.error, "");
        EXPECT_TRUE(r.bound);
        if (c.every_node_unknown) {
            EXPECT_EQ(r.unknowns, r.live_nodes);
        }
        if (c.images < 0) {
            EXPECT_GT(r.images, 0);
            EXPECT_EQ(r.unknowns, r.live_nodes);  // an image keeps its row: u(image) - u(partner) = 0
        }
        EXPECT_LT(r.worst, 1e-9);
    }
}
