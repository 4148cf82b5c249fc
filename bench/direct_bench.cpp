// The DIRECT solve of a coupled system of two variables against Eigen 3's SparseLU on the same matrix.
//
// Two Poisson equations coupled by first derivatives (u: div(grad(u)) +
// k dx(v) = f, v: div(grad(v)) - k dy(u) = g, k = 20) on the unit square at
// ORDER 2, with manufactured solutions u = sin(pi x) sin(pi y) and v = x (1 -
// x) y (1 - y) e^x: a nonsymmetric system, so its unknowns keep the numbering
// of the mesh's nodes.  Quorvan runs the script as the program does (parse,
// mesh, analysis, the steady driver with SELECT DIRECT, no regridding) on the
// default mesh (2,210 unknowns) and on finer ones; each run is timed from the
// parse to the end of the solve.  In the same run, on the run's own final
// (scaled) matrix, the band factor and solve of the DIRECT path are timed
// against Eigen's SparseLU with its COLAMD ordering, both checked by their
// relative residual (at most 1e-10), and the run's answer is checked against
// the manufactured solutions at every node (at most 1e-3), so that a fast
// wrong answer cannot pass.  The target: the 2,210-unknown run well under a
// second.  `--threads N` sets the workers (default 1).
#include "bench/benchmain.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <eigen3/Eigen/Sparse>
#include <eigen3/Eigen/SparseLU>

#include "fem/assembly/linearsetup.h"
#include "numeric/solvers/bandorder.h"
#include "solve/control.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"

namespace fs = std::filesystem;

