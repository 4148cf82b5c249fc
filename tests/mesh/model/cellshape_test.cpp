// The cell shapes' node table: vertices at the corners, the inner nodes of
// every edge at equal steps from its first end in the edge order, the face
// nodes at face centres, and every row a barycentric point.
#include <gtest/gtest.h>

#include "mesh/model/cellshape.h"

using namespace meshbasis;

TEST(CellShapes, NodeTableAgreesWithTheEdgeOrders) {
    for (int s = 1; s < mesh_codes; ++s) {
        SCOPED_TRACE(name[s]);
        const selector b = selector(s);
        ASSERT_NE(node_coords[s], nullptr);
        const int d = dimension[s];
        for (int k = 1; k <= nodes[s]; ++k) {
            double sum = 0;
            for (int i = 0; i < 4; ++i) {
                EXPECT_GE(node_coords[s][k][i], 0);
                if (i > d) {
                    EXPECT_EQ(node_coords[s][k][i], 0);
                }
                sum += node_coords[s][k][i];
            }
            EXPECT_NEAR(sum, 1, 1e-15) << "node " << k;
        }
        for (int k = 1; k <= vertices[s]; ++k)
            for (int i = 0; i < 4; ++i) EXPECT_EQ(node_coords[s][k][i], i == k - 1 ? 1 : 0);
        if (order[s] < 2) {
            EXPECT_EQ(edge_nodes(b, 1), nullptr);
            continue;
        }
        const int m = order[s] + 1;
        for (int e = 1; e <= edge_count(b); ++e) {
            const std::uint8_t* row = edge_nodes(b, e);
            ASSERT_NE(row, nullptr);
            for (int j = 2; j < m; ++j) {
                double t = double(j - 1) / (m - 1);
                const double* p = node_coords[s][row[j - 1]];
                EXPECT_NEAR(p[row[0] - 1], 1 - t, 1e-15) << "edge " << e << " node " << int(row[j - 1]);
                EXPECT_NEAR(p[row[m - 1] - 1], t, 1e-15) << "edge " << e << " node " << int(row[j - 1]);
            }
        }
    }
    // The cubic cells' face nodes sit at the face centres.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(node_coords[tri10][10][i], 1.0 / 3, 1e-15);
    for (int f = 1; f <= 4; ++f)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(node_coords[tet20][16 + f][tet_faces[f - 1][i] - 1], 1.0 / 3, 1e-15);
}

TEST(CellShapes, NodeNaturalReadsTheTable) {
    double b[4] = {9, 9, 9, 9};
    node_natural(tet10, 5, b);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], node_coords[tet10][5][i]);
    // No node: zeros (beyond the count, no basis, an error basis).
    for (auto [code, k] : {std::pair{int(tri9), 10}, {int(no_basis), 1}, {int(trierr), 1}, {int(tri3), 0}}) {
        node_natural(selector(code), k, b);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], 0) << code << " " << k;
    }
}
