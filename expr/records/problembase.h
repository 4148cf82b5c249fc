// What the expression engine reads of a run's problem-data record.
//
// The problem-data record belongs to solution control, which lies above the
// expression engine; it derives from problem_base, which holds the settings
// that classification and analysis read and the one service they ask of the
// fit records.  A problem_base on its own (in tests, or in a reader action
// without a run) behaves as a Cartesian problem without fits.
#pragma once

#include <cstdint>

class tree;
class formulas;

// The expression engine's view of the problem-data record.
class problem_base {
public:
    virtual ~problem_base() = default;

    int dimension = 2;               // 1 to 3
    std::uint8_t moving = 0;         // the "MOVING" setting
    int field_count = 0;             // field variables
    int global_count = 0;            // global variables
    int compartment_count = 0;       // region records of the domain
    formulas* forms = nullptr;       // the analysed problem

    // The fit's tree for the compartment (and layer when not 0), else its
    // global tree; null when there is none.
    virtual tree* find_fit_tree(int fit, int compartment, int layer) {
        (void)fit, (void)compartment, (void)layer;
        return nullptr;
    }
};
