// The LR engine on a small hand-written grammar of arithmetic whose reduce
// actions compute the value: shifts, shift-and-reduce entries, default
// reductions with their lookahead sets, stack growth, syntax-error reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "base/text/parser.h"

namespace {

// Terminals 0..5, nonterminals 6..9.
enum : std::uint16_t { END, NUM, PLUS, TIMES, LPAR, RPAR, S, E, T, F };

// Rules: 1 S -> E END, 2 E -> E + T, 3 E -> T, 4 T -> T * F, 5 T -> F,
// 6 F -> ( E ), 7 F -> num.  The action code is the rule number.
const std::uint16_t calc_rules[] = {1, 2, S, 2, 3, E, 3, 1, E, 4, 3, T, 5, 1, T, 6, 3, F, 7, 1, F};

// States: 1 start, 2 after E, 3 after T, 4 after (, 5 after E +, 6 after T *,
// 7 after ( E, 8 after E + T.  Shift-and-reduce entries come first.
const std::uint16_t calc_symbols[] = {
    NUM, F, S, LPAR, E, T,  // 1: 0..5
    END, PLUS,              // 2: 6..7
    TIMES,                  // 3: 8
    NUM, F, LPAR, E, T,     // 4: 9..13
    NUM, F, LPAR, T,        // 5: 14..17
    F, NUM, LPAR,           // 6: 18..20
    RPAR, PLUS,             // 7: 21..22
    TIMES,                  // 8: 23
};
const std::uint16_t calc_targets[] = {
    7, 5, 0, 4, 2, 3,  //
    1, 5,              //
    6,                 //
    7, 5, 4, 7, 3,     //
    7, 5, 4, 8,        //
    4, 7, 4,           //
    6, 5,              //
    6,                 //
};
// {n, m, default set, default rule, first entry}
const std::uint16_t calc_states[] = {
    6, 3, 0, 0, 0,   //
    2, 1, 0, 0, 6,   //
    1, 0, 1, 3, 8,   // E -> T on END, + or )
    5, 2, 0, 0, 9,   //
    4, 2, 0, 0, 14,  //
    3, 2, 0, 0, 18,  //
    2, 1, 0, 0, 21,  //
    1, 0, 1, 2, 23,  // E -> E + T on END, + or )
};
// Set 1 = {END, PLUS, RPAR}: bits 0, 2 and 5 of word 0, most significant first.
const std::uint32_t calc_sets[] = {0x80000000u | (0x80000000u >> 2) | (0x80000000u >> 5), 0, 0, 0, 0, 0, 0, 0};

// Reads numbers, operators and parentheses from a text; computes as it reduces.
class calc : public parser {
public:
    explicit calc(std::string text, int step = 100) : text_(std::move(text)), step_(step) {}
    void restart(std::string text) {
        text_ = std::move(text);
        at_ = 0;
    }

    long install_tables() override {
        grammar_name = "calc";
        state_count = 8;
        rule_count = 7;
        count1 = 4;
        entry_count = int(sizeof calc_symbols / sizeof calc_symbols[0]);
        set_count = 1;
        action_count = 7;
        last_terminal = RPAR;
        last_symbol = F;
        states = calc_states;
        rules = calc_rules;
        entry_symbols = calc_symbols;
        entry_targets = calc_targets;
        lookahead_sets = calc_sets;
        ++installs;
        return long(sizeof calc_states + sizeof calc_rules + sizeof calc_symbols + sizeof calc_targets +
                    sizeof calc_sets);
    }
    int next_token(int pos) override {
        ++tokens_read;
        while (at_ < text_.size() && text_[at_] == ' ') ++at_;
        if (at_ >= text_.size()) return END;
        char c = text_[at_++];
        if (c >= '0' && c <= '9') {
            double v = c - '0';
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') v = v * 10 + (text_[at_++] - '0');
            values.at(size_t(pos)) = v;
            return NUM;
        }
        switch (c) {
            case '+': return PLUS;
            case '*': return TIMES;
            case '(': return LPAR;
            case ')': return RPAR;
        }
        return 200;  // a terminal this grammar does not know
    }
    void syntax_error(int state, int lookahead, const std::uint16_t* entries, int count, int last) override {
        error_state = state;
        error_symbol = lookahead;
        error_entries.assign(entries, entries + count);
        error_last = last;
        if (recover) {
            parserror();
            resync_state = current_state;
            resync_symbol = current_lookahead;
            resync_failed = error_flag;
        }
    }
    int stack_step() override { return step_; }
    void grow_stack(int cap) override {
        values.resize(size_t(cap) + 1);
        grows.push_back(cap);
    }
    void copy_stack(int to, int from) override {
        values.at(size_t(to)) = values.at(size_t(from));
        copies.emplace_back(to, from);
    }
    void reduce(int action, int first, int extra) override {
        if (throw_on_reduce) TRAP("reduce failed");
        auto v = [&](int k) -> double& { return values.at(size_t(first + k)); };
        EXPECT_EQ(extra, calc_rules[3 * (action - 1) + 1] - 1);
        switch (action) {
            case 1: result = v(0); break;
            case 2: v(0) += v(2); break;
            case 4: v(0) *= v(2); break;
            case 6: v(0) = v(1); break;
            default: break;  // unit rules keep the value in place
        }
    }

