// Tree equality, the search for an earlier equal subtree, subtree linking by
// structural hashes, and the numbering of common subexpressions.
#include "expr/trees/treecse.h"

#include <bit>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/containers/pvector.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "expr/trees/treewalk.h"

using namespace ops;

namespace trees {

namespace {

bool conditional(std::uint32_t op) { return op == ifthen || op == swageif || op == rampif; }

// Operand k equal in both nodes.
bool same_operand(const tree* a, const tree* b, int k) { return tree_equal(a->operand(k), b->operand(k)); }

// Operands 1, 2 equal, or exchanged.
bool pair_equal(const tree* a, const tree* b, bool commutes) {
    if (same_operand(a, b, 1) && same_operand(a, b, 2)) return true;
    return commutes && tree_equal(a->operand(1), b->operand(2)) && tree_equal(a->operand(2), b->operand(1));
}

bool indexed_unop(std::uint32_t op) {
    return op == intpower || (op >= besjop && op <= beskop) || op == arrayix || (op >= bxposop && op <= bzposop);
}

// Leaves whose equality needs equal indexes.
bool leaf_index_matters(std::uint32_t op) {
    switch (op) {
    case varble: case vardot: case jump: case arrayref: case matrixref: case eigvec: case param:
    case stageparam: case febasis: case tableval: case fitfun: case SAVE: case LUMP: case valop:
    case error: case fargop: case globalmin: case globalmax: case timemin: case timemax: case areaint:
    case volint: case surfint: case bdryint: case timeint: case deltat: case sumvar: case xferval:
    case minspot: case maxspot:
        return true;
    default:
        return false;
    }
}

// The end of an argument chain: null, or a realzero leaf.
bool chain_ended(const tree* link) { return !link || link->op == realzero; }

}  // namespace

bool leaf_equal(const tree* a, const tree* b) {
    switch (a->op) {
    case undef: case realzero: case xcoord: case ycoord: case zcoord: case tcoord: case stageval:
    case voljac: case lambda: case mode: case dotwate: case cellsize:
        return true;
    case realval:
        return a->constant() == b->constant();
    case varble: case vardot:
        return a->index == b->index && a->flag_word() == b->flag_word() && a->word(1) == b->word(1);
    case jump: case arrayref: case matrixref: case eigvec: case param: case stageparam: case febasis:
    case tableval: case fitfun: case SAVE: case LUMP: case valop: case error:
        return a->index == b->index && a->flag_word() == b->flag_word();
    case fargop: case globalmin: case globalmax: case timemin: case timemax: case areaint: case volint:
    case surfint: case bdryint: case timeint: case deltat: case sumvar:
        return a->index == b->index;
    case treestring: {
        const bstring* s = reinterpret_cast<const bstring*>(a->word(1));
        const bstring* t = reinterpret_cast<const bstring*>(b->word(1));
        if (!s || !t) return s == t;
        return *s == *t;
    }
    case xferval:
        return a->index == b->index && a->word(1) == b->word(1) && a->flag_word() == b->flag_word();
    case minspot: case maxspot:
        return a->index == b->index && a->flag(1) == b->flag(1);
    default:  // jump1, varrayref, the eigenvalue parts, resolfun, partfun, jelem, and codes above 50
        return false;
    }
}

bool weird_equal(const tree* a, const tree* b) {
    switch (a->op) {
    case ifthen: case swageif: case rampif: case pointvec: case pointval: case sumop:
        return same_operand(a, b, 3) && same_operand(a, b, 1) && same_operand(a, b, 2);
    case nodexyz:  // the component counts: XCOMP(P) is not YCOMP(P)
        return a->index == b->index && same_operand(a, b, 1) && a->word(2) == b->word(2);
    case function: {
        if (a->index != b->index || a->arity != b->arity) return false;
        const tree* p = a->operand(1);
        const tree* q = b->operand(1);
        // Compared link by link up to the end of the shorter chain.
        while (!chain_ended(p) && !chain_ended(q)) {
            if (p->op != argchain || q->op != argchain) return tree_equal(p, q);
            if (!tree_equal(p->operand(1), q->operand(1))) return false;
            p = p->operand(2);
            q = q->operand(2);
        }
        return true;
    }
    case evalop:
        return same_operand(a, b, 1) && same_operand(a, b, 2);
    case subref:
        return a->target() == b->target();
    default:
        return false;
    }
}

namespace {
// Equality of two nodes of the same operator (their operands compared by tree_equal).
bool node_equal(const tree* a, const tree* b) {
    switch (a->group) {
    case leafop:
        return leaf_equal(a, b);
    case unop:
        if (a->op == randomf) return false;
        if (indexed_unop(a->op) && a->index != b->index) return false;
        return same_operand(a, b, 1);
    case binop:
        return pair_equal(a, b, optable[a->op].commutative);
    case integrop:
        return a->index == b->index && a->flag_word() == b->flag_word() && same_operand(a, b, 1);
    case derivop:
        return a->flag_word() == b->flag_word() && same_operand(a, b, 1);
    case complexop:
    case vectorop:
        if (a->op == nullvector || a->op == unormop || a->op == complex0) return true;
        if (a->arity != b->arity) return false;
        if (a->op == vdot) return pair_equal(a, b, true);
        for (int k = 1; k <= a->arity; ++k)
            if (!same_operand(a, b, k)) return false;
        return true;
    case weirdop:
        return weird_equal(a, b);
    default:
        return false;
    }
}
}  // namespace

bool tree_equal(const tree* a, const tree* b) {
    // Two sum chains are compared link by link down their first operands.  A
    // link whose second operands agree goes on with the first operands; when
    // that fails, a sum may still match with its operands exchanged, which is
    // tried on the way back up.
    walkstack<std::pair<const tree*, const tree*>> sums;
    bool equal;
    for (;;) {
        if (!a || !b) {
            equal = false;
            break;
        }
        if (a->op != b->op) {
            equal = (a->op == subref && a->target() == b) || (b->op == subref && b->target() == a);
            break;
        }
        if (!sum_link(a) || !sum_link(b)) {
            equal = node_equal(a, b);
            break;
        }
        if (!tree_equal(a->operand(2), b->operand(2))) {
            equal = a->op == addop && tree_equal(a->operand(1), b->operand(2)) &&
                    tree_equal(a->operand(2), b->operand(1));
            break;
        }
        if (a->op == addop) sums.push({a, b});
        else sums.push({nullptr, nullptr});  // a difference has no exchanged form
        a = a->operand(1);
        b = b->operand(1);
    }
    while (!equal && !sums.empty()) {
        auto [p, q] = sums.pop();
        if (p) equal = tree_equal(p->operand(1), q->operand(2)) && tree_equal(p->operand(2), q->operand(1));
    }
    return equal;
}

namespace {

// Which operands of a node are computed whenever the node is: a conditional
// computes only its condition for sure; an integral, EVAL or VAL, and array,
// matrix and tensor values are computed apart from the point evaluation.
// Beyond that: a SUM's summand runs zero or many times with a changing index,
// a node-coordinate may skip its point expression, and vector operators
// compute only the components that the dimension and the context ask for.
// Returns a bit per operand (bit k-1 for operand k).
unsigned evaluated_operands(const tree* t) {
    if (!t) return 0;
    if (conditional(t->op)) return 4u;
    switch (t->op) {
    case valop: case evalop: case integral: case bintegral: case nodexyz:
        return 0;
    case sumop:
        return 3u;
    default:
        break;
    }
    if (t->value_class == Array || t->value_class == Matrix || t->value_class == Tensor) return 0;
    if (t->value_class == Vector || t->group == vectorop) return 0;
    return (1u << t->arity) - 1;
}

// Search order: evaluated operands first, in order, then the node itself.
// Iterative: each entry is a node and the next operand to search.
tree* search(tree* root, tree* n, bool& reached) {
    walkstack<std::pair<tree*, int>> todo;
    todo.push({root, 0});
    while (!todo.empty()) {
        auto& [r, k] = todo.top();
        if (k == 0 && r == n) {
            reached = true;
            return r;
        }
        unsigned mask = evaluated_operands(r);
        tree* next = nullptr;
        while (!next && ++k <= r->arity)
            if ((mask & (1u << (k - 1))) && r->operand(k)) next = r->operand(k);
        if (next) {
            todo.push({next, 0});
            continue;
        }
        tree* done = r;
        todo.pop();
        if (tree_equal(done, n)) return done;
    }
    return nullptr;
}

}  // namespace

tree* find_subtree(tree* root, tree* node) {
    if (!root || !node) return nullptr;
    bool reached = false;
    return search(root, node, reached);
}

// ---- linking ------------------------------------------------------------------

namespace {

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

// Links one tree.  Every node gets a structural hash, equal for trees that
// tree_equal finds equal.  Each root (the tree, a conditional's values, an
// EVAL's expression, a SUM's summand) keeps the nodes of its always-evaluated
// part in a table by hash, in evaluation order; a node is linked to the first
// equal entry entered before it, which is the first occurrence that
// find_subtree would give without a search of the whole root per node.
class linker {
public:
    linker() = default;

