// Tree dumps, the illegal-operator error and the node trace list.
//
// Trees go to the logs as computation trees turned sideways: the root at the
// left, each level a column delimited by '|', the last operand continuing the
// line and the others on the lines below.  The node-error reporter of the
// runtime base prints the offending tree through trees::print_tree, which this
// module registers with it, and asks trees::infer_position for a position
// when the node has none.
#pragma once

#include <cstdio>

#include "base/runtime/rtexception.h"
#include "expr/trees/trees.h"

class bstring;

namespace trees {

// Names for derivative codes and variables, attached to a thread while a
// problem is analysed or evaluated.  A missing or null entry prints empty.
struct name_tables {
    const bstring* const* coordinates = nullptr;  // indexed by derivative code 0..4
    int coordinate_count = 0;
    const bstring* const* variables = nullptr;    // indexed by variable number
    int variable_count = 0;
};
// Attaches naming tables to the calling thread (null detaches).
void set_name_tables(const name_tables* tables);
// The calling thread's naming tables, or null.
const name_tables* current_name_tables();

// Title and newline (when given), the sideways tree, a newline and a 40-dash rule.
void print_tree(const tree* node, FILE* f, const char* title);
// One node and its operands, sideways; operands more than 1000 levels below it print as "...".
void print_node(const tree* node, int indent, int width, FILE* f);
// A leaf label with its index and derivative suffix in a field of w.
void label_node(const tree* node, int w, int index, const char* text, FILE* f);
// The prefix followed by the names of the derivative codes and the variable.
std::string derivative_suffix(const char* prefix, const std::uint8_t flags[4]);
// Short name of an operator code; "lastop" above 175.
const char* op_name(unsigned op);
// Short name of a node's operator.
const char* op_name(const tree* node);
// Appends the short name of an operator code to a string.
void append_op_name(bstring& s, unsigned op);
// Appends the short name of a node's operator to a string.
void append_op_name(bstring& s, const tree* node);

// One-line dumps: "%p %s(%s) %s" (address, name, group, text).
void print_brief(const tree* node, FILE* f, const char* text);
// "%p %s(RHS:%s,TIME:%s,ORDER:%s,VALUE:%s) %s".
void print_classes(const tree* node, FILE* f, const char* text);
// " %s %s" with an rhs class name.
void print_rhs(unsigned rhs, FILE* f, const char* text);
// "%x %s %s" with the operator code.
void print_code(unsigned op, FILE* f, const char* text);
// "%p %s %s", or "%p BAD TREE PTR %s" for a null node.
void print_short(const tree* node, FILE* f, const char* text);

// (trees::infer_position, declared with the runtime's error reporter, lends
// a node without a position the position of a later node of the trace list.)
// Registers the printer and position hooks with the runtime's error reporter.
void register_engine_hooks();

}  // namespace trees

// The process-wide node trace list: node pointers filled downward from a
// cursor, used to lend positions to nodes that have none.
namespace treetrace {
// The entry of the node at or after the cursor; the entry count when absent.
int find(const tree* node);
// Moves the cursor to the node's entry.
void advance(const tree* node);
// Makes room for 1024 more entries in front; "TREETRACE OVERFLOW." beyond 8192.
void grow();
// Steps the cursor back and raises "TREETRACE ERROR LEAVING %p".
[[noreturn]] void poperror(const tree* node);
// Enters a node at the cursor (growing as needed).
void push(tree* node);
// Empties the list.
void clear();
}  // namespace treetrace
