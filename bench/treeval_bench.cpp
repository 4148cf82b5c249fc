// Tree evaluation of a diffusion coefficient against the same formula written in C++, and P2 stiffness integration.
//
// The coefficient k0 * (1 + 0.5 sin(u)^2) * exp(-x^2 - y^2), with k0 a
// definition and u a field interpolated from nodal values, is evaluated at
// 1e6 quadrature points (the 7 points of one triangle, over and over) by
// the tree interpreter, by its compiled form and by hand-written C++ doing
// the same interpolation; the summary after the run gives both times over
// the hand-written one.  The second benchmark loads 1e5 quadratic
// triangles and integrates the stiffness matrix of that coefficient (two
// element matrices per cell, 7 quadrature points), interpreted and with
// compiled coefficients, and reports cells per second.  Each benchmark runs
// 3 times interleaved; the summary uses the fastest run of each.
#include <benchmark/benchmark.h>

#include "bench/fastest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "expr/eval/celleval.h"
#include "expr/eval/treecode.h"
#include "expr/eval/treeval.h"
#include "expr/records/identity.h"
#include "expr/records/params.h"
#include "expr/trees/trees.h"
#include "fem/elements/element.h"
#include "fem/elements/evalshape.h"
#include "fem/elements/shapefun.h"

namespace {

// Coordinate c (0 x, 1 y, 2 z) of a node position.
double& axis(dpoint3& p, int c) { return c == 0 ? p.x : c == 1 ? p.y : p.z; }

using namespace ops;

constexpr int points_per_run = 1000000;
constexpr int cells_per_run = 100000;

tree* num(double v) { return trees::make_constant(v); }
tree* coord(int k) {
    tree* t = trees::make_node(undef);
    trees::coord_node(t, k);
    return t;
}
tree* bin(int op, tree* a, tree* b) { return trees::new_binary(op, a, b); }
tree* un(int op, tree* a) { return trees::new_unary(a, op); }

// k0 * (1 + 0.5 * sin(u)^2) * exp(-x^2 - y^2)
tree* coefficient() {
    tree* u = trees::make_node(varble, 1);
    tree* k0 = trees::make_node(ops::param, 1);
    tree* s = bin(addop, num(1), bin(mulop, num(0.5), un(square, un(sinop, u))));
    tree* e = un(expop, bin(subop, un(negateop, un(square, coord(1))), un(square, coord(2))));
    return bin(mulop, bin(mulop, k0, s), e);
}

// A bound context with the definition k0 = 2 and one field u.
struct setup {
    evalproblem problem;
    evalcontext ctx;
    paramtable table;
    identity k0{"k0", 1};
    dvector2 solution;
    fem::element e;

