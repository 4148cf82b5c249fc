// Every DEBUG and PRINT switch end to end: a row gives the switch to a small
// script, runs it hidden with and without it, and checks what it adds to the
// debug file or how it ends the run.  Switches that no part of the run reads
// are one row that checks the run is the same with all of them.
#include <gtest/gtest.h>

#include <string>

#include "e2e/optionruns.h"

using namespace optionruns;

namespace {

// A quotient by zero at the centre: 1e37 unless DIVTRAP makes it an error.
const std::string quotient = R"(TITLE 'dbg'
SELECT
    ngrid = 3
    regrid = off
    @OPTION@
VARIABLES u
EQUATIONS div(grad(u)) + 4 = 0
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    SUMMARY REPORT(VAL(u, 0.5, 0.5)) AS 'mid' REPORT(VAL(1/(x - 0.5), 0.5, 0.5)) AS 'q'
END
)";

// Two layers over a square with a triangle region: a small volume mesh.
const std::string slab = R"(TITLE 'dbg'
COORDINATES cartesian3
SELECT
    ngrid = 2
    regrid = off
    @OPTION@
VARIABLES u
EQUATIONS div(grad(u)) + 6 = 0
EXTRUSION z = 0, 0.5, 1
BOUNDARIES
    SURFACE 1 VALUE(u) = 0
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
    REGION 2 START(0.3, 0.3) LINE TO (0.7, 0.3) TO (0.7, 0.7) TO CLOSE
PLOTS
    CONTOUR(u) ON x = 0.5 EXPORT FORMAT '#x #y #z #1' FILE 'c.txt'
    SUMMARY REPORT(VAL(u, 0.5, 0.5, 0.5)) AS 'mid'
END
)";

check debug_file_gets(const std::string& text) { return adds("opt.dbg", text); }

}  // namespace

// Switches that write listings and reports to the debug file.
TEST(DebugSwitchTable, ListingsInTheDebugFile) {
    run_table({
        {"DEBUG(COUPLING)", &steady, debug_file_gets("FINISHED PARTIALS AT")},
        {"DEBUG(FITTING)", &steady, debug_file_gets("FIT DEFINITIONS")},
        {"DEBUG(FORMULAS)", &steady, debug_file_gets("EQUATION ANALYSIS")},
        {"DEBUG(FITTING, FORMULAS)", &steady,
         both(debug_file_gets("FIT DEFINITIONS"), debug_file_gets("EQUATION ANALYSIS"))},
        {"DEBUG(MEASURE)", &steady, debug_file_gets("BUILD_MEASURE TIME=")},
        {"DEBUG(SPARSECG)", &steady, debug_file_gets(" ITERATION ")},
        {"DEBUG(TIMEDEP)", &heat, both(debug_file_gets("Build Matrix "), debug_file_gets("EQSET 1 PASS 1 DNORM="))},
        {"DEBUG(MODES = 2)", &modes, debug_file_gets("SOLVED UVAR[1]")},
        {"DEBUG(MODES)", &modes, accepted()},  // the vectors are printed above level 1
        {"PRINT(MATRIX)", &steady, debug_file_gets("MODIFIED SPACE JACOBIAN")},
        {"PRINT(GRID)", &steady, debug_file_gets("GRID REPORT")},
        {"PRINT(NOSUCHPRINT)", &steady, both(ends(0, "mid"), debug_file_gets("BAD PRINT: NOSUCHPRINT"))},
    });
}

// Switches that stop or fail the run: stop points a hidden run cannot
// pause at, and a quotient by zero made an error.
TEST(DebugSwitchTable, SwitchesThatEndTheRun) {
    run_table({
        {"DEBUG(INIT = 2)", &steady, ends(5, "INIT=2 Halts")},
        {"DEBUG(INIT)", &steady, accepted()},  // only a level above 1 halts
        {"DEBUG(GRID)", &steady, both(ends(5, "stopped at a warning"), debug_file_gets("SHOW_SHELL"))},
        {"DEBUG(GRID = 256)", &steady, accepted()},  // a flag keeps its value modulo 256
        {"DEBUG(DOMAIN)", &steady, ends(5, "stopped at a warning")},
        {"DEBUG(GRID3)", &layered, ends(5, "COMPLETED 3D MESH")},
        {"DEBUG(DIVTRAP)", &quotient, ends(2, "Divide by Zero")},
        {"DEBUG(DIVTRAP = 5)", &quotient, ends(2, "Divide by Zero")},
        {"DEBUG(DIVTRAP = 0)", &quotient, both(accepted(), value_is("q", 1e37, 1e31))},
        {"DEBUG(NOSUCHFLAG)", &steady, ends(2, "BAD DEBUG FLAG")},
        // Names the item rule cannot take: a built-in function and two keywords of the script.
        {"DEBUG(UPWIND)", &steady, ends(2, "UPWIND cannot be used here")},
        {"DEBUG(LAYERS)", &steady, ends(2, "does not allow 'LAYERS'")},
        {"DEBUG(MAP)", &steady, ends(2, "does not allow 'MAP'")},
    });
}

// The switches kept for old scripts that no part of the run reads: a run
// with all of them is the same as one without.
TEST(DebugSwitchTable, SwitchesWithoutEffect) {
    run_table({
        {"DEBUG(BUILDEQ, DRAWING, DRAWLIST, EDGES, EIGEN, EXPORT, EXPORTER, FEAT, FINDER, HISTORY, JOINTS, "
         "LOADING, LOCATOR, MESH, MOVING, MXMODES, PARSER, PLAYLIST, PLOT, PLOTFRAME, READ, RELAX, SIDEWALLS, "
         "SHOWRECONNECT = 2, SHOWRELAX = 2, SHOWREJECT = 2, SHOWMERGE = 2, SHOWADVANCE = 2, SHOWENCROACH = 2, "
         "SHOWSPLITS = 2, SHOWFACE = 2, SOLVE, SPARSEMX, SYMTAB, TABLE, TEXTIN, TRANSFER, TREEMODS, TREES, "
         "TREEVAL, XFER)",
         &steady, accepted()},
        // Every step of the volume front checks its links for a front vertex
        // inside a cell made; a sound front has none, and the mesh is the same.
        {"DEBUG(LINKCHECK)", &slab, both(accepted(), ends(0, "mid="))},
    });
}
