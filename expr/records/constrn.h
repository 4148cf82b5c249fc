// Constraint records and their list.
//
// The formulas record holds two lists: the constraints of the CONSTRAINTS
// section, and the equations of the global variables (entry s belongs to
// global variable s).  A record owns its trees, vectors and bit sets.
#pragma once

#include "base/containers/bitvector.h"
#include "expr/records/recordlist.h"
#include "expr/trees/treevector.h"

class problem_base;

// One constraint or global-variable equation.
class constraint {
public:
    constraint() = default;
    constraint(const constraint&) = delete;
    constraint& operator=(const constraint&) = delete;
    // Destroys the trees, vectors and bit sets.
    ~constraint();

    problem_base* problem = nullptr;  // set by the analysis
    tree* residual = nullptr;         // the expression, or the global equation (analysed once the analysis ran); owned
    tree* equation = nullptr;         // a global equation as read, kept by its first analysis for the later ones; owned
    tree* time = nullptr;             // time part of a global equation; owned
    treevector time_jacobian;         // one slot per global variable
    treevector2 jacobian;             // [compartment][variable]
    bitvector regions;                // places its integrals cover
    bitvector regions2;
    bitvector faces;
    bitvector edges;
};

// A list of constraints, 1-based, growing by 8.
class constrn : public record_list<constraint, 8> {
public:
    // Appends an empty record; returns its number.
    int new_constraint() { return append_new(); }
    // Destroys record n's residual tree and stores the new one.
    void define_constraint(int n, tree* t);
};
