// The netCDF export read back by a small reader of the classic format (and
// by ncdump when it is installed): the header's bytes, dimensions,
// variables and attributes, the grid coordinates, the items' values on the
// grid against their known values, the record dimension of time, staged
// and eigenvalue runs with one record per output, and the valid range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exportrun.h"
#include "plots/exports/exportcdf.h"
#include "plots/plotbase.h"

namespace {

using namespace exportrun;

// A classic netCDF file as read back.
struct cdf_file {
    // An attribute of type 2 (characters) fills text; the other types fill values, widened to
    // double.
    struct att {
        std::string name;
        int type = 0;
        std::string text;
        std::vector<double> values;
    };
    // dims holds indices into the file's dimension list, slowest varying first. For a record
    // variable, vsize is the size of one record's share and begin is the offset of its first
    // record.
    struct var {
        std::string name;
        std::vector<int> dims;
        std::vector<att> atts;
        int type = 0;
        std::int64_t vsize = 0, begin = 0;
        const att* find(const std::string& n) const {
            for (const att& a : atts)
                if (a.name == n) return &a;
            return nullptr;
        }
    };
    std::string bytes;
    int records = 0;
    std::vector<std::pair<std::string, int>> dims;
    std::vector<att> globals;
    std::vector<var> vars;
    // The read position, moved on by word, name and atts. Once read has succeeded it stands at the
    // end of the header, where the first test expects the data of x to start.
    std::size_t pos = 0;
    // Set at the first sign of damage and returned by read. The list loops test it so that a
    // broken count does not keep them running.
    std::string error;

