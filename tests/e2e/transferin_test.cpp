// Transfer files carried from one run to the next, as a user runs them
// (quorvan -S in its own folder and HOME).  A first run exports a harmonic
// quadratic and a sine mode on quadratic cells; a second run that starts
// from that file's mesh writes the very same node rows back; a run on
// another mesh reproduces the quadratic to rounding and the sine mode to the
// basis' accuracy; a heat-decay run continued from its transfer file with
// TRANSFERMESHTIME ends at the value of a run made in one go.  Scripts that
// name a missing or damaged file, too many names, two mesh transfers, a
// domain of another shape or a point outside the file's mesh end with their
// positioned script errors.  Periodic images and contact twins survive the
// trip.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "e2e/e2e.h"

namespace {

// The writer: the fields on the unit square, exported with every digit
// (its linear solve to 1e-11 of the range, so that u is the quadratic exactly).
const char* const writer = R"(TITLE 'writer'
SELECT
  order = 2
  overshoot = 1e-8
VARIABLES
  u
DEFINITIONS
  exact = x^2 + x*y - y^2 + 1
  mode = sin(pi*x)*sin(pi*y)
EQUATIONS
  u: div(grad(u)) = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = exact LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  TRANSFER(u, mode) FILE 'w.dat'
END
)";

// A reader script: the DEFINITIONS line given, the square of the writer
// unless another boundary path is given, SUMMARY lines given.
std::string reader(const std::string& select, const std::string& definitions, const std::string& plots,
                   const std::string& path = "START(0,0) VALUE(u) = exact LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE") {
    return "TITLE 'reader'\nSELECT\n" + select + "\nVARIABLES\n  u\nDEFINITIONS\n" +
           "  exact = x^2 + x*y - y^2 + 1\n  mode = sin(pi*x)*sin(pi*y)\n" + definitions +
           "\nEQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n    " + path +
           "\nPLOTS\n" + plots + "\nEND\n";
}

// The text of a transfer file from its JOINTS line on (the tables, the node and cell rows).
std::string from_joints(const std::string& file) {
    std::size_t at = file.find(" JOINTS\n");
    return at == std::string::npos ? std::string() : file.substr(file.rfind('\n', at) + 1);
}

// The node count of the run's first grid ("Grid 1: n nodes").
int first_grid_nodes(const std::string& log) {
    std::smatch m;
    return std::regex_search(log, m, std::regex(R"(Grid 1: (\d+) nodes)")) ? std::stoi(m[1].str()) : -1;
}

}  // namespace

TEST(TransferImport, AMeshTransferStartsFromTheVeryNodesOfTheFile) {
    e2e::sandbox box;
    box.write("w.pde", writer);
    e2e::outcome w = box.run("w.pde", 60);
    ASSERT_EQ(w.exit_code, 0) << w.output << w.log;
    ASSERT_TRUE(box.exists("w.dat"));
    // The reader, on the mesh of the file, writes its imported items back.
    box.write("r.pde", reader("  order = 2", "  TRANSFERMESH('w.dat', u0, mode0)",
                              "  TRANSFER(u0, mode0) FILE 'r.dat'\n  SUMMARY\n    REPORT(BINTEGRAL(1)) AS 'perimeter'"));
    e2e::outcome r = box.run("r.pde", 60);
    ASSERT_EQ(r.exit_code, 0) << r.output << r.log;
    EXPECT_EQ(first_grid_nodes(r.log), first_grid_nodes(w.log));
    std::string before = from_joints(box.read("w.dat")), after = from_joints(box.read("r.dat"));
    ASSERT_GT(before.size(), 1000u);
    EXPECT_TRUE(before == after) << "the node rows differ";
    // The imported cells know their boundary sides: the boundary integral of 1 is the perimeter.
    std::optional<double> perimeter = e2e::reported(r.output, "perimeter");
    if (!perimeter) GTEST_SKIP() << "this build prints no SUMMARY values";
    EXPECT_NEAR(*perimeter, 4.0, 1e-12);
}

