// The iterative solver: every method with every preconditioner it supports
// on systems with known solutions, the honest ends (breakdown, cap,
// divergence, non-finite residuals, stop requests), the driver's window and
// loosening, and threaded runs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "numeric/dense/bandmx.h"
#include "numeric/dense/dtensor.h"
#include "numeric/solvers/amg.h"
#include "numeric/sparse/sparse_fixtures.h"
#include "numeric/solvers/sparsecg.h"
#include "numeric/sparse/sparsemx.h"

using namespace sparse_fixtures;

namespace {

// The data of one preconditioner, built as the preconditioner set-up does.
struct precond_data {
    // Holds the scales of pc_dinv and pc_ata, or the diagonal that factor_diag splits off in the
    // ILU of the other methods. The control only gets pointers to these members, so the object has
    // to outlive the solve.
    dvector d;
    SparseMx P;
    dtensor T;
    dbandmx band;
};

// Selects symmetric scaling and the plain factorization in build. It does not limit the matrices:
// the systems test also runs cg_vandenberg on the nonsymmetric convdiff2d.
bool symmetric_method(int m) { return m == cg_orthomin || m == cg_pcg || m == cg_vandenberg; }

// Whether the method runs with the preconditioner code.
bool supported(int method, int code) {
    // The <= tests lean on the numeric order of the codes, so a code inserted in the middle
    // changes which pairs count as supported. Meant for codes 0 to 7: the != tests would accept
    // any larger one.
    switch (method) {
    case cg_orthomin: return code <= pc_blu;
    case cg_bicgstab: return code != pc_blu;
    case cg_lanczos: return code != pc_blu && code != pc_bsgs;
    case cg_vandenberg:
    case cg_lsqr: return code <= pc_ilu;
    case cg_pcg: return code <= pc_sgs;
    }
    return false;
}

// Needs c.method set beforehand, because the scaling and the kind of ILU depend on it. The ASSERT
// macros require a void function, so results go out through pd and c; a failed one returns from
// here only, not from the calling test.
void build(precond_data& pd, sparsecg_control& c, SparseMx& A, int code) {
    const int n = A.rows;
    switch (code) {
    case pc_dinv: A.row_scales(pd.d, symmetric_method(c.method)); c.d = &pd.d; break;
    case pc_ata: A.column_scales(pd.d, 1); c.d = &pd.d; break;
    case pc_binv: A.block_inverse(pd.P, 1, false); c.P = &pd.P; break;
    case pc_ilu:
        // Both branches factor pd.P rather than A, since A is still needed unchanged for the
        // products and the final residual. The nonsymmetric branch keeps its diagonal apart in
        // pd.d and therefore sets c.d as well as c.P.
        if (symmetric_method(c.method)) {
            pd.P.copyrows(A, 1, 0);
            ASSERT_TRUE(pd.P.factor(n));
        } else {
            pd.P.fill_in_level(A, 1);
            ASSERT_TRUE(pd.P.factor_diag(pd.d));
            c.d = &pd.d;
        }
        c.P = &pd.P;
        break;
    case pc_blu: {
        int lo, up;
        A.bandwidth(lo, up);
        // The wider side sets the width for both, counted with the diagonal: one entry on either
        // side of it gives 2 * 1 + 1 = 3.
        A.band(pd.band, 2 * std::max(lo, up) + 1);
        pd.band.lu_factor();
        c.band = &pd.band;
        break;
    }
    case pc_bsgs: A.block_inverse_tensor(pd.T, 2, false); c.T = &pd.T; break;
    // pc_none and pc_sgs end up here: no data is prepared for them and no pointer is set.
    default: break;
    }
}

struct run_result {
    // What cg returned. It is not the same as converged: a run ended by a stop request also
    // returns true, so status is checked beside it.
    bool ok;
    cg_status status;
    int iterations;
    double residual;  // |b - A x| / |b|
    double error;     // |x - x*| / |x*|
};

// Makes b = A xs from a chosen xs, so the answer is known and the true error can be measured next
// to the residual. An rt_exception from cg passes through to the caller.
run_result solve(SparseMx& A, int method, int code, double tol, ServiceThreadVector* pool = nullptr) {
    const int n = A.rows;
    dvector xs, b, x;
    known_solution(xs, n);
    A.mv(b, xs);
    dvectorpool vpool;
    sparsecg_control c;
    sparsecg::init(c);
    c.method = method;
    c.preconditioner = code;
    c.t1 = tol;
    c.t2 = 0;
    // The cap on iterations is four times this value, as the iteration cap test shows, so 1600
    // here.
    c.limit = 400;
    c.vpool = &vpool;
    c.pool = pool;
    precond_data pd;
    // Comes after the method is set, which build reads, and before cg, which follows the pointers
    // build leaves in c.
    build(pd, c, A, code);
    const bool ok = sparsecg::cg(c, A, x, b);
    dvector e(n);
    for (int i = 1; i <= n; ++i) e[i] = x[i] - xs[i];
    // The residual is computed afresh from the returned x, not taken from the solver's own
    // account. Both ratios need a nonzero b and xs.
    return {ok, c.status, c.iterations, residual(A, x, b) / norm2(b), norm2(e) / norm2(xs)};
}

}  // namespace

