// The script reader: the LR parser of the problem-descriptor language.
//
// parse_pde reads one problem script into the problem it is given.  It is
// the LR engine (base/text/parser.h) over the generated tables of the grammar
// "pde" (reader/grammar/pdetables.h), with the lexer of reader/grammar/rdlex.cpp as its
// next-token operation, a value cell (parsevalue) for every stack entry, and
// a reduce dispatcher that calls exactly one semantic action per reduced
// rule (reader/grammar/pdeactions.h).  There is no syntax tree: each action builds
// its part of the problem in place.  The first script error, lexical,
// syntactic or raised by an action, ends the read as an rt_exception of
// code 100 with its position.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/containers/dvector.h"
#include "base/containers/uvector.h"
#include "base/text/bstring.h"
#include "base/text/bstringvector.h"
#include "base/text/parser.h"
#include "base/text/symtable.h"
#include "base/text/textfile.h"
#include "expr/symbolic/modifier.h"
#include "expr/tables/tablemods.h"
#include "expr/trees/treevector.h"
#include "reader/forloops.h"
#include "reader/grammar/ftoken.h"
#include "reader/grammar/idtable.h"
#include "reader/rdplot.h"
#include "reader/rdbound.h"

class parse_pde;
class problem_base;
class formulas;
class tree;
class reader_problem;
class evalcontext;

// Symbol numbers of the grammar "pde" that the reader itself uses.
namespace pde {
enum symbol : int {
    empty = 0, eof = 1, identifier = 2, integer = 3, character = 4, string = 5, real = 6,
    sharp = 8, lparen = 12, rparen = 13, lbracket = 27, rbracket = 29, func_ident = 40, ufunc_ident = 41,
    point_ident = 42, string_ident = 43,
    first_keyword = 44, last_terminal = 209, goal = 210, last_symbol = 396,
};
}  // namespace pde

// The value cell of one parse-stack entry.  A cell owns its tree, text,
// lists and number lists (an action that keeps one moves it out and leaves
// the field empty); it never owns its identifier record.
struct parsevalue {
    std::uint32_t token = 0;    // the grammar symbol the cell stands for
    std::uint8_t ch = 0;        // the character of a one-character token
    std::uint8_t count = 0;     // a small count kept by actions
    textloc pos;                // where the cell's symbol ends in the script
    idrec* ident = nullptr;     // the identifier record of a name token
    ::tree* tree = nullptr;     // an expression tree
    bstring text;               // the text of a string token or keyword
    double number = 0;          // a real literal's value, or a number an action keeps
    std::int32_t ival = 0;      // an integer literal's value, or an integer an action keeps
    double x = 0, y = 0, z = 0; // a point evaluated to numbers
    treevector list;            // a list of trees
    treevector2 grid;           // a list of tree lists
    dvector values, values2;    // two lists of numbers
    std::int32_t depth = 0;     // nesting levels of the cell's tree, a sum chain one level (0: none)

    parsevalue() = default;
    parsevalue(const parsevalue&) = delete;
    parsevalue& operator=(const parsevalue&) = delete;
    // Frees what the cell still owns.
    ~parsevalue() { clear(); }

    // Frees what the cell owns and sets every field to zero or empty.
    void clear();
    // Moves a cell into an empty one: the plain fields are copied, the
    // owned ones moved, leaving them empty in `from`.
    static void transfer(parsevalue& to, parsevalue& from);
    // Action 285: the first cell takes the position of the second.
    static void take_location(parse_pde& r, parsevalue& first, parsevalue& second);
};

// The value cells, numbered 0 .. capacity.
class parsevector {
public:
    parsevector() = default;
    parsevector(const parsevector&) = delete;
    parsevector& operator=(const parsevector&) = delete;
    ~parsevector() { release(); }

    // Grows to cells 0 .. max(count, capacity), moving the old cells; sets the count.
    void resize(int count, int capacity);
    // Destroys every cell.
    void release();
    // Cell i (0 .. capacity).
    parsevalue& operator[](int i) { return cells_[size_t(i)]; }
    int count() const { return count_; }
    int capacity() const { return capacity_; }

private:
    std::unique_ptr<parsevalue[]> cells_;
    int count_ = 0;
    int capacity_ = -1;
};

