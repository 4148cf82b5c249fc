// The default analysis services and the registered lookup.
#include "expr/analysis/analysisview.h"

#include <atomic>

#include "base/runtime/rtcontext.h"

#include "expr/records/problembase.h"
#include "expr/symbolic/treedif.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/trees.h"

// A null problem or one with no field variables answers false, so nothing counts as global there.
// With 3 fields, variable 3 is a field variable and 4 is global.
bool analysis_services::is_global(const problem_base* p, int v) const {
    return p && p->field_count > 0 && v > p->field_count;
}

// Ownership of t passes to this call, and the defaults keep no fit records, so the tree is
// destroyed here rather than leaked.
void analysis_services::store_fit_jacobian(int k, int compartment, int j, tree* t) {
    (void)k, (void)compartment, (void)j;
    trees::destruct_tree(&t);
}

namespace {
std::atomic<analysis_view::lookup_fn> lookup{nullptr};
analysis_services defaults;
}  // namespace

void analysis_view::set_lookup(lookup_fn fn) { lookup.store(fn); }

analysis_services& analysis_view::services(const problem_base* p) {
    // Loaded once, so the null test and the call use the same function even if set_lookup runs in
    // between.
    lookup_fn fn = lookup.load();
    analysis_services* s = fn ? fn(p) : nullptr;
    return s ? *s : defaults;
}

namespace {
// d_j(h) / hj, differentiated and simplified; null when a factor is missing.
tree* scaled_derivative(modifier& m, const coord_metrics& c, int j, int k) {
    const tree* h = c.h[k - 1];
    const tree* hj = c.h[j - 1];
    // A missing factor gives a zero constant, which the caller can negate or put into a vector
    // like any other component.
    if (!h || !hj) return trees::make_constant(0.0);
    tree* d = treedif::differ(m, trees::copy_tree(h), j);
    return treesimp::simplify(m, treenode::bin(ops::divop, d, trees::copy_tree(hj)));
}
}  // namespace

void analysis_view::unit_vector_derivatives(modifier& m, coord_metrics& c) {
    QV_TRACE("analysis_view::unit_vector_derivatives");
    for (int k = 1; k <= 3; ++k)
        for (int i = 1; i <= 3; ++i) {
            tree*& e = c.e[k - 1][i - 1];
            trees::destruct_tree(&e);
            tree* comp[3];
            for (int j = 1; j <= 3; ++j) {
                // Example with h = (1, x1, 1): e(1,2) = (0, 1, 0) from d_1(h2)/h1, and e(2,2) =
                // (-1, 0, 0). The other entries vanish, so moves becomes {0, 1, 0}.
                if (k != i) comp[j - 1] = j == i ? scaled_derivative(m, c, k, i) : trees::make_constant(0.0);
                else comp[j - 1] = j == k ? trees::make_constant(0.0) : treenode::neg(scaled_derivative(m, c, j, k));
            }
            e = trees::make_node(ops::vector);
            trees::make_vector(e, comp[0], comp[1], comp[2]);
            e = treesimp::simplify(m, e);
        }
    for (int i = 1; i <= 3; ++i) {
        bool still = true;
        // This test relies on the simplification above, which turns a vector of three zeros into
        // the nullvector node.
        for (int k = 1; k <= 3; ++k) still = still && c.e[k - 1][i - 1]->op == ops::nullvector;
        c.moves[i - 1] = still ? 0 : 1;
    }
}

void analysis_view::release(coord_metrics& c) {
    for (int i = 0; i < 3; ++i) {
        trees::destruct_tree(&c.h[i]);
        trees::destruct_tree(&c.g[i]);
        for (int k = 0; k < 3; ++k) trees::destruct_tree(&c.e[k][i]);
    }
    trees::destruct_tree(&c.J);
}
