// The vector of pointers to lvectors and the pool of reusable work lvectors.
//
// lvectorv is the pointer form of the container family (vecpool.h) with the
// list members of lvector over pointers: null plays the part of 0 (enlist
// refuses it, compact removes it) and the ordered insert sorts by address.
// lvectorpool lends scratch integer vectors (the pivot vectors of the dense
// solves) to the threads of a run; a busy flag set and cleared under the
// pool's lock keeps two threads from getting the same vector.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/containers/vecbase.h"
#include "base/containers/vecpool.h"

// Traits of the vector of lvector pointers.
struct lvectorv_traits {
    using value_type = lvector*;
    static constexpr const char* name = "lvectorv";
    static constexpr const char* pool_holder = "lvectorpool::get_work";
    // "%*p".
    static void format(std::string& out, lvector* p, int w) { vecdetail::appendf(out, "%*p", w, static_cast<void*>(p)); }
    // "%*x" of the pointer's low 32 bits.
    static void format_hex(std::string& out, lvector* p, int w) {
        vecdetail::appendf(out, "%*x", w, unsigned(std::uint32_t(reinterpret_cast<std::uintptr_t>(p))));
    }
};

// A vector of pointers to lvectors.
class lvectorv : public pointer_vector<lvectorv_traits> {
    using base = pointer_vector<lvectorv_traits>;

public:
    using base::base;
    lvectorv() noexcept = default;

    // The index of p, appending it when absent; null raises TRAP "ENLIST 0".
    int enlist(lvector* p) {
        if (!p) vecdetail::enlist_zero();
        int i = find(p);
        return i ? i : append(p);
    }
    // enlist of every pointer of o in its order.
    void enlist_all(const lvectorv& o) {
        for (int i = 1; i <= o.count(); ++i) enlist(o[i]);
    }
    // This vector becomes the pointers of a, in a's order and each once,
    // that b holds; returns the new count.  This vector must be neither a nor b.
    int intersect(const lvectorv& a, const lvectorv& b) {
        set_count(0);
        for (int i = 1; i <= a.count(); ++i)
            if (b.find(a[i]) > 0) enlist(a[i]);
        return count();
    }
    // Inserts p into a vector ascending by address; nothing when present.
    void insert_sorted(lvector* p) {
        std::less<lvector*> before;
        for (int i = 1; i <= count(); ++i) {
            if ((*this)[i] == p) return;
            if (before(p, (*this)[i])) {
                insert(i, p);
                return;
            }
        }
        append(p);
    }
    // insert_sorted of every pointer of o in its order.
    void insert_sorted_all(const lvectorv& o) {
        for (int i = 1; i <= o.count(); ++i) insert_sorted(o[i]);
    }
    // Removes the null slots, keeping the order of the rest.
    void compact() {
        int n = 0;
        for (int i = 1; i <= count(); ++i)
            if ((*this)[i]) (*this)[++n] = (*this)[i];
        set_count(n);
    }
};

// Work lvectors shared by the threads of a run.
using lvectorpool = work_pool<lvectorv_traits>;
