// The tetrahedron sweeps of the relaxer from a start set (see relaxer.h).
//
// A sweep minimises only the stale nodes: at first the start set, then every
// node a cell of which holds a node that moved by more than a tenth of the
// tolerance (in spacings) since the node was last minimised.  A node whose
// whole star stood still would land where it is, so skipping it costs the
// sweep nothing but the few nodes that move by less.  A mesh of many movable
// nodes is swept colour by colour: no two nodes of a colour share a cell,
// the stale nodes of a colour go out on the run's pool, and the nodes they
// make stale are marked after the colour in its node order; the colouring
// and the marks depend on the mesh alone, so the mesh comes out the same for
// every number of workers.
//
// A relaxation with a drift share stops, besides, at the first sweep after
// the second whose rms is above that share of the last one's: the nodes
// then drift together by nearly as far each sweep, which moves cells more
// than it reshapes them.
#include <algorithm>
#include <cmath>

#include "base/runtime/rtcontext.h"
#include "base/runtime/servicethread.h"
#include "mesh/improve/relaxer.h"
#include "mesh/model/compmesh.h"

int relaxer::relax3_from(compmesh& m, double tolerance, int filter, const std::vector<int>* start) {
    relaxer r(4.0);
    return r.sweeps3(m, tolerance, filter, start);
}

int relaxer::relax3_settle(compmesh& m, double tolerance, int filter, double share) {
    relaxer r(4.0);
    r.drift = share;
    return r.sweeps3(m, tolerance, filter, nullptr);
}

