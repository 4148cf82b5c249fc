// Node store and the operations that make, copy, change and destroy nodes.
#include "expr/trees/trees.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "expr/trees/treewalk.h"

using namespace ops;

namespace trees {
void register_engine_hooks();
}

namespace {

// Storage is carved from chunks that are never returned to the system: a
// node may be freed by another thread than the one that made it, and a
// thread that ends hands its free nodes to a shared reserve for the next.
// The reserve's lock is a plain standard mutex because it is taken while a
// thread's own context is being torn down.
constexpr int chunk_nodes = 256;

struct reserve_list {
    std::mutex lock;
    tree* free = nullptr;
    tree* tail = nullptr;  // the last node of the list, so a thread's list is spliced in at once
};
reserve_list& reserve() {
    static reserve_list r;
    return r;
}

inline tree*& next_link(tree* t) { return t->u.operands[0]; }

struct node_store {
    tree* free = nullptr;
    tree* tail = nullptr;  // the last node of the free list (null when it is empty)
    std::int64_t live = 0;

    // Hands the free list to the reserve in one splice (a walk to its end
    // cost a pass over every node the thread ever freed).
    ~node_store() {
        if (!free) return;
        reserve_list& r = reserve();
        std::lock_guard<std::mutex> g(r.lock);
        next_link(tail) = r.free;
        if (!r.free) r.tail = tail;
        r.free = free;
        free = tail = nullptr;
    }

    tree* take() {
        if (!free) refill();
        tree* t = free;
        free = next_link(t);
        if (!free) tail = nullptr;
        ++live;
        std::memset(static_cast<void*>(t), 0, sizeof(tree));
        return t;
    }

    void give(tree* t) {
        --live;
        std::memset(static_cast<void*>(t), 0, sizeof(tree));
        t->op = 0xDEADu;  // a freed node fails every range check
        if (!free) tail = t;
        next_link(t) = free;
        free = t;
    }

    // Called with an empty list: takes the whole reserve, else a new chunk.
    void refill() {
        {
            reserve_list& r = reserve();
            std::lock_guard<std::mutex> g(r.lock);
            if (r.free) {
                free = r.free;
                tail = r.tail;
                r.free = r.tail = nullptr;
                return;
            }
        }
        tree* chunk = static_cast<tree*>(::operator new(sizeof(tree) * chunk_nodes));
        tail = &chunk[chunk_nodes - 1];
        for (int i = chunk_nodes - 1; i >= 0; --i) {
            next_link(&chunk[i]) = free;
            free = &chunk[i];
        }
    }
};

node_store& store() {
    thread_local node_store s;
    return s;
}

// The shared display names of the coordinate leaves.
const bstring* coordinate_name(int k) {
    static const bstring names[4] = {bstring("X"), bstring("Y"), bstring("Z"), bstring("T")};
    return &names[k - 1];
}

// Operators that keep numbers or borrowed pointers in operand storage.
bool keeps_words(std::uint32_t op) {
    switch (op) {
    case realzero: case realval: case subref: case treestring: case varble: case vardot:
    case varrayref: case xferval: case nodexyz:
        return true;
    default:
        return false;
    }
}

void free_node(tree* t) {
    count_allocated(-tree_node_bytes);
    store().give(t);
}

// Frees every node of the tree, without recursion; a node of an illegal
// operator is reported and left with what hangs below it.
void destroy(tree* root) {
    trees::walkstack<tree*> todo;
    if (root) todo.push(root);
    while (!todo.empty()) {
        tree* t = todo.pop();
        if (t->op > 175) {
            std::printf("DESTRUCT TREE %p ILLEGAL OP=%d\n", static_cast<void*>(t), int(t->op));
            if (trace_stack* s = current_context()->stack) s->print(stdout);
            std::fflush(stdout);
            continue;
        }
        if (!keeps_words(t->op) || t->op == nodexyz)
            for (int k = t->arity; k >= 1; --k)
                if (tree* c = t->operand(k)) todo.push(c);
        free_node(t);
    }
}

// Registers the printer and position hooks once, before the first node exists.
struct hook_registration {
    hook_registration() { trees::register_engine_hooks(); }
};

}  // namespace