    // Reads a big-endian 32-bit word and keeps its sign. At the end of the file it returns 0 and
    // sets error, so callers can finish their step before they look.
    std::int64_t word() {
        if (pos + 4 > bytes.size()) {
            error = "short file";
            return 0;
        }
        std::uint32_t u = 0;
        // The cast to an unsigned byte keeps a char above 127 from spreading its sign over the
        // higher bits. The bytes 0 0 1 4 give 260.
        for (int k = 0; k < 4; ++k) u = u << 8 | std::uint8_t(bytes[pos++]);
        return std::int32_t(u);
    }
    std::string name() {
        std::int64_t n = word();
        if (n < 0 || pos + std::size_t(n) > bytes.size()) {
            error = "bad name";
            return "";
        }
        std::string s = bytes.substr(pos, std::size_t(n));
        // Names are padded to a multiple of four bytes: one of length 5 moves the position by 8.
        // Without this the next word would be read out of step.
        pos += (std::size_t(n) + 3) / 4 * 4;
        return s;
    }
    // Bytes per value for the type codes of the classic format: 1 byte, 2 char, 3 short, 4 int, 5
    // float, 6 double.
    static int size_of(int t) { return t == 1 || t == 2 ? 1 : t == 3 ? 2 : t == 6 ? 8 : 4; }
    // Collects the big-endian bytes into an integer and then reads the bits as the type asks. It
    // does not check the range itself; data does so before calling it.
    double value(std::size_t at, int t) const {
        std::uint64_t u = 0;
        for (int k = 0; k < size_of(t); ++k) u = u << 8 | std::uint8_t(bytes[at + std::size_t(k)]);
        if (t == 5) {
            // Narrowing to 32 bits first makes memcpy copy the four wanted bytes whatever the byte
            // order of the host.
            std::uint32_t w = std::uint32_t(u);
            float f;
            std::memcpy(&f, &w, 4);
            return f;
        }
        if (t == 6) {
            double d;
            std::memcpy(&d, &u, 8);
            return d;
        }
        if (t == 3) return std::int16_t(u);
        if (t == 4) return std::int32_t(u);
        return std::int8_t(u);
    }
    // Reads one attribute list, for the file or for a variable. An absent list is written as two
    // zero words; otherwise tag 12 and the count come first.
    std::vector<att> atts() {
        std::vector<att> out;
        std::int64_t tag = word(), n = word();
        if (tag == 0 && n == 0) return out;
        if (tag != 12) error = "bad attribute list";
        for (std::int64_t i = 0; i < n && error.empty(); ++i) {
            att a;
            a.name = name();
            a.type = int(word());
            std::int64_t count = word();
            if (a.type == 2) {
                a.text = bytes.substr(pos, std::size_t(count));
            } else {
                for (std::int64_t k = 0; k < count; ++k) a.values.push_back(value(pos + std::size_t(k * size_of(a.type)), a.type));
            }
            // The values are padded like names: three shorts take 6 bytes and move the position by
            // 8. The two branches above leave pos alone, so this step serves both.
            pos += (std::size_t(count * size_of(a.type)) + 3) / 4 * 4;
            out.push_back(a);
        }
        return out;
    }
    // Reads the header; "" or what is wrong.
    std::string read(const std::string& b) {
        bytes = b;
        if (bytes.compare(0, 4, std::string("CDF\x01", 4)) != 0) return "no magic";
        pos = 4;
        // The number of records stands right after the magic; it stays 0 for a file without a
        // record dimension.
        records = int(word());
        std::int64_t tag = word(), n = word();
        if (!(tag == 0 && n == 0)) {
            if (tag != 10) return "bad dimension list";
            for (std::int64_t i = 0; i < n; ++i) {
                std::string d = name();
                // A length of 0 marks the record dimension. is_record and data rely on this to
                // tell it from the fixed ones.
                dims.push_back({d, int(word())});
            }
        }
        globals = atts();
        // The lists have no offsets in the header, so they can be read just in this order:
        // dimensions, global attributes, variables.
        tag = word(), n = word();
        if (tag != 11) return "bad variable list";
        for (std::int64_t i = 0; i < n && error.empty(); ++i) {
            var v;
            v.name = name();
            std::int64_t k = word();
            for (std::int64_t j = 0; j < k; ++j) v.dims.push_back(int(word()));
            // The attributes sit between the dimension indices and the type. Their length varies,
            // so they must be parsed to reach the type, size and offset.
            v.atts = atts();
            v.type = int(word());
            v.vsize = word();
            v.begin = word();
            vars.push_back(v);
        }
        return error;
    }
    const var* find(const std::string& n) const {
        for (const var& v : vars)
            if (v.name == n) return &v;
        return nullptr;
    }
    // A variable belongs to the records when one of its dimensions has length 0.
    bool is_record(const var& v) const {
        for (int d : v.dims)
            if (dims[std::size_t(d)].second == 0) return true;
        return false;
    }
    // The values of a variable (of record r for a record variable).
    std::vector<double> data(const var& v, int r = 0) const {
        std::int64_t count = 1, record_size = 0;
        // Multiplies the fixed lengths and leaves out the record dimension, which would make the
        // product 0. A variable with no fixed dimension has one value.
        for (int d : v.dims)
            if (dims[std::size_t(d)].second > 0) count *= dims[std::size_t(d)].second;
        // Records are interleaved: one record holds the share of every record variable in turn.
        // The step from one record to the next is thus the sum of their sizes, not the size of v
        // alone.
        for (const var& w : vars)
            if (is_record(w)) record_size += w.vsize;
        // With shares of 8, 72 and 72 bytes a record takes 152, so record 2 of a variable starts
        // 304 bytes after its begin.
        std::int64_t at = v.begin + (is_record(v) ? r * record_size : 0);
        std::vector<double> out;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::size_t p = std::size_t(at + i * size_of(v.type));
            // Values beyond the end of the file give an empty result, which the callers notice by
            // its size.
            if (p + std::size_t(size_of(v.type)) > bytes.size()) return {};
            out.push_back(value(p, v.type));
        }
        return out;
    }
};

// The run with a grid of nx x ny points for the export.
void give_grid(run_of& t, int nx, int ny) {
    // The record finds its grid through the index of the base in the run's lists, so the base is
    // pushed first and its index stored last.
    int k = t.lists.bases.push(nullptr);
    plotbase& b = t.lists.bases[k];
    b.init(k, nx, 0, textloc{});
    // A count of 0 is used for the one-dimensional runs, whose files then have no y dimension.
    b.npointy = ny;
    t.rec().base_index = std::uint16_t(k);
}

}  // namespace

