// The scripts the export tests run.  A two-material bar: conductivity 1 on
// the left half, 3 on the right, held at 0 and 1 at its ends.  The flux is
// 3/4 everywhere, so u = 3x/4 on the left and 3/4 + (x - 1)/4 on the right,
// which quadratic cells reproduce exactly.  A heat run on the unit square
// decaying from its first mode.
#pragma once

#include <string>

namespace e2e {

// The bar's script with the given lines after CONTOUR(u) in its PLOTS section.
inline std::string bar_script(const std::string& exports) {
    return std::string(R"(TITLE 'two materials'
SELECT
    order = 2
COORDINATES
    cartesian2
VARIABLES
    u
DEFINITIONS
    k = 1
EQUATIONS
    u: div(k*grad(u)) = 0
BOUNDARIES
    REGION 'left'
        START(0, 0)
        NATURAL(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1)
        VALUE(u) = 0  LINE TO CLOSE
    REGION 'right'
        k = 3
        START(1, 0)
        NATURAL(u) = 0  LINE TO (2, 0)
        VALUE(u) = 1  LINE TO (2, 1)
        NATURAL(u) = 0  LINE TO (1, 1) TO CLOSE
PLOTS
    CONTOUR(u)
)") + exports + "END\n";
}

// The bar's temperature at x.
inline double bar_exact(double x) { return x <= 1 ? 0.75 * x : 0.75 + 0.25 * (x - 1); }

// The decaying square with the given title and SELECT lines, then the time
// range and PLOTS section given.
inline std::string decay_script(const std::string& title, const std::string& select, const std::string& time_and_plots) {
    return "TITLE '" + title + "'\nSELECT\n" + select + R"(COORDINATES
    cartesian2
VARIABLES
    u
INITIAL VALUES
    u = sin(pi*x)*sin(pi*y)
EQUATIONS
    u: div(grad(u)) = dt(u)
BOUNDARIES
    REGION 'square'
        START(0, 0)
        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
)" + time_and_plots + "END\n";
}

}  // namespace e2e
