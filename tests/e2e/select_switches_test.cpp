// Every SELECT option end to end: a row gives the option to a small script,
// runs it hidden with and without the option (or against a second setting),
// and checks what the option changes in what the run leaves: the run log,
// a SUMMARY value, an export or picture, the exit code, the node count of a
// grid.  Options that change nothing in a run (accepted for old scripts, or
// settings no part of the run reads) are rows that check the run is the same.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/optionruns.h"

using namespace optionruns;

namespace {

// div(grad u) + 4 = 0 on the unit disc, u = 0 on the circle: u = 1 at the
// centre, the area pi; a small triangle inside.
const std::string disc = R"(TITLE 'opt'
SELECT
    ngrid = 2
    @OPTION@
VARIABLES u
EQUATIONS div(grad(u)) + 4 = 0
BOUNDARIES
    REGION 1 START(1, 0) VALUE(u) = 0 ARC(CENTER = 0, 0) ANGLE = 360
    REGION 2 START(0.2, 0.0001) LINE TO (0.4, 0) TO (0.3, 0.2) TO CLOSE
PLOTS
    GRID(x, y) EPS
    SUMMARY REPORT(VAL(u, 0, 0)) AS 'centre' REPORT(INTEGRAL(1)) AS 'area'
END
)";

// A nonlinear time equation coupled to a steady one.
const std::string coupled = R"(TITLE 'opt'
SELECT
    ngrid = 3
    @OPTION@
VARIABLES u(threshold = 0.01) w(threshold = 0.01)
INITIAL VALUES u = 0.1 w = 0
EQUATIONS
    u: dt(u) = div((1 + u^2)*grad(u)) + 1 + w
    w: div(grad(w)) + u = 0
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 VALUE(w) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
TIME 0 TO 0.1
PLOTS
    FOR T = ENDTIME SUMMARY REPORT(VAL(u, 0.5, 0.5)) AS 'mid' REPORT(VAL(w, 0.5, 0.5)) AS 'w'
END
)";

// A time run whose range the SELECT gives, from a peaked start.
const std::string peak = R"(TITLE 'opt'
SELECT
    ngrid = 3
    @OPTION@
VARIABLES u(threshold = 0.01)
INITIAL VALUES u = exp(-60*((x-0.5)^2 + (y-0.5)^2))
EQUATIONS dt(u) = div(grad(u)) + 1
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    FOR T = ENDTIME SUMMARY REPORT(VAL(u, 0.5, 0.5)) AS 'mid'
END
)";

// Two stages of a source's strength.
const std::string staged = R"(TITLE 'opt'
SELECT
    ngrid = 3
    stages = 2
    @OPTION@
VARIABLES u
DEFINITIONS s = STAGED(1, 5)
EQUATIONS div(grad(u)) + 4*s*(1 + 0.5*sin(6*x)) = 0
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    HISTORY(VAL(u, 0.5, 0.5)) EPS
    SUMMARY REPORT(VAL(u, 0.5, 0.5)) AS 'mid'
END
)";

// Convection and diffusion with a natural edge, a log contour and a CDF export.
const std::string convection = R"(TITLE 'opt'
SELECT
    ngrid = 3
    @OPTION@
VARIABLES u
EQUATIONS div(grad(u)) - 20*dx(u) + 4 = 0
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) NATURAL(u) = 0 LINE TO (1, 1) VALUE(u) = 0 LINE TO (0, 1) TO CLOSE
PLOTS
    CONTOUR(abs(u) + 1e-6) LOG EPS
    CDF(u) FILE 'u.cdf'
    SUMMARY REPORT(VAL(u, 0.5, 0.5)) AS 'mid'
END
)";

// A nonlinear equation on a line.
const std::string line = R"(TITLE 'opt'
COORDINATES cartesian1
SELECT
    ngrid = 3
    @OPTION@
VARIABLES u
EQUATIONS div(grad(u)) + 4*u^2 + 1 = 0
BOUNDARIES
    REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0
PLOTS
    SUMMARY REPORT(VAL(u, 0.5)) AS 'mid'
END
)";

// A random source: the seed chooses the answer.
const std::string noisy = R"(TITLE 'opt'
SELECT
    ngrid = 3
    regrid = off
    @OPTION@
VARIABLES u
EQUATIONS div(grad(u)) + 4*(1 + RANDOM(1)) = 0
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    SUMMARY REPORT(VAL(u, 0.5, 0.5)) AS 'mid'
END
)";

