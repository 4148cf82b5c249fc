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
// Quorvan's reported error is checked against one integrated here over the
// mesh of an untimed rerun of the same script (see check_reported_error).
// `--quick` runs the 1e5 cases only, `--time` the heat and eigen rows alone,
// `--steady` the four Poisson rows alone, `--check` that error check alone
// on one coarse P2 run.
//
// The time-dependent rows: the heat equation at ORDER 2 on about 1e5
// unknowns to t = 0.1, under Quorvan's step control and by 80 fixed BDF2
// steps, each beside FreeFEM and DOLFINx (one process and eight) taking
// fixed BDF2 steps, as many as bring their error to Quorvan's or below.
// Every program writes its end values on one lattice and the error is
// computed here, the same way for all (see run_quorvan_heat).
//
// The eigen row: the six lowest Dirichlet modes of the unit disk, whose
// eigenvalues are the squared Bessel zeros j_{m,k}^2 (5.7832, 14.682 twice,
// 26.375 twice, 30.471).  Quorvan (ORDER 2, MODES 6, the mesh refined by the
// error estimate, ERRLIM 2e-5) runs with one worker and with eight; FreeFEM
// (P2 on a polygonal disk, ARPACK shift-invert at 0) at the same accuracy:
// its boundary count is raised until its worst relative error is no larger
// than the larger of 1e-5 and Quorvan's.  Checks: Quorvan's six eigenvalues
// within 1e-5 of the known ones, and eight workers no slower than one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/childrun.h"
#include "bench/inprocess.h"
#include "bench/meshintegral.h"

namespace {

// The machine's 1-minute load average (-1 when it cannot be read).
double load_average() {
    double v = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &v) != 1) v = -1;
        std::fclose(f);
    }
    return v;
}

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

// ---- the time-dependent row: the heat equation, P2, about 1e5 unknowns ----
// u_t = div(grad(u)) on the unit square, u = 0 on its sides, from the mode
// sin(pi x) sin(pi y) to t = 0.1, where the exact solution is that mode times
// exp(-2 pi^2 t).  Every program writes its end values on the same lattice
// of 101 x 101 points and the error is computed here, the same way for all:
// the root mean square of the difference from the exact mode over the
// lattice.  Quorvan steps the problem under its own error control (TORDER 3,
// TERRLIM 2e-6) and, as the peers do, by 80 fixed BDF2 steps (FIXDT); each
// peer takes fixed BDF2 steps (the first by backward Euler) with its matrix
// factored or preconditioned once per step kind, and its step count is
// chosen so that its error is no larger than Quorvan's run it is set beside
// (from 80 steps by the formula's second order, then checked and raised
// until it holds).  Peers: FreeFEM (UMFPACK) and DOLFINx (CG with hypre
// BoomerAMG to a relative residual of 1e-12, on one process and on eight
// under mpirun -n 8).

constexpr int lattice = 101;  // lattice points per side, at spacing 1 / (lattice - 1)

// The RMS error over the lattice values against the decaying mode at t =
// 0.1 (NaN when the count is wrong).  The mode is symmetric in x and y, so
// the order of the values within the lattice does not matter.
double lattice_error(const std::vector<double>& v) {
    if (v.size() != std::size_t(lattice) * lattice) return std::nan("");
    const double pi = 3.14159265358979323846, decay = std::exp(-2 * pi * pi * 0.1);
    double sum = 0;
    for (int j = 0; j < lattice; ++j)
        for (int i = 0; i < lattice; ++i) {
            const double x = double(i) / (lattice - 1), y = double(j) / (lattice - 1);
            const double d = v[std::size_t(j) * lattice + std::size_t(i)] - decay * std::sin(pi * x) * std::sin(pi * y);
            sum += d * d;
        }
    return std::sqrt(sum / double(v.size()));
}

// The numbers after the marker of the text (the whole text with an empty marker).
std::vector<double> numbers_after(const std::string& text, const std::string& marker) {
    std::vector<double> out;
    std::size_t at = marker.empty() ? 0 : text.find(marker);
    if (at == std::string::npos) return out;
    const char* c = text.c_str() + at + marker.size();
    while (*c) {
        char* end = nullptr;
        const double x = std::strtod(c, &end);
        if (end == c) {
            ++c;
            continue;
        }
        out.push_back(x);
        c = end;
    }
    return out;
}

