// Table files: the scanner, the reader of the table grammar and its
// actions, and the table records.
//
// The grammar (one to three coordinate blocks, then data sections):
//   table:    coordata <eof>
//   coordata: coords data | coordata data
//   coords:   coord | coords coord
//   coord:    <ident> <integer> | <string> <integer> | coord number
//   data:     "DATA" | data number
//   number:   <integer> | <float> | <plus> number | <minus> number
// is read by a direct reader: coordinate blocks first, then sections.
#include "expr/tables/tables.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/runtime/platform.h"
#include "base/runtime/rtexception.h"
#include "base/text/openwatch.h"
#include "expr/records/identity.h"
#include "expr/records/params.h"
#include "expr/trees/trees.h"

namespace {

const char* repair = "\nPlease EXIT Quorvan to repair the file.";

bool starts_number(int sym) {
    // A sign counts as the start of a number, which is how parse tells a continuing list from the
    // next block or section.
    return sym == parse_table::s_integer || sym == parse_table::s_float || sym == parse_table::s_plus ||
           sym == parse_table::s_minus;
}

}  // namespace

ttoken::ttoken() {
    set_defaults();
    set_quote('\'');
    set_quote('"');
    set_comment("{}");
    set_comment("/**/");
    set_eol_comment("!");
    set_period();
}

parse_table::parse_table(Tablevec& list, table_scope* s, const textloc& at) : tables(list), scope(s), where(at) {}

parse_table::~parse_table() {
    // A grid is still held here only when reading stopped inside a data section; finish_data hands
    // a complete one to its table and clears the pointer.
    delete filling;
    if (file) textfile::retire(file);
}

void parse_table::set_selector(int code) {
    // Codes fill the first free slot, so selectors apply to the coordinate blocks in the order
    // given; once all three slots are taken a further code has no effect.
    for (auto& d : deps)
        if (d == 0) {
            d = std::uint16_t(code);
            return;
        }
}

bool parse_table::open(const char* name, const char* folder) {
    QV_TRACE("parse_table::open");
    // The name as given, then in the script's folder; a folder is refused before it is opened.
    bool dir = false;
    // The script's folder is tried only if the name as given is not found, the same order in which
    // the file is opened below.
    if (!platform::file_info(name, nullptr, &dir, nullptr) && folder && *folder)
        platform::file_info((std::string(folder) + "/" + name).c_str(), nullptr, &dir, nullptr);
    if (dir) Thrower::parse_error(where, (std::string("TABLE File ") + name + " is a folder, not a file").c_str());
    file = textfile::create();
    // A fault of the file's text found as it is read names the file.
    auto opened = [&](const char* path) {
        // Adds the file's name to the exception and passes it on; a fault in the text does not
        // lead to the second path being tried.
        try {
            return file->open(path, 10000);
        } catch (rt_exception& e) {
            mention_file(e, *file, "Table File", file->name().c_str());
            throw;
        }
    };
    // Before each attempt an editor holding the file with unsaved changes saves it.
    before_open(name);
    if (opened(name)) {
        scanner.attach(file);
        return true;
    }
    if (folder && *folder) {
        std::string path = std::string(folder) + "/" + name;
        before_open(path.c_str());
        if (opened(path.c_str())) {
            scanner.attach(file);
            return true;
        }
    }
    // A file found in neither place ends in a script error at the reference, so callers never see
    // a false result.
    std::string m = std::string("Missing TABLE File ") + name;
    Thrower::parse_error(where, m.c_str());
}

void parse_table::load(const char* name, const char* text) {
    // Takes the table's text from memory in place of open; the name is still needed for the
    // messages.
    file = textfile::create();
    file->init(name);
    file->load_text(text);
    scanner.attach(file);
}

// The position is the table file's own line and column, so the message names the file.
void parse_table::error(const char* msg) {
    const std::string in = file ? "\nin Table File '" + std::string(file->name().c_str()) + "'" : std::string();
    Thrower::parse_error(scanner.token_start(), msg, in.c_str());
}

void parse_table::errorf(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // A message longer than the buffer is cut at 511 characters, not written past its end.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    error(buf);
}

