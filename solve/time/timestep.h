// Time stepping of a time-dependent discrete system.
//
// The system is F(u) + T(u, udot) = S (fem::assembly: operator vector,
// time vector, source).  `timsolve::stepper` advances it from the start
// time to the end time by implicit variable-step backward differences of
// order 1 to 3: udot at the new time t is the derivative of the polynomial
// through the new values and the last accepted levels, udot = w u + w3 L3 +
// w2 L2 + w1 L1, and each step solves the nonlinear system by Newton passes
// with the matrix C = w M + J (M the time Jacobian, J the space Jacobian).
//
// The time levels are the current values (at t), L3 (the last accepted
// values, at t3), L2 and L1 (one and two steps earlier) and a spare level
// L0; the rotation after a step swaps storage, it copies no values.  The run
// starts by step doubling: one first-order step of twice the first step and
// two of the first step over the same interval; their difference is the
// error of the start, which shortens the first step until it passes.  Then
// every step of order k estimates the error of that order from the (k+1)-th
// divided difference of the new values and the last k + 1 levels, so a
// controlled step takes order k only once k + 1 distinct levels exist (the
// order ramps 2, 3 after the start, up to TORDER); it proposes the next step
// by a root of TERRLIM over the error, and is retried with a shorter step
// when the proposal falls below 0.7 of the step taken.  The value ranges that
// scale the errors follow the solution: the host refreshes them from the
// last accepted values before every step.  Steps land
// exactly on plot times and critical times that lie less than 1.25 steps
// ahead.  A halt condition, a stop request or a step below the halt
// threshold ends the run.
//
// On a moving mesh, mover variables are the node coordinates: the nodes go
// where the trial values put them at every Newton pass and after each step,
// back to the last accepted positions for a retry or when a step is given
// up, and the largest relative change of a cell's size in a step counts in
// its time error.
//
// C, its symmetry test and its preconditioner are kept while w and J are
// unchanged (a fixed step of a linear problem), so such steps cost one
// solve each.  A linear system's step starts from the cubic through the
// last four levels (FORWARD_SEQUENCE), and every linear solve stops within
// the linear tolerance of the values it corrects, not of the correction.
// A source built of constants and the space coordinates alone
// (fem::assembly::source_is_steady) is assembled once per mesh.  The stepper asks its host (the run) for the time-dependent
// set-up it does not own: the evaluator's time, plots due, the halt
// condition, stop requests, the log, regridding.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/containers/dvector.h"
#include "base/containers/dvectorpool.h"
#include "base/numbers/random.h"
#include "fem/assembly/cmatrix.h"
#include "fem/assembly/linearsetup.h"
#include "numeric/geometry/dpoint.h"
#include "numeric/solvers/sparsecg.h"
#include "numeric/sparse/sparsemx.h"

class coremesh;
class evalproblem;
class ServiceThreadVector;

namespace fem {
class assembly;
}

