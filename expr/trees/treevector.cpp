// Vectors of trees and their nested forms.
#include "expr/trees/treevector.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/trees/treeprint.h"

namespace {

// Bytes of an array of n + 1 elements of size s, with the size checked.
std::int64_t array_bytes(int n, std::size_t s) {
    // A negative n is caught before the cast could make it huge, and dividing the limit avoids
    // overflow in the product. With 8-byte elements the limit is 268435455 slots, so the largest n
    // is 268435454.
    if (n < 0 || std::size_t(n) + 1 > std::size_t(INT32_MAX) / s) UNCLE("TREEVECTOR SIZE OVERFLOW");
    return std::int64_t((std::size_t(n) + 1) * s);
}

template <class E>
E* new_array(int n) {
    count_allocated(array_bytes(n, sizeof(E)));
    // The trailing () value-initialises the slots: tree pointers start null and nested vectors
    // start empty.
    return new E[std::size_t(n) + 1]();
}

// n must be the capacity the array was made with, not the count, or the byte counter does not
// return to its earlier value.
template <class E>
void free_array(E* a, int n) {
    if (!a) return;
    count_allocated(-array_bytes(n, sizeof(E)));
    delete[] a;
}

}  // namespace

// ---- treevector -----------------------------------------------------------

void treevector::create(int n, int c) {
    QV_TRACE("treevector::create");
    if (items) UNCLE("NEW TREEVECTOR ALREADY ALLOCATED");
    int m = std::max(n, c);
    items = new_array<tree*>(m);
    capacity = m;
    count = n;
}

void treevector::resize(int n, int c) {
    QV_TRACE("treevector::resize");
    int m = std::max(n, c);
    if (m > capacity || !items) {
        m = std::max(m, capacity);
        tree** fresh = new_array<tree*>(m);
        // Copies up to the old capacity, not the count, so pointers beyond a lowered count survive
        // the move.
        for (int i = 1; i <= capacity && items; ++i) fresh[i] = items[i];
        free_array(items, capacity);
        items = fresh;
        capacity = m;
    }
    // Lowering the count destroys nothing, and release(true) no longer reaches the trees beyond
    // it.
    count = n;
}

int treevector::append(tree* t) {
    // Resizing with the current count changes only the capacity: 0, 10, 20, 30, 45 and so on.
    QV_TRACE("treevector::append");
    // Geometric growth: appending n trees copies O(n) pointers in all.
    if (count >= capacity) resize(count, capacity + std::max(10, capacity / 2));
    items[++count] = t;
    return count;
}

void treevector::replace(int k, tree* t) {
    // Out of range, t is not stored and stays with the caller.
    if (k < 1 || k > count) return;
    // The old tree goes first, so t must not be that tree or a part of it.
    trees::destruct_tree(&items[k]);
    items[k] = t;
}

void treevector::release(bool destroy) {
    if (!items) return;
    if (destroy)
        for (int i = 1; i <= count; ++i) trees::destruct_tree(&items[i]);
    free_array(items, capacity);
    items = nullptr;
    count = capacity = 0;
}

void treevector::take(treevector& source) {
    // Without this test, taking from itself would destroy its own trees.
    if (&source == this) return;
    release(true);
    steal(source);
}

void treevector::copy(const treevector& source) {
    QV_TRACE("treevector::copy");
    if (&source == this) return;
    release(true);
    // An unallocated source leaves this vector unallocated too, so a later create still works.
    if (!source.items) return;
    create(source.count, 0);
    for (int i = 1; i <= source.count; ++i) items[i] = trees::copy_tree(source.items[i]);
}

void treevector::print(FILE* f, const char* name) const {
    QV_TRACE("treevector::print");
    for (int i = 1; i <= count; ++i) {
        std::string title = std::string(name ? name : "") + "[" + std::to_string(i) + "]";
        trees::print_tree(items[i], f, title.c_str());
    }
}

// ---- nested levels ----------------------------------------------------------

template <class E>
void tree_nest<E>::Create(int n, int c) {
    QV_TRACE("treevector2::Create");
    if (items) UNCLE("NEW TREEVECTOR ALREADY ALLOCATED");
    int m = std::max(n, c);
    items = new_array<E>(m);
    capacity = m;
    count = n;
}

template <class E>
void tree_nest<E>::Resize(int n, int c) {
    QV_TRACE("treevector2::Resize");
    int m = std::max(n, c);
    if (m > capacity || !items) {
        m = std::max(m, capacity);
        E* fresh = new_array<E>(m);
        // Stealing leaves the old elements empty, so their destructors in free_array release
        // nothing that has moved.
        for (int i = 1; i <= capacity && items; ++i) fresh[i].steal(items[i]);
        free_array(items, capacity);
        items = fresh;
        capacity = m;
    }
    count = n;
}

template <class E>
void tree_nest<E>::Release(bool destroy) {
    if (!items) return;
    // Elements beyond the count are left to their destructors, which free the arrays but not the
    // trees.
    for (int i = 1; i <= count; ++i) {
        if constexpr (std::is_same_v<E, treevector>)
            items[i].release(destroy);
        else
            items[i].Release(destroy);
    }
    free_array(items, capacity);
    items = nullptr;
    count = capacity = 0;
}

template <class E>
void tree_nest<E>::Take(tree_nest& source) {
    if (&source == this) return;
    Release(true);
    steal(source);
}

template <class E>
void tree_nest<E>::copy(const tree_nest& source) {
    QV_TRACE("treevector2::copy");
    if (&source == this) return;
    Release(true);
    if (!source.items) return;
    Create(source.count, 0);
    // Each level copies the one below, down to treevector::copy, which deep-copies the trees.
    for (int i = 1; i <= source.count; ++i) items[i].copy(source.items[i]);
}

template <class E>
void tree_nest<E>::print(FILE* f, const char* name) const {
    QV_TRACE("treevector2::print");
    for (int i = 1; i <= count; ++i) {
        std::string title = std::string(name ? name : "") + "[" + std::to_string(i) + "]";
        std::fprintf(f, "%s : %d\n", title.c_str(), items[i].count);
        // The title passes down as the name, so indices accumulate, as in name[2][1].
        items[i].print(f, title.c_str());
    }
}

// The member bodies are defined here, so a nest of another element type needs its own
// instantiation.
template class tree_nest<treevector>;
template class tree_nest<treevector2>;
