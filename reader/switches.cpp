// The SELECT options and DEBUG switches: one table per form of option.
#include "reader/switches.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "reader/grammar/pdeactions.h"
#include "reader/nearname.h"
#include "reader/problemrec.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"

namespace {

// Most worker threads a run may ask for (the thread registry holds 100 threads in all).
constexpr int max_threads = 64;
// Fonts of the drawing library that FONT = n may choose (1-based).
constexpr int max_font = 10;
// Orders of the Lagrange bases (linear to cubic).
constexpr int max_order = 3;

// Tells selectvalue which type lies behind the untyped address a table entry returns. It must
// agree with the member's declared type, because the store is a plain cast: i32 on a double would
// overwrite half of it. Entries marked none are stored by their effect instead.
enum class width : std::uint8_t { i32, f64, u8, none };

// Further effects of the value options, run after the store.
enum effect : std::uint8_t {
    fx_none, fx_stages, fx_nodelimit, fx_iccg, fx_ilu, fx_scaling, fx_seed, fx_textsize, fx_modes,
    fx_usevolj, fx_font, fx_threads, fx_bandlu, fx_endtime, fx_starttime, fx_fixdt, fx_smoothinit,
    fx_mergedist, fx_tcenter, fx_nofeature, fx_byte, fx_order
};

using field_fn = void* (*)(problem_record&);

// One row of the numeric options. The address comes from a function and not from a pointer to
// member because the targets lie at different depths: most are inside p.run, while ENDTIME and
// STARTTIME write to the problem record itself.
struct value_option {
    const char* name;
    width w;
    field_fn field;  // null: no setting of its own
    effect fx;
};

// F is pasted after "p.", so it may be a nested path such as run.ngrid. The lambda captures
// nothing, which is what lets it convert to the plain function pointer field_fn.
#define I32(N, F) {N, width::i32, [](problem_record& p) -> void* { return &p.F; }, fx_none}
#define I32X(N, F, X) {N, width::i32, [](problem_record& p) -> void* { return &p.F; }, X}
#define F64(N, F) {N, width::f64, [](problem_record& p) -> void* { return &p.F; }, fx_none}
#define F64X(N, F, X) {N, width::f64, [](problem_record& p) -> void* { return &p.F; }, X}
// For options whose number needs a range check, a merge with an earlier value or a target chosen
// by name; the effect does the whole job, and without a case in selectvalue's switch the number
// would be dropped.
#define NONE(N, X) {N, width::none, nullptr, X}

// The value table, in the order of comparison.
const value_option value_options[] = {
    I32("NGRID", run.ngrid), I32("NGRIDX", run.ngridx), I32("NGRIDY", run.ngridy), I32("NGRIDZ", run.ngridz),
    NONE("STAGES", fx_stages), I32("ITERATE", run.iterate), I32("NEWTON", run.newton),
    I32("NRUPDATE", run.newton), NONE("FEATUREPLOT", fx_byte), NONE("NOFEATUREPLOT", fx_nofeature),
    I32("FEATURE_INDUCTION", run.feature_induction), I32("LINUPDATE", run.linupdate), I32("ENORM", run.enorm),
    I32("AREA_CUTOFF", run.area_cutoff), NONE("NODELIMIT", fx_nodelimit), I32("GRIDLIMIT", run.gridlimit),
    I32("HISTORY_LIMIT", run.history_limit), I32X("ICCG", run.iccg, fx_iccg),
    I32X("ILUPRECON", run.iluprecon, fx_ilu), I32("INITGRIDLIMIT", run.initgridlimit),
    I32("DEADTIME", run.deadtime), I32("CONTOURGRID", run.contourgrid), I32("SURFACEGRID", run.surfacegrid),
    I32("VECTORGRID", run.vectorgrid), I32("ELEVATIONGRID", run.elevationgrid),
    I32("EXPORTGRID", run.exportgrid), I32("CDFGRID", run.cdfgrid), I32("COLORCYCLE", run.colorcycle),
    I32("LOGLIMIT", run.loglimit), NONE("ORDER", fx_order), I32("PENWIDTH", run.penwidth),
    I32X("SCALING", run.scaling, fx_scaling), NONE("RANDOM_SEED", fx_seed),
    I32("STATUS_WINDOW", run.status_window), NONE("TEXTSIZE", fx_textsize), I32("TORDER", run.torder),
    I32("DELAY", run.delay), NONE("MODES", fx_modes), NONE("USEVOLJ", fx_usevolj),
    I32("CONTOURS", run.contours), NONE("FONT", fx_font), I32("OPTION", run.option),
    I32("SUBSPACE", run.subspace), I32("RELAX3", run.relax3), I32("RELAX2", run.relax2),
    NONE("RECONNECT", fx_byte), I32("RESTART", run.restart), NONE("THREADS", fx_threads),
    I32("TPOWER", run.tpower), NONE("BANDLU", fx_bandlu), I32("RESOLVE_CURVATURE", run.resolve_curvature),
    F64("ASPECT", run.aspect), F64("BEND_FRACTION", run.bend_fraction), F64("CHANGECLAMP", run.changeclamp),
    F64("CHANGELIM", run.changelim), F64("CONTROL2", run.control2), F64("CURVATURE", run.curvature),
    F64("DEADSHARE", run.deadshare), F64("DEGRADECG", run.degradecg), F64("DELTAT", run.deltat),
    F64("COSWINDOW", run.coswindow), F64("EXCLUDERANGE", run.excluderange),
    F64X("ENDTIME", end_time, fx_endtime), F64("ERRFAC", run.errfac), F64("ERR2", run.err2),
    F64X("FIXDT", run.deltat, fx_fixdt), F64("GRIDARC", run.gridarc), F64("GROFAC", run.grofac),
    F64("GROW2", run.grofac), F64("GROW3", run.grow3), F64("HYSTERESIS", run.hysteresis),
    F64("HISTORY_WINDOW", run.history_window), F64("MERGERR", run.mergerr),
    F64("MIN_FEATURE", run.min_feature), F64("NRMINSTEP", run.nrminstep), F64("NRSLOPE", run.nrslope),
    F64("OVERSHOOT", run.overshoot), F64("OVERSPLIT", run.oversplit),
    F64X("SMOOTHINIT", run.smoothinit, fx_smoothinit), F64("STARTTIME", start_time),
    F64("SIZECHANGE", run.sizechange), F64("FUZZDIST", run.fuzzdist),
    F64X("MERGEDIST", run.mergedist, fx_mergedist), F64("XMERGEDIST", run.xmergedist),
    F64("YMERGEDIST", run.ymergedist), F64("ZMERGEDIST", run.zmergedist), NONE("TCENTER", fx_tcenter),
    F64("TGROWTH", run.tgrowth), F64("UPFACTOR", run.upfactor),
};

// Two names can share one byte through the opposite mark. NONSYMMETRIC turned on stores 0 in
// symmetric and turned off stores 1; NOMINMAX does the same to minmax.
struct flag_option {
    const char* name;
    std::uint8_t runcontrol::*field;
    bool opposite;  // stores 1 - b
};

// The flag table, in the order of comparison (FEATUREPLOT is handled before it).
const flag_option flag_options[] = {
    {"AUTOHIST", &runcontrol::autohist, false}, {"AUTOSTAGE", &runcontrol::autostage, false},
    {"BLINDINTEGRALS", &runcontrol::blindintegrals, false}, {"BANDMIN", &runcontrol::bandmin, false},
    {"BREAKS", &runcontrol::breaks, false}, {"BUSYMON", &runcontrol::busymon, false},
    {"CDFDOUBLE", &runcontrol::cdfdouble, false}, {"CDFEXTEND", &runcontrol::cdfextend, false},
    {"CHECK_SS", &runcontrol::check_ss, false}, {"COUPLEVBC", &runcontrol::couplevbc, false},
    {"CSE", &runcontrol::cse, false}, {"CURVEGRID", &runcontrol::curvegrid, false},
    {"CURVEALL", &runcontrol::curveall, false}, {"DENSE", &runcontrol::dense, false},
    {"DIRECT", &runcontrol::direct, false}, {"DODD", &runcontrol::dodd, false},
    {"DONTCOMPRESS", &runcontrol::dontcompress, false}, {"EISPACK", &runcontrol::eispack, false},
    {"FIRSTPARTS", &runcontrol::firstparts, false}, {"FIXDT", &runcontrol::fixdt, false},
    {"FORCEREGRID", &runcontrol::forceregrid, false}, {"FORWARD_MATRIX", &runcontrol::forward_matrix, false},
    {"FORWARD_SEQUENCE", &runcontrol::forward_sequence, false}, {"FULLERR", &runcontrol::fullerr, false},
    {"GALERKIN1", &runcontrol::galerkin1, false}, {"GHOST_BOUNDARIES", &runcontrol::ghost_boundaries, false},
    {"SQERROR1", &runcontrol::galerkin1, true}, {"HARDMONITOR", &runcontrol::hardmonitor, false},
    {"MERGE", &runcontrol::merge, false}, {"MOVEJAC", &runcontrol::movejac, false},
    {"MOVING", &runcontrol::moving, false}, {"NBCMEASURE", &runcontrol::nbcmeasure, false},
    {"NOMINMAX", &runcontrol::minmax, true}, {"NONLINEAR", &runcontrol::nonlinear, false},
    {"NONSYMMETRIC", &runcontrol::symmetric, true}, {"NOTIFY_DONE", &runcontrol::notify_done, false},
    {"NOTAGS", &runcontrol::notags, false}, {"NOTIPS", &runcontrol::notips, false},
    {"NRUPFIT", &runcontrol::nrupfit, false}, {"PAINTED", &runcontrol::painted, false},
    {"PAINTGRID", &runcontrol::paintgrid, false}, {"PAINTMATERIALS", &runcontrol::paintregions, true},
    {"PAINTREGIONS", &runcontrol::paintregions, false}, {"PAUSEPLOTS", &runcontrol::pauseplots, false},
    {"PLOTINTEGRATE", &runcontrol::plotintegrate, false}, {"POINTEQS", &runcontrol::pointeqs, false},
    {"PRINTMERGE", &runcontrol::printmerge, false}, {"PROXIMITY", &runcontrol::proximity, false},
    {"MIDPUSH", &runcontrol::midpush, false}, {"REGRID", &runcontrol::regrid, false},
    {"REGULAR_MESH", &runcontrol::regular_mesh, false}, {"REINITIALIZE", &runcontrol::reinitialize, false},
    {"RELAX", &runcontrol::relax, false}, {"REMATRIX", &runcontrol::rematrix, false},
    {"REORDER", &runcontrol::reorder, false}, {"RENUMBER_FINDER", &runcontrol::renumber_finder, false},
    {"ROLLTABLE", &runcontrol::rolltable, false}, {"SCALING", &runcontrol::scaling_flag, false},
    {"SHEETLINKS", &runcontrol::sheetlinks, false}, {"SMOOTHINIT", &runcontrol::smoothinit_flag, false},
    {"SPLINETABLE", &runcontrol::splinetable, false}, {"SS_TIMECHECK", &runcontrol::ss_timecheck, false},
    {"STAGEGRID", &runcontrol::stagegrid, false}, {"SUBSPLITS", &runcontrol::subsplits, false},
    {"SURFPLOTS", &runcontrol::surfplots, false}, {"SURFTAGS", &runcontrol::surftags, false},
    {"SPECTRAL_COLORS", &runcontrol::thermal_colors, true}, {"STAGGER", &runcontrol::stagger, false},
    {"THERMAL_COLORS", &runcontrol::thermal_colors, false}, {"TRIGINIT", &runcontrol::triginit, false},
    {"TMOVEJ", &runcontrol::tmovej, false}, {"UPWIND", &runcontrol::upwind, false},
};

// Most rows have fixed at 0 and store 2 for on and 1 for off. NOPRECON has fixed at 1, so it
// writes "off" into precondition, the field that PRECONDITION sets.
struct switch_option {
    const char* name;
    std::uint32_t runcontrol::*field;
    std::uint32_t fixed;  // 0: the on/off value; else this value whatever it is
};

// The switch table, in the order of comparison.
const switch_option switch_options[] = {
    {"PRECONDITION", &runcontrol::precondition, 0}, {"NOPRECON", &runcontrol::precondition, 1},
    {"ATAPRECON", &runcontrol::ataprecon, 0}, {"ILUPRECON", &runcontrol::iluprecon_switch, 0},
    {"BIPRECON", &runcontrol::biprecon, 0}, {"DIPRECON", &runcontrol::diprecon, 0},
    {"ICCG", &runcontrol::iccg_switch, 0}, {"LSQR", &runcontrol::lsqr, 0},
    {"FILL_LU", &runcontrol::fill_lu, 0}, {"LANCZOS", &runcontrol::lanczos, 0},
    {"BICGSTAB", &runcontrol::bicgstab, 0}, {"ORTHOMIN", &runcontrol::orthomin, 0},
    {"PCG", &runcontrol::pcg, 0}, {"VANDENBERG", &runcontrol::vandenberg, 0},
    {"CURVATURE_ERROR", &runcontrol::curvature_error, 0}, {"GALERKIN_ERROR", &runcontrol::galerkin_error, 0},
    {"CENTER_ERROR", &runcontrol::center_error, 0}, {"SQUEEZE", &runcontrol::squeeze, 0},
};

// The option's name: the identifier's text ("" without one).
const char* option_name(const parsevalue& cell) {
    if (cell.ident) return cell.ident->name.c_str();
    return cell.text.c_str();
}

// The switches read by name in selectbool rather than from a table.
const char* const named_switches[] = {"FEATUREPLOT", "USEVOLJ", "CUBIC", "QUADRATIC", "SIMPLEX", "PREFER_SPEED",
                                      "PREFER_STABILITY", "MONO", "GRAY", "BLACK"};

// Used for the wording of the error, not for the lookup itself. The string_view comparison looks
// at the characters, with case counting, as strcmp does in selectvalue.
bool is_value_option(std::string_view n) {
    for (const value_option& o : value_options)
        if (n == o.name) return true;
    return false;
}

// Must know every name that selectbool accepts. Names tested there by hand are in no table, so a
// new one has to be added to named_switches as well, or the error for a number given to it will
// not say that it is a switch.
bool is_switch(std::string_view n) {
    for (const flag_option& o : flag_options)
        if (n == o.name) return true;
    for (const switch_option& o : switch_options)
        if (n == o.name) return true;
    for (const char* o : named_switches)
        if (n == o) return true;
    return false;
}

// "Undefined SELECTOR" at the name, and a line that says what was found and
// the form that works: an option of the other form, the known option
// nearest to the name, or where the options are listed.
[[noreturn]] void undefined_selector(const parsevalue& name, bool given_value) {
    // A copy, as option_name returns a pointer into the cell's own storage.
    const std::string n = option_name(name);
    FILE* log = current_context()->log_stream;
    if (log) std::fprintf(log, "BAD SELECT: %s\n", n.c_str());
    std::string why;
    // These two are accepted with an equals sign and an expression, where selectval catches them
    // before any table lookup. They get here from the other forms, so the hint has to come before
    // the general tests, which know neither name.
    if (n == "XERRLIM" || n == "TERRLIM") {
        why = n + " is given with an equals sign, as in " + n + " = 0.001";
    } else if (!given_value && (is_value_option(n) || n == "ERRLIM")) {
        // Reached from selectbool, for instance when NGRID is written alone. ERRLIM is tested by
        // name because it is defined as a parameter and so is missing from value_options.
        why = n + " takes a value, as in " + n + " = 10";
    } else if (given_value && is_switch(n)) {
        // Reached from selectvalue, when a number is given to a name that is just a switch, such
        // as REGRID.
        why = n + " is a switch: write " + n + " alone, or " + n + " = ON or OFF";
    } else {
        // The name fits neither form, so names of both forms are offered as candidates, along with
        // the three error limits. The views refer to string literals in static tables and stay
        // valid after the loops.
        std::vector<std::string_view> known;
        for (const value_option& o : value_options) known.push_back(o.name);
        for (const flag_option& o : flag_options) known.push_back(o.name);
        for (const switch_option& o : switch_options) known.push_back(o.name);
        for (const char* o : named_switches) known.push_back(o);
        for (const char* o : {"ERRLIM", "XERRLIM", "TERRLIM"}) known.push_back(o);
        const std::string near = nearname::nearest(n, known);
        // An empty result from nearest means no name was close enough to suggest, and the message
        // then points to the list of options.
        why = "There is no SELECT option " + n + (near.empty() ? std::string(" (docs/language.md lists the common ones)")
                                                               : "; did you mean " + near + "?");
    }
    // The function is declared noreturn, which holds because parse_error leaves by raising. The
    // joined string lives until the end of this full expression, long enough for the call.
    Thrower::parse_error(name.pos, ("Undefined SELECTOR\n" + why).c_str());
}

// The record of the reader, or an internal error: SELECT needs somewhere to store.
problem_record& settings_of(parse_pde& r) {
    // The grammar actions test for a record first and return quietly without one, so the error is
    // for a direct call of selectvalue, selectbool or dbsetter on a reader that has none.
    problem_record* p = reading::record(r);
    if (!p) Thrower::internal_error("SELECT without a problem record");
    return *p;
}

// v truncated toward zero, refused when it does not fit the range.
std::int32_t checked_int(const parsevalue& name, double v, double lo, double hi) {
    // Written as a negated test so that NaN, for which both comparisons are false, is refused. The
    // upper bound is hi + 1, exclusive, because truncation follows: with limits 1 and 64, 64.9
    // passes and gives 64 while 65 is refused. The lower bound applies before truncation, so 0.9
    // is refused too.
    if (!(v >= lo && v < hi + 1)) {
        std::string msg = std::string(option_name(name)) + " must lie between " + std::to_string(long(lo)) +
                          " and " + std::to_string(long(hi));
        Thrower::parse_error(name.pos, msg.c_str());
    }
    // Converting a double that is out of range for the integer type is undefined behaviour, so
    // this has to stay behind the test above. Inside the range, 2.9 gives 2 and -2.9 gives -2.
    return std::int32_t(std::trunc(v));
}

// v truncated toward zero into an i32 setting.
std::int32_t to_int(const parsevalue& name, double v) { return checked_int(name, v, -2147483648.0, 2147483647.0); }

}  // namespace

