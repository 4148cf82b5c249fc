// Parameter records, their definitions per region and layer, the dependency
// pass with its evaluation order, and the listings.
#include "expr/records/params.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/records/identity.h"
#include "expr/trees/treeprint.h"
#include "expr/trees/treewalk.h"

namespace {

// Holds the definitions of parameters, works out which parameters each one needs, and prints them.
// Definitions arrive through define_param and expanded trees through define_expanded_param; a tree
// handed in belongs to its record from then on. Once the definitions are in, param_dependencies
// collects direct references, closes the sets over what their members reach, spreads the local
// flag and fills the evaluation order. The const form of trace_params and the listings read those
// sets, so a later change of definitions calls for another pass.
params::table_axis_fn axis_reader = nullptr;

[[noreturn]] void undefined_param() { Thrower::internal_error("UNDEFINED PARAM"); }

void check_number(const paramtable& table, int n) {
    if (n < 1 || n > table.count) undefined_param();
}

// Grows a definition vector to hold slot k, with capacity the next multiple of 16 above k.
void grow_by_sixteen(treevector& v, int k) {
    // The sum is rounded down to a multiple of 16: k = 5 gives capacity 16, k = 16 gives 32. A
    // vector that is long enough is left alone.
    if (k > v.count) v.resize(k, (k + 16) & ~15);
}

// Grows a vector to hold slot k, raising its capacity in steps of 8.
void grow_by_eight(treevector& v, int k) {
    if (k <= v.count) return;
    // From capacity 8, k = 17 gives 24.
    int cap = v.capacity;
    while (cap < k) cap += 8;
    v.resize(k, cap);
}

// Stores t in slot k, destroying a tree already there; returns 1 when one was replaced.
int store(treevector& v, int k, tree* t) {
    // Whether a tree was there has to be noted before it is destroyed.
    int replaced = v[k] ? 1 : 0;
    trees::destruct_tree(&v[k]);
    v[k] = t;
    return replaced;
}

}  // namespace

// ---- records ---------------------------------------------------------------------

param::~param() {
    // The identifier record is only pointed to, so it is not freed with the trees.
    trees::destruct_tree(&definition);
    trees::destruct_tree(&expanded);
    regions.release(true);
    layers.release(true);
    layer_regions.Release(true);
    compartments.release(true);
    elements.release(true);
    compartment_elements.Release(true);
    matrix.Release(true);
    compartment_matrix.Release(true);
}

const char* param::name() const { return ident ? ident->name.c_str() : ""; }
int param::kind() const { return ident ? ident->kind : ids::NullKind; }

int paramtable::new_param(identity* id) {
    QV_TRACE("paramtable::new_param");
    int n = append_new();
    items[n]->ident = id;
    return n;
}

void paramtable::destruct() {
    QV_TRACE("paramtable::destruct");
    release();
    used.release();
    order.release();
}

// ---- definitions ------------------------------------------------------------------

