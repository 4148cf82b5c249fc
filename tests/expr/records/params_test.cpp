// The parameter table: definitions per region and layer, dependency sets,
// evaluation order, self-reference, tables as dependencies and listings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "expr/records/identity.h"
#include "expr/records/params.h"
#include "expr/treehelp.h"

using namespace testtrees;

namespace {

// Defines parameters by number, computes their dependencies and checks the resulting sets, the
// evaluation order and the tree found for each region. Numbers are handed out from 1 in the order
// of the define calls, and trees refer to parameters by these numbers, so names must be defined
// before a tree can mention them. The dependency sets, order and locality flags are read after
// param_dependencies has run on the finished definitions.
tree* pref(int n) { return trees::make_node(ops::param, n); }

// A table of named parameters, numbered in the order given.
struct table_fixture : testing::Test {
    paramtable table;
    // The table is given raw pointers to these, and holding each by unique_ptr keeps its address
    // fixed while the vector grows.
    std::vector<std::unique_ptr<identity>> names;

    int define(const char* name) {
        names.push_back(std::make_unique<identity>(name, 0));
        names.back()->kind = ids::Parameter;
        return table.new_param(names.back().get());
    }
    // Copies the list, which counts from 1, into a standard vector so that a test can compare it
    // whole.
    std::vector<int> order() const {
        std::vector<int> v;
        for (int i = 1; i <= table.order.count(); ++i) v.push_back(table.order[i]);
        return v;
    }
    std::vector<int> depends(int n) const {
        std::vector<int> v;
        for (int i = 1; i <= table[n].depends.count(); ++i) v.push_back(table[n].depends[i]);
        return v;
    }
};

using ParamTable = table_fixture;

int fake_axis(const Tablevec*, int table, int k) {
    // Table 1 has x as its first coordinate and parameters 2 and 3 as the others.
    if (table != 1) return 0;
    // Coordinate 1 answers with 1 for x; above 100 the rest is a parameter number, so coordinate 2
    // gives 102, parameter 2.
    return k == 1 ? 1 : 100 + k;
}

}  // namespace

TEST_F(ParamTable, OrderFollowsDependencies) {
    int a = define("A"), b = define("B"), c = define("C");
    // The definitions are given with the dependent parameter first, so the expected order cannot
    // come from the order of definition.
    params::define_param(table, a, 0, 0, add(pref(b), num(1)));
    params::define_param(table, b, 0, 0, mul(num(2), pref(c)));
    params::define_param(table, c, 0, 0, num(3));
    EXPECT_EQ(params::param_dependencies(table), 0);
    EXPECT_EQ(order(), (std::vector<int>{c, b, a}));
    // The set is closed over indirect references: A mentions only B, but C comes in through B.
    EXPECT_EQ(depends(a), (std::vector<int>{b, c}));
    EXPECT_TRUE(depends(c).empty());
}

TEST_F(ParamTable, SelfReferenceIsReportedButPlaced) {
    int a = define("A");
    params::define_param(table, a, 0, 0, add(pref(a), num(1)));
    // The result is the number of the parameter that refers to itself, and 0 when there is none.
    // Its own number is left out of its dependency set.
    EXPECT_EQ(params::param_dependencies(table), a);
    EXPECT_TRUE(depends(a).empty());
    EXPECT_EQ(order(), (std::vector<int>{a}));
}

TEST_F(ParamTable, CircularPairIsNotPlaced) {
    int a = define("A"), b = define("B"), c = define("C");
    params::define_param(table, a, 0, 0, pref(b));
    params::define_param(table, b, 0, 0, pref(a));
    params::define_param(table, c, 0, 0, add(pref(a), num(1)));
    // A reaches itself through B, and the first such parameter is the one reported.
    EXPECT_EQ(params::param_dependencies(table), a);
    EXPECT_EQ(order(), (std::vector<int>{c}));  // neither member of the cycle is placed
    // C still gets a place although it depends on both members of the cycle.
    EXPECT_EQ(depends(c), (std::vector<int>{a, b}));
}

