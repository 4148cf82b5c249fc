// The domain's geometric services and finishing steps: moving points onto
// surfaces, faces and edges, replacing fillet and bevel corners, fitting
// spline paths, numbering materials and the placeholder surfaces of one-
// and two-dimensional runs.
#include <algorithm>
#include <cmath>

#include "base/numbers/random.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/treeval.h"
#include "expr/records/params.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treedif.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treecse.h"
#include "expr/trees/trees.h"

namespace {

// Displacements tried when the gradient can not be evaluated, and doublings
// of the outward search for a sign change: both searches give up after these.
constexpr int gradient_tries = 100;
constexpr int outward_doublings = 60;
// The seed of the displacement draws: every call draws the same sequence,
// so that a mesh does not depend on what ran before it.
constexpr std::int32_t displacement_seed = 7177;

bool gradient_at(evalcontext& ctx, tree* G, const dpoint3& p, double g[3]) {
    try {
        treeval::vector_at(ctx, g, G, p.x, p.y, p.z);
        return std::isfinite(g[0]) && std::isfinite(g[1]) && std::isfinite(g[2]);
    } catch (const rt_exception&) {
        return false;
    }
}

double value_at(evalcontext& ctx, tree* F, const dpoint3& p) { return treeval::eval_at3(ctx, F, p.x, p.y, p.z); }

bool opposite(double a, double b) { return (a < 0 && b > 0) || (a > 0 && b < 0); }

}  // namespace

void domain::push_to_surface(dpoint3& p, tree* F, tree* G, double S, evalcontext& ctx) {
    QV_TRACE("domain::push_to_surface");
    const dpoint3 p0 = p;
    double g[3] = {0, 0, 0};
    double r = 0;
    if (!gradient_at(ctx, G, p0, g)) {
        ranfstate rs;
        ranf_seed(rs, displacement_seed);
        bool ok = false;
        for (int k = 1; k <= gradient_tries && !ok; ++k) {
            r = 0.001 * S * k;
            dpoint3 q{p0.x + r * ranf(rs), p0.y + r * ranf(rs), p0.z + r * ranf(rs)};
            ok = gradient_at(ctx, G, q, g);
        }
        if (!ok) return;
    }
    double gl = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    dpoint3 n = gl > 0 ? dpoint3{g[0] / gl, g[1] / gl, g[2] / gl} : dpoint3{};
    double f0 = value_at(ctx, F, p0);
    if (f0 == 0) return;
    if (r == 0) r = 0.001 * S;
    dpoint3 a = p0, b;
    double fa = f0;
    bool bracket = false;
    for (int k = 0; k < outward_doublings; ++k) {
        dpoint3 q = p0 + r * n;
        double fq = value_at(ctx, F, q);
        if (fq == 0) {
            p = q;
            return;
        }
        if (opposite(fq, f0)) {
            b = q;
            bracket = true;
            break;
        }
        r *= -2;
    }
    if (!bracket) {
        p = p0;
        return;
    }
    dpoint3 m = p0;
    for (int k = 0; k < 10; ++k) {
        m = 0.5 * (a + b);
        double fm = value_at(ctx, F, m);
        if (fm == 0) break;
        if (opposite(fm, fa))
            b = m;
        else {
            a = m;
            fa = fm;
        }
        if (norm(a - b) <= 1e-7 * S) break;
    }
    p = m;
}

void surface_newton(dpoint3& p, tree* F, tree* G, const dpoint3& d, double S, evalcontext& ctx) {
    QV_TRACE("surface_newton");
    double g[3];
    double gn = gradient_at(ctx, G, p, g) ? std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]) : 1;
    if (!(gn > 0)) gn = 1;
    double f0 = value_at(ctx, F, p);
    double t = -0.999999999 * f0 / gn;
    dpoint3 q = p;
    for (int k = 0; k < 10; ++k) {
        q = p + t * d;
        double f1 = value_at(ctx, F, q);
        if (std::abs(f1) <= 1e-8 * S) break;
        if (f0 - f1 != 0) t *= std::clamp(f0 / (f0 - f1), 0.4, 1.5);
    }
    p = q;
}

