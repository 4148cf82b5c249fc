// The cell shapes that the expression evaluator integrates over: Lagrange
// cells of the discretisation's bases behind the evaluator's `cellbasis`.
//
// The geometry of a point (position, Jacobian, the signed inverse that turns
// natural into physical derivatives, the measure factor) is computed by the
// local-point geometry of the discretisation (localize.h) straight into the
// evaluator's point, so that orientation is handled once: a clockwise
// triangle or a line whose first node lies right of its second gives the
// same weights and gradients as the positively oriented cell, and a cell of
// zero measure is refused.  The element's geometry basis maps the cell: a
// loader that names a linear one (the vertices) makes a straight cell.
// Values and derivatives of the basis functions come from the shape
// functions of the basis (shapefun.h).  The evaluator's rules are built by
// the discretisation's rule builder (quadrature.h): weights summing to 1, so
// the measure factor the map writes is the cell's measure.
#pragma once

#include "expr/eval/evalpoint.h"
#include "fem/elements/basis.h"

namespace fem {

// A Lagrange basis as the evaluator's cell shape.
class evalshape : public cellbasis {
public:
    explicit evalshape(basis_selector s) : selector_(s) {}
    int node_count() const override;
    int dimension() const override;
    void map(::element& e, ::localize& p) const override;
    void values(const ::localize& p, double* N) const override;
    void gradients(const ::localize& p, double* dx, double* dy, double* dz) const override;
    void second_derivatives(const ::localize& p, double* out, int d1, int d2) const override;

    // The shared shape of a Lagrange selector (lin2 .. tet20).
    static const evalshape& of(basis_selector s);

private:
    basis_selector selector_;
};

// The shape of a Lagrange selector of that dimension, null for any other: the
// evaluator's lookup of a second basis (registered by start-up).
const cellbasis* lagrange_shape(int code, int dimension);

// The evaluator's volume and side rules for cells of dimension d and an ORDER (0..3).
void eval_rules(::quadrature& volume, ::quadrature& side, int d, int order);
// The volume and side rules that integrals of fits and reports use on cells
// of dimension d whose basis has that order (1..3): exact to degree 2 order + 2.
void integral_rules(::quadrature& volume, ::quadrature& side, int d, int order);
// The rule of the dimension and point count, built into an evaluator's rule.
void eval_rule(::quadrature& out, int dim, int count);

}  // namespace fem
