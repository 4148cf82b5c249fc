// Node-ring retriangulation (see ringfill.h).
#include "mesh/repair3d/ringfill.h"

#include <algorithm>
#include <cmath>

#include "base/runtime/rtexception.h"
#include "mesh/model/coremesh.h"
#include "mesh/repair3d/ringtable.h"

namespace {

// The code of the chord between ring positions a and b, smaller first.
int chord_code(int a, int b) { return a < b ? a * 256 + b : b * 256 + a; }

// Whether a chord code (either orientation) is in a list.
bool listed(const lvector& list, int a, int b) {
    // Both orientations are tested, since a list may hold either: positions 2 and 5 give 517 or
    // 1282.
    const int c1 = a * 256 + b, c2 = b * 256 + a;
    for (int i = 1; i <= list.count(); ++i)
        if (list[i] == c1 || list[i] == c2) return true;
    return false;
}

// Removes every entry of a chord (either orientation) from a list.
void unlist(lvector& list, int a, int b) {
    const int c1 = a * 256 + b, c2 = b * 256 + a;
    int w = 0;
    // Compacts in place: w never passes i, so no entry is overwritten before it is read, and the
    // kept codes stay in order.
    for (int i = 1; i <= list.count(); ++i)
        if (list[i] != c1 && list[i] != c2) list[++w] = list[i];
    list.set_count(w);
}

double distance2(const coremesh& m, int a, int b) {
    const dpoint3 d = m.POS[a] - m.POS[b];
    return dot(d, d);
}

}  // namespace

ringfill::ringfill() {
    triangles.Create(0, 3, 21);
    chord_len.create(0, 21);
    existing.create(0, 21);
    used.create(0, 21);
    cells.create(0, 21);
    existing_a.create(0, 21);
    existing_b.create(0, 21);
}

// Works in two stages: chords already in the mesh become demands on the result, then the table
// entries for this ring size are scored and the best is remembered by number, to be unpacked into
// mesh nodes at the end.
int ringfill::fill_ring(const coremesh& m, int apex, const lvector& ring, lvector& blocked, int loose) {
    QV_TRACE("ringfill::fill_ring");
    const int k = ring.count();
    if (k < 3 || k > ringtable::largest_ring) return 0;
    auto R = [&](int i) { return ring[i]; };

    // The chords the mesh already has; one that cuts off a single node
    // counts only when that corner's cell over the apex is positive.
    existing.set_count(0);
    existing_a.set_count(0);
    existing_b.set_count(0);
    for (int i = 1; i <= k; ++i)
        for (int j = i + 2; j <= k; ++j) {
            // Positions 1 and k meet across the closing side of the ring, so this pair is a side
            // and not a chord.
            if (i == 1 && j == k) continue;
            if (m.common_cells(cells, R(i), R(j)) == 0) continue;
            if (j == i + 2 && m.node_volume(R(j), R(j - 1), R(i), apex) <= 0) continue;
            // The chord from 1 to k - 1 cuts off node k around the ring's closing side, which the
            // j == i + 2 test does not see.
            if (i == 1 && j == k - 1 && m.node_volume(R(k), R(j), R(i), apex) <= 0) continue;
            existing.append(chord_code(i, j));
            // An existing chord is demanded below; left in the blocked list it would rule out
            // every candidate.
            unlist(blocked, i, j);
        }
    used.resize(existing.count());

    int best = 0;
    double best_q = 1e300, best_spread = 1e300;
    const int n = ringtable::count(k);
    for (int e = 1; e <= n; ++e) {
        const std::uint16_t* t = ringtable::entry(k, e);
        used.fill(0);
        double vmin = 1e300, vmax = 0, sum = 0, last = 0;
        bool rejected = false;
        for (int s = 0; s < k - 2 && !rejected; ++s) {
            const int a = ringtable::first(t[s]), b = ringtable::tip(t[s]), c = ringtable::last(t[s]);
            const int code = chord_code(a, c);
            for (int x = 1; x <= existing.count(); ++x)
                if (existing[x] == code) used[x] = 1;
            if (listed(blocked, a, c)) rejected = true;
            const double v = m.node_volume(R(a), R(c), R(b), apex);
            vmin = std::min(vmin, v);
            vmax = std::max(vmax, v);
            last = distance2(m, R(a), R(c));
            sum += last;
        }
        if (rejected) continue;
        bool valid = true;
        // A candidate must hold all the existing chords. If two of them cross, no triangulation
        // can, and the result is 0.
        for (int x = 1; x <= used.count(); ++x)
            if (!used[x]) valid = false;
        // Volumes 0.5 and 6 fail here, as 0.5 is not above 0.6; a loose call skips even the sign
        // test.
        if (!loose && !(vmin > 0 && vmin > 0.1 * vmax)) valid = false;
        if (!valid) continue;
        // The last triangle's chord repeats a diagonal, so it is taken out of the sum: a ring of 5
        // has 3 triangles but 2 diagonals. A ring of 3 has none and scores 0.
        const double q = k == 3 ? 0.0 : std::sqrt(std::max(0.0, sum - last) / (k - 3));
        const double spread = vmax - vmin;
        // Within 0.1% of the best, the smaller spread of volumes decides; ties keep the earlier.
        if (q < 0.999 * best_q || (q >= 0.999 * best_q && q < 1.001 * best_q && spread < 0.999 * best_spread)) {
            best = e;
            best_q = q;
            best_spread = spread;
        }
    }

    if (!best) {
        triangles.Resize(0, 3, 21);
        chord_len.set_count(0);
        quality = 1e300;
        longest = 0;
        return 0;
    }
    const std::uint16_t* t = ringtable::entry(k, best);
    triangles.Resize(k - 2, 3, 21);
    chord_len.resize(k - 2);
    longest = 0;
    for (int s = 0; s < k - 2; ++s) {
        const int a = ringtable::first(t[s]), b = ringtable::tip(t[s]), c = ringtable::last(t[s]);
        triangles(s + 1, 1) = R(a);
        triangles(s + 1, 2) = R(b);
        triangles(s + 1, 3) = R(c);
        chord_len[s + 1] = std::sqrt(distance2(m, R(a), R(c)));
        longest = std::max(longest, chord_len[s + 1]);
    }
    for (int x = 1; x <= existing.count(); ++x) {
        // Undoes the chord code: 517 gives 517 >> 8 = 2 and 517 & 255 = 5.
        existing_a.append(R(existing[x] >> 8));
        existing_b.append(R(existing[x] & 255));
    }
    quality = best_q;
    return k - 2;
}
