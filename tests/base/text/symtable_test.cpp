// Symbol tables: the AVL invariant after random inserts, key order with
// equal hashes, duplicates, and scope shadowing in the nest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/symtable.h"

namespace {

// A reader's record: counts its deletions.
struct ident : SYMnode {
    explicit ident(const char* n, int v = 0) : SYMnode(n), value(v) {}
    ~ident() override { ++deleted; }
    int value;
    // Shared by all records and not reset between tests, so tests compare differences and not
    // absolute counts.
    static int deleted;
};
int ident::deleted = 0;

// Height of a subtree; checks the balance fields and the key order on the way.
int check(const SYMnode* p, const SYMnode*& prev, int& nodes) {
    if (!p) return 0;
    // Walks left subtree, node, right subtree. prev is passed by reference and carries the last
    // visited node across the recursion, so each node is compared with its direct predecessor in
    // key order.
    int hl = check(p->left, prev, nodes);
    if (prev) {
        // Keys are ordered by hash, then by length, then by bytes. The comparison is strict, so a
        // duplicate key fails as well.
        bool before = prev->hash < p->hash ||
                      (prev->hash == p->hash &&
                       (prev->name.length < p->name.length ||
                        (prev->name.length == p->name.length && prev->name.view() < p->name.view())));
        EXPECT_TRUE(before) << prev->name.str() << " before " << p->name.str();
    }
    prev = p;
    ++nodes;
    int hr = check(p->right, prev, nodes);
    // The expected balance comes from the measured heights, not from the stored fields, so a wrong
    // field cannot confirm itself.
    int want = hl == hr ? SYMnode::even : (hl > hr ? SYMnode::left_high : SYMnode::right_high);
    EXPECT_LE(std::abs(hl - hr), 1) << p->name.str();
    EXPECT_EQ(p->balance, want) << p->name.str();
    return 1 + std::max(hl, hr);
}

int check_tree(const SYMtable& t, int& nodes) {
    const SYMnode* prev = nullptr;
    nodes = 0;
    return check(t.root, prev, nodes);
}

TEST(SymTable, HashOfNames) {
    // The values fit doubling the hash and then xoring in the next byte: "ab" is 194 ^ 98 = 160,
    // "abc" is 320 ^ 99 = 291. "bd" is 196 ^ 100 = 160 and so collides with "ab", which a later
    // test relies on.
    EXPECT_EQ(bstring::hash_text("a"), 97u);
    EXPECT_EQ(bstring::hash_text("ab"), 160u);
    EXPECT_EQ(bstring::hash_text("abc"), 291u);
    EXPECT_EQ(bstring::hash_text("bd"), 160u);
}

TEST(SymTable, BalancedAfterRandomInserts) {
    std::mt19937 rng(5);
    SYMtable t;
    std::set<std::string> names;
    for (int i = 0; i < 4000; ++i) {
        // Short names from a small alphabet give many equal hashes and duplicates.
        std::string n(size_t(1 + rng() % 4), 'a');
        for (auto& c : n) c = char('a' + rng() % 6);
        // The set keeps each name once and gives the expected node count. At most 6+36+216+1296 =
        // 1554 names exist, so 4000 inserts must repeat many.
        names.insert(n);
        t.insert(new ident(n.c_str(), i));
        if (i % 500 == 0) {
            int nodes;
            check_tree(t, nodes);
        }
    }
    int nodes;
    int height = check_tree(t, nodes);
    EXPECT_EQ(nodes, int(names.size()));
    // The known height limit of an AVL tree with this many nodes; a tree that failed to rebalance
    // would exceed it.
    EXPECT_LE(height, int(1.4405 * std::log2(nodes + 2.0)));
    for (const auto& n : names) {
        SYMnode* p = t.find(n.c_str());
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(p->name, n.c_str());
    }
    EXPECT_EQ(t.find("zz"), nullptr);
    EXPECT_EQ(t.find("ab", 0), nullptr);  // right name, wrong hash
}

TEST(SymTable, AscendingInsertsRotate) {
    SYMtable t;
    // Hashes 97, 98 and 99 arrive in ascending order, so without a rotation the nodes would form a
    // chain to the right with "a" on top.
    for (const char* n : {"a", "b", "c"}) t.insert(new SYMnode(n));
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(t.root->name, "b");
    EXPECT_EQ(t.root->balance, SYMnode::even);
    for (char c = 'd'; c <= 'z'; ++c) t.insert(new SYMnode(std::string(1, c).c_str()));
    int nodes;
    // Five is the least height that can hold 26 nodes, as four levels hold only 15.
    EXPECT_LE(check_tree(t, nodes), 5);
    EXPECT_EQ(nodes, 26);
}

TEST(SymTable, EqualHashesAndDuplicates) {
    SYMtable t;
    int deleted = ident::deleted;
    auto* bd = t.insert(new ident("bd"));
    auto* ab = t.insert(new ident("ab"));
    EXPECT_EQ(t.root, bd);
    EXPECT_EQ(bd->left, ab);  // same hash: ab comes first
    auto* x = static_cast<ident*>(t.insert(new ident("x", 1)));
    // On a duplicate key insert deletes the new record and returns the one already stored, so
    // callers must go on with the returned pointer.
    EXPECT_EQ(t.insert(new ident("x", 2)), x);
    EXPECT_EQ(x->value, 1);
    EXPECT_EQ(ident::deleted, deleted + 1);
    // A caller's own key: the same name under another hash is another key.
    auto* own = t.insert(new SYMnode("x", 12345));
    EXPECT_NE(own, x);
    EXPECT_EQ(t.find("x", 12345), own);
    t.clear();
    EXPECT_EQ(t.root, nullptr);
    // Four deletions: the rejected duplicate, then bd, ab and x. The node called own is a plain
    // SYMnode and is not counted.
    EXPECT_EQ(ident::deleted, deleted + 4);
}

TEST(SymTable, RemoveLeaf) {
    SYMtable t;
    // By hash m becomes the root with c and x below it, and a hangs under c as a leaf, which is
    // what remove_leaf needs.
    for (const char* n : {"m", "c", "x", "a"}) t.insert(new SYMnode(n));
    SYMnode* a = t.find("a");
    ASSERT_NE(a, nullptr);
    t.remove_leaf(a);
    EXPECT_EQ(t.find("a"), nullptr);
    EXPECT_NE(t.find("c"), nullptr);
}

TEST(SymTable, ScopesShadowAndGrow) {
    auto before = current_context()->allocated_bytes.load();
    {
        symtab nest;
        EXPECT_EQ(nest.pop(), nullptr);
        SYMtable* outer = nest.nest();
        auto* ox = outer->insert(new ident("x", 1));
        outer->insert(new ident("y", 1));
        SYMtable* inner = nest.nest();
        auto* ix = inner->insert(new ident("x", 2));
        std::uint32_t hx = bstring::hash_text("x");
        // The search goes from the innermost table outwards: x is found in the inner scope, y only
        // in the outer one.
        EXPECT_EQ(nest.find("x", hx), ix);
        EXPECT_NE(nest.find("y", bstring::hash_text("y")), nullptr);
        // pop closes the innermost scope and returns the table that is now on top, or null when
        // none is left.
        EXPECT_EQ(nest.pop(), outer);
        EXPECT_EQ(nest.find("x", hx), ox);

        for (int k = 2; k <= 10; ++k) nest.nest();
        EXPECT_EQ(nest.capacity, 10);
        nest.nest();  // the eleventh
        EXPECT_EQ(nest.capacity, 20);
        EXPECT_EQ(nest.count, 11);
        EXPECT_EQ(nest.find("x", hx), ox);
        // The array has one slot more than its capacity, 21 pointers for 20 tables. The tables and
        // their nodes do not enter this count.
        EXPECT_EQ(current_context()->allocated_bytes.load(), before + 21 * sizeof(void*));

        // While scopes are still open, both calls refuse by throwing.
        EXPECT_THROW(nest.release(false), rt_exception);
        EXPECT_THROW(nest.resize(), rt_exception);
        while (nest.count > 1) nest.pop();
        EXPECT_EQ(nest.pop(), nullptr);
        nest.release(true);
        EXPECT_EQ(nest.tables, nullptr);
        nest.release(false);  // nothing left: no error
        // Leaves a scope with a record open on purpose, so that the destructor has something to
        // release before the final count.
        nest.nest()->insert(new ident("z"));
    }  // the destructor releases what is left
    EXPECT_EQ(current_context()->allocated_bytes.load(), before);
}

}  // namespace
