// The identifier table of the script reader.
#include "reader/grammar/idtable.h"

#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "expr/trees/optable.h"
#include "expr/trees/trees.h"

namespace {

// Fills symbol tables with name records and finds them again by name and hash. The builtins array
// drives add_builtins, which hands its rows to add_builtin, while constants and coordinates have
// routines of their own. The registering routines share one path: hash the name, look for it,
// insert a record, set its fields. They differ when the name is already present: built-ins and
// constants raise an internal error, but a coordinate may take over a record whose kind is still
// NullKind. The value trees made here belong to constants, and the destructor releases them.
struct builtin {
    const char* name;
    int op;
    int kind;
    // Names that share an operator code are told apart by sub1: GLOBALMIN_X, GLOBALMIN_Y,
    // GLOBALMIN_Z and TIMEMIN_T all carry ops::minspot, with 1, 2, 3 and 4. Plain aliases such as
    // TIME_MIN and TIMEMIN have identical rows apart from the name.
    int sub1, sub2;
    // For example 0x7 accepts one to three arguments, 0xe two to four, 0x5 one or three but not
    // two, and 0x8 exactly four.
    int argmask;  // bit n-1: n arguments
    int vecarg;
};

// The built-ins in registration order.
const builtin builtins[] = {
    {"DEL2", ops::del2, ids::DifferentialOp, 1, 1, 0x1, 0},
    {"DIV", ops::vdiv, ids::DifferentialOp, 1, 0, 0x7, 1},
    {"GRAD", ops::grad, ids::DifferentialOp, 1, 0, 0x1, 0},
    {"CURL", ops::vcurl, ids::DifferentialOp, 1, 0, 0x7, 1},
    {"ABS", ops::abs, ids::Function, 0, 0, 0x1, 0},
    {"ARCCOS", ops::acosop, ids::Function, 0, 0, 0x1, 0},
    {"ARCSIN", ops::asinop, ids::Function, 0, 0, 0x1, 0},
    {"ARCTAN", ops::atanop, ids::Function, 0, 0, 0x1, 0},
    {"COS", ops::cosop, ids::Function, 0, 0, 0x1, 0},
    {"EXP", ops::expop, ids::Function, 0, 0, 0x1, 0},
    {"FIT", ops::fitfun, ids::Function, 0, 0, 0x3, 0},
    {"LN", ops::logop, ids::Function, 0, 0, 0x1, 0},
    {"SIN", ops::sinop, ids::Function, 0, 0, 0x1, 0},
    {"SQRT", ops::sqrt, ids::Function, 0, 0, 0x1, 0},
    {"TAN", ops::tanop, ids::Function, 0, 0, 0x1, 0},
    {"GLOBALMIN", ops::globalmin, ids::Function, 0, 0, 0x1, 0},
    {"GLOBALMAX", ops::globalmax, ids::Function, 0, 0, 0x1, 0},
    {"TIME_MIN", ops::timemin, ids::Function, 0, 0, 0x1, 0},
    {"TIMEMIN", ops::timemin, ids::Function, 0, 0, 0x1, 0},
    {"TIMEMIN_T", ops::minspot, ids::Function, 4, 0, 0x1, 0},
    {"TIME_MAX", ops::timemax, ids::Function, 0, 0, 0x1, 0},
    {"TIMEMAX", ops::timemax, ids::Function, 0, 0, 0x1, 0},
    {"TIMEMAX_T", ops::maxspot, ids::Function, 4, 0, 0x1, 0},
    {"GLOBALMIN_X", ops::minspot, ids::Function, 1, 0, 0x1, 0},
    {"GLOBALMAX_X", ops::maxspot, ids::Function, 1, 0, 0x1, 0},
    {"GLOBALMIN_Y", ops::minspot, ids::Function, 2, 0, 0x1, 0},
    {"GLOBALMAX_Y", ops::maxspot, ids::Function, 2, 0, 0x1, 0},
    {"GLOBALMIN_Z", ops::minspot, ids::Function, 3, 0, 0x1, 0},
    {"GLOBALMAX_Z", ops::maxspot, ids::Function, 3, 0, 0x1, 0},
    {"NORMAL", ops::vncomp, ids::Function, 0, 0, 0x7, 1},
    {"TANGENTIAL", ops::vtcomp, ids::Function, 0, 0, 0x7, 1},
    {"XCOMP", ops::vxcomp, ids::Function, 0, 0, 0x7, 1},
    {"YCOMP", ops::vycomp, ids::Function, 0, 0, 0x7, 1},
    {"ZCOMP", ops::vzcomp, ids::Function, 0, 0, 0x7, 1},
    {"XXCOMP", ops::txxcomp, ids::Function, 0, 0, 0x7, 1},
    {"XYCOMP", ops::txycomp, ids::Function, 0, 0, 0x7, 1},
    {"XZCOMP", ops::txzcomp, ids::Function, 0, 0, 0x7, 1},
    {"YXCOMP", ops::tyxcomp, ids::Function, 0, 0, 0x7, 1},
    {"YYCOMP", ops::tyycomp, ids::Function, 0, 0, 0x7, 1},
    {"YZCOMP", ops::tyzcomp, ids::Function, 0, 0, 0x7, 1},
    {"ZXCOMP", ops::tzxcomp, ids::Function, 0, 0, 0x7, 1},
    {"ZYCOMP", ops::tzycomp, ids::Function, 0, 0, 0x7, 1},
    {"ZZCOMP", ops::tzzcomp, ids::Function, 0, 0, 0x7, 1},
    {"INTEGRAL", ops::volint, ids::Function, 0, 0, 0x7, 0},
    {"VINTEGRAL", ops::volint, ids::Function, 0, 0, 0x7, 0},
    {"VOL_INTEGRAL", ops::volint, ids::Function, 0, 0, 0x7, 0},
    {"SINTEGRAL", ops::surfint, ids::Function, 0, 0, 0xf, 0},
    {"SURF_INTEGRAL", ops::surfint, ids::Function, 0, 0, 0xf, 0},
    {"BINTEGRAL", ops::bdryint, ids::Function, 0, 0, 0x7, 0},
    {"LINE_INTEGRAL", ops::bdryint, ids::Function, 0, 0, 0x7, 0},
    {"AINTEGRAL", ops::areaint, ids::Function, 0, 0, 0x7, 0},
    {"AREA_INTEGRAL", ops::areaint, ids::Function, 0, 0, 0x7, 0},
    {"TINTEGRAL", ops::timeint, ids::Function, 0, 0, 0x7, 0},
    {"TIME_INTEGRAL", ops::timeint, ids::Function, 0, 0, 0x7, 0},
    {"MAGNITUDE", ops::vlength, ids::Function, 0, 0, 0x7, 1},
    {"BESSJ", ops::besjop, ids::Function, 0, 0, 0x2, 0},
    {"BESSY", ops::besyop, ids::Function, 0, 0, 0x2, 0},
    {"BESSI", ops::besiop, ids::Function, 0, 0, 0x2, 0},
    {"BESSK", ops::beskop, ids::Function, 0, 0, 0x2, 0},
    {"COSH", ops::coshop, ids::Function, 0, 0, 0x1, 0},
    {"ERF", ops::erfop, ids::Function, 0, 0, 0x1, 0},
    {"ERFC", ops::erfcop, ids::Function, 0, 0, 0x1, 0},
    {"LOG10", ops::log10op, ids::Function, 0, 0, 0x1, 0},
    {"MAX", ops::maxop, ids::Function, 0, 0, 0xe, 0},
    {"MIN", ops::minop, ids::Function, 0, 0, 0xe, 0},
    {"MOD", ops::modop, ids::Function, 0, 0, 0x2, 0},
    {"SIGN", ops::signop, ids::Function, 0, 0, 0x1, 0},
    {"SINH", ops::sinhop, ids::Function, 0, 0, 0x1, 0},
    {"TANH", ops::tanhop, ids::Function, 0, 0, 0x1, 0},
    {"UPULSE", ops::upulsef, ids::Function, 0, 0, 0x2, 0},
    {"URAMP", ops::urampf, ids::Function, 0, 0, 0x2, 0},
    {"USTEP", ops::ustepf, ids::Function, 0, 0, 0x1, 0},
    {"DOT", ops::vdot, ids::Function, 0, 0, 0x2, 0},
    {"CROSS", ops::vcross, ids::Function, 0, 0, 0x2, 0},
    {"ATAN2", ops::atan2op, ids::Function, 0, 0, 0x2, 0},
    {"UPWIND", ops::upfactor, ids::Function, 0, 0, 0x1, 1},
    {"DIFF", ops::deriv, ids::Function, 0, 0, 0x2, 0},
    {"JACOBIAN", ops::jelem, ids::Function, 0, 0, 0x2, 0},
    {"SAVE", ops::SAVE, ids::Function, 0, 0, 0x1, 0},
    {"LUMP", ops::LUMP, ids::Function, 0, 0, 0x1, 0},
    {"PARTS", ops::partfun, ids::Function, 0, 0, 0x1, 0},
    {"GAMMAF", ops::gamma, ids::Function, 0, 0, 0x3, 0},
    {"EXPINT", ops::expint, ids::Function, 0, 0, 0x3, 0},
    {"PASSIVE", ops::passive, ids::Function, 0, 0, 0x1, 0},
    {"RANDOM", ops::randomf, ids::Function, 0, 0, 0x1, 0},
    {"SWAGE", ops::swageif, ids::Function, 0, 0, 0x8, 0},
    {"RAMP", ops::rampif, ids::Function, 0, 0, 0x8, 0},
    {"XBOUNDARY", ops::bxposop, ids::Function, 0, 0, 0x7, 0},
    {"YBOUNDARY", ops::byposop, ids::Function, 0, 0, 0x7, 0},
    {"ZBOUNDARY", ops::bzposop, ids::Function, 0, 0, 0x5, 0},
    {"REAL", ops::realpart, ids::Function, 0, 0, 0x1, 0},
    {"IMAG", ops::imagpart, ids::Function, 0, 0, 0x1, 0},
    {"CARG", ops::cargf, ids::Function, 0, 0, 0x1, 0},
    {"CONJ", ops::conjg, ids::Function, 0, 0, 0x1, 0},
    {"CEXP", ops::cexpf, ids::Function, 0, 0, 0x3, 0},
    {"CLOG", ops::clogf, ids::Function, 0, 0, 0x3, 0},
    {"TRANSPOSE", ops::transposop, ids::Function, 0, 0, 0x1, 0},
    {"INVERSE", ops::invertop, ids::Function, 0, 0, 0x1, 0},
};
// A row added or removed without changing builtin_count in the header stops the build here.
static_assert(sizeof builtins / sizeof builtins[0] == idtable::builtin_count);

// Deletes the value trees of the constants under a node.
void free_constants(SYMnode* node) {
    // An empty table or a missing child ends the recursion.
    if (!node) return;
    free_constants(node->left);
    free_constants(node->right);
    // The downcast is valid only while every node in the table was created as an idrec, so nothing
    // else may be inserted into an idtable.
    auto* r = static_cast<idrec*>(node);
    // Only Literal records own their tree as far as this table is concerned; a value stored under
    // another kind is not released here. The nodes themselves stay in place.
    if (r->kind == ids::Literal) trees::destruct_tree(&r->value);
}

}  // namespace

