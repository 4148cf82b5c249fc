// Broken scripts as users write them: each ends with its positioned
// message on standard error and in the run log and a non-zero exit code,
// within seconds, never a crash or a hang.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

const char* square_tail =
    "BOUNDARIES\n"
    "  REGION 1\n"
    "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "END\n";

// A script whose DEFINITIONS section holds the line given (its line 5).
std::string lexed(const std::string& line) {
    return "TITLE 'lex'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n" + line +
           "EQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
}

// One script and what its run must show. The rows below fill the members by position, so their
// order matters, and a row that sets its own time limit must also spell out the exit code before
// it. Rows that stop at the position get code 2 and 60 seconds.
struct broken {
    // Just a label for the failure trace, which need not be unique: two rows are called "closing
    // brace outside a comment", one with the brace in an equation and one in a definition.
    const char* name;
    // Where a row joins a head to square_tail, the head is wrapped in std::string, because +
    // cannot join a literal to a plain character pointer.
    std::string script;
    // Searched for as a substring, line breaks included, so a row may give just the telling part
    // or several lines, such as "Undefined Name: SORUCE" with the suggestion on the next line.
    const char* message;   // the message the user reads
    const char* position;  // its line and column ("" when the message names no position)
    // The overflowing source is the one row with 5: its script reads well, and the solver then
    // stops without an answer.
    int exit_code = 2;     // 2 a script error, 5 a run that ends without its answer
    // Lowered where the refusal itself must come quickly: 5 seconds for the plots copied for
    // 65,535 modes, 10 for the grid of about 2.3e10 cells.
    int seconds = 60;      // the run must end within this time
};

