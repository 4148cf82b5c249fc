// The reader frame: the reductions of whole scripts, what may follow END,
// the conflicts resolved by shifting, the syntax-error report, the value
// cells and the reduce dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "expr/trees/optable.h"
#include "expr/trees/trees.h"
#include "reader/grammar/pdetables.h"
#include "reader/rdpde.h"
#include "reader_fixture.h"

namespace {

// The rule numbers of a golden file.
std::vector<int> golden_rules(const std::string& path) {
    std::ifstream in(path);
    std::vector<int> rules;
    for (int r; in >> r;) rules.push_back(r);
    return rules;
}

std::string joined(const std::vector<int>& v) {
    std::ostringstream s;
    for (size_t i = 0; i < v.size(); ++i) s << (i ? " " : "") << v[i];
    return s.str();
}

// How often a rule was reduced.
long times(const read_result& r, int rule) { return std::count(r.rules.begin(), r.rules.end(), rule); }

// Where a rule was first reduced; -1 when never.
long first_at(const read_result& r, int rule) {
    auto it = std::find(r.rules.begin(), r.rules.end(), rule);
    return it == r.rules.end() ? -1 : long(it - r.rules.begin());
}

}  // namespace

// The smallest script, followed by hand through the grammar: the title's
// string becomes a string term and "=string", the paragraph list takes the
// title, END becomes the end key and <eof> the text after it.
TEST(Reductions, SmallestScriptByHand) {
    read_result r = read_script("small.pde", "TITLE 'x'\nEND\n");
    EXPECT_EQ(r.outcome, "ok");
    EXPECT_EQ(joined(r.rules), "682 678 77 43 26 24 6 10 2");
}

// The corpus under scripts/: every section of the language read through.
// The golden sequences were recorded from the reader (they do not depend on
// state numbering); their first reductions and the batch list were checked
// by hand against the grammar.
TEST(Reductions, CorpusMatchesGoldenSequences) {
    for (const char* name : {"heat", "transient", "layered", "sections", "batch"}) {
        SCOPED_TRACE(name);
        read_result r = read_script(corpus_dir() + "/" + name + ".pde");
        EXPECT_EQ(r.outcome, "ok");
        EXPECT_EQ(joined(r.rules), joined(golden_rules(corpus_dir() + "/" + name + ".rules")));
    }
}

