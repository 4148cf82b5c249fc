// The one-line text of expression trees.
#include "reader/rdshow.h"

#include <cstdio>

#include "base/text/bstring.h"
#include "expr/trees/treeprint.h"
#include "expr/trees/trees.h"

std::string rdexpr::show(const tree* t) {
    if (!t) return "-";
    if (t->op == ops::realval) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.10g", t->constant());
        return buf;
    }
    if (t->name && t->arity == 0) return std::string(t->name->view());
    if (t->op == ops::realzero) return "0";
    std::string out = trees::op_name(t);
    if (t->index != 0 && t->index != int(t->op)) out += "#" + std::to_string(t->index);
    int n = t->arity;
    if (n == 0) return out;
    out += "(";
    for (int k = 1; k <= n; ++k) {
        if (k > 1) out += ",";
        out += show(t->operand(k));
    }
    return out + ")";
}
