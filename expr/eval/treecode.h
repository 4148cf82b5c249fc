// The compiled form of a finished scalar tree: post-order code for a small
// stack machine.
//
// Assembly and plots evaluate the same coefficient at every quadrature
// point of every cell.  `treecode` turns a classified tree into a flat
// instruction list once, so that each evaluation is a loop over the list
// instead of a recursive walk with a dispatch per node.  Constants,
// coordinates, time, field values, definitions that do not vary by region
// (compiled in place), the common unary functions and the arithmetic
// operators have instructions of their own; every other node, and every
// case that needs the interpreter's checks (a field without a cell, a
// global or inactive variable, an out-of-range argument), is handed to the
// interpreter, so results, status bits, branch history and errors are the
// interpreter's own.  The interpreter is the compiled form's test oracle.
#pragma once

#include <cstdint>
#include <vector>

#include "expr/eval/evalcontext.h"

class tree;
class paramtable;

class treecode {
public:
    // Compiles the tree; definitions of params are compiled in place when not region-dependent.
    void compile(tree* t, const paramtable* params);
    // Value at the context's current point.
    double run(evalcontext& ctx) const;
    // Values at the loaded volume points, into out[0 .. volume count - 1].
    void run_points(evalcontext& ctx, double* out) const;
    // Number of instructions.
    int size() const { return int(code_.size()); }
    // Instructions that call the interpreter.
    int interpreted() const;

private:
    struct instr {
        std::uint8_t code;
        std::uint8_t d1, d2, d3;  // derivative selectors of a field value
        std::int32_t n;           // variable number
        double value;             // constant
        tree* node;               // the node, for errors and interpreted instructions
    };
    bool emit(tree* t, const paramtable* params, int depth);
    void push(std::uint8_t code, tree* node, double value = 0);
    std::vector<instr> code_;
    int height_ = 0;       // stack height at the end of the code so far
    int max_height_ = 0;   // deepest stack the code needs
};
