// Eigenvalue runs give the known spectra: the unit square (2, 5, 5 and 8
// times pi^2, the double value as two modes), the interval (0, pi) (1, 4, 9),
// the unit disk (the squared zeros of the Bessel functions), the square
// under a convection (nonsymmetric: its spectrum shifted, by either
// reduction of the projected problem) and the L-shaped membrane example with its published eigenvalues, refined
// towards the re-entrant corner.  Each run is hidden; the modes' eigenvalues
// are read from the summary it prints and from the eigenvalue file it leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "e2e/e2e.h"

namespace {

// The eigenvalue of each mode from the lines "Mode   k: lambda=  v" (the last run of each mode wins).
std::map<int, double> modes_of(const std::string& text) {
    std::map<int, double> out;
    std::size_t at = 0;
    while ((at = text.find("Mode ", at)) != std::string::npos) {
        int k = 0;
        double v = 0;
        if (std::sscanf(text.c_str() + at, "Mode %d: lambda= %lf", &k, &v) == 2) out[k] = v;
        at += 5;
    }
    return out;
}

// The eigenvalues listed in a .eig file ("   k:  value").
std::map<int, double> eig_file(const std::string& text) {
    std::map<int, double> out;
    std::size_t at = text.find("EIGENVALUES");
    if (at == std::string::npos) return out;
    std::size_t line = text.find('\n', at);
    while (line != std::string::npos && line + 1 < text.size()) {
        int k = 0;
        double v = 0;
        if (std::sscanf(text.c_str() + line + 1, "%d: %lf", &k, &v) == 2) out[k] = v;
        line = text.find('\n', line + 1);
    }
    return out;
}

struct spectrum {
    const char* name;
    std::string script;
    std::vector<double> values;  // the known eigenvalues, ascending
    double tolerance;            // relative
};

const double pi2 = 9.8696044010893586;

std::string membrane(const char* select, const char* coordinates, const char* path) {
    return std::string("TITLE 'modes'\nSELECT\n") + select + "\nCOORDINATES " + coordinates +
           "\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + lambda*u = 0\nBOUNDARIES\n  REGION 1\n    " + path +
           "\nPLOTS\n  SUMMARY\n    REPORT(lambda) AS 'lambda'\nEND\n";
}

// The square under a convection 4 dx(u): u = e^(-2x) v turns it into the
// membrane's problem for v shifted by 4, so its spectrum is the square's plus 4.
std::string convected(const char* select) {
    return std::string("TITLE 'convected modes'\nSELECT\n  modes = 4\n  order = 2\n  errlim = 1e-4\n") + select +
           "\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 4*dx(u) + lambda*u = 0\n"
           "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "PLOTS\n  SUMMARY\n    REPORT(lambda) AS 'lambda'\nEND\n";
}

}  // namespace