    void run(tree* root) {
        count_existing_refs(root);
        scopes_.emplace_back();
        link(root, true);
        scopes_.pop_back();
    }

private:
    using scope = std::unordered_map<std::uint64_t, std::vector<tree*>>;
    std::vector<scope> scopes_;
    std::unordered_map<const tree*, std::uint64_t> hash_;
    std::unordered_map<const tree*, int> refs_to_;  // live references per target

    void count_existing_refs(const tree* root) {
        walkstack<const tree*> todo;
        if (root) todo.push(root);
        while (!todo.empty()) {
            const tree* t = todo.pop();
            if (t->op == subref) {
                ++refs_to_[t->target()];
                continue;
            }
            for (int k = 1; k <= t->arity; ++k)
                if (t->operand(k)) todo.push(t->operand(k));
        }
    }

    std::uint64_t hash_of(const tree* t) {
        if (!t) return 0x51ed270b27cb8d3fULL;
        if (t->op == subref) return hash_of(t->target());
        auto it = hash_.find(t);
        if (it != hash_.end()) return it->second;
        if (sum_link(t) && sum_link(t->operand(1)) && !hash_.count(t->operand(1))) {
            // A sum chain is hashed from its lowest link up, each link's first operand known.
            walkstack<const tree*> links;
            for (const tree* p = t->operand(1); sum_link(p) && !hash_.count(p); p = p->operand(1)) links.push(p);
            while (!links.empty()) {
                const tree* p = links.pop();
                hash_[p] = structure_hash(p);
            }
        }
        std::uint64_t h = structure_hash(t);
        hash_[t] = h;
        return h;
    }

