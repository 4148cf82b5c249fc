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

}  // namespace
