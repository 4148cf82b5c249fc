// The tetrahedron relaxer's sweeps: a start set relaxes its neighbourhood
// alone, a large mesh swept colour by colour lands in the same places for
// every number of workers, and no sweep turns a cell over or changes the
// volume.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "base/runtime/servicethread.h"
#include "mesh/improve/relaxer.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/meshrun.h"
#include "tests/mesh/front3d/shells3.h"
#include "tests/mesh/meshrefine3.h"

namespace {

class pooled_run : public mesh_run {
public:
    ServiceThreadVector* pool = nullptr;
    ServiceThreadVector* worker_pool() const override { return pool; }
};

// The unit cube as an n^3 lattice of six tetrahedra a cell, the interior
// nodes moved at random by up to jitter spacings along each axis.
void jittered_cube(compmesh& m, int n, double jitter, unsigned seed) {
    refinetest3::cube(m, n);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-jitter / n, jitter / n);
    for (int k = 1; k <= m.NODES; ++k) {
        dpoint3& p = m.POS[k];
        const bool wall = p.x == 0 || p.y == 0 || p.z == 0 || p.x == 1 || p.y == 1 || p.z == 1;
        m.NODEKIND[k] = wall ? 3 : 0;
        m.KINDEX[k] = wall ? 0 : 1;
        if (!wall) p = p + dpoint3{u(gen), u(gen), u(gen)};
        m.SCALE[k] = 1.0 / n;
    }
}

double least_volume(const compmesh& m) {
    double v = 1e300;
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) v = std::min(v, m.cell_volume(c));
    return v;
}

double total_volume(const compmesh& m) {
    double v = 0;
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) v += m.cell_volume(c);
    return v;
}

double mesh_energy(compmesh& m) {
    relaxer e;
    e.mesh = &m;
    double sum = 0;
    for (int k = 1; k <= m.NODES; ++k)
        if (m.NODEKIND[k] == 0) sum += e.node_energy(k, m.SCALE);
    return sum;
}

// The least dihedral angle (degrees) and the mean radius ratio of the live cells.
std::array<double, 2> shape(const compmesh& m) {
    double least = 180, sum = 0;
    int cells = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        dpoint3 x[4];
        for (int k = 0; k < 4; ++k) x[k] = m.POS[m.NODIX(c, k + 1)];
        least = std::min(least, shells::min_dihedral(x));
        sum += shells::radius_ratio(x);
        ++cells;
    }
    return {least, sum / std::max(cells, 1)};
}

// A jittered cube whose spacing grows from 0.5 to 1.5 lattice spacings
// across x: the relaxation pulls the nodes over to the coarse side, a
// slow drift of the whole mesh.
void graded_cube(compmesh& m, int n, double jitter, unsigned seed) {
    jittered_cube(m, n, jitter, seed);
    for (int k = 1; k <= m.NODES; ++k) m.SCALE[k] = (0.5 + m.POS[k].x) / n;
}

}  // namespace

// Relaxing from one node moves that node and may move its neighbours; every
// node further away stays exactly where it was, the energy falls and no
// cell turns over.
TEST(Relax3, AStartSetMovesItsNeighbourhoodAlone) {
    compmesh m(nullptr, meshbasis::tet4, true, false);
    jittered_cube(m, 8, 0.1, 5);
    const int centre = refinetest3::lattice(8, 4, 4, 4);
    m.POS[centre] = m.POS[centre] + dpoint3{0.02, -0.015, 0.01};  // a fifth of a spacing off
    ASSERT_GT(least_volume(m), 0);
    std::vector<dpoint3> before(size_t(m.NODES));
    for (int k = 1; k <= m.NODES; ++k) before[size_t(k) - 1] = m.POS[k];
    lvector around;
    m.node_nabors(around, centre);
    std::vector<char> near(size_t(m.NODES) + 1, 0);
    near[size_t(centre)] = 1;
    for (int i = 1; i <= around.count(); ++i) near[size_t(around[i])] = 1;
    const double e0 = mesh_energy(m), v0 = total_volume(m);
    const std::vector<int> start{centre};
    EXPECT_GE(relaxer::relax3_from(m, 1e-6, 0, &start), 1);
    EXPECT_GT(norm(m.POS[centre] - before[size_t(centre) - 1]), 0.01);
    for (int k = 1; k <= m.NODES; ++k)
        if (!near[size_t(k)]) {
            ASSERT_EQ(m.POS[k].x, before[size_t(k) - 1].x) << "node " << k;
            ASSERT_EQ(m.POS[k].y, before[size_t(k) - 1].y) << "node " << k;
            ASSERT_EQ(m.POS[k].z, before[size_t(k) - 1].z) << "node " << k;
        }
    EXPECT_LT(mesh_energy(m), e0);
    EXPECT_GT(least_volume(m), 0);
    EXPECT_NEAR(total_volume(m), v0, 1e-12);
    // An empty start set moves nothing.
    const std::vector<int> none;
    const dpoint3 at = m.POS[centre];
    EXPECT_EQ(relaxer::relax3_from(m, 1e-6, 0, &none), 0);
    EXPECT_EQ(m.POS[centre].x, at.x);
}

