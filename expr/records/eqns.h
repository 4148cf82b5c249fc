// Equation records and their vector.
//
// Entry n of the equations list is the equation of field variable n: the
// tree as read (left side minus right side) and, after analysis, its terms,
// Galerkin integrals and Jacobians per compartment.  Every tree and vector
// of a record is owned by it.
#pragma once

#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "expr/records/recordlist.h"
#include "expr/trees/treevector.h"

// One equation.
class eqn {
public:
    eqn() = default;
    eqn(const eqn&) = delete;
    eqn& operator=(const eqn&) = delete;
    // Destroys every tree and vector of the record.
    ~eqn();

    tree* equation = nullptr;   // as read, owned
    treevector spatial;         // per compartment: the spatial part
    treevector source;          // per compartment: volume integral of the sources
    treevector galerkin;        // per compartment: volume Galerkin integral
    treevector surface;         // per compartment: surface Galerkin integral
    treevector time;            // per compartment: time Galerkin integral
    treevector moving;          // per compartment: moving-mesh term
    treevector upwind;          // per compartment: upwind residual
    treevector upwind_diffusion;
    treevector upwind_velocity;
    treevector2 volume_jacobian;   // [compartment][variable]
    treevector2 surface_jacobian;
    treevector2 time_jacobian;
    treevector2 moving_jacobian;
    treevector2 moving_time_jacobian;
    treevector2 upwind_jacobian;
    nvector depends;            // parameter numbers, ascending
    lvector source_size;        // node counts per compartment
    lvector galerkin_size;
    lvector surface_size;
    lvector2 volume_jacobian_size;   // [compartment][variable]
    lvector2 surface_jacobian_size;
};

// A list of equations, 1-based, growing by 8.
class eqnvector : public record_list<eqn, 8> {
public:
    // Destroys every record and the array.
    void destruct() { release(); }
};

namespace eqns {
// Appends an empty equation; returns its number.
int new_equation(eqnvector& list);
// Destroys equation n's tree and stores the new one.
void set_equation(eqnvector& list, int n, tree* t);
// Stores the initial value of variable n, growing the list by steps of 8.
void set_initial(treevector& initial, int n, tree* t);
}  // namespace eqns
