// The tree modifier: the context of every classification, simplification,
// differentiation and transformation.
//
// A modifier binds the operations to one problem, one compartment and one
// stage, and carries the small stacks they need while they recurse: the
// call frames of user functions (function numbers and the classes of their
// arguments), the names that an argument substitution intercepts, the fits a
// function body refers to, and the definitions being worked through, whose
// nesting is checked so that a definition that refers to itself stops with a
// script error instead of recursing without end.
#pragma once

#include <cstdint>
#include <vector>

#include "base/containers/bvector.h"
#include "base/containers/nvector.h"

class tree;
class problem_base;
class formulas;
class paramtable;

class modifier {
public:
    // Definitions a walk may hold open, one inside the other, before it gives up.
    static constexpr int definition_depth_limit = 1000;

    modifier() = default;
    modifier(const modifier&) = delete;
    modifier& operator=(const modifier&) = delete;
    // Releases the fit list, the frame functions and the frame classes.
    ~modifier();

    std::uint8_t reduced = 0;          // a Real/Imag selection was replaced by a component
    std::uint8_t note_references = 0;  // parameter copies mark their records as referenced
    std::uint8_t spare = 0;
    int compartment = 0;               // region/layer selector; 0 none
    int stage = 0;                     // stage offset of staged parameters
    bvector2 frame_classes;            // per open call frame: the classes of its arguments
    nvector frame_functions;           // function numbers of the open frames
    int intercept_count = 0;           // names an argument substitution intercepts (0..3)
    int intercepted_params[4] = {};    // slots 1-3
    int intercepted_vars[4] = {};
    int intercepted_ops[4] = {};
    nvector fits;                      // fits referred to by an expanded function body
    problem_base* problem = nullptr;
    formulas* forms = nullptr;
    paramtable* parameters = nullptr;

    // Binds the modifier to a problem (may be null), a compartment and a stage.
    void setup(problem_base* p, int compartment, int stage);

    // Number of open call frames.
    int depth() const { return frame_functions.count(); }
    // Opens a call frame of the function with an empty argument list.
    void push_frame(int function);
    // Closes the innermost frame.
    void pop_frame();
    // Appends an argument class to the innermost frame.
    void add_argument_class(int cls);
    // Class of argument k (0-based) of the innermost frame of the function; 0 when none.
    int argument_class(int function, int k) const;

    // Marks the definition of parameter (or function) n as being worked
    // through from the node; a definition already open is the script error
    // "Recursive Definition of %s" at the definition, and nesting beyond the
    // limit "Definitions nested too deeply at %s".
    void enter_definition(int n, tree* at);
    // Closes the innermost open definition.
    void leave_definition();
    // Whether parameter n's definition is open.
    bool in_definition(int n) const;

private:
    std::vector<int> open_definitions_;
};

// Opens a definition for a scope and closes it on every way out.
class definition_guard {
public:
    definition_guard(modifier& m, int n, tree* at) : m_(m) { m_.enter_definition(n, at); }
    ~definition_guard() { m_.leave_definition(); }
    definition_guard(const definition_guard&) = delete;
    definition_guard& operator=(const definition_guard&) = delete;

private:
    modifier& m_;
};
