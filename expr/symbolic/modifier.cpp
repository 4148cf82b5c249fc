// Modifier set-up, call frames and the open-definition check.
#include "expr/symbolic/modifier.h"

#include <algorithm>
#include <string>

#include "base/runtime/rtexception.h"
#include "expr/analysis/formulas.h"
#include "expr/records/problembase.h"
#include "expr/records/params.h"
#include "expr/trees/trees.h"

modifier::~modifier() {
    fits.release();
    frame_functions.release();
    frame_classes.Release();
}

// Binding again empties the frame stack, the interceptions and the open definitions, but leaves
// reduced and fits as they were. A null problem leaves forms and parameters null.
void modifier::setup(problem_base* p, int c, int s) {
    QV_TRACE("modifier::setup");
    problem = p;
    forms = p ? p->forms : nullptr;
    parameters = forms ? &forms->params : nullptr;
    note_references = 0;
    spare = 0;
    compartment = c;
    stage = s;
    frame_functions.resize(0, 0);
    for (int i = 1; i <= frame_classes.count(); ++i) frame_classes[i].resize(0, 0);
    intercept_count = 0;
    open_definitions_.clear();
}

void modifier::push_frame(int function) {
    QV_TRACE("modifier::push_frame");
    frame_functions.append(std::uint16_t(function));
    int d = frame_functions.count();
    // The class vectors are only ever added to, so a new frame may land on one that a closed frame
    // used before; it is emptied for that reason.
    if (frame_classes.count() < d) frame_classes.Resize(d, d + 4);
    frame_classes[d].resize(0, 0);
}

void modifier::pop_frame() {
    int d = frame_functions.count();
    if (d < 1) return;
    frame_classes[d].resize(0, 0);
    frame_functions.resize(d - 1, 0);
}

void modifier::add_argument_class(int cls) {
    QV_TRACE("modifier::add_argument_class");
    int d = frame_functions.count();
    if (d >= 1) frame_classes[d].append(std::uint8_t(cls));
}

int modifier::argument_class(int function, int k) const {
    // The search runs from the innermost frame outwards, so a function nested in itself sees its
    // latest call. That frame alone decides: if it lacks argument k the answer is 0, and outer
    // frames are not asked.
    for (int d = frame_functions.count(); d >= 1; --d) {
        if (frame_functions[d] != function) continue;
        const bvector& v = frame_classes[d];
        return k >= 1 && k <= v.count() ? v[k] : 0;
    }
    return 0;
}

bool modifier::in_definition(int n) const {
    return std::find(open_definitions_.begin(), open_definitions_.end(), n) != open_definitions_.end();
}

void modifier::enter_definition(int n, tree* at) {
    QV_TRACE("modifier::enter_definition");
    bool again = in_definition(n);
    // The size is tested before the push, so at most 1000 definitions are ever open together.
    if (again || int(open_definitions_.size()) >= definition_depth_limit) {
        std::string name;
        tree* where = at;
        if (parameters && n >= 1 && n <= parameters->count) {
            name = (*parameters)[n].name();
            // A parameter without an identifier is named by its number.
            if (name.empty()) name = "#" + std::to_string(n);
            // The message points at the definition if that has a source file, otherwise at the
            // node that led here.
            tree* def = params::param_tree(*parameters, n, compartment);
            if (def && def->position.file) where = def;
        } else {
            name = n < 0 ? "FIT " + std::to_string(-n) : "#" + std::to_string(n);  // fits enter as -number
        }
        // The walk is given up here. Guards of outer definitions may still call leave_definition
        // while the error unwinds, and that accepts an empty list.
        open_definitions_.clear();
        std::string text = (again ? "Recursive Definition of " : "Definitions nested too deeply at ") + name;
        Thrower::node_error(where, text.c_str());
    }
    open_definitions_.push_back(n);
}

void modifier::leave_definition() {
    if (!open_definitions_.empty()) open_definitions_.pop_back();
}