void domain::push_to_face(int face, dpoint3& p, double S) {
    QV_TRACE("domain::push_to_face");
    // The run's context when its host gives one, else the domain's own.
    evalcontext* ctx = &context();
    facerec& f = faces[face];
    if (!f.function || !f.gradient) return;
    double g[3];
    if (!gradient_at(*ctx, f.gradient, p, g)) return;
    dpoint3 c = p, q = p;
    for (int k = 0; k < 10; ++k) {
        if (!gradient_at(*ctx, f.gradient, c, g)) Thrower::node_error(f.function, "Can't compute surface normal");
        q = c;
        surface_newton(q, f.function, f.gradient, {g[0], g[1], g[2]}, S, *ctx);
        bool done = norm(q - c) / S <= 1e-6;
        c = q;
        if (done) break;
    }
    p = q;
    check_bounds(bounds, p);
}

void domain::lift_to_edge(int edge, dpoint3& p, const domain* plan) {
    QV_TRACE("domain::lift_to_edge");
    const edgerec& e = edges[edge];
    if (e.shape != shape_vline) {
        // A built edge carries the plan shape it was copied from; its base
        // numbers the plan domain's edges, not this domain's.
        const edgerec* shape = &e;
        if (plan && !e.base.empty() && e.base[1] >= 1 && e.base[1] <= plan->edges.count)
            shape = &plan->edges[e.base[1]];
        dpoint q{p.x, p.y};
        edges::push_to_bdry(*shape, q);
        p.x = q.x;
        p.y = q.y;
    }
    int face = 0;
    for (int i = 1; i <= e.faces.count(); ++i) {
        int fn = e.faces[i];
        if (fn >= 1 && fn <= faces.count && faces[fn].live && faces[fn].type == 1) face = fn;
    }
    // The run's context when its host gives one, else the domain's own.
    evalcontext* ctx = &context();
    if (face && faces[face].function && faces[face].gradient) {
        const facerec& f = faces[face];
        double F = value_at(*ctx, f.function, p);
        double g[3];
        if (gradient_at(*ctx, f.gradient, p, g) && g[2] != 0) p.z -= F / g[2];
    }
    check_bounds(bounds, p);
}

void domain::push_to_edge(int edge, dpoint3& p, double S) {
    QV_TRACE("domain::push_to_edge");
    // The run's context when its host gives one, else the domain's own.
    evalcontext* ctx = &context();
    const edgerec& e = edges[edge];
    for (int it = 0; it < 10; ++it) {
        double sum = 0;
        dpoint3 step;
        int n = 0;
        for (int i = 1; i <= e.faces.count(); ++i) {
            const facerec* f = faces.at(e.faces[i]);
            if (!f || !f->function || !f->gradient) continue;
            double F = value_at(*ctx, f->function, p);
            double g[3];
            if (!gradient_at(*ctx, f->gradient, p, g)) continue;
            double g2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
            sum += F * F;
            if (g2 > 0) step = step + (-F / g2) * dpoint3{g[0], g[1], g[2]};
            ++n;
        }
        if (n == 0 || sum < (1e-4 * S) * (1e-4 * S)) break;
        p = p + (0.5 / n) * step;
    }
}

// ---- fillets and bevels ----

namespace {

// The edge of joint j other than e.
int other_edge(const jointrec& j, int e) {
    if (j.edges[1] == e) return j.edges[2];
    if (j.edges[2] == e) return j.edges[1];
    Thrower::internal_error("fillet crash");
}

// The point on edge a at distance d from its end at joint j.
dpoint point_from(const edgerec& a, const jointvec& joints, int j, double d) {
    return edges::move_dist(a, joints, a.joint1 == j ? d : a.length - d);
}

// New geometry of an edge whose joints moved: lines get new parameters,
// arcs are recomputed about their own centre without tilt.
void refit_edge(edgerec& a, jointvec& joints, const textloc& where) {
    if (a.is_arc()) {
        arcbuild s;
        int shape = edges::arc_by_center(s, joints[a.joint1].xy(), joints[a.joint2].xy(), {a.arc.cx, a.arc.cy}, 0);
        if (s.arcfail) Thrower::parse_error(where, "Fillet too large");
        a.shape = shape;
        a.arc = s.arc;
        a.length = shape == shape_arc ? std::abs(a.arc.a * a.arc.dang)
                                      : std::abs(edges::arc_length(a.arc.ang, a.arc.dang, a.arc.a, a.arc.b));
    } else if (a.shape == shape_line) {
        edges::make_line_params(a, joints);
    }
}

}  // namespace

