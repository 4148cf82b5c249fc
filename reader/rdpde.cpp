// The reader frame: construction, the value cells, the reduce dispatch and
// the syntax-error report.
#include "reader/rdpde.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/records/problembase.h"
#include "expr/eval/evalcontext.h"
#include "expr/trees/optable.h"
#include "expr/trees/trees.h"
#include "expr/trees/treewalk.h"
#include "reader/grammar/pdeactions.h"
#include "reader/grammar/pdetables.h"
#include "reader/rdproblem.h"

// Readies a table-driven parser for one script and supports it while it runs. The constructor
// installs the grammar tables and builds a private, renamable copy of the keywords. A read then
// opens the script, resets files, scopes and keywords, pushes any prelude in front of the text and
// starts the parse. During the parse, a reduction runs its grammar action over a row of value
// cells, leaves the result in the first cell and measures how deeply its tree nests. Problems are
// reported through Thrower with a place in the script where one is known.
const char* const parse_pde::messages[16] = {
    "FUNCTION NOT IMPLEMENTED",
    "Name has already been defined",
    "BAD DEFINITION",
    "Undefined Name",
    "Wrong Number of Arguments",
    "The name of a VARIABLE is required",
    "Only Integrals may be constrained",
    "A Constant value is required",
    "This SECTION may not be duplicated",
    "The number of equations\ndoes not match the number of variables",
    "This name cannot be redefined",
    "This construct is not allowed here",
    "FOR..ENDFOR has been renamed to REPEAT..ENDREPEAT",
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): this message and the next span two literals each
    "RANGE is no longer supported.\nUse (THRESHOLD=<smallest meaningful variation>).\nor just (<smallest "
    "meaningful variation>).\nA threshold is unnecessary in steady state.",
    "This form is no longer supported.\nUse (THRESHOLD=<smallest meaningful variation>)\nor just (<smallest "
    "meaningful variation>).A threshold is unnecessary in steady state.",
    "This form is allowed only in time-dependent problems.",
};

// Destroys the tree the cell still holds, so a tree that is to live on must be taken out of the
// cell first. The ident pointer is only dropped; its record is not freed here.
void parsevalue::clear() {
    token = 0;
    ch = count = 0;
    pos = textloc{};
    ident = nullptr;
    trees::destruct_tree(&tree);
    text.release();
    number = x = y = z = 0;
    ival = 0;
    list.release(true);
    grid.Release(true);
    values.release();
    values2.release();
    depth = 0;
}

// Owned contents move and plain fields are copied. The old to.tree is overwritten without being
// destroyed, so the target must hold no tree, and the two cells must be distinct or the tree
// pointer is lost.
void parsevalue::transfer(parsevalue& to, parsevalue& from) {
    to.token = from.token;
    to.ch = from.ch;
    to.count = from.count;
    to.pos = from.pos;
    to.ident = from.ident;
    to.number = from.number;
    to.ival = from.ival;
    to.x = from.x;
    to.y = from.y;
    to.z = from.z;
    to.tree = from.tree;
    // Leaves one owner; otherwise clearing both cells would destroy the same tree twice.
    from.tree = nullptr;
    to.text.move(from.text);
    to.list.take(from.list);
    to.grid.Take(from.grid);
    to.values.move(from.values);
    to.values2.move(from.values2);
    to.depth = from.depth;
    from.depth = 0;
}

void parsevalue::take_location(parse_pde& /*r*/, parsevalue& first, parsevalue& second) { first.pos = second.pos; }

// Action 375, the reserved word CELL_SIZE: a cell-size leaf at the word's
// position.  The keyword starts disabled and every parse disables it again,
// so scripts read CELL_SIZE as an ordinary name.
void rdexpr::cellsizevar(parse_pde& /*r*/, parsevalue& word) {
    trees::destruct_tree(&word.tree);
    word.tree = trees::make_node(ops::cellsize);
    word.tree->position = word.pos;
}

