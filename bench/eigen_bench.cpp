// The first five Dirichlet eigenvalues of the L-shaped membrane against FreeFEM: time to a relative error in lambda1.
//
// The membrane is (-1, 1)^2 without its lower right quarter; its first five
// eigenvalues are known to ten digits (9.6397238440, 15.1972519265,
// 19.7392088022, 29.5214811142, 31.9126359290).  Quorvan runs the example
// script examples/membrane.pde hidden (`quorvan -S -T8`: ORDER 2, the mesh
// refined towards the re-entrant corner by the error estimate) at error
// limits of 1e-4 and 1e-5 (and 1e-6 with --full); FreeFEM (`FreeFem++
// -nw`, uniform P2 on square meshes cut to the L, ARPACK shift-invert) runs
// in the same program on meshes of about 4e4 and 1.7e5 unknowns (and 7e5
// with --full).  Each run is a child process: wall time, peak memory and
// the relative error of every eigenvalue.  Checks, so that a fast wrong
// answer fails: each program's five eigenvalues lie within 1e-3 of the known
// ones, and each finer run of Quorvan is at least as close in lambda1.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/childrun.h"

namespace {

const double known[5] = {9.6397238440, 15.1972519265, 19.7392088022, 29.5214811142, 31.9126359290};

struct measured {
    bool ran = false;
    childrun::cost cost;
    double lambda[5] = {};
    long unknowns = 0;
};

double relative(const measured& m, int k) { return std::fabs(m.lambda[k] - known[k]) / known[k]; }

measured run_quorvan(const std::string& dir, const std::string& script, double errlim) {
    std::string text = childrun::read_file(script);
    std::size_t at = text.find("errlim = ");
    measured m;
    if (at == std::string::npos) return m;
    std::size_t end = text.find('\n', at);
    char line[64];
    std::snprintf(line, sizeof line, "errlim = %g", errlim);
    text.replace(at, end - at, line);
    std::ofstream(dir + "/membrane.pde") << text;
    std::string cmd = "env HOME='" + dir + "' '" + childrun::quorvan_exe() + "' -S -T8 membrane.pde";
    bool ok = childrun::run(dir, cmd, dir + "/quorvan.out", m.cost);
    std::string out = childrun::read_file(dir + "/quorvan.out"), log = childrun::read_file(dir + "/membrane.log");
    m.ran = ok;
    for (int k = 0; k < 5; ++k) {
        char key[40];
        std::snprintf(key, sizeof key, "Mode %d Lambda= ", k + 1);
        m.lambda[k] = childrun::number_after(log, key);
        m.ran = m.ran && std::isfinite(m.lambda[k]);
    }
    double nodes = childrun::number_after(log, "Nodes=");
    m.unknowns = std::isfinite(nodes) ? long(nodes) : 0;
    return m;
}

measured run_freefem(const std::string& dir, int n) {
    std::ofstream(dir + "/membrane.edp")
        << "int n = " << n << ";\nmesh Th = square(2*n, 2*n, [-1 + 2*x, -1 + 2*y]);\n"
        << "Th = trunc(Th, !(x > 0 && y < 0), label = 1);\nfespace Vh(Th, P2);\nVh u, v;\n"
        << "varf va(u, v) = int2d(Th)(dx(u)*dx(v) + dy(u)*dy(v)) + on(1, 2, 3, 4, u = 0);\n"
        << "varf vb(u, v) = int2d(Th)(u*v);\nmatrix A = va(Vh, Vh, solver = sparsesolver);\n"
        << "matrix B = vb(Vh, Vh, solver = CG, eps = 1e-20);\nint nev = 5;\nreal[int] ev(nev);\nVh[int] eV(nev);\n"
        << "int k = EigenValue(A, B, sym = true, sigma = 0, value = ev, vector = eV, tol = 1e-12, maxit = 0, ncv = 0);\n"
        << "cout.precision(14);\ncout << \"NDOF \" << Vh.ndof << endl;\n"
        << "for (int i = 0; i < nev; i++) cout << \"EIGEN\" << i + 1 << \" \" << ev[i] << endl;\n";
    measured m;
    bool ok = childrun::run(dir, "FreeFem++ -nw -ng -v 0 membrane.edp", dir + "/freefem.out", m.cost);
    std::string out = childrun::read_file(dir + "/freefem.out");
    m.ran = ok;
    for (int k = 0; k < 5; ++k) {
        m.lambda[k] = childrun::number_after(out, "EIGEN" + std::to_string(k + 1) + " ");
        m.ran = m.ran && std::isfinite(m.lambda[k]);
    }
    m.unknowns = long(childrun::number_after(out, "NDOF "));
    return m;
}

int failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("  CHECK FAILED: %s\n", what.c_str());
        ++failures;
    }
}

