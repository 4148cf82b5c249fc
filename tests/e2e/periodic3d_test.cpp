// Periodic three-dimensional problems with known answers through quorvan -S:
// a cube whose wall x = 1 is tied to x = 0 by PERIODIC(x - 1), refined at
// the higher orders, and extrusions periodic or antiperiodic in z.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

// One node row of a transfer file: position and the first variable's value.
struct node_value {
    double x, y, z, u;
};

// The node rows of a transfer file (position and first value).
std::vector<node_value> transfer_values(const std::string& text) {
    std::vector<node_value> nodes;
    for (const std::string& line : e2e::transfer_node_rows(text)) {
        std::istringstream row(line);
        node_value n{};
        if (row >> n.x >> n.y >> n.z >> n.u) nodes.push_back(n);
    }
    return nodes;
}

// How the nodes of one face of the cube (coordinate `axis` at 0) and the
// opposite face (at 1) pair up: each node of the far face must have a node
// of the near face at the same place on the other two axes, with the value
// sign times its own.
struct face_pairs {
    int pairs = 0, unpaired = 0, differ = 0;
    double worst = 0;
};

face_pairs compare_faces(const std::vector<node_value>& nodes, int axis, double sign) {
    auto coord = [](const node_value& n, int k) { return k == 0 ? n.x : k == 1 ? n.y : n.z; };
    const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
    std::vector<node_value> near;
    for (const node_value& n : nodes)
        if (std::fabs(coord(n, axis)) < 1e-9) near.push_back(n);
    face_pairs out;
    for (const node_value& n : nodes) {
        if (std::fabs(coord(n, axis) - 1) >= 1e-9) continue;
        const node_value* partner = nullptr;
        for (const node_value& m : near)
            if (std::fabs(coord(m, a1) - coord(n, a1)) < 1e-9 && std::fabs(coord(m, a2) - coord(n, a2)) < 1e-9)
                partner = &m;
        if (!partner) {
            ++out.unpaired;
            continue;
        }
        ++out.pairs;
        const double d = std::fabs(n.u - sign * partner->u);
        out.worst = std::max(out.worst, d);
        if (d > 1e-8) ++out.differ;
    }
    return out;
}

// Runs a script whose SELECT section ends with the grid limit (`gridlimit
// = ` is appended to `head`) on grids 1, 2 and 3 with ERRLIM out of reach,
// and checks on each grid that the nodes of the two faces across `axis`
// pair up with values sign times each other, and that the reported L2
// error is below `first` on grid 1 and falls by a quarter with each grid.
void check_grids(const std::string& head, const std::string& rest, int axis, double sign, double first) {
    double previous = 0;
    for (int grids = 1; grids <= 3; ++grids) {
        SCOPED_TRACE("grid " + std::to_string(grids));
        e2e::sandbox box;
        box.write("run.pde", head + "gridlimit = " + std::to_string(grids) + "\n" + rest);
        const e2e::outcome o = box.run("run.pde", 300);
        // ERRLIM is out of reach: the grid limit ends every run ("No answer", code 5).
        ASSERT_EQ(o.exit_code, 5) << o.output << o.log;
        const face_pairs f = compare_faces(transfer_values(box.read("run.dat")), axis, sign);
        EXPECT_GT(f.pairs, 50);
        EXPECT_EQ(f.unpaired, 0);
        EXPECT_EQ(f.differ, 0) << "worst difference " << f.worst;
        const auto l2 = e2e::reported(o.log, "l2");
        ASSERT_TRUE(l2) << o.log;
        if (grids == 1) EXPECT_LT(*l2, first);
        else EXPECT_LT(*l2, 0.75 * previous);
        previous = *l2;
    }
}

}  // namespace

// u = sin(2 pi x + 0.3) cos(pi y) sin(pi z) + z is periodic in x, insulated
// on the y walls and given on the bottom and top.  Refinement splits cells
// whose edges lie on the tied walls; at ORDER 2 and 3 the new edge and face
// nodes of such a split must be tied to their images as well, or the walls
// come apart (values differing by up to 0.8) and the error rises with the
// grid instead of falling.
TEST(Periodic3d, RefinedSidewallsStayTiedAtHigherOrders) {
    struct Case {
        int order;
        double first;  // L2 error bound on grid 1
    };
    const Case cases[] = {{2, 1e-2}, {3, 1.5e-3}};
    for (const Case& c : cases) {
        SCOPED_TRACE("order " + std::to_string(c.order));
        check_grids("TITLE 'periodic walls'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 4\n  order = " +
                        std::to_string(c.order) + "\n  errlim = 1e-6\n  ",
                    "VARIABLES u\nDEFINITIONS\n  ue = sin(2*pi*x + 0.3)*cos(pi*y)*sin(pi*z) + z\nEQUATIONS\n"
                    "  u: div(grad(u)) + 6*pi^2*sin(2*pi*x + 0.3)*cos(pi*y)*sin(pi*z) = 0\nEXTRUSION\n"
                    "  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n"
                    "  SURFACE 'top' VALUE(u) = 1\n  REGION 1\n    START(0, 0)\n    NATURAL(u) = 0 LINE TO (1, 0)\n"
                    "    PERIODIC(x - 1) LINE TO (1, 1)\n    NATURAL(u) = 0 LINE TO (0, 1) TO CLOSE\nPLOTS\n"
                    "  TRANSFER(u) FILE 'run.dat'\n  SUMMARY('p')\n    REPORT(sqrt(integral((u - ue)^2))) AS 'l2'\n"
                    "END\n",
                    0, 1, c.first);
    }
}

// The unit square extruded from z = 0 to 1 with its top tied to its bottom,
// u = 0 on the sidewalls.  sin(2 pi z + 0.3) repeats over the period and
// sin(pi z + 0.3) changes sign; neither has du/dz = 0 at the ends, so an
// untied top and bottom (insulated) would give another answer.  The run used
// to stop with "Special Boundaries don't Match": the top surface was meshed
// on its own and its nodes had no partners below, and the extrusion's map
// was read in the direction of a boundary path's.
TEST(Periodic3d, PeriodicAndAntiperiodicExtrusionsSolveToTheirClosedForms) {
    struct Case {
        const char* head;
        const char* profile;  // in z
        int k2;               // its -d2/dz2 over pi^2
        double sign;
    };
    const Case cases[] = {{"PERIODIC", "sin(2*pi*z + 0.3)", 4, 1}, {"ANTIPERIODIC", "sin(pi*z + 0.3)", 1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        check_grids("TITLE 'z periodic'\nCOORDINATES cartesian3\nSELECT\n  ngrid = 3\n  order = 2\n  errlim = 1e-6\n  ",
                    std::string("VARIABLES u\nDEFINITIONS\n  ue = ") + c.profile +
                        "*sin(pi*x)*sin(pi*y)\nEQUATIONS\n  u: div(grad(u)) + " + std::to_string(c.k2 + 2) +
                        "*pi^2*ue = 0\n" + c.head +
                        " EXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\nBOUNDARIES\n  REGION 1\n"
                        "    START(0, 0)\n    VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n"
                        "  TRANSFER(u) FILE 'run.dat'\n  SUMMARY('p')\n    REPORT(sqrt(integral((u - ue)^2))) AS 'l2'\n"
                        "END\n",
                    2, c.sign, 0.05);
    }
}
