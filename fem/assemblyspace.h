// The workspace of one assembly worker: its evaluation contexts, element
// records and work arrays (shared by the assembly's source files).
#pragma once

#include "base/containers/dvector.h"
#include "base/runtime/rtexception.h"
#include "expr/eval/evalcontext.h"
#include "fem/assembly.h"
#include "fem/element.h"
#include "fem/localize.h"
#include "fem/meshpoint.h"
#include "numeric/dense/dmatrix.h"

namespace fem {

// A worker's evaluation workspace.
struct assembly::workspace {
    evalcontext ctx;
    element e;
    cell_record rec;
    evalcontext ctx2;  // the partner cell across a jump boundary
    element e2;
    cell_record rec2;
    localize point;
    dmatrix M;
    dvector v;
    // First failure of the worker's pass: cell (0 none), its message and term.
    int failed_cell = 0;
    rt_exception failure;
    tree* failed_tree = nullptr;
};

}  // namespace fem
