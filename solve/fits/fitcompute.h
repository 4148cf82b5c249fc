// Computation of the fit records' results.
//
// FIT projects an expression onto the mesh basis in the L2 sense (the fit
// mass matrix, optionally smoothed by a diffusion-like term scaled by four
// times the squared cell mean of a weight, with its boundary term); SAVE
// takes the expression's value at every node, LUMP its mean over every
// cell; the volume and boundary integrals sum cell and side integrals over
// the record's evaluation sets (an inner side between two selected regions
// counts half from each side); the global extrema scan the nodes, the time
// extrema and time integrals follow the solution in time; the boundary
// positions find the selected boundary at a coordinate.  SAVE and LUMP run
// on the worker pool (each worker on its own nodes or cells with its own
// workspace); everything else on the calling thread, so that 1, 2 or 8
// workers give the same numbers.  The fit system has node lists of its own
// and leaves the global system's numbering alone.
#pragma once

#include <cstdint>
#include <vector>

#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "expr/trees/treevector.h"

class evalcontext;
class pdedat;
class tree;
class ServiceThreadVector;

namespace fitting {

// Gives the context the rules that fits, integrals and error norms integrate
// with: those of the problem's dimension for the order of the mesh basis,
// exact to degree 2 order + 2, so that the square of an error of the basis'
// degree is integrated with its leading part exact (the assembly's triangle
// and tetrahedron rules reach 2 order + 1 at most, and report such a norm
// low by a fixed fraction).
void integral_rules(pdedat& p, evalcontext& ctx);

// Whether the calling thread is running a fit pool job (SAVE, LUMP): its
// evaluations read the stored results and never compute a record (the
// caller holds the results' lock and waits for the pool).
bool in_pool_job();

// Fills the run's fit matrix and the fit system's own node lists: the mass
// matrix over the live cells of the selection (0 all cells, g > 0 region g,
// -g material g; with a region mask (by region - 1) only the cells of its
// regions, for this and the following projection), plus, with a weight,
// 4 (cell mean of the weight)^2 times the gradient matrix and (side terms
// on) minus that factor times its boundary counterpart; fixed nodes get
// identity rows.
void mass_matrix(pdedat& p, int selection, tree* weight, evalcontext& ctx, const lvector& fixed, bool side_terms,
                 const std::vector<std::uint8_t>* region_mask = nullptr);
// Solves the fit of the region trees (one for all cells, or one per
// region) into out (indexed by node; nodes outside the selection keep
// their values); fixed nodes take their fixed values.  Uses the matrix of
// the last mass_matrix call.
void fit(pdedat& p, dvector& out, int selection, evalcontext& ctx, const treevector& trees, const lvector& fixed,
         const dvector& fixed_values, ServiceThreadVector* pool);
// SAVE: the record's expression at every node (in the node's cell of highest region).
void do_save(pdedat& p, int k, dvector& out, evalcontext& ctx, ServiceThreadVector* pool);
// LUMP: the record's expression averaged over every live cell.
void do_lump(pdedat& p, int k, dvector& out, evalcontext& ctx, ServiceThreadVector* pool);
// The volume integral of record k over its regions: the cells summed in fixed
// blocks (on the pool when given), so the same bits for any pool.
double do_volint(pdedat& p, int k, evalcontext& ctx, ServiceThreadVector* pool = nullptr);
// The surface integral of record k over its faces (tetrahedra; a face shared with another selected cell counts half from each side).
double do_surfint(pdedat& p, int k, evalcontext& ctx);
// The boundary integral of record k over its boundaries (two dimensions).
double do_bdryint(pdedat& p, int k, evalcontext& ctx);
// Global (over the nodes) or time extremum of record k, into the run's results.
void find_minmax(pdedat& p, int k, evalcontext& ctx);
// Advances the listed time integrals from the old to the new time by the trapezoidal rule
// (equal times only record the integrand).
void time_integrals(pdedat& p, const nvector& list, double old_time, double new_time);
// Projects the trees (one, or one per region) over the selection (0 all
// cells, g region g, -g material g) at the time, with an optional smoothing
// weight, into out (nodes outside the selection keep their values): the
// projection RESOLVE items are refitted with.
void project(pdedat& p, int selection, double time, const treevector& trees, tree* weight, dvector& out);
// The integral of the trees (one for all cells, or one per region) over the
// mesh's live cells at the time, with the rules of INTEGRAL: what a picture
// of the whole mesh prints as its integral, so that it agrees with the
// SUMMARY's INTEGRAL of the same function.
double integrate_trees(pdedat& p, const treevector& trees, double time);
// Smooths the nodal values of a variable in place (the initial-value
// smoothing): the fit of its own values with the smoothing length as
// weight, no boundary-side term, over the regions of the mask (null: all),
// the fixed nodes (its value-condition nodes) keeping their values.
void smooth(pdedat& p, int variable, double length, const lvector& fixed, const std::vector<std::uint8_t>* regions,
            double time);
// The Galerkin vector of an integral record's integrand: per mesh node n,
// the integral of trees (one, or one per region) times basis function n over
// the record's regions (volume integral) or boundaries (boundary integral,
// shared inner sides halved): the row that a constraint on the integral
// contributes, with the integrand's derivative as the trees.
void integral_galerkin(pdedat& p, int k, const treevector& trees, dvector& out);
// After an accepted time step (values of the new time in the run): the
// time integrals advance from the old time and the time extrema take the new values.
void advance_time_fits(pdedat& p, double old_time, double new_time);
// The position along the axis (1 x, 2 y, 3 z) of record k's boundary (or faces) at the point; 0 when none is met.
double find_bpos(pdedat& p, int k, int axis, double x, double y, double z);
// Whether record k is a boundary position.
bool has_bpos(pdedat& p, int k);

}  // namespace fitting
