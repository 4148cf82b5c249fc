// Table modifiers, smoothing by over-relaxation, blocking into steps and
// the evaluation of tabulated tables.
#include "expr/tables/tablemods.h"

#include <algorithm>
#include <cmath>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/symtable.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/records/identity.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treemods.h"
#include "expr/trees/treeclas.h"
#include "numeric/solvers/surfacefit.h"

namespace {

// Function number of the running names of a tabulation (the argument leaves intercept_params makes).
constexpr int running_function = 2047;

// The relaxed value of point i of a line: the data, pulled towards the chord
// of its neighbours by the smoothing.
double target(double a, double b, double d, double lower, double upper, double S) {
    // The result is a weighted mean: the data has weight W, and the chord value at point i has
    // weight 2*S*c. The neighbours' weights are crossed because the chord lies nearer the closer
    // one. With a = b = 1, S = 1, d = 3 and both neighbours 0, W is 2 and the result is 6 / 6 = 1.
    // S = 0 gives the data back unchanged.
    double c = a + b, W = a * b * c;
    return (W * d + 2 * S * (a * upper + b * lower)) / (W + 2 * S * c);
}

// With the factor 1.8 the step goes beyond the target to speed convergence: old 1 and target 2
// give -0.8 + 3.6 = 2.8.
double over_relax(double old, double t) { return (1 - tables::relaxation) * old + tables::relaxation * t; }

// One sweep along a line of n points whose coordinate, data and value k the accessors give.
template <class X, class D, class U>
double relax_line(int n, X x, D d, U u, double S) {
    double change = 0;
    // The end points are never visited, so they keep their values, and a line of fewer than three
    // points returns 0.
    for (int i = 2; i <= n - 1; ++i) {
        double a = x(i) - x(i - 1), b = x(i + 1) - x(i);
        double old = u(i);
        // Values are updated in place, so u(i - 1) is already this sweep's value while u(i + 1) is
        // still the previous sweep's.
        double now = over_relax(old, target(a, b, d(i), u(i - 1), u(i + 1), S));
        u(i) = now;
        change += (now - old) * (now - old);
    }
    return change;
}

double trapezoid(const dvector& x, const dvector& f) {
    double s = 0;
    // Each interval adds its width times the mean of its two end values; a single point gives 0.
    for (int i = 2; i <= x.count(); ++i) s += 0.5 * (x[i] - x[i - 1]) * (f[i] + f[i - 1]);
    return s;
}

void copy_vector(dvector& to, const dvector& from) {
    to.resize(from.count());
    for (int i = 1; i <= from.count(); ++i) to[i] = from[i];
}

}  // namespace

