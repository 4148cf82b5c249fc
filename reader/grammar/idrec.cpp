// Identifier records.
#include "reader/grammar/idrec.h"

#include "base/text/bstring.h"

// Builds name records and fills them. The hash comes from the text itself, so equal names get
// equal hashes.
idrec::idrec(const char* text) : identity(text, bstring::hash_text(text ? text : "")) {}

void idrec::set(int k, int n, int s1, int s2, tree* v) {
    kind = k;
    // The casts keep only the low bits: a number of 65536 would be stored as 0.
    number = std::uint16_t(n);
    sub1 = std::uint8_t(s1);
    sub2 = std::uint8_t(s2);
    value = v;
}

const char* idrec::kind_text(int k) {
    static const char* const texts[] = {
        "NULL", "Literal", "Coordinate", "Variable", "Parameter", "StagedParameter", "FunctionParameter",
        "Function Argument", "String", "Function", "DifferentialOp", "DifferentialFunc", "ArrayName",
        "RepeatVariable", "SumVariable", "PointParameter", "ComplexParameter", "StringParameter", "MatrixName",
        "VariableArray", "ComplexVariable", "VectorVariable", "Illegal",
    };
    // The index of the final text, 22; kinds -1 and 23 both yield "Illegal".
    constexpr int last = int(sizeof texts / sizeof texts[0]) - 1;
    return texts[k < 0 || k > last ? last : k];
}
