// The two-dimensional mesh pipeline on the unit square at about 1e5 and 1e6 nodes against gmsh meshing the same square to the same node count.
//
// Quorvan meshes the square of a Poisson script (`SELECT ngrid = N regrid =
// off`) as a run does: the script is read, the domain built, and the mesh
// pipeline run (boundary layout, advancing front, relaxation with long-leg
// splits and flips, the validity checks).  Every case runs in a child
// process, so that its wall time and peak resident memory are its own; the
// meshing time is the pipeline's alone, the child's time includes the read.
// gmsh (`gmsh -2`, frontal-Delaunay, one thread; its own "Done meshing 2D"
// wall time, and its child's time with the file written) meshes the same square in a
// child of its own with the characteristic length that gives our node count
// on equilateral triangles, h = sqrt(2 / (sqrt(3) N)).
//
// Our mesh is checked before its figures count: every cell of positive
// area, the areas summing to 1, every directed edge used once and every
// interior edge twice in opposite directions, Euler's V - E + F = 1, and a
// least angle of at least 25 degrees.  A failed check ends the program with
// status 1.  The fingerprint (a hash of the node positions and cell rows)
// tells whether a change to the pipeline changed the mesh.
//
// After the square, the L-shape and the periodic channel are meshed the same
// way and refined pass after pass where the linear interpolation error of
// their known fields (the corner singularity, the channel's wave) is above a
// quarter of the largest, as regrids refine by their error estimate; the
// least and mean minimum angle are printed after every pass, and the least
// angle of the last pass is held against 20 degrees.
//
// The pipeline's pooled stages (relaxation, the checks) run on a pool of
// `--threads` workers (8 unless given), as a run's `-T` gives them.
//
// Usage: bench_meshbig [--quick] [--threads N]   (--quick: the 1e5 case only, six regrids)
// gmsh missing from the PATH is reported and its columns left out.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "fem/startup.h"
#include "mesh/front2d/mesher2.h"
#include "mesh/model/meshrun.h"
#include "mesh/refine/comprefine.h"
#include "reader/rdpde.h"
#include "solve/pdedat.h"

