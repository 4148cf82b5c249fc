// Node relaxation, smoothing and the finishing of front meshes: the
// relaxer's constants and fixed points, its energy sweep by sweep on a
// jittered mesh with no cell turned over, the tetrahedral relaxer, the
// smoothing methods and their inverting-move guard, long-leg splits and
// diagonal flips, and whole meshes finished by the pipeline (spacing kept,
// area kept, conforming, better angles).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "base/runtime/servicethread.h"
#include "mesh/improve/finish2.h"
#include "mesh/front2d/mesher2.h"
#include "mesh/improve/relaxer.h"
#include "mesh/improve/smooth2.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/meshrun.h"
#include "mesh/model/safemove.h"
#include "tests/mesh/meshfixtures.h"
#include "tests/mesh/meshrefine.h"

using refinetest::conformity_fault;
using refinetest::signed_area;
using refinetest::total_area;

namespace {

// The least angle (degrees) of a triangle.
double min_angle(const coremesh& m, int c) {
    double best = 180;
    for (int k = 1; k <= 3; ++k) {
        const dpoint3& p = m.POS[m.NODIX(c, k)];
        const dpoint3 a = m.POS[m.NODIX(c, k % 3 + 1)] - p, b = m.POS[m.NODIX(c, (k + 1) % 3 + 1)] - p;
        best = std::min(best, std::acos(std::clamp(dot(a, b) / (norm(a) * norm(b)), -1.0, 1.0)) * 180 / M_PI);
    }
    return best;
}

double least_angle(const coremesh& m) {
    double a = 180;
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) a = std::min(a, min_angle(m, c));
    return a;
}

// The unit square as an n x n grid with jittered interior nodes, boundary nodes marked.
void jittered_square(compmesh& m, int n, double jitter, unsigned seed) {
    fixtures::grid(m, n);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-jitter / n, jitter / n);
    for (int k = 1; k <= m.NODES; ++k) {
        dpoint3& p = m.POS[k];
        const bool edge = p.x == 0 || p.y == 0 || p.x == 1 || p.y == 1;
        m.NODEKIND[k] = edge ? 2 : 0;
        m.KINDEX[k] = edge ? 1 : 1;
        if (!edge) p = p + dpoint3{u(gen), u(gen), 0};
        m.SCALE[k] = 1.0 / n;
    }
}

// A run that gives its meshes a worker pool (null: none).
class pooled_run : public mesh_run {
public:
    ServiceThreadVector* pool = nullptr;
    ServiceThreadVector* worker_pool() const override { return pool; }
};

// A host with RELAX switched as asked.
class relax_host : public front_host {
public:
    bool on = true;
    bool relax() const override { return on; }
};

}  // namespace

TEST(Relaxer, Constants) {
    relaxer r(4.0);
    EXPECT_NEAR(r.barrier, 3.2530809, 1e-6);
    EXPECT_NEAR(r.weight, 0.0628738, 1e-7);
    EXPECT_NEAR(r.minimum, 0.1015287, 1e-7);
}

