// The variable records of a problem and their vector.
//
// The script reader makes one record for each declared field or global
// variable; the analysis and the solver read and mark them.  Variable n is
// slot n; field variables come first, then the global ones.
#pragma once

#include <cstdint>

#include "base/text/bstring.h"
#include "base/text/textloc.h"
#include "expr/records/recordlist.h"

class identity;

// One variable.
class variable {
public:
    bstring name;                   // copy of the identifier's name
    identity* ident = nullptr;      // the reader's identifier record
    textloc position;               // the declaration, for messages
    std::uint8_t equation_kind = 0; // stored by the reader with the equation
    std::uint8_t global = 0;        // declared under GLOBAL VARIABLES
    std::uint8_t flag = 0;
    std::uint8_t upwinded = 0;      // its equation received upwind terms
    std::uint8_t has_equation = 0;  // an equation is attached
    std::uint8_t nonlinear = 0;     // a Jacobian of its equation depends on its group
    std::uint8_t fit_coupled = 0;   // its equation reads a fit of its group (no Jacobian for that part)
    std::uint8_t point_equation = 0;
    std::int32_t mesh_mover = 0;    // non-zero: the variable moves the mesh
    std::int32_t words[2] = {};     // kept for the solver
    double values[4] = {};          // kept for the solver
    double threshold = 0.0;         // smallest meaningful variation
    double error_weight = 1.0;
};

// The problem's variables, 1-based, growing by 32.
class variablevector : public record_list<variable, 32> {
public:
    // Appends a variable named after the identifier; returns its number.
    int new_variable(identity* id, const textloc& where, int global_flag);
};
