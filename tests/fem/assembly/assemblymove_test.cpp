// Assembly on moving meshes built in code: a heat equation for u whose mesh
// coordinates are moved by the variables v (x) and w (y), each solving
// div(grad) = 0 on the alternate (previous) node positions.  The node
// positions follow the movers as the time stepper sets them (node i sits at
// the movers' values at node i), so the residual depends on the movers both
// through its terms and through its cells: the Jacobian against central
// differences of the residual (and the time Jacobian with TMOVEJ against
// those of the time vector), in one and two dimensions for linear and
// quadratic cells and on linear and quadratic tetrahedra; without MOVEJAC the movers'
// columns of u's rows hold nothing; the same bits for 1, 2 and 8 workers;
// and the variables of the second pass assembled on the alternate positions
// exactly as on a mesh whose own positions are those.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <string>
#include <vector>

#include "base/runtime/servicethread.h"
#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "expr/exprparse.h"
#include "fem/asmcheck.h"
#include "fem/assembly/assembly.h"
#include "fem/gridhelp.h"
#include "mesh/model/coremesh.h"
#include "numeric/sparse/sparsemx.h"

namespace {

// u with the given equation; v moves x and (in two and three dimensions) w
// moves y, each by div(grad) = 0 in the second pass (z stays where it is).  With a flux, u has that natural
// condition on every outer side; else the sides are natural with no flux.
struct moving_problem {
    asmcheck::one_region_problem P;
    formulas F;
    int dim, nm;  // the dimension and the movers
    int flux_bc = 0;

    moving_problem(int dimension, const char* equation, const char* flux = nullptr)
        : dim(dimension), nm(std::min(dimension, 2)) {
        static const char* const names[3] = {"u", "v", "w"};
        static const char* const movers[3] = {nullptr, "div(grad(v))", "div(grad(w))"};
        P.coded = 1;
        P.dimension = dimension;
        P.field_count = 1 + nm;
        P.compartment_count = 1;
        P.time_dependent = 1;
        P.moving = 1;
        for (int v = 1; v <= 1 + nm; ++v) {
            P.variables.new_variable(nullptr, textloc{}, 0);
            P.names.emplace_back(names[v - 1]);
            P.global_flags.push_back(0);
            P.further_group.append(std::uint16_t(v));
        }
        for (int k = 1; k <= nm; ++k) {
            P.mesh_motion[k] = 1 + k;
            P.variables.at(1 + k)->mesh_mover = k;
        }
        F.construct(&P);
        P.forms = &F;
        for (int v = 1; v <= 1 + nm; ++v) eqns::new_equation(F.equations);
        eqns::set_equation(F.equations, 1, testparse::parse(equation));
        for (int v = 2; v <= 1 + nm; ++v) eqns::set_equation(F.equations, v, testparse::parse(movers[v - 1]));
        if (flux) {
            flux_bc = F.bcs.new_bc();
            F.bcs.set_bc(flux_bc, testparse::parse(flux), bc_natural, 1, 1);
        }
        F.analyze_eq(&P);
    }
    fem::assembly_input input(coremesh& m, const dpoint3vector* alternate) {
        fem::assembly_input in;
        in.mesh = &m;
        in.problem = &F;
        in.run = &P;
        in.params = &F.params;
        in.nvars = 1 + nm;
        in.boundary_bc = [this](int id, int v) { return v == 1 && id >= 1 && id <= 4 ? flux_bc : 0; };
        in.moving = true;
        for (int k = 1; k <= nm; ++k) in.movers[k] = 1 + k;
        in.pass.assign(std::size_t(2 + nm), 1);
        in.pass[0] = in.pass[1] = 0;
        in.npasses = 1;
        in.alternate = alternate;
        return in;
    }
};

using asmcheck::random_vector;

// The node positions from the movers' values in u (as the time stepper sets them).
void follow_movers(coremesh& m, const fem::assembly& A, const dvector& u, int dim) {
    dvector2 values;
    A.unpack(u, values);
    for (int n = 1; n <= m.NODES; ++n) {
        m.POS[n].x = values[2][n];
        if (dim >= 2) m.POS[n].y = values[3][n];
    }
}

// u: random values; the movers: the node positions shifted by up to a twentieth of a cell.
dvector start_values(const coremesh& m, const fem::assembly& A, int dim, double cell) {
    const fem::equation_map& q = A.equations();
    dvector u = random_vector(q.nunknowns, 11);
    dvector shift = random_vector(q.nunknowns, 21, -0.05 * cell, 0.05 * cell);
    for (int r = 1; r <= q.nunknowns; ++r) {
        const int v = q.row_variable[r], n = q.row_node[r];
        if (v == 2) u[r] = m.POS[n].x + shift[r];
        if (v == 3 && dim >= 2) u[r] = m.POS[n].y + shift[r];
    }
    return u;
}

// The unit cube in five tetrahedra, every face with boundary id 2.
void cube(coremesh& m) {
    auto positive = [&](int a, int b, int c, int d) {
        if (m.node_volume(a, b, c, d) < 0) std::swap(a, b);
        m.new_tetra(a, b, c, d, 1);
    };
    for (int i = 0; i < 8; ++i) m.new_node_xyz(i & 1, (i >> 1) & 1, (i >> 2) & 1, 0);
    positive(2, 3, 5, 8);
    positive(1, 2, 3, 5);
    positive(4, 2, 3, 8);
    positive(6, 2, 5, 8);
    positive(7, 3, 5, 8);
    m.resolve_nabors3(0);
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int k = 1; k <= 4; ++k)
            if (m.NABOR(c, k) == 0) m.BDID(c, k) = 2;
}

