// Export file naming, opening, headers, the FORMAT language and the TABLE export.
#include "plots/exports/exporter.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <locale.h>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <unistd.h>

#include "base/runtime/platform.h"
#include "base/runtime/progident.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "expr/eval/evalcontext.h"
#include "mesh/model/cellrecord.h"
#include "mesh/model/compmesh.h"
#include "plots/meshes/cutframe.h"
#include "plots/meshes/plotmesh.h"
#include "plots/plotrun.h"

// ---- export_file ----

export_file::~export_file() {
    restore_numbers();
    if (f && !file_.stream()) std::fclose(f);  // an append; an output is discarded by its own destructor
    f = nullptr;
}

// uselocale() changes the calling thread's locale only, so other threads keep their number format.
// The C locale object is made once and kept for later exports. The saved locale is taken only when
// none is held, so a second call before restore_numbers() cannot overwrite the caller's locale
// with the C one.
void export_file::c_numbers() {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (c_locale && !saved_locale_) saved_locale_ = uselocale(c_locale);
}

// Must run on the thread that called c_numbers(), since uselocale() acts per thread. Clearing the
// saved value makes a second call do nothing, so close() followed by the destructor restores once.
void export_file::restore_numbers() {
    if (saved_locale_) uselocale(static_cast<locale_t>(saved_locale_));
    saved_locale_ = nullptr;
}

bool export_file::open(const std::string& name, bool append) {
    // Switched before the file is tried, so the numbers get a decimal point whatever the user's
    // locale. A failed open leaves the switch in force until close() or the destructor undoes it.
    c_numbers();
    path = name;
    error = 0;
    refusal_.clear();
    temp.clear();
    // An append writes straight into the existing file with a stream this object owns. A new
    // output is written through file_, which owns the stream and keeps it under a temporary name
    // until commit(); f then only borrows it. close() and the destructor tell the two apart by
    // file_.stream().
    if (append) {
        // Appended where it is; a read-only file or a folder is refused as when writing anew.
        const output_target t = platform::judge_output(name);
        f = t.how == output_target::refused ? nullptr : std::fopen(name.c_str(), "a");
        if (t.how == output_target::refused) {
            error = t.error;
            refusal_ = t.why ? t.why : "";
        } else if (!f) {
            error = errno;
        }
    } else if (file_.open(name)) {
        f = file_.stream();
        temp = file_.temp();
    } else {
        f = nullptr;
        error = file_.error();
    }
    // Cleared only after a successful open, so that close() can read a number left by a failed
    // write and not one left over from the opening.
    if (f) errno = 0;
    return f != nullptr;
}

// The most specific text wins: the refusal from judge_output(), then file_'s own text when the
// error number is the one it holds, then the system's text for the number. With no number at all
// it is "write error". Remains usable after a failed close(), which is when the reports call it.
std::string export_file::reason() const {
    if (!refusal_.empty()) return refusal_;
    if (error && error == file_.error()) return file_.reason();
    return error ? std::string(std::strerror(error)) : std::string("write error");
}

// Returns true only when the data reached the file under its final name; callers must check it, as
// the fprintf calls on the way are not checked. Without an open file it returns false. f is null
// afterwards, so the destructor has nothing left to close.
bool export_file::close() {
    restore_numbers();
    if (!f) return false;
    if (file_.stream()) {
        // file_ owns this stream and commit() finishes it, so the borrowed pointer is dropped
        // first and is gone on both the success and the failure path.
        f = nullptr;
        temp.clear();
        if (file_.commit()) return true;
        error = file_.error();
        return false;
    }
    // Appending: errno was cleared at the open, so a failed write since has left its number.
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    // The stream's error flag does not tell which error it was, and errno may still be 0; EIO then
    // stands in so that a failed close carries a number.
    if (!ok) error = errno ? errno : EIO;
    // fclose() can itself report a write that failed late. Its error is taken only when nothing
    // failed before, so the first cause is the one reported.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    f = nullptr;
    return ok;
}

