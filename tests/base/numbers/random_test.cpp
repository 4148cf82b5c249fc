// The random generator: reproducible sequences, the range and moments of
// its values, the unsigned reading of the seed, a corrupted state, and
// concurrent draws from the shared state.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <thread>
#include <vector>

#include "base/numbers/random.h"
#include "base/runtime/rtexception.h"

namespace {

std::vector<double> draws(ranfstate& s, int n) {
    std::vector<double> v(n);
    for (double& x : v) x = ranf(s);
    return v;
}

}  // namespace

TEST(Random, SameSeedSameSequence) {
    for (int seed : {0, 1, 12345, -7}) {
        SCOPED_TRACE(seed);
        ranfstate a, b;
        ranf_seed(a, seed);
        ranf_seed(b, seed);
        EXPECT_EQ(draws(a, 1000), draws(b, 1000));
    }
    ranfstate a, b;
    ranf_seed(a, 1);
    ranf_seed(b, 2);
    EXPECT_NE(draws(a, 10), draws(b, 10));
}

TEST(Random, SeedIsReadUnsigned) {
    // INT_MIN read as 2^31 reduces to the same start as the seed 11648.
    ranfstate a, b;
    ranf_seed(a, INT_MIN);
    ranf_seed(b, 11648);
    EXPECT_EQ(draws(a, 100), draws(b, 100));
}

TEST(Random, UniformRangeMeanAndVariance) {
    ranfstate s;
    ranf_seed(s, 2024);
    const int n = 200000;
    double sum = 0, sum2 = 0;
    int low = 0;
    for (int i = 0; i < n; ++i) {
        double x = ranf(s);
        ASSERT_GE(x, 0.0);
        ASSERT_LT(x, 1.0);
        sum += x;
        sum2 += x * x;
        if (x < 0.1) ++low;
    }
    double mean = sum / n;
    double var = sum2 / n - mean * mean;
    EXPECT_NEAR(mean, 0.5, 0.005);
    EXPECT_NEAR(var, 1.0 / 12.0, 0.003);
    EXPECT_NEAR(double(low) / n, 0.1, 0.005);
}

TEST(Random, CorruptedStateRaises) {
    ranfstate s;
    ranf_seed(s, 5);
    s.g3 = -100000;
    try {
        ranf(s);
        FAIL() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.message, "BAD RANF");
    }
}

TEST(Random, SharedStateDrawsEveryValueOnceAcrossThreads) {
    // Under the lock, concurrent draws share out exactly the serial sequence.
    const int per_thread = 20000, threads = 4;
    ranf_seed_global(99);
    std::vector<std::vector<double>> got(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&got, t] {
            for (int i = 0; i < per_thread; ++i) got[t].push_back(ranf_global());
        });
    for (auto& th : pool) th.join();
    std::vector<double> all;
    for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
    ranfstate s;
    ranf_seed(s, 99);
    std::vector<double> serial = draws(s, per_thread * threads);
    std::sort(all.begin(), all.end());
    std::sort(serial.begin(), serial.end());
    EXPECT_EQ(all, serial);
}
