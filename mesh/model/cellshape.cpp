// The basis tables and the natural coordinates of local nodes.
#include "mesh/model/cellshape.h"

#include <cstring>
#include <initializer_list>

namespace meshbasis {

// The position of an entry is its basis code in this table and in each one below, so a new code
// needs an entry at the same place in all of them.
const char name[all_codes][10] = {"no_basis", "lin2", "lin3", "lin4", "tri3", "tri6",
                                  "tri9", "tri10", "tet4", "tet10", "tet20", "linerr",
                                  "trierr", "teterr", "linerr2", "trierr3", "teterr4"};
// no_basis counts one node here, so a zero count can't be used to recognise it; node_natural
// relies on the null entry of node_coords instead.
const std::uint8_t nodes[all_codes] = {1, 2, 3, 4, 3, 6, 9, 10, 4, 10, 20, 1, 1, 1, 2, 3, 4};
const std::uint8_t dimension[all_codes] = {0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 1, 2, 3, 1, 2, 3};
const std::uint8_t vertices[all_codes] = {0, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 0, 0, 0, 0, 0, 0};
const std::uint8_t order[all_codes] = {0, 1, 2, 3, 1, 2, 3, 3, 1, 2, 3, 0, 0, 0, 0, 0, 0};
const selector linear[all_codes] = {0, 1, 1, 1, 4, 4, 4, 4, 8, 8, 8, 1, 4, 8, 1, 4, 8};
const std::uint8_t side_nodes[all_codes] = {0, 1, 1, 1, 2, 3, 4, 4, 3, 6, 10, 0, 0, 0, 0, 0, 0};

const char* label(int code) { return code >= 0 && code < all_codes ? name[code] : "?"; }

namespace {

// Entries are 1-based local node numbers, and row e - 1 belongs to edge e. In a triangle, edge e
// lies opposite vertex e; in a tetrahedron, edges 4 to 6 start at vertex 4.
const std::uint8_t lin3_edges[1][3] = {{1, 3, 2}};
const std::uint8_t lin4_edges[1][4] = {{1, 3, 4, 2}};
const std::uint8_t tri6_edges[3][3] = {{2, 4, 3}, {3, 5, 1}, {1, 6, 2}};
// The inner nodes must run in order from the first end to the second. On edge 1, node 4 has
// coordinates (0, 2/3, 1/3) near vertex 2 and node 7 has (0, 1/3, 2/3) near vertex 3, giving 2, 4,
// 7, 3.
const std::uint8_t tri9_edges[3][4] = {{2, 4, 7, 3}, {3, 5, 8, 1}, {1, 6, 9, 2}};
const std::uint8_t tet10_edges[6][3] = {{2, 5, 3}, {3, 6, 1}, {1, 7, 2}, {4, 8, 1}, {4, 9, 2}, {4, 10, 3}};
const std::uint8_t tet20_edges[6][4] = {{2, 5, 11, 3}, {3, 6, 12, 1}, {1, 7, 13, 2},
                                        {4, 8, 14, 1}, {4, 9, 15, 2}, {4, 10, 16, 3}};

}  // namespace

// The edge number is not checked: for a curved basis it must be 1..edge_count(b). The pointer
// leads into static tables, so the caller must not free it.
const std::uint8_t* edge_nodes(selector b, int e) {
    switch (b) {
    case lin3: return lin3_edges[e - 1];
    case lin4: return lin4_edges[e - 1];
    case tri6: return tri6_edges[e - 1];
    case tri9:
    // The tenth node of tri10 is the centroid and lies on no edge, so both bases share one table.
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

namespace {

// Rows of the node table: the first d coordinates by code (0, 1, 2 one half,
// 3 one third, 6 two thirds) and the last coordinate 1 minus their sum.
struct node_rows {
    // Row 0 stays unused so that the 1-based local node number is the index; 21 rows therefore
    // hold the 20 nodes of tet20.
    double rows[mesh_codes][21][4] = {};
};

constexpr double code_value(int c) {
    constexpr double third = 1.0 / 3.0;
    switch (c) {
    case 1: return 1;
    case 2: return 0.5;
    case 3: return third;
    case 6: return 2 * third;
    default: return 0;
    }
}

// The last code of each row is there for reading only, since the loop stops after d codes. For
// lin4, row {6, 3} with d = 1 stores 2/3, then 1 - 2/3, which can differ from the stored third in
// the last bit.
constexpr void put_nodes(node_rows& t, selector s, int d, std::initializer_list<std::initializer_list<int>> rows) {
    int j = 0;
    for (const auto& r : rows) {
        ++j;
        double sum = 0;
        int k = 0;
        for (int c : r) {
            if (k == d) break;
            t.rows[s][j][k] = code_value(c);
            sum += t.rows[s][j][k];
            ++k;
        }
        t.rows[s][j][d] = 1 - sum;
    }
}

constexpr node_rows build_node_rows() {
    node_rows t;
    put_nodes(t, lin2, 1, {{1, 0}, {0, 1}});
    put_nodes(t, lin3, 1, {{1, 0}, {0, 1}, {2, 2}});
    put_nodes(t, lin4, 1, {{1, 0}, {0, 1}, {6, 3}, {3, 6}});
    put_nodes(t, tri3, 2, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    put_nodes(t, tri6, 2, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 2, 2}, {2, 0, 2}, {2, 2, 0}});
    // tri9 is tri10 without the centroid node: its row 10 stays zero.
    put_nodes(t, tri9, 2, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 6, 3}, {3, 0, 6}, {6, 3, 0}, {0, 3, 6}, {6, 0, 3},
                           {3, 6, 0}});
    put_nodes(t, tri10, 2, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 6, 3}, {3, 0, 6}, {6, 3, 0}, {0, 3, 6}, {6, 0, 3},
                            {3, 6, 0}, {3, 3, 3}});
    put_nodes(t, tet4, 3, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
    put_nodes(t, tet10, 3, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 2, 2, 0},
                            {2, 0, 2, 0}, {2, 2, 0, 0}, {2, 0, 0, 2}, {0, 2, 0, 2}, {0, 0, 2, 2}});
    // Rows 5..10 hold the node nearer the first end of edges 1..6, rows 11..16 the one nearer the
    // second end, matching tet20_edges. Rows 17..20 are the face nodes, with a zero coordinate for
    // the opposite vertex.
    put_nodes(t, tet20, 3, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 6, 3, 0},
                            {3, 0, 6, 0}, {6, 3, 0, 0}, {3, 0, 0, 6}, {0, 3, 0, 6}, {0, 0, 3, 6},
                            {0, 3, 6, 0}, {6, 0, 3, 0}, {3, 6, 0, 0}, {6, 0, 0, 3}, {0, 6, 0, 3},
                            {0, 0, 6, 3}, {0, 3, 3, 3}, {3, 0, 3, 3}, {3, 3, 0, 3}, {3, 3, 3, 0}});
    return t;
}

// Built by the compiler: no start-up step and no order of initialisation to keep.
constexpr node_rows node_table = build_node_rows();

}  // namespace

const double (*const node_coords[all_codes])[4] = {
    nullptr,
    node_table.rows[lin2], node_table.rows[lin3], node_table.rows[lin4],
    node_table.rows[tri3], node_table.rows[tri6], node_table.rows[tri9], node_table.rows[tri10],
    node_table.rows[tet4], node_table.rows[tet10], node_table.rows[tet20],
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The output is cleared first, so each early return leaves four zeros. Lines and triangles also
// copy four values, because their unused columns are zero in the table.
void node_natural(selector b, int k, double out[4]) {
    std::memset(out, 0, 4 * sizeof(double));
    if (!known(b) || !node_coords[b] || k < 1 || k > nodes[b]) return;
    for (int i = 0; i < 4; ++i) out[i] = node_coords[b][k][i];
}

}  // namespace meshbasis
