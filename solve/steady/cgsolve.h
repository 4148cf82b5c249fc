// The steady Newton driver: regrid loop, Newton and linear sets, linear solve.
//
// `ss_shell` solves a steady run: on each mesh it solves the PDE sets in
// turn (a nonlinear set by damped Newton iteration, a linear set by one
// linear solve and correction passes), estimates the spatial error,
// refines the mesh where it is too large, and repeats until the error test
// passes or the regrid limit is reached; a final set is solved once after
// the loop.  A Newton iteration that reaches its step limit is not an error
// of the pass: the mesh is still measured and refined, and only when the
// last grid did not converge, or a limit ended the regridding above the
// error limit, does the run end without its answer.  The system is F(u) = S: the residual r = S - F is scaled by
// the row factors (lscale), J by rows and columns (lscale, rscale), and
// the linear solve of J x = r gives the correction x in scaled units (the
// values move by x[k] rscale[k]).  `update` (linesearch.cpp) chooses how
// much of a Newton correction to apply: a backtracking line search on
// half the squared scaled residual with a soft limit on each node's change.
//
// A user's stop ends the linear solve with its last iterate and the
// Newton and correction loops after the step in progress; the values
// always hold the last accepted state.  A linear solve that stops for the
// user, or reaches its iteration cap with a finite residual, is not a
// failure of the system; only a breakdown, a divergence or a non-finite
// residual that the Lanczos-to-Vandenberg retry does not cure is reported
// as a system without a unique solution.  The multigrid cycle, which takes a
// few dozen iterations where it works, gives way to the incomplete factor
// when a solve passes amg_stall_iterations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/containers/dvector.h"
#include "fem/assembly/linearsetup.h"

class pdedat;

namespace cgsolve {

// The iterations after which a solve with the multigrid cycle counts as
// stalled and the incomplete factor takes over (a cycle that works takes
// 20 to 60 on uniform and adapted meshes alike).
constexpr int amg_stall_iterations = 300;

// The solve stage of a steady run: the error limits, the initial values,
// then the regrid loop; returns the final-plots state.
int steady_stage(pdedat& p);
// Solves the steady run with regridding; returns the final-plots state.
int ss_shell(pdedat& p);
// Damped Newton iteration for the current set (line search when asked).
void do_nonlinear(pdedat& p, bool line_search);
// A linear current set: one solve, then correction passes (correct); first:
// the rough first pass of the first mesh.
void do_linear(pdedat& p, bool correct, bool first);
// Solves J x = r (x into correction) to the tolerance, the iteration limit
// divided by divisor; true when the system was solved (or the user stopped
// the solve, which keeps the last iterate).
bool solve(pdedat& p, double tolerance, double tolerance2, int divisor);
// r = (S - F) scaled by the row factors.
void residual(pdedat& p);

// Variables that only an added constant fixes: after a set's solve, free[v]
// = 1 for each variable v of the set that the set's Jacobian leaves free to
// move by a constant (no value condition, no constraint), else 0.  The steady
// solve held one row of each at its value (build_matrix), so such a variable
// inside a coupled system is solved as one alone is.
void note_free_constants(pdedat& p, std::vector<std::uint8_t>& free);
// Warns (run log, and standard error in a hidden run) of each variable
// marked free, with the mean over the domain that the answer took.
void report_free_constants(pdedat& p, const std::vector<std::uint8_t>& free);
// Applies the full correction to the current set, refreshes the ranges and
// returns the residual norm of r - J x (no reassembly).
double lupdate(pdedat& p);
// The regrid test: 0 when no cell exceeds XERRLIM, the cells over it when
// the regrid limit stops refinement, else the cells refinement changed.
int split_check(pdedat& p);
// Writes the grid line of the run log.
void log_linstep(pdedat& p);
// Appends an error to trace 1 of the convergence plot at the last x of trace 0.
void plot_convergence(pdedat& p, double err);
// Says how a regrid loop ended when it ended without its answer: the last
// grid's iteration did not converge (unsettled: why, "" it did), or the grid
// or node limit came before the error limit (wanted: the last pass asked for
// a finer mesh; split: its regrid test's answer).  Each reason is a
// shortfall of the run's thread.
void report_outcome(pdedat& p, const std::string& unsettled, bool wanted, int split);
// The line search: applies the damped correction, leaves r the residual of
// the new values, adds the relative change to change_sum; returns the step length.
double update(pdedat& p, double& change_sum);
// One damped trial step from the gathered old values u0: sets the current
// set's values, recomputes r and returns half its squared length.
double res_test(pdedat& p, double lambda, const dvector& u0, double clamp, double& change);

// ---- the pieces the steps share ----
// Maps the equations when the mesh changed, assembles J, its scaling and
// preconditioner, the source, the ranges, the operator vector and r.
// hold_constants: as build_matrix.
void build_system(pdedat& p, bool hold_constants = false);
// Assembles J at the current values, scales it by fresh factors and builds
// its preconditioner.  hold_constants (the steady solves): one row of each
// variable of the set that J leaves free to move by a constant is held at its
// value (pinned_rows), so that the system is regular; an eigenvalue run keeps
// J's constant mode.
void build_matrix(pdedat& p, bool hold_constants = false);
// Assembles the operator vector F at the current values (with the fits the
// equations read refreshed there, unless the run holds them).
void operate(pdedat& p);
// Whether an equation of the current set reads a fit of the set's variables.
bool fit_coupled_set(const pdedat& p);
// Refreshes the variable ranges from the current values.
void get_range(pdedat& p);
// The error-weighted norm of the scaled residual r (per-variable norms into var_resnorms).
double res_norm(pdedat& p);
// The Newton step limit: NEWTON, or 40 + 5 / CHANGELIM truncated (1 when CHANGELIM is not positive).
int newton_limit(int newton, double changelim);
// The linear iteration limit for n unknowns: sqrt(n) + 1000, doubled for Vandenberg.
int iteration_limit(int n, int method);
// Per value slot (index 0 unused): 1 for the slots the current set solves
// (every slot when the set is empty; constraint multipliers always).
std::vector<std::uint8_t> set_flags(const pdedat& p);
// The method and preconditioner kind the solver switches choose (into linsetup and cgcontrol).
void set_method(pdedat& p);
// The preconditioner switches of the run's settings.
fem::precon_settings precon_settings(const pdedat& p);

}  // namespace cgsolve
