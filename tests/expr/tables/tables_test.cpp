// Table files: what they build, one case per error message, and malformed
// files that must end in a positioned error, never a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "base/runtime/rtexception.h"
#include "expr/records/identity.h"
#include "expr/records/params.h"
#include "expr/tables/tables.h"
#include "expr/trees/trees.h"

namespace {

// The names of a script with coordinates X, Y, variable U, definition K, a
// text value S and the time coordinate T.
class names : public table_scope {
public:
    // The numbers are chosen to show up in the dependency codes tested below: coordinates 1 and 2
    // give 1 and 2, variable 1 gives 5 and definition 7 gives 107. S exists but is of a kind that
    // no axis can depend on, which separates an unknown dependency from an undefined name.
    names() {
        add("X", ids::Coordinate, 1);
        add("Y", ids::Coordinate, 2);
        add("U", ids::Variable, 1);
        add("K", ids::Parameter, 7);
        add("S", ids::String, 1);
    }
    // The lookup is case-sensitive and the keys are upper case, while the table texts write x, 'u'
    // and t. The reader therefore has to fold names before it asks. The map keeps ownership of the
    // identity returned, and an unknown name gives null.
    identity* find(const char* name) override {
        auto it = ids_.find(name);
        return it == ids_.end() ? nullptr : it->second.get();
    }
    // T is not in the map, so the time coordinate is recognized through this call alone.
    bool is_time_name(const char* name) override { return std::string(name) == "T"; }
    void declare_time(const char*) override { ++time_declared; }
    int time_declared = 0;

private:
    void add(const char* n, int kind, int number) {
        auto id = std::make_unique<identity>(n, 0u);
        id->kind = kind;
        id->number = std::uint16_t(number);
        ids_[n] = std::move(id);
    }
    std::map<std::string, std::unique_ptr<identity>> ids_;
};

// Reads text as a table file into one record (or as many as names); returns
// the error message or "" (the line naming the file, which every error of the
// file ends with, is taken off and noted).
struct reading {
    // Holds the scope and the list beside the results, so the tables built by a read can be
    // examined after its reader is gone.
    names scope;
    Tablevec list;
    std::string message;
    int line = 0, column = 0;
    bool names_file = false;

    // Adds its target records before parsing, since the data sections are stored into them in
    // order. A selector of 0 means none. Only rt_exception is caught, so another kind of exception
    // fails the calling test. After a successful read line, column and names_file keep their
    // earlier values; only message is cleared.
    std::string read(const char* text, int records = 1, table_scope* s = nullptr, int selector = 0) {
        parse_table reader(list, s ? s : &scope, textloc{});
        for (int r = 0; r < records; ++r) reader.add_target(tables::new_table(list, "data.tbl").number);
        if (selector) reader.set_selector(selector);
        reader.load("data.tbl", text);
        message.clear();
        try {
            reader.parse();
        } catch (const rt_exception& e) {
            message = e.message;
            const std::string in = "\nin Table File 'data.tbl'";
            // The length is tested first, because the start of the suffix would otherwise be
            // computed below zero.
            names_file = message.size() >= in.size() && message.compare(message.size() - in.size(), in.size(), in) == 0;
            if (names_file) message.resize(message.size() - in.size());
            if (e.location) line = e.location->line, column = e.location->column;
        }
        return message;
    }
    const tabledata& grid(int n = 1) { return *list[n].grid; }
};

}  // namespace

TEST(TableFile, OneAxisTable) {
    reading r;
    ASSERT_EQ(r.read("x 3 1 2 3 data 10 20 30"), "");
    const tabledata& g = r.grid();
    EXPECT_EQ(g.dimension, 1);
    EXPECT_EQ(r.list[1].deps[0], 1);
    tablecursor c;
    // Halfway between 10 and 20 gives 15, and the slope between 2 and 3 is (30 - 20) / 1 = 10.
    EXPECT_DOUBLE_EQ(g.value(c, 1.5), 15);
    EXPECT_DOUBLE_EQ(g.derivative(c, 1, 2.5), 10);
}

