// Cell integration, Galerkin vectors, element matrices and basis arrays.
//
// Assembly, fits and error measures integrate trees over one mesh cell or
// one of its sides.  `load_cell` and `load_cell_sides` put the quadrature
// points of a cell into an evaluation context once; the integrals then
// evaluate the tree at each point and sum with the weights.  Expressions
// holding basis functions evaluate to basis arrays: one value per basis
// function of the cell, a one-element array standing for a plain scalar
// (so scalar coefficients never expand), and an empty array for zeros.
// The test function of a Galerkin term is an `integral` (volume) or
// `bintegral` (boundary) node whose flag byte 1 selects its value or a
// derivative; a trial basis function is an `febasis` leaf.
#pragma once

#include <utility>
#include <vector>

#include "base/containers/dvector.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treecode.h"
#include "numeric/dense/dmatrix.h"

class tree;

// The compiled coefficients of one Galerkin integrand: a code for the operand
// of each test-function node, for the element integrals to run in place of
// the interpreter.  The integrand's owner compiles it once (after the
// analysis) and keeps it no longer than the tree.
class integrand_code {
public:
    // Compiles the coefficient of every test-function node of the integrand.
    void compile(tree* t, const paramtable* params);
    // The code of a test-function node; null when it has none.
    const treecode* find(const tree* node) const {
        for (const auto& c : codes_)
            if (c.first == node) return &c.second;
        return nullptr;
    }

private:
    void walk(tree* t, const paramtable* params);
    std::vector<std::pair<const tree*, treecode>> codes_;
};

namespace treeval {

// Loads the volume points of the element (values evaluated; a second basis when selector differs).
void load_cell(evalcontext& ctx, element& e, int selector);
// Loads the points of every side of the element.
void load_cell_sides(evalcontext& ctx, element& e);
// Weighted side measure and normal of a side point.
void side_weights(evalcontext& ctx, localize& p, double w, int side, int dimension);

// Sum over the volume points of value times weight.
double cell_integral(evalcontext& ctx, tree* t);
// Integrals of f and f^2 at once.
void cell_integral2(evalcontext& ctx, double& f, double& f2, tree* t);
// Sum over the points of side s of value times weighted measure.
double side_integral(evalcontext& ctx, tree* t, int side);
// Galerkin vector of a volume integrand (one entry per basis function).
void cell_galerkin(evalcontext& ctx, dvector& out, tree* t);
// The Galerkin vector of a Jacobian term's coefficient of the derivative of
// VAL record k by variable j (its leaves 1, trial functions and other VAL
// leaves 0): the column of dVAL/du that the term adds to the loaded cell's rows.
void val_galerkin(evalcontext& ctx, dvector& out, tree* t, int record, int variable);
// cell_galerkin point by point: out(q, i) is quadrature point q's weighted share of entry i.
void cell_galerkin_points(evalcontext& ctx, dmatrix& out, tree* t);
// Galerkin vector of a boundary integrand on side s (tested with the points' second basis when they carry one).
void side_galerkin(evalcontext& ctx, dvector& out, tree* t, int side);
// Element matrices M_k(i, j) = sum w a_i dN_j/dx_k for the wanted k.
void cell_matrices(evalcontext& ctx, dmatrix& m1, bool want1, dmatrix& m2, bool want2, dmatrix& m3, bool want3,
                   tree* t);
// cell_matrices with the integrand's compiled coefficients.
void cell_matrices(evalcontext& ctx, dmatrix& m1, bool want1, dmatrix& m2, bool want2, dmatrix& m3, bool want3,
                   tree* t, const integrand_code& code);
// cell_galerkin with the integrand's compiled coefficients.
void cell_galerkin(evalcontext& ctx, dvector& out, tree* t, const integrand_code& code);
// Boundary matrix M(i, j) = sum N_i a_j on side s.
void side_matrix(evalcontext& ctx, dmatrix& m, tree* t, int side);
// Column of the test-by-trial matrices summed over the volume points.
void cell_vector(evalcontext& ctx, dmatrix& m, tree* t);
// Test-by-trial matrix of a volume Jacobian integrand.
void voljac_matrix(evalcontext& ctx, dmatrix& m, tree* t);

// Basis array of the tree at the current point; a null tree gives [0].
void eval_basis(evalcontext& ctx, dvector& out, tree* t);
// eval_basis as an entry point, with the integral record that limits nested integrals.
void eval_basis_root(evalcontext& ctx, dvector& out, tree* t, const void* integral_record);
// Test array of a Galerkin integrand.
void eval_test_array(evalcontext& ctx, dvector& out, tree* t);
// Scalar value of a boundary integrand at a side point.
double eval_side_scalar(evalcontext& ctx, tree* t);
// Basis array of a boundary integrand at a side point.
void eval_side_array(evalcontext& ctx, dvector& out, tree* t);
// Test-by-trial matrix of an integrand at a volume point.
void eval_jacobian_matrix(evalcontext& ctx, dmatrix& m, tree* t);
// The test functions at the current point: value (0) or derivative 1..3.
void test_basis(evalcontext& ctx, dvector& out, int flag1, int flag2);
// The trial basis selected by an febasis leaf's flag bytes.
void trial_basis(evalcontext& ctx, dvector& out, const tree* leaf);
// M(i, j) = b_i a_j, M resized to (length b) x (length a).
void outer_product(evalcontext& ctx, dmatrix& m, const dvector& a, const dvector& b);
// Sets the upwinded test functions at every volume point; a null velocity clears upwinding.
void upwind_weights(evalcontext& ctx, tree* k, tree* velocity, double scale);
// The streamline upwind factor of diffusivity k, velocity v and cell length h.
double upwind_factor(evalcontext& ctx, double k, const double v[3], double h);

}  // namespace treeval