// A one-dimensional run: the line's mesh comes back node for node, its end
// conditions hold, and the item is the exact parabola between the nodes.
TEST(TransferImport, ALineComesBackNodeForNode) {
    e2e::sandbox box;
    const std::string line = "TITLE 'line'\nSELECT\n  order = 2\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n"
                             "DEFINITIONS\n%DEF%EQUATIONS\n  u: dxx(u) + 2 = 0\nBOUNDARIES\n  REGION 1\n"
                             "    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\nPLOTS\n%PLOTS%END\n";
    auto script = [&](const std::string& definitions, const std::string& plots) {
        std::string s = std::regex_replace(line, std::regex("%DEF%"), definitions);
        return std::regex_replace(s, std::regex("%PLOTS%"), plots);
    };
    box.write("a.pde", script("  k = 1\n", "  TRANSFER(u) FILE 'a.dat'\n"));
    e2e::outcome a = box.run("a.pde", 60);
    ASSERT_EQ(a.exit_code, 0) << a.output << a.log;
    box.write("b.pde", script("  TRANSFERMESH('a.dat', u0)\n",
                              "  TRANSFER(u0) FILE 'b.dat'\n  SUMMARY\n    REPORT(VAL(u, 0.5)) AS 'mid'\n"
                              "    REPORT(EVAL(u0, 0.3)) AS 'between'\n"));
    e2e::outcome b = box.run("b.pde", 60);
    ASSERT_EQ(b.exit_code, 0) << b.output << b.log;
    EXPECT_EQ(first_grid_nodes(b.log), first_grid_nodes(a.log));
    std::string before = from_joints(box.read("a.dat")), after = from_joints(box.read("b.dat"));
    ASSERT_GT(before.size(), 1000u);
    EXPECT_TRUE(before == after) << "the node rows differ";
    std::optional<double> mid = e2e::reported(b.output, "mid"), between = e2e::reported(b.output, "between");
    if (!mid) GTEST_SKIP() << "this build prints no SUMMARY values";
    EXPECT_NEAR(*mid, 0.25, 1e-9);  // u = x (1 - x)
    ASSERT_TRUE(between.has_value());
    EXPECT_NEAR(*between, 0.21, 1e-9);
}

// The periodic channel (images across its ends) and the contact bar (twins
// on the contact line, two materials): a copy that starts from the first
// run's file is on the very same mesh, with the same images and twins, and
// solves to the same answers.
TEST(TransferImport, PeriodicImagesAndContactTwinsComeBack) {
    struct Case { const char* example; const char* variable; const char* answer; };
    const Case cases[] = {
        {"periodic.pde", "u", "u at the centre"},
        {"contact.pde", "temp", "right of the contact"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.example);
        e2e::sandbox box;
        box.copy_example(c.example);
        std::string script = box.read(c.example);
        script = std::regex_replace(script, std::regex(" EPS PNG\\([^)]*\\)"), "");
        const std::string v = c.variable;
        box.write("first.pde", std::regex_replace(script, std::regex("\nPLOTS\n"),
                                                  "\nPLOTS\n    TRANSFER(" + v + ") FILE 'first.dat'\n"));
        e2e::outcome first = box.run("first.pde", 120);
        ASSERT_EQ(first.exit_code, 0) << first.output << first.log;
        std::string copy = std::regex_replace(script, std::regex("\nDEFINITIONS\n"),
                                              "\nDEFINITIONS\n    TRANSFERMESH('first.dat', before)\n");
        box.write("copy.pde", std::regex_replace(copy, std::regex("\nPLOTS\n"),
                                                 "\nPLOTS\n    TRANSFER(before) FILE 'copy.dat'\n"));
        e2e::outcome again = box.run("copy.pde", 120);
        ASSERT_EQ(again.exit_code, 0) << again.output << again.log;
        std::string before = from_joints(box.read("first.dat")), after = from_joints(box.read("copy.dat"));
        ASSERT_GT(before.size(), 1000u);
        EXPECT_TRUE(before == after) << "the node rows differ";
        std::optional<double> a = e2e::reported(first.output, c.answer), b = e2e::reported(again.output, c.answer);
        if (!a) continue;  // a build that prints no SUMMARY values
        ASSERT_TRUE(b.has_value()) << again.output;
        EXPECT_NEAR(*a, *b, 1e-9);
    }
}

