// A small reader of expression texts for the transformation tests: numbers,
// the coordinates x y z t, the variables u v w (numbers 1-3), + - * / ^,
// function calls by name and [a, b, c] vectors.  Every node gets a script
// position, so errors at nodes are script errors.
#pragma once

#include <cctype>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "expr/treehelp.h"
#include "expr/trees/trees.h"

namespace testparse {

// Recursive descent over one text through the shared cursor p, which only moves forward: expr
// reads sums, term products, unary signs and powers, primary atoms, and each passes the tighter
// parts down to the next. A method starts where the previous one stopped and returns the tree it
// built, whose root ends up with the caller of parse. Texts are expected to be well formed: an
// unknown name aborts the program, and reading stops at the first character that cannot continue
// the expression. The random_tree function builds its trees directly, without a text.
struct reader {
    const char* p;
    void skip() {
        while (*p == ' ') ++p;
    }
    // Consumes c only on a match; otherwise just the spaces before it are gone, so callers can try
    // one character after another. At the end of the text the terminator matches none of the
    // characters asked for, so p stays on it.
    bool take(char c) {
        skip();
        if (*p != c) return false;
        ++p;
        return true;
    }
    // Returns the pointer it was given, so that a node can be positioned inside the expression
    // that builds it.
    static tree* placed(tree* t) {
        t->position = testtrees::at(1, 1);
        return t;
    }
    static tree* b2(int op, tree* a, tree* b) { return placed(testtrees::op2(op, a, b)); }
    static tree* b1(int op, tree* a) { return placed(testtrees::op1(op, a)); }
    // The direction goes into the node's first flag: 1 to 3 for x, y, z and 4 for t, as call
    // passes them.
    static tree* deriv_of(int dir, tree* a) {
        tree* t = b1(ops::deriv, a);
        t->flag(1) = std::uint8_t(dir);
        return t;
    }
    // Folding each new term into t makes sums group from the left: a - b - c becomes (a - b) - c.
    // The loop in term does the same for * and /.
    tree* expr() {
        tree* t = term();
        for (;;) {
            if (take('+')) t = b2(ops::addop, t, term());
            else if (take('-')) t = b2(ops::subop, t, term());
            else return t;
        }
    }
    tree* term() {
        tree* t = unary();
        for (;;) {
            if (take('*')) t = b2(ops::mulop, t, unary());
            else if (take('/')) t = b2(ops::divop, t, unary());
            else return t;
        }
    }
    tree* unary() {
        skip();
        // A minus directly before a number becomes part of the constant, so -2*x is the product of
        // -2 and x with no negation node. In x-3 the minus has already been taken by expr, which
        // makes it a subtraction.
        if (*p == '-' && (std::isdigit(static_cast<unsigned char>(p[1])) || p[1] == '.')) {
            char* end;
            double v = std::strtod(p, &end);
            p = end;
            return placed(trees::make_constant(v));
        }
        // The operand is read by unary again, powers included, so -x^2 is the negation of x^2.
        if (take('-')) return b1(ops::negateop, unary());
        tree* t = primary();
        // Reading the exponent with unary groups powers from the right, 2^3^2 as 2^(3^2), and
        // allows signed exponents such as x^-1.
        if (take('^')) t = b2(ops::powerop, t, unary());
        return t;
    }
    // Expects the opening parenthesis to be consumed already; f() gives an empty list.
    std::vector<tree*> args() {
        std::vector<tree*> a;
        if (take(')')) return a;
        do a.push_back(expr());
        while (take(','));
        take(')');
        return a;
    }
    // Takes over the argument trees: they become operands of the returned node, or are destroyed
    // once their value has been read.
    tree* call(const std::string& n, std::vector<tree*> a);
    tree* primary() {
        skip();
        if (take('(')) {
            tree* t = expr();
            take(')');
            return t;
        }
        if (take('[')) {
            std::vector<tree*> c;
            do c.push_back(expr());
            while (take(','));
            take(']');
            tree* v = placed(trees::make_node(ops::vector));
            // The number of components is known only after the list is read, so the arity is set
            // here. Operands count from 1: c[0] becomes operand 1.
            v->arity = std::uint8_t(c.size());
            for (std::size_t k = 0; k < c.size(); ++k) v->operand(int(k) + 1) = c[k];
            return v;
        }
        // Signs are handled in unary, so this sees plain numbers. The strtod call also takes an
        // exponent, so 1e-3 is one constant.
        if (std::isdigit(static_cast<unsigned char>(*p)) || *p == '.') {
            char* end;
            double v = std::strtod(p, &end);
            p = end;
            return placed(trees::make_constant(v));
        }
        // Digits belong to names, so atan2 and log10 are read whole.
        std::string n;
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') n += *p++;
        if (take('(')) return call(n, args());
        if (n == "x") return placed(testtrees::coord(1));
        if (n == "y") return placed(testtrees::coord(2));
        if (n == "z") return placed(testtrees::coord(3));
        if (n == "t") return placed(testtrees::coord(4));
        if (n == "u") return placed(testtrees::var("u", 1));
        if (n == "v") return placed(testtrees::var("v", 2));
        if (n == "w") return placed(testtrees::var("w", 3));
        if (n == "null") return placed(trees::make_node(ops::nullvector));
        // Also reached with an empty name, when the text ends or holds an unexpected character
        // where an operand is due.
        std::abort();
    }
};

// Looks the name up in the one-argument table, then in the two-argument table, then among the
// special forms. The number of arguments is not checked here, so a text must supply as many as its
// function uses.
inline tree* reader::call(const std::string& n, std::vector<tree*> a) {
    struct f1 { const char* name; int op; };
    static const f1 ones[] = {
        {"sin", ops::sinop}, {"cos", ops::cosop}, {"tan", ops::tanop}, {"exp", ops::expop}, {"ln", ops::logop},
        {"log10", ops::log10op}, {"sqrt", ops::sqrt}, {"abs", ops::abs}, {"atan", ops::atanop},
        {"asin", ops::asinop}, {"acos", ops::acosop}, {"erf", ops::erfop}, {"erfc", ops::erfcop},
        {"sinh", ops::sinhop}, {"cosh", ops::coshop}, {"tanh", ops::tanhop}, {"sign", ops::signop},
        {"recip", ops::recipop}, {"sq", ops::square}, {"ustep", ops::ustepf}, {"grad", ops::grad},
        {"div", ops::vdiv}, {"curl", ops::vcurl}, {"del2", ops::del2}, {"re", ops::realpart},
        {"im", ops::imagpart}, {"conj", ops::conjg}, {"cexp", ops::cexpf}, {"clog", ops::clogf},
        {"xcomp", ops::vxcomp}, {"ycomp", ops::vycomp}, {"zcomp", ops::vzcomp}, {"vlen", ops::vlength},
        {"vlen2", ops::vlength2}, {"integral", ops::integral}};
    for (const auto& f : ones)
        if (n == f.name) return b1(f.op, a[0]);
    struct f2 { const char* name; int op; };
    static const f2 twos[] = {
        {"atan2", ops::atan2op}, {"min", ops::minop}, {"max", ops::maxop}, {"mod", ops::modop},
        {"dot", ops::vdot}, {"cross", ops::vcross}, {"cx", ops::complexval}, {"lt", ops::ltnop},
        {"gt", ops::gtrop}, {"le", ops::leqop}, {"eq", ops::equop}, {"or", ops::logor}, {"and", ops::logand},
        {"uramp", ops::urampf}};
    for (const auto& f : twos)
        if (n == f.name) return b2(f.op, a[0], a[1]);
    if (n == "dx") return deriv_of(1, a[0]);
    if (n == "dy") return deriv_of(2, a[0]);
    if (n == "dz") return deriv_of(3, a[0]);
    if (n == "dt") return deriv_of(4, a[0]);
    if (n == "if" || n == "swage") {  // if(condition, then, else)
        // The text puts the condition first but the node keeps it last: if(lt(x,1), 2, 3) has 2 as
        // operand 1, 3 as operand 2 and the comparison as operand 3.
        tree* t = b2(n == "if" ? ops::ifthen : ops::swageif, a[1], a[2]);
        t->operand(3) = a[0];
        return t;
    }
    if (n == "tensor") {  // tensor(row1, row2, row3)
        tree* t = placed(trees::make_node(ops::tensor));
        for (int k = 1; k <= 3; ++k) t->operand(k) = a[std::size_t(k - 1)];
        return t;
    }
    if (n == "ipow") {  // ipow(e, n)
        tree* t = b1(ops::intpower, a[0]);
        // The exponent lives in the node's index, not as an operand, so its tree is destroyed
        // after reading. It has to be a plain constant; -2 qualifies because unary reads it as
        // one.
        t->index = int(a[1]->constant());
        trees::destruct_tree(&a[1]);
        return t;
    }
    if (n == "bes" || n == "besi" || n == "fuzz") {  // bes(order, e)
        int op = n == "bes" ? ops::besjop : n == "besi" ? ops::besiop : ops::fuzzop;
        tree* t = b1(op, a[1]);
        // The order comes first in the text and goes into the index: bes(1, x) gives index 1 and
        // operand x. A constant is cut to an integer, and an order that is not a constant counts
        // as 0.
        t->index = int(trees::count_nodes(a[0]) ? (a[0]->is_constant() ? a[0]->u.value : 0) : 0);
        trees::destruct_tree(&a[0]);
        return t;
    }
    std::abort();
}

// The tree of the text.
inline tree* parse(const char* text) {
    reader r{text};
    return r.expr();
}

// A random tree over x, y, z of the arithmetic operators and a few functions.
tree* random_tree(std::mt19937& gen, int depth) {
    // At depth 0 or below the draw covers just the leaves 0 to 3. Every nested call lowers the
    // depth by one, so the recursion ends.
    std::uniform_int_distribution<int> pick(0, depth <= 0 ? 3 : 16);
    static const double constants[] = {0, 1, -1, 2, 0.5, 3};
    switch (int k = pick(gen)) {
    case 0: return trees::make_constant(constants[gen() % 6]);
    // The draw itself is the coordinate number: 1, 2, 3 for x, y, z.
    case 1: case 2: case 3: return testtrees::coord(k);
    // C++ leaves open which argument is built first, and both draw from gen, so a seed need not
    // give the same tree with another compiler.
    case 4: return testtrees::add(random_tree(gen, depth - 1), random_tree(gen, depth - 1));
    case 5: return testtrees::op2(ops::subop, random_tree(gen, depth - 1), random_tree(gen, depth - 1));
    case 6: case 7: return testtrees::mul(random_tree(gen, depth - 1), random_tree(gen, depth - 1));
    case 8: return testtrees::op2(ops::divop, random_tree(gen, depth - 1), random_tree(gen, depth - 1));
    case 9: return testtrees::op1(ops::negateop, random_tree(gen, depth - 1));
    case 10: return testtrees::op1(ops::sinop, random_tree(gen, depth - 1));
    case 11: return testtrees::op1(ops::cosop, random_tree(gen, depth - 1));
    case 12: return testtrees::op1(ops::square, random_tree(gen, depth - 1));
    case 13: {
        tree* t = testtrees::op1(ops::intpower, random_tree(gen, depth - 1));
        // The remainder 0 to 5 becomes an int before the subtraction, giving signed powers from -2
        // to 3, zero included.
        t->index = int(gen() % 6) - 2;
        return t;
    }
    // The exponent is one of the listed constants, never a subtree, so powers such as x^0.5 and
    // x^-1 occur.
    case 14: return testtrees::op2(ops::powerop, random_tree(gen, depth - 1), trees::make_constant(constants[gen() % 6]));
    case 15: return testtrees::op1(ops::atanop, random_tree(gen, depth - 1));
    default: return testtrees::op2(ops::maxop, random_tree(gen, depth - 1), random_tree(gen, depth - 1));
    }
}

}  // namespace testparse
