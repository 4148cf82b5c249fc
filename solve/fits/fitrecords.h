// The run's fit records: their results, valid flags and validation.
//
// Every quantity of a script that needs a pass over the whole mesh before
// it can be read at a point (FIT, SAVE, LUMP, the integrals, global and
// time extrema, time integrals, VAL, Jacobian elements, nodal errors,
// boundary positions) is a fit record.  The reader shares equal calls in
// one request and the analysis builds each record's trees per region, its
// classes and its (closed) list of the fits it uses; this module keeps,
// per run, what each record computed and whether that is current.
//
// The drivers clear the valid flags when the mesh, the stage or the values
// change (`invalidate_fits`) and validate the lists they need before an
// assembly (`validate_fits`).  A record also remembers a signature of what
// it was computed from (the mesh, the stage, the values of the variables
// its trees read, the time when it depends on time, the results of the
// fits it uses): when a cleared record is validated again and nothing it
// reads has changed, as in the trials of a line search or a time step, it
// is made valid without being computed again.  The evaluator's leaves ask
// for a record through `pdedat::fit`; a stale one is computed there
// (serially, under the results' lock), so a leaf never reads a stale value.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "base/runtime/mutex.h"
#include "numeric/geometry/dpoint.h"

class evalcontext;
class pdedat;
struct fitview;

// The per-run results of the fit records (index k = fit number, 1-based).
struct fit_results {
    fit_results() = default;
    fit_results(const fit_results&) = delete;
    fit_results& operator=(const fit_results&) = delete;

    int count = 0;                     // records sized for
    dvector2 values;                   // per fit its node values (cell values for LUMP)
    std::unique_ptr<std::atomic<std::uint8_t>[]> valid;  // [k]: the stored result is current
    std::vector<std::uint8_t> argdep;  // [k]: computed at each use (its trees read function arguments)
    dvector scalars;                   // scalar results; TIMEMIN starts at 1e300, TIMEMAX at -1e300
    dvector times;                     // time at which a time extremum occurred
    std::vector<dpoint3> points;       // [k]: location of a global extremum; for a time integral x = last integrand, y = its time
    std::vector<std::uint8_t> basis;   // [k]: basis selector of the node values
    std::vector<int> val_cell;         // [k]: the cell that held the VAL point at the last evaluation
    std::vector<std::unique_ptr<dvector2>> derivs;  // [k]: VAL derivative vectors by variable
    std::vector<std::uint64_t> signature;  // [k]: what the record was last computed from
    std::vector<std::uint8_t> signed_;     // [k]: signature holds a computation
    std::vector<std::uint64_t> serial;     // [k]: computations of the record so far (dependents hash it)
    std::vector<int> grid_of;              // [k]: the grid number the result belongs to
    std::vector<std::vector<int>> reads;   // [k]: variables its trees read; empty with `reads_all`
    std::vector<std::uint8_t> reads_all;   // [k]: its trees may read any variable
    std::vector<std::uint8_t> reads_lambda;  // [k]: its trees read the eigenvalue or mode
    // The fit system: its own row-to-node and node-to-row lists (never the global system's).
    lvector order, position;
    std::uint8_t symmetric = 1;        // the last fit matrix is symmetric (no smoothing boundary term)
    std::vector<std::uint8_t> mask;    // regions (index region - 1) the last fit matrix admits; empty: all
    std::uint8_t advancing = 0;        // an accepted time step is being taken in (time extrema follow it)
    long projections = 0;              // FIT projections solved in this run
    long computations = 0;             // record computations of any kind in this run
    Mutex mutex;                       // validation from several threads

    // Sizes every per-fit array to n records, all stale.
    void size(int n);
    // Whether record k's result is current.
    bool is_valid(int k) const {
        return k >= 1 && k <= count && valid[std::size_t(k)].load(std::memory_order_acquire) != 0;
    }
    // Sets record k's valid flag.
    void set_valid(int k, bool v) {
        if (k >= 1 && k <= count) valid[std::size_t(k)].store(v ? 1 : 0, std::memory_order_release);
    }
};

namespace fitting {

// Sizes the run's results to its fit records and notes what each record's
// trees read (after the analysis; every record stale, the time extrema at
// their starting values).
void prepare_fits(pdedat& p);
// Clears the valid flag of every record whose class reaches the level (1:
// every record, after a new mesh, stage, initial values or time start; 3:
// those reading variables, the eigenvalue or time, after the values
// changed) or that depends on time; with a variable given only records that read it.
void invalidate_fits(pdedat& p, int level, int variable = 0);
// Whether record k reads a variable, the eigenvalue or the mode: in an
// eigenvalue run, whether its value belongs to one mode.
bool reads_mode(const pdedat& p, int k);
// Whether validating the listed records locates points (a VAL among them or
// their dependencies): only then is the mesh's cell finder built beforehand.
bool locates_points(pdedat& p, const nvector& list);
// Validates the listed records (their dependencies first) at the given
// nodal values (null: the run's current solution) and time; argument-dependent
// records are left to each use.
void validate_fits(pdedat& p, const nvector& list, double time, dvector2* values = nullptr,
                   dvector2* rates = nullptr);
// What a driver calls before each assembly (every Newton step, line-search
// trial and time step): the records the equations use that read values or
// time are cleared and validated again at the values and time; those whose
// inputs did not change are not computed again.
void refresh_equation_fits(pdedat& p, double time, dvector2* values = nullptr, dvector2* rates = nullptr);
// Computes record k with the evaluation context (bound to the values and time).
void validate_fit(pdedat& p, int k, evalcontext& ctx);
// Extends the list in place with every fit its records use, transitively.
void fit_closure(pdedat& p, nvector& list);
// Script error at a listed time integral: the equations may not use one implicitly.
void notints(pdedat& p, const nvector& list);
// The fits the equations use (validated by the drivers before each assembly).
const nvector& equation_fits(pdedat& p);
// What a leaf reads of record k: a stale record is computed first.
fitview view(pdedat& p, int k, evalcontext& ctx);
// The lumped value of LUMP record k in the context's cell.
double lumped(pdedat& p, int k, evalcontext& ctx);

}  // namespace fitting