// A corner whose tangent length would pass the far end of a neighbouring
// edge is refused ("Fillet too large") instead of leaving an edge of
// negative length.  A corner is replaced once: its fillet or bevel bit is
// cleared, so a later call leaves it alone.
void domain::filletize() {
    QV_TRACE("domain::filletize");
    edges.joinings(joints);
    for (int i = 1; i <= edges.count; ++i) {
        edgerec& E = edges[i];
        bool fillet = E.flags & edge_fillet, bevel = E.flags & edge_bevel;
        if (!fillet && !bevel) continue;
        int j1 = E.joint1, j2 = E.joint2;
        if (joints[j1].edges.count() != 2 || joints[j2].edges.count() != 2)
            Thrower::parse_error(E.carry, "fillet joint needs two boundaries");
        edgerec& A = edges[other_edge(joints[j1], i)];
        edgerec& B = edges[other_edge(joints[j2], i)];
        double r = E.arc.a;
        double d = r;
        dpoint J = joints[j1].xy();
        dpoint p1 = point_from(A, joints, j1, d), p2 = point_from(B, joints, j2, d);
        double c = dot(p1 - J, p2 - J) / (d * d);
        if (fillet)
            d = r / std::sqrt((1 - c) / (1 + c));
        else
            d = r / (2 * std::sqrt((1 - c) / 2));
        if (!(d > 0) || !(d < A.length) || !(d < B.length)) Thrower::parse_error(E.carry, "Fillet too large");
        p1 = point_from(A, joints, j1, d);
        p2 = point_from(B, joints, j2, d);
        joints.set_position(j1, p1.x, p1.y, 0);
        joints.set_position(j2, p2.x, p2.y, 0);
        refit_edge(A, joints, E.carry);
        refit_edge(B, joints, E.carry);
        if (fillet) {
            arcbuild s;
            edges::arc_by_radius(s, p1, p2, r, bounds.fuzz, E.carry);
            if (norm(dpoint{s.arc.cx, s.arc.cy} - J) < s.arc.a) {
                s = arcbuild();
                edges::arc_by_radius(s, p1, p2, -r, bounds.fuzz, E.carry);
            }
            if (s.arcfail) Thrower::parse_error(E.carry, "Fillet too large");
            E.shape = shape_arc;
            E.arc = s.arc;
            E.flags |= edge_arcflag;
            E.length = std::abs(s.arc.a * s.arc.dang);
        } else {
            E.shape = shape_line;
            edges::make_line_params(E, joints);
        }
        E.flags &= ~std::uint32_t(edge_fillet | edge_bevel);
        for (edgerec* x : {&A, &B, &E}) edges::bound_edge(*x, joints, bounds);
    }
}

// ---- spline paths ----

