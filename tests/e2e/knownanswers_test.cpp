// Problems whose answers are known in closed form, run through quorvan -S as
// a user runs them: each row is a script and the values its SUMMARY (or the
// eigenvalue list) must print, with the tolerance the mesh, ERRLIM and
// TERRLIM explain.  The rows cover what users write beside the examples:
// mixed ends of a bar, a hollow cylinder in axisymmetric coordinates, a
// nonlinear conductivity, a coupled pair, a variable left inactive in one
// region, a SIMPLEX variable, antiperiodic ends, a boundary
// value that moves in time, the modes of a 2 x 1 rectangle, and in three
// dimensions a contact resistance between layers, the modes of a cylinder,
// periodic sidewalls and a flux through the top of a decaying slab; global
// variables held by an integral and stepped in time; a point load.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

struct expected_value {
    const char* label;  // the printed label
    double value;       // the closed form
    double tolerance;   // absolute
};

struct known_case {
    const char* name;
    std::string script;
    std::vector<expected_value> values;
};

const double pi = 3.14159265358979323846;

std::vector<known_case> cases() {
    const double q_layers = 1.0 / (1.0 + 0.5 + 0.25);  // flux through 1, R = 0.5, 1/4 in series
    return {
        // u'' + 1 = 0, u(0) = 0, u'(1) = 2: u = 3x - x^2/2.
        {"bar with a value end and a flux end",
         "TITLE 'bar'\nSELECT\n  order = 2\n  errlim = 1e-5\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n"
         "DEFINITIONS\n  exact = 3*x - x^2/2\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
         "  REGION 'bar'\n    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT NATURAL(u) = 2\n"
         "PLOTS\n  SUMMARY\n    REPORT(VAL(u, 1)) AS 'end'\n    REPORT(VAL(u, 0.5)) AS 'middle'\n"
         "    REPORT(INTEGRAL(u)) AS 'integral'\nEND\n",
         {{"end", 2.5, 1e-6}, {"middle", 1.375, 1e-6}, {"integral", 4.0 / 3.0, 1e-6}}},
        // u'' + 12 x^2 = 0 held at 0 at both ends: u = x - x^4, whose integral
        // 3/10 five linear cells miss by 5e-5; ERRLIM splits the line's cells
        // until the integral and the middle value hold.
        {"bar refined on linear cells",
         "TITLE 'bar'\nSELECT\n  order = 1\n  ngrid = 5\n  errlim = 1e-6\nCOORDINATES\n  cartesian1\n"
         "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + 12*x^2 = 0\nBOUNDARIES\n"
         "  REGION 'bar'\n    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n"
         "PLOTS\n  SUMMARY\n    REPORT(VAL(u, 0.5)) AS 'middle'\n    REPORT(INTEGRAL(u)) AS 'integral'\nEND\n",
         {{"middle", 0.4375, 2e-6}, {"integral", 0.3, 2e-6}}},
        // A steady run has no time range to check: STARTTIME is the start-time setting.
        {"start time in a steady run",
         "TITLE 'start'\nSELECT\n  starttime = 0.25\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n"
         "DEFINITIONS\n  t0 = STARTTIME\nEQUATIONS\n  u: div(grad(u)) + t0 = 0\nBOUNDARIES\n"
         "  REGION 'bar'\n    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n"
         "PLOTS\n  SUMMARY\n    REPORT(t0) AS 'start'\n    REPORT(VAL(u, 0.5)) AS 'middle'\nEND\n",
         {{"start", 0.25, 0}, {"middle", 0.25 / 8, 1e-6}}},
        // u = 1 - ln(r)/ln(2) between r = 1 (u = 1) and r = 2 (u = 0); the
        // volume of the shell of height 1 is 3 pi.
        {"hollow cylinder",
         "TITLE 'shell'\nSELECT\n  order = 2\n  errlim = 1e-5\nCOORDINATES\n  ycylinder('r', 'z')\n"
         "VARIABLES\n  u\nDEFINITIONS\n  exact = 1 - ln(r)/ln(2)\nEQUATIONS\n  u: div(grad(u)) = 0\n"
         "BOUNDARIES\n  REGION 'shell'\n    START(1, 0)\n    NATURAL(u) = 0  LINE TO (2, 0)\n"
         "    VALUE(u) = 0  LINE TO (2, 1)\n    NATURAL(u) = 0  LINE TO (1, 1)\n    VALUE(u) = 1  LINE TO CLOSE\n"
         "PLOTS\n  SUMMARY\n    REPORT(VAL(u, 1.5, 0.5)) AS 'middle'\n    REPORT(INTEGRAL(1)) AS 'volume'\n"
         "    REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'error'\nEND\n",
         {{"middle", 1.0 - std::log(1.5) / std::log(2.0), 1e-5}, {"volume", 3 * pi, 1e-6}, {"error", 0, 2e-5}}},
        // div((1 + u) grad u) = 0, u = 0 and 1 at the ends: u + u^2/2 is
        // linear, so u = sqrt(1 + 3x) - 1.
        {"nonlinear conductivity",
         "TITLE 'kirchhoff'\nSELECT\n  order = 2\n  errlim = 1e-5\nCOORDINATES\n  cartesian2\nVARIABLES\n  u\n"
         "DEFINITIONS\n  exact = sqrt(1 + 3*x) - 1\nEQUATIONS\n  u: div((1 + u)*grad(u)) = 0\nBOUNDARIES\n"
         "  REGION 'square'\n    START(0, 0)\n    NATURAL(u) = 0  LINE TO (1, 0)\n    VALUE(u) = 1  LINE TO (1, 1)\n"
         "    NATURAL(u) = 0  LINE TO (0, 1)\n    VALUE(u) = 0  LINE TO CLOSE\n"
         "PLOTS\n  SUMMARY\n    REPORT(VAL(u, 0.5, 0.5)) AS 'middle'\n"
         "    REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'error'\nEND\n",
         {{"middle", std::sqrt(2.5) - 1, 2e-5}, {"error", 0, 2e-5}}},
        // v'' = -2 and u'' = -v with both zero at x = 0 and 1:
        // v = x(1 - x), u = x/12 - x^3/6 + x^4/12.
        {"coupled pair",
         "TITLE 'pair'\nSELECT\n  order = 3\n  errlim = 1e-6\nCOORDINATES\n  cartesian2\nVARIABLES\n  u\n  v\n"
         "DEFINITIONS\n  ue = x/12 - x^3/6 + x^4/12\nEQUATIONS\n  u: div(grad(u)) + v = 0\n"
         "  v: div(grad(v)) + 2 = 0\nBOUNDARIES\n  REGION 'square'\n    START(0, 0)\n"
         "    NATURAL(u) = 0 NATURAL(v) = 0  LINE TO (1, 0)\n    VALUE(u) = 0 VALUE(v) = 0  LINE TO (1, 1)\n"
         "    NATURAL(u) = 0 NATURAL(v) = 0  LINE TO (0, 1)\n    VALUE(u) = 0 VALUE(v) = 0  LINE TO CLOSE\n"
         "PLOTS\n  SUMMARY\n    REPORT(VAL(u, 0.5, 0.5)) AS 'u middle'\n    REPORT(VAL(v, 0.5, 0.5)) AS 'v middle'\n"
         "    REPORT(SQRT(INTEGRAL((u - ue)^2))) AS 'u error'\nEND\n",
         {{"u middle", 5.0 / 192.0, 1e-6}, {"v middle", 0.25, 1e-6}, {"u error", 0, 1e-6}}},
        // u'' = -1 on 0 < x < 1 only (INACTIVE in the right half of the 2 x 1
        // strip, whose side x = 1 is then free), u(0) = 0: u = x - x^2/2;
        // v, active in both halves, rises linearly from 0 to 1.
        {"a variable inactive in a region",
         "TITLE 'half'\nSELECT\n  order = 2\n  errlim = 1e-5\nCOORDINATES\n  cartesian2\nVARIABLES\n  u\n  v\n"
         "EQUATIONS\n  u: div(grad(u)) + 1 = 0\n  v: div(grad(v)) = 0\nBOUNDARIES\n  REGION 'all'\n"
         "    START(0, 0)\n    NATURAL(u) = 0 NATURAL(v) = 0  LINE TO (2, 0)\n    VALUE(v) = 1  LINE TO (2, 1)\n"
         "    NATURAL(u) = 0 NATURAL(v) = 0  LINE TO (0, 1)\n    VALUE(u) = 0 VALUE(v) = 0  LINE TO CLOSE\n"
         "  REGION 'right'\n    INACTIVE(u)\n    START(1, 0) LINE TO (2, 0) TO (2, 1) TO (1, 1) TO CLOSE\n"
         "PLOTS\n  SUMMARY\n    REPORT(VAL(u, 1, 0.5)) AS 'u end'\n    REPORT(VAL(u, 0.5, 0.5)) AS 'u middle'\n"
         "    REPORT(INTEGRAL(u, 'all')) AS 'u integral'\n    REPORT(VAL(v, 1.5, 0.5)) AS 'v right'\nEND\n",
         {{"u end", 0.5, 1e-6}, {"u middle", 0.375, 1e-6}, {"u integral", 1.0 / 3.0, 1e-6}, {"v right", 0.75, 1e-6}}},
        // A SIMPLEX variable of a quadratic mesh keeps its edge nodes on the
        // line between their vertices: linear in every cell, so its second
        // derivatives vanish and it holds the harmonic x^2 - y^2 only to the
        // accuracy of linear cells, while the ordinary w holds it exactly,
        // with dxx(w)^2 + dyy(w)^2 = 8.
        {"a simplex variable beside an ordinary one",
         "TITLE 'simplex'\nSELECT\n  order = 2\n  errlim = 1e-4\nCOORDINATES\n  cartesian2\n"
         "VARIABLES\n  u (SIMPLEX)\n  w\nDEFINITIONS\n  exact = x^2 - y^2\n"
         "EQUATIONS\n  u: div(grad(u)) = 0\n  w: div(grad(w)) = 0\nBOUNDARIES\n  REGION 'square'\n"
         "    START(0, 0) VALUE(u) = exact VALUE(w) = exact  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
         "PLOTS\n  SUMMARY\n    REPORT(INTEGRAL(dxx(u)^2 + dyy(u)^2)) AS 'simplex curvature'\n"
         "    REPORT(INTEGRAL(dxx(w)^2 + dyy(w)^2)) AS 'ordinary curvature'\n"
         "    REPORT(VAL(u, 0.5, 0.5)) AS 'simplex middle'\n"
         "    REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'simplex error'\n"
         "    REPORT(SQRT(INTEGRAL((w - exact)^2))) AS 'ordinary error'\nEND\n",
         {{"simplex curvature", 0, 1e-12},
          {"ordinary curvature", 8, 1e-6},
          {"simplex middle", 0, 1e-3},
          {"simplex error", 0, 1e-3},
          {"ordinary error", 0, 1e-9}}},
        // u = sin(pi x + 0.3) sin(pi y) changes sign from x = 0 to x = 1.
        {"antiperiodic ends",
         "TITLE 'antiperiodic'\nSELECT\n  order = 2\n  errlim = 1e-5\nCOORDINATES\n  cartesian2\nVARIABLES\n  u\n"
         "DEFINITIONS\n  exact = sin(pi*x + 0.3)*sin(pi*y)\nEQUATIONS\n  u: div(grad(u)) + 2*pi^2*exact = 0\n"
         "BOUNDARIES\n  REGION 'channel'\n    START(0, 0)\n    VALUE(u) = 0  LINE TO (1, 0)\n"
         "    ANTIPERIODIC(x - 1)  LINE TO (1, 1)\n    VALUE(u) = 0  LINE TO (0, 1)\n    NATURAL(u) = 0  LINE TO CLOSE\n"
         "PLOTS\n  SUMMARY\n    REPORT(VAL(u, 0.5, 0.5)) AS 'middle'\n"
         "    REPORT(VAL(u, 0, 0.3) + VAL(u, 1, 0.3)) AS 'end sum'\n"
         "    REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'error'\nEND\n",
         {{"middle", std::cos(0.3), 1e-4}, {"end sum", 0, 1e-9}, {"error", 0, 1e-4}}},
        // dt(u) = div(grad(u)) with u = t on the left and t + 1/2 on the
        // right: u = t + x^2/2 from u = x^2/2.
        {"boundary value moving in time",
         "TITLE 'ramp'\nSELECT\n  order = 2\n  errlim = 1e-4\n  terrlim = 1e-5\nCOORDINATES\n  cartesian2\n"
         "VARIABLES\n  u\nDEFINITIONS\n  exact = t + x^2/2\nINITIAL VALUES\n  u = x^2/2\n"
         "EQUATIONS\n  u: div(grad(u)) = dt(u)\nBOUNDARIES\n  REGION 'square'\n    START(0, 0)\n"
         "    NATURAL(u) = 0  LINE TO (1, 0)\n    VALUE(u) = t + 0.5  LINE TO (1, 1)\n"
         "    NATURAL(u) = 0  LINE TO (0, 1)\n    VALUE(u) = t  LINE TO CLOSE\nTIME 0 TO 1\n"
         "PLOTS\n  FOR TIME = 1\n  SUMMARY\n    REPORT(t) AS 'time'\n    REPORT(VAL(u, 0.5, 0.5)) AS 'middle'\n"
         "    REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'error'\nEND\n",
         {{"time", 1, 1e-12}, {"middle", 1.125, 1e-5}, {"error", 0, 1e-5}}},
        // The Dirichlet modes of a 2 x 1 rectangle: pi^2 (m^2/4 + n^2).
        {"modes of a 2 x 1 rectangle",
         "TITLE 'rectangle'\nSELECT\n  modes = 4\n  order = 2\n  errlim = 1e-4\nCOORDINATES\n  cartesian2\n"
         "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + lambda*u = 0\nBOUNDARIES\n  REGION 'r'\n"
         "    START(0, 0)\n    VALUE(u) = 0  LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
         "PLOTS\n  SUMMARY\n    REPORT(lambda) AS 'lambda'\nEND\n",
         {{"Mode   1: lambda", pi * pi * 1.25, 2e-3},
          {"Mode   2: lambda", pi * pi * 2.0, 3e-3},
          {"Mode   3: lambda", pi * pi * 3.25, 5e-3},
          {"Mode   4: lambda", pi * pi * 4.25, 6e-3}}},
        // Two layers k = 1 and 4 with a contact resistance R = 0.5 between
        // them: the flux q = 1/(1 + R + 1/4) = 4/7 is the same throughout,
        // exact at ORDER 1 (linear in each layer).
        {"two layers with a contact resistance",
         "TITLE 'layers'\nSELECT\n  order = 1\nCOORDINATES\n  cartesian3\nVARIABLES\n  u\n"
         "DEFINITIONS\n  k = 1\n  R = 0.5\nEQUATIONS\n  u: div(k*grad(u)) = 0\n"
         "EXTRUSION\n  SURFACE 'bottom' z = 0\n  LAYER 'lower'\n  SURFACE 'middle' z = 1\n  LAYER 'upper'\n"
         "  SURFACE 'top' z = 2\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n  SURFACE 'top' VALUE(u) = 1\n"
         "  SURFACE 'middle' CONTACT(u) = JUMP(u)/R\n  REGION 'slab'\n    LAYER 'upper' k = 4\n"
         "    START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
         "PLOTS\n  SUMMARY\n    REPORT(VAL(u, 0.5, 0.5, 0.999999)) AS 'below'\n"
         "    REPORT(VAL(u, 0.5, 0.5, 1.000001)) AS 'above'\n    REPORT(SURF_INTEGRAL(k*dz(u), 'top')) AS 'top flux'\n"
         "    REPORT(INTEGRAL(u, 'upper')) AS 'upper integral'\nEND\n",
         {{"below", q_layers, 1e-5},
          {"above", 1 - q_layers / 4, 1e-5},
          {"top flux", q_layers, 1e-5},
          {"upper integral", 1 - q_layers / 8, 1e-5}}},
        // The first Dirichlet mode of a cylinder of radius 1 and height 1:
        // j01^2 + pi^2.
        {"first mode of a cylinder",
         "TITLE 'cylinder'\nSELECT\n  modes = 1\n  order = 2\n  errlim = 1e-3\nCOORDINATES\n  cartesian3\n"
         "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + lambda*u = 0\nEXTRUSION\n  z = 0, 1\nBOUNDARIES\n"
         "  SURFACE 1 VALUE(u) = 0\n  SURFACE 2 VALUE(u) = 0\n  REGION 'c'\n    START(1, 0)\n"
         "    VALUE(u) = 0 ARC(CENTER = 0, 0) ANGLE = 360\nPLOTS\n  SUMMARY\n    REPORT(lambda) AS 'lambda'\nEND\n",
         {{"Mode   1: lambda", 2.404825557695773 * 2.404825557695773 + pi * pi, 1.6e-2}}},
        // u = sin(2 pi x + 0.3) sin(pi y) sin(pi z) with the sidewall x = 1
        // tied to x = 0.
        {"periodic sidewalls",
         "TITLE 'periodic'\nSELECT\n  order = 2\n  errlim = 1e-3\nCOORDINATES\n  cartesian3\nVARIABLES\n  u\n"
         "DEFINITIONS\n  exact = sin(2*pi*x + 0.3)*sin(pi*y)*sin(pi*z)\nEQUATIONS\n"
         "  u: div(grad(u)) + 6*pi^2*exact = 0\nEXTRUSION\n  z = 0, 1\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n"
         "  SURFACE 2 VALUE(u) = 0\n  REGION 'channel'\n    START(0, 0)\n    VALUE(u) = 0  LINE TO (1, 0)\n"
         "    PERIODIC(x - 1)  LINE TO (1, 1)\n    VALUE(u) = 0  LINE TO (0, 1)\n    NATURAL(u) = 0  LINE TO CLOSE\n"
         "PLOTS\n  SUMMARY\n    REPORT(VAL(u, 0.25, 0.5, 0.5)) AS 'quarter'\n"
         "    REPORT(VAL(u, 0, 0.3, 0.5) - VAL(u, 1, 0.3, 0.5)) AS 'end difference'\n"
         "    REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'error'\nEND\n",
         {{"quarter", std::cos(0.3), 2e-3}, {"end difference", 0, 1e-9}, {"error", 0, 2e-3}}},
        // u = z + exp(-pi^2 t/4) sin(pi z/2): held at 0 on the bottom, a
        // flux of 1 through the top, the mode decaying under it.
        {"decay under a flux through the top",
         "TITLE 'top flux'\nSELECT\n  order = 2\n  errlim = 1e-3\n  terrlim = 1e-4\n  torder = 3\n"
         "  smoothinit = off\nCOORDINATES\n  cartesian3\nVARIABLES\n  u\n"
         "DEFINITIONS\n  exact = z + exp(-pi^2/4*t)*sin(pi*z/2)\nINITIAL VALUES\n  u = z + sin(pi*z/2)\n"
         "EQUATIONS\n  u: div(grad(u)) = dt(u)\nEXTRUSION\n  z = 0, 1\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n"
         "  SURFACE 2 NATURAL(u) = 1\n  REGION 'block'\n    START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
         "TIME 0 TO 0.4\nPLOTS\n  FOR TIME = 0.4\n  SUMMARY\n    REPORT(VAL(u, 0.5, 0.5, 1)) AS 'top'\n"
         "    REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'error'\nEND\n",
         {{"top", 1 + std::exp(-pi * pi / 4 * 0.4), 1e-3}, {"error", 0, 2e-4}}},
        // 1D decay of the first mode of a bar: exp(-pi^2 t) at t = 0.1; the
        // steps' time errors add up to a few TERRLIM.
        {"decay of a bar",
         "TITLE 'decay'\nSELECT\n  order = 2\n  errlim = 1e-4\n  terrlim = 1e-5\n  smoothinit = off\n"
         "COORDINATES\n  cartesian1\nVARIABLES\n  u\nINITIAL VALUES\n  u = sin(pi*x)\n"
         "EQUATIONS\n  u: div(grad(u)) = dt(u)\nBOUNDARIES\n  REGION 'bar'\n"
         "    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\nTIME 0 TO 0.1\n"
         "PLOTS\n  FOR TIME = 0.1\n  SUMMARY\n    REPORT(VAL(u, 0.5)) AS 'middle'\nEND\n",
         {{"middle", std::exp(-pi * pi * 0.1), 3e-4}}},
        // u'' = 0 with u = 0 at both ends and a unit load at the middle: the
        // tent u = x / 2 up to 1/4 at x = 1/2.
        {"point load in the middle of a bar",
         "TITLE 'load'\nSELECT\n  order = 2\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\nEQUATIONS\n"
         "  u: div(grad(u)) = 0\nBOUNDARIES\n  REGION 'bar'\n    START(0) POINT VALUE(u) = 0\n"
         "    LINE TO (0.5) POINT LOAD(u) = 1\n    LINE TO (1) POINT VALUE(u) = 0\n"
         "PLOTS\n  SUMMARY\n    REPORT(VAL(u, 0.5)) AS 'peak'\n    REPORT(VAL(u, 0.25)) AS 'quarter'\nEND\n",
         {{"peak", 0.25, 1e-9}, {"quarter", 0.125, 1e-9}}},
        // A global variable c held by an integral: u = c x (1 - x) / 2 has
        // the integral c / 12, so INTEGRAL(u) = 1 makes c = 12.
        {"global variable held by an integral",
         "TITLE 'global'\nSELECT\n  order = 2\nCOORDINATES\n  cartesian2\nVARIABLES\n  u\nGLOBAL VARIABLES\n  c\n"
         "EQUATIONS\n  u: div(grad(u)) + c = 0\n  c: INTEGRAL(u) = 1\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n"
         "    NATURAL(u) = 0  LINE TO (1, 0)\n    VALUE(u) = 0  LINE TO (1, 1)\n    NATURAL(u) = 0  LINE TO (0, 1)\n"
         "    VALUE(u) = 0  LINE TO CLOSE\nPLOTS\n  SUMMARY\n    REPORT(c) AS 'c'\n    REPORT(VAL(u, 0.5, 0.5)) AS 'mid'\n"
         "END\n",
         {{"c", 12, 1e-6}, {"mid", 1.5, 1e-6}}},
        // A global variable with its own time derivative, beside a field it
        // heats: dt(w) = -w from w = 1 ends at exp(-1).
        {"global variable stepped in time",
         "TITLE 'global ode'\nSELECT\n  order = 2\n  ngrid = 4\n  terrlim = 1e-5\nCOORDINATES\n  cartesian2\n"
         "VARIABLES\n  u(threshold = 0.01)\nGLOBAL VARIABLES\n  w\nINITIAL VALUES\n  u = 0\n  w = 1\n"
         "EQUATIONS\n  u: dt(u) = div(grad(u)) + w\n  w: dt(w) = -w\nBOUNDARIES\n  REGION 1\n"
         "    START(0, 0) VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 1\n"
         "PLOTS\n  FOR TIME = 1\n  SUMMARY\n    REPORT(w) AS 'w'\nEND\n",
         {{"w", std::exp(-1.0), 3e-4}}},
    };
}

}  // namespace