    std::uint64_t structure_hash(const tree* t) {
        std::uint64_t h = mix(0x2545f4914f6cdd1dULL, t->op);
        switch (t->group) {
        case leafop:
            if (leaf_index_matters(t->op)) h = mix(h, std::uint64_t(std::uint32_t(t->index)));
            if (t->op == realval) {
                double v = t->constant();
                h = mix(h, v == 0.0 ? 0 : std::bit_cast<std::uint64_t>(v));
            } else if (t->op == treestring) {
                const bstring* s = reinterpret_cast<const bstring*>(t->word(1));
                h = mix(h, s ? s->hash() : 0);
            }
            return h;
        case unop:
            if (indexed_unop(t->op)) h = mix(h, std::uint32_t(t->index));
            return mix(h, hash_of(t->operand(1)));
        case binop:
            if (optable[t->op].commutative) return commuted(h, t);
            return mix(mix(h, hash_of(t->operand(1))), hash_of(t->operand(2)));
        case integrop:
            return mix(mix(mix(h, std::uint32_t(t->index)), t->flag_word()), hash_of(t->operand(1)));
        case derivop:
            return mix(mix(h, t->flag_word()), hash_of(t->operand(1)));
        case complexop:
        case vectorop:
            if (t->op == vdot) return commuted(h, t);
            h = mix(h, t->arity);
            for (int k = 1; k <= t->arity; ++k) h = mix(h, hash_of(t->operand(k)));
            return h;
        default:
            if (t->op == function) return mix(mix(h, std::uint32_t(t->index)), t->arity);
            if (t->op == nodexyz)
                return mix(mix(mix(h, std::uint32_t(t->index)), hash_of(t->operand(1))), std::uint64_t(t->word(2)));
            for (int k = 1; k <= t->arity; ++k) h = mix(h, hash_of(t->operand(k)));
            return h;
        }
    }

