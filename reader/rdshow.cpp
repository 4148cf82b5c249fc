// The one-line text of expression trees.
#include "reader/rdshow.h"

#include <cstdio>
#include <vector>

#include "base/text/bstring.h"
#include "expr/trees/treeprint.h"
#include "expr/trees/trees.h"

namespace {

// A node's own text: a number, a name, or the operator with its index.
void node_text(const tree* t, std::string& out) {
    if (!t) {
        out += '-';
        return;
    }
    if (t->op == ops::realval) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.10g", t->constant());
        out += buf;
        return;
    }
    if (t->name && t->arity == 0) {
        out += t->name->view();
        return;
    }
    if (t->op == ops::realzero) {
        out += '0';
        return;
    }
    out += trees::op_name(t);
    if (t->index != 0 && t->index != int(t->op)) out += "#" + std::to_string(t->index);
}

// Whether the node is shown with its operands.
bool has_operands(const tree* t) {
    return t && t->op != ops::realval && !(t->name && t->arity == 0) && t->op != ops::realzero && t->arity > 0;
}

}  // namespace

// Written with an explicit stack into one string, so that deep trees take
// neither the call stack nor quadratic time.
std::string rdexpr::show(const tree* t) {
    std::string out;
    node_text(t, out);
    if (!has_operands(t)) return out;
    struct frame {
        const tree* node;
        int next;
    };
    std::vector<frame> stack;
    out += '(';
    stack.push_back({t, 1});
    while (!stack.empty()) {
        frame& f = stack.back();
        if (f.next > f.node->arity) {
            out += ')';
            stack.pop_back();
            continue;
        }
        if (f.next > 1) out += ',';
        const tree* child = f.node->operand(f.next++);
        node_text(child, out);
        if (has_operands(child)) {
            out += '(';
            stack.push_back({child, 1});
        }
    }
    return out;
}
