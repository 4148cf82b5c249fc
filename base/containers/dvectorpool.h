// The pointer vector of dvectors and the pool of reusable work dvectors.
//
// dvectorv is an owned collection of vectors when released with its delete
// flag (the mesh, the problem data, the surface fits); dvectorpool lends work
// vectors to the sparse solvers and the threads of a run (vecpool.h).
#pragma once

#include "base/containers/dvector.h"
#include "base/containers/vecpool.h"

// Traits of the vector of dvector pointers.
struct dvectorv_traits {
    using value_type = dvector*;
    static constexpr const char* name = "dvectorv";
    static constexpr const char* pool_holder = "dvectorpool::get_work";
    static void format(std::string& out, dvector* p, int) { vecdetail::appendf(out, " %p", static_cast<void*>(p)); }
};

// A vector of pointers to dvectors.
using dvectorv = pointer_vector<dvectorv_traits>;
// Work dvectors shared by the threads of a run.
using dvectorpool = work_pool<dvectorv_traits>;
