// The 1-based vector of unsigned 32-bit numbers: lvector's members with
// arithmetic modulo 2^32 and unsigned order.  Its prints write "%*d", so
// values of 2^31 and above appear negative; its index sort writes a uvector.
#pragma once

#include <cstdint>

#include "base/containers/vecbase.h"
#include "base/containers/vecformat.h"

// Traits of the unsigned vector.
struct uvector_traits : int_format<std::uint32_t> {
    using value_type = std::uint32_t;
    static constexpr const char* name = "uvector";
};

// The 1-based vector of unsigned 32-bit numbers.
class uvector : public basic_vector<uvector_traits> {
    using base = basic_vector<uvector_traits>;

public:
    using base::base;
    uvector() noexcept = default;

    // perm becomes the permutation of 1..count listing the elements in
    // ascending order (the heap index sort of lvector::sort_index).
    void sort_index(uvector& perm) const {
        int n = count();
        if (perm.count() != n || perm.capacity() < n) perm.resize(n, n);
        const std::uint32_t* a = elements();
        vecdetail::heap_index_sort(perm, n, [a](int t) { return a[t - 1]; });
    }
};