int parse_table::next_symbol() {
    for (;;) {
        int k = scanner.next_token();
        if (scanner.error_state != btoken::err_none) {
            int e = scanner.error_state;
            // Cleared before the error is raised, so the same fault is not reported again by a
            // later call.
            scanner.error_state = btoken::err_none;
            if (e == btoken::err_overflow) error("Integer Overflow (>9 digits)");
            if (e == btoken::err_string) error("Unterminated String");
            if (e == btoken::err_comment) error("Unterminated Comment");
            error("Illegal Character");
        }
        switch (k) {
        case btoken::tk_eof: return s_eof;
        case btoken::tk_ident: {
            // The keyword is matched on an upper-case copy, so "data" in any case opens a section.
            // A coordinate of that name must be quoted, because strings are returned without this
            // test.
            bstring up;
            up.copy(scanner.token_text);
            up.upcase();
            return up == "DATA" ? s_data : s_ident;
        }
        case btoken::tk_int:
            if (scanner.int_value > 999999999) error("Integer Overflow (>9 digits)");
            integer = scanner.int_value;
            return s_integer;
        case btoken::tk_char:
            if (scanner.token_char == '+') return s_plus;
            if (scanner.token_char == '-') return s_minus;
            // The error throws, so control does not fall into the string case below.
            error("Illegal Character");
        case btoken::tk_string: return s_string;
        case btoken::tk_real:
            number = scanner.real_value;
            if (number < 1e8 && number > -1e8) integer = std::int64_t(number + (number < 0 ? -0.5 : 0.5));
            return s_float;
        case btoken::tk_comment: continue;
        default: error("Illegal Symbol");
        }
    }
}

double parse_table::read_number(int sym) {
    bool negative = false;
    // Each minus flips the sign, so "- - 5" reads as 5 and "- + 3" as -3. The caller passes the
    // first symbol already read and must fetch the one after the number itself.
    while (sym == s_plus || sym == s_minus) {
        if (sym == s_minus) negative = !negative;
        sym = next_symbol();
    }
    double v;
    if (sym == s_integer) v = double(integer);
    else if (sym == s_float) v = number;
    else error("Illegal Symbol");
    return negative ? -v : v;
}

void parse_table::parse() {
    QV_TRACE("parse_table::parse");
    int sym = next_symbol();
    if (sym != s_ident && sym != s_string) error("Illegal Symbol");
    while (sym == s_ident || sym == s_string) {
        bstring name;
        // Copied before the next symbol is read, since scanning on replaces the scanner's text.
        name.copy(sym == s_ident ? scanner.token_text : scanner.string_text);
        if (next_symbol() != s_integer) error("Illegal Symbol");
        coord(name, integer);
        sym = next_symbol();
        while (starts_number(sym)) {
            coordreal(read_number(sym));
            sym = next_symbol();
        }
    }
    // At least one section is required, and a coordinate block after the first DATA is refused by
    // the end-of-file test below.
    if (sym != s_data) error("Illegal Symbol");
    while (sym == s_data) {
        data();
        sym = next_symbol();
        while (starts_number(sym)) {
            datareal(read_number(sym));
            sym = next_symbol();
        }
    }
    if (sym != s_eof) error("Illegal Symbol");
    // A section is completed by the start of the next one, so the last needs this call.
    finish_data();
}

void parse_table::finish_block() {
    // Catches a block with too few points; coordreal has already refused too many. It runs when
    // the next block or the first section starts, and does nothing before the first block.
    if (blocks > 0 && counter[blocks - 1] != declared[blocks - 1])
        error((std::string("Wrong Number of Coordinate Points") + repair).c_str());
}

void parse_table::coord(const bstring& name, std::int64_t count) {
    finish_block();
    if (blocks >= 3) error("A table has at most three coordinate blocks");
    ++blocks;
    int a = blocks - 1;
    bstring up;
    up.copy(name);
    up.upcase();
    if (!scope) error("NO NAME TABLE SELECTED.");
    // One number encodes what the axis depends on: a coordinate keeps its number, time is 4,
    // variable n is n + 4 and parameter n is n + 100. Variable 1 therefore gives 5. 0 means not
    // resolved.
    int code = 0;
    if (identity* id = scope->find(up.c_str())) {
        switch (id->kind) {
        case ids::Coordinate: code = id->number; break;
        case ids::Variable: code = id->number + 4; break;
        case ids::Parameter: code = id->number + 100; break;
        default: error("Unknown Dependency");
        }
    } else if (scope->is_time_name(up.c_str())) {
        scope->declare_time(up.c_str());
        code = 4;
    }
    counter[a] = 0;
    // Messages name the table that the next section would fill (targets count from 1), or the file
    // when there is none.
    const char* tname = cursor < targets.count() ? tables[targets[cursor + 1]].name.c_str() : file->name().c_str();
    if (count < 2) errorf("Table <%s> Has NO DATA\nPlease EXIT Quorvan and repair it.", tname);
    // The size is multiplied out with the earlier blocks and checked in 64 bits, before the count
    // is narrowed to int and storage is created for it.
    long long total = count;
    for (int k = 0; k < a; ++k) total *= declared[k];
    if (count > max_axis_points || total > max_table_points)
        errorf("Table <%s> declares %lld coordinate points; a table may hold at most %lld values%s", tname,
               static_cast<long long>(count), max_table_points, repair);
    declared[a] = int(count);
    // A selector given in the script wins over the name in the file, so a name the scope does not
    // know is accepted when a selector covers its block.
    if (deps[a] == 0) deps[a] = std::uint16_t(code);
    if (deps[a] == 0) error("UNDEFINED NAME");
    coords[a].create(declared[a]);
}

