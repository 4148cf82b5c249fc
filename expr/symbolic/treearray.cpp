// ARRAY and MATRIX expressions expanded into one scalar tree per element,
// the cross-link check of element trees, and the Real/Imag reduction of a
// complex result.
#include <cstdio>
#include <unordered_set>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/records/params.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treeprint.h"
#include "expr/trees/treewalk.h"

using namespace ops;
using namespace treenode;

namespace {

// Matrix rules accept a Complex operand next to a Matrix through this test; the array rules
// compare with Scalar alone, so a Complex operand is refused there.
bool scalar_like(unsigned c) { return c == Scalar || c == Complex; }

// The parameter's elements that apply in the modifier's compartment.
::param* record_of(modifier& m, tree* t) {
    ::param* p = m.parameters ? m.parameters->at(t->index) : nullptr;
    // Covers both a modifier without a parameter store and an index with no record; the callers
    // read fields of the result at once and make no null test of their own.
    if (!p) trees::illegal_operator(t);
    return p;
}

// Replaces whatever out held with deep copies of in, 1-based. The copies matter because expansion
// hangs the elements under new operator nodes and later frees them, while the parameter record
// must keep its own trees for the next reference.
void copy_row(treevector& out, const treevector& in) {
    out.release(true);
    out.resize(in.count, in.count);
    for (int j = 1; j <= in.count; ++j) out[j] = cp(in[j]);
}

// Each row is sized from its own source row, so rows of unequal length survive the copy; the
// operations that need matching or square shapes test for that themselves.
void copy_matrix(treevector2& M, const treevector2& src) {
    M.Release(true);
    M.Resize(src.count, src.count);
    for (int i = 1; i <= src.count; ++i) copy_row(M[i], src[i]);
}

// Every element e becomes op(e, copy of x) (x_first: op(copy of x, e)).
void combine_each(treevector& row, const tree* x, const tree* at, bool x_first) {
    // The node at serves only as a pattern for the operator, and x is copied for each element, so
    // the caller still owns both and must free them. With row (p, q), operator subop and x = s,
    // x_first gives (s-p, s-q), otherwise (p-s, q-s).
    for (int j = 1; j <= row.count; ++j) {
        tree* c = trees::clone_node(at);
        c->operand(x_first ? 1 : 2) = cp(x);
        c->operand(x_first ? 2 : 1) = row[j];
        row[j] = c;
    }
}

// Moves the trees of other into row instead of copying them. Callers must first check that other
// is at least as long as row, since the loop runs on row's count alone.
void pair_each(treevector& row, treevector& other, const tree* at) {
    for (int j = 1; j <= row.count; ++j) {
        tree* c = trees::clone_node(at);
        c->operand(1) = row[j];
        c->operand(2) = other[j];
        // The tree now belongs to row's new node; clearing the slot keeps the caller's later
        // release of other from freeing it a second time.
        other[j] = nullptr;
        row[j] = c;
    }
}

// with_divide is false just for a scalar in front of a matrix: s/M is refused, while M/s, M/N and
// s/A for an array go element by element.
bool arithmetic(unsigned op, bool with_divide) {
    return op == addop || op == subop || op == mulop || (with_divide && op == divop);
}

// The links of a sum chain whose first operands have the shape `shape` and
// whose second operands pass `second`, from the top down; each link gives
// up its first operand.  Returns the chain's lowest first operand (t itself
// when t is no such link).
// The chain is classified once from its top (which stores every link's
// class); the second operands, whose depth the reader caps, are classified
// as the recursion would.
template <class F>
tree* chain_links(modifier& m, tree* t, unsigned shape, trees::walkstack<tree*>& links, F second) {
    // This one call also fills the value_class that the loop reads from the first operands, so it
    // has to come before the walk down.
    treeclas::classify_value(m, t, 0);
    tree* p = t;
    while (trees::sum_link(p)) {
        unsigned ca = p->operand(1) ? p->operand(1)->value_class : unsigned(BADVALUE);
        unsigned cb = treeclas::classify_value(m, p->operand(2), 0);
        // The first link that does not fit ends the walk and stays whole as the bottom, to be
        // expanded by the ordinary rules. If the top link already fails, the stack stays empty and
        // t is returned unchanged.
        if (ca != shape || !second(cb)) break;
        links.push(p);
        tree* next = p->operand(1);
        // Cutting the link here means that a popped link can later be destroyed without reaching
        // the rest of the chain. For (A+B)+C the stack holds the +C link, then the +B link, and A
        // is returned, so +B is popped first.
        p->operand(1) = nullptr;
        p = next;
    }
    return p;
}

}  // namespace

