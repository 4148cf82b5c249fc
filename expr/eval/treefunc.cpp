// Unary functions, complex values, vector values and the normals and
// tangents of evaluation points.
#include <cmath>
#include <cstdio>
#include <string>

#include "base/numbers/basicmath.h"
#include "base/numbers/random.h"
#include "base/runtime/rtexception.h"
#include "expr/eval/treeval.h"
#include "expr/records/params.h"
#include "expr/trees/trees.h"
#include "expr/trees/treewalk.h"
#include "numeric/functions/mathfunc.h"

namespace {

using namespace treeval;

constexpr double exp_limit = 690.7755279;

[[noreturn]] void value_error(tree* t, const char* fmt, double a, double b = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    Thrower::node_error(t, buf);
}

double bessel(const tree* t, double x) {
    int n = t->index;
    switch (t->op) {
    case ops::besjop: return n == 0 ? Bessj0(x) : n == 1 ? Bessj1(x) : Bessj(n, x);
    case ops::besyop: return n == 0 ? Bessy0(x) : n == 1 ? Bessy1(x) : Bessy(n, x);
    case ops::besiop: return n == 0 ? Bessi0(x) : n == 1 ? Bessi1(x) : Bessi(n, x);
    default: return n == 0 ? Bessk0(x) : n == 1 ? Bessk1(x) : Bessk(n, x);
    }
}

// Element x of an ARRAY parameter.
double array_element(evalcontext& ctx, tree* t, double x) {
    param* p = ctx.params ? ctx.params->at(t->index) : nullptr;
    if (!p) Thrower::node_error(t, "Index out of range");
    int region = ctx.cell ? ctx.cell->region : 0;
    const treevector* elems = nullptr;
    if (region != 0 && p->local) {
        if (p->compartment_elements.count < region && ctx.problem) ctx.problem->lock_array_param(t->index, region);
        if (p->compartment_elements.count >= region) elems = &p->compartment_elements[region];
    }
    if (!elems) {
        if (p->elements.count == 0 && ctx.problem) ctx.problem->lock_array_param(t->index, 0);
        elems = &p->elements;
    }
    if (elems->count == 0) return 0;
    double i = std::trunc(x);
    if (!(i >= 1 && i <= elems->count)) Thrower::node_error(t, "Index out of range");
    return eval_scalar(ctx, (*elems)[int(i)]);
}

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The point's unit normal, derived from its side when not set; false when none.
bool have_normal(evalcontext& ctx) {
    localize* p = ctx.point;
    if (!p) return false;
    return p->normal_valid || mxeval::side_normal(*p);
}

}  // namespace

double treeval::eval_unary(evalcontext& ctx, tree* t, double x) {
    switch (t->op) {
    case ops::negateop: return -x;
    case ops::intpower: return power_int(x, t->index);
    case ops::square: return x * x;
    case ops::sqrt:
        if (x >= 0) return std::sqrt(x);
        ctx.status |= 2;
        return -std::sqrt(-x);
    case ops::abs: return std::fabs(x);
    case ops::acosop:
    case ops::asinop: return arc_value(t, x);
    case ops::atanop: return std::atan(x);
    case ops::besjop:
    case ops::besyop:
    case ops::besiop:
    case ops::beskop: return bessel(t, x);
    case ops::cosop: return std::cos(x);
    case ops::coshop: return std::cosh(x);
    case ops::sinop: return std::sin(x);
    case ops::sinhop: return std::sinh(x);
    case ops::tanop: return std::tan(x);
    case ops::tanhop: return std::tanh(x);
    case ops::erfcop: return Erfc(x);
    case ops::erfop: return 1 - Erfc(x);
    case ops::expop:
        if (x < -exp_limit) return 0;
        if (x > exp_limit) value_error(t, "Argument of EXP is too large(%g)\nMaximum allowed is %g", x, exp_limit);
        return std::exp(x);
    case ops::log10op:
        if (x > 1e-300) return std::log(x) / ln10;
        if (x < 0) value_error(t, "Log10 of negative number (%g)", x);
        return -300;
    case ops::logop:
        if (x >= 0) return std::log(x);
        value_error(t, "Log of negative number (%g)", x);
    case ops::recipop:
        if (x == 0) Thrower::node_error(t, "Reciprocal of Zero");
        return 1 / x;
    case ops::signop: return x < 0 ? -1 : 1;
    case ops::ustepf: return x < 0 ? 0 : 1;
    case ops::passive: return x;
    case ops::gamma:
        if (!(x > 0)) argument_error(ctx, t);
        return Gamma(x);
    case ops::eifun:
        if (!(x > 0)) argument_error(ctx, t);
        return Ei(x);
    case ops::expint:
        if (!(x > 0)) argument_error(ctx, t);
        return Expint(std::uint16_t(t->index), x);
    case ops::randomf: return x * ranf(ctx.random);
    case ops::arrayix: return array_element(ctx, t, x);
    case ops::fuzzop:
        if (t->index == 0) return x < -0.5 ? -0.5 : x >= 0.5 ? 0.5 : x;
        if (t->index == 1) return 0.332375833 * std::atan(3.00864232 * x);
        return 0;
    case ops::bxposop:
    case ops::byposop:
    case ops::bzposop: {
        evalproblem* pb = ctx.problem;
        if (!pb || !ctx.point || !pb->fit_has_bpos(t->index)) return 0;
        int axis = int(t->op - ops::bxposop) + 1;
        return pb->fit_bpos(t->index, axis, ctx.point->x, ctx.point->y, ctx.point->z);
    }
    default: illegal_operator(ctx, t);
    }
}

