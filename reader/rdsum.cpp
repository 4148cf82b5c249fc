// SUM expressions and string terms: the summation index lives in a scope
// of its own for the duration of its SUM; string items are quoted strings,
// string parameters and numbers turned into text with "$", joined by "+".
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/trees/trees.h"
#include "reader/grammar/pdeactions.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"

void rdexpr::sumheader(parse_pde& r, parsevalue& word, parsevalue&, parsevalue& name, parsevalue& first,
                       parsevalue& last, parsevalue&) {
    QV_TRACE("rdexpr::sumheader");
    idrec* id = name.ident;
    idrec* owned = id && id->kind == ids::NullKind ? r.adopt(id) : nullptr;
    if (!owned) Thrower::parse_error(name.pos, parse_pde::messages[1]);
    if (r.sum_count >= 0xFFFF) {
        delete owned;
        Thrower::parse_error(name.pos, "Too many SUM expressions");
    }
    trees::destruct_tree(&owned->value);
    r.scopes->nest()->insert(owned);
    ++r.sum_count;
    owned->set(ids::SumVariable, r.sum_count, 0, 0, nullptr);
    tree* n = leaf(ops::sumop, r.sum_count, word.pos);
    n->operand(1) = first.tree;
    n->operand(2) = last.tree;
    first.tree = last.tree = nullptr;
    trees::destruct_tree(&word.tree);
    word.tree = n;
}

void rdexpr::sumend(parse_pde& r, parsevalue& header, parsevalue& term, parsevalue&) {
    QV_TRACE("rdexpr::sumend");
    if (r.sum_count == 0 || !header.tree || header.tree->op != ops::sumop) Thrower::internal_error("Unmatched SUMEND");
    header.tree->operand(3) = term.tree;
    term.tree = nullptr;
    r.pop_scope();
}

void rdexpr::usestring(parse_pde&, parsevalue& cell) {
    QV_TRACE("rdexpr::usestring");
    const tree* v = cell.ident ? cell.ident->value : nullptr;
    const bstring* s = v && v->op == ops::treestring ? reinterpret_cast<const bstring*>(v->word(1)) : nullptr;
    if (s) cell.text.copy(*s);
    else cell.text.release();
    cell.token = pde::string;
}

void rdexpr::sumstring(parse_pde&, parsevalue& term, parsevalue&, parsevalue& item) {
    term.text.append(item.text);
    item.text.release();
    term.pos = item.pos;
}

void rdexpr::copystring(parse_pde&, parsevalue& first, parsevalue& second) {
    first.text.move(second.text);
    first.token = second.token;
    first.pos = second.pos;
}

void rdexpr::dollar0(parse_pde&, parsevalue& dollar) { dollar.ival = 0; }

void rdexpr::dollar1(parse_pde& r, parsevalue& dollar, parsevalue&, parsevalue& n, parsevalue& close) {
    QV_TRACE("rdexpr::dollar1");
    double v = std::trunc(constize(r, n));
    // A width or digit count beyond what a line can show is refused.
    if (!(v >= 0 && v <= 1000)) Thrower::parse_error(close.pos, "Illegal text width");
    dollar.ival = int(v);
}

void rdexpr::intstring(parse_pde& r, parsevalue& dollar, parsevalue& value) {
    QV_TRACE("rdexpr::intstring");
    double v = constize(r, value);
    bool integral = v == v && v >= double(INT_MIN) && v <= double(INT_MAX) && v == std::trunc(v);
    if (integral) {
        dollar.text.assign_int_width(std::int32_t(v), dollar.ival > 0 ? dollar.ival : 1);
    } else {
        // d significant digits, trailing zeros dropped, exponent form for
        // large and small magnitudes; independent of the process locale.
        int d = dollar.ival > 0 ? std::min(dollar.ival, 17) : 6;
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, d);
        dollar.text.assign(buf, int(res.ptr - buf));
    }
    dollar.token = pde::string;
    dollar.pos = value.pos;
}
