// The TABLE export samples the plotted items on a grid over the mesh and
// writes them in the data-table layout: read back by the data-table reader
// the file reproduces the items (exact for bilinear functions), with or
// without its header, and a one-point axis lies at the middle of its range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/mesh/meshfixtures.h"
#include "tests/plots/exports/exportrun.h"
#include "base/runtime/progident.h"
#include "base/runtime/rtexception.h"
#include "expr/exprparse.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/records/identity.h"
#include "expr/tables/tables.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "mesh/model/compmesh.h"
#include "plots/exports/exporter.h"
#include "plots/meshes/plotmesh.h"
#include "plots/plotrun.h"

namespace {

namespace fs = std::filesystem;

// X and Y as coordinates 1 and 2.
class xy_names : public table_scope {
public:
    // The number given here is what a parsed table later shows in its deps: 1 for X and 2 for Y,
    // as the reader test checks.
    xy_names() {
        for (int k = 1; k <= 2; ++k) {
            ids_[k - 1] = std::make_unique<identity>(k == 1 ? "X" : "Y", 0u);
            ids_[k - 1]->kind = ids::Coordinate;
            ids_[k - 1]->number = std::uint16_t(k);
        }
    }
    // Compares the whole name, case included, and returns null when neither matches. The pointer
    // handed out stays owned by ids_, so the scope has to outlive whatever keeps it.
    identity* find(const char* name) override {
        for (auto& id : ids_)
            if (std::string(id->name.c_str()) == name) return id.get();
        return nullptr;
    }
    bool is_time_name(const char*) override { return false; }
    void declare_time(const char*) override {}

private:
    std::unique_ptr<identity> ids_[2];
};

// A run over the unit square meshed 4 x 4, with one TABLE record of the items.
struct table_run {
    // The process id keeps test programs running side by side apart. Within one process the path
    // is the same for each table_run, so two must not be alive together: the first to go would
    // delete the other's files.
    fs::path dir = fs::temp_directory_path() / ("qv_tblexp_" + std::to_string(::getpid()));
    compmesh mesh{nullptr, meshbasis::tri3, true, false};
    evalcontext ctx;
    fem::element elem;
    fem::localize point;
    plot_lists lists;
    // Holds raw pointers to the members above, set in the constructor; a copied table_run would
    // still point into the one it was copied from.
    plot_run run;