TEST(Relaxer, FixedPointsPushAndFilters) {
    // A centred node of a regular hexagon fan with spacing equal to the height stays.
    compmesh m(nullptr, meshbasis::tri3, true, false);
    m.new_node_xy(0, 0, 1);
    for (int i = 0; i < 6; ++i) m.new_node_xy(std::cos(i * M_PI / 3), std::sin(i * M_PI / 3), 0);
    for (int i = 0; i < 6; ++i) m.new_triangle(1, 2 + i, 2 + (i + 1) % 6, 1);
    m.resolve_nabors2();
    for (int k = 2; k <= 7; ++k) m.NODEKIND[k] = 2;
    for (int k = 1; k <= 7; ++k) m.SCALE[k] = std::sqrt(0.75);
    relaxer::relax2(m, 1e-6, 0, m.SCALE);
    EXPECT_LT(norm(m.POS[1]), 1e-9);

    // A node close to one side is pushed away from it; boundary nodes stay.
    m.POS[1] = {0.5, 0.25, 0};  // near side 2-3 of cell 1 (the ring nodes at 0 and 60 degrees)
    const dpoint3 ring2 = m.POS[2];
    relaxer r;
    r.mesh = &m;
    const double before = signed_area(m, 1);
    ASSERT_TRUE(r.meshmin2(1, m.SCALE));
    EXPECT_GT(signed_area(m, 1), before);
    EXPECT_LE(r.iterations, r.max_newton);
    EXPECT_EQ(m.POS[2].x, ring2.x);

    // A filter moves only the nodes of its region; a node of another stays.
    m.POS[1] = {0.2, 0.1, 0};
    m.KINDEX[1] = 7;
    relaxer::relax2(m, 1e-6, 3, m.SCALE);
    EXPECT_EQ(m.POS[1].x, 0.2);
    relaxer::relax2(m, 1e-6, 7, m.SCALE);
    EXPECT_LT(norm(m.POS[1]), 1e-3);
    // A node whose spacing is zero has no target and stays.
    m.POS[1] = {0.2, 0.1, 0};
    dvector zero(m.NODES);
    relaxer::relax2(m, 1e-6, 0, zero);
    EXPECT_EQ(m.POS[1].x, 0.2);
}

TEST(Relaxer, EnergyNeverRisesAndNoCellInverts) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        compmesh m(nullptr, meshbasis::tri3, true, false);
        jittered_square(m, 8, 0.3, seed);
        ASSERT_EQ(conformity_fault(m), "");
        relaxer r;
        r.mesh = &m;
        auto energy = [&] {
            double e = 0;
            for (int n = 1; n <= m.NODES; ++n)
                if (m.NODEKIND[n] == 0) e += r.node_energy(n, m.SCALE);
            return e;
        };
        double last = energy();
        const double angle0 = least_angle(m);
        for (int sweep = 1; sweep <= 12; ++sweep) {
            r.relax(m, 1e30, 0, m.SCALE);  // one sweep
            const double e = energy();
            EXPECT_LE(e, last * (1 + 1e-12)) << "sweep " << sweep;
            last = e;
            for (int c = 1; c <= m.NCELLS; ++c) ASSERT_GT(signed_area(m, c), 0) << "cell " << c;
        }
        EXPECT_NEAR(total_area(m), 1.0, 1e-12);
        EXPECT_GT(least_angle(m), angle0);
    }
}

// A sweep reads the cells of all nodes from one table laid out before it;
// the nodes must land exactly where minimising each in turn on its own,
// from the node's own cell list, puts them.
TEST(Relaxer, SweepMatchesNodeByNodeMinimisation) {
    for (unsigned seed : {4u, 5u}) {
        SCOPED_TRACE(seed);
        compmesh a(nullptr, meshbasis::tri3, true, false), b(nullptr, meshbasis::tri3, true, false);
        jittered_square(a, 10, 0.35, seed);
        jittered_square(b, 10, 0.35, seed);
        relaxer whole, single;
        single.mesh = &b;
        const dpoint3 start = a.POS[12];
        for (int sweep = 1; sweep <= 4; ++sweep) {
            whole.relax(a, 1e30, 0, a.SCALE);  // one sweep
            for (int n = 1; n <= b.NODES; ++n)
                if (b.node_live(n) && b.NODEKIND[n] == 0) single.meshmin2(n, b.SCALE);
            for (int n = 1; n <= a.NODES; ++n) {
                ASSERT_EQ(a.POS[n].x, b.POS[n].x) << "sweep " << sweep << " node " << n;
                ASSERT_EQ(a.POS[n].y, b.POS[n].y) << "sweep " << sweep << " node " << n;
            }
        }
        EXPECT_GT(norm(a.POS[12] - start), 1e-4);  // the nodes did move
    }
}

