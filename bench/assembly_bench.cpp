// Poisson assembly (P1 and P2 Jacobian and residual) on 1 and 8 workers against FreeFEM's varf assembly.
//
// The analysed equation div(grad(u)) + 4 = 0 is assembled on a structured
// triangulation of the unit square of about 1e5 and 1e6 cells: the equation
// map once (pattern, scatter map, colouring), then the Jacobian, the residual
// and the source on one worker and on eight.  The same mesh size is assembled
// by FreeFEM (`FreeFem++ -nw`, square(n, n), varf of the stiffness matrix and
// of the load) in the same run, when it is installed.  Each assembly is
// checked so that a fast wrong one fails: every Jacobian row sums to zero,
// the residual of the linear field x + 2y vanishes in the interior rows, the
// source sums to -4 (the load over the unit area), and the eight-worker
// results equal the one-worker results bit for bit.  The first Jacobian of
// each matrix, which builds its pattern, is timed on its own column; the
// machine's load average is printed with each mesh, since the speed-ups of a
// shared machine are only as good as its idle processors.  `--quick` runs
// the 1e5 meshes only.
#include "bench/benchmain.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "base/runtime/servicethread.h"
#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "fem/assembly/assembly.h"
#include "mesh/model/coremesh.h"
#include "numeric/sparse/sparsemx.h"
#include "tests/fem/asmcheck.h"
#include "tests/fem/gridhelp.h"

namespace {

// The process's processor time (all threads, user and system), in seconds.
double cpu_now() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + 1e-6 * double(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The n x n square grid of degree 1 or 2 over [0,1]^2, 2 n^2 triangles.
void grid(coremesh& m, int n, int degree) {
    int s = degree * n + 1;
    m.node_grow = m.cell_grow = 1 << 18;
    for (int j = 0; j < s; ++j)
        for (int i = 0; i < s; ++i) m.new_node_xy(double(i) / (s - 1), double(j) / (s - 1), 0);
    gridhelp::lay_triangles(m, n, degree, [&](int, int I, int J) { return 1 + I + s * J; });
}

using asmcheck::u_leaf;

struct poisson {
    analysis_problem P;
    formulas F;
    poisson() {
        P.coded = 1;  // no listings
        P.dimension = 2;
        P.field_count = 1;
        P.compartment_count = 1;
        P.variables.new_variable(nullptr, textloc{}, 0);
        P.names.emplace_back("u");
        P.global_flags.push_back(0);
        P.further_group.append(1);
        F.construct(&P);
        eqns::new_equation(F.equations);
        tree* lap = trees::new_unary(trees::new_unary(u_leaf(&P.names[0]), ops::grad), ops::vdiv);
        eqns::set_equation(F.equations, 1, trees::new_binary(ops::addop, lap, trees::make_constant(4)));
        F.analyze_eq(&P);
    }
};

struct timing {
    double map = 0, first = 0, jac = 0, res = 0, src = 0;
    double cpu = 0, wall = 0;  // processor and wall time of all the timed assemblies
};

bool have_freefem() { return std::system("command -v FreeFem++ > /dev/null 2>&1") == 0; }

// FreeFEM's matrix and load assembly times on square(n, n) with the order's elements; false when it did not run.
bool freefem(int n, int degree, double& matrix, double& load) {
    char dir[] = "/tmp/qvasmXXXXXX";
    if (!mkdtemp(dir)) return false;
    std::string base = std::string(dir) + "/a";
    {
        std::ofstream g(base + ".edp");
        g << "mesh Th = square(" << n << ", " << n << ");\n"
          << "fespace Vh(Th, P" << degree << ");\n"
          << "varf a(u, v) = int2d(Th)(dx(u)*dx(v) + dy(u)*dy(v));\n"
          << "varf l(u, v) = int2d(Th)(4*v);\n"
          << "real t0 = clock();\nmatrix A = a(Vh, Vh);\nreal t1 = clock();\n"
          << "real[int] b = l(0, Vh);\nreal t2 = clock();\n"
          << "cout << \"MATRIXTIME \" << (t1 - t0) << endl;\ncout << \"LOADTIME \" << (t2 - t1) << endl;\n";
    }
    std::string cmd = "FreeFem++ -nw -ng -v 0 " + base + ".edp > " + base + ".log 2>&1";
    bool ok = std::system(cmd.c_str()) == 0;
    matrix = load = 0;
    std::ifstream log(base + ".log");
    std::string line;
    while (std::getline(log, line)) {
        if (line.rfind("MATRIXTIME ", 0) == 0) matrix = std::atof(line.c_str() + 11);
        if (line.rfind("LOADTIME ", 0) == 0) load = std::atof(line.c_str() + 9);
    }
    std::remove((base + ".edp").c_str());
    std::remove((base + ".log").c_str());
    rmdir(dir);
    return ok && matrix > 0;
}

int failures = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        std::printf("  CHECK FAILED: %s\n", what);
        ++failures;
    }
}

