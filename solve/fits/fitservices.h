// What the equation analysis asks of a run's fit records.
//
// While the analysis differentiates equations it asks its problem's
// services (expr/analysis/analysisview.h) about fit records: whether a record
// covers a compartment and its tree there (to differentiate an integral in
// the equations of global variables and constraints), whether its integrand
// reads a function argument, and it hands over the derivative of a VAL
// record's tree by each variable, which the evaluation of the VAL fills into
// the derivative vectors that the Jacobian reads.  This module answers for
// a run: the services are registered once and found from the problem the
// analysis works on (the run's analysis view or its problem record).
#pragma once

#include <vector>

class pdedat;
class tree;

namespace fitting {

// The derivatives of the VAL records' trees: [k][compartment][variable], owned.
struct val_jacobians {
    val_jacobians() = default;
    val_jacobians(const val_jacobians&) = delete;
    val_jacobians& operator=(const val_jacobians&) = delete;
    // Destroys every stored tree.
    ~val_jacobians();
    // Destroys every stored tree and forgets them.
    void clear();
    // Stores t (taken) for record k, compartment c and variable j (an earlier tree there is destroyed).
    void store(int k, int c, int j, tree* t);
    // The stored tree (borrowed; null: none).
    tree* at(int k, int c, int j) const;
    // Whether record k has any derivative stored.
    bool wanted(int k) const;

    std::vector<std::vector<std::vector<tree*>>> trees;
};

// Registers the run's fit services with the analysis (once per process; later calls do nothing).
void register_services();

}  // namespace fitting