// A large plane mesh is swept colour by colour, the colours shared out on
// the run's pool: the nodes must land in the same places for every number
// of workers and without a pool, every sweep must lower the energy, turn no
// cell over and keep the area, and the relaxed mesh must have better angles.
TEST(Relaxer, ColouredSweepsOnThePoolGiveOneMesh) {
    const int n = 140;  // 139^2 interior nodes: above the coloured threshold
    ASSERT_GE((n - 1) * (n - 1), relaxer::coloured_nodes);
    pooled_run plain;
    compmesh reference(&plain, meshbasis::tri3, true, false);
    jittered_square(reference, n, 0.35, 11);
    const double angle0 = least_angle(reference);
    relaxer r;
    r.mesh = &reference;
    auto energy = [&](compmesh& m) {
        relaxer e;
        e.mesh = &m;
        double sum = 0;
        for (int k = 1; k <= m.NODES; ++k)
            if (m.NODEKIND[k] == 0) sum += e.node_energy(k, m.SCALE);
        return sum;
    };
    double last = energy(reference);
    for (int sweep = 1; sweep <= 3; ++sweep) {
        r.relax(reference, 1e30, 0, reference.SCALE);  // one sweep
        const double e = energy(reference);
        EXPECT_LT(e, last) << "sweep " << sweep;
        last = e;
    }
    for (int c = 1; c <= reference.NCELLS; ++c) ASSERT_GT(signed_area(reference, c), 0) << "cell " << c;
    EXPECT_NEAR(total_area(reference), 1.0, 1e-12);
    EXPECT_GT(least_angle(reference), angle0 + 5);
    for (int workers : {1, 3, 8}) {
        SCOPED_TRACE(workers);
        ServiceThreadVector pool(workers, nullptr, nullptr);
        pooled_run run;
        run.pool = &pool;
        compmesh m(&run, meshbasis::tri3, true, false);
        jittered_square(m, n, 0.35, 11);
        relaxer q;
        for (int sweep = 1; sweep <= 3; ++sweep) q.relax(m, 1e30, 0, m.SCALE);
        ASSERT_EQ(m.NODES, reference.NODES);
        for (int k = 1; k <= m.NODES; ++k) {
            ASSERT_EQ(m.POS[k].x, reference.POS[k].x) << "node " << k;
            ASSERT_EQ(m.POS[k].y, reference.POS[k].y) << "node " << k;
        }
    }
}

