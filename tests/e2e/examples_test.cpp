// The examples run as a user runs them (quorvan -S in a folder of their
// own) and give their known answers: the values each SUMMARY reports are
// checked against the closed forms in the script's comment, with a
// tolerance that follows from its error limit; the run exits with 0 and
// leaves its plot file and its EPS and PNG pictures, the EPS rendering
// through Ghostscript into an image that is not blank.  A value reported
// at several times (or for several modes) is checked at each of them, by
// its place in the order the run prints it.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

namespace fs = std::filesystem;

struct expect_value {
    const char* label;   // the REPORT's label
    double value;        // the known answer
    double tolerance;    // absolute
    int occurrence = 0;  // 0: the last value reported; k: the k-th printed on standard output
};

struct example {
    const char* script;                // file in examples/
    const char* order;                 // "" keeps the script's ORDER, else the ORDER to run
    std::vector<expect_value> values;  // what the SUMMARY must report
    const char* select = "";           // a SELECT the script's comment proposes, added before its VARIABLES
    const char* variant = "";          // the test's name for that variant
};

const double pi = 3.14159265358979323846;

const std::vector<example>& examples() {
    static const std::vector<example> table = {
        {"poisson.pde", "1", {{"centre value", 1, 5e-3}, {"integral", 4 / (pi * pi), 2e-3}, {"L2 error", 0, 1e-3}}},
        {"poisson.pde", "2", {{"centre value", 1, 1e-3}, {"integral", 4 / (pi * pi), 5e-4}, {"L2 error", 0, 1e-3}}},
        {"poisson.pde", "3", {{"centre value", 1, 1e-3}, {"integral", 4 / (pi * pi), 5e-4}, {"L2 error", 0, 1e-3}}},
        {"plate.pde", "",
         {{"T at (1.5, 0.5)", 6.5, 1e-4}, {"T at (0.2, 0.8)", 0, 1e-4}, {"area", 2 - pi * (0.04 + 0.0225), 2e-3},
          {"heat content", 7.472919293, 1e-2}}},
        {"contact.pde", "",
         {{"left of the contact", 6.0 / 11, 1e-3}, {"right of the contact", 1 - 2.0 / 11, 1e-3},
          {"flux in the left half", 6.0 / 11, 1e-3}, {"flux in the right half", 6.0 / 11, 1e-3}}},
        {"axisymmetric.pde", "",
         {{"axis value", 0.25, 1e-4}, {"volume", 2 * pi, 1e-3}, {"integral of u", pi / 4, 1e-3}}},
        {"nonlinear.pde", "",
         {{"u at the centre", 0.596071638, 1e-4}, {"u at a quarter", 0.322185355, 1e-4}, {"L2 error", 0, 1e-4}}},
        {"periodic.pde", "",
         {{"u at the centre", 0.204479793, 2e-3}, {"u at a quarter", 1.455336489, 2e-3}, {"end difference", 0, 1e-9},
          {"L2 error", 0, 1e-3}}},
        {"heat.pde", "",
         {{"heat made", 2.0 / 3, 1e-4}, {"heat lost", 2.0 / 3, 5e-3}, {"out at the floor", 250 + 1.0 / 3, 5e-3},
          {"in at the top", 250 - 1.0 / 3, 5e-3}, {"mean temperature", 50 + 1 / 45.0, 1e-3}}},
        {"bracket.pde", "",
         {{"area", 3 - 0.09 * (1 - pi / 4) + 0.01 + pi / 8 - pi * 0.0225, 1e-4},
          {"heat made", 10 * (3 - 0.09 * (1 - pi / 4) + 0.01 + pi / 8 - pi * 0.0225), 1e-3},
          {"sensor value", 2, 1e-6}}},
        {"heatdecay.pde", "",
         {{"time", 0.02, 5e-7, 1}, {"time", 0.05, 5e-7, 2}, {"time", 0.1, 5e-7, 3},
          {"centre", std::exp(-0.04 * pi * pi), 1e-3 * std::exp(-0.04 * pi * pi), 1},
          {"integral", 4 / (pi * pi) * std::exp(-0.04 * pi * pi), 1e-3 * std::exp(-0.04 * pi * pi), 1},
          {"centre", std::exp(-0.1 * pi * pi), 1e-3 * std::exp(-0.1 * pi * pi), 2},
          {"integral", 4 / (pi * pi) * std::exp(-0.1 * pi * pi), 1e-3 * std::exp(-0.1 * pi * pi), 2},
          {"centre", std::exp(-0.2 * pi * pi), 1e-3 * std::exp(-0.2 * pi * pi), 3},
          {"integral", 4 / (pi * pi) * std::exp(-0.2 * pi * pi), 1e-3 * std::exp(-0.2 * pi * pi), 3},
          {"centre", std::exp(-0.2 * pi * pi), 1e-3 * std::exp(-0.2 * pi * pi)},
          {"integral", 4 / (pi * pi) * std::exp(-0.2 * pi * pi), 1e-3 * std::exp(-0.2 * pi * pi)}}},
        {"moving.pde", "",
         {{"time", 0.05, 5e-7, 1}, {"left side", 0.1, 1e-9},
          {"value", std::exp(-0.1 * pi * pi) * std::sin(0.6 * pi), 1e-3},
          {"integral", 4 * std::cos(0.1 * pi) / (pi * pi) * std::exp(-0.1 * pi * pi), 5e-5},
          {"area", 1, 1e-9}, {"corner x", 1.1, 1e-9}, {"corner y", 1, 1e-9}}},
        // The heat left at each report time, from the series; the default time
        // error limit holds it to about 1%.
        {"cooling.pde", "",
         {{"content", 156.2981, 0.01 * 156.2981, 1}, {"content", 138.1961, 0.01 * 138.1961, 2},
          {"content", 124.3070, 0.01 * 124.3070, 3}, {"content", 112.6100, 0.01 * 112.6100, 4},
          {"content", 102.3504, 0.01 * 102.3504, 5}, {"content", 64.26991, 0.01 * 64.26991, 6},
          {"content", 25.47629, 0.01 * 25.47629, 7}, {"content", 25.47629, 0.01 * 25.47629}}},
        // A tighter time error limit brings the end value to 25.43, a fifth of the default's distance.
        {"cooling.pde", "", {{"content", 25.43, 0.01}}, "terrlim = 1e-4", "terrlim"},
        // The published eigenvalues of the L-shaped membrane, one "lambda" per
        // mode, to the relative error limit 1e-4 (twice over for the estimate).
        {"membrane.pde", "",
         {{"lambda", 9.6397238440, 2e-4 * 9.6397238440, 1}, {"lambda", 15.1972519265, 2e-4 * 15.1972519265, 2},
          {"lambda", 19.7392088022, 2e-4 * 19.7392088022, 3}, {"lambda", 29.5214811142, 2e-4 * 29.5214811142, 4},
          {"lambda", 31.9126359290, 2e-4 * 31.9126359290, 5}}},
        // A system: the plane-stress cantilever against its closed form; the
        // stresses are derivatives, held less closely than the displacements:
        // the deflection to a few millionths of itself, the bending stress to
        // 0.2% and the traction to 1%.
        {"cantilever.pde", "",
         {{"tip deflection", 0.4, 5e-6 * 0.4}, {"bending stress", -3, 0.002 * 3}, {"L2 error", 0, 1e-5},
          {"reaction", -0.1, 0.01 * 0.1}}},
        // One dimension: the cooling fin, 20 + 80 cosh(2 (1 - x)) / cosh(2).
        {"fin.pde", "",
         {{"tip temperature", 20 + 80 / std::cosh(2.0), 1e-3},
          {"heat in at the base", 32000 * std::tanh(2.0), 1e-4 * 32000 * std::tanh(2.0)},
          {"heat lost", 32000 * std::tanh(2.0), 1e-5 * 32000 * std::tanh(2.0)}}},
        // Equal-order flow past a cylinder at Re 20: the benchmark's drag and pressure difference.
        {"cylinder.pde", "", {{"drag", 5.57954, 0.004 * 5.57954}, {"dp", 0.117520, 0.02 * 0.117520}}},
        // Three dimensions: a cut plane, a 3D grid and the layered build.
        {"cube.pde", "2", {{"centre value", 1, 2e-3}, {"integral", 8 / (pi * pi * pi), 5e-4}, {"L2 error", 0, 2e-3}}},
        {"cube.pde", "3", {{"centre value", 1, 1e-3}, {"integral", 8 / (pi * pi * pi), 2e-4}, {"L2 error", 0, 2e-4}}},
        {"slab.pde", "", {{"interface", 0.8, 1e-6}, {"top flux", 0.8, 1e-5}, {"integral", 1.3, 1e-5}}},
        {"cubemodes.pde", "",
         {{"lambda", 3 * pi * pi, 1e-3 * 3 * pi * pi, 1}, {"lambda", 6 * pi * pi, 2e-3 * 6 * pi * pi, 2},
          {"lambda", 6 * pi * pi, 2e-3 * 6 * pi * pi, 3}, {"lambda", 6 * pi * pi, 2e-3 * 6 * pi * pi, 4}}},
        {"cubedecay.pde", "",
         {{"time", 0.01, 5e-7, 1}, {"time", 0.05, 5e-7, 2},
          {"centre", std::exp(-0.03 * pi * pi), 5e-3 * std::exp(-0.03 * pi * pi), 1},
          {"centre", std::exp(-0.15 * pi * pi), 5e-3 * std::exp(-0.15 * pi * pi), 2},
          {"integral", 8 / (pi * pi * pi) * std::exp(-0.15 * pi * pi), 5e-3 * std::exp(-0.15 * pi * pi), 2}}},
    };
    return table;
}

