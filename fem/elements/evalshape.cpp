// Lagrange cells for the evaluator over the shape functions and rules of the discretisation.
#include "fem/elements/evalshape.h"


#include "base/containers/dvector.h"
#include "base/runtime/rtexception.h"
#include "fem/elements/localize.h"
#include "fem/elements/quadrature.h"
#include "fem/elements/shapefun.h"
#include "numeric/dense/dmatrix.h"

namespace fem {

int evalshape::node_count() const { return basis_nodes[selector_]; }

int evalshape::dimension() const { return basis_dimension[selector_]; }

// Fills the point for one natural position. The Jacobian reads only p.natural and the element, but
// the position must be stored before check_integrable, whose message quotes it.
void evalshape::map(::element& e, ::localize& p) const {
    // A straight cell's position is the barycentric mean of its vertices (as
    // placing a tabulated rule point does), a curved one's the geometry map;
    // the Jacobian, its inverse and the measure are written into the point
    // by the local-point geometry (straight cells reuse the cell's Jacobian).
    const int d = e.dim;
    double x[3] = {0, 0, 0};
    if (basis_order[e.xbasis] <= 1) {
        for (int k = 0; k <= d; ++k) {
            const dpoint3& v = e.coords[k + 1];
            x[0] += p.natural[k] * v.x, x[1] += p.natural[k] * v.y, x[2] += p.natural[k] * v.z;
        }
    } else {
        // Leaves the geometry values at this point in e.geo_values, a work array that the next
        // evaluation at another point overwrites.
        basisfun::shape_values(p.natural, e.geo_values, e.xbasis);
        for (int i = 1; i <= e.xnodes; ++i) {
            const dpoint3& v = e.coords[i];
            x[0] += e.geo_values[i] * v.x, x[1] += e.geo_values[i] * v.y, x[2] += e.geo_values[i] * v.z;
        }
    }
    p.x = x[0], p.y = x[1], p.z = x[2];
    compute_jacobian(e, p);
    check_integrable(e, p);
}

void evalshape::values(const ::localize& p, double* N) const {
    basis::shape_values(p.natural, N, selector_);
}

// Natural derivatives go into a per-thread work array and are turned into physical ones by
// p.natural_grad, so map must have run on p. A null output skips that component; a component
// beyond the dimension, such as dz in a triangle, is filled with zeros.
void evalshape::gradients(const ::localize& p, double* dx, double* dy, double* dz) const {
    thread_local dmatrix dnat;
    int d = dimension(), n = basis::shape_derivatives(p.natural, dnat, selector_);
    double* out[3] = {dx, dy, dz};
    for (int c = 0; c < 3; ++c)
        if (out[c]) physical_first(out[c], n, dnat, p.natural_grad, d, c);
}

// Directions d1 and d2 count from 1. The output is zeroed first, so a direction outside 1..3 gives
// zeros, not an error.
void evalshape::second_derivatives(const ::localize& p, double* out, int d1, int d2) const {
    int d = dimension(), n = node_count();
    for (int j = 0; j < n; ++j) out[j] = 0;
    if (d1 < 1 || d1 > 3 || d2 < 1 || d2 > 3) return;
    thread_local dvector h11, h12, h13, h22, h23, h33;
    if (d == 1) basisfun::shape_hessian_1d(p.natural, h11, selector_);
    else if (d == 2) basisfun::shape_hessian_2d(p.natural, h11, h12, h22, selector_);
    else basisfun::shape_hessian_3d(p.natural, h11, h12, h13, h22, h23, h33, selector_);
    // The Hessian is symmetric, so mirrored entries share one array. In lower dimensions the
    // unused arrays may be empty; physical_second reads only the leading d by d block.
    const dvector* H[3][3] = {{&h11, &h12, &h13}, {&h12, &h22, &h23}, {&h13, &h23, &h33}};
    physical_second(out, n, H, p.natural_grad, d, d1, d2);
}

const evalshape& evalshape::of(basis_selector s) {
    // The table is indexed by the selector itself, so its order must follow the selector
    // numbering; the entry for 0 only fills the slot before lin2.
    static const evalshape shapes[] = {evalshape(0), evalshape(lin2), evalshape(lin3), evalshape(lin4),
                                       evalshape(tri3), evalshape(tri6), evalshape(tri9), evalshape(tri10),
                                       evalshape(tet4), evalshape(tet10), evalshape(tet20)};
    if (s < lin2 || s > tet20) UNCLE("evalshape: not a Lagrange basis");
    return shapes[s];
}

const cellbasis* lagrange_shape(int code, int dimension) {
    // The range test comes first because it guards the lookup in basis_dimension.
    if (code < lin2 || code > tet20 || basis_dimension[code] != dimension) return nullptr;
    return &evalshape::of(basis_selector(code));
}

void eval_rule(::quadrature& out, int dim, int count) { quadrature::init(out, dim, count); }

// A side has one dimension less than its cell, so d must be at least 1; a line's sides take the
// rule of dimension 0.
void eval_rules(::quadrature& volume, ::quadrature& side, int d, int order) {
    eval_rule(volume, d, volume_rule_points[d][order]);
    eval_rule(side, d - 1, side_rule_points[d - 1][order]);
}

void integral_rules(::quadrature& volume, ::quadrature& side, int d, int order) {
    eval_rule(volume, d, integral_rule_points[d][order]);
    eval_rule(side, d - 1, integral_side_points[d - 1][order]);
}

}  // namespace fem
