// Parameter locking: every definition expanded into a self-contained tree,
// once globally and once per compartment where a region or layer
// redefinition applies; ARRAY and MATRIX definitions element by element.
#include <string>

#include "base/containers/dvector.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/mxeval.h"
#include "expr/eval/treeval.h"
#include "expr/records/identity.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treedif.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "numeric/dense/dmatrix.h"

namespace {

// Fills fmt with the name and one or two indices. The array formats use only i; the extra j is
// then ignored by snprintf. A message longer than 255 characters is cut off, not overrun.
std::string missing(const char* fmt, const char* name, int i, int j = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, name, i, j);
    return buf;
}

// The element of a listed array or matrix after its expansion; the expansion
// must not share a node with what it came from.
tree* expanded_element(formulas& f, tree* element) {
    // expand_param works on a copy, so element still exists afterwards and can be compared with x.
    // The caller decides whether x replaces it or is stored beside it.
    tree* x = f.expand_param(element);
    if (treemods::crosslinked(*f.mod, x, element)) Thrower::node_error(element, "Cross-Linked trees");
    return x;
}

// A constant element becomes a leaf of its value ("expression is not constant" otherwise).
void make_constant(formulas& f, tree*& x) {
    double v = 0;
    // if_constant takes x by reference and may put a simplified tree in its place, so set_constant
    // acts on the tree that was actually evaluated.
    if (!f.if_constant(x, v)) Thrower::node_error(x, "expression is not constant");
    trees::set_constant(x, v);
}

// Sizes a nested tree-vector level to n when it is smaller.
void at_least2(treevector2& v, int n) {
    if (v.count < n) v.Resize(n, n);
}
void at_least3(treevector3& v, int n) {
    if (v.count < n) v.Resize(n, n);
}

}  // namespace

// Returns a new tree owned by the caller and leaves t unchanged. Parameter references are replaced
// first, then vector operations are expanded and derivatives carried out, with a simplification
// between steps. The substitution works for the compartment set in mod->compartment, so callers
// must set that beforehand: 0 for the global form, c for a compartment.
tree* formulas::expand_param(const tree* t) {
    QV_TRACE("formulas::expand_param");
    modifier& m = *mod;
    tree* x = trees::copy_tree(t);
    x = treesimp::simplify(m, x);
    x = treemods::copy_params(m, x);
    x = treesimp::simplify(m, x);
    x = treemods::expand_vecops(m, x);
    x = treedif::differ_tree(m, x);
    x = treesimp::simplify(m, x);
    // The classes are computed last, on the final tree, because the steps before may replace nodes
    // and with them classes set earlier.
    treeclas::classify_value(m, x, 0);
    treemods::check_vectors(m, x);
    treeclas::classify_rhs(m, x);
    return x;
}

// Simplifies t in place, so the caller's pointer may change even when the answer is false. In that
// case value is left as it was.
bool formulas::if_constant(tree*& t, double& value) {
    QV_TRACE("rdexpr::if_constant");
    t = treesimp::simplify(*mod, t);
    rhsclass r = treeclas::classify_rhs(*mod, t);
    treeclas::classify_value(*mod, t, 0);
    params::trace_params(params, t, params.used);
    if (r != Constex) return false;
    // Evaluation needs the problem's context. Without a problem, a tree that has been reduced to a
    // literal gives its own number and other constant trees give 0.0.
    value = problem ? treeval::eval_scalar(problem->context, t) : (t->is_constant() ? t->constant() : 0.0);
    return true;
}

