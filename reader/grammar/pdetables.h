// The generated grammar tables of the problem-descriptor language.
//
// reader/grammar/pdetables.cpp is written by tools/lalrgen from reader/grammar/pde.grammar:
// the LALR(1) tables in the form the LR engine reads (base/text/parser.h) and
// the dispatch that calls the action function of a reduced rule.  The tables
// are constant and shared by every reader.
#pragma once

#include <cstdint>

class parse_pde;
struct parsevalue;

// One grammar's tables and their sizes.
struct grammar_tables {
    const char* name;             // the grammar's name
    int state_count;              // states, numbered from 1
    int rule_count;               // rules, numbered from 1
    int entry_count;              // entries, a closing zero entry included
    int set_count;                // look-ahead sets, numbered from 1
    int action_count;             // highest action number
    int last_terminal;            // symbols 0 .. last_terminal are terminals
    int last_symbol;              // the last nonterminal
    int conflict_count;           // shift/reduce conflicts resolved by shifting
    const std::uint16_t* states;  // 5 per state
    const std::uint16_t* rules;   // 3 per rule: action, length, left-hand side
    const std::uint16_t* entry_symbols;
    const std::uint16_t* entry_targets;
    const std::uint32_t* sets;    // 8 words per set
    const char* names;            // 41 bytes per symbol
    long bytes;                   // byte size of the tables
};

// The tables of the grammar "pde".
extern const grammar_tables pde_grammar;

// Calls the function of an action with the reader and the cells c[0] ..
// c[n-1] of its rule; false for action 0 and numbers that name no action.
bool pde_dispatch(parse_pde& r, int action, parsevalue* c);
