// Shared check of the discretisation tests: an operation raises a given error.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/runtime/rtexception.h"

// Whether f raises an error whose message holds the text (another error is a failure).
inline bool raises(const std::function<void()>& f, const std::string& text) {
    try {
        f();
    } catch (const rt_exception& e) {
        if (e.message.find(text) != std::string::npos) return true;
        ADD_FAILURE() << "raised: " << e.message;
        return false;
    }
    return false;
}
