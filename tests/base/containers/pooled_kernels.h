// The check that a floating vector's pooled kernels equal its serial ones
// bit for bit, shared by the tests of the double and the float vectors.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/runtime/servicethread.h"

namespace pooled_kernels {

// A vector of n irregular values (some negative, zero and -0.0).
template <class V>
V sample(int n, double shift) {
    using T = typename V::value_type;
    V v(n);
    for (int i = 1; i <= n; ++i) v[i] = T(std::sin(i * 0.7 + shift) * (i % 5 == 0 ? 0.0 : 10.0 + i));
    if (n >= 3) v[3] = -T(0);
    return v;
}

// Runs every case (a name and run(z, x, y, pool)) serially, on pool and on
// the one-worker pool one, on vectors of several lengths (the longest long
// enough for a pass), and expects the three results to hold the same bits.
template <class V, class Cases>
void expect_pooled_equal_serial(const Cases& cases, ServiceThreadVector& pool, ServiceThreadVector& one) {
    for (int n : {0, 1, 3, 10, 1001, ServiceThreadVector::min_pass_size + 3}) {
        V x = sample<V>(n, 0.3), y = sample<V>(n, 1.1);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n));
            V serial = sample<V>(n, 2.0), pooled = sample<V>(n, 2.0), single = sample<V>(n, 2.0);
            c.run(serial, x, y, nullptr);
            c.run(pooled, x, y, &pool);
            c.run(single, x, y, &one);
            ASSERT_EQ(serial.count(), pooled.count());
            for (int i = 1; i <= serial.count(); ++i) {
                ASSERT_EQ(std::memcmp(&serial[i], &pooled[i], sizeof(serial[i])), 0) << i;
                ASSERT_EQ(std::memcmp(&serial[i], &single[i], sizeof(serial[i])), 0) << i;
            }
        }
    }
}

}  // namespace pooled_kernels
