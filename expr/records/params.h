// The parameter table: the named definitions of a script.
//
// Every name of the DEFINITIONS section (and every ARRAY, MATRIX, text value
// and standard name of the reader) is a parameter that trees refer to by
// number.  A parameter may be redefined in a region, a layer, or one region
// of one layer, so the tree that applies is chosen per compartment.  The
// table finds each parameter's dependencies, orders the parameters so that
// each follows those it depends on, reports self-reference, and keeps the
// expanded trees per compartment.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/containers/nvector.h"
#include "base/text/bstring.h"
#include "expr/records/recordlist.h"
#include "expr/trees/treevector.h"

class identity;
class Tablevec;

// One parameter record; it owns every tree it holds.
class param {
public:
    param() = default;
    param(const param&) = delete;
    param& operator=(const param&) = delete;
    // Destroys every tree and vector of the record.
    ~param();

    bstring text;                 // value of a text parameter
    tree* definition = nullptr;   // global definition (null for a text parameter)
    tree* expanded = nullptr;     // global definition after locking
    std::uint8_t local = 0;       // has (or depends on) a region, layer or (layer, region) definition
    std::uint8_t layered = 0;     // has a layer or (layer, region) definition
    std::uint8_t referenced = 0;  // substituted while references were noted
    std::uint8_t listed = 0;      // ARRAY or MATRIX given element by element or sized
    std::uint8_t locked = 0;      // global ARRAY elements expanded
    std::uint8_t constant = 0;    // ARRAY or MATRIX of the constant form
    int compartments_locked = 0;  // compartments of an ARRAY expanded
    int point_node = 0;           // mesh node of a point parameter's joint; 0 none
    nvector depends;              // parameter numbers, ascending
    identity* ident = nullptr;    // the identifier record (name, kind, value tree)
    treevector regions;           // by region number
    treevector layers;            // by layer number
    treevector2 layer_regions;    // [layer][region]
    treevector compartments;      // expansions by compartment
    treevector elements;          // ARRAY elements
    treevector2 compartment_elements;  // [compartment][element]
    treevector2 matrix;           // MATRIX elements [row][column]
    treevector3 compartment_matrix;    // [compartment][row][column]

    // The display name ("" without an identifier).
    const char* name() const;
    // The identifier kind (ids::NullKind without an identifier).
    int kind() const;
};

// The table of parameter records, numbered from 1 (count, capacity and the
// record array come from the list base; growth 32).
class paramtable : public record_list<param, 32> {
public:
    paramtable() = default;
    ~paramtable() { destruct(); }

    int spare = 0;
    int self_index = 0;           // region or layer of the last self-reference found
    int self_param = 0;           // the self-referring (or first circular) parameter; 0 none
    Tablevec* tables = nullptr;   // the problem's data tables
    nvector order;                // evaluation order
    nvector used;                 // parameters that analysed expressions refer to, ascending

    // Appends an empty record for the identifier; returns its number.
    int new_param(identity* id);
    // Destroys every record and the array, then the used set and the order.
    void destruct();
};

namespace params {

// Reads coordinate k (1..3) of data table t: 0 constant, 1-3 a coordinate,
// 4-100 a variable, above 100 the parameter (code - 100).  The table module registers it.
using table_axis_fn = int (*)(const Tablevec* tables, int table, int k);
// Registers the table-axis reader.
void set_table_axis(table_axis_fn fn);
// Coordinate code k of table t (0 when no reader is registered).
int table_axis(const paramtable& table, int t, int k);

// Stores a definition for region and layer (0: none); returns 1 when it replaced one.
int define_param(paramtable& table, int n, int region, int layer, tree* t);
// define_param with no tree, then the text moves into the record (the caller's text is emptied).
int define_string_param(paramtable& table, int n, int region, int layer, bstring& text);
// Stores an expanded definition for a compartment (0: the global one).
void define_expanded_param(paramtable& table, int n, int compartment, tree* t);
// The tree that applies to parameter n in compartment c.
tree* param_tree(const paramtable& table, int n, int c);
// The raw definition for a region and a layer.
tree* region_layer_param(const paramtable& table, int n, int region, int layer);
// Adds to the ascending set every parameter the tree refers to, with its dependencies.
void trace_params(const paramtable& table, const tree* t, nvector& set);
// The dependency pass form: references to self record a self-reference instead.
void trace_params(paramtable& table, const tree* t, nvector& set, int index, int self);
// Runs the dependency pass; returns (self index << 16) + self parameter, 0 when none.
int param_dependencies(paramtable& table);

// Every parameter in number order.
void print_params(const paramtable& table, FILE* f);
// One parameter: its definitions and dependencies.
void print_param(const paramtable& table, int n, FILE* f);
// A name in a 15-wide column; five to a line.
void print_pname(const paramtable& table, int n, int& counter, FILE* f);
// Node counts and bytes of the expanded definitions.
void summarize_expanded_params(const paramtable& table, FILE* f);
// The expanded definitions, per compartment for local parameters.
void print_expanded_params(const paramtable& table, FILE* f);

}  // namespace params