// Stores the number of one option. The first table row with exactly this name decides: its field
// is written, then its effect runs, and the method returns; a name with no row ends in
// undefined_selector. Both selectval and selectlit come here once they have reduced their operand
// to a double.
void switches::selectvalue(parse_pde& r, parsevalue& name, double v) {
    QV_TRACE("switches::selectvalue");
    if (!name.ident) Thrower::internal_error("BAD SELECT ITEM");
    problem_record& p = settings_of(r);
    runcontrol& c = p.run;
    const char* n = name.ident->name.c_str();
    for (const value_option& o : value_options) {
        if (std::strcmp(n, o.name) != 0) continue;
        if (o.field) {
            // to_int raises before the assignment takes place, so a refused number leaves the
            // earlier setting as it was.
            if (o.w == width::i32) *static_cast<std::int32_t*>(o.field(p)) = to_int(name, v);
            if (o.w == width::f64) *static_cast<double*>(o.field(p)) = v;
        }
        // The grid stage names this line when the grid it asks for cannot fit.
        if (std::strcmp(n, "NGRID") == 0) c.ngrid_pos = name.pos;
        // Has to follow the store, since the effects for ICCG, ILUPRECON and SCALING read back the
        // integer just written.
        switch (o.fx) {
        case fx_none: break;
        case fx_stages: {
            // Once a count of at least 1 is known, a later one may repeat or lower it but not
            // exceed it: after 5, a 3 replaces it and an 8 is an error.
            int k = to_int(name, v);
            if (p.stages >= 1 && k > p.stages)
                Thrower::parse_error(name.pos, "STAGE count conflicts with earlier definition");
            p.stages = k;
            break;
        }
        // The limit can go down but not up: 1000 followed by 5000 leaves 1000.
        case fx_nodelimit: c.nodelimit = std::min(c.nodelimit, to_int(name, v)); break;
        // A positive number also turns the method's switch on, as naming ICCG alone would. Zero or
        // a negative number leaves the switch as it was, so an earlier choice stands; ILUPRECON
        // below works the same way.
        case fx_iccg: if (c.iccg > 0) c.iccg_switch = 2; break;
        case fx_ilu: if (c.iluprecon > 0) c.iluprecon_switch = 2; break;
        // Unlike the two above, this writes the flag in both directions. The flag starts at 1, so
        // SCALING = 0 clears it.
        case fx_scaling: c.scaling_flag = c.scaling > 0; break;
        case fx_seed:
            // The seed is kept in the problem record; the mark beside it tells a given seed of 0
            // from no seed at all.
            p.random_seed = to_int(name, v);
            c.random_seeded = 1;
            break;
        case fx_textsize:
            // Zero is kept for "not set" in the defaults, so the range starts at 1. The second
            // size is derived from the checked first one: 12 gives 19, and the largest pair is
            // 1000 and 1007.
            c.textsize1 = checked_int(name, v, 1, 1000);
            c.textsize2 = c.textsize1 + 7;
            break;
        case fx_modes:
            // The plot file keeps a record's mode number in 16 bits.
            p.modes = checked_int(name, v, 0, 65535);
            // MODES = 0 is legal and turns the eigenvalue mark off again. The two names are
            // enabled for any accepted count, 0 included.
            p.eigen = p.modes > 0;
            r.enable_name("LAMBDA");
            r.enable_name("MODE");
            break;
        case fx_usevolj: r.enable_name("VOLJ"); break;
        // The script counts fonts from 1 and the field from 0: FONT = 1 stores 0 and FONT = 10
        // stores 9. That leaves -1 free to mean that no font was chosen.
        case fx_font: c.font = checked_int(name, v, 1, max_font) - 1; break;
        case fx_order: c.order = checked_int(name, v, 1, max_order); break;
        case fx_threads: c.threads = checked_int(name, v, 1, max_threads); break;
        case fx_bandlu: {
            int k = to_int(name, v);
            // A positive number sets three fields together: the switch, the dense flag and the
            // band. The number 1 acts as a plain "on" and gives a band of 10, while 25 gives 25.
            // Zero or less changes none of them.
            if (k > 0) {
                c.bandlu = 2;
                c.dense = 1;
                c.band = k == 1 ? 10 : k;
            }
            break;
        }
        // The value itself is already in end_time. ENDTIME alone raises this mark; STARTTIME
        // stores its number and leaves the mark as it is.
        case fx_endtime: r.time_range_set = 1; break;
        case fx_starttime: break;
        // The number went into deltat through the table's field; this sets the same flag that
        // SELECT FIXDT sets when written without a number.
        case fx_fixdt: c.fixdt = 1; break;
        case fx_smoothinit: c.smoothinit_flag = 1; break;
        // One number fills all three axes, so order matters in the script: XMERGEDIST after
        // MERGEDIST changes one axis, while XMERGEDIST before it is overwritten here.
        case fx_mergedist: c.xmergedist = c.ymergedist = c.zmergedist = v; break;
        case fx_tcenter:
            // The case has no break because the call leaves by raising. Its table row has no
            // field, so nothing has been stored by then.
            Thrower::parse_error(name.pos, "TCENTER is no longer supported\nYour problem should run stably without it.");
        // Whatever the number, the plot is turned off: 255 is the value that stands for no feature
        // plot.
        case fx_nofeature: c.featureplot = 255; break;
        case fx_byte: {
            // FEATUREPLOT and RECONNECT share this effect because their fields are single bytes,
            // and a store through the i32 width would run into the neighbouring members. The check
            // to 255 comes before the narrowing, so 256 is an error and does not wrap to 0.
            auto b = std::uint8_t(checked_int(name, v, 0, 255));
            if (std::strcmp(n, "FEATUREPLOT") == 0) c.featureplot = b;
            else c.reconnect = b;
            break;
        }
        }
        return;
    }
    undefined_selector(name, true);
}

