// The 1-based vector of untyped pointers: lists of objects of several kinds
// kept by the problem data and the equation analysis, and the numbering of
// common subexpressions of expression trees.  A pvector never owns what its
// slots point to (release frees only the slot array) and is never a view.
// Slot 0 must stay null: releasing a vector whose slot 0 holds anything is
// an internal error.
#pragma once

#include <cstdio>
#include <string>

#include "base/containers/vecbase.h"

// Traits of the pointer vector.
struct pvector_traits {
    using value_type = void*;
    static constexpr const char* name = "pvector";
    static constexpr const char* slot0_message = "pvector zero store!";
    // "%8p ".
    static void format(std::string& out, void* p, int) { vecdetail::appendf(out, "%8p ", p); }
};

// The 1-based vector of untyped pointers.
class pvector : public basic_vector<pvector_traits> {
    using base = basic_vector<pvector_traits>;

public:
    using base::base;
    pvector() noexcept = default;

    // Count n and at least max(cap, n) null slots.
    pvector& Create(int n, int cap = -1) {
        create(n, cap);
        return *this;
    }
    // Sets the count, growing with null slots when needed.
    pvector& Resize(int n, int cap = -1) {
        resize(n, cap);
        return *this;
    }
    // Frees the slot array; UNCLE "pvector zero store!" when slot 0 is not null.
    void Release() { release(); }

    // The index of p: its first slot when present, else the first null slot
    // (which receives p), else a new slot at the end.  A null p returns 0.
    int enlist(void* p) {
        if (!p) return 0;
        int n = count();
        void** s = elements();
        for (int i = 0; i < n; ++i)
            if (s[i] == p) return i + 1;
        for (int i = 0; i < n; ++i)
            if (!s[i]) {
                s[i] = p;
                return i + 1;
            }
        return append(p);
    }
    // "\n        <title>\n", then rows of k slots, each row labelled "%5u | "
    // with the index of its first slot and each pointer "%8p " (an empty
    // vector gives one row label).
    void print(FILE* f, const char* title, int k) const;
    // The layout of the list prints, each pointer "%8p ".
    void print_list(FILE* f, const char* title, int k) const { base::print_list(f, title, 0, k); }
};

inline void pvector::print(FILE* f, const char* title, int k) const {
    std::string s;
    vecdetail::appendf(s, "\n        %s\n", title ? title : "");
    if (k < 1) k = 1;
    int n = count();
    int i = 1;
    do {
        vecdetail::appendf(s, "%5u | ", unsigned(i));
        for (int j = i; j < i + k && j <= n; ++j) pvector_traits::format(s, (*this)[j], 0);
        s += '\n';
        i += k;
    } while (i <= n);
    vecdetail::put(f, s);
}
