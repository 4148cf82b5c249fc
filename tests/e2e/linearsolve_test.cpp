// The linear solves of real runs, as a user runs them (quorvan -S): the
// default method solves ordinary nonsymmetric problems (a convection
// boundary layer, coupled and flow systems with known solutions), a system
// without a unique solution ends the run without its answer and says so,
// and time-dependent runs take the solver switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

// The SUMMARY values a case checks: label and largest size of the reported error.
struct bound {
    const char* label;
    double most;
};

// The steady problems with known solutions; each reports its errors.
struct problem {
    const char* name;
    const char* text;
    std::vector<bound> bounds;
};

const problem problems[] = {
    {"boundary layer",
     // -eps u'' + u' = 0 across the square: u = (e^((x-1)/eps) - e^(-1/eps)) / (1 - e^(-1/eps)).
     "TITLE 'boundary layer'\nSELECT order=2 errlim=1e-3\nCOORDINATES cartesian2\nVARIABLES u\n"
     "DEFINITIONS eps = 0.005  exact = (exp((x-1)/eps) - exp(-1/eps))/(1 - exp(-1/eps))\n"
     "EQUATIONS u: div(eps*grad(u)) - dx(u) - 0.5*dy(u) = 0\n"
     "BOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 LINE TO (1,0) VALUE(u)=1 LINE TO (1,1) NATURAL(u)=0 "
     "LINE TO (0,1) VALUE(u)=0 LINE TO CLOSE\n"
     "PLOTS SUMMARY('s') REPORT(sqrt(INTEGRAL((u-exact)^2))) AS 'l2' REPORT(VAL(u,0.9,0.5)-VAL(exact,0.9,0.5)) AS 'd90'\n"
     "END\n",
     {{"l2", 2e-3}, {"d90", 2e-3}}},
    {"coupled pair",
     // Two Poisson equations coupled by first derivatives, manufactured solutions.
     "TITLE 'coupled'\nSELECT order=2 errlim=1e-4\nCOORDINATES cartesian2\nVARIABLES u v\n"
     "DEFINITIONS ue = sin(pi*x)*sin(pi*y)  ve = x*(1-x)*y*(1-y)*exp(x)  k = 20\n"
     "EQUATIONS u: div(grad(u)) + k*dx(v) = div(grad(ue)) + k*dx(ve)\n"
     "  v: div(grad(v)) - k*dy(u) = div(grad(ve)) - k*dy(ue)\n"
     "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 VALUE(v)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
     "PLOTS SUMMARY('s') REPORT(VAL(u,0.3,0.6)-VAL(ue,0.3,0.6)) AS 'du' REPORT(VAL(v,0.3,0.6)-VAL(ve,0.3,0.6)) AS 'dv'\n"
     "END\n",
     {{"du", 2e-4}, {"dv", 2e-4}}},
    {"stream function and vorticity",
     // psi = sin^2(pi x) sin^2(pi y), w = -lap psi, with the convection source that makes them exact.
     "TITLE 'stream vorticity'\nSELECT order=2 errlim=1e-4\nCOORDINATES cartesian2\nVARIABLES psi w\n"
     "DEFINITIONS Re = 50  pe = sin(pi*x)^2*sin(pi*y)^2  we = -div(grad(pe))\n"
     "  src = Re*(dy(pe)*dx(we) - dx(pe)*dy(we)) - div(grad(we))\n"
     "EQUATIONS psi: div(grad(psi)) + w = 0\n"
     "  w: div(grad(w)) - Re*(dy(psi)*dx(w) - dx(psi)*dy(w)) + src = 0\n"
     "BOUNDARIES REGION 1 START(0,0) VALUE(psi)=0 VALUE(w)=we LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
     "PLOTS SUMMARY('s') REPORT(VAL(psi,0.3,0.6)-VAL(pe,0.3,0.6)) AS 'dpsi' "
     "REPORT((VAL(w,0.3,0.6)-VAL(we,0.3,0.6))/VAL(we,0.3,0.6)) AS 'dw'\n"
     "END\n",
     {{"dpsi", 2e-3}, {"dw", 5e-3}}},
    {"penalty flow",
     // Channel flow u = 4 y (1 - y), v = 0, with the pressure -1e4 div(U): zero.
     "TITLE 'penalty flow'\nSELECT order=2 regrid=off\nCOORDINATES cartesian2\nVARIABLES u v\n"
     "DEFINITIONS pen = 1e4  p = -pen*(dx(u)+dy(v))  ue = 4*y*(1-y)\n"
     "EQUATIONS u: div(grad(u)) - dx(p) = -8\n  v: div(grad(v)) - dy(p) = 0\n"
     "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 VALUE(v)=0 LINE TO (3,0) VALUE(u)=ue VALUE(v)=0 LINE TO (3,1) "
     "VALUE(u)=0 VALUE(v)=0 LINE TO (0,1) VALUE(u)=ue VALUE(v)=0 LINE TO CLOSE\n"
     "PLOTS SUMMARY('s') REPORT(VAL(u,1.5,0.3)-VAL(ue,1.5,0.3)) AS 'du' REPORT(VAL(v,1.5,0.3)) AS 'v'\n"
     "END\n",
     {{"du", 1e-6}, {"v", 1e-6}}},
};

