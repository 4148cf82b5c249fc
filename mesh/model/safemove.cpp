// Node moves that keep every cell around the node the right way round.
#include "mesh/model/safemove.h"

#include <cmath>

namespace {

inline double norm2(const dpoint3& a) { return dot(a, a); }

}  // namespace

// With p given, node n is measured as if it stood at p while the mesh itself stays unchanged; a
// null p measures the cell as it is.
safemove::cell_size safemove::measure_at(const coremesh& m, int c, int n, const dpoint3* p) {
    auto P = [&](int k) -> const dpoint3& {
        int v = m.NODIX(c, k);
        return (p && v == n) ? *p : m.POS[v];
    };
    cell_size out;
    if (m.cell_dim == 3) {
        out.value = coremesh::tet_volume(P(1), P(2), P(3), P(4));
    } else if (m.cell_dim == 2) {
        out.normal = cross(P(2) - P(1), P(3) - P(1));
        out.value = 0.5 * out.normal.z;
    } else {
        out.value = P(2).x - P(1).x;
    }
    return out;
}

bool safemove::keeps(const coremesh& m, const cell_size& before, const cell_size& after, double frac) {
    if (m.cell_dim == 2 && m.space_dim == 3) {
        // A surface cell in space has no fixed up side, so the new normal is projected on the old
        // one; a flipped cell gives a negative product.
        const double old2 = norm2(before.normal);
        return !(dot(after.normal, before.normal) <= frac * old2);
    }
    // With frac 0.1, a cell of size 2 must stay above 0.2. A cell already flat or inverted may
    // only not get worse: -1 to -0.5 passes, -1 to -1.5 fails.
    if (before.value > 0) return !(after.value <= frac * before.value);
    return !(after.value < before.value);
}

bool safemove::keeps_cell(const coremesh& m, int c, int n, const dpoint3& p, double frac) {
    return keeps(m, measure_at(m, c, n, nullptr), measure_at(m, c, n, &p), frac);
}

bool safemove::keeps_cells(const coremesh& m, int n, const dpoint3& p, double frac) {
    // The negated comparisons in keeps would let a NaN pass, so such targets are refused here
    // first.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    const lvector& cells = m.NODECELLS[n];
    for (int i = 1; i <= cells.count(); ++i) {
        const int c = cells[i];
        if (!m.cell_live(c)) continue;
        if (!keeps_cell(m, c, n, p, frac)) return false;
    }
    return true;
}

// Tries the full step, then halves it: two halvings try 1, 0.5 and 0.25. Returns the share taken,
// or 0 with the node left in place.
double safemove::move_node(coremesh& m, int n, const dpoint3& p, int halvings, double frac) {
    const dpoint3 from = m.POS[n];
    double share = 1;
    for (int h = 0; h <= halvings; ++h, share *= 0.5) {
        const dpoint3 to = from + share * (p - from);
        if (keeps_cells(m, n, to, frac)) {
            m.POS[n] = to;
            return share;
        }
    }
    return 0;
}
