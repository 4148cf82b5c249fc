// Integrals and error norms of real runs against known answers.
//
// The L2 projection of f = ((x + 2y)/3)^(ORDER+1) onto the mesh basis (the
// equation u - f = 0, whose assembly is exact for such an f) leaves an error
// orthogonal to the basis, so its squared norm is the Pythagorean defect
// |f|^2 - (u, f); the square integral (f known in closed form) and (u, f)
// (of the basis degree plus that of f) are exact for any rule that reaches
// that degree, while (u - f)^2 has one degree more.  The cell means of
// LUMP(f^2) sum to the square integral.  Poisson's equation with
// the solution sin(pi x) sin(pi y) reports SQRT(INTEGRAL((u - exact)^2)),
// which is set against the error of its VTK export integrated here by a
// product Gauss rule of degree 15 on each cell; the projection's boundary
// integral of (u - f)^2 likewise, along every side of the square.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

// The projection script of an ORDER and mesh density.
std::string projection_script(int order, int ngrid, double square, const std::string& exports) {
    std::ostringstream s;
    s.precision(17);
    s << "TITLE 'projection'\nSELECT\n    order = " << order << "\n    ngrid = " << ngrid
      << "\n    regrid = off\nCOORDINATES\n    cartesian2\nVARIABLES\n    u\nDEFINITIONS\n    f = ((x + 2*y)/3)^"
      << order + 1
      << "\nEQUATIONS\n    u: u - f = 0\nBOUNDARIES\n    REGION 'square'\n        START(0, 0)\n"
         "        LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n"
      << exports << "    SUMMARY('projection')\n        REPORT(INTEGRAL((u - f)^2)) AS 'square error'\n"
      << "        REPORT(" << square << " - INTEGRAL(u*f)) AS 'pythagoras'\n"
      << "        REPORT(BINTEGRAL((u - f)^2)) AS 'side error'\n"
      << "        REPORT(INTEGRAL(LUMP(f^2)) - " << square << ") AS 'lumped less exact'\nEND\n";
    return s.str();
}

// The integral of ((x + 2y)/3)^n over the unit square: the inclusion and
// exclusion of the corners of the antiderivative of (a.x)^n.
double power_integral(int n) {
    double s = std::pow(3.0, n + 2) - std::pow(2.0, n + 2) - 1;
    return s / (2.0 * (n + 1) * (n + 2)) / std::pow(3.0, n);
}

std::string poisson_script(int order, int ngrid) {
    return "TITLE 'poisson'\nSELECT\n    order = " + std::to_string(order) + "\n    ngrid = " + std::to_string(ngrid) +
           "\n    regrid = off\nCOORDINATES\n    cartesian2\nVARIABLES\n    u\nDEFINITIONS\n"
           "    exact = sin(pi*x)*sin(pi*y)\nEQUATIONS\n    u: div(grad(u)) + 2*pi^2*exact = 0\nBOUNDARIES\n"
           "    REGION 'square'\n        START(0, 0)\n"
           "        VALUE(u) = 0  LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n    VTK(u)\n"
           "    SUMMARY('poisson')\n        REPORT(SQRT(INTEGRAL((u - exact)^2))) AS 'L2 error'\nEND\n";
}

