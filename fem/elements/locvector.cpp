// Growth and release of the local-point vectors.
#include "fem/elements/locvector.h"

#include <cstring>

#include "base/runtime/rtcontext.h"

namespace fem {

void locvector::resize(int n, int cap) {
    QV_TRACE("locvector::resize");
    int c = n > cap ? n : cap;
    // Growth only: a smaller n changes just count, and records above it stay allocated for later
    // use. From capacity 4 to 6, pointers 1..4 are carried over and only records 5 and 6 are
    // created.
    if (capacity < c) {
        // The trailing () nulls every slot, so slot 0 and slots not yet filled hold null rather
        // than garbage.
        auto** grown = new localize*[std::size_t(c) + 1]();
        count_allocated(std::int64_t(sizeof(localize*)) * (c + 1));
        for (int i = 1; i <= capacity; ++i) grown[i] = slots[i];
        if (slots) {
            delete[] slots;
            count_allocated(-std::int64_t(sizeof(localize*)) * (capacity + 1));
        }
        slots = grown;
        int old = capacity;
        // The capacity covers only records that exist, so an allocation failure leaves a sound vector.
        for (int i = old + 1; i <= c; ++i) {
            slots[i] = new localize();
            count_allocated(std::int64_t(sizeof(localize)));
            capacity = i;
        }
    }
    count = n;
}

void locvector::destruct() {
    QV_TRACE("locvector::destruct");
    for (int i = 1; i <= capacity; ++i)
        if (slots[i]) {
            delete slots[i];
            count_allocated(-std::int64_t(sizeof(localize)));
            slots[i] = nullptr;
        }
    if (slots) {
        delete[] slots;
        count_allocated(-std::int64_t(sizeof(localize*)) * (capacity + 1));
    }
    slots = nullptr;
    count = capacity = 0;
}

void locvector2::resize(int n, int cap) {
    QV_TRACE("locvector2::resize");
    int c = n > cap ? n : cap;
    if (capacity < c) {
        auto* grown = new locvector[std::size_t(c) + 1];
        count_allocated(std::int64_t(sizeof(locvector)) * (c + 1));
        // The new array is allocated first, so a failing new leaves the old vectors in place.
        // destruct zeroes count, capacity and the pointer, so all three must be set after it.
        destruct();
        vectors = grown;
        capacity = c;
    }
    count = n;
}

void locvector2::destruct() {
    QV_TRACE("locvector2::destruct");
    if (vectors) {
        // Runs down to 0 because the array also constructs element 0. The destructors run by
        // delete[] then find nothing left to release.
        for (int i = capacity; i >= 0; --i) vectors[i].destruct();
        delete[] vectors;
        count_allocated(-std::int64_t(sizeof(locvector)) * (capacity + 1));
    }
    vectors = nullptr;
    count = capacity = 0;
}

}  // namespace fem
