// The plot sections: FOR time lists, plot forms and their function lists,
// eigenmode copies, reports, print and file clauses, image sizes, exports,
// the clauses that qualify a plot and the BATCH list.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../base/scratch_dir.h"
#include "decl_fixture.h"
#include "domain/layered/layerdomain.h"
#include "expr/trees/trees.h"
#include "plots/plotlists.h"

namespace {

// A script read into a problem record, with a hook that prepares the record first.
struct plot_read {
    // Declared ahead of the reader, which is built on this record, so that member destruction too
    // would take the reader down first.
    std::unique_ptr<problem_record> rec = std::make_unique<problem_record>();
    std::unique_ptr<parse_pde> reader;
    std::string outcome;

    // Reads a script into a fresh record and keeps the result in outcome, so a refused script can
    // be examined like an accepted one. With a path the script comes from that file and text plays
    // no part; without one, text is split into lines and read under the name t.pde.
    explicit plot_read(const std::string& text, const std::function<void(problem_record&)>& prepare = nullptr,
                       const char* path = nullptr) {
        quiet_logs quiet;
        // The hook has to run before the parser is made and reads, so that flags it sets are in
        // force for the whole read; the batch test sets batch.slave this way.
        if (prepare) prepare(*rec);
        reader = std::make_unique<parse_pde>(rec.get());
        bstringvector lines;
        split_lines(text, lines);
        try {
            // Passing null lines together with a path makes the reader take the text from disk.
            // The batch tests depend on this, since their names are looked for beside the script.
            reader->read(path ? path : "t.pde", nullptr, path ? nullptr : &lines);
            outcome = "ok";
        } catch (const rt_exception& e) {
            // The location pointer may be null, so both numbers are guarded rather than read
            // straight from it.
            int line = e.location ? e.location->line : 0, col = e.location ? e.location->column : 0;
            outcome = "Line " + std::to_string(line) + " Col " + std::to_string(col) + ": " + e.message;
        }
    }
    // The reader was given a raw pointer to the record, so it has to go while the record still
    // lives.
    ~plot_read() { reader.reset(); }

    plot_lists& L() { return rec->plots; }
    plotrec& plot(int n) { return rec->plots.records[n]; }
    // Goes from the plot to its geometry through base_index. Several plots may share one base, so
    // n is the number of the plot and not of the base.
    plotbase& base(int n) { return rec->plots.bases[plot(n).base_index]; }
};

// The message of a failed read without its position.
std::string message(const std::string& outcome) {
    size_t colon = outcome.find(": ");
    return outcome.rfind("Line ", 0) == 0 && colon != std::string::npos ? outcome.substr(colon + 2) : outcome;
}

// The labels of the record's functions, joined by "|".
std::string labels(const plotrec& p) {
    // The lists count from 1, so the separator is put before entries from the second on. Two
    // labels Re(c) and Im(c) give "Re(c)|Im(c)", and an empty list gives an empty string.
    std::string out;
    for (int k = 1; k <= p.function_labels.count(); ++k) out += (k > 1 ? "|" : "") + std::string(p.function_labels[k].c_str());
    return out;
}

// The times of a time record as text.
std::string times(const timerec& t) {
    // Ten significant digits hide the rounding left by repeated steps: 0.30000000000000004 prints
    // as 0.3, so the tables below can hold plain decimals.
    std::string out;
    for (int k = 1; k <= t.times.count(); ++k) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.10g", t.times[k]);
        out += (k > 1 ? " " : "") + std::string(buf);
    }
    return out;
}

const char* const steady = "VARIABLES u\nPLOTS\n";
const char* const transient = "VARIABLES u\nTIME 0 TO 1\nPLOTS\n";

}  // namespace