// Storage only grows, and a smaller count keeps the cells beyond it as they are. Growth moves the
// cells to a new array, so references to cells taken earlier no longer hold.
void parsevector::resize(int count, int capacity) {
    QV_TRACE("parsevector::resize");
    int cap = std::max(count, capacity);
    if (cap > capacity_) {
        // Cells run from 0 to the capacity inclusive, hence the extra one. After release() the
        // capacity is -1, so growing to 10 allocates and counts 11 cells, and the transfer loop
        // moves none.
        auto grown = std::make_unique<parsevalue[]>(size_t(cap) + 1);
        count_allocated(std::int64_t(sizeof(parsevalue)) * (cap - capacity_));
        for (int i = 0; i <= capacity_; ++i) parsevalue::transfer(grown[size_t(i)], cells_[size_t(i)]);
        cells_ = std::move(grown);
        capacity_ = cap;
    }
    count_ = count;
}

// The capacity test lets a second call pass without subtracting the bytes again.
void parsevector::release() {
    if (capacity_ >= 0) count_allocated(-std::int64_t(sizeof(parsevalue)) * (capacity_ + 1));
    cells_.reset();
    count_ = 0;
    capacity_ = -1;
}

// A null nest makes the parser create and own its scopes with one level opened; a given one is
// used but not owned.
parse_pde::parse_pde(problem_base* prob, symtab* nest) : problem(prob), scopes(nest) {
    QV_TRACE("parse_pde::parse_pde");
    if (problem) forms = problem->forms;
    if (!scopes) {
        own_scopes_ = std::make_unique<symtab>();
        scopes = own_scopes_.get();
        scopes->nest();
    }
    // Must come before the keyword scan, which reads last_terminal and symbol_names set by this
    // call.
    table_bytes = std::uint32_t(install_tables());
    counted_bytes_ = long(sizeof(parse_pde)) + long(table_bytes);
    count_allocated(counted_bytes_);
    modifier.setup(problem, 0, 0);
    // The keywords follow the last symbol whose name does not begin with a capital.
    kwbase = 0;
    // Stops at the first capitalised name. If symbols 1 to 40 begin otherwise and 41 has a
    // capital, kwbase is 40 and keyword k is symbol 40 + k. With no capitalised name, n is 0.
    for (int s = 1; s <= last_terminal; ++s) {
        char c = symbol_names[s * name_width];
        if (c >= 'A' && c <= 'Z') break;
        kwbase = s;
    }
    int n = last_terminal - kwbase;
    kwhash.create(n);
    kwstate.create(n);
    for (int k = 1; k <= n; ++k) {
        // The names are copied so that a keyword can be renamed for this parser without touching
        // the shared grammar tables.
        kwstate[k].assign(symbol_names + (kwbase + k) * name_width);
        kwhash[k] = bstring::hash_text(kwstate[k].c_str());
    }
    ids.add_builtins();
    ids.add_pi();
    component_ops[1] = ops::vxcomp;
    component_ops[2] = ops::vycomp;
    component_ops[3] = ops::vzcomp;
}

// Records already handed out by adopt() are no longer in loose_, so their trees are left to the
// new owner. The bytes subtracted are the same figure the constructor added, which keeps the count
// balanced.
parse_pde::~parse_pde() {
    for (auto& r : loose_) trees::destruct_tree(&r->value);
    loose_.clear();
    files.destruct();
    cells.release();
    count_allocated(-counted_bytes_);
}

// Points the parser at the shared grammar tables without copying them, and returns their size for
// the memory count.
long parse_pde::install_tables() {
    const grammar_tables& g = pde_grammar;
    grammar_name = g.name;
    state_count = g.state_count;
    rule_count = g.rule_count;
    count1 = g.last_symbol - g.last_terminal;
    entry_count = g.entry_count;
    set_count = g.set_count;
    action_count = g.action_count;
    last_terminal = g.last_terminal;
    last_symbol = g.last_symbol;
    states = g.states;
    rules = g.rules;
    entry_symbols = g.entry_symbols;
    entry_targets = g.entry_targets;
    lookahead_sets = g.sets;
    symbol_names = g.names;
    return g.bytes;
}

