// Three-dimensional mesh generation: tetrahedra per second, peak memory and quality of the advancing front against gmsh's default 3D algorithm and its HXT algorithm on the unit cube at the same size.
//
// The unit cube's surface is triangulated on a uniform n x n grid per face
// (two triangles a square); our front fills it with the spacing of the
// surface (h = 1/n), gmsh meshes the box at characteristic length h
// ("gmsh -3", then "-algo hxt", both on one thread).  n is chosen for about
// 1e5 and 1e6 of our tetrahedra (n = 44 and 145: our spacing grows inward
// by GROW3, so the count goes as n squared; gmsh makes about four times as
// many at the same h).  Times: ours from the shell to the filled mesh,
// once without and once with the relaxation and repairs of the finished
// region ("quorvan+r", a run of its own); gmsh's wall time of the whole
// run, surface meshing included, so its rate is a lower bound.  Peak memory
// is the resident peak of each process (ours runs in a child of its own).
// Quality: least and mean minimum dihedral angle, the share of cells under
// 15 degrees, the mean and least radius ratio (3 r_in / r_out), and the
// distributions of both side by side (10-degree and 0.1 bins).
//
// Our mesh is checked before its numbers count: every cell of positive
// volume, the volume sum 1, the boundary faces exactly the surface's
// triangles and every interior face shared by two cells.  A failed check
// ends the program with status 1.
//
// Usage: bench_front3d [--quick] [--ours] [--n N]   (--quick: the 1e5 case
// only; --ours: our front alone, without the peers, as for a profile; --n:
// the one cube of an N x N grid per face)
// gmsh missing from the PATH is reported and its columns left out.  The
// machine's 1-minute load average is printed before and after each cube,
// since a loaded machine slows every mesher's wall time.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/benchmain.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "tests/mesh/front3d/shells3.h"

namespace {

// Processor seconds of this thread.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct quality {
    long long cells = 0;
    double min_dihedral = 180, mean_dihedral = 0, under15 = 0, mean_ratio = 0, min_ratio = 1;
    std::vector<double> dihedral_bins = std::vector<double>(9, 0), ratio_bins = std::vector<double>(10, 0);
};

void add_cell(quality& q, const dpoint3* x) {
    const double d = shells::min_dihedral(x), r = shells::radius_ratio(x);
    ++q.cells;
    q.min_dihedral = std::min(q.min_dihedral, d);
    q.mean_dihedral += d;
    q.under15 += d < 15;
    q.mean_ratio += r;
    q.min_ratio = std::min(q.min_ratio, r);
    q.dihedral_bins[size_t(std::min(8, int(d / 10)))] += 1;
    q.ratio_bins[size_t(std::min(9, int(r * 10)))] += 1;
}

void finish(quality& q) {
    if (q.cells == 0) return;
    q.mean_dihedral /= double(q.cells);
    q.mean_ratio /= double(q.cells);
    q.under15 /= double(q.cells);
    for (auto& b : q.dihedral_bins) b /= double(q.cells);
    for (auto& b : q.ratio_bins) b /= double(q.cells);
}

struct result {
    bool ran = false;
    double seconds = 0, relax_seconds = 0;
    double cpu = 0, relax_cpu = 0;  // processor seconds of the same
    long peak_kb = 0;
    quality q, qr;  // qr: after relaxation (ours)
    unsigned long long print = 0, print_r = 0;  // fingerprints of our meshes
};

// A fingerprint of a mesh: its node coordinates' bits and its cells' node
// rows, in order; the same mesh on every run gives the same one.
unsigned long long fingerprint(const compmesh& m) {
    unsigned long long h = 1469598103934665603ULL;
    auto mix = [&](unsigned long long v) { h = (h ^ v) * 1099511628211ULL; };
    for (int n = 1; n <= m.NODES; ++n) {
        const dpoint3& p = m.POS[n];
        for (double x : {p.x, p.y, p.z}) {
            unsigned long long b;
            std::memcpy(&b, &x, sizeof b);
            mix(b);
        }
    }
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c))
            for (int k = 1; k <= 4; ++k) mix((unsigned long long)m.NODIX(c, k));
    return h;
}