// Turns a named option on or off; any nonzero value counts as on. The names are tried in a fixed
// order: FEATUREPLOT, the flag table, USEVOLJ, the switch table, then the names handled one by one
// at the end. The first match returns or ends the chain, so a name placed in two of these groups
// would take effect in the earlier one.
void switches::selectbool(parse_pde& r, parsevalue& name, int on) {
    QV_TRACE("switches::selectbool");
    if (!name.ident) Thrower::internal_error("BAD SELECT ITEM");
    runcontrol& c = settings_of(r).run;
    const char* n = name.ident->name.c_str();
    // The same choice in two encodings: on is 2 for a switch and 1 for a flag, off is 1 for a
    // switch and 0 for a flag. Writing s into a flag would make "off" read as set.
    std::uint32_t s = on ? 2 : 1;
    std::uint8_t b = s == 2;
    if (std::strcmp(n, "FEATUREPLOT") == 0) {
        // The field holds a colour index and not a truth value, so the flag table cannot serve
        // this name. Off is 255, since 0 would be taken as a colour.
        c.featureplot = b ? feature_magenta : 255;
        return;
    }
    for (const flag_option& o : flag_options)
        if (std::strcmp(n, o.name) == 0) {
            // b is exactly 0 or 1 here, which is what makes 1 - b a valid inversion.
            c.*o.field = o.opposite ? std::uint8_t(1 - b) : b;
            return;
        }
    if (std::strcmp(n, "USEVOLJ") == 0) {
        r.enable_name("VOLJ");
        return;
    }
    for (const switch_option& o : switch_options)
        if (std::strcmp(n, o.name) == 0) {
            // A nonzero fixed value wins over s: NOPRECON stores 1 where PRECONDITION turned on
            // stores 2. Of the two names, the one read last decides.
            c.*o.field = o.fixed ? o.fixed : s;
            return;
        }
    // CUBIC, QUADRATIC and SIMPLEX write the same field as ORDER = 3, 2 and 1, so whichever of
    // these the script names last is the one in force.
    if (std::strcmp(n, "CUBIC") == 0) c.order = 3;
    else if (std::strcmp(n, "QUADRATIC") == 0) c.order = 2;
    else if (std::strcmp(n, "SIMPLEX") == 0) c.order = 1;
    else if (std::strcmp(n, "PREFER_SPEED") == 0) {
        // Sets three fields at once, as PREFER_STABILITY does below with other values. Because
        // both write the same three, the later of the two replaces the earlier one completely, and
        // a NEWTON or REMATRIX read afterwards still changes its own field.
        c.newton = 1;
        c.prefer_speed = 1;
        c.rematrix = 0;
    } else if (std::strcmp(n, "PREFER_STABILITY") == 0) {
        // The counterpart of the branch above: 5 in newton where speed stores 1, and the other two
        // fields reversed.
        c.newton = 5;
        c.prefer_speed = 0;
        c.rematrix = 1;
    } else if (std::strcmp(n, "MONO") == 0 || std::strcmp(n, "GRAY") == 0) c.colour_scheme = 1;
    else if (std::strcmp(n, "BLACK") == 0) c.colour_scheme = b ? 2 : 0;
    else undefined_selector(name, false);
}