TEST(TransferImport, ItemsOnAnotherMeshKeepTheAccuracyOfTheirBasis) {
    e2e::sandbox box;
    box.write("w.pde", writer);
    ASSERT_EQ(box.run("w.pde", 60).exit_code, 0);
    // A linear run on a finer mesh: the file's quadratic cells still carry
    // the quadratic exactly and the sine mode to third order.
    box.write("r.pde", reader("  order = 1\n  ngrid = 25", "  TRANSFER('w.dat', u0, mode0)",
                              "  SUMMARY\n    REPORT(GLOBALMAX(abs(u0 - exact))) AS 'quadratic'\n"
                              "    REPORT(GLOBALMAX(abs(mode0 - mode))) AS 'mode'\n"
                              "    REPORT(EVAL(dx(u0), 0.3, 0.4)) AS 'slope'"));
    e2e::outcome r = box.run("r.pde", 60);
    ASSERT_EQ(r.exit_code, 0) << r.output << r.log;
    EXPECT_NE(first_grid_nodes(r.log), -1);
    std::optional<double> quadratic = e2e::reported(r.output, "quadratic");
    if (!quadratic) GTEST_SKIP() << "this build prints no SUMMARY values";
    EXPECT_LT(*quadratic, 1e-9);
    std::optional<double> mode = e2e::reported(r.output, "mode"), slope = e2e::reported(r.output, "slope");
    ASSERT_TRUE(mode && slope);
    EXPECT_LT(*mode, 2e-3);
    EXPECT_GT(*mode, 0);
    EXPECT_NEAR(*slope, 2 * 0.3 + 0.4, 1e-8);  // d/dx of the quadratic
}

TEST(TransferImport, AHeatDecayContinuedFromItsFileEndsAtTheKnownValue) {
    // The decay of the first heat mode on the unit square (examples/heatdecay.pde):
    // %START% the initial value's line, %END% the end time, %PLOTS% the plots.
    const std::string heat = "TITLE 'Heat decay'\nSELECT\n    order = 2\n    errlim = 1e-4\n    terrlim = 1e-5\n"
                             "    torder = 3\n    smoothinit = off\nCOORDINATES\n    cartesian2\nVARIABLES\n    u\n"
                             "DEFINITIONS\n%START%\nINITIAL VALUES\n    u = mode\nEQUATIONS\n"
                             "    u: div(grad(u)) = dt(u)\nBOUNDARIES\n    REGION 'square'\n        START(0, 0)\n"
                             "        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO %END%\n"
                             "PLOTS\n%PLOTS%\nEND\n";
    auto script = [&](const std::string& start, const std::string& end, const std::string& plots) {
        std::string s = std::regex_replace(heat, std::regex("%START%"), start);
        s = std::regex_replace(s, std::regex("%END%"), end);
        return std::regex_replace(s, std::regex("%PLOTS%"), plots);
    };
    const std::string summary = "        SUMMARY\n            REPORT(t) AS 'time'\n"
                                "            REPORT(VAL(u, 0.5, 0.5)) AS 'centre'";
    e2e::sandbox box;
    // The first half: to t = 0.05, exporting its state there.
    box.write("half.pde", script("    mode = sin(pi*x)*sin(pi*y)", "0.05",
                                 "    FOR TIME = 0.05\n        TRANSFER(u) FILE 'half.dat'"));
    e2e::outcome h = box.run("half.pde", 120);
    ASSERT_EQ(h.exit_code, 0) << h.output << h.log;
    ASSERT_TRUE(box.exists("half_1.dat")) << h.log;
    // The second half starts from the file's mesh, state, time and step.
    box.write("rest.pde", script("    TRANSFERMESHTIME('half_1.dat', mode)", "0.1", "    FOR TIME = 0.1\n" + summary));
    e2e::outcome r = box.run("rest.pde", 120);
    ASSERT_EQ(r.exit_code, 0) << r.output << r.log;
    // And the run made in one go.
    box.write("whole.pde", script("    mode = sin(pi*x)*sin(pi*y)", "0.1", "    FOR TIME = 0.1\n" + summary));
    e2e::outcome w = box.run("whole.pde", 120);
    ASSERT_EQ(w.exit_code, 0) << w.output << w.log;
    EXPECT_EQ(first_grid_nodes(r.log), first_grid_nodes(h.log));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.log, m, std::regex(R"(Step 1 Time=\s*([-+0-9.eE]+))"))) << r.log;
    double t1 = std::stod(m[1].str());
    EXPECT_GT(t1, 0.05);
    EXPECT_LT(t1, 0.06);
    std::optional<double> centre = e2e::reported(r.output, "centre");
    if (!centre) GTEST_SKIP() << "this build prints no SUMMARY values";
    const double exact = std::exp(-0.2 * M_PI * M_PI);  // 0.138911133
    EXPECT_NEAR(*centre, exact, 1e-3 * exact);
    std::optional<double> once = e2e::reported(w.output, "centre");
    ASSERT_TRUE(once.has_value());
    EXPECT_NEAR(*centre, *once, 3e-4 * exact);  // 8e-6 apart when written
    std::optional<double> time = e2e::reported(r.output, "time");
    ASSERT_TRUE(time.has_value());
    EXPECT_NEAR(*time, 0.1, 1e-9);
}