// The points, cells and point array u of a legacy VTK file of straight
// triangles (VTK types 5 and 22: vertices, then the middles of sides 01, 12, 20).
struct vtk_mesh {
    std::vector<double> xy;
    std::vector<std::vector<int>> cells;
    std::vector<double> u;
    explicit vtk_mesh(const std::string& text) {
        std::istringstream in(text);
        std::string word;
        while (in >> word) {
            if (word == "POINTS") {
                int n;
                in >> n >> word;
                xy.resize(std::size_t(2 * n));
                for (int i = 0; i < n; ++i) {
                    double z;
                    in >> xy[std::size_t(2 * i)] >> xy[std::size_t(2 * i + 1)] >> z;
                }
            } else if (word == "CELLS") {
                int n, total;
                in >> n >> total;
                cells.resize(std::size_t(n));
                for (auto& c : cells) {
                    int k;
                    in >> k;
                    c.resize(std::size_t(k));
                    for (int& v : c) in >> v;
                }
            } else if (word == "SCALARS") {
                std::string name, type, table, which;
                in >> name >> type >> table >> which;
                if (name != "u") continue;
                u.resize(xy.size() / 2);
                for (double& v : u) in >> v;
            }
        }
    }
    double x(int p) const { return xy[std::size_t(2 * p)]; }
    double y(int p) const { return xy[std::size_t(2 * p + 1)]; }
    // The exported function at barycentric point l of cell c.
    double value(const std::vector<int>& c, const double l[3]) const {
        auto at = [&](int i) { return u[std::size_t(c[std::size_t(i)])]; };
        if (c.size() == 3) return l[0] * at(0) + l[1] * at(1) + l[2] * at(2);
        double v = 0;
        for (int i = 0; i < 3; ++i) v += l[i] * (2 * l[i] - 1) * at(i);
        return v + 4 * (l[0] * l[1] * at(3) + l[1] * l[2] * at(4) + l[2] * l[0] * at(5));
    }
};

// Gauss-Legendre points and weights on [0, 1] by Newton's method on the Legendre recurrence.
void gauss_legendre(int n, std::vector<double>& t, std::vector<double>& w) {
    t.assign(std::size_t(n), 0);
    w.assign(std::size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        double x = std::cos(M_PI * (i + 0.75) / (n + 0.5)), dp = 1;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1, p1 = x;
            for (int k = 2; k <= n; ++k) {
                double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
                p0 = p1, p1 = p2;
            }
            dp = n * (x * p1 - p0) / (x * x - 1);
            double dx = p1 / dp;
            x -= dx;
            if (std::fabs(dx) < 1e-16) break;
        }
        t[std::size_t(i)] = 0.5 * (1 + x);
        w[std::size_t(i)] = 1 / ((1 - x * x) * dp * dp);
    }
}

// The integral of (u - g)^2 over the cells of the export: on each cell the
// collapsed square (b1, b2) = (s, t (1 - s)), eight Gauss points each way.
template <class G>
double cell_error(const vtk_mesh& m, G g) {
    std::vector<double> t, w;
    gauss_legendre(8, t, w);
    double sum = 0;
    for (const auto& c : m.cells) {
        const int a = c[0], b = c[1], d = c[2];
        const double area =
            0.5 * std::fabs((m.x(b) - m.x(a)) * (m.y(d) - m.y(a)) - (m.x(d) - m.x(a)) * (m.y(b) - m.y(a)));
        for (std::size_t i = 0; i < t.size(); ++i)
            for (std::size_t j = 0; j < t.size(); ++j) {
                const double l[3] = {t[i], t[j] * (1 - t[i]), 1 - t[i] - t[j] * (1 - t[i])};
                const double x = l[0] * m.x(a) + l[1] * m.x(b) + l[2] * m.x(d);
                const double y = l[0] * m.y(a) + l[1] * m.y(b) + l[2] * m.y(d);
                const double e = m.value(c, l) - g(x, y);
                sum += 2 * area * w[i] * w[j] * (1 - t[i]) * e * e;
            }
    }
    return sum;
}

// The integral of (u - g)^2 along the sides of the cells that lie on the
// unit square's boundary (both ends on the same side of it).
template <class G>
double side_error(const vtk_mesh& m, G g) {
    std::vector<double> t, w;
    gauss_legendre(8, t, w);
    auto on_side = [&](int p, int q) {
        const double tol = 1e-7;
        for (int axis = 0; axis < 2; ++axis)
            for (double edge : {0.0, 1.0}) {
                double a = axis ? m.y(p) : m.x(p), b = axis ? m.y(q) : m.x(q);
                if (std::fabs(a - edge) < tol && std::fabs(b - edge) < tol) return true;
            }
        return false;
    };
    double sum = 0;
    for (const auto& c : m.cells)
        for (int s = 0; s < 3; ++s) {
            const int i = s, j = (s + 1) % 3;
            const int p = c[std::size_t(i)], q = c[std::size_t(j)];
            if (!on_side(p, q)) continue;
            const double length = std::hypot(m.x(q) - m.x(p), m.y(q) - m.y(p));
            for (std::size_t k = 0; k < t.size(); ++k) {
                double l[3] = {0, 0, 0};
                l[i] = 1 - t[k], l[j] = t[k];
                const double x = (1 - t[k]) * m.x(p) + t[k] * m.x(q), y = (1 - t[k]) * m.y(p) + t[k] * m.y(q);
                const double e = m.value(c, l) - g(x, y);
                sum += length * w[k] * e * e;
            }
        }
    return sum;
}

}  // namespace