// The script with the solver switches added to its SELECT line.
std::string with_switches(const std::string& text, const std::string& switches) {
    std::string s = text;
    const std::size_t at = s.find("SELECT ");
    if (at != std::string::npos && !switches.empty()) s.insert(at + 7, switches + " ");
    return s;
}

// Checks a run that should have solved its problem.
void expect_solved(const e2e::outcome& o, const std::vector<bound>& bounds) {
    EXPECT_EQ(o.exit_code, 0) << o.output << o.log;
    EXPECT_EQ(o.output.find("Solver Failed"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("internal processing error"), std::string::npos) << o.output;
    for (const bound& b : bounds) {
        std::optional<double> v = e2e::reported(o.output, b.label);
        ASSERT_TRUE(v.has_value()) << b.label << "\n" << o.output;
        EXPECT_LT(std::fabs(*v), b.most) << b.label;
    }
}

}  // namespace

TEST(LinearSolve, NonsymmetricProblemsSolveByDefault) {
    for (const problem& c : problems) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("case.pde", c.text);
        expect_solved(box.run("case.pde", 120), c.bounds);
    }
}

TEST(LinearSolve, TheDirectSolveSolvesACoupledSystem) {
    // The coupled pair on one mesh (2,210 unknowns) and the penalty flow, whose
    // scaled rows differ in size by many orders: well posed, so DIRECT solves them.
    for (int k : {1, 3}) {
        const problem& c = problems[k];
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("case.pde", with_switches(c.text, "direct regrid=off"));
        expect_solved(box.run("case.pde", 120), c.bounds);
    }
}

TEST(LinearSolve, ASystemWithoutAUniqueSolutionEndsWithoutItsAnswer) {
    // Lap u + 1 = 0 with natural conditions all round has no solution (the source
    // has nowhere to go): every method fails, the run says so and ends with code 5.
    const std::string text =
        "TITLE 'all natural'\nSELECT order=2 regrid=off\nCOORDINATES cartesian2\nVARIABLES u\n"
        "EQUATIONS u: div(grad(u)) + 1 = 0\n"
        "BOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "PLOTS SUMMARY('s') REPORT(VAL(u,0.5,0.5)) AS 'centre'\nEND\n";
    for (const char* switches : {"", "direct", "lanczos", "bicgstab"}) {
        SCOPED_TRACE(switches);
        e2e::sandbox box;
        box.write("natural.pde", with_switches(text, switches));
        e2e::outcome o = box.run("natural.pde", 120);
        EXPECT_EQ(o.exit_code, 5) << o.output << o.log;
        EXPECT_NE(o.output.find("No answer: Solver Failed.\nYour system appears to have no unique solution.\n"
                                "It may be overdetermined or underdetermined.\n"
                                "(One common cause is all natural boundary conditions)"),
                  std::string::npos)
            << o.output;
        EXPECT_NE(o.output.find("SELECT switches"), std::string::npos) << o.output;
        EXPECT_EQ(o.output.find("internal processing error"), std::string::npos) << o.output;
        EXPECT_EQ(o.log.find("iteration limit"), std::string::npos) << o.log;  // not a mere cap
        std::optional<double> centre = e2e::reported(o.output, "centre");
        if (centre) {
            EXPECT_LT(std::fabs(*centre), 1e3);  // no runaway iterate is shown
        }
    }
}

