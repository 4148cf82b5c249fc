// The SELECT options and DEBUG switches: every option against the run
// setting it writes, with its default.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "decl_fixture.h"

namespace {

using getter = double (*)(decl_read&);
#define RUN(F) [](decl_read& d) -> double { return double(d.run().F); }
#define REC(F) [](decl_read& d) -> double { return double(d.p().F); }

// The setting after "SELECT <text> END".
double after(const std::string& text, getter get, std::string* outcome = nullptr) {
    decl_read d("SELECT\n" + text + "\nEND\n");
    if (outcome) *outcome = d.outcome;
    EXPECT_EQ(d.outcome, "ok") << text;
    return get(d);
}

}  // namespace

TEST(SelectOptions, ValueOptionsSetTheirSettings) {
    struct Case {
        const char* option;
        getter get;
        double preset;  // before the script is read
        double given;   // written as "option = given"
        double stored;
    };
    // DELAY, SIMPLEX, MERGE and SPLINETABLE are keywords of the script, which
    // the option rules do not take; DELTAT has its own rule.
    const Case cases[] = {
        {"NGRID", RUN(ngrid), 0, 7.9, 7}, {"NGRIDX", RUN(ngridx), 0, 7, 7}, {"NGRIDY", RUN(ngridy), 0, 7, 7},
        {"NGRIDZ", RUN(ngridz), 0, 7, 7}, {"STAGES", REC(stages), 0, 3, 3}, {"ITERATE", RUN(iterate), 0, 7, 7},
        {"NEWTON", RUN(newton), 0, 7, 7}, {"NRUPDATE", RUN(newton), 0, 7, 7},
        {"FEATUREPLOT", RUN(featureplot), 255, 7, 7}, {"NOFEATUREPLOT", RUN(featureplot), 255, 7, 255},
        {"FEATURE_INDUCTION", RUN(feature_induction), 2, 7, 7}, {"LINUPDATE", RUN(linupdate), 5, 7, 7},
        {"ENORM", RUN(enorm), 4, 7, 7}, {"AREA_CUTOFF", RUN(area_cutoff), 2, 7, 7},
        {"NODELIMIT", RUN(nodelimit), 40000000, 1000, 1000}, {"GRIDLIMIT", RUN(gridlimit), 10, 7, 7},
        {"HISTORY_LIMIT", RUN(history_limit), 100000, 7, 7}, {"ICCG", RUN(iccg), 0, 7, 7},
        {"ILUPRECON", RUN(iluprecon), 0, 7, 7}, {"INITGRIDLIMIT", RUN(initgridlimit), 5, 7, 7},
        {"DEADTIME", RUN(deadtime), 30000, 7, 7}, {"CONTOURGRID", RUN(contourgrid), 51, 7, 7},
        {"SURFACEGRID", RUN(surfacegrid), 51, 7, 7}, {"VECTORGRID", RUN(vectorgrid), 51, 7, 7},
        {"ELEVATIONGRID", RUN(elevationgrid), 401, 7, 7}, {"EXPORTGRID", RUN(exportgrid), 0, 7, 7},
        {"CDFGRID", RUN(cdfgrid), 51, 7, 7}, {"COLORCYCLE", RUN(colorcycle), 64, 7, 7},
        {"LOGLIMIT", RUN(loglimit), 15, 7, 7}, {"ORDER", RUN(order), 2, 3, 3}, {"PENWIDTH", RUN(penwidth), 0, 7, 7},
        {"SCALING", RUN(scaling), 0, 7, 7}, {"RANDOM_SEED", REC(random_seed), 1, 77, 77},
        {"STATUS_WINDOW", RUN(status_window), -1, 7, 7}, {"TEXTSIZE", RUN(textsize2), 0, 30, 37},
        {"TORDER", RUN(torder), 2, 7, 7}, {"MODES", REC(modes), 0, 4, 4},
        {"CONTOURS", RUN(contours), 15, 7, 7}, {"FONT", RUN(font), -1, 3, 2}, {"OPTION", RUN(option), 0, 7, 7},
        {"SUBSPACE", RUN(subspace), 0, 7, 7}, {"RELAX3", RUN(relax3), 3, 7, 7}, {"RELAX2", RUN(relax2), 3, 7, 7},
        {"RECONNECT", RUN(reconnect), 1, 0, 0}, {"RESTART", RUN(restart), 100000, 50, 50},
        {"THREADS", RUN(threads), 0, 4, 4}, {"TPOWER", RUN(tpower), 3, 7, 7}, {"BANDLU", RUN(band), 0, 1, 10},
        {"RESOLVE_CURVATURE", RUN(resolve_curvature), 1, 7, 7}, {"ASPECT", RUN(aspect), 0, 0.5, 0.5},
        {"BEND_FRACTION", RUN(bend_fraction), 0.25, 0.5, 0.5}, {"CHANGECLAMP", RUN(changeclamp), 10, 0.5, 0.5},
        {"CHANGELIM", RUN(changelim), -1, 0.5, 0.5}, {"CONTROL2", RUN(control2), 1.4142135623730951, 0.5, 0.5},
        {"CURVATURE", RUN(curvature), -1, 0.5, 0.5}, {"DEADSHARE", RUN(deadshare), 0, 0.5, 0.5},
        {"DEGRADECG", RUN(degradecg), -1, 0.5, 0.5}, {"COSWINDOW", RUN(coswindow), 0.02, 0.5, 0.5},
        {"EXCLUDERANGE", RUN(excluderange), 0.5, 0.25, 0.25}, {"ENDTIME", REC(end_time), 0, 0.5, 0.5},
        {"ERRFAC", RUN(errfac), 0.5, 0.25, 0.25}, {"ERR2", RUN(err2), 0, 0.5, 0.5}, {"FIXDT", RUN(deltat), 0, 0.5, 0.5},
        {"GRIDARC", RUN(gridarc), 0, 0.5, 0.5}, {"GROFAC", RUN(grofac), 0, 0.5, 0.5}, {"GROW2", RUN(grofac), 0, 0.5, 0.5},
        {"GROW3", RUN(grow3), 0, 0.5, 0.5}, {"HYSTERESIS", RUN(hysteresis), 0.5, 0.25, 0.25},
        {"HISTORY_WINDOW", RUN(history_window), 0, 0.5, 0.5}, {"MERGERR", RUN(mergerr), -1, 0.5, 0.5},
        {"MIN_FEATURE", RUN(min_feature), 0, 0.5, 0.5}, {"NRMINSTEP", RUN(nrminstep), 0.009, 0.5, 0.5},
        {"NRSLOPE", RUN(nrslope), 0.1, 0.5, 0.5}, {"OVERSHOOT", RUN(overshoot), -1, 0.5, 0.5},
        {"OVERSPLIT", RUN(oversplit), 0.5, 0.25, 0.25}, {"SMOOTHINIT", RUN(smoothinit), -1, 0.5, 0.5},
        {"STARTTIME", REC(start_time), 0, 0.5, 0.5}, {"SIZECHANGE", RUN(sizechange), 0.3, 0.5, 0.5},
        {"FUZZDIST", RUN(fuzzdist), 0, 0.5, 0.5}, {"MERGEDIST", RUN(zmergedist), 0, 0.5, 0.5},
        {"XMERGEDIST", RUN(xmergedist), 0, 0.5, 0.5}, {"YMERGEDIST", RUN(ymergedist), 0, 0.5, 0.5},
        {"ZMERGEDIST", RUN(zmergedist), 0, 0.5, 0.5}, {"TGROWTH", RUN(tgrowth), 1.1220184543019633, 0.5, 0.5},
        {"UPFACTOR", RUN(upfactor), 1, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_DOUBLE_EQ(after("", c.get), c.preset);
        // Names are matched after the lexer's upper-casing.
        std::string lower = c.option;
        for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        char value[32];
        std::snprintf(value, sizeof value, "%.17g", c.given);
        EXPECT_DOUBLE_EQ(after(lower + " = " + value, c.get), c.stored);
    }
}

TEST(SelectOptions, FurtherEffectsOfValueOptions) {
    EXPECT_EQ(after("NGRID 20", RUN(ngrid)), 20);  // a literal without "="
    EXPECT_EQ(after("NODELIMIT = 50000000", RUN(nodelimit)), 40000000);  // only lowers the limit
    EXPECT_EQ(after("ICCG = 0", RUN(iccg_switch)), 0);
    EXPECT_EQ(after("ICCG = 3", RUN(iccg_switch)), 2);
    EXPECT_EQ(after("ICCG OFF", RUN(iccg_switch)), 1);
    EXPECT_EQ(after("ILUPRECON = 2", RUN(iluprecon_switch)), 2);
    EXPECT_EQ(after("SCALING = 2", RUN(scaling_flag)), 1);
    EXPECT_EQ(after("SCALING = 0", RUN(scaling_flag)), 0);
    EXPECT_EQ(after("BANDLU = 7", RUN(band)), 7);
    EXPECT_EQ(after("BANDLU = 7", RUN(bandlu)), 2);
    EXPECT_EQ(after("BANDLU = 7", RUN(dense)), 1);
    EXPECT_EQ(after("BANDLU = 0", RUN(bandlu)), 0);
    EXPECT_EQ(after("TEXTSIZE = 30", RUN(textsize1)), 30);
    EXPECT_EQ(after("MODES = 4", REC(eigen)), 1);
    EXPECT_EQ(after("MODES = 0", REC(eigen)), 0);
    EXPECT_EQ(after("FIXDT = 0.1", RUN(fixdt)), 1);
    EXPECT_EQ(after("SMOOTHINIT = 0.1", RUN(smoothinit_flag)), 1);
    EXPECT_EQ(after("MERGEDIST = 0.001 XMERGEDIST = 0.002", RUN(ymergedist)), 0.001);
    EXPECT_EQ(after("MERGEDIST = 0.001 XMERGEDIST = 0.002", RUN(xmergedist)), 0.002);
    EXPECT_EQ(after("RANDOM_SEED = 5", RUN(random_seeded)), 1);
    EXPECT_EQ(after("DELTAT = 0.25", RUN(deltat)), 0.25);
    EXPECT_EQ(after("ENDTIME = 3", RUN(deltat)), 0);
    // MODES makes LAMBDA a known name in the rest of the script.
    decl_read eig("SELECT MODES = 2\nVARIABLES u\nINITIAL VALUES LAMBDA = 3\nEND");
    EXPECT_EQ(eig.outcome, "ok");
    EXPECT_NE(eig.p().lambda_initial, nullptr);
}

TEST(SelectOptions, FlagsSwitchesAndFixedValues) {
    struct Flag {
        const char* option;
        getter get;
        double preset, on, off;
    };
    const Flag flags[] = {
        {"AUTOHIST", RUN(autohist), 1, 1, 0}, {"AUTOSTAGE", RUN(autostage), 1, 1, 0},
        {"BLINDINTEGRALS", RUN(blindintegrals), 0, 1, 0}, {"BANDMIN", RUN(bandmin), 0, 1, 0},
        {"BREAKS", RUN(breaks), 0, 1, 0}, {"BUSYMON", RUN(busymon), 0, 1, 0},
        {"CDFDOUBLE", RUN(cdfdouble), 0, 1, 0}, {"CDFEXTEND", RUN(cdfextend), 0, 1, 0},
        {"CHECK_SS", RUN(check_ss), 0, 1, 0}, {"COUPLEVBC", RUN(couplevbc), 0, 1, 0}, {"CSE", RUN(cse), 1, 1, 0},
        {"CURVEGRID", RUN(curvegrid), 1, 1, 0}, {"CURVEALL", RUN(curveall), 0, 1, 0}, {"DENSE", RUN(dense), 0, 1, 0},
        {"DIRECT", RUN(direct), 0, 1, 0}, {"DODD", RUN(dodd), 0, 1, 0}, {"DONTCOMPRESS", RUN(dontcompress), 0, 1, 0},
        {"EISPACK", RUN(eispack), 1, 1, 0}, {"FEATUREPLOT", RUN(featureplot), 255, 254, 255},
        {"FIRSTPARTS", RUN(firstparts), 0, 1, 0}, {"FIXDT", RUN(fixdt), 0, 1, 0},
        {"FORCEREGRID", RUN(forceregrid), 0, 1, 0}, {"FORWARD_MATRIX", RUN(forward_matrix), 1, 1, 0},
        {"FORWARD_SEQUENCE", RUN(forward_sequence), 1, 1, 0}, {"FULLERR", RUN(fullerr), 0, 1, 0},
        {"GALERKIN1", RUN(galerkin1), 1, 1, 0}, {"GHOST_BOUNDARIES", RUN(ghost_boundaries), 0, 1, 0},
        {"SQERROR1", RUN(galerkin1), 1, 0, 1}, {"HARDMONITOR", RUN(hardmonitor), 0, 1, 0},
        {"MOVEJAC", RUN(movejac), 1, 1, 0}, {"MOVING", RUN(moving), 0, 1, 0},
        {"NBCMEASURE", RUN(nbcmeasure), 1, 1, 0}, {"NOMINMAX", RUN(minmax), 1, 0, 1},
        {"NONLINEAR", RUN(nonlinear), 0, 1, 0}, {"NONSYMMETRIC", RUN(symmetric), 1, 0, 1},
        {"NOTIFY_DONE", RUN(notify_done), 0, 1, 0}, {"NOTAGS", RUN(notags), 0, 1, 0},
        {"NOTIPS", RUN(notips), 0, 1, 0}, {"NRUPFIT", RUN(nrupfit), 0, 1, 0}, {"PAINTED", RUN(painted), 0, 1, 0},
        {"PAINTGRID", RUN(paintgrid), 1, 1, 0}, {"PAINTMATERIALS", RUN(paintregions), 0, 0, 1},
        {"PAINTREGIONS", RUN(paintregions), 0, 1, 0}, {"PAUSEPLOTS", RUN(pauseplots), 0, 1, 0},
        {"PLOTINTEGRATE", RUN(plotintegrate), 1, 1, 0}, {"POINTEQS", RUN(pointeqs), 0, 1, 0},
        {"PRINTMERGE", RUN(printmerge), 0, 1, 0}, {"PROXIMITY", RUN(proximity), 1, 1, 0},
        {"MIDPUSH", RUN(midpush), 0, 1, 0}, {"REGRID", RUN(regrid), 1, 1, 0},
        {"REGULAR_MESH", RUN(regular_mesh), 0, 1, 0}, {"REINITIALIZE", RUN(reinitialize), 0, 1, 0},
        {"RELAX", RUN(relax), 1, 1, 0}, {"REMATRIX", RUN(rematrix), 0, 1, 0}, {"REORDER", RUN(reorder), 1, 1, 0},
        {"RENUMBER_FINDER", RUN(renumber_finder), 1, 1, 0}, {"ROLLTABLE", RUN(rolltable), 1, 1, 0},
        {"SCALING", RUN(scaling_flag), 1, 1, 0}, {"SHEETLINKS", RUN(sheetlinks), 1, 1, 0},
        {"SMOOTHINIT", RUN(smoothinit_flag), 1, 1, 0}, {"SS_TIMECHECK", RUN(ss_timecheck), 0, 1, 0},
        {"STAGEGRID", RUN(stagegrid), 0, 1, 0}, {"SUBSPLITS", RUN(subsplits), 1, 1, 0},
        {"SURFPLOTS", RUN(surfplots), 1, 1, 0}, {"SURFTAGS", RUN(surftags), 1, 1, 0},
        {"SPECTRAL_COLORS", RUN(thermal_colors), 1, 0, 1}, {"STAGGER", RUN(stagger), 1, 1, 0},
        {"THERMAL_COLORS", RUN(thermal_colors), 1, 1, 0}, {"TRIGINIT", RUN(triginit), 0, 1, 0},
        {"TMOVEJ", RUN(tmovej), 0, 1, 0}, {"UPWIND", RUN(upwind), 1, 1, 0},
        // Switches: 0 never named, 1 off, 2 on.
        {"PRECONDITION", RUN(precondition), 0, 2, 1}, {"NOPRECON", RUN(precondition), 0, 1, 1},
        {"ATAPRECON", RUN(ataprecon), 0, 2, 1}, {"ILUPRECON", RUN(iluprecon_switch), 0, 2, 1},
        {"BIPRECON", RUN(biprecon), 0, 2, 1}, {"DIPRECON", RUN(diprecon), 0, 2, 1},
        {"ICCG", RUN(iccg_switch), 0, 2, 1}, {"LSQR", RUN(lsqr), 0, 2, 1}, {"FILL_LU", RUN(fill_lu), 0, 2, 1},
        {"LANCZOS", RUN(lanczos), 0, 2, 1}, {"BICGSTAB", RUN(bicgstab), 0, 2, 1},
        {"ORTHOMIN", RUN(orthomin), 0, 2, 1}, {"PCG", RUN(pcg), 0, 2, 1}, {"VANDENBERG", RUN(vandenberg), 0, 2, 1},
        {"CURVATURE_ERROR", RUN(curvature_error), 0, 2, 1}, {"GALERKIN_ERROR", RUN(galerkin_error), 0, 2, 1},
        {"CENTER_ERROR", RUN(center_error), 0, 2, 1}, {"SQUEEZE", RUN(squeeze), 0, 2, 1},
        // Fixed values: the on/off value is ignored except for BLACK.
        {"CUBIC", RUN(order), 2, 3, 3}, {"QUADRATIC", RUN(order), 2, 2, 2},
        {"PREFER_SPEED", RUN(newton), 0, 1, 1}, {"PREFER_STABILITY", RUN(rematrix), 0, 1, 1},
        {"MONO", RUN(colour_scheme), 0, 1, 1}, {"GRAY", RUN(colour_scheme), 0, 1, 1},
        {"BLACK", RUN(colour_scheme), 0, 2, 0},
    };
    for (const Flag& f : flags) {
        SCOPED_TRACE(f.option);
        std::string name = f.option;
        EXPECT_EQ(after("", f.get), f.preset);
        // UPWIND is also a built-in function: the grammar takes it only with ON or OFF.
        if (name != "UPWIND") {
            EXPECT_EQ(after(name, f.get), f.on);
        }
        EXPECT_EQ(after(name + " ON", f.get), f.on);
        EXPECT_EQ(after(name + " = OFF", f.get), f.off);
    }
    EXPECT_EQ(after("PREFER_SPEED", RUN(prefer_speed)), 1);
    EXPECT_EQ(after("PREFER_STABILITY", RUN(newton)), 5);
}

TEST(SelectOptions, ErrorsNamesAndRanges) {
    struct Case {
        const char* select;
        const char* outcome;
    };
    const Case cases[] = {
        {"NGRID", "Line 2 Col 6: Undefined SELECTOR\nNGRID takes a value, as in NGRID = 10"},
        {"FROB = 3", "Line 2 Col 5: Undefined SELECTOR\nThere is no SELECT option FROB (docs/language.md lists the common ones)"},
        {"NGRIDD = 3", "Line 2 Col 7: Undefined SELECTOR\nThere is no SELECT option NGRIDD; did you mean NGRID?"},
        {"ERRLMI = 0.01", "Line 2 Col 7: Undefined SELECTOR\nThere is no SELECT option ERRLMI; did you mean ERRLIM?"},
        {"REGRID = 3", "Line 2 Col 7: Undefined SELECTOR\nREGRID is a switch: write REGRID alone, or REGRID = ON or OFF"},
        {"XERRLIM 0.01", "Line 2 Col 8: Undefined SELECTOR\nXERRLIM is given with an equals sign, as in XERRLIM = 0.001"},
        {"TCENTER = 1", "Line 2 Col 8: TCENTER is no longer supported\nYour problem should run stably without it."},
        {"STAGES = 2 STAGES = 3", "Line 2 Col 18: STAGE count conflicts with earlier definition"},
        {"THREADS = 0", "Line 2 Col 8: THREADS must lie between 1 and 64"},
        {"THREADS = 1000", "Line 2 Col 8: THREADS must lie between 1 and 64"},
        {"FONT = 0", "Line 2 Col 5: FONT must lie between 1 and 10"},
        {"ORDER = 0", "Line 2 Col 6: ORDER must lie between 1 and 3"},
        {"ORDER = -1", "Line 2 Col 6: ORDER must lie between 1 and 3"},
        {"ORDER = 1e-308", "Line 2 Col 6: ORDER must lie between 1 and 3"},
        {"ORDER = 4", "Line 2 Col 6: ORDER must lie between 1 and 3"},
        {"FEATUREPLOT = 300", "Line 2 Col 12: FEATUREPLOT must lie between 0 and 255"},
        {"NGRID = 1e12", "Line 2 Col 6: NGRID must lie between -2147483648 and 2147483647"},
        {"NGRID = STAGED(1, 2)", "Line 2 Col 6: This Selector cannot be staged"},
        {"ERRLIM = STAGED(0.01, 0.001)", "ok"},
        {"ngrid = 20 ngrid = 30", "ok"},
        {"ALIAS(W) = 'w'", "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        decl_read d(std::string("SELECT\n") + c.select + "\nEND");
        EXPECT_EQ(d.outcome, c.outcome);
    }
    decl_read alias("SELECT ALIAS(X) = 'r' ALIAS(T) = 'time'\nEND");
    EXPECT_STREQ(alias.run().alias[0].c_str(), "r");
    EXPECT_STREQ(alias.run().alias[3].c_str(), "time");
    decl_read font("SELECT FONT = 'Helvetica'\nEND");
    EXPECT_STREQ(font.run().font_name.c_str(), "Helvetica");
    // The error limits are parameters of the script.
    decl_read limits("SELECT ERRLIM = 1e-3 XERRLIM = 2e-3\nEND");
    ASSERT_EQ(limits.outcome, "ok");
    EXPECT_EQ(limits.name("ERRLIM")->kind, ids::Parameter);
    EXPECT_EQ(limits.p().errlim_param, limits.name("ERRLIM")->number);
    EXPECT_EQ(limits.p().xerrlim_param, limits.name("XERRLIM")->number);
}

TEST(SelectOptions, EveryRunStartsFromTheDefaults) {
    // What one parse set never reaches the next, on the same reader or another.
    problem_record first;
    quiet_logs quiet;
    parse_pde reader(&first);
    bstringvector lines;
    split_lines("SELECT RESTART = 50 RECONNECT = 0 COSWINDOW = 0.5 RENUMBER_FINDER OFF\n"
                "DEBUG(SHOWRELAX = 2, GRID = 3)\nEND",
                lines);
    reader.read("a.pde", nullptr, &lines);
    EXPECT_EQ(first.run.restart, 50);
    EXPECT_EQ(first.run.debug_counter[dbg::showrelax], 2);
    decl_read second("SELECT NGRID = 3\nEND");
    EXPECT_EQ(second.run().restart, 100000);
    EXPECT_EQ(second.run().reconnect, 1);
    EXPECT_EQ(second.run().coswindow, 0.02);
    EXPECT_EQ(second.run().renumber_finder, 1);
    EXPECT_EQ(second.run().debug_counter[dbg::showrelax], 0);
    EXPECT_EQ(second.run().debug[dbg::grid], 0);
}

TEST(DebugSwitches, FlagsCompanionsAndErrors) {
    decl_read grid("SELECT DEBUG(GRID = 3, DIVTRAP = 5, LINKHALT = 0, TREES, PLOT = 256)\nPRINT(MATRIX, GRID, FOO)\nEND");
    ASSERT_EQ(grid.outcome, "ok");
    for (int k = dbg::grid; k <= dbg::grid4; ++k) EXPECT_EQ(grid.run().debug[k], 3);
    EXPECT_EQ(grid.p().divtrap, 1);
    EXPECT_EQ(grid.run().debug[dbg::linkhalt], 1);
    for (int k = dbg::trees; k <= dbg::trees4; ++k) EXPECT_EQ(grid.run().debug[k], 1);
    EXPECT_EQ(grid.run().debug[dbg::plot], 0);  // a u8 flag keeps the value modulo 256
    EXPECT_EQ(grid.run().print_matrix, 1);
    EXPECT_EQ(grid.run().print_grid, 1);
    EXPECT_STREQ(grid.run().debug_name.c_str(), "FOO");
    decl_read divtrap("SELECT DEBUG(DIVTRAP = 0, XFER = 2, SHOWFACE = 9)\nEND");
    EXPECT_EQ(divtrap.p().divtrap, 0);
    EXPECT_EQ(divtrap.run().debug[dbg::transfer], 2);
    EXPECT_EQ(divtrap.run().debug_counter[dbg::showface], 9);
    EXPECT_EQ(decl_read("SELECT DEBUG(UNKNOWNFLAG)\nEND").outcome, "Line 1 Col 25: BAD DEBUG FLAG");
}

TEST(SelectOptions, ConcurrentParsesShareNothing) {
    // Four threads read scripts that set different values; each sees its own.
    constexpr int threads = 4, rounds = 10;
    int wrong[threads] = {};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t, &wrong] {
            for (int i = 0; i < rounds; ++i) {
                int k = t * 100 + i + 1;
                std::string n = std::to_string(k);
                decl_read d("SELECT NGRID = " + n + " RESTART = " + n + " DEBUG(SHOWRELAX = " + n +
                            ")\nVARIABLES u\nEQUATIONS u: div(grad(u)) = " + n + "\nEND");
                if (d.outcome != "ok" || d.run().ngrid != k || d.run().restart != k ||
                    d.run().debug_counter[dbg::showrelax] != k)
                    ++wrong[t];
            }
        });
    for (auto& th : pool) th.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(wrong[t], 0) << t;
}