// fixed > 0: that many fixed BDF2 steps; else the step control at TORDER 3.
measured run_quorvan_heat(const std::string& dir, int ngrid, int fixed) {
    std::string select = fixed > 0 ? "\n    fixdt" : "\n    terrlim = 2e-6\n    torder = 3";
    std::string by = fixed > 0 ? " BY " + std::to_string(0.1 / fixed) : "";
    std::ofstream(dir + "/heat.pde")
        << "TITLE 'heat run'\nSELECT\n    order = 2\n    ngrid = " << ngrid << "\n    regrid = off" << select
        << "\nCOORDINATES\n    cartesian2\nVARIABLES\n    u\nINITIAL VALUES\n    u = sin(pi*x)*sin(pi*y)\nEQUATIONS\n"
           "    u: div(grad(u)) = dt(u)\nBOUNDARIES\n    REGION 'square'\n        START(0, 0)\n        VALUE(u) = 0  "
           "LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 0.1"
        << by << "\nPLOTS\n    FOR t = endtime\n    TABLE(u) POINTS = (" << lattice << ", " << lattice
        << ") FILE = 'heat.tbl'\nEND\n";
    std::remove((dir + "/heat.tbl").c_str());
    std::remove((dir + "/heat_1.tbl").c_str());
    measured m;
    std::string cmd = "env HOME='" + dir + "' '" + quorvan_exe() + "' -S -T8 heat.pde";
    bool ok = run_child(dir, cmd, dir + "/quorvan_heat.out", m);
    std::string log = read_file(dir + "/heat.log");
    // A time run numbers its table by the plot time's place ("heat_1.tbl").
    std::string table = read_file(dir + "/heat_1.tbl");
    if (table.empty()) table = read_file(dir + "/heat.tbl");
    m.error = lattice_error(numbers_after(table, "DATA {"));
    double nodes = number_after(log, "Nodes=");
    m.unknowns = std::isfinite(nodes) ? long(nodes) : 0;
    m.ran = ok && std::isfinite(m.error);
    if (!m.ran) std::printf("  quorvan did not finish the heat run: %s\n", read_file(dir + "/quorvan_heat.out").substr(0, 400).c_str());
    return m;
}

measured run_freefem_heat(const std::string& dir, int n, int steps) {
    std::ofstream(dir + "/heat.edp")
        << "int n = " << n << ";\nint N = " << steps << ";\nmesh Th = square(n, n);\nfespace Vh(Th, P2);\n"
        << "Vh u, v, u1, u2;\nreal T = 0.1, dt = T / N, t = 0;\nu1 = sin(pi*x)*sin(pi*y);\n"
        << "problem euler(u, v, solver = UMFPACK) = int2d(Th)(u*v/dt + dx(u)*dx(v) + dy(u)*dy(v))"
           " - int2d(Th)(u1*v/dt) + on(1, 2, 3, 4, u = 0);\n"
        << "int k = 0;\n"
        << "problem bdf2(u, v, solver = UMFPACK, init = k) = int2d(Th)(1.5*u*v/dt + dx(u)*dx(v) + dy(u)*dy(v))"
           " - int2d(Th)((2*u1 - 0.5*u2)*v/dt) + on(1, 2, 3, 4, u = 0);\n"
        << "euler; t = dt; u2 = u1; u1 = u;\n"
        << "for (int s = 2; s <= N; ++s) { bdf2; k = 1; t = s*dt; u2 = u1; u1 = u; }\n"
        << "{\nofstream f(\"heat.lat\");\nf.precision(15);\nint L = " << lattice - 1 << ";\n"
        << "for (int j = 0; j <= L; ++j) for (int i = 0; i <= L; ++i) f << u(real(i)/L, real(j)/L) << endl;\n}\n"
        << "cout << \"NDOF \" << Vh.ndof << endl;\n";
    std::remove((dir + "/heat.lat").c_str());
    measured m;
    bool ok = run_child(dir, "FreeFem++ -nw -ng -v 0 heat.edp", dir + "/freefem_heat.out", m);
    std::string out = read_file(dir + "/freefem_heat.out");
    m.error = lattice_error(numbers_after(read_file(dir + "/heat.lat"), ""));
    m.unknowns = long(number_after(out, "NDOF "));
    m.ran = ok && std::isfinite(m.error);
    return m;
}

