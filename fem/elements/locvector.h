// Vectors of owned local-point records.
//
// An evaluation context keeps one local-point record per quadrature point in
// a `locvector`, and one such vector per cell side in a `locvector2`.  Slots
// are 1-based and slot 0 stays empty; growth creates records only for the
// new slots and moves the existing pointers, so records (and their work
// vectors) survive from cell to cell and across rules of different sizes.
// Every record and slot array is counted against the calling thread.
#pragma once

#include "fem/elements/localize.h"

namespace fem {

class locvector {
public:
    int count = 0;                // records in use
    int capacity = 0;             // slots allocated
    localize** slots = nullptr;   // capacity + 1 slots, slot 0 empty

    locvector() = default;
    locvector(const locvector&) = delete;
    locvector& operator=(const locvector&) = delete;
    ~locvector() { destruct(); }

    // Record i (1..capacity).
    localize& operator[](int i) { return *slots[i]; }
    // Count becomes n; grows to max(n, cap) slots with new records, keeping the old ones.
    void resize(int n, int cap = 0);
    // Destroys every record and the slot array.
    void destruct();
};

class locvector2 {
public:
    int count = 0;                   // inner vectors in use
    int capacity = 0;                // inner vectors allocated
    locvector* vectors = nullptr;    // capacity + 1 inner vectors

    locvector2() = default;
    locvector2(const locvector2&) = delete;
    locvector2& operator=(const locvector2&) = delete;
    ~locvector2() { destruct(); }

    // Inner vector i (1..capacity).
    locvector& operator[](int i) { return vectors[i]; }
    // Count becomes n; a growth replaces the inner vectors with empty ones.
    void resize(int n, int cap = 0);
    // Destroys every inner vector, last first, and the array.
    void destruct();
};

}  // namespace fem