// The k-th number printed after "label =" (or "label:") in the text, in the
// order printed; nothing when there are fewer than k.
std::optional<double> reported_nth(const std::string& text, const std::string& label, int k) {
    int seen = 0;
    std::size_t at = 0;
    while ((at = text.find(label, at)) != std::string::npos) {
        std::size_t i = at + label.size();
        at = i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size() || (text[i] != '=' && text[i] != ':')) continue;
        ++i;
        const char* start = text.c_str() + i;
        char* end = nullptr;
        double v = std::strtod(start, &end);
        if (end == start || !std::isfinite(v)) continue;
        if (++seen == k) return v;
    }
    return std::nullopt;
}

// The files of the folder with the extension.
std::vector<fs::path> files_with(const fs::path& dir, const std::string& ext) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path());
    return out;
}

bool have_ghostscript() { return std::system("command -v gs > /dev/null 2>&1") == 0; }

// The share of pixels that are not white in the EPS rendered by Ghostscript; -1 when it did not render.
double eps_ink(const fs::path& eps) {
    fs::path ppm = eps;
    ppm.replace_extension(".ppm");
    std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r36 -o '" + ppm.string() + "' '" +
                      eps.string() + "' > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return -1;
    std::FILE* f = std::fopen(ppm.c_str(), "rb");
    if (!f) return -1;
    // The header: "P6", width, height and the largest value, with comment lines between.
    int header[3] = {}, fields = 0;
    char magic[3] = {};
    if (std::fscanf(f, "%2s", magic) != 1 || std::string(magic) != "P6") {
        std::fclose(f);
        return -1;
    }
    while (fields < 3) {
        int c = std::fgetc(f);
        if (c == EOF) break;
        if (c == '#') {
            while (c != '\n' && c != EOF) c = std::fgetc(f);
            continue;
        }
        if (std::isspace(c)) continue;
        std::ungetc(c, f);
        if (std::fscanf(f, "%d", &header[fields]) != 1) break;
        ++fields;
    }
    int w = header[0], h = header[1];
    if (fields < 3 || w <= 0 || h <= 0) {
        std::fclose(f);
        return -1;
    }
    std::fgetc(f);
    long ink = 0, total = long(w) * h;
    for (long i = 0; i < total; ++i) {
        int r = std::fgetc(f), g = std::fgetc(f), b = std::fgetc(f);
        if (b == EOF) break;
        if (r < 250 || g < 250 || b < 250) ++ink;
    }
    std::fclose(f);
    return double(ink) / double(total);
}

