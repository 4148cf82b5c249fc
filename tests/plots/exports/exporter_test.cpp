// Export files: the names they get, the FORMAT language of user-formatted
// lines, and names written into tables, which the data-table reader must
// read back as written (the quoted forms) or skip as comments.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/comma_locale.h"
#include "base/runtime/rtexception.h"
#include "expr/records/identity.h"
#include "expr/tables/tables.h"
#include "plots/exports/exporter.h"
#include "plots/plotrun.h"

namespace {

// What print_point writes for the FORMAT text and values ("ERROR: msg" when it raises).
std::string formatted(const char* format, std::vector<double> vals, bool exterior = false) {
    // The vector counts from 1, so the first value lands at index 1, the one that #1 refers to.
    dvector values(int(vals.size()));
    for (std::size_t i = 0; i < vals.size(); ++i) values[int(i) + 1] = vals[i];
    char* buf = nullptr;
    std::size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    const double xyz[3] = {1.5, -2, 0.25};
    std::string error;
    try {
        // Fixed arguments that the cases can recognise: #p writes 10, #q 20, #d 3 and #t 0.5,
        // while #x, #y and #z take the point.
        exporter::print_point(f, 10, 20, xyz, 3, 0.5, values, format, textloc{}, exterior);
    } catch (const rt_exception& e) {
        error = "ERROR: " + e.message;
    }
    // Closing completes buf and len, so it comes before buf is read, and it happens after a raised
    // error as well. The buffer then belongs to this function and is freed below.
    std::fclose(f);
    std::string out = buf ? buf : "";
    std::free(buf);
    // A raised error replaces whatever part of the line had been written by then.
    return error.empty() ? out : error;
}

// A table scope that knows every name as coordinate 1 and records the names asked for.
class any_name : public table_scope {
public:
    identity* find(const char* name) override {
        asked.push_back(name);
        // The identities are held by pointer, so those already handed to the reader stay valid
        // when the list grows.
        ids_.push_back(std::make_unique<identity>(name, 0u));
        ids_.back()->kind = ids::Coordinate;
        ids_.back()->number = 1;
        return ids_.back().get();
    }
    // No name counts as time, so a table's first name is looked up through find and shows up in
    // asked.
    bool is_time_name(const char*) override { return false; }
    void declare_time(const char*) override {}
    std::vector<std::string> asked;

private:
    std::vector<std::unique_ptr<identity>> ids_;
};

// Reads a table text; "" or the reader's message.
std::string read_table(const std::string& text, any_name& scope, Tablevec& list) {
    parse_table reader(list, &scope, textloc{});
    // The target table exists before the text is parsed, and the values go into it. With a fresh
    // list it is the table at index 1, which the tests then read.
    reader.add_target(tables::new_table(list, "t.tbl").number);
    reader.load("t.tbl", text.c_str());
    try {
        reader.parse();
    } catch (const rt_exception& e) {
        return e.message;
    }
    return "";
}


}  // namespace

TEST(ExportFormat, CodesWriteTheirFields) {
    // values become #1, #2 and so on; text is the whole line with its line end, or the error
    // message.
    struct Case {
        const char* format;
        std::vector<double> values;
        const char* text;
    };
    const Case cases[] = {
        // #x: 12 digits right-aligned in 15 columns; #b a tab; #1 a blank and
        // the value in 12 trimmed digits (its first column the sign).
        {"#x#b#1", {2}, "   1.5000000000\t  2.\n"},
        {"#X #Y #Z", {}, "   1.5000000000   -2.0000000000    0.2500000000\n"},
        {"#p#q#d#t", {}, "   10.000000000   20.000000000   3.0000000000   0.5000000000\n"},
        // A repeat runs over every value, closed by #E or by the end of the text.
        {"#r#i#e", {1, 2, 3}, "  1.  2.  3.\n"},
        {"#r#i", {1, 2, 3}, "  1.  2.  3.\n"},
        {"#r#i,#e!", {4, 5}, "  4.,  5.,!\n"},
        // Two-digit value numbers; commas, line ends and plain text pass through.
        {"a#2#,#1#nb", {7, 8}, "a  8.,  7.\nb\n"},
        {"#10", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10.5}, "  10.5\n"},
        // An unknown code writes the first value, then the character.
        {"#k", {6}, "  6.k\n"},
        // Outside a repeat #I stands for the first value.
        {"#i", {9, 8}, "  9.\n"},
        {"#3", {1, 2}, "ERROR: Illegal Argument Index"},
        {"#0", {1}, "ERROR: Illegal Argument Index"},
        {"end#", {1}, "end#\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(formatted(c.format, c.values), c.text);
    }
}

