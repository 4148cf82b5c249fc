// Fit records and their computation on real scripts: the parse, grid and
// analysis stages of a solver thread run as in a program, and the solve
// stage is a probe that gives the run's variables known nodal values and
// reads the script's definitions (INTEGRAL, FIT, VAL, GLOBALMAX ...) through
// the evaluator, which computes each fit record on demand, or validates the
// records as a driver does.  Every answer is known in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <strings.h>

#include "../idlerun.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/treeval.h"
#include "expr/trees/optable.h"
#include "solve/evalspace.h"
#include "solve/fits/fitcompute.h"
#include "solve/fits/fitrecords.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runanalysis.h"
#include "solve/runhost.h"

namespace {

std::function<void(pdedat&)> probe_body;
std::string probe_error;

int probe_solve(pdedat& p) {
    probe_error.clear();
    try {
        probe_body(p);
    } catch (const rt_exception& e) {
        probe_error = e.message;
    } catch (const std::exception& e) {
        probe_error = e.what();
    }
    return RUN_NEXTSTAGE;
}

// Runs the script to its solve stage, which runs the body; returns the body's error ("" none).
std::string run_script(const std::string& text, std::function<void(pdedat&)> body, int threads = 1) {
    probe_body = std::move(body);
    probe_error.clear();
    runtests::job_folder f("qv_fits_", text, "fits.pde");
    runtests::quiet_host host;
    run_options opts = runtests::batch_options();
    opts.threads = threads;
    {
        PDEThread t(f.file().c_str(), &host, opts);
        t.stages.solve = probe_solve;
        probe_error = "the solve stage was not reached";
        t.run();
        runtests::wait_for_end(t, 20);
        if (probe_error == "the solve stage was not reached")
            probe_error += ": " + t.last_error + " (state " + std::to_string(t.state()) + ", outcome " +
                           std::to_string(t.outcome()) + ")";
    }
    return probe_error;
}

// The definition of that name (null: none).
tree* definition(pdedat& p, const char* name) {
    for (int n = 1; n <= p.forms->params.count; ++n) {
        const param& r = p.forms->params[n];
        if (strcasecmp(r.name(), name) == 0) return r.definition;
    }
    return nullptr;
}

// The value of a definition through the solver thread's first context.
double value_of(pdedat& p, const char* name) {
    tree* t = definition(p, name);
    if (!t) throw std::runtime_error(std::string("no definition ") + name);
    evalspace* w = evalspaces::of(current_context());
    if (!w) w = evalspaces::create(current_context());
    if (w->problem != &p) w->bind(p);
    evalcontext& ctx = w->contexts[0];
    ctx.solution = &p.values;
    ctx.cell = nullptr;
    ctx.point = &w->points[0];
    return treeval::eval_root(ctx, t);
}

// The fit number a definition's tree names (its first fit leaf).
int fit_of(pdedat& p, const char* name) {
    tree* t = definition(p, name);
    while (t && t->group != leafop && t->arity >= 1) t = t->operand(1);
    return t ? t->index : 0;
}

// Gives variable v the nodal values of f (the map sizes the values to the mesh).
void set_values(pdedat& p, int v, double (*f)(double, double)) {
    if (!p.assembler) p.map_equations();
    for (int n = 1; n <= p.mesh->NODES; ++n) {
        const dpoint3& at = p.mesh->POS[n];
        p.values[v][n] = f(at.x, at.y);
    }
}

nvector every_fit(pdedat& p) {
    nvector all;
    for (int k = 1; k <= int(p.fits.size()); ++k) all.append(k);
    return all;
}

const char* square_script(const char* definitions, const char* order = "2") {
    static std::string s;
    s = std::string("TITLE 'fits'\nSELECT ngrid = 6 order = ") + order +
        "\nVARIABLES u v\nDEFINITIONS\n" + definitions +
        "EQUATIONS\n  u: div(grad(u)) = 0\n  v: div(grad(v)) = 0\nBOUNDARIES\n"
        "  REGION 'square'\n    START 'outer' (0,0) VALUE(u) = 0 VALUE(v) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "END\n";
    return s.c_str();
}

}  // namespace