namespace params {

// Until a reader is set, table_axis gives 0 for each axis, so data tables add no dependencies.
void set_table_axis(table_axis_fn fn) { axis_reader = fn; }

int table_axis(const paramtable& table, int t, int k) { return axis_reader ? axis_reader(table.tables, t, k) : 0; }

// Takes ownership of t, which may be null. A region or layer of 0 or less counts as none: region 2
// alone goes to regions[2], layer 3 alone to layers[3], and both together to layer_regions[3][2].
// The global branch returns 0 even when a tree was there; the others return what store reports.
int define_param(paramtable& table, int n, int region, int layer, tree* t) {
    QV_TRACE("params::define_param");
    if (n < 1 || n > table.count) undefined_param();
    param& p = table[n];
    if (region <= 0 && layer <= 0) {
        trees::destruct_tree(&p.definition);
        p.definition = t;
        return 0;
    }
    // region_layer_param ignores region and layer trees while this flag is 0.
    p.local = 1;
    if (layer <= 0) {
        grow_by_sixteen(p.regions, region);
        return store(p.regions, region, t);
    }
    p.layered = 1;
    if (region <= 0) {
        grow_by_sixteen(p.layers, layer);
        return store(p.layers, layer, t);
    }
    // The row has to exist before a reference to it is taken. Rows are indexed by layer, and each
    // grows by region on its own.
    if (layer > p.layer_regions.count) p.layer_regions.Resize(layer, (layer + 16) & ~15);
    treevector& row = p.layer_regions[layer];
    grow_by_eight(row, region);
    return store(row, region, t);
}

int define_string_param(paramtable& table, int n, int region, int layer, bstring& text) {
    QV_TRACE("params::define_string_param");
    // Passing no tree drops the one stored for this place. The record has a single text, so the
    // last one given counts, whatever its region or layer.
    int replaced = define_param(table, n, region, layer, nullptr);
    table[n].text.move(text);
    return replaced;
}

void define_expanded_param(paramtable& table, int n, int compartment, tree* t) {
    QV_TRACE("params::define_expanded_param");
    if (n < 1 || n > table.count) undefined_param();
    param& p = table[n];
    if (compartment <= 0) {
        trees::destruct_tree(&p.expanded);
        p.expanded = t;
        return;
    }
    // A null t empties the slot, and param_tree then falls back to the global tree for that
    // compartment.
    grow_by_eight(p.compartments, compartment);
    store(p.compartments, compartment, t);
}

// Regions are consulted only when c lies past the compartment vector. With 3 compartment slots and
// 5 region slots, c = 4 reads regions[4], while an empty compartment slot 2 gives the global tree.
// That tree is the expanded one if present, else the raw definition, and may be null.
tree* param_tree(const paramtable& table, int n, int c) {
    check_number(table, n);
    const param& p = table[n];
    tree* g = p.expanded ? p.expanded : p.definition;
    if (c < 1) return g;
    tree* t = nullptr;
    if (c <= p.compartments.count)
        t = p.compartments[c];
    else if (c <= p.regions.count)
        t = p.regions[c];
    return t ? t : g;
}

tree* region_layer_param(const paramtable& table, int n, int region, int layer) {
    if (n < 1 || n > table.count) undefined_param();
    const param& p = table[n];
    tree* t = p.definition;
    if (!p.local) return t;
    // Later lines override earlier ones, so their order sets the precedence: layer with region,
    // then layer, then region, then global. With trees for region 2 and layer 3 but none for the
    // pair, the layer tree wins.
    if (region >= 1 && region <= p.regions.count && p.regions[region]) t = p.regions[region];
    if (layer >= 1 && layer <= p.layers.count && p.layers[layer]) t = p.layers[layer];
    if (region >= 1 && layer >= 1 && layer <= p.layer_regions.count) {
        const treevector& row = p.layer_regions[layer];
        if (region <= row.count && row[region]) t = row[region];
    }
    return t;
}

// ---- dependencies ------------------------------------------------------------------

namespace {

// Calls add(parameter) for every parameter a leaf or index node refers to;
// with_arrays: the dependency-pass form, which also counts array and matrix references.
// The walk keeps its own stack, in the order of a recursion over the operands.
template <class Add>
void walk_references(const paramtable& table, const tree* root, bool with_arrays, Add& add) {
    trees::walkstack<const tree*> todo;
    if (root) todo.push(root);
    while (!todo.empty()) {
        const tree* t = todo.pop();
        // Drops the operands along with the node, since they are pushed only at the end of the
        // loop body.
        if (t->op > 175) continue;
        switch (t->op) {
        case ops::param: case ops::stageparam:
            add(t->index);
            break;
        case ops::arrayix: case ops::matrixix: case ops::arrayref: case ops::matrixref:
            if (with_arrays) add(t->index);
            break;
        case ops::tableval:
            for (int k = 1; k <= 3; ++k) {
                // Code 107 refers to parameter 7; codes up to 100 refer to no parameter.
                int code = table_axis(table, t->index, k);
                if (code > 100) add(code - 100);
            }
            break;
        // Skips the push below, so nothing under this node is counted.
        case ops::subref:
            continue;
        default:
            break;
        }
        // Pushed from last to first, so that the first operand is popped first.
        if (t->group != leafop)
            for (int k = t->arity; k >= 1; --k)
                if (t->operand(k)) todo.push(t->operand(k));
    }
}

// Places parameter n in the evaluation order after its dependencies; a
// parameter already placed is passed over, so each is walked once.
void place(paramtable& table, std::vector<std::uint8_t>& placed, int n, int depth) {
    // The sets can hold numbers beyond the table, which have no record to place.
    if (n < 1 || n > table.count || placed[std::size_t(n)]) return;
    const nvector& s = table[n].depends;
    auto circular = [&] {
        // A self-reference recorded earlier, direct or circular, is kept.
        if (!table.self_param) table.self_param = n;
    };
    // Closed sets end every walk; the depth guard only keeps a damaged set finite.
    if (depth > table.count + 1) return circular();
    // After closure, a parameter on a cycle finds itself in its own set: if 1 needs 2 and 2 needs
    // 1, both sets are {1, 2}. Such a parameter is left out of the order.
    for (int k = 1; k <= s.count(); ++k)
        if (s[k] == n) return circular();
    // If 1 needs 2 and 3, and 2 needs 3, placing 1 gives the order 3, 2, 1.
    for (int k = 1; k <= s.count(); ++k) place(table, placed, s[k], depth + 1);
    placed[std::size_t(n)] = 1;
    table.order.append(std::uint16_t(n));
}

}  // namespace

// Relies on param_dependencies having closed the sets: merging a parameter's own set then brings
// in the indirect ones without another walk. Array and matrix references are not counted in this
// form. The set is not cleared, so calls for several trees add up.
void trace_params(const paramtable& table, const tree* t, nvector& set) {
    QV_TRACE("params::trace_params");
    auto add = [&](int n) {
        // Entries are stored as 16-bit numbers, so a larger one would be cut to a different
        // parameter.
        if (n < 1 || n > 65535) return;
        set.insert_sorted(std::uint16_t(n));
        if (n <= table.count) set.insert_sorted_all(table[n].depends);
    };
    walk_references(table, t, false, add);
}

// Gathers direct references only; the closure in param_dependencies adds the rest. A reference to
// self stays out of the set and is reported through self_param, with index as its position; a
// later hit overwrites an earlier one.
void trace_params(paramtable& table, const tree* t, nvector& set, int index, int self) {
    QV_TRACE("params::trace_params");
    auto add = [&](int n) {
        if (n == self) {
            table.self_index = index;
            table.self_param = self;
            return;
        }
        if (n >= 1 && n <= 65535) set.insert_sorted(std::uint16_t(n));
    };
    walk_references(table, t, true, add);
}

// Runs four steps that build on each other: direct references, closure, spread of the local flag,
// evaluation order. Sets and order are rebuilt from nothing on each call, while a local flag
// already set stays.
int param_dependencies(paramtable& table) {
    QV_TRACE("params::param_dependencies");
    table.self_index = table.self_param = 0;
    for (int i = 1; i <= table.count; ++i) {
        param& p = table[i];
        p.depends.resize(0, 0);
        // Array and matrix elements are traced with index 0, so a self-reference in one of them
        // reports no position.
        if (p.kind() == ids::ArrayName) {
            trace_params(table, p.definition, p.depends, 0, i);
            for (int e = 1; e <= p.elements.count; ++e) trace_params(table, p.elements[e], p.depends, 0, i);
        } else if (p.kind() == ids::MatrixName) {
            trace_params(table, p.definition, p.depends, 0, i);
            for (int r = 1; r <= p.matrix.count; ++r)
                for (int c = 1; c <= p.matrix[r].count; ++c) trace_params(table, p.matrix[r][c], p.depends, 0, i);
        } else if (p.definition) {
            trace_params(table, p.definition, p.depends, 0, i);
            if (p.local) {
                for (int r = 1; r <= p.regions.count; ++r)
                    if (p.regions[r]) trace_params(table, p.regions[r], p.depends, r, i);
                for (int l = 1; l <= p.layers.count; ++l)
                    if (p.layers[l]) trace_params(table, p.layers[l], p.depends, l, i);
                // For a pair only the layer is passed on as the position; the region is not
                // reported.
                for (int l = 1; l <= p.layer_regions.count; ++l)
                    for (int r = 1; r <= p.layer_regions[l].count; ++r)
                        if (p.layer_regions[l][r]) trace_params(table, p.layer_regions[l][r], p.depends, l, i);
            }
        }
    }
    // Closure: every set becomes what its members reach (a walk per
    // parameter, marks stamped with its number); the sets are closed in
    // number order, so a walk takes a lower-numbered member's set whole.
    std::vector<int> mark(std::size_t(table.count) + 1, 0);
    // A mark equal to i means reached from parameter i. Stamps start at 1, so the zero fill
    // matches none and nothing needs resetting between parameters.
    std::vector<int> todo;
    nvector closed;
    for (int i = 1; i <= table.count; ++i) {
        nvector& s = table[i].depends;
        closed.resize(0, 0);
        todo.clear();
        for (int k = 1; k <= s.count(); ++k) {
            int m = s[k];
            if (m > table.count) closed.append(std::uint16_t(m));  // no record to follow
            else if (m >= 1 && mark[std::size_t(m)] != i) {
                mark[std::size_t(m)] = i;
                todo.push_back(m);
            }
        }
        while (!todo.empty()) {
            int m = todo.back();
            todo.pop_back();
            if (m == i) continue;  // a set does not take its own members again
            // A set already closed (a lower number) holds all its members reach.
            const bool whole = m < i;
            const nvector& d = table[m].depends;
            for (int k = 1; k <= d.count(); ++k) {
                int r = d[k];
                if (r > table.count) closed.insert_sorted(std::uint16_t(r));
                else if (r >= 1 && mark[std::size_t(r)] != i) {
                    // If 2 needs 1 and 3 needs 2, then closing 3 marks 1 from the finished set of
                    // 2 without queueing it.
                    mark[std::size_t(r)] = i;
                    if (!whole) todo.push_back(r);
                }
            }
        }
        // Scanning by number makes the set ascending without a sort; the numbers beyond the table
        // are merged in afterwards.
        nvector reached;
        for (int m = 1; m <= table.count; ++m)
            if (mark[std::size_t(m)] == i) reached.append(std::uint16_t(m));
        reached.insert_sorted_all(closed);
        s.resize(0, reached.count());
        for (int k = 1; k <= reached.count(); ++k) s.append(reached[k]);
    }
    // As the sets are closed, one pass finds a local parameter at any distance: if 1 needs 2 and 2
    // needs a local 3, then 3 is in the set of 1 too.
    for (int i = 1; i <= table.count; ++i) {
        const nvector& s = table[i].depends;
        for (int k = 1; k <= s.count(); ++k)
            if (s[k] <= table.count && table[s[k]].local) table[i].local = 1;
    }
    // place appends, so the order has to start empty.
    table.order.resize(0, table.count);
    std::vector<std::uint8_t> placed(std::size_t(table.count) + 1, 0);
    for (int i = 1; i <= table.count; ++i) place(table, placed, i, 0);
    // Index 3 and parameter 7 give 3 * 65536 + 7 = 196615. A cycle found by place sets only the
    // parameter, leaving the index 0.
    return (table.self_index << 16) + table.self_param;
}

// ---- listings -------------------------------------------------------------------

namespace {
std::string format(const char* fmt, int a, int b, const char* s) {
    // Longer text is cut to 255 characters, so a very long name shortens the title.
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, a, b, s);
    return buf;
}
}  // namespace