double treeval::arc_value(tree* t, double x) {
    bool ac = t->op == ops::acosop;
    if (!(std::fabs(x) <= 1.00001)) Thrower::node_error(t, ac ? "ACOS Argument Out of Range" : "ASIN Argument Out of Range");
    double c = x > 1 ? 1 : x < -1 ? -1 : x;
    return ac ? std::acos(c) : std::asin(c);
}

// ---- complex values ----

int treeval::eval_complex(evalcontext& ctx, double out[2], tree* t) {
    if (!t) return 0;
    tree* saved = ctx.current;
    ctx.current = t;
    if (t->value_class != Complex) illegal_operator(ctx, t);
    double re = 0, im = 0;
    switch (t->op) {
    case ops::negateop:
    case ops::passive: {
        tree* a = t->operand(1);
        if (!a || a->value_class != Complex) illegal_operator(ctx, t);
        double z[2];
        eval_complex(ctx, z, a);
        re = t->op == ops::negateop ? -z[0] : z[0];
        im = t->op == ops::negateop ? -z[1] : z[1];
        break;
    }
    case ops::addop:
    case ops::subop:
    case ops::mulop:
    case ops::divop: {
        tree* l = t->operand(1);
        tree* r = t->operand(2);
        bool lc = l && l->value_class == Complex, rc = r && r->value_class == Complex;
        bool ls = l && l->value_class == Scalar, rs = r && r->value_class == Scalar;
        double z1[2] = {0, 0}, z2[2] = {0, 0};
        if (ls && rc) {
            double a = eval_scalar(ctx, l);
            eval_complex(ctx, z2, r);
            double m = z2[0] * z2[0] + z2[1] * z2[1];
            switch (t->op) {
            case ops::addop: re = a + z2[0], im = z2[1]; break;
            case ops::subop: re = a - z2[0], im = -z2[1]; break;
            case ops::mulop: re = a * z2[0], im = a * z2[1]; break;
            default: re = a * z2[0] / m, im = -a * z2[1] / m; break;
            }
        } else if (lc && rs) {
            eval_complex(ctx, z1, l);
            double b = eval_scalar(ctx, r);
            switch (t->op) {
            case ops::addop: re = z1[0] + b, im = z1[1]; break;
            case ops::subop: re = z1[0] - b, im = z1[1]; break;
            case ops::mulop: re = z1[0] * b, im = z1[1] * b; break;
            default: re = z1[0] / b, im = z1[1] / b; break;
            }
        } else if (lc && rc && (t->op == ops::addop || t->op == ops::subop) && trees::sum_link(l)) {
            // A chain of complex sums from its lowest link up, in the recursion's order.
            trees::walkstack<tree*> links;
            tree* p = t;
            while (trees::sum_link(p) && p->value_class == Complex && p->operand(1) &&
                   p->operand(1)->value_class == Complex && p->operand(2) && p->operand(2)->value_class == Complex) {
                links.push(p);
                p = p->operand(1);
            }
            eval_complex(ctx, z1, p);
            while (!links.empty()) {
                tree* link = links.pop();
                ctx.current = link;
                eval_complex(ctx, z2, link->operand(2));
                if (link->op == ops::addop) z1[0] = z1[0] + z2[0], z1[1] = z1[1] + z2[1];
                else z1[0] = z1[0] - z2[0], z1[1] = z1[1] - z2[1];
            }
            ctx.current = t;
            re = z1[0], im = z1[1];
        } else if (lc && rc) {
            eval_complex(ctx, z1, l);
            eval_complex(ctx, z2, r);
            double m = z2[0] * z2[0] + z2[1] * z2[1];
            switch (t->op) {
            case ops::addop: re = z1[0] + z2[0], im = z1[1] + z2[1]; break;
            case ops::subop: re = z1[0] - z2[0], im = z1[1] - z2[1]; break;
            case ops::mulop: re = z1[0] * z2[0] - z1[1] * z2[1], im = z1[0] * z2[1] + z1[1] * z2[0]; break;
            default: re = (z1[0] * z2[0] + z1[1] * z2[1]) / m, im = (z1[1] * z2[0] - z1[0] * z2[1]) / m; break;
            }
        } else {
            illegal_operator(ctx, t);
        }
        break;
    }
    case ops::complex0: break;
    case ops::complexval:
        re = eval_scalar(ctx, t->operand(1));
        im = eval_scalar(ctx, t->operand(2));
        break;
    case ops::cexpf: {
        double z[2];
        eval_complex(ctx, z, t->operand(1));
        double e = std::exp(z[0]);
        re = e * std::cos(z[1]), im = e * std::sin(z[1]);
        break;
    }
    case ops::cexpf2: {
        double a = eval_scalar(ctx, t->operand(1));
        double b = eval_scalar(ctx, t->operand(2));
        double e = std::exp(a);
        re = e * std::cos(b), im = e * std::sin(b);
        break;
    }
    case ops::conjg: {
        double z[2];
        eval_complex(ctx, z, t->operand(1));
        re = z[0], im = -z[1];
        break;
    }
    case ops::ifthen: {
        ctx.history <<= 1;
        double c = eval_scalar(ctx, t->operand(3));
        double z[2] = {0, 0};
        if (!(c == 0)) {
            eval_complex(ctx, z, t->operand(1));
        } else {
            ctx.history |= 1;
            eval_complex(ctx, z, t->operand(2));
        }
        re = z[0], im = z[1];
        break;
    }
    default: illegal_operator(ctx, t);
    }
    out[0] = re;
    out[1] = im;
    ctx.current = saved;
    return Complex;
}

