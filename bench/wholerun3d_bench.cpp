// The whole run of Poisson's equation in the unit cube against FreeFEM and DOLFINx: wall time, peak memory and L2 error.
//
// The problem is div(grad(u)) + 3 pi^2 sin(pi x) sin(pi y) sin(pi z) = 0 in
// the unit cube with u = 0 on its faces, whose solution is sin(pi x) sin(pi
// y) sin(pi z).  Quorvan runs the script hidden (`quorvan -S -T8`, and -T1
// for the 1e5 rows: parse, the layered grid stage, analyse, solve and a
// SUMMARY with SQRT(INTEGRAL((u - exact)^2))) at ORDER 1 and 2 with NGRID
// chosen for about 1e5 and 1e6 unknowns.  In the same run, at the unknowns
// Quorvan reported, the peers solve the same problem on the cube's
// structured tetrahedral mesh (n x n x n boxes of six tetrahedra each, n
// chosen so that the node count of the basis matches):
//   FreeFEM (`FreeFem++ -nw`): this installation has no cube generator, so
//     the benchmark writes the mesh file beforehand (outside its time) and
//     FreeFEM reads it (inside); its CG with its diagonal preconditioner to
//     a relative residual of 1e-10 (a direct solve of the 3D 1e6 systems
//     does not fit in memory); its error by its highest tetrahedral rule
//     (qforder = 5: degree 2 p + 3 for P1, one below 2 p + 2 for P2); a
//     FreeFEM run stopped at its limit (4 to 15 minutes by size) is taken
//     again one box finer.
//   DOLFINx (python3-dolfinx, its own create_unit_cube): CG with hypre
//     BoomerAMG to a relative true residual of 1e-10, on one process and
//     under `mpirun -n 8`; its error by a rule of degree 2 p + 3.
// Each program is a child process whose wall time and peak resident memory
// (getrusage of the child) are measured.  The equal-error rows set each peer
// beside Quorvan -T8 at 1e5 unknowns on the fewest boxes whose error is no
// larger than Quorvan's.  Quorvan's time is split by its run log's stamps
// into the grid stage (with its processor time from the debug file beside
// it), initial values, assembly, the linear solve, the error measure and the
// rest.
//
// Checks, so that a fast wrong answer fails: every program's L2 error is that
// of its basis at its unknown count N, below C N^(-(p+1)/3) (C = 6 for P1
// and 12 for P2, about three times the constants of the peers' structured
// meshes, 2.0 and 3.5, which Quorvan's meshes show too at small N), and
// positive.  The peak memory of an `mpirun -n 8` row is that of its largest
// process, not the sum.
// Where both sizes ran, the error falls from the 1e5 to the 1e6 row at the
// basis's rate: log(e1/e2) / log(N2/N1) within 0.8 and 1.25 times (p+1)/3.
// Quorvan's reported error is checked against one integrated here over the
// tetrahedra of an untimed rerun of the same script (see check_reported_error).
// `--quick` runs the 1e5 rows only, `--large` the 1e6 rows only, `--check`
// that error check alone on one coarse P2 run.  A peer that is not installed is skipped
// with a message; a child that runs past an hour is stopped and its row
// reported as not finished.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "bench/childrun.h"
#include "bench/inprocess.h"
#include "bench/meshintegral.h"