// The counter belongs to the caller, who starts it at 0; it carries the position in the line from
// call to call. A number without a record prints as an empty name.
void print_pname(const paramtable& table, int n, int& counter, FILE* f) {
    const char* name = n >= 1 && n <= table.count ? table[n].name() : "";
    // A name of 4 characters is followed by 11 blanks.
    int pad = 15 - int(std::strlen(name));
    std::fprintf(f, " %s%*s", name, pad, " ");
    if (++counter == 5) {
        std::fputc('\n', f);
        counter = 0;
    }
}

void print_param(const paramtable& table, int n, FILE* f) {
    QV_TRACE("params::print_param");
    check_number(table, n);
    const param& p = table[n];
    const char* name = p.name();
    char header[256];
    std::snprintf(header, sizeof header, "(GLOBAL) %d %s", n, name);
    // Arrays and matrices show only their element or row count here, not the element trees.
    if (p.kind() == ids::ArrayName)
        std::fprintf(f, "%s ARRAY[%d]\n", header, p.elements.count);
    else if (p.kind() == ids::MatrixName)
        std::fprintf(f, "%s MATRIX[%d]\n", header, p.matrix.count);
    else
        trees::print_tree(p.definition, f, header);
    for (int r = 1; r <= p.regions.count; ++r)
        trees::print_tree(p.regions[r], f, format("(REGION %d) %d %s", r, n, name).c_str());
    for (int l = 1; l <= p.layers.count; ++l)
        trees::print_tree(p.layers[l], f, format("(LAYER %d) %d %s", l, n, name).c_str());
    for (int l = 1; l <= p.layer_regions.count; ++l)
        for (int r = 1; r <= p.layer_regions[l].count; ++r) {
            char title[256];
            std::snprintf(title, sizeof title, "(LAYER %d REGION %d) %d %s", l, r, n, name);
            trees::print_tree(p.layer_regions[l][r], f, title);
        }
    if (p.depends.count() > 0) {
        std::fputs("DEPENDS ON:     ", f);
        int counter = 0;
        for (int k = 1; k <= p.depends.count(); ++k) print_pname(table, p.depends[k], counter, f);
        // print_pname has already ended a full line: after 5 names the counter is 0, after 7 it is
        // 2 and the line is still open.
        if (counter != 0) std::fputc('\n', f);
        std::fputc('\n', f);
    }
}

