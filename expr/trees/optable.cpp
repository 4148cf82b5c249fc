// The operator table: names and descriptions by code, with arity, group and
// the commutative and global flags derived from the code ranges below.
#include "expr/trees/optable.h"


using namespace ops;

// The range tests in group_of stop at these codes, and each row of op_names belongs to the code
// equal to its position. An operator inserted in the enumeration shifts the codes after it, so the
// build stops here until the ranges and the rows have been brought back in step.
static_assert(unormz == 53 && invertop == 93 && matrixix == 117 && del2 == 124);
static_assert(clog2 == 135 && tensor == 157 && cubicg == 175 && lastop == 176);

namespace {

// The pointers are read during the table build only; build_table copies the texts into the fixed
// arrays of opinfo.
struct names {
    const char* short_name;
    const char* description;
};

// Short names and descriptions in code order.
constexpr names op_names[optable_rows] = {
    {"undef", "Undefined"}, {"realzero", "Real Zero"}, {"realval", "Real Value"},
    {"xcoord", "X coord"}, {"ycoord", "Y coord"}, {"zcoord", "Z coord"}, {"tcoord", "Time coord"},
    {"varble", "Variable"}, {"vardot", "dt(variable)"}, {"jump", "jump(variable)"}, {"jump1", "jump1"},
    {"varrayref", "Array Variable Ref"}, {"arrayref", "Array Reference"}, {"matrixref", "Matrix Reference"},
    {"eigvec", "Eigenvector"}, {"param", "Parameter"}, {"stageparam", "Staged Param"},
    {"stageval", "Staged Value"}, {"fargop", "Function arg"}, {"voljac", "Vol Jacobian"},
    {"%lambda", "Eigenvalue"}, {"%lambdar", "Real Eigenvalue"}, {"%lambdai", "Imag Eigenvalue"},
    {"mode", "Mode"}, {"febasis", "FEM basis"}, {"treestring", "String Ref"}, {"tableval", "Table Value"},
    {"xferval", "Transfer Value"}, {"fitfun", "Fit()"}, {"resolfun", "Resolve()"}, {"SAVE", "Save()"},
    {"LUMP", "Lump()"}, {"partfun", "Parts()"}, {"globalmin", "GlobalMin"}, {"globalmax", "GlobalMax"},
    {"timemin", "TimeMin"}, {"timemax", "TimeMax"}, {"areaint", "Area Integral"},
    {"volint", "Volume Integral"}, {"surfint", "Surface Integral"}, {"bdryint", "Boundary Integal"},
    {"timeint", "Time Integral"}, {"minspot", "MIN Location"}, {"maxspot", "MAX Location"},
    {"jelem", "Jacobian Element"}, {"deltat", "Deltat"}, {"dotwate", "DotWate"}, {"valop", "VAL"},
    {"sumvar", "Sum Variable"}, {"cellsize", "Feature Size"}, {"error", "Nodal Error"},
    {"unormx", "Unormal.x"}, {"unormy", "Unormal.y"}, {"unormz", "Unormal.z"},
    {"negateop", "Negate"}, {"intpower", "int Power"}, {"square", "Square"}, {"sqrt", "Sqrt"},
    {"abs", "Abs"}, {"acosop", "Acos"}, {"asinop", "Asin"}, {"atanop", "Atan"}, {"besjop", "Bessel J"},
    {"besyop", "Bessel Y"}, {"besiop", "Bessel I"}, {"beskop", "Bessel K"}, {"cosop", "Cos"},
    {"coshop", "Cosh"}, {"erfcop", "Erfc"}, {"erfop", "Erf"}, {"expop", "Exp"}, {"log10op", "Log10"},
    {"logop", "Ln"}, {"recipop", "Reciprocal"}, {"signop", "Sign"}, {"sinop", "Sin"}, {"sinhop", "Sinh"},
    {"tanop", "Tan"}, {"tanhop", "Tanh"}, {"ustepf", "Ustep"}, {"upfactor", "Upwind Factor"},
    {"lognot", "Logical NOT"}, {"passive", "Passive"}, {"gamma", "Gamma"}, {"eifun", "Expint"},
    {"expint", "Expint"}, {"randomf", "Random"}, {"arrayix", "Array Index"}, {"fuzzop", "Fuzz"},
    {"bxposop", "Xboundary"}, {"byposop", "Yboundary"}, {"bzposop", "Zboundary"},
    {"transposop", "Transpose"}, {"invertop", "Inverse"},
    {"addop", "Add"}, {"subop", "Subtract"}, {"mulop", "Multiply"}, {"divop", "Divide"}, {"modop", "Mod"},
    {"powerop", "Power"}, {"muladdop", "Dot Product"}, {"mulmulop", "Matrix Multiply"},
    {"divdivop", "Matrix Inverse"}, {"atan2op", "Atan2"}, {"minop", "MIN"}, {"maxop", "MAX"},
    {"urampf", "Uramp"}, {"upulsef", "Upulse"}, {"ltnop", "Less"}, {"leqop", "Less"}, {"equop", "Equal"},
    {"neqop", "Not Equal"}, {"geqop", "Greater"}, {"gtrop", "Greater"}, {"logor", "Or"}, {"logand", "And"},
    {"gammai", "Gamma"}, {"matrixix", "Matrix Index"},
    {"integral", "Integral"}, {"bintegral", "Bintegral"},
    {"deriv", "Derivative"}, {"vdiv", "Divergence"}, {"grad", "Gradient"}, {"vcurl", "Curl"}, {"del2", "Del2"},
    {"complex0", "Complex Zero"}, {"complexval", "Complex Value"}, {"clength", "Complex Magnitude"},
    {"realpart", "Real()"}, {"imagpart", "Imag()"}, {"cexpf", "Cexp()"}, {"cexpf2", "Cexp2()"},
    {"cargf", "Carg()"}, {"conjg", "Conj()"}, {"clogf", "Clog()"}, {"clog2", "Clog2()"},
    {"nullvector", "NULL Vector"}, {"vector", "Vector"}, {"vdot", "Dot"}, {"vcross", "Cross"},
    {"vlength", "Length()"}, {"vlength2", "Length2()"}, {"vxcomp", "Xcomp()"}, {"vycomp", "Ycomp()"},
    {"vzcomp", "Zcomp()"}, {"vncomp", "Normal()"}, {"vtcomp", "Tangential()"}, {"txxcomp", "XXcomp()"},
    {"txycomp", "XYcomp()"}, {"txzcomp", "XZcomp()"}, {"tyxcomp", "YXcomp()"}, {"tyycomp", "YYcomp()"},
    {"tyzcomp", "YZcomp()"}, {"tzxcomp", "ZXcomp()"}, {"tzycomp", "ZYcomp()"}, {"tzzcomp", "ZZcomp()"},
    {"unormop", "Unit Normal()"}, {"tensor", "Tensor"},
    {"ifthen", "If"}, {"swageif", "Swage"}, {"rampif", "Ramp"}, {"pointvec", "Point Vector"},
    {"pointval", "Point Coord"}, {"nodexyz", "Node Coord"}, {"function", "Function Call"},
    {"argchain", "Argument Chain"}, {"sumop", "Sum()"}, {"evalop", "Eval()"}, {"subdef", "CSE Define"},
    {"subref", "CSE Reference"}, {"kkkrhs", "Segregate RHS"}, {"kkktime", "Segregate Time"},
    {"kkkord", "Segregate Order"}, {"kkkxyz", "Segregate Coord"}, {"cubicf", "Spline surf func"},
    {"cubicg", "Spline surf grad"}, {"lastop", "Illegal op"},
};

// Each test checks just the upper end of its range, since the tests before it have taken the lower
// codes, so their order matters. For example mulop, code 96, is above 53 and above 93 but not
// above 117, and so becomes binop.
constexpr opgroup group_of(unsigned c) {
    if (c <= unormz) return leafop;
    if (c <= invertop) return unop;
    if (c <= matrixix) return binop;
    if (c <= bintegral) return integrop;
    if (c <= del2) return derivop;
    if (c <= clog2) return complexop;
    if (c <= tensor) return vectorop;
    return weirdop;
}

// The first four groups have one arity for the whole group. The complex, vector and weird groups
// mix operand counts and are settled code by code, so a new operator there that differs from its
// group's default must be named here.
constexpr std::uint8_t arity_of(unsigned c) {
    switch (group_of(c)) {
    case leafop: return 0;
    case unop: case integrop: case derivop: return 1;
    case binop: return 2;
    case complexop:
        // The complex zero is a constant without operands, although it belongs to an operator
        // group.
        if (c == complex0) return 0;
        return (c == complexval || c == cexpf2 || c == clog2) ? 2 : 1;
    case vectorop:
        if (c == nullvector || c == unormop) return 0;
        if (c == vector || c == tensor) return 3;
        return (c == vdot || c == vcross) ? 2 : 1;
    case weirdop:
        switch (c) {
        case ifthen: case swageif: case rampif: case pointvec: case pointval:
        case sumop: case kkkord: case kkkxyz: return 3;
        case argchain: case evalop: case kkkrhs: case kkktime: return 2;
        case nodexyz: case function: case subdef: return 1;
        // This covers subref, cubicf, cubicg and lastop, which have no operands in use.
        default: return 0;
        }
    }
    // Needed after the switch because it has no default; group_of yields just the eight groups
    // handled above.
    return 0;
}

// vcross is left out because exchanging its operands reverses the sign of the result.
constexpr bool commutative_of(unsigned c) {
    return c == addop || c == mulop || c == minop || c == maxop || c == equop || c == neqop ||
           c == logor || c == logand || c == vdot;
}

// The ranges rest on the order of the enumeration. partfun, code 32, lies between the first range
// (28 to 31) and the second (33 to 44) and so stays 0.
constexpr bool global_of(unsigned c) {
    return (c >= fitfun && c <= LUMP) || (c >= globalmin && c <= jelem) || c == valop || c == error ||
           (c >= unormx && c <= unormz);
}

// Copies at most n - 1 characters and fills the rest with zeros, so the text always ends in a zero
// and n must be at least 1. With the 15 bytes of short_name, 14 characters fit and a longer name
// is cut.
constexpr void copy_text(char* out, std::size_t n, const char* s) {
    std::size_t i = 0;
    for (; s[i] && i + 1 < n; ++i) out[i] = s[i];
    for (; i < n; ++i) out[i] = 0;
}

// Goes through the codes in order and derives each row from the code alone, so arity, group and
// flags have no second copy that could drift from the ranges above.
constexpr std::array<opinfo, optable_rows> build_table() {
    std::array<opinfo, optable_rows> t{};
    for (unsigned c = 0; c < unsigned(optable_rows); ++c) {
        opinfo& r = t[c];
        r.arity = arity_of(c);
        r.group = group_of(c);
        r.commutative = commutative_of(c);
        r.global = global_of(c);
        copy_text(r.short_name, sizeof r.short_name, op_names[c].short_name);
        copy_text(r.description, sizeof r.description, op_names[c].description);
    }
    return t;
}

// Indexed by the enumeration value. The closing entry is the one that clamped returns for an index
// past the end, so it must stay last.
const char* const group_names[] = {"leafop", "unop", "binop", "integrop", "derivop",
                                   "complexop", "vectorop", "weirdop", "BADGROUP"};
const char* const rhs_names[] = {"NoRHSclass", "Constex", "Coordex", "Varex", "Lamdex", "BADRHS"};
const char* const time_names[] = {"NoTIMEclass", "Spacex", "Timex", "BADTIME"};
const char* const order_names[] = {"NoORDERclass", "Order0", "Order1", "Order2", "Order3", "BADORDER"};
// BADVALUE is itself the last enumerator, so here the closing entry serves both class 7 and
// whatever lies above it.
const char* const value_names[] = {"Scalar", "Vector", "Complex", "Array", "Matrix", "Tensor", "Deleted", "BADVALUE"};

// The array length is deduced, so a table may grow without a change here. For example class 9
// looked up in time_names, which has four entries, gives entry 3, BADTIME.
template <std::size_t N>
const char* clamped(const char* const (&names)[N], unsigned v) {
    return names[v < N ? v : N - 1];
}

// Short forms that keep the tables below readable; X marks a pair for which the operation is
// undefined.
constexpr valueclass S = Scalar, V = Vector, C = Complex, A = Array, M = Matrix, T = Tensor, X = BADVALUE;

// Rows: class of operand 1; columns: class of operand 2; the last row and
// column stand for a missing operand.
constexpr valueclass sum_table[8][8] = {
    {S, V, C, A, M, X, X, S}, {V, V, X, X, X, X, X, S}, {C, X, C, X, X, X, X, S},
    {A, X, X, A, X, X, X, S}, {M, X, X, X, M, X, X, S}, {X, X, X, X, T, T, X, S},
    {X, X, X, X, X, X, X, S}, {S, S, S, S, S, S, S, S},
};
// The table is not symmetric: a matrix times an array is an array, but an array times a matrix is
// undefined. Two vectors under the plain product give a tensor; their scalar product is the
// separate operator vdot.
constexpr valueclass product_table[8][8] = {
    {S, V, C, A, M, T, X, S}, {V, T, X, X, X, X, X, S}, {C, X, C, X, M, T, X, S},
    {A, X, X, A, X, X, X, S}, {M, X, X, A, M, X, X, S}, {T, X, T, X, X, X, X, S},
    {X, X, X, X, X, X, X, S}, {S, S, S, S, S, S, S, S},
};
// The row is the dividend and the column the divisor. The vector and tensor columns hold X for
// each operand class that is present, so dividing by either is undefined.
constexpr valueclass quotient_table[8][8] = {
    {S, X, C, A, X, X, X, S}, {V, X, V, X, V, X, X, S}, {C, X, C, X, X, X, X, S},
    {A, X, A, X, A, X, X, S}, {M, X, X, X, X, X, X, S}, {T, X, X, X, X, X, X, S},
    {X, X, X, X, X, X, X, S}, {S, S, S, S, S, S, S, S},
};

constexpr rhsclass N0 = NoRHSclass, K = Constex, P = Coordex, R = Varex, L = Lamdex;
// An unclassified operand makes the whole result unclassified. Otherwise the later class in the
// order Constex, Coordex, Varex, Lamdex wins.
constexpr rhsclass product_merge[5][5] = {
    {N0, N0, N0, N0, N0}, {N0, K, P, R, L}, {N0, P, P, R, L}, {N0, R, R, R, L}, {N0, L, L, L, L},
};
// Differs from product_merge in the pair of Varex and Lamdex alone: a variable times the
// eigenvalue is Lamdex, but a variable plus the eigenvalue is Varex.
constexpr rhsclass general_merge[5][5] = {
    {N0, N0, N0, N0, N0}, {N0, K, P, R, L}, {N0, P, P, R, L}, {N0, R, R, R, R}, {N0, L, L, R, L},
};

// Keeps the index inside the 8 by 8 tables: anything above 7 falls on the row or column of a
// missing operand.
inline unsigned shape_index(unsigned c) { return c > unsigned(BADVALUE) ? unsigned(BADVALUE) : c; }

}  // namespace

