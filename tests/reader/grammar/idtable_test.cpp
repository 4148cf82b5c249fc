// The identifier table: the built-ins and their codes, "PI", coordinates
// and the errors of registering a name twice.
#include <gtest/gtest.h>

#include <string>

#include "../reader_fixture.h"
#include "base/raised_message.h"
#include "expr/trees/optable.h"
#include "expr/trees/trees.h"
#include "reader/grammar/idtable.h"

// Two tests drive the identifier table. The first fills a private table and compares looked-up
// records field by field with expected rows, then repeats two registrations to capture their error
// text. The second works on a scope table made by a symtab, first letting a coordinate claim names
// there, then handing the same nest to a reader to see which record a lexed name resolves to.
TEST(IdTable, BuiltinsAndPi) {
    quiet_logs quiet;
    idtable t;
    t.add_builtins();
    t.add_pi();
    struct Case {
        const char* name;
        int op, kind, sub1, sub2, argmask, vecarg;
    };
    // Distinct names may share a code: TIME_MIN and TIMEMIN both expect ops::timemin. Where a
    // family shares one operator, sub1 tells its members apart, as with 4 for TIMEMAX_T and 2 for
    // GLOBALMIN_Y.
    const Case cases[] = {
        {"DEL2", ops::del2, ids::DifferentialOp, 1, 1, 0x1, 0},
        {"DIV", ops::vdiv, ids::DifferentialOp, 1, 0, 0x7, 1},
        {"TIME_MIN", ops::timemin, ids::Function, 0, 0, 0x1, 0},
        {"TIMEMIN", ops::timemin, ids::Function, 0, 0, 0x1, 0},
        {"TIMEMAX_T", ops::maxspot, ids::Function, 4, 0, 0x1, 0},
        {"GLOBALMIN_Y", ops::minspot, ids::Function, 2, 0, 0x1, 0},
        {"MIN", ops::minop, ids::Function, 0, 0, 0xE, 0},
        {"ZBOUNDARY", ops::bzposop, ids::Function, 0, 0, 0x5, 0},
        {"SWAGE", ops::swageif, ids::Function, 0, 0, 0x8, 0},
        {"RAMP", ops::rampif, ids::Function, 0, 0, 0x8, 0},
        {"SINTEGRAL", ops::surfint, ids::Function, 0, 0, 0xF, 0},
        {"UPWIND", ops::upfactor, ids::Function, 0, 0, 0x1, 1},
        {"INVERSE", ops::invertop, ids::Function, 0, 0, 0x1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        idrec* r = t.find_name(c.name);
        // Stops the test here on a failed lookup, since the checks below dereference the record.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->number, c.op);
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->sub1, c.sub1);
        EXPECT_EQ(r->sub2, c.sub2);
        EXPECT_EQ(r->argmask, c.argmask);
        EXPECT_EQ(r->vecarg, c.vecarg);
        EXPECT_EQ(r->value, nullptr);
    }
    idrec* pi = t.find_name("PI");
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->kind, ids::Literal);
    ASSERT_NE(pi->value, nullptr);
    EXPECT_EQ(pi->value->op, ops::realval);
    EXPECT_EQ(pi->value->u.value, 3.141592653589793);
    EXPECT_EQ(t.find_name("sin"), nullptr);  // names are held upper-case; the lexer upper-cases
    // SIN is already in the table from add_builtins, so this second registration must raise; the
    // arguments play no part in the expected text.
    std::string twice = raised_message([&] { t.add_builtin("SIN", ops::sinop, 0, 0, 1, 0, ids::Function); });
    EXPECT_NE(twice.find("DUPLICATE OPERATOR NAME SIN"), std::string::npos) << twice;
    twice = raised_message([&] { t.add_pi(); });
    EXPECT_NE(twice.find("DUPLICATE BUILTIN NAME PI"), std::string::npos) << twice;
}

TEST(IdTable, CoordinatesTakeOverUndeclaredNamesOnly) {
    quiet_logs quiet;
    symtab nest;
    SYMtable* outer = nest.nest();
    auto* seen = static_cast<idrec*>(outer->insert(new idrec("R")));
    EXPECT_EQ(idtable::add_coordinate(*outer, "R", 1), seen);  // kind NULL: reused
    EXPECT_EQ(seen->kind, ids::Coordinate);
    EXPECT_EQ(seen->number, 1);
    auto* k = static_cast<idrec*>(outer->insert(new idrec("K")));
    k->kind = ids::Parameter;
    // Caught by hand because the code and location are checked as well as the message; ADD_FAILURE
    // covers the case where nothing is thrown.
    try {
        idtable::add_coordinate(*outer, "K", 2);
        ADD_FAILURE() << "nothing raised";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, rt_script);
        EXPECT_EQ(e.message, "Coordinate name 'K' Conflicts with use of the name as a Parameter");
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->line, 0);
    }
    // The reader finds a script name of the scopes, but never one that hides a built-in.
    idtable::add_builtin(*outer, "SIN", ops::cosop, 0, 0, 1, 0, ids::Function);
    // The scope's SIN carries ops::cosop on purpose: the code read back at the end shows which of
    // the two records won.
    parse_pde r(nullptr, &nest);
    bstringvector lines;
    lines.push_text("sin");
    ASSERT_TRUE(r.initialize("n.pde", &lines));
    // Makes room for the cell that readsymbol(1) fills.
    r.grow_stack(2);
    EXPECT_EQ(r.readsymbol(1), pde::func_ident);
    EXPECT_EQ(r.cells[1].ident->number, ops::sinop);
}
