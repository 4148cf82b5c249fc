// The whole run of Poisson's equation against FreeFEM and DOLFINx: wall time and peak memory at equal error.
//
// The problem is div(grad(u)) + 2 pi^2 sin(pi x) sin(pi y) = 0 on the unit
// square with u = 0 on its sides, whose solution is sin(pi x) sin(pi y).
// Quorvan runs the script hidden (`quorvan -S -T8`: parse, mesh, analyse,
// solve, a contour and an elevation plot and a SUMMARY with the L2 error)
// on a uniform mesh of about 1e5 and 1e6 unknowns at ORDER 1 and 2.  In the
// same run FreeFEM (`FreeFem++ -nw`, square(n, n), UMFPACK) and DOLFINx
// (Debian's python3-dolfinx, one process, CG with hypre BoomerAMG to a
// relative true residual of 1e-10) solve the same problem with the same
// number of unknowns; each program is a child process whose wall time and
// peak resident memory are measured, and each prints its L2 error.  A peer
// that is not installed is skipped with a message.  Checks, so that a fast
// wrong answer fails: every program's L2 error is that of its basis on such
// a mesh (below 5e-5 for P1 and 5e-7 for P2 at 1e5 unknowns, a tenth of that
// at 1e6), and Quorvan's is at most twice the smaller of the peers'.
// `--quick` runs the 1e5 cases only.
//
// The eigen row: the six lowest Dirichlet modes of the unit disk, whose
// eigenvalues are the squared Bessel zeros j_{m,k}^2 (5.7832, 14.682 twice,
// 26.375 twice, 30.471).  Quorvan (ORDER 2, MODES 6, the mesh refined by the
// error estimate to about 1.5e4 unknowns) runs with one worker and with
// eight; FreeFEM (P2 on a disk of about as many unknowns, ARPACK
// shift-invert at 0) beside it.  Checks: every program's six eigenvalues
// within 1e-5 of the known ones, and eight workers no slower than one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/childrun.h"

