// Line meshes: natural coordinates on a line cell, the neighbour table of a
// line mesh, and the spacing of nodes along a segment.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/model/coremesh.h"

// Projects p onto the line from node 1 to node 2, so distance off the line does not show. The
// result is at most 0 between the nodes and positive beyond them: with nodes at 0 and 4, p = 5
// gives t = 1.25 and returns 0.25. A cell of zero length gives t = 0.
double coremesh::inlin2(int c, const dpoint3& p, double* out) const {
    const dpoint3& a = POS[NODIX(c, 1)];
    const dpoint3& b = POS[NODIX(c, 2)];
    dpoint3 e = b - a;
    double ee = dot(e, e);
    double t = ee > 0 ? dot(p - a, e) / ee : 0;
    out[0] = t;
    out[1] = 1 - t;
    return -std::min(t, 1 - t);
}

void coremesh::resolve_nabors1() {
    QV_TRACE("coremesh1::resolve_nabors1");
    NABOR.fill(0);
    for (int n = 1; n <= NODES; ++n) {
        if (!(NODEFLAGS[n] & node_alive) || NODECELLS[n].count() < 2) continue;
        int c1 = NODECELLS[n][1], c2 = NODECELLS[n][2];
        // Side k lies opposite vertex k, so a node in slot 1 is crossed through NABOR slot 2. The
        // two cells must hold the node in opposite slots, that is, run in the same direction.
        if (NODIX(c1, 1) == n && NODIX(c2, 2) == n) {
            NABOR(c1, 2) = c2;
            NABOR(c2, 1) = c1;
        } else if (NODIX(c1, 2) == n && NODIX(c2, 1) == n) {
            NABOR(c1, 1) = c2;
            NABOR(c2, 2) = c1;
        } else {
            FILE* f = current_context()->log_stream;
            std::fprintf(f, "Bad 1D Nabors (%d,%d)\n", c1, c2);
            print(f, "BAD 1D NABORS", 0);
            Thrower::internal_error("Bad 1D Nabors");
        }
    }
}

// Truncation toward zero of T + 0.5 away from zero.
static long long round_half(double t) {
    return t < 0 ? -static_cast<long long>(std::fabs(t) + 0.5) : static_cast<long long>(t + 0.5);
}

// Integrates 1/h over samples of the wanted size h, then places nodes at equal steps of that
// integral. With all sizes 2 and len 10, T = 5 gives nodes 2 apart; k = 8 forces eight intervals
// of 1.25.
void coremesh::spreadout(dvector& pos, dvector& spacing, double hs, double hm, double he, double len, double g,
                         int k) {
    QV_TRACE("coremesh1::spreadout");
    if (!(len > 0)) {
        pos.resize(1);
        spacing.resize(1);
        pos[1] = spacing[1] = 0;
        return;
    }
    if (!(hs > 0)) hs = hm;
    if (!(he > 0)) he = hm;
    double hmin = std::min({hs, he, hm, len});
    if (!(hmin > 0)) hmin = len;
    double ratio = len / hmin;
    // Tested before the cast, which bounds both the int conversion and the sample arrays.
    if (ratio > 1e7) Thrower::internal_error("SPREADOUT SAMPLE OVERFLOW");
    int n = std::max(int(ratio) + 1, 2);
    dvector x(n), h(n), S(n);
    for (int i = 1; i <= n; ++i) {
        x[i] = (i - 1) * len / (n - 1);
        // The size grows by g per unit length from either end, up to hm.
        h[i] = std::min({hs + g * x[i], he + g * (len - x[i]), hm});
    }
    S[1] = 0;
    for (int i = 1; i < n; ++i) S[i + 1] = S[i] + (x[i + 1] - x[i]) / (0.5 * (h[i + 1] + h[i]));
    double T = S[n];
    long long m = std::max<long long>(round_half(T), k);
    if (m < 1) m = 1;
    if (m > 10000000) Thrower::internal_error("SPREADOUT NODE OVERFLOW");
    pos.resize(int(m) + 1);
    spacing.resize(int(m) + 1);
    // i is not reset per node because s only increases; stopping at n - 1 keeps i + 1 a valid
    // sample.
    int i = 1;
    for (int j = 1; j <= m + 1; ++j) {
        double s = (j - 1) * T / double(m);
        while (i < n - 1 && !(s < S[i + 1])) ++i;
        double w = S[i + 1] - S[i];
        double f = w != 0 ? (s - S[i]) / w : 0;
        pos[j] = x[i] + f * (x[i + 1] - x[i]);
        spacing[j] = h[i] + f * (h[i + 1] - h[i]);
    }
    int last = int(m) + 1;
    // Limits each spacing to the gaps actually made, which are smaller than h when k raised m.
    for (int j = 1; j <= last; ++j) {
        double cap = j == 1 ? pos[2] - pos[1] : j == last ? pos[last] - pos[last - 1] : 0.5 * (pos[j + 1] - pos[j - 1]);
        spacing[j] = std::min(spacing[j], cap);
    }
}