// The initializer is a constant expression, so the rows are in place before any dynamic
// initializer in the program could read them.
extern const std::array<opinfo, optable_rows> optable = build_table();

const char* opgroup_name(unsigned g) { return clamped(group_names, g); }
const char* rhsclass_name(unsigned c) { return clamped(rhs_names, c); }
const char* timeclass_name(unsigned c) { return clamped(time_names, c); }
const char* orderclass_name(unsigned c) { return clamped(order_names, c); }
const char* valueclass_name(unsigned c) { return clamped(value_names, c); }

// A missing operand gives Scalar, not BADVALUE, so a BADVALUE result tells the caller that both
// operands were present and do not fit together.
valueclass sum_shape(unsigned a, unsigned b) { return sum_table[shape_index(a)][shape_index(b)]; }
valueclass product_shape(unsigned a, unsigned b) { return product_table[shape_index(a)][shape_index(b)]; }
valueclass quotient_shape(unsigned a, unsigned b) { return quotient_table[shape_index(a)][shape_index(b)]; }

// A class above Lamdex is read as NoRHSclass, which then makes the result NoRHSclass too.
rhsclass merge_product(unsigned a, unsigned b) { return product_merge[a > Lamdex ? 0 : a][b > Lamdex ? 0 : b]; }
rhsclass merge_general(unsigned a, unsigned b) { return general_merge[a > Lamdex ? 0 : a][b > Lamdex ? 0 : b]; }