int treeval::eval_complex_root(evalcontext& ctx, double out[2], tree* t) {
    tree* saved = ctx.root;
    ctx.root = t;
    int r = eval_complex(ctx, out, t);
    ctx.root = saved;
    return r;
}

// ---- vector values ----

int treeval::eval_vector3(evalcontext& ctx, double out[3], tree* t) {
    if (!t) return 0;
    if (t->value_class == Scalar) {
        out[0] = eval_scalar(ctx, t);
        out[1] = out[2] = 0;
        return 0;
    }
    if (t->value_class != Vector || t->group > weirdop) illegal_operator(ctx, t);
    tree* saved = ctx.current;
    ctx.current = t;
    double v[3] = {0, 0, 0};
    switch (t->group) {
    case leafop: {
        if (t->op != ops::param && t->op != ops::stageparam) illegal_operator(ctx, t);
        int n = t->index;
        if (t->op == ops::stageparam && ctx.problem && ctx.problem->stage > 0) n += ctx.problem->stage - 1;
        int region = ctx.cell ? ctx.cell->region : 0;
        tree* d = ctx.params && ctx.params->at(n) ? params::param_tree(*ctx.params, n, region) : nullptr;
        eval_vector3(ctx, v, d);
        break;
    }
    case unop: {
        if (t->op != ops::negateop && t->op != ops::passive) illegal_operator(ctx, t);
        if (eval_vector3(ctx, v, t->operand(1)) != 1) illegal_operator(ctx, t);
        if (t->op == ops::negateop) v[0] = -v[0], v[1] = -v[1], v[2] = -v[2];
        break;
    }
    case binop: {
        tree* l = t->operand(1);
        tree* r = t->operand(2);
        int lc = l ? int(l->value_class) : int(BADVALUE), rc = r ? int(r->value_class) : int(BADVALUE);
        if (lc == Scalar && rc == Vector && t->op == ops::mulop) {
            double s = eval_scalar(ctx, l);
            eval_vector3(ctx, v, r);
            v[0] *= s, v[1] *= s, v[2] *= s;
        } else if (lc == Vector && rc == Scalar && (t->op == ops::mulop || t->op == ops::divop)) {
            eval_vector3(ctx, v, l);
            double s = eval_scalar(ctx, r);
            if (t->op == ops::divop) s = 1 / s;
            v[0] *= s, v[1] *= s, v[2] *= s;
        } else if (lc == Vector && rc == Vector && (t->op == ops::addop || t->op == ops::subop)) {
            // A chain of vector sums from its lowest link up, in the recursion's order.
            trees::walkstack<tree*> links;
            tree* p = t;
            while (trees::sum_link(p) && p->value_class == Vector && p->operand(1) &&
                   p->operand(1)->value_class == Vector && p->operand(2) && p->operand(2)->value_class == Vector) {
                links.push(p);
                p = p->operand(1);
            }
            eval_vector3(ctx, v, p);
            while (!links.empty()) {
                tree* link = links.pop();
                ctx.current = link;
                double w[3] = {0, 0, 0};
                eval_vector3(ctx, w, link->operand(2));
                double sg = link->op == ops::addop ? 1 : -1;
                v[0] += sg * w[0], v[1] += sg * w[1], v[2] += sg * w[2];
            }
            ctx.current = t;
        } else {
            illegal_operator(ctx, t);
        }
        break;
    }
    case vectorop:
        switch (t->op) {
        case ops::vector:
            for (int k = 1; k <= t->arity && k <= 3; ++k) {
                tree* c = t->operand(k);
                if (!c) continue;
                if (c->value_class != Scalar) Thrower::node_error(t, "Vector requires scalar components");
                v[k - 1] = eval_scalar(ctx, c);
            }
            break;
        case ops::nullvector: break;
        case ops::unormop:
            if (!have_normal(ctx)) normal_error(ctx, t);
            for (int k = 0; k < 3; ++k) v[k] = ctx.point->normal[k];
            break;
        case ops::vtcomp: {
            if (!have_normal(ctx)) tangential_error(ctx, t);
            tree* a = t->operand(1);
            if (!a || a->arity != 3) illegal_operator(ctx, t);
            eval_vector3(ctx, v, a);
            const double* n = ctx.point->normal;
            double d = dot3(v, n);
            for (int k = 0; k < 3; ++k) v[k] -= d * n[k];
            break;
        }
        default: illegal_operator(ctx, t);
        }
        break;
    case weirdop:
        switch (t->op) {
        case ops::subdef: {
            eval_vector3(ctx, v, t->operand(1));
            int k = t->index;
            if (k < 1) Thrower::node_error(t, "Index out of range");
            if (std::size_t(k) > ctx.vector_subvalues.size())
                ctx.vector_subvalues.resize(std::size_t((k + 7) / 8 * 8), {0, 0, 0});
            ctx.vector_subvalues[std::size_t(k - 1)] = {v[0], v[1], v[2]};
            break;
        }
        case ops::subref: {
            int k = t->index;
            if (k < 1 || std::size_t(k) > ctx.vector_subvalues.size()) Thrower::node_error(t, "Index out of range");
            const auto& s = ctx.vector_subvalues[std::size_t(k - 1)];
            v[0] = s[0], v[1] = s[1], v[2] = s[2];
            break;
        }
        case ops::ifthen: {
            ctx.history <<= 1;
            double c = eval_scalar(ctx, t->operand(3));
            if (!(c == 0)) {
                eval_vector3(ctx, v, t->operand(1));
            } else {
                ctx.history |= 1;
                eval_vector3(ctx, v, t->operand(2));
            }
            break;
        }
        case ops::cubicg:
            if (!ctx.problem) spline_face_gradient(t->operand(1), ctx, v);
            else ctx.problem->spline_normal(t->operand(1), ctx, v);
            break;
        default: illegal_operator(ctx, t);
        }
        break;
    default: illegal_operator(ctx, t);
    }
    out[0] = v[0], out[1] = v[1], out[2] = v[2];
    ctx.current = saved;
    return 1;
}

