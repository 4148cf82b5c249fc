// Nice ranges: the tick step of an axis or a set of contour levels as a
// mantissa of 1, 2, 3 or 5 times a power of ten, with the first and last
// tick index; logarithmic ranges also carry the density of the ticks
// inside a decade.
#pragma once

#include "base/containers/vecbase.h"

// The result of a nice-range computation.
struct rangeinfo {
    double mantissa = 1;   // step mantissa (for a degenerate range its upper end)
    double scale = 1;      // 10^exponent; the step is mantissa * scale
    int first = 0;         // index of the first tick: its value is first * step
    int last = 0;          // index of the last tick
    int decade_code = 0;   // logarithmic ranges: 1..4, the ticks inside a decade
    int exponent = 0;      // the power of ten of scale
    int subdivisions = 1;  // minor intervals per step
    // The step between ticks.
    double step() const { return mantissa * scale; }
};

struct rangeinfovector_traits {
    using value_type = rangeinfo;
    static constexpr const char* name = "rangeinfovector";
};

// The 1-based vector of nice ranges.
using rangeinfovector = basic_vector<rangeinfovector_traits>;