TEST(ExportFormat, ExteriorLinesAreTableComments) {
    std::string line = formatted("#1 {#2} /*", {1, 2}, true);
    // Braces become round brackets and the slash and star are pulled apart, so nothing in the line
    // can open or close a comment except the outer pair.
    EXPECT_EQ(line, "{ exterior:   1. (  2.) / * }\n");
    // The table reader skips it whole.
    any_name scope;
    Tablevec list;
    // The comment stands between the grid and the data, so any part of it that leaked out would
    // upset the reading.
    EXPECT_EQ(read_table("x 2 0 1 " + line + " data 5 7", scope, list), "");
    tablecursor cur;
    // Halfway between the values 5 at 0 and 7 at 1, which shows that both were read after the
    // comment.
    EXPECT_DOUBLE_EQ(list[1].grid->value(cur, 0.5), 6);
}

TEST(ExportFiles, NamesFollowTheRecordAndTheRun) {
    // kind 2 puts the list number before the extension, as in run_03.tbl, and kind 1 puts it after
    // .p, as in run.p03. A time-dependent run adds count as a suffix, a staged run adds stage, and
    // no_suffix drops it.
    struct Case {
        const char* label;
        int index, kind;
        const char* file;  // FILE clause, null: none
        int time_dependent, stages, stage, count;
        bool no_suffix;
        const char* name;
    };
    const Case cases[] = {
        {"table, steady", 3, 2, nullptr, 0, 0, 1, 1, false, "/d/run_03.tbl"},
        {"print, steady", 3, 1, nullptr, 0, 0, 1, 1, false, "/d/run.p03"},
        {"table, fourth output", 3, 2, nullptr, 1, 0, 1, 4, false, "/d/run_03_4.tbl"},
        {"table, merged", 3, 2, nullptr, 1, 0, 1, 4, true, "/d/run_03.tbl"},
        {"three digits", 123, 2, nullptr, 0, 0, 1, 1, false, "/d/run_123.tbl"},
        {"FILE in a folder, stage 2", 1, 2, "out/res.txt", 0, 3, 2, 1, false, "/d/out/res_2.txt"},
        {"FILE without extension", 1, 2, "res", 0, 3, 2, 1, false, "/d/res_2"},
        {"absolute FILE", 1, 2, "/abs/x.dat", 0, 0, 1, 1, false, "/abs/x.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        plot_run run;
        run.folder.assign("/d/");
        run.problem_name.assign("run");
        run.time_dependent = std::uint8_t(c.time_dependent);
        run.stages = c.stages;
        run.stage = c.stage;
        plotrec rec;
        rec.list_index = std::uint16_t(c.index);
        // With a FILE name the list number is not used. A relative name is put under the run's
        // folder and an absolute one is kept as it is.
        if (c.file) {
            rec.has_file = 1;
            rec.file_name.assign(c.file);
        }
        exporter::print_file_name(rec, run, c.kind == 1 ? ".p" : ".tbl", c.no_suffix, c.kind, c.count);
        EXPECT_STREQ(rec.export_name.c_str(), c.name);
    }
}

TEST(ExportFiles, UnusableFileNamesAreRefused) {
    struct Case {
        const char* name;
        bool usable;
    };
    const Case cases[] = {
        {"res.txt", true}, {"out/res", true}, {"", false}, {"out/", false}, {"out/..", false}, {"a\tb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty result means the name can be used; otherwise the result is the reason.
        EXPECT_EQ(exporter::check_file_name(c.name).empty(), c.usable);
    }
}

TEST(ExportFiles, OnePointAxesLieAtTheMiddle) {
    dvector a;
    // A single point has no spacing to divide by, so it goes to (2 + 4) / 2 = 3. With three points
    // on 0 to 1 both ends are included and the step is 0.5.
    exporter::axis_points(a, 2, 4, 1);
    ASSERT_EQ(a.count(), 1);
    EXPECT_DOUBLE_EQ(a[1], 3);
    exporter::axis_points(a, 0, 1, 3);
    ASSERT_EQ(a.count(), 3);
    EXPECT_DOUBLE_EQ(a[2], 0.5);
    EXPECT_DOUBLE_EQ(a[3], 1);
}

TEST(ExportNames, QuotedNamesReadBackAsWritten) {
    // A plain word is written bare. Other names get double quotes, or single ones when they
    // contain a double quote themselves.
    struct Case {
        const char* name;
        const char* written;
        const char* read;  // the name the reader sees (upper case)
    };
    const Case cases[] = {
        {"temp", "temp", "TEMP"},
        {"u_2", "u_2", "U_2"},
        {"a+b", "\"a+b\"", "A+B"},
        {"my var", "\"my var\"", "MY VAR"},
        {"it's", "\"it's\"", "IT'S"},
        {"say \"hi\"", "'say \"hi\"'", "SAY \"HI\""},
        {"{x}", "\"{x}\"", "{X}"},
        {"a!b", "\"a!b\"", "A!B"},
        {"a/*b", "\"a/*b\"", "A/*B"},
        {"2x", "\"2x\"", "2X"},
        // With both quotes inside, the double quotes become single ones.
        {"'a' \"b\"", "\"'a' 'b'\"", "'A' 'B'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string q = exporter::quote_name(c.name);
        EXPECT_EQ(q, c.written);
        any_name scope;
        Tablevec list;
        ASSERT_EQ(read_table(q + " 2 0 1 data 5 7", scope, list), "");
        // One lookup shows that the reader took the name as a single word and did not split it at
        // a blank or an operator.
        ASSERT_EQ(scope.asked.size(), 1u);
        EXPECT_EQ(scope.asked[0], c.read);
        tablecursor cur;
        // A quarter of the way from 5 to 7 is 5.5, so the grid and data after the name were read
        // correctly too.
        EXPECT_DOUBLE_EQ(list[1].grid->value(cur, 0.25), 5.5);
    }
}

TEST(ExportNames, NamesInCommentsKeepTheCommentClosed) {
    for (const char* name : {"plain", "a}b", "{x", "x/*y", "x*/y", "(*z", "a!b \"q\""}) {
        SCOPED_TRACE(name);
        // The comment sits right before the data. A name that closed it early would leave its tail
        // among the numbers, and one that opened another could swallow them.
        std::string text = "x 2 0 1\n DATA { " + exporter::comment_name(name) + " }\n 5 7\n";
        any_name scope;
        Tablevec list;
        ASSERT_EQ(read_table(text, scope, list), "");
        tablecursor cur;
        // The value at the end of the axis is the last number of the table, so the reader got
        // through the whole text.
        EXPECT_DOUBLE_EQ(list[1].grid->value(cur, 1), 7);
    }
}

TEST(ExportFiles, NumbersAreWrittenWithPointsUnderACommaLocale) {
    // The locale is set for the whole process before the file is opened, so the writing below
    // happens while commas are in force.
    const char* comma = testlocale::set_decimal_comma_locale();
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
    const std::string dir = testing::TempDir();
    plot_run run;
    run.folder.assign(dir.c_str());
    run.problem_name.assign("comma");
    run.time_dependent = 1;
    run.time = 0.25;
    plotrec rec;
    rec.list_index = 1;
    rec.captions.push_text("c");
    export_file out;
    ASSERT_TRUE(exporter::get_print_file(rec, run, 2, 3, out));
    exporter::print_header(rec, run, out.f, false);
    // A direct fprintf between opening and closing must write points as well, not just the
    // exporter's own functions.
    std::fprintf(out.f, "{ Integral=%14.10e } (%g)\n", 1.5, 0.5);
    // Closing flushes the text and reports a failed write; the file is read back after this.
    ASSERT_TRUE(out.close());
    // Puts the usual number format back for the reading below and for the tests that follow in
    // this process.
    std::setlocale(LC_NUMERIC, "C");
    FILE* f = std::fopen(rec.export_name.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[512];
    std::string text;
    while (std::fgets(buf, sizeof buf, f)) text += buf;
    std::fclose(f);
    // Removed before the checks, so a failing check leaves no file in the temporary folder.
    std::remove(rec.export_name.c_str());
    EXPECT_NE(text.find(" Time 0.25\n"), std::string::npos) << text;
    EXPECT_NE(text.find("{ Integral=1.5000000000e+00 } (0.5)"), std::string::npos) << text;
}

TEST(ExportFiles, AFileThatCannotBeOpenedIsReportedAndSkipped) {
    // Collects the reports in a list so that the test can count them, and keeps the log quiet.
    struct reporting_run : plot_run {
        std::vector<std::string> reports;
        void pause_quit(const char* message) override { reports.push_back(message); }
        void log(const char*) override {}
    } run;
    run.folder.assign("/nonexistent-folder-of-quorvan/");
    run.problem_name.assign("p");
    plotrec rec;
    rec.list_index = 4;
    export_file out;
    EXPECT_FALSE(exporter::get_print_file(rec, run, 2, 1, out));
    ASSERT_EQ(run.reports.size(), 1u);
    // The report has the full path and the system's reason, so the user can tell a missing folder
    // from a refused permission.
    EXPECT_EQ(run.reports[0], "Can't open Export FILE /nonexistent-folder-of-quorvan/p_04.tbl: No such file or directory");
    EXPECT_EQ(out.f, nullptr);
}

// Appending (MERGE) refuses what a new file refuses, with the same reason,
// and leaves the file as it was.
TEST(ExportFiles, AppendingRefusesAReadOnlyFile) {
    const std::string path = testing::TempDir() + "/qv_append_readonly.tbl";
    // A read-only file left by a broken run would make the fopen below fail, so it is removed
    // first.
    std::remove(path.c_str());
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("kept\n", f);
    std::fclose(f);
    ::chmod(path.c_str(), 0444);
    // Both ways of opening must refuse and give the same reason; neither may empty the file before
    // it does so.
    for (bool append : {false, true}) {
        SCOPED_TRACE(append);
        export_file out;
        EXPECT_FALSE(out.open(path, append));
        EXPECT_EQ(out.reason(), "the file is read-only");
    }
    f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    // Reads the line back to show that the refused openings neither cut nor extended it.
    EXPECT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(buf, "kept\n");
    std::remove(path.c_str());
}
