// Integrals over a run's plane mesh, computed by the benchmarks themselves
// and not by the program's own quadrature, so that a benchmark's error
// measure does not lean on the code it measures.  Every straight triangle is
// integrated by the product of 5-point Gauss rules on the unit square
// collapsed onto it (exact to degree 9); the solution is evaluated from its
// nodal values by the element's own shape functions.  `check_integrals`
// integrates fields of known integral over the same mesh, so a fault in the
// rule shows before any error is reported.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "fem/elements/meshpoint.h"
#include "fem/elements/quadrature.h"
#include "mesh/model/cellrecord.h"
#include "solve/pdedat.h"

namespace meshintegral {

// The integral over the live cells of p's mesh of f(x, y, u), u the first
// variable's value there.
template <class Field>
double integrate(pdedat& p, Field f) {
    compmesh& m = *p.mesh;
    static const double g[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831, 0.9061798459386640};
    static const double w[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
                                0.2369268850561891};
    fem::element e;
    fem::localize q;
    cell_record rec;
    const bool values = p.values.count() >= 1;
    double sum = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        m.load_cell(rec, c);
        if (e.basis != m.basis || e.shape == nullptr) e.setup(fem::basis_selector(m.basis));
        fem::load_cell(e, rec);
        q.set_element(&e);
        const dpoint3 &A = m.POS[m.NODIX(c, 1)], &B = m.POS[m.NODIX(c, 2)], &C = m.POS[m.NODIX(c, 3)];
        const double area = 0.5 * std::fabs((B.x - A.x) * (C.y - A.y) - (C.x - A.x) * (B.y - A.y));
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) {
                // (s, t) on the unit square onto the triangle: b2 = s (1 - t), b3 = s t.  The
                // map's Jacobian is 2 area s, and the square's weights w_i w_j / 4.
                const double s = 0.5 * (g[i] + 1), t = 0.5 * (g[j] + 1);
                double b[3] = {1 - s, s * (1 - t), s * t};
                const double weight = 0.25 * w[i] * w[j] * 2 * area * s;
                double u = 0;
                if (values) {
                    q.set_natural(b);
                    q.eval_values();
                    for (int k = 1; k <= e.nodes; ++k) u += q.values[k] * p.values[1][e.nodix[k]];
                }
                const double x = b[0] * A.x + b[1] * B.x + b[2] * C.x, y = b[0] * A.y + b[1] * B.y + b[2] * C.y;
                sum += weight * f(x, y, u);
            }
    }
    return sum;
}

// The L2 norm of u - exact over p's mesh.
template <class Exact>
double l2_error(pdedat& p, Exact exact) {
    return std::sqrt(integrate(p, [&](double x, double y, double u) {
        const double d = u - exact(x, y);
        return d * d;
    }));
}

// A field of known integral over the mesh's domain.
struct known_field {
    const char* name;
    double (*f)(double x, double y);
    double integral;
};

// Integrates each field over p's mesh; prints and returns false when one is
// off its known integral by more than tol (relative to the larger of 1 and it).
template <std::size_t N>
bool check_integrals(pdedat& p, const known_field (&fields)[N], double tol, const char* mesh) {
    bool ok = true;
    for (const known_field& k : fields) {
        const double got = integrate(p, [&](double x, double y, double) { return k.f(x, y); });
        if (!(std::fabs(got - k.integral) <= tol * std::fmax(1.0, std::fabs(k.integral)))) {
            std::printf("FAILED: the integral of %s over %s is %.15g, not %.15g\n", k.name, mesh, got, k.integral);
            ok = false;
        }
    }
    return ok;
}

}  // namespace meshintegral
