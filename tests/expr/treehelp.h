// Small builders for test trees: leaves with names and positions, and
// operators over given operands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/text/bstring.h"
#include "expr/trees/trees.h"

namespace testtrees {

// A stand-in script file: nodes carry positions that point at it.
inline textfile* script() {
    static int dummy;
    return reinterpret_cast<textfile*>(&dummy);
}

inline textloc at(int line, int column) { return textloc{script(), column, line}; }

// The calling thread's allocated-byte count.
inline std::uint64_t bytes() { return current_context()->allocated_bytes.load(); }

// What a writer puts on a stream, as a string.
template <class Writer>
std::string captured(Writer write) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    write(f);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

inline tree* num(double v) { return trees::make_constant(v); }

inline tree* coord(int k) {
    tree* t = trees::make_node(ops::undef);
    trees::coord_node(t, k);
    return t;
}

// A variable leaf with a display name (the names live as long as the program).
inline tree* var(const char* name, int number, int level = 0) {
    static bstring names[8] = {"u", "v", "w", "p", "q", "r", "s", "t"};
    tree* t = trees::make_node(ops::varble, number);
    for (auto& n : names)
        if (n == name) t->name = &n;
    t->word(1) = level;
    return t;
}

inline tree* op1(int op, tree* a) { return trees::new_unary(a, op); }
inline tree* op2(int op, tree* a, tree* b) { return trees::new_binary(op, a, b); }
inline tree* op3(int op, tree* a, tree* b, tree* c) {
    tree* t = trees::new_binary(op, a, b);
    t->operand(3) = c;
    return t;
}

inline tree* add(tree* a, tree* b) { return op2(ops::addop, a, b); }
inline tree* mul(tree* a, tree* b) { return op2(ops::mulop, a, b); }

}  // namespace testtrees
