// Lagrange triangles of degree 1 and 2 and their quadrature rules.
//
// A straight-sided triangle maps its barycentric coordinates (L1, L2, L3)
// linearly to the plane through its three vertices; the basis functions
// are the Lagrange polynomials on the vertices (degree 1) or on the
// vertices and the edge midpoints (degree 2, nodes 4, 5, 6 on the edges
// 1-2, 2-3 and 3-1).  Quadrature rules hold barycentric points and weights
// summing to 1, so that the determinant the map writes is the cell's area.
#pragma once

#include "expr/evalpoint.h"

// The shape of a Lagrange triangle of degree 1 or 2.
class lagrange_triangle : public cellbasis {
public:
    explicit lagrange_triangle(int degree) : degree_(degree) {}
    int node_count() const override { return degree_ == 1 ? 3 : 6; }
    int dimension() const override { return 2; }
    void map(const element& e, localize& p) const override;
    void values(const localize& p, double* N) const override;
    void gradients(const localize& p, double* dx, double* dy, double* dz) const override;
    void second_derivatives(const localize& p, double* out, int d1, int d2) const override;

    // The shared instances of degree 1 and 2.
    static const lagrange_triangle& linear();
    static const lagrange_triangle& quadratic();

private:
    int degree_;
};

// A triangle rule exact for polynomials of the degree (1, 2, 4 or 5; others take the next above, at most 5).
void triangle_rule(quadrature& q, int degree);
// A Gauss rule of n points (1 to 3) on a side, in the side's two barycentric coordinates.
void line_rule(quadrature& q, int n);