const char* dolfinx_heat_script =
    "import sys\n"
    "from mpi4py import MPI\n"
    "import numpy as np\n"
    "import ufl\n"
    "from dolfinx import mesh, fem, geometry\n"
    "import dolfinx.fem.petsc\n"
    "from petsc4py import PETSc\n"
    "n, N, L = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])\n"
    "msh = mesh.create_unit_square(MPI.COMM_WORLD, n, n)\n"
    "V = fem.FunctionSpace(msh, ('CG', 2))\n"
    "msh.topology.create_connectivity(1, 2)\n"
    "facets = mesh.locate_entities_boundary(msh, 1, lambda x: np.full(x.shape[1], True))\n"
    "bc = fem.dirichletbc(PETSc.ScalarType(0), fem.locate_dofs_topological(V, 1, facets), V)\n"
    "u, v = ufl.TrialFunction(V), ufl.TestFunction(V)\n"
    "u1, u2, uh = fem.Function(V), fem.Function(V), fem.Function(V)\n"
    "u1.interpolate(lambda x: np.sin(np.pi * x[0]) * np.sin(np.pi * x[1]))\n"
    "dt = 0.1 / N\n"
    "def solver(c, rhs):\n"
    "    a = fem.form(c * u * v / dt * ufl.dx + ufl.inner(ufl.grad(u), ufl.grad(v)) * ufl.dx)\n"
    "    A = dolfinx.fem.petsc.assemble_matrix(a, bcs=[bc])\n"
    "    A.assemble()\n"
    "    ksp = PETSc.KSP().create(msh.comm)\n"
    "    ksp.setOperators(A)\n"
    "    ksp.setType('cg')\n"
    "    ksp.getPC().setType('hypre')\n"
    "    ksp.getPC().setHYPREType('boomeramg')\n"
    "    ksp.setTolerances(rtol=1e-12)\n"
    "    return ksp, fem.form(rhs * v / dt * ufl.dx)\n"
    "def step(ksp, L_form):\n"
    "    b = dolfinx.fem.petsc.assemble_vector(L_form)\n"
    "    dolfinx.fem.petsc.apply_lifting(b, [fem.form(u * v * ufl.dx)], [[bc]])\n"
    "    b.ghostUpdate(addv=PETSc.InsertMode.ADD, mode=PETSc.ScatterMode.REVERSE)\n"
    "    dolfinx.fem.petsc.set_bc(b, [bc])\n"
    "    ksp.solve(b, uh.vector)\n"
    "    uh.x.scatter_forward()\n"
    "euler, Le = solver(1.0, u1)\n"
    "step(euler, Le)\n"
    "u2.x.array[:] = u1.x.array\n"
    "u1.x.array[:] = uh.x.array\n"
    "bdf2, Lb = solver(1.5, 2 * u1 - 0.5 * u2)\n"
    "for s in range(2, N + 1):\n"
    "    step(bdf2, Lb)\n"
    "    u2.x.array[:] = u1.x.array\n"
    "    u1.x.array[:] = uh.x.array\n"
    "g = np.linspace(0, 1, L + 1)\n"
    "X, Y = np.meshgrid(g, g)\n"
    "pts = np.zeros(((L + 1) ** 2, 3))\n"
    "pts[:, 0], pts[:, 1] = X.ravel(), Y.ravel()\n"
    "tree = geometry.BoundingBoxTree(msh, msh.topology.dim)\n"
    "cells = geometry.compute_colliding_cells(msh, geometry.compute_collisions(tree, pts), pts)\n"
    "vals = np.full(len(pts), -np.inf)\n"
    "own = [i for i in range(len(pts)) if len(cells.links(i)) > 0]\n"
    "if own:\n"
    "    vals[own] = uh.eval(pts[own], np.array([cells.links(i)[0] for i in own], dtype=np.int32)).ravel()\n"
    "allv = msh.comm.gather(vals, root=0)\n"
    "if msh.comm.rank == 0:\n"
    "    np.savetxt('heat.lat', np.max(np.array(allv), axis=0), fmt='%.15g')\n"
    "    print('NDOF', V.dofmap.index_map.size_global)\n";

