// Variable, equation and constraint records: numbering, growth steps,
// replacement of trees and byte accounting.
#include <gtest/gtest.h>

#include "expr/records/constrn.h"
#include "expr/records/eqns.h"
#include "expr/records/identity.h"
#include "expr/records/variable.h"
#include "expr/treehelp.h"

using namespace testtrees;

// Fills each kind of record list past its first allocation, replaces trees in it and checks that
// the byte count returns to its starting value after release. Records count from 1, and storage
// grows in fixed steps, 32 for variables and 8 for equations. The lists take over the trees given
// to them, so a replaced tree that was not freed would show up in the final byte comparison.
TEST(Records, VariablesGrowByThirtyTwo) {
    std::uint64_t start = bytes();
    {
        variablevector vars;
        identity id("temp", 0);
        EXPECT_EQ(vars.new_variable(&id, at(3, 1), 0), 1);
        EXPECT_EQ(vars.capacity, 32);
        EXPECT_EQ(vars[1].name, "temp");
        EXPECT_EQ(vars[1].error_weight, 1.0);
        EXPECT_EQ(vars[1].position.line, 3);
        // Fills the first block exactly, so that variable 33 has to enlarge it.
        for (int i = 2; i <= 32; ++i) vars.new_variable(&id, at(3, 1), 1);
        EXPECT_EQ(vars.new_variable(&id, at(4, 1), 1), 33);
        EXPECT_EQ(vars.capacity, 64);
        EXPECT_TRUE(vars[33].global);
        vars.release();
        EXPECT_EQ(vars.count, 0);
        EXPECT_EQ(vars.items, nullptr);
    }
    EXPECT_EQ(bytes(), start);
}

TEST(Records, EquationsAndInitialValues) {
    std::uint64_t start = bytes();
    {
        eqnvector list;
        EXPECT_EQ(eqns::new_equation(list), 1);
        EXPECT_EQ(list.capacity, 8);
        for (int i = 2; i <= 8; ++i) eqns::new_equation(list);
        EXPECT_EQ(eqns::new_equation(list), 9);
        EXPECT_EQ(list.capacity, 16);
        eqns::set_equation(list, 2, add(coord(1), num(1)));
        eqns::set_equation(list, 2, num(3));  // the first tree goes
        EXPECT_EQ(list[2].equation->constant(), 3);
        // These fill the nested lists of one record, so that destruct has more than the equation
        // tree to free.
        list[2].galerkin.append(coord(2));
        list[2].volume_jacobian.Resize(2, 0);
        list[2].volume_jacobian[2].append(coord(3));
        list[2].depends.append(4);
        list[2].source_size.append(7);
        // Nine equations exist, so 12 is refused; the null tree leaves nothing to clean up.
        EXPECT_THROW(eqns::set_equation(list, 12, nullptr), rt_exception);

        treevector initial;
        // Setting entry 5 of an empty vector extends it to 5 and leaves the skipped entries null.
        eqns::set_initial(initial, 5, num(2));
        EXPECT_EQ(initial.count, 5);
        EXPECT_EQ(initial.capacity, 8);
        EXPECT_EQ(initial[3], nullptr);
        eqns::set_initial(initial, 5, num(4));
        EXPECT_EQ(initial[5]->constant(), 4);
        initial.release(true);
        list.destruct();
        EXPECT_EQ(list.count, 0);
    }
    EXPECT_EQ(bytes(), start);
}

TEST(Records, ConstraintsAndEmptyRelease) {
    std::uint64_t start = bytes();
    {
        constrn list;
        list.release();  // never allocated: nothing changes
        EXPECT_EQ(bytes(), start);
        EXPECT_EQ(list.new_constraint(), 1);
        list.define_constraint(1, add(coord(1), coord(2)));
        list.define_constraint(1, num(1));
        // The time tree, the jacobian and the region list are each allocated separately, and
        // release must return them all.
        list[1].time = coord(4);
        list[1].jacobian.Resize(1, 0);
        list[1].jacobian[1].append(num(2));
        list[1].regions.resize(10);
        list.release();
    }
    EXPECT_EQ(bytes(), start);
}
