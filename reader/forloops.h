// The stack of open REPEAT loops of a read.
//
// A REPEAT loop has no tree: the reader rewinds its text to the start of
// the loop body and reads the body again for every value of the loop
// variable.  Each open loop keeps its variable's name, its current value,
// its first value, step and limit, and where its body begins; the innermost
// loop is the last (records numbered from 1).
#pragma once

#include <memory>
#include <vector>

#include "base/text/bstring.h"
#include "base/text/textloc.h"

// One open REPEAT loop.
struct forloop {
    bstring name;        // the loop variable's name
    double value = 0;    // its current value
    double start = 0;    // the first value
    double step = 1;     // the increment
    double limit = 0;    // the last value allowed
    textloc body;        // where the loop body begins
    long passes = 0;     // passes read so far
    long max_passes = 1; // passes the header's values allow
};

// The open loops, numbered from 1; the innermost is the last.
class forloops {
public:
    forloops() = default;
    forloops(const forloops&) = delete;
    forloops& operator=(const forloops&) = delete;
    ~forloops() { destruct(); }

    // Pushes a loop whose value is its start; returns its number (the new count).
    int new_forloop(const bstring& name, double start, double step, double limit, const textloc& body);
    // Deletes the innermost loop.
    void pop();
    // Deletes every loop and zeroes the pass count.
    void destruct();
    // Number of open loops.
    int count() const { return int(loops_.size()); }
    // Loop n (1-based).
    forloop& operator[](int n) { return *loops_[size_t(n - 1)]; }
    // The innermost loop (the stack must not be empty).
    forloop& innermost() { return *loops_.back(); }

    // Passes of every loop since the last destruct (a read's budget).
    long total_passes = 0;

private:
    std::vector<std::unique_ptr<forloop>> loops_;
};
