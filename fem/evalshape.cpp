// Lagrange cells for the evaluator over the shape functions and rules of the discretisation.
#include "fem/evalshape.h"


#include "base/containers/dvector.h"
#include "base/runtime/rtexception.h"
#include "fem/localize.h"
#include "fem/quadrature.h"
#include "fem/shapefun.h"
#include "numeric/dense/dmatrix.h"

namespace fem {

namespace {

// The discretisation's element and local-point records that compute the
// geometry of the evaluator's points: one pair per thread, reloaded when the
// cell's vertices change (a straight cell keeps its Jacobian while they do not).
struct geometry_work {
    element cell;
    localize point;
    basis_selector selector = 0;
    double vertices[4][3] = {};
};

geometry_work& work_for(const ::element& e, basis_selector s, int d) {
    thread_local geometry_work w;
    bool same = w.selector == s;
    for (int k = 0; same && k <= d; ++k)
        for (int c = 0; c < 3; ++c) same = same && w.vertices[k][c] == e.coords[k][c];
    if (!same) {
        if (w.selector != s) {
            w.cell.setup(s);
            w.point.set_element(&w.cell);
            w.selector = s;
        }
        // The evaluator's cells are straight: the vertices carry the geometry.
        for (int k = 0; k <= d; ++k) {
            for (int c = 0; c < 3; ++c) w.vertices[k][c] = e.coords[k][c];
            w.cell.coords[k + 1] = dpoint3{e.coords[k][0], e.coords[k][1], e.coords[k][2]};
        }
        w.cell.set_geometry(vertex_basis[s]);
    }
    w.cell.cell = e.cell;
    w.cell.region = e.region;
    return w;
}

}  // namespace

int evalshape::node_count() const { return basis_nodes[selector_]; }

int evalshape::dimension() const { return basis_dimension[selector_]; }

void evalshape::map(const ::element& e, ::localize& p) const {
    int d = dimension();
    geometry_work& w = work_for(e, selector_, d);
    localize& g = w.point;
    // The straight cell's position is the barycentric mean of its vertices
    // (as placing a tabulated rule point does); the Jacobian, its inverse and
    // the measure come from the local-point record.
    double x[3] = {0, 0, 0};
    for (int k = 0; k <= d; ++k)
        for (int c = 0; c < 3; ++c) x[c] += p.natural[k] * e.coords[k][c];
    g.set_point(p.natural, x);
    g.check_integrable();
    p.x = x[0], p.y = x[1], p.z = x[2];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) p.jac[r][k] = g.jac[r][k], p.natural_grad[k][r] = g.grad[k][r];
    p.jacdet = g.measure;
}

void evalshape::values(const ::localize& p, double* N) const {
    int n = node_count();
    for (int j = 1; j <= n; ++j) N[j - 1] = basis::shape_value(p.natural, j, selector_);
}

void evalshape::gradients(const ::localize& p, double* dx, double* dy, double* dz) const {
    thread_local dmatrix dnat;
    int d = dimension(), n = basis::shape_derivatives(p.natural, dnat, selector_);
    double* out[3] = {dx, dy, dz};
    for (int c = 0; c < 3; ++c)
        if (out[c]) physical_first(out[c], n, dnat, p.natural_grad, d, c);
}

void evalshape::second_derivatives(const ::localize& p, double* out, int d1, int d2) const {
    int d = dimension(), n = node_count();
    for (int j = 0; j < n; ++j) out[j] = 0;
    if (d1 < 1 || d1 > 3 || d2 < 1 || d2 > 3) return;
    thread_local dvector h11, h12, h13, h22, h23, h33;
    if (d == 1) basisfun::shape_hessian_1d(p.natural, h11, selector_);
    else if (d == 2) basisfun::shape_hessian_2d(p.natural, h11, h12, h22, selector_);
    else basisfun::shape_hessian_3d(p.natural, h11, h12, h13, h22, h23, h33, selector_);
    const dvector* H[3][3] = {{&h11, &h12, &h13}, {&h12, &h22, &h23}, {&h13, &h23, &h33}};
    physical_second(out, n, H, p.natural_grad, d, d1, d2);
}

const evalshape& evalshape::of(basis_selector s) {
    static const evalshape shapes[] = {evalshape(0), evalshape(lin2), evalshape(lin3), evalshape(lin4),
                                       evalshape(tri3), evalshape(tri6), evalshape(tri9), evalshape(tri10),
                                       evalshape(tet4), evalshape(tet10), evalshape(tet20)};
    if (s < lin2 || s > tet20) UNCLE("evalshape: not a Lagrange basis");
    return shapes[s];
}

void eval_rule(::quadrature& out, int dim, int count) { quadrature::init(out, dim, count); }

void eval_rules(::quadrature& volume, ::quadrature& side, int d, int order) {
    eval_rule(volume, d, volume_rule_points[d][order]);
    eval_rule(side, d - 1, side_rule_points[d - 1][order]);
}

}  // namespace fem