// Fills M with one tree per element and consumes t: its nodes are freed or moved into M, so the
// caller must drop its pointer. A null t gives BADVALUE and leaves M as it was; a successful
// expansion returns Matrix.
int treemods::expand_matrix(modifier& m, treevector2& M, tree* t) {
    QV_TRACE("treemods::expand_matrix");
    if (!t) return BADVALUE;
    if (trees::sum_link(t)) {
        // A sum chain of matrices, however long: the lowest first operand,
        // then each link's second operand from the bottom up, as the
        // recursion below would take them, on a stack of its own.
        trees::walkstack<tree*> links;
        tree* bottom =
            chain_links(m, t, Matrix, links, [](unsigned cb) { return cb == Matrix || scalar_like(cb); });
        if (!links.empty()) {
            expand_matrix(m, M, bottom);
            while (!links.empty()) {
                tree* k = links.pop();
                tree* b = k->operand(2);
                if (treeclas::classify_value(m, b, 0) == Matrix) {
                    treevector2 N;
                    // The call below consumes b, so the link must let go of it first; otherwise k
                    // would still point at freed nodes when it is reported or deleted.
                    k->operand(2) = nullptr;
                    expand_matrix(m, N, b);
                    bool fits = M.count == N.count;
                    // Row lengths are compared one by one because pair_each indexes N by the
                    // length of M's row. Equal row counts alone would not keep that index in
                    // range.
                    for (int i = 1; fits && i <= M.count; ++i) fits = M[i].count == N[i].count;
                    if (!fits) {
                        N.Release(true);
                        Thrower::node_error(k, "MATRIX Length Mismatch");
                    }
                    for (int i = 1; i <= M.count; ++i) pair_each(M[i], N[i], k);
                    // Its slots are all null after pair_each, so this gives back the storage
                    // without touching the trees that moved to M.
                    N.Release(true);
                    trees::delete_node(k);
                } else {
                    for (int i = 1; i <= M.count; ++i) combine_each(M[i], b, k, false);
                    // Frees the link together with the original b, of which each element now has
                    // its own copy. Deleting just the node would leave b without an owner.
                    trees::destruct_tree(&k);
                }
            }
            return Matrix;
        }
    }
    switch (t->group) {
    case unop: {
        // The operand is expanded first and consumed by that, so the pointer in t is cleared
        // before t is used as a pattern or deleted.
        expand_matrix(m, M, t->operand(1));
        t->operand(1) = nullptr;
        // Transposition moves elements and adds no node to them. It is done in place, which works
        // only when each row is as long as the number of rows.
        if (t->op == transposop) {
            for (int i = 1; i <= M.count; ++i)
                if (M[i].count != M.count) Thrower::node_error(t, "MATRIX Length Mismatch");
            // Only the part below the diagonal is visited, so each pair is swapped once; visiting
            // both halves would swap it back. Rows (a, b) and (c, d) become (a, c) and (b, d).
            for (int i = 1; i <= M.count; ++i)
                for (int j = 1; j < i; ++j) std::swap(M[i][j], M[j][i]);
            trees::delete_node(t);
            return Matrix;
        }
        // Other unary operators are applied element by element: each element gets its own copy of
        // the operator node, so negating a row (a, b) gives (-a, -b).
        for (int i = 1; i <= M.count; ++i)
            for (int j = 1; j <= M[i].count; ++j) {
                tree* c = trees::clone_node(t);
                c->operand(1) = M[i][j];
                M[i][j] = c;
            }
        trees::delete_node(t);
        return Matrix;
    }
    case leafop: {
        if (t->op != matrixref) trees::illegal_operator(t);
        ::param* p = record_of(m, t);
        // Compartments count from 1. Compartment 0, or one beyond the stored list, falls back to
        // the matrix shared by all compartments, as does a parameter that is not local.
        bool local = p->local && m.compartment != 0 && m.compartment <= p->compartment_matrix.count;
        copy_matrix(M, local ? p->compartment_matrix[m.compartment] : p->matrix);
        trees::destruct_tree(&t);
        return Matrix;
    }
    case binop: {
        tree* a = t->operand(1);
        tree* b = t->operand(2);
        // Both classes are taken while the operands are still attached, because the branches below
        // detach and consume them.
        unsigned ca = treeclas::classify_value(m, a, 0), cb = treeclas::classify_value(m, b, 0);
        if (ca == Matrix && cb == Matrix) {
            // Two matrices combine element by element under all four operators, so mulop here
            // gives M[i][j]*N[i][j] and not a row by column product. Both operands are detached
            // before the two expansions consume them.
            if (!arithmetic(t->op, true)) Thrower::node_error(t, "Operator cannot be expanded by element");
            treevector2 N;
            t->operand(1) = t->operand(2) = nullptr;
            expand_matrix(m, M, a);
            expand_matrix(m, N, b);
            bool fits = M.count == N.count;
            for (int i = 1; fits && i <= M.count; ++i) fits = M[i].count == N[i].count;
            if (!fits) {
                N.Release(true);
                Thrower::node_error(t, "MATRIX Length Mismatch");
            }
            for (int i = 1; i <= M.count; ++i) pair_each(M[i], N[i], t);
            N.Release(true);
            trees::delete_node(t);
            return Matrix;
        }
        if (scalar_like(ca) && cb == Matrix) {
            if (!arithmetic(t->op, false)) Thrower::node_error(t, "Operator cannot be expanded by element");
            t->operand(2) = nullptr;
            expand_matrix(m, M, b);
            // The scalar is passed as first operand so that the order of a subtraction is kept: s
            // - M yields s - M[i][j].
            for (int i = 1; i <= M.count; ++i) combine_each(M[i], a, t, true);
            trees::destruct_tree(&t);
            return Matrix;
        }
        if (ca == Matrix && scalar_like(cb)) {
            if (!arithmetic(t->op, true)) Thrower::node_error(t, "Operator cannot be expanded by element");
            t->operand(1) = nullptr;
            expand_matrix(m, M, a);
            for (int i = 1; i <= M.count; ++i) combine_each(M[i], b, t, false);
            trees::destruct_tree(&t);
            return Matrix;
        }
        trees::illegal_operator(t);
    }
    default: trees::illegal_operator(t);
    }
}