// The table reference being read: the file's reader and the table leaf,
// the modifiers written before it, the names a TABLEDEF defines and the
// script's names as the table file sees them.
struct table_read {
    table_reference ref;               // the reference (its reader owned here)
    table_modifiers mods;              // SPLINE, SMOOTH, BLOCK and SIMPLEX
    std::vector<idrec*> names;         // TABLEDEF names in order (records not owned)
    std::vector<textloc> name_pos;     // where each name stands
    std::unique_ptr<table_scope> scope;  // made on first use
    int tabulated = 0;                 // the record a TABULATE is filling (0: none)
    table_read() = default;
    table_read(const table_read&) = delete;
    table_read& operator=(const table_read&) = delete;
    ~table_read();
    // Drops an unfinished reference (its reader and leaf) and the modifiers.
    void reset();
};

// The reader of one problem's script.
class parse_pde : public parser {
public:
    // The common messages that many actions raise, in this order.
    static const char* const messages[16];
    // Include files: deepest nesting and the largest file read.
    static constexpr int max_include_depth = 100;
    static constexpr long max_file_bytes = 64L << 20;

    // A reader for the problem (null: none) over its scope nest (null: the
    // reader makes and owns one with an outermost scope).
    explicit parse_pde(problem_base* problem = nullptr, symtab* scopes = nullptr);
    ~parse_pde() override;

    // Prepares a parse of the named script (from the lines when given,
    // else from disk): false when it cannot be opened.  A path that is not a
    // regular file, or too large, is refused the same way.
    bool initialize(const char* script_name, const bstringvector* lines = nullptr);
    // Pushes a text back in front of the script (read before its first character).
    void text_prelude(const char* text);
    // Disables the keyword of that name: it reads as an ordinary name.
    void disable_name(const char* name);
    // Enables a disabled keyword.
    void enable_name(const char* name);
    // Zeroes the two key words of the coded-script path.
    void clear_key() { key_[0] = key_[1] = 0; }
    // Reads the whole script: initialize, then the parse stage's order
    // (disable LAMBDA, MODE and CELL_SIZE, a new innermost scope, the
    // prelude, END required) and the engine.  Script errors propagate.
    void read(const char* script_name, const char* prelude = nullptr, const bstringvector* lines = nullptr);

    // The engine's next token: the lexer.
    int next_token(int pos) override { return readsymbol(pos); }
    // Raises the positioned syntax error: the bracket, built-in and user
    // function messages, else the general one with the allowable symbols.
    void syntax_error(int state, int lookahead, const std::uint16_t* entries, int count,
                      int last_terminal) override;
    // Deepest parse stack and deepest expression tree a script may build.
    static constexpr int max_nesting = 10000;
    // The stacks grow by at least 200 entries.
    int stack_step() override { return 200; }
    // A script nested deeper than max_nesting ends with a positioned error.
    int max_depth() override { return max_nesting; }
    // Raises "Expression too deeply nested" at the current token.
    void too_deep() override;
    // Cells 0 .. highest, the old ones moved.
    void grow_stack(int highest) override { cells.resize(highest, highest); }
    // Releases the cells after an accepted script.
    void delete_stack() override { cells.release(); }
    // Moves a held look-ahead's cell.
    void copy_stack(int to, int from) override { parsevalue::transfer(cells[to], cells[from]); }
    // Empties one cell.
    void clear_cell(int pos) override { cells[pos].clear(); }
    // Calls the action of the reduced rule on its cells, then empties all
    // but the first, which holds the result.
    void reduce(int action, int first, int extra) override;
    // Installs the tables of the grammar "pde"; returns their byte size.
    long install_tables() override;

    // The lexer: empties cell n, reads the next terminal into it and returns its symbol.
    int readsymbol(int n);
    // Called by an action that is not built yet: counts the reduction.
    void unbuilt() { ++unbuilt_count; }
    // Takes a name record the lexer made (the caller now owns it).
    idrec* adopt(idrec* name);
    // Closes the innermost scope.  A look-ahead name that the lexer resolved
    // to a record of that scope is resolved again, since the record goes.
    void pop_scope();
    // The symbol's name as this reader sees it (keywords in their current state).
    const char* symbol_name(int symbol) const;

