// The bubble bases of the error estimates: the choice by dimension and order
// and their shapes as the evaluator's second basis of a loaded cell.
#include "fem/elements/errorbasis.h"

#include "base/runtime/rtexception.h"
#include "expr/eval/evalcontext.h"
#include "fem/elements/evalshape.h"
#include "fem/elements/localize.h"
#include "numeric/dense/dmatrix.h"

namespace fem {

basis_selector error_basis(int dimension, int order) {
    // The bubbles of several functions serve every order: a single bubble's
    // test array (one value per point) cannot be told from a plain scalar by
    // the evaluator, which would spread it over the trial functions.
    (void)order;
    switch (dimension) {
    case 1: return linerr2;
    case 2: return trierr3;
    case 3: return teterr4;
    default: basis::illegal_basis(0);
    }
}

const cellbasis& error_shape(basis_selector s) {
    static const evalshape shapes[] = {evalshape(linerr), evalshape(trierr), evalshape(teterr),
                                       evalshape(linerr2), evalshape(trierr3), evalshape(teterr4)};
    if (s < linerr || s > teterr4) basis::illegal_basis(s);
    return shapes[s - linerr];
}

void bind_error_basis(evalcontext& ctx, basis_selector s) {
    const cellbasis& shape = error_shape(s);
    for (int q = 0; q < ctx.volume_count; ++q) ctx.volume_points[std::size_t(q)].eval_alt_basis(&shape);
    ctx.basis_count = std::uint8_t(shape.node_count());
}

namespace {

// The side bubbles of a simplex of dimension 2 or 3 (d + 1 functions, each the
// scaled product of the barycentric coordinates other than its own).
class side_bubbles : public cellbasis {
public:
    explicit side_bubbles(int d) : d_(d), scale_(d == 2 ? 4.0 : 27.0) {}
    int node_count() const override { return d_ + 1; }
    int dimension() const override { return d_; }
    void map(::element& e, ::localize& p) const override { evalshape::of(d_ == 2 ? tri3 : tet4).map(e, p); }
    void values(const ::localize& p, double* N) const override {
        for (int k = 0; k <= d_; ++k) {
            double v = scale_;
            for (int l = 0; l <= d_; ++l)
                if (l != k) v *= p.natural[l];
            N[k] = v;
        }
    }
    void gradients(const ::localize& p, double* dx, double* dy, double* dz) const override {
        // Natural derivatives by b_1 .. b_d with b_(d+1) eliminated.
        thread_local dmatrix D;
        if (D.rows() != d_ || D.cols() != d_ + 1) D.Create(d_, d_ + 1);
        for (int k = 0; k <= d_; ++k) {
            double by[4] = {0, 0, 0, 0};  // dN_k / db_m
            for (int m = 0; m <= d_; ++m) {
                if (m == k) continue;
                double v = scale_;
                for (int l = 0; l <= d_; ++l)
                    if (l != k && l != m) v *= p.natural[l];
                by[m] = v;
            }
            for (int m = 0; m < d_; ++m) D(m + 1, k + 1) = by[m] - by[d_];
        }
        double* out[3] = {dx, dy, dz};
        for (int c = 0; c < 3; ++c)
            if (out[c]) physical_first(out[c], d_ + 1, D, p.natural_grad, d_, c);
    }
    void second_derivatives(const ::localize&, double*, int, int) const override { basis::illegal_basis(0); }

private:
    int d_;
    double scale_;
};

}  // namespace

const cellbasis* side_shape(int dimension) {
    static const side_bubbles triangle(2), tetrahedron(3);
    return dimension == 2 ? &triangle : dimension == 3 ? &tetrahedron : nullptr;
}

void bind_side_bubbles(evalcontext& ctx, int dimension, bool sides) {
    const cellbasis* shape = side_shape(dimension);
    if (!shape) return;
    for (int q = 0; q < ctx.volume_count; ++q) ctx.volume_points[std::size_t(q)].eval_alt_basis(shape);
    if (sides)
        for (int s = 1; s <= dimension + 1; ++s)
            for (int q = 0; q < ctx.side_count; ++q) ctx.side_points[s][std::size_t(q)].eval_alt_basis(shape);
    ctx.basis_count = std::uint8_t(shape->node_count());
}

}  // namespace fem
