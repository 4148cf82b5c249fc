// Steady systems of several variables through quorvan -S: a coupled flow
// whose pressure only a constant fixes, a variable the others leave at
// rounding level, and many uncoupled variables side by side.
//
// The flows are Stokes flows in the channel 0 < x < 2, 0 < y < 1 with
// viscosity 1e-3, the pressure stabilised by 1e-3 div(grad(p)).  Plane
// Poiseuille flow solves them exactly: u = 1.2 y (1 - y) (0.3 on the centre
// line), v = 0, p falling linearly by 8 visc U / H^2 = 2.4e-3 per unit length
// (4.8e-3 over the channel), whose flux 1e-3 x 2.4e-3 through the inlet the
// stabilisation's NATURAL condition gives.  Quadratic elements hold all three.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "e2e/e2e.h"

namespace {

// The channel with the given SELECT lines and outlet conditions; with heat,
// also T: div(grad(T)) + 2 = 0, T = y (1 - y) on the walls, which shares no
// term with the flow (T = y (1 - y) inside, 0.25 on the centre line).
std::string channel(const std::string& select, const std::string& outlet, bool heat = false) {
    const std::string t_value = heat ? " VALUE(T) = y*(1-y)" : "";
    return "TITLE 'channel'\nSELECT\n" + select + "VARIABLES\n    u v p" + (heat ? " T" : "") +
           "\nDEFINITIONS\n    visc = 1e-3\n    eps = 1e-3\n    inflow = 1.2*y*(1-y)\n"
           "    flux = eps*2.4e-3\n"
           "EQUATIONS\n    u: visc*div(grad(u)) - dx(p) = 0\n    v: visc*div(grad(v)) - dy(p) = 0\n"
           "    p: div(u,v) = eps*div(grad(p))\n" + (heat ? "    T: div(grad(T)) + 2 = 0\n" : "") +
           "BOUNDARIES\n    REGION 1\n        START(0,0) VALUE(u) = 0 VALUE(v) = 0 NATURAL(p) = 0" + t_value + "\n"
           "        LINE TO (2,0) " + outlet + "\n"
           "        LINE TO (2,1) VALUE(u) = 0 VALUE(v) = 0 NATURAL(p) = 0\n"
           "        LINE TO (0,1) VALUE(u) = inflow VALUE(v) = 0 NATURAL(p) = -flux\n"
           "        LINE TO CLOSE\n"
           "PLOTS\n    SUMMARY\n        REPORT(VAL(u, 1, 0.5)) AS 'umid'\n"
           "        REPORT(VAL(p, 0, 0.5) - VAL(p, 2, 0.5)) AS 'drop'\n"
           "        REPORT(GLOBALMAX(abs(v))) AS 'vmax'\n" + (heat ? "        REPORT(VAL(T, 1, 0.5)) AS 'heat'\n" : "") +
           "END\n";
}

// The grid lines of a run log: how many, and the last one's RMS ERR.
struct grids {
    int count = 0;
    double rms = -1;
};

grids grid_lines(const std::string& log) {
    static const std::regex line("GRID ([0-9]+) Nodes=[0-9]+ Cells=[0-9]+ RMS ERR= *([-+0-9.eE]+)");
    grids g;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        g.count = std::stoi((*it)[1]);
        g.rms = std::stod((*it)[2]);
    }
    return g;
}

const char* const free_warning = "fix P only up to an added constant";

}  // namespace

