// The local-point record: one evaluation point inside one cell.
//
// The data is the evaluator's point record (expr/eval/evalpoint.h); this
// class adds the operations and its derivative work arrays.
//
// A record is attached to an element record and placed either by natural
// point (quadrature points) or by physical point (`locate`, which solves for
// the natural point: directly in straight cells, by a damped Newton search
// in curved ones).  It caches what evaluation at the point needs: the
// Jacobian of the geometry map, the gradients of the natural coordinates,
// the measure factor, a normal and a tangent, and the basis values and
// derivatives (localbasis.cpp), each behind a validity flag.
//
// Geometry does not depend on a cell's orientation: `natural_grad` is always the
// signed inverse of the Jacobian, so physical derivatives are right in a
// line whose first node lies right of its second and in a negatively
// oriented tetrahedron; `measure` is |det| over the reference measure, so
// integration weights are never negative.  `det` keeps its sign.  Placing a
// quadrature point (`set_rule_point`) refuses a cell whose measure is zero
// or whose map folds over (the Jacobian's sign differs from the cell's).
#pragma once

#include <cstdint>

#include "base/containers/dvector.h"
#include "fem/elements/element.h"
#include "fem/elements/quadrature.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/geometry/dpoint.h"

namespace fem {

// The evaluator's point record seen through its geometry: the Jacobian,
// its determinants, measure and signed inverse at the point's natural
// coordinates from the element's geometry basis (the affine cache reused in
// a straight cell).  The evaluator's cell shapes and the local-point record
// both call it, so a point's geometry is written once, into the point.
void compute_jacobian(::element& e, ::localize& p);
// Refuses a placed point whose cell cannot be integrated: a zero measure, or
// a curved map whose Jacobian turns against the cell.
void check_integrable(const ::element& e, const ::localize& p);

// The discretisation's local point: the evaluator's point record (position,
// natural coordinates, geometry, basis values and gradients) with the
// operations that place and locate it and the work arrays of its own
// derivatives.  It is attached to a discretisation element only.
class localize : public ::localize {
public:
    std::uint8_t caller_byte1 = 0;    // owned by callers
    std::uint8_t caller_byte2 = 0;    // index the value-condition assembly sets
    dmatrix dnat;                     // dim x nodes natural derivatives
    dvector d2_11, d2_12, d2_13, d2_22, d2_23, d2_33;  // second natural derivatives
    dmatrix alt_dnat;                 // natural derivatives of the alternative basis

    // An empty record.
    localize() = default;
    // A record attached to the element.
    explicit localize(element* e) { set_element(e); }
    localize(const localize&) = delete;
    localize& operator=(const localize&) = delete;

    // Attaches the record, sizes values and dnat, clears the flags.
    void set_element(element* e);
    // The attached element.
    element& elem() const { return static_cast<element&>(*owner); }
    // jac, det, measure and natural_grad at natural ("ILLEGAL JACOBIAN" beyond three dimensions).
    void jacobian() { compute_jacobian(*owner, *this); }
    // Places the record at a natural point (mapped to x, y, z by the geometry basis).
    void set_natural(const double* b);
    // Places the record at a natural point whose physical point is known.
    void set_point(const double* b, const double* p);
    // Places the record at quadrature point q: basis values from the rule's
    // table when it has one, volwt = rule volwt x measure; a cell of zero
    // measure or a folded map raises an error naming the cell.
    void set_rule_point(const quadrature& rule, int q);
    // Refuses the placed point when its cell cannot be integrated (see fem::check_integrable).
    void check_integrable() const { fem::check_integrable(*owner, *this); }
    // Places the record at the cell centroid with its basis values.
    void set_centroid();
    // Solves for the natural point of a physical point (the caller judges it).
    void locate(const double* p);
    // locate of (px, py, 0).
    void locate_xy(double px, double py);
    // Stores the unit vector of v in normal (a zero v leaves it); sets normal_valid.
    void set_normal(const double* v);
    // The unit tangent of side (lines, triangles) or edge (tetrahedra); false for none.
    bool unit_tangent();
    // The measure of the attached cell by its geometry basis.
    double cell_area(int space_dim);
    // Derivatives of the measure factor by the geometry node coordinates.
    void measure_gradient(dvector& ox, dvector& oy, dvector& oz);
    // Writes the rows of natural_grad to the thread's log stream.
    void print() const;

    // ---- basis values and derivatives at the point (localbasis.cpp) ----

    // values and dnat at natural; sets values_valid.
    void eval_values();
    // Sum of basis values times the field at the element's global nodes.
    double interpolate(const dvector& field);
    // Sum of basis values times values by local node.
    double interpolate_local(const dvector& v);
    // Both parts of a pair field interpolated.
    dpoint interpolate2(const dpointvector& field);
    // Physical gradient of the field into out[0..dim-1].
    void field_gradient(double* out, const dvector& field);
    // A derivative of the field: selectors 0 none, 1 x, 2 y, 3 z.
    double eval_derivative(int s1, int s2, int s3, const dvector& field);
    // d/dx, d/dy, d/dz of count functions from a natural-derivative matrix.
    void basis_dx(dvector& out, int count, const dmatrix& d);
    void basis_dy(dvector& out, int count, const dmatrix& d);
    void basis_dz(dvector& out, int count, const dmatrix& d);
    // d2/dydz of the selector's functions.
    void basis_dyz(dvector& out, int count, basis_selector s);
    // natural_grad[0] (and natural_grad[1], natural_grad[2] by dimension); sets gradients_valid.
    void eval_gradients();
    // Values and physical derivatives of another basis at natural.
    void eval_alt_basis(basis_selector s);
    // One derivative (s1, s2) of every basis function of the element.
    void basis_derivative(dvector& out, int s1, int s2);
    // The stationary point of a tri6 field given by its six local values.
    bool quadratic_extremum(const dvector& f);

private:
    dvector second_work_;  // physical second derivatives of eval_derivative

    // Second natural derivatives of the selector into d2_* by the element's dimension.
    void eval_second(basis_selector s);
    // Physical second derivative along a, b (1..3) of every function: out[1..count].
    void second_physical(dvector& out, int count, int a, int b);
    // Geometry values and derivatives at b; returns the residual |p - x(b)|^2 in m components.
    double geometry_residual(const double* b, const double* p, int m, double* r);
    // The Newton search of curved cells.
    void newton_locate(const double* p, int m, double tol, int average_after, int limit);
};

// The kernels that turn natural into physical basis derivatives, shared by the
// local-point record and the evaluator's cells.  G is a point's `natural_grad`.

// out[i-1] = sum_k G(k, c+1) D(k, i) for i = 1..count (c 0-based); zeros where the dimension lacks c.
void physical_first(double* out, int count, const dmatrix& D, const double (*G)[3], int dim, int c);
// out[i-1] = sum_kl G(k, a) G(l, b) H(k, l)[i] for i = 1..count (a, b 1..3), from the
// natural second derivatives H (symmetric, rows and columns 1..dim at [k-1][l-1]); zeros beyond dim.
void physical_second(double* out, int count, const dvector* const H[3][3], const double (*G)[3], int dim, int a,
                     int b);

}  // namespace fem
