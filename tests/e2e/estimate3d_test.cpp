// The spatial error estimate of three-dimensional runs through quorvan -S.
//
// A field that the mesh basis holds exactly is the discrete solution, so
// its estimate is rounding and the run ends on its first grid, at every
// order, in two dimensions and in layered three-dimensional domains (flat
// and curved tops, a layer that pinches out, a field held by natural
// conditions and a point value).
#include <gtest/gtest.h>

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
std::string box(const std::string& surfaces) {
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

// Before the estimate found a three-dimensional side's conditions on its
// face, every boundary face of a linear tetrahedron tested its own flux and
// the exact linear cube estimated 2e-3 and refined to 86,602 nodes; cubic
// tetrahedra estimated 1e-7 from their rule until the estimate took rules
// exact for the products of the bubbles' and the cubics' gradients.
TEST(Estimate3d, AnExactlyRepresentedFieldEndsOnItsFirstGrid) {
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
        {"3D order 1 flat", exact_script(1, "cartesian3", linear, "0", box(flat))},
        {"3D order 2 flat", exact_script(2, "cartesian3", harmonic2, "0", box(flat))},
        {"3D order 2 with a source", exact_script(2, "cartesian3", "x^2 + y^2 + z^2", "(-6)", box(flat))},
        {"3D order 3 flat", exact_script(3, "cartesian3", harmonic3, "0", box(flat))},
        {"3D order 1 curved top", exact_script(1, "cartesian3", linear, "0", box(curved))},
        {"3D order 2 curved top", exact_script(2, "cartesian3", linear, "0", box(curved))},
        {"3D order 3 curved top", exact_script(3, "cartesian3", linear, "0", box(curved))},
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