TEST(Reductions, WhatMayFollowEnd) {
    struct Case {
        const char* text;
        int last_rule;
        const char* outcome;
    };
    const Case cases[] = {
        {"TITLE 'a' END PLOTS CONTOUR(u)", 1, "ok"},  // a section keyword ends the script unread
        {"TITLE 'a' END 'key'", 2, "ok"},             // coded end form, then <eof>
        {"TITLE 'a' END 12", 2, "ok"},
        {"TITLE 'a' END END.", 2, "ok"},              // END again joins the end key; "." is consumed
        {"TITLE 'a' END anything", 2, "ok"},
        {"TITLE 'a'", 3, "ok"},                       // no END: the missing end is the action's to report
        {"TITLE 'a' END )", 0, "Line 1 Col 16: Quorvan grammar does not allow '<)>' in this location.\n"
                               "Allowable symbols include:\n<integer>\n<string>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        read_result r = read_script("end.pde", c.text);
        EXPECT_EQ(r.outcome, c.outcome);
        if (c.last_rule) {
            ASSERT_FALSE(r.rules.empty());
            EXPECT_EQ(r.rules.back(), c.last_rule);
            EXPECT_EQ(times(r, 434), 0);  // no plot was read
        }
    }
    EXPECT_EQ(first_at(read_script("e.pde", "TITLE 'a' END 'key'"), 8), 6);
    EXPECT_EQ(first_at(read_script("e.pde", "TITLE 'a' END 12"), 7), 6);
}

TEST(Reductions, ConflictsResolvedByShifting) {
    // ELSE belongs to the inner IF: the inner IF-THEN-ELSE is reduced first,
    // then the outer IF-THEN, which lacks its ELSE.
    read_result nested = read_script("if.pde", "DEFINITIONS a = IF x > 0 THEN IF y > 0 THEN 1 ELSE 2 END");
    EXPECT_EQ(nested.outcome, "Line 1 Col 53: 'ELSE' Clause Required.");
    EXPECT_EQ(times(nested, 718), 1);
    EXPECT_EQ(times(nested, 717), 1);
    EXPECT_LT(first_at(nested, 718), first_at(nested, 717));
    // a - b in a list of critical times is one element: one minus, two more elements.
    read_result critical = read_script("crit.pde", "TIME 0 TO 1 CRITICAL 0.1, 0.5 - 0.2 0.7 END");
    EXPECT_EQ(critical.outcome, "ok");
    EXPECT_EQ(times(critical, 429) + times(critical, 430) + times(critical, 431), 3);
    EXPECT_EQ(times(critical, 616), 1);
    // TIME straight after COORDINATES is the coordinates' TIME clause ...
    EXPECT_EQ(read_script("t.pde", "COORDINATES cartesian2 TIME 0 TO 1 END").outcome,
              "Line 1 Col 30: Quorvan grammar does not allow '<integer>' in this location.\n"
              "Allowable symbols include:\n<(>\n");
    // ... and another section between the two avoids it.
    read_result apart = read_script("t.pde", "COORDINATES cartesian2 VARIABLES u TIME 0 TO 1 END");
    EXPECT_EQ(apart.outcome, "ok");
    EXPECT_EQ(times(apart, 89), 0);
    EXPECT_EQ(times(apart, 417), 1);
    // REPEAT after a plot item belongs to the item; ENDREPEAT is reduced at once.
    read_result loop = read_script("r.pde", "VARIABLES u v PLOTS CONTOUR(u) REPEAT i = 1 TO 2 CONTOUR(v) ENDREPEAT END");
    EXPECT_EQ(loop.outcome, "ok");
    EXPECT_EQ(times(loop, 441), 1);
    EXPECT_EQ(times(loop, 729), 2);  // once after each of the two passes
}

TEST(SyntaxErrors, MessagesWithLineAndColumn) {
    struct Case {
        const char* script;
        const char* outcome;  // its start
    };
    const Case cases[] = {
        {"builtin_name.pde", "Line 3 Col 8: The built-in function SIN cannot be used here."},
        {"section_place.pde", "Line 5 Col 10: Quorvan grammar does not allow 'EQUATIONS' in this location.\n"
                              "Allowable symbols include:\n<integer>\n<float>\nEVAL\n"},
        {"bad_end.pde", "Line 6 Col 6: Quorvan grammar does not allow '<(>' in this location.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::string outcome = read_script(corpus_dir() + "/" + c.script).outcome;
        EXPECT_EQ(outcome.substr(0, std::string(c.outcome).size()), c.outcome);
    }
    // The first token not allowed: the list names the sections, never a disabled keyword.
    std::string first = read_script("f.pde", "= 3").outcome;
    EXPECT_EQ(first.substr(0, 75), "Line 1 Col 2: Quorvan grammar does not allow '<equal>' in this location.\nAl");
    for (const char* section : {"\nTITLE\n", "\nVARIABLES\n", "\nBOUNDARIES\n", "\nPLOTS\n", "\nBATCH\n"})
        EXPECT_NE(first.find(section), std::string::npos) << section;
    EXPECT_EQ(first.find("@"), std::string::npos);
    EXPECT_EQ(first.find("<empty>"), std::string::npos);
    // Brackets in place of parentheses, and a user function where a name is required.
    EXPECT_EQ(read_script("b.pde", "DEFINITIONS a = sin[x] END").outcome,
              "Line 1 Col 21: Illegal symbol encountered in input:  <[>\n"
              "Version 6 no longer allows brackets in place of parens.");
    EXPECT_EQ(read_script("l.pde", "TITLE 'a' \\ END").outcome.substr(0, 70),
              "Line 1 Col 12: Quorvan grammar does not allow '<character>' in this lo");
    EXPECT_EQ(read_script("m.pde", "TITLE 'a' #include 3 END").outcome.substr(0, 60),
              "Line 1 Col 21: Quorvan grammar does not allow '<empty>' in t");
    EXPECT_EQ(read_script("missing.pde").outcome, "Line 0 Col 0: Can't Open File: missing.pde");
}

TEST(SyntaxErrors, AnUnclosedParenthesisIsNamed) {
    struct Case {
        const char* text;
        const char* outcome;
    };
    const Case cases[] = {
        // The innermost open '(' is named; ')' is listed once.
        {"DEFINITIONS a = 2*(x + 1 = 2 END",
         "Line 1 Col 27: Quorvan grammar does not allow '<equal>' in this location.\n"
         "The '(' at line 1 col 20 is not closed: a ')' may be missing.\n"
         "Allowable symbols include:\n<)>\n<plus>\n<minus>\n"},
        {"DEFINITIONS a = sin(2*(x + 1)\nb = 2 END",
         "Line 2 Col 2: Quorvan grammar does not allow '<identifier>' in this location.\n"
         "The '(' at line 1 col 21 is not closed: a ')' may be missing.\n"},
        // Where the state's entries leave ')' out, it joins the allowable symbols.
        {"VARIABLES u EQUATIONS u: div(grad(u) + 1 = 0 END",
         "Line 1 Col 43: Quorvan grammar does not allow '<equal>' in this location.\n"
         "The '(' at line 1 col 30 is not closed: a ')' may be missing.\n"
         "Allowable symbols include:\n<plus>\n<minus>\n<)>\n"},
        // With every '(' closed there is no such line.
        {"DEFINITIONS a = 2*(x + 1) = 2 END",
         "Line 1 Col 28: Quorvan grammar does not allow '<equal>' in this location.\nAllowable symbols include:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string outcome = read_script("p.pde", c.text).outcome;
        EXPECT_EQ(outcome.substr(0, std::string(c.outcome).size()), c.outcome);
    }
}

TEST(Reader, TablesAndKeywords) {
    quiet_logs quiet;
    parse_pde r;
    EXPECT_STREQ(r.grammar_name, "pde");
    EXPECT_EQ(r.state_count, 852);
    EXPECT_EQ(r.rule_count, 729);
    EXPECT_EQ(r.entry_count, 10385);
    EXPECT_EQ(r.set_count, 61);
    EXPECT_EQ(r.action_count, 439);
    EXPECT_EQ(r.last_terminal, 209);
    EXPECT_EQ(r.last_symbol, 396);
    EXPECT_EQ(r.table_bytes, 72663u);
    EXPECT_EQ(r.kwbase, 43);
    EXPECT_EQ(r.kwstate.count(), 166);
    EXPECT_EQ(r.kwstate[1], "ALIAS");
    EXPECT_EQ(r.kwstate[114 - 43], "@LAMBDA");
    EXPECT_EQ(r.kwhash[1], bstring::hash_text("ALIAS"));
    EXPECT_EQ(r.component_ops[2], ops::vycomp);
    EXPECT_STREQ(parse_pde::messages[7], "A Constant value is required");
    // ENDREPEAT is a shift-and-reduce entry wherever it is read.
    const grammar_tables& g = pde_grammar;
    int endrepeat = 44 + 37, seen = 0;
    for (int s = 1; s <= g.state_count; ++s) {
        const std::uint16_t* st = g.states + 5 * (s - 1);
        for (int j = 0; j < st[0]; ++j)
            if (g.entry_symbols[st[4] + j] == endrepeat) {
                ++seen;
                EXPECT_LT(j, st[1]) << "state " << s;
            }
    }
    EXPECT_GT(seen, 5);
}

TEST(Reader, PreludeIsReadFirst) {
    quiet_logs quiet;
    parse_pde r;
    r.record_rules = true;
    bstringvector lines;
    lines.push_text("VARIABLES u END");
    r.read("p.pde", "TITLE 'presets' ", &lines);
    EXPECT_EQ(r.reduced_rules.front(), 682);  // the prelude's title string
    EXPECT_EQ(std::count(r.reduced_rules.begin(), r.reduced_rules.end(), 43), 1);
    // The same reader reads again from a clean start, after an error too.
    std::vector<int> first = r.reduced_rules;
    bstringvector bad;
    bad.push_text("VARIABLES = END");
    EXPECT_THROW(r.read("bad.pde", nullptr, &bad), rt_exception);
    r.read("p.pde", "TITLE 'presets' ", &lines);
    EXPECT_EQ(r.reduced_rules, first);
}

TEST(Cells, GrowthKeepsEveryValue) {
    quiet_logs quiet;
    parsevector cells;
    cells.resize(3, 3);
    for (int i = 0; i <= 3; ++i) {
        cells[i].ival = i;
        cells[i].text.assign(("cell" + std::to_string(i)).c_str());
        cells[i].values.append(0.5 * i);
        cells[i].tree = trees::make_constant(i + 1.0);
    }
    cells.resize(203, 203);
    EXPECT_EQ(cells.capacity(), 203);
    for (int i = 0; i <= 3; ++i) {
        EXPECT_EQ(cells[i].ival, i);
        EXPECT_EQ(cells[i].text, ("cell" + std::to_string(i)).c_str());
        ASSERT_EQ(cells[i].values.count(), 1);
        EXPECT_EQ(cells[i].values[1], 0.5 * i);
        ASSERT_NE(cells[i].tree, nullptr);
        EXPECT_EQ(cells[i].tree->u.value, i + 1.0);
    }
    EXPECT_EQ(cells[203].text.length, 0);
    // A nesting deeper than 200 entries grows the engine's stacks and the cells.
    std::string deep = "DEFINITIONS a = " + std::string(300, '(') + "1" + std::string(300, ')') + " END";
    EXPECT_EQ(read_script("deep.pde", deep.c_str()).outcome, "ok");
}

TEST(Cells, ReduceKeepsTheFirstCellAndEmptiesTheRest) {
    quiet_logs quiet;
    parse_pde r;
    r.grow_stack(4);
    for (int i = 1; i <= 3; ++i) {
        r.cells[i].text.assign("t");
        r.cells[i].pos.line = i;
        r.cells[i].ival = 10 * i;
    }
    r.reduce(0, 1, 2);  // an action-0 rule of three symbols
    EXPECT_EQ(r.cells[1].ival, 10);
    EXPECT_EQ(r.cells[1].pos.line, 1);
    EXPECT_EQ(r.cells[1].text, "t");
    for (int i = 2; i <= 3; ++i) {
        EXPECT_EQ(r.cells[i].ival, 0);
        EXPECT_EQ(r.cells[i].text.length, 0);
    }
    r.cells[2].pos.line = 7;
    r.reduce(285, 1, 1);  // take_location
    EXPECT_EQ(r.cells[1].pos.line, 7);
    r.cells[1].pos.line = 9;
    r.reduce(375, 1, 0);  // CELL_SIZE: a cell-size leaf where the word ends
    ASSERT_NE(r.cells[1].tree, nullptr);
    EXPECT_EQ(r.cells[1].tree->op, ops::cellsize);
    EXPECT_EQ(r.cells[1].tree->position.line, 9);
    trees::destruct_tree(&r.cells[1].tree);
    long before = r.unbuilt_count;
    r.reduce(423, 1, 2);  // an action not built yet (TRANSFER of a file) only counts itself
    EXPECT_EQ(r.unbuilt_count, before + 1);
    parsevalue moved;
    r.cells[1].tree = trees::make_constant(2.0);
    parsevalue::transfer(moved, r.cells[1]);
    EXPECT_EQ(r.cells[1].tree, nullptr);
    EXPECT_EQ(r.cells[1].text.length, 0);
    EXPECT_EQ(moved.text, "t");
    ASSERT_NE(moved.tree, nullptr);
}

namespace {

// Text of n items, wrapped `per` items to a line so no line limit is reached.
std::string wrapped(const std::string& item, int n, int per) {
    std::string out;
    for (int i = 0; i < n; ++i) out += item + ((i + 1) % per == 0 ? "\n" : "");
    return out;
}

}  // namespace

// Deep input ends with a positioned limit error, quickly and without
// exhausting the call stack; input within the limit is read.  A sum of many
// terms is a chain, not nesting: it is read however long it is.
TEST(DeepInput, NestingIsCappedWithAPositionedError) {
    struct Case { std::string name, script, outcome; };
    const std::string eq = "VARIABLES u\nEQUATIONS\n u: div(grad(u)) = ";
    const Case cases[] = {
        {"a sum of 9000 terms", eq + wrapped("x+", 9000, 60) + "1\nEND\n", "ok"},
        {"a sum of a million terms", eq + wrapped("x+", 1000000, 60) + "1\nEND\n", "ok"},
        {"a sum of 400000 products", eq + wrapped("x*2+", 400000, 20) + "1\nEND\n", "ok"},
        {"a difference of a million terms", eq + wrapped("x-", 1000000, 60) + "1\nEND\n", "ok"},
        {"a sum of 20000 sums in parentheses", eq + wrapped("(x+y+1)+", 20000, 10) + "1\nEND\n", "ok"},
        {"a product of 20000 factors", eq + wrapped("x*", 20000, 60) + "1\nEND\n",
         "Line 169 Col 82: Expression too deeply nested"},
        {"a million nested parentheses", "DEFINITIONS k = " + wrapped("(", 1000000, 1000) + "1" +
         wrapped(")", 1000000, 1000) + "\nEND\n", "Line 10 Col 998: Expression too deeply nested"},
        {"20000 nested calls", "DEFINITIONS k = " + wrapped("sin(", 20000, 100) + "1" + wrapped(")", 20000, 1000) +
         "\nEND\n", "Line 50 Col 396: Expression too deeply nested"},
        {"a sum of 20000 nested sums", eq + wrapped("x+(", 20000, 60) + "1" + wrapped(")", 20000, 1000) + "\nEND\n",
         "Line 58 Col 97: Expression too deeply nested"},
        {"50000 nested sums", eq + wrapped("(x+", 50000, 100) + "1" + wrapped(")", 50000, 1000) + "\nEND\n",
         "Line 36 Col 97: Expression too deeply nested"},
        {"200000 nested parentheses", "DEFINITIONS k = " + wrapped("(", 200000, 1000) + "1" +
         wrapped(")", 200000, 1000) + "\nEND\n", "Line 10 Col 998: Expression too deeply nested"},
        {"2000 nested parentheses", "DEFINITIONS k = " + wrapped("(", 2000, 100) + "1" + wrapped(")", 2000, 100) +
         "\nEND\n", "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t before = trees::live_nodes();
        EXPECT_EQ(read_script("deep.pde", c.script.c_str()).outcome, c.outcome);
        EXPECT_EQ(trees::live_nodes(), before);
    }
}
