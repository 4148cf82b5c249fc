// The identifier table of the script reader.
//
// Each reader holds the built-in names of the language in an idtable: the
// built-in functions and differential operators (kinds Function and
// DifferentialOp, with their operator codes, sub-codes and accepted
// argument counts) and the constant "PI".  The lexer looks a name up here
// before the problem's scopes, so no script definition can hide a built-in.
// The same registrations serve the coordinate system, which enters the
// coordinate names and their derivative operators in the outermost scope.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text/symtable.h"
#include "reader/grammar/idrec.h"

class idtable : public SYMtable {
public:
    // Number of built-in functions and operators.
    static constexpr int builtin_count = 98;

    idtable() = default;
    // Deletes every record and the value trees of the constants.
    ~idtable();

    // Registers a built-in in a table: kind, operator code and sub-codes,
    // argmask (bit n-1: n arguments) and vecarg; an internal error
    // "DUPLICATE OPERATOR NAME" when the name is present.
    static idrec* add_builtin(SYMtable& table, const char* name, int op, int sub1, int sub2, int argmask,
                              int vecarg, int kind);
    // add_builtin into this table.
    idrec* add_builtin(const char* name, int op, int sub1, int sub2, int argmask, int vecarg, int kind) {
        return add_builtin(*this, name, op, sub1, sub2, argmask, vecarg, kind);
    }
    // Registers the 98 built-in functions and operators in their order.
    void add_builtins();
    // Registers a named constant (kind Literal with a constant tree); an
    // internal error "DUPLICATE BUILTIN NAME" when the name is present.
    idrec* add_constant(const char* name, double value);
    // The constant "PI".
    idrec* add_pi() { return add_constant("PI", 3.141592653589793); }
    // Registers coordinate `number` in a table; a present name of a kind
    // other than NULL is the script error "Coordinate name '%s' Conflicts
    // with use of the name as a %s" without a position.
    static idrec* add_coordinate(SYMtable& table, const char* name, int number);
    // The record of an upper-case name and its hash; null when absent.
    idrec* find_name(std::string_view name, std::uint32_t hash) const;
    // find_name, hashing the name.
    idrec* find_name(const char* name) const;
    // Releases a scope nest with every table and record in it.
    static void release_nest(symtab& nest) { nest.release(true); }
};