namespace {

using childrun::have;
using childrun::number_after;
using childrun::quorvan_exe;
using childrun::read_file;

struct measured {
    bool ran = false;    // the program ran and printed its error
    double seconds = 0;  // wall time
    double mb = 0;       // peak resident memory
    double error = 0;    // L2 error it printed
    long unknowns = 0;   // unknowns it reported (0 when it does not say)
};

// Runs a child and keeps its cost in the measurement.
bool run_child(const std::string& dir, const std::string& command, const std::string& log, measured& m) {
    childrun::cost c;
    bool ok = childrun::run(dir, command, log, c);
    m.seconds = c.seconds;
    m.mb = c.mb;
    return ok;
}

measured run_quorvan(const std::string& dir, int order, int ngrid) {
    std::ofstream(dir + "/whole.pde")
        << "TITLE 'whole run'\nSELECT\n    order = " << order << "\n    ngrid = " << ngrid
        << "\n    regrid = off\n    errlim = 1e-4\nCOORDINATES\n    cartesian2\nVARIABLES\n    u\n"
           "DEFINITIONS\n    exact = sin(pi*x)*sin(pi*y)\nEQUATIONS\n    u: div(grad(u)) + 2*pi^2*exact = 0\n"
           "BOUNDARIES\n    REGION 'square'\n        START(0, 0)\n        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO "
           "(0, 1) TO CLOSE\nPLOTS\n    CONTOUR(u)\n    ELEVATION(u, exact) FROM (0, 0.5) TO (1, 0.5)\n"
           "    SUMMARY('Poisson')\n        REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'L2 error'\nEND\n";
    measured m;
    std::string cmd = "env HOME='" + dir + "' '" + quorvan_exe() + "' -S -T8 whole.pde";
    bool ok = run_child(dir, cmd, dir + "/quorvan.out", m);
    std::string out = read_file(dir + "/quorvan.out"), log = read_file(dir + "/whole.log");
    m.error = number_after(out, "L2 error=");
    double nodes = number_after(log, "Nodes=");
    m.unknowns = std::isfinite(nodes) ? long(nodes) : 0;
    m.ran = ok && std::isfinite(m.error);
    if (!m.ran) std::printf("  quorvan did not finish: %s\n", out.substr(0, 400).c_str());
    return m;
}

measured run_freefem(const std::string& dir, int order, int n) {
    std::ofstream(dir + "/whole.edp")
        << "int n = " << n << ";\nmesh Th = square(n, n);\nfespace Vh(Th, P" << order << ");\nVh u, v;\n"
        << "func ue = sin(pi*x)*sin(pi*y);\nfunc f = 2*pi^2*sin(pi*x)*sin(pi*y);\n"
        << "solve Poisson(u, v, solver = UMFPACK) = int2d(Th)(dx(u)*dx(v) + dy(u)*dy(v)) - int2d(Th)(f*v)"
           " + on(1, 2, 3, 4, u = 0);\n"
        << "real err = sqrt(int2d(Th, qforder = 7)((u - ue)^2));\n"
        << "cout << \"L2ERROR \" << err << endl;\ncout << \"NDOF \" << Vh.ndof << endl;\n";
    measured m;
    bool ok = run_child(dir, "FreeFem++ -nw -ng -v 0 whole.edp", dir + "/freefem.out", m);
    std::string out = read_file(dir + "/freefem.out");
    m.error = number_after(out, "L2ERROR ");
    m.unknowns = long(number_after(out, "NDOF "));
    m.ran = ok && std::isfinite(m.error);
    return m;
}

const char* dolfinx_script =
    "import sys\n"
    "from mpi4py import MPI\n"
    "import numpy as np\n"
    "import ufl\n"
    "from dolfinx import mesh, fem\n"
    "import dolfinx.fem.petsc\n"
    "from petsc4py import PETSc\n"
    "n, p = int(sys.argv[1]), int(sys.argv[2])\n"
    "msh = mesh.create_unit_square(MPI.COMM_WORLD, n, n)\n"
    "V = fem.FunctionSpace(msh, ('CG', p))\n"
    "msh.topology.create_connectivity(1, 2)\n"
    "facets = mesh.locate_entities_boundary(msh, 1, lambda x: np.full(x.shape[1], True))\n"
    "bc = fem.dirichletbc(PETSc.ScalarType(0), fem.locate_dofs_topological(V, 1, facets), V)\n"
    "u, v = ufl.TrialFunction(V), ufl.TestFunction(V)\n"
    "x = ufl.SpatialCoordinate(msh)\n"
    "ue = ufl.sin(ufl.pi * x[0]) * ufl.sin(ufl.pi * x[1])\n"
    "a = ufl.inner(ufl.grad(u), ufl.grad(v)) * ufl.dx\n"
    "L = 2 * ufl.pi**2 * ue * v * ufl.dx\n"
    "problem = dolfinx.fem.petsc.LinearProblem(a, L, bcs=[bc], petsc_options={'ksp_type': 'cg', 'pc_type': "
    "'hypre', 'pc_hypre_type': 'boomeramg', 'ksp_rtol': 1e-10, 'ksp_norm_type': 'unpreconditioned'})\n"
    "uh = problem.solve()\n"
    "e = fem.assemble_scalar(fem.form((uh - ue)**2 * ufl.dx(metadata={'quadrature_degree': 2 * p + 3})))\n"
    "print('L2ERROR', np.sqrt(msh.comm.allreduce(e, op=MPI.SUM)))\n"
    "print('NDOF', V.dofmap.index_map.size_global)\n";

measured run_dolfinx(const std::string& dir, int order, int n) {
    std::ofstream(dir + "/whole.py") << dolfinx_script;
    measured m;
    // The forms are compiled once per order and cached; the warm-up keeps that out of the timing.
    measured warm;
    run_child(dir, "/usr/bin/python3 whole.py 4 " + std::to_string(order), dir + "/dolfinx_warm.out", warm);
    bool ok = run_child(dir, "/usr/bin/python3 whole.py " + std::to_string(n) + " " + std::to_string(order),
                        dir + "/dolfinx.out", m);
    std::string out = read_file(dir + "/dolfinx.out");
    m.error = number_after(out, "L2ERROR ");
    m.unknowns = long(number_after(out, "NDOF "));
    m.ran = ok && std::isfinite(m.error);
    return m;
}

int failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("  CHECK FAILED: %s\n", what.c_str());
        ++failures;
    }
}

struct size_case {
    int order;
    double unknowns;  // about
    int ngrid;        // Quorvan's mesh density for that many unknowns
    int n;            // the peers' square(n, n)
};


// --- The disk's Dirichlet eigenvalues ----------------------------------------

const double disk_known[6] = {5.783185962946784, 14.681970642123893, 14.681970642123893,
                              26.374616427163247, 26.374616427163247, 30.471262343662087};

struct modes_measured {
    bool ran = false;
    childrun::cost cost;
    double lambda[6] = {};
    long unknowns = 0;
};

