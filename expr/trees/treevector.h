// Vectors of trees: treevector (1-based tree pointers), treevector2 (of
// treevectors) and treevector3 (of treevector2).
//
// A treevector grows by 10 slots at a time, not by five quarters, and may own
// its trees: release(true) destroys them.  The nested levels share one
// template and release their elements with the same flag.  Slot 0 is never
// used.  Every array is counted in the thread's allocated bytes.
#pragma once

#include <cstdio>
#include <utility>

#include "expr/trees/trees.h"

// The header that every level shares: count, capacity and capacity + 1 slots.
template <class Item>
class tree_slots {
public:
    int count = 0;
    int capacity = 0;
    Item* items = nullptr;  // capacity + 1 slots; null when nothing is allocated

    // Moves the other's header here without releasing anything (this must be empty).
    void steal(tree_slots& other) noexcept {
        count = other.count;
        capacity = other.capacity;
        items = other.items;
        other.count = other.capacity = 0;
        other.items = nullptr;
    }
};

// A 1-based vector of tree pointers.
class treevector : public tree_slots<tree*> {
public:
    treevector() = default;
    treevector(const treevector&) = delete;
    treevector& operator=(const treevector&) = delete;
    // Takes the other's storage; the other is left empty.
    treevector(treevector&& other) noexcept { steal(other); }
    // Frees the array (the trees are left alone: release(true) destroys them).
    ~treevector() { release(false); }

    // Item k (1-based).
    tree*& operator[](int k) { return items[k]; }
    tree* operator[](int k) const { return items[k]; }
    // Item k, or null when k lies outside 1..count.
    tree* at(int k) const { return k >= 1 && k <= count ? items[k] : nullptr; }

    // Allocates max(n, c) + 1 null slots and sets the count to n; a vector
    // that already has storage raises "NEW TREEVECTOR ALREADY ALLOCATED".
    void create(int n, int c);
    // Grows to max(n, c) slots when needed (new slots null) and sets the count.
    void resize(int n, int c);
    // Stores the tree at count + 1 (growing by half, at least 10, when full); returns the new count.
    int append(tree* t);
    // Destroys item k and stores the tree there when k is within the count.
    void replace(int k, tree* t);
    // Destroys items 1..count when asked, then frees the array.
    void release(bool destroy);
    // Releases this vector with destruction and takes the source's storage.
    void take(treevector& source);
    // Releases this vector with destruction and fills it with deep copies.
    void copy(const treevector& source);
    // Prints each item titled "%s[%d]".
    void print(FILE* f, const char* name) const;
};

// A 1-based vector of tree vectors of one level lower (treevector2, treevector3).
template <class E>
class tree_nest : public tree_slots<E> {
public:
    using tree_slots<E>::count;
    using tree_slots<E>::capacity;
    using tree_slots<E>::items;
    using tree_slots<E>::steal;

    tree_nest() = default;
    tree_nest(const tree_nest&) = delete;
    tree_nest& operator=(const tree_nest&) = delete;
    // Takes the other's storage.
    tree_nest(tree_nest&& other) noexcept { steal(other); }
    // Frees the elements' arrays (trees are left alone).
    ~tree_nest() { Release(false); }

    // Element k (1-based).
    E& operator[](int k) { return items[k]; }
    const E& operator[](int k) const { return items[k]; }

    // Allocates max(n, c) + 1 empty elements; "NEW TREEVECTOR ALREADY ALLOCATED" when allocated.
    void Create(int n, int c);
    // Grows to max(n, c) elements when needed, moving the existing ones; sets the count.
    void Resize(int n, int c);
    // Releases elements 1..count with the flag, then frees the array.
    void Release(bool destroy);
    // Releases this with destruction and takes the source's storage.
    void Take(tree_nest& source);
    // Releases this with destruction and copies the source element by element.
    void copy(const tree_nest& source);
    // Prints each element under "%s[%d]" with a "%s : %d" count line.
    void print(FILE* f, const char* name) const;
};

// A vector of treevectors ([compartment][variable] and the like).
using treevector2 = tree_nest<treevector>;
// A vector of treevector2.
using treevector3 = tree_nest<treevector2>;

extern template class tree_nest<treevector>;
extern template class tree_nest<treevector2>;