namespace trees {

tree* node_storage() {
    static hook_registration once;
    return store().take();
}

std::int64_t live_nodes() { return store().live; }

tree* new_node(tree* t, int op, int index) {
    unsigned code = unsigned(op) > 175 ? unsigned(lastop) : unsigned(op);
    const opinfo& r = optable[code];
    t->op = code;
    t->group = r.group;
    t->arity = r.arity;
    t->index = index;
    t->rhs_class = t->time_class = t->order_class = t->value_class = 0;
    std::memset(t->flags, 0, sizeof t->flags);
    t->name = nullptr;
    t->u.words[0] = t->u.words[1] = t->u.words[2] = 0;
    count_allocated(tree_node_bytes);
    return t;
}

tree* make_node(int op, int index) { return new_node(node_storage(), op, index); }

tree* make_constant(double value) {
    tree* t = make_node(realval);
    set_constant(t, value);
    return t;
}

tree* new_unary(tree* operand, int op) {
    tree* t = make_node(op);
    t->operand(1) = operand;
    if (operand) {
        t->rhs_class = operand->rhs_class;
        t->time_class = operand->time_class;
        t->order_class = operand->order_class;
        t->value_class = operand->value_class;
        t->position = operand->position;
    }
    return t;
}

tree* new_unary_index(tree* operand, int op, int index) {
    tree* t = new_unary(operand, op);
    t->index = index;
    return t;
}

tree* new_binary(int op, tree* a, tree* b) {
    tree* t = new_unary(a, op);
    t->operand(2) = b;
    return t;
}

void make_vector(tree* node, tree* a, tree* b, tree* c) {
    set_op(node, vector);
    node->operand(1) = a;
    node->operand(2) = b;
    node->operand(3) = c;
    node->position = textloc{};
}

void make_vector3(tree* node, double x, double y, double z) {
    make_vector(node, make_constant(x), make_constant(y), make_constant(z));
}

void coord_node(tree* node, int k) {
    node->position = textloc{};
    if (k < 1 || k > 4) return;
    static const int codes[4] = {xcoord, ycoord, zcoord, tcoord};
    set_op(node, codes[k - 1]);
    node->name = coordinate_name(k);
}

void set_op(tree* node, int op) {
    unsigned code = unsigned(op) > 175 ? unsigned(lastop) : unsigned(op);
    node->op = code;
    node->group = optable[code].group;
    node->arity = optable[code].arity;
}

void set_op_index(tree* node, int op, int index) {
    set_op(node, op);
    node->index = index;
}

void set_constant(tree* node, double value) {
    free_operands(node);
    node->arity = 0;
    node->group = leafop;
    std::memset(node->flags, 0, sizeof node->flags);
    node->u.words[0] = node->u.words[1] = node->u.words[2] = 0;
    node->u.value = value;
    node->op = value == 0.0 ? realzero : realval;  // -0.0 compares equal; NaN gives realval
}

tree* clone_node(const tree* node) {
    QV_TRACE("trees::clone_node");
    if (!node) invalid_address(node);
    tree* t = node_storage();
    t->op = node->op;
    t->group = node->group;
    t->arity = node->arity;
    t->rhs_class = node->rhs_class;
    t->time_class = node->time_class;
    t->order_class = node->order_class;
    t->value_class = node->value_class;
    t->index = node->index;
    std::memcpy(t->flags, node->flags, sizeof t->flags);
    t->position = node->position;
    count_allocated(tree_node_bytes);
    return t;
}

namespace {
// One node copied with its words; its operand slots still point at the source's operands.
tree* copy_node(const tree* node) {
    tree* t = node_storage();
    std::memcpy(static_cast<void*>(t), node, sizeof(tree));
    count_allocated(tree_node_bytes);
    return t;
}
}  // namespace

tree* copy_tree(const tree* node) {
    if (!node) return nullptr;
    tree* root = copy_node(node);
    // Each copied node on the stack still points at the source's operands.
    walkstack<tree*> todo;
    todo.push(root);
    while (!todo.empty()) {
        tree* t = todo.pop();
        if (keeps_words(t->op) && t->op != nodexyz) continue;
        for (int k = t->arity; k >= 1; --k)
            if (const tree* c = t->operand(k)) {
                t->operand(k) = copy_node(c);
                todo.push(t->operand(k));
            }
    }
    return root;
}

void destruct_tree(tree** node) {
    if (!node || !*node) return;
    tree* t = *node;
    if (t->op > 175) {
        destroy(t);  // reports and leaves the damaged node in place
        return;
    }
    destroy(t);
    *node = nullptr;
}

void delete_node(tree* node) {
    if (!node) return;
    node->arity = 0;
    free_node(node);
}

bool owns_operands(const tree* node) { return !keeps_words(node->op) || node->op == nodexyz; }

void free_operands(tree* node) {
    if (!node || (keeps_words(node->op) && node->op != nodexyz)) return;
    for (int k = 1; k <= node->arity; ++k) destruct_tree(&node->operand(k));
}

tree* select_operand(tree* node, int k) {
    QV_TRACE("trees::select_operand");
    if (!node) invalid_address(node);
    if (k < 1 || k > node->arity) Thrower::node_error(node, "Illegal Leaf Selector");
    tree* keep = node->operand(k);
    node->operand(k) = nullptr;
    free_operands(node);
    delete_node(node);
    return keep;
}

tree* swap_with_first_operand(tree* node) {
    QV_TRACE("trees::swap_with_first_operand");
    if (!node || !node->operand(1)) invalid_address(node);
    tree* c = node->operand(1);
    node->operand(1) = c->operand(1);
    c->operand(1) = node;
    return c;
}

tree* sum_components(tree* node) {
    QV_TRACE("trees::sum_components");
    if (!node) invalid_address(node);
    tree* third = node->arity == 3 ? node->operand(3) : nullptr;
    if (node->arity != 3) destruct_tree(&node->operand(3));
    node->operand(3) = nullptr;
    set_op(node, addop);
    if (!third) return node;
    tree* sum = new_binary(addop, node, third);
    sum->position = node->position;
    return sum;
}

namespace {
// Shared body of the two distributions: component k of the composite c (1 or
// 2: the side the composite stands on) is paired with the other operand.
tree* distribute(tree* node, int side) {
    tree* c = node->operand(side);
    if (!c) invalid_address(c);
    tree* other = node->operand(3 - side);
    int n = c->arity;
    node->operand(side) = c->operand(1);
    c->operand(1) = node;
    for (int k = 2; k <= n && k <= 3; ++k) {
        tree* t = clone_node(node);
        t->operand(side) = c->operand(k);
        t->operand(3 - side) = copy_tree(other);
        c->operand(k) = t;
    }
    return c;
}
}  // namespace

tree* distribute_left(tree* node) {
    QV_TRACE("trees::distribute_left");
    if (!node) invalid_address(node);
    return distribute(node, 1);
}

tree* distribute_right(tree* node) {
    QV_TRACE("trees::distribute_right");
    if (!node) invalid_address(node);
    return distribute(node, 2);
}

int count_nodes(const tree* node) {
    int n = 0;
    walkstack<const tree*> todo;
    if (node) todo.push(node);
    while (!todo.empty()) {
        const tree* t = todo.pop();
        ++n;
        if (!keeps_words(t->op) || t->op == nodexyz)
            for (int k = 1; k <= t->arity; ++k)
                if (const tree* c = t->operand(k)) todo.push(c);
    }
    return n;
}

int vector_dimension(const tree* node) {
    int d = 0;
    walkstack<const tree*> todo;
    if (node) todo.push(node);
    while (!todo.empty()) {
        const tree* t = todo.pop();
        if (t->op == vector && t->arity > d) d = t->arity;
        if (!keeps_words(t->op) || t->op == nodexyz)
            for (int k = 1; k <= t->arity; ++k)
                if (const tree* c = t->operand(k)) todo.push(c);
    }
    return d;
}

void invalid_address(const void* address) {
    char text[64];
    std::snprintf(text, sizeof text, "Invalid Tree Address %p", address);
    Thrower::internal_error(text);
}

namespace {
struct auditor {
    bool foreign_ok;
    std::unordered_set<const tree*> seen;
    std::vector<const tree*> refs;
    std::string finding;