// An elliptic equation with an algebraic one for w: Galerkin or point equations.
const std::string algebraic = R"(TITLE 'opt'
SELECT
    ngrid = 3
    @OPTION@
VARIABLES u w
EQUATIONS
    u: div(grad(u)) + 4 = 0
    w: w - sin(3*u) = 0
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    SUMMARY REPORT(VAL(w, 0.3, 0.4)) AS 'w'
END
)";

// Monitors written to the plot file, and a SUMMARY of VOLJ and of an
// integral over a region that does not exist.
const std::string monitored = R"(TITLE 'opt'
SELECT
    ngrid = 3
    hardmonitor
    @OPTION@
VARIABLES u
DEFINITIONS k = 1 + u^2
EQUATIONS div(k*grad(u)) + 4 = 0
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
MONITORS
    CONTOUR(u)
PLOTS
    SUMMARY REPORT(VAL(u, 0.5, 0.5)) AS 'mid' @REPORT@
END
)";

// A layer under a half sphere, with a cut exported and an ACUMESH export.
const std::string dome = R"(TITLE 'opt'
COORDINATES cartesian3
SELECT
    ngrid = 2
    regrid = off
    @OPTION@
VARIABLES u
EQUATIONS div(grad(u)) + 6 = 0
EXTRUSION
    SURFACE z = 0
    SURFACE z = SPHERE((0.5, 0.5, 0), 0.9)
BOUNDARIES
    SURFACE 1 VALUE(u) = 0
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    CONTOUR(u) ON x = 0.5 EXPORT FORMAT '#x #y #z #1' FILE 'c.txt'
    ACUMESH(u) FILE 'g.dat'
    SUMMARY REPORT(VAL(u, 0.5, 0.5, 0.3)) AS 'mid'
END
)";

// A square carried along x by a moving mesh, its mover tabled at two times.
const std::string moving = R"(TITLE 'opt'
SELECT
    smoothinit = off
    terrlim = 1e-4
    regrid = off
    ngrid = 4
    @OPTION@
VARIABLES u xm = MOVE(x)
DEFINITIONS exact = exp(-2*pi^2*t)*sin(pi*x)*sin(pi*y)
INITIAL VALUES u = exact
EQUATIONS
    u: div(grad(u)) = dt(u)
    xm: dt(xm) = 2 + u
BOUNDARIES
    REGION 1 START(0,0) VALUE(u) = exact VELOCITY(xm) = 2 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
TIME 0 TO 0.05
PLOTS
    FOR t = 0.02, 0.05 TABLE(xm) POINTS = 5 FILE = 'tab.txt'
    FOR t = 0.05 SUMMARY REPORT(VAL(u, 0.6, 0.5)) AS 'mid'
END
)";

// The dome script with another upper surface.
std::string dome_under(const std::string& surface) {
    std::string s = dome;
    const std::string sphere = "SPHERE((0.5, 0.5, 0), 0.9)";
    return s.replace(s.find(sphere), sphere.size(), surface);
}

// An upper surface bowed up along x, and one creased along x = 0.37 across
// the plan's lower and upper sides.
const std::string bowl = dome_under("1 + 2*(x - 0.5)^2");
const std::string crease = dome_under("1 + 0.5*abs(x - 0.37)");

// The layered box with its middle surface 0.005 above the bottom: a thin layer.
const std::string thin = [] {
    std::string s = layered;
    const std::string middle = "0.4 + 0.2*x*y";
    return s.replace(s.find(middle), middle.size(), "0.005");
}();

// An upper surface one hundredth higher over the right half of the plan:
// the joints on the line between the halves lie on two heights.
const std::string step = R"(TITLE 'opt'
COORDINATES cartesian3
SELECT
    ngrid = 2
    regrid = off
    @OPTION@
VARIABLES u
DEFINITIONS h = 1
EQUATIONS div(grad(u)) + 6 = 0
EXTRUSION
    SURFACE z = 0
    SURFACE z = h
BOUNDARIES
    SURFACE 1 VALUE(u) = 0
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
    REGION 2 h = 1.01 START(0.5, 0) LINE TO (1, 0) TO (1, 1) TO (0.5, 1) TO CLOSE
PLOTS
    SUMMARY REPORT(VAL(u, 0.5, 0.5, 0.3)) AS 'mid'
END
)";

// A triangle of region 2 covered whole by the later square of region 3:
// the triangle's sides have region 3 on both sides.
const std::string covered = R"(TITLE 'opt'
SELECT
    ngrid = 3
    regrid = off
    @OPTION@