namespace {

using childrun::have;
using childrun::number_after;
using childrun::quorvan_exe;
using childrun::read_file;

constexpr const char* limit = "timeout 3600 ";  // no child runs longer than an hour

struct measured {
    bool ran = false;    // the program ran and printed its error
    double seconds = 0;  // wall time
    double mb = 0;       // peak resident memory
    double error = 0;    // L2 error it printed
    long unknowns = 0;   // unknowns it reported
    int n = 0;           // a peer's boxes per side
};

bool run_child(const std::string& dir, const std::string& command, const std::string& log, measured& m) {
    childrun::cost c;
    bool ok = childrun::run(dir, command, log, c);
    m.seconds = c.seconds;
    m.mb = c.mb;
    return ok;
}

// Where Quorvan's run went, in seconds, from its run log and debug file.
struct breakdown {
    double grid = 0;      // the grid stage's wall time (the run log's stamps)
    double grid_cpu = 0;  // its processor time (the debug file's milliseconds: all threads, not the wall)
    double setup = 0;     // the solve's initial values, before the first matrix
    double assembly = 0;  // matrix, error factors and sources
    double solve = 0;     // residual and the linear solve
    double estimate = 0;  // the error measure
    double rest = 0;      // start-up, analysis, plots and the end
};

// The run log's stamp ("+hh:mm:ss|") of the first line holding the key; NaN when missing.
double stamp_of(const std::string& log, const std::string& key) {
    std::size_t at = log.find(key);
    if (at == std::string::npos) return std::nan("");
    std::size_t line = log.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    int h = 0, m = 0, s = 0;
    if (std::sscanf(log.c_str() + line, " +%d:%d:%d|", &h, &m, &s) != 3) return std::nan("");
    return 3600.0 * h + 60.0 * m + s;
}

breakdown split_run(const std::string& log, const std::string& dbg, double wall) {
    breakdown b;
    double ms = number_after(dbg, "3D MESH GENERATION TIME ");
    double grid0 = stamp_of(log, "State GRID"), analyse = stamp_of(log, "State ANALYZE");
    // On a loaded machine the processor time falls short of the wall: the stamps split the wall.
    b.grid = analyse - grid0;
    b.grid_cpu = std::isfinite(ms) ? ms / 1000 : std::nan("");
    const double initial = stamp_of(log, "Progress: Initial Values"), build = stamp_of(log, "Progress: Build Matrix"),
                 resid = stamp_of(log, "Progress: Residual"), measure = stamp_of(log, "Progress: Measure Error"),
                 plots = stamp_of(log, "State FINALPLOTS");
    b.setup = build - initial;
    b.assembly = resid - build;
    b.solve = measure - resid;
    b.estimate = plots - measure;
    // The log's stamps are whole seconds: what is left may round below nothing.
    b.rest = std::max(0.0, wall - b.grid - b.setup - b.assembly - b.solve - b.estimate);
    return b;
}

const char* cube_script =
    "\nCOORDINATES\n    cartesian3\nVARIABLES\n    u\nDEFINITIONS\n    exact = sin(pi*x)*sin(pi*y)*sin(pi*z)\n"
    "EQUATIONS\n    u: div(grad(u)) + 3*pi^2*exact = 0\nEXTRUSION\n    z = 0, 1\nBOUNDARIES\n"
    "    SURFACE 1 VALUE(u) = 0\n    SURFACE 2 VALUE(u) = 0\n    REGION 'cube'\n        START(0, 0)\n"
    "        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n    SUMMARY('Poisson in a cube')\n"
    "        REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'L2 error'\nEND\n";

measured run_quorvan(const std::string& dir, int order, int ngrid, int threads, breakdown& where) {
    std::ofstream(dir + "/cube.pde") << "TITLE 'whole run in a cube'\nSELECT\n    order = " << order
                                     << "\n    ngrid = " << ngrid << "\n    regrid = off" << cube_script;
    measured m;
    std::string cmd = "env HOME='" + dir + "' " + limit + "'" + quorvan_exe() + "' -S -T" + std::to_string(threads) +
                      " cube.pde";
    bool ok = run_child(dir, cmd, dir + "/quorvan.out", m);
    std::string out = read_file(dir + "/quorvan.out"), log = read_file(dir + "/cube.log");
    m.error = number_after(out, "L2 error=");
    double nodes = number_after(log, "Nodes=");
    m.unknowns = std::isfinite(nodes) ? long(nodes) : 0;
    m.ran = ok && std::isfinite(m.error);
    where = split_run(log, read_file(dir + "/cube.dbg"), m.seconds);
    if (!m.ran) {
        std::printf("  quorvan -T%d did not finish (%.0f s, %.0f MB): %s\n", threads, m.seconds, m.mb,
                    out.substr(0, 400).c_str());
        std::size_t tail = log.size() > 1200 ? log.size() - 1200 : 0;
        std::printf("  the end of its run log:\n%s\n", log.substr(tail).c_str());
    }
    return m;
}

// The cube's n x n x n boxes, each cut into six tetrahedra about its main
// diagonal (each tetrahedron a path from the box's low corner to its high
// one along the three axes in some order), as a mesh file with the six faces
// labelled 1 to 6; every tetrahedron positively oriented.
void write_cube_mesh(const std::string& path, int n) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    const long side = n + 1;
    auto id = [&](long i, long j, long k) { return 1 + i + side * (j + side * k); };
    std::fprintf(f, "MeshVersionFormatted 1\nDimension 3\nVertices\n%ld\n", side * side * side);
    for (long k = 0; k <= n; ++k)
        for (long j = 0; j <= n; ++j)
            for (long i = 0; i <= n; ++i)
                std::fprintf(f, "%.17g %.17g %.17g 0\n", double(i) / n, double(j) / n, double(k) / n);
    const int perms[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};  // even, then odd
    std::fprintf(f, "Tetrahedra\n%ld\n", 6L * n * n * n);
    for (long k = 0; k < n; ++k)
        for (long j = 0; j < n; ++j)
            for (long i = 0; i < n; ++i)
                for (int p = 0; p < 6; ++p) {
                    long at[3] = {i, j, k}, v[4];
                    v[0] = id(i, j, k);
                    for (int s = 0; s < 3; ++s) {
                        ++at[perms[p][s]];
                        v[s + 1] = id(at[0], at[1], at[2]);
                    }
                    if (p >= 3) std::swap(v[0], v[1]);
                    std::fprintf(f, "%ld %ld %ld %ld 0\n", v[0], v[1], v[2], v[3]);
                }
    // Each boundary square in the two free axes (a, b) split as the boxes split it.
    std::fprintf(f, "Triangles\n%ld\n", 12L * n * n);
    for (int axis = 0; axis < 3; ++axis)
        for (int high = 0; high < 2; ++high) {
            const int a = (axis + 1) % 3, b = (axis + 2) % 3, label = 1 + 2 * axis + high;
            for (long r = 0; r < n; ++r)
                for (long s = 0; s < n; ++s) {
                    long p0[3], pa[3], pb[3], pab[3];
                    for (long* q : {p0, pa, pb, pab}) {
                        q[axis] = high ? n : 0;
                        q[a] = r;
                        q[b] = s;
                    }
                    ++pa[a];
                    ++pb[b];
                    ++pab[a];
                    ++pab[b];
                    std::fprintf(f, "%ld %ld %ld %d\n%ld %ld %ld %d\n", id(p0[0], p0[1], p0[2]), id(pa[0], pa[1], pa[2]),
                                 id(pab[0], pab[1], pab[2]), label, id(p0[0], p0[1], p0[2]), id(pab[0], pab[1], pab[2]),
                                 id(pb[0], pb[1], pb[2]), label);
                }
        }
    std::fprintf(f, "End\n");
    std::fclose(f);
}

