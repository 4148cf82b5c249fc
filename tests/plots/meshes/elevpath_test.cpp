// Elevation paths and the line walk: straight paths through a unit-square
// mesh give line meshes whose length (the integral of 1) is the length of
// the path inside the domain, one piece per stretch inside, doubled nodes
// at material changes, refinement to the requested point count, paths
// along mesh sides and through vertices walked once, and clear errors for
// paths that cannot be walked; a boundary loop around the square is closed
// with length 4 and breaks at its corners.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "plots/meshes/elevpath.h"
#include "../plotfixture.h"
#include "../squaredomain.h"

namespace {

using plotfixture::setup;

// The length of the line mesh measured in problem space (the integral of 1).
double length_of(const plotmesh& m) {
    dvector one(m.NODES);
    one.fill(1);
    return m.plot_integrate(one);
}

int pieces_of(const plotmesh& m) {
    int n = 0;
    for (int k = 1; k <= m.NODES; ++k) n += m.PIECEFLAG[k] == 2;
    return n;
}

void walk(setup& s, dpoint3 a, dpoint3 b, compmesh* mesh = nullptr) {
    plotbase& pb = s.geom;
    pb.refmesh = mesh ? mesh : &s.mesh;
    plotbase1::set_path(pb, a, b, 2);
    plotbase1::skewer_cells(pb);
}

// Every line cell lies in its host cell and runs forward along the path.
void expect_consistent(const setup& s) {
    const plotmesh& m = *s.geom.pmesh;
    const compmesh& cm = *s.geom.refmesh;
    for (int c = 1; c <= m.NCELLS; ++c) {
        const int a = m.NODIX(c, 1), b = m.NODIX(c, 2), h = m.HOSTCELL[c];
        ASSERT_GE(h, 1);
        EXPECT_LE(m.POS[a].x, m.POS[b].x + 1e-12);
        for (int u : {a, b}) {
            const dpoint3 p = m.SPACEPOS[u];
            EXPECT_LT(coremesh::point_tri_coords(cm.POS[cm.NODIX(h, 1)], cm.POS[cm.NODIX(h, 2)],
                                                 cm.POS[cm.NODIX(h, 3)], p),
                      1e-9)
                << "node " << u << " outside its host cell";
            EXPECT_NEAR(m.POS[u].x, plotbase1::elevation_project(s.geom, p), 1e-12);
        }
    }
}

struct straight_case {
    const char* name;
    dpoint3 a, b;
    double inside;  // length of the path inside the unit square
};

}  // namespace