    std::uint64_t commuted(std::uint64_t h, const tree* t) {
        std::uint64_t a = hash_of(t->operand(1)), b = hash_of(t->operand(2));
        if (a > b) std::swap(a, b);
        return mix(mix(h, a), b);
    }

    // Enters the always-evaluated part of a subtree that is not linked (a
    // condition) into the current table, in evaluation order.
    void enter(tree* t) {
        if (!t) return;
        // The links of a sum chain whose first operands are always evaluated
        // are entered from the lowest up, after their first operands.
        walkstack<tree*> links;
        while (sum_link(t) && (evaluated_operands(t) & 1u)) {
            links.push(t);
            t = t->operand(1);
        }
        enter_node(t);
        while (!links.empty()) {
            tree* p = links.pop();
            unsigned mask = evaluated_operands(p);
            for (int k = 2; k <= p->arity; ++k)
                if (mask & (1u << (k - 1))) enter(p->operand(k));
            add_candidate(p);
        }
    }

    void enter_node(tree* t) {
        if (!t) return;
        unsigned mask = evaluated_operands(t);
        for (int k = 1; k <= t->arity; ++k)
            if (mask & (1u << (k - 1))) enter(t->operand(k));
        if (t->op != subref) add_candidate(t);
    }

    void add_candidate(tree* t) { scopes_.back()[hash_of(t)].push_back(t); }

    void as_root(tree* t) {
        if (!t) return;
        scopes_.emplace_back();
        link(t, true);
        scopes_.pop_back();
    }

    // Links n and its operands; evaluated: n lies in the always-evaluated part of its root.
    void link(tree* n, bool evaluated) {
        // The links of a sum chain are linked from the lowest up: its first
        // operand, then each link's second operand and the link itself.
        walkstack<std::pair<tree*, bool>> links;
        while (sum_link(n)) {
            links.push({n, evaluated});
            evaluated = evaluated && (evaluated_operands(n) & 1u);
            n = n->operand(1);
        }
        link_node(n, evaluated);
        while (!links.empty()) {
            auto [p, ev] = links.pop();
            link(p->operand(2), ev && (evaluated_operands(p) & 2u));
            finish(p, ev);
        }
    }

    // Links n's operands, then n.
    void link_node(tree* n, bool evaluated) {
        if (!n || n->op > 175 || n->op == subref) return;
        unsigned mask = evaluated_operands(n);
        if (conditional(n->op)) {
            as_root(n->operand(1));
            as_root(n->operand(2));
            if (evaluated) enter(n->operand(3));
        } else if (n->op == valop || n->op == evalop) {
            as_root(n->operand(1));
        } else if (n->op == sumop) {
            if (evaluated) {
                enter(n->operand(1));
                enter(n->operand(2));
            }
            as_root(n->operand(3));
        } else {
            for (int k = 1; k <= n->arity; ++k) link(n->operand(k), evaluated && (mask & (1u << (k - 1))));
        }
        finish(n, evaluated);
    }

    // n, its operands linked, becomes a reference to an equal earlier node or a candidate.
    void finish(tree* n, bool evaluated) {
        if (n->is_constant()) return;  // constants are never linked
        tree* m = first_equal(n);
        if (m && can_replace(n)) {
            make_reference(n, m);
            return;
        }
        if (evaluated) add_candidate(n);
    }

    tree* first_equal(tree* n) {
        auto it = scopes_.back().find(hash_of(n));
        if (it == scopes_.back().end()) return nullptr;
        for (tree* m : it->second)
            if (m != n && tree_equal(m, n)) return m;
        return nullptr;
    }