namespace {

const double pi = 3.14159265358979323846;
const double target_time = 1.0;  // the default mesh's whole run

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// What one run gave.
struct result {
    double seconds = 0;        // the run from the parse to the end of the solve
    double error = -1;         // the largest nodal error of u and v
    int unknowns = 0;
    int node_width = 0;        // the band half-width in the node numbering
    int band_width = 0;        // the half-width the direct factor used
    double ours_ms = 0, eigen_ms = 0;   // factor and solve of the final matrix
    double ours_res = -1, eigen_res = -1;  // their relative residuals
    std::string error_text;
};
result current;
double run_start = 0;

double relative_residual(const SparseMx& A, const dvector& x, const dvector& b) {
    double rr = 0, bb = 0;
    for (int i = 1; i <= A.size(); ++i) {
        const ldvector& row = A.row(i);
        double s = 0;
        for (int k = 1; k <= row.count(); ++k) s += row.value(k) * x[row.key(k)];
        rr += (b[i] - s) * (b[i] - s);
        bb += b[i] * b[i];
    }
    return std::sqrt(rr / std::max(bb, 1e-300));
}

// In place of the plot stage: the time so far, the nodal errors, then the two factors of the final matrix.
int measured_plots(pdedat& p) {
    current.seconds = now() - run_start;
    current.unknowns = p.equations().nunknowns;
    compmesh& m = *p.mesh;
    double err = 0;
    for (int n = 1; n <= m.NODES; ++n) {
        const double x = m.POS[n].x, y = m.POS[n].y;
        const double ue = std::sin(pi * x) * std::sin(pi * y), ve = x * (1 - x) * y * (1 - y) * std::exp(x);
        err = std::max({err, std::fabs(p.values[1][n] - ue), std::fabs(p.values[2][n] - ve)});
    }
    current.error = err;
    SparseMx& A = p.matrix4;
    const int N = A.size();
    band_order plain;
    plain.identity(N);
    current.node_width = ordered_bandwidth(A, plain);
    dvector b(N), x(N);
    for (int i = 1; i <= N; ++i) b[i] = std::sin(0.1 * i) + 1;
    fem::linear_setup setup;
    double t0 = now();
    const bool ok = fem::direct_factor(setup, A);
    if (ok) fem::direct_solve(setup, x, b);
    current.ours_ms = 1e3 * (now() - t0);
    current.band_width = setup.band.kl;
    current.ours_res = ok ? relative_residual(A, x, b) : -1;
    std::vector<Eigen::Triplet<double>> t;
    for (int i = 1; i <= N; ++i)
        for (int k = 1; k <= A.row(i).count(); ++k) t.emplace_back(i - 1, A.row(i).key(k) - 1, A.row(i).value(k));
    Eigen::SparseMatrix<double> E(N, N);
    E.setFromTriplets(t.begin(), t.end());
    Eigen::VectorXd eb(N);
    for (int i = 1; i <= N; ++i) eb[i - 1] = b[i];
    t0 = now();
    Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> lu;
    lu.compute(E);
    Eigen::VectorXd ex = lu.solve(eb);
    current.eigen_ms = 1e3 * (now() - t0);
    if (lu.info() == Eigen::Success) {
        dvector xe(N);
        for (int i = 1; i <= N; ++i) xe[i] = ex[i - 1];
        current.eigen_res = relative_residual(A, xe, b);
    }
    return RUN_NEXTSTAGE;
}

std::string script(int ngrid) {
    std::ostringstream s;
    s << "TITLE 'coupled'\nSELECT direct regrid=off order=2 errlim=1e-4";
    if (ngrid > 0) s << " ngrid=" << ngrid;
    s << "\nCOORDINATES cartesian2\nVARIABLES u v\n"
      << "DEFINITIONS ue = sin(pi*x)*sin(pi*y)  ve = x*(1-x)*y*(1-y)*exp(x)  k = 20\n"
      << "EQUATIONS u: div(grad(u)) + k*dx(v) = div(grad(ue)) + k*dx(ve)\n"
      << "  v: div(grad(v)) - k*dy(u) = div(grad(ve)) - k*dy(ue)\n"
      << "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 VALUE(v)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    return s.str();
}

result run_ours(int ngrid, int threads) {
    current = result{};
    fs::path dir = fs::temp_directory_path() / ("qv_direct_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "coupled.pde").string();
    std::ofstream(file) << script(ngrid);
    static FILE* sink = std::fopen("/dev/null", "w");
    headless_run_host host(sink);
    run_options opts;
    opts.headless = opts.silent = opts.close_when_done = true;
    opts.threads = threads;
    run_start = now();
    {
        PDEThread t(file.c_str(), &host, opts);
        t.stages.finalplots = measured_plots;
        t.run();
        for (int k = 0; k < 3000000; ++k) {
            int s = t.state();
            if (s == RUN_EXIT || (s == RUN_IDLE && t.outcome() != outcome_none)) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        current.error_text = t.last_error;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return current;
}

}  // namespace

int main(int argc, char** argv) {
    start_benchmark();
    int threads = 1;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
    std::printf("Coupled pair, ORDER 2, SELECT DIRECT, %d worker(s)\n", threads);
    std::printf("%-10s %9s %11s %11s %10s %10s %10s %9s %9s %8s\n", "mesh", "unknowns", "node width", "band width",
                "nodal err", "run s", "factor ms", "Eigen ms", "ratio", "res");
    int failures = 0;
    double first_run = -1;
    for (int ngrid : {0, 20, 40}) {
        result r = run_ours(ngrid, threads);
        char label[24];
        std::snprintf(label, sizeof label, ngrid ? "ngrid %d" : "default", ngrid);
        if (!r.error_text.empty() || r.error < 0) {
            std::printf("%-10s FAILED: %s\n", label, r.error_text.c_str());
            ++failures;
            continue;
        }
        const bool right = r.error <= 1e-3 && r.ours_res >= 0 && r.ours_res <= 1e-10 && r.eigen_res >= 0 &&
                           r.eigen_res <= 1e-10;
        std::printf("%-10s %9d %11d %11d %10.2e %10.3f %10.1f %9.1f %9.2f %8.1e%s\n", label, r.unknowns, r.node_width,
                    r.band_width, r.error, r.seconds, r.ours_ms, r.eigen_ms, r.eigen_ms / std::max(r.ours_ms, 1e-3),
                    r.ours_res, right ? "" : "  WRONG");
        std::fflush(stdout);
        if (!right) ++failures;
        if (ngrid == 0) first_run = r.seconds;
    }
    std::printf("ratio column: Eigen SparseLU time / ours on the same matrix\n");
    if (first_run >= 0)
        std::printf("default mesh (2,210 unknowns): whole run %.3f s (target %.1f s): %s\n", first_run, target_time,
                    first_run <= target_time ? "met" : "MISSED");
    if (first_run < 0 || first_run > target_time) ++failures;
    return failures ? 1 : 0;
}