VARIABLES u
EQUATIONS div(grad(u)) + 4 = 0
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
    REGION 2 START(0.3, 0.3) LINE TO (0.6, 0.3) TO (0.6, 0.6) TO CLOSE
    REGION 3 START(0.2, 0.2) LINE TO (0.8, 0.2) TO (0.8, 0.8) TO (0.2, 0.8) TO CLOSE
PLOTS
    SUMMARY REPORT(INTEGRAL(1, 2)) AS 'a2' REPORT(INTEGRAL(1, 3)) AS 'a3'
END
)";

// An L-shaped plan refined towards its reentrant corner.
const std::string ell = R"(TITLE 'opt'
SELECT
    ngrid = 3
    errlim = 2e-4
    @OPTION@
VARIABLES u
EQUATIONS div(grad(u)) + 4 = 0
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (-1, 1) TO (-1, -1) TO (0, -1) TO CLOSE
PLOTS
    SUMMARY REPORT(VAL(u, -0.5, 0.5)) AS 'mid'
END
)";

// The monitored script with a further SUMMARY item.
std::string monitored_with(const std::string& report) {
    std::string s = monitored;
    return s.replace(s.find("@REPORT@"), 8, report);
}

const std::string monitors = monitored_with("");
const std::string volj = monitored_with("REPORT(VOLJ) AS 'j'");
const std::string nowhere = monitored_with("REPORT(INTEGRAL(u, 5)) AS 'none'");

// A square with a path and a FEATURE line inside its one region.
const std::string features = R"(TITLE 'opt'
SELECT
    ngrid = 3
    regrid = off
    @OPTION@
VARIABLES u
EQUATIONS div(grad(u)) + 4 = 0
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
    REGION 1 START(0.2, 0.2) LINE TO (0.8, 0.2) TO (0.8, 0.8) TO CLOSE
    FEATURE START(0.1, 0.5) LINE TO (0.9, 0.9)
PLOTS
    CONTOUR(u) EPS
END
)";

// A cube refined once from a coarse mesh.
const std::string cube = R"(TITLE 'opt'
COORDINATES cartesian3
SELECT
    ngrid = 1
    gridlimit = 2
    errlim = 1e-3
    @OPTION@
VARIABLES u
EQUATIONS div(grad(u)) + 6 = 0
EXTRUSION z = 0, 1
BOUNDARIES
    SURFACE 1 VALUE(u) = 0
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    SUMMARY REPORT(VAL(u, 0.5, 0.5, 0.5)) AS 'mid'
END
)";

// A strongly nonlinear conductivity on a square with a small notch on its right side.
const std::string notch = R"(TITLE 'opt'
SELECT
    ngrid = 2
    regrid = off
    @OPTION@
VARIABLES u
DEFINITIONS k = exp(8*u)
EQUATIONS div(k*grad(u)) + 40 = 0
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0
        LINE TO (1, 0) TO (1, 0.5) TO (1.003, 0.5) TO (1.003, 0.51) TO (1, 0.51) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    SUMMARY REPORT(VAL(u, 0.5, 0.5)) AS 'mid'
END
)";

// The first linear method and preconditioner the run log names ("Progress: Orthomin/ILU").
std::string first_method(const result& r) {
    for (const std::string& l : lines_with(r.file("opt.log"), "Progress: "))
        if (l.find('/') != std::string::npos) return l.substr(10, l.find(" (") - 10);
    return "";
}

// The run's first linear method is the one named, and the other run's is not.
check method(const std::string& name) {
    return [=](const result& on, const result& off) -> testing::AssertionResult {
        if (first_method(on) != name) return testing::AssertionFailure() << "first method " << first_method(on);
        if (first_method(off) == name) return testing::AssertionFailure() << "the same without the option";
        return testing::AssertionSuccess();
    };
}

// The iterations of the method that DEBUG(SPARSECG) lists ("Lanczos/ILU
// ITERATION 17, RNORM=..., XNORM=..., 0 MS/IT ..."), without their timings.
std::vector<std::string> iterations(const result& r, const std::string& name) {
    std::vector<std::string> found;
    for (std::string l : lines_with(r.file("opt.dbg"), name + " ITERATION "))
        found.push_back(l.substr(0, l.rfind(',')));
    return found;
}

// The listed iterations of the method differ (and the run with the option has some).
check iterations_change(const std::string& name) {
    return [=](const result& on, const result& off) -> testing::AssertionResult {
        const auto a = iterations(on, name);
        if (a.empty()) return testing::AssertionFailure() << "no " << name << " iterations listed";
        if (a == iterations(off, name)) return testing::AssertionFailure() << "the same " << name << " iterations";
        return testing::AssertionSuccess();
    };
}

