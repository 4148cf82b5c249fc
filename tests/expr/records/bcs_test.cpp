// The boundary-condition store: tag interning, merge precedence, equal
// records found once and region lookup.
#include <gtest/gtest.h>

#include "base/runtime/rtexception.h"
#include "expr/records/bcs.h"
#include "expr/trees/trees.h"

namespace {

// Exercises the store through lists of record numbers, in which records count from 1 and 0 marks
// an empty entry. Lists are interned as tags, and merging combines two lists entry by entry,
// either directly or through their tags. Each test fills its own store, and the expected numbers
// follow from the order in which records and tags are created there. The helper narrows its values
// to the 16 bits a list entry holds.
nvector list_of(std::initializer_list<int> v) {
    nvector l;
    for (int x : v) l.append(std::uint16_t(x));
    return l;
}

TEST(BcStore, TagsAreInternedOnce) {
    bcs s;
    // A list of zeros maps to tag 0 and takes up no place in the tag table, so the first real tag
    // is 1.
    EXPECT_EQ(s.new_tag(list_of({0, 0, 0})), 0);
    EXPECT_EQ(s.tags.count(), 0);
    int t = s.new_tag(list_of({0, 3}));
    EXPECT_EQ(t, 1);
    EXPECT_EQ(s.new_tag(list_of({0, 3})), t);
    EXPECT_EQ(s.new_tag(list_of({0, 3, 0})), 2);  // a different length is a different tag
    // These add {1} to {20}, all different from the two tags above: 2 + 20 = 22.
    for (int k = 0; k < 20; ++k) s.new_tag(list_of({k + 1}));
    EXPECT_EQ(s.tags.count(), 22);
    EXPECT_EQ(s.tag_entry(t, 2), 3);
    EXPECT_EQ(s.tag_entry(0, 2), 0);
}

TEST(BcStore, MergePrecedence) {
    bcs s;
    // Records: kind and seq.
    struct Rec { int kind, seq; };
    // Numbered from 1 in this order, so the cases below refer to 3 as the value with seq 2, 4 as
    // the natural with seq 0 and 6 as the jump.
    const Rec recs[] = {{bc_value, 1}, {bc_value, 1}, {bc_value, 2}, {bc_natural, 0}, {bc_natural, 1},
                        {bc_jump, 0},  {bc_lpoint, 0}, {bc_normal, 0}, {bc_fix, 0}, {bc_vpoint, 3}};
    for (const auto& r : recs) {
        int n = s.new_bc();
        s.set_bc(n, trees::make_constant(n), r.kind, 1, r.seq);
    }
    // A case gives the record in the list, the record merged into it, the record expected to
    // remain and the conflict count expected from merge_bclist.
    struct Case { int old_index, new_index, result, conflicts; const char* what; };
    const Case cases[] = {
        {1, 2, 1, 1, "value over value of equal seq: old stays, conflict"},
        {1, 3, 3, 0, "value of higher seq wins"},
        {3, 1, 3, 1, "value of lower seq: conflict"},
        {0, 1, 1, 0, "value fills an empty entry"},
        {4, 1, 1, 0, "value replaces natural"},
        {1, 4, 1, 0, "natural never replaces value"},
        {0, 4, 4, 0, "natural fills an empty entry"},
        {4, 5, 5, 0, "natural of higher seq replaces natural"},
        {6, 1, 6, 0, "value never replaces a jump"},
        {1, 6, 6, 0, "jump replaces value"},
        {1, 7, 7, 0, "load point replaces anything"},
        {0, 8, 0, 0, "normal is never merged"},
        {4, 8, 4, 0, "normal is never merged over natural"},
        {7, 9, 9, 0, "fix (value type) replaces load point"},
        {9, 10, 10, 0, "point value of seq 3 over fix of seq 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The merge changes its first list in place, so each case starts with new ones.
        nvector into = list_of({c.old_index});
        nvector from = list_of({c.new_index});
        EXPECT_EQ(s.merge_bclist(into, from), c.conflicts);
        EXPECT_EQ(into[1], c.result);
    }
    // A shorter list is lengthened.
    nvector into = list_of({1});
    // The zero in front leaves record 1 alone, and the third entry is taken over without a
    // conflict.
    EXPECT_EQ(s.merge_bclist(into, list_of({0, 0, 4})), 0);
    ASSERT_EQ(into.count(), 3);
    EXPECT_EQ(into[3], 4);
}

TEST(BcStore, MergeTags) {
    bcs s;
    // Record 1 becomes a value condition and record 2 a natural one.
    for (int k = 0; k < 2; ++k) {
        int n = s.new_bc();
        s.set_bc(n, trees::make_constant(k), k == 0 ? bc_value : bc_natural, 1, 0);
    }
    int a = s.new_tag(list_of({1, 0}));
    int b = s.new_tag(list_of({0, 2}));
    // Tag 0 is neutral on either side, and a tag merged with itself stays the same.
    EXPECT_EQ(s.merge_tags(0, b), b);
    EXPECT_EQ(s.merge_tags(a, a), a);
    EXPECT_EQ(s.merge_tags(a, 0), a);
    // {1, 0} and {0, 2} fill each other's gaps and give {1, 2}. Merging again must find that tag,
    // not add another.
    int m = s.merge_tags(a, b);
    EXPECT_EQ(s.tag_entry(m, 1), 1);
    EXPECT_EQ(s.tag_entry(m, 2), 2);
    EXPECT_EQ(s.merge_tags(a, b), m);
}

TEST(BcStore, FindBcKeepsAGivenEqualFormulaWithTheCaller) {
    bcs s;
    tree* f = trees::make_constant(2.5);
    int i = s.find_bc(f, bc_value, 1, 0);
    tree* g = trees::make_constant(2.5);
    // The match returns the first record and leaves g with the caller, so the test has to destroy
    // g itself.
    EXPECT_EQ(s.find_bc(g, bc_value, 1, 0), i);
    EXPECT_EQ(s.count, 1);
    trees::destruct_tree(&g);
    tree* h = trees::make_constant(2.5);
    EXPECT_EQ(s.find_bc(h, bc_value, 1, 1), 2);  // another seq: a new record owning h
}

TEST(BcStore, RegionLookup) {
    bcs s;
    int n = s.new_bc();
    s[n].REGIONS.append(2);
    s[n].REGIONS.append(5);
    // The result is the position in the region list: 5 was appended second.
    EXPECT_EQ(s.lookup_region_bc(n, 5), 2);
    try {
        s.lookup_region_bc(n, 3);
        // Reached only if the lookup returns without raising an error.
        FAIL();
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, 1);
        EXPECT_NE(std::string(e.message.c_str()).find("Look Up BC in Unlisted Region"), std::string::npos);
    }
}

}  // namespace
