// The problem description of a run: construction and the reader's access.
#include "reader/problemrec.h"

#include <cstdio>

#include "base/runtime/rtcontext.h"

#include "expr/analysis/formulas.h"
#include "expr/trees/trees.h"
#include "reader/rdpde.h"

problem_record::problem_record() {
    variable_names.create(0);
    own_forms = std::make_unique<formulas>();
    forms = own_forms.get();
}

problem_record::~problem_record() {
    name_values.release(true);
    trees::destruct_tree(&lambda_initial);
}

void problem_record::pause_quit(const char* message) {
    if (FILE* log = current_context()->log_stream) std::fprintf(log, "WARNING: %s\n", message ? message : "");
}

problem_record* reading::record(parse_pde& r) { return dynamic_cast<problem_record*>(&r.data()); }
