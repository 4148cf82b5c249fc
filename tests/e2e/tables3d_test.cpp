// TABLE exports of a three-dimensional run through quorvan -S: over the
// volume the grid holds the solution (u = x + y + z, which linear cells
// reproduce, at every point), while a TABLE on a cut plane or a surface is
// refused with its warning, its file keeps only the header (and, without
// FORMAT, the x and y axes), and the run ends with exit code 6.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

std::string cube_with(const std::string& table) {
    return "TITLE 'cube'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 2\n  regrid = off\nVARIABLES u\n"
           "EQUATIONS\n  u: div(grad(u)) = 0\n"
           "EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1\n"
           "BOUNDARIES\n  SURFACE 1 VALUE(u) = x + y + z\n  SURFACE 2 VALUE(u) = x + y + z\n"
           "  REGION 1\n    START(0,0) VALUE(u) = x + y + z LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "PLOTS\n  " + table + " FILE = 'cube.tbl'\nEND\n";
}

// The words of a table file after its header.
std::vector<std::string> body_words(const std::string& text) {
    std::vector<std::string> words;
    const std::size_t end = text.find("}\n");
    std::istringstream in(end == std::string::npos ? text : text.substr(end + 2));
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

TEST(Tables3D, ATableOnACutOrASurfaceIsRefusedAndTheVolumeGridIsWritten) {
    struct Case {
        const char* table;
        bool refused, format;
    };
    const Case cases[] = {
        {"TABLE(u) ON z = 0.5 POINTS = (3, 3, 3)", true, false},
        {"TABLE(u) ON SURFACE 2 POINTS = (3, 3, 3)", true, false},
        {"TABLE(u) ON x = 0.5 POINTS = (3, 3, 3) FORMAT '#x#y#z#1'", true, true},
        {"TABLE(u) POINTS = (3, 3, 3)", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        e2e::sandbox box;
        box.write("cube.pde", cube_with(c.table));
        const e2e::outcome o = box.run("cube.pde", 120);
        const std::string text = box.read("cube.tbl");
        ASSERT_EQ(text.rfind("{\n", 0), 0u) << text << o.output;
        const std::vector<std::string> words = body_words(text);
        if (!c.refused) {
            ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
            EXPECT_EQ(o.output.find("TABLE on Surface"), std::string::npos) << o.output;
            // x, y and z axes of three points each, "DATA { u }", then u on the 27 points, z outermost.
            ASSERT_EQ(words.size(), 3u * 5 + 4 + 27) << text;
            EXPECT_EQ(words[10], "Z");
            EXPECT_EQ(words[15], "DATA");
            for (int k = 0; k < 3; ++k)
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i)
                        EXPECT_NEAR(std::stod(words[std::size_t(19 + 9 * k + 3 * j + i)]), 0.5 * (i + j + k), 1e-9)
                            << i << j << k;
            continue;
        }
        EXPECT_EQ(o.exit_code, 6) << o.output << o.log;
        EXPECT_NE(o.output.find("TABLE on Surface not yet implemented."), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("cube.tbl"), std::string::npos) << o.output;
        EXPECT_EQ(text.find("DATA"), std::string::npos) << text;
        if (c.format) {
            EXPECT_TRUE(words.empty()) << text;
        } else {
            ASSERT_EQ(words.size(), 10u) << text;
            EXPECT_EQ(words[0], "X");
            EXPECT_EQ(words[5], "Y");
        }
    }
}
