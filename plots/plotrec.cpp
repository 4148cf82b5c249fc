// Plot records: construction, the run defaults of a new record, the copy
// that makes one record per eigenmode, and the image-format names.
#include "plots/plotrec.h"

#include <strings.h>

#include "base/runtime/rtcontext.h"
#include "expr/trees/trees.h"

// Builds, fills, duplicates and destroys plot records, and turns image-format names into codes. A
// record starts from its field defaults, setup adds its identity and the run's settings, and copy
// overwrites the options with those of another record. Trees are held through owning pointers and
// lists, so copy duplicates them and each record destroys its own. size_history prepares the value
// buffers separately, since copy leaves results alone.
const char* const image_format_names[imageformat::count] = {"PNG", "BMP", "XPM", "PPM", "EMF", "EPS"};

// Code 0 is a real format, so a caller must test for a negative result: "png" gives 0, "Eps" gives
// 5, and null or "gif" gives -1.
int image_format_of(const char* name) {
    if (!name) return -1;
    for (int k = 0; k < imageformat::count; ++k)
        if (strcasecmp(name, image_format_names[k]) == 0) return k;
    return -1;
}

plotrec::plotrec() { init_bounds(bounds3d); }

plotrec::~plotrec() {
    trees::destruct_tree(&range_low);
    trees::destruct_tree(&range_high);
    trees::destruct_tree(&vs_expr);
    report_exprs.release(true);
    functions.release(true);
    at_points.release(true);
    report_trees.release(true);
    region_trees.Release(true);
}

void plotrec::setup(std::uint16_t number, int k, std::uint8_t paint_flag, problem_base* run, const plot_defaults& d) {
    QV_TRACE("plotrec::setup");
    kind = k;
    owner = run;
    plot_number = number;
    paint = paint_flag;
    notips = d.notips;
    merge = d.merge;
    show_minmax = d.show_minmax;
    notags = d.notags;
    // Only the low 16 bits survive: 65551, which is 65536 + 15, is stored as 15, here and in
    // contours.
    log_decades = std::int16_t(d.loglimit & 0xffff);
    contours = std::uint16_t(d.contours & 0xffff);
    scheme = d.scheme;
}

namespace {

// Replaces *to by a deep copy of from.
void copy_owned(tree*& to, const tree* from) {
    // The old tree is destroyed first, so from must not be the tree that *to holds.
    trees::destruct_tree(&to);
    to = trees::copy_tree(from);
}

}  // namespace

void plotrec::copy(const plotrec& s) {
    QV_TRACE("plotrec::copy");
    // Copying a record onto itself would make copy_owned destroy a range limit before reading it.
    if (&s == this) return;
    owner = s.owner;
    acumesh = s.acumesh;
    array_plot = s.array_plot;
    traces = s.traces;
    show_minmax = s.show_minmax;
    dropout = s.dropout;
    fixed_range = s.fixed_range;
    has_format = s.has_format;
    integrate = s.integrate;
    is_monitor = s.is_monitor;
    matrix_valued = s.matrix_valued;
    merge = s.merge;
    has_file = s.has_file;
    noheader = s.noheader;
    nolines = s.nolines;
    norm = s.norm;
    notags = s.notags;
    notips = s.notips;
    paint = s.paint;
    paint_regions = s.paint_regions;
    print = s.print;
    print_only = s.print_only;
    show_mesh = s.show_mesh;
    history_vs = s.history_vs;
    integrate_surface = s.integrate_surface;
    mode_select = s.mode_select;
    log_decades = s.log_decades;
    base_index = s.base_index;
    contours = s.contours;
    for (int k = 0; k < 3; ++k) print_points[k] = s.print_points[k];
    plot_number = s.plot_number;
    list_index = s.list_index;
    pane = s.pane;
    pen_width = s.pen_width;
    for (int k = 0; k < imageformat::count; ++k) {
        export_size[k] = s.export_size[k];
        export_option[k] = s.export_option[k];
    }
    kind = s.kind;
    scheme = s.scheme;
    log_axes = s.log_axes;
    command_pos = s.command_pos;
    format_pos = s.format_pos;
    file_name.copy(s.file_name);
    format.copy(s.format);
    captions.copy(s.captions);
    levels.copy(s.levels);
    view = s.view;
    copy_owned(range_low, s.range_low);
    copy_owned(range_high, s.range_high);
    report_labels.copy(s.report_labels);
    // The loop below appends, so the old items must be gone before it starts.
    report_exprs.release(true);
    // No entry is skipped, not even the null of a text line, so that item i still belongs to label
    // i.
    for (int i = 1; i <= s.report_exprs.count; ++i) report_exprs.append(trees::copy_tree(s.report_exprs[i]));
    report_trees.copy(s.report_trees);
    functions.copy(s.functions);
    function_labels.copy(s.function_labels);
    at_points.copy(s.at_points);
    at_nodes.copy(s.at_nodes);
    copy_owned(vs_expr, s.vs_expr);
    vs_label.copy(s.vs_label);
    window_length = s.window_length;
    window_from = s.window_from;
    window_to = s.window_to;
}

// For 2 functions and 3 points, history becomes 2 by 3 series that hold no times yet, while
// history_integrals becomes 2 rows of 3 numbers.
void plotrec::size_history(int functions_count, int points) {
    QV_TRACE("plotrec::size_history");
    history.Create(functions_count);
    for (int f = 1; f <= functions_count; ++f) history[f].Create(points);
    history_integrals.Create(functions_count);
    for (int f = 1; f <= functions_count; ++f) history_integrals[f].create(points);
}
