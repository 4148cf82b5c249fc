// Expression actions: operators with number folding, grouping, comparisons,
// IF/THEN/ELSE, the VECTOR, TENSOR, COMPLEX and UNORMAL constructors, matrix
// element references and calls of functions defined in the script.
//
// Every action leaves its result in the first cell of its rule and gives it
// the position of the construct's last part; the trees are handed on
// unsimplified and unclassified.
#include "reader/rdexpr.h"

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/trees/trees.h"
#include "reader/grammar/pdeactions.h"
#include "reader/rdpde.h"

namespace {

// Symbols of the relation tokens.
enum relation_symbol : std::uint32_t { sym_ltn = 22, sym_equal = 23, sym_gtr = 24, sym_neq = 34, sym_leq = 35, sym_geq = 36 };

// The cell's tree; an empty one (a construct that builds nothing) is a script error at the cell.
tree* take_tree(parsevalue& c) {
    if (!c.tree) Thrower::parse_error(c.pos, "This construct is not allowed here");
    tree* t = c.tree;
    // Emptying the cell makes the caller the tree's only holder. Without it the same tree would
    // hang both in the cell and in the node built over it.
    c.tree = nullptr;
    return t;
}

// a op b: the node at the operator, the cell at b.
void binary(parsevalue& a, parsevalue& op_cell, parsevalue& b, int op) {
    QV_TRACE("rdexpr::binary");
    // Once this returns, cell a is empty and only the local pointer holds the left tree. If b
    // turns out to be empty, nobody else could free it, which is why the catch below destroys it
    // before passing the error on.
    tree* left = take_tree(a);
    tree* right;
    try {
        right = take_tree(b);
    } catch (...) {
        trees::destruct_tree(&left);
        throw;
    }
    // The node is made only after both operands are in hand, so an error in either one leaves no
    // half-filled node behind.
    tree* n = trees::make_node(op);
    n->position = op_cell.pos;
    n->operand(1) = left;
    n->operand(2) = right;
    a.tree = n;
    a.pos = b.pos;
}

// The quotient that folding keeps: a when b is zero.
double fold_divide(double a, double b) { return b == 0 ? a : a / b; }

// A constant leaf without position.
tree* zero_leaf() { return trees::make_node(ops::realval); }

}  // namespace

// Shared by the actions that need a positioned node with an index or a name. The name goes in as
// an address, and callers without an identifier pass null. Despite the name, callers may add
// operands afterwards, as mindexed and the ucall actions do.
tree* rdexpr::leaf(int op, int index, const textloc& pos, const bstring* name) {
    tree* t = trees::make_node(op, index);
    t->position = pos;
    t->name = name;
    return t;
}

// a op b with the folded number of the result.
static void folded(parsevalue& a, parsevalue& op, parsevalue& b, int code, double number) {
    binary(a, op, b, code);
    // The caller worked out the number from both cells before the call, so it does not matter that
    // binary has already changed cell a. If binary raises, a keeps its old number.
    a.number = number;
}

// The number travels beside the tree and does not replace it: for 2 + 3 the cell ends with number
// 5 and an addop node over both operand trees.
void rdexpr::plus(parse_pde&, parsevalue& a, parsevalue& op, parsevalue& b) {
    folded(a, op, b, ops::addop, a.number + b.number);
}
void rdexpr::minus(parse_pde&, parsevalue& a, parsevalue& op, parsevalue& b) {
    folded(a, op, b, ops::subop, a.number - b.number);
}
void rdexpr::times(parse_pde&, parsevalue& a, parsevalue& op, parsevalue& b) {
    folded(a, op, b, ops::mulop, a.number * b.number);
}
void rdexpr::divide(parse_pde&, parsevalue& a, parsevalue& op, parsevalue& b) {
    // With 6 / 4 the cell's number becomes 1.5; with 6 / 0 it stays 6 and no floating-point
    // division by zero takes place. The divop node is built either way.
    folded(a, op, b, ops::divop, fold_divide(a.number, b.number));
}
void rdexpr::timesplus(parse_pde&, parsevalue& a, parsevalue& op, parsevalue& b) {
    folded(a, op, b, ops::muladdop, a.number * b.number);
}
void rdexpr::timestimes(parse_pde&, parsevalue& a, parsevalue& op, parsevalue& b) {
    folded(a, op, b, ops::mulmulop, a.number * b.number);
}
void rdexpr::divdiv(parse_pde&, parsevalue& a, parsevalue& op, parsevalue& b) {
    folded(a, op, b, ops::divdivop, fold_divide(a.number, b.number));
}

