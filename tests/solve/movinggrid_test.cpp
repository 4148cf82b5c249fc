// The grid of a moving mesh: every cell takes the mesh basis as its geometry
// (its edge nodes follow the movers, so a straight cell may curve), through
// the start's refinement and the regrids of the run; a mesh standing still
// keeps straight cells straight.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mesh/model/compmesh.h"
#include "solve/pdedat.h"
#include "tests/solve/idlerun.h"

namespace fs = std::filesystem;

TEST(MovingGrid, EveryCellOfAMovingMeshCurvesWithItsNodes) {
    struct Case {
        const char* name;
        const char* variables;
        const char* mover;  // the mover's equation, or none
        bool moving;
    };
    const Case cases[] = {
        {"moving", "u xm = MOVE(x)", " xm: dt(xm) = 3*sin(pi*xm)*sin(pi*y)", true},
        {"standing", "u", "", false},
    };
    fs::path dir = fs::temp_directory_path() / ("qv_movinggrid_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = (dir / "grid.pde").string();
        std::ofstream(file) << "TITLE 'grid'\nSELECT smoothinit=off ngrid=4 errlim=1e-3\nVARIABLES " << c.variables
                            << "\nINITIAL VALUES u = sin(pi*x)*sin(pi*y)\nEQUATIONS u: div(grad(u)) = dt(u)" << c.mover
                            << "\nBOUNDARIES REGION 1 START(0,0) VALUE(u)=0"
                            << (c.moving ? " FREEZE(xm)" : "") << " LINE TO (1,0)"
                            << (c.moving ? " NATURAL(xm)=0" : "") << " LINE TO (1,1)"
                            << (c.moving ? " FREEZE(xm)" : "") << " LINE TO (0,1)"
                            << (c.moving ? " NATURAL(xm)=0" : "") << " LINE TO CLOSE\nTIME 0 TO 0.02\nEND\n";
        runtests::idle_run run(file);
        pdedat* p = run.t->record();
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->mesh, nullptr) << run.t->last_error;
        const compmesh& m = *p->mesh;
        ASSERT_EQ(m.basis, meshbasis::tri6);
        EXPECT_EQ(m.curve_all != 0, c.moving);
        int cells = 0, curved = 0;
        for (int k = 1; k <= m.NCELLS; ++k) {
            if (!m.cell_live(k)) continue;
            ++cells;
            curved += m.XBASIS[k] == m.basis;
        }
        EXPECT_GT(cells, 32);
        EXPECT_EQ(curved, c.moving ? cells : 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(MovingGrid, ASmoothedStretchingSquareKeepsItsNodesInProportion) {
    // The right side moves at velocity 1 and the inner nodes follow by
    // div(grad(xm)) = 0, solved on the positions of the last accepted level:
    // its solution is linear there, so at t = 0.1 every node sits at 1.1 times
    // its start (the start is the mesh of the same square standing still),
    // and u matches the fixed-frame solution at the moved nodes.
    const double pi = 3.14159265358979323846, t_end = 0.1;
    const std::string head = "TITLE 'stretch'\nSELECT smoothinit=off regrid=off ngrid=6 terrlim=1e-4\n";
    const std::string exact = "DEFINITIONS exact = exp(-2*pi^2*t)*sin(pi*x)*sin(pi*y)\nINITIAL VALUES u = exact\n";
    const std::string standing = head + "VARIABLES u\n" + exact +
                                 "EQUATIONS u: div(grad(u)) = dt(u)\n"
                                 "BOUNDARIES REGION 1 START(0,0) VALUE(u)=exact LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                                 "TIME 0 TO 0.1\nEND\n";
    const std::string moving = head + "VARIABLES u xm = MOVE(x)\n" + exact +
                               "EQUATIONS u: div(grad(u)) = dt(u) xm: div(grad(xm)) = 0\n"
                               "BOUNDARIES REGION 1 START(0,0) VALUE(u)=exact NATURAL(xm)=0 LINE TO (1,0) "
                               "VELOCITY(xm)=1 LINE TO (1,1) NATURAL(xm)=0 LINE TO (0,1) VALUE(xm)=0 LINE TO CLOSE\n"
                               "TIME 0 TO 0.1\nEND\n";
    fs::path dir = fs::temp_directory_path() / ("qv_stretch_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "stretch.pde").string();
    std::vector<dpoint3> start;
    {
        std::ofstream(file) << standing;
        runtests::idle_run run(file);
        pdedat* p = run.t->record();
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->mesh, nullptr) << run.t->last_error;
        for (int n = 1; n <= p->mesh->NODES; ++n) start.push_back(p->mesh->POS[n]);
    }
    {
        std::ofstream(file) << moving;
        runtests::idle_run run(file);
        pdedat* p = run.t->record();
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->mesh, nullptr) << run.t->last_error;
        ASSERT_EQ(run.t->outcome(), outcome_completed) << run.t->last_error;
        EXPECT_EQ(p->mesh_smoothing, 1);
        EXPECT_NEAR(p->time, t_end, 1e-12);
        const compmesh& m = *p->mesh;
        ASSERT_EQ(std::size_t(m.NODES), start.size());
        double err = 0;
        for (int n = 1; n <= m.NODES; ++n) {
            const dpoint3& a = start[std::size_t(n - 1)];
            EXPECT_NEAR(m.POS[n].x, 1.1 * a.x, 1e-9) << n;
            EXPECT_EQ(m.POS[n].y, a.y) << n;
            EXPECT_EQ(m.POS[n].x, p->values[2][n]) << n;
            const double x = m.POS[n].x, y = m.POS[n].y;
            err = std::max(err, std::fabs(p->values[1][n] - std::exp(-2 * pi * pi * t_end) * std::sin(pi * x) * std::sin(pi * y)));
        }
        EXPECT_LT(err, 2e-3);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