TEST(ElevationPath, StraightPathsIntegrateOneToTheirLengthInside) {
    const double r2 = std::sqrt(2.0);
    const straight_case cases[] = {
        {"across at y = 0.5 (along mesh sides)", {0, 0.5, 0}, {1, 0.5, 0}, 1},
        {"across at y = 0.37", {0, 0.37, 0}, {1, 0.37, 0}, 1},
        {"the diagonal (along mesh sides, through vertices)", {0, 0, 0}, {1, 1, 0}, r2},
        {"the other diagonal", {1, 0, 0}, {0, 1, 0}, r2},
        {"starting and ending outside", {-0.5, 0.3, 0}, {1.5, 0.3, 0}, 1},
        {"inside only", {0.2, 0.2, 0}, {0.7, 0.9, 0}, std::hypot(0.5, 0.7)},
        {"along the lower boundary", {0, 0, 0}, {1, 0, 0}, 1},
        {"backwards", {0.95, 0.61, 0}, {0.05, 0.13, 0}, std::hypot(0.9, 0.48)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setup s(4);
        walk(s, c.a, c.b);
        const plotmesh& m = *s.geom.pmesh;
        ASSERT_GT(m.NODES, 1);
        EXPECT_NEAR(length_of(m), c.inside, 1e-12);
        EXPECT_EQ(pieces_of(m), 1);
        EXPECT_EQ(m.PIECEFLAG[1], 2);
        EXPECT_EQ(m.PIECEFLAG[m.NODES], 3);
        ASSERT_EQ(s.geom.sectionnodes.count(), 2);
        EXPECT_EQ(s.geom.sectionnodes[1], 1);
        EXPECT_EQ(s.geom.sectionnodes[2], m.NODES);
        expect_consistent(s);
        // Walked once: no more line cells than crossed cells (8 per row of the 4 x 4 grid at most).
        EXPECT_LE(m.NCELLS, 2 * 4 * 4);
    }
}

TEST(ElevationPath, PathFrameAxisTagAndZeroLength) {
    setup s(2);
    plotbase& pb = s.geom;
    plotbase1::set_path(pb, {0, 0, 0}, {0.96, 0.28, 0}, 2);
    EXPECT_EQ(pb.axistag, 1);
    EXPECT_NEAR(pb.eleng, 1, 1e-12);
    // The plane through the path: the start and end points lie on it.
    EXPECT_NEAR(pb.pcoef[1] * 0.96 + pb.pcoef[2] * 0.28 + pb.pcoef[4], 0, 1e-12);
    pb.axistag = 0;
    plotbase1::set_path(pb, {0, 0, 0}, {1, 1, 0}, 2);
    EXPECT_EQ(pb.axistag, 0);  // 45 degrees: the distance is shown
    plotbase1::set_path(pb, {0, 0, 0}, {0, 0, 2}, 3);
    EXPECT_EQ(pb.axistag, 3);
    // Both planes of a 3-D path hold its line.
    for (double t : {0.0, 1.0, 2.0}) {
        EXPECT_NEAR(pb.pcoef[3] * t + pb.pcoef[4], 0, 1e-12);
        EXPECT_NEAR(pb.qcoef[3] * t + pb.qcoef[4], 0, 1e-12);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        dpoint3 a, b;
        const char* message;
    } bad[] = {{{0.5, 0.5, 0}, {0.5, 0.5, 0}, "ZERO Length Plot Axis"},
               {{nan, 0.5, 0}, {1, 0.5, 0}, "not finite"},
               {{0, 0.5, 0}, {std::numeric_limits<double>::infinity(), 0.5, 0}, "not finite"}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.message);
        try {
            plotbase1::set_path(pb, b.a, b.b, 2);
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, rt_script);
            EXPECT_NE(e.message.find(b.message), std::string::npos) << e.message;
        }
    }
}

TEST(ElevationPath, ALineCrossingAHoleGivesTwoPieces) {
    setup s(4);
    compmesh holed(nullptr, meshbasis::tri3, true, false);
    fixtures::grid(holed, 4, [](double x, double y) { return x > 0.25 && x < 0.75 && y > 0.25 && y < 0.75; });
    walk(s, {0, 0.5, 0}, {1, 0.5, 0}, &holed);
    const plotmesh& m = *s.geom.pmesh;
    EXPECT_NEAR(length_of(m), 0.5, 1e-12);
    EXPECT_EQ(pieces_of(m), 2);
    expect_consistent(s);
    // The first piece ends at x = 0.25, the second starts at x = 0.75.
    int end1 = 0, start2 = 0;
    for (int n = 2; n <= m.NODES; ++n)
        if (m.PIECEFLAG[n] == 2) start2 = n, end1 = n - 1;
    ASSERT_GT(start2, 0);
    EXPECT_EQ(m.PIECEFLAG[end1], 3);
    EXPECT_NEAR(m.SPACEPOS[end1].x, 0.25, 1e-12);
    EXPECT_NEAR(m.SPACEPOS[start2].x, 0.75, 1e-12);
    EXPECT_GE(s.geom.breaknodes.find(start2), 1);
    EXPECT_GE(s.geom.breaknodes.find(end1), 1);
}

TEST(ElevationPath, MaterialChangeDoublesTheNode) {
    setup s(4, [](double x, double) { return x < 0.5 ? 1 : 2; });
    walk(s, {0, 0.3, 0}, {1, 0.3, 0});
    const plotmesh& m = *s.geom.pmesh;
    EXPECT_NEAR(length_of(m), 1, 1e-12);
    EXPECT_EQ(pieces_of(m), 1);
    int doubled = 0;
    for (int n = 1; n < m.NODES; ++n)
        if (std::fabs(m.SPACEPOS[n].x - 0.5) < 1e-12 && std::fabs(m.SPACEPOS[n + 1].x - 0.5) < 1e-12) {
            ++doubled;
            EXPECT_EQ(m.KINDEX[n], 1);
            EXPECT_EQ(m.KINDEX[n + 1], 2);
            EXPECT_GE(s.geom.breaknodes.find(n + 1), 1);
        }
    EXPECT_EQ(doubled, 1);
    for (int c = 1; c <= m.NCELLS; ++c) EXPECT_EQ(m.CELLMAT[c], s.mesh.CELLMAT[m.HOSTCELL[c]]);
}

