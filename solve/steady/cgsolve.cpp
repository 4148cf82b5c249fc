// The steady Newton driver: regrid loop, Newton and linear sets, linear solve.
#include "solve/steady/cgsolve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/runtime/progident.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "expr/analysis/formulas.h"
#include "fem/assembly/assembly.h"
#include "fem/assembly/linearsetup.h"
#include "mesh/refine/comprefine.h"
#include "numeric/solvers/sparsecg.h"
#include "expr/eval/treeval.h"
#include "solve/memoryguard.h"
#include "solve/evalspace.h"
#include "solve/initial.h"
#include "solve/fits/fitrecords.h"
#include "solve/estimate/measures.h"
#include "solve/pdedat.h"
#include "solve/runplots.h"
#include "solve/runstatus.h"
#include "solve/pdethread.h"
#include "solve/runanalysis.h"
#include "solve/runhost.h"
#include "solve/runmatrix.h"

namespace cgsolve {

namespace {

// The thread's log stream (null: none).
FILE* debug_stream(pdedat& p) { return p.thread ? p.thread->debug_stream() : nullptr; }

// A double as the run log shows it.
std::string number(double x) {
    bstring s;
    s.assign_double(x);
    return s.c_str();
}

// The same without its leading blanks, for a value inside a sentence.
std::string inline_number(double x) {
    std::string s = number(x);
    return s.substr(std::min(s.find_first_not_of(' '), s.size()));
}

// A stamped line in the run log.
void log_line(pdedat& p, const std::string& text) { p.log_message(text.c_str()); }

}  // namespace

fem::precon_settings precon_settings(const pdedat& p) {
    fem::precon_settings s;
    s.precondition = int(p.run.precondition);
    s.diprecon = int(p.run.diprecon);
    s.ataprecon = int(p.run.ataprecon);
    s.biprecon = int(p.run.biprecon);
    s.iccg = int(p.run.iccg_switch);
    s.iluprecon = int(p.run.iluprecon_switch);
    s.iccg_value = p.run.iccg;
    s.ilu_level = p.run.iluprecon > 0 ? p.run.iluprecon : 1;
    s.fill_lu = int(p.run.fill_lu);
    s.bandlu = p.run.band > 0 ? p.run.band : 10;
    s.time_dependent = p.time_dependent;
    return s;
}

namespace {

fem::scaling_settings scaling_of(const pdedat& p) {
    fem::scaling_settings s;
    s.on = p.run.scaling_flag != 0;
    s.mode = p.run.scaling;
    return s;
}

// Moves the run's scale vectors into a scales record and back.
struct scales_lease {
    pdedat& p;
    fem::system_scales sc;
    explicit scales_lease(pdedat& run) : p(run) {
        sc.lscale.move(p.lscale);
        sc.rscale.move(p.rscale);
    }
    ~scales_lease() {
        p.lscale.move(sc.lscale);
        p.rscale.move(sc.rscale);
    }
};

// The run's tolerance: OVERSHOOT x XERRLIM, but never below what double
// precision arithmetic reaches (fem::linear_tolerance_floor): a tinier ERRLIM
// refines until a limit of the mesh ends the run, instead of asking the
// linear solvers for an answer no arithmetic holds.
double tolerance(const pdedat& p) { return std::max(p.run.overshoot * p.xerrlim, fem::linear_tolerance_floor); }

}  // namespace

// An equation that reads a fit of its set's variables (an integral, a
// global extreme, VAL ...) has no Jacobian for that coupling, so Newton's
// steps contract like a fixed-point iteration and a small residual does not
// yet mean a settled answer.
bool fit_coupled_set(const pdedat& p) {
    for (int k = 1; k <= p.current_set.count(); ++k) {
        int v = p.current_set[k];
        if (v >= 1 && v <= p.variables.count && p.variables[v].fit_coupled) return true;
    }
    return false;
}

namespace {

// The steps of a fit-coupled set: settled when the change still to come,
// estimated from the last two relative changes as a geometric tail, is
// below a hundredth of the error limit.
struct contraction {
    double last = -1;    // the previous step's relative change (-1: none yet)
    double rate = 0.99;  // the last ratio of two changes (at most 0.99)
    bool settled = false;
    void step(double moved_squared, double xerrlim) {
        double moved = std::sqrt(std::max(moved_squared, 0.0));
        rate = last > 0 ? std::min(moved / last, 0.99) : 0.99;
        settled = moved == 0 || (last >= 0 && moved * rate / (1 - rate) <= 0.01 * xerrlim);
        last = moved;
    }
    // Whether a set still contracting steadily may go on past the default step
    // limit (up to four times it): a slow contraction reaches its answer there.
    bool may_extend(int step, int limit) const { return rate < 0.95 && step < 4 * limit; }
};

// The Newton step line of the run log and the thread's log stream.
void newton_line(pdedat& p, int step, double err) {
    log_line(p, "Newton Step " + std::to_string(step) + " Error=" + number(err) + "\n");
    if (FILE* f = debug_stream(p)) {
        std::fprintf(f, "NEWTON STEP %d NORM=%g\n", step, err);
        std::fflush(f);
    }
}

}  // namespace

void plot_convergence(pdedat& p, double err) {
    if (!p.thread) return;
    float x = 0;
    run_host* h = p.thread->host();
    if (!h->convergence_last_x(p.thread, 0, x)) x = 0;
    h->convergence_push(p.thread, 1, x, float(err));
}

std::vector<std::uint8_t> set_flags(const pdedat& p) {
    const int slots = p.value_slots(), scalars_end = p.field_count + p.global_count;
    std::vector<std::uint8_t> in(std::size_t(slots + 1), 0);
    for (int k = 1; k <= p.current_set.count(); ++k) {
        int v = p.current_set[k];
        if (v >= 1 && v <= slots) in[std::size_t(v)] = 1;
    }
    for (int v = 1; v <= slots; ++v)
        if (p.current_set.count() == 0 || v > scalars_end) in[std::size_t(v)] = 1;
    return in;
}

int newton_limit(int newton, double changelim) {
    if (newton > 0) return newton;
    if (changelim <= 0) return 1;
    return 40 + int(5 / changelim);
}

int iteration_limit(int n, int method) {
    int s = int(std::sqrt(double(std::max(n, 0))));
    return method == cg_vandenberg ? 2 * s + 2000 : s + 1000;
}

void set_method(pdedat& p) {
    const runcontrol& c = p.run;
    const int N = p.field_count;
    int precon = 9;
    if (c.precondition == fem::switch_off) precon = pc_none;
    else if (c.diprecon == fem::switch_on) precon = pc_dinv;
    else if (c.iccg_switch == fem::switch_on) precon = pc_ilu;
    else if (c.bandlu == fem::switch_on) {
        if (p.forms && p.forms->constraints.count > 0) Thrower::internal_error("BANDLU Cannot Support Constraints");
        precon = pc_blu;
    } else if (c.ataprecon == fem::switch_on) precon = pc_ata;
    else if (c.biprecon == fem::switch_on) precon = pc_binv;
    auto blocks = [&](int one) { return c.biprecon == fem::switch_off || N < 2 ? one : int(pc_binv); };
    auto pcg_choice = [&]() {
        if (c.iccg_switch != fem::switch_off && (c.iccg_switch != fem::switch_unset || !p.time_dependent))
            return int(pc_ilu);
        return blocks(pc_dinv);
    };
    int method = cg_orthomin, chosen = 0;
    if (c.bicgstab == fem::switch_on) method = cg_bicgstab, chosen = pc_none;
    else if (c.vandenberg == fem::switch_on) method = cg_vandenberg, chosen = blocks(pc_ata);
    else if (c.lanczos == fem::switch_on) method = cg_lanczos, chosen = blocks(pc_dinv);
    else if (c.pcg == fem::switch_on) method = cg_pcg, chosen = pcg_choice();
    else if (c.lsqr == fem::switch_on) method = cg_lsqr, chosen = blocks(pc_ata);
    else method = cg_orthomin, chosen = pcg_choice();
    if (precon == 9) precon = chosen;
    p.linsetup.method = method;
    p.linsetup.precon = precon;
    p.cgcontrol.method = method;
}

// ---- the system ----

void get_range(pdedat& p) { measures::get_range(p); }

double res_norm(pdedat& p) { return measures::res_norm(p); }

void operate(pdedat& p) {
    if (!p.fits_held) fitting::refresh_equation_fits(p, p.time);  // the fits the equations read, at these values
    dvector& u = p.vecpool1.get_work(0);
    p.pack_values(u);
    p.assembler->residual(p.opvec, u, p.worker_pool());
    p.vecpool1.free_work(u);
}

namespace {

// The text that opens the report of a system the solver could not solve.
const char* const no_unique_solution =
    "Solver Failed.\nYour system appears to have no unique solution.\nIt may be overdetermined or "
    "underdetermined.\n(One common cause is all natural boundary conditions)";

// Ends the run's solving: a linear system it could not solve leaves it
// without its answer.  The report says which methods were tried and which
// switches choose others; nothing more is solved in this run.
bool linear_failure(pdedat& p, const std::string& why, const std::string& tried) {
    std::string text = why;
    if (!tried.empty()) text += "\nMethods tried: " + tried + ".";
    text += "\nThe SELECT switches BICGSTAB, LANCZOS, VANDENBERG and DIRECT choose other methods, and "
            "NOPRECON, DIPRECON, BIPRECON and ICCG other preconditioners.";
    log_line(p, text + "\n");
    p.linear_failed = 1;
    p.linear_stopped = 1;  // the callers apply nothing and end their iteration
    p.correction.fill(0);
    if (p.thread) p.thread->note_shortfall(text.c_str());
    return false;
}

// Whether the residual of each variable that a held row stands for balances:
// the held row drops the variable's equation that is the sum of the others
// (J's column sums over the variable's rows vanish), so the rest of the system
// has a solution only when the residual's sum over those rows vanishes too,
// against the size of the terms it is made of.  Lap u + 1 = 0 with natural
// conditions all round has none: its source has nowhere to go.  Returns the
// first variable that does not balance, 0 when all do.
int unbalanced_variable(pdedat& p) {
    const fem::equation_map& q = p.equations();
    for (int held : p.pinned_rows) {
        const int v = q.row_variable[held];
        double sum = 0, size = 0;
        for (int i = 1; i <= q.nnodal; ++i) {
            if (q.row_variable[i] != v) continue;
            const double s = p.source[i], f = p.opvec[i];
            sum += p.rhs[i];
            size += std::fabs(s) + std::fabs(f) + std::fabs(p.rhs[i] - (s - f));
        }
        if (std::fabs(sum) > 1e-8 * size) return v;
    }
    return 0;
}

}  // namespace

void residual(pdedat& p) {
    const int n = p.source.count();
    p.rhs.resize(n);
    for (int i = 1; i <= n; ++i) p.rhs[i] = p.source[i] - p.opvec[i];
    // The columns of fixed rows moved out of J: their known corrections enter the other rows here.
    for (const auto& e : p.eliminated) p.rhs[e.row] -= e.factor * p.rhs[e.column];
    if (!p.pinned_rows.empty() && !p.linear_failed) {
        if (const int v = unbalanced_variable(p)) {
            const std::string name = v <= p.variables.count ? p.variables[v].name.c_str() : std::to_string(v);
            linear_failure(p, std::string(no_unique_solution) + "\nThe sources and fluxes of " + name +
                                  " do not balance: only flux conditions hold it, and its equations have no solution.",
                           "");
        }
    }
    for (int b : p.flipped_rows) p.rhs[b] = -p.rhs[b];
    for (int b : p.pinned_rows) p.rhs[b] = 0;  // held: the others' balance
    for (int i = 1; i <= n && i <= p.lscale.count(); ++i) p.rhs[i] *= p.lscale[i];
    p.rhs_scaled = 1;
}

namespace {

// The sign of each variable's free (not fixed) diagonal entries: +1 or -1 by their sum.
std::vector<double> diagonal_signs(pdedat& p, const SparseMx& J) {
    const fem::equation_map& q = p.equations();
    std::vector<double> sum(std::size_t(p.value_slots() + 1), 0.0);
    for (int r = 1; r <= q.nunknowns; ++r)
        if (std::size_t(r) >= q.row_fixed.size() || !q.row_fixed[std::size_t(r)])
            sum[std::size_t(q.row_variable[r])] += J.get(r, r);
    std::vector<double> sign(sum.size(), 1.0);
    for (std::size_t v = 1; v < sum.size(); ++v) sign[v] = sum[v] < 0 ? -1.0 : 1.0;
    return sign;
}

// Takes the column entries of every plain value row (a row that is the
// identity times its diagonal) out of J into the run's eliminated list, and
// gives the row the sign of its variable's other rows, so that the value
// rows keep a symmetric definite system symmetric and definite.
void eliminate_value_columns(pdedat& p, SparseMx& J, const std::vector<double>& sign) {
    p.eliminated.clear();
    p.flipped_rows.clear();
    const fem::equation_map& q = p.equations();
    for (int b = 1; b <= q.nunknowns; ++b) {
        if (std::size_t(b) >= q.row_fixed.size() || !q.row_fixed[std::size_t(b)]) continue;
        const ldvector& row = J.row(b);
        double diag = 0;
        bool plain = true;
        for (int k = 1; k <= row.count(); ++k) {
            if (row.keys()[k] == b) diag = row.values()[k];
            else if (row.values()[k] != 0) plain = false;
        }
        if (!plain || diag == 0) continue;
        for (int k = 1; k <= row.count(); ++k) {
            int i = row.keys()[k];
            if (i == b) continue;
            double v = J.get(i, b);
            if (v != 0) p.eliminated.push_back({i, b, v / diag});
        }
        bool flip = (diag < 0) != (sign[std::size_t(q.row_variable[b])] < 0);
        if (flip) p.flipped_rows.push_back(b);
        J.fix_row(b, flip ? -diag : diag);
    }
}

// The field variables of the current set that J leaves free to move by a
// constant: J applied to one on every row of the variable alone (nothing on
// the other variables) is rounding against the rows' sizes.  A value row keeps
// its diagonal, so any fixed node shows here; so does a constraint's row.
// One pass over J: its cost does not grow with the number of variables.
// With column scales, J is the scaled matrix and the constant is 1 / rscale
// on the variable's columns.
std::vector<std::uint8_t> free_constant_variables(pdedat& p, const SparseMx& J, const dvector* rscale = nullptr) {
    const fem::equation_map& q = p.equations();
    const int nv = p.field_count;
    std::vector<std::uint8_t> free(std::size_t(nv + 1), 0);
    if (J.size() != q.nunknowns) return free;
    const std::vector<std::uint8_t> in = set_flags(p);
    std::vector<double> sum(std::size_t(nv + 1), 0.0), size(std::size_t(nv + 1), 0.0);
    std::vector<double> moved(std::size_t(nv + 1), 0.0), largest(std::size_t(nv + 1), 0.0);
    std::vector<std::uint8_t> seen(std::size_t(nv + 1), 0);
    std::vector<int> touched;
    for (int r = 1; r <= q.nunknowns; ++r) {
        const ldvector& row = J.row(r);
        for (int e = 1; e <= row.count(); ++e) {
            const int c = row.keys()[e];
            if (c < 1 || c > q.nnodal) continue;
            const int v = q.row_variable[c];
            if (v < 1 || v > nv) continue;
            const double t = rscale ? row.values()[e] / (*rscale)[c] : row.values()[e];
            sum[std::size_t(v)] += t;
            size[std::size_t(v)] += std::fabs(t);
            if (!seen[std::size_t(v)]) seen[std::size_t(v)] = 1, touched.push_back(v);
        }
        for (int v : touched) {
            moved[std::size_t(v)] = std::max(moved[std::size_t(v)], std::fabs(sum[std::size_t(v)]));
            largest[std::size_t(v)] = std::max(largest[std::size_t(v)], size[std::size_t(v)]);
            sum[std::size_t(v)] = size[std::size_t(v)] = 0;
            seen[std::size_t(v)] = 0;
        }
        touched.clear();
    }
    for (int v = 1; v <= nv; ++v)
        free[std::size_t(v)] = in[std::size_t(v)] && largest[std::size_t(v)] > 0 &&
                               moved[std::size_t(v)] <= 1e-10 * largest[std::size_t(v)];
    return free;
}

// Whether the rows of variable v sum to nothing in every column (against the
// columns' sizes): then the constant of v is also J's left null vector, so
// the residual's sum over v's rows says whether the system has a solution.
bool rows_balance(const fem::equation_map& q, const SparseMx& J, int v) {
    std::vector<double> sum(std::size_t(q.nunknowns + 1), 0.0), size(sum.size(), 0.0);
    for (int r = 1; r <= q.nnodal; ++r) {
        if (q.row_variable[r] != v) continue;
        const ldvector& row = J.row(r);
        for (int e = 1; e <= row.count(); ++e) {
            const std::size_t c = std::size_t(row.keys()[e]);
            sum[c] += row.values()[e];
            size[c] += std::fabs(row.values()[e]);
        }
    }
    double moved = 0, largest = 0;
    for (std::size_t c = 1; c < sum.size(); ++c) {
        moved = std::max(moved, std::fabs(sum[c]));
        largest = std::max(largest, size[c]);
    }
    return largest > 0 && moved <= 1e-10 * largest;
}

// Holds one row of each variable that only a constant fixes at its value
// (the row becomes its diagonal, in its variable's sign, and its column
// leaves the other rows): the equation it drops is, up to rounding, the sum
// of the others' (the balance of the fluxes), so the held system is regular
// and the other equations hold as before.  The held row is the variable's
// lowest.  A variable whose rows do not also sum to nothing is left as it is
// (whether its system has a solution would not show in the residual).
void hold_free_constants(pdedat& p, SparseMx& J, const std::vector<double>& sign) {
    const fem::equation_map& q = p.equations();
    const std::vector<std::uint8_t> free = free_constant_variables(p, J);
    for (int v = 1; v < int(free.size()); ++v) {
        if (!free[std::size_t(v)] || v > q.rows.count() || !rows_balance(q, J, v)) continue;
        const lvector& rows = q.rows[v];
        int held = 0;
        for (int k = 1; k <= rows.count(); ++k)
            if (rows[k] > 0 && rows[k] <= q.nnodal && (!held || rows[k] < held)) held = rows[k];
        if (!held) continue;
        double d = std::fabs(J.get(held, held));
        if (d == 0) {
            const ldvector& row = J.row(held);
            for (int e = 1; e <= row.count(); ++e) d = std::max(d, std::fabs(row.values()[e]));
        }
        if (d == 0) d = 1;
        J.fix_row(held, sign[std::size_t(v)] < 0 ? -d : d);
        p.pinned_rows.push_back(held);
    }
}

// The unknown count of every node that carries unknowns, 0 when it varies
// (the node blocks of the block preconditioner need one size).
int unknowns_per_node(const pdedat& p) {
    const fem::equation_map& q = p.equations();
    int per_node = 0;
    for (int n = 1; n <= p.mesh->NODES && std::size_t(n) < q.node_count.size(); ++n) {
        int c = q.node_count[std::size_t(n)];
        if (c == 0) continue;
        if (per_node == 0) per_node = c;
        else if (per_node != c) return 0;
    }
    return per_node;
}

}  // namespace

void build_matrix(pdedat& p, bool hold_constants) {
    QV_TRACE("cgsolve::build_matrix");
    fitting::refresh_equation_fits(p, p.time);  // the fits the equations read, at these values
    dvector& u = p.vecpool1.get_work(0);
    p.pack_values(u);
    fem::cmatrix& J = p.matrix4;
    p.assembler->jacobian(J, u, p.worker_pool());
    p.vecpool1.free_work(u);
    const std::vector<double> sign = diagonal_signs(p, J);
    eliminate_value_columns(p, J, sign);
    p.pinned_rows.clear();
    if (hold_constants) hold_free_constants(p, J, sign);
    const fem::equation_map& q = p.equations();
    // Rows are scaled to positive diagonals, so a symmetric system is also definite.
    const int slots = p.value_slots();
    dvector signs(slots), vscales(slots);
    p.row_signs.create(slots);
    for (int v = 1; v <= slots; ++v) {
        signs[v] = p.row_signs[v] = sign[std::size_t(v)];
        vscales[v] = 1;
    }
    fem::scaling_settings ss = scaling_of(p);
    {
        scales_lease lease(p);
        fem::scale_factors(lease.sc, J, ss, p.linsetup.symmetric, q.row_variable, p.var_ranges, signs, vscales);
        fem::scale_matrix(lease.sc, J);
    }
    fem::precon_settings ps = precon_settings(p);
    // Every build of a system still treated as symmetric is tested: a Jacobian can be
    // symmetric at the start values (div(k(u) grad u) at a constant u) and not later.
    // A system already known to be nonsymmetric (by the analysis or an earlier test)
    // is not tested, but still leaves the symmetric default method for a general one.
    fem::symmetry_check(p.linsetup, J, p.vecpool1, p.rng, ps, p.field_count, p.worker_pool());
    const int per_node = unknowns_per_node(p);
    if (p.run.direct) {
        // The direct solve: the band factor of the whole (renumbered) matrix.
        fem::direct_factor(p.linsetup, J);  // a singular factor is reported by the solve
    } else {
        p.cgcontrol.pool = p.worker_pool();  // the multigrid build runs its products on the pool
        fem::build_precon(p.linsetup, J, p.cgcontrol, ps, p.field_count, q.nnodal, per_node);
    }
    measures::build_measure(p, 0.0);
}

void build_system(pdedat& p, bool hold_constants) {
    QV_TRACE("cgsolve::build_system");
    if (!p.mapped || !p.assembler) {
        p.map_equations();
        if (!p.matrix_owner) p.matrix_owner = std::make_unique<run_matrix_owner>(p);
        p.matrix_owner->bind(p.matrix4);
        p.linsetup.symmetric = p.run.symmetric != 0 && (!p.analysis || p.analysis->symmetric != 0);
        set_method(p);
        dvector& u = p.vecpool1.get_work(0);
        p.pack_values(u);
        p.assembler->equation_signs(u);
        p.vecpool1.free_work(u);
        p.correction.create(p.equations().nunknowns);
    }
    get_range(p);
    build_matrix(p, hold_constants);
    dvector& u = p.vecpool1.get_work(0);
    p.pack_values(u);
    p.assembler->source(p.source, u, p.worker_pool());
    p.vecpool1.free_work(u);
    operate(p);
    residual(p);
}

// ---- the linear solve ----

namespace {

// The label of the method and preconditioner of the solver record ("Lanczos/BInv").
std::string method_label(const sparsecg_control& c) {
    std::string m = c.method >= 0 && c.method <= 5 ? sparsecg::method_names[c.method] : "?";
    std::string k = c.preconditioner >= 0 && c.preconditioner <= 8 ? sparsecg::precond_names[c.preconditioner] : "?";
    return m + "/" + k;
}

// Whether x holds only finite numbers.
bool all_finite(const dvector& x) {
    for (int i = 1; i <= x.count(); ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

}  // namespace

bool solve(pdedat& p, double tol, double tol2, int divisor) {
    QV_TRACE("cgsolve::solve");
    sparsecg_control& c = p.cgcontrol;
    c.pool = p.worker_pool();
    const int n = p.rhs.count();
    if (p.run.iterate <= 0) p.run.iterate = iteration_limit(n, p.linsetup.method);
    p.linear_stopped = 0;
    p.linear_capped = 0;
    if (p.correction.count() != n) p.correction.create(n);
    if (p.linear_failed) {
        // An earlier system of this run could not be solved: its answer is missing already.
        p.linear_stopped = 1;
        p.correction.fill(0);
        return false;
    }
    double bnorm = 0;
    for (int i = 1; i <= n; ++i) bnorm += p.rhs[i] * p.rhs[i];
    bnorm = std::sqrt(bnorm);
    if (!std::isfinite(bnorm))
        return linear_failure(p,
                              "Solver Failed.\nThe equations gave an infinite or undefined residual.\n"
                              "Check the equations and coefficients for divisions by zero or overflow.",
                              "");
    if (p.run.direct) {
        if (p.linsetup.direct_singular) return linear_failure(p, no_unique_solution, "DIRECT");
        fem::direct_solve(p.linsetup, p.correction, p.rhs);
        // A nearly singular factor shows in the answer: not finite, or not solving the system.
        bool sound = all_finite(p.correction);
        if (sound) {
            dvector& Ax = p.vecpool1.get_work(n);
            p.matrix4.mv(Ax, p.correction);
            double rr = 0, axax = 0;
            for (int i = 1; i <= n; ++i) {
                rr += (p.rhs[i] - Ax[i]) * (p.rhs[i] - Ax[i]);
                axax += Ax[i] * Ax[i];
            }
            p.vecpool1.free_work(Ax);
            // Against |b| + |A x|: rounding of a large correction leaves a residual of its size.
            sound = std::sqrt(rr) <= 1e-6 * (bnorm + std::sqrt(axax));
        }
        return sound ? true : linear_failure(p, no_unique_solution, "DIRECT");
    }
    // A method that fails is followed by the next: the multigrid cycle by the
    // incomplete factor, Lanczos by Vandenberg, and then, once per run, the
    // stabilised biconjugate gradients with the incomplete factor.
    std::string tried;
    bool blocks_tried = false;  // the node blocks were taken after the incomplete factor failed
    for (;;) {
        c.t1 = tol;
        c.t2 = tol2;
        c.verbose = p.run.debug[dbg::sparsecg] ? 1 : 0;
        c.equations = n;
        c.iterations = 0;
        c.limit = std::max(1, p.run.iterate / std::max(divisor, 1));
        c.vpool = &p.vecpool1;
        c.method = p.linsetup.method;
        // A multigrid cycle that has not converged by then has lost its footing:
        // the incomplete factor takes over now, not after thousands of iterations.
        c.stall_limit = c.preconditioner == pc_amg ? amg_stall_iterations : 0;
        p.correction.fill(0);
        sparsecg::cg(c, p.matrix4, p.correction, p.rhs);
        // Past the iteration limit the solver loosens its tolerances: an answer it then
        // accepts that does not even halve the residual solved nothing (a least-squares
        // iterate of a system without a solution).
        const bool progress = std::isfinite(c.true_residual) && c.true_residual <= 0.5 * bnorm && all_finite(p.correction);
        if (c.status == cg_status::converged && c.iterations > c.limit && !progress) c.status = cg_status::breakdown;
        switch (c.status) {
        case cg_status::converged: return true;
        case cg_status::stopped:
            // The user's stop: the iterate is kept, the caller applies nothing.
            p.linear_stopped = 1;
            return true;
        default: break;
        }
        if (c.status == cg_status::iteration_limit && progress) {
            // Not a failure of the system: the iterate stands, and the run says how far it got.
            p.linear_capped = 1;
            log_line(p, "Linear solver reached its iteration limit (" + std::to_string(c.limit) +
                            ") with residual " + number(c.true_residual) + "\n");
            return false;
        }
        // Diverged, broken down, or capped without halving the residual: this method cannot solve it.
        const std::string label = method_label(c);
        tried += (tried.empty() ? "" : ", ") + label;
        log_line(p, "Linear solver " + label + " failed (" +
                        (c.status == cg_status::iteration_limit ? "no progress in " + std::to_string(c.iterations) +
                                                                      " iterations"
                         : c.status == cg_status::stalled ? "stalled after " + std::to_string(c.iterations) + " iterations"
                         : c.status == cg_status::diverged   ? std::string("diverged")
                         : c.status == cg_status::not_finite ? std::string("residual not finite")
                                                             : std::string("no solution found")) +
                        ")\n");
        if (c.preconditioner == pc_amg && !p.linsetup.amg_refused) {
            // The multigrid cycle did not carry the solve: the incomplete factor from here on
            // (and the node blocks, sized as in every other build, should it break down).
            p.linsetup.amg_refused = true;
            p.linsetup.precon = pc_amg;
            fem::build_precon(p.linsetup, p.matrix4, c, precon_settings(p), p.field_count, p.equations().nnodal,
                              unknowns_per_node(p));
            continue;
        }
        if (p.linsetup.method == cg_lanczos) {
            p.linsetup.method = cg_vandenberg;
            c.method = cg_vandenberg;
            continue;
        }
        if (p.linsetup.method != cg_bicgstab || c.preconditioner != pc_ilu) {
            // The general method with the general incomplete factor, for the rest of the run.
            p.linsetup.symmetric = false;
            p.linsetup.method = cg_bicgstab;
            p.linsetup.precon = pc_ilu;
            fem::build_precon(p.linsetup, p.matrix4, c, precon_settings(p), p.field_count, p.equations().nnodal,
                              unknowns_per_node(p));
            continue;
        }
        if (!blocks_tried && p.field_count > 1 && precon_settings(p).biprecon != fem::switch_off) {
            // A coupled system the incomplete factor did not carry (a flow whose pressure is
            // held at one row): the biconjugate methods with the node blocks, once.
            blocks_tried = true;
            p.linsetup.method = cg_lanczos;
            p.linsetup.precon = pc_binv;
            fem::build_precon(p.linsetup, p.matrix4, c, precon_settings(p), p.field_count, p.equations().nnodal,
                              unknowns_per_node(p));
            continue;
        }
        break;
    }
    return linear_failure(p, no_unique_solution, tried);
}

double lupdate(pdedat& p) {
    QV_TRACE("cgsolve::lupdate");
    const fem::equation_map& q = p.equations();
    std::vector<std::uint8_t> in = set_flags(p);
    const dvector& x = p.correction;
    for (int k = 1; k <= q.nunknowns; ++k)
        if (in[std::size_t(q.row_variable[k])]) p.row_value(k) += x[k] * p.rscale[k];
    get_range(p);
    dvector& Jx = p.vecpool1.get_work(p.rhs.count());
    p.matrix4.mv(Jx, x);
    for (int i = 1; i <= p.rhs.count(); ++i) p.rhs[i] -= Jx[i];
    p.vecpool1.free_work(Jx);
    return res_norm(p);
}

// ---- Newton and linear sets ----

void do_nonlinear(pdedat& p, bool line_search) {
    QV_TRACE("cgsolve::do_nonlinear");
    const int N = newton_limit(p.run.newton, p.run.changelim);
    const double tol = tolerance(p);
    const bool coupled = line_search && fit_coupled_set(p);
    contraction tail;
    build_system(p, true);
    solve(p, tol, 0, 1);
    double change = 0, lambda = 1;
    if (p.linear_stopped) {
        p.newton_steps = 1;
        return;  // the user's stop: the values stay as they were
    }
    if (line_search) lambda = update(p, change);
    else lupdate(p), operate(p), residual(p);
    if (coupled) tail.step(change, p.xerrlim);
    p.least_step = std::min(p.least_step, lambda);
    get_range(p);
    double err = res_norm(p);
    newton_line(p, 1, err);
    plot_convergence(p, err);
    int step = 1;
    double bound = 0;
    p.newton_converged = 0;
    for (;;) {
        ++step;
        p.elapsed_time(p.elapsed_line);
        if (err > 0) {
            if (lambda < 1 || std::sqrt(change) > 0.1 || p.run.rematrix) {
                // r follows the new scaling (and the new matrix's eliminated columns).
                get_range(p);
                build_matrix(p, true);
                residual(p);
                change = 0;
            }
            bound = tol;
            double lin_tol = std::max(tol, tol * p.run.degradecg / err);
            solve(p, lin_tol, 0, 1);
            if (p.linear_stopped) {
                p.newton_steps = step - 1;
                return;  // the user's stop: the last accepted values stay
            }
            const double before = change;
            if (line_search) lambda = update(p, change);
            else lupdate(p), operate(p), residual(p);
            if (coupled) tail.step(change - before, p.xerrlim);
            p.least_step = std::min(p.least_step, lambda);
            get_range(p);
            err = res_norm(p);
            plot_convergence(p, err);
        }
        p.elapsed_time(p.elapsed_line);
        newton_line(p, step, err);
        runplots::steady_monitors(p);  // plot execution's hook: the MONITORS when due
        runplots::error_plots(p);      // ERROR reads this pass's cell errors; its plots are redrawn
        p.test_interrupt();
        if (err <= bound && (!coupled || tail.settled)) {
            p.newton_converged = 1;
            break;
        }
        if (p.stop_code() > 103) break;
        // A NEWTON limit the user set holds as it is.
        if (step >= N && !(coupled && p.run.newton == 0 && tail.may_extend(step, N))) break;
    }
    p.newton_steps = step;
    p.newton_error = err;
    if (!p.newton_converged && p.stop_code() <= 103)
        log_line(p, "Newton iteration did not converge in " + std::to_string(step) + " steps: error " + number(err) +
                        " above " + number(bound) + "\n");
}

void do_linear(pdedat& p, bool correct, bool first) {
    QV_TRACE("cgsolve::do_linear");
    const double tol = tolerance(p);
    build_system(p, true);
    double err = res_norm(p);
    bool refactor = false;  // the preconditioner or factor is still that of the matrix before its rescaling
    double reached = -1;    // the rough pass's residual in the new scaling (-1: no rough pass)
    if (first) {
        // The rough first pass: whatever it reaches is kept and corrected below.
        solve(p, 10 * tol, 0, 4);
        if (p.linear_stopped) return;
        if (correct) lupdate(p);
        {
            scales_lease lease(p);
            fem::scaling_settings ss = scaling_of(p);
            const fem::equation_map& q = p.equations();
            const int slots = p.value_slots();
            dvector signs(slots), vscales(slots);
            for (int v = 1; v <= slots; ++v) {
                signs[v] = p.row_signs[v];
                vscales[v] = 1;
            }
            fem::rescale_matrix(lease.sc, p.matrix4, p.rhs, ss, p.linsetup.symmetric, q.row_variable, p.var_ranges,
                                signs, vscales);
        }
        // The residual the rough pass reached, measured again in the new scaling, sets
        // the first correction's tolerance as the error does for every later one: it
        // goes on from there, not from nothing to the full tolerance.
        reached = correct ? res_norm(p) : 1.0;
        err = 1.0;
        refactor = true;
    } else {
        solve(p, tol, 0, 1);
        if (p.linear_stopped) return;
        if (correct) err = lupdate(p);
    }
    plot_convergence(p, err);
    p.test_interrupt();
    int pass = 1;
    while (err > tol && pass < p.run.linupdate && p.stop_code() <= 103) {
        ++pass;
        p.elapsed_time(p.elapsed_line);
        if (refactor) {
            if (p.run.direct) fem::direct_factor(p.linsetup, p.matrix4);
            else
                fem::build_precon(p.linsetup, p.matrix4, p.cgcontrol, precon_settings(p), p.field_count,
                                  p.equations().nnodal, unknowns_per_node(p));
            refactor = false;
        }
        // (Below 1: a rough pass that solved the system exactly leaves a zero residual.)
        const double from = reached >= 0 ? reached : err;
        reached = -1;
        solve(p, std::max(tol, std::min(1.0, tol * p.run.degradecg / from)), 0, 1);
        if (p.linear_stopped) break;
        if (correct) err = lupdate(p);
        plot_convergence(p, err);
        p.test_interrupt();
    }
    p.linear_passes = pass;
    p.newton_error = err;
    if (err > tol && p.stop_code() <= 103 && !p.linear_stopped)
        log_line(p, "Linear system not solved to its tolerance in " + std::to_string(pass) + " passes: error " +
                        number(err) + " above " + number(tol) + "\n");
}

// ---- variables that only a constant fixes ----

namespace {

// The mean of variable v's values over the mesh (each live cell's measure
// times the mean of its vertex values).
double domain_mean(pdedat& p, int v) {
    compmesh& m = *p.mesh;
    const dvector& u = p.values[v];
    const int corners = p.dimension + 1;
    double sum = 0, measure = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        double a = m.own_measure(c), mean = 0;
        for (int k = 1; k <= corners; ++k) {
            int n = m.NODIX(c, k);
            mean += n >= 1 && n <= u.count() ? u[n] : 0.0;
        }
        sum += a * mean / corners;
        measure += a;
    }
    return measure > 0 ? sum / measure : 0.0;
}

}  // namespace

void note_free_constants(pdedat& p, std::vector<std::uint8_t>& free) {
    QV_TRACE("cgsolve::note_free_constants");
    if (free.size() != std::size_t(p.field_count + 1)) free.assign(std::size_t(p.field_count + 1), 0);
    if (p.linear_failed || !p.mapped || !p.assembler) return;
    const fem::equation_map& q = p.equations();
    for (int k = 1; k <= p.current_set.count(); ++k) {
        const int v = p.current_set[k];
        if (v >= 1 && v <= p.field_count) free[std::size_t(v)] = 0;
    }
    // The last build of the set's J held one row of each such variable whose
    // rows balance; the others show in J (scaled) as they are.
    const SparseMx& J = p.matrix4;
    std::vector<std::uint8_t> now;
    if (J.size() == q.nunknowns && p.rscale.count() >= q.nunknowns) now = free_constant_variables(p, J, &p.rscale);
    for (int r : p.pinned_rows) {
        const int v = r >= 1 && r <= q.nunknowns ? q.row_variable[r] : 0;
        if (v >= 1 && v <= p.field_count) free[std::size_t(v)] = 1;
    }
    for (std::size_t v = 1; v < now.size() && v < free.size(); ++v)
        if (now[v]) free[v] = 1;
}

void report_free_constants(pdedat& p, const std::vector<std::uint8_t>& free) {
    if (!p.thread || p.linear_failed) return;
    for (int v = 1; v < int(free.size()) && v <= p.field_count; ++v) {
        if (!free[std::size_t(v)]) continue;
        const std::string name = v <= p.variables.count ? p.variables[v].name.c_str() : std::to_string(v);
        const std::string text = "The equations and boundary conditions fix " + name +
                                 " only up to an added constant (no value condition holds it): the answer "
                                 "shown is the one with mean " + inline_number(domain_mean(p, v)) +
                                 " over the domain. A VALUE condition or a constraint chooses another.";
        p.thread->host()->warning_box(p.thread, "Warning", text.c_str());
    }
}

// ---- regridding ----

int split_check(pdedat& p) {
    QV_TRACE("cgsolve::split_check");
    runcontrol& c = p.run;
    if (c.mergerr < 0) c.mergerr = 0.01;
    compmesh& m = *p.mesh;
    int n = comprefine::count_splits(m, p.xerrlim, 0.0);
    if (n < 1) return n;
    if (p.regrid_limit <= p.grid_number) {
        bool more = false;
        if (p.thread && !p.batch_entry && !p.thread->batch_slave() && !p.thread->options().silent) {
            char text[512];
            std::snprintf(text, sizeof text,
                          "Regrid Limit (%d) has been reached.\n %d Cells exceed ERRLIM control\nMaximum cell error is "
                          "%s\nDo you want to continue gridding?\n\n(This regrid limit can be redefined.\nSee "
                          "GRIDLIMIT in the Help Index.)",
                          p.regrid_limit, n, number(p.max_xerror).c_str());
            if (p.thread->host()->ask_yes_no(p.thread, product_identity::short_title.c_str(), text)) {
                p.regrid_limit += c.gridlimit;
                more = p.grid_number < p.regrid_limit;
            }
        }
        if (!more) {
            log_line(p, "GRID LIMIT\n");
            return n;
        }
    }
    double split = p.xerrlim;
    if (n < m.NCELLS / 20) split *= c.oversplit;
    // NODELIMIT, lowered to what the memory holds: a mesh that cannot grow within it ends the run.
    int changed = comprefine::refine(m, split, p.xerrlim * c.mergerr, memoryguard::refine_node_limit(p, true),
                                     c.merge != 0);
    if (changed > 0) {
        p.mapped = 0;
        p.ss_status();
        runstatus::redraw(p);
    }
    return changed;
}

void log_linstep(pdedat& p) {
    long mem = p.run_kbytes();
    log_line(p, "GRID " + std::to_string(p.grid_number) + " Nodes=" + std::to_string(p.live_nodes()) +
                    " Cells=" + std::to_string(p.live_cells()) + " RMS ERR=" + number(p.rms_xerror) +
                    " MAX ERR=" + number(p.max_xerror) + " MEM=" + std::to_string(mem) + "\n");
}

// ---- the regrid loop ----

namespace {

// The stage prefix of a shortfall ("" in a run of one stage).
std::string stage_text(const pdedat& p) {
    return p.stages > 1 ? "stage " + std::to_string(p.stage) + ": " : "";
}

// Adds the Newton iteration just ended to the list of unsettled sets when it
// reached its step limit (a user's stop is not a failure to converge).
void note_unsettled(pdedat& p, int set, std::string& list) {
    if (p.newton_converged || p.linear_stopped || p.stop_code() > 103) return;
    if (!list.empty()) list += ", ";
    if (set > 0) list += "set " + std::to_string(set) + " ";
    else if (set < 0) list += "the FINALLY set ";
    list += "error " + inline_number(p.newton_error) + " after " + std::to_string(p.newton_steps) + " steps";
}

}  // namespace

void report_outcome(pdedat& p, const std::string& unsettled, bool wanted, int split) {
    QV_TRACE("cgsolve::report_outcome");
    if (!p.thread) return;
    const std::string grid = "grid " + std::to_string(p.grid_number);
    if (!unsettled.empty()) p.thread->note_shortfall((stage_text(p) + unsettled).c_str());
    // A user's stop of the regridding is not a shortfall of the mesh.
    if (!wanted || p.stop_code() > 102) return;
    const char* limit = nullptr;
    std::string setting;
    int over = split;
    if (split >= 1) {
        limit = "the grid limit";
        setting = "GRIDLIMIT " + std::to_string(p.regrid_limit);
    } else if ((over = comprefine::count_splits(*p.mesh, p.xerrlim, 0.0)) >= 1) {
        // The refinement changed nothing although cells are above the limit: the node limit held it.
        limit = "the node limit";
        setting = "NODELIMIT " + std::to_string(p.run.nodelimit);
    }
    if (!limit) return;
    std::string why = stage_text(p) + "the error limit was not reached: " + limit + " (" + setting +
                      ") ended the regridding at " + grid + " with " + std::to_string(over) +
                      " cells above ERRLIM " + inline_number(p.xerrlim) + " (largest cell error " + inline_number(p.max_xerror) +
                      ")";
    p.thread->note_shortfall(why.c_str());
}

int steady_stage(pdedat& p) {
    QV_TRACE("cgsolve::steady_stage");
    if (p.workspace) treeval::eval_errlims(p.workspace->contexts[0]);
    if (p.errlim <= 0) p.errlim = p.preset_errlim;
    if (p.xerrlim <= 0) p.xerrlim = p.errlim;
    init::initial_val(p, p.start_time);
    // A later stage analysed its equations again: the assembly is built afresh on them.
    p.mapped = 0;
    return ss_shell(p);
}

int ss_shell(pdedat& p) {
    QV_TRACE("cgsolve::ss_shell");
    p.pde_set = 0;
    p.grid_number = 0;
    p.least_step = 1;
    p.front_error = 0;
    p.resolve_error = 0;
    p.regrid_limit = p.run.gridlimit;
    if (p.thread) p.thread->host()->start_convergence(p.thread, 2);
    if (p.run.overshoot * p.xerrlim < fem::linear_tolerance_floor)
        log_line(p, "The linear tolerance OVERSHOOT x ERRLIM (" + inline_number(p.run.overshoot * p.xerrlim) +
                        ") is below what double precision reaches: the systems are solved to " +
                        inline_number(fem::linear_tolerance_floor) + "\n");
    // The error plot: the spatial errors, and the front or resolve error when the script has either.
    const bool third = p.front_fits.count() > 0 || p.resolve_fits.count() > 0;
    p.start_error_plot(third ? 3 : 2);
    runplots::start_monitors(p);  // plot execution's hook: monitors are spaced from here
    // The PDE sets: the script's groups in order, else every field variable.
    if (p.pde_sets.count() == 0) {
        if (p.groups.count() > 0) {
            p.pde_sets.Create(p.groups.count());
            for (int g = 1; g <= p.groups.count(); ++g)
                for (int k = 1; k <= p.groups[g].count(); ++k) p.pde_sets[g].append(p.groups[g][k]);
        } else {
            p.pde_sets.Create(1);
            for (int v = 1; v <= p.field_count; ++v) p.pde_sets[1].append(v);
        }
        p.final_set.resize(0);
        for (int k = 1; k <= p.finally_group.count(); ++k) p.final_set.append(p.finally_group[k]);
    }
    const int sets = p.pde_sets.count();
    bool first = true;
    int split = 0;          // the last regrid test's answer
    bool wanted = false;    // the last pass asked for a finer mesh
    std::string unsettled;  // the Newton iterations of the last pass that reached their step limit
    std::vector<std::uint8_t> free_constants;  // per variable: only a constant fixes it (the last pass)
    for (;;) {
        ++p.grid_number;
        p.ss_status();
        p.plot_grid();
        unsettled.clear();
        if (sets >= 2) p.pde_set = 1;
        for (int j = 1; j <= sets; ++j) {
            if (p.pde_sets[j].count() == 0) continue;
            if (p.thread) p.thread->host()->start_convergence(p.thread, 2);
            if (sets >= 2) p.pde_set = j;
            p.nonlinear = p.set_nonlinear(p.pde_sets[j]);
            if (p.nonlinear) {
                do_nonlinear(p, true);
                note_unsettled(p, sets >= 2 ? j : 0, unsettled);
            } else {
                do_linear(p, true, first);
            }
            note_free_constants(p, free_constants);
        }
        p.pde_set = 0;
        // The spatial error of the solution on this mesh.
        p.rms_xerror = measures::measure_ss(p, 1.0, false);
        p.max_xerror = measures::max_measure(p);
        // FRONT and RESOLVE raise the cell errors the refinement reads.
        if (p.front_fits.count() > 0) p.front_error = measures::map_fronts(p);
        if (p.resolve_fits.count() > 0) p.resolve_error = measures::resolve(p, 0.0);
        double e = std::max({p.rms_xerror, p.front_error, p.resolve_error});
        p.ss_status();
        log_linstep(p);
        p.plot_next(PLOT_ERRORS, {p.max_xerror, p.rms_xerror, std::max(p.front_error, p.resolve_error)});
        runplots::steady_monitors(p);  // plot execution's hook: the MONITORS when due
        runplots::error_plots(p);      // ERROR reads this pass's cell errors; its plots are redrawn
        if (p.pass_report) p.pass_report(p);
        // An unconverged pass is measured and regridded like any other: a finer
        // mesh may carry Newton where this one did not.
        // A system the solver could not solve leaves nothing to refine towards: its
        // errors are those of no answer, and a finer mesh only repeats the failure.
        split = 0;
        wanted = p.run.regrid && !p.linear_failed && p.stop_code() <= 102 &&
                 (e > p.errlim || p.max_xerror > 10 * p.errlim);
        if (wanted) split = split_check(p);
        p.test_interrupt();
        if (!(split >= 1 && p.grid_number < p.regrid_limit && p.stop_code() <= 102)) break;
        first = false;
    }
    p.ss_status();
    if (p.final_set.count() > 0) {
        if (p.thread) p.thread->host()->start_convergence(p.thread, 2);
        p.pde_set = -1;
        p.nonlinear = p.set_nonlinear(p.final_set);
        if (p.nonlinear) {
            do_nonlinear(p, true);
            note_unsettled(p, -1, unsettled);
        } else {
            do_linear(p, true, false);
        }
        p.pde_set = 0;
        p.ss_status();
    }
    if (!unsettled.empty())
        unsettled = "Newton's iteration did not converge on the last grid (grid " + std::to_string(p.grid_number) +
                    ": " + unsettled + ", tolerance " + inline_number(tolerance(p)) + ")";
    report_outcome(p, unsettled, wanted, split);
    report_free_constants(p, free_constants);
    return RUN_FINALPLOTS;
}

}  // namespace cgsolve