double worst_relative(const modes_measured& m) {
    double w = 0;
    for (int k = 0; k < 6; ++k) w = std::max(w, std::fabs(m.lambda[k] - disk_known[k]) / disk_known[k]);
    return w;
}

modes_measured run_quorvan_disk(const std::string& dir, int threads) {
    std::ofstream(dir + "/disk.pde")
        << "TITLE 'disk modes'\nSELECT\n    modes = 6\n    order = 2\n    errlim = 7e-6\nCOORDINATES\n    cartesian2\n"
           "VARIABLES\n    u\nEQUATIONS\n    u: div(grad(u)) + lambda*u = 0\nBOUNDARIES\n    REGION 'disk'\n"
           "        START(1, 0)\n        VALUE(u) = 0  ARC(CENTER = 0, 0) ANGLE = 360\nPLOTS\n    SUMMARY\n"
           "        REPORT(lambda) AS 'lambda'\nEND\n";
    modes_measured m;
    std::string cmd = "env HOME='" + dir + "' '" + quorvan_exe() + "' -S -T" + std::to_string(threads) + " disk.pde";
    bool ok = childrun::run(dir, cmd, dir + "/quorvan.out", m.cost);
    // The eigenvalue file carries nine digits ("   k:  value" after EIGENVALUES).
    std::string eig = read_file(dir + "/disk.eig"), log = read_file(dir + "/disk.log");
    std::size_t at = eig.find("EIGENVALUES");
    m.ran = ok && at != std::string::npos;
    for (int k = 0; k < 6 && m.ran; ++k) {
        std::size_t line = eig.find("\n   " + std::to_string(k + 1) + ":", at);
        m.ran = line != std::string::npos;
        if (m.ran) m.lambda[k] = std::strtod(eig.c_str() + eig.find(':', line) + 1, nullptr);
    }
    double nodes = number_after(log, "Nodes=");
    m.unknowns = std::isfinite(nodes) ? long(nodes) : 0;
    if (!m.ran) std::printf("  quorvan (disk modes) did not finish: %s\n", read_file(dir + "/quorvan.out").substr(0, 400).c_str());
    return m;
}

modes_measured run_freefem_disk(const std::string& dir, int n) {
    std::ofstream(dir + "/disk.edp")
        << "int n = " << n << ";\nborder c(t = 0, 2*pi) { x = cos(t); y = sin(t); label = 1; }\n"
        << "mesh Th = buildmesh(c(n));\nfespace Vh(Th, P2);\nVh u, v;\n"
        << "varf va(u, v) = int2d(Th)(dx(u)*dx(v) + dy(u)*dy(v)) + on(1, u = 0);\n"
        << "varf vb(u, v) = int2d(Th)(u*v);\nmatrix A = va(Vh, Vh, solver = sparsesolver);\n"
        << "matrix B = vb(Vh, Vh, solver = CG, eps = 1e-20);\nint nev = 6;\nreal[int] ev(nev);\nVh[int] eV(nev);\n"
        << "int k = EigenValue(A, B, sym = true, sigma = 0, value = ev, vector = eV, tol = 1e-10, maxit = 0, ncv = 0);\n"
        << "cout.precision(14);\ncout << \"NDOF \" << Vh.ndof << endl;\n"
        << "for (int i = 0; i < nev; i++) cout << \"EIGEN\" << i + 1 << \" \" << ev[i] << endl;\n";
    modes_measured m;
    bool ok = childrun::run(dir, "FreeFem++ -nw -ng -v 0 disk.edp", dir + "/freefem.out", m.cost);
    std::string out = read_file(dir + "/freefem.out");
    m.ran = ok;
    for (int k = 0; k < 6; ++k) {
        m.lambda[k] = number_after(out, "EIGEN" + std::to_string(k + 1) + " ");
        m.ran = m.ran && std::isfinite(m.lambda[k]);
    }
    m.unknowns = long(number_after(out, "NDOF "));
    return m;
}