namespace {

// What a child reports of its mesh.
struct figures {
    int ok = 0;               // 1: the mesh passed every check
    int nodes = 0, cells = 0;
    double mesh_seconds = 0;  // the pipeline alone
    double area = 0;          // sum of the cell areas
    double least = 0;         // least angle, degrees
    double mean_min = 0;      // mean of the cells' least angles
    unsigned long long print = 0;  // fingerprint of positions and rows
    char fault[160] = {0};    // the first failed check
};

// The script of the unit square at NGRID n.
std::string square_script(int n) {
    std::ostringstream s;
    s << "TITLE 'unit square'\nSELECT\n    order = 1\n    ngrid = " << n
      << "\n    regrid = off\nCOORDINATES\n    cartesian2\nVARIABLES\n    u\nEQUATIONS\n"
         "    u: div(grad(u)) + 1 = 0\nBOUNDARIES\n    REGION 'square'\n        START(0, 0)\n"
         "        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n";
    return s.str();
}

// The workers of the pooled stages (--threads).
int pool_threads = 8;

// The run as the mesh sees it: linear cells at the script's NGRID, and the worker pool.
class bench_run : public mesh_run {
public:
    bench_run(int threads, int ngrid) : pool_(threads, nullptr, nullptr), ngrid_(ngrid) {}
    ServiceThreadVector* worker_pool() const override { return const_cast<ServiceThreadVector*>(&pool_); }
    meshbasis::selector basis_code() const override { return meshbasis::tri3; }
    int ngrid() const override { return ngrid_; }

private:
    ServiceThreadVector pool_;
    int ngrid_;
};

// The run's spacing limits as the program's front host gives them.
class bench_front_host : public mesh_front_host {
public:
    bench_front_host(compmesh& m, const runcontrol& run) : mesh_front_host(m), run_(run) {}
    double grow() const override { return run_.grofac > 0 ? run_.grofac : 0.3; }
    int node_limit() const override { return run_.nodelimit > 0 ? run_.nodelimit : 40000000; }
    bool relax() const override { return run_.relax != 0; }
    int relax_method() const override { return run_.relax2; }

private:
    const runcontrol& run_;
};

// Least angle (degrees) of the triangle a, b, c.
double least_angle(const dpoint3& a, const dpoint3& b, const dpoint3& c) {
    const dpoint3* v[3] = {&a, &b, &c};
    double least = 180;
    for (int k = 0; k < 3; ++k) {
        dpoint3 u = *v[(k + 1) % 3] - *v[k], w = *v[(k + 2) % 3] - *v[k];
        double cs = dot(u, w) / (norm(u) * norm(w));
        least = std::min(least, std::acos(std::max(-1.0, std::min(1.0, cs))) * 180 / M_PI);
    }
    return least;
}

// Checks the mesh and fills the figures; false with the fault set when a check fails.
bool check(const coremesh& m, figures& f) {
    std::vector<std::uint64_t> directed;
    directed.reserve(size_t(m.NCELLS) * 3);
    unsigned long long h = 1469598103934665603ull;
    auto mix = [&](const void* q, size_t bytes) {
        const unsigned char* b = static_cast<const unsigned char*>(q);
        for (size_t i = 0; i < bytes; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    };
    double sum_min = 0;
    f.least = 180;
    for (int n = 1; n <= m.NODES; ++n) {
        int live = m.node_live(n) ? 1 : 0;
        mix(&live, sizeof live);
        if (live) {
            mix(&m.POS[n], sizeof(dpoint3));
            ++f.nodes;
        }
    }
    for (int c = 1; c <= m.NCELLS; ++c) {
        int live = m.cell_live(c) ? 1 : 0;
        mix(&live, sizeof live);
        if (!live) continue;
        int v[3];
        for (int k = 0; k < 3; ++k) {
            v[k] = m.NODIX(c, k + 1);
            mix(&v[k], sizeof v[k]);
        }
        const dpoint3 &a = m.POS[v[0]], &b = m.POS[v[1]], &e = m.POS[v[2]];
        const double area = 0.5 * ((b.x - a.x) * (e.y - a.y) - (b.y - a.y) * (e.x - a.x));
        if (!(area > 0)) {
            std::snprintf(f.fault, sizeof f.fault, "cell %d has area %g", c, area);
            return false;
        }
        f.area += area;
        const double least = least_angle(a, b, e);
        f.least = std::min(f.least, least);
        sum_min += least;
        ++f.cells;
        for (int k = 0; k < 3; ++k)
            directed.push_back(std::uint64_t(std::uint32_t(v[k])) << 32 | std::uint32_t(v[(k + 1) % 3]));
    }
    f.print = h;
    f.mean_min = f.cells ? sum_min / f.cells : 0;
    std::sort(directed.begin(), directed.end());
    long long edges = 0;
    for (size_t i = 0; i < directed.size(); ++i) {
        if (i > 0 && directed[i] == directed[i - 1]) {
            std::snprintf(f.fault, sizeof f.fault, "a directed edge is used twice");
            return false;
        }
        const std::uint64_t reverse = (directed[i] << 32) | (directed[i] >> 32);
        // An interior edge counts once, from its lower-numbered end's side.
        if (std::binary_search(directed.begin(), directed.end(), reverse)) {
            if ((directed[i] >> 32) < (directed[i] & 0xffffffffu)) ++edges;
        } else {
            ++edges;
        }
    }
    if (f.nodes - edges + f.cells != 1) {
        std::snprintf(f.fault, sizeof f.fault, "Euler characteristic %lld, not 1", f.nodes - edges + f.cells);
        return false;
    }
    if (std::fabs(f.area - 1) > 1e-9) {
        std::snprintf(f.fault, sizeof f.fault, "the areas sum to %.12g, not 1", f.area);
        return false;
    }
    if (f.least < 25) {
        std::snprintf(f.fault, sizeof f.fault, "least angle %.2f degrees, below 25", f.least);
        return false;
    }
    return true;
}

// The child's work: read the script, mesh it, check the mesh.
void mesh_child(const std::string& script, figures& f) {
    startup::initialise(__TIME__, __DATE__, startup::user_folder::none);
    thread_context* c = current_context();
    c->log_stream = nullptr;
    c->message_stream = nullptr;
    try {
        pdedat problem;
        parse_pde reader(&problem);
        reader.read(script.c_str());
        domain& d = problem.domain;
        d.build_2d_domain();
        bench_run run(pool_threads, problem.run.ngrid > 0 ? problem.run.ngrid : 15);
        compmesh mesh(&run, meshbasis::tri3, true, false);
        mesh.dom = &d;
        mesh.space_dim = 2;
        auto t0 = std::chrono::steady_clock::now();
        d.build_features(problem.run.ngrid > 0 ? problem.run.ngrid : 15);
        bench_front_host host(mesh, problem.run);
        mesher2::grid2d(mesh, &host);
        f.mesh_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        f.ok = check(mesh, f) ? 1 : 0;
    } catch (const std::exception& e) {
        std::snprintf(f.fault, sizeof f.fault, "%s", e.what());
    }
}

struct child_run {
    bool ran = false;
    double seconds = 0;  // the child's wall time
    double mb = 0;       // the child's peak resident memory
};

// Runs our pipeline on the script in a child process.
child_run ours(const std::string& script, figures& f) {
    child_run r;
    int fd[2];
    if (pipe(fd) != 0) return r;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        close(fd[0]);
        figures mine;
        mesh_child(script, mine);
        ssize_t put = write(fd[1], &mine, sizeof mine);
        _exit(put == ssize_t(sizeof mine) ? 0 : 1);
    }
    close(fd[1]);
    ssize_t got = read(fd[0], &f, sizeof f);
    close(fd[0]);
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid) return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.mb = double(use.ru_maxrss) / 1024.0;
    r.ran = got == ssize_t(sizeof f) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// gmsh on the square at length h in a child; node and cell counts and least angle from its file.
child_run gmsh(const std::string& dir, double h, figures& f) {
    child_run r;
    const std::string base = dir + "/g";
    {
        std::ofstream g(base + ".geo");
        g << "h = " << h << ";\nPoint(1)={0,0,0,h};Point(2)={1,0,0,h};Point(3)={1,1,0,h};Point(4)={0,1,0,h};"
             "Line(1)={1,2};Line(2)={2,3};Line(3)={3,4};Line(4)={4,1};Curve Loop(1)={1,2,3,4};"
             "Plane Surface(1)={1};\nMesh.Algorithm = 6;\nGeneral.NumThreads = 1;\n";
    }
    const std::string line = "exec gmsh -2 -format msh22 -v 4 " + base + ".geo -o " + base + ".msh > " + base + ".log 2>&1";
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid) return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.mb = double(use.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    std::ifstream log(base + ".log");
    std::string text;
    const char* done = "Done meshing 2D (Wall ";
    while (std::getline(log, text)) {
        auto at = text.find(done);
        if (at != std::string::npos) f.mesh_seconds = std::atof(text.c_str() + at + std::strlen(done));
    }
    std::ifstream in(base + ".msh");
    std::string word;
    std::vector<dpoint3> pos;
    while (in >> word) {
        if (word == "$Nodes") {
            int n = 0;
            in >> n;
            pos.assign(size_t(n) + 1, dpoint3{});
            for (int i = 0; i < n; ++i) {
                int id = 0;
                double x = 0, y = 0, z = 0;
                in >> id >> x >> y >> z;
                if (id >= 1 && id <= n) pos[size_t(id)] = dpoint3{x, y, 0};
            }
            f.nodes = n;
        } else if (word == "$Elements") {
            int n = 0;
            in >> n;
            std::string row;
            std::getline(in, row);
            f.least = 180;
            double sum = 0;
            for (int i = 0; i < n && std::getline(in, row); ++i) {
                std::istringstream s(row);
                int id = 0, type = 0, tags = 0;
                s >> id >> type >> tags;
                if (type != 2) continue;
                for (int t = 0; t < tags; ++t) s >> id;
                int a = 0, b = 0, c = 0;
                s >> a >> b >> c;
                const double least = least_angle(pos[size_t(a)], pos[size_t(b)], pos[size_t(c)]);
                f.least = std::min(f.least, least);
                sum += least;
                ++f.cells;
            }
            f.mean_min = f.cells ? sum / f.cells : 0;
        }
    }
    r.ran = f.cells > 0;
    return r;
}

// ---- quality over regrids ----

// A field whose linear interpolation error drives the refinement passes.
using field_fn = double (*)(double x, double y);

// The corner singularity of the L-shape with its re-entrant corner at the origin.
double corner_field(double x, double y) {
    double t = std::atan2(y, x);
    if (t < 0) t += 2 * M_PI;
    return std::pow(x * x + y * y, 1.0 / 3) * std::sin(2 * t / 3);
}

// The wave of the periodic channel (period 1 in x).
double channel_field(double x, double y) { return std::sin(2 * M_PI * x + 0.3) * std::sin(M_PI * y) + y; }

const char* lshape_regrid_script = R"(TITLE 'L-shape'
VARIABLES
    u
EQUATIONS
    u: div(grad(u)) = 0
BOUNDARIES
    REGION 'L'
        START(0, 0)
        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (-1, 1) TO (-1, -1) TO (0, -1) TO CLOSE
END
)";