void rdexpr::power(parse_pde&, parsevalue& a, parsevalue& op, parsevalue& b) { binary(a, op, b, ops::powerop); }

// The sign is the first cell of the rule, so the result goes there and not into a. The node sits
// at the sign, while the cell takes the operand's position and its negated number: 4 becomes -4.
void rdexpr::minusterm(parse_pde&, parsevalue& sign, parsevalue& a) {
    QV_TRACE("rdexpr::minusterm");
    tree* n = trees::make_node(ops::negateop);
    n->position = sign.pos;
    n->operand(1) = take_tree(a);
    sign.tree = n;
    sign.pos = a.pos;
    sign.number = -a.number;
}

// A leading plus builds no node; the operand's value simply moves into the sign's cell.
void rdexpr::plusterm(parse_pde&, parsevalue& sign, parsevalue& a) { parsevalue::transfer(sign, a); }

void rdexpr::groupex(parse_pde&, parsevalue& open, parsevalue& inner, parsevalue& close) {
    parsevalue::transfer(open, inner);
    // Set after the transfer, so the cell ends at the closing bracket whatever position the inner
    // expression had. Brackets leave no node of their own; the shape of the tree already keeps the
    // grouping.
    open.pos = close.pos;
}

void rdexpr::groupif(parse_pde& r, parsevalue& open, parsevalue& inner, parsevalue& close) {
    groupex(r, open, inner, close);
}

void rdexpr::equalex(parse_pde&, parsevalue& first, parsevalue& second) { parsevalue::transfer(first, second); }

void rdexpr::commex(parse_pde&, parsevalue& first, parsevalue& second) { parsevalue::transfer(first, second); }

void rdexpr::relation1(parse_pde&, parsevalue& a, parsevalue& rel, parsevalue& b) {
    QV_TRACE("rdexpr::relation1");
    int op;
    // Maps the token to its node op, for example 35 to leqop. The default branch leaves op unset
    // and relies on parse_error never returning.
    switch (rel.token) {
        case sym_ltn: op = ops::ltnop; break;
        case sym_equal: op = ops::equop; break;
        case sym_gtr: op = ops::gtrop; break;
        case sym_neq: op = ops::neqop; break;
        case sym_leq: op = ops::leqop; break;
        case sym_geq: op = ops::geqop; break;
        default: Thrower::parse_error(rel.pos, "Illegal relational operator");
    }
    binary(a, rel, b, op);
}

void rdexpr::relnot(parse_pde&, parsevalue& word, parsevalue& c) {
    QV_TRACE("rdexpr::relnot");
    tree* n = trees::make_node(ops::lognot);
    n->position = word.pos;
    n->operand(1) = take_tree(c);
    word.tree = n;
    word.pos = c.pos;
}

void rdexpr::reland(parse_pde&, parsevalue& c, parsevalue& word, parsevalue& d) { binary(c, word, d, ops::logand); }

void rdexpr::relor(parse_pde&, parsevalue& c, parsevalue& word, parsevalue& d) { binary(c, word, d, ops::logor); }

void rdexpr::ifex(parse_pde&, parsevalue& word, parsevalue& c) {
    QV_TRACE("rdexpr::ifex");
    tree* n = trees::make_node(ops::ifthen);
    n->position = word.pos;
    // The condition takes the third operand, leaving the first two for the branches that
    // ifthenelse fills in later. IF c THEN a ELSE b thus ends as ifthen(a, b, c).
    n->operand(3) = take_tree(c);
    word.tree = n;
}

void rdexpr::ifthenex(parse_pde&, parsevalue&, parsevalue&, parsevalue& value) {
    Thrower::parse_error(value.pos, "'ELSE' Clause Required.");
}

void rdexpr::ifthenelse(parse_pde&, parsevalue& part, parsevalue&, parsevalue& a, parsevalue&, parsevalue& b) {
    QV_TRACE("rdexpr::ifthenelse");
    // Continues the node that ifex left in this cell, so ifex must have run first. The node stays
    // in the cell while the branches are taken, so an empty branch raises with the node still held
    // there.
    tree* n = part.tree;
    n->operand(1) = take_tree(a);
    n->operand(2) = take_tree(b);
    part.pos = b.pos;
}