// The eigen row: Quorvan with one and eight workers, FreeFEM beside it when installed.
void disk_modes_row(const std::string& dir, bool ff) {
    modes_measured one = run_quorvan_disk(dir, 1), eight = run_quorvan_disk(dir, 8);
    modes_measured f = ff ? run_freefem_disk(dir, 140) : modes_measured{};
    auto cell = [](const modes_measured& m) {
        char b[80];
        if (!m.ran) return std::string("-");
        std::snprintf(b, sizeof b, "%7.2f %7.0f %9.2e (%ld)", m.cost.seconds, m.cost.mb, worst_relative(m), m.unknowns);
        return std::string(b);
    };
    std::printf("\n%-12s | %-34s | %-34s | %-34s | %s\n", "disk modes", "Quorvan -T1 (s, MB, worst rel, n)",
                "Quorvan -T8", "FreeFEM", "ratios");
    std::string ratios;
    char b[96];
    if (one.ran && eight.ran) {
        std::snprintf(b, sizeof b, "T1/T8 %.2fx  ", one.cost.seconds / eight.cost.seconds);
        ratios += b;
    }
    if (f.ran && eight.ran) {
        std::snprintf(b, sizeof b, "FreeFEM/T8 %.2fx time  ", f.cost.seconds / eight.cost.seconds);
        ratios += b;
    }
    std::printf("%-12s | %-34s | %-34s | %-34s | %s\n", "P2 6 modes", cell(one).c_str(), cell(eight).c_str(),
                cell(f).c_str(), ratios.c_str());
    check(one.ran && eight.ran, "disk modes: Quorvan ran and wrote its eigenvalues");
    for (const modes_measured* m : {&one, &eight, &f})
        if (m->ran) check(worst_relative(*m) < 1e-5, "disk modes: six eigenvalues within 1e-5 of j_{m,k}^2");
    if (one.ran && eight.ran) check(eight.cost.seconds <= one.cost.seconds, "disk modes: eight workers no slower than one");
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::vector<size_case> cases = {
        {1, 1e5, 300, 316}, {2, 1e5, 150, 158}, {1, 1e6, 1000, 1000}, {2, 1e6, 500, 500}};
    bool ff = have("command -v FreeFem++"), dx = have("/usr/bin/python3 -c 'import dolfinx'");
    if (!ff) std::printf("FreeFEM (FreeFem++) is not installed: its column is skipped\n");
    if (!dx) std::printf("DOLFINx (python3-dolfinx) is not installed: its column is skipped\n");
    char tmpl[] = "/tmp/qvwholeXXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    std::string dir = tmpl;
    std::printf("%-10s %10s | %-28s | %-28s | %-28s | %s\n", "case", "unknowns", "Quorvan (s, MB, L2)",
                "FreeFEM (s, MB, L2)", "DOLFINx (s, MB, L2)", "time and memory ratios (peer/ours)");
    for (const size_case& c : cases) {
        if (quick && c.unknowns > 2e5) continue;
        measured q = run_quorvan(dir, c.order, c.ngrid);
        measured f = ff ? run_freefem(dir, c.order, c.n) : measured{};
        measured d = dx ? run_dolfinx(dir, c.order, c.n) : measured{};
        auto cell = [](const measured& m) {
            char b[64];
            if (!m.ran) return std::string("-");
            std::snprintf(b, sizeof b, "%7.2f %7.0f %9.2e", m.seconds, m.mb, m.error);
            return std::string(b);
        };
        char name[32];
        std::snprintf(name, sizeof name, "P%d %.0e", c.order, c.unknowns);
        std::string ratios;
        auto ratio = [&](const char* who, const measured& m) {
            if (!m.ran || !q.ran) return;
            char b[96];
            std::snprintf(b, sizeof b, "%s %.2fx time %.2fx memory  ", who, m.seconds / q.seconds, m.mb / q.mb);
            ratios += b;
        };
        ratio("FreeFEM", f);
        ratio("DOLFINx", d);
        std::printf("%-10s %10ld | %-28s | %-28s | %-28s | %s\n", name, q.unknowns, cell(q).c_str(), cell(f).c_str(),
                    cell(d).c_str(), ratios.c_str());
        double bound = (c.order == 1 ? 5e-5 : 5e-7) * (c.unknowns > 2e5 ? 0.1 : 1.0);
        check(q.ran, std::string(name) + ": Quorvan ran and reported its L2 error");
        if (q.ran) check(q.error < bound, std::string(name) + ": Quorvan's L2 error is that of its basis");
        double best = 1e300;
        for (const measured* m : {&f, &d})
            if (m->ran) {
                check(m->error < bound, std::string(name) + ": a peer's L2 error is that of its basis");
                best = std::min(best, m->error);
            }
        if (q.ran && best < 1e300) check(q.error <= 2 * best, std::string(name) + ": Quorvan's error within 2x the peers'");
        std::fflush(stdout);
    }
    disk_modes_row(dir, ff);
    std::string clean = "rm -rf '" + dir + "'";
    if (std::system(clean.c_str()) != 0) std::printf("could not remove %s\n", dir.c_str());
    std::printf(failures ? "%d check(s) failed\n" : "all checks passed\n", failures);
    return failures ? 1 : 0;
}