// The one-dimensional counterpart of expand_matrix with the same ownership: t is consumed, A
// receives the element trees, and null gives BADVALUE. It calls expand_matrix for the matrix
// operand of a matrix by array product.
int treemods::expand_array(modifier& m, treevector& A, tree* t) {
    QV_TRACE("treemods::expand_array");
    if (!t) return BADVALUE;
    if (trees::sum_link(t)) {
        // A sum chain of arrays, however long, in the recursion's order on a stack of its own.
        trees::walkstack<tree*> links;
        // The second operand of a link may be an Array or a plain Scalar; a Complex one ends the
        // chain and is left to the rules below.
        tree* bottom = chain_links(m, t, Array, links, [](unsigned cb) { return cb == Array || cb == Scalar; });
        if (!links.empty()) {
            expand_array(m, A, bottom);
            while (!links.empty()) {
                tree* k = links.pop();
                tree* b = k->operand(2);
                if (treeclas::classify_value(m, b, 0) == Array) {
                    treevector B;
                    k->operand(2) = nullptr;
                    expand_array(m, B, b);
                    // An array has a single length, so one comparison is enough to make the
                    // pairing below stay in range. B is emptied by hand before the error is
                    // raised, while A remains the caller's.
                    if (A.count != B.count) {
                        B.release(true);
                        Thrower::node_error(k, "ARRAY Length Mismatch");
                    }
                    pair_each(A, B, k);
                    B.release(true);
                    trees::delete_node(k);
                } else {
                    combine_each(A, b, k, false);
                    trees::destruct_tree(&k);
                }
            }
            return Array;
        }
    }
    switch (t->group) {
    case unop: {
        expand_array(m, A, t->operand(1));
        t->operand(1) = nullptr;
        for (int j = 1; j <= A.count; ++j) {
            tree* c = trees::clone_node(t);
            c->operand(1) = A[j];
            A[j] = c;
        }
        trees::delete_node(t);
        return Array;
    }
    case leafop: {
        if (t->op != arrayref) trees::illegal_operator(t);
        ::param* p = record_of(m, t);
        bool local = p->local && m.compartment != 0 && m.compartment <= p->compartment_elements.count;
        // Copies are handed out, so destroying the reference on the next line and rewriting A
        // leave the parameter's stored elements intact.
        copy_row(A, local ? p->compartment_elements[m.compartment] : p->elements);
        trees::destruct_tree(&t);
        return Array;
    }
    case binop: {
        tree* a = t->operand(1);
        tree* b = t->operand(2);
        unsigned ca = treeclas::classify_value(m, a, 0), cb = treeclas::classify_value(m, b, 0);
        if (arithmetic(t->op, true) && ca == Array && cb == Scalar) {
            t->operand(1) = nullptr;
            expand_array(m, A, a);
            combine_each(A, b, t, false);
            trees::destruct_tree(&t);
            return Array;
        }
        if (arithmetic(t->op, true) && ca == Array && cb == Array) {
            treevector B;
            t->operand(1) = t->operand(2) = nullptr;
            expand_array(m, A, a);
            expand_array(m, B, b);
            if (A.count != B.count) {
                B.release(true);
                Thrower::node_error(t, "ARRAY Length Mismatch");
            }
            pair_each(A, B, t);
            B.release(true);
            trees::delete_node(t);
            return Array;
        }
        // Division is allowed in this order too, unlike a scalar over a matrix: s/A becomes s/A[j]
        // for each j.
        if (arithmetic(t->op, true) && ca == Scalar && cb == Array) {
            t->operand(2) = nullptr;
            expand_array(m, A, b);
            combine_each(A, a, t, true);
            trees::destruct_tree(&t);
            return Array;
        }
        // The one true linear algebra product here: element i of the result is the sum over n of
        // M[i][n]*B[n], so the result has as many elements as M has rows.
        if (t->op == mulmulop && ca == Matrix && cb == Array) {
            treevector2 M;
            treevector B;
            t->operand(1) = t->operand(2) = nullptr;
            expand_matrix(m, M, a);
            expand_array(m, B, b);
            // The test for no rows comes first because M[1] can be read only when a row exists.
            if (M.count == 0 || M[1].count != B.count) {
                M.Release(true);
                B.release(true);
                Thrower::node_error(t, "MATRIX/ARRAY Length Mismatch");
            }
            A.release(true);
            A.resize(M.count, M.count);
            for (int i = 1; i <= M.count; ++i) {
                tree* sum = nullptr;
                for (int n = 1; n <= M[i].count && n <= B.count; ++n) {
                    // A matrix element is used once and is moved into its term, so its slot is
                    // cleared; an element of B is needed again for each row and is copied.
                    tree* term = bin(mulop, M[i][n], cp(B[n]), t);
                    M[i][n] = nullptr;
                    // New terms go in front of the sum. A row (p, q) times (x, y) gives q*y + p*x,
                    // and the links hang from the second operand.
                    sum = sum ? bin(addop, term, sum, t) : term;
                }
                // A row that yields no term still needs a tree, so it becomes the constant 0 and
                // no slot of A is left null.
                A[i] = sum ? sum : trees::make_constant(0.0);
            }
            M.Release(true);
            B.release(true);
            trees::delete_node(t);
            return Array;
        }
        trees::illegal_operator(t);
    }
    default: trees::illegal_operator(t);
    }
}