// The cube's tetrahedra made quadratic: a shared node at each edge's midpoint.
void quadratic_cube(coremesh& m) {
    cube(m);
    const int nc = m.NCELLS;
    std::vector<std::array<int, 4>> vertices(std::size_t(nc + 1));
    for (int c = 1; c <= nc; ++c)
        for (int v = 0; v < 4; ++v) vertices[std::size_t(c)][std::size_t(v)] = m.NODIX(c, v + 1);
    m.set_basis(meshbasis::tet10);
    std::map<std::pair<int, int>, int> middle;
    for (int c = 1; c <= nc; ++c) {
        const auto& vx = vertices[std::size_t(c)];
        for (int v = 0; v < 4; ++v) m.NODIX(c, v + 1) = vx[std::size_t(v)];
        for (int j = 5; j <= 10; ++j) {
            const double* b = meshbasis::node_coords[meshbasis::tet10][j];
            int ends[2] = {0, 0}, n = 0;
            for (int v = 0; v < 4 && n < 2; ++v)
                if (b[v] > 0.25) ends[n++] = vx[std::size_t(v)];
            const std::pair<int, int> key{std::min(ends[0], ends[1]), std::max(ends[0], ends[1])};
            auto it = middle.find(key);
            if (it == middle.end()) {
                const dpoint3 p = 0.5 * (m.POS[ends[0]] + m.POS[ends[1]]);
                it = middle.emplace(key, m.new_node_xyz(p.x, p.y, p.z, 0)).first;
            }
            m.NODIX(c, j) = it->second;
        }
    }
}

coremesh* new_mesh(int dim, int degree) {
    auto b = dim == 1 ? (degree == 1 ? meshbasis::lin2 : meshbasis::lin3)
             : dim == 2 ? (degree == 1 ? meshbasis::tri3 : meshbasis::tri6)
                        : meshbasis::tet4;
    coremesh* m = new coremesh(b);
    if (dim == 1) gridhelp::line_grid(*m, 6, degree, 0.1);
    else if (dim == 2) gridhelp::grid(*m, 4, degree, 0.2);
    else if (degree == 2) quadratic_cube(*m);
    else cube(*m);
    return m;
}

dpoint3vector copy_positions(const coremesh& m) {
    dpoint3vector p(m.NODES);
    for (int n = 1; n <= m.NODES; ++n) p[n] = m.POS[n];
    return p;
}

double largest(const dvector& a) {
    double s = 0;
    for (int i = 1; i <= a.count(); ++i) s = std::max(s, std::fabs(a[i]));
    return s;
}