// The square of the projection error is its Pythagorean defect, at every
// ORDER: the square integral was low (at ORDER 1 even negative) when its
// rule missed the degree of (u - f)^2; LUMP's cell means of f^2, of that
// degree too, likewise sum to its integral.
TEST(IntegralRun, TheProjectionErrorSquaredIsItsPythagoreanDefect) {
    struct Case { int order, ngrid; };
    const Case cases[] = {{1, 6}, {2, 6}, {3, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE("ORDER " + std::to_string(c.order));
        e2e::sandbox box;
        const double norm2 = power_integral(2 * c.order + 2);
        box.write("projection.pde", projection_script(c.order, c.ngrid, norm2, ""));
        e2e::outcome o = box.run("projection.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        std::optional<double> square = e2e::reported(o.output, "square error");
        std::optional<double> defect = e2e::reported(o.output, "pythagoras");
        ASSERT_TRUE(square && defect) << o.output;
        EXPECT_GT(*defect, 0);
        EXPECT_NEAR(*square / *defect, 1.0, 2e-5) << *square << " against " << *defect;
        // The cell means of f^2 (of that degree too) sum to its integral.
        std::optional<double> lump = e2e::reported(o.output, "lumped less exact");
        ASSERT_TRUE(lump) << o.output;
        EXPECT_LT(std::fabs(*lump), 1e-12 * norm2);
    }
}

// The printed L2 error of a Poisson run is that of its exported solution,
// and so is the projection's boundary integral of its squared error: they
// were 7 to 10% low (Poisson) and a third low (ORDER 2 sides) before.
TEST(IntegralRun, ThePrintedErrorsAreThoseOfTheExportedSolution) {
    struct Case { int order, ngrid; };
    const Case cases[] = {{1, 10}, {1, 20}, {2, 6}, {2, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE("ORDER " + std::to_string(c.order));
        e2e::sandbox box;
        box.write("poisson.pde", poisson_script(c.order, c.ngrid));
        e2e::outcome o = box.run("poisson.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        std::optional<double> printed = e2e::reported(o.output, "L2 error");
        ASSERT_TRUE(printed) << o.output;
        vtk_mesh m(box.read("poisson_01.vtk"));
        ASSERT_FALSE(m.cells.empty()) << o.log;
        ASSERT_EQ(m.u.size(), m.xy.size() / 2);
        double truth = std::sqrt(cell_error(m, [](double x, double y) { return std::sin(M_PI * x) * std::sin(M_PI * y); }));
        EXPECT_NEAR(*printed / truth, 1.0, 2e-3) << *printed << " against " << truth;

        box.write("projection.pde", projection_script(c.order, c.ngrid, 0, "    VTK(u)\n"));
        o = box.run("projection.pde");
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        std::optional<double> side = e2e::reported(o.output, "side error");
        ASSERT_TRUE(side) << o.output;
        vtk_mesh pm(box.read("projection_01.vtk"));
        ASSERT_FALSE(pm.cells.empty()) << o.log;
        const int n = c.order + 1;
        auto f = [n](double x, double y) { return std::pow((x + 2 * y) / 3, n); };
        double along = side_error(pm, f);
        EXPECT_NEAR(*side / along, 1.0, 1e-4) << *side << " against " << along;
        double inside = cell_error(pm, f);
        std::optional<double> square = e2e::reported(o.output, "square error");
        ASSERT_TRUE(square) << o.output;
        EXPECT_NEAR(*square / inside, 1.0, 1e-4) << *square << " against " << inside;
    }
}