// Integrals with known values: areas, volumes of revolution, moments, and
// the divergence theorem on a pentagon with a slanted side.
TEST(FitCompute, IntegralsHaveTheirKnownValues) {
    struct Case {
        const char* what;
        std::string script;
        std::map<std::string, double> expect;
    };
    const std::string square = square_script("  one = INTEGRAL(1)\n  m2 = INTEGRAL(x^2)\n  mxy = INTEGRAL(x*y)\n"
                                             "  perimeter = BINTEGRAL(1)\n  bx = BINTEGRAL(x)\n");
    const Case cases[] = {
        {"unit square", square, {{"one", 1.0}, {"m2", 1.0 / 3}, {"mxy", 0.25}, {"perimeter", 4.0}, {"bx", 2.0}}},
        {"a cylinder of radius 1 and height 2 in axisymmetric coordinates",
         "TITLE 'cyl'\nSELECT order = 2 ngrid = 5\nCOORDINATES ycylinder('r', 'z')\nVARIABLES u\n"
         "DEFINITIONS\n  volume = INTEGRAL(1)\n  moment = INTEGRAL(r^2)\n  skin = SURF_INTEGRAL(1)\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
         "BOUNDARIES\n  REGION 'cylinder'\n    START(0,0) NATURAL(u) = 0 LINE TO (1,0) VALUE(u) = 0 LINE TO (1,2) NATURAL(u) = 0 LINE TO (0,2) TO CLOSE\nEND\n",
         {{"volume", 2 * M_PI}, {"moment", M_PI}, {"skin", 6 * M_PI}}},  // 2 pi r dr dz: pi r^4/2 * 2
        {"a ball of radius 1 in one-dimensional spherical coordinates (the factor r^2)",
         "TITLE 'ball'\nSELECT ngrid = 8 order = 2\nCOORDINATES sphere1('r')\nVARIABLES u\nDEFINITIONS\n  volume = INTEGRAL(1)\n"
         "  m2 = INTEGRAL(r^2)\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
         "  REGION 1\n    START(0) POINT NATURAL(u) = 0 LINE TO (1) POINT VALUE(u) = 0\nEND\n",
         {{"volume", 1.0 / 3}, {"m2", 1.0 / 5}}},
        {"a disk in one-dimensional cylindrical coordinates (the factor r)",
         "TITLE 'disk'\nSELECT ngrid = 8 order = 2\nCOORDINATES cylinder1('r')\nVARIABLES u\nDEFINITIONS\n  area = INTEGRAL(1)\n"
         "EQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
         "  REGION 1\n    START(0) POINT NATURAL(u) = 0 LINE TO (1) POINT VALUE(u) = 0\nEND\n",
         {{"area", 0.5}}},
        {"a cylinder along x (r the second coordinate)",
         "TITLE 'xcyl'\nSELECT order = 2 ngrid = 5\nCOORDINATES xcylinder('z', 'r')\nVARIABLES u\nDEFINITIONS\n"
         "  volume = INTEGRAL(1)\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 'cylinder'\n"
         "    START(0,0) NATURAL(u) = 0 LINE TO (2,0) NATURAL(u) = 0 LINE TO (2,1) VALUE(u) = 0 LINE TO (0,1)"
         " NATURAL(u) = 0 LINE TO CLOSE\nEND\n",
         {{"volume", 2 * M_PI}}},
        {"a shell sector in two-dimensional spherical coordinates (the factor r^2 sin theta)",
         "TITLE 'shell'\nSELECT order = 2 ngrid = 6\nCOORDINATES sphere2('r', 'theta')\nVARIABLES u\nDEFINITIONS\n"
         "  volume = INTEGRAL(1)\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n"
         "    START(0.5,0.5) NATURAL(u) = 0 LINE TO (1,0.5) VALUE(u) = 0 LINE TO (1,2.5) NATURAL(u) = 0 LINE TO (0.5,2.5)"
         " LINE TO CLOSE\nEND\n",
         {{"volume", (1 - 0.125) / 3 * (std::cos(0.5) - std::cos(2.5))}}},
        {"an empty selection with BLINDINTEGRALS integrates to 0",
         "TITLE 'blind'\nSELECT blindintegrals\nVARIABLES u\nDEFINITIONS\n  none = INTEGRAL(1, 7)\n  all = INTEGRAL(1)\n"
         "EQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1)"
         " TO (0,1) TO CLOSE\nEND\n",
         {{"none", 0.0}, {"all", 1.0}}},
        {"the interval [0, 2]",
         "TITLE 'line'\nSELECT ngrid = 8\nCOORDINATES cartesian1\nVARIABLES u\nDEFINITIONS\n  len = INTEGRAL(1)\n"
         "  m1 = INTEGRAL(x)\n  m3 = INTEGRAL(x^3)\nEQUATIONS\n  u: dx(dx(u)) = 0\nBOUNDARIES\n"
         "  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (2) POINT VALUE(u) = 0\nEND\n",
         {{"len", 2.0}, {"m1", 2.0}, {"m3", 4.0}}},
        {"divergence theorem for F = (x^2, x y) on a pentagon",
         "TITLE 'pent'\nSELECT order = 2 ngrid = 8\nVARIABLES u\nDEFINITIONS\n  F = vector(x^2, x*y)\n"
         "  inside = INTEGRAL(div(F))\n  flux = BINTEGRAL(NORMAL(F))\n  area = INTEGRAL(1)\nEQUATIONS\n"
         "  u: div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) TO (1,2)"
         " TO (0,1) TO CLOSE\nEND\n",
         // area 3 and the integral of x 3 (shoelace sums): div F = 3x integrates to 9
         {{"area", 3.0}, {"inside", 9.0}, {"flux", 9.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, double> got;
        std::string err = run_script(c.script, [&](pdedat& p) {
            for (const auto& [name, value] : c.expect) got[name] = value_of(p, name.c_str());
        });
        ASSERT_EQ(err, "");
        for (const auto& [name, value] : c.expect) EXPECT_NEAR(got[name], value, 1e-9 * std::max(1.0, value)) << name;
    }
}

// Projections, nodal and cell values, point values and extrema of known
// fields: u = x^2 + y^2 is a quadratic finite element function of the P2 mesh.
TEST(FitCompute, FieldsPointsAndExtremaOfKnownFunctions) {
    const char* script = square_script(
        "  fu = FIT(u)\n  fq = FIT(x^2 + y^2)\n  fw0 = FIT(u, 0)\n  flin = FIT(x + 2*y, 0.2)\n"
        "  s = SAVE(u*u)\n  l = LUMP(x)\n"
        "  pv = VAL(u, 0.3, 0.4)\n  vdx = VAL(dx(u), 0.3, 0.4)\n  vdy = VAL(dy(u), 0.3, 0.4)\n"
        "  outside = VAL(u, 3, 3)\n"
        "  gmax = GLOBALMAX(x + 2*y)\n  gmaxx = GLOBALMAX_X(x + 2*y)\n  gmaxy = GLOBALMAX_Y(x + 2*y)\n"
        "  gmin = GLOBALMIN(u - 2*x)\n  gminx = GLOBALMIN_X(u - 2*x)\n  gminy = GLOBALMIN_Y(u - 2*x)\n");
    std::string err = run_script(script, [](pdedat& p) {
        set_values(p, 1, [](double x, double y) { return x * x + y * y; });
        fitting::validate_fits(p, every_fit(p), 0.0);
        const compmesh& m = *p.mesh;
        auto nodal = [&](const char* name) -> const dvector& { return p.fitres.values[fit_of(p, name)]; };
        // FIT of a finite element function (and of the same polynomial) is exact;
        // a smoothed fit keeps a linear function exactly (the boundary term cancels the gradient term).
        struct Fitted { const char* name; double (*f)(double, double); };
        const Fitted fitted[] = {
            {"fu", [](double x, double y) { return x * x + y * y; }},
            {"fq", [](double x, double y) { return x * x + y * y; }},
            {"fw0", [](double x, double y) { return x * x + y * y; }},
            {"flin", [](double x, double y) { return x + 2 * y; }},
            {"s", [](double x, double y) { return (x * x + y * y) * (x * x + y * y); }},
        };
        for (const Fitted& f : fitted) {
            SCOPED_TRACE(f.name);
            const dvector& v = nodal(f.name);
            ASSERT_EQ(v.count(), m.NODES);
            double worst = 0;
            for (int n = 1; n <= m.NODES; ++n)
                if (m.node_live(n)) worst = std::max(worst, std::fabs(v[n] - f.f(m.POS[n].x, m.POS[n].y)));
            EXPECT_LT(worst, 1e-5);
        }
        // LUMP of x: the centroid of each (straight) cell.
        const dvector& l = nodal("l");
        ASSERT_EQ(l.count(), m.NCELLS);
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            double cx = (m.POS[m.NODIX(c, 1)].x + m.POS[m.NODIX(c, 2)].x + m.POS[m.NODIX(c, 3)].x) / 3;
            EXPECT_NEAR(l[c], cx, 1e-12) << c;
        }
        struct Point { const char* name; double value; };
        const Point points[] = {
            {"pv", 0.25}, {"vdx", 0.6}, {"vdy", 0.8}, {"outside", 0.0},
            {"gmax", 3.0}, {"gmaxx", 1.0}, {"gmaxy", 1.0},
            {"gmin", -1.0}, {"gminx", 1.0}, {"gminy", 0.0},
        };
        for (const Point& q : points) EXPECT_NEAR(value_of(p, q.name), q.value, 1e-9) << q.name;
    });
    EXPECT_EQ(err, "");
}

// Sharing of equal requests, invalidation by level and variable, and
// validation that projects again only when what a record reads has changed.
TEST(FitRecords, SharingInvalidationAndReuse) {
    const char* script = square_script(
        "  a = INTEGRAL(u)\n  b = INTEGRAL(x)\n  c = INTEGRAL(u)\n  d = INTEGRAL(u, 'square')\n"
        "  fu = FIT(u)\n  fv = FIT(v)\n  fw = FIT(u, 0.1)\n  fu2 = FIT(u)\n", "1");
    std::string err = run_script(script, [](pdedat& p) {
        // Equal calls share one record; a selector or a weight makes another.
        EXPECT_EQ(fit_of(p, "a"), fit_of(p, "c"));
        EXPECT_EQ(fit_of(p, "fu"), fit_of(p, "fu2"));
        EXPECT_NE(fit_of(p, "a"), fit_of(p, "d"));
        EXPECT_NE(fit_of(p, "fu"), fit_of(p, "fw"));
        EXPECT_EQ(p.fits.size(), 6u);
        const int a = fit_of(p, "a"), b = fit_of(p, "b"), fu = fit_of(p, "fu"), fv = fit_of(p, "fv"),
                  fw = fit_of(p, "fw");
        fit_results& R = p.fitres;
        set_values(p, 1, [](double x, double) { return x; });
        set_values(p, 2, [](double, double y) { return y; });
        // The global system's numbering, which the fit system must leave alone.
        std::vector<int> rows;
        for (int n = 1; n <= p.mesh->NODES; ++n) rows.push_back(p.equations().rows[1][n]);
        const nvector all = every_fit(p);
        fitting::validate_fits(p, all, 0.0);
        EXPECT_NEAR(p.fitres.scalars[a], 0.5, 1e-12);
        EXPECT_EQ(R.projections, 3);
        EXPECT_EQ(R.order.count(), p.live_nodes());
        std::vector<int> after;
        for (int n = 1; n <= p.mesh->NODES; ++n) after.push_back(p.equations().rows[1][n]);
        EXPECT_EQ(rows, after);

        // A trial with the same values (a line search step of zero length, a
        // repeated time-step trial): stale after level 3, valid again without a projection.
        fitting::invalidate_fits(p, 3);
        EXPECT_FALSE(R.is_valid(a));
        EXPECT_FALSE(R.is_valid(fu));
        EXPECT_TRUE(R.is_valid(b));  // coordinates only
        fitting::validate_fits(p, all, 0.0);
        EXPECT_EQ(R.projections, 3);
        for (int k : {a, b, fu, fv, fw}) EXPECT_TRUE(R.is_valid(k)) << k;

        // u changes: the records reading u are computed again, FIT(v) is not.
        set_values(p, 1, [](double x, double) { return 2 * x; });
        fitting::invalidate_fits(p, 3);
        fitting::validate_fits(p, all, 0.0);
        EXPECT_NEAR(p.fitres.scalars[a], 1.0, 1e-12);
        EXPECT_EQ(R.projections, 5);
        EXPECT_NEAR(R.values[fu][p.mesh->NODIX(1, 1)], 2 * p.mesh->POS[p.mesh->NODIX(1, 1)].x, 1e-6);

        // A variable given: only the records reading it are cleared.
        fitting::invalidate_fits(p, 3, 2);
        EXPECT_FALSE(R.is_valid(fv));
        EXPECT_TRUE(R.is_valid(a));
        EXPECT_TRUE(R.is_valid(fu));
        // Level 1 (a new mesh or stage): every record is stale.
        fitting::invalidate_fits(p, 1);
        for (int k : {a, b, fu, fv, fw}) EXPECT_FALSE(R.is_valid(k)) << k;
        // The evaluator computes a stale record when a leaf reads it.
        EXPECT_NEAR(value_of(p, "b"), 0.5, 1e-12);
        EXPECT_TRUE(R.is_valid(b));
    });
    EXPECT_EQ(err, "");
}

// Time integrals by the trapezoidal rule (exact for a linear integrand) and
// time extrema with the time at which they occurred.
TEST(FitCompute, TimeIntegralsAndTimeExtrema) {
    const char* script =
        "TITLE 'time fits'\nSELECT ngrid = 4\nVARIABLES u\nDEFINITIONS\n  ti = TIME_INTEGRAL(2*t + 1)\n"
        "  tmax = TIMEMAX(sin(3*t))\n  tmaxt = TIMEMAX_T(sin(3*t))\n  tneg = TIMEMAX(-1 - t)\n"
        "  tmin = TIMEMIN(cos(t))\nEQUATIONS\n  u: div(grad(u)) = dt(u)\nBOUNDARIES\n"
        "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nTIME 0 TO 1\nEND\n";
    std::string err = run_script(script, [](pdedat& p) {
        set_values(p, 1, [](double, double) { return 0.0; });
        const int ti = fit_of(p, "ti");
        nvector list;
        list.append(ti);
        const double steps[] = {0, 0, 0.25, 0.6, 0.6, 1.0};
        for (int s = 1; s < 6; ++s) fitting::time_integrals(p, list, steps[s - 1], steps[s]);
        EXPECT_NEAR(p.fitres.scalars[ti], 2.0, 1e-12);  // t^2 + t from 0 to 1
        // Trials (validations at other times) leave the extrema alone; accepted steps move them.
        for (double t : {0.1, 0.5, 0.3, 0.9}) {
            fitting::invalidate_fits(p, 3);
            fitting::validate_fits(p, every_fit(p), 0.5 + t);
            fitting::advance_time_fits(p, t, t);
        }
        EXPECT_NEAR(value_of(p, "tmax"), std::sin(1.5), 1e-12);
        EXPECT_NEAR(value_of(p, "tmaxt"), 0.5, 1e-12);
        EXPECT_NEAR(value_of(p, "tneg"), -1.1, 1e-12);
        EXPECT_NEAR(value_of(p, "tmin"), std::cos(0.9), 1e-12);
    });
    EXPECT_EQ(err, "");
}

// The pool passes (SAVE, LUMP) and the projection give the same numbers on 1, 2 and 8 workers.
TEST(FitCompute, WorkerCountsGiveTheSameNumbers) {
    const char* script = square_script("  s = SAVE(sin(u) + x*y)\n  l = LUMP(u*y)\n  f = FIT(u*u, 0.05)\n  i = INTEGRAL(u*u)\n");
    std::vector<std::vector<double>> results;
    for (int threads : {1, 2, 8}) {
        std::vector<double> out;
        std::string err = run_script(script, [&](pdedat& p) {
            set_values(p, 1, [](double x, double y) { return std::exp(x) * std::cos(y); });
            fitting::validate_fits(p, every_fit(p), 0.0);
            for (int k = 1; k <= int(p.fits.size()); ++k) {
                const dvector& v = p.fitres.values[k];
                for (int i = 1; i <= v.count(); ++i) out.push_back(v[i]);
                out.push_back(p.fitres.scalars[k]);
            }
        }, threads);
        ASSERT_EQ(err, "") << threads;
        results.push_back(out);
    }
    ASSERT_GT(results[0].size(), 100u);
    for (std::size_t i = 0; i < results[0].size(); ++i)
        if (results[0][i] != results[2][i]) {
            ADD_FAILURE() << "first difference at " << i << " of " << results[0].size() << ": " << results[0][i] - results[2][i];
            break;
        }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

// A volume integral over a mesh of several blocks of cells has its known
// value and the same bits on 1, 2 and 8 workers.
TEST(FitCompute, AVolumeIntegralOfAFineMeshIsTheSameOnAnyPool) {
    const std::string script =
        "TITLE 'fine'\nSELECT ngrid = 80 order = 1\nVARIABLES u\nDEFINITIONS\n  mxy = INTEGRAL(x*y)\n"
        "  bump = INTEGRAL(sin(pi*x)*sin(pi*y))\nEQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n"
        "  REGION 'square'\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    double mxy[3] = {}, bump[3] = {};
    int cells = 0;
    const int threads[3] = {1, 2, 8};
    for (int t = 0; t < 3; ++t) {
        ASSERT_EQ(run_script(script, [&](pdedat& p) {
                      cells = p.mesh->NCELLS;
                      fitting::validate_fits(p, every_fit(p), 0.0);
                      mxy[t] = value_of(p, "mxy");
                      bump[t] = value_of(p, "bump");
                  }, threads[t]),
                  "");
    }
    EXPECT_GT(cells, 3 * 4096);  // several blocks of cells
    EXPECT_NEAR(mxy[0], 0.25, 1e-12);
    EXPECT_NEAR(bump[0], 4 / (M_PI * M_PI), 1e-6);
    for (int t = 1; t < 3; ++t) {
        EXPECT_EQ(mxy[t], mxy[0]) << threads[t] << " workers";
        EXPECT_EQ(bump[t], bump[0]) << threads[t] << " workers";
    }
}

// The steady driver refreshes the fits its equations read before every
// assembly.  On the unit square with u = 0 on the boundary, u'' + s = 0 with
// s = 1 has the integral W of its solution; with s = 1 + the integral of u
// the solution is s times that one, so its integral is W / (1 - W).
TEST(FitRecords, TheSteadyDriverSolvesWithCurrentFits) {
    auto script = [](const char* source) {
        return std::string("TITLE 'coupled'\nSELECT order = 2 ngrid = 8 regrid = off nonlinear\nVARIABLES u\n"
                           "DEFINITIONS\n  total = INTEGRAL(u)\n  s = ") +
               source +
               "\nEQUATIONS\n  u: div(grad(u)) + s = 0\nBOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO "
               "(1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    };
    double W = 0, T = 0;
    long computed = 0;
    for (const char* source : {"1", "1 + total"}) {
        SCOPED_TRACE(source);
        std::string err = run_script(script(source), [&](pdedat& p) {
            run_stages::standard().solve(p);
            fitting::invalidate_fits(p, 1);
            (source[1] ? T : W) = value_of(p, "total");
            if (source[1]) computed = p.fitres.computations;
        });
        ASSERT_EQ(err, "");
    }
    // The same run on eight workers (the fits are refreshed on the solver thread before each pass).
    double T8 = 0;
    ASSERT_EQ(run_script(script("1 + total"), [&](pdedat& p) {
                  run_stages::standard().solve(p);
                  fitting::invalidate_fits(p, 1);
                  T8 = value_of(p, "total");
              }, 8),
              "");
    EXPECT_NEAR(T8, T, 1e-9);
    EXPECT_NEAR(W, 0.0351442, 2e-4);  // the torsion function of the square
    // To the Newton tolerance; a stale integral would leave T at W, 1.3e-3 away.
    EXPECT_NEAR(T, W / (1 - W), 1e-5);
    EXPECT_GT(computed, 2);  // the integral followed the Newton steps
}

// Boundary integrals and positions over named paths: the left square's
// outer path runs along the interface with the right square (a side met
// from one selected region counts in full), a feature inside the left
// square is met from both sides (each counts half), and the boundary
// positions find the feature at a coordinate.
TEST(FitCompute, BoundaryIntegralsAndPositionsOnNamedPaths) {
    const char* script =
        "TITLE 'paths'\nSELECT ngrid = 8\nVARIABLES u\nDEFINITIONS\n"
        "  outer_len = BINTEGRAL(1, 'outer')\n  outer_y = BINTEGRAL(y, 'outer')\n  cut_len = BINTEGRAL(1, 'cut')\n"
        "  cut_x = BINTEGRAL(x, 'cut')\n  xb = XBOUNDARY('cut', 0.4)\n  yb = YBOUNDARY('cut', 0.6)\n"
        "  all_len = BINTEGRAL(1)\n  right_area = INTEGRAL(1, 'right')\n  missed = YBOUNDARY('cut', 0.1)\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
        "BOUNDARIES\n  REGION 'left'\n    START 'outer' (0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "  REGION 'right'\n    START(1,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n"
        "  FEATURE 'cut' START(0.25,0) LINE TO (0.75,1)\nEND\n";
    std::string err = run_script(script, [](pdedat& p) {
        const double cut = std::sqrt(0.5 * 0.5 + 1);  // from (0.25, 0) to (0.75, 1)
        struct Case { const char* name; double value; };
        const Case cases[] = {
            {"outer_len", 4.0}, {"outer_y", 2.0},       // the left square's four sides
            {"cut_len", cut}, {"cut_x", 0.5 * cut},     // the mean x along the cut is 0.5
            {"xb", 0.45}, {"yb", 0.7},                  // x = 0.25 + y/2 on the cut
            {"all_len", 4.0}, {"right_area", 1.0},
            {"missed", 0.0},  // x = 0.1 meets no side of the cut
        };
        for (const Case& c : cases) EXPECT_NEAR(value_of(p, c.name), c.value, 1e-9) << c.name;
    });
    EXPECT_EQ(err, "");
}

// The projection RESOLVE refits with (over one region) and the Galerkin row of an integral.
TEST(FitCompute, RegionProjectionAndIntegralRows) {
    const char* script =
        "TITLE 'rows'\nSELECT ngrid = 6 order = 2\nVARIABLES u\nDEFINITIONS\n  a = INTEGRAL(u, 'right')\n"
        "  b = BINTEGRAL(u, 'outer')\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
        "  REGION 'left'\n    START 'outer' (0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "  REGION 'right'\n    START(1,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\nEND\n";
    std::string err = run_script(script, [](pdedat& p) {
        set_values(p, 1, [](double x, double y) { return x * y; });
        const compmesh& m = *p.mesh;
        int right = p.domain.find_region_name(bstring("right"));
        // x^2 - y projected over the right square only: exact there, the rest untouched.
        treevector trees;
        trees.create(1, 1);
        trees[1] = definition(p, "a");  // any tree will do for the untouched check; replaced below
        dvector out(m.NODES);
        out.fill(-7);
        tree* f = p.fits[std::size_t(fit_of(p, "a") - 1)]->first;  // the integrand u = x y
        trees[1] = f;
        fitting::project(p, right, 0.0, trees, nullptr, out);
        trees[1] = nullptr;
        for (int n = 1; n <= m.NODES; ++n) {
            if (!m.node_live(n)) continue;
            bool in_right = false;
            for (int i = 1; i <= m.NODECELLS[n].count(); ++i)
                in_right = in_right || (m.cell_live(m.NODECELLS[n][i]) && m.CELLREG[m.NODECELLS[n][i]] == right);
            if (in_right) EXPECT_NEAR(out[n], m.POS[n].x * m.POS[n].y, 1e-5) << n;
            else EXPECT_EQ(out[n], -7) << n;
        }
        // The rows of d/du INTEGRAL(u, 'right') and BINTEGRAL(u, 'outer'): the integrals of the
        // basis functions, which sum to the area of the right square and the length of the outer path.
        treevector one;
        one.create(1, 1);
        one[1] = trees::make_constant(1.0);
        struct Row { const char* name; double total; };
        for (const Row r : {Row{"a", 1.0}, Row{"b", 4.0}}) {
            dvector row;
            fitting::integral_galerkin(p, fit_of(p, r.name), one, row);
            double sum = 0, dot = 0;
            for (int n = 1; n <= row.count(); ++n) sum += row[n], dot += row[n] * p.values[1][n];
            EXPECT_NEAR(sum, r.total, 1e-12) << r.name;
            // The row times the nodal values is the integral itself (u = x y is a P2 function).
            EXPECT_NEAR(dot, value_of(p, r.name), 1e-12) << r.name;
        }
        trees::destruct_tree(&one[1]);
        // Neither one tree nor one per region (two regions, three trees).
        treevector three;
        three.create(3, 3);
        for (int i = 1; i <= 3; ++i) three[i] = trees::make_constant(1.0);
        try {
            fitting::project(p, 0, 0.0, three, nullptr, out);
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_NE(e.message.find("Incomplete Regional Tree List"), std::string::npos) << e.message;
        }
        three.release(true);
    });
    EXPECT_EQ(err, "");
}

// Across a contact (the squares' common side split, its two sides jump
// partners) a path's integral counts that side once, half from each
// square, and the Galerkin row of the integral does the same: its sum is
// the path's length and its product with the nodal values the integral.
TEST(FitCompute, BoundaryIntegralRowsAcrossAContact) {
    const char* script =
        "TITLE 'contact rows'\nSELECT ngrid = 6 order = 2\nVARIABLES u\nDEFINITIONS\n  R = 0.5\n"
        "  b = BINTEGRAL(u, 'rp')\n  len = BINTEGRAL(1, 'rp')\nEQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n"
        "  REGION 'left'\n    START(1,0) CONTACT(u) = JUMP(u)/R LINE TO (1,1)\n"
        "    NATURAL(u) = 0 LINE TO (0,1) VALUE(u) = 0 LINE TO (0,0) NATURAL(u) = 0 LINE TO CLOSE\n"
        "  REGION 'right'\n    START 'rp' (1,0) NATURAL(u) = 0 LINE TO (2,0) VALUE(u) = 1 LINE TO (2,1)\n"
        "    NATURAL(u) = 0 LINE TO (1,1) CONTACT(u) = JUMP(u)/R LINE TO CLOSE\nEND\n";
    std::string err = run_script(script, [](pdedat& p) {
        set_values(p, 1, [](double x, double y) { return x * y; });
        EXPECT_NEAR(value_of(p, "len"), 4.0, 1e-12);
        // x y over the right square's sides: 1.5 + 2 x 1/2 + 1.5 + 1 x 1/2 (the contact once).
        EXPECT_NEAR(value_of(p, "b"), 1.5 * 0 + 2 * 0.5 + 1.5 * 1 + 1 * 0.5, 1e-12);
        treevector one;
        one.create(1, 1);
        one[1] = trees::make_constant(1.0);
        dvector row;
        fitting::integral_galerkin(p, fit_of(p, "b"), one, row);
        double sum = 0, dot = 0;
        for (int n = 1; n <= row.count(); ++n) sum += row[n], dot += row[n] * p.values[1][n];
        EXPECT_NEAR(sum, 4.0, 1e-12);
        EXPECT_NEAR(dot, value_of(p, "b"), 1e-12);
        trees::destruct_tree(&one[1]);
    });
    EXPECT_EQ(err, "");
}

// The derivative vectors of a VAL that an equation reads: the analysis hands
// over d(u^2)/du = 2 u times the trial basis, and the VAL's evaluation fills
// it over the basis functions of the cell holding the point.
TEST(FitCompute, ValDerivativesForTheJacobian) {
    const char* script =
        "TITLE 'val'\nSELECT ngrid = 6 order = 2\nVARIABLES u\nDEFINITIONS\n  q = VAL(u*u, 0.3, 0.4)\n"
        "EQUATIONS\n  u: div(grad(u)) + q = 0\nBOUNDARIES\n"
        "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    std::string err = run_script(script, [](pdedat& p) {
        set_values(p, 1, [](double x, double y) { return x * x + y * y; });
        const int k = fit_of(p, "q");
        ASSERT_TRUE(p.val_derivatives.wanted(k));
        fitting::refresh_equation_fits(p, 0.0);
        EXPECT_NEAR(value_of(p, "q"), 0.0625, 1e-12);  // u(0.3, 0.4) = 0.25
        const dvector2* d = p.fitres.derivs[std::size_t(k)].get();
        ASSERT_NE(d, nullptr);
        ASSERT_GE(d->count(), 1);
        const dvector& row = (*d)[1];
        int c = p.fitres.val_cell[std::size_t(k)];
        ASSERT_GT(c, 0);
        ASSERT_EQ(row.count(), p.mesh->nodes_per_cell);
        double sum = 0, dot = 0;
        for (int a = 1; a <= row.count(); ++a) {
            sum += row[a];
            dot += row[a] * p.values[1][p.mesh->NODIX(c, a)];
        }
        EXPECT_NEAR(sum, 0.5, 1e-12);    // 2 u(point) times the basis, which sums to 1
        EXPECT_NEAR(dot, 0.125, 1e-12);  // 2 u(point) times u(point)
    });
    EXPECT_EQ(err, "");
}

// A time run advances its time integrals over the accepted steps: with
// dt(u) = div(grad(u)) + 1, no flux and u = 0 at the start, u = t, the integral of u over the unit square is t, so its
// time integral to t = 1 is 1/2 and that of 2t + 1 is 2 (the trapezoidal
// rule is exact for linear integrands whatever the steps).
TEST(FitCompute, TheTimeRunAdvancesItsTimeIntegrals) {
    const char* script =
        "TITLE 'time run'\nSELECT ngrid = 4\nVARIABLES u(threshold = 1)\nDEFINITIONS\n  total = INTEGRAL(u)\n"
        "  tu = TIME_INTEGRAL(total)\n  tl = TIME_INTEGRAL(2*t + 1)\n  peak = TIMEMAX(total - t*t)\n"
        "  peak_t = TIMEMAX_T(total - t*t)\nINITIAL VALUES\n  u = 0\n"
        "EQUATIONS\n  u: div(grad(u)) + 1 = dt(u)\nBOUNDARIES\n"
        "  REGION 1\n    START(0,0) NATURAL(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nTIME 0 TO 1\nEND\n";
    std::string err = run_script(script, [](pdedat& p) {
        run_stages::standard().solve(p);
        EXPECT_NEAR(p.time, 1.0, 1e-12);
        EXPECT_NEAR(value_of(p, "tl"), 2.0, 1e-9);
        EXPECT_NEAR(value_of(p, "tu"), 0.5, 1e-6);
        // t - t^2 peaks at 1/4 at t = 1/2; the steps land near it, not on it.
        EXPECT_NEAR(value_of(p, "peak"), 0.25, 2e-3);
        EXPECT_NEAR(value_of(p, "peak_t"), 0.5, 0.05);
    });
    EXPECT_EQ(err, "");
}

// A fit inside a function definition reads the function's argument: it is
// computed at each use, with the argument of that call.
TEST(FitRecords, ArgumentDependentIntegralsFollowTheirCall) {
    const char* script = square_script("  f(a) = INTEGRAL(a*x)\n  two = f(2)\n  three = f(3)\n  both = f(2) + f(3)\n  g(a) = a + 1\n  gg = g(2)\n");
    std::string err = run_script(script, [](pdedat& p) {
        struct Case { const char* name; double value; };
        for (const Case c : {Case{"gg", 3.0}, Case{"two", 1.0}, Case{"three", 1.5}, Case{"both", 2.5}, Case{"two", 1.0}})
            EXPECT_NEAR(value_of(p, c.name), c.value, 1e-12) << c.name;
    });
    EXPECT_EQ(err, "");
}

// Plot points at domain joints are tied to the joints' mesh nodes; a point
// elsewhere gets no node, and a tag that is not positive is left alone.
TEST(FitSets, PlotPointsAtJointsGetTheirNodes) {
    std::string err = run_script(square_script(""), [](pdedat& p) {
        treevector points;
        points.create(4, 4);
        auto point = [](double x, double y) {
            tree* v = trees::make_node(ops::pointval);
            v->operand(1) = trees::make_constant(x);
            v->operand(2) = trees::make_constant(y);
            v->operand(3) = trees::make_constant(0);
            return v;
        };
        points[1] = point(1, 1);      // a corner of the square
        points[2] = point(0.5, 0.5);  // inside
        points[3] = point(0, 1);      // a corner, tag 0: not examined
        points[4] = point(1, 0);      // a corner, tag -3: not examined
        ivector tags(4);
        tags[1] = 1, tags[2] = 1, tags[3] = 0, tags[4] = -3;
        fitting::tag_movable_atpoints(p, points, tags);
        int corner = 0;
        for (int n = 1; n <= p.mesh->NODES; ++n)
            if (p.mesh->node_live(n) && p.mesh->POS[n].x == 1 && p.mesh->POS[n].y == 1) corner = n;
        ASSERT_GT(corner, 0);
        EXPECT_EQ(tags[1], corner);
        EXPECT_EQ(tags[2], 0);
        EXPECT_EQ(tags[3], 0);
        EXPECT_EQ(tags[4], -3);
        points.release(true);
    });
    EXPECT_EQ(err, "");
}

// An equation may not read a time integral: the analysis stage ends the run
// with a script error at the integrand.
TEST(FitRecords, EquationsMayNotReadTimeIntegrals) {
    const char* script =
        "TITLE 'implicit'\nSELECT ngrid = 4\nVARIABLES u(threshold = 1)\nDEFINITIONS\n  total = TIME_INTEGRAL(u)\n"
        "EQUATIONS\n  u: div(grad(u)) + total = dt(u)\nBOUNDARIES\n"
        "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nTIME 0 TO 1\nEND\n";
    std::string err = run_script(script, [](pdedat&) {});
    EXPECT_NE(err.find("Implicit dependences of variables"), std::string::npos) << err;
    EXPECT_NE(err.find("Use a SCALAR VARIABLE"), std::string::npos) << err;
}

// The initial-value smoothing: the fit of a variable's own values with a
// smoothing length, its boundary nodes fixed.  A linear field is kept (the
// gradient term of an interior basis function vanishes on it); noise on it
// is damped, and the fixed nodes keep their values.
TEST(FitCompute, SmoothingKeepsLinearFieldsAndDampsNoise) {
    std::string err = run_script(square_script("", "1"), [](pdedat& p) {
        const compmesh& m = *p.mesh;
        lvector fixed;
        for (int n = 1; n <= m.NODES; ++n)
            if (m.node_live(n) && m.NODEKIND[n] != 0) fixed.append(n);
        ASSERT_GT(fixed.count(), 4);
        auto plane = [](double x, double y) { return x + 2 * y; };
        set_values(p, 1, plane);
        fitting::smooth(p, 1, 0.3, fixed, nullptr, 0.0);
        double worst = 0;
        for (int n = 1; n <= m.NODES; ++n)
            if (m.node_live(n)) worst = std::max(worst, std::fabs(p.values[1][n] - plane(m.POS[n].x, m.POS[n].y)));
        EXPECT_LT(worst, 1e-5);  // the fit solve's tolerance
        // Alternating noise of 0.1 on the interior nodes.
        double before = 0, after = 0;
        int interior = 0;
        for (int n = 1; n <= m.NODES; ++n) {
            if (!m.node_live(n)) continue;
            double noise = m.NODEKIND[n] == 0 ? (n % 2 ? 0.1 : -0.1) : 0.05;
            p.values[1][n] = plane(m.POS[n].x, m.POS[n].y) + noise;
        }
        for (int n = 1; n <= m.NODES; ++n)
            if (m.node_live(n) && m.NODEKIND[n] == 0) before += 0.01, ++interior;
        fitting::smooth(p, 1, 0.3, fixed, nullptr, 0.0);
        for (int n = 1; n <= m.NODES; ++n) {
            if (!m.node_live(n)) continue;
            double d = p.values[1][n] - plane(m.POS[n].x, m.POS[n].y);
            if (m.NODEKIND[n] == 0) after += d * d;
            else EXPECT_DOUBLE_EQ(d + plane(m.POS[n].x, m.POS[n].y), plane(m.POS[n].x, m.POS[n].y) + 0.05) << n;
        }
        ASSERT_GT(interior, 10);
        EXPECT_LT(after, 0.25 * before);  // the noise's energy falls by more than four
    });
    EXPECT_EQ(err, "");
}

// A Jacobian element is filled by the global assembly: it is valid exactly
// when it holds one value per mesh node (after a remesh, until it is refilled).
TEST(FitRecords, JacobianElementsAreValidWhenFilledForTheMesh) {
    std::string err = run_script(square_script("  j = JACOBIAN(u, u)\n"), [](pdedat& p) {
        const int k = fit_of(p, "j");
        ASSERT_GT(k, 0);
        nvector list;
        list.append(k);
        fitting::validate_fits(p, list, 0.0);
        EXPECT_FALSE(p.fitres.is_valid(k));  // nothing filled yet
        p.fitres.values[k].create(p.mesh->NODES);
        p.fitres.values[k].fill(2.5);
        fitting::validate_fits(p, list, 0.0);
        EXPECT_TRUE(p.fitres.is_valid(k));
        p.fitres.values[k].create(p.mesh->NODES - 1);  // a vector of another mesh
        fitting::invalidate_fits(p, 1);
        fitting::validate_fits(p, list, 0.0);
        EXPECT_FALSE(p.fitres.is_valid(k));
    });
    EXPECT_EQ(err, "");
}

// Integrals and boundary positions on tetrahedra: the unit cube in five
// tetrahedra (the central one a region of its own, its faces boundary 7),
// the cube's faces boundaries 1..6 (x = 0, x = 1, y = 0, y = 1, z = 0, z = 1).
TEST(FitCompute, TetrahedraIntegrateOverTheirFaces) {
    pdedat p;
    p.dimension = 3;
    p.grid_number = 1;
    p.mesh = std::make_unique<compmesh>(&p.mesh_host, meshbasis::tet4, true, true);
    p.mesh->dom = &p.domain;
    compmesh& m = *p.mesh;
    for (int i = 0; i < 8; ++i) m.new_node_xyz(i & 1, (i >> 1) & 1, (i >> 2) & 1, 0);
    auto tet = [&](int a, int b, int c, int d, int region) {
        if (m.node_volume(a, b, c, d) < 0) std::swap(a, b);
        m.new_tetra(a, b, c, d, region);
    };
    tet(2, 3, 5, 8, 2);
    tet(1, 2, 3, 5, 1);
    tet(4, 2, 3, 8, 1);
    tet(6, 2, 5, 8, 1);
    tet(7, 3, 5, 8, 1);
    m.resolve_nabors3(0);
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int s = 1; s <= 4; ++s) {
            dpoint3 centre{};
            for (int i = 0; i < 3; ++i) centre = centre + m.POS[m.NODIX(c, meshbasis::tet_faces[s - 1][i])];
            const double x = centre.x / 3, y = centre.y / 3, z = centre.z / 3;
            int id = 7;
            if (m.NABOR(c, s) == 0) id = x < 1e-9 ? 1 : x > 1 - 1e-9 ? 2 : y < 1e-9 ? 3 : y > 1 - 1e-9 ? 4 : z < 1e-9 ? 5 : 6;
            else if (m.CELLREG[c] == m.CELLREG[m.NABOR(c, s)]) id = 0;
            m.BDID(c, s) = id;
        }
    // The records: (operator, integrand or point, faces, regions).
    struct Record { int op; tree* first; std::vector<int> faces, regions; double expect; const char* what; };
    auto num = [](double v) { return trees::make_constant(v); };
    auto point = [&](double a, double b, double c) {
        tree* t = trees::make_node(ops::pointval);
        t->operand(1) = num(a), t->operand(2) = num(b), t->operand(3) = num(c);
        return t;
    };
    tree* y = trees::make_node(ops::ycoord);
    const double skin = 2 * std::sqrt(3.0);  // the central tetrahedron's four faces, edge sqrt(2)
    std::vector<Record> records = {
        {ops::volint, num(1), {}, {}, 1.0, "the cube's volume"},
        {ops::volint, num(1), {}, {2}, 1.0 / 3, "the central tetrahedron's volume"},
        {ops::surfint, num(1), {1, 2, 3, 4, 5, 6}, {}, 6.0, "the cube's surface"},
        {ops::surfint, y, {2}, {}, 0.5, "y over the face x = 1"},
        {ops::surfint, num(1), {7}, {1, 2}, skin, "inner faces between two selected regions: once"},
        {ops::surfint, num(1), {7}, {2}, skin, "inner faces seen from one region"},
        {ops::bzposop, point(0.3, 0.4, 0), {6}, {}, 1.0, "z of the top at (0.3, 0.4)"},
        {ops::bxposop, point(0, 0.3, 0.6), {2}, {}, 1.0, "x of the face x = 1 at (0.3, 0.6)"},
        {ops::byposop, point(2, 0, 2), {4}, {}, 0.0, "a point beside every face"},
        {ops::fitfun, trees::make_node(ops::zcoord), {}, {}, 0.0, "the projection of z"},
    };
    p.fit_covers.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto f = std::make_unique<fit_request>();
        f->op = records[i].op;
        f->first = records[i].first;
        p.fits.push_back(std::move(f));
        fit_cover& c = p.fit_covers[i];
        if (!records[i].faces.empty()) c.faces.assign(7, 0);
        for (int b : records[i].faces) c.faces[std::size_t(b - 1)] = 1;
        if (!records[i].regions.empty()) c.regions.assign(2, 0);
        for (int g : records[i].regions) c.regions[std::size_t(g - 1)] = 1;
    }
    nvector all;
    for (int k = 1; k <= int(records.size()); ++k) all.append(k);
    fitting::validate_fits(p, all, 0.0);

    for (int k = 1; k <= int(records.size()); ++k) {
        const Record& r = records[std::size_t(k - 1)];
        if (r.op == ops::fitfun) {
            // A linear function is its own projection.
            const dvector& v = p.fitres.values[k];
            ASSERT_EQ(v.count(), m.NODES);
            for (int n = 1; n <= m.NODES; ++n) EXPECT_NEAR(v[n], m.POS[n].z, 1e-6) << n;
            continue;
        }
        double got = fitting::has_bpos(p, k) ? fitting::find_bpos(p, k, r.op - ops::bxposop + 1, 0, 0, 0)
                                             : p.fitres.scalars[k];
        EXPECT_NEAR(got, r.expect, 1e-12) << r.what;
    }
}
