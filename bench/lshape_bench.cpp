// The adaptive L-shape at ORDER 2 against FreeFEM's metric adaptation and its uniform P2 mesh.
//
// Laplace's equation on the L-shaped domain [-1,1]^2 less the quadrant x > 0,
// y < 0, with u = r^(2/3) sin(2 theta / 3) on the boundary: the solution is
// that function, singular at the re-entrant corner.  Quorvan runs the script
// as the program does (parse, mesh, analysis, steady driver with its error
// estimate and regridding) for a falling sequence of error limits; each run
// is timed from the parse to the end of the solve and checked by its L2
// error against the exact solution (bench/meshintegral.h: a Gauss rule of
// degree 9 on every cell, the same for every run, checked first on fields of
// known integral over the run's mesh), so that a fast wrong answer cannot
// pass.  In the
// same run FreeFEM (`FreeFem++ -nw`, when installed) solves the problem with
// P2 elements on meshes adapted by its metric (adaptmesh on the solution's
// Hessian, tightened until the L2 error is below the target) and on a
// uniform mesh; its L2 error is computed by its own int2d with a rule of the
// same degree.  The target: an L2 error of at most 3e-7 within 2 s.
// The multigrid's robustness on the graded mesh: each run's final matrix is
// solved again by conjugate gradients with the multigrid cycle (to a
// relative residual of 1e-9, checked), and so is the P2 Laplacian of a
// uniform mesh of about as many unknowns; the adapted mesh may take at most
// three times the uniform mesh's iterations.
// `--quick` stops at the first error limit that meets the target and runs a
// smaller uniform FreeFEM mesh; `--threads N` sets the workers (default 8);
// `--errlim E` runs ours once at that limit, `--select "..."` adds settings,
// `--passes` prints the time and size of each regrid pass; `--check` makes
// one coarse run whose integration checks alone decide the exit code.
#include "bench/benchmain.h"
#include "bench/inprocess.h"
#include "bench/meshintegral.h"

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

#include "base/containers/dvectorpool.h"
#include "numeric/solvers/amg.h"
#include "numeric/solvers/sparsecg.h"
#include "numeric/sparse/sparsemx.h"
#include "solve/control.h"
#include "solve/evalspace.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"

namespace fs = std::filesystem;

namespace {

const double pi = 3.14159265358979323846;
const double target_error = 3e-7, target_time = 2.0;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double exact(double x, double y) {
    double t = std::atan2(y, x);
    if (t < 0) t += 2 * pi;
    return std::pow(std::hypot(x, y), 2.0 / 3) * std::sin(2 * t / 3);
}

// What one run of ours gave.
struct result {
    double seconds = 0, l2 = -1, estimate = 0;
    int unknowns = 0, cells = 0, grids = 0;
    int amg_adapted = -1, amg_uniform = -1;  // multigrid iterations on the final matrix and on a uniform one (-1: failed)
    std::string error;
};
result current;
double run_start = 0;  // when the run's thread was started

// Fields of known integral over the L-shape ([-1,1]^2 less the quadrant of
// x > 0, y < 0): polynomials the rule integrates exactly and a trigonometric
// field, each the square's integral less the quadrant's.
const meshintegral::known_field lshape_fields[] = {
    {"1", [](double, double) { return 1.0; }, 3.0},
    {"x^2", [](double x, double) { return x * x; }, 4.0 / 3 - 1.0 / 3},
    {"x y", [](double x, double y) { return x * y; }, 0.25},
    {"x^4 y^4", [](double x, double y) { return x * x * x * x * y * y * y * y; }, 4.0 / 25 - 1.0 / 25},
    {"cos(pi x/2) cos(pi y/2)", [](double x, double y) { return std::cos(pi * x / 2) * std::cos(pi * y / 2); },
     12 / (pi * pi)},
};

// Conjugate gradients with the multigrid cycle on A x = A x* (x* smooth) to a
// relative residual of 1e-9: the iterations, or -1 when the build or the solve
// failed or the true residual is not that small.
int multigrid_iterations(SparseMx& A) {
    const int n = A.size();
    amg_precond M;
    if (!M.build(A)) return -1;
    dvector xs(n), b, x;
    for (int i = 1; i <= n; ++i) xs[i] = std::sin(i / 3.0) + 0.1 * i / n;
    A.mv(b, xs);
    dvectorpool vpool;
    sparsecg_control c;
    sparsecg::init(c);
    c.method = cg_pcg;
    c.preconditioner = pc_amg;
    c.amg = &M;
    c.t1 = 1e-9;
    c.limit = 2000;
    c.vpool = &vpool;
    if (!sparsecg::cg(c, A, x, b)) return -1;
    dvector Ax;
    A.mv(Ax, x);
    double rr = 0, bb = 0;
    for (int i = 1; i <= n; ++i) rr += (b[i] - Ax[i]) * (b[i] - Ax[i]), bb += b[i] * b[i];
    return std::sqrt(rr) <= 1e-8 * std::sqrt(bb) ? c.iterations : -1;
}

// The P2 Laplacian of an m x m grid of squares on the unit square, each cut
// into two right triangles, the boundary nodes fixed: (2m + 1)^2 rows.
void uniform_p2(SparseMx& A, int m) {
    const int s = 2 * m + 1, n = s * s;
    static const double K[6][6] = {{6, 1, 1, -4, 0, -4},  {1, 3, 0, -4, 0, 0},   {1, 0, 3, 0, 0, -4},
                                   {-4, -4, 0, 16, -8, 0}, {0, 0, 0, -8, 16, -8}, {-4, 0, -4, 0, -8, 16}};
    A.construct(n, n);
    auto id = [&](int I, int J) { return J * s + I + 1; };
    auto boundary = [&](int I, int J) { return I == 0 || J == 0 || I == s - 1 || J == s - 1; };
    for (int b = 0; b < m; ++b)
        for (int a = 0; a < m; ++a) {
            const int x = 2 * a, y = 2 * b;
            const int t[2][6][2] = {
                {{x, y}, {x + 2, y}, {x, y + 2}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}},
                {{x + 2, y + 2}, {x, y + 2}, {x + 2, y}, {x + 1, y + 2}, {x + 1, y + 1}, {x + 2, y + 1}}};
            for (const auto& tri : t)
                for (int r = 0; r < 6; ++r) {
                    if (boundary(tri[r][0], tri[r][1])) continue;
                    for (int c = 0; c < 6; ++c)
                        if (!boundary(tri[c][0], tri[c][1]) && K[r][c] != 0)
                            A.add(id(tri[r][0], tri[r][1]), id(tri[c][0], tri[c][1]), K[r][c] / 6.0);
                }
        }
    for (int J = 0; J < s; ++J)
        for (int I = 0; I < s; ++I)
            if (boundary(I, J)) A.store(id(I, J), id(I, J), 1.0);
}

