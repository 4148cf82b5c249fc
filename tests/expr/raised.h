// The message of the error an operation raises, for the analysis and table tests.
#pragma once

#include <functional>
#include <string>

#include "base/runtime/rtexception.h"

namespace testraised {

// The message of the error f raises; "" when it raises none.
inline std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const rt_exception& e) {
        return e.message;
    }
    return "";
}

}  // namespace testraised