const char* parse_pde::symbol_name(int s) const {
    // Keywords come from kwstate so that messages show their current, possibly renamed, text. With
    // kwbase 40, symbol 43 reads kwstate[3].
    if (s > kwbase && s <= last_terminal && s - kwbase <= kwstate.count()) return kwstate[s - kwbase].c_str();
    if (s < 0 || s > last_symbol) return "?";
    return symbol_names + s * name_width;
}

// Text and hash change together, since a hash kept from the old name would not match the new text.
// Keywords count from 1.
void parse_pde::rename_keyword(int k, const char* name) {
    kwstate[k].assign(name);
    kwhash[k] = bstring::hash_text(name);
}

// Turns MODE into @MODE, whatever the case of the given name. Repeating the call changes nothing,
// because @MODE no longer equals MODE. The '@' also keeps the word out of the symbols listed by
// syntax_error().
void parse_pde::disable_name(const char* name) {
    QV_TRACE("parse_pde::disable_name");
    bstring up;
    up.assign(name);
    up.upcase();
    for (int k = 1; k <= kwstate.count(); ++k)
        if (kwstate[k] == up) {
            std::string disabled = "@";
            disabled += up.view();
            rename_keyword(k, disabled.c_str());
        }
}

// Undoes disable_name() by looking for the '@' form; a keyword that is not disabled stays as it
// is.
void parse_pde::enable_name(const char* name) {
    QV_TRACE("parse_pde::enable_name");
    bstring up;
    up.assign(name);
    up.upcase();
    std::string disabled = "@";
    disabled += up.view();
    for (int k = 1; k <= kwstate.count(); ++k)
        if (kwstate[k] == disabled.c_str()) rename_keyword(k, up.c_str());
}

namespace {

// The folder part of a path ("" when it has none).
std::string folder_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (!slash) return "";
    // For "/a.txt" the substring below would be empty and read as no folder, so the root is
    // returned by itself. "/x/a.txt" gives "/x".
    if (slash == path) return "/";
    return std::string(path, size_t(slash - path));
}

}  // namespace