// In place of the plot stage: the time so far, then the checks.
int measured_plots(pdedat& p) {
    current.seconds = now() - run_start;
    // The error routine first integrates fields of known integral over this mesh.
    if (!meshintegral::check_integrals(p, lshape_fields, 1e-9, "the run's mesh")) {
        current.error = "the benchmark's own integration is wrong";
        return RUN_NEXTSTAGE;
    }
    current.l2 = meshintegral::l2_error(p, exact);
    current.estimate = p.rms_xerror;
    current.unknowns = p.equations().nunknowns;
    current.cells = p.live_cells();
    current.grids = p.grid_number;
    // The run's final (scaled) matrix, and a uniform one of about its size.
    current.amg_adapted = multigrid_iterations(p.matrix4);
    SparseMx U;
    uniform_p2(U, std::max(2, int(std::lround((std::sqrt(double(p.matrix4.size())) - 1) / 2))));
    current.amg_uniform = multigrid_iterations(U);
    return RUN_NEXTSTAGE;
}

std::string extra_select;  // further SELECT settings (--select "...")
bool show_passes = false;  // --passes: the time and size of each regrid pass
int (*standard_solve)(pdedat&) = nullptr;
double pass_start = 0;

// The standard solve stage, reporting each pass's time and size when asked.
int reported_solve(pdedat& p) {
    if (show_passes) {
        pass_start = now();
        p.pass_report = [](pdedat& q) {
            const double t = now();
            std::printf("  pass %2d: %7d unknowns %7d cells  RMS error %.3e  %.3f s (at %.3f s)\n", q.grid_number,
                        q.equations().nunknowns, q.live_cells(), q.rms_xerror, t - pass_start, t - run_start);
            pass_start = t;
        };
    }
    return standard_solve(p);
}

std::string script(double errlim, int threads) {
    std::ostringstream s;
    s << "TITLE 'L-shape'\nSELECT order=2 errlim=" << errlim << " threads=" << threads << " gridlimit=40 " << extra_select << "\n"
      << "COORDINATES cartesian2\nVARIABLES u\n"
      << "DEFINITIONS\n  r = sqrt(x^2 + y^2)\n  th = atan2(y, x)\n  exact = r^(2/3)*sin(2*th/3)\n"
      << "EQUATIONS\n  u: div(grad(u)) = 0\n"
      << "BOUNDARIES\n  REGION 1\n    START(0, 0)\n"
      << "    VALUE(u) = exact LINE TO (1, 0) TO (1, 1) TO (-1, 1) TO (-1, -1) TO (0, -1) TO CLOSE\nEND\n";
    return s.str();
}