measured run_dolfinx_heat(const std::string& dir, int n, int steps, int processes) {
    std::ofstream(dir + "/heat.py") << dolfinx_heat_script;
    std::string args = std::to_string(n) + " " + std::to_string(steps) + " " + std::to_string(lattice - 1);
    // Open MPI refuses the superuser unless told (as in a container that runs as root).
    std::string launch = processes > 1 ? std::string("mpirun ") + (geteuid() == 0 ? "--allow-run-as-root " : "") +
                                             "--oversubscribe -n " + std::to_string(processes) + " "
                                       : "";
    measured warm;  // the forms are compiled once and cached: the warm-up keeps that out of the timing
    run_child(dir, launch + "/usr/bin/python3 heat.py 4 2 4", dir + "/dolfinx_heat_warm.out", warm);
    std::remove((dir + "/heat.lat").c_str());
    measured m;
    bool ok = run_child(dir, launch + "/usr/bin/python3 heat.py " + args, dir + "/dolfinx_heat.out", m);
    m.error = lattice_error(numbers_after(read_file(dir + "/heat.lat"), ""));
    m.unknowns = long(number_after(read_file(dir + "/dolfinx_heat.out"), "NDOF "));
    m.ran = ok && std::isfinite(m.error);
    return m;
}

// A peer's fixed-step run at the fewest steps (from 80, at most four runs)
// whose error is no larger than the target; steps receives the count.
template <class Run>
measured matched_steps(Run run, double target, int& steps) {
    steps = 80;
    measured best;
    for (int attempt = 0; attempt < 4; ++attempt) {
        measured m = run(steps);
        if (!m.ran) return m;
        best = m;
        if (m.error <= target) return m;
        // BDF2: the error falls with the square of the step.
        int next = int(std::ceil(steps * std::sqrt(m.error / target) * 1.02));
        steps = std::max(next, steps + 1);
    }
    return best;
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
        << "TITLE 'disk modes'\nSELECT\n    modes = 6\n    order = 2\n    errlim = 2e-5\n"
           "COORDINATES\n    cartesian2\nVARIABLES\n    u\nEQUATIONS\n    u: div(grad(u)) + lambda*u = 0\nBOUNDARIES\n    REGION 'disk'\n"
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
    if (!m.ran)
        std::printf("  quorvan (disk modes) did not finish: %s\n", read_file(dir + "/quorvan.out").substr(0, 400).c_str());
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

// The eigen row: Quorvan with one and eight workers, FreeFEM beside it when
// installed at the same accuracy: its disk's boundary is a polygon of n
// sides, whose error in the eigenvalues falls with n^-2, so n is raised from
// 140 by that law (at most four runs) until its worst relative error is no
// larger than the target, the larger of 1e-5 and Quorvan's.
void disk_modes_row(const std::string& dir, bool ff) {
    modes_measured one = run_quorvan_disk(dir, 1), eight = run_quorvan_disk(dir, 8);
    const double target = std::max(1e-5, eight.ran ? worst_relative(eight) : 0.0);
    modes_measured f;
    int n = 140;
    for (int attempt = 0; ff && attempt < 4; ++attempt) {
        f = run_freefem_disk(dir, n);
        if (!f.ran || worst_relative(f) <= target) break;
        n = std::max(n + 1, int(std::ceil(n * std::sqrt(worst_relative(f) / target) * 1.05)));
    }
    auto cell = [](const modes_measured& m) {
        char b[80];
        if (!m.ran) return std::string("-");
        std::snprintf(b, sizeof b, "%7.2f %7.0f %9.2e (%ld)", m.cost.seconds, m.cost.mb, worst_relative(m), m.unknowns);
        return std::string(b);
    };
    std::printf("\n%-12s | %-34s | %-34s | %-34s | %s\n", "disk modes", "Quorvan -T1 (s, MB, worst rel, n)",
                "Quorvan -T8", "FreeFEM (at the same accuracy)", "ratios");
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
    for (const modes_measured* m : {&one, &eight})
        if (m->ran) check(worst_relative(*m) < 1e-5, "disk modes: Quorvan's six eigenvalues within 1e-5 of j_{m,k}^2");
    if (f.ran) {
        check(worst_relative(f) < 1e-3, "disk modes: FreeFEM's six eigenvalues near j_{m,k}^2");
        if (worst_relative(f) > target) std::printf("  (FreeFEM did not reach the target accuracy in four tries)\n");
    }
    if (one.ran && eight.ran)
        check(eight.cost.seconds <= one.cost.seconds, "disk modes: eight workers no slower than one");
    std::fflush(stdout);
}

// The heat rows: Quorvan under its step control and by 80 fixed BDF2 steps,
// each beside the peers' fixed BDF2 runs at no larger an error.
void heat_rows(const std::string& dir, bool ff, bool dx) {
    std::printf("\n%-14s | %-30s | %-30s | %-30s | %-30s | %s\n", "heat P2 1e5", "Quorvan -T8 (s, MB, err, steps)",
                "FreeFEM (s, MB, err, N)", "DOLFINx 1 process", "DOLFINx mpirun -n 8", "time ratios (peer/ours)");
    struct variant {
        const char* name;
        int fixed;  // 0: the step control
    };
    for (variant v : {variant{"controlled", 0}, variant{"80 fixed BDF2", 80}}) {
        measured q = run_quorvan_heat(dir, 150, v.fixed);
        const std::string log = read_file(dir + "/heat.log");
        int steps = 0;
        for (std::size_t at = log.find("| Step "); at != std::string::npos; at = log.find("| Step ", at + 1)) ++steps;
        check(q.ran, std::string("heat ") + v.name + ": Quorvan ran and wrote its lattice");
        if (!q.ran) continue;
        check(q.error < 2e-5, std::string("heat ") + v.name + ": Quorvan's error against the exact mode");
        int nf = 0, n1 = 0, n8 = 0;
        measured f, d1, d8;
        if (ff) f = matched_steps([&](int N) { return run_freefem_heat(dir, 158, N); }, q.error, nf);
        if (dx) {
            d1 = matched_steps([&](int N) { return run_dolfinx_heat(dir, 158, N, 1); }, q.error, n1);
            d8 = matched_steps([&](int N) { return run_dolfinx_heat(dir, 158, N, 8); }, q.error, n8);
        }
        auto cell = [](const measured& m, int count) {
            char b[80];
            if (!m.ran) return std::string("-");
            std::snprintf(b, sizeof b, "%7.2f %6.0f %9.2e %4d", m.seconds, m.mb, m.error, count);
            return std::string(b);
        };
        std::string ratios;
        auto ratio = [&](const char* who, const measured& m) {
            if (!m.ran) return;
            char b[64];
            std::snprintf(b, sizeof b, "%s %.2fx  ", who, m.seconds / q.seconds);
            ratios += b;
        };
        ratio("FreeFEM", f);
        ratio("DOLFINx-1", d1);
        ratio("DOLFINx-8", d8);
        std::printf("%-14s | %-30s | %-30s | %-30s | %-30s | %s\n", v.name, cell(q, steps).c_str(), cell(f, nf).c_str(),
                    cell(d1, n1).c_str(), cell(d8, n8).c_str(), ratios.c_str());
        for (const measured* m : {&f, &d1, &d8})
            if (m->ran) {
                check(m->error < 1e-4, std::string("heat ") + v.name + ": a peer's error against the exact mode");
                if (m->error > q.error)
                    std::printf("  (a peer did not reach Quorvan's error in four tries: its row is at a larger error)\n");
            }
        std::fflush(stdout);
    }
}
}  // namespace