TEST(ElevationPath, RefinedToThePointCount) {
    for (int npoints : {0, 7, 20, 50}) {
        SCOPED_TRACE(npoints);
        setup s(3, nullptr, npoints, true);
        walk(s, {0, 0.4, 0}, {1, 0.4, 0});
        const plotmesh& m = *s.geom.pmesh;
        EXPECT_NEAR(length_of(m), 1, 1e-12);
        double longest = 0;
        for (int c = 1; c <= m.NCELLS; ++c)
            longest = std::max(longest, m.POS[m.NODIX(c, 2)].x - m.POS[m.NODIX(c, 1)].x);
        if (npoints > 0) {
            EXPECT_LE(longest, 1.0 / npoints + 1e-12);
            EXPECT_GE(m.NCELLS, npoints);
        } else {
            EXPECT_LE(m.NCELLS, 6);  // one line cell per crossed cell
        }
        EXPECT_NEAR(s.geom.fitbox[0], 0, 1e-12);
        EXPECT_NEAR(s.geom.fitbox[2], 1, 1e-12);
    }
}

TEST(ElevationPath, MissingTheDomainGivesAnEmptyMeshAndBadCellsAreReported) {
    {
        setup s(2);
        walk(s, {0, 2, 0}, {1, 2, 0});
        EXPECT_EQ(s.geom.pmesh->NODES, 0);
    }
    {
        // A cell whose corner is not a number cannot be walked through: said, not followed blindly.
        setup s(2);
        s.mesh.POS[s.mesh.NODIX(1, 1)].x = std::numeric_limits<double>::quiet_NaN();
        plotbase& pb = s.geom;
        pb.refmesh = &s.mesh;
        plotbase1::set_path(pb, {0, 0.2, 0}, {1, 0.2, 0}, 2);
        pb.selcells.resize(s.mesh.NCELLS);
        pb.selcells.fill(1);
        try {
            plotbase1::line_mesh(pb, 0.1);
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, rt_script);
            EXPECT_NE(e.message.find("Can't follow the elevation path"), std::string::npos) << e.message;
        }
    }
}


TEST(BoundaryPath, SquareLoopIsClosedWithLengthFour) {
    for (int npoints : {0, 8, 40}) {
        SCOPED_TRACE(npoints);
        setup s(4, nullptr, npoints, true);
        square_domain sq(s.mesh);
        plotbase& pb = s.geom;
        pb.onloop = 1;
        pb.refmesh = &s.mesh;
        plotbase1::trace_loop(pb);
        const plotmesh& m = *pb.pmesh;
        ASSERT_GT(m.NODES, 1);
        EXPECT_NEAR(pb.eleng, 4, 1e-12);
        EXPECT_NEAR(length_of(m), 4, 1e-12);
        EXPECT_NEAR(m.POS[m.NODES].x, 4, 1e-12);
        // Closed: it ends where it starts, at the start joint (0, 0).
        EXPECT_NEAR(norm(m.SPACEPOS[1] - m.SPACEPOS[m.NODES]), 0, 1e-12);
        EXPECT_NEAR(norm(m.SPACEPOS[1]), 0, 1e-12);
        // Sections: the start, the three corners passed (each doubled) and the end.
        ASSERT_EQ(pb.sectionnodes.count(), 5);
        for (int k = 2; k <= 4; ++k) {
            const int n = pb.sectionnodes[k];
            EXPECT_NEAR(m.POS[n].x, k - 1, 1e-12);
            EXPECT_NEAR(m.POS[n - 1].x, k - 1, 1e-12);  // the node itself, then its copy
            EXPECT_GE(pb.breaknodes.find(n), 1);
        }
        // Counter-clockwise: the second corner reached is (1, 0).
        EXPECT_NEAR(m.SPACEPOS[pb.sectionnodes[2]].x, 1, 1e-12);
        EXPECT_NEAR(m.SPACEPOS[pb.sectionnodes[2]].y, 0, 1e-12);
        if (npoints > 0) {
            for (int c = 1; c <= m.NCELLS; ++c)
                EXPECT_LE(m.POS[m.NODIX(c, 2)].x - m.POS[m.NODIX(c, 1)].x, 4.0 / npoints + 1e-12);
        }
    }
}

