// Equation records.
#include "expr/records/eqns.h"

#include "base/runtime/rtexception.h"

// Keeps the equation list and the initial values of the variables, both numbered from 1, and frees
// what an equation record owns. Setting an entry destroys the tree held there and takes over the
// new one; an equation must have been appended first, while the initial values grow on demand.
eqn::~eqn() {
    trees::destruct_tree(&equation);
    for (treevector* v : {&spatial, &source, &galerkin, &surface, &time, &moving, &upwind, &upwind_diffusion,
                          &upwind_velocity})
        v->release(true);
    for (treevector2* m : {&volume_jacobian, &surface_jacobian, &time_jacobian, &moving_jacobian,
                           &moving_time_jacobian, &upwind_jacobian})
        m->Release(true);
}

namespace eqns {

int new_equation(eqnvector& list) {
    QV_TRACE("eqns::new_equation");
    return list.append_new();
}

void set_equation(eqnvector& list, int n, tree* t) {
    QV_TRACE("eqns::set_equation");
    if (!list.at(n)) index_error_in(n, list.count, "eqns::set_equation");
    trees::destruct_tree(&list[n].equation);
    list[n].equation = t;
}

void set_initial(treevector& initial, int n, tree* t) {
    QV_TRACE("eqns::set_initial");
    if (n < 1) index_error_in(n, initial.count, "eqns::set_initial");
    if (n > initial.count) {
        // From capacity 8, n = 17 gives 24.
        int cap = initial.capacity;
        while (cap < n) cap += 8;
        initial.resize(n, cap);
    }
    trees::destruct_tree(&initial[n]);
    initial[n] = t;
}

}  // namespace eqns