namespace timsolve {

// The weights of the backward-difference formula: udot = w u + w3 L3 + w2 L2 + w1 L1.
struct bdf_weights {
    double w1 = 0, w2 = 0, w3 = 0, w = 0;
};

// The weights of order k (1 to 3) for the levels at t1, t2, t3 and the new
// time t (the derivative at t of the interpolating polynomial); a zero step
// t3 - t2 is replaced by t2 - t1, then a zero t - t3 by t3 - t2.  Any other
// order is the internal error "Illegal Order in time_weights".
bdf_weights time_weights(int k, double t1, double t2, double t3, double t);
// The same from the step lengths h1 = t2 - t1, h2 = t3 - t2, h3 = t - t3
// (equal steps give bit-identical weights however the times were summed).
bdf_weights step_weights(int k, double h1, double h2, double h3);

// The third-difference coefficients c1..c4 (out[0..3]) of the time error:
// the error of a node is 0.5 w (c4 u + c3 L3 + c2 L2 + c1 L1); with equal
// steps they are -1/2, 3/2, -3/2, 1/2.
void error_coefficients(double t1, double t2, double t3, double t, double out[4]);

// The weights out[0..k+1] of the leading error of the backward-difference
// step of order k (1 to 3) at the times x[0] (the new time) > x[1] > ... >
// x[k+1]: the error of the new value is sum out[j] u(x[j]), exact for
// polynomials of degree k + 1 (the (k+1)-th divided difference times
// prod (x0 - xi) / w over the formula's k levels, w the formula's weight of
// the new value).  Other orders give zeros.
void error_weights(int k, const double x[5], double out[5]);

// The step proposed for an error E against the limit: 1.3 dt when E <= 0,
// else dt (terrlim / E)^(1/2) for tpower 2, ^(1/3) for 3, ^(1/4) otherwise.
double proposal(double dt, double E, double terrlim, int tpower);

// The settings the stepper reads (the run's SELECT and TIME values).
struct time_settings {
    double start = 0, end = 0;     // STARTTIME, ENDTIME
    double deltat = 0;             // the first step (TIME ... BY, FIXDT); 0: a ten-thousandth of the range
    bool fixdt = false;            // FIXDT: every step deltat (shortened only to land on plot and critical times)
    double terrlim = 0.002;        // TERRLIM
    double overshoot = 0.0005;     // OVERSHOOT: the Newton and linear tolerances are terrlim times it
    int enorm = 4;                 // ENORM: norms are p-norms with p = 2^enorm
    int tpower = 3;                // TPOWER
    int torder = 2;                // TORDER: the highest order of the formula (1 to 3)
    int option = 0;                // OPTION (read, not used: the error order always follows the step order)
    int newton = 0;                // NEWTON: passes of a nonlinear step (0: 1, negative: none)
    int iterate = 500;             // ITERATE: the linear solver's iteration limit
    int method = cg_orthomin;      // the linear method of the solver switches (a nonsymmetric step matrix: a general one)
    int precon = pc_ilu;           // the preconditioner kind of the solver switches
    fem::precon_settings precon_switches;  // the preconditioner switches, for the kinds chosen afresh
    bool direct = false;           // DIRECT: the step matrix is factored, not iterated
    double tgrowth = 1.1220184543019633;  // TGROWTH: the growth cap of the next step
    double changelim = 0.1;        // CHANGELIM
    double halt_threshold = -1;    // HALT value: a step below it halts; not above 0: halt_ratio x the first step
    double halt_ratio = 1e-9;
    double largest_step = 0;       // the TIME section's step limit (0 or less: none)
    bool rematrix = false;         // REMATRIX: the Jacobian is rebuilt at every pass
    bool forward_matrix = false;   // FORWARD_MATRIX: J at the predicted values and t, not at L3 and t3
    bool forward_sequence = false; // FORWARD_SEQUENCE: predict by guess_u before each attempt
    bool stagger = false;          // STAGGER
    bool timing = false;           // DEBUG(TIMEDEP): each step's timing and pass lines go to the thread's log
    bool check_ss = false;         // CHECK_SS: steady variables count in the time error
    bool ss_timecheck = false;     // SS_TIMECHECK: their change counts, scaled by terrlim / changelim
    bool nonlinear = false;        // the system is nonlinear (its Jacobian depends on u)
    bool reuse_step_matrix = true; // C = w M + J and its preconditioner kept while w and J are unchanged
    bool stored_residual = true;   // a fixed linear operator's residual from J and M (fem::assembly::operator_is_fixed)
    bool recombine_parts = true;   // a new w recombines C from its entries' parts in M and J (no row merges)
    bool multigrid = true;         // a large symmetric step matrix under the default preconditioner may take the multigrid cycle
    bool value_tolerance = true;   // the linear solves stop within tol of the size of the values they correct (fixed meshes)
    bool extrapolate_linear = true;  // FORWARD_SEQUENCE on a linear system predicts by the cubic through four levels
    std::vector<std::vector<int>> sets;  // PDE sets (value slots), solved in turn in each step; fewer than 2: all at once
    std::vector<double> critical_times;  // CRITICAL times
    std::vector<double> plot_times;      // times at which plots are due, ascending
    // Moving meshes (MOVING): mover variables are the node coordinates.
    bool moving = false;
    int movers[4] = {0, 0, 0, 0};  // by coordinate 1..3: the value slot of the variable moving it, 0 none
    double sizechange = 0.3;       // SIZECHANGE: the relative change of a cell's size that counts as TERRLIM
};

// The node positions P (index 1..nodes; resized to the mesh's node count)
// from the mover values V: coordinate k (up to the mesh's dimension) of node
// i takes V[movers[k]][i] where a variable moves it; the other coordinates
// are the mesh's.
void move_nodes(const coremesh& m, std::vector<dpoint3>& P, const dvector2& V, const int movers[4]);
// The mesh's own node positions from the mover values (the other coordinates stay).
void move_nodes(coremesh& m, const dvector2& V, const int movers[4]);
// The largest relative size change of a live cell from the positions before
// to those after (index 1..nodes), cell receiving its number (ties: the later
// cell; 0 with no cells): each cell is split into its linear sub-cells (a
// cubic triangle with its centre node), and a sub-cell whose size went from
// s to s' = r s counts |1 - r| for a line, |1 - sqrt(r)| for a triangle and
// |1 - cbrt(r)| for a tetrahedron; an inverted one (r < 0) counts 3 (line),
// 1 (triangle) or 4^(1/3) - 1 (tetrahedron).
double volume_change(const coremesh& m, const std::vector<dpoint3>& before, const std::vector<dpoint3>& after, int& cell);

// One record of an accepted step (for the host's log and plots).
struct step_record {
    int cycle = 0;
    double t = 0, dt = 0;
    int order = 0;
    double rms_terror = 0, max_terror = 0;
    int retries = 0;
    double weight = 0;  // the weight w of the new values in udot (the time term's share of the Jacobian)
    bool fitted = false;  // the step was shortened to land on a plot or critical time
    double next = 0;      // the step proposed next
};

class stepper;

// What the stepper asks of its run.
class time_host {
public:
    virtual ~time_host() = default;
    // The evaluator's time and step are about to be t and dt.
    virtual void set_time(double t, double dt) {
        (void)t;
        (void)dt;
    }
    // The run's stop code (103 and above end the time loop after the step).
    virtual int stop_code() { return 0; }
    // Polls for interrupts (a close or halt request throws).
    virtual void poll() {}
    // The halt condition at the start of a cycle (values at t3); true halts the run.
    virtual bool halt_condition(double t, const dvector2& values) {
        (void)t;
        (void)values;
        return false;
    }
    // A step was accepted (values at t); plots due at t are drawn here.
    virtual void step_done(const step_record& s, const dvector2& values, const dvector2& rates) {
        (void)s;
        (void)values;
        (void)rates;
    }
    // A line of the thread's log.
    virtual void log(const char* text) { (void)text; }
    // A cycle starts: a step from t3 to t of dt (the log's cycle line).
    virtual void cycle_start(int cycle, double t3, double t, double dt) {
        (void)cycle;
        (void)t3;
        (void)t;
        (void)dt;
    }
    // Before an assembly at the values (and their rates) at time t: the
    // integrals and fits the equations read are brought up to date.
    virtual void prepare(dvector2& values, dvector2& rates, double t) {
        (void)values;
        (void)rates;
        (void)t;
    }
    // After an accepted step: adapts the mesh to the step's errors; true when
    // it changed (the host then interpolated every level of the stepper to the
    // new nodes and rebound the stepper to the new assembly).  Coarsening is
    // not wanted on a step fitted to a plot or critical time.
    virtual bool regrid(stepper& s, bool fitted) {
        (void)s;
        (void)fitted;
        return false;
    }
    // The mesh's nodes moved (a moving mesh): its box was recomputed; pictures
    // drawn on the old positions are out of date.
    virtual void mesh_moved() {}
    // The value range of every slot (index 1..) at the values, which scale
    // the time errors; false leaves the stepper's ranges as they are.
    virtual bool value_ranges(const dvector2& values, dvector& ranges) {
        (void)values;
        (void)ranges;
        return false;
    }
    // The step fell below its halt threshold at t3 with step dt: ends the
    // run with the text (by default the halt error).
    [[noreturn]] virtual void step_halt(const char* text, double t3, double dt);
};

// How a run ended.
enum class time_end : int { end_time = 0, halt_condition, stopped };

// The time stepper of one discrete system.
class stepper {
public:
    // A stepper of the assembly's system, whose value slots are its nodal
    // variables, then its scalar variables (one value each), then its
    // constraints' multipliers.  The assembly must be mapped; evaluator
    // times go through the run record.
    stepper(fem::assembly& a, evalproblem* run, const time_settings& s, time_host* host = nullptr,
            ServiceThreadVector* pool = nullptr);
    ~stepper();
    stepper(const stepper&) = delete;
    stepper& operator=(const stepper&) = delete;

