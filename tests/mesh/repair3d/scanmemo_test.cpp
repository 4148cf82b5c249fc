// The repair scans with a memo of what they measured: a jittered cube of
// graded spacing taken through the passes the relaxation hooks make (flat
// cells, legs, a relaxation and new spacings in between) comes out cell for
// cell as the scans without a memo leave it, and as it does when the scans
// measure on a pool of workers.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "base/runtime/servicethread.h"
#include "mesh/improve/relaxer.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/meshrun.h"
#include "mesh/repair3d/repair3.h"
#include "tests/mesh/meshrefine3.h"
#include "tests/mesh/tetmesh.h"

namespace {

class pooled_run : public mesh_run {
public:
    ServiceThreadVector* pool = nullptr;
    ServiceThreadVector* worker_pool() const override { return pool; }
};

// The unit cube as an n^3 lattice of six tetrahedra a cell, the interior
// nodes moved at random by up to jitter spacings along each axis; the
// spacing grows from 0.6 to 1.4 lattice spacings across x.
void graded_cube(compmesh& m, int n, double jitter, unsigned seed) {
    refinetest3::cube(m, n);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-jitter / n, jitter / n);
    for (int k = 1; k <= m.NODES; ++k) {
        dpoint3& p = m.POS[k];
        const bool wall = p.x == 0 || p.y == 0 || p.z == 0 || p.x == 1 || p.y == 1 || p.z == 1;
        m.NODEKIND[k] = wall ? 3 : 0;
        m.KINDEX[k] = wall ? 0 : 1;
        if (!wall) p = p + dpoint3{u(gen), u(gen), u(gen)};
        m.SCALE[k] = (0.6 + 0.8 * p.x) / n;
    }
}

std::vector<std::array<int, 4>> live_rows(const compmesh& m) {
    std::vector<std::array<int, 4>> rows;
    for (int c = 1; c <= m.NCELLS; ++c)
        rows.push_back(m.cell_live(c) ? std::array<int, 4>{m.NODIX(c, 1), m.NODIX(c, 2), m.NODIX(c, 3), m.NODIX(c, 4)}
                                      : std::array<int, 4>{0, 0, 0, 0});
    return rows;
}

// One pass of the hooks on m: the flat cells, the legs at ratio, then the
// nodes of a few cells relaxed and every moved node given the spacing of
// its new place (of the cube of n boxes).  With memos when given.
std::array<int, 2> one_pass(compmesh& m, double ratio, int pass, compmesh3::scan_memo* flat,
                            compmesh3::scan_memo* legs, int boxes = 8) {
    m.DONEPAIR1.set_count(0);
    m.DONEPAIR2.set_count(0);
    const int f = flat ? compmesh3::scan_flat_cells(m, 0, *flat) : compmesh3::scan_flat_cells(m, 0);
    const int l = legs ? compmesh3::scan_legs3(m, ratio, 0, *legs) : compmesh3::scan_legs3(m, ratio, 0);
    std::vector<int> start;
    for (int n = 1 + pass; n <= m.NODES; n += 37)
        if (m.node_live(n) && m.NODEKIND[n] == 0) start.push_back(n);
    std::vector<dpoint3> was(size_t(m.NODES) + 1);
    for (int n = 1; n <= m.NODES; ++n) was[size_t(n)] = m.POS[n];
    relaxer::relax3_from(m, 0.01, 0, &start);
    for (int n = 1; n <= m.NODES; ++n)
        if (m.POS[n].x != was[size_t(n)].x || m.POS[n].y != was[size_t(n)].y || m.POS[n].z != was[size_t(n)].z)
            m.SCALE[n] = (0.6 + 0.8 * m.POS[n].x) / boxes;
    return {f, l};
}

// Whether a and b hold the same live cells and the same nodes to the bit.
void expect_same_mesh(const compmesh& a, const compmesh& b) {
    ASSERT_EQ(live_rows(a), live_rows(b));
    ASSERT_EQ(a.NODES, b.NODES);
    for (int n = 1; n <= a.NODES; ++n) {
        ASSERT_EQ(a.POS[n].x, b.POS[n].x) << "node " << n;
        ASSERT_EQ(a.POS[n].y, b.POS[n].y) << "node " << n;
        ASSERT_EQ(a.POS[n].z, b.POS[n].z) << "node " << n;
    }
}

}  // namespace

TEST(ScanMemo, ScansWithAMemoLeaveTheMeshTheScansWithoutOneLeave) {
    for (unsigned seed : {3u, 11u}) {
        SCOPED_TRACE(seed);
        compmesh plain(nullptr, meshbasis::tet4, true, false), kept(nullptr, meshbasis::tet4, true, false);
        graded_cube(plain, 8, 0.35, seed);
        graded_cube(kept, 8, 0.35, seed);
        compmesh3::scan_memo flat, legs;
        int repairs = 0;
        for (int pass = 0; pass < 6; ++pass) {
            SCOPED_TRACE(pass);
            const double ratio = 1.4 - 0.025 * pass;
            const auto a = one_pass(plain, ratio, pass, nullptr, nullptr);
            const auto b = one_pass(kept, ratio, pass, &flat, &legs);
            EXPECT_EQ(a, b);
            repairs += a[0] + a[1];
            expect_same_mesh(plain, kept);
            if (HasFatalFailure()) return;
        }
        // The passes did repair: the memo was tried on a changing mesh.
        EXPECT_GT(repairs, 50);
        EXPECT_EQ(tetmesh::link_fault(kept), "");
        EXPECT_EQ(tetmesh::nodecell_fault(kept), "");
    }
}

// Cells and nodes above the count from which the scans measure on the pool:
// the scans of 3 and 8 workers leave the mesh the scans on one thread leave.
TEST(ScanMemo, ScansOnAPoolLeaveTheMeshOfOneThread) {
    const double jitter = 0.3;
    pooled_run alone;
    compmesh reference(&alone, meshbasis::tet4, true, false);
    graded_cube(reference, 16, jitter, 5);
    ASSERT_GT(reference.NODES, 4096);
    compmesh3::scan_memo flat, legs;
    std::vector<std::array<int, 2>> made;
    for (int pass = 0; pass < 4; ++pass) made.push_back(one_pass(reference, 1.4 - 0.025 * pass, pass, &flat, &legs, 16));
    EXPECT_GT(made[0][0] + made[0][1], 100);
    EXPECT_EQ(tetmesh::link_fault(reference), "");
    for (int workers : {3, 8}) {
        SCOPED_TRACE(workers);
        ServiceThreadVector pool(workers, nullptr, nullptr);
        pooled_run run;
        run.pool = &pool;
        compmesh m(&run, meshbasis::tet4, true, false);
        graded_cube(m, 16, jitter, 5);
        compmesh3::scan_memo f, l;
        for (int pass = 0; pass < 4; ++pass)
            EXPECT_EQ(one_pass(m, 1.4 - 0.025 * pass, pass, &f, &l, 16), made[size_t(pass)]);
        expect_same_mesh(reference, m);
        EXPECT_EQ(tetmesh::link_fault(m), "");
    }
}
