// Basis values and physical first and second derivatives at a local point.
//
// Physical derivatives come from the natural ones through grad:
// dN/da = sum_k G(k, a) D(k, i); second derivatives hold the Jacobian
// constant over the cell, d2N/dadb = sum_kl G(k, a) G(l, b) N_kl.
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "fem/elements/localize.h"
#include "fem/elements/shapefun.h"

namespace fem {

namespace {

// Resizes only when the count differs, so repeated evaluation on cells of one basis reuses the
// storage.
void size_to(dvector& v, int n) {
    if (v.count() != n) v.resize(n);
}

}  // namespace

// Evaluates the field basis at the current natural point. Moving the point through set_natural,
// set_point or locate clears values_valid, and the readers below call this again on demand.
void localize::eval_values() {
    basisfun::shape_values(natural, values, elem().basis);
    basis::shape_derivatives(natural, dnat, elem().basis);
    values_valid = 1;
}

// The field is indexed by global node number through nodix; interpolate_local takes values already
// gathered in the cell's own node order 1..nodes.
double localize::interpolate(const dvector& field) {
    if (!values_valid) eval_values();
    double s = 0;
    for (int i = 1; i <= elem().nodes; ++i) s += values[i] * field[elem().nodix[i]];
    return s;
}

double localize::interpolate_local(const dvector& v) {
    if (!values_valid) eval_values();
    double s = 0;
    for (int i = 1; i <= elem().nodes; ++i) s += values[i] * v[i];
    return s;
}

dpoint localize::interpolate2(const dpointvector& field) {
    if (!values_valid) eval_values();
    dpoint s;
    for (int i = 1; i <= elem().nodes; ++i) {
        const dpoint& f = field[elem().nodix[i]];
        s.x += values[i] * f.x;
        s.y += values[i] * f.y;
    }
    return s;
}

// Works straight from dnat and natural_grad, without filling or reading the cached grad arrays.
// Only the first dim entries of out are written.
void localize::field_gradient(double* out, const dvector& field) {
    if (!values_valid) eval_values();
    int d = elem().dim;
    for (int c = 0; c < d; ++c) {
        double s = 0;
        for (int i = 1; i <= elem().nodes; ++i) {
            double g = 0;
            for (int k = 1; k <= d; ++k) g += natural_grad[k - 1][c] * dnat(k, i);
            s += field[elem().nodix[i]] * g;
        }
        out[c] = s;
    }
}

// The output counts from 0 while D counts rows and columns from 1; c is a zero-based direction. A
// direction the cell does not have gives zeros (c = 2 in a triangle), but dimension 0 leaves out
// untouched.
void physical_first(double* out, int count, const dmatrix& D, const double (*G)[3], int dim, int c) {
    if (dim == 0) return;
    for (int i = 1; i <= count; ++i) {
        double s = 0;
        if (c < dim)
            for (int k = 1; k <= dim; ++k) s += G[k - 1][c] * D(k, i);
        out[i - 1] = s;
    }
}

// Unlike c in physical_first, the directions a and b count from 1. The double sum runs over all
// pairs of natural directions, so H must supply both (k,l) and (l,k).
void physical_second(double* out, int count, const dvector* const H[3][3], const double (*G)[3], int dim, int a,
                     int b) {
    if (dim == 0) return;
    if (a > dim || b > dim) {
        for (int i = 0; i < count; ++i) out[i] = 0;
        return;
    }
    for (int i = 1; i <= count; ++i) {
        double s = 0;
        for (int k = 0; k < dim; ++k)
            for (int l = 0; l < dim; ++l) s += G[k][a - 1] * G[l][b - 1] * (*H[k][l])[i];
        out[i - 1] = s;
    }
}

void localize::basis_dx(dvector& out, int count, const dmatrix& d) {
    // The matrix d may be dnat itself, passed by reference, so it has to be brought up to date
    // before it is read.
    if (!values_valid) eval_values();
    size_to(out, count);
    physical_first(out.elements(), count, d, natural_grad, elem().dim, 0);
}

void localize::basis_dy(dvector& out, int count, const dmatrix& d) {
    if (!values_valid) eval_values();
    size_to(out, count);
    physical_first(out.elements(), count, d, natural_grad, elem().dim, 1);
}

void localize::basis_dz(dvector& out, int count, const dmatrix& d) {
    if (!values_valid) eval_values();
    size_to(out, count);
    physical_first(out.elements(), count, d, natural_grad, elem().dim, 2);
}

// Fills only the d2 arrays that the dimension needs. No flag records for which point or basis they
// were made.
void localize::eval_second(basis_selector s) {
    switch (elem().dim) {
    case 1: basisfun::shape_hessian_1d(natural, d2_11, s); break;
    case 2: basisfun::shape_hessian_2d(natural, d2_11, d2_12, d2_22, s); break;
    case 3: basisfun::shape_hessian_3d(natural, d2_11, d2_12, d2_13, d2_22, d2_23, d2_33, s); break;
    default: break;
    }
}

// Uses whatever the d2 arrays hold, so eval_second (or the direct Hessian call in basis_dyz) must
// have run for the same basis at the same point.
void localize::second_physical(dvector& out, int count, int a, int b) {
    size_to(out, count);
    const dvector* H[3][3] = {{&d2_11, &d2_12, &d2_13}, {&d2_12, &d2_22, &d2_23}, {&d2_13, &d2_23, &d2_33}};
    physical_second(out.elements(), count, H, natural_grad, elem().dim, a, b);
}

void localize::basis_dyz(dvector& out, int count, basis_selector s) {
    size_to(out, count);
    if (elem().dim == 0) return;
    if (elem().dim < 3) {
        for (int i = 1; i <= count; ++i) out[i] = 0;
        return;
    }
    basisfun::shape_hessian_3d(natural, d2_11, d2_12, d2_13, d2_22, d2_23, d2_33, s);
    second_physical(out, count, 2, 3);
}

// Fills one array per dimension of the cell; grad entries beyond it keep their old content and
// must not be read, which is why eval_derivative tests s1 > d first.
void localize::eval_gradients() {
    int d = elem().dim;
    basis_dx(grad[0], elem().nodes, dnat);
    if (d >= 2) basis_dy(grad[1], elem().nodes, dnat);
    if (d >= 3) basis_dz(grad[2], elem().nodes, dnat);
    gradients_valid = 1;
}

// Evaluates a second basis at the same point, using the cell's own natural_grad. The basis must
// have the cell's dimension, since elem().dim rows of alt_dnat are read.
void localize::eval_alt_basis(basis_selector s) {
    alt_count = basis_nodes[s];
    basisfun::shape_values(natural, alt_values, s);
    basis::shape_derivatives(natural, alt_dnat, s);
    int d = elem().dim;
    basis_dx(alt_grad[0], alt_count, alt_dnat);
    if (d >= 2) basis_dy(alt_grad[1], alt_count, alt_dnat);
    if (d >= 3) basis_dz(alt_grad[2], alt_count, alt_dnat);
}

// Directions are 1..3 for x, y, z and 0 for none: (0,0,0) is the value, (2,0,0) is d/dy and
// (1,2,0) the mixed second derivative. Directions beyond the cell's dimension give 0.
double localize::eval_derivative(int s1, int s2, int s3, const dvector& field) {
    QV_TRACE("localize::eval_derivative");
    int d = elem().dim;
    if (s3 != 0) {
        // With the Jacobian held constant, third derivatives vanish for bases up to order 2, so 0
        // is exact there; higher orders stop.
        if (basis_order[elem().basis] > 2) Thrower::halt("Third derivatives are not implemented");
        return 0;
    }
    if (!values_valid) eval_values();
    auto sum = [&](const dvector& w) {
        double s = 0;
        for (int i = 1; i <= elem().nodes; ++i) s += field[elem().nodix[i]] * w[i];
        return s;
    };
    if (s2 == 0 && s1 == 0) return interpolate(field);
    if (s2 == 0 && s1 >= 1 && s1 <= 3) {
        if (s1 > d) return 0;
        if (!gradients_valid) eval_gradients();
        return sum(s1 == 1 ? grad[0] : s1 == 2 ? grad[1] : grad[2]);
    }
    if (s1 >= 1 && s1 <= 3 && s2 >= 1 && s2 <= 3) {
        if (s1 > d || s2 > d) return 0;
        // Second derivatives are not cached: each call recomputes the Hessians and overwrites
        // second_work_.
        eval_second(elem().basis);
        second_physical(second_work_, elem().nodes, s1, s2);
        return sum(second_work_);
    }
    // Also reached when the first direction is missing, as in (0,2).
    std::string msg = "Bad Derivative selector (" + std::to_string(s1) + "," + std::to_string(s2) + ")";
    Thrower::internal_error(msg.c_str());
}

// Gives one weight per local node, so that the sum of weight times nodal value is the derivative
// eval_derivative returns for the same selectors.
void localize::basis_derivative(dvector& out, int s1, int s2) {
    QV_TRACE("localize::basis_derivative");
    int n = elem().nodes, d = elem().dim;
    if (!values_valid) eval_values();
    size_to(out, n);
    if (s2 == 0) {
        switch (s1) {
        case 0: for (int i = 1; i <= n; ++i) out[i] = values[i]; return;
        case 1: basis_dx(out, n, dnat); return;
        case 2: basis_dy(out, n, dnat); return;
        case 3: basis_dz(out, n, dnat); return;
        default: break;
        }
    } else if (s1 >= 1 && s1 <= 3 && s2 >= 1 && s2 <= 3) {
        if (d == 0) return;
        if (s1 > d || s2 > d) {
            for (int i = 1; i <= n; ++i) out[i] = 0;
            return;
        }
        eval_second(elem().basis);
        second_physical(out, n, s1, s2);
        return;
    }
    // The selectors and basis go to the log first because the error text does not carry them.
    if (FILE* f = current_context()->log_stream)
        std::fprintf(f, "BASIS_SEL (%d,%d) TYPE=%d\n", s1, s2, int(elem().basis));
    Thrower::internal_error("BAD BASIS SELECTOR");
}

// Finds the stationary point of the quadratic given by six local nodal values. With b3 eliminated,
// h holds its second natural derivatives and g minus its gradient at vertex 3, so the point solves
// h b = g. Nodes 5, 4 and 6 are the midpoints of 1-3, 2-3 and 1-2. For (b1 - 1/4)^2 + (b2 - 1/4)^2
// the values are 0.625, 0.625 and four times 0.125: h11 = 2, h12 = 0, g1 = 0.5, hence b1 = 0.25.
bool localize::quadratic_extremum(const dvector& f) {
    if (elem().basis != tri6) Thrower::internal_error("unimplemented basis");
    double h11 = 4 * (f[1] + f[3] - 2 * f[5]), h12 = 4 * (f[3] - f[4] - f[5] + f[6]);
    double h22 = 4 * (f[2] + f[3] - 2 * f[4]);
    double g1 = f[1] + 3 * f[3] - 4 * f[5], g2 = f[2] + 3 * f[3] - 4 * f[4];
    const double G1x = natural_grad[0][0], G2x = natural_grad[1][0], G1y = natural_grad[0][1], G2y = natural_grad[1][1];
    // Both sides of the system are multiplied by the same inverse Jacobian, which leaves the
    // solution unchanged but makes D depend on the cell's size.
    double P11 = G1x * h11 + G2x * h12, P12 = G1x * h12 + G2x * h22;
    double P21 = G1y * h11 + G2y * h12, P22 = G1y * h12 + G2y * h22;
    double q1 = G1x * g1 + G2x * g2, q2 = G1y * g1 + G2y * g2;
    double D = P11 * P22 - P12 * P21;
    // A flat or one-directional field has no single stationary point; natural is then left as it
    // was.
    if (D == 0) return false;
    natural[0] = (P22 * q1 - P12 * q2) / D;
    natural[1] = (P11 * q2 - P21 * q1) / D;
    natural[2] = 1 - natural[0] - natural[1];
    // The tolerance accepts a point lying on an edge up to rounding. When the result is false
    // because the point lies outside, natural still holds that point.
    return natural[0] >= -1e-6 && natural[1] >= -1e-6 && natural[2] >= -1e-6;
}

}  // namespace fem