    // Per value slot (index 1..): its value range, which scales its errors
    // (until the host refreshes them, time_host::value_ranges), and whether
    // its equation has a time term (multipliers have none).
    void set_variables(const dvector& ranges, const std::vector<std::uint8_t>& time_dep);

    // Runs from the start values to the end time; values hold the last
    // accepted state at time() afterwards.
    time_end evolve(const dvector2& start_values);
    // Continues on a new assembly (the mesh changed; the levels hold values at its nodes).
    void rebind(fem::assembly& a);
    // The assembly stepped.
    fem::assembly& system() { return *a_; }
    // What the step matrix's linear solves report to (progress, polls, the
    // user's stop, which ends a solve quietly); null: nothing.
    void set_matrix_owner(fem::matrix_owner* owner) { C_.owner = owner; }
    // The mesh whose nodes the movers place (a moving run; the assembly's
    // mesh) and the mesh's alternate positions, which take the positions of
    // the last accepted level (null: none kept but the stepper's own).
    void set_mesh(coremesh* m, dpoint3vector* alternate = nullptr) {
        mesh_ = m;
        alternate_ = alternate;
    }
    // The node positions at the last accepted level (t3) of a moving run.
    const std::vector<dpoint3>& accepted_positions() const { return P3_; }
    // The volume change of the last step's check (moving runs).
    double volume_change_of_step() const { return last_vc_; }

