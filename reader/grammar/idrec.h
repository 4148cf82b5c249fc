// The identifier record of the script reader.
//
// Every name a script can use is known through an idrec: the built-in
// functions, the coordinates and everything the script declares.  The
// fields that the expression engine reads live in its base `identity`
// (expr/records/identity.h); this record adds the operations that make and set it
// and the texts that messages print for each kind.
#pragma once

#include <cstdint>

#include "expr/records/identity.h"

class idrec : public identity {
public:
    // An empty name, kind NullKind.
    idrec() = default;
    // The name with its hash computed.
    explicit idrec(const char* text);
    // The name with a hash the caller chose.
    idrec(const char* text, std::uint32_t text_hash) : identity(text, text_hash) {}

    // Sets the kind, the number, the two sub-codes and the value tree.
    void set(int kind, int number, int sub1, int sub2, tree* value);

    // The text messages print for a kind ("Illegal" beyond the last).
    static const char* kind_text(int kind);
};