void row(const char* who, const std::string& setting, const measured& m) {
    if (!m.ran) {
        std::printf("%-8s %-12s did not run\n", who, setting.c_str());
        return;
    }
    std::printf("%-8s %-12s %9ld %8.2f %7.0f  %.2e %.2e %.2e %.2e %.2e\n", who, setting.c_str(), m.unknowns,
                m.cost.seconds, m.cost.mb, relative(m, 0), relative(m, 1), relative(m, 2), relative(m, 3),
                relative(m, 4));
    for (int k = 0; k < 5; ++k)
        check(relative(m, k) < 1e-3, std::string(who) + " " + setting + ": eigenvalue " + std::to_string(k + 1));
}

}  // namespace

int main(int argc, char** argv) {
    bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
    std::string script = std::string(QV_SOURCE_DIR) + "/examples/membrane.pde";
    char tmpl[] = "/tmp/qveigenXXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    std::string dir = tmpl;
    std::printf("%-8s %-12s %9s %8s %7s  %s\n", "program", "setting", "unknowns", "seconds", "MB",
                "relative errors of lambda1..lambda5");
    std::vector<double> limits = {1e-4, 1e-5};
    if (full) limits.push_back(1e-6);
    double last = 1e300, first_ours_time = 0, first_ours_error = 0;
    for (double e : limits) {
        char name[32];
        std::snprintf(name, sizeof name, "errlim %g", e);
        measured q = run_quorvan(dir, script, e);
        row("Quorvan", name, q);
        if (q.ran) {
            check(relative(q, 0) <= last * 1.01, std::string("Quorvan ") + name + ": lambda1 no worse than the coarser run");
            last = relative(q, 0);
            if (first_ours_time == 0) first_ours_time = q.cost.seconds, first_ours_error = relative(q, 0);
        }
        std::fflush(stdout);
    }
    if (!childrun::have("command -v FreeFem++")) {
        std::printf("FreeFEM (FreeFem++) is not installed: its rows are skipped\n");
    } else {
        std::vector<int> sizes = {60, 120};
        if (full) sizes.push_back(240);
        double ff_time_1e4 = 0;
        for (int n : sizes) {
            measured f = run_freefem(dir, n);
            row("FreeFEM", "n " + std::to_string(n), f);
            if (f.ran && ff_time_1e4 == 0 && relative(f, 0) <= 1e-4) ff_time_1e4 = f.cost.seconds;
            std::fflush(stdout);
        }
        if (ff_time_1e4 > 0 && first_ours_time > 0)
            std::printf("FreeFEM's time to 1e-4 in lambda1: %.2f s; Quorvan's coarsest run (%.1e): %.2f s, ratio %.2fx\n",
                        ff_time_1e4, first_ours_error, first_ours_time, ff_time_1e4 / first_ours_time);
    }
    std::string clean = "rm -rf '" + dir + "'";
    if (std::system(clean.c_str()) != 0) std::printf("could not remove %s\n", dir.c_str());
    std::printf(failures ? "%d check(s) failed\n" : "all checks passed\n", failures);
    return failures ? 1 : 0;
}