namespace exporter {

namespace {

// "%*d" in width w with leading blanks turned into zeros (1 -> "01", 123 -> "123").
std::string number_text(int n, int width) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%*d", width, n);
    for (char* c = buf; *c == ' '; ++c) *c = '0';
    return buf;
}

// Splits a FILE text at its last "/" and the last "." after it.
void split_file(const std::string& text, std::string& folder, std::string& base, std::string& ext) {
    // "out/run.v2.txt" gives folder "out/", base "run.v2" and extension ".txt". The folder keeps
    // its slash, so the parts joined again give the text back.
    std::size_t slash = text.rfind('/');
    folder = slash == std::string::npos ? "" : text.substr(0, slash + 1);
    std::string rest = slash == std::string::npos ? text : text.substr(slash + 1);
    std::size_t dot = rest.rfind('.');
    // A dot in first place starts a name, not an extension: ".data" is all base. Looking only
    // behind the slash keeps a dot in a folder name, as in "a.b/c", from being taken for an
    // extension.
    if (dot == std::string::npos || dot == 0) {
        base = rest;
        ext.clear();
    } else {
        base = rest.substr(0, dot);
        ext = rest.substr(dot);
    }
}

// The value of a FORMAT number, as "#1" writes it: a blank and 12 significant digits, trimmed.
void put_value(FILE* f, double v) {
    bstring s;
    s.format_double(v, 12, true, true);
    std::fprintf(f, " %s", s.c_str());
}

// One of #X .. #T: 12 digits right-aligned in 15 columns.
void put_number(FILE* f, double v) { bstring::print_double(f, v, 12, 15); }

// The FORMAT walk shared by print_point and print_prototype.  `put(n)`
// writes argument or value n (1-based); `code(c)` handles the letter codes
// and returns false for a letter it does not know.
template <class Put, class Code>
void walk_format(FILE* f, const char* format, int count, const textloc& where, Put put, Code code) {
    // With "#x#r #i#e" and 3 values: #x writes the coordinate, #r marks the place behind it and
    // sets the counter to 1, #i writes value 1, and #e raises the counter to 2 and jumps back. At
    // counter 3 the #e finds nothing left, drops the mark and the walk goes on behind it. A null
    // format is walked as an empty text.
    const char* s = format ? format : "";
    const char* repeat = nullptr;  // first character after the #R in force
    int counter = 0;
    for (;;) {
        char c = *s;
        if (c == 0) {
            // A repeat left open ends with the text.
            if (repeat && counter >= 1 && counter < count) {
                ++counter;
                s = repeat;
                continue;
            }
            break;
        }
        ++s;
        // A "#" that is the last character has no code behind it and is written as it stands; this
        // also keeps the next read from running past the end of the text.
        if (c != '#' || *s == 0) {
            std::fputc(c, f);
            continue;
        }
        char d = *s++;
        if (std::isdigit(static_cast<unsigned char>(d))) {
            int n = d - '0';
            // At most two digits are taken: "#123" is value 12 followed by a plain "3". The
            // longest number is chosen without regard to count, so "#12" with 2 values is an error
            // and not value 1 followed by "2". "#0" is an error as well.
            if (std::isdigit(static_cast<unsigned char>(*s))) n = 10 * n + (*s++ - '0');
            if (n < 1 || n > count) Thrower::parse_error(where, "Illegal Argument Index");
            put(n);
            continue;
        }
        switch (std::toupper(static_cast<unsigned char>(d))) {
        case 'B': std::fputc('\t', f); break;
        case 'N': std::fputc('\n', f); break;
        case ',': std::fputc(',', f); break;
        case 'R':
            // The mark is the character after the code, so a jump back does not run #R again and
            // reset the counter. A further #R moves the mark forward and starts counting anew.
            repeat = s;
            counter = 1;
            break;
        case 'I':
            // Outside a repeat the counter is 0: the first value stands for it.
            if (count >= 1) put(counter >= 1 && counter <= count ? counter : 1);
            break;
        case 'E':
            if (repeat && counter >= 1 && counter < count) {
                ++counter;
                s = repeat;
            } else {
                repeat = nullptr;
            }
            break;
        default:
            // An unknown code writes the first value; the prototype names
            // that value too, so that its heading stands over the column.
            if (!code(std::toupper(static_cast<unsigned char>(d)))) {
                // With a first value of 5, "#k" writes the value and then the letter "k" in the
                // case it was typed.
                if (count >= 1) put(1);
                std::fputc(d, f);
            }
        }
    }
}

// The current run's suffix number: mode, stage or output count; 0 for none.
int suffix_number(const plot_run& run, int count) {
    // The order matters when more than one applies: modes come before stages, and stages before
    // time. print_file_name() and print_header() test in the same order, so name and header speak
    // of the same thing.
    if (run.eigen) return run.problem ? run.problem->mode : 0;
    if (run.stages > 1) return run.stage;
    if (run.time_dependent) return count;
    return 0;
}

}  // namespace

// Returns the message to show, or an empty string when the name can be used. Only the text is
// judged; whether the file can be written is found out at the opening.
std::string check_file_name(const char* name) {
    std::string s = name ? name : "";
    if (s.empty()) return "The export FILE name is empty";
    // Read as unsigned, so bytes above 127, as in UTF-8 names, do not count as control characters.
    for (unsigned char c : s)
        if (c < 32 || c == 127) return "The export FILE name holds a control character";
    std::string folder, base, ext;
    split_file(s, folder, base, ext);
    if (base.empty()) return "The export FILE name '" + s + "' names a folder, not a file";
    // ".." reaches this test as base "." with extension ".", because split_file() cuts at the last
    // dot; it is caught by the first comparison.
    if (base == "." || base == "..") return "The export FILE name '" + s + "' names a folder, not a file";
    return "";
}