// The run wrote the file and the other did not.
check writes(const std::string& file) {
    return [=](const result& on, const result& off) -> testing::AssertionResult {
        if (!on.has(file) || off.has(file)) return testing::AssertionFailure() << file << " written in neither or both";
        return testing::AssertionSuccess();
    };
}

// The other run wrote the file and the run with the option did not.
check not_written(const std::string& file) {
    return [=](const result& on, const result& off) { return writes(file)(off, on); };
}

// The file of the run with the option is at least the factor times the other's size.
check file_grows(const std::string& file, double factor) {
    return [=](const result& on, const result& off) { return file_shrinks(file, 1 / factor)(off, on); };
}

// The lines of the file that start with the prefix are the same (and there are some).
check same_lines(const std::string& file, const std::string& prefix) {
    return [=](const result& on, const result& off) -> testing::AssertionResult {
        const auto a = lines_with(on.file(file), prefix);
        if (a.empty()) return testing::AssertionFailure() << file << " has no line \"" << prefix << "...\"";
        if (a != lines_with(off.file(file), prefix))
            return testing::AssertionFailure() << "the \"" << prefix << "\" lines of " << file << " differ";
        return testing::AssertionSuccess();
    };
}

const check steps = lines_change("opt.log", "Step ");
const check newton = lines_change("opt.log", "Newton Step");

}  // namespace

// The mesh: density, order, spacing, merging, relaxation and refinement.
TEST(SelectSwitches, MeshOptions) {
    run_table({
        {"NGRID = 2", &steady, nodes(-1)},
        {"NGRID 2", &steady, accepted(), "NGRID = 2"},    // a number without "=" is the same setting
        {"ngrid = 2", &steady, accepted(), "NGRID = 2"},  // names in any case
        {"ORDER = 1", &steady, both(nodes(-1), adds("opt_01.eps", "  P1  "))},
        {"CUBIC", &steady, adds("opt_01.eps", "  P3  ")},
        {"CUBIC OFF", &steady, adds("opt_01.eps", "  P3  ")},  // sets the order whatever the value
        {"ORDER = 1 QUADRATIC", &steady, accepted()},          // back to the default order 2
        {"GROFAC = 0.05", &steady, nodes(1)},
        {"GROW2 = 0.05", &steady, accepted(), "GROFAC = 0.05"},
        {"MERGEDIST = 0.2", &steady, nodes(0)},
        {"XMERGEDIST = 0.2 YMERGEDIST = 0.2", &steady, accepted(), "MERGEDIST = 0.2"},
        {"MIN_FEATURE = 0.5", &steady, nodes(-1)},
        {"FUZZDIST = 0.02", &notch, nodes(-1)},  // the notch's points become one
        {"ASPECT = 1.2", &notch, nodes(1)},
        {"RELAX OFF", &steady, value_moves("mid")},
        {"RELAX2 = 1", &steady, value_moves("mid")},
        {"REGRID OFF", &steady, drops("opt.log", "GRID 2 ")},
        {"GRIDLIMIT = 1", &steady, ends(5, "GRIDLIMIT 1)")},
        {"NODELIMIT = 100", &steady, ends(5, "NODELIMIT 100)")},
        {"NODELIMIT = 50000000", &steady, accepted()},  // can only lower the limit
        {"ERRLIM = 1e-5", &steady, nodes(1, final_nodes)},
        {"ERRLIM 1e-5", &steady, accepted(), "ERRLIM = 1e-5"},
        {"XERRLIM = 1e-5", &steady, nodes(1, final_nodes)},
        {"MERGERR = 0.1", &steady, nodes(0, final_nodes)},
        {"GRIDARC = 5", &disc, both(nodes(1), value_is("area", M_PI, 5e-6))},
        {"CURVEGRID OFF GRIDLIMIT = 2", &disc, value_moves("centre", 1e-3), "GRIDLIMIT = 2"},
        {"FEATURE_INDUCTION = 0", &disc, ends(2, "does not close")},  // the arc's end is not joined to its start
        // The few cells left over the limit are split at the limit itself, not at half of it.
        {"OVERSPLIT = 1", &ell, nodes(-1, final_nodes)},
        // The covered triangle's sides stay in the mesh as lines inside region 3.
        {"GHOST_BOUNDARIES", &covered, both(nodes(1), both(value_is("a2", 0, 0), value_is("a3", 0.36, 1e-9)))},
    });
}