TEST(Relaxer, TetrahedraAroundANode) {
    // An octahedron of eight tetrahedra around a displaced centre node.
    compmesh m(nullptr, meshbasis::tet4, true, false);
    m.new_node_xyz(0.3, -0.2, 0.25, 1);
    const double ax[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (auto& a : ax) m.NODEKIND[m.new_node_xyz(a[0], a[1], a[2], 0)] = 3;
    for (int sx : {2, 3})
        for (int sy : {4, 5})
            for (int sz : {6, 7}) fixtures::positive_tetra(m, 1, sx, sy, sz, 1);
    m.resolve_nabors3(0);
    for (int k = 1; k <= m.NODES; ++k) m.SCALE[k] = 1.0 / std::sqrt(3.0);
    const double d0 = norm(m.POS[1]);
    const int sweeps = relaxer::relax3(m, 1e-8, 0);
    EXPECT_GE(sweeps, 1);
    EXPECT_LT(norm(m.POS[1]), 0.1 * d0);
    for (int c = 1; c <= m.NCELLS; ++c) EXPECT_GT(m.cell_volume(c), 0);
}

TEST(Smoothing, CentroidsApexesAndTheGuard) {
    smoothing_surface flat;
    // Congruent equilateral cells around a node: method 1 leaves it.
    compmesh hex(nullptr, meshbasis::tri3, true, false);
    hex.new_node_xy(0, 0, 1);
    for (int i = 0; i < 6; ++i) hex.new_node_xy(std::cos(i * M_PI / 3), std::sin(i * M_PI / 3), 0);
    for (int i = 0; i < 6; ++i) hex.new_triangle(1, 2 + i, 2 + (i + 1) % 6, 1);
    hex.resolve_nabors2();
    for (int k = 2; k <= 7; ++k) hex.NODEKIND[k] = 2;
    for (int k = 1; k <= 7; ++k) hex.SCALE[k] = 1;
    coremesh2::stretch_mesh(hex, 1e-6, hex.SCALE, flat, nullptr);
    EXPECT_LT(norm(hex.POS[1]), 1e-12);

    // A displaced node comes back toward the middle under methods 1 and 2;
    // a break node and a node of excluded cells stay.
    for (int method : {1, 2, 3}) {
        SCOPED_TRACE(method);
        hex.POS[1] = {0.3, 0.2, 0};
        compmesh2::smooth_mesh(hex, 1e-6, method, 0, hex.SCALE, flat, nullptr);
        EXPECT_LT(norm(hex.POS[1]), 0.1);
        for (int c = 1; c <= hex.NCELLS; ++c) EXPECT_GT(signed_area(hex, c), 0);
    }
    hex.POS[1] = {0.3, 0.2, 0};
    hex.NODEFLAGS[1] |= node_break;
    EXPECT_EQ(coremesh2::stretch_mesh(hex, 1e-6, hex.SCALE, flat, nullptr), 1);
    EXPECT_EQ(hex.POS[1].x, 0.3);
    hex.NODEFLAGS[1] &= std::uint16_t(~node_break);
    lvector excluded(1);
    excluded[1] = 1;
    coremesh2::stretch_mesh(hex, 1e-6, hex.SCALE, flat, &excluded);
    EXPECT_EQ(hex.POS[1].x, 0.3);
    // 40 passes end method 1 even when the tolerance is not met.
    EXPECT_LE(coremesh2::stretch_mesh(hex, -1, hex.SCALE, flat, nullptr), 40);

    // The ideal apex over a side: an equilateral apex with no scale, none over a point.
    dpoint3 t{};
    EXPECT_EQ(coremesh2::ortho2(t, {0, 0, 0}, {1, 0, 0}, 0, 1, flat), 1);
    EXPECT_NEAR(t.x, 0.5, 1e-12);
    EXPECT_GT(t.y, 0.3);
    dpoint3 z{};
    EXPECT_EQ(coremesh2::ortho2(z, {1, 1, 0}, {1, 1, 0}, 0.5, 1, flat), 0);
    EXPECT_EQ(norm(z), 0);

    // The guard: a move across the opposite side is halved until the cells keep their turn.
    hex.POS[1] = {0, 0, 0};
    const double share = safemove::move_node(hex, 1, {2, 0, 0});
    EXPECT_GT(share, 0);
    EXPECT_LT(share, 0.5);
    for (int c = 1; c <= hex.NCELLS; ++c) EXPECT_GT(signed_area(hex, c), 0);
    EXPECT_FALSE(safemove::keeps_cells(hex, 1, {NAN, 0, 0}));
}

TEST(Finishing, LongLegSplitAndDiagonalFlips) {
    fixtures::StreamCapture capture;
    // A triangle with a side of 3 and spacings 1 is split.
    compmesh m(nullptr, meshbasis::tri3, true, false);
    m.new_node_xy(0, 0, 1);
    m.new_node_xy(3, 0, 1);
    m.new_node_xy(0, 1, 1);
    m.new_triangle(1, 2, 3, 1);
    m.resolve_nabors2();
    for (int k = 1; k <= 3; ++k) m.SCALE[k] = 1;
    EXPECT_GE(front2finish::scan_legs2(m, nullptr), 1);
    EXPECT_NE(capture.log_text().find("SUBDIVIDE 1\n"), std::string::npos);
    EXPECT_NEAR(total_area(m), 1.5, 1e-12);
    EXPECT_EQ(conformity_fault(m), "");

    // A convex pair whose other diagonal is shorter and balances the areas is flipped,
    // unless the shared side lies on a domain edge.
    for (bool on_edge : {false, true}) {
        SCOPED_TRACE(on_edge);
        compmesh q(nullptr, meshbasis::tri3, true, false);
        const int A = q.new_node_xy(0, 0.25, 1), B = q.new_node_xy(-1, 0, 1), C = q.new_node_xy(1, 0, 1),
                  D = q.new_node_xy(0, -0.5, 1);
        q.new_triangle(A, B, C, 1);
        q.new_triangle(D, C, B, 1);
        q.resolve_nabors2();
        for (int k = 1; k <= 4; ++k) q.SCALE[k] = 10;
        if (on_edge) {
            q.NODEKIND[B] = q.NODEKIND[C] = 2;
            q.KINDEX[B] = q.KINDEX[C] = 5;
        }
        const int flips = front2finish::scan_legs2(q, nullptr);
        EXPECT_EQ(flips, on_edge ? 0 : 1);
        EXPECT_EQ(conformity_fault(q), "");
        EXPECT_NEAR(total_area(q), 0.75, 1e-14);
        EXPECT_EQ(q.common_cell(A, D) != 0, !on_edge);
    }
}

TEST(Finishing, PipelineMeshesKeepSpacingAreaAndConformity) {
    struct Case { const char* name; bool disk; double h; };
    const Case cases[] = {{"square", false, 0.1}, {"disk", true, 0.15}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        double angles[2] = {0, 0};
        for (int on = 0; on <= 1; ++on) {
            fixtures::StreamCapture capture;
            refinetest::plane_run p;
            p.h = k.h;
            if (k.disk) p.region({p.disk(1.0)});
            else p.region({p.polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}})});
            p.prepare();
            relax_host host;
            host.on = on;
            mesher2::grid2d(*p.mesh, &host);
            compmesh& m = *p.mesh;
            EXPECT_EQ(p.run.questions, 0) << capture.log_text();
            ASSERT_EQ(conformity_fault(m), "");
            if (!k.disk) {
                EXPECT_NEAR(total_area(m), 1.0, 1e-12);
            }
            double mean = 0;
            int cells = 0;
            for (int c = 1; c <= m.NCELLS; ++c) {
                if (!m.cell_live(c)) continue;
                mean += min_angle(m, c);
                ++cells;
                if (!on) continue;
                // No interior edge beyond twice the local spacing.
                for (int s = 1; s <= 3; ++s) {
                    const int a = m.NODIX(c, s % 3 + 1), b = m.NODIX(c, (s + 1) % 3 + 1);
                    if (m.NABOR(c, s) == 0) continue;
                    EXPECT_LE(norm(m.POS[a] - m.POS[b]), 2 * std::max(m.SCALE[a], m.SCALE[b])) << c;
                }
            }
            angles[on] = mean / cells;
            // Every node lies where a cell holds it: boundary nodes on the circle.
            if (k.disk)
                for (int n = 1; n <= m.NODES; ++n)
                    if (m.node_live(n) && m.NODEKIND[n] != 0) {
                        EXPECT_NEAR(std::hypot(m.POS[n].x, m.POS[n].y), 1.0, 1e-9);
                    }
        }
        std::printf("%s: mean least angle %.2f without, %.2f with relaxation\n", k.name, angles[0], angles[1]);
        EXPECT_GE(angles[1], angles[0] - 0.5);
    }
}

TEST(Finishing, MovableNodes) {
    // A node may go onto a crease when it is interior and none of its cells
    // has two break vertices already; a node without cells is movable.
    compmesh m(nullptr, meshbasis::tri3, true, false);
    fixtures::fan8(m);
    for (int k = 2; k <= 9; ++k) m.NODEKIND[k] = 2;
    EXPECT_TRUE(front2finish::movable(m, 1));
    EXPECT_FALSE(front2finish::movable(m, 2));  // on the boundary
    m.NODEKIND[2] = 0;
    m.NODEFLAGS[3] |= node_break;
    EXPECT_TRUE(front2finish::movable(m, 1));
    m.NODEFLAGS[4] |= node_break;  // cell (1, 3, 4) has two break vertices
    EXPECT_FALSE(front2finish::movable(m, 1));
    EXPECT_TRUE(front2finish::movable(m, 2));
    const int lone = m.new_node_xy(5, 5, 1);
    EXPECT_TRUE(front2finish::movable(m, lone));
    // Without surface trees there is no crease to follow.
    EXPECT_EQ(front2finish::follow_breaks(m, smoothing_surface{}), 0);
}