// A jittered mesh relaxed to the end: no cell turned over, the
// volume kept, the energy lower, and a second relaxation from the whole
// mesh stops after one sweep that moves the nodes by less than the tolerance.
TEST(Relax3, WholeRelaxationKeepsEveryCellAndSettles) {
    for (unsigned seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        compmesh m(nullptr, meshbasis::tet4, true, false);
        jittered_cube(m, 7, 0.2, seed);
        ASSERT_GT(least_volume(m), 0);
        const double e0 = mesh_energy(m);
        relaxer::relax3(m, 0.01, 0);
        EXPECT_GT(least_volume(m), 0);
        EXPECT_NEAR(total_volume(m), 1.0, 1e-12);
        const double e1 = mesh_energy(m);
        EXPECT_LT(e1, e0);
        relaxer again;
        again.sweeps3(m, 0.01, 0, nullptr);
        EXPECT_EQ(again.sweeps, 1);
        EXPECT_LE(again.rms, 0.01);
        EXPECT_GT(least_volume(m), 0);
    }
}

// A mesh of more movable nodes than the coloured threshold goes colour by
// colour on the pool: the same nodes in the same places with no pool and
// with 1, 3 or 8 workers.
TEST(Relax3, ColouredSweepsGiveOneMeshForAnyPool) {
    const int n = 27;  // 26^3 interior nodes: above the coloured threshold
    ASSERT_GE((n - 1) * (n - 1) * (n - 1), relaxer::coloured_nodes);
    pooled_run plain;
    compmesh reference(&plain, meshbasis::tet4, true, false);
    jittered_cube(reference, n, 0.3, 7);
    const double e0 = mesh_energy(reference);
    relaxer r;
    r.sweeps3(reference, 0.05, 0, nullptr);
    EXPECT_GE(r.sweeps, 1);
    EXPECT_LT(mesh_energy(reference), e0);
    EXPECT_GT(least_volume(reference), 0);
    EXPECT_NEAR(total_volume(reference), 1.0, 1e-10);
    for (int workers : {1, 3, 8}) {
        SCOPED_TRACE(workers);
        ServiceThreadVector pool(workers, nullptr, nullptr);
        pooled_run run;
        run.pool = &pool;
        compmesh m(&run, meshbasis::tet4, true, false);
        jittered_cube(m, n, 0.3, 7);
        relaxer q;
        q.sweeps3(m, 0.05, 0, nullptr);
        EXPECT_EQ(q.sweeps, r.sweeps);
        ASSERT_EQ(m.NODES, reference.NODES);
        for (int k = 1; k <= m.NODES; ++k) {
            ASSERT_EQ(m.POS[k].x, reference.POS[k].x) << "node " << k;
            ASSERT_EQ(m.POS[k].y, reference.POS[k].y) << "node " << k;
            ASSERT_EQ(m.POS[k].z, reference.POS[k].z) << "node " << k;
        }
    }
}

// The settling relaxation stops once the nodes drift together: in fewer
// sweeps than the full relaxation, with cells within a few per cent of its
// shapes (and well above the jittered start's), every cell kept.
TEST(Relax3, SettledRelaxationStopsAtTheDriftWithTheFullShapes) {
    for (unsigned seed : {4u, 9u}) {
        SCOPED_TRACE(seed);
        compmesh full(nullptr, meshbasis::tet4, true, false), settled(nullptr, meshbasis::tet4, true, false);
        graded_cube(full, 12, 0.3, seed);
        graded_cube(settled, 12, 0.3, seed);
        const auto start = shape(full);
        const int all = relaxer::relax3(full, 0.01, 0);
        const int sweeps = relaxer::relax3_settle(settled, 0.01, 0, 0.8);
        const auto a = shape(full), b = shape(settled);
        EXPECT_LE(sweeps, all / 2);
        EXPECT_GT(b[0], start[0] + 5);
        EXPECT_GT(b[1], start[1]);
        EXPECT_GT(b[0], 0.9 * a[0]);
        EXPECT_GT(b[1], 0.98 * a[1]);
        EXPECT_GT(least_volume(settled), 0);
        EXPECT_NEAR(total_volume(settled), 1.0, 1e-12);
    }
}

// Colours of a few hundred stale nodes go out on the pool too: a settling
// relaxation of a mesh above the coloured threshold lands the same nodes in
// the same places with no pool and with 2 or 8 workers.
TEST(Relax3, SettledColouredSweepsGiveOneMeshForAnyPool) {
    const int n = 27;
    pooled_run plain;
    compmesh reference(&plain, meshbasis::tet4, true, false);
    graded_cube(reference, n, 0.3, 5);
    const int sweeps = relaxer::relax3_settle(reference, 0.01, 0, 0.8);
    EXPECT_GE(sweeps, 2);
    for (int workers : {2, 8}) {
        SCOPED_TRACE(workers);
        ServiceThreadVector pool(workers, nullptr, nullptr);
        pooled_run run;
        run.pool = &pool;
        compmesh m(&run, meshbasis::tet4, true, false);
        graded_cube(m, n, 0.3, 5);
        EXPECT_EQ(relaxer::relax3_settle(m, 0.01, 0, 0.8), sweeps);
        for (int k = 1; k <= m.NODES; ++k) {
            ASSERT_EQ(m.POS[k].x, reference.POS[k].x) << "node " << k;
            ASSERT_EQ(m.POS[k].y, reference.POS[k].y) << "node " << k;
            ASSERT_EQ(m.POS[k].z, reference.POS[k].z) << "node " << k;
        }
    }
}
