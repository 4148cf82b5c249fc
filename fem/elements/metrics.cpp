// Coordinate keywords, names, operator registration and the factor trees.
#include "fem/elements/metrics.h"

#include <cstring>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/analysisview.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/optable.h"
#include "expr/trees/trees.h"

namespace fem {

namespace {

const char* text_of(const bstring& s) { return s.text ? s.text : ""; }

tree* one() { return trees::make_constant(1.0); }
tree* zero() { return trees::make_constant(0.0); }
tree* coordinate(int k) {
    tree* t = trees::make_node(ops::undef);
    trees::coord_node(t, k);
    return t;
}
tree* mul(tree* a, tree* b) { return trees::new_binary(ops::mulop, a, b); }
tree* quotient(tree* a, tree* b) { return trees::new_binary(ops::divop, a, b); }
tree* square(tree* a) { return trees::new_unary(a, ops::square); }
tree* sine(tree* a) { return trees::new_unary(a, ops::sinop); }
// The derivative of f along coordinate k.
tree* derivative(int k, tree* f) {
    tree* t = trees::new_unary_index(f, ops::deriv, k);
    t->flag(1) = std::uint8_t(k);
    return t;
}
// Component k of a simplified vector (a null vector or a non-vector gives 0).
tree* component(const tree* v, int k) {
    // The operand is copied because the caller builds it into a tree of its own, while v keeps its
    // operands.
    if (v && v->op == ops::vector && v->operand(k)) return trees::copy_tree(v->operand(k));
    return zero();
}

// One keyword of the coordinate table: dimension (-1: the caller's, at least 2;
// -2: the caller's itself), system (1 Cartesian, 2 cylinder, 3 sphere, 4 special) and axis.
struct keyword {
    // The axis matters only in two dimensions: 1 puts Z first and R second, 2 puts R first and Z
    // second.
    const char* text;
    int dim, system, axis;
};
const keyword keywords[] = {
    {"CARTESIAN", -1, 1, 0},  {"CARTESIAN1", 1, 1, 0},  {"CARTESIAN2", 2, 1, 0},  {"CARTESIAN3", 3, 1, 0},
    {"CYLINDER", -1, 2, 1},   {"CYLINDER1", 1, 2, 1},   {"CYLINDER2", 2, 2, 1},   {"CYLINDER3", 3, 2, 1},
    {"XCYLINDER", -1, 2, 1},  {"XCYLINDER2", 2, 2, 1},  {"XCYLINDER3", 3, 2, 1},  {"YCYLINDER", -1, 2, 2},
    {"YCYLINDER2", 2, 2, 2},  {"YCYLINDER3", 3, 2, 2},  {"SPHERE", -1, 3, 0},     {"SPHERE1", 1, 3, 0},
    {"SPHERE2", 2, 3, 0},     {"SPHERE3", 3, 3, 0},     {"SPECIAL", -2, 4, 0},
};

// Needs names already sized to 4, as get_metric does. It also resets the time name to T, so a
// different time name must be assigned afterwards.
void set_names(bstringvector& names, const char* a, const char* b, const char* c) {
    names[1].assign(a);
    names[2].assign(b);
    names[3].assign(c);
    names[4].assign("T");
}

// Entry (k, a, b, sign) of a unit-vector derivative: sign D_k(h_a) / h_b; k = 0 is 0.
struct unit_term {
    int k, a, b, sign;
};
// Indexed [i][j][component], all but the component 1-based: the derivative of unit vector i along
// coordinate j, written in the unit vectors. With h = (1, r, 1), entry [1][2] has component 2 =
// D_1(h_2)/h_1 = 1, giving (0, 1, 0), and [2][2] has component 1 = -D_1(h_2)/h_1 = -1, giving (-1,
// 0, 0).
const unit_term unit_table[4][4][3] = {
    {},
    {{}, {{0, 0, 0, 0}, {2, 1, 2, -1}, {3, 1, 3, -1}}, {{0, 0, 0, 0}, {1, 2, 1, 1}, {0, 0, 0, 0}},
     {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 3, 1, 1}}},
    {{}, {{2, 1, 2, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 2, 1, -1}, {0, 0, 0, 0}, {3, 2, 3, -1}},
     {{0, 0, 0, 0}, {0, 0, 0, 0}, {2, 3, 2, 1}}},
    {{}, {{3, 1, 3, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {{0, 0, 0, 0}, {3, 2, 3, 1}, {0, 0, 0, 0}},
     {{1, 3, 1, -1}, {2, 3, 2, -1}, {0, 0, 0, 0}}},
};

}  // namespace

void metrics::destruct() {
    for (int k = 1; k <= 3; ++k) {
        trees::destruct_tree(&scale_factor[k]);
        trees::destruct_tree(&flux_factor[k]);
        trees::destruct_tree(&unit_divergence[k]);
        for (int j = 1; j <= 3; ++j) trees::destruct_tree(&unit_derivative[k][j]);
    }
    trees::destruct_tree(&jacobian_factor);
    trees::destruct_tree(&integral_factor);
}

int metrics::get_metric(const char* keyword_text, int d, bstringvector& names) {
    QV_TRACE("metrics::get_metric");
    names.resize(4, 4);
    // A d of zero or less becomes 2, while d = 1 stays 1. Keywords with a fixed dimension override
    // it below, so CYLINDER3 with d = 2 gives 3.
    dimension = d > 0 ? d : 2;
    for (const auto& k : keywords) {
        if (std::strcmp(k.text, keyword_text) != 0) continue;
        if (k.system == 4) {
            dimension = d;
            if (d >= 1 && d <= 3) code = 10 + d;
            return dimension;
        }
        if (k.dim > 0) dimension = k.dim;
        if (k.system == 1) cartesian_names(names);
        if (k.system == 2) cylinder_names(k.axis, names);
        if (k.system == 3) sphere_names(names);
        return dimension;
    }
    // An unknown keyword is reported by 0. The match is exact and case-sensitive, and code and
    // kind keep their earlier values.
    dimension = 0;
    return 0;
}

void metrics::cartesian_names(bstringvector& names) {
    kind = 1;
    if (dimension >= 1 && dimension <= 3) code = dimension;
    set_names(names, "X", "Y", "Z");
}

void metrics::cylinder_names(int a, bstringvector& names) {
    kind = 2;
    axis = a;
    if (dimension == 2) {
        // The code records which coordinate is the radius: 5 means coordinate 2 (Z, R, PHI) and 6
        // means coordinate 1 (R, Z, PHI). coords picks its radius by the same rule, so names and
        // codes must change together.
        code = a == 1 ? 5 : 6;
        if (a == 1) set_names(names, "Z", "R", "PHI");
        else set_names(names, "R", "Z", "PHI");
    } else {
        code = dimension == 1 ? 4 : 7;
        set_names(names, "R", "PHI", "Z");
    }
}

void metrics::sphere_names(bstringvector& names) {
    kind = 3;
    // Dimensions 1, 2 and 3 give codes 8, 9 and 10, following the cylinder codes 4 to 7.
    if (dimension >= 1 && dimension <= 3) code = 7 + dimension;
    set_names(names, "R", "THETA", "PHI");
}

void metrics::dlabel(bstring& out, const char* prefix, int i1, int i2, int i3, int i4, const bstringvector& names,
                     const bstringvector& second) {
    // The first three indices stop at the first zero, while i4 is independent and takes its name
    // from second. With names X, Y, Z, T, prefix D and indices 1, 2 give DXY, and i4 = 4 alone
    // gives DT.
    out.assign(prefix);
    if (i1 != 0) {
        out.append(names[i1]);
        if (i2 != 0) {
            out.append(names[i2]);
            if (i3 != 0) out.append(names[i3]);
        }
    }
    if (i4 != 0) out.append(second[i4]);
}

void metrics::timecoord(coordinate_sink& ids, const bstringvector& names) {
    QV_TRACE("metrics::timecoord");
    // coords clears this flag and records time_operator_, so it has to run before this method for
    // the duplicate check below to work. If the time name becomes TAU after coords registered DT,
    // DTAU is new and is added.
    if (time_registered) return;
    ids.add_coordinate(text_of(names[4]), 4);
    if (std::strcmp(text_of(names[4]), "T") != 0) {
        bstring label;
        dlabel(label, "D", 0, 0, 0, 4, names, names);
        // The coordinate set-up registers the same operator; registering it twice is refused.
        if (std::strcmp(text_of(label), text_of(time_operator_)) != 0)
            ids.add_builtin(text_of(label), ops::deriv, 4, 0, 1, 0, 10);
    }
    time_registered = 1;
}

void metrics::coords(coordinate_sink& ids, bstringvector& names) {
    QV_TRACE("metrics::coords");
    if (code == 0) get_metric("CARTESIAN", 2, names);
    bstring label;
    auto op = [&](int i, int j) {
        dlabel(label, "D", i, j, 0, 0, names, names);
        ids.add_builtin(text_of(label), ops::deriv, i, j, 1, 0, 10);
    };
    ids.add_coordinate(text_of(names[1]), 1);
    op(1, 0), op(1, 1);
    if (dimension > 1) {
        ids.add_coordinate(text_of(names[2]), 2);
        // Both orders of a mixed derivative are registered, so DXY and DYX are each recognised.
        op(2, 0), op(2, 2), op(1, 2), op(2, 1);
    }
    if (dimension > 2) {
        ids.add_coordinate(text_of(names[3]), 3);
        op(3, 0), op(3, 3), op(1, 3), op(3, 1), op(2, 3), op(3, 2);
    }
    time_registered = 0;
    dlabel(time_operator_, "D", 0, 0, 0, 4, names, names);
    ids.add_builtin(text_of(time_operator_), ops::deriv, 4, 0, 1, 0, 10);
    coords_built = 1;

    // Trees of an earlier call are released here, because the switch below overwrites the
    // pointers.
    destruct();
    tree* h[4] = {};
    tree* g[4] = {};
    switch (code) {
    case 1: case 2: case 3:
        // Each factor gets its own tree, even for equal values, since destruct releases every one
        // separately and a shared node would be released twice. In every case g[k] equals the
        // Jacobian factor divided by h[k].
        for (int k = 1; k <= 3; ++k) h[k] = one(), g[k] = one();
        jacobian_factor = one();
        integral_factor = one();
        break;
    case 4: case 7:
        h[1] = one(), h[2] = coordinate(1), h[3] = one();
        g[1] = coordinate(1), g[2] = one(), g[3] = coordinate(1);
        jacobian_factor = coordinate(1);
        integral_factor = coordinate(1);
        break;
    case 5: case 6: {
        int r = code == 5 ? 2 : 1;
        h[1] = one(), h[2] = one(), h[3] = coordinate(r);
        g[1] = coordinate(r), g[2] = coordinate(r), g[3] = one();
        jacobian_factor = coordinate(r);
        // Only the two-dimensional cylinder codes multiply the integral by revolution;
        // jacobian_factor stays the plain radius, so the two trees are not interchangeable here.
        integral_factor = mul(trees::make_constant(revolution), coordinate(r));
        break;
    }
    case 8:
        h[1] = one(), h[2] = square(coordinate(1)), h[3] = one();
        g[1] = square(coordinate(1)), g[2] = one(), g[3] = square(coordinate(1));
        jacobian_factor = square(coordinate(1));
        integral_factor = square(coordinate(1));
        break;
    case 9: case 10: {
        // A lambda rather than one stored tree, so that each use builds a separate tree with its
        // own owner.
        auto r2sin = [] { return mul(square(coordinate(1)), sine(coordinate(2))); };
        auto rsin = [] { return mul(coordinate(1), sine(coordinate(2))); };
        h[1] = one(), h[2] = coordinate(1), h[3] = rsin();
        g[1] = r2sin(), g[2] = rsin(), g[3] = coordinate(1);
        jacobian_factor = r2sin();
        integral_factor = r2sin();
        break;
    }
    default: Thrower::internal_error("USER METRIC UNIMPLEMENTED");
    }
    for (int k = 1; k <= 3; ++k) scale_factor[k] = h[k], flux_factor[k] = g[k];
    curvilinear_factors();
}

void metrics::curvilinear_factors() {
    QV_TRACE("metrics::curvilinear_factors");
    modifier m;
    m.setup(owner, 0, 0);
    tree* const* h = scale_factor;
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
            tree* c[3];
            for (int k = 0; k < 3; ++k) {
                const unit_term& u = unit_table[i][j][k];
                if (u.k == 0) {
                    c[k] = zero();
                    continue;
                }
                // The scale factors are copied because the new expression owns its operands and
                // scale_factor is read again for other entries.
                c[k] = quotient(derivative(u.k, trees::copy_tree(h[u.a])), trees::copy_tree(h[u.b]));
                if (u.sign < 0) c[k] = trees::new_unary(c[k], ops::negateop);
            }
            tree* v = trees::make_node(ops::vector);
            trees::make_vector(v, c[0], c[1], c[2]);
            trees::destruct_tree(&unit_derivative[i][j]);
            unit_derivative[i][j] = treesimp::simplify(m, v);
        }
    for (int i = 1; i <= 3; ++i) {
        tree* t[4];
        // Needs all unit derivatives finished, as it divides component k of the derivative along k
        // by h[k] and sums over k. For h = (1, r, 1) and i = 1 only k = 2 contributes, giving 1/r.
        for (int k = 1; k <= 3; ++k) t[k] = quotient(component(unit_derivative[i][k], k), trees::copy_tree(h[k]));
        tree* sum = trees::new_binary(ops::addop, t[1], trees::new_binary(ops::addop, t[2], t[3]));
        trees::destruct_tree(&unit_divergence[i]);
        unit_divergence[i] = treesimp::simplify(m, sum);
    }
    for (int j = 1; j <= 3; ++j) {
        // Coordinate j counts as varying unless all three unit vectors have a derivative along it
        // that simplified to the null vector. A missing tree or an unsimplified zero therefore
        // counts as varying. For h = (1, r, 1) only coordinate 2 varies.
        varies[j] = 0;
        for (int i = 1; i <= 3; ++i)
            if (!unit_derivative[i][j] || unit_derivative[i][j]->op != ops::nullvector) varies[j] = 1;
    }
}

void metrics::expansion_factors(coord_metrics& view) const {
    // The view is 0-based and receives the trees held here without copies, so it must not be used
    // after the next coords or destruct. A kind of 0, when no named system was chosen, is passed
    // on as family 1.
    view.family = kind == 0 ? 1 : kind;
    for (int k = 0; k < 3; ++k) {
        view.h[k] = scale_factor[k + 1];
        view.g[k] = flux_factor[k + 1];
        view.moves[k] = varies[k + 1];
        for (int i = 0; i < 3; ++i) view.e[k][i] = unit_derivative[k + 1][i + 1];
    }
    // This is the Jacobian without the revolution factor, which only integral_factor carries.
    view.J = jacobian_factor;
}

}  // namespace fem