// Puts each FOR clause before one CONTOUR and compares the resulting time list, or the message
// when the clause is refused.
TEST(PlotTimes, ListsAndTheirErrors) {
    struct Case {
        const char* clause;
        const char* result;  // the times, or the message
    };
    // With step 0.1 and end 0.35, 0.3 is half a step short of the end, so it is kept and the end
    // is added after it. A step from 0.01 by -0.01 to 0 does head for its end and is refused for
    // running backwards instead. The last pair of 1e-6 steps has about 500000 times in each half,
    // within the limit alone, but 1000001 together.
    const Case cases[] = {
        {"FOR TIME = 0 BY 0.1 TO 0.35", "0 0.1 0.2 0.3 0.35"},
        {"FOR TIME = 0 BY 0.1 TO 0.305", "0 0.1 0.2 0.305"},  // 0.3 lies within a tenth of a step of the end
        {"FOR T = 0.5, 0.7 0.9", "0.5 0.7 0.9"},                // the time variable's name, comma or blank
        {"FOR TIME = 1 BY 1 TO 3, 5", "1 2 3 5"},
        {"FOR TIME = 1 BY -1 TO 3", "The BY step moves the times away from the TO time"},
        {"FOR TIME = 1 BY 0.5 TO 0", "The BY step moves the times away from the TO time"},
        {"FOR TIME = 0 BY 0 TO 1", "ZERO time interval"},
        {"FOR TIME = 0 BY 1e-9 TO 1", "BY ... TO gives too many plot times (more than 1000000)"},
        // Plot times run forward; the limit holds for the whole list.
        {"FOR TIME = 0.01 BY -0.01 TO 0", "The BY step must be positive: plot times run forward"},
        {"FOR TIME = 0 BY 1e-6 TO 0.5 BY 1e-6 TO 1", "BY ... TO gives too many plot times (more than 1000000)"},
        {"FOR CYCLE = 5, 7", "Mixed Plot Time Forms"},
        {"FOR CYCLE = 5 BY 1 TO 9", "Mixed Plot Time Forms"},
        {"FOR CYCLE = -2", "The CYCLE interval must lie between 1 and 2147483647"},
        {"FOR STEP = 1", "Illegal name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clause);
        plot_read d(std::string(transient) + c.clause + "\nCONTOUR(u)\nEND");
        // A case that expects times but is refused fails here on the message; a case that expects
        // a message but is accepted goes on and fails at the time list. One result column
        // therefore serves both kinds.
        if (d.outcome != "ok") {
            EXPECT_EQ(message(d.outcome), c.result);
            continue;
        }
        ASSERT_EQ(d.L().times.count, 1);
        EXPECT_EQ(times(d.L().times[1]), c.result);
        // The CONTOUR that follows the clause must have been attached to this time record, not
        // merely to the general plot list.
        EXPECT_EQ(d.L().times[1].plots.count(), 1);
    }
    // A time record keeps pictures and exports apart: CONTOUR goes to its plots and TABLE to its
    // exports, so each list has one entry.
    plot_read cycle(std::string(transient) + "FOR CYCLE = 10 CONTOUR(u) TABLE(u)\nEND");
    ASSERT_EQ(cycle.outcome, "ok");
    EXPECT_EQ(cycle.L().times[1].cycle, 10);
    EXPECT_EQ(cycle.L().times[1].plots.count(), 1);
    EXPECT_EQ(cycle.L().times[1].exports.count(), 1);
    // The latest requested time is the largest listed time or end value.
    plot_read latest(std::string(transient) + "FOR TIME = 0.2 BY 0.1 TO 0.5 CONTOUR(u)\nEND");
    EXPECT_DOUBLE_EQ(latest.L().latest_time, 0.5);
}

// Covers when a plot needs a FOR clause, and which time record a history joins when it has none of
// its own.
TEST(PlotTimes, TimeDependentRunsNeedATimeRecord) {
    EXPECT_EQ(plot_read(std::string(transient) + "CONTOUR(u)\nEND").outcome, "Line 4 Col 11: No Plot Time Specified");
    EXPECT_EQ(plot_read(std::string(steady) + "CONTOUR(u)\nEND").outcome, "ok");
    // Here HISTORIES comes after END and raises no error, while the same section ahead of END is
    // refused in the next check because the problem has no time.
    EXPECT_EQ(message(plot_read(std::string(steady) + "END HISTORIES HISTORY(u) AT (0,0)").outcome), "ok");
    EXPECT_EQ(message(plot_read("VARIABLES u\nHISTORIES HISTORY(u) AT (0, 0)\nEND").outcome),
              "Problem is neither time dependent nor staged.");
    // A history without FOR is plotted at the end time; after FOR it joins that list.
    plot_read alone("VARIABLES u\nTIME 0 TO 4\nHISTORIES HISTORY(u) AT (0, 0)\nEND");
    ASSERT_EQ(alone.outcome, "ok");
    ASSERT_EQ(alone.L().times.count, 1);
    EXPECT_EQ(times(alone.L().times[1]), "4");
    EXPECT_EQ(alone.L().histories.count(), 1);
    plot_read joined("VARIABLES u\nTIME 0 TO 4\nPLOTS FOR TIME = 1, 2 CONTOUR(u)\nHISTORIES HISTORY(u, 2*u) AT (0, 0) (1, 1)\nEND");
    ASSERT_EQ(joined.outcome, "ok");
    // The history adds no time record of its own. It becomes the second plot of the record for
    // times 1 and 2, although it stands in another section.
    ASSERT_EQ(joined.L().times.count, 1);
    EXPECT_EQ(joined.L().times[1].plots.count(), 2);
    plotrec& h = joined.plot(2);
    EXPECT_EQ(h.kind, plotkind::historyplot);
    EXPECT_EQ(labels(h), "u|2*u");
    EXPECT_EQ(h.at_points.count, 2);
    EXPECT_EQ(h.history.count(), 2);       // functions by points
    EXPECT_EQ(h.history[1].count(), 2);
    // WINDOW has two forms that fill different fields: a pair in parentheses sets window_from and
    // window_to, while a single value after the equals sign sets window_length.
    plot_read window("VARIABLES u\nEQUATIONS div(grad(u)) = 0\nTIME 0 TO 4\nHISTORIES HISTORY(u) AT (0, 0) WINDOW (0.5, 2) VS 2*t AS 'probe'\n"
                     "HISTORY(u) WINDOW = 1.5\nEND");
    ASSERT_EQ(window.outcome, "ok");
    EXPECT_EQ(window.plot(1).window_from, 0.5);
    EXPECT_EQ(window.plot(1).window_to, 2);
    EXPECT_EQ(window.plot(1).history_vs, 1);
    EXPECT_STREQ(window.plot(1).vs_label.c_str(), "2*t");
    EXPECT_STREQ(window.plot(1).captions[1].c_str(), "probe");
    EXPECT_EQ(window.plot(2).window_length, 1.5);
    EXPECT_EQ(window.plot(2).history.count(), 1);  // no AT points: one column
    // MONITORS records and their time records carry the monitor flag and join the monitor list.
    plot_read mon("VARIABLES u\nTIME 0 TO 4\nMONITORS FOR CYCLE = 5 CONTOUR(u)\nPLOTS FOR TIME = 4 CONTOUR(u) TABLE(u)\nEND");
    ASSERT_EQ(mon.outcome, "ok");
    EXPECT_EQ(mon.L().monitors.count(), 1);
    EXPECT_EQ(mon.plot(1).is_monitor, 1);
    EXPECT_EQ(mon.L().times[1].is_monitor, 1);
    EXPECT_EQ(mon.L().times[2].is_monitor, 0);
    EXPECT_EQ(mon.L().plots.count(), 1);
    EXPECT_EQ(mon.L().exports.count(), 1);
    // TABLE is the third record but the first export: list_index counts within the list a plot
    // belongs to, not over the records.
    EXPECT_EQ(mon.plot(3).list_index, 1);
}

// One plot argument may stand for several functions. The checks take both the labels and the
// operators of the trees, because a right label could still sit on a wrong tree.
TEST(PlotForms, FunctionsSplitByValueClass) {
    plot_read d("VARIABLES c = COMPLEX(cr, ci)\nv = VECTOR(vx, vy)\na = ARRAY[3]\nPLOTS\n"
                "CONTOUR(c)\nCONTOUR(v)\nELEVATION(c, v) FROM (0, 0) TO (1, 1)\nCONTOUR(a)\nGRID(x + vx, y)\n"
                "VECTOR(vx, vy)\nSURFACE(cr)\nEND");
    ASSERT_EQ(d.outcome, "ok");
    ASSERT_EQ(d.L().records.count, 7);
    EXPECT_EQ(labels(d.plot(1)), "Re(c)|Im(c)");
    EXPECT_EQ(d.plot(1).functions[1]->op, unsigned(ops::realpart));
    EXPECT_EQ(d.plot(1).functions[2]->op, unsigned(ops::imagpart));
    EXPECT_STREQ(d.plot(1).captions[1].c_str(), "c");
    EXPECT_EQ(labels(d.plot(2)), "X(v)|Y(v)");  // a vector contour: its x and y components
    EXPECT_EQ(d.plot(2).functions[1]->op, unsigned(ops::vxcomp));
    EXPECT_EQ(labels(d.plot(3)), "Re(c)|Im(c)|X(v)|Y(v)");
    EXPECT_EQ(d.plot(3).kind, plotkind::lineout);
    EXPECT_EQ(labels(d.plot(4)), "1(a)|2(a)|3(a)");  // an array of variables: one function per element
    // The element has been resolved to the variable itself, so its tree is headed by a variable
    // node and not by one that picks from the array.
    EXPECT_EQ(d.plot(4).functions[3]->op, unsigned(ops::varble));
    EXPECT_EQ(d.plot(5).kind, plotkind::gridplot);
    // GRID takes its coordinates as one caption, joined by a comma, where a contour of one
    // function has that function's text.
    EXPECT_STREQ(d.plot(5).captions[1].c_str(), "x + vx, y");
    EXPECT_EQ(d.plot(6).kind, plotkind::vectorplot);
    EXPECT_EQ(d.plot(6).functions[1]->op, unsigned(ops::vector));
    // Whether vectors are drawn is a property of the shared geometry record, so it is read from
    // the base and not from the plot.
    EXPECT_EQ(d.base(6).vectors, 1);
    EXPECT_EQ(d.plot(7).kind, plotkind::surfaceplot);
    EXPECT_EQ(d.L().plots.count(), 7);
    EXPECT_EQ(d.L().exports.count(), 0);
}

// With several modes a plot statement becomes a run of neighbouring records, one for each mode,
// tied to the first of the run.
TEST(PlotForms, EigenmodesMakeLinkedRecords) {
    plot_read d("SELECT MODES = 3\nVARIABLES u\nPLOTS\nCONTOUR(u)\nSUMMARY ZOOM(0, 0, 1, 1) POINTS = 3 REPORT(u)\n"
                "MODE_SUMMARY\nEND");
    ASSERT_EQ(d.outcome, "ok");
    // CONTOUR and MODE_SUMMARY: three records each; SUMMARY stands alone as number 999.
    ASSERT_EQ(d.L().records.count, 6);
    // Three modes put CONTOUR in records 1 to 3 and MODE_SUMMARY in records 4 to 6, so 1 and 4 are
    // the first records of the two runs. The copies keep the plot number of that first record.
    for (int base : {1, 4}) {
        for (int m = 1; m <= 3; ++m) {
            plotrec& p = d.plot(base + m - 1);
            EXPECT_EQ(p.mode, m);
            EXPECT_EQ(p.plot_number, base);
            // The link is compared by address. A record list that moved its records while growing
            // would have to renew these pointers.
            EXPECT_EQ(p.parent, m == 1 ? nullptr : &d.plot(base));
            EXPECT_EQ(p.kind, base == 1 ? plotkind::contourplot : plotkind::modesummaryplot);
        }
    }
    EXPECT_EQ(labels(d.plot(3)), "u");
    // If two records shared a tree, freeing both records would free it twice.
    EXPECT_NE(d.plot(3).functions[1], d.plot(1).functions[1]);  // the copies own their own trees
    ASSERT_TRUE(d.L().eigen_summary);
    // SUMMARY is held outside the records list, which is why the count above is six and not seven
    // or nine. It is reached through eigen_summary.
    EXPECT_EQ(d.L().eigen_summary->plot_number, 999);
    EXPECT_STREQ(d.L().eigen_summary->captions[1].c_str(), "EIGENVALUES:");
    EXPECT_EQ(d.L().eigen_summary->report_labels.count(), 1);
    EXPECT_STREQ(d.plot(4).captions[1].c_str(), "SUMMARY");
}

// Checks list_index when mode copies sit between the requests: the copies of one request share its
// number.
TEST(PlotForms, EigenmodeCopiesKeepTheNumbersOfTheRequests) {
    // Each request of a list is numbered as written (its files are named by it), whatever
    // copies the modes add before it: CDF, VTK and TABLE are exports 1, 2 and 3.
    plot_read d("SELECT MODES = 2\nVARIABLES u\nPLOTS\nCONTOUR(u)\nCDF(u)\nSURFACE(u)\nVTK(u)\nTABLE(u)\nEND");
    ASSERT_EQ(d.outcome, "ok");
    ASSERT_EQ(d.L().exports.count(), 6);
    ASSERT_EQ(d.L().plots.count(), 4);
    // With two modes the ten records are CONTOUR 1-2, CDF 3-4, SURFACE 5-6, VTK 7-8 and TABLE
    // 9-10. The exports list therefore holds records 3, 4, 7, 8, 9 and 10, numbered 1, 1, 2, 2, 3,
    // 3, and the plots list holds 1, 2, 5 and 6.
    const int exports[6] = {1, 1, 2, 2, 3, 3}, plots[4] = {1, 1, 2, 2};
    // The lists hold record numbers, so an entry has to be looked up in the records before its
    // list_index can be read.
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(d.plot(d.L().exports[k]).list_index, exports[k - 1]) << k;
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(d.plot(d.L().plots[k]).list_index, plots[k - 1]) << k;
}

TEST(PlotReports, LabelsAndTextLines) {
    plot_read d("VARIABLES a, b, q\nPLOTS SUMMARY('totals')\n REPORT (a + b)\n REPORT (a)+(b)\n REPORT a+(b)\n"
                " REPORT 'just text'\n REPORT('more text')\n REPORT q AS 'flux'\nEND");
    ASSERT_EQ(d.outcome, "ok");
    plotrec& s = d.plot(1);
    EXPECT_EQ(s.kind, plotkind::summaryplot);
    EXPECT_STREQ(s.captions[1].c_str(), "totals");
    const char* expect[] = {"a + b", "a)+(b", "a+(b)", "just text", "more text", "flux"};
    ASSERT_EQ(s.report_labels.count(), 6);
    for (int i = 1; i <= 6; ++i) {
        EXPECT_STREQ(s.report_labels[i].c_str(), expect[i - 1]) << i;
        // The two reports that are plain text have a null expression. The entry is still there,
        // which keeps labels and expressions matched by index; code that walks the list has to
        // expect the null.
        EXPECT_EQ(s.report_exprs[i] == nullptr, i == 4 || i == 5) << i;
    }
}

// A table of output clauses with the message each one gives. FILE is accepted once something is
// being written: after PRINT or an image clause, or on TABLE, which is an export in itself.
TEST(PlotOutputs, FileNeedsAnExport) {
    struct Case {
        const char* clause;
        const char* outcome;
    };
    // The limits are tried just outside their ends: -1 and 65536 for an image size that runs from
    // 1 to 65535. An image size may not be 0, but a second value, a point count or a contour count
    // may. Regions count from 1, so REGION 0 is refused as well.
    const Case cases[] = {
        {"CONTOUR(u) FILE = 'u.txt'", "No EXPORT has been specified"},
        {"CONTOUR(u) PRINT FILE = 'u.txt'", "ok"},
        {"CONTOUR(u) PNG FILE = 'u'", "ok"},
        {"TABLE(u) FILE = 'u.tbl'", "ok"},
        {"CONTOUR(u) PRINT *", "* option no longer supported.\nUse PRINT or TRANSFER"},
        {"TRANSFER()", "ok"},
        {"CDF()", "Unrecognized plot control"},
        {"CONTOUR(u) JPG(800)", "Illegal Name"},
        {"CONTOUR(u) WIDE(800, 2)", "Illegal Name"},
        {"CONTOUR(u) SHINY", "Illegal Name"},
        {"CONTOUR(u) DENSITY = 3", "Illegal Name"},
        {"CONTOUR(u) PNG(-1)", "The PNG size must lie between 1 and 65535"},
        {"CONTOUR(u) PNG(65536)", "The PNG size must lie between 1 and 65535"},
        {"CONTOUR(u) EPS(800, -3)", "The EPS size's second value must lie between 0 and 65535"},
        {"CONTOUR(u) PRINT(70000)", "The PRINT point count must lie between 0 and 65535"},
        {"CONTOUR(u) CONTOURS = 70000", "The contour count must lie between 0 and 65535"},
        {"CONTOUR(u) EMF", "EMF images cannot be written on this platform; use PNG or EPS"},
        {"CONTOUR(u) EMF(800)", "EMF images cannot be written on this platform; use PNG or EPS"},
        {"CONTOUR(u) AT (0, 0)", "This construct is not yet implemented."},
        {"CONTOUR(u) ON 'core'", "Unknown Name: core"},
        {"CONTOUR(u) ON REGION 0", "Bad REGION number."},
        {"CONTOUR(u) ON LAYER 1", "Illegal PLOT Qualifier"},
        {"ELEVATION(u)", "ELEVATION needs a path, a FROM-TO line or an array grid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clause);
        EXPECT_EQ(message(plot_read(std::string(steady) + c.clause + "\nEND").outcome), c.outcome);
    }
}

// Each clause, written after a plot form, and the record fields it sets.
TEST(PlotClauses, FieldsTheySet) {
    struct Case {
        const char* statement;
        // The check receives the plot and its base because clauses write to both: looks, captions
        // and export sizes go to the plot, while zoom, frame, cut and point counts go to the base.
        std::function<void(plotrec&, plotbase&)> check;
    };
    // The script gives view angles in degrees and the record keeps radians, so the expected values
    // are multiplied by this factor.
    const double deg = std::acos(-1.0) / 180;
    // The log_axes values add up as bits 1, 2 and 4 for the first, second and third axis. Plain
    // LOG takes the value axis, which is the third for a contour (4) and the second for an
    // elevation (2). LOGLINLOG skips the middle one, 1 + 4 = 5, and LOGLOG gives 1 + 2 + 4 = 7.
    const Case cases[] = {
        {"CONTOUR(u) LOG", [](plotrec& p, plotbase&) { EXPECT_EQ(p.log_axes, 4); }},
        {"ELEVATION(u) FROM (0, 0) TO (1, 0) LOG", [](plotrec& p, plotbase&) { EXPECT_EQ(p.log_axes, 2); }},
        {"ELEVATION(u) FROM (0, 0) TO (1, 0) LOGLOG", [](plotrec& p, plotbase&) { EXPECT_EQ(p.log_axes, 7); }},
        {"CONTOUR(u) LOGLINLOG", [](plotrec& p, plotbase&) { EXPECT_EQ(p.log_axes, 5); }},
        {"CONTOUR(u) LOG(4)", [](plotrec& p, plotbase&) { EXPECT_EQ(p.log_axes, 4); EXPECT_EQ(p.log_decades, 4); }},
        {"CONTOUR(u) PAINTREGIONS", [](plotrec& p, plotbase& b) { EXPECT_EQ(p.paint_regions, 0); EXPECT_EQ(b.byregion, 0); }},
        {"GRID(x, y) PAINTREGIONS",
         [](plotrec& p, plotbase& b) { EXPECT_EQ(p.paint, 1); EXPECT_EQ(p.paint_regions, 1); EXPECT_EQ(b.byregion, 1); }},
        {"CONTOUR(u) MONO NOMINMAX MESH TRACE NOTAGS NOHEADER",
         [](plotrec& p, plotbase&) {
             // MONO and BLACK write to the same field, with 1 here and 2 in the next case. The
             // remaining clauses of this statement have a field each.
             EXPECT_EQ(p.scheme, 1);
             EXPECT_EQ(p.show_minmax, 0);
             EXPECT_EQ(p.show_mesh, 1);
             EXPECT_EQ(p.traces, 1);
             EXPECT_EQ(p.notags, 1);
             EXPECT_EQ(p.noheader, 1);
         }},
        {"CONTOUR(u) BLACK PAINTED", [](plotrec& p, plotbase&) { EXPECT_EQ(p.scheme, 2); EXPECT_EQ(p.paint, 1); }},
        {"CONTOUR(u) MERGE", [](plotrec& p, plotbase&) { EXPECT_EQ(p.merge, 1); }},
        {"CONTOUR(u) MERGE NOMERGE", [](plotrec& p, plotbase&) { EXPECT_EQ(p.merge, 0); }},
        {"CONTOUR(u) SURF_INTEGRATE",
         [](plotrec& p, plotbase&) { EXPECT_EQ(p.integrate, 1); EXPECT_EQ(p.integrate_surface, 1); }},
        {"CONTOUR(u) CONTOURS = 20 PENWIDTH = 3",
         [](plotrec& p, plotbase&) { EXPECT_EQ(p.contours, 20); EXPECT_EQ(p.pen_width, 3); }},
        {"CONTOUR(u) LEVELS = 1, 2, 4",
         [](plotrec& p, plotbase&) {
             // An ASSERT inside a lambda leaves the lambda only. That is enough here, as it keeps
             // the next line from reading a third level that is not there.
             ASSERT_EQ(p.levels.count(), 3);
             EXPECT_EQ(p.levels[3], 4);
         }},
        {"CONTOUR(u) RANGE(0, 1)",
         [](plotrec& p, plotbase&) { EXPECT_NE(p.range_low, nullptr); EXPECT_EQ(p.fixed_range, 0); }},
        {"CONTOUR(u) FIXED RANGE = (0, u)",
         [](plotrec& p, plotbase&) { EXPECT_NE(p.range_high, nullptr); EXPECT_EQ(p.fixed_range, 1); }},
        {"CONTOUR(u) POINTS = (10, 20)",
         [](plotrec&, plotbase& b) { EXPECT_EQ(b.npointx, 10); EXPECT_EQ(b.npointy, 20); }},
        {"CONTOUR(u) POINTS = 7", [](plotrec&, plotbase& b) { EXPECT_EQ(b.npointx, 7); }},
        {"CONTOUR(u) VIEWANGLE(30, 45)",
         [deg](plotrec& p, plotbase&) {
             // Two values are taken as the angles, polar first, and the distance becomes 3. With
             // three values, as in the next case, the distance comes first.
             EXPECT_EQ(p.view.distance, 3);
             EXPECT_NEAR(p.view.polar, 30 * deg, 1e-12);
             EXPECT_NEAR(p.view.azimuth, 45 * deg, 1e-12);
         }},
        {"CONTOUR(u) VIEWANGLE(5, 30, 45)", [](plotrec& p, plotbase&) { EXPECT_EQ(p.view.distance, 5); }},
        {"CONTOUR(u) VIEWPOINT(1, 2, 30)", [](plotrec& p, plotbase&) { EXPECT_EQ(p.view.mode, 3); }},
        {"CONTOUR(u) FRAME(0, 0, 1, 2)",
         [](plotrec&, plotbase& b) {
             // The box is stored as low x, y, z and then high x, y, z. A plane FRAME says nothing
             // about z, so that direction is left open from -1e300 to 1e300.
             const double want[6] = {0, 0, -1e300, 1, 2, 1e300};
             EXPECT_EQ(b.framed, 1);
             for (int k = 0; k < 6; ++k) EXPECT_EQ(b.framebox[k], want[k]) << k;
         }},
        {"CONTOUR(u) ZOOM(0, 0, 1, 1) ZOOM",
         [](plotrec& p, plotbase& b) {
             // The second ZOOM, which has no box, does not undo the first: the expressions of the
             // box are kept and zoomfit is set beside them. The pair adds one caption line, not
             // two.
             EXPECT_EQ(b.zoomed, 1);
             EXPECT_EQ(b.zoomfit, 1);
             EXPECT_EQ(b.fullgrid, 0);
             EXPECT_NE(b.zdytree, nullptr);
             EXPECT_EQ(p.captions.count(), 2);
         }},
        {"CONTOUR(u) PNG", [](plotrec& p, plotbase&) { EXPECT_EQ(p.export_size[imageformat::png], 1024); }},
        {"CONTOUR(u) PNG(800) BMP(640, 3)",
         [](plotrec& p, plotbase&) {
             // One argument sets the size and leaves the option at 1; the second argument, 3 for
             // BMP, replaces that option. The formats have separate entries, so several may be
             // asked for on one plot.
             EXPECT_EQ(p.export_size[imageformat::png], 800);
             EXPECT_EQ(p.export_option[imageformat::png], 1);
             EXPECT_EQ(p.export_size[imageformat::bmp], 640);
             EXPECT_EQ(p.export_option[imageformat::bmp], 3);
         }},
        {"CONTOUR(u) PRINTONLY(25)",
         [](plotrec& p, plotbase&) {
             EXPECT_EQ(p.print, 1);
             EXPECT_EQ(p.print_only, 1);
             // A single count serves both directions. PRINT(10, 20) in the next case gives them
             // separately, the second landing in entry 1.
             EXPECT_EQ(p.print_points[0], 25);
             EXPECT_EQ(p.print_points[1], 25);
         }},
        {"CONTOUR(u) PRINT(10, 20) FORMAT '#x#y'",
         [](plotrec& p, plotbase&) {
             EXPECT_EQ(p.print_points[1], 20);
             EXPECT_EQ(p.has_format, 1);
             EXPECT_STREQ(p.format.c_str(), "#x#y");
         }},
        {"CONTOUR(u) AS 'Temperature'", [](plotrec& p, plotbase&) { EXPECT_STREQ(p.captions[1].c_str(), "Temperature"); }},
        {"CONTOUR(u) ON x = 0.5",
         [](plotrec& p, plotbase& b) {
             EXPECT_EQ(b.oncutplane, 1);
             EXPECT_EQ(b.fullgrid, 0);
             // The normal has three components even though this script is two-dimensional, so code
             // using the cut need not tell the two apart by its length.
             EXPECT_EQ(b.cutplanenormal.count, 3);
             EXPECT_STREQ(p.captions[2].c_str(), "ON x = 0.5");
         }},
        {"TABLE(u) ON x = 0.5",
         [](plotrec& p, plotbase& b) {
             EXPECT_EQ(b.oncutplane, 1);
             EXPECT_STREQ(p.captions[2].c_str(), "ON x = 0.5");
         }},
        {"CONTOUR(u) ON GRID(x + u, y)",
         [](plotrec& p, plotbase& b) {
             EXPECT_NE(b.gonytree, nullptr);
             EXPECT_STREQ(p.captions[2].c_str(), "ON GRID(x + u, y)");
         }},
        {"ELEVATION(u) FROM (0, 0) TO (1, 0)",
         [](plotrec& p, plotbase& b) {
             EXPECT_EQ(b.fromto, 1);
             EXPECT_EQ(p.captions.count(), 3);
         }},
        {"TECPLOT(u)", [](plotrec& p, plotbase&) { EXPECT_EQ(p.merge, 1); EXPECT_EQ(p.acumesh, 0); }},
        {"ACUMESH(u)", [](plotrec& p, plotbase&) { EXPECT_EQ(p.kind, plotkind::tecpexport); EXPECT_EQ(p.acumesh, 1); }},
        {"VTK(u, 2*u) MERGE", [](plotrec& p, plotbase&) { EXPECT_EQ(p.merge, 1); EXPECT_EQ(labels(p), "u|2*u"); }},
        {"VTKLIN(u)", [](plotrec& p, plotbase&) { EXPECT_EQ(p.kind, plotkind::vtklinexport); EXPECT_EQ(p.merge, 0); }},
        {"CDF(u)", [](plotrec& p, plotbase&) { EXPECT_EQ(p.kind, plotkind::cdfexport); }},
        {"TRANSFER()", [](plotrec& p, plotbase&) { EXPECT_EQ(p.functions.count, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        plot_read d(std::string(steady) + c.statement + "\nEND");
        // An ASSERT here ends the whole test, so the clauses after a refused statement are not
        // tried in that run.
        ASSERT_EQ(d.outcome, "ok");
        // A clause must change the plot it follows and not start another, so the single statement
        // has to leave a single record.
        ASSERT_EQ(d.L().records.count, 1);
        c.check(d.plot(1), d.base(1));
    }
}

TEST(PlotClauses, GeometryIsSharedAndRegionsAreFound) {
    // The same region list in another order shares one geometry; another zoom does not.
    // Two named unit squares side by side.
    const char* squares = "VARIABLES u\nEQUATIONS div(grad(u)) = 0\nBOUNDARIES\n"
                          "REGION 'left' START 'rim' (0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                          "REGION 'right' START 'edge' (1, 0) LINE TO (2, 0) TO (2, 1) TO (1, 1) TO CLOSE\n";
    // Plots 1 and 2 name the same two squares, once by number and name and once by names in
    // reverse. Bases are matched by the regions found and not by the wording, so five plots leave
    // four bases.
    plot_read d(std::string(squares) +
                "PLOTS\nCONTOUR(u) ON REGION 1, 'right'\nCONTOUR(u) ON REGIONS 'right', 'left'\n"
                "CONTOUR(u) ON 'left'\nCONTOUR(u) ON REGION 2 ZOOM(0, 0, 1, 1)\nCONTOUR(u) ON REGION 2 ZOOM(0, 0, 1, 2)\n"
                "END");
    ASSERT_EQ(d.outcome, "ok");
    EXPECT_EQ(d.plot(1).base_index, 1);
    EXPECT_EQ(d.plot(2).base_index, 1);
    EXPECT_EQ(d.plot(3).base_index, 2);
    EXPECT_NE(d.plot(4).base_index, d.plot(5).base_index);
    EXPECT_EQ(d.L().bases.count, 4);
    // Captions follow the wording of the script, not the regions found: the number stays a number
    // and the name loses its quotes. Plots that share a base can thus have different captions.
    EXPECT_STREQ(d.plot(1).captions[2].c_str(), "ON REGION 1, right");
    EXPECT_STREQ(d.plot(3).captions[2].c_str(), "ON left");
    // An elevation ON a path name follows that boundary path.
    plot_read path(std::string(squares) + "PLOTS ELEVATION(u) ON 'rim'\nEND");
    ASSERT_EQ(path.outcome, "ok");
    EXPECT_EQ(path.base(1).onloop, 1);
    // ON REGION n takes the region's box (widened by a thousandth of its extent).
    const plotbase& right = d.base(4);
    // Region 2 runs from 1 to 2 in x and from 0 to 1 in y. Both extents are 1, so the margin is
    // 0.001: low x is 1 - 0.001 = 0.999, high x is 2.001 and high y is 1.001. The box comes from
    // the region although the plot also has a ZOOM clause.
    EXPECT_NEAR(right.zoombox[0], 0.999, 1e-12);
    EXPECT_NEAR(right.zoombox[3], 2.001, 1e-12);
    EXPECT_NEAR(right.zoombox[4], 1.001, 1e-12);
    struct Case {
        const char* plots;
        const char* outcome;
    };
    // FROM ... TO refuses a region given by name but accepts one given by number. An elevation can
    // follow one named path, so a second name conflicts, whereas a contour may name a region twice
    // over.
    const Case cases[] = {
        {"CONTOUR(u) ON REGION 3", "Bad REGION number."},
        {"CONTOUR(u) ON REGION 'middle'", "Unknown REGION name."},
        {"ELEVATION(u) FROM (0,0) TO (1,0) ON REGION 'left'", "FROM and ON are mutually exclusive"},
        {"ELEVATION(u) FROM (0,0) TO (1,0) ON REGION 2", "ok"},
        {"CONTOUR(u) ON REGION 'left' ON 'right'", "ok"},
        {"ELEVATION(u) ON 'rim' ON 'edge'", "Conflicting Boundary Names"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plots);
        EXPECT_EQ(message(plot_read(std::string(squares) + "PLOTS " + c.plots + "\nEND").outcome), c.outcome);
    }
}

// A contour in three dimensions has to be brought down to a plane by a cut or a surface. GRID with
// three coordinates and TABLE can take the whole body and need neither.
TEST(PlotClauses, ThreeDimensionalPlotsNeedASurfaceOrCut) {
    const char* head = "COORDINATES cartesian3\nVARIABLES u\nPLOTS\n";
    EXPECT_EQ(message(plot_read(std::string(head) + "CONTOUR(u)\nEND").outcome), "2D Localization Required");
    EXPECT_EQ(plot_read(std::string(head) + "CONTOUR(u) ON z = 0.5\nEND").outcome, "ok");
    EXPECT_EQ(plot_read(std::string(head) + "CONTOUR(u) ON SURFACE 1\nEND").outcome, "ok");
    // The script has no EXTRUSION section, and surface 1 is nevertheless accepted above; 2 is the
    // first number refused.
    EXPECT_EQ(message(plot_read(std::string(head) + "CONTOUR(u) ON SURFACE 2\nEND").outcome), "Bad SURFACE number.");
    EXPECT_EQ(plot_read(std::string(head) + "GRID(x, y, z)\nEND").outcome, "ok");
    EXPECT_EQ(plot_read(std::string(head) + "TABLE(u)\nEND").outcome, "ok");
}

// Reads batch scripts from real files, since names are completed and looked up on disk during the
// read and a name with no file is an error.
TEST(BatchLists, NamesResolvedOnDisk) {
    scratch_dir dir;
    std::filesystem::create_directory(dir.file("sub"));
    dir.write("a.pde", "TITLE 'a' END");
    dir.write("B.pde", "TITLE 'b' END");
    dir.write("sub/c.pde", "TITLE 'c' END");
    // The three entries differ in form: quoted, bare and with a folder. The doubled backslash is a
    // single one in the script, and sub\c.txt has to end as sub/c.pde, with the separator turned
    // and the extension replaced. A comma and a semicolon both separate names.
    std::string batch = dir.write("batch.pde", "BATCH 'a', B; 'sub\\c.txt'\nDELAY = 2.9\nEND");
    plot_read d("", nullptr, batch.c_str());
    ASSERT_EQ(d.outcome, "ok");
    EXPECT_EQ(d.rec->batch.is_batch, 1);
    // The fraction is cut off and not rounded, so 2.9 seconds become 2.
    EXPECT_EQ(d.rec->batch.delay, 2);
    ASSERT_EQ(d.rec->batch.names.count(), 3);
    EXPECT_EQ(d.rec->batch.names[1].c_str(), dir.file("a.pde"));
    EXPECT_EQ(d.rec->batch.names[2].c_str(), dir.file("B.pde"));  // a bare name is looked for in upper case
    EXPECT_EQ(d.rec->batch.names[3].c_str(), dir.file("sub/c.pde"));

    // A relative name missing beside the batch script is looked for in the current folder.
    std::string here = std::filesystem::current_path().string();
    // The current folder belongs to the whole process, so it is changed for this one read. The
    // scratch folder has no c.pde of its own, which forces the lookup to fall back to sub.
    std::filesystem::current_path(dir.file("sub"));
    std::string other = dir.write("other.pde", "BATCH 'c'\nEND");
    plot_read fallback("", nullptr, other.c_str());
    // Put back before the ASSERT, because a failure there would leave the test at once and later
    // tests would run in the wrong folder.
    std::filesystem::current_path(here);
    ASSERT_EQ(fallback.outcome, "ok");
    // A name found through the current folder stays relative, unlike the names found beside the
    // script, which come back with their folder in front.
    EXPECT_STREQ(fallback.rec->batch.names[1].c_str(), "c.pde");

    // A REPEAT loop adds one name per pass.
    dir.write("case1.pde", "TITLE '1' END");
    dir.write("case2.pde", "TITLE '2' END");
    // The names are built as strings from the loop counter, giving case1 and case2. Both files
    // have to exist already, since a name is checked when it is read.
    std::string loop = dir.write("loop.pde", "BATCH REPEAT i = 1 TO 2 'case' + $i ENDREPEAT\nEND");
    plot_read repeated("", nullptr, loop.c_str());
    ASSERT_EQ(repeated.outcome, "ok");
    ASSERT_EQ(repeated.rec->batch.names.count(), 2);
    EXPECT_EQ(repeated.rec->batch.names[2].c_str(), dir.file("case2.pde"));

    // The entry 'a' does exist, so the read gets past it and the message names the second one,
    // with the extension that was added to it.
    std::string missing = dir.write("missing.pde", "BATCH 'a' 'nowhere'\nEND");
    EXPECT_EQ(message(plot_read("", nullptr, missing.c_str()).outcome), "Missing File: nowhere.pde");
    // The flag marks the record as one already run from a batch. The listed file exists, so the
    // refusal comes from the flag and not from the name.
    std::string slave = dir.write("slave.pde", "BATCH 'a'\nEND");
    EXPECT_EQ(message(plot_read("", [](problem_record& p) { p.batch.slave = 1; }, slave.c_str()).outcome),
              "A BATCH list may not reference another Batch file");
    // The upper limit of 86400 seconds is one day, 24 * 3600.
    std::string delay = dir.write("delay.pde", "BATCH 'a' DELAY = -1\nEND");
    EXPECT_EQ(message(plot_read("", nullptr, delay.c_str()).outcome), "DELAY must lie between 0 and 86400 seconds");
}

namespace {

// A problem record that keeps the warnings it is given.
struct warned_record : problem_record {
    // Kept in the order in which they were given, so a test can tie a warning to its statement by
    // position.
    std::vector<std::string> warnings;
    void warn(const char* message) override { warnings.push_back(message); }
};

}  // namespace

// Builds the record and parser by hand, because plot_read makes a plain problem_record and could
// not collect warnings. An exception is not caught here and would fail the test.
TEST(PlotOutputs, CubicExportsWarnAndGoOn) {
    quiet_logs quiet;
    warned_record rec;
    parse_pde reader(&rec);
    bstringvector lines;
    split_lines("SELECT CUBIC\nVARIABLES u\nPLOTS VTK(u) TECPLOT(u) ACUMESH(u) VTKLIN(u)\nEND", lines);
    reader.read("t.pde", nullptr, &lines);
    // Four exports give three warnings, as VTKLIN raises none. The ASSERT also protects the
    // indexed reads that follow.
    ASSERT_EQ(rec.warnings.size(), 3u);
    EXPECT_EQ(rec.warnings[0], "VTK format does not support CUBIC basis");
    EXPECT_EQ(rec.warnings[1], "Can't Generate TECPLOT Output from CUBIC basis");
    EXPECT_EQ(rec.warnings[2], "Can't Generate AcuMesh Output from CUBIC basis");
    // A warning does not drop its export: the three that were warned about stay in the list beside
    // VTKLIN.
    EXPECT_EQ(rec.plots.exports.count(), 4);
    EXPECT_EQ(rec.plots.plots.count(), 0);
}

// Every tree a plot statement takes ends with the records that hold it,
// also when a statement is refused part way.
TEST(PlotRecords, TreesAreFreedWithTheRecords) {
    // The first script reads through, with mode copies, so that copied trees are counted too. The
    // second is refused for its missing FOR and the third for an unknown region, both after an
    // expression has been read. The last adds the trees of a history with a VS expression.
    const char* scripts[] = {
        "SELECT MODES = 2\nVARIABLES c = COMPLEX(cr, ci)\nv = VECTOR(vx, vy)\nPLOTS\nCONTOUR(c) RANGE(0, 1) ZOOM(0, 0, 1, 1)\n"
        "ELEVATION(c, v) FROM (0, 0) TO (1, 1)\nVECTOR(vx, vy) ON x = 0.5\nSUMMARY REPORT(cr) REPORT 'x'\n"
        "VTK(cr, ci) CONTOUR(cr) ON GRID(x + cr, y)\nEND",
        "VARIABLES u\nTIME 0 TO 1\nPLOTS\nCONTOUR(u + 1)\nEND",
        "VARIABLES u\nPLOTS\nCONTOUR(u) ON REGION 'nowhere'\nEND",
        "VARIABLES u\nTIME 0 TO 1\nPLOTS FOR TIME = 0 HISTORY(u, 2*u) AT (0, 0) VS u WINDOW = 2\nEND",
    };
    for (const char* s : scripts) {
        SCOPED_TRACE(s);
        // The count covers the whole process, so the test compares before and after instead of
        // expecting zero.
        std::int64_t before = trees::live_nodes();
        { plot_read d(s); }
        // The reader and record ended with the block above. A higher count means a tree was left
        // behind.
        EXPECT_EQ(trees::live_nodes(), before);
    }
}

// Gathers the AT points of all histories as numbers, in script order, together with a place to
// report if a point turns out to be unusable.
TEST(PlotRecords, HistoryPointsForTheDomainCheck) {
    plot_read d("VARIABLES u\nDEFINITIONS a = 0.5\nTIME 0 TO 1\nHISTORIES\nHISTORY(u) AT (0.25, a) (2, 3)\n"
                "HISTORY(2*u) AT (1, 1)\nEND");
    ASSERT_EQ(d.outcome, "ok");
    std::vector<std::pair<dpoint, textloc>> points;
    // The points are kept as expressions and evaluated here, so the definition a = 0.5 must be
    // reachable through the reader's context. The reader therefore has to be alive still.
    d.L().history_points(d.reader->context(), 2, points);
    // Two points from the first history and one from the second, put into a single list.
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].first.x, 0.25);
    EXPECT_EQ(points[0].first.y, 0.5);
    EXPECT_EQ(points[1].first.x, 2);
    EXPECT_EQ(points[2].first.y, 1);
    EXPECT_EQ(points[0].second.line, 5);  // where the history's first function stands
    EXPECT_EQ(points[2].second.line, 6);
}
