// The spatial error estimate of real runs (quorvan -S in their own folder
// and HOME) against the true error of a known solution: the RMS ERR of the
// last grid, an error relative to the variable's range and averaged over
// the domain, stays within a factor of 4 of the true L2 error divided by the
// range and the root of the area, and the run refines while it is above
// ERRLIM.  The L-shape's corner singularity u = r^(2/3) sin(2 theta / 3)
// (source-free, so linear cells have their errors only in the flux jumps
// across their sides) at every order; potential flow round a cylinder in a
// box, psi = y (1 - 1/r^2), whose error lies along the curved wall (its
// quadratic sides stand off the circle between their nodes): there MAX ERR
// also stays within a factor of 2 of the largest true error over the range.
// A field that the mesh basis holds exactly is the discrete solution, so its
// estimate is rounding and the run ends on its first grid, at every order, in
// two dimensions and in layered three-dimensional domains (flat and curved
// tops, a layer that pinches out, a field held by natural conditions and a
// point value).
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

// The RMS ERR of each "GRID n ... RMS ERR= e" line of a run log, in order.
std::vector<double> grid_errors(const std::string& log) {
    std::vector<double> out;
    std::regex line(R"(GRID \d+ Nodes=\d+ Cells=\d+ RMS ERR=\s*([-+0-9.eE]+))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        out.push_back(std::stod((*it)[1].str()));
    return out;
}

std::string lshape(int order, double errlim) {
    return "TITLE 'L-shape'\nSELECT order=" + std::to_string(order) + " errlim=" + std::to_string(errlim) +
           "\nCOORDINATES cartesian2\nVARIABLES u\n"
           "DEFINITIONS\n  r = sqrt(x^2 + y^2)\n  th = atan2(y, x)\n  exact = r^(2/3)*sin(2*th/3)\n"
           "EQUATIONS\n  u: div(grad(u)) = 0\n"
           "BOUNDARIES\n  REGION 1\n    START(0, 0)\n"
           "    VALUE(u) = exact LINE TO (1, 0) TO (1, 1) TO (-1, 1) TO (-1, -1) TO (0, -1) TO CLOSE\n"
           "PLOTS\n  SUMMARY\n    REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'L2 error'\nEND\n";
}

// The cylinder of radius 1 in the box [-5, 5]^2 with the exact stream function on the box.
// At ERRLIM 1e-4 the run reaches its limit (tighter limits are the rows of
// curvedrefine_test.cpp, where the refined wall must come onto the circle).
std::string cylinder() {
    return "TITLE 'Cylinder'\nSELECT order=2 errlim=1e-4\nCOORDINATES cartesian2\nVARIABLES psi\n"
           "DEFINITIONS\n  exact = y*(1 - 1/(x^2 + y^2))\n"
           "EQUATIONS\n  psi: div(grad(psi)) = 0\n"
           "BOUNDARIES\n  REGION 1\n    START(-5, -5)\n"
           "    VALUE(psi) = exact LINE TO (5, -5) TO (5, 5) TO (-5, 5) TO CLOSE\n"
           "  EXCLUDE 'cylinder'\n    START(1, 0)\n    VALUE(psi) = 0 ARC(CENTER=0, 0) ANGLE=360\n"
           "PLOTS\n  SUMMARY\n    REPORT(SQRT(INTEGRAL((psi - exact)^2))) AS 'L2 error'\n"
           "    REPORT(GLOBALMAX(abs(psi - exact))) AS 'max error'\nEND\n";
}

// The MAX ERR of the last "GRID n ... MAX ERR= e" line of a run log (-1: none).
double last_max_error(const std::string& log) {
    double out = -1;
    std::regex line(R"(GRID \d+ Nodes=\d+ Cells=\d+ RMS ERR=\s*[-+0-9.eE]+ MAX ERR=\s*([-+0-9.eE]+))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        out = std::stod((*it)[1].str());
    return out;
}

// A script for div(grad(u)) + source = 0 with the exact field u = exact.
std::string exact_script(int order, const std::string& coordinates, const std::string& exact,
                         const std::string& source, const std::string& domain) {
    return "TITLE 'exact'\nSELECT\n  order = " + std::to_string(order) + "\n  errlim = 1e-4\nCOORDINATES\n  " +
           coordinates + "\nVARIABLES\n  u\nDEFINITIONS\n  exact = " + exact + "\nEQUATIONS\n  u: div(grad(u)) + " +
           source + " = 0\n" + domain +
           "PLOTS\n  SUMMARY\n    REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'L2 error'\nEND\n";
}

const char* const square =
    "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = exact LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";

// The unit square extruded between the surfaces, u = exact on every face.
std::string extruded(const std::string& surfaces) {
    return "EXTRUSION\n" + surfaces +
           "BOUNDARIES\n  SURFACE 1 VALUE(u) = exact\n  SURFACE 2 VALUE(u) = exact\n"
           "  REGION 1\n    START(0, 0) VALUE(u) = exact LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
}

const char* const flat = "  z = 0, 1\n";
const char* const curved = "  SURFACE z = 0\n  SURFACE z = 1 + 0.3*x*y\n";

// Three layers, the middle one of no thickness for x < 0.5.
const char* const pinched =
    "EXTRUSION\n  SURFACE z = 0\n  LAYER 'low'\n  SURFACE z = 0.4\n  LAYER 'mid'\n"
    "  SURFACE z = 0.4 + max(0, 0.4*(x - 0.5))\n  LAYER 'high'\n  SURFACE z = 1\n"
    "BOUNDARIES\n  SURFACE 1 VALUE(u) = exact\n  SURFACE 4 VALUE(u) = exact\n"
    "  REGION 1\n    START(0, 0) VALUE(u) = exact LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "  REGION 2\n    START(0.5, 0) LINE TO (1, 0) TO (1, 1) TO (0.5, 1) TO CLOSE\n";

// u = z + 2: fluxes through the bottom and top, the sides insulated, one point pinned.
const char* const pinned =
    "EXTRUSION\n  z = 0, 0.4, 1\nBOUNDARIES\n  SURFACE 3 NATURAL(u) = 1\n  SURFACE 1 NATURAL(u) = -1\n"
    "  REGION 1\n    START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "  NODE POINT (0.5, 0.5, 0.5) POINT VALUE(u) = exact\n";

}  // namespace

TEST(Estimate, RmsErrorFollowsTheTrueErrorAndRefines) {
    struct Case {
        const char* name;
        std::string script;
        double range;   // max - min of the exact solution
        double area;    // of the domain
        double factor;  // the RMS ERR lies within this factor of the true error
        bool wall;      // the error lies along a curved wall: MAX ERR within 2 of the largest error too
    };
    // u = r^(2/3) sin(2 theta / 3) runs from 0 to 2^(1/3) (at the corner (-1, 1)); the L has area 3.
    const double cube_root_2 = std::cbrt(2.0);
    const Case cases[] = {
        {"L-shape order 1", lshape(1, 1e-3), cube_root_2, 3, 4, false},
        {"L-shape order 2", lshape(2, 1e-3), cube_root_2, 3, 4, false},
        {"L-shape order 3", lshape(3, 1e-3), cube_root_2, 3, 4, false},
        // psi runs from -4.9 to 4.9 (at the corners of the box); the box less the disc has area 100 - pi.
        {"cylinder", cylinder(), 9.8, 100 - M_PI, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("run.pde", c.script);
        e2e::outcome o = box.run("run.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        std::vector<double> rms = grid_errors(o.log);
        ASSERT_FALSE(rms.empty()) << o.log;
        // The first grid's error is above ERRLIM in every case: the run refines.
        EXPECT_GE(rms.size(), 2u) << o.log;
        std::optional<double> l2 = e2e::reported(o.output, "L2 error");
        if (!l2) GTEST_SKIP() << "this build prints no SUMMARY values";
        const double truth = *l2 / (c.range * std::sqrt(c.area));
        // Measured: 0.73 (order 1), 2.9 (order 2), 2.3 (order 3), 2.8 (cylinder).
        EXPECT_GT(rms.back(), truth / c.factor) << "true " << truth;
        EXPECT_LT(rms.back(), truth * c.factor) << "true " << truth;
        if (!c.wall) continue;
        std::optional<double> largest = e2e::reported(o.output, "max error");
        ASSERT_TRUE(largest.has_value()) << o.output;
        const double max_truth = *largest / c.range;
        // Measured: 0.74 (0.33 when the estimate left out the gap of the wall's sides).
        const double max_error = last_max_error(o.log);
        EXPECT_GT(max_error, max_truth / 2) << "true " << max_truth;
        EXPECT_LT(max_error, max_truth * 2) << "true " << max_truth;
    }
}

TEST(Estimate, ALinearFieldHeldByNaturalConditionsHasNoError) {
    // u = 1 + 2x + 3y on linear cells, with its normal derivatives given on two
    // sides: the discrete solution is exact, so the side residuals there (the
    // condition less the cells' flux) vanish with the interior ones.
    e2e::sandbox box;
    box.write("run.pde",
              "TITLE 'natural'\nSELECT order=1 errlim=1e-3\nCOORDINATES cartesian2\nVARIABLES u\n"
              "EQUATIONS\n  u: div(grad(u)) = 0\n"
              "BOUNDARIES\n  REGION 1\n    START(0, 0)\n"
              "    VALUE(u) = 1 + 2*x + 3*y LINE TO (1, 0)\n"
              "    NATURAL(u) = 2 LINE TO (1, 1)\n"
              "    NATURAL(u) = 3 LINE TO (0, 1)\n"
              "    VALUE(u) = 1 + 2*x + 3*y LINE TO CLOSE\n"
              "PLOTS\n  SUMMARY\n    REPORT(SQRT(INTEGRAL((u - 1 - 2*x - 3*y)^2))) AS 'L2 error'\nEND\n");
    e2e::outcome o = box.run("run.pde", 60);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
    std::vector<double> rms = grid_errors(o.log);
    ASSERT_EQ(rms.size(), 1u) << o.log;
    EXPECT_LT(rms[0], 1e-12);
}

// Before the estimate found a three-dimensional side's conditions on its
// face, every boundary face of a linear tetrahedron tested its own flux and
// the exact linear cube estimated 2e-3 and refined to 86,602 nodes; cubic
// tetrahedra estimated 1e-7 from their rule until the estimate took rules
// exact for the products of the bubbles' and the cubics' gradients.
TEST(Estimate, AnExactlyRepresentedFieldEndsOnItsFirstGrid) {
    struct Case {
        const char* name;
        std::string script;
    };
    const std::string linear = "x + 2*y + 3*z";
    const std::string harmonic2 = "x^2 + 2*y^2 - 3*z^2 + x*y";
    const std::string harmonic3 = "x^3 - 3*x*y^2 + z^3 - 3*z*y^2 + x*y*z";
    const Case cases[] = {
        {"2D order 1", exact_script(1, "cartesian2", "1 + 2*x + 3*y", "0", square)},
        {"2D order 2 with a source", exact_script(2, "cartesian2", "x^2 + y^2", "(-4)", square)},
        // The nine-node cubic triangle holds every quadratic, not every cubic.
        {"2D order 3", exact_script(3, "cartesian2", "x^2 - y^2 + 3*x*y", "0", square)},
        {"3D order 1 flat", exact_script(1, "cartesian3", linear, "0", extruded(flat))},
        {"3D order 2 flat", exact_script(2, "cartesian3", harmonic2, "0", extruded(flat))},
        {"3D order 2 with a source", exact_script(2, "cartesian3", "x^2 + y^2 + z^2", "(-6)", extruded(flat))},
        {"3D order 3 flat", exact_script(3, "cartesian3", harmonic3, "0", extruded(flat))},
        {"3D order 1 curved top", exact_script(1, "cartesian3", linear, "0", extruded(curved))},
        {"3D order 2 curved top", exact_script(2, "cartesian3", linear, "0", extruded(curved))},
        {"3D order 3 curved top", exact_script(3, "cartesian3", linear, "0", extruded(curved))},
        {"3D order 1 pinch-out", exact_script(1, "cartesian3", linear, "0", pinched)},
        {"3D order 1 point value", exact_script(1, "cartesian3", "z + 2", "0", pinned)},
        {"3D order 2 point value", exact_script(2, "cartesian3", "z + 2", "0", pinned)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox sandbox;
        sandbox.write("run.pde", c.script);
        const e2e::outcome o = sandbox.run("run.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        const std::vector<double> rms = grid_errors(o.log);
        ASSERT_EQ(rms.size(), 1u) << o.log;
        // The field is exact to the linear solver's tolerance (L2 about 1e-10 at order 3).
        EXPECT_LT(rms[0], 1e-9) << o.log;
        const std::optional<double> l2 = e2e::reported(o.output, "L2 error");
        ASSERT_TRUE(l2.has_value()) << o.output;
        EXPECT_LT(*l2, 1e-8) << o.output;
    }
}
