// Tetrahedron refinement: tetrahedra made per second on one thread, and the cost per cell from 1e5 to 1e6 cells.
//
// A unit cube of 26^3 cells in six tetrahedra each (105,456 tetrahedra) is
// refined by the refinement pass, pass after pass, with an error field at
// the corner (0, 0, 0): every cell whose centre lies within 0.9 of the
// corner is above the split threshold, so each pass cuts the corner region
// once more, until the mesh holds about 1e6 tetrahedra (five passes).  The
// whole refinement runs three times and each pass keeps its fastest time.
// The summary gives, per pass, the cells before and after, the time and the
// tetrahedra made per second; then the ratio of the time per new cell of the
// last pass (from about 7e5 cells) to that of the second (from about 1.5e5;
// the first cuts the structured cells, whose rings agree at once, and is
// cheaper than any later pass at any size).  The refinement holds no
// scan over the whole mesh per split, so the cost per cell stays flat: the
// program fails (exit code 1) when the ratio exceeds 1.5.  The final mesh is
// checked: every cell positive, every face shared by two cells that list
// each other or lying on the cube's surface, node-cell lists exact, volume 1,
// and the mesh's own validity checks silent; a fault also fails the run.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/benchmain.h"
#include "mesh/model/compmesh.h"
#include "mesh/refine/comprefine.h"

namespace {

// A run that counts the fault questions of the checks.
class bench_run : public mesh_run {
public:
    int questions = 0;
    int pause_quit(const char*) override {
        ++questions;
        return 0;
    }
    meshbasis::selector basis_code() const override { return meshbasis::tet4; }
};

int lattice(int n, int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); }

void cube(coremesh& m, int n) {
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) m.new_node_xyz(double(i) / n, double(j) / n, double(k) / n, 0);
    static const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                for (const auto& p : perms) {
                    int at[3] = {i, j, k};
                    int v[4];
                    v[0] = lattice(n, i, j, k);
                    for (int s = 0; s < 3; ++s) {
                        ++at[p[s]];
                        v[s + 1] = lattice(n, at[0], at[1], at[2]);
                    }
                    if (m.node_volume(v[0], v[1], v[2], v[3]) < 0) std::swap(v[0], v[1]);
                    m.new_tetra(v[0], v[1], v[2], v[3], 1);
                }
    // Face neighbours from the lattice: the cells of each node.
    m.resolve_nabors3(0);
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int f = 1; f <= 4; ++f)
            if (m.NABOR(c, f) == 0) m.BDID(c, f) = 1;
}

int live_cells(const coremesh& m) {
    int k = 0;
    for (int c = 1; c <= m.NCELLS; ++c) k += m.cell_live(c);
    return k;
}