TEST(SparseCG, EveryMethodAndPreconditionerSolvesKnownSystems) {
    struct System {
        const char* name;
        bool symmetric;
        void (*make)(SparseMx&);
    };
    const System systems[] = {
        {"poisson1d", true, [](SparseMx& A) { poisson1d(A, 40); }},
        {"poisson2d", true, [](SparseMx& A) { poisson2d(A, 10); }},
        {"convdiff2d", false, [](SparseMx& A) { convdiff2d(A, 10, 1.5); }},
    };
    const double tol = 1e-10;
    int runs = 0;
    for (const System& s : systems) {
        for (int method = 0; method <= 5; ++method) {
            // Orthomin and PCG are run on the symmetric systems only, which is where the factors
            // of 2 in the final count come from.
            if (!s.symmetric && (method == cg_orthomin || method == cg_pcg)) continue;
            for (int code = 0; code <= 7; ++code) {
                if (!supported(method, code)) continue;
                SCOPED_TRACE(testing::Message() << s.name << " " << sparsecg::method_names[method] << "/"
                                                << sparsecg::precond_names[code]);
                // A new matrix for each run, so nothing a solve does to it can reach the next
                // combination.
                SparseMx A;
                s.make(A);
                run_result r = solve(A, method, code, tol);
                ++runs;
                EXPECT_TRUE(r.ok);
                EXPECT_EQ(r.status, cg_status::converged);
                // Twice the tolerance, because this residual is recomputed from x and can differ
                // by rounding from the one the solver stopped on.
                EXPECT_LE(r.residual, 2 * tol);
                // Much looser than the residual bound: the relative error can exceed the relative
                // residual by up to the condition number of the matrix.
                EXPECT_LE(r.error, 1e-6);
            }
        }
    }
    // Systems times supported codes for each method: 12 + 21 + 18 + 15 + 14 + 15 = 95. It fails if
    // a combination is skipped silently, so a change in supported has to be carried over here.
    EXPECT_EQ(runs, 2 * 6 + 3 * 7 + 3 * 6 + 3 * 5 + 2 * 7 + 3 * 5);
}

// Every supported method and preconditioner solves a diagonal system of
// 16 distinct entries; where the preconditioner inverts the matrix exactly
// the first step gives the answer (one iteration), and the breakdown guards
// must then stop with it, never with NaN.
TEST(SparseCG, DiagonalSystemsConverge) {
    struct Row { int method, code; int iterations; };  // iterations 1: exactly one; 0: within 40
    const Row rows[] = {
        {cg_orthomin, pc_none, 0}, {cg_orthomin, pc_dinv, 0}, {cg_orthomin, pc_ata, 0},
        {cg_orthomin, pc_binv, 0}, {cg_orthomin, pc_ilu, 0}, {cg_orthomin, pc_blu, 1},
        {cg_bicgstab, pc_none, 0}, {cg_bicgstab, pc_dinv, 1}, {cg_bicgstab, pc_ata, 1},
        {cg_bicgstab, pc_binv, 1}, {cg_bicgstab, pc_ilu, 1}, {cg_bicgstab, pc_sgs, 1},
        {cg_bicgstab, pc_bsgs, 1}, {cg_lanczos, pc_none, 0}, {cg_lanczos, pc_dinv, 1},
        {cg_lanczos, pc_ata, 1}, {cg_lanczos, pc_binv, 1}, {cg_lanczos, pc_ilu, 1},
        {cg_lanczos, pc_sgs, 1}, {cg_vandenberg, pc_none, 0}, {cg_vandenberg, pc_dinv, 0},
        {cg_vandenberg, pc_ata, 0}, {cg_vandenberg, pc_binv, 0}, {cg_vandenberg, pc_ilu, 0},
        {cg_pcg, pc_none, 0}, {cg_pcg, pc_dinv, 0}, {cg_pcg, pc_ata, 1},
        {cg_pcg, pc_binv, 1}, {cg_pcg, pc_ilu, 0}, {cg_pcg, pc_blu, 1},
        {cg_pcg, pc_sgs, 1}, {cg_lsqr, pc_none, 0}, {cg_lsqr, pc_dinv, 0},
        {cg_lsqr, pc_ata, 0}, {cg_lsqr, pc_binv, 0}, {cg_lsqr, pc_ilu, 0},
    };
    int covered = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << sparsecg::method_names[row.method] << "/" << sparsecg::precond_names[row.code]);
        ASSERT_TRUE(supported(row.method, row.code));
        ++covered;
        SparseMx A;
        diagonal(A, 16);
        run_result r = solve(A, row.method, row.code, 1e-10);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.status, cg_status::converged);
        EXPECT_LE(r.residual, 2e-10);
        EXPECT_LE(r.error, 1e-9);
        if (row.iterations == 1)
            EXPECT_EQ(r.iterations, 1);
        else
            EXPECT_LE(r.iterations, 40);
    }
    // The table names every supported combination.
    int supported_count = 0;
    // Adds each bool as 0 or 1, giving 6 + 7 + 6 + 5 + 7 + 5 = 36 pairs.
    for (int method = 0; method <= 5; ++method)
        for (int code = 0; code <= 7; ++code) supported_count += supported(method, code);
    // Each row has passed the supported check above, so equal counts mean full coverage as long as
    // no pair is listed twice.
    EXPECT_EQ(covered, supported_count);
}

