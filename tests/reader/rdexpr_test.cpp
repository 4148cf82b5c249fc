// Expression actions, names, built-in calls, SUM and strings, REPEAT loops
// and the coordinate sections, read from small scripts.  The trees that
// reach the definitions (rule R137, name = conditional) are captured before
// their action runs and shown as one-line texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/analysis/formulas.h"
#include "expr/records/params.h"
#include "expr/trees/trees.h"
#include "reader/rdproblem.h"
#include "reader/rdshow.h"
#include "tests/reader/reader_fixture.h"

namespace {

// What a read left: the outcome, each definition's tree text and folded number.
struct captured {
    // Either "ok" or the position and text of the error that ended the read, so a test can compare
    // both kinds of result as one string.
    std::string outcome;
    // Grows in step with numbers, one entry for each reduction of the definition rule, so the same
    // index means the same definition. A definition inside a REPEAT adds an entry on every pass.
    std::vector<std::string> trees;
    std::vector<double> numbers;
};

// Where capture puts its results, since its parameters have no place for a destination. It is set
// only while read_with is reading; at other times it is null and capture does nothing.
captured* sink = nullptr;

// The cells are those of name = conditional, so cells[2] holds the right-hand side. The tree is
// turned into text at once, because the cell's tree belongs to the read and is not kept by the
// test.
void capture(parse_pde&, int rule, parsevalue* cells, int) {
    if (rule != 137 || !sink) return;
    sink->trees.push_back(rdexpr::show(cells[2].tree));
    sink->numbers.push_back(cells[2].number);
}

// Reads a script with a reader the caller may prepare.
captured read_with(parse_pde& r, const std::string& text) {
    quiet_logs quiet;
    captured out;
    // Must be set before the read starts, or the definitions would be dropped. It points at a
    // local, so it is cleared again before the function returns.
    sink = &out;
    r.observer = capture;
    bstringvector lines;
    split_lines(text, lines);
    try {
        // The null second argument means that no prelude is read before the script's own lines.
        r.read("expr.pde", nullptr, &lines);
        out.outcome = "ok";
    } catch (const rt_exception& e) {
        int line = e.location ? e.location->line : 0, col = e.location ? e.location->column : 0;
        // Definitions captured before the error stay in out, so a failed read can still have
        // trees. Only the outcome tells the two cases apart.
        out.outcome = "Line " + std::to_string(line) + " Col " + std::to_string(col) + ": " + e.message;
    }
    sink = nullptr;
    return out;
}

// The reader ends with this call, and only texts and numbers come back. A test that looks at the
// reader's data afterwards has to own the reader and use read_with.
captured read_text(const std::string& text) {
    parse_pde r;
    return read_with(r, text);
}

// The parameters that the expressions of the tests use.
const std::string names = "DEFINITIONS p = 1 q = 2 s = 3 w = 4\n";

// The tree of v in "DEFINITIONS p = 1 ... v = <expr> END".
std::string tree_of(const std::string& expr) {
    captured c = read_text(names + "v = " + expr + " END");
    // Returning the error text in place of a tree makes a failed comparison show why the script
    // was refused.
    if (c.outcome != "ok") return c.outcome;
    return c.trees.size() == 5 ? c.trees[4] : "(" + std::to_string(c.trees.size()) + " trees)";
}

}  // namespace

