// A drawing converted into a script (qvdxf, the converter the window's open
// command calls) and the script run hidden: the run completes and the area
// it integrates over the drawn region is the drawing's analytic area, for
// LF and CR LF drawings alike; a script already beside the drawing is kept.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

constexpr double pi = std::numbers::pi;

std::string group(int code, const std::string& value) { return std::to_string(code) + "\n" + value + "\n"; }

// A plate of 4 by 2 whose right side bulges out in a half disc of radius 1,
// with a round hole of radius 0.5, on the layer "plate"; the script on
// layer 0; a boundary condition placed on the plate's bottom edge.
std::string drawing() {
    std::string s = group(0, "SECTION") + group(2, "TABLES") + group(0, "TABLE") + group(2, "LAYER") + group(70, "2") +
                    group(0, "LAYER") + group(2, "0") + group(70, "0") + group(0, "LAYER") + group(2, "plate") +
                    group(70, "0") + group(0, "ENDTAB") + group(0, "ENDSEC");
    s += group(0, "SECTION") + group(2, "ENTITIES");
    s += group(0, "LWPOLYLINE") + group(8, "plate") + group(90, "4") + group(70, "1");
    s += group(10, "0") + group(20, "0") + group(10, "4") + group(20, "0") + group(42, "1") + group(10, "4") +
         group(20, "2") + group(10, "0") + group(20, "2");
    s += group(0, "CIRCLE") + group(8, "plate") + group(10, "1") + group(20, "1") + group(30, "0") + group(40, "0.5");
    auto text = [](const std::string& layer, double x, double y, const std::string& t) {
        return group(0, "TEXT") + group(8, layer) + group(10, std::to_string(x)) + group(20, std::to_string(y)) +
               group(40, "0.1") + group(1, t);
    };
    const std::vector<std::string> script = {"TITLE 'drawn plate'", "VARIABLES", "  u", "EQUATIONS",
                                             "  u: div(grad(u)) + 1 = 0", "PLOTS",
                                             "  SUMMARY", "    REPORT(INTEGRAL(1)) AS 'drawn area'", "END"};
    double y = 10;
    for (const std::string& line : script) s += text("0", 0, y -= 0.5, line);
    s += text("plate", 2, 0.05, "VALUE(u) = 0");
    return s + group(0, "ENDSEC") + group(0, "EOF");
}

// Runs qvdxf on a drawing of the sandbox; its output.
std::string convert(const e2e::sandbox& box, const std::string& name) {
    std::string qvdxf = (e2e::fs::path(QUORVAN_EXE).parent_path() / "qvdxf").string();
    std::string cmd = "cd '" + box.dir().string() + "' && '" + qvdxf + "' '" + name + "' > convert_output.txt 2>&1";
    int status = std::system(cmd.c_str());
    return box.read("convert_output.txt") + (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "(failed)");
}

