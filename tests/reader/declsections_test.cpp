// The declaration sections: variables, definitions, arrays, equations,
// time and the checks at END.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "decl_fixture.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/evalpoint.h"
#include "expr/eval/treeval.h"
#include "expr/records/params.h"
#include "expr/trees/treecse.h"
#include "expr/trees/trees.h"

namespace {

// The constant values of a list of trees ("x" for an element that is no constant).
std::string values(const treevector& list) {
    std::string out;
    // The list counts from 1, so the loop runs from 1 through count and slot 0 is never read.
    for (int i = 1; i <= list.count; ++i) {
        const tree* t = list.items[i];
        char buf[32];
        // The pointer is tested first because a declared element may have no tree yet. Ten digits
        // hide the rounding of repeated steps: three steps of 0.3 add up to 0.8999999999999999,
        // which prints as 0.9.
        if (t && t->is_constant()) std::snprintf(buf, sizeof buf, "%.10g", t->constant());
        else std::snprintf(buf, sizeof buf, "x");
        out += (i > 1 ? " " : "") + std::string(buf);
    }
    return out;
}

// Each script read on its own gives its outcome.
void expect_outcomes(std::initializer_list<std::pair<const char*, const char*>> cases) {
    for (const auto& [script, outcome] : cases) {
        SCOPED_TRACE(script);
        // A new reader is built for each script and destroyed at the end of the statement, so no
        // definition carries over to the next case. EXPECT rather than ASSERT lets the remaining
        // scripts run after a mismatch.
        EXPECT_EQ(decl_read(script).outcome, outcome);
    }
}

}  // namespace

TEST(Variables, NumberingAndComponents) {
    // Globals share the numbering of the field variables and come after them: u is 1, v is 2 and w
    // is 3. The total of 3 is therefore the 2 fields plus the 1 global.
    decl_read d("VARIABLES u, v\n GLOBAL VARIABLES w\nEND");
    ASSERT_EQ(d.outcome, "ok");
    EXPECT_EQ(d.p().variable_count, 3);
    EXPECT_EQ(d.p().field_count, 2);
    EXPECT_EQ(d.p().global_count, 1);
    EXPECT_EQ(d.name("W")->number, 3);
    EXPECT_TRUE(d.p().variables[3].global);

    // Five declarations make eight scalar variables. PSI, V and C are only names for their parts
    // and take no number of their own, and the 0 inside VECTOR takes none either, so VZ directly
    // follows VX.
    decl_read c("VARIABLES psi(0.01) = COMPLEX(pr, pi)\n V = VECTOR(vx, 0, vz)\n c = ARRAY[3]\n"
                " m(THRESHOLD = 1e-3)(ERRWEIGHT = 2) = MOVE(x)\nEND");
    ASSERT_EQ(c.outcome, "ok");
    // Slot 0 is a filler that lets the index equal the variable number. The expected names are in
    // upper case although the script is written in lower case.
    const char* names[] = {"", "PR", "PI", "VX", "VZ", "C_1", "C_2", "C_3", "M"};
    ASSERT_EQ(c.p().variable_count, 8);
    for (int n = 1; n <= 8; ++n) EXPECT_STREQ(c.p().variable_names[n].c_str(), names[n]) << n;
    EXPECT_EQ(c.name("PSI")->kind, ids::ComplexVariable);
    EXPECT_EQ(c.p().variables[2].threshold, 0.01);  // the imaginary part copies the threshold
    EXPECT_EQ(c.name("V")->kind, ids::VectorVariable);
    // A vector stores the variable numbers of its components, with 0 for a direction that has no
    // variable: VX is 3, the middle one is absent and VZ is 4.
    EXPECT_EQ(c.name("V")->components[1], 3);
    EXPECT_EQ(c.name("V")->components[2], 0);
    EXPECT_EQ(c.name("V")->components[3], 4);
    EXPECT_EQ(c.p().marks[3].component, 3);
    EXPECT_EQ(c.name("C")->kind, ids::VariableArray);
    EXPECT_EQ(c.name("C")->size, 3);
    EXPECT_EQ(c.p().variables[8].threshold, 1e-3);
    EXPECT_EQ(c.p().variables[8].error_weight, 2);
    EXPECT_EQ(c.p().moving_variable[1], 8);
    EXPECT_EQ(c.p().moving_mesh, 1);
}