void domain::make_spline_edges(const lvector& jl, const lvector& el) {
    QV_TRACE("domain::make_spline_edges");
    int n = jl.count();
    if (n < 2 || el.count() < n - 1) return;
    dvector X(n), Y(n), S(n), T(n), X2, Y2;
    for (int k = 1; k <= n; ++k) {
        const jointrec& j = joints[jl[k]];
        X[k] = j.x;
        Y[k] = j.y;
        if (k > 1 && k < n) joints[jl[k]].kind = joint_spline;
    }
    S[1] = 0;
    for (int k = 2; k <= n; ++k) S[k] = S[k - 1] + std::hypot(X[k] - X[k - 1], Y[k] - Y[k - 1]);
    // The point of the natural spline over S in interval k at parameter s.
    auto at = [&](int k, double s) {
        double h = S[k + 1] - S[k];
        double A = (S[k + 1] - s) / h, B = 1 - A, q = h * h / 6;
        return dpoint{A * X[k] + B * X[k + 1] + ((A * A * A - A) * X2[k] + (B * B * B - B) * X2[k + 1]) * q,
                      A * Y[k] + B * Y[k + 1] + ((A * A * A - A) * Y2[k] + (B * B * B - B) * Y2[k + 1]) * q};
    };
    bool converged = false;
    for (int pass = 0; pass < 10 && !converged; ++pass) {
        X.spline_setup(X2, S);
        Y.spline_setup(Y2, S);
        T[1] = 0;
        for (int k = 1; k < n; ++k) {
            double h = S[k + 1] - S[k];
            dpoint prev{X[k], Y[k]};
            double len = 0;
            for (int step = 1; step <= 40; ++step) {
                dpoint q = at(k, S[k] + h * step / 40);
                len += norm(q - prev);
                prev = q;
            }
            T[k + 1] = T[k] + len;
        }
        double L = S[n];
        S.copy(T);
        converged = std::abs(L - T[n]) <= 1e-6 * L;
    }
    if (!converged && host) host->pause_quit("Build_Spline Can't Converge on Length");
    X.spline_setup(X2, S);
    Y.spline_setup(Y2, S);
    for (int k = 1; k < n; ++k) {
        edgerec& e = edges[el[k]];
        double h = S[k + 1] - S[k];
        e.shape = shape_cubic;
        e.length = h;
        e.spl.set({X[k], Y[k]}, {X[k + 1], Y[k + 1]}, {X2[k], Y2[k]}, {X2[k + 1], Y2[k + 1]}, h);
        // The box holds the curve where it bulges past its joints.
        edges::bound_edge(e, joints, bounds);
        check_bounds(bounds, e.box.min.x, e.box.min.y);
        check_bounds(bounds, e.box.max.x, e.box.max.y);
    }
}

// ---- materials and placeholder surfaces ----

void domain::sort_materials(const formulas& forms, const bvector2& T) {
    QV_TRACE("domain::sort_materials");
    int R = regions.count;
    if (materials.count() < R) {
        int old = materials.count();
        materials.resize(R);
        for (int r = old + 1; r <= R; ++r) materials[r] = 0;
    }
    int made = 0;
    const paramtable& params = forms.params;
    auto same = [&](const regionrec& q, const regionrec& r) {
        for (int v = 1; v <= T.count(); ++v) {
            const bvector& row = T[v];
            std::uint8_t a = q.number <= row.count() ? row[q.number] : 0;
            std::uint8_t b = r.number <= row.count() ? row[r.number] : 0;
            if (a != b) return false;
        }
        for (int n = 1; n <= params.count; ++n) {
            const tree* tq = params::region_layer_param(params, n, q.baseregion, q.layer);
            const tree* tr = params::region_layer_param(params, n, r.baseregion, r.layer);
            if (!trees::tree_equal(tq, tr)) return false;
        }
        return true;
    };
    for (int r = 1; r <= R; ++r) {
        regionrec& reg = regions[r];
        if (reg.kind != includereg) continue;
        int m = 0;
        for (int q = 1; q < r && !m; ++q)
            if (regions[q].kind == includereg && same(regions[q], reg)) m = regions[q].material;
        if (!m) m = ++made;
        reg.material = m;
        materials[r] = m;
    }
    nmaterials = made;
}

void domain::phoney_sheets() {
    QV_TRACE("domain::phoney_sheets");
    int R = regions.count;
    sheets.release(true);
    sheetgrads.release(true);
    sheetcurves.release(true);
    sheets.create(R, R);
    sheetgrads.create(R, R);
    sheetcurves.create(R, R);
    modifier m;
    m.setup(problem, 0, 0);
    for (int r = 1; r <= R; ++r) {
        tree* z = trees::make_node(ops::zcoord, 0);
        trees::coord_node(z, 3);
        tree* g = treedif::gradient3(m, z);
        sheetcurves[r] = treedif::gradient3_second(m, g);
        treeclas::classify_value(m, g, 0);
        sheets[r] = z;
        sheetgrads[r] = g;
    }
}