// For problem "heat", record 3 and output 4 of a run over time, a table (kind 2) is named
// "heat_03_4.tbl" and a plot print (kind 1) "heat_4.p03": the record number sits in the extension
// for kind 1 and in the name otherwise. The result is left in rec.export_name, which the opening,
// the notice and the error reports read.
void print_file_name(plotrec& rec, const plot_run& run, const char* extension, bool no_suffix, int kind, int count) {
    std::string name = run.folder.c_str();
    std::string ext = extension ? extension : "";
    std::string number = number_text(rec.list_index, 2);
    if (rec.has_file && rec.file_name.length) {
        std::string folder, base, fext;
        split_file(rec.file_name.c_str(), folder, base, fext);
        // A relative folder is taken below the run's folder, an absolute one replaces it. Nothing
        // is put between the parts, so run.folder has to end in its own slash.
        if (!folder.empty()) name = folder[0] == '/' ? folder : std::string(run.folder.c_str()) + folder;
        name += base;
        // The FILE text's extension replaces the default even when it is empty, so FILE "out"
        // makes a file without an extension.
        ext = fext;
    } else {
        name += run.problem_name.c_str();
        if (kind == 1)
            ext += number;
        else
            name += "_" + number;
    }
    if (!no_suffix) {
        // The suffix depends on the kind of run, not on the number being above 0, so an eigenvalue
        // run without a mode still gets "_0".
        int n = suffix_number(run, count);
        if (run.eigen || run.stages > 1 || run.time_dependent) name += "_" + std::to_string(n);
    }
    name += ext;
    rec.export_name.assign(name.c_str());
}

bool get_print_file(plotrec& rec, plot_run& run, int kind, int count, export_file& out) {
    // Merged outputs and histories go to a single name; with a suffix each output would get a file
    // of its own and there would be nothing to append to.
    bool no_suffix = rec.merge || rec.kind == plotkind::historyplot;
    if (rec.has_file) {
        std::string why = check_file_name(rec.file_name.c_str());
        if (!why.empty()) Thrower::parse_error(rec.command_pos, why.c_str());
    }
    print_file_name(rec, run, kind == 1 ? ".p" : ".tbl", no_suffix, kind, count);
    // The first draw makes the file anew, which replaces one left by an earlier run; from the
    // second on the outputs are added to it.
    bool append = rec.merge && rec.draw_count >= 2;
    if (out.open(rec.export_name.c_str(), append)) return true;
    report_unwritten(run, "Can't open Export FILE", rec.export_name.c_str(), out);
    return false;
}

void report_unwritten(plot_run& run, const char* failure, const std::string& name, const export_file& out) {
    run.unwritten((std::string(failure) + " " + name + ": " + out.reason()).c_str());
}

// Shows the name without its folder and returns the notice's number, which the caller hands to
// clear_notice() once the file is closed.
int report_filename(const plotrec& rec, plot_run& run) {
    const char* name = rec.export_name.c_str();
    const char* slash = std::strrchr(name, '/');
    return run.report_notice("Writing:", slash ? slash + 1 : name);
}

void print_header(const plotrec& rec, const plot_run& run, FILE* f, bool vector) {
    if (rec.noheader) return;
    std::fputs("{\n", f);
    std::fprintf(f, "%s\n", product_identity::full_title.c_str());
    std::fprintf(f, "%s\n", run.header_text.c_str());
    for (int k = 1; k <= rec.captions.count(); ++k) std::fprintf(f, "Title: %s\n", comment_name(rec.captions[k].c_str()).c_str());
    int mode = run.problem ? run.problem->mode : 0;
    // An eigenvalue run without a mode yet (mode 0) gets no Mode line and falls through to the
    // stage and time tests.
    if (run.eigen && mode >= 1)
        std::fprintf(f, " Mode %d\n", mode);
    else if (run.stages > 1)
        std::fprintf(f, " Stage %d\n", run.stage);
    else if (run.time_dependent)
        std::fprintf(f, " Time %g\n", run.time);
    if (rec.has_format) print_prototype(rec, f, rec.format.c_str(), rec.format_pos, vector);
    std::fputs("}\n", f);
}

