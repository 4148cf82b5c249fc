// Contact resistance end to end: scripts with a CONTACT boundary between
// two materials, run hidden, read back from their summaries, logs and mesh
// exports.  The answers are closed-form: a bar whose halves are joined
// through a resistance R, and a heated disk inside a ring, both with the
// temperature jump across the contact equal to R times the heat flux.  The
// runs refine next to the contact at orders 1 to 3, on a straight and on a
// curved contact, and the refined cells there keep their shape.  A CONTACT
// value enters with the sign opposite to a NATURAL one (the flux leaving
// its side), so the resistance is JUMP/R or -JUMP/R as the equation's
// divergence term is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"
#include "e2e/vtkmesh.h"

namespace {

// The bar 0 < x < 2, conductivity 1 on the left half and 3 on the right, a
// contact of resistance R = 1/2 at x = 1, the source pi^2 sin(pi x) in the
// left half, temperature 0 at x = 0 and 1 at x = 2.  With heat flux q across
// the contact: u = sin(pi x) + a x on the left, u = 1 + b (x - 2) on the
// right, flux continuity pi - a = -3b = q and the jump a - (1 - b) = q R give
// a = (6 + 5 pi) / 11 and b = (a - pi) / 3.
const double bar_a = (6 + 5 * M_PI) / 11, bar_b = (bar_a - M_PI) / 3;
double bar_exact(double x) { return x < 1 ? std::sin(M_PI * x) + bar_a * x : 1 + bar_b * (x - 2); }

// The disk r < 1 (conductivity 1, source 4) inside the ring 1 < r < 2
// (conductivity 3) held at 0 on r = 2, the contact R = 1/2 on r = 1: the
// flux through r = 1 is 2 per unit length, so u = (2/3) ln(2/r) in the
// ring and u = 2 + (2/3) ln 2 - r^2 in the disk (the jump 2 R = 1).
double disk_exact(double r) { return r < 1 ? 2 + (2.0 / 3) * std::log(2.0) - r * r : (2.0 / 3) * std::log(2 / r); }

std::string bar_script(int order, const char* errlim) {
    return std::string("TITLE 'contact bar'\nSELECT\n    errlim = ") + errlim + "\n    order = " +
           std::to_string(order) + R"(
VARIABLES
    temp
DEFINITIONS
    k = 1
    R = 0.5
    s = pi^2*sin(pi*x)
EQUATIONS
    temp: div(k*grad(temp)) + s = 0
BOUNDARIES
    REGION 'left'
        START(0, 0)
        NATURAL(temp) = 0  LINE TO (1, 0)
        CONTACT(temp) = JUMP(temp)/R  LINE TO (1, 1)
        NATURAL(temp) = 0  LINE TO (0, 1)
        VALUE(temp) = 0  LINE TO CLOSE
    REGION 'right'
        k = 3
        s = 0
        START(1, 0)
        NATURAL(temp) = 0  LINE TO (2, 0)
        VALUE(temp) = 1  LINE TO (2, 1)
        NATURAL(temp) = 0  LINE TO (1, 1)
        CONTACT(temp) = JUMP(temp)/R  LINE TO CLOSE
PLOTS
    VTKLIN(temp)
    SUMMARY('bar')
        REPORT(VAL(temp, 0.5, 0.5)) AS 'p1'
        REPORT(VAL(temp, 0.9, 0.3)) AS 'p2'
        REPORT(VAL(temp, 1.1, 0.7)) AS 'p3'
        REPORT(VAL(temp, 1.5, 0.5)) AS 'p4'
END
)";
}

std::string disk_script(int order, const char* errlim) {
    return std::string("TITLE 'contact disk'\nSELECT\n    errlim = ") + errlim + "\n    order = " +
           std::to_string(order) + R"(
VARIABLES
    temp
DEFINITIONS
    k = 1
    R = 0.5
    s = 4
EQUATIONS
    temp: div(k*grad(temp)) + s = 0
BOUNDARIES
    REGION 'ring'
        k = 3
        s = 0
        START(2, 0)
        VALUE(temp) = 0  ARC(CENTER = 0, 0) ANGLE = 360
    REGION 'disk'
        START(1, 0)
        CONTACT(temp) = JUMP(temp)/R  ARC(CENTER = 0, 0) ANGLE = 360
PLOTS
    VTKLIN(temp)
    SUMMARY('disk')
        REPORT(VAL(temp, 0, 0)) AS 'p1'
        REPORT(VAL(temp, 0.9, 0)) AS 'p2'
        REPORT(VAL(temp, 0, -1.1)) AS 'p3'
        REPORT(VAL(temp, -1.5, 0)) AS 'p4'
END
)";
}

