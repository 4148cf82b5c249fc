// The Newton line search and the damping of large changes.
//
// After each linear solve `update` picks the step length: a backtracking
// search on f = r.r / 2 of the scaled residual, a quadratic model for the
// first cut and a cubic one afterwards, each cut between a tenth and a half
// of the last length, until f falls below the sufficient-decrease line
// (NRSLOPE) or the next length would be at most NRMINSTEP.  Every trial
// (`res_test`) applies the correction through a soft per-node limit: a
// change d becomes d (1 + q) / (1 + q + q^2) with q = |d| / L, which is
// nearly d while d is small against L and tends to L beyond it, L being a
// typical size of the variable plus a clamp times its RMS value (5 during
// the search, CHANGELIM for the final damping).  An interrupt between
// trials puts the values back as they were before the step: only an
// accepted step changes the run's state.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "fem/assembly/assembly.h"
#include "solve/pdedat.h"
#include "solve/steady/cgsolve.h"

namespace cgsolve {

namespace {

double dot(const dvector& a, const dvector& b) {
    double s = 0;
    const int n = std::min(a.count(), b.count());
    for (int i = 1; i <= n; ++i) s += a[i] * b[i];
    return s;
}

// The values of every unknown by row.
void gather(pdedat& p, dvector& u0) {
    const fem::equation_map& q = p.equations();
    for (int k = 1; k <= q.nunknowns; ++k) u0[k] = p.row_value(k);
}

}  // namespace

double res_test(pdedat& p, double lambda, const dvector& u0, double clamp, double& change) {
    QV_TRACE("cgsolve::res_test");
    const fem::equation_map& q = p.equations();
    const dvector& x = p.correction;
    const int nv = p.value_slots();
    std::vector<std::uint8_t> in = set_flags(p);
    std::vector<double> change_sum(std::size_t(nv + 1), 0.0), squares(std::size_t(nv + 1), 0.0);
    std::vector<int> count(std::size_t(nv + 1), 0);
    // First sweep: the relative change and the size of the new values per variable.
    for (int k = 1; k <= q.nunknowns; ++k) {
        int v = q.row_variable[k];
        if (!in[std::size_t(v)]) continue;
        double scale = 0.01 * (v <= p.var_ranges.count() ? p.var_ranges[v] : 1.0);
        if (scale == 0) scale = 0.01;
        double d = lambda * x[k] * p.rscale[k];
        double now = p.row_value(k);
        double rel = d / (std::fabs(now) + scale);
        change_sum[std::size_t(v)] += rel * rel;
        double s = u0[k] + std::max(d, 0.0);
        squares[std::size_t(v)] += s * s;
        ++count[std::size_t(v)];
    }
    std::vector<double> limit(std::size_t(nv + 1), 0.0);
    for (int v = 1; v <= nv; ++v) {
        if (!in[std::size_t(v)] || count[std::size_t(v)] == 0) continue;
        double scale = 0.01 * (v <= p.var_ranges.count() ? p.var_ranges[v] : 1.0);
        if (scale == 0) scale = 0.01;
        double R = std::sqrt(squares[std::size_t(v)] / count[std::size_t(v)]);
        limit[std::size_t(v)] = scale + clamp * R;
    }
    // Second sweep: the damped new values.
    for (int k = 1; k <= q.nunknowns; ++k) {
        int v = q.row_variable[k];
        if (!in[std::size_t(v)]) continue;
        double d = lambda * x[k] * p.rscale[k];
        double L = limit[std::size_t(v)];
        double r = L > 0 ? std::fabs(d) / L : 0.0;
        p.row_value(k) = u0[k] + d * (1 + r) / (1 + r + r * r);
    }
    change = 0;
    int vars = 0;
    for (int v = 1; v <= nv; ++v) {
        if (!in[std::size_t(v)] || count[std::size_t(v)] == 0) continue;
        change += change_sum[std::size_t(v)] / count[std::size_t(v)];
        ++vars;
    }
    if (vars > 0) change /= vars;
    operate(p);
    residual(p);
    return 0.5 * dot(p.rhs, p.rhs);
}

double update(pdedat& p, double& change_sum) {
    QV_TRACE("cgsolve::update");
    const int n = p.equations().nunknowns;
    dvector& g = p.vecpool1.get_work(n);
    dvector& u0 = p.vecpool1.get_work(n);
    gather(p, u0);
    double lambda = 1, change = 0;
    // A set that reads fits of its own variables tries its steps with the
    // fits of the step's start, the problem its Jacobian belongs to; the
    // fits follow the accepted values afterwards.
    const bool hold = fit_coupled_set(p);
    try {
        p.fits_held = hold ? 1 : 0;
        const double f0 = 0.5 * dot(p.rhs, p.rhs);
        p.matrix4.mtv(g, p.rhs);
        const double slope = -dot(g, p.correction);
        const double nrslope = p.run.nrslope, nrmin = p.run.nrminstep;
        double lambda_prev = 1, f_prev = 0;
        for (int trial = 1;; ++trial) {
            double f = res_test(p, lambda, u0, 5.0, change);
            if (f <= f0 + nrslope * lambda * slope) break;
            double t;
            if (trial == 1) {
                t = -slope / (2 * (f - f0 - slope));
            } else {
                double r1 = f - f0 - lambda * slope, r2 = f_prev - f0 - lambda_prev * slope;
                double a = (r1 / (lambda * lambda) - r2 / (lambda_prev * lambda_prev)) / (lambda - lambda_prev);
                double b = (-lambda_prev * r1 / (lambda * lambda) + lambda * r2 / (lambda_prev * lambda_prev)) /
                           (lambda - lambda_prev);
                if (a == 0) {
                    t = -slope / (2 * b);
                } else {
                    double d = b * b - 3 * a * slope;
                    t = d < 0 ? -slope / (2 * (f - f0 - slope)) : (std::sqrt(d) - b) / (3 * a);
                }
                t = std::min(t, 0.5 * lambda);
            }
            if (!(t >= 0.1 * lambda)) t = 0.1 * lambda;  // also a model without a minimum (NaN)
            if (t <= nrmin) break;
            lambda_prev = lambda;
            lambda = t;
            p.test_interrupt();
            f_prev = f;
        }
        if (p.run.changelim > 0 && p.run.changelim < 1000) res_test(p, lambda, u0, p.run.changelim, change);
        p.fits_held = 0;
        if (hold) operate(p), residual(p);
    } catch (...) {
        p.fits_held = 0;
        // A stop between trials: the values before the step are the last accepted state.
        const fem::equation_map& q = p.equations();
        for (int k = 1; k <= q.nunknowns; ++k) p.row_value(k) = u0[k];
        p.vecpool1.free_work(u0);
        p.vecpool1.free_work(g);
        throw;
    }
    change_sum += change;
    p.vecpool1.free_work(u0);
    p.vecpool1.free_work(g);
    return lambda;
}

}  // namespace cgsolve
