// The lexer of the script reader: tokens, keywords, names and "#" directives.
//
// readsymbol turns the tokenizer's tokens into the grammar's terminals and
// fills the value cell of each.  Names are upper-cased, matched against the
// reader's keywords (hash first, then text), then against the built-in
// names, then against the problem's scopes; a name found nowhere gets a new
// record of kind NULL that the reader keeps until an action adopts it.
// "#INCLUDE" opens a file of the include group and reading goes on in it;
// its end continues the including file just after the directive.
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/openwatch.h"
#include "expr/trees/optable.h"
#include "expr/trees/trees.h"
#include "reader/rdpde.h"

namespace {

// The terminal of a one-character token ('#' is handled apart).
int char_symbol(int c) {
    switch (c) {
        case '$': return 9;
        case '%': return 10;
        case '&': return 11;
        case '(': return 12;
        case ')': return 13;
        case '*': return 14;
        case '+': return 15;
        case ',': return 16;
        case '-': return 17;
        case '.': return 18;
        case '/': return 19;
        case ':': return 20;
        case ';': return 21;
        case '<': return 22;
        case '=': return 23;
        case '>': return 24;
        case '?': return 25;
        case '@': return 26;
        case '[': return 27;
        case ']': return 29;
        case '^': return 30;
        case '|': return 31;
        case '~': return 32;
        default: return pde::character;
    }
}

// The terminal of a two-character operator, 0 when the pair is none.
int pair_symbol(int c, int d) {
    if (c == '*' && d == '*') return 38;
    if (c == '*' && d == '+') return 37;
    if (c == '/' && d == '=') return 34;
    if (c == '/' && d == '/') return 39;
    if (c == '<' && d == '=') return 35;
    if (c == '<' && d == '>') return 34;
    if (c == '>' && d == '=') return 36;
    return 0;
}

// The largest decimal integer literal (nine digits).
constexpr std::int64_t max_decimal = 999999999;

}  // namespace

void parse_pde::lex_error(const char* msg, const char* extra) {
    textloc at = source.file() ? source.file()->location() : textloc{};
    Thrower::parse_error(at, msg, extra);
}

int parse_pde::next_raw() {
    int kind = source.next_token();
    if (int e = source.error_state) {
        source.error_state = btoken::err_none;
        switch (e) {
            case btoken::err_string: lex_error("Un-terminated String");
            case btoken::err_comment: lex_error("Un-terminated Comment");
            case btoken::err_overflow: lex_error("Integer Overflow (>9 digits)");
            case btoken::err_char: lex_error("Illegal Character");
            default: break;  // a declaration fault of the tokenizer
        }
    }
    return kind;
}

int parse_pde::find_keyword(const bstring& name, std::uint32_t hash) const {
    for (int k = 1; k <= kwstate.count(); ++k)
        if (kwhash[k] == hash && kwstate[k] == name) return kwbase + k;
    return 0;
}

int parse_pde::resolve_name(parsevalue& cell) {
    QV_TRACE("parse_pde::resolve_name");
    std::uint32_t h = bstring::hash_text(cell.text.c_str());
    if (idrec* r = ids.find_name(cell.text.view(), h)) {
        cell.ident = r;
        bool function = r->kind == ids::Function || r->kind == ids::DifferentialOp || r->kind == ids::DifferentialFunc;
        return function ? pde::func_ident : pde::identifier;
    }
    if (scopes)
        if (auto* r = dynamic_cast<idrec*>(scopes->find(cell.text.view(), h))) {
            cell.ident = r;
            switch (r->kind) {
                case ids::Function:
                case ids::DifferentialOp:
                case ids::DifferentialFunc: return pde::func_ident;
                case ids::FunctionParameter: return pde::ufunc_ident;
                case ids::PointParameter: return pde::point_ident;
                case ids::StringParameter: return pde::string_ident;
                default: return pde::identifier;
            }
        }
    auto fresh = std::make_unique<idrec>(cell.text.c_str(), h);
    fresh->value = trees::make_node(ops::realzero);
    cell.ident = fresh.get();
    loose_.push_back(std::move(fresh));
    return pde::identifier;
}

void parse_pde::pop_scope() {
    QV_TRACE("parse_pde::pop_scope");
    SYMtable* inner = scopes->innermost();
    parsevalue* ahead = held ? &cells[held] : nullptr;
    bool stale = false;
    if (inner && ahead && ahead->ident && ahead->text.length > 0) {
        SYMnode* found = inner->find(ahead->text.view(), bstring::hash_text(ahead->text.c_str()));
        stale = found && found == static_cast<SYMnode*>(ahead->ident);
    }
    scopes->pop();
    if (stale) {
        ahead->ident = nullptr;
        int symbol = resolve_name(*ahead);
        ahead->token = std::uint32_t(symbol);
        symbol_stack[held] = std::uint16_t(symbol);
    }
}