// r.section tells later actions which section is being read; the variable sections use 3 and 4 in
// the same field.
void switches::startselect(parse_pde& r, parsevalue&) { r.section = 1; }

// Leaves the on/off choice in the word's own cell, in ival, the field that the selector with four
// arguments reads. The value must stay an integer that tests as true.
void rdexpr::onval(parse_pde&, parsevalue& word) { word.ival = 1; }

void rdexpr::offval(parse_pde&, parsevalue& word) { word.ival = 0; }

// An option named without a value counts as on. With no problem record the statement is skipped
// without an error, and its name is not checked either.
void switches::selector(parse_pde& r, parsevalue&, parsevalue& name) {
    QV_TRACE("switches::selector");
    if (reading::record(r)) selectbool(r, name, 1);
}

// Passes the integer found in the on/off cell; selectbool then reduces it to zero or nonzero.
void switches::selector(parse_pde& r, parsevalue&, parsevalue& name, parsevalue& onoff) {
    QV_TRACE("switches::selector");
    if (reading::record(r)) selectbool(r, name, onoff.ival);
}

namespace {

// Whether the name is one of the error limits that SELECT defines as parameters.
bool is_error_limit(const char* n, bool with_equal) {
    // ERRLIM is taken as a parameter in both forms, with and without the equals sign. The other
    // two need the equals sign; without it they fall through to selectvalue, find no row there,
    // and get the hint that shows the right form.
    if (std::strcmp(n, "ERRLIM") == 0) return true;
    return with_equal && (std::strcmp(n, "XERRLIM") == 0 || std::strcmp(n, "TERRLIM") == 0);
}

// Records the parameter number of a defined error limit in the evaluator's settings.
void note_error_limit(problem_record& p, const idrec* id) {
    // Call this after rdexpr::define and with the identifier then in the cell, because it copies
    // the number that the record holds at that moment. The names are distinct, so at most one
    // field changes.
    const char* n = id->name.c_str();
    if (std::strcmp(n, "ERRLIM") == 0) p.errlim_param = id->number;
    if (std::strcmp(n, "XERRLIM") == 0) p.xerrlim_param = id->number;
    if (std::strcmp(n, "TERRLIM") == 0) p.terrlim_param = id->number;
}

// A number literal's value: its constant tree, else the number the lexer read.
double literal_value(const parsevalue& cell) {
    // The constant tree has priority. Without one, the token kind tells which field the lexer
    // filled: an integer is in ival, any other number in number.
    if (cell.tree && cell.tree->is_constant()) return cell.tree->constant();
    if (cell.token == pde::integer) return cell.ival;
    return cell.number;
}

}  // namespace