TEST(TableFile, SignsCommentsAndDependencies) {
    reading r;
    const char* text =
        "{ a table }\n"
        "'u' 2 --3 4   ! two signs\n"
        "K 2 +-3 .5 /* reals */\n"
        "DATA 1 2 3 4\n";
    ASSERT_EQ(r.read(text), "");
    const tabledata& g = r.grid();
    EXPECT_EQ(g.dimension, 2);
    // Signs combine: two minuses give 3, and plus followed by minus gives -3.
    EXPECT_EQ(g.x[1], 3);
    EXPECT_EQ(g.y[1], -3);
    EXPECT_EQ(g.y[2], 0.5);
    EXPECT_EQ(r.list[1].deps[0], 5);    // variable 1
    EXPECT_EQ(r.list[1].deps[1], 107);  // definition 7
    // The first axis varies fastest, so the rows are 1 2 and 3 4, and the first entry of the
    // second row is 3.
    EXPECT_EQ(g.values2[2][1], 3);
    // A selector in the script wins over the file's name.
    reading s;
    // The file says x, which alone would give dependency 1; selector 2 replaces it.
    ASSERT_EQ(s.read("x 2 0 1 data 0 1", 1, nullptr, 2), "");
    EXPECT_EQ(s.list[1].deps[0], 2);
    // The time coordinate's name declares time.
    reading t;
    ASSERT_EQ(t.read("t 2 0 1 data 0 1"), "");
    EXPECT_EQ(t.list[1].deps[0], 4);
    EXPECT_EQ(t.scope.time_declared, 1);
}

TEST(TableFile, LinearDataIsReproduced) {
    reading r;
    // f = 1 + 2x - y on a 3 x 2 grid, listed with x varying fastest.
    ASSERT_EQ(r.read("x 3 0 1 3 y 2 0 2 data 1 3 7  -1 1 5"), "");
    tablecursor c;
    // Starts at negative zero, which must land in the first interval just as zero does. Steps of
    // 0.25 are exact in binary, so the last pass is at 3, the end of the axis.
    for (double x = -0.0; x <= 3; x += 0.25)
        for (double y = 0; y <= 2; y += 0.5) EXPECT_NEAR(r.grid().value(c, x, y), 1 + 2 * x - y, 1e-12);
}

TEST(TableFile, DefinitionsFillOneRecordPerSection) {
    reading r;
    // Both sections share the one axis. At 0.5 the first gives 1.5 and the second (5 + 7) / 2 = 6.
    ASSERT_EQ(r.read("x 2 0 1 data 1 2 data 5 7", 2), "");
    tablecursor c;
    EXPECT_DOUBLE_EQ(r.grid(1).value(c, 0.5), 1.5);
    EXPECT_DOUBLE_EQ(r.grid(2).value(c, 0.5), 6);
    reading s;
    // The same text with a single record: the second section has nowhere to go and is refused.
    EXPECT_EQ(s.read("x 2 0 1 data 1 2 data 5 7", 1),
              "More DATA sections than tables named by the reference\n"
              "(TABLEDEF('file', name1, name2, ...) names a table for each section)");
    EXPECT_TRUE(s.names_file);  // the error is at a line of the table file, not of the script
}

