// Sideways tree dumps, one-line dumps, the illegal-operator error and the
// node trace list.
#include "expr/trees/treeprint.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/mutex.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "expr/trees/treewalk.h"

using namespace ops;

namespace trees {

namespace {
// Names in force on the calling thread. Only the pointer is stored, so the attached tables and
// their strings must stay alive until others are attached or null detaches them. While it is null,
// the two functions below fall back on built-in names.
thread_local const name_tables* thread_names = nullptr;

// With tables attached, a code out of range or a null entry gives an empty text and never the
// built-in name. Without tables, codes 1 to 4 give X, Y, Z and T, and any other code, 0 included,
// gives "?".
const char* coordinate_text(int code) {
    const name_tables* n = thread_names;
    if (n) {
        if (code < 0 || code >= n->coordinate_count || !n->coordinates || !n->coordinates[code]) return "";
        return n->coordinates[code]->c_str();
    }
    static const char* const plain[5] = {"?", "X", "Y", "Z", "T"};
    return code >= 0 && code <= 4 ? plain[code] : "?";
}

// Follows the same rule as coordinate_text: attached tables answer alone, with an empty text for a
// number they lack. Without tables variable 7 becomes "Var7".
std::string variable_text(int v) {
    const name_tables* n = thread_names;
    if (n) {
        if (v < 0 || v >= n->variable_count || !n->variables || !n->variables[v]) return "";
        return n->variables[v]->c_str();
    }
    return "Var" + std::to_string(v);
}

const char* name_of(const tree* t) { return t->name ? t->name->c_str() : "(null)"; }

// Right-aligns the text in width-1 columns, since the bar written before it takes the remaining
// one. A longer text is not cut and pushes the rest of the line to the right.
void fixed(FILE* f, int width, const char* text) { std::fprintf(f, "%*s", width - 1, text); }
}  // namespace

void set_name_tables(const name_tables* tables) { thread_names = tables; }
const name_tables* current_name_tables() { return thread_names; }

// The first three flags are coordinate codes and the fourth is a variable number; a zero flag adds
// nothing, so variable 0 cannot appear. Without name tables, prefix "D" with flags {1, 2, 0, 0}
// gives "DXY", and with {1, 0, 0, 3} it gives "DXVar3".
std::string derivative_suffix(const char* prefix, const std::uint8_t flags[4]) {
    std::string s = prefix ? prefix : "";
    for (int k = 0; k < 3; ++k)
        if (flags[k]) s += coordinate_text(flags[k]);
    if (flags[3]) s += variable_text(flags[3]);
    return s;
}

const char* op_name(unsigned op) { return op_row(op).short_name; }
const char* op_name(const tree* node) { return node ? op_name(node->op) : "NULL"; }
void append_op_name(bstring& s, unsigned op) { s.append_text(op_name(op)); }
void append_op_name(bstring& s, const tree* node) { s.append_text(op_name(node)); }

// The node must not be null.
void label_node(const tree* node, int w, int index, const char* text, FILE* f) {
    std::string label = text ? text : "";
    if (node->op == vardot) label += "DOT";
    if (node->op == jump) label += ".JUMP";
    if (node->flag_word()) label += derivative_suffix(".", node->flags);
    // All three forms fill w+2 columns, which keeps the tree's columns aligned. With w = 7, index
    // 0 gives 7+2, index 5 gives 6 plus "#5 ", and index 12 gives 5 plus "#12 ", nine columns each
    // time. An index of 100 or more, or a long label, widens the field.
    if (index == 0)
        std::fprintf(f, "%*s  ", w, label.c_str());
    else if (index >= 1 && index <= 9)
        std::fprintf(f, "%*s#%1d ", w - 1, label.c_str(), index);
    else
        std::fprintf(f, "%*s#%2d ", w - 2, label.c_str(), index);
}

namespace {
// The bar and label of one node; false when its operands are not printed.
bool print_label(const tree* node, int width, FILE* f) {
    std::fputc('|', f);
    // Returning false here and for an illegal operator keeps print_node from reading the operands
    // of such a node.
    if (!node) {
        fixed(f, width, "NULL");
        return false;
    }
    // Must come before the operator table is indexed with this code. A freed node is caught here
    // too, because the node store marks it with 0xDEAD, and prints as "ILLEGAL OP 57005".
    if (node->op > 175) {
        std::fprintf(f, "ILLEGAL OP %d", int(node->op));
        return false;
    }
    // label_node adds two columns to its field and the bar takes one, so width 10 gives 7+2+1 = 10
    // again.
    const int lw = width - 3;
    const char* sn = optable[node->op].short_name;
    switch (node->op) {
    case undef: fixed(f, width, "UNDEFINED"); break;
    case realzero: fixed(f, width, "ZERO "); break;
    case realval: bstring::print_double(f, node->constant(), width - 3, width - 1); break;
    case xcoord: case ycoord: case zcoord: case tcoord: case param: case stageparam:
    case jump: case arrayref: case matrixref:
        label_node(node, lw, 0, name_of(node), f);
        break;
    case varble: case vardot: case varrayref: {
        std::string text = name_of(node);
        // A leaf named U whose first word is 3 prints as "U#3". A zero word adds nothing, and a
        // leaf without a name prints "(null)" without the number.
        if (node->name && node->word(1) != 0) text += "#" + std::to_string(node->word(1));
        label_node(node, lw, 0, text.c_str(), f);
        break;
    }
    case jump1: label_node(node, lw, node->index, "DELTA", f); break;
    case eigvec: label_node(node, lw, 0, (std::string("%") + name_of(node)).c_str(), f); break;
    case stageval: label_node(node, lw, 0, "STAGE", f); break;
    case fargop: {
        char text[48];
        // The index packs two numbers, the high one times 16 plus a low one from 0 to 15. Index 35
        // prints "Arg#2,3", while 32756 = 2047*16+4 prints "TabArg,4".
        if (node->index / 16 == 2047)
            std::snprintf(text, sizeof text, "TabArg,%d", node->index % 16);
        else
            std::snprintf(text, sizeof text, "Arg#%d,%d", node->index / 16, node->index % 16);
        label_node(node, lw, 0, text, f);
        break;
    }
    case febasis: label_node(node, lw, node->index, "BETA", f); break;
    case treestring: {
        // The first word of this leaf is a pointer to its text, not a number. The text is printed
        // whole, without padding to the column.
        const bstring* s = reinterpret_cast<const bstring*>(node->word(1));
        std::fprintf(f, "'%s'", s ? s->c_str() : "");
        break;
    }
    case tableval: label_node(node, lw, node->index, "TABLE", f); break;
    case xferval:
        label_node(node, lw, node->index, "XFER", f);
        // The second number follows the finished field, so this label runs past its column.
        std::fprintf(f, ",%d", int(node->word(1)));
        break;
    case fitfun: case SAVE: case LUMP: case partfun: case globalmin: case globalmax: case timemin:
    case timemax: case areaint: case volint: case surfint: case bdryint: case timeint: case error:
    case besjop: case besyop: case besiop: case beskop: case expint: case randomf: case arrayix:
    case fuzzop: case bxposop: case byposop: case bzposop: case gammai: case matrixix: case function:
    case argchain:
        label_node(node, lw, node->index, sn, f);
        break;
    case minspot: case maxspot: {
        std::string text = derivative_suffix(node->op == minspot ? "GMIN_" : "GMAX_", node->flags);
        std::fprintf(f, "%*s#%d", width - 1, text.c_str(), node->index);
        break;
    }
    case jelem: fixed(f, width, derivative_suffix("JELEM_", node->flags).c_str()); break;
    case deltat:
        if (node->index != 0)
            std::fprintf(f, "%*s#%d", width - 1, "deltat", node->index);
        else
            fixed(f, width, "deltat");
        break;
    case valop: label_node(node, lw, node->index, "VAL", f); break;
    case sumvar: label_node(node, lw, node->index, "SUMix", f); break;
    case negateop: fixed(f, width, "Neg "); break;
    case square: fixed(f, width, "SQR "); break;
    case lognot: fixed(f, width, "Not "); break;
    case passive: fixed(f, width, "Passive "); break;
    case addop: fixed(f, width, "+ "); break;
    case subop: fixed(f, width, "- "); break;
    case mulop: fixed(f, width, "* "); break;
    case divop: fixed(f, width, "/ "); break;
    case powerop: fixed(f, width, "**"); break;
    case ltnop: fixed(f, width, "< "); break;
    case leqop: fixed(f, width, "<="); break;
    case equop: fixed(f, width, "= "); break;
    case neqop: fixed(f, width, "<>"); break;
    case geqop: fixed(f, width, ">="); break;
    case gtrop: fixed(f, width, "> "); break;
    case logor: fixed(f, width, "OR "); break;
    case logand: fixed(f, width, "AND "); break;
    case complex0: fixed(f, width, "CPX(0,0) "); break;
    case nullvector: fixed(f, width, "NULL VEC "); break;
    case vdot: fixed(f, width, "<.> "); break;
    case vcross: fixed(f, width, "<x> "); break;
    case vlength: fixed(f, width, "LENGTH "); break;
    case vlength2: fixed(f, width, "VSQR "); break;
    case unormop: fixed(f, width, "UNORMAL  "); break;
    case intpower: label_node(node, lw, node->index, "POW", f); break;
    case upfactor: label_node(node, lw, node->index, "UPWIND", f); break;
    case integral: label_node(node, lw, node->index, "<V>", f); break;
    case bintegral: label_node(node, lw, node->index, "<S>", f); break;
    case deriv: fixed(f, width, derivative_suffix("D", node->flags).c_str()); break;
    case complexval: label_node(node, lw, node->index, "COMPLEX", f); break;
    case sumop: label_node(node, lw, node->index, "SUM", f); break;
    case subdef: label_node(node, lw, node->index, "DEF", f); break;
    case subref:
        // A numbered reference ends its branch here, so the shared subtree is not printed again at
        // each use. One with index 0 returns true, and print_node goes on to as many operands as
        // its arity states.
        if (node->index != 0) {
            label_node(node, lw, node->index, "REF", f);
            return false;
        }
        fixed(f, width, "REF");
        break;
    default: std::fprintf(f, "%*s ", width - 2, sn); break;
    }
    return true;
}

// Levels below the first that a dump shows; deeper operands print as "...".
constexpr int print_levels = 1000;
}  // namespace

// Keeps its own stack instead of recursing, so a deep tree does not use up the call stack. For a+b
// the root's label is printed first, then b on the same line, then a on a new line under b.
void print_node(const tree* node, int indent, int width, FILE* f) {
    // Each entry: a node whose label is printed, its indent, its level and
    // the operand to print next (the last operand first, on the same line).
    struct entry {
        const tree* node;
        int indent, level, next;
    };
    walkstack<entry> todo;
    if (!print_label(node, width, f)) return;
    todo.push({node, indent, 0, node->arity});
    while (!todo.empty()) {
        entry& e = todo.top();
        if (e.next < 1) {
            todo.pop();
            continue;
        }
        // The count is lowered in the stacked entry itself, before the operand is pushed. When the
        // walk comes back from that operand's subtree, it goes on with the next lower one.
        int k = e.next--;
        if (k != e.node->arity) std::fprintf(f, "\n%*s", e.indent, " ");
        const tree* c = e.node->operand(k);
        int indent_c = e.indent + width, level_c = e.level + 1;
        // Only this operand is cut off; its siblings still get their own "|..." line.
        if (level_c > print_levels) {
            std::fputs("|...", f);
            continue;
        }
        // A true result means that c is not null and its operator is in range, so its arity can be
        // read.
        if (print_label(c, width, f)) todo.push({c, indent_c, level_c, c->arity});
    }
}

void print_tree(const tree* node, FILE* f, const char* title) {
    if (!f) return;
    if (title) std::fprintf(f, "%s\n", title);
    // Indent equals width because the root's label fills columns 0 to 9, so operands on new lines
    // start at column 10, right below the last operand.
    print_node(node, 10, 10, f);
    std::fputs("\n----------------------------------------\n", f);
    std::fflush(f);
}

void illegal_operator(tree* node) {
    QV_TRACE("trees::illegal_operator");
    std::string text = std::string("Expression Evaluator has encountered\nan ILLEGAL OPERATOR (") +
                       (node ? op_row(node->op).description : "NULL") + ")";
    // The text is written and flushed before the error is raised, so the log holds it however the
    // error is handled.
    if (FILE* log = current_context()->log_stream) {
        std::fprintf(log, "%s\n", text.c_str());
        std::fflush(log);
    }
    Thrower::node_error(node, text.c_str());
}

void print_brief(const tree* node, FILE* f, const char* text) {
    const char* g = node ? opgroup_name(node->group) : "BADGROUP";
    std::fprintf(f, "%p %s(%s) %s\n", static_cast<const void*>(node), op_name(node), g, text ? text : "");
}

void print_classes(const tree* node, FILE* f, const char* text) {
    // The class fields below need a real node, so a null one gets the "BAD TREE PTR" line instead.
    if (!node) return print_short(node, f, text);
    std::fprintf(f, "%p %s(RHS:%s,TIME:%s,ORDER:%s,VALUE:%s) %s\n", static_cast<const void*>(node),
                 op_name(node), rhsclass_name(node->rhs_class), timeclass_name(node->time_class),
                 orderclass_name(node->order_class), valueclass_name(node->value_class), text ? text : "");
}

void print_rhs(unsigned rhs, FILE* f, const char* text) { std::fprintf(f, " %s %s\n", rhsclass_name(rhs), text ? text : ""); }

void print_code(unsigned op, FILE* f, const char* text) {
    std::fprintf(f, "%x %s %s\n", op, op_name(op), text ? text : "");
}

void print_short(const tree* node, FILE* f, const char* text) {
    if (!node)
        std::fprintf(f, "%p BAD TREE PTR %s\n", static_cast<const void*>(node), text ? text : "");
    else
        std::fprintf(f, "%p %s %s\n", static_cast<const void*>(node), op_name(node), text ? text : "");
}

}  // namespace trees