// The largest |dG/du v - Jv|, the derivative by central differences of G
// along v (the positions following the movers) at steps eps and eps/2 with
// Richardson's extrapolation, so that the curved cells' strong dependence on
// their nodes leaves an error of order eps^4.
template <class G>
double difference_error(coremesh& m, const fem::assembly& A, int dim, const dvector& u, const dvector& v,
                        const dvector& Jv, G g) {
    const int n = u.count();
    auto central = [&](double eps, dvector& d) {
        dvector up(n), um(n), Gp, Gm;
        for (int i = 1; i <= n; ++i) up[i] = u[i] + eps * v[i], um[i] = u[i] - eps * v[i];
        follow_movers(m, A, up, dim);
        g(Gp, up);
        follow_movers(m, A, um, dim);
        g(Gm, um);
        follow_movers(m, A, u, dim);
        d.create(n);
        for (int i = 1; i <= n; ++i) d[i] = (Gp[i] - Gm[i]) / (2 * eps);
    };
    const double eps = 1e-4;
    dvector d1, d2;
    central(eps, d1);
    central(eps / 2, d2);
    double worst = 0;
    for (int i = 1; i <= n; ++i) worst = std::max(worst, std::fabs((4 * d2[i] - d1[i]) / 3 - Jv[i]));
    return worst;
}

struct move_case {
    int dim, degree;
    double offset = 0;  // the mesh shifted by this much along x and y
};
const move_case move_cases[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
// A nonlinear heat equation with a position-dependent source (x and y become
// the movers).  The Jacobian of a moving mesh takes the derivatives of the
// time terms that do not pass through dt(u) (the time stepper solves F + T
// at once), so the residual's check uses a constant time coefficient.
const char* const heat = "div((1 + u*u)*grad(u)) + 2 + x*u + y - 2*dt(u)";
const char* const heat_nonlinear_time = "div((1 + u*u)*grad(u)) + 2 + x*u + y - (1 + u*u)*dt(u)";

}  // namespace

TEST(AssemblyMove, JacobianMatchesDifferencesOfTheResidualOnTheMovingMesh) {
    // Without a boundary flux, and with one of the solution and the position
    // (the sides' lengths and normals move with the nodes as well).
    // The five-tetrahedron cube (x and y moved) as well.
    std::vector<move_case> cases(std::begin(move_cases), std::end(move_cases));
    cases.push_back({3, 1});
    cases.push_back({3, 2});
    cases.push_back({2, 2, 1e4});  // far from the origin: the cells' steps keep their precision
    for (const char* flux : {static_cast<const char*>(nullptr), "0.5 + x*u - u*u"})
    for (const move_case& k : cases) {
        SCOPED_TRACE("dimension " + std::to_string(k.dim) + ", degree " + std::to_string(k.degree) +
                     (flux ? ", flux" : "") + (k.offset != 0 ? ", offset" : ""));
        moving_problem pr(k.dim, heat, flux);
        std::unique_ptr<coremesh> m(new_mesh(k.dim, k.degree));
        for (int i = 1; i <= m->NODES; ++i) m->POS[i].x += k.offset, m->POS[i].y += k.offset;
        const dpoint3vector alternate = copy_positions(*m);
        fem::assembly A(pr.input(*m, &alternate));
        A.map();
        ASSERT_TRUE(A.motion_terms());
        const int n = A.equations().nunknowns;
        const dvector u = start_values(*m, A, k.dim, k.dim == 1 ? 1.0 / 6 : k.dim == 2 ? 0.25 : 1.0);
        const dvector udot = random_vector(n, 12), v = random_vector(n, 13);
        follow_movers(*m, A, u, k.dim);
        SparseMx J;
        A.jacobian(J, u, udot, nullptr);
        dvector Jv;
        J.mv(Jv, v);
        const double scale = largest(Jv);
        const double worst = difference_error(*m, A, k.dim, u, v, Jv, [&](dvector& F, const dvector& x) {
            A.residual(F, x, udot, nullptr);
        });
        // Far from the origin the coordinates hold fewer digits of the cells.
        EXPECT_LT(worst, (k.offset != 0 ? 1e-6 : 1e-7) * scale) << "scale " << scale;
        EXPECT_GT(scale, 0.5);
        // Without the mesh-motion columns the Jacobian misses the cells' change.
        fem::assembly_input off = pr.input(*m, &alternate);
        off.movejac = false;
        fem::assembly B(off);
        B.map();
        EXPECT_FALSE(B.motion_terms());
        SparseMx J0;
        B.jacobian(J0, u, udot, nullptr);
        dvector J0v;
        J0.mv(J0v, v);
        const double worst0 = difference_error(*m, B, k.dim, u, v, J0v, [&](dvector& F, const dvector& x) {
            B.residual(F, x, udot, nullptr);
        });
        EXPECT_GT(worst0, 1e-2 * scale);
    }
}