int treeval::eval_vector_root(evalcontext& ctx, double out[3], tree* t) {
    tree* saved = ctx.root;
    ctx.root = t;
    int r = eval_vector3(ctx, out, t);
    ctx.root = saved;
    return r;
}

int treeval::vector_at(evalcontext& ctx, double out[3], tree* t, double x, double y, double z) {
    QV_TRACE("treeval::vector_at");
    if (!ctx.point || !ctx.cell) Thrower::internal_error("treeval::vector_at: context has no point record");
    ctx.point->x = x, ctx.point->y = y, ctx.point->z = z;
    ctx.cell->region = 0;
    return eval_vector3(ctx, out, t);
}

double treeval::eval_vector_scalar(evalcontext& ctx, tree* t) {
    int dim = ctx.cell ? ctx.cell->dim : (ctx.problem ? ctx.problem->dimension : 0);
    tree* a = t->operand(1);
    if (dim == 1) {
        if (t->op == ops::vector) return eval_scalar(ctx, t->operand(1));
        auto first = [&](tree* v) -> double {
            if (!v) return 0;
            if (v->op == ops::vector) return eval_scalar(ctx, v->operand(1));
            if (v->value_class != Scalar) Thrower::node_error(t, "Vector requires scalar components");
            return eval_scalar(ctx, v);
        };
        switch (t->op) {
        case ops::vxcomp:
        case ops::vlength:
        case ops::vncomp: return first(a);
        case ops::vdot: return first(a) * first(t->operand(2));
        case ops::vlength2: {
            double c = first(a);
            return c * c;
        }
        default: return 0;
        }
    }
    if (dim != 2 && dim != 3) return 0;
    auto component = [&](int k) -> double {
        if (a && a->op == ops::vector) return k <= a->arity ? eval_scalar(ctx, a->operand(k)) : 0;
        double v[3] = {0, 0, 0};
        if (eval_vector3(ctx, v, a) != 1) vector_required(ctx, t);
        return v[k - 1];
    };
    auto whole = [&](tree* x, double v[3]) {
        v[0] = v[1] = v[2] = 0;
        if (eval_vector3(ctx, v, x) != 1) vector_required(ctx, t);
    };
    switch (t->op) {
    case ops::vxcomp: return component(1);
    case ops::vycomp: return component(2);
    case ops::vzcomp:
        if (dim == 2) illegal_operator(ctx, t);
        return component(3);
    case ops::vdot: {
        double u[3], w[3];
        whole(a, u);
        whole(t->operand(2), w);
        return dim == 2 ? u[0] * w[0] + u[1] * w[1] : dot3(u, w);
    }
    case ops::vcross: {
        if (dim == 3) illegal_operator(ctx, t);
        double u[3], w[3];
        whole(a, u);
        whole(t->operand(2), w);
        return u[0] * w[1] - u[1] * w[0];
    }
    case ops::vlength:
    case ops::vlength2: {
        double u[3];
        whole(a, u);
        double s = dim == 2 ? u[0] * u[0] + u[1] * u[1] : dot3(u, u);
        return t->op == ops::vlength ? std::sqrt(s) : s;
    }
    case ops::vncomp: {
        double u[3];
        whole(a, u);
        localize* p = ctx.point;
        if (!p || !p->normal_valid) {
            if (dim == 2) {
                if (!have_normal(ctx)) normal_error(ctx, t);
            } else {
                if (!p || p->side == 0)
                    Thrower::node_error(t, "NORMAL() has been called, but it is unclear\nwhat reference surface is intended.");
                mxeval::side_normal(*p);
            }
        }
        return dim == 2 ? u[0] * p->normal[0] + u[1] * p->normal[1] : dot3(u, p->normal);
    }
    case ops::vtcomp: {
        double u[3];
        whole(a, u);
        localize* p = ctx.point;
        bool tangent = p && (p->tangent_valid || p->unit_tangent());
        if (dim == 2) {
            if (!tangent) tangential_error(ctx, t);
            return u[0] * p->tangent[0] + u[1] * p->tangent[1];
        }
        if (tangent) return dot3(u, p->tangent);
        if (have_normal(ctx)) {
            double d = dot3(u, p->normal);
            double w[3] = {u[0] - d * p->normal[0], u[1] - d * p->normal[1], u[2] - d * p->normal[2]};
            return std::sqrt(dot3(w, w));
        }
        Thrower::node_error(t, "Tangential is Ambiguous");
    }
    default: illegal_operator(ctx, t);
    }
}

// ---- normals and tangents ----

void mxeval::set_normal(localize& p, double x, double y, double z) {
    double len = std::sqrt(x * x + y * y + z * z);
    if (len != 0) x /= len, y /= len, z /= len;
    p.normal[0] = x, p.normal[1] = y, p.normal[2] = z;
    p.normal_valid = 1;
}

void mxeval::set_tangent(localize& p, const double dir[3]) {
    double len = std::sqrt(dot3(dir, dir));
    if (len != 0)
        for (int k = 0; k < 3; ++k) p.tangent[k] = dir[k] / len;
    p.tangent_valid = 1;
}

bool mxeval::side_normal(localize& p) {
    p.normal_valid = 1;
    if (p.side >= 1 && p.side <= 4) {
        for (int k = 0; k < 3; ++k) p.normal[k] = -p.side_vectors[p.side - 1][k];
    } else {
        p.normal[0] = p.normal[1] = p.normal[2] = 0;
        p.normal_valid = p.normal_given;
    }
    double len = std::sqrt(dot3(p.normal, p.normal));
    if (len != 0)
        for (double& c : p.normal) c /= len;
    return p.normal_valid != 0;
}