// One run of the script; the wall-clock time covers everything from the parse on.
result run_ours(double errlim, int threads) {
    current = result{};
    run_start = now();
    std::string error = inprocess::run(script(errlim, threads), threads, [](pdedat& p) { measured_plots(p); },
                                       [](PDEThread& t) {
                                           standard_solve = t.stages.solve;
                                           t.stages.solve = reported_solve;
                                       });
    if (current.error.empty()) current.error = error;
    return current;
}

bool have_freefem() { return std::system("command -v FreeFem++ > /dev/null 2>&1") == 0; }

// What a FreeFEM run reported.
struct ff_result {
    bool ok = false;
    double seconds = 0, l2 = -1;
    int unknowns = 0;
};

// Runs a FreeFEM script that prints "RESULT seconds l2 unknowns".
ff_result freefem(const std::string& body) {
    ff_result r;
    char dir[] = "/tmp/qvlshapeXXXXXX";
    if (!mkdtemp(dir)) return r;
    std::string base = std::string(dir) + "/l";
    {
        std::ofstream g(base + ".edp");
        g << "border a1(t=0, 1){x=t; y=0; label=1;}\n"
          << "border a2(t=0, 1){x=1; y=t; label=1;}\n"
          << "border a3(t=0, 1){x=1-2*t; y=1; label=1;}\n"
          << "border a4(t=0, 1){x=-1; y=1-2*t; label=1;}\n"
          << "border a5(t=0, 1){x=-1+t; y=-1; label=1;}\n"
          << "border a6(t=0, 1){x=0; y=-1+t; label=1;}\n"
          << "func real th() { real t = atan2(y, x); if (t < 0) t += 2*pi; return t; }\n"
          << "func ex = (x^2 + y^2)^(1./3)*sin(2*th()/3);\n"
          << body
          << "cout << \"RESULT \" << (clock() - t0) << \" \" << err << \" \" << Vh.ndof << endl;\n";
    }
    std::string cmd = "FreeFem++ -nw -ng -v 0 " + base + ".edp > " + base + ".log 2>&1";
    r.ok = std::system(cmd.c_str()) == 0;
    std::ifstream log(base + ".log");
    std::string line;
    while (std::getline(log, line))
        if (line.rfind("RESULT ", 0) == 0) {
            std::istringstream in(line.substr(7));
            in >> r.seconds >> r.l2 >> r.unknowns;
        }
    r.ok = r.ok && r.l2 >= 0;
    std::remove((base + ".edp").c_str());
    std::remove((base + ".log").c_str());
    rmdir(dir);
    return r;
}

// FreeFEM's P2 solve with metric adaptation: adaptmesh on the solution with
// its error level halved each time, until the L2 error meets the target.
ff_result freefem_adapted() {
    std::ostringstream t;
    t << target_error;
    const std::string target = t.str();  // "3e-07" (std::to_string would print 0.000000)
    return freefem(
        "real t0 = clock();\n"
        "mesh Th = buildmesh(a1(8) + a2(8) + a3(16) + a4(16) + a5(8) + a6(8));\n"
        "fespace Vh(Th, P2);\nVh u, v;\nreal err = 1; real tol = 0.01;\n"
        "problem lap(u, v, solver=sparsesolver) = int2d(Th)(dx(u)*dx(v) + dy(u)*dy(v)) + on(1, u=ex);\n"
        "for (int k = 0; k < 30; ++k) {\n"
        "  lap;\n"
        "  err = sqrt(int2d(Th, qforder=9)((u - ex)^2));\n"
        "  if (err <= " + target + " || Vh.ndof > 400000) break;\n"
        "  Th = adaptmesh(Th, u, err=tol, nbvx=1000000);\n"
        "  tol = tol/2;\n"
        "}\n");
}

// FreeFEM's P2 solve on a uniform mesh of n segments per unit side.
ff_result freefem_uniform(int n) {
    std::string N = std::to_string(n), N2 = std::to_string(2 * n);
    return freefem("real t0 = clock();\n"
                   "mesh Th = buildmesh(a1(" + N + ") + a2(" + N + ") + a3(" + N2 + ") + a4(" + N2 + ") + a5(" + N +
                   ") + a6(" + N + "));\n"
                   "fespace Vh(Th, P2);\nVh u, v;\n"
                   "solve lap(u, v, solver=sparsesolver) = int2d(Th)(dx(u)*dx(v) + dy(u)*dy(v)) + on(1, u=ex);\n"
                   "real err = sqrt(int2d(Th, qforder=9)((u - ex)^2));\n");
}

}  // namespace