TEST(TableFile, ErrorMessages) {
    const std::string repair = "\nPlease EXIT Quorvan to repair the file.";
    struct Case {
        const char* text;
        std::string message;
    };
    // Some neighbours differ only in the rule they reach. A count of nine digits is read and then
    // refused as too large, while ten digits already overflow. With five values on a 2 by 2 grid
    // the fifth would open row 3, hence [3][1]. Values are counted against the product of the
    // axes, so three values on that grid are too few.
    const Case cases[] = {
        {"x 3 1 2 2 data 1 2 3", "Duplicate Coordinate Entry\nQuorvan cannot interpolate in a zero-width interval."},
        {"x 3 1 3 2 data 1 2 3", "Table coordinates must be monotonic increasing."},
        {"x 3 1 2 3 4 data 1 2 3", "Too Many Coordinate Points"},
        {"x 1 1 data 1", "Table <data.tbl> Has NO DATA\nPlease EXIT Quorvan and repair it."},
        {"x 3 1 2 y 2 0 1 data 1", "Wrong Number of Coordinate Points" + repair},
        {"x 3 1 2 data 1", "Wrong Number of Coordinate Points" + repair},
        {"x 2 0 1 y 2 0 1 data 1 2 3 4 5", "Too many data points [3][1] of [2][2]" + repair},
        {"x 2 0 1 data 1 2 3", "Too many data points [3] of [2]" + repair},
        {"x 2 0 1 y 2 0 1 data 1 2 3", "Too few data points [3] of [4]" + repair},
        {"x 3 1 2 3 data 10 20", "Too few data points [2] of [3]" + repair},
        {"s 2 0 1 data 1 2", "Unknown Dependency"},
        {"w 2 0 1 data 1 2", "UNDEFINED NAME"},
        {"x 1234567890 1 data 1", "Integer Overflow (>9 digits)"},
        {"x 2 0 1 data 1 * 2", "Illegal Character"},
        {"data 1 2", "Illegal Symbol"},
        {"x 2.5 0 1 data 1 2", "Illegal Symbol"},
        {"x 2 0 1", "Illegal Symbol"},
        {"x 2 0 1 data 1 2 y", "Illegal Symbol"},
        {"x 2 0 1 y 2 0 1 x 2 0 1 y 2 0 1 data 1", "A table has at most three coordinate blocks"},
        {"x 999999999 1 data 1",
         "Table <data.tbl> declares 999999999 coordinate points; a table may hold at most 20000000 values" + repair},
        {"x 2 0 1 data 'text'", "Illegal Symbol"},
        {"x 2 0 1 data 1 2 { open", "Unterminated Comment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new reading for each case keeps records and positions of one error out of the next.
        reading r;
        EXPECT_EQ(r.read(c.text), c.message);
    }
    // Each axis within its cap, the grid beyond the total.
    std::string big = "x 5000";
    // 5000 by 5000 is 25000000 values, over the total of 20000000, although one axis alone is well
    // under it. The y axis lists a single coordinate, so the expected message also shows that the
    // size is refused before the coordinates are counted.
    for (int i = 1; i <= 5000; ++i) big += " " + std::to_string(i);
    big += " y 5000 1 data 1";
    reading b;
    EXPECT_EQ(b.read(big.c_str()),
              "Table <data.tbl> declares 5000 coordinate points; a table may hold at most 20000000 values" + repair);
    // Without the script's names.
    Tablevec list;
    parse_table reader(list, nullptr, textloc{});
    reader.add_target(tables::new_table(list, "n").number);
    reader.load("n", "x 2 0 1 data 1 2");
    try {
        reader.parse();
        ADD_FAILURE();
    } catch (const rt_exception& e) {
        // This reader is used directly, so the line naming the file is still on the message.
        EXPECT_EQ(e.message, "NO NAME TABLE SELECTED.\nin Table File 'n'");
    }
}

TEST(TableFile, ErrorsArePositioned) {
    reading r;
    EXPECT_EQ(r.read("x 3\n 1 2 2\ndata 1 2 3"), "Duplicate Coordinate Entry\nQuorvan cannot interpolate in a zero-width interval.");
    EXPECT_EQ(r.line, 2);
    // Columns count from 1 and include the leading blank, so the second 2 of that line stands in
    // column 6.
    EXPECT_EQ(r.column, 6);
}

TEST(TableFile, MissingFile) {
    Tablevec list;
    names scope;
    parse_table reader(list, &scope, textloc{});
    try {
        reader.open("/nonexistent/none.tbl", "/nonexistent");
        ADD_FAILURE();
    } catch (const rt_exception& e) {
        // The file was not opened, so the message names the path itself and has no closing line
        // about a table file.
        EXPECT_EQ(e.message, "Missing TABLE File /nonexistent/none.tbl");
    }
}

TEST(TableFile, MalformedFilesEndInAnError) {
    // Mutations of a valid file: every one is read or refused, none crashes.
    const std::string base = "x 4 0 1 2 3 y 3 -1 0 1 { c } data 1 2 3 4 5 6 7 8 9 10 11 12 ! end\n";
    const char alphabet[] = "xy0123456789-+.e {}!*/'\"\ndataDATA";
    // The seed is fixed and the numbers are reduced by remainder, so a failing mutation comes back
    // on the next run.
    std::mt19937 gen(12345);
    int refused = 0;
    for (int n = 0; n < 3000; ++n) {
        std::string text = base;
        int edits = 1 + int(gen() % 4);
        for (int k = 0; k < edits; ++k) {
            // The position may equal the length. Inserting there appends; erasing and replacing
            // need an existing character, so they check first.
            std::size_t at = gen() % (text.size() + 1);
            switch (gen() % 3) {
            // The size is reduced by one to leave out the terminating null, which would cut the
            // text short when it is passed on as a C string.
            case 0: text.insert(at, 1, alphabet[gen() % (sizeof alphabet - 1)]); break;
            case 1:
                if (at < text.size()) text.erase(at, 1);
                break;
            default:
                if (at < text.size()) text[at] = alphabet[gen() % (sizeof alphabet - 1)];
            }
        }
        reading r;
        if (!r.read(text.c_str()).empty()) ++refused;
    }
    // Guards against a mutation loop that does not reach the error paths.
    EXPECT_GT(refused, 0);
}

TEST(TableReference, ScriptActionsReadTheFileFromTheScriptFolder) {
    std::string folder = testing::TempDir();
    std::string path = folder + "/qv_table_ref.tbl";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("w 3 1 2 3\ndata 10 20 30\ndata 1 2 3\n", f);
    std::fclose(f);
    names scope;
    Tablevec list;
    table_reference ref;
    textloc where{};
    // The steps depend on each other: tabledef1 starts the reference, table2 gives the selector,
    // tabledef2 adds a name for the next data section, and tablex does the reading. The selector
    // is essential here, because w is not in the scope.
    tables::tabledef1(ref, list, &scope, "qv_table_ref.tbl", folder.c_str(), where, nullptr, 0);
    identity y("Y", 0u);
    y.kind = ids::Coordinate;
    y.number = 2;
    tables::table2(ref, &y, where);
    tables::tabledef2(ref, "second");
    ASSERT_TRUE(ref.node);
    EXPECT_EQ(ref.node->op, unsigned(ops::tableval));
    EXPECT_EQ(ref.node->index, 1);
    EXPECT_EQ(ref.value_flag, 0);
    tables::tablex(ref);
    // The reader exists only while the reference is being built; tablex gives it up.
    EXPECT_EQ(ref.reader, nullptr);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list[2].name, "second");
    EXPECT_EQ(list[1].deps[0], 2);  // the selector, though the file's name is unknown
    paramtable pt;
    pt.tables = &list;
    EXPECT_EQ(params::table_axis(pt, 1, 1), 2);
    // There are two tables, so number 3 is out of range and yields 0 instead of an axis.
    EXPECT_EQ(params::table_axis(pt, 3, 1), 0);
    tablecursor c;
    // The sections differ by a factor of ten, so a swap of the two records would be noticed.
    EXPECT_DOUBLE_EQ(list[1].grid->value(c, 2.5), 25);
    EXPECT_DOUBLE_EQ(list[2].grid->value(c, 2.5), 2.5);
    trees::destruct_tree(&ref.node);
    // A selector that is not a coordinate, variable or definition.
    identity s("S", 0u);
    s.kind = ids::String;
    try {
        tables::table2(ref, &s, where);
        ADD_FAILURE();
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.message, "Bad dependency selector");
    }
    std::remove(path.c_str());
}