    // ---- the parts of a step (public for the tests) ----
    // udot of every variable from the current values and the levels (order k; k <= 0: 0).
    void set_udot(int k);
    // The predictor of FORWARD_SEQUENCE: U from the levels at t by order k.
    void guess_u(dvector2& U, double t, int k) const;
    // One implicit step of order k to the time t from the levels (the PDE sets
    // in turn); returns
    // the change measure (100 when a linear solve failed).
    double singlestep(int k, double tol, bool rebuild, bool predict);
    // The time error of the current values of a step of order k against the
    // levels (the error of order k, or of the highest order the distinct
    // levels allow; 0: the change itself) and the step it proposes.
    double check_dt(int k, double e);
    // A step from t3 of length d0 with retries; returns the next step proposed.
    double gearstep(double d0, bool rebuild);
    // The two start-up steps by step doubling.
    void startup();
    // After a regrid, whose levels were interpolated onto the new mesh: the
    // last step solved once more on the new mesh, and the change it makes
    // added to every older level, so that the levels differ by what the
    // time changed and not by what the finer mesh corrected (which would
    // count as time error and shorten the next steps).
    void settle_levels();

    // ---- state ----
    dvector2 values, rates;        // current values and their time derivative
    dvector2 L0, L1, L2, L3;       // the time levels
    double t0 = 0, t1 = 0, t2 = 0, t3 = 0, t = 0;
    double dt = 0, previous_dt = 0, next_dt = 0, first_dt = 0;
    int cycle = 0, completed = 0;
    double rms_terror = 0, max_terror = 0;
    int max_terror_var = 0, max_terror_node = 0;
    dvector var_terrors;           // per variable: RMS time error of the last check
    std::vector<double> history;   // the last five proposals, oldest first
    bdf_weights weights;
    int last_order = 0, last_retries = 0;
    // Counters for the tests and the log.
    int jacobian_builds = 0, matrix_combines = 0, linear_solves = 0, startup_attempts = 0;
    long long linear_iterations = 0;  // iterations of every linear solve of the run
    int matrix_merges = 0;         // combinations of C that merged the rows of M and J
    int multigrid_builds = 0;      // multigrid hierarchies built for the step matrix
    int symmetry_tests = 0;        // symmetry tests of the step matrix
    int source_builds = 0;         // assemblies of the source S
    int residual_assemblies = 0;   // assemblies of F and T (the others formed from J and M)
    // The time of the current state.
    double time() const { return t; }

private:
    fem::assembly* a_;
    evalproblem* run_;
    time_settings s_;
    time_host* host_;
    time_host default_host_;
    ServiceThreadVector* pool_;
    int nvars_ = 0;                 // value slots: nodal variables, then scalars, then constraint multipliers
    int nfields_ = 0, nscalars_ = 0;
    dvector ranges_;
    std::vector<std::uint8_t> time_dep_;
    std::vector<double> critical_;  // remaining critical times, ascending
    std::vector<double> plots_;     // remaining plot times, ascending

