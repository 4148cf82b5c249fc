// The choice of iterative method and preconditioner for an assembled system.
//
// The analysis may expect a symmetric Jacobian where the numbers are not
// (the exact Jacobian of some nonlinear diffusion is not): `symmetry_check`
// tests the assembled matrix itself with random probes drawn from the run's
// own generator, and a matrix that fails loses the symmetric treatment and
// gets the nonsymmetric method with a preconditioner chosen afresh from the
// switches.  `build_precon` builds the preconditioner of the chosen kind into
// the setup and the solver record; an incomplete symmetric factorisation that
// meets a bad pivot falls back to the inverse column norms (one variable) or
// the inverse node blocks (several), and a node block without an inverse
// falls back to the diagonal, without a message; a band factor asked of a
// method that cannot apply it (all but Orthomin and PCG) takes the fallback of
// a singular one; a fallback is kept for the rest of the run.  A large symmetric system whose preconditioner
// is the default incomplete factor gets the multigrid cycle with conjugate
// gradients instead; a matrix the multigrid refuses gets the incomplete
// factor, for the rest of the run.
//
// Before the solve the system is scaled: row i by lscale[i], column j by
// rscale[j] (the solution of the scaled system is the assembled one divided
// by rscale).  The factors come from each variable's range of values, its
// equation sign and its value-row scale by the "SCALING" mode, a two-digit
// number of row kind (tens) and column kind (units); a symmetric system
// keeps its symmetry (same kind for rows and columns, rscale = |lscale|).
#pragma once

#include "base/containers/dvector.h"
#include "base/containers/dvectorpool.h"
#include "base/numbers/random.h"
#include "numeric/dense/bandmx.h"
#include "numeric/solvers/amg.h"
#include "numeric/solvers/bandorder.h"
#include "numeric/solvers/sparsecg.h"
#include "numeric/sparse/sparsemx.h"

namespace fem {

// The least relative tolerance a linear solve is asked for: about 4,500
// units of double precision rounding, what the residual of a large system
// still resolves.
constexpr double linear_tolerance_floor = 1e-12;

// A tri-state switch of the run settings: unset, explicitly off, on.
enum tri_switch : int { switch_unset = 0, switch_off = 1, switch_on = 2 };

// The preconditioner switches of the run settings.
struct precon_settings {
    int precondition = switch_unset;  // "PRECONDITION"
    int diprecon = switch_unset;      // "DIPRECON"
    int ataprecon = switch_unset;     // "ATAPRECON"
    int biprecon = switch_unset;      // "BIPRECON"
    int iccg = switch_unset;          // "ICCG"
    int iluprecon = switch_unset;     // "ILUPRECON"
    int iccg_value = 0;               // the "ICCG" value: 0/1 copy, 2 structure, else level-1 fill
    int ilu_level = 1;                // the "ILUPRECON" value: fill level of the nonsymmetric factor
    int fill_lu = switch_unset;       // "FILL_LU": the nonsymmetric factor takes its whole profile's fill
    int bandlu = 10;                  // the "BANDLU" value: full width of the band preconditioner
    bool time_dependent = false;      // the run is time-dependent
};

// The method and preconditioner of a run's linear solves and the preconditioner's data.
struct linear_setup {
    bool symmetric = true;      // the system is treated as symmetric
    int method = cg_orthomin;   // cg_method
    int precon = pc_ilu;        // cg_precond
    dvector precon_diag;        // DInv and AtA scales, the nonsymmetric factor's pivots
    SparseMx factor;            // the incomplete factor or the block inverses
    dbandmx band;               // the band preconditioner's factor, or the direct solve's
    amg_precond amg;            // the multigrid hierarchy (code 8)
    bool amg_refused = false;   // the multigrid was refused once: the incomplete factor for the rest of the run
    int amg_fallback_method = cg_orthomin;  // the method the incomplete factor goes with when the multigrid ends
    bool direct_singular = false;  // the last direct factorisation met a vanishing pivot
    band_order direct_order;       // the direct solve's numbering of the rows in its band
    band_order ilu_order;          // the nonsymmetric incomplete factor's numbering of the rows
};

// Systems of at least this many rows that keep the default preconditioner of a
// symmetric method get the multigrid cycle with conjugate gradients.
constexpr int amg_min_rows = 10000;

// The preconditioner a nonsymmetric system takes under the switches: without
// any, the diagonal for one variable, and for several the incomplete factor
// in band order (steady runs) or the node blocks (time-dependent runs, whose
// mass terms make the blocks dominant).
int nonsymmetric_precon(const precon_settings& s, int nvars);

// Tests A for symmetry (tolerance 1e-6, probes from rng); a failure clears
// `symmetric` and, when the method is Orthomin, switches to Lanczos with
// the preconditioner of nonsymmetric_precon.  Returns whether A passed; the
// products run on pool when one is given, with the same decision as serially.
bool symmetry_check(linear_setup& setup, SparseMx& A, dvectorpool& vpool, ranfstate& rng,
                    const precon_settings& s, int nvars, ServiceThreadVector* pool = nullptr);

// Builds the preconditioner of setup.precon for A (falling back as needed)
// and points the solver record at it; nodal_rows rows precede the constraint
// rows, node_unknowns is the unknown count of every node (0 when it varies).
void build_precon(linear_setup& setup, SparseMx& A, sparsecg_control& c, const precon_settings& s, int nvars,
                  int nodal_rows, int node_unknowns);

// The direct solve ("DIRECT"): the exact zeros of A removed, the rows and
// columns numbered for the narrowest band (narrow_band_ordering), A copied
// into the band of full width 2 h + 1 and factored; false (and
// direct_singular set) when a pivot vanishes against the size of A's entries.
bool direct_factor(linear_setup& setup, SparseMx& A);
// x = A^-1 b with the factor of direct_factor (in A's own numbering).
void direct_solve(const linear_setup& setup, dvector& x, const dvector& b);

// The "SCALING" settings: the switch (on by default) and the mode (0: 11).
struct scaling_settings {
    bool on = true;
    int mode = 0;
};

// Row and column scale factors of a system (one entry per row each).
struct system_scales {
    dvector lscale;  // row i of the scaled system is row i times lscale[i]
    dvector rscale;  // unknown j of the scaled system is the assembled one over rscale[j]
};

// Fills the scale factors for A: per row its variable (row_variable), and per
// variable (1-based) its range of values, equation sign (0 counts as +1) and
// value-row scale.  A mode 0 becomes 11; switched off, the mode is 0 and the
// factors are the signs alone.
// Rows from first_constraint (when positive) are constraint rows: with m the
// root-mean-square of R d over the variables and t the row's own root-mean-square
// value (columns before it), their factors are lscale -sqrt(m/t), rscale sqrt(m/t),
// or -1 and 1 for an empty row.
void scale_factors(system_scales& sc, const SparseMx& A, scaling_settings& s, bool symmetric,
                   const lvector& row_variable, const dvector& ranges, const dvector& row_signs,
                   const dvector& var_scales, int first_constraint = 0);
// Scales A's rows by lscale and its columns by rscale.
void scale_matrix(const system_scales& sc, SparseMx& A);
// Undoes scale_matrix (a zero factor's reciprocal is 1e300).
void unscale_matrix(const system_scales& sc, SparseMx& A);
// New factors for new ranges, keeping A and the scaled right-hand side rhs consistent.
void rescale_matrix(system_scales& sc, SparseMx& A, dvector& rhs, scaling_settings& s, bool symmetric,
                    const lvector& row_variable, const dvector& ranges, const dvector& row_signs,
                    const dvector& var_scales);

}  // namespace fem
