// Identifier records as the expression engine's records use them: a
// variable takes its name from the record, a parameter its kind.
#include <gtest/gtest.h>

#include "base/text/bstring.h"
#include "expr/records/params.h"
#include "expr/records/variable.h"
#include "expr/trees/trees.h"
#include "reader/grammar/idrec.h"

TEST(IdRec, KindsNamesAndRecords) {
    idrec u("temp");
    EXPECT_EQ(u.hash, bstring::hash_text("temp"));
    EXPECT_EQ(u.kind, ids::NullKind);
    u.set(ids::Variable, 1, 0, 0, nullptr);
    EXPECT_STREQ(idrec::kind_text(u.kind), "Variable");
    EXPECT_STREQ(idrec::kind_text(ids::ArrayName), "ArrayName");
    EXPECT_STREQ(idrec::kind_text(99), "Illegal");

    variablevector vars;
    EXPECT_EQ(vars.new_variable(&u, textloc{}, 0), 1);
    EXPECT_EQ(vars[1].name, "temp");

    idrec a("A");
    tree* placeholder = trees::make_node(ops::undef);
    a.set(ids::ArrayName, 1, 0, 0, placeholder);
    paramtable table;
    int n = table.new_param(&a);
    EXPECT_EQ(table[n].kind(), ids::ArrayName);
    EXPECT_STREQ(table[n].name(), "A");
    params::param_dependencies(table);
    trees::destruct_tree(&placeholder);
}