TEST(Eigen, KnownSpectra) {
    const spectrum cases[] = {
        {"unit square",
         membrane("  modes = 4\n  order = 2\n  errlim = 1e-4", "cartesian2",
                  "START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE"),
         {2 * pi2, 5 * pi2, 5 * pi2, 8 * pi2}, 2e-4},
        // A SUBSPACE smaller than MODES still gives every mode asked for (the fourth came out 0).
        {"unit square, a subspace below the modes",
         membrane("  modes = 4\n  subspace = 3\n  order = 2\n  errlim = 1e-4", "cartesian2",
                  "START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE"),
         {2 * pi2, 5 * pi2, 5 * pi2, 8 * pi2}, 2e-4},
        {"interval (0, pi)",
         membrane("  modes = 3\n  order = 2\n  errlim = 1e-5", "cartesian1",
                  "START(0) POINT VALUE(u) = 0 LINE TO (3.14159265358979) POINT VALUE(u) = 0"),
         {1, 4, 9}, 1e-4},
        // The unit disk: j_{m,k}^2, the modes of m > 0 double.
        {"unit disk",
         membrane("  modes = 6\n  order = 2\n  errlim = 1e-4", "cartesian2",
                  "START(1,0) VALUE(u) = 0 ARC(CENTER = 0,0) ANGLE = 360"),
         {5.783185962946784, 14.681970642123893, 14.681970642123893, 26.374616427163247, 26.374616427163247,
          30.471262343662087},
         1e-4},
        // The modes carry e^(-2x): at the same ERRLIM their values are a little
        // less close (5e-4); a lost convection would be 17% off.
        {"convected square", convected(""), {2 * pi2 + 4, 5 * pi2 + 4, 5 * pi2 + 4, 8 * pi2 + 4}, 1e-3},
        {"convected square by the QZ reduction", convected("  eispack"),
         {2 * pi2 + 4, 5 * pi2 + 4, 5 * pi2 + 4, 8 * pi2 + 4}, 1e-3},
    };
    for (const spectrum& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("modes.pde", c.script);
        e2e::outcome o = box.run("modes.pde", 300);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        std::map<int, double> got = modes_of(o.output), file = eig_file(box.read("modes.eig"));
        for (std::size_t k = 0; k < c.values.size(); ++k) {
            int m = int(k) + 1;
            ASSERT_TRUE(got.count(m)) << "mode " << m << " not reported:\n" << o.output;
            EXPECT_NEAR(got[m] / c.values[k], 1.0, c.tolerance) << "mode " << m;
            ASSERT_TRUE(file.count(m)) << "mode " << m << " not in the eigenvalue file";
            EXPECT_NEAR(file[m] / c.values[k], 1.0, c.tolerance) << "mode " << m << " in the eigenvalue file";
        }
    }
}

TEST(Eigen, TheLShapedMembraneExample) {
    QV_E2E_NEEDS_PAINTING();
    // Published eigenvalues of the L-shaped membrane.
    const double known[5] = {9.6397238440, 15.1972519265, 19.7392088022, 29.5214811142, 31.9126359290};
    e2e::sandbox box;
    box.copy_example("membrane.pde");
    e2e::outcome o = box.run("membrane.pde", 600);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    std::map<int, double> got = modes_of(o.output);
    for (int m = 1; m <= 5; ++m) {
        ASSERT_TRUE(got.count(m)) << "mode " << m << " not reported:\n" << o.output;
        EXPECT_NEAR(got[m] / known[m - 1], 1.0, 2e-4) << "mode " << m;
    }
    // The mesh was refined: more than one grid.
    EXPECT_NE(o.log.find("GRID 2 "), std::string::npos) << o.log;
    // One picture per mode.
    if (e2e::paints_bitmaps(o)) {
        for (int m = 1; m <= 5; ++m) EXPECT_TRUE(box.exists("membrane_01_" + std::to_string(m) + ".png")) << m;
    }
}

// A mesh with fewer free unknowns than the modes asked for cannot give them:
// the interval of three nodes, both ends fixed, has one eigenvalue (12 for
// linear elements of length 1/2).  Asking for more is no answer (exit 5,
// with the reason), never a list of made-up eigenvalues reported as done.
TEST(Eigen, MoreModesThanTheMeshHoldsIsNoAnswer) {
    struct row {
        int modes, exit_code;
    };
    for (row r : {row{1, 0}, row{2, 5}, row{6, 5}}) {
        SCOPED_TRACE("modes = " + std::to_string(r.modes));
        e2e::sandbox box;
        std::string select = "  modes = " + std::to_string(r.modes) + "\n  order = 1\n  ngrid = 1\n  regrid = off";
        box.write("modes.pde", membrane(select.c_str(), "cartesian1",
                                        "START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0"));
        e2e::outcome o = box.run("modes.pde", 60);
        EXPECT_EQ(o.exit_code, r.exit_code) << o.output << o.log;
        std::map<int, double> got = modes_of(o.output);
        ASSERT_TRUE(got.count(1)) << o.output;
        if (r.exit_code == 0) EXPECT_NEAR(got[1], 12.0, 1e-9);
        else
            EXPECT_NE(o.output.find("only 1 independent mode"), std::string::npos) << o.output;
    }
}

