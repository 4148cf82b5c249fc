// The plot collections of one run: every plot record, the geometry
// records they share, the time records of the FOR clauses, the section
// lists by which the run reaches the records, and the eigenvalue summary.
//
// The run's problem record holds one plot_lists; the script reader fills
// it, solution control and the plot execution read it.  The lists hold plot
// numbers (1-based indices into `records`): monitors (MONITORS), plots
// (picture kinds of PLOTS and HISTORIES), exports (kinds 12 to 17) and
// histories (kind 9).  The eigenvalue summary record of an eigenvalue run
// stands outside the vector and every list.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "base/containers/nvector.h"
#include "plots/plotbase.h"
#include "plots/plotrec.h"

class evalcontext;

// The plot collections of a run.
struct plot_lists {
    plotrecvector records;                 // every plot record; record i has plot number i
    plotbasevector bases;                  // the geometry records the plot records share
    timerecvector times;                   // one time record per FOR clause
    nvector monitors;                      // plot numbers of the MONITORS section
    nvector plots;                         // plot numbers of the picture kinds of PLOTS and HISTORIES
    nvector exports;                       // plot numbers of the exports (kinds 12 to 17)
    nvector histories;                     // plot numbers of the HISTORY records
    nvector error_plots;                   // plots whose expressions use the nodal error
    std::unique_ptr<plotrec> eigen_summary;  // SUMMARY of an eigenvalue run (number 999); null: none
    double latest_time = 0;                // latest requested plot time (FOR clauses)
    viewspec default_view;                 // the run's view (SELECT VIEWPOINT, VIEWANGLE); new records start with it

    // Empties every collection (a new parse).
    void clear() {
        records.release();
        bases.release();
        times.release();
        monitors.release();
        plots.release();
        exports.release();
        histories.release();
        error_plots.release();
        eigen_summary.reset();
        latest_time = 0;
        default_view.reset();
    }
    // The AT points of every history record, evaluated in the context, each
    // with the script position of its history's first plotted function (what
    // the domain's history-point check reads).
    void history_points(evalcontext& ctx, int dimension, std::vector<std::pair<dpoint, textloc>>& out) const;
};
