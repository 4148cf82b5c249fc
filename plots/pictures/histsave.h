// History save and restore across the stages of a re-gridded run.
//
// With STAGEGRID every stage is read and gridded again: the run's
// problem-data record, with its plot records, is dropped and rebuilt.  So
// that history plots go on over all stages, the collected history values
// (with the shared history times, the VS values and every record's draw
// count) are copied into a store kept by the solver thread before the old
// run goes, and copied back into the new run's records when it starts
// solving the next stage.
//
// Each saved trace carries a structured key (record, function, column):
// any number of records, functions and columns is saved without aliasing.
// A restore writes only within what was saved and grows the new record's
// history to hold it.  The netCDF exports' states go across too, so that
// every stage lands in the one file.  A saved key that names a record that is not a
// history in the new run is the internal error "Inconsistent History
// Restore".
#pragma once

#include <memory>
#include <vector>

#include "base/containers/dvector.h"
#include "plots/plotrec.h"

// Where one saved trace belongs.
struct history_key {
    int record = 0;    // plot number
    int function = 0;  // function (or mode) index of the record's history
    int column = 0;    // AT point (or mode) index
};

// The solver thread's store of histories between stages.
struct history_store {
    std::vector<history_key> keys;                 // key of trace i
    std::vector<std::vector<double>> traces;       // trace i: values over the history times
    std::vector<std::vector<double>> vs_values;    // per record (index record - 1): its VS values
    std::vector<double> times;                     // the run's history times
    std::vector<int> draw_counts;                  // per record (index record - 1): its draw count
    std::vector<std::shared_ptr<void>> cdf_writers;  // per record (index record - 1): its netCDF output's state
};

namespace plot {
// Copies the histories, VS values, history times, draw counts and netCDF states of the
// old run's records into the store (nothing when there are no records).
void save_histories(const plotrecvector& records, history_store& store, const dvector& times);
// Copies the store into the new run's records and history times, then
// empties it except for the draw counts and netCDF states.
void restore_histories(plotrecvector& records, history_store& store, dvector& times);
}  // namespace plot