    bool fail(const tree* t, const std::string& what) {
        char at[32];
        std::snprintf(at, sizeof at, "%p", static_cast<const void*>(t));
        finding = std::string("node ") + at + ": " + what;
        return false;
    }

    // Checks every node, without recursion; the first finding ends the walk.
    bool walk(const tree* root) {
        walkstack<const tree*> todo;
        if (root) todo.push(root);
        while (!todo.empty()) {
            const tree* t = todo.pop();
            if (!seen.insert(t).second) return fail(t, "owned twice");
            if (t->op > 175) return fail(t, "operator " + std::to_string(t->op) + " out of range");
            const opinfo& r = optable[t->op];
            if (t->group != r.group) return fail(t, std::string("group differs from the table for ") + r.short_name);
            if (t->arity > r.arity) return fail(t, std::string("arity above the table for ") + r.short_name);
            if (t->op == subref) {
                if (!t->target()) return fail(t, "reference without a target");
                refs.push_back(t);
                continue;
            }
            if (keeps_words(t->op) && t->op != nodexyz) continue;
            for (int k = t->arity + 1; k <= 3; ++k)
                if (t->operand(k) && !(t->op == nodexyz && k == 2))
                    return fail(t, "operand slot " + std::to_string(k) + " beyond the arity is in use");
            for (int k = t->arity; k >= 1; --k)
                if (const tree* c = t->operand(k)) todo.push(c);
        }
        return true;
    }
};
}  // namespace

std::string audit(const tree* root, bool allow_foreign_refs) {
    auditor a{allow_foreign_refs, {}, {}, {}};
    if (!a.walk(root)) return a.finding;
    for (const tree* r : a.refs) {
        const tree* t = r->target();
        if (!a.seen.count(t) && !allow_foreign_refs) {
            a.fail(r, "reference target outside the tree");
            return a.finding;
        }
        if (a.seen.count(t) && t->op > 175) {
            a.fail(r, "reference to a freed node");
            return a.finding;
        }
    }
    return {};
}

void check(const tree* root, const char* label, bool allow_foreign_refs) {
    std::string f = audit(root, allow_foreign_refs);
    if (!f.empty()) UNCLE(std::string(label ? label : "tree") + ": " + f);
}

}  // namespace trees