int relaxer::sweeps3(compmesh& m, double tolerance, int filter, const std::vector<int>* start) {
    QV_TRACE("relaxer::sweeps3");
    mesh = &m;
    m.forget_node_grid();
    sweeps = 0;
    rms = 0;
    const dvector& spacing = m.SCALE;
    const int nodes = m.NODES;
    auto movable = [&](int n) {
        if (!m.node_live(n) || m.NODEKIND[n] != 0) return false;
        if (filter != 0 && m.KINDEX[n] != filter) return false;
        const double hn = n <= spacing.count() ? spacing[n] : 0;
        return hn > 0;
    };
    // A start set relaxes its own neighbourhood: the start nodes and the
    // other nodes of their cells may move, the rest of the mesh stands.
    std::vector<char> may(size_t(nodes) + 1, start ? 0 : 1);
    if (start) {
        std::vector<int> own;
        for (int n : *start) {
            if (n < 1 || n > nodes || !movable(n)) continue;
            own.clear();
            collect(n, own);
            may[size_t(n)] = 1;
            for (int c : own)
                for (int k = 1; k <= 4; ++k) may[size_t(m.NODIX(c, k))] = 1;
        }
    }
    // The faces opposite the moving nodes in their cells, laid out once in
    // node order (sized from the list lengths first).
    first_.assign(size_t(nodes) + 2, 0);
    table_.clear();
    slot_.clear();
    faces_.clear();
    {
        size_t entries = 0;
        for (int n = 1; n <= nodes; ++n)
            if (may[size_t(n)] && movable(n)) entries += size_t(m.NODECELLS[n].count());
        faces_.reserve(3 * entries);
        std::vector<int> cells;
        std::vector<std::uint8_t> slots;
        int laid = 0;
        for (int n = 1; n <= nodes; ++n) {
            first_[size_t(n)] = laid;
            if (!may[size_t(n)] || !movable(n)) continue;
            cells.clear();
            slots.clear();
            collect(n, cells, slots);
            for (size_t i = 0; i < cells.size(); ++i) {
                const std::uint8_t* f = meshbasis::tet_faces[slots[i] - 1];
                for (int k = 0; k < 3; ++k) faces_.push_back(m.NODIX(cells[i], f[k]));
            }
            laid += int(cells.size());
        }
        first_[size_t(nodes) + 1] = laid;
    }
    struct forget {
        relaxer& r;
        ~forget() {
            r.first_.clear();
            r.first_.shrink_to_fit();
            r.faces_.clear();
            r.faces_.shrink_to_fit();
        }
    } forget_table{*this};
    auto moves = [&](int n) { return first_[size_t(n) + 1] > first_[size_t(n)]; };
    // Each moving node's moving neighbours (the nodes of its opposite faces).
    std::vector<int> near_first(size_t(nodes) + 2, 0), near;
    near.reserve(faces_.size() / 3);
    {
        std::vector<int> ring;
        for (int n = 1; n <= nodes; ++n) {
            near_first[size_t(n)] = int(near.size());
            if (!moves(n)) continue;
            ring.clear();
            for (size_t i = 3 * size_t(first_[size_t(n)]); i < 3 * size_t(first_[size_t(n) + 1]); ++i)
                if (const int v = faces_[i]; moves(v)) ring.push_back(v);
            std::sort(ring.begin(), ring.end());
            ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
            near.insert(near.end(), ring.begin(), ring.end());
        }
        near_first[size_t(nodes) + 1] = int(near.size());
    }
    std::vector<char> stale(size_t(nodes) + 1, 0);
    int moving = 0, started = 0;
    for (int n = 1; n <= nodes; ++n) moving += moves(n);
    if (start) {
        for (int n : *start)
            if (n >= 1 && n <= nodes && moves(n) && !stale[size_t(n)]) stale[size_t(n)] = 1, ++started;
    } else {
        for (int n = 1; n <= nodes; ++n)
            if (moves(n)) stale[size_t(n)] = 1, ++started;
    }
    if (started == 0) return 0;
    int pending = started;  // the stale nodes
    // A node that moved by less than this (squared, in spacings) leaves its neighbours as they were.
    const double still = tolerance * tolerance;
    auto mark = [&](int n) {
        for (int i = near_first[size_t(n)]; i < near_first[size_t(n) + 1]; ++i) {
            char& s = stale[size_t(near[size_t(i)])];
            pending += !s;
            s = 1;
        }
    };
    auto step2 = [&](int n, const dpoint3& old) {
        const dpoint3 d = m.POS[n] - old;
        return dot(d, d) / (spacing[n] * spacing[n]);
    };
    // Colours: each moving node takes the least colour none of its
    // lower-numbered moving neighbours has; colour k holds
    // order[begin[k]] .. order[begin[k + 1] - 1], in node order.
    const bool coloured = moving >= coloured_nodes;
    std::vector<int> order, begin;
    if (coloured) {
        std::vector<int> colour(size_t(nodes) + 1, 0), used, per_colour(1, 0);
        for (int n = 1; n <= nodes; ++n) {
            if (!moves(n)) continue;
            used.clear();
            for (int i = near_first[size_t(n)]; i < near_first[size_t(n) + 1]; ++i) {
                const int v = near[size_t(i)];
                if (v < n) used.push_back(colour[size_t(v)]);
            }
            std::sort(used.begin(), used.end());
            int pick = 1;
            for (int u : used) {
                if (u == pick) ++pick;
                else if (u > pick) break;
            }
            colour[size_t(n)] = pick;
            if (size_t(pick) >= per_colour.size()) per_colour.resize(size_t(pick) + 1, 0);
            ++per_colour[size_t(pick)];
        }
        begin.assign(per_colour.size() + 1, 0);
        for (size_t k = 1; k < per_colour.size(); ++k) begin[k + 1] = begin[k] + per_colour[k];
        order.assign(size_t(begin.back()), 0);
        std::vector<int> put(begin);
        for (int n = 1; n <= nodes; ++n)
            if (colour[size_t(n)] > 0) order[size_t(put[size_t(colour[size_t(n)])]++)] = n;
    }
    // One relaxer per worker with its own work vectors, all reading this table.
    ServiceThreadVector* pool = coloured ? m.check_workers() : nullptr;
    const int workers = pool ? pool->count() : 1;
    std::vector<relaxer> crew;
    if (coloured) {
        crew.assign(size_t(workers) + 1, relaxer(ratio));
        for (relaxer& r : crew) {
            r.mesh = &m;
            r.max_newton = max_newton;
            r.table_owner_ = this;
        }
    }
    std::vector<int> work;
    std::vector<double> moved;
    struct colour_pass {
        std::vector<relaxer>* crew;
        const std::vector<int>* work;
        std::vector<double>* moved;
        const dvector* spacing;
    } pass{&crew, &work, &moved, &spacing};
    auto job = [](void* a, int lo, int hi, int w) {
        colour_pass& q = *static_cast<colour_pass*>(a);
        relaxer& r = (*q.crew)[size_t(w)];
        compmesh& mm = *r.mesh;
        for (int i = lo; i <= hi; ++i) {
            const int n = (*q.work)[size_t(i - 1)];
            const dpoint3 old = mm.POS[n];
            r.meshmin3(n, *q.spacing);
            const dpoint3 d = mm.POS[n] - old;
            const double hn = (*q.spacing)[n];
            (*q.moved)[size_t(i - 1)] = dot(d, d) / (hn * hn);
        }
    };
    double last_rms = 0;
    for (int sweep = 1; sweep <= 20; ++sweep) {
        double sum = 0;
        if (!coloured) {
            for (int n = 1; n <= nodes; ++n) {
                if (!stale[size_t(n)]) continue;
                stale[size_t(n)] = 0;
                --pending;
                const dpoint3 old = m.POS[n];
                meshmin3(n, spacing);
                const double d2 = step2(n, old);
                sum += d2;
                if (d2 > still) mark(n);
            }
        } else {
            for (size_t k = 1; k + 1 < begin.size(); ++k) {
                work.clear();
                for (int i = begin[k]; i < begin[k + 1]; ++i) {
                    const int n = order[size_t(i)];
                    if (stale[size_t(n)]) work.push_back(n), stale[size_t(n)] = 0, --pending;
                }
                if (work.empty()) continue;
                moved.assign(work.size(), 0.0);
                const int count = int(work.size());
                if (pool && pool->count() > 1 && count >= colour_share_nodes)
                    pool->run(job, &pass, count, "relaxer::sweeps3");
                else
                    job(&pass, 1, count, 1);
                for (size_t i = 0; i < work.size(); ++i) {
                    sum += moved[i];
                    if (moved[i] > still) mark(work[i]);
                }
            }
        }
        rms = sum > 0 ? std::sqrt(sum / started) : 0;
        sweeps = sweep;
        m.test_interrupt();
        if (rms <= tolerance) break;
        if (pending == 0) break;
        if (drift > 0 && sweep > 1 && rms > drift * last_rms) break;
        last_rms = rms;
    }
    if (coloured) iterations = crew[1].iterations;
    return sweeps;
}
