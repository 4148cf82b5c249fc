// The basis tables and the natural coordinates of local nodes.
#include "mesh/cellshape.h"

#include <cstring>

namespace meshbasis {

// Tables indexed by basis code, and the lookup of where each local node sits in its cell. The
// columns are parallel, so an entry's position must match the selector value in every one.
// node_natural settles vertices first, then walks the rows of edge_nodes, with edge_count as its
// bound and the order as row length; what remains are face centres.
const char name[all_codes][10] = {"no_basis", "lin2", "lin3", "lin4", "tri3", "tri6",
                                  "tri9", "tri10", "tet4", "tet10", "tet20", "linerr",
                                  "trierr", "teterr", "linerr2", "trierr3", "teterr4"};
const std::uint8_t nodes[all_codes] = {1, 2, 3, 4, 3, 6, 9, 10, 4, 10, 20, 1, 1, 1, 2, 3, 4};
const std::uint8_t dimension[all_codes] = {0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 1, 2, 3, 1, 2, 3};
const std::uint8_t vertices[all_codes] = {0, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 0, 0, 0, 0, 0, 0};
const std::uint8_t order[all_codes] = {0, 1, 2, 3, 1, 2, 3, 3, 1, 2, 3, 0, 0, 0, 0, 0, 0};
const selector linear[all_codes] = {0, 1, 1, 1, 4, 4, 4, 4, 8, 8, 8, 1, 4, 8, 1, 4, 8};
const std::uint8_t side_nodes[all_codes] = {0, 1, 1, 1, 2, 3, 4, 4, 3, 6, 10, 0, 0, 0, 0, 0, 0};

const char* label(int code) { return code >= 0 && code < all_codes ? name[code] : "?"; }

namespace {

const std::uint8_t lin3_edges[1][3] = {{1, 3, 2}};
const std::uint8_t lin4_edges[1][4] = {{1, 3, 4, 2}};
const std::uint8_t tri6_edges[3][3] = {{2, 4, 3}, {3, 5, 1}, {1, 6, 2}};
// Edge k lies opposite vertex k. midsides2 relies on this numbering: node t of side k is 3 + k +
// 3(t - 1), so side 1 holds 4 and 7.
const std::uint8_t tri9_edges[3][4] = {{2, 4, 7, 3}, {3, 5, 8, 1}, {1, 6, 9, 2}};
const std::uint8_t tet10_edges[6][3] = {{2, 5, 3}, {3, 6, 1}, {1, 7, 2}, {4, 8, 1}, {4, 9, 2}, {4, 10, 3}};
const std::uint8_t tet20_edges[6][4] = {{2, 5, 11, 3}, {3, 6, 12, 1}, {1, 7, 13, 2},
                                        {4, 8, 14, 1}, {4, 9, 15, 2}, {4, 10, 16, 3}};

}  // namespace

// Does not check e, which must lie in 1..edge_count(b).
const std::uint8_t* edge_nodes(selector b, int e) {
    switch (b) {
    case lin3: return lin3_edges[e - 1];
    case lin4: return lin4_edges[e - 1];
    case tri6: return tri6_edges[e - 1];
    case tri9:
    // Node 10 of tri10 is interior, so its edges match those of tri9.
    case tri10: return tri9_edges[e - 1];
    case tet10: return tet10_edges[e - 1];
    case tet20: return tet20_edges[e - 1];
    default: return nullptr;
    }
}

int edge_count(selector b) {
    int d = known(b) ? dimension[b] : 0;
    return d == 1 ? 1 : d == 2 ? 3 : d == 3 ? 6 : 0;
}

void node_natural(selector b, int k, double out[4]) {
    std::memset(out, 0, 4 * sizeof(double));
    // Bad input leaves all four coordinates zero, whereas a placed node's coordinates sum to one.
    if (!known(b) || k < 1 || k > nodes[b]) return;
    int v = vertices[b];
    if (k <= v) {
        out[k - 1] = 1;
        return;
    }
    // Inner nodes of an edge sit at equal steps from its first end.
    int m = order[b] + 1;
    for (int e = 1; e <= edge_count(b); ++e) {
        const std::uint8_t* row = edge_nodes(b, e);
        if (!row) break;
        for (int j = 2; j < m; ++j)
            if (row[j - 1] == k) {
                // For lin4 node 4 the row is 1, 3, 4, 2, so j = 3 and t = 2/3, giving L1 = 1/3 and
                // L2 = 2/3.
                double t = double(j - 1) / double(m - 1);
                out[row[0] - 1] = 1 - t;
                out[row[m - 1] - 1] = t;
                return;
            }
    }
    if (b == tri10 && k == 10) {
        out[0] = out[1] = out[2] = 1.0 / 3;
    } else if (b == tet20 && k >= 17) {
        // Node 16 + f is the centre of the face opposite vertex f.
        for (int i = 0; i < 3; ++i) out[tet_faces[k - 17][i] - 1] = 1.0 / 3;
    }
}

}  // namespace meshbasis