    explicit table_run(std::initializer_list<std::pair<const char*, const char*>> items) {
        fs::create_directories(dir);
        fixtures::grid(mesh, 4);
        treeval::bind_context(ctx, nullptr, nullptr);
        elem.setup(meshbasis::tri3);
        run.mesh = &mesh;
        run.ctx = &ctx;
        run.elem = &elem;
        run.point = &point;
        run.lists = &lists;
        // Folder, problem name and the list index 1 set below lead to the file t_01.tbl that
        // text() opens; if one of them changes, text() must follow.
        run.folder.assign((dir.string() + "/").c_str());
        run.problem_name.assign("t");
        run.header_text.assign("t.pde  now");
        // The lists count from 1, so this first record is records[1], the one rec() returns.
        int k = lists.records.append_new();
        plotrec& rec = lists.records[k];
        rec.kind = plotkind::tblexport;
        rec.list_index = 1;
        rec.captions.push_text("items");
        for (auto& it : items) {
            rec.function_labels.push_text(it.first);
            rec.functions.append(testparse::parse(it.second));
        }
    }
    ~table_run() {
        // With an error code, remove_all reports a folder it cannot delete instead of throwing; an
        // exception leaving a destructor would end the program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    plotrec& rec() { return lists.records[1]; }
    // A file that was not written gives an empty string, so tests that look at text[0] first
    // assert that the text is not empty.
    std::string text() {
        std::ifstream in(dir / "t_01.tbl");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace

TEST(TableExport, TheReaderReproducesTheItems) {
    for (bool header : {true, false}) {
        SCOPED_TRACE(header ? "with header" : "NOHEADER");
        table_run t({{"f", "1 + 2*x - y"}, {"g {x*y}", "x*y"}});
        // Five by three points over the unit square: x at 0, 0.25, 0.5, 0.75, 1 and y at 0, 0.5,
        // 1.
        t.rec().print_points[0] = 5;
        t.rec().print_points[1] = 3;
        t.rec().noheader = header ? 0 : 1;
        exporter::table_export(t.rec(), t.run);
        std::string text = t.text();
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text[0] == '{', header);
        Tablevec list;
        xy_names scope;
        parse_table reader(list, &scope, textloc{});
        // One target per item, in the order of the items: list[1] receives f and list[2] receives
        // g.
        reader.add_target(tables::new_table(list, "t_01.tbl").number);
        reader.add_target(tables::new_table(list, "t_01.tbl").number);
        reader.load("t_01.tbl", text.c_str());
        ASSERT_NO_THROW(reader.parse());
        const tabledata& f = *list[1].grid;
        const tabledata& g = *list[2].grid;
        ASSERT_EQ(f.dimension, 2);
        EXPECT_EQ(f.x.count(), 5);
        EXPECT_EQ(f.y.count(), 3);
        EXPECT_EQ(list[1].deps[0], 1);
        EXPECT_EQ(list[1].deps[1], 2);
        tablecursor c;
        // These steps also fall between the grid points, so interpolation is tested and not just
        // the stored values: at (0.125, 0.2) f is 1.05 and g is 0.025. The end at 1.0001 leaves
        // room for rounding in the summed steps, so that 1 itself is included.
        for (double x = 0; x <= 1.0001; x += 0.125)
            for (double y = 0; y <= 1.0001; y += 0.2) {
                EXPECT_NEAR(f.value(c, x, y), 1 + 2 * x - y, 1e-9) << x << " " << y;
                EXPECT_NEAR(g.value(c, x, y), x * y, 1e-9) << x << " " << y;
            }
    }
}

TEST(TableExport, AOnePointAxisLiesAtTheMiddle) {
    table_run t({{"f", "1 + 2*x - y"}});
    t.rec().print_points[0] = 1;
    t.rec().print_points[1] = 2;
    // Without a header the first word of the file is the axis name, which the word-by-word reading
    // below relies on.
    t.rec().noheader = 1;
    exporter::table_export(t.rec(), t.run);
    std::istringstream in(t.text());
    std::string word;
    double x = 0, y0 = 0, y1 = 0, v0 = 0, v1 = 0;
    int nx = 0, ny = 0;
    in >> word >> nx >> x;
    EXPECT_EQ(word, "x");
    EXPECT_EQ(nx, 1);
    in >> word >> ny >> y0 >> y1;
    EXPECT_EQ(word, "y");
    EXPECT_EQ(ny, 2);
    in >> word;
    EXPECT_EQ(word, "DATA");
    // Drops whatever follows DATA on its line, so the next read starts at the values; word is just
    // a place to put it.
    std::getline(in, word);
    in >> v0 >> v1;
    // The single x lies at (0 + 1) / 2 = 0.5, while the two y values take the ends of the range.
    // The values are then 1 + 2 * 0.5 - 0 = 2 and 1 + 2 * 0.5 - 1 = 1.
    EXPECT_DOUBLE_EQ(x, 0.5);
    EXPECT_DOUBLE_EQ(y0, 0);
    EXPECT_DOUBLE_EQ(y1, 1);
    EXPECT_NEAR(v0, 2, 1e-9);
    EXPECT_NEAR(v1, 1, 1e-9);
}

TEST(TableExport, FormattedPointsOutsideTheMeshAreComments) {
    table_run t({{"f", "1 + 2*x - y"}});
    // A zoom window reaching past the mesh on the right: x from 0 to 2.
    plotbase& b = t.lists.bases[t.lists.bases.push(nullptr)];
    // Entries 0 and 1 are the low corner in x and y, entries 3 and 4 the high corner; entry 2 is
    // passed over because the problem is flat.
    b.zoombox[0] = 0, b.zoombox[1] = 0, b.zoombox[3] = 2, b.zoombox[4] = 1;
    t.rec().base_index = std::uint16_t(b.pbasenum ? b.pbasenum : 1);
    // Three x values over 0 to 2 give 0, 1 and 2, and two y values give 0 and 1: six points, two
    // of them off the mesh.
    t.rec().print_points[0] = 3;
    t.rec().print_points[1] = 2;
    t.rec().has_format = 1;
    t.rec().dropout = 1;
    t.rec().format.assign("#x#y#1");
    exporter::table_export(t.rec(), t.run);
    std::istringstream in(t.text());
    std::string line;
    int inside = 0, outside = 0;
    while (std::getline(in, line)) {
        // A point off the mesh has to open and close its brace on the same line, or the rows after
        // it would be swallowed by the comment.
        if (line.rfind("{ exterior:", 0) == 0) {
            ++outside;
            EXPECT_EQ(line.back(), '}');
        } else if (!line.empty() && line[0] == ' ') {
            // A line that starts with a blank must be a full row of x, y and value. Header lines
            // match neither branch and are not counted.
            double x, y, v;
            std::istringstream l(line);
            ASSERT_TRUE(bool(l >> x >> y >> v)) << line;
            EXPECT_LE(x, 1.0);
            EXPECT_NEAR(v, 1 + 2 * x - y, 1e-9);
            ++inside;
        }
    }
    EXPECT_EQ(inside, 4);   // x = 0 and 1 at both heights
    EXPECT_EQ(outside, 2);  // x = 2
}

TEST(TableExport, AFormatBeyondItsValuesStopsBeforeAnyFileIsWritten) {
    table_run t({{"f", "1 + 2*x - y"}});
    t.rec().has_format = 1;
    // With one item #1 is the last valid index, so #2 is the one refused.
    t.rec().format.assign("#x #1 #2");
    t.rec().format_pos = textloc{nullptr, 7, 3};
    fixtures::StreamCapture quiet;
    try {
        exporter::table_export(t.rec(), t.run);
        // ADD_FAILURE records the failure and goes on, so the folder is still checked at the end.
        ADD_FAILURE() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_NE(e.message.find("Illegal Argument Index"), std::string::npos);
        ASSERT_TRUE(e.location.has_value());
        // The error carries the position stored in format_pos, which points the user at the FORMAT
        // and not at the place where the export ran.
        EXPECT_EQ(e.location->line, 3);
    }
    EXPECT_TRUE(fs::is_empty(t.dir));
}

TEST(TableExport, AnElevationPrintResamplesAlongTheLine) {
    table_run t({{"f", "x"}});
    // A line plot mesh of three nodes at distances 0, 1 and 3 along the x axis, f = 2 d + 1 there.
    plotbase& b = t.lists.bases[t.lists.bases.push(nullptr)];
    b.pmesh = std::make_unique<plotmesh>(meshbasis::lin2);
    for (double d : {0.0, 1.0, 3.0}) b.pmesh->new_plot_node(dpoint3{d, 0, 0}, 0);
    plotrec& r = t.rec();
    r.kind = plotkind::lineout;
    // One vector per item, indexed by plot node from 1: the values at distances 0, 1 and 3 are 1,
    // 3 and 7.
    r.line_data.Create(1);
    r.line_data[1].create(3);
    for (int n = 1; n <= 3; ++n) r.line_data[1][n] = 2 * b.pmesh->POS[n].x + 1;
    r.integrals.create(1);
    // The integral of 2 d + 1 from 0 to 3 is 9 + 3 = 12. It is set by hand here, and the printed
    // line must show this stored value.
    r.integrals[1] = 12;
    r.integrate = 1;
    r.noheader = 1;
    struct Case {
        int points;
        std::vector<double> at;
    };
    // A count of 0 prints the plot's own nodes, 4 spreads points evenly over the length and 1
    // takes the middle. With 4 points the distance 2 is no node: it lies halfway between nodes 1
    // and 3, giving (3 + 7) / 2 = 5.
    for (const Case& c : {Case{0, {0, 1, 3}}, Case{4, {0, 1, 2, 3}}, Case{1, {1.5}}}) {
        SCOPED_TRACE(c.points);
        r.print_points[0] = std::uint16_t(c.points);
        exporter::print_lineout(r, t.run, b);
        std::ifstream in(t.dir / "t.p01");
        std::string label, data, name;
        int n = 0;
        in >> label >> n;
        ASSERT_EQ(n, int(c.at.size()));
        std::vector<double> d(std::size_t(n), 0), v(std::size_t(n), 0);
        for (double& x : d) in >> x;
        std::string rest;
        in >> data;
        EXPECT_EQ(data, "DATA");
        // The first getline only finishes the DATA line; the second reads the integral, which
        // stands as a comment between DATA and the values.
        std::getline(in, rest);
        std::getline(in, rest);
        EXPECT_EQ(rest, "{ Integral=1.2000000000e+01 }");
        for (double& x : v) in >> x;
        // One check after the last read covers all of them, since a stream that has failed stays
        // failed; a file that is too short stops here.
        ASSERT_TRUE(bool(in));
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(d[std::size_t(i)], c.at[std::size_t(i)], 1e-12);
            EXPECT_NEAR(v[std::size_t(i)], 2 * c.at[std::size_t(i)] + 1, 1e-12);
        }
    }
    // With FORMAT: distance, physical point and value per line.
    r.print_points[0] = 2;
    // Set after the loop, because the cases above need the table layout. Two points are the ends
    // of the line, so the rows are 0 0 1 and 3 3 7.
    r.has_format = 1;
    r.format.assign("#d#x#1");
    exporter::print_lineout(r, t.run, b);
    std::ifstream in(t.dir / "t.p01");
    double d = 0, x = 0, v = 0;
    in >> d >> x >> v;
    EXPECT_EQ(d, 0);
    EXPECT_EQ(v, 1);
    in >> d >> x >> v;
    EXPECT_EQ(d, 3);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(v, 7);
}

namespace {

// A run that keeps the warnings it shows and the outputs it reports unwritten.
struct recording_run : plot_run {
    std::vector<std::pair<std::string, std::string>> warnings;
    std::vector<std::string> missing;
    // Both overrides copy their text into strings, so the test can read it after the export
    // whatever becomes of the pointers.
    void warning_box(const char* caption, const char* text) override { warnings.emplace_back(caption, text); }
    void unwritten(const char* what) override { missing.emplace_back(what); }
};

}  // namespace

TEST(TableExport, ATableOnACutOrASurfaceOfA3DProblemIsRefused) {
    // Two tetrahedra of two materials; the TABLE's geometry record decides.
    struct Case {
        const char* name;
        bool cut, surface, format;
    };
    const Case cases[] = {
        {"cut plane", true, false, false},
        {"surface, FORMAT", false, true, true},
        {"volume grid", false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        table_run t({{"f", "1 + 2*x - y"}});
        // The tetrahedra replace the flat mesh of t, which still supplies the item, the lists, the
        // context and the folder; text() therefore finds this run's file.
        compmesh tets(nullptr, meshbasis::tet4, true, false);
        exportrun::build(tets, exportrun::tet4);
        recording_run run;
        run.mesh = &tets;
        run.ctx = &t.ctx;
        fem::element elem;
        elem.setup(meshbasis::tet4);
        run.elem = &elem;
        run.point = &t.point;
        run.lists = &t.lists;
        run.dimension = 3;
        run.folder = t.run.folder;
        run.problem_name.assign("t");
        run.header_text.assign("t.pde  now");
        plotbase& b = t.lists.bases[t.lists.bases.push(nullptr)];
        b.oncutplane = k.cut ? 1 : 0;
        b.onsurface = k.surface ? 1 : 0;
        t.rec().base_index = std::uint16_t(b.pbasenum ? b.pbasenum : 1);
        for (int a = 0; a < 3; ++a) t.rec().print_points[a] = 3;
        if (k.format) {
            t.rec().has_format = 1;
            t.rec().format.assign("#x#y#z#1");
        }
        exporter::table_export(t.rec(), run);
        const std::string text = t.text();
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text[0], '{');
        const bool refused = k.cut || k.surface;
        // The volume grid is the control case: the same mesh and item, but neither flag set, must
        // give a z axis and data without complaint.
        if (!refused) {
            EXPECT_TRUE(run.warnings.empty());
            EXPECT_TRUE(run.missing.empty());
            EXPECT_NE(text.find(" z 3"), std::string::npos) << text;
            EXPECT_NE(text.find("DATA"), std::string::npos) << text;
            continue;
        }
        ASSERT_EQ(run.warnings.size(), 1u);
        EXPECT_EQ(run.warnings[0].first, product_identity::product_name.c_str());
        EXPECT_EQ(run.warnings[0].second, "TABLE on Surface not yet implemented.");
        // The run ends saying the table is missing, naming its file.
        ASSERT_EQ(run.missing.size(), 1u);
        EXPECT_NE(run.missing[0].find("t_01.tbl"), std::string::npos) << run.missing[0];
        // The file keeps its header and, without FORMAT, the x and y axes
        // over the mesh's box (x and y from 0 to 1): nothing else.
        const std::size_t end = text.find("}\n");
        // The first closing brace at a line's end finishes the header; skipping two characters,
        // brace and newline, leaves the body.
        ASSERT_NE(end, std::string::npos);
        std::istringstream rest(text.substr(end + 2));
        std::vector<std::string> words;
        for (std::string w; rest >> w;) words.push_back(w);
        const std::vector<std::string> axes = {"x", "3", "0", "0.5", "1", "y", "3", "0", "0.5", "1"};
        if (k.format) {
            EXPECT_TRUE(words.empty()) << text;
        } else {
            ASSERT_EQ(words.size(), axes.size()) << text;
            // Ten words in two groups of five: a name, a count and three coordinates. Name and
            // count must match as text, the coordinates as numbers, so 0.5 may be spelled
            // differently.
            for (std::size_t i = 0; i < axes.size(); ++i)
                if (i % 5 < 2) EXPECT_EQ(words[i], axes[i]) << text;
                else EXPECT_DOUBLE_EQ(std::stod(words[i]), std::stod(axes[i])) << text;
        }
    }
}