    // The linear system.
    SparseMx J_, M_;
    fem::cmatrix C_;                // the step matrix; its hooks report to the run
    dvector S_, F_, T_, r_, x_, u_, ud_;
    fem::linear_setup setup_;
    sparsecg_control cg_;
    dvectorpool vpool_;
    ranfstate rng_;
    dvector row_sign_;              // per row of C: its sign (a diffusion's rows turned positive)
    std::vector<std::uint8_t> fixed_;  // per row of C: an identity row (its column eliminated)
    struct entry {
        int row, col;
        double value;
    };
    std::vector<entry> eliminated_;  // the entries of C taken out of the columns of identity rows
    // The parts of C's entries in M and J (signed, held and eliminated as C's
    // are), in C's row order: a new w recombines C without merging rows.
    struct entry_parts {
        int row, col;
        double m, j;
    };
    std::vector<long long> part_start_;  // row r's parts begin at part_start_[r]
    std::vector<double> part_m_, part_j_;
    std::vector<entry_parts> eliminated_parts_;  // the eliminated entries' parts, unsigned
    bool parts_valid_ = false;      // the parts hold the present M_, J_ and PDE set parts_set_
    int parts_set_ = 0;
    // C = w M + J from M_ and J_ with the rows signed and the identity rows'
    // columns eliminated; keeps the parts when they serve every w.
    void combine(double w, const std::function<bool(int)>& held);
    // C = w M + J again from the kept parts.
    void recombine(double w);
    double h12_ = 0, h23_ = 0;      // the steps t2 - t1 and t3 - t2 as they were taken
    double last_step_ = 0;          // the step last accepted
    bool abandoned_ = false;        // the step in progress was given up for a stop request
    int current_set_ = 0;           // the PDE set being solved (0: every slot)
    std::vector<std::uint8_t> set_mask_;  // per slot: in the current set
    std::vector<int> row_slot_;     // per row: its value slot
    int c_set_ = 0;                 // the set C_ was combined for
    int landing_ = 0;               // the step lands on landing_at_ (a plot or critical time)
    double landing_at_ = 0;
    bool have_j_ = false;           // J_ and M_ hold a Jacobian of the current mesh
    bool fixed_operator_ = false;   // the assembly's operator is fixed (assembly::operator_is_fixed)
    bool fixed_jacobian_ = true;    // J and M are the same at every step (assembly::jacobian_is_fixed)
    bool residual_ready_ = false;   // F0_ and T0_ hold F - J u and T - M udot of the present J_ and M_
    dvector F0_, T0_;
    bool source_kept_ = false;      // S_ is the steady source of the current mesh (assembly::source_is_steady)
    bool c_valid_ = false;          // C_ = c_w_ M + J_ with its preconditioner
    double c_w_ = 0;
    // The multigrid hierarchy of the step matrix: tried once a solve with the
    // switches' preconditioner has taken amg_worthwhile iterations (a step
    // matrix dominated by its time term is solved in a few dozen with the
    // diagonal, cheaper than a hierarchy's build and cycles); built for
    // amg_w_, the present J_ and one PDE set, kept while w stays within a
    // factor amg_drift of amg_w_.
    static constexpr double amg_drift = 2.0;
    static constexpr int amg_worthwhile = 150;
    static constexpr int amg_stall = 300;  // iterations after which a multigrid solve counts as stalled
    int plain_iterations_ = 0;      // iterations of the last solve without the multigrid
    bool amg_valid_ = false;
    double amg_w_ = 0;
    int amg_set_ = 0;               // the PDE set it was built for (each set's rows make another matrix)
    double amg_declined_w_ = 0;     // the w of the last refused build (0: none)
    // Symmetry tests passed by C at distinct w since J_ and M_ were built
    // (for the PDE set sym_set_), the last at sym_w_.
    int sym_passes_ = 0, sym_set_ = 0;
    double sym_w_ = 0;
    // Whether a step matrix of n rows takes the multigrid cycle (large, symmetric, default switches).
    bool multigrid_fits(int n) const;
    // Moving meshes.
    coremesh* mesh_ = nullptr;
    std::vector<dpoint3> P3_;       // node positions at t3 (the last accepted level)
    dpoint3vector* alternate_ = nullptr;  // the mesh's copy of P3_
    // P3_ from the levels L3 (and the mesh's alternate positions with it).
    void keep_accepted_positions();
    bool in_step_ = false;          // a step (or the start) is being solved: nothing of it accepted yet
    time_end evolve_steps(const dvector2& start_values);
    std::vector<dpoint3> P0_;       // node positions at the start of the start-up steps
    double last_vc_ = 0;
    bool moves() const { return s_.moving && mesh_; }
    bool is_mover(int slot) const;
    // The mesh's nodes placed by the mover values of V (bounds recomputed, host told).
    void place_nodes(const dvector2& V);
    // The volume change from the positions `from` to the mesh's present ones, logged.
    double moved_volume(const std::vector<dpoint3>& from);

