// Export files and print tables: the services every export writer shares
// and the table writers.
//
// Every export of a run writes a text file beside the script.  The name is
// formed from the script's folder and base name and the record's place in
// its section list (or from its FILE clause), with a suffix for the mode,
// stage or output count; the file is written under a temporary name and
// renamed into place when it is closed, so a reader never sees half a
// table.  Each text file begins, unless NOHEADER is set, with a comment
// header in braces that the table reader skips.  A FORMAT clause writes
// one user-formatted line per point through a small language of "#" codes
// (`exporter::print_point`), described in the header by a prototype line.
// The TABLE export samples every plotted item on a regular grid over the
// plot window in the data-table layout, so that a later run reads it back
// as a TABLE.  Names written into tables are quoted where the table reader
// would otherwise split them, and names inside comments are kept from
// closing the comment.
#pragma once

#include <cstdio>
#include <string>

#include "base/containers/dvector.h"
#include "base/runtime/outfile.h"
#include "base/text/textloc.h"
#include "plots/plotrec.h"

class plot_run;
class plotbase;

// One export or print file while it is written: an output_file (a
// temporary that becomes the named file when it is closed, or a device
// written in place); appending writes in place.
// While it is open the writing thread formats numbers in the C locale,
// whatever locale the program runs in.
class export_file {
public:
    export_file() = default;
    export_file(const export_file&) = delete;
    export_file& operator=(const export_file&) = delete;
    // Discards a file that was not closed.
    ~export_file();

    // Opens the file for writing (through a temporary name) or appending; false when it cannot.
    bool open(const std::string& path, bool append);
    // Completes the file (output_file::commit); false on a write error (a temporary is then removed).
    bool close();
    // Why the file could not be opened or written (the system's text).
    std::string reason() const;

    FILE* f = nullptr;   // the open stream (null when closed)
    std::string path;    // the name the file gets
    std::string temp;    // the name written until closed ("" when appending)
    int error = 0;       // the error number of the failed open or write (0: none known)

private:
    output_file file_;              // the output while it is written (not when appending)
    std::string refusal_;           // why an append was refused ("" none)
    void* saved_locale_ = nullptr;  // the thread's locale while the file is open (numbers in the C locale)
    void c_numbers();
    void restore_numbers();
};

namespace exporter {

// Sets the record's export_name: the folder and base name of the script
// (or of the FILE clause), the two-digit list number, the mode, stage or
// output count suffix unless no_suffix, and the extension (the FILE's own
// when it has one).  Kind 1 appends the number to the extension (".p01"),
// any other kind to the name ("_01").
void print_file_name(plotrec& rec, const plot_run& run, const char* extension, bool no_suffix, int kind, int count);
// A FILE name the export can use: "" when it can, else what is wrong with it.
std::string check_file_name(const char* name);
// Names and opens the record's print file: kind 1 ".p", others ".tbl";
// appending under MERGE from the second output on.  A file that cannot be
// opened is reported ("Can't open Export FILE %s") and false returned.
bool get_print_file(plotrec& rec, plot_run& run, int kind, int count, export_file& out);
// Reports an output that could not be written: the failure, the file's name
// and the system's reason (plot_run::unwritten).
void report_unwritten(plot_run& run, const char* failure, const std::string& name, const export_file& out);
// The status-panel notice of a file being written; returns its first line.
int report_filename(const plotrec& rec, plot_run& run);
// The comment header (nothing under NOHEADER).
void print_header(const plotrec& rec, const plot_run& run, FILE* f, bool vector);
// The FORMAT prototype line of the header.
void print_prototype(const plotrec& rec, FILE* f, const char* format, const textloc& where, bool vector);
// One user-formatted line: plot point (p, q), physical point, distance,
// time and the values; exterior lines are written as table comments.  A
// value number beyond the values is the parse error "Illegal Argument Index".
void print_point(FILE* f, double p, double q, const double xyz[3], double distance, double time,
                 const dvector& values, const char* format, const textloc& where, bool exterior);
// Checks the record's FORMAT against the number of values each line will
// have, before any file is opened: "Illegal Argument Index" at the FORMAT.
void check_format(const plotrec& rec, int values);
// A name as a table token: bare, or in quotes when the table reader would
// not read it back as one name (blanks, operators, quotes, braces, "!", "/").
std::string quote_name(const char* name);
// A name inside a comment of a table: braces and comment brackets replaced
// so that the comment ends where it should.
std::string comment_name(const char* name);
// The coordinates of an axis of n points over lo..hi (a single point at the middle).
void axis_points(dvector& out, double lo, double hi, int n);
// Writes values with print_double (12 digits, width 15), a line end after every fifth and after the last.
void print_values(FILE* f, const double* v, int n);
// The value an export writes as text: a negative zero becomes 0, so that no
// file shows "-0" (a zero value times a negative factor is such a zero).
inline double plain_zero(double v) { return v == 0 ? 0.0 : v; }
// The warning of a TABLE on a cut plane or surface of a 3-D problem.
inline constexpr const char* table_on_surface_text = "TABLE on Surface not yet implemented.";
// The TABLE export of the record (plot kind 14).  On a cut plane or a
// surface of a 3-D problem it is refused: a warning box, the file keeps its
// header (and without FORMAT the x and y axes), and the output is reported
// as not written.
void table_export(plotrec& rec, plot_run& run);
// PRINT of an elevation (kind 1 ".p" file): the values of each item along
// the line (rec.line_data[item] by plot-mesh node, the nodes in order along
// the path, POS x the distance), at the plot mesh's points or, with a first
// PRINT count n, at n points equally spaced in distance (values, positions
// and physical points interpolated linearly within their segment).
void print_lineout(plotrec& rec, plot_run& run, plotbase& base);
// PRINT of a contour or surface plot: the nodal field values (rec.data2d[first],
// and [second] when not 0) interpolated on a grid over the picture box
// (rec.box) of the geometry's plot mesh; more than one item without FORMAT
// is the parse error "Too Many Table Functions".
void print_2dplot(plotrec& rec, plot_run& run, plotbase& base, int first, int second);
// PRINT of a vector plot: the value pairs (one per plot-mesh node) are split
// into the two fields rec.data2d[1] (x components) and [2] (y components),
// which are then printed as above, by default in the FORMAT "#x #y   #1 #2".
void print_2dplot(plotrec& rec, plot_run& run, plotbase& base, const dpointvector& pairs);

}  // namespace exporter
