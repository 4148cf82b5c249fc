// Element and local-point records: set-up, the geometry map, point location
// round trips in straight, reversed and curved cells, geometry that does not
// depend on orientation, refused degenerate and folded cells, and basis
// values and physical derivatives at a point.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "fem/elements/locvector.h"
#include "fem/raises.h"
#include "fem/elements/shapefun.h"

// Inside the namespace, element, localize and quadrature are the discretisation's records.
namespace fem {

namespace {

using mapping = std::function<dpoint3(const double*)>;

// Loads a cell of field basis s and geometry basis xs whose nodes lie at F(node natural point).
void load(element& e, basis_selector s, basis_selector xs, const mapping& F) {
    // setup comes first because it takes the geometry from the field basis as well; set_geometry
    // then replaces it with xs. The second loop therefore runs over the node count of xs, so a
    // tri6 field on tri3 geometry gets six node numbers but only three positions.
    e.setup(s);
    e.cell = 1;
    e.set_geometry(xs);
    for (int i = 1; i <= e.nodes; ++i) e.nodix[i] = i;
    for (int i = 1; i <= e.xnodes; ++i) e.coords[i] = F(basis_node_coords[xs][i]);
}

// The affine map sending vertex k of the reference cell to v[k].
mapping affine(std::initializer_list<dpoint3> v) {
    // The mapping outlives this call, while the array behind the initializer_list does not. The
    // vertices are therefore copied into a vector, which the lambda captures by value.
    std::vector<dpoint3> vs(v);
    return [vs](const double* b) {
        dpoint3 p;
        // Only as many entries of b are read as there are vertices. With reversed_line, b = (0.3,
        // 0.7) gives x = 0.3 * 3 + 0.7 * 1 = 1.6.
        for (size_t k = 0; k < vs.size(); ++k) p = p + b[k] * vs[k];
        return p;
    };
}

// p must point at three consecutive doubles; callers pass the address of a point's x, so x, y and
// z have to lie next to each other in dpoint3.
double dist(const dpoint3& a, const double* p) {
    return std::sqrt((a.x - p[0]) * (a.x - p[0]) + (a.y - p[1]) * (a.y - p[1]) + (a.z - p[2]) * (a.z - p[2]));
}

// A nodal field f(x, y, z) on the cell's nodes (indexed by global node = local node).
dvector field_on(element& e, const std::function<double(const dpoint3&)>& f) {
    dvector v(e.nodes);
    // Sampling goes through the cell's own map, so the cell must be loaded before. It also works
    // when the field basis has more nodes than the geometry. Because load numbers the nodes 1, 2,
    // 3 and so on, the local index i is also the global index under which the evaluators look up
    // the value.
    for (int i = 1; i <= e.nodes; ++i) v[i] = f(e.map_point(basis_node_coords[e.basis][i]));
    return v;
}

// Runs from x = 3 down to x = 1, so the length is 2 but the derivative of the map is negative.
const mapping reversed_line = affine({{3, 0, 0}, {1, 0, 0}});
const mapping right_triangle = affine({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
// The edges from the first vertex are (0, 1) and (2, 0.5); their cross product is 0 * 0.5 - 1 * 2
// = -2, so the signed area is -1.
const mapping clockwise_triangle = affine({{0, 0, 0}, {0, 1, 0}, {2, 0.5, 0}});
const mapping positive_tet = affine({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
// The edge determinant is -1.5, which gives a signed volume of -1.5 / 6 = -0.25.
const mapping negative_tet = affine({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0.2, 0.1, 1.5}});
// A triangle with its first side bent outward.
const mapping bent_triangle = [](const double* b) {
    // The product b[1] * b[2] vanishes at all vertices and on the two sides through vertex 0, so
    // only the side opposite vertex 0 bends. Its midpoint moves by 0.15 * 0.25 = 0.0375 in x and
    // in y. The bend is quadratic, so tri6 geometry represents it exactly.
    dpoint3 p = right_triangle(b);
    p.x += 0.15 * b[1] * b[2];
    p.y += 0.15 * b[1] * b[2];
    return p;
};
// A reversed tetrahedron with a curved face.
const mapping bent_tet = [](const double* b) {
    dpoint3 p = negative_tet(b);
    // The shift is nonzero only where both b[0] and b[1] are, so the edge between these two
    // vertices bows by up to 0.2 * 0.25 = 0.05 in z while the vertices stay in place.
    p.z += 0.2 * b[0] * b[1];
    return p;
};

}  // namespace

TEST(Element, SetupGivesTheBasisCounts) {
    element e;
    EXPECT_EQ(e.nodes, 1);
    EXPECT_EQ(e.dim, 0);
    EXPECT_EQ(e.curved, 0);
    EXPECT_EQ(e.nabors.count(), 1);
    // Before any setup the reference point is all zeros. Afterwards it holds the centroid of the
    // reference cell, with zeros in the entries the cell's dimension does not use.
    for (double r : e.ref_point) EXPECT_EQ(r, 0);
    e.setup(tri6);
    EXPECT_EQ(e.nodes, 6);
    EXPECT_EQ(e.xnodes, 6);
    // No geometry has been named yet: setup alone makes the tri6 cell isoparametric and marks it
    // as curved, while vbasis still names the straight triangle on its vertices.
    EXPECT_EQ(e.curved, 1);
    EXPECT_EQ(e.vbasis, tri3);
    EXPECT_EQ(e.ref_point[0], 1.0 / 3);
    EXPECT_EQ(e.ref_point[3], 0);
    element t(tet4);
    EXPECT_EQ(t.curved, 0);
    EXPECT_EQ(t.ref_point[3], 0.25);
    EXPECT_EQ(t.vertex_values.count(), 4);
}

TEST(Element, MapPointMeasureAndPrint) {
    element e;
    load(e, tri6, tri6, bent_triangle);
    // At its own node a basis function is 1 and the others are 0, so the map has to return the
    // stored position up to rounding.
    for (int i = 1; i <= 6; ++i) EXPECT_LT(dist(e.map_point(basis_node_coords[tri6][i]), &e.coords[i].x), 1e-15);
    load(e, tri3, tri3, clockwise_triangle);
    // The centroid is the mean of the vertices: x = (0 + 0 + 2) / 3 and y = (0 + 1 + 0.5) / 3 =
    // 0.5.
    dpoint3 c = e.map_point(reference_centroid[2]);
    EXPECT_NEAR(c.x, 2.0 / 3, 1e-15);
    EXPECT_NEAR(c.y, 0.5, 1e-15);
    double a = e.measure();
    // Swapping two vertices reverses the orientation. The measure of a triangle stays the same,
    // whereas that of the tetrahedron below is signed and changes from -0.25 to 0.25.
    std::swap(e.coords[1], e.coords[2]);
    EXPECT_DOUBLE_EQ(e.measure(), a);
    load(e, tet4, tet4, negative_tet);
    double v = e.measure();
    EXPECT_NEAR(v, -1.5 / 6, 1e-15);
    std::swap(e.coords[1], e.coords[2]);
    EXPECT_NEAR(e.measure(), -v, 1e-15);
    char* text = nullptr;
    size_t len = 0;
    // The stream sets text and len only when it is flushed or closed, so fclose has to come before
    // text is read. The buffer then belongs to the caller and is released with free, after its
    // content has been copied.
    FILE* f = open_memstream(&text, &len);
    element t;
    load(t, tri3, tri3, right_triangle);
    t.print(f, "CELL");
    std::fclose(f);
    std::string s(text);
    free(text);
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test;
    // the digits after SAREA= are left unchecked.
    EXPECT_EQ(s.rfind("CELL ELEMENT tri3 CURVED=0\n[1] 1 (0,0,0)\n[2] 2 (1,0,0)\n[3] 3 (0,1,0)\nSAREA=", 0), 0u);
}

TEST(Element, RayFaceMeetsTheChosenFace) {
    element e;
    load(e, tet4, tet4, positive_tet);
    // Face 1 (b1 = 0) is the plane x + y + z = 1... opposite vertex 1 at the origin.
    double b[4] = {0.25, 0.25, 0.25, 0.25};
    // The line from the origin through (0.3, 0.3, 0.3) meets x + y + z = 1 at (1/3, 1/3, 1/3),
    // where b = (0, 1/3, 1/3, 1/3). The call overwrites b with the hit, so each ray starts from a
    // fresh array.
    const double origin[3] = {0, 0, 0}, through[3] = {0.3, 0.3, 0.3};
    EXPECT_TRUE(e.ray_face(b, origin, through, 1, 0.5));
    EXPECT_NEAR(b[0], 0, 1e-12);
    EXPECT_NEAR(b[1], 1.0 / 3, 1e-12);
    double c[4] = {0.25, 0.25, 0.25, 0.25};
    // The coordinates sum to 1.1, so the ray does meet the plane of face 1, but at z = -0.9 / 1.1,
    // about -0.82. That is outside the face, and the answer is false.
    const double beside[3] = {1, 1, -0.9};
    EXPECT_FALSE(e.ray_face(c, origin, beside, 1, 0.5));
    double f4[4] = {0.25, 0.25, 0.25, 0.25};
    const double start[3] = {0.2, 0.2, 0.2}, down[3] = {0, 0, -1};
    EXPECT_TRUE(e.ray_face(f4, start, down, 4, 0));  // face 4: z = 0
    EXPECT_NEAR(f4[3], 0, 1e-12);
}

TEST(Localize, LocateRoundTripsInEveryKindOfCell) {
    struct Case { const char* name; basis_selector s, xs; mapping F; double b[4]; double tol; };
    const Case cases[] = {
        {"line", lin2, lin2, affine({{0, 0, 0}, {2, 0, 0}}), {0.75, 0.25, 0, 0}, 1e-15},
        {"reversed line", lin2, lin2, reversed_line, {0.3, 0.7, 0, 0}, 1e-15},
        {"reversed quadratic line", lin3, lin3, reversed_line, {0.6, 0.4, 0, 0}, 1e-15},
        {"triangle", tri3, tri3, right_triangle, {0.2, 0.3, 0.5, 0}, 1e-7},
        {"clockwise triangle", tri3, tri3, clockwise_triangle, {0.6, 0.1, 0.3, 0}, 1e-7},
        {"curved tri6", tri6, tri6, bent_triangle, {0.3, 0.45, 0.25, 0}, 1e-6},
        {"curved tri6 near the bent side", tri3, tri6, bent_triangle, {0.02, 0.49, 0.49, 0}, 1e-6},
        {"tetrahedron", tet4, tet4, positive_tet, {0.1, 0.2, 0.3, 0.4}, 1e-14},
        {"reversed tetrahedron", tet4, tet4, negative_tet, {0.4, 0.3, 0.2, 0.1}, 1e-14},
        {"curved tet10", tet10, tet10, bent_tet, {0.3, 0.3, 0.2, 0.2}, 1e-8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        element e;
        load(e, c.s, c.xs, c.F);
        localize p(&e);
        // The target comes from the element's own map, so locate has to invert exactly that map.
        // For the clockwise triangle, b = (0.6, 0.1, 0.3) gives the point (0.6, 0.25).
        dpoint3 target = e.map_point(c.b);
        p.locate(&target.x);
        // All four entries are compared, so locate must also leave zeros in those that a line or a
        // triangle does not use.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(p.natural[k], c.b[k], c.tol) << k;
        EXPECT_LT(dist(e.map_point(p.natural), &target.x), c.tol);
        // The measure at a point is positive in reversed cells too, unlike the signed element
        // measure of a tetrahedron.
        EXPECT_GT(p.measure, 0);
    }
    // Line from 0 to 2: x = 0.5 is (0.75, 0.25); a vertex of a straight triangle snaps to exact zeros.
    element e;
    load(e, tri3, tri3, right_triangle);
    localize p(&e);
    // Unsnapped, the natural coordinates would be (-1e-9, 1, 1e-9). The exact comparisons below
    // hold only because such tiny offsets are rounded to the vertex.
    p.locate_xy(1, 1e-9);
    EXPECT_EQ(p.natural[0], 0);
    EXPECT_EQ(p.natural[1], 1);
    EXPECT_EQ(p.natural[2], 0);
    // A point far outside a curved cell ends with coordinates outside [0, 1].
    load(e, tri6, tri6, bent_triangle);
    p.set_element(&e);
    p.locate_xy(40, -25);
    // The coordinates of a point outside must include a negative one, and the test does not
    // prescribe which.
    EXPECT_TRUE(p.natural[0] < 0 || p.natural[1] < 0 || p.natural[2] < 0);
}

TEST(Localize, GeometryDoesNotDependOnOrientation) {
    // A linear field's gradient, the cell integral of 1 and the weights in both orientations.
    struct Case { const char* name; basis_selector s, xs; mapping F; double size; };
    // A size of 0 means that no closed value is listed; the curved tetrahedron is compared with
    // cell_area instead.
    const Case cases[] = {
        {"reversed line", lin2, lin2, reversed_line, 2},
        {"reversed cubic line", lin4, lin4, reversed_line, 2},
        {"clockwise triangle", tri6, tri3, clockwise_triangle, 1},
        {"counter-clockwise triangle", tri10, tri3, right_triangle, 0.5},
        {"reversed tetrahedron", tet10, tet4, negative_tet, 0.25},
        {"reversed curved tetrahedron", tet10, tet10, bent_tet, 0},
    };
    const double slope[3] = {1.5, -2, 0.75};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        element e;
        load(e, c.s, c.xs, c.F);
        int d = e.dim;
        // Every basis in the table reproduces a linear function exactly, also on the curved tet10
        // where field and geometry share the basis. The gradient must therefore equal slope at
        // each rule point and not just on average.
        dvector f = field_on(e, [&](const dpoint3& x) { return 0.3 + slope[0] * x.x + slope[1] * x.y + slope[2] * x.z; });
        quadrature q, side;
        init_rules(q, side, d, 2);
        q.tabulate(e.basis);
        localize p(&e);
        double total = 0;
        for (int k = 1; k <= q.count; ++k) {
            p.set_rule_point(q, k);
            // The weights stay positive in reversed cells, so their sum is the unsigned size of
            // the cell: 1 for the clockwise triangle, whose signed area is -1.
            EXPECT_GT(p.volwt, 0);
            total += p.volwt;
            double g[3] = {0, 0, 0};
            p.field_gradient(g, f);
            for (int a = 0; a < d; ++a) EXPECT_NEAR(g[a], slope[a], 1e-9) << a;
            EXPECT_NEAR(p.eval_derivative(1, 0, 0, f), slope[0], 1e-9);
        }
        if (c.size > 0) {
            EXPECT_NEAR(total, c.size, 1e-12);
        }
        if (c.xs == tet10) {
            localize a(&e);
            EXPECT_NEAR(-a.cell_area(3), total, 1e-9);  // the signed volume of a reversed cell
        }
    }
}

TEST(Localize, DegenerateAndFoldedCellsAreRefused) {
    element e;
    load(e, tri3, tri3, affine({{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}));
    // An unusual cell number shows that the message quotes the element's cell and not a default.
    e.cell = 17;
    quadrature q, s;
    init_rules(q, s, 2, 1);
    localize p(&e);
    p.set_natural(reference_centroid[2]);  // placing alone is not an error
    EXPECT_EQ(p.det, 0);
    EXPECT_EQ(p.measure, 0);
    // With a zero determinant a plain inverse would divide by zero; the gradients must come out
    // finite all the same. The error is left to set_rule_point, which places the point for
    // integration.
    EXPECT_TRUE(std::isfinite(p.natural_grad[0][0]));
    EXPECT_TRUE(raises([&] { p.set_rule_point(q, 1); }, "Cell 17 has zero measure"));
    // A tri6 whose midside node lies beyond the opposite vertex folds the map over.
    load(e, tri6, tri6, right_triangle);
    e.cell = 5;
    e.coords[6] = {-0.6, -0.6, 0};
    p.set_element(&e);
    EXPECT_TRUE(raises(
        [&] {
            // In a curved cell the determinant varies from point to point, so a fold need not show
            // at the first rule point. The loop goes on until one of them raises the error.
            for (int k = 1; k <= q.count; ++k) p.set_rule_point(q, k);
        },
        "Cell 5 is folded"));
}

TEST(Localize, AffineJacobianIsKeptPerLoadedCell) {
    element e;
    load(e, tri3, tri3, right_triangle);
    localize p(&e);
    p.set_natural(reference_centroid[2]);
    // The Jacobian of a straight cell is constant, so placing the first point stores it in the
    // element, where later points can reuse it.
    EXPECT_EQ(e.affine.valid, 1);
    EXPECT_DOUBLE_EQ(p.measure, 0.5);
    // The next cell: the loader writes the positions and names the geometry again.
    for (int i = 1; i <= 3; ++i) e.coords[i] = 3.0 * e.coords[i];
    // Naming the geometry again marks the positions as new. Scaling by 3 multiplies the area by 9,
    // from 0.5 to 4.5; a Jacobian kept from the previous cell would still give 0.5.
    e.set_geometry(tri3);
    p.set_natural(reference_centroid[2]);
    EXPECT_DOUBLE_EQ(p.measure, 4.5);
}

TEST(Localize, BasisValuesAndDerivativesAtAPoint) {
    // Straight cells, every Lagrange basis: sums, linear reproduction, exact quadratic second derivatives.
    const basis_selector all[] = {lin2, lin3, lin4, tri3, tri6, tri9, tri10, tet4, tet10, tet20};
    // Indexed by dimension, hence the empty entry 0, which must not be called: an empty
    // std::function throws.
    const mapping cells[4] = {nullptr, reversed_line, clockwise_triangle, negative_tet};
    for (basis_selector s : all) {
        SCOPED_TRACE(basis_name[s]);
        element e;
        int d = basis_dimension[s];
        // The vertex basis makes the geometry straight even for tri10 or tet20. The map is then
        // affine, and a quadratic in x, y, z is also a quadratic in the natural coordinates, which
        // the exact second derivatives below rely on.
        load(e, s, vertex_basis[s], cells[d]);
        localize p(&e);
        // The entries in use sum to 1 in every dimension: 0.35 + 0.65, 0.2 + 0.3 + 0.5 and 0.2 +
        // 0.3 + 0.15 + 0.35.
        const double b[4] = {d == 1 ? 0.35 : 0.2, d == 1 ? 0.65 : 0.3, d == 1 ? 0 : (d == 2 ? 0.5 : 0.15), d == 3 ? 0.35 : 0};
        p.set_natural(b);
        p.eval_gradients();
        double sum = 0, sx = 0, sy = 0, sz = 0;
        for (int i = 1; i <= e.nodes; ++i) {
            sum += p.values[i];
            // The basis values sum to 1 everywhere in the cell, so their derivatives in each
            // direction must sum to 0. Only the rows up to the cell's dimension are read.
            sx += p.grad[0][i];
            if (d >= 2) sy += p.grad[1][i];
            if (d >= 3) sz += p.grad[2][i];
        }
        EXPECT_NEAR(sum, 1, 1e-13);
        EXPECT_NEAR(sx, 0, 1e-12);
        EXPECT_NEAR(sy, 0, 1e-12);
        EXPECT_NEAR(sz, 0, 1e-12);
        dvector lin = field_on(e, [](const dpoint3& x) { return 1 + 2 * x.x - x.y + 0.5 * x.z; });
        EXPECT_NEAR(p.interpolate(lin), 1 + 2 * p.x - p.y + 0.5 * p.z, 1e-12);
        EXPECT_NEAR(p.eval_derivative(1, 0, 0, lin), 2, 1e-11);
        // Linear bases cannot represent the quadratic field, so the second derivative checks do
        // not apply to them.
        if (basis_order[s] < 2) continue;
        // By hand the second derivatives are xx = 2, xy = 3, yy = 0, yz = -2 and zz = 2. On the
        // line y and z are 0, which leaves x * x and still gives xx = 2.
        dvector quad = field_on(e, [](const dpoint3& x) { return x.x * x.x + 3 * x.x * x.y - 2 * x.y * x.z + x.z * x.z; });
        EXPECT_NEAR(p.eval_derivative(1, 1, 0, quad), 2, 1e-9);
        if (d >= 2) {
            EXPECT_NEAR(p.eval_derivative(1, 2, 0, quad), 3, 1e-9);
        }
        if (d >= 2) {
            EXPECT_NEAR(p.eval_derivative(2, 2, 0, quad), 0, 1e-9);
        }
        if (d >= 3) {
            EXPECT_NEAR(p.eval_derivative(2, 3, 0, quad), -2, 1e-9);
        }
        if (d >= 3) {
            EXPECT_NEAR(p.eval_derivative(3, 3, 0, quad), 2, 1e-9);
        }
        dvector row, yz;
        p.basis_derivative(row, 2, 3);
        p.basis_dyz(yz, e.nodes, s);
        // The general selector (2, 3) and the dedicated yz routine must agree bit for bit, also in
        // lines and triangles.
        for (int i = 1; i <= e.nodes; ++i) EXPECT_EQ(row[i], yz[i]);
    }
}

TEST(Localize, DerivativeSelectors) {
    element e;
    load(e, lin3, lin3, reversed_line);
    localize p(&e);
    p.set_centroid();
    dvector f = field_on(e, [](const dpoint3& x) { return x.x; });
    // A direction beyond the cell's dimension is a valid selector and gives exactly 0; only
    // numbers outside 1 to 3 in first place are refused below.
    EXPECT_EQ(p.eval_derivative(2, 0, 0, f), 0);
    load(e, tri6, tri3, right_triangle);
    p.set_element(&e);
    p.set_centroid();
    f = field_on(e, [](const dpoint3& x) { return x.x + x.y; });
    EXPECT_EQ(p.eval_derivative(3, 3, 0, f), 0);
    // With a quadratic basis on straight geometry a third selector yields 0, while the cubic tri10
    // at the end of the test raises an error.
    EXPECT_EQ(p.eval_derivative(1, 0, 1, f), 0);
    EXPECT_TRUE(raises([&] { p.eval_derivative(0, 1, 0, f); }, "Bad Derivative selector (0,1)"));
    EXPECT_TRUE(raises([&] { p.eval_derivative(4, 0, 0, f); }, "Bad Derivative selector (4,0)"));
    dvector out;
    EXPECT_TRUE(raises([&] { p.basis_derivative(out, 5, 0); }, "BAD BASIS SELECTOR"));
    p.basis_derivative(out, 3, 0);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(out[i], 0);
    load(e, tri10, tri3, right_triangle);
    p.set_element(&e);
    p.set_centroid();
    f = field_on(e, [](const dpoint3& x) { return x.x; });
    // The field is linear and its third derivative would be 0, so the refusal depends on the basis
    // and not on the values.
    EXPECT_TRUE(raises([&] { p.eval_derivative(1, 1, 1, f); }, "Third derivatives are not implemented"));
}

TEST(Localize, AlternativeBasisAndPairFields) {
    element e;
    load(e, tri3, tri3, clockwise_triangle);
    localize p(&e);
    p.set_centroid();
    // The second basis goes into its own alt_ arrays, so a tri3 cell can be evaluated with six
    // quadratic functions at the same point.
    p.eval_alt_basis(tri6);
    EXPECT_EQ(p.alt_count, 6);
    double sx = 0, sv = 0;
    for (int i = 1; i <= 6; ++i) sx += p.alt_grad[0][i], sv += p.alt_values[i];
    EXPECT_NEAR(sx, 0, 1e-12);
    EXPECT_NEAR(sv, 1, 1e-13);
    dpointvector pairs(3);
    for (int i = 1; i <= 3; ++i) pairs[i] = {double(i), -2.0 * i};
    // At the centroid the weights are 1/3 each: the mean of 1, 2, 3 is 2, and that of -2, -4, -6
    // is -4.
    dpoint v = p.interpolate2(pairs);
    EXPECT_NEAR(v.x, 2, 1e-14);
    EXPECT_NEAR(v.y, -4, 1e-14);
}

TEST(Localize, QuadraticExtremum) {
    element e;
    load(e, tri6, tri3, clockwise_triangle);
    localize p(&e);
    struct Case { double x0, y0; bool inside; };
    // In this triangle (0.7, 0.4) has b = (0.425, 0.225, 0.35) and lies inside; (3, 3) has b =
    // (-2.75, 2.25, 1.5) and lies outside.
    const Case cases[] = {{0.7, 0.4, true}, {3, 3, false}};
    for (const auto& c : cases) {
        // The previous case has moved p to its extremum, so each case starts again from the
        // centroid.
        p.set_centroid();
        dvector f = field_on(e, [&](const dpoint3& x) { return (x.x - c.x0) * (x.x - c.x0) + (x.y - c.y0) * (x.y - c.y0); });
        // The field is the squared distance from (x0, y0), so its minimum is that point. The
        // result only says whether it lies in the cell; p is moved there in both cases.
        EXPECT_EQ(p.quadratic_extremum(f), c.inside);
        dpoint3 at = e.map_point(p.natural);
        EXPECT_NEAR(at.x, c.x0, 1e-12);
        EXPECT_NEAR(at.y, c.y0, 1e-12);
    }
    dvector lin = field_on(e, [](const dpoint3& x) { return x.x; });
    // A linear field has a constant gradient and no stationary point, which is reported as false
    // and not as an error.
    EXPECT_FALSE(p.quadratic_extremum(lin));
    load(e, tri3, tri3, right_triangle);
    p.set_element(&e);
    EXPECT_TRUE(raises([&] { p.quadratic_extremum(lin); }, "unimplemented basis"));
}

TEST(Localize, TangentNormalAndCellArea) {
    element e;
    load(e, tri3, tri3, right_triangle);
    localize p(&e);
    p.set_centroid();
    // Without a chosen side there is no tangent: the call returns false and leaves a zero vector.
    EXPECT_FALSE(p.unit_tangent());
    EXPECT_EQ(p.tangent[0], 0);
    p.side = 3;  // opposite vertex 3: the side from (0,0) to (1,0)
    EXPECT_TRUE(p.unit_tangent());
    // Either direction along the side is accepted, hence the absolute value.
    EXPECT_NEAR(std::fabs(p.tangent[0]), 1, 1e-15);
    EXPECT_NEAR(p.tangent[1], 0, 1e-15);
    const double zero[3] = {0, 0, 0}, up[3] = {0, 0, 2};
    p.set_normal(up);
    EXPECT_EQ(p.normal[2], 1);
    // A zero vector cannot be normalised, so the call keeps the earlier normal and its valid flag.
    p.set_normal(zero);
    EXPECT_EQ(p.normal[2], 1);
    EXPECT_EQ(p.normal_valid, 1);
    EXPECT_DOUBLE_EQ(p.cell_area(2), 0.5);
    load(e, tri6, tri6, right_triangle);
    p.set_element(&e);
    EXPECT_NEAR(p.cell_area(2), 0.5, 1e-14);
    load(e, tri10, tri10, right_triangle);
    p.set_element(&e);
    EXPECT_TRUE(raises([&] { p.cell_area(2); }, "CELL_AREA BAD xbasis=7"));
}

TEST(LocalPointVectors, GrowKeepAndCountRecords) {
    std::int64_t before = current_context()->allocated_bytes;
    {
        // The inner block destroys both vectors before the byte count is compared, so every record
        // they allocated must have been given back by then.
        locvector v;
        v.resize(7);
        EXPECT_EQ(v.capacity, 7);
        EXPECT_EQ(v.slots[0], nullptr);
        // Slots count from 1 and slot 0 stays null. A record keeps its address when the vector
        // shrinks or grows, so pointers to it remain usable.
        localize* third = v.slots[3];
        v.resize(3);
        EXPECT_EQ(v.capacity, 7);
        EXPECT_EQ(v.slots[3], third);
        v.resize(12);
        EXPECT_EQ(v.slots[3], third);
        EXPECT_NE(v.slots[12], nullptr);
        locvector2 w;
        w.resize(4);
        w[2].resize(5);
        // Growing the outer vector does not carry its entries over: w[2] had capacity 5 and is
        // empty afterwards, unlike the records of a locvector.
        w.resize(9);
        for (int i = 1; i <= 9; ++i) EXPECT_EQ(w[i].capacity, 0);
    }
    EXPECT_EQ(std::int64_t(current_context()->allocated_bytes), before);
}

}  // namespace fem
