// The operator table of expression trees and the class enumerations.
//
// Every tree node carries an operator code that is a row of one constant
// table, optable: its arity, its group, whether its two operands commute,
// whether its value is gathered over the domain or time, its short name for
// dumps and its description for messages.  The node's four class bytes
// (dependency, time, derivative order and value shape) are the enumerations
// below; their display names, and the class-combination tables that the
// classifier applies, live here too so that every module reads one copy.
#pragma once

#include <array>
#include <cstdint>

// Operator codes: the rows of optable.  Codes above 175 all stand for lastop.
namespace ops {
enum treeop : std::uint32_t {
    undef, realzero, realval, xcoord, ycoord, zcoord, tcoord, varble, vardot, jump,
    jump1, varrayref, arrayref, matrixref, eigvec, param, stageparam, stageval, fargop, voljac,
    lambda, lambdar, lambdai, mode, febasis, treestring, tableval, xferval, fitfun, resolfun,
    SAVE, LUMP, partfun, globalmin, globalmax, timemin, timemax, areaint, volint, surfint,
    bdryint, timeint, minspot, maxspot, jelem, deltat, dotwate, valop, sumvar, cellsize,
    error, unormx, unormy, unormz,
    negateop, intpower, square, sqrt, abs, acosop, asinop, atanop, besjop, besyop,
    besiop, beskop, cosop, coshop, erfcop, erfop, expop, log10op, logop, recipop,
    signop, sinop, sinhop, tanop, tanhop, ustepf, upfactor, lognot, passive, gamma,
    eifun, expint, randomf, arrayix, fuzzop, bxposop, byposop, bzposop, transposop, invertop,
    addop, subop, mulop, divop, modop, powerop, muladdop, mulmulop, divdivop, atan2op,
    minop, maxop, urampf, upulsef, ltnop, leqop, equop, neqop, geqop, gtrop,
    logor, logand, gammai, matrixix,
    integral, bintegral,
    deriv, vdiv, grad, vcurl, del2,
    complex0, complexval, clength, realpart, imagpart, cexpf, cexpf2, cargf, conjg, clogf, clog2,
    nullvector, vector, vdot, vcross, vlength, vlength2, vxcomp, vycomp, vzcomp, vncomp,
    vtcomp, txxcomp, txycomp, txzcomp, tyxcomp, tyycomp, tyzcomp, tzxcomp, tzycomp, tzzcomp,
    unormop, tensor,
    ifthen, swageif, rampif, pointvec, pointval, nodexyz, function, argchain, sumop, evalop,
    subdef, subref, kkkrhs, kkktime, kkkord, kkkxyz, cubicf, cubicg, lastop
};
}  // namespace ops
using treeop = ops::treeop;

// Number of rows of optable (codes 0 .. 176).
inline constexpr int optable_rows = 177;

// Operator groups, each a contiguous range of codes.
enum opgroup : std::uint8_t { leafop, unop, binop, integrop, derivop, complexop, vectorop, weirdop };

// Dependency class of a value.
enum rhsclass : std::uint8_t { NoRHSclass, Constex, Coordex, Varex, Lamdex };
// Whether a time derivative (or the eigenvalue) occurs.
enum timeclass : std::uint8_t { NoTIMEclass, Spacex, Timex };
// Highest derivative order of a dependent variable.
enum orderclass : std::uint8_t { NoORDERclass, Order0, Order1, Order2, Order3 };
// Shape of a value; BADVALUE is also the class of a missing tree.
enum valueclass : std::uint8_t { Scalar, Vector, Complex, Array, Matrix, Tensor, Deleted, BADVALUE };

// One row of the operator table.
struct opinfo {
    std::uint8_t arity;        // operands in use, 0..3
    std::uint8_t group;        // opgroup
    std::uint8_t commutative;  // 1: the two operands may be exchanged
    std::uint8_t global;       // 1: the value is gathered over the domain, a boundary or time
    char short_name[15];       // identifier in dumps
    char description[32];      // text in messages
};

// The table itself, indexed by operator code.
extern const std::array<opinfo, optable_rows> optable;

// The row for a code; codes above 175 give the lastop row.
inline const opinfo& op_row(std::uint32_t code) { return optable[code > ops::lastop ? ops::lastop : code]; }

// Display names; every value above the last named one shows the closing name
// (BADGROUP, BADRHS, BADTIME, BADORDER, BADVALUE).
const char* opgroup_name(unsigned g);
const char* rhsclass_name(unsigned c);
const char* timeclass_name(unsigned c);
const char* orderclass_name(unsigned c);
const char* valueclass_name(unsigned c);

// Value class of a sum or difference of shapes a and b (BADVALUE: undefined).
valueclass sum_shape(unsigned a, unsigned b);
// Value class of a product.
valueclass product_shape(unsigned a, unsigned b);
// Value class of a quotient.
valueclass quotient_shape(unsigned a, unsigned b);

// Dependency class of a product whose accumulated class is a and next operand b.
rhsclass merge_product(unsigned a, unsigned b);
// Dependency class of any other combination of a and b.
rhsclass merge_general(unsigned a, unsigned b);