// Our front in a child process, so that its resident peak is its own; the
// numbers come back through a pipe.
result run_ours(int n) {
    int fd[2];
    if (pipe(fd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        const shell3 s = shells::cube(n);
        // The front alone, then the front with the relaxation and repairs
        // of the finished region (the switch RELAX), each run afresh.
        struct switch_host : front3_host {
            bool on = false;
            bool relax() const override { return on; }
        };
        result r;
        bool good = true;
        for (int pass = 0; pass < 2; ++pass) {
            switch_host host;
            host.on = pass == 1;
            compmesh m(nullptr, meshbasis::tet4, true, false);
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = cpu_seconds();
            const bool ok = fill_shell3(&host, s, m, 1e36);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            (pass == 0 ? r.cpu : r.relax_cpu) = cpu_seconds() - c0;
            const shells::report rep = shells::check(m, s);
            const bool fine = ok && rep.min_volume > 0 && std::fabs(rep.volume - 1) < 1e-9 && rep.boundary_exact &&
                              rep.bad_faces == 0;
            if (!fine)
                std::fprintf(stderr, "our mesh failed its check: ok %d min volume %g volume %.12g boundary %d bad faces %d%s%s\n",
                             int(ok), rep.min_volume, rep.volume, int(rep.boundary_exact), rep.bad_faces,
                             host.stop_reason.empty() ? "" : "\n", host.stop_reason.c_str());
            good = good && fine;
            (pass == 0 ? r.seconds : r.relax_seconds) = seconds;
            (pass == 0 ? r.print : r.print_r) = fingerprint(m);
            quality& q = pass == 0 ? r.q : r.qr;
            for (int c = 1; c <= m.NCELLS; ++c)
                if (m.cell_live(c)) {
                    dpoint3 x[4];
                    for (int k = 0; k < 4; ++k) x[k] = m.POS[m.NODIX(c, k + 1)];
                    add_cell(q, x);
                }
            finish(q);
        }
        r.ran = good;
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        r.peak_kb = u.ru_maxrss;
        std::string out;
        char line[256];
        std::snprintf(line, sizeof line, "%d %.9g %.9g %.9g %.9g %ld %llu %llu\n", int(r.ran), r.seconds,
                      r.relax_seconds, r.cpu, r.relax_cpu, r.peak_kb, r.print, r.print_r);
        out += line;
        for (const quality* q : {&r.q, &r.qr}) {
            std::snprintf(line, sizeof line, "%lld %.9g %.9g %.9g %.9g %.9g\n", q->cells, q->min_dihedral, q->mean_dihedral,
                          q->under15, q->mean_ratio, q->min_ratio);
            out += line;
            for (double b : q->dihedral_bins) out += std::to_string(b) + " ";
            for (double b : q->ratio_bins) out += std::to_string(b) + " ";
            out += "\n";
        }
        if (write(fd[1], out.data(), out.size()) < 0) _exit(2);
        _exit(good ? 0 : 1);
    }
    close(fd[1]);
    std::string text;
    char buf[4096];
    for (ssize_t k; (k = read(fd[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(k));
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result r;
    std::istringstream in(text);
    int ran = 0;
    in >> ran >> r.seconds >> r.relax_seconds >> r.cpu >> r.relax_cpu >> r.peak_kb >> r.print >> r.print_r;
    r.ran = ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    for (quality* q : {&r.q, &r.qr}) {
        in >> q->cells >> q->min_dihedral >> q->mean_dihedral >> q->under15 >> q->mean_ratio >> q->min_ratio;
        for (double& b : q->dihedral_bins) in >> b;
        for (double& b : q->ratio_bins) in >> b;
    }
    return r;
}

// gmsh on the unit box at size h (algo: empty for the default); the mesh is
// read back from its ASCII output for the quality columns.
result run_gmsh(int n, const char* algo) {
    result r;
    char dir[] = "/tmp/front3dXXXXXX";
    if (!mkdtemp(dir)) return r;
    const std::string geo = std::string(dir) + "/cube.geo", msh = std::string(dir) + "/cube.msh";
    {
        std::ofstream g(geo);
        g << "SetFactory(\"Built-in\");\nh = " << 1.0 / n << ";\n"
          << "Point(1) = {0,0,0,h}; Point(2) = {1,0,0,h}; Point(3) = {1,1,0,h}; Point(4) = {0,1,0,h};\n"
          << "Line(1) = {1,2}; Line(2) = {2,3}; Line(3) = {3,4}; Line(4) = {4,1};\n"
          << "Curve Loop(1) = {1,2,3,4}; Plane Surface(1) = {1};\n"
          << "Extrude {0,0,1} { Surface{1}; }\n";
    }
    std::vector<std::string> args = {"gmsh", "-3", geo, "-o", msh, "-format", "msh2", "-nt", "1", "-v", "1"};
    if (algo) args.insert(args.end(), {"-algo", algo});
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int devnull = open("/dev/null", 1);
        if (devnull >= 0) dup2(devnull, 1);
        execvp("gmsh", argv.data());
        _exit(127);
    }
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    r.peak_kb = u.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    std::ifstream in(msh);
    std::string line;
    std::vector<dpoint3> nodes;
    while (std::getline(in, line)) {
        if (line == "$Nodes") {
            long k = 0;
            in >> k;
            nodes.assign(size_t(k) + 1, {0, 0, 0});
            for (long i = 0; i < k; ++i) {
                long id;
                dpoint3 p;
                in >> id >> p.x >> p.y >> p.z;
                if (id >= 0 && size_t(id) < nodes.size()) nodes[size_t(id)] = p;
            }
        } else if (line == "$Elements") {
            long k = 0;
            in >> k;
            std::getline(in, line);
            for (long i = 0; i < k; ++i) {
                std::getline(in, line);
                std::istringstream e(line);
                long id, type, ntags;
                e >> id >> type >> ntags;
                for (long t = 0; t < ntags; ++t) e >> id;
                if (type != 4) continue;
                dpoint3 x[4];
                for (auto& p : x) {
                    long v;
                    e >> v;
                    p = nodes[size_t(v)];
                }
                add_cell(r.q, x);
            }
        }
    }
    finish(r.q);
    r.ran = r.q.cells > 0;
    std::string rm = std::string("rm -rf ") + dir;
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir);
    return r;
}

// The machine's 1-minute load average (-1 when it cannot be read).
double load_average() {
    double avg[1] = {-1};
    if (getloadavg(avg, 1) < 1) avg[0] = -1;
    return avg[0];
}

void row(const char* name, const result& r, const quality& q, double seconds, double cpu) {
    std::printf("  %-12s %9lld %9.3f %8.3f %10.0f %9.1f %7.2f %7.2f %7.3f %7.3f %7.3f\n", name, q.cells, seconds, cpu,
                q.cells / seconds, r.peak_kb / 1024.0, q.min_dihedral, q.mean_dihedral, q.under15, q.mean_ratio,
                q.min_ratio);
}

}  // namespace

int main(int argc, char** argv) {
    start_benchmark();
    bool quick = false, ours_only = false;
    int only_n = 0;
    for (int i = 1; i < argc; ++i) {
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        ours_only = ours_only || std::strcmp(argv[i], "--ours") == 0;
        if (std::strcmp(argv[i], "--n") == 0 && i + 1 < argc) only_n = std::atoi(argv[++i]);
    }
    const bool gmsh = !ours_only && std::system("command -v gmsh > /dev/null 2>&1") == 0;
    if (!gmsh) std::printf("gmsh is not on the PATH: its columns are left out\n");
    std::vector<int> sizes = {44};
    if (!quick) sizes.push_back(145);
    if (only_n > 0) sizes = {only_n};
    int status = 0;
    for (int n : sizes) {
        std::printf("\nunit cube, h = 1/%d (load %.1f)\n", n, load_average());
        std::printf("  %-12s %9s %9s %8s %10s %9s %7s %7s %7s %7s %7s\n", "mesher", "tets", "seconds", "cpu s", "tets/s", "peak MB",
                    "mindih", "meandih", "<15deg", "meanrr", "minrr");
        const result ours = run_ours(n);
        if (!ours.ran) {
            std::printf("  our mesh failed its check\n");
            status = 1;
            continue;
        }
        row("quorvan", ours, ours.q, ours.seconds, ours.cpu);
        row("quorvan+r", ours, ours.qr, ours.relax_seconds, ours.relax_cpu);
        std::printf("  our mesh fingerprints: %016llx, relaxed %016llx\n", ours.print, ours.print_r);
        result def, hxt;
        if (gmsh) {
            def = run_gmsh(n, nullptr);
            hxt = run_gmsh(n, "hxt");
            if (def.ran) row("gmsh", def, def.q, def.seconds, def.cpu);
            if (hxt.ran) row("gmsh hxt", hxt, hxt.q, hxt.seconds, hxt.cpu);
            if (def.ran && hxt.ran)
                std::printf("  rate ratios (ours / peer): gmsh %.2f, gmsh hxt %.2f\n",
                            (ours.q.cells / ours.seconds) / (def.q.cells / def.seconds),
                            (ours.q.cells / ours.seconds) / (hxt.q.cells / hxt.seconds));
        }
        std::printf("  load after the runs: %.1f\n", load_average());
        std::printf("  minimum dihedral angle, share per 10-degree bin (0-10 ... 80-90):\n");
        auto bins = [](const char* name, const std::vector<double>& b) {
            std::printf("  %-12s", name);
            for (double x : b) std::printf(" %6.3f", x);
            std::printf("\n");
        };
        bins("quorvan", ours.q.dihedral_bins);
        bins("quorvan+r", ours.qr.dihedral_bins);
        if (def.ran) bins("gmsh", def.q.dihedral_bins);
        if (hxt.ran) bins("gmsh hxt", hxt.q.dihedral_bins);
        std::printf("  radius ratio, share per 0.1 bin (0-0.1 ... 0.9-1):\n");
        bins("quorvan", ours.q.ratio_bins);
        bins("quorvan+r", ours.qr.ratio_bins);
        if (def.ran) bins("gmsh", def.q.ratio_bins);
        if (hxt.ran) bins("gmsh hxt", hxt.q.ratio_bins);
    }
    return status;
}