namespace {

// A vector node at the keyword over up to three components (missing ones zero leaves).
void make_vector_cell(parsevalue& word, parsevalue* a, parsevalue* b, parsevalue* c, parsevalue& close) {
    QV_TRACE("rdexpr::make_vector_cell");
    tree* n = trees::make_node(ops::vector);
    n->position = word.pos;
    parsevalue* parts[3] = {a, b, c};
    // An absent component and an empty cell are treated alike, so take_tree cannot raise here and
    // the node always gets three operands. A single component a gives (a, 0, 0).
    for (int k = 0; k < 3; ++k) n->operand(k + 1) = parts[k] && parts[k]->tree ? take_tree(*parts[k]) : zero_leaf();
    word.tree = n;
    word.pos = close.pos;
}

// A tensor node at the keyword over two or three point rows, each made a vector.
void make_tensor_cell(parsevalue& word, parsevalue& p, parsevalue& q, parsevalue* s, parsevalue& close) {
    QV_TRACE("rdexpr::make_tensor_cell");
    tree* n = trees::make_node(ops::tensor);
    n->position = word.pos;
    // Stored in the cell before the rows are taken, so that an empty later row raises while the
    // cell still holds the node and the rows already attached.
    word.tree = n;
    parsevalue* rows[3] = {&p, &q, s};
    for (int k = 0; k < 3; ++k) {
        // Only the third row can be absent, so this stops the loop at k = 2 at the earliest.
        if (!rows[k]) break;
        tree* row = take_tree(*rows[k]);
        // The row keeps its operands; only its op is changed to make it a vector.
        trees::set_op(row, ops::vector);
        n->operand(k + 1) = row;
    }
    if (!s) {
        // Two rows give arity 2, yet the third operand is still filled with a zero vector. Code
        // that walks by arity sees two rows, and code that reads the third operand directly finds
        // a vector there.
        n->arity = 2;
        tree* z = trees::make_node(ops::vector);
        trees::make_vector3(z, 0, 0, 0);
        n->operand(3) = z;
    }
    word.pos = close.pos;
}

}  // namespace

void rdexpr::vec1(parse_pde&, parsevalue& word, parsevalue&, parsevalue& a, parsevalue& close) {
    make_vector_cell(word, &a, nullptr, nullptr, close);
}

void rdexpr::vec2(parse_pde&, parsevalue& word, parsevalue&, parsevalue& a, parsevalue& b, parsevalue& close) {
    make_vector_cell(word, &a, &b, nullptr, close);
}

void rdexpr::vec3(parse_pde&, parsevalue& word, parsevalue&, parsevalue& a, parsevalue& b, parsevalue& c,
                  parsevalue& close) {
    make_vector_cell(word, &a, &b, &c, close);
}

// Overloads of vec2 and vec3 differ in their cell count: the unnamed cell between the rows selects
// this tensor form over the plain vector one.
void rdexpr::vec2(parse_pde&, parsevalue& word, parsevalue&, parsevalue& p, parsevalue&, parsevalue& q,
                  parsevalue& close) {
    make_tensor_cell(word, p, q, nullptr, close);
}

void rdexpr::vec3(parse_pde&, parsevalue& word, parsevalue&, parsevalue& p, parsevalue&, parsevalue& q,
                  parsevalue&, parsevalue& s, parsevalue& close) {
    make_tensor_cell(word, p, q, &s, close);
}

void rdexpr::cxprimary(parse_pde&, parsevalue& word, parsevalue&, parsevalue& a, parsevalue& b,
                       parsevalue& close) {
    QV_TRACE("rdexpr::cxprimary");
    tree* n = trees::make_node(ops::complexval);
    n->position = word.pos;
    // Both parts are required here: unlike a vector component, an empty part is a script error and
    // is not replaced by zero.
    n->operand(1) = take_tree(a);
    n->operand(2) = take_tree(b);
    word.tree = n;
    word.pos = close.pos;
}

