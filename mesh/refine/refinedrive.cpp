// The refinement pass (see comprefine.h): error cap, one sorted snapshot of
// the errors per cycle (of its merge and split candidates only), merges from the smallest error up, splits from the
// largest down while the live node count stays within the limit, cycles
// while the splits go on, and compaction after merges.
//
// The pass keeps the live node count it tests current after every split
// and every merge phase, and when it changed the mesh it drops the cached
// maps (the cell finder, the node hash grid), so nothing later walks from a
// dead or moved cell or returns a dead node.
#include <algorithm>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/finish3.h"
#include "mesh/refine/comprefine.h"
#include "mesh/refine/refine.h"
#include "mesh/refine/refine3.h"

int comprefine::live_nodes(const coremesh& m) {
    int live = 0;
    for (int n = 1; n <= m.NODES; ++n)
        if (m.NODEFLAGS[n] & node_alive) ++live;
    return live;
}

int corerefine::count_splits(coremesh& m, double Ts, double Tm, const dvector& errors) {
    int k = 0;
    for (int c = 1; c <= m.NCELLS && c <= errors.count(); ++c)
        if (m.cell_live(c) && (errors[c] > Ts || errors[c] < Tm)) ++k;
    return k;
}

int comprefine::count_splits(compmesh& m, double Ts, double Tm) {
    return corerefine::count_splits(m, Ts, Tm, m.MEASURE);
}

namespace {

// One split of cell c by the cell dimension; whether the mesh changed.
bool split_cell(compmesh& m, int c) {
    const int before = m.NCELLS;
    if (m.cell_dim == 1) corerefine::split1(m, c);
    else if (m.cell_dim == 2) corerefine::split2(m, c);
    else if (m.cell_dim == 3) comprefine3::subdivide3(m, c);
    return m.NCELLS > before;
}

int merge_cell(compmesh& m, int c, double Tm) {
    if (m.cell_dim == 1) return comprefine::merge1(m, c, Tm);
    if (m.cell_dim == 2) return comprefine::merge2(m, c, Tm);
    if (m.cell_dim == 3) return comprefine3::merge3(m, c, Tm);
    return 0;
}

}  // namespace

int comprefine::refine(compmesh& m, double Ts, double Tm, int limit, bool merge) {
    QV_TRACE("comprefine::refine");
    const double G = 0.25;
    split_error_factor() = G;
    if (m.MEASURE.count() < m.NCELLS) m.resize_cell_extras();
    mesh_run* run = m.pde;
    // The mesh reports at the higher of the levels of "GRID" and "REFINE" while the pass runs.
    struct debug_level {
        compmesh& m;
        std::uint8_t saved;
        ~debug_level() { m.debug = saved; }
    } level{m, m.debug};
    if (run && run->debug_refine() > m.debug) m.debug = std::uint8_t(std::min(run->debug_refine(), 255));
    const double cap = 1.01 * Ts / (G * G);
    for (int c = 1; c <= m.NCELLS; ++c) {
        m.CELLFLAGS[c] &= std::uint16_t(~(cell_split | cell_merged));
        if (m.MEASURE[c] > cap) m.MEASURE[c] = cap;
    }
    int merged = 0, splits = 0;
    // The snapshot of a cycle in ascending order of (error, cell number), which
    // is the stable order of the errors.  Only its two ends are ever walked:
    // the merge candidates (error at most Tm) and the split candidates (error
    // at least Ts); the cells between are left unsorted.
    std::vector<std::pair<double, int>> low, high;
    for (;;) {
        const int n0 = m.NCELLS;
        low.clear();
        high.clear();
        // The largest error below Ts: where a split walk that ran past the candidates stops.
        double below = 0;
        bool any_below = false;
        for (int c = 1; c <= n0; ++c) {
            const double e = m.MEASURE[c];
            if (merge && e <= Tm) low.push_back({e, c});
            if (e >= Ts) {
                high.push_back({e, c});
            } else if (e < Ts && (!any_below || e > below)) {
                below = e;
                any_below = true;
            }
        }
        std::sort(low.begin(), low.end());
        std::sort(high.begin(), high.end());

        if (merge) {
            for (const auto& [e, c] : low) {
                if (!m.cell_live(c) || (m.CELLFLAGS[c] & (cell_split | cell_merged))) continue;
                if (!(m.MEASURE[c] < Tm)) continue;
                merged += merge_cell(m, c, Tm);
            }
        }

        const int n = int(high.size());
        if (run) {
            run->progress_update(0);
            run->progress_start("Refine Mesh", n);
        }
        const int step = n / 20 + 1;
        int live = live_nodes(m);
        int made = 0;
        double e_last = 0;
        if (n > 0 && live <= limit) {
            for (int j = 1; j <= n0; ++j) {
                if (j > n) {
                    // The walk reached the cells below Ts (or ran out of cells).
                    if (any_below) e_last = below;
                    break;
                }
                const int c = high[size_t(n - j)].second;
                e_last = high[size_t(n - j)].first;
                if (live > limit) break;
                if (run && j % step == 0) run->progress_increment(step);
                if (m.cell_live(c) && !(m.CELLFLAGS[c] & cell_merged) && m.MEASURE[c] > Ts) {
                    const int nodes = m.NODES;
                    if (split_cell(m, c)) {
                        ++made;
                        ++splits;
                    }
                    // Splits only add nodes.
                    live += m.NODES - nodes;
                }
                if ((n0 - j + 1) % 256 == 0) m.test_interrupt();
            }
        }
        Tm *= 1.5;
        if (run) run->progress_update(n);
        if (!(made > 0 && Tm <= 0.5 * e_last)) break;
    }

    if (merged > 0) {
        int dead_c = 0;
        for (int c = 1; c <= m.NCELLS; ++c)
            if (!m.cell_live(c)) ++dead_c;
        const int dead_n = m.NODES - live_nodes(m);
        const double share = run ? run->dead_share() : 0.5;
        if (dead_c > m.NCELLS * share || dead_n > m.NODES * share) {
            m.node_compress(m.ULIST);
            lvector map;
            m.compress_cells(map);
            m.dead_cells = 0;
        }
    }
    if (merged + splits > 0) {
        // The new edge and face nodes of curved 3D cells were pushed onto
        // their boundaries: a cell thinner than its sag there (beside a
        // pinch) would turn over, so such nodes are pulled back as at the
        // mesh's first raise.
        if (m.curved) compmesh3::keep_positive(m);
        // New, killed and renumbered cells and nodes: the cached maps are stale.
        m.cellfinder.built = 0;
        m.forget_node_grid();
    }
    m.dead_nodes = m.NODES - live_nodes(m);
    return merged + splits;
}