TEST(TransferImport, ScriptsThatCannotUseTheirFileSayWhy) {
    e2e::sandbox box;
    box.write("w.pde", writer);
    ASSERT_EQ(box.run("w.pde", 60).exit_code, 0);
    box.write("bad.dat", "Quorvan v600 Transfer File\n\n 2 DIMENSIONS\nX\nY\n 4 BASIS\n 3 DOF\n 1 VARIABLES\nf\n"
                         " 3 NODES\n 0 0 0\n 1 0 one\n");
    box.write("nomesh.dat", "Quorvan v600 Transfer File\n\n 2 DIMENSIONS\nX\nY\n 4 BASIS\n 3 DOF\n 1 VARIABLES\n"
                            "c = 1\n 0 NODES\n");
    const std::string sum = "  SUMMARY\n    REPORT(u) AS 'u'";
    struct Case { const char* what; std::string script; std::string message; };
    const Case cases[] = {
        {"missing file", reader("  order = 2", "  TRANSFER('nofile.dat', a)", sum), "Missing Transfer File\n'nofile.dat'"},
        {"more names than items", reader("  order = 2", "  TRANSFER('w.dat', a, b, c)", sum), "No Data For This Name"},
        {"two mesh transfers",
         reader("  order = 2", "  TRANSFERMESH('w.dat', a)\n  TRANSFERMESH('w.dat', b)", sum),
         "Conflicting Mesh Transfers"},
        {"no file name", reader("  order = 2", "  TRANSFER(wdat, a)", sum), "File Name Expected"},
        {"a damaged file", reader("  order = 2", "  TRANSFER('bad.dat', a)", sum),
         "Line 12 Col 6:\nBad Transfer Item\nin Transfer File 'bad.dat'"},
        {"a domain of another shape",
         reader("  order = 2", "  TRANSFERMESH('w.dat', a)", sum,
                "START(0,0) VALUE(u) = exact LINE TO (1,0) TO (1,1) TO (0.5,1.2) TO (0,1) TO CLOSE"),
         "Different Number of Joints\nTransferred mesh does not match local domain!\n"
         "(Boundary descriptions must match exactly.)"},
        {"the square drawn from another corner",
         reader("  order = 2", "  TRANSFERMESH('w.dat', a)", sum,
                "START(1,0) VALUE(u) = exact LINE TO (1,1) TO (0,1) TO (0,0) TO CLOSE"),
         "Joint Lists Differ\n(point 1 is at (1, 0) here, at (0, 0) in the file)\n"
         "Transferred mesh does not match local domain!"},
        {"a mesh from a file without one", reader("  order = 2", "  TRANSFERMESH('nomesh.dat', c)", sum),
         "The Transfer File holds no mesh to start from\n'nomesh.dat'"},
        {"another order", reader("  order = 1", "  TRANSFERMESH('w.dat', a)", sum),
         "The transferred mesh has tri6 cells, the script asks for tri3"},
        {"a point outside the file's mesh",
         reader("  order = 2", "  TRANSFER('w.dat', a)", "  SUMMARY\n    REPORT(EVAL(a, 1.5, 0.5)) AS 'a'",
                "START(0,0) VALUE(u) = exact LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE"),
         "Evaluation Point (1.5, 0.5, 0)\n is Outside TRANSFER Mesh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        box.write("s.pde", c.script);
        e2e::outcome o = box.run("s.pde", 60);
        EXPECT_EQ(o.exit_code, 2) << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
    }
}

// A file named without a folder is looked for in the current folder first and
// in the script's folder second; a syntax check (-U) opens no file at all.
TEST(TransferImport, TheFileIsFoundBesideTheScriptAndASyntaxCheckOpensNone) {
    e2e::sandbox box;
    std::filesystem::create_directories(box.dir() / "sub");
    auto constant = [](int v) {
        return "Quorvan v600 Transfer File\nconstant\n 2 DIMENSIONS\nX\nY\n 4 BASIS\n 3 DOF\n 1 VARIABLES\nc = " +
               std::to_string(v) + "\n 0 NODES\n";
    };
    box.write("sub/c.dat", constant(7));
    box.write("c.dat", constant(5));
    box.write("sub/s.pde", reader("  order = 1", "  TRANSFER('c.dat', c)", "  SUMMARY\n    REPORT(c) AS 'c'"));
    e2e::outcome here = box.run("sub/s.pde", 60);
    ASSERT_EQ(here.exit_code, 0) << here.output;
    std::filesystem::remove(box.dir() / "c.dat");
    e2e::outcome beside = box.run("sub/s.pde", 60);
    ASSERT_EQ(beside.exit_code, 0) << beside.output;
    std::optional<double> a = e2e::reported(here.output, "c"), b = e2e::reported(beside.output, "c");
    if (!a) GTEST_SKIP() << "this build prints no SUMMARY values";
    EXPECT_EQ(*a, 5);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*b, 7);
    // Neither a missing file nor more names than items stop a syntax check.
    box.write("u.pde", reader("  order = 1", "  TRANSFER('nofile.dat', a)\n  TRANSFER('sub/c.dat', c, d, e)", ""));
    e2e::outcome syntax = box.run("u.pde", 60, "-U");
    EXPECT_EQ(syntax.exit_code, 0) << syntax.output;
    EXPECT_EQ(box.run("u.pde", 60).exit_code, 2);
}