void rdexpr::unormal(parse_pde&, parsevalue& word) {
    QV_TRACE("rdexpr::unormal");
    tree* n = trees::make_node(ops::vector);
    n->position = word.pos;
    n->operand(1) = leaf(ops::unormx, 0, word.pos);
    n->operand(2) = leaf(ops::unormy, 0, word.pos);
    n->operand(3) = leaf(ops::unormz, 0, word.pos);
    word.tree = n;
}

void rdexpr::mindexed(parse_pde& r, parsevalue& name, parsevalue&, parsevalue& i, parsevalue& j, parsevalue& close) {
    QV_TRACE("rdexpr::mindexed");
    // A name of NullKind is tolerated while unbuilt_count is above zero: the reference becomes a
    // placeholder and reading goes on. The index trees have no place in it and are destroyed here.
    if (name.ident && name.ident->kind == ids::NullKind && r.unbuilt_count > 0) {
        trees::destruct_tree(&i.tree);
        trees::destruct_tree(&j.tree);
        name.tree = placeholder(r, name.ident, name.pos);
        name.pos = close.pos;
        return;
    }
    // Checked before the indices are taken, so on this error their trees are still in their cells.
    if (!name.ident || name.ident->kind != ids::MatrixName) Thrower::parse_error(name.pos, "Name is not a MATRIX");
    tree* n = leaf(ops::matrixix, name.ident->number, name.pos, &name.ident->name);
    n->operand(1) = take_tree(i);
    n->operand(2) = take_tree(j);
    name.tree = n;
    name.pos = close.pos;
}

// Whole rows and columns of a matrix have no meaning inside an expression.
void rdexpr::matrixcol(parse_pde&, parsevalue& name, parsevalue&, parsevalue&, parsevalue&, parsevalue&) {
    Thrower::parse_error(name.pos, "A matrix row or column cannot stand in an expression");
}

void rdexpr::matrixrow(parse_pde&, parsevalue& name, parsevalue&, parsevalue&, parsevalue&, parsevalue&,
                       parsevalue&) {
    Thrower::parse_error(name.pos, "A matrix row or column cannot stand in an expression");
}

void rdexpr::ucall1(parse_pde&, parsevalue& fn, parsevalue&, parsevalue& a) {
    QV_TRACE("rdexpr::ucall1");
    // Arguments hang off the call as a chain: operand 1 of each argchain link is the argument,
    // operand 2 the next link. f(a, b) becomes function -> link(a) -> link(b). A cell without an
    // identifier gets number 0 and no name here, and ucall rejects it at the closing bracket.
    tree* call = leaf(ops::function, fn.ident ? fn.ident->number : 0, fn.pos, fn.ident ? &fn.ident->name : nullptr);
    tree* link = leaf(ops::argchain, 0, a.pos);
    call->operand(1) = link;
    // The call goes into the cell with its link already attached, before the argument is taken, so
    // an empty argument raises with the nodes held by the cell.
    fn.tree = call;
    link->operand(1) = take_tree(a);
    fn.ival = 1;
    fn.pos = a.pos;
}

void rdexpr::ucall2(parse_pde&, parsevalue& call, parsevalue&, parsevalue& a) {
    QV_TRACE("rdexpr::ucall2");
    // A function takes at most ten arguments (their numbers are packed in four bits).
    if (call.ival >= 10) Thrower::parse_error(a.pos, "Too many arguments");
    // Walks from the first link to the one whose second operand is null, which keeps the arguments
    // in script order. It needs the chain started by ucall1.
    tree* last = call.tree->operand(1);
    while (last->operand(2)) last = last->operand(2);
    tree* link = leaf(ops::argchain, 0, a.pos);
    last->operand(2) = link;
    link->operand(1) = take_tree(a);
    // Raised only after the argument is in place, so ival matches the number of filled links that
    // ucall compares.
    ++call.ival;
    call.pos = a.pos;
}

void rdexpr::ucall(parse_pde&, parsevalue& call, parsevalue& close) {
    QV_TRACE("rdexpr::ucall");
    // The count can be judged only at the closing bracket, when no more arguments can follow. A
    // function whose sub1 is 2 accepts f(a, b) and rejects f(a).
    if (!call.ident || call.ival != call.ident->sub1) Thrower::parse_error(close.pos, "Wrong number of arguments");
    call.pos = close.pos;
}