    std::vector<double> values;
    std::vector<int> grows;
    std::vector<std::pair<int, int>> copies;
    std::vector<std::uint16_t> error_entries;
    double result = 0;
    int tokens_read = 0, installs = 0;
    int error_state = 0, error_symbol = -1, error_last = -1;
    bool throw_on_reduce = false;
    bool recover = false;
    int resync_state = 0, resync_symbol = -1, resync_failed = -1;

private:
    std::string text_;
    size_t at_ = 0;
    int step_;
};

TEST(Parser, ComputesArithmetic) {
    struct Case { const char* text; double value; };
    const Case cases[] = {
        {"7", 7}, {"1+2*3", 7}, {"(1+2)*3", 9}, {"2*(3+4)*5", 70}, {"1+2+3", 6}, {"((((12))))", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        calc p(c.text);
        p.parse();
        EXPECT_FALSE(p.failed());
        EXPECT_EQ(p.result, c.value);
        EXPECT_EQ(p.capacity, 0);  // stacks released at the end
        EXPECT_EQ(p.symbol_stack, nullptr);
    }
}

TEST(Parser, SyntaxErrorReport) {
    struct Case { const char* text; int state; int symbol; std::vector<std::uint16_t> entries; };
    const Case cases[] = {
        {"1+*2", 5, TIMES, {NUM, F, LPAR, T}},  // no default set: error
        {"(1+2", 7, END, {RPAR, PLUS}},
        {"2(3)", 3, LPAR, {TIMES}},           // state 3 has a default rule, but ( is not in its set
        {"2 x", 3, 200, {TIMES}},             // an unknown terminal is never in a set
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        calc p(c.text);
        p.parse();
        EXPECT_TRUE(p.failed());
        EXPECT_EQ(p.error_state, c.state);
        EXPECT_EQ(p.error_symbol, c.symbol);
        EXPECT_EQ(p.error_entries, c.entries);
        EXPECT_EQ(p.error_last, RPAR);
    }
}

TEST(Parser, RecoveryDiscardsTokensUntilAStateTakesOne) {
    struct Case { const char* text; int state; int symbol; int failed; };
    const Case cases[] = {
        {"1+*2", 5, NUM, 0},  // the * is given up; 2 fits the state after +
        {"(*", 4, END, 1},    // nothing fits before the end of the input: gives up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        calc p(c.text);
        p.recover = true;
        p.parse();
        EXPECT_TRUE(p.failed());
        EXPECT_EQ(p.resync_state, c.state);
        EXPECT_EQ(p.resync_symbol, c.symbol);
        EXPECT_EQ(p.resync_failed, c.failed);
    }
}

TEST(Parser, DefaultReductionMovesTheHeldLookahead) {
    // 1 + 2 + 3: reducing E + T on the second + (positions 1..3, lookahead at
    // 4) leaves E at 1; the goto shift brings the lookahead down to 2.
    calc p("1+2+3");
    p.parse();
    ASSERT_FALSE(p.failed());
    ASSERT_FALSE(p.copies.empty());
    EXPECT_EQ(p.copies[0], std::make_pair(2, 4));
    EXPECT_EQ(p.result, 6);
}

TEST(Parser, StacksGrowByTheStep) {
    std::string deep = std::string(101, '(') + "5" + std::string(101, ')');
    calc p(deep);
    p.parse();
    EXPECT_FALSE(p.failed());
    EXPECT_EQ(p.result, 5);
    EXPECT_EQ(p.grows, (std::vector<int>{100, 200}));  // the 101st push grows to 200
}

TEST(Parser, AcceptsOneTokenByShiftAndReduce) {
    // State 1: symbol 0 reduces by rule 1 (X -> a) and X accepts.
    static const std::uint16_t r[] = {9, 1, 1};
    static const std::uint16_t es[] = {0, 1};
    static const std::uint16_t et[] = {1, 0};
    static const std::uint16_t st[] = {2, 2, 0, 0, 0};
    struct one : parser {
        long install_tables() override {
            state_count = 1, rule_count = 1, entry_count = 2, last_terminal = 0, last_symbol = 1;
            states = st, rules = r, entry_symbols = es, entry_targets = et;
            return 0;
        }
        int next_token(int) override { return ++reads, 0; }
        void syntax_error(int, int, const std::uint16_t*, int, int) override { ADD_FAILURE(); }
        void reduce(int action, int first, int extra) override { last = {action, first, extra}; }
        int reads = 0;
        std::vector<int> last;
    } p;
    p.parse();
    EXPECT_FALSE(p.failed());
    EXPECT_EQ(p.reads, 1);
    EXPECT_EQ(p.last, (std::vector<int>{9, 1, 0}));
}

TEST(Parser, ExceptionInActionLeavesTheEngineReusable) {
    calc p("1+2");
    p.throw_on_reduce = true;
    EXPECT_THROW(p.parse(), rt_exception);
    EXPECT_GT(p.capacity, 0);  // left allocated; the next parse starts over
    p.throw_on_reduce = false;
    p.restart("3*4");
    p.parse();
    EXPECT_FALSE(p.failed());
    EXPECT_EQ(p.result, 12);
    EXPECT_EQ(p.installs, 1);  // tables stay installed
}

TEST(Parser, BrokenTableIsAnInternalError) {
    calc p("1");
    p.install_tables();
    static std::uint16_t bad[sizeof calc_states / sizeof calc_states[0]];
    std::copy(std::begin(calc_states), std::end(calc_states), bad);
    bad[0] = 60;  // state 1 claims more entries than the table holds
    p.states = bad;
    EXPECT_THROW(p.parse(), rt_exception);
}

}  // namespace