// This body runs before the base class destructor, so the nodes are still there to be walked from
// the root.
idtable::~idtable() { free_constants(root); }

// The table is a parameter, so the same checks and field layout serve a table other than an
// idtable.
idrec* idtable::add_builtin(SYMtable& table, const char* name, int op, int sub1, int sub2, int argmask,
                            int vecarg, int kind) {
    QV_TRACE("idtable::add_builtin");
    std::uint32_t h = bstring::hash_text(name);
    // The test comes before the record is allocated, and the same hash serves both the search and
    // the insertion.
    if (table.find(name, h)) Thrower::internal_error((std::string("DUPLICATE OPERATOR NAME ") + name).c_str());
    auto* r = static_cast<idrec*>(table.insert(new idrec(name, h)));
    // The order changes here: set takes the kind first and stores the operator code as the
    // record's number. Built-ins have no value tree.
    r->set(kind, op, sub1, sub2, nullptr);
    // The mask is kept in eight bits, so counts above eight arguments cannot be expressed.
    r->argmask = std::uint8_t(argmask);
    r->vecarg = std::uint8_t(vecarg);
    return r;
}

void idtable::add_builtins() {
    QV_TRACE("idtable::add_builtins");
    // The row's kind sits third in the struct but goes last in the call; since all these fields
    // are plain integers, a swapped argument would compile unnoticed.
    for (const builtin& b : builtins) add_builtin(b.name, b.op, b.sub1, b.sub2, b.argmask, b.vecarg, b.kind);
}

