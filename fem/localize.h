// The local-point record: one evaluation point inside one cell.
//
// A record is attached to an element record and placed either by natural
// point (quadrature points) or by physical point (`locate`, which solves for
// the natural point: directly in straight cells, by a damped Newton search
// in curved ones).  It caches what evaluation at the point needs: the
// Jacobian of the geometry map, the gradients of the natural coordinates,
// the measure factor, a normal and a tangent, and the basis values and
// derivatives (localbasis.cpp), each behind a validity flag.
//
// Geometry does not depend on a cell's orientation: `grad` is always the
// signed inverse of the Jacobian, so physical derivatives are right in a
// line whose first node lies right of its second and in a negatively
// oriented tetrahedron; `measure` is |det| over the reference measure, so
// integration weights are never negative.  `det` keeps its sign.  Placing a
// quadrature point (`set_rule_point`) refuses a cell whose measure is zero
// or whose map folds over (the Jacobian's sign differs from the cell's).
#pragma once

#include <cstdint>

#include "base/containers/dvector.h"
#include "fem/element.h"
#include "fem/quadrature.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/geometry/dpoint.h"

namespace fem {

class localize {
public:
    element* elem = nullptr;          // attached element; not owned
    std::uint8_t side = 0;            // side 1..dim+1 (opposite that vertex); 0 inside
    std::uint8_t edge = 0;            // tetrahedron edge 1..6; 0 none
    std::uint8_t caller_byte1 = 0;    // owned by callers
    std::uint8_t caller_byte2 = 0;    // index the value-condition assembly sets
    std::uint8_t alt_nodes = 0;       // node count of the last alternative basis
    std::uint8_t normal_set = 0;      // normal holds a unit normal
    std::uint8_t tangent_set = 0;     // tangent holds the unit tangent
    std::uint8_t on_boundary = 0;     // a point on a boundary side (set by callers)
    std::uint8_t values_ok = 0;       // basis_values and dnat describe natural
    std::uint8_t grads_ok = 0;        // dndx, dndy, dndz describe natural
    double point[3] = {};             // physical point
    double normal[3] = {};            // unit normal
    double tangent[3] = {};           // unit tangent
    double natural[4] = {};           // natural point
    double det = 0;                   // Jacobian determinant (signed; |J| on lines)
    double signed_det = 0;            // determinant carrying the orientation, also on lines
    double measure = 0;               // cell measure per unit reference measure (>= 0)
    double weight = 0;                // integration weight of a quadrature point
    double side_normal[3] = {};       // weighted normal of a side point
    double jac[3][4] = {};            // J(r, k) = d x_r / d b_k at jac[r-1][k-1]
    double grad[4][3] = {};           // G(k, c) = d b_k / d x_c at grad[k-1][c-1]
    dvector basis_values;             // shape values of the element's basis
    dvector dndx, dndy, dndz;         // physical derivatives of the basis
    dmatrix dnat;                     // dim x nodes natural derivatives
    dvector d2_11, d2_12, d2_13, d2_22, d2_23, d2_33;  // second natural derivatives
    dvector upwind_values;            // upwinded test values (filled by the evaluator)
    dvector alt_values;               // shape values of the alternative basis
    dvector alt_dndx, alt_dndy, alt_dndz;  // its physical derivatives
    dmatrix alt_dnat;                 // its natural derivatives

    // An empty record.
    localize() = default;
    // A record attached to the element.
    explicit localize(element* e) { set_element(e); }
    localize(const localize&) = delete;
    localize& operator=(const localize&) = delete;

    // Attaches the record, sizes basis_values and dnat, clears the flags.
    void set_element(element* e);
    // jac, det, measure and grad at natural ("ILLEGAL JACOBIAN" beyond three dimensions).
    void jacobian();
    // Places the record at a natural point (mapped to point).
    void set_natural(const double* b);
    // Places the record at a natural point whose physical point is known.
    void set_point(const double* b, const double* p);
    // Places the record at quadrature point q: basis values from the rule's
    // table when it has one, weight = rule weight x measure; a cell of zero
    // measure or a folded map raises an error naming the cell.
    void set_rule_point(const quadrature& rule, int q);
    // Refuses the placed point when its cell cannot be integrated: a zero
    // measure, or a curved map whose Jacobian turns against the cell.
    void check_integrable() const;
    // Places the record at the cell centroid with its basis values.
    void set_centroid();
    // Solves for the natural point of a physical point (the caller judges it).
    void locate(const double* p);
    // locate of (x, y, 0).
    void locate_xy(double x, double y);
    // Stores the unit vector of v in normal (a zero v leaves it); sets normal_set.
    void set_normal(const double* v);
    // The unit tangent of side (lines, triangles) or edge (tetrahedra); false for none.
    bool unit_tangent();
    // The measure of the attached cell by its geometry basis.
    double cell_area(int space_dim);
    // Derivatives of the measure factor by the geometry node coordinates.
    void measure_gradient(dvector& ox, dvector& oy, dvector& oz);
    // Writes the rows of grad to the thread's log stream.
    void print() const;

    // ---- basis values and derivatives at the point (localbasis.cpp) ----

    // basis_values and dnat at natural; sets values_ok.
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
    // dndx (and dndy, dndz by dimension); sets grads_ok.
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
// local-point record and the evaluator's cells.  G is a point's `grad`.

// out[i-1] = sum_k G(k, c+1) D(k, i) for i = 1..count (c 0-based); zeros where the dimension lacks c.
void physical_first(double* out, int count, const dmatrix& D, const double (*G)[3], int dim, int c);
// out[i-1] = sum_kl G(k, a) G(l, b) H(k, l)[i] for i = 1..count (a, b 1..3), from the
// natural second derivatives H (symmetric, rows and columns 1..dim at [k-1][l-1]); zeros beyond dim.
void physical_second(double* out, int count, const dvector* const H[3][3], const double (*G)[3], int dim, int a,
                     int b);

}  // namespace fem