// Two channels.  Closed: velocity values on every wall, the inflow profile
// again at the outlet and flux conditions alone on the pressure, so that p
// is fixed only up to a constant; the run solves it with the warning, by the
// default method and DIRECT alike (DIRECT ended with "no unique solution",
// exit 5).  Open: the outlet natural for the velocities and p = 0 there,
// nothing free.  In both the cross velocity v is zero but for rounding and
// must not refine the mesh (it did without end): Poiseuille flow is exact on
// the first grid.
TEST(CoupledSystems, ChannelFlowsEndOnTheFirstGridWithPoiseuillesAnswer) {
    struct Case {
        const char* name;
        std::string select;
        std::string outlet;
        bool free;          // the warning of the free constant is expected
        double rms_limit;   // the RMS ERR of the last grid stays below
        bool heat = false;  // with the uncoupled T beside the flow
    };
    const std::string closed = "VALUE(u) = inflow VALUE(v) = 0 NATURAL(p) = flux";
    const std::string open = "NATURAL(u) = 0 VALUE(v) = 0 VALUE(p) = 0";
    // The iterative solves leave their tolerance's noise (1e-6 of ERRLIM 2e-3); DIRECT rounding.
    const Case cases[] = {
        {"pressure up to a constant", "", closed, true, 1e-4},
        {"pressure up to a constant, DIRECT", "    direct = on\n", closed, true, 1e-9},
        {"pressure up to a constant, ERRLIM 1e-4", "    errlim = 1e-4\n", closed, true, 1e-5},
        {"natural outlet", "", open, false, 1e-4},
        {"natural outlet, DIRECT", "    direct = on\n", open, false, 1e-9},
        // The flow's rows hold no columns of T, nor T's of the flow.
        {"pressure up to a constant, with heat", "", closed, true, 1e-4, true},
        {"natural outlet, with heat, DIRECT", "    direct = on\n", open, false, 1e-9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("channel.pde", channel(c.select, c.outlet, c.heat));
        e2e::outcome o = box.run("channel.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        EXPECT_EQ(o.output.find(free_warning) != std::string::npos, c.free) << o.output;
        const grids g = grid_lines(o.log);
        EXPECT_EQ(g.count, 1) << o.log;
        EXPECT_GE(g.rms, 0) << o.log;
        EXPECT_LT(g.rms, c.rms_limit) << o.log;
        auto umid = e2e::reported(o.output, "umid"), drop = e2e::reported(o.output, "drop");
        auto vmax = e2e::reported(o.output, "vmax");
        ASSERT_TRUE(umid && drop && vmax) << o.output;
        EXPECT_NEAR(*umid, 0.3, 1e-6) << o.output;
        EXPECT_NEAR(*drop, 4.8e-3, 1e-8) << o.output;
        EXPECT_LT(*vmax, 1e-8) << o.output;
        if (c.heat) {
            auto heat = e2e::reported(o.output, "heat");
            ASSERT_TRUE(heat.has_value()) << o.output;
            EXPECT_NEAR(*heat, 0.25, 1e-9) << o.output;
        }
    }
}

namespace {

// n uncoupled Poisson problems on the unit square, u_i: div(grad(u_i)) + i = 0
// with u_i = 0 on the boundary, reporting u_i / i at the centre for the first,
// the middle and the last.
std::string uncoupled(int n) {
    std::string variables, equations, values;
    for (int i = 1; i <= n; ++i) {
        const std::string u = "u" + std::to_string(i);
        variables += "    " + u + "\n";
        equations += "    " + u + ": div(grad(" + u + ")) + " + std::to_string(i) + " = 0\n";
        values += " VALUE(" + u + ") = 0";
    }
    auto report = [](int i) {
        return "        REPORT(VAL(u" + std::to_string(i) + ", 0.5, 0.5) / " + std::to_string(i) + ") AS 'centre" +
               std::to_string(i) + "'\n";
    };
    return "TITLE 'uncoupled'\nVARIABLES\n" + variables + "EQUATIONS\n" + equations +
           "BOUNDARIES\n    REGION 1\n        START(0,0)" + values +
           " LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nPLOTS\n    SUMMARY\n" + report(1) + report(n / 2) + report(n) +
           "END\n";
}

// The MEM= figure (kilobytes) of the last grid line of a run log, -1 without one.
long last_memory(const std::string& log) {
    static const std::regex line("GRID [0-9]+ .* MEM=([0-9]+)");
    long mem = -1;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        mem = std::stol((*it)[1]);
    return mem;
}

}  // namespace

// Equations that share no term keep no matrix entries, error factors or
// local solves between their variables: twice the variables take about
// twice the memory (the full node blocks took four times, 2.5 GB for 100
// variables on this mesh), and every u_i is i times the unit square's
// Poisson solution, 0.0736713 at the centre.
TEST(CoupledSystems, UncoupledVariablesTakeMemoryInProportion) {
    const int counts[] = {50, 100, 200};
    long previous = 0;
    for (int n : counts) {
        SCOPED_TRACE(std::to_string(n) + " variables");
        e2e::sandbox box;
        box.write("uncoupled.pde", uncoupled(n));
        e2e::outcome o = box.run("uncoupled.pde", 120);
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        for (int i : {1, n / 2, n}) {
            auto centre = e2e::reported(o.output, "centre" + std::to_string(i));
            ASSERT_TRUE(centre.has_value()) << o.output;
            EXPECT_NEAR(*centre, 0.0736713, 2e-5) << i;
        }
        const long mem = last_memory(o.log);
        ASSERT_GT(mem, 0) << o.log;
        // Linear growth doubles it; what the analysis keeps of every pair of variables adds a little more.
        if (previous > 0) {
            EXPECT_LT(double(mem), 2.5 * double(previous)) << o.log;
        }
        previous = mem;
    }
}
