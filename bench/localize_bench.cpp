// Quadrature-point placement against evaluating the shape functions afresh: a P2 and a P3
// triangle and a P2 tetrahedron mesh row, summing the weighted x-derivatives of the basis.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"

#include "fem/elements/localize.h"
#include "fem/elements/shapefun.h"

// Inside the namespace, element, localize and quadrature are the discretisation's records.
namespace fem {

namespace {

// One straight cell of the basis, its rule of `points` points, and one record per point.
struct cell_loop {
    element e;
    quadrature rule, side;
    localize p;

    cell_loop(basis_selector s, int order) {
        e.setup(s);
        e.cell = 1;
        int d = basis_dimension[s];
        e.set_geometry(vertex_basis[s]);
        const double v[4][3] = {{0, 0, 0}, {1, 0.1, 0}, {0.2, 1, 0.1}, {0.1, 0.2, 1}};
        for (int i = 1; i <= d + 1; ++i) e.coords[i] = {v[i - 1][0], v[i - 1][1], v[i - 1][2]};
        init_rules(rule, side, d, order);
        p.set_element(&e);
    }

    // Places every point and sums w dN/dx over the basis.
    double pass(bool tables) {
        double s = 0;
        for (int q = 1; q <= rule.count; ++q) {
            if (tables) {
                p.set_rule_point(rule, q);
            } else {
                p.set_natural(rule.points[q]);
                p.volwt = rule.weights[q] * p.measure;
            }
            p.eval_gradients();
            for (int i = 1; i <= e.nodes; ++i) s += p.volwt * p.grad[0][i];
        }
        // The next cell: the loader names the geometry again.
        e.set_geometry(e.xbasis);
        return s;
    }
};

void run(benchmark::State& state, basis_selector s, int order, bool tables) {
    cell_loop c(s, order);
    if (tables) {
        c.rule.tabulate(s);
        c.rule.tabulate(vertex_basis[s]);
    }
    for (auto _ : state) benchmark::DoNotOptimize(c.pass(tables));
    state.SetItemsProcessed(state.iterations());
    state.counters["points"] = c.rule.count;
}

void BM_tri6_tables(benchmark::State& st) { run(st, tri6, 2, true); }
void BM_tri6_afresh(benchmark::State& st) { run(st, tri6, 2, false); }
void BM_tri10_tables(benchmark::State& st) { run(st, tri10, 3, true); }
void BM_tri10_afresh(benchmark::State& st) { run(st, tri10, 3, false); }
void BM_tet10_tables(benchmark::State& st) { run(st, tet10, 2, true); }
void BM_tet10_afresh(benchmark::State& st) { run(st, tet10, 2, false); }

}  // namespace

}  // namespace fem

BENCHMARK(fem::BM_tri6_tables);
BENCHMARK(fem::BM_tri6_afresh);
BENCHMARK(fem::BM_tri10_tables);
BENCHMARK(fem::BM_tri10_afresh);
BENCHMARK(fem::BM_tet10_tables);
BENCHMARK(fem::BM_tet10_afresh);
QV_BENCHMARK_MAIN();
