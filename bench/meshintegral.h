// Integrals over a run's plane mesh, computed by the benchmarks themselves
// and not by the program's own quadrature, so that a benchmark's error
// measure does not lean on the code it measures.  Every straight triangle is
// integrated by the product of 5-point Gauss rules on the unit square
// collapsed onto it (exact to degree 9), every straight tetrahedron by that
// on the unit cube collapsed onto it (degree 9 too); the solution is evaluated from its
// nodal values by the element's own shape functions.  `check_integrals`
// integrates fields of known integral over the same mesh, so a fault in the
// rule shows before any error is reported.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "fem/elements/basis.h"
#include "fem/elements/meshpoint.h"
#include "fem/elements/quadrature.h"
#include "mesh/model/cellrecord.h"
#include "solve/pdedat.h"

namespace meshintegral {

// The integral over the live cells of p's mesh of f(x, y, z, u), u the first
// variable's value there.  Plane cells take the 5 x 5 rule on the square
// collapsed onto the triangle; tetrahedra the 5 x 5 x 5 rule on the cube
// collapsed onto them (exact to degree 9 as well).
template <class Field>
double integrate_xyz(pdedat& p, Field f) {
    compmesh& m = *p.mesh;
    static const double g[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831, 0.9061798459386640};
    static const double w[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
                                0.2369268850561891};
    fem::element e;
    fem::localize q;
    cell_record rec;
    const bool values = p.values.count() >= 1;
    double sum = 0;
    // One point: natural coordinates b (as many as the cell has vertices) and its weight.
    auto add = [&](const dpoint3* const* V, int nv, double* b, double weight) {
        double u = 0;
        if (values) {
            q.set_natural(b);
            q.eval_values();
            for (int k = 1; k <= e.nodes; ++k) u += q.values[k] * p.values[1][e.nodix[k]];
        }
        double x = 0, y = 0, z = 0;
        for (int k = 0; k < nv; ++k) x += b[k] * V[k]->x, y += b[k] * V[k]->y, z += b[k] * V[k]->z;
        sum += weight * f(x, y, z, u);
    };
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        m.load_cell(rec, c);
        if (e.basis != m.basis || e.shape == nullptr) e.setup(fem::basis_selector(m.basis));
        fem::load_cell(e, rec);
        q.set_element(&e);
        const bool solid = fem::basis_dimension[fem::basis_selector(m.basis)] == 3;
        const int nv = solid ? 4 : 3;
        const dpoint3* V[4];
        for (int k = 0; k < nv; ++k) V[k] = &m.POS[m.NODIX(c, k + 1)];
        if (!solid) {
            const dpoint3 &A = *V[0], &B = *V[1], &C = *V[2];
            const double area = 0.5 * std::fabs((B.x - A.x) * (C.y - A.y) - (C.x - A.x) * (B.y - A.y));
            for (int i = 0; i < 5; ++i)
                for (int j = 0; j < 5; ++j) {
                    // (s, t) on the unit square onto the triangle: b2 = s (1 - t), b3 = s t.  The
                    // map's Jacobian is 2 area s, and the square's weights w_i w_j / 4.
                    const double s = 0.5 * (g[i] + 1), t = 0.5 * (g[j] + 1);
                    double b[4] = {1 - s, s * (1 - t), s * t, 0};
                    add(V, nv, b, 0.25 * w[i] * w[j] * 2 * area * s);
                }
            continue;
        }
        const dpoint3 &A = *V[0], &B = *V[1], &C = *V[2], &D = *V[3];
        const double ux = B.x - A.x, uy = B.y - A.y, uz = B.z - A.z, vx = C.x - A.x, vy = C.y - A.y, vz = C.z - A.z,
                     wx = D.x - A.x, wy = D.y - A.y, wz = D.z - A.z;
        const double volume =
            std::fabs(ux * (vy * wz - vz * wy) - uy * (vx * wz - vz * wx) + uz * (vx * wy - vy * wx)) / 6;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j)
                for (int k = 0; k < 5; ++k) {
                    // (r, s, t) on the unit cube onto the tetrahedron: b2 = r, b3 = (1 - r) s,
                    // b4 = (1 - r)(1 - s) t.  The map's Jacobian is 6 volume (1 - r)^2 (1 - s),
                    // and the cube's weights w_i w_j w_k / 8.
                    const double r = 0.5 * (g[i] + 1), s = 0.5 * (g[j] + 1), t = 0.5 * (g[k] + 1);
                    double b[4] = {0, r, (1 - r) * s, (1 - r) * (1 - s) * t};
                    b[0] = 1 - b[1] - b[2] - b[3];
                    add(V, nv, b, 0.125 * w[i] * w[j] * w[k] * 6 * volume * (1 - r) * (1 - r) * (1 - s));
                }
    }
    return sum;
}

// integrate_xyz of a plane field f(x, y, u).
template <class Field>
double integrate(pdedat& p, Field f) {
    return integrate_xyz(p, [&](double x, double y, double, double u) { return f(x, y, u); });
}

// The L2 norm of u - exact over p's mesh.
template <class Exact>
double l2_error(pdedat& p, Exact exact) {
    return std::sqrt(integrate(p, [&](double x, double y, double u) {
        const double d = u - exact(x, y);
        return d * d;
    }));
}

// The L2 norm of u - exact(x, y, z) over p's mesh.
template <class Exact>
double l2_error_xyz(pdedat& p, Exact exact) {
    return std::sqrt(integrate_xyz(p, [&](double x, double y, double z, double u) {
        const double d = u - exact(x, y, z);
        return d * d;
    }));
}

// A field of known integral over the mesh's domain.
struct known_field {
    const char* name;
    double (*f)(double x, double y);
    double integral;
};

// The same in three dimensions.
struct known_field3 {
    const char* name;
    double (*f)(double x, double y, double z);
    double integral;
};

inline double field_at(const known_field& k, double x, double y, double) { return k.f(x, y); }
inline double field_at(const known_field3& k, double x, double y, double z) { return k.f(x, y, z); }

// Integrates each field over p's mesh; prints and returns false when one is
// off its known integral by more than tol (relative to the larger of 1 and it).
template <class Known, std::size_t N>
bool check_integrals(pdedat& p, const Known (&fields)[N], double tol, const char* mesh) {
    bool ok = true;
    for (const Known& k : fields) {
        const double got = integrate_xyz(p, [&](double x, double y, double z, double) { return field_at(k, x, y, z); });
        if (!(std::fabs(got - k.integral) <= tol * std::fmax(1.0, std::fabs(k.integral)))) {
            std::printf("FAILED: the integral of %s over %s is %.15g, not %.15g\n", k.name, mesh, got, k.integral);
            ok = false;
        }
    }
    return ok;
}

// Prints a program's reported error beside the one integrated here (after
// indent); false when they differ by more than tol relative to the latter.
inline bool reported_agrees(double reported, double integrated, double tol, const char* indent) {
    const bool ok = std::fabs(reported - integrated) <= tol * integrated;
    std::printf("%sreported L2 error %.4e, integrated here %.4e: %s\n", indent, reported, integrated,
                ok ? "they agree" : "they DIFFER");
    return ok;
}

}  // namespace meshintegral
