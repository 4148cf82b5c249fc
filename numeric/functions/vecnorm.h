// Norm accumulators: the p-th root of the mean of |x|^p over a stream of
// values, for a power p from 1 to 16, with a guard that saturates the sum
// at 1e300 instead of overflowing.  Solution control keeps one accumulator
// per thread or stage for its residual, error and time-step measures and
// merges them before it takes the root.
#pragma once

#include <cmath>

// A power-mean accumulator.
class vecnorm {
public:
    // An empty accumulator for the power p.
    explicit vecnorm(int p);

    // Forgets the values added; power and limit stay.
    void clear() {
        sum = 0.0;
        count = 0;
    }
    // Adds one value; a magnitude above the limit saturates the sum.
    void add(double x) {
        ++count;
        if (std::fabs(x) <= limit)
            sum += power_of(x);
        else
            sum = saturated;
    }
    // |x|^p, or 1e300 above the limit; UNCLE "Bad Norm Selector" for p outside 1..16.
    double power_of(double x) const;
    // Adds the other accumulator's sum and count.
    void merge(const vecnorm& other) {
        sum += other.sum;
        count += other.count;
    }
    // sum / count, or the sum itself when nothing was added.
    double mean() const { return count == 0 ? sum : sum / count; }
    // The norm: the p-th root of the mean; 0 when nothing was added.
    double value() const { return count == 0 ? 0.0 : root(sum / count); }
    // The p-th root of y.
    double root(double y) const;

    static constexpr double saturated = 1e300;  // the sum after an overflow

    int power;     // p
    int count;     // number of values added
    double limit;  // largest magnitude raised to the power
    double sum;    // sum of the p-th powers
};