// Handles the form with an equals sign and an expression. An error limit keeps its expression and
// becomes a defined parameter, whereas any other option is reduced to one number by constize
// before it is stored.
void switches::selectval(parse_pde& r, parsevalue&, parsevalue& name, parsevalue& eq, parsevalue& x) {
    QV_TRACE("switches::selectval");
    problem_record* p = reading::record(r);
    if (!p) return;
    if (!name.ident) Thrower::internal_error("BAD SELECTITEM");
    if (is_error_limit(name.ident->name.c_str(), true)) {
        // Must come before note_error_limit, which needs the parameter's number.
        rdexpr::define(r, name, eq, x);
        note_error_limit(*p, name.ident);
        return;
    }
    selectvalue(r, name, rdexpr::constize(r, x));
}

// Handles a literal written straight after the name. Both branches take the number through
// literal_value; an error limit then becomes a parameter, as in selectval, and anything else goes
// to selectvalue.
void switches::selectlit(parse_pde& r, parsevalue&, parsevalue& name, parsevalue& lit) {
    QV_TRACE("switches::selectlit");
    problem_record* p = reading::record(r);
    if (!p) return;
    if (!name.ident) Thrower::internal_error("BAD SELECT ITEM");
    if (is_error_limit(name.ident->name.c_str(), false)) {
        // Read first, because the value may come from the tree destroyed on the next line.
        double v = literal_value(lit);
        trees::destruct_tree(&lit.tree);
        // Built afresh so that define receives a constant tree even where the literal had none.
        // The position is copied to it so that the new node refers to the literal's place in the
        // script.
        lit.tree = trees::make_constant(v);
        lit.tree->position = lit.pos;
        // This form has no equals sign, but define expects a cell for one, so an empty cell is
        // passed.
        parsevalue eq;
        rdexpr::define(r, name, eq, lit);
        note_error_limit(*p, name.ident);
        return;
    }
    selectvalue(r, name, literal_value(lit));
}