bool parse_pde::open_include(const bstring& name) {
    QV_TRACE("parse_pde::open_include");
    std::string given(name.view());
    std::string candidates[2];
    int n = 0;
    if (given.empty()) return false;
    if (given[0] == '/' || folder.length == 0) {
        candidates[n++] = given;
    } else {
        std::string f(folder.view());
        candidates[n++] = f + (f.back() == '/' ? "" : "/") + given;
        candidates[n++] = given;
    }
    bool irregular = false;
    for (int i = 0; i < n; ++i) {
        // An editor holding the file with unsaved changes saves it first, so the run reads what the user sees.
        before_open(candidates[i].c_str());
        struct stat st;
        if (::stat(candidates[i].c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            irregular = true;
            continue;
        }
        if (st.st_size > max_file_bytes)
            lex_error(("Include file " + given + " is too large to read (more than 64 MB)").c_str());
        // One name per file, so that a file reached by two paths is still the same file.
        std::string path = candidates[i];
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
        if (files.depth() > max_include_depth)
            lex_error(("Include files nested more than 100 deep: " + given).c_str());
        if (!files.nest_file(path.c_str(), nullptr)) continue;
        if (files.current()->more_lines())
            Thrower::parse_error(textloc{files.current(), 1, textfile::script_line_limit + 1},
                                 ("Include file " + given + " has more lines than can be read (65536)").c_str());
        return true;
    }
    if (irregular) lex_error(("Include file " + given + " is not a regular file").c_str());
    return false;
}

int parse_pde::readsymbol(int n) {
    QV_TRACE("parse_pde::readsymbol");
    parsevalue& cell = cells[n];
    cell.clear();
    int symbol = -1;
    std::optional<textloc> sharp_at;  // where a "#" directive began
    while (symbol < 0) {
        sharp_at.reset();
        int kind;
        if (pending > 0) {
            kind = pending_kind;
            --pending;
        } else {
            kind = next_raw();
        }
        switch (kind) {
            case btoken::tk_eof:
                if (files.pop_file()) {
                    source.bind(files.current(), listing_);
                    continue;
                }
                symbol = pde::eof;
                break;
            case btoken::tk_comment: continue;
            case btoken::tk_ident: {
                source.token_text.upcase();
                cell.text.copy(source.token_text);
                int k = find_keyword(cell.text, bstring::hash_text(cell.text.c_str()));
                symbol = k ? k : resolve_name(cell);
                break;
            }
            case btoken::tk_int: {
                std::int64_t v = source.int_value;
                bool hex = source.token_char == 'x';
                if (v < 0 || v > (hex ? std::int64_t(0xFFFFFFFF) : max_decimal))
                    lex_error("Integer Overflow (>9 digits)");
                cell.ival = std::int32_t(std::uint32_t(v));
                symbol = pde::integer;
                break;
            }
            case btoken::tk_string:
                cell.text.copy(source.string_text);
                symbol = pde::string;
                break;
            case btoken::tk_real:
                cell.number = source.real_value;
                symbol = pde::real;
                break;
            case btoken::tk_char: {
                int c = source.token_char;
                // Control characters other than white space belong to no token.
                if (c < 32 || c == 127) lex_error("Illegal Character");
                cell.ch = std::uint8_t(c);
                if (c != '#') {
                    symbol = char_symbol(c);
                    if (c == '*' || c == '/' || c == '<' || c == '>') {
                        int d = source.get_char();
                        if (int p = pair_symbol(c, d))
                            symbol = p;
                        else
                            source.put_back(d);
                    }
                    break;
                }
                // A directive: "#" and the token after it.  The token is
                // placed at the "#", not after the word read beyond it.
                if (source.file()) sharp_at = source.file()->location();
                int next = next_raw();
                if (next != btoken::tk_ident) {
                    pending = 1;
                    pending_kind = next;
                    symbol = pde::sharp;
                    break;
                }
                source.token_text.upcase();
                const bstring& word = source.token_text;
                if (word == "INCLUDE") {
                    int k = next_raw();
                    if (k != btoken::tk_string) {
                        symbol = pde::empty;
                        break;
                    }
                    bstring file;
                    file.copy(source.string_text);
                    if (!open_include(file)) lex_error("Missing Include File ", file.c_str());
                    source.bind(files.current(), listing_);
                    continue;
                }
                if (word == "CODED" || word == "DECODE")
                    lex_error("Coded script text is not supported: #", word.c_str());
                if (word == "UNCODED") continue;  // plain text already
                pending = 1;
                pending_kind = btoken::tk_ident;
                symbol = pde::character;
                break;
            }
            default: symbol = pde::character; break;
        }
    }
    cell.token = std::uint32_t(symbol);
    cell.pos = sharp_at ? *sharp_at : source.file() ? source.file()->location() : textloc{};
    return symbol;
}