// The mesh of a layered domain: a cut through it exports other values.
TEST(SelectSwitches, LayeredMeshOptions) {
    const check cut = file_changes("c.txt");
    run_table({
        {"GROW3 = 0.05", &layered, cut},
        {"RELAX3 = 1", &layered, cut},
        {"EXCLUDERANGE = 0.1", &layered, cut},
        {"PROXIMITY OFF", &layered, cut},
        {"REGULAR_MESH", &layered, cut},
        {"ALIGN_MESH", &layered, cut},
        {"GRIDARC = 20", &layered, cut},
        {"RELAX OFF", &layered, cut},
        // A tetrahedron's ring is split at once instead of its neighbours first.
        {"SUBSPLITS OFF", &cube, nodes(0, final_nodes)},
        {"CURVATURE = 5", &dome, both(cut, value_moves("mid"))},
        {"CURVEALL", &dome, cut},
        {"SURFTAGS OFF", &dome, file_changes("g.dat")},
        // The surfaces are tabulated on the finer grid along x (or y) before the plan is meshed.
        {"REGULAR_MESH NGRIDX = 20", &dome, both(nodes(1), cut), "REGULAR_MESH"},
        {"REGULAR_MESH NGRIDY = 20", &dome, both(nodes(1), cut), "REGULAR_MESH"},
        {"NGRIDX = 20 NGRIDY = 20", &dome, accepted()},  // only a regular mesh tabulates
        // The shared plan mesh is split where the bowl bends by a hundredth of the layer.
        {"ALIGN_MESH BEND_FRACTION = 0.01", &bowl, both(nodes(1), value_moves("mid")), "ALIGN_MESH"},
        // The two heights on the line between the halves are one within the distance.
        {"ZMERGEDIST = 0.05", &step, both(ends(0, "mid="), drops("out", "Surface 2 is discontinuous"))},
        // A node where the crease crosses the lower and the upper side.
        {"BREAKS", &crease, nodes(1)},
        // The thin layer is grown by the front instead of being filled by prisms first.
        {"SHEETLINKS OFF", &thin, cut},
    });
}

// The linear and Newton solvers: the run log names the method and
// preconditioner of each linear solve and each Newton step's error.
TEST(SelectSwitches, SolverOptions) {
    run_table({
        {"ATAPRECON", &steady, method("Orthomin/AtA")},
        {"BANDLU = 1", &steady, both(method("Orthomin/BLU"), adds("opt.log", "Banding Matrix"))},
        {"BANDLU = 7", &steady, adds("opt.log", "Orthomin/BLU")},
        {"BANDLU = 0", &steady, accepted()},
        {"BICGSTAB", &steady, method("Bicgstab/No")},
        {"BIPRECON", &steady, method("Orthomin/BInv")},
        {"DIPRECON", &steady, method("Orthomin/DInv")},
        {"DIRECT", &steady, adds("opt.log", "Progress: Banding Matrix")},
        {"ICCG", &steady, adds("opt.log", "Lanczos/ILU")},
        {"ICCG = 2", &steady, adds("opt.log", "Lanczos/ILU")},
        {"ICCG = 0", &steady, accepted()},
        {"ILUPRECON", &steady, adds("opt.log", "Lanczos/ILU")},
        {"ILUPRECON = 2", &steady, adds("opt.log", "Lanczos/ILU")},
        {"LANCZOS", &steady, method("Lanczos/DInv")},
        {"LSQR", &steady, method("LSQR/AtA")},
        {"NOPRECON", &steady, method("Orthomin/No")},
        {"PRECONDITION OFF", &steady, method("Orthomin/No")},
        {"PCG", &steady, method("PCG/ILU")},
        {"VANDENBERG", &steady, method("Vandenberg/AtA")},
        {"NONSYMMETRIC", &steady, method("Lanczos/DInv")},
        {"ITERATE = 3", &steady, adds("opt.log", "iteration limit (3)")},
        // The nonsymmetric factor takes the whole profile's fill instead of level 1:
        // the preconditioned iterations change.
        {"ILUPRECON DEBUG(SPARSECG) FILL_LU", &convection, iterations_change("Lanczos/ILU"),
         "ILUPRECON DEBUG(SPARSECG)"},
        {"LINUPDATE = 1", &convection, adds("opt.log", "not solved to its tolerance in 1 passes")},
        {"SCALING = 2", &convection, file_changes("u.cdf")},
        {"SCALING OFF", &convection, file_changes("u.cdf")},
        // The node order shows in the printed matrix.
        {"DIRECT PRINT(MATRIX) DENSE", &steady, file_changes("opt.dbg"), "DIRECT PRINT(MATRIX)"},
        {"DIRECT PRINT(MATRIX) REORDER OFF", &steady, file_changes("opt.dbg"), "DIRECT PRINT(MATRIX)"},
        {"PRINT(MATRIX) BANDMIN", &steady, file_changes("opt.dbg"), "PRINT(MATRIX)"},
        {"NEWTON = 1", &steady, both(ends(5, "No answer"), adds("opt.log", "Newton iteration did not converge"))},
        {"NRUPDATE = 1", &steady, accepted(), "NEWTON = 1"},
        {"PREFER_SPEED", &steady, accepted(), "NEWTON = 1"},
        {"PREFER_STABILITY", &steady, adds("opt.log", "did not converge in 5 steps")},
        {"REMATRIX", &steady, newton},
        {"CHANGELIM = 0.01", &steady, newton},
        {"NRSLOPE = 0.5", &steady, newton},
        {"NRMINSTEP = 0.9", &notch, value_moves("mid")},  // the line search stops sooner
        {"ENORM = 1", &steady, newton},
        {"OVERSHOOT = 0.01", &steady, newton},
        {"DEGRADECG = 0.5", &steady, newton},
    });
}