TEST_F(ParamTable, RegionDefinitionsAndLocality) {
    int a = define("A"), b = define("B"), c = define("C");
    params::define_param(table, a, 0, 0, pref(b));
    params::define_param(table, b, 0, 0, pref(c));
    params::define_param(table, c, 0, 0, num(1));
    // The arguments after the parameter are region and layer. The result tells whether an earlier
    // tree for the region was replaced: 0 here, 1 on the next call.
    EXPECT_EQ(params::define_param(table, c, 3, 0, num(2)), 0);
    EXPECT_EQ(params::define_param(table, c, 3, 0, num(4)), 1);  // the first region tree goes
    // Replacing the global tree returns 0, unlike replacing a region's tree.
    EXPECT_EQ(params::define_param(table, c, 0, 0, num(5)), 0);
    EXPECT_EQ(table[c].regions.capacity, 16);
    EXPECT_EQ(params::define_param(table, c, 2, 5, num(6)), 0);
    EXPECT_TRUE(table[c].layered);
    params::param_dependencies(table);
    // A and B have global definitions only, yet count as local because they lead to C, which
    // varies by region. The flags are settled by the call above.
    EXPECT_TRUE(table[a].local);
    EXPECT_TRUE(table[b].local);

    EXPECT_EQ(params::param_tree(table, c, 3)->constant(), 4);
    EXPECT_EQ(params::param_tree(table, c, 2)->constant(), 5);   // empty slot: global
    EXPECT_EQ(params::param_tree(table, c, 99)->constant(), 5);  // beyond every vector
    // Region 2 has a tree for layer 5. Region 3 has none for layer 1, so the lookup falls back to
    // the region's own tree, 4.
    EXPECT_EQ(params::region_layer_param(table, c, 2, 5)->constant(), 6);
    EXPECT_EQ(params::region_layer_param(table, c, 3, 1)->constant(), 4);
    // Compartment 0 sets the global expansion. Once expansions exist, param_tree answers from
    // them: region 3 gave 4 before and gives 7 below.
    params::define_expanded_param(table, c, 0, num(7));
    params::define_expanded_param(table, c, 9, num(8));
    // Defining compartment 9 extends the count to 9, leaving the slots between empty.
    EXPECT_EQ(table[c].compartments.count, 9);
    EXPECT_EQ(table[c].compartments.capacity, 16);
    EXPECT_EQ(params::param_tree(table, c, 9)->constant(), 8);
    EXPECT_EQ(params::param_tree(table, c, 3)->constant(), 7);  // within the expansions, empty: global
    EXPECT_EQ(params::param_tree(table, c, 0)->constant(), 7);
    // Three parameters exist, so number 4 is out of range for reading and for defining.
    EXPECT_THROW(params::param_tree(table, 4, 0), rt_exception);
    EXPECT_THROW(params::define_param(table, 4, 0, 0, nullptr), rt_exception);
}

TEST_F(ParamTable, TableCoordinatesAreDependencies) {
    // The function is set for all tables, not for this one, so the test puts null back at its end
    // to keep later tests unaffected.
    params::set_table_axis(fake_axis);
    // P and Q must come second and third, since fake_axis names parameters 2 and 3.
    int a = define("A"), p = define("P"), q = define("Q"), r = define("R");
    params::define_param(table, a, 0, 0, add(trees::make_node(ops::tableval, 1), num(1)));
    params::define_param(table, p, 0, 0, pref(r));
    params::define_param(table, q, 0, 0, num(2));
    params::define_param(table, r, 0, 0, num(3));
    params::param_dependencies(table);
    // A mentions only table 1: P and Q come from its coordinates, and R through P.
    EXPECT_EQ(depends(a), (std::vector<int>{p, q, r}));
    nvector set;
    params::trace_params(table, table[a].definition, set);
    EXPECT_EQ(set.count(), 3);
    params::set_table_axis(nullptr);
}

TEST_F(ParamTable, ListingAndStrings) {
    int a = define("A"), b = define("Bee");
    params::define_param(table, a, 0, 0, add(pref(b), num(1)));
    bstring text("hello");
    params::define_string_param(table, b, 0, 0, text);
    EXPECT_EQ(table[b].text, "hello");
    // The text is moved into the table, leaving the caller's string empty.
    EXPECT_TRUE(text.empty());
    params::param_dependencies(table);
    std::string out = captured([&](FILE* f) {
        params::print_param(table, a, f);
        params::summarize_expanded_params(table, f);
    });
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // listing begins with the line.
    EXPECT_EQ(out.rfind("(GLOBAL) 1 A\n", 0), 0u);
    EXPECT_NE(out.find("DEPENDS ON:      Bee            \n\n"), std::string::npos);
    // The padding is part of the expected text, so a changed column width fails here.
    EXPECT_NE(out.find("              A      0                    3        144\n"), std::string::npos);
}

// The byte count is taken before the table exists and again after the block. All 40 parameters
// share one identity, and the definitions cover both a region tree and a global tree, so that
// destruct has both kinds to free.
TEST(ParamBytes, TableReleaseReturnsTheCount) {
    std::uint64_t start = bytes();
    {
        paramtable table;
        identity id("A", 0);
        for (int i = 0; i < 40; ++i) table.new_param(&id);
        EXPECT_EQ(table.capacity, 64);
        params::define_param(table, 3, 2, 0, num(1));
        params::define_param(table, 3, 0, 0, add(pref(1), num(2)));
        params::param_dependencies(table);
        table.destruct();
        EXPECT_EQ(table.count, 0);
    }
    EXPECT_EQ(bytes(), start);
}