void run_case(int n, int degree, ServiceThreadVector& pool, bool ff) {
    poisson pr;
    coremesh m(degree == 1 ? meshbasis::tri3 : meshbasis::tri6);
    grid(m, n, degree);
    fem::assembly_input in;
    in.mesh = &m;
    in.problem = &pr.F;
    in.run = &pr.P;
    in.params = &pr.F.params;
    in.nvars = 1;
    fem::assembly A(in);
    double t0 = now();
    A.map();
    double tmap = now() - t0;
    // The map again on the pool (the same map: the pooled stages compute each row and cell alone).
    double tpool = 1e30;
    for (int rep = 0; rep < 3; ++rep) {
        fem::assembly B(in);
        double b0 = now();
        B.map(&pool);
        tpool = std::min(tpool, now() - b0);
        check(B.equations().scatter == A.equations().scatter, "the pooled map's scatter map is the serial one");
    }
    const int N = A.equations().nunknowns;
    dvector u(N);
    for (int r = 1; r <= N; ++r) {
        const dpoint3& p = m.POS[A.equations().row_node[r]];
        u[r] = p.x + 2 * p.y;
    }
    SparseMx J1, J8;
    dvector F1, F8, S1, S8;
    timing t[2];
    t[0].map = t[1].map = tmap;
    // The first Jacobian of each matrix builds its pattern: timed with the assembly it serves.
    double a0 = now();
    A.jacobian(J1, u, nullptr);
    double a1 = now();
    A.jacobian(J8, u, &pool);
    double a2 = now();
    t[0].first = a1 - a0, t[1].first = a2 - a1;
    // One worker and eight in turn, the best of five each, so that a change in
    // the machine's load weighs on both alike.
    for (int k = 0; k < 2; ++k) t[k].jac = t[k].res = t[k].src = 1e30;
    for (int rep = 0; rep < 5; ++rep)
        for (int k = 0; k < 2; ++k) {
            ServiceThreadVector* p = k ? &pool : nullptr;
            SparseMx& J = k ? J8 : J1;
            dvector& F = k ? F8 : F1;
            dvector& S = k ? S8 : S1;
            double c0 = cpu_now();
            double a = now();
            A.jacobian(J, u, p);
            double b = now();
            A.residual(F, u, p);
            double c = now();
            A.source(S, u, p);
            double d = now();
            t[k].cpu += cpu_now() - c0, t[k].wall += d - a;
            t[k].jac = std::min(t[k].jac, b - a), t[k].res = std::min(t[k].res, c - b), t[k].src = std::min(t[k].src, d - c);
        }
    // Checks: zero row sums, the linear field's interior residual, the load, equal results.
    double worst = 0, big = 0;
    for (int i = 1; i <= N; ++i) {
        double s = 0;
        for (int p = 1; p <= J1.row(i).count(); ++p) s += J1.row(i).value(p), big = std::max(big, std::fabs(J1.row(i).value(p)));
        worst = std::max(worst, std::fabs(s));
    }
    check(big > 0 && worst <= 1e-12 * big, "Jacobian rows sum to zero");
    double interior = 0, load = 0;
    for (int r = 1; r <= N; ++r) {
        const dpoint3& p = m.POS[A.equations().row_node[r]];
        if (p.x > 0 && p.x < 1 && p.y > 0 && p.y < 1) interior = std::max(interior, std::fabs(F1[r]));
        load += S1[r];
    }
    check(interior < 1e-11, "residual of a linear field vanishes inside");
    check(std::fabs(load + 4) < 1e-9, "the load sums to -4");
    bool same = true;
    for (int r = 1; r <= N && same; ++r) {
        same = F1[r] == F8[r] && S1[r] == S8[r] && J1.row(r).count() == J8.row(r).count();
        for (int p = 1; same && p <= J1.row(r).count(); ++p) same = J1.row(r).value(p) == J8.row(r).value(p);
    }
    check(same, "8 workers give the 1-worker results bit for bit");

    int cells = m.NCELLS;
    double avg[1] = {0};
    if (getloadavg(avg, 1) < 1) avg[0] = -1;
    std::printf("P%d  %8d cells %8d unknowns   map %.3f s (8 workers %.3f s)   load %.1f\n", degree, cells, N, tmap, tpool,
                avg[0]);
    std::printf("    %-10s %10s %12s %10s %12s %10s %14s\n", "", "jacobian s", "cells/s", "residual s", "cells/s", "source s",
                "first jac s");
    for (int k = 0; k < 2; ++k)
        std::printf("    %-10s %10.4f %12.0f %10.4f %12.0f %10.4f %14.4f\n", k ? "8 workers" : "1 worker", t[k].jac,
                    cells / t[k].jac, t[k].res, cells / t[k].res, t[k].src, t[k].first);
    std::printf("    8-worker speed-up: jacobian %.2fx, residual %.2fx, source %.2fx, first jacobian (with its pattern) %.2fx\n",
                t[0].jac / t[1].jac, t[0].res / t[1].res, t[0].src / t[1].src, t[0].first / t[1].first);
    // What the machine gave: a shared machine's scheduler may hold the eight workers to fewer processors.
    std::printf("    processors held (processor time over wall time): 1 worker %.2f, 8 workers %.2f\n", t[0].cpu / t[0].wall,
                t[1].cpu / t[1].wall);
    if (ff) {
        double fm = 0, fl = 0;
        if (freefem(n, degree, fm, fl)) {
            std::printf("    FreeFEM    matrix %.4f s  load %.4f s\n", fm, fl);
            std::printf("    ratio FreeFEM / ours: jacobian %.2fx (1 worker), %.2fx (8 workers); "
                        "source against load %.2fx (1 worker), %.2fx (8 workers); "
                        "full residual against load %.2fx (1 worker)\n",
                        fm / t[0].jac, fm / t[1].jac, fl / t[0].src, fl / t[1].src, fl / t[0].res);
        } else {
            std::printf("    FreeFEM did not run\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    start_benchmark();
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    bool ff = have_freefem();
    if (!ff) std::printf("FreeFEM is not installed (Debian package freefem++): its columns are left out\n");
    ServiceThreadVector pool(8, nullptr, nullptr);
    const int sizes[2] = {224, 707};  // 2 n^2 cells: 1.0e5 and 1.0e6
    for (int s = 0; s < (quick ? 1 : 2); ++s)
        for (int degree : {1, 2}) run_case(sizes[s], degree, pool, ff);
    if (failures) {
        std::printf("%d checks failed\n", failures);
        return 1;
    }
    std::printf("all checks passed\n");
    return 0;
}