// The first fault of the refined mesh, "" when none (linear in the mesh size).
std::string mesh_fault(const coremesh& m) {
    double volume = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        const double v = m.cell_volume(c);
        if (!(v > 0)) return "cell " + std::to_string(c) + " not positive";
        volume += v;
        for (int k = 1; k <= 4; ++k)
            if (!m.in_nodecells(m.NODIX(c, k), c)) return "node list misses cell " + std::to_string(c);
        for (int f = 1; f <= 4; ++f) {
            const int nb = m.NABOR(c, f);
            const std::uint8_t* t = coremesh::tet_face[f - 1];
            const int a = m.NODIX(c, t[0]), b = m.NODIX(c, t[1]), d = m.NODIX(c, t[2]);
            if (nb == 0) {
                // An open face lies on the cube's surface.
                const dpoint3 g = m.face_center(c, f);
                const double e = std::min({g.x, g.y, g.z, 1 - g.x, 1 - g.y, 1 - g.z});
                if (e > 1e-12) return "open face inside at cell " + std::to_string(c);
                if (m.BDID(c, f) != 1) return "surface face without its id at cell " + std::to_string(c);
                continue;
            }
            if (nb < 0 || !m.cell_live(nb)) return "bad neighbour of cell " + std::to_string(c);
            const int j = m.nabor_index(nb, c);
            if (j == 0 || m.face_side(nb, a, d, b) != j) return "faces differ across cell " + std::to_string(c);
        }
    }
    for (int n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const lvector& l = m.NODECELLS[n];
        for (int i = 1; i <= l.count(); ++i)
            if (!m.cell_live(l[i]) || m.vertex_index(l[i], n) == 0) return "node list of " + std::to_string(n);
    }
    if (std::fabs(volume - 1) > 1e-9) return "volume " + std::to_string(volume);
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    start_benchmark();
    struct pass_figures {
        int before, after;
        double seconds;
    };
    // The same refinement three times over (the same script, the same mesh);
    // each pass keeps its fastest time.  The last mesh is checked.
    std::vector<pass_figures> passes;
    bench_run run;
    std::unique_ptr<compmesh> mesh;
    for (int repeat = 0; repeat < 3; ++repeat) {
        mesh = std::make_unique<compmesh>(&run, meshbasis::tet4, false, false);
        compmesh& m = *mesh;
        m.node_grow = m.cell_grow = 1 << 18;
        cube(m, 26);
        if (repeat == 0) std::printf("refine3: cube of %d tetrahedra, %d nodes\n", m.NCELLS, m.NODES);
        const double radius = 0.9;
        for (int pass = 0, k = 0; pass < 30 && live_cells(m) < 1000000; ++pass) {
            if (m.MEASURE.count() < m.NCELLS) m.resize_cell_extras();
            for (int c = 1; c <= m.NCELLS; ++c) {
                if (!m.cell_live(c)) continue;
                dpoint3 g{};
                for (int j = 1; j <= 4; ++j) g = g + 0.25 * m.POS[m.NODIX(c, j)];
                // Every cell of the corner region is split once per pass (its error falls below the threshold).
                m.MEASURE[c] = norm(g) < radius ? 2.0 : 0.0;
            }
            const int before = live_cells(m);
            const auto t0 = std::chrono::steady_clock::now();
            comprefine::refine(m, 1.0, 0.0, 1 << 30, false);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const int after = live_cells(m);
            if (after == before) continue;
            if (repeat == 0) passes.push_back({before, after, s});
            else if (size_t(k) < passes.size()) passes[size_t(k)].seconds = std::min(passes[size_t(k)].seconds, s);
            ++k;
        }
    }
    compmesh& m = *mesh;
    for (size_t k = 0; k < passes.size(); ++k)
        std::printf("pass %2d %9d -> %9d cells %8.3f s  %10.0f tetrahedra/s\n", int(k + 1), passes[k].before,
                    passes[k].after, passes[k].seconds, (passes[k].after - passes[k].before) / passes[k].seconds);
    int failures = 0;
    if (passes.size() < 3 || live_cells(m) < 900000) {
        std::printf("FAIL: the refinement stopped at %d cells\n", live_cells(m));
        return 1;
    }
    // Per-cell cost of the first pass on a refined mesh (the first pass cuts the
    // structured cells, whose rings agree at once) against the last (towards 1e6).
    const pass_figures& first = passes[1];
    const pass_figures& last = passes.back();
    const double c1 = first.seconds / (first.after - first.before);
    const double c2 = last.seconds / (last.after - last.before);
    double total = 0;
    int made = 0;
    for (const auto& p : passes) {
        total += p.seconds;
        made += p.after - p.before;
    }
    std::printf("made %d tetrahedra in %.3f s: %.0f tetrahedra/s on one thread\n", made, total, made / total);
    std::printf("cost per new cell: %.3g us at %d cells, %.3g us at %d cells, ratio %.2f (limit 1.5)\n", c1 * 1e6,
                first.before, c2 * 1e6, last.before, c2 / c1);
    if (c2 / c1 > 1.5) {
        std::printf("FAIL: the cost per cell grows with the mesh\n");
        ++failures;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const std::string fault = mesh_fault(m);
    m.check_mesh(meshbasis::tet4, 1 | 4 | 8 | 32 | 128 | 256);
    const double sc = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("mesh checks of %d cells: %s, %d questions (%.2f s)\n", live_cells(m),
                fault.empty() ? "sound" : fault.c_str(), run.questions, sc);
    if (!fault.empty() || run.questions > 0) {
        std::printf("FAIL: the refined mesh is faulty\n");
        ++failures;
    }
    return failures ? 1 : 0;
}
