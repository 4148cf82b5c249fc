// Test helper: the message of the error that a call raises.
#pragma once

#include <string>

#include "base/runtime/rtexception.h"

// Runs f and returns the message of the rt_exception it raises ("" when none).
template <class F>
std::string raised_message(F f) {
    try {
        f();
    } catch (const rt_exception& e) {
        return e.message;
    }
    return "";
}