void print_prototype(const plotrec& rec, FILE* f, const char* format, const textloc& where, bool vector) {
    int items = rec.functions.count > 0 ? rec.functions.count : 1;
    int points = rec.at_points.count > 0 ? rec.at_points.count : 1;
    // A vector plot has one function but writes two components, so the format may name twice as
    // many values. put() below folds each pair back onto its function: values 1 and 2 both carry
    // the label of function 1.
    int count = items * points * (vector ? 2 : 1);
    auto put = [&](int n) {
        if (vector) n = (n - 1) / 2 + 1;
        // The values run through all items at the first point, then all at the next. With 2 items,
        // value 3 gives p = (3-1)/2+1 = 2 and item = 3-2 = 1: the first item at the second point.
        int p = (n - 1) / items + 1;
        int item = n - (p - 1) * items;
        const char* name = item <= rec.function_labels.count() ? rec.function_labels[item].c_str() : "";
        std::fprintf(f, "<%s", comment_name(name).c_str());
        if (rec.at_points.count > 0 && p <= rec.at_positions.count()) {
            const dpoint3& a = rec.at_positions[p];
            std::fprintf(f, "(%g,%g,%g)", a.x, a.y, a.z);
        }
        std::fputs("> ", f);
    };
    auto code = [&](int c) {
        switch (c) {
        case 'X': case 'P': std::fputs("<X> ", f); return true;
        case 'Y': case 'Q': std::fputs("<Y> ", f); return true;
        case 'Z': std::fputs("<Z> ", f); return true;
        case 'D': std::fputs("<Dist> ", f); return true;
        case 'T': std::fputs("<Time> ", f); return true;
        default: return false;
        }
    };
    // The prototype stands inside the header's braces: nothing in it may close them.
    std::string safe = comment_name(format);
    walk_format(f, safe.c_str(), count, where, put, code);
    std::fputc('\n', f);
}

void print_point(FILE* f, double p, double q, const double xyz[3], double distance, double time,
                 const dvector& values, const char* format, const textloc& where, bool exterior) {
    int count = values.count();
    // The two lambdas hold target by reference, so pointing it at the memory stream further down
    // redirects their numbers along with the plain text of the format.
    FILE* target = f;
    auto put = [&](int n) { put_value(target, values[n]); };
    auto code = [&](int c) {
        switch (c) {
        case 'X': put_number(target, xyz[0]); return true;
        case 'Y': put_number(target, xyz[1]); return true;
        case 'Z': put_number(target, xyz[2]); return true;
        case 'P': put_number(target, p); return true;
        case 'Q': put_number(target, q); return true;
        case 'D': put_number(target, distance); return true;
        case 'T': put_number(target, time); return true;
        default: return false;
        }
    };
    if (!exterior) {
        walk_format(target, format, count, where, put, code);
        std::fputc('\n', f);
        return;
    }
    // An exterior line is a comment of the table: formed apart, made safe, then written.
    char* buf = nullptr;
    std::size_t len = 0;
    target = open_memstream(&buf, &len);
    if (!target) Thrower::internal_error("No memory for an exterior table line");
    try {
        walk_format(target, format, count, where, put, code);
    } catch (...) {
        // The stream is closed before the buffer is freed because it still writes to the buffer;
        // the buffer belongs to the caller after fclose(), so both steps are needed on the error
        // path too.
        std::fclose(target);
        std::free(buf);
        throw;
    }
    std::fclose(target);
    std::fprintf(f, "{ exterior: %s }\n", comment_name(buf ? buf : "").c_str());
    std::free(buf);
}

// A dry run of the format with the number of values the export will have, its text thrown away.
// The exports call it before get_print_file(), so an illegal index raises its error before any
// file is opened or an old one replaced.
void check_format(const plotrec& rec, int values) {
    if (!rec.has_format) return;
    char* buf = nullptr;
    std::size_t len = 0;
    FILE* sink = open_memstream(&buf, &len);
    // Without memory for the trial the check is skipped; the same index test runs again when the
    // first point is written.
    if (!sink) return;
    dvector zeros(values);
    const double xyz[3] = {0, 0, 0};
    try {
        print_point(sink, 0, 0, xyz, 0, 0, zeros, rec.format.c_str(), rec.format_pos, false);
    } catch (...) {
        std::fclose(sink);
        std::free(buf);
        throw;
    }
    std::fclose(sink);
    std::free(buf);
}

// A name without blanks, operators or brackets and not starting with a digit is returned bare, so
// "Distance" stays as it is while "2x" and "R axis" are quoted. An empty name becomes a pair of
// quotes, so the field is never missing from its line.
std::string quote_name(const char* name) {
    std::string s = name ? name : "";
    bool plain = !s.empty();
    for (unsigned char c : s) {
        if (c < 32) plain = false;
        if (std::strchr("+-*()/ \t\"'{}!,;:=<>^#&|[]", c)) plain = false;
    }
    if (plain && std::isdigit(static_cast<unsigned char>(s[0]))) plain = false;
    if (plain) return s;
    // A string ends at a control character and at its quote: those become blanks or the other quote.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    char quote = '"';
    // A name holding double quotes is put in single ones. If it holds both kinds, its double
    // quotes become single: a"b'c is written as "a'b'c".
    if (s.find('"') != std::string::npos) {
        if (s.find('\'') == std::string::npos)
            quote = '\'';
        else
            for (char& c : s)
                if (c == '"') c = '\'';
    }
    return std::string(1, quote) + s + quote;
}