    explicit setup(int degree, int points) {
        int n = table.new_param(&k0);
        params::define_param(table, n, 0, 0, num(2));
        solution.Create(1);
        solution[1].create(6);
        for (int i = 1; i <= 6; ++i) solution[1][i] = 0.3 * i - 0.7;
        problem.solution = &solution;
        treeval::bind_context(ctx, &problem, &table);
        selector = degree == 1 ? fem::tri3 : fem::tri6;
        e.setup(selector);
        e.set_geometry(fem::vertex_basis[selector]);  // a straight cell: its vertices map it
        e.cell = 1;
        for (int i = 0; i < e.nodes; ++i) e.nodix[i + 1] = i + 1;
        place(0.1, 0.2);
        fem::eval_rule(ctx.volume_rule, 2, points);
        treeval::load_cell(ctx, e, selector);
    }
    // Moves the cell to a new position (every node).
    void place(double x, double y) {
        const double v[3][2] = {{x, y}, {x + 0.1, y + 0.02}, {x + 0.03, y + 0.09}};
        for (int i = 0; i < e.nodes; ++i) {
            const double* b = fem::basis_node_coords[selector][i + 1];
            for (int c = 0; c < 2; ++c) axis(e.coords[i + 1], c) = b[0] * v[0][c] + b[1] * v[1][c] + b[2] * v[2][c];
        }
    }
    fem::basis_selector selector = 0;
};

// The coefficient written by hand at one loaded point of a linear cell.
[[gnu::noinline]] double native_coefficient(const localize& p, const dvector& u, double k0) {
    const double* N = p.values.elements();
    double uv = N[0] * u[1] + N[1] * u[2] + N[2] * u[3];
    double s = std::sin(uv);
    return k0 * (1 + 0.5 * s * s) * std::exp(-p.x * p.x - p.y * p.y);
}

void BM_coefficient_tree(benchmark::State& st) {
    setup s(1, 7);
    tree* t = coefficient();
    int nq = s.ctx.volume_count;
    for (auto _ : st) {
        double sum = 0;
        for (int i = 0; i < points_per_run; ++i) {
            s.ctx.point = &s.ctx.volume_points[std::size_t(i % nq)];
            sum += treeval::eval_scalar(s.ctx, t);
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()) * points_per_run);
    trees::destruct_tree(&t);
}

void BM_coefficient_code(benchmark::State& st) {
    setup s(1, 7);
    tree* t = coefficient();
    treecode code;
    code.compile(t, &s.table);
    int nq = s.ctx.volume_count;
    for (auto _ : st) {
        double sum = 0;
        for (int i = 0; i < points_per_run; ++i) {
            s.ctx.point = &s.ctx.volume_points[std::size_t(i % nq)];
            sum += code.run(s.ctx);
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()) * points_per_run);
    trees::destruct_tree(&t);
}

void BM_coefficient_native(benchmark::State& st) {
    setup s(1, 7);
    int nq = s.ctx.volume_count;
    const dvector& u = s.solution[1];
    for (auto _ : st) {
        double sum = 0;
        for (int i = 0; i < points_per_run; ++i) {
            // The definition is looked up as the tree does, so both read k0 from the table.
            double k0 = params::param_tree(s.table, 1, 0)->constant();
            sum += native_coefficient(s.ctx.volume_points[std::size_t(i % nq)], u, k0);
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()) * points_per_run);
}

// P2 stiffness; with compiled, the coefficients run as compiled code.
void stiffness(benchmark::State& st, bool compiled) {
    setup s(2, 7);
    tree* k = coefficient();
    tree* tx = un(integral, k);
    tx->flag(1) = 1;
    tree* ty = un(integral, trees::copy_tree(k));
    ty->flag(1) = 2;
    integrand_code cx, cy;
    cx.compile(tx, &s.table);
    cy.compile(ty, &s.table);
    dmatrix m1, m2, m3, n1, n2, n3;
    for (auto _ : st) {
        double trace = 0;
        for (int c = 0; c < cells_per_run; ++c) {
            s.place(0.001 * (c % 300), 0.002 * (c / 300));
            treeval::load_cell(s.ctx, s.e, s.selector);
            if (compiled) {
                treeval::cell_matrices(s.ctx, m1, true, m2, false, m3, false, tx, cx);
                treeval::cell_matrices(s.ctx, n1, false, n2, true, n3, false, ty, cy);
            } else {
                treeval::cell_matrices(s.ctx, m1, true, m2, false, m3, false, tx);
                treeval::cell_matrices(s.ctx, n1, false, n2, true, n3, false, ty);
            }
            trace += m1(1, 1) + n2(6, 6);
        }
        benchmark::DoNotOptimize(trace);
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()) * cells_per_run);
    trees::destruct_tree(&tx);
    trees::destruct_tree(&ty);
}

void BM_stiffness_p2(benchmark::State& st) { stiffness(st, false); }
void BM_stiffness_p2_compiled(benchmark::State& st) { stiffness(st, true); }

BENCHMARK(BM_coefficient_tree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_coefficient_code)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_coefficient_native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stiffness_p2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stiffness_p2_compiled)->Unit(benchmark::kMillisecond);

// The console report with the coefficient and stiffness summary.
class RatioReporter : public fastest_reporter {
public:
    void print_summary() const {
        auto t = [&](const char* name) { return seconds(name); };
        double tree = t("BM_coefficient_tree"), code = t("BM_coefficient_code"), native = t("BM_coefficient_native");
        double stiff = t("BM_stiffness_p2"), stiff_code = t("BM_stiffness_p2_compiled");
        std::printf("\ncoefficient at 1e6 points: tree %.1f ms, compiled %.1f ms, C++ %.1f ms\n", tree * 1e3,
                    code * 1e3, native * 1e3);
        std::printf("tree/C++ %.2f, compiled/C++ %.2f\n", tree / native, code / native);
        std::printf("P2 stiffness: %.0f cells per second, %.0f with compiled coefficients\n", cells_per_run / stiff,
                    cells_per_run / stiff_code);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark_args args(argc, argv, 3);
    if (!args.initialise()) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    benchmark::Shutdown();
    return 0;
}
