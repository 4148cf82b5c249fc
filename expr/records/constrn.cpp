// Constraint records.
#include "expr/records/constrn.h"

#include "base/runtime/rtexception.h"

// Frees the trees and sets a constraint record owns, and stores a new residual in an existing
// numbered record, which takes over the tree.
constraint::~constraint() {
    trees::destruct_tree(&residual);
    trees::destruct_tree(&equation);
    trees::destruct_tree(&time);
    time_jacobian.release(true);
    jacobian.Release(true);
    regions.release();
    regions2.release();
    faces.release();
    edges.release();
}

void constrn::define_constraint(int n, tree* t) {
    QV_TRACE("constrn::define_constraint");
    if (!at(n)) index_error_in(n, count, "constrn::define_constraint");
    trees::destruct_tree(&(*this)[n].residual);
    // The kept equation stems from the old residual, so it goes too.
    trees::destruct_tree(&(*this)[n].equation);
    (*this)[n].residual = t;
}
