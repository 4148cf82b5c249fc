// The identifier record as the expression engine reads it.
//
// Every name of a script is known through an identifier record of the script
// reader: its name and hash (the symbol-table node), the tree it stands for,
// its number (variable, parameter, coordinate ...) and its kind.  The
// expression engine lies below the reader, so the fields it reads are
// declared here, as the base of the reader's `idrec`, which adds the
// operations and the tables that fill them.
#pragma once

#include <cstdint>

#include "base/text/symtable.h"

class tree;

// Identifier kinds.
namespace ids {
enum idkind : std::int32_t {
    NullKind = 0, Literal, Coordinate, Variable, Parameter, StagedParameter, FunctionParameter,
    FunctionArgument, String, Function, DifferentialOp, DifferentialFunc, ArrayName, RepeatVariable,
    SumVariable, PointParameter, ComplexParameter, StringParameter, MatrixName, VariableArray,
    ComplexVariable, VectorVariable, Illegal
};
}  // namespace ids

// The fields of an identifier record, after its symbol-table node.
class identity : public SYMnode {
public:
    identity() = default;
    // A record with the name and hash: kind NullKind, number 0, no value.
    identity(const char* text, std::uint32_t text_hash) : SYMnode(text, text_hash) {}

    tree* value = nullptr;         // the tree the name stands for; owned by whoever set it
    std::uint16_t number = 0;      // operator code, coordinate, loop, variable or parameter number
    std::uint16_t size = 0;        // element count of a variable array, dimension of a point
    std::int32_t kind = ids::NullKind;  // idkind
    std::uint8_t sub1 = 0;         // sub-codes of a built-in
    std::uint8_t sub2 = 0;
    std::uint8_t argmask = 0;      // bit n-1: n arguments accepted
    std::uint8_t vecarg = 0;       // 1: the built-in's argument is a vector
    std::uint8_t components[4] = {};  // slots 1-3: variable numbers of a vector variable's components
};