    bstring scratch;            // clause texts cut from the script by the plot actions
    bstring batchdir;           // the folder of the script, for BATCH lists
    parsevector cells;          // the value cells, one per stack entry
    std::uint32_t table_bytes = 0;
    ftoken source;              // the character source
    problem_base* problem = nullptr;  // not owned
    formulas* forms = nullptr;        // the problem's analysed problem; not owned
    ::modifier modifier;        // the actions' expression-analysis context, bound to the problem
    std::int32_t tabstate[2] = {0, 0};
    textfilegroup files;        // the script and its include files
    symtab* scopes = nullptr;   // the problem's identifier scopes; not owned unless made here
    std::int32_t pending = 0;   // tokens to deliver again
    std::int32_t pending_kind = 0;
    std::int32_t errors = 0;    // syntax errors reported
    std::int32_t kwbase = 0;    // the last symbol before the first keyword
    uvector kwhash;             // hash of each keyword's current name, 1 .. last terminal - kwbase
    bstringvector kwstate;      // each keyword's current name ("@" first: disabled)
    idtable ids;                // the built-in names
    std::int32_t component_ops[4] = {0, 0, 0, 0};
    std::uint8_t end_required = 0;
    bstring folder;             // the folder of the script, "" for the current folder
    bstring script_path;        // the script file as it was opened, for BATCH lists
    bool for_run = false;       // the read prepares a run: INITIAL EQUATIONS, which no solver reads, are refused

    // The section state that the actions share (zero at the start of every read).
    std::int32_t section = 0;        // the section being read (0 none, TITLE or COORDINATES)
    std::int32_t region = 0;         // the current region, 0 = global
    std::int32_t layer = 0;          // the current layer, 0 = none
    std::int32_t stage_count = 0;    // values read so far in the current STAGED list
    std::int32_t declared_rows = 0, declared_columns = 0;  // ARRAY or MATRIX sizes, 0 = none
    std::int32_t arg_count = 0;      // arguments of the function being defined
    idrec* arg_names[11] = {};       // their identifiers, slots 1 to 10
    idrec* outer_names[11] = {};     // the identifiers they hide
    std::int32_t sum_count = 0;      // SUM forms read so far; each takes the next number
    double declared_values = 0;      // array and matrix values declared so far
    std::uint8_t time_range_set = 0; // an end time has been given
    std::uint8_t has_time_derivative = 0;  // the equation being read has a time derivative
    forloops loops;                  // the open REPEAT loops, innermost last
    plot_state plot;                 // the plot sections' state (reader/rdplot.h)
    boundary_state boundary;         // the BOUNDARIES section's state
    table_read tabling;              // the table reference being read
    // The problem as the actions see it: the bound problem when it is a
    // reader_problem, else one the reader owns (reader/rdproblem.h).
    reader_problem& data();
    // The evaluation context in which the actions evaluate constants.
    evalcontext& context();
    // Called before every reduction's action with the rule and its cells as
    // the action receives them (development aid: qvparse and the tests read
    // the expressions that reach the definitions and equations).
    void (*observer)(parse_pde& r, int rule, parsevalue* cells, int count) = nullptr;

    // Development aids: the rules reduced, in order, while record_rules is
    // set, and the reductions that reached an action not built yet.
    bool record_rules = false;
    std::vector<int> reduced_rules;
    long unbuilt_count = 0;
    long reductions = 0;

private:
    // Opens an include file beside the script, else as named; false when neither opens.
    bool open_include(const bstring& name);
    // The tokenizer's next token; its scanning faults raise their script errors.
    int next_raw();
    // Raises a script error at the current position of the text.
    [[noreturn]] void lex_error(const char* msg, const char* extra = nullptr);
    // Resolves a name that is no keyword into its symbol and record.
    int resolve_name(parsevalue& cell);
    // The keyword symbol of an upper-case name and its hash, 0 when none.
    int find_keyword(const bstring& name, std::uint32_t hash) const;
    // Sets a keyword's name and recomputes its hash.
    void rename_keyword(int k, const char* name);

    std::uint32_t key_[2] = {0, 0};   // the coded-script path's key words
    FILE* listing_ = nullptr;          // where every line read is echoed
    std::unique_ptr<symtab> own_scopes_;
    std::vector<std::unique_ptr<idrec>> loose_;  // names the lexer made and no action took
    std::unique_ptr<reader_problem> own_problem_;  // when the bound problem is no reader_problem
    std::unique_ptr<evalcontext> context_;         // made on first use
    std::vector<std::pair<const ::tree*, int>> depth_walk_;  // the depth walk's stack, kept between reductions
    // The nesting levels of a reduction's result tree (a chain of sums
    // counts as one level): a walk that stops at the operand cells' trees,
    // whose levels are known.
    int result_depth(const ::tree* t, const ::tree* const* roots, const int* depths, int n);
    // Empties the section state, the loops and the sum counter for a new read.
    void reset_state();
    long counted_bytes_ = 0;
};
