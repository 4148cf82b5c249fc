// The equation analysis of a run.
//
// The reader fills the run's record (the variables, their names, the
// equation groups, the switches, the fit requests) and the analysed
// problem (`formulas`: definitions, equations, boundary conditions); the
// analysis reads its problem through `analysis_problem`.  run_analysis is
// that view of a run's record, owned by the record: it takes the reader's
// part at the analysis stage and answers the analysis' questions about the
// domain (which compartments are included or void, their labels, the
// compartments next to the pieces each boundary condition applies to, where
// a variable is active).  The analysed trees live in the shared `formulas`;
// after the analysis the marks it gives the variables are copied back.
#pragma once

#include "expr/analysis/analysis.h"

class pdedat;

// The analysis' view of a run.
class run_analysis : public analysis_problem {
public:
    explicit run_analysis(pdedat& p) : p_(p) {}

    // Takes the reader's part of the record: variables, names, groups,
    // switches, coordinate factors and fit requests.
    void fill();
    // Copies the analysis' marks of the variables back to the record.
    void give_back();
    // The run record this is the view of.
    pdedat& record() const { return p_; }

    // Compartments are the regions of the one- or two-dimensional domain.
    bool included(int c) override;
    bool void_region(int c) override;
    bstring region_label(int c) override;
    // A three-dimensional run's compartments are the bricks of its built domain:
    // brick c lies in plan region region_of(c) and layer layer_of(c).
    int region_of(int c) override;
    int layer_of(int c) override;
    void bc_compartments(int b, int v, lvector& out) override;
    bool variable_active(int v, int c) override;
    // Table values as the run gives them.
    double table_value(tree* node, evalcontext& ctx) override;
    // The analysis' progress phases on the run's progress box (through the run host).
    void progress_start(const char* title, int steps) override;
    void progress_advance(int n) override;

private:
    pdedat& p_;
};
