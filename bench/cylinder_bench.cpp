// Steady flow past a cylinder at Re 20 (the DFG 2D-1 benchmark) against FreeFEM: time to the reference drag, lift and pressure difference.
//
// The channel of 2.2 x 0.41 with a cylinder of diameter 0.1 at (0.2, 0.2),
// parabolic inflow of peak 0.3, viscosity 0.001; the reference values are
// drag 5.57954, lift 0.010619 and pressure difference 0.117520 (Schäfer and
// Turek, 1996).  Quorvan runs examples/cylinder.pde hidden (`quorvan -S
// -T8`: velocity and pressure of ORDER 2 with the pressure's Poisson
// equation, the mesh refined by the error estimate) at the error limit 1e-3
// with the default iterative solver and with DIRECT (the band factor) for
// comparison; `--errlim E` adds an iterative run at that limit.  FreeFEM (`FreeFem++ -nw`, when installed)
// solves the same flow with Taylor-Hood P2/P1 elements by Newton's method
// on two meshes of its own (the cylinder in 8 n boundary points, n = 8 and
// 16) and reports the forces by its int1d on the cylinder.  Each run is a
// child process: wall time, peak memory, unknowns and the relative errors
// of the three values.  Checks, so that a fast wrong answer fails: each
// run ends with its answer (exit 0), its drag lies within 1% and its
// pressure difference within 3% of the reference.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/childrun.h"

namespace {

const double reference[3] = {5.57954, 0.010619, 0.117520};  // drag, lift, pressure difference
const char* const names[3] = {"drag", "lift", "dp"};

struct measured {
    bool ran = false;
    childrun::cost cost;
    double value[3] = {};
    long unknowns = 0;
};

double relative(const measured& m, int k) { return (m.value[k] - reference[k]) / reference[k]; }

measured run_quorvan(const std::string& dir, const std::string& script, double errlim, bool direct) {
    std::string text = childrun::read_file(script);
    std::size_t at = text.find("errlim = ");
    measured m;
    if (at == std::string::npos) return m;
    std::size_t end = text.find('\n', at);
    char line[64];
    std::snprintf(line, sizeof line, "errlim = %g%s", errlim, direct ? "\n    direct" : "");
    text.replace(at, end - at, line);
    std::ofstream(dir + "/cylinder.pde") << text;
    std::string cmd = "env HOME='" + dir + "' '" + childrun::quorvan_exe() + "' -S -T8 cylinder.pde";
    m.ran = childrun::run(dir, cmd, dir + "/quorvan.out", m.cost);
    std::string out = childrun::read_file(dir + "/quorvan.out"), log = childrun::read_file(dir + "/cylinder.log");
    for (int k = 0; k < 3; ++k) {
        m.value[k] = childrun::number_after(out, std::string(names[k]) + "=");
        m.ran = m.ran && std::isfinite(m.value[k]);
    }
    double nodes = childrun::number_after(log, "Nodes=");
    m.unknowns = std::isfinite(nodes) ? 3 * long(nodes) : 0;
    return m;
}

measured run_freefem(const std::string& dir, int n) {
    std::ofstream(dir + "/cylinder.edp")
        << "int n = " << n << ";\nreal H = 0.41, nu = 0.001, Um = 0.3;\n"
        << "border b1(t = 0, 2.2) {x = t; y = 0; label = 1;}\n"
        << "border b2(t = 0, H) {x = 2.2; y = t; label = 2;}\n"
        << "border b3(t = 2.2, 0) {x = t; y = H; label = 1;}\n"
        << "border b4(t = H, 0) {x = 0; y = t; label = 3;}\n"
        << "border c(t = 2*pi, 0) {x = 0.2 + 0.05*cos(t); y = 0.2 + 0.05*sin(t); label = 4;}\n"
        << "mesh Th = buildmesh(b1(11*n) + b2(2*n) + b3(11*n) + b4(2*n) + c(8*n));\n"
        << "fespace Xh(Th, P2);\nfespace Mh(Th, P1);\n"
        << "Xh u1, u2, v1, v2, du1, du2;\nMh p, q, dp;\n"
        << "macro Grad(a1, a2) [dx(a1), dy(a1), dx(a2), dy(a2)] //\n"
        << "macro UgradV(a1, a2, b1, b2) [[a1, a2]'*[dx(b1), dy(b1)], [a1, a2]'*[dx(b2), dy(b2)]] //\n"
        << "macro div(a1, a2) (dx(a1) + dy(a2)) //\n"
        << "func uin = 4*Um*y*(H - y)/H^2;\n"
        << "solve Stokes([u1, u2, p], [v1, v2, q]) = int2d(Th)(nu*(Grad(u1, u2)'*Grad(v1, v2)) - p*div(v1, v2)"
           " - q*div(u1, u2) - 1e-10*p*q) + on(1, 4, u1 = 0, u2 = 0) + on(3, u1 = uin, u2 = 0);\n"
        << "for (int i = 0; i < 20; i++) {\n"
        << "  solve Newton([du1, du2, dp], [v1, v2, q]) = int2d(Th)(nu*(Grad(du1, du2)'*Grad(v1, v2))"
           " + UgradV(du1, du2, u1, u2)'*[v1, v2] + UgradV(u1, u2, du1, du2)'*[v1, v2]"
           " - div(du1, du2)*q - div(v1, v2)*dp - 1e-10*dp*q)"
           " + int2d(Th)(nu*(Grad(u1, u2)'*Grad(v1, v2)) + UgradV(u1, u2, u1, u2)'*[v1, v2]"
           " - div(u1, u2)*q - div(v1, v2)*p)"
           " + on(1, 3, 4, du1 = 0, du2 = 0);\n"
        << "  u1[] += du1[]; u2[] += du2[]; p[] += dp[];\n"
        << "  if (du1[].linfty < 1e-10) break;\n}\n"
        << "real fx = -int1d(Th, 4)(-p*N.x + nu*(2*dx(u1)*N.x + (dy(u1) + dx(u2))*N.y));\n"
        << "real fy = -int1d(Th, 4)(-p*N.y + nu*((dy(u1) + dx(u2))*N.x + 2*dy(u2)*N.y));\n"
        << "cout.precision(12);\n"
        << "cout << \"NDOF \" << 2*Xh.ndof + Mh.ndof << endl;\n"
        << "cout << \"DRAG \" << 500*fx << endl << \"LIFT \" << 500*fy << endl;\n"
        << "cout << \"DP \" << p(0.15, 0.2) - p(0.25, 0.2) << endl;\n";
    measured m;
    m.ran = childrun::run(dir, "FreeFem++ -nw -ng -v 0 cylinder.edp", dir + "/freefem.out", m.cost);
    std::string out = childrun::read_file(dir + "/freefem.out");
    const char* keys[3] = {"DRAG ", "LIFT ", "DP "};
    for (int k = 0; k < 3; ++k) {
        m.value[k] = childrun::number_after(out, keys[k]);
        m.ran = m.ran && std::isfinite(m.value[k]);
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
        std::printf("%-8s %-16s did not run to its answer\n", who, setting.c_str());
        check(false, std::string(who) + " " + setting + ": no answer");
        return;
    }
    std::printf("%-8s %-16s %9ld %8.2f %7.0f  %9.6f %+.2e  %9.6f %+.2e  %9.6f %+.2e\n", who, setting.c_str(),
                m.unknowns, m.cost.seconds, m.cost.mb, m.value[0], relative(m, 0), m.value[1], relative(m, 1),
                m.value[2], relative(m, 2));
    check(std::fabs(relative(m, 0)) < 0.01, std::string(who) + " " + setting + ": drag within 1%");
    check(std::fabs(relative(m, 2)) < 0.03, std::string(who) + " " + setting + ": pressure difference within 3%");
}

}  // namespace