namespace tables {

void splinemod(table_modifiers& m) { m.spline = 1; }
// Unlike the other modifiers this one survives reset(), so it also applies to later tabulations
// until the state itself is replaced.
void simplextable(table_modifiers& m) { m.mode = 1; }
void blockmod(table_modifiers& m) { m.block = default_block; }
// BLOCK(0) becomes 0.01 and BLOCK(0.7) becomes 0.5, so a width below the range still leaves
// blocking switched on.
void blockmod2(table_modifiers& m, double value) { m.block = value < min_block ? min_block : value >= max_block ? max_block : value; }
// The value is stored unchecked; finish_reference smooths only when it is above 0.
void smoothmod(table_modifiers& m, double value) { m.smoothing = value; }

double relax1d(const dvector& x, const dvector& d, dvector& u, double S) {
    return relax_line(
        x.count(), [&](int i) { return x[i]; }, [&](int i) { return d[i]; }, [&](int i) -> double& { return u[i]; }, S);
}

double relax2d(const dvector& x, const dvector& y, const dvector2& d, dvector2& u, double S) {
    // u[j][i]: i along the first axis (x), j along the second (y).
    int N = x.count(), M = y.count();
    // Relaxes the column at a fixed x along y alone. It serves the first and last columns, which
    // lack a neighbour on one side in x; the four corners stay fixed.
    auto along_y = [&](int i) {
        return relax_line(
            M, [&](int j) { return y[j]; }, [&](int j) { return d[j][i]; }, [&](int j) -> double& { return u[j][i]; }, S);
    };
    along_y(1);
    for (int i = 2; i <= N - 1; ++i) {
        double a = x[i] - x[i - 1], b = x[i + 1] - x[i], c = a + b, W1 = a * b * c;
        // The first and last rows lack a neighbour in y, so their inner points are relaxed along x
        // only.
        for (int j : {1, M}) u[j][i] = over_relax(u[j][i], target(a, b, d[j][i], u[j][i - 1], u[j][i + 1], S));
        for (int j = 2; j <= M - 1; ++j) {
            double e = y[j] - y[j - 1], f = y[j + 1] - y[j], g = e + f, W2 = e * f * g;
            // This is the target of a line extended to both axes, multiplied through by W1 * W2.
            // With unit spacing and S = 1, W1 = W2 = c = g = 2, the divisor is 4 + 2 * 8 = 20 and
            // the data and each of the four neighbours have the weight 4 / 20.
            double t = (W1 * W2 * d[j][i] + 2 * S * (W1 * (e * u[j + 1][i] + f * u[j - 1][i]) +
                                                     W2 * (a * u[j][i + 1] + b * u[j][i - 1]))) /
                       (W1 * W2 + 2 * S * (W1 * g + W2 * c));
            u[j][i] = over_relax(u[j][i], t);
        }
    }
    return N >= 2 ? along_y(N) : 0.0;
}

void smooth(Tablevec& list, const lvector& records, double s, const textloc& where) {
    QV_TRACE("tables::smooth");
    // The relaxation formulas take the squared smoothing value, so the square is formed once here.
    double S = s * s;
    for (int k = 1; k <= records.count(); ++k) {
        table& t = list[records[k]];
        if (t.spline) Thrower::parse_error(where, "Spline Table smoothing is not implemented.");
        tabledata* g = t.grid;
        if (!g || g->dimension <= 0) continue;
        if (g->dimension >= 3) Thrower::parse_error(where, "3D Table smoothing is not implemented.");
        if (g->dimension == 1) {
            dvector u;
            // The sweeps change the copy u while values1 keeps the original data, because every
            // sweep must pull towards that data and not towards values already smoothed.
            copy_vector(u, g->values1);
            // The sum of squares of the data makes the change limit relative to the size of the
            // values. All-zero data gives 0, which skips the sweeps and so avoids a division by
            // zero.
            double norm = 0;
            for (int i = 1; i <= u.count(); ++i) norm += u[i] * u[i];
            for (int sweep = 0; sweep < smooth_sweeps && norm > 0; ++sweep)
                if (std::sqrt(relax1d(g->x, g->values1, u, S) / norm) < smooth_tolerance) break;
            // Logged before the copy back, while values1 still holds the data for the second
            // integral. The number printed is the position in records, not the record's own
            // number.
            if (FILE* f = current_context()->log_stream)
                std::fprintf(f, "SMOOTHED TABLE %d INTEGRAL=%g DATA INTEGRAL=%g\n", k, trapezoid(g->x, u),
                             trapezoid(g->x, g->values1));
            copy_vector(g->values1, u);
        } else {
            int M = g->y.count();
            dvector2 u;
            u.Resize(M);
            double norm = 0;
            for (int j = 1; j <= M; ++j) {
                // Rows run along x and are indexed by y, so u gets the same [j][i] layout that
                // relax2d expects.
                copy_vector(u[j], g->values2[j]);
                for (int i = 1; i <= u[j].count(); ++i) norm += u[j][i] * u[j][i];
            }
            for (int sweep = 0; sweep < smooth_sweeps && norm > 0; ++sweep)
                if (std::sqrt(relax2d(g->x, g->y, g->values2, u, S) / norm) < smooth_tolerance) break;
            for (int j = 1; j <= M; ++j) copy_vector(g->values2[j], u[j]);
        }
    }
}

void block_table(Tablevec& list, const lvector& records, double w, const textloc& where) {
    QV_TRACE("tables::block_table");
    // Each ramp is centred on a coordinate, so half the width goes to either side.
    double h = w / 2;
    for (int k = 1; k <= records.count(); ++k) {
        table& t = list[records[k]];
        if (t.spline) Thrower::parse_error(where, "Cannot BLOCK Spline Tables");
        tabledata* g = t.grid;
        if (!g) continue;
        if (g->dimension > 1) Thrower::parse_error(where, "Only 1D Tables can be BLOCKed");
        int n = g->x.count();
        if (n < 2) continue;
        dvector x, q;
        // The first point gives one entry and each of the other n - 1 points gives two, the foot
        // and the top of its ramp: 1 + 2 * (n - 1) = 2n - 1.
        x.resize(2 * n - 1);
        q.resize(2 * n - 1);
        int m = 0;
        auto put = [&](double a, double v) { ++m, x[m] = a, q[m] = v; };
        put(g->x[1], g->values1[1]);
        for (int i = 2; i <= n - 1; ++i) {
            // Scaling by the smaller neighbouring interval keeps the ramps apart. At the largest
            // width, 0.5, a ramp reaches at most a quarter into an interval from each end, so the
            // new coordinates still ascend.
            double d = h * std::min(g->x[i] - g->x[i - 1], g->x[i + 1] - g->x[i]);
            put(g->x[i] - d, g->values1[i - 1]);
            put(g->x[i] + d, g->values1[i]);
        }
        // The last point has only one interval to scale by, and the axis grows by d beyond it. For
        // x = 1, 2, 3 with values 10, 20, 30 and w = 0.1 the result is (1, 10), (1.95, 10), (2.05,
        // 20), (2.95, 20), (3.05, 30).
        double d = h * (g->x[n] - g->x[n - 1]);
        put(g->x[n] - d, g->values1[n - 1]);
        put(g->x[n] + d, g->values1[n]);
        copy_vector(g->x, x);
        copy_vector(g->values1, q);
    }
}

void generate(Tablevec& list, const lvector& records, const textloc& where) {
    QV_TRACE("tables::generate");
    for (int k = 1; k <= records.count(); ++k) {
        table& t = list[records[k]];
        tabledata* g = t.grid;
        if (!g || g->dimension <= 0) continue;
        if (g->dimension >= 3) Thrower::parse_error(where, "3D Spline Tables are not supported");
        if (g->dimension == 1) {
            // A record that already has a curve is fitted again in the same object.
            if (!t.curve) t.curve = new dnurbcurve;
            t.curve->fit_values(g->x, g->values1, 3, 0);
        } else {
            // The fit reads Y[a][b] at (x(a), y(b)); the grid holds row b of values over a.
            int nx = g->x.count(), ny = g->y.count();
            dvector2 Y;
            Y.Resize(nx);
            for (int a = 1; a <= nx; ++a) {
                Y[a].resize(ny);
                for (int b = 1; b <= ny; ++b) Y[a][b] = g->values2[b][a];
            }
            if (!t.surface) t.surface = new dnurbsurf;
            surfit(*t.surface, g->x, g->y, Y, 3, 0);
        }
        // Set only once the fit has succeeded. From then on smooth and block_table refuse this
        // record.
        t.spline = 1;
    }
}

void finish_reference(table_modifiers& m, Tablevec& list, const lvector& records, const textloc& where) {
    QV_TRACE("tables::finish_reference");
    // The order matters: blocking works on smoothed values and the spline is fitted to the result
    // of both. Fitting first would set the record's spline flag, which the other two steps reject
    // with an error.
    if (m.smoothing > 0) smooth(list, records, m.smoothing, where);
    if (m.block > 0) block_table(list, records, m.block, where);
    if (m.spline) generate(list, records, where);
    m.reset();
}

void tabulate0(tabulation& tab, Tablevec& list, symtab& names, const table_modifiers& m, void* problem) {
    QV_TRACE("tables::tabulate0");
    table& t = new_table(list, "Internal");
    t.problem = problem;
    // The flag is set before any values exist, so a tabulation begun under SPLINE raises an error
    // in finish_reference if smoothing or blocking is also pending.
    t.spline = std::uint32_t(m.spline);
    if (!t.grid) t.grid = new tabledata;
    // Axes are counted from 0; each tabulate_axis call raises the dimension by one and fills the
    // next axis.
    t.grid->dimension = 0;
    t.grid->simplex = m.mode;
    tab.list = &list;
    tab.record = int(t.number ? t.number : std::uint32_t(list.count));
    tab.names = &names;
    // Opens the scope for the coordinate names; tabulatex closes it, so the two calls must be
    // paired.
    tab.scope = names.nest();
    tab.dummies = 0;
    tab.node = trees::make_node(ops::tableval, tab.record);
}

void tabulation_arg(tabulation& tab, const char* name, const textloc& where) {
    QV_TRACE("tables::tabulation_arg");
    // The scope exists only between tabulate0 and tabulatex, so a name declared outside that span
    // is an internal error.
    if (!tab.scope) Thrower::internal_error("TABULATE without its scope");
    if (tab.scope->find(name)) Thrower::parse_error(where, "Duplicate Table Coordinate Name");
    if (tab.dummies >= 3) Thrower::parse_error(where, "Too many Table Coordinates");
    int k = ++tab.dummies;
    auto* id = new identity(name, bstring::hash_text(name));
    id->kind = ids::FunctionArgument;
    // The low four bits hold k and the rest the function number: the first name gets 2047 * 16 + 1
    // = 32753, which fits 16 bits. The limit of three names matches the three slots of the frame
    // in tabulate_values.
    id->number = std::uint16_t(running_function * 16 + k);  // the running value k of the tabulation
    tab.scope->insert(id);
}

void coordrange(modifier& m, evalcontext& ctx, const treevector& elements, dvector& out, const textloc& where) {
    QV_TRACE("tables::coordrange");
    out.resize(elements.count);
    for (int k = 1; k <= elements.count; ++k) {
        tree* e = elements[k];
        // Classified before it is evaluated, so only a constant expression reaches eval_scalar; a
        // null element raises the same error.
        if (!e || treeclas::classify_rhs(m, e) != Constex) Thrower::parse_error(where, "A Constant value is required");
        out[k] = treeval::eval_scalar(ctx, e);
    }
}

void tabulate1(tabulation& tab, const dvector& values, const textloc& where) {
    tabulate_axis(*(*tab.list)[tab.record].grid, values, where);
}

void tabulatex(tabulation& tab, const tree* expression, modifier& m, evalcontext& ctx, table_modifiers& mods,
               const textloc& where) {
    QV_TRACE("tables::tabulatex");
    table& t = (*tab.list)[tab.record];
    // No names are passed for interception, since tabulation_arg has already declared them as
    // running values.
    tabulate_values(*t.grid, expression, nullptr, 0, m, ctx);
    if (tab.names) tab.names->pop();
    tab.scope = nullptr;
    lvector records;
    records.resize(1);
    records[1] = tab.record;
    finish_reference(mods, *tab.list, records, where);
}

void tabulate_axis(tabledata& grid, const dvector& values, const textloc& where) {
    QV_TRACE("tables::tabulate1");
    if (grid.dimension < 0) grid.dimension = 0;
    if (grid.dimension >= 3) Thrower::parse_error(where, "Too many Table Coordinates");
    // The negated test also rejects NaN, for which any comparison is false. The checks come before
    // the dimension is raised, so a refused list adds no axis.
    for (int i = 2; i <= values.count(); ++i)
        if (!(values[i] > values[i - 1])) Thrower::parse_error(where, "Table Coordinates must be ascending");
    ++grid.dimension;
    dvector& axis = grid.dimension == 1 ? grid.x : grid.dimension == 2 ? grid.y : grid.z;
    copy_vector(axis, values);
}

void tabulate_values(tabledata& grid, const tree* expression, const identity* const* names, int n, modifier& m,
                     evalcontext& ctx) {
    QV_TRACE("tables::tabulatex");
    // An absent axis counts as one point so that its loop runs once, while shape is given 0 for
    // it.
    int nx = grid.x.count(), ny = grid.dimension >= 2 ? grid.y.count() : 1, nz = grid.dimension >= 3 ? grid.z.count() : 1;
    grid.shape(nx, grid.dimension >= 2 ? ny : 0, grid.dimension >= 3 ? nz : 0);
    // The work is done on a copy, which the guard below destroys; the caller keeps its own
    // expression.
    tree* t = treemods::intercept_params(m, trees::copy_tree(expression), names, n);
    treeclas::classify_value(m, t, 0);
    int depth = ctx.frames.count() + 1;
    // The function entry and the frame are pushed together, and the guard removes both.
    ctx.function_stack.append(std::uint16_t(running_function));
    ctx.frames.Resize(depth);
    dvector& frame = ctx.frames[depth];
    frame.resize(3);
    struct pop {
        evalcontext& c;
        tree*& t;
        int depth;
        // Runs on normal exit and also when an evaluation throws, so the context returns to the
        // depth it had before.
        ~pop() {
            c.frames.Resize(depth - 1);
            c.function_stack.set_count(c.function_stack.count() - 1);
            trees::destruct_tree(&t);
        }
    } guard{ctx, t, depth};
    for (int k = 1; k <= nz; ++k)
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i) {
                // Looked up again for each point, because eval_scalar receives ctx and a reference
                // held across the call would not survive a resize of the frames.
                dvector& fr = ctx.frames[depth];
                // The running values 1..3 of the tabulation, numbered as function arguments are.
                fr[1] = grid.x[i];
                fr[2] = grid.dimension >= 2 ? grid.y[j] : 0;
                fr[3] = grid.dimension >= 3 ? grid.z[k] : 0;
                double v = treeval::eval_scalar(ctx, t);
                // The first axis is the last index: for x = 0, 1 and y = 10, 20 the expression x +
                // y stores 0 + 20 = 20 in values2[2][1].
                if (grid.dimension == 1) grid.values1[i] = v;
                else if (grid.dimension == 2) grid.values2[j][i] = v;
                else grid.values3[k][j][i] = v;
            }
    (void)frame;
}

}  // namespace tables