// Time runs: the step lines of the run log ("Step n Time= ... Dt= ...").
TEST(SelectSwitches, TimeOptions) {
    run_table({
        {"TORDER = 1", &heat, steps},
        {"TPOWER = 1", &heat, steps},
        {"DELTAT = 0.01", &heat, steps},
        {"FIXDT = 0.01", &heat, steps},
        {"FIXDT", &heat, steps},
        {"TGROWTH = 5", &heat, steps},
        {"TERRLIM = 1e-5", &heat, steps},
        {"SMOOTHINIT = 0.5", &heat, steps},
        {"SMOOTHINIT OFF", &heat, drops("opt.log", "Initial values smoothed")},
        {"COUPLEVBC", &heat, steps},
        {"NONLINEAR", &heat, lines_change("opt.log", "Progress: Time Terms")},
        {"AUTOHIST OFF", &heat, drops("opt.log", "Progress: Monitors")},
        {"HISTORY_LIMIT = 10", &heat, file_changes("opt_01_1.eps")},
        {"HISTORY_WINDOW = 0.01", &heat, file_changes("opt_01_1.eps")},
        {"HARDMONITOR", &heat, writes("opt_01_2.eps")},  // the monitors go to the plot file and are exported too
        {"ENDTIME = 1", &heat, ends(2, "TIME RANGE DUPLICATION")},
        {"FORWARD_MATRIX OFF", &coupled, steps},
        {"STAGGER OFF", &coupled, steps},
        {"STAGGER OFF FORWARD_SEQUENCE OFF", &coupled, steps, "STAGGER OFF"},
        {"CHECK_SS", &coupled, steps},
        {"SS_TIMECHECK", &coupled, steps},
        {"STARTTIME = 0.02 ENDTIME = 0.05", &peak, value_moves("mid"), "ENDTIME = 0.05"},
        {"ENDTIME = 0.05 INITGRIDLIMIT = 0", &peak, nodes(-1, final_nodes), "ENDTIME = 0.05"},
        // The cells and nodes merged away stay in the mesh uncompacted (the
        // error pass walks them too), and the steps and their errors are the same.
        {"ENDTIME = 0.1 DEADSHARE = 1", &peak,
         both(lines_change("opt.log", "Progress: Error Factors"), same_lines("opt.log", "Step ")), "ENDTIME = 0.1"},
        {"TMOVEJ", &moving, value_moves("mid")},
        {"MOVEJAC OFF", &moving, steps},
        {"SIZECHANGE = 0.01", &moving, steps},
        {"PREFER_SPEED", &moving, value_moves("mid")},
        {"PRINTMERGE", &moving, both(writes("tab.txt"), not_written("tab_1.txt"))},
    });
}

