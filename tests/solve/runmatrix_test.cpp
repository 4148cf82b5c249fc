// The run's side of its matrices: a matrix bound to a run record reports on
// the host's progress box and convergence plot, its poll raises the run's
// halt request from inside a sparse operation, a "Stop Solver" request
// (stop code 106, not 105) ends a linear solve quietly, and a record without
// a thread reports nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/runtime/rtexception.h"
#include "fem/assembly/cmatrix.h"
#include "numeric/sparse/sparse_fixtures.h"
#include "numeric/solvers/sparsecg.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"
#include "solve/runmatrix.h"

namespace fs = std::filesystem;

namespace {

FILE* null_stream() {
    static FILE* f = std::fopen("/dev/null", "w");
    return f;
}

// A script file in a temporary folder and a thread (not started) for it.
struct run_fixture {
    fs::path dir;
    headless_run_host host{null_stream()};
    std::unique_ptr<PDEThread> thread;
    std::unique_ptr<pdedat> run;
    run_fixture() {
        dir = fs::temp_directory_path() / ("qv_runmatrix_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const fs::path file = dir / "m.pde";
        std::ofstream(file) << "TITLE 'm' VARIABLES u EQUATIONS div(grad(u)) = 0 END\n";
        thread = std::make_unique<PDEThread>(file.string().c_str(), &host, run_options());
        run = std::make_unique<pdedat>(thread.get(), bstring("m"), bstring(dir.string().c_str()), 1, false);
    }
    ~run_fixture() {
        run.reset();
        thread.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

}  // namespace

TEST(RunMatrixOwner, ProgressAndConvergencePlotOnTheHost) {
    run_fixture f;
    run_matrix_owner owner(*f.run);
    fem::cmatrix A;
    owner.bind(A);
    A.progress_start("Factoring", 40);
    A.progress_step(0, 16);
    A.progress_step(0, 32);
    EXPECT_EQ(f.host.progress().label, "Factoring");
    EXPECT_EQ(f.host.progress().count, 32);
    A.progress_begin(0);
    EXPECT_EQ(f.host.progress().label, "");
    EXPECT_EQ(f.host.progress().steps, 100);

    // No convergence plot on the panel: nothing is drawn.
    A.plot_residual(0.5);
    EXPECT_TRUE(f.host.convergence().empty());
    // Three residuals on an empty trace 0 land at x = 1, 2, 3; trace 1 is left alone.
    f.host.start_convergence(f.thread.get(), 2);
    for (double v : {1.0, 0.5, 0.25}) A.plot_residual(v);
    const auto traces = f.host.convergence();
    ASSERT_EQ(traces.size(), 2u);
    ASSERT_EQ(traces[0].size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(traces[0][k].first, float(k + 1));
        EXPECT_EQ(traces[0][k].second, float(1.0 / (1 << k)));
    }
    EXPECT_TRUE(traces[1].empty());
}

TEST(RunMatrixOwner, StopCodesAndHaltRequests) {
    run_fixture f;
    run_matrix_owner owner(*f.run);
    fem::cmatrix A;
    sparse_fixtures::poisson2d(A, 12);
    owner.bind(A);
    struct Case { int code; bool stop; };
    for (const Case c : {Case{0, false}, Case{105, false}, Case{106, true}}) {
        f.thread->set_stop_code(c.code);
        EXPECT_EQ(A.stop_requested(), c.stop) << c.code;
    }

    // A "Stop Solver" request ends the solve as a success with its iterate.
    dvectorpool vpool;
    sparsecg_control c;
    sparsecg::init(c);
    c.method = cg_orthomin;
    c.t1 = 1e-12;
    c.vpool = &vpool;
    dvector b(A.rows), x;
    b.fill(1.0);
    EXPECT_TRUE(sparsecg::cg(c, A, x, b));
    EXPECT_EQ(c.status, cg_status::stopped);
    f.thread->set_stop_code(105);
    EXPECT_TRUE(sparsecg::cg(c, A, x, b));
    EXPECT_EQ(c.status, cg_status::converged);

    // A halt request raised by the matrix's poll leaves the sparse operation as the halt exception.
    f.thread->request(4);
    int code = 0;
    try {
        A.poll();
    } catch (const rt_exception& e) {
        code = e.code;
    }
    EXPECT_EQ(code, rt_halt);
}

TEST(RunMatrixOwner, ARecordWithoutAThreadReportsNothing) {
    pdedat run;
    run_matrix_owner owner(run);
    fem::cmatrix A;
    owner.bind(A);
    A.progress_start("x", 5);
    A.progress_step(0, 3);
    A.progress_begin(0);
    A.plot_residual(1.0);
    A.poll();
    EXPECT_FALSE(A.stop_requested());
}