// Returns false when there is no name, no regular file or the file cannot be nested; an oversized
// script is reported through Thrower instead. When lines are supplied the disk is not checked, and
// the name still sets the folder and script path.
bool parse_pde::initialize(const char* script_name, const bstringvector* lines) {
    QV_TRACE("parse_pde::initialize");
    pending = 0;
    clear_key();
    files.destruct();
    // Unbinds the source so that it does not go on pointing at a file just destroyed, even if a
    // return below ends the call early.
    source.bind(nullptr, nullptr);
    if (!script_name) return false;
    if (!lines) {
        struct stat st;
        if (::stat(script_name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        if (st.st_size > max_file_bytes)
            Thrower::parse_error_noloc("Script file is too large to read (more than 64 MB): ", script_name);
    }
    if (!files.nest_file(script_name, lines)) return false;
    files.current()->rewind();
    if (files.current()->more_lines())
        Thrower::parse_error(textloc{files.current(), 1, textfile::script_line_limit + 1},
                             "Script file has more lines than can be read (65536): ", script_name);
    folder.assign(folder_of(script_name).c_str());
    script_path.assign(script_name);
    batchdir.copy(folder);
    listing_ = current_context()->log_stream;
    source.bind(files.current(), listing_);
    return true;
}

void parse_pde::text_prelude(const char* text) {
    QV_TRACE("parse_pde::text_prelude");
    textfile* f = files.current();
    if (!f || !text) return;
    // Characters are pushed back last to first so that they are read in order: for "ab", 'b' goes
    // in first and 'a' comes out first. The cast keeps bytes above 127 from becoming negative
    // where char is signed.
    for (size_t i = std::strlen(text); i > 0; --i) f->unget((unsigned char)text[i - 1]);
}

void parse_pde::read(const char* script_name, const char* prelude, const bstringvector* lines) {
    QV_TRACE("parse_pde::read");
    if (!initialize(script_name, lines))
        Thrower::parse_error_noloc("Can't Open File: ", script_name ? script_name : "");
    // Repeated for each read, because enable_name() may have switched these words on since the
    // last one.
    disable_name("LAMBDA");
    disable_name("MODE");
    disable_name("CELL_SIZE");
    // The names of an earlier read go with its scopes: every read starts above the outermost.
    while (scopes->count > 1) scopes->pop();
    scopes->nest();
    files.reset(listing_);
    source.bind(files.current(), listing_);
    clear_key();
    // Follows the file reset and the binding, so the pushed-back text goes to the file that is
    // about to be parsed.
    text_prelude(prelude);
    end_required = 1;
    reduced_rules.clear();
    reset_state();
    try {
        parse();
    } catch (const std::bad_alloc&) {
        // The read ends; the program and its other runs go on.
        textloc at = source.file() ? source.file()->location() : textloc{};
        Thrower::parse_error(at, "Out of memory reading the script");
    }
}

// Passes ownership of a loose record to the caller, or returns null if the record is not in
// loose_. The search starts at the newest.
idrec* parse_pde::adopt(idrec* name) {
    for (size_t i = loose_.size(); i > 0; --i)
        if (loose_[i - 1].get() == name) {
            // Released before the erase, which would otherwise delete the record along with its
            // slot.
            idrec* r = loose_[i - 1].release();
            loose_.erase(loose_.begin() + long(i - 1));
            return r;
        }
    return nullptr;
}

void parse_pde::too_deep() {
    textloc at = source.file() ? source.file()->location() : textloc{};
    Thrower::parse_error(at, "Expression too deeply nested");
}

// Finds the number of levels in a tree with its own stack instead of recursion, so a deep tree
// cannot exhaust the call stack. The tree must not be null. Operands whose depth is already known
// are not walked again.
int parse_pde::result_depth(const ::tree* t, const ::tree* const* roots, const int* depths, int n) {
    int deepest = 0;
    depth_walk_.clear();
    depth_walk_.emplace_back(t, 1);
    while (!depth_walk_.empty()) {
        auto [node, level] = depth_walk_.back();
        depth_walk_.pop_back();
        int known = 0;
        for (int i = 0; i < n && !known; ++i)
            if (roots[i] == node) known = depths[i];
        if (known) {
            // The root of the known subtree already counts as one of its levels, hence the -1:
            // depth 5 met at level 3 reaches level 7.
            deepest = std::max(deepest, level - 1 + known);
            continue;
        }
        deepest = std::max(deepest, level);
        // A subref points into its own tree: its target is counted there.
        if (!trees::owns_operands(node)) continue;
        // The first operand of a sum that is itself a sum continues the same
        // chain (a + b + c ...): the walks follow such chains by a loop, so
        // a chain is as deep as the nesting its terms bring.
        for (int k = 1; k <= node->arity; ++k)
            if (const ::tree* c = node->operand(k))
                depth_walk_.emplace_back(c, k == 1 && trees::sum_link(node) && trees::sum_link(c) ? level : level + 1);
    }
    return deepest;
}

// The rule's operands are cells first to first + extra. The observer sees them before the action
// changes them. An action number outside 1 to action_count runs nothing, so the first cell passes
// through as the result.
void parse_pde::reduce(int action, int first, int extra) {
    QV_TRACE("parse_pde::reduce");
    ++reductions;
    if (record_rules) reduced_rules.push_back(current_rule);
    if (observer) observer(*this, current_rule, &cells[first], extra + 1);
    // The operand trees and their levels, so that the result's levels cost
    // only the nodes the action made.
    constexpr int most = 16;
    // Gathered before the action, which may move trees between cells, and before clear() wipes the
    // depths. Operands past the sixteenth are simply walked in full, which costs time but gives
    // the same depth.
    const ::tree* roots[most];
    int depths[most];
    int n = 0;
    for (int i = first; i <= first + extra && n < most; ++i)
        if (cells[i].tree && cells[i].depth > 0) {
            roots[n] = cells[i].tree;
            depths[n++] = cells[i].depth;
        }
    if (action >= 1 && action <= action_count) pde_dispatch(*this, action, &cells[first]);
    // Frees whatever trees the action left in the other cells, so an action that reuses an
    // operand's tree must take it out of its cell.
    for (int i = first + extra; i > first; --i) cells[i].clear();
    parsevalue& result = cells[first];
    result.depth = result.tree ? result_depth(result.tree, roots, depths, n) : 0;
    if (result.depth > max_nesting) Thrower::parse_error(result.pos, "Expression too deeply nested");
}

// Logs the state, then builds a message that depends on the offending symbol. The entries are the
// symbols listed as allowable, and those numbered above last are left out.
void parse_pde::syntax_error(int state, int symbol, const std::uint16_t* entries, int count, int last) {
    QV_TRACE("parse_pde::syntax_error");
    FILE* log = current_context()->log_stream;
    if (log)
        std::fprintf(log, "ERROR in state %d: GOT: %d(%s) WANTED: %d(%s)\n", state, symbol, symbol_name(symbol),
                     count > 0 ? entries[0] : 0, count > 0 ? symbol_name(entries[0]) : "");
    ++errors;
    textloc at = source.file() ? source.file()->location() : textloc{};
    // A nonzero held picks the cell; otherwise it is the top one. Only the two function messages
    // use its text.
    const parsevalue& cell = cells[held ? held : top];
    std::string msg, list;
    if (symbol == pde::lbracket || symbol == pde::rbracket) {
        msg = std::string("Illegal symbol encountered in input:  ") + symbol_name(symbol) +
              "\nVersion 6 no longer allows brackets in place of parens.";
    } else if (symbol == pde::func_ident) {
        msg = std::string("The built-in function ") + cell.text.c_str() + " cannot be used here.";
    } else if (symbol == pde::ufunc_ident) {
        msg = std::string("The user-defined function ") + cell.text.c_str() + " cannot be used here.";
    } else {
        msg = std::string("Quorvan grammar does not allow '") + symbol_name(symbol) + "' in this location.\n";
        // A '(' still on the stack has not been closed.  Default reductions
        // often leave ')' out of the state's entries, so name it here.
        int open = 0;
        // Searches from the top down, so the innermost open '(' is the one named. The search is
        // skipped when the offending symbol is itself ')'.
        if (symbol != pde::rparen)
            for (int i = top; i >= 1 && !open; --i)
                if (symbol_stack && symbol_stack[i] == pde::lparen) open = i;
        bool listed = false;
        list = "Allowable symbols include:\n";
        for (int i = 0; i < count; ++i) {
            int s = entries[i];
            const char* name = symbol_name(s);
            if (s <= last && name[0] != '@') list += std::string(name) + "\n";
            if (s == pde::rparen) listed = true;
        }
        if (open) {
            const textloc& p = cells[open].pos;
            msg += "The '(' at line " + std::to_string(p.line) + " col " + std::to_string(p.column) +
                   " is not closed: a ')' may be missing.\n";
            // Added only if the state's entries did not include it, so ')' is not listed twice.
            if (!listed) list += std::string(symbol_name(pde::rparen)) + "\n";
        }
    }
    Thrower::parse_error(at, msg.c_str(), list.empty() ? nullptr : list.c_str());
}