// Staged runs, eigenvalue runs, one dimension, convection, randomness.
TEST(SelectSwitches, RunKindOptions) {
    run_table({
        {"STAGES = 2", &steady, lines_change("out", "mid")},
        {"STAGEGRID", &staged, lines_change("opt.log", "State PARSE")},
        {"REINITIALIZE", &staged, lines_change("opt.log", "Progress: Initial Values")},
        {"ALIAS(T) = \"load\"", &staged, adds("opt_01_2.eps", "(load)")},
        {"MODES = 3", &modes, adds("out", "Mode   3")},
        {"MODES = 2", &steady, ends(2, "cannot solve nonlinear Eigenvalue")},  // makes it an eigenvalue run
        {"SUBSPACE = 6", &modes, lines_change("opt.log", "Pass ")},
        {"TRIGINIT", &modes, lines_change("opt.log", "Pass ")},
        {"EISPACK OFF", &modes, file_changes("opt_01_2.eps")},
        {"UPWIND OFF", &convection, value_moves("mid")},
        {"FIRSTPARTS", &convection, value_moves("mid")},
        {"GALERKIN1 OFF", &line, lines_change("opt.log", "GRID 1 ")},
        {"SQERROR1", &line, accepted(), "GALERKIN1 OFF"},
        {"GALERKIN1 OFF ERR2 = 5", &line, lines_change("opt.log", "GRID 1 "), "GALERKIN1 OFF"},
        {"RANDOM_SEED = 9", &noisy, value_moves("mid")},
        {"THREADS = 2", &steady, adds("opt.log", "Using 2 Thread(s)")},
        {"PAUSEPLOTS", &steady, adds("opt.log", "Pause")},
        // Common subexpressions are not shared: the analysis listing changes.
        {"CSE OFF DEBUG(FORMULAS)", &steady, file_changes("opt.dbg"), "DEBUG(FORMULAS)"},
        {"POINTEQS", &algebraic, value_moves("w")},
        {"USEVOLJ", &volj, both(ends(0, "j="), value_is("j", 1, 1e-9))},
        {"BLINDINTEGRALS", &nowhere, both(ends(0, "none="), value_is("none", 0, 0))},
        {"BUSYMON", &monitors, lines_change("opt.log", "Progress: Monitors")},
    });
}

// Plot defaults: what the EPS pictures, the exports and the CDF file hold.
TEST(SelectSwitches, PlotOptions) {
    run_table({
        {"CONTOURGRID = 11", &steady, both(file_shrinks("c.txt", 0.2), file_shrinks("opt_01.eps", 0.5))},
        {"SURFACEGRID = 11", &steady, file_shrinks("opt_02.eps", 0.5)},
        {"VECTORGRID = 11", &steady, file_shrinks("opt_03.eps", 0.5)},
        {"ELEVATIONGRID = 11", &steady, file_shrinks("opt_05.eps", 0.8)},
        {"CDFGRID = 11", &convection, file_shrinks("u.cdf", 0.5)},
        {"CDFDOUBLE", &convection, file_grows("u.cdf", 1.5)},
        {"LOGLIMIT = 2", &convection, file_changes("opt_01.eps")},
        {"PENWIDTH = 5", &steady, adds("opt_01.eps", "35 setlinewidth")},
        {"TEXTSIZE = 30", &steady, adds("opt_01.eps", "/Helvetica 180 F")},
        {"FONT = 3", &steady, adds("opt_01.eps", "/Courier ")},
        {"FONT = \"Times\"", &steady, adds("opt_01.eps", "/Times-Roman ")},
        {"CONTOURS = 4", &steady, file_shrinks("opt_01.eps", 0.5)},
        {"NOMINMAX", &steady, drops("opt_02.eps", "(max)")},
        {"NOMINMAX OFF", &steady, accepted()},
        {"NOTAGS", &steady, file_shrinks("opt_01.eps", 0.995)},
        {"NOTIPS", &steady, file_shrinks("opt_03.eps", 0.6)},
        {"PAINTED", &steady, file_grows("opt_01.eps", 5)},
        {"PAINTGRID OFF", &steady, file_shrinks("opt_04.eps", 0.8)},
        {"PAINTREGIONS", &steady, file_changes("opt_04.eps")},
        {"PAINTMATERIALS OFF", &steady, accepted(), "PAINTREGIONS"},
        {"PLOTINTEGRATE OFF", &steady, drops("opt_01.eps", "Integral=")},
        {"SPECTRAL_COLORS", &steady, file_changes("opt_01.eps")},
        {"THERMAL_COLORS OFF", &steady, accepted(), "SPECTRAL_COLORS"},
        {"MONO", &steady, adds("opt_01.eps", "0.83 0.83 0.83 C")},
        {"GRAY", &steady, accepted(), "MONO"},
        {"MONO OFF", &steady, accepted(), "MONO"},  // sets the scheme whatever the value
        {"BLACK", &steady, drops("opt_02.eps", "0.90 0.00 0.90 C")},
        {"BLACK OFF", &steady, accepted()},
        {"VIEWPOINT(1, 2, 3)", &steady, file_changes("opt_02.eps")},
        {"VIEWANGLE(30, 40)", &steady, file_changes("opt_02.eps")},
        // The lines inside one material are drawn, in the shade chosen.
        {"FEATUREPLOT", &features, file_grows("opt_01.eps", 1.02)},
        {"FEATUREPLOT = 3", &features,
         both(file_grows("opt_01.eps", 1.02), lines_change("opt_01.eps", "0.50 0.50 0.50 C"))},
        {"FEATUREPLOT OFF", &features, accepted()},
        {"FEATUREPLOT NOFEATUREPLOT = 1", &features, accepted()},
        {"ALIAS(X) = \"r\"", &steady, adds("opt_01.eps", "(r) 0 S")},
        {"ALIAS(Y) = \"z\"", &steady, adds("opt_01.eps", "(z) ")},
    });
}