    // Counts, per node of n's subtree, the references that come from inside it.
    void inner_refs(const tree* root, std::unordered_map<const tree*, int>& inside, std::vector<const tree*>& nodes) {
        walkstack<const tree*> todo;
        if (root) todo.push(root);
        while (!todo.empty()) {
            const tree* t = todo.pop();
            if (t->op == subref) {
                ++inside[t->target()];
                continue;
            }
            nodes.push_back(t);
            for (int k = t->arity; k >= 1; --k)
                if (t->operand(k)) todo.push(t->operand(k));
        }
    }

    // n may become a reference only when no reference from elsewhere points
    // into the operands it is about to lose (or at n itself).
    bool can_replace(tree* n) {
        std::unordered_map<const tree*, int> inside;
        std::vector<const tree*> nodes;
        inner_refs(n, inside, nodes);
        for (const tree* t : nodes) {
            auto it = refs_to_.find(t);
            if (it != refs_to_.end() && it->second > inside[t]) return false;
        }
        return true;
    }

    // Takes the subtree's references and hashed nodes out of the tables.
    void forget(const tree* root) {
        walkstack<const tree*> todo;
        if (root) todo.push(root);
        while (!todo.empty()) {
            const tree* t = todo.pop();
            if (t->op == subref) {
                if (--refs_to_[t->target()] == 0) refs_to_.erase(t->target());
                continue;
            }
            for (int k = 1; k <= t->arity; ++k)
                if (t->operand(k)) todo.push(t->operand(k));
            forget_node(t);
        }
    }

    void forget_node(const tree* t) {
        auto h = hash_.find(t);
        if (h != hash_.end()) {
            for (scope& s : scopes_) {
                auto it = s.find(h->second);
                if (it == s.end()) continue;
                auto& v = it->second;
                for (size_t i = 0; i < v.size(); ++i)
                    if (v[i] == t) {
                        v.erase(v.begin() + std::ptrdiff_t(i));
                        break;
                    }
            }
            hash_.erase(h);
        }
    }

    void make_reference(tree* n, tree* m) {
        for (int k = 1; k <= n->arity; ++k) {
            forget(n->operand(k));
            destruct_tree(&n->operand(k));
        }
        hash_.erase(n);
        set_op(n, subref);
        n->index = 0;
        std::memset(n->flags, 0, sizeof n->flags);
        n->u.words[0] = n->u.words[1] = n->u.words[2] = 0;
        n->u.operands[0] = m;
        ++refs_to_[m];
    }
};

}  // namespace

void link_common(tree* root, tree* node) {
    QV_TRACE("trees::link_common");
    if (!root) return;
    linker l;
    l.run(node ? node : root);
}

// ---- numbering ------------------------------------------------------------------

namespace {
void define_reference(tree* t, pvector& table);
}  // namespace

void cse_define(tree* root, pvector& table) {
    // The references are numbered in the order of a walk of the operands in turn.
    walkstack<tree*> todo;
    if (root) todo.push(root);
    while (!todo.empty()) {
        tree* t = todo.pop();
        if (t->op > 175) continue;
        if (t->op == subref) {
            define_reference(t, table);
            continue;
        }
        for (int k = t->arity; k >= 1; --k)
            if (t->operand(k)) todo.push(t->operand(k));
    }
}

namespace {
void define_reference(tree* t, pvector& table) {
    QV_TRACE("trees::cse_define");
    tree* m = t->target();
    if (!m) Thrower::internal_error("INVALID SUBREF");
    int slot = table.enlist(m);
    if (slot < 0) Thrower::node_error(t, "Common Subexpression Table has Overflowed.");
    t->index = slot;
    // The target becomes the definition of its slot unless it already is; a
    // slot reused from a cleared entry needs its definition as much as a new one.
    if (m->op == subdef && m->index == slot) return;
    tree* body = node_storage();
    std::memcpy(static_cast<void*>(body), m, sizeof(tree));
    count_allocated(tree_node_bytes);
    set_op(m, subdef);
    m->index = slot;
    std::memset(m->flags, 0, sizeof m->flags);
    m->name = nullptr;
    m->u.words[0] = m->u.words[1] = m->u.words[2] = 0;
    m->operand(1) = body;
}

}  // namespace

}  // namespace trees