// Natural conditions on every boundary leave the stiffness singular (the
// constant is a mode, eigenvalue 0): the modes come through a shift and the
// zero mode is the first eigenvalue.  The unit square (0, pi^2 twice,
// 2 pi^2), the interval (0, pi) (0, 1, 4) and the unit disk (0 and the
// squared zeros of J_m', 3.3900 and 9.3284 twice each).
TEST(Eigen, NaturalBoundariesGiveTheZeroMode) {
    const spectrum cases[] = {
        {"unit square",
         membrane("  modes = 4\n  order = 2\n  errlim = 1e-4", "cartesian2",
                  "START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE"),
         {0, pi2, pi2, 2 * pi2}, 2e-4},
        {"interval (0, pi)",
         membrane("  modes = 3\n  order = 2\n  errlim = 1e-5", "cartesian1",
                  "START(0) LINE TO (3.14159265358979)"),
         {0, 1, 4}, 1e-4},
        {"unit disk",
         membrane("  modes = 5\n  order = 2\n  errlim = 1e-4", "cartesian2",
                  "START(1,0) NATURAL(u) = 0 ARC(CENTER = 0,0) ANGLE = 360"),
         {0, 3.3899031287, 3.3899031287, 9.3281765700, 9.3281765700}, 2e-4},
    };
    for (const spectrum& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("modes.pde", c.script);
        e2e::outcome o = box.run("modes.pde", 300);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        EXPECT_EQ(o.output.find("Solver Failed"), std::string::npos) << o.output;
        std::map<int, double> got = eig_file(box.read("modes.eig"));
        ASSERT_EQ(got.size(), c.values.size()) << box.read("modes.eig");
        EXPECT_LT(std::fabs(got[1]), 1e-6 * c.values[1]) << "the zero mode";
        for (std::size_t k = 1; k < c.values.size(); ++k) {
            int m = int(k) + 1;
            EXPECT_NEAR(got[m] / c.values[k], 1.0, c.tolerance) << "mode " << m;
        }
    }
}

// The solves of a pass run side by side on the workers, each on one thread:
// the eigenvalue file is the same to the last digit for one worker and for
// several, with a shifted (singular) stiffness as well.
TEST(Eigen, WorkerCountsGiveTheSameEigenvalues) {
    const std::string disk = membrane("  modes = 6\n  order = 2\n  errlim = 1e-4", "cartesian2",
                                      "START(1,0) VALUE(u) = 0 ARC(CENTER = 0,0) ANGLE = 360");
    std::string first;
    for (const char* threads : {"-T1", "-T3", "-T8"}) {
        SCOPED_TRACE(threads);
        e2e::sandbox box;
        box.write("modes.pde", disk);
        e2e::outcome o = box.run("modes.pde", 300, threads);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        std::string eig = box.read("modes.eig");
        std::size_t at = eig.find("EIGENVALUES");
        ASSERT_NE(at, std::string::npos) << eig;
        EXPECT_EQ(eig_file(eig).size(), 6u) << eig;
        if (first.empty()) first = eig.substr(at);
        else EXPECT_EQ(eig.substr(at), first);
    }
    std::string natural;
    for (const char* threads : {"-T1", "-T4"}) {
        SCOPED_TRACE(threads);
        e2e::sandbox box;
        box.write("modes.pde", membrane("  modes = 2\n  order = 1\n  regrid = off", "cartesian2",
                                        "START(0,0) NATURAL(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE"));
        e2e::outcome o = box.run("modes.pde", 120, threads);
        EXPECT_EQ(o.exit_code, 0) << o.output << o.log;
        std::string eig = box.read("modes.eig");
        std::size_t at = eig.find("EIGENVALUES");
        ASSERT_NE(at, std::string::npos) << eig;
        std::map<int, double> got = eig_file(eig);
        ASSERT_EQ(got.size(), 2u) << eig;
        EXPECT_LT(std::fabs(got[1]), 1e-6) << eig;
        EXPECT_NEAR(got[2] / pi2, 1.0, 0.05) << eig;  // linear elements on the default mesh
        if (natural.empty()) natural = eig.substr(at);
        else EXPECT_EQ(eig.substr(at), natural);
    }
}
