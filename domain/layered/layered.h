// Helpers the steps of the layered build share: guarded reads of its
// per-layer and per-surface tables (a table the reader left short reads as
// empty), BC tag combination, and the plan and built records' small lookups.
#pragma once

#include <cstdint>

#include "base/containers/bitvector.h"
#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "domain/layered/layerdomain.h"

namespace layered {

// Whether bit k of entry i of a per-region bit table is set.
inline bool bit(const bitvector2& t, int i, int k) {
    if (i < 1 || i > t.count()) return false;
    const bitvector& b = t[i];
    return k >= 1 && k <= b.count() && b.test(k);
}
// Entry i of a nested list, or an empty list.
inline const lvector& row(const lvector2& t, int i) {
    static const lvector empty;
    return i >= 1 && i <= t.count() ? t[i] : empty;
}
inline const nvector& row(const nvector2& t, int i) {
    static const nvector empty;
    return i >= 1 && i <= t.count() ? t[i] : empty;
}
inline const nvector& row(const nvector3& t, int i, int k) {
    static const nvector empty;
    if (i < 1 || i > t.count()) return empty;
    return row(t[i], k);
}
// Element k of a list, 0 outside it.
inline int at(const lvector& v, int k) { return k >= 1 && k <= v.count() ? v[k] : 0; }
inline int at(const nvector& v, int k) { return k >= 1 && k <= v.count() ? int(v[k]) : 0; }
// Whether a list holds v.
inline bool holds(const lvector& v, int x) { return x != 0 && v.find(x) > 0; }
// Enters every positive number of a list in a list.
template <class From, class To>
inline void merge_into(To& to, const From& from) {
    for (int k = 1; k <= from.count(); ++k)
        if (from[k] > 0) to.enlist(typename To::value_type(from[k]));
}
// The list of zeros of length n.
inline void zeros(lvector& v, int n) {
    v.resize(n);
    v.fill(0);
}

// Tag a with the conditions of tag b merged in, through the run's store;
// without a store the first non-zero tag stands.
int combine_tags(const domain& d, int a, int b);

}  // namespace layered
