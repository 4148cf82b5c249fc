// Error estimation on a run: a script is parsed, meshed and analysed by the
// solver thread; the estimator then works on the run's own record (its
// values, equation map, settings, FRONT and RESOLVE items).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/runtime/rtcontext.h"
#include "solve/estimate/measures.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"
#include "solve/idlerun.h"

namespace fs = std::filesystem;

namespace {

using runtests::quiet_host;

using runtests::idle_run;

}  // namespace

TEST(MeasuresRun, TheRunsValuesFrontsAndResolveItems) {
    fs::path dir = fs::temp_directory_path() / ("qv_measures_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "measures.pde").string();
    std::ofstream(file) << "TITLE 'measures'\nCOORDINATES cartesian2\nVARIABLES u\n"
                           "EQUATIONS\n  u: div(grad(u)) = 0\n"
                           "RESOLVE (x + 2*y)\nFRONT (x - 0.4, 0.1)\n"
                           "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = x LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    {
        idle_run run(file);
        pdedat* p = run.t->record();
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->forms, nullptr) << run.t->last_error;
        ASSERT_NE(p->mesh, nullptr);
        p->map_equations();
        compmesh& m = *p->mesh;
        // u = x solves the equation exactly in every basis.
        for (int n = 1; n <= m.NODES; ++n) p->values[1][n] = m.POS[n].x;
        measures::build_measure(*p, 0);
        const double rms = measures::measure_ss(*p, 1.0, false);
        EXPECT_LT(rms, 1e-10);
        ASSERT_EQ(p->var_ranges.count(), 1);
        EXPECT_NEAR(p->var_ranges[1], 1.0, 1e-12);
        // The residual of the exact values is rounding; its norm is too.
        dvector u;
        p->pack_values(u);
        p->assembler->residual(p->opvec, u, nullptr);
        p->assembler->source(p->source, u, nullptr);
        p->rhs.create(p->opvec.count());
        for (int i = 1; i <= p->rhs.count(); ++i) p->rhs[i] = p->source[i] - p->opvec[i];
        EXPECT_LT(measures::res_norm(*p), 1e-10);
        EXPECT_EQ(p->var_resnorms.count(), 1);
        // FRONT: the cells crossing x = 0.4 are raised, the others keep their (zero) error.
        const double front = measures::map_fronts(*p);
        EXPECT_GT(front, 0);
        int raised = 0;
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            double lo = 1e30, hi = -1e30;
            for (int k = 1; k <= 3; ++k) lo = std::min(lo, m.POS[m.NODIX(c, k)].x), hi = std::max(hi, m.POS[m.NODIX(c, k)].x);
            const bool crossed = lo < 0.4 && hi > 0.4;
            if (crossed) {
                EXPECT_GT(m.MEASURE[c], 0) << "cell " << c;
                ++raised;
            } else {
                EXPECT_LT(m.MEASURE[c], 1e-10) << "cell " << c;
            }
        }
        EXPECT_GT(raised, 0);
        EXPECT_GT(measures::max_measure(*p), 0);
        // RESOLVE of a linear expression: fitted exactly, the error stays as it was.
        std::vector<double> before(std::size_t(m.NCELLS) + 1);
        for (int c = 1; c <= m.NCELLS; ++c) before[std::size_t(c)] = m.MEASURE[c];
        EXPECT_LT(measures::resolve(*p, 0.0), 1e-7);
        ASSERT_EQ(p->measure_data.resolve_errors.count(), 1);
        // The item's fit record holds the projection, valid for the expressions that read it.
        ASSERT_EQ(p->resolve_fits.count(), 1);
        const int k = p->resolve_fits[1];
        ASSERT_GE(p->fitres.values.count(), k);
        EXPECT_TRUE(p->fitres.is_valid(k));
        ASSERT_EQ(p->fitres.values[k].count(), m.NODES);
        for (int n = 1; n <= m.NODES; ++n) {
            if (m.node_live(n)) {
                EXPECT_NEAR(p->fitres.values[k][n], m.POS[n].x + 2 * m.POS[n].y, 1e-6) << "node " << n;
            }
        }
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (m.cell_live(c)) {
                EXPECT_NEAR(m.MEASURE[c], before[std::size_t(c)], 1e-7) << "cell " << c;
            }
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(MeasuresRun, TheSteadyRunRefinesAlongAFront) {
    // u = x is solved exactly on every mesh, so only the FRONT at x = 0.37
    // asks for refinement: the cells along it end much smaller than those far from it.
    fs::path dir = fs::temp_directory_path() / ("qv_measures_front_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "front.pde").string();
    std::ofstream(file) << "TITLE 'front'\nCOORDINATES cartesian2\nSELECT ngrid = 6\nVARIABLES u\n"
                           "EQUATIONS\n  u: div(grad(u)) = 0\nFRONT (x - 0.37, 0.005)\n"
                           "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = x LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    {
        idle_run run(file);
        pdedat* p = run.t->record();
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->mesh, nullptr) << run.t->last_error;
        EXPECT_GT(p->grid_number, 1) << run.t->last_error;
        compmesh& m = *p->mesh;
        double near = 0, far = 0;
        int n_near = 0, n_far = 0;
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            double lo = 1e30, hi = -1e30, cx = 0;
            const dpoint3 &a = m.POS[m.NODIX(c, 1)], &b = m.POS[m.NODIX(c, 2)], &d = m.POS[m.NODIX(c, 3)];
            for (const dpoint3* q : {&a, &b, &d}) lo = std::min(lo, q->x), hi = std::max(hi, q->x), cx += q->x / 3;
            const double area = 0.5 * std::fabs((b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y));
            if (lo < 0.37 && hi > 0.37) near += area, ++n_near;
            else if (cx > 0.75) far += area, ++n_far;
        }
        ASSERT_GT(n_near, 0);
        ASSERT_GT(n_far, 0);
        EXPECT_LT(near / n_near, 0.25 * far / n_far) << "near " << near / n_near << " far " << far / n_far;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