TEST(KnownAnswers, EachProblemGivesItsClosedForm) {
    for (const known_case& c : cases()) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("known.pde", c.script);
        const e2e::outcome o = box.run("known.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        for (const expected_value& v : c.values) {
            SCOPED_TRACE(v.label);
            const auto got = e2e::reported(o.output, v.label);
            ASSERT_TRUE(got) << o.output;
            EXPECT_NEAR(*got, v.value, v.tolerance) << o.output;
        }
    }
}

// A point value pins a field whose fluxes leave it free up to a constant:
// du/dz = 1 through the top and bottom (NATURAL 1 and -1), u = 2 at the
// point, so u = 2 + z - z0 at the height z0 of the point.  Held at a point
// inside a layer, on a surface, or along the vertical line of a plan point,
// the value must hold at the point; a value that the run leaves out lets the
// solver settle on an arbitrary constant.
TEST(KnownAnswers, APointValueInThreeDimensionsHoldsItsNode) {
    struct point_case {
        const char* name;
        const char* point;  // the NODE POINT
        double x, y, z;     // where the pin is read
        double inner;       // u(0.2, 0.7, 0.6)
        double tolerance;
    };
    const point_case cases[] = {
        {"inside the layer", "(0.5, 0.5, 0.5)", 0.5, 0.5, 0.5, 2.1, 1e-6},
        {"on the bottom surface", "(0.5, 0.5, 0)", 0.5, 0.5, 0, 2.6, 1e-6},
        {"on an inner surface", "(0.5, 0.5, 0.4)", 0.5, 0.5, 0.4, 2.2, 1e-6},
        // The line of nodes at (0.5, 0.5) all hold 2: the value is read at
        // the bottom; off the line the field depends on the mesh (a line
        // holds no value in the limit), so only its range is checked.
        {"a plan point", "(0.5, 0.5)", 0.5, 0.5, 0, 2.0, 0.5},
    };
    for (const point_case& c : cases) {
        SCOPED_TRACE(c.name);
        char pin[160];
        std::snprintf(pin, sizeof pin, "    REPORT(VAL(u, %g, %g, %g)) AS 'pin'\n", c.x, c.y, c.z);
        const std::string script = std::string(
                                       "TITLE 'pinned'\nSELECT\n  order = 2\nCOORDINATES\n  cartesian3\nVARIABLES\n  u\n"
                                       "EQUATIONS\n  u: div(grad(u)) = 0\nEXTRUSION\n  z = 0, 0.4, 1\nBOUNDARIES\n"
                                       "  SURFACE 3 NATURAL(u) = 1\n  SURFACE 1 NATURAL(u) = -1\n  REGION 'block'\n"
                                       "    START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n  NODE POINT ") +
                                   c.point + " POINT VALUE(u) = 2\nPLOTS\n  SUMMARY\n" + pin +
                                   "    REPORT(VAL(u, 0.2, 0.7, 0.6)) AS 'inner'\nEND\n";
        e2e::sandbox box;
        box.write("pinned.pde", script);
        const e2e::outcome o = box.run("pinned.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto got_pin = e2e::reported(o.output, "pin"), got_inner = e2e::reported(o.output, "inner");
        ASSERT_TRUE(got_pin && got_inner) << o.output;
        EXPECT_NEAR(*got_pin, 2.0, 1e-6) << o.output;
        EXPECT_NEAR(*got_inner, c.inner, c.tolerance) << o.output;
    }
}

// Upwinding adds streamline diffusion weighted by the convective part of
// the residual (its terms of order zero and one): a linear solution, whose
// second derivatives vanish, is kept exactly; a quadratic one, which ORDER 2
// cells hold exactly without it, moves by the diffusion added, and with
// UPWIND off the run gives the Galerkin answer, exact again.
TEST(KnownAnswers, UpwindingKeepsLinearSolutionsAndMovesOnlyCurvedOnes) {
    const std::string linear =
        "EQUATIONS u: div(grad(u)) + 50*dx(u) + 30*dy(u) - 70 = 0\n"  // u = 1 + 2x - y
        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 1 + 2*x - y LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "PLOTS SUMMARY('s') REPORT(VAL(u, 0.3, 0.6) - 1) AS 'error'\nEND\n";
    const std::string quadratic =
        "EQUATIONS u: div(grad(u)) + 50*dx(u) + 2 - 50*(1 - 2*x) = 0\n"  // u = x (1 - x)
        "BOUNDARIES REGION 1 START(0,0) NATURAL(u)=0 LINE TO (1,0) VALUE(u)=0 LINE TO (1,1) NATURAL(u)=0 "
        "LINE TO (0,1) VALUE(u)=0 LINE TO CLOSE\n"
        "PLOTS SUMMARY('s') REPORT(VAL(u, 0.3, 0.6) - 0.21) AS 'error'\nEND\n";
    struct Case {
        const char* name;
        const char* select;
        const std::string* rest;
        double least, most;  // bounds of the error's size
    };
    const Case cases[] = {
        {"linear, upwinded", "", &linear, 0, 1e-9},
        {"quadratic, upwinded", "", &quadratic, 1e-7, 1e-4},
        {"quadratic, UPWIND off", "upwind=off", &quadratic, 0, 1e-9},
        {"quadratic, UPWIND on", "upwind=on", &quadratic, 1e-7, 1e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("up.pde", std::string("TITLE 'upwind'\nSELECT order=2 ngrid=8 regrid=off ") + c.select +
                                "\nCOORDINATES cartesian2\nVARIABLES u\n" + *c.rest);
        const e2e::outcome o = box.run("up.pde", 60);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const auto error = e2e::reported(o.output, "error");
        ASSERT_TRUE(error) << o.output;
        EXPECT_GE(std::fabs(*error), c.least);
        EXPECT_LE(std::fabs(*error), c.most);
    }
}