std::string comment_name(const char* name) {
    std::string out;
    for (const char* c = name ? name : ""; *c; ++c) {
        if (*c == '{') {
            out += '(';
        } else if (*c == '}') {
            out += ')';
        } else if ((c[0] == '/' && c[1] == '*') || (c[0] == '*' && c[1] == '/')) {
            out += c[0];
            out += ' ';
        } else if (*c == '(' && c[1] == '*') {
            out += "( ";
        } else {
            out += *c;
        }
    }
    return out;
}

// Fills out[1] to out[n] with both ends included: 0 to 2 in 5 points gives 0, 0.5, 1, 1.5, 2. A
// single point lies in the middle, which also avoids dividing by n - 1 = 0; counts below 1 are
// treated as 1.
void axis_points(dvector& out, double lo, double hi, int n) {
    if (n < 1) n = 1;
    out.create(n);
    if (n == 1) {
        out[1] = 0.5 * (lo + hi);
        return;
    }
    for (int i = 1; i <= n; ++i) out[i] = lo + (i - 1) * (hi - lo) / (n - 1);
}

// v points at the first value, so callers with 1-based vectors pass &row[1]. Seven values make a
// line of 5 and a line of 2; the test for the last value ends a short line without adding an empty
// one after a full line. With n = 0 nothing is written.
void print_values(FILE* f, const double* v, int n) {
    for (int i = 1; i <= n; ++i) {
        bstring::print_double(f, v[i - 1], 12, 15);
        if (i % 5 == 0 || i == n) std::fputc('\n', f);
    }
}