int main(int argc, char** argv) {
    std::string script = std::string(QV_SOURCE_DIR) + "/examples/cylinder.pde";
    char tmpl[] = "/tmp/qvcylinderXXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    std::string dir = tmpl;
    std::printf("%-8s %-16s %9s %8s %7s  %9s %9s  %9s %9s  %9s %9s\n", "program", "setting", "unknowns", "seconds", "MB",
                "drag", "error", "lift", "error", "dp", "error");
    struct setting {
        double errlim;
        bool direct;
    };
    std::vector<setting> settings = {{1e-3, false}, {1e-3, true}};
    if (argc > 2 && std::strcmp(argv[1], "--errlim") == 0) settings.push_back({std::atof(argv[2]), false});
    for (const setting s : settings) {
        char name[40];
        std::snprintf(name, sizeof name, "errlim %g%s", s.errlim, s.direct ? " DIRECT" : "");
        row("Quorvan", name, run_quorvan(dir, script, s.errlim, s.direct));
        std::fflush(stdout);
    }
    if (!childrun::have("command -v FreeFem++")) {
        std::printf("FreeFEM (FreeFem++) is not installed: its rows are skipped\n");
    } else {
        for (int n : {8, 16}) {
            row("FreeFEM", "n " + std::to_string(n), run_freefem(dir, n));
            std::fflush(stdout);
        }
    }
    std::string clean = "rm -rf '" + dir + "'";
    if (std::system(clean.c_str()) != 0) std::printf("could not remove %s\n", dir.c_str());
    std::printf(failures ? "%d check(s) failed\n" : "all checks passed\n", failures);
    return failures ? 1 : 0;
}