// Columns count from 1, and for a wrong name or number they give the place just past it: in "  u:
// div(grad(u)) + soruce = 0" the name fills columns 21 to 26 and the message says 27. Changing a
// script's text, even its spacing, can therefore shift the position that goes with it. The test
// saves each script as broken.pde, which is what makes the rows that include 'broken.pde' or list
// BATCH 'broken' refer to themselves.
const broken cases[] = {
    {"syntax error", std::string("TITLE 'syntax'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + = 0\n") +
                         square_tail,
     "grammar does not allow", "Line 5 Col 22"},
    {"string without its closing quote",
     std::string("TITLE 'lex'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 'abc = 0\n") + square_tail,
     "Un-terminated String", "Line 5 Col 30"},
    {"comment without its closing brace",
     std::string("TITLE 'lex'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0 { open\n") +
         square_tail,
     "Un-terminated Comment", "Line 9 Col 5"},
    {"integer of eleven digits",
     std::string("TITLE 'lex'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 12345678901 = 0\n") +
         square_tail,
     "Integer Overflow (>9 digits)", "Line 5 Col 32"},
    {"exponent without digits",
     std::string("TITLE 'lex'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1e = 0\n") + square_tail,
     "Illegal Character", "Line 5 Col 23"},
    {"closing brace outside a comment",
     std::string("TITLE 'lex'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 } = 0\n") + square_tail,
     "Illegal Character", "Line 5 Col 24"},
    {"misspelt name", std::string("TITLE 'name'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n  source = 4\n"
                                  "EQUATIONS\n  u: div(grad(u)) + soruce = 0\n") +
                          square_tail,
     "Undefined Name: SORUCE\nDid you mean SOURCE?", "Line 7 Col 27"},
    {"misspelt variable",
     "TITLE 'name'\nCOORDINATES cartesian2\nVARIABLES temp\nEQUATIONS\n  temp: div(grad(tmep)) + 1 = 0\nBOUNDARIES\n"
     "  REGION 1\n    START(0,0) VALUE(temp) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n",
     "Undefined Name: TMEP\nDid you mean TEMP?", "Line 5 Col 22"},
    {"condition value missing",
     "TITLE 'bc'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
     "  REGION 1\n    START(0,0) VALUE(u) = LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n",
     "grammar does not allow 'LINE'", "Line 8 Col 31"},
    {"condition on no variable",
     "TITLE 'bc'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
     "  REGION 1\n    START(0,0) VALUE(w) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n",
     "The name of a VARIABLE is required", "Line 8 Col 23"},
    {"variable without equation",
     std::string("TITLE 'eq'\nCOORDINATES cartesian2\nVARIABLES u v\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n") + square_tail,
     "Variable V is not associated with any Equation.", "Line 6 Col 11"},
    {"variable and no equations section",
     std::string("TITLE 'eq'\nCOORDINATES cartesian2\nVARIABLES\n  u\n") + square_tail,
     "Variable U is not associated with any Equation.", "Line 4 Col 4"},
    {"include file missing", lexed("  #INCLUDE 'absent.pde'\n"), "Missing Include File absent.pde", "Line 5 Col 24"},
    {"include file that includes itself", lexed("  #INCLUDE 'broken.pde'\n"), "Include file includes itself", "Line 5 Col 24"},
    {"comment not closed", lexed("  k = 1 { not closed\n"), "Un-terminated Comment", "Line 11 Col 5"},
    {"closing brace outside a comment", lexed("  k = 1 }\n"), "Illegal Character", "Line 5 Col 10"},
    {"string not closed", lexed("  k = 'open\n"), "Un-terminated String", "Line 5 Col 13"},
    {"integer of ten digits", lexed("  k = 12345678901\n"), "Integer Overflow (>9 digits)", "Line 5 Col 18"},
    {"a map of the values across a periodic boundary",
     "TITLE 'map'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
     "    START(0,0) NATURAL(u) = 0 LINE TO (1,0)\n    PERIODIC(x - 1, y) MAP(u) = u + 1 LINE TO (1,1)\n"
     "    NATURAL(u) = 0 LINE TO (0,1)\n    VALUE(u) = 0 LINE TO CLOSE\nEND\n",
     "MAP is not supported: a PERIODIC boundary repeats each variable", "Line 9 Col 29"},
    {"batch list naming a missing script", "BATCH 'absent'\nEND\n", "Missing File: absent.pde", "Line 1 Col 15"},
    {"no BOUNDARIES section",
     "TITLE 'nob'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEND\n",
     "The script defines no region: BOUNDARIES must draw the domain", "Line 6 Col 4"},
    {"REPEAT without its ENDREPEAT",
     std::string("TITLE 'rep'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
                 "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                 "PLOTS\n  REPEAT i = 1 TO 2\n    CONTOUR(u)\nEND\n"),
     "Unclosed REPEAT loop", "Line 10 Col 20"},
    {"no END",
     "TITLE 'eof'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
     "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n",
     "Unexpected End of File", "Line 8 Col 70"},
    {"time run with only initial equations",
     std::string("TITLE 'eq'\nCOORDINATES cartesian2\nVARIABLES\n  u\nINITIAL EQUATIONS\n  div(grad(u)) + 2 = 0\n") +
         "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
         "TIME 0 TO 0.1\nEND\n",
     "INITIAL EQUATIONS are not solved: give the starting values by INITIAL VALUES", "Line 5 Col 8"},
    {"region that does not close",
     "TITLE 'open'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
     "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1)\nEND\n",
     "The boundary of REGION 1 does not close: a path stops at (0,1)", "Line 7 Col 9"},
    {"open region beside a closed one",
     std::string("TITLE 'open'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
                 "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                 "  REGION 'right'\n    START(1,0) LINE TO (2,0) TO (2,1) TO (1,1)\nEND\n"),
     "The boundary of REGION 'right' does not close: a path stops at (1,1)", "Line 9 Col 9"},
    {"open exclusion",
     std::string("TITLE 'open'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
                 "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (3,0) TO (3,3) TO (0,3) TO CLOSE\n"
                 "  EXCLUDE\n    START(1,1) LINE TO (2,1) TO (2,2)\nEND\n"),
     "The boundary of EXCLUDE 2 does not close: a path stops at (2,2)", "Line 9 Col 10"},
    {"region without area",
     "TITLE 'flat'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
     "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (2,0) TO CLOSE\nEND\n",
     "The domain has no area", "Line 9 Col 4"},
    {"extrusion in a plane script",
     std::string("TITLE 'layers'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
                 "EXTRUSION z = 0, 1\n") + square_tail,
     "Illegal in 2D Geometry", "Line 6 Col 10"},
    {"periodic extrusion in a line script",
     "TITLE 'layers'\nCOORDINATES cartesian1\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
     "PERIODIC EXTRUSION z = 0, 1\nBOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\nEND\n",
     "Illegal in 2D Geometry", "Line 6 Col 19"},
    {"layer number in a plane script",
     "TITLE 'layers'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n  k = 1\nEQUATIONS\n  u: div(k*grad(u)) + 1 = 0\n"
     "BOUNDARIES\n  REGION 1\n    LAYER 1 k = 2\n"
     "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n",
     "Bad Layer Number", "Line 10 Col 12"},
    {"layer name in a plane script",
     "TITLE 'layers'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n  k = 1\nEQUATIONS\n  u: div(k*grad(u)) + 1 = 0\n"
     "BOUNDARIES\n  REGION 1\n    LAYER 'rock' k = 2\n"
     "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n",
     "Unknown Layer Name", "Line 10 Col 17"},
    {"surface number in a plane script",
     "TITLE 'layers'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
     "BOUNDARIES\n  SURFACE 1 VALUE(u) = 1\n  REGION 1\n"
     "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n",
     "Bad Layer Number", "Line 7 Col 12"},
    {"node point with a height in a plane script",
     "TITLE 'node'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
     "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
     "    NODE POINT (5,5,1) POINT VALUE(u) = 2\nEND\n",
     "Geometry is not 3D", "Line 9 Col 23"},
    {"path point with a height in a plane script",
     "TITLE 'node'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
     "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0,2) TO (1,1) TO (0,1) TO CLOSE\nEND\n",
     "Geometry is not 3D", "Line 8 Col 44"},
    {"arc across the axis of a cylinder",
     "TITLE 'axis'\nCOORDINATES ycylinder('r','z')\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
     "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) ARC(CENTER=0,0.5) TO CLOSE\nEND\n",
     "Negative Radius is Illegal in Cylindrical Geometry.", "Line 8 Col 81"},
    {"spline across the axis of a cylinder",
     "TITLE 'axis'\nCOORDINATES xcylinder('z','r')\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
     "  REGION 1\n    START(0,1) VALUE(u) = 0 SPLINE TO (0.5,0.02) TO (1.5,0.02) TO (2,1) LINE TO CLOSE\nEND\n",
     "Negative Radius is Illegal in Cylindrical Geometry.", "Line 8 Col 63"},
    {"eigenvalue without MODES",
     std::string("TITLE 'modes'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n  k = LAMBDA\n"
                 "EQUATIONS\n  u: div(grad(u)) + k*u = 0\n") + square_tail,
     "Undefined Name: LAMBDA\nLAMBDA is known only in an eigenvalue problem: ask for the modes under SELECT,\n"
     "as in\n    SELECT\n        MODES = 4\n(see docs/language.md).",
     "Line 5 Col 13"},
    {"index on a parameter",
     std::string("TITLE 'index'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n  k = 1\n  s = 2*k[2]\n"
                 "EQUATIONS\n  u: div(grad(u)) + s = 0\n") + square_tail,
     "Name is not an ARRAY", "Line 6 Col 11"},
    {"unclosed parenthesis",
     std::string("TITLE 'paren'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u) + 1 = 0\n") + square_tail,
     "grammar does not allow '<equal>' in this location.\n"
     "The '(' at line 5 col 10 is not closed: a ')' may be missing.\nAllowable symbols include:\n<plus>\n<minus>\n<)>\n",
     "Line 5 Col 23"},
    {"time-dependent variable of unknown range",
     "TITLE 'range'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) = dt(u)\nBOUNDARIES\n"
     "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nTIME 0 TO 1\nEND\n",
     "Variable has unknown range\nProvide a Threshold clause ()\nto quantify error estimates.\n"
     "Give the smallest meaningful change of U after its name in VARIABLES, as in\n    U (THRESHOLD = 0.01)\n"
     "(see docs/language.md).",
     "Line 3 Col 12"},
    {"no boundaries", "TITLE 'none'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEND\n",
     "The script defines no region: BOUNDARIES must draw the domain", "Line 6 Col 4"},
    {"coordinate too large to measure",
     "TITLE 'far'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
     "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1e308) TO (0,1) TO CLOSE\nEND\n",
     "Coordinate out of range: the size of a coordinate must be below 1e50", "Line 8 Col 55"},
    {"line end too far away",
     "TITLE 'far'\nCOORDINATES cartesian1\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
     "  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1e308) POINT VALUE(u) = 0\nEND\n",
     "Coordinate out of range: the size of a coordinate must be below 1e50", "Line 8 Col 48"},
    // Every sandbox holds the folder 'home'.
    {"folder given as a table",
     std::string("TITLE 'folder'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n  k = TABLE('home')\n"
                 "EQUATIONS\n  u: div(k*grad(u)) + 1 = 0\n") + square_tail,
     "TABLE File home is a folder, not a file", "Line 5 Col 19"},
    {"folder given as a transfer file",
     std::string("TITLE 'folder'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n  TRANSFER('home', w)\n"
                 "EQUATIONS\n  u: div(grad(u)) + 1 = 0\n") + square_tail,
     "The Transfer File is a folder, not a file\n'home'", "Line 5 Col 18"},
    {"folder given as a transfer mesh",
     std::string("TITLE 'folder'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n  TRANSFERMESH('home', w)\n"
                 "EQUATIONS\n  u: div(grad(u)) + 1 = 0\n") + square_tail,
     "The Transfer File is a folder, not a file\n'home'", "Line 5 Col 22"},
    // A source that overflows the residual ends the run at once, without refining towards it.
    {"overflowing source",
     std::string("TITLE 'overflow'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n  s = 1e308\n"
                 "EQUATIONS\n  u: div(grad(u)) + s = 0\n") + square_tail,
     "No answer: Solver Failed.\nThe equations gave an infinite or undefined residual.", "", 5},
    // Workers set up their quadrature from the order too, so the run uses two threads.
    {"basis order zero",
     std::string("TITLE 'order'\nCOORDINATES cartesian2\nSELECT THREADS = 2 ORDER = 0\nVARIABLES u\n"
                 "EQUATIONS\n  u: div(grad(u)) + 1 = 0\n") + square_tail,
     "ORDER must lie between 1 and 3", "Line 3 Col 25"},
    {"basis order below the smallest number",
     std::string("TITLE 'order'\nCOORDINATES cartesian2\nSELECT THREADS = 2 ORDER = 1e-308\nVARIABLES u\n"
                 "EQUATIONS\n  u: div(grad(u)) + 1 = 0\n") + square_tail,
     "ORDER must lie between 1 and 3", "Line 3 Col 25"},
    {"more modes than a plot file can number",
     std::string("TITLE 'modes'\nCOORDINATES cartesian2\nSELECT modes = 100000\nVARIABLES u\nEQUATIONS\n"
                 "  u: div(grad(u)) + lambda*u = 0\n") + square_tail,
     "MODES must lie between 0 and 65535", "Line 3 Col 13"},
    // Each mode copies every plot: the second plot passes the record limit,
    // which must be found without recounting the list at every copy.
    {"mode copies past the plot limit",
     std::string("TITLE 'modes'\nCOORDINATES cartesian2\nSELECT modes = 65535\nVARIABLES u\nEQUATIONS\n"
                 "  u: div(grad(u)) + lambda*u = 0\nBOUNDARIES\n  REGION 1\n"
                 "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                 "PLOTS\n  CONTOUR(u)\n  SURFACE(u)\nEND\n"),
     "Too many plots (more than 65535)", "Line 12 Col 13", 2, 5},
    {"grid larger than the machine's memory",
     std::string("TITLE 'grid'\nCOORDINATES cartesian2\nSELECT ngrid = 100000\nVARIABLES u\nEQUATIONS\n"
                 "  u: div(grad(u)) + 1 = 0\n") + square_tail,
     "NGRID = 100000 asks for a grid of about 2.3e+10 cells", "Line 3 Col 13", 2, 10},
    {"bow-tie region",
     "TITLE 'bow'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
     "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,1) TO (1,0) TO (0,1) TO CLOSE\nEND\n",
     "The boundary of REGION 1 crosses itself at (0.5,0.5)", "Line 8 Col 60"},
    {"bow-tie exclusion",
     "TITLE 'bow'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
     "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (4,0) TO (4,4) TO (0,4) TO CLOSE\n"
     "  EXCLUDE 'hole'\n    START(1,1) LINE TO (3,3) TO (3,1) TO (1,3) TO CLOSE\nEND\n",
     "The boundary of EXCLUDE 'hole' crosses itself at (2,2)", "Line 10 Col 47"},
    {"square too large for the mesh's areas",
     "TITLE 'huge'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
     "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1e200,0) TO (1e200,1e200) TO (0,1e200) TO CLOSE\nEND\n",
     "Coordinate out of range: the size of a coordinate must be below 1e50", "Line 8"},
    // Values of the wrong shape where a number is needed.
    {"vector compared with a number",
     std::string("TITLE 'shape'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n  a = vector(1, 2) + 1\n"
                 "  b = IF a > 0 THEN 1 ELSE 0\nEQUATIONS\n  u: div(grad(u)) + b = 0\n") +
         square_tail,
     "RESULT IS NOT SCALAR", "Line 6 Col"},
    {"branches of different shapes",
     std::string("TITLE 'shape'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n"
                 "  b = IF x > 0 THEN 1 ELSE vector(1, 2)\nEQUATIONS\n  u: div(grad(u)) + b = 0\n") +
         square_tail,
     "The If Operation is undefined for the pair (Scalar,Vector)", "Line 5 Col"},
    {"old power operator",
     std::string("TITLE 'power'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n  b = 2**3\n"
                 "EQUATIONS\n  u: div(grad(u)) + b = 0\n") +
         square_tail,
     "Version 6 allows only ^ as the exponentiation operator.", "Line 5 Col"},
    {"vector term in a scalar equation",
     std::string("TITLE 'shape'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + vector(1, 2) = 0\n") +
         square_tail,
     "RESULT IS NOT SCALAR: the equation for U has a Vector value", "Line 5 Col"},
    // No solver reads INITIAL EQUATIONS: beside EQUATIONS too, a run refuses them at their keyword.
    {"initial equations after the equations",
     std::string("TITLE 'init'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
                 "INITIAL EQUATIONS\n  u: u - 1 = 0\n") +
         square_tail,
     "INITIAL EQUATIONS are not solved: give the starting values by INITIAL VALUES", "Line 6 Col 8"},
    {"initial equations before the equations",
     std::string("TITLE 'init'\nCOORDINATES cartesian2\nVARIABLES u\nINITIAL EQUATIONS\n  u: u - 1 = 0\n"
                 "EQUATIONS\n  u: div(grad(u)) + 1 = 0\n") +
         square_tail,
     "INITIAL EQUATIONS are not solved: give the starting values by INITIAL VALUES", "Line 4 Col 8"},
    // A list that names itself is refused as one that names another list.
    {"batch list naming itself", "BATCH 'broken'\nEND\n", "A BATCH list may not reference another Batch file",
     "Line 1 Col 15"},
};

}  // namespace

// Goes through the table with EXPECT checks, so a row that fails one is recorded and the remaining
// rows still run. The printed output and the log are searched separately, because a message could
// reach one and not the other.
TEST(BrokenScripts, EachGivesItsPositionedMessageAndANonZeroExit) {
    for (const broken& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each row keeps the log and other files of one script from answering
        // for the next, as they all use the same file name.
        e2e::sandbox box;
        box.write("broken.pde", c.script);
        // Passes the row's own limit, so a script that should be refused at once is not given a
        // whole minute.
        e2e::outcome o = box.run("broken.pde", c.seconds);
        EXPECT_EQ(o.exit_code, c.exit_code) << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
        EXPECT_NE(o.log.find(c.message), std::string::npos) << o.log;
        // An empty position begins with the terminating zero, which skips both checks; the
        // overflowing source is such a row, since its message names no place in the script.
        if (*c.position) {
            // The stars tie the position to the error line, so a line and column mentioned
            // elsewhere in the output do not count.
            EXPECT_NE(o.output.find(std::string("***** ") + c.position), std::string::npos) << o.output;
            EXPECT_NE(o.log.find(c.position), std::string::npos) << o.log;
        }
    }
}

// Each unreadable script is run twice: once in an empty sandbox, to see which files it makes, and
// once over the results of a good run under the same name, to see which files it leaves alone.
// Both halves are needed: a run that erased older results would still pass the first.
TEST(BrokenScripts, AScriptThatDoesNotReadLeavesOnlyItsLog) {
    // A failed parse makes no debug or plot file, and leaves those of an
    // earlier good run of the same script as that run wrote them.
    const char* unread[] = {
        "TITLE 'paren'\nVARIABLES u\nEQUATIONS\n  u: div(grad(u) + 1 = 0\n",
        "TITLE 'select'\nSELECT\n  ngridd = 3\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n",
    };
    // Asks for a contour so that the good run has a plot file to keep. Like the two heads above,
    // it has no COORDINATES line.
    const std::string good = std::string("TITLE 'good'\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n") +
                             "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                             "PLOTS\n  CONTOUR(u)\nEND\n";
    // The first head breaks the grammar inside EQUATIONS, by a parenthesis left open; the second
    // goes wrong further up, at the selector ngridd, which stands before the equations.
    for (const char* head : unread) {
        SCOPED_TRACE(head);
        // The heads stop after their equation; with square_tail they are whole scripts, so the one
        // mistake in each is what stops the reading.
        const std::string script = std::string(head) + square_tail;
        e2e::sandbox fresh;
        fresh.write("broken.pde", script);
        EXPECT_EQ(fresh.run("broken.pde", 60).exit_code, 2);
        // Of the three files checked here the log alone may appear: it holds the message, while
        // the other two belong to a script that was read.
        EXPECT_TRUE(fresh.exists("broken.log"));
        EXPECT_FALSE(fresh.exists("broken.dbg"));
        EXPECT_FALSE(fresh.exists("broken.pg6"));

        // The second half starts from a good run in a sandbox of its own, so the first half's
        // files cannot mix with those compared below.
        e2e::sandbox rerun;
        rerun.write("broken.pde", good);
        ASSERT_EQ(rerun.run("broken.pde", 60).exit_code, 0);
        // The whole contents are kept in memory before the script is replaced; comparing them
        // later catches a file that was rewritten or cut short, which a check for existence would
        // miss.
        const std::string dbg = rerun.read("broken.dbg"), plot = rerun.read("broken.pg6");
        // Two empty strings would compare equal further down and prove nothing, so both files must
        // have contents first.
        ASSERT_FALSE(dbg.empty());
        ASSERT_FALSE(plot.empty());
        // Reusing the name broken.pde gives the failing run the same output names, broken.dbg and
        // broken.pg6, so it would write over the very files that must survive.
        rerun.write("broken.pde", script);
        EXPECT_EQ(rerun.run("broken.pde", 60).exit_code, 2);
        EXPECT_EQ(rerun.read("broken.dbg"), dbg);
        EXPECT_EQ(rerun.read("broken.pg6"), plot);
        // The log is the exception: it must now hold the error of the failed run, so it is not
        // kept from the good one.
        EXPECT_NE(rerun.read("broken.log").find("***** Line"), std::string::npos);
        // Looks through the top folder of the sandbox for names containing ".tmp", so a temporary
        // file left beside the real ones also fails the test.
        for (const auto& e : std::filesystem::directory_iterator(rerun.dir()))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

// A transfer file whose node rows changed places turns cells over: the mesh
// it holds is refused at the statement that reads it.
TEST(BrokenScripts, ATransferredMeshWithSwappedNodesIsAScriptError) {
    // Both runs share this sandbox, since the second reads the mesh.dat that the first writes.
    e2e::sandbox box;
    // Writes mesh.dat through the TRANSFER plot. A plain unit square is enough, as the test turns
    // on the mesh in the file and not on the values of u.
    box.write("write.pde", std::string("TITLE 'write'\nCOORDINATES cartesian2\nSELECT REGRID = off\nVARIABLES u\n"
                                       "EQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n"
                                       "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                                       "PLOTS\n  TRANSFER(u) FILE 'mesh.dat'\nEND\n"));
    ASSERT_EQ(box.run("write.pde", 60).exit_code, 0);
    std::vector<std::string> lines;
    std::istringstream in(box.read("mesh.dat"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Finds the heading of the node table, taken as the first line that contains " NODES" with its
    // leading space. If no line has it, nodes ends equal to the number of lines.
    std::size_t nodes = 0;
    while (nodes < lines.size() && lines[nodes].find(" NODES") == std::string::npos) ++nodes;
    // Guards both indexes below. It also fails when the heading was not found, because nodes + 40
    // is then past the end. ASSERT is needed here, since going on would index outside the vector.
    ASSERT_LT(nodes + 40, lines.size());
    // Exchanges the rows 20 and 40 lines below the heading. Both lines stay well formed and the
    // number of lines stays the same, so the damage shows in the geometry alone: cells that use
    // these nodes now have a corner in the wrong place.
    std::swap(lines[nodes + 20], lines[nodes + 40]);
    // getline took the line breaks off, so each one is put back as the file is rebuilt.
    std::string damaged;
    for (const std::string& l : lines) damaged += l + "\n";
    // Overwrites the file under the same name, which is the one the reading script asks for and
    // the last message quotes.
    box.write("mesh.dat", damaged);
    box.write("read.pde", std::string("TITLE 'read'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n"
                                      "  TRANSFERMESH('mesh.dat', w)\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n") +
                              square_tail);
    e2e::outcome o = box.run("read.pde", 60);
    EXPECT_EQ(o.exit_code, 2) << o.output;
    // Column 15 is just past the keyword TRANSFERMESH, which fills columns 3 to 14: the message
    // points at the statement, whereas the table's row with a folder as transfer mesh gives column
    // 22, past the file name.
    EXPECT_NE(o.output.find("***** Line 5 Col 15"), std::string::npos) << o.output;
    // This check and the next take fragments of the message and leave the text in front of them
    // open, so the test does not depend on which cell is reported.
    EXPECT_NE(o.output.find("of the transferred mesh is inverted"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("of Transfer File 'mesh.dat' are damaged"), std::string::npos) << o.output;
}
