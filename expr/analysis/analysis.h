// What the equation analysis reads of a run's problem-data record.
//
// `analysis_problem` extends the evaluator's view of the problem with the
// settings and tables the analysis stages use: variable records and names,
// equation groups, switches of the script (CSE, POINTEQS, UPWIND, MOVING,
// ...), the coordinate system's volume and surface factors, the fit lists
// the stages fill and the common-subexpression table.  The domain and the
// mesh lie above the expression engine, so what the analysis asks of them
// (which compartments are included or void, region labels, the
// compartments next to the pieces a boundary condition applies to) are
// virtual hooks; a bare analysis_problem is one included region without
// boundaries, which is what hand-built problems in tests use.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "base/containers/pvector.h"
#include "base/text/bstring.h"
#include "expr/eval/evalcontext.h"
#include "expr/records/variable.h"
#include "expr/trees/treevector.h"

class modifier;

// A fit, integral, extremum or point-value record as the analysis prepares it.
class analysis_fit {
public:
    analysis_fit() = default;
    analysis_fit(const analysis_fit&) = delete;
    analysis_fit& operator=(const analysis_fit&) = delete;
    // Destroys the argument and the analysed trees.
    ~analysis_fit();

    int kind = 0;                      // an operator code (fitfun, volint ...)
    tree* argument = nullptr;          // as read, owned
    std::vector<std::uint8_t> covers;  // by compartment - 1; empty: all compartments
    treevector trees;                  // per compartment: the analysed argument
    nvector depends;                   // fits the argument refers to (closed)
    nvector variables;                 // the first field and time-derivative variables met
    std::uint8_t rhs_class = 0;
    std::uint8_t time_class = 0;
    std::uint8_t function_argument = 0;  // the argument holds a function argument
    int base_complexity = 0;
    int cse_complexity = 0;
    // Whether the record covers compartment c.
    bool covers_compartment(int c) const {
        return covers.empty() || (c >= 1 && std::size_t(c) <= covers.size() && covers[std::size_t(c - 1)]);
    }
};

// The expressions of one plot (or of the SUMMARY) as the analysis prepares them.
class analysis_plot {
public:
    analysis_plot() = default;
    analysis_plot(const analysis_plot&) = delete;
    analysis_plot& operator=(const analysis_plot&) = delete;
    // Destroys every tree.
    ~analysis_plot();

    treevector arguments;      // as read, owned
    treevector2 analysed;      // [argument][compartment]
    lvector2 complexity;       // [argument][compartment]
    treevector reports;        // REPORT expressions as read, owned
    treevector analysed_reports;
    nvector fits;              // fits the plot refers to (closed)
    std::uint8_t uses_error = 0;  // an ERROR leaf: the plot needs the error estimate
};

// The problem record as the analysis sees it.
class analysis_problem : public evalproblem {
public:
    // Binds the problem's own evaluation context.
    analysis_problem();
    ~analysis_problem() override;

    variablevector variables;         // field variables first, then globals
    std::vector<bstring> names;       // display name by variable number - 1
    nvector initial_group;            // the initial-equations group
    std::vector<nvector> then_groups; // groups separated by "THEN"
    nvector further_group;            // the remaining equations

    std::uint8_t coded = 0;           // the script was coded: no listings
    std::uint8_t formulas_level = 0;  // debug "FORMULAS"
    std::uint8_t fitting_level = 0;   // debug "FITTING"
    std::uint8_t cse = 0;             // the CSE switch
    std::uint8_t pointeqs = 0;        // "POINTEQS"
    std::uint8_t upwind = 0;          // "UPWIND"
    std::uint8_t firstparts = 0;      // "FIRSTPARTS"
    std::uint8_t couplevbc = 0;       // "COUPLEVBC"
    std::uint8_t time_dependent = 0;
    std::uint8_t eigen = 0;           // MODES > 0
    std::uint8_t lagrangian = 0;      // EQUATIONS declared LAGRANGIAN
    std::uint8_t symmetric = 1;       // cleared by first-order and moving-mesh terms
    std::uint8_t global_differentiation = 0;
    int point_equations = 0;          // field variables with the point-equation flag
    int mesh_motion[4] = {};          // slot k: variable moving coordinate k; 0 none
    tree* volume_factor = nullptr;    // non-Cartesian volume factor (owned); null: Cartesian
    tree* surface_factor = nullptr;   // surface factor (owned); null: 1
    nvector equation_fits;            // fits referred to by equations, BC values ...
    nvector initial_fits;
    nvector bc_fits;
    nvector halt_fits;
    nvector error_plots;              // plots that need the error estimate
    std::deque<analysis_fit> fits;    // by fit number - 1 (records never move)
    std::deque<analysis_plot> plots;  // by plot number - 1
    analysis_plot* summary = nullptr; // the SUMMARY record (not owned); null: none
    tree* halt = nullptr;             // the HALT condition (not owned); null: none
    pvector cse_table;                // the common subexpressions of the analysis
    evalcontext context;              // the problem's own evaluation context

    // Total variable count.
    int variable_count() const { return field_count + global_count; }
    // Whether compartment c is of the included kind (not an exclusion).
    virtual bool included(int c) { return c >= 1 && c <= compartment_count; }
    // Whether compartment c's region record is flagged void.
    virtual bool void_region(int c) { (void)c; return false; }
    // The base region and the layer of compartment c (parameter definitions by region and layer).
    virtual int region_of(int c) { return c; }
    virtual int layer_of(int c) { (void)c; return 0; }
    // The label of compartment c for messages.
    virtual bstring region_label(int c);
    // The compartments, ascending without duplicates, next to the edges,
    // faces and joints where BC b applies to variable v (the record's REGIONS).
    virtual void bc_compartments(int b, int v, lvector& out) { (void)b, (void)v, out.resize(0); }
    // The fit's analysed argument for the compartment, else its argument as read.
    tree* find_fit_tree(int fit, int compartment, int layer) override;
    // Adds to the list every fit the listed fits refer to, directly or through others.
    void fit_closure(nvector& list) const;
    // Whether variable v is active in compartment c.
    virtual bool variable_active(int v, int c) { return is_active(v, c); }
    // Starts a progress phase of the analysis ("Analyze Parameters", ...) of the given steps; nothing by default.
    virtual void progress_start(const char* title, int steps) { (void)title, (void)steps; }
    // Advances the phase by n steps, and answers a stop the user asked for (a
    // run raises its halt here); nothing by default.
    virtual void progress_advance(int n) { (void)n; }
    // Coordinates replaced by the variables that move them (the MOVING conversion).
    tree* convert_motion(modifier& m, tree* t) const;
    // The display name of variable v (null outside the table).
    const bstring* name_of(int v) const {
        return v >= 1 && std::size_t(v) <= names.size() ? &names[std::size_t(v - 1)] : nullptr;
    }
};