void parse_table::coordreal(double v) {
    int a = blocks - 1;
    // The counter is raised first and then serves as the index, which counts from 1.
    if (++counter[a] > declared[a]) error("Too Many Coordinate Points");
    int i = counter[a];
    coords[a][i] = v;
    if (i >= 2) {
        // Each point is compared with the one before it, so a finished block is strictly ascending
        // and has no interval of zero width.
        double prev = coords[a][i - 1];
        if (v == prev) error("Duplicate Coordinate Entry\nQuorvan cannot interpolate in a zero-width interval.");
        if (v < prev) error("Table coordinates must be monotonic increasing.");
    }
}

void parse_table::finish_data() {
    if (!filling) return;
    long long want = 1, got = 0, stride = 1;
    for (int a = 0; a < blocks; ++a) want *= declared[a];
    // Turns the position of the next value back into a count. With declared sizes 3 and 2, four
    // values leave the indices at 2 and 2, giving 1 * 1 + 1 * 3 = 4 of 6.
    for (int a = 0; a < blocks; ++a) {
        got += (index[a] - 1) * stride;
        stride *= declared[a];
    }
    // index[0] counts the next value in its row, so it is one ahead.
    if (got < want) errorf("Too few data points [%lld] of [%lld]%s", got, want, repair);
    table& t = tables[targets[cursor]];
    // The complete grid replaces the one the record had, and the table owns it from here; clearing
    // the pointer keeps the destructor from deleting it too.
    delete t.grid;
    t.grid = filling;
    filling = nullptr;
}

void parse_table::data() {
    // Both checks come before the cursor moves: the first closes the last coordinate block, the
    // second stores the previous section in the table the cursor still names.
    finish_block();
    finish_data();
    if (cursor >= targets.count())
        error("More DATA sections than tables named by the reference\n"
              "(TABLEDEF('file', name1, name2, ...) names a table for each section)");
    ++cursor;
    table& t = tables[targets[cursor]];
    // Every section shares the file's coordinate blocks, so each table receives the same
    // dependencies and axes.
    for (int a = 0; a < 3; ++a) t.deps[a] = deps[a];
    index[0] = index[1] = index[2] = 1;
    filling = new tabledata;
    filling->dimension = blocks;
    filling->simplex = simplex;
    if (blocks >= 1) filling->x.copy_serial(coords[0]);
    if (blocks >= 2) filling->y.copy_serial(coords[1]);
    if (blocks >= 3) filling->z.copy_serial(coords[2]);
    filling->shape(declared[0], blocks >= 2 ? declared[1] : 0, blocks >= 3 ? declared[2] : 0);
}

void parse_table::datareal(double v) {
    int& i1 = index[0];
    int& i2 = index[1];
    int& i3 = index[2];
    // The carry is made only when a further value arrives. A full row leaves i1 one past its end
    // without an error, and only a value beyond the declared size is refused.
    if (i1 > declared[0]) {
        bool over = blocks < 2;
        if (!over) {
            i1 = 1;
            ++i2;
            if (i2 > declared[1]) {
                over = blocks < 3;
                if (!over) {
                    i2 = 1;
                    ++i3;
                    over = i3 > declared[2];
                }
            }
        }
        if (over) {
            // For a declared size of 3 the fourth value reports [4] of [3].
            if (blocks == 1) errorf("Too many data points [%d] of [%d]%s", i1, declared[0], repair);
            if (blocks == 2)
                errorf("Too many data points [%d][%d] of [%d][%d]%s", i2, i1, declared[1], declared[0], repair);
            errorf("Too many data points [%d][%d][%d] of [%d][%d][%d]%s", i3, i2, i1, declared[2], declared[1],
                   declared[0], repair);
        }
    }
    switch (blocks) {
    // The first block varies fastest in the file and is the last index of the grid.
    case 1: filling->values1[i1] = v; break;
    case 2: filling->values2[i2][i1] = v; break;
    default: filling->values3[i3][i2][i1] = v; break;
    }
    ++i1;
}

