// Point operations over the cell shape of the attached element.
#include "expr/eval/evalpoint.h"

#include <cmath>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

// Keeps quadrature rules and evaluates nodal fields at a point of a cell, leaving the geometry and
// basis formulas to the attached cell shape. A point is first attached with set_element, then
// placed with set_natural, which maps it and marks cached basis data stale. Field evaluation then
// refills values or gradients on demand and sums them against nodal values through the cell's
// global node numbers.
void quadrature::allocate(int n, int d) {
    if (n < 0) UNCLE("quadrature::allocate: negative point count");
    if (!points || count != n) {
        release();
        points = new double[std::size_t(n) + 1][4]();
        weights = new double[std::size_t(n) + 1]();
        count_allocated(40 * (std::int64_t(n) + 1));
    } else {
        for (int q = 0; q <= n; ++q) {
            weights[q] = 0;
            for (int k = 0; k < 4; ++k) points[q][k] = 0;
        }
    }
    count = n;
    dim = d;
}

// The inputs must not be this rule's own arrays, because allocate zeroes or frees those first.
// Input counts from 0 and rows from 1, so row 3 takes bary[8] to bary[11].
void quadrature::set(int n, const double* bary, const double* w, int d) {
    allocate(n, d);
    for (int q = 1; q <= n; ++q) {
        weights[q] = w[q - 1];
        for (int k = 0; k < 4; ++k) points[q][k] = bary[4 * (q - 1) + k];
    }
}

void quadrature::release() {
    if (points) {
        delete[] points;
        delete[] weights;
        // Must use the old count, so it runs before count is cleared. A row is five doubles, 40
        // bytes; a rule of 4 points has 5 rows and gives back 200.
        count_allocated(-40 * (std::int64_t(count) + 1));
    }
    points = nullptr;
    weights = nullptr;
    count = 0;
}

// A null element leaves the basis arrays empty. Position and Jacobian keep their old contents
// until set_natural runs.
void localize::set_element(element* e) {
    owner = e;
    values_valid = gradients_valid = 0;
    normal_valid = tangent_valid = normal_given = 0;
    alt_count = 0;
    side = edge = 0;
    boundary = 0;
    neighbour = nullptr;
    int n = e ? e->nodes : 0;
    // Storage grows only when capacity is short, so moving between cell kinds does not reallocate
    // each time.
    if (values.capacity() < n) values.resize(n);
    values.set_count(n);
    for (auto& g : grad) {
        if (g.capacity() < n) g.resize(n);
        g.set_count(n);
    }
}

void localize::set_natural(const double* nat) {
    for (int k = 0; k < 4; ++k) natural[k] = nat[k];
    values_valid = gradients_valid = 0;
    if (!owner || !owner->shape) UNCLE("localize::set_natural: no cell shape");
    owner->shape->map(*owner, *this);
    // Copied after map, which has just set measure for this position.
    voljac = measure;
}

void localize::eval_values() {
    owner->shape->values(*this, values.elements());
    values_valid = 1;
}

void localize::eval_gradients() {
    owner->shape->gradients(*this, grad[0].elements(), grad[1].elements(), grad[2].elements());
    gradients_valid = 1;
}

// One non-zero selector among d1 and d2 gives a first derivative, so (2,0,0) and (0,2,0) both give
// d/dy; two give a second derivative.
double localize::eval_derivative(int d1, int d2, int d3, const dvector& nodal) {
    if (!owner) return 0;
    int n = owner->nodes;
    const double* f = nodal.elements();
    int nf = nodal.count();
    double s = 0;
    if (d3 != 0) return 0;  // third derivatives of the piecewise polynomial basis are not formed
    if (d1 != 0 && d2 != 0) {
        // Sized for the largest cell, so the element's nodes must not exceed max_cell_nodes.
        // Second derivatives are recomputed on each call, not cached.
        double buf[max_cell_nodes];
        owner->shape->second_derivatives(*this, buf, d1, d2);
        for (int i = 0; i < n; ++i) {
            int g = owner->nodix[i + 1];
            if (g >= 1 && g <= nf) s += buf[i] * f[g - 1];
        }
        return s;
    }
    int d = d1 ? d1 : d2;
    const double* w;
    if (d == 0) {
        if (!values_valid) eval_values();
        w = values.elements();
    } else {
        if (d < 1 || d > 3) return 0;
        if (!gradients_valid) eval_gradients();
        w = grad[d - 1].elements();
    }
    for (int i = 0; i < n; ++i) {
        int g = owner->nodix[i + 1];
        // A node number outside the nodal vector adds nothing; with nf = 10, node 10 reads f[9]
        // and node 11 is skipped.
        if (g >= 1 && g <= nf) s += w[i] * f[g - 1];
    }
    return s;
}

double localize::interpolate(const dvector& nodal) { return eval_derivative(0, 0, 0, nodal); }

void localize::eval_second_derivatives(dvector& out, int d1, int d2) {
    int n = owner ? owner->nodes : 0;
    if (out.capacity() < n) out.resize(n);
    out.set_count(n);
    if (n) owner->shape->second_derivatives(*this, out.elements(), d1, d2);
}

// Works at the current natural coordinates and leaves the main basis cache alone. Call it again
// after moving the point, since set_natural does not clear alt_count.
void localize::eval_alt_basis(const cellbasis* b) {
    if (!b) UNCLE("localize::eval_alt_basis: no second basis");
    int n = b->node_count();
    alt_values.resize(n);
    for (auto& g : alt_grad) g.resize(n);
    b->values(*this, alt_values.elements());
    b->gradients(*this, alt_grad[0].elements(), alt_grad[1].elements(), alt_grad[2].elements());
    alt_count = std::uint8_t(n);
}

bool localize::unit_tangent() {
    if (!owner || side < 1 || side > 4) return false;
    // The tangent of a side in two dimensions is the side normal turned left.
    if (owner->dim != 2) return false;
    double nx = side_vectors[side - 1][0], ny = side_vectors[side - 1][1];
    double len = std::hypot(nx, ny);
    // Leaves before dividing by zero, with the tangent and its flag unchanged.
    if (len == 0) return false;
    // A side normal (3, 4) has length 5 and gives the tangent (-0.8, 0.6).
    tangent[0] = -ny / len;
    tangent[1] = nx / len;
    tangent[2] = 0;
    tangent_valid = 1;
    return true;
}

namespace {
// A plain pointer without synchronisation, so register the lookup before other threads call
// find_basis.
basis_lookup_fn basis_lookup = nullptr;
}

void set_basis_lookup(basis_lookup_fn fn) { basis_lookup = fn; }

const cellbasis* find_basis(int code, int dimension) { return basis_lookup ? basis_lookup(code, dimension) : nullptr; }
