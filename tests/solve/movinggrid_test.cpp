// The grid of a moving mesh: every cell takes the mesh basis as its geometry
// (its edge nodes follow the movers, so a straight cell may curve), through
// the start's refinement and the regrids of the run; a mesh standing still
// keeps straight cells straight.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mesh/compmesh.h"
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