TEST(SparseCG, UnsupportedCombinationsAreRefused) {
    SparseMx A;
    poisson1d(A, 5);
    // Each pair takes the first code past the method's upper limit in supported, such as pc_sgs
    // right after pc_blu for orthomin.
    for (auto [method, code] : {std::pair{cg_orthomin, pc_sgs}, {cg_vandenberg, pc_blu}, {cg_pcg, pc_bsgs}}) {
        SCOPED_TRACE(sparsecg::method_names[method]);
        EXPECT_THROW(solve(A, method, code, 1e-8), rt_exception);
    }
}

namespace {

// A matrix whose hooks count calls and can ask the solver to stop.
struct hooked : SparseMx {
    int starts = 0, ends = 0, plots = 0, polls = 0;
    bool stop = false;
    double last_plot = 0;
    // Returns a new nonzero number for each run, counting from 1.
    int progress_start(const char*, int) override { return ++starts; }
    void progress_begin(int) override { ++ends; }
    void plot_residual(double v) override {
        ++plots;
        last_plot = v;
    }
    void poll() override { ++polls; }
    bool stop_requested() override { return stop; }
};

}  // namespace

TEST(SparseCG, ZeroRightHandSideAndStopRequest) {
    hooked A;
    poisson1d(A, 10);
    dvectorpool vpool;
    sparsecg_control c;
    sparsecg::init(c);
    c.method = cg_pcg;
    c.t1 = 1e-10;
    c.vpool = &vpool;
    // b is left unfilled and relies on a new dvector holding zeros; the solution is then x = 0.
    dvector b(10), x;
    EXPECT_TRUE(sparsecg::cg(c, A, x, b));
    EXPECT_EQ(c.status, cg_status::converged);
    EXPECT_EQ(A.starts, 1);
    EXPECT_EQ(A.ends, 1);
    EXPECT_EQ(A.plots, 2);
    EXPECT_EQ(A.last_plot, 1.0);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(x[i], 0.0);

    b.fill(1.0);
    // Set before the run starts, yet one iteration is still expected. The call returns true
    // although the status is stopped, so callers must read the status to tell it from convergence.
    A.stop = true;
    EXPECT_TRUE(sparsecg::cg(c, A, x, b));
    EXPECT_EQ(c.status, cg_status::stopped);
    EXPECT_EQ(c.iterations, 1);
}

TEST(SparseCG, IterationCapEndsWithFailure) {
    // A = 0: Lanczos keeps stepping with its fallback alpha; the residual
    // never moves, so the cap of 4 L ends the run.
    SparseMx A;
    A.construct(6, 6);
    // Stores the zeros explicitly, so that every row has a diagonal entry.
    for (int i = 1; i <= 6; ++i) A.store(i, i, 0.0);
    dvectorpool vpool;
    sparsecg_control c;
    sparsecg::init(c);
    c.method = cg_lanczos;
    c.limit = 10;
    c.t1 = 1e-12;
    c.vpool = &vpool;
    dvector b(6), x;
    b.fill(1.0);
    EXPECT_FALSE(sparsecg::cg(c, A, x, b));
    EXPECT_EQ(c.status, cg_status::iteration_limit);
    EXPECT_EQ(c.iterations, 40);
}

