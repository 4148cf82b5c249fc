// A known field u = x^2 y + 2 y z + z^2 x and a known basis function
// phi = 1 + x y + x^2 put in place of the variable leaves, the basis leaves
// and the basis-weighted integrals of an analysed tree, so that a transformed tree can be checked by evaluation
// against hand-written derivatives.
#pragma once

#include <utility>

#include "expr/trees/trees.h"

namespace fieldsample {

// The derivative of u along the directions i, j (0: none; 1-3: x, y, z) at (x, y, z).
inline double u(int i, int j, double x, double y, double z) {
    if (i > j) std::swap(i, j);
    if (i == 0) {
        switch (j) {
        case 0: return x * x * y + 2 * y * z + z * z * x;
        case 1: return 2 * x * y + z * z;
        case 2: return x * x + 2 * z;
        default: return 2 * y + 2 * z * x;
        }
    }
    static const int code[4][4] = {{0, 0, 0, 0}, {0, 1, 2, 3}, {0, 2, 4, 5}, {0, 3, 5, 6}};
    switch (code[i][j]) {
    case 1: return 2 * y;      // xx
    case 2: return 2 * x;      // xy
    case 3: return 2 * z;      // xz
    case 4: return 0;          // yy
    case 5: return 2;          // yz
    default: return 2 * x;     // zz
    }
}

// The derivative of phi along direction i (0: none) at (x, y).
inline double phi(int i, double x, double y) {
    switch (i) {
    case 0: return 1 + x * y + x * x;
    case 1: return y + 2 * x;
    case 2: return x;
    default: return 0;
    }
}

// Puts the values at (x, y, z) in place of every leaf of variable 1 and of the basis.
inline void put(tree* t, double x, double y, double z) {
    if (!t || t->op == ops::subref) return;
    if (t->op == ops::varble && t->index == 1) trees::set_constant(t, u(t->flag(1) % 4, t->flag(2) % 4, x, y, z));
    else if (t->op == ops::febasis) trees::set_constant(t, phi(t->flag(1) % 4, x, y));
    else if (t->op == ops::integral || t->op == ops::bintegral) {
        // the integral weighted by the basis (or its derivative) becomes the product
        double w = phi(t->flag(1) % 4, x, y);
        trees::set_op(t, ops::mulop);
        t->operand(2) = trees::make_constant(w);
    }
    if (t->group == leafop) return;
    for (int k = 1; k <= t->arity; ++k) put(t->operand(k), x, y, z);
}

}  // namespace fieldsample