// Walks the parameters in the sequence given by params.order and sends arrays and matrices to
// their own routines. A scalar parameter is expanded once for compartment 0 and, when it is local,
// once more for each included compartment.
void formulas::lock_params() {
    QV_TRACE("formulas::lock_params");
    level = listing_level();
    mod->setup(problem, 0, problem ? problem->stage : mod->stage);
    FILE* f = current_context()->log_stream;
    if (level >= 1 && f)
        std::fputs("\n========================================================\n     PARAMETER DEFINITIONS\n"
                   "========================================================\n",
                   f);
    int cc = problem ? problem->compartment_count : 0;
    if (problem) problem->progress_start("Analyze Parameters", params.order.count());
    for (int k = 1; k <= params.order.count(); ++k) {
        if (problem) problem->progress_advance(1);
        // k is only a position in the order list; n is the parameter's own number, which the
        // lookups below expect.
        int n = params.order[k];
        param& p = params[n];
        if (p.kind() == ids::ArrayName) {
            lock_array_param(p);
            continue;
        }
        if (p.kind() == ids::MatrixName) {
            lock_matrix_param(p);
            continue;
        }
        tree* t = params::region_layer_param(params, n, 0, 0);
        // Without a definition for region 0 and layer 0 the parameter is skipped altogether, its
        // compartment forms included.
        if (!t) continue;
        mod->compartment = 0;
        params::define_expanded_param(params, n, 0, expand_param(t));
        if (!p.local) continue;
        for (int c = 1; c <= cc; ++c) {
            if (!problem->included(c)) continue;
            mod->compartment = c;
            tree* local = params::region_layer_param(params, n, problem->region_of(c), problem->layer_of(c));
            // A compartment without a redefinition falls back to the global definition t. It is
            // still expanded anew, because the parameters it refers to are substituted with
            // compartment c set.
            params::define_expanded_param(params, n, c, expand_param(local ? local : t));
        }
        mod->compartment = 0;
    }
}

// There are four cases, by whether the elements were listed one by one or come from a single value
// V, and whether the result differs by compartment. Local results go to compartment_matrix[c], the
// others to p.matrix. A missing element throws with its row and column.
void formulas::lock_matrix_param(param& p) {
    QV_TRACE("formulas::lock_matrix_param");
    tree* V = p.ident ? p.ident->value : p.definition;
    const char* name = p.name();
    const char* gap = "Matrix %s Element [%d,%d] Has No Definition.";
    int cc = problem ? problem->compartment_count : 0;
    auto expand_all = [&](treevector2& M, tree* at) {
        for (int i = 1; i <= M.count; ++i)
            for (int j = 1; j <= M[i].count; ++j) {
                if (!M[i][j]) Thrower::node_error(at, missing(gap, name, i, j).c_str());
                tree* x = expand_param(M[i][j]);
                // The old element is replaced only after its expansion is complete, since
                // expand_param reads from it.
                M[i].replace(j, x);
            }
    };
    if (p.listed && p.local) {
        at_least3(p.compartment_matrix, cc);
        for (int c = 1; c <= cc; ++c) {
            mod->compartment = c;
            treevector2& M = p.compartment_matrix[c];
            // Each call rebuilds the compartment's matrix from p.matrix, which serves as the
            // shared source and is not altered in this branch.
            M.Release(true);
            M.Create(p.matrix.count, p.matrix.count);
            for (int i = 1; i <= p.matrix.count; ++i) {
                M[i].create(p.matrix[i].count, p.matrix[i].count);
                for (int j = 1; j <= p.matrix[i].count; ++j) {
                    if (!p.matrix[i][j]) Thrower::node_error(V, missing(gap, name, i, j).c_str());
                    M[i][j] = expanded_element(*this, p.matrix[i][j]);
                }
            }
        }
    } else if (p.listed) {
        mod->compartment = 0;
        for (int i = 1; i <= p.matrix.count; ++i)
            for (int j = 1; j <= p.matrix[i].count; ++j) {
                if (!p.matrix[i][j]) Thrower::node_error(V, missing(gap, name, i, j).c_str());
                tree* x = expanded_element(*this, p.matrix[i][j]);
                // The element is reduced to a number before it is stored, so a parameter marked
                // constant holds plain leaves after this loop.
                if (p.constant) make_constant(*this, x);
                p.matrix[i].replace(j, x);
            }
    } else if (p.local) {
        at_least3(p.compartment_matrix, cc);
        for (int c = 1; c <= cc; ++c) {
            mod->compartment = c;
            treevector2& M = p.compartment_matrix[c];
            M.Release(true);
            int rc = treemods::expand_matrix(*mod, M, trees::copy_tree(V));
            // A return of 7 is treated as a value with no definition. No element exists yet at
            // this point, so the message names [1,1].
            if (rc == 7) Thrower::node_error(V, missing(gap, name, 1, 1).c_str());
            expand_all(M, V);
        }
    } else {
        mod->compartment = 0;
        // A constant value is evaluated numerically as a whole and each number becomes a leaf: a 2
        // by 3 result gives two rows of three constants. This needs the problem's context;
        // otherwise the value is expanded symbolically below.
        if (V && treeclas::classify_rhs(*mod, V) == Constex && problem) {
            dmatrix M;
            mxeval::eval(problem->context, M, V);
            p.matrix.Release(true);
            p.matrix.Create(M.rows(), M.rows());
            for (int i = 1; i <= M.rows(); ++i) {
                p.matrix[i].create(M.cols(), M.cols());
                for (int j = 1; j <= M.cols(); ++j) p.matrix[i][j] = trees::make_constant(M(i, j));
            }
        } else {
            p.matrix.Release(true);
            int rc = treemods::expand_matrix(*mod, p.matrix, trees::copy_tree(V));
            if (rc == 7) Thrower::node_error(V, missing(gap, name, 1, 1).c_str());
            expand_all(p.matrix, V);
        }
    }
    mod->compartment = 0;
}