TEST(DxfImport, ConvertedDrawingRunsWithItsArea) {
    const double area = 8 + pi / 2 - pi / 4;
    struct Case {
        const char* name;
        bool crlf;
        bool existing;       // a script of the drawing's name is there already
        const char* script;  // the script the converter writes
    };
    const Case cases[] = {
        {"LF", false, false, "plate.pde"},
        {"CR LF", true, false, "plate.pde"},
        {"beside an existing script", false, true, "plate_1.pde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        std::string text = drawing();
        if (c.crlf) {
            std::string t;
            for (char ch : text) t += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
            text = t;
        }
        box.write("plate.dxf", text);
        if (c.existing) box.write("plate.pde", "TITLE 'mine'\n");
        std::string said = convert(box, "plate.dxf");
        ASSERT_EQ(said, std::string("script: ") + c.script + (c.existing ? " (new name)" : "") + "\n");
        if (c.existing) {
            EXPECT_EQ(box.read("plate.pde"), "TITLE 'mine'\n");
        }
        e2e::outcome o = box.run(c.script, 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        std::optional<double> a = e2e::reported(o.log, "drawn area");
        ASSERT_TRUE(a) << o.log;
        EXPECT_NEAR(*a, area, 1e-4 * area);
    }
}

// A plate of 4 by 2 with a square hole of side 1 ([1.5, 2.5] x [0.5, 1.5])
// on the layer "plate", and "VALUE(u) = 0" beside its left edge only.  The
// equation's source is chosen so that u = x^4/4 - 8x^3/3 + 79x^2/8 - 15x,
// which is 0 on the left edge and whose flux u' = (x - 1.5)(x - 2.5)(x - 4)
// vanishes on every other edge, the hole's included: the exact solution
// when the value holds on the left edge alone, and the other edges are
// insulated.
std::string holed_plate() {
    std::string s = group(0, "SECTION") + group(2, "ENTITIES");
    auto square = [](double x0, double y0, double x1, double y1) {
        return group(0, "LWPOLYLINE") + group(8, "plate") + group(90, "4") + group(70, "1") +
               group(10, std::to_string(x0)) + group(20, std::to_string(y0)) + group(10, std::to_string(x1)) +
               group(20, std::to_string(y0)) + group(10, std::to_string(x1)) + group(20, std::to_string(y1)) +
               group(10, std::to_string(x0)) + group(20, std::to_string(y1));
    };
    s += square(0, 0, 4, 2) + square(1.5, 0.5, 2.5, 1.5);
    auto text = [](const std::string& layer, double x, double y, const std::string& t) {
        return group(0, "TEXT") + group(8, layer) + group(10, std::to_string(x)) + group(20, std::to_string(y)) +
               group(40, "0.1") + group(1, t);
    };
    const std::vector<std::string> script = {"TITLE 'plate with a hole'", "SELECT errlim = 1e-5", "VARIABLES", "  u",
                                             "EQUATIONS", "  u: div(grad(u)) - (3*x^2 - 16*x + 19.75) = 0",
                                             "PLOTS", "  SUMMARY",
                                             "    REPORT(VAL(u, 2, 0.25)) AS 'below the hole'",
                                             "    REPORT(VAL(u, 4, 1)) AS 'right edge'",
                                             "    REPORT(INTEGRAL(u)) AS 'integral'", "END"};
    double y = 10;
    for (const std::string& line : script) s += text("0", 0, y -= 0.5, line);
    s += text("plate", 0.05, 1, "VALUE(u) = 0");
    return s + group(0, "ENDSEC") + group(0, "EOF");
}

// A condition drawn beside one edge holds on that edge, not on the paths
// written after it: the converted plate with a hole has the exact
// solution's values.
TEST(DxfImport, AConditionHoldsOnTheEdgeItLabels) {
    auto u = [](double x) { return x * x * x * x / 4 - 8 * x * x * x / 3 + 79 * x * x / 8 - 15 * x; };
    // The antiderivative of u, for its integral over the plate less the hole.
    auto U = [](double x) { return std::pow(x, 5) / 20 - 2 * std::pow(x, 4) / 3 + 79 * x * x * x / 24 - 7.5 * x * x; };
    const double integral = 2 * (U(4) - U(0)) - (U(2.5) - U(1.5));
    e2e::sandbox box;
    box.write("holed.dxf", holed_plate());
    ASSERT_EQ(convert(box, "holed.dxf"), "script: holed.pde\n");
    e2e::outcome o = box.run("holed.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output << o.log << box.read("holed.pde");
    struct Case { const char* label; double exact; };
    const Case cases[] = {{"below the hole", u(2)}, {"right edge", u(4)}, {"integral", integral}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<double> v = e2e::reported(o.log, c.label);
        ASSERT_TRUE(v) << o.log;
        EXPECT_NEAR(*v, c.exact, 1e-3 * std::abs(c.exact)) << box.read("holed.pde");
    }
}

}  // namespace
