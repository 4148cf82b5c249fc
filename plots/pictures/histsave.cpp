// History save and restore across stages (plots/pictures/histsave.h).
#include "plots/pictures/histsave.h"

#include <algorithm>

#include "base/runtime/rtexception.h"
#include "plots/plotkinds.h"

namespace {

// Carries history traces out of one run's plot records into plain vectors and back into the next
// run's records. Saving walks the records in order and files each trace at the same index as its
// key, while the per-record arrays are indexed by record number less one. Restoring follows the
// keys, not the new records, and writes each trace to the place its key names. The two copy
// helpers shift between 1-based and 0-based indexing. A restore empties the times and traces, so a
// second one without a save between leaves the run with no times.
std::vector<double> copy_out(const dvector& v) {
    std::vector<double> out(std::size_t(std::max(0, v.count())));
    for (int i = 1; i <= v.count(); ++i) out[std::size_t(i - 1)] = v[i];
    return out;
}

void copy_in(dvector& v, const std::vector<double>& from) {
    v.resize(int(from.size()));
    for (std::size_t i = 0; i < from.size(); ++i) v[int(i) + 1] = from[i];
}

}  // namespace

namespace plot {

void save_histories(const plotrecvector& records, history_store& store, const dvector& times) {
    QV_TRACE("plot::save_histories");
    // Returning ahead of the clears leaves whatever an earlier save stored untouched.
    if (records.count < 1) return;
    store.keys.clear();
    store.traces.clear();
    store.times = copy_out(times);
    store.vs_values.assign(std::size_t(records.count), {});
    store.draw_counts.assign(std::size_t(records.count), 0);
    store.cdf_writers.assign(std::size_t(records.count), nullptr);
    for (int r = 1; r <= records.count; ++r) {
        const plotrec& rec = records[r];
        store.draw_counts[std::size_t(r - 1)] = rec.draw_count;
        if (rec.kind == plotkind::cdfexport) store.cdf_writers[std::size_t(r - 1)] = rec.cdf_writer;
        if (rec.kind != plotkind::historyplot) continue;
        if (rec.history_vs) store.vs_values[std::size_t(r - 1)] = copy_out(rec.vs_values);
        for (int f = 1; f <= rec.history.count(); ++f)
            for (int a = 1; a <= rec.history[f].count(); ++a) {
                // Key and trace are pushed together so that one index serves both. Record 2 with
                // two columns, then one, gives {2,1,1}, {2,1,2}, {2,2,1}.
                store.keys.push_back({r, f, a});
                store.traces.push_back(copy_out(rec.history[f][a]));
            }
    }
}

void restore_histories(plotrecvector& records, history_store& store, dvector& times) {
    QV_TRACE("plot::restore_histories");
    copy_in(times, store.times);
    // The number of records at the save; later records keep their own draw counts.
    const int saved = int(store.draw_counts.size());
    for (int r = 1; r <= records.count; ++r)
        if (r <= saved) records[r].draw_count = std::uint16_t(store.draw_counts[std::size_t(r - 1)]);
    for (int r = 1; r <= records.count && std::size_t(r) <= store.cdf_writers.size(); ++r)
        if (records[r].kind == plotkind::cdfexport) records[r].cdf_writer = store.cdf_writers[std::size_t(r - 1)];
    for (std::size_t i = 0; i < store.keys.size(); ++i) {
        const history_key& k = store.keys[i];
        // The range test comes first, so a bad record number is never used as an index.
        if (k.record < 1 || k.record > records.count || records[k.record].kind != plotkind::historyplot ||
            k.function < 1 || k.column < 1)
            Thrower::internal_error("Inconsistent History Restore");
        plotrec& rec = records[k.record];
        // The new record is read from the same script; should it hold fewer
        // functions or columns than were saved, it grows to hold them.
        if (rec.history.count() < k.function) rec.history.Resize(k.function, -1);
        dvector2& columns = rec.history[k.function];
        if (columns.count() < k.column) columns.Resize(k.column, -1);
        copy_in(columns[k.column], store.traces[i]);
        // Runs once per trace of the record, with the same values each time.
        if (rec.history_vs && std::size_t(k.record) <= store.vs_values.size())
            copy_in(rec.vs_values, store.vs_values[std::size_t(k.record - 1)]);
    }
    store.times.clear();
    store.vs_values.clear();
    store.traces.clear();
    store.keys.clear();
}

}  // namespace plot