namespace tables {

table& new_table(Tablevec& list, const char* name) {
    int n = list.append_new();
    table& t = list[n];
    // The record's number is its position in the list, which is what table leaves and reader
    // targets store.
    t.number = std::uint32_t(n);
    t.name = name ? name : "";
    return t;
}

void table1(table_reference& ref, Tablevec& list, table_scope* scope, const char* file, const char* folder,
            const textloc& where, void* problem, int simplex) {
    QV_TRACE("tables::table1");
    // Drops a reader left over from an earlier reference that never reached tablex.
    delete ref.reader;
    ref.reader = new parse_table(list, scope, where);
    table& t = new_table(list, file);
    t.problem = problem;
    t.spline = std::uint32_t(ref.spline);
    ref.reader->add_target(int(t.number));
    ref.reader->simplex = simplex;
    // A plain table starts with an empty grid, which finish_data replaces once a section has been
    // read.
    if (!ref.spline) t.grid = new tabledata;
    ref.node = trees::make_node(ops::tableval, int(t.number));
    ref.node->position = where;
    // When only parsing the script, the record and its leaf are made but the file is not touched;
    // tablex skips the reading in the same way.
    if (!ref.parse_only) ref.reader->open(file, folder);
}

void splinetable1(table_reference& ref, Tablevec& list, table_scope* scope, const char* file, const char* folder,
                  const textloc& where, void* problem) {
    // Must be set before table1, which copies the flag into the record and leaves out the empty
    // grid.
    ref.spline = 1;
    table1(ref, list, scope, file, folder, where, problem, 0);
}

void tabledef1(table_reference& ref, Tablevec& list, table_scope* scope, const char* file, const char* folder,
               const textloc& where, void* problem, int simplex) {
    table1(ref, list, scope, file, folder, where, problem, simplex);
    ref.value_flag = 0;
}

void table2(table_reference& ref, const identity* selector, const textloc& where) {
    // The codes are those of parse_table::coord. A missing selector or one of another kind leaves
    // 0 and is an error.
    int code = 0;
    if (selector) {
        switch (selector->kind) {
        case ids::Coordinate: code = selector->number; break;
        case ids::Variable: code = selector->number + 4; break;
        case ids::Parameter: code = selector->number + 100; break;
        default: break;
        }
    }
    if (code == 0) Thrower::parse_error(where, "Bad dependency selector");
    if (ref.reader) ref.reader->set_selector(code);
}

void tabledef2(table_reference& ref, const char* name) {
    if (ref.spline) Thrower::internal_error("Unimplemented Spline Tabledef");
    if (!ref.reader) return;
    table& t = new_table(ref.reader->tables, name);
    // Further tables take the problem of the first target. Sections fill the targets in the order
    // they were added, so the order of these calls decides which table gets which section.
    t.problem = ref.reader->tables[ref.reader->targets[1]].problem;
    t.grid = new tabledata;
    ref.reader->add_target(int(t.number));
}

void tablex(table_reference& ref) {
    QV_TRACE("tables::tablex");
    parse_table* r = ref.reader;
    // Detached from the reference first, so no path below leaves it pointing at a deleted reader;
    // the spline flag is cleared for the next reference.
    ref.reader = nullptr;
    ref.spline = 0;
    if (!r) return;
    try {
        if (!ref.parse_only) r->parse();
    } catch (rt_exception& e) {
        // The file's name is taken before the reader is deleted, because the destructor retires
        // the file.
        if (r->file) mention_file(e, *r->file, "Table File", r->file->name().c_str());
        delete r;
        throw;
    } catch (...) {
        // Exceptions of other types also free the reader before they pass on.
        delete r;
        throw;
    }
    delete r;
}

int table_axis(const Tablevec* list, int t, int k) {
    const table* r = list ? list->at(t) : nullptr;
    // A missing list or record, or an axis outside 1 to 3, gives 0, the same value as an axis
    // without a dependency.
    if (!r || k < 1 || k > 3) return 0;
    return r->deps[k - 1];
}

void register_table_axis() { params::set_table_axis(table_axis); }

namespace {
// Programs that read tables register the axis reader before main().
struct axis_registration {
    axis_registration() { register_table_axis(); }
} registration;
}  // namespace

}  // namespace tables