// ---- node trace list --------------------------------------------------------

namespace {

// Entries live at cursor .. size-1; the list grows in front of them.
struct trace_list {
    // Guards both slots and cursor. The functions ending in _locked expect the caller to hold it.
    Mutex lock;
    std::vector<tree*> slots;
    // Slots below the cursor are free, and 0 means there is no room in front. That holds for a
    // full list as well as for an empty one without slots.
    int cursor = 0;
};
trace_list& traces() {
    static trace_list t;
    return t;
}

constexpr int trace_step = 1024;
constexpr int trace_limit = 8192;

// Searches from the newest entry to the oldest, so a node entered twice is found at its latest
// entry. An absent node gives the slot count, which callers test as "not found".
int find_locked(trace_list& t, const tree* node) {
    int n = int(t.slots.size());
    for (int i = t.cursor; i < n; ++i)
        if (t.slots[size_t(i)] == node) return i;
    return n;
}

void grow_locked(trace_list& t) {
    int n = int(t.slots.size());
    // Growth by 1024 reaches 8192 slots at the eighth step; the ninth would need 9216 and is
    // refused before the list is changed.
    if (n + trace_step > trace_limit) UNCLE("TREETRACE OVERFLOW.");
    // Inserting in front moves each entry up by 1024, so the cursor must move by the same amount
    // to stay on the newest one. Indexes returned by an earlier find no longer match after this.
    t.slots.insert(t.slots.begin(), size_t(trace_step), nullptr);
    t.cursor += trace_step;
}

// Leaves a node alone when it already has a file.
void infer_node_position(tree* node) {
    if (!node || node->position.file) return;
    trace_list& t = traces();
    MutexLocker g(&t.lock, "treetrace::infer");
    int n = int(t.slots.size());
    // Starts at the node's own entry and moves toward those entered earlier, taking the first
    // position with a file. A node not in the list starts at n and stays without a position. The
    // listed nodes are read here, so they must still exist.
    for (int i = find_locked(t, node); i < n; ++i) {
        tree* s = t.slots[size_t(i)];
        if (s && s->position.file) {
            node->position = s->position;
            return;
        }
    }
}

void print_hook(tree* node, FILE* f, const char* title) { trees::print_tree(static_cast<const tree*>(node), f, title); }
textloc position_hook(const tree* node) { return node ? node->position : textloc{}; }

}  // namespace