// Script errors at the option, and names the SELECT rule cannot reach
// because the script's lexer reads them as keywords of their own.
TEST(SelectSwitches, RefusedOptions) {
    run_table({
        {"NGRID", &steady, ends(2, "Undefined SELECTOR")},
        {"XERRLIM 0.01", &steady, ends(2, "Undefined SELECTOR")},
        {"NOSUCHOPTION", &steady, ends(2, "Undefined SELECTOR")},
        {"TCENTER = 1", &steady, ends(2, "TCENTER is no longer supported")},
        {"STAGES = 3", &staged, ends(2, "STAGE count conflicts with earlier definition")},
        {"DELAY = 1", &steady, ends(2, "does not allow 'DELAY'")},
        {"SIMPLEX", &steady, ends(2, "does not allow 'SIMPLEX'")},
        {"MERGE OFF", &steady, ends(2, "does not allow 'MERGE'")},
        {"SPLINETABLE OFF", &steady, ends(2, "does not allow 'SPLINETABLE'")},
    });
}

// Options a run accepts and that change nothing in it.
TEST(SelectSwitches, AcceptedWithoutEffect) {
    run_table({
        // Settings kept for old scripts that no part of the run reads.
        {"NGRIDZ = 7", &layered, accepted()},
        {"AREA_CUTOFF = 5", &steady, accepted()},
        {"RESOLVE_CURVATURE = 0", &steady, accepted()},
        {"EXPORTGRID = 11", &steady, accepted()},
        {"CDFEXTEND", &convection, accepted()},
        {"CHANGECLAMP = 0.1", &steady, accepted()},
        {"CONTROL2 = 5", &steady, accepted()},
        {"ERRFAC = 0.1", &steady, accepted()},
        {"HYSTERESIS = 0.1", &steady, accepted()},
        {"UPFACTOR = 5", &convection, accepted()},
        {"DODD", &steady, accepted()},
        {"FORCEREGRID", &steady, accepted()},
        {"FULLERR", &steady, accepted()},
        {"NBCMEASURE OFF", &convection, accepted()},
        {"MIDPUSH", &steady, accepted()},
        {"ROLLTABLE OFF", &steady, accepted()},
        {"SURFPLOTS OFF", &steady, accepted()},
        {"CURVATURE_ERROR", &steady, accepted()},
        {"GALERKIN_ERROR", &steady, accepted()},
        {"CENTER_ERROR", &steady, accepted()},
        {"COSWINDOW = 0.5", &steady, accepted()},
        {"RECONNECT = 0", &steady, accepted()},
        {"RENUMBER_FINDER OFF", &steady, accepted()},
        {"DONTCOMPRESS", &steady, accepted()},
        {"RESTART = 2", &heat, accepted()},
        // The colour levels are the scheme's own; the cycle is only kept.
        {"COLORCYCLE = 4", &steady, accepted()},
        // The fits the equations read are brought up to date before every
        // residual of a time step's Newton passes, with it or without it.
        {"NRUPFIT", &coupled, accepted()},
        // MOVE variables make a run's mesh move, with it or without it.
        {"MOVING", &moving, accepted()},
        // Exact zeros dropped from the stored matrix: the answers are the same to the bit.
        {"SQUEEZE", &algebraic, accepted()},
        // Orthomin is the method chosen when no other is named.
        {"ORTHOMIN", &steady, accepted()},
        // A hidden run goes on to the next stage without asking.
        {"AUTOSTAGE OFF", &staged, accepted()},
    });
}