idrec* idtable::add_constant(const char* name, double value) {
    QV_TRACE("idtable::add_constant");
    std::uint32_t h = bstring::hash_text(name);
    if (find(name, h)) Thrower::internal_error((std::string("DUPLICATE BUILTIN NAME ") + name).c_str());
    auto* r = static_cast<idrec*>(insert(new idrec(name, h)));
    tree* t = trees::make_constant(value);
    // The record takes over the tree, and the Literal kind is what makes the destructor release it
    // later.
    r->set(ids::Literal, 0, 0, 0, t);
    return r;
}

idrec* idtable::add_coordinate(SYMtable& table, const char* name, int number) {
    QV_TRACE("idtable::add_coordinate");
    std::uint32_t h = bstring::hash_text(name);
    auto* r = static_cast<idrec*>(table.find(name, h));
    // A NullKind record may be claimed, but any other kind is a conflict, including Coordinate
    // itself, so registering the same coordinate twice in one table is an error too. If X is
    // already a Variable, the message ends with "as a Variable".
    if (r && r->kind != ids::NullKind) {
        std::string msg = std::string("Coordinate name '") + name + "' Conflicts with use of the name as a " +
                          idrec::kind_text(r->kind);
        Thrower::parse_error_noloc(msg.c_str());
    }
    // An existing NullKind record is reused rather than replaced, so pointers already held to it
    // now see the coordinate.
    if (!r) r = static_cast<idrec*>(table.insert(new idrec(name, h)));
    r->set(ids::Coordinate, number, 0, 0, nullptr);
    return r;
}

idrec* idtable::find_name(std::string_view name, std::uint32_t hash) const {
    // The caller's hash must come from the same function as the one used at registration, or a
    // present name may be missed. Casting a null result leaves it null.
    return static_cast<idrec*>(find(name, hash));
}

// The name must not be null, and its letters are passed on as they are, without a change of case.
idrec* idtable::find_name(const char* name) const { return find_name(name, bstring::hash_text(name)); }