TEST(AssemblyMove, TimeJacobianTakesThePositionDerivativesWithTmovej) {
    // The time vector depends on the movers only through the cells: with TMOVEJ
    // the time Jacobian adds dT/d(positions) at the movers' columns, which the
    // differences of T along the movers alone give; without it the time
    // Jacobian is that of a mesh standing still.
    for (const move_case& k : move_cases) {
        SCOPED_TRACE("dimension " + std::to_string(k.dim) + ", degree " + std::to_string(k.degree));
        moving_problem pr(k.dim, heat_nonlinear_time);
        std::unique_ptr<coremesh> m(new_mesh(k.dim, k.degree));
        const dpoint3vector alternate = copy_positions(*m);
        fem::assembly_input with = pr.input(*m, &alternate), still = with;
        with.tmovej = true;
        still.moving = false;
        fem::assembly A(with), B(pr.input(*m, &alternate)), C(still);
        A.map(), B.map(), C.map();
        const fem::equation_map& q = A.equations();
        const int n = q.nunknowns;
        const dvector u = start_values(*m, A, k.dim, k.dim == 1 ? 1.0 / 6 : 0.25);
        const dvector udot = random_vector(n, 12);
        dvector v = random_vector(n, 13);
        for (int r = 1; r <= n; ++r)
            if (q.row_variable[r] == 1) v[r] = 0;  // along the movers only
        follow_movers(*m, A, u, k.dim);
        SparseMx Mon, Moff, Mstill;
        A.time_jacobian(Mon, u, udot, nullptr);
        B.time_jacobian(Moff, u, udot, nullptr);
        C.time_jacobian(Mstill, u, udot, nullptr);
        dvector a, b, c, d(n);
        Mon.mv(a, v);
        Moff.mv(b, v);
        Mstill.mv(c, v);
        for (int i = 1; i <= n; ++i) {
            d[i] = a[i] - b[i];
            ASSERT_EQ(b[i], c[i]) << i;
        }
        const double scale = largest(d);
        EXPECT_GT(scale, 0.01);
        const double worst = difference_error(*m, A, k.dim, u, v, d, [&](dvector& T, const dvector& x) {
            A.time_residual(T, x, udot, nullptr);
        });
        EXPECT_LT(worst, 1e-7 * scale) << "scale " << scale;
    }
}

TEST(AssemblyMove, WithoutMovejacTheMoversColumnsOfUHoldNothing) {
    // An equation that reads no coordinate: its rows' entries at the movers'
    // columns are the cells' change alone, present with MOVEJAC, 0 without.
    moving_problem pr(2, "div(grad(u)) + u*u - dt(u)");
    for (bool movejac : {true, false}) {
        SCOPED_TRACE(movejac ? "MOVEJAC" : "no MOVEJAC");
        std::unique_ptr<coremesh> m(new_mesh(2, 2));
        const dpoint3vector alternate = copy_positions(*m);
        fem::assembly_input in = pr.input(*m, &alternate);
        in.movejac = movejac;
        in.tmovej = true;
        fem::assembly A(in);
        A.map();
        const fem::equation_map& q = A.equations();
        const int n = q.nunknowns;
        const dvector u = start_values(*m, A, 2, 0.25), udot = random_vector(n, 12);
        follow_movers(*m, A, u, 2);
        SparseMx J, M;
        A.jacobian(J, u, udot, nullptr);
        A.time_jacobian(M, u, udot, nullptr);
        double big = 0, bigM = 0;
        for (int r = 1; r <= n; ++r) {
            if (q.row_variable[r] != 1) continue;
            const ldvector& row = J.row(r);
            for (int p = 1; p <= row.count(); ++p)
                if (q.row_variable[row.key(p)] != 1) big = std::max(big, std::fabs(row.value(p)));
            const ldvector& mrow = M.row(r);
            for (int p = 1; p <= mrow.count(); ++p)
                if (q.row_variable[mrow.key(p)] != 1) bigM = std::max(bigM, std::fabs(mrow.value(p)));
        }
        if (movejac) {
            EXPECT_GT(big, 0.1);
            EXPECT_GT(bigM, 0.01);
        } else {
            EXPECT_EQ(big, 0.0);
            EXPECT_EQ(bigM, 0.0);
        }
    }
}

