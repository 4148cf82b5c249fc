// Expression-tree nodes and the node store.
//
// Every expression of a script is a tree of `tree` nodes.  A node owns its
// operands 1..arity: destroying a tree destroys them.  A common-subexpression
// reference (`subref`) is the one exception: it points at a node of the same
// tree that it does not own.  Display names are borrowed and never released.
// Some operators keep data in the operand storage beyond their arity (a
// constant's value, a time level, a string pointer); those words are copied
// with the node and never destroyed as operands.
//
// Nodes come from a per-thread free list.  Each constructed node adds 48 to
// the calling thread's allocated-byte counter and each destroyed node takes
// 48 away, so the counter returns to where it started once every tree made
// since has been released.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/text/textloc.h"
#include "expr/trees/optable.h"

class bstring;

// One expression-tree node.
class tree {
public:
    std::uint32_t op;            // operator code, a row of optable
    std::uint8_t group;          // opgroup of op
    std::uint8_t arity;          // operand pointers in use (0..3)
    std::uint8_t rhs_class;      // rhsclass, set by the classifier
    std::uint8_t time_class;     // timeclass
    std::uint8_t order_class;    // orderclass
    std::uint8_t value_class;    // valueclass
    std::uint8_t marks;          // bit 0: simplified, bits 1-7 its sign-link count (set and cleared within one simplification)
    std::int32_t index;          // operator-specific number
    std::uint8_t flags[4];       // derivative codes (bytes 1-3) and Jacobian variable (byte 4)
    textloc position;            // script position; no file: none
    const bstring* name;         // borrowed display name of a named leaf
    union {
        tree* operands[3];
        double value;            // realzero, realval
        std::intptr_t words[3];  // time level, nodexyz integer, string pointer ...
    } u;

    // Operand k (1-based).
    tree*& operand(int k) { return u.operands[k - 1]; }
    tree* operand(int k) const { return u.operands[k - 1]; }
    // Flag byte k (1-based).
    std::uint8_t& flag(int k) { return flags[k - 1]; }
    std::uint8_t flag(int k) const { return flags[k - 1]; }
    // Operand-storage word k (1-based), for operators that keep numbers there.
    std::intptr_t& word(int k) { return u.words[k - 1]; }
    std::intptr_t word(int k) const { return u.words[k - 1]; }
    // The four flag bytes as one word (for comparisons).
    std::uint32_t flag_word() const {
        return std::uint32_t(flags[0]) | std::uint32_t(flags[1]) << 8 | std::uint32_t(flags[2]) << 16 |
               std::uint32_t(flags[3]) << 24;
    }
    // The value of a constant leaf.
    double constant() const { return u.value; }
    // The referenced node of a subref.
    tree* target() const { return u.operands[0]; }
    // Whether the node is a constant leaf.
    bool is_constant() const { return op == ops::realzero || op == ops::realval; }
};

// Bytes that every node counts against its thread.
inline constexpr int tree_node_bytes = 48;

namespace trees {

// Fresh storage from the calling thread's node store, every byte zero (not counted).
tree* node_storage();
// Initialises storage as a node of op (codes above 175 become lastop) and index; counts 48 bytes.
tree* new_node(tree* storage, int op, int index);
// Fresh storage made a node of op and index.
tree* make_node(int op, int index = 0);
// A leaf holding a constant (realzero for 0, realval otherwise).
tree* make_constant(double value);
// A new node of op over one operand, taking the operand's class bytes and position.
tree* new_unary(tree* operand, int op);
// new_unary, then the index.
tree* new_unary_index(tree* operand, int op, int index);
// A new two-operand node over a and b (position and classes from a).
tree* new_binary(int op, tree* a, tree* b);
// Makes the node a vector of the three operands (position cleared).
void make_vector(tree* node, tree* a, tree* b, tree* c);
// Makes the node a vector of three new constant leaves.
void make_vector3(tree* node, double x, double y, double z);
// Makes the node coordinate leaf k (1 x, 2 y, 3 z, 4 t) with its display name.
void coord_node(tree* node, int k);
// Sets op, group and arity from the table; nothing else changes.
void set_op(tree* node, int op);
// set_op and the index.
void set_op_index(tree* node, int op, int index);
// Destroys the operands and makes the node a constant leaf of the value.
void set_constant(tree* node, double value);
// A new node with the same op, classes, index, flags and position, but no operands and no name.
tree* clone_node(const tree* node);
// Deep copy; null gives null.  A copied subref keeps pointing at the source's target.
tree* copy_tree(const tree* node);
// Destroys the tree bottom-up and nulls the pointer; an illegal op is reported and left.
void destruct_tree(tree** node);
// Frees the node alone; its operands survive.
void delete_node(tree* node);
// Destroys every operand and clears the slots (arity unchanged).
void free_operands(tree* node);
// Keeps operand k: the rest of the node is destroyed and operand k returned.
tree* select_operand(tree* node, int k);
// The first operand moves up: it becomes the parent of the node; returns it.
tree* swap_with_first_operand(tree* node);
// A vector node becomes the sum of its components; returns the sum.
tree* sum_components(tree* node);
// op(p, b) with p of 2 or 3 operands becomes p of op(p_k, b) components; returns p.
tree* distribute_left(tree* node);
// op(a, q) with q of 2 or 3 operands becomes q of op(a, q_k) components; returns q.
tree* distribute_right(tree* node);
// Whether the node's operand slots are operand links (not numbers or borrowed pointers).
bool owns_operands(const tree* node);
// Number of nodes; null counts 0.
int count_nodes(const tree* node);
// Largest arity of a vector node in the tree; 0 without one.
int vector_dimension(const tree* node);
// Raises "Invalid Tree Address %p".
[[noreturn]] void invalid_address(const void* address);
// Raises the illegal-operator script error at the node (after logging it).
[[noreturn]] void illegal_operator(tree* node);

// The consistency audit: operator range, group and arity against the table,
// unused operand slots, and single ownership of every node.  Subref targets
// must lie in the tree unless foreign references are allowed (copies keep
// the source's targets).  Returns "" when sound, else what is wrong.
std::string audit(const tree* root, bool allow_foreign_refs = false);
// audit, raising UNCLE with the finding and the label when the tree is unsound.
void check(const tree* root, const char* label, bool allow_foreign_refs = false);

// Nodes the calling thread holds from its store (made and not yet freed).
std::int64_t live_nodes();

}  // namespace trees