const char* channel_regrid_script = R"(TITLE 'Periodic channel'
VARIABLES
    u
EQUATIONS
    u: div(grad(u)) = 0
BOUNDARIES
    REGION 'channel'
        START(0, 0)
        VALUE(u) = 0  LINE TO (1, 0)
        PERIODIC(x - 1)  LINE TO (1, 1)
        VALUE(u) = 1  LINE TO (0, 1)
        NATURAL(u) = 0  LINE TO CLOSE
END
)";

// Least and mean minimum angle (degrees) of the live cells.
void angle_figures(const compmesh& m, int& cells, double& least, double& mean) {
    cells = 0;
    least = 180;
    double sum = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        const double a = least_angle(m.POS[m.NODIX(c, 1)], m.POS[m.NODIX(c, 2)], m.POS[m.NODIX(c, 3)]);
        least = std::min(least, a);
        sum += a;
        ++cells;
    }
    mean = cells ? sum / cells : 0;
}

// Meshes the script as a run does, then refines it pass after pass where
// the field's linear interpolation error at a cell's centre is above a
// quarter of the largest, as a regrid does with its error estimate, and
// prints the least and mean minimum angle after every pass.  Returns the
// least angle of the last pass (0 when the script could not be meshed).
double regrid_quality(const std::string& dir, const char* name, const char* text, field_fn f, int passes) {
    const std::string script = dir + "/" + name + ".pde";
    {
        std::ofstream s(script);
        s << text;
    }
    double least = 0;
    try {
        pdedat problem;
        parse_pde reader(&problem);
        reader.read(script.c_str());
        domain& d = problem.domain;
        d.build_2d_domain();
        compmesh mesh(nullptr, meshbasis::tri3, true, false);
        mesh.dom = &d;
        mesh.space_dim = 2;
        d.build_features(problem.run.ngrid > 0 ? problem.run.ngrid : 15);
        bench_front_host host(mesh, problem.run);
        mesher2::grid2d(mesh, &host);
        mesh.link_splits = 1;
        for (int pass = 0; pass <= passes; ++pass) {
            int cells = 0;
            double mean = 0;
            angle_figures(mesh, cells, least, mean);
            std::printf("%-8s regrid %d %9d cells  least %6.2f  mean min %6.2f\n", name, pass, cells, least, mean);
            if (pass == passes) break;
            if (mesh.MEASURE.count() < mesh.NCELLS) mesh.MEASURE.resize(mesh.NCELLS);
            double top = 0;
            for (int c = 1; c <= mesh.NCELLS; ++c) {
                mesh.MEASURE[c] = 0;
                if (!mesh.cell_live(c)) continue;
                const dpoint3 &A = mesh.POS[mesh.NODIX(c, 1)], &B = mesh.POS[mesh.NODIX(c, 2)],
                              &C = mesh.POS[mesh.NODIX(c, 3)];
                const double mid = f((A.x + B.x + C.x) / 3, (A.y + B.y + C.y) / 3);
                mesh.MEASURE[c] = std::fabs(mid - (f(A.x, A.y) + f(B.x, B.y) + f(C.x, C.y)) / 3);
                top = std::max(top, mesh.MEASURE[c]);
            }
            comprefine::refine(mesh, 0.25 * top, 0.0, 4000000, false);
        }
    } catch (const std::exception& e) {
        std::printf("%-8s FAILED: %s\n", name, e.what());
        return 0;
    }
    return least;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            pool_threads = std::max(1, std::min(ServiceThreadVector::max_workers, std::atoi(argv[++i])));
    }
    std::printf("pooled stages on %d worker(s)\n", pool_threads);
    char t[] = "/tmp/qvmeshbigXXXXXX";
    const std::string dir = mkdtemp(t) ? t : "/tmp";
    const bool have_gmsh = std::system("command -v gmsh > /dev/null 2>&1") == 0;
    if (!have_gmsh) std::printf("gmsh is not installed (Debian package gmsh): its columns are left out\n");
    const int grids[2] = {300, 1000};
    int status = 0;
    std::printf("%-8s %-8s %9s %9s %9s %9s %9s %7s %7s  %s\n", "case", "mesher", "nodes", "cells", "mesh s",
                "child s", "peak MB", "least", "mean", "fingerprint");
    for (int g : grids) {
        if (quick && g > 300) break;
        const std::string script = dir + "/square" + std::to_string(g) + ".pde";
        {
            std::ofstream s(script);
            s << square_script(g);
        }
        char name[32];
        std::snprintf(name, sizeof name, "ngrid%d", g);
        figures f;
        child_run r = ours(script, f);
        if (!r.ran || !f.ok) {
            std::printf("%-8s quorvan  FAILED: %s\n", name, f.fault[0] ? f.fault : "the child did not finish");
            status = 1;
            continue;
        }
        std::printf("%-8s %-8s %9d %9d %9.2f %9.2f %9.0f %7.2f %7.2f  %016llx\n", name, "quorvan", f.nodes, f.cells,
                    f.mesh_seconds, r.seconds, r.mb, f.least, f.mean_min, f.print);
        if (!have_gmsh) continue;
        figures gf;
        const double h = std::sqrt(2 / (std::sqrt(3.0) * f.nodes));
        child_run rg = gmsh(dir, h, gf);
        if (!rg.ran) {
            std::printf("%-8s gmsh     did not run (see %s/g.log)\n", name, dir.c_str());
            continue;
        }
        std::printf("%-8s %-8s %9d %9d %9.2f %9.2f %9.0f %7.2f %7.2f\n", name, "gmsh", gf.nodes, gf.cells,
                    gf.mesh_seconds, rg.seconds, rg.mb, gf.least, gf.mean_min);
        std::printf("  ratios quorvan/gmsh: mesh time %.2f, child time %.2f, peak memory %.2f, nodes %.3f\n",
                    gf.mesh_seconds > 0 ? f.mesh_seconds / gf.mesh_seconds : 0.0, r.seconds / rg.seconds, r.mb / rg.mb,
                    double(f.nodes) / gf.nodes);
    }
    // Refinement keeps the shapes: the least angle after the regrids, against 20 degrees.
    std::printf("\n");
    const double l1 = regrid_quality(dir, "lshape", lshape_regrid_script, corner_field, quick ? 6 : 10);
    const double l2 = regrid_quality(dir, "channel", channel_regrid_script, channel_field, quick ? 6 : 10);
    std::printf("regrid quality target (least angle >= 20 after the regrids): L-shape %s, channel %s\n",
                l1 >= 20 ? "met" : "NOT met", l2 >= 20 ? "met" : "NOT met");
    return status;
}
