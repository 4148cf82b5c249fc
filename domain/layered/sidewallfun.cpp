// The surface functions of sidewall faces: each vertical face over a plan
// edge is the zero set of a function of x and y, positive to the right of
// the edge's direction of travel, with a gradient that points the way the
// function grows.  Points of the volume mesh are projected onto a sidewall
// along that gradient, so value and gradient must agree in sign and the
// zero set must be the plan curve itself (a tilted ellipse included).
//
// A spline sidewall is a pair of leaves that refer to the edge's segment
// (borrowed: the layer domain owning the edge outlives the built faces);
// their evaluation is registered with the expression engine here.
#include <cmath>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/layered/layered.h"
#include "domain/spline.h"
#include "expr/eval/evalcontext.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/trees.h"

namespace {

tree* constant(double v) { return trees::make_constant(v); }

tree* coord(int k) {
    tree* t = trees::make_node(k == 1 ? ops::xcoord : ops::ycoord, 0);
    trees::coord_node(t, k);
    return t;
}

tree* add(tree* a, tree* b) { return trees::new_binary(ops::addop, a, b); }
tree* sub(tree* a, tree* b) { return trees::new_binary(ops::subop, a, b); }
tree* mul(tree* a, tree* b) { return trees::new_binary(ops::mulop, a, b); }

tree* vector3(tree* a, tree* b, tree* c) {
    tree* v = trees::make_node(ops::vector, 0);
    trees::make_vector(v, a, b, c);
    return v;
}

// The value of a spline sidewall: the distance from the segment, positive
// to the right of travel as for lines and arcs (the segment's own signed
// distance is positive to the left).
double spline_value(const void* segment, double x, double y) {
    const spline& s = *static_cast<const spline*>(segment);
    return -s.distance(dpoint{x, y});
}

// Its gradient: the unit normal to the right of travel at the nearest
// point, which is the direction the value grows.
void spline_gradient(const void* segment, double x, double y, double out[3]) {
    const spline& s = *static_cast<const spline*>(segment);
    double n[3] = {0, 0, 0};
    dpoint p{x, y};
    s.distance(p);  // the normal reuses this search
    s.normal(n, p);
    double l = std::hypot(n[0], n[1]);
    out[0] = l > 0 ? n[0] / l : 0;
    out[1] = l > 0 ? n[1] / l : 0;
    out[2] = 0;
}

tree* spline_leaf(int op, const spline& s) {
    tree* t = trees::make_node(op, 0);
    t->u.operands[0] = reinterpret_cast<tree*>(const_cast<spline*>(&s));
    return t;
}

void finish(modifier& m, tree*& t) {
    t = treesimp::simplify(m, t);
    treeclas::classify_value(m, t, 0);
}

}  // namespace

void domainspec::face_function(facerec& F, const edgerec& e, modifier& m) {
    QV_TRACE("domainspec::face_function");
    tree* f = nullptr;
    tree* g = nullptr;
    switch (e.shape) {
    case shape_line: {
        const double a = e.line[0], b = e.line[1], c = e.line[2];
        f = add(add(mul(constant(a), coord(1)), mul(constant(b), coord(2))), constant(c));
        g = vector3(constant(a), constant(b), constant(0));
        break;
    }
    case shape_arc:
    case shape_erc: {
        const arcblock& A = e.arc;
        if (!(A.a > 0) || !(A.b > 0)) Thrower::internal_error("Illegal Boundary Shape");
        // u and v are the coordinates along the ellipse's own axes (its tilt undone).
        const double tc = A.tilted ? A.tcos : 1, ts = A.tilted ? A.tsin : 0;
        auto dx = [&] { return sub(coord(1), constant(A.cx)); };
        auto dy = [&] { return sub(coord(2), constant(A.cy)); };
        auto u = [&] { return add(mul(constant(tc), dx()), mul(constant(ts), dy())); };
        auto v = [&] { return sub(mul(constant(tc), dy()), mul(constant(ts), dx())); };
        const double ka = A.b / A.a, kb = A.a / A.b;
        tree* uu = u();
        tree* vv = v();
        f = sub(add(mul(constant(0.5 * ka), trees::new_unary(uu, ops::square)),
                    mul(constant(0.5 * kb), trees::new_unary(vv, ops::square))),
                constant(0.5 * A.a * A.b));
        // d/dx = ka u cos - kb v sin; d/dy = ka u sin + kb v cos.
        tree* gx = sub(mul(constant(ka * tc), u()), mul(constant(kb * ts), v()));
        tree* gy = add(mul(constant(ka * ts), u()), mul(constant(kb * tc), v()));
        g = vector3(gx, gy, constant(0));
        if (A.dang < 0) {
            f = trees::new_unary(f, ops::negateop);
            g = trees::new_unary(g, ops::negateop);
        }
        break;
    }
    case shape_cubic: {
        static const bool registered = [] {
            spline_face_hooks h;
            h.value = &spline_value;
            h.gradient = &spline_gradient;
            set_spline_face_hooks(h);
            return true;
        }();
        (void)registered;
        f = spline_leaf(ops::cubicf, e.spl);
        g = spline_leaf(ops::cubicg, e.spl);
        break;
    }
    default: Thrower::internal_error("Illegal Boundary Shape");
    }
    if (e.shape != shape_cubic) {
        finish(m, f);
        finish(m, g);
    } else {
        treeclas::classify_value(m, f, 0);
        treeclas::classify_value(m, g, 0);
    }
    trees::destruct_tree(&F.function);
    trees::destruct_tree(&F.gradient);
    F.function = f;
    F.gradient = g;
}
