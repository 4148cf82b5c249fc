// Table files and the problem's table records.
//
// A script refers to measured or precomputed data with TABLE("file", ...)
// or TABLEDEF("file", name, ...).  The file holds one to three coordinate
// blocks (a name, a count, the coordinates, strictly increasing) and then
// one or more data sections ("DATA" and the values, first coordinate
// varying fastest).  Each data section fills one table record of the
// problem's `Tablevec` with an interpolation grid (`tabledata`).
//
// The block names say what each axis depends on: a coordinate, a variable,
// a definition or the time coordinate of the script, found through the
// `table_scope` that the script reader supplies.  Selectors given in the
// script (TABLE("file", x, y)) win over the names in the file.
//
// Every error of a table file is a script error at its line and column.
// A file cannot ask for unbounded memory: coordinate counts are capped
// (`max_axis_points` per axis, `max_table_points` in all), and a data
// section must hold exactly as many values as its axes declare.
#pragma once

#include <cstdint>

#include "base/containers/dvector.h"
#include "base/text/bstring.h"
#include "base/text/btoken.h"
#include "base/text/textfile.h"
#include "base/text/textloc.h"
#include "expr/records/recordlist.h"
#include "expr/tables/tabledata.h"
#include "numeric/geometry/nurbcurve.h"
#include "numeric/geometry/nurbsurf.h"

class identity;
class tree;

// One table record.
class table {
public:
    std::uint32_t number = 0;      // index in the Tablevec
    std::uint32_t spline = 0;      // non-zero for spline tables
    std::uint32_t reserved = 0;
    std::uint16_t deps[3] = {};    // dependency code per axis
    bstring name;                  // file name or TABLEDEF name
    tabledata* grid = nullptr;     // interpolation grid of a plain table (owned)
    dnurbcurve* curve = nullptr;   // fitted spline of a one-axis spline table (owned)
    dnurbsurf* surface = nullptr;  // fitted spline of a two-axis spline table (owned)
    void* problem = nullptr;       // the problem record
    std::uint8_t flag = 0;

    table() = default;
    table(const table&) = delete;
    table& operator=(const table&) = delete;
    ~table() {
        delete grid;
        delete curve;
        delete surface;
    }
};

// The problem's 1-based list of table records (growth 8).
class Tablevec : public record_list<table, 8> {};

// The names a table file may use, as the script reader knows them.
class table_scope {
public:
    virtual ~table_scope() = default;
    // The identifier record of an upper-case name; null when unknown.
    virtual identity* find(const char* name) = 0;
    // Whether the name is the name of the time coordinate.
    virtual bool is_time_name(const char* name) = 0;
    // Declares the time coordinate under the name (the problem becomes time-dependent).
    virtual void declare_time(const char* name) = 0;
};

// The scanner of table files: a btoken over a textfile.
class ttoken : public btoken {
public:
    // The table file's character classes, quotes and comments.
    ttoken();
    // Reads from the file (not owned).
    void attach(textfile* f) { file_ = f; }
    int get_char() override { return file_ ? file_->read_char() : 0; }
    void put_back(int c) override {
        if (file_) file_->unget(c);
    }
    // The token's first character has been read: it began one column back.
    void begin_token() override {
        if (!file_) return;
        file_->location(start_);
        if (start_.column > 1) --start_.column;
    }
    // Where the last token began.
    const textloc& token_start() const { return start_; }

private:
    textfile* file_ = nullptr;
    textloc start_;
};

// The reader of one table file: scanner, grammar actions and the records it fills.
class parse_table {
public:
    // Largest count of one coordinate block.
    static constexpr int max_axis_points = 1000000;
    // Largest number of grid values of one table.
    static constexpr long long max_table_points = 20000000;

    // Symbols of the grammar, in order.
    enum symbol : int {
        s_empty, s_eof, s_ident, s_integer, s_string, s_float, s_plus, s_minus, s_data,
        s_table, s_coordata, s_coords, s_datanode, s_coord, s_number
    };

    parse_table(Tablevec& list, table_scope* scope, const textloc& where);
    ~parse_table();
    parse_table(const parse_table&) = delete;
    parse_table& operator=(const parse_table&) = delete;

    // Appends a record to fill (the next data section fills it).
    void add_target(int record) { targets.append(record); }
    // Stores a selector's dependency code in the first axis still unset.
    void set_selector(int code);
    // Opens the file as a window of up to 10000 lines (then in the folder); false when neither opens.
    bool open(const char* name, const char* folder);
    // Reads the text of a table file from memory (the name is the file's name in messages).
    void load(const char* name, const char* text);
    // Parses the file to its end, filling the records.
    void parse();

    Tablevec& tables;            // the problem's records
    table_scope* scope;          // the script's names; null: none selected
    lvector targets;             // record numbers to fill, in order
    int cursor = 0;              // records filled so far
    ttoken scanner;
    textfile* file = nullptr;    // the file read
    textloc where;               // the script position of the reference
    int simplex = 0;             // interpolation mode for the grids
    int counter[3] = {};         // values read in each block
    int declared[3] = {};        // declared counts
    int blocks = 0;              // blocks read: the dimension
    int index[3] = {};           // data indices i1, i2, i3
    dvector coords[3];           // coordinate values per axis
    std::uint16_t deps[3] = {};  // dependency code per axis
    tabledata* filling = nullptr;  // the grid being filled
    double number = 0;           // value of the current number
    std::int64_t integer = 0;    // value of the current integer

private:
    int next_symbol();
    [[noreturn]] void error(const char* msg);
    [[noreturn]] void errorf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    double read_number(int sym);
    void coord(const bstring& name, std::int64_t count);
    void coordreal(double v);
    void data();
    void datareal(double v);
    void finish_block();
    void finish_data();
};

// One TABLE or TABLEDEF reference while the script reader reads it.
struct table_reference {
    parse_table* reader = nullptr;  // the file's reader (owned until the reference ends)
    tree* node = nullptr;           // the reference's expression: a table leaf of the first record
    int spline = 0;                 // SPLINE modifier
    int parse_only = 0;             // the reader's parse-only modes: no file is read
    std::uint8_t value_flag = 1;    // cleared for TABLEDEF (the reference defines names, not a value)
};

namespace tables {

// Starts a TABLE("file") reference: a new record named by the file, its grid, the file opened.
void table1(table_reference& ref, Tablevec& list, table_scope* scope, const char* file, const char* folder,
            const textloc& where, void* problem, int simplex);
// SPLINETABLE("file"): the spline flag, then table1.
void splinetable1(table_reference& ref, Tablevec& list, table_scope* scope, const char* file, const char* folder,
                  const textloc& where, void* problem);
// TABLEDEF("file"): table1, and the reference defines names instead of a value.
void tabledef1(table_reference& ref, Tablevec& list, table_scope* scope, const char* file, const char* folder,
               const textloc& where, void* problem, int simplex);
// One more selector of TABLE("file", selector, ...); "Bad dependency selector" unless a coordinate, variable or definition.
void table2(table_reference& ref, const identity* selector, const textloc& where);
// One more name of TABLEDEF("file", name, ...): a further record that the next data section fills.
void tabledef2(table_reference& ref, const char* name);
// Ends a reference: the file is read to its end and the reader deleted.
void tablex(table_reference& ref);

// Appends a record named name; returns it.
table& new_table(Tablevec& list, const char* name);
// Coordinate code k (1..3) of table t; 0 outside the list.
int table_axis(const Tablevec* list, int t, int k);
// Makes params::table_axis read the records (done at start-up by any program that links the tables).
void register_table_axis();

}  // namespace tables