// Uses the same four cases as lock_matrix_param, but remembers what is done: p.locked for the
// global elements and p.compartments_locked for the compartment ones. A repeated call therefore
// does only the work still open.
void formulas::lock_array_param(param& p) {
    QV_TRACE("formulas::lock_array_param");
    tree* V = p.ident ? p.ident->value : p.definition;
    const char* name = p.name();
    int cc = problem ? problem->compartment_count : 0;
    const char* valued = "Array %s Element [%d] Has No Definition.";
    const char* listed = "Array %s Element %d Has No Definition.";
    auto expand_list = [&](treevector& A) {
        for (int j = 1; j <= A.count; ++j) {
            if (!A[j]) Thrower::node_error(V, missing(valued, name, j).c_str());
            A.replace(j, expand_param(A[j]));
        }
    };
    if (p.local && !p.listed) {
        at_least2(p.compartment_elements, cc);
        // Resumes after the compartments already done: with 3 locked and cc = 5, only 4 and 5 are
        // expanded. The count is raised after the loop, so an exception on the way leaves it at 3
        // and a new call redoes both.
        for (int c = p.compartments_locked + 1; c <= cc; ++c) {
            mod->compartment = c;
            treevector& A = p.compartment_elements[c];
            A.release(true);
            if (treemods::expand_array(*mod, A, trees::copy_tree(V)) == 7) Thrower::node_error(V, missing(valued, name, 1).c_str());
            expand_list(A);
        }
        p.compartments_locked = cc;
    } else if (!p.local && !p.listed) {
        if (p.locked) return;
        mod->compartment = 0;
        if (V && treeclas::classify_rhs(*mod, V) == Constex && problem) {
            dvector a;
            matrixops::eval_array(problem->context, a, V);
            p.elements.release(true);
            p.elements.create(a.count(), a.count());
            for (int j = 1; j <= a.count(); ++j) p.elements[j] = trees::make_constant(a[j]);
        } else {
            p.elements.release(true);
            if (treemods::expand_array(*mod, p.elements, trees::copy_tree(V)) == 7)
                Thrower::node_error(V, missing(valued, name, 1).c_str());
            expand_list(p.elements);
        }
        // Set only once every element is in place; an exception above leaves the array unlocked.
        p.locked = 1;
    } else if (p.local) {
        at_least2(p.compartment_elements, cc);
        for (int c = p.compartments_locked + 1; c <= cc; ++c) {
            mod->compartment = c;
            treevector& A = p.compartment_elements[c];
            A.release(true);
            // Here p.elements is the common source for all compartments and stays unexpanded; each
            // compartment gets its own expanded set.
            A.create(p.elements.count, p.elements.count);
            for (int j = 1; j <= p.elements.count; ++j) {
                if (!p.elements[j]) Thrower::node_error(V, missing(listed, name, j).c_str());
                A[j] = expanded_element(*this, p.elements[j]);
            }
        }
        p.compartments_locked = cc;
    } else {
        // This branch overwrites its own source elements, so the flag keeps a second call from
        // expanding them again.
        if (p.locked) return;
        mod->compartment = 0;
        for (int j = 1; j <= p.elements.count; ++j) {
            if (!p.elements[j]) Thrower::node_error(V, missing(listed, name, j).c_str());
            p.elements.replace(j, expanded_element(*this, p.elements[j]));
        }
        // Passing the array slot by reference lets make_constant store a simplified tree back into
        // the element.
        if (p.constant)
            for (int j = 1; j <= p.elements.count; ++j) make_constant(*this, p.elements[j]);
        p.locked = 1;
    }
    mod->compartment = 0;
}