void table_export(plotrec& rec, plot_run& run) {
    QV_TRACE("exporter::table_export");
    if (!run.mesh || !run.lists) return;
    plotbase* base = rec.base_index >= 1 && rec.base_index <= run.lists->bases.count
                         ? &run.lists->bases[rec.base_index]
                         : nullptr;
    check_format(rec, rec.functions.count);
    export_file out;
    if (!get_print_file(rec, run, 2, rec.draw_count, out)) return;
    FILE* f = out.f;
    int notice = report_filename(rec, run);
    print_header(rec, run, f, false);
    const int dim = run.dimension >= 1 && run.dimension <= 3 ? run.dimension : 2;
    // The grid: the plot window, or the mesh's box when the window is empty.
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    // Only the x extent decides whether the window counts as set.
    bool window = base && base->zoombox[3] > base->zoombox[0];
    if (window) {
        for (int a = 0; a < 3; ++a) lo[a] = base->zoombox[a], hi[a] = base->zoombox[a + 3];
    } else {
        run.mesh->compute_bounds();
        const dbox3& b = run.mesh->bounds;
        lo[0] = b.min.x, lo[1] = b.min.y, lo[2] = b.min.z;
        hi[0] = b.max.x, hi[1] = b.max.y, hi[2] = b.max.z;
    }
    int n[3] = {1, 1, 1};
    int own[3] = {base ? base->npointx : 0, base ? base->npointy : 0, base ? base->npointz : 0};
    // The record's own count comes first, then the plot window's, then 51; y and z fall back on
    // the x count. A 2-D table given only 20 points in x is therefore 20 by 20 by 1.
    n[0] = rec.print_points[0] ? rec.print_points[0] : own[0] > 0 ? own[0] : 51;
    if (dim >= 2) n[1] = rec.print_points[1] ? rec.print_points[1] : own[1] > 0 ? own[1] : n[0];
    if (dim >= 3) n[2] = rec.print_points[2] ? rec.print_points[2] : own[2] > 0 ? own[2] : n[0];
    dvector axis[3];
    // Directions the problem does not have get a single point at 0, so the triple loops below
    // serve 1, 2 and 3 dimensions alike.
    for (int a = 0; a < 3; ++a) {
        if (a < dim)
            axis_points(axis[a], lo[a], hi[a], n[a]);
        else
            axis_points(axis[a], 0, 0, 1);
    }
    const int items = rec.functions.count;
    run.bind_context();
    // A function defined for the region is preferred to the general one. Neither the region nor
    // eval_here() is given coordinates, so run.locate() must have found a cell for the point just
    // before.
    auto value_of = [&](int item, int region) -> double {
        tree* t = nullptr;
        if (item <= rec.region_trees.count) t = rec.region_trees[item].at(region);
        if (!t) t = rec.functions[item];
        return run.eval_here(t);
    };
    // A table over a cut plane or a surface of a 3-D problem has no layout:
    // the file keeps its header (and the x and y axes) and the run says the
    // table is missing rather than pass the volume grid off as it.
    const bool on_surface = dim == 3 && base && (base->oncutplane || base->onsurface >= 1);
    if (on_surface) {
        if (!rec.has_format)
            for (int a = 0; a < 2; ++a) {
                std::fprintf(f, "\n %s %d\n", quote_name(run.coord_name(a + 1)).c_str(), n[a]);
                print_values(f, &axis[a][1], n[a]);
            }
        // The file is finished before the warning box is raised, and its result is kept so that a
        // failed write is reported instead of the missing data.
        bool ok = out.close();
        if (notice) run.clear_notice(notice);
        run.warning_box(product_identity::product_name.c_str(), table_on_surface_text);
        if (!ok) report_unwritten(run, "Can't write Export FILE", rec.export_name.c_str(), out);
        else run.unwritten(("The TABLE " + std::string(rec.export_name.c_str()) + " holds no data: " +
                            table_on_surface_text).c_str());
        return;
    }
    if (!rec.has_format) {
        for (int a = 0; a < dim; ++a) {
            std::fprintf(f, "\n %s %d\n", quote_name(run.coord_name(a + 1)).c_str(), n[a]);
            print_values(f, &axis[a][1], n[a]);
        }
        dvector row(n[0]);
        for (int item = 1; item <= items; ++item) {
            const char* name = item <= rec.function_labels.count() ? rec.function_labels[item].c_str() : "";
            std::fprintf(f, "\n DATA { %s }\n", comment_name(name).c_str());
            for (int k = 1; k <= n[2]; ++k)
                for (int j = 1; j <= n[1]; ++j) {
                    for (int i = 1; i <= n[0]; ++i) {
                        int c = run.locate(axis[0][i], axis[1][j], axis[2][k], 0.01);
                        // Points outside the mesh are filled with 0. This layout gives no
                        // coordinates beside the values, so a left-out point would shift those
                        // after it.
                        row[i] = c > 0 ? value_of(item, run.cell_region()) : 0.0;
                    }
                    print_values(f, &row[1], n[0]);
                    std::fputc('\n', f);
                    run.tick();
                }
        }
    } else {
        dvector values(items);
        for (int k = 1; k <= n[2]; ++k)
            for (int j = 1; j <= n[1]; ++j) {
                for (int i = 1; i <= n[0]; ++i) {
                    double xyz[3] = {axis[0][i], axis[1][j], axis[2][k]};
                    int c = run.locate(xyz[0], xyz[1], xyz[2], 0.1);
                    for (int item = 1; item <= items; ++item)
                        values[item] = c > 0 ? value_of(item, run.cell_region()) : 0.0;
                    // The x and y coordinates also serve #P and #Q, and the distance is 0 as a
                    // grid has none. A point outside the mesh becomes a comment line only when
                    // dropout is set; otherwise it is an ordinary line with zeros.
                    print_point(f, xyz[0], xyz[1], xyz, 0, run.time, values, rec.format.c_str(), rec.format_pos,
                                c <= 0 && rec.dropout);
                }
                run.tick();
            }
    }
    bool ok = out.close();
    if (notice) run.clear_notice(notice);
    if (!ok) {
        report_unwritten(run, "Can't write Export FILE", rec.export_name.c_str(), out);
    }
}