namespace {
// The nodes of the tree, without recursion (leaves and references end a branch).
template <class F>
void each_node(const tree* root, F f) {
    // The explicit stack keeps deep trees from exhausting the call stack. Operands are pushed last
    // to first, so operand 1 is popped first and the nodes come in the order of a recursive walk
    // from the root.
    trees::walkstack<const tree*> todo;
    if (root) todo.push(root);
    while (!todo.empty()) {
        const tree* t = todo.pop();
        f(t);
        if (t->group == leafop || t->op == subref) continue;
        for (int k = t->arity; k >= 1; --k)
            if (t->operand(k)) todo.push(t->operand(k));
    }
}

// A node that both trees hold (the first of b's in a walk of its operands in
// turn), or null: one pass over each tree instead of a search of every pair.
const tree* shared_node(const tree* a, const tree* b) {
    if (!a || !b) return nullptr;
    std::unordered_set<const tree*> in_a;
    // Nodes are compared by address: two equal but separate copies are not shared, while one node
    // reached from both trees is.
    each_node(a, [&](const tree* t) { in_a.insert(t); });
    const tree* found = nullptr;
    each_node(b, [&](const tree* t) {
        // The walk cannot stop early, so the first hit is kept and later ones are ignored; this
        // makes the reported node the topmost one on its branch.
        if (!found && in_a.count(t)) found = t;
    });
    return found;
}
}  // namespace

