// The analysed problem: parameter table, equation lists, initial values and
// constraints of one run.
//
// The problem-data record owns one formulas record.  The script reader fills
// the parameters, the equation and constraint lists and the initial values;
// the equation analysis adds its results beside them.
#pragma once

#include "expr/constrn.h"
#include "expr/eqns.h"
#include "expr/params.h"
#include "expr/treevector.h"

// The analysed problem of one run.
class formulas {
public:
    formulas() = default;
    formulas(const formulas&) = delete;
    formulas& operator=(const formulas&) = delete;
    // Destroys the initial values (the lists release themselves).
    ~formulas() { initial_values.release(true); }

    paramtable params;            // the definitions
    eqnvector initial_equations;  // the initial-equations list
    eqnvector equations;          // entry n: equation of field variable n
    treevector initial_values;    // by variable number
    constrn constraints;          // the CONSTRAINTS section
    constrn global_equations;     // entry s: equation of global variable s
};
