// The boundary-face table of a ring of tetrahedra, saved again and again into one table as the ring repairs do.
//
// The ring is every cell of a corner node of a 4 x 4 x 4 cube of six
// tetrahedra per cell (six cells and six boundary faces, the table holding
// room for 24 rows).  Each iteration saves the table once; the table is kept
// from call to call, so after the first call no block is allocated.
#include <benchmark/benchmark.h>

#include "bench/benchmain.h"
#include "mesh/model/coremesh.h"

namespace {

void cube(coremesh& m, int n) {
    auto node = [&](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) m.new_node_xyz(double(i) / n, double(j) / n, double(k) / n, 0);
    static const int paths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                for (const auto& p : paths) {
                    int at[3] = {i, j, k};
                    int v[4];
                    v[0] = node(i, j, k);
                    for (int s = 0; s < 3; ++s) {
                        ++at[p[s]];
                        v[s + 1] = node(at[0], at[1], at[2]);
                    }
                    if (m.node_volume(v[0], v[1], v[2], v[3]) < 0) std::swap(v[0], v[1]);
                    m.new_tetra(v[0], v[1], v[2], v[3], 1);
                }
    m.resolve_nabors3(0);
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int f = 1; f <= 4; ++f)
            if (m.NABOR(c, f) == 0) m.BDID(c, f) = 1;
}

void BM_RingBoundaryFaces(benchmark::State& state) {
    coremesh m(meshbasis::tet4);
    cube(m, 4);
    lvector cells;
    cells.copy_serial(m.NODECELLS[1]);
    lmatrix table;
    for (auto _ : state) {
        m.boundary_faces(table, cells);
        benchmark::DoNotOptimize(table.rows());
    }
    state.counters["rows"] = table.rows();
}
BENCHMARK(BM_RingBoundaryFaces);

}  // namespace

QV_BENCHMARK_MAIN();