// Takes an option whose value is quoted text. The record is tested first, so without one even a
// wrong name raises nothing; with one, the error points at the text and not at the name.
void switches::selectstring(parse_pde& r, parsevalue&, parsevalue& name, parsevalue& text) {
    QV_TRACE("switches::selectstring");
    problem_record* p = reading::record(r);
    if (!p) return;
    if (!name.ident) Thrower::internal_error("BAD SELECTITEM");
    // FONT is the one setting that takes a text: any other name wants a number.
    if (std::strcmp(name.ident->name.c_str(), "FONT") != 0) Thrower::parse_error(text.pos, parse_pde::messages[7]);
    p->run.font_name.move(text.text);
}

// Writes the same field as DELTAT and FIXDT, but leaves the fixdt flag alone. Of these, the value
// read last remains.
void switches::selectdt(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue& x) {
    QV_TRACE("switches::selectdt");
    problem_record* p = reading::record(r);
    if (!p) return;
    p->run.deltat = rdexpr::constize(r, x);
}

// Sets the display name of one axis. Without a problem record, or with a cell that carries no
// identifier, it does nothing.
void switches::selectalias(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue& name, parsevalue&,
                           parsevalue& text) {
    QV_TRACE("switches::selectalias");
    problem_record* p = reading::record(r);
    if (!p || !name.ident) return;
    static const char* const axes[4] = {"X", "Y", "Z", "T"};
    // The position in axes is the index into alias, so Z goes to alias[2] and T, the time, to
    // alias[3]. The four names differ, so the text is moved at most once although the loop runs
    // on; another name leaves all four as they were.
    for (int k = 0; k < 4; ++k)
        if (std::strcmp(name.ident->name.c_str(), axes[k]) == 0) p->run.alias[k].move(text.text);
}

