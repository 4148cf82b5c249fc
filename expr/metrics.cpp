// The default analysis services and the registered lookup.
#include "expr/metrics.h"

#include <atomic>

#include "expr/problembase.h"
#include "expr/trees.h"

// Routes analysis queries to the services object that the registered lookup returns for a problem,
// or to one shared default object when no lookup is set or it returns null.
bool analysis_services::is_global(const problem_base* p, int v) const {
    return p && p->field_count > 0 && v > p->field_count;
}

void analysis_services::store_fit_jacobian(int k, int compartment, int j, tree* t) {
    (void)k, (void)compartment, (void)j;
    // Nothing is stored here, yet the tree has been handed over, so it must be destroyed to avoid
    // a leak.
    trees::destruct_tree(&t);
}

namespace {
std::atomic<analysis::lookup_fn> lookup{nullptr};
analysis_services defaults;
}  // namespace

void analysis::set_lookup(lookup_fn fn) { lookup.store(fn); }

analysis_services& analysis::services(const problem_base* p) {
    lookup_fn fn = lookup.load();
    analysis_services* s = fn ? fn(p) : nullptr;
    return s ? *s : defaults;
}