// The least interior angle (degrees) of the triangles of a legacy VTK file.
double least_vtk_angle(const std::string& text) { return e2e::vtk_mesh(text).least_angle(); }

}  // namespace

TEST(Contact, RefinedRunsNextToAContactGiveTheKnownTemperatures) {
    struct Case {
        const char* name;
        bool disk;
        int order;
        const char* errlim;
        double tol;
    };
    const Case cases[] = {
        {"straight, order 1", false, 1, "1e-4", 2e-3}, {"straight, order 2", false, 2, "1e-4", 2e-4},
        {"straight, order 3", false, 3, "1e-5", 1e-4}, {"curved, order 1", true, 1, "1e-3", 4e-2},
        {"curved, order 2", true, 2, "1e-4", 1e-3},    {"curved, order 3", true, 3, "1e-5", 1e-4},
    };
    // Where the summaries look: two points on each side of the contact.
    const double bar_at[4] = {0.5, 0.9, 1.1, 1.5};
    const double disk_at[4] = {0, 0.9, 1.1, 1.5};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("contact.pde", c.disk ? disk_script(c.order, c.errlim) : bar_script(c.order, c.errlim));
        const e2e::outcome o = box.run("contact.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        // The run refined: the contact sides were split at least once.
        EXPECT_NE(o.log.find("GRID 2 "), std::string::npos) << o.log;
        for (int i = 0; i < 4; ++i) {
            const std::string label = "p" + std::to_string(i + 1);
            SCOPED_TRACE(label);
            const auto got = e2e::reported(o.output, label);
            ASSERT_TRUE(got.has_value()) << o.output;
            EXPECT_NEAR(*got, c.disk ? disk_exact(disk_at[i]) : bar_exact(bar_at[i]), c.tol);
        }
        // The cells next to the contact keep their shape (the same domains
        // with a plain interface refine to 14 degrees and more).
        ASSERT_TRUE(box.exists("contact_01.vtk")) << o.log;
        EXPECT_GE(least_vtk_angle(box.read("contact_01.vtk")), 12.0);
    }
}

TEST(Contact, TheResistanceFollowsTheSignOfTheDivergenceTerm) {
    QV_E2E_NEEDS_PAINTING();
    // The example's bar without a source: conductivities 1 and 3, R = 1/2,
    // so the heat flux is 1/(1 + R + 1/3) = 6/11 and the jump 3/11.
    struct Case {
        const char* equation;
        const char* contact;
    };
    const Case cases[] = {
        {"div(k*grad(temp)) = 0", "JUMP(temp)/R"},
        {"-div(k*grad(temp)) = 0", "-JUMP(temp)/R"},
    };
    const double q = 6.0 / 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.equation);
        e2e::sandbox box;
        box.copy_example("contact.pde");
        std::string text = box.read("contact.pde");
        auto replace_all = [&](const std::string& from, const std::string& to) {
            for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
                text.replace(at, from.size(), to);
        };
        replace_all("temp: div(k*grad(temp)) = 0", std::string("temp: ") + c.equation);
        replace_all("CONTACT(temp) = JUMP(temp)/R", std::string("CONTACT(temp) = ") + c.contact);
        box.write("contact.pde", text);
        const e2e::outcome o = box.run("contact.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        struct Value {
            const char* label;
            double want;
        };
        const Value values[] = {
            {"left of the contact", q},
            {"right of the contact", 1 - q / 3},
            {"flux in the left half", q},
            {"flux in the right half", q},
        };
        for (const Value& v : values) {
            SCOPED_TRACE(v.label);
            const auto got = e2e::reported(o.output, v.label);
            ASSERT_TRUE(got.has_value()) << o.output;
            EXPECT_NEAR(*got, v.want, 1e-5);
        }
    }
}