// Width and height from a PNG's header; false when it is not a PNG.
bool png_size(const fs::path& png, int& w, int& h) {
    std::ifstream in(png, std::ios::binary);
    unsigned char b[24] = {};
    if (!in.read(reinterpret_cast<char*>(b), 24)) return false;
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!std::equal(sig, sig + 8, b)) return false;
    w = (b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19];
    h = (b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23];
    return true;
}

class Examples : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(Examples, RunAndGiveTheirKnownAnswers) {
    QV_E2E_NEEDS_PAINTING();
    const example& ex = examples()[std::size_t(GetParam())];
    SCOPED_TRACE(std::string(ex.script) + (*ex.order ? std::string(" at ORDER ") + ex.order : "") +
                 (*ex.select ? std::string(" with ") + ex.select : ""));
    e2e::sandbox box;
    box.copy_example(ex.script);
    if (*ex.order) {
        std::string text = box.read(ex.script);
        std::size_t at = text.find("order = ");
        ASSERT_NE(at, std::string::npos);
        text[at + 8] = ex.order[0];
        box.write(ex.script, text);
    }
    if (*ex.select) {
        std::string text = box.read(ex.script);
        std::size_t at = text.find("\nVARIABLES");
        ASSERT_NE(at, std::string::npos);
        text.insert(at + 1, std::string("SELECT\n    ") + ex.select + "\n");
        box.write(ex.script, text);
    }
    e2e::outcome o = box.run(ex.script, 600);
    ASSERT_EQ(o.exit_code, 0) << o.output << "\n" << o.log;
    std::string reports = o.output + "\n" + o.log;
    for (const expect_value& v : ex.values) {
        std::optional<double> got =
            v.occurrence ? reported_nth(o.output, v.label, v.occurrence) : e2e::reported(reports, v.label);
        ASSERT_TRUE(got.has_value()) << v.label << " (" << v.occurrence << ") is not reported:\n" << reports;
        EXPECT_NEAR(*got, v.value, v.tolerance) << v.label << " (" << v.occurrence << ")";
    }
    std::string base = fs::path(ex.script).stem().string();
    EXPECT_GT(fs::file_size(box.dir() / (base + ".pg6")), 100u);
    std::vector<fs::path> eps = files_with(box.dir(), ".eps"), png = files_with(box.dir(), ".png");
    EXPECT_FALSE(eps.empty()) << "no EPS picture";
    if (e2e::paints_bitmaps(o)) {
        EXPECT_FALSE(png.empty()) << "no PNG picture";
        for (const fs::path& p : png) {
            int w = 0, h = 0;
            EXPECT_TRUE(png_size(p, w, h)) << p;
            EXPECT_EQ(w, 800) << p;
            EXPECT_GT(h, 0) << p;
        }
    }
    if (!have_ghostscript()) {
        std::printf("Ghostscript (gs) is not installed: the EPS pictures are not rendered\n");
        return;
    }
    for (const fs::path& p : eps) {
        double ink = eps_ink(p);
        EXPECT_GT(ink, 0.001) << p << " does not render, or renders blank";
    }
}