void print_lineout(plotrec& rec, plot_run& run, plotbase& base) {
    QV_TRACE("exporter::print_lineout");
    plotmesh* pm = base.pmesh.get();
    const int items = rec.line_data.count();
    if (!pm || pm->NODES < 1 || items < 1) return;
    const int N = pm->NODES;
    check_format(rec, items);
    export_file out;
    if (!get_print_file(rec, run, 1, rec.draw_count, out)) return;
    FILE* f = out.f;
    int notice = report_filename(rec, run);
    print_header(rec, run, f, false);
    // The points: the mesh's, or n equally spaced in distance, each as a segment (a, b) and a fraction.
    struct spot {
        int a, b;
        double t;
    };
    std::vector<spot> spots;
    const int n = rec.print_points[0];
    // At the nodes themselves both ends are the same node with fraction 0, so mix() returns the
    // node's own value. A single node offers no segment to interpolate in, and a requested count
    // is then ignored.
    if (n <= 0 || N < 2) {
        for (int k = 1; k <= N; ++k) spots.push_back({k, k, 0});
    } else {
        const double d0 = pm->POS[1].x, d1 = pm->POS[N].x;
        // seg only moves forward, which relies on the distances not falling along the line. It
        // stops at N - 1 so that seg + 1 is still a node. With nodes at 0, 1, 3 and n = 4, the
        // point at distance 2 falls in segment 2 with fraction (2-1)/2 = 0.5.
        int seg = 1;
        for (int i = 1; i <= n; ++i) {
            double d = n == 1 ? 0.5 * (d0 + d1) : d0 + (i - 1) * (d1 - d0) / (n - 1);
            while (seg < N - 1 && pm->POS[seg + 1].x < d) ++seg;
            double len = pm->POS[seg + 1].x - pm->POS[seg].x;
            // Two nodes at the same distance would divide by zero; the first of them is taken. The
            // clamp after it keeps rounding at the ends from extrapolating.
            double t = len != 0 ? (d - pm->POS[seg].x) / len : 0;
            t = t < 0 ? 0 : t > 1 ? 1 : t;
            spots.push_back({seg, seg + 1, t});
        }
    }
    auto mix = [](double a, double b, double t) { return (1 - t) * a + t * b; };
    auto value = [&](int item, const spot& s) {
        const dvector& v = rec.line_data[item];
        // A node the data does not reach counts as 0, so a short vector is not read past its end.
        double va = s.a <= v.count() ? v[s.a] : 0, vb = s.b <= v.count() ? v[s.b] : 0;
        return mix(va, vb, s.t);
    };
    const int count = int(spots.size());
    if (!rec.has_format) {
        base.fix_labels(run.dimension, run.coord_name(1), run.coord_name(2), run.coord_name(3));
        const char* label = base.axlabel.length ? base.axlabel.c_str() : "Distance";
        std::fprintf(f, "\n %s  %d\n", quote_name(label).c_str(), count);
        // The axis values are mixed with the same spots and fractions as the data below, so the
        // n-th axis value belongs to the n-th value of each DATA block.
        dvector row(count);
        for (int i = 0; i < count; ++i)
            row[i + 1] = mix(base.plot_spot(spots[std::size_t(i)].a, false), base.plot_spot(spots[std::size_t(i)].b, false),
                             spots[std::size_t(i)].t);
        print_values(f, &row[1], count);
        for (int item = 1; item <= items; ++item) {
            const char* name = item <= rec.function_labels.count() ? rec.function_labels[item].c_str() : "";
            std::fprintf(f, "\n DATA { %s }\n", comment_name(name).c_str());
            // Written in braces, so the integral is a comment and does not count among the data
            // values.
            if (rec.integrate && item <= rec.integrals.count())
                std::fprintf(f, "{ Integral=%14.10e }\n", rec.integrals[item]);
            for (int i = 0; i < count; ++i) row[i + 1] = value(item, spots[std::size_t(i)]);
            print_values(f, &row[1], count);
        }
    } else {
        dvector values(items);
        for (const spot& s : spots) {
            for (int item = 1; item <= items; ++item) values[item] = value(item, s);
            const dpoint3& a = pm->SPACEPOS[s.a];
            const dpoint3& b = pm->SPACEPOS[s.b];
            const double xyz[3] = {mix(a.x, b.x, s.t), mix(a.y, b.y, s.t), mix(a.z, b.z, s.t)};
            const double d = mix(pm->POS[s.a].x, pm->POS[s.b].x, s.t);
            // The distance along the line serves both #P and #D; #Q has no meaning on a line and
            // gets 0.
            print_point(f, d, 0, xyz, d, run.time, values, rec.format.c_str(), rec.format_pos, false);
        }
    }
    bool ok = out.close();
    if (notice) run.clear_notice(notice);
    if (!ok) exporter::report_unwritten(run, "Can't write Export FILE", rec.export_name.c_str(), out);
}

namespace {

// The point in problem space that a print grid point (x, y) of plot cell c
// (at natural coordinates L there) stands for: on a cut plane the plane's
// point, on a surface of a 3-D problem (x, y) at the height interpolated
// from the cell's nodes, else (x, y) itself.
void physical_point(const plotbase& base, const plotmesh& pm, int c, const double* L, double x, double y,
                    double xyz[3]) {
    if (base.oncutplane && pm.space_dim == 3) {
        dpoint3 q;
        plotbase3::unproject(base, q, dpoint{x, y});
        xyz[0] = q.x, xyz[1] = q.y, xyz[2] = q.z;
        return;
    }
    // z starts at 0 because the loop adds to it: node heights 1, 2, 3 with L = 0.5, 0.25, 0.25
    // give 0.5 + 0.5 + 0.75 = 1.75. Without a surface it stays 0.
    xyz[0] = x, xyz[1] = y, xyz[2] = 0;
    if (base.onsurface > 0)
        for (int k = 1; k <= 3; ++k) xyz[2] += L[k - 1] * pm.SPACEPOS[pm.NODIX(c, k)].z;
}

}  // namespace

