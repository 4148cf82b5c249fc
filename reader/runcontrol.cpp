// The run settings' defaults.
#include "reader/runcontrol.h"

#include <cstring>

#include "base/runtime/rtcontext.h"
#include "expr/trees/trees.h"

// Gives a run's settings block its default state and frees the one tree it owns through a raw
// pointer. The constructor in the header does all its work by calling preset, and a later call
// brings the same object back to the same values, so nothing set by an earlier script remains.
// Since preset destroys halt_condition before the block is used, that pointer must be null or own
// a tree on entry; the member initializer in the header supplies the null for a new object.
runcontrol::~runcontrol() { trees::destruct_tree(&halt_condition); }

// Most scalar settings have no initializer in the header, so this is where they get their first
// value. A setting added there needs a line here too, or a new block holds an indeterminate value
// and a reused one keeps the last script's.
void runcontrol::preset() {
    QV_TRACE("runcontrol::preset");
    ngrid = ngridx = ngridy = ngridz = iterate = newton = 0;
    ngrid_pos = textloc{};
    linupdate = 5;
    enorm = 4;
    area_cutoff = 2;
    // This is also the ceiling: selectvalue takes the smaller of the stored and the given number,
    // so NODELIMIT = 50000000 leaves 40000000.
    nodelimit = 40000000;
    gridlimit = 10;
    history_limit = 100000;
    iccg = iluprecon = 0;
    initgridlimit = 5;
    deadtime = 30000;
    contourgrid = surfacegrid = vectorgrid = 51;
    elevationgrid = 401;
    exportgrid = 0;
    cdfgrid = 51;
    colorcycle = 64;
    loglimit = 15;
    order = 2;
    penwidth = scaling = 0;
    status_window = -1;
    torder = 2;
    delay = 0;
    contours = 15;
    option = subspace = 0;
    relax3 = relax2 = 3;
    restart = 100000;
    tpower = 3;
    band = 0;
    resolve_curvature = 1;
    feature_induction = 2;
    threads = 0;
    font = -1;
    textsize1 = textsize2 = 0;
    colour_scheme = 0;
    featureplot = 255;
    reconnect = 1;
    random_seeded = 0;

    aspect = 0;
    bend_fraction = 0.25;
    changeclamp = 10;
    changelim = -1;
    control2 = 1.4142135623730951;
    curvature = -1;
    deadshare = 0;
    degradecg = -1;
    deltat = 0;
    coswindow = 0.02;
    excluderange = 0.5;
    errfac = 0.5;
    err2 = gridarc = grofac = grow3 = 0;
    hysteresis = 0.5;
    history_window = 0;
    mergerr = -1;
    min_feature = 0;
    nrminstep = 0.009;
    nrslope = 0.1;
    overshoot = -1;
    oversplit = 0.5;
    smoothinit = -1;
    sizechange = 0.3;
    tgrowth = 1.1220184543019633;
    upfactor = 1;
    fuzzdist = mergedist = xmergedist = ymergedist = zmergedist = 0;
    largest_step = 0;
    halt_threshold = -1;
    // Needed when the block is reused: the tree belongs to the script read before, and the next
    // HALT stores its own.
    trees::destruct_tree(&halt_condition);
    critical_times.release();

    autohist = autostage = 1;
    blindintegrals = bandmin = breaks = busymon = cdfdouble = cdfextend = check_ss = couplevbc = 0;
    cse = curvegrid = 1;
    curveall = dense = direct = dodd = dontcompress = 0;
    eispack = 1;
    firstparts = fixdt = forceregrid = 0;
    forward_matrix = forward_sequence = 1;
    fullerr = 0;
    galerkin1 = 1;
    ghost_boundaries = hardmonitor = 0;
    merge = movejac = 1;
    moving = 0;
    nbcmeasure = minmax = 1;
    nonlinear = 0;
    symmetric = 1;
    notify_done = notags = notips = nrupfit = painted = 0;
    paintgrid = 1;
    paintregions = pauseplots = 0;
    plotintegrate = 1;
    pointeqs = printmerge = 0;
    proximity = 1;
    midpush = 0;
    regrid = 1;
    regular_mesh = reinitialize = 0;
    relax = 1;
    rematrix = 0;
    reorder = renumber_finder = rolltable = scaling_flag = sheetlinks = smoothinit_flag = splinetable = 1;
    ss_timecheck = stagegrid = 0;
    subsplits = surfplots = surftags = thermal_colors = stagger = 1;
    triginit = tmovej = 0;
    upwind = 1;
    prefer_speed = print_matrix = print_grid = 0;

    // Zero is a third state that selectbool cannot restore, since it writes 1 or 2; this reset is
    // what brings "never named" back.
    precondition = ataprecon = iluprecon_switch = biprecon = diprecon = iccg_switch = lsqr = 0;
    fill_lu = lanczos = bicgstab = orthomin = pcg = vandenberg = curvature_error = 0;
    galerkin_error = center_error = squeeze = bandlu = 0;

    std::memset(debug, 0, sizeof debug);
    std::memset(debug_counter, 0, sizeof debug_counter);
    debug_name.assign("");
    for (auto& a : alias) a.assign("");
    font_name.assign("");
    align_mesh = 0;
}