int main(int argc, char** argv) {
    start_benchmark();
    bool quick = false, check_only = false;
    int threads = 8;
    double only = 0;  // --errlim E: that one run of ours, no comparison
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        else if (std::strcmp(argv[i], "--errlim") == 0 && i + 1 < argc) only = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--select") == 0 && i + 1 < argc) extra_select = argv[++i];
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--passes") == 0) show_passes = true;
        else if (std::strcmp(argv[i], "--check") == 0) check_only = true;
    }
    if (check_only) {
        // One coarse run: its mesh takes the integration checks, and its error must be that of a coarse P2 mesh.
        result r = run_ours(1e-3, 1);
        const bool ok = r.error.empty() && r.l2 > 0 && r.l2 < 1e-2;
        std::printf("integration checks on the run's mesh: %s (L2 error %.3e with %d unknowns)\n", ok ? "passed" : r.error.c_str(),
                    r.l2, r.unknowns);
        return ok ? 0 : 1;
    }
    int failures = 0;
    std::printf("L-shape, u = r^(2/3) sin(2 theta/3) on the boundary, ORDER 2, %d worker(s)\n", threads);
    std::printf("%-22s %10s %10s %10s %7s %6s %9s %9s %9s\n", "run", "L2 error", "estimate", "unknowns", "grids", "", "seconds",
                "mg adapt", "mg unif");
    double best_time = -1, best_error = -1;
    int best_amg[2] = {-1, -1};  // the multigrid iterations of that run: adapted, uniform
    std::vector<double> limits = {1e-5, 3e-6, 1e-6, 3e-7, 1.5e-7, 1e-7};
    if (only > 0) limits = {only};
    for (double errlim : limits) {
        result r = run_ours(errlim, threads);
        if (!r.error.empty() || r.l2 < 0) {
            std::printf("errlim %-15g FAILED: %s\n", errlim, r.error.c_str());
            ++failures;
            break;
        }
        char label[40];
        std::snprintf(label, sizeof label, "ours errlim %g", errlim);
        std::printf("%-22s %10.3e %10.3e %10d %7d %6s %9.3f %9d %9d\n", label, r.l2, r.estimate, r.unknowns, r.grids, "",
                    r.seconds, r.amg_adapted, r.amg_uniform);
        std::fflush(stdout);
        // The multigrid on the graded mesh: converged, and within three times the uniform mesh's iterations.
        if (r.amg_adapted < 0 || r.amg_uniform < 0 || r.amg_adapted > 3 * r.amg_uniform) {
            std::printf("MULTIGRID NOT ROBUST: %d iterations on the adapted mesh, %d on a uniform one\n", r.amg_adapted,
                        r.amg_uniform);
            ++failures;
        }
        if (r.l2 <= target_error && best_time < 0) {
            best_time = r.seconds, best_error = r.l2;
            best_amg[0] = r.amg_adapted, best_amg[1] = r.amg_uniform;
            if (quick) break;
        }
    }
    ff_result fa, fu;
    if (only > 0) return failures ? 1 : 0;
    if (have_freefem()) {
        fa = freefem_adapted();
        if (fa.ok) {
            std::printf("%-22s %10.3e %10s %10d %7s %6s %9.3f\n", "FreeFEM adaptmesh P2", fa.l2, "", fa.unknowns, "", "", fa.seconds);
        } else {
            std::printf("FreeFEM adaptmesh P2: did not run\n");
        }
        fu = freefem_uniform(quick ? 60 : 150);
        if (fu.ok) {
            std::printf("%-22s %10.3e %10s %10d %7s %6s %9.3f\n", "FreeFEM uniform P2", fu.l2, "", fu.unknowns, "", "", fu.seconds);
        } else {
            std::printf("FreeFEM uniform P2: did not run\n");
        }
    } else {
        std::printf("FreeFEM is not installed: no comparison\n");
    }
    if (best_time < 0) {
        std::printf("TARGET MISSED: no run reached an L2 error of %g\n", target_error);
        ++failures;
    } else {
        std::printf("first run at L2 <= %g: error %.3e in %.3f s (target %.1f s): %s\n", target_error, best_error,
                    best_time, target_time, best_time <= target_time ? "met" : "MISSED");
        if (fa.ok && fa.seconds > 0)
            std::printf("ratio FreeFEM adaptmesh time / ours: %.2f (its error %.3e)\n", fa.seconds / best_time, fa.l2);
        if (best_amg[1] > 0)
            std::printf("ratio multigrid iterations adapted / uniform mesh of the same size: %.2f (%d / %d, at most 3)\n",
                        double(best_amg[0]) / best_amg[1], best_amg[0], best_amg[1]);
        if (fu.ok && fu.seconds > 0)
            std::printf("ratio FreeFEM uniform time / ours: %.2f (its error %.3e, %.0fx ours)\n", fu.seconds / best_time,
                        fu.l2, fu.l2 / best_error);
    }
    return failures ? 1 : 0;
}
