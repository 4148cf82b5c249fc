// The reader's plot state and the routines that the plot-section actions
// share.
//
// The PLOTS, MONITORS and HISTORIES actions (declared with every action in
// reader/grammar/pdeactions.h) live in rdplot.cpp (sections, plot forms, FOR time
// lists, the closing of a statement), rdplotclause.cpp (the clauses that
// qualify a plot form) and rdplotout.cpp (summaries, reports, print and file
// clauses, image sizes and exports).  They fill the plot lists of the
// reader's problem record (plots/plotlists.h); a reader bound to no problem
// record only checks the grammar of these sections.
#pragma once

#include <cstdint>
#include <memory>

#include "base/text/bstring.h"
#include "base/text/bstringvector.h"
#include "base/text/textloc.h"
#include "expr/trees/treevector.h"
#include "plots/plotbase.h"

class parse_pde;
struct parsevalue;
class plotrec;
struct timerec;
struct plot_defaults;
class problem_record;
class domainspec;
class tree;

// The plot state of one read (a member of the reader, emptied at every read).
struct plot_state {
    plotrec* curplot = nullptr;   // the plot record being filled (not owned)
    plotbase* curmesh = nullptr;  // its geometry record (not owned)
    timerec* curtime = nullptr;   // the current FOR clause's time record (not owned)
    int plotmode = 0;             // 0 outside the plot sections, 1 MONITORS, 2 PLOTS and HISTORIES
    int vscount = 0;              // VS clauses taken in the current statement
    textloc points_at;            // the current statement's POINTS or PRINT counts (file null: none)
    treevector pendtrees;         // functions of an ELEVATION or export, held until the statement ends (owned)
    bstringvector pendlabels;     // their labels
    // The geometry that the clauses of the eigenvalue summary write (that
    // record has no geometry of its own; what they set there is dropped).
    std::unique_ptr<plotbase> scratch_mesh;

    plot_state() = default;
    plot_state(const plot_state&) = delete;
    plot_state& operator=(const plot_state&) = delete;
    ~plot_state() { pendtrees.release(true); }
    // Back to the state before any plot section.
    void reset();
};

namespace rdplot {

// The largest number of times one FOR TIME list may hold through its BY ... TO clauses.
inline constexpr int max_time_steps = 1000000;
// The most points one plot or export may sample (the product of its counts along its axes).
inline constexpr double max_sample_points = 1e8;

// The run's problem record, or null for a reader bound to none.
problem_record* record(parse_pde& r);
// The run's domain as the plot clauses read it (null for a reader bound to no problem record).
domainspec* plot_domain(parse_pde& r);
// The current plot record; an internal error when there is none.
plotrec& current(parse_pde& r);
// The current geometry record; an internal error when there is none.
plotbase& current_mesh(parse_pde& r);

// The run settings a new plot record takes as its defaults.
plot_defaults run_defaults(const problem_record& p);
// Raises the errors of a plot record that cannot be made here ("Undecipherable
// Input" outside the plot sections, "No Plot Time Specified" in a
// time-dependent run before any FOR clause), before a form takes its trees.
void plot_allowed(parse_pde& r, const textloc& pos);
// Creates and registers a plot record of the kind at the position with the
// paint flag: the run's defaults, the section list, the history list and,
// in a time-dependent run, the current time record.
plotrec& new_plotrec(parse_pde& r, int kind, const textloc& pos, std::uint8_t paint);
// Creates the current geometry record with the grid size, position and sampling flag.
plotbase& new_meshrec(parse_pde& r, int grid, const textloc& pos, std::uint8_t sampling);
// Creates the current time record (monitor flag from the plot mode).
timerec& new_timerec(parse_pde& r);
// Adds one plotted function with its label, split by value class (the tree is taken).
void list_plot_arg(parse_pde& r, tree* t, const bstring& label);
// Starts the current record's function list with one function, its first
// title line and its label (the tree is taken).
void start_plotlist(parse_pde& r, tree* t, const bstring& text);

// An image format's size (the name alone: 1024) and second value (1 when
// not given) from a name; false when the name is no image format.  EMF is
// refused at the name: it has no writer on this platform.
bool exportmods(parse_pde& r, const bstring& name, const textloc& at, parsevalue* size, parsevalue* second);

// One more function of an ELEVATION or export list: its tree and its text
// (the separator dropped) wait in the pending lists until the statement ends.
void pend_next(parse_pde& r, parsevalue& list, parsevalue& f);
// Longest clause text kept as a title line or label: a longer one is cut
// there and ends in "..." (room is left for the words later put around it).
inline constexpr int max_clause_text = 8000;
// The script text between two positions (tabs as blanks, leading blanks
// dropped, at most max_clause_text characters).
bstring cut_text(const textloc& from, const textloc& to);
// "word(label)".
bstring component_label(const char* word, const bstring& label);
// The constant value of the cell as a whole number in lo..hi (truncated
// toward zero); "<what> must lie between lo and hi" at the cell otherwise.
int ranged_value(parse_pde& r, parsevalue& cell, double lo, double hi, const char* what);

}  // namespace rdplot
