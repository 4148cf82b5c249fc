// The per-thread memory figures written into an lvector.
#include "base/containers/lvector.h"

std::uint32_t thread_kbytes(lvector& v) {
    QV_TRACE("lvector::thread_kbytes");
    int n = registry.count.load();
    if (v.count() != n) v.resize(n, -1);
    // thread_memory_totals writes slots 0..n-1; slot 0 is the position just
    // before element 1, which the vector keeps physically when it owns storage.
    std::uint32_t out[thread_registry::slots + 1] = {};
    for (int i = 1; i < n && i <= v.count(); ++i) out[i] = std::uint32_t(v[i]);
    std::uint32_t total = thread_memory_totals(out, n - 1);
    for (int i = 1; i < n && i <= v.count(); ++i) v[i] = std::int32_t(out[i]);
    return total;
}
