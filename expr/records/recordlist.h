// The 1-based list of owned records that the problem records share:
// variables, equations, constraints and parameters.
//
// A list holds count, capacity and an array of capacity + 1 record pointers
// (slot 0 never used).  Appending beyond the capacity grows the array by the
// list's own step (32 for variables and parameters, 8 for equations and
// constraints).  Records and the array are counted in the thread's
// allocated bytes; releasing the list destroys every record.
#pragma once

#include <cstdint>

#include "base/runtime/rtcontext.h"

template <class T, int Step>
class record_list {
public:
    static constexpr int growth = Step;  // slots added when the array is full

    int count = 0;
    int capacity = 0;
    T** items = nullptr;  // capacity + 1 slots

    record_list() = default;
    record_list(const record_list&) = delete;
    record_list& operator=(const record_list&) = delete;
    ~record_list() { release(); }

    // Record n (1-based).
    T& operator[](int n) { return *items[n]; }
    const T& operator[](int n) const { return *items[n]; }
    // Record n, or null outside 1..count.
    T* at(int n) const { return n >= 1 && n <= count ? items[n] : nullptr; }

    // Appends a new default record; returns its number.
    int append_new() {
        if (count + 1 > capacity) grow();
        items[count + 1] = new T;
        count_allocated(std::int64_t(sizeof(T)));
        return ++count;
    }

    // Destroys every record and the array; the list is left empty.
    void release() {
        for (int i = 1; i <= count; ++i) {
            if (!items[i]) continue;
            delete items[i];
            count_allocated(-std::int64_t(sizeof(T)));
            items[i] = nullptr;
        }
        if (items) count_allocated(-array_bytes(capacity));
        delete[] items;
        items = nullptr;
        count = capacity = 0;
    }

private:
    static std::int64_t array_bytes(int cap) { return std::int64_t(sizeof(T*)) * (std::int64_t(cap) + 1); }

    void grow() {
        int cap = capacity + Step;
        T** fresh = new T*[std::size_t(cap) + 1]();
        count_allocated(array_bytes(cap));
        for (int i = 0; i <= capacity && items; ++i) fresh[i] = items[i];
        if (items) count_allocated(-array_bytes(capacity));
        delete[] items;
        items = fresh;
        capacity = cap;
    }
};
