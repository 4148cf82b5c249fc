// Symbol tables: AVL insertion (single pass, rebalancing at the deepest
// unbalanced ancestor), search by hash and name, and the scope nest.
#include "base/text/symtable.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

namespace {

// Key order: hash (unsigned), then length, then the bytes.
int key_compare(std::uint32_t ha, std::string_view a, const SYMnode* b) {
    // Compares with < instead of subtracting, because the difference of two 32-bit unsigned hashes
    // does not fit a signed int. Length comes before content, so with equal hashes "b" sorts ahead
    // of "aa".
    if (ha != b->hash) return ha < b->hash ? -1 : 1;
    std::string_view nb = b->name.view();
    if (a.size() != nb.size()) return a.size() < nb.size() ? -1 : 1;
    // An empty view may hold a null data pointer, which memcmp must not be given even for zero
    // bytes.
    int c = a.empty() ? 0 : std::memcmp(a.data(), nb.data(), a.size());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int key_compare(const SYMnode* a, const SYMnode* b) { return key_compare(a->hash, a->name.view(), b); }

// The link from a node toward one side (1 left, 2 right).
SYMnode*& link(SYMnode* p, int side) { return side == SYMnode::left_high ? p->left : p->right; }

// Works for the two leaning values alone: 3 - 1 = 2 and 3 - 2 = 1. Passing even (0) would give 3,
// which is no balance value.
int opposite(int side) { return 3 - side; }

void delete_subtree(SYMnode* p) {
    if (!p) return;
    delete_subtree(p->left);
    delete_subtree(p->right);
    delete p;
}

}  // namespace

SYMnode::SYMnode(const char* s) : name(s), hash(bstring::hash_text(s)) {}

// A node built with a chosen hash is found by passing that same hash to find; the one-argument
// find computes hash_text and may look elsewhere in the tree.
SYMnode::SYMnode(const char* s, std::uint32_t h) : name(s), hash(h) {}

void SYMnode::dump(const SYMnode* p, FILE* f, int depth) {
    if (!p || !f) return;
    std::fprintf(f, "%8p hash=%8x  (%8p,%8p)%3d%2d  %8p|%s\n", static_cast<const void*>(p), p->hash,
                 static_cast<const void*>(p->left), static_cast<const void*>(p->right), depth, int(p->balance),
                 static_cast<const void*>(p->name.text), p->name.c_str());
    dump(p->left, f, depth + 1);
    dump(p->right, f, depth + 1);
}

// ---- SYMtable ------------------------------------------------------------------

SYMnode* SYMtable::insert(SYMnode* q) {
    // The node enters as a leaf, so links or a balance left from earlier use are wiped; anything
    // still hanging below q is dropped from view here.
    q->left = q->right = nullptr;
    q->balance = SYMnode::even;
    if (!root) return root = q;

    // Descend, remembering the deepest node whose balance is not even (the
    // critical node s) and its parent.
    SYMnode* s_parent = nullptr;
    // The root is the starting candidate even when it is balanced. If no unbalanced node turns up
    // on the way down, s stays the root and s_parent stays null.
    SYMnode* s = root;
    SYMnode* p = root;
    for (;;) {
        int c = key_compare(q, p);
        // The table owns q from the call on, so a duplicate is freed here and callers must
        // continue with the returned pointer. No balance has been touched yet, so the tree is
        // unchanged.
        if (c == 0) {
            delete q;
            return p;
        }
        int side = c < 0 ? SYMnode::left_high : SYMnode::right_high;
        SYMnode* next = link(p, side);
        if (!next) {
            link(p, side) = q;
            break;
        }
        // Nodes above the deepest unbalanced one need no update: either s absorbs the extra height
        // or a rotation at s restores it, so the subtree seen from s_parent keeps its height.
        if (next->balance != SYMnode::even) {
            s_parent = p;
            s = next;
        }
        p = next;
    }

    // Every node strictly between s and q leans toward q now.
    int d = key_compare(q, s) < 0 ? SYMnode::left_high : SYMnode::right_high;
    SYMnode* r = link(s, d);
    // These nodes were all even, or one of them would have become s, so each now leans toward the
    // side q went. When q hangs directly below s, r is q and the loop does nothing.
    for (p = r; p != q;) {
        int side = key_compare(q, p) < 0 ? SYMnode::left_high : SYMnode::right_high;
        p->balance = std::uint8_t(side);
        p = link(p, side);
    }

    // An even s can only be the root, so the whole tree has grown one level and no rotation is
    // due.
    if (s->balance == SYMnode::even) {
        s->balance = std::uint8_t(d);
        return q;
    }
    // The new node filled the shorter side of s, which evens it out without changing its height.
    if (s->balance == opposite(d)) {
        s->balance = SYMnode::even;
        return q;
    }

    // s leaned toward d already: rotate.
    SYMnode* lifted;
    // Inserting keys 1, 2, 3 ends here: s is 1, r is 2 and both lean right, so 2 is lifted with 1
    // and 3 as its children.
    if (r->balance == d) {  // single rotation lifts r over s
        link(s, d) = link(r, opposite(d));
        link(r, opposite(d)) = s;
        s->balance = r->balance = SYMnode::even;
        lifted = r;
    } else {  // double rotation lifts r's inner child g over both
        // Inserting keys 1, 3, 2 ends here: s is 1, r is 3 leaning left, and g is 2, which becomes
        // the parent of both. The subtrees of g are handed to r and s before g's links are
        // overwritten.
        SYMnode* g = link(r, opposite(d));
        link(r, opposite(d)) = link(g, d);
        link(g, d) = r;
        link(s, d) = link(g, opposite(d));
        link(g, opposite(d)) = s;
        // s takes over g's subtree on the side opposite d, and r the one on side d. Whichever
        // receives g's shorter subtree leans away from it; both are even when g is the new node
        // itself. g's old balance must be read before it is reset below.
        s->balance = std::uint8_t(g->balance == d ? opposite(d) : SYMnode::even);
        r->balance = std::uint8_t(g->balance == opposite(d) ? d : SYMnode::even);
        g->balance = SYMnode::even;
        lifted = g;
    }
    if (!s_parent)
        root = lifted;
    else if (s_parent->left == s)
        s_parent->left = lifted;
    else
        s_parent->right = lifted;
    return q;
}

SYMnode* SYMtable::find(std::string_view name, std::uint32_t hash) const {
    SYMnode* p = root;
    while (p) {
        int c = key_compare(hash, name, p);
        if (c == 0) return p;
        p = c < 0 ? p->left : p->right;
    }
    return nullptr;
}

void SYMtable::clear() {
    delete_subtree(root);
    root = nullptr;
}

void SYMtable::remove_leaf(SYMnode* node) {
    // Searches for the parent by key, so the node's name and hash must be unchanged since
    // insertion. The match itself is by pointer, and a node that is not found is left alone.
    for (SYMnode* p = root; p;) {
        if (p->left == node || p->right == node) {
            (p->left == node ? p->left : p->right) = nullptr;
            delete node;
            return;
        }
        p = key_compare(node, p) < 0 ? p->left : p->right;
    }
}

// ---- symtab --------------------------------------------------------------------

SYMtable* symtab::nest() {
    QV_TRACE("symtab::nest");
    if (count >= capacity) {
        if (capacity >= 65535) UNCLE("Too many nested scopes (at most 65535)");
        // The count is 16 bits wide, so growth is capped: a capacity of 65530 grows to 65535, not
        // 65540.
        int grown = std::min(capacity + grow_step, 65535);
        auto** fresh = new SYMtable*[size_t(grown) + 1]();
        if (tables) {
            std::memcpy(fresh, tables, (size_t(capacity) + 1) * sizeof(SYMtable*));
            delete[] tables;
            // Must run while capacity still holds the old value, since the byte count given back
            // is computed from it.
            count_allocated(-std::int64_t((size_t(capacity) + 1) * sizeof(SYMtable*)));
        }
        tables = fresh;
        capacity = std::uint16_t(grown);
        count_allocated(std::int64_t((size_t(capacity) + 1) * sizeof(SYMtable*)));
    }
    ++count;
    tables[count] = new SYMtable;
    return tables[count];
}

SYMtable* symtab::pop() {
    if (count == 0) return nullptr;
    delete tables[count];
    tables[count] = nullptr;
    // The array keeps its capacity, so the next nest can reuse the slot without allocating.
    --count;
    return innermost();
}

SYMnode* symtab::find(std::string_view name, std::uint32_t hash) const {
    for (int k = count; k >= 1; --k)
        if (SYMnode* p = tables[k]->find(name, hash)) return p;
    return nullptr;
}

void symtab::release(bool free_subs) {
    if (tables) {
        if (!free_subs) TRAP("SYMtable release no-subfree is not implemented");
        for (int k = 1; k <= count; ++k) delete tables[k];
        delete[] tables;
        count_allocated(-std::int64_t((size_t(capacity) + 1) * sizeof(SYMtable*)));
    }
    tables = nullptr;
    // Leaves the nest in its initial state, so a later nest() allocates a fresh array.
    count = capacity = 0;
}

void symtab::resize() { throw rt_exception("RESIZE SYMtable_nest", rt_program); }