TEST(BoundaryPath, UnknownPathIsAScriptError) {
    setup s(2);
    square_domain sq(s.mesh);
    s.geom.onloop = 7;
    s.geom.refmesh = &s.mesh;
    try {
        plotbase1::trace_loop(s.geom);
        ADD_FAILURE() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, rt_script);
        EXPECT_NE(e.message.find("No Edges on Requested Elevation"), std::string::npos) << e.message;
    }
}

TEST(BoundaryPath, AnInteriorPathIsTakenOnceAndARegionListPicksTheSide) {
    // Regions 1 (x < 0.5) and 2 (x > 0.5); the interface x = 0.5 from (0.5, 0) up to (0.5, 1) is path 2.
    for (int listed : {0, 1, 2}) {
        SCOPED_TRACE(listed);
        setup s(4, [](double x, double) { return x < 0.5 ? 1 : 2; });
        square_domain sq(s.mesh);
        domain& d = sq.d;
        d.regions.new_region(0, 0, 0);
        const int a = d.joints.new_joint(0.5, 0), b = d.joints.new_joint(0.5, 1);
        const int e = d.edges.new_edge(a, b);
        const int loop = d.loops.new_loop();
        d.edges[e].side1 = 2, d.edges[e].side2 = 1;  // region 2 on the edge's first side
        d.edges[e].regions.append(1);
        d.edges[e].regions.append(2);
        d.edges[e].bloops.append(loop);
        d.loops.add_edge(loop, e);
        compmesh& m = s.mesh;
        for (int c = 1; c <= m.NCELLS; ++c)
            for (int k = 1; k <= 3; ++k) {
                const dpoint3 p = m.POS[m.NODIX(c, k % 3 + 1)], q = m.POS[m.NODIX(c, (k + 1) % 3 + 1)];
                if (std::fabs(p.x - 0.5) < 1e-12 && std::fabs(q.x - 0.5) < 1e-12) m.BDID(c, k) = e;
            }
        plotbase& pb = s.geom;
        pb.onloop = loop;
        pb.refmesh = &m;
        if (listed) pb.OnRegion.append(listed);
        plotbase1::trace_loop(pb);
        const plotmesh& lm = *pb.pmesh;
        EXPECT_NEAR(pb.eleng, 1, 1e-12);  // each side of the path once, not once per cell along it
        EXPECT_NEAR(length_of(lm), 1, 1e-12);
        EXPECT_NEAR(lm.SPACEPOS[1].y, 0, 1e-12);  // walked from the start joint up
        EXPECT_NEAR(lm.SPACEPOS[lm.NODES].y, 1, 1e-12);
        // The listed region on the edge's first side, taken forward: the right-hand normal; on its second: the left.
        EXPECT_EQ(pb.rightnormal, listed == 1 ? 0 : 1);
        if (listed) {
            for (int c = 1; c <= lm.NCELLS; ++c) EXPECT_EQ(m.CELLREG[lm.HOSTCELL[c]], listed);
        }
    }
}

TEST(ElevationPath, StraightPathsThroughTetrahedra) {
    const straight_case cases[] = {
        {"along x through the middle", {-1, 0.4, 0.3}, {2, 0.4, 0.3}, 1},
        {"the space diagonal (an edge of the cells)", {0, 0, 0}, {1, 1, 1}, std::sqrt(3.0)},
        {"skew, inside only", {0.1, 0.2, 0.3}, {0.8, 0.7, 0.6}, std::sqrt(0.49 + 0.25 + 0.09)},
        {"missing the cube", {0, 2, 0}, {1, 2, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setup s(2);
        compmesh cube(nullptr, meshbasis::tet4, true, false);
        fixtures::cube5(cube);
        plotbase& pb = s.geom;
        pb.refmesh = &cube;
        plotbase1::set_path(pb, c.a, c.b, 3);
        plotbase1::skewer_cells(pb);
        const plotmesh& m = *pb.pmesh;
        EXPECT_NEAR(m.NODES > 0 ? length_of(m) : 0.0, c.inside, 1e-12);
        if (c.inside > 0) {
            EXPECT_EQ(pieces_of(m), 1);
            for (int lc = 1; lc <= m.NCELLS; ++lc) EXPECT_GE(m.HOSTCELL[lc], 1);
        }
    }
}