    void set_time(double at, double step);
    // The highest error order up to k that the distinct times t, t3, t2, t1, t0 allow.
    int error_order(int k) const;
    // The value ranges from the host, at the last accepted values L3.
    void refresh_ranges();
    void shape(dvector2& v) const;
    int row_of(int v, int i) const;  // the row of slot v at node i (scalar slots: i = 1), 0 none
    void copy(dvector2& to, const dvector2& from) const;
    void build_jacobian(const dvector2& at, double when);
    bool tsolve(double w, double tol);
    // The absolute tolerances of a solve correcting the values in u_ (held
    // rows left out): of its residual, tol times the RMS of C times those
    // values; of its window of solution changes, tol times their RMS; both
    // scaled by the RMS of the slots' ranges over that of the values where
    // it is below 1 (both 0 when u_ does not match C).
    void value_allowance(double tol, int n, const std::function<bool(int)>& held, double& residual, double& change);
    // The weights c[0..m-1] of the levels L3, L2, L1, L0 in the polynomial
    // through the last m of them at t (m up to k + 1, while their times are
    // distinct); returns m, or 0 (weights zero) when fewer than 3 levels fit.
    int extrapolation(int k, double c[4]) const;
    // U's time-dependent slots from the cubic through L3, L2, L1, L0 at t
    // when k >= 3 and their four times are distinct (else U stays).
    void extrapolate(dvector2& U, int k) const;
    void residual();
    double next_plot_time(double after) const;
    void halt_test();
    void accept(int order, int retries);
};

}  // namespace timsolve