TEST(CdfExport, ASteadyRunWritesItsGridOnce) {
    run_of t(tri3, plotkind::cdfexport);
    give_grid(t, 5, 3);
    // Two outputs of a steady run must leave a single file without records, as the checks on files
    // and records show.
    for (int k = 1; k <= 2; ++k) {
        t.rec().draw_count = std::uint16_t(k);
        exporter::cdf_export(t.rec(), t.run);
    }
    EXPECT_EQ(t.files(), "t_01.cdf ");
    cdf_file f;
    ASSERT_EQ(f.read(t.text("t_01.cdf")), "");
    EXPECT_EQ(f.records, 0);
    ASSERT_EQ(f.dims.size(), 2u);
    EXPECT_EQ(f.dims[0], std::make_pair(std::string("x"), 5));
    EXPECT_EQ(f.dims[1], std::make_pair(std::string("y"), 3));
    ASSERT_EQ(f.globals.size(), 1u);
    EXPECT_EQ(f.globals[0].name, "title");
    EXPECT_EQ(f.globals[0].text, "Two materials");
    ASSERT_EQ(f.vars.size(), 3u);
    const auto* x = f.find("x");
    const auto* y = f.find("y");
    const auto* u = f.find("u");
    ASSERT_TRUE(x && y && u);
    EXPECT_EQ(u->type, 5);
    // x is the slower dimension, so with 3 points in y the value at (i, j) stands at 3 * i + j.
    EXPECT_EQ(u->dims, std::vector<int>({0, 1}));
    EXPECT_EQ(f.data(*x), std::vector<double>({0, 0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(f.data(*y), std::vector<double>({0, 0.5, 1}));
    // The data follow the header and lie within the file.
    EXPECT_EQ(x->begin, std::int64_t(f.pos));
    // u is the last variable, so its end must be the end of the file, with nothing after it.
    EXPECT_EQ(f.bytes.size(), std::size_t(u->begin + u->vsize));
    const std::vector<double> v = f.data(*u);
    ASSERT_EQ(v.size(), 15u);
    double low = 1e300, high = -1e300;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j) {
            const double px = 0.25 * i, py = 0.5 * j, w = v[std::size_t(3 * i + j)];
            // Taken before the interface point is skipped, because that point's value counts in
            // the valid range too.
            low = std::min(low, w), high = std::max(high, w);
            if (px == py) continue;  // on the interface either side's value is right
            // Below the diagonal the item has the value of material 1, above it that of material
            // 2. The tolerance leaves room for float data.
            EXPECT_NEAR(w, item_value(py < px ? 1 : 2, px, py), 1e-4) << px << " " << py;
        }
    const auto* range = u->find("valid_range");
    const auto* missing = u->find("missing_value");
    ASSERT_TRUE(range && missing);
    EXPECT_EQ(range->type, 6);
    // The limits compare exactly with the floats read back, so the range has to describe the
    // values as written, not the more precise ones before rounding.
    EXPECT_EQ(range->values, std::vector<double>({low, high}));
    EXPECT_EQ(missing->values, std::vector<double>({9.999999933815813e36}));
}

// A window wider than the mesh: the grid points outside the mesh keep
// missing_value (the finder's nearest cell would give extrapolated values),
// those inside have the item's values, and the valid range is theirs.
TEST(CdfExport, PointsOutsideTheMeshAreMissing) {
    run_of t(tri3, plotkind::cdfexport);
    give_grid(t, 5, 5);
    plotbase& b = t.lists.bases[t.rec().base_index];
    // The window is the lower corner followed by the upper one, three coordinates each; z stays 0
    // in this flat run.
    const double window[6] = {0.25, -1, 0, 0.75, 2, 0};  // x 0.25 .. 0.75, y -1 .. 2
    for (int k = 0; k < 6; ++k) b.zoombox[k] = window[k];
    t.rec().draw_count = 1;
    exporter::cdf_export(t.rec(), t.run);
    cdf_file f;
    ASSERT_EQ(f.read(t.text("t_01.cdf")), "");
    const auto* u = f.find("u");
    ASSERT_TRUE(u);
    const std::vector<double> v = f.data(*u);
    ASSERT_EQ(v.size(), 25u);
    const double missing = 9.999999933815813e36;
    double low = 1e300, high = -1e300;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            // The steps are 0.5 / 4 in x and 3 / 4 in y. The y values are -1, -0.25, 0.5, 1.25 and
            // 2, so just the row at 0.5 lies in the mesh.
            const double px = 0.25 + 0.125 * i, py = -1 + 0.75 * j, w = v[std::size_t(5 * i + j)];
            SCOPED_TRACE(std::to_string(px) + " " + std::to_string(py));
            if (py < 0 || py > 1) {
                // An exact comparison works because a float holds this number without rounding.
                EXPECT_EQ(w, missing);
                continue;
            }
            low = std::min(low, w), high = std::max(high, w);
            if (px != py) {
                EXPECT_NEAR(w, item_value(py < px ? 1 : 2, px, py), 1e-4);
            }
        }
    const auto* range = u->find("valid_range");
    ASSERT_TRUE(range);
    // If missing points had entered the range, its upper limit would be about 1e37.
    EXPECT_EQ(range->values, std::vector<double>({low, high}));
}

TEST(CdfExport, OutputsOverTimeStagesAndModesAreRecords) {
    // Each row switches on one of the three kinds of run, and that choice decides the name and the
    // values of the record dimension.
    struct Case {
        const char* name;
        int time_dependent, stages, eigen;
        const char* record;       // the record dimension
        double values[3];         // the record values of outputs 1..3
    };
    const Case cases[] = {
        {"time", 1, 0, 0, "t", {0.5, 1, 1.5}},
        {"stages", 0, 3, 0, "Stage", {1, 2, 3}},
        {"modes", 0, 0, 1, "Mode", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_of t(line2, plotkind::cdfexport);
        give_grid(t, 9, 0);
        evalproblem modes;
        t.run.problem = &modes;
        t.run.time_dependent = std::uint8_t(c.time_dependent);
        t.run.stages = c.stages;
        t.run.eigen = std::uint8_t(c.eigen);
        // Asks for double precision, which is why every variable has type 6 below and the
        // tolerances can be as tight as 1e-12.
        t.run.cdfdouble = 1;
        // Functions and labels are parallel lists, so the new item needs an entry in both.
        t.rec().functions.append(testparse::parse("3*x"));
        t.rec().function_labels.push_text("v");
        for (int k = 1; k <= 3; ++k) {
            // Time, stage and mode change together in every case, so the record values show which
            // one the export took. For time they are 0.5, 1 and 1.5, otherwise 1, 2 and 3.
            t.run.time = 0.5 * k;
            t.run.stage = k;
            modes.mode = k;
            t.rec().draw_count = std::uint16_t(k);
            exporter::cdf_export(t.rec(), t.run);
        }
        // modes was declared after t and is destroyed before it, so the run must not keep a
        // pointer to it.
        t.run.problem = nullptr;
        EXPECT_EQ(t.files(), "t_01.cdf ");
        cdf_file f;
        ASSERT_EQ(f.read(t.text("t_01.cdf")), "");
        EXPECT_EQ(f.records, 3);
        ASSERT_EQ(f.dims.size(), 2u);
        // The header gives the record dimension length 0; the real number, 3, is in the record
        // count.
        EXPECT_EQ(f.dims[0], std::make_pair(std::string(c.record), 0));
        EXPECT_EQ(f.dims[1], std::make_pair(std::string("x"), 9));
        ASSERT_EQ(f.vars.size(), 4u);
        EXPECT_EQ(f.vars[0].name, c.record);
        EXPECT_EQ(f.vars[3].name, "v");
        for (const auto& v : f.vars) EXPECT_EQ(v.type, 6) << v.name;
        // Three records, then nothing.
        const auto& u = *f.find("u");
        // Variable 1 is x, which does not depend on the record and is stored once, so it is left
        // out. One record takes 8 + 72 + 72 = 152 bytes.
        std::int64_t record_size = f.vars[0].vsize + f.vars[2].vsize + f.vars[3].vsize;
        EXPECT_EQ(f.bytes.size(), std::size_t(f.vars[0].begin + 3 * record_size));
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(f.data(f.vars[0], r), std::vector<double>({c.values[r]}));
            const std::vector<double> uu = f.data(u, r), vv = f.data(f.vars[3], r);
            ASSERT_EQ(uu.size(), 9u);
            ASSERT_EQ(vv.size(), 9u);
            for (int i = 0; i < 9; ++i) {
                const double x = 0.25 * i;
                // x = 1 is the interface between the two materials, where u may have either side's
                // value. The item 3*x is continuous and is checked there as well.
                if (x != 1) {
                    EXPECT_NEAR(uu[std::size_t(i)], item_value(x < 1 ? 1 : 2, x, 0), 1e-12) << x;
                }
                EXPECT_NEAR(vv[std::size_t(i)], 3 * x, 1e-12) << x;
            }
        }
        // One range covers the three records; on x from 0 to 2 the item runs from 0 to 6.
        EXPECT_EQ(f.find("v")->find("valid_range")->values, std::vector<double>({0, 6}));
    }
}

TEST(CdfExport, NcdumpReadsTheFile) {
    // The exit status of the shell's lookup tells whether the tool is there; without it the test
    // is skipped, not failed.
    if (std::system("command -v ncdump > /dev/null 2>&1") != 0) GTEST_SKIP() << "ncdump (netcdf-bin) is not installed";
    run_of t(tri3, plotkind::cdfexport);
    give_grid(t, 4, 3);
    t.run.time_dependent = 1;
    for (int k = 1; k <= 2; ++k) {
        t.run.time = k;
        t.rec().draw_count = std::uint16_t(k);
        exporter::cdf_export(t.rec(), t.run);
    }
    const std::string file = (t.dir / "t_01.cdf").string();
    const std::string out = (t.dir / "dump.txt").string();
    // Error output goes to the same file, so a failure shows what ncdump complained about. The
    // quotes keep paths with blanks in one piece.
    ASSERT_EQ(std::system(("ncdump '" + file + "' > '" + out + "' 2>&1").c_str()), 0) << t.text("dump.txt");
    const std::string dump = t.text("dump.txt");
    // Setting SHOW_DUMP in the environment prints the dump for reading by eye.
    if (std::getenv("SHOW_DUMP")) std::printf("%s", dump.c_str());
    EXPECT_NE(dump.find("t = UNLIMITED ; // (2 currently)"), std::string::npos) << dump;
    // cdfdouble is not set in this run, so the item is written as float.
    EXPECT_NE(dump.find("float u(t, x, y) ;"), std::string::npos) << dump;
    EXPECT_NE(dump.find("u:missing_value = 9.99999993381581e+36 ;"), std::string::npos) << dump;
    EXPECT_NE(dump.find(":title = \"Two materials\" ;"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" t = 1, 2 ;"), std::string::npos) << dump;
}

TEST(CdfExport, VariableNamesAreUniqueAndKeepNoSlash) {
    // An item named like a coordinate or another item, or holding a "/", still gets a variable of its own.
    run_of t(line2, plotkind::cdfexport);
    give_grid(t, 3, 0);
    // Renames the run's first item so that it collides with the coordinate variable x, which keeps
    // its name while the item becomes x_2.
    t.rec().function_labels[1].assign("x");
    // The slash turns into an underscore, so both labels become a_b and the second one needs the
    // suffix _2. The suffix must therefore be chosen after the replacement.
    for (const char* label : {"a/b", "a/b"}) {
        t.rec().functions.append(testparse::parse("x"));
        t.rec().function_labels.push_text(label);
    }
    t.rec().draw_count = 1;
    exporter::cdf_export(t.rec(), t.run);
    cdf_file f;
    ASSERT_EQ(f.read(t.text("t_01.cdf")), "");
    std::vector<std::string> names;
    for (const auto& v : f.vars) names.push_back(v.name);
    EXPECT_EQ(names, std::vector<std::string>({"x", "x_2", "a_b", "a_b_2"}));
}

// A cut plane or a surface of a 3-D run has no regular grid to export: the
// request is a script error at its place (it used to be logged while the
// run went on as if the file had been written), and no file is made.
TEST(CdfExport, CutPlaneOrSurfaceOfA3DRunIsAScriptError) {
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut plane" : "surface");
        run_of t(tet4, plotkind::cdfexport);
        give_grid(t, 5, 5);
        plotbase& b = t.lists.bases[t.rec().base_index];
        // Each pass sets one of the two flags, so either one alone must be enough for the refusal.
        if (cut) b.oncutplane = 1;
        else b.onsurface = 1;
        t.rec().command_pos = textloc{nullptr, 5, 12};
        t.rec().draw_count = 1;
        // Stays 0 when nothing is raised, so a silent return fails the check on the code.
        int code = 0;
        std::string message;
        try {
            exporter::cdf_export(t.rec(), t.run);
        } catch (const rt_exception& e) {
            code = e.code;
            message = e.message;
        }
        EXPECT_EQ(code, rt_script);
        EXPECT_NE(message.find("netCDF export on a cut plane or surface is not available"), std::string::npos);
        // The refusal has to come before the file is opened, or an empty file would be left
        // behind.
        EXPECT_EQ(t.files(), "");
    }
}