TEST(LinearSolve, TimeStepsTakeTheSolverSwitches) {
    // The heat decay of the first mode, u(0.5, 0.5, t) = exp(-2 pi^2 t), on a coarse
    // fixed mesh.  With DIRECT the step matrices are factored, so an iteration limit
    // of one does not matter; the other switches choose methods that solve it too,
    // the nonsymmetric methods with the incomplete Cholesky factor of ICCG among them.
    const std::string text =
        "TITLE 'decay'\nSELECT order=2 ngrid=6 regrid=off terrlim=1e-4 smoothinit=off\nCOORDINATES cartesian2\n"
        "VARIABLES u\nINITIAL VALUES u = sin(pi*x)*sin(pi*y)\nEQUATIONS u: div(grad(u)) = dt(u)\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nTIME 0 TO 0.1\n"
        "PLOTS FOR TIME = 0.1 SUMMARY('s') REPORT(VAL(u,0.5,0.5)) AS 'centre'\nEND\n";
    const double exact = std::exp(-0.2 * M_PI * M_PI);
    for (const char* switches : {"direct iterate=1", "bicgstab", "lanczos", "pcg", "diprecon", "noprecon",
                                 "bicgstab iccg", "lanczos iccg", "lsqr iccg"}) {
        SCOPED_TRACE(switches);
        e2e::sandbox box;
        box.write("decay.pde", with_switches(text, switches));
        e2e::outcome o = box.run("decay.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        EXPECT_EQ(o.log.find("Solver Failed"), std::string::npos) << o.log;
        std::optional<double> centre = e2e::reported(o.output, "centre");
        ASSERT_TRUE(centre.has_value()) << o.output;
        EXPECT_NEAR(*centre, exact, 1e-2 * exact);  // the coarse mesh's error is 0.5 %
    }
}

TEST(LinearSolve, TheMultigridSolvesTheAdaptedMeshesOfACornerSingularity) {
    // The L-shape's corner singularity at ORDER 2: the error estimate grades the
    // mesh towards the re-entrant corner, and the refinement numbers the new
    // nodes after the old ones.  Every multigrid solve of the adapted meshes
    // (up to 33,000 unknowns) takes about as many iterations as the uniform
    // first mesh's (about 45); with a smoother that lost its footing on the
    // refined numbering they took 786 to 3,510 and the run a minute.
    const std::string text =
        "TITLE 'L-shape'\nSELECT order=2 errlim=3e-7 threads=2 gridlimit=40\nDEBUG(sparsecg)\n"
        "COORDINATES cartesian2\nVARIABLES u\n"
        "DEFINITIONS r = sqrt(x^2 + y^2)  th = atan2(y, x)  exact = r^(2/3)*sin(2*th/3)\n"
        "EQUATIONS u: div(grad(u)) = 0\n"
        "BOUNDARIES REGION 1 START(0, 0) VALUE(u) = exact LINE TO (1, 0) TO (1, 1) TO (-1, 1) TO (-1, -1) "
        "TO (0, -1) TO CLOSE\n"
        "PLOTS SUMMARY('s') REPORT(sqrt(INTEGRAL((u-exact)^2))) AS 'l2'\nEND\n";
    e2e::sandbox box;
    box.write("lshape.pde", text);
    e2e::outcome o = box.run("lshape.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    EXPECT_EQ(o.log.find("Linear solver"), std::string::npos) << o.log;  // no failed or capped solve
    std::optional<double> l2 = e2e::reported(o.output, "l2");
    ASSERT_TRUE(l2.has_value()) << o.output;
    EXPECT_LT(*l2, 1e-6);
    // The solver's summary lines: "PCG/AMG ITERATION n, ...".
    const std::string dbg = box.read("lshape.dbg");
    int solves = 0, most = 0;
    for (std::size_t at = 0; (at = dbg.find("PCG/AMG ITERATION ", at)) != std::string::npos;) {
        at += 18;
        most = std::max(most, std::atoi(dbg.c_str() + at));
        ++solves;
    }
    EXPECT_GE(solves, 4) << dbg.size();
    EXPECT_LE(most, 150);
}

TEST(LinearSolve, AHeatRunsStepsGiveTheSameBitsOnEveryWorkerCount) {
    // The heat decay of the first mode under the step control at TORDER 3 on
    // a mesh large enough for the multigrid to take over the later steps'
    // solves, which start from the cubic through the last levels and stop at
    // the values' tolerance: one worker and eight write the same table, and
    // its centre decays as exp(-2 pi^2 t).
    const std::string text =
        "TITLE 'decay'\nSELECT order=2 ngrid=60 regrid=off terrlim=2e-6 torder=3\nCOORDINATES cartesian2\n"
        "VARIABLES u\nINITIAL VALUES u = sin(pi*x)*sin(pi*y)\nEQUATIONS u: div(grad(u)) = dt(u)\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nTIME 0 TO 0.1\n"
        "PLOTS FOR TIME = 0.1 TABLE(u) POINTS = (21, 21) FILE = 'decay.tbl'\n"
        "  SUMMARY('s') REPORT(VAL(u,0.5,0.5)) AS 'centre'\nEND\n";
    const double exact = std::exp(-0.2 * M_PI * M_PI);
    std::string tables[2];
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "-T1" : "-T8");
        e2e::sandbox box;
        box.write("decay.pde", text);
        e2e::outcome o = box.run("decay.pde", 200, k == 0 ? "-T1" : "-T8");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        EXPECT_EQ(o.log.find("Solver Failed"), std::string::npos) << o.log;
        std::optional<double> centre = e2e::reported(o.output, "centre");
        ASSERT_TRUE(centre.has_value()) << o.output;
        EXPECT_NEAR(*centre, exact, 5e-5 * exact);  // the mesh's error is 1.5e-5
        std::string table = box.read("decay_1.tbl");
        if (table.empty()) table = box.read("decay.tbl");
        const std::size_t data = table.find("DATA");  // the header holds the run's clock time
        ASSERT_NE(data, std::string::npos) << table;
        tables[k] = table.substr(data);
    }
    EXPECT_EQ(tables[0], tables[1]);
}

