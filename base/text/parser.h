// The table-driven LR parsing engine shared by the system's languages.
//
// A grammar's reader derives from `parser`: it installs constant grammar
// tables, hands the engine terminal codes from its own tokenizer, reports
// syntax errors and performs the semantic action of every reduced rule on a
// value stack that it keeps parallel to the engine's symbol and state stacks.
// There is no syntax tree.
//
// Table format (all u16 in machine order):
//   states:  five u16 per state (numbered from 1): entry count n, count m of
//            shift-and-reduce entries (they come first), default lookahead
//            set d (0: none), default rule r, first entry index f;
//   rules:   three u16 per rule (numbered from 1; 0 means accept): action
//            code, right-hand-side length (at least 1), left-hand side;
//   entries: parallel symbol and target arrays; a shift-and-reduce entry's
//            target is a rule, a shift entry's target a state;
//   sets:    eight u32 per lookahead set (numbered from 1), most significant
//            bit first: symbol c is bit 31 - c % 32 of word c / 32;
//   names:   41-byte NUL-terminated records, one per symbol (not read here).
// A state reduces by its default rule only when the lookahead is not among
// its entries and belongs to its default set; anything else is an error.
#pragma once

#include <cstdint>

// The LR parsing engine that a grammar's reader derives from.
class parser {
public:
    // Width of one symbol-name record.
    static constexpr int name_width = 41;
    // Terminal numbers stay below this (the size of a lookahead set).
    static constexpr int set_bits = 256;

    parser();
    parser(const parser&) = delete;
    parser& operator=(const parser&) = delete;
    // Frees both stacks (the delete-stack hook is not called).
    virtual ~parser();

    // The next terminal code; its value goes into the subclass's cell at pos.
    virtual int next_token(int pos) = 0;
    // Reports a syntax error in `state` on `lookahead`; `entries` is the
    // state's entry-symbol list of `count` symbols.
    virtual void syntax_error(int state, int lookahead, const std::uint16_t* entries, int count,
                              int last_terminal) = 0;
    // The least number of positions added when the stacks are full (they at
    // least double each time, so that deep input grows them in few steps).
    virtual int stack_step() { return 100; }
    // The deepest stack a parse may reach; one more position calls too_deep.
    virtual int max_depth() { return 1 << 28; }
    // Raises the error for a parse deeper than max_depth (when it returns, the
    // engine raises "Parser stack overflow").
    virtual void too_deep() {}
    // Grows the subclass's value stack to positions 0..capacity.
    virtual void grow_stack(int /*capacity*/) {}
    // Releases the subclass's value stack.
    virtual void delete_stack() {}
    // Moves the value cell at `from` to `to`.
    virtual void copy_stack(int /*to*/, int /*from*/) {}
    // Clears one value cell (the engine itself never calls it).
    virtual void clear_cell(int /*pos*/) {}
    // Performs rule action `action` on the values at first .. first + extra;
    // the left-hand side's value is left at `first`.
    virtual void reduce(int action, int first, int extra) = 0;
    // Fills the grammar header and tables; returns their size in bytes.
    virtual long install_tables() = 0;

    // Parses one whole input: returns on acceptance or after the first
    // syntax error has been reported (then the error flag is set).
    void parse();
    // Recovery after a syntax error: discards tokens and pops states until a
    // state can take the lookahead.
    void parserror();
    // Pushes the next symbol: the held lookahead, else a new token.
    void next_symbol();
    // Stores a byte flag that nothing reads; returns the previous one.
    std::uint8_t set_flag(std::uint8_t flag);
    // Kept for the grammar readers; they do nothing.
    void writerm() {}
    void showstack() {}

    // Whether the last parse reported a syntax error.
    bool failed() const { return error_flag != 0; }

    // Grammar header, filled by install_tables.
    const char* grammar_name = "empty";
    int state_count = 0;
    int rule_count = 0;
    int count1 = 0;  // for the subclass (the number of nonterminals)
    int count2 = 0;  // for the subclass
    int entry_count = 0;
    int set_count = 0;
    int count3 = 0;  // for the subclass
    int action_count = 0;
    int last_terminal = 0;
    int last_symbol = 0;
    const std::uint16_t* states = nullptr;         // 5 per state
    const std::uint16_t* rules = nullptr;          // 3 per rule
    const std::uint16_t* entry_symbols = nullptr;  // entry_count
    const std::uint16_t* entry_targets = nullptr;  // entry_count
    const std::uint32_t* lookahead_sets = nullptr; // 8 per set
    const char* symbol_names = nullptr;            // name_width per symbol

    // Parse state.
    int top = 0;
    int held = 0;  // position of a lookahead set aside by a default reduction
    std::uint16_t* symbol_stack = nullptr;
    std::uint16_t* state_stack = nullptr;
    int capacity = 0;
    int current_rule = 0;
    int current_lookahead = 0;
    int current_state = 0;
    std::uint8_t error_flag = 0;

private:
    // Whether state s's default set holds symbol a.
    bool in_default_set(int s, int a) const;
    // The 1-based entry of state s for symbol a; 0 when it has none.
    int find_entry(int s, int a) const;
    // Replaces positions first .. top by the left-hand side of rule r.
    void reduce_rule(int r, int first);
    void free_stacks();
    // Raises when a table names a state, rule or set that does not exist.
    void check_state(int s) const;

    std::uint8_t flag_ = 0;
};
