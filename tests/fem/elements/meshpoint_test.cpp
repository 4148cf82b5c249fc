// Mesh cell records loaded into element records, and the mesh's cell points
// following curved cells once the discretisation has registered its points.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "fem/gridhelp.h"
#include "fem/elements/localize.h"
#include "fem/elements/meshpoint.h"
#include "fem/elements/shapefun.h"
#include "mesh/model/compmesh.h"

// Inside the namespace, element, localize and quadrature are the discretisation's records.
namespace fem {

namespace {

// A tri6 record on the unit right triangle with its first side bent outward by bend.
void bent_record(cell_record& r, double bend) {
    r.size_for(6);
    r.cell = 9, r.region = 2, r.basis = tri6, r.nodes = 6, r.dim = 2, r.curved = 1;
    for (int s = 1; s <= 3; ++s) r.nabors[s] = 10 + s;
    for (int i = 1; i <= 6; ++i) {
        const double* b = basis_node_coords[tri6][i];
        r.nodix[i] = 100 + i;
        r.coords[i] = {b[1] + bend * b[1] * b[2], b[2] + bend * b[1] * b[2], 0};
    }
}

}  // namespace

TEST(MeshPoints, LoadCellCopiesTheRecord) {
    cell_record r;
    bent_record(r, 0.2);
    element e(tri3);
    load_cell(e, r);
    EXPECT_EQ(e.cell, 9);
    EXPECT_EQ(e.region, 2);
    EXPECT_EQ(e.xbasis, tri6);
    EXPECT_EQ(e.xnodes, 6);
    EXPECT_EQ(e.curved, 1);
    EXPECT_EQ(e.nabors[3], 13);
    EXPECT_EQ(e.nodix[3], 103);
    EXPECT_EQ(e.coords[5].x, r.coords[5].x);
}

TEST(MeshPoints, RegisteredPointsFollowCurvedCells) {
    cell_record r;
    bent_record(r, 0.2);
    element e(tri6);
    load_cell(e, r);
    const double b[4] = {0.05, 0.5, 0.45, 0};
    dpoint3 target = e.map_point(b);
    cell_point_factory before = set_cell_point_factory(nullptr);
    std::unique_ptr<cell_point> straight(make_cell_point(&r));
    straight->locate(&target.x, 1e-6);
    register_mesh_points();
    std::unique_ptr<cell_point> curved(make_cell_point(&r));
    set_cell_point_factory(before);
    curved->locate(&target.x, 1e-6);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(curved->natural[k], b[k], 1e-6);
    EXPECT_GT(std::fabs(straight->natural[0] - b[0]), 1e-3);  // the vertex triangle misses the bend
    // The outward bend adds to the area of the vertex triangle.
    localize p(&e);
    EXPECT_NEAR(curved->cell_area(2), p.cell_area(2), 1e-14);
    EXPECT_GT(curved->cell_area(2), 0.5);
}

}  // namespace fem

TEST(MeshPoints, CarriedValuesInterpolateByTheFieldBasis) {
    // A value vector the mesh carries (the run's solution and time levels) gets
    // its value at a new node from the cell's field basis: a quadratic field is
    // reproduced exactly in quadratic cells (straight ones, loaded with their
    // vertex geometry) and a linear field in linear cells, at points inside
    // and on the sides of the cell.
    auto quadratic = [](double x, double y) { return x * x + 3 * x * y - y * y + 0.5 * x; };
    auto linear = [](double x, double y) { return 2 * x - y + 1; };
    const double at[][2] = {{0.1, 0.05}, {0.2, 0.2}, {0.25, 0.0}, {0.2, 0.1}};
    for (int degree : {1, 2}) {
        SCOPED_TRACE(degree);
        dvector u;
        compmesh m(nullptr, degree == 1 ? meshbasis::tri3 : meshbasis::tri6, true, false);
        m.ULIST.append(&u);
        gridhelp::grid(m, 2, degree);
        auto f = [&](double x, double y) { return degree == 2 ? quadratic(x, y) : linear(x, y); };
        m.resize_node_extras();
        for (int n = 1; n <= m.NODES; ++n) u[n] = f(m.POS[n].x, m.POS[n].y);
        for (const auto& p : at) {
            int n = m.new_node({p[0], p[1], 0}, 0);
            m.load_cell(m.elem1, 1);  // cell 1: (0,0), (1/2,0), (1/2,1/2)
            m.local1->set_element(&m.elem1);
            m.interpolate_node_values(n, *m.local1);
            EXPECT_NEAR(u[n], f(p[0], p[1]), 1e-12) << p[0] << ", " << p[1];
        }
    }
}