// Pins precedence, grouping and argument order. A leading minus covers the whole product, so -2 *
// 3 negates mulop(2,3), and powers group from the left. An ifthen shows its two values before its
// condition. MAX and MIN split their arguments in halves: three give 1 + 2, four give 2 + 2. A
// computed Bessel order is truncated, so 1 + 2.7 = 3.7 selects order 3.
TEST(ExpressionTrees, Table) {
    struct Case { const char* expr; const char* tree; };
    const Case cases[] = {
        {"p - q - s", "subop(subop(P,Q),S)"},
        {"p ^ q ^ s", "powerop(powerop(P,Q),S)"},
        {"-2 * 3", "negateop(mulop(2,3))"},
        {"-p^2", "negateop(powerop(P,2))"},
        {"p * (-q)", "mulop(P,negateop(Q))"},
        {"(p)", "P"},
        {"p *+ q ** s // w", "divdivop(mulmulop(muladdop(P,Q),S),W)"},
        {"IF p > 0 AND q <= 1 OR s <> 2 THEN 1 ELSE 2",
         "ifthen(1,2,logor(logand(gtrop(P,0),leqop(Q,1)),neqop(S,2)))"},
        {"1 + (IF NOT p = 0 THEN p ELSE q)", "addop(1,ifthen(P,Q,lognot(equop(P,0))))"},
        {"VECTOR(p)", "vector(P,0,0)"},
        {"VECTOR(p, q, s)", "vector(P,Q,S)"},
        {"COMPLEX(p, q)", "complexval(P,Q)"},
        {"UNORMAL", "vector(unormx,unormy,unormz)"},
        {"MAX(p, q)", "maxop(P,Q)"},
        {"MAX(p, q, s)", "maxop(P,maxop(Q,S))"},
        {"MIN(p, q, s, w)", "minop(minop(P,Q),minop(S,W))"},
        {"SWAGE(p, q, s, w)", "swageif(Q,S,fuzzop#1(divop(P,W)))"},
        {"RAMP(p, q, s, w)", "rampif(Q,S,fuzzop(divop(P,W)))"},
        {"BESSJ(2, p)", "besjop#2(P)"},
        {"BESSK(1 + 2.7, p)", "beskop#3(P)"},
        {"GAMMAF(p, q)", "gammai(P,Q)"},
        {"EXPINT(p)", "eifun#85(P)"},
        {"DIV(p, q)", "vdiv(vector(P,Q,-))"},
        {"SIN(p) + COS(q)", "addop(sinop(P),cosop(Q))"},
        {"SUM(i, 1, 3, i^2)", "sumop#1(1,3,powerop(sumvar#1,2))"},
        {"SUM(i, 1, 2, SUM(j, 1, i, i*j))", "sumop#1(1,2,sumop#2(1,sumvar#1,mulop(sumvar#1,sumvar#2)))"},
        {"CONST(2 * PI)", "6.283185307"},
        {"STAGE + DELTAT#2", "addop(stageval,deltat#2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(tree_of(c.expr), c.tree);
    }
}

// The SUM index is unknown again after its ")": the second i is no sumvar
// but a new name, defined on first use.
TEST(ExpressionTrees, SumIndexEndsWithItsSum) {
    // The new name does not pass through the definition rule: an extra captured tree would make
    // tree_of return a count instead of this text.
    EXPECT_EQ(tree_of("SUM(i, 1, 3, i) + i"), "addop(sumop#1(1,3,sumvar#1),I)");
}

// The number carried beside a tree is not always the value of the expression. Sums, products and
// quotients are folded, but a division by zero leaves the dividend, 8, and a power leaves its
// base, 2. The expected values are exact in binary, so plain equality is enough.
TEST(ExpressionTrees, NumberFolding) {
    struct Case { const char* expr; double number; };
    const Case cases[] = {{"-2 * 3", -6}, {"1 + 2", 3}, {"8 / 0", 8}, {"7 // 2", 3.5}, {"+5 - 1", 4}, {"2 ^ 3", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        // The usual names are left out here, so v is the only definition and its number is
        // numbers[0].
        captured r = read_text(std::string("DEFINITIONS v = ") + c.expr + " END");
        ASSERT_EQ(r.numbers.size(), 1u);
        EXPECT_EQ(r.numbers[0], c.number);
    }
}

// Columns count from 1 and point just past the text that was last read when the fault was found.
// In "v = BESSJ(y, x)" the y stands in column 11 and the error is at Col 12. A wrong argument
// count is noticed only at the closing parenthesis, so MOD(p), whose ")" is in column 10, fails at
// Col 11.
TEST(ExpressionTrees, ScriptErrors) {
    struct Case { const char* text; const char* outcome; };
    const Case cases[] = {
        {"DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = IF p > 0 THEN 1 END", "Line 2 Col 20: 'ELSE' Clause Required."},
        {"DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = MOD(p) END", "Line 2 Col 11: Wrong Number of Arguments"},
        {"DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = BESSJ(y, x) END", "Line 2 Col 12: A Constant value is required"},
        {"DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = SWAGE(p, q, s) END", "Line 2 Col 19: Wrong Number of Arguments"},
        {"DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = SIN(p, q, s, w) END", "Line 2 Col 20: Wrong Number of Arguments"},
        {"DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = XBOUNDARY(p, q, s) END", "Line 2 Col 16: Illegal Function Call"},
        {"DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = TIME_INTEGRAL(p, q, s) END", "Line 2 Col 20: Illegal Function Call"},
        {"DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = TIME_INTEGRAL(p, q) END", "Line 2 Col 20: Illegal Function Call"},
        {"DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = GLOBALMAX_X(p) + XBOUNDARY(p) END", "Line 2 Col 33: Illegal Function Call"},
        {"DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = NORMAL(p, 'b') END", "Line 2 Col 18: String Parameter is Illegal"},
        {"DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = SIN(p, 'b') END", "Line 2 Col 16: Wrong Number of Arguments"},
        {"DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = ATAN2(p, 'b') END", "Line 2 Col 12: Illegal Function Call"},
        {"DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = INTEGRAL(p, x) END", "Line 2 Col 18: A Constant value is required"},
        {"DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = CEXP(p) END", "Line 2 Col 9: Complex argument required"},
        {"DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = UPWIND(p) END", "Line 2 Col 11: ALLOWED ONLY IN EQUATIONS"},
        {"COORDINATES cartesian2 DEFINITIONS v = SUM(x, 1, 3, x) END", "Line 1 Col 45: Name has already been defined"},
        {"TITLE $(thetax) END", "Line 1 Col 15: Undefined Name: THETAX\n"},
        // The eigenvalue's names outside an eigenvalue problem say how to ask for one.
        {"TITLE $(lambda) END",
         "Line 1 Col 15: Undefined Name: LAMBDA\nLAMBDA is known only in an eigenvalue problem: ask for the modes "
         "under SELECT,\nas in\n    SELECT\n        MODES = 4\n(see docs/language.md).\n"},
        {"TITLE $(mode) END",
         "Line 1 Col 13: Undefined Name: MODE\nMODE is known only in an eigenvalue problem: ask for the modes "
         "under SELECT,\nas in\n    SELECT\n        MODES = 4\n(see docs/language.md).\n"},
        {"TITLE $(volj) END",
         "Line 1 Col 13: Undefined Name: VOLJ\nVOLJ is known only after SELECT USEVOLJ (see docs/language.md).\n"},
        {"TITLE $(x) END", "Line 1 Col 11: A Constant value is required"},
        // An old value in a steady problem is placed at its "#", not past the number after it.
        {"VARIABLES u\nDEFINITIONS v = u#123 END", "Line 2 Col 19: This form is allowed only in time-dependent problems."},
        // Three older levels are kept: a fourth is refused at its number, for a variable and for DELTAT.
        {"VARIABLES u\nDEFINITIONS w = t v = u#3 z = u#4 END", "Line 2 Col 34: Illegal time index"},
        {"DEFINITIONS v = DELTAT#3 + DELTAT#4 END", "Line 1 Col 36: Illegal time index"},
        // Only an ARRAY or a variable array takes an index; the fault is placed at the "[".
        {"VARIABLES u\nDEFINITIONS v = u[1] END", "Line 2 Col 19: Name is not an ARRAY"},
        // Folding keeps what the evaluator rejects.
        {"DEFINITIONS v = CONST(0^(-2)) END", "Line 1 Col 25: Negative Power of Zero"},
        {"DEFINITIONS v = CONST((1-1)^(-3)) END", "Line 1 Col 29: Negative Power of Zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_text(c.text).outcome, c.outcome);
    }
}

// A selector is compared by its folded value: 2 and 1 + 1 are the same selector, so v and w share
// one fit. A different selector, or an added name, makes a new one.
TEST(BuiltinCalls, IntegralSelectorsAreConstants) {
    parse_pde r;
    captured c = read_with(r, "DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = INTEGRAL(p, 2) w = INTEGRAL(p, 1 + 1) s = AREA_INTEGRAL(p, 'outer')"
                              " t = INTEGRAL(p, 3, 'top') END");
    ASSERT_EQ(c.outcome, "ok");
    // Four trees come from the first line and four from the second; w and s are defined twice and
    // so are captured twice.
    ASSERT_EQ(c.trees.size(), 8u);
    // The same integrand over the same selector is one fit.
    EXPECT_EQ(c.trees[4], "volint#1");
    EXPECT_EQ(c.trees[5], "volint#1");
    EXPECT_EQ(c.trees[6], "volint#2");
    EXPECT_EQ(c.trees[7], "volint#3");
    // The fits live in the reader, which is why this test keeps its own reader instead of calling
    // read_text.
    reader_problem& p = r.data();
    ASSERT_EQ(p.fits.size(), 3u);
    // Two numberings meet here: fits counts from 0, so fits[0] is the one shown as volint#1, while
    // the names inside a fit count from 1.
    EXPECT_EQ(p.fits[0]->n1, 2);
    EXPECT_EQ(p.fits[1]->names.count(), 1);
    EXPECT_EQ(p.fits[1]->names[1], "outer");
    EXPECT_EQ(p.fits[2]->n1, 3);
    // The names keep their argument positions: the number at position 1 leaves its name empty.
    ASSERT_EQ(p.fits[2]->names.count(), 2);
    // In INTEGRAL(p, 3, 'top') the number 3 goes to n1 and 'top' is the second selector, so it
    // must be found at names[2] and not move up to names[1].
    EXPECT_EQ(p.fits[2]->names[1].length, 0);
    EXPECT_EQ(p.fits[2]->names[2], "top");
}

TEST(BuiltinCalls, UserFunctionArguments) {
    parse_pde r;
    auto* f = new idrec("F");
    // The 3 is the number that comes back in function#3, and the 2 is the declared argument count
    // that the second read below violates.
    f->set(ids::FunctionParameter, 3, 2, 0, nullptr);
    // F is entered before the first read and is still known in the later ones, so reading again
    // does not remove it.
    r.scopes->innermost()->insert(f);
    // The arguments form a chain in call order, closed by an empty link shown as "-". If the read
    // failed, at(4) throws and the test fails instead of reading past the end.
    EXPECT_EQ(read_with(r, "DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = F(p, q + 1) END").trees.at(4), "function#3(argchain(P,argchain(addop(Q,1),-)))");
    EXPECT_EQ(read_with(r, "DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = F(p, q, s) END").outcome, "Line 2 Col 15: Wrong number of arguments");
    // More than ten arguments is refused at the eleventh, whatever the declared count.
    EXPECT_EQ(read_with(r, "DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = F(1,2,3,4,5,6,7,8,9,10,11) END").outcome,
              "Line 2 Col 30: Too many arguments");
}

TEST(Names, DefinedOnFirstUse) {
    parse_pde r;
    captured c = read_with(r, "DEFINITIONS v = r + theta w = r END");
    ASSERT_EQ(c.outcome, "ok");
    // Only v and w are captured; R and THETA are made without going through the definition rule.
    ASSERT_EQ(c.trees.size(), 2u);
    EXPECT_EQ(c.trees[0], "addop(R,THETA)");
    EXPECT_EQ(c.trees[1], "R");
    paramtable& params = r.forms->params;
    // The table holds just R and THETA, numbered from 1 in order of first use. The second use of r
    // finds the existing entry and adds none.
    ASSERT_EQ(params.count, 2);
    // With no COORDINATES section the radius is built from X and Y alone.
    EXPECT_EQ(rdexpr::show(params::param_tree(params, 1, 0)), "vlength(vector(X,Y))");
    EXPECT_EQ(rdexpr::show(params::param_tree(params, 2, 0)), "atan2op(Y,X)");
}

// The number in brackets acts both as the least width and as the count of significant digits: 2 is
// padded to three characters, while 3.14159 becomes 3.14, which is wider than 3. Trailing zeros
// are dropped, and the "=" before a title is optional.
TEST(Strings, NumbersToText) {
    struct Case { const char* title; const char* text; };
    const Case cases[] = {
        {"$(2)", "2"}, {"$[3](2)", "  2"}, {"$(0.5)", "0.5"}, {"$[3](3.14159)", "3.14"}, {"$(2.0)", "2"},
        {"$[3](12345.678)", "1.23e+04"}, {"$(0.001234)", "0.001234"}, {"$(-2.5)", "-2.5"},
        {"'A' + $(1 + 2) + 'B'", "A3B"}, {"= 'x'", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A new reader for each row, so that a title left by the row before cannot make this one
        // pass.
        parse_pde r;
        captured out = read_with(r, std::string("TITLE ") + c.title + " END");
        EXPECT_EQ(out.outcome, "ok");
        EXPECT_EQ(std::string(r.data().title.view()), c.text);
    }
}

// Passes are counted by the definitions captured, as the body is read again each time. A loop
// whose start is already past its end still reads its body once, with the start value. In the last
// row the two loops give 2 + 2 and w adds the fifth; i is no loop value by then, so it shows as
// the name I.
TEST(Repeat, PassCounts) {
    struct Case { const char* loop; int passes; const char* last; };
    const Case cases[] = {
        {"REPEAT i = 1 TO 3 v = i ENDREPEAT", 3, "3"},
        {"REPEAT i = 3 TO 1 v = i ENDREPEAT", 1, "3"},
        {"REPEAT i = 10 TO 0 BY -5 v = i ENDREPEAT", 3, "0"},
        {"REPEAT i = 10 BY -5 TO 0 v = i ENDREPEAT", 3, "0"},
        {"REPEAT i = 0 TO 1 BY 0.1 v = i ENDREPEAT", 11, "1"},
        {"REPEAT i = 1 TO 3 REPEAT j = 1 TO 3 v = i + j ENDREPEAT ENDREPEAT", 9, "addop(3,3)"},
        {"REPEAT i = 1 TO 2 v = i ENDREPEAT REPEAT i = 5 TO 6 v = i ENDREPEAT w = i", 5, "I"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loop);
        captured out = read_text(std::string("DEFINITIONS\n") + c.loop + "\nEND");
        EXPECT_EQ(out.outcome, "ok");
        // Has to stop the test on a mismatch, because back() on an empty list is undefined.
        ASSERT_EQ(int(out.trees.size()), c.passes);
        EXPECT_EQ(out.trees.back(), c.last);
    }
    // By repeated addition the eleventh value of 0 BY 0.1 stays just below 1.
    captured tenths = read_text("DEFINITIONS REPEAT i = 0 TO 1 BY 0.1 v = i ENDREPEAT END");
    ASSERT_EQ(tenths.numbers.size(), 11u);
    // Computing the value as 10 * 0.1 would give exactly 1 and fail here; ten additions of 0.1 end
    // at about 0.9999999999999999. The table above still shows "1" because the tree text rounds.
    EXPECT_LT(tenths.numbers.back(), 1.0);
    EXPECT_GT(tenths.numbers.back(), 0.999);
    // A loop that could not end, or would take more passes than the cap, is refused at its REPEAT.
    struct Error { const char* text; const char* outcome; };
    // The limit itself is allowed: two nested loops of 1000 make exactly 1000000 passes, so only
    // the third header is refused. From 1e20 to 1e20 + 1e5 the count is under the limit, but
    // neighbouring doubles there are 16384 apart, so adding 1 changes nothing. The product
    // 1e300*1e300 overflows to infinity. Two loops of 600000 pass singly but reach 1200000
    // together.
    const Error errors[] = {
        {"DEFINITIONS REPEAT i = 0 BY 0 TO 1 ENDREPEAT END", "Line 1 Col 30: Loop Increment is ZERO"},
        {"DEFINITIONS v = 1 ENDREPEAT END", "Line 1 Col 28: ENDREPEAT has no matching REPEAT"},
        {"DEFINITIONS REPEAT i = 1 BY 1e-20 TO 2 ENDREPEAT END", "Line 1 Col 19: Too many REPEAT passes (more than 1000000)"},
        {"DEFINITIONS REPEAT i = 1e20 BY 1 TO 2e20 ENDREPEAT END", "Line 1 Col 19: Too many REPEAT passes (more than 1000000)"},
        {"DEFINITIONS REPEAT i = 1 TO 1e9 ENDREPEAT END", "Line 1 Col 19: Too many REPEAT passes (more than 1000000)"},
        {"DEFINITIONS REPEAT i = 1e20 TO 1e20 + 1e5 ENDREPEAT END",
         "Line 1 Col 19: The REPEAT step is too small to change the loop value"},
        {"DEFINITIONS REPEAT i = 1 TO 1e300*1e300 ENDREPEAT END", "Line 1 Col 19: REPEAT values must be finite numbers"},
        // Nested loops are refused at the header whose body their product would read too often.
        {"DEFINITIONS REPEAT i = 1 TO 1000 REPEAT j = 1 TO 1000 REPEAT k = 1 TO 1000 ENDREPEAT ENDREPEAT ENDREPEAT END",
         "Line 1 Col 61: Too many REPEAT passes: the nested loops would read their body 1000000000 times (more than "
         "1000000)"},
        // Loops one after another share the script's budget.
        {"DEFINITIONS REPEAT i = 1 TO 600000 ENDREPEAT REPEAT j = 1 TO 600000 ENDREPEAT END",
         "Line 1 Col 68: Too many REPEAT passes in one script (more than 1000000)"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.text);
        EXPECT_EQ(read_text(e.text).outcome, e.outcome);
    }
}

// A dimension of 0 marks a row where only the outcome is compared: the refused scripts, and the
// repeated TITLE, which sets no coordinates.
TEST(Coordinates, Selection) {
    struct Case { const char* text; const char* outcome; int dimension; const char* names; };
    const Case cases[] = {
        {"COORDINATES cartesian2('x', 'y') END", "ok", 2, "X Y"},
        {"COORDINATES cartesian(3) END", "ok", 3, "X Y Z"},
        {"COORDINATES cartesian2(3) END", "Line 1 Col 23: BAD COORDINATE SPECIFIER", 0, ""},
        {"COORDINATES cartesian3('a', 'b') END", "Line 1 Col 23: BAD COORDINATE SPECIFIER", 0, ""},
        {"COORDINATES bogus END", "Line 1 Col 18: BAD COORDINATE SPECIFIER", 0, ""},
        {"DEFINITIONS v = 1 COORDINATES cartesian2 END", "Line 1 Col 41: SECTION OUT OF ORDER", 0, ""},
        {"COORDINATES cartesian2 t = 1 END", "Line 1 Col 29: This Feature is currently Unimplemented", 0, ""},
        {"TITLE 'a' TITLE 'b' END", "ok", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        parse_pde r;
        EXPECT_EQ(read_with(r, c.text).outcome, c.outcome);
        if (c.dimension == 0) continue;
        // Dimension and names are checked before the reader is used again below, since another
        // read starts afresh.
        reader_problem& p = r.data();
        EXPECT_EQ(p.dimension, c.dimension);
        std::string coords;
        // Coordinate names are numbered from 1, so the loop runs up to and including the
        // dimension.
        for (int k = 1; k <= c.dimension; ++k) coords += (k > 1 ? " " : "") + std::string(p.coord_names[k].view());
        EXPECT_EQ(coords, c.names);
        // The coordinates resolve as coordinate leaves afterwards.
        EXPECT_EQ(read_with(r, "DEFINITIONS v = x END").trees.at(0), "X");
    }
}

// There is no TIME section in this script: using the name t is enough to make the problem
// time-dependent.
TEST(Coordinates, TimeNameMakesTheProblemTimeDependent) {
    parse_pde r;
    captured c = read_with(r, "COORDINATES cartesian2 VARIABLES u DEFINITIONS v = t w = t END");
    ASSERT_EQ(c.outcome, "ok");
    EXPECT_EQ(c.trees.at(0), "T");
    EXPECT_EQ(c.trees.at(1), "T");
    EXPECT_TRUE(r.data().time_dependent);
    EXPECT_EQ(r.forms->params.count, 0);  // the time name is a coordinate, not a parameter
}

// Every tree a read makes is released with the reader, after an error too.
TEST(ExpressionTrees, ReadsReleaseTheirTrees) {
    // The first three scripts are read to the end. The last four stop with an error while trees
    // are still unfinished, for example with the left side of a sum waiting or inside an open SUM.
    const char* scripts[] = {
        "DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = SUM(i, 1, 3, i^2) + MAX(p, q, s) + INTEGRAL(p, 2) + VAL(p, 0.5, 0.5) END",
        "DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = r + theta + errlim END",
        "DEFINITIONS REPEAT i = 1 TO 3 v = IF i > 1 THEN i ELSE 0 ENDREPEAT END",
        "DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = SWAGE(p, q, s) END",
        "DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = p + INTEGRAL(p, x) END",
        "DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = IF p > 0 THEN 1 END",
        "DEFINITIONS p = 1 q = 2 s = 3 w = 4\nv = SUM(i, 1, 3, BESSJ(x, i)) END",
    };
    for (const char* text : scripts) {
        SCOPED_TRACE(text);
        // The count is compared with its value before the reader exists, not with zero, so nodes
        // held elsewhere do not disturb the test.
        std::int64_t before = trees::live_nodes();
        {
            // The inner block destroys the reader before the nodes are counted again; without it,
            // trees the reader still owns would look like leaks.
            parse_pde r;
            // The result is ignored on purpose, as some of the scripts are meant to fail. It holds
            // only texts and numbers and so keeps no node alive.
            read_with(r, text);
        }
        EXPECT_EQ(trees::live_nodes(), before);
    }
}
