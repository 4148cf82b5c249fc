// A one-line text of an expression tree, for the reader's summary and tests.
//
// Operators appear by their short names with their operands in brackets,
// constants as numbers and named leaves by their names; an index that is
// neither zero nor the operator's own code follows the name after "#"
// (fit, sum and function numbers, orders, sub-codes).
#pragma once

#include <string>

class tree;

namespace rdexpr {
// The text of a tree ("-" for a missing one).
std::string show(const tree* t);
}  // namespace rdexpr