TEST(AssemblyMove, SameBitsForAnyWorkerCount) {
    moving_problem pr(2, heat_nonlinear_time);
    std::unique_ptr<coremesh> m(new coremesh(meshbasis::tri6));
    gridhelp::grid(*m, 8, 2, 0.2);
    const dpoint3vector alternate = copy_positions(*m);
    fem::assembly_input in = pr.input(*m, &alternate);
    in.tmovej = true;
    fem::assembly A(in);
    A.map();
    const int n = A.equations().nunknowns;
    const dvector u = start_values(*m, A, 2, 0.125), udot = random_vector(n, 12);
    follow_movers(*m, A, u, 2);
    SparseMx J1, M1;
    dvector F1, T1;
    A.jacobian(J1, u, udot, nullptr);
    A.time_jacobian(M1, u, udot, nullptr);
    A.residual(F1, u, udot, nullptr);
    A.time_residual(T1, u, udot, nullptr);
    for (int threads : {2, 8}) {
        SCOPED_TRACE(threads);
        ServiceThreadVector pool(threads, nullptr, nullptr);
        SparseMx J, M;
        dvector F, T;
        A.jacobian(J, u, udot, &pool);
        A.time_jacobian(M, u, udot, &pool);
        A.residual(F, u, udot, &pool);
        A.time_residual(T, u, udot, &pool);
        for (int i = 1; i <= n; ++i) {
            ASSERT_EQ(F[i], F1[i]) << i;
            ASSERT_EQ(T[i], T1[i]) << i;
            ASSERT_EQ(J.row(i).count(), J1.row(i).count());
            for (int p = 1; p <= J.row(i).count(); ++p) ASSERT_EQ(J.row(i).value(p), J1.row(i).value(p));
            for (int p = 1; p <= M.row(i).count(); ++p) ASSERT_EQ(M.row(i).value(p), M1.row(i).value(p));
        }
    }
}

TEST(AssemblyMove, SecondPassRunsOnTheAlternatePositions) {
    // The movers' rows of a two-pass assembly on positions P with alternate
    // positions Q are those of a one-pass assembly on a mesh standing at Q, and
    // u's rows those of a one-pass assembly at P: operator, source, Jacobian,
    // time vector and time Jacobian alike.
    for (const move_case& k : move_cases) {
        SCOPED_TRACE("dimension " + std::to_string(k.dim) + ", degree " + std::to_string(k.degree));
        moving_problem pr(k.dim, heat_nonlinear_time);
        std::unique_ptr<coremesh> m(new_mesh(k.dim, k.degree));
        const dpoint3vector Q = copy_positions(*m);
        fem::assembly_input two = pr.input(*m, &Q), one = two;
        one.npasses = 0;
        fem::assembly A(two), B(one);
        A.map(), B.map();
        const fem::equation_map& q = A.equations();
        const int n = q.nunknowns;
        const dvector u = start_values(*m, A, k.dim, k.dim == 1 ? 1.0 / 6 : 0.25), udot = random_vector(n, 12);
        struct assembled {
            dvector F, S, T;
            SparseMx J, M;
        } a, at_p, at_q;
        auto run = [&](fem::assembly& X, assembled& out) {
            X.residual(out.F, u, udot, nullptr);
            X.source(out.S, u, nullptr);
            X.jacobian(out.J, u, udot, nullptr);
            X.time_residual(out.T, u, udot, nullptr);
            X.time_jacobian(out.M, u, udot, nullptr);
        };
        follow_movers(*m, A, u, k.dim);
        run(A, a);
        run(B, at_p);
        for (int i = 1; i <= m->NODES; ++i) m->POS[i] = Q[i];
        run(B, at_q);
        int moved = 0;
        for (int r = 1; r <= n; ++r) {
            const assembled& want = q.row_variable[r] == 1 ? at_p : at_q;
            moved += q.row_variable[r] != 1 && a.F[r] != at_p.F[r];
            ASSERT_EQ(a.F[r], want.F[r]) << r;
            ASSERT_EQ(a.S[r], want.S[r]) << r;
            ASSERT_EQ(a.T[r], want.T[r]) << r;
            for (int p = 1; p <= a.J.row(r).count(); ++p) ASSERT_EQ(a.J.row(r).value(p), want.J.row(r).value(p)) << r;
            for (int p = 1; p <= a.M.row(r).count(); ++p) ASSERT_EQ(a.M.row(r).value(p), want.M.row(r).value(p)) << r;
        }
        EXPECT_GT(moved, 0);  // the two positions differ where it shows
    }
}