namespace trees {
// node_storage reaches this through a static object, so the hooks are in place before the first
// node is handed out.
void register_engine_hooks() { register_tree_hooks(print_hook, infer_node_position, position_hook); }
}  // namespace trees

namespace treetrace {

int find(const tree* node) {
    trace_list& t = traces();
    MutexLocker g(&t.lock, "treetrace::find");
    return find_locked(t, node);
}

// Drops the entries made after the node and keeps the node's own as the newest. With the cursor at
// 1020 and the node at 1023, slots 1020 to 1022 become free for later pushes. An absent node
// changes nothing.
void advance(const tree* node) {
    trace_list& t = traces();
    MutexLocker g(&t.lock, "treetrace::advance");
    int i = find_locked(t, node);
    if (i < int(t.slots.size())) t.cursor = i;
}

void grow() {
    QV_TRACE("treetrace::grow");
    trace_list& t = traces();
    MutexLocker g(&t.lock, "treetrace::grow");
    grow_locked(t);
}

void poperror(const tree* node) {
    QV_TRACE("treetrace::poperror");
    trace_list& t = traces();
    {
        // The inner block releases the lock before the error is raised, so code that runs because
        // of the error can use the list again.
        MutexLocker g(&t.lock, "treetrace::poperror");
        // Brings the slot just in front back into the list with whatever it last held; at 0 there
        // is none.
        if (t.cursor > 0) --t.cursor;
    }
    char text[64];
    std::snprintf(text, sizeof text, "TREETRACE ERROR LEAVING %p", static_cast<const void*>(node));
    UNCLE(text);
}

void push(tree* node) {
    QV_TRACE("treetrace::push");
    trace_list& t = traces();
    MutexLocker g(&t.lock, "treetrace::push");
    // Calls grow_locked because the lock is already held here, while grow takes it itself. The
    // first push on an empty list makes 1024 slots and fills slot 1023, the next one fills 1022,
    // and after 1024 pushes the list grows again.
    if (t.cursor == 0) grow_locked(t);
    t.slots[size_t(--t.cursor)] = node;
}

void clear() {
    trace_list& t = traces();
    MutexLocker g(&t.lock, "treetrace::clear");
    t.slots.clear();
    // Must be reset along with the slots: with the cursor at 0 the next push makes room before it
    // writes.
    t.cursor = 0;
}

}  // namespace treetrace