// Takes no value and can just turn the setting on; preset is what puts it back to 0.
void switches::alignswitch(parse_pde& r, parsevalue&, parsevalue&) {
    problem_record* p = reading::record(r);
    if (p) p->run.align_mesh = 1;
}

// Adapts a rule that has one more leading cell: that cell is dropped and the rest goes to stagex
// unchanged.
void rdexpr::stagex1(parse_pde& r, parsevalue&, parsevalue& def, parsevalue& close) { rdexpr::stagex(r, def, close); }

// ---- DEBUG and PRINT ----

namespace {

// Decides how dbsetter stores the number. A flag keeps its low byte, a trap is reduced to 0 or 1,
// a counter keeps the full integer, and a link stores 1 whatever was given. The parser kind is
// stored like a flag.
enum class dbkind : std::uint8_t { flag, trap, counter, link, parser };

// The companions depend on the order of dbg::flag: EDGES has 2, so it writes edges, edges2 and
// edges3, and FORMULAS with 8 writes nine flags. A flag inserted into such a run in the header
// would shift what the row covers.
struct debug_item {
    const char* name;
    dbkind kind;
    int index;       // dbg::flag or dbg::counter
    int companions;  // further flags after index that take the same value
};

// The debug table, in the order of comparison.
const debug_item debug_items[] = {
    {"BUILDEQ", dbkind::flag, dbg::buildeq, 0}, {"COUPLING", dbkind::flag, dbg::coupling, 0},
    {"DIVTRAP", dbkind::trap, 0, 0}, {"DOMAIN", dbkind::flag, dbg::domain, 0},
    {"DRAWING", dbkind::flag, dbg::drawing, 0}, {"DRAWLIST", dbkind::flag, dbg::drawlist, 0},
    {"EDGES", dbkind::flag, dbg::edges, 2}, {"EIGEN", dbkind::flag, dbg::eigen, 0},
    {"EXPORT", dbkind::flag, dbg::exporter, 0}, {"EXPORTER", dbkind::flag, dbg::exporter, 0},
    {"FEAT", dbkind::flag, dbg::feat, 0}, {"FINDER", dbkind::flag, dbg::finder, 0},
    {"FITTING", dbkind::flag, dbg::fitting, 1}, {"FORMULAS", dbkind::flag, dbg::formulas, 8},
    {"GRID", dbkind::flag, dbg::grid, 3}, {"GRID3", dbkind::flag, dbg::grid3d, 1},
    {"HISTORY", dbkind::flag, dbg::history, 0}, {"INIT", dbkind::flag, dbg::init, 0},
    {"JOINTS", dbkind::flag, dbg::joints, 0}, {"LOADING", dbkind::flag, dbg::loading, 0},
    {"LOCATOR", dbkind::flag, dbg::locator, 0}, {"LAYERS", dbkind::flag, dbg::layers, 0},
    {"LINKCHECK", dbkind::trap, dbg::linkcheck, 0}, {"MAP", dbkind::flag, dbg::map, 0},
    {"MEASURE", dbkind::flag, dbg::measure, 0}, {"MESH", dbkind::flag, dbg::mesh, 0},
    {"MODES", dbkind::flag, dbg::modes, 0}, {"MOVING", dbkind::flag, dbg::moving, 0},
    {"MXMODES", dbkind::flag, dbg::mxmodes, 0}, {"PARSER", dbkind::parser, dbg::parser, 0},
    {"PLAYLIST", dbkind::flag, dbg::playlist, 0}, {"PLOT", dbkind::flag, dbg::plot, 3},
    {"PLOTFRAME", dbkind::flag, dbg::plotframe, 0}, {"READ", dbkind::flag, dbg::read, 0},
    {"REFINE", dbkind::flag, dbg::refine, 0}, {"RELAX", dbkind::flag, dbg::relax, 0},
    {"SIDEWALLS", dbkind::flag, dbg::sidewalls, 0}, {"SHOWRECONNECT", dbkind::counter, dbg::showreconnect, 0},
    {"SHOWREGION", dbkind::counter, dbg::showregion, 0}, {"SHOWRELAX", dbkind::counter, dbg::showrelax, 0},
    {"SHOWREJECT", dbkind::counter, dbg::showreject, 0}, {"SHOWMERGE", dbkind::counter, dbg::showmerge, 0},
    {"SHOWVERTEX", dbkind::counter, dbg::showvertex, 0}, {"SHOWVERTEX2", dbkind::counter, dbg::showvertex2, 0},
    {"SHOWADVANCE", dbkind::counter, dbg::showadvance, 0},
    {"SHOWENCROACH", dbkind::counter, dbg::showencroach, 0},
    {"SHOWSPLITS", dbkind::counter, dbg::showsplits, 0}, {"SOLVE", dbkind::flag, dbg::solve, 0},
    {"SPARSECG", dbkind::flag, dbg::sparsecg, 0}, {"SPARSEMX", dbkind::flag, dbg::sparsemx, 0},
    {"SYMTAB", dbkind::flag, dbg::symtab, 0}, {"TABLE", dbkind::flag, dbg::table, 0},
    {"TEXTIN", dbkind::flag, dbg::textin, 0}, {"TIMEDEP", dbkind::flag, dbg::timedep, 0},
    {"TRANSFER", dbkind::flag, dbg::transfer, 0}, {"TREEMODS", dbkind::flag, dbg::treemods, 0},
    {"TREES", dbkind::flag, dbg::trees, 3}, {"TREEVAL", dbkind::flag, dbg::treeval, 0},
    {"UPWIND", dbkind::flag, dbg::upwind, 0}, {"XFER", dbkind::flag, dbg::transfer, 0},
    {"LINKMOVIE", dbkind::link, dbg::linkmovie, 0}, {"LINKHALT", dbkind::link, dbg::linkhalt, 0},
    {"SHOWFACE", dbkind::counter, dbg::showface, 0},
};

}  // namespace