TEST(Variables, QualifiersTakeConstantValues) {
    // A threshold given by a parameter takes the parameter's value.
    decl_read d("DEFINITIONS k = 0.25\nVARIABLES u(THRESHOLD = k)(ERRWEIGHT = 2*k)\nEND");
    ASSERT_EQ(d.outcome, "ok");
    EXPECT_EQ(d.p().variables[1].threshold, 0.25);
    EXPECT_EQ(d.p().variables[1].error_weight, 0.5);
    struct Case {
        const char* script;
        const char* outcome;
    };
    // The column in a message is the one just after the token at which the reader stopped: in
    // "VARIABLES u, u END" the second u stands in column 14 and the message says 15. The product
    // 1e299*1e299 overflows to infinity and its sine is NaN, as is 0/0. NaN compares false with
    // every number, so a size or index check must refuse it explicitly. In the vector case the 300
    // array elements come first, so component a would be variable 301, above 255.
    const Case cases[] = {
        {"VARIABLES u VARIABLES v END", "Line 1 Col 22: This SECTION may not be duplicated"},
        {"TITLE 'a' GLOBAL VARIABLES g END", "Line 1 Col 27: Section Must follow VARIABLES"},
        {"VARIABLES u, u END", "Line 1 Col 15: Name has already been defined"},
        {"VARIABLES u(RANGE = 1) END",
         "Line 1 Col 18: RANGE is no longer supported.\nUse (THRESHOLD=<smallest meaningful variation>).\nor just "
         "(<smallest meaningful variation>).\nA threshold is unnecessary in steady state."},
        {"VARIABLES u = MOVE(q) END", "Line 1 Col 21: Coordinate Name Required"},
        {"VARIABLES c = ARRAY[70000] END", "Line 1 Col 26: ARRAY size too large (more than 65535)"},
        {"VARIABLES c = ARRAY[300] V = VECTOR(a, b) END", "Line 1 Col 38: Too many variables for a vector component (more than 255)"},
        {"VARIABLES c = ARRAY[2] EQUATIONS c[3]: div(grad(c_1)) = 0 END", "Line 1 Col 35: Undefined Name"},
        {"VARIABLES c = ARRAY[sin(1e299*1e299)] END", "Line 1 Col 37: ARRAY size must be a positive integer"},
        {"VARIABLES c = ARRAY[0] END", "Line 1 Col 22: ARRAY size must be a positive integer"},
        {"VARIABLES c = ARRAY[2] DEFINITIONS k = c[3] END", "Line 1 Col 41: Undefined Name"},
        {"VARIABLES c = ARRAY[2] DEFINITIONS k = c[0/0] END", "Line 1 Col 41: Undefined Name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(decl_read(c.script).outcome, c.outcome);
    }
    // The elements of a variable array are variables wherever a name is read.
    decl_read elements("VARIABLES c = ARRAY[2] DEFINITIONS k = c[1] + 2*c[2] EQUATIONS c[1]: div(grad(c_1)) = k "
                       "c[2]: div(grad(c_2)) = 0 END");
    ASSERT_EQ(elements.outcome, "ok");
    idrec* k = elements.name("K");
    // These two checks use ASSERT because the lines below follow the pointers, and a null one
    // would crash the whole test program instead of failing this test.
    ASSERT_NE(k, nullptr);
    ASSERT_NE(k->value, nullptr);
    // The tree of c[1] + 2*c[2] is a sum whose first operand is a variable leaf with index 1. The
    // indexed element was thus resolved to variable C_1 during the read, with no array lookup left
    // in the tree.
    EXPECT_EQ(int(k->value->op), int(ops::addop));
    EXPECT_EQ(int(k->value->operand(1)->op), int(ops::varble));
    EXPECT_EQ(k->value->operand(1)->index, 1);
    // SCALAR VARIABLES reads as GLOBAL VARIABLES with a notice, and the script reads on.
    decl_read scalar("VARIABLES u SCALAR VARIABLES g EQUATIONS u: div(grad(u)) = g g: integral(u) = 1 END");
    EXPECT_EQ(scalar.outcome, "ok");
    EXPECT_EQ(scalar.p().scalar_notice, 1);
    EXPECT_EQ(scalar.p().global_count, 1);
}

TEST(Definitions, ParametersFunctionsAndStagedValues) {
    // The script covers chained definitions, where a = b = 3 defines both names, a name declared
    // without a value and defined later, and a function whose arguments x and y hide the
    // coordinates while its body is read.
    decl_read d("DEFINITIONS k = 2\n a = b = 3\n s = t = 'text'\n declared\n declared = 4\n"
                " f(x, y) = x*y\n p = STAGED(0 BY 0.1 TO 1)\n q = STAGED(1 BY -0.5 TO 0)\nEND");
    ASSERT_EQ(d.outcome, "ok");
    EXPECT_EQ(d.name("K")->kind, ids::Parameter);
    EXPECT_EQ(d.name("A")->kind, ids::Parameter);
    EXPECT_EQ(d.name("B")->kind, ids::Parameter);
    EXPECT_EQ(d.name("S")->kind, ids::StringParameter);
    EXPECT_EQ(d.p().declared_params.count(), 0);  // the later definition removed it
    idrec* f = d.name("F");
    EXPECT_EQ(f->kind, ids::FunctionParameter);
    EXPECT_EQ(f->sub1, 2);
    EXPECT_EQ(f->argmask, 2);
    EXPECT_EQ(d.name("X")->kind, ids::Coordinate);  // the argument names are free again
    EXPECT_EQ(d.name("Y")->kind, ids::Coordinate);
    // STAGED 0 BY 0.1 TO 1: eleven values, the last 1 despite the rounding of the steps.
    idrec* p = d.name("P");
    EXPECT_EQ(p->kind, ids::StagedParameter);
    paramtable& t = d.f().params;
    // The values of a staged parameter take consecutive parameter numbers starting at its own, so
    // value i is at number + i - 1: the eleventh value of p is at + 10 and the third value of q at
    // + 2.
    double last = t[p->number + 10].definition->constant();
    EXPECT_NEAR(last, 1.0, 1e-12);
    EXPECT_EQ(d.p().shortest_stage_list, 3);  // q has three values: 1, 0.5, 0
    EXPECT_EQ(t[d.name("Q")->number + 2].definition->constant(), 0);
    decl_read eleven("DEFINITIONS p = STAGED(0 BY 0.1 TO 1)\nEND");
    // In the script above, the three values of q hide the length of p, because only the shortest
    // list is kept. Reading p alone shows that it really has eleven values.
    EXPECT_EQ(eleven.p().shortest_stage_list, 11);

    // The ninth argument, j, ends in column 39, so the lists of nine and of eleven arguments both
    // report column 40. The name f is left out of those lists because it is the function itself. A
    // step of 1e-9 from 0 to 1 would need a billion parameters, so the read has to stop at the
    // limit of 65535.
    expect_outcomes({
        {"DEFINITIONS k = 1 k = 2 END", "Line 1 Col 20: Name has already been defined"},
        {"DEFINITIONS sin = 1 END", "Line 1 Col 16: Attempting to redefine a built-in function name."},
        {"SELECT STAGES = 5 DEFINITIONS p = STAGED(1, 2, 3) END", "Line 1 Col 50: Not Enough STAGE Values."},
        {"TIME 0 TO 1 DEFINITIONS p = STAGED(1, 2) END",
         "Line 1 Col 35: Time Dependent Problems Cannot Be Staged."},
        {"DEFINITIONS f(a, a) = a END", "Line 1 Col 19: Name has already been defined"},
        // One limit for the arguments of a user function, raised at the argument that crosses it.
        {"DEFINITIONS f(a, b, c, d, e, g, h, i) = a END", "ok"},
        {"DEFINITIONS f(a, b, c, d, e, g, h, i, j) = a END", "Line 1 Col 40: A function has at most 8 arguments"},
        {"DEFINITIONS f(a, b, c, d, e, g, h, i, j, k, l) = a END",
         "Line 1 Col 40: A function has at most 8 arguments"},
        // The argument names of a function vanish with it, also when the next name was read ahead.
        {"DEFINITIONS f(a) = 1\na\nEND", "ok"},
        {"DEFINITIONS f(a) = 1\na = 2\nEND", "ok"},
        {"DEFINITIONS f(a) = 1\na = 2 a = 3\nEND", "Line 2 Col 8: Name has already been defined"},
        {"DEFINITIONS p = STAGED(0 BY 0 TO 1) END", "Line 1 Col 30: A STAGED step of 0 never reaches its end"},
        {"DEFINITIONS p = STAGED(0 BY -1 TO 1) END", "Line 1 Col 31: The STAGED step moves away from its end"},
        {"DEFINITIONS p = STAGED(0 BY 1e-9 TO 1) END", "Line 1 Col 38: Too many parameters (more than 65535)"},
        {"VARIABLES u EQUATIONS u: div(grad(u)) = 0 INITIAL VALUES u = STAGED END",
         "Line 1 Col 68: Unsupported form\nUse DEFINITIONS to create STAGED Initializers"},
    });
}

TEST(Definitions, ArraysAndMatrices) {
    // The range 0 BY 0.3 TO 1 does not land on its end: after 0.9 the next step would be 1.2, so
    // the end value 1 is added as the fifth element. The range 1 BY -0.5 TO 0 lands on its end
    // exactly and must not list it twice. The index 2.9 is cut to 2.
    decl_read d("DEFINITIONS a = ARRAY(0 BY 0.3 TO 1)\n b = ARRAY(1 BY -0.5 TO 0)\n c = ARRAY[3]\n c[2.9] = 7\n"
                " m = MATRIX[2, 3]\n m[2, 3] = 5\n n = CONST MATRIX((1, 2), (3, 4))\nEND");
    ASSERT_EQ(d.outcome, "ok");
    paramtable& t = d.f().params;
    EXPECT_EQ(values(t[d.name("A")->number].elements), "0 0.3 0.6 0.9 1");
    EXPECT_EQ(values(t[d.name("B")->number].elements), "1 0.5 0");
    EXPECT_EQ(values(t[d.name("C")->number].elements), "x 7 x");
    // A matrix is kept as a list of rows, so matrix[2] is its second row. Only m[2, 3] was given a
    // value, which leaves the first two elements as "x".
    EXPECT_EQ(values(t[d.name("M")->number].matrix[2]), "x x 5");
    EXPECT_EQ(values(t[d.name("N")->number].matrix[2]), "3 4");
    // In the length messages the first number is the declared or earlier size and the second is
    // the one found: ARRAY[4] with three values gives (4 : 3). For matrices a short row and a
    // short column have messages of their own. In the last case t is a variable, so its value is
    // not known while reading and CONST refuses it.
    expect_outcomes({
        {"DEFINITIONS a = ARRAY[4](1, 2, 3) END", "Line 1 Col 34: Incompatible ARRAY Length (4 : 3)"},
        {"DEFINITIONS m = MATRIX((1, 2), (3, 4, 5)) END", "Line 1 Col 41: Incompatible Row Length (2 : 3)"},
        {"DEFINITIONS m = MATRIX[3, 2]((1, 2), (3, 4)) END", "Line 1 Col 45: Incompatible Column Length (3 : 2)"},
        {"DEFINITIONS a = ARRAY(1 BY 1 TO 0) END", "Line 1 Col 34: Empty List"},
        {"DEFINITIONS a = ARRAY(0 BY 0 TO 1) END", "Line 1 Col 29: A list step of 0 never reaches its end"},
        {"DEFINITIONS a = ARRAY[3] a[4] = 1 END", "Line 1 Col 29: Invalid ARRAY Index"},
        {"DEFINITIONS a = ARRAY[sin(1e299*1e299)] END", "Line 1 Col 39: ARRAY or MATRIX size must be a positive integer"},
        {"DEFINITIONS a = ARRAY[-2] END", "Line 1 Col 25: ARRAY or MATRIX size must be a positive integer"},
        {"DEFINITIONS m = MATRIX[2, 0/0] END", "Line 1 Col 30: ARRAY or MATRIX size must be a positive integer"},
        {"DEFINITIONS a = ARRAY[3] a[0] = 1 END", "Line 1 Col 29: Invalid ARRAY Index"},
        {"DEFINITIONS k = 1 k[2] = 1 END", "Line 1 Col 20: Invalid ARRAY Identifier"},
        {"DEFINITIONS m = MATRIX[2, 3] m[3, 1] = 1 END", "Line 1 Col 31: Invalid MATRIX Index"},
        {"VARIABLES t DEFINITIONS a = CONST ARRAY(t) END", "Line 1 Col 42: A Constant value is required"},
    });
}

TEST(Definitions, LargeArraysAreBoundedAndFast) {
    // A million-element range reads in a fraction of a second (the element list grows geometrically).
    decl_read big("DEFINITIONS a = ARRAY(1 BY 1 TO 1000000) END");
    ASSERT_EQ(big.outcome, "ok");
    const treevector& e = big.f().params[big.name("A")->number].elements;
    // ASSERT guards the next line, which reads the last element directly and would run past the
    // end of a shorter list.
    ASSERT_EQ(e.count, 1000000);
    EXPECT_EQ(e.items[1000000]->constant(), 1000000);
    // The values all arrays of a script declare are capped, at the declaration that crosses the cap.
    std::string many = "DEFINITIONS\n";
    for (int i = 0; i < 300; ++i) many += " a" + std::to_string(i) + " = ARRAY[1000000]\n";
    EXPECT_EQ(decl_read(many + "END").outcome, "Line 6 Col 20: Too many values declared in one script (more than 4000000)");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// An allocation that fails during a read is a script error that ends the
// read; the process goes on.  Run in a child whose address space is limited.
TEST(Definitions, OutOfMemoryEndsTheReadWithAMessage) {
    // The address space limit applies to a whole process, and a lowered hard limit cannot normally
    // be raised again, so it must not be set in the test program itself. Sanitizer builds leave
    // this test out because they reserve far more address space than the limit allows.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit lim{};
        // The shift turns 160 into mebibytes, 167772160 bytes. The limit covers everything the
        // child has already mapped, such as code, libraries and stack, and not just what the read
        // allocates.
        lim.rlim_cur = lim.rlim_max = rlim_t(160) << 20;
        setrlimit(RLIMIT_AS, &lim);
        std::string script = "DEFINITIONS\n";
        // Four ranges of a million elements reach the cap on declared values without going over
        // it, so the read is ended by the lack of memory and not by the cap.
        for (int i = 0; i < 4; ++i) script += " a" + std::to_string(i) + " = ARRAY(1 BY 1 TO 1000000)\n";
        decl_read d(script + "END");
        bool said = d.outcome.find(": Out of memory reading the script") != std::string::npos;
        // _exit leaves without running exit handlers or flushing buffers copied from the parent,
        // which would otherwise repeat the test program's output. The status tells the cases
        // apart: 0 for the expected message, 2 for a read that succeeded and 3 for another
        // outcome.
        _exit(said ? 0 : d.outcome == "ok" ? 2 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit. A child killed by a signal, for instance
    // by an exception nobody caught, fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST(Equations, WrappingAndGroups) {
    decl_read d("VARIABLES V = VECTOR(vx, vy)\n psi = COMPLEX(pr, pi)\n w\nEQUATIONS\n"
                " V: div(grad(V)) = 0\n THEN psi: div(grad(psi)) = 0\n FINALLY w: div(grad(w)) = 1\nEND");
    ASSERT_EQ(d.outcome, "ok");
    eqnvector& eq = d.f().equations;
    ASSERT_GE(eq.count, 5);
    // An equation for a vector or complex variable becomes one scalar equation for each part. The
    // top node of each tree picks the part, and below it stands the difference left - right. Slot
    // 0 is unused so that the index matches the equation number: V gives 1 and 2, psi gives 3 and
    // 4.
    const int wraps[] = {0, ops::vxcomp, ops::vycomp, ops::realpart, ops::imagpart};
    for (int n = 1; n <= 4; ++n) {
        ASSERT_NE(eq[n].equation, nullptr) << n;
        EXPECT_EQ(int(eq[n].equation->op), wraps[n]) << n;
        EXPECT_EQ(int(eq[n].equation->operand(1)->op), int(ops::subop)) << n;
    }
    // The equation for w, a plain scalar, is stored as the bare difference with no selecting node
    // on top.
    EXPECT_EQ(int(eq[5].equation->op), int(ops::subop));
    // THEN starts a new group, so the groups hold equations 1, 2 and 3, 4. Equation 5 goes to the
    // separate FINALLY group and does not raise the count of groups.
    ASSERT_EQ(d.p().groups.count(), 2);
    EXPECT_EQ(d.p().groups[1].count(), 2);
    EXPECT_EQ(d.p().groups[1][1], 1);
    EXPECT_EQ(d.p().groups[2].count(), 2);
    EXPECT_EQ(d.p().groups[2][2], 4);
    EXPECT_EQ(d.p().finally_group.count(), 1);
    EXPECT_EQ(d.p().finally_group[1], 5);
    EXPECT_EQ(d.p().equation_count, 5);
    // An initial equation goes to its own list and group.
    decl_read init("VARIABLES u INITIAL EQUATIONS div(grad(u)) = 1 END");
    ASSERT_EQ(init.outcome, "ok");
    EXPECT_EQ(init.f().initial_equations.count, 1);
    EXPECT_EQ(init.f().equations.count, 0);
    EXPECT_EQ(init.p().initial_group.count(), 1);

    // Some faults show only once a whole section or script is read. The variable v without an
    // equation is reported at END, and an equation with "u:" is refused only when its variable
    // already has one. Without prefixes, a second equation for a single variable counts as one too
    // many.
    expect_outcomes({
        {"VARIABLES u EQUATIONS div(grad(u)) = 0 div(grad(u)) = 1 END", "Line 1 Col 56: Too Many Equations"},
        {"VARIABLES u, v EQUATIONS div(grad(u)) = 0 END",
         "Line 1 Col 42: Each equation must identify its primary variable\n with the prefix 'variable_name :'"},
        {"VARIABLES u EQUATIONS u: div(grad(u)) = 0 u: u = 1 END",
         "Line 1 Col 51: This Variable already has an associated Equation"},
        {"VARIABLES V = VECTOR(vx, vy) EQUATIONS V: vx = 0 END",
         "Line 1 Col 49: Using a scalar equation to define a vector variable"},
        {"VARIABLES u EQUATIONS THEN u: u = 0 END", "Line 1 Col 27: Empty Equation List"},
        {"SELECT MODES = 2 VARIABLES u, v EQUATIONS u: u = 0 THEN v: v = 0 END",
         "Line 1 Col 56: 'THEN' equations are illegal\nin eigenvalue problems"},
        {"VARIABLES u, v EQUATIONS u: div(grad(u)) = 0 END",
         "Line 1 Col 49: Variable V is not associated with any Equation."},
        {"DEFINITIONS k = 1 EQUATIONS k: k = 0 END", "Line 1 Col 30: The name of a VARIABLE is required"},
        {"VARIABLES u INITIAL EQUATIONS u: u = 1 END", "Line 1 Col 33: This construct is not allowed here"},
        {"VARIABLES u EQUATIONS u: u = 0 = 1 END", "Line 1 Col 33: Second Equal Sign\nDid you start the equation with minus?"},
        {"VARIABLES u EQUATIONS u: u = 0 CONSTRAINTS u = 1 END", "Line 1 Col 45: Only Integrals may be constrained"},
    });
}

TEST(Equations, InitialValuesConstraintsResolveAndFront) {
    decl_read d("VARIABLES u, V = VECTOR(vx, vy)\nEQUATIONS u: div(grad(u)) = 0 V: div(grad(V)) = 0\n"
                "CONSTRAINTS integral(u) = 1\nINITIAL VALUES u = 1 u = 2 V = vector(1, 2)\n"
                "RESOLVE (u) (u) (u, 2)\nFRONT (u, 0.1)\nEND");
    ASSERT_EQ(d.outcome, "ok");
    treevector& init = d.f().initial_values;
    // Initial values are stored by variable number: u is 1, vx is 2 and vy is 3. The one vector
    // value is split into two trees, each picking its component.
    ASSERT_GE(init.count, 3);
    EXPECT_EQ(init.items[1]->constant(), 2);  // the second value replaced the first
    EXPECT_EQ(int(init.items[2]->op), int(ops::vxcomp));
    EXPECT_EQ(int(init.items[3]->op), int(ops::vycomp));
    EXPECT_EQ(d.f().constraints.count, 1);
    // The list keeps an entry for each item written, but equal items share a fit: both (u) entries
    // match, while (u, 2) has an extra argument and gets a fit of its own.
    ASSERT_EQ(d.p().resolve_fits.count(), 3);
    EXPECT_EQ(d.p().resolve_fits[1], d.p().resolve_fits[2]);  // one fit, listed twice
    EXPECT_NE(d.p().resolve_fits[1], d.p().resolve_fits[3]);
    EXPECT_EQ(d.p().front_fits.count(), 1);
}

TEST(TimeAndEnd, RangeStagesAndEndChecks) {
    // The critical times are written as "1, 2 3" to show that the comma between values is
    // optional. The equation uses t, which is accepted only because a time range follows before
    // END.
    decl_read d("VARIABLES u EQUATIONS u: div(grad(u)) = t\n"
                "TIME 0 TO 10 BY 0.01 HALT 1e-6 LIMIT 0.5 CRITICAL 1, 2 3\nEND");
    ASSERT_EQ(d.outcome, "ok");
    EXPECT_EQ(d.p().start_time, 0);
    EXPECT_EQ(d.p().end_time, 10);
    EXPECT_EQ(d.run().deltat, 0.01);
    EXPECT_EQ(d.run().halt_threshold, 1e-6);
    EXPECT_EQ(d.run().largest_step, 0.5);
    EXPECT_EQ(d.p().time_dependent, 1);
    ASSERT_EQ(d.run().critical_times.count(), 3);
    EXPECT_EQ(d.run().critical_times[3], 3);
    // HALT takes either a number or a condition. The number 1e-6 above went to the threshold,
    // while u > 2 is kept as a tree to be evaluated later.
    decl_read halt("VARIABLES u EQUATIONS u: u = t TIME 0 TO 1 HALT u > 2 END");
    EXPECT_EQ(halt.outcome, "ok");
    EXPECT_NE(halt.run().halt_condition, nullptr);
    // Without a HALT the threshold is -1. The temporary reader lives until the end of the full
    // statement, so reading its run data here is valid.
    EXPECT_EQ(decl_read("SELECT NGRID = 2 END").run().halt_threshold, -1);
    // The range read in TIME survives the coordinate set-up made by a first
    // name use after it (in DEFINITIONS or a plot's VS), as does SELECT ENDTIME.
    for (const char* s : {
             "VARIABLES u\nTIME 0 TO 4\nDEFINITIONS q = 2*t\nEND",
             "VARIABLES u\nTIME 0 TO 4\nHISTORIES HISTORY(u) AT (0, 0) VS t\nEND",
             "SELECT ENDTIME = 4\nVARIABLES u\nDEFINITIONS q = 2*t\nEND",
         }) {
        SCOPED_TRACE(s);
        decl_read late(s);
        EXPECT_EQ(late.outcome, "ok");
        // A failed read says nothing useful about its times, so this script is left and the next
        // one is still tried.
        if (late.outcome != "ok") continue;
        EXPECT_EQ(late.p().start_time, 0);
        EXPECT_EQ(late.p().end_time, 4);
        EXPECT_EQ(late.p().time_dependent, 1);
    }

    // A time range and stages exclude each other in whichever order they are written, and a second
    // range is refused even if the first was read long before. Text after END is not read as
    // script, so the 'key' there does no harm.
    expect_outcomes({
        {"VARIABLES u EQUATIONS u: u = 0 TIME FROM 0 TO 1 TIME FROM 0 END", "Line 1 Col 60: TIME RANGE DUPLICATION"},
        {"VARIABLES u TIME 0 TO 4 DEFINITIONS q = 2*t TIME 0 TO 5 END", "Line 1 Col 51: TIME RANGE DUPLICATION"},
        {"SELECT STAGES = 3 VARIABLES u EQUATIONS u: u = 0 TIME 0 TO 1 END",
         "Line 1 Col 61: Staged Problems Cannot Be Time Dependent."},
        {"VARIABLES u EQUATIONS u: div(grad(u)) = t END", "Line 1 Col 46: No Time Range Has been Specified"},
        {"VARIABLES u EQUATIONS u: u = 0\nREPEAT i = 1 TO 2\nEND", "Line 2 Col 18: Unclosed REPEAT loop"},
        {"VARIABLES u EQUATIONS u: u = 0", "Line 1 Col 32: Unexpected End of File"},
        {"VARIABLES u EQUATIONS u: u = 0 END 'key'", "ok"},
    });
}

// Faults the fuzz driver found, now script errors at their place.
TEST(Declarations, FuzzFindingsAreScriptErrors) {
    // Names are compared in upper case, so the message for 'y', 'y' shows Y. Exchanging the usual
    // names, as in 'Y', 'X', is allowed because they still differ. The arc angle 1e300*1e300
    // overflows to infinity, which is above the limit of 3600 degrees, or ten turns.
    expect_outcomes({
        {"SELECT ngrid = 'text' END", "Line 1 Col 22: A Constant value is required"},
        {"SELECT font = 'Mono' END", "ok"},
        {"COORDINATES cartesian2('', 'Y') END", "Line 1 Col 26: A coordinate name must be a name (a letter, then letters, digits or _)"},
        {"COORDINATES cartesian2('a b', 'Y') END", "Line 1 Col 29: A coordinate name must be a name (a letter, then letters, digits or _)"},
        {"COORDINATES cartesian2('y', 'y') DEFINITIONS k = 1 END",
         "Line 1 Col 33: Coordinate names must differ: the name is made twice: Y"},
        {"COORDINATES cartesian2('Y', 'X') DEFINITIONS k = y END", "ok"},
        // A REPEAT variable declared again in its own loop (the insert freed the new record twice).
        {"VARIABLES u REPEAT i = 1 TO 3 i ENDREPEAT END", "Line 1 Col 32: Name has already been defined"},
        // An infinite arc angle split its sweep without end.
        {"BOUNDARIES REGION 'a' START(1, 0) ARC(CENTER=0, 0) ANGLE=1e300*1e300 LINE TO CLOSE END",
         "Line 1 Col 69: ARC ANGLE too large (more than 3600 degrees)"},
    });
}

// The scripts mix complete reads with reads that stop in the middle of an expression, when partly
// built trees are held by the parser and by no definition yet. Both ways out have to release what
// they hold.
TEST(Declarations, EveryTreeIsReleasedOnceAfterAReadOrAnError) {
    // Node counts return to where they started: no tree is lost or released twice.
    const char* scripts[] = {
        "VARIABLES u EQUATIONS u: div(grad(u)) = 0 u: u = 1 END",
        "VARIABLES V = VECTOR(vx, vy) EQUATIONS V: vx = 0 END",
        "VARIABLES psi = COMPLEX(pr, pi) EQUATIONS psi: psi = 1 psi: psi = 2 END",
        "VARIABLES t DEFINITIONS a = CONST ARRAY(1, t) END",
        "DEFINITIONS k = 1 k = 2 END",
        "DEFINITIONS a = ARRAY(0 BY 0.3 TO 1) m = CONST MATRIX((1, 2), (3, 4)) f(x) = x^2 s = 'a' END",
        // Trees of actions that raise part-way are released (found by the fuzz driver).
        "SELECT L = 2 ** 3 END",
        "DEFINITIONS L = 2 ** 3 END",
        "DEFINITIONS L = CONST(2 ** 3) END",
        "VARIABLES V = VECTOR(vx, vy) EQUATIONS V: div(grad(V)) = MATRIX((1, 2), (3, 4)) END",
        "VARIABLES u DEFINITIONS k = INTEGRAL(t/emp) END",
        "VARIABLES u DEFINITIONS k = EVAL(u/0, (0, 0)) END",
        "VARIABLES u DEFINITIONS t = 1 EQUATIONS u: dt(u) = 0 END",
        // A fill's pattern is taken once by its expansion and released once.
        "DEFINITIONS a = ARRAY VERSUS x(1, 2, 3) : x^2 + 1 b = MATRIX FOR x(1, 2) VS y(3, 4) : x*y END",
        ("VARIABLES u EQUATIONS u: u = 0 CONSTRAINTS integral(u) = 1 RESOLVE (u) (u, 2) FRONT (u, 1) "
         "INITIAL VALUES u = 2 u = 3 TIME 0 TO 1 HALT u > 1 END"),
    };
    for (const char* s : scripts) {
        SCOPED_TRACE(s);
        // The count is taken anew for each script, so a leak in one script is reported for that
        // script alone and not for those after it.
        std::int64_t before = trees::live_nodes();
        { decl_read d(s); }
        // The inner block has destroyed the reader by now. Were it still alive, the trees of its
        // definitions would count as lost.
        EXPECT_EQ(trees::live_nodes(), before);
    }
}

namespace {

// The script text c_1*v + ... + c_n*v with c_i = i, `per` terms to a line.
std::string long_sum_text(int n, const char* v, int per) {
    std::string s;
    for (int i = 1; i <= n; ++i) {
        // The break comes before the plus sign, so the expression runs on over the line end: three
        // terms in y with two to a line give "1*y+2*y", a line break, then " +3*y".
        if (i > 1) s += (i - 1) % per == 0 ? "\n +" : "+";
        s += std::to_string(i) + "*" + v;
    }
    return s;
}

// The same sum formed term by term in the order written.
double sum_as_written(int n, double v) {
    double s = 0;
    // The order of the additions matters, since rounding makes floating-point sums depend on it.
    // This forms ((1*v + 2*v) + 3*v) and so on, the same order as the reader's chain of sums.
    for (int i = 1; i <= n; ++i) s = i == 1 ? double(i) * v : s + double(i) * v;
    return s;
}

}  // namespace

// A definition and an equation that are sums of a million terms are read
// (a sum is a chain, not nesting), copied, compared and evaluated without
// deep recursion; the definition's value is the sum formed as written.
TEST(Definitions, SumsOfAMillionTermsAreRead) {
    const int n = 1000000;
    // The count is taken outside the block below, so the reader and all the trees it owns are gone
    // when the two counts are compared.
    std::int64_t before = trees::live_nodes();
    {
        decl_read d("DEFINITIONS\n k = " + long_sum_text(n, "y", 200) + "\nVARIABLES u\nEQUATIONS\n u: div(grad(u)) + " +
                    long_sum_text(n, "x", 200) + " = k\nEND");
        ASSERT_EQ(d.outcome, "ok");
        paramtable& t = d.f().params;
        tree* k = t[d.name("K")->number].definition;
        ASSERT_NE(k, nullptr);
        // The term 1*y is reduced to y alone, hence 1 + 3(n - 1) + (n - 1) nodes. For three terms
        // that is 1 + 6 + 2 = 9, which is 4*3 - 3.
        EXPECT_EQ(trees::count_nodes(k), 4 * n - 3);  // y, n - 1 products of two leaves, n - 1 sums
        // The copy belongs to this test and not to the reader. It must be released here, or the
        // final count of live nodes would be too high.
        tree* c = trees::copy_tree(k);
        EXPECT_TRUE(trees::tree_equal(c, k));
        trees::destruct_tree(&c);
        evalproblem problem;
        problem.dimension = 2;
        evalcontext ctx;
        // The context keeps the addresses of the problem, the cell and the point, so these locals
        // have to stay alive until the evaluation is done.
        treeval::bind_context(ctx, &problem, nullptr);
        element cell;
        cell.dim = 2;
        localize point;
        point.owner = &cell;
        ctx.cell = &cell;
        ctx.point = &point;
        // n is turned into a double before the product, because 1000000 * 1000001 does not fit in
        // an int. The sum of the factors is 500000500000, so the expected value is about
        // 1.000001e11.
        const double y = 0.2, half = double(n) * (double(n) + 1) / 2;
        double v = treeval::eval_at3(ctx, k, 0.3, y, 0);
        // Exact equality is meant here: the same additions in the same order give the same bits.
        // The next check compares with the closed formula instead and so allows for the rounding
        // of a million additions.
        EXPECT_EQ(v, sum_as_written(n, y));
        EXPECT_NEAR(v, half * y, 1e-12 * half);
        eqnvector& eq = d.f().equations;
        ASSERT_GE(eq.count, 1);
        ASSERT_NE(eq[1].equation, nullptr);
        // left - right, the left side a chain of n sums down to div(grad(u)), as written.
        const tree* side = eq[1].equation->operand(1);
        int links = 0;
        // The loop goes down the first operands and counts the sums. One divergence plus n terms
        // makes n sums, and the node that ends the walk must be the divergence.
        for (; side->op == ops::addop; side = side->operand(1)) ++links;
        EXPECT_EQ(links, n);
        EXPECT_EQ(int(side->op), int(ops::vdiv));
    }
    EXPECT_EQ(trees::live_nodes(), before);
}