void print_2dplot(plotrec& rec, plot_run& run, plotbase& base, int first, int second) {
    QV_TRACE("exporter::print_2dplot");
    plotmesh* pm = base.pmesh.get();
    if (!pm || pm->NCELLS < 1 || first < 1 || first > rec.data2d.count()) return;
    // A second field that does not exist turns the output into a plain scalar one.
    if (second > rec.data2d.count()) second = 0;
    const bool vector = second != 0;
    if (rec.functions.count > 1 && !rec.has_format && !vector)
        Thrower::node_error(rec.functions[rec.functions.count], "Too Many Table Functions");
    // The layout of axes and DATA holds one value per point, so vectors are written by format. It
    // is stored in the record before check_format() and print_header(), which then test it and
    // print its column headings; it also stays there for later outputs.
    if (vector && !rec.has_format) {
        rec.format.assign("#x #y   #1 #2");
        rec.has_format = 1;
    }
    check_format(rec, vector ? 2 : 1);
    export_file out;
    if (!get_print_file(rec, run, 1, rec.draw_count, out)) return;
    FILE* f = out.f;
    int notice = report_filename(rec, run);
    print_header(rec, run, f, vector);
    int nx = rec.print_points[0] ? rec.print_points[0] : base.npointx > 0 ? base.npointx : 51;
    int ny = rec.print_points[1] ? rec.print_points[1] : base.npointy > 0 ? base.npointy : nx;
    dvector xs, ys;
    axis_points(xs, rec.box[0], rec.box[2], nx);
    axis_points(ys, rec.box[1], rec.box[3], ny);
    base.fix_labels(run.dimension, run.coord_name(1), run.coord_name(2), run.coord_name(3));
    if (!rec.has_format) {
        std::fprintf(f, "\n %s %d\n", quote_name(base.axlabel.length ? base.axlabel.c_str() : run.coord_name(1)).c_str(), nx);
        print_values(f, &xs[1], nx);
        std::fprintf(f, "\n %s %d\n", quote_name(base.aylabel.length ? base.aylabel.c_str() : run.coord_name(2)).c_str(), ny);
        print_values(f, &ys[1], ny);
        std::fputs("\n DATA \n", f);
    }
    // The finder is built once per plot mesh and kept with it, so a repeated print of the same
    // mesh skips this step.
    if (!pm->cellfinder.built) pm->cellfinder.build_finder(pm, 0);
    cell_record record;
    // The point refers to the record, which is declared first and so outlives it.
    std::unique_ptr<cell_point> where(make_cell_point(&record));
    dvector row(nx), values(vector ? 2 : 1);
    const dvector& a = rec.data2d[first];
    const dvector* b = vector ? &rec.data2d[second] : nullptr;
    // The linear interpolation of a nodal field in plot cell c at the point's natural coordinates.
    auto interpolate = [&](const dvector& v, int c) {
        double sum = 0;
        for (int k = 1; k <= 3; ++k) {
            int n = pm->NODIX(c, k);
            if (n >= 1 && n <= v.count()) sum += where->natural[k - 1] * v[n];
        }
        return sum;
    };
    for (int j = 1; j <= ny; ++j) {
        // Counts the values actually placed in the row, so that print_values() does not print what
        // an earlier row left behind it.
        int written = 0;
        for (int i = 1; i <= nx; ++i) {
            where->set_element(&record);
            where->point[0] = xs[i], where->point[1] = ys[j], where->point[2] = 0;
            int c = pm->cellfinder.find_cell(*where, 0.1);
            if (c == 0) continue;
            // Must be settled before the sign is removed: a negative number marks a point outside
            // whose cell is -c, and the interpolation needs the positive index.
            bool exterior = c < 0 && rec.dropout;
            if (c < 0) c = -c;
            values[1] = interpolate(a, c);
            if (b) values[2] = interpolate(*b, c);
            if (rec.has_format) {
                double xyz[3];
                physical_point(base, *pm, c, where->natural, xs[i], ys[j], xyz);
                print_point(f, xs[i], ys[j], xyz, 0, run.time, values, rec.format.c_str(), rec.format_pos, exterior);
            } else {
                row[++written] = values[1];
            }
        }
        if (!rec.has_format) {
            print_values(f, &row[1], written);
            std::fputc('\n', f);
        }
        run.tick();
    }
    bool ok = out.close();
    if (notice) run.clear_notice(notice);
    if (!ok) exporter::report_unwritten(run, "Can't write Export FILE", rec.export_name.c_str(), out);
}

void print_2dplot(plotrec& rec, plot_run& run, plotbase& base, const dpointvector& pairs) {
    QV_TRACE("exporter::print_2dplot");
    const int n = pairs.count();
    // The pairs are split into two nodal fields, x in the first and y in the second, replacing
    // what data2d held, so that the other print_2dplot() can write them as a vector plot.
    rec.data2d.Resize(2);
    rec.data2d[1].resize(n);
    rec.data2d[2].resize(n);
    for (int i = 1; i <= n; ++i) {
        rec.data2d[1][i] = pairs[i].x;
        rec.data2d[2][i] = pairs[i].y;
    }
    print_2dplot(rec, run, base, 1, 2);
}

}  // namespace exporter