// Every example, of one, two or three dimensions, has its row above, and
// there is a three-dimensional example of each kind of problem.
TEST(ExamplesTable, HoldsEveryExample) {
    int steady3 = 0, time3 = 0, eigen3 = 0;
    for (const fs::path& p : files_with(e2e::examples_dir(), ".pde")) {
        std::ifstream in(p);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("\nEXTRUSION") != std::string::npos) {
            const bool eigen = text.find("modes = ") != std::string::npos;
            const bool time = text.find("\nTIME ") != std::string::npos;
            eigen3 += eigen;
            time3 += time;
            steady3 += !eigen && !time;
        }
        bool listed = false;
        for (const example& ex : examples()) listed = listed || p.filename() == ex.script;
        EXPECT_TRUE(listed) << p.filename() << " is not run by the examples table";
    }
    EXPECT_GE(steady3, 1);
    EXPECT_GE(time3, 1);
    EXPECT_GE(eigen3, 1);
}

INSTANTIATE_TEST_SUITE_P(All, Examples, ::testing::Range(0, int(examples().size())),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                             const example& ex = examples()[std::size_t(param_info.param)];
                             std::string name = fs::path(ex.script).stem().string();
                             if (*ex.order) name += std::string("_order") + ex.order;
                             if (*ex.variant) name += std::string("_") + ex.variant;
                             return name;
                         });