namespace {

// A matrix whose poll hook inflates the running method's residual vector, so
// that the residual's window mean grows without bound.
struct inflating : SparseMx {
    sparsecg_control* c = nullptr;
    void poll() override {
        // Both pointers are tested because the hook may be called before c is attached or while no
        // residual vector is set. Each poll multiplies the residual by 1000, far faster than PCG
        // can reduce it.
        if (c && c->r) c->r->mulc(1e3);
    }
};

}  // namespace

TEST(SparseCG, GrowingResidualAbortsAsDivergence) {
    inflating A;
    poisson1d(A, 30);
    dvectorpool vpool;
    sparsecg_control c;
    sparsecg::init(c);
    c.method = cg_pcg;
    // With a tolerance of zero, convergence should not end the run before the growth is noticed.
    c.t1 = 0;
    c.vpool = &vpool;
    A.c = &c;
    dvector b(30), x;
    b.fill(1.0);
    FILE* log = current_context()->log_stream;
    FILE* tmp = std::tmpfile();
    // Sends the log to a temporary file so that the abort message can be read back. The old stream
    // is restored before the first ASSERT, which would otherwise leave the test with the context
    // still pointing at the temporary file.
    current_context()->log_stream = tmp;
    const bool ok = sparsecg::cg(c, A, x, b);
    current_context()->log_stream = log;
    std::rewind(tmp);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, tmp), nullptr);
    std::fclose(tmp);
    EXPECT_FALSE(ok);
    EXPECT_EQ(c.status, cg_status::diverged);
    // rfind with position 0 matches at the start only, so this is a prefix test. Only the first
    // line was read, so the message must be the first thing logged.
    EXPECT_EQ(std::string(line).rfind("SPARSECG Aborts (", 0), 0u) << line;
    EXPECT_LT(c.iterations, 4 * c.limit);
}

TEST(SparseCG, NonFiniteResidualIsFailure) {
    SparseMx A;
    poisson1d(A, 8);
    // NaN compares false with every number, so a plain test against the tolerance or a growth
    // limit would never fire; the solver has to recognise it and report not_finite.
    A.store(3, 3, std::nan(""));
    dvectorpool vpool;
    sparsecg_control c;
    sparsecg::init(c);
    c.method = cg_bicgstab;
    c.t1 = 1e-10;
    c.vpool = &vpool;
    dvector b(8), x;
    b.fill(1.0);
    EXPECT_FALSE(sparsecg::cg(c, A, x, b));
    EXPECT_EQ(c.status, cg_status::not_finite);
}

TEST(SparseCG, HistoryWindowAndLoosening) {
    sparsecg_history h;
    // Until twelve values are in, the update returns the 2.0 passed in and meanR stays at its huge
    // start value. That value is a float constant widened to double, which differs from the double
    // 1e37, hence the cast.
    for (int k = 1; k < 12; ++k) {
        double conv = sparsecg::history_update(h, k, 2.0, 1.0);
        EXPECT_EQ(conv, 2.0);
        EXPECT_EQ(h.meanR, double(1e37f));
    }
    EXPECT_EQ(sparsecg::history_update(h, 12, 2.0, 1.0), std::sqrt(4.0 / 12));  // the first change 0 -> 2
    // The step from 0 to 2 has now left the window of twelve and the later values are all equal,
    // so the mean change is exactly 0.
    EXPECT_EQ(sparsecg::history_update(h, 13, 2.0, 1.0), 0.0);
    // The mean of eleven 2s and one 0: 22 / 12, about 1.833.
    EXPECT_NEAR(h.meanX, 2.0 * 11 / 12, 1e-15);
}

TEST(SparseCG, ThreadedRunsAgreeWithSerial) {
    SparseMx A;
    convdiff2d(A, 16, 0.5);
    run_result serial = solve(A, cg_bicgstab, pc_ilu, 1e-10);
    for (int workers : {2, 4}) {
        ServiceThreadVector pool(workers, stdout, stdout);
        run_result r = solve(A, cg_bicgstab, pc_ilu, 1e-10, &pool);
        EXPECT_TRUE(r.ok);
        EXPECT_LE(r.residual, 2e-10);
        // Floating-point sums depend on the order of their terms, so threaded runs may stop an
        // iteration or two earlier or later than the serial one.
        EXPECT_NEAR(r.iterations, serial.iterations, 2);
    }
    SparseMx P;
    poisson2d(P, 12);
    run_result s2 = solve(P, cg_orthomin, pc_ilu, 1e-10);
    ServiceThreadVector pool(4, stdout, stdout);
    run_result t2 = solve(P, cg_orthomin, pc_ilu, 1e-10, &pool);
    EXPECT_TRUE(t2.ok);
    EXPECT_NEAR(t2.error, s2.error, 1e-8);
}