// This FreeFEM stalls for good while it reads some cube meshes (47 boxes a
// side: past its first message it never gets to the matrix, where 44, 45, 46
// and 49 finish in seconds): a run past its limit (4 minutes at 1e5 nodes, 15
// at 1e6, ten times its 1e6 P1 time on a loaded machine) is taken again one box finer.
int freefem_seconds(int order, int n) {
    const double nodes = std::pow(double(n) * order + 1, 3);
    return int(240 + 660 * std::min(1.0, nodes / 1e6));
}

measured run_freefem_once(const std::string& dir, int order, int n);

measured run_freefem(const std::string& dir, int order, int n) {
    measured m;
    for (int attempt = 0; attempt < 3; ++attempt, ++n) {
        m = run_freefem_once(dir, order, n);
        if (m.ran || m.seconds < freefem_seconds(order, n) - 5) return m;
        std::printf("  (FreeFEM did not finish on %d boxes a side in %d s: again on %d)\n", n,
                    freefem_seconds(order, n), n + 1);
    }
    return m;
}

measured run_freefem_once(const std::string& dir, int order, int n) {
    write_cube_mesh(dir + "/cube.mesh", n);
    std::ofstream(dir + "/cube.edp")
        << "mesh3 Th = readmesh3(\"cube.mesh\");\nfespace Vh(Th, P" << order << ");\nVh u, v;\n"
        << "func ue = sin(pi*x)*sin(pi*y)*sin(pi*z);\nfunc f = 3*pi^2*sin(pi*x)*sin(pi*y)*sin(pi*z);\n"
        << "solve Poisson(u, v, solver = CG, eps = -1e-10) = int3d(Th)(dx(u)*dx(v) + dy(u)*dy(v) + dz(u)*dz(v))"
           " - int3d(Th)(f*v) + on(1, 2, 3, 4, 5, 6, u = 0);\n"
        << "real err = sqrt(int3d(Th, qforder = 5)((u - ue)^2));\n"
        << "cout.precision(10);\ncout << \"L2ERROR \" << err << endl;\ncout << \"NDOF \" << Vh.ndof << endl;\n";
    measured m;
    m.n = n;
    bool ok = run_child(dir, "timeout " + std::to_string(freefem_seconds(order, n)) + " FreeFem++ -nw -ng -v 0 cube.edp",
                        dir + "/freefem.out", m);
    std::string out = read_file(dir + "/freefem.out");
    m.error = number_after(out, "L2ERROR ");
    m.unknowns = long(number_after(out, "NDOF "));
    m.ran = ok && std::isfinite(m.error);
    std::remove((dir + "/cube.mesh").c_str());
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
    "msh = mesh.create_unit_cube(MPI.COMM_WORLD, n, n, n)\n"
    "V = fem.FunctionSpace(msh, ('CG', p))\n"
    "msh.topology.create_connectivity(2, 3)\n"
    "facets = mesh.locate_entities_boundary(msh, 2, lambda x: np.full(x.shape[1], True))\n"
    "bc = fem.dirichletbc(PETSc.ScalarType(0), fem.locate_dofs_topological(V, 2, facets), V)\n"
    "u, v = ufl.TrialFunction(V), ufl.TestFunction(V)\n"
    "x = ufl.SpatialCoordinate(msh)\n"
    "ue = ufl.sin(ufl.pi * x[0]) * ufl.sin(ufl.pi * x[1]) * ufl.sin(ufl.pi * x[2])\n"
    "a = ufl.inner(ufl.grad(u), ufl.grad(v)) * ufl.dx\n"
    "L = 3 * ufl.pi**2 * ue * v * ufl.dx\n"
    "problem = dolfinx.fem.petsc.LinearProblem(a, L, bcs=[bc], petsc_options={'ksp_type': 'cg', 'pc_type': "
    "'hypre', 'pc_hypre_type': 'boomeramg', 'ksp_rtol': 1e-10, 'ksp_norm_type': 'unpreconditioned'})\n"
    "uh = problem.solve()\n"
    "e = fem.assemble_scalar(fem.form((uh - ue)**2 * ufl.dx(metadata={'quadrature_degree': 2 * p + 3})))\n"
    "e = np.sqrt(msh.comm.allreduce(e, op=MPI.SUM))\n"
    "if msh.comm.rank == 0:\n"
    "    print('L2ERROR', repr(float(e)))\n"
    "    print('NDOF', V.dofmap.index_map.size_global)\n";

measured run_dolfinx(const std::string& dir, int order, int n, int processes) {
    std::ofstream(dir + "/cube.py") << dolfinx_script;
    // Open MPI refuses the superuser unless told (as in a container that runs as root).
    std::string launch = processes > 1 ? std::string("mpirun ") + (geteuid() == 0 ? "--allow-run-as-root " : "") +
                                             "--oversubscribe -n " + std::to_string(processes) + " "
                                       : "";
    // The forms are compiled once per order and cached; the warm-up keeps that out of the timing.
    measured warm;
    run_child(dir, launch + "/usr/bin/python3 cube.py 2 " + std::to_string(order), dir + "/dolfinx_warm.out", warm);
    measured m;
    m.n = n;
    bool ok = run_child(dir, limit + launch + "/usr/bin/python3 cube.py " + std::to_string(n) + " " + std::to_string(order),
                        dir + "/dolfinx.out", m);
    std::string out = read_file(dir + "/dolfinx.out");
    m.error = number_after(out, "L2ERROR ");
    m.unknowns = long(number_after(out, "NDOF "));
    m.ran = ok && std::isfinite(m.error);
    return m;
}

// The boxes per side whose basis has about that many nodes: (n p + 1)^3.
int boxes_for(long unknowns, int order) {
    return std::max(2, int(std::lround((std::cbrt(double(unknowns)) - 1) / order)));
}

// A peer's run on the fewest boxes (from n, at most four runs) whose error is
// no larger than the target: the error falls as n^-(p+1).
template <class Run>
measured matched_error(Run run, int n, double error_at_n, int order, double target) {
    measured best;
    n = std::max(2, int(std::ceil(n * std::pow(error_at_n / target, 1.0 / (order + 1)))));
    for (int attempt = 0; attempt < 4; ++attempt) {
        measured m = run(n);
        if (!m.ran) return m;
        best = m;
        if (m.error <= target) return m;
        n = std::max(n + 1, int(std::ceil(n * std::pow(m.error / target, 1.0 / (order + 1)) * 1.02)));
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

// The error of the basis at N unknowns is below C N^(-(p+1)/3).
void check_error(const measured& m, int order, const std::string& what) {
    if (!m.ran) return;
    const double bound = (order == 1 ? 6.0 : 12.0) * std::pow(double(std::max(m.unknowns, 1L)), -(order + 1) / 3.0);
    char b[160];
    std::snprintf(b, sizeof b, "%s: L2 error %.3e is that of P%d at %ld unknowns (below %.3e)", what.c_str(), m.error,
                  order, m.unknowns, bound);
    check(m.unknowns > 0 && m.error > 0 && m.error < bound, b);
}

std::string cell(const measured& m) {
    char b[80];
    if (!m.ran) return "-";
    std::snprintf(b, sizeof b, "%7.2f %7.0f %9.2e %8ld", m.seconds, m.mb, m.error, m.unknowns);
    return b;
}

struct size_case {
    int order;
    double unknowns;  // about
    int ngrid;        // Quorvan's grid density for that many unknowns
};

void print_header(const char* first) {
    std::printf("\n%-14s | %-35s | %-35s | %-35s | %-35s | %-35s\n", first, "Quorvan -T8 (s, MB, L2, N)",
                "Quorvan -T1", "FreeFEM (CG, diagonal)", "DOLFINx 1 process (CG, AMG)", "DOLFINx mpirun -n 8");
}

void print_row(const char* name, const std::vector<const measured*>& row) {
    std::printf("%-14s", name);
    for (const measured* m : row) std::printf(" | %-35s", cell(*m).c_str());
    std::printf("\n");
    const measured& q = *row[0];
    if (!q.ran) return;
    std::string ratios = "    ratios to Quorvan -T8 (time, memory):";
    const char* who[] = {"", "Quorvan -T1", "FreeFEM", "DOLFINx-1", "DOLFINx-8"};
    for (std::size_t k = 1; k < row.size(); ++k)
        if (row[k]->ran) {
            char b[96];
            std::snprintf(b, sizeof b, "  %s %.2fx %.2fx", who[k], row[k]->seconds / q.seconds, row[k]->mb / q.mb);
            ratios += b;
        }
    std::printf("%s\n", ratios.c_str());
}

// ---- Quorvan's L2 error, integrated by the benchmark ----------------------

// Fields of known integral over the unit cube: polynomials up to the rule's
// degree and the solution's own mode.
const meshintegral::known_field3 cube_fields[] = {
    {"1", [](double, double, double) { return 1.0; }, 1.0},
    {"x y^2 z^3", [](double x, double y, double z) { return x * y * y * z * z * z; }, 1.0 / 24},
    {"x^3 y^3 z^3", [](double x, double y, double z) { return x * x * x * y * y * y * z * z * z; }, 1.0 / 64},
    {"sin(pi x) sin(pi y) sin(pi z)",
     [](double x, double y, double z) { return std::sin(M_PI * x) * std::sin(M_PI * y) * std::sin(M_PI * z); },
     8 / (M_PI * M_PI * M_PI)},
};

// The timed runs' script (dir/cube.pde) run again, untimed and in this
// process with eight workers, so on the same mesh with the same values: the
// rule is checked on that mesh, then the L2 error is integrated over it.
// Fails when the error Quorvan reported is more than 3% off that one.
void check_reported_error(const std::string& dir, const measured& q, const std::string& name) {
    double l2 = std::nan("");
    bool rule = false;
    const std::string error = inprocess::run(read_file(dir + "/cube.pde"), 8, [&](pdedat& p) {
        rule = meshintegral::check_integrals(p, cube_fields, 1e-9, "the run's mesh");
        l2 = meshintegral::l2_error_xyz(p, [](double x, double y, double z) {
            return std::sin(M_PI * x) * std::sin(M_PI * y) * std::sin(M_PI * z);
        });
    });
    check(error.empty() && std::isfinite(l2), name + ": the check run ran " + error);
    check(rule, name + ": the benchmark's rule integrates fields of known integral on the run's mesh");
    if (q.ran && std::isfinite(l2))
        check(meshintegral::reported_agrees(q.error, l2, 0.03, "    "),
              name + ": Quorvan's reported L2 error within 3% of the one integrated here");
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const bool large = argc > 1 && std::strcmp(argv[1], "--large") == 0;
    const bool check_only = argc > 1 && std::strcmp(argv[1], "--check") == 0;  // the error check of one coarse P2 run
    // NGRID for about 1e5 and 1e6 nodes of the cube's relaxed mesh (measured:
    // 45 gave 105351 vertices, 100 gave 1037830; 22 at ORDER 2 107710 nodes).
    const std::vector<size_case> cases = {{1, 1e5, 45}, {2, 1e5, 22}, {1, 1e6, 100}, {2, 1e6, 52}};
    const bool ff = have("command -v FreeFem++"), dx = have("/usr/bin/python3 -c 'import dolfinx'");
    const bool mpi = dx && have("command -v mpirun");
    if (!ff) std::printf("FreeFEM (FreeFem++) is not installed: its column is skipped\n");
    if (!dx) std::printf("DOLFINx (python3-dolfinx) is not installed: its columns are skipped\n");
    char tmpl[] = "/tmp/qvwhole3dXXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    const std::string dir = tmpl;
    if (check_only) {
        breakdown where;
        measured q = run_quorvan(dir, 2, 6, 8, where);
        check(q.ran, "P2 coarse: Quorvan ran and reported its L2 error");
        check_reported_error(dir, q, "P2 coarse");
        std::string clean = "rm -rf '" + dir + "'";
        if (std::system(clean.c_str()) != 0) std::printf("could not remove %s\n", dir.c_str());
        std::printf(failures ? "%d check(s) failed\n" : "all checks passed\n", failures);
        return failures ? 1 : 0;
    }
    struct kept {
        int order;
        measured q;
        measured f, d1, d8;
    };
    std::vector<kept> at1e5;
    measured first_of[3];  // each order's Quorvan -T8 row at 1e5, for the rate to 1e6
    print_header("equal unknowns");
    for (const size_case& c : cases) {
        const bool small = c.unknowns < 2e5;
        if ((quick && !small) || (large && small)) continue;
        breakdown where8, where1;
        measured q8 = run_quorvan(dir, c.order, c.ngrid, 8, where8);
        measured q1 = small ? run_quorvan(dir, c.order, c.ngrid, 1, where1) : measured{};
        const int n = boxes_for(q8.unknowns > 0 ? q8.unknowns : long(c.unknowns), c.order);
        measured f = ff ? run_freefem(dir, c.order, n) : measured{};
        measured d1 = dx && small ? run_dolfinx(dir, c.order, n, 1) : measured{};
        measured d8 = mpi ? run_dolfinx(dir, c.order, n, 8) : measured{};
        char name[32];
        std::snprintf(name, sizeof name, "P%d %.0e", c.order, c.unknowns);
        print_row(name, {&q8, &q1, &f, &d1, &d8});
        for (const auto& [w, m, t] : {std::tuple{&where8, &q8, 8}, std::tuple{&where1, &q1, 1}})
            if (m->ran)
                std::printf("    Quorvan -T%d: grid stage %.0f s (processor %.1f s), initial values %.0f s, assembly "
                            "%.0f s, linear solve %.0f s, error measure %.0f s, the rest %.0f s (of %.1f s; to the "
                            "run log's second)\n",
                            t, w->grid, w->grid_cpu, w->setup, w->assembly, w->solve, w->estimate, w->rest, m->seconds);
        check(q8.ran, std::string(name) + ": Quorvan -T8 ran and reported its L2 error");
        if (small) check(q1.ran, std::string(name) + ": Quorvan -T1 ran and reported its L2 error");
        check_error(q8, c.order, std::string(name) + " Quorvan -T8");
        check_error(q1, c.order, std::string(name) + " Quorvan -T1");
        check_reported_error(dir, q8, name);
        if (q8.ran && q1.ran)
            check(std::fabs(q8.error - q1.error) <= 1e-6 * q8.error + 1e-14,
                  std::string(name) + ": Quorvan's error the same with one worker and eight");
        check_error(f, c.order, std::string(name) + " FreeFEM");
        check_error(d1, c.order, std::string(name) + " DOLFINx");
        check_error(d8, c.order, std::string(name) + " DOLFINx -n 8");
        if (small) at1e5.push_back({c.order, q8, f, d1, d8});
        if (small) first_of[c.order] = q8;
        const measured& a = first_of[c.order];
        if (!small && a.ran && q8.ran && a.error > 0 && q8.error > 0 && q8.unknowns > a.unknowns) {
            const double rate = std::log(a.error / q8.error) / std::log(double(q8.unknowns) / double(a.unknowns)),
                         expected = (c.order + 1) / 3.0;
            std::printf("    Quorvan's error falls as N^-%.3f from %ld to %ld unknowns (P%d: N^-%.3f)\n", rate,
                        a.unknowns, q8.unknowns, c.order, expected);
            check(rate > 0.8 * expected && rate < 1.25 * expected,
                  std::string(name) + ": Quorvan's error falls at the rate of its basis");
        }
        std::fflush(stdout);
    }
    // The peers at Quorvan's error: on the fewest boxes that reach it.
    print_header("equal error");
    for (const kept& k : at1e5) {
        if (!k.q.ran) continue;
        const double target = k.q.error;
        measured f, d1, d8;
        if (k.f.ran)
            f = matched_error([&](int n) { return run_freefem(dir, k.order, n); }, k.f.n, k.f.error, k.order, target);
        if (k.d1.ran)
            d1 = matched_error([&](int n) { return run_dolfinx(dir, k.order, n, 1); }, k.d1.n, k.d1.error, k.order, target);
        if (k.d8.ran)
            d8 = matched_error([&](int n) { return run_dolfinx(dir, k.order, n, 8); }, k.d8.n, k.d8.error, k.order, target);
        char name[32];
        std::snprintf(name, sizeof name, "P%d %.2e", k.order, target);
        measured none;
        print_row(name, {&k.q, &none, &f, &d1, &d8});
        for (const measured* m : {&f, &d1, &d8}) {
            check_error(*m, k.order, std::string(name) + " a peer at equal error");
            if (m->ran && m->error > target)
                std::printf("  (a peer did not reach Quorvan's error in four tries: its row is at a larger error)\n");
        }
        std::fflush(stdout);
    }
    std::string clean = "rm -rf '" + dir + "'";
    if (std::system(clean.c_str()) != 0) std::printf("could not remove %s\n", dir.c_str());
    std::printf(failures ? "%d check(s) failed\n" : "all checks passed\n", failures);
    return failures ? 1 : 0;
}