// Stores v for the debug item with exactly this name. An unknown name is logged and then raised as
// an error at pos, so a misspelt DEBUG item stops the parse.
void switches::dbsetter(parse_pde& r, const char* name, int v, const textloc& pos) {
    QV_TRACE("switches::dbsetter");
    problem_record& p = settings_of(r);
    runcontrol& c = p.run;
    for (const debug_item& d : debug_items) {
        if (std::strcmp(name, d.name) != 0) continue;
        switch (d.kind) {
        case dbkind::flag:
        case dbkind::parser:
            // A u8 flag keeps the value modulo 256.
            for (int k = 0; k <= d.companions; ++k) c.debug[d.index + k] = std::uint8_t(v);
            break;
        case dbkind::trap:
            // DIVTRAP is kept in the problem record and not in the debug array. Its index of 0 is
            // a filler: without this test the value would land in buildeq, which has that index.
            if (std::strcmp(name, "DIVTRAP") == 0) p.divtrap = v != 0;
            else c.debug[d.index] = v != 0;
            break;
        // Counters have their own array, numbered by dbg::counter from 0, so an index is
        // meaningful just together with the row's kind.
        case dbkind::counter: c.debug_counter[d.index] = v; break;
        case dbkind::link: c.debug[d.index] = 1; break;
        }
        return;
    }
    FILE* log = current_context()->log_stream;
    if (log) std::fprintf(log, "BAD DEBUG: %s\n", name);
    Thrower::parse_error(pos, "BAD DEBUG FLAG");
}

// Keeps the item's name in the settings block, where setdebug, setdebugint and setprint read it.
// It has to run before them for each item, or they act on the name left by the previous one.
void switches::setdbident(parse_pde& r, parsevalue& item) {
    problem_record* p = reading::record(r);
    if (!p) return;
    // A name read as an identifier can leave the cell's text empty, in which case the identifier's
    // own name is used.
    if (item.text.length == 0 && item.ident) p->run.debug_name.copy(item.ident->name);
    else p->run.debug_name.copy(item.text);
}

// An item without a number gets the value 1, which turns a flag on and sets a counter to 1.
void switches::setdebug(parse_pde& r, parsevalue&, parsevalue& item) {
    QV_TRACE("switches::setdebug");
    problem_record* p = reading::record(r);
    if (p) dbsetter(r, p->run.debug_name.c_str(), 1, item.pos);
}

// The number passes unchecked to dbsetter, where the item's kind decides what is kept: given 256,
// a counter holds 256 while a flag holds 0.
void switches::setdebugint(parse_pde& r, parsevalue&, parsevalue& item, parsevalue&, parsevalue& n) {
    QV_TRACE("switches::setdebugint");
    problem_record* p = reading::record(r);
    if (p) dbsetter(r, p->run.debug_name.c_str(), n.ival, item.pos);
}

// Knows two items, MATRIX and GRID. Any other name is written to the log, if there is one, and the
// parse goes on, whereas dbsetter raises an error for an unknown name.
void switches::setprint(parse_pde& r, parsevalue&, parsevalue& item) {
    QV_TRACE("switches::setprint");
    problem_record* p = reading::record(r);
    if (!p) return;
    const char* n = p->run.debug_name.c_str();
    if (std::strcmp(n, "MATRIX") == 0) p->run.print_matrix = 1;
    else if (std::strcmp(n, "GRID") == 0) p->run.print_grid = 1;
    else if (FILE* log = current_context()->log_stream) std::fprintf(log, "BAD PRINT: %s\n", n);
    (void)item;
}