// ---- Quorvan's L2 error, integrated by the benchmark ----------------------

// Fields of known integral over the unit square: polynomials up to the rule's
// degree and the solution's own mode.
const meshintegral::known_field square_fields[] = {
    {"1", [](double, double) { return 1.0; }, 1.0},
    {"x y^3", [](double x, double y) { return x * y * y * y; }, 1.0 / 8},
    {"x^4 y^5", [](double x, double y) { return x * x * x * x * y * y * y * y * y; }, 1.0 / 30},
    {"sin(pi x) sin(pi y)", [](double x, double y) { return std::sin(M_PI * x) * std::sin(M_PI * y); },
     4 / (M_PI * M_PI)},
};

// The timed run's script (dir/whole.pde) run again, untimed and in this
// process with the same worker count, so with the same mesh and values: the
// rule is checked on that mesh, then the L2 error is integrated over it.
// Fails when the error Quorvan reported is more than 3% off that one.
void check_reported_error(const std::string& dir, const measured& q, const std::string& name) {
    double l2 = std::nan("");
    bool rule = false;
    const std::string error = inprocess::run(read_file(dir + "/whole.pde"), 8, [&](pdedat& p) {
        rule = meshintegral::check_integrals(p, square_fields, 1e-9, "the run's mesh");
        l2 = meshintegral::l2_error(p, [](double x, double y) { return std::sin(M_PI * x) * std::sin(M_PI * y); });
    });
    check(error.empty() && std::isfinite(l2), name + ": the check run ran " + error);
    check(rule, name + ": the benchmark's rule integrates fields of known integral on the run's mesh");
    if (q.ran && std::isfinite(l2))
        check(meshintegral::reported_agrees(q.error, l2, 0.03, "  "),
              name + ": Quorvan's reported L2 error within 3% of the one integrated here");
}

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    bool time_rows = argc > 1 && std::strcmp(argv[1], "--time") == 0;  // the heat and eigen rows alone
    bool steady_rows = argc > 1 && std::strcmp(argv[1], "--steady") == 0;  // the Poisson rows alone
    bool check_only = argc > 1 && std::strcmp(argv[1], "--check") == 0;   // the error check of one coarse P2 run
    const std::vector<size_case> cases = {
        {1, 1e5, 300, 316}, {2, 1e5, 150, 158}, {1, 1e6, 1000, 1000}, {2, 1e6, 500, 500}};
    bool ff = have("command -v FreeFem++"), dx = have("/usr/bin/python3 -c 'import dolfinx'");
    if (!ff) std::printf("FreeFEM (FreeFem++) is not installed: its column is skipped\n");
    if (!dx) std::printf("DOLFINx (python3-dolfinx) is not installed: its column is skipped\n");
    char tmpl[] = "/tmp/qvwholeXXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    std::string dir = tmpl;
    if (check_only) {
        measured q = run_quorvan(dir, 2, 12);
        check(q.ran, "P2 coarse: Quorvan ran and reported its L2 error");
        check_reported_error(dir, q, "P2 coarse");
        std::string clean = "rm -rf '" + dir + "'";
        if (std::system(clean.c_str()) != 0) std::printf("could not remove %s\n", dir.c_str());
        std::printf(failures ? "%d check(s) failed\n" : "all checks passed\n", failures);
        return failures ? 1 : 0;
    }
    std::printf("%-10s %10s | %-28s | %-28s | %-28s | %s\n", "case", "unknowns", "Quorvan (s, MB, L2)",
                "FreeFEM (s, MB, L2)", "DOLFINx (s, MB, L2)", "time and memory ratios (peer/ours)");
    for (const size_case& c : cases) {
        if ((quick && c.unknowns > 2e5) || time_rows) continue;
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
        std::printf("%-10s %10ld | %-28s | %-28s | %-28s | %s load %.1f\n", name, q.unknowns, cell(q).c_str(),
                    cell(f).c_str(), cell(d).c_str(), ratios.c_str(), load_average());
        double bound = (c.order == 1 ? 5e-5 : 5e-7) * (c.unknowns > 2e5 ? 0.1 : 1.0);
        check(q.ran, std::string(name) + ": Quorvan ran and reported its L2 error");
        if (q.ran) check(q.error < bound, std::string(name) + ": Quorvan's L2 error is that of its basis");
        check_reported_error(dir, q, name);
        double best = 1e300;
        for (const measured* m : {&f, &d})
            if (m->ran) {
                check(m->error < bound, std::string(name) + ": a peer's L2 error is that of its basis");
                best = std::min(best, m->error);
            }
        if (q.ran && best < 1e300) check(q.error <= 2 * best, std::string(name) + ": Quorvan's error within 2x the peers'");
        std::fflush(stdout);
    }
    // The time-dependent rows (also with --quick).
    if (!steady_rows) {
        heat_rows(dir, ff, dx);
        disk_modes_row(dir, ff);
    }
    std::string clean = "rm -rf '" + dir + "'";
    if (std::system(clean.c_str()) != 0) std::printf("could not remove %s\n", dir.c_str());
    std::printf(failures ? "%d check(s) failed\n" : "all checks passed\n", failures);
    return failures ? 1 : 0;
}