// A file written from a mesh with dead nodes and cells (its run numbers have
// gaps, here the square's two triangles as cells 3 and 5 on nodes 2, 4, 6, 8):
// the numbers without a stored node or cell stay dead, and the run solves on
// the four live nodes.
TEST(TransferImport, GapsInTheStoredNumbersStayDead) {
    e2e::sandbox box;
    box.write("gap.dat",
        "Quorvan v600 Transfer File\n"
        "gaps\n"
        " 2 DIMENSIONS\n"
        "X\n"
        "Y\n"
        " 4 BASIS\n"
        " 3 DOF\n"
        " 1 VARIABLES\n"
        "f\n"
        " 4 JOINTS\n"
        " 1 0 2 0 1\n"
        " 2 0 4 0 1\n"
        " 3 0 6 0 1\n"
        " 4 0 8 0 1\n"
        " 4 EDGES\n"
        " 1 1 1 2 0 0 0 1 0 0 \"\"\n"
        " 2 2 2 3 0 0 0 1 0 0 \"\"\n"
        " 3 3 3 4 0 0 0 1 0 0 \"\"\n"
        " 4 4 4 1 0 0 0 1 0 0 \"\"\n"
        " 1 REGIONS\n"
        " 1 1 1 1 1 \"\"\n"
        " 4 NODES\n"
        " 0 0 0 : 2 1 1 0\n"
        " 1 0 1 : 4 1 2 0\n"
        " 1 1 3 : 6 1 3 0\n"
        " 0 1 2 : 8 1 4 0\n"
        " 2 CELLS\n"
        " 4 1 2 3 : 3 1 1 2 0 1\n"
        " 4 1 3 4 : 5 1 1 3 4 0\n"
        " 0 NODES\n");
    box.write("g.pde", reader("  order = 1\n  regrid = off", "  TRANSFERMESH('gap.dat', f)",
                              "  SUMMARY\n    REPORT(VAL(u, 0.6, 0.3)) AS 'u'\n    REPORT(EVAL(f, 0.6, 0.3)) AS 'f'\n"
                              "    REPORT(BINTEGRAL(1)) AS 'perimeter'",
                              "START(0,0) VALUE(u) = x + 2*y LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE"));
    e2e::outcome o = box.run("g.pde", 60);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    EXPECT_EQ(first_grid_nodes(o.log), 4);
    std::optional<double> u = e2e::reported(o.output, "u"), f = e2e::reported(o.output, "f"),
                          perimeter = e2e::reported(o.output, "perimeter");
    if (!u) GTEST_SKIP() << "this build prints no SUMMARY values";
    EXPECT_NEAR(*u, 1.2, 1e-12);  // x + 2y, linear on linear cells
    ASSERT_TRUE(f && perimeter);
    EXPECT_NEAR(*f, 1.2, 1e-12);
    EXPECT_NEAR(*perimeter, 4.0, 1e-12);
}