TEST(LinearSolve, EachSwitchRunsItsMethodAndPreconditioner) {
    // u = x (1 - x) solves both problems exactly at ORDER 2, the second with a
    // convection term that makes its matrix nonsymmetric (without upwinding,
    // which would add to the equation).  Every solve of the
    // run writes its "method/preconditioner ITERATION n" line to the debug
    // file; each switch must bring its own pair to every solve, and the pair
    // must still give the exact answer.
    const std::string symmetric = "div(grad(u)) + 2 = 0";
    const std::string convected = "div(grad(u)) + 5*dx(u) + 2 - 5*(1 - 2*x) = 0";
    struct Case {
        const char* switches;
        bool nonsymmetric;
        const char* label;
        int most = 0;  // the most iterations any solve may take (0: no bound)
    };
    const Case cases[] = {
        {"", false, "Orthomin/ILU"},          {"orthomin diprecon", false, "Orthomin/DInv"},
        {"ataprecon", false, "Orthomin/AtA"}, {"biprecon", false, "Orthomin/BInv"},
        {"noprecon", false, "Orthomin/No"},   {"bandlu=5", false, "Orthomin/BLU"},
        {"pcg", false, "PCG/ILU"},            {"lanczos", false, "Lanczos/DInv"},
        {"bicgstab", false, "Bicgstab/No"},   {"vandenberg", false, "Vandenberg/AtA"},
        {"lsqr", false, "LSQR/AtA"},          {"", true, "Lanczos/DInv"},
        {"iluprecon", true, "Lanczos/ILU"},   {"bicgstab iccg", true, "Bicgstab/ILU"},
        {"biprecon", true, "Lanczos/BInv"},   {"vandenberg", true, "Vandenberg/AtA"},
        // The general methods apply the symmetric incomplete factor of a
        // symmetric system as it is, and LSQR the general factor in the order
        // it was made in; the band factor goes with the conjugate-gradient
        // methods only, the others take the diagonal.
        {"lanczos iccg", false, "Lanczos/ILU"},
        {"bicgstab iccg", false, "Bicgstab/ILU"},
        {"lsqr iccg", false, "LSQR/ILU"},
        {"lsqr iccg", true, "LSQR/ILU", 100},
        {"lanczos bandlu=5", false, "Lanczos/DInv"},
        {"lsqr bandlu=5", false, "LSQR/DInv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.switches) + (c.nonsymmetric ? " (nonsymmetric)" : " (symmetric)"));
        const std::string text =
            std::string("TITLE 'switches'\nSELECT order=2 ngrid=8 regrid=off upwind=off ") + c.switches +
            "\nDEBUG(sparsecg)\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS u: " +
            (c.nonsymmetric ? convected : symmetric) +
            "\nBOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 LINE TO (1,0) VALUE(u)=0 LINE TO (1,1) NATURAL(u)=0 "
            "LINE TO (0,1) VALUE(u)=0 LINE TO CLOSE\n"
            "PLOTS SUMMARY('s') REPORT(VAL(u,0.3,0.6) - 0.21) AS 'error'\nEND\n";
        e2e::sandbox box;
        box.write("sw.pde", text);
        e2e::outcome o = box.run("sw.pde", 60);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        std::optional<double> error = e2e::reported(o.output, "error");
        ASSERT_TRUE(error.has_value()) << o.output;
        EXPECT_LT(std::fabs(*error), 1e-6);
        const std::string dbg = box.read("sw.dbg");
        int solves = 0;
        for (std::size_t at = 0; (at = dbg.find(" ITERATION ", at)) != std::string::npos; ++at) {
            const std::size_t line = dbg.rfind('\n', at) + 1;  // npos + 1 is the start
            EXPECT_EQ(dbg.substr(line, at - line), c.label);
            if (c.most > 0) {
                EXPECT_LE(std::atoi(dbg.c_str() + at + 11), c.most);
            }
            ++solves;
        }
        EXPECT_GE(solves, 1) << dbg;
    }
}
