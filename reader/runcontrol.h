// The run settings: what the SELECT and DEBUG options of a script set.
//
// One runcontrol lives in each problem record (reader/problemrec.h) and is
// set to its defaults before every parse (`preset`).  Solution control, the
// mesh builders and the plot set-up read it.  Every setting is per run: the
// values that earlier versions kept for the whole process (RESTART,
// RECONNECT, COSWINDOW, RENUMBER_FINDER, EXCLUDERANGE, DONTCOMPRESS, the
// diagnostic flags and the debug name) are reset at every parse too, so two
// runs of one script see the same settings whatever ran before, and two
// parses on different threads share nothing.  Settings of records the
// reader does not hold (the domain record, the computation mesh, the run
// thread) are kept here and copied by the run when it makes those records.
//
// Widths: i32 integers, f64 reals, u8 flags (0 or 1) and u32 switches
// (0 never named, 1 turned off, 2 turned on; the solver treats 2 as on).
#pragma once

#include <cstdint>

#include "base/containers/dvector.h"
#include "base/text/bstring.h"
#include "base/text/textloc.h"

class tree;

// Diagnostic flags of DEBUG(...): named u8 flags and i32 counters.
namespace dbg {
enum flag : int {
    buildeq, coupling, domain, drawing, drawlist, edges, edges2, edges3, eigen, exporter, feat, finder,
    fitting, fitting2, formulas, formulas2, formulas3, formulas4, formulas5, formulas6, formulas7,
    formulas8, formulas9, grid, grid2, grid3, grid4, grid3d, grid3d2, history, init, joints, loading,
    locator, layers, linkcheck, map, measure, mesh, modes, moving, mxmodes, parser, playlist, plot,
    plot2, plot3, plot4, plotframe, read, refine, relax, sidewalls, solve, sparsecg, sparsemx, symtab,
    table, textin, timedep, transfer, treemods, trees, trees2, trees3, trees4, treeval, upwind,
    linkmovie, linkhalt, flag_count
};
enum counter : int {
    showreconnect, showregion, showrelax, showreject, showmerge, showvertex, showvertex2, showadvance,
    showencroach, showsplits, showface, counter_count
};
}  // namespace dbg

// The settings block of a run.
struct runcontrol {
    runcontrol() { preset(); }
    runcontrol(const runcontrol&) = delete;
    runcontrol& operator=(const runcontrol&) = delete;
    // Destroys the halt condition.
    ~runcontrol();

    // Sets every setting to its default (and releases the halt condition).
    void preset();

    // Integer settings.
    std::int32_t ngrid, ngridx, ngridy, ngridz, iterate, newton, linupdate, enorm, area_cutoff;
    textloc ngrid_pos;  // where the script set NGRID (no position: not set)
    std::int32_t nodelimit, gridlimit, history_limit, iccg, iluprecon, initgridlimit, deadtime;
    std::int32_t contourgrid, surfacegrid, vectorgrid, elevationgrid, exportgrid, cdfgrid, colorcycle;
    std::int32_t loglimit, order, penwidth, scaling, status_window, torder, delay, contours, option;
    std::int32_t subspace, relax3, relax2, restart, tpower, band, resolve_curvature;
    std::int32_t feature_induction;   // of the domain record
    std::int32_t threads;             // worker count of the run thread; 0: the THREADS preference
    std::int32_t font;                // font index of every plot drawing; -1: not set
    std::int32_t textsize1, textsize2;  // text sizes of every plot drawing; 0: not set
    std::int32_t colour_scheme;       // 0 colour, 1 gray, 2 black
    std::uint8_t featureplot;         // feature colour index; 255: no feature plot
    std::uint8_t reconnect;
    std::uint8_t random_seeded;       // RANDOM_SEED was given (the seed is the evaluator's)

    // Real settings.
    double aspect, bend_fraction, changeclamp, changelim, control2, curvature, deadshare, degradecg;
    double deltat, coswindow, excluderange, errfac, err2, gridarc, grofac, grow3, hysteresis;
    double history_window, mergerr, min_feature, nrminstep, nrslope, overshoot, oversplit, smoothinit;
    double sizechange, tgrowth, upfactor;
    double fuzzdist, mergedist, xmergedist, ymergedist, zmergedist;  // of the domain record; 0: its own
    double largest_step;              // LIMIT of the TIME section; 0: none
    double halt_threshold;            // HALT value; -1: the stepper's own test
    tree* halt_condition = nullptr;   // HALT comparison; owned, null: none
    dvector critical_times;           // CRITICAL, in the order written

    // Flags (u8).
    std::uint8_t autohist, autostage, blindintegrals, bandmin, breaks, busymon, cdfdouble, cdfextend;
    std::uint8_t check_ss, couplevbc, cse, curvegrid, curveall, dense, direct, dodd, dontcompress;
    std::uint8_t eispack, firstparts, fixdt, forceregrid, forward_matrix, forward_sequence, fullerr;
    std::uint8_t galerkin1, ghost_boundaries, hardmonitor, merge, movejac, moving, nbcmeasure, minmax;
    std::uint8_t nonlinear, symmetric, notify_done, notags, notips, nrupfit, painted, paintgrid;
    std::uint8_t paintregions, pauseplots, plotintegrate, pointeqs, printmerge, proximity, midpush;
    std::uint8_t regrid, regular_mesh, reinitialize, relax, rematrix, reorder, renumber_finder;
    std::uint8_t rolltable, scaling_flag, sheetlinks, smoothinit_flag, splinetable, ss_timecheck;
    std::uint8_t stagegrid, subsplits, surfplots, surftags, thermal_colors, stagger, triginit, tmovej;
    std::uint8_t upwind, prefer_speed, print_matrix, print_grid;

    // Switches (u32: 0 never named, 1 off, 2 on).
    std::uint32_t precondition, ataprecon, iluprecon_switch, biprecon, diprecon, iccg_switch, lsqr;
    std::uint32_t fill_lu, lanczos, bicgstab, orthomin, pcg, vandenberg, curvature_error;
    std::uint32_t galerkin_error, center_error, squeeze, bandlu;

    // DEBUG(...) and PRINT(...).
    std::uint8_t debug[dbg::flag_count];
    std::int32_t debug_counter[dbg::counter_count];
    bstring debug_name;               // the item being read inside DEBUG(...) or PRINT(...)

    // Display names of the coordinates X, Y, Z and of time (ALIAS); empty: the name itself.
    bstring alias[4];
    bstring font_name;                // FONT = "name"; empty: not set
    std::uint8_t align_mesh = 0;      // ALIGN_MESH: the layered domain aligns its meshes
};