TEST(SparseCG, VerboseSummaryLine) {
    SparseMx A;
    poisson1d(A, 20);
    dvectorpool vpool;
    sparsecg_control c;
    sparsecg::init(c);
    c.method = cg_pcg;
    c.preconditioner = pc_none;
    c.t1 = 1e-10;
    c.verbose = 1;
    c.vpool = &vpool;
    dvector b(20), x;
    b.fill(1.0);
    FILE* log = current_context()->log_stream;
    FILE* tmp = std::tmpfile();
    current_context()->log_stream = tmp;
    EXPECT_TRUE(sparsecg::cg(c, A, x, b));
    current_context()->log_stream = log;
    std::rewind(tmp);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, tmp), nullptr);
    std::fclose(tmp);
    EXPECT_EQ(std::string(line).rfind("PCG/No ITERATION ", 0), 0u) << line;
}

TEST(SparseCG, JacobiSweepsApproachTheSolution) {
    SparseMx A;
    convdiff2d(A, 5, 0.5);  // diagonally dominant
    const int n = A.rows;
    dvector xs, b, x(n), d;
    known_solution(xs, n);
    A.mv(b, xs);
    A.row_scales(d, false);
    dvectorpool vpool;
    sparsecg_control c;
    sparsecg::init(c);
    // The sweeps are called directly, not through cg, which takes the matrix as an argument; here
    // the control must be given it by hand, and x must already have its size.
    c.A = &A;
    c.d = &d;
    c.vpool = &vpool;
    // Reaching 1e-8 in 200 sweeps needs an average error reduction to about 0.912 a sweep, since
    // 0.912^200 is roughly 1e-8.
    c.sweeps = 200;
    sparsecg::jacobi_sweeps(c, x, b);
    dvector e(n);
    for (int i = 1; i <= n; ++i) e[i] = x[i] - xs[i];
    EXPECT_LT(norm2(e) / norm2(xs), 1e-8);
}

TEST(SparseCG, AMultigridRunEndsAtItsStallLimit) {
    // The P1 Poisson matrix of 10,000 unknowns needs about 20 iterations with
    // the cycle: a stall limit below that ends the run as stalled (with its
    // true residual, so the caller sees how far it got), a limit above it or
    // none leaves the run alone, and a run without the cycle ignores it.
    SparseMx A;
    poisson2d(A, 100);
    // Built once and shared by all the cases through c.amg, so it has to outlive the loop.
    amg_precond M;
    ASSERT_TRUE(M.build(A));
    dvector want, b;
    known_solution(want, A.rows);
    A.mv(b, want);
    struct Case {
        int precond;
        int stall;
        cg_status status;
    };
    const Case cases[] = {
        {pc_amg, 5, cg_status::stalled},
        {pc_amg, 300, cg_status::converged},
        {pc_amg, 0, cg_status::converged},
        {pc_dinv, 5, cg_status::converged},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "preconditioner " << k.precond << ", stall limit " << k.stall);
        dvectorpool vpool;
        sparsecg_control c;
        sparsecg::init(c);
        EXPECT_EQ(c.stall_limit, 0);
        c.method = cg_pcg;
        c.preconditioner = k.precond;
        c.amg = &M;
        if (k.precond == pc_dinv) {
            // Static because c.d keeps its address: an ordinary local would be destroyed at the
            // end of this block, before cg uses it.
            static dvector d;
            A.row_scales(d, false);
            c.d = &d;
        }
        c.t1 = 1e-9;
        // Leaves the iteration cap far above the stall limits, so that it cannot be what ends a
        // run.
        c.limit = 2000;
        c.vpool = &vpool;
        c.stall_limit = k.stall;
        dvector x;
        EXPECT_EQ(sparsecg::cg(c, A, x, b), k.status == cg_status::converged);
        EXPECT_EQ(c.status, k.status);
        if (k.status == cg_status::stalled) {
            EXPECT_EQ(c.iterations, k.stall);
            EXPECT_GT(c.true_residual, 0);
            // true_residual is an absolute norm, so it is compared with |b|, the residual of x =
            // 0: five iterations must have made some progress.
            EXPECT_LT(c.true_residual, norm2(b));
        }
    }
}