void print_params(const paramtable& table, FILE* f) {
    QV_TRACE("params::print_params");
    for (int n = 1; n <= table.count; ++n) print_param(table, n, f);
}

// A parameter that is not local gets one line under compartment 0, measured on the expanded tree
// or, before expansion, on the raw definition. A local one gets a line for each compartment that
// holds a tree. Memory is the node count times tree_node_bytes.
void summarize_expanded_params(const paramtable& table, FILE* f) {
    QV_TRACE("params::summarize_expanded_params");
    std::fprintf(f, "\nSUMMARIZE %d PARAMETERS (NO COMMON SUBEXPRESSION ELIMINATION)\n", table.count);
    std::fputs("   Param         Compartment       Complexity     Memory\n", f);
    std::fprintf(f, "%s\n", std::string(62, '-').c_str());
    for (int n = 1; n <= table.count; ++n) {
        const param& p = table[n];
        if (!p.local) {
            if (const tree* t = param_tree(table, n, 0)) {
                int c = trees::count_nodes(t);
                std::fprintf(f, "%15s %6d %20d %10d\n", p.name(), 0, c, c * tree_node_bytes);
            }
            continue;
        }
        // Empty slots are passed over, although param_tree would answer with the global tree for
        // them.
        for (int k = 1; k <= p.compartments.count; ++k)
            if (const tree* t = p.compartments[k]) {
                int c = trees::count_nodes(t);
                std::fprintf(f, "%15s %6d %20d %10d\n", p.name(), k, c, c * tree_node_bytes);
            }
    }
}

// Splits parameters by the local flag just as summarize_expanded_params does, so its trees can be
// matched to the lines of that table.
void print_expanded_params(const paramtable& table, FILE* f) {
    QV_TRACE("params::print_expanded_params");
    for (int n = 1; n <= table.count; ++n) {
        const param& p = table[n];
        if (!p.local) {
            std::string title = std::string("(GLOBAL) ") + p.name();
            trees::print_tree(param_tree(table, n, 0), f, title.c_str());
            continue;
        }
        for (int k = 1; k <= p.compartments.count; ++k)
            if (p.compartments[k]) {
                std::string title = "(COMPARTMENT " + std::to_string(k) + ") " + p.name();
                trees::print_tree(p.compartments[k], f, title.c_str());
            }
    }
}

}  // namespace params
