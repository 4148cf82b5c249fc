// The report record: writing, replacing and clearing report lines.
#include "status/report.h"

#include <gtest/gtest.h>

namespace {

// The lines as "label=value|..." for compact expectations.
std::string text_of(const report_record& r) {
    std::string s;
    for (const auto& l : r.lines()) s += l.label + "=" + l.value + "|";
    return s;
}

TEST(ReportRecord, WritesByLineNumber) {
    report_record r;
    struct Case { int n; const char* label; const char* value; int result; const char* lines; };
    const Case cases[] = {
        {1, "Cycle", "1", 0, ""},                    // beyond the count: nothing
        {0, "Cycle", "1", 1, "Cycle=1|"},            // 0 appends
        {0, "Time", nullptr, 2, "Cycle=1|Time=|"},   // a null value is empty
        {2, nullptr, "0.5", 2, "Cycle=1|Time=0.5|"}, // null label: the value only
        {1, "Step", nullptr, 1, "Step=1|Time=0.5|"}, // null value: the label only
        {4, "X", "Y", 0, "Step=1|Time=0.5|"},
        {-1, "X", "Y", 0, "Step=1|Time=0.5|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(r.report(c.n, c.label, c.value), c.result);
        EXPECT_EQ(text_of(r), c.lines);
    }
}

TEST(ReportRecord, BothTextsNullOnlyMarksTheLine) {
    report_record r;
    r.report(0, "Nodes", "12");
    r.take();
    EXPECT_EQ(r.report(1, nullptr, nullptr), 1);
    EXPECT_TRUE(r.dirty());
    EXPECT_EQ(text_of(r), "Nodes=12|");
}

TEST(ReportRecord, ClearKeepsTheLinesBefore) {
    struct Case { int from; int left; };
    const Case cases[] = {{0, 0}, {1, 0}, {3, 2}, {9, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        report_record r;
        for (int k = 0; k < 4; ++k) r.report(0, "L", "V");
        r.clear(c.from);
        EXPECT_EQ(r.count(), c.left);
        // Appending after a clear numbers the new line after the kept ones.
        EXPECT_EQ(r.report(0, "New", ""), c.left + 1);
    }
}

TEST(ReportRecord, RunHostFormsAndNumbers) {
    report_record r;
    int h = r.append("Elapsed Time", nullptr);
    r.set_value(h, "0:01");
    int g = r.append("Grid", "1");
    r.set_line(g, "--DONE--", nullptr);
    r.report_int(0, "Nodes", -42);
    r.report_double(0, "RMS Error", 1.0 / 3.0);
    r.report_double(0, "Dt", 0.5);
    r.report_int_pair(0, "Pair", 3, 4);
    r.set_value(99, "nothing");
    // Handle 0 is no line: it must not append one.
    r.set_value(0, "nothing");
    r.set_line(0, "nothing", "");
    EXPECT_EQ(text_of(r), "Elapsed Time=0:01|--DONE--=|Nodes=-42|RMS Error= 0.33333|Dt= 0.5|Pair=3,4|");
}

TEST(ReportRecord, ReserveRisesWithTheLongestReport) {
    report_record r;
    for (int k = 0; k < 3; ++k) r.report(0, "L", "V");
    EXPECT_TRUE(r.reserve());
    EXPECT_FALSE(r.reserve());
    r.clear(0);
    r.report(0, "L", "V");
    EXPECT_FALSE(r.reserve());  // a shorter report keeps the room of the longest
    EXPECT_EQ(r.reserved(), 3);
    r.show_threads(4);
    EXPECT_EQ(r.threads(), 4);
}

}  // namespace