// Tells whether the two trees have a node in common, which matters because rewriting or freeing
// one tree would then damage the other. The trees are not changed; the shared node is printed when
// a log stream is open.
bool treemods::crosslinked(modifier& m, const tree* a, const tree* b) {
    QV_TRACE("treemods::crosslinked");
    (void)m;
    const tree* s = shared_node(a, b);
    if (!s) return false;
    thread_context* ctx = current_context();
    if (ctx->log_stream) {
        std::fprintf(ctx->log_stream, "\n\n=================\n");
        std::fprintf(ctx->log_stream, "CROSS-LINKED TREES %p : %p\n", static_cast<const void*>(s),
                     static_cast<const void*>(s));
        trees::print_tree(const_cast<tree*>(s), ctx->log_stream, "T1");
        trees::print_tree(const_cast<tree*>(s), ctx->log_stream, "T2");
    }
    return true;
}

// Strips an outer Real or Imag from a complex pair and reports through m.reduced whether anything
// was removed; a tree with neither on top comes back unchanged.
tree* treemods::complex_branch(modifier& m, tree* t) {
    QV_TRACE("treemods::complex_branch");
    m.reduced = 0;
    // Real is tried first and Imag second on the result, so Real(Complex(Imag(Complex(a, b)), c))
    // is reduced to b in one call. The opposite nesting loses only its outer Imag.
    for (unsigned op : {unsigned(realpart), unsigned(imagpart)}) {
        if (!is(t, op)) continue;
        // The part can be picked only once the operand has been reduced to an explicit pair;
        // anything else is reported as an error instead of being left in the tree.
        if (!is(t->operand(1), complexval)) Thrower::node_error(t, "Incomplete Reduction");
        t = keep(keep(t, 1), op == realpart ? 1 : 2);
        m.reduced = 1;
    }
    return t;
}
