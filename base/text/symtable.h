// Symbol tables: names mapped to records for the readers.
//
// A SYMtable is a height-balanced (AVL) binary search tree of SYMnode
// records ordered by a 32-bit hash of the name, then by the name's length,
// then by its bytes; it holds each key once and owns its nodes.  Readers
// derive their own records from SYMnode and their tables from SYMtable.
// A symtab is a nest of tables, one per open scope, innermost last: a
// search looks from the innermost scope outward, so an inner name hides an
// outer one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "base/text/bstring.h"

// One symbol: tree links, name, hash and AVL balance.
class SYMnode {
public:
    // Balance values.
    enum : std::uint8_t { even = 0, left_high = 1, right_high = 2 };

    // Empty name, hash 0.
    SYMnode() = default;
    // A copy of the name and its hash.
    explicit SYMnode(const char* name);
    // A copy of the name with a hash the caller chose.
    SYMnode(const char* name, std::uint32_t hash);
    SYMnode(const SYMnode&) = delete;
    SYMnode& operator=(const SYMnode&) = delete;
    virtual ~SYMnode() = default;

    // Prints the subtree under a node in pre-order, one line per node.
    static void dump(const SYMnode* node, FILE* f, int depth);

    SYMnode* right = nullptr;  // greater keys
    SYMnode* left = nullptr;   // smaller keys
    bstring name;
    std::uint32_t hash = 0;
    std::uint8_t balance = even;
};

// A balanced tree of symbols; it owns its nodes.
class SYMtable {
public:
    SYMtable() = default;
    SYMtable(const SYMtable&) = delete;
    SYMtable& operator=(const SYMtable&) = delete;
    // Deletes every node.
    virtual ~SYMtable() { clear(); }

    // Inserts a node and returns it; when its key is present already, the
    // new node is deleted and the present one returned.
    SYMnode* insert(SYMnode* node);
    // The node of a name whose hash the caller supplies (a bstring passes its
    // view()); null when absent.
    SYMnode* find(std::string_view name, std::uint32_t hash) const;
    // find, hashing the name.
    SYMnode* find(const char* name) const { return find(name, bstring::hash_text(name)); }
    // Deletes every node, each subtree before its root.
    void clear();
    // Unlinks and deletes a leaf that is not the root (balances are not updated).
    void remove_leaf(SYMnode* node);

    SYMnode* root = nullptr;
};

// A nest of scopes, innermost last; it owns its tables.
class symtab {
public:
    // Scopes added each time the array is full.
    static constexpr int grow_step = 10;

    symtab() = default;
    symtab(const symtab&) = delete;
    symtab& operator=(const symtab&) = delete;
    // Releases every table.
    ~symtab() { release(true); }

    // Opens a new innermost scope and returns its empty table.
    SYMtable* nest();
    // Closes the innermost scope (its nodes are deleted); returns the new
    // innermost table, null when none remains.
    SYMtable* pop();
    // The innermost scope's table; null for an empty nest.
    SYMtable* innermost() const { return count ? tables[count] : nullptr; }
    // Searches from the innermost scope outward; the first hit wins.
    SYMnode* find(std::string_view name, std::uint32_t hash) const;
    // Destroys every table and frees the array; a false flag on a nest with
    // storage raises TRAP (leaving the tables to another owner is not supported).
    void release(bool free_subs);
    // Raises "RESIZE SYMtable_nest": a nest grows only through nest().
    [[noreturn]] void resize();

    std::uint16_t count = 0;     // open scopes
    std::uint16_t capacity = 0;  // scopes the array can hold
    SYMtable** tables = nullptr; // capacity + 1 entries, used 1-based
};
