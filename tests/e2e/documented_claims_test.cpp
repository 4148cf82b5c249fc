// What the user's pages promise, tried as a user tries it: each row runs
// quorvan on a small script in a folder of its own and checks the exit code
// and the texts it must print and log (a switch, a batch list, a refusal
// with its message, a limit).  The rows whose number is a known answer
// check it: the unit square's Poisson centre value 0.0736713.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e.h"

namespace {

// -div(grad(u)) = s on the unit square, u = 0 on its sides: the centre value
// is 0.0736713 s.
std::string square(const std::string& title, const std::string& source = "1", const std::string& plots = "") {
    return "TITLE '" + title + "'\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + " + source +
           " = 0\nBOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "PLOTS\n" + plots + "  SUMMARY\n    REPORT(VAL(u, 0.5, 0.5)) AS 'centre'\nEND\n";
}

// The square with a line added before its VARIABLES.
std::string square_with(const std::string& head) {
    // The title must not hold the word VARIABLES, because the insertion below goes to the first
    // place that word is found.
    std::string s = square("with");
    s.insert(s.find("VARIABLES"), head + "\n");
    return s;
}

const std::string broken = "TITLE 'broken'\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + = 0\nEND\n";

// One row of the table, filled by position as an aggregate. The fields from log onward have
// defaults, so a row may stop after said. A row that needs a late field must still write the ones
// before it, with "" or {} for those it leaves empty, as the ELEVATION PRINT row does to reach
// holds.
struct claim {
    const char* what;                                       // the promise, as the page words it
    // Written to the folder before the run, data tables and the scripts of a batch included. The
    // list may be empty, as for --version. The texts are std::string because many are put together
    // by square and square_with, while the other fields point to literals.
    std::vector<std::pair<std::string, std::string>> files;  // the folder's files: name, text
    const char* args;                                       // the command line after quorvan
    // In these rows 0 goes with a run that completes, 2 with a script that is refused, and 5 with
    // a solve that ends before its error limit is reached.
    int exit_code;
    // Each text is looked for on its own as a substring, so their order is not checked. Numbers
    // are cut short on purpose: 0.07367 matches 0.0736713 and leaves the later digits free. An
    // empty list checks nothing.
    std::vector<const char*> said;      // on standard output or error
    // With "" the test stops before logged and unlogged, so texts in those two lists count only
    // when a log is named here.
    const char* log = "";                  // the run log read below ("" none)
    std::vector<const char*> logged = {};    // in that log
    // Shows that a step did not happen: the syntax-only row expects neither "State GRID" nor
    // "centre=" in a log that does hold "START ".
    std::vector<const char*> unlogged = {};  // not in it
    // Checked for existence only, not for content; a text inside a file belongs in holds.
    std::vector<const char*> made = {};      // files the run leaves in the folder
    // Checked whether or not a log is named. In the strip row u = x(1 - x), whose integral from 0
    // to 1 is 1/6, so "1.6666" matches the leading digits and leaves out the exponent.
    std::vector<std::pair<const char*, const char*>> holds = {};  // a file and a text it holds
};

const std::vector<claim>& claims() {
    // Built on the first call, from inside a test body, when the namespace-scope string broken
    // that several rows copy has already been constructed. As a static it outlives the call, so
    // the reference returned stays valid.
    static const std::vector<claim> table = {
        {"--version prints the version", {}, "--version", 0, {"Quorvan Version "}},
        {"a switch is one letter in either case; SUMMARY values go to standard output and the stamped log",
         {{"square.pde", square("square")}},
         "-s -t2 square.pde",
         0,
         {"centre=  0.07367"},
         "square.log",
         {"centre=  0.07367", "Using 2 Thread(s)", " +00:", "| State SOLVE"}},
        {"-U checks the syntax only: no mesh, no solve",
         {{"square.pde", square("square")}},
         "-S -U4 square.pde",
         0,
         {},
         "square.log",
         {"START "},
         {"State GRID", "centre="}},
        {"-U reads no data table",
         {{"table.pde", square_with("DEFINITIONS\n  k = TABLE('absent.tbl')")}},
         "-S -U4 table.pde",
         0,
         {},
         "table.log",
         {"START "},
         {"*****"}},
        {"-U reports a syntax error at its line and column",
         {{"broken.pde", broken}},
         "-S -U4 broken.pde",
         2,
         {"***** Line 4 Col 22:"}},
        {"a BATCH list: names apart by spaces, commas or semicolons, a written extension replaced",
         {{"square.pde", square("square")}, {"double.pde", square("double", "2")},
          {"list.pde", "BATCH 'square', 'double.txt'; 'square' 'double'\nDELAY = 0\nEND\n"}},
         "-S list.pde",
         0,
         {"centre=  0.07367", "centre=  0.14734"},
         "list.log",
         {"START ", "square.pde", "double.pde", "State BATCH"}},
        {"a BATCH name not on disk is the script error Missing File at that name",
         {{"square.pde", square("square")}, {"list.pde", "BATCH 'square' 'nothere'\nEND\n"}},
         "-S list.pde",
         2,
         {"***** Line 1 Col 25:", "Missing File: nothere.pde"}},
        {"a BATCH list may not name another batch script",
         {{"square.pde", square("square")}, {"inner.pde", "BATCH 'square'\nEND\n"},
          {"list.pde", "BATCH 'square' 'inner'\nDELAY = 0\nEND\n"}},
         "-S list.pde",
         2,
         {"A BATCH list may not reference another Batch file"}},
        {"DELAY lies between 0 and 86400",
         {{"square.pde", square("square")}, {"list.pde", "BATCH 'square'\nDELAY = 86401\nEND\n"}},
         "-S list.pde",
         2,
         {"***** Line 2 Col 14:", "DELAY must lie between 0 and 86400 seconds"}},
        {"a batch's exit code is the worst of its runs'",
         {{"square.pde", square("square")}, {"broken.pde", broken},
          {"list.pde", "BATCH 'square' 'broken'\nDELAY = 0\nEND\n"}},
         "-S list.pde",
         2,
         {"centre=  0.07367", "***** Line 4 Col 22:"}},
        {"SELECT ORDER outside 1 to 3 is a script error at its place",
         {{"order.pde", square_with("SELECT\n  order = 4")}},
         "-S order.pde",
         2,
         {"***** Line 3 Col 8:", "ORDER must lie between 1 and 3"}},
        {"EMF pictures are refused where they are asked for",
         {{"emf.pde", square("emf", "1", "  CONTOUR(u) EMF\n")}},
         "-S emf.pde",
         2,
         {"***** Line 9 Col 17:", "EMF images cannot be written on this platform; use PNG or EPS"}},
        {"the AT clause of a plot other than a HISTORY is a script error",
         {{"at.pde", square("at", "1", "  CONTOUR(u) AT (0, 0)\n")}},
         "-S at.pde",
         2,
         {"***** Line 9 Col 16:", "This construct is not yet implemented."}},
        {"coded script text is refused",
         {{"coded.pde", "#CODED\n" + square("coded")}},
         "-S coded.pde",
         2,
         {"***** Line 1 Col 7:", "Coded script text is not supported"}},
        {"a spline fit of a table of three axes is a script error at the table",
         {{"cube.tbl", "x 2\n0 1\ny 2\n0 1\nz 2\n0 1\ndata\n0 1 2 3 4 5 6 7\n"},
          {"spline.pde", square_with("DEFINITIONS\n  half = 0.5\n  k = SPLINETABLE('cube.tbl', x, y, half)")}},
         "-S spline.pde",
         2,
         {"***** Line 4 Col ", "3D Spline Tables are not supported"},
         "spline.log",
         {"3D Spline Tables are not supported"},
         {"internal processing error"}},
        {"CONTOUR, SURFACE and VECTOR plots of a one-dimensional script are script errors",
         {{"line.pde", "TITLE 'line'\nCOORDINATES cartesian1\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
                       "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n"
                       "PLOTS\n  CONTOUR(u)\nEND\n"}},
         "-S line.pde",
         2,
         {"***** Line 10 Col 13:", "This Plot Form is not supported in 1D"}},
        {"three CONTACT paths meeting at a point are refused at the path that closes the meeting",
         {{"three.pde",
           "TITLE 'three'\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 'a'\n"
           "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n  REGION 'b'\n"
           "    START(0.5,0) CONTACT(u) = JUMP(u) LINE TO (0.5,0.5) TO (1,0.5) VALUE(u) = 0 LINE TO (1,0) TO CLOSE\n"
           "  REGION 'c'\n    START(0.5,0.5) CONTACT(u) = JUMP(u) LINE TO (0.5,1) VALUE(u) = 0 LINE TO (1,1) TO "
           "(1,0.5)\n      CONTACT(u) = JUMP(u) LINE TO CLOSE\nEND\n"}},
         "-S three.pde",
         2,
         {"***** Line 11 Col 19:", "3-way CONTACT boundaries are not supported."}},
        {"a CONTACT that stops partway along an interface is refused where it stops",
         {{"half.pde", "TITLE 'half'\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 'a'\n"
                       "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n  REGION 'b'\n"
                       "    START(0.5,0) CONTACT(u) = JUMP(u) LINE TO (0.5,0.5) NOBC(u) LINE TO (0.5,1) VALUE(u) = 0 "
                       "LINE TO (1,1) TO (1,0) TO CLOSE\nEND\n"}},
         "-S half.pde",
         2,
         {"***** Line 9 Col 56:", "Discontinuous CONTACT boundaries are not supported"}},
        {"an ellipse through two points as far across from its centre is the script error Arc is ambiguous",
         {{"arc.pde", "TITLE 'arc'\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n"
                      "    START(2,0) VALUE(u) = 0 ARC(CENTER = 0, 0) TO (-2, 1) LINE TO CLOSE\nEND\n"}},
         "-S arc.pde",
         2,
         {"***** Line 7 Col 47:", "Arc is ambiguous"}},
        {"exports are named by the script, _ and the request's number, tables counted apart from pictures; "
         "a PRINT has the number on its extension",
         {{"names.pde", square("names", "1",
                               "  CONTOUR(u) EPS\n  TABLE(u)\n  CONTOUR(u) EPS\n  TABLE(u)\n  VTK(u)\n"
                               "  CONTOUR(u) PRINT\n")}},
         "-S names.pde",
         0,
         {"centre=  0.07367"},
         "names.log",
         {},
         {},
         {"names_01.eps", "names_02.eps", "names.p03", "names_01.tbl", "names_02.tbl", "names_03.vtk", "names.pg6",
          "names.dbg"}},
        {"arithmetic at its limits: sqrt(-4) = -2, 0^0 = 1, log10(0) = -300, exp(-800) = 0, ln(0) = -Inf",
         {{"limits.pde", square("limits", "1",
                                "  SUMMARY\n    REPORT(sqrt(-4)) AS 'root'\n    REPORT(0^0) AS 'power'\n"
                                "    REPORT(log10(0)) AS 'log'\n    REPORT(exp(-800)) AS 'tiny'\n"
                                "    REPORT(ln(0)) AS 'lnzero'\n")}},
         "-S limits.pde",
         0,
         {"root= -2.000000", "power=  1.000000", "log= -300.0000", "tiny=  0.000000", "lnzero= -Inf"}},
        {"exp above 690.78 is a script error where it is met: a definition at the equation that uses it",
         {{"exp.pde", "TITLE 'exp'\nVARIABLES u\nDEFINITIONS\n  a = exp(800)\nEQUATIONS\n  u: div(grad(u)) + 1 + a = 0\n"
                      "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                      "END\n"}},
         "-S exp.pde",
         2,
         {"***** Line 6 Col 26:", "Argument of EXP is too large(800)"}},
        {"ln of a negative number is a script error",
         {{"ln.pde", square("ln", "1", "  SUMMARY\n    REPORT(ln(-1)) AS 'negative'\n")}},
         "-S ln.pde",
         2,
         {"***** Line 10 Col ", "Log of negative number (-1)"}},
        {"an ELEVATION PRINT is named by its place in PLOTS and lists its positions, its data and the integral along "
         "the line",
         {{"strip.pde",
           "TITLE 'Pictures'\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 2 = 0\nBOUNDARIES\n  REGION 'strip'\n"
           "    START(0, 0) NATURAL(u) = 0 LINE TO (1, 0) VALUE(u) = 0 LINE TO (1, 1) NATURAL(u) = 0 LINE TO (0, 1)\n"
           "    VALUE(u) = 0 LINE TO CLOSE\nPLOTS\n  CONTOUR(u)\n  SURFACE(u)\n  VECTOR(-grad(u))\n  GRID(x, y)\n"
           "  ELEVATION(u) FROM (0, 0.5) TO (1, 0.5) PRINT\n  TABLE(u) POINTS = (11, 11) FILE = 'strip.tbl'\nEND\n"}},
         "-S strip.pde",
         0,
         {},
         "",
         {},
         {},
         {"strip.p05", "strip.tbl"},
         {{"strip.p05", "{"}, {"strip.p05", "\n X "}, {"strip.p05", " DATA { u }"},
          {"strip.p05", "{ Integral=1.6666"}}},
        {"BINTEGRAL takes a path's name, INTEGRAL a region's: mixing them up is a script error",
         {{"names.pde", "TITLE 'names'\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
                        "  REGION 'square'\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                        "PLOTS\n  SUMMARY\n    REPORT(BINTEGRAL(1, 'square')) AS 'wrong'\nEND\n"}},
         "-S names.pde",
         2,
         {"***** Line 10 Col 23:", "square Does not Label a BOUNDARY"}},
        {"INTEGRAL of a name that is no region",
         {{"names.pde", square("names", "1", "  SUMMARY\n    REPORT(INTEGRAL(1, 'outer')) AS 'wrong'\n")}},
         "-S names.pde",
         2,
         {"***** Line 10 Col 22:", "Can't Find Region outer"}},
        {"an EXTRUSION needs at least two surfaces",
         {{"flat.pde", "TITLE 'flat'\nCOORDINATES cartesian3\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
                       "EXTRUSION z = 0\nBOUNDARIES\n  REGION 1\n"
                       "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n"}},
         "-S flat.pde",
         2,
         {"***** Line 7 Col 11:", "3D Requires at least two surfaces"}},
        {"refinement that reaches NODELIMIT before ERRLIM is no answer, said in every SUMMARY",
         {{"limit.pde", square_with("SELECT\n  errlim = 1e-6\n  nodelimit = 1500")}},
         "-S -T1 limit.pde",
         5,
         {"  No answer: the error limit was not reached: the node limit (NODELIMIT 1500) ended the regridding at grid ",
          " cells above ERRLIM 1.000e-6", "centre=  0.07367"}},
        {"a data table with fewer values than its header declares is refused, naming the file",
         {{"few.tbl", "x 3\n0 1 2\ndata\n10 20\n"},
          {"few.pde", square_with("DEFINITIONS\n  k = TABLE('few.tbl')\n  u0 = k")}},
         "-S few.pde",
         2,
         {"Too few data points [2] of [3]", "few.tbl"}},
        {"a netCDF export on a cut plane is a script error at the request",
         {{"cut.pde", "TITLE 'cut'\nCOORDINATES cartesian3\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
                      "EXTRUSION z = 0, 1\nBOUNDARIES\n  REGION 1\n"
                      "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                      "PLOTS\n  CDF(u) ON z = 0.5\nEND\n"}},
         "-S cut.pde",
         2,
         {"***** Line 11 Col 8:", "netCDF export on a cut plane or surface is not available"}},
    };
    return table;
}

}  // namespace

// Takes the rows one after another with EXPECT checks only, so a row that fails is reported and
// the rows after it still run.
TEST(DocumentedClaims, EachHoldsAsWritten) {
    for (const claim& c : claims()) {
        // Adds the promise's wording to a failure message, which otherwise would not tell which
        // row failed.
        SCOPED_TRACE(c.what);
        // A new folder for each row: names such as square.pde, list.pde and names.pde come back in
        // several rows, and a log or export left by an earlier row could otherwise satisfy a later
        // check.
        e2e::sandbox box;
        for (const auto& [name, text] : c.files) box.write(name, text);
        const e2e::separate_outcome o = e2e::run_separately(box, c.args);
        // Joined so that a row need not say which of the two streams carries its text.
        const std::string said = o.output + o.error;
        EXPECT_EQ(o.exit_code, c.exit_code) << said;
        for (const char* text : c.said) EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
        for (const char* name : c.made) EXPECT_TRUE(box.exists(name)) << name;
        // Stands before the early exit below, as do the checks on made, because the strip row
        // names no log and would otherwise skip them.
        for (const auto& [name, text] : c.holds)
            EXPECT_NE(box.read(name).find(text), std::string::npos) << name << ": " << text << "\n" << box.read(name);
        // Tests the first character, which is the terminating zero when the name is "".
        if (!*c.log) continue;
        const std::string log = box.read(c.log);
        for (const char* text : c.logged) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
        // The only check that wants a text to be missing. It would also pass on an empty log, so
        // the rows that use it list a text in logged as well, which shows that the log was
        // written.
        for (const char* text : c.unlogged) EXPECT_EQ(log.find(text), std::string::npos) << text << "\n" << log;
    }
}

// Cubic triangles without a centre node do not reproduce every cubic: x^3
// on the unit square has an L2 error that falls as h^3 at ORDER 3 as at
// ORDER 2 (a factor 64 from NGRID 8 to 32), with the smaller constant.
TEST(DocumentedClaims, TwoDimensionalCubicsMissACubicAtTheRateOfQuadratics) {
    // Solves div(grad(u)) = 6x with u = x^3 on the sides. The second derivative of x^3 is 6x, so
    // x^3 is the exact solution and the reported norm is the error of the discretisation.
    // Regridding is off so that NGRID alone sets the cell size and two runs can be compared.
    auto error = [](int order, int ngrid) {
        e2e::sandbox box;
        box.write("cubic.pde", "TITLE 'cubic'\nSELECT\n  regrid = off\n  ngrid = " + std::to_string(ngrid) +
                                   "\n  order = " + std::to_string(order) +
                                   "\nVARIABLES u\nDEFINITIONS\n  exact = x^3\nEQUATIONS\n  u: div(grad(u)) - 6*x = 0\n"
                                   "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = exact LINE TO (1,0) TO (1,1) TO "
                                   "(0,1) TO CLOSE\nPLOTS\n  SUMMARY\n    REPORT(sqrt(INTEGRAL((u - exact)^2))) AS "
                                   "'L2 error'\nEND\n");
        const e2e::outcome o = box.run("cubic.pde", 120, "-T1");
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand
        // in a lambda that returns a double.
        EXPECT_EQ(o.exit_code, 0) << o.output;
        // A missing report gives -1, which no true norm can be, and the comparisons below reject
        // it.
        return e2e::reported(o.output, "L2 error").value_or(-1);
    };
    // Indexed by the order itself, hence four entries for orders 2 and 3; entries 0 and 1 stay
    // unused.
    double at16[4] = {};
    for (int order : {2, 3}) {
        SCOPED_TRACE(order);
        // From NGRID 8 to 32 the cell size falls by 4, so an error of third order falls by 4^3 =
        // 64.
        const double coarse = error(order, 8), fine = error(order, 32);
        at16[order] = error(order, 16);
        // Must come before the divisions: it stops the test on a zero error or on the -1 of a
        // missing report.
        ASSERT_GT(fine, 0);
        // The band from 40 to 100 leaves room around 64 and still tells the rate from its
        // neighbours: second order would give about 16, fourth order about 256.
        EXPECT_GT(coarse / fine, 40) << coarse << " " << fine;
        EXPECT_LT(coarse / fine, 100) << coarse << " " << fine;
        // Elements that reproduced x^3 would leave little more than the solver's own error; a norm
        // above 1e-7 shows that the cubic is missed.
        EXPECT_GT(at16[order], 1e-7);
    }
    // The two accepted ranges, 2.3e-6 to 2.9e-6 here and 5.0e-6 to 6.2e-6 below, do not overlap.
    // Passing both therefore also proves that ORDER 3 has the smaller error on the same grid, by a
    // factor of about 2.
    EXPECT_NEAR(at16[3], 2.6e-6, 0.3e-6);
    EXPECT_NEAR(at16[2], 5.6e-6, 0.6e-6);
}

// In cylindrical coordinates INTEGRAL and SURF_INTEGRAL are weighted by
// 2 pi r, BINTEGRAL is not: a cylinder of radius 1 and height 2 has the
// volume 2 pi, the surface 6 pi, and its section's boundary the length 6.
TEST(DocumentedClaims, CylindricalBoundaryIntegralsAreUnweighted) {
    e2e::sandbox box;
    // The section is the rectangle from r = 0 to 1 and z = 0 to 2, with one side on the axis. Each
    // REPORT integrates the constant 1, so the results are pure measures and do not depend on the
    // solution u.
    box.write("cylinder.pde",
              "TITLE 'cylinder'\nCOORDINATES ycylinder('r', 'z')\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
              "BOUNDARIES\n  REGION 1\n    START(0,0) NATURAL(u) = 0 LINE TO (1,0) VALUE(u) = 0 LINE TO (1,2)\n"
              "      NATURAL(u) = 0 LINE TO (0,2) LINE TO CLOSE\n"
              "PLOTS\n  SUMMARY\n    REPORT(INTEGRAL(1)) AS 'volume'\n    REPORT(SURF_INTEGRAL(1)) AS 'surface'\n"
              "    REPORT(BINTEGRAL(1)) AS 'length'\nEND\n");
    const e2e::outcome o = box.run("cylinder.pde", 60);
    ASSERT_EQ(o.exit_code, 0) << o.output;
    const double pi = 3.14159265358979323846;
    // The integral of 2 pi r over r from 0 to 1 is pi, times the height 2. A missing report counts
    // as 0, which lies far outside the tolerance here and in the next two checks.
    EXPECT_NEAR(e2e::reported(o.output, "volume").value_or(0), 2 * pi, 1e-5);
    // The wall gives 2 pi * 1 * 2 = 4 pi and the two end discs pi each. The side on the axis adds
    // nothing, since r = 0 there.
    EXPECT_NEAR(e2e::reported(o.output, "surface").value_or(0), 6 * pi, 1e-4);
    // 1 + 2 + 1 + 2 = 6 counts the side on the axis at its full length 2, which a weight of 2 pi r
    // would have reduced to zero.
    EXPECT_NEAR(e2e::reported(o.output, "length").value_or(0), 6, 1e-6);
}

// Without ERRLIM the mesh is refined until the error estimate is below
// 0.002: the run log's last grid is the first whose RMS error is below it.
TEST(DocumentedClaims, TheDefaultErrorLimitIsTwoThousandths) {
    e2e::sandbox box;
    std::string script = square("default");
    // Linear elements on a coarse grid make the first error large enough that refinement is
    // needed; a start already below the limit would leave one grid and nothing to compare. ERRLIM
    // is left unset, as it is the default that is tested.
    script.insert(script.find("VARIABLES"), "SELECT\n  order = 1\n  ngrid = 4\n");
    box.write("default.pde", script);
    const e2e::outcome o = box.run("default.pde", 60, "-T1");
    ASSERT_EQ(o.exit_code, 0) << o.output;
    std::vector<double> errors;
    // Gathers the errors in the order the log gives them. The 8 is the length of "RMS ERR=", so
    // strtod starts right behind the equals sign, and the search resumes one character on so that
    // it does not find the same place again.
    for (std::size_t at = o.log.find("RMS ERR="); at != std::string::npos; at = o.log.find("RMS ERR=", at + 1))
        errors.push_back(std::strtod(o.log.c_str() + at + 8, nullptr));
    // Guards the two reads below: back() needs one entry, and with fewer than two the unsigned
    // size() - 2 would wrap round to a huge index.
    ASSERT_GE(errors.size(), 2u) << o.log;
    EXPECT_LT(errors.back(), 0.002) << o.log;
    // The grid before the last must still miss the limit; a run that went on refining after that
    // grid had met 0.002 would fail here.
    EXPECT_GE(errors[errors.size() - 2], 0.002) << o.log;
}
